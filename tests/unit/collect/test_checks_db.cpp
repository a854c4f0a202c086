// Database-monitor checks through unixODBC: data source names in an odbc.ini of the test
// for the test MariaDB (odbc-mariadb, with the right and a wrong password) and for an
// SQLite file (libsqliteodbc); select and discovery keys with their exact messages, the
// driver's diagnostics and their cuts, values longer than any buffer read whole, and a
// data source that accepts the connection and then says nothing, which ends within
// "Timeout".
#include "collect/checks_db.h"
#include "collect/collect_local.h"
#include "common/common.h"
#include "common/values.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

using ::testing::StartsWith;

namespace
{

// Runs get_value_db() against real ODBC drivers and compares the return code and text it leaves in
// the result. The suite's set-up writes one folder with the data source names, points unixODBC at
// it through the environment and opens a mute listener; the tests share these until tear-down.
// Each test hands a key and a query to check(), which builds an item, runs it under the alarm and
// turns the result into strings. The environment has to be set before the first check, since the
// data source names are looked up through it.
class checks_db : public testing::Test
{
protected:
	static std::string dir;
	// Stays open for the whole suite. Nothing calls accept() on it: the kernel completes the
	// handshake for the backlog, so a client connects and then waits for a greeting that never
	// comes.
	static int silent_fd;
	// Kept in host byte order, because it is printed as a decimal number into odbc.ini.
	static unsigned short silent_port;

	static void SetUpTestSuite()
	{
		// A writable array, since mkdtemp() replaces the X's in place with the name it created.
		char tmpl[] = "/tmp/vrl_odbc_XXXXXX";
		const char *port = getenv("VRL_TEST_DB_PORT"), *host = getenv("VRL_TEST_DB_HOST");

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;

		/* a listener that accepts (through the kernel's backlog) and never answers */
		struct sockaddr_in sa = {};
		socklen_t len = sizeof(sa);

		silent_fd = socket(AF_INET, SOCK_STREAM, 0);
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(0, bind(silent_fd, (struct sockaddr *)&sa, sizeof(sa)));
		ASSERT_EQ(0, listen(silent_fd, 16));
		// The port was left 0 in bind(), so the kernel picked a free one; only this call tells
		// which.
		getsockname(silent_fd, (struct sockaddr *)&sa, &len);
		silent_port = ntohs(sa.sin_port);

		std::ofstream ini(dir + "/odbc.ini");

		ini << "[maria]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\nServer="
				<< (nullptr != host ? host : "127.0.0.1") << "\nPort=" << (nullptr != port ? port : "3306")
				<< "\nDatabase=mysql\n\n"
				<< "[silent]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\nServer=127.0.0.1\nPort="
				<< silent_port << "\n\n"
				<< "[lite]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase=" << dir
				<< "/lite.db\n\n"
				/* rows are made one fetch at a time: a row can fail after the first */
				<< "[litestep]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nStepAPI=1\nDatabase="
				<< dir << "/lite.db\n";
		// Closing flushes the text to disk before a driver manager opens the file.
		ini.close();
		// Left empty: the data sources name their drivers by library path, so no driver has to be
		// registered here.
		std::ofstream(dir + "/odbcinst.ini").close();

		setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
		// Moves the system-wide ODBC settings to the test's folder too, so that what is installed
		// on the machine does not change the outcome of the unknown name case.
		setenv("ODBCSYSINI", dir.c_str(), 1);

		// In seconds. The deadline tests derive their limit from it: with 2, a check has to end in
		// under 3.
		CONFIG_TIMEOUT = 2;
	}

	static void TearDownTestSuite()
	{
		close(silent_fd);
		system(("rm -rf " + dir).c_str());
	}

	// What a check left behind, as plain strings that outlive the result. At most one of msg and
	// value is filled, and a message wins.
	struct outcome
	{
		int ret;
		std::string msg;
		std::string value;
	};

	// A null user or password is replaced by the one from the environment, or by an empty string
	// if that is unset, so a test can override just one of them. The key carries a label and the
	// data source name, while the SQL goes separately in the item's params.
	static outcome check(const char *key, const char *sql, int value_type = VRL_VALUE_TYPE_STR,
			const char *dsn_user = nullptr, const char *password = nullptr)
	{
		vrl_dc_item_t item;
		vrl_result_t result;
		outcome out;
		std::string user = nullptr != dsn_user ? dsn_user : VRL_NULL2EMPTY_STR(getenv("VRL_TEST_DB_USER"));
		std::string pass = nullptr != password ? password : VRL_NULL2EMPTY_STR(getenv("VRL_TEST_DB_PASSWORD"));

		memset(&item, 0, sizeof(item));
		vrl_strlcpy(item.key_orig, key, sizeof(item.key_orig));
		item.key = item.key_orig;
		item.params = const_cast<char *>(sql);
		// The item only points into these local strings, so they have to live until get_value_db()
		// has returned.
		item.username = user.data();
		item.password = pass.data();
		item.value_type = (unsigned char)value_type;

		init_result(&result);
		/* as the pollers run the check */
		vrl_alarm_on((unsigned int)CONFIG_TIMEOUT);
		out.ret = get_value_db(&item, &result);
		// Switched off before the result is looked at, so that the deadline covers the check
		// alone.
		vrl_alarm_off();

		if (ISSET_MSG(&result))
			out.msg = result.msg;
		else if (ISSET_UI64(&result))
			out.value = std::to_string(result.ui64);
		else if (ISSET_STR(&result))
			out.value = result.str;
		else if (ISSET_TEXT(&result))
			out.value = result.text;

		// Comes last because msg and value were copied out of the memory it frees.
		free_result(&result);

		return out;
	}
};

std::string checks_db::dir;
int checks_db::silent_fd = -1;
unsigned short checks_db::silent_port;

TEST_F(checks_db, select)
{
	struct
	{
		const char *key;
		const char *sql;
		int value_type;
		int ret;
		// Compared with the value when ret is SUCCEED and with the message otherwise.
		const char *value_or_msg;
	}
	// Only the first column of the first row counts: "select 'a b', 2" gives "a b". Trailing
	// blanks do not spoil a number, so '42   ' is 42.
	cases[] = {
		{"db.odbc.select[one,maria]", "select 1", VRL_VALUE_TYPE_UINT, SUCCEED, "1"},
		{"db.odbc.select[spaces,maria]", "select '42   '", VRL_VALUE_TYPE_UINT, SUCCEED, "42"},
		{"db.odbc.select[text,maria]", "select 'a b', 2", VRL_VALUE_TYPE_STR, SUCCEED, "a b"},
		{"db.odbc.select[none,maria]", "select 1 from dual where 1=0", VRL_VALUE_TYPE_UINT, NOTSUPPORTED,
				"SQL query returned empty result."},
		{"db.odbc.select[null,maria]", "select null", VRL_VALUE_TYPE_UINT, NOTSUPPORTED,
				"SQL query returned NULL value."},
		{"db.odbc.select[abc,maria]", "select 'abc'", VRL_VALUE_TYPE_UINT, NOTSUPPORTED,
				"Received value [abc] is not suitable for value type [Numeric (unsigned)] and data type [Decimal]"},
		{"db.odbc.select[lite,lite]", "select 7*6", VRL_VALUE_TYPE_UINT, SUCCEED, "42"},
		{"db.odbc.select[litenull,lite]", "select null", VRL_VALUE_TYPE_UINT, NOTSUPPORTED,
				"SQL query returned NULL value."},
		{"db.odbc.select[x]", "select 1", VRL_VALUE_TYPE_UINT, NOTSUPPORTED, "Invalid number of parameters."},
		{"db.odbc.select[a,b,c]", "select 1", VRL_VALUE_TYPE_UINT, NOTSUPPORTED, "Invalid number of parameters."},
		{"db.odbc.discovery[x]", "select 1", VRL_VALUE_TYPE_UINT, NOTSUPPORTED, "Invalid number of parameters."},
		{"db.odbc.query[a,maria]", "select 1", VRL_VALUE_TYPE_UINT, NOTSUPPORTED,
				"Unsupported item key for this item type."},
		{"db.odbc.select[a", "select 1", VRL_VALUE_TYPE_UINT, NOTSUPPORTED, "Invalid item parameter format."},
		{"db.odbc.select[nodsn,nosuch]", "select 1", VRL_VALUE_TYPE_UINT, NOTSUPPORTED,
				"Cannot connect to ODBC DSN:[SQL_ERROR]:[IM002][0][[unixODBC][Driver Manager]Data source name not"
				" found and no default driver specified]|"},
	};

	for (const auto &c : cases)
	{
		outcome o = check(c.key, c.sql, c.value_type);

		EXPECT_EQ(c.ret, o.ret) << c.key << ": " << o.msg;
		EXPECT_EQ(c.value_or_msg, SUCCEED == c.ret ? o.value : o.msg) << c.key;
	}

	/* the driver's own diagnostics */
	outcome bad = check("db.odbc.select[bad,maria]", "selec 1");

	EXPECT_EQ(NOTSUPPORTED, bad.ret);
	// Only the start is compared, since the rest is the server's own wording.
	EXPECT_THAT(bad.msg, StartsWith("Cannot execute ODBC query:[SQL_ERROR]:[42000][1064][")) << bad.msg;
}

TEST_F(checks_db, long_values_are_read_whole)
{
	for (size_t len : {2047, 2048, 5000, 70000})
	{
		std::string sql = "select repeat('a', " + std::to_string(len) + ")";
		outcome o = check("db.odbc.select[long,maria]", sql.c_str(), VRL_VALUE_TYPE_TEXT);

		EXPECT_EQ(SUCCEED, o.ret) << o.msg;
		EXPECT_EQ(std::string(len, 'a'), o.value) << len;

		// hex() writes two digits for each zero byte, so the text is cut back to the wanted
		// length: 2047 bytes give 4094 zeros, of which substr() keeps 2047.
		sql = "select substr(hex(zeroblob(" + std::to_string(len) + ")), 1, " + std::to_string(len) + ")";
		o = check("db.odbc.select[long,lite]", sql.c_str(), VRL_VALUE_TYPE_TEXT);

		EXPECT_EQ(SUCCEED, o.ret) << o.msg;
		EXPECT_EQ(std::string(len, '0'), o.value) << len;
	}
}

TEST_F(checks_db, discovery)
{
	struct
	{
		const char *key;
		const char *sql;
		int ret;
		const char *value_or_msg;
	}
	// Column names become upper-case macros, which is why "a" and "A" collide as {#A}, and a name
	// with a dash or a blank is refused with its column number, counted from 1. An empty result is
	// a valid empty list here, unlike for a select.
	cases[] = {
		{"db.odbc.discovery[d,maria]", "select 1 as name, 2 as Size", SUCCEED,
				"{\"data\":[{\"{#NAME}\":\"1\",\"{#SIZE}\":\"2\"}]}"},
		/* NULL is JSON null, also after a row whose value was NULL in that column */
		{"db.odbc.discovery[d,maria]", "select null as a, 'x' as b union all select 'y', null", SUCCEED,
				"{\"data\":[{\"{#A}\":null,\"{#B}\":\"x\"},{\"{#A}\":\"y\",\"{#B}\":null}]}"},
		{"db.odbc.discovery[d,maria]", "select 1 as a from dual where 1=0", SUCCEED, "{\"data\":[]}"},
		{"db.odbc.discovery[d,maria]", "select 'q\"uote' as `v.1_x`", SUCCEED,
				"{\"data\":[{\"{#V.1_X}\":\"q\\\"uote\"}]}"},
		{"db.odbc.discovery[d,maria]", "select 1 as `my-col`", NOTSUPPORTED, "Cannot convert column #1 name to macro."},
		{"db.odbc.discovery[d,maria]", "select 1 as ok, 2 as `b c`", NOTSUPPORTED,
				"Cannot convert column #2 name to macro."},
		{"db.odbc.discovery[d,maria]", "select 1 as a, 2 as A", NOTSUPPORTED, "Duplicate macro name: {#A}."},
		{"db.odbc.discovery[d,lite]", "select 1 as name union all select 2", SUCCEED,
				"{\"data\":[{\"{#NAME}\":\"1\"},{\"{#NAME}\":\"2\"}]}"},
	};

	for (const auto &c : cases)
	{
		outcome o = check(c.key, c.sql);

		EXPECT_EQ(c.ret, o.ret) << c.sql << ": " << o.msg;
		EXPECT_EQ(c.value_or_msg, SUCCEED == c.ret ? o.value : o.msg) << c.sql;
	}

	/* a row that fails after the first: no data made of the rows before it */
	const char *failing = "select 1 as a union all select abs(-9223372036854775808)";
	// The second row asks for the absolute value of the smallest 64-bit integer. Its positive
	// counterpart is one above the largest, 9223372036854775807, so SQLite raises an overflow.
	// With StepAPI that happens at the second fetch, after the first row was delivered.
	outcome o = check("db.odbc.discovery[d,litestep]", failing);

	EXPECT_EQ(NOTSUPPORTED, o.ret) << o.value;
	EXPECT_THAT(o.msg, StartsWith("cannot fetch row:[SQL_ERROR]:[")) << o.msg;
	EXPECT_THAT(o.msg, ::testing::HasSubstr("integer overflow")) << o.msg;

	/* a select needs the first row only */
	EXPECT_EQ("1", check("db.odbc.select[d,litestep]", failing).value);
}

TEST_F(checks_db, connection_failures)
{
	// The null user keeps the configured one, so the password is the only thing wrong.
	outcome o = check("db.odbc.select[wrong,maria]", "select 1", VRL_VALUE_TYPE_UINT, nullptr, "wrong password");

	EXPECT_EQ(NOTSUPPORTED, o.ret);
	EXPECT_THAT(o.msg, StartsWith("Cannot connect to ODBC DSN:[SQL_ERROR]:[28000][1045][")) << o.msg;
	EXPECT_EQ('|', o.msg.back()) << o.msg;
	// The limit holds together with the check above: a message of at most 254 characters still
	// ends with the bar that closes a diagnostic record.
	EXPECT_GE(254u, o.msg.size());

	/* the data source accepts the connection and never answers */
	auto start = std::chrono::steady_clock::now();

	o = check("db.odbc.select[silent,silent]", "select 1");

	EXPECT_EQ(NOTSUPPORTED, o.ret);
	EXPECT_THAT(o.msg, StartsWith("Cannot connect to ODBC DSN:[SQL_ERROR]:[")) << o.msg;
	// Measured on the steady clock, so a change of the system time cannot disturb it.
	EXPECT_GT(CONFIG_TIMEOUT + 1, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

	/* a statement that does not end in time */
	start = std::chrono::steady_clock::now();
	// Here the connection succeeds and the execution is what overruns; without a deadline the
	// query would take 20 seconds, far over the limit of 3.
	o = check("db.odbc.select[sleep,maria]", "select sleep(20)");

	EXPECT_EQ(NOTSUPPORTED, o.ret);
	EXPECT_THAT(o.msg, StartsWith("Cannot execute ODBC query:[SQL_ERROR]:[")) << o.msg;
	EXPECT_GT(CONFIG_TIMEOUT + 1, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

	/* the connection after a deadline is a fresh one */
	EXPECT_EQ("1", check("db.odbc.select[one,maria]", "select 1").value);
}

}
