// The metric registry of item keys answered by the server itself: main() builds it
// before reading the configuration file, loadable modules extend it, the shutdown frees
// it first, and process() runs a key through it.  The item-key parser it uses is in
// common/key, the check result it hands back in common/result.
#include "common/common.h"
#include "collect/sysinfo.h"
#include "collect/netservice.h"
#include "collect/sysinfo_common.h"
#include "common/alias.h"
#include "common/key.h"
#include "common/values.h"

#include <string>

/******************************************************************************
 * the metric registry                                                        *
 ******************************************************************************/

/*
 * The built-in tables in the order of registration: the agent-style metrics, then the
 * service checks.  Each table ends with a row whose key is null; the list ends with
 * null.
 */
static const vrl_metric_t *const metrics_builtin_tables[] = {parameters_common, parameters_simple, nullptr};

/* the server has no setting that allows remote commands */
static const int metrics_remote_commands_enabled = 0;

/* the registry: rows_num rows and a terminating row whose key is null */
static vrl_metric_t *metrics = nullptr;
static size_t metrics_num = 0;

static void metrics_terminate(void)
{
	memset(&metrics[metrics_num], 0, sizeof(vrl_metric_t));
}

/* the registry's copies of the texts of a row */
static void metric_free_texts(vrl_metric_t *metric)
{
	char *key = const_cast<char *>(metric->key), *test_param = const_cast<char *>(metric->test_param);

	vrl_free(key);
	vrl_free(test_param);
	metric->key = nullptr;
	metric->test_param = nullptr;
}

int add_metric(const vrl_metric_t *metric, char *error, size_t max_error_len)
{
	if (nullptr == metrics)
	{
		metrics = (vrl_metric_t *)vrl_malloc(nullptr, sizeof(vrl_metric_t));
		metrics_num = 0;
		metrics_terminate();
	}

	for (size_t i = 0; i < metrics_num; i++)
	{
		if (0 == strcmp(metrics[i].key, metric->key))
		{
			vrl_snprintf(error, max_error_len, "key \"%s\" already exists", metric->key);
			return FAIL;
		}
	}

	metrics = (vrl_metric_t *)vrl_realloc(metrics, (metrics_num + 2) * sizeof(vrl_metric_t));

	vrl_metric_t *row = &metrics[metrics_num++];

	row->key = vrl_strdup(nullptr, metric->key);
	row->flags = metric->flags;
	row->handler = metric->handler;
	row->test_param = (nullptr != metric->test_param ? vrl_strdup(nullptr, metric->test_param) : nullptr);
	metrics_terminate();

	return SUCCEED;
}

void init_metrics(void)
{
	char error[MAX_STRING_LEN];

	free_metrics();

	metrics = (vrl_metric_t *)vrl_malloc(nullptr, sizeof(vrl_metric_t));
	metrics_num = 0;
	metrics_terminate();

	for (const vrl_metric_t *const *table = metrics_builtin_tables; nullptr != *table; table++)
	{
		for (const vrl_metric_t *row = *table; nullptr != row->key; row++)
		{
			if (SUCCEED != add_metric(row, error, sizeof(error)))
			{
				vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot add item key: %s", error);
				exit(EXIT_FAILURE);
			}
		}
	}
}

void free_metrics(void)
{
	if (nullptr == metrics)
		return;

	for (size_t i = 0; i < metrics_num; i++)
		metric_free_texts(&metrics[i]);

	vrl_free(metrics);
	metrics_num = 0;
}

const vrl_metric_t *get_metrics(void)
{
	static const vrl_metric_t empty = {nullptr, 0, nullptr, nullptr};

	return nullptr != metrics ? metrics : &empty;
}

int process(const char *in_command, unsigned int flags, vrl_result_t *result)
{
	const vrl_metric_t *command = nullptr;
	const char *message = nullptr;
	vrl_request_t request;
	int ret = NOTSUPPORTED;

	init_result(result);
	init_request(&request);

	if (0 != (flags & VRL_PROCESS_FLAG_ALIAS))
		in_command = vrl_alias_get(in_command);

	if (SUCCEED != parse_item_key(in_command, &request))
	{
		message = "Invalid item key format.";
		goto out;
	}

	/* before any lookup: a key of that name never runs while remote commands are off */
	if (0 == metrics_remote_commands_enabled && 0 == (flags & VRL_PROCESS_FLAG_LOCAL) &&
			0 == strcmp(request.key, "system.run"))
	{
		message = "Remote commands are not enabled.";
		goto out;
	}

	for (command = get_metrics(); nullptr != command->key; command++)
	{
		if (0 == strcmp(command->key, request.key))
			break;
	}

	if (nullptr == command->key || (0 != (flags & VRL_PROCESS_FLAG_MODULE_ONLY) &&
			0 == (command->flags & VRL_METRIC_FLAG_MODULE)))
	{
		message = "Unsupported item key.";
		goto out;
	}

	if (0 == (command->flags & VRL_METRIC_FLAG_PARAMS) && 0 != request.nparam)
	{
		message = "Item does not allow parameters.";
		goto out;
	}

	if (SYSINFO_SUCCEED != command->handler(&request, result))
	{
		/* a module that fails without a word still leaves one */
		if (0 != (command->flags & VRL_METRIC_FLAG_MODULE) && !ISSET_MSG(result))
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Unknown error."));

		goto out;
	}

	ret = SUCCEED;
out:
	if (nullptr != message)
		SET_MSG_RESULT(result, vrl_strdup(nullptr, message));

	free_request(&request);

	return ret;
}
