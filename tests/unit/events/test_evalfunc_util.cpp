// The fixture of the trigger-function tests (see test_evalfunc_util.h).
#include "test_evalfunc_util.h"

#include "common/mutexs.h"
#include "db/db.h"
#include "events/evalfunc.h"
#include "common/settings.h"

#include <cstdlib>

// Gives each test an emptied database and two fresh caches that run on the two settable clocks
// below. SetUp builds the configuration cache first and the value cache second; TearDown releases
// them in reverse, then lets the database fixture go. store feeds the database and the value cache
// with the same values, and check compares what evaluate_function makes of them with the expected
// result. The clocks are independent: set_cache_clock moves one, sync_configuration the other.
static time_t ef_cache_now = EF_NOW;
static time_t ef_config_now = EF_NOW;

// The hook is a plain function without arguments, so its time lives in a file-level variable and
// not in the fixture object.
static time_t ef_cache_clock(void)
{
	return ef_cache_now;
}

static time_t ef_config_clock(void)
{
	return ef_config_now;
}

void EvalfuncTest::SetUp()
{
	vrl_test_db_fixture::SetUp();

	// A fatal assertion in the base SetUp returns only from that function, so without this test
	// the statements below would still run.
	if (HasFatalFailure())
		return;

	ASSERT_FALSE(conf.path.empty()) << "no temporary configuration file";

	/* children before their parents: an item may name a value map */
	sql("delete from history;delete from history_uint;delete from history_str;delete from history_text;"
			"delete from history_log;delete from functions;delete from triggers;delete from items;"
			"delete from mappings;delete from valuemaps;delete from interface;delete from hostmacro;"
			"delete from hosts_templates;delete from host_inventory;update hosts set proxy_hostid=null;"
			"delete from hosts;delete from globalmacro;delete from expressions;delete from regexps;"
			"delete from config;"
			"insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
				" values (1,1,1,600)");

	CONFIG_CONF_CACHE_SIZE = 8 * VRL_MEBIBYTE;
	CONFIG_TIMER_FORKS = 1;
	CONFIG_POLLER_FORKS = 1;
	CONFIG_UNREACHABLE_POLLER_FORKS = 1;
	CONFIG_PINGER_FORKS = 1;
	CONFIG_TIMEOUT = 3;

	// The variable outlives a test, and an earlier sync_configuration may have moved it. It is
	// reset and hooked in before the cache is created.
	ef_config_now = EF_NOW;
	vrl_dc_time_hook = ef_config_clock;
	init_configuration_cache();

	CONFIG_VALUE_CACHE_SIZE = 16 * VRL_MEBIBYTE;
	set_cache_clock(EF_NOW);
	vrl_vc_set_time_func(ef_cache_clock);
	vrl_vc_init();
}

void EvalfuncTest::TearDown()
{
	vrl_vc_destroy();
	vrl_vc_set_time_func(nullptr);

	// googletest calls TearDown even when SetUp ended early on a fatal assertion, so the cache may
	// not exist.
	if (nullptr != config_cache)
		free_configuration_cache();

	// The hook is global: left in place, it would impose this clock on later tests of the same
	// process.
	vrl_dc_time_hook = nullptr;

	if (tz_set)
	{
		if (old_tz.empty())
			unsetenv("TZ");
		else
			setenv("TZ", old_tz.c_str(), 1);
		// The C library takes over a changed TZ for certain only when tzset is called.
		tzset();
	}

	shm_test::remove_ipc(conf.path);

	vrl_test_db_fixture::TearDown();
}

void EvalfuncTest::set_cache_clock(time_t now)
{
	ef_cache_now = now;
}

vrl_dc_item_t EvalfuncTest::make_item(uint64_t itemid, int value_type, uint64_t hostid)
{
	vrl_dc_item_t item;

	// Fields not set below stay zero or empty. Item 5 with the default host gets the key "item[5]"
	// and the host name "Host 1".
	memset(&item, 0, sizeof(item));
	item.itemid = itemid;
	item.value_type = (unsigned char)value_type;
	item.host.hostid = hostid;
	vrl_snprintf(item.host.host, sizeof(item.host.host), "Host %lu", hostid);
	vrl_snprintf(item.key_orig, sizeof(item.key_orig), "item[%lu]", itemid);

	return item;
}

void EvalfuncTest::cache_item(uint64_t itemid, int value_type)
{
	vrl_vector_history_record_t values;
	vrl_vc_item_info_t info;

	/* a request over a long past makes the cache keep the item with all it has */
	vrl_vector_history_record_create(&values);
	// The period is the clock minus 1000000 seconds, so the window starts at time stamp 1000000
	// wherever the clock stands: at 1700352000 it is 1699352000 seconds long.
	ASSERT_EQ(SUCCEED, vrl_vc_get_value_range(itemid, value_type, &values, (int)ef_cache_now - 1000000, 0,
			(int)ef_cache_now));
	vrl_history_record_vector_destroy(&values, value_type);
	ASSERT_EQ(SUCCEED, vrl_vc_get_item_info(itemid, &info)) << "item " << itemid << " is not cached";
}

void EvalfuncTest::store(uint64_t itemid, int value_type, const std::vector<ef_value> &values)
{
	// Shared by the text and log tables and never reset, so ids do not repeat within the process.
	static uint64_t next_id = 1;
	vrl_vc_item_info_t info;

	// The item must be cached before its rows are inserted: the cache takes new values only for
	// items it holds, and caching later would read the rows from the database and then get them
	// again.
	if (SUCCEED != vrl_vc_get_item_info(itemid, &info))
		cache_item(itemid, value_type);

	for (const ef_value &v : values)
	{
		std::string head = std::to_string(itemid) + "," + std::to_string(v.sec) + "," + std::to_string(v.ns) + ",";
		char *esc = DBdyn_escape_string(v.value.c_str());
		std::string value = esc;
		vrl_history_value_t hv;
		vrl_log_value_t log;
		vrl_timespec_t ts = {v.sec, v.ns};

		vrl_free(esc);

		switch (value_type)
		{
			case VRL_VALUE_TYPE_FLOAT:
				sql("insert into history (itemid,clock,ns,value) values (" + head + value + ")");
				hv.dbl = strtod(v.value.c_str(), nullptr);
				break;
			case VRL_VALUE_TYPE_UINT:
				sql("insert into history_uint (itemid,clock,ns,value) values (" + head + value + ")");
				hv.ui64 = strtoull(v.value.c_str(), nullptr, 10);
				break;
			case VRL_VALUE_TYPE_STR:
				sql("insert into history_str (itemid,clock,ns,value) values (" + head + "'" + value + "')");
				// The cache is given the unescaped text, borrowed from v; the escaped copy is for
				// the SQL statement only.
				hv.str = (char *)v.value.c_str();
				break;
			case VRL_VALUE_TYPE_TEXT:
				sql("insert into history_text (id,itemid,clock,ns,value) values (" +
						std::to_string(next_id++) + "," + head + "'" + value + "')");
				hv.str = (char *)v.value.c_str();
				break;
			case VRL_VALUE_TYPE_LOG:
				sql("insert into history_log (id,itemid,clock,ns,timestamp,source,severity,value,"
						"logeventid) values (" + std::to_string(next_id++) + "," + head +
						std::to_string(v.timestamp) + ",'" + v.source + "'," +
						std::to_string(v.severity) + ",'" + value + "'," + std::to_string(v.logeventid) +
						")");
				log.timestamp = v.timestamp;
				log.logeventid = v.logeventid;
				log.severity = v.severity;
				log.source = (char *)v.source.c_str();
				log.value = (char *)v.value.c_str();
				// log is declared outside the switch because this pointer is still used by the
				// call after it.
				hv.log = &log;
				break;
		}

		ASSERT_EQ(SUCCEED, vrl_vc_add_value(itemid, value_type, &ts, &hv)) << "item " << itemid << " value " <<
				v.value;
	}
}

void EvalfuncTest::set_timezone(const char *tz)
{
	// Only the first call saves the old zone, so after several calls TearDown still restores the
	// one from before the test.
	if (!tz_set)
	{
		const char *old = getenv("TZ");

		old_tz = (nullptr != old ? old : "");
		tz_set = true;
	}

	setenv("TZ", tz, 1);
	tzset();
}

void EvalfuncTest::check(const vrl_dc_item_t &item, const ef_case &c, int now)
{
	char value[MAX_BUFFER_LEN];
	char *error = nullptr;
	int ret = evaluate_function(value, &item, c.function, c.parameters, now, &error);
	std::string call = std::string(c.function) + "(" + c.parameters + ")";

	if (nullptr != c.value)
	{
		EXPECT_EQ(SUCCEED, ret) << call << " error:" << VRL_NULL2STR(error);

		// The buffer is compared only after success, since a failed call need not have filled it.
		if (SUCCEED == ret)
		{
			EXPECT_STREQ(c.value, value) << call;
		}
	}
	else
	{
		EXPECT_EQ(FAIL, ret) << call << " value:" << (SUCCEED == ret ? value : "");
		EXPECT_STREQ(c.error, VRL_NULL2EMPTY_STR(error)) << call;
	}

	vrl_free(error);
}

void EvalfuncTest::check(const vrl_dc_item_t &item, const std::vector<ef_case> &cases, int now)
{
	for (const ef_case &c : cases)
		check(item, c, now);
}

void EvalfuncTest::sync_configuration(time_t now)
{
	// The clock is set before the sync that reads it, and keeps this time until the next call or
	// SetUp.
	ef_config_now = now;
	DCsync_configuration();
}

void EvalfuncTest::add_host(uint64_t hostid, const std::string &name)
{
	sql("insert into hosts (hostid,host,name,status) values (" + std::to_string(hostid) + ",'" + name + "','" +
			name + "',0)");
}

// Writes only the database row; the configuration cache learns of it at the next
// sync_configuration. A valuemapid of 0 is stored as null, meaning no value map.
void EvalfuncTest::add_item(uint64_t itemid, uint64_t hostid, const std::string &key, int value_type,
		const std::string &units, uint64_t valuemapid)
{
	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,status,units,valuemapid) values (" +
			std::to_string(itemid) + "," + std::to_string(hostid) + ",2,'" + key + "','" + key + "',0," +
			std::to_string(value_type) + ",0,'" + units + "'," +
			(0 == valuemapid ? std::string("null") : std::to_string(valuemapid)) + ")");
}
