// ICMP pinger processes.  Until ICMP checks are built a pinger only starts, shows its
// title and sleeps as idle.
#include "collect/pinger.h"
#include "common/common.h"
#include "common/worker.h"

void pinger_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(5);
}
