// Remote commands that the front end asks the server to run on a host ("command").
// The trapper dispatches the request here; until the command runner is built the
// request is answered as one this server does not know: a warning and no reply.
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"

/* Answers the front end's "command" request on sock: SUCCEED when it was answered, FAIL
 * when it was not (always, until the command runner is built). */
int node_process_command(vrl_socket_t *sock, const char *data, const vrl_json_parse_t *jp);
