// Helpers of the configuration-cache tests (see test_dbconfig_util.h): the test database,
// the fixture with its own IPC keys and clock, SQL seeding and log capture.
#include "test_dbconfig_util.h"
#include "testutil.h"

#include "common/mutexs.h"
#include "server/server.h"

#include <cstdlib>

time_t dc_test_now = 0;

static time_t dc_test_clock(void)
{
	return dc_test_now;
}

std::string DCTest::dbname;
bool DCTest::created = false;

static char *env_dup(const char *name, char *old)
{
	const char *value = getenv(name);

	vrl_free(old);

	return nullptr != value ? vrl_strdup(nullptr, value) : nullptr;
}

static void db_configure(const std::string &name)
{
	const char *port = getenv("VRL_TEST_DB_PORT");

	CONFIG_DBHOST = env_dup("VRL_TEST_DB_HOST", CONFIG_DBHOST);
	CONFIG_DBUSER = env_dup("VRL_TEST_DB_USER", CONFIG_DBUSER);
	CONFIG_DBPASSWORD = env_dup("VRL_TEST_DB_PASSWORD", CONFIG_DBPASSWORD);
	vrl_free(CONFIG_DBSOCKET);
	vrl_free(CONFIG_DBNAME);
	CONFIG_DBNAME = vrl_strdup(nullptr, name.c_str());
	CONFIG_DBPORT = nullptr != port ? atoi(port) : 0;
}

/* the database goes with the test program */
class dc_test_environment : public testing::Environment
{
public:
	void TearDown() override
	{
		if (DCTest_created())
			vrl_test_drop_database(DCTest_name());
	}

	static bool DCTest_created();
	static const std::string &DCTest_name();
};

bool dc_test_environment::DCTest_created()
{
	return DCTest::created;
}

const std::string &dc_test_environment::DCTest_name()
{
	return DCTest::dbname;
}

static testing::Environment *const dc_environment = testing::AddGlobalTestEnvironment(new dc_test_environment);

void DCTest::SetUpTestSuite()
{
	if (dbname.empty())
	{
		dbname = vrl_test_db_name("vrl_dbconfig");
		created = vrl_test_create_database(dbname);
	}

	db_configure(dbname);
	DBset_retry_delay(1);
}

void DCTest::TearDownTestSuite()
{
}


void DCTest::SetUp()
{
	ASSERT_TRUE(created) << "the test database could not be created";

	char tmpl[] = "/tmp/vrl-dbconfig-XXXXXX";
	int fd = mkstemp(tmpl);

	ASSERT_NE(-1, fd);
	close(fd);
	conf_path = tmpl;
	CONFIG_FILE = (char *)conf_path.c_str();

	db_configure(dbname);
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	/* an empty configuration with a known config row */
	sql("delete from trigger_depends;delete from functions;delete from triggers;delete from items;"
			"delete from interface;delete from hostmacro;delete from hosts_templates;delete from host_inventory;"
			"update hosts set proxy_hostid=null;delete from hosts;delete from globalmacro;delete from expressions;"
			"delete from regexps;delete from conditions;delete from actions;delete from config;"
			"insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
				" values (1,1,1,600)");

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

	dc_test_now = time(nullptr);
	vrl_dc_time_hook = dc_test_clock;

	init_configuration_cache();
}

void DCTest::TearDown()
{
	if (nullptr != config_cache)
		free_configuration_cache();

	vrl_dc_time_hook = nullptr;
	DBclose();

	unlink(conf_path.c_str());
	CONFIG_FILE = nullptr;
}

void DCTest::sql(const std::string &statements)
{
	size_t start = 0;

	while (start < statements.size())
	{
		size_t end = statements.find(';', start);
		std::string statement = statements.substr(start, std::string::npos == end ? std::string::npos : end - start);

		start = (std::string::npos == end ? statements.size() : end + 1);

		if (statement.find_first_not_of(" \t\n") == std::string::npos)
			continue;

		ASSERT_LE(0, DBexecute("%s", statement.c_str())) << statement;
	}
}

std::string DCTest::sql_value(const std::string &query)
{
	vrl_db_result_t result = DBselect("%s", query.c_str());
	vrl_db_row_t row;
	std::string value;

	if (nullptr != (row = DBfetch(result)) && nullptr != row[0])
		value = row[0];

	DBfree_result(result);

	return value;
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

	key.host = name;

	if (nullptr == (entry = (vrl_cached_host_name_t *)vrl_hashset_search(&config_cache->hosts_h, &key)))
		return nullptr;

	return entry->host_ptr;
}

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

	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,interfaceid,status" + extra_columns +
			") values (" + std::to_string(itemid) + "," + host_id + "," + std::to_string(type) + ",'" + key +
			"','" + key + "'," + std::to_string(delay) + ",3," + host_id + ",0" + extra_values + ")");
}

void DCTest::add_trigger(uint64_t triggerid, const std::string &expression, int status)
{
	sql("insert into triggers (triggerid,expression,description,status,value,state,priority) values (" +
			std::to_string(triggerid) + ",'" + expression + "','trigger " + std::to_string(triggerid) + "'," +
			std::to_string(status) + ",0,0,2)");
}

void DCTest::add_function(uint64_t functionid, uint64_t itemid, uint64_t triggerid, const std::string &function,
		const std::string &parameter)
{
	sql("insert into functions (functionid,itemid,triggerid,function,parameter) values (" +
			std::to_string(functionid) + "," + std::to_string(itemid) + "," + std::to_string(triggerid) + ",'" +
			function + "','" + parameter + "')");
}

dc_log_capture::dc_log_capture(int level) : old_level(vrl_log_level), active(true)
{
	vrl_log_level = level;
	testing::internal::CaptureStderr();
}

dc_log_capture::~dc_log_capture()
{
	text();
}

std::string dc_log_capture::text()
{
	if (active)
	{
		captured = testing::internal::GetCapturedStderr();
		vrl_log_level = old_level;
		active = false;
	}

	return captured;
}
