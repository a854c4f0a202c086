// Discovery data from proxies: reads the check results of a "discovery data" message
// and applies each, in a transaction of its own and at its corrected time, through the
// same updates of discovered hosts and services that the discoverers use.  Only the
// proxy's own discovery rules take its results.  Called by the trapper and by the proxy
// pollers.
#include "common/common.h"
#include "server/proxydiscovery.h"

#include "cache/dbcache.h"
#include "collect/discovery.h"
#include "common/values.h"
#include "db/db.h"
#include "server/proxy.h"

#include <string>
#include <unordered_set>

/* the type of the record that ends the checks of an address: the host's outcome */
#define VRL_DISCOVERY_HOST_RECORD -1

/* buffer sizes of the record's texts */
#define VRL_DISCOVERY_IP_LEN 65
#define VRL_DISCOVERY_DNS_LEN 65
#define VRL_DISCOVERY_KEY_LEN 1021

void recv_discovery_data(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	const char *__function_name = "recv_discovery_data";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ret = recv_proxy_data(sock, jp, "discovery data", process_dhis_data);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));
}

/* one record as it came */
struct dhis_record_t
{
	uint64_t druleid;
	uint64_t dcheckid;
	int type;
	char ip[VRL_DISCOVERY_IP_LEN];
	int port;
	char key[VRL_DISCOVERY_KEY_LEN];
	std::string value;
	char dns[VRL_DISCOVERY_DNS_LEN];
	int status;
};

/* a whole decimal number within [min, max] */
static int parse_int(const char *text, int min, int max, int *value)
{
	char *end;
	long n = strtol(text, &end, 10);

	if (end == text || '\0' != *end || n < min || n > max)
		return FAIL;

	*value = (int)n;

	return SUCCEED;
}

/* an optional integer tag within [min, max]; FAIL when present and not such a number */
static int optional_int(const vrl_json_parse_t *jp_row, const char *tag, int min, int max, int *value)
{
	char tmp[VRL_MAX_UINT64_LEN * 2];

	if (SUCCEED != vrl_json_value_by_name(jp_row, tag, tmp, sizeof(tmp)))
		return SUCCEED;

	return parse_int(tmp, min, max, value);
}

/* reads a record; FAIL with the reason when it is invalid */
static int parse_dhis_record(const vrl_json_parse_t *jp_row, dhis_record_t *r, std::string &reason)
{
	char tmp[VRL_MAX_UINT64_LEN * 2], dcheck[VRL_MAX_UINT64_LEN * 2];
	char *value = nullptr;
	size_t value_alloc = 0;

	char type[VRL_MAX_UINT64_LEN * 2];

	if (SUCCEED != vrl_json_value_by_name(jp_row, "drule", tmp, sizeof(tmp)) ||
			SUCCEED != vrl_json_value_by_name(jp_row, "type", type, sizeof(type)) ||
			SUCCEED != vrl_json_value_by_name(jp_row, "dcheck", dcheck, sizeof(dcheck)) ||
			SUCCEED != vrl_json_value_by_name(jp_row, VRL_PROTO_TAG_IP, r->ip, sizeof(r->ip)))
	{
		reason = vrl_json_strerror();
		return FAIL;
	}

	if (SUCCEED != is_uint64(tmp, &r->druleid))
	{
		reason = "\"drule\" is not an id";
		return FAIL;
	}

	if (SUCCEED != parse_int(type, VRL_DISCOVERY_HOST_RECORD, SVC_TELNET, &r->type))
	{
		reason = "unknown check \"type\"";
		return FAIL;
	}

	r->dcheckid = 0;

	if ('\0' != *dcheck)
	{
		if (SUCCEED != is_uint64(dcheck, &r->dcheckid))
		{
			reason = "\"dcheck\" is not an id";
			return FAIL;
		}
	}
	else if (VRL_DISCOVERY_HOST_RECORD != r->type)
	{
		reason = "a service record without \"dcheck\"";
		return FAIL;
	}

	if (SUCCEED != is_ip(r->ip))
	{
		reason = "\"ip\" is not an address";
		return FAIL;
	}

	r->port = 0;
	r->status = VRL_DISCOVERY_STATUS_UP;
	*r->key = '\0';
	*r->dns = '\0';
	r->value.clear();

	if (SUCCEED != optional_int(jp_row, VRL_PROTO_TAG_PORT, 0, 65535, &r->port))
	{
		reason = "\"port\" is not a port number";
		return FAIL;
	}

	if (SUCCEED != optional_int(jp_row, "status", VRL_DISCOVERY_STATUS_UP, VRL_DISCOVERY_STATUS_DOWN, &r->status))
	{
		reason = "\"status\" is not 0 or 1";
		return FAIL;
	}

	if (SUCCEED != vrl_json_value_by_name(jp_row, VRL_PROTO_TAG_KEY, r->key, sizeof(r->key)))
		*r->key = '\0';

	if (SUCCEED != vrl_json_value_by_name(jp_row, "dns", r->dns, sizeof(r->dns)))
		*r->dns = '\0';

	if (SUCCEED == vrl_json_value_by_name_dyn(jp_row, VRL_PROTO_TAG_VALUE, &value, &value_alloc))
	{
		vrl_replace_invalid_utf8(value);
		r->value = value;
	}

	vrl_free(value);

	vrl_replace_invalid_utf8(r->key);
	vrl_replace_invalid_utf8(r->dns);

	return SUCCEED;
}

int dhis_record_check(const vrl_json_parse_t *jp_row, char **reason)
{
	dhis_record_t r;
	std::string why;

	if (SUCCEED == parse_dhis_record(jp_row, &r, why))
		return SUCCEED;

	*reason = vrl_strdup(*reason, why.c_str());

	return FAIL;
}

/* what the records of one rule meet */
enum drule_state_t
{
	DRULE_OWNED,	/* a rule of the proxy */
	DRULE_FOREIGN,	/* the server's own rule or another proxy's */
	DRULE_MISSING	/* deleted meanwhile */
};

/* the rule's owner and its unique check, looked up when the records move to another rule */
static drule_state_t lookup_drule(uint64_t proxy_hostid, vrl_db_drule_t *drule)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	drule_state_t state = DRULE_MISSING;

	drule->unique_dcheckid = 0;

	result = DBselect("select proxy_hostid from drules where druleid=" VRL_FS_UI64, drule->druleid);

	if (nullptr != (row = DBfetch(result)))
	{
		uint64_t owner = 0;

		if (SUCCEED != DBis_null(row[0]))
			is_uint64(row[0], &owner);

		state = (owner == proxy_hostid ? DRULE_OWNED : DRULE_FOREIGN);
	}

	DBfree_result(result);

	if (DRULE_OWNED != state)
		return state;

	result = DBselect("select dcheckid from dchecks where druleid=" VRL_FS_UI64 " and uniq=1", drule->druleid);

	if (nullptr != (row = DBfetch(result)))
		is_uint64(row[0], &drule->unique_dcheckid);

	DBfree_result(result);

	return state;
}

void process_dhis_data(const vrl_json_parse_t *jp, uint64_t proxy_hostid, const char *proxy_name)
{
	const char *__function_name = "process_dhis_data";
	vrl_db_drule_t drule = {};
	vrl_db_dhost_t dhost = {};
	drule_state_t drule_state = DRULE_MISSING;
	std::string last_ip, reason;
	std::unordered_set<uint64_t> warned;
	bool first = true;
	dhis_record_t r;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	proxy_timed_records(jp, "discovery", [&](const vrl_json_parse_t *jp_row, int record_time) {
		vrl_db_dcheck_t dcheck = {};

		reason.clear();

		if (SUCCEED != parse_dhis_record(jp_row, &r, reason))
		{
			proxy_invalid_data("discovery", reason.c_str());
			return;
		}

		if (first || r.druleid != drule.druleid)
		{
			drule.druleid = r.druleid;
			drule_state = lookup_drule(proxy_hostid, &drule);
		}

		if (first || last_ip != r.ip)
		{
			dhost = {};
			last_ip = r.ip;
		}

		first = false;

		if (DRULE_MISSING == drule_state)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "druleid:" VRL_FS_UI64 " does not exist", r.druleid);
			return;
		}

		if (DRULE_FOREIGN == drule_state)
		{
			/* a proxy's results must not reach rules it does not run: they raise events
			 * whose actions create hosts and run commands */
			if (warned.insert(r.druleid).second)
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "discovery data from proxy \"%s\" ignored for discovery rule"
						" " VRL_FS_UI64 " that is not the proxy's", proxy_name, r.druleid);
			}

			return;
		}

		if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
		{
			char key_text[VRL_LOG_PEER_TEXT_SIZE], value_text[VRL_LOG_PEER_TEXT_SIZE],
					dns_text[VRL_LOG_PEER_TEXT_SIZE];
			std::string date = vrl_date2str(record_time);

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() druleid:" VRL_FS_UI64 " dcheckid:" VRL_FS_UI64
					" unique_dcheckid:" VRL_FS_UI64 " type:%d time:'%s %s' ip:'%s' dns:'%s' port:%d"
					" key:'%s' value:'%s'", __function_name, r.druleid, r.dcheckid,
					drule.unique_dcheckid, r.type, date.c_str(), vrl_time2str(record_time), r.ip,
					vrl_log_peer_text(r.dns, VRL_LOG_PEER_TEXT_MAX, dns_text, sizeof(dns_text)), r.port,
					vrl_log_peer_text(r.key, VRL_LOG_PEER_TEXT_MAX, key_text, sizeof(key_text)),
					vrl_log_peer_text(r.value.c_str(), VRL_LOG_PEER_TEXT_MAX, value_text,
					sizeof(value_text)));
		}

		dcheck.dcheckid = r.dcheckid;
		dcheck.type = r.type;
		dcheck.key_ = r.key;

		/* the discovered host of the address changes only when the record is stored: a
		 * transaction tried again starts from what the last stored record left */
		vrl_db_dhost_t stored = dhost;
		bool applied = false;

		int ret = proxy_data_txn([&]() {
			vrl_db_dhost_t work = dhost;

			applied = false;

			if (VRL_DISCOVERY_HOST_RECORD == r.type)
			{
				if (SUCCEED != DBlock_record("drules", r.druleid, "proxy_hostid", proxy_hostid))
				{
					vorlan_log(VRL_LOG_LEVEL_DEBUG, "druleid:" VRL_FS_UI64 " does not exist", r.druleid);
					return FAIL;
				}

				discovery_update_host(&work, r.ip, r.status, record_time);
			}
			else
			{
				if (SUCCEED != DBlock_dcheckid(r.dcheckid, r.druleid))
				{
					vorlan_log(VRL_LOG_LEVEL_DEBUG, "dcheckid:" VRL_FS_UI64 " either does not exist or does"
							" not belong to druleid:" VRL_FS_UI64, r.dcheckid, r.druleid);
					return FAIL;
				}

				discovery_update_service(&drule, &dcheck, &work, r.ip, r.dns, r.port, r.status,
						r.value.c_str(), record_time);
			}

			stored = work;
			applied = true;

			return SUCCEED;
		});

		if (SUCCEED != ret)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot store discovery data from proxy \"%s\": database error",
					proxy_name);
		}
		else if (applied)
			dhost = stored;
	});

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(SUCCEED));
}
