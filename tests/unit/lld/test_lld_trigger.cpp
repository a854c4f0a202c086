// Triggers from prototypes and their dependencies: the expression of a prototype points
// at the row's items, its macros must be numeric, prototype changes update the triggers
// in place (function by function), a trigger equal to one of the host is refused, and
// dependencies on other prototypes become dependencies between the row's triggers, with
// loops and chains deeper than 32 cut.
#include "lld_test_util.h"

#include "db/db.h"

#include <string>
#include <vector>

class LLDTriggerTest : public LLDTest
{
protected:
	void seed() override
	{
		fs_item_prototype();
		item_prototype(102, "Total on {#FSNAME}", "vfs.fs.size[{#FSNAME},total]");
		trigger_prototype(1000, "Low space on {#FSNAME}", "{5000}<10", {{5000, 101, "last", "0"}}, 4);
	}

	/* description|expression with function ids as "itemkey:function(parameter)" */
	std::vector<std::string> triggers()
	{
		std::vector<std::string> out;

		for (const std::string &row : rows("select triggerid,description,expression from triggers where flags=4"
				" order by description"))
		{
			size_t bar1 = row.find('|'), bar2 = row.find('|', bar1 + 1);
			std::string expression = row.substr(bar2 + 1);

			for (const std::string &f : rows("select f.functionid,i.key_,f.function,f.parameter from functions f,"
					"items i where i.itemid=f.itemid and f.triggerid=" + row.substr(0, bar1)))
			{
				size_t b1 = f.find('|'), b2 = f.find('|', b1 + 1), b3 = f.find('|', b2 + 1);
				std::string ref = "{" + f.substr(0, b1) + "}";
				std::string text = f.substr(b1 + 1, b2 - b1 - 1) + ":" + f.substr(b2 + 1, b3 - b2 - 1) + "(" +
						f.substr(b3 + 1) + ")";

				for (size_t pos; std::string::npos != (pos = expression.find(ref));)
					expression.replace(pos, ref.size(), text);
			}

			out.push_back(row.substr(bar1 + 1, bar2 - bar1 - 1) + "|" + expression);
		}

		return out;
	}

	std::string triggerid(const std::string &description)
	{
		return sql_value("select triggerid from triggers where flags=4 and description='" + description + "'");
	}

	/* "down description|up description" of the discovered triggers' dependencies */
	std::vector<std::string> dependencies()
	{
		return rows("select d.description,u.description from trigger_depends td,triggers d,triggers u"
				" where d.triggerid=td.triggerid_down and u.triggerid=td.triggerid_up and d.flags=4"
				" order by d.description,u.description");
	}
};

TEST_F(LLDTriggerTest, TriggersPointAtTheRowsItems)
{
	exec("update triggers set comments='on {#FSNAME}',url=' http://x/{#FSNAME} ',type=1 where triggerid=1000");

	process(names("{#FSNAME}", {"/", "/boot"}));

	EXPECT_EQ("", rule_error());
	EXPECT_EQ((std::vector<std::string>{"Low space on /|vfs.fs.size[/,free]:last(0)<10",
			"Low space on /boot|vfs.fs.size[/boot,free]:last(0)<10"}), triggers());
	EXPECT_EQ((std::vector<std::string>{"4|0|0|0|1|on /|http://x//|1000"}),
			rows("select t.priority,t.status,t.value,t.state,t.type,t.comments,t.url,td.parent_triggerid"
				" from triggers t,trigger_discovery td where t.triggerid=td.triggerid and"
				" t.description='Low space on /'"));

	/* the same value again finds the same triggers and changes nothing */
	std::string id = triggerid("Low space on /");

	process(names("{#FSNAME}", {"/", "/boot"}));
	EXPECT_EQ(id, triggerid("Low space on /"));
	EXPECT_EQ(2, count("select count(*) from triggers where flags=4"));
	EXPECT_EQ(2, count("select count(*) from functions f,triggers t where t.triggerid=f.triggerid and t.flags=4"));
}

TEST_F(LLDTriggerTest, MacrosOfTheExpressionMustBeNumbers)
{
	exec("update triggers set expression='{5000}<{#LIMIT}' where triggerid=1000");

	process(value({{{"{#FSNAME}", "\"/\""}, {"{#LIMIT}", "\"10K\""}}, {{"{#FSNAME}", "\"/a\""}},
			{{"{#FSNAME}", "\"/b\""}, {"{#LIMIT}", "\"abc\""}}}));

	EXPECT_EQ("Cannot create trigger: no value for macro \"{#LIMIT}\".\n"
			"Cannot create trigger: macro \"{#LIMIT}\" value is not numeric.\n", rule_error());
	EXPECT_EQ(std::vector<std::string>{"Low space on /|vfs.fs.size[/,free]:last(0)<10K"}, triggers());
}

TEST_F(LLDTriggerTest, PrototypeChangesUpdateTheTriggersInPlace)
{
	exec("update triggers set expression='{5000}<10 or {5001}>100' where triggerid=1000;\n"
			"insert into functions (functionid,itemid,triggerid,function,parameter) values (5001,102,1000,'last','0')");
	process(names("{#FSNAME}", {"/"}));
	ASSERT_EQ(std::vector<std::string>{"Low space on /|vfs.fs.size[/,free]:last(0)<10 or"
			" vfs.fs.size[/,total]:last(0)>100"}, triggers());

	std::string id = triggerid("Low space on /");
	std::vector<std::string> functions = rows("select functionid from functions where triggerid=" + id +
			" order by functionid");
	std::string expression = sql_value("select expression from triggers where triggerid=" + id);

	/* a parameter: the same function row, the expression text as it was */
	exec("update functions set parameter='#3' where functionid=5000");
	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ(functions, rows("select functionid from functions where triggerid=" + id + " order by functionid"));
	EXPECT_EQ(expression, sql_value("select expression from triggers where triggerid=" + id));
	EXPECT_EQ("#3", sql_value("select parameter from functions where functionid=" + functions[0]));

	/* a function less: the surplus row goes and the expression is written again */
	exec("update triggers set expression='{5000}<10',description='Space on {#FSNAME}''s',priority=5"
			" where triggerid=1000;\ndelete from functions where functionid=5001");
	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ("", rule_error());
	EXPECT_EQ(id, triggerid("Space on /''s"));
	EXPECT_EQ(std::vector<std::string>{"Space on /'s|vfs.fs.size[/,free]:last(#3)<10"}, triggers());
	EXPECT_EQ("5", sql_value("select priority from triggers where triggerid=" + id));
	EXPECT_EQ(1, count("select count(*) from functions where triggerid=" + id));
}

TEST_F(LLDTriggerTest, TriggersThatCannotBeMade)
{
	std::string long_value(256 - 15, 'x');

	exec("update triggers set description='Low space on {#FSNAME}{#LONG}' where triggerid=1000");

	/* the items of one row collide, so its trigger has no item and is left out silently */
	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay) values"
			" (50,10001,2,'plain','vfs.fs.size[/taken,free]',3,0)");

	process(value({{{"{#FSNAME}", "\"/\""}, {"{#LONG}", "\"\""}}, {{"{#FSNAME}", "\"/taken\""}, {"{#LONG}", "\"\""}},
			{{"{#FSNAME}", "\"/b\""}, {"{#LONG}", quoted(long_value)}}}));

	EXPECT_EQ("Cannot create item: item with the same key \"vfs.fs.size[/taken,free]\" already exists.\n"
			"Cannot create trigger: value \"Low space on /b" + long_value + "\" is too long.\n", rule_error());
	EXPECT_EQ(std::vector<std::string>{"Low space on /|vfs.fs.size[/,free]:last(0)<10"}, triggers());
	exec("update triggers set description='Low space on {#FSNAME}' where triggerid=1000");

	/* a trigger of the host with the same description and expression: refused */
	std::string id = triggerid("Low space on /");

	exec("insert into triggers (triggerid,description,expression,priority) values (900,'Low space on /','{900}<10',1);\n"
			"insert into functions (functionid,itemid,triggerid,function,parameter) select 900,itemid,900,"
				"function,parameter from functions where triggerid=" + id + ";\n"
			"delete from trigger_discovery where triggerid=" + id + ";\ndelete from triggers where triggerid=" + id);
	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ("Cannot create trigger: trigger \"Low space on /\" already exists.\n", rule_error());
	EXPECT_EQ(0, count("select count(*) from triggers where flags=4"));
}

TEST_F(LLDTriggerTest, DependenciesFollowThePrototypes)
{
	trigger_prototype(1001, "No space on {#FSNAME}", "{5001}<1", {{5001, 101, "last", "0"}});
	trigger_prototype(1002, "Total low on {#FSNAME}", "{5002}<1", {{5002, 102, "last", "0"}});
	exec("insert into triggers (triggerid,description,expression) values (900,'plain','{1}>0')");
	dependency(1000, 1001);
	dependency(1000, 900);

	process(names("{#FSNAME}", {"/", "/boot"}));

	EXPECT_EQ("", rule_error());
	EXPECT_EQ((std::vector<std::string>{"Low space on /|No space on /", "Low space on /|plain",
			"Low space on /boot|No space on /boot", "Low space on /boot|plain"}), dependencies());

	/* another prototype: the old dependency goes, the new one comes, the plain one stays */
	std::string plain_depid = sql_value("select td.triggerdepid from trigger_depends td,triggers t where"
			" t.triggerid=td.triggerid_down and t.description='Low space on /' and td.triggerid_up=900");

	exec("delete from trigger_depends where triggerid_down=1000 and triggerid_up=1001");
	dependency(1000, 1002);
	process(names("{#FSNAME}", {"/", "/boot"}));
	EXPECT_EQ((std::vector<std::string>{"Low space on /|Total low on /", "Low space on /|plain",
			"Low space on /boot|Total low on /boot", "Low space on /boot|plain"}), dependencies());
	EXPECT_EQ(plain_depid, sql_value("select td.triggerdepid from trigger_depends td,triggers t where"
			" t.triggerid=td.triggerid_down and t.description='Low space on /' and td.triggerid_up=900"));

	/* no prototype has dependencies any more: the discovered ones are left as they are */
	exec("delete from trigger_depends where triggerid_down in (1000,1001,1002)");
	process(names("{#FSNAME}", {"/", "/boot"}));
	EXPECT_EQ(4u, dependencies().size());
}

TEST_F(LLDTriggerTest, DependencyOnATriggerNotMadeForTheRow)
{
	/* the items of prototype 102 collide with a plain item for "/", so its trigger is missing */
	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay) values"
			" (50,10001,2,'plain','vfs.fs.size[/,total]',3,0)");
	trigger_prototype(1002, "Total low on {#FSNAME}", "{5002}<1", {{5002, 102, "last", "0"}});
	dependency(1000, 1002);

	process(names("{#FSNAME}", {"/", "/boot"}));

	EXPECT_EQ("Cannot create item: item with the same key \"vfs.fs.size[/,total]\" already exists.\n"
			"Cannot create dependency on trigger \"Low space on /\".\n", rule_error());
	EXPECT_EQ(std::vector<std::string>{"Low space on /boot|Total low on /boot"}, dependencies());
	EXPECT_EQ(3, count("select count(*) from triggers where flags=4"));
}

TEST_F(LLDTriggerTest, DependencyLoopsAreCut)
{
	trigger_prototype(1001, "No space on {#FSNAME}", "{5001}<1", {{5001, 101, "last", "0"}});
	dependency(1000, 1001);
	dependency(1001, 1000);

	process(names("{#FSNAME}", {"/", "/boot"}));

	std::string error = rule_error();

	/* one of the two new dependencies of each row goes, the triggers stay */
	EXPECT_EQ(2, occurrences(error, "dependencies: recursion too deep.\n")) << error;
	EXPECT_EQ(4, count("select count(*) from triggers where flags=4"));
	EXPECT_EQ(2u, dependencies().size());
	EXPECT_EQ(0, count("select count(*) from trigger_depends a,trigger_depends b,triggers t where"
			" a.triggerid_down=b.triggerid_up and a.triggerid_up=b.triggerid_down and t.triggerid=a.triggerid_down and"
			" t.flags=4"));

	/* the prototypes keep asking for the loop: every value cuts it again */
	process(names("{#FSNAME}", {"/", "/boot"}));
	EXPECT_EQ(2, occurrences(rule_error(), "dependencies: recursion too deep.\n"));
	EXPECT_EQ(2u, dependencies().size());
}

TEST_F(LLDTriggerTest, DependencyChainsDeeperThan32AreCut)
{
	/* plain triggers 901 -> 902 -> ... -> 901+n */
	auto chain = [this](int n) {
		exec("delete from triggers where triggerid between 900 and 999");

		for (int i = 0; i <= n; i++)
		{
			exec("insert into triggers (triggerid,description,expression) values (" + std::to_string(901 + i) +
					",'p" + std::to_string(i) + "','{1}>0')");

			if (0 != i)
				dependency(900 + i, 901 + i);
		}
	};

	/* the discovered trigger and 31 plain dependencies: 32 in all */
	chain(31);
	dependency(1000, 901);
	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ("", rule_error());
	EXPECT_EQ(std::vector<std::string>{"Low space on /|p0"}, dependencies());

	/* one more makes 33: the new dependency is not written */
	exec("delete from trigger_discovery;\ndelete from triggers where flags=4");
	chain(32);
	dependency(1000, 901);
	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ("Cannot create all trigger \"Low space on /\" dependencies: recursion too deep.\n", rule_error());
	EXPECT_TRUE(dependencies().empty());
	EXPECT_EQ(1, count("select count(*) from triggers where flags=4"));
}

TEST_F(LLDTriggerTest, ExistingLoopIsLoggedAndLeft)
{
	exec("insert into triggers (triggerid,description,expression) values (901,'p1','{1}>0'),(902,'p2','{1}>0')");
	dependency(901, 902);
	dependency(902, 901);
	dependency(1000, 901);

	vrl_test_log_capture log(VRL_LOG_LEVEL_CRIT);

	process(names("{#FSNAME}", {"/"}));

	/* which of the two the log names depends on the order of the check */
	EXPECT_NE(std::string::npos, log.text().find("existing recursive dependency loop detected for trigger \"90"));
	EXPECT_EQ(2, count("select count(*) from trigger_depends where triggerid_down in (901,902)"));
}
