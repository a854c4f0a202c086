// Helpers of the database unit tests: connection settings taken from the private test
// MariaDB, a fixture that creates one fresh database per test suite and connects the
// process to it, a second session through the mariadb client, and log capture.
#pragma once

#include "db/db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* points the CONFIG_DB* settings at the test server and the named database (TCP) */
void vrl_dbtest_configure(const std::string &dbname);

/* runs SQL on a connection of its own (the mariadb client); false on failure */
bool vrl_dbtest_sql(const std::string &sql, const std::string &dbname, std::string *output = nullptr);

/* the first column of the output of one select, "" on failure */
std::string vrl_dbtest_value(const std::string &sql, const std::string &dbname);

/* the log lines written while the object lives, at the given log level */
class vrl_dbtest_log_capture
{
public:
	explicit vrl_dbtest_log_capture(int level = VRL_LOG_LEVEL_DEBUG);
	~vrl_dbtest_log_capture();
	/* stops capturing and returns the text (once) */
	std::string text();

private:
	int old_level;
	bool active;
	std::string captured;
};

/* how many times needle occurs in haystack */
int vrl_dbtest_count(const std::string &haystack, const std::string &needle);

/* a fresh database (schema tool SQL) per test suite; every test starts connected and
 * outside a transaction */
class vrl_db_fixture : public testing::Test
{
protected:
	static std::string dbname;
	static bool created;

	static void SetUpTestSuite();
	static void TearDownTestSuite();
	void SetUp() override;
	void TearDown() override;
};

/* a MariaDB server of the test's own (scripts/testdb) in a temporary folder, for tests
 * that stop and start the server; its socket path stays the same across restarts */
class vrl_dbtest_server
{
public:
	~vrl_dbtest_server();
	bool start();
	bool stop();
	/* runs SQL as root over the server's socket */
	bool sql(const std::string &sql, std::string *output = nullptr);
	/* points the CONFIG_DB* settings at this server's socket */
	void configure(const std::string &dbname);

	std::string dir;
	std::string socket;
};
