// The alerter: the worker that sends the pending alerts through their media and records
// success, retries and failure.  The main process forks one (alerter_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void alerter_thread(vrl_thread_args_t *args);
