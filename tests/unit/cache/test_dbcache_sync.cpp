// History synchronisation against a real MariaDB: values of every type and not-supported
// states from dc_add_history to the history tables, the items, the value cache and the
// triggers; batches in time order; history storage switched off; a full synchronisation
// after a killed syncer; texts from outside written escaped.
#include "test_dbcache_util.h"

#include "cache/valuecache.h"
#include "events/events.h"

#include <algorithm>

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
}  // namespace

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

TEST_F(HCTest, LogPositionWithoutValueMovesTheItemOnly)
{
	vrl_result_t result;
	vrl_timespec_t ts = {(int)dc_test_now - 60, 0};

	add_item(41, VRL_VALUE_TYPE_LOG);
	sync();

	init_result(&result);
	set_result_meta(&result, 12345, 777);
	dc_add_history(41, VRL_VALUE_TYPE_LOG, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);

	/* a result with neither value nor log position is dropped */
	vrl_result_t empty;
	init_result(&empty);
	empty.type = 0;
	dc_add_history(41, VRL_VALUE_TYPE_LOG, 0, &empty, &ts, VRL_ITEM_STATE_NORMAL, nullptr);

	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_TRUE(rows("select * from history_log").empty());
	EXPECT_EQ(std::vector<std::string>{"12345|777"}, rows("select lastlogsize,mtime from items where itemid=41"));
}

TEST_F(HCTest, ValuesOfDeletedDisabledOrRetypedItemsAreDropped)
{
	int now = (int)dc_test_now - 60;

	add_item(51, VRL_VALUE_TYPE_UINT);
	add_item(52, VRL_VALUE_TYPE_UINT, ",status", ",1");
	add_item(53, VRL_VALUE_TYPE_FLOAT);
	sync();

	vrl_test_push_uint(51, 1, now);
	vrl_test_push_uint(52, 2, now);
	vrl_test_push_uint(53, 3, now); /* the item is float now */
	vrl_test_push_uint(59, 4, now); /* no such item */
	vrl_test_push_notsupported(52, "disabled", now + 1);

	EXPECT_EQ(5, vrl_test_sync_history());
	EXPECT_EQ(std::vector<std::string>{"51|1"}, rows("select itemid,value from history_uint"));
	EXPECT_TRUE(rows("select * from history").empty());
	EXPECT_EQ(std::vector<std::string>{"0|"}, rows("select state,error from items where itemid=52"));
	EXPECT_TRUE(rows("select * from events").empty());
}

TEST_F(HCTest, FullSyncWritesItemsOfAKilledSyncer)
{
	int now = (int)dc_test_now - 60;

	add_item(61, VRL_VALUE_TYPE_UINT);
	add_item(62, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>100");
	add_function(1, 61, 1);
	sync();

	vrl_test_push_uint(61, 1, now);
	vrl_test_push_uint(61, 2, now + 1);
	vrl_test_push_uint(62, 3, now);
	dc_flush_history();

	/* a syncer took item 61 and the lock of its trigger, then died */
	LOCK_CACHE_HISTORY;
	const vrl_binary_heap_elem_t *elem = vrl_binary_heap_find_min(&hc_cache->history_queue);
	ASSERT_EQ(61u, elem->key);
	vrl_binary_heap_remove_min(&hc_cache->history_queue);
	UNLOCK_CACHE_HISTORY;
	trigger(1)->locked = 1;

	int num;

	DCsync_history(VRL_SYNC_PARTIAL, &num);
	EXPECT_EQ(1, num);
	EXPECT_EQ(2, hc_cache->history_num);

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
	DCsync_history(VRL_SYNC_FULL, &num);
	std::string text = log.text();

	EXPECT_EQ(2, num);
	EXPECT_EQ(0, hc_cache->history_num);
	EXPECT_NE(std::string::npos, text.find("syncing history data..."));
	EXPECT_NE(std::string::npos, text.find("syncing history data done"));
	EXPECT_EQ((std::vector<std::string>{"61|1", "61|2", "62|3"}),
			rows("select itemid,value from history_uint order by itemid,clock"));
	EXPECT_EQ(0, trigger(1)->locked);
}

TEST_F(HCTest, ItemsLockedByAnotherSyncerWaitInTheQueue)
{
	int now = (int)dc_test_now - 60;

	add_item(71, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>100");
	add_function(1, 71, 1);
	sync();

	vrl_test_push_uint(71, 1, now);
	dc_flush_history();

	/* another syncer holds the trigger: nothing is written, the item stays queued */
	trigger(1)->locked = 1;

	int num;

	EXPECT_EQ(0, DCsync_history(VRL_SYNC_PARTIAL, &num));
	EXPECT_EQ(0, num);
	EXPECT_EQ(1, hc_cache->history_num);
	EXPECT_EQ(1, hc_cache->history_queue.elems_num);
	EXPECT_EQ(VRL_HC_ITEM_STATUS_NORMAL,
			((vrl_hc_item_t *)hc_cache->history_queue.elems[0].data)->status);

	trigger(1)->locked = 0;
	EXPECT_EQ(0, DCsync_history(VRL_SYNC_PARTIAL, &num));
	EXPECT_EQ(1, num);
}

TEST_F(HCTest, PartialSyncStopsStartingBatchesAfterAMinute)
{
	int now = (int)dc_test_now - 600;

	add_item(81, VRL_VALUE_TYPE_UINT);
	sync();

	for (int i = 0; i < 3; i++)
		vrl_test_push_uint(81, (uint64_t)i, now + i);

	dc_flush_history();

	/* the cache's clock jumps past the minute during the first batch */
	vrl_dc_time_hook = []() -> time_t {
		static int calls = 0;
		return dc_test_now + (calls++ > 0 ? 61 : 0);
	};

	int num, next = DCsync_history(VRL_SYNC_PARTIAL, &num);

	EXPECT_EQ(1, num);
	EXPECT_EQ(now + 1, next);
	EXPECT_EQ(2, hc_cache->history_num);
}

TEST_F(HCTest, BatchesTakeAtMost1000Items)
{
	int now = (int)dc_test_now - 600;
	std::string values;

	for (int i = 0; i < 1500; i++)
		values += std::string(0 == i ? "" : ",") + "(" + std::to_string(10000 + i) + ",1,2,'k" + std::to_string(i) +
				"','k',0,3)";

	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type) values " + values);
	sync();

	for (int i = 0; i < 1500; i++)
		vrl_test_push_uint((uint64_t)(10000 + i), (uint64_t)i, now + i % 7);

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);
	EXPECT_EQ(1500, vrl_test_sync_history());
	std::string text = log.text();

	/* two transactions: 1000 values, then 500 */
	size_t first = text.find("insert into history_uint"), second = text.find("insert into history_uint", first + 1);

	ASSERT_NE(std::string::npos, second);
	EXPECT_EQ(std::string::npos, text.find("insert into history_uint", second + 1));
	size_t rows_start = text.find(" values ", first);

	EXPECT_EQ(1000, std::count(text.begin() + (long)rows_start, text.begin() + (long)text.find(";\n", first), '('));
	EXPECT_EQ("1500", sql_value("select count(*) from history_uint"));
}
