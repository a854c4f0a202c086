// The timers: workers that evaluate time-based triggers and update maintenance periods.
// The main process forks "StartTimers" of them (timer_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void timer_thread(vrl_thread_args_t *args);
