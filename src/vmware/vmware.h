// VMware monitoring: the VMware collectors keep a cache of VMware services, hypervisors,
// virtual machines, datastores and performance counters in one shared segment (mutex 10),
// from which the VMware items are answered.  The main process creates the cache at
// start-up when collectors are configured, registers the VMware checks with the simple
// and internal checks, and forks "StartVMwareCollectors" collectors.
#pragma once

#include "collect/checks_vmware.h"
#include "common/daemon.h"

/* creates the cache segment ("VMwareCacheSize") and its mutex; exits 1 on failure */
void vrl_vmware_init(void);
/* removes the cache's mutex and segment at shutdown */
void vrl_vmware_destroy(void);

/* the used and total bytes of the cache's heap; FAIL when the cache was never created */
int vrl_vmware_get_statistics(vrl_vmware_stats_t *stats);

/* hands the VMware key table, the event-log check and the cache statistics to the
 * simple and internal checks; called once by the main process before it forks */
void vrl_vmware_register_checks(void);

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
[[noreturn]] void vmware_thread(vrl_thread_args_t *args);
