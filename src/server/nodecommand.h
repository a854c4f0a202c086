// Remote commands that the front end asks the server to run on a host ("command"): the
// trapper dispatches the request here; the user of the request's session must be allowed
// to run the global script on the host.
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"

/* runs the script and answers on the connection; SUCCEED when the script ran */
int node_process_command(vrl_socket_t *sock, const char *data, const vrl_json_parse_t *jp);
