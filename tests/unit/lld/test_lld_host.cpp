// Hosts from host prototypes: a discovery value makes hosts with the groups, interfaces,
// templates, macros and inventory of their prototype and parent host; later values carry
// the parent's and the prototype's changes over, refuse names that cannot be written,
// keep interfaces that items use, and retire lost hosts and groups after the lifetime.
#include "template_test_util.h"

#include <string>
#include <vector>

// Drives host discovery through the database: the seed builds a parent host, a host prototype and
// a template, discover() turns a list of file system types into a value of the rule, and hostid()
// and interfaces() read back what was made. Most tests discover once, change the parent, the
// prototype or the stored times by SQL, and discover again, so each step depends on the rows the
// earlier ones left. A parameterised fixture on top of the same seed runs a table of names, each
// with the exact error and number of hosts it should give.
#define PROTOTYPE_ID 10002
// The SQL below spells this id out as 10050, so the two have to change together.
#define TEMPLATE_VM 10050

class LLDHostTest : public TemplateTest
{
protected:
	void seed() override
	{
		// Flags 2 marks the host as a prototype; the hosts made from it carry 4. Group prototype 1
		// has a groupid and no name, so it links hosts to an existing group, while 2 has a name
		// pattern and no groupid, so it makes a group per resolved name.
		exec("insert into groups (groupid,name) values (5,'Fixed');\n"
				"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
					" values (2,10001,1,2,1,'127.0.0.1','','161');\n"
				"insert into hostmacro (hostmacroid,hostid,macro,value) values (1,10001,'{$LT}','30');\n"
				"insert into hosts (hostid,host,name,status,flags) values"
					" (10002,'{#FSTYPE}-host','{#FSTYPE} host',0,2);\n"
				"insert into host_discovery (hostid,parent_itemid) values (10002,100);\n"
				"insert into group_prototype (group_prototypeid,hostid,name,groupid) values (1,10002,'',5),"
					"(2,10002,'G {#FSTYPE}',null);\n"
				"insert into host_inventory (hostid,inventory_mode) values (10002,1)");

		tmpl(TEMPLATE_VM, "Template VM");
		// One item is enough to show that a template was really linked: its copy on a discovered
		// host points back at 300.
		item(300, TEMPLATE_VM, "vm.ping");
		exec("insert into hosts_templates (hosttemplateid,hostid,templateid) values (1,10002,10050)");
	}

	void discover(const std::vector<std::string> &fstypes)
	{
		process(names("{#FSTYPE}", fstypes));
	}

	// Looks up by technical name, so after a rename the new name has to be passed.
	std::string hostid(const std::string &host)
	{
		return sql_value("select hostid from hosts where host='" + host + "'");
	}

	/* "type|main|ip|port|parent" of the host's interfaces by parent */
	std::vector<std::string> interfaces(const std::string &host)
	{
		// The left join keeps an interface that has no discovery row in the list, so a stray one
		// would fail the comparison instead of going unseen.
		return rows("select i.type,i.main,i.ip,i.port,d.parent_interfaceid from interface i left join"
				" interface_discovery d on i.interfaceid=d.interfaceid where i.hostid=" + hostid(host) +
				" order by i.type");
	}
};

TEST_F(LLDHostTest, HostsWithGroupsInterfacesTemplatesMacrosAndInventory)
{
	discover({"ext4", "ext2"});

	EXPECT_EQ("", rule_error());
	EXPECT_EQ((std::vector<std::string>{"ext2-host|ext2 host|0|4", "ext4-host|ext4 host|0|4"}), rows("select host,"
			"name,status,flags from hosts where flags=4 order by host"));
	// The stored host is the unresolved pattern of the prototype, the same for both hosts. The
	// prototype's own row has a parent item and no parent host, which the condition leaves out.
	EXPECT_EQ((std::vector<std::string>{"10002|{#FSTYPE}-host", "10002|{#FSTYPE}-host"}), rows("select parent_hostid,"
			"host from host_discovery where parent_hostid is not null"));

	/* the fixed group and the discovered one */
	EXPECT_EQ((std::vector<std::string>{"Fixed", "G ext4"}), rows("select g.name from groups g,hosts_groups hg where"
			" g.groupid=hg.groupid and hg.hostid=" + hostid("ext4-host") + " order by g.name"));
	// Only groups made from a pattern have a discovery row, so "Fixed" is not listed.
	EXPECT_EQ((std::vector<std::string>{"G ext2|4|G {#FSTYPE}", "G ext4|4|G {#FSTYPE}"}), rows("select g.name,g.flags,"
			"d.name from groups g,group_discovery d where g.groupid=d.groupid order by g.name"));

	/* copies of both parent interfaces, the parent's macro, the template and the inventory */
	EXPECT_EQ((std::vector<std::string>{"1|1|127.0.0.1|10050|1", "2|1|127.0.0.1|161|2"}), interfaces("ext4-host"));
	EXPECT_EQ(std::vector<std::string>{"{$LT}|30"}, rows("select macro,value from hostmacro where hostid=" +
			hostid("ext4-host")));
	EXPECT_EQ(std::vector<std::string>{"10050"}, rows("select templateid from hosts_templates where hostid=" +
			hostid("ext4-host")));
	EXPECT_EQ("300", sql_value("select templateid from items where hostid=" + hostid("ext4-host")));
	EXPECT_EQ("1", sql_value("select inventory_mode from host_inventory where hostid=" + hostid("ext2-host")));

	/* the same value again changes nothing */
	int hosts = count("select count(*) from hosts"), links = count("select count(*) from hosts_groups");

	// Counts taken before and after catch duplicates in tables where a second row would not be
	// refused by itself.
	discover({"ext4", "ext2"});

	EXPECT_EQ("", rule_error());
	EXPECT_EQ(hosts, count("select count(*) from hosts"));
	EXPECT_EQ(links, count("select count(*) from hosts_groups"));
	EXPECT_EQ(2, count("select count(*) from interface where hostid=" + hostid("ext4-host")));
}

TEST_F(LLDHostTest, ChangesOfTheParentAndThePrototypeAreCarriedOver)
{
	// A second template with a different item lets the test see both halves of a swap, the old
	// item going and the new one coming.
	tmpl(10052, "Template Other");
	item(310, 10052, "other.item");

	discover({"ext4"});

	std::string host = hostid("ext4-host");

	// One batch touches each thing a host takes over. The macro value reaches the database as a
	// quote and a single backslash, which the discovery has to escape again when it writes the
	// copy. Macro 900 is put on the discovered host itself, not on the parent.
	exec("update interface set port='10051' where interfaceid=1;\n"
			"delete from interface where interfaceid=2;\n"
			"update hostmacro set value='it''s \\\\ 30' where hostmacroid=1;\n"
			"insert into hostmacro (hostmacroid,hostid,macro,value) values (900," + host + ",'{$BYHAND}','x');\n"
			"delete from host_inventory where hostid=10002;\n"
			"update hosts_templates set templateid=10052 where hostid=10002;\n"
			"update hosts set name='{#FSTYPE} host''s',host='{#FSTYPE}-vm' where hostid=10002;\n"
			"update group_prototype set name='G'' {#FSTYPE}' where group_prototypeid=2");

	discover({"ext4"});

	EXPECT_EQ("", rule_error());
	// The query uses the id read before the rename, so a match means the host was renamed in place
	// and not made anew.
	EXPECT_EQ("ext4-vm|ext4 host's", sql_value("select concat(host,'|',name) from hosts where hostid=" + host));
	EXPECT_EQ("{#FSTYPE}-vm", sql_value("select host from host_discovery where hostid=" + host));
	EXPECT_EQ(std::vector<std::string>{"1|1|127.0.0.1|10051|1"}, interfaces("ext4-vm"));
	// The macro added by hand is gone: the host's macros are made equal to the parent's, not
	// merged with them.
	EXPECT_EQ(std::vector<std::string>{"{$LT}|it's \\ 30"}, rows("select macro,value from hostmacro where hostid=" +
			host));
	// A prototype without an inventory row means no inventory, so the host's row has to be deleted
	// and not just left alone.
	EXPECT_EQ(0, count("select count(*) from host_inventory where hostid=" + host));
	EXPECT_EQ(std::vector<std::string>{"10052"}, rows("select templateid from hosts_templates where hostid=" + host));
	// vm.ping left with its template; an unlink that kept the items would show both keys.
	EXPECT_EQ(std::vector<std::string>{"other.item"}, rows("select key_ from items where hostid=" + host));
	EXPECT_EQ("G' ext4|G' {#FSTYPE}", sql_value("select concat(g.name,'|',d.name) from groups g,group_discovery d"
			" where g.groupid=d.groupid"));

	/* and inventory back to automatic */
	exec("insert into host_inventory (hostid,inventory_mode) values (10002,1)");
	discover({"ext4"});
	EXPECT_EQ("1", sql_value("select inventory_mode from host_inventory where hostid=" + host));
}

TEST_F(LLDHostTest, InterfacesThatItemsUseAreKept)
{
	discover({"ext4", "ext2"});

	std::string host = hostid("ext4-host");
	std::string snmp = sql_value("select interfaceid from interface where type=2 and hostid=" + host);

	// An SNMP item is put on the copy of only one host, so ext2-host serves as the control on
	// which the same change must go through.
	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay,interfaceid) values (900," + host +
			",4,'s','snmp.item',3,30," + snmp + ")");

	/* the parent's SNMP interface becomes an agent one: refused where SNMP items use it */
	exec("update interface set type=1,main=0,port='10052' where interfaceid=2");
	discover({"ext4", "ext2"});

	// Only the host with the item is reported.
	EXPECT_EQ("Cannot update \"SNMP\" interface on host \"ext4-host\": the interface is used by items.\n",
			rule_error());
	EXPECT_EQ("2", sql_value("select type from interface where interfaceid=" + snmp));
	// On ext2-host nothing uses the interface, so its copy did change to the agent type.
	EXPECT_EQ(0, count("select count(*) from interface where type=2 and hostid=" + hostid("ext2-host")));

	/* the parent's interface goes: the copy the items use stays and keeps being main */
	exec("delete from interface where interfaceid=2");
	discover({"ext4", "ext2"});

	EXPECT_EQ("Cannot delete \"SNMP\" interface on host \"ext4-host\": the interface is used by items.\n",
			rule_error());
	// Main is still 1 although the parent's interface had been set to 0 before it was deleted.
	EXPECT_EQ("2|1", sql_value("select concat(type,'|',main) from interface where interfaceid=" + snmp));
	// The unused copy was deleted, which leaves the one made from interface 1.
	EXPECT_EQ(1, count("select count(*) from interface where hostid=" + hostid("ext2-host")));
}

TEST_F(LLDHostTest, LostHostsAndGroupsAreRetiredAfterTheLifetime)
{
	discover({"ext4", "ext2"});

	std::string ext2 = hostid("ext2-host");
	std::string group = sql_value("select groupid from groups where name='G ext2'");

	// Moving lastcheck back stands in for two days without the host in a value.
	exec("update host_discovery set lastcheck=" + std::to_string(now - 2 * SEC_PER_DAY) + " where hostid=" + ext2 +
			";\nupdate group_discovery set lastcheck=" + std::to_string(now - 2 * SEC_PER_DAY) + " where groupid=" +
			group);

	discover({"ext4"});

	// The deletion time counts from the last time the host was seen, not from now: with a lifetime
	// of 30 days and a lastcheck 2 days ago it falls 28 days ahead, so the host is still there.
	EXPECT_EQ(std::to_string(now - 2 * SEC_PER_DAY + 30 * SEC_PER_DAY), sql_value("select ts_delete from"
			" host_discovery where hostid=" + ext2));
	EXPECT_EQ(std::to_string(now - 2 * SEC_PER_DAY + 30 * SEC_PER_DAY), sql_value("select ts_delete from"
			" group_discovery where groupid=" + group));

	/* back within the lifetime: the deletion time goes */
	discover({"ext4", "ext2"});
	EXPECT_EQ("0", sql_value("select ts_delete from host_discovery where hostid=" + ext2));

	/* lost for longer than the lifetime: deleted with the group it alone was in */
	exec("update items set lifetime='1' where itemid=100;\n"
			"update host_discovery set lastcheck=" + std::to_string(now - 2 * SEC_PER_DAY) + " where hostid=" + ext2 +
			";\nupdate group_discovery set lastcheck=" + std::to_string(now - 2 * SEC_PER_DAY) + " where groupid=" +
			group);
	// The lifetime is now 1 day and the host was last seen 2 days ago, so its time has already
	// passed and it goes in this very run.
	discover({"ext4"});

	EXPECT_EQ(0, count("select count(*) from hosts where hostid=" + ext2));
	EXPECT_EQ(0, count("select count(*) from groups where groupid=" + group));
	// The host still in the value is untouched by the removal.
	EXPECT_EQ(1, count("select count(*) from hosts where flags=4"));
}

TEST_F(LLDHostTest, GroupOfOneNameHoldsTheHostsOfEveryRow)
{
	// The pattern has no macro, so each row resolves to the same name and the group has to be
	// shared between rows.
	exec("insert into group_prototype (group_prototypeid,hostid,name,groupid) values (3,10002,'All',null)");

	discover({"ext4", "ext2", "xfs"});

	EXPECT_EQ(3, count("select count(*) from hosts_groups hg,groups g where hg.groupid=g.groupid and g.name='All'"));
	// A group made per row would give three here.
	EXPECT_EQ(1, count("select count(*) from groups where name='All'"));
}

/* ---- names that cannot be written ---------------------------------------------------------------- */

struct name_case_t
{
	// Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
	// and underscores.
	std::string name;
	// The three patterns are pasted into SQL without escaping, so they must not contain quotes.
	std::string host_pattern;
	std::string name_pattern;
	std::string group_pattern;
	std::vector<std::string> values; /* of {#FSTYPE}, with {#LONG} as long as long_value */
	// Given separately so that a case can sit exactly on a length limit or one past it.
	size_t long_value;
	// The whole error of the rule, compared exactly; empty where nothing is refused.
	std::string error;
	int hosts; /* discovered hosts made */
};

class LLDHostNameTest : public LLDHostTest, public testing::WithParamInterface<name_case_t>
{
};

TEST_P(LLDHostNameTest, RefusedWithTheirLine)
{
	const name_case_t &c = GetParam();

	// Host 10003 occupies both a technical and a visible name, so that a case can clash with
	// either one alone.
	exec("update hosts set host='" + c.host_pattern + "',name='" + c.name_pattern + "' where hostid=10002;\n"
			"update group_prototype set name='" + c.group_pattern + "' where group_prototypeid=2;\n"
			"insert into hosts (hostid,host,name,status) values (10003,'taken-host','taken visible',0)");

	std::vector<std::vector<std::pair<std::string, std::string>>> data;

	// One row per value, with the same {#LONG} in each.
	for (const std::string &v : c.values)
		data.push_back({{"{#FSTYPE}", quoted(v)}, {"{#LONG}", quoted(std::string(c.long_value, 'l'))}});

	process(value(data));

	EXPECT_EQ(c.error, rule_error());
	// Each discovered host has two interfaces, one macro and the fixed group, so the checks below
	// are multiples of this number and would show rows left behind for a refused host.
	EXPECT_EQ(c.hosts, count("select count(*) from hosts where flags=4"));

	/* a refused host joins no group and gets nothing */
	EXPECT_EQ(c.hosts * 2, count("select count(*) from interface i,hosts h where i.hostid=h.hostid and h.flags=4"));
	EXPECT_EQ(c.hosts, count("select count(*) from hostmacro m,hosts h where m.hostid=h.hostid and h.flags=4"));
	// Counts only the fixed group, because a host whose discovered group was refused is still made
	// and is then in that group alone.
	EXPECT_EQ(c.hosts, count("select count(*) from hosts_groups hg,hosts h where hg.hostid=h.hostid and h.flags=4"
			" and hg.groupid=5"));
}

// One character more than the limits of 128 for a visible name and 64 for a group. They have to
// stand above the table, whose entries are built from them when the program starts.
static const std::string long129(129, 'l'), long65(65, 'l');

// The length limits come in pairs, one value that just fits and one that just does not. A refused
// group costs only the group, so GroupNameOf65 still makes its host. Where a second value is
// given, it shows how the rest of the value fares: "taken" is refused and "ok" is made.
static const name_case_t name_cases[] = {
	{"SameTechnicalName", "{#FSTYPE}-host", "{#FSTYPE} host", "G {#FSTYPE}", {"ext4", "ext4"}, 1,
		"Cannot create host: host with the same name \"ext4-host\" already exists.\n", 1},
	{"EmptyName", "{#FSTYPE}", "v {#FSTYPE}", "G {#FSTYPE}", {""}, 1, "Cannot create host \"\": name is empty.\n", 0},
	{"InvalidCharacter", "{#FSTYPE}-host", "{#FSTYPE}", "G {#FSTYPE}", {"a/b"}, 1,
		"Cannot create host \"a/b-host\": name contains invalid character '/'.\n", 0},
	{"VisibleNameOf129", "{#FSTYPE}-host", "{#LONG}", "G {#FSTYPE}", {"ext4"}, 129,
		"Cannot create host: invalid visible host name \"" + long129 + "\".\n", 0},
	{"VisibleNameOf128", "{#FSTYPE}-host", "{#LONG}", "G {#FSTYPE}", {"ext4"}, 128, "", 1},
	{"GroupNameOf65", "{#FSTYPE}-host", "{#FSTYPE}", "{#LONG}", {"ext4"}, 65,
		"Cannot create group: invalid group name \"" + long65 + "\".\n", 1},
	{"GroupNameOf64", "{#FSTYPE}-host", "{#FSTYPE}", "{#LONG}", {"ext4"}, 64, "", 1},
	{"NameOfAnotherHost", "{#FSTYPE}-host", "{#FSTYPE} visible", "G {#FSTYPE}", {"taken", "ok"}, 1,
		"Cannot create host: host with the same name \"taken-host\" already exists.\n", 1},
	{"VisibleNameOfAnotherHost", "{#FSTYPE}-h", "taken {#FSTYPE}", "G {#FSTYPE}", {"visible", "ok"}, 1,
		"Cannot create host: host with the same visible name \"taken visible\" already exists.\n", 1},
};

// Names the tests after their case, so that a failure shows which one it was instead of an index.
INSTANTIATE_TEST_SUITE_P(Names, LLDHostNameTest, testing::ValuesIn(name_cases),
		[](const testing::TestParamInfo<name_case_t> &info) { return std::string(info.param.name); });

TEST_F(LLDHostTest, ExistingHostIsKeptWhenANewOneClashes)
{
	discover({"ext4"});

	std::string host = hostid("ext4-host");

	// Both rows resolve to the name of the existing host; one of them is matched to it and the
	// other counts as new and is refused.
	discover({"ext4", "ext4"});

	EXPECT_EQ("Cannot create host: host with the same name \"ext4-host\" already exists.\n", rule_error());
	EXPECT_EQ(std::vector<std::string>{host}, rows("select hostid from hosts where flags=4"));
}

/* ---- a template link that fails --------------------------------------------------------------------- */

TEST_F(LLDHostTest, FailedLinkReachesTheRuleAndLeavesNothing)
{
	std::string expression;

	// 500 references of three characters and 499 plus signs make 1999 characters, which the
	// template can hold.
	for (int i = 0; i < 500; i++)
		expression += (0 == i ? "{1}" : "+{1}");

	tmpl(10053, "Template Long");
	item(320, 10053, "long.item");
	trigger(3000, "Long", expression, {{1, 320, "last", "0"}});
	// A function with a 15-digit id makes the ids given out after it just as long. Each reference
	// on the host then takes 17 characters instead of 3, about 500 * 17 + 499 = 8999 in all, so
	// the copy is too long although the original was not.
	trigger(900000000000000, "Other", "{900000000000000}>0", {{900000000000000, 300, "last", "0"}});
	exec("insert into hosts_templates (hosttemplateid,hostid,templateid) values (2,10002,10053)");

	discover({"ext4"});

	std::string host = hostid("ext4-host");

	/* the templates named in the order the database gives them */
	std::string error = rule_error();

	// Both templates are named in one message and their order is not fixed, so the text is checked
	// in pieces.
	EXPECT_EQ(0u, error.find("Cannot link template(s) \"Template ")) << error;
	EXPECT_NE(std::string::npos, error.find("\"Template Long\"")) << error;
	EXPECT_NE(std::string::npos, error.find("\" to host \"ext4-host\": the expression of trigger \"Long\" is too long"
			" on the host.\n")) << error;
	// The id goes unquoted into the queries below, so the test has to stop here if there is no
	// host.
	ASSERT_NE("", host);
	// Template VM could have been linked on its own, but the templates of a host are linked
	// together or not at all.
	EXPECT_EQ(0, count("select count(*) from hosts_templates where hostid=" + host));
	EXPECT_EQ(0, count("select count(*) from items where hostid=" + host));
	// The host and its interfaces outlive the failure; only the link and what it would have
	// brought are missing.
	EXPECT_EQ(2, count("select count(*) from interface where hostid=" + host));
}
