// The fixture of the aggregate and calculated check tests (see test_checks_util.h).
#include "test_checks_util.h"

#include "cache/dbconfig_local.h"
#include "cache/valuecache.h"
#include "common/mutexs.h"
#include "db/db.h"
#include "common/settings.h"

// The outcome holds its own copies of the texts, so it stays valid after the result and the key
// are freed here.
check_outcome run_check(check_getter_t getter, vrl_dc_item_t *item)
{
	check_outcome out;
	vrl_result_t result;
	char buffer[64];

	init_result(&result);
	// The item must not own a key yet, since the pointer is overwritten without freeing the old
	// one.
	item->key = vrl_strdup(nullptr, item->key_orig);

	out.ret = getter(item, &result);

	if (ISSET_MSG(&result))
		out.msg = result.msg;

	// The first representation present wins, in the order unsigned, double, character, text. A
	// double of 1.5 becomes "1.500000".
	if (ISSET_UI64(&result))
	{
		vrl_snprintf(buffer, sizeof(buffer), VRL_FS_UI64, result.ui64);
		out.value = buffer;
	}
	else if (ISSET_DBL(&result))
	{
		vrl_snprintf(buffer, sizeof(buffer), "%.6f", result.dbl);
		out.value = buffer;
	}
	else if (ISSET_STR(&result))
		out.value = result.str;
	else if (ISSET_TEXT(&result))
		out.value = result.text;

	// Kept apart from the text, because a stored empty string also gives "".
	out.has_value = ISSET_VALUE(&result);

	vrl_free(item->key);
	free_result(&result);

	return out;
}

// A null c.value selects the failure branch. The message is compared with msg, not c.msg, so a
// caller can pass one built at run time.
void expect_outcome(const check_case &c, const check_outcome &out, const std::string &msg)
{
	if (nullptr != c.value)
	{
		EXPECT_EQ(SUCCEED, out.ret) << c.text << " message: " << out.msg;
		EXPECT_EQ(c.value, out.value) << c.text;
	}
	else
	{
		EXPECT_EQ(NOTSUPPORTED, out.ret) << c.text << " value: " << out.value;
		EXPECT_EQ(msg, out.msg) << c.text;
		EXPECT_FALSE(out.has_value) << c.text;
	}
}

void ChecksTest::SetUp()
{
	vrl_test_db_fixture::SetUp();

	// A fatal assertion in the base SetUp only leaves that function, so it has to be checked
	// before going on.
	if (HasFatalFailure())
		return;

	ASSERT_FALSE(conf.path.empty()) << "no temporary configuration file";

	/* the first rows of an empty database keep their groups; the tests use ids from 100 */
	sql("delete from history;delete from history_uint;delete from history_str;delete from history_text;"
			"delete from history_log;delete from functions;delete from triggers;delete from items;"
			"delete from interface;delete from hostmacro;delete from hosts_templates;delete from hosts_groups;"
			"delete from host_inventory;update hosts set proxy_hostid=null;delete from hosts;"
			"delete from groups where groupid>=100;delete from globalmacro;delete from config;"
			"insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
				" values (1,1,1,600)");

	CONFIG_CONF_CACHE_SIZE = 8 * VRL_MEBIBYTE;
	CONFIG_TIMER_FORKS = 1;
	CONFIG_POLLER_FORKS = 1;
	CONFIG_UNREACHABLE_POLLER_FORKS = 1;
	CONFIG_PINGER_FORKS = 1;
	CONFIG_TIMEOUT = 3;
	init_configuration_cache();

	CONFIG_VALUE_CACHE_SIZE = 16 * VRL_MEBIBYTE;
	vrl_vc_init();

	// Taken once per test, so all its history rows are placed from the same moment.
	now = (int)time(nullptr);
}

// Undoes SetUp in reverse, the database fixture last. GoogleTest calls this even after a fatal
// failure in SetUp, so the configuration cache may not exist yet.
void ChecksTest::TearDown()
{
	vrl_vc_destroy();

	if (nullptr != config_cache)
		free_configuration_cache();

	shm_test::remove_ipc(conf.path);

	vrl_test_db_fixture::TearDown();
}

// Must follow the add_host and add_item calls, because check() takes its item from the cache and
// not from the database.
void ChecksTest::sync()
{
	DCsync_configuration();
}

static std::string quoted(const std::string &text)
{
	char *esc = DBdyn_escape_string(text.c_str());
	std::string out = "'" + std::string(esc) + "'";

	vrl_free(esc);

	return out;
}

void ChecksTest::add_group(uint64_t groupid, const std::string &name)
{
	sql("insert into groups (groupid,name) values (" + std::to_string(groupid) + "," + quoted(name) + ")");
}

void ChecksTest::add_host(uint64_t hostid, const std::string &name, const std::vector<uint64_t> &groupids,
		int status)
{
	// Static, so the ids keep rising across the tests of one process and across hosts.
	static uint64_t next_hostgroupid = 1;

	sql("insert into hosts (hostid,host,name,status) values (" + std::to_string(hostid) + "," + quoted(name) + "," +
			quoted(name) + "," + std::to_string(status) + ")");

	for (uint64_t groupid : groupids)
	{
		sql("insert into hosts_groups (hostgroupid,hostid,groupid) values (" + std::to_string(next_hostgroupid++) +
				"," + std::to_string(hostid) + "," + std::to_string(groupid) + ")");
	}
}

void ChecksTest::add_item(uint64_t itemid, uint64_t hostid, const std::string &key, int value_type, int type,
		const std::string &extra_columns, const std::string &extra_values)
{
	// The key also serves as the item name. The extra values are not escaped, so text among them
	// must arrive already quoted.
	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,status" + extra_columns + ") values (" +
			std::to_string(itemid) + "," + std::to_string(hostid) + "," + std::to_string(type) + "," + quoted(key) +
			"," + quoted(key) + ",30," + std::to_string(value_type) + ",0" + extra_values + ")");
}

void ChecksTest::add_history(uint64_t itemid, int value_type, const std::vector<std::pair<int, std::string>> &values)
{
	static uint64_t next_id = 1;
	// Indexed by value_type, so the order must follow the numbering of the value type constants.
	static const char *const tables[VRL_VALUE_TYPE_MAX] = {"history", "history_str", "history_log", "history_uint",
			"history_text"};

	for (const auto &v : values)
	{
		// Only the text and log inserts name an id column. The comma is part of the string, so an
		// empty id drops out of the value list cleanly.
		std::string id = (VRL_VALUE_TYPE_TEXT == value_type || VRL_VALUE_TYPE_LOG == value_type) ?
				std::to_string(next_id++) + "," : "";
		std::string value = (VRL_VALUE_TYPE_FLOAT == value_type || VRL_VALUE_TYPE_UINT == value_type) ? v.second :
				quoted(v.second);

		// For an unsigned item 1000, the pair (60, "5") inserts itemid 1000, clock now - 60, ns 0
		// and value 5 into history_uint.
		sql(std::string("insert into ") + tables[value_type] + " (" + (id.empty() ? "" : "id,") +
				"itemid,clock,ns,value) values (" + id + std::to_string(itemid) + "," +
				std::to_string(now - v.first) + ",0," + value + ")");
	}
}

check_outcome ChecksTest::check(check_getter_t getter, uint64_t itemid)
{
	vrl_dc_item_t item;
	int errcode = FAIL;
	check_outcome out;

	// The call works on arrays, so single variables are passed by address with a count of 1.
	DCconfig_get_items_by_itemids(&item, &itemid, &errcode, 1);

	if (SUCCEED != errcode)
	{
		// Not fatal, so the test goes on with a default outcome: ret FAIL, no message and no
		// value.
		ADD_FAILURE() << "item " << itemid << " is not in the configuration cache";
		return out;
	}

	out = run_check(getter, &item);
	DCconfig_clean_items(&item, &errcode, 1);

	return out;
}
