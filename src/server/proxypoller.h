// The proxy pollers: workers that exchange configuration and data with passive proxies.
// The main process forks "StartProxyPollers" of them (proxypoller_thread); each takes
// the passive proxies whose exchange is due from the configuration cache's proxy queue,
// pushes their configuration, pulls their data and puts them back into the queue.
#pragma once

#include "common/daemon.h"

/* a proxy answers with at most this many records; a full answer is followed by another */
#define VRL_PROXY_DATA_RECORDS_MAX 1000

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void proxypoller_thread(vrl_thread_args_t *args);

/* handles at most one due passive proxy: the exchanges that are due, its last access
 * and its return to the queue; returns the number of proxies taken (0 or 1) */
int process_proxy(void);
