// Discoverer processes.  Until network discovery is built a discoverer only starts,
// shows its title and sleeps as idle.
#include "collect/discoverer.h"
#include "common/common.h"
#include "common/worker.h"

void discoverer_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(60);
}
