// Response messages: sending and checking the JSON acknowledgement of an exchange over a
// socket of the socket layer, and parsing the old XML value record of senders and agents
// (host, key, value and the log fields, each element's text in Base64).  Used by the
// trapper, the proxy exchanges and the front-end requests.
#include "common/common.h"
#include "common/response.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/xml.h"

#include <algorithm>
#include <string>

/* the debug line of a peer's answer shows at most this much of it */
#define VRL_RESPONSE_LOG_MAX 65536

int vrl_send_response_ext(vrl_socket_t *sock, int result, const char *info, int flags, int timeout)
{
	const char *__function_name = "vrl_send_response";
	vrl_json_t json;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_json_init(&json, VRL_JSON_STAT_BUF_LEN);
	vrl_json_addstring(&json, VRL_PROTO_TAG_RESPONSE, SUCCEED == result ? VRL_PROTO_VALUE_SUCCESS :
			VRL_PROTO_VALUE_FAILED, VRL_JSON_VALUE_STRING);

	if (nullptr != info && '\0' != *info)
	{
		/* an info text often quotes the peer (a host or proxy name, a broken message): the
		 * reply stays valid UTF-8 JSON whatever bytes it quotes */
		size_t len = strlen(info);
		std::string text(VRL_LOG_PEER_TEXT_BUF_LEN(len), '\0');

		vrl_log_peer_text(info, len, text.data(), text.size());
		vrl_json_addstring(&json, VRL_PROTO_TAG_INFO, text.c_str(), VRL_JSON_VALUE_STRING);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() '%s'", __function_name, json.buffer);

	if (SUCCEED != vrl_tcp_send_ext(sock, json.buffer, json.buffer_size, (unsigned char)flags, timeout))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "Error sending result back: %s", vrl_socket_strerror());
		ret = NETWORK_ERROR;
	}

	vrl_json_free(&json);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int vrl_recv_response(vrl_socket_t *sock, int timeout, char **error)
{
	const char *__function_name = "vrl_recv_response";
	vrl_json_parse_t jp;
	char value[16];
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (FAIL == vrl_tcp_recv_ext(sock, 0, timeout))
	{
		*error = vrl_strdup(*error, vrl_socket_strerror());
		goto out;
	}

	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		/* the peer's answer, escaped; a long one shows its beginning */
		size_t len = std::min((size_t)sock->read_bytes, (size_t)VRL_RESPONSE_LOG_MAX);
		std::string text(VRL_LOG_PEER_TEXT_BUF_LEN(len), '\0');

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() '%s'", __function_name,
				vrl_log_peer_text(sock->buffer, len, text.data(), text.size()));
	}

	if ('\0' == *sock->buffer)
	{
		*error = vrl_strdup(*error, "empty string received");
		goto out;
	}

	/* a text of blanks only leaves the reader's message as it was: give it one */
	vrl_set_json_strerror("cannot parse as a valid JSON object \"%.64s\"", sock->buffer);

	if (SUCCEED != vrl_json_open(sock->buffer, &jp))
	{
		*error = vrl_strdup(*error, vrl_json_strerror());
		goto out;
	}

	if (SUCCEED != vrl_json_value_by_name(&jp, VRL_PROTO_TAG_RESPONSE, value, sizeof(value)))
	{
		*error = vrl_strdup(*error, "no \"" VRL_PROTO_TAG_RESPONSE "\" tag");
		goto out;
	}

	if (0 != strcmp(value, VRL_PROTO_VALUE_SUCCESS))
	{
		char *info = nullptr;
		size_t info_alloc = 0;

		if (SUCCEED == vrl_json_value_by_name_dyn(&jp, VRL_PROTO_TAG_INFO, &info, &info_alloc))
		{
			vrl_free(*error);
			*error = info;
		}
		else
		{
			vrl_free(info);
			*error = vrl_dsprintf(*error, "negative response \"%s\"", value);
		}

		goto out;
	}

	ret = SUCCEED;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* the Base64 text of the first <tag> element decoded into buf; FAIL when there is none */
static int parse_field(const char *xml, const char *tag, char *buf, size_t buf_len)
{
	char *data = nullptr;
	int size = 0;

	*buf = '\0';

	if (SUCCEED != xml_get_data_dyn(xml, tag, &data))
		return FAIL;

	if (1 < buf_len)
	{
		str_base64_decode(data, buf, (int)(buf_len - 1 > INT32_MAX ? INT32_MAX : buf_len - 1), &size);
		buf[size] = '\0';
	}

	xml_free_data_dyn(&data);

	return SUCCEED;
}

int comms_parse_response(const char *xml, char *host, size_t host_len, char *key, size_t key_len, char *data,
		size_t data_len, char *lastlogsize, size_t lastlogsize_len, char *timestamp, size_t timestamp_len,
		char *source, size_t source_len, char *severity, size_t severity_len)
{
	int ret = SUCCEED;

	/* every field is filled, even after a required one was missing */
	if (SUCCEED != parse_field(xml, "host", host, host_len))
		ret = FAIL;

	if (SUCCEED != parse_field(xml, "key", key, key_len))
		ret = FAIL;

	if (SUCCEED != parse_field(xml, "data", data, data_len))
		ret = FAIL;

	(void)parse_field(xml, "lastlogsize", lastlogsize, lastlogsize_len);
	(void)parse_field(xml, "timestamp", timestamp, timestamp_len);
	(void)parse_field(xml, "source", source, source_len);
	(void)parse_field(xml, "severity", severity, severity_len);

	return ret;
}
