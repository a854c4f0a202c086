// The fixture of the discovery and deletion tests (see lld_test_util.h).
#include "lld_test_util.h"

#include "db/db.h"
#include "events/services.h"
#include "lld/lld.h"
#include "common/settings.h"

/* what the tests make, emptied before each test and after it (a later suite of the same
 * program may empty the tables in another order) */
static const char emptying[] = "delete from housekeeper;\ndelete from events;\ndelete from trigger_depends;\n"
			"delete from trigger_discovery;\ndelete from functions;\ndelete from triggers;\n"
			"delete from graph_discovery;\ndelete from graphs_items;\ndelete from graphs;\n"
			"delete from items_applications;\ndelete from application_discovery;\n"
			"delete from item_application_prototype;\ndelete from application_prototype;\n"
			"delete from applications;\ndelete from item_condition;\ndelete from item_discovery;\n"
			"delete from httpstepitem;\ndelete from httptestitem;\ndelete from httpstep;\ndelete from httptest;\n"
			"delete from host_discovery;\ndelete from group_discovery;\ndelete from group_prototype;\n"
			"delete from interface_discovery;\ndelete from autoreg_host;\ndelete from dservices;\n"
			"delete from dhosts;\ndelete from dchecks;\ndelete from drules;\n"
			"delete from items;\ndelete from interface;\ndelete from hostmacro;\ndelete from hosts_groups;\n"
			"delete from hosts_templates;\nupdate hosts set proxy_hostid=null;\ndelete from hosts;\n"
			"delete from groups where groupid<>1;\n"
			"delete from globalmacro;\ndelete from expressions;\ndelete from regexps;\ndelete from conditions;\n"
			"delete from actions;\ndelete from sysmaps_elements;\ndelete from sysmaps;\n"
			"delete from screens_items;\ndelete from screens;\ndelete from profiles;\ndelete from services;\n";

// The order matters: the rows come first, then the settings, then the cache and the lock. seed()
// runs last, so an override can build on host 10001 and rule 100. Rows it inserts reach the
// configuration cache with the synchronisation in process().
void LLDTest::SetUp()
{
	vrl_test_db_fixture::SetUp();

	if (HasFatalFailure())
		return;

	ASSERT_FALSE(conf.path.empty()) << "no temporary configuration file";

	// The emptying text ends in ";\n", so further statements can follow it directly. It spares
	// group 1, which the config row names as discovery_groupid. The host is inserted before the
	// interface and the item that refer to it.
	exec(std::string(emptying) + "delete from ids;\ndelete from config;\n"
			"insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported) values (1,1,1,600);\n"
			"insert into hosts (hostid,host,name,status) values (10001,'h1','h1',0);\n"
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
				" values (1,10001,1,1,1,'127.0.0.1','','10050');\n"
			"insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,lifetime)"
				" values (100,10001,2,'fs','lld.fs',4,0,1,'30')");

	CONFIG_CONF_CACHE_SIZE = 16 * VRL_MEBIBYTE;
	CONFIG_TIMER_FORKS = 1;
	CONFIG_POLLER_FORKS = 1;
	CONFIG_UNREACHABLE_POLLER_FORKS = 1;
	CONFIG_PINGER_FORKS = 1;
	CONFIG_TIMEOUT = 3;

	now = (int)time(nullptr);

	init_configuration_cache();
	vrl_create_itservices_lock();

	seed();
}

void LLDTest::TearDown()
{
	// After a fatal failure the rows stay in place; the next SetUp of this fixture empties the
	// tables itself.
	if (!HasFatalFailure())
		exec(emptying);

	vrl_destroy_itservices_lock();

	// Null when SetUp stopped before the cache was made.
	if (nullptr != config_cache)
		free_configuration_cache();

	shm_test::remove_ipc(conf.path);

	vrl_test_db_fixture::TearDown();
}

void LLDTest::process(const std::string &value, uint64_t ruleid)
{
	// lld_process_discovery_rule gets a writable, null-terminated buffer, so the constant value is
	// copied and the terminator added below.
	std::vector<char> text(value.begin(), value.end());
	// The stamp is the second of this call, not the fixture's now, which dates from SetUp.
	vrl_timespec_t ts = {(int)time(nullptr), 0};

	text.push_back('\0');

	// Brings in the prototypes and other rows the test has inserted since the last
	// synchronisation.
	DCsync_configuration();
	lld_process_discovery_rule(ruleid, text.data(), &ts);
}

void LLDTest::exec(const std::string &statements)
{
	// The text is passed as an argument to "%s" so that a percent sign in it is not read as a
	// format. A failed assertion returns from exec alone, so a caller that must stop has to check
	// HasFatalFailure().
	ASSERT_LE(0, DBexecute("%s", statements.c_str())) << statements;
}

void LLDTest::item_prototype(uint64_t itemid, const std::string &name, const std::string &key, uint64_t ruleid,
		const std::string &more_columns, const std::string &more_values)
{
	// Name and key are escaped, but more_columns and more_values go in as they are. Each starts
	// with a comma and they must match in number: ",units" goes with ",'B'".
	char *name_esc = DBdyn_escape_string(name.c_str()), *key_esc = DBdyn_escape_string(key.c_str());
	std::string id = std::to_string(itemid);

	// The item_discovery row reuses the item's id as its own and comes second because it refers to
	// the item.
	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,interfaceid" + more_columns +
			") values (" + id + ",10001,2,'" + name_esc + "','" + key_esc + "',3,0,2,1" + more_values + ");\n"
			"insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (" + id + "," + id + "," +
			std::to_string(ruleid) + ",'')");

	vrl_free(key_esc);
	vrl_free(name_esc);
}

void LLDTest::trigger_prototype(uint64_t triggerid, const std::string &description, const std::string &expression,
		const std::vector<function_t> &functions, int priority)
{
	// The expression refers to functions by id, so "{201}>5" needs an entry with functionid 201 in
	// functions. Function names and parameters are not escaped, unlike the two texts here.
	char *expression_esc = DBdyn_escape_string(expression.c_str());
	char *description_esc = DBdyn_escape_string(description.c_str());
	std::string sql = "insert into triggers (triggerid,description,expression,status,value,state,priority,flags)"
			" values (" + std::to_string(triggerid) + ",'" + description_esc + "','" + expression_esc + "',0,0,0," +
			std::to_string(priority) + ",2)";

	for (const function_t &f : functions)
	{
		// The separator goes in front of each added statement, so the text is well formed with no
		// functions at all and never ends in a separator.
		sql += ";\ninsert into functions (functionid,itemid,triggerid,function,parameter) values (" +
				std::to_string(f.functionid) + "," + std::to_string(f.itemid) + "," + std::to_string(triggerid) +
				",'" + f.function + "','" + f.parameter + "')";
	}

	exec(sql);

	vrl_free(description_esc);
	vrl_free(expression_esc);
}

void LLDTest::graph_prototype(uint64_t graphid, const std::string &name, const std::vector<gitem_t> &gitems)
{
	// Name and colors are not escaped. With no gitems only the graph row is written.
	std::string sql = "insert into graphs (graphid,name,width,height,flags) values (" + std::to_string(graphid) +
			",'" + name + "',900,200,2)";

	for (const gitem_t &g : gitems)
	{
		sql += ";\ninsert into graphs_items (gitemid,graphid,itemid,color) values (" + std::to_string(g.gitemid) + "," +
				std::to_string(graphid) + "," + std::to_string(g.itemid) + ",'" + g.color + "')";
	}

	exec(sql);
}

void LLDTest::dependency(uint64_t down, uint64_t up)
{
	/* ids counting down from a range of their own: the server's counter starts above the
	 * largest id and counts up */
	static int next = 800000;
	// The first call takes 800000 and the second 799999; emptying the tables between tests does
	// not reset the counter.
	int id = next--;

	exec("insert into trigger_depends (triggerdepid,triggerid_down,triggerid_up) values (" + std::to_string(id) + "," +
			std::to_string(down) + "," + std::to_string(up) + ")");
}

std::string LLDTest::rule_error(uint64_t ruleid)
{
	return sql_value("select error from items where itemid=" + std::to_string(ruleid));
}

int LLDTest::count(const std::string &query)
{
	// std::stoi throws when the text does not begin with a number, so the query must yield one, as
	// count(*) does even for an empty table.
	return std::stoi(sql_value(query));
}

std::string LLDTest::quoted(const std::string &text)
{
	std::string out = "\"";

	for (char c : text)
	{
		// Only the quote and the backslash are escaped: a"b becomes "a\"b". Control characters
		// such as a line break pass unchanged, so the text must not hold them if the result is to
		// be valid JSON.
		if ('"' == c || '\\' == c)
			out += '\\';
		out += c;
	}

	return out + "\"";
}

// Macro names are quoted here, but values are inserted as raw JSON, so a string must already have
// passed through quoted(). The pair {#A} and 1 gives {"data":[{"{#A}":1}]}, and no rows give
// {"data":[]}.
std::string LLDTest::value(const std::vector<std::vector<std::pair<std::string, std::string>>> &rows)
{
	std::string out = "{\"data\":[";

	for (size_t i = 0; i < rows.size(); i++)
	{
		out += (0 == i ? "{" : ",{");

		for (size_t j = 0; j < rows[i].size(); j++)
			out += (0 == j ? "" : ",") + quoted(rows[i][j].first) + ":" + rows[i][j].second;

		out += "}";
	}

	return out + "]}";
}

std::string LLDTest::names(const std::string &macro, const std::vector<std::string> &values)
{
	std::vector<std::vector<std::pair<std::string, std::string>>> rows;

	// Each name becomes a row of its own, in the given order and with duplicates kept.
	for (const std::string &v : values)
		rows.push_back({{macro, quoted(v)}});

	return value(rows);
}

int LLDTest::occurrences(const std::string &text, const std::string &needle)
{
	int n = 0;

	// The search resumes behind each match, so overlapping ones are not counted: "aa" occurs twice
	// in "aaaa". The needle must not be empty, or the same position would be found forever.
	for (size_t pos = text.find(needle); std::string::npos != pos; pos = text.find(needle, pos + needle.size()))
		n++;

	return n;
}

int LLDTest::cached_db_state(uint64_t itemid)
{
	const vrl_cached_item_t *item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items, &itemid);

	// -1 stands for an item that is not in the cache.
	return nullptr != item ? item->db_state : -1;
}
