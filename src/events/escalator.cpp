// Escalator processes.  Until escalations are built an escalator only starts, shows its
// title and sleeps as idle, at most as long as an escalator waits between passes.
#include "events/escalator.h"
#include "common/common.h"
#include "common/worker.h"

void escalator_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(3);
}
