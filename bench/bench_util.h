// Helpers the benchmark programs share: a steady clock in seconds, the database layer
// and the mariadb client pointed at the private test server that scripts/testdb starts
// (VRL_TEST_DB_SOCKET, _USER and _PASSWORD), the client's password passed through the
// environment rather than the command line, and databases made by the schema tool of
// the build folder.
#pragma once

#include "db/db.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <libgen.h>
#include <unistd.h>

static inline double bench_now(void)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* the client command line over the server's socket */
static inline std::string bench_client_command(void)
{
	const char *socket = getenv("VRL_TEST_DB_SOCKET"), *user = getenv("VRL_TEST_DB_USER");
	const char *password = getenv("VRL_TEST_DB_PASSWORD");

	setenv("MYSQL_PWD", nullptr != password ? password : "", 1);

	return std::string("mariadb --no-defaults --protocol=socket -S '") + (nullptr != socket ? socket : "") +
			"' -u '" + (nullptr != user ? user : "") + "'";
}

/* runs SQL (in double quotes on the command line) in a database, "" for none */
static inline bool bench_client_sql(const std::string &sql, const std::string &db = "")
{
	return 0 == system((bench_client_command() + " " + db + " -e \"" + sql + "\"").c_str());
}

/* runs an SQL file in a database through the client; true when the client succeeded */
static inline bool bench_client_file(const std::string &file, const std::string &db)
{
	return 0 == system((bench_client_command() + " " + db + " < '" + file + "'").c_str());
}

/* the build folder: $VRL_BUILD_DIR, else the parent of this program's folder (bench/) */
static inline std::string bench_build_dir(void)
{
	const char *dir = getenv("VRL_BUILD_DIR");
	char path[4096];
	ssize_t n;

	if (nullptr != dir && '\0' != *dir)
		return dir;

	if (0 >= (n = readlink("/proc/self/exe", path, sizeof(path) - 1)))
		return ".";

	path[n] = '\0';

	return std::string(dirname(path)) + "/..";
}

/* (re)creates the database on the test server with the schema tool's SQL: an empty
 * version-3000000 database whose user "Admin" has the password "vorlan" */
static inline bool bench_create_database(const std::string &dbname)
{
	/* the process id keeps benchmarks that run at the same time off each other's file */
	std::string file = "/tmp/" + dbname + "." + std::to_string(getpid()) + ".schema.sql",
			schema = bench_build_dir() + "/vorlan_schema";
	bool ok;

	if (!bench_client_sql("drop database if exists " + dbname + "; create database " + dbname +
			" character set utf8mb4 collate utf8mb4_bin"))
	{
		return false;
	}

	/* through a file, so that a failing schema tool is not hidden by the client of a pipe */
	ok = 0 == system(("'" + schema + "' --admin-password vorlan > '" + file + "'").c_str()) &&
			bench_client_file(file, dbname);

	remove(file.c_str());

	if (!ok)
		fprintf(stderr, "cannot load the schema tool's SQL into %s\n", dbname.c_str());

	return ok;
}

/* points the database layer at the named database of the test server over its socket;
 * false, with a hint on standard error, when the environment does not name the server */
static inline bool bench_db_configure(const char *dbname)
{
	const char *socket = getenv("VRL_TEST_DB_SOCKET");

	if (nullptr == socket || nullptr == getenv("VRL_TEST_DB_USER"))
	{
		fprintf(stderr, "set VRL_TEST_DB_SOCKET, _USER and _PASSWORD (scripts/testdb start DIR; . DIR/env)\n");
		return false;
	}

	CONFIG_DBHOST = vrl_strdup(nullptr, "localhost");
	CONFIG_DBSOCKET = vrl_strdup(nullptr, socket);
	CONFIG_DBUSER = vrl_strdup(nullptr, getenv("VRL_TEST_DB_USER"));
	CONFIG_DBPASSWORD = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(getenv("VRL_TEST_DB_PASSWORD")));
	CONFIG_DBNAME = vrl_strdup(nullptr, dbname);

	return true;
}

/* runs SQL text in a database through the client, by way of a file of this process's own */
static inline bool bench_load_sql(const std::string &sql, const std::string &db, const char *what)
{
	std::string file = std::string("/tmp/vrl_bench_") + what + "." + std::to_string((long)getpid()) + ".sql";
	FILE *f;

	if (nullptr == (f = fopen(file.c_str(), "w")))
		return false;

	fputs(sql.c_str(), f);
	fclose(f);

	bool ok = bench_client_file(file, db);

	remove(file.c_str());

	return ok;
}

/* seconds the client takes to run an SQL file in the database of a floor, which is dropped
 * with the file afterwards; -1 when the client failed */
static inline double bench_client_floor(const std::string &file, const std::string &db)
{
	double start = bench_now();
	bool ok = bench_client_file(file, db);
	double seconds = bench_now() - start;

	remove(file.c_str());
	bench_client_sql("drop database if exists " + db);

	return ok ? seconds : -1;
}

/* the rows of a select through the database layer written as multi-row inserts of 1000
 * rows into table (every column, texts escaped); the row count */
static inline int bench_dump_rows(FILE *f, const char *table, const char *query)
{
	vrl_db_result_t result = DBselect("%s", query);
	vrl_db_row_t row;
	int fields = (int)mysql_num_fields(result), n = 0;

	while (nullptr != (row = DBfetch(result)))
	{
		fputs(0 == n % 1000 ? (0 == n ? "" : ";\n") : ",", f);

		if (0 == n % 1000)
			fprintf(f, "insert into %s values ", table);

		fputc('(', f);

		for (int i = 0; i < fields; i++)
		{
			if (0 != i)
				fputc(',', f);

			if (nullptr == row[i])
			{
				fputs("null", f);
			}
			else
			{
				char *esc = DBdyn_escape_string(row[i]);

				fprintf(f, "'%s'", esc);
				vrl_free(esc);
			}
		}

		fputc(')', f);
		n++;
	}

	if (0 != n)
		fputs(";\n", f);

	DBfree_result(result);

	return n;
}

/* the count a select of one number gives through the database layer, -1 when none */
static inline long bench_db_count(const char *query)
{
	vrl_db_result_t result = DBselect("%s", query);
	vrl_db_row_t row = DBfetch(result);
	long n = (nullptr != row && nullptr != row[0]) ? atol(row[0]) : -1;

	DBfree_result(result);

	return n;
}

/* rows of one table written to an SQL file as multi-row inserts of 1000 rows each */
struct bench_rows_writer
{
	FILE *f;
	const char *head;
	int n = 0;

	void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list args;

		fputs(0 == n % 1000 ? (0 == n ? head : ";\n") : ",", f);

		if (0 != n && 0 == n % 1000)
			fputs(head, f);

		va_start(args, fmt);
		vfprintf(f, fmt, args);
		va_end(args);
		n++;
	}

	void end()
	{
		if (0 != n)
			fputs(";\n", f);
	}
};

/* the figures of repeated rounds: the best and the sum of what each round measured */
struct bench_figures
{
	double best = 1e30;
	double sum = 0;
	int rounds = 0;

	void add(double value)
	{
		best = std::min(best, value);
		sum += value;
		rounds++;
	}

	double mean() const { return sum / rounds; }
};
