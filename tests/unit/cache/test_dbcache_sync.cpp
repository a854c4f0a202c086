// History synchronisation against a real MariaDB: log positions without a value, values
// of deleted, disabled or retyped items, a full synchronisation after a killed syncer,
// trigger locks held by another syncer and the limits of a batch.  (Values of every type
// with their triggers and events: tests/unit/events/test_history_batch.cpp.)
#include "test_dbcache_util.h"

#include "cache/valuecache.h"

#include <algorithm>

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
	ASSERT_EQ(61u, ((const vrl_hc_item_t *)elem->data)->itemid);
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
