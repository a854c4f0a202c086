// Proxy configuration exchange: the configuration tables an active proxy asks for ("proxy config").
// Until the exchange is built the request is answered as one this server does not know
// (a warning, no reply), so that a proxy is never told its data was taken.
#include "common/common.h"
#include "server/proxyconfig.h"

void send_proxyconfig(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	(void)sock;
	(void)jp;

	vorlan_log(VRL_LOG_LEVEL_WARNING, "unknown request received [%s]", "proxy config");
}
