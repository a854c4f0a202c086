// The records that processes exchange with the configuration and history caches: the
// copies that readers take out of the configuration cache (hosts, interfaces, items,
// triggers, functions, proxies, global settings, actions), host-availability change
// sets, the previous values of delta items and the history-cache item that the trigger
// locks mark.  The operations on them are declared in cache/dbconfig.h.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"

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

/* init() empties a change set of the host; clean() frees its error texts, free() also the
 * record; is_set() SUCCEED when any entry carries a change, FAIL otherwise. */
void vrl_host_availability_init(vrl_host_availability_t *availability, uint64_t hostid);
void vrl_host_availability_clean(vrl_host_availability_t *availability);
void vrl_host_availability_free(vrl_host_availability_t *availability);
int vrl_host_availability_is_set(const vrl_host_availability_t *ha);

/* Appends the "update hosts set ... where hostid=N\n;" statement of the record's changes
 * (the error escaped and cut to 2048 characters).  FAIL, with nothing appended, when the
 * record carries no change. */
int vrl_sql_add_host_availability(char **sql, size_t *sql_alloc, size_t *sql_offset,
		const vrl_host_availability_t *ha);

/******************************************************************************
 * shared codes of cached objects                                             *
 ******************************************************************************/

/* host status */
#define HOST_STATUS_MONITORED 0
#define HOST_STATUS_NOT_MONITORED 1
#define HOST_STATUS_PROXY_ACTIVE 5
#define HOST_STATUS_PROXY_PASSIVE 6

/* host maintenance */
#define HOST_MAINTENANCE_STATUS_OFF 0
#define HOST_MAINTENANCE_STATUS_ON 1
#define MAINTENANCE_TYPE_NORMAL 0
#define MAINTENANCE_TYPE_NODATA 1

/* host inventory mode */
#define HOST_INVENTORY_DISABLED -1
#define HOST_INVENTORY_MANUAL 0
#define HOST_INVENTORY_AUTOMATIC 1

/* item and trigger status */
#define ITEM_STATUS_ACTIVE 0
#define ITEM_STATUS_DISABLED 1
#define TRIGGER_STATUS_ENABLED 0
#define TRIGGER_STATUS_DISABLED 1

/* discovery flags of items, triggers and hosts */
#define VRL_FLAG_DISCOVERY_NORMAL 0x00
#define VRL_FLAG_DISCOVERY_RULE 0x01
#define VRL_FLAG_DISCOVERY_PROTOTYPE 0x02
#define VRL_FLAG_DISCOVERY_CREATED 0x04

/* item delta modes and multiplier */
#define ITEM_STORE_AS_IS 0
#define ITEM_STORE_SPEED_PER_SECOND 1
#define ITEM_STORE_SIMPLE_CHANGE 2
#define ITEM_MULTIPLIER_DO_NOT_USE 0
#define ITEM_MULTIPLIER_USE 1

/* how an SNMP OID is written: plain, with an index part, with a macro */
#define VRL_SNMP_OID_TYPE_NORMAL 0
#define VRL_SNMP_OID_TYPE_DYNAMIC 1
#define VRL_SNMP_OID_TYPE_MACRO 2

/* the poller kind of items that no poller takes (the kinds are in common/common.h) */
#define VRL_NO_POLLER 255

/* where an item or a passive proxy is: nowhere, in its queue, taken by a poller */
#define VRL_LOC_NOWHERE 0
#define VRL_LOC_QUEUE 1
#define VRL_LOC_POLLER 2

/* the most items one poller call takes */
#define VRL_MAX_SNMP_ITEMS 128
#define VRL_MAX_PINGER_ITEMS 128
#define VRL_MAX_JAVA_ITEMS 32

/* bits of vrl_cached_host_t.items_active */
#define VRL_HOST_ITEMS_AGENT 0x01
#define VRL_HOST_ITEMS_SNMP 0x02
#define VRL_HOST_ITEMS_IPMI 0x04
#define VRL_HOST_ITEMS_JMX 0x08
#define VRL_HOST_ITEMS_RESET 0x80

/******************************************************************************
 * copies of hosts, interfaces and items                                      *
 ******************************************************************************/

/* sizes of the texts of the copies (characters plus the terminator) */
#define HOST_HOST_LEN_MAX 129
#define HOST_NAME_LEN_MAX 129
#define HOST_IPMI_USERNAME_LEN_MAX 17
#define HOST_IPMI_PASSWORD_LEN_MAX 21
#define HOST_TLS_ISSUER_LEN_MAX 4097
#define HOST_TLS_SUBJECT_LEN_MAX 4097
#define HOST_TLS_PSK_IDENTITY_LEN_MAX 513
#define HOST_TLS_PSK_LEN_MAX 513
#define HOST_ERROR_LEN_MAX 2049
#define INTERFACE_ADDR_LEN_MAX 65
#define INTERFACE_PORT_LEN_MAX 65
#define ITEM_KEY_LEN_MAX 1021
#define ITEM_TRAPPER_HOSTS_LEN_MAX 256
#define ITEM_LOGTIMEFMT_LEN_MAX 65
#define ITEM_SNMP_COMMUNITY_LEN_MAX 65
#define ITEM_SNMP_OID_LEN_MAX 256
#define ITEM_SNMPV3_SECURITYNAME_LEN_MAX 65
#define ITEM_SNMPV3_AUTHPASSPHRASE_LEN_MAX 65
#define ITEM_SNMPV3_PRIVPASSPHRASE_LEN_MAX 65
#define ITEM_SNMPV3_CONTEXTNAME_LEN_MAX 256
#define ITEM_IPMI_SENSOR_LEN_MAX 129
#define ITEM_DELAY_FLEX_LEN_MAX 256
#define ITEM_USERNAME_LEN_MAX 65
#define ITEM_PUBLICKEY_LEN_MAX 65
#define ITEM_PRIVATEKEY_LEN_MAX 65
#define ITEM_PASSWORD_LEN_MAX 65

/* a host copied out of the configuration cache */
typedef struct
{
	uint64_t hostid;
	uint64_t proxy_hostid;
	char host[HOST_HOST_LEN_MAX];
	char name[HOST_NAME_LEN_MAX];
	unsigned char maintenance_status;
	unsigned char maintenance_type;
	int maintenance_from;
	int errors_from;
	unsigned char available;
	int disable_until;
	int snmp_errors_from;
	unsigned char snmp_available;
	int snmp_disable_until;
	int ipmi_errors_from;
	unsigned char ipmi_available;
	int ipmi_disable_until;
	signed char ipmi_authtype;
	unsigned char ipmi_privilege;
	char ipmi_username[HOST_IPMI_USERNAME_LEN_MAX];
	char ipmi_password[HOST_IPMI_PASSWORD_LEN_MAX];
	int jmx_errors_from;
	unsigned char jmx_available;
	int jmx_disable_until;
	signed char inventory_mode; /* HOST_INVENTORY_DISABLED without an inventory row */
	unsigned char status;
	unsigned char tls_connect;
	unsigned char tls_accept;
	char tls_issuer[HOST_TLS_ISSUER_LEN_MAX];
	char tls_subject[HOST_TLS_SUBJECT_LEN_MAX];
	char tls_psk_identity[HOST_TLS_PSK_IDENTITY_LEN_MAX];
	char tls_psk[HOST_TLS_PSK_LEN_MAX];
	char error[HOST_ERROR_LEN_MAX];
	char snmp_error[HOST_ERROR_LEN_MAX];
	char ipmi_error[HOST_ERROR_LEN_MAX];
	char jmx_error[HOST_ERROR_LEN_MAX];
}
vrl_dc_host_t;

/* the interface of an item copy */
typedef struct
{
	uint64_t interfaceid; /* 0 when the item has no interface */
	char ip_orig[INTERFACE_ADDR_LEN_MAX];
	char dns_orig[INTERFACE_ADDR_LEN_MAX];
	char port_orig[INTERFACE_PORT_LEN_MAX];
	char *addr;           /* ip_orig when useip is 1, else dns_orig */
	unsigned short port;  /* 0 here; the caller sets it from the expanded port_orig */
	unsigned char useip;
	unsigned char type;
	unsigned char main;
}
vrl_dc_interface_t;

/*
 * An item copied out of the configuration cache with its host and interface.  A text
 * whose name ends in _orig is the configured one; its twin without the ending is a heap
 * pointer that the copy sets to null and the caller fills with the macro-expanded text
 * and frees itself.  key, formula, units, params and error are heap texts of the copy
 * (DCconfig_clean_items frees formula, units, params and error).
 */
typedef struct
{
	vrl_dc_host_t host;
	vrl_dc_interface_t interface;
	uint64_t itemid;
	uint64_t lastlogsize;
	uint64_t valuemapid;
	unsigned char type;
	unsigned char data_type;
	unsigned char value_type;
	unsigned char delta;
	unsigned char multiplier;
	unsigned char state;
	unsigned char db_state;
	unsigned char snmpv3_securitylevel;
	unsigned char authtype;
	unsigned char flags;
	unsigned char snmpv3_authprotocol;
	unsigned char snmpv3_privprotocol;
	unsigned char inventory_link;
	unsigned char status;
	unsigned char unreachable;
	char key_orig[ITEM_KEY_LEN_MAX];
	char *key;
	char *formula;
	char *units;
	int delay;
	int nextcheck;
	int lastclock;
	int mtime;
	int history;
	int trends;
	char trapper_hosts[ITEM_TRAPPER_HOSTS_LEN_MAX];
	char logtimefmt[ITEM_LOGTIMEFMT_LEN_MAX];
	char snmp_community_orig[ITEM_SNMP_COMMUNITY_LEN_MAX], *snmp_community;
	char snmp_oid_orig[ITEM_SNMP_OID_LEN_MAX], *snmp_oid;
	char snmpv3_securityname_orig[ITEM_SNMPV3_SECURITYNAME_LEN_MAX], *snmpv3_securityname;
	char snmpv3_authpassphrase_orig[ITEM_SNMPV3_AUTHPASSPHRASE_LEN_MAX], *snmpv3_authpassphrase;
	char snmpv3_privpassphrase_orig[ITEM_SNMPV3_PRIVPASSPHRASE_LEN_MAX], *snmpv3_privpassphrase;
	char ipmi_sensor[ITEM_IPMI_SENSOR_LEN_MAX];
	char *params;
	char delay_flex[ITEM_DELAY_FLEX_LEN_MAX];
	char username_orig[ITEM_USERNAME_LEN_MAX], *username;
	char publickey_orig[ITEM_PUBLICKEY_LEN_MAX], *publickey;
	char privatekey_orig[ITEM_PRIVATEKEY_LEN_MAX], *privatekey;
	char password_orig[ITEM_PASSWORD_LEN_MAX], *password;
	char snmpv3_contextname_orig[ITEM_SNMPV3_CONTEXTNAME_LEN_MAX], *snmpv3_contextname;
	char *error;
}
vrl_dc_item_t;

/* a host name and an item key, the lookup pair of pushed values */
typedef struct
{
	const char *host;
	const char *key;
}
vrl_host_key_t;

/******************************************************************************
 * copies of triggers and functions                                           *
 ******************************************************************************/

/* a trigger copied out of the configuration cache; the texts are heap texts of the copy */
typedef struct
{
	uint64_t triggerid;
	char *description;
	char *expression_orig; /* the cached expression */
	char *expression;      /* null; the evaluator stores the expanded expression here */
	char *error;
	char *new_error;       /* null until the evaluation sets it */
	vrl_timespec_t timespec;
	int lastchange;
	unsigned char topoindex;
	unsigned char priority;
	unsigned char type;
	unsigned char value;
	unsigned char state;
	unsigned char new_value; /* VRL_TRIGGER_VALUE_UNKNOWN until decided */
	unsigned char status;
}
vrl_dc_trigger_t;

/* a trigger function copied out; function and parameter share one heap block */
typedef struct
{
	uint64_t functionid;
	uint64_t triggerid;
	uint64_t itemid;
	char *function;
	char *parameter; /* points into the block of function */
}
vrl_dc_function_t;

/******************************************************************************
 * passive proxies, global settings                                           *
 ******************************************************************************/

#define VRL_PROXY_CONFIG_NEXTCHECK 0x01
#define VRL_PROXY_DATA_NEXTCHECK 0x02

/* a passive proxy copied out for the proxy poller */
typedef struct
{
	uint64_t hostid;
	char host[HOST_HOST_LEN_MAX];
	int proxy_config_nextcheck;
	int proxy_data_nextcheck;
	char addr_orig[INTERFACE_ADDR_LEN_MAX];
	char port_orig[INTERFACE_PORT_LEN_MAX];
	char *addr;          /* null here; the proxy poller points it at addr_orig */
	unsigned short port; /* 0 here */
	unsigned char tls_connect;
	char tls_arg1[HOST_TLS_ISSUER_LEN_MAX]; /* certificate issuer or PSK identity */
	char tls_arg2[HOST_TLS_SUBJECT_LEN_MAX]; /* certificate subject or PSK */
}
vrl_dc_proxy_t;

/* the housekeeping settings of the config row */
typedef struct
{
	int events_trigger;
	int events_internal;
	int events_discovery;
	int events_autoreg;
	int services;
	int audit;
	int sessions;
	int trends;
	int history;
	unsigned char services_mode;
	unsigned char audit_mode;
	unsigned char sessions_mode;
	unsigned char events_mode;
	unsigned char trends_mode;
	unsigned char trends_global;
	unsigned char history_mode;
	unsigned char history_global;
}
vrl_config_hk_t;

#define TRIGGER_SEVERITY_COUNT 6

/* which members of a vrl_config_t are filled */
#define VRL_CONFIG_GET_SEVERITY_NAMES 0x01
#define VRL_CONFIG_GET_DISCOVERY_GROUPID 0x02
#define VRL_CONFIG_GET_INVENTORY_MODE 0x04
#define VRL_CONFIG_GET_REFRESH_UNSUPPORTED 0x08
#define VRL_CONFIG_GET_SNMPTRAP_LOGGING 0x10
#define VRL_CONFIG_GET_HOUSEKEEPING 0x20

/* a copy of the global settings (vrl_config_get, vrl_config_clean) */
typedef struct
{
	uint64_t flags;
	char **severity_name; /* heap array of six heap texts */
	uint64_t discovery_groupid;
	int default_inventory_mode;
	int refresh_unsupported;
	unsigned char snmptrap_logging;
	vrl_config_hk_t hk;
}
vrl_config_t;

/******************************************************************************
 * queue report, id sets, actions                                             *
 ******************************************************************************/

/* one late item of the queue report */
typedef struct
{
	uint64_t itemid;
	uint64_t proxy_hostid;
	int type;
	int nextcheck;
}
vrl_queue_item_t;

/* an id with a vector of ids */
typedef struct
{
	uint64_t id;
	vrl_vector_uint64_t ids;
}
vrl_idset_t;

/* frees the ids and the heap record */
void vrl_idset_free(vrl_idset_t *idset);

/* one condition of an action */
typedef struct
{
	uint64_t conditionid;
	uint64_t actionid;
	char *value;
	int conditiontype;
	int op;
}
vrl_db_condition_t;

/* frees the value and the heap record */
void vrl_db_condition_free(vrl_db_condition_t *condition);

/* an enabled action copied out for event processing, with its conditions */
typedef struct
{
	uint64_t actionid;
	char *formula;
	unsigned char eventsource;
	unsigned char evaltype;
	vrl_vector_ptr_t conditions; /* vrl_db_condition_t * */
}
vrl_action_eval_t;

/* frees the formula, every condition and the heap record */
void vrl_action_eval_free(vrl_action_eval_t *action);

/******************************************************************************
 * history synchronisation                                                    *
 ******************************************************************************/

/* the previous value of an item stored as a delta; ts.sec 0 means there is none */
typedef struct
{
	uint64_t itemid;
	vrl_timespec_t ts;
	union
	{
		double dbl;
		uint64_t ui64;
	}
	value;
}
vrl_delta_item_t;

/* status of a history-cache item */
#define VRL_HC_ITEM_STATUS_NORMAL 0
#define VRL_HC_ITEM_STATUS_BUSY 1

struct vrl_hc_value_t;

/* one item with values waiting in the history cache (the history cache owns the values) */
typedef struct
{
	uint64_t itemid;
	unsigned char status;
	struct vrl_hc_value_t *head;
	struct vrl_hc_value_t *tail;
}
vrl_hc_item_t;

/******************************************************************************
 * history cache, value intake, history synchronisation, trend and identifier *
 * caches (cache/dbcache*.cpp)                                                *
 ******************************************************************************/

struct vrl_result_t;

/* value flags of the history cache */
#define VRL_DC_FLAG_META 0x01    /* lastlogsize and mtime are valid */
#define VRL_DC_FLAG_NOVALUE 0x02 /* only lastlogsize and mtime, no value part */
#define VRL_DC_FLAG_UNDEF 0x08   /* set during synchronisation: neither stored nor evaluated */

/* the first argument of DCsync_history */
#define VRL_SYNC_PARTIAL 0
#define VRL_SYNC_FULL 1

/* codes of DCget_stats */
#define VRL_STATS_HISTORY_COUNTER 0
#define VRL_STATS_HISTORY_FLOAT_COUNTER 1
#define VRL_STATS_HISTORY_UINT_COUNTER 2
#define VRL_STATS_HISTORY_STR_COUNTER 3
#define VRL_STATS_HISTORY_LOG_COUNTER 4
#define VRL_STATS_HISTORY_TEXT_COUNTER 5
#define VRL_STATS_NOTSUPPORTED_COUNTER 6
#define VRL_STATS_HISTORY_TOTAL 7
#define VRL_STATS_HISTORY_USED 8
#define VRL_STATS_HISTORY_FREE 9
#define VRL_STATS_HISTORY_PFREE 10
#define VRL_STATS_TREND_TOTAL 11
#define VRL_STATS_TREND_USED 12
#define VRL_STATS_TREND_FREE 13
#define VRL_STATS_TREND_PFREE 14
#define VRL_STATS_HISTORY_INDEX_TOTAL 15
#define VRL_STATS_HISTORY_INDEX_USED 16
#define VRL_STATS_HISTORY_INDEX_FREE 17
#define VRL_STATS_HISTORY_INDEX_PFREE 18

/* the three segments 'h', 'H' and 't' with mutexes 1, 2 and 3 (main process, before the
 * fork); free_database_cache writes everything cached first, once every worker has ended
 * and with the database connected */
void init_database_cache(void);
void free_database_cache(void);
/* the number of values waiting in the history cache */
int DCget_history_num(void);

/* value intake of every collecting process: buffer one value (or a not-supported state),
 * then move the process's buffer into the shared cache */
void dc_add_history(uint64_t itemid, unsigned char value_type, unsigned char item_flags,
		struct vrl_result_t *result, const vrl_timespec_t *ts, unsigned char state, const char *error);
void dc_flush_history(void);

/* history syncers and the shutdown: writes waiting values in batches; 0 when there is
 * nothing more to do for now, else the second of the oldest value still waiting */
int DCsync_history(int sync_type, int *values_num);

/* the copy of an item that the history batch now running made for its values, as the
 * batch found the item; null outside a batch and for items it holds no copy of */
const vrl_dc_item_t *DCget_batch_item(uint64_t itemid);

/* trigger copies processed in a transaction (a history batch, a timer's batch): the
 * values they had before are put back into the configuration cache when the transaction
 * fails (committed 0) */
void DCtriggers_remember(const vrl_vector_ptr_t *trigger_order);
void DCtriggers_batch_end(int committed);

/* a uint64 or a double (the *_PFREE codes) valid until the next call; null for an
 * unknown code */
void *DCget_stats(int request);

/* the configuration syncer writes the reset host availability */
void DCupdate_hosts_availability(void);

/******************************************************************************
 * calls above the cache                                                      *
 ******************************************************************************/

/*
 * What the history synchronisation and the value intake hand to the libraries above the
 * cache.  The cache cannot name them: each library registers its part at start, before
 * the configuration is first loaded, and the workers inherit it with the fork.
 */

/* The trigger and event processing of a history batch (events library, registered by
 * vrl_events_register_hooks(), events/events.h).  Until it is registered, a batch
 * evaluates and processes no trigger, queues and writes no event, and stores inventory
 * values unformatted. */
typedef struct
{
	/* decides the new value of a batch of locked trigger copies */
	void (*evaluate_expressions)(vrl_vector_ptr_t *triggers);
	/* turns the batch's changes into cache updates, events and statements of the
	 * caller's transaction */
	void (*process_triggers)(vrl_vector_ptr_t *triggers);
	/* queues an internal event (an item or a discovery rule changed its state) */
	void (*add_event)(uint64_t eventid, unsigned char source, unsigned char object, uint64_t objectid,
			const vrl_timespec_t *timespec, int value, const char *trigger_description,
			const char *trigger_expression, unsigned char trigger_priority, unsigned char trigger_type);
	/* writes the queued events in the caller's transaction; the number written */
	int (*process_events)(void);
	/* formats an inventory value in place with the item's value map and units */
	void (*format_value)(char *value, size_t max_len, uint64_t valuemapid, const char *units,
			unsigned char value_type);
}
vrl_dc_history_hooks_t;

/* copies the record; a null member leaves that step out */
void DCset_history_hooks(const vrl_dc_history_hooks_t *hooks);

/* The low-level discovery of a rule's value (discovery library, registered by
 * lld_register_hooks(), lld/lld.h): the value intake hands the text value of a discovery
 * rule to it at once, in the receiving process, instead of buffering it.  Until it is
 * registered such values are passed over: discovery values are never stored. */
typedef void (*vrl_dc_discovery_func_t)(uint64_t lld_ruleid, char *value, const vrl_timespec_t *ts);

/* null leaves discovery values unprocessed */
void DCset_discovery_hook(vrl_dc_discovery_func_t func);
