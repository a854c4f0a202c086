// The configuration-file parser: values by type and range, comments, repetition, the
// line limit, strictness, the mandatory check, "Include" and its name patterns.  Every
// error ends the program, so error cases run as death tests.
#include "common/common.h"
#include "common/cfg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

// Target variables together with the parser table that describes them. The table holds the
// addresses of this object's own members, so an instance must not be copied: the copy's table
// would still write to the first object, and both destructors would free the same strings.
struct cfg_vars
{
	// These initial values act as the defaults: a parameter that the file does not name leaves its
	// variable as it is.
	int timeout = 3;
	uint64_t cache_size = 8388608;
	int listen_port = 10051;
	int max_delete = 5000;
	int big = 0;
	char *log_file = nullptr;
	char *dbname = nullptr;
	char *dbpassword = nullptr;
	char *listen_ip = nullptr;
	char **modules = nullptr;

	std::vector<vrl_cfg_line_t> table;

	cfg_vars()
	{
		// The list has to be a valid empty one, ended by a null pointer, before the parser appends
		// to it.
		vrl_strarr_init(&modules);
		// Each row gives name, address, type, mandatory flag, minimum and maximum. The type must
		// agree with the variable behind the address, since the pointer itself carries no type.
		// DBName is the one mandatory row. A minimum and maximum of 0 set no range, as "Big" and
		// the strings show. The row with a null name ends the table.
		table = {
			{"Timeout", &timeout, VRL_CFG_TYPE_INT, 0, 1, 30},
			{"CacheSize", &cache_size, VRL_CFG_TYPE_UINT64, 0, 128 * VRL_KIBIBYTE, 8 * VRL_GIBIBYTE},
			{"ListenPort", &listen_port, VRL_CFG_TYPE_INT, 0, 1024, 32767},
			{"MaxHousekeeperDelete", &max_delete, VRL_CFG_TYPE_INT, 0, 0, 1000000},
			{"Big", &big, VRL_CFG_TYPE_INT, 0, 0, 0},
			{"LogFile", &log_file, VRL_CFG_TYPE_STRING, 0, 0, 0},
			{"DBName", &dbname, VRL_CFG_TYPE_STRING, 1, 0, 0},
			{"DBPassword", &dbpassword, VRL_CFG_TYPE_STRING, 0, 0, 0},
			{"ListenIP", &listen_ip, VRL_CFG_TYPE_STRING_LIST, 0, 0, 0},
			{"LoadModule", &modules, VRL_CFG_TYPE_MULTISTRING, 0, 0, 0},
			{nullptr, nullptr, 0, 0, 0, 0},
		};
	}

	~cfg_vars()
	{
		vrl_free(log_file);
		vrl_free(dbname);
		vrl_free(dbpassword);
		vrl_free(listen_ip);
		vrl_strarr_free(modules);
	}
};

// Gives every test a fresh directory of its own, so the tests can reuse file names such as
// "main.conf" without seeing each other's files.
class cfg : public ::testing::Test
{
protected:
	std::string dir;

	void SetUp() override
	{
		char tmpl[] = "/tmp/vrl_test_cfg_XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		// Error messages start with this name, and the patterns of the death tests expect it
		// there.
		progname = "vorlan_server";
	}

	void TearDown() override
	{
		std::string cmd = "rm -rf '" + dir + "'";
		(void)system(cmd.c_str());
	}

	// Creates or replaces a file and returns its full path. The temporary stream is closed at the
	// end of its statement, so the content is in the file before a parser opens it. Binary mode
	// keeps "\r\n" as written.
	std::string write(const std::string &name, const std::string &content)
	{
		std::string path = dir + "/" + name;
		std::ofstream(path, std::ios::binary) << content;
		return path;
	}

	// Creates one level at a time, so a parent has to be made before its child: "d" before
	// "d/sub".
	void mkdir_in(const std::string &name)
	{
		ASSERT_EQ(0, mkdir((dir + "/" + name).c_str(), 0700));
	}
};

/* a regular expression that matches the text literally */
std::string literal(const std::string &text)
{
	std::string out;

	// Puts a backslash before each character with a special meaning, so "a.conf" becomes "a\.conf"
	// and its dot no longer matches just any character.
	for (char c : text)
	{
		if (nullptr != strchr("\\^$.|?*+()[]{}", c))
			out += '\\';
		out += c;
	}

	return out;
}

} // namespace

TEST_F(cfg, values_by_type)
{
	cfg_vars v;
	// Blanks around names and values and the "\r" before the line end are dropped. LogFile is
	// given twice to show that the later value replaces the earlier one, while LoadModule, a
	// multistring, collects both. The '#' inside a value belongs to the value; it starts a comment
	// when it is the first character after any blanks.
	std::string path = write("a.conf",
			"# a comment line\n"
			"   # an indented comment\n"
			"\n"
			"DBName=vorlan\n"
			"  Timeout \t=  \t7  \r\n"
			"CacheSize=16M\n"
			"MaxHousekeeperDelete=0\n"
			"Big=2147483647\n"
			"LogFile=/tmp/first.log\n"
			"LogFile=/tmp/a#b.log\n"
			"ListenIP= 127.0.0.1 , ::1 ,\t10.0.0.1 \n"
			"LoadModule=a.so\n"
			"LoadModule=b.so\n"
			"DBPassword=\n");

	ASSERT_EQ(SUCCEED, parse_cfg_file(path.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT));

	EXPECT_STREQ("vorlan", v.dbname);
	EXPECT_EQ(7, v.timeout);
	// The suffix M multiplies by 1048576: 16 * 1048576 = 16777216.
	EXPECT_EQ(16777216u, v.cache_size);
	EXPECT_EQ(0, v.max_delete);
	EXPECT_EQ(2147483647, v.big);
	EXPECT_EQ(10051, v.listen_port); /* not named: keeps its default */
	EXPECT_STREQ("/tmp/a#b.log", v.log_file);
	// A string list stays one string, but the blanks around its commas are removed.
	EXPECT_STREQ("127.0.0.1,::1,10.0.0.1", v.listen_ip);
	// The list ends at its first null, so the test must stop here if this entry is missing; the
	// next index would lie past the end.
	ASSERT_NE(nullptr, v.modules[0]);
	EXPECT_STREQ("a.so", v.modules[0]);
	ASSERT_NE(nullptr, v.modules[1]);
	EXPECT_STREQ("b.so", v.modules[1]);
	EXPECT_EQ(nullptr, v.modules[2]);
	// An empty value is valid for a string and stored as "", not as null. For a number it is an
	// error.
	EXPECT_STREQ("", v.dbpassword);
}

TEST_F(cfg, secrets_are_masked_in_debug_output)
{
	cfg_vars v;
	std::string path = write("s.conf", "DBName=vorlan\nDBPassword=s3cret-pw\n");
	// The log level is global. It is put back before the first assertion, because a failing ASSERT
	// leaves the function at once and would keep debug output on for later tests.
	int level = vrl_log_level;

	vrl_log_level = VRL_LOG_LEVEL_DEBUG;
	testing::internal::CaptureStderr();
	int ret = parse_cfg_file(path.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
	std::string out = testing::internal::GetCapturedStderr();
	vrl_log_level = level;

	ASSERT_EQ(SUCCEED, ret);
	EXPECT_STREQ("s3cret-pw", v.dbpassword);
	EXPECT_EQ(std::string::npos, out.find("s3cret-pw")) << out;
	EXPECT_NE(std::string::npos, out.find("cfg: para: [DBPassword] val [******]")) << out;
	EXPECT_NE(std::string::npos, out.find("accepted configuration parameter: 'DBPassword' = '******'")) << out;
	// An ordinary value appears in clear text, which proves that the debug lines were captured and
	// that masking is tied to the parameter.
	EXPECT_NE(std::string::npos, out.find("accepted configuration parameter: 'DBName' = 'vorlan'")) << out;
}

TEST_F(cfg, errors)
{
	// Most rows lack DBName and still expect the error of their own line, because the mandatory
	// check comes after the file has been read. The overflow rows use values that would look valid
	// if they wrapped: 4294967297 is 2^32 + 1 and would become 1 in 32 bits, and 16777216T is 2^24
	// * 2^40 = 2^64, which would become 0 in 64 bits. 64K is 65536, below the minimum of 131072.
	struct
	{
		const char *content;
		const char *message; /* %s is the file's path */
	} cases[] = {
		{"DBName=x\nTimeout=3s\n", "wrong value of \"Timeout\" in config file \"%s\", line 2"},
		{"Timeout=-1\n", "wrong value of \"Timeout\" in config file \"%s\", line 1"},
		{"Timeout=\n", "wrong value of \"Timeout\" in config file \"%s\", line 1"},
		{"Timeout=31\n", "wrong value of \"Timeout\" in config file \"%s\", line 1"},
		{"Timeout=0\n", "wrong value of \"Timeout\" in config file \"%s\", line 1"},
		{"Timeout=1.5\n", "wrong value of \"Timeout\" in config file \"%s\", line 1"},
		{"ListenPort=0\n", "wrong value of \"ListenPort\" in config file \"%s\", line 1"},
		{"CacheSize=64K\n", "wrong value of \"CacheSize\" in config file \"%s\", line 1"},
		{"CacheSize=9G\n", "wrong value of \"CacheSize\" in config file \"%s\", line 1"},
		/* overflow of the variable or of the suffix product: refused, never wrapped */
		{"Big=2147483648\n", "wrong value of \"Big\" in config file \"%s\", line 1"},
		{"Big=2G\n", "wrong value of \"Big\" in config file \"%s\", line 1"},
		{"Big=4294967297\n", "wrong value of \"Big\" in config file \"%s\", line 1"},
		{"CacheSize=16777216T\n", "wrong value of \"CacheSize\" in config file \"%s\", line 1"},
		{"CacheSize=18446744073709551616\n", "wrong value of \"CacheSize\" in config file \"%s\", line 1"},
		{"dbname=x\n", "unknown parameter \"dbname\" in config file \"%s\", line 1"},
		{"# c\n\nNoSuch = 1\n", "unknown parameter \"NoSuch\" in config file \"%s\", line 3"},
		{"novalue\n", "invalid entry \"novalue\" (not following \"parameter=value\" notation) in config file \"%s\", line 1"},
		{"Timeout=5\n", "missing mandatory parameter \"DBName\" in config file \"%s\""},
		{"LogFile=\xff\xfe\n", "non-UTF-8 character at line 1 \"LogFile=\xff\xfe\" in config file \"%s\""},
	};

	for (const auto &c : cases)
	{
		std::string path = write("e.conf", c.content);
		char message[4096];

		snprintf(message, sizeof(message), c.message, path.c_str());

		// The child builds its own variables and calls exit(0) if the parser returns, so an
		// accepted file fails the test by its exit code. The anchors ^ and $ demand that the
		// message is all that was written to stderr.
		EXPECT_EXIT(
				{
					cfg_vars v;
					parse_cfg_file(path.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
					exit(0);
				},
				::testing::ExitedWithCode(1), "^vorlan_server \\[[0-9]+\\]: " + literal(message) + "\n$")
				<< c.content;
	}
}

TEST_F(cfg, line_length_limit)
{
	// The name and the equals sign take 8 bytes, so 2040 characters make a line of exactly 2048.
	std::string value(2048 - strlen("LogFile="), 'x');

	// The line ending does not count towards the limit, and a last line without one is measured
	// alike.
	for (const char *end : {"\n", "\r\n", ""})
	{
		cfg_vars v;
		std::string path = write("l.conf", "DBName=x\nLogFile=" + value + end);

		ASSERT_EQ(SUCCEED, parse_cfg_file(path.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT));
		EXPECT_EQ(value, v.log_file);
	}

	for (const char *end : {"\n", "\r\n", ""})
	{
		// One character more makes 2049 bytes, which is refused with each of the three endings.
		std::string path = write("l.conf", "DBName=x\nLogFile=" + value + "y" + end);

		EXPECT_EXIT(
				{
					cfg_vars v;
					parse_cfg_file(path.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
					exit(0);
				},
				::testing::ExitedWithCode(1),
				literal("line 2 exceeds 2048 byte length limit in config file \"" + path + "\""));
	}
}

TEST_F(cfg, modes)
{
	cfg_vars v;
	std::string missing = dir + "/none.conf";

	/* an optional file that does not exist is accepted, without the mandatory check */
	EXPECT_EQ(SUCCEED, parse_cfg_file(missing.c_str(), v.table.data(), VRL_CFG_FILE_OPTIONAL, VRL_CFG_STRICT));

	EXPECT_EXIT(
			{
				cfg_vars w;
				parse_cfg_file(missing.c_str(), w.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
				exit(0);
			},
			::testing::ExitedWithCode(1),
			literal("cannot open config file \"" + missing + "\": No such file or directory"));

	/* a directory is no configuration file */
	EXPECT_EXIT(
			{
				cfg_vars w;
				parse_cfg_file(dir.c_str(), w.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
				exit(0);
			},
			::testing::ExitedWithCode(1), literal("cannot open config file \"" + dir + "\": Is a directory"));

	/* not strict: unknown parameters are ignored */
	std::string path = write("n.conf", "DBName=x\nUnknown=1\ndbname=y\n");
	// "dbname" differs from "DBName" in case, so it counts as unknown and does not replace the
	// value "x".
	EXPECT_EQ(SUCCEED, parse_cfg_file(path.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_NOT_STRICT));
	EXPECT_STREQ("x", v.dbname);

	/* no file at all: only the mandatory check */
	EXPECT_EXIT(
			{
				cfg_vars w;
				parse_cfg_file(nullptr, w.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
				exit(0);
			},
			::testing::ExitedWithCode(1), literal("missing mandatory parameter \"DBName\" in config file \"(null)\""));
}

TEST_F(cfg, include)
{
	cfg_vars v;

	mkdir_in("d");
	mkdir_in("d/sub");
	write("d/10-a.conf", "LoadModule=a.so\nLogFile=/from/a\n");
	write("d/20-b.conf", "LoadModule=b.so\n");
	write("d/30-c.txt", "LoadModule=c.so\n");
	write("d/sub/x.conf", "LoadModule=never.so\n");
	write("single.conf", "DBName=fromsingle\n");

	/* a file, a directory with a pattern, then the later value wins across files */
	std::string main = write("main.conf", "Include=" + dir + "/single.conf\nInclude=" + dir + "/d/*.conf\n" +
			"LogFile=/from/main\n");

	// An included file is read at the place of its Include line. LogFile is therefore first
	// "/from/a" and then replaced by the last line of the main file. "30-c.txt" does not match the
	// pattern, and "sub" is not entered although it holds a matching file.
	ASSERT_EQ(SUCCEED, parse_cfg_file(main.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT));
	EXPECT_STREQ("fromsingle", v.dbname);
	EXPECT_STREQ("/from/main", v.log_file);
	ASSERT_NE(nullptr, v.modules[1]);
	EXPECT_STREQ("a.so", v.modules[0]);
	EXPECT_STREQ("b.so", v.modules[1]);
	EXPECT_EQ(nullptr, v.modules[2]);

	/* a directory ending in "/" reads every regular file, but not sub-directories */
	cfg_vars w;
	// Uses new variables because the module list of the first run would otherwise be extended.
	main = write("main2.conf", "DBName=x\nInclude=" + dir + "/d//\n");
	ASSERT_EQ(SUCCEED, parse_cfg_file(main.c_str(), w.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT));
	std::vector<std::string> modules;
	// The null pointer at the end of the list stops the walk.
	for (char **p = w.modules; nullptr != *p; p++)
		modules.push_back(*p);
	EXPECT_EQ((std::vector<std::string>{"a.so", "b.so", "c.so"}), modules);
}

TEST_F(cfg, include_errors)
{
	mkdir_in("d");
	// 99 is above the maximum of 30 for Timeout, so including this file has to fail.
	write("d/a.conf", "Timeout=99\n");
	std::string file = write("f.conf", "DBName=x\n");

	// The path must be absolute, and a pattern may stand in its last component alone. With a
	// pattern, the part before it must be an existing directory; when it is missing, the message
	// names that directory and leaves the pattern out.
	struct
	{
		std::string value;
		std::string message;
	} cases[] = {
		{"*.conf", "*.conf: path should be absolute"},
		{"d/*.conf", "d/*.conf: path should be absolute"},
		{dir + "/*/a.conf", dir + "/*/a.conf: glob pattern should be the last component of the path"},
		{file + "/*", file + "/*: base path is not a directory"},
		{file + "/", file + "/: base path is not a directory"},
		{dir + "/nothere.conf", dir + "/nothere.conf: No such file or directory"},
		{dir + "/nothere/*.conf", dir + "/nothere: No such file or directory"},
		/* an error inside an included file ends the program with that file's message */
		{dir + "/d/", "wrong value of \"Timeout\" in config file \"" + dir + "/d/a.conf\", line 1"},
	};

	for (const auto &c : cases)
	{
		// DBName is set, so the Include line is the sole cause of an error.
		std::string main = write("main.conf", "DBName=x\nInclude=" + c.value + "\n");

		EXPECT_EXIT(
				{
					cfg_vars v;
					parse_cfg_file(main.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
					exit(0);
				},
				::testing::ExitedWithCode(1), "^vorlan_server \\[[0-9]+\\]: " + literal(c.message) + "\n$")
				<< c.value;
	}
}

TEST_F(cfg, include_depth)
{
	/* ten files one inside the other are read; an eleventh is refused */
	for (int depth : {10, 11})
	{
		// Builds a chain in which each file includes the next. With depth 10, n1 to n9 hold
		// Include lines and n10 holds the module; with depth 11, n10 is rewritten to include n11.
		// The n1 written here is replaced below by one that also sets DBName.
		for (int i = 1; i < depth; i++)
			write("n" + std::to_string(i) + ".conf", "Include=" + dir + "/n" + std::to_string(i + 1) + ".conf\n");
		write("n" + std::to_string(depth) + ".conf", "LoadModule=deepest.so\n");
		std::string top = write("n1.conf", "DBName=x\nInclude=" + dir + "/n2.conf\n");

		if (10 == depth)
		{
			cfg_vars v;
			ASSERT_EQ(SUCCEED, parse_cfg_file(top.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT));
			EXPECT_STREQ("deepest.so", v.modules[0]);
		}
		else
		{
			// The message names n11.conf, the file that was refused, and not the file that
			// includes it.
			EXPECT_EXIT(
					{
						cfg_vars v;
						parse_cfg_file(top.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
						exit(0);
					},
					::testing::ExitedWithCode(1),
					"^vorlan_server \\[[0-9]+\\]: " +
							literal("Recursion detected! Skipped processing of '" + dir + "/n11.conf'.") + "\n$");
		}
	}

	/* a file that includes itself */
	std::string self = write("self.conf", "DBName=x\nInclude=" + dir + "/self.conf\n");
	// Endless nesting ends with the same message as a chain that is too deep.
	EXPECT_EXIT(
			{
				cfg_vars v;
				parse_cfg_file(self.c_str(), v.table.data(), VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);
				exit(0);
			},
			::testing::ExitedWithCode(1), literal("Recursion detected! Skipped processing of '" + self + "'."));
}

TEST(cfg_pattern, match)
{
	// The pattern must cover the whole name and respects case. A star may stand for nothing, but
	// every literal character needs one of its own: "a*a" rejects "a", and "*x*x*" rejects "axc".
	// For "abcbc" and "a*bc" the star has to take the first "bc", so stopping at the earliest
	// match would be wrong. Two stars in a row act as one.
	struct
	{
		const char *name;
		const char *pattern;
		int expected;
	} cases[] = {
		{"x.conf", "*.conf", SUCCEED},
		{".conf", "*.conf", SUCCEED},
		{"x.conf.bak", "*.conf", FAIL},
		{"x.CONF", "*.conf", FAIL},
		{"anything", "*", SUCCEED},
		{"", "*", SUCCEED},
		{"a", "a*a", FAIL},
		{"aa", "a*a", SUCCEED},
		{"aXa", "a*a", SUCCEED},
		{"abc", "a*b*c", SUCCEED},
		{"acb", "a*b*c", FAIL},
		{"abcbc", "a*bc", SUCCEED},
		{"axbxc", "*x*x*", SUCCEED},
		{"axc", "*x*x*", FAIL},
		{"vorlan_x.conf", "v*_*.conf", SUCCEED},
		{"ab", "ab", SUCCEED},
		{"abc", "ab", FAIL},
		{"ab", "a**b", SUCCEED},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, cfg_match_pattern(c.name, c.pattern)) << c.name << " ~ " << c.pattern;
}
