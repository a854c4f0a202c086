// Helpers the benchmark programs share: a steady clock in seconds and the mariadb client
// of the private test server that scripts/testdb starts (VRL_TEST_DB_SOCKET, _USER and
// _PASSWORD), the password passed through the environment rather than the command line.
#pragma once

#include <chrono>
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
