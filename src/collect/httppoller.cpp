// HTTP poller processes.  Until web scenarios are built an HTTP poller only starts,
// shows its title and sleeps as idle.
#include "collect/httppoller.h"
#include "common/common.h"
#include "common/worker.h"

void httppoller_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(5);
}
