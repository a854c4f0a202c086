// The database version check: current, newer and older databases against the server's
// own patch list, broken version tables, and the upgrade driver (progress, mandatory and
// optional patches, failures and resuming) with small patch lists of its own.
#include "dbtest_util.h"
#include "testutil.h"
#include "db/dbupgrade.h"
#include "db/dbupgrade_local.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::Not;

namespace
{
std::vector<int> applied;

/* a patch row of a list of the test's own */
constexpr vrl_dbpatch_t fake(int (*function)(void), int version, int duplicates, unsigned char mandatory)
{
	vrl_dbpatch_t patch{};

	patch.function = function;
	patch.version = version;
	patch.duplicates = duplicates;
	patch.mandatory = mandatory;

	return patch;
}

int patch_insert(int version)
{
	applied.push_back(version);

	return VRL_DB_OK <= DBexecute("insert into groups (groupid,name) values (%d,'patch %d')", version, version) ?
			SUCCEED : FAIL;
}

int patch_1(void) { return patch_insert(3000001); }
int patch_2(void) { return patch_insert(3000002); }
int patch_3(void) { return patch_insert(3000003); }
int patch_4(void) { return patch_insert(3000004); }
int patch_fail(void) { applied.push_back(-1); return FAIL; }
int patch_bad_sql(void) { applied.push_back(-2); DBexecute("insert into nosuch values (1)"); return SUCCEED; }
int patch_2010001(void) { return patch_insert(2010001); }

const vrl_dbpatch_t series_a[] = {
	fake(patch_1, 3000001, 0, 1),
	fake(patch_2, 3000002, 0, 0),
	vrl_dbpatch_t{}
};

const vrl_dbpatch_t series_b[] = {
	fake(patch_3, 3000003, 0, 1),
	fake(patch_4, 3000004, 3000001, 0),  /* the same change as 3000001 */
	vrl_dbpatch_t{}
};

const vrl_dbversion_t three_patches[] = {{series_a, "a"}, {series_b, "b"}, {nullptr, nullptr}};

const vrl_dbpatch_t trailing_optional[] = {
	fake(patch_1, 3000001, 0, 1),
	fake(patch_2, 3000002, 0, 0),
	vrl_dbpatch_t{}
};

const vrl_dbversion_t with_trailing_optional[] = {{trailing_optional, "t"}, {nullptr, nullptr}};

const vrl_dbpatch_t failing[] = {
	fake(patch_1, 3000001, 0, 1),
	fake(patch_fail, 3000002, 0, 1),
	fake(patch_3, 3000003, 0, 1),
	vrl_dbpatch_t{}
};

const vrl_dbversion_t with_failure[] = {{failing, "f"}, {nullptr, nullptr}};

const vrl_dbpatch_t failing_sql[] = {
	fake(patch_bad_sql, 3000001, 0, 1),
	vrl_dbpatch_t{}
};

const vrl_dbversion_t with_failing_sql[] = {{failing_sql, "s"}, {nullptr, nullptr}};

const vrl_dbpatch_t from_2_0[] = {
	fake(patch_2010001, 2010001, 0, 1),
	vrl_dbpatch_t{}
};

const vrl_dbpatch_t empty[] = {vrl_dbpatch_t{}};

const vrl_dbversion_t two_zero[] = {{from_2_0, "2.2"}, {empty, "3.0"}, {nullptr, nullptr}};
}  // namespace

class db_upgrade : public vrl_db_fixture
{
protected:
	void SetUp() override
	{
		vrl_db_fixture::SetUp();
		applied.clear();
		ASSERT_TRUE(vrl_dbtest_sql("drop table if exists dbversion; create table dbversion (mandatory integer"
				" default '0' not null, optional integer default '0' not null) engine=innodb;"
				" delete from groups where groupid>1", dbname));
	}

	void set_version(int mandatory, int optional)
	{
		ASSERT_TRUE(vrl_dbtest_sql("delete from dbversion; insert into dbversion values (" +
				std::to_string(mandatory) + "," + std::to_string(optional) + ")", dbname));
	}

	std::string version()
	{
		std::string out;

		vrl_dbtest_sql("select mandatory,optional from dbversion", dbname, &out);

		return out;
	}

	/* runs the check, returning its result and the log it wrote */
	int check(const vrl_dbversion_t *list, std::string *text)
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
		int ret = nullptr == list ? DBcheck_version() : DBcheck_version_list(list);

		*text = log.text();

		return ret;
	}
};

TEST_F(db_upgrade, server_list)
{
	std::string text;

	EXPECT_EQ(3000003, DBget_required_version(three_patches));
	EXPECT_EQ(2010000, DBget_required_version(two_zero)) << "no mandatory patch in the last series";
	EXPECT_EQ(3000000, DBget_required_version(DBget_dbversion_tables()));

	set_version(3000000, 3000000);
	EXPECT_EQ(SUCCEED, check(nullptr, &text));
	EXPECT_THAT(text, HasSubstr("current database version (mandatory/optional): 03000000/03000000"));
	EXPECT_THAT(text, HasSubstr("required mandatory version: 03000000"));
	EXPECT_THAT(text, Not(HasSubstr("starting automatic database upgrade")));

	/* optional patches of a newer server are accepted */
	set_version(3000000, 3000004);
	EXPECT_EQ(SUCCEED, check(nullptr, &text));
	EXPECT_EQ("3000000\t3000004\n", version());

	/* a newer server's database */
	set_version(3000001, 3000001);
	EXPECT_EQ(FAIL, check(nullptr, &text));
	EXPECT_THAT(text, HasSubstr("The server does not match Vorlan database. Current database version"
			" (mandatory/optional): 03000001/03000001. Required mandatory version: 03000000."));
	EXPECT_THAT(text, Not(HasSubstr("current database version")));
	EXPECT_EQ("3000001\t3000001\n", version());

	/* the last 3.0 development version: the one patch left records the version */
	set_version(2050122, 2050122);
	EXPECT_EQ(SUCCEED, check(nullptr, &text));
	EXPECT_THAT(text, HasSubstr("current database version (mandatory/optional): 02050122/02050122"));
	EXPECT_THAT(text, HasSubstr("starting automatic database upgrade"));
	EXPECT_THAT(text, HasSubstr("completed 100% of database upgrade"));
	EXPECT_EQ("3000000\t3000000\n", version());

	EXPECT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

TEST_F(db_upgrade, broken_or_missing_version_table)
{
	std::string text;

	/* no version table and no 2.0 column: older than 2.0 */
	ASSERT_TRUE(vrl_dbtest_sql("drop table dbversion; alter table config drop server_check_interval", dbname));
	EXPECT_EQ(FAIL, check(nullptr, &text));
	EXPECT_THAT(text, HasSubstr("Cannot upgrade database: the database must correspond to version 2.0 or later."
			" Exiting ..."));

	/* a 2.0 database a list that starts later cannot upgrade is left as it is */
	ASSERT_TRUE(vrl_dbtest_sql("alter table config add server_check_interval integer default '10' not null",
			dbname));
	EXPECT_EQ(FAIL, check(three_patches, &text));
	EXPECT_THAT(text, HasSubstr("cannot upgrade database version 02010000: the oldest version this server"
			" upgrades is 03000000"));
	EXPECT_THAT(text, HasSubstr("database upgrade failed"));
	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from information_schema.tables where table_schema='" +
			dbname + "' and table_name='dbversion'", dbname));

	/* with a list from 2.0 on, the version table is created at 2010000 and the patches run */
	EXPECT_EQ(SUCCEED, check(two_zero, &text));
	EXPECT_THAT(text, HasSubstr("current database version (mandatory/optional): 02010000/02010000"));
	EXPECT_THAT(text, HasSubstr("database upgrade fully completed"));
	EXPECT_EQ("2010001\t2010001\n", version());

	/* no row, or a mandatory version of -1: the process ends */
	ASSERT_TRUE(vrl_dbtest_sql("delete from dbversion", dbname));
	DBclose();
	EXPECT_EXIT(DBcheck_version(), ExitedWithCode(1), "Cannot get the database version. Exiting ...");
	set_version(-1, 3000000);
	EXPECT_EXIT(DBcheck_version(), ExitedWithCode(1), "Cannot get the database version. Exiting ...");

	/* two rows give no version: refused, whichever row would come first */
	ASSERT_TRUE(vrl_dbtest_sql("delete from dbversion; insert into dbversion values (3000000,3000000),"
			"(2010000,2010000)", dbname));
	EXPECT_EXIT(DBcheck_version(), ExitedWithCode(1), "table \"dbversion\" holds 2 rows instead of one: the"
			" database version is ambiguous(.|\n)*Cannot get the database version. Exiting ...");
	EXPECT_EQ("2\n", vrl_dbtest_value("select count(*) from dbversion", dbname) + "\n");
}

TEST_F(db_upgrade, pending_patches_run_in_order_with_progress)
{
	std::string text;

	set_version(3000000, 3000000);
	EXPECT_EQ(SUCCEED, check(three_patches, &text));

	EXPECT_THAT(text, HasSubstr("required mandatory version: 03000003"));
	EXPECT_THAT(text, HasSubstr("starting automatic database upgrade"));
	EXPECT_THAT(text, HasSubstr("optional patches were found")) << "3000004 follows the last mandatory patch";
	EXPECT_THAT(text, testing::ContainsRegex("completed 25% of database upgrade(.|\n)*completed 50% of database"
			" upgrade(.|\n)*completed 75% of database upgrade(.|\n)*completed 100% of database upgrade(.|\n)*"
			"database upgrade fully completed"));

	EXPECT_EQ((std::vector<int>{3000001, 3000002, 3000003, 3000004}), applied);
	EXPECT_EQ("3000003\t3000004\n", version());
	EXPECT_EQ("4", vrl_dbtest_value("select count(*) from groups where groupid>1", dbname));

	/* nothing pending any more */
	applied.clear();
	EXPECT_EQ(SUCCEED, check(three_patches, &text));
	EXPECT_TRUE(applied.empty());
	EXPECT_THAT(text, Not(HasSubstr("starting automatic database upgrade")));

	/* a database already past 3000001 only records 3000004, whose change 3000001 made;
	 * three pending patches log thirds */
	set_version(3000000, 3000001);
	applied.clear();
	ASSERT_TRUE(vrl_dbtest_sql("delete from groups where groupid>1", dbname));
	EXPECT_EQ(SUCCEED, check(three_patches, &text));
	EXPECT_EQ((std::vector<int>{3000002, 3000003}), applied);
	EXPECT_EQ("3000003\t3000004\n", version());
	EXPECT_THAT(text, testing::ContainsRegex("completed 33% of database upgrade(.|\n)*completed 66% of database"
			" upgrade(.|\n)*completed 100% of database upgrade"));

	/* optional patches after the last mandatory one are announced */
	set_version(3000000, 3000000);
	ASSERT_TRUE(vrl_dbtest_sql("delete from groups where groupid>1", dbname));
	EXPECT_EQ(SUCCEED, check(with_trailing_optional, &text));
	EXPECT_THAT(text, HasSubstr("optional patches were found"));
	EXPECT_EQ("3000001\t3000002\n", version());
}

TEST_F(db_upgrade, failing_patch_stops_and_resumes)
{
	std::string text;

	set_version(3000000, 3000000);
	EXPECT_EQ(FAIL, check(with_failure, &text));
	EXPECT_THAT(text, HasSubstr("completed 33% of database upgrade"));
	EXPECT_THAT(text, HasSubstr("database upgrade failed"));
	EXPECT_THAT(text, Not(HasSubstr("fully completed")));
	EXPECT_EQ((std::vector<int>{3000001, -1}), applied);
	EXPECT_EQ("3000001\t3000001\n", version());

	/* the next start continues with the failed patch */
	applied.clear();
	EXPECT_EQ(FAIL, check(with_failure, &text));
	EXPECT_EQ((std::vector<int>{-1}), applied);

	/* a statement that fails inside a patch stops the upgrade even if the patch says
	 * SUCCEED: the version update is skipped in the failed transaction */
	set_version(3000000, 3000000);
	applied.clear();
	EXPECT_EQ(FAIL, check(with_failing_sql, &text));
	EXPECT_THAT(text, HasSubstr("database upgrade failed"));
	EXPECT_EQ("3000000\t3000000\n", version());
}

/* the database commits a column change at once: when the version of that patch is not
 * recorded, the next start runs the patch again, which sees the column and goes on */
TEST_F(db_upgrade, ddl_patch_whose_version_was_not_recorded_runs_again)
{
	static const vrl_dbpatch_t ddl[] = {
		patch_add_field(3000001, MANDATORY, "groups", field_int("upgrade_probe", "7", N)),
		vrl_dbpatch_t{}
	};
	static const vrl_dbversion_t list[] = {{ddl, "ddl"}, {nullptr, nullptr}};
	std::string text;

	set_version(3000000, 3000000);
	ASSERT_TRUE(vrl_dbtest_sql("create trigger dbversion_refused before update on dbversion for each row signal"
			" sqlstate '45000' set message_text='version update refused'", dbname));

	EXPECT_EQ(FAIL, check(list, &text));
	EXPECT_THAT(text, HasSubstr("database upgrade failed"));
	EXPECT_EQ("3000000\t3000000\n", version());
	EXPECT_EQ("7", vrl_dbtest_value("select column_default from information_schema.columns where table_schema='" +
			dbname + "' and table_name='groups' and column_name='upgrade_probe'", dbname)) << "the change stays";

	ASSERT_TRUE(vrl_dbtest_sql("drop trigger dbversion_refused", dbname));
	EXPECT_EQ(SUCCEED, check(list, &text));
	EXPECT_THAT(text, HasSubstr("database upgrade fully completed"));
	EXPECT_EQ("3000001\t3000001\n", version());

	ASSERT_TRUE(vrl_dbtest_sql("alter table groups drop column upgrade_probe", dbname));
}
