// The fixture of the trigger-function tests: the shared database fixture of testutil.h
// and, per test, a value cache and a configuration cache in shared segments of their own
// (own IPC keys through a temporary configuration-file path), removed with their
// semaphores afterwards.  Values are stored as a history syncer stores them: the
// history row, then the value cache.
#pragma once

#include "cache/dbconfig_local.h"
#include "cache/valuecache.h"
#include "common/shm_test.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* 1700352000 is Sunday 2023-11-19 00:00:00 UTC */
#define EF_NOW 1700352000

/* one stored value: its time stamp and its value as text; the log fields are read only
 * for log items */
struct ef_value
{
	int sec;
	int ns;
	std::string value;
	std::string source = "";
	int severity = 0;
	int logeventid = 0;
	int timestamp = 0;
};

/* one function call and what it must give: the value, or FAIL (value null) with the
 * error text ("" for an error left untouched) */
struct ef_case
{
	const char *function;
	const char *parameters;
	const char *value;
	const char *error = "";
};

class EvalfuncTest : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"evalfunc"};
	std::string old_tz;
	bool tz_set = false;

	void SetUp() override;
	void TearDown() override;

	/* the clock of the value cache */
	static void set_cache_clock(time_t now);

	/* an item copy that is not taken from the configuration cache */
	static vrl_dc_item_t make_item(uint64_t itemid, int value_type, uint64_t hostid = 1);

	/* stores the values (oldest first) in the history table and the value cache */
	void store(uint64_t itemid, int value_type, const std::vector<ef_value> &values);

	/* makes the value cache hold the item (an empty history so far) */
	void cache_item(uint64_t itemid, int value_type);

	/* the local time zone for the date and time functions */
	void set_timezone(const char *tz);

	/* evaluates one case and reports a mismatch */
	void check(const vrl_dc_item_t &item, const ef_case &c, int now = EF_NOW);
	void check(const vrl_dc_item_t &item, const std::vector<ef_case> &cases, int now = EF_NOW);

	/* the configuration cache from the database, with the given clock for item creation */
	void sync_configuration(time_t now);
	/* seeds a monitored host and a trapper item of it */
	void add_host(uint64_t hostid, const std::string &name);
	void add_item(uint64_t itemid, uint64_t hostid, const std::string &key, int value_type,
			const std::string &units = "", uint64_t valuemapid = 0);
};
