// The telnet check: one connection per run, made non-blocking for the dialogue of
// telnet.cpp (login, then the command), closed afterwards.  The poller's alarm bounds
// the whole run; every failure makes the item not supported.
#include "collect/checks_telnet.h"
#include "collect/collect_local.h"
#include "collect/telnet.h"
#include "collect/terminal.h"
#include "common/comms.h"
#include "common/common.h"

#include <fcntl.h>

#define TELNET_RUN_KEY "telnet.run"
#define TELNET_DEFAULT_PORT 23

int telnet_run(vrl_dc_item_t *item, vrl_result_t *result, const char *encoding)
{
	const char *__function_name = "telnet_run";
	vrl_socket_t s;
	int flags, ret = NOTSUPPORTED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (SUCCEED != vrl_tcp_connect(&s, CONFIG_SOURCE_IP, item->interface.addr, item->interface.port, 0,
			VRL_TLS_CONN_UNENCRYPTED, nullptr, nullptr))
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot connect to TELNET server: %s", vrl_socket_strerror()));
		goto out;
	}

	flags = fcntl(s.socket, F_GETFL);

	if (0 == (flags & O_NONBLOCK))
		fcntl(s.socket, F_SETFL, flags | O_NONBLOCK);

	if (SUCCEED == telnet_login(s.socket, VRL_NULL2EMPTY_STR(item->username), VRL_NULL2EMPTY_STR(item->password),
			result) && SUCCEED == telnet_execute(s.socket, VRL_NULL2EMPTY_STR(item->params), result, encoding))
	{
		ret = SUCCEED;
	}

	vrl_tcp_close(&s);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int get_value_telnet(vrl_dc_item_t *item, vrl_result_t *result)
{
	return terminal_check(item, result, TELNET_RUN_KEY, TELNET_DEFAULT_PORT, telnet_run);
}
