// IPC keys, shared-memory segments and the process-shared mutexes: one System V
// semaphore set of 13 binary semaphores whose key comes from the configuration file's
// path.  Only the main process creates and destroys; workers inherit the ids.  A
// worker told to stop while it holds a mutex ends when it lets go of the last one.
#pragma once

#include <sys/ipc.h>
#include <sys/types.h>

typedef int vrl_mutex_t;

#define VRL_MUTEX_NULL -1

#define VRL_MUTEX_ERROR 0
#define VRL_MUTEX_OK 1

#define VRL_SEM_LOG 0
#define VRL_SEM_HISTORY_CACHE 1
#define VRL_SEM_TREND_CACHE 2
#define VRL_SEM_CACHE_IDS 3
#define VRL_SEM_CONFIG_CACHE 4
#define VRL_SEM_SELFMON 5
#define VRL_SEM_IT_SERVICES 8
#define VRL_SEM_VALUE_CACHE 9
#define VRL_SEM_VMWARE_CACHE 10
#define VRL_SEM_COUNT 13

#define VRL_NO_MUTEX -1

/* the configuration file whose path gives every IPC key; set by main */
extern char *CONFIG_FILE;

/* The IPC key of the path and the letter id, or -1 (printed). */
key_t vrl_ftok(const char *path, int id);

/* A new segment of size bytes for the key, a segment of an earlier run removed first (one
 * that another server's live process uses is left alone: the new one is then private): its
 * id, or -1 (printed). */
int vrl_shmget(key_t key, size_t size);
/* 1 when a live process other than this one created the segment and has it attached, or
 * last used the semaphore set: an object of another server whose key is the same */
int vrl_shm_used_by_others(int shm_id);
int vrl_sem_used_by_others(int sem_id);
/* marks a segment made by vrl_shmget for removal (shmctl's result) */
int vrl_shmrm(int shm_id);
/* removes what this process created and has not removed yet; at exit this runs by itself
 * in the creating process, and the crash handler calls it (async-signal-safe) */
void vrl_ipc_remove_created(void);

/* Makes mutex name semaphore number of the set, creating and initialising the set on the
 * first call; forced replaces a set an earlier run left (a set another server's live
 * process uses is left alone: the new one is then private), else the call waits for
 * whoever created it to initialise it.  SUCCEED, or FAIL (printed).  destroy() removes the set
 * (main process at exit). */
int vrl_mutex_create_ext(vrl_mutex_t *mutex, int number, unsigned char forced);
#define vrl_mutex_create(mutex, number) vrl_mutex_create_ext(mutex, number, 0)
#define vrl_mutex_create_force(mutex, number) vrl_mutex_create_ext(mutex, number, 1)
void vrl_mutex_destroy(vrl_mutex_t *mutex);

/* Takes or gives back the mutex (VRL_MUTEX_NULL: nothing), retrying an interrupted call;
 * any other failure ends the process with the caller's file and line. */
void __vrl_mutex_lock(const char *filename, int line, vrl_mutex_t *mutex);
void __vrl_mutex_unlock(const char *filename, int line, vrl_mutex_t *mutex);
#define vrl_mutex_lock(mutex) __vrl_mutex_lock(__FILE__, __LINE__, mutex)
#define vrl_mutex_unlock(mutex) __vrl_mutex_unlock(__FILE__, __LINE__, mutex)

/* from a termination handler: while this process holds a mutex, exit_func runs once it
 * has let go of the last one, and SUCCEED is returned; FAIL when it holds none */
int vrl_mutex_defer_exit(void (*exit_func)(void));
