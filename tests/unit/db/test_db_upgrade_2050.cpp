// The data migrations of the 3.0 series, each on a small database of the tables it reads
// and writes in their form before the patch: SNMP discovery OIDs, NTP service keys,
// severity colours, the owners of maps and slide shows (refused clearly without a super
// administrator), the users' start pages and the media type script parameters.
#include "dbtest_util.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::HasSubstr;

using db_upgrade_2050 = vrl_db_patch_fixture;

TEST_F(db_upgrade_2050, snmp_discovery_oids)
{
	const std::string long_oid = std::string(240, '1');

	sql("create table items (itemid bigint unsigned not null, type integer default '0' not null, flags integer"
			" default '0' not null, snmp_oid varchar(255) default '' not null, primary key (itemid))");
	sql("insert into items values (1,4,1,'1.3.6.1.2.1.2.2.1.2'),(2,1,1,'a,b'),(3,6,1,'\"q\"'),(4,4,0,'1.3'),"
			"(5,0,1,'1.3'),(6,4,1,'" + long_oid + "')");

	std::string log;

	ASSERT_EQ(SUCCEED, run(2050001, &log));
	EXPECT_EQ((std::vector<std::string>{
			"1|discovery[{#SNMPVALUE},1.3.6.1.2.1.2.2.1.2]",
			"2|discovery[{#SNMPVALUE},\"a,b\"]",
			"3|discovery[{#SNMPVALUE},\"\\\"q\\\"\"]",
			"4|1.3",
			"5|1.3",
			"6|" + long_oid}), rows("select itemid,snmp_oid from items order by itemid"));
	EXPECT_THAT(log, HasSubstr("cannot convert SNMP discovery OID \"" + long_oid + "\": resulting OID is too long"));
}

TEST_F(db_upgrade_2050, ntp_service_keys)
{
	sql("create table items (itemid bigint unsigned not null, hostid bigint unsigned not null, type integer"
			" default '0' not null, key_ varchar(255) default '' not null, primary key (itemid))");
	sql("create unique index items_1 on items (hostid,key_)");
	sql("insert into items values (1,1,0,'net.tcp.service[ntp]'),(2,1,3,'net.tcp.service.perf[service.ntp,,123]'),"
			"(3,1,7,'net.tcp.service[ntpd]'),(4,2,0,'net.tcp.service[ntp]'),(5,2,0,'net.udp.service[ntp]'),"
			"(6,1,2,'net.tcp.service[service.ntp]'),(7,3,0,'net.tcp.service[ntp'),"
			"(8,4,0,'net.tcp.service[ntp]'),(9,4,7,'net.tcp.service[service.ntp]')");

	std::string log;

	ASSERT_EQ(SUCCEED, run(2050012, &log));
	EXPECT_EQ((std::vector<std::string>{
			"1|net.udp.service[ntp]",
			"2|net.udp.service.perf[ntp,,123]",
			"3|net.tcp.service[ntpd]",
			"4|net.tcp.service[ntp]",
			"5|net.udp.service[ntp]",
			"6|net.tcp.service[service.ntp]",
			"7|net.tcp.service[ntp",
			"8|net.udp.service[ntp]",
			"9|net.tcp.service[service.ntp]"}), rows("select itemid,key_ from items order by itemid"));

	EXPECT_THAT(log, HasSubstr("cannot convert item key \"net.tcp.service[ntp]\": item with converted key"
			" \"net.udp.service[ntp]\" already exists on host ID [2]"));
	/* two keys of one host that convert to the same one: the second stays */
	EXPECT_THAT(log, HasSubstr("cannot convert item key \"net.tcp.service[service.ntp]\": item with converted key"
			" \"net.udp.service[ntp]\" already exists on host ID [4]"));
	EXPECT_THAT(log, HasSubstr("cannot parse item key \"net.tcp.service[ntp\""));
}

TEST_F(db_upgrade_2050, severity_colours)
{
	sql("create table config (configid bigint unsigned not null, severity_color_0 varchar(6) default '' not null,"
			" severity_color_1 varchar(6) default '' not null, severity_color_2 varchar(6) default '' not null,"
			" severity_color_3 varchar(6) default '' not null, severity_color_4 varchar(6) default '' not null,"
			" severity_color_5 varchar(6) default '' not null, primary key (configid))");

	/* no row: nothing to do */
	ASSERT_EQ(SUCCEED, run(2050055));

	/* customised colours stay */
	sql("insert into config values (1,'DBDBDB','D6F6FF','FFF6A5','FFB689','FF9999','FF3839')");
	ASSERT_EQ(SUCCEED, run(2050055));
	EXPECT_EQ((std::vector<std::string>{"1|DBDBDB|D6F6FF|FFF6A5|FFB689|FF9999|FF3839"}),
			rows("select * from config"));

	/* the old defaults are replaced */
	sql("update config set severity_color_5='FF3838'");
	ASSERT_EQ(SUCCEED, run(2050055));
	EXPECT_EQ((std::vector<std::string>{"1|97AAB3|7499FF|FFC859|FFA059|E97659|E45959"}), rows("select * from config"));
}

TEST_F(db_upgrade_2050, owners_of_maps_and_slide_shows)
{
	sql("create table users (userid bigint unsigned not null, type integer default '1' not null, primary key"
			" (userid))");
	sql("create table sysmaps (sysmapid bigint unsigned not null, userid bigint unsigned, primary key (sysmapid))");
	sql("create table slideshows (slideshowid bigint unsigned not null, userid bigint unsigned, primary key"
			" (slideshowid))");
	sql("insert into users values (5,1),(7,2)");

	/* without maps there is nothing to own, with or without a super administrator */
	ASSERT_EQ(SUCCEED, run(2050078));
	ASSERT_EQ(SUCCEED, run(2050108));

	/* maps but no user of type 3: refused with what is missing, nothing written */
	sql("insert into sysmaps values (1,null),(2,null); insert into slideshows values (1,null)");

	std::string log;

	EXPECT_EQ(FAIL, run(2050078, &log));
	EXPECT_THAT(log, HasSubstr("cannot give the rows of table \"sysmaps\" an owner: there is no user of type 3 (Super"
			" Admin). Create one and restart the process."));
	EXPECT_EQ(FAIL, run(2050108, &log));
	EXPECT_THAT(log, HasSubstr("cannot give the rows of table \"slideshows\" an owner"));
	EXPECT_EQ("2", sql_value("select count(*) from sysmaps where userid is null"));

	/* the super administrator with the smallest id owns them */
	sql("insert into users values (9,3),(8,3)");
	ASSERT_EQ(SUCCEED, run(2050078));
	ASSERT_EQ(SUCCEED, run(2050108));
	EXPECT_EQ((std::vector<std::string>{"1|8", "2|8"}), rows("select sysmapid,userid from sysmaps order by sysmapid"));
	EXPECT_EQ("8", sql_value("select userid from slideshows"));
}

TEST_F(db_upgrade_2050, start_pages_and_script_parameters)
{
	sql("create table users (userid bigint unsigned not null, url varchar(255) default '' not null, primary key"
			" (userid))");
	sql("create table media_type (mediatypeid bigint unsigned not null, type integer default '0' not null,"
			" exec_params varchar(255) default '' not null, primary key (mediatypeid))");
	sql("insert into users values (1,'tr_status.php?groupid=0'),(2,'')");
	sql("insert into media_type values (1,1,''),(2,0,'')");

	/* the front end's page names are not the server's: the URLs stay */
	ASSERT_EQ(SUCCEED, run(2050092));
	EXPECT_EQ((std::vector<std::string>{"1|tr_status.php?groupid=0", "2|"}), rows("select userid,url from users"
			" order by userid"));

	/* three lines, each ending in a real line end */
	ASSERT_EQ(SUCCEED, run(2050063));
	EXPECT_EQ((std::vector<std::string>{"1|{ALERT.SENDTO}\n{ALERT.SUBJECT}\n{ALERT.MESSAGE}\n", "2|"}),
			rows("select mediatypeid,exec_params from media_type order by mediatypeid"));
}
