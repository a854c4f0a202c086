// Trigger functions over a warm value cache: 10,000 unsigned items with 1,000 values each
// (one a second) in a value cache of its own shared segment; avg(#1000), last() and
// count(600,50,gt) are evaluated for every item, round after round, and the time per call
// is printed (best and mean of the rounds), next to the bare value-cache read of the
// same window, which is the floor of what a function can cost.
//
// Usage: bench_evalfunc   (the server from VRL_TEST_DB_* as scripts/testdb writes them;
// a database "vrl_bench_evalfunc" with the history tables is created and dropped: the
// cache asks it once per item for values older than it holds)
#include "cache/dbcache.h"
#include "cache/valuecache.h"
#include "common/common.h"
#include "common/mutexs.h"
#include "db/db.h"
#include "events/evalfunc.h"
#include "server/server.h"

#include "bench_util.h"

#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <vector>

namespace
{
const int ITEMS = 10000;
const int VALUES = 1000;
const int NOW = 1700352000;
const char *dbname = "vrl_bench_evalfunc";

time_t bench_clock(void)
{
	return NOW;
}

uint64_t value_of(int item, int i)
{
	return (uint64_t)(item * 31 + i * 7) % 100;
}

bool create_database(void)
{
	std::string sql = std::string("drop database if exists ") + dbname + "; create database " + dbname +
			" character set utf8mb4 collate utf8mb4_bin; use " + dbname + ";";
	const char *tables[] = {"history", "history_uint"};
	const char *types[] = {"double(16,4) default '0.0000'", "bigint unsigned default '0'"};

	for (int i = 0; i < 2; i++)
	{
		sql += std::string(" create table ") + tables[i] + " (itemid bigint unsigned not null,"
				" clock integer default '0' not null, value " + types[i] + " not null,"
				" ns integer default '0' not null, key " + tables[i] + "_1 (itemid,clock)) engine=InnoDB;";
	}

	return bench_client_sql(sql);
}

void remove_ipc(const std::string &path)
{
	key_t key;
	int id;

	if (-1 != (key = ftok(path.c_str(), 'v')) && -1 != (id = shmget(key, 0, 0600)))
		shmctl(id, IPC_RMID, nullptr);

	if (-1 != (key = ftok(path.c_str(), 'z')) && -1 != (id = semget(key, 0, 0600)))
		semctl(id, 0, IPC_RMID);
}

/* one round over every item; false when a result is not what the values give */
bool run_function(vrl_dc_item_t *item, const char *function, const char *parameters,
		const std::vector<std::string> &expected, bench_figures &f)
{
	char value[MAX_BUFFER_LEN];
	char *error = nullptr;
	double start = bench_now();
	bool ok = true;

	for (int i = 0; i < ITEMS; i++)
	{
		item->itemid = (uint64_t)i + 1;

		if (SUCCEED != evaluate_function(value, item, function, parameters, NOW, &error) ||
				expected[(size_t)i] != value)
		{
			ok = false;
		}
	}

	f.add((bench_now() - start) * 1e9 / ITEMS);
	vrl_free(error);

	return ok;
}

/* the bare cache read of the window of a function */
void run_read(int seconds, int count, bench_figures &f)
{
	vrl_vector_history_record_t values;
	double start = bench_now();

	vrl_vector_history_record_create(&values);

	for (int i = 0; i < ITEMS; i++)
	{
		vrl_vc_get_value_range((uint64_t)i + 1, VRL_VALUE_TYPE_UINT, &values, seconds, count, NOW);
		vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);
		vrl_vector_history_record_create(&values);
	}

	vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);
	f.add((bench_now() - start) * 1e9 / ITEMS);
}
}

int main()
{
	const char *socket = getenv("VRL_TEST_DB_SOCKET");
	char conf[] = "/tmp/vrl-bench-evalfunc-XXXXXX";
	int fd;

	if (nullptr == socket || nullptr == getenv("VRL_TEST_DB_USER"))
	{
		fprintf(stderr, "start a database with scripts/testdb and source its env file first\n");
		return 1;
	}

	if (!create_database())
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (-1 == (fd = mkstemp(conf)))
	{
		fprintf(stderr, "cannot create a configuration file path\n");
		return 1;
	}

	close(fd);
	vrl_log_level = VRL_LOG_LEVEL_WARNING;
	CONFIG_FILE = conf;
	CONFIG_DBHOST = vrl_strdup(nullptr, "localhost");
	CONFIG_DBSOCKET = vrl_strdup(nullptr, socket);
	CONFIG_DBUSER = vrl_strdup(nullptr, getenv("VRL_TEST_DB_USER"));
	CONFIG_DBPASSWORD = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(getenv("VRL_TEST_DB_PASSWORD")));
	CONFIG_DBNAME = vrl_strdup(nullptr, dbname);

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
	{
		fprintf(stderr, "cannot connect to the database\n");
		return 1;
	}

	CONFIG_VALUE_CACHE_SIZE = 1024 * (uint64_t)VRL_MEBIBYTE;
	vrl_vc_set_time_func(bench_clock);
	vrl_vc_init();

	/* the cache learns from the (empty) history tables that it holds everything of each
	 * item, then gets the values as history syncers add them */
	double start = bench_now();
	vrl_vector_history_record_t values;

	vrl_vector_history_record_create(&values);

	for (int i = 1; i <= ITEMS; i++)
	{
		vrl_vc_get_value_range((uint64_t)i, VRL_VALUE_TYPE_UINT, &values, NOW - 1000000, 0, NOW);
		vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);
		vrl_vector_history_record_create(&values);

		for (int v = 0; v < VALUES; v++)
		{
			vrl_timespec_t ts = {NOW - VALUES + 1 + v, v};
			vrl_history_value_t value;

			value.ui64 = value_of(i, v);

			if (SUCCEED != vrl_vc_add_value((uint64_t)i, VRL_VALUE_TYPE_UINT, &ts, &value))
			{
				fprintf(stderr, "the value cache refused a value of item %d\n", i);
				return 1;
			}
		}
	}

	vrl_history_record_vector_destroy(&values, VRL_VALUE_TYPE_UINT);
	printf("filled %d items x %d values in %.1f s\n", ITEMS, VALUES, bench_now() - start);

	/* the expected results from the same values */
	std::vector<std::string> avg_expected, last_expected, count_expected;

	for (int i = 1; i <= ITEMS; i++)
	{
		uint64_t sum = 0;
		int count = 0;
		char buf[64];

		for (int v = 0; v < VALUES; v++)
		{
			sum += value_of(i, v);

			/* count(600): the values of the last 600 seconds, (NOW - 600, NOW] */
			if (NOW - VALUES + 1 + v > NOW - 600 && 50 < value_of(i, v))
				count++;
		}

		vrl_snprintf(buf, sizeof(buf), "%lf", (double)sum / VALUES);
		del_zeroes(buf);
		avg_expected.push_back(buf);
		last_expected.push_back(std::to_string(value_of(i, VALUES - 1)));
		count_expected.push_back(std::to_string(count));
	}

	vrl_dc_item_t *item = (vrl_dc_item_t *)vrl_calloc(nullptr, 1, sizeof(vrl_dc_item_t));
	bench_figures avg_f, last_f, count_f, read1000_f, read1_f, read600_f, warm;
	bool ok = true;

	item->value_type = VRL_VALUE_TYPE_UINT;
	item->host.hostid = 1;
	vrl_strlcpy(item->host.host, "bench", sizeof(item->host.host));
	vrl_strlcpy(item->key_orig, "bench.item", sizeof(item->key_orig));

	/* one warming round of each */
	ok &= run_function(item, "avg", "#1000", avg_expected, warm);
	ok &= run_function(item, "last", "", last_expected, warm);
	ok &= run_function(item, "count", "600,50,gt", count_expected, warm);

	vrl_vc_stats_t before, after;

	vrl_vc_get_statistics(&before);

	for (int round = 0; round < 5; round++)
	{
		ok &= run_function(item, "avg", "#1000", avg_expected, avg_f);
		ok &= run_function(item, "last", "", last_expected, last_f);
		ok &= run_function(item, "count", "600,50,gt", count_expected, count_f);
		run_read(0, 1000, read1000_f);
		run_read(0, 1, read1_f);
		run_read(600, 0, read600_f);
	}

	vrl_vc_get_statistics(&after);

	printf("calls per round: %d (one per item)\n", ITEMS);
	printf("%-22s %12s %12s %22s\n", "function", "best ns", "mean ns", "cache read alone (best)");
	printf("%-22s %12.0f %12.0f %22.0f\n", "avg(#1000)", avg_f.best, avg_f.mean(), read1000_f.best);
	printf("%-22s %12.0f %12.0f %22.0f\n", "last()", last_f.best, last_f.mean(), read1_f.best);
	printf("%-22s %12.0f %12.0f %22.0f\n", "count(600,50,gt)", count_f.best, count_f.mean(),
			read600_f.best);
	printf("value cache during the rounds: %lu hits, %lu misses\n", after.hits - before.hits,
			after.misses - before.misses);
	printf("results %s\n", ok ? "match the values" : "DIFFER from the values");

	vrl_free(item);
	vrl_vc_destroy();
	DBclose();
	remove_ipc(conf);
	unlink(conf);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return ok ? 0 : 1;
}
