// Semaphore mutexes and shared segments between real forked processes: mutual
// exclusion, release of a dead holder's lock, replacement of stale objects of an
// earlier run, and nothing left behind after destruction.
#include "common/common.h"
#include "common/daemon.h"
#include "common/mutexs.h"
#include "shm_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <vector>

namespace
{
struct conf_file : shm_test::conf_file
{
	conf_file() : shm_test::conf_file("mutex") {}
};

using shm_test::wait_child;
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

/*
 * Waiters that sleep, because the holder keeps the lock far longer than a waiter tries
 * without sleeping, all get it in turn, one at a time, once the holder lets go: by
 * unlocking, or by dying with it (SEM_UNDO frees it and must wake the sleepers).
 */
TEST(mutexs, sleeping_waiters_get_the_lock_when_the_holder_lets_go)
{
	for (bool holder_dies : {false, true})
	{
		SCOPED_TRACE(holder_dies ? "the holder dies" : "the holder unlocks");

		conf_file conf;
		vrl_mutex_t mutex = VRL_MUTEX_NULL;

		ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&mutex, VRL_SEM_CONFIG_CACHE));

		key_t key = vrl_ftok(conf.path.c_str(), 'g');
		ASSERT_NE(-1, key);
		int shm_id = vrl_shmget(key, sizeof(long) * 2);
		ASSERT_NE(-1, shm_id);
		volatile long *shared = (volatile long *)shmat(shm_id, nullptr, 0);
		ASSERT_NE((void *)-1, (void *)shared);
		shared[0] = 0;	/* values counted under the lock */
		shared[1] = 0;	/* processes inside the lock at once, at most */

		int locked[2];
		ASSERT_EQ(0, pipe(locked));

		pid_t holder = fork();
		if (0 == holder)
		{
			vrl_mutex_lock(&mutex);
			(void)!write(locked[1], "x", 1);
			usleep(300000);	/* far past the tries without sleeping */
			if (!holder_dies)
				vrl_mutex_unlock(&mutex);
			_exit(0);
		}

		char byte;
		ASSERT_EQ(1, read(locked[0], &byte, 1));

		const int waiters = 4;
		std::vector<pid_t> pids;

		for (int i = 0; i < waiters; i++)
		{
			pid_t pid = fork();
			if (0 == pid)
			{
				alarm(10);	/* a lost wake-up would hang here */
				vrl_mutex_lock(&mutex);
				long inside = __atomic_add_fetch(&shared[1], 1, __ATOMIC_SEQ_CST);
				long v = shared[0];
				usleep(1000);
				shared[0] = v + 1;
				__atomic_sub_fetch(&shared[1], 1, __ATOMIC_SEQ_CST);
				vrl_mutex_unlock(&mutex);
				_exit(1 == inside ? 0 : 2);
			}
			pids.push_back(pid);
		}

		EXPECT_EQ(0, wait_child(holder));

		for (pid_t pid : pids)
			EXPECT_EQ(0, wait_child(pid));

		EXPECT_EQ(waiters, shared[0]);

		close(locked[0]);
		close(locked[1]);
		shmdt((const void *)shared);
		shmctl(shm_id, IPC_RMID, nullptr);
		vrl_mutex_destroy(&mutex);
	}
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

TEST(mutexs, creator_exit_removes_what_it_made)
{
	conf_file conf;
	key_t sem_key = ftok(conf.path.c_str(), 'z'), shm_key = ftok(conf.path.c_str(), 'h');
	int ready[2], looked[2];

	ASSERT_EQ(0, pipe(ready));
	ASSERT_EQ(0, pipe(looked));

	/* a start that fails with exit(): the creator's objects go, a worker's exit() keeps them */
	pid_t pid = fork();
	if (0 == pid)
	{
		vrl_mutex_t m = VRL_MUTEX_NULL;
		char c = 0;

		if (SUCCEED != vrl_mutex_create_force(&m, VRL_SEM_LOG) || -1 == vrl_shmget(shm_key, 4096))
			_exit(2);

		pid_t worker = fork();
		if (0 == worker)
			exit(0);
		waitpid(worker, nullptr, 0);

		/* the worker's exit left both: the parent looks */
		if (1 != write(ready[1], &c, 1) || 1 != read(looked[0], &c, 1))
			_exit(3);

		exit(1);
	}

	char c;
	ASSERT_EQ(1, read(ready[0], &c, 1));
	EXPECT_NE(-1, semget(sem_key, 0, 0600));
	EXPECT_NE(-1, shmget(shm_key, 0, 0600));
	ASSERT_EQ(1, write(looked[1], &c, 1));
	EXPECT_EQ(1, wait_child(pid));
	EXPECT_EQ(-1, semget(sem_key, 0, 0600));
	EXPECT_EQ(-1, shmget(shm_key, 0, 0600));

	/* what was removed already, and then made again by another process, is left alone */
	pid = fork();
	if (0 == pid)
	{
		int id = vrl_shmget(shm_key, 4096);

		if (-1 == id || 0 != vrl_shmrm(id) || -1 == shmget(shm_key, 4096, IPC_CREAT | IPC_EXCL | 0600))
			_exit(2);
		exit(0);
	}
	EXPECT_EQ(0, wait_child(pid));
	int other = shmget(shm_key, 0, 0600);
	EXPECT_NE(-1, other);
	shmctl(other, IPC_RMID, nullptr);

	for (int fd : {ready[0], ready[1], looked[0], looked[1]})
		close(fd);
}

TEST(mutexs, termination_waits_while_a_mutex_is_held)
{
	conf_file conf;
	vrl_mutex_t a = VRL_MUTEX_NULL, b = VRL_MUTEX_NULL;
	int locked[2], unlock[2];

	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&a, VRL_SEM_HISTORY_CACHE));
	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&b, VRL_SEM_CONFIG_CACHE));
	ASSERT_EQ(0, pipe(locked));
	ASSERT_EQ(0, pipe(unlock));

	pid_t pid = fork();
	if (0 == pid)
	{
		char c = 0;

		vrl_set_common_signal_handlers();
		vrl_mutex_lock(&a);
		vrl_mutex_lock(&b);
		(void)!write(locked[1], &c, 1);

		/* the outer mutex still held after the inner one: still no termination (the
		 * signal only cuts the waits short) */
		while (1 != read(unlock[0], &c, 1) && EINTR == errno)
			;
		vrl_mutex_unlock(&b);
		(void)!write(locked[1], &c, 1);
		while (1 != read(unlock[0], &c, 1) && EINTR == errno)
			;
		vrl_mutex_unlock(&a);

		/* the exit put off ends the process here */
		_exit(0);
	}

	char c = 0;
	ASSERT_EQ(1, read(locked[0], &c, 1));
	kill(pid, SIGTERM);
	usleep(200000);
	EXPECT_EQ(0, waitpid(pid, nullptr, WNOHANG));

	ASSERT_EQ(1, write(unlock[1], &c, 1));
	ASSERT_EQ(1, read(locked[0], &c, 1));
	usleep(200000);
	EXPECT_EQ(0, waitpid(pid, nullptr, WNOHANG));

	ASSERT_EQ(1, write(unlock[1], &c, 1));
	EXPECT_EQ(EXIT_FAILURE, wait_child(pid));

	/* a process waiting for a mutex can still be stopped */
	pid = fork();
	if (0 == pid)
	{
		vrl_set_common_signal_handlers();
		(void)!read(unlock[0], &c, 1);
		vrl_mutex_lock(&a);
		_exit(0);
	}
	vrl_mutex_lock(&a);
	ASSERT_EQ(1, write(unlock[1], &c, 1));
	usleep(200000);
	kill(pid, SIGTERM);
	EXPECT_EQ(EXIT_FAILURE, wait_child(pid));
	vrl_mutex_unlock(&a);

	for (int fd : {locked[0], locked[1], unlock[0], unlock[1]})
		close(fd);

	vrl_mutex_destroy(&a);
	vrl_mutex_destroy(&b);
}

TEST(mutexs, objects_of_another_running_server_with_the_same_key_are_left_alone)
{
	conf_file conf;
	key_t sem_key = ftok(conf.path.c_str(), 'z'), shm_key = ftok(conf.path.c_str(), 'h');
	int ready[2], go[2], result[2];

	ASSERT_EQ(0, pipe(ready));
	ASSERT_EQ(0, pipe(go));
	ASSERT_EQ(0, pipe(result));

	/* the other server: its set and its attached segment, in use while this one starts */
	pid_t pid = fork();
	if (0 == pid)
	{
		vrl_mutex_t m = VRL_MUTEX_NULL;
		int id;
		char *mem;
		char c = 0;

		if (SUCCEED != vrl_mutex_create_force(&m, VRL_SEM_HISTORY_CACHE) || -1 == (id = vrl_shmget(shm_key, 4096)) ||
				(void *)-1 == (mem = (char *)shmat(id, nullptr, 0)))
		{
			_exit(2);
		}

		strcpy(mem, "history");

		if (1 != write(ready[1], &c, 1) || 1 != read(go[0], &c, 1))
			_exit(3);

		/* after the other start: still its own objects, and its lock not held by anyone */
		struct sembuf op = {VRL_SEM_HISTORY_CACHE, -1, IPC_NOWAIT | SEM_UNDO};
		c = (semget(sem_key, 0, 0600) != -1 && 0 == semop(semget(sem_key, 0, 0600), &op, 1) &&
				shmget(shm_key, 0, 0600) == id && 0 == strcmp(mem, "history")) ? 'y' : 'n';

		if (1 != write(result[1], &c, 1))
			_exit(4);

		exit(0);
	}

	char c = 0;
	ASSERT_EQ(1, read(ready[0], &c, 1));
	int their_set = semget(sem_key, 0, 0600), their_segment = shmget(shm_key, 0, 0600);
	ASSERT_NE(-1, their_set);
	ASSERT_NE(-1, their_segment);
	EXPECT_EQ(1, vrl_sem_used_by_others(their_set));
	EXPECT_EQ(1, vrl_shm_used_by_others(their_segment));

	vrl_mutex_t mine = VRL_MUTEX_NULL;
	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&mine, VRL_SEM_HISTORY_CACHE));
	int my_segment = vrl_shmget(shm_key, 8192);
	ASSERT_NE(-1, my_segment);
	EXPECT_NE(their_segment, my_segment);
	EXPECT_EQ(their_set, semget(sem_key, 0, 0600));
	EXPECT_EQ(their_segment, shmget(shm_key, 0, 0600));

	/* holding this server's lock does not hold the other's */
	vrl_mutex_lock(&mine);
	ASSERT_EQ(1, write(go[1], &c, 1));
	ASSERT_EQ(1, read(result[0], &c, 1));
	EXPECT_EQ('y', c);
	vrl_mutex_unlock(&mine);
	EXPECT_EQ(0, wait_child(pid));

	/* what the other server made went with it; this server's objects are its own */
	EXPECT_EQ(-1, semget(sem_key, 0, 0600));
	EXPECT_EQ(-1, shmget(shm_key, 0, 0600));
	struct shmid_ds ds;
	ASSERT_EQ(0, shmctl(my_segment, IPC_STAT, &ds));
	EXPECT_EQ(8192u, ds.shm_segsz);
	EXPECT_EQ(0, vrl_shmrm(my_segment));
	vrl_mutex_destroy(&mine);

	for (int fd : {ready[0], ready[1], go[0], go[1], result[0], result[1]})
		close(fd);
}
