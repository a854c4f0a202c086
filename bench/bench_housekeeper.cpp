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
// 3. 200,000 unsigned items, each with a history and a trend row a day old, kept 7 and
//    365 days, and events of every kind a day old: a first housekeeping run with every
//    mode on, then three runs an hour apart with nothing due.  The statements each run
//    sent (selects, deletes, all) and its seconds.
//
// Usage: bench_housekeeper [queue] [syncers] [idle] [limit...]   (the parts to run,
// default all three; limits of part 1.  The server from VRL_TEST_DB_* as scripts/testdb
// writes them; a database "vrl_bench_housekeeper" is created and dropped; the schema tool
// is taken from the build folder, ../vorlan_schema beside this program or $VRL_BUILD_DIR)
#include "common/selfmon.h"
#include "db/db.h"
#include "server/housekeeper.h"
#include "server/server.h"
#include "bench_caches.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>

static const char *dbname = "vrl_bench_housekeeper";
static const int deleted_items = 1000, rows_per_item = 2000, sync_items = 10000, sync_rounds = 80, syncers = 4;
static const uint64_t first_deleted = 500000, first_synced = 100000;
static const int idle_items = 200000, idle_runs = 3;
static const uint64_t first_idle = 1000000;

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

/* the statements this connection has sent: selects, deletes and all of them */
struct statement_counts
{
	long selects, deletes, all;

	statement_counts operator-(const statement_counts &other) const
	{
		return {selects - other.selects, deletes - other.deletes, all - other.all};
	}
};

static long session_status(const char *name)
{
	vrl_db_result_t result = DBselect("show session status like '%s'", name);
	vrl_db_row_t row = DBfetch(result);
	long n = (nullptr != row && nullptr != row[1]) ? atol(row[1]) : -1;

	DBfree_result(result);

	return n;
}

static statement_counts session_statements(void)
{
	return {session_status("Com_select"), session_status("Com_delete"), session_status("Questions")};
}

/* part 3: the items, a history and a trend row each and events of every kind, a day old */
static bool load_idle_items(int now)
{
	int day_ago = now - SEC_PER_DAY;

	if (0 > DBexecute("delete from items") || 0 > DBexecute("truncate table history_uint") ||
			0 > DBexecute("truncate table trends_uint") || 0 > DBexecute("delete from housekeeper"))
	{
		return false;
	}

	if (0 > DBexecute("insert into items (itemid,hostid,type,key_,name,delay,value_type,history,trends)"
			" select %lu+seq,50000,2,concat('idle[',seq,']'),'idle',0,3,7,365 from mysql.seq_0_to_%d",
			(unsigned long)first_idle, idle_items - 1))
	{
		return false;
	}

	if (0 > DBexecute("insert into history_uint (itemid,clock,value,ns) select %lu+seq,%d,seq,0"
			" from mysql.seq_0_to_%d", (unsigned long)first_idle, day_ago, idle_items - 1))
	{
		return false;
	}

	if (0 > DBexecute("insert into trends_uint (itemid,clock,num,value_min,value_avg,value_max)"
			" select %lu+seq,%d,1,seq,seq,seq from mysql.seq_0_to_%d", (unsigned long)first_idle,
			day_ago - day_ago % SEC_PER_HOUR, idle_items - 1))
	{
		return false;
	}

	return 0 <= DBexecute("insert into events (eventid,source,object,objectid,clock,value) values"
			" (1,0,0,1,%d,1),(2,1,1,1,%d,1),(3,1,2,1,%d,1),(4,2,3,1,%d,1),(5,3,0,1,%d,1),(6,3,4,1,%d,1),"
			"(7,3,5,1,%d,1)", day_ago, day_ago, day_ago, day_ago, day_ago, day_ago, day_ago);
}

/* part 3: a first run, then runs with nothing due, each with its statements and seconds */
static bool idle_runs_of_the_housekeeper(void)
{
	vrl_config_hk_t hk = {};
	vrl_hk_counts_t counts;
	statement_counts overhead, before;
	int now = (int)time(nullptr);

	if (!load_idle_items(now))
		return false;

	hk.history_mode = hk.trends_mode = hk.events_mode = hk.services_mode = hk.audit_mode = hk.sessions_mode = 1;
	hk.history = hk.trends = hk.events_trigger = hk.events_internal = hk.events_discovery = hk.events_autoreg =
			hk.services = hk.audit = hk.sessions = 365;

	/* what reading the counts costs by itself */
	before = session_statements();
	overhead = session_statements() - before;

	printf("%d unsigned items with a history and a trend row a day old, every mode on\n", idle_items);
	housekeeping_reset();

	for (int run = 0; run <= idle_runs; run++)
	{
		double start;

		before = session_statements();
		start = bench_now();
		housekeeping_run(&hk, now + run * SEC_PER_HOUR, SEC_PER_HOUR, &counts);

		double sec = bench_now() - start;
		statement_counts sent = session_statements() - before - overhead;

		printf("%s: %ld statements (%ld selects, %ld deletes) in %.3f s, %d rows deleted\n",
				0 == run ? "first run" : "run with nothing due", sent.all, sent.selects, sent.deletes, sec,
				counts.history_trends + counts.items + counts.events + counts.sessions + counts.alarms +
				counts.audit);
		fflush(stdout);
	}

	return true;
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

/* part 1: the queue against the client, for each limit */
static bool queue_against_the_client(const std::vector<int> &limits, int base)
{
	printf("%d deleted items with %d history_uint rows each\n", deleted_items, rows_per_item);

	for (int limit : limits)
	{
		double hk_rate, cl_rate;
		int runs;

		if (!load_deleted_items(base))
			return false;

		hk_rate = housekeeper_rate(limit, base, &runs);

		DBexecute("delete from housekeeper");

		if (!load_deleted_items(base))
			return false;

		DBexecute("delete from housekeeper");
		cl_rate = client_rate(limit);

		printf("limit %d: housekeeper %.0f rows/s in %d runs, mariadb client %.0f rows/s, ratio %.2f\n", limit,
				hk_rate, runs, cl_rate, hk_rate / cl_rate);
		fflush(stdout);
	}

	return true;
}

/* part 2: the history syncers alone and beside a housekeeper */
static bool syncers_beside_the_housekeeper(int base)
{
	char conf_path[] = "/tmp/vrl-bench-housekeeper-XXXXXX";
	double alone = 0, beside = 0;
	pid_t hk;
	int fd;

	if (-1 == (fd = mkstemp(conf_path)))
		return false;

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
		return false;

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
	fflush(stdout);

	bench_caches_destroy();
	remove(conf_path);

	return true;
}

int main(int argc, char **argv)
{
	std::vector<int> limits;
	std::vector<std::string> parts;
	int base = (int)time(nullptr) - 30 * SEC_PER_DAY;
	bool ok = true;

	for (int i = 1; i < argc; i++)
	{
		if (0 != isdigit((unsigned char)*argv[i]))
			limits.push_back(atoi(argv[i]));
		else
			parts.push_back(argv[i]);
	}

	if (limits.empty())
		limits = {5000, 500};

	if (parts.empty())
		parts = {"queue", "syncers", "idle"};

	auto part = [&parts](const char *name) { return parts.end() != std::find(parts.begin(), parts.end(), name); };

	process_type = VRL_PROCESS_TYPE_HOUSEKEEPER;

	if (!bench_db_configure(dbname) || !create_database())
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	if (ok && part("queue"))
		ok = queue_against_the_client(limits, base);

	if (ok && part("syncers"))
		ok = syncers_beside_the_housekeeper(base);

	if (ok && part("idle"))
		ok = idle_runs_of_the_housekeeper();

	if (!ok)
		fprintf(stderr, "cannot load the rows of the benchmark\n");

	DBclose();
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return ok ? 0 : 1;
}
