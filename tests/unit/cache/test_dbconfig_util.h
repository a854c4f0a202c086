// Helpers of the configuration-cache tests: the shared database fixture of testutil.h,
// with every test's own cache (own IPC keys through its own configuration-file path), an
// empty configuration, seeding of hosts, items and triggers, and a settable cache clock.
#pragma once

#include "cache/dbconfig_local.h"
#include "common/shm_test.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* the cache's clock while a test runs: vrl_dc_time() answers this value */
extern time_t dc_test_now;

class DCTest : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"dbconfig"};

	void SetUp() override;
	void TearDown() override;

	void sync()
	{
		DCsync_configuration();
	}

	/* direct looks at the cache (the tests run in one process, no other user) */
	static vrl_cached_item_t *item(uint64_t itemid);
	static vrl_cached_host_t *host(uint64_t hostid);
	static vrl_cached_trigger_t *trigger(uint64_t triggerid);
	static vrl_cached_interface_t *interface(uint64_t interfaceid);
	static vrl_cached_host_t *host_by_name(const char *name);
	static vrl_cached_host_t *proxy_by_name(const char *name);

	/* seeds a monitored host with a main agent interface (interfaceid = hostid) */
	void add_host(uint64_t hostid, const std::string &name, int status = 0, uint64_t proxy_hostid = 0);
	/* seeds an item on a host; extra is ",column" list and values appended as they are */
	void add_item(uint64_t itemid, uint64_t hostid, int type, const std::string &key, int delay = 60,
			const std::string &extra_columns = "", const std::string &extra_values = "");
	/* seeds a trigger with one function per given item: "{functionid}" joined by "+" ... */
	void add_trigger(uint64_t triggerid, const std::string &expression, int status = 0);
	void add_function(uint64_t functionid, uint64_t itemid, uint64_t triggerid, const std::string &function = "last",
			const std::string &parameter = "0");
};
