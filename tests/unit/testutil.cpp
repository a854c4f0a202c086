// Shared helpers of the unit tests (see testutil.h).
#include "testutil.h"

#include "cache/dbcache.h"
#include "cache/dbcache_local.h"
#include "collect/sysinfo.h"
#include "db/db.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

/* ---- test databases ---------------------------------------------------------------- */

namespace
{

std::string shell_quote(const std::string &s)
{
	std::string out = "'";

	for (char c : s)
	{
		if ('\'' == c)
			out += "'\\''";
		else
			out += c;
	}

	return out + "'";
}

bool valid_db_name(const std::string &name)
{
	if (name.empty() || 64 < name.size())
		return false;

	for (char c : name)
	{
		if (!(('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9') || '_' == c))
			return false;
	}

	return true;
}

/* the password of the test account in the environment of the clients a helper runs, and
 * only theirs: a MYSQL_PWD left behind would be taken by every later client of the
 * process, such as the root sessions of a test's own server */
class client_password
{
public:
	client_password()
	{
		const char *old_value = getenv("MYSQL_PWD"), *password = getenv("VRL_TEST_DB_PASSWORD");

		had = (nullptr != old_value);

		if (had)
			old = old_value;

		setenv("MYSQL_PWD", nullptr != password ? password : "", 1);
	}

	~client_password()
	{
		if (had)
			setenv("MYSQL_PWD", old.c_str(), 1);
		else
			unsetenv("MYSQL_PWD");
	}

private:
	bool had;
	std::string old;
};

/* the client command line; the password goes through the environment (client_password),
 * not the arguments */
bool mariadb_command(const std::string &db, std::string &cmd)
{
	const char *user = getenv("VRL_TEST_DB_USER"), *socket = getenv("VRL_TEST_DB_SOCKET");
	const char *host = getenv("VRL_TEST_DB_HOST"), *port = getenv("VRL_TEST_DB_PORT");

	if (nullptr == user || ((nullptr == socket || '\0' == *socket) && nullptr == host))
	{
		fprintf(stderr, "no test database: VRL_TEST_DB_* are not set (run scripts/testdb start DIR"
				" and source DIR/env)\n");
		return false;
	}

	cmd = "mariadb --no-defaults --default-character-set=utf8mb4 --batch --skip-column-names -u " + shell_quote(user);

	if (nullptr != socket && '\0' != *socket)
		cmd += " --protocol=socket -S " + shell_quote(socket);
	else
	{
		cmd += " --protocol=tcp -h " + shell_quote(host);
		if (nullptr != port && '\0' != *port)
			cmd += " -P " + shell_quote(port);
	}

	if (!db.empty())
		cmd += " " + shell_quote(db);

	return true;
}

std::string build_dir()
{
	const char *dir = getenv("VRL_BUILD_DIR");

	if (nullptr != dir && '\0' != *dir)
		return dir;
#ifdef VRL_BUILD_DIR
	return VRL_BUILD_DIR;
#else
	return ".";
#endif
}

std::string temp_file(const char *what)
{
	const char *tmp = getenv("TMPDIR");
	std::string path = std::string(nullptr != tmp && '\0' != *tmp ? tmp : "/tmp") + "/vrl_test_" + what +
			"_XXXXXX";
	int fd = mkstemp(path.data());

	if (-1 == fd)
		return "";

	close(fd);

	return path;
}

/* runs a shell command, collecting its standard output; true when it exited with 0 */
bool run_command(const std::string &cmd, std::string *output)
{
	FILE *p = popen(cmd.c_str(), "r");

	if (nullptr == p)
	{
		perror("popen");
		return false;
	}

	char buf[4096];
	size_t n;

	while (0 < (n = fread(buf, 1, sizeof(buf), p)))
	{
		if (nullptr != output)
			output->append(buf, n);
	}

	int status = pclose(p);

	if (-1 == status || !WIFEXITED(status) || 0 != WEXITSTATUS(status))
	{
		fprintf(stderr, "command failed (status %d): %s\n", status, cmd.c_str());
		return false;
	}

	return true;
}

}	/* namespace */

std::string vrl_test_db_name(const std::string &prefix)
{
	return prefix + "_" + std::to_string(getpid());
}

bool vrl_test_run_sql(const std::string &sql, const std::string &db, std::string *output)
{
	std::string cmd, file = temp_file("sql");

	if (nullptr != output)
		output->clear();

	if (!mariadb_command(db, cmd))
		return false;

	if (file.empty())
	{
		perror("mkstemp");
		return false;
	}

	FILE *f = fopen(file.c_str(), "w");
	bool ok = nullptr != f && sql.size() == fwrite(sql.data(), 1, sql.size(), f);

	if (nullptr != f && 0 != fclose(f))
		ok = false;

	if (ok)
	{
		client_password password;

		ok = run_command(cmd + " < " + shell_quote(file), output);
	}
	else
		perror(file.c_str());

	unlink(file.c_str());

	return ok;
}

bool vrl_test_create_database(const std::string &name)
{
	if (!valid_db_name(name))
	{
		fprintf(stderr, "invalid test database name \"%s\"\n", name.c_str());
		return false;
	}

	if (!vrl_test_run_sql("drop database if exists `" + name + "`;\ncreate database `" + name +
			"` character set utf8mb4 collate utf8mb4_bin;\n", ""))
	{
		return false;
	}

	std::string cmd, file = temp_file("schema");

	if (file.empty())
	{
		perror("mkstemp");
		return false;
	}

	client_password password;
	bool ok = run_command(shell_quote(build_dir() + "/vorlan_schema") + " --admin-password vorlan > " +
			shell_quote(file), nullptr) && mariadb_command(name, cmd) &&
			run_command(cmd + " < " + shell_quote(file), nullptr);

	unlink(file.c_str());

	return ok;
}

bool vrl_test_drop_database(const std::string &name)
{
	if (!valid_db_name(name))
	{
		fprintf(stderr, "invalid test database name \"%s\"\n", name.c_str());
		return false;
	}

	return vrl_test_run_sql("drop database if exists `" + name + "`;\n", "");
}

/* ---- the database layer on a test database ------------------------------------------ */

namespace
{

std::string test_dbname;
bool test_db_created = false;

/* the program's database goes with the program */
class test_db_environment : public testing::Environment
{
public:
	void TearDown() override
	{
		DBclose();

		if (test_db_created)
			vrl_test_drop_database(test_dbname);

		test_db_created = false;
	}
};

testing::Environment *const test_db_env = testing::AddGlobalTestEnvironment(new test_db_environment);

char *env_dup(const char *name, char *old)
{
	const char *value = getenv(name);

	vrl_free(old);

	return nullptr != value ? vrl_strdup(nullptr, value) : nullptr;
}

}	/* namespace */

void vrl_test_db_configure(const std::string &name)
{
	const char *port = getenv("VRL_TEST_DB_PORT");

	CONFIG_DBHOST = env_dup("VRL_TEST_DB_HOST", CONFIG_DBHOST);
	CONFIG_DBUSER = env_dup("VRL_TEST_DB_USER", CONFIG_DBUSER);
	CONFIG_DBPASSWORD = env_dup("VRL_TEST_DB_PASSWORD", CONFIG_DBPASSWORD);
	vrl_free(CONFIG_DBSOCKET);
	vrl_free(CONFIG_DBNAME);
	CONFIG_DBNAME = vrl_strdup(nullptr, name.c_str());
	CONFIG_DBPORT = nullptr != port ? atoi(port) : 0;
}

void vrl_test_db_fixture::open_database(bool fresh)
{
	if (test_dbname.empty())
	{
		std::string program = program_invocation_short_name;

		for (char &c : program)
		{
			if (0 == isalnum((unsigned char)c))
				c = '_';
		}

		test_dbname = vrl_test_db_name("vrl_" + program.substr(0, 40));
	}

	if (fresh || !test_db_created)
		test_db_created = vrl_test_create_database(test_dbname);

	vrl_test_db_configure(test_dbname);
	DBset_retry_delay(1);
}

const std::string &vrl_test_db_fixture::dbname = test_dbname;

void vrl_test_db_fixture::SetUp()
{
	ASSERT_TRUE(test_db_created) << "the test database could not be created";
	vrl_test_db_configure(test_dbname);
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

void vrl_test_db_fixture::TearDown()
{
	if (SUCCEED == DBtxn_ongoing())
		DBrollback();

	DBclose();
}

void vrl_test_db_fixture::sql(const std::string &statements)
{
	size_t start = 0;

	while (start < statements.size())
	{
		size_t end = statements.find(';', start);
		std::string statement = statements.substr(start, std::string::npos == end ? std::string::npos : end - start);

		start = (std::string::npos == end ? statements.size() : end + 1);

		if (statement.find_first_not_of(" \t\n") == std::string::npos)
			continue;

		ASSERT_LE(0, DBexecute("%s", statement.c_str())) << statement;
	}
}

std::string vrl_test_db_fixture::sql_value(const std::string &query)
{
	vrl_db_result_t result = DBselect("%s", query.c_str());
	vrl_db_row_t row;
	std::string value;

	if (nullptr != (row = DBfetch(result)) && nullptr != row[0])
		value = row[0];

	DBfree_result(result);

	return value;
}

std::vector<std::string> vrl_test_db_fixture::rows(const std::string &query)
{
	std::vector<std::string> out;
	vrl_db_result_t result = DBselect("%s", query.c_str());
	vrl_db_row_t row;
	int columns = nullptr != result && VRL_DB_RESULT_DOWN != result ? (int)mysql_num_fields(result) : 0;

	while (nullptr != (row = DBfetch(result)))
	{
		std::string line;

		for (int i = 0; i < columns; i++)
		{
			if (0 != i)
				line += "|";
			line += (nullptr != row[i] ? row[i] : "NULL");
		}

		out.push_back(line);
	}

	DBfree_result(result);

	return out;
}

/* ---- log capture --------------------------------------------------------------------- */

vrl_test_log_capture::vrl_test_log_capture(int level) : old_level(vrl_log_level)
{
	vrl_log_level = level;
	testing::internal::CaptureStderr();
}

vrl_test_log_capture::~vrl_test_log_capture()
{
	text();
}

std::string vrl_test_log_capture::text()
{
	if (active)
	{
		captured = testing::internal::GetCapturedStderr();
		vrl_log_level = old_level;
		active = false;
	}

	return captured;
}

/* ---- values on the history road ------------------------------------------------------ */

void vrl_test_push_uint(uint64_t itemid, uint64_t value, int sec, int ns)
{
	vrl_result_t result;
	vrl_timespec_t ts = {sec, ns};

	init_result(&result);
	SET_UI64_RESULT(&result, value);
	dc_add_history(itemid, VRL_VALUE_TYPE_UINT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);
}

void vrl_test_push_dbl(uint64_t itemid, double value, int sec, int ns)
{
	vrl_result_t result;
	vrl_timespec_t ts = {sec, ns};

	init_result(&result);
	SET_DBL_RESULT(&result, value);
	dc_add_history(itemid, VRL_VALUE_TYPE_FLOAT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);
}

void vrl_test_push_text(uint64_t itemid, unsigned char value_type, const std::string &text, int sec, int ns)
{
	vrl_result_t result;
	vrl_timespec_t ts = {sec, ns};

	init_result(&result);
	SET_TEXT_RESULT(&result, vrl_strdup(nullptr, text.c_str()));
	dc_add_history(itemid, value_type, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);
}

void vrl_test_push_notsupported(uint64_t itemid, const std::string &error, int sec, int ns)
{
	vrl_timespec_t ts = {sec, ns};

	dc_add_history(itemid, VRL_VALUE_TYPE_UINT, 0, nullptr, &ts, VRL_ITEM_STATE_NOTSUPPORTED, error.c_str());
}

int vrl_test_sync_history()
{
	int total = 0, num;

	dc_flush_history();

	do
	{
		DCsync_history(VRL_SYNC_PARTIAL, &num);
		total += num;
	}
	while (0 != hc_cache->history_num && 0 != num);

	return total;
}
