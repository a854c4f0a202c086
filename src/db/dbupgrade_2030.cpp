// The patches of the 2.4 series (2030000 to 2030118, and 2040000 of its maintenance
// releases): the discovery link tables are rebuilt, discovery rules get conditions, the
// distributed setup of nodes goes (other nodes' rows are renamed or deleted, ids loses its
// node column), fifteen names become unique, and the operators of trigger expressions and
// calculated formulas become words.  The upgrade driver in dbupgrade.cpp runs them in order.
#include "db/dbupgrade_local.h"
#include "db/db.h"
#include "common/key.h"

#include <cstring>
#include <string>

/******************************************************************************
 * names made unique                                                          *
 ******************************************************************************/

int check_data_uniqueness(const char *table_name, const char *field_name)
{
	// The grouping query returns one row for each value that occurs more than once, so a name
	// shared by five rows is reported once, not five times. A failed query also gives FAIL, so the
	// caller cannot tell it from duplicates except by the log.
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	if (nullptr == (result = DBselect("select %s from %s group by %s having count(*)>1", field_name, table_name,
			field_name)))
	{
		return FAIL;
	}

	// A duplicate does not end the loop. One failed run therefore names all duplicated values of
	// the column, and the administrator can clear them before the next start.
	while (nullptr != (row = DBfetch(result)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "Duplicate data \"%s\" for field \"%s\" is found in table \"%s\". Remove it"
				" manually and restart the process.", VRL_NULL2STR(row[0]), field_name, table_name);
		ret = FAIL;
	}

	DBfree_result(result);

	return ret;
}

/******************************************************************************
 * the rows of other nodes                                                    *
 ******************************************************************************/

/* the record ids of a distributed setup carry the number of the node that made the row */
#define NODE_ID_RANGE ((uint64_t)100000000000000)

/* SUCCEED with the local node's number (0 in a database that was not distributed) */
static int get_local_nodeid(int *nodeid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	// A failed query and a missing row are kept apart: the first returns FAIL and leaves *nodeid
	// unset, the second stores 0 and succeeds. The table read here is dropped by patch 2030066, so
	// the callers have to run before that one.
	if (nullptr == (result = DBselect("select nodeid from nodes where nodetype=1")))
		return FAIL;

	*nodeid = (nullptr != (row = DBfetch(result)) && nullptr != row[0] ? atoi(row[0]) : 0);
	// The number is parsed above, before the result is freed, because the row's text belongs to
	// the result.
	DBfree_result(result);

	return SUCCEED;
}

/* a failed update fails the patch here too, instead of being left to the version update */
int dm_rename_slave_data(const char *table_name, const char *key_name, const char *field_name, int field_length)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t first;
	int local_nodeid, ret = SUCCEED;

	if (SUCCEED != get_local_nodeid(&local_nodeid))
		return FAIL;

	// Without a local node there are no foreign rows to mark, and the names stay as they are.
	if (0 == local_nodeid)
		return SUCCEED;

	// The local node owns one block of ids. For node 2 it starts at 200000000000000 and ends at
	// 299999999999999. The product needs 64 bits, which the type of NODE_ID_RANGE provides.
	first = (uint64_t)local_nodeid * NODE_ID_RANGE;

	// "between" includes both ends, hence the -1: without it the first id of the next node would
	// count as local. The rows that come back belong to other nodes.
	if (nullptr == (result = DBselect("select %s,%s from %s where not %s between " VRL_FS_UI64 " and " VRL_FS_UI64
			" order by %s", key_name, field_name, table_name, key_name, first, first + NODE_ID_RANGE - 1,
			key_name)))
	{
		return FAIL;
	}

	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		// Integer division recovers the node from the id: 300000000000007 gives 3, so "Web"
		// becomes "N3_Web". Two nodes that used the same name no longer clash, which the unique
		// indexes from patch 2030067 on depend on. The id itself is not changed, so a second pass
		// over the same column would add the prefix again.
		uint64_t id = DBpatch_row_id(row[0]);
		int nodeid = (int)(id / NODE_ID_RANGE);
		// For a macro the two leading characters are skipped and written again before the prefix:
		// "{$HOST}" of node 3 becomes "{$N3_HOST}". A text of two characters or fewer is skipped
		// whole, so the pointer stops at its terminator and never passes it.
		char *name;

		/* a global macro keeps its "{$" in front of the node prefix */
		if (0 == strcmp(table_name, "globalmacro"))
			name = vrl_dsprintf(nullptr, "{$N%d_%s", nodeid, row[1] + (2 < strlen(row[1]) ? 2 : strlen(row[1])));
		else
			name = vrl_dsprintf(nullptr, "N%d_%s", nodeid, row[1]);

		// The prefix makes the name longer than the stored one, so the column's length goes along
		// with it. A failure is kept in ret and ends the loop at its next test, after the name has
		// been freed.
		ret = DBpatch_update_text(table_name, field_name, name, (size_t)field_length, key_name, id);
		vrl_free(name);
	}

	DBfree_result(result);

	return ret;
}

/* 2030065: the global settings of other nodes go */
static int DBpatch_2030065(void)
{
	uint64_t first;
	int local_nodeid;

	if (SUCCEED != get_local_nodeid(&local_nodeid))
		return FAIL;

	// A database without a local node keeps its settings, and nothing is deleted.
	if (0 == local_nodeid)
		return SUCCEED;

	// This is the same block of ids as in dm_rename_slave_data; rows of config outside it are
	// deleted instead of renamed. The patch needs the nodes table, so it has to stay ahead of
	// 2030066.
	first = (uint64_t)local_nodeid * NODE_ID_RANGE;

	// Only a result below VRL_DB_OK is a failure. A database with no settings of other nodes
	// passes as well.
	if (VRL_DB_OK > DBexecute("delete from config where not configid between " VRL_FS_UI64 " and " VRL_FS_UI64,
			first, first + NODE_ID_RANGE - 1))
	{
		return FAIL;
	}

	return SUCCEED;
}

/******************************************************************************
 * 2030024: discovery rule filters                                            *
 ******************************************************************************/

/* the one "macro:value" filter of a discovery rule becomes its first condition */
static int DBpatch_2030024(void)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	/* the discovery rules */
	if (nullptr == (result = DBselect("select itemid,filter from items where filter<>'' and flags=1")))
		return FAIL;

	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		// The first colon is the separator, so the value may contain more of them: "{#NAME}:a:b"
		// gives the macro "{#NAME}" and the value "a:b".
		const char *colon = strchr(row[1], ':');
		char *macro_esc, *value_esc;
		uint64_t itemid;

		// A text without a colon, or with nothing but the colon, yields no condition. Its rule
		// then has none, as patch 2030026 drops the filter column afterwards.
		if (nullptr == colon || 0 == strcmp(row[1], ":"))
			continue;

		// The item's id serves as the condition's id too. That keeps the key unique without asking
		// for new ids, since a rule had one filter and so gets at most one row here.
		itemid = DBpatch_row_id(row[0]);
		// The macro is copied into a string of its own because it ends at the colon and not at a
		// terminator; the value runs to the end of the column and needs no copy. The temporary
		// lives until the call returns.
		macro_esc = DBdyn_escape_string(std::string(row[1], (size_t)(colon - row[1])).c_str());
		value_esc = DBdyn_escape_string(colon + 1);

		// The operator is not listed, so the row takes the default 8 from table_item_condition.
		if (VRL_DB_OK > DBexecute("insert into item_condition (item_conditionid,itemid,macro,value) values"
				" (" VRL_FS_UI64 "," VRL_FS_UI64 ",'%s','%s')", itemid, itemid, macro_esc, value_esc))
		{
			ret = FAIL;
		}

		// Both escaped copies are released on failure too, since ret is only tested at the head of
		// the loop.
		vrl_free(value_esc);
		vrl_free(macro_esc);
	}

	DBfree_result(result);

	return ret;
}

/******************************************************************************
 * 2030094 and 2030095: operators become words                                *
 ******************************************************************************/

/* the longest trigger expression and calculated formula, in characters */
#define TRIGGER_EXPRESSION_LEN 2048
#define ITEM_PARAM_LEN 65535

/* "#" stays the start of a macro such as {#NAME}; anywhere else it was "not equal" */
static void convert_hash(std::string &out)
{
	// The decision rests on the last character written, not on the source text. In "{13}#0" that
	// is "}", so the result is "{13}<>0", while in "{#NAME}" it is "{" and the sign stays. At the
	// very start nothing has been written, and the sign counts as an operator.
	if (!out.empty() && '{' == out.back())
		out += '#';
	else
		out += "<>";
}

/* a trigger expression's "#", "&" and "|" become "<>", " and " and " or ", wherever they
 * stand; runs of blanks shrink to one and leading blanks go */
static std::string convert_trigger_expression(const char *expression)
{
	std::string out;

	for (const char *p = expression; '\0' != *p; p++)
	{
		// For example, "{1}=0&{2}#5" becomes "{1}=0 and {2}<>5". Text that has already been
		// converted comes out the same, because the words and "<>" contain none of the characters
		// replaced here.
		switch (*p)
		{
			case '#':
				convert_hash(out);
				break;
			case '&':
			case '|':
				// A blank is added only if none has been written yet, so "a & b" and "a&b" both
				// give "a and b".
				if (!out.empty() && ' ' != out.back())
					out += ' ';

				out += ('&' == *p ? "and" : "or");

				// Looking one character ahead stays inside the text, as the last character is
				// followed by the terminator. If a blank follows, it is left for the blank case to
				// write.
				if (' ' != p[1])
					out += ' ';
				break;
			case ' ':
				if (!out.empty() && ' ' != out.back())
					out += ' ';
				break;
			default:
				out += *p;
		}
	}

	return out;
}

// Formulas may run over several lines, so tabs and line breaks separate words here just as blanks
// do.
static bool is_formula_space(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

/* the same for a calculated item's formula, except inside function calls, whose item keys
 * and parameters stay as they are */
static std::string convert_calculated_formula(const char *formula)
{
	std::string out;

	for (const char *p = formula; '\0' != *p;)
	{
		const char *call_end = p;

		switch (*p)
		{
			case ' ':
				// A blank after any white space is dropped, including one after a line break, so
				// the blanks that indent a continued line go. Tabs and line breaks themselves are
				// copied one by one below.
				if (!out.empty() && !is_formula_space(out.back()))
					out += ' ';
				p++;
				continue;
			case '\t':
			case '\r':
			case '\n':
				out += *p++;
				continue;
			case '#':
				convert_hash(out);
				p++;
				continue;
			case '&':
			case '|':
				if (!out.empty() && !is_formula_space(out.back()))
					out += ' ';

				out += ('&' == *p ? "and" : "or");

				// Unlike in trigger expressions, an operator at the very end gets no blank after
				// it, and a tab or line break that follows is separation enough.
				if (!is_formula_space(p[1]) && '\0' != p[1])
					out += ' ';
				p++;
				continue;
		}

		// At any other character a function call may start. If one does, it is copied whole and p
		// jumps behind it, so the switch never sees its parameters: in last("k[a&b]",#3)#0 only
		// the final "#" changes, giving last("k[a&b]",#3)<>0. Otherwise a single character is
		// copied and the next one is tried.
		if (SUCCEED == parse_function(&call_end, nullptr, nullptr))
		{
			out.append(p, (size_t)(call_end - p));
			p = call_end;
		}
		else
			out += *p++;
	}

	return out;
}

/* rewrites one text column of every selected row; rows whose result is too long stay */
static int convert_rows(const char *select, const char *update_table, const char *update_field,
		const char *key_field, std::string (*convert)(const char *), size_t max_len, const char *what)
{
	// The select must return the key in its first column and the text in its second, and the key
	// must identify one row of update_table.
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	// The query passes through "%s" so that a percent sign in it is not taken for a format.
	if (nullptr == (result = DBselect("%s", select)))
		return FAIL;

	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		std::string converted = convert(row[1]);

		// The limit counts characters, not bytes, and a result of exactly max_len still fits. An
		// expression of 2047 characters with one "&" and no blanks around it grows by four to
		// 2051, over the limit of 2048. Its row keeps the old operators and the patch still
		// succeeds, so the warning is the only trace of it.
		if (max_len < vrl_strlen_utf8(converted.c_str()))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot convert %s \"%s\": resulting expression is too long", what,
					row[1]);
			continue;
		}

		// Rows without anything to convert are not written.
		if (converted != row[1])
		{
			// The length was checked above, so 0 is passed here where dm_rename_slave_data passes
			// the column's length.
			ret = DBpatch_update_text(update_table, update_field, converted.c_str(), 0, key_field,
					DBpatch_row_id(row[0]));
		}
	}

	DBfree_result(result);

	return ret;
}

static int DBpatch_2030094(void)
{
	return convert_rows("select triggerid,expression from triggers", "triggers", "expression", "triggerid",
			convert_trigger_expression, TRIGGER_EXPRESSION_LEN, "trigger expression");
}

static int DBpatch_2030095(void)
{
	// The fixed part of the query has 43 characters and a 32-bit int takes at most 11, so 55 bytes
	// with the terminator fit. The type condition matters: the params of other item types are not
	// formulas and must not be rewritten.
	char select[64];

	vrl_snprintf(select, sizeof(select), "select itemid,params from items where type=%d", VRL_ITEM_TYPE_CALCULATED);

	return convert_rows(select, "items", "params", "itemid", convert_calculated_formula, ITEM_PARAM_LEN,
			"calculated item expression");
}

// Holds the links while patches 2030004 to 2030008 drop and rebuild the real table. It has no
// primary key and is dropped once the rows are copied back.
static const vrl_db_table_t table_trigger_discovery_tmp = {"trigger_discovery_tmp", "", 0, {
		field_id("triggerid", N),
		field_id("parent_triggerid", N),
		{}
	}, nullptr};

// The copying inserts name no target columns, so the order of the fields here must match the order
// in their selects. With triggerid as the key, a trigger can have one parent only. Deleting the
// trigger removes its link through the cascading foreign key; the reference to the parent does not
// cascade.
static const vrl_db_table_t table_trigger_discovery = {"trigger_discovery", "triggerid", 0, {
		field_id("triggerid", N),
		field_id("parent_triggerid", N),
		{}
	}, nullptr};

// Does for graphs what trigger_discovery_tmp does for triggers, between patches 2030012 and
// 2030020.
static const vrl_db_table_t table_graph_discovery_tmp = {"graph_discovery_tmp", "", 0, {
		field_id("graphid", N),
		field_id("parent_graphid", N),
		{}
	}, nullptr};

static const vrl_db_table_t table_graph_discovery = {"graph_discovery", "graphid", 0, {
		field_id("graphid", N),
		field_id("parent_graphid", N),
		{}
	}, nullptr};

// Patch 2030024 relies on the default of operator. The foreign key added by 2030023 cascades, so
// conditions go when their item is deleted.
static const vrl_db_table_t table_item_condition = {"item_condition", "item_conditionid", 0, {
		field_id("item_conditionid", N),
		field_id("itemid", N),
		field_int("operator", "8", N),
		field_char("macro", 64, "", N),
		field_char("value", 255, "", N),
		{}
	}, nullptr};

// Patch 2030039 drops the old table and 2030040 creates this one without copying rows, so it
// starts empty.
static const vrl_db_table_t table_ids = {"ids", "table_name,field_name", 0, {
		field_char("table_name", 64, "", N),
		field_char("field_name", 64, "", N),
		field_id("nextid", N),
		{}
	}, nullptr};

// The order carries dependencies. Filters are converted before their column is dropped, names of
// other nodes are prefixed before nodes goes, and the unique indexes come after both. Where a
// unique index reuses the name of an existing one, such as globalmacro_1, the old index is dropped
// first. Numbers rise but may leave a gap, as after 2030081. The renames of hosts use the limit of
// 64 because those columns are widened to 128 only by 2030116 and 2030117.
const vrl_dbpatch_t vrl_dbpatches_2030[] = {
	patch_noop(2030000, MANDATORY),
	patch_set_default(2030001, MANDATORY, "timeperiods", field_int("every", "1", N)),
	patch_create_table(2030002, MANDATORY, &table_trigger_discovery_tmp),
	patch_sql(2030003, MANDATORY,
			"insert into trigger_discovery_tmp (select triggerid,parent_triggerid from"
			" trigger_discovery)"),
	patch_drop_table(2030004, MANDATORY, "trigger_discovery"),
	patch_create_table(2030005, MANDATORY, &table_trigger_discovery),
	patch_create_index(2030006, MANDATORY, "trigger_discovery",
			"trigger_discovery_1", "parent_triggerid", 0),
	patch_add_foreign_key(2030007, MANDATORY, "trigger_discovery",
			1, field_ref("triggerid", "triggers", "triggerid", CASCADE)),
	patch_add_foreign_key(2030008, MANDATORY, "trigger_discovery",
			2, field_ref("parent_triggerid", "triggers", "triggerid", 0)),
	patch_sql(2030009, MANDATORY,
			"insert into trigger_discovery (select triggerid,parent_triggerid from"
			" trigger_discovery_tmp)"),
	patch_drop_table(2030010, MANDATORY, "trigger_discovery_tmp"),
	patch_add_field(2030011, MANDATORY, "sysmaps_elements", field_char("application", 255, "", N)),
	patch_create_table(2030012, MANDATORY, &table_graph_discovery_tmp),
	patch_sql(2030013, MANDATORY,
			"insert into graph_discovery_tmp (select graphid,parent_graphid from"
			" graph_discovery)"),
	patch_drop_table(2030014, MANDATORY, "graph_discovery"),
	patch_create_table(2030015, MANDATORY, &table_graph_discovery),
	patch_create_index(2030016, MANDATORY, "graph_discovery", "graph_discovery_1", "parent_graphid", 0),
	patch_add_foreign_key(2030017, MANDATORY, "graph_discovery",
			1, field_ref("graphid", "graphs", "graphid", CASCADE)),
	patch_add_foreign_key(2030018, MANDATORY, "graph_discovery",
			2, field_ref("parent_graphid", "graphs", "graphid", 0)),
	patch_sql(2030019, MANDATORY,
			"insert into graph_discovery (select graphid,parent_graphid from"
			" graph_discovery_tmp)"),
	patch_drop_table(2030020, MANDATORY, "graph_discovery_tmp"),
	patch_create_table(2030021, MANDATORY, &table_item_condition),
	patch_create_index(2030022, MANDATORY, "item_condition", "item_condition_1", "itemid", 0),
	patch_add_foreign_key(2030023, MANDATORY, "item_condition",
			1, field_ref("itemid", "items", "itemid", CASCADE)),
	patch_function(2030024, MANDATORY, DBpatch_2030024),
	patch_add_field(2030025, MANDATORY, "items", field_int("evaltype", "0", N)),
	patch_drop_field(2030026, MANDATORY, "items", "filter"),
	patch_set_default(2030027, MANDATORY, "items", field_char("formula", 255, "", N)),
	patch_sql(2030028, MANDATORY, "update items set formula='' where flags=1"),
	patch_sql(2030029, MANDATORY, "update screens_items set sort_triggers=7 where sort_triggers=9"),
	patch_sql(2030030, MANDATORY, "update screens_items set sort_triggers=8 where sort_triggers=10"),
	patch_sql(2030031, OPTIONAL, "update conditions set value='' where conditiontype=16"),
	patch_add_field(2030032, MANDATORY, "hosts", field_shorttext("description", "", N)),
	patch_drop_table(2030033, MANDATORY, "history_sync"),
	patch_drop_table(2030034, MANDATORY, "history_uint_sync"),
	patch_drop_table(2030035, MANDATORY, "history_str_sync"),
	patch_drop_table(2030036, MANDATORY, "node_cksum"),
	patch_noop(2030037, MANDATORY),
	patch_noop(2030038, MANDATORY),
	patch_drop_table(2030039, MANDATORY, "ids"),
	patch_create_table(2030040, MANDATORY, &table_ids),
	patch_noop(2030041, MANDATORY),
	patch_noop(2030042, MANDATORY),
	patch_profiles(2030043, MANDATORY),
	patch_sql(2030044, MANDATORY, "delete from auditlog where resourcetype=21"),
	patch_sql(2030045, MANDATORY, "delete from conditions where conditiontype=17"),
	patch_rename_slave(2030046, MANDATORY, "actions", "actionid", "name", 255),
	patch_rename_slave(2030047, MANDATORY, "drules", "druleid", "name", 255),
	patch_rename_slave(2030048, MANDATORY, "globalmacro", "globalmacroid", "macro", 64),
	patch_rename_slave(2030049, MANDATORY, "groups", "groupid", "name", 64),
	patch_rename_slave(2030050, MANDATORY, "hosts", "hostid", "host", 64),
	patch_rename_slave(2030051, MANDATORY, "hosts", "hostid", "name", 64),
	patch_rename_slave(2030052, MANDATORY, "icon_map", "iconmapid", "name", 64),
	patch_rename_slave(2030053, MANDATORY, "images", "imageid", "name", 64),
	patch_rename_slave(2030054, MANDATORY, "maintenances", "maintenanceid", "name", 128),
	patch_rename_slave(2030055, MANDATORY, "media_type", "mediatypeid", "description", 100),
	patch_rename_slave(2030056, MANDATORY, "regexps", "regexpid", "name", 128),
	patch_rename_slave(2030057, MANDATORY, "screens", "screenid", "name", 255),
	patch_rename_slave(2030058, MANDATORY, "scripts", "scriptid", "name", 255),
	patch_rename_slave(2030059, MANDATORY, "services", "serviceid", "name", 128),
	patch_rename_slave(2030060, MANDATORY, "slideshows", "slideshowid", "name", 255),
	patch_rename_slave(2030061, MANDATORY, "sysmaps", "sysmapid", "name", 128),
	patch_rename_slave(2030062, MANDATORY, "usrgrp", "usrgrpid", "name", 64),
	patch_rename_slave(2030063, MANDATORY, "users", "userid", "alias", 100),
	patch_rename_slave(2030064, MANDATORY, "valuemaps", "valuemapid", "name", 64),
	patch_function(2030065, MANDATORY, DBpatch_2030065),
	patch_drop_table(2030066, MANDATORY, "nodes"),
	patch_unique(2030067, MANDATORY, "actions", "name", "actions_2"),
	patch_unique(2030068, MANDATORY, "drules", "name", "drules_2"),
	patch_drop_index(2030069, MANDATORY, "globalmacro", "globalmacro_1"),
	patch_unique(2030070, MANDATORY, "globalmacro", "macro", "globalmacro_1"),
	patch_drop_index(2030071, MANDATORY, "graph_theme", "graph_theme_1"),
	patch_unique(2030072, MANDATORY, "graph_theme", "description", "graph_theme_1"),
	patch_drop_index(2030073, MANDATORY, "icon_map", "icon_map_1"),
	patch_unique(2030074, MANDATORY, "icon_map", "name", "icon_map_1"),
	patch_drop_index(2030075, MANDATORY, "images", "images_1"),
	patch_unique(2030076, MANDATORY, "images", "name", "images_1"),
	patch_unique(2030077, MANDATORY, "maintenances", "name", "maintenances_2"),
	patch_unique(2030078, MANDATORY, "media_type", "description", "media_type_1"),
	patch_drop_index(2030079, MANDATORY, "regexps", "regexps_1"),
	patch_unique(2030080, MANDATORY, "regexps", "name", "regexps_1"),
	patch_unique(2030081, MANDATORY, "scripts", "name", "scripts_3"),
	patch_unique(2030083, MANDATORY, "slideshows", "name", "slideshows_1"),
	patch_drop_index(2030084, MANDATORY, "sysmaps", "sysmaps_1"),
	patch_unique(2030085, MANDATORY, "sysmaps", "name", "sysmaps_1"),
	patch_drop_index(2030086, MANDATORY, "usrgrp", "usrgrp_1"),
	patch_unique(2030087, MANDATORY, "usrgrp", "name", "usrgrp_1"),
	patch_drop_index(2030088, MANDATORY, "users", "users_1"),
	patch_unique(2030089, MANDATORY, "users", "alias", "users_1"),
	patch_drop_index(2030090, MANDATORY, "valuemaps", "valuemaps_1"),
	patch_unique(2030091, MANDATORY, "valuemaps", "name", "valuemaps_1"),
	patch_set_default(2030092, MANDATORY, "httpstep", field_int("timeout", "15", N)),
	patch_modify_field(2030093, MANDATORY, "items", field_char("error", 2048, "", N)),
	patch_function(2030094, MANDATORY, DBpatch_2030094),
	patch_function(2030095, MANDATORY, DBpatch_2030095),
	patch_add_field(2030096, MANDATORY, "httptest", field_char("ssl_cert_file", 255, "", N)),
	patch_add_field(2030097, MANDATORY, "httptest", field_char("ssl_key_file", 255, "", N)),
	patch_add_field(2030098, MANDATORY, "httptest", field_char("ssl_key_password", 64, "", N)),
	patch_add_field(2030099, MANDATORY, "httptest", field_int("verify_peer", "0", N)),
	patch_add_field(2030100, MANDATORY, "httptest", field_int("verify_host", "0", N)),
	patch_add_field(2030101, MANDATORY, "httptest", field_shorttext("headers", "", N)),
	patch_modify_field(2030102, MANDATORY, "httpstep", field_char("url", 2048, "", N)),
	patch_add_field(2030103, MANDATORY, "httpstep", field_int("follow_redirects", "1", N)),
	patch_add_field(2030104, MANDATORY, "httpstep", field_int("retrieve_mode", "0", N)),
	patch_add_field(2030105, MANDATORY, "httpstep", field_shorttext("headers", "", N)),
	patch_set_default(2030106, MANDATORY, "screens_items", field_int("colspan", "1", N)),
	patch_set_default(2030107, MANDATORY, "screens_items", field_int("rowspan", "1", N)),
	patch_sql(2030108, MANDATORY, "update screens_items set colspan=1 where colspan=0"),
	patch_sql(2030109, MANDATORY, "update screens_items set rowspan=1 where rowspan=0"),
	patch_profiles(2030110, OPTIONAL),
	patch_add_field(2030111, MANDATORY, "interface", field_int("bulk", "1", N)),
	patch_add_field(2030112, MANDATORY, "actions", field_char("formula", 255, "", N)),
	patch_profiles(2030113, OPTIONAL),
	patch_profiles(2030114, OPTIONAL),
	patch_profiles(2030115, OPTIONAL),
	patch_modify_field(2030116, MANDATORY, "hosts", field_char("host", 128, "", N)),
	patch_modify_field(2030117, MANDATORY, "hosts", field_char("name", 128, "", N)),
	patch_add_field(2030118, MANDATORY, "screens_items", field_int("max_columns", "3", N)),
	patch_end()
};

// The single patch changes no table; it only gives the maintenance series a version of its own.
const vrl_dbpatch_t vrl_dbpatches_2040[] = {
	patch_noop(2040000, MANDATORY),
	patch_end()
};
