// The configuration cache: the shared-memory copy of the monitoring configuration, kept
// in step with the database by DCsync_configuration, with the item and proxy queues,
// host availability and trigger locks.  Every process reads it through the operations
// below, which copy records out under the cache lock (copies in cache/dbcache.h).
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "common/memalloc.h"
#include "cache/dbcache.h"
#include "db/db.h"
#include "common/comms.h"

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
 * cached records (the cache's own layout; readers use the copies of dbcache.h)  *
 ******************************************************************************/

typedef struct vrl_cached_trigger vrl_cached_trigger_t;

typedef struct
{
	uint64_t itemid;
	uint64_t hostid;
	uint64_t interfaceid;
	uint64_t lastlogsize;
	uint64_t valuemapid;
	const char *key;
	const char *port;
	const char *error;
	vrl_cached_trigger_t **triggers; /* null-terminated, on the cache heap; null when none */
	int delay;
	int nextcheck;
	int lastclock;
	int mtime;
	int data_expected_from;
	int history;
	unsigned char type;
	unsigned char data_type;
	unsigned char value_type;
	unsigned char poller_type;
	unsigned char state;
	unsigned char db_state;
	unsigned char inventory_link;
	unsigned char location;
	unsigned char flags;
	unsigned char status;
	unsigned char unreachable;
}
vrl_cached_item_t;

typedef struct
{
	uint64_t hostid;
	const char *key;
	vrl_cached_item_t *item;
}
vrl_cached_item_hk_t;

typedef struct
{
	uint64_t itemid;
	const char *formula;
	const char *units;
	int trends;
	unsigned char delta;
	unsigned char multiplier;
}
vrl_cached_numitem_t;

typedef struct
{
	uint64_t itemid;
	const char *snmp_oid;
	const char *snmp_community;
	const char *snmpv3_securityname;
	const char *snmpv3_authpassphrase;
	const char *snmpv3_privpassphrase;
	const char *snmpv3_contextname;
	unsigned char snmpv3_securitylevel;
	unsigned char snmpv3_authprotocol;
	unsigned char snmpv3_privprotocol;
	unsigned char snmp_oid_type;
}
vrl_cached_snmpitem_t;

typedef struct
{
	uint64_t itemid;
	const char *ipmi_sensor;
}
vrl_cached_ipmiitem_t;

typedef struct
{
	uint64_t itemid;
	const char *delay_flex;
}
vrl_cached_flexitem_t;

typedef struct
{
	uint64_t itemid;
	const char *trapper_hosts;
}
vrl_cached_trapitem_t;

typedef struct
{
	uint64_t itemid;
	const char *logtimefmt;
}
vrl_cached_logitem_t;

typedef struct
{
	uint64_t itemid;
	const char *params;
	const char *username;
	const char *password;
}
vrl_cached_dbitem_t;

typedef struct
{
	uint64_t itemid;
	const char *username;
	const char *publickey;
	const char *privatekey;
	const char *password;
	const char *params;
	unsigned char authtype;
}
vrl_cached_sshitem_t;

typedef struct
{
	uint64_t itemid;
	const char *username;
	const char *password;
	const char *params;
}
vrl_cached_telnetitem_t;

typedef struct
{
	uint64_t itemid;
	const char *username;
	const char *password;
}
vrl_cached_simpleitem_t;

typedef struct
{
	uint64_t itemid;
	const char *username;
	const char *password;
}
vrl_cached_jmxitem_t;

typedef struct
{
	uint64_t itemid;
	const char *params;
}
vrl_cached_calcitem_t;

typedef struct
{
	uint64_t functionid;
	uint64_t triggerid;
	uint64_t itemid;
	const char *function;
	const char *parameter;
}
vrl_cached_function_t;

struct vrl_cached_trigger
{
	uint64_t triggerid;
	const char *description;
	const char *expression;
	const char *error;
	int lastchange;
	unsigned char topoindex;
	unsigned char priority;
	unsigned char type;
	unsigned char value;
	unsigned char state;
	unsigned char locked;
	unsigned char status;
	unsigned char nonfunctional;
};

typedef struct vrl_cached_trigdep
{
	uint64_t triggerid;
	vrl_cached_trigger_t *trigger;             /* null when the trigger is not cached */
	struct vrl_cached_trigdep **dependencies; /* null-terminated, null when none */
}
vrl_cached_trigdep_t;

typedef struct
{
	const char *tls_psk_identity;
	const char *tls_psk;
	int refcount;
}
vrl_cached_psk_t;

typedef struct
{
	uint64_t hostid;
	uint64_t proxy_hostid;
	const char *host;
	const char *name;
	int maintenance_from;
	int data_expected_from;
	int errors_from;
	int disable_until;
	int snmp_errors_from;
	int snmp_disable_until;
	int ipmi_errors_from;
	int ipmi_disable_until;
	int jmx_errors_from;
	int jmx_disable_until;
	int availability_ts;
	unsigned char maintenance_status;
	unsigned char maintenance_type;
	unsigned char available;
	unsigned char snmp_available;
	unsigned char ipmi_available;
	unsigned char jmx_available;
	unsigned char status;
	unsigned char items_active;
	unsigned char tls_connect;
	unsigned char tls_accept;
	const char *tls_issuer;
	const char *tls_subject;
	vrl_cached_psk_t *tls_dc_psk;
	const char *error;
	const char *snmp_error;
	const char *ipmi_error;
	const char *jmx_error;
}
vrl_cached_host_t;

typedef struct
{
	const char *host;
	vrl_cached_host_t *host_ptr;
}
vrl_cached_host_name_t;

typedef struct
{
	uint64_t hostid;
	int proxy_config_nextcheck;
	int proxy_data_nextcheck;
	int timediff;
	int lastaccess;
	unsigned char location;
}
vrl_cached_proxy_t;

typedef struct
{
	uint64_t hostid;
	signed char inventory_mode;
}
vrl_cached_host_inventory_t;

typedef struct
{
	uint64_t hostid;
	const char *ipmi_username;
	const char *ipmi_password;
	signed char ipmi_authtype;
	unsigned char ipmi_privilege;
}
vrl_cached_ipmihost_t;

typedef struct
{
	uint64_t hostid;
	vrl_vector_uint64_t templateids;
}
vrl_cached_htmpl_t;

typedef struct
{
	uint64_t globalmacroid;
	const char *macro;
	const char *context;
	const char *value;
}
vrl_cached_gmacro_t;

typedef struct
{
	const char *macro;
	vrl_vector_ptr_t gmacros;
}
vrl_cached_gmacro_m_t;

typedef struct
{
	uint64_t hostmacroid;
	uint64_t hostid;
	const char *macro;
	const char *context;
	const char *value;
}
vrl_cached_hmacro_t;

typedef struct
{
	uint64_t hostid;
	const char *macro;
	vrl_vector_ptr_t hmacros;
}
vrl_cached_hmacro_hm_t;

typedef struct
{
	uint64_t interfaceid;
	uint64_t hostid;
	const char *ip;
	const char *dns;
	const char *port;
	unsigned char type;
	unsigned char main;
	unsigned char useip;
	unsigned char bulk;
	unsigned char max_snmp_succeed;
	unsigned char min_snmp_fail;
}
vrl_cached_interface_t;

typedef struct
{
	uint64_t hostid;
	vrl_cached_interface_t *interface_ptr;
	unsigned char type;
}
vrl_cached_interface_ht_t;

typedef struct
{
	const char *addr;
	vrl_vector_uint64_t interfaceids;
}
vrl_cached_interface_addr_t;

typedef struct
{
	uint64_t interfaceid;
	vrl_vector_uint64_t itemids;
}
vrl_cached_interface_snmpitems_t;

typedef struct
{
	const char *name;
	vrl_vector_uint64_t expressionids;
}
vrl_cached_regexp_t;

typedef struct
{
	uint64_t expressionid;
	const char *expression;
	char delimiter;
	unsigned char type;
	unsigned char case_sensitive;
}
vrl_cached_expression_t;

typedef struct
{
	uint64_t actionid;
	const char *formula;
	unsigned char eventsource;
	unsigned char evaltype;
	vrl_vector_ptr_t conditions; /* vrl_cached_condition_t * */
}
vrl_cached_action_t;

typedef struct
{
	uint64_t conditionid;
	const char *value;
	unsigned char conditiontype;
	unsigned char op;
}
vrl_cached_condition_t;

typedef struct
{
	const char *severity_name[TRIGGER_SEVERITY_COUNT];
	uint64_t discovery_groupid;
	int default_inventory_mode;
	int refresh_unsupported;
	unsigned char snmptrap_logging;
	vrl_config_hk_t hk;
}
vrl_cached_config_t;

/* the top record of the cache, followed in its allocation by the time-trigger vectors */
typedef struct
{
	int availability_diff_ts;

	vrl_hashset_t items;
	vrl_hashset_t items_hk;
	vrl_hashset_t numitems;
	vrl_hashset_t snmpitems;
	vrl_hashset_t ipmiitems;
	vrl_hashset_t flexitems;
	vrl_hashset_t trapitems;
	vrl_hashset_t logitems;
	vrl_hashset_t dbitems;
	vrl_hashset_t sshitems;
	vrl_hashset_t telnetitems;
	vrl_hashset_t simpleitems;
	vrl_hashset_t jmxitems;
	vrl_hashset_t calcitems;
	vrl_hashset_t deltaitems;
	vrl_hashset_t functions;
	vrl_hashset_t triggers;
	vrl_hashset_t trigdeps;
	vrl_vector_ptr_t *time_triggers; /* one vector of vrl_cached_trigger_t * per timer process */
	vrl_hashset_t hosts;
	vrl_hashset_t hosts_h;
	vrl_hashset_t hosts_p;
	vrl_hashset_t proxies;
	vrl_hashset_t host_inventories;
	vrl_hashset_t ipmihosts;
	vrl_hashset_t htmpls;
	vrl_hashset_t gmacros;
	vrl_hashset_t gmacros_m;
	vrl_hashset_t hmacros;
	vrl_hashset_t hmacros_hm;
	vrl_hashset_t interfaces;
	vrl_hashset_t interfaces_ht;
	vrl_hashset_t interface_snmpaddrs;
	vrl_hashset_t interface_snmpitems;
	vrl_hashset_t regexps;
	vrl_hashset_t expressions;
	vrl_hashset_t actions;
	vrl_hashset_t action_conditions;
	vrl_hashset_t psks;
	vrl_binary_heap_t queues[VRL_POLLER_TYPE_COUNT];
	vrl_binary_heap_t pqueue;
	vrl_cached_config_t *config;
}
vrl_config_cache_t;

/******************************************************************************
 * layout, memory and lock                                                    *
 ******************************************************************************/

void init_configuration_cache(void);
void free_configuration_cache(void);

/* the cache of this process and its heap; null before init and after free */
extern vrl_config_cache_t *config_cache;
extern vrl_mem_info_t *config_mem;

/* set while the synchronisation holds the lock: the accessors then do not lock */
extern int sync_in_progress;

void *__config_mem_malloc_func(void *old, size_t size);
void *__config_mem_realloc_func(void *old, size_t size);
void __config_mem_free_func(void *ptr);

void DCconfig_lock(void);
void DCconfig_unlock(void);
#define LOCK_CACHE DCconfig_lock()
#define UNLOCK_CACHE DCconfig_unlock()

int DCstrpool_replace(int found, const char **curr, const char *new_str);
void *DCfind_id(vrl_hashset_t *hashset, uint64_t id, size_t size, int *found);

/* memory figures of the cache and its string pool */
#define VRL_CONFSTATS_BUFFER_TOTAL 1
#define VRL_CONFSTATS_BUFFER_USED 2
#define VRL_CONFSTATS_BUFFER_FREE 3
#define VRL_CONFSTATS_BUFFER_PFREE 4
void *DCconfig_get_stats(int request);

/******************************************************************************
 * synchronisation                                                            *
 ******************************************************************************/

void DCsync_configuration(void);
void DCload_config(void);
void DCsync_config(vrl_db_result_t result, int *flags);
void DCsync_hosts(vrl_db_result_t result);
void DCsync_interfaces(vrl_db_result_t result);
void DCsync_items(vrl_db_result_t result, int refresh_unsupported_changed);
int DCconfig_sort_triggers_topologically_rec(vrl_cached_trigdep_t *trigdep, int level);
int DCconfig_check_trigger_dependencies(uint64_t triggerid);

/******************************************************************************
 * item queues and scheduling                                                 *
 ******************************************************************************/

unsigned char poller_by_item(uint64_t proxy_hostid, unsigned char type, const char *key);
int is_item_processed_by_server(unsigned char type, const char *key);
int is_counted_in_item_queue(unsigned char type, const char *key);
uint64_t get_item_nextcheck_seed(uint64_t itemid, uint64_t interfaceid, unsigned char type, const char *key);
/* the next check of an item in the server's time; an item of a host behind a proxy is
 * scheduled by the proxy's clock (the proxy's time difference taken off now and put back
 * with one second more) */
int DCcalculate_nextcheck(uint64_t seed, int type, int delay, const char *delay_flex, int now,
		const vrl_cached_proxy_t *proxy);
int DCget_reachable_nextcheck(const vrl_cached_item_t *item, const vrl_cached_host_t *host, int now);
int DCget_unreachable_nextcheck(const vrl_cached_item_t *item, const vrl_cached_host_t *host);
void DCupdate_item_queue(vrl_cached_item_t *item, unsigned char old_poller_type, int old_nextcheck);
int DCconfig_get_poller_nextcheck(unsigned char poller_type);
int DCconfig_get_poller_items(unsigned char poller_type, vrl_dc_item_t *items);
void DCrequeue_items(const uint64_t *itemids, const unsigned char *states, const int *lastclocks,
		const uint64_t *lastlogsizes, const int *mtimes, const int *errcodes, size_t num);
void DCpoller_requeue_items(const uint64_t *itemids, const unsigned char *states, const int *lastclocks,
		const uint64_t *lastlogsizes, const int *mtimes, const int *errcodes, size_t num,
		unsigned char poller_type, int *nextcheck);
int in_maintenance_without_data_collection(unsigned char maintenance_status, unsigned char maintenance_type,
		unsigned char type);
int DCconfig_get_suggested_snmp_vars(uint64_t interfaceid, int *bulk);
int DCconfig_get_suggested_snmp_vars_nolock(uint64_t interfaceid, int *bulk);
void DCconfig_update_interface_snmp_stats(uint64_t interfaceid, int max_snmp_succeed, int min_snmp_fail);

/******************************************************************************
 * host availability                                                          *
 ******************************************************************************/

void DChost_get_agent_availability(const vrl_cached_host_t *host, unsigned char agent,
		vrl_agent_availability_t *availability);
void DCagent_set_availability(vrl_agent_availability_t *availability, unsigned char *available,
		const char **error, int *errors_from, int *disable_until);
int DChost_set_agent_availability(vrl_cached_host_t *host, int now, unsigned char agent,
		vrl_agent_availability_t *availability);
int DChost_set_availability(vrl_cached_host_t *host, int now, vrl_host_availability_t *availability);
int DChost_activate(uint64_t hostid, unsigned char agent, const vrl_timespec_t *ts, vrl_agent_availability_t *in,
		vrl_agent_availability_t *out);
int DChost_deactivate(uint64_t hostid, unsigned char agent, const vrl_timespec_t *ts,
		vrl_agent_availability_t *in, vrl_agent_availability_t *out, const char *error);
/* availability received from proxies: entries of hosts that are not cached, not
 * monitored or monitored by the server itself get their flags cleared; the _by_proxy
 * form also clears the entries of hosts of other proxies than proxy_hostid and, with
 * foreign not null, appends there the ids of the cached hosts that are not the proxy's
 * (another proxy's or the server's own) */
int DCset_hosts_availability(vrl_vector_ptr_t *availabilities);
int DCset_hosts_availability_by_proxy(uint64_t proxy_hostid, vrl_vector_ptr_t *availabilities,
		vrl_vector_uint64_t *foreign);
int DCreset_hosts_availability(vrl_vector_ptr_t *hosts);
void DCget_hosts_availability(vrl_vector_ptr_t *hosts, int *ts);
void vrl_set_availability_diff_ts(int ts);

/******************************************************************************
 * copies and accessors                                                       *
 ******************************************************************************/

void DCget_host(vrl_dc_host_t *dst_host, const vrl_cached_host_t *src_host);
void DCget_interface(vrl_dc_interface_t *dst_interface, const vrl_cached_interface_t *src_interface);
void DCget_item(vrl_dc_item_t *dst_item, const vrl_cached_item_t *src_item);
void DCget_trigger(vrl_dc_trigger_t *dst_trigger, const vrl_cached_trigger_t *src_trigger);

int DCget_host_by_hostid(vrl_dc_host_t *host, uint64_t hostid);
int DCconfig_get_interface_by_type(vrl_dc_interface_t *interface, uint64_t hostid, unsigned char type);
void DCconfig_get_items_by_itemids(vrl_dc_item_t *items, const uint64_t *itemids, int *errcodes, size_t num);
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

void DCconfig_get_pushed_items(vrl_dc_pushed_item_t *items, const vrl_host_key_t *keys, int *errcodes, size_t num);
void DCconfig_get_triggers_by_triggerids(vrl_dc_trigger_t *triggers, const uint64_t *triggerids, int *errcode,
		size_t num);
void DCconfig_get_functions_by_functionids(vrl_dc_function_t *functions, const uint64_t *functionids,
		int *errcodes, size_t num);
int DCconfig_get_snmp_interfaceids_by_addr(const char *addr, uint64_t **interfaceids);
size_t DCconfig_get_snmp_items_by_interfaceid(uint64_t interfaceid, vrl_dc_item_t **items);
void DCconfig_get_triggers_by_itemids(vrl_hashset_t *trigger_info, vrl_vector_ptr_t *trigger_order,
		const uint64_t *itemids, const vrl_timespec_t *timespecs, char **errors, int itemids_num);
void DCconfig_set_item_db_state(uint64_t itemid, unsigned char state, const char *error);
void DCconfig_set_trigger_value(uint64_t triggerid, unsigned char value, unsigned char state, const char *error,
		const int *lastchange);

void DCconfig_clean_items(vrl_dc_item_t *items, const int *errcodes, size_t num);
void DCclean_trigger(vrl_dc_trigger_t *trigger);
void DCconfig_clean_triggers(vrl_dc_trigger_t *triggers, const int *errcodes, size_t num);
void DCfree_triggers(vrl_vector_ptr_t *triggers);
void DCconfig_clean_functions(vrl_dc_function_t *functions, const int *errcodes, size_t num);

void DCget_delta_items(vrl_hashset_t *items, const vrl_vector_uint64_t *ids);
void DCset_delta_items(vrl_hashset_t *items);

int DCconfig_lock_triggers_by_history_items(vrl_vector_ptr_t *history_items, vrl_vector_uint64_t *triggerids);
void DCconfig_unlock_triggers(const vrl_vector_uint64_t *triggerids);
void DCconfig_unlock_all_triggers(void);
void DCconfig_get_time_based_triggers(vrl_dc_trigger_t **trigger_info, vrl_vector_ptr_t *trigger_order,
		int max_triggers, int process_num);

/******************************************************************************
 * proxies, maintenance, user macros, global settings                         *
 ******************************************************************************/

void DCupdate_proxy_queue(vrl_cached_proxy_t *proxy);
int DCconfig_get_proxypoller_hosts(vrl_dc_proxy_t *proxies, int max_hosts);
int DCconfig_get_proxypoller_nextcheck(void);
void DCrequeue_proxy(uint64_t hostid, unsigned char update_nextcheck);
void DCconfig_set_proxy_timediff(uint64_t hostid, const vrl_timespec_t *diff);
int DCcheck_proxy_permissions(const char *host, const vrl_socket_t *sock, uint64_t *hostid, char **error);
size_t DCget_psk_by_identity(const unsigned char *psk_identity, unsigned char *psk_buf, size_t psk_buf_len);

void DCconfig_set_maintenance(const uint64_t *hostids, int hostids_num, int maintenance_status,
		int maintenance_type, int maintenance_from);

void DCget_user_macro(const uint64_t *hostids, int hostids_num, const char *macro, char **replace_to);
void DCget_host_macro(const uint64_t *hostids, int hostids_num, const char *macro, const char *context,
		char **value, char **value_default);
void DCget_global_macro(const char *macro, const char *context, char **value, char **value_default);
void config_gmacro_remove_index(vrl_hashset_t *gmacros_m, vrl_cached_gmacro_t *gmacro);
void config_hmacro_remove_index(vrl_hashset_t *hmacros_hm, vrl_cached_hmacro_t *hmacro);

void vrl_config_get(vrl_config_t *cfg, uint64_t flags);
void vrl_config_clean(vrl_config_t *cfg);

/******************************************************************************
 * queries for counters, queue report, expressions, actions                   *
 ******************************************************************************/

int DCget_item_count(uint64_t hostid);
int DCget_item_unsupported_count(uint64_t hostid);
int DCget_trigger_count(void);
int DCget_host_count(void);
double DCget_required_performance(void);
int DCget_data_expected_from(uint64_t itemid, int *seconds);

int DCget_item_queue(vrl_vector_ptr_t *queue, int from, int to);
void DCfree_item_queue(vrl_vector_ptr_t *queue);

void DCget_expressions_by_names(vrl_vector_ptr_t *expressions, const char * const *names, int names_num);
void DCget_expressions_by_name(vrl_vector_ptr_t *expressions, const char *name);

void DCget_bulk_hostids_by_functionids(vrl_vector_ptr_t *groups, vrl_vector_ptr_t *hostids);
void DCget_hostids_by_functionids(vrl_vector_uint64_t *functionids, vrl_vector_uint64_t *hostids);

void vrl_dc_get_actions_eval(vrl_vector_ptr_t *actions);
