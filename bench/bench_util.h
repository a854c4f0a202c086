// Helpers the benchmark programs share: a steady clock in seconds, the database layer
// and the mariadb client pointed at the private test server that scripts/testdb starts
// (VRL_TEST_DB_SOCKET, _USER and _PASSWORD), the client's password passed through the
// environment rather than the command line.
#pragma once

#include "db/db.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
