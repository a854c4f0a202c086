// Active checks: answers an active agent's question which items it must check itself
// (plain text and JSON forms), after looking its host up and checking the connection
// against the host's settings, and registers agents whose host the server does not
// monitor yet: an autoreg_host row and an auto-registration event whose actions may
// create the host.  Called by the trapper; DBregister_host also by proxy data.
#include "common/common.h"
#include "server/active.h"

#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "collect/sysinfo.h"
#include "common/key.h"
#include "common/response.h"
#include "common/tls.h"
#include "common/values.h"
#include "common/vrlregexp.h"
#include "db/db.h"
#include "events/events.h"
#include "events/macros.h"
#include "server/proxy.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#define VRL_DEFAULT_AGENT_PORT 10050

/* the widths of the autoreg_host columns: longer texts are cut to them */
#define AUTOREG_HOST_LEN 64
#define AUTOREG_LISTEN_IP_LEN 39
#define AUTOREG_LISTEN_DNS_LEN 64
#define AUTOREG_HOST_METADATA_LEN 255

/* the peer's address of a registration: "::ffff:a.b.c.d" registers a.b.c.d */
static std::string registration_address(const char *ip)
{
	static const char prefix[] = "::ffff:";

	if (0 == strncmp(ip, prefix, sizeof(prefix) - 1) && SUCCEED == is_ip4(ip + sizeof(prefix) - 1))
		return ip + sizeof(prefix) - 1;

	return ip;
}

// SUCCEED means that the host exists, is monitored here and accepts this connection, and only then
// is hostid set. Each FAIL path fills error, which must hold MAX_STRING_LEN bytes and which both
// callers log. An unknown name also returns FAIL, but leaves a registration behind, so a request
// can change the database even though it is refused.
int get_hostid_by_host(const vrl_socket_t *sock, const char *host, const char *ip, unsigned short port,
		const char *host_metadata, uint64_t *hostid, char *error)
{
	const char *__function_name = "get_hostid_by_host";
	char *host_esc, *ch_error = nullptr;
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	// The name comes straight from the peer, so it is rendered by vrl_log_peer_text first, and
	// only when debug logging is on.
	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() host:'%s'", __function_name,
				vrl_log_peer_text(host, VRL_LOG_PEER_TEXT_MAX * 2, text, sizeof(text)));
	}

	if (SUCCEED != vrl_check_hostname(host, &ch_error))
	{
		vrl_snprintf(error, MAX_STRING_LEN, "invalid host name [%s]: %s", host, ch_error);
		vrl_free(ch_error);
		goto out;
	}

	host_esc = DBdyn_escape_string(host);

	// Hosts that are monitored by a proxy and discovery prototypes are filtered out here, so a
	// direct request under such a name ends in the "not found" branch. Hosts that are not
	// monitored are selected on purpose: they get their own error and are not registered again.
	result = DBselect("select hostid,status,tls_accept,tls_issuer,tls_subject,tls_psk_identity"
			" from hosts"
			" where host='%s'"
				" and status in (%d,%d)"
				" and flags<>%d"
				" and proxy_hostid is null",
			host_esc, HOST_STATUS_MONITORED, HOST_STATUS_NOT_MONITORED, VRL_FLAG_DISCOVERY_PROTOTYPE);

	vrl_free(host_esc);

	// A failed query must not look like an unknown host, or a database outage would start
	// registrations. There is no result to free yet, hence the jump past DBfree_result.
	if (nullptr == result || VRL_DB_RESULT_DOWN == result)
	{
		vrl_snprintf(error, MAX_STRING_LEN, "cannot look up host [%s]: database error", host);
		goto out;
	}

	if (nullptr != (row = DBfetch(result)))
	{
		// tls_accept is a bit mask of the allowed connection types. With bits 1 and 4 set it is 5:
		// a connection of type 4 gives 5 & 4 = 4 and passes, one of type 2 gives 0 and is refused.
		unsigned int tls_accept = (unsigned int)atoi(row[2]);

		if (HOST_STATUS_MONITORED != atoi(row[1]))
		{
			vrl_snprintf(error, MAX_STRING_LEN, "host [%s] not monitored", host);
		}
		else if (0 == (tls_accept & sock->connection_type))
		{
			vrl_snprintf(error, MAX_STRING_LEN, "connection of type \"%s\" is not allowed for host \"%s\"",
					vrl_tls_connection_type_name(sock->connection_type), host);
		}
		else if (VRL_TLS_CONN_CERT == sock->connection_type || VRL_TLS_CONN_PSK == sock->connection_type)
		{
			auto attr = std::make_unique<vrl_tls_conn_attr_t>();

			if (SUCCEED != vrl_tls_get_attr(sock, attr.get()))
			{
				THIS_SHOULD_NEVER_HAPPEN;
				vrl_snprintf(error, MAX_STRING_LEN, "cannot get connection attributes for host \"%s\"", host);
			}
			else if (VRL_TLS_CONN_CERT == sock->connection_type)
			{
				// An empty issuer or subject in the host's settings puts no demand on the
				// certificate; a filled one must match exactly, case included. The issuer is
				// compared first, so it is the one reported when both differ.
				if ('\0' != *row[3] && 0 != strcmp(row[3], attr->issuer))
				{
					vrl_snprintf(error, MAX_STRING_LEN, "certificate issuer does not match for host \"%s\"",
							host);
				}
				else if ('\0' != *row[4] && 0 != strcmp(row[4], attr->subject))
				{
					vrl_snprintf(error, MAX_STRING_LEN, "certificate subject does not match for host \"%s\"",
							host);
				}
				else
					ret = SUCCEED;
			}
			else
			{
				// The peer's identity carries its own length, so the lengths are compared first.
				// That rules out a match on a mere prefix and keeps memcmp within both texts.
				size_t len = strlen(row[5]);

				if (len != attr->psk_identity_len || 0 != memcmp(row[5], attr->psk_identity, len))
					vrl_snprintf(error, MAX_STRING_LEN, "false PSK identity for host \"%s\"", host);
				else
					ret = SUCCEED;
			}
		}
		else
			ret = SUCCEED;

		// ret is the single gate for all branches above: whichever check failed left it at FAIL,
		// and the caller's hostid stays untouched.
		if (SUCCEED == ret)
			*hostid = strtoull(row[0], nullptr, 10);
	}
	else
	{
		std::string address = registration_address(ip);
		char dns[INTERFACE_ADDR_LEN_MAX];

		// ret stays FAIL in this branch even if the registration's actions create the host at
		// once; the agent gets its list only when it asks again.
		vrl_snprintf(error, MAX_STRING_LEN, "host [%s] not found", host);

		/* the agent is not known: leave a registration for the auto-registration actions */
		*dns = '\0';
		// The reverse lookup may block, so it is bounded by CONFIG_TIMEOUT and finished before
		// DBbegin; otherwise a slow resolver would hold the transaction open. Its return code is
		// not used, as a registration without a DNS name is still useful.
		vrl_alarm_on(CONFIG_TIMEOUT);
		vrl_gethost_by_ip(address.c_str(), dns, sizeof(dns));
		vrl_alarm_off();

		DBbegin();
		// The id 0 stands for "no proxy". DBregister_host opens no transaction itself, so the row
		// and the event processing it triggers are committed together here.
		DBregister_host(0, host, address.c_str(), dns, port, host_metadata, (int)time(nullptr));
		DBcommit();
	}

	DBfree_result(result);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// Appends to itemids without clearing it, in whatever order the database returns. A failed query
// adds nothing and is not reported, so the caller sees the same as for a host without active
// items.
void get_list_of_active_checks(uint64_t hostid, vrl_vector_uint64_t *itemids)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select itemid from items where type=%d and flags<>%d and hostid=" VRL_FS_UI64,
			VRL_ITEM_TYPE_AGENT_ACTIVE, VRL_FLAG_DISCOVERY_PROTOTYPE, hostid);

	if (nullptr == result || VRL_DB_RESULT_DOWN == result)
		return;

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t itemid;

		itemid = strtoull(row[0], nullptr, 10);
		vrl_vector_uint64_append(itemids, itemid);
	}

	DBfree_result(result);
}

// Keeps the vector free of duplicates by a linear search, case-sensitive. The vector owns the copy
// made here, so it must be emptied with a function that frees its strings.
void vrl_vector_str_append_uniq(vrl_vector_str_t *vector, const char *text)
{
	for (int i = 0; i < vector->values_num; i++)
	{
		if (0 == strcmp(vector->values[i], text))
			return;
	}

	vrl_vector_str_append(vector, vrl_strdup(nullptr, text));
}

/* the active-agent items of a host as copies, in item id order; the caller cleans them */
struct active_items_t
{
	std::vector<uint64_t> itemids;
	std::vector<vrl_dc_item_t> items;
	std::vector<int> errcodes;
};

// Fills three parallel vectors: index i means the same item in itemids, items and errcodes. Each
// call needs a matching clean_active_items once the items are no longer read.
static void get_active_items(uint64_t hostid, active_items_t *active)
{
	vrl_vector_uint64_t itemids;

	vrl_vector_uint64_create(&itemids);
	get_list_of_active_checks(hostid, &itemids);
	// The query has no "order by"; sorting gives the agent the same order at each request.
	vrl_vector_uint64_sort(&itemids, vrl_default_uint64_compare_func);

	active->itemids.assign(itemids.values, itemids.values + itemids.values_num);
	vrl_vector_uint64_destroy(&itemids);

	active->items.resize(active->itemids.size());
	active->errcodes.resize(active->itemids.size());

	// Without items the vectors' data() may be null, so the cache is not asked; clean_active_items
	// applies the same test to stay in step.
	if (!active->itemids.empty())
	{
		DCconfig_get_items_by_itemids(active->items.data(), active->itemids.data(), active->errcodes.data(),
				active->itemids.size());
	}
}

static void clean_active_items(active_items_t *active)
{
	if (!active->itemids.empty())
		DCconfig_clean_items(active->items.data(), active->errcodes.data(), active->itemids.size());
}

/* whether an item goes into an agent's list now */
static int is_active_check_due(const char *function, const active_items_t *active, size_t i,
		int refresh_unsupported, int now)
{
	const vrl_dc_item_t *item = &active->items[i];

	// This test has to come first: the item's other fields are meaningful only if the cache filled
	// them. The ids come from the database, so an item that was just added may not have reached
	// the cache yet.
	if (SUCCEED != active->errcodes[i])
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() Item [" VRL_FS_UI64 "] was not found in the server cache. Not "
				"sending now.", function, active->itemids[i]);
		return FAIL;
	}

	// The host's status is tested again because get_hostid_by_host read it from the database,
	// while the item comes from the cache and the two can differ for a while.
	if (ITEM_STATUS_ACTIVE != item->status || HOST_STATUS_MONITORED != item->host.status)
		return FAIL;

	// Items in the normal state go out at each request; the others depend on their last check.
	// With lastclock 1000 and a refresh of 600 an item is left out at 1599 and offered at 1600. A
	// refresh of 0 means it is not offered again while it stays not supported.
	if (VRL_ITEM_STATE_NORMAL == item->state)
		return SUCCEED;

	/* a not supported item is offered again once refresh_unsupported seconds passed */
	if (0 != refresh_unsupported && (int64_t)item->lastclock + refresh_unsupported <= now)
		return SUCCEED;

	return FAIL;
}

static int get_refresh_unsupported(void)
{
	vrl_config_t cfg;
	int refresh_unsupported;

	vrl_config_get(&cfg, VRL_CONFIG_GET_REFRESH_UNSUPPORTED);
	refresh_unsupported = cfg.refresh_unsupported;
	vrl_config_clean(&cfg);

	return refresh_unsupported;
}

// Plain text form: the host name is the second line of the request, and the answer is one
// "key:delay:lastlogsize" line per item. Keys go out as configured, without macro expansion, and
// regular expressions are not sent. The request buffer is modified.
int send_list_of_active_checks(vrl_socket_t *sock, char *request)
{
	const char *__function_name = "send_list_of_active_checks";
	char *host, *p, error[MAX_STRING_LEN];
	std::string buffer;
	active_items_t active;
	uint64_t hostid;
	int ret = FAIL, now, refresh_unsupported;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// What stands before the first line break is not looked at. From "x\nweb1\ny" the name "web1"
	// is taken; the line break after it is optional.
	if (nullptr == (host = strchr(request, '\n')))
	{
		vrl_strlcpy(error, "host is null", sizeof(error));
		goto out;
	}

	host++;

	if (nullptr != (p = strchr(host, '\n')))
		*p = '\0';

	// This form carries no address, port or metadata, so an unknown host is registered with the
	// connection's address, the default port and empty metadata.
	if (FAIL == get_hostid_by_host(sock, host, sock->peer, VRL_DEFAULT_AGENT_PORT, "", &hostid, error))
		goto out;

	get_active_items(hostid, &active);
	refresh_unsupported = get_refresh_unsupported();
	now = (int)time(nullptr);

	for (size_t i = 0; i < active.itemids.size(); i++)
	{
		const vrl_dc_item_t *item = &active.items[i];
		char line[ITEM_KEY_LEN_MAX + 64];

		if (SUCCEED != is_active_check_due(__function_name, &active, i, refresh_unsupported, now))
			continue;

		// The 64 bytes beyond the key's maximum hold the rest of the line: two colons, up to 11
		// characters of delay, up to 20 digits of size, the line break and the final zero come to
		// 35.
		vrl_snprintf(line, sizeof(line), "%s:%d:" VRL_FS_UI64 "\n", item->key_orig, item->delay,
				item->lastlogsize);
		buffer += line;
	}

	clean_active_items(&active);

	// The end mark is added even if no item is due, so the agent can tell an empty list from a
	// broken answer.
	buffer += "VRL_EOF\n";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() sending [%s]", __function_name, buffer.c_str());

	// The send gets no timeout of its own, so the alarm bounds it. The jumps to "out" above happen
	// before the alarm is set and need not clear it.
	vrl_alarm_on(CONFIG_TIMEOUT);

	if (SUCCEED != vrl_tcp_send_ext(sock, buffer.c_str(), buffer.size(), 0, 0))
		vrl_strlcpy(error, vrl_socket_strerror(), sizeof(error));
	else
		ret = SUCCEED;

	vrl_alarm_off();
out:
	// In this form a failure is only logged; the agent receives no error text, unlike in the JSON
	// form.
	if (SUCCEED != ret)
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot send list of active checks to \"%s\": %s", sock->peer,
				vrl_log_peer_text(error, VRL_LOG_PEER_TEXT_MAX * 2, text, sizeof(text)));
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* names of global regular expressions ("@name") among the parameters of a log key */
static void collect_regexp_names(const char *key, vrl_vector_str_t *names)
{
	vrl_request_t request;
	int first, last;

	// Parameters are counted from 0, so in log[/var/log/app,@errors] parameter 1 is "@errors" and
	// "errors" is collected. The opening bracket belongs to the comparison, which keeps "log["
	// from matching "logrt[".
	if (0 == strncmp(key, "log[", 4) || 0 == strncmp(key, "logrt[", 6))
	{
		first = 1;
		last = 1;
	}
	else if (0 == strncmp(key, "eventlog[", 9))
	{
		// An eventlog key can name an expression in any of the parameters 1 to 4; the loop below
		// also stops at the number of parameters the key really has.
		first = 1;
		last = 4;
	}
	else
		return;

	init_request(&request);

	if (SUCCEED == parse_item_key(key, &request))
	{
		for (int i = first; i <= last && i < request.nparam; i++)
		{
			const char *param = get_rparam(&request, i);

			if (nullptr != param && '@' == *param)
				vrl_vector_str_append_uniq(names, param + 1);
		}
	}

	free_request(&request);
}

// JSON form: on top of the text form it takes address, port and metadata from the request, expands
// macros in keys and adds the global regular expressions those keys refer to. Only the host name
// is mandatory. Failures before the list is built are answered with an error response, and the
// return value is then the result of sending that response.
int send_list_of_active_checks_json(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	const char *__function_name = "send_list_of_active_checks_json";
	char *host = nullptr, *host_metadata = nullptr, ip[INTERFACE_ADDR_LEN_MAX], tmp[VRL_MAX_UINT64_LEN],
			error[MAX_STRING_LEN];
	size_t host_alloc = 0, host_metadata_alloc = 0;
	unsigned short port;
	uint64_t hostid;
	active_items_t active;
	vrl_vector_str_t names;
	vrl_vector_ptr_t regexps;
	vrl_json_t json;
	int ret = FAIL, now, refresh_unsupported;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Both vectors are created before the first possible jump, because the cleanup at "out"
	// destroys them on every path.
	vrl_vector_str_create(&names);
	vrl_vector_ptr_create(&regexps);

	if (SUCCEED != vrl_json_value_by_name_dyn(jp, VRL_PROTO_TAG_HOST, &host, &host_alloc))
	{
		vrl_strlcpy(error, vrl_json_strerror(), sizeof(error));
		goto error;
	}

	// Metadata is optional, but DBregister_host builds a std::string from it and so needs a real,
	// if empty, string.
	if (SUCCEED != vrl_json_value_by_name_dyn(jp, VRL_PROTO_TAG_HOST_METADATA, &host_metadata,
			&host_metadata_alloc))
	{
		host_metadata = vrl_strdup(host_metadata, "");
	}

	if (SUCCEED != vrl_json_value_by_name(jp, VRL_PROTO_TAG_IP, ip, sizeof(ip)))
	{
		vrl_strlcpy(ip, sock->peer, sizeof(ip));
	}
	else if (SUCCEED != is_ip(registration_address(ip).c_str()))
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		/* the address becomes {HOST.IP} and a host's interface: only an address is taken */
		vorlan_log(VRL_LOG_LEVEL_WARNING, "active checks request from \"%s\": \"ip\" [%s] is not an IP address,"
				" the connection's address is registered", sock->peer,
				vrl_log_peer_text(ip, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
		vrl_strlcpy(ip, sock->peer, sizeof(ip));
	}

	// A missing port and one that is no valid unsigned short are treated alike: the default is
	// registered and the request goes on.
	if (SUCCEED != vrl_json_value_by_name(jp, VRL_PROTO_TAG_PORT, tmp, sizeof(tmp)) ||
			SUCCEED != is_ushort(tmp, &port))
	{
		port = VRL_DEFAULT_AGENT_PORT;
	}

	// This is the last jump to "error", and it comes before the JSON buffer is set up, so the
	// error path has no buffer to free.
	if (FAIL == get_hostid_by_host(sock, host, ip, port, host_metadata, &hostid, error))
		goto error;

	get_active_items(hostid, &active);
	refresh_unsupported = get_refresh_unsupported();
	now = (int)time(nullptr);

	vrl_json_init(&json, VRL_JSON_STAT_BUF_LEN);
	vrl_json_addstring(&json, VRL_PROTO_TAG_RESPONSE, VRL_PROTO_VALUE_SUCCESS, VRL_JSON_VALUE_STRING);
	vrl_json_addarray(&json, VRL_PROTO_TAG_DATA);

	for (size_t i = 0; i < active.itemids.size(); i++)
	{
		vrl_dc_item_t *item = &active.items[i];
		char *key;

		if (SUCCEED != is_active_check_due(__function_name, &active, i, refresh_unsupported, now))
			continue;

		// The expansion works on a copy, since the original key is still needed for the comparison
		// and the output below.
		key = vrl_strdup(nullptr, item->key_orig);
		substitute_key_macros(&key, nullptr, item, nullptr, VRL_MACRO_CTX_ITEM_KEY, nullptr, 0);

		vrl_json_addobject(&json, nullptr);
		vrl_json_addstring(&json, VRL_PROTO_TAG_KEY, key, VRL_JSON_VALUE_STRING);

		// The configured key is sent only if expansion changed it, so that the agent can refer to
		// the item by it.
		if (0 != strcmp(key, item->key_orig))
			vrl_json_addstring(&json, VRL_PROTO_TAG_KEY_ORIG, item->key_orig, VRL_JSON_VALUE_STRING);

		// Negative values are raised to 0 first: cast to 64 bits, -1 would become
		// 18446744073709551615.
		vrl_json_adduint64(&json, VRL_PROTO_TAG_DELAY, (uint64_t)std::max(item->delay, 0));
		vrl_json_adduint64(&json, VRL_PROTO_TAG_LASTLOGSIZE, item->lastlogsize);
		vrl_json_adduint64(&json, VRL_PROTO_TAG_MTIME, (uint64_t)std::max(item->mtime, 0));
		vrl_json_close(&json);

		// The expanded key is searched, so an expression name that comes out of a macro is found
		// too.
		collect_regexp_names(key, &names);

		vrl_free(key);
	}

	// Closes the data array, so that the regular expressions become its sibling in the answer and
	// not one of its elements.
	vrl_json_close(&json);

	// The items can go now: their values are already in the JSON buffer, and the collected names
	// are copies.
	clean_active_items(&active);

	if (0 != names.values_num)
		DCget_expressions_by_names(&regexps, names.values, names.values_num);

	if (0 != regexps.values_num)
	{
		vrl_json_addarray(&json, VRL_PROTO_TAG_REGEXP);

		for (int i = 0; i < regexps.values_num; i++)
		{
			const vrl_expression_t *regexp = (const vrl_expression_t *)regexps.values[i];
			// The delimiter is a single character, while the JSON call takes a string, hence the
			// added zero.
			char delimiter[2] = {regexp->exp_delimiter, '\0'};

			vrl_json_addobject(&json, nullptr);
			vrl_json_addstring(&json, VRL_PROTO_TAG_NAME, regexp->name, VRL_JSON_VALUE_STRING);
			vrl_json_addstring(&json, VRL_PROTO_TAG_EXPRESSION, regexp->expression, VRL_JSON_VALUE_STRING);
			vrl_json_adduint64(&json, VRL_PROTO_TAG_EXPRESSION_TYPE, (uint64_t)regexp->expression_type);
			vrl_json_addstring(&json, VRL_PROTO_TAG_EXP_DELIMITER, delimiter, VRL_JSON_VALUE_STRING);
			vrl_json_adduint64(&json, VRL_PROTO_TAG_CASE_SENSITIVE, regexp->case_sensitive);
			vrl_json_close(&json);
		}

		vrl_json_close(&json);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() sending [%s]", __function_name, json.buffer);

	ret = vrl_tcp_send_ext(sock, json.buffer, json.buffer_size, VRL_SEND_FRAMED, CONFIG_TIMEOUT);

	vrl_json_free(&json);

	// Skips the error block even if the send failed, so a second answer is never written to the
	// same connection.
	goto out;
error:
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot send list of active checks to \"%s\": %s", sock->peer,
				vrl_log_peer_text(error, VRL_LOG_PEER_TEXT_MAX * 2, text, sizeof(text)));
	}

	/* bounded like every other reply: a peer that does not read cannot hold the trapper */
	ret = vrl_send_response(sock, FAIL, error, CONFIG_TIMEOUT);
out:
	vrl_regexp_clean_expressions(&regexps);
	vrl_vector_ptr_destroy(&regexps);
	vrl_vector_str_clear_ext(&names, vrl_str_free);
	vrl_vector_str_destroy(&names);
	vrl_free(host);
	vrl_free(host_metadata);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// Stores or refreshes the registration and raises its event, with now as the event's time. The
// caller must have a transaction open. None of the texts may be null; an empty dns or
// host_metadata is fine.
void DBregister_host(uint64_t proxy_hostid, const char *host, const char *ip, const char *dns, unsigned short port,
		const char *host_metadata, int now)
{
	char *host_esc, *ip_esc, *dns_esc, *host_metadata_esc;
	uint64_t autoreg_hostid = 0;
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_timespec_t ts = {now, 0};

	// The cut name is used for the lookups as well as for the insert. A name of 80 characters is
	// stored as its first 64, and the next request finds that row by the same 64 instead of adding
	// another.
	host_esc = DBdyn_escape_string_len(host, AUTOREG_HOST_LEN);

	// A proxy passes on its agents' registrations without knowing this table, so hosts it already
	// monitors are dropped here. For proxy 0 get_hostid_by_host has done the lookup before.
	if (0 != proxy_hostid)
	{
		int monitored = 0;

		result = DBselect("select hostid from hosts where proxy_hostid=" VRL_FS_UI64 " and host='%s'",
				proxy_hostid, host_esc);

		if (nullptr != result && VRL_DB_RESULT_DOWN != result)
		{
			// Only the existence of a row counts. If the query failed, monitored stays 0 and the
			// registration continues.
			monitored = (nullptr != DBfetch(result));
			DBfree_result(result);
		}

		if (0 != monitored)
		{
			vrl_free(host_esc);
			return;
		}
	}

	/* the agent's metadata is free text and the DNS name what the resolver answered: bytes
	 * that are no UTF-8 would make the database refuse the row and lose the registration,
	 * so they are replaced */
	std::string host_metadata_utf8 = host_metadata, dns_utf8 = dns;

	// Bytes are replaced in place, before escaping and cutting, so the column limits apply to the
	// text that is really stored.
	vrl_replace_invalid_utf8(host_metadata_utf8.data());
	vrl_replace_invalid_utf8(dns_utf8.data());

	ip_esc = DBdyn_escape_string_len(ip, AUTOREG_LISTEN_IP_LEN);
	dns_esc = DBdyn_escape_string_len(dns_utf8.c_str(), AUTOREG_LISTEN_DNS_LEN);
	host_metadata_esc = DBdyn_escape_string_len(host_metadata_utf8.c_str(), AUTOREG_HOST_METADATA_LEN);

	// DBsql_id_cmp supplies operator and value together, because a registration without a proxy
	// has a null there, which "=" would not match.
	result = DBselect("select autoreg_hostid from autoreg_host where proxy_hostid%s and host='%s'",
			DBsql_id_cmp(proxy_hostid), host_esc);

	if (nullptr != result && VRL_DB_RESULT_DOWN != result)
	{
		if (nullptr != (row = DBfetch(result)))
		{
			// A known agent keeps its row and id; only address, DNS name, port and metadata are
			// brought up to date.
			autoreg_hostid = strtoull(row[0], nullptr, 10);

			DBexecute("update autoreg_host"
					" set listen_ip='%s',listen_dns='%s',listen_port=%d,host_metadata='%s'"
					" where autoreg_hostid=" VRL_FS_UI64,
					ip_esc, dns_esc, (int)port, host_metadata_esc, autoreg_hostid);
		}
		else
		{
			autoreg_hostid = DBget_maxid("autoreg_host");

			DBexecute("insert into autoreg_host"
					" (autoreg_hostid,proxy_hostid,host,listen_ip,listen_dns,listen_port,host_metadata)"
					" values"
					" (" VRL_FS_UI64 ",%s,'%s','%s','%s',%d,'%s')",
					autoreg_hostid, DBsql_id_ins(proxy_hostid), host_esc, ip_esc, dns_esc, (int)port,
					host_metadata_esc);
		}

		DBfree_result(result);
	}

	vrl_free(host_metadata_esc);
	vrl_free(dns_esc);
	vrl_free(ip_esc);
	vrl_free(host_esc);

	// The id is still 0 if the lookup failed, and then no event is raised, as it would point to no
	// row. Otherwise both a new and a refreshed registration raise one, so the actions run again
	// each time an unknown agent asks.
	if (0 != autoreg_hostid)
	{
		add_event(0, VRL_EVENT_SOURCE_AUTOREGISTRATION, VRL_EVENT_OBJECT_AUTOREG_HOST, autoreg_hostid, &ts,
				VRL_TRIGGER_VALUE_PROBLEM, nullptr, nullptr, 0, 0);
		// Processing at once keeps what the actions do within the caller's transaction, together
		// with the row the event refers to.
		process_events();
	}
}
