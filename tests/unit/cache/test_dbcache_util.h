// Helpers of the history-cache tests: a fixture on top of the configuration-cache
// fixture that adds the history, trend and identifier caches (and the value cache) and
// clears the history, trend and event tables; values go in and out through the
// history-road helpers of testutil.h.
#pragma once

#include "test_dbconfig_util.h"

#include "cache/dbcache_local.h"
#include "common/result.h"

#include <string>
#include <vector>

class HCTest : public DCTest
{
protected:
	void SetUp() override;
	void TearDown() override;

	/* seeds a trapper item on host 1 with the given value type and extra columns */
	void add_item(uint64_t itemid, int value_type, const std::string &extra_columns = "",
			const std::string &extra_values = "");

	static bool destroyed;
};

/* the history cache without a final synchronisation (tests without a database) */
void hc_test_destroy(void);
