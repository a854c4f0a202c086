// Graphs from prototypes: a graph per row whose graph items and fixed y-axis items point
// at the row's items, found again through those items and updated in place position by
// position, no graph for a row that lacks one of its items, and names that are too long
// or taken refused with their lines.
#include "lld_test_util.h"

#include "db/db.h"

#include <string>
#include <vector>

// Runs graph discovery against a real database and checks the rows it leaves. The seed gives the
// rule two item prototypes, a plain item and a graph prototype over both item prototypes; a test
// then alters those rows by SQL, feeds a value through process() and reads the result back with
// graphs() and graphid(). All state is in the tables, so a second process() in a test works on
// what the first one made, and the order of the steps matters.
class LLDGraphTest : public LLDTest
{
protected:
	void seed() override
	{
		fs_item_prototype();
		item_prototype(102, "Total on {#FSNAME}", "vfs.fs.size[{#FSNAME},total]");
		// A plain item belongs to no row, so a graph item on it is the same for each row; the
		// tests also hang a foreign graph on it.
		exec("insert into items (itemid,hostid,type,name,key_,value_type,delay) values"
				" (50,10001,2,'ping','agent.ping',3,0)");
		graph_prototype(2000, "FS {#FSNAME}", {{1, 101, "FF0000"}, {2, 102, "00FF00"}});
	}

	/* "name|key:color,key:color" of the discovered graphs, graph items in id order */
	std::vector<std::string> graphs()
	{
		// Ordering by gitemid inside the group makes the string show positions, not just
		// membership. The inner joins leave out a graph that has no graph items.
		return rows("select g.name,group_concat(concat(i.key_,':',gi.color) order by gi.gitemid)"
				" from graphs g,graphs_items gi,items i where g.graphid=gi.graphid and i.itemid=gi.itemid and"
				" g.flags=4 group by g.graphid order by g.name");
	}

	std::string graphid(const std::string &name)
	{
		// Names such as "Disk's /" carry a quote that would end the SQL literal early.
		char *esc = DBdyn_escape_string(name.c_str());
		std::string id = sql_value(std::string("select graphid from graphs where flags=4 and name='") + esc + "'");

		vrl_free(esc);

		return id;
	}
};

TEST_F(LLDGraphTest, GraphsPointAtTheRowsItems)
{
	// The prototype names item prototype 102 as the upper bound of its axis; the made graph has to
	// name the row's own item instead, never 102.
	exec("update graphs set width=600,yaxismax=12.5,ymax_type=2,ymax_itemid=102 where graphid=2000");

	process(names("{#FSNAME}", {"/", "/boot"}));

	EXPECT_EQ("", rule_error());
	EXPECT_EQ((std::vector<std::string>{"FS /|vfs.fs.size[/,free]:FF0000,vfs.fs.size[/,total]:00FF00",
			"FS /boot|vfs.fs.size[/boot,free]:FF0000,vfs.fs.size[/boot,total]:00FF00"}), graphs());
	EXPECT_EQ("600|200|12.5000|2|vfs.fs.size[/,total]|2000", sql_value("select concat_ws('|',g.width,g.height,"
			"g.yaxismax+0,g.ymax_type,i.key_,gd.parent_graphid) from graphs g,items i,graph_discovery gd where"
			" i.itemid=g.ymax_itemid and gd.graphid=g.graphid and g.name='FS /'"));

	/* the same value again: the same graphs, nothing new */
	std::string id = graphid("FS /");

	process(names("{#FSNAME}", {"/", "/boot"}));
	EXPECT_EQ(id, graphid("FS /"));
	// Two rows with two graph items each give 4; graph items added again instead of matched would
	// give 8.
	EXPECT_EQ(4, count("select count(*) from graphs_items gi,graphs g where g.graphid=gi.graphid and g.flags=4"));

	/* settings and a renamed prototype follow in place */
	exec("update graphs set name='Disk''s {#FSNAME}',height=300,percent_left=1.5 where graphid=2000");
	process(names("{#FSNAME}", {"/", "/boot"}));
	// The id is the old one although the name changed, so the graph was not looked up by its name.
	EXPECT_EQ(id, graphid("Disk's /"));
	EXPECT_EQ("300|1.5000", sql_value("select concat_ws('|',height,percent_left+0) from graphs where graphid=" + id));
}

TEST_F(LLDGraphTest, GraphItemsAreMatchedByPosition)
{
	// The third position uses the plain item, which has to come through unchanged beside the two
	// that are translated per row.
	exec("insert into graphs_items (gitemid,graphid,itemid,color) values (3,2000,50,'0000FF')");
	process(names("{#FSNAME}", {"/"}));
	ASSERT_EQ(std::vector<std::string>{"FS /|vfs.fs.size[/,free]:FF0000,vfs.fs.size[/,total]:00FF00,agent.ping:0000FF"},
			graphs());

	std::string id = graphid("FS /");
	std::vector<std::string> gitemids = rows("select gitemid from graphs_items where graphid=" + id +
			" order by gitemid");

	/* the third goes */
	exec("delete from graphs_items where gitemid=3");
	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ(std::vector<std::string>{"FS /|vfs.fs.size[/,free]:FF0000,vfs.fs.size[/,total]:00FF00"}, graphs());

	/* one at the front: the existing graph items are rewritten by position */
	exec("update graphs_items set gitemid=10 where gitemid=2;\nupdate graphs_items set gitemid=9 where gitemid=1;\n"
			"insert into graphs_items (gitemid,graphid,itemid,color) values (1,2000,50,'000000')");
	// The prototype's graph items are now 1, 9 and 10, so the plain item comes first by id and the
	// former first and second move down one place. Id 1 had to be vacated before the insert could
	// take it.
	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ(id, graphid("FS /"));
	EXPECT_EQ(std::vector<std::string>{"FS /|agent.ping:000000,vfs.fs.size[/,free]:FF0000,vfs.fs.size[/,total]:00FF00"},
			graphs());
	// The lowest id is still the one that held the free space item, so that row was rewritten to
	// agent.ping rather than deleted and replaced.
	EXPECT_EQ(gitemids[0], sql_value("select min(gitemid) from graphs_items where graphid=" + id));
}

TEST_F(LLDGraphTest, NoGraphForARowWithoutOneOfItsItems)
{
	// This plain item holds the key that prototype 102 would produce for /boot, so that row gets
	// its free space item but not its total.
	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay) values"
			" (51,10001,2,'plain','vfs.fs.size[/boot,total]',3,0)");

	process(names("{#FSNAME}", {"/", "/boot"}));

	// The only line is about the item; the graph that is left out for want of it adds none of its
	// own.
	EXPECT_EQ("Cannot create item: item with the same key \"vfs.fs.size[/boot,total]\" already exists.\n", rule_error());
	EXPECT_EQ(std::vector<std::string>{"FS /|vfs.fs.size[/,free]:FF0000,vfs.fs.size[/,total]:00FF00"}, graphs());
}

TEST_F(LLDGraphTest, NamesThatAreTooLongOrTaken)
{
	// The pattern adds the three characters of "FS ", so the finished names are 128 and 129 long,
	// either side of the limit.
	std::string name128(128 - 3, 'n'), name129(129 - 3, 'm');

	exec("update graphs set name='FS {#NAME}' where graphid=2000;\n"
			"insert into graphs (graphid,name) values (3000,'FS taken');\n"
			"insert into graphs_items (gitemid,graphid,itemid) values (30,3000,50)");

	// {#FSNAME} differs in each row so that all items can be made and only the graph names are at
	// odds.
	process(value({{{"{#FSNAME}", "\"a\""}, {"{#NAME}", quoted(name128)}},
			{{"{#FSNAME}", "\"b\""}, {"{#NAME}", quoted(name129)}},
			{{"{#FSNAME}", "\"c\""}, {"{#NAME}", "\"twin\""}},
			{{"{#FSNAME}", "\"d\""}, {"{#NAME}", "\"twin\""}},
			{{"{#FSNAME}", "\"e\""}, {"{#NAME}", "\"taken\""}}}));

	EXPECT_EQ("Cannot create graph: value \"FS " + name129 + "\" is too long.\n"
			"Cannot create graph: graph with the same name \"FS twin\" already exists.\n"
			"Cannot create graph: graph with the same name \"FS taken\" already exists.\n", rule_error());
	// Of the two rows named twin it is the later, d, that gets the graph.
	EXPECT_EQ((std::vector<std::string>{"FS " + name128 + "|vfs.fs.size[a,free]:FF0000,vfs.fs.size[a,total]:00FF00",
			"FS twin|vfs.fs.size[d,free]:FF0000,vfs.fs.size[d,total]:00FF00"}), graphs());

	/* an existing graph whose new name is taken keeps its name */
	exec("update graphs set name='FS {#FSNAME}' where graphid=2000;\nupdate graphs set name='FS d' where graphid=3000");
	// Row d now asks for "FS d", which graph 3000 has just taken, while row a is free to become
	// "FS a".
	process(value({{{"{#FSNAME}", "\"a\""}}, {{"{#FSNAME}", "\"d\""}}}));
	EXPECT_EQ("Cannot update graph: graph with the same name \"FS d\" already exists.\n", rule_error());
	EXPECT_EQ((std::vector<std::string>{"FS a|vfs.fs.size[a,free]:FF0000,vfs.fs.size[a,total]:00FF00",
			"FS twin|vfs.fs.size[d,free]:FF0000,vfs.fs.size[d,total]:00FF00"}), graphs());
}

TEST_F(LLDGraphTest, FunctionMacrosInTheName)
{
	exec("update graphs set name='FS {#FSNAME} at {{HOST.HOST}:vfs.fs.size[{#FSNAME},free].last(0)}'"
			" where graphid=2000");

	process(names("{#FSNAME}", {"/data"}));

	// Only the discovery macro inside the item key is replaced; the function macro around it stays
	// as text in the stored name.
	EXPECT_EQ("FS /data at {{HOST.HOST}:vfs.fs.size[/data,free].last(0)}",
			sql_value("select name from graphs where flags=4"));
}
