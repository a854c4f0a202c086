// The data migrations and helpers of the 2.4 series, each on a small database of the
// tables it reads and writes in their form before the patch: discovery rule filters, the
// rows of other nodes (renamed, or deleted for config), the uniqueness checks, and the
// operators of trigger expressions and calculated formulas.
#include "dbtest_util.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;

using db_upgrade_2030 = vrl_db_patch_fixture;

// The filter is split at its first colon, so "{#Q}:it's:a" gives macro "{#Q}" and value "it's:a",
// with the second colon kept in the value.
TEST_F(db_upgrade_2030, discovery_rule_filters)
{
	sql("create table items (itemid bigint unsigned not null, flags integer default '0' not null, filter"
			" varchar(255) default '' not null, primary key (itemid))");
	sql("create table item_condition (item_conditionid bigint unsigned not null, itemid bigint unsigned not null,"
			" operator integer default '8' not null, macro varchar(64) default '' not null, value varchar(255)"
			" default '' not null, primary key (item_conditionid))");
	// Items 2, 3, 4 and 5 must yield no condition: no colon, nothing around the colon, flags 0,
	// and an empty filter. Item 6 has an empty macro but a value, and that is enough for a row.
	// The doubled quote in item 7 is SQL escaping for one quote, which has to survive the copy
	// into the new table.
	sql("insert into items values (1,1,'{#FSTYPE}:^ext'),(2,1,'nocolon'),(3,1,':'),(4,0,'{#A}:b'),(5,1,''),"
			"(6,1,':x'),(7,1,'{#Q}:it''s:a')");

	ASSERT_EQ(SUCCEED, run(2030024));
	// Each condition takes the id of its item, hence 6 and 7 rather than 2 and 3.
	EXPECT_EQ((std::vector<std::string>{"1|1|8|{#FSTYPE}|^ext", "6|6|8||x", "7|7|8|{#Q}|it's:a"}),
			rows("select item_conditionid,itemid,operator,macro,value from item_condition order by itemid"));
}

// Ids carry their node in the digits above the lowest fourteen: 200000000000017 is row 17 of node
// 2. The nodes table starts empty, so each test decides whether a local node exists by inserting
// it.
class db_upgrade_2030_nodes : public vrl_db_patch_fixture
{
protected:
	void SetUp() override
	{
		vrl_db_patch_fixture::SetUp();
		sql("create table nodes (nodeid integer not null, nodetype integer default '0' not null, primary key"
				" (nodeid))");
		sql("create table hosts (hostid bigint unsigned not null, host varchar(64) default '' not null, primary"
				" key (hostid))");
		sql("create table globalmacro (globalmacroid bigint unsigned not null, macro varchar(64) default '' not"
				" null, primary key (globalmacroid))");
		sql("create table config (configid bigint unsigned not null, primary key (configid))");
		// The last name has 63 characters, one below the column's 64, so a three-character node
		// prefix must overflow it.
		sql("insert into hosts values (100000000000005,'local'),(200000000000017,'db1'),"
				"(300000000000001,'" + std::string(63, 'h') + "')");
		sql("insert into globalmacro values (100000000000001,'{$LOCAL}'),(300000000000001,'{$PORT}')");
		sql("insert into config values (100000000000001),(200000000000001)");
	}

	std::vector<std::string> hosts()
	{
		return rows("select hostid,host from hosts order by hostid");
	}
};

TEST_F(db_upgrade_2030_nodes, rows_of_other_nodes)
{
	/* without a local node nothing changes */
	ASSERT_EQ(SUCCEED, run(2030050));
	ASSERT_EQ(SUCCEED, run(2030065));
	EXPECT_EQ((std::vector<std::string>{"100000000000005|local", "200000000000017|db1",
			"300000000000001|" + std::string(63, 'h')}), hosts());
	EXPECT_EQ("2", sql_value("select count(*) from config"));

	/* local node 1: the other nodes' names get their node, cut to the column's length */
	sql("insert into nodes values (1,1),(2,0),(3,0)");
	// "N3_" plus 63 letters would be 66 characters; the cut to 64 leaves the prefix and 61
	// letters.
	ASSERT_EQ(SUCCEED, run(2030050));
	EXPECT_EQ((std::vector<std::string>{"100000000000005|local", "200000000000017|N2_db1",
			"300000000000001|N3_" + std::string(61, 'h')}), hosts());

	// For macros the prefix goes inside the braces, after "{$", so that {$N3_PORT} keeps the form
	// of a macro.
	ASSERT_EQ(SUCCEED, run(2030048));
	EXPECT_EQ((std::vector<std::string>{"100000000000001|{$LOCAL}", "300000000000001|{$N3_PORT}"}),
			rows("select globalmacroid,macro from globalmacro order by globalmacroid"));

	ASSERT_EQ(SUCCEED, run(2030065));
	EXPECT_EQ((std::vector<std::string>{"100000000000001"}), rows("select configid from config"));
}

/* a renaming that fails fails its patch, not only the version update after it */
TEST_F(db_upgrade_2030_nodes, failed_renaming_fails_the_patch)
{
	sql("insert into nodes values (1,1)");
	// The unique index turns the renaming of db1 to N2_db1 into an error, because the host
	// inserted next already holds that name. The index must exist before the patch runs.
	sql("create unique index hosts_1 on hosts (host)");
	sql("insert into hosts values (100000000000006,'N2_db1')");

	EXPECT_EQ(FAIL, run(2030050));
	// The refused update leaves the old name in place.
	EXPECT_EQ("db1", sql_value("select host from hosts where hostid=200000000000017"));
}

TEST_F(db_upgrade_2030, uniqueness_checks)
{
	sql("create table usrgrp (usrgrpid bigint unsigned not null, name varchar(64) default '' not null, primary"
			" key (usrgrpid))");
	// Names 'c' and 'C' differ only in case and must not count as duplicates, neither for the
	// check nor for the unique index created later.
	sql("insert into usrgrp values (1,'a'),(2,'a'),(3,'b'),(4,'b'),(5,'b'),(6,'c'),(7,'C')");

	std::string log;

	EXPECT_EQ(FAIL, run(2030087, &log));

	// A value is reported once however many rows share it: "a" has two rows and "b" three, yet
	// each gives one message.
	for (const char *value : {"a", "b"})
	{
		EXPECT_EQ(1, vrl_dbtest_count(log, std::string("Duplicate data \"") + value + "\" for field \"name\" is found in"
				" table \"usrgrp\". Remove it manually and restart the process."));
	}

	EXPECT_THAT(log, Not(HasSubstr("Duplicate data \"c\"")));
	// The failed check must end the patch before it creates the index.
	EXPECT_EQ("0", sql_value("select count(*) from information_schema.statistics where table_schema=database()"
			" and index_name='usrgrp_1'"));

	/* once the duplicates are gone, the unique index follows */
	sql("delete from usrgrp where usrgrpid in (2,4,5)");
	EXPECT_EQ(SUCCEED, run(2030087));
	EXPECT_EQ("0|name", sql_value("select concat(non_unique,'|',column_name) from information_schema.statistics"
			" where table_schema=database() and index_name='usrgrp_1'"));
}

TEST_F(db_upgrade_2030, trigger_expression_operators)
{
	// A "#" becomes "<>" except in a macro such as {#FS}. The words "and" and "or" get a blank on
	// a side that has none, while leading blanks go and longer runs shrink to one.
	const struct
	{
		const char *expression, *converted;
	}
	cases[] = {
		{"{a:b.last(0)}#0&{a:b.last(0)}>1", "{a:b.last(0)}<>0 and {a:b.last(0)}>1"},
		{"A & B", "A and B"},
		{"{a:b.last(0)}=1|{a:b.last(0)}=2", "{a:b.last(0)}=1 or {a:b.last(0)}=2"},
		{"{#FS}", "{#FS}"},
		{"  x  &   y ", "x and y "},
		/* inside keys and parameters too */
		{"{h:k[a|b].str(x#y)}=0", "{h:k[a or b].str(x<>y)}=0"},
		{"", ""},
	};
	std::string values;

	sql("create table triggers (triggerid bigint unsigned not null, expression varchar(2048) default '' not null,"
			" primary key (triggerid))");

	for (size_t i = 0; i < ARRSIZE(cases); i++)
	{
		// Expressions enter the statement unescaped, so a new case must not contain a single quote
		// or a backslash. Ids count from 1, and id 100 is kept for the long expression.
		values += (0 == i ? "(" : ",(") + std::to_string(i + 1) + ",'" + cases[i].expression + "')";
	}

	/* 2048 characters that grow beyond them */
	const std::string long_expression = std::string(2046, '1') + "#0";

	// The 2046 digits and "#0" fill the column exactly; "<>" in place of "#" would make 2049
	// characters.
	sql("insert into triggers values " + values + ",(100,'" + long_expression + "')");

	std::string log;

	ASSERT_EQ(SUCCEED, run(2030094, &log));

	for (size_t i = 0; i < ARRSIZE(cases); i++)
	{
		EXPECT_EQ(cases[i].converted, sql_value("select expression from triggers where triggerid=" +
				std::to_string(i + 1))) << cases[i].expression;
	}

	// An expression that would not fit stays unchanged and is logged, while the patch as a whole
	// still succeeds.
	EXPECT_EQ(long_expression, sql_value("select expression from triggers where triggerid=100"));
	EXPECT_THAT(log, HasSubstr("cannot convert trigger expression \"" + long_expression + "\": resulting expression is"
			" too long"));
}

TEST_F(db_upgrade_2030, calculated_formula_operators)
{
	const struct
	{
		const char *formula, *converted;
	}
	// Unlike in trigger expressions, operators inside an item key stay as they are, quoted or not:
	// k[x#y] is kept while the "#" after the call becomes "<>".
	cases[] = {
		/* a "|" inside the quoted key of a call stays; one after the call becomes or */
		{"last(\"k[a|b]\",0)|1", "last(\"k[a|b]\",0) or 1"},
		{"last(k[x#y])#2&avg(k,60)>1", "last(k[x#y])<>2 and avg(k,60)>1"},
		/* tabs and line ends are copied, runs of blanks shrink */
		{"a\t&b", "a\tand b"},
		{"a  |\nb", "a or\nb"},
		{"{#M}&1", "{#M} and 1"},
	};
	std::string values;

	sql("create table items (itemid bigint unsigned not null, type integer default '0' not null, params text not"
			" null, primary key (itemid))");

	for (size_t i = 0; i < ARRSIZE(cases); i++)
	{
		// These formulas contain double quotes and line ends, so they are escaped to be stored
		// exactly as written. The escaped copy belongs to the caller and is freed once its text
		// has been appended to the values.
		char *esc = DBdyn_escape_string(cases[i].formula);

		values += (0 == i ? "(" : ",(") + std::to_string(i + 1) + ",15,'" + esc + "')";
		vrl_free(esc);
	}

	// The converted rows have type 15; the row of type 0 holds an operator too, to show that the
	// type decides.
	sql("insert into items values " + values + ",(100,0,'a&b')");

	ASSERT_EQ(SUCCEED, run(2030095));

	for (size_t i = 0; i < ARRSIZE(cases); i++)
	{
		EXPECT_EQ(cases[i].converted, sql_value("select params from items where itemid=" + std::to_string(i + 1)))
				<< cases[i].formula;
	}

	EXPECT_EQ("a&b", sql_value("select params from items where itemid=100")) << "not a calculated item";
}
