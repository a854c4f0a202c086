// The fixture of the discovery and deletion tests: the shared test database emptied of
// what the tests make, a monitored host 10001 "h1" with an agent interface 1 and a
// trapper discovery rule 100 "lld.fs" (text value), and per test the configuration cache
// in segments of its own (own IPC keys through a temporary configuration-file path) and
// the IT-services lock.  Values go to lld_process_discovery_rule as the history intake
// hands them over, after a configuration synchronisation.
#pragma once

#include "cache/dbconfig_local.h"
#include "common/shm_test.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#define LLD_HOSTID 10001
#define LLD_RULEID 100

class LLDTest : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"lld"};

	void SetUp() override;
	void TearDown() override;
	/* what a suite adds to the fixture's configuration, after SetUp has made it */
	virtual void seed() {}

	/* item prototype 101 "Free on {#FSNAME}", key vfs.fs.size[{#FSNAME},free] */
	void fs_item_prototype(const std::string &more_columns = "", const std::string &more_values = "")
	{
		item_prototype(101, "Free on {#FSNAME}", "vfs.fs.size[{#FSNAME},free]", LLD_RULEID, more_columns, more_values);
	}

	/* synchronises the configuration cache and processes one value of the rule */
	void process(const std::string &value, uint64_t ruleid = LLD_RULEID);

	/* statements separated by ";\n" run as one text (literals may hold ";") */
	void exec(const std::string &statements);

	/* an item prototype of the rule (trapper, unsigned) with its item_discovery row */
	void item_prototype(uint64_t itemid, const std::string &name, const std::string &key, uint64_t ruleid = LLD_RULEID,
			const std::string &more_columns = "", const std::string &more_values = "");
	/* a trigger prototype over "{functionid}" references: functions (functionid, itemid,
	 * function, parameter) */
	struct function_t
	{
		uint64_t functionid;
		uint64_t itemid;
		std::string function;
		std::string parameter;
	};
	void trigger_prototype(uint64_t triggerid, const std::string &description, const std::string &expression,
			const std::vector<function_t> &functions, int priority = 3);
	/* a graph prototype with graph items (gitemid, itemid, color) */
	struct gitem_t
	{
		uint64_t gitemid;
		uint64_t itemid;
		std::string color;
	};
	void graph_prototype(uint64_t graphid, const std::string &name, const std::vector<gitem_t> &gitems);
	void dependency(uint64_t down, uint64_t up);

	/* the rule's error text */
	std::string rule_error(uint64_t ruleid = LLD_RULEID);
	/* a count of a select of one number */
	int count(const std::string &query);

	/* a JSON value of rows, each a list of macro and value pairs (values as JSON) */
	static std::string value(const std::vector<std::vector<std::pair<std::string, std::string>>> &rows);
	/* rows with one string macro: {"data":[{"{#NAME}":"a"},...]} */
	static std::string names(const std::string &macro, const std::vector<std::string> &values);
	static std::string quoted(const std::string &text);
	/* how many times needle occurs in text */
	static int occurrences(const std::string &text, const std::string &needle);
	/* the state of an item as the configuration cache last knows it stored */
	static int cached_db_state(uint64_t itemid);

	int now = 0;
};
