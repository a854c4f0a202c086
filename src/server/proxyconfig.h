// Proxy configuration exchange: the configuration tables an active proxy asks for ("proxy config").
// The trapper dispatches the request here; until the exchange is built the request is
// answered as one this server does not know: a warning and no reply.
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"

/* Answers the active proxy's request on sock (the message's JSON in jp). */
void send_proxyconfig(vrl_socket_t *sock, const vrl_json_parse_t *jp);
