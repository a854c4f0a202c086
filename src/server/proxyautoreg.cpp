// Auto-registration data from proxies: reads the records of an "auto registration"
// message and registers each agent behind the proxy at the time the proxy saw it, as
// the server registers the active agents that reach it directly.  Called by the
// trapper and by the proxy pollers.
#include "common/common.h"
#include "server/proxyautoreg.h"

#include "cache/dbcache.h"
#include "common/key.h"
#include "common/values.h"
#include "server/active.h"
#include "server/proxy.h"

#include <string>

/* the port registered when the record has none, or not a valid one */
#define VRL_AREG_DEFAULT_PORT 10050

/* buffer sizes of the record's texts */
#define VRL_AREG_IP_LEN 65
#define VRL_AREG_DNS_LEN 65

void recv_areg_data(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	const char *__function_name = "recv_areg_data";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ret = recv_proxy_data(sock, jp, "autoregistration data", process_areg_data);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));
}

/* one record as it came */
struct areg_record_t
{
	char host[HOST_HOST_LEN_MAX];
	std::string host_metadata;
	char ip[VRL_AREG_IP_LEN];
	char dns[VRL_AREG_DNS_LEN];
	unsigned short port;
};

/* reads a record; FAIL with the reason when it is invalid */
static int parse_areg_record(const vrl_json_parse_t *jp_row, areg_record_t *r, std::string &reason)
{
	char tmp[VRL_MAX_UINT64_LEN * 2], *metadata = nullptr, *error = nullptr;
	size_t metadata_alloc = 0;

	if (SUCCEED != vrl_json_value_by_name(jp_row, VRL_PROTO_TAG_HOST, r->host, sizeof(r->host)))
	{
		reason = vrl_json_strerror();
		return FAIL;
	}

	/* the name may become a host's name through the registration actions */
	if (SUCCEED != vrl_check_hostname(r->host, &error))
	{
		reason = std::string("invalid host name \"") + r->host + "\": " + error;
		vrl_free(error);
		return FAIL;
	}

	r->host_metadata.clear();

	if (SUCCEED == vrl_json_value_by_name_dyn(jp_row, VRL_PROTO_TAG_HOST_METADATA, &metadata, &metadata_alloc))
	{
		vrl_replace_invalid_utf8(metadata);
		r->host_metadata = metadata;
	}

	vrl_free(metadata);

	if (SUCCEED != vrl_json_value_by_name(jp_row, VRL_PROTO_TAG_IP, r->ip, sizeof(r->ip)))
		*r->ip = '\0';

	/* the address may become a host's interface: only an address is taken */
	if ('\0' != *r->ip && SUCCEED != is_ip(r->ip))
	{
		reason = "\"ip\" is not an address";
		return FAIL;
	}

	if (SUCCEED != vrl_json_value_by_name(jp_row, "dns", r->dns, sizeof(r->dns)))
		*r->dns = '\0';

	vrl_replace_invalid_utf8(r->dns);

	if (SUCCEED != vrl_json_value_by_name(jp_row, VRL_PROTO_TAG_PORT, tmp, sizeof(tmp)) ||
			SUCCEED != is_ushort(tmp, &r->port))
	{
		r->port = VRL_AREG_DEFAULT_PORT;
	}

	return SUCCEED;
}

int areg_record_check(const vrl_json_parse_t *jp_row, char **reason)
{
	areg_record_t r;
	std::string why;

	if (SUCCEED == parse_areg_record(jp_row, &r, why))
		return SUCCEED;

	*reason = vrl_strdup(*reason, why.c_str());

	return FAIL;
}

void process_areg_data(const vrl_json_parse_t *jp, uint64_t proxy_hostid, const char *proxy_name)
{
	const char *__function_name = "process_areg_data";
	std::string reason;
	areg_record_t r;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	proxy_timed_records(jp, "auto registration", [&](const vrl_json_parse_t *jp_row, int record_time) {
		reason.clear();

		if (SUCCEED != parse_areg_record(jp_row, &r, reason))
		{
			proxy_invalid_data("auto registration", reason.c_str());
			return;
		}

		if (SUCCEED != proxy_data_txn([&]() {
				DBregister_host(proxy_hostid, r.host, r.ip, r.dns, r.port, r.host_metadata.c_str(),
						record_time);
				return SUCCEED;
			}))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot store auto registration data from proxy \"%s\": database"
					" error", proxy_name);
		}
	});

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(SUCCEED));
}
