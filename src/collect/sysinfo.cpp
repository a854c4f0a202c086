// The metric registry of item keys answered by the server itself: main() builds it
// before reading the configuration file, loadable modules extend it, the shutdown frees
// it first, and process() runs a key through it.  The item-key parser it uses is in
// common/key, the check result it hands back in common/result.  User parameters (commands
// behind a key) and the test listing belong to the registry too, though the server
// registers none and lists nothing.
#include "common/common.h"
#include "collect/sysinfo.h"
#include "collect/netservice.h"
#include "collect/sysinfo_common.h"
#include "common/alias.h"
#include "common/key.h"
#include "common/values.h"

#include <cctype>
#include <cstdio>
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

/* the server has no setting that allows remote commands, nor one that lets the
 * parameters of a user parameter's command hold what a shell acts on */
static const int metrics_remote_commands_enabled = 0;
static const int metrics_unsafe_user_parameters = 0;

/* what a parameter substituted into a user parameter's command must not hold */
static const char user_parameter_forbidden[] = "\\'\"`*?[]{}~$!&;()<>|#@\n";

/* the key that the test listing leaves out */
#define USER_PERF_COUNTER_KEY "__UserPerfCounter"

/* the column at which the test listing prints what a key answered */
#define TEST_PARAMETER_WIDTH 45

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

int add_user_parameter(const char *key, const char *command, char *error, size_t max_error_len)
{
	vrl_metric_t row = {nullptr, VRL_METRIC_FLAG_USERPARAM, EXECUTE_USER_PARAMETER, command};
	size_t name_len = 0;

	while (SUCCEED == is_key_char((unsigned char)key[name_len]))
		name_len++;

	if (0 == name_len || ('\0' != key[name_len] && 0 != strcmp(key + name_len, "[*]")))
	{
		vrl_strlcpy(error, "syntax error", max_error_len);
		return FAIL;
	}

	if ('\0' != key[name_len])
		row.flags |= VRL_METRIC_FLAG_PARAMS;

	std::string name(key, name_len);

	row.key = name.c_str();

	return add_metric(&row, error, max_error_len);
}

const vrl_metric_t *get_metrics(void)
{
	static const vrl_metric_t empty = {nullptr, 0, nullptr, nullptr};

	return nullptr != metrics ? metrics : &empty;
}

/* "Special characters \"...\" are not allowed in the parameters.", with the whole set */
static std::string user_parameter_refusal(void)
{
	std::string list;

	for (const char *c = user_parameter_forbidden; '\0' != *c; c++)
	{
		char one[8];

		if (0 != isprint((unsigned char)*c))
			vrl_snprintf(one, sizeof(one), "%c", *c);
		else
			vrl_snprintf(one, sizeof(one), "0x%02x", (unsigned int)(unsigned char)*c);

		if (!list.empty())
			list += ", ";

		list += one;
	}

	return "Special characters \"" + list + "\" are not allowed in the parameters.";
}

/*
 * The command of a user parameter with the request's parameters put in: $0 is the command
 * itself, $1 to $9 the parameters (nothing for one that is absent), $$ one dollar; a
 * dollar before anything else, or at the end, stays.  FAIL with the refusal in message
 * when a parameter put in holds a character the shell would act on.
 */
static int user_parameter_command(const char *command, const vrl_request_t *request, std::string &out,
		std::string &message)
{
	for (const char *c = command; '\0' != *c; c++)
	{
		if ('$' != *c || '\0' == c[1])
		{
			out += *c;
			continue;
		}

		c++;

		if ('0' == *c)
			out += command;
		else if ('1' <= *c && '9' >= *c)
		{
			const char *param = get_rparam(request, *c - '1');

			if (nullptr == param)
				continue;

			if (0 == metrics_unsafe_user_parameters && '\0' != param[strcspn(param, user_parameter_forbidden)])
			{
				message = user_parameter_refusal();
				return FAIL;
			}

			out += param;
		}
		else if ('$' == *c)
			out += '$';
		else
		{
			out += '$';
			out += *c;
		}
	}

	return SUCCEED;
}

/* the request of a user parameter becomes one parameter: its command, with the request's
 * parameters put in when the key takes them */
static int user_parameter_request(const vrl_metric_t *metric, vrl_request_t *request, std::string &message)
{
	std::string command;

	if (0 == (metric->flags & VRL_METRIC_FLAG_PARAMS))
		command = VRL_NULL2EMPTY_STR(metric->test_param);
	else if (SUCCEED != user_parameter_command(VRL_NULL2EMPTY_STR(metric->test_param), request, command, message))
		return FAIL;

	for (int i = 0; i < request->nparam; i++)
		vrl_free(request->params[i]);

	request->params = (char **)vrl_realloc(request->params, sizeof(char *));
	request->params[0] = vrl_strdup(nullptr, command.c_str());
	request->nparam = 1;

	return SUCCEED;
}

int process(const char *in_command, unsigned int flags, vrl_result_t *result)
{
	std::string refusal;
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

	if (0 != (command->flags & VRL_METRIC_FLAG_USERPARAM) && SUCCEED != user_parameter_request(command, &request,
			refusal))
	{
		message = refusal.c_str();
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

/******************************************************************************
 * the test listing                                                           *
 ******************************************************************************/

void test_parameter(const char *key)
{
	size_t len = strlen(key);
	vrl_result_t result;

	if (0 < len && TEST_PARAMETER_WIDTH > len)
		printf("%-*s", TEST_PARAMETER_WIDTH, key);
	else
		printf("%s", key);

	if (SUCCEED != process(key, VRL_PROCESS_FLAG_ALIAS, &result))
	{
		if (ISSET_MSG(&result))
			printf(" [m|VRL_NOTSUPPORTED] [%s]", result.msg);
		else
			printf(" [m|VRL_NOTSUPPORTED]");
	}
	else
	{
		if (ISSET_UI64(&result))
			printf(" [u|%lu]", (unsigned long)result.ui64);

		if (ISSET_DBL(&result))
			printf(" [d|%lf]", result.dbl);

		if (ISSET_STR(&result))
			printf(" [s|%s]", result.str);

		if (ISSET_TEXT(&result))
			printf(" [t|%s]", result.text);

		if (ISSET_MSG(&result))
			printf(" [m|%s]", result.msg);
	}

	free_result(&result);

	printf("\n");
	fflush(stdout);
}

void test_parameters(void)
{
	for (const vrl_metric_t *metric = get_metrics(); nullptr != metric->key; metric++)
	{
		if (0 == strcmp(metric->key, USER_PERF_COUNTER_KEY))
			continue;

		if (0 == (metric->flags & VRL_METRIC_FLAG_USERPARAM) && nullptr != metric->test_param)
		{
			std::string key = std::string(metric->key) + "[" + metric->test_param + "]";

			test_parameter(key.c_str());
		}
		else
			test_parameter(metric->key);
	}

	test_aliases();
}
