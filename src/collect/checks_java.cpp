// The Java gateway exchange: one framed JSON request with the keys of a batch (JMX items
// of one interface with one set of credentials, or one internal "java" key), and the
// mapping of the gateway's answer back to the items in request order.  The connection
// arms the process alarm for "Timeout" seconds, so a gateway that stops answering ends
// the exchange; the Java pollers arm it around the whole batch as well.
#include "collect/checks_java.h"
#include "collect/collect_local.h"
#include "common/comms.h"
#include "common/common.h"
#include "common/json.h"

#include <string>

/* the longest gateway answer a debug line shows */
#define JAVA_LOG_ANSWER_MAX 2048

/* the request text; the password given is the one written (the log gets "******") */
static void java_build_request(vrl_json_t *json, unsigned char request, const vrl_dc_item_t *items,
		const int *errcodes, int first, int num, const char *password)
{
	vrl_json_init(json, VRL_JSON_STAT_BUF_LEN);

	if (VRL_JAVA_GATEWAY_REQUEST_JMX == request)
	{
		vrl_json_addstring(json, "request", "java gateway jmx", VRL_JSON_VALUE_STRING);
		vrl_json_addstring(json, "conn", items[first].interface.addr, VRL_JSON_VALUE_STRING);
		vrl_json_adduint64(json, "port", items[first].interface.port);

		if (nullptr != items[first].username && '\0' != *items[first].username)
			vrl_json_addstring(json, "username", items[first].username, VRL_JSON_VALUE_STRING);

		if (nullptr != password && '\0' != *password)
			vrl_json_addstring(json, "password", password, VRL_JSON_VALUE_STRING);
	}
	else
		vrl_json_addstring(json, "request", "java gateway internal", VRL_JSON_VALUE_STRING);

	vrl_json_addarray(json, "keys");

	for (int i = first; i < num; i++)
	{
		if (SUCCEED == errcodes[i])
			vrl_json_addstring(json, nullptr, items[i].key, VRL_JSON_VALUE_STRING);
	}

	vrl_json_close(json);
	vrl_json_close(json);
}

static int java_same_text(const char *a, const char *b)
{
	return 0 == strcmp(VRL_NULL2EMPTY_STR(a), VRL_NULL2EMPTY_STR(b));
}

/* SUCCEED when every item to ask connects as the first one does */
static int java_same_connection(const vrl_dc_item_t *items, const int *errcodes, int first, int num)
{
	for (int i = first + 1; i < num; i++)
	{
		if (SUCCEED != errcodes[i])
			continue;

		if (0 != strcmp(items[first].interface.addr, items[i].interface.addr) ||
				items[first].interface.port != items[i].interface.port ||
				!java_same_text(items[first].username, items[i].username) ||
				!java_same_text(items[first].password, items[i].password))
		{
			return FAIL;
		}
	}

	return SUCCEED;
}

/* a text of the gateway made fit for an item's message */
static char *java_peer_message(const char *text)
{
	char *msg = vrl_strdup(nullptr, text);

	vrl_replace_invalid_utf8(msg);

	return msg;
}

/*
 * The answer's "data" elements in request order into the entries to ask; SUCCEED, or
 * FAIL with the message and code of a failure of the whole answer.
 */
static int java_read_data(const vrl_json_parse_t *jp, const vrl_dc_item_t *items, vrl_result_t *results,
		int *errcodes, int first, int num, std::string &error, int &err_code)
{
	vrl_json_parse_t jp_data, jp_row;
	const char *p = nullptr;
	char *value = nullptr;
	size_t value_alloc = 0;
	int ret = SUCCEED;

	if (SUCCEED != vrl_json_brackets_by_name(jp, "data", &jp_data))
	{
		error = "Cannot open data array in received JSON";
		err_code = GATEWAY_ERROR;
		return FAIL;
	}

	for (int i = first; i < num; i++)
	{
		if (SUCCEED != errcodes[i])
			continue;

		if (nullptr == (p = vrl_json_next(&jp_data, p)))
		{
			error = "Not all values included in received JSON";
			err_code = GATEWAY_ERROR;
			ret = FAIL;
			break;
		}

		if (SUCCEED != vrl_json_brackets_open(p, &jp_row))
		{
			error = "Cannot open value object in received JSON";
			err_code = GATEWAY_ERROR;
			ret = FAIL;
			break;
		}

		if (SUCCEED == vrl_json_value_by_name_dyn(&jp_row, "value", &value, &value_alloc))
		{
			if (SUCCEED == set_result_type(&results[i], items[i].value_type, items[i].data_type, value))
				errcodes[i] = SUCCEED;
			else
				errcodes[i] = NOTSUPPORTED;
		}
		else if (SUCCEED == vrl_json_value_by_name_dyn(&jp_row, "error", &value, &value_alloc))
		{
			SET_MSG_RESULT(&results[i], java_peer_message(value));
			errcodes[i] = NOTSUPPORTED;
		}
		else
		{
			SET_MSG_RESULT(&results[i], vrl_strdup(nullptr, "Cannot get item value or error message"));
			errcodes[i] = AGENT_ERROR;
		}
	}

	vrl_free(value);

	return ret;
}

/* the gateway's answer: SUCCEED, or FAIL with the message and code for every entry */
int java_read_answer(const char *answer, const vrl_dc_item_t *items, vrl_result_t *results,
		int *errcodes, int first, int num, std::string &error, int &err_code)
{
	vrl_json_parse_t jp;
	char response[MAX_STRING_LEN], *text = nullptr;
	size_t text_alloc = 0;
	int ret = FAIL;

	err_code = GATEWAY_ERROR;

	if (SUCCEED != vrl_json_open(answer, &jp))
	{
		error = "Cannot open received JSON";
		return FAIL;
	}

	if (SUCCEED != vrl_json_value_by_name(&jp, "response", response, sizeof(response)))
	{
		error = "No 'response' tag in received JSON";
		return FAIL;
	}

	if (0 == strcmp(response, "success"))
		return java_read_data(&jp, items, results, errcodes, first, num, error, err_code);

	if (0 == strcmp(response, "failed"))
	{
		/* an empty message would leave the items failed without a word */
		if (SUCCEED == vrl_json_value_by_name_dyn(&jp, "error", &text, &text_alloc) && '\0' != *text)
		{
			char *msg = java_peer_message(text);

			error = msg;
			err_code = NETWORK_ERROR;
			vrl_free(msg);
		}
		else
			error = "Cannot get error message describing reasons for failure";

		vrl_free(text);

		return ret;
	}

	vrl_replace_invalid_utf8(response);
	error = std::string("Bad 'response' tag value '") + response + "' in received JSON";

	return ret;
}

void get_values_java(unsigned char request, const vrl_dc_item_t *items, vrl_result_t *results, int *errcodes,
		int num)
{
	const char *__function_name = "get_values_java";
	vrl_socket_t s;
	vrl_json_t json;
	std::string error;
	int first, err_code = GATEWAY_ERROR, ret = FAIL, connected = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() host:'%s' addr:'%s' num:%d", __function_name, items[0].host.host,
			VRL_NULL2EMPTY_STR(items[0].interface.addr), num);

	for (first = 0; first < num && SUCCEED != errcodes[first]; first++)
		;

	if (first == num)
		goto exit;

	if (nullptr == CONFIG_JAVA_GATEWAY || '\0' == *CONFIG_JAVA_GATEWAY)
	{
		error = "JavaGateway configuration parameter not set or empty";
		goto out;
	}

	if (VRL_JAVA_GATEWAY_REQUEST_JMX == request && SUCCEED != java_same_connection(items, errcodes, first, num))
	{
		error = "Java poller received items with different connection parameters";
		goto out;
	}

	java_build_request(&json, request, items, errcodes, first, num, items[first].password);

	if (SUCCEED != vrl_tcp_connect(&s, CONFIG_SOURCE_IP, CONFIG_JAVA_GATEWAY, (unsigned short)CONFIG_JAVA_GATEWAY_PORT,
			CONFIG_TIMEOUT, VRL_TLS_CONN_UNENCRYPTED, nullptr, nullptr))
	{
		error = vrl_socket_strerror();
		vrl_json_free(&json);
		goto out;
	}

	connected = 1;

	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		/* the request as sent, but never the JMX password */
		vrl_json_t logged;

		java_build_request(&logged, request, items, errcodes, first, num, "******");
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "JSON before sending [%s]", logged.buffer);
		vrl_json_free(&logged);
	}

	if (SUCCEED != vrl_tcp_send_ext(&s, json.buffer, json.buffer_size, VRL_SEND_FRAMED, 0))
		error = vrl_socket_strerror();
	else if (FAIL == vrl_tcp_recv_ext(&s, 0, 0))
		error = vrl_socket_strerror();
	else
	{
		char buf[VRL_LOG_PEER_TEXT_BUF_LEN(JAVA_LOG_ANSWER_MAX)];

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "JSON back [%s]", vrl_log_peer_text(s.buffer, JAVA_LOG_ANSWER_MAX, buf,
				sizeof(buf)));

		ret = java_read_answer(s.buffer, items, results, errcodes, first, num, error, err_code);
	}

	vrl_json_free(&json);
out:
	if (1 == connected)
		vrl_tcp_close(&s);

	if (SUCCEED != ret)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "getting Java values failed: %s", error.c_str());

		for (int i = first; i < num; i++)
		{
			if (SUCCEED != errcodes[i])
				continue;

			SET_MSG_RESULT(&results[i], vrl_strdup(nullptr, error.c_str()));
			errcodes[i] = err_code;
		}
	}
exit:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

int get_value_java(unsigned char request, const vrl_dc_item_t *item, vrl_result_t *result)
{
	int errcode = SUCCEED;

	get_values_java(request, item, result, &errcode, 1);

	return errcode;
}
