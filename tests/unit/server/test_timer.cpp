// The timer's two steps over a real database and configuration cache: maintenance (hosts
// in and out, with the host columns and the cached state; the choice between
// maintenances; the start kept from one maintenance to the next; catch-up events;
// impossible periods; a connection lost inside the step's transaction) and the time
// functions (nodata firing and recovering, batches of more than 1000 triggers, a batch
// whose transaction was lost).
#include "common/common.h"
#include "cache/dbcache.h"
#include "cache/dbcache_local.h"
#include "cache/dbconfig.h"
#include "cache/dbconfig_local.h"
#include "cache/valuecache.h"
#include "common/selfmon.h"
#include "common/shm_test.h"
#include "db/db.h"
#include "events/services.h"
#include "server/server.h"
#include "server/timer.h"
#include "test_server_util.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
time_t test_now;

time_t test_clock(void)
{
	return test_now;
}

std::string str(long long n)
{
	return std::to_string(n);
}
} // namespace

class TimerTest : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"timer"};
	int now = 0;

	void SetUp() override
	{
		vrl_test_db_fixture::SetUp();

		if (HasFatalFailure())
			return;

		ASSERT_FALSE(conf.path.empty());

		/* a test that failed half way may have left the table renamed */
		if (SUCCEED == DBtable_exists("timeperiods_away"))
			sql("rename table timeperiods_away to timeperiods");

		sql("update hosts set maintenanceid=null,proxy_hostid=null;delete from maintenances_hosts;delete from maintenances_groups;delete from maintenances_windows;"
				"delete from timeperiods;delete from maintenances;delete from hosts_groups;delete from groups where groupid>=700;"
				"delete from events;delete from functions;delete from triggers;delete from items;"
				"delete from interface;delete from hosts;delete from history_uint;delete from ids;"
				"delete from config;insert into config (configid,alert_usrgrpid,discovery_groupid,"
				"refresh_unsupported) values (1,1,1,600)");

		CONFIG_CONF_CACHE_SIZE = 16 * VRL_MEBIBYTE;
		CONFIG_TIMER_FORKS = 1;
		CONFIG_HISTORY_CACHE_SIZE = 16 * VRL_MEBIBYTE;
		CONFIG_HISTORY_INDEX_CACHE_SIZE = 4 * VRL_MEBIBYTE;
		CONFIG_TRENDS_CACHE_SIZE = 4 * VRL_MEBIBYTE;
		CONFIG_VALUE_CACHE_SIZE = 8 * VRL_MEBIBYTE;

		/* a whole minute, well in the past of the real clock: the cache's clock stands an
		 * hour before, so every item has been expected for long */
		now = ((int)time(nullptr) - 7200) / 60 * 60;
		test_now = now - 3600;
		vrl_dc_time_hook = test_clock;
		vrl_timer_time_hook = test_clock;
		process_num = 1;

		init_configuration_cache();
		init_database_cache();
		vrl_vc_init();
		vrl_create_itservices_lock();
	}

	void TearDown() override
	{
		vrl_destroy_itservices_lock();

		if (nullptr != hc_cache)
			free_database_cache();

		vrl_vc_destroy();

		if (nullptr != config_cache)
			free_configuration_cache();

		vrl_dc_time_hook = nullptr;
		vrl_timer_time_hook = nullptr;
		shm_test::remove_ipc(conf.path);

		vrl_test_db_fixture::TearDown();
	}

	void add_host(uint64_t hostid, int status = 0)
	{
		sql("insert into hosts (hostid,host,name,status) values (" + str(hostid) + ",'h" + str(hostid) + "','h" +
				str(hostid) + "'," + str(status) + ")");
	}

	/* a maintenance with one time period; type 0 with data collection, 1 without */
	void add_maintenance(uint64_t id, int type, int active_since, int active_till, int tp_type, int every,
			int month, int dayofweek, int day, int start_time, int period, int start_date)
	{
		sql("insert into maintenances (maintenanceid,name,maintenance_type,active_since,active_till) values (" +
				str(id) + ",'m" + str(id) + "'," + str(type) + "," + str(active_since) + "," + str(active_till) +
				")");
		sql("insert into timeperiods (timeperiodid,timeperiod_type,every,month,dayofweek,day,start_time,period,"
				"start_date) values (" + str(id) + "," + str(tp_type) + "," + str(every) + "," + str(month) + "," +
				str(dayofweek) + "," + str(day) + "," + str(start_time) + "," + str(period) + "," +
				str(start_date) + ")");
		sql("insert into maintenances_windows (maintenance_timeperiodid,maintenanceid,timeperiodid) values (" +
				str(id) + "," + str(id) + "," + str(id) + ")");
	}

	/* a one-time maintenance from start for period seconds, active from active_since */
	void add_onetime(uint64_t id, int type, int active_since, int start, int period)
	{
		add_maintenance(id, type, active_since, now + 86400, 0, 1, 0, 0, 0, 0, period, start);
	}

	void link_host(uint64_t maintenanceid, uint64_t hostid)
	{
		static uint64_t next = 1;

		sql("insert into maintenances_hosts (maintenance_hostid,maintenanceid,hostid) values (" + str(next++) + "," +
				str(maintenanceid) + "," + str(hostid) + ")");
	}

	/* the host columns maintenanceid|status|type|from */
	std::string host_state(uint64_t hostid)
	{
		return sql_value("select concat(coalesce(maintenanceid,'NULL'),'|',maintenance_status,'|',"
				"maintenance_type,'|',maintenance_from) from hosts where hostid=" + str(hostid));
	}

	/* the same of the cached host */
	static std::string cached_state(uint64_t hostid)
	{
		vrl_dc_host_t host;

		if (SUCCEED != DCget_host_by_hostid(&host, hostid))
			return "none";

		return str(host.maintenance_status) + "|" + str(host.maintenance_type) + "|" + str(host.maintenance_from);
	}

	int run_maintenance(int at)
	{
		test_now = at;
		return process_maintenance();
	}
};

TEST_F(TimerTest, one_time_maintenance_puts_hosts_in_and_takes_them_out)
{
	for (uint64_t hostid : {1, 2, 4})
		add_host(hostid);
	add_host(3, 1);

	sql("insert into groups (groupid,name) values (700,'g700')");
	sql("insert into hosts_groups (hostgroupid,hostid,groupid) values (1,2,700),(2,3,700)");

	/* without data collection from start_date, which is later than active_since */
	add_onetime(10, 1, now - 1200, now - 600, 3600);
	link_host(10, 1);
	link_host(10, 3);
	sql("insert into maintenances_groups (maintenance_groupid,maintenanceid,groupid) values (1,10,700)");

	DCsync_configuration();

	EXPECT_EQ(2, run_maintenance(now));

	for (uint64_t hostid : {1, 2})
	{
		EXPECT_EQ("10|1|1|" + str(now - 600), host_state(hostid)) << hostid;
		EXPECT_EQ("1|1|" + str(now - 600), cached_state(hostid)) << hostid;
	}

	/* hosts that are not monitored and hosts of no maintenance stay as they are */
	EXPECT_EQ("NULL|0|0|0", host_state(3));
	EXPECT_EQ("NULL|0|0|0", host_state(4));

	/* nothing changes while the period lasts */
	EXPECT_EQ(0, run_maintenance(now + 60));

	/* after its end both leave it, without events: no data was collected */
	EXPECT_EQ(2, run_maintenance(now - 600 + 3600));

	for (uint64_t hostid : {1, 2})
	{
		EXPECT_EQ("NULL|0|0|0", host_state(hostid)) << hostid;
		EXPECT_EQ("0|0|0", cached_state(hostid)) << hostid;
	}

	EXPECT_EQ("0", sql_value("select count(*) from events"));
}

TEST_F(TimerTest, earliest_maintenance_wins_and_its_start_is_kept)
{
	add_host(1);
	add_host(2);

	/* host 1: maintenance 21 began earlier than 20; host 2: 22 and 23 began together */
	add_onetime(20, 0, now - 3600, now - 300, 7200);
	add_onetime(21, 1, now - 3600, now - 600, 1200);
	add_onetime(22, 1, now - 3600, now - 900, 7200);
	add_onetime(23, 0, now - 3600, now - 900, 7200);
	link_host(20, 1);
	link_host(21, 1);
	link_host(23, 2);
	link_host(22, 2);

	DCsync_configuration();

	EXPECT_EQ(2, run_maintenance(now));
	EXPECT_EQ("21|1|1|" + str(now - 600), host_state(1));
	EXPECT_EQ("22|1|1|" + str(now - 900), host_state(2));

	/* maintenance 21 ends while 20 goes on: host 1 moves straight to it, keeping the start */
	EXPECT_EQ(1, run_maintenance(now - 600 + 1200));
	EXPECT_EQ("20|1|0|" + str(now - 600), host_state(1));
	EXPECT_EQ("0|" + str(now - 600), cached_state(1).substr(2));
	EXPECT_EQ("22|1|1|" + str(now - 900), host_state(2));
}

TEST_F(TimerTest, leaving_maintenance_with_data_collection_writes_catch_up_events)
{
	int from = now - 1800;

	add_host(1);
	add_host(2);
	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type) values (101,1,2,'a','a',0,3),"
			"(102,1,2,'b','b',0,3),(103,1,2,'c','c',0,3),(201,2,2,'a','a',0,3)");
	sql("insert into triggers (triggerid,expression,description,priority,value,lastchange) values"
			" (11,'{11}>0','went bad',3,1," + str(from + 60) + "),"	/* changed inside */
			" (12,'{12}>0','flapped',2,0," + str(from + 120) + "),"	/* back to where it was */
			" (13,'{13}>0','quiet',2,1," + str(from - 60) + "),"		/* changed before */
			" (21,'{21}>0','nodata host',2,1," + str(from + 60) + ")");
	sql("insert into functions (functionid,itemid,triggerid,function,parameter) values (11,101,11,'last','0'),"
			"(12,102,12,'last','0'),(13,103,13,'last','0'),(21,201,21,'last','0')");
	sql("insert into events (eventid,source,object,objectid,clock,ns,value) values"
			" (1,0,0,11," + str(from - 100) + ",0,0),(2,0,0,12," + str(from - 100) + ",0,0),"
			" (3,0,0,12," + str(from + 60) + ",0,1),(4,0,0,12," + str(from + 120) + ",0,0),"
			" (5,0,0,21," + str(from - 100) + ",0,0)");
	sql("insert into ids (table_name,field_name,nextid) values ('events','eventid',100)");

	/* both hosts are marked in maintenances that no longer apply */
	sql("update hosts set maintenanceid=null,maintenance_status=1,maintenance_type=0,maintenance_from=" + str(from) +
			" where hostid=1");
	sql("update hosts set maintenanceid=null,maintenance_status=1,maintenance_type=1,maintenance_from=" + str(from) +
			" where hostid=2");

	DCsync_configuration();

	EXPECT_EQ(2, run_maintenance(now));

	EXPECT_EQ(std::vector<std::string>({"11|1|" + str(now) + "|0", "12|0|" + str(now) + "|0"}),
			rows("select objectid,value,clock,ns from events where eventid>5 order by objectid"));
	EXPECT_EQ("NULL|0|0|0", host_state(1));
	EXPECT_EQ("NULL|0|0|0", host_state(2));
}

TEST_F(TimerTest, impossible_periods_are_logged_once_and_skipped)
{
	add_host(1);
	add_host(2);

	add_maintenance(30, 0, now - 3600, now + 3600, 2, 0, 0, 0, 0, 0, 86400, 0);		/* every 0 days */
	add_maintenance(31, 0, now - 3600, now + 3600, 3, 0, 0, 0x7f, 0, 0, 86400, 0);	/* every 0 weeks */
	add_maintenance(32, 0, now - 3600, now + 3600, 4, 1, 0, 0, 1, 0, 86400, 0);		/* no month */
	add_maintenance(33, 0, now - 3600, now + 3600, 4, 1, 0xfff, 0, 0, 0, 86400, 0);	/* day 0, no weekday */
	add_onetime(34, 0, now - 3600, now - 60, 600);
	for (uint64_t id : {30, 31, 32, 33})
		link_host(id, 1);
	link_host(34, 2);

	DCsync_configuration();

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	EXPECT_EQ(1, run_maintenance(now));
	EXPECT_EQ(0, run_maintenance(now + 60));

	std::string text = log.text();

	EXPECT_EQ("NULL|0|0|0", host_state(1));
	EXPECT_EQ("34|1|0|" + str(now - 60), host_state(2));

	for (const char *line : {"maintenance 30: time period 30 cannot occur (every 0 days), it is skipped",
			"maintenance 31: time period 31 cannot occur (every 0 weeks), it is skipped",
			"maintenance 32: time period 32 cannot occur (no month), it is skipped",
			"maintenance 33: time period 33 cannot occur (day 0 without a day of the week), it is skipped"})
	{
		size_t first = text.find(line);

		EXPECT_NE(std::string::npos, first) << line << "\n" << text;
		EXPECT_EQ(std::string::npos, text.find(line, first + 1)) << "logged twice: " << line;
	}
}

/* a step that cannot read the maintenances takes nobody out of maintenance */
TEST_F(TimerTest, unreadable_maintenances_change_nobody)
{
	add_host(1);
	sql("update hosts set maintenance_status=1,maintenance_type=0,maintenance_from=" + str(now - 600) +
			" where hostid=1");
	DCsync_configuration();

	sql("rename table timeperiods to timeperiods_away");

	std::string text;

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		EXPECT_EQ(0, run_maintenance(now));
		text = log.text();
	}

	sql("rename table timeperiods_away to timeperiods");

	EXPECT_NE(std::string::npos, text.find("cannot read the active maintenances and their hosts: the maintenance"
			" state of hosts is left as it is until the next maintenance step")) << text;
	EXPECT_EQ("NULL|1|0|" + str(now - 600), host_state(1));

	/* readable again, the host leaves */
	EXPECT_EQ(1, run_maintenance(now + 60));
	EXPECT_EQ("NULL|0|0|0", host_state(1));
}

/* the connection dies while the step's update waits for a row lock: nothing of the step
 * stays, neither in the database nor in the cache, and the next step does it all */
TEST_F(TimerTest, connection_lost_inside_the_maintenance_transaction)
{
	add_host(1);
	add_host(2);
	add_onetime(40, 0, now - 3600, now - 300, 3600);
	link_host(40, 1);
	link_host(40, 2);

	DCsync_configuration();

	std::string connection = str((long long)vrl_db_connection_id());
	std::string text;

	{
		/* host 1 is written first, host 2's row is locked by another session */
		vrl_test_connection_killer kill(dbname, "hosts", "hostid=2");
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		EXPECT_EQ(0, run_maintenance(now));

		text = log.text();
		EXPECT_TRUE(kill.killed());
	}

	EXPECT_NE(std::string::npos, text.find("cannot update the maintenance state of hosts: the database transaction"
			" failed, the hosts are updated in the next maintenance step")) << text;
	EXPECT_NE(connection, str((long long)vrl_db_connection_id()));

	for (uint64_t hostid : {1, 2})
	{
		EXPECT_EQ("NULL|0|0|0", host_state(hostid)) << hostid;
		EXPECT_EQ("0|0|0", cached_state(hostid)) << hostid;
	}

	EXPECT_EQ(2, run_maintenance(now + 60));

	for (uint64_t hostid : {1, 2})
	{
		EXPECT_EQ("40|1|0|" + str(now - 300), host_state(hostid)) << hostid;
		EXPECT_EQ("1|0|" + str(now - 300), cached_state(hostid)) << hostid;
	}
}

/* nodata(60) of an item without a value in the last minute, expected for more than a
 * minute, is a problem; a value clears it; 1200 triggers take two batches */
TEST_F(TimerTest, time_functions_evaluate_nodata_in_batches)
{
	int real_now = (int)time(nullptr), triggers = 0, events = 0;
	std::string items, triggers_sql, functions;

	add_host(1);

	for (int i = 0; i < 1200; i++)
	{
		std::string id = str(1000 + i);

		items += std::string(0 == i ? "" : ",") + "(" + id + ",1,2,'k" + id + "','k',0,3)";
		triggers_sql += std::string(0 == i ? "" : ",") + "(" + id + ",'{" + id + "}=1','nodata " + id + "',2)";
		functions += std::string(0 == i ? "" : ",") + "(" + id + "," + id + "," + id + ",'nodata','60')";
	}

	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type) values " + items);
	sql("insert into triggers (triggerid,expression,description,priority) values " + triggers_sql);
	sql("insert into functions (functionid,itemid,triggerid,function,parameter) values " + functions);
	sql("insert into ids (table_name,field_name,nextid) values ('events','eventid',100)");

	DCsync_configuration();

	/* no item has a value but item 1000, which got one just now */
	vrl_test_push_uint(1000, 1, real_now - 1);
	ASSERT_EQ(1, vrl_test_sync_history());

	process_time_functions(&triggers, &events);

	EXPECT_EQ(1200, triggers);
	EXPECT_EQ(1199, events);
	EXPECT_EQ("1199", sql_value("select count(*) from triggers where value=1"));
	EXPECT_EQ("0", sql_value("select value from triggers where triggerid=1000"));
	EXPECT_EQ("1199", sql_value("select count(*) from events where source=0 and object=0 and value=1"));

	/* every trigger was released: the next pass takes them all again, without changes */
	triggers = events = 0;
	process_time_functions(&triggers, &events);
	EXPECT_EQ(1200, triggers);
	EXPECT_EQ(0, events);

	/* a value within the minute clears the problem on the history road already */
	vrl_test_push_uint(1001, 1, (int)time(nullptr));
	ASSERT_EQ(1, vrl_test_sync_history());
	EXPECT_EQ("0", sql_value("select value from triggers where triggerid=1001"));
}

/* the connection dies while a batch's trigger updates wait for a row lock: the cache
 * gives back the values it took, so the next pass writes the change and its events */
TEST_F(TimerTest, connection_lost_while_a_batch_is_written)
{
	std::string text;
	int triggers = 0, events = 0;

	add_host(1);
	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type) values (1001,1,2,'a','a',0,3),"
			"(1002,1,2,'b','b',0,3)");
	sql("insert into triggers (triggerid,expression,description,priority,lastchange) values"
			" (1001,'{1001}=1','a',2,1),(1002,'{1002}=1','b',2,1)");
	sql("insert into functions (functionid,itemid,triggerid,function,parameter) values"
			" (1001,1001,1001,'nodata','60'),(1002,1002,1002,'nodata','60')");
	sql("insert into ids (table_name,field_name,nextid) values ('events','eventid',100)");

	DCsync_configuration();

	{
		vrl_test_connection_killer kill(dbname, "triggers", "triggerid=1002");
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		process_time_functions(&triggers, &events);

		text = log.text();
		EXPECT_TRUE(kill.killed());
	}

	EXPECT_NE(std::string::npos, text.find("cannot write the values of 2 time-based triggers: the database"
			" transaction failed, they are evaluated again in the next pass")) << text;
	EXPECT_EQ(0, triggers);
	EXPECT_EQ(std::vector<std::string>({"1001|0", "1002|0"}), rows("select triggerid,value from triggers order by 1"));
	EXPECT_EQ("0", sql_value("select count(*) from events"));

	process_time_functions(&triggers, &events);

	EXPECT_EQ(2, triggers);
	EXPECT_EQ(2, events);
	EXPECT_EQ(std::vector<std::string>({"1001|1", "1002|1"}), rows("select triggerid,value from triggers order by 1"));
}
