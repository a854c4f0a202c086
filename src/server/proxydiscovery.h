// Network discovery results that active proxies push ("discovery data").
// The trapper dispatches the request here; until the exchange is built the request is
// answered as one this server does not know: a warning and no reply.
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"

/* Answers the active proxy's request on sock (the message's JSON in jp). */
void recv_discovery_data(vrl_socket_t *sock, const vrl_json_parse_t *jp);
