// Helpers of the history-cache tests (see test_dbcache_util.h).
#include "test_dbcache_util.h"

#include "cache/valuecache.h"
#include "common/settings.h"

bool HCTest::destroyed = false;

void hc_test_destroy(void)
{
	vrl_mem_destroy(hc_mem);
	vrl_mem_destroy(hc_index_mem);
	vrl_mem_destroy(trend_mem);
	hc_mem = hc_index_mem = trend_mem = nullptr;
	hc_cache = nullptr;
	hc_ids = nullptr;
	vrl_mutex_destroy(&hc_cache_lock);
	vrl_mutex_destroy(&hc_ids_lock);
	vrl_mutex_destroy(&hc_trends_lock);
}

void HCTest::SetUp()
{
	DCTest::SetUp();

	if (HasFatalFailure())
		return;

	/* The clock stands at minute 10 of the hour before the current one, whatever the time
	 * of day: from minute 55 on, the first batch would write every hour but the current
	 * one (the trend cache's hourly pass), which only the tests of that pass ask for. */
	dc_test_now = dc_test_now - dc_test_now % SEC_PER_HOUR - SEC_PER_HOUR + 10 * SEC_PER_MIN;

	sql("delete from history;delete from history_uint;delete from history_str;delete from history_text;"
			"delete from history_log;delete from trends;delete from trends_uint;delete from events;"
			"delete from ids");

	CONFIG_HISTORY_CACHE_SIZE = 16 * VRL_MEBIBYTE;
	CONFIG_HISTORY_INDEX_CACHE_SIZE = 4 * VRL_MEBIBYTE;
	CONFIG_TRENDS_CACHE_SIZE = 4 * VRL_MEBIBYTE;
	CONFIG_VALUE_CACHE_SIZE = 8 * VRL_MEBIBYTE;

	init_database_cache();
	vrl_vc_init();
	destroyed = false;

	add_host(1, "alpha");
}

void HCTest::TearDown()
{
	if (!destroyed && nullptr != hc_cache)
		free_database_cache();

	vrl_vc_destroy();

	DCTest::TearDown();
}

void HCTest::add_item(uint64_t itemid, int value_type, const std::string &extra_columns,
		const std::string &extra_values)
{
	std::string id = std::to_string(itemid);

	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type" + extra_columns + ") values (" + id +
			",1,2,'trap" + id + "','trap" + id + "',0," + std::to_string(value_type) + extra_values + ")");
}
