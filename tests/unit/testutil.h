// Shared helpers of the unit tests.  Each group of helpers is self-contained; add new
// groups below the existing ones.  The groups come in layers, as the libraries do: a
// test program links the helpers of its own library and of those below it only
// (testutil.cpp for every program, testutil_db.cpp from the database library up,
// testutil_cache.cpp from the cache library up; tests/CMakeLists.txt).
#pragma once

#include "common/common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* ---- test databases ------------------------------------------------------------------
 * A test database lives on the private MariaDB whose connection the VRL_TEST_DB_HOST,
 * _PORT, _SOCKET, _USER and _PASSWORD variables give (scripts/testdb start DIR, then
 * ". DIR/env").  The helpers run the mariadb client and the schema tool vorlan_schema of
 * the build folder (VRL_BUILD_DIR, from the environment or the build); they print the
 * reason of a failure on standard error and return false. */

/* a database name unique to this process: prefix_<pid>, letters, digits and "_" only */
std::string vrl_test_db_name(const std::string &prefix);

/* (re)creates the database with the schema tool's SQL: an empty version-3000000 database
 * whose user "Admin" has the password "vorlan" */
bool vrl_test_create_database(const std::string &name);

bool vrl_test_drop_database(const std::string &name);

/* runs SQL text (several statements allowed) in a database ("" for none); the output of
 * selects is returned in output, if not null, in the client's batch form: one line per
 * row, columns separated by tabs, no column names */
bool vrl_test_run_sql(const std::string &sql, const std::string &db, std::string *output = nullptr);

/* ---- the database layer on a test database (testutil_db.cpp) ------------------------
 * Fixtures whose tests use the database layer (DBconnect, DBexecute, DBselect, ...)
 * derive from vrl_test_db_fixture.  Its database is made by the schema tool on the
 * private MariaDB, is named after the test program and its pid, made again for every
 * suite and dropped when the program ends.  Every test starts connected and outside a
 * transaction. */

/* points the database layer's CONFIG_DB* settings at the private MariaDB (TCP) and the
 * named database */
void vrl_test_db_configure(const std::string &name);

class vrl_test_db_fixture : public testing::Test
{
protected:
	/* every suite starts from a database of its own: rows one suite leaves behind never
	 * meet the next, whatever order the suites run in */
	static void SetUpTestSuite()
	{
		open_database(true);
	}

	/* makes the program's database on first use, or again when fresh is true, points the
	 * database layer at it and makes the layer retry a database that is down after one
	 * second instead of ten */
	static void open_database(bool fresh);
	/* the database's name */
	static const std::string &dbname;

	/* SetUp fails the test when the database could not be made; TearDown rolls back a
	 * transaction left open and closes the connection */
	void SetUp() override;
	void TearDown() override;

	/* runs statements separated by ";" on the test's connection; fails the test on error */
	void sql(const std::string &statements);
	/* the first column of the first row of a select on the test's connection, "" when none */
	std::string sql_value(const std::string &query);
	/* the rows of a select on the test's connection, columns separated by "|", NULL as
	 * "NULL" */
	std::vector<std::string> rows(const std::string &query);
};

/*
 * A relay on loopback between this process's database connection and the test database
 * (the connection goes through it while the object lives).  Once armed it acts on the next
 * text that begins with the statement ("commit;" unless told otherwise; the statements of
 * a next transaction may follow it), after letting `pass_first` such texts through:
 * - pass false, refuse false: the text never arrives and the connection is cut;
 * - pass true, refuse false: the text goes on to the database, the relay waits for its
 *   answer (so the database has run it) and cuts the connection before the answer;
 * - pass false, refuse true: the text never arrives and the client gets the error (code,
 *   text) as its answer, the connection stays (the transaction stays open in the
 *   database);
 * - pass true, refuse true: the text goes on, the database runs it, and the client gets
 *   the error instead of the answer; then the connection is cut.
 * Every other byte, and every connection after, goes through as is.
 */
class vrl_test_db_relay
{
public:
	explicit vrl_test_db_relay(bool pass, bool refuse = false, const std::string &statement = "commit;",
			int error_code = 1180, const std::string &error = "Got error 1 during COMMIT");
	~vrl_test_db_relay();

	void arm(int pass_first = 0);
	/* the relay has acted */
	bool cut() const;

	struct impl;

private:
	impl *p;
};

/* ---- log capture ------------------------------------------------------------------- */

/* the log text written (to standard error) while the object lives, at the given level */
class vrl_test_log_capture
{
public:
	explicit vrl_test_log_capture(int level = VRL_LOG_LEVEL_DEBUG);
	~vrl_test_log_capture();
	/* stops capturing and returns the text (the same text on later calls) */
	std::string text();

private:
	int old_level;
	bool active = true;
	std::string captured;
};

/* ---- values on the history road (testutil_cache.cpp) --------------------------------
 * For tests that run the history cache (init_database_cache) over a database fixture:
 * values go in as a collector hands them over and are written as a history syncer does. */

/* one value through dc_add_history (no flush) */
void vrl_test_push_uint(uint64_t itemid, uint64_t value, int sec, int ns = 0);
void vrl_test_push_dbl(uint64_t itemid, double value, int sec, int ns = 0);
void vrl_test_push_text(uint64_t itemid, unsigned char value_type, const std::string &text, int sec, int ns = 0);
void vrl_test_push_notsupported(uint64_t itemid, const std::string &error, int sec, int ns = 0);

/* flushes the buffer and synchronises until nothing is left or nothing more is written;
 * the number of values written */
int vrl_test_sync_history();
