// The housekeeper: the worker that deletes old history, trends, events, sessions, alarms
// and audit records and the data of deleted items.  The main process forks one
// (housekeeper_thread); "housekeeper_execute" wakes it through its runtime-control hook.
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void housekeeper_thread(vrl_thread_args_t *args);

/* the runtime-control hook: acts on "housekeeper_execute" only */
void vrl_housekeeper_sigusr_handler(int flags);
