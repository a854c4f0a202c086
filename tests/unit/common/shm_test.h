// Helpers of the tests that create System V segments and semaphores: a temporary
// configuration file per test (its path gives the test its own IPC keys, so tests can
// run in parallel), the removal of what is left under those keys, and waiting for forked
// children that end with _exit().  The unit tests of every folder include it.
#pragma once

#include "common/common.h"
#include "common/mutexs.h"

#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <vector>

namespace shm_test
{
/* the letters of every shared segment and, last, of the mutexes */
static const int ipc_letters[] = {'g', 'v', 'h', 'H', 't', 's', 'S', 'w', 'z'};

/* whether a segment or semaphore set exists under a key of the path (one of another user
 * counts too) */
inline bool keys_in_use(const char *path)
{
	for (int letter : ipc_letters)
	{
		key_t key = ftok(path, letter);

		if (-1 == key)
			continue;

		if (-1 != shmget(key, 0, 0600) || EACCES == errno || -1 != semget(key, 0, 0600) || EACCES == errno)
			return true;
	}

	return false;
}

struct conf_file
{
	std::string path;

	/* What names the file: /tmp/vrl-<what>-XXXXXX (or under TMPDIR); the path is "" when
	 * the file could not be made.  ftok keeps 16 bits of the inode, so a new file may give
	 * the keys of a server or test running meanwhile: such a file is not taken, or the
	 * test's view of its keys would hold the other's objects. */
	explicit conf_file(const char *what = "heaps")
	{
		const char *tmpdir = getenv("TMPDIR");
		std::string tmpl = std::string(nullptr != tmpdir ? tmpdir : "/tmp") + "/vrl-" + what + "-XXXXXX";
		std::vector<std::string> taken;

		for (int i = 0; i < 100 && path.empty(); i++)
		{
			std::vector<char> buf(tmpl.begin(), tmpl.end());
			int fd;

			buf.push_back('\0');

			if (-1 == (fd = mkstemp(buf.data())))
				break;

			close(fd);

			if (keys_in_use(buf.data()))
				taken.emplace_back(buf.data());
			else
				path = buf.data();
		}

		/* (kept until now, so that mkstemp did not hand out their inodes again) */
		for (const std::string &other : taken)
			unlink(other.c_str());

		CONFIG_FILE = (char *)path.c_str();
	}

	~conf_file()
	{
		if (!path.empty())
			unlink(path.c_str());

		CONFIG_FILE = nullptr;
	}

	conf_file(const conf_file &) = delete;
	conf_file &operator=(const conf_file &) = delete;
};

/* removes whatever is left of the segments and the semaphore set whose keys derive from
 * a configuration-file path: the letters of every shared segment and of the mutexes; not
 * what a running server whose key is the same uses */
inline void remove_ipc(const std::string &path)
{
	key_t key;
	int id;

	for (int letter : ipc_letters)
	{
		if ('z' != letter && -1 != (key = ftok(path.c_str(), letter)) && -1 != (id = shmget(key, 0, 0600)) &&
				0 == vrl_shm_used_by_others(id))
		{
			shmctl(id, IPC_RMID, nullptr);
		}
	}

	if (-1 != (key = ftok(path.c_str(), 'z')) && -1 != (id = semget(key, 0, 0600)) &&
			0 == vrl_sem_used_by_others(id))
	{
		semctl(id, 0, IPC_RMID);
	}
}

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
