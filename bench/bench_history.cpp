// The road of a value against the mariadb client: 1,000,000 values of 10,000 items (half
// float, half unsigned; an hour of time stamps that crosses an hour boundary, so the
// trends of the first hour close) pushed through dc_add_history by 4 producer processes
// and written by 4 history-syncer processes running DCsync_history in a loop, until the
// last row is in MariaDB; then the same history rows through 4 mariadb clients running
// multi-row INSERT statements of the server's statement size.  Prints values per second
// of both, their ratio, and the peak memory of the processes and the history cache.
//
// Usage: bench_history   (the server from VRL_TEST_DB_* as scripts/testdb writes them;
// a database "vrl_bench_history" is created and dropped; the schema tool is taken from
// the build folder, ../vorlan_schema beside this program's folder or $VRL_BUILD_DIR)
#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "cache/dbcache_local.h"
#include "cache/valuecache.h"
#include "collect/sysinfo.h"
#include "db/db.h"
#include "events/events.h"
#include "server/server.h"
#include "bench_util.h"

#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

static const char *dbname = "vrl_bench_history";
static const int items_num = 10000, values_per_item = 100, producers = 4, syncers = 4;
static const uint64_t first_itemid = 100000;

/* what the processes share besides the caches */
struct bench_shared
{
	volatile int producers_done;
};

/* the item of a value, its time stamp and value: the same rows for the road and the client */
static uint64_t item_of(int i)
{
	return first_itemid + (uint64_t)i;
}

static bool is_float(int i)
{
	return 0 == i % 2;
}

static void value_of(int i, int k, int base, int *clock, int *ns, uint64_t *ui64, double *dbl)
{
	/* 100 values 36 seconds apart from half past the first hour: the first hour closes */
	*clock = base + 1800 + k * 36;
	*ns = (i * 7919 + k) % 1000000000;
	*ui64 = (uint64_t)i * 1000 + (uint64_t)k;
	*dbl = (double)i + (double)k / 4;
}

static bool create_database(void)
{
	std::string file = "/tmp/vrl_bench_history_seed.sql";
	FILE *f;

	if (!bench_create_database(dbname))
		return false;

	if (nullptr == (f = fopen(file.c_str(), "w")))
		return false;

	fputs("delete from config;\ninsert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
			" values (1,1,1,600);\n", f);
	fputs("insert into hosts (hostid,host,name,status) values (50000,'bench','bench',0);\n", f);

	for (int i = 0; i < items_num; i++)
	{
		if (0 == i % 1000)
			fputs(0 == i ? "insert into items (itemid,hostid,type,key_,name,delay,value_type) values " :
					";\ninsert into items (itemid,hostid,type,key_,name,delay,value_type) values ", f);
		else
			fputs(",", f);

		fprintf(f, "(%lu,50000,2,'bench[%d]','bench %d',0,%d)", (unsigned long)item_of(i), i, i,
				is_float(i) ? VRL_VALUE_TYPE_FLOAT : VRL_VALUE_TYPE_UINT);
	}

	fputs(";\n", f);
	fclose(f);

	bool ok = bench_client_file(file, dbname);

	remove(file.c_str());

	return ok;
}

static long maxrss_kb(const struct rusage &ru)
{
	return ru.ru_maxrss;
}

/* the road: producers push, syncers write; seconds until the last value is committed */
static double run_road(int base, bench_shared *shared, long *producer_rss, long *syncer_rss, uint64_t *hc_peak)
{
	std::vector<pid_t> syncer_pids, producer_pids;
	double start;

	shared->producers_done = 0;

	start = bench_now();

	for (int s = 0; s < syncers; s++)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			int num;

			if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
				_exit(2);

			for (;;)
			{
				if (0 == DCsync_history(VRL_SYNC_PARTIAL, &num))
				{
					if (0 != shared->producers_done && 0 == hc_cache->history_num)
						break;

					usleep(1000);
				}
			}

			DBclose();
			_exit(0);
		}

		syncer_pids.push_back(pid);
	}

	for (int p = 0; p < producers; p++)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			for (int k = 0; k < values_per_item; k++)
			{
				for (int i = p; i < items_num; i += producers)
				{
					vrl_result_t result;
					vrl_timespec_t ts;
					uint64_t ui64;
					double dbl;

					value_of(i, k, base, &ts.sec, &ts.ns, &ui64, &dbl);
					init_result(&result);

					if (is_float(i))
					{
						SET_DBL_RESULT(&result, dbl);
						dc_add_history(item_of(i), VRL_VALUE_TYPE_FLOAT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL,
								nullptr);
					}
					else
					{
						SET_UI64_RESULT(&result, ui64);
						dc_add_history(item_of(i), VRL_VALUE_TYPE_UINT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL,
								nullptr);
					}

					free_result(&result);
				}

				/* a poller flushes after each of its batches */
				dc_flush_history();
			}

			_exit(0);
		}

		producer_pids.push_back(pid);
	}

	*producer_rss = *syncer_rss = 0;
	*hc_peak = 0;

	for (size_t done = 0; done < producer_pids.size();)
	{
		struct rusage ru;
		int status;

		for (auto &pid : producer_pids)
		{
			if (0 != pid && pid == wait4(pid, &status, WNOHANG, &ru))
			{
				*producer_rss = std::max(*producer_rss, maxrss_kb(ru));
				pid = 0;
				done++;
			}
		}

		*hc_peak = std::max(*hc_peak, hc_mem->used_size);
		usleep(2000);
	}

	shared->producers_done = 1;

	for (pid_t pid : syncer_pids)
	{
		struct rusage ru;
		int status;

		while (pid != wait4(pid, &status, 0, &ru))
			;

		if (!WIFEXITED(status) || 0 != WEXITSTATUS(status))
			return -1;

		*syncer_rss = std::max(*syncer_rss, maxrss_kb(ru));
	}

	return bench_now() - start;
}

/* the same rows as multi-row statements of the server's size limit, one file per client */
static bool write_client_file(const std::string &path, int p, int base)
{
	FILE *f = fopen(path.c_str(), "w");
	std::string statement[2];
	const char *head[2] = {"insert into history (itemid,clock,ns,value) values ",
			"insert into history_uint (itemid,clock,ns,value) values "};

	if (nullptr == f)
		return false;

	for (int k = 0; k < values_per_item; k++)
	{
		for (int i = p; i < items_num; i += producers)
		{
			int clock, ns, t = is_float(i) ? 0 : 1;
			uint64_t ui64;
			double dbl;
			char tuple[128];

			value_of(i, k, base, &clock, &ns, &ui64, &dbl);

			if (is_float(i))
				snprintf(tuple, sizeof(tuple), "(%lu,%d,%d,%f),", (unsigned long)item_of(i), clock, ns, dbl);
			else
				snprintf(tuple, sizeof(tuple), "(%lu,%d,%d,%lu),", (unsigned long)item_of(i), clock, ns,
						(unsigned long)ui64);

			if (statement[t].empty())
				statement[t] = head[t];

			statement[t] += tuple;

			if (VRL_DB_MAX_SQL_SIZE < statement[t].size())
			{
				statement[t].back() = ';';
				fprintf(f, "%s\n", statement[t].c_str());
				statement[t].clear();
			}
		}
	}

	for (auto &s : statement)
	{
		if (!s.empty())
		{
			s.back() = ';';
			fprintf(f, "%s\n", s.c_str());
		}
	}

	return 0 == fclose(f);
}

static double run_clients(const std::vector<std::string> &files)
{
	std::vector<pid_t> pids;
	double start = bench_now();

	for (const auto &file : files)
	{
		pid_t pid = fork();

		if (0 == pid)
			_exit(bench_client_file(file, dbname) ? 0 : 1);

		pids.push_back(pid);
	}

	bool ok = true;

	for (pid_t pid : pids)
	{
		int status;

		waitpid(pid, &status, 0);
		ok = ok && WIFEXITED(status) && 0 == WEXITSTATUS(status);
	}

	return ok ? bench_now() - start : -1;
}

int main(void)
{
	char conf_path[] = "/tmp/vrl-bench-history-XXXXXX";
	long producer_rss, syncer_rss, rows;
	uint64_t hc_peak;
	int base, fd;
	double road, client;
	bench_shared *shared;
	std::vector<std::string> files;

	if (!bench_db_configure(dbname))
		return 1;

	if (!create_database())
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (-1 == (fd = mkstemp(conf_path)))
		return 1;

	close(fd);
	CONFIG_FILE = conf_path;

	/* the caches as the server's main process creates them, with the default sizes */
	/* the history batch with its trigger and event steps, as in the server */
	vrl_events_register_hooks();
	init_configuration_cache();

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	DCsync_configuration();
	DBclose();

	init_database_cache();
	vrl_vc_init();

	shared = (bench_shared *)mmap(nullptr, sizeof(bench_shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
			-1, 0);

	base = (int)(time(nullptr) / 3600 * 3600) - 3 * 3600;

	printf("values: %d (%d items, %d each; %d producers, %d history syncers)\n", items_num * values_per_item,
			items_num, values_per_item, producers, syncers);
	printf("HistoryCacheSize %lu, HistoryIndexCacheSize %lu, TrendCacheSize %lu, ValueCacheSize %lu\n",
			(unsigned long)CONFIG_HISTORY_CACHE_SIZE, (unsigned long)CONFIG_HISTORY_INDEX_CACHE_SIZE,
			(unsigned long)CONFIG_TRENDS_CACHE_SIZE, (unsigned long)CONFIG_VALUE_CACHE_SIZE);
	fflush(stdout);

	if (0 > (road = run_road(base, shared, &producer_rss, &syncer_rss, &hc_peak)))
	{
		fprintf(stderr, "a history syncer failed\n");
		return 1;
	}

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	rows = bench_db_count("select count(*) from history") + bench_db_count("select count(*) from history_uint");
	printf("road: %.3f s, %.0f values/s, rows %ld, closed trend hours %ld\n", road, rows / road, rows,
			bench_db_count("select count(*) from trends") + bench_db_count("select count(*) from trends_uint"));
	printf("peak memory: producer %.1f MB, history syncer %.1f MB (resident, largest process), history cache"
			" %.1f MB used of %.1f MB\n", producer_rss / 1024.0, syncer_rss / 1024.0, hc_peak / 1048576.0,
			hc_mem->total_size / 1048576.0);
	fflush(stdout);

	if (items_num * values_per_item != rows)
	{
		fprintf(stderr, "expected %d rows\n", items_num * values_per_item);
		return 1;
	}

	DBexecute("truncate table history");
	DBexecute("truncate table history_uint");
	DBclose();

	for (int p = 0; p < producers; p++)
	{
		files.push_back("/tmp/vrl_bench_history_client" + std::to_string(p) + ".sql");

		if (!write_client_file(files.back(), p, base))
			return 1;
	}

	if (0 > (client = run_clients(files)))
	{
		fprintf(stderr, "the mariadb client run failed\n");
		return 1;
	}

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	rows = bench_db_count("select count(*) from history") + bench_db_count("select count(*) from history_uint");
	printf("mariadb client (4 connections, multi-row inserts): %.3f s, %.0f rows/s, rows %ld\n", client, rows / client,
			rows);
	printf("ratio: %.2f (target >= 0.50)\n", client / road);

	/* the shutdown's order: what is cached is written, then the caches go */
	free_database_cache();
	vrl_vc_destroy();
	free_configuration_cache();
	DBclose();

	for (const auto &file : files)
		remove(file.c_str());

	bench_client_sql(std::string("drop database if exists ") + dbname);
	unlink(conf_path);

	return client / road >= 0.5 ? 0 : 2;
}
