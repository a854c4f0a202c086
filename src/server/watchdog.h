// The database watchdog: the worker that checks the database connection and notifies
// the administrators while the database is down.  The main process forks one
// (watchdog_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void watchdog_thread(vrl_thread_args_t *args);
