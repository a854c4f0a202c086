// The configuration cache's internals, shared by the files of src/cache: the layout of
// the cached records and of the cache itself, the memory functions of its segment, the
// lock, the loaders of the synchronisation and the helpers of the queues, host
// availability and copies.  Nothing outside src/cache includes it but tests that look
// inside the cache.
#pragma once

#include "cache/dbconfig.h"
#include "common/memalloc.h"
#include "common/values.h"

#include <cstdlib>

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

/* a host with a list of ids: the templates linked to it, or the groups it is in */
typedef struct
{
	uint64_t hostid;
	vrl_vector_uint64_t ids;
}
vrl_cached_host_ids_t;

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
	vrl_hashset_t hgroups;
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

	/* what discovery reserved for the records it is making, and what it made that the
	 * synchronisation has not loaded yet (DCconfig_room_reserve) */
	vrl_dc_size_t discovery_reserved;
	vrl_dc_size_t discovery_created;
	/* the last synchronisation left records out for want of room */
	unsigned char sync_refused;
}
vrl_config_cache_t;

/******************************************************************************
 * layout, memory and lock                                                    *
 ******************************************************************************/

/* the cache of this process and its heap; null before init and after free */
extern vrl_config_cache_t *config_cache;
extern vrl_mem_info_t *config_mem;

/* set while the synchronisation holds the lock: the accessors then do not lock */
extern int sync_in_progress;

/* the memory functions of the cache's containers, bound to its segment */
void *__config_mem_malloc_func(void *old, size_t size);
void *__config_mem_realloc_func(void *old, size_t size);
void __config_mem_free_func(void *ptr);

/*
 * The records of a batch of ids are searched with their memory loaded ahead: the slots
 * of the ids two steps ahead and the entries of those one step ahead, so that the
 * searches under the lock mostly find them in the cache.
 */
class dc_id_prefetch_t
{
	static const size_t step = 8;

	const uint64_t *ids;
	size_t num;

public:
	dc_id_prefetch_t(const uint64_t *ids_, size_t num_) : ids(ids_), num(num_) {}

	/* before the search of ids[i] in the sets */
	void next(size_t i, const vrl_hashset_t *first, const vrl_hashset_t *second = nullptr)
	{
		if (0 == i)
		{
			for (size_t j = 0; j < 2 * step && j < num; j++)
				slot(j, first, second);
		}

		if (i + 2 * step < num)
			slot(i + 2 * step, first, second);

		if (i + step < num)
		{
			vrl_hashset_prefetch_entry(first, &ids[i + step]);

			if (nullptr != second)
				vrl_hashset_prefetch_entry(second, &ids[i + step]);
		}
	}

private:
	void slot(size_t j, const vrl_hashset_t *first, const vrl_hashset_t *second)
	{
		vrl_hashset_prefetch_slot(first, &ids[j]);

		if (nullptr != second)
			vrl_hashset_prefetch_slot(second, &ids[j]);
	}
};

/* take and give back the cache's mutex (4); nothing while sync_in_progress is set, when
 * the synchronisation holds it for the accessors it calls */
void DCconfig_lock(void);
void DCconfig_unlock(void);
#define LOCK_CACHE DCconfig_lock()
#define UNLOCK_CACHE DCconfig_unlock()

/* Puts new_str into the pooled slot curr: FAIL, with nothing changed, when a found record
 * already holds an equal text; otherwise releases the old text of a found record, interns
 * the new one and answers SUCCEED (the loaders' sign that the member changed). */
int DCstrpool_replace(int found, const char **curr, const char *new_str);

/* The record with that id, or a new record of size bytes with only its id set (found 0):
 * the caller sets every other member before the record is used. */
void *DCfind_id(vrl_hashset_t *hashset, uint64_t id, size_t size, int *found);

/*
 * The synchronisation's guard against a cache filled by what peers made: DCfind_id() for
 * a loader whose records can come from discovery, auto-registration or other peers' data
 * (hosts, items, triggers, functions and what hangs on hosts).  A record the set already
 * holds is answered as by DCfind_id(); a new one is added only when the cache keeps its
 * reserve after it (the record, the texts of its row in the string pool, and room for the
 * next growth of the largest containers), otherwise null is answered and the record is
 * counted under its kind (DC_ROOM_*): the loader skips the row, and the synchronisation
 * ends with one warning naming "CacheSize" instead of ending the process.  Items that
 * discovery made keep a larger reserve (DC_ROOM_DISCOVERED_ITEM, counted with the items),
 * so that the triggers and other records of what is loaded still find room.
 */
#define DC_ROOM_HOST 0
#define DC_ROOM_ITEM 1
#define DC_ROOM_TRIGGER 2
#define DC_ROOM_OTHER 3
#define DC_ROOM_KINDS 4
#define DC_ROOM_DISCOVERED_ITEM DC_ROOM_KINDS

void *DCfind_id_room(vrl_hashset_t *hashset, uint64_t id, size_t size, vrl_db_row_t row, int columns, int kind,
		int *found);

/* the records DCfind_id_room() refused since the last call, by kind; the counts are reset
 * and, under the cache lock, the sign for discovery set that the cache left rows out */
void DCsync_room_refused(int refused[DC_ROOM_KINDS]);

/* room for the records a pass may add to a set before the loader's vectors grow */
#define DC_SEEN_IDS_SPARE 32

/* The ids of the records a loader sees in its pass, with room for the records of the set
 * and a few new ones; DCremove_unseen() ends the pass with them. */
void DCseen_ids_create(vrl_vector_uint64_t *ids, const vrl_hashset_t *records);

/* The ending of a loader: removes from records every record whose id (its first member)
 * is not among the ids the pass collected, after release (when not null) has let go of
 * what the record holds (pooled texts, index entries, queue places); destroys ids. */
void DCremove_unseen(vrl_hashset_t *records, vrl_vector_uint64_t *ids, void (*release)(void *record));

/******************************************************************************
 * the selects of the synchronisation, each with the positions of its columns *
 ******************************************************************************/

/*
 * DCsync_configuration() runs these selects in this order, outside the cache lock, and
 * hands each result to its loader; the loaders read a row by the names below.  The
 * numbers in the texts are constants of cache/dbcache.h (checked where the stages are
 * listed): host status 0 monitored, 1 not monitored, 5 and 6 active and passive
 * proxies; flags 2 a discovery prototype; action status 0 enabled.
 */
/* the global settings row */
#define DC_SELECT_CONFIG \
	"select refresh_unsupported,discovery_groupid,snmptrap_logging,severity_name_0,severity_name_1," \
	"severity_name_2,severity_name_3,severity_name_4,severity_name_5,hk_events_mode," \
	"hk_events_trigger,hk_events_internal,hk_events_discovery,hk_events_autoreg,hk_services_mode," \
	"hk_services,hk_audit_mode,hk_audit,hk_sessions_mode,hk_sessions,hk_history_mode," \
	"hk_history_global,hk_history,hk_trends_mode,hk_trends_global,hk_trends,default_inventory_mode" \
	" from config"
enum
{
	DC_CONFIG_REFRESH_UNSUPPORTED = 0, DC_CONFIG_DISCOVERY_GROUPID, DC_CONFIG_SNMPTRAP_LOGGING,
	DC_CONFIG_SEVERITY_NAME_0, DC_CONFIG_SEVERITY_NAME_1, DC_CONFIG_SEVERITY_NAME_2,
	DC_CONFIG_SEVERITY_NAME_3, DC_CONFIG_SEVERITY_NAME_4, DC_CONFIG_SEVERITY_NAME_5,
	DC_CONFIG_HK_EVENTS_MODE, DC_CONFIG_HK_EVENTS_TRIGGER, DC_CONFIG_HK_EVENTS_INTERNAL,
	DC_CONFIG_HK_EVENTS_DISCOVERY, DC_CONFIG_HK_EVENTS_AUTOREG, DC_CONFIG_HK_SERVICES_MODE,
	DC_CONFIG_HK_SERVICES, DC_CONFIG_HK_AUDIT_MODE, DC_CONFIG_HK_AUDIT, DC_CONFIG_HK_SESSIONS_MODE,
	DC_CONFIG_HK_SESSIONS, DC_CONFIG_HK_HISTORY_MODE, DC_CONFIG_HK_HISTORY_GLOBAL,
	DC_CONFIG_HK_HISTORY, DC_CONFIG_HK_TRENDS_MODE, DC_CONFIG_HK_TRENDS_GLOBAL, DC_CONFIG_HK_TRENDS,
	DC_CONFIG_DEFAULT_INVENTORY_MODE,
};

/* hosts and proxies, prototypes left out */
#define DC_SELECT_HOSTS \
	"select hostid,proxy_hostid,host,ipmi_authtype,ipmi_privilege,ipmi_username,ipmi_password," \
	"maintenance_status,maintenance_type,maintenance_from,errors_from,available,disable_until," \
	"snmp_errors_from,snmp_available,snmp_disable_until,ipmi_errors_from,ipmi_available," \
	"ipmi_disable_until,jmx_errors_from,jmx_available,jmx_disable_until,status,name,lastaccess,error," \
	"snmp_error,ipmi_error,jmx_error,tls_connect,tls_accept,tls_issuer,tls_subject,tls_psk_identity," \
	"tls_psk from hosts where status in (0,1,5,6) and flags<>2"
enum
{
	DC_HOST_HOSTID = 0, DC_HOST_PROXY_HOSTID, DC_HOST_HOST, DC_HOST_IPMI_AUTHTYPE,
	DC_HOST_IPMI_PRIVILEGE, DC_HOST_IPMI_USERNAME, DC_HOST_IPMI_PASSWORD, DC_HOST_MAINTENANCE_STATUS,
	DC_HOST_MAINTENANCE_TYPE, DC_HOST_MAINTENANCE_FROM, DC_HOST_ERRORS_FROM, DC_HOST_AVAILABLE,
	DC_HOST_DISABLE_UNTIL, DC_HOST_SNMP_ERRORS_FROM, DC_HOST_SNMP_AVAILABLE,
	DC_HOST_SNMP_DISABLE_UNTIL, DC_HOST_IPMI_ERRORS_FROM, DC_HOST_IPMI_AVAILABLE,
	DC_HOST_IPMI_DISABLE_UNTIL, DC_HOST_JMX_ERRORS_FROM, DC_HOST_JMX_AVAILABLE,
	DC_HOST_JMX_DISABLE_UNTIL, DC_HOST_STATUS, DC_HOST_NAME, DC_HOST_LASTACCESS, DC_HOST_ERROR,
	DC_HOST_SNMP_ERROR, DC_HOST_IPMI_ERROR, DC_HOST_JMX_ERROR, DC_HOST_TLS_CONNECT,
	DC_HOST_TLS_ACCEPT, DC_HOST_TLS_ISSUER, DC_HOST_TLS_SUBJECT, DC_HOST_TLS_PSK_IDENTITY,
	DC_HOST_TLS_PSK,
};

/* the inventory mode of hosts */
#define DC_SELECT_HOST_INVENTORY \
	"select hostid,inventory_mode from host_inventory"
enum
{
	DC_INVENTORY_HOSTID = 0, DC_INVENTORY_INVENTORY_MODE,
};

/* the templates linked to each host, in host order */
#define DC_SELECT_HTMPLS \
	"select hostid,templateid from hosts_templates order by hostid,templateid"
/* the groups of each host the cache holds, in host order */
#define DC_SELECT_HGROUPS \
	"select g.hostid,g.groupid from hosts_groups g,hosts h where g.hostid=h.hostid and h.status in (0,1)" \
	" and h.flags<>2 order by g.hostid,g.groupid"

/* the columns of both selects of a host's ids */
enum
{
	DC_HOST_IDS_HOSTID = 0, DC_HOST_IDS_ID,
};

/* global user macros */
#define DC_SELECT_GMACROS \
	"select globalmacroid,macro,value from globalmacro"
enum
{
	DC_GMACRO_GLOBALMACROID = 0, DC_GMACRO_MACRO, DC_GMACRO_VALUE,
};

/* host user macros */
#define DC_SELECT_HMACROS \
	"select hostmacroid,hostid,macro,value from hostmacro"
enum
{
	DC_HMACRO_HOSTMACROID = 0, DC_HMACRO_HOSTID, DC_HMACRO_MACRO, DC_HMACRO_VALUE,
};

/* host interfaces */
#define DC_SELECT_INTERFACES \
	"select interfaceid,hostid,type,main,useip,ip,dns,port,bulk from interface"
enum
{
	DC_INTERFACE_INTERFACEID = 0, DC_INTERFACE_HOSTID, DC_INTERFACE_TYPE, DC_INTERFACE_MAIN,
	DC_INTERFACE_USEIP, DC_INTERFACE_IP, DC_INTERFACE_DNS, DC_INTERFACE_PORT, DC_INTERFACE_BULK,
};

/* the items of monitored and not monitored hosts, prototypes left out */
#define DC_SELECT_ITEMS \
	"select i.itemid,i.hostid,i.status,i.type,i.data_type,i.value_type,i.key_,i.snmp_community," \
	"i.snmp_oid,i.port,i.snmpv3_securityname,i.snmpv3_securitylevel,i.snmpv3_authpassphrase," \
	"i.snmpv3_privpassphrase,i.ipmi_sensor,i.delay,i.delay_flex,i.trapper_hosts,i.logtimefmt," \
	"i.params,i.state,i.authtype,i.username,i.password,i.publickey,i.privatekey,i.flags," \
	"i.interfaceid,i.snmpv3_authprotocol,i.snmpv3_privprotocol,i.snmpv3_contextname,i.lastlogsize," \
	"i.mtime,i.delta,i.multiplier,i.formula,i.history,i.trends,i.inventory_link,i.valuemapid,i.units," \
	"i.error from items i,hosts h where i.hostid=h.hostid and h.status in (0,1) and i.flags<>2"
enum
{
	DC_ITEM_ITEMID = 0, DC_ITEM_HOSTID, DC_ITEM_STATUS, DC_ITEM_TYPE, DC_ITEM_DATA_TYPE,
	DC_ITEM_VALUE_TYPE, DC_ITEM_KEY, DC_ITEM_SNMP_COMMUNITY, DC_ITEM_SNMP_OID, DC_ITEM_PORT,
	DC_ITEM_SNMPV3_SECURITYNAME, DC_ITEM_SNMPV3_SECURITYLEVEL, DC_ITEM_SNMPV3_AUTHPASSPHRASE,
	DC_ITEM_SNMPV3_PRIVPASSPHRASE, DC_ITEM_IPMI_SENSOR, DC_ITEM_DELAY, DC_ITEM_DELAY_FLEX,
	DC_ITEM_TRAPPER_HOSTS, DC_ITEM_LOGTIMEFMT, DC_ITEM_PARAMS, DC_ITEM_STATE, DC_ITEM_AUTHTYPE,
	DC_ITEM_USERNAME, DC_ITEM_PASSWORD, DC_ITEM_PUBLICKEY, DC_ITEM_PRIVATEKEY, DC_ITEM_FLAGS,
	DC_ITEM_INTERFACEID, DC_ITEM_SNMPV3_AUTHPROTOCOL, DC_ITEM_SNMPV3_PRIVPROTOCOL,
	DC_ITEM_SNMPV3_CONTEXTNAME, DC_ITEM_LASTLOGSIZE, DC_ITEM_MTIME, DC_ITEM_DELTA, DC_ITEM_MULTIPLIER,
	DC_ITEM_FORMULA, DC_ITEM_HISTORY, DC_ITEM_TRENDS, DC_ITEM_INVENTORY_LINK, DC_ITEM_VALUEMAPID,
	DC_ITEM_UNITS, DC_ITEM_ERROR,
};

/* the triggers of those items, prototypes left out */
#define DC_SELECT_TRIGGERS \
	"select distinct t.triggerid,t.description,t.expression,t.error,t.priority,t.type,t.value," \
	"t.state,t.lastchange,t.status from hosts h,items i,functions f,triggers t" \
	" where h.hostid=i.hostid and i.itemid=f.itemid and f.triggerid=t.triggerid and h.status in (0,1)" \
	" and t.flags<>2"
enum
{
	DC_TRIGGER_TRIGGERID = 0, DC_TRIGGER_DESCRIPTION, DC_TRIGGER_EXPRESSION, DC_TRIGGER_ERROR,
	DC_TRIGGER_PRIORITY, DC_TRIGGER_TYPE, DC_TRIGGER_VALUE, DC_TRIGGER_STATE, DC_TRIGGER_LASTCHANGE,
	DC_TRIGGER_STATUS,
};

/* trigger dependencies, in the order of the dependent trigger */
#define DC_SELECT_TRIGDEPS \
	"select d.triggerid_down,d.triggerid_up from trigger_depends d order by d.triggerid_down"
enum
{
	DC_TRIGDEP_TRIGGERID_DOWN = 0, DC_TRIGDEP_TRIGGERID_UP,
};

/* the functions of those triggers */
#define DC_SELECT_FUNCTIONS \
	"select i.itemid,f.functionid,f.function,f.parameter,t.triggerid from hosts h,items i," \
	"functions f,triggers t where h.hostid=i.hostid and i.itemid=f.itemid and f.triggerid=t.triggerid" \
	" and h.status in (0,1) and t.flags<>2"
enum
{
	DC_FUNCTION_ITEMID = 0, DC_FUNCTION_FUNCTIONID, DC_FUNCTION_FUNCTION, DC_FUNCTION_PARAMETER,
	DC_FUNCTION_TRIGGERID,
};

/* global regular expressions */
#define DC_SELECT_EXPRESSIONS \
	"select r.name,e.expressionid,e.expression,e.expression_type,e.exp_delimiter,e.case_sensitive" \
	" from regexps r,expressions e where r.regexpid=e.regexpid"
enum
{
	DC_EXPRESSION_NAME = 0, DC_EXPRESSION_EXPRESSIONID, DC_EXPRESSION_EXPRESSION,
	DC_EXPRESSION_EXPRESSION_TYPE, DC_EXPRESSION_EXP_DELIMITER, DC_EXPRESSION_CASE_SENSITIVE,
};

/* enabled actions */
#define DC_SELECT_ACTIONS \
	"select actionid,eventsource,evaltype,formula from actions where status=0"
enum
{
	DC_ACTION_ACTIONID = 0, DC_ACTION_EVENTSOURCE, DC_ACTION_EVALTYPE, DC_ACTION_FORMULA,
};

/* the conditions of enabled actions */
#define DC_SELECT_CONDITIONS \
	"select c.conditionid,c.actionid,c.conditiontype,c.operator,c.value from conditions c,actions a" \
	" where c.actionid=a.actionid and a.status=0"
enum
{
	DC_CONDITION_CONDITIONID = 0, DC_CONDITION_ACTIONID, DC_CONDITION_CONDITIONTYPE,
	DC_CONDITION_OPERATOR, DC_CONDITION_VALUE,
};

/******************************************************************************
 * synchronisation: the loaders                                               *
 ******************************************************************************/

/* the global settings row; flags is set to 1 when the cached row was created or its
 * refresh_unsupported changed (DCsync_items() takes it as its second argument) */
void DCsync_config(vrl_db_result_t result, int *flags);
void DCsync_hosts(vrl_db_result_t result);
void DCsync_interfaces(vrl_db_result_t result);
void DCsync_items(vrl_db_result_t result, int refresh_unsupported_changed);
/* the loaders of dbconfig_items.cpp */
void DCsync_triggers(vrl_db_result_t result);
void DCsync_trigdeps(vrl_db_result_t result);
void DCsync_functions(vrl_db_result_t result);
void DCsync_expressions(vrl_db_result_t result);
void DCsync_actions(vrl_db_result_t result);
void DCsync_action_conditions(vrl_db_result_t result);

/* a numeric field of a row: 0 when it is null or not a number */
static inline uint64_t row_uint64(const char *field)
{
	uint64_t value = 0;

	if (nullptr != field)
		is_uint64(field, &value);

	return value;
}

/* an integer field of a row: 0 when it is null */
static inline int row_int(const char *field)
{
	return nullptr != field ? (int)strtol(field, nullptr, 10) : 0;
}

/* the recursive step of the topological sort of trigger dependencies: the level computed
 * for the node */
int DCconfig_sort_triggers_topologically_rec(vrl_cached_trigdep_t *trigdep, int level);

/******************************************************************************
 * item queues and scheduling                                                 *
 ******************************************************************************/

/* the poller kind of an item (VRL_POLLER_TYPE_*), 255 for items no poller of the server
 * takes */
unsigned char poller_by_item(uint64_t proxy_hostid, unsigned char type, const char *key);
/* FAIL for the items that are never scheduled and not counted as queued */
int is_counted_in_item_queue(unsigned char type, const char *key);
/* the seed that spreads next checks: the interface id for items polled per interface */
uint64_t get_item_nextcheck_seed(uint64_t itemid, uint64_t interfaceid, unsigned char type, const char *key);
/* the next check of an item in the server's time; an item of a host behind a proxy is
 * scheduled by the proxy's clock (the proxy's time difference taken off now and put back
 * with one second more) */
int DCcalculate_nextcheck(uint64_t seed, int type, int delay, const char *delay_flex, int now,
		const vrl_cached_proxy_t *proxy);
/* the next check of an item whose host answers, and of one whose host does not */
int DCget_reachable_nextcheck(const vrl_cached_item_t *item, const vrl_cached_host_t *host, int now);
int DCget_unreachable_nextcheck(const vrl_cached_item_t *item, const vrl_cached_host_t *host);
/* brings the item's queue place in line with its poller kind and next check */
void DCupdate_item_queue(vrl_cached_item_t *item, unsigned char old_poller_type, int old_nextcheck);
/* DCconfig_get_suggested_snmp_vars() under a lock the caller holds */
int DCconfig_get_suggested_snmp_vars_nolock(uint64_t interfaceid, int *bulk);

/******************************************************************************
 * host availability                                                          *
 ******************************************************************************/

/* one interface kind of a cached host into an agent record with every flag set */
void DChost_get_agent_availability(const vrl_cached_host_t *host, unsigned char agent,
		vrl_agent_availability_t *availability);
/* applies an agent record to a cached host's members; the flags then name exactly the
 * members that changed */
void DCagent_set_availability(vrl_agent_availability_t *availability, unsigned char *available,
		const char **error, int *errors_from, int *disable_until);
/* applies one kind, or every kind of a change set: FAIL when nothing changed */
int DChost_set_agent_availability(vrl_cached_host_t *host, int now, unsigned char agent,
		vrl_agent_availability_t *availability);
int DChost_set_availability(vrl_cached_host_t *host, int now, vrl_host_availability_t *availability);
/* the hosts whose availability is reset because no item uses a kind any more: applied in
 * the cache and appended to hosts as change sets; SUCCEED when there are any */
int DCreset_hosts_availability(vrl_vector_ptr_t *hosts);
/* the proxy-side hand-out of the availability changed since the last one (never called
 * by the server) */
void DCget_hosts_availability(vrl_vector_ptr_t *hosts, int *ts);
void vrl_set_availability_diff_ts(int ts);

/******************************************************************************
 * copies and the history synchronisation's accessors                         *
 ******************************************************************************/

/* fill the records of cache/dbcache.h from cached records (the host part of an item
 * copy is filled separately with DCget_host) */
void DCget_host(vrl_dc_host_t *dst_host, const vrl_cached_host_t *src_host);
void DCget_interface(vrl_dc_interface_t *dst_interface, const vrl_cached_interface_t *src_interface);
void DCget_item(vrl_dc_item_t *dst_item, const vrl_cached_item_t *src_item);
void DCget_trigger(vrl_dc_trigger_t *dst_trigger, const vrl_cached_trigger_t *src_trigger);

/* the triggers of a history batch's items: each enabled trigger once in trigger_info and
 * trigger_order (sorted by id), with the latest time stamp of its items and, when errors
 * is not null, that item's error */
void DCconfig_get_triggers_by_itemids(vrl_hashset_t *trigger_info, vrl_vector_ptr_t *trigger_order,
		const uint64_t *itemids, const vrl_timespec_t *timespecs, char **errors, int itemids_num);

/* copies the previous values of delta items into items, and writes them back (a record
 * with ts.sec 0 removes the cached one, an older one changes nothing) */
void DCget_delta_items(vrl_hashset_t *items, const vrl_vector_uint64_t *ids);
void DCset_delta_items(vrl_hashset_t *items);

/* locks the triggers of a history batch's items: the number of items that may be
 * processed now, the triggers locked appended to triggerids */
int DCconfig_lock_triggers_by_history_items(vrl_vector_ptr_t *history_items, vrl_vector_uint64_t *triggerids);
void DCconfig_unlock_triggers(const vrl_vector_uint64_t *triggerids);
/* the locks left behind by syncers that were killed */
void DCconfig_unlock_all_triggers(void);

/******************************************************************************
 * proxies and user macros                                                    *
 ******************************************************************************/

/* brings the proxy's place in the proxy queue in line with its exchange times */
void DCupdate_proxy_queue(vrl_cached_proxy_t *proxy);

/* the two user-macro lookups without locking (the user-macro cache calls them under its
 * own lock hold): value receives the value of the macro with exactly this context,
 * value_default, when still null and a context was asked, that of the macro without one */
void DCget_host_macro(const uint64_t *hostids, int hostids_num, const char *macro, const char *context,
		char **value, char **value_default);
void DCget_global_macro(const char *macro, const char *context, char **value, char **value_default);
/* remove a macro from the name index of the global and host macros */
void config_gmacro_remove_index(vrl_hashset_t *gmacros_m, vrl_cached_gmacro_t *gmacro);
void config_hmacro_remove_index(vrl_hashset_t *hmacros_hm, vrl_cached_hmacro_t *hmacro);
