// Timer processes.  Every 30 seconds of the clock each timer re-evaluates its share of
// the triggers with time functions (nodata, time, date, ...); timer #1 also runs, on
// whole minutes, the maintenance step: which maintenance periods apply now, which hosts
// go into maintenance or leave it, and the catch-up events of hosts that leave a
// maintenance with data collection.
#include "server/timer.h"
#include "common/common.h"
#include "common/selfmon.h"
#include "common/worker.h"
#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "db/db.h"
#include "events/events.h"
#include "events/trigger.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#define TIMER_DELAY 30			/* seconds between passes, aligned to the clock */
#define TIMER_TRIGGERS_MAX 1000		/* triggers of one batch */

vrl_timer_time_func_t vrl_timer_time_hook = nullptr;

static time_t timer_time(void)
{
	return nullptr != vrl_timer_time_hook ? vrl_timer_time_hook() : time(nullptr);
}

/******************************************************************************
 * transactions                                                               *
 ******************************************************************************/

/*
 * Commits the transaction begun on the connection with the given id; SUCCEED only when
 * its statements reached the database.  A failed statement, or a connection lost (and
 * re-established) inside the transaction, turns the commit into a rollback.
 */
static int timer_commit(unsigned long connection_id)
{
	int ok = DBtxn_status();

	DBcommit();

	if (SUCCEED != ok || connection_id != vrl_db_connection_id())
		return FAIL;

	return SUCCEED;
}

/******************************************************************************
 * time functions                                                             *
 ******************************************************************************/

void process_time_functions(int *triggers_count, int *events_count)
{
	const char *__function_name = "process_time_functions";
	vrl_dc_trigger_t *trigger_info = nullptr;
	vrl_vector_ptr_t trigger_order;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_ptr_create(&trigger_order);

	for (;;)
	{
		unsigned long connection_id;
		int events_num, committed;

		/* releases the previous batch and takes the next one */
		DCconfig_get_time_based_triggers(&trigger_info, &trigger_order, TIMER_TRIGGERS_MAX, process_num);

		if (0 == trigger_order.values_num)
			break;

		evaluate_expressions(&trigger_order);

		DBbegin();
		connection_id = vrl_db_connection_id();

		DCtriggers_remember(&trigger_order);
		process_triggers(&trigger_order);
		events_num = process_events();

		committed = timer_commit(connection_id);

		/* what the cache took from a batch that was not written is given back: the next
		 * pass evaluates the triggers again and writes the change then */
		DCtriggers_batch_end(SUCCEED == committed ? 1 : 0);

		if (SUCCEED != committed)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot write the values of %d time-based triggers: the database"
					" transaction failed, they are evaluated again in the next pass",
					trigger_order.values_num);
			continue;
		}

		*triggers_count += trigger_order.values_num;
		*events_count += events_num;
	}

	vrl_free(trigger_info);
	vrl_vector_ptr_destroy(&trigger_order);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() triggers:%d events:%d", __function_name, *triggers_count,
			*events_count);
}

/******************************************************************************
 * occurrences of maintenance periods                                         *
 ******************************************************************************/

namespace
{
/* days since 1970-01-01 of a date of the Gregorian calendar (month 1 to 12) */
int64_t days_from_civil(int64_t y, int m, int d)
{
	y -= m <= 2;

	int64_t era = (y >= 0 ? y : y - 399) / 400;
	int64_t yoe = y - era * 400;
	int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;

	return era * 146097 + doe - 719468;
}

struct civil_date
{
	int64_t year;
	int month; /* 1 to 12 */
	int day;   /* 1 to 31 */
};

civil_date civil_from_days(int64_t z)
{
	z += 719468;

	int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	int64_t doe = z - era * 146097;
	int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	int64_t mp = (5 * doy + 2) / 153;
	int d = (int)(doy - (153 * mp + 2) / 5 + 1);
	int m = (int)(mp < 10 ? mp + 3 : mp - 9);

	return {yoe + era * 400 + (m <= 2), m, d};
}

/* 1 Monday to 7 Sunday; 1970-01-01 was a Thursday */
int weekday_of(int64_t days)
{
	return (int)(((days % 7) + 7 + 3) % 7) + 1;
}

bool is_leap_year(int64_t year)
{
	return (0 == year % 4 && 0 != year % 100) || 0 == year % 400;
}

int days_in_month(int64_t year, int month)
{
	static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

	return 2 == month && is_leap_year(year) ? 29 : days[month - 1];
}

/* the local calendar day of a moment and its seconds since local midnight */
bool local_day(time_t t, int64_t *days, int *seconds)
{
	struct tm tm;

	if (nullptr == localtime_r(&t, &tm))
		return false;

	*days = days_from_civil((int64_t)tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);

	if (nullptr != seconds)
		*seconds = tm.tm_hour * SEC_PER_HOUR + tm.tm_min * SEC_PER_MIN + tm.tm_sec;

	return true;
}

/* the moment a window opens on a local calendar day: its start time on the clock of
 * that day, whatever the day's length; false when the library cannot convert it */
bool window_start(int64_t days, int start_time, int64_t *start)
{
	civil_date date = civil_from_days(days);
	struct tm tm = {};
	time_t t;

	tm.tm_year = (int)(date.year - 1900);
	tm.tm_mon = date.month - 1;
	tm.tm_mday = date.day;
	tm.tm_hour = start_time / SEC_PER_HOUR;
	tm.tm_min = start_time % SEC_PER_HOUR / SEC_PER_MIN;
	tm.tm_sec = start_time % SEC_PER_MIN;
	tm.tm_isdst = -1;

	if ((time_t)-1 == (t = mktime(&tm)))
		return false;

	*start = (int64_t)t;

	return true;
}

bool monthly_match(const vrl_timeperiod_t *tp, int64_t days)
{
	civil_date date = civil_from_days(days);

	if (0 == (tp->month & (1 << (date.month - 1))))
		return false;

	if (0 != tp->day)
		return date.day == tp->day;

	if (0 == (tp->dayofweek & (1 << (weekday_of(days) - 1))))
		return false;

	int week = (date.day - 1) / 7 + 1;

	if (week == tp->every)
		return true;

	/* the last such weekday of the month is also in week 4 when no fifth one follows */
	return 5 == tp->every && 4 == week && days_in_month(date.year, date.month) <= date.day + 6;
}
} // namespace

int vrl_month_days(int year, int month)
{
	return days_in_month(year, month);
}

int vrl_timeperiod_validate(const vrl_timeperiod_t *tp, char *error, size_t max_error_len)
{
	switch (tp->timeperiod_type)
	{
		case VRL_TIMEPERIOD_TYPE_ONETIME:
			return SUCCEED;
		case VRL_TIMEPERIOD_TYPE_DAILY:
			if (1 > tp->every)
			{
				vrl_snprintf(error, max_error_len, "every %d days", tp->every);
				return FAIL;
			}
			break;
		case VRL_TIMEPERIOD_TYPE_WEEKLY:
			if (1 > tp->every)
			{
				vrl_snprintf(error, max_error_len, "every %d weeks", tp->every);
				return FAIL;
			}

			if (0 == (tp->dayofweek & 0x7f))
			{
				vrl_snprintf(error, max_error_len, "no day of the week");
				return FAIL;
			}
			break;
		case VRL_TIMEPERIOD_TYPE_MONTHLY:
			if (0 == (tp->month & 0xfff))
			{
				vrl_snprintf(error, max_error_len, "no month");
				return FAIL;
			}

			if (0 > tp->day || 31 < tp->day)
			{
				vrl_snprintf(error, max_error_len, "day %d of the month", tp->day);
				return FAIL;
			}

			if (0 != tp->day)
			{
				bool possible = false;

				/* February counts with its 29 days of leap years */
				for (int m = 1; m <= 12 && !possible; m++)
					possible = 0 != (tp->month & (1 << (m - 1))) && tp->day <= days_in_month(2000, m);

				if (!possible)
				{
					vrl_snprintf(error, max_error_len, "day %d in none of its months", tp->day);
					return FAIL;
				}
			}
			else if (0 == (tp->dayofweek & 0x7f))
			{
				vrl_snprintf(error, max_error_len, "day 0 without a day of the week");
				return FAIL;
			}
			else if (1 > tp->every || 5 < tp->every)
			{
				vrl_snprintf(error, max_error_len, "week %d of the month", tp->every);
				return FAIL;
			}
			break;
		default:
			vrl_snprintf(error, max_error_len, "unknown type %d", tp->timeperiod_type);
			return FAIL;
	}

	if (0 > tp->start_time || SEC_PER_DAY <= tp->start_time)
	{
		vrl_snprintf(error, max_error_len, "start time %d", tp->start_time);
		return FAIL;
	}

	return SUCCEED;
}

int vrl_timeperiod_latest_start(const vrl_timeperiod_t *tp, int active_since, time_t now, int *start)
{
	int64_t today, since_day, st, base;
	int seconds;

	if (VRL_TIMEPERIOD_TYPE_ONETIME == tp->timeperiod_type)
	{
		*start = tp->start_date;
		return SUCCEED;
	}

	if (VRL_TIMEPERIOD_TYPE_DAILY != tp->timeperiod_type && VRL_TIMEPERIOD_TYPE_WEEKLY != tp->timeperiod_type &&
			VRL_TIMEPERIOD_TYPE_MONTHLY != tp->timeperiod_type)
	{
		return FAIL;
	}

	if (!local_day(now, &today, &seconds) || !local_day((time_t)active_since, &since_day, nullptr))
		return FAIL;

	/* before today's start time the latest window is the one that began yesterday */
	if (seconds < tp->start_time)
		today--;

	switch (tp->timeperiod_type)
	{
		case VRL_TIMEPERIOD_TYPE_DAILY:
			if (1 > tp->every || !window_start(today, tp->start_time, &st) || st < active_since)
				return FAIL;

			/* every n days counted from the day the maintenance became active */
			today -= (today - since_day) % tp->every;

			if (!window_start(today, tp->start_time, &st) || st < active_since)
				return FAIL;
			break;
		case VRL_TIMEPERIOD_TYPE_WEEKLY:
			if (1 > tp->every)
				return FAIL;

			/* weeks are counted from the Monday of the week the maintenance became active */
			base = since_day - (weekday_of(since_day) - 1);

			for (; today >= since_day; today--)
			{
				if (0 == ((today - base) / 7) % tp->every &&
						0 != (tp->dayofweek & (1 << (weekday_of(today) - 1))))
				{
					break;
				}
			}

			if (today < since_day || !window_start(today, tp->start_time, &st) || st < active_since)
				return FAIL;
			break;
		default:
			for (; today >= since_day; today--)
			{
				if (monthly_match(tp, today))
					break;
			}

			if (today < since_day || !window_start(today, tp->start_time, &st) || st < active_since)
				return FAIL;
	}

	if (INT32_MAX < st || INT32_MIN > st)
		return FAIL;

	*start = (int)st;

	return SUCCEED;
}

/******************************************************************************
 * maintenance                                                                *
 ******************************************************************************/

/* one candidate (host, maintenance) pair of a maintenance step */
typedef struct
{
	uint64_t hostid;
	std::string host;
	int maintenance_from;
	uint64_t maintenanceid;
	int maintenance_type;
	/* the host's state as the database had it */
	uint64_t host_maintenanceid;
	int host_maintenance_status;
	int host_maintenance_type;
	int host_maintenance_from;
}
vrl_host_maintenance_t;

/* the candidates of the current step, sorted by host, start and maintenance */
static std::vector<vrl_host_maintenance_t> host_maintenances;

/* time periods already reported as impossible (reported once per process) */
static std::set<uint64_t> reported_timeperiods;

static bool host_maintenance_less(const vrl_host_maintenance_t &a, const vrl_host_maintenance_t &b)
{
	if (a.hostid != b.hostid)
		return a.hostid < b.hostid;

	if (a.maintenance_from != b.maintenance_from)
		return a.maintenance_from < b.maintenance_from;

	return a.maintenanceid < b.maintenanceid;
}

/* adds the pair of a host row unless the same host, start and maintenance is listed */
static void get_host_maintenance(vrl_db_row_t row, uint64_t maintenanceid, int maintenance_type,
		int maintenance_from)
{
	vrl_host_maintenance_t hm;

	hm.hostid = strtoull(row[0], nullptr, 10);
	hm.host = row[1];
	hm.maintenance_from = maintenance_from;
	hm.maintenanceid = maintenanceid;
	hm.maintenance_type = maintenance_type;
	hm.host_maintenanceid = DBrow_id(row[2]);
	hm.host_maintenance_status = atoi(row[3]);
	hm.host_maintenance_type = atoi(row[4]);
	hm.host_maintenance_from = atoi(row[5]);

	auto it = std::lower_bound(host_maintenances.begin(), host_maintenances.end(), hm, host_maintenance_less);

	if (it != host_maintenances.end() && !host_maintenance_less(hm, *it))
		return;

	host_maintenances.insert(it, std::move(hm));
}

/* FAIL when the hosts could not be read: the step then changes nobody */
static int process_maintenance_hosts(uint64_t maintenanceid, int maintenance_type, int maintenance_from)
{
	const char *__function_name = "process_maintenance_hosts";
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() maintenanceid:" VRL_FS_UI64, __function_name, maintenanceid);

	result = DBselect("select h.hostid,h.host,h.maintenanceid,h.maintenance_status,h.maintenance_type,"
			"h.maintenance_from from maintenances_hosts mh,hosts h where mh.hostid=h.hostid and h.status=%d"
			" and mh.maintenanceid=" VRL_FS_UI64, HOST_STATUS_MONITORED, maintenanceid);

	if (nullptr == result)
		ret = FAIL;

	while (nullptr != (row = DBfetch(result)))
		get_host_maintenance(row, maintenanceid, maintenance_type, maintenance_from);

	DBfree_result(result);

	result = DBselect("select h.hostid,h.host,h.maintenanceid,h.maintenance_status,h.maintenance_type,"
			"h.maintenance_from from maintenances_groups mg,hosts_groups hg,hosts h where mg.groupid=hg.groupid"
			" and hg.hostid=h.hostid and h.status=%d and mg.maintenanceid=" VRL_FS_UI64, HOST_STATUS_MONITORED,
			maintenanceid);

	if (nullptr == result)
		ret = FAIL;

	while (nullptr != (row = DBfetch(result)))
		get_host_maintenance(row, maintenanceid, maintenance_type, maintenance_from);

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* the value of a trigger before, during and after a maintenance that began at from */
static void get_trigger_values(uint64_t triggerid, int value, int from, int *before, int *inside, int *after)
{
	const char *__function_name = "get_trigger_values";
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *sql;

	sql = vrl_dsprintf(nullptr, "select value from events where source=%d and object=%d and objectid=" VRL_FS_UI64
			" and clock<%d order by eventid desc", VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER,
			triggerid, from);
	result = DBselectN(sql, 1);
	vrl_free(sql);

	/* 2: no event before the maintenance */
	*before = nullptr != (row = DBfetch(result)) ? atoi(row[0]) : 2;
	DBfree_result(result);

	*after = value;

	if (*before == *after)
	{
		sql = vrl_dsprintf(nullptr, "select value from events where source=%d and object=%d and objectid="
				VRL_FS_UI64 " and clock>=%d and value=%d", VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER,
				triggerid, from, VRL_TRIGGER_VALUE_OK == *after ? VRL_TRIGGER_VALUE_PROBLEM :
				VRL_TRIGGER_VALUE_OK);
		result = DBselectN(sql, 1);
		vrl_free(sql);

		*inside = nullptr != (row = DBfetch(result)) ? atoi(row[0]) : *after;
		DBfree_result(result);
	}
	else
		*inside = 2;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() before:%d inside:%d after:%d", __function_name, *before, *inside,
			*after);
}

/* trigger events of a host that left a maintenance with data collection, for every
 * trigger whose value changed or flapped while the host was in maintenance */
static void generate_events(uint64_t hostid, int maintenance_from, int now)
{
	const char *__function_name = "generate_events";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_timespec_t ts = {now, 0};
	unsigned long connection_id;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() hostid:" VRL_FS_UI64, __function_name, hostid);

	result = DBselect("select distinct t.triggerid,t.description,t.expression,t.priority,t.type,t.lastchange,"
			"t.value from triggers t,functions f,items i where t.triggerid=f.triggerid and f.itemid=i.itemid"
			" and t.status=%d and i.status=%d and i.state=%d and i.hostid=" VRL_FS_UI64, TRIGGER_STATUS_ENABLED,
			ITEM_STATUS_ACTIVE, VRL_ITEM_STATE_NORMAL, hostid);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t triggerid = strtoull(row[0], nullptr, 10);
		int before, inside, after;

		if (atoi(row[5]) < maintenance_from)
			continue;

		get_trigger_values(triggerid, atoi(row[6]), maintenance_from, &before, &inside, &after);

		if (inside == before && inside == after)
			continue;

		add_event(0, VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER, triggerid, &ts, after, row[1], row[2],
				(unsigned char)atoi(row[3]), (unsigned char)atoi(row[4]));
	}

	DBfree_result(result);

	/* the events of one host are written together or not at all */
	DBbegin();
	connection_id = vrl_db_connection_id();
	process_events();

	if (SUCCEED != timer_commit(connection_id))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot write the events of host \"%s\" after its maintenance: the"
				" database transaction failed", vrl_host_string(hostid));
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* a host's new maintenance state, given to the configuration cache once it is written */
typedef struct
{
	uint64_t hostid;
	int maintenance_type;
	int maintenance_from;
}
maintenance_change_t;

/*
 * Puts the hosts of the candidates into their earliest maintenance and takes the other
 * hosts out, in one transaction; the configuration cache follows only when it was
 * committed, and only then are the catch-up events written.  The number of hosts changed.
 */
static int update_maintenance_hosts(int now)
{
	const char *__function_name = "update_maintenance_hosts";
	std::vector<uint64_t> ids_in, ids_out;
	std::vector<maintenance_change_t> puts, leaves;
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	unsigned long connection_id;
	int changed = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DBbegin();
	connection_id = vrl_db_connection_id();

	for (size_t i = 0; i < host_maintenances.size(); i++)
	{
		const vrl_host_maintenance_t &hm = host_maintenances[i];

		/* the first pair of a host is its earliest maintenance */
		if (0 != i && host_maintenances[i - 1].hostid == hm.hostid)
			continue;

		ids_in.push_back(hm.hostid);

		if (hm.host_maintenanceid == hm.maintenanceid && HOST_MAINTENANCE_STATUS_ON == hm.host_maintenance_status &&
				hm.host_maintenance_type == hm.maintenance_type && 0 != hm.host_maintenance_from)
		{
			continue;
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "putting host '%s' into maintenance (%s)", hm.host.c_str(),
				MAINTENANCE_TYPE_NORMAL == hm.maintenance_type ? "with data collection" :
				"without data collection");

		sql_offset = 0;
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "update hosts set maintenanceid=" VRL_FS_UI64
				",maintenance_status=%d,maintenance_type=%d", hm.maintenanceid, HOST_MAINTENANCE_STATUS_ON,
				hm.maintenance_type);

		/* a host that moves from one maintenance to another keeps its start */
		if (0 == hm.host_maintenance_from)
			vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, ",maintenance_from=%d", hm.maintenance_from);

		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, " where hostid=" VRL_FS_UI64, hm.hostid);

		DBexecute("%s", sql);

		puts.push_back({hm.hostid, hm.maintenance_type, hm.maintenance_from});
	}

	sql_offset = 0;
	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "select hostid,host,maintenance_type,maintenance_from"
			" from hosts where status=%d and flags<>%d and maintenance_status=%d", HOST_STATUS_MONITORED,
			VRL_FLAG_DISCOVERY_PROTOTYPE, HOST_MAINTENANCE_STATUS_ON);

	if (!ids_in.empty())
	{
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " and not");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "hostid", ids_in.data(), (int)ids_in.size());
	}

	result = DBselect("%s", sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t hostid = strtoull(row[0], nullptr, 10);

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "taking host '%s' out of maintenance", row[1]);

		ids_out.push_back(hostid);

		if (MAINTENANCE_TYPE_NORMAL == atoi(row[2]))
			leaves.push_back({hostid, MAINTENANCE_TYPE_NORMAL, atoi(row[3])});
	}

	DBfree_result(result);

	if (!ids_out.empty())
	{
		std::sort(ids_out.begin(), ids_out.end());

		sql_offset = 0;
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "update hosts set maintenanceid=null,"
				"maintenance_status=%d,maintenance_type=%d,maintenance_from=0 where",
				HOST_MAINTENANCE_STATUS_OFF, MAINTENANCE_TYPE_NORMAL);
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "hostid", ids_out.data(), (int)ids_out.size());
		DBexecute("%s", sql);
	}

	vrl_free(sql);

	if (SUCCEED != timer_commit(connection_id))
	{
		/* the cache keeps what the database has; the next step tries again */
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot update the maintenance state of hosts: the database"
				" transaction failed, the hosts are updated in the next maintenance step");
		goto out;
	}

	for (const auto &put : puts)
	{
		DCconfig_set_maintenance(&put.hostid, 1, HOST_MAINTENANCE_STATUS_ON, put.maintenance_type,
				put.maintenance_from);
	}

	if (!ids_out.empty())
	{
		DCconfig_set_maintenance(ids_out.data(), (int)ids_out.size(), HOST_MAINTENANCE_STATUS_OFF,
				MAINTENANCE_TYPE_NORMAL, 0);
	}

	changed = (int)(puts.size() + ids_out.size());

	for (const auto &leave : leaves)
		generate_events(leave.hostid, leave.maintenance_from, now);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, changed);

	return changed;
}

int process_maintenance(void)
{
	const char *__function_name = "process_maintenance";
	vrl_db_result_t result;
	vrl_db_row_t row;
	int now, changed = 0, ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	now = (int)timer_time();

	result = DBselect("select m.maintenanceid,m.maintenance_type,m.active_since,tp.timeperiod_type,tp.every,"
			"tp.month,tp.dayofweek,tp.day,tp.start_time,tp.period,tp.start_date,tp.timeperiodid"
			" from maintenances m,maintenances_windows mw,timeperiods tp where m.maintenanceid=mw.maintenanceid"
			" and mw.timeperiodid=tp.timeperiodid and m.active_since<=%d and m.active_till>%d", now, now);

	if (nullptr == result)
		ret = FAIL;

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t maintenanceid = strtoull(row[0], nullptr, 10), timeperiodid = strtoull(row[11], nullptr, 10);
		int maintenance_type = atoi(row[1]), active_since = atoi(row[2]), start;
		vrl_timeperiod_t tp;
		char error[128];

		tp.timeperiod_type = atoi(row[3]);
		tp.every = atoi(row[4]);
		tp.month = atoi(row[5]);
		tp.dayofweek = atoi(row[6]);
		tp.day = atoi(row[7]);
		tp.start_time = atoi(row[8]);
		tp.period = atoi(row[9]);
		tp.start_date = atoi(row[10]);

		if (SUCCEED != vrl_timeperiod_validate(&tp, error, sizeof(error)))
		{
			if (reported_timeperiods.insert(timeperiodid).second)
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "maintenance " VRL_FS_UI64 ": time period " VRL_FS_UI64
						" cannot occur (%s), it is skipped", maintenanceid, timeperiodid, error);
			}
			continue;
		}

		if (SUCCEED != vrl_timeperiod_latest_start(&tp, active_since, (time_t)now, &start))
			continue;

		if (start > now || (int64_t)now >= (int64_t)start + tp.period)
			continue;

		if (SUCCEED != process_maintenance_hosts(maintenanceid, maintenance_type, std::max(active_since, start)))
			ret = FAIL;
	}

	DBfree_result(result);

	/* hosts missing from what could not be read would wrongly leave their maintenance */
	if (SUCCEED == ret)
		changed = update_maintenance_hosts(now);
	else
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot read the active maintenances and their hosts: the maintenance"
				" state of hosts is left as it is until the next maintenance step");
	}

	host_maintenances.clear();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, changed);

	return changed;
}

/******************************************************************************
 * the timer process                                                          *
 ******************************************************************************/

void timer_thread(vrl_thread_args_t *args)
{
	int triggers = 0, events = 0, maintenances = 0, nextcheck, sleeptime;
	double sec, total_sec = 0.0, maintenance_sec = 0.0;
	const char *type;

	vrl_init_worker(args);

	type = get_process_type_string(process_type);

	vrl_setproctitle("%s #%d [connecting to the database]", type, process_num);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		time_t now = timer_time();

		/* the next multiple of 30 seconds of the clock, 1 to 30 seconds ahead */
		nextcheck = (int)(now - now % TIMER_DELAY + TIMER_DELAY);
		sleeptime = nextcheck - (int)now;

		if (1 == process_num)
		{
			vrl_setproctitle("%s #1 [processed %d triggers, %d events in " VRL_FS_DBL " sec, %d maintenances in "
					VRL_FS_DBL " sec, idle %d sec]", type, triggers, events, total_sec, maintenances,
					maintenance_sec, sleeptime);
		}
		else
		{
			vrl_setproctitle("%s #%d [processed %d triggers, %d events in " VRL_FS_DBL " sec, idle %d sec]", type,
					process_num, triggers, events, total_sec, sleeptime);
		}

		vrl_sleep_loop(sleeptime);

		vrl_handle_log();

		if (1 == process_num)
		{
			vrl_setproctitle("%s #1 [processed %d triggers, %d events in " VRL_FS_DBL " sec, %d maintenances in "
					VRL_FS_DBL " sec, processing time functions]", type, triggers, events, total_sec,
					maintenances, maintenance_sec);
		}
		else
		{
			vrl_setproctitle("%s #%d [processed %d triggers, %d events in " VRL_FS_DBL " sec, processing time"
					" functions]", type, process_num, triggers, events, total_sec);
		}

		triggers = events = maintenances = 0;
		total_sec = maintenance_sec = 0.0;

		sec = vrl_time();
		process_time_functions(&triggers, &events);
		total_sec = vrl_time() - sec;

		/* maintenance on whole minutes, also when the pass itself ran into the next one */
		if (1 == process_num && (0 == nextcheck % SEC_PER_MIN ||
				timer_time() >= nextcheck - nextcheck % SEC_PER_MIN + SEC_PER_MIN))
		{
			vrl_setproctitle("%s #1 [processed %d triggers, %d events in " VRL_FS_DBL " sec, %d maintenances in "
					VRL_FS_DBL " sec, processing maintenance periods]", type, triggers, events, total_sec,
					maintenances, maintenance_sec);

			sec = vrl_time();
			maintenances = process_maintenance();
			maintenance_sec = vrl_time() - sec;
		}
	}
}
