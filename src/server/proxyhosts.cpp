// Host availability that active proxies report ("host availability").
// Until the exchange is built the request is answered as one this server does not know
// (a warning, no reply), so that a proxy is never told its data was taken.
#include "common/common.h"
#include "server/proxyhosts.h"

void recv_host_availability(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	(void)sock;
	(void)jp;

	vorlan_log(VRL_LOG_LEVEL_WARNING, "unknown request received [%s]", "host availability");
}
