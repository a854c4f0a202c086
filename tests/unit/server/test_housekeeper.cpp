// Housekeeping runs over a real database: per-item history and trend slices bounded by
// the storage period and by four sleep periods, the global overrides, the queue of
// deleted items' data with its row limit, the refusal of queue rows that name another
// table or column, the oldest clocks kept between runs (a run with nothing due reads no
// item's clock), events by source and object, sessions, service alarms and the audit
// log, and a connection lost while a delete waits.
#include "common/common.h"
#include "db/db.h"
#include "common/selfmon.h"
#include "server/housekeeper.h"
#include "server/server.h"
#include "test_server_util.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string str(long long n)
{
	return std::to_string(n);
}

const int DAY = SEC_PER_DAY, HOUR = SEC_PER_HOUR;

/* every mode off, every period a year */
vrl_config_hk_t settings_off(void)
{
	vrl_config_hk_t hk = {};

	hk.events_trigger = hk.events_internal = hk.events_discovery = hk.events_autoreg = hk.services = hk.audit =
			hk.sessions = hk.trends = hk.history = 365;

	return hk;
}
} // namespace

class HKTest : public vrl_test_db_fixture
{
protected:
	int now = 0;
	int saved_limit = 0;

	void SetUp() override
	{
		vrl_test_db_fixture::SetUp();

		if (HasFatalFailure())
			return;

		sql("delete from housekeeper;delete from history;delete from history_uint;delete from history_str;"
				"delete from history_text;delete from history_log;delete from trends;delete from trends_uint;"
				"delete from events;delete from sessions;delete from service_alarms;delete from services;"
				"delete from auditlog;delete from items;delete from hosts");
		sql("insert into hosts (hostid,host,name,status) values (1,'h1','h1',0),(2,'h2','h2',1),(3,'t3','t3',3)");

		process_type = VRL_PROCESS_TYPE_HOUSEKEEPER;
		now = (int)time(nullptr);
		saved_limit = CONFIG_MAX_HOUSEKEEPER_DELETE;
		housekeeping_reset();
	}

	void TearDown() override
	{
		CONFIG_MAX_HOUSEKEEPER_DELETE = saved_limit;
		housekeeping_reset();
		vrl_test_db_fixture::TearDown();
	}

	void add_item(uint64_t itemid, int value_type, int history, int trends, uint64_t hostid = 1)
	{
		sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,history,trends) values (" +
				str(itemid) + "," + str(hostid) + ",2,'k" + str(itemid) + "','k',0," + str(value_type) + "," +
				str(history) + "," + str(trends) + ")");
	}

	void add_history(const std::string &table, uint64_t itemid, const std::vector<int> &clocks)
	{
		static uint64_t next_id = 1;
		bool trends = 0 == table.compare(0, 6, "trends"), with_id = "history_text" == table || "history_log" == table;
		std::string values;

		for (size_t i = 0; i < clocks.size(); i++)
		{
			values += std::string(0 == i ? "" : ",") + "(" + (with_id ? str(next_id++) + "," : "") + str(itemid) +
					"," + str(clocks[i]) + "," + (trends ? "1,1,1,1)" : "1)");
		}

		sql("insert into " + table + " (" + (with_id ? "id," : "") + "itemid,clock," +
				(trends ? "num,value_min,value_avg,value_max" : "value") + ") values " + values);
	}

	/* n rows one second apart, ending 10 days ago */
	void add_rows(const std::string &table, uint64_t itemid, int n)
	{
		std::string values;

		for (int i = 0; i < n; i++)
			values += std::string(0 == i ? "" : ",") + "(" + str(itemid) + "," + str(now - 10 * DAY - i) + ",1)";

		sql("insert into " + table + " (itemid,clock,value) values " + values);
	}

	std::vector<std::string> clocks(const std::string &table, uint64_t itemid)
	{
		return rows("select clock from " + table + " where itemid=" + str(itemid) + " order by clock");
	}

	long long count(const std::string &query)
	{
		return std::stoll(sql_value("select count(*) from " + query));
	}

	/* the selects and deletes this connection has sent so far */
	struct statements
	{
		long long selects, deletes;

		statements operator-(const statements &other) const
		{
			return {selects - other.selects, deletes - other.deletes};
		}
	};

	statements session_statements()
	{
		statements s = {0, 0};

		for (const std::string &row : rows("show session status where Variable_name in ('Com_select','Com_delete')"))
		{
			size_t bar = row.find('|');

			(0 == row.compare(0, bar, "Com_select") ? s.selects : s.deletes) = std::stoll(row.substr(bar + 1));
		}

		return s;
	}

	vrl_hk_counts_t run(const vrl_config_hk_t &hk, int at, int period = HOUR)
	{
		vrl_hk_counts_t counts;

		housekeeping_run(&hk, at, period, &counts);

		return counts;
	}
};

/* a run deletes at most four sleep periods of an item's backlog, always below the
 * item's own storage period; a float item's trends follow its trend period */
TEST_F(HKTest, history_and_trends_per_item_in_bounded_slices)
{
	vrl_config_hk_t hk = settings_off();

	hk.history_mode = hk.trends_mode = 1;

	add_item(10, VRL_VALUE_TYPE_UINT, 7, 365);
	add_item(11, VRL_VALUE_TYPE_FLOAT, 7, 30);
	add_history("history_uint", 10, {now - 7 * DAY - 6 * HOUR, now - 7 * DAY - HOUR, now - HOUR});
	add_history("history", 11, {now - 9 * DAY});
	add_history("trends", 11, {now - 31 * DAY, now - 29 * DAY});
	add_history("trends_uint", 10, {now - 31 * DAY});

	vrl_hk_counts_t c = run(hk, now);

	/* the oldest clock moves 4 hours: now - 7d - 2h; the item's other rows stay */
	EXPECT_EQ(std::vector<std::string>({str(now - 7 * DAY - HOUR), str(now - HOUR)}), clocks("history_uint", 10));
	/* item 11 had 2 days of backlog: only the oldest 4 hours went, which held its row */
	EXPECT_EQ(0u, clocks("history", 11).size());
	EXPECT_EQ(std::vector<std::string>({str(now - 29 * DAY)}), clocks("trends", 11));
	/* trends of item 10 are kept for a year */
	EXPECT_EQ(1u, clocks("trends_uint", 10).size());
	EXPECT_EQ(3, c.history_trends);

	/* an hour later the next slice reaches the other old row */
	c = run(hk, now + HOUR);
	EXPECT_EQ(std::vector<std::string>({str(now - HOUR)}), clocks("history_uint", 10));
	EXPECT_EQ(1, c.history_trends);

	/* nothing more is due */
	EXPECT_EQ(0, run(hk, now + 2 * HOUR).history_trends);
}

/* with a day between runs a slice is four days; longer sleeps count as a day */
TEST_F(HKTest, slices_follow_the_sleep_period_within_its_bounds)
{
	vrl_config_hk_t hk = settings_off();

	hk.history_mode = 1;

	add_item(10, VRL_VALUE_TYPE_UINT, 1, 0);
	add_history("history_uint", 10, {now - 20 * DAY, now - 16 * DAY - HOUR, now - 15 * DAY, now - 11 * DAY});

	/* a week asleep counts as a day: from now - 20d the slice ends at now - 16d */
	run(hk, now, 7 * DAY);
	EXPECT_EQ(std::vector<std::string>({str(now - 15 * DAY), str(now - 11 * DAY)}), clocks("history_uint", 10));

	/* half an hour asleep counts as an hour: 4 hours more */
	run(hk, now, 1800);
	EXPECT_EQ(std::vector<std::string>({str(now - 15 * DAY), str(now - 11 * DAY)}), clocks("history_uint", 10));
}

TEST_F(HKTest, global_overrides_and_modes)
{
	vrl_config_hk_t hk = settings_off();

	add_item(10, VRL_VALUE_TYPE_UINT, 30, 365);
	add_item(11, VRL_VALUE_TYPE_TEXT, 30, 0, 2);	/* on a host that is not monitored */
	add_item(12, VRL_VALUE_TYPE_STR, 1, 0, 3);	/* on a template: never housekept */
	add_item(13, 5, 1, 0);				/* not a value type */
	add_history("history_uint", 10, {now - 8 * DAY, now - 6 * DAY});
	add_history("history_text", 11, {now - 8 * DAY});
	add_history("history_str", 12, {now - 8 * DAY});
	add_history("history", 13, {now - 8 * DAY});

	/* the history mode off deletes nothing, whatever the override says */
	hk.history_global = 1;
	hk.history = 7;
	EXPECT_EQ(0, run(hk, now).history_trends);
	EXPECT_EQ(5, count("history_uint") + count("history_text") + count("history_str") + count("history"));

	/* on, the global 7 days apply to items that keep 30 */
	hk.history_mode = 1;
	EXPECT_EQ(2, run(hk, now).history_trends);
	EXPECT_EQ(std::vector<std::string>({str(now - 6 * DAY)}), clocks("history_uint", 10));
	EXPECT_EQ(0u, clocks("history_text", 11).size());
	EXPECT_EQ(1u, clocks("history_str", 12).size());
	EXPECT_EQ(1u, clocks("history", 13).size());
}

/* 1200 rows of a deleted item with a limit of 500: 500, 500 and 200, and the queue row
 * goes with the third run; with no limit one run takes all */
TEST_F(HKTest, queue_of_deleted_items_with_the_row_limit)
{
	vrl_config_hk_t hk = settings_off();

	hk.history_mode = 1;

	add_rows("history_uint", 50, 1200);
	add_rows("history_uint", 51, 10);	/* not queued */
	add_history("trends_uint", 50, {now - 5, now - 4, now - 3, now - 2, now - 1});	/* trends are off */
	sql("insert into housekeeper (housekeeperid,tablename,field,value) values (1,'history_uint','itemid',50),"
			"(2,'trends_uint','itemid',50)");

	CONFIG_MAX_HOUSEKEEPER_DELETE = 500;

	for (int expected : {500, 500, 200})
	{
		EXPECT_EQ("1", sql_value("select count(*) from housekeeper where housekeeperid=1"));
		EXPECT_EQ(expected, run(hk, now).items);
	}

	EXPECT_EQ(std::vector<std::string>({"2"}), rows("select housekeeperid from housekeeper"));
	EXPECT_EQ(0, count("history_uint where itemid=50"));
	EXPECT_EQ(10, count("history_uint where itemid=51"));
	EXPECT_EQ(5, count("trends_uint"));

	/* trends on and no limit */
	hk.trends_mode = 1;
	CONFIG_MAX_HOUSEKEEPER_DELETE = 0;
	add_rows("history_uint", 52, 700);
	sql("insert into housekeeper (housekeeperid,tablename,field,value) values (3,'history_uint','itemid',52)");

	EXPECT_EQ(705, run(hk, now).items);
	EXPECT_EQ(0, count("housekeeper"));
	EXPECT_EQ(10, count("history_uint"));
}

/* queue rows are written by whoever deletes items: a column other than the item id, or a
 * table the housekeeper does not serve, is refused, logged once and left alone */
TEST_F(HKTest, queue_rows_naming_another_table_or_column_are_refused)
{
	vrl_config_hk_t hk = settings_off();

	hk.history_mode = hk.trends_mode = 1;

	add_rows("history_uint", 50, 20);
	add_rows("history_uint", 51, 20);
	add_item(60, VRL_VALUE_TYPE_UINT, 90, 365);
	sql("insert into housekeeper (housekeeperid,tablename,field,value) values"
			" (1,'history_uint','itemid>0 or itemid',50),"
			" (2,'history_uint','clock',0),"
			" (3,'items','itemid',60),"
			" (4,'history_uint','ITEMID',51),"
			" (5,'history_uint','itemid',50)");

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	EXPECT_EQ(20, run(hk, now).items);
	EXPECT_EQ(0, run(hk, now).items);

	std::string text = log.text();

	EXPECT_EQ(0, count("history_uint where itemid=50"));
	EXPECT_EQ(20, count("history_uint where itemid=51"));
	EXPECT_EQ(1, count("items where itemid=60"));
	/* the refused rows stay (row 3 is not even read: its table is not served) */
	EXPECT_EQ(std::vector<std::string>({"1", "2", "3", "4"}), rows("select housekeeperid from housekeeper order by 1"));

	for (const char *line : {"housekeeper entry 1 asks to delete from \"history_uint\" by \"itemid>0 or itemid\" = \"50\"",
			"housekeeper entry 2 asks to delete from \"history_uint\" by \"clock\" = \"0\"",
			"housekeeper entry 4 asks to delete from \"history_uint\" by \"ITEMID\" = \"51\""})
	{
		size_t first = text.find(line);

		EXPECT_NE(std::string::npos, first) << line << "\n" << text;
		EXPECT_EQ(std::string::npos, text.find(line, first + 1)) << "logged twice: " << line;
	}

	EXPECT_EQ(std::string::npos, text.find("housekeeper entry 3")) << text;
	EXPECT_EQ(std::string::npos, text.find("housekeeper entry 5")) << text;
}

/* the oldest clocks are read once and then kept: a run with nothing due sends no select
 * for an item or a rule, and rows older than a kept clock that are written later (a
 * proxy's backlog) go with the next slice that the item or the rule has due */
TEST_F(HKTest, oldest_clocks_are_kept_between_runs)
{
	vrl_config_hk_t hk = settings_off();

	hk.history_mode = hk.trends_mode = hk.events_mode = hk.services_mode = hk.audit_mode = 1;
	hk.events_trigger = 30;

	add_item(10, VRL_VALUE_TYPE_UINT, 7, 30);
	add_item(11, VRL_VALUE_TYPE_FLOAT, 7, 30);
	add_item(12, VRL_VALUE_TYPE_STR, 7, 0);
	add_history("history_uint", 10, {now - 2 * DAY});
	add_history("trends_uint", 10, {now - 2 * DAY});
	add_history("history", 11, {now - 6 * DAY - HOUR});
	sql("insert into events (eventid,source,object,objectid,clock,value) values (1,0,0,1," + str(now - DAY) + ",1)");

	/* the first run reads the clocks: the seven tables, the items, the queue, seven event
	 * rules, the service alarms and the audit log */
	statements before = session_statements();
	vrl_hk_counts_t c = run(hk, now);
	statements first = session_statements() - before;

	EXPECT_EQ(0, c.history_trends + c.events + c.alarms + c.audit);
	EXPECT_EQ(18, first.selects);
	EXPECT_EQ(0, first.deletes);

	/* late rows from long ago arrive */
	add_history("history_uint", 10, {now - 9 * DAY});
	add_history("history", 11, {now - 20 * DAY});
	add_history("history_str", 12, {now - 10 * DAY});
	sql("insert into events (eventid,source,object,objectid,clock,value) values (2,0,0,1," + str(now - 40 * DAY) +
			",0)");

	/* nothing is due by the kept clocks: the items and the queue are all it reads */
	before = session_statements();
	c = run(hk, now + HOUR);
	statements nothing_due = session_statements() - before;

	EXPECT_EQ(0, c.history_trends + c.events);
	EXPECT_EQ(2, nothing_due.selects);
	EXPECT_EQ(0, nothing_due.deletes);
	EXPECT_EQ(8, count("history_uint") + count("history") + count("history_str") + count("events") +
			count("trends_uint"));

	/* a day later item 11's kept clock is due: its slice takes the late row with it */
	before = session_statements();
	c = run(hk, now + DAY + HOUR);
	statements one_due = session_statements() - before;

	EXPECT_EQ(2, c.history_trends);
	EXPECT_EQ(2, one_due.selects);
	EXPECT_EQ(1, one_due.deletes);
	EXPECT_EQ(0, count("history"));
	EXPECT_EQ(2, count("history_uint"));
	EXPECT_EQ(1, count("history_str"));
	EXPECT_EQ(2, count("events"));

	/* a new process reads the clocks again and finds the rest */
	housekeeping_reset();
	c = run(hk, now + DAY + 2 * HOUR);
	EXPECT_EQ(2, c.history_trends);
	EXPECT_EQ(1, c.events);
	EXPECT_EQ(std::vector<std::string>({str(now - 2 * DAY)}), clocks("history_uint", 10));
	EXPECT_EQ(std::vector<std::string>({"1"}), rows("select eventid from events"));
}

TEST_F(HKTest, events_by_source_and_object)
{
	vrl_config_hk_t hk = settings_off();
	struct
	{
		int source, object;
		bool deleted;
	}
	pairs[] = {{0, 0, true}, {1, 1, true}, {1, 2, true}, {2, 3, true}, {3, 0, true}, {3, 4, true}, {3, 5, true},
			{0, 4, false}, {1, 0, false}, {2, 0, false}, {3, 3, false}};
	std::string values;
	int id = 1;

	hk.events_trigger = 10;
	hk.events_discovery = 20;
	hk.events_autoreg = 30;
	hk.events_internal = 40;

	/* per pair: an event just older than the pair's period and one just younger */
	for (const auto &p : pairs)
	{
		int period = 0 == p.source ? 10 : 1 == p.source ? 20 : 2 == p.source ? 30 : 40;

		for (int clock : {now - period * DAY - 60, now - period * DAY + 60})
		{
			values += std::string(1 == id ? "" : ",") + "(" + str(id) + "," + str(p.source) + "," + str(p.object) +
					",1," + str(clock) + ",0)";
			id++;
		}
	}

	sql("insert into events (eventid,source,object,objectid,clock,value) values " + values);

	/* the events mode off */
	EXPECT_EQ(0, run(hk, now).events);
	EXPECT_EQ(22, count("events"));

	hk.events_mode = 1;
	EXPECT_EQ(7, run(hk, now).events);

	for (const auto &p : pairs)
	{
		EXPECT_EQ(p.deleted ? 1 : 2, count("events where source=" + str(p.source) + " and object=" + str(p.object)))
				<< p.source << "/" << p.object;
	}
}

TEST_F(HKTest, sessions_service_alarms_and_audit_log)
{
	vrl_config_hk_t hk = settings_off();

	hk.sessions = 2;
	hk.services = 100;
	hk.audit = 50;

	sql("insert into sessions (sessionid,userid,lastaccess,status) values ('a',1," + str(now - 2 * DAY - 60) +
			",0),('b',1," + str(now - 2 * DAY + 60) + ",0)");
	sql("insert into services (serviceid,name) values (1,'s')");
	sql("insert into service_alarms (servicealarmid,serviceid,clock,value) values (1,1," + str(now - 100 * DAY - 60) +
			",1),(2,1," + str(now - 10 * DAY) + ",0)");
	sql("insert into auditlog (auditid,userid,clock,action,resourcetype) values (1,1," + str(now - 50 * DAY - 60) +
			",0,0),(2,1," + str(now - 50 * DAY + 60) + ",0,0)");

	vrl_hk_counts_t c = run(hk, now);
	EXPECT_EQ(0, c.sessions + c.alarms + c.audit);

	hk.sessions_mode = hk.services_mode = hk.audit_mode = 1;
	c = run(hk, now);
	EXPECT_EQ(1, c.sessions);
	EXPECT_EQ(1, c.alarms);
	EXPECT_EQ(1, c.audit);
	EXPECT_EQ(std::vector<std::string>({"b"}), rows("select sessionid from sessions"));
	EXPECT_EQ(std::vector<std::string>({"2"}), rows("select servicealarmid from service_alarms"));
	EXPECT_EQ(std::vector<std::string>({"2"}), rows("select auditid from auditlog"));
}

/* the connection dies while a queue delete waits for a row lock: the statement is sent
 * again on the new connection, the entry is served once, nothing else is deleted */
TEST_F(HKTest, connection_lost_while_a_delete_waits)
{
	vrl_config_hk_t hk = settings_off();
	std::string connection = str((long long)vrl_db_connection_id());
	vrl_hk_counts_t c;
	std::string text;

	hk.history_mode = 1;

	add_rows("history_uint", 50, 30);
	add_rows("history_uint", 51, 30);
	add_item(51, VRL_VALUE_TYPE_UINT, 90, 0);
	sql("insert into housekeeper (housekeeperid,tablename,field,value) values (1,'history_uint','itemid',50)");

	CONFIG_MAX_HOUSEKEEPER_DELETE = 20;

	{
		vrl_test_connection_killer kill(dbname, "history_uint", "itemid=50 and clock=" + str(now - 10 * DAY - 25), 2);
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		c = run(hk, now);

		text = log.text();
		EXPECT_TRUE(kill.killed());
	}

	EXPECT_NE(connection, str((long long)vrl_db_connection_id()));
	EXPECT_NE(std::string::npos, text.find("delete from history_uint where itemid=50 limit 20")) << text;
	EXPECT_EQ(20, c.items);
	EXPECT_EQ(10, count("history_uint where itemid=50"));
	EXPECT_EQ(30, count("history_uint where itemid=51"));
	EXPECT_EQ(1, count("housekeeper"));

	EXPECT_EQ(10, run(hk, now).items);
	EXPECT_EQ(0, count("housekeeper"));
}
