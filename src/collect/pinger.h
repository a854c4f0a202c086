// The ICMP pingers: workers that check the due ICMP items of the configuration cache
// with the fping program.  The main process forks "StartPingers" of them (pinger_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void pinger_thread(vrl_thread_args_t *args);
