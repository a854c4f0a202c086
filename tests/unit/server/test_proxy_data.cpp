// The data proxies send besides history, applied over a real database and configuration
// cache: the corrected record time, and records whose transaction is lost because the
// database connection dies in the middle (discovery, auto-registration, availability):
// each is written once the connection is back, neither lost nor written twice.
#include "common/common.h"
#include "cache/dbcache.h"
#include "cache/dbcache_local.h"
#include "cache/dbconfig.h"
#include "cache/dbconfig_local.h"
#include "cache/valuecache.h"
#include "common/json.h"
#include "common/shm_test.h"
#include "db/db.h"
#include "events/services.h"
#include "server/proxy.h"
#include "server/proxyautoreg.h"
#include "server/proxydiscovery.h"
#include "server/proxyhosts.h"
#include "server/server.h"
#include "test_server_util.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(ProxyRecordTime, CorrectedByTheMessageClock)
{
	struct
	{
		const char *clock;
		int64_t now, message_clock;
		int result, time;
	} cases[] = {
		{"970", 2000, 1000, SUCCEED, 1970},	/* 30 s before the message: 30 s before now */
		{"4000", 1000, 5000, SUCCEED, 0},
		{"999", 1000, 1000, SUCCEED, 999},
		{"abc", 1000, 0, SUCCEED, 1000},	/* read as the number it starts with */
		{"10", 1000, 2000, FAIL, 0},		/* before 1970 */
		{"2147483647", 1001, 1000, FAIL, 0},	/* beyond 2038 */
		{"99999999999999999999999", 1000, 1000, FAIL, 0},
		{"-99999999999999999999999", 1000, 1000, FAIL, 0},
		{"5", 1000, -9223372036854775807LL, FAIL, 0},
		{"2147483647", 1000, 1000, SUCCEED, INT_MAX},
	};

	for (const auto &c : cases)
	{
		int t = 0;

		EXPECT_EQ(c.result, proxy_record_time(c.clock, c.now, c.message_clock, &t)) << c.clock;

		if (SUCCEED == c.result)
		{
			EXPECT_EQ(c.time, t) << c.clock;
		}
	}
}

namespace
{
std::string str(long long n)
{
	return std::to_string(n);
}
} // namespace

class ProxyDataTest : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"proxydata"};

	void SetUp() override
	{
		vrl_test_db_fixture::SetUp();

		if (HasFatalFailure())
			return;

		ASSERT_FALSE(conf.path.empty());

		sql("delete from events;delete from dservices;delete from dhosts;delete from dchecks;delete from drules;"
				"delete from autoreg_host;delete from items;delete from interface;"
				"update hosts set proxy_hostid=null;delete from hosts;"
				"delete from ids");
		sql("insert into hosts (hostid,host,name,status) values (10,'p1','p1',5)");
		sql("insert into hosts (hostid,host,name,status,proxy_hostid) values (11,'h1','h1',0,10)");

		CONFIG_CONF_CACHE_SIZE = 16 * VRL_MEBIBYTE;
		CONFIG_HISTORY_CACHE_SIZE = 16 * VRL_MEBIBYTE;
		CONFIG_HISTORY_INDEX_CACHE_SIZE = 4 * VRL_MEBIBYTE;
		CONFIG_TRENDS_CACHE_SIZE = 4 * VRL_MEBIBYTE;
		CONFIG_VALUE_CACHE_SIZE = 8 * VRL_MEBIBYTE;

		init_configuration_cache();
		init_database_cache();
		vrl_vc_init();
		vrl_create_itservices_lock();
		DCsync_configuration();
	}

	void TearDown() override
	{
		vrl_destroy_itservices_lock();

		if (nullptr != hc_cache)
			free_database_cache();

		vrl_vc_destroy();

		if (nullptr != config_cache)
			free_configuration_cache();

		shm_test::remove_ipc(conf.path);

		vrl_test_db_fixture::TearDown();
	}

	static void open_message(const std::string &text, vrl_json_parse_t *jp)
	{
		ASSERT_EQ(SUCCEED, vrl_json_open(text.c_str(), jp)) << text;
	}
};

/* The start of a new second: the server shifts a proxy's record times by its own clock
 * against the message's, so a test that builds the message in one second and has it
 * processed in the next would see its times moved by one. */
static int fresh_second(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_REALTIME, &ts);
	usleep((useconds_t)((1000000000L - ts.tv_nsec) / 1000 + 1000));

	return (int)time(nullptr);
}

/* the service record's new discovered host waits for the rule's row (locked by another
 * session) and its connection dies: the record is stored again after the reconnection,
 * once, and the host record that follows finds the discovered host it made */
TEST_F(ProxyDataTest, discovery_record_of_a_lost_transaction_is_stored_once)
{
	int now;

	sql("insert into drules (druleid,proxy_hostid,name,iprange,delay,status) values (1,10,'r','127.0.0.1',60,0)");
	sql("insert into dchecks (dcheckid,druleid,type,ports) values (2,1,8,'80')");

	vrl_json_parse_t jp;
	std::string message, connection = str((long long)vrl_db_connection_id());

	{
		vrl_test_connection_killer kill(dbname, "drules", "druleid=1");

		/* made right before it is taken in (the lock above may take long to get) */
		now = fresh_second();
		message = "{\"clock\":" + str(now) + ",\"data\":["
				"{\"clock\":" + str(now - 5) + ",\"drule\":1,\"type\":8,\"dcheck\":2,\"ip\":\"127.0.0.1\","
				"\"port\":80},{\"clock\":" + str(now - 5) + ",\"drule\":1,\"type\":-1,\"dcheck\":\"\","
				"\"ip\":\"127.0.0.1\"}]}";
		open_message(message, &jp);
		process_dhis_data(&jp, 10, "p1");
		EXPECT_TRUE(kill.killed());
	}

	EXPECT_NE(connection, str((long long)vrl_db_connection_id()));
	EXPECT_EQ("1", sql_value("select count(*) from dhosts"));
	EXPECT_EQ("0|" + str(now - 5), sql_value("select concat(status,'|',lastup) from dhosts"));
	EXPECT_EQ("1", sql_value("select count(*) from dservices"));
	EXPECT_EQ("2", sql_value("select count(*) from events where source=1 and object=2"));

	/* the host's change and its status: once each */
	EXPECT_EQ((std::vector<std::string>{"2|" + str(now - 5), "0|" + str(now - 5)}),
			rows("select value,clock from events where source=1 and object=1 order by eventid"));
}

/* the registration waits for its autoreg_host row and loses its connection: it is
 * written after the reconnection, with one event */
TEST_F(ProxyDataTest, registration_of_a_lost_transaction_is_stored_once)
{
	int now;

	sql("insert into autoreg_host (autoreg_hostid,proxy_hostid,host,listen_ip,listen_port) values"
			" (5,10,'agent1','127.0.0.1',10050)");

	vrl_json_parse_t jp;
	std::string message;

	{
		vrl_test_connection_killer kill(dbname, "autoreg_host", "autoreg_hostid=5");

		/* made right before it is taken in (the lock above may take long to get) */
		now = fresh_second();
		message = "{\"clock\":" + str(now) + ",\"data\":[{\"clock\":" + str(now - 30) +
				",\"host\":\"agent1\",\"ip\":\"127.0.0.2\",\"port\":10055,\"host_metadata\":\"m\"}]}";
		open_message(message, &jp);
		process_areg_data(&jp, 10, "p1");
		EXPECT_TRUE(kill.killed());
	}

	EXPECT_EQ((std::vector<std::string>{"5|10|agent1|127.0.0.2|10055|m"}),
			rows("select autoreg_hostid,proxy_hostid,host,listen_ip,listen_port,host_metadata from autoreg_host"));
	EXPECT_EQ((std::vector<std::string>{"5|" + str(now - 30)}),
			rows("select objectid,clock from events where source=2 and object=3"));
}

/* the cache takes the change before the table does: a lost transaction must still bring
 * the table to the cached state, or the next report of the same state would change
 * nothing in the table */
TEST_F(ProxyDataTest, availability_of_a_lost_transaction_is_written)
{
	std::string message = "{\"data\":[{\"hostid\":11,\"snmp_available\":2,\"snmp_error\":\"timeout\"}]}";
	vrl_json_parse_t jp;

	open_message(message, &jp);

	{
		vrl_test_connection_killer kill(dbname, "hosts", "hostid=11");

		process_host_availability(&jp, 10, "p1");
		EXPECT_TRUE(kill.killed());
	}

	EXPECT_EQ("2|timeout", sql_value("select concat(snmp_available,'|',snmp_error) from hosts where hostid=11"));
}

/*
 * The commit of a record meets a connection that goes, or an error: whether the database
 * has the record is told by the rows it inserted, so each registration is stored once with
 * one event, never twice and never lost, whatever became of its commit.
 */
TEST_F(ProxyDataTest, record_of_an_unclear_commit_is_stored_once)
{
	struct
	{
		const char *name;
		bool pass, refuse;
		int code;
		bool warned;	/* the database was found to have it */
	}
	cases[] = {
		{"the commit reaches the database, its answer is lost", true, false, 1180, true},
		{"the commit is lost on the way", false, false, 1180, false},
		{"the commit is written and answered with an error", true, true, 1180, true},
		{"the commit is answered with an error, unwritten", false, true, 1180, false},
		{"the commit is refused by a deadlock", false, true, 1213, false},
	};
	int n = 0;

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		std::string host = "agent" + str(++n), message;
		vrl_json_parse_t jp;
		int now;

		{
			vrl_test_db_relay cutter(c.pass, c.refuse, "commit;", c.code,
					1213 == c.code ? "Deadlock found when trying to get lock" : "Got error 1 during COMMIT");
			vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

			/* made right before it is taken in */
			now = fresh_second();
			message = "{\"clock\":" + str(now) + ",\"data\":[{\"clock\":" + str(now - 30) + ",\"host\":\"" + host +
					"\",\"ip\":\"127.0.0.2\",\"port\":10055}]}";
			open_message(message, &jp);
			cutter.arm();
			process_areg_data(&jp, 10, "p1");
			EXPECT_TRUE(cutter.cut());

			std::string text = log.text();

			EXPECT_EQ(c.warned, std::string::npos != text.find("the answer to the commit of proxy data was lost:"
					" the database has it")) << text;
			EXPECT_EQ(std::string::npos, text.find("cannot store")) << text;
		}

		EXPECT_EQ("1", sql_value("select count(*) from autoreg_host where host='" + host + "'"));
		EXPECT_EQ((std::vector<std::string>{str(now - 30)}),
				rows("select e.clock from events e join autoreg_host a on a.autoreg_hostid=e.objectid"
				" where e.source=2 and e.object=3 and a.host='" + host + "'"));
	}

	/* a discovery record, whose rows are a discovered host and service and its events */
	sql("insert into drules (druleid,proxy_hostid,name,iprange,delay,status) values (1,10,'r','127.0.0.1',60,0)");
	sql("insert into dchecks (dcheckid,druleid,type,ports) values (2,1,8,'80')");

	{
		vrl_test_db_relay cutter(true);
		vrl_json_parse_t jp;
		int now = fresh_second();
		std::string message = "{\"clock\":" + str(now) + ",\"data\":[{\"clock\":" + str(now - 5) +
				",\"drule\":1,\"type\":8,\"dcheck\":2,\"ip\":\"127.0.0.1\",\"port\":80}]}";

		open_message(message, &jp);
		cutter.arm();
		process_dhis_data(&jp, 10, "p1");
		EXPECT_TRUE(cutter.cut());
	}

	EXPECT_EQ("1", sql_value("select count(*) from dhosts"));
	EXPECT_EQ("1", sql_value("select count(*) from dservices"));
	EXPECT_EQ("2", sql_value("select count(*) from events where source=1 and object=2"));
}
