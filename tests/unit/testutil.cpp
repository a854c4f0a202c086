// Shared helpers of every unit-test program (see testutil.h): test databases through the
// mariadb client and the schema tool, and the log capture.  The helpers that need the
// database layer are in testutil_db.cpp, those of the history road in testutil_cache.cpp.
#include "testutil.h"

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

