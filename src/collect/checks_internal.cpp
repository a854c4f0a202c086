// Internal checks: every "vorlan[...]" key the server answers about itself, by the first
// parameter: counts of the configuration cache, row counts of the history tables, the
// item queue, uptime, the item's own host, a proxy's last access, process busy and idle
// shares from the self-monitoring collector, and the fill of the history, trend, index,
// configuration, value and VMware caches.  Called by the pollers.
#include "collect/checks_internal.h"
#include "collect/checks_java.h"
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "collect/collect_local.h"
#include "common/common.h"
#include "common/selfmon.h"
#include "common/values.h"
#include "db/db.h"
#include "vmware/vmware.h"

#include <climits>
#include <ctime>

/* the items the queue counts by default are late by this many seconds at least */
#define INTERNAL_QUEUE_FROM_DEFAULT 6

/* the outcome of one key: SUCCEED with the value set, or FAIL with the message set (or
 * none, for the general one) */
typedef int (*internal_check_func_t)(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result);

// Puts a heap copy of the text into result, so a literal can be passed, and returns FAIL so that a
// check can end in one statement. get_value_internal turns that FAIL into NOTSUPPORTED for the
// poller.
static int internal_fail(vrl_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, vrl_strdup(nullptr, message));

	return FAIL;
}

// Both bounds are inclusive and the count includes the first parameter, the one that picks the
// check: vorlan[triggers] has 1, vorlan[queue,10m,1h] has 3. On a mismatch the message is already
// set, so the caller just returns FAIL.
static int internal_nparam(const vrl_request_t *request, int min, int max, vrl_result_t *result)
{
	if (request->nparam < min || request->nparam > max)
		return internal_fail(result, "Invalid number of parameters.");

	return SUCCEED;
}

/* parameter num, "" when the key does not have it */
static const char *internal_param(const vrl_request_t *request, int num)
{
	// Numbers start at 0, which is the name the key table matched. With "" for a missing parameter
	// the callers can use strcmp and read the first character without a null test, and an omitted
	// parameter equals an empty one.
	const char *param = get_rparam(request, num);

	return nullptr != param ? param : "";
}

/******************************************************************************
 * counts                                                                     *
 ******************************************************************************/

/* a key of the one parameter that names it, answered by one unsigned figure */
template <typename Figure>
static int internal_figure(const vrl_request_t *request, vrl_result_t *result, Figure figure)
{
	// Checked before figure is called, so a key with surplus parameters costs no cache or database
	// lookup.
	if (SUCCEED != internal_nparam(request, 1, 1, result))
		return FAIL;

	SET_UI64_RESULT(result, figure());

	return SUCCEED;
}

// The item is not used, but each row of the key table holds a pointer of the one type
// internal_check_func_t, so the signature has to match.
static int internal_triggers(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;

	return internal_figure(request, result, [] { return (uint64_t)(DCget_trigger_count()); });
}

static int internal_items(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;

	// 0 stands for no particular host; internal_host calls the same function with the id of the
	// item's own host.
	return internal_figure(request, result, [] { return (uint64_t)(DCget_item_count(0)); });
}

static int internal_items_unsupported(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;

	return internal_figure(request, result, [] { return (uint64_t)(DCget_item_unsupported_count(0)); });
}

static int internal_hosts(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;

	return internal_figure(request, result, [] { return (uint64_t)(DCget_host_count()); });
}

/* the first parameter names the table: it comes from the fixed list of the key table */
static int internal_row_count(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;

	// Another table needs just a row in internal_checks. The lambda runs inside internal_figure,
	// so the request it points to is still alive.
	return internal_figure(request, result,
			[request] { return (uint64_t)DBget_row_count(internal_param(request, 0)); });
}

/* a number of seconds with an optional time suffix, at most INT_MAX */
static int internal_seconds(const char *text, int *seconds)
{
	// Parsed as 64 bits so that the range test sees the whole figure before the cast: "10m" gives
	// 600, while "2147483648" is refused instead of turning negative. On failure the caller's
	// variable keeps its value.
	uint64_t value;

	if (SUCCEED != str2uint64(text, "smhdw", &value) || INT_MAX < value)
		return FAIL;

	*seconds = (int)value;

	return SUCCEED;
}

static int internal_queue(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	// Either bound may be missing or empty: from then stays at 6 and to at -1, which stands for no
	// upper bound. So vorlan[queue,,10m] asks for items late by 6 to 600 seconds.
	const char *from_text, *to_text;
	int from = INTERNAL_QUEUE_FROM_DEFAULT, to = -1;

	(void)item;

	if (SUCCEED != internal_nparam(request, 1, 3, result))
		return FAIL;

	if ('\0' != *(from_text = internal_param(request, 1)) && SUCCEED != internal_seconds(from_text, &from))
		return internal_fail(result, "Invalid second parameter.");

	if ('\0' != *(to_text = internal_param(request, 2)) && SUCCEED != internal_seconds(to_text, &to))
		return internal_fail(result, "Invalid third parameter.");

	// The default lower bound takes part too: vorlan[queue,,5] fails here because 6 > 5, while
	// vorlan[queue,0,5] passes. Equal bounds are accepted. An absent upper bound is left out of
	// the test, as -1 would be below any lower one.
	if (-1 != to && from > to)
		return internal_fail(result, "Parameters represent an invalid interval.");

	SET_UI64_RESULT(result, DCget_item_queue(nullptr, from, to));

	return SUCCEED;
}

static int internal_requiredperformance(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;

	// internal_figure cannot serve this key: it stores an unsigned integer, and this figure is a
	// double.
	if (SUCCEED != internal_nparam(request, 1, 1, result))
		return FAIL;

	SET_DBL_RESULT(result, DCget_required_performance());

	return SUCCEED;
}

static int internal_uptime(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;

	// Computed at each poll from the stored start time, so nothing has to be counted while the
	// server runs. "boottime" returns that start time itself.
	return internal_figure(request, result, [] { return (uint64_t)(time(nullptr) - CONFIG_SERVER_STARTUP_TIME); });
}

static int internal_boottime(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;

	return internal_figure(request, result, [] { return (uint64_t)(CONFIG_SERVER_STARTUP_TIME); });
}

/******************************************************************************
 * the item's host and proxies                                                *
 ******************************************************************************/

static int internal_host(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	// Gives the place of each kind's availability byte inside vrl_dc_host_t, so one loop serves
	// all four. A further kind needs one more row, and its field must be a single unsigned char,
	// because one byte is read at the offset.
	static const struct
	{
		const char *name;
		size_t offset;
	}
	kinds[] = {
		{"agent", offsetof(vrl_dc_host_t, available)},
		{"snmp", offsetof(vrl_dc_host_t, snmp_available)},
		{"ipmi", offsetof(vrl_dc_host_t, ipmi_available)},
		{"jmx", offsetof(vrl_dc_host_t, jmx_available)}
	};
	const char *kind, *what;

	if (SUCCEED != internal_nparam(request, 3, 3, result))
		return FAIL;

	// All three parameters must be there, but the second has to be empty for the host-wide
	// figures: vorlan[host,,items] is valid, vorlan[host,agent,items] is not. Only "available"
	// takes an interface kind.
	kind = internal_param(request, 1);
	what = internal_param(request, 2);

	if (0 == strcmp(what, "available"))
	{
		for (const auto &k : kinds)
		{
			if (0 == strcmp(kind, k.name))
			{
				// The stored byte is turned round by subtraction: 1 stays 1, 2 becomes 0, and 0, a
				// host not yet checked, becomes 2.
				unsigned char available = *((const unsigned char *)&item->host + k.offset);

				/* 1 available, 0 unavailable, 2 never checked */
				SET_UI64_RESULT(result, 2 - available);
				return SUCCEED;
			}
		}

		return internal_fail(result, "Invalid second parameter.");
	}

	// The third parameter is judged before the second, so an unknown figure is reported as such
	// even when the second one is wrong as well.
	if (0 != strcmp(what, "maintenance") && 0 != strcmp(what, "items") && 0 != strcmp(what, "items_unsupported"))
		return internal_fail(result, "Invalid third parameter.");

	if ('\0' != *kind)
		return internal_fail(result, "Invalid second parameter.");

	if (0 == strcmp(what, "maintenance"))
	{
		// 0 is kept for "no maintenance", so the type is shifted by one: type 0 is reported as 1
		// and type 1 as 2.
		SET_UI64_RESULT(result, HOST_MAINTENANCE_STATUS_ON == item->host.maintenance_status ?
				item->host.maintenance_type + 1 : 0);
	}
	else if (0 == strcmp(what, "items"))
		SET_UI64_RESULT(result, DCget_item_count(item->host.hostid));
	else
		SET_UI64_RESULT(result, DCget_item_unsupported_count(item->host.hostid));

	return SUCCEED;
}

static int internal_proxy(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	uint64_t lastaccess;
	char *error = nullptr;

	(void)item;

	if (SUCCEED != internal_nparam(request, 3, 3, result))
		return FAIL;

	if (0 != strcmp(internal_param(request, 2), "lastaccess"))
		return internal_fail(result, "Invalid third parameter.");

	if (SUCCEED != DBget_proxy_lastaccess(internal_param(request, 1), &lastaccess, &error))
	{
		// The message is handed over without a copy. It belongs to result from here on and must
		// not be freed in this function.
		SET_MSG_RESULT(result, error);
		return FAIL;
	}

	SET_UI64_RESULT(result, lastaccess);

	return SUCCEED;
}

/* the Java gateway answers its own internal keys: the whole key goes to it in a request
 * of the internal kind, under the process alarm of Timeout seconds */
static int internal_java(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	int ret;

	(void)request;

	// The pollers run internal checks without an alarm, so the one check that waits for another
	// program sets it here. It is switched off right after the call, or it would go off in the
	// middle of later work.
	vrl_alarm_on((unsigned int)CONFIG_TIMEOUT);
	ret = get_value_java(VRL_JAVA_GATEWAY_REQUEST_INTERNAL, item, result);
	vrl_alarm_off();

	return ret;
}

/******************************************************************************
 * processes                                                                  *
 ******************************************************************************/

static int internal_process(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	const char *type_name, *mode, *state_text;
	unsigned char aggr_func, state;
	unsigned short proc_num = 0;
	int type, forks;
	double value;

	(void)item;

	// The type is required. A missing mode means the average and a missing state means busy, so a
	// key with the type alone gives the average busy share of its processes.
	if (SUCCEED != internal_nparam(request, 2, 4, result))
		return FAIL;

	type_name = internal_param(request, 1);

	/* the proxies' own processes are no processes of the server */
	if (VRL_PROCESS_TYPE_NONE == (type = get_process_type_by_name(type_name)) ||
			VRL_PROCESS_TYPE_DATASENDER == type || VRL_PROCESS_TYPE_HEARTBEAT == type)
	{
		return internal_fail(result, "Invalid second parameter.");
	}

	forks = get_process_type_forks((unsigned char)type);
	mode = internal_param(request, 2);

	if (0 == strcmp(mode, "count"))
	{
		// A count has no state to choose, so a fourth parameter is refused here although the
		// general limit allows it.
		if (4 == request->nparam)
			return internal_fail(result, "Invalid number of parameters.");

		// Answered before the test for started processes, so a type without any is reported as 0
		// and not as an error.
		SET_UI64_RESULT(result, forks);
		return SUCCEED;
	}

	// proc_num stays 0 for the three aggregates. A number must be at least 1, so "0" ends as an
	// invalid third parameter.
	if ('\0' == *mode || 0 == strcmp(mode, "avg"))
		aggr_func = VRL_AGGR_FUNC_AVG;
	else if (0 == strcmp(mode, "max"))
		aggr_func = VRL_AGGR_FUNC_MAX;
	else if (0 == strcmp(mode, "min"))
		aggr_func = VRL_AGGR_FUNC_MIN;
	else if (SUCCEED == is_ushort(mode, &proc_num) && 0 < proc_num)
		aggr_func = VRL_AGGR_FUNC_ONE;
	else
		return internal_fail(result, "Invalid third parameter.");

	if (0 == forks)
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "No \"%s\" processes started.", type_name));
		return FAIL;
	}

	// Process numbers run from 1 to forks: with 5 started, 5 passes and 6 is reported as not
	// started.
	if (VRL_AGGR_FUNC_ONE == aggr_func && forks < proc_num)
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Process \"%s #%d\" is not started.", type_name,
				(int)proc_num));
		return FAIL;
	}

	state_text = internal_param(request, 3);

	if ('\0' == *state_text || 0 == strcmp(state_text, "busy"))
		state = VRL_PROCESS_STATE_BUSY;
	else if (0 == strcmp(state_text, "idle"))
		state = VRL_PROCESS_STATE_IDLE;
	else
		return internal_fail(result, "Invalid fourth parameter.");

	get_selfmon_stats((unsigned char)type, aggr_func, proc_num, state, &value);
	SET_DBL_RESULT(result, value);

	return SUCCEED;
}

/******************************************************************************
 * caches                                                                     *
 ******************************************************************************/

/* a mode and the code of the statistic it asks for; a code whose figure is a double */
typedef struct
{
	const char *mode;
	int code;
	// Tells how the untyped pointer from the statistics call is to be read: as a double when set,
	// else as a uint64_t. A wrong flag would reinterpret the bytes of the figure instead of
	// converting it.
	unsigned char dbl;
}
internal_stat_mode_t;

/* the code of a mode in a table ended by a null mode; FAIL when it has none */
static int internal_stat_code(const internal_stat_mode_t *modes, const char *mode, const internal_stat_mode_t **row)
{
	// The loop stops at the null mode, so a table without that closing row would be read past its
	// end. The empty string is an ordinary row, which is how a missing mode gets its default.
	for (; nullptr != modes->mode; modes++)
	{
		if (0 == strcmp(modes->mode, mode))
		{
			*row = modes;
			return SUCCEED;
		}
	}

	return FAIL;
}

static int internal_wcache(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	static const internal_stat_mode_t values[] = {
		{"", VRL_STATS_HISTORY_COUNTER, 0}, {"all", VRL_STATS_HISTORY_COUNTER, 0},
		{"float", VRL_STATS_HISTORY_FLOAT_COUNTER, 0}, {"uint", VRL_STATS_HISTORY_UINT_COUNTER, 0},
		{"str", VRL_STATS_HISTORY_STR_COUNTER, 0}, {"log", VRL_STATS_HISTORY_LOG_COUNTER, 0},
		{"text", VRL_STATS_HISTORY_TEXT_COUNTER, 0}, {"not supported", VRL_STATS_NOTSUPPORTED_COUNTER, 0},
		{nullptr, 0, 0}
	};
	// The tables for history, trend and index share one pattern: the default is the free share, a
	// double, while total, used and free are integers.
	static const internal_stat_mode_t history[] = {
		{"", VRL_STATS_HISTORY_PFREE, 1}, {"pfree", VRL_STATS_HISTORY_PFREE, 1},
		{"total", VRL_STATS_HISTORY_TOTAL, 0}, {"used", VRL_STATS_HISTORY_USED, 0},
		{"free", VRL_STATS_HISTORY_FREE, 0}, {nullptr, 0, 0}
	};
	static const internal_stat_mode_t trend[] = {
		{"", VRL_STATS_TREND_PFREE, 1}, {"pfree", VRL_STATS_TREND_PFREE, 1},
		{"total", VRL_STATS_TREND_TOTAL, 0}, {"used", VRL_STATS_TREND_USED, 0},
		{"free", VRL_STATS_TREND_FREE, 0}, {nullptr, 0, 0}
	};
	static const internal_stat_mode_t index[] = {
		{"", VRL_STATS_HISTORY_INDEX_PFREE, 1}, {"pfree", VRL_STATS_HISTORY_INDEX_PFREE, 1},
		{"total", VRL_STATS_HISTORY_INDEX_TOTAL, 0}, {"used", VRL_STATS_HISTORY_INDEX_USED, 0},
		{"free", VRL_STATS_HISTORY_INDEX_FREE, 0}, {nullptr, 0, 0}
	};
	// Ties the second parameter to its modes, so one word can lead to different codes: "free" has
	// one code under "trend" and another under "index".
	static const struct
	{
		const char *cache;
		const internal_stat_mode_t *modes;
	}
	caches[] = {{"values", values}, {"history", history}, {"trend", trend}, {"index", index}};
	const internal_stat_mode_t *row;
	const char *cache;
	void *value;

	(void)item;

	if (SUCCEED != internal_nparam(request, 2, 3, result))
		return FAIL;

	cache = internal_param(request, 1);

	for (const auto &c : caches)
	{
		if (0 != strcmp(c.cache, cache))
			continue;

		if (SUCCEED != internal_stat_code(c.modes, internal_param(request, 2), &row))
			return internal_fail(result, "Invalid third parameter.");

		// Fails without a message; get_value_internal then fills in its general one.
		if (nullptr == (value = DCget_stats(row->code)))
			return FAIL;

		if (0 != row->dbl)
			SET_DBL_RESULT(result, *(double *)value);
		else
			SET_UI64_RESULT(result, *(uint64_t *)value);

		return SUCCEED;
	}

	return internal_fail(result, "Invalid second parameter.");
}

static int internal_rcache(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	static const internal_stat_mode_t modes[] = {
		{"", VRL_CONFSTATS_BUFFER_PFREE, 1}, {"pfree", VRL_CONFSTATS_BUFFER_PFREE, 1},
		{"total", VRL_CONFSTATS_BUFFER_TOTAL, 0}, {"used", VRL_CONFSTATS_BUFFER_USED, 0},
		{"free", VRL_CONFSTATS_BUFFER_FREE, 0}, {nullptr, 0, 0}
	};
	const internal_stat_mode_t *row;
	void *value;

	(void)item;

	if (SUCCEED != internal_nparam(request, 2, 3, result))
		return FAIL;

	if (0 != strcmp(internal_param(request, 1), "buffer"))
		return internal_fail(result, "Invalid second parameter.");

	if (SUCCEED != internal_stat_code(modes, internal_param(request, 2), &row))
		return internal_fail(result, "Invalid third parameter.");

	// A null answer and the choice between double and integer are handled as in internal_wcache.
	if (nullptr == (value = DCconfig_get_stats(row->code)))
		return FAIL;

	if (0 != row->dbl)
		SET_DBL_RESULT(result, *(double *)value);
	else
		SET_UI64_RESULT(result, *(uint64_t *)value);

	return SUCCEED;
}

/* the figures of a memory buffer: bytes, and shares of it in percent */
static int internal_buffer_mode(const char *mode, uint64_t total, uint64_t used, vrl_result_t *result)
{
	// With a total of 200 and 50 used, free is 150, pfree 75.0 and pused 25.0. used must not
	// exceed total, or the unsigned difference wraps. A total of 0 gives shares of 0.0 instead of
	// a division by zero. There is no default mode here: an empty one is refused.
	if (0 == strcmp(mode, "total"))
		SET_UI64_RESULT(result, total);
	else if (0 == strcmp(mode, "used"))
		SET_UI64_RESULT(result, used);
	else if (0 == strcmp(mode, "free"))
		SET_UI64_RESULT(result, total - used);
	else if (0 == strcmp(mode, "pfree"))
		SET_DBL_RESULT(result, 0 != total ? (double)(total - used) / (double)total * 100.0 : 0.0);
	else if (0 == strcmp(mode, "pused"))
		SET_DBL_RESULT(result, 0 != total ? (double)used / (double)total * 100.0 : 0.0);
	else
		return internal_fail(result, "Invalid third parameter.");

	return SUCCEED;
}

static int internal_vcache(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	vrl_vc_stats_t stats;
	const char *section, *mode;

	(void)item;

	if (SUCCEED != internal_nparam(request, 2, 3, result))
		return FAIL;

	// The statistics are fetched before the second and third parameters are looked at, so with the
	// cache disabled even a key with a wrong mode gets this message.
	if (SUCCEED != vrl_vc_get_statistics(&stats))
		return internal_fail(result, "Value cache is disabled.");

	section = internal_param(request, 1);
	mode = internal_param(request, 2);

	// The cache reports free bytes, while internal_buffer_mode expects used ones: 100 in total
	// with 30 free is passed on as 70 used.
	if (0 == strcmp(section, "buffer"))
		return internal_buffer_mode(mode, stats.total_size, stats.total_size - stats.free_size, result);

	if (0 != strcmp(section, "cache"))
		return internal_fail(result, "Invalid second parameter.");

	if (0 == strcmp(mode, "hits"))
		SET_UI64_RESULT(result, stats.hits);
	else if (0 == strcmp(mode, "misses"))
		SET_UI64_RESULT(result, stats.misses);
	else if (0 == strcmp(mode, "requests"))
		SET_UI64_RESULT(result, stats.hits + stats.misses);
	else if (0 == strcmp(mode, "mode"))
		SET_UI64_RESULT(result, stats.mode);
	else
		return internal_fail(result, "Invalid third parameter.");

	return SUCCEED;
}

static int internal_vmware(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	vrl_vmware_stats_t stats;

	(void)item;

	if (SUCCEED != internal_nparam(request, 2, 3, result))
		return FAIL;

	if (SUCCEED != vrl_vmware_get_statistics(&stats))
	{
		// Worded like the message of internal_process for a type without processes, with the name
		// taken from the process type.
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "No \"%s\" processes started.",
				get_process_type_string(VRL_PROCESS_TYPE_VMWARE)));
		return FAIL;
	}

	if (0 != strcmp(internal_param(request, 1), "buffer"))
		return internal_fail(result, "Invalid second parameter.");

	// A key of two parameters passes the count check but fails here, since the empty mode matches
	// none of the words.
	return internal_buffer_mode(internal_param(request, 2), stats.memory_total, stats.memory_used, result);
}

/* the server does not keep the proxies' history buffer */
static int internal_not_supported(vrl_dc_item_t *item, vrl_request_t *request, vrl_result_t *result)
{
	(void)item;
	(void)request;
	(void)result;

	// Having a row in the table leads to "Internal check is not supported." for this key; without
	// one it would be "Invalid first parameter.".
	return FAIL;
}

/******************************************************************************
 * the key table                                                              *
 ******************************************************************************/

static const struct
{
	// Compared as a whole and with case. The seven history and trend names are also the table
	// names that internal_row_count passes to the database layer.
	const char *first;
	internal_check_func_t func;
}
internal_checks[] = {
	{"triggers", internal_triggers},
	{"items", internal_items},
	{"items_unsupported", internal_items_unsupported},
	{"hosts", internal_hosts},
	{"history", internal_row_count},
	{"history_log", internal_row_count},
	{"history_str", internal_row_count},
	{"history_text", internal_row_count},
	{"history_uint", internal_row_count},
	{"trends", internal_row_count},
	{"trends_uint", internal_row_count},
	{"queue", internal_queue},
	{"requiredperformance", internal_requiredperformance},
	{"uptime", internal_uptime},
	{"boottime", internal_boottime},
	{"host", internal_host},
	{"proxy", internal_proxy},
	{"java", internal_java},
	{"process", internal_process},
	{"wcache", internal_wcache},
	{"rcache", internal_rcache},
	{"vcache", internal_vcache},
	{"proxy_history", internal_not_supported},
	{"vmware", internal_vmware}
};

int get_value_internal(vrl_dc_item_t *item, vrl_result_t *result)
{
	vrl_request_t request;
	const char *first;
	int ret = FAIL;

	// Comes before parsing, so that free_request at the end works on a defined request even when
	// the key cannot be parsed.
	init_request(&request);

	if (SUCCEED != parse_item_key(item->key, &request))
	{
		internal_fail(result, "Invalid item key format.");
		goto out;
	}

	if (0 != strcmp(request.key, "vorlan"))
	{
		internal_fail(result, "Unsupported item key for this item type.");
		goto out;
	}

	if (0 == request.nparam)
	{
		internal_fail(result, "Invalid number of parameters.");
		goto out;
	}

	first = internal_param(&request, 0);

	for (const auto &check : internal_checks)
	{
		if (0 == strcmp(check.first, first))
		{
			ret = check.func(item, &request, result);
			goto out;
		}
	}

	internal_fail(result, "Invalid first parameter.");
out:
	free_request(&request);

	if (SUCCEED == ret)
		return SUCCEED;

	// A check may fail without a word, so the general text is added here and a NOTSUPPORTED result
	// has a message in every case.
	if (!ISSET_MSG(result))
		internal_fail(result, "Internal check is not supported.");

	return NOTSUPPORTED;
}
