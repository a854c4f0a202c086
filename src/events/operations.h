// The host operations of network-discovery and auto-registration actions: add or remove
// the host of the event, enable or disable it, set its inventory mode, put it into or
// take it out of host groups, link or unlink templates.  process_actions runs them at
// once for a matching event, inside the transaction of the process that raised it.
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
