// The configuration and history caches in shared memory and what their callers exchange
// with them.  For now it holds the host-availability change records, which the pollers,
// the proxy data intake and the database statement builder share.
#pragma once

#include "common/common.h"

/* interface kinds of host availability, the index of vrl_host_availability_t.agents */
#define VRL_AVAILABILITY_AGENT 0
#define VRL_AVAILABILITY_SNMP 1
#define VRL_AVAILABILITY_IPMI 2
#define VRL_AVAILABILITY_JMX 3
#define VRL_AVAILABILITY_KINDS 4

/* availability of an interface kind */
#define VRL_HOST_AVAILABILITY_UNKNOWN 0
#define VRL_HOST_AVAILABILITY_AVAILABLE 1
#define VRL_HOST_AVAILABILITY_UNAVAILABLE 2

/* which members of a vrl_agent_availability_t carry a change */
#define VRL_AVAILABILITY_SET_AVAILABLE 0x01
#define VRL_AVAILABILITY_SET_ERROR 0x02
#define VRL_AVAILABILITY_SET_ERRORS_FROM 0x04
#define VRL_AVAILABILITY_SET_DISABLE_UNTIL 0x08
#define VRL_AVAILABILITY_SET_ALL                                                                    \
	(VRL_AVAILABILITY_SET_AVAILABLE | VRL_AVAILABILITY_SET_ERROR | VRL_AVAILABILITY_SET_ERRORS_FROM | \
			VRL_AVAILABILITY_SET_DISABLE_UNTIL)

/* availability of one interface kind of a host */
typedef struct
{
	unsigned char flags; /* VRL_AVAILABILITY_SET_* */
	unsigned char available;
	char *error; /* heap text */
	int errors_from;
	int disable_until;
}
vrl_agent_availability_t;

/* availability changes of one host, the kinds in the order agent, SNMP, IPMI, JMX */
struct vrl_host_availability_t
{
	uint64_t hostid;
	vrl_agent_availability_t agents[VRL_AVAILABILITY_KINDS];
};

void vrl_host_availability_init(vrl_host_availability_t *availability, uint64_t hostid);
void vrl_host_availability_clean(vrl_host_availability_t *availability);
void vrl_host_availability_free(vrl_host_availability_t *availability);
int vrl_host_availability_is_set(const vrl_host_availability_t *ha);
