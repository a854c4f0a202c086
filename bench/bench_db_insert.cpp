// Batched inserts against the mariadb client: 1,000,000 history_uint rows written through
// vrl_db_insert_prepare / _add_values / _execute, and the same rows as multi-row INSERT
// statements of the same size loaded by the mariadb client from a file, in one run on
// one server.  Prints rows per second of both and their ratio.
//
// Usage: bench_db_insert [rows]   (the server from VRL_TEST_DB_* as scripts/testdb writes
// them; a database "vrl_bench_insert" is created and dropped)
#include "db/db.h"
#include "bench_util.h"

#include <string>

static const char *dbname = "vrl_bench_insert";

static void row_values(long i, uint64_t *itemid, int *clock, uint64_t *value, int *ns)
{
	*itemid = 10000 + (uint64_t)(i % 1000);
	*clock = 1600000000 + (int)(i / 1000);
	*value = (uint64_t)i * 7919 % 1000003;
	*ns = (int)(i * 997 % 1000000000);
}

static bool reset_table(void)
{
	return bench_client_sql(std::string("drop database if exists ") + dbname + "; create database " + dbname +
			" character set utf8mb4 collate utf8mb4_bin; create table " + dbname + ".history_uint ("
			"itemid bigint unsigned not null, clock integer default '0' not null,"
			" value bigint unsigned default '0' not null, ns integer default '0' not null,"
			" key history_uint_1 (itemid,clock)) engine=InnoDB");
}

/* the server's own path: one batched insert in one transaction */
static double run_batched(long rows)
{
	vrl_db_insert_t db_insert;
	double start;
	int ret;

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return -1;

	start = bench_now();

	DBbegin();
	vrl_db_insert_prepare(&db_insert, "history_uint", "itemid", "clock", "value", "ns", nullptr);

	for (long i = 0; i < rows; i++)
	{
		uint64_t itemid, value;
		int clock, ns;

		row_values(i, &itemid, &clock, &value, &ns);
		vrl_db_insert_add_values(&db_insert, itemid, clock, value, ns);
	}

	ret = vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);
	DBcommit();

	double elapsed = bench_now() - start;

	if (SUCCEED != ret || rows != bench_db_count("select count(*) from history_uint"))
		elapsed = -1;

	DBclose();

	return elapsed;
}

/* the same rows as statements of the same size, in one transaction, from a file */
static bool write_file(const std::string &path, long rows)
{
	const std::string head = "insert into history_uint (itemid,clock,value,ns) values ";
	std::string statement;
	FILE *f;

	if (nullptr == (f = fopen(path.c_str(), "w")))
		return false;

	fputs("begin;\n", f);

	for (long i = 0; i < rows; i++)
	{
		uint64_t itemid, value;
		int clock, ns;
		char tuple[96];

		row_values(i, &itemid, &clock, &value, &ns);

		if (statement.empty())
			statement = head;

		snprintf(tuple, sizeof(tuple), "(%lu,%d,%lu,%d),", itemid, clock, value, ns);
		statement += tuple;

		if (VRL_DB_MAX_SQL_SIZE < statement.size())
		{
			statement.back() = ';';
			fputs(statement.c_str(), f);
			fputs("\n", f);
			statement.clear();
		}
	}

	if (!statement.empty())
	{
		statement.back() = ';';
		fputs(statement.c_str(), f);
		fputs("\n", f);
	}

	fputs("commit;\n", f);

	return 0 == fclose(f);
}

static double run_client(const std::string &path, long rows)
{
	double start = bench_now();

	if (!bench_client_file(path, dbname))
		return -1;

	double elapsed = bench_now() - start;

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return -1;

	if (rows != bench_db_count("select count(*) from history_uint"))
		elapsed = -1;

	DBclose();

	return elapsed;
}

int main(int argc, char **argv)
{
	long rows = 1 < argc ? atol(argv[1]) : 1000000;
	std::string path = "/tmp/bench_db_insert.sql";
	double best_batched = 0, best_client = 0;

	if (!bench_db_configure(dbname))
		return 1;

	if (!write_file(path, rows))
	{
		fprintf(stderr, "cannot write %s\n", path.c_str());
		return 1;
	}

	/* alternate the two, three rounds each, and keep the best of each */
	for (int round = 0; round < 3; round++)
	{
		double t;

		if (!reset_table() || 0 > (t = run_client(path, rows)))
		{
			fprintf(stderr, "the mariadb client run failed\n");
			return 1;
		}

		printf("round %d: mariadb client  %8.3f s  %10.0f rows/s\n", round + 1, t, rows / t);
		best_client = (0 == best_client || t < best_client) ? t : best_client;

		if (!reset_table() || 0 > (t = run_batched(rows)))
		{
			fprintf(stderr, "the batched insert run failed\n");
			return 1;
		}

		printf("round %d: batched insert  %8.3f s  %10.0f rows/s\n", round + 1, t, rows / t);
		best_batched = (0 == best_batched || t < best_batched) ? t : best_batched;
		fflush(stdout);
	}

	printf("rows: %ld\nmariadb client: %.0f rows/s\nbatched insert: %.0f rows/s\nratio: %.2f (target >= 0.80)\n",
			rows, rows / best_client, rows / best_batched, best_client / best_batched);

	bench_client_sql(std::string("drop database if exists ") + dbname);
	remove(path.c_str());

	return best_client / best_batched >= 0.8 ? 0 : 2;
}
