// The housekeeper against the mariadb client, and the history syncer beside it.
//
// 1. 2,000,000 history_uint rows of 1,000 deleted items (2,000 each) with a housekeeper
//    queue row per item are removed by housekeeping runs (housekeeping_run, as the
//    housekeeper process does after "housekeeper_execute") until the queue is empty;
//    then the same rows are loaded again and removed by the same DELETE statements with
//    the same limit, in the same order, run by one mariadb client.  Rows per second of
//    both and their ratio, for the limits given (default: 5000, the default of
//    "MaxHousekeeperDelete", and 500).
// 2. Four history-syncer processes (DCsync_history in a loop, as with the default
//    "StartDBSyncers") write 800,000 values of 10,000 unsigned items waiting in the
//    history cache: alone, then while a housekeeper process deletes a queue of
//    2,000,000 rows of other items from the same table (limit 500), then alone again
//    (the two alone runs are averaged, so that a machine whose load drifts counts on
//    both sides).  Values per second of both and their ratio.
//
// Usage: bench_housekeeper [limit...]   (the server from VRL_TEST_DB_* as scripts/testdb
// writes them; a database "vrl_bench_housekeeper" is created and dropped; the schema tool
// is taken from the build folder, ../vorlan_schema beside this program or $VRL_BUILD_DIR)
#include "common/selfmon.h"
#include "db/db.h"
#include "server/housekeeper.h"
#include "server/server.h"
#include "bench_caches.h"

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>

static const char *dbname = "vrl_bench_housekeeper";
static const int deleted_items = 1000, rows_per_item = 2000, sync_items = 10000, sync_rounds = 80, syncers = 4;
static const uint64_t first_deleted = 500000, first_synced = 100000;

static vrl_config_hk_t history_only(void)
{
	vrl_config_hk_t hk = {};

	hk.history_mode = 1;
	hk.history = hk.trends = hk.events_trigger = hk.events_internal = hk.events_discovery = hk.events_autoreg =
			hk.services = hk.audit = hk.sessions = 365;

	return hk;
}

/* the deleted items' rows and one queue row each, loaded by the server itself */
static bool load_deleted_items(int base)
{
	char sql[1024];

	vrl_snprintf(sql, sizeof(sql), "insert into history_uint (itemid,clock,value,ns) select %lu+seq div %d,%d+seq mod %d,"
			"seq,0 from mysql.seq_0_to_%d", (unsigned long)first_deleted, rows_per_item, base, rows_per_item,
			deleted_items * rows_per_item - 1);

	if (0 > DBexecute("%s", sql))
		return false;

	vrl_snprintf(sql, sizeof(sql), "insert into housekeeper (housekeeperid,tablename,field,value) select seq+1,"
			"'history_uint','itemid',%lu+seq from mysql.seq_0_to_%d", (unsigned long)first_deleted,
			deleted_items - 1);

	return 0 <= DBexecute("%s", sql);
}

/* housekeeping runs until the queue is empty; rows per second */
static double housekeeper_rate(int limit, int base, int *runs)
{
	vrl_config_hk_t hk = history_only();
	vrl_hk_counts_t counts;
	long deleted = 0;
	double start;

	CONFIG_MAX_HOUSEKEEPER_DELETE = limit;
	housekeeping_reset();
	*runs = 0;

	start = bench_now();

	do
	{
		housekeeping_run(&hk, base + 3600, 3600, &counts);
		deleted += counts.items;
		(*runs)++;
	}
	while (0 < bench_db_count("select count(*) from housekeeper"));

	double sec = bench_now() - start;

	if (deleted != (long)deleted_items * rows_per_item)
		fprintf(stderr, "the housekeeper deleted %ld rows\n", deleted);

	return deleted / sec;
}

/* the same statements through the client: per round every item once, rounds until an
 * item's last statement found fewer rows than the limit (as the queue does); rows per
 * second */
static double client_rate(int limit)
{
	std::string file = "/tmp/vrl_bench_housekeeper." + std::to_string(getpid()) + ".sql";
	int rounds = rows_per_item / limit + 1;
	FILE *f = fopen(file.c_str(), "w");
	double start;

	if (nullptr == f)
		return 0;

	for (int r = 0; r < rounds; r++)
	{
		for (int i = 0; i < deleted_items; i++)
			fprintf(f, "delete from history_uint where itemid=%lu limit %d;\n", (unsigned long)(first_deleted + i), limit);
	}

	fclose(f);

	start = bench_now();
	bool ok = bench_client_file(file, dbname);
	double sec = bench_now() - start;

	remove(file.c_str());

	if (!ok || 0 != bench_db_count("select count(*) from history_uint"))
		fprintf(stderr, "the client did not delete every row\n");

	return (double)deleted_items * rows_per_item / sec;
}

/* rounds of values of the synced items put into the history cache, as pollers do */
static void push_rounds(int first, int rounds, int base)
{
	for (int r = first; r < first + rounds; r++)
	{
		for (int i = 0; i < sync_items; i++)
			bench_push_uint(first_synced + (uint64_t)i, (uint64_t)(i + r), base + r * 60, i);

		dc_flush_history();
	}
}

/* the history syncer processes write what waits in the cache; seconds until all are done */
static double drain(void)
{
	std::vector<pid_t> pids;
	double start = bench_now();

	for (int s = 0; s < syncers; s++)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			int num;

			DBconnect(VRL_DB_CONNECT_NORMAL);

			while (0 != hc_cache->history_num)
				DCsync_history(VRL_SYNC_PARTIAL, &num);

			DBclose();
			_exit(0);
		}

		pids.push_back(pid);
	}

	for (pid_t pid : pids)
		waitpid(pid, nullptr, 0);

	return bench_now() - start;
}

static bool create_database(void)
{
	std::string file = "/tmp/vrl_bench_housekeeper_seed." + std::to_string(getpid()) + ".sql";
	FILE *f;

	if (!bench_create_database(dbname) || nullptr == (f = fopen(file.c_str(), "w")))
		return false;

	bench_seed_host(f);

	for (int i = 0; i < sync_items; i++)
	{
		fprintf(f, "%s(%lu,50000,2,'k[%d]','k',0,3)", 0 == i % 1000 ? (0 == i ? "insert into items (itemid,hostid,"
				"type,key_,name,delay,value_type) values " : ";\ninsert into items (itemid,hostid,type,key_,name,"
				"delay,value_type) values ") : ",", (unsigned long)(first_synced + i), i);
	}

	fputs(";\n", f);
	fclose(f);

	bool ok = bench_client_file(file, dbname);

	remove(file.c_str());

	return ok;
}

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-housekeeper-XXXXXX";
	std::vector<int> limits;
	int base = (int)time(nullptr) - 30 * SEC_PER_DAY, fd;
	double alone = 0, beside = 0;
	pid_t hk;

	for (int i = 1; i < argc; i++)
		limits.push_back(atoi(argv[i]));

	if (limits.empty())
		limits = {5000, 500};

	process_type = VRL_PROCESS_TYPE_HOUSEKEEPER;

	if (!bench_db_configure(dbname) || !create_database())
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	/* 1: the queue against the client */
	printf("%d deleted items with %d history_uint rows each\n", deleted_items, rows_per_item);

	for (int limit : limits)
	{
		double hk_rate, cl_rate;
		int runs;

		if (!load_deleted_items(base))
			return 1;

		hk_rate = housekeeper_rate(limit, base, &runs);

		DBexecute("delete from housekeeper");

		if (!load_deleted_items(base))
			return 1;

		DBexecute("delete from housekeeper");
		cl_rate = client_rate(limit);

		printf("limit %d: housekeeper %.0f rows/s in %d runs, mariadb client %.0f rows/s, ratio %.2f\n", limit,
				hk_rate, runs, cl_rate, hk_rate / cl_rate);
		fflush(stdout);
	}

	/* 2: a history syncer alone and beside a housekeeper */
	if (-1 == (fd = mkstemp(conf_path)))
		return 1;

	close(fd);
	CONFIG_FILE = conf_path;
	CONFIG_CONF_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	CONFIG_VALUE_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	CONFIG_HISTORY_CACHE_SIZE = 256 * VRL_MEBIBYTE;
	CONFIG_HISTORY_INDEX_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	bench_caches_create();
	DCsync_configuration();

	/* the item rows and the value cache are warm before anything is measured */
	DBclose();
	push_rounds(0, 3, base);
	drain();

	push_rounds(3, sync_rounds, base);
	alone = drain();

	DBconnect(VRL_DB_CONNECT_NORMAL);

	if (!load_deleted_items(base))
		return 1;

	CONFIG_MAX_HOUSEKEEPER_DELETE = 500;

	/* every process gets a connection of its own: no child may touch this one */
	DBclose();
	fflush(stdout);

	if (0 == (hk = fork()))
	{
		vrl_config_hk_t settings = history_only();
		vrl_hk_counts_t counts;

		DBconnect(VRL_DB_CONNECT_NORMAL);
		housekeeping_reset();

		for (;;)
			housekeeping_run(&settings, base + 3600, 3600, &counts);
	}

	push_rounds(3 + sync_rounds, sync_rounds, base);

	/* the deletions have started */
	DBconnect(VRL_DB_CONNECT_NORMAL);

	while (bench_db_count("select count(*) from history_uint where itemid>=500000") >=
			(long)deleted_items * rows_per_item)
	{
		usleep(10000);
	}

	DBclose();
	beside = drain();
	DBconnect(VRL_DB_CONNECT_NORMAL);

	long left = bench_db_count("select count(*) from history_uint where itemid>=500000");

	kill(hk, SIGKILL);
	waitpid(hk, nullptr, 0);

	DBclose();
	push_rounds(3 + 2 * sync_rounds, sync_rounds, base);
	alone = (alone + drain()) / 2;
	DBconnect(VRL_DB_CONNECT_NORMAL);

	printf("%d history syncers: %.0f values/s alone, %.0f values/s while the housekeeper deletes (%ld of its rows"
			" still left at the end), ratio %.2f\n", syncers, sync_rounds * sync_items / alone,
			sync_rounds * sync_items / beside, left, alone / beside);

	bench_caches_destroy();
	DBclose();
	remove(conf_path);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return 0;
}
