// The configuration cache: the shared-memory copy of the monitoring configuration, kept
// in step with the database by DCsync_configuration, with the item and proxy queues,
// host availability and trigger locks.  Every process reads it through the operations
// below, which copy records out under the cache lock into the records of
// cache/dbcache.h and write changes back through setters.  The cache's own layout and
// its loaders are internal to src/cache (cache/dbconfig_local.h).
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "common/comms.h"
#include "cache/dbcache.h"
#include "db/db.h"

#include <ctime>

/******************************************************************************
 * the clock of the cache                                                     *
 ******************************************************************************/

/*
 * Every "now" the cache takes (scheduling, availability reset, maintenance, data
 * expected times, queue report) comes from vrl_dc_time(): time(NULL), or the hook when
 * one is set, so that tests drive the cache's clock without sleeping.  The server never
 * sets the hook.
 */
typedef time_t (*vrl_dc_time_func_t)(void);
extern vrl_dc_time_func_t vrl_dc_time_hook;
time_t vrl_dc_time(void);

/******************************************************************************
 * life cycle and memory figures                                              *
 ******************************************************************************/

/* Creates the cache's lock, its segment ("CacheSize") and string pool and the empty
 * containers.  Called once by the main process before any worker exists; a failure ends
 * the process. */
void init_configuration_cache(void);

/* Destroys the segment, the string pool and the lock at server exit. */
void free_configuration_cache(void);

/* Memory figures of the whole cache, string pool included, read without the lock: a
 * pointer to a static uint64 (a double for VRL_CONFSTATS_BUFFER_PFREE) that the next call
 * overwrites; null for an unknown code. */
#define VRL_CONFSTATS_BUFFER_TOTAL 1
#define VRL_CONFSTATS_BUFFER_USED 2
#define VRL_CONFSTATS_BUFFER_FREE 3
#define VRL_CONFSTATS_BUFFER_PFREE 4
void *DCconfig_get_stats(int request);

/*
 * Room for what discovery makes.  Items, triggers and hosts that low-level discovery
 * creates from a peer's value enter the cache with the next synchronisation; so that no
 * value can fill it, discovery creates them only while the cache stays below
 * VRL_DC_DISCOVERY_FILL per cent of each of its two segments, counting what they will take
 * there.  A size is an estimate in bytes of the cache's own segment (records) and of the
 * string pool (texts); DCconfig_size_add() adds what num records of a kind take with the
 * containers that index them (an item of the kind that takes most), DCconfig_size_add_item()
 * what one item of those settings takes, DCconfig_size_add_text() one text of len bytes
 * that the pool does not hold yet.
 *
 * DCconfig_room_reserve() sets *granted to the part of wanted that fits below the fill,
 * less what other discovery runs reserved or created that the cache has not loaded yet,
 * and reserves it (nothing while the last synchronisation had to leave rows of the
 * database out for want of room); DCconfig_room_release() gives back the reservation and
 * counts created (at most what was granted) as made until the next synchronisation has
 * loaded it.
 */
#define VRL_DC_DISCOVERY_FILL 90

typedef struct
{
	uint64_t records;
	uint64_t texts;
}
vrl_dc_size_t;

#define VRL_DC_SIZE_ITEM 0
#define VRL_DC_SIZE_TRIGGER 1
#define VRL_DC_SIZE_FUNCTION 2
#define VRL_DC_SIZE_HOST 3
#define VRL_DC_SIZE_INTERFACE 4
#define VRL_DC_SIZE_HOSTMACRO 5
#define VRL_DC_SIZE_TRIGDEP 6

void DCconfig_size_add(vrl_dc_size_t *size, int kind, uint64_t num);
void DCconfig_size_add_item(vrl_dc_size_t *size, unsigned char type, unsigned char value_type, unsigned char delta,
		const char *trapper_hosts, const char *key);
void DCconfig_size_add_text(vrl_dc_size_t *size, size_t len);
void DCconfig_room_reserve(const vrl_dc_size_t *wanted, vrl_dc_size_t *granted);
void DCconfig_room_release(const vrl_dc_size_t *granted, const vrl_dc_size_t *created);

/******************************************************************************
 * synchronisation                                                            *
 ******************************************************************************/

/* One synchronisation of the whole cache with the database (the configuration syncer,
 * and the main process once at start).  A database that fails absorbs the pass: nothing
 * is synchronised then. */
void DCsync_configuration(void);

/* Loads the global settings row alone, before the first DCsync_configuration() (main
 * process at start); a failed select counts as an empty table. */
void DCload_config(void);

/* The macro expansion of interface addresses, above the cache (events library, registered
 * by vrl_events_register_hooks(), events/events.h): the synchronisation keeps an address
 * with the macros of the interface's host expanded, the text changed in place.  Until it
 * is registered the addresses keep their macros. */
typedef void (*vrl_dc_address_macros_func_t)(const vrl_dc_host_t *host, char **address);
void DCset_interface_address_hook(vrl_dc_address_macros_func_t func);

/******************************************************************************
 * item queues and scheduling                                                 *
 ******************************************************************************/

/* SUCCEED for the items the server polls itself even for hosts monitored by a proxy
 * (aggregate, calculated, and the internal host maintenance and proxy last-access keys);
 * FAIL otherwise. */
int is_item_processed_by_server(unsigned char type, const char *key);

/* The next check of the first item in the queue of the poller kind, or FAIL when the
 * queue is empty.  Takes the lock. */
int DCconfig_get_poller_nextcheck(unsigned char poller_type);

/* Takes the due items of the poller kind's queue as copies into the caller's array and
 * returns their number.  The array holds at least 128 entries for the pinger, 32 for the
 * Java poller and the SNMP maximum for the normal poller; the caller cleans each copy
 * (DCconfig_clean_items) and hands every item back (DCpoller_requeue_items or
 * DCrequeue_items). */
int DCconfig_get_poller_items(unsigned char poller_type, vrl_dc_item_t *items);

/* Puts num checked items back into their queues with their new state, last clock, log
 * position (lastlogsizes and mtimes may be null) and check result code.  Takes the lock. */
void DCrequeue_items(const uint64_t *itemids, const unsigned char *states, const int *lastclocks,
		const uint64_t *lastlogsizes, const int *mtimes, const int *errcodes, size_t num);

/* DCrequeue_items(), and under the same lock the queue's next check in nextcheck, as
 * DCconfig_get_poller_nextcheck() would answer it: how long the poller may sleep. */
void DCpoller_requeue_items(const uint64_t *itemids, const unsigned char *states, const int *lastclocks,
		const uint64_t *lastlogsizes, const int *mtimes, const int *errcodes, size_t num,
		unsigned char poller_type, int *nextcheck);

/* SUCCEED when the host is in maintenance without data collection and the item is not
 * an internal one (its values are then not collected); FAIL otherwise. */
int in_maintenance_without_data_collection(unsigned char maintenance_status, unsigned char maintenance_type,
		unsigned char type);

/* The number of SNMP variables to put into one request on the interface, from what
 * earlier requests learnt; bulk, when not null, receives the interface's bulk flag (0 for
 * an interface that is not cached).  Takes the lock. */
int DCconfig_get_suggested_snmp_vars(uint64_t interfaceid, int *bulk);

/* What a bulk SNMP request learnt: raises the interface's largest number of variables
 * that succeeded and lowers the smallest that failed.  Takes the lock. */
void DCconfig_update_interface_snmp_stats(uint64_t interfaceid, int max_snmp_succeed, int min_snmp_fail);

/******************************************************************************
 * host availability                                                          *
 ******************************************************************************/

/* A check of the interface kind agent succeeded at ts (DChost_activate) or failed at ts
 * because the host did not answer, error being the message to record when the kind
 * becomes unavailable (DChost_deactivate).  SUCCEED when the host's availability changed:
 * out then holds the new values with the flags of the changed members, in the values
 * before; FAIL when nothing changed. */
int DChost_activate(uint64_t hostid, unsigned char agent, const vrl_timespec_t *ts, vrl_agent_availability_t *in,
		vrl_agent_availability_t *out);
int DChost_deactivate(uint64_t hostid, unsigned char agent, const vrl_timespec_t *ts,
		vrl_agent_availability_t *in, vrl_agent_availability_t *out, const char *error);

/* Applies the change sets received from a proxy.  Entries of hosts that are not cached,
 * not monitored or monitored by the server itself get their flags cleared, and so do,
 * with the _by_proxy form, those of hosts of another proxy than proxy_hostid, whose ids
 * (another proxy's or the server's own cached hosts) are appended to foreign when it is
 * not null; afterwards every entry's flags name only the real changes, which the caller
 * writes.  SUCCEED when any host changed. */
int DCset_hosts_availability(vrl_vector_ptr_t *availabilities);
int DCset_hosts_availability_by_proxy(uint64_t proxy_hostid, vrl_vector_ptr_t *availabilities,
		vrl_vector_uint64_t *foreign);

/******************************************************************************
 * copies and setters                                                         *
 ******************************************************************************/

/* The copy of a cached host: SUCCEED, or FAIL when it is not cached. */
int DCget_host_by_hostid(vrl_dc_host_t *host, uint64_t hostid);

/* The host's main interface of the type: SUCCEED, or FAIL when it has none. */
int DCconfig_get_interface_by_type(vrl_dc_interface_t *interface, uint64_t hostid, unsigned char type);

/* Item copies, with their host, by item id or by host name and key: per entry errcodes
 * SUCCEED with the copy, or FAIL when the item or its host is not cached.  No status is
 * checked: the caller decides.  Clean the copies with DCconfig_clean_items(). */
void DCconfig_get_items_by_itemids(vrl_dc_item_t *items, const uint64_t *itemids, int *errcodes, size_t num);

/* Copies of what a history batch and its trigger functions read of an item alone: its
 * common members (not its type's), those of its value type, and of its host the id, the
 * proxy, the name, the status and (for items linked to an inventory field) the inventory
 * mode.  The other members are left as they were.  Clean with DCconfig_clean_items(). */
void DCconfig_get_history_items_by_itemids(vrl_dc_item_t *items, const uint64_t *itemids, int *errcodes, size_t num);
void DCconfig_get_items_by_keys(vrl_dc_item_t *items, const vrl_host_key_t *keys, int *errcodes, size_t num);

/*
 * What the intake of pushed values (senders, agents, proxies) needs of an item and its
 * host: the light copy of DCconfig_get_pushed_items.  The host name and the key are the
 * caller's own (the lookup matched them exactly).  An item with an allowed-hosts list
 * and a connection that must match the host's certificate or PSK identity need more:
 * the caller takes a full item or host copy for those.
 */
typedef struct
{
	uint64_t itemid;
	uint64_t hostid;
	uint64_t proxy_hostid;
	int maintenance_from;
	unsigned char type;
	unsigned char data_type;
	unsigned char value_type;
	unsigned char flags;
	unsigned char state;
	unsigned char status;
	unsigned char host_status;
	unsigned char maintenance_status;
	unsigned char maintenance_type;
	unsigned char tls_accept;
	unsigned char has_trapper_hosts; /* 1 when a trapper item has an allowed-hosts list */
	char logtimefmt[ITEM_LOGTIMEFMT_LEN_MAX]; /* log items only, else empty */
}
vrl_dc_pushed_item_t;

/* The light copies of the items of pushed values, by host name and key: per entry
 * errcodes SUCCEED with the copy, or FAIL when the item or its host is not cached. */
void DCconfig_get_pushed_items(vrl_dc_pushed_item_t *items, const vrl_host_key_t *keys, int *errcodes, size_t num);

/* Trigger and function copies by id, SUCCEED or FAIL per entry; clean them with
 * DCconfig_clean_triggers() and DCconfig_clean_functions(). */
void DCconfig_get_triggers_by_triggerids(vrl_dc_trigger_t *triggers, const uint64_t *triggerids, int *errcode,
		size_t num);
void DCconfig_get_functions_by_functionids(vrl_dc_function_t *functions, const uint64_t *functionids,
		int *errcodes, size_t num);

/* The SNMP interfaces whose address is addr (the SNMP trap reader): their number, with
 * the ids in a new array returned through interfaceids (the caller passes null and frees
 * it); 0 when there are none. */
int DCconfig_get_snmp_interfaceids_by_addr(const char *addr, uint64_t **interfaceids);

/* The SNMP trap items of a monitored host's interface that may take a value now: their
 * number, with copies in a new array returned through items (the caller passes null,
 * cleans the copies and frees it). */
size_t DCconfig_get_snmp_items_by_interfaceid(uint64_t interfaceid, vrl_dc_item_t **items);

/* Stores the item's state as written to the database and its error text (the history
 * synchronisation, and discovery for its rules). */
void DCconfig_set_item_db_state(uint64_t itemid, unsigned char state, const char *error);

/* Stores a processed trigger's value, state and error text, and lastchange when it is
 * not null; called after the trigger was written to the database. */
void DCconfig_set_trigger_value(uint64_t triggerid, unsigned char value, unsigned char state, const char *error,
		const int *lastchange);

/* SUCCEED when none of the triggers the trigger depends on, directly or through others,
 * is in the problem state; FAIL otherwise.  Takes the lock. */
int DCconfig_check_trigger_dependencies(uint64_t triggerid);
/* The cache's lock held by this process for a series of the calls above (the values and
 * dependencies of a batch's triggers): they do not take it again meanwhile.  Nothing that
 * takes another cache's lock may run in between. */
void DCconfig_hold_lock(void);
void DCconfig_release_lock(void);

/* The timer process's batch of time-based triggers: at most max_triggers copies of the
 * triggers that fall to timer number process_num, found or inserted by id in trigger_info
 * and appended to trigger_order.  Free the copies with DCfree_triggers(). */
void DCconfig_get_time_based_triggers(vrl_dc_trigger_t **trigger_info, vrl_vector_ptr_t *trigger_order,
		int max_triggers, int process_num);

/* Frees what the copies own (DCconfig_clean_items: the item part, not the caller's
 * expanded twins; the _clean_ forms only the entries whose errcode is SUCCEED, every
 * entry when errcodes is null); DCfree_triggers() cleans every trigger the vector points
 * to and empties the vector. */
void DCconfig_clean_items(vrl_dc_item_t *items, const int *errcodes, size_t num);
void DCclean_trigger(vrl_dc_trigger_t *trigger);
void DCconfig_clean_triggers(vrl_dc_trigger_t *triggers, const int *errcodes, size_t num);
void DCfree_triggers(vrl_vector_ptr_t *triggers);
void DCconfig_clean_functions(vrl_dc_function_t *functions, const int *errcodes, size_t num);

/******************************************************************************
 * proxies, maintenance, user macros, global settings                         *
 ******************************************************************************/

/* Takes up to max_hosts passive proxies whose configuration or data exchange is due into
 * the caller's array (the proxy poller) and returns their number; each one is handed back
 * with DCrequeue_proxy(). */
int DCconfig_get_proxypoller_hosts(vrl_dc_proxy_t *proxies, int max_hosts);

/* The earlier of the two exchange times of the first queued proxy, or FAIL when the queue
 * is empty. */
int DCconfig_get_proxypoller_nextcheck(void);

/* Hands a proxy back after an exchange: bit 1 of update_nextcheck schedules its next
 * configuration exchange, bit 2 its next data exchange. */
void DCrequeue_proxy(uint64_t hostid, unsigned char update_nextcheck);

/* Stores the seconds of the time difference measured from a proxy's data messages; the
 * items of the proxy's hosts are scheduled by the proxy's clock. */
void DCconfig_set_proxy_timediff(uint64_t hostid, const vrl_timespec_t *diff);

/* Checks a connection from the active proxy named host: SUCCEED with the proxy's host id,
 * or FAIL with a heap message in error. */
int DCcheck_proxy_permissions(const char *host, const vrl_socket_t *sock, uint64_t *hostid, char **error);

/* The TLS layer's PSK lookup of incoming PSK connections: copies the PSK text of the host
 * or proxy with that identity into the buffer and returns its length; 0 when no host or
 * proxy has that identity. */
size_t DCget_psk_by_identity(const unsigned char *psk_identity, unsigned char *psk_buf, size_t psk_buf_len);

/* Sets the maintenance state of the monitored hosts among hostids (the timer). */
void DCconfig_set_maintenance(const uint64_t *hostids, int hostids_num, int maintenance_status,
		int maintenance_type, int maintenance_from);

/* Resolves the user macro text (a name with an optional context) for the hosts, then the
 * globals, into replace_to (its old heap text freed); replace_to stays unchanged when
 * nothing is found or the text does not parse.  Takes the lock. */
void DCget_user_macro(const uint64_t *hostids, int hostids_num, const char *macro, char **replace_to);

/* Copies the members of the global settings row that flags names (VRL_CONFIG_*) into cfg;
 * vrl_config_clean() frees what the copy owns. */
void vrl_config_get(vrl_config_t *cfg, uint64_t flags);
void vrl_config_clean(vrl_config_t *cfg);

/******************************************************************************
 * queries for counters, queue report, expressions, actions                   *
 ******************************************************************************/

/* The number of active plain and discovered items of the host (all hosts for 0); the
 * _unsupported_ form counts those that are not supported. */
int DCget_item_count(uint64_t hostid);
int DCget_item_unsupported_count(uint64_t hostid);

/* The number of enabled triggers whose every function, item and host is usable. */
int DCget_trigger_count(void);

/* The number of monitored hosts. */
int DCget_host_count(void);

/* The values per second the server is expected to process: the sum of 1/delay over the
 * active items. */
double DCget_required_performance(void);

/* For an enabled item of a monitored host, SUCCEED with the time from which data is
 * expected (the later of the item's and the host's); FAIL otherwise. */
int DCget_data_expected_from(uint64_t itemid, int *seconds);

/* Counts the items that are late by at least from and less than to seconds (-1: no
 * bound), appending a heap vrl_queue_item_t for each to queue when it is not null;
 * DCfree_item_queue() frees those entries. */
int DCget_item_queue(vrl_vector_ptr_t *queue, int from, int to);
void DCfree_item_queue(vrl_vector_ptr_t *queue);

/* Appends a heap vrl_expression_t for every expression of the global regular
 * expressions of those names (vrl_regexp_clean_expressions() frees them). */
void DCget_expressions_by_names(vrl_vector_ptr_t *expressions, const char * const *names, int names_num);
void DCget_expressions_by_name(vrl_vector_ptr_t *expressions, const char *name);

/* The hosts of the items of function ids: for each vrl_idset_t of groups (an id with
 * function ids) a new heap vrl_idset_t with the same id and the sorted, distinct host ids;
 * the one-group form fills hostids from the caller's function ids. */
void DCget_bulk_hostids_by_functionids(vrl_vector_ptr_t *groups, vrl_vector_ptr_t *hostids);
/* for each set of host ids (vrl_idset_t) a set with the same id and the host groups of
 * those hosts, sorted and without repeats: empty for hosts in no group or unknown */
void DCget_bulk_groupids_by_hostids(const vrl_vector_ptr_t *hosts, vrl_vector_ptr_t *groupids);
void DCget_hostids_by_functionids(vrl_vector_uint64_t *functionids, vrl_vector_uint64_t *hostids);

/* Appends a heap vrl_action_eval_t for every enabled action with copies of its
 * conditions. */
void vrl_dc_get_actions_eval(vrl_vector_ptr_t *actions);
