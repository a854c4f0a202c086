// Host availability from proxies: reads the records of a "host availability" message,
// applies the real changes to the configuration cache and writes them to the hosts
// table in one transaction.  A proxy speaks only of the hosts it monitors: records of
// other hosts change nothing.  Called by the trapper and by the proxy pollers.
#include "common/common.h"
#include "server/proxyhosts.h"

#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "common/values.h"
#include "db/db.h"
#include "server/proxy.h"

#include <string>

/* the tags of the four interface kinds, in the order of vrl_host_availability_t.agents */
static const char *const availability_tags[VRL_AVAILABILITY_KINDS] = {"available", "snmp_available",
		"ipmi_available", "jmx_available"};
static const char *const error_tags[VRL_AVAILABILITY_KINDS] = {"error", "snmp_error", "ipmi_error", "jmx_error"};

/* the hosts named in the warning about foreign records */
#define VRL_AVAILABILITY_FOREIGN_SHOWN 10

void recv_host_availability(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	const char *__function_name = "recv_host_availability";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	recv_proxy_data(sock, jp, "host availability data", process_host_availability);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

static void invalid_record(const char *reason)
{
	proxy_invalid_data("host availability", reason);
}

/* one record; null when it is invalid (the warning is logged) */
static vrl_host_availability_t *parse_availability(const vrl_json_parse_t *jp_row)
{
	char tmp[VRL_MAX_UINT64_LEN * 2];
	uint64_t hostid;
	vrl_host_availability_t *ha;

	if (SUCCEED != vrl_json_value_by_name(jp_row, "hostid", tmp, sizeof(tmp)))
	{
		invalid_record(vrl_json_strerror());
		return nullptr;
	}

	if (SUCCEED != is_uint64(tmp, &hostid))
	{
		invalid_record("\"hostid\" is not a number");
		return nullptr;
	}

	ha = (vrl_host_availability_t *)vrl_malloc(nullptr, sizeof(vrl_host_availability_t));
	vrl_host_availability_init(ha, hostid);

	for (int i = 0; i < VRL_AVAILABILITY_KINDS; i++)
	{
		vrl_agent_availability_t *agent = &ha->agents[i];
		char *error = nullptr;
		size_t error_alloc = 0;

		if (SUCCEED == vrl_json_value_by_name(jp_row, availability_tags[i], tmp, sizeof(tmp)))
		{
			unsigned char available;

			/* only the three states exist: anything else would be stored as it came */
			if (SUCCEED != is_uint_n_range(tmp, VRL_SIZE_T_MAX, &available, sizeof(available),
					VRL_HOST_AVAILABILITY_UNKNOWN, VRL_HOST_AVAILABILITY_UNAVAILABLE))
			{
				invalid_record((std::string("\"") + availability_tags[i] + "\" is not 0, 1 or 2").c_str());
				vrl_host_availability_free(ha);
				return nullptr;
			}

			agent->available = available;
			agent->flags |= VRL_AVAILABILITY_SET_AVAILABLE;
		}

		if (SUCCEED == vrl_json_value_by_name_dyn(jp_row, error_tags[i], &error, &error_alloc))
		{
			/* the cache keeps at most what a host copy holds; the column holds less */
			vrl_replace_invalid_utf8(error);
			agent->error = (char *)vrl_malloc(nullptr, HOST_ERROR_LEN_MAX);
			vrl_strlcpy_utf8(agent->error, error, HOST_ERROR_LEN_MAX);
			agent->flags |= VRL_AVAILABILITY_SET_ERROR;
		}

		vrl_free(error);
	}

	if (SUCCEED != vrl_host_availability_is_set(ha))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "invalid host availability data");
		vrl_host_availability_free(ha);
		return nullptr;
	}

	return ha;
}

static void warn_foreign_hosts(const char *proxy_name, const vrl_vector_uint64_t *foreign)
{
	std::string ids;

	for (int i = 0; i < foreign->values_num && i < VRL_AVAILABILITY_FOREIGN_SHOWN; i++)
		ids += (0 == i ? "" : ",") + std::to_string(foreign->values[i]);

	if (VRL_AVAILABILITY_FOREIGN_SHOWN < foreign->values_num)
		ids += " and " + std::to_string(foreign->values_num - VRL_AVAILABILITY_FOREIGN_SHOWN) + " more";

	vorlan_log(VRL_LOG_LEVEL_WARNING, "host availability data from proxy \"%s\" ignored for hosts that the proxy"
			" does not monitor: hostid %s", proxy_name, ids.c_str());
}

int availability_record_check(const vrl_json_parse_t *jp_row)
{
	vrl_host_availability_t *ha;

	if (nullptr == (ha = parse_availability(jp_row)))
		return FAIL;

	vrl_host_availability_free(ha);

	return SUCCEED;
}

void process_host_availability(const vrl_json_parse_t *jp, uint64_t proxy_hostid, const char *proxy_name)
{
	const char *__function_name = "process_host_availability";
	vrl_json_parse_t jp_data, jp_row;
	vrl_vector_ptr_t hosts;
	vrl_vector_uint64_t foreign;
	const char *p = nullptr;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_ptr_create(&hosts);
	vrl_vector_uint64_create(&foreign);

	if (SUCCEED != vrl_json_brackets_by_name(jp, VRL_PROTO_TAG_DATA, &jp_data))
	{
		invalid_record(vrl_json_strerror());
		goto out;
	}

	if ('[' != *jp_data.start)
	{
		invalid_record("\"data\" is not an array");
		goto out;
	}

	while (nullptr != (p = vrl_json_next(&jp_data, p)))
	{
		vrl_host_availability_t *ha;

		if (SUCCEED != vrl_json_brackets_open(p, &jp_row) || '{' != *jp_row.start)
		{
			invalid_record("record is not an object");
			continue;
		}

		if (nullptr != (ha = parse_availability(&jp_row)))
			vrl_vector_ptr_append(&hosts, ha);
	}

	if (0 == hosts.values_num)
		goto out;

	if (SUCCEED == DCset_hosts_availability_by_proxy(proxy_hostid, &hosts, &foreign))
	{
		/* the cache holds the changes now: the table must follow, or later records that
		 * repeat them would be taken for no change */
		int ret = proxy_data_txn([&hosts]() {
			char *sql = (char *)vrl_malloc(nullptr, 4 * VRL_KIBIBYTE);
			size_t sql_alloc = 4 * VRL_KIBIBYTE, sql_offset = 0;

			*sql = '\0';

			for (int i = 0; i < hosts.values_num; i++)
			{
				if (SUCCEED != vrl_sql_add_host_availability(&sql, &sql_alloc, &sql_offset,
						(const vrl_host_availability_t *)hosts.values[i]))
				{
					continue;
				}

				DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset);
			}

			if (16 < sql_offset)
				DBexecute("%s", sql);

			vrl_free(sql);

			return SUCCEED;
		});

		if (SUCCEED != ret)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot store host availability data from proxy \"%s\": database"
					" error", proxy_name);
		}
	}

	if (0 != foreign.values_num)
		warn_foreign_hosts(proxy_name, &foreign);
out:
	vrl_vector_ptr_clear_ext(&hosts, (vrl_ptr_free_func_t)vrl_host_availability_free);
	vrl_vector_ptr_destroy(&hosts);
	vrl_vector_uint64_destroy(&foreign);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
