// Proxy configuration exchange: the tables of configuration a proxy monitors with (its
// hosts, their templates, interfaces and macros, its items, discovery rules and web
// scenarios, global macros and regular expressions, a few global settings), built per
// proxy from the schema's proxy flags.  The trapper answers an active proxy's "proxy
// config" with it; the proxy pollers push it to passive proxies.
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"

/* the number of table members of a configuration object */
#define VRL_PROXYCONFIG_TABLES_NUM 16

/*
 * Appends the 16 table members to the open object of j, each {"fields":[...],"data":
 * [[...],...]} with the record id first and the rows ordered by it.  proxy_hostid must
 * not be 0.  SUCCEED, or FAIL with a heap text in *error when a selection failed (j is
 * then incomplete and to be discarded).
 */
int get_proxyconfig_data(uint64_t proxy_hostid, vrl_json_t *j, char **error);

/*
 * The same, with a second builder (null: none) that receives the same members with the
 * values of the secret columns (passwords, pre-shared keys, SNMP communities and pass
 * phrases, macro values, posted form fields) replaced by "******": the text the debug
 * log may show.
 */
int get_proxyconfig_data_ext(uint64_t proxy_hostid, vrl_json_t *j, vrl_json_t *masked, char **error);

/* Answers the active proxy's request on sock (the message's JSON in jp): the bare
 * configuration object, or a failed reply when the proxy is refused. */
void send_proxyconfig(vrl_socket_t *sock, const vrl_json_parse_t *jp);
