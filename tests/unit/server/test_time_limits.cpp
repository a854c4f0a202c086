// Time arithmetic on settings, columns and peers' numbers at the ends of their ranges:
// each row of the table feeds the largest legal value of one setting, and the largest
// value its column can hold, through the code that uses it (discovery lifetimes,
// housekeeping periods, escalation periods and steps, maintenance windows, item delays
// and flexible intervals, proxy frequencies, value-cache windows with time shifts, host
// availability, web scenario delays, proxies' clocks, VMware event times, event ages).  Nothing may wrap
// round into the past: a period too long for the clock ends at its edge.  The sanitizer
// build stops at any signed overflow on the way.
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "collect/httptest.h"
#include "common/nextcheck.h"
#include "common/selfmon.h"
#include "common/settings.h"
#include "common/shm_test.h"
#include "db/db.h"
#include "events/escalator.h"
#include "events/events.h"
#include "events/macros.h"
#include "events/services.h"
#include "lld/lld.h"
#include "server/housekeeper.h"
#include "server/proxy.h"
#include "server/timer.h"
#include "vmware/checks_simple_vmware.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace
{
std::string str(long long n)
{
	return std::to_string(n);
}

/* the largest legal lifetime of discovery, and those whose seconds an int cannot hold */
const int lifetimes[] = {24855, 24856, 49710, 49711, 65535};
} // namespace

// One fixture serves the whole table: a cleaned database with host 1 and items 5 and 6, a
// configuration cache synced from it, a value cache and the IT services lock. The rows call worker
// code directly in this process.
class TimeLimitsTest : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"limits"};
	// Taken once in SetUp, so that the clocks a row stores and the limits it checks come from the
	// same moment.
	int now = 0;
	// Tells TearDown whether there is a configuration cache to free, as TearDown also runs after a
	// SetUp that stopped early.
	bool cache_made = false;

	void SetUp() override
	{
		vrl_test_db_fixture::SetUp();

		// A fatal failure in the base SetUp only returns from that function, so it has to be
		// looked for here before the database is used.
		if (HasFatalFailure())
			return;

		ASSERT_FALSE(conf.path.empty()) << "no temporary configuration file";

		// Item 5 has the largest history and trends periods, for the housekeeping row. Item 6 has
		// ordinary ones and serves the value cache row and the second escalation.
		sql("delete from escalations;delete from operations;delete from actions;delete from events;"
				"delete from httptest;delete from maintenances_windows;delete from maintenances_hosts;"
				"delete from timeperiods;delete from maintenances;delete from history_uint;delete from trends_uint;"
				"delete from sessions;delete from service_alarms;delete from services;delete from auditlog;"
				"delete from housekeeper;delete from hosts;delete from config;delete from groups;"
				"insert into groups (groupid,name) values (1,'Discovered');"
				"insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
					" values (1,1,1,600);"
				"insert into hosts (hostid,host,name,status) values (1,'h1','h1',0);"
				"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
					" values (1,1,1,1,1,'127.0.0.1','','10050');"
				"insert into items (itemid,hostid,type,key_,name,delay,value_type,history,trends)"
					" values (5,1,2,'trap','trap',0,3,2147483647,2147483647),(6,1,2,'trap2','trap2',0,3,90,365)");

		now = (int)time(nullptr);

		// The sizes have to be set before the init calls below, which create the caches.
		CONFIG_CONF_CACHE_SIZE = 16 * VRL_MEBIBYTE;
		CONFIG_VALUE_CACHE_SIZE = 8 * VRL_MEBIBYTE;
		// One process of each kind, and this one is number 1, so the test process stands for the
		// sole worker.
		CONFIG_TIMER_FORKS = 1;
		CONFIG_HTTPPOLLER_FORKS = 1;
		CONFIG_ESCALATOR_FORKS = 1;
		process_num = 1;

		init_configuration_cache();
		cache_made = true;
		vrl_vc_init();
		vrl_create_itservices_lock();
		// Comes last because it loads the rows inserted above into the cache made just before.
		DCsync_configuration();
	}

	void TearDown() override
	{
		vrl_destroy_itservices_lock();
		vrl_vc_destroy();

		if (cache_made)
			free_configuration_cache();

		shm_test::remove_ipc(conf.path);
		process_num = 0;
		vrl_test_db_fixture::TearDown();
	}


	// Feeds one value to a discovery rule as if it had just arrived. The text is copied into a
	// writable buffer with a closing zero byte, and the timestamp is the real time of the call,
	// not the fixture's now.
	void discovery_value(uint64_t ruleid, const std::string &value)
	{
		std::vector<char> text(value.begin(), value.end());
		vrl_timespec_t ts = {(int)time(nullptr), 0};

		text.push_back('\0');
		lld_process_discovery_rule(ruleid, text.data(), &ts);
	}

	int number(const std::string &query)
	{
		return std::stoi(sql_value(query));
	}

	/* the rows of the table; each runs its code and checks what it wrote */
	struct row_t
	{
		std::string name;
		// Gets the fixture as an argument, because the table is built in a static function and its
		// lambdas have no this.
		std::function<void(TimeLimitsTest *)> run;
	};

	static std::vector<row_t> rows_of_the_table();
};

// The rows run in this order and nothing is cleaned between them, so what one inserts is there for
// the next. The housekeeping row, for instance, counts exactly two events, which holds only while
// the escalation row, with its events 10 and 11, comes later.
std::vector<TimeLimitsTest::row_t> TimeLimitsTest::rows_of_the_table()
{
	return {
		{"discovery lifetime of lost items, applications, hosts and groups", [](TimeLimitsTest *t) {
			/* per lifetime a rule whose lifetime is a user macro, with an item, an
			 * application, a host and a group prototype of its own; all made before any id
			 * is taken from the id counter */
			for (int lifetime : lifetimes)
			{
				// The ids derive from the lifetime: 24855 gives rule 24855 and prototypes 124855,
				// clear of each other and of the fixture's small ids.
				std::string r = str(lifetime), p = str(100000 + lifetime), l = str(lifetime);

				t->sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (" + r + ",1,'{$LT" + l +
						"}','" + l + "');"
						"insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,lifetime) values (" +
						r + ",1,2,'rule','rule" + l + "',4,0,1,'{$LT" + l + "}');"
						"insert into items (itemid,hostid,type,name,key_,value_type,delay,flags) values (" + p +
						",1,2,'p','p" + l + "[{#N}]',3,0,2);"
						"insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (" + p + "," +
						p + "," + r + ",'');"
						"insert into application_prototype (application_prototypeid,itemid,name) values (" + r + "," +
						r + ",'A" + l + " {#N}');"
						"insert into item_application_prototype (item_application_prototypeid,"
						"application_prototypeid,itemid) values (" + r + "," + r + "," + p + ");"
						"insert into hosts (hostid,host,name,status,flags) values (" + p + ",'h" + l + "-{#N}','h" + l +
						"-{#N}',0,2);"
						"insert into host_discovery (hostid,parent_itemid) values (" + p + "," + r + ");"
						"insert into group_prototype (group_prototypeid,hostid,name,groupid) values (" + r + "," + p +
						",'',1),(" + p + "," + p + ",'G" + l + " {#N}',null)");
			}

			// The macros holding the lifetimes were inserted after the sync in SetUp, so the cache
			// has to be brought up to date before a rule is processed.
			DCsync_configuration();

			for (int lifetime : lifetimes)
			{
				std::string r = str(lifetime), p = str(100000 + lifetime), l = str(lifetime);

				SCOPED_TRACE("lifetime " + l);

				// The first value creates one object of each kind, such as the item p24855[a]. The
				// rule's error is checked next, so that a failed discovery is not mistaken for a
				// lost row.
				t->discovery_value((uint64_t)lifetime, "{\"data\":[{\"{#N}\":\"a\"}]}");
				ASSERT_EQ("", t->sql_value("select error from items where itemid=" + r));

				/* lost two days ago */
				t->sql("update item_discovery set lastcheck=lastcheck-172800 where itemid in (select itemid from items"
						" where key_='p" + l + "[a]');"
						"update application_discovery set lastcheck=lastcheck-172800 where application_prototypeid=" +
						r + ";"
						"update host_discovery set lastcheck=lastcheck-172800 where parent_hostid=" + p + ";"
						"update group_discovery set lastcheck=lastcheck-172800 where parent_group_prototypeid=" + p);
				// An empty list makes the four objects lost. As lastcheck was moved back two days,
				// a deletion time counted from the present instead of from lastcheck would differ
				// wherever the limit does not cut it off.
				t->discovery_value((uint64_t)lifetime, "{\"data\":[]}");

				/* kept, to be deleted at lastcheck plus the lifetime or at the end of the
				 * clock's range when that comes first */
				struct
				{
					const char *table;
					std::string where;
				} kept[] = {
					{"item_discovery", "itemid in (select itemid from items where key_='p" + l + "[a]')"},
					{"application_discovery", "application_prototypeid=" + r},
					{"host_discovery", "parent_hostid=" + p},
					{"group_discovery", "parent_group_prototypeid=" + p},
				};

				for (const auto &k : kept)
				{
					std::vector<std::string> found = t->rows(std::string("select lastcheck,ts_delete from ") +
							k.table + " where " + k.where);

					ASSERT_EQ(1u, found.size()) << k.table << " lost its row";

					// The columns of a row come joined by a bar, so the text is split there.
					long long lastcheck = std::stoll(found[0].substr(0, found[0].find('|')));
					long long ts_delete = std::stoll(found[0].substr(found[0].find('|') + 1));

					// The expected value is worked out in 64 bits. 24855 days are 2147472000
					// seconds, only 11647 short of INT_MAX, so with a present-day lastcheck every
					// lifetime ends at INT_MAX. 24856 days no longer fit an int, and 49711 days,
					// 4295030400 seconds, would wrap even an unsigned one to 63104.
					EXPECT_EQ(std::min(lastcheck + (long long)lifetime * SEC_PER_DAY, (long long)INT_MAX), ts_delete)
							<< k.table;
				}
			}
		}},
		{"housekeeping periods of the settings and of the items", [](TimeLimitsTest *t) {
			// The periods are in days: 25000 days are 2160000000 seconds, just past INT_MAX.
			const int periods[] = {25000, INT_MAX};

			// All the rows are ten days old, far younger than either period. A period that wrapped
			// negative would put the cut-off in the future and delete them.
			t->sql("insert into history_uint (itemid,clock,ns,value) values (5," + str(t->now - 10 * SEC_PER_DAY) +
					",0,1);"
					"insert into trends_uint (itemid,clock,num,value_min,value_avg,value_max) values (5," +
					str(t->now - 10 * SEC_PER_DAY) + ",1,1,1,1);"
					"insert into events (eventid,source,object,objectid,clock,value) values (1,0,0,1," +
					str(t->now - 10 * SEC_PER_DAY) + ",0),(2,3,4,5," + str(t->now - 10 * SEC_PER_DAY) + ",0);"
					"insert into sessions (sessionid,userid,lastaccess,status) values ('a',1," +
					str(t->now - 10 * SEC_PER_DAY) + ",0);"
					"insert into services (serviceid,name) values (1,'s');"
					"insert into service_alarms (servicealarmid,serviceid,clock,value) values (1,1," +
					str(t->now - 10 * SEC_PER_DAY) + ",0);"
					"insert into auditlog (auditid,userid,clock,action,resourcetype) values (1,1," +
					str(t->now - 10 * SEC_PER_DAY) + ",0,0)");

			process_type = VRL_PROCESS_TYPE_HOUSEKEEPER;

			// With 0 the history and trends periods come from the items, where item 5 has the
			// largest value; with 1 they come from the settings.
			for (int global = 0; global < 2; global++)
			{
				for (int period : periods)
				{
					vrl_config_hk_t hk = {};
					vrl_hk_counts_t counts = {};

					hk.events_mode = hk.services_mode = hk.audit_mode = hk.sessions_mode = hk.history_mode =
							hk.trends_mode = 1;
					hk.history_global = hk.trends_global = (unsigned char)global;
					hk.events_trigger = hk.events_internal = hk.events_discovery = hk.events_autoreg =
							hk.services = hk.audit = hk.sessions = hk.history = hk.trends = period;

					// Each of the four runs starts from a reset, so none depends on what the run
					// before it left behind.
					housekeeping_reset();
					housekeeping_run(&hk, t->now, SEC_PER_DAY, &counts);

					EXPECT_EQ(0, counts.history_trends + counts.events + counts.sessions + counts.alarms +
							counts.audit) << "global " << global << ", period " << period;
				}
			}

			// The tables are counted as well, so the check does not rest on the reported numbers
			// alone.
			EXPECT_EQ(1, t->number("select count(*) from history_uint"));
			EXPECT_EQ(1, t->number("select count(*) from trends_uint"));
			EXPECT_EQ(2, t->number("select count(*) from events"));
			EXPECT_EQ(1, t->number("select count(*) from sessions"));
			EXPECT_EQ(1, t->number("select count(*) from service_alarms"));
			EXPECT_EQ(1, t->number("select count(*) from auditlog"));
		}},
		{"escalation periods and steps", [](TimeLimitsTest *t) {
			int nextcheck;

			/* an internal event of the item, an action of the longest period whose step has
			 * one operation of the longest period; one escalation at its first step, one at
			 * the last step the column holds */
			t->sql("insert into events (eventid,source,object,objectid,clock,value) values (10,3,4,5," +
					str(t->now) + ",1),(11,3,4,6," + str(t->now) + ",1);"
					"insert into actions (actionid,name,eventsource,evaltype,status,esc_period,def_shortdata,"
					"def_longdata,recovery_msg,r_shortdata,r_longdata,formula) values (1,'a',3,0,0,2147483647,'s',"
					"'m',0,'','','');"
					"insert into operations (operationid,actionid,operationtype,esc_period,esc_step_from,esc_step_to,"
					"evaltype) values (1,1,0,2147483647,1,0,0);"
					"insert into escalations (escalationid,actionid,triggerid,itemid,eventid,r_eventid,nextcheck,"
					"esc_step,status) values (1,1,null,5,10,null,0,0,0),(2,1,null,6,11,null,0,2147483647,0)");

			process_escalations(t->now, &nextcheck, VRL_ESCALATION_SOURCE_ITEM);

			// The first escalation moves from step 0 to 1. The second stays at 2147483647, where
			// one more step would overflow. Both next checks would be now plus 2147483647 and stop
			// at INT_MAX.
			EXPECT_EQ((std::vector<std::string>{"1|1|2147483647", "2|2147483647|2147483647"}),
					t->rows("select escalationid,esc_step,nextcheck from escalations order by escalationid"));
		}},
		{"maintenance periods and windows", [](TimeLimitsTest *t) {
			/* a one-time and a daily window of the longest period, active to the end of the
			 * clock's range */
			t->sql("insert into maintenances (maintenanceid,name,maintenance_type,active_since,active_till) values"
					" (1,'m',0,0,2147483647);"
					"insert into timeperiods (timeperiodid,timeperiod_type,every,month,dayofweek,day,start_time,"
					"period,start_date) values (1,0,1,0,0,0,0,2147483647," + str(t->now - 60) + "),"
					"(2,2,2147483647,0,0,0,0,2147483647,0);"
					"insert into maintenances_windows (maintenance_timeperiodid,maintenanceid,timeperiodid) values"
					" (1,1,1),(2,1,2);"
					"insert into maintenances_hosts (maintenance_hostid,maintenanceid,hostid) values (1,1,1)");

			// The one-time window began a minute ago, and its start plus its period lies beyond
			// INT_MAX. An end that wrapped would be in the past and leave the host out of
			// maintenance.
			process_maintenance();

			EXPECT_EQ(std::vector<std::string>{"1|1"}, t->rows("select maintenance_status,maintenanceid from hosts"
					" where hostid=1"));
		}},
		{"item delays and flexible intervals, proxy frequencies and sleeps", [](TimeLimitsTest *t) {
			// No flexible interval, then a day, the largest delay and zero, each valid for the
			// whole week so that it applies whenever the test runs.
			const char *flexible[] = {nullptr, "86400/1-7,00:00-24:00", "2147483647/1-7,00:00-24:00",
					"0/1-7,00:00-24:00"};
			const int delays[] = {86400, INT_MAX};
			const int types[] = {VRL_ITEM_TYPE_AGENT, VRL_ITEM_TYPE_AGENT_ACTIVE, VRL_ITEM_TYPE_SIMPLE};

			for (int type : types)
			{
				for (int delay : delays)
				{
					for (const char *flex : flexible)
					{
						int nextcheck = calculate_item_nextcheck(5, type, delay, flex, t->now);

						// Equality is allowed, but a sum that wrapped would fall before now.
						EXPECT_LE(t->now, nextcheck) << type << " " << delay << " " << VRL_NULL2STR(flex);
					}
				}
			}

			/* ProxyConfigFrequency and ProxyDataFrequency at their largest, and what a column
			 * holds */
			const unsigned int frequencies[] = {SEC_PER_WEEK, SEC_PER_HOUR, INT_MAX, UINT_MAX};

			// UINT_MAX taken as an int would be -1 and give a check in the past, hence the strict
			// comparison.
			for (unsigned int frequency : frequencies)
				EXPECT_LT(t->now, calculate_proxy_nextcheck(10001, frequency, t->now)) << frequency;

			/* a next check at either end of the clock's range */
			EXPECT_EQ(0, calculate_sleeptime(INT_MIN + 1, 5));
			// A check far ahead is cut to the longest sleep allowed, here 5 seconds.
			EXPECT_EQ(5, calculate_sleeptime(INT_MAX, 5));
		}},
		{"value cache windows of the longest period and time shift", [](TimeLimitsTest *t) {
			struct
			{
				int seconds;
				int count;
				int timestamp;
				int values;
			} requests[] = {
				/* seconds and a count ending at the longest shift back: nothing there */
				{INT_MAX, 3, t->now - INT_MAX, 0},
				{INT_MAX, 0, t->now, 2},
				{INT_MAX, 3, t->now, 2},
				{INT_MAX, 3, t->now - INT_MAX, 0},
			};

			t->sql("insert into history_uint (itemid,clock,ns,value) values (6," + str(t->now - 100) + ",0,1),(6," +
					str(t->now - 50) + ",0,2)");

			// The start of a window can lie below an int's range: with now at 1700000000 the
			// shifted end is -447483647, and going back INT_MAX seconds more gives -2594967294.
			// The fourth request repeats the first after the two between them have read the stored
			// values.
			for (const auto &r : requests)
			{
				vrl_vector_history_record_t values;

				vrl_vector_history_record_create(&values);
				// An empty window is still a success, with no values.
				EXPECT_EQ(SUCCEED, vrl_vc_get_value_range(6, VRL_VALUE_TYPE_UINT, &values, r.seconds, r.count,
						r.timestamp));
				EXPECT_EQ(r.values, values.values_num) << r.seconds << " " << r.count << " " << r.timestamp;
				vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);
			}
		}},
		{"host availability with the errors' start at either end of its column", [](TimeLimitsTest *t) {
			const int starts[] = {INT_MIN, INT_MAX};

			// With the check at INT_MAX - 1, adding an hour gives 2147487246, which as an int
			// would be -2147480050. The time since errors began at INT_MIN is 4294967294 seconds,
			// also too much for an int.
			CONFIG_UNREACHABLE_DELAY = SEC_PER_HOUR;
			CONFIG_UNREACHABLE_PERIOD = SEC_PER_HOUR;
			CONFIG_UNAVAILABLE_DELAY = SEC_PER_HOUR;

			for (int start : starts)
			{
				vrl_agent_availability_t in = {}, out = {};
				vrl_timespec_t ts = {INT_MAX - 1, 0};

				// The start is written to the database and synced, so that the cache and the
				// structure passed in below agree.
				t->sql("update hosts set errors_from=" + str(start) + ",available=1 where hostid=1");
				DCsync_configuration();

				in.errors_from = start;
				in.available = VRL_HOST_AVAILABILITY_AVAILABLE;
				/* the agent kind */
				DChost_deactivate(1, 0, &ts, &in, &out, "down");

				EXPECT_LE(0, out.disable_until) << start;
				vrl_free(in.error);
				vrl_free(out.error);
			}
		}},
		{"web scenario delay", [](TimeLimitsTest *t) {
			t->sql("insert into httptest (httptestid,hostid,name,delay,nextcheck,status) values"
					" (1,1,'w',2147483647,0,0)");

			// The scenario's next check is 0, so it is due at once, and its new one, now plus the
			// largest delay, must stop at INT_MAX.
			process_httptests(1, t->now);

			EXPECT_EQ("2147483647", t->sql_value("select nextcheck from httptest where httptestid=1"));
		}},
		{"clocks of proxies far from the server's", [](TimeLimitsTest *t) {
			int record_time;
			int64_t diff_sec;
			int diff_ns;
			vrl_json_parse_t jp;
			vrl_timespec_t ts = {t->now, 0};

			// A clock difference near the ends of 64 bits gives no time an int can hold, so the
			// record is refused. When both clocks agree, as in the third call, the record's time
			// stays as sent, even at INT_MAX.
			EXPECT_EQ(FAIL, proxy_record_time("2147483647", t->now, -9223372036854775807LL, &record_time));
			EXPECT_EQ(FAIL, proxy_record_time("-9223372036854775808", t->now, 9223372036854775807LL, &record_time));
			EXPECT_EQ(SUCCEED, proxy_record_time("2147483647", t->now, t->now, &record_time));
			EXPECT_EQ(INT_MAX, record_time);

			// The clock has more digits than 64 bits can hold and the nanoseconds more than an
			// int. Whatever is made of them, the nanosecond part must stay from 0 to 999999999.
			ASSERT_EQ(SUCCEED, vrl_json_open("{\"clock\":\"99999999999999999999\",\"ns\":\"99999999999999999\"}",
					&jp));
			get_hist_clock_diff(&jp, &ts, &diff_sec, &diff_ns);
			EXPECT_LE(0, diff_ns);
			EXPECT_GT(VRL_NS_PER_SEC, diff_ns);
		}},
		{"creation times of VMware events, from the service", [](TimeLimitsTest *t) {
			struct
			{
				const char *created;
				// The time expected in seconds, or 0 where the text gives none that fits: 03:14:07
				// on the last day is INT_MAX itself, and one second later is already 0.
				int timestamp;
			} events[] = {
				{"-2147483648-01-01T00:00:00.000Z", 0},
				{"2147483647-12-31T23:59:59.000Z", 0},
				{"2015-03-04T10:20:30.123Z", 1425464430},
				{"2015--2147483648-04T10:20:30.123Z", 0},
				{"2038-01-19T03:14:07.000Z", INT_MAX},
				{"2038-01-19T03:14:08.000Z", 0},
			};
			std::string text = "<RetrieveResult>";
			vrl_vector_ptr_t results;
			vrl_result_t result;

			(void)t;

			for (size_t i = 0; i < ARRSIZE(events); i++)
			{
				text += "<Event><key>" + std::to_string(i + 1) + "</key><fullFormattedMessage>e</fullFormattedMessage>"
						"<createdTime>" + events[i].created + "</createdTime></Event>";
			}

			text += "</RetrieveResult>";
			init_result(&result);
			vrl_vector_ptr_create(&results);

			ASSERT_EQ(SYSINFO_SUCCEED, vmware_get_events(text.c_str(), 0, VRL_VALUE_TYPE_LOG, 0, &result, &results));
			// An event with an unusable time is still returned, so all six are expected. The check
			// is fatal because the loop below pairs results and table rows by index.
			ASSERT_EQ((int)ARRSIZE(events), results.values_num);

			for (int i = 0; i < results.values_num; i++)
			{
				vrl_result_t *event = (vrl_result_t *)results.values[i];

				EXPECT_EQ(events[i].timestamp, event->log->timestamp) << events[i].created;
				// The contents are freed first, then the structure, as the vector holds only
				// pointers.
				free_result(event);
				vrl_free(event);
			}

			vrl_vector_ptr_destroy(&results);
			free_result(&result);
		}},
		{"the age of an event at the far end of the clock", [](TimeLimitsTest *t) {
			vrl_db_event_t event = {};
			// Allocated on the heap, because the macro code replaces the text through the pointer.
			char *data = vrl_strdup(nullptr, "{EVENT.AGE}");

			(void)t;
			event.source = VRL_EVENT_SOURCE_INTERNAL;
			event.object = VRL_EVENT_OBJECT_ITEM;
			event.objectid = 5;
			// With now at 1700000000 the age is 3847483648 seconds, about 44531 days and more than
			// an int holds.
			event.clock = INT_MIN;

			substitute_simple_macros(nullptr, &event, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
					&data, VRL_MACRO_CTX_MESSAGE, nullptr, 0);

			/* at least the days of an int's range, never a negative age */
			EXPECT_EQ(std::string::npos, std::string(data).find('-')) << data;
			// Reads the leading number of days. 24855 is INT_MAX seconds in whole days, so both an
			// age capped there and the full one pass.
			EXPECT_LE(24855, atoi(data)) << data;
			vrl_free(data);
		}},
	};
}

// A single test runs the whole table on one fixture. A fatal check leaves only the lambda it
// stands in, so the later rows still run, and the trace names the row that failed.
TEST_F(TimeLimitsTest, LargestSettingsColumnsAndClocksDoNotWrapRound)
{
	for (const row_t &row : rows_of_the_table())
	{
		SCOPED_TRACE(row.name);
		row.run(this);
	}
}
