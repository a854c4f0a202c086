// Active checks: the list of items an active agent checks itself, in the plain text
// form of older agents and in the JSON form, the host lookup with the host's connection
// rules, and the registration of agents the server does not know yet (autoreg_host
// rows and their auto-registration events).  Called by the trapper; the registration
// also by the proxy auto-registration data.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "common/comms.h"
#include "common/json.h"

/* the plain request: "VRL_GET_ACTIVE_CHECKS\n<host>[\n...]"; request is cut in place */
int send_list_of_active_checks(vrl_socket_t *sock, char *request);
int send_list_of_active_checks_json(vrl_socket_t *sock, const vrl_json_parse_t *jp);

/* error is a buffer of MAX_STRING_LEN bytes */
int get_hostid_by_host(const vrl_socket_t *sock, const char *host, const char *ip, unsigned short port,
		const char *host_metadata, uint64_t *hostid, char *error);
void get_list_of_active_checks(uint64_t hostid, vrl_vector_uint64_t *itemids);

/* appends a heap copy of text unless an equal text is in the vector already */
void vrl_vector_str_append_uniq(vrl_vector_str_t *vector, const char *text);

/* inside the caller's transaction */
void DBregister_host(uint64_t proxy_hostid, const char *host, const char *ip, const char *dns, unsigned short port,
		const char *host_metadata, int now);
