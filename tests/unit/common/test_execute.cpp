// Command execution with real /bin/sh commands: collected output, the exit status being
// ignored, the output limit, the time-out and the end of the whole process group (also
// when it ignores SIGTERM), a shell that cannot start, detached runs and descriptors
// that must not reach the command.
#include "common/common.h"
#include "common/execute.h"
#include "common/daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace
{

struct CommandRun
{
	int ret;
	std::string error;
	bool has_output;
	std::string output;
	double seconds;
};

CommandRun run(const std::string &command, int timeout = 10, bool want_output = true)
{
	char error[256] = "stale";
	char *output = want_output ? vrl_strdup(nullptr, "stale") : nullptr;
	auto start = std::chrono::steady_clock::now();
	CommandRun r;

	r.ret = vrl_execute(command.c_str(), want_output ? &output : nullptr, error, sizeof(error), timeout);
	r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	r.error = error;
	r.has_output = (nullptr != output);
	r.output = (nullptr != output ? output : "");
	vrl_free(output);

	return r;
}

class TempDir
{
public:
	std::string path;

	TempDir()
	{
		char tmpl[] = "/tmp/vrl-execute-XXXXXX";

		path = mkdtemp(tmpl);
	}

	~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }

	std::string read(const std::string &name) const
	{
		std::ifstream f(path + "/" + name);
		std::stringstream ss;

		ss << f.rdbuf();

		return ss.str();
	}
};

/* true while the process exists and has not ended (zombies of an absent reaper count as ended) */
bool process_runs(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
	std::string stat;

	if (!std::getline(f, stat))
		return false;

	size_t paren = stat.rfind(')');

	return std::string::npos != paren && paren + 2 < stat.size() && 'Z' != stat[paren + 2] && 'X' != stat[paren + 2];
}

bool wait_gone(pid_t pid, double seconds)
{
	for (int i = 0; i < seconds * 100; i++)
	{
		if (!process_runs(pid))
			return true;

		usleep(10000);
	}

	return !process_runs(pid);
}

}	// namespace

TEST(Execute, CollectsOutputWhateverTheExitStatus)
{
	struct
	{
		const char *command;
		const char *output;
	} cases[] = {
		{"echo msg; exit 1", "msg\n"},
		{"echo out; echo err >&2; echo out2", "out\nerr\nout2\n"},
		{"printf 'a\\0b'", "a"},	/* a zero byte ends what is taken of a piece */
		{"true", ""},
		{"no-such-command-here 2>&1", "sh: 1: no-such-command-here: not found\n"},
		{"kill -9 $$", ""},
	};

	for (const auto &c : cases)
	{
		CommandRun r = run(c.command);

		EXPECT_EQ(SUCCEED, r.ret) << c.command;
		EXPECT_EQ("", r.error) << c.command;
		EXPECT_EQ(c.output, r.output) << c.command;
	}
}

TEST(Execute, OutputLimit)
{
	CommandRun r = run("head -c 524287 /dev/zero | tr '\\0' a");

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_EQ(std::string(524287, 'a'), r.output);

	testing::internal::CaptureStderr();
	r = run("head -c 600000 /dev/zero | tr '\\0' a");
	std::string log = testing::internal::GetCapturedStderr();

	EXPECT_EQ(FAIL, r.ret);
	EXPECT_EQ("", r.error);
	EXPECT_FALSE(r.has_output);
	EXPECT_NE(std::string::npos, log.find("command output exceeded limit of 512 KB")) << log;

	/* output that is not wanted is drained and dropped, whatever its size */
	r = run("head -c 3000000 /dev/zero; echo end", 10, false);
	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_EQ("", r.error);
}

TEST(Execute, TimeoutEndsTheWholeProcessGroup)
{
	TempDir dir;
	CommandRun r = run("sleep 60 & echo $! > " + dir.path + "/pid; sleep 60; echo never", 1);

	EXPECT_EQ(TIMEOUT_ERROR, r.ret);
	EXPECT_EQ("Timeout while executing a shell script.", r.error);
	EXPECT_FALSE(r.has_output);
	EXPECT_LT(r.seconds, 1 + VRL_EXECUTE_KILL_GRACE_MS / 1000.0);

	pid_t background = (pid_t)atoi(dir.read("pid").c_str());

	ASSERT_LT(0, background);
	EXPECT_TRUE(wait_gone(background, 2)) << "the background child of the shell survived";

	/* the shell gives the pipe to a background process and exits: the read still ends */
	r = run("sleep 60 & echo $! > " + dir.path + "/pid2; echo started", 1);
	EXPECT_EQ(TIMEOUT_ERROR, r.ret);
	background = (pid_t)atoi(dir.read("pid2").c_str());
	ASSERT_LT(0, background);
	EXPECT_TRUE(wait_gone(background, 2));
}

TEST(Execute, CommandIgnoringSigtermIsKilled)
{
	TempDir dir;
	CommandRun r = run("trap '' TERM; sleep 60 & echo $! > " + dir.path + "/pid; wait; wait", 1);

	EXPECT_EQ(TIMEOUT_ERROR, r.ret);
	EXPECT_EQ("Timeout while executing a shell script.", r.error);
	EXPECT_GE(r.seconds, 1 + VRL_EXECUTE_KILL_GRACE_MS / 1000.0 - 0.1);
	EXPECT_LT(r.seconds, 1 + VRL_EXECUTE_KILL_GRACE_MS / 1000.0 + 2);

	pid_t background = (pid_t)atoi(dir.read("pid").c_str());

	ASSERT_LT(0, background);
	EXPECT_TRUE(wait_gone(background, 2));
}

/* a shell that cannot start is a failure, not a successful empty run */
TEST(Execute, ShellThatCannotStartFails)
{
	/* one argument longer than the kernel takes: execl fails with E2BIG */
	CommandRun r = run("echo " + std::string(200000, 'x'));

	EXPECT_EQ(FAIL, r.ret);
	EXPECT_EQ("cannot execute \"/bin/sh\": [7] Argument list too long", r.error);
	EXPECT_FALSE(r.has_output);
}

TEST(Execute, InheritedDescriptorsStayWithTheServer)
{
	int fd = open("/dev/null", O_RDONLY);

	ASSERT_NE(-1, fd);
	ASSERT_EQ(57, dup2(fd, 57));
	close(fd);

	CommandRun r = run("[ -e /proc/$$/fd/57 ] && echo leaked || echo clean");

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_EQ("clean\n", r.output);
	EXPECT_NE(-1, fcntl(57, F_GETFD));	/* still open here */
	close(57);
}

TEST(Execute, NowaitRunsDetached)
{
	TempDir dir;
	std::string done = dir.path + "/done";
	auto start = std::chrono::steady_clock::now();

	ASSERT_EQ(SUCCEED, vrl_execute_nowait(("sleep 0.5; s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
			"echo $s > " + done + ".tmp; mv " + done + ".tmp " + done).c_str()));

	EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.4);

	/* no child of this process is left, neither running nor a zombie */
	EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
	EXPECT_EQ(ECHILD, errno);

	for (int i = 0; i < 500 && dir.read("done").empty(); i++)
		usleep(10000);

	std::string listing = dir.read("done");

	EXPECT_EQ("/dev/null /dev/null /dev/null\n", listing);
}

TEST(Execute, WaitpidReportsTheEnd)
{
	pid_t pid = fork();

	if (0 == pid)
	{
		raise(SIGSTOP);
		_exit(3);
	}

	ASSERT_LT(0, pid);

	/* stopped, continued, exited: the wait goes on until the end */
	pid_t resumer = fork();

	if (0 == resumer)
	{
		usleep(200000);
		kill(pid, SIGCONT);
		_exit(0);
	}

	EXPECT_EQ(pid, vrl_waitpid(pid));
	EXPECT_EQ(resumer, waitpid(resumer, nullptr, 0));
	EXPECT_EQ(-1, vrl_waitpid(pid));
	EXPECT_EQ(ECHILD, errno);
}

/*
 * A worker told to stop while a command runs ends the command's whole group (the shell and
 * what it started) on its way out, whichever way the command runs; the worker is a child
 * with the handlers every worker has, and the command tells its pids once it runs.
 */
TEST(Execute, StoppedWorkerEndsItsCommand)
{
	struct
	{
		const char *name;
		std::function<void(const std::string &command)> run;
	}
	cases[] = {
		{"collected", [](const std::string &command) {
			char error[256], *output = nullptr;

			vrl_execute(command.c_str(), &output, error, sizeof(error), 60);
		}},
		{"streamed", [](const std::string &command) {
			char error[256];

			vrl_execute_stream(command.c_str(), 60000, [](const char *, size_t) {}, error, sizeof(error));
		}},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		TempDir dir;
		std::string pids = dir.path + "/pids";
		pid_t worker = fork();

		if (0 == worker)
		{
			vrl_set_common_signal_handlers();
			c.run("sleep 60 & echo $! $$ > " + pids + ".tmp; mv " + pids + ".tmp " + pids + "; sleep 60");
			_exit(0);
		}

		ASSERT_LT(0, worker);

		for (int i = 0; i < 1000 && dir.read("pids").empty(); i++)
			usleep(10000);

		std::istringstream listed(dir.read("pids"));
		pid_t background = 0, shell = 0;

		listed >> background >> shell;
		kill(worker, SIGTERM);
		ASSERT_EQ(worker, waitpid(worker, nullptr, 0));
		ASSERT_LT(0, background);
		ASSERT_LT(0, shell);

		EXPECT_TRUE(wait_gone(shell, 5)) << "the shell survived its worker";
		EXPECT_TRUE(wait_gone(background, 5)) << "the command's child survived its worker";

		/* nothing is left for the next case, whatever the outcome */
		if (process_runs(shell) || process_runs(background))
			kill(-shell, SIGKILL);
	}
}
