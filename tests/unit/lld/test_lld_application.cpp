// Discovered applications: an application prototype gives one application per distinct
// name with the items of its rows linked, plain applications of the prototype are linked
// too, names that collide or cannot be stored are reported, renames happen in place
// unless another rule shares the old name, and a lost application that another rule
// still discovers survives.
#include "lld_test_util.h"

#include "db/db.h"

#include <string>
#include <vector>

// The tests feed rows to a discovery rule and compare the stored applications, their item links
// and the rule's error text with what the rows should give. seed() ties one application prototype
// and one plain application to the same item prototype, so both kinds of link appear in the
// results of links(). Tests about sharing call second_rule() before the first process(), which
// gives two rules on one host that can produce the same application name. Later process() calls
// work on what earlier ones stored, so their order within a test matters.
class LLDApplicationTest : public LLDTest
{
protected:
	void seed() override
	{
		fs_item_prototype();
		// The item prototype 101 has to exist first, as both link rows refer to it. Application 20
		// is a plain one, whose link is to be copied to the discovered items.
		exec("insert into application_prototype (application_prototypeid,itemid,name) values (1,100,'FS {#FSNAME}');\n"
				"insert into item_application_prototype (item_application_prototypeid,application_prototypeid,itemid)"
					" values (1,1,101);\n"
				"insert into applications (applicationid,hostid,name) values (20,10001,'General');\n"
				"insert into items_applications (itemappid,applicationid,itemid) values (1,20,101)");
	}

	/* application names of the host with the keys of their items: "name|key,key" */
	std::vector<std::string> links()
	{
		// The flags test belongs in the join, not in the where clause: there it would drop
		// applications without discovered items, which are to appear as "name|". Links of the item
		// prototype itself yield no key and so stay invisible.
		return rows("select a.name,coalesce(group_concat(i.key_ order by i.key_),'') from applications a"
				" left join items_applications ia on ia.applicationid=a.applicationid"
				" left join items i on i.itemid=ia.itemid and i.flags=4"
				" where a.hostid=10001 group by a.applicationid order by a.name");
	}

	/* a second rule 200 with an item prototype 201 and application prototype 2 */
	void second_rule(const std::string &app_name)
	{
		exec("insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,lifetime)"
				" values (200,10001,2,'r2','r2',4,0,1,'30')");
		// The key ends in "used" where the first rule's ends in "free", because two items of one
		// host may not share a key.
		item_prototype(201, "Used on {#FSNAME}", "vfs.fs.size[{#FSNAME},used]", 200);
		exec("insert into application_prototype (application_prototypeid,itemid,name) values (2,200,'" + app_name +
				"');\n"
				"insert into item_application_prototype (item_application_prototypeid,application_prototypeid,itemid)"
					" values (2,2,201)");
	}
};

TEST_F(LLDApplicationTest, ApplicationsOfTheRows)
{
	process(names("{#FSNAME}", {"/", "/boot"}));

	EXPECT_EQ("", rule_error());
	EXPECT_EQ((std::vector<std::string>{"FS /|vfs.fs.size[/,free]", "FS /boot|vfs.fs.size[/boot,free]",
			"General|vfs.fs.size[/,free],vfs.fs.size[/boot,free]"}), links());
	// The discovery row keeps the prototype's name with the macro unresolved, and a ts_delete of 0
	// says that the application is not lost.
	EXPECT_EQ((std::vector<std::string>{"FS /|4|FS {#FSNAME}|0", "FS /boot|4|FS {#FSNAME}|0"}),
			rows("select a.name,a.flags,ad.name,ad.ts_delete from applications a,application_discovery ad"
				" where a.applicationid=ad.applicationid order by a.name"));

	/* the same value again changes nothing */
	std::vector<std::string> before = rows("select applicationid,name from applications order by 1");

	process(names("{#FSNAME}", {"/", "/boot"}));
	EXPECT_EQ(before, rows("select applicationid,name from applications order by 1"));
	// Two items with two links each, to their own application and to General. A repeated run that
	// added links again would give more.
	EXPECT_EQ(4, count("select count(*) from items_applications ia,items i where i.itemid=ia.itemid and i.flags=4"));
}

TEST_F(LLDApplicationTest, SameNameFromOnePrototypeIsOneApplication)
{
	// Without a macro in the name, both rows resolve to "FS".
	exec("update application_prototype set name='FS' where application_prototypeid=1");

	process(names("{#FSNAME}", {"/", "/boot"}));

	EXPECT_EQ("", rule_error());
	EXPECT_EQ((std::vector<std::string>{"FS|vfs.fs.size[/,free],vfs.fs.size[/boot,free]",
			"General|vfs.fs.size[/,free],vfs.fs.size[/boot,free]"}), links());

	/* a lost item keeps its link to the discovered application that is still discovered */
	process(names("{#FSNAME}", {"/"}));
	EXPECT_NE("0", sql_value("select id.ts_delete from item_discovery id,items i where i.itemid=id.itemid and"
			" i.key_='vfs.fs.size[/boot,free]'"));
	// The lost item loses its link to the plain application in the same run, long before the item
	// itself is deleted.
	EXPECT_EQ((std::vector<std::string>{"FS|vfs.fs.size[/,free],vfs.fs.size[/boot,free]",
			"General|vfs.fs.size[/,free]"}), links());
}

TEST_F(LLDApplicationTest, NamesThatCollideOrCannotBeStored)
{
	// Together with the three characters of "FS " this makes a name of 256 characters, which is
	// refused.
	std::string long_value(256 - 3, 'x');

	// This application was not discovered, so the first row's name "FS /" meets one that the rule
	// may not take over.
	exec("insert into applications (applicationid,hostid,name) values (21,10001,'FS /')");
	exec("update application_prototype set name='FS {#APP}' where application_prototypeid=1");

	// The item key uses {#FSNAME} and the application name {#APP}, so a bad application name
	// leaves the item of its row valid.
	process(value({{{"{#FSNAME}", "\"a\""}, {"{#APP}", "\"/\""}}, {{"{#FSNAME}", "\"b\""}, {"{#APP}", "\"/boot\""}},
			{{"{#FSNAME}", "\"c\""}, {"{#APP}", quoted(long_value)}},
			{{"{#FSNAME}", "\"d\""}, {"{#APP}", "\"bad\xff\""}}}));

	// The clash comes last although its row is first: the names are checked for length and
	// encoding before they are compared with the applications of the host. The invalid byte is
	// shown as a question mark.
	EXPECT_EQ("Cannot create application: value \"FS " + long_value + "\" is too long.\n"
			"Cannot create application: value \"FS bad?\" has invalid UTF-8 sequence.\n"
			"Cannot create application: non-discovered application with the same name \"FS /\" already exists.\n",
			rule_error());

	/* the items are made all the same, just not linked to what was refused */
	EXPECT_EQ((std::vector<std::string>{"FS /|", "FS /boot|vfs.fs.size[b,free]",
			"General|vfs.fs.size[a,free],vfs.fs.size[b,free],vfs.fs.size[c,free],vfs.fs.size[d,free]"}), links());
}

TEST_F(LLDApplicationTest, RenamesHappenInPlace)
{
	process(names("{#FSNAME}", {"/", "/boot"}));
	std::string id = sql_value("select applicationid from applications where name='FS /'");

	// The doubled quote stores "Disk's", so the rename also shows that names are escaped when they
	// are written.
	exec("update application_prototype set name='Disk''s {#FSNAME}' where application_prototypeid=1");
	process(names("{#FSNAME}", {"/", "/boot"}));

	EXPECT_EQ("", rule_error());
	// The same id under the new name means that the row was updated, not deleted and made again.
	EXPECT_EQ(id, sql_value("select applicationid from applications where name='Disk''s /'"));
	EXPECT_EQ((std::vector<std::string>{"Disk's /|Disk's {#FSNAME}", "Disk's /boot|Disk's {#FSNAME}"}),
			rows("select a.name,ad.name from applications a,application_discovery ad"
				" where a.applicationid=ad.applicationid order by a.name"));
	EXPECT_EQ((std::vector<std::string>{"Disk's /|vfs.fs.size[/,free]", "Disk's /boot|vfs.fs.size[/boot,free]",
			"General|vfs.fs.size[/,free],vfs.fs.size[/boot,free]"}), links());
}

TEST_F(LLDApplicationTest, ApplicationsSharedWithAnotherRule)
{
	second_rule("FS {#FSNAME}");

	process(names("{#FSNAME}", {"/", "/boot"}));
	process(names("{#FSNAME}", {"/"}), 200);

	EXPECT_EQ("", rule_error(200));
	// Index 0 is "FS /", as the list is sorted by name and it comes before "FS /boot" and
	// "General".
	EXPECT_EQ("FS /|vfs.fs.size[/,free],vfs.fs.size[/,used]", links()[0]);
	// The application exists once but has a discovery row for each of the two prototypes, and
	// these rows are what marks it as shared.
	EXPECT_EQ(2, count("select count(*) from application_discovery ad,applications a where"
			" a.applicationid=ad.applicationid and a.name='FS /'"));

	/* rule 100 renames its prototype: the shared one stays with rule 200, a new one is made */
	exec("update application_prototype set name='Disk {#FSNAME}' where application_prototypeid=1");
	process(names("{#FSNAME}", {"/", "/boot"}));

	EXPECT_EQ("", rule_error());
	// "FS /boot" was discovered by rule 100 alone and is renamed, so its old name disappears. "FS
	// /" stays for rule 200, and the "free" item moves from it to the new "Disk /".
	EXPECT_EQ((std::vector<std::string>{"Disk /|vfs.fs.size[/,free]", "Disk /boot|vfs.fs.size[/boot,free]",
			"FS /|vfs.fs.size[/,used]", "General|vfs.fs.size[/,free],vfs.fs.size[/boot,free]"}), links());
	EXPECT_EQ((std::vector<std::string>{"2"}), rows("select ad.application_prototypeid from application_discovery ad,"
			"applications a where a.applicationid=ad.applicationid and a.name='FS /'"));

	/* rule 200 loses "/" past its lifetime: an application only it discovered goes */
	exec("update items set lifetime='0' where itemid=200");
	// Moving the last check back by a second lets a lifetime of 0 run out even if the next run
	// carries the same time as the one before.
	exec("update application_discovery set lastcheck=lastcheck-1;\nupdate item_discovery set lastcheck=lastcheck-1");
	process("{\"data\":[]}", 200);
	EXPECT_EQ(0, count("select count(*) from applications where name='FS /'"));
	// The application of rule 100 has the same row value but must not be touched when rule 200
	// loses its rows.
	EXPECT_EQ(1, count("select count(*) from applications where name='Disk /'"));
}

TEST_F(LLDApplicationTest, LostApplicationSharedWithAnotherRuleSurvives)
{
	second_rule("FS {#FSNAME}");

	process(names("{#FSNAME}", {"/"}));
	process(names("{#FSNAME}", {"/"}), 200);

	exec("update items set lifetime='0' where itemid=100");
	exec("update application_discovery set lastcheck=lastcheck-1;\nupdate item_discovery set lastcheck=lastcheck-1");
	// An empty array is valid data without rows, so everything rule 100 discovered counts as lost.
	process("{\"data\":[]}");

	// The "free" item is deleted and with it its links. General stays although it is now empty,
	// because it was never discovered.
	EXPECT_EQ((std::vector<std::string>{"FS /|vfs.fs.size[/,used]", "General|"}), links());
	// Rule 100 gives up just its own discovery row, and the one of prototype 2 keeps the
	// application alive.
	EXPECT_EQ((std::vector<std::string>{"2"}), rows("select application_prototypeid from application_discovery"));
}
