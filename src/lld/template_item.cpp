// Copying of template items to a host while templates are linked: plain items, discovery
// rules and item prototypes get their host counterparts (a host item with the same key
// is taken over), each bound to the host's main interface its type needs; rules get the
// template's filter conditions, new prototypes their host rule, and the host items the
// host applications of their template items.  Called by DBcopy_template_elements.
#include "lld/host_local.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "db/db.h"

#include <algorithm>
#include <string>
#include <vector>

/* the custom-expression evaluation type of discovery rule filters */
#define VRL_ITEM_EVALTYPE_EXPRESSION 3

/* the columns of the template item select, in its order */
enum
{
	C_ITEMID, C_NAME, C_KEY, C_TYPE, C_VALUE_TYPE, C_DATA_TYPE, C_DELAY, C_DELAY_FLEX, C_HISTORY, C_TRENDS,
	C_STATUS, C_TRAPPER_HOSTS, C_UNITS, C_MULTIPLIER, C_DELTA, C_FORMULA, C_LOGTIMEFMT, C_VALUEMAPID, C_PARAMS,
	C_IPMI_SENSOR, C_SNMP_COMMUNITY, C_SNMP_OID, C_SNMPV3_SECURITYNAME, C_SNMPV3_SECURITYLEVEL,
	C_SNMPV3_AUTHPROTOCOL, C_SNMPV3_AUTHPASSPHRASE, C_SNMPV3_PRIVPROTOCOL, C_SNMPV3_PRIVPASSPHRASE, C_AUTHTYPE,
	C_USERNAME, C_PASSWORD, C_PUBLICKEY, C_PRIVATEKEY, C_FLAGS, C_DESCRIPTION, C_INVENTORY_LINK, C_LIFETIME,
	C_SNMPV3_CONTEXTNAME, C_HOST_ITEMID, C_EVALTYPE, C_PORT, C_COUNT
};

/* the column names of the select (the host item's id has no column of its own) */
static const char *const template_columns[C_COUNT] = {"itemid", "name", "key_", "type", "value_type", "data_type",
		"delay", "delay_flex", "history", "trends", "status", "trapper_hosts", "units", "multiplier", "delta",
		"formula", "logtimefmt", "valuemapid", "params", "ipmi_sensor", "snmp_community", "snmp_oid",
		"snmpv3_securityname", "snmpv3_securitylevel", "snmpv3_authprotocol", "snmpv3_authpassphrase",
		"snmpv3_privprotocol", "snmpv3_privpassphrase", "authtype", "username", "password", "publickey",
		"privatekey", "flags", "description", "inventory_link", "lifetime", "snmpv3_contextname", nullptr,
		"evaltype", "port"};

/* the order in which a check that takes any interface picks the host's main interface */
static const unsigned char INTERFACE_TYPE_PRIORITY[] = {VRL_INTERFACE_TYPE_AGENT, VRL_INTERFACE_TYPE_SNMP,
		VRL_INTERFACE_TYPE_JMX, VRL_INTERFACE_TYPE_IPMI};

/* one template item and its host counterpart */
struct template_item_t
{
	uint64_t itemid;      /* the host item: taken over, or 0 until a new one is inserted */
	uint64_t templateid;  /* the template item */
	uint64_t interfaceid; /* 0 for none */
	uint64_t valuemapid;  /* 0 for none */
	unsigned char type;
	unsigned char flags;
	int evaltype;
	bool is_new;          /* the key is kept for a new item only */
	std::vector<std::string> columns;
};

struct lld_rule_condition_t
{
	uint64_t item_conditionid;
	std::string macro;
	std::string value;
	unsigned char op;
};

/* a template discovery rule and its host copy with their conditions */
struct lld_rule_map_t
{
	uint64_t templateid;
	uint64_t itemid;      /* the host rule, 0 for a new one until it is inserted */
	uint64_t conditionid; /* the first of this rule's new condition ids */
	std::vector<lld_rule_condition_t> conditions;
	std::vector<uint64_t> conditionids; /* the host rule's existing conditions */
};

/* the interface an item of the type is bound to */
static uint64_t template_item_interface(unsigned char item_type, const uint64_t *interfaceids)
{
	unsigned char type = get_interface_type_by_item_type(item_type);

	switch (type)
	{
		case VRL_INTERFACE_TYPE_UNKNOWN:
			return 0;
		case VRL_INTERFACE_TYPE_ANY:
			for (unsigned char priority : INTERFACE_TYPE_PRIORITY)
			{
				if (0 != interfaceids[priority - 1])
					return interfaceids[priority - 1];
			}
			return 0;
		default:
			return (VRL_INTERFACE_TYPE_AGENT <= type && VRL_INTERFACE_TYPE_JMX >= type) ? interfaceids[type - 1] : 0;
	}
}

static void get_template_items(uint64_t hostid, const vrl_vector_uint64_t *templateids,
		const uint64_t *interfaceids, std::vector<template_item_t> &items)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql(4096);

	sql.addf("select ti.itemid,ti.name,ti.key_,ti.type,ti.value_type,ti.data_type,ti.delay,ti.delay_flex,"
			"ti.history,ti.trends,ti.status,ti.trapper_hosts,ti.units,ti.multiplier,ti.delta,ti.formula,"
			"ti.logtimefmt,ti.valuemapid,ti.params,ti.ipmi_sensor,ti.snmp_community,ti.snmp_oid,"
			"ti.snmpv3_securityname,ti.snmpv3_securitylevel,ti.snmpv3_authprotocol,ti.snmpv3_authpassphrase,"
			"ti.snmpv3_privprotocol,ti.snmpv3_privpassphrase,ti.authtype,ti.username,ti.password,ti.publickey,"
			"ti.privatekey,ti.flags,ti.description,ti.inventory_link,ti.lifetime,ti.snmpv3_contextname,"
			"hi.itemid,ti.evaltype,ti.port"
			" from items ti"
			" left join items hi on hi.key_=ti.key_"
				" and hi.hostid=" VRL_FS_UI64
			" where", hostid);
	sql.cond("ti.hostid", templateids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		template_item_t item;

		item.templateid = lld_row_uint64(row[C_ITEMID]);
		item.itemid = lld_row_uint64(row[C_HOST_ITEMID]);
		item.is_new = (0 == item.itemid);
		item.valuemapid = lld_row_uint64(row[C_VALUEMAPID]);
		item.type = (unsigned char)atoi(row[C_TYPE]);
		item.flags = (unsigned char)atoi(row[C_FLAGS]);
		item.evaltype = atoi(row[C_EVALTYPE]);
		item.interfaceid = template_item_interface(item.type, interfaceids);

		item.columns.reserve(C_COUNT);

		for (int i = 0; i < C_COUNT; i++)
			item.columns.emplace_back(VRL_NULL2EMPTY_STR(row[i]));

		/* the key of a taken-over item stays the host's */
		if (!item.is_new)
			item.columns[C_KEY].clear();

		items.push_back(std::move(item));
	}

	DBfree_result(result);

	/* new items (id 0) first: they get their ids in this order */
	std::stable_sort(items.begin(), items.end(),
			[](const template_item_t &a, const template_item_t &b) { return a.itemid < b.itemid; });
}

/* ---- discovery rule conditions -------------------------------------------------------- */

static void get_rule_maps(const std::vector<template_item_t> &items, std::vector<lld_rule_map_t> &maps)
{
	std::vector<uint64_t> ids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql;

	for (const template_item_t &item : items)
	{
		if (0 == (item.flags & VRL_FLAG_DISCOVERY_RULE))
			continue;

		maps.push_back({item.templateid, item.itemid, 0, {}, {}});
		ids.push_back(item.templateid);

		if (0 != item.itemid)
			ids.push_back(item.itemid);
	}

	if (ids.empty())
		return;

	std::sort(maps.begin(), maps.end(),
			[](const lld_rule_map_t &a, const lld_rule_map_t &b) { return a.templateid < b.templateid; });
	lld_sort_unique(ids);

	sql.add("select item_conditionid,itemid,operator,macro,value from item_condition where");
	sql.cond("itemid", ids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t conditionid = lld_row_uint64(row[0]), itemid = lld_row_uint64(row[1]);
		auto map = std::lower_bound(maps.begin(), maps.end(), itemid,
				[](const lld_rule_map_t &m, uint64_t id) { return m.templateid < id; });

		if (map != maps.end() && map->templateid == itemid)
		{
			map->conditions.push_back({conditionid, row[3], row[4], (unsigned char)atoi(row[2])});
			continue;
		}

		map = std::find_if(maps.begin(), maps.end(), [itemid](const lld_rule_map_t &m) { return m.itemid == itemid; });

		if (map != maps.end())
			map->conditionids.push_back(conditionid);
		else
			THIS_SHOULD_NEVER_HAPPEN;
	}

	DBfree_result(result);

	/* the positions pair template and host conditions: both in id order */
	for (lld_rule_map_t &map : maps)
	{
		std::sort(map.conditions.begin(), map.conditions.end(),
				[](const lld_rule_condition_t &a, const lld_rule_condition_t &b)
				{ return a.item_conditionid < b.item_conditionid; });
		std::sort(map.conditionids.begin(), map.conditionids.end());
	}
}

/* the new condition ids, one block shared by every rule that needs some */
static void reserve_condition_ids(std::vector<lld_rule_map_t> &maps)
{
	int num = 0;
	uint64_t conditionid;

	for (const lld_rule_map_t &map : maps)
	{
		if (map.conditions.size() > map.conditionids.size())
			num += (int)(map.conditions.size() - map.conditionids.size());
	}

	if (0 == num || 0 == (conditionid = DBget_maxid_num("item_condition", num)))
		return;

	for (lld_rule_map_t &map : maps)
	{
		if (map.conditions.size() <= map.conditionids.size())
			continue;

		map.conditionid = conditionid;
		conditionid += map.conditions.size() - map.conditionids.size();
	}
}

static lld_rule_map_t *rule_map_find(std::vector<lld_rule_map_t> &maps, uint64_t templateid)
{
	auto map = std::lower_bound(maps.begin(), maps.end(), templateid,
			[](const lld_rule_map_t &m, uint64_t id) { return m.templateid < id; });

	return (map != maps.end() && map->templateid == templateid) ? &*map : nullptr;
}

/* the id the template condition at the position gets on the host */
static uint64_t rule_condition_id(const lld_rule_map_t &map, size_t index)
{
	if (index < map.conditionids.size())
		return map.conditionids[index];

	return map.conditionid + (index - map.conditionids.size());
}

/* the references of a custom formula to the template's conditions become references to
 * the host rule's conditions */
static void rewrite_formulas(std::vector<template_item_t> &items, std::vector<lld_rule_map_t> &maps)
{
	for (template_item_t &item : items)
	{
		lld_rule_map_t *map;
		std::string &formula = item.columns[C_FORMULA];

		if (0 == (item.flags & VRL_FLAG_DISCOVERY_RULE) || VRL_ITEM_EVALTYPE_EXPRESSION != item.evaltype)
			continue;

		if (nullptr == (map = rule_map_find(maps, item.templateid)))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		for (size_t i = 0; i < map->conditions.size(); i++)
		{
			std::string id = "{" + std::to_string(map->conditions[i].item_conditionid) + "}";
			std::string replace = "{" + std::to_string(rule_condition_id(*map, i)) + "}";

			for (size_t pos = 0; std::string::npos != (pos = formula.find(id, pos)); pos += replace.size())
				formula.replace(pos, id.size(), replace);
		}
	}
}

static void save_template_conditions(const std::vector<template_item_t> &items, std::vector<lld_rule_map_t> &maps)
{
	vrl_db_insert_t db_insert;
	std::vector<uint64_t> del_conditionids;
	lld_sql_t sql(4096);

	if (maps.empty())
		return;

	vrl_db_insert_prepare(&db_insert, "item_condition", "item_conditionid", "itemid", "operator", "macro", "value",
			nullptr);

	for (const template_item_t &item : items)
	{
		lld_rule_map_t *map;

		if (0 == (item.flags & VRL_FLAG_DISCOVERY_RULE) || !item.is_new)
			continue;

		if (nullptr == (map = rule_map_find(maps, item.templateid)))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		for (size_t i = 0; i < map->conditions.size(); i++)
		{
			const lld_rule_condition_t &condition = map->conditions[i];

			vrl_db_insert_add_values(&db_insert, rule_condition_id(*map, i), item.itemid, (int)condition.op,
					condition.macro.c_str(), condition.value.c_str());
		}
	}

	for (const lld_rule_map_t &map : maps)
	{
		size_t overwrite;

		/* a new rule: all its conditions are inserted above */
		if (0 == map.itemid)
			continue;

		overwrite = std::min(map.conditions.size(), map.conditionids.size());

		for (size_t i = 0; i < overwrite; i++)
		{
			const lld_rule_condition_t &condition = map.conditions[i];

			sql.addf("update item_condition set operator=%d,macro='%s',value='%s'"
					" where item_conditionid=" VRL_FS_UI64 ";\n", (int)condition.op,
					lld_escape(condition.macro.c_str()).c_str(), lld_escape(condition.value.c_str()).c_str(),
					map.conditionids[i]);
			sql.flush_overflowed();
		}

		for (size_t i = overwrite; i < map.conditionids.size(); i++)
			del_conditionids.push_back(map.conditionids[i]);

		for (size_t i = overwrite; i < map.conditions.size(); i++)
		{
			const lld_rule_condition_t &condition = map.conditions[i];

			vrl_db_insert_add_values(&db_insert, rule_condition_id(map, i), map.itemid, (int)condition.op,
					condition.macro.c_str(), condition.value.c_str());
		}
	}

	sql.ids_statement("delete from item_condition where", "item_conditionid", del_conditionids);
	sql.execute();

	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);
}

/* ---- items ------------------------------------------------------------------------------ */

/* the fields of a new host item, in the order of the insert */
static const char *const insert_fields[] = {"itemid", "name", "key_", "hostid", "type", "value_type", "data_type",
		"delay", "delay_flex", "history", "trends", "status", "trapper_hosts", "units", "multiplier", "delta",
		"formula", "logtimefmt", "valuemapid", "params", "ipmi_sensor", "snmp_community", "snmp_oid",
		"snmpv3_securityname", "snmpv3_securitylevel", "snmpv3_authprotocol", "snmpv3_authpassphrase",
		"snmpv3_privprotocol", "snmpv3_privpassphrase", "authtype", "username", "password", "publickey",
		"privatekey", "templateid", "flags", "description", "inventory_link", "interfaceid", "lifetime",
		"snmpv3_contextname", "evaltype", "port"};

/* where an insert field takes its value: a column of the select, or a value of the record */
struct insert_column_t
{
	const vrl_db_field_t *field;
	int column; /* C_*, or -1 for itemid, hostid, templateid, valuemapid and interfaceid */
};

static std::vector<insert_column_t> insert_columns(const vrl_db_table_t *table)
{
	std::vector<insert_column_t> columns;

	for (const char *name : insert_fields)
	{
		insert_column_t column = {DBget_field(table, name), -1};

		if (0 != strcmp(name, "itemid") && 0 != strcmp(name, "hostid") && 0 != strcmp(name, "templateid") &&
				0 != strcmp(name, "valuemapid") && 0 != strcmp(name, "interfaceid"))
		{
			for (int i = 0; i < C_COUNT && -1 == column.column; i++)
			{
				if (nullptr != template_columns[i] && 0 == strcmp(name, template_columns[i]))
					column.column = i;
			}

			if (-1 == column.column)
			{
				THIS_SHOULD_NEVER_HAPPEN;
				exit(EXIT_FAILURE);
			}
		}

		if (nullptr == column.field)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		columns.push_back(column);
	}

	return columns;
}

static void insert_value(const insert_column_t &column, const template_item_t &item, uint64_t hostid,
		vrl_db_value_t *value)
{
	if (-1 == column.column)
	{
		const char *name = column.field->name;

		if (0 == strcmp(name, "itemid"))
			value->ui64 = item.itemid;
		else if (0 == strcmp(name, "hostid"))
			value->ui64 = hostid;
		else if (0 == strcmp(name, "templateid"))
			value->ui64 = item.templateid;
		else if (0 == strcmp(name, "valuemapid"))
			value->ui64 = item.valuemapid;
		else
			value->ui64 = item.interfaceid;

		return;
	}

	const std::string &text = item.columns[(size_t)column.column];

	switch (column.field->type)
	{
		case VRL_DB_TYPE_INT:
			value->i32 = atoi(text.c_str());
			break;
		case VRL_DB_TYPE_ID:
		case VRL_DB_TYPE_UINT:
			value->ui64 = lld_row_uint64(text.c_str());
			break;
		case VRL_DB_TYPE_FLOAT:
			value->dbl = atof(text.c_str());
			break;
		default:
			value->str = const_cast<char *>(text.c_str());
	}
}

/* the update of a taken-over item: every setting of the template item, not its key, host,
 * state or collected data */
static void template_item_update_sql(lld_sql_t &sql, const template_item_t &item)
{
	const std::vector<std::string> &c = item.columns;
	auto e = [&c](int column) { return lld_escape(c[(size_t)column].c_str()); };
	auto n = [&c](int column) { return atoi(c[(size_t)column].c_str()); };

	sql.addf("update items set name='%s',type=%d,value_type=%d,data_type=%d,delay=%d,delay_flex='%s',history=%d,"
			"trends=%d,status=%d,trapper_hosts='%s',units='%s',multiplier=%d,delta=%d,formula='%s',"
			"logtimefmt='%s',valuemapid=%s,params='%s',ipmi_sensor='%s',snmp_community='%s',snmp_oid='%s',"
			"snmpv3_securityname='%s',snmpv3_securitylevel=%d,snmpv3_authprotocol=%d,"
			"snmpv3_authpassphrase='%s',snmpv3_privprotocol=%d,snmpv3_privpassphrase='%s',"
			"snmpv3_contextname='%s',authtype=%d,username='%s',password='%s',publickey='%s',privatekey='%s',"
			"templateid=" VRL_FS_UI64 ",flags=%d,description='%s',inventory_link=%d,",
			e(C_NAME).c_str(), n(C_TYPE), n(C_VALUE_TYPE), n(C_DATA_TYPE), n(C_DELAY), e(C_DELAY_FLEX).c_str(),
			n(C_HISTORY), n(C_TRENDS), n(C_STATUS), e(C_TRAPPER_HOSTS).c_str(), e(C_UNITS).c_str(),
			n(C_MULTIPLIER), n(C_DELTA), e(C_FORMULA).c_str(), e(C_LOGTIMEFMT).c_str(),
			DBsql_id_ins(item.valuemapid), e(C_PARAMS).c_str(), e(C_IPMI_SENSOR).c_str(),
			e(C_SNMP_COMMUNITY).c_str(), e(C_SNMP_OID).c_str(), e(C_SNMPV3_SECURITYNAME).c_str(),
			n(C_SNMPV3_SECURITYLEVEL), n(C_SNMPV3_AUTHPROTOCOL), e(C_SNMPV3_AUTHPASSPHRASE).c_str(),
			n(C_SNMPV3_PRIVPROTOCOL), e(C_SNMPV3_PRIVPASSPHRASE).c_str(), e(C_SNMPV3_CONTEXTNAME).c_str(),
			n(C_AUTHTYPE), e(C_USERNAME).c_str(), e(C_PASSWORD).c_str(), e(C_PUBLICKEY).c_str(),
			e(C_PRIVATEKEY).c_str(), item.templateid, n(C_FLAGS), e(C_DESCRIPTION).c_str(), n(C_INVENTORY_LINK));
	sql.addf("interfaceid=%s,lifetime='%s',evaltype=%d,port='%s' where itemid=" VRL_FS_UI64 ";\n",
			DBsql_id_ins(item.interfaceid), e(C_LIFETIME).c_str(), n(C_EVALTYPE), e(C_PORT).c_str(), item.itemid);
}

/* the host's link rows to the templates, the updates of taken-over items and the new
 * items, in one text with the ids of the link rows and the new items reserved at once;
 * FAIL when the ids could not be reserved */
static int save_template_items(uint64_t hostid, const vrl_vector_uint64_t *templateids,
		std::vector<template_item_t> &items)
{
	static const char *const tables[] = {"hosts_templates", "items"};
	const vrl_db_table_t *table = DBget_table("items");
	std::vector<insert_column_t> columns;
	std::vector<vrl_db_value_t> values;
	std::vector<const vrl_db_value_t *> pointers;
	vrl_db_insert_t db_insert;
	lld_sql_t sql(16384);
	int nums[] = {templateids->values_num, 0};
	uint64_t ids[2], itemid;

	for (const template_item_t &item : items)
	{
		if (item.is_new)
			nums[1]++;
	}

	DBget_maxid_nums(tables, nums, ids, 0 == nums[1] ? 1 : 2);

	if (0 == ids[0] || (0 != nums[1] && 0 == ids[1]))
		return FAIL;

	vrl_db_insert_prepare(&db_insert, "hosts_templates", "hosttemplateid", "hostid", "templateid", nullptr);

	for (int i = 0; i < templateids->values_num; i++)
		vrl_db_insert_add_values(&db_insert, ids[0] + (uint64_t)i, hostid, templateids->values[i]);

	vrl_db_insert_append(&db_insert, &sql.sql, &sql.alloc, &sql.offset);
	vrl_db_insert_clean(&db_insert);

	for (const template_item_t &item : items)
	{
		if (item.is_new)
			continue;

		template_item_update_sql(sql, item);
		sql.flush_overflowed();
	}

	if (0 == nums[1])
		return sql.execute();

	itemid = ids[1];
	columns = insert_columns(table);
	values.resize(columns.size());
	pointers.resize(columns.size());

	std::vector<const vrl_db_field_t *> fields;

	for (const insert_column_t &column : columns)
		fields.push_back(column.field);

	vrl_db_insert_prepare_dyn(&db_insert, table, fields.data(), (int)fields.size());

	for (template_item_t &item : items)
	{
		if (!item.is_new)
			continue;

		item.itemid = itemid++;

		for (size_t i = 0; i < columns.size(); i++)
		{
			insert_value(columns[i], item, hostid, &values[i]);
			pointers[i] = &values[i];
		}

		vrl_db_insert_add_values_dyn(&db_insert, pointers.data(), (int)pointers.size());
	}

	vrl_db_insert_append(&db_insert, &sql.sql, &sql.alloc, &sql.offset);
	vrl_db_insert_clean(&db_insert);

	return sql.execute();
}

/* the host items join the host applications linked to their template items' applications */
static void save_template_item_applications(const std::vector<template_item_t> &items)
{
	std::vector<uint64_t> itemids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_insert_t db_insert;
	lld_sql_t sql(1024);

	for (const template_item_t &item : items)
		itemids.push_back(item.itemid);

	lld_sort_unique(itemids);

	if (itemids.empty())
		return;

	sql.add("select hi.itemid,ha.applicationid from items_applications tia"
			" join items hi on hi.templateid=tia.itemid"
				" and");
	sql.cond("hi.itemid", itemids);
	sql.add(" join application_template hat on hat.templateid=tia.applicationid"
			" join applications ha on ha.applicationid=hat.applicationid"
				" and ha.hostid=hi.hostid"
			" left join items_applications hia on hia.applicationid=ha.applicationid"
				" and hia.itemid=hi.itemid"
			" where hia.itemappid is null");

	vrl_db_insert_prepare(&db_insert, "items_applications", "itemappid", "itemid", "applicationid", nullptr);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
		vrl_db_insert_add_values(&db_insert, (uint64_t)0, lld_row_uint64(row[0]), lld_row_uint64(row[1]));

	DBfree_result(result);

	vrl_db_insert_autoincrement(&db_insert, "itemappid");
	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);
}

/* new item prototypes get their place under the host's copy of their template rule */
static void save_template_discovery_prototypes(uint64_t hostid, const std::vector<template_item_t> &items)
{
	std::vector<uint64_t> itemids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_insert_t db_insert;
	lld_sql_t sql(1024);

	for (const template_item_t &item : items)
	{
		if (item.is_new && 0 != (item.flags & VRL_FLAG_DISCOVERY_PROTOTYPE))
			itemids.push_back(item.itemid);
	}

	if (itemids.empty())
		return;

	lld_sort_unique(itemids);

	sql.addf("select i.itemid,r.itemid from items i,item_discovery id,items r"
			" where i.templateid=id.itemid"
				" and id.parent_itemid=r.templateid"
				" and r.hostid=" VRL_FS_UI64
				" and", hostid);
	sql.cond("i.itemid", itemids);

	vrl_db_insert_prepare(&db_insert, "item_discovery", "itemdiscoveryid", "itemid", "parent_itemid", nullptr);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
		vrl_db_insert_add_values(&db_insert, (uint64_t)0, lld_row_uint64(row[0]), lld_row_uint64(row[1]));

	DBfree_result(result);

	vrl_db_insert_autoincrement(&db_insert, "itemdiscoveryid");
	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);
}

int DBcopy_template_items(uint64_t hostid, const vrl_vector_uint64_t *templateids, const uint64_t *interfaceids,
		bool applications)
{
	const char *__function_name = "DBcopy_template_items";
	std::vector<template_item_t> items;
	std::vector<lld_rule_map_t> maps;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	get_template_items(hostid, templateids, interfaceids, items);

	get_rule_maps(items, maps);
	reserve_condition_ids(maps);
	rewrite_formulas(items, maps);

	if (SUCCEED != (ret = save_template_items(hostid, templateids, items)) || items.empty())
		goto out;

	save_template_conditions(items, maps);

	/* the host items join applications of the host linked to their template items' ones */
	if (applications)
		save_template_item_applications(items);

	save_template_discovery_prototypes(hostid, items);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
