// What the SNMP check files share: the session, the batched GET with its splitting, the
// conversion of a received variable, OID printing and the interface-table names, used by
// the GET requests (checks_snmp.cpp) and by walks, dynamic indexes and discovery
// (checks_snmp_walk.cpp).  The unit tests call them on sessions of their own.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <ctime>

/* one more than the largest batch: the smallest failing request size before any failure */
#define VRL_SNMP_MIN_FAIL_NONE (VRL_MAX_SNMP_ITEMS + 1)

/* the SNMPv3 settings of an item: security level, authentication and privacy protocols */
#define ITEM_SNMPV3_SECURITYLEVEL_NOAUTHNOPRIV 0
#define ITEM_SNMPV3_SECURITYLEVEL_AUTHNOPRIV 1
#define ITEM_SNMPV3_SECURITYLEVEL_AUTHPRIV 2
#define ITEM_SNMPV3_AUTHPROTOCOL_MD5 0
#define ITEM_SNMPV3_AUTHPROTOCOL_SHA 1
#define ITEM_SNMPV3_PRIVPROTOCOL_DES 0
#define ITEM_SNMPV3_PRIVPROTOCOL_AES 1

/* how vrl_snmp_print_oid prints the indices of an OID */
#define VRL_OID_INDEX_STRING 0
#define VRL_OID_INDEX_NUMERIC 1

/* a session of the single-session interface of the library, or null */
typedef void vrl_snmp_sess_t;

/* opens the session of the item's interface and credentials; null with the message in
 * error when it cannot be opened */
vrl_snmp_sess_t *vrl_snmp_open_session(const vrl_dc_item_t *item, char *error, size_t max_error_len);
void vrl_snmp_close_session(vrl_snmp_sess_t *ss);

/*
 * One GET of the entries still at SUCCEED (and, with flags, flagged) of a batch, split
 * into halves and then single variables while the device cannot answer the whole
 * request.  Level 0 is the whole batch, 1 a half, 2 one entry.  With flags, a flagged
 * entry's answer is kept as a character value and its code is left as it is.  The codes
 * and results of the entries get the outcome; the result is the call's own (a failure
 * of the session or of a single-variable request) with the message in error.
 */
int vrl_snmp_get_values(vrl_snmp_sess_t *ss, const vrl_dc_item_t *items, char oids[][ITEM_SNMP_OID_LEN_MAX],
		vrl_result_t *results, int *errcodes, const unsigned char *query_and_ignore_type, int num, int level,
		char *error, size_t max_error_len, int *max_succeed, int *min_fail);

/* converts one received variable into the value type and data type; the code */
int vrl_snmp_set_result(const struct variable_list *var, unsigned char value_type, unsigned char data_type,
		vrl_result_t *result);

/* the message and code of a failed request */
int vrl_get_snmp_response_error(vrl_snmp_sess_t *ss, const vrl_dc_interface_t *interface, int status,
		const struct snmp_pdu *response, char *error, size_t max_error_len);

/* an interface-table column name at the start of the OID replaced by its numeric OID */
void vrl_snmp_translate(char *oid_translated, const char *oid, size_t max_oid_len);

/* OID to text through the library's printer (indices as strings or numbers): its length,
 * or -1; vrl_snmp_dump_oid: "." and the number of every sub-identifier */
int vrl_snmp_print_oid(char *buffer, size_t buffer_len, const oid *objid, size_t objid_len, int format);
void vrl_snmp_dump_oid(char *buffer, size_t buffer_len, const oid *objid, size_t objid_len);

/* standard, dynamic-index and discovery processing of a batch (get_values_snmp chooses) */
int vrl_snmp_process_standard(vrl_snmp_sess_t *ss, const vrl_dc_item_t *items, vrl_result_t *results,
		int *errcodes, int num, char *error, size_t max_error_len, int *max_succeed, int *min_fail);
int vrl_snmp_process_dynamic(vrl_snmp_sess_t *ss, const vrl_dc_item_t *items, vrl_result_t *results,
		int *errcodes, int num, char *error, size_t max_error_len, int *max_succeed, int *min_fail, int bulk);
int vrl_snmp_process_discovery(vrl_snmp_sess_t *ss, const vrl_dc_item_t *item, vrl_result_t *result, int *errcode,
		char *error, size_t max_error_len, int *max_succeed, int *min_fail, int max_vars, int bulk);

/* what a walk calls for every variable inside the walked subtree */
typedef void (*vrl_snmp_walk_cb_func)(void *arg, const char *oid, const char *index, const char *value);

/* walks the subtree of the OID with GETBULK (bulk 1, not SNMPv1) or GETNEXT requests of
 * max_vars variables; SUCCEED, NOTSUPPORTED, NETWORK_ERROR or CONFIG_ERROR with the
 * message in error */
int vrl_snmp_walk(vrl_snmp_sess_t *ss, const vrl_dc_item_t *item, const char *OID, char *error, size_t max_error_len,
		int *max_succeed, int *min_fail, int max_vars, int bulk, vrl_snmp_walk_cb_func walk_cb_func,
		void *walk_cb_arg);

/*
 * The per-process index cache of dynamic-index items: for a device (address, port,
 * community or context, security name) and an index column, the row index of each value
 * the column was seen to hold.  Devices not asked for within a day are dropped.
 */
void cache_put_snmp_index(const vrl_dc_item_t *item, const char *snmp_oid, const char *index, const char *value);
int cache_get_snmp_index(const vrl_dc_item_t *item, const char *snmp_oid, const char *value, char **idx,
		size_t *idx_alloc);
void cache_del_snmp_index_subtree(const vrl_dc_item_t *item, const char *snmp_oid);
/* drops the devices last asked for a day or more before now; the number of devices kept */
int cache_expire_snmp_index(time_t now);
/* frees the whole cache (tests) */
void cache_clear_snmp_index(void);
