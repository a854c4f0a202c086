// Deletion cascades: hosts, items, triggers, graphs, web scenarios, host groups, host
// prototypes and group prototypes are deleted together with what depends on them
// (discovered children, graphs and triggers of deleted items, action conditions, map and
// screen elements, user profile entries) and leave housekeeper rows for the history of
// every deleted item.  Called inside the caller's transaction by discovery and actions.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "events/actions.h"

/* network-map element types */
#define VRL_SYSMAP_ELEMENT_TYPE_HOST 0
#define VRL_SYSMAP_ELEMENT_TYPE_TRIGGER 2
#define VRL_SYSMAP_ELEMENT_TYPE_HOST_GROUP 3

/* screen element resource types */
#define VRL_SCREEN_RESOURCE_GRAPH 0
#define VRL_SCREEN_RESOURCE_SIMPLE_GRAPH 1
#define VRL_SCREEN_RESOURCE_PLAIN_TEXT 3
#define VRL_SCREEN_RESOURCE_HOSTS_INFO 4
#define VRL_SCREEN_RESOURCE_TRIGGERS_INFO 5
#define VRL_SCREEN_RESOURCE_HOSTGROUP_TRIGGERS 9
#define VRL_SCREEN_RESOURCE_HOST_TRIGGERS 10
#define VRL_SCREEN_RESOURCE_TRIGGERS_OVERVIEW 14
#define VRL_SCREEN_RESOURCE_DATA_OVERVIEW 16

/*
 * Every operation takes sorted ids and works inside the caller's transaction; an empty
 * id vector does nothing.  The vectors passed in may be extended (items discovered from
 * the items to delete join the list) or reduced (groups that may not be deleted leave it).
 */
void DBdelete_hosts(vrl_vector_uint64_t *hostids);
void DBdelete_hosts_with_prototypes(vrl_vector_uint64_t *hostids);
void DBdelete_items(vrl_vector_uint64_t *itemids);
void DBdelete_httptests(vrl_vector_uint64_t *httptestids);
void DBdelete_triggers(vrl_vector_uint64_t *triggerids);
void DBdelete_trigger_hierarchy(vrl_vector_uint64_t *triggerids);
void DBdelete_graphs(vrl_vector_uint64_t *graphids);
void DBdelete_graph_hierarchy(vrl_vector_uint64_t *graphids);
void DBdelete_groups(vrl_vector_uint64_t *groupids);
void DBdelete_host_prototypes(vrl_vector_uint64_t *host_prototypeids);
void DBgroup_prototypes_delete(vrl_vector_uint64_t *group_prototypeids);

/* disables the actions whose conditions of that type name the element and removes
 * those conditions; the statements run at once */
void DBdelete_action_conditions(int conditiontype, uint64_t elementid);

/* the ids of screen elements, map elements and profile entries that show the given
 * objects, appended to the first vector and sorted */
void DBget_screenitems_by_resource_types_ids(vrl_vector_uint64_t *screenitemids, const int *types, int types_num,
		const vrl_vector_uint64_t *resourceids);
void DBget_sysmapelements_by_element_type_ids(vrl_vector_uint64_t *selementids, int elementtype,
		const vrl_vector_uint64_t *elementids);
void DBget_profiles_by_source_idxs_values(vrl_vector_uint64_t *profileids, const char *source,
		const char **idxs, int idxs_num, const vrl_vector_uint64_t *value_ids);
