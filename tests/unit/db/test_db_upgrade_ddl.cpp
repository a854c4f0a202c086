// The DDL builders of the upgrade: the exact statement of every kind (one table of cases),
// then each builder on the real MariaDB, where it must give the table the wanted form and,
// run a second time, see that form and change nothing, so that a patch whose version was
// not recorded runs again without failing.
#include "dbtest_util.h"
#include "testutil.h"
#include "db/dbupgrade.h"
#include "db/dbupgrade_local.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using testing::HasSubstr;
using testing::Not;

namespace
{

// Gives the statement a patch builds, or an empty string when DBpatch_statement does not succeed.
// That is how the cases expecting "" cover the kinds that are not one statement. The buffer starts
// as null with size 0, is allocated by the builder and is freed here on both paths, after its text
// has been copied.
std::string statement(const vrl_dbpatch_t &patch)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	std::string out;

	if (SUCCEED == DBpatch_statement(&patch, &sql, &sql_alloc, &sql_offset))
		out = sql;

	vrl_free(sql);

	return out;
}

// The record id "a,b" names two columns, so the created table ends with "primary key (a,b)". The
// empty record closes the field list. The fixture below creates this table for real, which is why
// its SetUp drops t_pair.
const vrl_db_table_t pair_table = {"t_pair", "a,b", 0, {
		field_char("a", 64, "", N),
		field_id("b", N),
		{}
	}, nullptr};

// An empty record id gives a table without a primary key line. The two fields show the clauses
// apart: triggerid has "not null" but no default, value has a default but no "not null".
const vrl_db_table_t plain_table = {"t_plain", "", 0, {
		field_id("triggerid", N),
		field_float("value", "0.5", 0),
		{}
	}, nullptr};

}	// namespace

TEST(db_upgrade_ddl, statements)
{
	// The two leading numbers of each patch are the same in all cases because the statement does
	// not depend on them. What follows them is the table, then the field, index or key that the
	// expected text spells out. An entry with "" expects DBpatch_statement to refuse the patch.
	const struct
	{
		vrl_dbpatch_t patch;
		const char *sql;
	}
	cases[] = {
		{patch_add_field(1, 1, "items", field_int("state", "0", N)),
				"alter table items add state integer default '0' not null"},
		{patch_add_field(1, 1, "httptest", field_id("templateid", 0)),
				"alter table httptest add templateid bigint unsigned"},
		/* text columns keep their default, as the created database has them */
		{patch_add_field(1, 1, "httpstep", field_shorttext("variables", "", N)),
				"alter table httpstep add variables text default '' not null"},
		{patch_add_field(1, 1, "proxy_history", field_uint("lastlogsize", "0", N)),
				"alter table proxy_history add lastlogsize bigint unsigned default '0' not null"},
		{patch_add_field(1, 1, "config", field_char("work_period", 100, "it's", N)),
				"alter table config add work_period varchar(100) default 'it\\'s' not null"},
		{patch_modify_field(1, 1, "triggers", field_char("expression", 2048, "", N)),
				"alter table triggers modify expression varchar(2048) default '' not null"},
		{patch_set_default(1, 1, "graphs", field_float("yaxismax", "100", N)),
				"alter table graphs modify yaxismax double(16,4) default '100' not null"},
		{patch_set_not_null(1, 1, "httptest", field_id("hostid", N)),
				"alter table httptest modify hostid bigint unsigned not null"},
		{patch_drop_not_null(1, 1, "httptest", field_id("applicationid", 0)),
				"alter table httptest modify applicationid bigint unsigned"},
		{patch_rename_field(1, 1, "triggers", "value_flags", field_int("state", "0", N)),
				"alter table triggers change column value_flags state integer default '0' not null"},
		{patch_drop_field(1, 1, "events", "value_changed"), "alter table events drop column value_changed"},
		{patch_create_table(1, 1, &pair_table),
				"create table t_pair (\na varchar(64) default '' not null,\nb bigint unsigned not null,\n"
				"primary key (a,b)\n) engine=innodb"},
		{patch_create_table(1, 1, &plain_table),
				"create table t_plain (\ntriggerid bigint unsigned not null,\nvalue double(16,4) default '0.5'\n"
				") engine=innodb"},
		{patch_drop_table(1, 1, "help_items"), "drop table help_items"},
		{patch_create_index(1, 1, "httptest", "httptest_2", "hostid,name", 1),
				"create unique index httptest_2 on httptest (hostid,name)"},
		{patch_create_index(1, 1, "events", "events_1", "source,object,objectid,clock", 0),
				"create index events_1 on events (source,object,objectid,clock)"},
		{patch_unique(1, 1, "usrgrp", "name", "usrgrp_1"), "create unique index usrgrp_1 on usrgrp (name)"},
		{patch_drop_index(1, 1, "events", "events_1"), "drop index events_1 on events"},
		{patch_rename_index(1, 1, "slides", "slides_slides_1", "slides_1", "slideshowid", 0),
				"create index slides_1 on slides (slideshowid);\ndrop index slides_slides_1 on slides;\n"},
		{patch_add_foreign_key(1, 1, "httptest", 2, field_ref("hostid", "hosts", "hostid", CASCADE)),
				"alter table httptest add constraint c_httptest_2 foreign key (hostid) references hosts (hostid)"
				" on delete cascade"},
		{patch_add_foreign_key(1, 1, "httptest", 1, field_ref("applicationid", "applications", "applicationid", 0)),
				"alter table httptest add constraint c_httptest_1 foreign key (applicationid) references"
				" applications (applicationid)"},
		{patch_drop_foreign_key(1, 1, "httptest", 1), "alter table httptest drop foreign key c_httptest_1"},
		{patch_sql(1, 1, "update items set history=1 where history=0"), "update items set history=1 where history=0"},
		/* patches that are not one statement */
		{patch_noop(1, 1), ""},
		{patch_profiles(1, 1), ""},
		{patch_rename_slave(1, 1, "hosts", "hostid", "host", 64), ""},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.sql);
		// One side is a char pointer and the other a std::string, so the texts are compared, not
		// the addresses.
		EXPECT_EQ(c.sql, statement(c.patch));
	}

	/* the index statement on its own */
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	// Called directly on a null buffer, the builder must allocate it and add neither a separator
	// nor a line end. The rename patch, in contrast, has ";\n" after each of its two statements.
	DBcreate_index_sql(&sql, &sql_alloc, &sql_offset, "items", "items_6", "interfaceid", 0);
	EXPECT_STREQ("create index items_6 on items (interfaceid)", sql);
	vrl_free(sql);
}

TEST(db_upgrade_ddl, blob_columns_are_refused)
{
	vrl_db_field_t blob = dbpatch_field("image", VRL_DB_TYPE_BLOB, 0, "", N);
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	// The builder ends the process for a blob column, so the call runs in a child process that
	// must exit with code 1 and print this text to stderr. The parent's buffer stays null and
	// needs no freeing.
	EXPECT_EXIT(DBfield_definition_string(&sql, &sql_alloc, &sql_offset, &blob), testing::ExitedWithCode(1),
			"Something impossible has just happened");
}

// Runs the builders on a child table t_ddl and its parent t_ddl_parent. The tests change t_ddl
// step by step, and each step starts from the form the one before it left, so the order of the
// steps matters.
class db_upgrade_ddl_run : public vrl_db_fixture
{
protected:
	void SetUp() override
	{
		vrl_db_fixture::SetUp();
		// MariaDB commits DDL at once, so tables of an earlier test may still be there and would
		// make the creates fail. The child goes before the parent, because a table that a foreign
		// key refers to cannot be dropped.
		sql("drop table if exists t_ddl; drop table if exists t_ddl_parent; drop table if exists t_pair");
		sql("create table t_ddl_parent (parentid bigint unsigned not null, primary key (parentid)) engine=innodb");
		sql("create table t_ddl (ddlid bigint unsigned not null, parentid bigint unsigned, name varchar(64)"
				" default '' not null, primary key (ddlid)) engine=innodb");
		// The child row points to parent 1, which exists, so a foreign key on parentid can be
		// added later. The row also shows whether existing values outlive an added column.
		sql("insert into t_ddl_parent values (1); insert into t_ddl values (1,1,'a')");
	}

	/*
	 * Runs a builder twice: the first run must send its statement (as the log's query
	 * line shows) and succeed, the second must see the form it wants and send nothing.
	 */
	void twice(const std::function<int()> &builder, const std::string &expected_sql)
	{
		{
			// Each run has its own capture in its own block, so the second text holds nothing of
			// the first run. The match includes "txnlev:0", so a statement sent at another
			// transaction level would fail it.
			vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

			EXPECT_EQ(SUCCEED, builder());
			EXPECT_THAT(log.text(), HasSubstr("query [txnlev:0] [" + expected_sql + "]"));
		}
		{
			vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

			EXPECT_EQ(SUCCEED, builder()) << "a second run";

			std::string text = log.text();

			// The whole statement in brackets is looked for. Queries by which the builder reads
			// the present form of the table may still be in the log.
			EXPECT_THAT(text, Not(HasSubstr("[" + expected_sql + "]")));
			EXPECT_THAT(text, HasSubstr("has been made before: nothing to change"));
		}
	}

	// Describes a column of t_ddl as "type|default|nullable", for example "int(11)|0|NO". A
	// default that is SQL null would make the whole concat null, so it becomes "-". A column that
	// does not exist gives "", which the tests use to see that one is gone.
	std::string column(const std::string &name)
	{
		return sql_value("select concat(column_type,'|',coalesce(column_default,'-'),'|',is_nullable) from"
				" information_schema.columns where table_schema=database() and table_name='t_ddl' and"
				" column_name='" + name + "'");
	}

	// The view has one row per index column, joined here in key order. The leading number is 0 for
	// a unique index and 1 for others, as in "0|parentid,name". Without a match the aggregates are
	// null, and the tests read that as "".
	std::string index(const std::string &table, const std::string &name)
	{
		return sql_value("select concat(min(non_unique),'|',group_concat(column_name order by seq_in_index))"
				" from information_schema.statistics where table_schema=database() and table_name='" + table +
				"' and index_name='" + name + "'");
	}

	// Describes a foreign key of t_ddl as "column|parent table|delete rule", for example
	// "parentid|t_ddl_parent|CASCADE". One view holds the rule and the other the column, so they
	// are joined by constraint name. An absent key gives "".
	std::string foreign_key(const std::string &name)
	{
		/* each view is named its schema and table, so that none opens every table there is */
		return sql_value("select concat(k.column_name,'|',k.referenced_table_name,'|',r.delete_rule) from"
				" information_schema.referential_constraints r,information_schema.key_column_usage k where"
				" r.constraint_schema=database() and r.table_name='t_ddl' and r.constraint_name='" + name + "'"
				" and k.table_schema=database() and k.table_name='t_ddl' and k.constraint_name=r.constraint_name");
	}
};

TEST_F(db_upgrade_ddl_run, columns)
{
	// The three forms of title differ from each other in one property at a time: the length grows
	// from 255 to 2048, then the default goes from x to y. Each builder below therefore has
	// exactly one change to notice.
	vrl_db_field_t state = field_int("state", "0", N), note = field_shorttext("note", "", N),
			label = field_char("label", 255, "x", N), renamed = field_char("title", 255, "x", N),
			wide = field_char("title", 2048, "x", N), wider_default = field_char("title", 2048, "y", N),
			parent_nn = field_id("parentid", N), parent_null = field_id("parentid", 0);

	twice([&] { return DBadd_field("t_ddl", &state); }, "alter table t_ddl add state integer default '0' not null");
	// MariaDB reports integer as int(11) and a numeric default without quotes, while the text
	// defaults checked below come back in quotes, as in 'x'.
	EXPECT_EQ("int(11)|0|NO", column("state"));
	EXPECT_EQ("1|a|0", sql_value("select concat(ddlid,'|',name,'|',state) from t_ddl")) << "rows keep their values";

	twice([&] { return DBadd_field("t_ddl", &note); }, "alter table t_ddl add note text default '' not null");
	EXPECT_EQ("text|''|NO", column("note"));

	twice([&] { return DBadd_field("t_ddl", &label); }, "alter table t_ddl add label varchar(255) default 'x' not null");
	// By the second run label is gone and title has the wanted form, so a missing old column must
	// not count as a failure.
	twice([&] { return DBrename_field("t_ddl", "label", &renamed); },
			"alter table t_ddl change column label title varchar(255) default 'x' not null");
	EXPECT_EQ("", column("label"));
	EXPECT_EQ("varchar(255)|'x'|NO", column("title"));

	twice([&] { return DBmodify_field_type("t_ddl", &wide); },
			"alter table t_ddl modify title varchar(2048) default 'x' not null");
	// A modify replaces the whole column definition. The field must therefore carry the type and
	// "not null" as well as the new default, or these would be lost.
	twice([&] { return DBset_default("t_ddl", &wider_default); },
			"alter table t_ddl modify title varchar(2048) default 'y' not null");
	EXPECT_EQ("varchar(2048)|'y'|NO", column("title"));

	// The only row has parentid 1, so no null stands in the way of the stricter form.
	twice([&] { return DBset_not_null("t_ddl", &parent_nn); }, "alter table t_ddl modify parentid bigint unsigned not null");
	EXPECT_EQ("bigint(20) unsigned|-|NO", column("parentid"));
	twice([&] { return DBdrop_not_null("t_ddl", &parent_null); }, "alter table t_ddl modify parentid bigint unsigned");
	// A nullable column without a default is reported with the word NULL as its default, while the
	// not null form above had an SQL null there, shown as "-".
	EXPECT_EQ("bigint(20) unsigned|NULL|YES", column("parentid"));

	twice([&] { return DBdrop_field("t_ddl", "title"); }, "alter table t_ddl drop column title");
	EXPECT_EQ("", column("title"));

	/* a column of another form is no column made before: the change is tried and fails */
	vrl_db_field_t other = field_int("name", "0", N);

	// The table already has name as varchar(64), and an integer is wanted. The statement is sent
	// and refused as a duplicate column, and the next check shows that the old column was left as
	// it was.
	EXPECT_EQ(FAIL, DBadd_field("t_ddl", &other));
	EXPECT_EQ("varchar(64)|''|NO", sql_value("select concat(column_type,'|',column_default,'|',is_nullable) from"
			" information_schema.columns where table_schema=database() and table_name='t_ddl' and"
			" column_name='name'"));
}

TEST_F(db_upgrade_ddl_run, tables_indexes_and_foreign_keys)
{
	vrl_db_field_t ref = field_ref("parentid", "t_ddl_parent", "parentid", CASCADE),
			ref_restrict = field_ref("parentid", "t_ddl_parent", "parentid", 0);

	twice([&] { return DBcreate_table(&pair_table); },
			"create table t_pair (\na varchar(64) default '' not null,\nb bigint unsigned not null,\n"
			"primary key (a,b)\n) engine=innodb");
	// MariaDB names the index of a primary key PRIMARY, and it counts as unique, hence the 0.
	EXPECT_EQ("0|a,b", index("t_pair", "PRIMARY"));
	twice([&] { return DBdrop_table("t_pair"); }, "drop table t_pair");
	EXPECT_EQ("0", sql_value("select count(*) from information_schema.tables where table_schema=database() and"
			" table_name='t_pair'"));

	// This index starts with parentid, so the foreign key added next can use it and InnoDB need
	// not make one of its own.
	twice([&] { return DBcreate_index("t_ddl", "t_ddl_1", "parentid,name", 1); },
			"create unique index t_ddl_1 on t_ddl (parentid,name)");
	EXPECT_EQ("0|parentid,name", index("t_ddl", "t_ddl_1"));

	twice([&] { return DBadd_foreign_key("t_ddl", 1, &ref); },
			"alter table t_ddl add constraint c_t_ddl_1 foreign key (parentid) references t_ddl_parent"
			" (parentid) on delete cascade");
	EXPECT_EQ("parentid|t_ddl_parent|CASCADE", foreign_key("c_t_ddl_1"));

	/* the new index takes over the key's; the old one goes in the same execution */
	twice([&] { return DBrename_index("t_ddl", "t_ddl_1", "t_ddl_2", "parentid", 0); },
			"create index t_ddl_2 on t_ddl (parentid);\ndrop index t_ddl_1 on t_ddl;\n");
	EXPECT_EQ("", index("t_ddl", "t_ddl_1"));
	EXPECT_EQ("1|parentid", index("t_ddl", "t_ddl_2"));

	/* a run that made the new index but not yet dropped the old one drops it */
	sql("create index t_ddl_1 on t_ddl (name)");
	// Here t_ddl_2 already has the wanted form, so only the drop is left to do. The old index
	// covers name instead of parentid and is dropped all the same.
	EXPECT_EQ(SUCCEED, DBrename_index("t_ddl", "t_ddl_1", "t_ddl_2", "parentid", 0));
	EXPECT_EQ("", index("t_ddl", "t_ddl_1"));

	// The key goes before its index: InnoDB refuses to drop the last index that a foreign key
	// needs.
	twice([&] { return DBdrop_foreign_key("t_ddl", 1); }, "alter table t_ddl drop foreign key c_t_ddl_1");
	EXPECT_EQ("", foreign_key("c_t_ddl_1"));
	twice([&] { return DBdrop_index("t_ddl", "t_ddl_2"); }, "drop index t_ddl_2 on t_ddl");
	EXPECT_EQ("", index("t_ddl", "t_ddl_2"));

	/* a key of the same name but another form is tried again and refused by the database */
	twice([&] { return DBadd_foreign_key("t_ddl", 1, &ref_restrict); },
			"alter table t_ddl add constraint c_t_ddl_1 foreign key (parentid) references t_ddl_parent"
			" (parentid)");
	// The existing key has no delete clause, so the wanted cascade is not seen as made before. The
	// name is taken, the database refuses the statement, and the key keeps its RESTRICT rule.
	EXPECT_EQ(FAIL, DBadd_foreign_key("t_ddl", 1, &ref));
	EXPECT_EQ("parentid|t_ddl_parent|RESTRICT", foreign_key("c_t_ddl_1"));

	/* an index of the same name but other columns is no index made before */
	sql("create index t_ddl_3 on t_ddl (name)");
	EXPECT_EQ(FAIL, DBcreate_index("t_ddl", "t_ddl_3", "parentid", 0));
}

/* the version table of a 2.0 database is made whole or not at all */
TEST_F(db_upgrade_ddl_run, version_table_of_a_2_0_database)
{
	sql("drop table if exists dbversion");
	// Both version columns must start at 2010000, the number just below the first patch of the
	// list, 2010001, so that the whole list is still to be run.
	EXPECT_EQ(SUCCEED, DBcreate_dbversion_table());
	EXPECT_EQ("2010000|2010000", sql_value("select concat(mandatory,'|',optional) from dbversion"));
	EXPECT_EQ("int(11)|0|NO", sql_value("select concat(column_type,'|',column_default,'|',is_nullable) from"
			" information_schema.columns where table_schema=database() and table_name='dbversion' and"
			" column_name='optional'"));

	/* a database user that may create the table but not write it: no empty table stays */
	std::string user = "vrl_noins_" + std::to_string(getpid());

	sql("drop table dbversion");
	// The account may create and drop tables but not insert. The create therefore succeeds, the
	// version row fails, and the right to drop lets the builder take the empty table away again.
	ASSERT_TRUE(vrl_dbtest_sql("drop user if exists '" + user + "'@'%'; create user '" + user + "'@'%' identified by"
			" 'pw'; grant select, create, drop, alter on `" + dbname + "`.* to '" + user + "'@'%'", dbname));

	// The settings are plain pointers, and below they point into the local strings user and
	// password. Those strings must live until the saved pointers are put back.
	char *saved_user = CONFIG_DBUSER, *saved_password = CONFIG_DBPASSWORD;
	std::string password = "pw";

	// The account is read when connecting, so the open connection has to be closed before the new
	// name and password can take effect.
	DBclose();
	CONFIG_DBUSER = user.data();
	CONFIG_DBPASSWORD = password.data();
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
	EXPECT_EQ(FAIL, DBcreate_dbversion_table());
	DBclose();
	CONFIG_DBUSER = saved_user;
	CONFIG_DBPASSWORD = saved_password;
	vrl_dbtest_sql("drop user if exists '" + user + "'@'%'", dbname);

	// The fixture's connection is closed by now, so the check goes through the helper that is
	// given the database name.
	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from information_schema.tables where table_schema='" + dbname +
			"' and table_name='dbversion'", dbname));
}
