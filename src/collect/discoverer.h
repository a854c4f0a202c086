// The discoverers: workers that run the network discovery rules of the database.  The
// main process forks "StartDiscoverers" of them (discoverer_thread); each takes the rules
// whose id modulo their number is its own.
#pragma once

#include "collect/discovery.h"
#include "common/daemon.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void discoverer_thread(vrl_thread_args_t *args);

/*
 * One check of a discovery rule on one port of an address: SUCCEED when the service
 * answered as the check expects, FAIL otherwise.  value (a heap text the caller frees) is
 * what an agent or SNMP check received, else empty.
 */
int discover_service(const vrl_db_dcheck_t *dcheck, const char *ip, int port, char **value);
