// VMware monitoring: the VMware collectors keep a cache of VMware services, hypervisors,
// virtual machines, datastores and performance counters in one shared segment (mutex 10),
// from which the VMware items are answered.  The main process creates the cache at
// start-up when collectors are configured and forks "StartVMwareCollectors" of them.
#pragma once

#include "common/daemon.h"

/* creates the cache segment ("VMwareCacheSize") and its mutex; exits 1 on failure */
void vrl_vmware_init(void);
/* removes the cache's mutex and segment at shutdown */
void vrl_vmware_destroy(void);

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void vmware_thread(vrl_thread_args_t *args);
