// IPC keys, shared-memory segments and the semaphore set behind every process-shared
// mutex.  The main process creates all of them before it forks (a stale set or
// segment left by a killed run is removed and made anew) and removes them at any exit;
// workers only lock and unlock.
#include "common/mutexs.h"
#include "common/common.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <ctime>
#include <sys/sem.h>
#include <sys/shm.h>

char *CONFIG_FILE = nullptr;

static int vrl_sem_id = -1;
static unsigned char mutexes = 0;

/*
 * What this process created, so that every exit of its creator removes it: a start that
 * fails part way or a shutdown that cannot finish leaves no segment or semaphore set
 * behind.  Workers inherit the record through fork but never act on it.  Read by the
 * crash handler too, so it is plain data.
 */
#define VRL_IPC_CREATED_MAX 32

typedef struct
{
	int id;
	key_t key;
}
vrl_ipc_created_t;

static vrl_ipc_created_t created_shm[VRL_IPC_CREATED_MAX];
static volatile sig_atomic_t created_shm_num = 0;
static key_t created_sem_key = -1;	/* key of vrl_sem_id when this process created the set */
static pid_t ipc_creator = -1;

/* the mutexes this process holds now, and the exit its termination handler put off */
static volatile sig_atomic_t mutexes_held = 0;
static volatile sig_atomic_t exit_deferred = 0;
static void (*deferred_exit)(void) = nullptr;

static void ipc_remove_at_exit(void)
{
	vrl_ipc_remove_created();
}

static void ipc_created_by_me(void)
{
	if (getpid() == ipc_creator)
		return;

	/* a process that inherited another creator's record starts its own */
	ipc_creator = getpid();
	created_shm_num = 0;
	created_sem_key = -1;
	atexit(ipc_remove_at_exit);
}

static void ipc_remember_shm(int shm_id, key_t key)
{
	ipc_created_by_me();

	if (VRL_IPC_CREATED_MAX == created_shm_num)
		return;

	created_shm[created_shm_num].id = shm_id;
	created_shm[created_shm_num].key = key;
	created_shm_num = created_shm_num + 1;
}

void vrl_ipc_remove_created(void)
{
	struct shmid_ds shm_ds;
	struct semid_ds sem_ds;
	union
	{
		int val;
		struct semid_ds *buf;
	}
	arg;

	if (getpid() != ipc_creator)
		return;

	/* only what is still the object this process made: an id may meanwhile name another */
	for (int i = 0; i < created_shm_num; i++)
	{
		if (0 == shmctl(created_shm[i].id, IPC_STAT, &shm_ds) && shm_ds.shm_cpid == ipc_creator &&
				shm_ds.shm_perm.__key == created_shm[i].key)
		{
			shmctl(created_shm[i].id, IPC_RMID, nullptr);
		}
	}

	created_shm_num = 0;

	arg.buf = &sem_ds;

	if (-1 != created_sem_key && -1 != vrl_sem_id && 0 == semctl(vrl_sem_id, 0, IPC_STAT, arg) &&
			sem_ds.sem_perm.__key == created_sem_key)
	{
		semctl(vrl_sem_id, 0, IPC_RMID, 0);
	}

	created_sem_key = -1;
}

union semun
{
	int val;
	struct semid_ds *buf;
	unsigned short *array;
};

#define VRL_SEM_RECREATE_ATTEMPTS 10

key_t vrl_ftok(const char *path, int id)
{
	key_t ipc_key;

	if (-1 == (ipc_key = ftok(path, id)))
	{
		vrl_error("cannot create IPC key for path [%s] id [%c]: %s", path, (char)id, vrl_strerror(errno));
	}

	return ipc_key;
}

/*
 * Keys come from ftok, which keeps only the low 16 bits of the file's inode: two servers
 * with different configuration files can share a key.  What an earlier run left behind
 * is replaced, but a segment that a live process of another server still has attached,
 * or a semaphore set that a live process last used, is never removed: that would stop
 * the other server.  Such a key is left to its owner and this server takes a private
 * object, which its workers inherit through fork as they inherit any other.
 */
int vrl_shm_used_by_others(int shm_id)
{
	struct shmid_ds ds;

	if (0 != shmctl(shm_id, IPC_STAT, &ds))
		return 0;

	return getpid() != ds.shm_cpid && 0 < ds.shm_nattch ? 1 : 0;
}

/* a zombie counts as gone: it has let go of everything, but waits for a parent to reap it */
static int process_alive(pid_t pid)
{
	char path[64], buf[512];
	const char *state;
	ssize_t n;
	int fd;

	if (0 >= pid)
		return 0;

	vrl_snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);

	if (-1 == (fd = open(path, O_RDONLY)))
		return ENOENT == errno ? 0 : (0 == kill(pid, 0) || EPERM == errno ? 1 : 0);

	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);

	if (0 >= n)
		return 0;

	buf[n] = '\0';

	/* "pid (name) state ...", and the name may hold anything */
	if (nullptr == (state = strrchr(buf, ')')) || ' ' != state[1])
		return 1;

	return 'Z' == state[2] || 'X' == state[2] ? 0 : 1;
}

int vrl_sem_used_by_others(int sem_id)
{
	struct semid_ds ds;
	union
	{
		int val;
		struct semid_ds *buf;
	}
	arg;

	arg.buf = &ds;

	if (0 != semctl(sem_id, 0, IPC_STAT, arg))
		return 0;

	for (unsigned long i = 0; i < ds.sem_nsems; i++)
	{
		int pid = semctl(sem_id, (int)i, GETPID);

		if (getpid() != pid && 1 == process_alive(pid))
			return 1;
	}

	return 0;
}

#define VRL_KEY_TAKEN "the IPC key 0x%lx of the %s is in use by a running process of another program whose" \
		" configuration file gives the same key: using a private %s instead"

static int shm_create(key_t key, size_t size)
{
	int shm_id;

	if (-1 != (shm_id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600)))
		ipc_remember_shm(shm_id, key);

	return shm_id;
}

int vrl_shmget(key_t key, size_t size)
{
	int shm_id;

	if (-1 != (shm_id = shm_create(key, size)))
		return shm_id;

	if (EEXIST != errno)
		goto fail;

	/* a segment of an earlier run: remove it and try once more */
	if (-1 == (shm_id = shmget(key, 0, 0600)))
	{
		vrl_error("cannot attach to existing shared memory: %s", vrl_strerror(errno));
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "vrl_shmget() removing existing shm_id:%d", shm_id);
		return -1;
	}

	if (1 == vrl_shm_used_by_others(shm_id))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, VRL_KEY_TAKEN, (unsigned long)key, "shared memory segment",
				"shared memory segment");

		if (-1 != (shm_id = shm_create(IPC_PRIVATE, size)))
			return shm_id;

		goto fail;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "vrl_shmget() removing existing shm_id:%d", shm_id);

	if (-1 == shmctl(shm_id, IPC_RMID, nullptr))
	{
		vrl_error("cannot remove existing shared memory: %s", vrl_strerror(errno));
		return -1;
	}

	if (-1 != (shm_id = shm_create(key, size)))
		return shm_id;
fail:
	vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot allocate shared memory of size %lu: %s", (unsigned long)size,
			vrl_strerror(errno));

	return -1;
}

int vrl_shmrm(int shm_id)
{
	for (int i = 0; i < created_shm_num; i++)
	{
		if (created_shm[i].id == shm_id)
		{
			created_shm[i] = created_shm[created_shm_num - 1];
			created_shm_num = created_shm_num - 1;
			break;
		}
	}

	return shmctl(shm_id, IPC_RMID, nullptr);
}

/*
 * How a lock is taken.  Most locks are held for a few microseconds and are mostly free
 * again at once: the lock is tried without waiting for up to VRL_MUTEX_SPIN_NS, the
 * process pausing a little on the processor between two tries, so that the tries do not
 * crowd the semaphore that its holder needs to release.
 *
 * A process that sleeps in a semop() that takes the semaphore is handed the lock when
 * it is released, and holds it until the scheduler runs it again: the processes behind
 * it then queue up behind each other's wake-ups, and a lock taken a few times per
 * request (trappers and pollers on the configuration cache) ends up held mostly by
 * processes that are not running.  So a process that has to sleep waits only for the
 * lock to be free (one semop() that takes and gives back the semaphore at once, which
 * leaves it free) and then tries again, among the processes that are running.  A holder
 * that dies frees the lock through SEM_UNDO as before, and wakes the waiters.
 */
#define VRL_MUTEX_SPIN_NS	200000
#define VRL_MUTEX_PAUSES	64

static int64_t mutex_clock_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);

	return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void mutex_pause(void)
{
	for (int i = 0; i < VRL_MUTEX_PAUSES; i++)
	{
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause();
#elif defined(__aarch64__)
		__asm__ __volatile__("yield" ::: "memory");
#else
		__asm__ __volatile__("" ::: "memory");
#endif
	}
}

static int semaphore_op(int number, short op)
{
	struct sembuf sem_lock;

	sem_lock.sem_num = (unsigned short)number;
	sem_lock.sem_op = op;
	sem_lock.sem_flg = SEM_UNDO | IPC_NOWAIT;

	if (0 < op)
	{
		sem_lock.sem_flg = SEM_UNDO;

		while (-1 == semop(vrl_sem_id, &sem_lock, 1))
		{
			if (EINTR != errno)
				return FAIL;
		}

		return SUCCEED;
	}

	for (;;)
	{
		int64_t deadline = 0;
		struct sembuf wait_free[2];

		for (;;)
		{
			if (0 == semop(vrl_sem_id, &sem_lock, 1))
				return SUCCEED;

			if (EAGAIN != errno && EINTR != errno)
				return FAIL;

			if (0 == deadline)
				deadline = mutex_clock_ns() + VRL_MUTEX_SPIN_NS;
			else if (mutex_clock_ns() >= deadline)
				break;

			mutex_pause();
		}

		/* sleeps until the lock is free and leaves it free */
		wait_free[0].sem_num = (unsigned short)number;
		wait_free[0].sem_op = -1;
		wait_free[0].sem_flg = 0;
		wait_free[1].sem_num = (unsigned short)number;
		wait_free[1].sem_op = 1;
		wait_free[1].sem_flg = 0;

		while (-1 == semop(vrl_sem_id, wait_free, 2))
		{
			if (EINTR != errno)
				return FAIL;
		}
	}
}

int vrl_mutex_create_ext(vrl_mutex_t *mutex, int number, unsigned char forced)
{
	int i;
	union semun semopts;
	struct semid_ds seminfo;
	key_t sem_key;
	int attempts = 0;
	const char *path = (nullptr != CONFIG_FILE ? CONFIG_FILE : ".");

	if (-1 == (sem_key = ftok(path, 'z')))
	{
		vrl_error("cannot create IPC key for path '%s', try to create for path '.': %s", path,
				vrl_strerror(errno));

		if (-1 == (sem_key = ftok(".", 'z')))
		{
			vrl_error("cannot create IPC key for path '.': %s", vrl_strerror(errno));
			return FAIL;
		}
	}

	if (-1 != vrl_sem_id)
		goto init;
lbl_create:
	if (-1 != (vrl_sem_id = semget(sem_key, VRL_SEM_COUNT, IPC_CREAT | IPC_EXCL | 0600)))
	{
		ipc_created_by_me();
		created_sem_key = sem_key;
		goto init;
	}

	if (EEXIST != errno)
	{
		vrl_error("cannot create Semaphore: %s", vrl_strerror(errno));
		return FAIL;
	}

	vrl_sem_id = semget(sem_key, VRL_SEM_COUNT, 0600);

	if (1 == forced && -1 != vrl_sem_id && 1 == vrl_sem_used_by_others(vrl_sem_id))
	{
		/* the set comes before the log: the line goes where the other semaphore errors go */
		vrl_error(VRL_KEY_TAKEN, (unsigned long)sem_key, "semaphore set", "semaphore set");
		sem_key = IPC_PRIVATE;
		goto lbl_create;
	}

	if (1 == forced)
	{
		/* a set of an earlier run: remove it and create a fresh one */
		if (0 != semctl(vrl_sem_id, 0, IPC_RMID, 0))
		{
			vrl_error("cannot recreate Vorlan semaphores for IPC key 0x%lx Semaphore ID %ld: %s",
					(unsigned long)sem_key, (long)vrl_sem_id, vrl_strerror(errno));
			exit(EXIT_FAILURE);
		}

		if (VRL_SEM_RECREATE_ATTEMPTS < ++attempts)
		{
			vrl_error("cannot recreate Vorlan semaphores for IPC key 0x%lx: too many attempts",
					(unsigned long)sem_key);
			exit(EXIT_FAILURE);
		}

		if (5 < attempts)
			sleep(1);

		vrl_sem_id = -1;
		goto lbl_create;
	}

	/* not forced: wait for whoever created the set to initialise it */
	semopts.buf = &seminfo;

	for (i = 0; i < 20; i++)
	{
		if (-1 == semctl(vrl_sem_id, 0, IPC_STAT, semopts))
		{
			vrl_error("semaphore [%i] error in semctl(IPC_STAT): %s", number, vrl_strerror(errno));
			break;
		}

		if (0 != semopts.buf->sem_otime)
			goto done;

		sleep(1);
	}

	vrl_error("semaphore [%i] not initialized", number);
	return FAIL;
init:
	semopts.val = 1;

	for (i = 0; i < VRL_SEM_COUNT; i++)
	{
		if (-1 == semctl(vrl_sem_id, i, SETVAL, semopts))
		{
			vrl_error("semaphore [%i] error in semctl(SETVAL): %s", number, vrl_strerror(errno));
			return FAIL;
		}

		/* one operation each so the set's last-operation time says it is ready */
		semaphore_op(i, -1);
		semaphore_op(i, 1);
	}
done:
	*mutex = number;
	mutexes++;

	return SUCCEED;
}

void __vrl_mutex_lock(const char *filename, int line, vrl_mutex_t *mutex)
{
	if (VRL_MUTEX_NULL == *mutex)
		return;

	if (SUCCEED != semaphore_op(*mutex, -1))
	{
		vrl_error("[file:'%s',line:%d] lock failed: %s", filename, line, vrl_strerror(errno));
		exit(EXIT_FAILURE);
	}

	/*
	 * A process told to stop while it changes a shared cache would leave it half-changed
	 * for every other process and for the flush at shutdown: its termination handler
	 * puts the exit off until it lets go of its last mutex (vrl_mutex_defer_exit).  A
	 * signal before this line finds nothing changed yet; waiting stays interruptible.
	 */
	mutexes_held = mutexes_held + 1;
}

void __vrl_mutex_unlock(const char *filename, int line, vrl_mutex_t *mutex)
{
	if (VRL_MUTEX_NULL == *mutex)
		return;

	if (SUCCEED != semaphore_op(*mutex, 1))
	{
		vrl_error("[file:'%s',line:%d] unlock failed: %s", filename, line, vrl_strerror(errno));
		exit(EXIT_FAILURE);
	}

	if (0 < mutexes_held)
		mutexes_held = mutexes_held - 1;

	if (0 == mutexes_held && 0 != exit_deferred)
		deferred_exit();
}

int vrl_mutex_defer_exit(void (*exit_func)(void))
{
	if (0 == mutexes_held)
		return FAIL;

	deferred_exit = exit_func;
	exit_deferred = 1;

	return SUCCEED;
}

void vrl_mutex_destroy(vrl_mutex_t *mutex)
{
	if (VRL_MUTEX_NULL == *mutex)
		return;

	/* the last mutex gone takes the whole set with it */
	if (0 == --mutexes && -1 != vrl_sem_id)
	{
		semctl(vrl_sem_id, 0, IPC_RMID, 0);
		vrl_sem_id = -1;
		created_sem_key = -1;
	}

	*mutex = VRL_MUTEX_NULL;
}
