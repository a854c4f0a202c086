// The data migrations of the 2.2 series, each on a small database of the tables it reads
// and writes in their form before the patch: weekly service times (in two time zones),
// application templates, database monitor items (with the secrets kept out of the log),
// script names and event log keys; and two constant statements sent as they are.
#include "dbtest_util.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;

using db_upgrade_2010 = vrl_db_patch_fixture;

namespace
{

/* sets the process's time zone for as long as it lives */
class time_zone
{
public:
	explicit time_zone(const char *tz)
	{
		const char *old = getenv("TZ");

		had = nullptr != old;
		if (had)
			saved = old;
		setenv("TZ", tz, 1);
		tzset();
	}

	~time_zone()
	{
		if (had)
			setenv("TZ", saved.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

private:
	bool had;
	std::string saved;
};

}	// namespace

TEST_F(db_upgrade_2010, weekly_service_times)
{
	const int week = 604800, friday_0101 = week + 86400 + 3600 + 60 + 5;

	sql("create table services_times (timeid bigint unsigned not null, serviceid bigint unsigned not null,"
			" type integer default '0' not null, ts_from integer default '0' not null, ts_to integer default '0'"
			" not null, primary key (timeid))");

	/* 1970-01-09 01:01:05 UTC was a Friday; types 0 and 1 are weekly, 2 is a one-time downtime */
	sql("insert into services_times values (1,1,0," + std::to_string(friday_0101) + "," + std::to_string(week) +
			"),(2,1,1,3600," + std::to_string(friday_0101 + 22 * 3600) + "),(3,1,2," +
			std::to_string(friday_0101) + "," + std::to_string(friday_0101) + ")");

	{
		time_zone utc("UTC");

		ASSERT_EQ(SUCCEED, run(2010050));
	}

	EXPECT_EQ((std::vector<std::string>{
			"1|" + std::to_string(5 * 86400 + 3600 + 60) + "|" + std::to_string(week),
			"2|3600|" + std::to_string(5 * 86400 + 23 * 3600 + 60),
			"3|" + std::to_string(friday_0101) + "|" + std::to_string(friday_0101)}),
			rows("select timeid,ts_from,ts_to from services_times order by timeid"));

	/* the local time counts: at two hours east of UTC Friday 23:01 is Saturday 01:01 */
	sql("update services_times set ts_from=" + std::to_string(friday_0101 + 22 * 3600) + " where timeid=1");
	{
		time_zone east("EET-2");

		ASSERT_EQ(SUCCEED, run(2010050));
	}

	EXPECT_EQ(std::to_string(6 * 86400 + 3600 + 60), sql_value("select ts_from from services_times where timeid=1"));
}

TEST_F(db_upgrade_2010, application_templates)
{
	sql("create table applications (applicationid bigint unsigned not null, hostid bigint unsigned not null,"
			" name varchar(255) default '' not null, templateid bigint unsigned, primary key (applicationid))");
	sql("create table application_template (application_templateid bigint unsigned not null, applicationid"
			" bigint unsigned not null, templateid bigint unsigned not null, primary key (application_templateid))");
	sql("create unique index application_template_1 on application_template (applicationid,templateid)");
	sql("insert into applications values (10,1,'t',null),(11,2,'a',10),(12,3,'a',10),(13,4,'b',null)");

	ASSERT_EQ(SUCCEED, run(2010080));
	EXPECT_EQ((std::vector<std::string>{"1|11|10", "2|12|10"}),
			rows("select application_templateid,applicationid,templateid from application_template"
			" order by application_templateid"));

	/* the second run collides with the first one's rows: the first failed insert ends it */
	EXPECT_EQ(FAIL, run(2010080));
	EXPECT_EQ("2", sql_value("select count(*) from application_template"));
}

class db_upgrade_2010_odbc : public vrl_db_patch_fixture
{
protected:
	void SetUp() override
	{
		vrl_db_patch_fixture::SetUp();
		sql("create table hosts (hostid bigint unsigned not null, name varchar(128) default '' not null,"
				" primary key (hostid))");
		sql("create table items (itemid bigint unsigned not null, hostid bigint unsigned not null, type integer"
				" default '0' not null, key_ varchar(255) default '' not null, params text not null, username"
				" varchar(64) default '' not null, password varchar(64) default '' not null, primary key (itemid))");
		sql("insert into hosts values (1,'db host')");
	}

	void item(int itemid, const std::string &key, const std::string &params, int type = 11)
	{
		char *key_esc = DBdyn_escape_string(key.c_str()), *params_esc = DBdyn_escape_string(params.c_str());

		sql("insert into items (itemid,hostid,type,key_,params) values (" + std::to_string(itemid) + ",1," +
				std::to_string(type) + ",'" + key_esc + "','" + params_esc + "')");
		vrl_free(params_esc);
		vrl_free(key_esc);
	}

	std::string converted(int itemid)
	{
		return rows("select concat(key_,'|',username,'|',password,'|',params) from items where itemid=" +
				std::to_string(itemid))[0];
	}
};

TEST_F(db_upgrade_2010_odbc, settings_move_to_columns_and_key)
{
	item(1, "db.odbc.select[test]", "DSN=db1\nuser = admin\nsql=select 1");
	item(2, "db.odbc.select[a,b]", "DSN=db1\nsql=select 2");
	/* u stands for user; usr is no setting; the first user line wins; values are trimmed */
	item(3, "db.odbc.select[k]", "  usr=nobody\nu=first\nuser=second\n  password  =  p w  \nDSN=d,1\r\nsql=q");
	/* lines without a name or a value are skipped; a setting seen before keeps its value */
	item(4, "db.odbc.select[k]", "=x\nDSN=\nDSN=real\npassword=\nsql=select 'x'\nsql=ignored");
	/* the password is taken by characters, after multibyte text */
	item(5, "db.odbc.select[k]", "DSN=d\u00e9\nuser=\u00fc\npassword=s\u00e9cr\u00eat\nsql=q\u00e9");
	/* other item types are left alone */
	item(6, "db.odbc.select[k]", "DSN=x\nsql=y", 0);

	std::string log;

	ASSERT_EQ(SUCCEED, run(2010101, &log, VRL_LOG_LEVEL_DEBUG));

	EXPECT_EQ("db.odbc.select[test,db1]|admin||select 1", converted(1));
	EXPECT_EQ("db.odbc.select[\"a,b\",db1]|||select 2", converted(2));
	EXPECT_EQ("db.odbc.select[k,\"d,1\"]|first|p w|q", converted(3));
	EXPECT_EQ("db.odbc.select[k,real]|||select 'x'", converted(4));
	EXPECT_EQ("db.odbc.select[k,d\u00e9]|\u00fc|s\u00e9cr\u00eat|q\u00e9", converted(5));
	EXPECT_EQ("db.odbc.select[k]|||DSN=x\nsql=y", converted(6));

	/* the passwords travel from the old params inside the database: no statement shows them */
	EXPECT_THAT(log, Not(HasSubstr("p w")));
	EXPECT_THAT(log, Not(HasSubstr("s\u00e9cr\u00eat")));
	EXPECT_THAT(log, HasSubstr("password=substring(params,"));
}

TEST_F(db_upgrade_2010_odbc, rows_that_cannot_be_converted_stay)
{
	const std::string long_user(65, 'u'), long_password = "secret" + std::string(59, 'p'),
			long_key_param(230, 'k');

	item(1, "db.odbc.select", "DSN=db1\nsql=q");
	item(2, "db.odbc.select[k]", "user=" + long_user + "\nDSN=db1\nsql=q");
	item(3, "db.odbc.select[k]", "password=" + long_password + "\nDSN=db1\nsql=q");
	item(4, "db.odbc.select[" + long_key_param + "]", "DSN=" + std::string(30, 'd') + "\nsql=q");

	std::string log;

	ASSERT_EQ(SUCCEED, run(2010101, &log, VRL_LOG_LEVEL_DEBUG));

	const char *const fmt = "Failed to convert host \"db host\" db monitoring item because %s. See upgrade notes"
			" for manual database monitor item conversion.";
	char message[1024];

	vrl_snprintf(message, sizeof(message), fmt, "key \"db.odbc.select\" is invalid");
	EXPECT_THAT(log, HasSubstr(message));
	vrl_snprintf(message, sizeof(message), fmt, ("ODBC username \"" + long_user + "\" is too long").c_str());
	EXPECT_THAT(log, HasSubstr(message));
	vrl_snprintf(message, sizeof(message), fmt, "ODBC password \"******\" is too long");
	EXPECT_THAT(log, HasSubstr(message));
	vrl_snprintf(message, sizeof(message), fmt, ("key \"db.odbc.select[" + long_key_param + "]\" is too long").c_str());
	EXPECT_THAT(log, HasSubstr(message));

	/* the password of an item that cannot be converted is never written to the log */
	EXPECT_THAT(log, Not(HasSubstr("secret")));

	EXPECT_EQ("0", sql_value("select count(*) from items where username<>'' or password<>'' or params='q'"));
}

TEST_F(db_upgrade_2010, script_names)
{
	const std::string long_name = std::string(250, 'n') + "/////";

	sql("create table scripts (scriptid bigint unsigned not null, name varchar(255) default '' not null,"
			" primary key (scriptid))");
	sql("insert into scripts values (1,'a/b'),(2,'c\\\\d'),(3,'plain'),(4,'" + long_name + "')");

	ASSERT_EQ(SUCCEED, run(2010176));

	/* a name that grows beyond the column is cut to its 255 characters */
	EXPECT_EQ((std::vector<std::string>{"1|a\\/b", "2|c\\\\d", "3|plain",
			"4|" + std::string(250, 'n') + "\\/\\/\\"}), rows("select scriptid,name from scripts order by scriptid"));
}

TEST_F(db_upgrade_2010, event_log_keys)
{
	/* 254 characters, 256 once converted */
	const std::string long_key = "eventlog[" + std::string(236, 's') + ",,,,4625]";

	sql("create table items (itemid bigint unsigned not null, key_ varchar(255) default '' not null,"
			" primary key (itemid))");
	sql("insert into items values (1,'eventlog[System,,,,4625]'),(2,'eventlog[System,,,,\"a,b\"]'),"
			"(3,'eventlog[System]'),(4,'eventlog[System,,,,]'),(5,'eventlog[System,,,,4625'),"
			"(6,'" + long_key + "'),(7,'log[x,,,,4625]'),(8,'eventlog[\"Sec\",a,b,c,\"\",d]')");

	std::string log;

	ASSERT_EQ(SUCCEED, run(2010195, &log));
	EXPECT_EQ((std::vector<std::string>{
			"1|eventlog[System,,,,^4625$]",
			"2|eventlog[System,,,,\"^a,b$\"]",
			"3|eventlog[System]",
			"4|eventlog[System,,,,]",
			"5|eventlog[System,,,,4625",
			"6|" + long_key,
			"7|log[x,,,,4625]",
			"8|eventlog[\"Sec\",a,b,c,\"\",d]"}), rows("select itemid,key_ from items order by itemid"));

	EXPECT_THAT(log, HasSubstr("cannot convert item key \"eventlog[System,,,,4625\": Invalid item key at position"));
	EXPECT_THAT(log, HasSubstr("cannot convert item key \"" + long_key + "\": key is too long"));
}

TEST_F(db_upgrade_2010, constant_statements_are_sent_as_they_are)
{
	sql("create table events (eventid bigint unsigned not null, source integer default '0' not null, object"
			" integer default '0' not null, value integer default '0' not null, value_changed integer default '0'"
			" not null, primary key (eventid))");
	sql("insert into events values (1,0,0,1,1),(2,0,0,2,1),(3,0,0,1,0),(4,1,0,2,0)");

	std::string log;

	ASSERT_EQ(SUCCEED, run(2010033, &log, VRL_LOG_LEVEL_DEBUG));
	EXPECT_THAT(log, HasSubstr("[delete from events where source=0 and object=0 and (value=2 or"
			" value_changed=0)]"));
	EXPECT_EQ((std::vector<std::string>{"1", "4"}), rows("select eventid from events order by eventid"));
}
