// Network discovery results that proxies forward ("discovery data"): the outcome of each
// check of the proxy's discovery rules on each address, applied to the discovered hosts
// and services as the server's own discoverers apply theirs.  The trapper hands active
// proxies' messages here (recv_discovery_data); the proxy pollers the answers of
// passive proxies (process_dhis_data).
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"

/* Answers the active proxy's request on sock (the message's JSON in jp). */
void recv_discovery_data(vrl_socket_t *sock, const vrl_json_parse_t *jp);

/*
 * Applies one discovery message of the proxy, one transaction per record, its time
 * corrected by the message's "clock".  Invalid records are skipped with a warning,
 * records of rules that are not the proxy's are ignored with a warning per rule.
 */
void process_dhis_data(const vrl_json_parse_t *jp, uint64_t proxy_hostid, const char *proxy_name);

/* reads one record of "data" as process_dhis_data does: SUCCEED, or FAIL with the reason
 * it is invalid (a heap text in *reason); exposed for the fuzz target */
int dhis_record_check(const vrl_json_parse_t *jp_row, char **reason);
