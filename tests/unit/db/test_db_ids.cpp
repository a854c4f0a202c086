// Identifier allocation through the ids table: the first allocation from the table's
// largest id, blocks of consecutive ids, a failed transaction, the counter limits, and
// two processes allocating for the same table at the same time.
#include "dbtest_util.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using testing::ExitedWithCode;
using testing::HasSubstr;

class db_ids : public vrl_db_fixture
{
protected:
	void SetUp() override
	{
		vrl_db_fixture::SetUp();
		ASSERT_TRUE(vrl_dbtest_sql("delete from ids; delete from groups where groupid>1;"
				" delete from usrgrp where usrgrpid>1", dbname));
	}
};

namespace
{
std::string nextid(const std::string &db, const char *table)
{
	return vrl_dbtest_value(std::string("select nextid from ids where table_name='") + table + "'", db);
}
}  // namespace

TEST_F(db_ids, first_allocation_starts_from_the_table)
{
	/* an empty table starts at 1 */
	DBbegin();
	EXPECT_EQ(1u, DBget_maxid_num("items", 5));
	EXPECT_EQ(6u, DBget_maxid_num("items", 1));
	EXPECT_EQ(7u, DBget_maxid("items"));
	DBcommit();
	EXPECT_EQ("7", nextid(dbname, "items"));
	EXPECT_EQ("itemid", vrl_dbtest_value("select field_name from ids where table_name='items'", dbname));

	/* a table with rows starts above its largest id, outside a transaction as well */
	ASSERT_TRUE(vrl_dbtest_sql("insert into groups (groupid,name) values (100,'a'),(41,'b')", dbname));
	EXPECT_EQ(101u, DBget_maxid_num("groups", 3));
	EXPECT_EQ("103", nextid(dbname, "groups"));
	EXPECT_EQ(104u, DBget_maxid_num("groups", 1));
}

TEST_F(db_ids, failed_read_of_the_table_starts_no_counter)
{
	ASSERT_TRUE(vrl_dbtest_sql("insert into groups (groupid,name) values (100,'a')", dbname));
	ASSERT_TRUE(vrl_dbtest_sql("rename table `groups` to groups_away", dbname));

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		/* outside a transaction and inside one: no id, and no counter from nothing */
		EXPECT_EQ(0u, DBget_maxid_num("groups", 1));
		DBbegin();
		EXPECT_EQ(0u, DBget_maxid_num("groups", 1));
		DBrollback();

		EXPECT_THAT(log.text(), HasSubstr("cannot read the largest identifier of table \"groups\""));
	}

	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from ids", dbname));

	ASSERT_TRUE(vrl_dbtest_sql("rename table groups_away to `groups`", dbname));
	EXPECT_EQ(101u, DBget_maxid_num("groups", 1));
}

TEST_F(db_ids, failed_transaction_allocates_nothing)
{
	DBbegin();
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into nosuch values (1)"));

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	EXPECT_EQ(0u, DBget_maxid_num("hosts", 10));

	std::string text = log.text();

	DBrollback();
	EXPECT_THAT(text, HasSubstr("End of DBget_nextid() transaction failed"));
	EXPECT_EQ(0, vrl_dbtest_count(text, "query ["));
	EXPECT_EQ(0, vrl_dbtest_count(text, "ignoring query"));
	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from ids", dbname));
}

TEST_F(db_ids, counter_limits)
{
	/* a counter at the top is rebuilt from the table */
	ASSERT_TRUE(vrl_dbtest_sql("insert into groups (groupid,name) values (500,'a');"
			"insert into ids (table_name,field_name,nextid) values ('groups','groupid',9223372036854775807)",
			dbname));

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	DBbegin();
	EXPECT_EQ(501u, DBget_maxid_num("groups", 2));
	DBcommit();
	EXPECT_THAT(log.text(), HasSubstr("delete from ids where table_name='groups' and field_name='groupid'"));
	EXPECT_EQ("502", nextid(dbname, "groups"));

	/* a table whose largest id is the top ends the process */
	ASSERT_TRUE(vrl_dbtest_sql("insert into usrgrp (usrgrpid,name) values (9223372036854775807,'top')", dbname));
	DBclose();
	EXPECT_EXIT({
		DBconnect(VRL_DB_CONNECT_ONCE);
		DBget_maxid_num("usrgrp", 1);
	}, ExitedWithCode(1), "maximum number of id's exceeded \\[table:usrgrp, field:usrgrpid, id:9223372036854775807\\]");
	EXPECT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	/* ids above the signed range are not counted */
	ASSERT_TRUE(vrl_dbtest_sql("insert into usrgrp (usrgrpid,name) values (18446744073709551615,'far')", dbname));
	ASSERT_TRUE(vrl_dbtest_sql("delete from usrgrp where usrgrpid=9223372036854775807", dbname));
	EXPECT_EQ(2u, DBget_maxid_num("usrgrp", 1));
}

/* two transactions allocate for the same table at once, the counter row there before or
 * started by the first of them: both commit, and their blocks do not overlap */
static void allocate_in_two_transactions(const std::string &dbname, bool counter_exists)
{
	int to_parent[2], to_child[2];
	uint64_t base = 0;

	if (counter_exists)
	{
		ASSERT_EQ(1u, DBget_maxid_num("triggers", 1));
		base = 1;
	}

	DBclose();

	ASSERT_EQ(0, pipe(to_parent));
	ASSERT_EQ(0, pipe(to_child));

	pid_t pid = fork();

	if (0 == pid)
	{
		uint64_t first;
		char c;

		DBconnect(VRL_DB_CONNECT_ONCE);
		DBbegin();
		first = DBget_maxid_num("triggers", 10);
		(void)!write(to_parent[1], &first, sizeof(first));
		/* hold the ids row until the parent is waiting for it */
		(void)!read(to_child[0], &c, 1);
		sleep(1);
		int committed = DBcommit();
		DBclose();
		_exit(VRL_DB_OK <= committed ? 0 : 1);
	}

	uint64_t child_first = 0, mine;
	ASSERT_EQ((ssize_t)sizeof(child_first), read(to_parent[0], &child_first, sizeof(child_first)));
	EXPECT_EQ(base + 1, child_first);

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
	DBbegin();
	ASSERT_EQ(1, write(to_child[1], "x", 1));
	mine = DBget_maxid_num("triggers", 10);
	EXPECT_EQ(SUCCEED, DBtxn_status());
	EXPECT_LE(VRL_DB_OK, DBcommit());

	int status;

	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));

	/* the second allocation waited for the first transaction and came after its block
	 * (its stale first read costs one retry, which may skip a block) */
	EXPECT_LE(child_first + 10, mine);
	EXPECT_EQ(std::to_string(mine + 9), nextid(dbname, "triggers"));
}

TEST_F(db_ids, concurrent_allocations_get_disjoint_blocks)
{
	for (bool counter_exists : {true, false})
	{
		SCOPED_TRACE(counter_exists ? "counter row there" : "counter row started by both");
		ASSERT_TRUE(vrl_dbtest_sql("delete from ids", dbname));
		allocate_in_two_transactions(dbname, counter_exists);
	}
}

TEST_F(db_ids, tables_without_a_single_record_id_are_refused)
{
	DBclose();
	EXPECT_EXIT({
		DBconnect(VRL_DB_CONNECT_ONCE);
		DBget_maxid_num("history_uint", 1);
	}, ExitedWithCode(1), "Something impossible has just happened.");
	EXPECT_EXIT({
		DBconnect(VRL_DB_CONNECT_ONCE);
		DBget_maxid_num("trends", 1);
	}, ExitedWithCode(1), "Something impossible has just happened.");
}

/* ---- several tables at once ---------------------------------------------------------------- */

static const char *const several_tables[] = {"hosts", "interface", "hosts_groups"};

/* one reservation of several tables, the ids in order of the tables */
static std::vector<uint64_t> reserve(const std::vector<int> &nums)
{
	std::vector<uint64_t> ids(nums.size());

	DBget_maxid_nums(several_tables, nums.data(), ids.data(), (int)nums.size());

	return ids;
}

TEST_F(db_ids, several_tables_continue_the_counters_of_single_ones)
{
	ASSERT_TRUE(vrl_dbtest_sql("insert into groups (groupid,name) values (7,'g');"
			"insert into hosts (hostid,host,name) values (41,'h','h');"
			"insert into hosts_groups (hostgroupid,hostid,groupid) values (30,41,7)", dbname));

	/* the first time the counters start from the tables, as one at a time */
	DBbegin();
	EXPECT_EQ((std::vector<uint64_t>{42, 1, 31}), reserve({1, 3, 2}));
	EXPECT_EQ(4u, DBget_maxid_num("interface", 1));

	/* then known: read locked and moved on in one round trip, after the single ones */
	EXPECT_EQ((std::vector<uint64_t>{43, 5, 33}), reserve({5, 1, 1}));
	EXPECT_EQ(48u, DBget_maxid_num("hosts", 1));

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		EXPECT_EQ((std::vector<uint64_t>{49, 6, 34}), reserve({1, 1, 1}));

		std::string text = log.text();

		EXPECT_EQ(1, vrl_dbtest_count(text, "query [")) << text;
		EXPECT_EQ(1, vrl_dbtest_count(text, " for update;")) << text;
	}

	EXPECT_EQ(SUCCEED, DBtxn_status());
	DBcommit();

	EXPECT_EQ("49", nextid(dbname, "hosts"));
	EXPECT_EQ("6", nextid(dbname, "interface"));
	EXPECT_EQ("34", nextid(dbname, "hosts_groups"));

	/* a known counter gone since (as a rebuilt one is) starts again from its table, and a
	 * failed transaction reserves nothing */
	ASSERT_TRUE(vrl_dbtest_sql("delete from ids where table_name='interface'", dbname));
	DBbegin();
	EXPECT_EQ((std::vector<uint64_t>{50, 1, 35}), reserve({1, 1, 1}));
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into nosuch values (1)"));
	EXPECT_EQ((std::vector<uint64_t>{0, 0, 0}), reserve({1, 1, 1}));
	DBrollback();

	/* outside a transaction one at a time */
	EXPECT_EQ((std::vector<uint64_t>{50, 1, 35}), reserve({2, 2, 2}));
	EXPECT_EQ("51", nextid(dbname, "hosts"));
}

/* processes that reserve the same counters at once, the rows missing at first (none of
 * them knows the counters) and there the second time: every transaction commits, none
 * deadlocks another, and no id is handed out twice */
TEST_F(db_ids, several_processes_reserve_several_tables_at_once)
{
	const int processes = 6;

	DBclose();

	for (int round = 0; round < 2; round++)
	{
		SCOPED_TRACE(0 == round ? "counters started by the processes" : "counters there");

		std::vector<pid_t> pids;
		int to_parent[2];

		ASSERT_EQ(0, pipe(to_parent));

		for (int p = 0; p < processes; p++)
		{
			pid_t pid = fork();

			if (0 == pid)
			{
				uint64_t ids[3];
				const int nums[] = {1, 2, 3};

				DBconnect(VRL_DB_CONNECT_ONCE);
				DBbegin();
				DBget_maxid_nums(several_tables, nums, ids, 3);
				/* the rows stay locked a moment, so that the others wait for them */
				usleep(100000);
				int committed = DBcommit();
				DBclose();
				(void)!write(to_parent[1], ids, sizeof(ids));
				_exit(VRL_DB_OK <= committed && 0 != ids[0] && 0 != ids[1] && 0 != ids[2] ? 0 : 1);
			}

			pids.push_back(pid);
		}

		close(to_parent[1]);

		std::vector<uint64_t> hostids, interfaceids, groupids;
		uint64_t ids[3];

		while ((ssize_t)sizeof(ids) == read(to_parent[0], ids, sizeof(ids)))
		{
			hostids.push_back(ids[0]);

			for (uint64_t i = 0; i < 2; i++)
				interfaceids.push_back(ids[1] + i);

			for (uint64_t i = 0; i < 3; i++)
				groupids.push_back(ids[2] + i);
		}

		close(to_parent[0]);

		for (pid_t pid : pids)
		{
			int status;

			waitpid(pid, &status, 0);
			EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
		}

		for (std::vector<uint64_t> *v : {&hostids, &interfaceids, &groupids})
		{
			std::sort(v->begin(), v->end());
			EXPECT_EQ(v->end(), std::adjacent_find(v->begin(), v->end()));
		}

		EXPECT_EQ((size_t)processes, hostids.size());
	}

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}
