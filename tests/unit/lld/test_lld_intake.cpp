// What the value intake hands to low-level discovery through the hook this library
// registers in the cache (lld_register_hooks): a rule's value goes to the discovery at
// once, in the receiving process, and never into the history cache.
#include "test_dbcache_util.h"
#include "testutil.h"

#include "lld/lld.h"

#include <gtest/gtest.h>

namespace
{
uint64_t stat(int code)
{
	return *(uint64_t *)DCget_stats(code);
}

/* the discovery hook is registered before any fixture runs, as the server's main() does */
class lld_hooks_environment : public testing::Environment
{
public:
	void SetUp() override
	{
		lld_register_hooks();
	}
};

testing::Environment *const hooks_env = testing::AddGlobalTestEnvironment(new lld_hooks_environment);
}  // namespace

TEST_F(HCTest, DiscoveryRuleValuesNeverEnterTheCache)
{
	vrl_result_t result;
	vrl_timespec_t ts = {1000, 0};

	init_result(&result);
	SET_TEXT_RESULT(&result, vrl_strdup(nullptr, "{\"data\":[]}"));

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);
	dc_add_history(1, VRL_VALUE_TYPE_TEXT, VRL_FLAG_DISCOVERY_RULE, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	dc_flush_history();
	std::string text = log.text();

	free_result(&result);

	/* handed to discovery at once, in this process */
	EXPECT_NE(std::string::npos, text.find("In lld_process_discovery_rule() itemid:1\n"));
	EXPECT_EQ(0u, stat(VRL_STATS_HISTORY_COUNTER));
	EXPECT_EQ(0, hc_cache->history_num);

	/* a rule that fails is a state like any other item's */
	dc_add_history(1, VRL_VALUE_TYPE_TEXT, VRL_FLAG_DISCOVERY_RULE, nullptr, &ts, VRL_ITEM_STATE_NOTSUPPORTED, "bad");
	dc_flush_history();
	EXPECT_EQ(1, hc_cache->history_num);
}
