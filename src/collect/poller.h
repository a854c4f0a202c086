// The pollers: workers that take due items from the configuration cache's queues and
// check them.  The main process forks normal, unreachable, IPMI and Java pollers, each
// with its poller type byte as argument (poller_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up, whose args points to the poller type byte; never returns */
void poller_thread(vrl_thread_args_t *args);
