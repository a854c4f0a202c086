// The escalators: workers that execute the operations of the escalation steps.  The main
// process forks "StartEscalators" of them (escalator_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void escalator_thread(vrl_thread_args_t *args);
