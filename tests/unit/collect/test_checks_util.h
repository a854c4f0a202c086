// The fixture of the aggregate and calculated check tests: the shared database fixture
// of testutil.h with, per test, a configuration cache and a value cache in shared
// segments of their own (own IPC keys through a temporary configuration-file path),
// seeding of host groups, hosts, items and history rows relative to the current time,
// and a getter run on an item copy taken from the configuration cache as a poller takes
// it.  Also the outcome record that the external check tests share.
#pragma once

#include "cache/dbconfig.h"
#include "collect/sysinfo.h"
#include "common/shm_test.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* what a getter answered: its code and the result as text ("" when absent) */
struct check_outcome
{
	int ret = FAIL;
	std::string msg;
	bool has_value = false;
	std::string value; /* the unsigned, double ("%.6f"), character or text value */
};

/* runs the getter on the copy; the key the getter reads is the copy's configured key */
typedef int (*check_getter_t)(vrl_dc_item_t *item, vrl_result_t *result);
check_outcome run_check(check_getter_t getter, vrl_dc_item_t *item);

/* one key (or formula) of an item of the value type and what it must give: SUCCEED with
 * the value as text, or (value null) NOTSUPPORTED with the message and no value */
struct check_case
{
	const char *text;
	int value_type;
	const char *value;
	const char *msg;
};

/* reports where the outcome differs from the case; msg replaces the case's message */
void expect_outcome(const check_case &c, const check_outcome &out, const std::string &msg);
inline void expect_outcome(const check_case &c, const check_outcome &out)
{
	expect_outcome(c, out, VRL_NULL2EMPTY_STR(c.msg));
}

class ChecksTest : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"checks"};
	/* the time the test started: history rows are placed relative to it */
	int now = 0;
	/* the id of the next item a test makes to be checked */
	uint64_t next_itemid = 1000000;

	void SetUp() override;
	void TearDown() override;

	/* the configuration cache from the database */
	void sync();

	void add_group(uint64_t groupid, const std::string &name);
	/* a host (status 0 monitored, 1 not monitored) in the groups */
	void add_host(uint64_t hostid, const std::string &name, const std::vector<uint64_t> &groupids, int status = 0);
	/* an item of a host: type 2 (trapper) unless said otherwise; extra is ",column"
	 * list and values appended as they are */
	void add_item(uint64_t itemid, uint64_t hostid, const std::string &key, int value_type, int type = 2,
			const std::string &extra_columns = "", const std::string &extra_values = "");
	/* history rows of an item: (seconds before now, value as text) */
	void add_history(uint64_t itemid, int value_type, const std::vector<std::pair<int, std::string>> &values);

	/* the getter on a cache copy of the item; the test fails when the item is not cached */
	check_outcome check(check_getter_t getter, uint64_t itemid);
};
