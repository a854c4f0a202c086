// Remote commands that the front end asks the server to run on a host ("command").
// Until the command runner is built the request is answered as one this server does not
// know (a warning, no reply), so that the front end never shows a made-up result.
#include "common/common.h"
#include "server/nodecommand.h"

int node_process_command(vrl_socket_t *sock, const char *data, const vrl_json_parse_t *jp)
{
	(void)sock;
	(void)data;
	(void)jp;

	vorlan_log(VRL_LOG_LEVEL_WARNING, "unknown request received [%s]", "command");

	return FAIL;
}
