// Logging: levels, the line format, rotation to ".old", the console and standard-error
// forms, and database error codes.  Each case runs in a child process because the log's
// state and its semaphore belong to the process.
#include "common/common.h"
#include "common/mutexs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace
{
std::string make_temp_dir()
{
	const char *tmpdir = getenv("TMPDIR");
	std::string path = std::string(nullptr != tmpdir ? tmpdir : "/tmp") + "/vrl-log-XXXXXX";
	// mkdtemp writes the chosen name over the XXXXXX in its argument, so it needs a writable
	// buffer with its own terminating zero.
	std::vector<char> buf(path.begin(), path.end());
	buf.push_back('\0');
	return mkdtemp(buf.data());
}

std::string read_file(const std::string &path)
{
	// A file that cannot be opened inserts nothing into the stream, so a missing file reads as ""
	// just like an empty one.
	std::ifstream f(path);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

/* runs body in a child and returns its exit status */
template <typename F> int in_child(F body)
{
	// Flushed before the fork, otherwise text still buffered in the parent would be copied into
	// the child and could be printed twice.
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (0 == pid)
	{
		body();
		// _exit skips destructors and exit handlers, so the child neither deletes the parent's
		// log_dir nor carries on as a second test runner. It also leaves stdio unflushed, so a
		// body that writes through stdio must flush it itself.
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	// Death by a signal is mapped above 128, for example signal 11 gives 139, so a crash in the
	// child never looks like the 0 the tests expect.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Members are initialised in declaration order, so dir must stay first because conf and log are
// built from it. Only the configuration file is created here. The destructor removes the whole
// directory, along with rotated logs and captured output.
struct log_dir
{
	std::string dir = make_temp_dir();
	std::string conf = dir + "/server.conf";
	std::string log = dir + "/server.log";
	log_dir() { std::ofstream(conf) << "DBName=x\n"; }
	~log_dir() { std::string cmd = "rm -rf '" + dir + "'"; (void)system(cmd.c_str()); }
};

// Counts non-overlapping occurrences rather than lines; callers put "\n" in the needle to tie a
// match to the end of a line. The needle must not be empty, as the search position would then
// never advance.
int count_lines(const std::string &text, const std::string &needle)
{
	int n = 0;
	for (size_t pos = 0; std::string::npos != (pos = text.find(needle, pos)); pos += needle.size())
		n++;
	return n;
}
} // namespace

TEST(log, levels_and_line_format)
{
	log_dir d;

	ASSERT_EQ(0, in_child([&] {
		CONFIG_FILE = (char *)d.conf.c_str();
		CONFIG_LOG_FILE_SIZE = 0;
		vorlan_open_log(VRL_LOG_TYPE_FILE, VRL_LOG_LEVEL_WARNING, d.log.c_str());
		vorlan_log(VRL_LOG_LEVEL_WARNING, "warning %d", 1);
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "debug hidden");
		// Information messages pass at every level, even 0, while messages of level none are
		// dropped at every level.
		vorlan_log(VRL_LOG_LEVEL_INFORMATION, "always %s", "written");
		vorlan_log(VRL_LOG_LEVEL_NONE, "never written");
		if (SUCCEED != vorlan_increase_log_level())
			_exit(2);
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "debug shown");
		// The first raise went from warning to debug; this one reaches 5 (trace), and the next
		// must fail because that is the top. Each check has its own exit status, so a failure of
		// the outer assertion tells which step broke.
		if (SUCCEED != vorlan_increase_log_level() || FAIL != vorlan_increase_log_level())
			_exit(3);
		if (0 != strcmp("5 (trace)", vorlan_get_log_level_string()))
			_exit(4);
		vorlan_set_log_level(0);
		if (FAIL != vorlan_decrease_log_level() || 0 != strcmp("0 (none)", vorlan_get_log_level_string()))
			_exit(5);
		vorlan_log(VRL_LOG_LEVEL_CRIT, "critical hidden at level 0");
		vorlan_log(VRL_LOG_LEVEL_INFORMATION, "banner at level 0");
		if (FAIL != vorlan_check_log_level(VRL_LOG_LEVEL_CRIT) ||
				SUCCEED != vorlan_check_log_level(VRL_LOG_LEVEL_INFORMATION))
			_exit(6);
		vorlan_close_log();
	}));

	std::string text = read_file(d.log);
	EXPECT_EQ(1, count_lines(text, "warning 1\n"));
	EXPECT_EQ(1, count_lines(text, "always written\n"));
	EXPECT_EQ(1, count_lines(text, "debug shown\n"));
	EXPECT_EQ(1, count_lines(text, "banner at level 0\n"));
	// Both suppressed messages, the debug one and the critical one, contain "hidden", so one count
	// covers them.
	EXPECT_EQ(0, count_lines(text, "hidden"));
	EXPECT_EQ(0, count_lines(text, "never"));

	/* "%6li:%.4d%.2d%.2d:%.2d%.2d%.2d.%03ld " then the message */
	std::istringstream is(text);
	std::string first;
	std::getline(is, first);
	// The prefix is 27 characters, so with the 9 of "warning 1" the line is 36 long and the
	// message starts at index 27.
	ASSERT_EQ(6u + 1 + 8 + 1 + 6 + 1 + 3 + 1 + strlen("warning 1"), first.size()) << first;
	EXPECT_EQ(':', first[6]);
	EXPECT_EQ(':', first[15]);
	EXPECT_EQ('.', first[22]);
	EXPECT_EQ(' ', first[26]);
	// Indexes 0 to 5 are left out because the first number is padded with spaces when it is short.
	for (int i : {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 23, 24, 25})
		EXPECT_TRUE(isdigit((unsigned char)first[i])) << first;
	EXPECT_EQ("warning 1", first.substr(27));
}

TEST(log, rotation_by_size)
{
	log_dir d;

	{
		/* an old file that the rotation must replace */
		std::ofstream(d.log + ".old") << "previous rotation\n";
	}

	ASSERT_EQ(0, in_child([&] {
		CONFIG_FILE = (char *)d.conf.c_str();
		CONFIG_LOG_FILE_SIZE = 1;
		vorlan_open_log(VRL_LOG_TYPE_FILE, VRL_LOG_LEVEL_WARNING, d.log.c_str());
		vorlan_log(VRL_LOG_LEVEL_WARNING, "first");
		vorlan_close_log();
	}));

	/* make the file exactly 1 MB: it is not rotated */
	struct stat st;
	ASSERT_EQ(0, stat(d.log.c_str(), &st));
	{
		std::ofstream f(d.log, std::ios::app);
		// Tops the file up from its measured size: a log of 33 bytes gets VRL_MEBIBYTE - 33 more.
		f << std::string((size_t)VRL_MEBIBYTE - (size_t)st.st_size, 'x');
	}

	ASSERT_EQ(0, in_child([&] {
		CONFIG_FILE = (char *)d.conf.c_str();
		CONFIG_LOG_FILE_SIZE = 1;
		vorlan_open_log(VRL_LOG_TYPE_FILE, VRL_LOG_LEVEL_WARNING, d.log.c_str());
		// Runs the size check without writing a message, so the file must keep its exact size if
		// no rotation takes place.
		vrl_handle_log();
		vorlan_close_log();
	}));
	ASSERT_EQ(0, stat(d.log.c_str(), &st));
	EXPECT_EQ(VRL_MEBIBYTE, st.st_size);
	EXPECT_EQ("previous rotation\n", read_file(d.log + ".old"));

	/* one byte more: the next message moves it to ".old" and starts a new file */
	{
		std::ofstream f(d.log, std::ios::app);
		f << "y";
	}
	ASSERT_EQ(0, in_child([&] {
		CONFIG_FILE = (char *)d.conf.c_str();
		CONFIG_LOG_FILE_SIZE = 1;
		vorlan_open_log(VRL_LOG_TYPE_FILE, VRL_LOG_LEVEL_WARNING, d.log.c_str());
		vorlan_log(VRL_LOG_LEVEL_WARNING, "after rotation");
		vorlan_close_log();
	}));

	ASSERT_EQ(0, stat((d.log + ".old").c_str(), &st));
	// The exact size shows that rotation came before the write, with the new message left out of
	// the old file, and that the earlier ".old" was replaced rather than extended.
	EXPECT_EQ(VRL_MEBIBYTE + 1, st.st_size);
	std::string text = read_file(d.log);
	EXPECT_EQ(1, count_lines(text, "after rotation\n"));
	EXPECT_LT(text.size(), 200u);

	/* a worker's look between requests rotates a file above the limit too */
	{
		std::ofstream f(d.log, std::ios::app);
		f << std::string((size_t)VRL_MEBIBYTE, 'z');
	}
	ASSERT_EQ(0, stat(d.log.c_str(), &st));
	off_t before = st.st_size;
	ASSERT_EQ(0, in_child([&] {
		CONFIG_FILE = (char *)d.conf.c_str();
		CONFIG_LOG_FILE_SIZE = 1;
		vorlan_open_log(VRL_LOG_TYPE_FILE, VRL_LOG_LEVEL_WARNING, d.log.c_str());
		vrl_handle_log();
		vorlan_close_log();
	}));
	ASSERT_EQ(0, stat((d.log + ".old").c_str(), &st));
	EXPECT_EQ(before, st.st_size);
	ASSERT_EQ(0, stat(d.log.c_str(), &st));
	// No message was logged in this child, so the fresh file stays empty.
	EXPECT_EQ(0, st.st_size);
}

TEST(log, failed_rename_truncates_with_explanation)
{
	log_dir d;

	/* a non-empty directory under the ".old" name cannot be removed or replaced */
	ASSERT_EQ(0, mkdir((d.log + ".old").c_str(), 0700));
	// The obstacle is a directory and not a permission bit, so the rename fails for root as well.
	std::ofstream(d.log + ".old/keep") << "x";
	{
		std::ofstream f(d.log);
		f << std::string((size_t)VRL_MEBIBYTE + 10, 'x');
	}

	ASSERT_EQ(0, in_child([&] {
		CONFIG_FILE = (char *)d.conf.c_str();
		CONFIG_LOG_FILE_SIZE = 1;
		vorlan_open_log(VRL_LOG_TYPE_FILE, VRL_LOG_LEVEL_WARNING, d.log.c_str());
		vorlan_log(VRL_LOG_LEVEL_WARNING, "next message");
		vorlan_close_log();
	}));

	std::string text = read_file(d.log);
	// The match stops before the system's error text, which depends on the error the platform
	// reports.
	EXPECT_NE(std::string::npos, text.find("cannot rename log file \"" + d.log + "\" to \"" + d.log + ".old\": "));
	EXPECT_NE(std::string::npos, text.find("Logfile \"" + d.log + "\" size reached configured limit LogFileSize but "
			"moving it to \"" + d.log + ".old\" failed. The logfile was truncated."));
	EXPECT_NE(std::string::npos, text.find("next message"));
	// Shows that the megabyte of filler is gone while the explanation and the new message remain.
	EXPECT_LT(text.size(), 1000u);
}

TEST(log, standard_error_before_open_and_console)
{
	log_dir d;
	std::string err = d.dir + "/stderr", out = d.dir + "/stdout";

	ASSERT_EQ(0, in_child([&] {
		progname = "vorlan_server";
		// Only the child's stream is redirected; the parent's standard error is untouched.
		freopen(err.c_str(), "w", stderr);
		vorlan_log(VRL_LOG_LEVEL_CRIT, "crit %d", 1);
		vorlan_log(VRL_LOG_LEVEL_ERR, "err");
		vorlan_log(VRL_LOG_LEVEL_WARNING, "warn");
		vorlan_log(VRL_LOG_LEVEL_INFORMATION, "info");
		vorlan_errlog(ERR_Z3005, 1064, "syntax", "select x");
		vorlan_errlog(4000);
		std::string big(70000, 'b');
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s", big.c_str());
		fflush(stderr);
	}));

	std::string text = read_file(err);
	std::string pfx = "vorlan_server [";
	EXPECT_NE(std::string::npos, text.find("]: ERROR: crit 1\n"));
	EXPECT_NE(std::string::npos, text.find("]: Error: err\n"));
	EXPECT_NE(std::string::npos, text.find("]: Warning: warn\n"));
	EXPECT_NE(std::string::npos, text.find("]: info\n"));
	EXPECT_NE(std::string::npos, text.find("]: Error: [V3005] query failed: [1064] syntax [select x]\n"));
	EXPECT_NE(std::string::npos, text.find("]: Error: [V4000] unknown error\n"));
	// The output starts with the program name, with no timestamp before it.
	EXPECT_EQ(0u, text.find(pfx));
	/* a standard-error message is cut at 65535 characters */
	EXPECT_EQ(std::string::npos, text.find(std::string(65536, 'b')));
	// The lower bound leaves 535 characters of slack below the limit, so the test does not fix the
	// exact cut.
	EXPECT_NE(std::string::npos, text.find(std::string(65000, 'b')));

	ASSERT_EQ(0, in_child([&] {
		CONFIG_FILE = (char *)d.conf.c_str();
		freopen(out.c_str(), "w", stdout);
		vorlan_open_log(VRL_LOG_TYPE_CONSOLE, VRL_LOG_LEVEL_WARNING, nullptr);
		vorlan_log(VRL_LOG_LEVEL_WARNING, "to console");
		std::string big(70000, 'c');
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s", big.c_str());
		/* standard error now goes to standard output */
		fprintf(stderr, "stray\n");
		fflush(stderr);
		vorlan_close_log();
	}));

	text = read_file(out);
	// The leading space shows that a prefix comes before the message on the console.
	EXPECT_NE(std::string::npos, text.find(" to console\n"));
	EXPECT_NE(std::string::npos, text.find("stray\n"));
	/* console messages are not cut */
	EXPECT_NE(std::string::npos, text.find(std::string(70000, 'c')));
}

TEST(log, validate_parameters)
{
	// The file type needs a non-empty name. Console is refused for a plain start but accepted in
	// the foreground or for a runtime control task. Type names are case-sensitive, so "File" fails
	// even with a valid path.
	struct
	{
		const char *type;
		const char *file;
		int task;
		int flags;
		int result;
	} cases[] = {
			{"file", "/tmp/x.log", VRL_TASK_START, 0, SUCCEED},
			{"file", nullptr, VRL_TASK_START, 0, FAIL},
			{"file", "", VRL_TASK_START, 0, FAIL},
			{"console", nullptr, VRL_TASK_START, 0, FAIL},
			{"console", nullptr, VRL_TASK_START, VRL_TASK_FLAG_FOREGROUND, SUCCEED},
			{"console", nullptr, VRL_TASK_RUNTIME_CONTROL, 0, SUCCEED},
			{"system", nullptr, VRL_TASK_START, 0, SUCCEED},
			{"File", "/tmp/x.log", VRL_TASK_START, 0, FAIL},
	};

	for (auto &c : cases)
	{
		vrl_task_t task = {c.task, c.flags, 0};
		CONFIG_LOG_TYPE_STR = (char *)c.type;
		CONFIG_LOG_TYPE = vrl_get_log_type(c.type);
		CONFIG_LOG_FILE = (char *)c.file;
		vrl_log_level = VRL_LOG_LEVEL_NONE; /* keep the messages quiet */
		EXPECT_EQ(c.result, vrl_validate_log_parameters(&task)) << c.type;
	}
	// This test changes globals in the test process itself, not in a child, so the level and the
	// string pointers are put back for the tests that follow.
	vrl_log_level = VRL_LOG_LEVEL_WARNING;
	CONFIG_LOG_TYPE_STR = nullptr;
	CONFIG_LOG_FILE = nullptr;

	EXPECT_EQ(VRL_LOG_TYPE_SYSTEM, vrl_get_log_type("system"));
	EXPECT_EQ(VRL_LOG_TYPE_CONSOLE, vrl_get_log_type("console"));
	// The whole word must match; starting with "file" is not enough.
	EXPECT_EQ(VRL_LOG_TYPE_UNSET, vrl_get_log_type("files"));
}

TEST(log, strerror_format)
{
	EXPECT_STREQ("[2] No such file or directory", vrl_strerror(ENOENT));
	// With argument 0 the text is taken from errno, so errno is set immediately before the call.
	errno = EACCES;
	EXPECT_STREQ("[13] Permission denied", strerror_from_system(0));
}
