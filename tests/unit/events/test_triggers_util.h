// The fixture of the trigger, event, macro and IT-service tests: the shared database
// fixture of testutil.h and, per test, the configuration, history and value caches in
// shared segments of their own (own IPC keys through a temporary configuration-file
// path) and the IT-services lock.  Values go the history road (the helpers of
// testutil.h): dc_add_history, then DCsync_history.
#pragma once

#include "cache/dbconfig_local.h"
#include "cache/dbcache.h"
#include "common/shm_test.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class TRTest : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"triggers"};
	int now = 0; /* a recent second, the base of the tests' time stamps */

	/* empties the tables the tests fill and makes the caches */
	void SetUp() override;
	void TearDown() override;

	void sync()
	{
		DCsync_configuration();
	}

	/* the cached trigger (the tests run in one process) */
	static vrl_cached_trigger_t *cached_trigger(uint64_t triggerid);

	/* a monitored host with a main agent interface (interfaceid = hostid) */
	void add_host(uint64_t hostid, const std::string &name, int status = 0);
	/* a trapper item without interface */
	void add_item(uint64_t itemid, uint64_t hostid, const std::string &key, int value_type = 3, int status = 0);
	void add_trigger(uint64_t triggerid, const std::string &expression, int priority = 2, int type = 0,
			const std::string &description = "");
	void add_function(uint64_t functionid, uint64_t itemid, uint64_t triggerid, const std::string &function = "last",
			const std::string &parameter = "0");
	/* trigger with one function: "{functionid}" + rest, e.g. ">5" */
	void add_simple_trigger(uint64_t triggerid, uint64_t itemid, const std::string &rest,
			const std::string &function = "last", const std::string &parameter = "0", int priority = 2,
			int type = 0);
	void add_dependency(uint64_t triggerid_down, uint64_t triggerid_up);

	/* evaluates copies of the given cached triggers as the history road does, at the
	 * time stamp; the copies are freed by the caller with free_copies */
	std::vector<vrl_dc_trigger_t *> evaluate(const std::vector<uint64_t> &triggerids, int sec);
	static void free_copies(std::vector<vrl_dc_trigger_t *> &triggers);
};
