// The SNMP trapper: the worker that reads the trap file written by an outside trap
// receiver and matches the traps to items.  The main process forks it when
// "StartSNMPTrapper" is 1 (snmptrapper_thread).
#pragma once

#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void snmptrapper_thread(vrl_thread_args_t *args);

/* one trap as the reader cut it from the file: the sender's address, the text before the
 * record's marker on its line, and the body */
typedef void (*vrl_trap_record_func_t)(const char *addr, const char *prefix, const char *body);

/* The record cutting of the trap file's reader, exposed for the fuzz target: data is
 * taken as reads of the file would bring it, behind what the last one left, and every
 * whole record goes to process; with last the rest is a whole record too (the file ends). */
void snmptrap_take(const char *data, size_t len, int last, vrl_trap_record_func_t process);
