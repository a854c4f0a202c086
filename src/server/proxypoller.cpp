// Proxy poller processes.  Until the passive proxy exchange is built a proxy poller only
// starts, shows its title and sleeps as idle.
#include "server/proxypoller.h"
#include "common/common.h"
#include "common/worker.h"

void proxypoller_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(5);
}
