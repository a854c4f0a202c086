// The PID file (lock before truncation, a second holder refused, a stale file rewritten,
// the reader's errors), signal names and the fork helpers (signal mask and SIGCHLD of the
// child, workers that end without exit handlers, no core files).  Every case that takes a
// lock or changes the process runs in children.
#include "common/common.h"
#include "common/daemon.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct temp_dir
{
	std::string dir;

	temp_dir()
	{
		char path[] = "/tmp/vrl-daemon-XXXXXX";
		dir = mkdtemp(path);
	}

	~temp_dir()
	{
		std::string cmd = "rm -rf '" + dir + "'";
		(void)system(cmd.c_str());
	}
};

std::string read_file(const std::string &path)
{
	std::ifstream f(path);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

/* runs body in a child whose standard error goes to err_file; returns the exit status */
template <typename F> int in_child(const std::string &err_file, F body)
{
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (0 == pid)
	{
		int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(fd, STDERR_FILENO);
		close(fd);
		_exit(body());
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* the message after the "name [pid]: " prefix of a standard error line */
std::string message_of(const std::string &text)
{
	size_t pos = text.find("]: ");
	std::string msg = (std::string::npos == pos ? text : text.substr(pos + 3));
	if (!msg.empty() && '\n' == msg.back())
		msg.pop_back();
	return msg;
}
} // namespace

TEST(daemon, pid_file_lock_refusal_and_stale_file)
{
	temp_dir t;
	std::string pidfile = t.dir + "/server.pid", err = t.dir + "/err";
	int ready[2], done[2];

	ASSERT_EQ(0, pipe(ready));
	ASSERT_EQ(0, pipe(done));

	/* the first holder keeps the lock until told to go */
	fflush(stdout);
	fflush(stderr);
	pid_t holder = fork();
	if (0 == holder)
	{
		char c = 0;
		if (SUCCEED != create_pid_file(pidfile.c_str()))
			_exit(1);
		(void)!write(ready[1], "x", 1);
		(void)!read(done[0], &c, 1);
		_exit(0);
	}

	char c;
	ASSERT_EQ(1, read(ready[0], &c, 1));
	EXPECT_EQ(std::to_string(holder), read_file(pidfile));

	/* a second server is refused, and the holder's file stays as it is */
	EXPECT_EQ(1, in_child(err, [&] { return SUCCEED == create_pid_file(pidfile.c_str()) ? 0 : 1; }));
	EXPECT_EQ("Is this process already running? Could not lock PID file [" + pidfile +
			"]: Resource temporarily unavailable", message_of(read_file(err)));
	EXPECT_EQ(std::to_string(holder), read_file(pidfile));

	ASSERT_EQ(1, write(done[1], "x", 1));
	int status = 0;
	waitpid(holder, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));

	/* the file of a process that is gone is taken over: a longer pid text shrinks to the new one */
	std::ofstream(pidfile) << "123456789012";
	EXPECT_EQ(0, in_child(err, [&] {
		if (SUCCEED != create_pid_file(pidfile.c_str()))
			return 1;
		std::string text = read_file(pidfile);
		if (text != std::to_string(getpid()))
			return 2;
		drop_pid_file(pidfile.c_str());
		return 0 == access(pidfile.c_str(), F_OK) ? 3 : 0;
	}));

	/* a path that cannot be created */
	EXPECT_EQ(1, in_child(err, [&] { return SUCCEED == create_pid_file((t.dir + "/none/x.pid").c_str()) ? 0 : 1; }));
	EXPECT_EQ("cannot create PID file [" + t.dir + "/none/x.pid]: No such file or directory",
			message_of(read_file(err)));
}

TEST(daemon, read_pid_file)
{
	temp_dir t;
	std::string pidfile = t.dir + "/server.pid";
	char error[256];
	pid_t pid = 0;

	EXPECT_EQ(FAIL, read_pid_file(pidfile.c_str(), &pid, error, sizeof(error)));
	EXPECT_EQ("cannot open PID file [" + pidfile + "]: No such file or directory", std::string(error));

	for (const char *bad : {"", "x12", "0", "-5", "99999999999"})
	{
		std::ofstream(pidfile) << bad;
		EXPECT_EQ(FAIL, read_pid_file(pidfile.c_str(), &pid, error, sizeof(error))) << bad;
		EXPECT_EQ("cannot retrieve PID from file [" + pidfile + "]", std::string(error)) << bad;
	}

	std::ofstream(pidfile) << "4321";
	ASSERT_EQ(SUCCEED, read_pid_file(pidfile.c_str(), &pid, error, sizeof(error)));
	EXPECT_EQ(4321, pid);
}

TEST(daemon, signal_names)
{
	const std::pair<int, const char *> names[] = {{SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
			{SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},
			{SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "unknown"},
			{SIGCHLD, "unknown"}, {SIGUSR2, "unknown"}, {0, "unknown"}};

	for (const auto &n : names)
		EXPECT_STREQ(n.second, get_signal_name(n.first)) << n.first;
}

namespace
{
void test_entry(vrl_thread_args_t *args)
{
	/* the child's view: SIGTERM and SIGCHLD no longer blocked, SIGCHLD back to its default */
	sigset_t mask;
	struct sigaction chld;

	sigprocmask(SIG_SETMASK, nullptr, &mask);
	sigaction(SIGCHLD, nullptr, &chld);

	if (1 == sigismember(&mask, SIGTERM) || 1 == sigismember(&mask, SIGCHLD) || SIG_DFL != chld.sa_handler)
		_exit(2);

	std::ofstream((const char *)args->args) << "ran " << args->server_num;
}

std::string atexit_marker;

void write_atexit_marker(void)
{
	std::ofstream(atexit_marker) << "exit handlers ran";
}

void ignore_signal(int) {}
} // namespace

TEST(daemon, thread_start)
{
	temp_dir t;
	std::string out = t.dir + "/out", err = t.dir + "/err";
	atexit_marker = t.dir + "/atexit";

	EXPECT_EQ(0, in_child(err, [&] {
		struct sigaction act;
		sigset_t mask;

		/* a handler of the parent's own that the worker must not keep */
		memset(&act, 0, sizeof(act));
		act.sa_handler = ignore_signal;
		sigaction(SIGCHLD, &act, nullptr);
		atexit(write_atexit_marker);

		vrl_thread_args_t args = {7, 1, 0, (void *)out.c_str()};
		pid_t pid = vrl_thread_start(test_entry, &args);
		int status = 0;

		if (0 >= pid || pid != waitpid(pid, &status, 0))
			return 1;
		if (!WIFEXITED(status) || 0 != WEXITSTATUS(status))
			return 10 + (WIFEXITED(status) ? WEXITSTATUS(status) : 0);

		/* the parent's mask is as it was */
		sigprocmask(SIG_SETMASK, nullptr, &mask);
		if (1 == sigismember(&mask, SIGTERM) || 1 == sigismember(&mask, SIGCHLD))
			return 3;

		/* the worker ended without running the exit handlers */
		return 0 == access(atexit_marker.c_str(), F_OK) ? 4 : 0;
	}));

	EXPECT_EQ("ran 7", read_file(out));
}

TEST(daemon, coredump_disable)
{
	temp_dir t;

	EXPECT_EQ(0, in_child(t.dir + "/err", [] {
		struct rlimit limit;
		if (SUCCEED != vrl_coredump_disable() || 0 != getrlimit(RLIMIT_CORE, &limit))
			return 1;
		return 0 == limit.rlim_cur && 0 == limit.rlim_max ? 0 : 2;
	}));
}
