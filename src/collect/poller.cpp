// Poller processes.  Until the checks are built a poller only starts, shows its title
// and sleeps as idle, as long as a poller would wait for its next due item at most.
#include "collect/poller.h"
#include "common/common.h"
#include "common/worker.h"

void poller_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(5);
}
