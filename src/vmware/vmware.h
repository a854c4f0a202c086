// VMware monitoring: the VMware collectors keep a cache of VMware services, hypervisors,
// virtual machines, datastores and performance counters in one shared segment (mutex 10),
// from which the VMware items are answered.  The main process creates the cache at
// start-up when collectors are configured and forks "StartVMwareCollectors" of them; the
// internal checks read the cache's figures.
#pragma once

#include "common/daemon.h"

#include <cstdint>

/* creates the cache segment ("VMwareCacheSize") and its mutex; exits 1 on failure */
void vrl_vmware_init(void);
/* removes the cache's mutex and segment at shutdown */
void vrl_vmware_destroy(void);

/* the VMware cache's heap: bytes in use and in all */
typedef struct
{
	uint64_t memory_used;
	uint64_t memory_total;
}
vrl_vmware_stats_t;

/* the used and total bytes of the cache's heap; FAIL when the cache was never created */
int vrl_vmware_get_statistics(vrl_vmware_stats_t *stats);

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
[[noreturn]] void vmware_thread(vrl_thread_args_t *args);
