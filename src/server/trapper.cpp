// The trapper processes: accept one connection at a time on the shared listening
// sockets, read one message, recognise its form (JSON request, plain active-check
// request, legacy XML or host:key:value value) and dispatch it to its handler; the
// small handlers of agent, sender and proxy history data and of the proxy heartbeat
// live here.  Started by the main process, "StartTrappers" of them.
#include "common/common.h"
#include "server/trapper.h"

#include "cache/dbconfig.h"
#include "common/response.h"
#include "common/selfmon.h"
#include "common/tls.h"
#include "common/values.h"
#include "db/db.h"
#include "server/active.h"
#include "server/nodecommand.h"
#include "server/proxy.h"
#include "server/proxyautoreg.h"
#include "server/proxyconfig.h"
#include "server/proxydiscovery.h"
#include "server/proxyhosts.h"
#include "common/worker.h"

#include <algorithm>
#include <string>

#define VRL_TRAPPER_REQUEST_LEN MAX_STRING_LEN

/* the legacy XML value record: buffer sizes of its elements */
#define VRL_LEGACY_LASTLOGSIZE_LEN 21
#define VRL_LEGACY_INT_LEN 11
#define VRL_LEGACY_SOURCE_LEN 65

/******************************************************************************
 * log texts                                                                  *
 ******************************************************************************/

/*
 * The message as the debug log shows it: session ids of front-end requests are
 * replaced by "******" (they grant the session's rights) and the rest is escaped.
 */
std::string vrl_trapper_message_for_log(const char *message)
{
	/* a message may be up to 128 MiB: the debug line shows its beginning */
	static const size_t shown_max = 65536;
	static const char sid_tag[] = "\"sid\"";
	std::string text(message, strnlen(message, shown_max + 1));
	size_t pos = 0;

	while (std::string::npos != (pos = text.find(sid_tag, pos)))
	{
		size_t p = pos + sizeof(sid_tag) - 1;

		pos = p;

		while (p < text.size() && nullptr != strchr(" \t\r\n", text[p]))
			p++;

		if (p >= text.size() || ':' != text[p])
			continue;

		for (p++; p < text.size() && nullptr != strchr(" \t\r\n", text[p]); p++)
			;

		if (p >= text.size() || '"' != text[p])
			continue;

		size_t end = ++p;

		while (end < text.size() && '"' != text[end])
			end += ('\\' == text[end] ? 2 : 1);

		end = std::min(end, text.size());
		text.replace(p, end - p, "******");
		pos = p + 6;
	}

	std::string out(VRL_LOG_PEER_TEXT_BUF_LEN(std::min(text.size(), shown_max)), '\0');

	vrl_log_peer_text(text.c_str(), shown_max, out.data(), out.size());
	out.resize(strlen(out.c_str()));

	return out;
}

/******************************************************************************
 * inline handlers                                                            *
 ******************************************************************************/

static void recv_agenthistory(vrl_socket_t *sock, const vrl_json_parse_t *jp, const vrl_timespec_t *ts)
{
	const char *__function_name = "recv_agenthistory";
	char *info = nullptr;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ret = process_hist_data(sock, jp, 0, ts, &info);

	vrl_send_response(sock, ret, info, CONFIG_TIMEOUT);

	vrl_free(info);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

static void recv_proxyhistory(vrl_socket_t *sock, const vrl_json_parse_t *jp, const vrl_timespec_t *ts)
{
	const char *__function_name = "recv_proxyhistory";
	uint64_t proxy_hostid;
	char host[HOST_HOST_LEN_MAX], *error = nullptr;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (SUCCEED != (ret = get_active_proxy_id(jp, &proxy_hostid, host, sock, &error)))
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		/* the error names the proxy as it came */
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot parse history data from active proxy at \"%s\": %s",
				sock->peer, vrl_log_peer_text(error, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
	}
	else
	{
		const char *unusable;

		update_proxy_lastaccess(proxy_hostid);

		/*
		 * A proxy keeps what was answered "failed" and sends it again: a message that can
		 * never be applied would come back for ever, and the history behind it never.
		 * It is taken unapplied, as the proxy poller takes such an answer.
		 */
		if (nullptr != (unusable = proxy_data_unusable(jp, 0, nullptr)))
		{
			char text[VRL_LOG_PEER_TEXT_SIZE];

			vorlan_log(VRL_LOG_LEVEL_WARNING, "active proxy \"%s\" at \"%s\" sent invalid history data: %s;"
					" the message is acknowledged without being applied", host, sock->peer,
					vrl_log_peer_text(unusable, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
		}
		else
			ret = process_hist_data(sock, jp, proxy_hostid, ts, &error);
	}

	vrl_send_response(sock, ret, error, CONFIG_TIMEOUT);

	vrl_free(error);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

static void recv_proxy_heartbeat(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	const char *__function_name = "recv_proxy_heartbeat";
	uint64_t proxy_hostid;
	char host[HOST_HOST_LEN_MAX], *error = nullptr;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (SUCCEED != (ret = get_active_proxy_id(jp, &proxy_hostid, host, sock, &error)))
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot parse heartbeat from active proxy at \"%s\": %s",
				sock->peer, vrl_log_peer_text(error, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
	}
	else
		update_proxy_lastaccess(proxy_hostid);

	vrl_send_response(sock, ret, error, CONFIG_TIMEOUT);

	vrl_free(error);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the legacy forms carry one value: XML with Base64 elements, or host:key:value */
static int process_legacy_value(vrl_socket_t *sock, const char *message)
{
	static char value_buf[MAX_BUFFER_LEN];
	char lastlogsize[VRL_LEGACY_LASTLOGSIZE_LEN], timestamp[VRL_LEGACY_INT_LEN],
			source[VRL_LEGACY_SOURCE_LEN], severity[VRL_LEGACY_INT_LEN];
	vrl_agent_value_t av;

	memset(&av, 0, sizeof(av));

	if ('<' == *message)
	{
		*value_buf = *lastlogsize = *timestamp = *source = *severity = '\0';

		comms_parse_response(message, av.host, sizeof(av.host), av.key, sizeof(av.key), value_buf,
				sizeof(value_buf), lastlogsize, sizeof(lastlogsize), timestamp, sizeof(timestamp),
				source, sizeof(source), severity, sizeof(severity));

		av.value = value_buf;

		if (SUCCEED != is_uint64(lastlogsize, &av.lastlogsize))
			av.lastlogsize = 0;

		av.timestamp = (int)strtol(timestamp, nullptr, 10);
		av.source = source;
		av.severity = (int)strtol(severity, nullptr, 10);
	}
	else
	{
		const char *host_end, *key_end;

		if (nullptr == (host_end = strchr(message, ':')))
			return FAIL;

		if (nullptr == (key_end = strchr(host_end + 1, ':')))
			return FAIL;

		vrl_strlcpy(av.host, message, std::min(sizeof(av.host), (size_t)(host_end - message) + 1));
		vrl_strlcpy(av.key, host_end + 1, std::min(sizeof(av.key), (size_t)(key_end - host_end)));

		/* the value keeps every further colon; it points into the message */
		av.value = (char *)key_end + 1;
	}

	vrl_timespec(&av.ts);

	if (0 == strcmp(av.value, "VRL_NOTSUPPORTED"))
		av.state = VRL_ITEM_STATE_NOTSUPPORTED;

	process_mass_data(sock, 0, &av, 1, nullptr);

	vrl_alarm_on(CONFIG_TIMEOUT);

	if (SUCCEED != vrl_tcp_send_ext(sock, "OK", 2, 0, 0))
		vorlan_log(VRL_LOG_LEVEL_WARNING, "Error sending result back");

	vrl_alarm_off();

	return SUCCEED;
}

/******************************************************************************
 * dispatch                                                                   *
 ******************************************************************************/

/*
 * The JSON requests and their handlers.  Every handler answers on the socket itself and
 * gets the message, its JSON and the time it came; its result is the trapper's result for
 * the connection.  The handlers of other modules keep their own signatures: the small
 * adapters below fit them to the table.
 */
typedef int (*trapper_request_func_t)(vrl_socket_t *sock, const char *message, const vrl_json_parse_t *jp,
		const vrl_timespec_t *ts);

typedef struct
{
	const char *name;
	trapper_request_func_t handler;
}
trapper_request_t;

static int request_proxy_config(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp, const vrl_timespec_t *)
{
	send_proxyconfig(sock, jp);
	return SUCCEED;
}

static int request_agent_data(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp, const vrl_timespec_t *ts)
{
	recv_agenthistory(sock, jp, ts);
	return SUCCEED;
}

static int request_history_data(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp,
		const vrl_timespec_t *ts)
{
	recv_proxyhistory(sock, jp, ts);
	return SUCCEED;
}

static int request_discovery_data(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp,
		const vrl_timespec_t *)
{
	recv_discovery_data(sock, jp);
	return SUCCEED;
}

static int request_auto_registration(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp,
		const vrl_timespec_t *)
{
	recv_areg_data(sock, jp);
	return SUCCEED;
}

static int request_proxy_heartbeat(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp,
		const vrl_timespec_t *)
{
	recv_proxy_heartbeat(sock, jp);
	return SUCCEED;
}

static int request_active_checks(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp,
		const vrl_timespec_t *)
{
	return send_list_of_active_checks_json(sock, jp);
}

static int request_host_availability(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp,
		const vrl_timespec_t *)
{
	recv_host_availability(sock, jp);
	return SUCCEED;
}

static int request_command(vrl_socket_t *sock, const char *message, const vrl_json_parse_t *jp,
		const vrl_timespec_t *)
{
	return node_process_command(sock, message, jp);
}

static int request_queue(vrl_socket_t *sock, const char *, const vrl_json_parse_t *jp, const vrl_timespec_t *)
{
	return recv_getqueue(sock, jp);
}

static const trapper_request_t trapper_requests[] = {
	{VRL_PROTO_VALUE_PROXY_CONFIG, request_proxy_config},
	{VRL_PROTO_VALUE_AGENT_DATA, request_agent_data},
	{VRL_PROTO_VALUE_SENDER_DATA, request_agent_data},
	{VRL_PROTO_VALUE_HISTORY_DATA, request_history_data},
	{VRL_PROTO_VALUE_DISCOVERY_DATA, request_discovery_data},
	{VRL_PROTO_VALUE_AUTOREGISTRATION_DATA, request_auto_registration},
	{VRL_PROTO_VALUE_PROXY_HEARTBEAT, request_proxy_heartbeat},
	{VRL_PROTO_VALUE_GET_ACTIVE_CHECKS, request_active_checks},
	{VRL_PROTO_VALUE_HOST_AVAILABILITY, request_host_availability},
	{VRL_PROTO_VALUE_COMMAND, request_command},
	{VRL_PROTO_VALUE_GET_QUEUE, request_queue},
};

/* the request of that name, or null for a name this server does not know */
static const trapper_request_t *find_request(const char *name)
{
	for (const trapper_request_t &request : trapper_requests)
	{
		if (0 == strcmp(name, request.name))
			return &request;
	}

	return nullptr;
}

static int process_json_request(vrl_socket_t *sock, const char *message, const vrl_timespec_t *ts)
{
	const trapper_request_t *request;
	vrl_json_parse_t jp;
	char value[VRL_TRAPPER_REQUEST_LEN];
	const char *p;

	if (SUCCEED != vrl_json_open(message, &jp))
	{
		/* the error quotes the message from where it went wrong */
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vrl_send_response(sock, FAIL, vrl_json_strerror(), CONFIG_TIMEOUT);
		vorlan_log(VRL_LOG_LEVEL_WARNING, "received invalid JSON object from %s: %s", sock->peer,
				vrl_log_peer_text(vrl_json_strerror(), VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
		return FAIL;
	}

	if (nullptr == (p = vrl_json_pair_by_name(&jp, VRL_PROTO_TAG_REQUEST)))
		return SUCCEED;

	if (nullptr == vrl_json_decodevalue(p, value, sizeof(value), nullptr))
	{
		/* a name that does not fit the buffer, or not a text, is no known request:
		 * log what came, cut and escaped like any other unknown name */
		char *name = nullptr;
		size_t alloc = 0;

		if (nullptr == vrl_json_decodevalue_dyn(p, &name, &alloc, nullptr))
		{
			vrl_json_parse_t jp_value;

			if (SUCCEED == vrl_json_brackets_open(p, &jp_value))
				name = vrl_dsprintf(name, "%.*s", (int)(jp_value.end - jp_value.start + 1), jp_value.start);
			else
				name = vrl_strdup(name, "");
		}

		vrl_strlcpy(value, name, sizeof(value));
		vrl_free(name);
	}
	else if (nullptr != (request = find_request(value)))
		return request->handler(sock, message, &jp, ts);

	char text[VRL_LOG_PEER_TEXT_SIZE];

	vorlan_log(VRL_LOG_LEVEL_WARNING, "unknown request received [%s]",
			vrl_log_peer_text(value, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));

	return SUCCEED;
}

int process_trap(vrl_socket_t *sock, char *message, const vrl_timespec_t *ts)
{
	vrl_rtrim(message, " \r\n");

	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "trapper got '%s'", vrl_trapper_message_for_log(message).c_str());

	if ('{' == *message)
		return process_json_request(sock, message, ts);

	if (0 == strncmp(message, "VRL_GET_ACTIVE_CHECKS", 21))
		return send_list_of_active_checks(sock, message);

	return process_legacy_value(sock, message);
}

/******************************************************************************
 * the front end's queue report                                               *
 ******************************************************************************/

void queue_stats_update(vrl_queue_stats_t *stats, int delay)
{
	if (10 >= delay)
		stats->delay5++;
	else if (30 >= delay)
		stats->delay10++;
	else if (60 >= delay)
		stats->delay30++;
	else if (300 >= delay)
		stats->delay60++;
	else if (600 >= delay)
		stats->delay300++;
	else
		stats->delay600++;
}

void queue_stats_export(vrl_hashset_t *hashset, const char *id_name, vrl_json_t *json)
{
	vrl_hashset_iter_t iter;
	const vrl_queue_stats_t *stats;

	vrl_json_addarray(json, "data");
	vrl_hashset_iter_reset(hashset, &iter);

	while (nullptr != (stats = (const vrl_queue_stats_t *)vrl_hashset_iter_next(&iter)))
	{
		vrl_json_addobject(json, nullptr);
		vrl_json_adduint64(json, id_name, stats->id);
		vrl_json_adduint64(json, "delay5", (uint64_t)stats->delay5);
		vrl_json_adduint64(json, "delay10", (uint64_t)stats->delay10);
		vrl_json_adduint64(json, "delay30", (uint64_t)stats->delay30);
		vrl_json_adduint64(json, "delay60", (uint64_t)stats->delay60);
		vrl_json_adduint64(json, "delay300", (uint64_t)stats->delay300);
		vrl_json_adduint64(json, "delay600", (uint64_t)stats->delay600);
		vrl_json_close(json);
	}

	vrl_json_close(json);
}

int queue_compare_by_nextcheck_asc(const void *d1, const void *d2)
{
	const vrl_queue_item_t *i1 = *(const vrl_queue_item_t * const *)d1;
	const vrl_queue_item_t *i2 = *(const vrl_queue_item_t * const *)d2;

	return i1->nextcheck - i2->nextcheck;
}

/* the queue report's refusals, unframed */
static int queue_refused(vrl_socket_t *sock, const char *info)
{
	vrl_send_response_ext(sock, FAIL, info, 0, CONFIG_TIMEOUT);

	return FAIL;
}

int recv_getqueue(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	const char *__function_name = "recv_getqueue";
	char sid[VRL_TRAPPER_REQUEST_LEN], type[VRL_TRAPPER_REQUEST_LEN], *sid_esc;
	vrl_db_result_t result;
	vrl_vector_ptr_t queue;
	vrl_json_t json;
	bool allowed;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (SUCCEED != vrl_json_value_by_name(jp, "sid", sid, sizeof(sid)))
		return queue_refused(sock, "Permission denied.");

	/* only super administrators of an active front-end session read the queue */
	sid_esc = DBdyn_escape_string(sid);
	vrl_db_set_log_mask(sid_esc);
	result = DBselect("select null from users u,sessions s where u.userid=s.userid and s.status=%d and"
			" s.sessionid='%s' and u.type>=%d", 0, sid_esc, 3);
	vrl_db_set_log_mask(nullptr);
	allowed = (nullptr != DBfetch(result));
	DBfree_result(result);
	vrl_free(sid_esc);

	if (!allowed)
		return queue_refused(sock, "Permission denied.");

	if (SUCCEED != vrl_json_value_by_name(jp, "type", type, sizeof(type)))
		return queue_refused(sock, "Unsupported request type.");

	bool overview = (0 == strcmp(type, "overview")), by_proxy = (0 == strcmp(type, "overview by proxy"));

	if (!overview && !by_proxy && 0 != strcmp(type, "details"))
		return queue_refused(sock, "Unsupported request type.");

	vrl_vector_ptr_create(&queue);
	vrl_json_init(&json, VRL_JSON_STAT_BUF_LEN);
	vrl_json_addstring(&json, VRL_PROTO_TAG_RESPONSE, VRL_PROTO_VALUE_SUCCESS, VRL_JSON_VALUE_STRING);

	if (overview || by_proxy)
	{
		vrl_hashset_t stats;
		int now = (int)time(nullptr);

		DCget_item_queue(&queue, 6, -1);
		vrl_hashset_create(&stats, 32, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);

		for (int i = 0; i < queue.values_num; i++)
		{
			const vrl_queue_item_t *item = (const vrl_queue_item_t *)queue.values[i];
			vrl_queue_stats_t key = {}, *entry;

			key.id = (overview ? (uint64_t)item->type : item->proxy_hostid);

			if (nullptr == (entry = (vrl_queue_stats_t *)vrl_hashset_search(&stats, &key)))
				entry = (vrl_queue_stats_t *)vrl_hashset_insert(&stats, &key, sizeof(key));

			queue_stats_update(entry, vrl_time_clamp((int64_t)now - item->nextcheck));
		}

		queue_stats_export(&stats, overview ? "itemtype" : "proxyid", &json);
		vrl_hashset_destroy(&stats);
	}
	else
	{
		DCget_item_queue(&queue, 6, -1);
		vrl_vector_ptr_sort(&queue, queue_compare_by_nextcheck_asc);

		vrl_json_addarray(&json, "data");

		/* the front end shows 500 and asks for one more to know there are more */
		for (int i = 0; i < queue.values_num && i <= 500; i++)
		{
			const vrl_queue_item_t *item = (const vrl_queue_item_t *)queue.values[i];

			vrl_json_addobject(&json, nullptr);
			vrl_json_adduint64(&json, "itemid", item->itemid);
			vrl_json_adduint64(&json, "nextcheck", (uint64_t)item->nextcheck);
			vrl_json_close(&json);
		}

		vrl_json_close(&json);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() json.buffer:'%s'", __function_name, json.buffer);

	vrl_tcp_send_ext(sock, json.buffer, json.buffer_size, 0, 0);

	DCfree_item_queue(&queue);
	vrl_vector_ptr_destroy(&queue);
	vrl_json_free(&json);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return SUCCEED;
}

/******************************************************************************
 * the process                                                                *
 ******************************************************************************/

void trapper_thread(vrl_thread_args_t *args)
{
	/* a private copy: accept, receive, send and unaccept change the record */
	static vrl_socket_t s;
	double sec = 0.0;

	vrl_init_worker(args);

	memcpy(&s, args->args, sizeof(vrl_socket_t));

	vrl_tls_init_child();
	find_psk_in_cache = DCget_psk_by_identity;

	vrl_setproctitle("%s #%d [connecting to the database]", get_process_type_string(process_type), process_num);
	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		vrl_timespec_t ts;

		vrl_handle_log();

		vrl_setproctitle("%s #%d [processed data in " VRL_FS_DBL " sec, waiting for connection]",
				get_process_type_string(process_type), process_num, sec);

		update_selfmon_counter(VRL_PROCESS_STATE_IDLE);

		/* a peer has "Timeout" seconds for its first byte and for every pause inside its
		 * message; "TrapperTimeout" bounds the whole receive of a request */
		if (SUCCEED != vrl_tcp_accept(&s, VRL_TLS_CONN_UNENCRYPTED | VRL_TLS_CONN_PSK | VRL_TLS_CONN_CERT,
				CONFIG_TIMEOUT))
		{
			if (EINTR != errno)
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "failed to accept an incoming connection: %s",
						vrl_socket_strerror());
			}

			continue;
		}

		vrl_timespec(&ts);

		update_selfmon_counter(VRL_PROCESS_STATE_BUSY);
		vrl_setproctitle("%s #%d [processing data]", get_process_type_string(process_type), process_num);

		sec = vrl_time();

		if (FAIL != vrl_tcp_recv_ext(&s, 0, CONFIG_TRAPPER_TIMEOUT))
			process_trap(&s, s.buffer, &ts);

		sec = vrl_time() - sec;

		vrl_tcp_unaccept(&s);
	}
}
