// The identifier cache against a real MariaDB: the first reservation starts after the
// table's highest id, reservations of processes never overlap, a failed transaction
// claims no slot, the high-rate tables bypass the ids table, and an eleventh table ends
// the process.
#include "test_dbcache_util.h"

#include "common/shm_test.h"

#include <algorithm>

TEST_F(HCTest, FirstReservationStartsAfterTheHighestId)
{
	sql("insert into history_text (id,itemid,clock,value) values (41,1,1,'a')");

	EXPECT_EQ(1u, DCget_nextid("history_log", 5));
	EXPECT_EQ(6u, DCget_nextid("history_log", 1));
	EXPECT_EQ(42u, DCget_nextid("history_text", 2));

	/* nothing reserved for 0 */
	EXPECT_EQ(44u, DCget_nextid("history_text", 0));
	EXPECT_EQ(44u, DCget_nextid("history_text", 1));

	/* DBget_maxid_num takes these tables from the cache, never from the ids table */
	EXPECT_EQ(1u, DBget_maxid_num("events", 3));
	EXPECT_EQ(4u, DBget_maxid_num("events", 1));
	EXPECT_EQ("0", sql_value("select count(*) from ids"));

	/* other tables still use the ids table */
	EXPECT_NE(0u, DBget_maxid_num("triggers", 1));
	EXPECT_EQ("1", sql_value("select count(*) from ids where table_name='triggers'"));
}

TEST_F(HCTest, FailedTransactionClaimsNoSlot)
{
	sql("insert into events (eventid,source,object,objectid,clock,value) values (500,0,0,1,1,0)");

	DBbegin();
	DBexecute("insert into no_such_table values (1)");
	ASSERT_EQ(FAIL, DBtxn_status());

	/* the maximum cannot be read here: taking the table for empty would repeat ids */
	EXPECT_EQ(0u, DCget_nextid("events", 1));
	DBrollback();

	EXPECT_EQ(501u, DCget_nextid("events", 1));
}

TEST_F(HCTest, ProcessesNeverGetTheSameIds)
{
	int pipes[2];

	ASSERT_EQ(0, pipe(pipes));

	/* children reserve and report ranges; they use no database after the first claim */
	EXPECT_EQ(1u, DCget_nextid("alerts", 1));

	std::vector<pid_t> children;

	for (int c = 0; c < 2; c++)
	{
		children.push_back(shm_test::fork_child([&, c]() {
			int num = (0 == c ? 5 : 3);

			for (int i = 0; i < 500; i++)
			{
				uint64_t range[2];

				range[0] = DCget_nextid("alerts", num);
				range[1] = (uint64_t)num;

				if (sizeof(range) != write(pipes[1], range, sizeof(range)))
					return 1;
			}

			return 0;
		}));
	}

	close(pipes[1]);

	std::vector<std::pair<uint64_t, uint64_t>> ranges;
	uint64_t range[2];

	while (sizeof(range) == read(pipes[0], range, sizeof(range)))
		ranges.emplace_back(range[0], range[1]);

	close(pipes[0]);

	for (pid_t child : children)
		EXPECT_EQ(0, shm_test::wait_child(child));

	ASSERT_EQ(1000u, ranges.size());
	std::sort(ranges.begin(), ranges.end());

	/* consecutive and without a gap from 2 on */
	uint64_t next = 2;

	for (const auto &r : ranges)
	{
		ASSERT_EQ(next, r.first);
		next += r.second;
	}

	EXPECT_EQ(2u + 500 * 5 + 500 * 3, next);
	EXPECT_EQ(next, DCget_nextid("alerts", 1));
}

TEST_F(HCTest, EleventhTableEndsTheProcess)
{
	static const char *tables[] = {"hosts", "items", "triggers", "functions", "actions", "conditions", "media",
			"users", "usrgrp", "groups", "drules"};

	DBclose();

	vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);
	pid_t child = shm_test::fork_child([]() {
		DBconnect(VRL_DB_CONNECT_ONCE);

		for (const char *table : tables)
			DCget_nextid(table, 1);

		return 0;
	});

	int rc = shm_test::wait_child(child);
	std::string text = log.text();

	EXPECT_EQ(1, rc);
	EXPECT_NE(std::string::npos, text.find("insufficient shared memory for ids"));

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}
