// The database-side operations on hosts.  Deletion cascades: hosts, items, triggers,
// graphs, web scenarios, host groups, host prototypes and group prototypes are deleted
// together with what depends on them and leave housekeeper rows for the history of every
// deleted item.  Templates are linked to and unlinked from hosts with their elements, host
// interfaces found or added and inventory rows kept.  Called inside the caller's
// transaction by discovery and by the host operations of actions.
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

/* ---- templates, interfaces and inventory --------------------------------------------- */

/*
 * Links the templates to the host: they are checked against each other and against the
 * host, then the link rows and the host's copies of every template element are written.
 * Ids already linked are removed from lnk_templateids.  The link is written whole or not
 * at all: inside the caller's transaction a failure after the checks goes back to where
 * the link started, so the rest of the transaction stays.  FAIL when the link was refused
 * or failed: a warning names the templates and the host, and the reason goes to *error
 * when error is not null.
 */
int DBcopy_template_elements(uint64_t hostid, vrl_vector_uint64_t *lnk_templateids, char **error = nullptr);

/* unlinks the templates (sorted; ids that are not linked are removed from the vector) and
 * deletes what the host inherited from them, sparing what still belongs elsewhere; FAIL
 * with a warning when the templates that stay do not go together (nothing changes) */
int DBdelete_template_elements(uint64_t hostid, vrl_vector_uint64_t *del_templateids, char **error = nullptr);

/* the templates linked to the host, appended and sorted */
void get_templates_by_hostid(uint64_t hostid, vrl_vector_uint64_t *templateids);

/* SUCCEED when the templates can be linked to one host together, else FAIL with the reason */
int validate_linked_templates(const vrl_vector_uint64_t *templateids, char *error, size_t max_error_len);

/* the technical names of the templates, quoted and joined by ", " (a new text) */
char *get_template_names(const vrl_vector_uint64_t *templateids);

/* the host's interface of the type with the address and port (the port of a stored
 * interface may be a user macro), added when there is none; the first of its type is the
 * main one.  ip and dns are compared and stored cut to their columns. */
uint64_t DBadd_interface(uint64_t hostid, unsigned char type, unsigned char useip, const char *ip, const char *dns,
		unsigned short port);

/* the host's inventory row with the mode: added, or updated when the mode differs */
void DBadd_host_inventory(uint64_t hostid, int inventory_mode);
void DBset_host_inventory(uint64_t hostid, int inventory_mode);

/* gives the host operations of discovery and auto-registration actions the template,
 * interface, inventory and deletion operations above; lld_register_hooks() calls it */
void vrl_register_lld_host_operations(void);
