// Discovery rule processing: values that are not discovery data leave an error on the
// rule and nothing else, the filter's evaluation types and global expressions decide
// which rows are used, a custom formula that cannot be evaluated rejects its rows and is
// reported, the lifetime comes from a user macro, a rule that was not supported returns
// with one internal event, and the error text is stored cut on a character boundary.
#include "lld_test_util.h"

#include "db/db.h"
#include "lld/lld.h"

#include <string>
#include <vector>

class LLDRuleTest : public LLDTest
{
protected:
	void seed() override
	{
		fs_item_prototype();
	}

	/* the keys of the discovered items, sorted */
	std::vector<std::string> keys()
	{
		return rows("select key_ from items where flags=4 order by key_");
	}

	void condition(uint64_t id, const std::string &macro, const std::string &regexp)
	{
		char *esc = DBdyn_escape_string(regexp.c_str());

		exec("insert into item_condition (item_conditionid,itemid,operator,macro,value) values (" +
				std::to_string(id) + ",100,8,'" + macro + "','" + esc + "')");
		vrl_free(esc);
	}

	void filter(int evaltype, const std::string &formula = "")
	{
		exec("update items set evaltype=" + std::to_string(evaltype) + ",formula='" + formula +
				"' where itemid=100");
	}
};

TEST_F(LLDRuleTest, ValuesThatAreNotDiscoveryDataOnlySetTheError)
{
	struct
	{
		const char *value;
		const char *error;
	} cases[] = {
		{"[]", "Value should be a JSON object."},
		{"{\"data\":[]} trailing", "Value should be a JSON object."},
		{"", "Value should be a JSON object."},
		{"not json", "Value should be a JSON object."},
		{"{}", "Cannot find the \"data\" array in the received JSON object."},
		{"{\"rows\":[{\"{#FSNAME}\":\"/\"}]}", "Cannot find the \"data\" array in the received JSON object."},
		/* an object is no list of rows: read as one it would retire everything */
		{"{\"data\":{\"{#FSNAME}\":\"/\"}}", "Cannot find the \"data\" array in the received JSON object."},
		{"{\"data\":\"/\"}", "Cannot find the \"data\" array in the received JSON object."},
	};

	process(names("{#FSNAME}", {"/"}));
	ASSERT_EQ(std::vector<std::string>{"vfs.fs.size[/,free]"}, keys());

	for (const auto &c : cases)
	{
		process(c.value);
		EXPECT_EQ(c.error, rule_error()) << c.value;
		EXPECT_EQ(std::vector<std::string>{"vfs.fs.size[/,free]"}, keys()) << c.value;
		EXPECT_EQ("0", sql_value("select ts_delete from item_discovery where itemid<>101")) << c.value;
	}

	/* a good value clears the error */
	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ("", rule_error());
}

TEST_F(LLDRuleTest, RowsAndMacroValues)
{
	/* rows that are not objects are skipped, an array is a row without macros, a number is
	 * taken as written, null is empty, true and objects are missing */
	process("{\"data\":[\"x\",1,null,[\"{#FSNAME}\"],{\"{#FSNAME}\":1.50},{\"{#FSNAME}\":null},"
			"{\"{#FSNAME}\":true},{\"{#FSNAME}\":{\"a\":1}},{\"other\":\"y\",\"{#FSNAME}\":\"a,\\\"b\"},{\"{#FSNAME}\":\"x[1]\"}],\"more\":1}");

	/* values with commas, quotes and brackets are quoted inside the key */
	EXPECT_EQ((std::vector<std::string>{"vfs.fs.size[\"a,\\\"b\",free]", "vfs.fs.size[\"x[1]\",free]",
			"vfs.fs.size[,free]", "vfs.fs.size[1.50,free]"}), keys());
	/* the array row, true and the object leave the macro: the key of the prototype itself */
	EXPECT_EQ(3, occurrences(rule_error(), "item with the same key \"vfs.fs.size[{#FSNAME},free]\""));
}

TEST_F(LLDRuleTest, FilterEvaluationTypes)
{
	struct row_t
	{
		const char *a;
		const char *b;
	};
	const std::vector<row_t> data = {{"x1", "z"}, {"y1", "z"}, {"x2", "q"}, {"w", "z"}, {"x3", nullptr}};

	struct
	{
		int evaltype;
		const char *formula;
		std::vector<std::string> passing; /* values of {#A} */
	} cases[] = {
		/* ({#A} ~ x or {#A} ~ y) and {#B} ~ z */
		{0, "", {"x1", "y1"}},
		{1, "", {}},
		{2, "", {"w", "x1", "x2", "x3", "y1"}},
		{3, "{11} and {13}", {"x1"}},
		{3, "({11} or {12}) and not {13}", {"x2", "x3"}},
		/* any other evaluation type lets no row pass */
		{4, "", {}},
	};

	condition(11, "{#A}", "^x");
	condition(12, "{#A}", "^y");
	condition(13, "{#B}", "^z$");

	std::string json = "{\"data\":[";

	for (size_t i = 0; i < data.size(); i++)
	{
		json += std::string(0 == i ? "" : ",") + "{\"{#FSNAME}\":\"" + data[i].a + "\",\"{#A}\":\"" + data[i].a + "\"";

		if (nullptr != data[i].b)
			json += std::string(",\"{#B}\":\"") + data[i].b + "\"";

		json += "}";
	}

	json += "]}";

	for (const auto &c : cases)
	{
		std::vector<std::string> expected;

		exec("delete from items where flags=4");
		filter(c.evaltype, c.formula);
		process(json);

		for (const std::string &a : c.passing)
			expected.push_back("vfs.fs.size[" + a + ",free]");

		EXPECT_EQ(expected, keys()) << c.evaltype << " " << c.formula;
		EXPECT_EQ("", rule_error()) << c.evaltype << " " << c.formula;
	}
}

TEST_F(LLDRuleTest, NumbersAndGlobalExpressions)
{
	exec("insert into regexps (regexpid,name) values (1,'file systems');\n"
			"insert into expressions (expressionid,regexpid,expression,expression_type,case_sensitive)"
				" values (1,1,'^(ext|xfs)',3,1),(2,1,'ext2',4,1)");
	condition(11, "{#N}", "^1$");
	condition(12, "{#FSTYPE}", "@file systems");
	filter(1);

	process("{\"data\":[{\"{#FSNAME}\":\"a\",\"{#N}\":1,\"{#FSTYPE}\":\"ext4\"},"
			"{\"{#FSNAME}\":\"b\",\"{#N}\":true,\"{#FSTYPE}\":\"ext4\"},"
			"{\"{#FSNAME}\":\"c\",\"{#N}\":\"1\",\"{#FSTYPE}\":\"ext2\"},"
			"{\"{#FSNAME}\":\"d\",\"{#N}\":\"1\",\"{#FSTYPE}\":\"xfs\"}]}");

	EXPECT_EQ((std::vector<std::string>{"vfs.fs.size[a,free]", "vfs.fs.size[d,free]"}), keys());

	/* a global expression that is gone: only the error, nothing retired */
	exec("delete from regexps");
	process(names("{#FSNAME}", {"x"}));
	EXPECT_EQ("Global regular expression \"file systems\" does not exist.", rule_error());
	EXPECT_EQ((std::vector<std::string>{"0", "0"}), rows("select ts_delete from item_discovery where itemid<>101"));
}

TEST_F(LLDRuleTest, FilterMacrosComeFromTheRuleHost)
{
	exec("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,10001,'{$FS}','^/b')");
	condition(11, "{#FSNAME}", "{$FS}");

	process(names("{#FSNAME}", {"/", "/boot", "/home"}));

	EXPECT_EQ(std::vector<std::string>{"vfs.fs.size[/boot,free]"}, keys());
}

TEST_F(LLDRuleTest, FormulaThatDoesNotEvaluateRejectsItsRows)
{
	condition(11, "{#FSNAME}", "^/");
	process(names("{#FSNAME}", {"/", "/boot"}));
	ASSERT_EQ(2u, keys().size());

	/* every row rejected: reported, and what was discovered before is not retired */
	filter(3, "{11} and");
	process(names("{#FSNAME}", {"/"}));

	std::string error = rule_error();

	EXPECT_EQ(0u, error.find("Cannot evaluate custom filter formula \"{11} and\": ")) << error;
	EXPECT_EQ((std::vector<std::string>{"0", "0"}), rows("select ts_delete from item_discovery where itemid<>101"));

	/* a formula that fails for some rows only: those are left out, the others used */
	filter(3, "1/{11}");
	exec("update item_condition set value='^/b' where item_conditionid=11");
	process(names("{#FSNAME}", {"/", "/boot"}));

	error = rule_error();
	EXPECT_EQ(0u, error.find("Cannot evaluate custom filter formula \"1/{11}\": ")) << error;
	EXPECT_EQ("0", sql_value("select ts_delete from item_discovery id,items i where i.itemid=id.itemid and"
			" i.key_='vfs.fs.size[/boot,free]'"));
	EXPECT_NE("0", sql_value("select ts_delete from item_discovery id,items i where i.itemid=id.itemid and"
			" i.key_='vfs.fs.size[/,free]'"));
}

TEST_F(LLDRuleTest, LifetimeFromAUserMacro)
{
	struct
	{
		const char *lifetime;
		int days;
		bool warning;
	} cases[] = {
		{"{$LT}", 7, false},
		{"2", 2, false},
		{"7d", 3650, true},
		{"70000", 3650, true},
		{"", 3650, true},
	};

	exec("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,10001,'{$LT}','7')");

	for (const auto &c : cases)
	{
		exec("delete from items where flags=4");
		exec(std::string("update items set lifetime='") + c.lifetime + "' where itemid=100");
		process(names("{#FSNAME}", {"/", "/boot"}));

		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		process(names("{#FSNAME}", {"/"}));

		std::string text = log.text();
		int lastcheck = count("select id.lastcheck from item_discovery id,items i where i.itemid=id.itemid and"
				" i.key_='vfs.fs.size[/boot,free]'");

		EXPECT_EQ(std::to_string(lastcheck + c.days * 86400), sql_value("select id.ts_delete from item_discovery id,"
				"items i where i.itemid=id.itemid and i.key_='vfs.fs.size[/boot,free]'")) << c.lifetime;
		EXPECT_EQ(c.warning, std::string::npos != text.find("cannot process lost resources for the discovery rule"
				" \"h1:lld.fs\": \"")) << c.lifetime << text;
	}
}

TEST_F(LLDRuleTest, NotSupportedRuleBecomesSupported)
{
	exec("update items set state=1,error='Cannot connect.' where itemid=100");

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	/* even with problems of the stages the rule is supported again */
	process(names("{#FSNAME}", {"/", "/"}));

	EXPECT_NE(std::string::npos, log.text().find("discovery rule [100][h1:lld.fs] became supported"));
	EXPECT_EQ("0", sql_value("select state from items where itemid=100"));
	EXPECT_EQ("Cannot create item: item with the same key \"vfs.fs.size[/,free]\" already exists.\n", rule_error());
	EXPECT_EQ((std::vector<std::string>{"3|5|100|0"}), rows("select source,object,objectid,value from events"));

	/* the cache knows the stored state, so the next failure is a change again */
	EXPECT_EQ(0, cached_db_state(LLD_RULEID));

	process(names("{#FSNAME}", {"/"}));
	EXPECT_EQ(1, count("select count(*) from events"));
	EXPECT_EQ("", rule_error());
}

TEST_F(LLDRuleTest, ErrorIsCutOnACharacterBoundary)
{
	std::vector<std::string> values(300, "é/");

	exec("update items set key_='vfs.fs.size[é,free]',name='é {#FSNAME}' where itemid=101");

	process(names("{#FSNAME}", values));

	std::string error = rule_error();

	/* 2048 characters, each "é" two bytes: a cut inside one would be invalid UTF-8 */
	EXPECT_EQ(2048, count("select char_length(error) from items where itemid=100"));
	EXPECT_EQ(SUCCEED, vrl_is_utf8(error.c_str()));
	EXPECT_EQ(0u, error.find("Cannot create item: item with the same key \"vfs.fs.size[é,free]\" already exists.\n"));

	/* the same value again writes nothing: the stored text is compared, not the whole one */
	exec("update items set error=concat(error,'') where itemid=100");
	process(names("{#FSNAME}", values));
	EXPECT_EQ(error, rule_error());
}

TEST_F(LLDRuleTest, RuleThatIsGoneOrNotCached)
{
	std::vector<char> text = {'{', '}', '\0'};
	vrl_timespec_t ts = {now, 0};

	/* a rule created after the last synchronisation is not in the cache yet */
	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay,flags) values (200,10001,2,'r2','r2',4,0,1)");
	lld_process_discovery_rule(200, text.data(), &ts);
	EXPECT_EQ("Invalid discovery rule ID [200].", rule_error(200));

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	lld_process_discovery_rule(300, text.data(), &ts);
	EXPECT_NE(std::string::npos, log.text().find("invalid discovery rule ID [300]"));
}

TEST_F(LLDRuleTest, HundredThousandRows)
{
	std::vector<std::string> values;

	for (int i = 0; i < 100000; i++)
		values.push_back(std::to_string(i));

	/* the filter keeps a few */
	condition(11, "{#FSNAME}", "^9999[0-9]$");
	process(names("{#FSNAME}", values));
	EXPECT_EQ(10u, keys().size());
	EXPECT_EQ("", rule_error());

	/* all of them giving one key: one item, the error at its limit */
	exec("delete from item_condition;\ndelete from items where flags=4");
	process(names("{#FSNAME}", std::vector<std::string>(100000, "/")));
	EXPECT_EQ(std::vector<std::string>{"vfs.fs.size[/,free]"}, keys());
	EXPECT_EQ(2048, count("select char_length(error) from items where itemid=100"));
}
