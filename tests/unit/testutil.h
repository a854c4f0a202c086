// Shared helpers of the unit tests.  Each group of helpers is self-contained; add new
// groups below the existing ones.
#pragma once

#include <string>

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
