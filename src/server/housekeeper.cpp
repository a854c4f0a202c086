// Housekeeper process.  It sleeps 30 minutes after start-up, then "HousekeepingFrequency"
// hours between runs (or, with the frequency 0, until "housekeeper_execute" wakes it),
// and each run deletes a bounded slice of old history and trends per item, the data of
// deleted items queued in the housekeeper table, old events, sessions, service alarms
// and audit records.  Every delete stands on its own, outside a transaction.
#include "server/housekeeper.h"
#include "common/common.h"
#include "common/control.h"
#include "common/selfmon.h"
#include "common/values.h"
#include "common/worker.h"
#include "cache/dbconfig.h"
#include "db/db.h"
#include "server/server.h"
#include "server/trapper.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#define HOUSEKEEPER_STARTUP_DELAY 30	/* minutes */
#define HK_PERIOD_MIN SEC_PER_HOUR
#define HK_PERIOD_MAX SEC_PER_DAY
#define HK_MAX_DELETE_PERIODS 4		/* a run deletes at most this many hk_periods of backlog */

/* the settings of the current run; the rules point into it */
static vrl_config_hk_t hk_config;

/* the seconds the housekeeper slept before the current run, bounded */
static int hk_period;

/******************************************************************************
 * rules over a whole table                                                   *
 ******************************************************************************/

typedef struct
{
	const char *table;
	const char *filter;
	int min_clock;			/* the oldest clock not yet deleted, 0 until read */
	const int *period;		/* days */
	const unsigned char *mode;
}
vrl_hk_rule_t;

static vrl_hk_rule_t hk_rules[] = {
	{"events", "source=0 and object=0", 0, &hk_config.events_trigger, &hk_config.events_mode},
	{"events", "source=1 and object=1", 0, &hk_config.events_discovery, &hk_config.events_mode},
	{"events", "source=1 and object=2", 0, &hk_config.events_discovery, &hk_config.events_mode},
	{"events", "source=2 and object=3", 0, &hk_config.events_autoreg, &hk_config.events_mode},
	{"events", "source=3 and object=0", 0, &hk_config.events_internal, &hk_config.events_mode},
	{"events", "source=3 and object=4", 0, &hk_config.events_internal, &hk_config.events_mode},
	{"events", "source=3 and object=5", 0, &hk_config.events_internal, &hk_config.events_mode},
	{"service_alarms", "", 0, &hk_config.services, &hk_config.services_mode},
	{"auditlog", "", 0, &hk_config.audit, &hk_config.audit_mode},
};

#define HK_EVENT_RULES 7
#define HK_RULE_SERVICES 7
#define HK_RULE_AUDIT 8

/* now - days, bounded to the clock's range */
static int keep_from_of(int now, int days)
{
	int64_t keep_from = (int64_t)now - (int64_t)days * SEC_PER_DAY;

	return (int)std::max(keep_from, (int64_t)INT32_MIN);
}

/* the next oldest clock to keep: a run moves by at most HK_MAX_DELETE_PERIODS x hk_period */
static int next_min_clock(int min_clock, int keep_from)
{
	return (int)std::min((int64_t)min_clock + (int64_t)HK_MAX_DELETE_PERIODS * hk_period, (int64_t)keep_from);
}

static int deleted_rows(int rc)
{
	/* a failed statement deleted nothing */
	return 0 < rc ? rc : 0;
}

/* reads the oldest clock of the rule's rows; now when there are none */
static void hk_rule_read_min_clock(vrl_hk_rule_t *rule, int now)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select min(clock) from %s%s%s", rule->table, '\0' != *rule->filter ? " where " : "",
			rule->filter);

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
		rule->min_clock = atoi(row[0]);
	else
		rule->min_clock = now;

	DBfree_result(result);
}

static int housekeeping_process_rule(int now, vrl_hk_rule_t *rule)
{
	const char *__function_name = "housekeeping_process_rule";
	int keep_from, deleted = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() table:'%s' filter:'%s' min_clock:%d", __function_name, rule->table,
			rule->filter, rule->min_clock);

	keep_from = keep_from_of(now, *rule->period);

	/* read once: from then on the rule's own deletes move it, so that a run with nothing
	 * due costs no statement */
	if (0 == rule->min_clock)
		hk_rule_read_min_clock(rule, now);

	if (rule->min_clock < keep_from)
	{
		rule->min_clock = next_min_clock(rule->min_clock, keep_from);

		deleted = deleted_rows(DBexecute("delete from %s where %s%sclock<%d", rule->table, rule->filter,
				'\0' != *rule->filter ? " and " : "", rule->min_clock));
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, deleted);

	return deleted;
}

/******************************************************************************
 * history and trends per item                                                *
 ******************************************************************************/

typedef struct
{
	const char *table;
	const unsigned char *poption_mode;
	const unsigned char *poption_global;
	const int *poption;		/* the global period, days */
	/* itemid -> the oldest clock not yet deleted; null until the rule is first enabled */
	std::unordered_map<uint64_t, int> *item_cache;
	/* (itemid, new oldest clock) of the items with data to delete in this run */
	std::vector<std::pair<uint64_t, int>> delete_queue;
}
vrl_hk_history_rule_t;

static vrl_hk_history_rule_t hk_history_rules[] = {
	{"history", &hk_config.history_mode, &hk_config.history_global, &hk_config.history, nullptr, {}},
	{"history_str", &hk_config.history_mode, &hk_config.history_global, &hk_config.history, nullptr, {}},
	{"history_log", &hk_config.history_mode, &hk_config.history_global, &hk_config.history, nullptr, {}},
	{"history_uint", &hk_config.history_mode, &hk_config.history_global, &hk_config.history, nullptr, {}},
	{"history_text", &hk_config.history_mode, &hk_config.history_global, &hk_config.history, nullptr, {}},
	{"trends", &hk_config.trends_mode, &hk_config.trends_global, &hk_config.trends, nullptr, {}},
	{"trends_uint", &hk_config.trends_mode, &hk_config.trends_global, &hk_config.trends, nullptr, {}},
};

#define HK_HISTORY_RULES 7
#define HK_RULE_TRENDS 5
#define HK_RULE_TRENDS_UINT 6

/* a mode setting is on only with the value 1 */
static bool hk_enabled(const unsigned char *mode)
{
	return 1 == *mode;
}

static void hk_history_rule_destroy(vrl_hk_history_rule_t *rule)
{
	delete rule->item_cache;
	rule->item_cache = nullptr;
	std::vector<std::pair<uint64_t, int>>().swap(rule->delete_queue);
}

/* builds the item caches of the rules just enabled and drops those of disabled rules */
static void hk_history_delete_queue_prepare_all(void)
{
	const char *__function_name = "hk_history_delete_queue_prepare_all";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (auto &rule : hk_history_rules)
	{
		vrl_db_result_t result;
		vrl_db_row_t row;

		if (!hk_enabled(rule.poption_mode))
		{
			/* rebuilt from the database when the mode is enabled again */
			hk_history_rule_destroy(&rule);
			continue;
		}

		if (nullptr != rule.item_cache)
			continue;

		rule.item_cache = new std::unordered_map<uint64_t, int>(1024);
		rule.delete_queue.reserve(4096);

		result = DBselect("select itemid,min(clock) from %s group by itemid", rule.table);

		while (nullptr != (row = DBfetch(result)))
			(*rule.item_cache)[strtoull(row[0], nullptr, 10)] = atoi(row[1]);

		DBfree_result(result);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

static void hk_history_item_update(vrl_hk_history_rule_t *rule, int now, uint64_t itemid, int period)
{
	int keep_from;

	if (!hk_enabled(rule->poption_mode))
		return;

	/*
	 * An item first seen has nothing older than now as far as the housekeeper knows.  The
	 * remembered clock is not read again: an item whose data is not due, or already gone,
	 * costs no statement.
	 */
	int &min_clock = rule->item_cache->emplace(itemid, now).first->second;

	keep_from = keep_from_of(now, period);

	if (min_clock < keep_from)
	{
		min_clock = next_min_clock(min_clock, keep_from);
		rule->delete_queue.emplace_back(itemid, min_clock);
	}
}

static int housekeeping_history_and_trends(int now)
{
	const char *__function_name = "housekeeping_history_and_trends";
	vrl_db_result_t result;
	vrl_db_row_t row;
	int deleted = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() now:%d", __function_name, now);

	hk_history_delete_queue_prepare_all();

	result = DBselect("select i.itemid,i.value_type,i.history,i.trends from items i,hosts h"
			" where i.hostid=h.hostid and h.status in (%d,%d)", HOST_STATUS_MONITORED, HOST_STATUS_NOT_MONITORED);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t itemid = strtoull(row[0], nullptr, 10);
		int value_type = atoi(row[1]), history = atoi(row[2]), trends = atoi(row[3]);
		vrl_hk_history_rule_t *rule;

		if (0 > value_type || VRL_VALUE_TYPE_TEXT < value_type)
			continue;

		/* history rules are in value-type order */
		rule = &hk_history_rules[value_type];
		hk_history_item_update(rule, now, itemid, 1 == *rule->poption_global ? *rule->poption : history);

		if (VRL_VALUE_TYPE_FLOAT == value_type || VRL_VALUE_TYPE_UINT == value_type)
		{
			rule = &hk_history_rules[VRL_VALUE_TYPE_FLOAT == value_type ? HK_RULE_TRENDS : HK_RULE_TRENDS_UINT];
			hk_history_item_update(rule, now, itemid, 1 == *rule->poption_global ? *rule->poption : trends);
		}
	}

	DBfree_result(result);

	for (auto &rule : hk_history_rules)
	{
		if (!hk_enabled(rule.poption_mode))
			continue;

		std::sort(rule.delete_queue.begin(), rule.delete_queue.end());

		for (const auto &entry : rule.delete_queue)
		{
			deleted += deleted_rows(DBexecute("delete from %s where itemid=" VRL_FS_UI64 " and clock<%d", rule.table,
					entry.first, entry.second));
		}

		rule.delete_queue.clear();
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, deleted);

	return deleted;
}

/******************************************************************************
 * data of deleted items                                                      *
 ******************************************************************************/

/* housekeeper rows already reported as refused (reported once per process) */
static std::set<uint64_t> refused_entries;

static int housekeeping_cleanup(void)
{
	const char *__function_name = "housekeeping_cleanup";
	static const struct
	{
		const char *table;
		const unsigned char *mode;
	}
	queue_tables[] = {
		{"history", &hk_config.history_mode}, {"history_log", &hk_config.history_mode},
		{"history_str", &hk_config.history_mode}, {"history_text", &hk_config.history_mode},
		{"history_uint", &hk_config.history_mode}, {"trends", &hk_config.trends_mode},
		{"trends_uint", &hk_config.trends_mode}
	};
	std::set<std::string> enabled;
	std::vector<uint64_t> finished;
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	int deleted = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset,
			"select housekeeperid,tablename,field,value from housekeeper where tablename in (");

	for (const auto &t : queue_tables)
	{
		char *table_esc;

		if (!hk_enabled(t.mode))
			continue;

		table_esc = DBdyn_escape_string(t.table);
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "%s'%s'", enabled.empty() ? "" : ",", table_esc);
		vrl_free(table_esc);

		enabled.insert(t.table);
	}

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, ") order by tablename");

	if (enabled.empty())
		goto out;

	result = DBselect("%s", sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t housekeeperid = strtoull(row[0], nullptr, 10), value;
		int rc;

		/*
		 * The rows are written by whoever deletes items; only the item tables of the queue
		 * and their item id column are ever deleted by, the names go into SQL only as the
		 * housekeeper's own constants.
		 */
		auto table = enabled.find(row[1]);

		if (table == enabled.end() || 0 != strcmp(row[2], "itemid") || SUCCEED != is_uint64(row[3], &value))
		{
			if (refused_entries.insert(housekeeperid).second)
			{
				char table_text[VRL_LOG_PEER_TEXT_SIZE], field_text[VRL_LOG_PEER_TEXT_SIZE];

				vorlan_log(VRL_LOG_LEVEL_WARNING, "housekeeper entry " VRL_FS_UI64 " asks to delete from \"%s\""
						" by \"%s\" = \"%s\": only the item id of history and trend tables is accepted, the"
						" entry is skipped", housekeeperid,
						vrl_log_peer_text(row[1], VRL_LOG_PEER_TEXT_MAX, table_text, sizeof(table_text)),
						vrl_log_peer_text(row[2], VRL_LOG_PEER_TEXT_MAX, field_text, sizeof(field_text)),
						row[3]);
			}
			continue;
		}

		if (0 < CONFIG_MAX_HOUSEKEEPER_DELETE)
		{
			rc = DBexecute("delete from %s where itemid=" VRL_FS_UI64 " limit %d", table->c_str(), value,
					CONFIG_MAX_HOUSEKEEPER_DELETE);
		}
		else
			rc = DBexecute("delete from %s where itemid=" VRL_FS_UI64, table->c_str(), value);

		/* a failed statement leaves the entry queued */
		if (0 > rc)
			continue;

		deleted += rc;

		if (0 == CONFIG_MAX_HOUSEKEEPER_DELETE || rc < CONFIG_MAX_HOUSEKEEPER_DELETE)
			finished.push_back(housekeeperid);
	}

	DBfree_result(result);

	if (!finished.empty())
	{
		std::sort(finished.begin(), finished.end());

		sql_offset = 0;
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "delete from housekeeper where");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "housekeeperid", finished.data(), (int)finished.size());
		DBexecute("%s", sql);
	}
out:
	vrl_free(sql);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, deleted);

	return deleted;
}

/******************************************************************************
 * one run                                                                    *
 ******************************************************************************/

static int housekeeping_sessions(int now)
{
	return deleted_rows(DBexecute("delete from sessions where lastaccess<%d",
			keep_from_of(now, hk_config.sessions)));
}

void housekeeping_run(const vrl_config_hk_t *hk, int now, int period, vrl_hk_counts_t *counts)
{
	const char *type = get_process_type_string(process_type);

	hk_config = *hk;
	hk_period = std::min(std::max(period, HK_PERIOD_MIN), HK_PERIOD_MAX);

	*counts = {};

	vrl_setproctitle("%s [removing old history and trends]", type);
	counts->history_trends = housekeeping_history_and_trends(now);

	vrl_setproctitle("%s [removing deleted items data]", type);
	if (0 != hk_config.history_mode || 0 != hk_config.trends_mode)
		counts->items = housekeeping_cleanup();

	vrl_setproctitle("%s [removing old events]", type);
	if (1 == hk_config.events_mode)
	{
		for (int i = 0; i < HK_EVENT_RULES; i++)
			counts->events += housekeeping_process_rule(now, &hk_rules[i]);
	}

	vrl_setproctitle("%s [removing old sessions]", type);
	if (1 == hk_config.sessions_mode)
		counts->sessions = housekeeping_sessions(now);

	vrl_setproctitle("%s [removing old service alarms]", type);
	if (1 == hk_config.services_mode)
		counts->alarms = housekeeping_process_rule(now, &hk_rules[HK_RULE_SERVICES]);

	vrl_setproctitle("%s [removing old audit log items]", type);
	if (1 == hk_config.audit_mode)
		counts->audit = housekeeping_process_rule(now, &hk_rules[HK_RULE_AUDIT]);
}

void housekeeping_reset(void)
{
	for (auto &rule : hk_rules)
		rule.min_clock = 0;

	for (auto &rule : hk_history_rules)
		hk_history_rule_destroy(&rule);

	refused_entries.clear();
}

/******************************************************************************
 * the housekeeper process                                                    *
 ******************************************************************************/

void vrl_housekeeper_sigusr_handler(int flags)
{
	if (VRL_RTC_HOUSEKEEPER_EXECUTE != VRL_RTC_GET_MSG(flags))
		return;

	if (0 < vrl_sleep_get_remainder())
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "forced execution of the housekeeper");
		vrl_wakeup();
	}
	else
		vorlan_log(VRL_LOG_LEVEL_WARNING, "housekeeping procedure is already in progress");
}

void housekeeper_thread(vrl_thread_args_t *args)
{
	const char *type;
	char sleeptext[32];
	int sleeptime;

	vrl_init_worker(args);

	type = get_process_type_string(process_type);

	if (0 != CONFIG_HOUSEKEEPING_FREQUENCY)
	{
		vrl_setproctitle("%s [startup idle for %d minutes]", type, HOUSEKEEPER_STARTUP_DELAY);
		vrl_snprintf(sleeptext, sizeof(sleeptext), "idle for %d hour(s)", CONFIG_HOUSEKEEPING_FREQUENCY);
		sleeptime = HOUSEKEEPER_STARTUP_DELAY * SEC_PER_MIN;
	}
	else
	{
		vrl_setproctitle("%s [waiting for user command]", type);
		vrl_snprintf(sleeptext, sizeof(sleeptext), "waiting for user command");
		sleeptime = 0;
	}

	vrl_set_sigusr_handler(vrl_housekeeper_sigusr_handler);

	for (;;)
	{
		vrl_config_t cfg;
		vrl_hk_counts_t counts;
		time_t start = time(nullptr);
		int now;
		double sec;

		if (0 == sleeptime)
			vrl_sleep_forever();
		else
			vrl_sleep_loop(sleeptime);

		vrl_handle_log();

		vorlan_log(VRL_LOG_LEVEL_WARNING, "executing housekeeper");

		now = (int)time(nullptr);

		vrl_setproctitle("%s [connecting to the database]", type);
		DBconnect(VRL_DB_CONNECT_NORMAL);
		vrl_config_get(&cfg, VRL_CONFIG_GET_HOUSEKEEPING);

		sec = vrl_time();
		housekeeping_run(&cfg.hk, now, (int)std::min((time_t)INT32_MAX, now - start), &counts);
		sec = vrl_time() - sec;

		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s [deleted %d hist/trends, %d items, %d events, %d sessions, %d alarms,"
				" %d audit items in " VRL_FS_DBL " sec, %s]", type, counts.history_trends, counts.items,
				counts.events, counts.sessions, counts.alarms, counts.audit, sec, sleeptext);

		vrl_config_clean(&cfg);
		DBclose();

		vrl_setproctitle("%s [deleted %d hist/trends, %d items, %d events, %d sessions, %d alarms, %d audit items"
				" in " VRL_FS_DBL " sec, %s]", type, counts.history_trends, counts.items, counts.events,
				counts.sessions, counts.alarms, counts.audit, sec, sleeptext);

		sleeptime = CONFIG_HOUSEKEEPING_FREQUENCY * SEC_PER_HOUR;
	}
}
