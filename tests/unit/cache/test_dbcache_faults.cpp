// History synchronisation when things go wrong, against a real MariaDB: a batch whose
// connection is killed in the middle keeps its values and writes them once after the
// reconnect (with its events, trigger values, value-cache entries and trends exactly
// once); a batch refused by the database drops its values with one log line each and
// puts the trigger values back; several syncer processes at once lose and duplicate
// nothing; a producer facing a full history cache waits until a syncer frees space; an
// item that a request caches while a batch is still open gets the batch's value after
// the commit.
#include "test_dbcache_util.h"
#include "testutil.h"

#include "cache/valuecache.h"
#include "common/shm_test.h"
#include "server/server.h"

#include <fcntl.h>

TEST_F(HCTest, LostConnectionKeepsTheBatchAndWritesItOnce)
{
	int hour = (int)(dc_test_now - dc_test_now % 3600) - 3 * 3600;

	add_item(11, VRL_VALUE_TYPE_UINT);
	add_item(12, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>5");
	add_function(1, 11, 1);
	sync();

	/* a first value, and the item in the value cache */
	vrl_test_push_uint(11, 1, hour + 10);
	EXPECT_EQ(1, vrl_test_sync_history());

	vrl_vector_history_record_t values;
	vrl_vector_history_record_create(&values);
	ASSERT_EQ(SUCCEED, vrl_vc_get_value_range(11, VRL_VALUE_TYPE_UINT, &values, 0, 10, hour + 7200));
	EXPECT_EQ(1, values.values_num);
	vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);

	/* the insert of the next batch takes two seconds; the connection is killed meanwhile */
	sql("create trigger vrl_test_slow before insert on history_uint for each row set @vrl_slept=sleep(2)");

	unsigned long connection_id = vrl_db_connection_id();
	pid_t killer = shm_test::fork_child([connection_id]() {
		usleep(700000);
		return vrl_test_run_sql("kill connection " + std::to_string(connection_id), "") ? 0 : 1;
	});

	vrl_test_push_uint(11, 10, hour + 3600 + 10); /* closes the first hour and makes the trigger PROBLEM */
	vrl_test_push_notsupported(12, "broken", hour + 3600 + 20);

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
	EXPECT_EQ(2, vrl_test_sync_history());
	std::string text = log.text();

	EXPECT_EQ(0, shm_test::wait_child(killer));
	EXPECT_NE(connection_id, vrl_db_connection_id());
	EXPECT_NE(std::string::npos, text.find("the database connection was lost while writing 2 history values"));

	sql("drop trigger vrl_test_slow");

	EXPECT_EQ((std::vector<std::string>{"1", "10"}), rows("select value from history_uint order by clock"));
	EXPECT_EQ((std::vector<std::string>{"0|0|1|0", "3|4|12|1", "0|0|1|1"}),
			rows("select source,object,objectid,value from events order by eventid"));
	EXPECT_EQ(std::vector<std::string>{"1|" + std::to_string(hour + 3610)},
			rows("select value,lastchange from triggers where triggerid=1"));
	EXPECT_EQ(std::vector<std::string>{"1|broken"}, rows("select state,error from items where itemid=12"));
	EXPECT_EQ(std::vector<std::string>{std::to_string(hour) + "|1|1|1|1"},
			rows("select clock,num,value_min,value_avg,value_max from trends_uint"));

	/* the value cache got the value once, the open hour counts it once */
	vrl_vector_history_record_create(&values);
	ASSERT_EQ(SUCCEED, vrl_vc_get_value_range(11, VRL_VALUE_TYPE_UINT, &values, 0, 10, hour + 7200));
	EXPECT_EQ(2, values.values_num);
	vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);

	uint64_t itemid = 11;
	vrl_dc_trend_t *trend = (vrl_dc_trend_t *)vrl_hashset_search(&hc_cache->trends, &itemid);

	ASSERT_NE(nullptr, trend);
	EXPECT_EQ(hour + 3600, trend->clock);
	EXPECT_EQ(1, trend->num);
}

/*
 * A history syncer killed after its values went into the trend cache but before its
 * commit: the flush at shutdown writes the values again and must not count them in the
 * trends a second time.
 */
TEST_F(HCTest, SyncerKilledBeforeItsCommitCountsItsTrendsOnce)
{
	int hour = (int)(dc_test_now - dc_test_now % 3600) - 3 * 3600;

	add_item(11, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>5");
	add_function(1, 11, 1);
	sync();

	/* the value makes the trigger PROBLEM: its event is written after the trends took the value */
	vrl_test_push_uint(11, 10, hour + 10);
	dc_flush_history();
	sql("create trigger vrl_test_slow before insert on events for each row set @vrl_slept=sleep(30)");
	DBclose();

	pid_t syncer = shm_test::fork_child([]() {
		int num;

		if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
			return 2;

		DCsync_history(VRL_SYNC_PARTIAL, &num);
		return 0;
	});

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	std::string connection;
	const char *busy = "select id from information_schema.processlist where state='User sleep' and db=database()";

	for (int i = 0; i < 200 && (connection = sql_value(busy)).empty(); i++)
		usleep(50000);

	ASSERT_FALSE(connection.empty());
	kill(syncer, SIGKILL);
	EXPECT_EQ(128 + SIGKILL, shm_test::wait_child(syncer));
	sql("kill " + connection);
	sql("drop trigger vrl_test_slow");

	free_database_cache();

	EXPECT_EQ((std::vector<std::string>{"10"}), rows("select value from history_uint"));
	EXPECT_EQ(std::vector<std::string>{std::to_string(hour) + "|1|10|10|10"},
			rows("select clock,num,value_min,value_avg,value_max from trends_uint"));
}

TEST_F(HCTest, RefusedBatchDropsItsValuesWithALineEach)
{
	int now = (int)dc_test_now - 600;

	add_item(21, VRL_VALUE_TYPE_UINT);
	add_item(22, VRL_VALUE_TYPE_FLOAT);
	add_trigger(1, "{1}>0");
	add_function(1, 22, 1);
	sync();

	sql("create trigger vrl_test_refuse before insert on history_uint for each row"
			" signal sqlstate '45000' set message_text='refused'");

	vrl_test_push_uint(21, 1, now, 11);
	vrl_test_push_dbl(22, 2, now, 22);

	vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);
	vrl_test_sync_history();
	std::string text = log.text();

	sql("drop trigger vrl_test_refuse");

	EXPECT_NE(std::string::npos, text.find("value of itemid [21] at " + std::to_string(now) +
			".000000011 was not written: the database transaction failed"));
	EXPECT_NE(std::string::npos, text.find("value of itemid [22] at " + std::to_string(now) +
			".000000022 was not written: the database transaction failed"));
	EXPECT_EQ(0, hc_cache->history_num);
	EXPECT_TRUE(rows("select * from history").empty());
	EXPECT_TRUE(rows("select * from events").empty());

	/* the trigger's change was rolled back in the database and so in the cache */
	EXPECT_EQ(VRL_TRIGGER_VALUE_OK, trigger(1)->value);
	EXPECT_EQ(0, trigger(1)->lastchange);
	EXPECT_EQ(std::vector<std::string>{"0|0"}, rows("select value,lastchange from triggers where triggerid=1"));

	/* the next value goes through and finds the trigger as it was */
	vrl_test_push_dbl(22, 3, now + 1);
	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_EQ(std::vector<std::string>{"1|" + std::to_string(now + 1)},
			rows("select value,lastchange from triggers where triggerid=1"));
}

TEST_F(HCTest, SeveralSyncersLoseAndDuplicateNothing)
{
	const int items_num = 300, values_per_item = 40, syncers = 4;
	int now = (int)dc_test_now - 4 * 3600;

	for (int i = 0; i < items_num; i++)
		add_item((uint64_t)(1000 + i), VRL_VALUE_TYPE_UINT);

	/* pairs of items share a trigger: their batches must not overlap */
	for (int i = 0; i < items_num / 2; i++)
	{
		add_trigger((uint64_t)(100 + i), "{" + std::to_string(2 * i + 1) + "}+{" + std::to_string(2 * i + 2) + "}>1000");
		add_function((uint64_t)(2 * i + 1), (uint64_t)(1000 + 2 * i), (uint64_t)(100 + i));
		add_function((uint64_t)(2 * i + 2), (uint64_t)(1000 + 2 * i + 1), (uint64_t)(100 + i));
	}

	sync();

	for (int v = 0; v < values_per_item; v++)
	{
		for (int i = 0; i < items_num; i++)
			vrl_test_push_uint((uint64_t)(1000 + i), (uint64_t)(v * 100 + i), now + v * 60, i);
	}

	dc_flush_history();
	ASSERT_EQ(items_num * values_per_item, hc_cache->history_num);

	/* a forked process must not share the parent's connection */
	DBclose();

	std::vector<pid_t> children;

	for (int s = 0; s < syncers; s++)
	{
		children.push_back(shm_test::fork_child([]() {
			int num;

			if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
				return 2;

			while (0 != hc_cache->history_num)
			{
				if (0 == DCsync_history(VRL_SYNC_PARTIAL, &num))
					usleep(10000);
			}

			return 0;
		}));
	}

	for (pid_t child : children)
		EXPECT_EQ(0, shm_test::wait_child(child));

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	EXPECT_EQ(0, hc_cache->history_items.num_data);
	EXPECT_EQ(std::to_string(items_num * values_per_item), sql_value("select count(*) from history_uint"));
	EXPECT_EQ(std::to_string(items_num * values_per_item),
			sql_value("select count(*) from (select distinct itemid,clock,ns from history_uint) d"));
	EXPECT_EQ(std::to_string((long)items_num * values_per_item * (values_per_item - 1) * 100 / 2 +
			(long)values_per_item * items_num * (items_num - 1) / 2), sql_value("select sum(value) from history_uint"));

	/* the triggers saw the values: every pair ends above 1000, and no lock is left */
	EXPECT_EQ(std::to_string(items_num / 2), sql_value("select count(*) from triggers where value=1"));

	for (int i = 0; i < items_num / 2; i++)
		EXPECT_EQ(0, trigger((uint64_t)(100 + i))->locked);
}

/*
 * The syncer adds its value to the value cache before the commit, when nobody has cached
 * the item yet.  A request in another process then caches the item: its read of the
 * database cannot see the uncommitted row.  After the commit the item must hold the value.
 */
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
