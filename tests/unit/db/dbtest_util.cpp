// Helpers of the database unit tests (see dbtest_util.h).
#include "dbtest_util.h"

#include <gtest/gtest.h>

bool vrl_dbtest_sql(const std::string &sql, const std::string &dbname, std::string *output)
{
	return vrl_test_run_sql(sql, dbname, output);
}

std::string vrl_dbtest_value(const std::string &sql, const std::string &dbname)
{
	std::string out;

	if (!vrl_test_run_sql(sql, dbname, &out))
		return "";

	out = out.substr(0, out.find('\n'));

	return out.substr(0, out.find('\t'));
}

int vrl_dbtest_count(const std::string &haystack, const std::string &needle)
{
	int n = 0;

	for (size_t pos = haystack.find(needle); std::string::npos != pos; pos = haystack.find(needle, pos + 1))
		n++;

	return n;
}

void vrl_db_fixture::SetUpTestSuite()
{
	open_database(true);
}

void vrl_db_fixture::SetUp()
{
	CONFIG_LOG_SLOW_QUERIES = 0;
	vrl_test_db_fixture::SetUp();
}

static bool run_shell(const std::string &cmd, std::string *output = nullptr)
{
	FILE *p = popen(cmd.c_str(), "r");
	char buf[4096];
	size_t n;

	if (nullptr == p)
		return false;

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
	if (dir.empty())
	{
		char tmpl[] = "/tmp/vrl_dbsrv_XXXXXX";

		if (nullptr == mkdtemp(tmpl))
			return false;

		dir = tmpl;
		socket = dir + "/mysqld.sock";
	}

	return run_shell(std::string(VRL_SOURCE_DIR) + "/scripts/testdb start '" + dir + "' >/dev/null 2>&1");
}

bool vrl_dbtest_server::stop()
{
	return run_shell(std::string(VRL_SOURCE_DIR) + "/scripts/testdb stop '" + dir + "' >/dev/null 2>&1");
}

bool vrl_dbtest_server::sql(const std::string &sql, std::string *output)
{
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
	CONFIG_DBHOST = vrl_strdup(nullptr, "localhost");
	CONFIG_DBSOCKET = vrl_strdup(nullptr, socket.c_str());
	CONFIG_DBPORT = 0;
}
