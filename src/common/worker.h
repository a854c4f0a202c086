// The worker contract, what every process the main process forks does and may rely on:
// it takes its type and numbers from its start record and logs its start line, shows its
// title, loops for ever (the types whose work is not built yet in the idle loop here),
// and reacts to signals as the daemon start set them up.  Also the global numbering of
// the workers, which follows the fork order and the StartXXX settings.
#pragma once

#include "common/daemon.h"

/*
 * Signals a worker inherits from the daemon start (common/daemon.h):
 *   SIGTERM, SIGQUIT   the worker logs "Got signal ... Exiting ..." and ends at once;
 *   SIGINT             ignored (Ctrl+C reaches the whole group, the main process acts);
 *   SIGUSR1            runtime control (common/control.h): log-level changes act in the
 *                      handler, other commands go to the hook the worker registered with
 *                      vrl_set_sigusr_handler() (the housekeeper, the configuration syncer);
 *   SIGALRM            sets vrl_timed_out: the time-out of the caller's alarm();
 *   SIGPIPE            logged at debug level and ignored;
 *   SIGILL, SIGFPE, SIGSEGV, SIGBUS   the crash report, then the worker ends.
 * The end of a worker ends the whole server: the main process shuts everything down.
 */

/* The first step of every worker entry: copies the process type and numbers of the record
 * into the process globals (common/selfmon.h) and logs "server #%d started [%s #%d]" at
 * the always-written level. */
void vrl_init_worker(const vrl_thread_args_t *args);

/* The name a worker shows in its process title: "type #n" for types that may run several
 * processes, else "type".  The text lives in a static buffer until the next call. */
const char *vrl_worker_title_name(void);

/* The loop of a worker type whose work is not built yet: for ever, rotates the log when
 * asked to, shows "<name> [idle N sec]" and sleeps N seconds as idle.  Never returns. */
[[noreturn]] void vrl_idle_worker_loop(int sleeptime);

/* The number of workers the settings ask for: the sum of the StartXXX counts of every type
 * in the fork order (the fixed counts included). */
int vrl_get_workers_num(void);

/* The type and the number within the type of a global process number (1 to the number of
 * workers, in fork order).  SUCCEED, or FAIL for 0 (the main process) and for numbers above
 * the total. */
int get_process_info_by_thread(int local_server_num, unsigned char *local_process_type, int *local_process_num);
