// Host availability that proxies report ("host availability"): per host of the proxy
// whether its agent, SNMP, IPMI and JMX interfaces are available and their last errors.
// The trapper hands active proxies' messages here (recv_host_availability); the proxy
// pollers the answers of passive proxies (process_host_availability).
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"

/* Answers the active proxy's request on sock (the message's JSON in jp). */
void recv_host_availability(vrl_socket_t *sock, const vrl_json_parse_t *jp);

/*
 * Applies one availability message of the proxy to the configuration cache and then to
 * the hosts table, only the members that really change.  Invalid records are skipped
 * with a warning; records of hosts the proxy does not monitor are ignored with one
 * warning per message.
 */
void process_host_availability(const vrl_json_parse_t *jp, uint64_t proxy_hostid, const char *proxy_name);

/* reads one record of "data" as process_host_availability does (an invalid one is warned
 * of): SUCCEED when it sets anything; exposed for the fuzz target */
int availability_record_check(const vrl_json_parse_t *jp_row);
