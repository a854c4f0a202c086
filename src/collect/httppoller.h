// The HTTP pollers: workers that run the due web scenarios of the database.  The main
// process forks "StartHTTPPollers" of them (httppoller_thread); each takes the scenarios
// whose id modulo their number is its own.
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void httppoller_thread(vrl_thread_args_t *args);
