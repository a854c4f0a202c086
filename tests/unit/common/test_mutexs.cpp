// Semaphore mutexes and shared segments between real forked processes: mutual
// exclusion, release of a dead holder's lock, replacement of stale objects of an
// earlier run, and nothing left behind after destruction.
#include "common/common.h"
#include "common/mutexs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <vector>

namespace
{
struct conf_file
{
	std::string path;
	conf_file()
	{
		const char *tmpdir = getenv("TMPDIR");
		std::string tmpl = std::string(nullptr != tmpdir ? tmpdir : "/tmp") + "/vrl-mutex-XXXXXX";
		std::vector<char> buf(tmpl.begin(), tmpl.end());
		buf.push_back('\0');
		int fd = mkstemp(buf.data());
		close(fd);
		path = buf.data();
		CONFIG_FILE = (char *)path.c_str();
	}
	~conf_file()
	{
		unlink(path.c_str());
		CONFIG_FILE = nullptr;
	}
};

int wait_child(pid_t pid)
{
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace

TEST(mutexs, exclusion_between_processes)
{
	conf_file conf;
	vrl_mutex_t mutex = VRL_MUTEX_NULL;

	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&mutex, VRL_SEM_CONFIG_CACHE));
	EXPECT_EQ(VRL_SEM_CONFIG_CACHE, mutex);

	key_t key = vrl_ftok(conf.path.c_str(), 'g');
	ASSERT_NE(-1, key);
	int shm_id = vrl_shmget(key, sizeof(long) * 2);
	ASSERT_NE(-1, shm_id);
	volatile long *counter = (volatile long *)shmat(shm_id, nullptr, 0);
	ASSERT_NE((void *)-1, (void *)counter);
	counter[0] = 0;

	const int children = 6, rounds = 2000;
	std::vector<pid_t> pids;

	for (int i = 0; i < children; i++)
	{
		pid_t pid = fork();
		if (0 == pid)
		{
			for (int r = 0; r < rounds; r++)
			{
				vrl_mutex_lock(&mutex);
				/* a read-modify-write with a pause: lost updates show at once */
				long v = counter[0];
				if (0 == r % 100)
					usleep(100);
				counter[0] = v + 1;
				vrl_mutex_unlock(&mutex);
			}
			_exit(0);
		}
		pids.push_back(pid);
	}

	for (pid_t pid : pids)
		EXPECT_EQ(0, wait_child(pid));

	EXPECT_EQ(children * rounds, counter[0]);

	shmdt((const void *)counter);
	shmctl(shm_id, IPC_RMID, nullptr);
	vrl_mutex_destroy(&mutex);
	EXPECT_EQ(VRL_MUTEX_NULL, mutex);
}

TEST(mutexs, dead_holder_releases_and_null_mutex)
{
	conf_file conf;
	vrl_mutex_t mutex = VRL_MUTEX_NULL, none = VRL_MUTEX_NULL;

	/* locking and unlocking no mutex does nothing */
	vrl_mutex_lock(&none);
	vrl_mutex_unlock(&none);

	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&mutex, VRL_SEM_HISTORY_CACHE));

	pid_t pid = fork();
	if (0 == pid)
	{
		vrl_mutex_lock(&mutex);
		_exit(0); /* dies holding it */
	}
	EXPECT_EQ(0, wait_child(pid));

	pid = fork();
	if (0 == pid)
	{
		alarm(10); /* a lock left held would hang here */
		vrl_mutex_lock(&mutex);
		vrl_mutex_unlock(&mutex);
		_exit(0);
	}
	EXPECT_EQ(0, wait_child(pid));

	vrl_mutex_destroy(&mutex);
}

TEST(mutexs, stale_objects_are_replaced_and_removed)
{
	conf_file conf;
	key_t sem_key = ftok(conf.path.c_str(), 'z');

	/* an earlier run that was killed: its set stays behind, locked */
	pid_t pid = fork();
	if (0 == pid)
	{
		vrl_mutex_t m = VRL_MUTEX_NULL;
		if (SUCCEED != vrl_mutex_create_force(&m, VRL_SEM_LOG))
			_exit(1);
		_exit(0);
	}
	ASSERT_EQ(0, wait_child(pid));
	int stale = semget(sem_key, 0, 0600);
	ASSERT_NE(-1, stale);

	vrl_mutex_t a = VRL_MUTEX_NULL, b = VRL_MUTEX_NULL;
	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&a, VRL_SEM_LOG));
	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&b, VRL_SEM_TREND_CACHE));
	int fresh = semget(sem_key, 0, 0600);
	EXPECT_NE(stale, fresh);
	for (int i = 0; i < VRL_SEM_COUNT; i++)
		EXPECT_EQ(1, semctl(fresh, i, GETVAL)) << i;

	/* the set goes with the last mutex */
	vrl_mutex_destroy(&a);
	EXPECT_NE(-1, semget(sem_key, 0, 0600));
	vrl_mutex_destroy(&b);
	EXPECT_EQ(-1, semget(sem_key, 0, 0600));
	EXPECT_EQ(ENOENT, errno);

	/* a stale segment of the same key is replaced */
	key_t shm_key = vrl_ftok(conf.path.c_str(), 'h');
	int old_id = shmget(shm_key, 4096, IPC_CREAT | 0600);
	ASSERT_NE(-1, old_id);
	int new_id = vrl_shmget(shm_key, 8192);
	ASSERT_NE(-1, new_id);
	EXPECT_NE(old_id, new_id);
	struct shmid_ds ds;
	ASSERT_EQ(0, shmctl(new_id, IPC_STAT, &ds));
	EXPECT_EQ(8192u, ds.shm_segsz);
	EXPECT_EQ(0600u, ds.shm_perm.mode & 0777);
	shmctl(new_id, IPC_RMID, nullptr);

	EXPECT_EQ(-1, vrl_ftok("/nonexistent/path/vorlan.conf", 'g'));
}
