// Items from prototypes: the rows of a value make items with the prototype's settings and
// their texts expanded, the item is found again by its prototype key, prototype changes
// update it in place (a changed key re-keys it), values that cannot be stored are
// reported and rolled back, keys that collide are refused, and lost items are kept for
// the lifetime and then deleted with their housekeeper rows.
#include "lld_test_util.h"

#include "db/db.h"

#include <string>
#include <vector>

class LLDItemTest : public LLDTest
{
protected:
	void seed() override
	{
		fs_item_prototype(",units,description,status,history", ",'B {#FSTYPE} ','about {#FSNAME}',1,7");
	}

	std::string item(const std::string &key, const std::string &columns)
	{
		char *esc = DBdyn_escape_string(key.c_str());
		std::vector<std::string> r = rows("select " + columns + " from items where key_='" + esc + "'");

		vrl_free(esc);

		return r.empty() ? "none" : r[0];
	}

	std::string discovery(const std::string &key, const std::string &columns)
	{
		char *esc = DBdyn_escape_string(key.c_str());
		std::vector<std::string> r = rows("select " + columns + " from item_discovery id,items i"
				" where i.itemid=id.itemid and i.key_='" + esc + "'");

		vrl_free(esc);

		return r.empty() ? "none" : r[0];
	}

	std::string fs(const std::vector<std::pair<std::string, std::string>> &rows_)
	{
		std::vector<std::vector<std::pair<std::string, std::string>>> data;

		for (const auto &r : rows_)
			data.push_back({{"{#FSNAME}", quoted(r.first)}, {"{#FSTYPE}", quoted(r.second)}});

		return value(data);
	}
};

TEST_F(LLDItemTest, ItemsAreMadeFromThePrototype)
{
	process(fs({{"/", "ext4"}, {"/boot", "ext2"}}));

	EXPECT_EQ("", rule_error());
	EXPECT_EQ("10001|Free on /|4|1|B ext4|about /|1|7|2|3",
			item("vfs.fs.size[/,free]", "hostid,name,flags,interfaceid,units,description,status,history,type,value_type"));
	EXPECT_EQ("Free on /boot|B ext2", item("vfs.fs.size[/boot,free]", "name,units"));

	std::vector<std::string> d = rows("select id.parent_itemid,id.key_,id.ts_delete,id.lastcheck from item_discovery id,"
			"items i where i.itemid=id.itemid and i.flags=4 order by i.key_");

	ASSERT_EQ(2u, d.size());

	for (const std::string &row : d)
	{
		EXPECT_EQ(0u, row.find("101|vfs.fs.size[{#FSNAME},free]|0|")) << row;
		EXPECT_LE(now, std::stoi(row.substr(row.rfind('|') + 1)));
	}

	/* the same value again writes nothing new and finds the same items */
	std::string ids = item("vfs.fs.size[/,free]", "itemid");

	process(fs({{"/", "ext4"}, {"/boot", "ext2"}}));
	EXPECT_EQ(ids, item("vfs.fs.size[/,free]", "itemid"));
	EXPECT_EQ(2, count("select count(*) from items where flags=4"));
}

TEST_F(LLDItemTest, PrototypeChangesUpdateTheItemsInPlace)
{
	process(fs({{"/", "ext4"}}));
	std::string itemid = item("vfs.fs.size[/,free]", "itemid");

	/* settings and texts follow; the status stays the item's own */
	exec("update items set delay=30,units='KB {#FSTYPE}',name='Space on {#FSNAME}',status=0,trapper_hosts='h'"
			" where itemid=101");
	process(fs({{"/", "ext4"}}));
	EXPECT_EQ(itemid + "|Space on /|KB ext4|30|1|h",
			item("vfs.fs.size[/,free]", "itemid,name,units,delay,status,trapper_hosts"));

	/* a new key text re-keys the same item, and its discovery row follows the prototype */
	exec("update items set key_='vfs.fs.size[{#FSNAME},pfree]' where itemid=101");
	process(fs({{"/", "ext4"}}));
	EXPECT_EQ(itemid, item("vfs.fs.size[/,pfree]", "itemid"));
	EXPECT_EQ("vfs.fs.size[{#FSNAME},pfree]", discovery("vfs.fs.size[/,pfree]", "id.key_"));
	EXPECT_EQ("none", item("vfs.fs.size[/,free]", "itemid"));

	/* a change of the key text alone, the expansion staying, re-keys it all the same */
	exec("update items set key_='vfs.fs.size[{#FSNAME},\"pfree\"]' where itemid=101");
	process(fs({{"/", "ext4"}}));
	EXPECT_EQ(itemid, item("vfs.fs.size[/,\"pfree\"]", "itemid"));
	EXPECT_EQ("vfs.fs.size[{#FSNAME},\"pfree\"]", discovery("vfs.fs.size[/,\"pfree\"]", "id.key_"));
}

TEST_F(LLDItemTest, ValuesThatCannotBeStoredAreRefused)
{
	std::string long_name(256 - 9, 'n'); /* "Free on " and one more character */

	process(fs({{"/", "ext4"}, {"a'b\\c", "x"}}));

	/* quotes and backslashes are stored as they are */
	EXPECT_EQ("Free on a'b\\c", item("vfs.fs.size[a'b\\c,free]", "name"));

	/* too long: a new item is not made, an existing one keeps its name but takes the rest */
	exec("update items set delay=60 where itemid=101");
	exec("update items set name='Free on {#FSNAME}{#FSTYPE}' where itemid=101");
	process(fs({{"/", long_name}, {"n", long_name}}));

	std::string error = rule_error();

	EXPECT_EQ(2, occurrences(error, "is too long.\n")) << error;
	EXPECT_NE(std::string::npos, error.find("Cannot update item: value \"Free on /" + long_name + "\" is too long.\n"));
	EXPECT_NE(std::string::npos, error.find("Cannot create item: value \"Free on n" + long_name + "\" is too long.\n"));
	EXPECT_EQ("Free on /|60", item("vfs.fs.size[/,free]", "name,delay"));
	EXPECT_EQ("none", item("vfs.fs.size[n,free]", "name"));

	/* invalid UTF-8 is reported repaired, and the item is not made */
	exec("update items set name='Free on {#FSNAME}' where itemid=101");
	process(fs({{"/", "ext4"}, {"bad\xff", "ext4"}}));
	EXPECT_EQ("Cannot create item: value \"Free on bad?\" has invalid UTF-8 sequence.\n", rule_error());
	EXPECT_EQ(0, count("select count(*) from items where flags=4 and key_ like 'vfs.fs.size[bad%'"));
}

TEST_F(LLDItemTest, KeysThatCollideAreRefused)
{
	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay) values"
			" (50,10001,2,'plain','vfs.fs.size[/home,free]',3,0)");

	process(fs({{"/", "ext4"}, {"/", "xfs"}, {"/home", "ext4"}}));

	EXPECT_EQ("Cannot create item: item with the same key \"vfs.fs.size[/,free]\" already exists.\n"
			"Cannot create item: item with the same key \"vfs.fs.size[/home,free]\" already exists.\n", rule_error());
	EXPECT_EQ("B ext4", item("vfs.fs.size[/,free]", "units"));
	EXPECT_EQ("0", item("vfs.fs.size[/home,free]", "flags"));

	/* a re-keyed item that would meet another item keeps its key */
	std::string itemid = item("vfs.fs.size[/,free]", "itemid");

	exec("update items set key_='vfs.fs.size[/,ext4]' where itemid=50");
	exec("update items set key_='vfs.fs.size[{#FSNAME},{#FSTYPE}]' where itemid=101");
	process(fs({{"/", "ext4"}}));
	EXPECT_EQ("Cannot update item: item with the same key \"vfs.fs.size[/,ext4]\" already exists.\n", rule_error());
	EXPECT_EQ(itemid, item("vfs.fs.size[/,free]", "itemid"));
}

TEST_F(LLDItemTest, LostItemsAreKeptForTheLifetime)
{
	process(fs({{"/", "ext4"}, {"/boot", "ext2"}}));

	/* lost yesterday, lifetime 30 days */
	exec("update item_discovery set lastcheck=" + std::to_string(now - 86400) + " where parent_itemid=101");
	process(fs({{"/", "ext4"}}));
	EXPECT_EQ(std::to_string(now - 86400) + "|" + std::to_string(now - 86400 + 30 * 86400),
			discovery("vfs.fs.size[/boot,free]", "id.lastcheck,id.ts_delete"));

	/* found again: seen now, no deletion time */
	process(fs({{"/", "ext4"}, {"/boot", "ext2"}}));
	EXPECT_EQ("0", discovery("vfs.fs.size[/boot,free]", "id.ts_delete"));
	EXPECT_LE(now, std::stoi(discovery("vfs.fs.size[/boot,free]", "id.lastcheck")));

	/* past the lifetime: deleted with seven housekeeper rows */
	std::string itemid = item("vfs.fs.size[/boot,free]", "itemid");

	exec("update items set lifetime='1' where itemid=100");
	exec("update item_discovery set lastcheck=" + std::to_string(now - 2 * 86400) + " where itemid=" + itemid);
	process(fs({{"/", "ext4"}}));
	EXPECT_EQ("none", item("vfs.fs.size[/boot,free]", "itemid"));
	EXPECT_EQ((std::vector<std::string>{"history|itemid|" + itemid, "history_str|itemid|" + itemid,
			"history_uint|itemid|" + itemid, "history_log|itemid|" + itemid, "history_text|itemid|" + itemid,
			"trends|itemid|" + itemid, "trends_uint|itemid|" + itemid}),
			rows("select tablename,field,value from housekeeper order by housekeeperid"));

	/* an empty list of rows loses every item; lifetime 0 deletes them at once */
	exec("update items set lifetime='0' where itemid=100");
	exec("update item_discovery set lastcheck=lastcheck-1 where parent_itemid=101");
	process("{\"data\":[]}");
	EXPECT_EQ(0, count("select count(*) from items where flags=4"));
	EXPECT_EQ("", rule_error());
}

TEST_F(LLDItemTest, RuleWithoutItemPrototypesLeavesItsItems)
{
	process(fs({{"/", "ext4"}}));

	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay,flags) values (200,10001,2,'r2','r2',4,0,1);\n"
			"update item_discovery set parent_itemid=200 where itemid=101");
	process("{\"data\":[]}");

	EXPECT_EQ("0", discovery("vfs.fs.size[/,free]", "id.ts_delete"));
}

TEST_F(LLDItemTest, CalculatedAndSnmpTexts)
{
	exec("update items set type=15,params='last(a:net.if.in[{#FSNAME}])/2 + count(k,{#FSTYPE}m) - {#FSTYPE}\n',"
			"snmp_oid='ifInOctets.{#FSTYPE}',ipmi_sensor=' {#FSTYPE} ' where itemid=101");

	process(fs({{"b", "3"}}));

	EXPECT_EQ("last(a:net.if.in[b])/2 + count(k,3m) - 3|ifInOctets.3| 3 ",
			item("vfs.fs.size[b,free]", "params,snmp_oid,ipmi_sensor"));
}

TEST_F(LLDItemTest, ExistingItemTakesTheLastRowOfItsKey)
{
	process(fs({{"/", "a"}}));

	/* two rows give the item's key: it takes the last one, the other collides with it */
	process(fs({{"/", "b"}, {"/", "c"}, {"/x", "d"}}));

	EXPECT_EQ("B c", item("vfs.fs.size[/,free]", "units"));
	EXPECT_EQ("B d", item("vfs.fs.size[/x,free]", "units"));
	EXPECT_EQ("Cannot create item: item with the same key \"vfs.fs.size[/,free]\" already exists.\n", rule_error());
}
