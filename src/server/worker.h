// What every worker process does first (the worker contract): take its process type and
// numbers into the process globals and log its start line.  Also the loop of worker types
// whose work is not built yet: they start, show their title and sleep as idle.
#pragma once

#include "common/daemon.h"

/* the process globals from the record, then "server #%d started [%s #%d]" */
void vrl_init_worker(const vrl_thread_args_t *args);

/* "type #n" for types that may run several processes, else "type" (process titles) */
const char *vrl_worker_title_name(void);

/* runs for ever: log housekeeping, title "<name> [idle N sec]", sleep N seconds as idle */
[[noreturn]] void vrl_idle_worker_loop(int sleeptime);
