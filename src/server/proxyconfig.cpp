// Proxy configuration exchange: selects, table by table, the rows of the configuration
// that concern one proxy and writes them as JSON tables whose fields follow the schema's
// proxy flags.  The trapper sends the object to active proxies that ask for it
// (send_proxyconfig); the proxy pollers push it to passive proxies.
#include "common/common.h"
#include "server/proxyconfig.h"

#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "common/response.h"
#include "common/values.h"
#include "db/db.h"
#include "server/proxy.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

/* the start size of a configuration text: a large proxy's text is megabytes */
#define VRL_PROXYCONFIG_BUF_LEN 524288

/* which rows of a table a proxy gets */
enum proxyconfig_rows_t
{
	ROWS_ALL,		/* every row */
	ROWS_HOSTS,		/* rows of the proxy's hosts and their templates */
	ROWS_ITEMS,		/* the items the proxy collects */
	ROWS_DRULES,		/* the proxy's active discovery rules */
	ROWS_DCHECKS,		/* their checks */
	ROWS_GROUPS,		/* the group of discovered hosts */
	ROWS_HTTPTESTS,		/* rows of the active web scenarios of its monitored hosts */
	ROWS_HTTPSTEPITEMS	/* the items of those scenarios' steps */
};

struct proxyconfig_table_t
{
	const char *name;
	proxyconfig_rows_t rows;
};

/* the members of the configuration object, in the order the proxy reads them */
static const proxyconfig_table_t proxyconfig_tables[VRL_PROXYCONFIG_TABLES_NUM] = {
	{"globalmacro", ROWS_ALL},
	{"hosts", ROWS_HOSTS},
	{"interface", ROWS_HOSTS},
	{"hosts_templates", ROWS_HOSTS},
	{"hostmacro", ROWS_HOSTS},
	{"items", ROWS_ITEMS},
	{"drules", ROWS_DRULES},
	{"dchecks", ROWS_DCHECKS},
	{"regexps", ROWS_ALL},
	{"expressions", ROWS_ALL},
	{"groups", ROWS_GROUPS},
	{"config", ROWS_ALL},
	{"httptest", ROWS_HTTPTESTS},
	{"httptestitem", ROWS_HTTPTESTS},
	{"httpstep", ROWS_HTTPTESTS},
	{"httpstepitem", ROWS_HTTPSTEPITEMS},
};

/* columns whose values the debug log never shows */
struct proxyconfig_secret_t
{
	const char *table;
	const char *field;
};

static const proxyconfig_secret_t proxyconfig_secrets[] = {
	{"globalmacro", "value"},
	{"hosts", "ipmi_password"},
	{"hosts", "tls_psk"},
	{"hostmacro", "value"},
	{"items", "snmp_community"},
	{"items", "snmpv3_authpassphrase"},
	{"items", "snmpv3_privpassphrase"},
	{"items", "password"},
	{"dchecks", "snmp_community"},
	{"dchecks", "snmpv3_authpassphrase"},
	{"dchecks", "snmpv3_privpassphrase"},
	{"httptest", "http_password"},
	{"httptest", "ssl_key_password"},
	{"httpstep", "posts"},
};

#define VRL_PROXYCONFIG_MASK "******"

static bool is_secret_field(const char *table, const char *field)
{
	for (const proxyconfig_secret_t &secret : proxyconfig_secrets)
	{
		if (0 == strcmp(secret.table, table) && 0 == strcmp(secret.field, field))
			return true;
	}

	return false;
}

/* the item types a proxy checks: every type but aggregate and calculated */
static const int proxy_item_types[] = {VRL_ITEM_TYPE_AGENT, VRL_ITEM_TYPE_AGENT_ACTIVE, VRL_ITEM_TYPE_SNMPV1,
		VRL_ITEM_TYPE_SNMPV2C, VRL_ITEM_TYPE_SNMPV3, VRL_ITEM_TYPE_IPMI, VRL_ITEM_TYPE_TRAPPER,
		VRL_ITEM_TYPE_SIMPLE, VRL_ITEM_TYPE_HTTPTEST, VRL_ITEM_TYPE_EXTERNAL, VRL_ITEM_TYPE_DB_MONITOR,
		VRL_ITEM_TYPE_SSH, VRL_ITEM_TYPE_TELNET, VRL_ITEM_TYPE_JMX, VRL_ITEM_TYPE_SNMPTRAP,
		VRL_ITEM_TYPE_INTERNAL};

/******************************************************************************
 * the ids the selections depend on                                           *
 ******************************************************************************/

/* the ids of a one-column select; FAIL when the select failed */
static int select_ids(const char *sql, std::vector<uint64_t> &ids)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	if (nullptr == (result = DBselect("%s", sql)) || VRL_DB_RESULT_DOWN == result)
		return FAIL;

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t id;

		if (SUCCEED == is_uint64(row[0], &id))
			ids.push_back(id);
	}

	DBfree_result(result);

	return SUCCEED;
}

/*
 * The proxy's hosts and, pass by pass, the templates linked to the hosts found in the
 * previous pass.  A template already collected is not followed again, so templates
 * linked in a circle (which the database may hold) end the walk too.
 */
static int get_proxy_hostids(uint64_t proxy_hostid, std::vector<uint64_t> &hostids)
{
	std::vector<uint64_t> pass, templateids;
	std::unordered_set<uint64_t> seen;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	int ret = SUCCEED;

	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset,
			"select hostid from hosts where proxy_hostid=" VRL_FS_UI64 " and status in (%d,%d) and flags<>%d",
			proxy_hostid, HOST_STATUS_MONITORED, HOST_STATUS_NOT_MONITORED, VRL_FLAG_DISCOVERY_PROTOTYPE);

	if (SUCCEED != select_ids(sql, pass))
	{
		ret = FAIL;
		goto out;
	}

	hostids = pass;
	seen.insert(pass.begin(), pass.end());

	while (!pass.empty())
	{
		std::sort(pass.begin(), pass.end());

		sql_offset = 0;
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "select distinct templateid from hosts_templates where");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "hostid", pass.data(), (int)pass.size());

		templateids.clear();

		if (SUCCEED != select_ids(sql, templateids))
		{
			ret = FAIL;
			break;
		}

		pass.clear();

		for (uint64_t templateid : templateids)
		{
			if (seen.insert(templateid).second)
			{
				hostids.push_back(templateid);
				pass.push_back(templateid);
			}
		}
	}

	std::sort(hostids.begin(), hostids.end());
out:
	vrl_free(sql);

	return ret;
}

/* the active web scenarios of the proxy's monitored hosts (not those of templates) */
static int get_proxy_httptestids(uint64_t proxy_hostid, std::vector<uint64_t> &httptestids)
{
	char *sql = vrl_dsprintf(nullptr, "select httptestid from httptest t,hosts h where t.hostid=h.hostid and"
			" t.status=%d and h.proxy_hostid=" VRL_FS_UI64 " and h.status=%d", 0, proxy_hostid,
			HOST_STATUS_MONITORED);
	int ret = select_ids(sql, httptestids);

	vrl_free(sql);
	std::sort(httptestids.begin(), httptestids.end());

	return ret;
}

/******************************************************************************
 * tables                                                                     *
 ******************************************************************************/

/* the builders a table is written to: the configuration and, when asked for, its
 * masked twin for the debug log */
struct proxyconfig_out_t
{
	vrl_json_t *j;
	vrl_json_t *masked;

	template <typename F> void each(F f) const
	{
		f(j, false);

		if (nullptr != masked)
			f(masked, true);
	}
};

/* the selection of a table's rows after " from <table> t"; false when the table needs
 * ids of which there are none (no query then) */
static bool add_selection(char **sql, size_t *sql_alloc, size_t *sql_offset, proxyconfig_rows_t rows,
		uint64_t proxy_hostid, const std::vector<uint64_t> &hostids, const std::vector<uint64_t> &httptestids)
{
	switch (rows)
	{
		case ROWS_ALL:
			break;
		case ROWS_HOSTS:
			if (hostids.empty())
				return false;

			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, " where");
			DBadd_condition_alloc(sql, sql_alloc, sql_offset, "t.hostid", hostids.data(), (int)hostids.size());
			break;
		case ROWS_ITEMS:
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, ",hosts r where t.hostid=r.hostid and r.proxy_hostid="
					VRL_FS_UI64 " and r.status in (%d,%d) and t.type in (", proxy_hostid,
					HOST_STATUS_MONITORED, HOST_STATUS_NOT_MONITORED);

			for (size_t i = 0; i < sizeof(proxy_item_types) / sizeof(proxy_item_types[0]); i++)
				vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%s%d", 0 == i ? "" : ",", proxy_item_types[i]);

			vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, ')');
			break;
		case ROWS_DRULES:
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, " where t.proxy_hostid=" VRL_FS_UI64 " and t.status=%d",
					proxy_hostid, 0);
			break;
		case ROWS_DCHECKS:
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, ",drules r where t.druleid=r.druleid and"
					" r.proxy_hostid=" VRL_FS_UI64 " and r.status=%d", proxy_hostid, 0);
			break;
		case ROWS_GROUPS:
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, ",config r where t.groupid=r.discovery_groupid");
			break;
		case ROWS_HTTPTESTS:
			if (httptestids.empty())
				return false;

			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, " where");
			DBadd_condition_alloc(sql, sql_alloc, sql_offset, "t.httptestid", httptestids.data(),
					(int)httptestids.size());
			break;
		case ROWS_HTTPSTEPITEMS:
			if (httptestids.empty())
				return false;

			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, ",httpstep r where t.httpstepid=r.httpstepid and");
			DBadd_condition_alloc(sql, sql_alloc, sql_offset, "r.httptestid", httptestids.data(),
					(int)httptestids.size());
			break;
	}

	return true;
}

static int get_proxyconfig_table(uint64_t proxy_hostid, const proxyconfig_out_t &out, const proxyconfig_table_t &def,
		const std::vector<uint64_t> &hostids, const std::vector<uint64_t> &httptestids, char **error)
{
	const char *__function_name = "get_proxyconfig_table";
	const vrl_db_table_t *table;
	std::vector<const vrl_db_field_t *> fields;
	std::vector<bool> secret;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	int type_pos = -1, key_pos = -1, ret = SUCCEED;
	vrl_db_result_t result;
	vrl_db_row_t row;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() proxy_hostid:" VRL_FS_UI64 " table:'%s'", __function_name,
			proxy_hostid, def.name);

	/* the tables and their record ids are compiled in: missing ones mean a broken build */
	if (nullptr == (table = DBget_table(def.name)) || nullptr == DBget_field(table, table->recid))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	out.each([&](vrl_json_t *j, bool) {
		vrl_json_addobject(j, def.name);
		vrl_json_addarray(j, "fields");
		vrl_json_addstring(j, nullptr, table->recid, VRL_JSON_VALUE_STRING);
	});

	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "select t.%s", table->recid);
	fields.push_back(DBget_field(table, table->recid));
	secret.push_back(false);

	for (const vrl_db_field_t *field = table->fields; nullptr != field->name; field++)
	{
		if (0 == (field->flags & VRL_DB_FLAG_PROXY) || 0 == strcmp(field->name, table->recid))
			continue;

		if (0 == strcmp(def.name, "items"))
		{
			if (0 == strcmp(field->name, "type"))
				type_pos = (int)fields.size();
			else if (0 == strcmp(field->name, "key_"))
				key_pos = (int)fields.size();
		}

		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, ",t.%s", field->name);
		fields.push_back(field);
		secret.push_back(is_secret_field(def.name, field->name));

		out.each([&](vrl_json_t *j, bool) { vrl_json_addstring(j, nullptr, field->name, VRL_JSON_VALUE_STRING); });
	}

	/* the server keeps some items to itself: it must see their type and key */
	if (ROWS_ITEMS == def.rows && (-1 == type_pos || -1 == key_pos))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	out.each([&](vrl_json_t *j, bool) {
		vrl_json_close(j);
		vrl_json_addarray(j, "data");
	});

	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, " from %s t", table->table);

	if (!add_selection(&sql, &sql_alloc, &sql_offset, def.rows, proxy_hostid, hostids, httptestids))
		goto close;

	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, " order by t.%s", table->recid);

	if (nullptr == (result = DBselect("%s", sql)) || VRL_DB_RESULT_DOWN == result)
	{
		*error = vrl_dsprintf(*error, "failed to get data from table \"%s\"", table->table);
		ret = FAIL;
		goto out;
	}

	while (nullptr != (row = DBfetch(result)))
	{
		if (ROWS_ITEMS == def.rows && SUCCEED == is_item_processed_by_server(
				(unsigned char)atoi(row[type_pos]), row[key_pos]))
		{
			continue;
		}

		out.each([&](vrl_json_t *j, bool masked) {
			vrl_json_addarray(j, nullptr);

			/* the record id is a number whatever the schema says of it */
			vrl_json_addstring(j, nullptr, row[0], VRL_JSON_VALUE_NUMBER);

			for (size_t i = 1; i < fields.size(); i++)
			{
				switch (fields[i]->type)
				{
					case VRL_DB_TYPE_INT:
					case VRL_DB_TYPE_UINT:
					case VRL_DB_TYPE_ID:
						vrl_json_addstring(j, nullptr, row[i], VRL_JSON_VALUE_NUMBER);
						break;
					default:
						vrl_json_addstring(j, nullptr, masked && secret[i] && nullptr != row[i] ?
								VRL_PROXYCONFIG_MASK : row[i], VRL_JSON_VALUE_STRING);
				}
			}

			vrl_json_close(j);
		});
	}

	DBfree_result(result);
close:
	out.each([&](vrl_json_t *j, bool) {
		vrl_json_close(j);
		vrl_json_close(j);
	});
out:
	vrl_free(sql);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int get_proxyconfig_data_ext(uint64_t proxy_hostid, vrl_json_t *j, vrl_json_t *masked, char **error)
{
	const char *__function_name = "get_proxyconfig_data";
	std::vector<uint64_t> hostids, httptestids;
	proxyconfig_out_t out = {j, masked};
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() proxy_hostid:" VRL_FS_UI64, __function_name, proxy_hostid);

	if (0 == proxy_hostid)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		*error = vrl_strdup(*error, "no proxy given");
		goto out;
	}

	if (SUCCEED != get_proxy_hostids(proxy_hostid, hostids))
	{
		*error = vrl_strdup(*error, "failed to get data from table \"hosts\"");
		goto out;
	}

	if (SUCCEED != get_proxy_httptestids(proxy_hostid, httptestids))
	{
		*error = vrl_strdup(*error, "failed to get data from table \"httptest\"");
		goto out;
	}

	for (const proxyconfig_table_t &def : proxyconfig_tables)
	{
		if (SUCCEED != get_proxyconfig_table(proxy_hostid, out, def, hostids, httptestids, error))
			goto out;
	}

	ret = SUCCEED;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int get_proxyconfig_data(uint64_t proxy_hostid, vrl_json_t *j, char **error)
{
	return get_proxyconfig_data_ext(proxy_hostid, j, nullptr, error);
}

/******************************************************************************
 * the active proxy's request                                                 *
 ******************************************************************************/

void send_proxyconfig(vrl_socket_t *sock, const vrl_json_parse_t *jp)
{
	const char *__function_name = "send_proxyconfig";
	uint64_t proxy_hostid;
	char host[HOST_HOST_LEN_MAX], *error = nullptr;
	vrl_json_t j, masked;
	int debug = VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (SUCCEED != get_active_proxy_id(jp, &proxy_hostid, host, sock, &error))
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vrl_send_response(sock, FAIL, error, CONFIG_TIMEOUT);
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot parse proxy configuration data request from active proxy at"
				" \"%s\": %s", sock->peer, vrl_log_peer_text(error, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));

		/* a refused proxy gets nothing more */
		vrl_free(error);
		goto out;
	}

	update_proxy_lastaccess(proxy_hostid);

	vrl_json_init(&j, VRL_PROXYCONFIG_BUF_LEN);

	if (debug)
		vrl_json_init(&masked, VRL_JSON_STAT_BUF_LEN);

	if (SUCCEED != get_proxyconfig_data_ext(proxy_hostid, &j, debug ? &masked : nullptr, &error))
	{
		vrl_send_response(sock, FAIL, error, CONFIG_TIMEOUT);
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot collect configuration data for proxy \"%s\" at \"%s\": %s",
				host, sock->peer, error);
		goto clean;
	}

	vorlan_log(VRL_LOG_LEVEL_WARNING, "sending configuration data to proxy \"%s\" at \"%s\", datalen %lu", host,
			sock->peer, (unsigned long)j.buffer_size);

	if (debug)
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s", masked.buffer);

	if (SUCCEED != vrl_tcp_send_ext(sock, j.buffer, j.buffer_size, VRL_SEND_FRAMED, CONFIG_TIMEOUT))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot send configuration data to proxy \"%s\" at \"%s\": %s", host,
				sock->peer, vrl_socket_strerror());
	}
clean:
	if (debug)
		vrl_json_free(&masked);

	vrl_json_free(&j);
	vrl_free(error);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
