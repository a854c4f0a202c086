// Daemon start: gives up root, detaches from the terminal, writes and locks the PID file,
// installs the signal handlers every later process inherits and goes on in the program's
// main body (the server's MAIN_VORLAN_ENTRY, server/server.h, which main() registers).  Also the fork helpers the main process
// starts its workers with, and the flags through which a termination signal or the death
// of a worker asks the main process's loop for the shutdown.
#pragma once

#include <csignal>
#include <sys/types.h>

/* given by the main process to every worker entry */
typedef struct
{
	int server_num;			/* global process number, from 1 (the main process is 0) */
	int process_num;		/* number within the process type, from 1 */
	unsigned char process_type;
	void *args;			/* type-specific: poller type byte, listening socket, or null */
}
vrl_thread_args_t;

/* a worker entry: never returns */
typedef void (*vrl_thread_entry_t)(vrl_thread_args_t *args);

/* pid of the main process, set when the handlers are installed */
extern pid_t sig_parent_pid;
/* pid of the process that owns the PID file */
extern pid_t parent_pid;
/* 1 once the main process began to shut down: later termination and child signals are ignored */
extern volatile sig_atomic_t sig_exiting;

/* the main process's worker pids in fork order (index i: server_num i + 1); null before the
 * workers are forked and once the shutdown has begun; a slot is 0 once its process was told
 * to stop and -1 after a failed fork */
extern pid_t *threads;
extern int threads_num;

/* The program's main body, in which daemon_start() goes on: the server's MAIN_VORLAN_ENTRY.
 * main() registers it before daemon_start(); the library below the server cannot name it. */
typedef int (*vrl_main_entry_t)(int flags);
void vrl_set_main_entry(vrl_main_entry_t entry);

/* Turns the process into the daemon: gives up root unless allow_root (switching to user,
 * "vorlan" when null), detaches from the terminal unless flags has VRL_TASK_FLAG_FOREGROUND,
 * writes and locks the PID file ("PidFile") and installs the signal handlers, then goes on
 * in the registered main body and returns what it returns (it does not come back in normal
 * operation).  Every failure is printed on standard error and ends the program with 1. */
int daemon_start(int allow_root, const char *user, unsigned int flags);
void daemon_stop(void);

/* Creates the PID file and keeps it write-locked while the process runs (the lock is
 * taken before the file is truncated): SUCCEED, or FAIL after printing the reason (another
 * server runs, or the file cannot be written).  read() answers the pid it holds: SUCCEED,
 * or FAIL with the reason in error.  drop() unlocks and removes it. */
int create_pid_file(const char *pidfile);
int read_pid_file(const char *pidfile, pid_t *pid, char *error, size_t max_error_len);
void drop_pid_file(const char *pidfile);

/* Installs the termination, crash and alarm handlers every process inherits, and the main
 * process's child handler (a stopped child is not reported). */
void vrl_set_common_signal_handlers(void);
void vrl_set_child_signal_handler(void);
/* the per-process runtime-control hook, called from the SIGUSR1 handler with the value */
typedef void (*vrl_sigusr_handler_t)(int flags);
void vrl_set_sigusr_handler(vrl_sigusr_handler_t handler);
vrl_sigusr_handler_t vrl_get_sigusr_handler(void);

/* The name of a signal for log lines ("SIGTERM", ...; "unknown"). */
const char *get_signal_name(int sig);

/* Sets the core size limit to 0: SUCCEED, or FAIL (logged). */
int vrl_coredump_disable(void);

/* fork() with the standard streams flushed first; the child_ form also holds back the
 * termination and child signals until the child has set itself up, and the child reaps
 * its own children.  thread_start() forks a worker that runs entry(args) and ends with
 * _exit(): the child's pid, or -1 (logged). */
pid_t vrl_fork(void);
pid_t vrl_child_fork(void);
pid_t vrl_thread_start(vrl_thread_entry_t entry, vrl_thread_args_t *args);

/* This process's id (the one a worker's messages carry). */
pid_t vrl_get_thread_id(void);

/*
 * The main process's termination (SIGINT, SIGQUIT, SIGTERM) and child (SIGCHLD) handlers
 * only record what happened and set sig_exiting; the main process's loop and the steps of
 * its start-up look at vrl_shutdown_requested() and then run the shutdown themselves, so
 * that no database, cache or log work ever runs inside a signal handler.
 */
#define VRL_SHUTDOWN_NONE 0
#define VRL_SHUTDOWN_SIGNAL 1	/* a termination signal */
#define VRL_SHUTDOWN_CHILD 2	/* a child process ended */

int vrl_shutdown_requested(void);
/* logs why the shutdown began, as the handler recorded it, and frees the TLS state */
void vrl_shutdown_log_reason(void);
/* blocks (SIG_BLOCK) or restores the termination and child signals around a wait */
void vrl_block_shutdown_signals(sigset_t *orig_mask);

/*
 * What a worker ended by a termination or crash signal would otherwise leave behind: the
 * process group of the command it runs (0: none) and the temporary file of that run (null:
 * none).  Named before the group or the file exists and forgotten once it is gone; the
 * worker's exit then sends SIGKILL to the group and removes the file, both of which are
 * safe inside a signal handler.  A path too long to keep is not removed.
 */
void vrl_exit_kill_group(pid_t pgid);
void vrl_exit_remove_file(const char *path);
