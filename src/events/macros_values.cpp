// The values of the macros of notification messages, remote commands and trigger texts:
// hosts, interfaces, items and their history, host inventory, triggers, events and their
// acknowledgements, the escalation history, discovered hosts and services,
// auto-registration rows and actions.  Each resolver reads the database or the caches in
// the calling process and answers a value, nothing (the macro stays) or a failure (the
// macro becomes *UNKNOWN*).  A caller that expands many texts about the same events at
// once keeps the rows the resolvers read (vrl_macro_rows_keep), so that each is read once.
#include "events/macros_local.h"
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "common/key.h"
#include "common/values.h"
#include "db/db.h"
#include "events/actions.h"
#include "events/trigger.h"
#include "events/valueformat.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/******************************************************************************
 * the rows of the resolvers' selects                                         *
 ******************************************************************************/

/*
 * While a caller keeps them, the rows of every select text that was run are answered
 * again without the database; the items of the kept events' triggers are read together
 * the first time a resolver needs one of them.  Only the rows of configuration go here:
 * the history, the alerts, the acknowledgements and the event counts are read fresh.
 */
static struct
{
	bool on = false;
	std::unordered_map<std::string, std::vector<vrl_macro_row_t>> selects;
	/* the items of the kept events' function references, and those not read yet */
	std::unordered_map<uint64_t, uint64_t> function_items;
	std::vector<uint64_t> itemids;
	std::vector<std::string> severity_names;
}
kept;

/* the rows of a select; false when it failed, which is no answer to keep */
static bool fetch_rows(const char *sql, size_t columns, std::vector<vrl_macro_row_t> &rows)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	if (nullptr == (result = DBselect("%s", sql)))
		return false;

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_macro_row_t &copy = rows.emplace_back(columns);

		for (size_t i = 0; i < columns; i++)
		{
			if (SUCCEED != DBis_null(row[i]))
				copy[i] = row[i];
		}
	}

	DBfree_result(result);

	return true;
}

static std::vector<vrl_macro_row_t> select_rows(bool keep, size_t columns, const char *fmt, va_list args)
{
	char *sql = vrl_dvsprintf(nullptr, fmt, args);
	std::vector<vrl_macro_row_t> rows;

	if (keep && kept.on)
	{
		auto found = kept.selects.find(sql);

		if (kept.selects.end() != found)
			rows = found->second;
		else if (fetch_rows(sql, columns, rows))
			kept.selects.emplace(sql, rows);
	}
	else
		fetch_rows(sql, columns, rows);

	vrl_free(sql);

	return rows;
}

std::vector<vrl_macro_row_t> vrl_macro_select(size_t columns, const char *fmt, ...)
{
	std::vector<vrl_macro_row_t> rows;
	va_list args;

	va_start(args, fmt);
	rows = select_rows(true, columns, fmt, args);
	va_end(args);

	return rows;
}

/* a select of values that change while the texts are expanded: never kept */
static std::vector<vrl_macro_row_t> select_fresh(size_t columns, const char *fmt, ...) VRL_PRINTF(2, 3);

static std::vector<vrl_macro_row_t> select_fresh(size_t columns, const char *fmt, ...)
{
	std::vector<vrl_macro_row_t> rows;
	va_list args;

	va_start(args, fmt);
	rows = select_rows(false, columns, fmt, args);
	va_end(args);

	return rows;
}

/* the first column of the first row of a select's rows: false without a row */
static bool first_value(const std::vector<vrl_macro_row_t> &rows, std::optional<std::string> &column)
{
	if (rows.empty())
		return false;

	column = rows[0][0];

	return true;
}

/* the function items of the events' triggers and the items of internal item events */
static void kept_event_items(const vrl_db_event_t *const *events, size_t events_num)
{
	vrl_vector_uint64_t event_functionids;
	std::vector<uint64_t> functionids;

	vrl_vector_uint64_create(&event_functionids);

	for (size_t i = 0; i < events_num; i++)
	{
		const vrl_db_event_t *event = events[i];

		if (VRL_EVENT_OBJECT_TRIGGER == event->object && nullptr != event->expression)
		{
			vrl_vector_uint64_clear(&event_functionids);
			get_functionids(&event_functionids, event->expression);
			functionids.insert(functionids.end(), event_functionids.values, event_functionids.values +
					event_functionids.values_num);
		}
		else if (VRL_EVENT_OBJECT_ITEM == event->object || VRL_EVENT_OBJECT_LLDRULE == event->object)
			kept.itemids.push_back(event->objectid);
	}

	vrl_vector_uint64_destroy(&event_functionids);

	std::sort(functionids.begin(), functionids.end());
	functionids.erase(std::unique(functionids.begin(), functionids.end()), functionids.end());

	if (!functionids.empty())
	{
		std::vector<vrl_dc_function_t> functions(functionids.size());
		std::vector<int> errcodes(functionids.size());

		DCconfig_get_functions_by_functionids(functions.data(), functionids.data(), errcodes.data(),
				functions.size());

		for (size_t i = 0; i < functions.size(); i++)
		{
			if (SUCCEED != errcodes[i])
				continue;

			kept.function_items[functionids[i]] = functions[i].itemid;
			kept.itemids.push_back(functions[i].itemid);
		}

		DCconfig_clean_functions(functions.data(), errcodes.data(), functions.size());
	}

	std::sort(kept.itemids.begin(), kept.itemids.end());
	kept.itemids.erase(std::unique(kept.itemids.begin(), kept.itemids.end()), kept.itemids.end());
}

void vrl_macro_rows_keep(const vrl_db_event_t *const *events, size_t events_num)
{
	vrl_macro_rows_release();
	kept.on = true;
	kept_event_items(events, events_num);
}

void vrl_macro_rows_release(void)
{
	kept.on = false;
	kept.selects.clear();
	kept.function_items.clear();
	kept.itemids.clear();
	kept.severity_names.clear();
}

/******************************************************************************
 * small helpers                                                              *
 ******************************************************************************/

static const std::string &text(const std::optional<std::string> &column)
{
	static const std::string empty;

	return column ? *column : empty;
}

static uint64_t id_of(const std::optional<std::string> &column)
{
	return column ? strtoull(column->c_str(), nullptr, 10) : 0;
}

static macro_outcome found(std::string &value, const std::string &text)
{
	value = text;

	return macro_outcome::value;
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

/* the first column of the rows joined by ", " */
static std::string join_names(const std::vector<vrl_macro_row_t> &rows)
{
	std::string out;

	for (size_t i = 0; i < rows.size(); i++)
	{
		if (0 != i)
			out.append(", ");

		out.append(text(rows[i][0]));
	}

	return out;
}

/******************************************************************************
 * hosts, proxies and items                                                   *
 ******************************************************************************/

macro_outcome DBget_host_value(uint64_t hostid, const char *field_name, std::string &value)
{
	std::optional<std::string> column;

	if (!first_value(vrl_macro_select(1, "select %s from hosts where hostid=" VRL_FS_UI64, field_name, hostid),
			column))
	{
		return macro_outcome::failed;
	}

	return found(value, text(column));
}

/* {PROXY.NAME} or {PROXY.DESCRIPTION} of a proxy id column: none (null or 0) names no proxy */
static macro_outcome proxy_value(const std::optional<std::string> &proxy_hostid, bool description,
		std::string &value)
{
	uint64_t hostid = id_of(proxy_hostid);

	if (0 == hostid)
		return found(value, "");

	return DBget_host_value(hostid, description ? "description" : "host", value);
}

/* the row of an item with its host and interface, and the columns in it */
#define VRL_ITEM_ROW_SELECT "select h.hostid,h.proxy_hostid,h.host,h.name,h.description,i.itemid,i.name,i.key_,"	\
		"i.description,ii.ip,ii.dns,ii.useip,ii.type,ii.main,i.value_type,i.valuemapid,i.units"			\
		" from items i join hosts h on h.hostid=i.hostid"							\
		" left join interface ii on ii.interfaceid=i.interfaceid where"

enum
{
	ITEM_HOSTID, ITEM_PROXY_HOSTID, ITEM_HOST, ITEM_HOST_NAME, ITEM_HOST_DESCRIPTION, ITEM_ITEMID, ITEM_NAME,
	ITEM_KEY, ITEM_DESCRIPTION, ITEM_IP, ITEM_DNS, ITEM_USEIP, ITEM_INTERFACE_TYPE, ITEM_INTERFACE_MAIN,
	ITEM_VALUE_TYPE, ITEM_VALUEMAPID, ITEM_UNITS, ITEM_COLUMNS
};

/* the rows of the kept events' items, all in one select, as the select of one item keeps them */
static void read_kept_items(void)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	std::vector<uint64_t> itemids;
	std::vector<vrl_macro_row_t> rows;
	bool read;

	itemids.swap(kept.itemids);

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, VRL_ITEM_ROW_SELECT);
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "i.itemid", itemids.data(), (int)itemids.size());
	read = fetch_rows(sql, ITEM_COLUMNS, rows);
	vrl_free(sql);

	if (!read)
		return;

	for (uint64_t itemid : itemids)
	{
		char *one = vrl_dsprintf(nullptr, VRL_ITEM_ROW_SELECT " i.itemid=" VRL_FS_UI64, itemid);

		kept.selects[one];
		vrl_free(one);
	}

	for (auto &row : rows)
	{
		char *one = vrl_dsprintf(nullptr, VRL_ITEM_ROW_SELECT " i.itemid=%s", text(row[ITEM_ITEMID]).c_str());

		kept.selects[one].push_back(std::move(row));
		vrl_free(one);
	}
}

static bool item_row(uint64_t itemid, vrl_macro_row_t &item)
{
	if (kept.on && !kept.itemids.empty())
		read_kept_items();

	std::vector<vrl_macro_row_t> rows = vrl_macro_select(ITEM_COLUMNS, VRL_ITEM_ROW_SELECT " i.itemid=" VRL_FS_UI64,
			itemid);

	if (rows.empty())
		return false;

	item = std::move(rows[0]);

	return true;
}

/* the item key with its macros expanded as the item's host and interface give them */
static std::string expanded_item_key(const vrl_macro_row_t &row)
{
	auto item = std::make_unique<vrl_dc_item_t>();
	vrl_dc_host_t *host = &item->host;
	char *key;
	std::string out;

	host->hostid = id_of(row[ITEM_HOSTID]);
	vrl_strlcpy(host->host, text(row[ITEM_HOST]).c_str(), sizeof(host->host));
	vrl_strlcpy(host->name, text(row[ITEM_HOST_NAME]).c_str(), sizeof(host->name));

	if (row[ITEM_INTERFACE_TYPE])
	{
		vrl_dc_interface_t *interface = &item->interface;
		unsigned char type = (unsigned char)atoi(row[ITEM_INTERFACE_TYPE]->c_str());

		/* the item has an interface: its id is not read, any id but 0 says so */
		interface->interfaceid = 1;
		interface->type = type;
		interface->useip = (unsigned char)atoi(text(row[ITEM_USEIP]).c_str());

		char *ip = vrl_strdup(nullptr, text(row[ITEM_IP]).c_str());
		char *dns = vrl_strdup(nullptr, text(row[ITEM_DNS]).c_str());

		/* the addresses of main interfaces of other types than agent are used as stored */
		if (!(1 == atoi(text(row[ITEM_INTERFACE_MAIN]).c_str()) && VRL_INTERFACE_TYPE_AGENT != type))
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

	key = vrl_strdup(nullptr, text(row[ITEM_KEY]).c_str());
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
static std::string expanded_item_name(uint64_t hostid, const std::string &name, const std::string &key)
{
	vrl_request_t request;
	std::string out;

	init_request(&request);

	if (SUCCEED != parse_item_key(key.c_str(), &request))
	{
		free_request(&request);
		return name;
	}

	for (const char *p = name.c_str(); '\0' != *p; p++)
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

/* one value of the host, item and proxy family through an item */
macro_outcome DBget_item_value(uint64_t itemid, int request, std::string &value)
{
	/* the values that are columns of the item's row as stored */
	static const struct
	{
		int request;
		int column;
	}
	columns[] = {
		{VRL_MACRO_REQ_HOST_ID, ITEM_HOSTID}, {VRL_MACRO_REQ_HOST_HOST, ITEM_HOST},
		{VRL_MACRO_REQ_HOST_NAME, ITEM_HOST_NAME}, {VRL_MACRO_REQ_HOST_DESCRIPTION, ITEM_HOST_DESCRIPTION},
		{VRL_MACRO_REQ_ITEM_ID, ITEM_ITEMID}, {VRL_MACRO_REQ_ITEM_NAME_ORIG, ITEM_NAME},
		{VRL_MACRO_REQ_ITEM_KEY_ORIG, ITEM_KEY}, {VRL_MACRO_REQ_ITEM_DESCRIPTION, ITEM_DESCRIPTION},
	};
	vrl_macro_row_t item;

	if (!item_row(itemid, item))
		return macro_outcome::failed;

	for (const auto &column : columns)
	{
		if (column.request == request)
			return found(value, text(item[column.column]));
	}

	switch (request)
	{
		case VRL_MACRO_REQ_HOST_IP:
		case VRL_MACRO_REQ_HOST_DNS:
		case VRL_MACRO_REQ_HOST_CONN:
		case VRL_MACRO_REQ_HOST_PORT:
		{
			char *replace_to = nullptr;

			if (SUCCEED != DBget_interface_value(id_of(item[ITEM_HOSTID]), &replace_to, request, 0))
				return macro_outcome::failed;

			value = replace_to;
			vrl_free(replace_to);

			return macro_outcome::value;
		}
		case VRL_MACRO_REQ_ITEM_NAME:
			return found(value, expanded_item_name(id_of(item[ITEM_HOSTID]), text(item[ITEM_NAME]),
					expanded_item_key(item)));
		case VRL_MACRO_REQ_ITEM_KEY:
			return found(value, expanded_item_key(item));
		case VRL_MACRO_REQ_PROXY_NAME:
		case VRL_MACRO_REQ_PROXY_DESCRIPTION:
			return proxy_value(item[ITEM_PROXY_HOSTID], VRL_MACRO_REQ_PROXY_DESCRIPTION == request, value);
		default:
			return macro_outcome::failed;
	}
}

/* the item of the N-th function reference of a trigger expression */
static bool trigger_itemid(const char *expression, int N_functionid, uint64_t *itemid)
{
	uint64_t functionid;

	if (nullptr == expression)
		return false;

	if (kept.on && SUCCEED == get_N_functionid(expression, N_functionid, &functionid, nullptr))
	{
		auto found = kept.function_items.find(functionid);

		if (kept.function_items.end() != found)
		{
			*itemid = found->second;
			return true;
		}
	}

	return SUCCEED == get_N_itemid(expression, N_functionid, itemid);
}

macro_outcome DBget_trigger_value(const char *expression, int N_functionid, int request, std::string &value)
{
	uint64_t itemid;

	if (!trigger_itemid(expression, N_functionid, &itemid))
		return macro_outcome::failed;

	return DBget_item_value(itemid, request, value);
}

/* {ITEM.VALUE} at a time stamp, {ITEM.LASTVALUE} now: the newest value formatted with
 * the item's value map and units */
static macro_outcome item_history_value(const char *expression, int N_functionid, int clock, int ns,
		std::string &value)
{
	vrl_history_record_t record;
	vrl_timespec_t ts = {clock, ns};
	vrl_macro_row_t item;
	uint64_t itemid;
	int value_type;

	if (!trigger_itemid(expression, N_functionid, &itemid) || !item_row(itemid, item))
		return macro_outcome::failed;

	value_type = atoi(text(item[ITEM_VALUE_TYPE]).c_str());

	if (SUCCEED != vrl_vc_get_value(itemid, value_type, &ts, &record))
		return macro_outcome::failed;

	std::vector<char> buffer(MAX_BUFFER_LEN);

	vrl_vc_history_value2str(buffer.data(), buffer.size(), &record.value, value_type);
	vrl_format_value(buffer.data(), buffer.size(), id_of(item[ITEM_VALUEMAPID]), text(item[ITEM_UNITS]).c_str(),
			(unsigned char)value_type);
	vrl_history_record_clear(&record, value_type);

	return found(value, buffer.data());
}

/* the log record of a log item at the event's time stamp */
static macro_outcome DBget_history_log_value(uint64_t itemid, int request, int clock, int ns, std::string &value)
{
	auto item = std::make_unique<vrl_dc_item_t>();
	vrl_history_record_t record;
	vrl_timespec_t ts = {clock, ns};
	macro_outcome outcome = macro_outcome::failed;
	int errcode;

	DCconfig_get_items_by_itemids(item.get(), &itemid, &errcode, 1);

	if (SUCCEED != errcode)
		return macro_outcome::failed;

	if (VRL_VALUE_TYPE_LOG != item->value_type)
		goto clean;

	if (VRL_MACRO_REQ_ITEM_LOG_SOURCE <= request && 0 != strncmp(item->key_orig, "eventlog[", 9))
		goto clean;

	if (SUCCEED != vrl_vc_get_value(itemid, item->value_type, &ts, &record))
		goto clean;

	switch (request)
	{
		case VRL_MACRO_REQ_ITEM_LOG_DATE:
			value = date_text(record.value.log->timestamp);
			break;
		case VRL_MACRO_REQ_ITEM_LOG_TIME:
			value = time_text(record.value.log->timestamp);
			break;
		case VRL_MACRO_REQ_ITEM_LOG_AGE:
			value = age_text(record.value.log->timestamp);
			break;
		case VRL_MACRO_REQ_ITEM_LOG_SOURCE:
			value = VRL_NULL2EMPTY_STR(record.value.log->source);
			break;
		case VRL_MACRO_REQ_ITEM_LOG_SEVERITY:
			value = vrl_item_logtype_string(record.value.log->severity);
			break;
		case VRL_MACRO_REQ_ITEM_LOG_NSEVERITY:
			value = std::to_string(record.value.log->severity);
			break;
		case VRL_MACRO_REQ_ITEM_LOG_EVENTID:
			value = std::to_string(record.value.log->logeventid);
			break;
	}

	vrl_history_record_clear(&record, item->value_type);
	outcome = macro_outcome::value;
clean:
	DCconfig_clean_items(item.get(), &errcode, 1);

	return outcome;
}

/* an inventory field of the host of an item; fails when the host has no inventory row */
static macro_outcome inventory_value(const std::string &macro, uint64_t itemid, std::string &value)
{
	const char *field = vrl_macro_inventory_field(macro.c_str());
	std::optional<std::string> column;

	if (nullptr == field)
		return macro_outcome::none;

	if (!first_value(vrl_macro_select(1, "select hi.%s from host_inventory hi,items i where hi.hostid=i.hostid"
			" and i.itemid=" VRL_FS_UI64, field, itemid), column))
	{
		return macro_outcome::failed;
	}

	return found(value, text(column));
}

/******************************************************************************
 * triggers                                                                   *
 ******************************************************************************/

/* {TRIGGER.EVENTS.ACK}, .UNACK, .PROBLEM.ACK and .PROBLEM.UNACK (the name after
 * "TRIGGER.EVENTS."): the trigger's events counted */
static macro_outcome trigger_event_count(uint64_t triggerid, const std::string &name, std::string &value)
{
	bool problem_only = starts_with(name, "PROBLEM."), acknowledged = ("ACK}" == name || "PROBLEM.ACK}" == name);

	if (!acknowledged && "UNACK}" != name && "PROBLEM.UNACK}" != name)
		return macro_outcome::none;

	std::vector<vrl_macro_row_t> rows = select_fresh(1, "select count(*) from events where source=%d and object=%d"
			" and objectid=" VRL_FS_UI64 " and value in (%s) and acknowledged=%d", VRL_EVENT_SOURCE_TRIGGERS,
			VRL_EVENT_OBJECT_TRIGGER, triggerid, problem_only ? "1" : "1,0", acknowledged ? 1 : 0);

	if (rows.empty())
		return macro_outcome::failed;

	return found(value, text(rows[0][0]));
}

static macro_outcome trigger_severity_name(unsigned char priority, std::string &value)
{
	std::vector<std::string> names;
	vrl_config_t cfg;

	if (TRIGGER_SEVERITY_COUNT <= priority)
		return macro_outcome::failed;

	if (kept.on && !kept.severity_names.empty())
		return found(value, kept.severity_names[priority]);

	vrl_config_get(&cfg, VRL_CONFIG_GET_SEVERITY_NAMES);

	for (int i = 0; i < TRIGGER_SEVERITY_COUNT; i++)
		names.emplace_back(nullptr != cfg.severity_name ? VRL_NULL2EMPTY_STR(cfg.severity_name[i]) : "");

	vrl_config_clean(&cfg);

	if (kept.on)
		kept.severity_names = names;

	return found(value, names[priority]);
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
 * super administrator; false when the user cannot be read */
static bool permission_clause(const char *function_name, const uint64_t *userid, const char *clause,
		std::string &out)
{
	std::optional<std::string> type;

	out.clear();

	if (nullptr == userid)
		return true;

	if (!first_value(vrl_macro_select(1, "select type from users where userid=" VRL_FS_UI64, *userid), type) || !type)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() cannot check permissions", function_name);
		return false;
	}

	if (VRL_USER_TYPE_SUPER_ADMIN != atoi(type->c_str()))
	{
		char *sql = vrl_dsprintf(nullptr, clause, *userid, PERM_READ);

		out = sql;
		vrl_free(sql);
	}

	return true;
}

static macro_outcome trigger_hostgroup_names(uint64_t triggerid, const uint64_t *userid, std::string &value)
{
	std::string clause;

	if (!permission_clause("DBget_trigger_hostgroup_name", userid, " and exists(select null from rights r,"
			"users_groups ug where g.groupid=r.id and r.groupid=ug.usrgrpid and ug.userid=" VRL_FS_UI64
			" group by r.id having min(r.permission)>=%d)", clause))
	{
		return macro_outcome::failed;
	}

	std::vector<vrl_macro_row_t> names = vrl_macro_select(1, "select distinct g.name from groups g,hosts_groups hg,"
			"items i,functions f where g.groupid=hg.groupid and hg.hostid=i.hostid and i.itemid=f.itemid and"
			" f.triggerid=" VRL_FS_UI64 "%s order by g.name", triggerid, clause.c_str());

	if (names.empty())
		return macro_outcome::failed;

	return found(value, join_names(names));
}

static macro_outcome trigger_template_names(uint64_t triggerid, const uint64_t *userid, std::string &value)
{
	const char *__function_name = "DBget_trigger_template_name";
	std::optional<std::string> column;
	std::string clause;

	if (first_value(vrl_macro_select(1, "select parent_triggerid from trigger_discovery where triggerid="
			VRL_FS_UI64, triggerid), column))
	{
		triggerid = id_of(column);
	}

	/* the first step must find a template trigger, later steps follow it to the top */
	for (int step = 0;; step++)
	{
		if (!first_value(vrl_macro_select(1, "select templateid from triggers where triggerid=" VRL_FS_UI64,
				triggerid), column))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, 0 == step ? "%s() trigger not found or not templated" :
					"%s() trigger not found", __function_name);
			return macro_outcome::failed;
		}

		if (0 == id_of(column))
		{
			if (0 == step)
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() trigger not found or not templated", __function_name);
				return macro_outcome::failed;
			}

			break;
		}

		triggerid = id_of(column);

		/* a loop of template links must not hang the escalator */
		if (step > 1000)
			return macro_outcome::failed;
	}

	if (!permission_clause(__function_name, userid, " and exists(select null from hosts_groups hg,rights r,"
			"users_groups ug where h.hostid=hg.hostid and hg.groupid=r.id and r.groupid=ug.usrgrpid and"
			" ug.userid=" VRL_FS_UI64 " group by hg.hostid having min(r.permission)>=%d)", clause))
	{
		return macro_outcome::failed;
	}

	return found(value, join_names(vrl_macro_select(1, "select distinct h.name from hosts h,items i,functions f"
			" where h.hostid=i.hostid and i.itemid=f.itemid and f.triggerid=" VRL_FS_UI64 "%s order by h.name",
			triggerid, clause.c_str())));
}

/* the host, item, history, log and inventory values through the N-th function
 * reference of a trigger event */
static macro_outcome trigger_reference_value(const vrl_db_event_t *event, const std::string &macro,
		int N_functionid, std::string &value)
{
	uint64_t itemid;
	int request;

	if ("{ITEM.LASTVALUE}" == macro)
		return item_history_value(event->expression, N_functionid, (int)time(nullptr), 999999999, value);

	if ("{ITEM.VALUE}" == macro)
		return item_history_value(event->expression, N_functionid, event->clock, event->ns, value);

	if (0 == (request = macro_request(macro)) && nullptr == vrl_macro_inventory_field(macro.c_str()))
		return macro_outcome::none;

	if (!trigger_itemid(event->expression, N_functionid, &itemid))
		return macro_outcome::failed;

	if (0 == request)
		return inventory_value(macro, itemid, value);

	if (is_log_request(request))
		return DBget_history_log_value(itemid, request, event->clock, event->ns, value);

	return DBget_item_value(itemid, request, value);
}

/* the {TRIGGER.*} macros of messages; the others of a trigger event go through its references */
static macro_outcome trigger_message_value(macro_call_t &call, const vrl_db_event_t *event,
		const std::string &macro, int N_functionid, std::string &value)
{
	if ("{TRIGGER.DESCRIPTION}" == macro || "{TRIGGER.COMMENT}" == macro)
		return found(value, expand_trigger_text(call, event, event->comments, VRL_MACRO_CTX_TRIGGER_COMMENTS));

	if ("{TRIGGER.NAME}" == macro)
		return found(value, expand_trigger_text(call, event, event->description, VRL_MACRO_CTX_TRIGGER_NAME));

	if ("{TRIGGER.URL}" == macro)
		return found(value, expand_trigger_text(call, event, event->url, VRL_MACRO_CTX_TRIGGER_URL));

	if ("{TRIGGER.NAME.ORIG}" == macro)
		return found(value, VRL_NULL2EMPTY_STR(event->description));

	if ("{TRIGGER.ID}" == macro)
		return found(value, std::to_string(event->objectid));

	if ("{TRIGGER.NSEVERITY}" == macro)
		return found(value, std::to_string(event->priority));

	if ("{TRIGGER.VALUE}" == macro)
		return found(value, std::to_string(event->value));

	if ("{TRIGGER.STATUS}" == macro || "{STATUS}" == macro)
		return found(value, vrl_trigger_value_string(event->value));

	if ("{TRIGGER.STATE}" == macro)
		return found(value, vrl_trigger_state_string(event->value));

	if ("{TRIGGER.EXPRESSION}" == macro)
		return found(value, DCexpand_trigger_expression(VRL_NULL2EMPTY_STR(event->expression)));

	if ("{TRIGGER.SEVERITY}" == macro)
		return trigger_severity_name(event->priority, value);

	if ("{TRIGGER.HOSTGROUP.NAME}" == macro)
		return trigger_hostgroup_names(event->objectid, call.userid, value);

	if ("{TRIGGER.TEMPLATE.NAME}" == macro)
		return trigger_template_names(event->objectid, call.userid, value);

	if (starts_with(macro, "{TRIGGER.EVENTS."))
		return trigger_event_count(event->objectid, macro.substr(strlen("{TRIGGER.EVENTS.")), value);

	return trigger_reference_value(event, macro, N_functionid, value);
}

/* the macros of internal events about an item or a discovery rule */
static macro_outcome item_message_value(const vrl_db_event_t *event, const std::string &macro, std::string &value)
{
	int request;

	if ("{ITEM.ID}" == macro || "{LLDRULE.ID}" == macro)
		return found(value, std::to_string(event->objectid));

	if ("{ITEM.STATE}" == macro || "{LLDRULE.STATE}" == macro)
		return found(value, vrl_item_state_string(event->value));

	if (0 != (request = macro_request(macro)))
		return DBget_item_value(event->objectid, request, value);

	return inventory_value(macro, event->objectid, value);
}

/******************************************************************************
 * events, acknowledgements, escalations, actions                             *
 ******************************************************************************/

/* the acknowledgements of the event, each "date time "user"\nmessage", two new lines apart */
static std::string acknowledge_history(const vrl_db_event_t *event)
{
	std::string history;

	if (0 == event->acknowledged)
		return history;

	for (const auto &row : select_fresh(3, "select clock,userid,message from acknowledges where eventid=" VRL_FS_UI64
			" order by clock", event->eventid))
	{
		time_t clock = (time_t)atoi(text(row[0]).c_str());

		history.append(date_text(clock)).append(" ").append(time_text(clock)).append(" \"")
				.append(vrl_user_string(id_of(row[1]))).append("\"\n").append(text(row[2])).append("\n\n");
	}

	if (2 <= history.size())
		history.resize(history.size() - 2);

	return history;
}

/*
 * {EVENT.*} of the problem event (the name after "EVENT."), or {EVENT.RECOVERY.*} of the
 * recovery event (the name after "EVENT.RECOVERY."), which has neither age nor
 * acknowledgements.
 */
static macro_outcome event_value(const std::string &name, const vrl_db_event_t *event, bool problem,
		std::string &value)
{
	if ("DATE}" == name)
		return found(value, date_text(event->clock));

	if ("TIME}" == name)
		return found(value, time_text(event->clock));

	if ("ID}" == name)
		return found(value, std::to_string(event->eventid));

	if ("STATUS}" == name)
		return found(value, vrl_event_value_string(event->source, event->object, event->value));

	if ("VALUE}" == name)
		return found(value, std::to_string(event->value));

	if (!problem)
		return macro_outcome::none;

	if ("AGE}" == name)
		return found(value, age_text(event->clock));

	if ("ACK.STATUS}" == name)
		return found(value, 0 != event->acknowledged ? "Yes" : "No");

	if ("ACK.HISTORY}" == name)
		return found(value, acknowledge_history(event));

	return macro_outcome::none;
}

/* {ESC.HISTORY}: the problem's start, one line per alert of the event, the end of the
 * problem when the recovery event is given */
static macro_outcome escalation_history(const vrl_db_event_t *event, const vrl_db_event_t *r_event,
		std::string &value)
{
	std::string history;
	char line[MAX_STRING_LEN];

	history.append("Problem started: ").append(date_text(event->clock)).append(" ").append(time_text(event->clock))
			.append(" Age: ").append(age_text(event->clock)).append("\n");

	for (const auto &row : select_fresh(9, "select a.clock,a.alerttype,a.status,mt.description,a.sendto,a.error,"
			"a.esc_step,a.userid,a.message from alerts a left join media_type mt on mt.mediatypeid=a.mediatypeid"
			" where a.eventid=" VRL_FS_UI64 " order by a.clock", event->eventid))
	{
		time_t clock = (time_t)atoi(text(row[0]).c_str());
		int type = atoi(text(row[1]).c_str()), status = atoi(text(row[2]).c_str());
		int esc_step = atoi(text(row[6]).c_str());

		if (0 != esc_step)
			history.append(std::to_string(esc_step)).append(". ");

		vrl_snprintf(line, sizeof(line), "%s %s %-7s %-11s", date_text(clock).c_str(), time_text(clock).c_str(),
				vrl_alert_type_string(type), vrl_alert_status_string(type, status));
		history.append(line);

		if (1 == type)
		{
			const std::string &message = text(row[8]);
			size_t colon = message.find(':');

			if (std::string::npos != colon)
				history.append(" \"").append(message, 0, colon).append("\"");
		}
		else
		{
			history.append(" ").append(text(row[3])).append(" ").append(text(row[4])).append(" \"")
					.append(vrl_user_string(id_of(row[7]))).append("\"");
		}

		if (2 == status)
			history.append(" ").append(text(row[5]));

		history.append("\n");
	}

	if (nullptr != r_event)
	{
		history.append("Problem ended: ").append(date_text(r_event->clock)).append(" ")
				.append(time_text(r_event->clock)).append("\n");
	}

	history.pop_back();

	return found(value, history);
}

static macro_outcome action_value(const std::string &macro, uint64_t actionid, std::string &value)
{
	std::optional<std::string> name;

	if ("{ACTION.ID}" == macro)
		return found(value, std::to_string(actionid));

	if ("{ACTION.NAME}" != macro)
		return macro_outcome::none;

	if (!first_value(vrl_macro_select(1, "select name from actions where actionid=" VRL_FS_UI64, actionid), name))
		return macro_outcome::failed;

	return found(value, text(name));
}

/******************************************************************************
 * network discovery and auto-registration                                    *
 ******************************************************************************/

/* what a discovery or auto-registration column becomes: the column itself (nothing when
 * it is null), or a text made of it */
typedef macro_outcome (*column_value_t)(const std::optional<std::string> &column, std::string &value);

static macro_outcome as_stored(const std::optional<std::string> &column, std::string &value)
{
	if (!column)
		return macro_outcome::none;

	return found(value, *column);
}

static macro_outcome up_down(const std::optional<std::string> &column, std::string &value)
{
	return found(value, 0 == atoi(text(column).c_str()) ? "UP" : "DOWN");
}

static macro_outcome age_since(const std::optional<std::string> &column, std::string &value)
{
	return found(value, age_text(atoi(text(column).c_str())));
}

static macro_outcome service_type(const std::optional<std::string> &column, std::string &value)
{
	return found(value, vrl_dservice_type_string(atoi(text(column).c_str())));
}

static macro_outcome proxy_name(const std::optional<std::string> &column, std::string &value)
{
	return proxy_value(column, false, value);
}

static macro_outcome proxy_description(const std::optional<std::string> &column, std::string &value)
{
	return proxy_value(column, true, value);
}

/* where a discovery macro reads: the discovered host (its first service for the columns
 * of services), the service of a service event, or the rule */
enum class dobject_t
{
	host,
	service,
	rule
};

static const struct
{
	const char *macro;
	dobject_t from;
	const char *column;
	column_value_t value_of;
}
discovery_macros[] = {
	{"{DISCOVERY.DEVICE.IPADDRESS}", dobject_t::host, "s.ip", as_stored},
	{"{DISCOVERY.DEVICE.DNS}", dobject_t::host, "s.dns", as_stored},
	{"{DISCOVERY.DEVICE.STATUS}", dobject_t::host, "h.status", up_down},
	{"{DISCOVERY.DEVICE.UPTIME}", dobject_t::host, "case when h.status=0 then h.lastup else h.lastdown end",
			age_since},
	{"{DISCOVERY.RULE.NAME}", dobject_t::rule, "r.name", as_stored},
	{"{DISCOVERY.SERVICE.NAME}", dobject_t::service, "s.type", service_type},
	{"{DISCOVERY.SERVICE.PORT}", dobject_t::service, "s.port", as_stored},
	{"{DISCOVERY.SERVICE.STATUS}", dobject_t::service, "s.status", up_down},
	{"{DISCOVERY.SERVICE.UPTIME}", dobject_t::service, "case when s.status=0 then s.lastup else s.lastdown end",
			age_since},
	/* a rule without proxy (null) cannot name one */
	{"{PROXY.NAME}", dobject_t::host, "r.proxy_hostid", proxy_name},
	{"{PROXY.DESCRIPTION}", dobject_t::host, "r.proxy_hostid", proxy_description},
};

/* the select of a column of the discovery object about the event, null when the event
 * is about no such object */
static const char *discovery_select(dobject_t from, int object)
{
	switch (from)
	{
		case dobject_t::host:
			if (VRL_EVENT_OBJECT_DHOST == object)
			{
				return "select %s from drules r,dhosts h,dservices s where r.druleid=h.druleid and"
						" h.dhostid=s.dhostid and h.dhostid=" VRL_FS_UI64 " order by s.dserviceid";
			}
			if (VRL_EVENT_OBJECT_DSERVICE == object)
			{
				return "select %s from drules r,dhosts h,dservices s where r.druleid=h.druleid and"
						" h.dhostid=s.dhostid and s.dserviceid=" VRL_FS_UI64;
			}
			return nullptr;
		case dobject_t::service:
			if (VRL_EVENT_OBJECT_DSERVICE == object)
				return "select %s from dservices s where s.dserviceid=" VRL_FS_UI64;
			return nullptr;
		case dobject_t::rule:
			if (VRL_EVENT_OBJECT_DHOST == object)
				return "select %s from drules r,dhosts h where r.druleid=h.druleid and h.dhostid=" VRL_FS_UI64;
			if (VRL_EVENT_OBJECT_DSERVICE == object)
			{
				return "select %s from drules r,dhosts h,dservices s where r.druleid=h.druleid and"
						" h.dhostid=s.dhostid and s.dserviceid=" VRL_FS_UI64;
			}
			return nullptr;
	}

	return nullptr;
}

/* the value of a discovery macro: fails when the object or the column (null) is missing */
static macro_outcome discovery_value(const std::string &macro, const vrl_db_event_t *event, std::string &value)
{
	for (const auto &row : discovery_macros)
	{
		std::optional<std::string> column;
		const char *select;

		if (macro != row.macro)
			continue;

		if (nullptr == (select = discovery_select(row.from, event->object)))
			return macro_outcome::failed;

		char *sql = vrl_dsprintf(nullptr, select, row.column, event->objectid);
		bool read = first_value(vrl_macro_select(1, "%s", sql), column);

		vrl_free(sql);

		if (!read || !column)
			return macro_outcome::failed;

		return row.value_of(column, value);
	}

	return macro_outcome::none;
}

/* the autoreg_host column of each auto-registration macro */
static const struct
{
	const char *macro;
	const char *column;
	column_value_t value_of;
}
autoregistration_macros[] = {
	{"{HOST.METADATA}", "host_metadata", as_stored},
	{"{HOST.HOST}", "host", as_stored},
	{"{HOST.IP}", "listen_ip", as_stored},
	{"{IPADDRESS}", "listen_ip", as_stored},
	{"{HOST.PORT}", "listen_port", as_stored},
	{"{PROXY.NAME}", "proxy_hostid", proxy_name},
	{"{PROXY.DESCRIPTION}", "proxy_hostid", proxy_description},
};

/* the value of an auto-registration macro: fails without the row */
static macro_outcome autoregistration_value(const std::string &macro, const vrl_db_event_t *event,
		std::string &value)
{
	for (const auto &row : autoregistration_macros)
	{
		std::optional<std::string> column;

		if (macro != row.macro)
			continue;

		if (!first_value(vrl_macro_select(1, "select %s from autoreg_host where autoreg_hostid=" VRL_FS_UI64,
				row.column, event->objectid), column))
		{
			return macro_outcome::failed;
		}

		return row.value_of(column, value);
	}

	return macro_outcome::none;
}

/******************************************************************************
 * the dispatch of the message and trigger-text contexts                      *
 ******************************************************************************/

macro_outcome vrl_macro_message_value(macro_call_t &call, const std::string &macro, int N_functionid,
		std::string &value)
{
	bool recovery = (VRL_MACRO_CTX_RECOVERY_MESSAGE == call.macro_type);
	const vrl_db_event_t *c_event = (recovery && nullptr != call.r_event ? call.r_event : call.event);

	if (nullptr == c_event)
		return macro_outcome::none;

	/* what every kind of event knows; the {EVENT.*} values and the escalation history
	 * are those of the problem */
	if (starts_with(macro, "{ACTION."))
	{
		if (nullptr == call.actionid)
			return macro_outcome::none;

		return action_value(macro, *call.actionid, value);
	}

	if ("{DATE}" == macro)
		return found(value, date_text(time(nullptr)));

	if ("{TIME}" == macro)
		return found(value, time_text(time(nullptr)));

	if (starts_with(macro, "{EVENT.RECOVERY."))
	{
		if (!recovery || nullptr == call.r_event)
			return macro_outcome::none;

		return event_value(macro.substr(strlen("{EVENT.RECOVERY.")), call.r_event, false, value);
	}

	if (starts_with(macro, "{EVENT."))
		return event_value(macro.substr(strlen("{EVENT.")), nullptr != call.event ? call.event : c_event, true, value);

	if ("{ESC.HISTORY}" == macro)
	{
		return escalation_history(nullptr != call.event ? call.event : c_event, recovery ? call.r_event : nullptr,
				value);
	}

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

macro_outcome vrl_macro_trigger_text_value(macro_call_t &call, const std::string &macro, int N_functionid,
		std::string &value)
{
	return trigger_reference_value(call.event, macro, N_functionid, value);
}
