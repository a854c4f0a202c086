// Helpers of the tests that create System V segments and semaphores: a temporary
// configuration file per test (its path gives the test its own IPC keys, so tests can
// run in parallel), and waiting for forked children that end with _exit().
#pragma once

#include "common/common.h"
#include "common/mutexs.h"

#include <string>
#include <sys/wait.h>
#include <vector>

namespace shm_test
{
struct conf_file
{
	std::string path;

	conf_file()
	{
		const char *tmpdir = getenv("TMPDIR");
		std::string tmpl = std::string(nullptr != tmpdir ? tmpdir : "/tmp") + "/vrl-heaps-XXXXXX";
		std::vector<char> buf(tmpl.begin(), tmpl.end());

		buf.push_back('\0');
		close(mkstemp(buf.data()));
		path = buf.data();
		CONFIG_FILE = (char *)path.c_str();
	}

	~conf_file()
	{
		unlink(path.c_str());
		CONFIG_FILE = nullptr;
	}

	conf_file(const conf_file &) = delete;
	conf_file &operator=(const conf_file &) = delete;
};

/* the exit code of a child, or 128 + the signal that ended it */
inline int wait_child(pid_t pid)
{
	int status = 0;

	while (-1 == waitpid(pid, &status, 0) && EINTR == errno)
		;

	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* runs body in a forked child and ends it with _exit(body's result) */
template <typename F> pid_t fork_child(F body)
{
	pid_t pid = fork();

	if (0 == pid)
	{
		int rc = body();

		fflush(stdout);
		fflush(stderr);
		_exit(rc);
	}

	return pid;
}
}  // namespace shm_test
