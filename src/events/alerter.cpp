// Alerter process.  Until the media are built it only starts, shows its title and
// sleeps as idle.
#include "events/alerter.h"
#include "common/common.h"
#include "common/worker.h"

void alerter_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(5);
}
