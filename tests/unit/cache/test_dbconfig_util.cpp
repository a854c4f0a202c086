// Helpers of the configuration-cache tests (see test_dbconfig_util.h): the fixture with
// its own IPC keys and clock, and SQL seeding.
#include "test_dbconfig_util.h"

#include "common/mutexs.h"
#include "common/settings.h"

#include <cstdlib>

// Gives each test an emptied configuration in the database, a fresh cache and a clock that stands
// still. SetUp clears the tables, sets the options and then creates the cache; TearDown undoes
// this in reverse. The add_ methods write database rows only, so a test seeds first, calls sync()
// to load the rows, and then inspects the cache through the lookup methods. Time moves only when a
// test assigns dc_test_now.
time_t dc_test_now = 0;

static time_t dc_test_clock(void)
{
	return dc_test_now;
}

void DCTest::SetUp()
{
	vrl_test_db_fixture::SetUp();

	// A fatal failure in the base fixture only returns from that function, so it has to be checked
	// here before any SQL is sent.
	if (HasFatalFailure())
		return;

	ASSERT_FALSE(conf.path.empty()) << "no temporary configuration file";

	/* an empty configuration with a known config row */
	sql("delete from trigger_depends;delete from functions;delete from triggers;delete from items;"
			"delete from interface;delete from hostmacro;delete from hosts_templates;delete from host_inventory;"
			"update hosts set proxy_hostid=null;delete from hosts;delete from globalmacro;delete from expressions;"
			"delete from regexps;delete from conditions;delete from actions;delete from config;"
			"insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
				" values (1,1,1,600)");

	// Set again for every test and before the cache is created, so a test may change these options
	// without affecting the next one.
	CONFIG_CONF_CACHE_SIZE = 16 * VRL_MEBIBYTE;
	CONFIG_TIMER_FORKS = 1;
	CONFIG_POLLER_FORKS = 5;
	CONFIG_UNREACHABLE_POLLER_FORKS = 1;
	CONFIG_IPMIPOLLER_FORKS = 1;
	CONFIG_PINGER_FORKS = 1;
	CONFIG_JAVAPOLLER_FORKS = 1;
	CONFIG_TIMEOUT = 3;
	CONFIG_UNREACHABLE_DELAY = 15;
	CONFIG_UNREACHABLE_PERIOD = 45;
	CONFIG_UNAVAILABLE_DELAY = 60;
	CONFIG_PROXYCONFIG_FREQUENCY = 3600;
	CONFIG_PROXYDATA_FREQUENCY = 1;

	// The clock gets its start value before the hook is installed, so the cache never reads the
	// initial 0.
	dc_test_now = time(nullptr);
	vrl_dc_time_hook = dc_test_clock;

	init_configuration_cache();
}

void DCTest::TearDown()
{
	// TearDown also runs after a SetUp that failed early, when there may be no cache to free.
	if (nullptr != config_cache)
		free_configuration_cache();

	vrl_dc_time_hook = nullptr;

	shm_test::remove_ipc(conf.path);

	vrl_test_db_fixture::TearDown();
}

vrl_cached_item_t *DCTest::item(uint64_t itemid)
{
	return (vrl_cached_item_t *)vrl_hashset_search(&config_cache->items, &itemid);
}

vrl_cached_host_t *DCTest::host(uint64_t hostid)
{
	return (vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &hostid);
}

vrl_cached_trigger_t *DCTest::trigger(uint64_t triggerid)
{
	return (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers, &triggerid);
}

vrl_cached_interface_t *DCTest::interface(uint64_t interfaceid)
{
	return (vrl_cached_interface_t *)vrl_hashset_search(&config_cache->interfaces, &interfaceid);
}

vrl_cached_host_t *DCTest::host_by_name(const char *name)
{
	vrl_cached_host_name_t key, *entry;

	// Only the name is filled in; host_ptr stays unset, so this key is fit for searching and
	// nothing else.
	key.host = name;

	if (nullptr == (entry = (vrl_cached_host_name_t *)vrl_hashset_search(&config_cache->hosts_h, &key)))
		return nullptr;

	return entry->host_ptr;
}

// Searches hosts_p, an index separate from the hosts_h that host_by_name uses.
vrl_cached_host_t *DCTest::proxy_by_name(const char *name)
{
	vrl_cached_host_name_t key, *entry;

	key.host = name;

	if (nullptr == (entry = (vrl_cached_host_name_t *)vrl_hashset_search(&config_cache->hosts_p, &key)))
		return nullptr;

	return entry->host_ptr;
}

void DCTest::add_host(uint64_t hostid, const std::string &name, int status, uint64_t proxy_hostid)
{
	std::string id = std::to_string(hostid);

	sql("insert into hosts (hostid,host,name,status,proxy_hostid) values (" + id + ",'" + name + "','" + name +
			" visible'," + std::to_string(status) + "," +
			(0 == proxy_hostid ? std::string("null") : std::to_string(proxy_hostid)) + ")");

	// Hosts with status 5 or 6 get no interface row. For the others the last octet is hostid %
	// 250, so hosts 1 and 251 share an address.
	if (5 != status && 6 != status)
	{
		sql("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values (" + id + "," + id +
				",1,1,1,'10.0.0." + std::to_string(hostid % 250) + "','" + name + ".example','10050')");
	}
}

void DCTest::add_item(uint64_t itemid, uint64_t hostid, int type, const std::string &key, int delay,
		const std::string &extra_columns, const std::string &extra_values)
{
	std::string host_id = std::to_string(hostid);

	// The interfaceid is the hostid, matching the row add_host creates. Extra columns and values
	// need a leading comma each and the same order, such as ",history" with ",7".
	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,interfaceid,status" + extra_columns +
			") values (" + std::to_string(itemid) + "," + host_id + "," + std::to_string(type) + ",'" + key +
			"','" + key + "'," + std::to_string(delay) + ",3," + host_id + ",0" + extra_values + ")");
}

// Writes the trigger row alone; each function named in the expression needs its own add_function
// call.
void DCTest::add_trigger(uint64_t triggerid, const std::string &expression, int status)
{
	sql("insert into triggers (triggerid,expression,description,status,value,state,priority) values (" +
			std::to_string(triggerid) + ",'" + expression + "','trigger " + std::to_string(triggerid) + "'," +
			std::to_string(status) + ",0,0,2)");
}

// The functionid is the number the trigger's expression carries in braces: function 5 is written
// there as {5}.
void DCTest::add_function(uint64_t functionid, uint64_t itemid, uint64_t triggerid, const std::string &function,
		const std::string &parameter)
{
	sql("insert into functions (functionid,itemid,triggerid,function,parameter) values (" +
			std::to_string(functionid) + "," + std::to_string(itemid) + "," + std::to_string(triggerid) + ",'" +
			function + "','" + parameter + "')");
}
