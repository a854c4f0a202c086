// The passive agent exchange: connect to the item's interface (TLS by the host's
// settings), send the key and a line feed, read the answer until the agent closes, and
// tell a value from the agent's "not supported" and "error" answers and from a refusal.
// There is no time-out of its own: the caller's process alarm bounds the whole exchange.
#include "collect/checks_agent.h"
#include "collect/collect_local.h"
#include "common/comms.h"
#include "common/common.h"
#include "common/tls.h"
#include "common/values.h"

#include <string>

#define VRL_NOTSUPPORTED "VRL_NOTSUPPORTED"
#define VRL_ERROR "VRL_ERROR"

/* the answer of an agent that read the key, classified (the text is changed in place) */
int agent_answer(const vrl_dc_item_t *item, char *buffer, size_t read_bytes, vrl_result_t *result)
{
	/* the text ends at its first NUL: "VRL_NOTSUPPORTED" may carry its reason behind one */
	vrl_rtrim(buffer, " \r\n");
	vrl_ltrim(buffer, " ");

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "get value from agent result: '%s'", buffer);

	if (0 == strcmp(buffer, VRL_NOTSUPPORTED))
	{
		/* the reason: what follows the word's NUL within the answer's own bytes */
		const char *reason = buffer + sizeof(VRL_NOTSUPPORTED);

		if (sizeof(VRL_NOTSUPPORTED) < read_bytes)
		{
			char *msg = vrl_strdup(nullptr, reason);

			/* the item's error column takes UTF-8 only */
			vrl_replace_invalid_utf8(msg);
			SET_MSG_RESULT(result, msg);
		}
		else
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Not supported by Vorlan Agent"));

		return NOTSUPPORTED;
	}

	if (0 == strcmp(buffer, VRL_ERROR))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Vorlan Agent non-critical error"));
		return AGENT_ERROR;
	}

	if (0 == read_bytes)
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Received empty response from Vorlan Agent at [%s]."
				" Assuming that agent dropped connection because of access permissions.",
				item->interface.addr));
		return NETWORK_ERROR;
	}

	if (SUCCEED != set_result_type(result, item->value_type, item->data_type, buffer))
		return NOTSUPPORTED;

	return SUCCEED;
}

int get_value_agent(vrl_dc_item_t *item, vrl_result_t *result)
{
	const char *__function_name = "get_value_agent";
	vrl_socket_t s;
	const char *tls_arg1, *tls_arg2;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() host:'%s' addr:'%s' key:'%s' conn:'%s'", __function_name,
			item->host.host, item->interface.addr, item->key,
			vrl_tls_connection_type_name(item->host.tls_connect));

	switch (item->host.tls_connect)
	{
		case VRL_TLS_CONN_UNENCRYPTED:
			tls_arg1 = nullptr;
			tls_arg2 = nullptr;
			break;
		case VRL_TLS_CONN_CERT:
			tls_arg1 = item->host.tls_issuer;
			tls_arg2 = item->host.tls_subject;
			break;
		case VRL_TLS_CONN_PSK:
			tls_arg1 = item->host.tls_psk_identity;
			tls_arg2 = item->host.tls_psk;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid TLS connection parameters."));
			ret = CONFIG_ERROR;
			goto out;
	}

	if (SUCCEED != vrl_tcp_connect(&s, CONFIG_SOURCE_IP, item->interface.addr, item->interface.port, 0,
			item->host.tls_connect, tls_arg1, tls_arg2))
	{
		ret = NETWORK_ERROR;
	}
	else
	{
		std::string request = std::string(item->key) + "\n";

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "Sending [%s]", item->key);

		if (SUCCEED != vrl_tcp_send_ext(&s, request.c_str(), request.size(), 0, 0))
			ret = NETWORK_ERROR;
		else if (FAIL != vrl_tcp_recv_ext(&s, VRL_RECV_UNTIL_CLOSE, 0))
			ret = agent_answer(item, s.buffer, (size_t)s.read_bytes, result);
		else
			ret = (SUCCEED == vrl_alarm_timed_out() ? TIMEOUT_ERROR : NETWORK_ERROR);
	}

	/* a failure of the connection itself, not of an answer */
	if (SUCCEED != ret && !ISSET_MSG(result))
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Get value from agent failed: %s", vrl_socket_strerror()));

	vrl_tcp_close(&s);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
