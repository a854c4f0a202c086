// The proxy pollers: workers that exchange configuration and data with passive proxies.
// The main process forks "StartProxyPollers" of them (proxypoller_thread); each takes
// the passive proxies whose exchange is due from the configuration cache's proxy queue,
// pushes their configuration, pulls their data and puts them back into the queue.
#pragma once

#include "common/daemon.h"

/* a proxy answers with at most this many records; a full answer is followed by another */
#define VRL_PROXY_DATA_RECORDS_MAX 1000

/* full answers of one kind taken in one pass at most: a proxy whose answers stay full
 * (a large backlog, or one that never drops what it sent) must not keep the poller from
 * the other proxies; the rest comes at the proxy's next data exchange */
#define VRL_PROXY_DATA_PULLS_MAX 100

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void proxypoller_thread(vrl_thread_args_t *args);

/* handles at most one due passive proxy: the exchanges that are due, its last access
 * and its return to the queue; returns the number of proxies taken (0 or 1) */
int process_proxy(void);
