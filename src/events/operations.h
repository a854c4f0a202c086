// The host operations of network-discovery and auto-registration actions: add or remove
// the host of the event, enable or disable it, set its inventory mode, put it into or
// take it out of host groups, link or unlink templates.  process_actions runs them at
// once for a matching event, inside the transaction of the process that raised it.  The
// template, interface, inventory and host deletion work is done by the discovery and
// template library, which registers it here at start (vrl_register_host_operations).
#pragma once

#include "common/common.h"
#include "common/algodefs.h"

struct vrl_db_event_t;

/* the id lists arrive sorted and without duplicates; events of a source or object an
 * operation does not take are ignored */
void op_host_add(const struct vrl_db_event_t *event);
void op_host_del(const struct vrl_db_event_t *event);
void op_host_enable(const struct vrl_db_event_t *event);
void op_host_disable(const struct vrl_db_event_t *event);
void op_host_inventory_mode(const struct vrl_db_event_t *event, int inventory_mode);
void op_groups_add(const struct vrl_db_event_t *event, vrl_vector_uint64_t *groupids);
void op_groups_del(const struct vrl_db_event_t *event, vrl_vector_uint64_t *groupids);
void op_template_add(const struct vrl_db_event_t *event, vrl_vector_uint64_t *templateids);
void op_template_del(const struct vrl_db_event_t *event, vrl_vector_uint64_t *templateids);

/*
 * The operations of one event run between these: the host that one of them finds or makes
 * for the event (add_discovered_host) serves the ones after it, which would find it again
 * with its interface added, instead of being looked up anew; removing the host ends that.
 * Outside them every operation looks the host up.
 */
void op_host_lookup_begin(const struct vrl_db_event_t *event);
void op_host_lookup_end(void);

/* the host of a discovery event, found through its addresses (0 when none) */
uint64_t select_discovered_host(const struct vrl_db_event_t *event);
/* the host of a discovery or auto-registration event, created when there is none (0 when
 * none could be found or made) */
uint64_t add_discovered_host(const struct vrl_db_event_t *event);
/* links the host to the groups it is not in yet; ids already linked leave the vector */
void add_discovered_host_groups(uint64_t hostid, vrl_vector_uint64_t *groupids);

/*
 * What the operations need of the template library, all inside the caller's transaction:
 * linking and unlinking templates (SUCCEED or FAIL, the vectors edited in place), finding
 * or adding an interface of a host that exists, setting the inventory row and deleting
 * hosts with their prototypes.  Until they are registered, adding interfaces to hosts
 * found, setting inventory modes, deleting hosts and linking templates are not done (a
 * debug line says so).  A host made by the operations is written with its inventory row,
 * interface and group here.
 */
typedef struct
{
	int (*copy_template_elements)(uint64_t hostid, vrl_vector_uint64_t *templateids);
	int (*delete_template_elements)(uint64_t hostid, vrl_vector_uint64_t *templateids);
	uint64_t (*add_interface)(uint64_t hostid, unsigned char type, unsigned char useip, const char *ip,
			const char *dns, unsigned short port);
	void (*set_host_inventory)(uint64_t hostid, int inventory_mode);
	void (*delete_hosts_with_prototypes)(vrl_vector_uint64_t *hostids);
}
vrl_host_operations_t;

/* sets the operations once at start, before the workers are forked */
void vrl_register_host_operations(const vrl_host_operations_t *operations);
