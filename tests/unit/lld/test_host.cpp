// Deletion cascades: items take their discovered items, graphs left without items,
// triggers and screen elements with them and leave seven housekeeper rows each; triggers,
// hosts and groups clean up action conditions, map and screen elements and profiles;
// groups that hosts or host prototypes still need are refused; empty id lists do nothing.
#include "lld_test_util.h"

#include "db/db.h"
#include "lld/host.h"

#include <string>
#include <vector>

// Every test starts from a host with four plain items, adds the rows it needs through raw SQL,
// calls a deletion function through run() and then reads the tables back. The rows are chosen in
// pairs, one that has to go and a near twin that has to stay, so a deletion that reaches too far
// fails as surely as one that stops too early. run() commits before it returns, so the checks see
// the stored result, and action() supplies an enabled action whose status shows whether a deletion
// reached its condition.
class HostDeleteTest : public LLDTest
{
protected:
	void seed() override
	{
		for (int i = 1; i <= 4; i++)
		{
			// Ids 1 to 4 stay below 100, where the discovery rule and its prototypes begin, so the
			// tests can tell the two sets apart by itemid alone.
			exec("insert into items (itemid,hostid,type,name,key_,value_type,delay) values (" + std::to_string(i) +
					",10001,2,'i" + std::to_string(i) + "','k" + std::to_string(i) + "',3,0)");
		}
	}

	/* runs a deletion in a transaction of its own over the listed ids */
	void run(void (*func)(vrl_vector_uint64_t *), const std::vector<uint64_t> &ids)
	{
		vrl_vector_uint64_t v;

		vrl_vector_uint64_create(&v);

		for (uint64_t id : ids)
			vrl_vector_uint64_append(&v, id);

		// The deletion has to run between begin and commit, and the status is checked while the
		// transaction is still open, so a failed statement shows up here and not as a puzzling row
		// count later.
		DBbegin();
		func(&v);
		ASSERT_EQ(SUCCEED, DBtxn_status());
		DBcommit();

		vrl_vector_uint64_destroy(&v);
	}

	void action(uint64_t actionid, int conditiontype, uint64_t value)
	{
		// The action starts enabled, with status 0, and has two conditions: one numbered like the
		// action, on the object under test, and one numbered 100 higher that no deletion here
		// touches. Action 1 gets conditions 1 and 101, and 101 must outlive the deletion. Action
		// ids exactly 100 apart would collide.
		exec("insert into actions (actionid,name,eventsource,status) values (" + std::to_string(actionid) + ",'a" +
				std::to_string(actionid) + "',0,0);\n"
				"insert into conditions (conditionid,actionid,conditiontype,operator,value) values (" +
				std::to_string(actionid) + "," + std::to_string(actionid) + "," + std::to_string(conditiontype) +
				",0,'" + std::to_string(value) + "'),(" + std::to_string(actionid + 100) + "," +
				std::to_string(actionid) + ",16,0,'1')");
	}
};

TEST_F(HostDeleteTest, ItemsLeaveHousekeeperRowsInOrder)
{
	// Item 3 is left out on purpose: the gap shows that the rows follow the listed ids and not a
	// range.
	run(DBdelete_items, {1, 2, 4});

	std::vector<std::string> hk = rows("select housekeeperid,tablename,field,value from housekeeper order by"
			" housekeeperid");
	// The order matters, as the loop below expects the seven rows of an item in exactly this
	// sequence.
	const char *tables[] = {"history", "history_str", "history_uint", "history_log", "history_text", "trends",
			"trends_uint"};

	ASSERT_EQ(21u, hk.size());

	// Ids are compared relative to the first one found, so the test depends on their being
	// consecutive but not on where they start.
	uint64_t first = std::stoull(hk[0].substr(0, hk[0].find('|')));

	for (size_t i = 0; i < 3; i++)
	{
		for (size_t j = 0; j < 7; j++)
		{
			// Rows are grouped by item, then by table. For i=2 and j=1 this expects id first+15,
			// table history_str and value 4, at index 15. The conditional maps the indexes 0, 1, 2
			// to the items 1, 2, 4.
			EXPECT_EQ(std::to_string(first + 7 * i + j) + "|" + tables[j] + "|itemid|" +
					std::to_string(i < 2 ? i + 1 : 4), hk[7 * i + j]);
		}
	}

	EXPECT_EQ(std::vector<std::string>{"3"}, rows("select itemid from items where itemid<100"));
}

TEST_F(HostDeleteTest, GraphsAndTriggersOfDeletedItems)
{
	// Deleting item 1 has to reach graph 1, which has no other item, and trigger 1, which also
	// uses item 2. Graph 2 keeps item 2, graph 3 has item 1 just as its axis limit, and trigger 2
	// rests on item 3 alone. The service, screen elements and profiles point partly at what goes
	// and partly at what stays.
	exec("insert into graphs (graphid,name) values (1,'only 1'),(2,'1 and 2'),(3,'axis 1');\n"
			"insert into graphs_items (gitemid,graphid,itemid) values (1,1,1),(2,2,1),(3,2,2),(4,3,3);\n"
			"update graphs set ymax_type=2,ymax_itemid=1 where graphid=3;\n"
			"insert into triggers (triggerid,description,expression) values (1,'t1','{1}>0 or {2}>0'),(2,'t2','{3}>0');\n"
			"insert into functions (functionid,itemid,triggerid,function,parameter) values"
				" (1,1,1,'last','0'),(2,2,1,'last','0'),(3,3,2,'last','0');\n"
			"insert into services (serviceid,name,status,algorithm,triggerid,showsla) values (1,'s',4,1,1,1);\n"
			"insert into screens (screenid,name) values (1,'s');\n"
			"insert into screens_items (screenitemid,screenid,resourcetype,resourceid) values"
				" (1,1,0,1),(2,1,0,2),(3,1,1,1),(4,1,3,1),(5,1,1,2);\n"
			"insert into profiles (profileid,userid,idx,value_id,source) values"
				" (1,1,'web.favorite.graphids',1,'itemid'),(2,1,'web.favorite.graphids',1,'graphid'),"
				"(3,1,'web.events.filter.triggerid',1,''),(4,1,'web.favorite.graphids',2,'itemid')");
	// The condition names trigger 1, not the item, so it is reached only if the item deletion
	// passes through the trigger deletion.
	action(1, 2, 1);

	run(DBdelete_items, {1});

	/* a graph keeps living with another item; one that had it as y-axis limit loses it */
	EXPECT_EQ((std::vector<std::string>{"2|0|NULL", "3|0|NULL"}),
			rows("select graphid,ymax_type,ymax_itemid from graphs order by graphid"));
	// One deleted item is enough to take a trigger along, unlike a graph: trigger 1 goes although
	// item 2 still exists.
	EXPECT_EQ(std::vector<std::string>{"2"}, rows("select triggerid from triggers"));
	// The service itself survives, unlinked and reset. The coalesce is needed because concat_ws
	// skips NULL arguments and would otherwise return "0|0".
	EXPECT_EQ("0|NULL|0", sql_value("select concat_ws('|',status,coalesce(triggerid,'NULL'),showsla) from services"));
	// Elements 1, 3 and 4 showed graph 1, item 1 and trigger 1. Elements 2 and 5 show graph 2 and
	// item 2, which still exist.
	EXPECT_EQ((std::vector<std::string>{"2", "5"}), rows("select screenitemid from screens_items order by 1"));
	// Profile 2 holds graph 1 and profile 3 trigger 1, so they go through the cascade, while
	// profile 1 names the item directly. Profile 4 belongs to item 2.
	EXPECT_EQ(std::vector<std::string>{"4"}, rows("select profileid from profiles order by 1"));
	EXPECT_EQ("1", sql_value("select status from actions where actionid=1"));
	// The action was disabled although this condition remains: losing one condition is enough,
	// since the action would otherwise match more events than before.
	EXPECT_EQ(std::vector<std::string>{"101"}, rows("select conditionid from conditions"));
}

TEST_F(HostDeleteTest, ItemPrototypesTakeTheirDiscoveredObjects)
{
	fs_item_prototype();
	trigger_prototype(1000, "Low space on {#FSNAME}", "{5000}<10", {{5000, 101, "last", "0"}});
	graph_prototype(2000, "FS {#FSNAME}", {{1, 101, "FF0000"}});

	process(names("{#FSNAME}", {"/", "/boot"}));
	// These two checks make sure that something was discovered, as the zero counts after the
	// deletion would prove nothing on empty tables.
	ASSERT_EQ(2, count("select count(*) from items where flags=4"));
	ASSERT_EQ(2, count("select count(*) from triggers where flags=4"));

	/* the rule: its prototypes, their items, triggers and graphs */
	run(DBdelete_items, {LLD_RULEID});

	EXPECT_EQ(0, count("select count(*) from items where itemid>=100"));
	EXPECT_EQ(0, count("select count(*) from triggers"));
	EXPECT_EQ(0, count("select count(*) from graphs"));
	// Four items are gone: the rule, its prototype and the two discovered ones. The seeded items 1
	// to 4 add no rows.
	EXPECT_EQ(4 * 7, count("select count(*) from housekeeper"));
}

TEST_F(HostDeleteTest, HostsWithTheirDependants)
{
	// Both map elements carry the id 10001, but with different element types, so only the one of
	// type 0 refers to the host.
	exec("insert into httptest (httptestid,name,hostid) values (1,'web',10001);\n"
			"insert into httpstep (httpstepid,httptestid,name,no) values (1,1,'step',1);\n"
			"insert into httptestitem (httptestitemid,httptestid,itemid,type) values (1,1,1,2);\n"
			"insert into httpstepitem (httpstepitemid,httpstepid,itemid,type) values (1,1,2,2);\n"
			"insert into sysmaps (sysmapid,name,width,height,userid) values (1,'m',100,100,1);\n"
			"insert into sysmaps_elements (selementid,sysmapid,elementid,elementtype) values (1,1,10001,0),(2,1,10001,3)");
	action(1, 1, 10001);

	/* a host prototype of the rule with a discovered host */
	exec("insert into hosts (hostid,host,name,status,flags) values (10002,'{#FS}-host','{#FS}-host',0,2),"
			"(10003,'ext4-host','ext4-host',0,4);\n"
			"insert into host_discovery (hostid,parent_itemid) values (10002,100);\n"
			"insert into host_discovery (hostid,parent_hostid,host) values (10003,10002,'{#FS}-host');\n"
			"insert into groups (groupid,name) values (5,'keep'),(6,'G ext4');\n"
			"insert into group_prototype (group_prototypeid,hostid,name,groupid) values (1,10002,'',5),"
				"(2,10002,'G {#FS}',null);\n"
			"insert into group_discovery (groupid,parent_group_prototypeid,name) values (6,2,'G {#FS}');\n"
			"insert into hosts_groups (hostgroupid,hostid,groupid) values (1,10003,6),(2,10001,5)");

	run(DBdelete_hosts_with_prototypes, {LLD_HOSTID});

	// The discovered host 10003 is reached in steps: host 10001 owns the rule, the rule has the
	// host prototype 10002, and 10003 names that prototype as its parent.
	EXPECT_EQ(0, count("select count(*) from hosts"));
	EXPECT_EQ(0, count("select count(*) from items"));
	EXPECT_EQ(0, count("select count(*) from httptest"));
	EXPECT_EQ(std::vector<std::string>{"2"}, rows("select selementid from sysmaps_elements"));
	EXPECT_EQ("1", sql_value("select status from actions where actionid=1"));
	// Group 6 goes because it was discovered from a group prototype of 10002. Group 5 is merely
	// referred to by one and stays, even with no host left in it.
	EXPECT_EQ((std::vector<std::string>{"1", "5"}), rows("select groupid from groups order by 1"));
	// Five items had history to clean: the four seeded ones and the rule.
	EXPECT_EQ(5 * 7, count("select count(*) from housekeeper"));

	/* hosts that are gone already: nothing happens */
	run(DBdelete_hosts, {LLD_HOSTID});
	EXPECT_EQ(5 * 7, count("select count(*) from housekeeper"));
}

TEST_F(HostDeleteTest, GroupsThatMayNotBeDeleted)
{
	// Each group in the list stands for one case, and group 10 is there only so that host 10001
	// still has a group once 5 is gone. The map, screen and profile rows all carry the number 9,
	// and some of them use it for another kind of object or under an unrelated key.
	exec("insert into groups (groupid,name,internal) values (5,'only',0),(6,'shared',0),(7,'internal',1),"
			"(8,'prototype',0),(9,'free',0),(10,'other',0);\n"
			"insert into hosts_groups (hostgroupid,hostid,groupid) values (1,10001,5),(2,10001,10);\n"
			"insert into hosts (hostid,host,name,status) values (10002,'h2','h2',0);\n"
			"insert into hosts_groups (hostgroupid,hostid,groupid) values (3,10002,6);\n"
			"insert into hosts (hostid,host,name,status,flags) values (10003,'p','p',0,2);\n"
			"insert into group_prototype (group_prototypeid,hostid,name,groupid) values (1,10003,'',8);\n"
			"insert into sysmaps (sysmapid,name,width,height,userid) values (1,'m',100,100,1);\n"
			"insert into sysmaps_elements (selementid,sysmapid,elementid,elementtype) values (1,1,9,3),(2,1,9,0);\n"
			"insert into screens (screenid,name) values (1,'s');\n"
			"insert into screens_items (screenitemid,screenid,resourcetype,resourceid) values"
				" (1,1,9,9),(2,1,10,9),(3,1,4,9),(4,1,16,9),(5,1,0,9);\n"
			"insert into profiles (profileid,userid,idx,value_id) values (1,1,'web.dashconf.groups.groupids',9),"
				"(2,1,'web.dashconf.groups.hide.groupids',9),(3,1,'web.other',9)");
	action(1, 0, 9);

	// The capture has to exist before the deletion runs, as the refusals are visible only as
	// warnings.
	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	/* 5 is the last group of nobody (10001 keeps 10), 6 the only group of 10002 */
	run(DBdelete_groups, {5, 6, 7, 8, 9});

	std::string text = log.text();

	EXPECT_NE(std::string::npos, text.find("host group \"shared\" cannot be deleted, because some hosts or templates"
			" depend on it")) << text;
	EXPECT_NE(std::string::npos, text.find("host group \"internal\" is internal and cannot be deleted")) << text;
	EXPECT_NE(std::string::npos, text.find("host group \"prototype\" cannot be deleted, because it is used by a host"
			" prototype")) << text;
	// A refused group does not hold up the others: 5 and 9 are deleted in the same call that
	// refuses 6, 7 and 8.
	EXPECT_EQ((std::vector<std::string>{"1", "6", "7", "8", "10"}), rows("select groupid from groups order by 1"));
	EXPECT_EQ(std::vector<std::string>{"2"}, rows("select selementid from sysmaps_elements"));
	// Screen elements are treated by resource type: 1 and 2 are removed, 3 and 4 stay with their
	// resource reset to 0, and 5 keeps its 9 because there the number is not a group.
	EXPECT_EQ((std::vector<std::string>{"3|0", "4|0", "5|9"}), rows("select screenitemid,resourceid from screens_items"
			" order by 1"));
	EXPECT_EQ(std::vector<std::string>{"3"}, rows("select profileid from profiles"));
	EXPECT_EQ("1", sql_value("select status from actions where actionid=1"));

	/* an internal group alone, with no host anywhere near it */
	run(DBdelete_groups, {7});
	EXPECT_EQ(1, count("select count(*) from groups where groupid=7"));
}

TEST_F(HostDeleteTest, EmptyListsDoNothing)
{
	// Debug level is needed because the statements counted below are logged at that level.
	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	// The list works only while these functions share one signature, the one run() takes. With
	// eleven of them and two statements per transaction, 22 queries are expected, so a function
	// added here raises that number by two.
	for (auto func : {DBdelete_hosts, DBdelete_hosts_with_prototypes, DBdelete_items, DBdelete_httptests,
			DBdelete_triggers, DBdelete_trigger_hierarchy, DBdelete_graphs, DBdelete_graph_hierarchy,
			DBdelete_groups, DBdelete_host_prototypes, DBgroup_prototypes_delete})
	{
		run(func, {});
	}

	std::string text = log.text();

	/* the transactions' own begin and commit, nothing else */
	EXPECT_EQ(22, occurrences(text, "query [")) << text;
	EXPECT_EQ(4, count("select count(*) from items where itemid<100"));
}
