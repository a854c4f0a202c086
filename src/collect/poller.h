// The pollers: workers that take due items from the configuration cache's queues, check
// them by item type, keep the hosts' availability per interface kind from the outcome,
// hand values and errors to the history cache and put the items back into their queue.
// The main process forks normal, unreachable, IPMI and Java pollers, each with its
// poller type byte as argument (poller_thread).
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"
#include "common/daemon.h"

/* the interface kind of item types that keep no availability (the kinds are the
 * VRL_AVAILABILITY_* indexes of vrl_host_availability_t) */
#define VRL_AGENT_KIND_NONE 255

/* process entry; args: the vrl_thread_args_t of the start-up, whose args points to the poller type byte; never returns */
void poller_thread(vrl_thread_args_t *args);

/* one pass over the due items of the poller type: the number of items processed (0 when
 * none was due); nextcheck gets the time the queue is due next, or -1 when it is empty */
int get_values(unsigned char poller_type, int *nextcheck);

/* the availability of one interface kind of the host copy (all four members, flags 15)
 * into availability->agents[agent]; FAIL for a kind other than agent, SNMP, IPMI, JMX */
int host_get_availability(const vrl_dc_host_t *dc_host, unsigned char agent, vrl_host_availability_t *availability);

/* writes the set members of the record to the hosts table in a transaction of its own;
 * FAIL when nothing is set (nothing is written) */
int db_host_update_availability(const vrl_host_availability_t *availability);

/* frees a heap result and what it holds (the clean function of additional results) */
void free_result_ptr(vrl_result_t *result);
