// Helpers of the database unit tests (see dbtest_util.h).  The CONFIG_* settings of the
// database layer belong to the server program; the unit tests link without it, so they
// get weak definitions here that the server's own take over whenever it is linked.
#include "dbtest_util.h"
#include "testutil.h"

#include <gtest/gtest.h>

__attribute__((weak)) char *CONFIG_DBHOST = nullptr;
__attribute__((weak)) char *CONFIG_DBNAME = nullptr;
__attribute__((weak)) char *CONFIG_DBSCHEMA = nullptr;
__attribute__((weak)) char *CONFIG_DBUSER = nullptr;
__attribute__((weak)) char *CONFIG_DBPASSWORD = nullptr;
__attribute__((weak)) char *CONFIG_DBSOCKET = nullptr;
__attribute__((weak)) int CONFIG_DBPORT = 0;
__attribute__((weak)) int CONFIG_LOG_SLOW_QUERIES = 0;
__attribute__((weak)) unsigned char program_type = VRL_PROGRAM_TYPE_SERVER;

static char *env_dup(const char *name, char *old)
{
	const char *value = getenv(name);

	vrl_free(old);

	return nullptr != value ? vrl_strdup(nullptr, value) : nullptr;
}

void vrl_dbtest_configure(const std::string &dbname)
{
	const char *port = getenv("VRL_TEST_DB_PORT");

	CONFIG_DBHOST = env_dup("VRL_TEST_DB_HOST", CONFIG_DBHOST);
	CONFIG_DBUSER = env_dup("VRL_TEST_DB_USER", CONFIG_DBUSER);
	CONFIG_DBPASSWORD = env_dup("VRL_TEST_DB_PASSWORD", CONFIG_DBPASSWORD);
	vrl_free(CONFIG_DBSOCKET);
	vrl_free(CONFIG_DBNAME);
	CONFIG_DBNAME = vrl_strdup(nullptr, dbname.c_str());
	CONFIG_DBPORT = nullptr != port ? atoi(port) : 0;
}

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

vrl_dbtest_log_capture::vrl_dbtest_log_capture(int level) : old_level(vrl_log_level), active(true)
{
	vrl_log_level = level;
	testing::internal::CaptureStderr();
}

vrl_dbtest_log_capture::~vrl_dbtest_log_capture()
{
	text();
}

std::string vrl_dbtest_log_capture::text()
{
	if (active)
	{
		captured = testing::internal::GetCapturedStderr();
		vrl_log_level = old_level;
		active = false;
	}

	return captured;
}

int vrl_dbtest_count(const std::string &haystack, const std::string &needle)
{
	int n = 0;

	for (size_t pos = haystack.find(needle); std::string::npos != pos; pos = haystack.find(needle, pos + 1))
		n++;

	return n;
}

std::string vrl_db_fixture::dbname;
bool vrl_db_fixture::created = false;

void vrl_db_fixture::SetUpTestSuite()
{
	dbname = vrl_test_db_name("vrl_dbt");
	created = vrl_test_create_database(dbname);
	vrl_dbtest_configure(dbname);
	DBset_retry_delay(1);
}

void vrl_db_fixture::TearDownTestSuite()
{
	DBclose();

	if (created)
		vrl_test_drop_database(dbname);
}

void vrl_db_fixture::SetUp()
{
	ASSERT_TRUE(created) << "the test database could not be created";
	vrl_dbtest_configure(dbname);
	CONFIG_LOG_SLOW_QUERIES = 0;
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

void vrl_db_fixture::TearDown()
{
	if (SUCCEED == DBtxn_ongoing())
		DBrollback();

	DBclose();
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
	vrl_dbtest_configure(dbname);
	vrl_free(CONFIG_DBHOST);
	CONFIG_DBHOST = vrl_strdup(nullptr, "localhost");
	CONFIG_DBSOCKET = vrl_strdup(nullptr, socket.c_str());
	CONFIG_DBPORT = 0;
}
