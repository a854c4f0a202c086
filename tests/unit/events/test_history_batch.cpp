// The history batch with the trigger and event processing this library registers in the
// cache (test_hooks.cpp), against a real MariaDB: values of every type reach their tables
// and drive their triggers in time order, also with history storage off; item state
// changes become internal events and set the triggers unknown; inventory fields are
// formatted with value maps and units; a batch whose connection is killed writes its
// events, trigger values, value-cache entries and trends exactly once after the
// reconnect, a commit whose answer is lost is written once whether it went through or
// not, a refused batch puts the trigger values back, several syncers at once lose and
// duplicate nothing.
#include "test_dbcache_util.h"
#include "testutil.h"

#include "cache/valuecache.h"
#include "common/daemon.h"
#include "common/settings.h"
#include "common/shm_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace
{
void push_log(uint64_t itemid, const char *value, const char *source, int severity, int sec, uint64_t lastlogsize = 0,
		int mtime = 0)
{
	vrl_result_t result;
	vrl_timespec_t ts = {sec, 5};
	vrl_log_t *log = (vrl_log_t *)vrl_calloc(nullptr, 1, sizeof(vrl_log_t));

	init_result(&result);
	log->value = vrl_strdup(nullptr, value);
	log->source = (nullptr != source ? vrl_strdup(nullptr, source) : nullptr);
	log->severity = severity;
	log->timestamp = sec - 100;
	log->logeventid = 7;
	SET_LOG_RESULT(&result, log);

	if (0 != lastlogsize)
		set_result_meta(&result, lastlogsize, mtime);

	dc_add_history(itemid, VRL_VALUE_TYPE_LOG, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);
}

/* the relay that cuts or refuses a commit */
using commit_cutter = vrl_test_db_relay;

/* what probe answers once it answers something, waited for up to 10 s ("" when nothing came) */
std::string wait_for_answer(const std::function<std::string()> &probe)
{
	std::string answer;

	for (int i = 0; i < 200 && (answer = probe()).empty(); i++)
		usleep(50000);

	return answer;
}
}  // namespace

/* ---- values of every type, in time order ------------------------------------------ */

TEST_F(HCTest, EveryValueTypeReachesItsTable)
{
	int now = (int)dc_test_now - 600;

	add_item(11, VRL_VALUE_TYPE_FLOAT);
	add_item(12, VRL_VALUE_TYPE_STR);
	add_item(13, VRL_VALUE_TYPE_LOG);
	add_item(14, VRL_VALUE_TYPE_UINT);
	add_item(15, VRL_VALUE_TYPE_TEXT);
	add_item(16, VRL_VALUE_TYPE_UINT);
	add_item(17, VRL_VALUE_TYPE_LOG);
	sql("insert into history_text (id,itemid,clock,value) values (40,15,1,'old')");
	sync();

	vrl_test_push_dbl(11, 1.25, now, 100);
	vrl_test_push_text(12, VRL_VALUE_TYPE_STR, "it's \"quoted\" \\ and ; drop", now, 200);
	push_log(13, "log line", "source-a", 3, now, 4096, now - 5);
	vrl_test_push_uint(14, 18446744073709551615ULL, now, 300);
	vrl_test_push_text(15, VRL_VALUE_TYPE_TEXT, "line one\nline two", now, 400);
	vrl_test_push_notsupported(16, "Cannot read 'x'", now, 500);
	push_log(17, "no source", nullptr, 0, now);

	EXPECT_EQ(7, vrl_test_sync_history());
	EXPECT_EQ(0, hc_cache->history_num);
	EXPECT_EQ(0, hc_cache->history_items.num_data);

	EXPECT_EQ(std::vector<std::string>{"11|" + std::to_string(now) + "|100|1.2500"},
			rows("select itemid,clock,ns,value from history"));
	EXPECT_EQ(std::vector<std::string>{"12|it's \"quoted\" \\ and ; drop"},
			rows("select itemid,value from history_str"));
	EXPECT_EQ(std::vector<std::string>{"14|18446744073709551615"}, rows("select itemid,value from history_uint"));
	EXPECT_EQ((std::vector<std::string>{"40|15|old", "41|15|line one\nline two"}),
			rows("select id,itemid,value from history_text order by id"));
	EXPECT_EQ((std::vector<std::string>{"1|13|" + std::to_string(now - 100) + "|source-a|3|log line|7",
			"2|17|" + std::to_string(now - 100) + "||0|no source|7"}),
			rows("select id,itemid,timestamp,source,severity,value,logeventid from history_log order by id"));

	/* the log position of the first log item, the state and error of the failing one */
	EXPECT_EQ(std::vector<std::string>{"4096|" + std::to_string(now - 5)},
			rows("select lastlogsize,mtime from items where itemid=13"));
	EXPECT_EQ(std::vector<std::string>{"1|Cannot read 'x'"}, rows("select state,error from items where itemid=16"));
	EXPECT_EQ(std::vector<std::string>{"3|4|16|1"}, rows("select source,object,objectid,value from events"));
	EXPECT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, item(16)->db_state);

	/* the value cache holds new values only of items it caches already */
	vrl_history_record_t record;
	vrl_timespec_t ts = {now + 1, 0};

	ASSERT_EQ(SUCCEED, vrl_vc_get_value(14, VRL_VALUE_TYPE_UINT, &ts, &record));
	EXPECT_EQ(18446744073709551615ULL, record.value.ui64);

	vrl_test_push_uint(14, 5, now + 10);
	EXPECT_EQ(1, vrl_test_sync_history());
	ts.sec = now + 20;
	ASSERT_EQ(SUCCEED, vrl_vc_get_value(14, VRL_VALUE_TYPE_UINT, &ts, &record));
	EXPECT_EQ(5u, record.value.ui64);

	EXPECT_EQ(7u, *(uint64_t *)DCget_stats(VRL_STATS_HISTORY_COUNTER));
	EXPECT_EQ(1u, *(uint64_t *)DCget_stats(VRL_STATS_NOTSUPPORTED_COUNTER));
	EXPECT_EQ(2u, *(uint64_t *)DCget_stats(VRL_STATS_HISTORY_LOG_COUNTER));
	EXPECT_EQ(nullptr, DCget_stats(19));
}

TEST_F(HCTest, ValuesOfOneItemTakeOneBatchEachInTimeOrder)
{
	int now = (int)dc_test_now - 600;

	add_item(21, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>2");
	add_function(1, 21, 1);
	sync();

	/* buffered out of order: the cache keeps the order of arrival per item */
	for (int i = 0; i < 5; i++)
		vrl_test_push_uint(21, (uint64_t)i, now + i);

	dc_flush_history();

	int num, batches = 0;

	while (0 != hc_cache->history_num)
	{
		DCsync_history(VRL_SYNC_PARTIAL, &num);
		batches++;
		ASSERT_GE(10, batches);
	}

	/* one call runs the five batches itself */
	EXPECT_EQ(1, batches);
	EXPECT_EQ(5, num);
	EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4"}), rows("select value from history_uint order by clock"));

	/* the trigger saw the values one by one: OK first (a new trigger), PROBLEM at 3 */
	EXPECT_EQ((std::vector<std::string>{"0|" + std::to_string(now), "1|" + std::to_string(now + 3)}),
			rows("select value,clock from events where source=0 order by eventid"));
	EXPECT_EQ(std::vector<std::string>{"1|" + std::to_string(now + 3)},
			rows("select value,lastchange from triggers where triggerid=1"));
}

TEST_F(HCTest, HistoryOffStillEvaluatesTriggersAndKeepsTrends)
{
	int hour = (int)(dc_test_now - dc_test_now % 3600) - 2 * 3600;

	add_item(31, VRL_VALUE_TYPE_FLOAT, ",history,trends", ",0,365");
	add_trigger(1, "{1}>0");
	add_function(1, 31, 1);
	sync();

	vrl_test_push_dbl(31, 2.5, hour + 10);
	vrl_test_push_dbl(31, 3.5, hour + 3600 + 10);
	EXPECT_EQ(2, vrl_test_sync_history());

	EXPECT_TRUE(rows("select * from history").empty());

	/* the trigger was evaluated, without the value: neither the database nor the value
	 * cache has it, so it became unknown */
	EXPECT_EQ(std::vector<std::string>{"3|0|1|1"}, rows("select source,object,objectid,value from events"));
	EXPECT_EQ(std::vector<std::string>{"1"}, rows("select state from triggers where triggerid=1"));

	/* the first hour closed when the second began */
	EXPECT_EQ(std::vector<std::string>{std::to_string(hour) + "|1|2.5000|2.5000|2.5000"},
			rows("select clock,num,value_min,value_avg,value_max from trends where itemid=31"));
}

/* ---- item states and inventory ---------------------------------------------------- */

TEST_F(HCTest, FloatOutsideTheColumnBecomesNotSupported)
{
	int now = (int)dc_test_now - 600;

	add_item(21, VRL_VALUE_TYPE_FLOAT);
	add_item(22, VRL_VALUE_TYPE_FLOAT, ",multiplier,formula", ",1,'1e300'");
	add_item(23, VRL_VALUE_TYPE_FLOAT);
	add_trigger(1, "{1}>0");
	add_function(1, 21, 1);
	sync();

	vrl_test_push_dbl(21, 1e12, now);
	vrl_test_push_dbl(22, 1e300, now);
	vrl_test_push_dbl(23, -999999999999.5, now);

	EXPECT_EQ(3, vrl_test_sync_history());

	EXPECT_EQ(std::vector<std::string>{"23|-999999999999.5000"}, rows("select itemid,value from history"));
	EXPECT_EQ((std::vector<std::string>{
			"21|1|Type of received value [1000000000000.000000] is not suitable for value type [Numeric (float)]",
			"22|1|Type of received value [inf] is not suitable for value type [Numeric (float)]",
			"23|0|"}),
			rows("select itemid,state,error from items where itemid in (21,22,23) order by itemid"));

	/* the trigger of the item takes the state unknown with the item's error in the same batch */
	EXPECT_EQ(std::vector<std::string>{"1|Type of received value [1000000000000.000000] is not suitable for value"
			" type [Numeric (float)]"}, rows("select state,error from triggers where triggerid=1"));
	EXPECT_EQ((std::vector<std::string>{"3|4|21|1", "3|4|22|1", "3|0|1|1"}),
			rows("select source,object,objectid,value from events order by eventid"));

	/* rescheduled as not supported */
	EXPECT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, item(21)->state);
}

TEST_F(HCTest, FunctionsOfAnItemMadeNotSupportedByTheHistorySyncSeeItNotSupported)
{
	int now = (int)dc_test_now - 600;

	add_item(21, VRL_VALUE_TYPE_FLOAT);
	add_item(23, VRL_VALUE_TYPE_FLOAT);
	add_trigger(1, "{1}>0 or {2}>0");
	add_function(1, 23, 1);
	add_function(2, 21, 1);
	sync();

	/* item 21's value is out of the column's range: its batch makes the item not
	 * supported (the shared trigger puts the two items into batches of their own), and
	 * the function on it gives no value when item 23's batch evaluates the trigger,
	 * whichever batch comes first */
	vrl_test_push_dbl(21, 1e12, now);
	vrl_test_push_dbl(23, 5, now);
	EXPECT_EQ(2, vrl_test_sync_history());

	EXPECT_EQ(std::vector<std::string>{"23|5.0000"}, rows("select itemid,value from history"));
	EXPECT_EQ(std::vector<std::string>{"1|Cannot evaluate function \"alpha:trap21.last(0)\": item is not supported."},
			rows("select state,error from triggers where triggerid=1"));
	EXPECT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, item(21)->state);
}

TEST_F(HCTest, TransitionsFollowTheStoredStateNotTheCachedOne)
{
	int now = (int)dc_test_now - 600;

	add_item(41, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>100");
	add_function(1, 41, 1);
	sync();

	unsigned char state = VRL_ITEM_STATE_NOTSUPPORTED;
	int lastclock = now, errcode = SUCCEED;
	uint64_t itemid = 41;

	/* pollers requeue their items with the new state before the syncer sees the value */
	DCrequeue_items(&itemid, &state, &lastclock, nullptr, nullptr, &errcode, 1);
	ASSERT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, item(41)->state);

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		vrl_test_push_notsupported(41, "first error", now);
		EXPECT_EQ(1, vrl_test_sync_history());
		EXPECT_NE(std::string::npos, log.text().find("item \"alpha:trap41\" became not supported: first error"));
	}

	state = VRL_ITEM_STATE_NORMAL;
	lastclock = now + 5;
	DCrequeue_items(&itemid, &state, &lastclock, nullptr, nullptr, &errcode, 1);
	ASSERT_EQ(VRL_ITEM_STATE_NORMAL, item(41)->state);

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		vrl_test_push_uint(41, 5, now + 10);
		EXPECT_EQ(1, vrl_test_sync_history());
		EXPECT_NE(std::string::npos, log.text().find("item \"alpha:trap41\" became supported"));
	}

	EXPECT_EQ(std::vector<std::string>{"0|"}, rows("select state,error from items where itemid=41"));
	EXPECT_EQ((std::vector<std::string>{"3|4|1", "3|4|0"}),
			rows("select source,object,value from events where object=4 order by eventid"));

	/* a new error reason is logged and stored; the same reason again changes nothing but the
	 * triggers, which become unknown once more */
	vrl_test_push_notsupported(41, "first error", now + 20);
	EXPECT_EQ(1, vrl_test_sync_history());

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		vrl_test_push_notsupported(41, "second error", now + 30);
		EXPECT_EQ(1, vrl_test_sync_history());
		EXPECT_NE(std::string::npos, log.text().find("error reason for \"alpha:trap41\" changed: second error"));
	}

	EXPECT_EQ(std::vector<std::string>{"1|second error"}, rows("select state,error from items where itemid=41"));

	trigger(1)->state = VRL_TRIGGER_STATE_NORMAL;
	sql("update items set error='marker' where itemid=41");

	vrl_test_push_notsupported(41, "second error", now + 40);
	EXPECT_EQ(1, vrl_test_sync_history());

	EXPECT_EQ(std::vector<std::string>{"1|marker"}, rows("select state,error from items where itemid=41"));
	EXPECT_EQ(3, atoi(sql_value("select count(*) from events where object=4").c_str()));
	EXPECT_EQ(VRL_TRIGGER_STATE_UNKNOWN, trigger(1)->state);
	EXPECT_STREQ("second error", trigger(1)->error);
}

TEST_F(HCTest, InventoryFieldsFollowLinkedItems)
{
	int now = (int)dc_test_now - 600;

	sql("insert into host_inventory (hostid,inventory_mode) values (1,1)");
	add_item(51, VRL_VALUE_TYPE_STR, ",inventory_link", ",5");
	add_item(52, VRL_VALUE_TYPE_FLOAT, ",inventory_link,units", ",1,'B'");
	sync();

	vrl_test_push_text(51, VRL_VALUE_TYPE_STR, "Linux 'quoted'", now);
	vrl_test_push_dbl(52, 1.5, now);

	EXPECT_EQ(2, vrl_test_sync_history());
	EXPECT_EQ(std::vector<std::string>{"1.5 B|Linux 'quoted'"}, rows("select type,os from host_inventory"));
}

/* ---- batches that fail ------------------------------------------------------------ */

TEST_F(HCTest, LostConnectionKeepsTheBatchAndWritesItOnce)
{
	int hour = (int)(dc_test_now - dc_test_now % 3600) - 3 * 3600;

	add_item(11, VRL_VALUE_TYPE_UINT);
	add_item(12, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>5");
	add_function(1, 11, 1);
	sync();

	/* a first value, and the item in the value cache */
	vrl_test_push_uint(11, 1, hour + 10);
	EXPECT_EQ(1, vrl_test_sync_history());

	vrl_vector_history_record_t values;
	vrl_vector_history_record_create(&values);
	ASSERT_EQ(SUCCEED, vrl_vc_get_value_range(11, VRL_VALUE_TYPE_UINT, &values, 0, 10, hour + 7200));
	EXPECT_EQ(1, values.values_num);
	vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);

	/* the insert of the next batch takes two seconds; the connection is killed meanwhile */
	sql("create trigger vrl_test_slow before insert on history_uint for each row set @vrl_slept=sleep(2)");

	unsigned long connection_id = vrl_db_connection_id();
	pid_t killer = shm_test::fork_child([connection_id]() {
		usleep(700000);
		return vrl_test_run_sql("kill connection " + std::to_string(connection_id), "") ? 0 : 1;
	});

	vrl_test_push_uint(11, 10, hour + 3600 + 10); /* closes the first hour and makes the trigger PROBLEM */
	vrl_test_push_notsupported(12, "broken", hour + 3600 + 20);

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
	EXPECT_EQ(2, vrl_test_sync_history());
	std::string text = log.text();

	EXPECT_EQ(0, shm_test::wait_child(killer));
	EXPECT_NE(connection_id, vrl_db_connection_id());
	EXPECT_NE(std::string::npos, text.find("the database connection was lost while writing 2 history values"));

	sql("drop trigger vrl_test_slow");

	EXPECT_EQ((std::vector<std::string>{"1", "10"}), rows("select value from history_uint order by clock"));
	EXPECT_EQ((std::vector<std::string>{"0|0|1|0", "3|4|12|1", "0|0|1|1"}),
			rows("select source,object,objectid,value from events order by eventid"));
	EXPECT_EQ(std::vector<std::string>{"1|" + std::to_string(hour + 3610)},
			rows("select value,lastchange from triggers where triggerid=1"));
	EXPECT_EQ(std::vector<std::string>{"1|broken"}, rows("select state,error from items where itemid=12"));
	EXPECT_EQ(std::vector<std::string>{std::to_string(hour) + "|1|1|1|1"},
			rows("select clock,num,value_min,value_avg,value_max from trends_uint"));

	/* the value cache got the value once, the open hour counts it once */
	vrl_vector_history_record_create(&values);
	ASSERT_EQ(SUCCEED, vrl_vc_get_value_range(11, VRL_VALUE_TYPE_UINT, &values, 0, 10, hour + 7200));
	EXPECT_EQ(2, values.values_num);
	vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);

	uint64_t itemid = 11;
	vrl_dc_trend_t *trend = (vrl_dc_trend_t *)vrl_hashset_search(&hc_cache->trends, &itemid);

	ASSERT_NE(nullptr, trend);
	EXPECT_EQ(hour + 3600, trend->clock);
	EXPECT_EQ(1, trend->num);
}

/*
 * A commit sent on a connection that goes before its answer: the database has the batch
 * or not, and either way the values end up written once.  An earlier value of the number
 * item with the same time stamp (a sender may repeat one) is not taken for the batch's.
 */
TEST_F(HCTest, CommitWithoutAnswerWritesTheBatchOnce)
{
	struct
	{
		bool reaches;
		bool text;
		const char *warning;
	}
	cases[] = {
		{true, true, "the database connection was lost while committing 2 history values: the database has them"},
		{false, true, "the database connection was lost while writing 2 history values: they stay in the history"
				" cache and are written again"},
		{false, false, "the database connection was lost while writing 1 history values: they stay in the history"
				" cache and are written again"},
	};
	int sec = (int)dc_test_now - 600;

	add_item(11, VRL_VALUE_TYPE_UINT);
	add_item(12, VRL_VALUE_TYPE_TEXT);
	sync();

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.reaches ? "the commit reaches the database" : "the commit is lost on the way") +
				(c.text ? "" : ", the number alone"));
		sec++;

		commit_cutter cutter(c.reaches);
		unsigned long connection_id = vrl_db_connection_id();

		sql("insert into history_uint (itemid,clock,ns,value) values (11," + std::to_string(sec) + ",0,7)");
		vrl_test_push_uint(11, (uint64_t)sec, sec);

		if (c.text)
			vrl_test_push_text(12, VRL_VALUE_TYPE_TEXT, "text", sec);

		cutter.arm();

		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
		EXPECT_EQ(c.text ? 2 : 1, vrl_test_sync_history());
		std::string text = log.text();

		EXPECT_TRUE(cutter.cut());
		EXPECT_NE(connection_id, vrl_db_connection_id());
		EXPECT_NE(std::string::npos, text.find(c.warning)) << text;
		EXPECT_EQ(0, hc_cache->history_num);
		EXPECT_EQ((std::vector<std::string>{"7", std::to_string(sec)}),
				rows("select value from history_uint where clock=" + std::to_string(sec) + " order by value"));
		EXPECT_EQ(std::vector<std::string>{c.text ? "1" : "0"},
				rows("select count(*) from history_text where clock=" + std::to_string(sec)));
	}
}

/*
 * The same for a batch of an item that keeps no history: only the hour its value closed
 * tells whether the database has the batch, and that hour is counted once either way.
 */
TEST_F(HCTest, CommitWithoutAnswerOfAnItemWithoutHistoryCountsItsHourOnce)
{
	struct
	{
		bool reaches;
		const char *warning;
	}
	cases[] = {
		{true, "the database connection was lost while committing 1 history values: the database has them"},
		{false, "the database connection was lost while writing 1 history values: they stay in the history cache"
				" and are written again"},
	};
	int hour = (int)(dc_test_now - dc_test_now % 3600) - 3 * 3600;
	uint64_t itemid = 30;

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.reaches ? "the commit reaches the database" : "the commit is lost on the way");

		std::string id = std::to_string(++itemid);

		add_item(itemid, VRL_VALUE_TYPE_FLOAT, ",history,trends", ",0,365");
		sync();
		vrl_test_push_dbl(itemid, 2.5, hour + 10);
		EXPECT_EQ(1, vrl_test_sync_history());

		commit_cutter cutter(c.reaches);

		vrl_test_push_dbl(itemid, 3.5, hour + 3610);
		cutter.arm();

		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
		EXPECT_EQ(1, vrl_test_sync_history());
		std::string text = log.text();

		EXPECT_TRUE(cutter.cut());
		EXPECT_NE(std::string::npos, text.find(c.warning)) << text;
		EXPECT_EQ(0, hc_cache->history_num);
		EXPECT_EQ(std::vector<std::string>{std::to_string(hour) + "|1|2.5000"},
				rows("select clock,num,value_avg from trends where itemid=" + id));
	}
}

/*
 * A full batch is followed by one more value of an item that was not supported: the
 * syncer builds that second batch while the database writes the first, and sends it as
 * soon as the first is committed.  Whatever becomes of either batch, the second is
 * written once in its own transaction, with its item's new state, its internal event, and
 * the state kept in the cache only once it is committed.
 */
TEST_F(HCTest, BatchBuiltDuringTheLastWriteHasItsOwnTransaction)
{
	enum { REFUSED, COMMIT_LOST, WRITTEN, SECOND_COMMIT_LOST };
	const char *names[] = {"the first batch is refused", "the first batch's commit goes unanswered",
			"both are written", "the second batch's commit goes unanswered"};
	const int first_num = VRL_HC_SYNC_MAX;
	int sec = (int)dc_test_now - 600;

	for (int i = 0; i < first_num; i++)
		add_item((uint64_t)(3000 + i), VRL_VALUE_TYPE_UINT);

	for (uint64_t itemid = 5000; itemid < 5004; itemid++)
		add_item(itemid, VRL_VALUE_TYPE_FLOAT, ",state,error", ",1,'old error'");

	sync();

	for (int c : {REFUSED, COMMIT_LOST, WRITTEN, SECOND_COMMIT_LOST})
	{
		SCOPED_TRACE(names[c]);
		uint64_t second = 5000 + (uint64_t)c;
		std::string id = std::to_string(second);

		sec += 10;
		sql("delete from events");
		ASSERT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, item(second)->db_state);

		for (int i = 0; i < first_num; i++)
			vrl_test_push_uint((uint64_t)(3000 + i), (uint64_t)i, sec);

		/* later than every value of the first batch: it comes second */
		vrl_test_push_dbl(second, 1.5, sec + 1);

		std::unique_ptr<commit_cutter> cutter;

		if (REFUSED == c)
		{
			sql("create trigger vrl_test_refuse before insert on history_uint for each row"
					" signal sqlstate '45000' set message_text='refused'");
		}
		else if (WRITTEN != c)
		{
			cutter.reset(new commit_cutter(false));
			cutter->arm(SECOND_COMMIT_LOST == c ? 1 : 0);
		}

		int written = vrl_test_sync_history();

		if (REFUSED == c)
		{
			sql("drop trigger vrl_test_refuse");
		}
		else if (WRITTEN != c)
		{
			EXPECT_TRUE(cutter->cut());
		}

		std::string clock = std::to_string(sec);

		EXPECT_EQ(REFUSED == c ? 1 : first_num + 1, written);
		EXPECT_EQ(0, hc_cache->history_num);
		EXPECT_EQ(std::vector<std::string>{REFUSED == c ? "0" : std::to_string(first_num)},
				rows("select count(distinct itemid) from history_uint where clock=" + clock));
		EXPECT_EQ(std::vector<std::string>{REFUSED == c ? "0" : std::to_string(first_num)},
				rows("select count(*) from history_uint where clock=" + clock));
		EXPECT_EQ(std::vector<std::string>{id + "|1.5000"},
				rows("select itemid,value from history where clock=" + std::to_string(sec + 1)));
		EXPECT_EQ(std::vector<std::string>{"0|"}, rows("select state,error from items where itemid=" + id));
		EXPECT_EQ(std::vector<std::string>{"3|4|" + id + "|0"}, rows("select source,object,objectid,value from events"));
		EXPECT_EQ(VRL_ITEM_STATE_NORMAL, item(second)->db_state);
	}
}

/*
 * A commit that the database answers with an error leaves the transaction open there: the
 * next transaction (the batch built ahead that travelled with the commit, or the next one)
 * starts clean instead of committing the refused rows with its begin.  What becomes of
 * the batch depends on what the error says: an error during the commit (a cluster's
 * replication provider that lost its primary component) does not say whether it wrote,
 * so the rows decide, whether the database committed or not; a deadlock or certification
 * conflict wrote nothing and may pass, so the batch is written again; any other refusal
 * fails the batch, and each of its values says so.
 */
TEST_F(HCTest, RefusedCommitIsDecidedByWhatItsErrorSays)
{
	struct
	{
		const char *name;
		bool reaches;
		int code;
		const char *error;
		bool written;
		const char *line;
	}
	cases[] = {
		{"an error during the commit, nothing written", false, 1180, "Got error 1 during COMMIT", true,
				"history values with an error and does not have them: they stay in the history cache"},
		{"an error during the commit, written", true, 1180, "Got error 1 during COMMIT", true,
				"history values with an error, yet has them"},
		{"a certification conflict", false, 1213, "Deadlock found when trying to get lock; try restarting"
				" transaction", true, "history values for now ([1213] Deadlock found"},
		{"a plain refusal", false, 1197, "Multi-statement transaction required more than 'max_binlog_cache_size'"
				" bytes of storage", false, "was not written: the database transaction failed"},
	};
	const int first_num = VRL_HC_SYNC_MAX;
	int sec = (int)dc_test_now - 600;

	for (int i = 0; i < first_num; i++)
		add_item((uint64_t)(3000 + i), VRL_VALUE_TYPE_UINT);

	add_item(5000, VRL_VALUE_TYPE_FLOAT);
	sync();

	for (const auto &c : cases)
	{
		for (bool ahead : {true, false})
		{
			SCOPED_TRACE(std::string(c.name) + (ahead ? ", a batch built ahead goes with the commit" :
					", the batch alone"));
			std::string clock = std::to_string(sec += 10);
			int uint_num = ahead ? first_num : 1;

			for (int i = 0; i < uint_num; i++)
				vrl_test_push_uint((uint64_t)(3000 + i), (uint64_t)i, sec);

			vrl_test_push_dbl(5000, 1.5, sec + 1);

			{
				vrl_test_db_relay relay(c.reaches, true, "commit;", c.code, c.error);
				vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

				relay.arm();

				/* the batch alone: the float value is in the refused batch too */
				EXPECT_EQ(c.written ? uint_num + 1 : (ahead ? 1 : 0), vrl_test_sync_history());
				EXPECT_TRUE(relay.cut());

				std::string text = log.text();

				EXPECT_NE(std::string::npos, text.find("[" + std::to_string(c.code) + "] " + c.error)) << text;
				EXPECT_NE(std::string::npos, text.find(c.line)) << text;
				EXPECT_EQ(!c.written, std::string::npos != text.find("value of itemid [3000] at " + clock +
						".000000000 was not written")) << text;
				EXPECT_EQ(0, hc_cache->history_num);
			}

			EXPECT_EQ(std::vector<std::string>{c.written ? std::to_string(uint_num) : "0"},
					rows("select count(*) from history_uint where clock=" + clock));
			EXPECT_EQ(std::vector<std::string>{c.written || ahead ? "1" : "0"},
					rows("select count(*) from history where itemid=5000 and clock=" + std::to_string(sec + 1)));

			/* the connection goes on */
			vrl_test_push_uint(3000, 99, sec + 2);
			EXPECT_EQ(1, vrl_test_sync_history());
			EXPECT_EQ(std::vector<std::string>{"99"},
					rows("select value from history_uint where itemid=3000 and clock=" + std::to_string(sec + 2)));
			EXPECT_EQ(std::vector<std::string>{c.written ? std::to_string(uint_num) : "0"},
					rows("select count(*) from history_uint where clock=" + clock));
		}
	}
}

/*
 * A statement of the batch that waited too long for a lock (here on a table another
 * session holds) wrote nothing and may pass later: the batch is written again after its
 * pause, once, instead of being dropped.
 */
TEST_F(HCTest, BatchRefusedForNowIsWrittenAgainAfterItsPause)
{
	int sec = (int)dc_test_now - 600;

	add_item(11, VRL_VALUE_TYPE_UINT);
	sync();

	/* the syncer's session: this process's connection */
	sql("set session lock_wait_timeout=1");

	std::string db = dbname;
	pid_t holder = shm_test::fork_child([db]() {
		return vrl_test_run_sql("lock tables history_uint write; select sleep(3); unlock tables", db) ? 0 : 1;
	});
	const char *held = "select count(*) from information_schema.processlist where state='User sleep' and"
			" db=database()";

	for (int i = 0; i < 100 && "1" != sql_value(held); i++)
		usleep(50000);

	ASSERT_EQ("1", sql_value(held));

	vrl_test_push_uint(11, 5, sec);

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
	EXPECT_EQ(1, vrl_test_sync_history());
	std::string text = log.text();

	EXPECT_EQ(0, shm_test::wait_child(holder));
	EXPECT_NE(std::string::npos, text.find("[1205] Lock wait timeout exceeded")) << text;
	EXPECT_NE(std::string::npos, text.find("the database refused 1 history values for now ([1205]")) << text;
	EXPECT_EQ(std::string::npos, text.find("was not written")) << text;
	EXPECT_EQ(std::vector<std::string>{"5"}, rows("select value from history_uint where itemid=11"));
	EXPECT_EQ(0, hc_cache->history_num);
}

/*
 * A history syncer killed after its values went into the trend cache but before its
 * commit: the flush at shutdown writes the values again and must not count them in the
 * trends a second time.
 */
TEST_F(HCTest, SyncerKilledBeforeItsCommitCountsItsTrendsOnce)
{
	int hour = (int)(dc_test_now - dc_test_now % 3600) - 3 * 3600;

	add_item(11, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>5");
	add_function(1, 11, 1);
	sync();

	/* the value makes the trigger PROBLEM: its event is written after the trends took the value */
	vrl_test_push_uint(11, 10, hour + 10);
	dc_flush_history();
	sql("create trigger vrl_test_slow before insert on events for each row set @vrl_slept=sleep(30)");
	DBclose();

	pid_t syncer = shm_test::fork_child([]() {
		int num;

		if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
			return 2;

		DCsync_history(VRL_SYNC_PARTIAL, &num);
		return 0;
	});

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	std::string connection = wait_for_answer([this] {
		return sql_value("select id from information_schema.processlist where state='User sleep' and db=database()");
	});

	ASSERT_FALSE(connection.empty());
	kill(syncer, SIGKILL);
	EXPECT_EQ(128 + SIGKILL, shm_test::wait_child(syncer));
	sql("kill " + connection);
	sql("drop trigger vrl_test_slow");

	free_database_cache();

	EXPECT_EQ((std::vector<std::string>{"10"}), rows("select value from history_uint"));
	EXPECT_EQ(std::vector<std::string>{std::to_string(hour) + "|1|10|10|10"},
			rows("select clock,num,value_min,value_avg,value_max from trends_uint"));
}

/* seconds a forked syncer's clock runs ahead of this process's, set from here */
static volatile int *syncer_clock_ahead = nullptr;

static time_t syncer_clock(void)
{
	return dc_test_now + *syncer_clock_ahead;
}

/*
 * A history syncer told to stop while it writes the hour its batch closed: the hour is
 * only in this process then, and the value is in the open hour of the trend cache before
 * the item's value says so.  Its connection goes, so the batch is lost and the hour waits
 * in the syncer: the syncer ends only once the hour is written, by the same pass or, when
 * the pass's minute is over, by the next one; neither hour is lost or counted twice by
 * the flush at shutdown.
 */
TEST_F(HCTest, SyncerStoppedDuringItsTrendsLosesNoHour)
{
	struct
	{
		const char *name;
		int clock_ahead;	/* the syncer's clock when its batch is lost */
	}
	cases[] = {
		{"the same pass writes the batch again", 0},
		{"the pass's minute is over: the next pass writes the hour", 2 * SEC_PER_MIN},
	};
	int hour = (int)(dc_test_now - dc_test_now % 3600) - 3 * 3600;
	std::string gate = "'vrl_gate_" + sql_value("select database()") + "'";
	uint64_t itemid = 10;

	syncer_clock_ahead = (volatile int *)mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
			-1, 0);
	ASSERT_NE(MAP_FAILED, (void *)syncer_clock_ahead);

	/* the closed hour's insert waits for a lock that this process holds until it lets go */
	sql("create trigger vrl_test_slow before insert on trends_uint for each row set @vrl_gate=get_lock(" + gate +
			",30)");

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		std::string id = std::to_string(++itemid);

		*syncer_clock_ahead = 0;
		add_item(itemid, VRL_VALUE_TYPE_UINT);
		sync();

		vrl_test_push_uint(itemid, 4, hour + 10);
		EXPECT_EQ(1, vrl_test_sync_history());
		vrl_test_push_uint(itemid, 6, hour + 3610);
		dc_flush_history();
		DBclose();

		pid_t syncer = shm_test::fork_child([this, gate]() {
			int num;

			vrl_set_common_signal_handlers();
			vrl_dc_time_hook = syncer_clock;

			if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
				return 2;

			for (int i = 0; i < 200 && "NULL" == sql_value("select coalesce(is_used_lock(" + gate + "),'NULL')");
					i++)
			{
				usleep(50000);
			}

			/* the passes of a syncer's loop */
			for (int pass = 0; pass < 3; pass++)
				DCsync_history(VRL_SYNC_PARTIAL, &num);

			return 0;
		});

		ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
		ASSERT_EQ("1", sql_value("select get_lock(" + gate + ",0)"));

		std::string connection = wait_for_answer([this] {
			return sql_value("select id from information_schema.processlist where state='User lock' and"
					" db=database()");
		});

		ASSERT_FALSE(connection.empty());
		kill(syncer, SIGTERM);
		*syncer_clock_ahead = c.clock_ahead;
		sql("kill " + connection);
		sql("do release_lock(" + gate + ")");
		EXPECT_EQ(EXIT_FAILURE, shm_test::wait_child(syncer));

		/* what the flush at shutdown writes */
		int num;

		DCsync_history(VRL_SYNC_FULL, &num);
		DCsync_trends();

		EXPECT_EQ((std::vector<std::string>{"4", "6"}),
				rows("select value from history_uint where itemid=" + id + " order by clock"));
		EXPECT_EQ((std::vector<std::string>{std::to_string(hour) + "|1|4|4|4",
				std::to_string(hour + 3600) + "|1|6|6|6"}),
				rows("select clock,num,value_min,value_avg,value_max from trends_uint where itemid=" + id +
				" order by clock"));
	}

	sql("drop trigger vrl_test_slow");
	munmap((void *)syncer_clock_ahead, sizeof(int));
}

TEST_F(HCTest, RefusedBatchDropsItsValuesWithALineEach)
{
	int now = (int)dc_test_now - 600;

	add_item(21, VRL_VALUE_TYPE_UINT);
	add_item(22, VRL_VALUE_TYPE_FLOAT);
	add_trigger(1, "{1}>0");
	add_function(1, 22, 1);
	sync();

	sql("create trigger vrl_test_refuse before insert on history_uint for each row"
			" signal sqlstate '45000' set message_text='refused'");

	vrl_test_push_uint(21, 1, now, 11);
	vrl_test_push_dbl(22, 2, now, 22);

	vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);
	vrl_test_sync_history();
	std::string text = log.text();

	sql("drop trigger vrl_test_refuse");

	EXPECT_NE(std::string::npos, text.find("value of itemid [21] at " + std::to_string(now) +
			".000000011 was not written: the database transaction failed"));
	EXPECT_NE(std::string::npos, text.find("value of itemid [22] at " + std::to_string(now) +
			".000000022 was not written: the database transaction failed"));
	EXPECT_EQ(0, hc_cache->history_num);
	EXPECT_TRUE(rows("select * from history").empty());
	EXPECT_TRUE(rows("select * from events").empty());

	/* the trigger's change was rolled back in the database and so in the cache */
	EXPECT_EQ(VRL_TRIGGER_VALUE_OK, trigger(1)->value);
	EXPECT_EQ(0, trigger(1)->lastchange);
	EXPECT_EQ(std::vector<std::string>{"0|0"}, rows("select value,lastchange from triggers where triggerid=1"));

	/* the next value goes through and finds the trigger as it was */
	vrl_test_push_dbl(22, 3, now + 1);
	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_EQ(std::vector<std::string>{"1|" + std::to_string(now + 1)},
			rows("select value,lastchange from triggers where triggerid=1"));
}

TEST_F(HCTest, SeveralSyncersLoseAndDuplicateNothing)
{
	const int items_num = 300, values_per_item = 40, syncers = 4;
	int now = (int)dc_test_now - 4 * 3600;

	for (int i = 0; i < items_num; i++)
		add_item((uint64_t)(1000 + i), VRL_VALUE_TYPE_UINT);

	/* pairs of items share a trigger: their batches must not overlap */
	for (int i = 0; i < items_num / 2; i++)
	{
		add_trigger((uint64_t)(100 + i), "{" + std::to_string(2 * i + 1) + "}+{" + std::to_string(2 * i + 2) + "}>1000");
		add_function((uint64_t)(2 * i + 1), (uint64_t)(1000 + 2 * i), (uint64_t)(100 + i));
		add_function((uint64_t)(2 * i + 2), (uint64_t)(1000 + 2 * i + 1), (uint64_t)(100 + i));
	}

	sync();

	for (int v = 0; v < values_per_item; v++)
	{
		for (int i = 0; i < items_num; i++)
			vrl_test_push_uint((uint64_t)(1000 + i), (uint64_t)(v * 100 + i), now + v * 60, i);
	}

	dc_flush_history();
	ASSERT_EQ(items_num * values_per_item, hc_cache->history_num);

	/* a forked process must not share the parent's connection */
	DBclose();

	std::vector<pid_t> children;

	for (int s = 0; s < syncers; s++)
	{
		children.push_back(shm_test::fork_child([]() {
			int num;

			if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
				return 2;

			while (0 != hc_cache->history_num)
			{
				if (0 == DCsync_history(VRL_SYNC_PARTIAL, &num))
					usleep(10000);
			}

			return 0;
		}));
	}

	for (pid_t child : children)
		EXPECT_EQ(0, shm_test::wait_child(child));

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	EXPECT_EQ(0, hc_cache->history_items.num_data);
	EXPECT_EQ(std::to_string(items_num * values_per_item), sql_value("select count(*) from history_uint"));
	EXPECT_EQ(std::to_string(items_num * values_per_item),
			sql_value("select count(*) from (select distinct itemid,clock,ns from history_uint) d"));
	EXPECT_EQ(std::to_string((long)items_num * values_per_item * (values_per_item - 1) * 100 / 2 +
			(long)values_per_item * items_num * (items_num - 1) / 2), sql_value("select sum(value) from history_uint"));

	/* the triggers saw the values: every pair ends above 1000, and no lock is left */
	EXPECT_EQ(std::to_string(items_num / 2), sql_value("select count(*) from triggers where value=1"));

	for (int i = 0; i < items_num / 2; i++)
		EXPECT_EQ(0, trigger((uint64_t)(100 + i))->locked);
}

/*
 * The syncer adds its value to the value cache before the commit, when nobody has cached
 * the item yet.  A request in another process then caches the item: its read of the
 * database cannot see the uncommitted row.  After the commit the item must hold the value.
 */
