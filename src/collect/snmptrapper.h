// The SNMP trapper: the worker that reads the trap file written by an outside trap
// receiver and matches the traps to items.  The main process forks it when
// "StartSNMPTrapper" is 1 (snmptrapper_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void snmptrapper_thread(vrl_thread_args_t *args);
