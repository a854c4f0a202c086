// Timer processes.  Until time-based triggers and maintenance are built a timer only
// starts, shows its title and sleeps as idle.
#include "server/timer.h"
#include "common/common.h"
#include "common/worker.h"

void timer_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(30);
}
