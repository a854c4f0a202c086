// Helpers of the database unit tests (see dbtest_util.h).
#include "dbtest_util.h"
#include "db/dbupgrade.h"

#include <gtest/gtest.h>

// Lets tests prepare and inspect databases from outside the connection under test. The SQL helpers
// pass through vrl_test_run_sql, while the fixtures set the CONFIG_* globals first and connect
// afterwards. The server class works through shell commands: start() creates the folder and socket
// path that sql(), configure() and the destructor rely on, so it must come first.
bool vrl_dbtest_sql(const std::string &sql, const std::string &dbname, std::string *output)
{
	return vrl_test_run_sql(sql, dbname, output);
}

std::string vrl_dbtest_value(const std::string &sql, const std::string &dbname)
{
	std::string out;

	// A failed query and an empty first column both give "", so a caller cannot tell them apart.
	if (!vrl_test_run_sql(sql, dbname, &out))
		return "";

	out = out.substr(0, out.find('\n'));

	return out.substr(0, out.find('\t'));
}

int vrl_dbtest_count(const std::string &haystack, const std::string &needle)
{
	int n = 0;

	// Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
	for (size_t pos = haystack.find(needle); std::string::npos != pos; pos = haystack.find(needle, pos + 1))
		n++;

	return n;
}

void vrl_db_fixture::SetUp()
{
	CONFIG_LOG_SLOW_QUERIES = 0;
	vrl_test_db_fixture::SetUp();
}

void vrl_db_patch_fixture::SetUp()
{
	scratch = dbname + "_patch";
	CONFIG_LOG_SLOW_QUERIES = 0;
	// Runs without a database name because the scratch one does not exist yet. Dropping first
	// removes leftovers of an earlier run that did not reach TearDown.
	ASSERT_TRUE(vrl_dbtest_sql("drop database if exists `" + scratch + "`; create database `" + scratch +
			"` character set utf8mb4 collate utf8mb4_bin", ""));
	vrl_test_db_configure(scratch);
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

void vrl_db_patch_fixture::TearDown()
{
	vrl_test_db_fixture::TearDown();
	vrl_dbtest_sql("drop database if exists `" + scratch + "`", "");
}

int vrl_db_patch_fixture::run(int version, std::string *log, int level)
{
	// Both lists end with a marker entry: a null patches pointer for the tables, version 0 for the
	// patches.
	for (const vrl_dbversion_t *dbversion = DBget_dbversion_tables(); nullptr != dbversion->patches; dbversion++)
	{
		for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
		{
			if (patch->version != version)
				continue;

			vrl_test_log_capture capture(level);
			int ret;

			DBbegin();
			ret = DBpatch_run(patch);
			// Ends the transaction according to the patch's result, so a failed patch is rolled
			// back.
			DBend(ret);

			if (nullptr != log)
				*log = capture.text();

			return ret;
		}
	}

	ADD_FAILURE() << "no patch " << version;

	return FAIL;
}

static bool run_shell(const std::string &cmd, std::string *output = nullptr)
{
	FILE *p = popen(cmd.c_str(), "r");
	char buf[4096];
	size_t n;

	if (nullptr == p)
		return false;

	// Reads to the end even when the output is not wanted; otherwise a command that fills the pipe
	// would block and pclose would wait for it.
	while (0 < (n = fread(buf, 1, sizeof(buf), p)))
	{
		if (nullptr != output)
			output->append(buf, n);
	}

	return 0 == pclose(p);
}

vrl_dbtest_server::~vrl_dbtest_server()
{
	if (!dir.empty())
	{
		stop();
		run_shell("rm -rf '" + dir + "'");
	}
}

bool vrl_dbtest_server::start()
{
	// Only the first start makes the folder; later ones reuse it, keeping data and socket path.
	if (dir.empty())
	{
		char tmpl[] = "/tmp/vrl_dbsrv_XXXXXX";

		if (nullptr == mkdtemp(tmpl))
			return false;

		dir = tmpl;
		socket = dir + "/mysqld.sock";
	}

	// Output goes to /dev/null because a server left running with the pipe as its output would
	// keep the read loop from ending.
	return run_shell(std::string(VRL_SOURCE_DIR) + "/scripts/testdb start '" + dir + "' >/dev/null 2>&1");
}

bool vrl_dbtest_server::stop()
{
	return run_shell(std::string(VRL_SOURCE_DIR) + "/scripts/testdb stop '" + dir + "' >/dev/null 2>&1");
}

bool vrl_dbtest_server::sql(const std::string &sql, std::string *output)
{
	// The text goes through a file, so quotes in the SQL never meet the shell.
	std::string file = dir + "/query.sql";
	FILE *f = fopen(file.c_str(), "w");

	if (nullptr == f)
		return false;

	fputs(sql.c_str(), f);
	fclose(f);

	return run_shell("mariadb --no-defaults --batch --skip-column-names -uroot --socket='" + socket + "' <'" + file +
			"' 2>&1", output);
}

void vrl_dbtest_server::configure(const std::string &dbname)
{
	vrl_test_db_configure(dbname);
	vrl_free(CONFIG_DBHOST);
	// For "localhost" the client library uses the Unix socket instead of TCP.
	CONFIG_DBHOST = vrl_strdup(nullptr, "localhost");
	CONFIG_DBSOCKET = vrl_strdup(nullptr, socket.c_str());
	CONFIG_DBPORT = 0;
}
