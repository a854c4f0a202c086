// Auto-registration requests that proxies forward ("auto registration"): the active
// agents that asked a proxy for their checks while the proxy does not monitor their
// host.  The trapper hands active proxies' messages here (recv_areg_data); the proxy
// pollers the answers of passive proxies (process_areg_data).
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"

/* Answers the active proxy's request on sock (the message's JSON in jp). */
void recv_areg_data(vrl_socket_t *sock, const vrl_json_parse_t *jp);

/*
 * Registers the agents of one message as agents behind the proxy (autoreg_host rows of
 * the proxy and their auto-registration events), each at its time corrected by the
 * message's "clock" and in a transaction of its own.  Invalid records are skipped with
 * a warning.
 */
void process_areg_data(const vrl_json_parse_t *jp, uint64_t proxy_hostid, const char *proxy_name);

/* reads one record of "data" as process_areg_data does: SUCCEED, or FAIL with the reason
 * it is invalid (a heap text in *reason); exposed for the fuzz target */
int areg_record_check(const vrl_json_parse_t *jp_row, char **reason);
