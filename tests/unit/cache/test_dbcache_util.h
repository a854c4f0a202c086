// Helpers of the history-cache tests: a fixture on top of the configuration-cache
// fixture that adds the history, trend and identifier caches (and the value cache), clears
// the history, trend and event tables, and pushes values the way collectors do.
#pragma once

#include "test_dbconfig_util.h"

#include "cache/dbcache_local.h"
#include "collect/sysinfo.h"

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

	/* one value through dc_add_history (no flush) */
	void push_uint(uint64_t itemid, uint64_t value, int sec, int ns = 0);
	void push_dbl(uint64_t itemid, double value, int sec, int ns = 0);
	void push_text(uint64_t itemid, unsigned char value_type, const std::string &text, int sec, int ns = 0);
	void push_notsupported(uint64_t itemid, const std::string &error, int sec, int ns = 0);

	/* flushes the buffer and synchronises until nothing is left; the values written */
	int sync_all();

	static bool destroyed;
};

/* the history cache without a final synchronisation (tests without a database) */
void hc_test_destroy(void);
