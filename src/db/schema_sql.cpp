// Builds the SQL of an empty database at version 3000000 from the compiled-in schema table:
// one create table per table (columns in schema order, primary key, unique key, indexes),
// then the foreign keys of every table (so the table order does not matter), then the
// first rows.  Used by vorlan_schema; depends on the schema table and the MD5 digest of
// common/md5.
#include "db/schema_sql.h"
#include "common/md5.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

namespace
{

// Generates the SQL that creates an empty database by walking the static array of table
// descriptions. vrl_schema_sql drives the work: for a table it collects the indexes, then the
// column definitions, and writes one statement; a second walk adds the constraints, and the first
// rows follow. Index building takes constraint names from the foreign-key function, so the two
// must keep agreeing on which fields are references. Apart from constant lists there is no shared
// state: results go into strings and vectors owned by the caller, and a false return comes with a
// message in error.
struct named_index
{
	const char *table;
	const char *name;
	// Comma-separated in key order and without blanks: split_columns does not trim, and the whole
	// text is compared with the uniq text of the schema table.
	const char *columns;
	bool unique;
};

/* Indexes the server's queries, the housekeeper and the front end need, with the names
 * the upgrade patches give them where a patch creates one.  Unique keys of the schema
 * table and indexes for referencing fields that are missing here are added on top. */
const named_index named_indexes[] = {
	{"acknowledges", "acknowledges_1", "userid", false},
	{"acknowledges", "acknowledges_2", "eventid", false},
	{"actions", "actions_1", "eventsource,status", false},
	{"actions", "actions_2", "name", true},
	{"alerts", "alerts_1", "actionid", false},
	{"alerts", "alerts_2", "clock", false},
	{"alerts", "alerts_3", "eventid", false},
	{"alerts", "alerts_4", "status,retries", false},
	{"alerts", "alerts_5", "mediatypeid", false},
	{"alerts", "alerts_6", "userid", false},
	{"application_discovery", "application_discovery_1", "applicationid", false},
	{"application_discovery", "application_discovery_2", "application_prototypeid", false},
	{"application_prototype", "application_prototype_1", "itemid", false},
	{"application_prototype", "application_prototype_2", "templateid", false},
	{"application_template", "application_template_1", "applicationid,templateid", true},
	{"application_template", "application_template_2", "templateid", false},
	{"applications", "applications_2", "hostid,name", true},
	{"auditlog", "auditlog_1", "userid,clock", false},
	{"auditlog", "auditlog_2", "clock", false},
	{"auditlog_details", "auditlog_details_1", "auditid", false},
	{"autoreg_host", "autoreg_host_1", "proxy_hostid,host", false},
	{"conditions", "conditions_1", "actionid", false},
	{"config", "config_1", "alert_usrgrpid", false},
	{"config", "config_2", "discovery_groupid", false},
	{"dchecks", "dchecks_1", "druleid", false},
	{"dhosts", "dhosts_1", "druleid", false},
	{"drules", "drules_1", "proxy_hostid", false},
	{"drules", "drules_2", "name", true},
	{"dservices", "dservices_1", "dcheckid,type,key_,ip,port", true},
	{"dservices", "dservices_2", "dhostid", false},
	{"escalations", "escalations_1", "actionid,triggerid,itemid,escalationid", true},
	{"events", "events_1", "source,object,objectid,clock", false},
	{"events", "events_2", "source,object,clock", false},
	{"expressions", "expressions_1", "regexpid", false},
	{"functions", "functions_1", "triggerid", false},
	{"functions", "functions_2", "itemid,function,parameter", false},
	{"globalmacro", "globalmacro_1", "macro", true},
	{"graph_discovery", "graph_discovery_1", "parent_graphid", false},
	{"graph_theme", "graph_theme_1", "theme", true},
	{"graphs", "graphs_1", "name", false},
	{"graphs", "graphs_2", "templateid", false},
	{"graphs", "graphs_3", "ymin_itemid", false},
	{"graphs", "graphs_4", "ymax_itemid", false},
	{"graphs_items", "graphs_items_1", "itemid", false},
	{"graphs_items", "graphs_items_2", "graphid", false},
	{"group_prototype", "group_prototype_1", "hostid", false},
	{"groups", "groups_1", "name", false},
	{"history", "history_1", "itemid,clock", false},
	{"history_log", "history_log_1", "itemid,clock", false},
	{"history_log", "history_log_2", "itemid,id", true},
	{"history_str", "history_str_1", "itemid,clock", false},
	{"history_text", "history_text_1", "itemid,clock", false},
	{"history_text", "history_text_2", "itemid,id", true},
	{"history_uint", "history_uint_1", "itemid,clock", false},
	{"hostmacro", "hostmacro_1", "hostid,macro", true},
	{"hosts", "hosts_1", "host", false},
	{"hosts", "hosts_2", "status", false},
	{"hosts", "hosts_3", "proxy_hostid", false},
	{"hosts", "hosts_4", "name", false},
	{"hosts", "hosts_5", "maintenanceid", false},
	{"hosts_groups", "hosts_groups_1", "hostid,groupid", true},
	{"hosts_groups", "hosts_groups_2", "groupid", false},
	{"hosts_templates", "hosts_templates_1", "hostid,templateid", true},
	{"hosts_templates", "hosts_templates_2", "templateid", false},
	{"httpstep", "httpstep_1", "httptestid", false},
	{"httpstepitem", "httpstepitem_1", "httpstepid,itemid", true},
	{"httpstepitem", "httpstepitem_2", "itemid", false},
	{"httptest", "httptest_1", "applicationid", false},
	{"httptest", "httptest_2", "hostid,name", true},
	{"httptest", "httptest_3", "status", false},
	{"httptest", "httptest_4", "templateid", false},
	{"httptestitem", "httptestitem_1", "httptestid,itemid", true},
	{"httptestitem", "httptestitem_2", "itemid", false},
	{"icon_map", "icon_map_1", "name", true},
	{"icon_map", "icon_map_2", "default_iconid", false},
	{"icon_mapping", "icon_mapping_1", "iconmapid", false},
	{"icon_mapping", "icon_mapping_2", "iconid", false},
	{"images", "images_1", "name", true},
	{"interface", "interface_1", "hostid,type", false},
	{"interface", "interface_2", "ip,dns", false},
	{"item_application_prototype", "item_application_prototype_1", "application_prototypeid,itemid", true},
	{"item_application_prototype", "item_application_prototype_2", "itemid", false},
	{"item_condition", "item_condition_1", "itemid", false},
	{"item_discovery", "item_discovery_1", "itemid,parent_itemid", true},
	{"item_discovery", "item_discovery_2", "parent_itemid", false},
	{"items", "items_1", "hostid,key_", true},
	{"items", "items_3", "status", false},
	{"items", "items_4", "templateid", false},
	{"items", "items_5", "valuemapid", false},
	{"items", "items_6", "interfaceid", false},
	{"items_applications", "items_applications_1", "applicationid,itemid", true},
	{"items_applications", "items_applications_2", "itemid", false},
	{"maintenances", "maintenances_1", "active_since,active_till", false},
	{"maintenances", "maintenances_2", "name", true},
	{"maintenances_groups", "maintenances_groups_1", "maintenanceid,groupid", true},
	{"maintenances_groups", "maintenances_groups_2", "groupid", false},
	{"maintenances_hosts", "maintenances_hosts_1", "maintenanceid,hostid", true},
	{"maintenances_hosts", "maintenances_hosts_2", "hostid", false},
	{"maintenances_windows", "maintenances_windows_1", "maintenanceid,timeperiodid", true},
	{"maintenances_windows", "maintenances_windows_2", "timeperiodid", false},
	{"mappings", "mappings_1", "valuemapid", false},
	{"media", "media_1", "userid", false},
	{"media", "media_2", "mediatypeid", false},
	{"media_type", "media_type_1", "description", true},
	{"opcommand", "opcommand_1", "scriptid", false},
	{"opcommand_grp", "opcommand_grp_1", "operationid", false},
	{"opcommand_grp", "opcommand_grp_2", "groupid", false},
	{"opcommand_hst", "opcommand_hst_1", "operationid", false},
	{"opcommand_hst", "opcommand_hst_2", "hostid", false},
	{"opconditions", "opconditions_1", "operationid", false},
	{"operations", "operations_1", "actionid", false},
	{"opgroup", "opgroup_1", "operationid,groupid", true},
	{"opgroup", "opgroup_2", "groupid", false},
	{"opmessage", "opmessage_1", "mediatypeid", false},
	{"opmessage_grp", "opmessage_grp_1", "operationid,usrgrpid", true},
	{"opmessage_grp", "opmessage_grp_2", "usrgrpid", false},
	{"opmessage_usr", "opmessage_usr_1", "operationid,userid", true},
	{"opmessage_usr", "opmessage_usr_2", "userid", false},
	{"optemplate", "optemplate_1", "operationid,templateid", true},
	{"optemplate", "optemplate_2", "templateid", false},
	{"profiles", "profiles_1", "userid,idx,idx2", false},
	{"profiles", "profiles_2", "userid,profileid", false},
	{"proxy_history", "proxy_history_1", "clock", false},
	{"regexps", "regexps_1", "name", true},
	{"rights", "rights_1", "groupid", false},
	{"rights", "rights_2", "id", false},
	{"screen_user", "screen_user_1", "screenid,userid", true},
	{"screen_usrgrp", "screen_usrgrp_1", "screenid,usrgrpid", true},
	{"screens", "screens_1", "templateid", false},
	{"screens_items", "screens_items_1", "screenid", false},
	{"scripts", "scripts_1", "usrgrpid", false},
	{"scripts", "scripts_2", "groupid", false},
	{"scripts", "scripts_3", "name", true},
	{"service_alarms", "service_alarms_1", "serviceid,clock", false},
	{"service_alarms", "service_alarms_2", "clock", false},
	{"services", "services_1", "triggerid", false},
	{"services_links", "services_links_1", "servicedownid", false},
	{"services_links", "services_links_2", "serviceupid,servicedownid", true},
	{"services_times", "services_times_1", "serviceid,type,ts_from,ts_to", false},
	{"sessions", "sessions_1", "userid,status", false},
	{"slides", "slides_1", "slideshowid", false},
	{"slides", "slides_2", "screenid", false},
	{"slideshow_user", "slideshow_user_1", "slideshowid,userid", true},
	{"slideshow_usrgrp", "slideshow_usrgrp_1", "slideshowid,usrgrpid", true},
	{"slideshows", "slideshows_1", "name", true},
	{"sysmap_element_url", "sysmap_element_url_1", "selementid,name", true},
	{"sysmap_url", "sysmap_url_1", "sysmapid,name", true},
	{"sysmap_user", "sysmap_user_1", "sysmapid,userid", true},
	{"sysmap_usrgrp", "sysmap_usrgrp_1", "sysmapid,usrgrpid", true},
	{"sysmaps", "sysmaps_1", "name", true},
	{"sysmaps", "sysmaps_2", "backgroundid", false},
	{"sysmaps", "sysmaps_3", "iconmapid", false},
	{"sysmaps_elements", "sysmaps_elements_1", "sysmapid", false},
	{"sysmaps_elements", "sysmaps_elements_2", "iconid_off", false},
	{"sysmaps_elements", "sysmaps_elements_3", "iconid_on", false},
	{"sysmaps_elements", "sysmaps_elements_4", "iconid_disabled", false},
	{"sysmaps_elements", "sysmaps_elements_5", "iconid_maintenance", false},
	{"sysmaps_link_triggers", "sysmaps_link_triggers_1", "linkid,triggerid", true},
	{"sysmaps_link_triggers", "sysmaps_link_triggers_2", "triggerid", false},
	{"sysmaps_links", "sysmaps_links_1", "sysmapid", false},
	{"sysmaps_links", "sysmaps_links_2", "selementid1", false},
	{"sysmaps_links", "sysmaps_links_3", "selementid2", false},
	{"trigger_depends", "trigger_depends_1", "triggerid_down,triggerid_up", true},
	{"trigger_depends", "trigger_depends_2", "triggerid_up", false},
	{"trigger_discovery", "trigger_discovery_1", "parent_triggerid", false},
	{"triggers", "triggers_1", "status", false},
	{"triggers", "triggers_2", "value,lastchange", false},
	{"triggers", "triggers_3", "templateid", false},
	{"users", "users_1", "alias", true},
	{"users_groups", "users_groups_1", "usrgrpid,userid", true},
	{"users_groups", "users_groups_2", "userid", false},
	{"usrgrp", "usrgrp_1", "name", true},
	{"valuemaps", "valuemaps_1", "name", true},
};

/* Tables whose rows must never be refused because their item was deleted: history is
 * written after the configuration cache was synchronised, and the housekeeper removes
 * the rows of deleted items itself.  Escalations neither: the escalator's work rows never
 * had constraints in the databases the upgrade brings up to date (its patches drop the
 * index such a key would need), so a new database is like an upgraded one. */
const char *const tables_without_foreign_keys[] = {
	"history", "history_uint", "history_str", "history_log", "history_text",
	"trends", "trends_uint", "proxy_history", "escalations",
};

/* Constraint numbers that later upgrades use and that differ from the position of the
 * reference among the table's references. */
struct fk_number
{
	const char *table;
	const char *field;
	// Replaces the running position in the constraint name, as the 3 in c_screens_3.
	int number;
};

// By position, userid would be number 2 in screens (after templateid) and number 1 in slideshows,
// where it is the only reference.
const fk_number fk_numbers[] = {
	{"screens", "userid", 3},
	{"slideshows", "userid", 3},
};

// Splits "hostid,name" into hostid and name. Empty pieces are dropped, so an empty list gives an
// empty vector and callers must check before they take element 0.
std::vector<std::string> split_columns(const char *list)
{
	std::vector<std::string> columns;
	std::string cur;

	for (const char *p = list; ; p++)
	{
		// The terminator counts as a separator, so the last column is stored by the same code as
		// the others before the loop ends.
		if ('\0' == *p || ',' == *p)
		{
			if (!cur.empty())
				columns.push_back(cur);
			cur.clear();

			if ('\0' == *p)
				break;
		}
		else
			cur += *p;
	}

	return columns;
}

// Quoting keeps names such as groups, a reserved word in MySQL 8, usable as identifiers. A
// backtick inside a name is not doubled, so schema names must not contain one.
std::string quote_ident(const std::string &name)
{
	return "`" + name + "`";
}

// Turns "itemid,clock" into the two names in backticks with a comma between them, ready to stand
// inside the parentheses of a key.
std::string quoted_column_list(const std::string &list)
{
	std::string out;

	for (const std::string &c : split_columns(list.c_str()))
	{
		if (!out.empty())
			out += ",";
		out += quote_ident(c);
	}

	return out;
}

/* a string literal that means the same whatever the server's escape mode: quotes are
 * doubled and backslashes are refused by the caller */
std::string sql_literal(const char *text)
{
	std::string out = "'";

	for (const char *p = text; '\0' != *p; p++)
	{
		// The extra quote goes in before the character itself, so it's becomes 'it''s'.
		if ('\'' == *p)
			out += '\'';
		out += *p;
	}

	return out + "'";
}

// Names the schema type, not the SQL type: text and shorttext, or uint and id, stay distinct here
// although vrl_schema_column_type maps each pair to one column type. A new type constant needs a
// case in both functions.
const char *type_name(unsigned char type)
{
	switch (type)
	{
		case VRL_DB_TYPE_INT:
			return "int";
		case VRL_DB_TYPE_CHAR:
			return "char";
		case VRL_DB_TYPE_FLOAT:
			return "float";
		case VRL_DB_TYPE_BLOB:
			return "blob";
		case VRL_DB_TYPE_TEXT:
			return "text";
		case VRL_DB_TYPE_UINT:
			return "uint";
		case VRL_DB_TYPE_ID:
			return "id";
		case VRL_DB_TYPE_SHORTTEXT:
			return "shorttext";
		case VRL_DB_TYPE_LONGTEXT:
			return "longtext";
	}

	return "unknown";
}

// Reads the number at the end of an index name: items_6 of table items gives 6. A name of another
// form gives 0, which never raises the maximum the caller keeps; for table hosts, hosts_groups_1
// gives 0 because "groups_1" is not all digits.
int index_number(const std::string &table, const std::string &name)
{
	std::string prefix = table + "_";

	if (0 != name.compare(0, prefix.size(), prefix) || name.size() == prefix.size())
		return 0;

	int n = 0;

	for (size_t i = prefix.size(); i < name.size(); i++)
	{
		if ('0' > name[i] || '9' < name[i])
			return 0;
		n = n * 10 + (name[i] - '0');
	}

	return n;
}

// Compares the whole first column, not a text prefix. Only the leading column counts because
// InnoDB needs the referencing field first in an index that serves a foreign key:
// "application_prototypeid,itemid" does not serve itemid.
bool first_column_is(const std::string &columns, const char *field)
{
	std::vector<std::string> c = split_columns(columns.c_str());

	return !c.empty() && c[0] == field;
}

// Overwrites out with one column line, so the caller can reuse the same string for the next field.
// For items.history it yields the name in backticks followed by: integer default '90' not null. A
// null default_value means no default clause at all, which differs from an empty default. After a
// false return out holds an unfinished line and must not be used.
bool column_definition(const vrl_db_field_t *field, std::string &out, std::string &error)
{
	out = "\t" + quote_ident(field->name) + " " + vrl_schema_column_type(field);

	/* text columns carry their stored default too (MariaDB allows it), so that a row
	 * inserted without naming one gets what the column holds by default instead of
	 * failing in strict mode */
	if (nullptr != field->default_value)
	{
		// A backslash starts an escape in the server's usual mode but is an ordinary character
		// under NO_BACKSLASH_ESCAPES, so no single spelling would suit both.
		if (nullptr != strchr(field->default_value, '\\'))
		{
			error = std::string("default of field \"") + field->name + "\" holds a backslash";
			return false;
		}

		out += " default " + sql_literal(field->default_value);
	}

	if (0 != (field->flags & VRL_DB_FLAG_NOTNULL))
		out += " not null";

	return true;
}

// Appends one complete statement to sql. The indexes are worked out before anything is written,
// but a bad column default is found midway and leaves a partial statement behind, so sql is only
// usable when the result is true.
bool create_table_sql(const vrl_db_table_t *table, std::string &sql, std::string &error)
{
	std::vector<vrl_schema_index_t> indexes;
	std::string def;

	if (!vrl_schema_table_indexes(table, indexes, error))
		return false;

	sql += "create table " + quote_ident(table->table) + " (\n";

	// The field array ends with an empty entry whose name is null; without it this walk would run
	// past the table's fields.
	for (const vrl_db_field_t *f = table->fields; nullptr != f->name; f++)
	{
		if (!column_definition(f, def, error))
		{
			// column_definition knows only the field, so the table name is put in front here.
			error = std::string("table \"") + table->table + "\": " + error;
			return false;
		}

		// Separators are written before an item, not after it. The keys below begin with a comma
		// for the same reason, which relies on the table having at least one column.
		if (f != table->fields)
			sql += ",\n";
		sql += def;
	}

	// An empty recid means the table gets no primary key; "itemid,clock", as in trends, gives a
	// composite one.
	if ('\0' != *table->recid)
		sql += ",\n\tprimary key (" + quoted_column_list(table->recid) + ")";

	for (const vrl_schema_index_t &i : indexes)
	{
		sql += std::string(",\n\t") + (i.unique ? "unique key " : "key ") + quote_ident(i.name) + " (" +
				quoted_column_list(i.columns) + ")";
	}

	// InnoDB is needed for the foreign keys added later. The binary collation makes comparisons
	// case-sensitive, so a unique key on name accepts both "Web" and "web".
	sql += "\n) engine=InnoDB default charset=utf8mb4 collate=utf8mb4_bin;\n\n";

	return true;
}

// Writes a single alter table with one clause per constraint, for example c_alerts_1 on actionid
// referencing actions. The referenced tables must exist by then, so this runs only after the
// create statements.
void foreign_keys_sql(const vrl_db_table_t *table, std::string &sql)
{
	std::vector<vrl_schema_fk_t> fks = vrl_schema_table_foreign_keys(table);

	// Without a clause to add, an alter table statement would have no purpose, so such a table
	// adds nothing to the output.
	if (fks.empty())
		return;

	sql += "alter table " + quote_ident(table->table);

	for (size_t i = 0; i < fks.size(); i++)
	{
		const vrl_db_field_t *f = fks[i].field;

		sql += std::string(0 == i ? "\n\t" : ",\n\t") + "add constraint " + quote_ident(fks[i].name) +
				" foreign key (" + quote_ident(f->name) + ") references " + quote_ident(f->fk_table) +
				" (" + quote_ident(f->fk_field) + ")";

		// Without this clause the database refuses to delete a referenced row while rows still
		// point to it.
		if (0 != (f->fk_flags & VRL_DB_FK_CASCADE_DELETE))
			sql += " on delete cascade";
	}

	sql += ";\n";
}

}	/* namespace */

std::string vrl_schema_column_type(const vrl_db_field_t *field)
{
	switch (field->type)
	{
		case VRL_DB_TYPE_INT:
			return "integer";
		case VRL_DB_TYPE_CHAR:
			// The schema length is used for this type only; the others have a fixed SQL type
			// whatever their length says.
			return "varchar(" + std::to_string(field->length) + ")";
		case VRL_DB_TYPE_FLOAT:
			// Sixteen digits in all, four of them after the point, which leaves twelve before it.
			return "double(16,4)";
		case VRL_DB_TYPE_BLOB:
			return "longblob";
		case VRL_DB_TYPE_TEXT:
		case VRL_DB_TYPE_SHORTTEXT:
			return "text";
		case VRL_DB_TYPE_UINT:
		case VRL_DB_TYPE_ID:
			// Record ids and the fields that reference them must come out as the same type, or the
			// database rejects the foreign key.
			return "bigint unsigned";
		case VRL_DB_TYPE_LONGTEXT:
			return "longtext";
	}

	return "";
}

// Matches the exact name, which is why trends and trends_uint are listed separately. Index and
// constraint building both ask this function, so excluding a table drops its constraints and the
// indexes made for them together.
bool vrl_schema_table_has_foreign_keys(const char *table)
{
	for (const char *name : tables_without_foreign_keys)
	{
		if (0 == strcmp(name, table))
			return false;
	}

	return true;
}

// Builds the list in three stages: named indexes, then the unique key if no named one provides it,
// then indexes for references still uncovered. The order matters, because each later stage looks
// at what the earlier ones added. On false the vector may be partly filled.
bool vrl_schema_table_indexes(const vrl_db_table_t *table, std::vector<vrl_schema_index_t> &indexes,
		std::string &error)
{
	// Highest number in use, not a count: items has five named indexes but they run up to items_6,
	// so counting would produce a name that is already taken.
	int last = 0;

	indexes.clear();

	for (const named_index &i : named_indexes)
	{
		if (0 != strcmp(i.table, table->table))
			continue;

		for (const std::string &c : split_columns(i.columns))
		{
			// Catches a misspelt or removed column while the SQL is generated, instead of when the
			// database loads it.
			if (nullptr == DBget_field(table, c.c_str()))
			{
				error = std::string("index \"") + i.name + "\" names column \"" + c +
						"\" that table \"" + table->table + "\" lacks";
				return false;
			}
		}

		indexes.push_back({i.name, i.columns, i.unique});

		if (last < index_number(table->table, i.name))
			last = index_number(table->table, i.name);
	}

	if (nullptr != table->uniq)
	{
		bool found = false;

		for (const vrl_schema_index_t &i : indexes)
		{
			// Both conditions are needed: a plain index on the same columns does not enforce
			// uniqueness, and the same columns in another order form a different key.
			if (i.unique && i.columns == table->uniq)
				found = true;
		}

		// Takes the number after the highest one; a missing unique key of a table whose last index
		// is applications_2 would become applications_3.
		if (!found)
			indexes.push_back({std::string(table->table) + "_" + std::to_string(++last), table->uniq, true});
	}

	/* the foreign keys need an index that starts with the referencing field; it is named
	 * after its constraint, as the database names the index it makes for a constraint
	 * that has none, so that a database whose keys were added by the upgrade is alike */
	if (!vrl_schema_table_has_foreign_keys(table->table))
		return true;

	// May be empty, as split_columns returns nothing for a table without a record id; hence the
	// check before element 0 is read below.
	std::vector<std::string> recid = split_columns(table->recid);
	std::vector<vrl_schema_fk_t> fks = vrl_schema_table_foreign_keys(table);

	for (const vrl_db_field_t *f = table->fields; nullptr != f->name; f++)
	{
		if (nullptr == f->fk_table)
			continue;

		// The primary key already starts with this field, as graphid does in graph_discovery, so
		// another index would be redundant.
		if (!recid.empty() && recid[0] == f->name)
			continue;

		bool covered = false;

		for (const vrl_schema_index_t &i : indexes)
		{
			// Also sees indexes added earlier in this same loop.
			if (first_column_is(i.columns, f->name))
				covered = true;
		}

		if (covered)
			continue;

		std::string name;

		for (const vrl_schema_fk_t &fk : fks)
		{
			// Compares addresses, not names: both functions walk the same field array of the
			// table, so the pointer identifies the field. A reference that gets here has an entry
			// in fks because both loops select fields by fk_table.
			if (fk.field == f)
				name = fk.name;
		}

		// In group_prototype, hostid is covered by group_prototype_1, while groupid and templateid
		// get plain indexes named c_group_prototype_2 and c_group_prototype_3.
		indexes.push_back({name, f->name, false});
	}

	return true;
}

// Numbers the references in field order, starting at 1. Reordering fields or inserting a reference
// in the middle therefore renames the constraints after it. The returned entries point into the
// caller's table and are valid only as long as that table is.
std::vector<vrl_schema_fk_t> vrl_schema_table_foreign_keys(const vrl_db_table_t *table)
{
	std::vector<vrl_schema_fk_t> fks;
	// Numbers already given out in this table. An override can take the position of a later
	// reference: if screens had a third one, userid would hold 3 and the new one would move on to
	// 4.
	std::set<int> used;
	int n = 0;

	if (!vrl_schema_table_has_foreign_keys(table->table))
		return fks;

	for (const vrl_db_field_t *f = table->fields; nullptr != f->name; f++)
	{
		if (nullptr == f->fk_table)
			continue;

		// The position advances even when an override replaces the number, so the references that
		// follow keep their own positions.
		int number = ++n;

		for (const fk_number &o : fk_numbers)
		{
			if (0 == strcmp(o.table, table->table) && 0 == strcmp(o.field, f->name))
				number = o.number;
		}

		/* never two constraints of one name, whatever the overrides say */
		while (0 != used.count(number))
			number++;
		used.insert(number);

		fks.push_back({std::string("c_") + table->table + "_" + std::to_string(number), f});
	}

	return fks;
}

// Gives 32 characters, exactly the length of users.passwd. Empty text skips the loop and yields
// the digest of an empty message.
std::string vrl_schema_md5_hex(const std::string &text)
{
	static const char hex[] = "0123456789abcdef";
	vrl_md5_state_t state;
	vrl_md5_byte_t digest[VRL_MD5_DIGEST_SIZE];
	std::string out;

	vrl_md5_init(&state);

	/* the digest takes its input in int-sized runs */
	for (size_t done = 0, run; done < text.size(); done += run)
	{
		// A text of 3000000000 bytes goes in as runs of 2147483647 and 852516353; casting the full
		// size to int would not preserve it.
		run = std::min(text.size() - done, (size_t)INT_MAX);
		vrl_md5_append(&state, reinterpret_cast<const vrl_md5_byte_t *>(text.data() + done), (int)run);
	}

	vrl_md5_finish(&state, digest);

	for (vrl_md5_byte_t b : digest)
	{
		// High four bits first, so the byte 0xAF is written as "af".
		out += hex[b >> 4];
		out += hex[b & 15];
	}

	return out;
}

// Replaces whatever sql held before. If a table fails, the text built so far stays in sql and
// error says why, so the caller must check the result before using the output.
bool vrl_schema_sql(const std::string &admin_password, std::string &sql, std::string &error)
{
	const std::string version = std::to_string(VRL_SCHEMA_VERSION);

	// The connection character set is fixed at the start so that the literals below are read as
	// utf8mb4 whatever the client's default is.
	sql = "-- Empty Vorlan database, version " + version + " (MariaDB/MySQL).\n"
			"-- Load it into a new database, e.g. one created with\n"
			"-- create database vorlan character set utf8mb4 collate utf8mb4_bin;\n\n"
			"set names utf8mb4;\n\n";

	// The table array, like the field arrays, ends with an empty entry, recognised by its null
	// name.
	for (const vrl_db_table_t *t = tables; nullptr != t->table; t++)
	{
		if (!create_table_sql(t, sql, error))
			return false;
	}

	for (const vrl_db_table_t *t = tables; nullptr != t->table; t++)
		foreign_keys_sql(t, sql);

	sql += "\ninsert into `dbversion` (`mandatory`,`optional`) values (" + version + "," + version + ");\n";
	// The constraints are already active when these inserts run, so referenced rows come first:
	// the config row points to group 1 and user group 1, and users_groups points to the user and
	// the user group.
	sql += "insert into `groups` (`groupid`,`name`,`internal`) values (1,'Discovered hosts',1);\n";
	sql += "insert into `usrgrp` (`usrgrpid`,`name`) values (1,'Vorlan administrators');\n";
	// discovery_groupid must be named because it is not null and has no default; the settings left
	// out take their column defaults.
	sql += "insert into `config` (`configid`,`alert_usrgrpid`,`discovery_groupid`) values (1,1,1);\n";
	// Only the digest of the password reaches the SQL text. The final 3 is the user type and
	// overrides the column default of 1, making this the super-admin.
	sql += "insert into `users` (`userid`,`alias`,`name`,`surname`,`passwd`,`type`) values (1," +
			sql_literal(VRL_SCHEMA_ADMIN_ALIAS) + ",'Vorlan','Administrator'," +
			sql_literal(vrl_schema_md5_hex(admin_password).c_str()) + ",3);\n";
	sql += "insert into `users_groups` (`id`,`usrgrpid`,`userid`) values (1,1,1);\n";

	return true;
}

// Walks the same arrays as the SQL builder, so lines come out in table and column order. The width
// of graphs, for instance, gives graphs, width, int, 0, 900, 1 separated by tabs.
std::string vrl_schema_list_columns()
{
	std::string out;

	for (const vrl_db_table_t *t = tables; nullptr != t->table; t++)
	{
		for (const vrl_db_field_t *f = t->fields; nullptr != f->name; f++)
		{
			// The \N marker keeps a missing default distinct from an empty one. Defaults are
			// written unescaped, so a tab or newline inside one would break the line format.
			out += std::string(t->table) + "\t" + f->name + "\t" + type_name(f->type) + "\t" +
					std::to_string(f->length) + "\t" +
					(nullptr == f->default_value ? "\\N" : f->default_value) + "\t" +
					(0 != (f->flags & VRL_DB_FLAG_NOTNULL) ? "1" : "0") + "\n";
		}
	}

	return out;
}
