// SNMP trapper process.  Until the trap file reader is built it only starts, shows its
// title and sleeps as idle.
#include "collect/snmptrapper.h"
#include "common/common.h"
#include "common/worker.h"

void snmptrapper_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(1);
}
