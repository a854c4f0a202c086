// The proxy pollers: workers that exchange configuration and data with passive proxies.
// The main process forks "StartProxyPollers" of them (proxypoller_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void proxypoller_thread(vrl_thread_args_t *args);
