// Shared helpers of the unit-test programs of the cache library and above (see
// testutil.h): values on the history road, in as a collector hands them over and out as a
// history syncer writes them.
#include "testutil.h"

#include "cache/dbcache.h"
#include "cache/dbcache_local.h"
#include "common/result.h"

#include <string>

/* ---- values on the history road ------------------------------------------------------ */

void vrl_test_push_uint(uint64_t itemid, uint64_t value, int sec, int ns)
{
	vrl_result_t result;
	vrl_timespec_t ts = {sec, ns};

	init_result(&result);
	SET_UI64_RESULT(&result, value);
	dc_add_history(itemid, VRL_VALUE_TYPE_UINT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);
}

void vrl_test_push_dbl(uint64_t itemid, double value, int sec, int ns)
{
	vrl_result_t result;
	vrl_timespec_t ts = {sec, ns};

	init_result(&result);
	SET_DBL_RESULT(&result, value);
	dc_add_history(itemid, VRL_VALUE_TYPE_FLOAT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);
}

void vrl_test_push_text(uint64_t itemid, unsigned char value_type, const std::string &text, int sec, int ns)
{
	vrl_result_t result;
	vrl_timespec_t ts = {sec, ns};

	init_result(&result);
	SET_TEXT_RESULT(&result, vrl_strdup(nullptr, text.c_str()));
	dc_add_history(itemid, value_type, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);
}

void vrl_test_push_notsupported(uint64_t itemid, const std::string &error, int sec, int ns)
{
	vrl_timespec_t ts = {sec, ns};

	dc_add_history(itemid, VRL_VALUE_TYPE_UINT, 0, nullptr, &ts, VRL_ITEM_STATE_NOTSUPPORTED, error.c_str());
}

int vrl_test_sync_history()
{
	int total = 0, num;

	dc_flush_history();

	do
	{
		DCsync_history(VRL_SYNC_PARTIAL, &num);
		total += num;
	}
	while (0 != hc_cache->history_num && 0 != num);

	return total;
}
