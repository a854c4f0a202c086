// The values of the macros of notification messages, remote commands and trigger texts:
// hosts, interfaces, items and their history, host inventory, triggers, events and their
// acknowledgements, the escalation history, discovered hosts and services,
// auto-registration rows and actions.  Each resolver reads the database or the caches in
// the calling process and answers a value, nothing (the macro stays) or a failure (the
// macro becomes *UNKNOWN*).
#include "events/macros_local.h"
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "common/key.h"
#include "common/values.h"
#include "db/db.h"
#include "events/actions.h"
#include "events/trigger.h"
#include "events/valueformat.h"

#include <memory>
#include <string>
#include <vector>

/******************************************************************************
 * small helpers                                                              *
 ******************************************************************************/

static void set_value(char **replace_to, const std::string &text)
{
	*replace_to = vrl_strdup(*replace_to, text.c_str());
}

static uint64_t row_id(const char *field)
{
	return SUCCEED == DBis_null(field) ? 0 : strtoull(field, nullptr, 10);
}

/* a resolver's answer as the engine's outcome; the owned text is freed */
static macro_outcome outcome_of(int ret, char *&replace_to, std::string &value)
{
	macro_outcome outcome;

	if (SUCCEED != ret)
		outcome = macro_outcome::failed;
	else if (nullptr == replace_to)
		outcome = macro_outcome::none;
	else
	{
		value = replace_to;
		outcome = macro_outcome::value;
	}

	vrl_free(replace_to);

	return outcome;
}

static bool starts_with(const std::string &text, const char *prefix)
{
	return 0 == text.compare(0, strlen(prefix), prefix);
}

static std::string date_text(time_t t)
{
	return vrl_date2str(t);
}

static std::string time_text(time_t t)
{
	return vrl_time2str(t);
}

static std::string age_text(time_t since)
{
	return vrl_age2str(vrl_time_clamp((int64_t)time(nullptr) - since));
}

/* the request code of a host, item or log macro, 0 for other macros */
static int macro_request(const std::string &macro)
{
	static const struct
	{
		const char *macro;
		int request;
	}
	requests[] = {
		{"{HOST.IP}", VRL_MACRO_REQ_HOST_IP}, {"{IPADDRESS}", VRL_MACRO_REQ_HOST_IP},
		{"{HOST.DNS}", VRL_MACRO_REQ_HOST_DNS}, {"{HOST.CONN}", VRL_MACRO_REQ_HOST_CONN},
		{"{HOST.PORT}", VRL_MACRO_REQ_HOST_PORT}, {"{HOST.ID}", VRL_MACRO_REQ_HOST_ID},
		{"{HOST.HOST}", VRL_MACRO_REQ_HOST_HOST}, {"{HOSTNAME}", VRL_MACRO_REQ_HOST_HOST},
		{"{HOST.NAME}", VRL_MACRO_REQ_HOST_NAME}, {"{HOST.DESCRIPTION}", VRL_MACRO_REQ_HOST_DESCRIPTION},
		{"{ITEM.ID}", VRL_MACRO_REQ_ITEM_ID}, {"{ITEM.NAME}", VRL_MACRO_REQ_ITEM_NAME},
		{"{ITEM.NAME.ORIG}", VRL_MACRO_REQ_ITEM_NAME_ORIG}, {"{ITEM.KEY}", VRL_MACRO_REQ_ITEM_KEY},
		{"{TRIGGER.KEY}", VRL_MACRO_REQ_ITEM_KEY}, {"{ITEM.KEY.ORIG}", VRL_MACRO_REQ_ITEM_KEY_ORIG},
		{"{ITEM.DESCRIPTION}", VRL_MACRO_REQ_ITEM_DESCRIPTION}, {"{PROXY.NAME}", VRL_MACRO_REQ_PROXY_NAME},
		{"{PROXY.DESCRIPTION}", VRL_MACRO_REQ_PROXY_DESCRIPTION},
		{"{ITEM.LOG.DATE}", VRL_MACRO_REQ_ITEM_LOG_DATE}, {"{ITEM.LOG.TIME}", VRL_MACRO_REQ_ITEM_LOG_TIME},
		{"{ITEM.LOG.AGE}", VRL_MACRO_REQ_ITEM_LOG_AGE}, {"{ITEM.LOG.SOURCE}", VRL_MACRO_REQ_ITEM_LOG_SOURCE},
		{"{ITEM.LOG.SEVERITY}", VRL_MACRO_REQ_ITEM_LOG_SEVERITY},
		{"{ITEM.LOG.NSEVERITY}", VRL_MACRO_REQ_ITEM_LOG_NSEVERITY},
		{"{ITEM.LOG.EVENTID}", VRL_MACRO_REQ_ITEM_LOG_EVENTID},
		/* the discovery-rule macros of internal events read the rule as an item */
		{"{LLDRULE.DESCRIPTION}", VRL_MACRO_REQ_ITEM_DESCRIPTION}, {"{LLDRULE.KEY}", VRL_MACRO_REQ_ITEM_KEY},
		{"{LLDRULE.KEY.ORIG}", VRL_MACRO_REQ_ITEM_KEY_ORIG}, {"{LLDRULE.NAME}", VRL_MACRO_REQ_ITEM_NAME},
		{"{LLDRULE.NAME.ORIG}", VRL_MACRO_REQ_ITEM_NAME_ORIG},
	};

	for (const auto &row : requests)
	{
		if (macro == row.macro)
			return row.request;
	}

	return 0;
}

static bool is_log_request(int request)
{
	return VRL_MACRO_REQ_ITEM_LOG_DATE <= request && VRL_MACRO_REQ_ITEM_LOG_EVENTID >= request;
}

/* a text expanded again in one of the trigger contexts, for the current event only */
static std::string expand_trigger_text(macro_call_t &call, const vrl_db_event_t *event, const char *text,
		int macro_type)
{
	char *copy = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(text));
	std::string out;

	substitute_simple_macros(nullptr, event, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &copy,
			macro_type, call.error, call.maxerrlen);
	out = copy;
	vrl_free(copy);

	return out;
}

/* names joined by ", " in the order of the select */
static std::string join_names(vrl_db_result_t result, int *count)
{
	std::string out;
	vrl_db_row_t row;

	*count = 0;

	while (nullptr != (row = DBfetch(result)))
	{
		if (0 != (*count)++)
			out.append(", ");

		out.append(VRL_NULL2EMPTY_STR(row[0]));
	}

	DBfree_result(result);

	return out;
}

/******************************************************************************
 * hosts, interfaces and items                                                *
 ******************************************************************************/

int DBget_host_value(uint64_t hostid, char **replace_to, const char *field_name)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	result = DBselect("select %s from hosts where hostid=" VRL_FS_UI64, field_name, hostid);

	if (nullptr != (row = DBfetch(result)))
	{
		set_value(replace_to, VRL_NULL2EMPTY_STR(row[0]));
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

/* the item key with its macros expanded as the item's host and interface give them */
static std::string expanded_item_key(vrl_db_row_t row)
{
	auto item = std::make_unique<vrl_dc_item_t>();
	vrl_dc_host_t *host = &item->host;
	char *key;
	std::string out;

	host->hostid = strtoull(row[0], nullptr, 10);
	vrl_strlcpy(host->host, row[2], sizeof(host->host));
	vrl_strlcpy(host->name, row[3], sizeof(host->name));

	if (SUCCEED != DBis_null(row[12]))
	{
		vrl_dc_interface_t *interface = &item->interface;
		unsigned char type = (unsigned char)atoi(row[12]);

		/* the item has an interface: its id is not read, any id but 0 says so */
		interface->interfaceid = 1;
		interface->type = type;
		interface->useip = (unsigned char)atoi(row[11]);

		char *ip = vrl_strdup(nullptr, row[9]), *dns = vrl_strdup(nullptr, row[10]);

		/* the addresses of main interfaces of other types than agent are used as stored */
		if (!(1 == atoi(row[13]) && VRL_INTERFACE_TYPE_AGENT != type))
		{
			substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, host, nullptr, nullptr, nullptr,
					&ip, VRL_MACRO_CTX_INTERFACE_ADDR_DB, nullptr, 0);
			substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, host, nullptr, nullptr, nullptr,
					&dns, VRL_MACRO_CTX_INTERFACE_ADDR_DB, nullptr, 0);
		}

		vrl_strlcpy(interface->ip_orig, ip, sizeof(interface->ip_orig));
		vrl_strlcpy(interface->dns_orig, dns, sizeof(interface->dns_orig));
		interface->addr = (1 == interface->useip ? interface->ip_orig : interface->dns_orig);

		vrl_free(ip);
		vrl_free(dns);
	}

	key = vrl_strdup(nullptr, row[7]);
	substitute_key_macros(&key, nullptr, item.get(), nullptr, VRL_MACRO_CTX_ITEM_KEY, nullptr, 0);
	out = key;
	vrl_free(key);

	return out;
}

/*
 * The item name with its placeholders: user macros of the host, and $1 to $9 the
 * parameters of the expanded key ($N beyond the parameters is removed); a key that does
 * not parse leaves the name as stored.
 */
static std::string expanded_item_name(uint64_t hostid, const char *name, const std::string &key)
{
	vrl_request_t request;
	std::string out;

	init_request(&request);

	if (SUCCEED != parse_item_key(key.c_str(), &request))
	{
		free_request(&request);
		return name;
	}

	for (const char *p = name; '\0' != *p; p++)
	{
		int macro_r, context_l, context_r;

		if ('{' == *p && '$' == p[1] && SUCCEED == vrl_user_macro_parse(p, &macro_r, &context_l, &context_r))
		{
			std::string macro(p, (size_t)macro_r + 1);
			char *value = nullptr;

			DCget_user_macro(&hostid, 1, macro.c_str(), &value);
			out.append(nullptr != value ? value : macro.c_str());
			vrl_free(value);
			p += macro_r;
			continue;
		}

		if ('$' == *p && '1' <= p[1] && '9' >= p[1])
		{
			int index = p[1] - '1';

			if (index < request.nparam)
				out.append(request.params[index]);

			p++;
			continue;
		}

		out.push_back(*p);
	}

	free_request(&request);

	return out;
}

int DBget_item_value(uint64_t itemid, char **replace_to, int request)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	result = DBselect("select h.hostid,h.proxy_hostid,h.host,h.name,h.description,i.itemid,i.name,i.key_,"
			"i.description,ii.ip,ii.dns,ii.useip,ii.type,ii.main from items i join hosts h on h.hostid=i.hostid"
			" left join interface ii on ii.interfaceid=i.interfaceid where i.itemid=" VRL_FS_UI64, itemid);

	if (nullptr == (row = DBfetch(result)))
		goto out;

	switch (request)
	{
		case VRL_MACRO_REQ_HOST_IP:
		case VRL_MACRO_REQ_HOST_DNS:
		case VRL_MACRO_REQ_HOST_CONN:
		case VRL_MACRO_REQ_HOST_PORT:
			ret = DBget_interface_value(strtoull(row[0], nullptr, 10), replace_to, request, 0);
			break;
		case VRL_MACRO_REQ_HOST_ID:
			set_value(replace_to, row[0]);
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_HOST_HOST:
			set_value(replace_to, row[2]);
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_HOST_NAME:
			set_value(replace_to, row[3]);
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_HOST_DESCRIPTION:
			set_value(replace_to, row[4]);
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_ITEM_ID:
			set_value(replace_to, row[5]);
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_ITEM_NAME:
			set_value(replace_to, expanded_item_name(strtoull(row[0], nullptr, 10), row[6],
					expanded_item_key(row)));
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_ITEM_NAME_ORIG:
			set_value(replace_to, row[6]);
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_ITEM_KEY:
			set_value(replace_to, expanded_item_key(row));
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_ITEM_KEY_ORIG:
			set_value(replace_to, row[7]);
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_ITEM_DESCRIPTION:
			set_value(replace_to, row[8]);
			ret = SUCCEED;
			break;
		case VRL_MACRO_REQ_PROXY_NAME:
		case VRL_MACRO_REQ_PROXY_DESCRIPTION:
		{
			uint64_t proxy_hostid = row_id(row[1]);

			if (0 == proxy_hostid)
			{
				set_value(replace_to, "");
				ret = SUCCEED;
			}
			else
			{
				ret = DBget_host_value(proxy_hostid, replace_to, VRL_MACRO_REQ_PROXY_NAME == request ? "host" :
						"description");
			}
			break;
		}
	}
out:
	DBfree_result(result);

	return ret;
}

int DBget_trigger_value(const char *expression, char **replace_to, int N_functionid, int request)
{
	uint64_t itemid;

	if (nullptr == expression || SUCCEED != get_N_itemid(expression, N_functionid, &itemid))
		return FAIL;

	return DBget_item_value(itemid, replace_to, request);
}

/* {ITEM.VALUE} at a time stamp, {ITEM.LASTVALUE} now: the newest value formatted with
 * the item's value map and units */
static int DBitem_value(const char *expression, char **replace_to, int N_functionid, int clock, int ns)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_history_record_t record;
	vrl_timespec_t ts = {clock, ns};
	uint64_t itemid;
	int value_type, ret = FAIL;

	if (nullptr == expression || SUCCEED != get_N_itemid(expression, N_functionid, &itemid))
		return FAIL;

	result = DBselect("select value_type,valuemapid,units from items where itemid=" VRL_FS_UI64, itemid);

	if (nullptr != (row = DBfetch(result)))
	{
		value_type = atoi(row[0]);

		if (SUCCEED == vrl_vc_get_value(itemid, value_type, &ts, &record))
		{
			std::vector<char> buffer(MAX_BUFFER_LEN);

			vrl_vc_history_value2str(buffer.data(), buffer.size(), &record.value, value_type);
			vrl_format_value(buffer.data(), buffer.size(), row_id(row[1]), VRL_NULL2EMPTY_STR(row[2]),
					(unsigned char)value_type);
			set_value(replace_to, buffer.data());
			vrl_history_record_clear(&record, value_type);
			ret = SUCCEED;
		}
	}

	DBfree_result(result);

	return ret;
}

static int DBitem_lastvalue(const char *expression, char **replace_to, int N_functionid)
{
	return DBitem_value(expression, replace_to, N_functionid, (int)time(nullptr), 999999999);
}

/* the log record of a log item at the event's time stamp */
static int DBget_history_log_value(uint64_t itemid, char **replace_to, int request, int clock, int ns)
{
	auto item = std::make_unique<vrl_dc_item_t>();
	vrl_history_record_t record;
	vrl_timespec_t ts = {clock, ns};
	int errcode, ret = FAIL;

	DCconfig_get_items_by_itemids(item.get(), &itemid, &errcode, 1);

	if (SUCCEED != errcode)
		return FAIL;

	if (VRL_VALUE_TYPE_LOG != item->value_type)
		goto clean;

	if (VRL_MACRO_REQ_ITEM_LOG_SOURCE <= request && 0 != strncmp(item->key_orig, "eventlog[", 9))
		goto clean;

	if (SUCCEED != vrl_vc_get_value(itemid, item->value_type, &ts, &record))
		goto clean;

	switch (request)
	{
		case VRL_MACRO_REQ_ITEM_LOG_DATE:
			set_value(replace_to, date_text(record.value.log->timestamp));
			break;
		case VRL_MACRO_REQ_ITEM_LOG_TIME:
			set_value(replace_to, time_text(record.value.log->timestamp));
			break;
		case VRL_MACRO_REQ_ITEM_LOG_AGE:
			set_value(replace_to, age_text(record.value.log->timestamp));
			break;
		case VRL_MACRO_REQ_ITEM_LOG_SOURCE:
			set_value(replace_to, VRL_NULL2EMPTY_STR(record.value.log->source));
			break;
		case VRL_MACRO_REQ_ITEM_LOG_SEVERITY:
			set_value(replace_to, vrl_item_logtype_string(record.value.log->severity));
			break;
		case VRL_MACRO_REQ_ITEM_LOG_NSEVERITY:
			set_value(replace_to, std::to_string(record.value.log->severity));
			break;
		case VRL_MACRO_REQ_ITEM_LOG_EVENTID:
			set_value(replace_to, std::to_string(record.value.log->logeventid));
			break;
	}

	vrl_history_record_clear(&record, item->value_type);
	ret = SUCCEED;
clean:
	DCconfig_clean_items(item.get(), &errcode, 1);

	return ret;
}

static int get_history_log_value(const char *expression, char **replace_to, int N_functionid, int request,
		int clock, int ns)
{
	uint64_t itemid;

	if (nullptr == expression || SUCCEED != get_N_itemid(expression, N_functionid, &itemid))
		return FAIL;

	return DBget_history_log_value(itemid, replace_to, request, clock, ns);
}

/* an inventory field of the host of an item; FAIL when the host has no inventory row */
static int DBget_host_inventory_value(uint64_t itemid, char **replace_to, const char *field)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	result = DBselect("select hi.%s from host_inventory hi,items i where hi.hostid=i.hostid and i.itemid="
			VRL_FS_UI64, field, itemid);

	if (nullptr != (row = DBfetch(result)))
	{
		set_value(replace_to, VRL_NULL2EMPTY_STR(row[0]));
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

static int get_host_inventory_by_itemid(const std::string &macro, uint64_t itemid, char **replace_to)
{
	const char *field = vrl_macro_inventory_field(macro.c_str());

	if (nullptr == field)
		return SUCCEED;

	return DBget_host_inventory_value(itemid, replace_to, field);
}

static int get_host_inventory(const std::string &macro, const char *expression, char **replace_to,
		int N_functionid)
{
	uint64_t itemid;

	if (nullptr == vrl_macro_inventory_field(macro.c_str()))
		return SUCCEED;

	if (nullptr == expression || SUCCEED != get_N_itemid(expression, N_functionid, &itemid))
		return FAIL;

	return get_host_inventory_by_itemid(macro, itemid, replace_to);
}

/******************************************************************************
 * triggers                                                                   *
 ******************************************************************************/

static int DBget_trigger_event_count(uint64_t triggerid, char **replace_to, int problem_only, int acknowledged)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	result = DBselect("select count(*) from events where source=%d and object=%d and objectid=" VRL_FS_UI64
			" and value in (%s) and acknowledged=%d", VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER,
			triggerid, 0 != problem_only ? "1" : "1,0", acknowledged);

	if (nullptr != (row = DBfetch(result)))
	{
		set_value(replace_to, row[0]);
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

static int get_trigger_severity_name(unsigned char priority, char **replace_to)
{
	vrl_config_t cfg;

	if (TRIGGER_SEVERITY_COUNT <= priority)
		return FAIL;

	vrl_config_get(&cfg, VRL_CONFIG_GET_SEVERITY_NAMES);
	set_value(replace_to, nullptr != cfg.severity_name ? VRL_NULL2EMPTY_STR(cfg.severity_name[priority]) : "");
	vrl_config_clean(&cfg);

	return SUCCEED;
}

/*
 * The expression with every function reference written out from the configuration cache
 * as {host:key.function(parameter)}, *ERROR* for a reference the cache does not hold;
 * user macros and everything else are copied as they are.
 */
static std::string DCexpand_trigger_expression(const char *expression)
{
	std::string out;

	for (const char *p = expression; '\0' != *p;)
	{
		int macro_r, context_l, context_r;

		if ('{' != *p)
		{
			out.push_back(*p++);
			continue;
		}

		if ('$' == p[1] && SUCCEED == vrl_user_macro_parse(p, &macro_r, &context_l, &context_r))
		{
			out.append(p, (size_t)macro_r + 1);
			p += macro_r + 1;
			continue;
		}

		const char *q = p + 1;
		uint64_t functionid;

		while (0 != isdigit((unsigned char)*q))
			q++;

		if (q == p + 1 || '}' != *q || SUCCEED != is_uint64_n(p + 1, (size_t)(q - p - 1), &functionid))
		{
			out.push_back(*p++);
			continue;
		}

		vrl_dc_function_t function;
		int errcode;
		std::string reference = "*ERROR*";

		DCconfig_get_functions_by_functionids(&function, &functionid, &errcode, 1);

		if (SUCCEED == errcode)
		{
			auto item = std::make_unique<vrl_dc_item_t>();
			int item_errcode;

			DCconfig_get_items_by_itemids(item.get(), &function.itemid, &item_errcode, 1);

			if (SUCCEED == item_errcode)
			{
				reference = std::string("{") + item->host.host + ":" + item->key_orig + "." + function.function +
						"(" + function.parameter + ")}";
				DCconfig_clean_items(item.get(), &item_errcode, 1);
			}
		}

		DCconfig_clean_functions(&function, &errcode, 1);

		out.append(reference);
		p = q + 1;
	}

	return out;
}

/* the permission clause of the host-group and template names for a user who is not a
 * super administrator; FAIL when the user cannot be read */
static int permission_clause(const char *function_name, const uint64_t *userid, const char *clause,
		std::string &out)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	out.clear();

	if (nullptr == userid)
		return SUCCEED;

	result = DBselect("select type from users where userid=" VRL_FS_UI64, *userid);

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
	{
		if (VRL_USER_TYPE_SUPER_ADMIN != atoi(row[0]))
		{
			char *text = vrl_dsprintf(nullptr, clause, *userid, PERM_READ);

			out = text;
			vrl_free(text);
		}

		ret = SUCCEED;
	}
	else
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() cannot check permissions", function_name);

	DBfree_result(result);

	return ret;
}

static int DBget_trigger_hostgroup_name(uint64_t triggerid, const uint64_t *userid, char **replace_to)
{
	const char *__function_name = "DBget_trigger_hostgroup_name";
	std::string clause, names;
	int count;

	if (SUCCEED != permission_clause(__function_name, userid, " and exists(select null from rights r,users_groups ug"
			" where g.groupid=r.id and r.groupid=ug.usrgrpid and ug.userid=" VRL_FS_UI64 " group by r.id"
			" having min(r.permission)>=%d)", clause))
	{
		return FAIL;
	}

	names = join_names(DBselect("select distinct g.name from groups g,hosts_groups hg,items i,functions f"
			" where g.groupid=hg.groupid and hg.hostid=i.hostid and i.itemid=f.itemid and f.triggerid="
			VRL_FS_UI64 "%s order by g.name", triggerid, clause.c_str()), &count);

	if (0 == count)
		return FAIL;

	set_value(replace_to, names);

	return SUCCEED;
}

static int DBget_trigger_template_name(uint64_t triggerid, const uint64_t *userid, char **replace_to)
{
	const char *__function_name = "DBget_trigger_template_name";
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string clause, names;
	uint64_t templateid;
	int count;

	result = DBselect("select parent_triggerid from trigger_discovery where triggerid=" VRL_FS_UI64, triggerid);

	if (nullptr != (row = DBfetch(result)))
		triggerid = strtoull(row[0], nullptr, 10);

	DBfree_result(result);

	/* the first step must find a template trigger, later steps follow it to the top */
	for (int step = 0;; step++)
	{
		result = DBselect("select templateid from triggers where triggerid=" VRL_FS_UI64, triggerid);

		if (nullptr == (row = DBfetch(result)))
		{
			DBfree_result(result);
			vorlan_log(VRL_LOG_LEVEL_DEBUG, 0 == step ? "%s() trigger not found or not templated" :
					"%s() trigger not found", __function_name);
			return FAIL;
		}

		templateid = row_id(row[0]);
		DBfree_result(result);

		if (0 == templateid)
		{
			if (0 == step)
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() trigger not found or not templated", __function_name);
				return FAIL;
			}

			break;
		}

		triggerid = templateid;

		/* a loop of template links must not hang the escalator */
		if (step > 1000)
			return FAIL;
	}

	if (SUCCEED != permission_clause(__function_name, userid, " and exists(select null from hosts_groups hg,"
			"rights r,users_groups ug where h.hostid=hg.hostid and hg.groupid=r.id and r.groupid=ug.usrgrpid"
			" and ug.userid=" VRL_FS_UI64 " group by hg.hostid having min(r.permission)>=%d)", clause))
	{
		return FAIL;
	}

	names = join_names(DBselect("select distinct h.name from hosts h,items i,functions f where h.hostid=i.hostid"
			" and i.itemid=f.itemid and f.triggerid=" VRL_FS_UI64 "%s order by h.name", triggerid, clause.c_str()),
			&count);

	set_value(replace_to, names);

	return SUCCEED;
}

/******************************************************************************
 * events, acknowledgements, escalations, actions                             *
 ******************************************************************************/

static int get_event_value(const std::string &macro, const vrl_db_event_t *event, char **replace_to)
{
	if ("{EVENT.AGE}" == macro)
		set_value(replace_to, age_text(event->clock));
	else if ("{EVENT.DATE}" == macro)
		set_value(replace_to, date_text(event->clock));
	else if ("{EVENT.TIME}" == macro)
		set_value(replace_to, time_text(event->clock));
	else if ("{EVENT.ID}" == macro)
		set_value(replace_to, std::to_string(event->eventid));
	else if ("{EVENT.STATUS}" == macro)
		set_value(replace_to, vrl_event_value_string(event->source, event->object, event->value));
	else if ("{EVENT.VALUE}" == macro)
		set_value(replace_to, std::to_string(event->value));
	else if ("{EVENT.ACK.STATUS}" == macro)
		set_value(replace_to, 0 != event->acknowledged ? "Yes" : "No");
	else if ("{EVENT.ACK.HISTORY}" == macro)
	{
		std::string history;

		if (0 != event->acknowledged)
		{
			vrl_db_result_t result;
			vrl_db_row_t row;

			result = DBselect("select clock,userid,message from acknowledges where eventid=" VRL_FS_UI64
					" order by clock", event->eventid);

			while (nullptr != (row = DBfetch(result)))
			{
				time_t clock = (time_t)atoi(row[0]);

				history.append(date_text(clock)).append(" ").append(time_text(clock)).append(" \"")
						.append(vrl_user_string(row_id(row[1]))).append("\"\n")
						.append(VRL_NULL2EMPTY_STR(row[2])).append("\n\n");
			}

			DBfree_result(result);

			if (2 <= history.size())
				history.resize(history.size() - 2);
		}

		set_value(replace_to, history);
	}

	return SUCCEED;
}

static int get_recovery_event_value(const std::string &macro, const vrl_db_event_t *r_event, char **replace_to)
{
	if ("{EVENT.RECOVERY.DATE}" == macro)
		set_value(replace_to, date_text(r_event->clock));
	else if ("{EVENT.RECOVERY.TIME}" == macro)
		set_value(replace_to, time_text(r_event->clock));
	else if ("{EVENT.RECOVERY.ID}" == macro)
		set_value(replace_to, std::to_string(r_event->eventid));
	else if ("{EVENT.RECOVERY.STATUS}" == macro)
		set_value(replace_to, vrl_event_value_string(r_event->source, r_event->object, r_event->value));
	else if ("{EVENT.RECOVERY.VALUE}" == macro)
		set_value(replace_to, std::to_string(r_event->value));

	return SUCCEED;
}

/* {ESC.HISTORY}: the problem's start, one line per alert of the event, the end of the
 * problem when the recovery event is given */
static int get_escalation_history(const vrl_db_event_t *event, const vrl_db_event_t *r_event, char **replace_to)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string history;
	char line[MAX_STRING_LEN];

	history.append("Problem started: ").append(date_text(event->clock)).append(" ").append(time_text(event->clock))
			.append(" Age: ").append(age_text(event->clock)).append("\n");

	result = DBselect("select a.clock,a.alerttype,a.status,mt.description,a.sendto,a.error,a.esc_step,a.userid,"
			"a.message from alerts a left join media_type mt on mt.mediatypeid=a.mediatypeid"
			" where a.eventid=" VRL_FS_UI64 " order by a.clock", event->eventid);

	while (nullptr != (row = DBfetch(result)))
	{
		time_t clock = (time_t)atoi(row[0]);
		int type = atoi(row[1]), status = atoi(row[2]), esc_step = atoi(row[6]);

		if (0 != esc_step)
			history.append(std::to_string(esc_step)).append(". ");

		vrl_snprintf(line, sizeof(line), "%s %s %-7s %-11s", date_text(clock).c_str(), time_text(clock).c_str(),
				vrl_alert_type_string(type), vrl_alert_status_string(type, status));
		history.append(line);

		if (1 == type)
		{
			const char *message = VRL_NULL2EMPTY_STR(row[8]), *colon = strchr(message, ':');

			if (nullptr != colon)
				history.append(" \"").append(message, (size_t)(colon - message)).append("\"");
		}
		else
		{
			history.append(" ").append(VRL_NULL2EMPTY_STR(row[3])).append(" ").append(VRL_NULL2EMPTY_STR(row[4]))
					.append(" \"").append(vrl_user_string(row_id(row[7]))).append("\"");
		}

		if (2 == status)
			history.append(" ").append(VRL_NULL2EMPTY_STR(row[5]));

		history.append("\n");
	}

	DBfree_result(result);

	if (nullptr != r_event)
	{
		history.append("Problem ended: ").append(date_text(r_event->clock)).append(" ")
				.append(time_text(r_event->clock)).append("\n");
	}

	history.pop_back();
	set_value(replace_to, history);

	return SUCCEED;
}

static int get_action_value(const std::string &macro, uint64_t actionid, char **replace_to)
{
	int ret = SUCCEED;

	if ("{ACTION.ID}" == macro)
	{
		set_value(replace_to, std::to_string(actionid));
	}
	else if ("{ACTION.NAME}" == macro)
	{
		vrl_db_result_t result;
		vrl_db_row_t row;

		result = DBselect("select name from actions where actionid=" VRL_FS_UI64, actionid);

		if (nullptr != (row = DBfetch(result)))
			set_value(replace_to, VRL_NULL2EMPTY_STR(row[0]));
		else
			ret = FAIL;

		DBfree_result(result);
	}

	return ret;
}

/******************************************************************************
 * network discovery and auto-registration                                    *
 ******************************************************************************/

/* a column of the discovered host's first service (host event) or of the service */
static int DBget_dhost_value_by_event(const vrl_db_event_t *event, char **replace_to, const char *field)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	switch (event->object)
	{
		case VRL_EVENT_OBJECT_DHOST:
			result = DBselect("select %s from drules r,dhosts h,dservices s where r.druleid=h.druleid and"
					" h.dhostid=s.dhostid and h.dhostid=" VRL_FS_UI64 " order by s.dserviceid", field,
					event->objectid);
			break;
		case VRL_EVENT_OBJECT_DSERVICE:
			result = DBselect("select %s from drules r,dhosts h,dservices s where r.druleid=h.druleid and"
					" h.dhostid=s.dhostid and s.dserviceid=" VRL_FS_UI64, field, event->objectid);
			break;
		default:
			return FAIL;
	}

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
	{
		set_value(replace_to, row[0]);
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

static int DBget_dservice_value_by_event(const vrl_db_event_t *event, char **replace_to, const char *field)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	if (VRL_EVENT_OBJECT_DSERVICE != event->object)
		return FAIL;

	result = DBselect("select %s from dservices s where s.dserviceid=" VRL_FS_UI64, field, event->objectid);

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
	{
		set_value(replace_to, row[0]);
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

static int DBget_drule_value_by_event(const vrl_db_event_t *event, char **replace_to, const char *field)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	switch (event->object)
	{
		case VRL_EVENT_OBJECT_DHOST:
			result = DBselect("select r.%s from drules r,dhosts h where r.druleid=h.druleid and h.dhostid="
					VRL_FS_UI64, field, event->objectid);
			break;
		case VRL_EVENT_OBJECT_DSERVICE:
			result = DBselect("select r.%s from drules r,dhosts h,dservices s where r.druleid=h.druleid and"
					" h.dhostid=s.dhostid and s.dserviceid=" VRL_FS_UI64, field, event->objectid);
			break;
		default:
			return FAIL;
	}

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
	{
		set_value(replace_to, row[0]);
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

/* the proxy's name or description from a proxy id text; empty for 0 */
static int proxy_value(const char *proxy_hostid, const std::string &macro, char **replace_to)
{
	uint64_t hostid = strtoull(proxy_hostid, nullptr, 10);

	if (0 == hostid)
	{
		set_value(replace_to, "");
		return SUCCEED;
	}

	return DBget_host_value(hostid, replace_to, "{PROXY.NAME}" == macro ? "host" : "description");
}

static macro_outcome discovery_value(const std::string &macro, const vrl_db_event_t *event, std::string &value)
{
	char *replace_to = nullptr;
	int ret = SUCCEED;

	if ("{DISCOVERY.DEVICE.IPADDRESS}" == macro)
		ret = DBget_dhost_value_by_event(event, &replace_to, "s.ip");
	else if ("{DISCOVERY.DEVICE.DNS}" == macro)
		ret = DBget_dhost_value_by_event(event, &replace_to, "s.dns");
	else if ("{DISCOVERY.DEVICE.STATUS}" == macro || "{DISCOVERY.SERVICE.STATUS}" == macro)
	{
		if ("{DISCOVERY.DEVICE.STATUS}" == macro)
			ret = DBget_dhost_value_by_event(event, &replace_to, "h.status");
		else
			ret = DBget_dservice_value_by_event(event, &replace_to, "s.status");

		if (SUCCEED == ret)
			set_value(&replace_to, 0 == atoi(replace_to) ? "UP" : "DOWN");
	}
	else if ("{DISCOVERY.DEVICE.UPTIME}" == macro || "{DISCOVERY.SERVICE.UPTIME}" == macro)
	{
		if ("{DISCOVERY.DEVICE.UPTIME}" == macro)
		{
			ret = DBget_dhost_value_by_event(event, &replace_to,
					"case when h.status=0 then h.lastup else h.lastdown end");
		}
		else
		{
			ret = DBget_dservice_value_by_event(event, &replace_to,
					"case when s.status=0 then s.lastup else s.lastdown end");
		}

		if (SUCCEED == ret)
			set_value(&replace_to, age_text(atoi(replace_to)));
	}
	else if ("{DISCOVERY.RULE.NAME}" == macro)
		ret = DBget_drule_value_by_event(event, &replace_to, "name");
	else if ("{DISCOVERY.SERVICE.NAME}" == macro)
	{
		if (SUCCEED == (ret = DBget_dservice_value_by_event(event, &replace_to, "s.type")))
			set_value(&replace_to, vrl_dservice_type_string(atoi(replace_to)));
	}
	else if ("{DISCOVERY.SERVICE.PORT}" == macro)
		ret = DBget_dservice_value_by_event(event, &replace_to, "s.port");
	else if ("{PROXY.NAME}" == macro || "{PROXY.DESCRIPTION}" == macro)
	{
		/* a rule without proxy (null) cannot name one */
		if (SUCCEED == (ret = DBget_dhost_value_by_event(event, &replace_to, "r.proxy_hostid")))
		{
			char *proxy_hostid = replace_to;

			replace_to = nullptr;
			ret = proxy_value(proxy_hostid, macro, &replace_to);
			vrl_free(proxy_hostid);
		}
	}

	return outcome_of(ret, replace_to, value);
}

static int get_autoreg_value_by_event(const vrl_db_event_t *event, char **replace_to, const char *field)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	result = DBselect("select %s from autoreg_host where autoreg_hostid=" VRL_FS_UI64, field, event->objectid);

	if (nullptr != (row = DBfetch(result)))
	{
		if (SUCCEED != DBis_null(row[0]))
			set_value(replace_to, row[0]);

		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

static macro_outcome autoregistration_value(const std::string &macro, const vrl_db_event_t *event,
		std::string &value)
{
	char *replace_to = nullptr;
	int ret = SUCCEED;

	if ("{HOST.METADATA}" == macro)
		ret = get_autoreg_value_by_event(event, &replace_to, "host_metadata");
	else if ("{HOST.HOST}" == macro)
		ret = get_autoreg_value_by_event(event, &replace_to, "host");
	else if ("{HOST.IP}" == macro || "{IPADDRESS}" == macro)
		ret = get_autoreg_value_by_event(event, &replace_to, "listen_ip");
	else if ("{HOST.PORT}" == macro)
		ret = get_autoreg_value_by_event(event, &replace_to, "listen_port");
	else if ("{PROXY.NAME}" == macro || "{PROXY.DESCRIPTION}" == macro)
	{
		if (SUCCEED == (ret = get_autoreg_value_by_event(event, &replace_to, "proxy_hostid")))
		{
			char *proxy_hostid = replace_to;

			replace_to = nullptr;
			ret = proxy_value(VRL_NULL2EMPTY_STR(proxy_hostid), macro, &replace_to);
			vrl_free(proxy_hostid);
		}
	}

	return outcome_of(ret, replace_to, value);
}

/******************************************************************************
 * the dispatch of the message and trigger-text contexts                      *
 ******************************************************************************/

/* the host and item values through the N-th function reference of a trigger event */
static macro_outcome trigger_reference_value(macro_call_t &call, const vrl_db_event_t *event,
		const std::string &macro, int N_functionid, std::string &value)
{
	char *replace_to = nullptr;
	int request, ret = SUCCEED;

	if ("{ITEM.LASTVALUE}" == macro)
		ret = DBitem_lastvalue(event->expression, &replace_to, N_functionid);
	else if ("{ITEM.VALUE}" == macro)
		ret = DBitem_value(event->expression, &replace_to, N_functionid, event->clock, event->ns);
	else if (0 != (request = macro_request(macro)))
	{
		if (is_log_request(request))
		{
			ret = get_history_log_value(event->expression, &replace_to, N_functionid, request, event->clock,
					event->ns);
		}
		else
			ret = DBget_trigger_value(event->expression, &replace_to, N_functionid, request);
	}
	else if (nullptr != vrl_macro_inventory_field(macro.c_str()))
		ret = get_host_inventory(macro, event->expression, &replace_to, N_functionid);
	else
		(void)call;

	return outcome_of(ret, replace_to, value);
}

static macro_outcome trigger_message_value(macro_call_t &call, const vrl_db_event_t *event,
		const std::string &macro, int N_functionid, std::string &value)
{
	char *replace_to = nullptr;
	int ret = SUCCEED;

	if ("{TRIGGER.DESCRIPTION}" == macro || "{TRIGGER.COMMENT}" == macro)
		value = expand_trigger_text(call, event, event->comments, VRL_MACRO_CTX_TRIGGER_COMMENTS);
	else if ("{TRIGGER.NAME}" == macro)
		value = expand_trigger_text(call, event, event->description, VRL_MACRO_CTX_TRIGGER_NAME);
	else if ("{TRIGGER.URL}" == macro)
		value = expand_trigger_text(call, event, event->url, VRL_MACRO_CTX_TRIGGER_URL);
	else if ("{TRIGGER.NAME.ORIG}" == macro)
		value = VRL_NULL2EMPTY_STR(event->description);
	else if ("{TRIGGER.ID}" == macro)
		value = std::to_string(event->objectid);
	else if ("{TRIGGER.NSEVERITY}" == macro)
		value = std::to_string(event->priority);
	else if ("{TRIGGER.VALUE}" == macro)
		value = std::to_string(event->value);
	else if ("{TRIGGER.STATUS}" == macro || "{STATUS}" == macro)
		value = vrl_trigger_value_string(event->value);
	else if ("{TRIGGER.STATE}" == macro)
		value = vrl_trigger_state_string(event->value);
	else if ("{TRIGGER.EXPRESSION}" == macro)
		value = DCexpand_trigger_expression(VRL_NULL2EMPTY_STR(event->expression));
	else
	{
		if ("{TRIGGER.SEVERITY}" == macro)
			ret = get_trigger_severity_name(event->priority, &replace_to);
		else if ("{TRIGGER.HOSTGROUP.NAME}" == macro)
			ret = DBget_trigger_hostgroup_name(event->objectid, call.userid, &replace_to);
		else if ("{TRIGGER.TEMPLATE.NAME}" == macro)
			ret = DBget_trigger_template_name(event->objectid, call.userid, &replace_to);
		else if ("{TRIGGER.EVENTS.ACK}" == macro)
			ret = DBget_trigger_event_count(event->objectid, &replace_to, 0, 1);
		else if ("{TRIGGER.EVENTS.UNACK}" == macro)
			ret = DBget_trigger_event_count(event->objectid, &replace_to, 0, 0);
		else if ("{TRIGGER.EVENTS.PROBLEM.ACK}" == macro)
			ret = DBget_trigger_event_count(event->objectid, &replace_to, 1, 1);
		else if ("{TRIGGER.EVENTS.PROBLEM.UNACK}" == macro)
			ret = DBget_trigger_event_count(event->objectid, &replace_to, 1, 0);
		else
			return trigger_reference_value(call, event, macro, N_functionid, value);

		return outcome_of(ret, replace_to, value);
	}

	return macro_outcome::value;
}

static macro_outcome item_message_value(const vrl_db_event_t *event, const std::string &macro, std::string &value)
{
	char *replace_to = nullptr;
	int request, ret = SUCCEED;

	if ("{ITEM.ID}" == macro || "{LLDRULE.ID}" == macro)
		set_value(&replace_to, std::to_string(event->objectid));
	else if ("{ITEM.STATE}" == macro || "{LLDRULE.STATE}" == macro)
		set_value(&replace_to, vrl_item_state_string(event->value));
	else if (0 != (request = macro_request(macro)))
		ret = DBget_item_value(event->objectid, &replace_to, request);
	else if (nullptr != vrl_macro_inventory_field(macro.c_str()))
		ret = get_host_inventory_by_itemid(macro, event->objectid, &replace_to);

	return outcome_of(ret, replace_to, value);
}

macro_outcome vrl_macro_message_value(macro_call_t &call, const std::string &macro, int N_functionid,
		std::string &value)
{
	bool recovery = (VRL_MACRO_CTX_RECOVERY_MESSAGE == call.macro_type);
	const vrl_db_event_t *c_event = (recovery && nullptr != call.r_event ? call.r_event : call.event);
	char *replace_to = nullptr;
	int ret = SUCCEED;

	if (nullptr == c_event)
		return macro_outcome::none;

	/* what every kind of event knows; the {EVENT.*} values and the escalation history
	 * are those of the problem */
	if (starts_with(macro, "{ACTION."))
	{
		if (nullptr == call.actionid)
			return macro_outcome::none;

		ret = get_action_value(macro, *call.actionid, &replace_to);
	}
	else if ("{DATE}" == macro)
		set_value(&replace_to, date_text(time(nullptr)));
	else if ("{TIME}" == macro)
		set_value(&replace_to, time_text(time(nullptr)));
	else if (starts_with(macro, "{EVENT.RECOVERY."))
	{
		if (!recovery || nullptr == call.r_event)
			return macro_outcome::none;

		ret = get_recovery_event_value(macro, call.r_event, &replace_to);
	}
	else if (starts_with(macro, "{EVENT."))
		ret = get_event_value(macro, nullptr != call.event ? call.event : c_event, &replace_to);
	else if ("{ESC.HISTORY}" == macro)
	{
		ret = get_escalation_history(nullptr != call.event ? call.event : c_event, recovery ? call.r_event : nullptr,
				&replace_to);
	}
	else
	{
		switch (vrl_macro_event_kind(c_event))
		{
			case event_kind::trigger:
			case event_kind::trigger_internal:
				return trigger_message_value(call, c_event, macro, N_functionid, value);
			case event_kind::discovery:
				return discovery_value(macro, c_event, value);
			case event_kind::autoregistration:
				return autoregistration_value(macro, c_event, value);
			case event_kind::item_internal:
			case event_kind::lldrule_internal:
				return item_message_value(c_event, macro, value);
			default:
				return macro_outcome::none;
		}
	}

	return outcome_of(ret, replace_to, value);
}

macro_outcome vrl_macro_trigger_text_value(macro_call_t &call, const std::string &macro, int N_functionid,
		std::string &value)
{
	return trigger_reference_value(call, call.event, macro, N_functionid, value);
}
