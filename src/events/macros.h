// Macro substitution: substitute_simple_macros rewrites a text in place, replacing the
// built-in macros ({HOST.NAME}, {HOST.IP2} ...) and user macros ({$NAME:context}) by
// their values in the caller's macro context.  Called by the configuration
// synchronisation, pollers, pushed values, the proxy poller and event processing.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "cache/dbcache.h"

/* macro contexts: one bit per call */
#define VRL_MACRO_CTX_MESSAGE 0x0001
#define VRL_MACRO_CTX_RECOVERY_MESSAGE 0x0002
#define VRL_MACRO_CTX_TRIGGER_URL 0x0004
#define VRL_MACRO_CTX_TRIGGER_EXPRESSION 0x0008
#define VRL_MACRO_CTX_TRIGGER_NAME 0x0010
#define VRL_MACRO_CTX_TRIGGER_COMMENTS 0x0020
#define VRL_MACRO_CTX_ITEM_KEY 0x0040
#define VRL_MACRO_CTX_ITEM_FORMULA 0x0080
#define VRL_MACRO_CTX_INTERFACE_ADDR 0x0100
#define VRL_MACRO_CTX_INTERFACE_ADDR_DB 0x0200
#define VRL_MACRO_CTX_COMMON 0x0400
#define VRL_MACRO_CTX_ITEM_PARAMS 0x0800
#define VRL_MACRO_CTX_SCRIPT 0x1000
#define VRL_MACRO_CTX_SNMP_OID 0x2000
#define VRL_MACRO_CTX_WEB_FIELD 0x4000
#define VRL_MACRO_CTX_LLD_FILTER 0x8000
#define VRL_MACRO_CTX_ALERT 0x10000

/* the text a macro becomes when its value cannot be resolved */
#define VRL_MACRO_UNKNOWN "*UNKNOWN*"

/*
 * The event and alert records of the message contexts belong to event processing and
 * the alerter; they are defined there as "struct vrl_db_event_t { ... };" and
 * "struct vrl_db_alert_t { ... };" so that these declarations name the same types.
 */
struct vrl_db_event_t;
struct vrl_db_alert_t;

/*
 * Expands the macros of the owned heap text *data in place (the text may be replaced by
 * a new block).  Every argument a context does not use may be null.  Returns SUCCEED, or
 * FAIL when a user macro value in the TRIGGER_EXPRESSION or ITEM_FORMULA context is not
 * numeric ("Macro '%s' value is not numeric" in error when one is given); the text then
 * holds the replacements made before that macro.
 */
int substitute_simple_macros(const uint64_t *actionid, const struct vrl_db_event_t *event,
		const struct vrl_db_event_t *r_event, const uint64_t *userid, const uint64_t *hostid,
		const vrl_dc_host_t *dc_host, const vrl_dc_item_t *dc_item, const struct vrl_db_alert_t *alert,
		vrl_hashset_t *um_cache, char **data, int macro_type, char *error, size_t maxerrlen);

/*
 * The expansion of a command's text: substitute_simple_macros with the action id and the
 * event (MESSAGE context: remote commands of escalations), the host record (SCRIPT
 * context: global scripts) or the item copy (ITEM_PARAMS context: the scripts of SSH,
 * telnet and database-monitor items).  With command not 0 (the text runs in a shell, on
 * the server, on an agent or on a remote host, or is a query) the values of built-in
 * macros go in without the characters ` $ \ ' " ; & | < > ( ), line ends and other
 * ASCII control characters, so that no monitored or peer data can add commands or end
 * the quotes around it; everything else of them, and user macros as a whole (the
 * administrator's own text, which may hold a command), go in as they are.  The log
 * shows the text masked: user macros may carry credentials.
 */
int substitute_command_macros(const uint64_t *actionid, const struct vrl_db_event_t *event,
		const vrl_dc_host_t *dc_host, const vrl_dc_item_t *dc_item, char **data, int macro_type, int command);

/*
 * Rows read once for many texts: from vrl_macro_rows_keep() to vrl_macro_rows_release()
 * the resolvers of the message contexts read each row of configuration they need (an
 * item with its host and interface, a host's interfaces, inventory, names of groups,
 * templates, proxies and actions, discovery and auto-registration rows) once, the items
 * of the given events' triggers together the first time one is needed.  For a caller
 * that expands the texts of many events at once, as an escalator does for a batch of
 * escalations; history values, alerts, acknowledgements and event counts are always
 * read as they are.  Another keep releases the rows kept before.
 */
void vrl_macro_rows_keep(const struct vrl_db_event_t *const *events, size_t events_num);
void vrl_macro_rows_release(void);

/* inventory macros ({INVENTORY.OS}, {PROFILE.OS} ...): the host_inventory column of the
 * macro, null when the text is not one of them */
const char *vrl_macro_inventory_field(const char *macro);

/* SUCCEED when the macro text (braces included, no index digit) is one of the built-in
 * macros that take an index 1 to 9 */
int vrl_macro_is_indexed(const char *macro, size_t len);

/* SUCCEED when the built-in macro (braces included, no index digit) is known in the
 * context; the message contexts know by the kind of the event (the recovery event for
 * recovery messages), so they need it */
int vrl_macro_is_known(int macro_type, const struct vrl_db_event_t *event, const char *macro);

/* value requests of host interfaces */
#define VRL_MACRO_REQ_HOST_IP 1
#define VRL_MACRO_REQ_HOST_DNS 2
#define VRL_MACRO_REQ_HOST_CONN 3
#define VRL_MACRO_REQ_HOST_PORT 4

/* the IP, DNS name, connection address or port of the host's main interface read from
 * the database: the agent interface, or with agent_only 0 the best of agent, SNMP, JMX
 * and IPMI; the owned text replaces *replace_to.  FAIL when there is none. */
int DBget_interface_value(uint64_t hostid, char **replace_to, int request, unsigned char agent_only);

/* ---- item keys and SNMP OIDs, parameter by parameter ---------------------------------
 * Expands the macros inside the parameters of the owned key or OID text *data (for an
 * OID also the part before "["), unquoting each parameter first and quoting it again
 * when it was quoted or its new value needs it.  macro_type is VRL_MACRO_CTX_ITEM_KEY or
 * VRL_MACRO_CTX_SNMP_OID (anything else ends the process); hostid and dc_item go to
 * substitute_simple_macros.  With a discovery row (jp_row) the parameters get the
 * discovery macros of the row instead.  FAIL with "Invalid %s at position %lu" when the
 * text does not parse. */
struct vrl_json_parse;
int substitute_key_macros(char **data, const uint64_t *hostid, const vrl_dc_item_t *dc_item,
		const struct vrl_json_parse *jp_row, int macro_type, char *error, size_t maxerrlen);

/* ---- low-level discovery macros ------------------------------------------------------ */

/* every {#NAME} must have a numeric value in the row */
#define VRL_LLD_MACRO_NUMERIC 0x1
/* also the item keys inside function macros {host:key.function(parameters)} */
#define VRL_LLD_MACRO_FUNCTIONS 0x2
/* the text is the context of a user macro */
#define VRL_LLD_MACRO_IN_CONTEXT 0x4

/*
 * Replaces the {#NAME} macros of the owned text *data by the values of the discovery
 * row (a JSON object of macro and value pairs), also inside user-macro contexts (quoted
 * again as needed).  A macro without a value stays.  FAIL only with
 * VRL_LLD_MACRO_NUMERIC: "no value for macro \"%s\"" or "macro \"%s\" value is not
 * numeric" in error; the replacements before the failing macro are made.
 */
int substitute_discovery_macros(char **data, const struct vrl_json_parse *jp_row, int flags, char *error,
		size_t max_error_len);
