// The discoverers: workers that run the network discovery rules of the database.  The
// main process forks "StartDiscoverers" of them (discoverer_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void discoverer_thread(vrl_thread_args_t *args);
