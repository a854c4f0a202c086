// Database watchdog process.  Until the watchdog is built it only starts, shows its
// title and sleeps as idle.
#include "server/watchdog.h"
#include "common/common.h"
#include "common/worker.h"

void watchdog_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(60);
}
