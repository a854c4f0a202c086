// Helpers of the database unit tests: the shared database fixture of testutil.h with a
// fresh database per test suite, a second session through the mariadb client, and a
// MariaDB server of a test's own that can be stopped and started.
#pragma once

#include "db/db.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* runs SQL on a connection of its own (the mariadb client); false on failure */
bool vrl_dbtest_sql(const std::string &sql, const std::string &dbname, std::string *output = nullptr);

/* the first column of the output of one select, "" on failure */
std::string vrl_dbtest_value(const std::string &sql, const std::string &dbname);

/* how many times needle occurs in haystack */
int vrl_dbtest_count(const std::string &haystack, const std::string &needle);

/* the test database with slow-query logging off; every test starts connected and
 * outside a transaction */
class vrl_db_fixture : public vrl_test_db_fixture
{
protected:
	void SetUp() override;
};

/* a small database of the test's own holding only the tables an upgrade patch reads and
 * writes, made by the test in their form before the patch; every test starts connected to
 * a new one, which is dropped afterwards */
class vrl_db_patch_fixture : public vrl_test_db_fixture
{
protected:
	void SetUp() override;
	void TearDown() override;

	/* runs the patch of the server's list with that version in a transaction of its own;
	 * its result, with the log it wrote at level in *log */
	int run(int version, std::string *log = nullptr, int level = VRL_LOG_LEVEL_WARNING);

	std::string scratch;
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
