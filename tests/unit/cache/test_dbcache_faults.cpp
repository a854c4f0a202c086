// History synchronisation when things go wrong, against a real MariaDB: a producer
// facing a full history cache waits until a syncer frees space; an item that a request
// caches while a batch is still open gets the batch's value after the commit.  (Failing
// batches with their triggers and events: tests/unit/events/test_history_batch.cpp.)
#include "test_dbcache_util.h"
#include "testutil.h"

#include "cache/valuecache.h"
#include "common/shm_test.h"
#include "common/settings.h"

#include <fcntl.h>

TEST_F(HCTest, ItemCachedDuringTheBatchGetsTheCommittedValue)
{
	int hour = (int)(dc_test_now - dc_test_now % 3600) - 3 * 3600;
	int ready[2];

	add_item(41, VRL_VALUE_TYPE_UINT);
	sync();

	vrl_test_push_uint(41, 1, hour + 10);
	EXPECT_EQ(1, vrl_test_sync_history());

	/* the trend row of the closed hour, written after the value cache, waits for a lock */
	sql("create trigger vrl_test_wait before insert on trends_uint for each row"
			" set @vrl_locked=get_lock('vrl_test_vc_race',30)");

	ASSERT_EQ(0, pipe(ready));
	DBclose();

	pid_t requester = shm_test::fork_child([&]() {
		vrl_vector_history_record_t values;
		vrl_db_result_t result;
		vrl_db_row_t row;
		int rc = 0, waiting = 0;
		char c = 1;

		close(ready[0]);

		if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
			return 2;

		DBfree_result(DBselect("select get_lock('vrl_test_vc_race',30)"));

		if (1 != write(ready[1], &c, 1))
			return 3;

		/* until the syncer waits inside its transaction */
		for (int i = 0; 0 == waiting && i < 200; i++)
		{
			usleep(50000);
			result = DBselect("select count(*) from information_schema.processlist where state='User lock'");

			if (nullptr != (row = DBfetch(result)))
				waiting = atoi(row[0]);

			DBfree_result(result);
		}

		if (0 == waiting)
			rc = 4;

		/* the item enters the cache with what the database shows now: the first value */
		vrl_vector_history_record_create(&values);

		if (SUCCEED != vrl_vc_get_value_range(41, VRL_VALUE_TYPE_UINT, &values, 0, 10, hour + 7200) ||
				1 != values.values_num)
		{
			rc = 5;
		}

		vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);
		DBfree_result(DBselect("select release_lock('vrl_test_vc_race')"));
		DBclose();

		return rc;
	});

	char c;

	close(ready[1]);
	ASSERT_EQ(1, read(ready[0], &c, 1));
	close(ready[0]);
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	vrl_test_push_uint(41, 2, hour + 3600 + 10);
	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_EQ(0, shm_test::wait_child(requester));

	sql("drop trigger vrl_test_wait");

	/* the item holds both values, once each, without reading the database again */
	vrl_vector_history_record_t values;
	vrl_vector_history_record_create(&values);
	ASSERT_EQ(SUCCEED, vrl_vc_get_value_range(41, VRL_VALUE_TYPE_UINT, &values, 0, 10, hour + 7200));
	ASSERT_EQ(2, values.values_num);
	EXPECT_EQ(2u, values.values[0].value.ui64);
	EXPECT_EQ(1u, values.values[1].value.ui64);
	vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);
}

TEST_F(HCTest, FullHistoryCacheMakesTheProducerWait)
{
	int now = (int)dc_test_now - 600;
	char log_path[] = "/tmp/vrl-hc-producer-XXXXXX";
	int fd = mkstemp(log_path);

	ASSERT_NE(-1, fd);
	close(fd);

	/* a small cache: 3000 values do not fit at once */
	free_database_cache();
	CONFIG_HISTORY_CACHE_SIZE = 128 * VRL_KIBIBYTE;
	init_database_cache();

	add_item(31, VRL_VALUE_TYPE_UINT);
	sync();

	DBclose();

	pid_t producer = shm_test::fork_child([&]() {
		int log = open(log_path, O_WRONLY | O_TRUNC);

		dup2(log, STDERR_FILENO);
		vrl_log_level = VRL_LOG_LEVEL_DEBUG;

		for (int i = 0; i < 3000; i++)
			vrl_test_push_uint(31, (uint64_t)i, now + i);

		dc_flush_history();

		return 0;
	});

	/* give the producer the time to fill the cache and wait, then write */
	sleep(2);
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	int waited = 0, num, status = 0;
	bool produced = false;

	while (!produced || 0 != hc_cache->history_num)
	{
		if (!produced && producer == waitpid(producer, &status, WNOHANG))
			produced = true;

		if (0 == DCsync_history(VRL_SYNC_PARTIAL, &num))
			usleep(100000);

		ASSERT_GT(600, ++waited);
	}

	EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));

	std::string log;
	FILE *f = fopen(log_path, "r");
	char line[512];

	while (nullptr != f && nullptr != fgets(line, sizeof(line), f))
		log += line;

	vrl_fclose(f);
	unlink(log_path);

	EXPECT_NE(std::string::npos, log.find("History buffer is full. Sleeping for 1 second."));
	EXPECT_EQ("3000", sql_value("select count(*) from history_uint"));
	EXPECT_EQ("3000", sql_value("select count(distinct value) from history_uint"));
}
