// The fixture of the trigger, event, macro and IT-service tests (see test_triggers_util.h).
#include "test_triggers_util.h"

#include "cache/dbcache_local.h"
#include "cache/valuecache.h"
#include "common/result.h"
#include "common/mutexs.h"
#include "db/db.h"
#include "events/services.h"
#include "events/trigger.h"
#include "common/settings.h"

#include <cstdlib>

// Gives each test a fresh database and fresh caches: SetUp empties the tables, sets the cache
// sizes and only then creates the caches and the IT-services lock, and TearDown takes them away
// again. The add_* helpers write rows to the database alone, so a test calls sync() before it
// expects the configuration cache to know them. evaluate() works on private copies of the
// triggers, which the test hands back to free_copies(). The caches, the CONFIG_* settings and the
// clock below are globals shared by the tests of the program.
static time_t tr_config_now;

// Returns the same second until the next SetUp, so whatever reads the time through
// vrl_dc_time_hook sees a clock that stands still during a test.
static time_t tr_config_clock(void)
{
	return tr_config_now;
}

void TRTest::SetUp()
{
	vrl_test_db_fixture::SetUp();

	// A fatal assertion in the base SetUp returns from that method only, so it has to be checked
	// here before the tables are touched.
	if (HasFatalFailure())
		return;

	ASSERT_FALSE(conf.path.empty()) << "no temporary configuration file";

	// Referring rows go before the rows they refer to, such as functions before triggers and
	// items. Hosts can refer to other hosts through proxy_hostid, so that column is cleared before
	// they are deleted.
	sql("delete from service_alarms;delete from services_links;delete from services;delete from events;"
			"delete from trigger_depends;delete from functions;delete from triggers;delete from items;"
			"delete from interface;delete from hostmacro;delete from hosts_templates;delete from host_inventory;"
			"update hosts set proxy_hostid=null;delete from hosts;delete from globalmacro;delete from expressions;"
			"delete from regexps;delete from history;delete from history_uint;delete from history_str;"
			"delete from history_text;delete from history_log;delete from trends;delete from trends_uint;"
			"delete from ids;delete from config;"
			"insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
				" values (1,1,1,600)");

	CONFIG_CONF_CACHE_SIZE = 16 * VRL_MEBIBYTE;
	CONFIG_TIMER_FORKS = 1;
	CONFIG_POLLER_FORKS = 1;
	CONFIG_UNREACHABLE_POLLER_FORKS = 1;
	CONFIG_PINGER_FORKS = 1;
	CONFIG_TIMEOUT = 3;
	CONFIG_HISTORY_CACHE_SIZE = 16 * VRL_MEBIBYTE;
	CONFIG_HISTORY_INDEX_CACHE_SIZE = 4 * VRL_MEBIBYTE;
	CONFIG_TRENDS_CACHE_SIZE = 4 * VRL_MEBIBYTE;
	CONFIG_VALUE_CACHE_SIZE = 8 * VRL_MEBIBYTE;

	// With the real time at 10000, now is 9400 and the hooked clock stands at 5800. A test can
	// therefore stamp values up to ten minutes after now without reaching the future.
	now = (int)time(nullptr) - 600;
	tr_config_now = now - 3600;
	vrl_dc_time_hook = tr_config_clock;

	init_configuration_cache();
	init_database_cache();
	vrl_vc_init();
	vrl_create_itservices_lock();
}

void TRTest::TearDown()
{
	vrl_destroy_itservices_lock();

	// Google Test runs TearDown even when SetUp failed, so the cache may not have been made.
	if (nullptr != hc_cache)
		free_database_cache();

	vrl_vc_destroy();

	if (nullptr != config_cache)
		free_configuration_cache();

	// The hook outlives the fixture object; left set, it would give later tests the frozen second.
	vrl_dc_time_hook = nullptr;

	shm_test::remove_ipc(conf.path);

	vrl_test_db_fixture::TearDown();
}

vrl_cached_trigger_t *TRTest::cached_trigger(uint64_t triggerid)
{
	// This is the cache's own entry, not a copy, so a write through the pointer changes the cache.
	return (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers, &triggerid);
}

void TRTest::add_host(uint64_t hostid, const std::string &name, int status)
{
	std::string id = std::to_string(hostid);

	sql("insert into hosts (hostid,host,name,status) values (" + id + ",'" + name + "','" + name + " visible'," +
			std::to_string(status) + ")");
	// The remainder keeps the last octet within 0 to 249: host 10001 gets 1, and hosts whose ids
	// differ by 250 share an address.
	sql("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values (" + id + "," + id +
			",1,1,1,'10.0.0." + std::to_string(hostid % 250) + "','" + name + ".example','10050')");
}

void TRTest::add_item(uint64_t itemid, uint64_t hostid, const std::string &key, int value_type, int status)
{
	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,status) values (" +
			std::to_string(itemid) + "," + std::to_string(hostid) + ",2,'" + key + "','" + key + "',0," +
			std::to_string(value_type) + "," + std::to_string(status) + ")");
}

void TRTest::add_trigger(uint64_t triggerid, const std::string &expression, int priority, int type,
		const std::string &description)
{
	// Only the expression is escaped, so a description must come without quotes.
	char *esc = DBdyn_escape_string(expression.c_str());

	sql("insert into triggers (triggerid,expression,description,status,value,state,priority,type) values (" +
			std::to_string(triggerid) + ",'" + esc + "','" +
			(description.empty() ? "trigger " + std::to_string(triggerid) : description) + "',0,0,0," +
			std::to_string(priority) + "," + std::to_string(type) + ")");
	vrl_free(esc);
}

void TRTest::add_function(uint64_t functionid, uint64_t itemid, uint64_t triggerid, const std::string &function,
		const std::string &parameter)
{
	sql("insert into functions (functionid,itemid,triggerid,function,parameter) values (" +
			std::to_string(functionid) + "," + std::to_string(itemid) + "," + std::to_string(triggerid) + ",'" +
			function + "','" + parameter + "')");
}

void TRTest::add_simple_trigger(uint64_t triggerid, uint64_t itemid, const std::string &rest,
		const std::string &function, const std::string &parameter, int priority, int type)
{
	// The trigger's id serves as the function's id too: trigger 7 with rest ">5" is stored as
	// "{7}>5" with function 7. Functions added by hand must keep clear of such ids.
	add_trigger(triggerid, "{" + std::to_string(triggerid) + "}" + rest, priority, type);
	add_function(triggerid, itemid, triggerid, function, parameter);
}

void TRTest::add_dependency(uint64_t triggerid_down, uint64_t triggerid_up)
{
	// Not reset between tests, so the ids keep growing through the whole run.
	static uint64_t next = 1;

	sql("insert into trigger_depends (triggerdepid,triggerid_down,triggerid_up) values (" + std::to_string(next++) +
			"," + std::to_string(triggerid_down) + "," + std::to_string(triggerid_up) + ")");
}

// An id without a row in the database is reported as a failure and left out, so the result can be
// shorter than triggerids and positions may shift.
std::vector<vrl_dc_trigger_t *> TRTest::evaluate(const std::vector<uint64_t> &triggerids, int sec)
{
	std::vector<vrl_dc_trigger_t *> copies;
	vrl_vector_ptr_t triggers;

	vrl_vector_ptr_create(&triggers);

	for (uint64_t triggerid : triggerids)
	{
		auto *trigger = (vrl_dc_trigger_t *)vrl_malloc(nullptr, sizeof(vrl_dc_trigger_t));
		int errcode;

		DCconfig_get_triggers_by_triggerids(trigger, &triggerid, &errcode, 1);

		/* a trigger without functions is not cached: its copy is made from the row */
		if (SUCCEED != errcode)
		{
			std::vector<std::string> row = rows("select expression,value from triggers where triggerid=" +
					std::to_string(triggerid));

			if (row.empty())
			{
				ADD_FAILURE() << "trigger " << triggerid << " does not exist";
				vrl_free(trigger);
				continue;
			}

			// The columns are joined with "|", which an expression may hold as well, while the
			// value is a plain number. Splitting at the last bar turns "{5}>5|{6}>1|0" into the
			// expression "{5}>5|{6}>1" and the value 0.
			size_t bar = row[0].rfind('|');

			memset(trigger, 0, sizeof(vrl_dc_trigger_t));
			trigger->triggerid = triggerid;
			// The strings are heap copies because free_copies() passes these triggers to
			// DCclean_trigger just like those filled from the cache.
			trigger->description = vrl_strdup(nullptr, "");
			trigger->expression_orig = vrl_strdup(nullptr, row[0].substr(0, bar).c_str());
			trigger->error = vrl_strdup(nullptr, "");
			trigger->value = (unsigned char)std::stoi(row[0].substr(bar + 1));
			trigger->new_value = VRL_TRIGGER_VALUE_UNKNOWN;
		}

		trigger->timespec = {sec, 0};
		copies.push_back(trigger);
		vrl_vector_ptr_append(&triggers, trigger);
	}

	evaluate_expressions(&triggers);
	// Only the vector goes; the triggers it pointed to live on in copies.
	vrl_vector_ptr_destroy(&triggers);

	return copies;
}

void TRTest::free_copies(std::vector<vrl_dc_trigger_t *> &triggers)
{
	for (vrl_dc_trigger_t *trigger : triggers)
	{
		DCclean_trigger(trigger);
		vrl_free(trigger);
	}

	// Leaves no dangling pointers behind, so a second call does nothing.
	triggers.clear();
}
