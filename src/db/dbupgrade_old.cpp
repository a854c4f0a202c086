// Builds the form of an older database from the current schema and the patch list (see
// dbupgrade_old.h): a model of the tables as the schema tool creates them is walked back
// through the patches, newest first, and every step is written as SQL.  What a patch
// removed (a column, an index, a table, a default) is not in the patch list; the forms
// below stand for it.  Used by vorlan_schema --at-version.
#include "db/dbupgrade_old.h"
#include "db/dbupgrade_local.h"
#include "db/schema_sql.h"
#include "db/db.h"

#include <algorithm>
#include <map>
#include <vector>

namespace
{

/* the column a patch changed or removed, as it was before */
struct old_column_t
{
	// Version of the patch this row belongs to. It is the only key previous_definition compares,
	// so the first row with a version decides and a second row for the same patch would never be
	// reached.
	int version;
	vrl_db_field_t field;
};

/* an index a patch removed, or an index of a table a patch removed */
struct old_index_t
{
	// When the undone patch dropped an index, the row is found by version and name. When it
	// dropped a table, every row with that version and table is taken.
	int version;
	const char *table;
	const char *name;
	// Comma-separated without spaces, because first_column and has_column compare the names as
	// they stand between the commas.
	const char *columns;
	int unique;
};

/* a foreign key a patch removed, or one of a table a patch removed */
struct old_foreign_key_t
{
	// When the undone patch dropped a foreign key, this version alone picks the row. When it
	// dropped a table, the table name must match too.
	int version;
	const char *table;
	// The last part of the constraint name: table "applications" with number 2 gives
	// "c_applications_2".
	int number;
	vrl_db_field_t field;
};

// Consulted only when no earlier patch defines the column. The rows carry no table name, so equal
// names are told apart by version: label_location is not null with default 2 before patch 2010184,
// but nullable without a default before patch 2010186.
const old_column_t old_columns[] = {
	{2010008, field_char("expression", 255, "", N)},
	{2010032, field_int("type", "0", N)},
	{2010034, field_int("value_changed", "0", N)},
	{2010038, field_int("server_check_interval", "60", N)},
	{2010039, field_int("nextcheck", "0", N)},
	{2010069, field_int("event_history", "365", N)},
	{2010070, field_int("alert_history", "365", N)},
	{2010083, field_id("templateid", 0)},
	{2010087, field_int("lastclock", nullptr, 0)},
	{2010088, field_int("lastns", nullptr, 0)},
	{2010089, field_char("lastvalue", 255, nullptr, 0)},
	{2010090, field_char("prevvalue", 255, nullptr, 0)},
	{2010091, field_char("prevorgvalue", 255, nullptr, 0)},
	{2010092, field_int("width", "0", N)},
	{2010093, field_int("height", "0", N)},
	{2010179, field_float("yaxismax", "0", N)},
	{2010180, field_int("yaxisside", "1", N)},
	{2010181, field_char("ip", 39, "127.0.0.1", N)},
	{2010182, field_char("label", 255, "", N)},
	{2010183, field_char("label", 255, "", N)},
	{2010184, field_int("label_location", "2", N)},
	{2010186, field_int("label_location", nullptr, 0)},
	{2030001, field_int("every", "0", N)},
	{2030026, field_char("filter", 255, "", N)},
	{2030027, field_char("formula", 255, "1", N)},
	{2030092, field_int("timeout", "30", N)},
	{2030093, field_char("error", 128, "", N)},
	{2030102, field_char("url", 255, "", N)},
	{2030106, field_int("colspan", "0", N)},
	{2030107, field_int("rowspan", "0", N)},
	{2030116, field_char("host", 64, "", N)},
	{2030117, field_char("name", 64, "", N)},
	{2050000, field_char("agent", 255, "", N)},
	{2050007, field_char("error", 128, "", N)},
	{2050008, field_char("ipmi_error", 128, "", N)},
	{2050009, field_char("snmp_error", 128, "", N)},
	{2050010, field_char("jmx_error", 128, "", N)},
	{2050029, field_char("default_theme", 128, "originalblue", N)},
	{2050051, field_char("iprange", 255, "", N)},
	{2050056, field_char("severity_color_0", 6, "DBDBDB", N)},
	{2050057, field_char("severity_color_1", 6, "D6F6FF", N)},
	{2050058, field_char("severity_color_2", 6, "FFF6A5", N)},
	{2050059, field_char("severity_color_3", 6, "FFB689", N)},
	{2050060, field_char("severity_color_4", 6, "FF9999", N)},
	{2050061, field_char("severity_color_5", 6, "FF3838", N)},
	{2050070, field_char("macro", 64, "", N)},
	{2050071, field_char("macro", 64, "", N)},
};

/* the tables the patches remove, as they were just before */
const vrl_db_table_t old_help_items = {"help_items", "itemtype,key_", 0, {
		field_int("itemtype", "0", N),
		field_char("key_", 255, "", N),
		field_char("description", 255, "", N),
		{}
	}, nullptr};

// Holds only columns and the primary key. The two indexes and two foreign keys come from the rows
// of old_indexes and old_foreign_keys that have version 2030004, and create_table joins them.
const vrl_db_table_t old_trigger_discovery = {"trigger_discovery", "triggerdiscoveryid", 0, {
		field_id("triggerdiscoveryid", N),
		field_id("triggerid", N),
		field_id("parent_triggerid", N),
		field_char("name", 255, "", N),
		{}
	}, nullptr};

const vrl_db_table_t old_graph_discovery = {"graph_discovery", "graphdiscoveryid", 0, {
		field_id("graphdiscoveryid", N),
		field_id("graphid", N),
		field_id("parent_graphid", N),
		field_char("name", 128, "", N),
		{}
	}, nullptr};

const vrl_db_table_t old_history_sync = {"history_sync", "id", 0, {
		field_id("id", N),
		field_int("nodeid", "0", N),
		field_id("itemid", N),
		field_int("clock", "0", N),
		field_float("value", "0.0000", N),
		field_int("ns", "0", N),
		{}
	}, nullptr};

const vrl_db_table_t old_history_uint_sync = {"history_uint_sync", "id", 0, {
		field_id("id", N),
		field_int("nodeid", "0", N),
		field_id("itemid", N),
		field_int("clock", "0", N),
		field_uint("value", "0", N),
		field_int("ns", "0", N),
		{}
	}, nullptr};

const vrl_db_table_t old_history_str_sync = {"history_str_sync", "id", 0, {
		field_id("id", N),
		field_int("nodeid", "0", N),
		field_id("itemid", N),
		field_int("clock", "0", N),
		field_char("value", 255, "", N),
		field_int("ns", "0", N),
		{}
	}, nullptr};

// The empty record id makes create_table leave out the primary key clause. The index node_cksum_1
// and the reference to nodes are added from the lists below.
const vrl_db_table_t old_node_cksum = {"node_cksum", "", 0, {
		field_int("nodeid", nullptr, N),
		field_char("tablename", 64, "", N),
		field_id("recordid", N),
		field_int("cksumtype", "0", N),
		field_shorttext("cksum", "", N),
		field_char("sync", 128, "", N),
		{}
	}, nullptr};

// A composite primary key: the three names are copied as they stand into the primary key clause.
const vrl_db_table_t old_ids = {"ids", "nodeid,table_name,field_name", 0, {
		field_int("nodeid", nullptr, N),
		field_char("table_name", 64, "", N),
		field_char("field_name", 64, "", N),
		field_id("nextid", N),
		{}
	}, nullptr};

// masterid is nullable and refers to nodeid of this same table, so a row without a master can
// exist. Its foreign key has no cascade flag and gets no "on delete cascade".
const vrl_db_table_t old_nodes = {"nodes", "nodeid", 0, {
		field_int("nodeid", nullptr, N),
		field_char("name", 64, "0", N),
		field_char("ip", 39, "", N),
		field_int("port", "10051", N),
		field_int("nodetype", "0", N),
		field_int("masterid", nullptr, 0),
		{}
	}, nullptr};

const vrl_db_table_t old_user_history = {"user_history", "userhistoryid", 0, {
		field_id("userhistoryid", N),
		field_id("userid", N),
		field_char("title1", 255, "", N),
		field_char("url1", 255, "", N),
		field_char("title2", 255, "", N),
		field_char("url2", 255, "", N),
		field_char("title3", 255, "", N),
		field_char("url3", 255, "", N),
		field_char("title4", 255, "", N),
		field_char("url4", 255, "", N),
		field_char("title5", 255, "", N),
		field_char("url5", 255, "", N),
		{}
	}, nullptr};

const vrl_db_table_t old_graph_theme = {"graph_theme", "graphthemeid", 0, {
		field_id("graphthemeid", N),
		field_char("description", 64, "", N),
		field_char("theme", 64, "", N),
		field_char("backgroundcolor", 6, "F0F0F0", N),
		field_char("graphcolor", 6, "FFFFFF", N),
		field_char("graphbordercolor", 6, "222222", N),
		field_char("gridcolor", 6, "CCCCCC", N),
		field_char("maingridcolor", 6, "AAAAAA", N),
		field_char("gridbordercolor", 6, "000000", N),
		field_char("textcolor", 6, "202020", N),
		field_char("highlightcolor", 6, "AA4444", N),
		field_char("leftpercentilecolor", 6, "11CC11", N),
		field_char("rightpercentilecolor", 6, "CC1111", N),
		field_char("nonworktimecolor", 6, "CCCCCC", N),
		field_int("gridview", "1", N),
		field_int("legendview", "1", N),
		{}
	}, nullptr};

struct old_table_t
{
	// Version of the patch that drops the table. It alone selects the row, so each dropping patch
	// needs a version of its own.
	int version;
	const vrl_db_table_t *table;
};

// Used only when no earlier patch in the list creates the dropped table. The versions also decide
// what exists when: walking back, nodes (2030066) returns before node_cksum (2030036), so the
// foreign key from node_cksum to nodes finds its target.
const old_table_t old_tables[] = {
	{2010194, &old_help_items},
	{2030004, &old_trigger_discovery},
	{2030014, &old_graph_discovery},
	{2030033, &old_history_sync},
	{2030034, &old_history_uint_sync},
	{2030035, &old_history_str_sync},
	{2030036, &old_node_cksum},
	{2030039, &old_ids},
	{2030066, &old_nodes},
	{2050013, &old_user_history},
	{2050072, &old_graph_theme},
};

// The same name can stand in two rows with different forms. graph_theme_1 is unique when the table
// comes back at 2050072, but not unique when the index drop of 2030071 is undone; the version
// picks the right one.
const old_index_t old_indexes[] = {
	{2010014, "httptest", "httptest_2", "name", 0},
	{2010048, "escalations", "escalations_1", "actionid,triggerid,escalationid", 1},
	{2010082, "applications", "applications_1", "templateid", 0},
	{2010098, "proxy_history", "id", "id", 1},
	{2010099, "proxy_dhistory", "id", "id", 1},
	{2010100, "proxy_autoreg_host", "id", "id", 1},
	{2010188, "events", "events_1", "object,objectid,eventid", 0},
	{2010189, "events", "events_2", "clock", 0},
	{2030004, "trigger_discovery", "trigger_discovery_1", "triggerid,parent_triggerid", 1},
	{2030004, "trigger_discovery", "trigger_discovery_2", "parent_triggerid", 0},
	{2030014, "graph_discovery", "graph_discovery_1", "graphid,parent_graphid", 1},
	{2030014, "graph_discovery", "graph_discovery_2", "parent_graphid", 0},
	{2030033, "history_sync", "history_sync_1", "nodeid,id", 0},
	{2030034, "history_uint_sync", "history_uint_sync_1", "nodeid,id", 0},
	{2030035, "history_str_sync", "history_str_sync_1", "nodeid,id", 0},
	{2030036, "node_cksum", "node_cksum_1", "nodeid,cksumtype,tablename,recordid", 0},
	{2030066, "nodes", "nodes_1", "masterid", 0},
	{2030069, "globalmacro", "globalmacro_1", "macro", 0},
	{2030071, "graph_theme", "graph_theme_1", "description", 0},
	{2030073, "icon_map", "icon_map_1", "name", 0},
	{2030075, "images", "images_1", "imagetype,name", 0},
	{2030079, "regexps", "regexps_1", "name", 0},
	{2030084, "sysmaps", "sysmaps_1", "name", 0},
	{2030086, "usrgrp", "usrgrp_1", "name", 0},
	{2030088, "users", "users_1", "alias", 0},
	{2030090, "valuemaps", "valuemaps_1", "name", 0},
	{2050005, "triggers", "triggers_2", "value", 0},
	{2050013, "user_history", "user_history_1", "userid", 1},
	{2050072, "graph_theme", "graph_theme_1", "description", 1},
};

// The field here describes only the reference; create_table and undo do not add a column from it.
// The column must already be in the table when the key is added.
const old_foreign_key_t old_foreign_keys[] = {
	{2010017, "httptest", 1, field_ref("applicationid", "applications", "applicationid", CASCADE)},
	{2010081, "applications", 2, field_ref("templateid", "applications", "applicationid", CASCADE)},
	{2030004, "trigger_discovery", 1, field_ref("triggerid", "triggers", "triggerid", CASCADE)},
	{2030004, "trigger_discovery", 2, field_ref("parent_triggerid", "triggers", "triggerid", CASCADE)},
	{2030014, "graph_discovery", 1, field_ref("graphid", "graphs", "graphid", CASCADE)},
	{2030014, "graph_discovery", 2, field_ref("parent_graphid", "graphs", "graphid", CASCADE)},
	{2030036, "node_cksum", 1, field_ref("nodeid", "nodes", "nodeid", CASCADE)},
	{2030066, "nodes", 1, field_ref("masterid", "nodes", "nodeid", 0)},
	{2050013, "user_history", 1, field_ref("userid", "users", "userid", CASCADE)},
};

struct model_index
{
	std::string name;
	// Same form as in the lists above: names separated by commas, no spaces, in index order. The
	// order matters because a foreign key is served only by an index that starts with its column.
	std::string columns;
	bool unique;
	bool automatic; /* made by the database for a foreign key that had no index */
};

struct model_foreign_key
{
	// Always "c_<table>_<number>" for keys added here. drop_index reads the number back from the
	// end of the name, so that form must be kept.
	std::string name;
	// A copy of the struct, but its strings are pointers into the schema, the patch list or the
	// lists above, which must outlive the model.
	vrl_db_field_t field;
};

struct model_table
{
	// Primary key columns, empty when the table has none. The first of them counts as an index for
	// foreign keys, see covered.
	std::string recid;
	std::vector<vrl_db_field_t> columns;
	std::vector<model_index> indexes;
	std::vector<model_foreign_key> foreign_keys;
};

std::string first_column(const std::string &columns)
{
	// Without a comma find returns npos and substr gives the whole text: "object,objectid,eventid"
	// gives "object", "templateid" gives itself.
	return columns.substr(0, columns.find(','));
}

bool has_column(const std::string &columns, const char *column)
{
	// Commas are put around both texts so that only whole names match: looking for "id" in
	// "nodeid,id" finds the second column, not the end of "nodeid".
	return std::string::npos != ("," + columns + ",").find("," + std::string(column) + ",");
}

// The builder allocates and grows the C buffer. The text is copied into a string before the buffer
// is freed here, so callers own nothing.
std::string field_definition(const vrl_db_field_t *field)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	DBfield_definition_string(&sql, &sql_alloc, &sql_offset, field);

	std::string out(sql);

	vrl_free(sql);

	return out;
}

/* the tables as they are at one moment of the walk back, and the SQL written so far */
class old_form
{
public:
	// Keyed by table name. It hides the global schema array of the same name, which load_schema
	// therefore reads as ::tables. Pointers to a map entry stay valid while other tables are added
	// or removed.
	std::map<std::string, model_table> tables;
	// Statements in the order they must run. Each one assumes the database already has the changes
	// written before it, so the model must be updated in step with this text.
	std::string sql;
	std::string error;

	bool load_schema();
	bool undo(const std::vector<const vrl_dbpatch_t *> &patches, size_t i);

private:
	void statement(const std::string &text)
	{
		sql += text + ";\n";
	}

	bool fail(const vrl_dbpatch_t *patch, const std::string &message)
	{
		// Prefixes the patch version and returns false, so that a caller can report and leave in
		// one statement. The walk stops at the first failure, with the model and the SQL left half
		// done.
		error = "patch " + std::to_string(patch->version) + ": " + message;
		return false;
	}

	model_table *table(const vrl_dbpatch_t *patch, const char *name);
	bool covered(const model_table *t, const std::string &column, const std::string &except) const;

	void add_index(const char *table_name, model_table *t, const std::string &name, const std::string &columns,
			bool unique);
	bool drop_index(const vrl_dbpatch_t *patch, const char *table_name, const std::string &name);
	void add_foreign_key(const char *table_name, model_table *t, int number, const vrl_db_field_t &field);
	bool drop_foreign_key(const vrl_dbpatch_t *patch, const char *table_name, int number,
			const vrl_db_field_t &field);
	bool create_table(const vrl_dbpatch_t *patch, const vrl_db_table_t *def, bool with_old_keys);
	bool drop_table(const vrl_dbpatch_t *patch, const char *table_name);
	bool set_column(const vrl_dbpatch_t *patch, const char *table_name, const char *column,
			const vrl_db_field_t &field, const char *action);
	bool drop_column(const vrl_dbpatch_t *patch, const char *table_name, const char *column);
};

bool old_form::load_schema()
{
	// Fills the model without writing any SQL, because the database the statements will run
	// against already has these tables.
	for (const vrl_db_table_t *t = ::tables; nullptr != t->table; t++)
	{
		model_table &m = tables[t->table];
		std::vector<vrl_schema_index_t> indexes;

		m.recid = t->recid;

		for (const vrl_db_field_t *f = t->fields; nullptr != f->name; f++)
			m.columns.push_back(*f);

		// The helper gets the error member itself, so its message is what the caller of
		// load_schema reads after a failure.
		if (!vrl_schema_table_indexes(t, indexes, error))
			return false;

		// Schema indexes are entered as not automatic. add_index may therefore never forget one of
		// them when it adds another index on the same column.
		for (const vrl_schema_index_t &i : indexes)
			m.indexes.push_back({i.name, i.columns, i.unique, false});

		for (const vrl_schema_fk_t &fk : vrl_schema_table_foreign_keys(t))
			m.foreign_keys.push_back({fk.name, *fk.field});
	}

	return true;
}

model_table *old_form::table(const vrl_dbpatch_t *patch, const char *name)
{
	// find is used instead of operator[], which would silently create an empty table for an
	// unknown name. The error is recorded here, so callers only test for null.
	auto it = tables.find(name);

	if (tables.end() == it)
	{
		fail(patch, std::string("table \"") + name + "\" does not exist at this point");
		return nullptr;
	}

	return &it->second;
}

/* whether an index other than except (or the primary key) starts with column */
bool old_form::covered(const model_table *t, const std::string &column, const std::string &except) const
{
	// The primary key serves a foreign key on its first column only:
	// "nodeid,table_name,field_name" covers nodeid, but not table_name.
	if (!t->recid.empty() && first_column(t->recid) == column)
		return true;

	for (const model_index &i : t->indexes)
	{
		// Automatic indexes count as well. An empty except leaves nothing out, which is how
		// add_foreign_key asks whether the column has any index at all.
		if (i.name != except && first_column(i.columns) == column)
			return true;
	}

	return false;
}

void old_form::add_index(const char *table_name, model_table *t, const std::string &name, const std::string &columns,
		bool unique)
{
	statement(std::string("create") + (unique ? " unique" : "") + " index " + name + " on " + table_name + " (" +
			columns + ")");

	/* the index the database made for a foreign key goes once another one serves it */
	t->indexes.erase(std::remove_if(t->indexes.begin(), t->indexes.end(), [&](const model_index &i)
			{
				// No drop statement is written for these, because InnoDB itself silently discards
				// an index it made for a foreign key once an explicit one can serve the key. Only
				// the model has to follow, or a later step would count an index that no longer
				// exists.
				return i.automatic && first_column(i.columns) == first_column(columns);
			}), t->indexes.end());

	t->indexes.push_back({name, columns, unique, false});
}

bool old_form::drop_index(const vrl_dbpatch_t *patch, const char *table_name, const std::string &name)
{
	model_table *t = table(patch, table_name);
	// Holds copies, since the originals are erased from the table's list further down before the
	// keys are added again.
	std::vector<model_foreign_key> needing;

	if (nullptr == t)
		return false;

	auto it = std::find_if(t->indexes.begin(), t->indexes.end(), [&](const model_index &i) { return i.name == name; });

	if (t->indexes.end() == it)
		return fail(patch, "index \"" + name + "\" of table \"" + table_name + "\" does not exist at this point");

	/* the database keeps the only index of a foreign key: the key goes and comes back */
	for (const model_foreign_key &fk : t->foreign_keys)
	{
		// A key is affected only if this index starts with its column and neither the primary key
		// nor another index does. With a second index on the same first column the list stays
		// empty and a plain drop index is enough.
		if (first_column(it->columns) == fk.field.name && !covered(t, fk.field.name, name))
			needing.push_back(fk);
	}

	for (const model_foreign_key &fk : needing)
		statement(std::string("alter table ") + table_name + " drop foreign key " + fk.name);

	// Runs after the affected keys are dropped; the database refuses to drop an index that a
	// foreign key still needs.
	statement("drop index " + name + " on " + table_name);
	t->indexes.erase(it);

	for (const model_foreign_key &fk : needing)
	{
		// add_foreign_key appends the key again, so the old entry has to go first or the model
		// would hold it twice.
		t->foreign_keys.erase(std::remove_if(t->foreign_keys.begin(), t->foreign_keys.end(),
				[&](const model_foreign_key &k) { return k.name == fk.name; }), t->foreign_keys.end());
		// The number is read back from the name: in "c_applications_2" the text after the last
		// underscore is "2", so the key returns under the same name. As no index covers the column
		// now, the key also gets an automatic index.
		add_foreign_key(table_name, t, atoi(fk.name.substr(fk.name.rfind('_') + 1).c_str()), fk.field);
	}

	return true;
}

void old_form::add_foreign_key(const char *table_name, model_table *t, int number, const vrl_db_field_t &field)
{
	std::string name = "c_" + std::string(table_name) + "_" + std::to_string(number);

	// The cascade clause is the only delete rule written; without the flag the statement has none
	// and the database's default applies.
	statement("alter table " + std::string(table_name) + " add constraint " + name + " foreign key (" + field.name +
			") references " + field.fk_table + " (" + field.fk_field + ")" +
			(0 != (field.fk_flags & VRL_DB_FK_CASCADE_DELETE) ? " on delete cascade" : ""));

	// InnoDB needs an index on the column and makes one named after the constraint if there is
	// none. The model records it as automatic so that later steps know it exists and may vanish.
	if (!covered(t, field.name, ""))
		t->indexes.push_back({name, field.name, false, true});

	t->foreign_keys.push_back({name, field});
}

bool old_form::drop_foreign_key(const vrl_dbpatch_t *patch, const char *table_name, int number,
		const vrl_db_field_t &field)
{
	std::string name = "c_" + std::string(table_name) + "_" + std::to_string(number);
	model_table *t = table(patch, table_name);

	if (nullptr == t)
		return false;

	auto it = std::find_if(t->foreign_keys.begin(), t->foreign_keys.end(),
			[&](const model_foreign_key &k) { return k.name == name; });

	// The model must hold exactly the key the patch added. A missing name means that a later undo
	// step or the schema disagrees with the patch list, so the walk stops instead of writing SQL
	// that would fail.
	if (t->foreign_keys.end() == it)
		return fail(patch, "foreign key \"" + name + "\" does not exist at this point");

	/* the key the patch makes must be the one the schema has */
	if (0 != strcmp(it->field.name, field.name) || 0 != strcmp(it->field.fk_table, field.fk_table) ||
			0 != strcmp(it->field.fk_field, field.fk_field) || it->field.fk_flags != field.fk_flags)
	{
		return fail(patch, "foreign key \"" + name + "\" differs from the one of the schema");
	}

	// Copied now, because the erase below makes the iterator invalid and the column is still
	// needed to find the key's index.
	std::string column = it->field.name;

	statement("alter table " + std::string(table_name) + " drop foreign key " + name);
	t->foreign_keys.erase(it);

	/* the index made for the key alone goes with it */
	auto own = std::find_if(t->indexes.begin(), t->indexes.end(),
			[&](const model_index &i) { return i.name == name && i.columns == column; });

	// Dropping a foreign key leaves its index in the database, so it needs a statement of its own.
	// Only an index with the constraint's name and just this one column qualifies; an index with
	// its own name stays.
	if (t->indexes.end() != own)
	{
		statement("drop index " + name + " on " + table_name);
		t->indexes.erase(own);
	}

	return true;
}

bool old_form::create_table(const vrl_dbpatch_t *patch, const vrl_db_table_t *def, bool with_old_keys)
{
	// The entry is made before the foreign keys are looked at, so a table that refers to itself,
	// such as nodes, passes the existence test below.
	model_table &t = tables[def->table];
	std::string text = "create table " + std::string(def->table) + " (\n";

	t = model_table{def->recid, {}, {}, {}};

	for (const vrl_db_field_t *f = def->fields; nullptr != f->name; f++)
	{
		// The separator goes before each column except the first, which is recognised by its
		// address, so no trailing comma has to be removed.
		text += (f != def->fields ? ",\n" : "") + field_definition(f);
		t.columns.push_back(*f);
	}

	if ('\0' != *def->recid)
		text += ",\nprimary key (" + std::string(def->recid) + ")";

	statement(text + "\n) engine=innodb");

	// True only for the forms in old_tables, whose keys are listed beside them. A table taken from
	// an earlier create patch comes back with its columns and primary key alone.
	if (!with_old_keys)
		return true;

	// Indexes come before foreign keys on purpose. For trigger_discovery, trigger_discovery_1
	// starts with triggerid and trigger_discovery_2 with parent_triggerid, so both keys are
	// covered and no automatic index is made.
	for (const old_index_t &i : old_indexes)
	{
		if (i.version == patch->version && 0 == strcmp(i.table, def->table))
			add_index(def->table, &t, i.name, i.columns, 0 != i.unique);
	}

	for (const old_foreign_key_t &fk : old_foreign_keys)
	{
		if (fk.version != patch->version || 0 != strcmp(fk.table, def->table))
			continue;

		// The referenced table must already be back in the model, since the database would reject
		// the constraint otherwise.
		if (tables.end() == tables.find(fk.field.fk_table))
			return fail(patch, std::string("table \"") + fk.field.fk_table + "\" does not exist at this point");

		add_foreign_key(def->table, &t, fk.number, fk.field);
	}

	return true;
}

bool old_form::drop_table(const vrl_dbpatch_t *patch, const char *table_name)
{
	if (nullptr == table(patch, table_name))
		return false;

	// The database does not drop a table that another table refers to, so this is found here with
	// a message that names the key. A reference from the table to itself is no obstacle.
	for (const auto &t : tables)
	{
		for (const model_foreign_key &fk : t.second.foreign_keys)
		{
			if (t.first != table_name && 0 == strcmp(fk.field.fk_table, table_name))
			{
				return fail(patch, "foreign key \"" + fk.name + "\" of table \"" + t.first + "\" references"
						" table \"" + table_name + "\"");
			}
		}
	}

	statement(std::string("drop table ") + table_name);
	tables.erase(table_name);

	return true;
}

/* adds (action "add") or rewrites a column */
bool old_form::set_column(const vrl_dbpatch_t *patch, const char *table_name, const char *column,
		const vrl_db_field_t &field, const char *action)
{
	// The patch is passed only for error messages; what changes is given by the table, the column,
	// the new definition and the action word.
	model_table *t = table(patch, table_name);

	if (nullptr == t)
		return false;

	auto it = std::find_if(t->columns.begin(), t->columns.end(),
			[&](const vrl_db_field_t &f) { return 0 == strcmp(f.name, column); });

	if (0 == strcmp(action, "add"))
	{
		if (t->columns.end() != it)
			return fail(patch, std::string("column \"") + column + "\" exists at this point");

		statement("alter table " + std::string(table_name) + " add " + field_definition(&field));
		// Appended at the end, which is also where "add" without a position puts the column in the
		// database.
		t->columns.push_back(field);

		return true;
	}

	if (t->columns.end() == it)
		return fail(patch, std::string("column \"") + column + "\" does not exist at this point");

	// "change column" takes the current name and then a definition that starts with the new name.
	// "modify" takes only the definition, so there the name in field must equal column.
	statement("alter table " + std::string(table_name) + " " + action + " " +
			(0 == strcmp(action, "change column") ? std::string(column) + " " : std::string()) +
			field_definition(&field));

	/* a renamed column keeps its place in indexes and keys */
	if (0 != strcmp(column, field.name))
	{
		for (model_index &i : t->indexes)
		{
			// Wrapped in commas to match whole names. Renaming clock in "itemid,clock" searches
			// ",itemid,clock," and finds position 7, so the name to replace starts at 8; the outer
			// commas are cut off again afterwards.
			std::string cols = "," + i.columns + ",";
			size_t pos = cols.find("," + std::string(column) + ",");

			if (std::string::npos != pos)
			{
				cols.replace(pos + 1, strlen(column), field.name);
				i.columns = cols.substr(1, cols.size() - 2);
			}
		}

		for (model_foreign_key &fk : t->foreign_keys)
		{
			// Keeps the key findable under the new name; drop_foreign_key compares this name with
			// the one in the patch, and drop_index compares it with the index columns.
			if (0 == strcmp(fk.field.name, column))
				fk.field.name = field.name;
		}
	}

	*it = field;

	return true;
}

bool old_form::drop_column(const vrl_dbpatch_t *patch, const char *table_name, const char *column)
{
	model_table *t = table(patch, table_name);

	if (nullptr == t)
		return false;

	// Undoing later patches must already have removed what uses the column. A leftover user means
	// the patch list and the model disagree, so it is an error and not dropped along with the
	// column.
	for (const model_foreign_key &fk : t->foreign_keys)
	{
		if (0 == strcmp(fk.field.name, column))
			return fail(patch, "foreign key \"" + fk.name + "\" uses column \"" + column + "\"");
	}

	for (const model_index &i : t->indexes)
	{
		// MariaDB and MySQL would quietly take the column out of the index instead of refusing, so
		// this check is what keeps the model and the database alike.
		if (has_column(i.columns, column))
			return fail(patch, "index \"" + i.name + "\" uses column \"" + column + "\"");
	}

	auto it = std::find_if(t->columns.begin(), t->columns.end(),
			[&](const vrl_db_field_t &f) { return 0 == strcmp(f.name, column); });

	if (t->columns.end() == it)
		return fail(patch, std::string("column \"") + column + "\" does not exist at this point");

	statement("alter table " + std::string(table_name) + " drop column " + column);
	t->columns.erase(it);

	return true;
}

/* the definition a column had before patch i: the one an earlier patch gave it, or the
 * one that stands for it below; null when neither is known */
const vrl_db_field_t *previous_definition(const std::vector<const vrl_dbpatch_t *> &patches, size_t i,
		const char *table_name, const char *column)
{
	// The test decrements j, so the body sees i-1 down to 0: for i = 3 it visits 2, 1, 0, and for
	// i = 0 nothing. The nearest earlier patch wins, as its definition was in force when patch i
	// ran.
	for (size_t j = i; 0 < j--;)
	{
		const vrl_dbpatch_t *p = patches[j];

		// Patches without a table are passed over before the name comparison, which cannot take a
		// null pointer.
		if (nullptr == p->table || 0 != strcmp(p->table, table_name))
			continue;

		// The comparison uses the name the column has after that patch, so a column is looked up
		// under the name it had just before patch i.
		if (dbpatch_defines_column(p->op) && 0 == strcmp(p->field.name, column))
			return &p->field;

		// Nothing before the creation of the table can define its columns, so the search ends
		// here. If the created table lacks the column the result is null, and old_columns is not
		// tried.
		if (VRL_DBPATCH_OP_CREATE_TABLE == p->op)
			return DBget_field(p->create, column);
	}

	for (const old_column_t &c : old_columns)
	{
		if (c.version == patches[i]->version)
			return &c.field;
	}

	return nullptr;
}

bool old_form::undo(const std::vector<const vrl_dbpatch_t *> &patches, size_t i)
{
	// The model must be in the state right after this patch, which holds only if all later patches
	// were undone first. Each case writes the opposite change and updates the model to match.
	const vrl_dbpatch_t *patch = patches[i];
	const vrl_db_field_t *previous;
	vrl_db_field_t field;

	switch (patch->op)
	{
		case VRL_DBPATCH_OP_ADD_FIELD:
			return drop_column(patch, patch->table, patch->field.name);
		case VRL_DBPATCH_OP_RENAME_FIELD:
			// In a rename, name is the old column name and field describes the new one. Without a
			// known earlier form the type is taken as unchanged and only the name goes back.
			if (nullptr != (previous = previous_definition(patches, i, patch->table, patch->name)))
				field = *previous;
			else
				field = patch->field;

			// Set in both cases, so the name comes from the patch even if the definition that was
			// found carries another.
			field.name = patch->name;

			return set_column(patch, patch->table, patch->field.name, field, "change column");
		case VRL_DBPATCH_OP_MODIFY_FIELD:
		case VRL_DBPATCH_OP_SET_NOT_NULL:
		case VRL_DBPATCH_OP_SET_DEFAULT:
		case VRL_DBPATCH_OP_DROP_NOT_NULL:
			if (nullptr != (previous = previous_definition(patches, i, patch->table, patch->field.name)))
			{
				field = *previous;
			}
			else if (VRL_DBPATCH_OP_DROP_NOT_NULL == patch->op)
			{
				// Dropping NOT NULL changes only that flag, so the earlier form can be derived
				// from the patch itself. For the other three operations the old type or default is
				// lost and must be found.
				field = patch->field;
				field.flags |= VRL_DB_FLAG_NOTNULL;
			}
			else
				return fail(patch, "the earlier form of the column is not known");

			return set_column(patch, patch->table, patch->field.name, field, "modify");
		case VRL_DBPATCH_OP_DROP_FIELD:
			// A dropped column leaves only its name in the patch, so its definition has to come
			// from an earlier patch or from old_columns.
			if (nullptr == (previous = previous_definition(patches, i, patch->table, patch->name)))
				return fail(patch, "the earlier form of the column is not known");

			return set_column(patch, patch->table, patch->name, *previous, "add");
		case VRL_DBPATCH_OP_CREATE_TABLE:
			return drop_table(patch, patch->table);
		case VRL_DBPATCH_OP_DROP_TABLE:
			/* a table an earlier patch created, or one of the forms above */
			for (size_t j = i; 0 < j--;)
			{
				// Searching backwards finds the latest creation before the drop, which matters if
				// a table was created more than once.
				if (VRL_DBPATCH_OP_CREATE_TABLE == patches[j]->op && 0 == strcmp(patches[j]->table, patch->table))
					return create_table(patch, patches[j]->create, false);
			}

			for (const old_table_t &t : old_tables)
			{
				if (t.version == patch->version)
					return create_table(patch, t.table, true);
			}

			return fail(patch, "the earlier form of the table is not known");
		case VRL_DBPATCH_OP_CREATE_INDEX:
		case VRL_DBPATCH_OP_UNIQUE_INDEX:
			return drop_index(patch, patch->table, patch->name);
		case VRL_DBPATCH_OP_DROP_INDEX:
			for (const old_index_t &idx : old_indexes)
			{
				// The name is compared as well as the version, because the list also holds indexes
				// of removed tables, several of which can share one version.
				if (idx.version == patch->version && 0 == strcmp(idx.name, patch->name))
				{
					model_table *t = table(patch, patch->table);

					if (nullptr == t)
						return false;

					add_index(patch->table, t, idx.name, idx.columns, 0 != idx.unique);

					/* the database keeps the only index of a foreign key, so the patch
					 * could not drop it */
					for (const model_foreign_key &fk : t->foreign_keys)
					{
						// The index just added is left out of the question: if nothing else serves
						// the key, the database would have refused the patch's drop, so the forms
						// contradict each other. Any automatic index was already forgotten by
						// add_index.
						if (first_column(idx.columns) == fk.field.name && !covered(t, fk.field.name, idx.name))
							return fail(patch, "foreign key \"" + fk.name + "\" needs the index");
					}

					return true;
				}
			}

			return fail(patch, "the earlier form of the index is not known");
		case VRL_DBPATCH_OP_RENAME_INDEX:
		{
			model_table *t = table(patch, patch->table);

			if (nullptr == t)
				return false;

			// The old name is created before the new one is dropped. Both have the same columns,
			// so a foreign key on them always has an index and drop_index need not take it away
			// and restore it. Here number carries the unique flag.
			add_index(patch->table, t, patch->name, patch->columns, 0 != patch->number);

			return drop_index(patch, patch->table, patch->name_new);
		}
		case VRL_DBPATCH_OP_ADD_FOREIGN_KEY:
			return drop_foreign_key(patch, patch->table, patch->number, patch->field);
		case VRL_DBPATCH_OP_DROP_FOREIGN_KEY:
			for (const old_foreign_key_t &fk : old_foreign_keys)
			{
				// The version alone identifies the row, so a patch version can drop one foreign
				// key through this list. The number comes from the row and restores the constraint
				// name.
				if (fk.version == patch->version)
				{
					model_table *t = table(patch, patch->table);

					if (nullptr == t)
						return false;

					// Whether an index has to be made depends on the order of the patches:
					// applications_1 on templateid returns with 2010082, so when 2010081 is undone
					// next, c_applications_2 already has its index.
					add_foreign_key(patch->table, t, fk.number, fk.field);
					return true;
				}
			}

			return fail(patch, "the earlier form of the foreign key is not known");
		default:
			/* the rows a patch converted are not converted back */
			return true;
	}
}

}	/* namespace */

bool DBupgrade_old_form_sql(int version, std::string &sql, std::string &error)
{
	// All patches are collected, including those at or below the target version, because
	// previous_definition looks there for the forms to return to.
	std::vector<const vrl_dbpatch_t *> patches;
	// Starts at 2.0, which stays the value if no patch up to the requested version is mandatory.
	int mandatory = VRL_DB_VERSION_2_0;
	bool known = (VRL_DB_VERSION_2_0 == version);
	old_form form;

	for (const vrl_dbversion_t *dbversion = DBget_dbversion_tables(); nullptr != dbversion->patches; dbversion++)
	{
		for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
		{
			patches.push_back(patch);

			if (patch->version <= version)
			{
				// The version must match a patch exactly; a number that merely falls between two
				// patches is refused.
				known = known || patch->version == version;

				// Patches are read in ascending order, so the last assignment leaves the newest
				// mandatory version not above the requested one.
				if (0 != patch->mandatory)
					mandatory = patch->version;
			}
		}
	}

	if (!known)
	{
		error = "version " + std::to_string(version) + " is neither 2010000 nor the version of a patch";
		return false;
	}

	// The walk starts from the current schema, so the model has to be complete before the first
	// patch is undone.
	if (!form.load_schema())
	{
		error = form.error;
		return false;
	}

	// From the last patch to the first; the test decrements i, so an empty list runs no step.
	// Going back in any other order would meet tables and columns in a form the patches never saw.
	for (size_t i = patches.size(); 0 < i--;)
	{
		if (patches[i]->version > version && !form.undo(patches, i))
		{
			error = form.error;
			return false;
		}
	}

	/* a 2.0 database has no version table: the upgrade makes it */
	if (VRL_DB_VERSION_2_0 == version)
		form.sql += "drop table dbversion;\n";
	else
	{
		// The upgrade reads this row to decide where to start, so it has to name the requested
		// version: optional is that version itself, mandatory the newest mandatory patch up to it.
		form.sql += "update dbversion set mandatory=" + std::to_string(mandatory) + ",optional=" +
				std::to_string(version) + ";\n";
	}

	// The output is assigned only here, after every step has succeeded, so on failure the caller's
	// sql is left as it was.
	sql = "-- The tables of a database at version " + std::to_string(version) + ", as the upgrade expects them:\n"
			"-- the patches after it undone, newest first.\n" + form.sql;

	return true;
}
