// The database version check and the upgrade driver, the DDL builders the patches change
// tables with, and the runner of the patches given as data (see dbupgrade.h).  The patch
// series live in dbupgrade_2010.cpp, dbupgrade_2030.cpp and dbupgrade_2050.cpp; the list
// below names them in release order.
#include "db/dbupgrade.h"
#include "db/dbupgrade_local.h"
#include "db/db.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Brings a database up to the version a patch list requires and records each finished patch in the
// one row of dbversion. The driver runs the pending patches in list order through DBpatch_run; for
// table changes, that calls a builder which first compares the wanted form with information_schema
// and sends DDL only when they differ. The comparison matters because the database commits DDL at
// once: a run stopped between a change and its version update meets that change again at the next
// start. Versions must rise through the whole list, since the last one recorded decides what is
// still pending.
static const vrl_dbversion_t dbversion_tables[] = {
	{vrl_dbpatches_2010, "2.2 development"},
	{vrl_dbpatches_2020, "2.2 maintenance"},
	{vrl_dbpatches_2030, "2.4 development"},
	{vrl_dbpatches_2040, "2.4 maintenance"},
	{vrl_dbpatches_2050, "3.0 development"},
	{vrl_dbpatches_3000, "3.0 maintenance"},
	{nullptr, nullptr}
};

// The list ends at the entry whose patches pointer is null; loops over it stop there and never
// look at the release text.
const vrl_dbversion_t *DBget_dbversion_tables(void)
{
	return dbversion_tables;
}

/******************************************************************************
 * statement texts                                                            *
 ******************************************************************************/

void DBfield_definition_string(char **sql, size_t *sql_alloc, size_t *sql_offset, const vrl_db_field_t *field)
{
	// Every column text is built here, for new tables and for altered columns alike, in the order
	// name, type, default, not null. The text is appended at *sql_offset, so the caller can put a
	// statement head in front of it.
	const char *type;

	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%s ", field->name);

	switch (field->type)
	{
		case VRL_DB_TYPE_INT:
			type = "integer";
			break;
		case VRL_DB_TYPE_CHAR:
			// The length makes this type variable, so it is written here at once and type is set
			// to null to skip the common append below.
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "varchar(%hu)", field->length);
			type = nullptr;
			break;
		case VRL_DB_TYPE_FLOAT:
			type = "double(16,4)";
			break;
		case VRL_DB_TYPE_TEXT:
		case VRL_DB_TYPE_SHORTTEXT:
			type = "text";
			break;
		case VRL_DB_TYPE_UINT:
		case VRL_DB_TYPE_ID:
			type = "bigint unsigned";
			break;
		default:
			/* blob and long text columns are never added or changed by a patch */
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
	}

	if (nullptr != type)
		vrl_strcpy_alloc(sql, sql_alloc, sql_offset, type);

	/* text columns keep their default too, as in a database the schema tool creates, so
	 * that an upgraded database and a new one are alike */
	if (nullptr != field->default_value)
	{
		// The default sits between single quotes in the statement, so quotes inside it must be
		// escaped. The escaped copy is allocated and is freed right after use.
		char *default_esc = DBdyn_escape_string(field->default_value);

		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, " default '%s'", default_esc);
		vrl_free(default_esc);
	}

	if (0 != (field->flags & VRL_DB_FLAG_NOTNULL))
		vrl_strcpy_alloc(sql, sql_alloc, sql_offset, " not null");
}

void DBcreate_index_sql(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *table_name,
		const char *index_name, const char *fields, int unique)
{
	vrl_strcpy_alloc(sql, sql_alloc, sql_offset, "create");

	if (0 != unique)
		vrl_strcpy_alloc(sql, sql_alloc, sql_offset, " unique");

	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, " index %s on %s (%s)", index_name, table_name, fields);
}

static void create_table_sql(char **sql, size_t *sql_alloc, size_t *sql_offset, const vrl_db_table_t *table)
{
	// Builds the text from the field array, which ends at the record with a null name. Indexes and
	// foreign keys are not part of it; they need patches of their own.
	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "create table %s (\n", table->table);

	for (const vrl_db_field_t *field = table->fields; nullptr != field->name; field++)
	{
		// The separator goes before each column but the first, so no comma is left dangling when
		// the primary key clause is absent.
		if (field != table->fields)
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, ",\n");

		DBfield_definition_string(sql, sql_alloc, sql_offset, field);
	}

	// An empty recid means a table without a primary key, as with dbversion below; DBcreate_table
	// relies on the same convention when it compares an existing table.
	if ('\0' != *table->recid)
		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, ",\nprimary key (%s)", table->recid);

	vrl_strcpy_alloc(sql, sql_alloc, sql_offset, "\n) engine=innodb");
}

static void alter_field_sql(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *table_name,
		const char *action, const vrl_db_field_t *field)
{
	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "alter table %s %s ", table_name, action);
	DBfield_definition_string(sql, sql_alloc, sql_offset, field);
}

static void drop_index_sql(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *table_name,
		const char *index_name)
{
	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "drop index %s", index_name);
	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, " on %s", table_name);
}

static void add_foreign_key_sql(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *table_name,
		int id, const vrl_db_field_t *field)
{
	// The constraint name is made from table and id, so table items with id 1 gives c_items_1. The
	// drop statement and get_foreign_key_form build the same name; a change of the pattern has to
	// be made in all three places.
	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "alter table %s add constraint c_%s_%d foreign key (%s)"
			" references %s (%s)", table_name, table_name, id, field->name, field->fk_table,
			field->fk_field);

	// Without the flag no delete rule is written and the database default applies.
	if (0 != (field->fk_flags & VRL_DB_FK_CASCADE_DELETE))
		vrl_strcpy_alloc(sql, sql_alloc, sql_offset, " on delete cascade");
}

// Appends the DDL text of one patch record to the buffer. Operations that have no case here return
// FAIL and leave the buffer as it was.
int DBpatch_statement(const vrl_dbpatch_t *patch, char **sql, size_t *sql_alloc, size_t *sql_offset)
{
	switch (patch->op)
	{
		case VRL_DBPATCH_OP_ADD_FIELD:
			alter_field_sql(sql, sql_alloc, sql_offset, patch->table, "add", &patch->field);
			break;
		case VRL_DBPATCH_OP_RENAME_FIELD:
			// "change column" takes the old name first and then a full definition, which itself
			// starts with the new name. The type, default and nullability are therefore set again
			// along with the name.
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "alter table %s change column %s ", patch->table,
					patch->name);
			DBfield_definition_string(sql, sql_alloc, sql_offset, &patch->field);
			break;
		case VRL_DBPATCH_OP_MODIFY_FIELD:
		case VRL_DBPATCH_OP_SET_NOT_NULL:
		case VRL_DBPATCH_OP_SET_DEFAULT:
		case VRL_DBPATCH_OP_DROP_NOT_NULL:
			// These four operations give the same statement. "modify" replaces the whole column
			// definition, so the field record must carry type, default and not null together; an
			// attribute left out of it is lost from the column.
			alter_field_sql(sql, sql_alloc, sql_offset, patch->table, "modify", &patch->field);
			break;
		case VRL_DBPATCH_OP_DROP_FIELD:
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "alter table %s drop column %s", patch->table,
					patch->name);
			break;
		case VRL_DBPATCH_OP_CREATE_TABLE:
			create_table_sql(sql, sql_alloc, sql_offset, patch->create);
			break;
		case VRL_DBPATCH_OP_DROP_TABLE:
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "drop table %s", patch->table);
			break;
		case VRL_DBPATCH_OP_CREATE_INDEX:
		case VRL_DBPATCH_OP_UNIQUE_INDEX:
			DBcreate_index_sql(sql, sql_alloc, sql_offset, patch->table, patch->name, patch->columns,
					patch->number);
			break;
		case VRL_DBPATCH_OP_DROP_INDEX:
			drop_index_sql(sql, sql_alloc, sql_offset, patch->table, patch->name);
			break;
		case VRL_DBPATCH_OP_RENAME_INDEX:
			// The new index is created before the old one is dropped, so the columns stay covered
			// throughout. InnoDB refuses to drop an index that a foreign key still needs, and the
			// reverse order could run into that.
			DBcreate_index_sql(sql, sql_alloc, sql_offset, patch->table, patch->name_new, patch->columns,
					patch->number);
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, ";\n");
			drop_index_sql(sql, sql_alloc, sql_offset, patch->table, patch->name);
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, ";\n");
			break;
		case VRL_DBPATCH_OP_ADD_FOREIGN_KEY:
			add_foreign_key_sql(sql, sql_alloc, sql_offset, patch->table, patch->number, &patch->field);
			break;
		case VRL_DBPATCH_OP_DROP_FOREIGN_KEY:
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "alter table %s drop foreign key c_%s_%d",
					patch->table, patch->table, patch->number);
			break;
		case VRL_DBPATCH_OP_SQL:
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, patch->sql);
			break;
		default:
			return FAIL;
	}

	return SUCCEED;
}

/******************************************************************************
 * the current form of tables, columns, indexes and foreign keys             *
 ******************************************************************************/

/* a column as the database describes it */
struct column_form
{
	// For example bigint(20) unsigned is kept as bigint unsigned, the way field_column_type writes
	// it.
	std::string type;        /* lower case, without the display width of integers */
	bool has_default;
	// Meaningful only when has_default is set; otherwise it may hold the text NULL or the marker
	// of select_first_row.
	std::string default_value; /* as the database prints it: quoted for texts */
	bool nullable;
};

static std::string sql_text(const char *text)
{
	// Turns the allocated escaped copy into a std::string, so that the queries below can be put
	// together without freeing each piece.
	char *esc = DBdyn_escape_string(text);
	std::string out(esc);

	vrl_free(esc);

	return out;
}

/* SUCCEED when the select worked (found tells whether a row came), FAIL otherwise */
static int select_first_row(const std::string &sql, int *found, std::vector<std::string> *values)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	// A null result and the marker for a lost database both count as failure, so a failed query is
	// not mistaken for "no such object", which would make a builder act on a wrong picture.
	if (nullptr == (result = DBselect("%s", sql.c_str())) || VRL_DB_RESULT_DOWN == result)
		return FAIL;

	if (nullptr != (row = DBfetch(result)))
	{
		*found = 1;

		if (nullptr != values)
		{
			// The size of the vector sets how many columns are read, so the caller must size it to
			// its select list. SQL NULL is stored as the one character \x01, which keeps it apart
			// from an empty string. Without a row the vector stays as it was.
			for (size_t i = 0; i < values->size(); i++)
				(*values)[i] = (nullptr == row[i] ? "\x01" : row[i]);
		}
	}
	else
		*found = 0;

	DBfree_result(result);

	return SUCCEED;
}

static int get_table_exists(const char *table_name, int *found)
{
	// Only the arrival of a row matters, so nothing but null is selected. The lookup is limited to
	// the current database, as another schema on the server may have a table of the same name.
	return select_first_row("select null from information_schema.tables where table_schema=database()"
			" and table_name='" + sql_text(table_name) + "'", found, nullptr);
}

static std::string canonical_column_type(const char *type)
{
	std::string out;

	for (const char *p = type; '\0' != *p; p++)
		out += (char)tolower((unsigned char)*p);

	/* integers carry a display width that is no part of their form */
	for (const char *prefix : {"bigint(", "int("})
	{
		size_t len = strlen(prefix), end;

		// For bigint(20) unsigned, len is 7 and the closing bracket is at 9, so 4 characters are
		// erased from position 6 and bigint unsigned remains. The prefix must match at the start,
		// which leaves varchar(64) and double(16,4) with their sizes.
		if (0 == out.compare(0, len, prefix) && std::string::npos != (end = out.find(')', len)))
			out.erase(len - 1, end - len + 2);
	}

	return out;
}

static int get_column_form(const char *table_name, const char *field_name, int *found, column_form *form)
{
	std::vector<std::string> values(3);

	// The order of the select list fixes the indexes used below: 0 is the type, 1 the default, 2
	// the nullability. The form is filled only when the column is found.
	if (SUCCEED != select_first_row("select column_type,column_default,is_nullable from information_schema.columns"
			" where table_schema=database() and table_name='" + sql_text(table_name) + "' and column_name='" +
			sql_text(field_name) + "'", found, &values))
	{
		return FAIL;
	}

	if (0 != *found)
	{
		form->type = canonical_column_type(values[0].c_str());
		/* a nullable column without a default prints NULL */
		form->has_default = ("\x01" != values[1] && "NULL" != values[1]);
		// Texts come quoted, so a text default made of the word NULL prints as 'NULL' with its
		// quotes and is not taken for a missing default.
		form->default_value = values[1];
		form->nullable = ("YES" == values[2]);
	}

	return SUCCEED;
}

static std::string field_column_type(const vrl_db_field_t *field)
{
	// Must stay in step with DBfield_definition_string, but in the wording the database reports:
	// the DDL says integer while information_schema says int. If the two drift apart, a finished
	// change is no longer recognised and is run again.
	switch (field->type)
	{
		case VRL_DB_TYPE_INT:
			return "int";
		case VRL_DB_TYPE_CHAR:
			return "varchar(" + std::to_string(field->length) + ")";
		case VRL_DB_TYPE_FLOAT:
			return "double(16,4)";
		case VRL_DB_TYPE_TEXT:
		case VRL_DB_TYPE_SHORTTEXT:
			return "text";
		default:
			return "bigint unsigned";
	}
}

/* whether the column has the whole definition of the field record */
static bool column_has_form(const column_form *form, const vrl_db_field_t *field)
{
	// Type, nullability and default must all agree. A partial match counts as different, so that a
	// column left halfway by other changes still gets its statement.
	if (form->type != field_column_type(field))
		return false;

	if (form->nullable != (0 == (field->flags & VRL_DB_FLAG_NOTNULL)))
		return false;

	if (nullptr == field->default_value)
		return !form->has_default;

	if (!form->has_default)
		return false;

	switch (field->type)
	{
		case VRL_DB_TYPE_CHAR:
		case VRL_DB_TYPE_TEXT:
		case VRL_DB_TYPE_SHORTTEXT:
		{
			// Rebuilds the default as the database prints it, with quotes and backslashes doubled
			// inside the outer quotes: the value it's becomes 'it''s'.
			std::string quoted = "'";

			for (const char *p = field->default_value; '\0' != *p; p++)
			{
				if ('\'' == *p)
					quoted += '\'';
				else if ('\\' == *p)
					quoted += '\\';
				quoted += *p;
			}

			return form->default_value == quoted + "'";
		}
		default:
		{
			char *end;
			// Numbers are compared by value and not by text, so 0 and 0.0000 are equal. Text left
			// over after the number, as in an expression, makes the column count as different.
			double have = strtod(form->default_value.c_str(), &end);

			return '\0' == *end && have == strtod(field->default_value, nullptr);
		}
	}
}

/* SUCCEED with done set when the column already has the field's form */
static int check_column(const char *table_name, const char *field_name, const vrl_db_field_t *field, int *done)
{
	column_form form;
	int found;

	// A missing column is no error: it gives done 0, the same as a column of another form. FAIL
	// means only that the query did not work.
	if (SUCCEED != get_column_form(table_name, field_name, &found, &form))
		return FAIL;

	*done = (0 != found && column_has_form(&form, field));

	return SUCCEED;
}

/* the columns of an index in key order, comma-separated ("" when there is none) */
static int get_index_form(const char *table_name, const char *index_name, std::string *columns, int *unique)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	if (nullptr == (result = DBselect("select column_name,non_unique from information_schema.statistics where"
			" table_schema=database() and table_name='%s' and index_name='%s' order by seq_in_index",
			sql_text(table_name).c_str(), sql_text(index_name).c_str())))
	{
		return FAIL;
	}

	// An empty string afterwards means that there is no such index. *unique is written only when a
	// row comes, so a caller that reads it has to set it beforehand.
	columns->clear();

	while (nullptr != (row = DBfetch(result)))
	{
		// Names are joined by a bare comma, as in hostid,name. The callers compare this text with
		// the column list of the patch, so that list must be written without spaces and in key
		// order.
		if (!columns->empty())
			*columns += ',';
		*columns += row[0];
		*unique = (0 == atoi(row[1]));
	}

	DBfree_result(result);

	return SUCCEED;
}

/* SUCCEED with found set and the referencing column, target and delete rule of foreign
 * key id of the table (its name c_<table>_<id> in *name); two selects, each naming its
 * table, since a join of the two views makes the database open every table of every
 * schema */
static int get_foreign_key_form(const char *table_name, int id, std::string *name, int *found,
		std::vector<std::string> *form)
{
	std::vector<std::string> rule(2), columns(2);
	std::string where;

	*name = "c_" + std::string(table_name) + "_" + std::to_string(id);
	where = "table_name='" + sql_text(table_name) + "' and constraint_name='" + sql_text(name->c_str()) + "'";

	if (SUCCEED != select_first_row("select referenced_table_name,delete_rule from"
			" information_schema.referential_constraints where constraint_schema=database() and " + where,
			found, &rule))
	{
		return FAIL;
	}

	// The form vector is left untouched here, so callers must test found before they index into
	// it.
	if (0 == *found)
		return SUCCEED;

	// This select sets found again, so it ends up set only when both views know the constraint. A
	// view filtered by the same table and constraint name gives the key column and the column it
	// points to.
	if (SUCCEED != select_first_row("select column_name,referenced_column_name from"
			" information_schema.key_column_usage where table_schema=database() and " + where, found, &columns))
	{
		return FAIL;
	}

	*form = {columns[0], rule[0], columns[1], rule[1]};

	return SUCCEED;
}

static void log_already_done(const char *what, const char *table_name, const char *name)
{
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s of \"%s\" in table \"%s\" has been made before: nothing to change",
			what, name, table_name);
}

/******************************************************************************
 * DDL builders                                                               *
 ******************************************************************************/

static int execute_statement(char *sql)
{
	// The text goes through "%s" because a default value may contain a percent sign, which must
	// not be read as a format. The function owns sql from here on and frees it whether or not the
	// statement worked.
	int ret = (VRL_DB_OK <= DBexecute("%s", sql) ? SUCCEED : FAIL);

	vrl_free(sql);

	return ret;
}

static int execute_patch_statement(const vrl_dbpatch_t *patch)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	// The buffer starts null and grows inside the call; execute_statement frees it. The builders
	// pass only operations that DBpatch_statement has a case for.
	DBpatch_statement(patch, &sql, &sql_alloc, &sql_offset);

	return execute_statement(sql);
}

/* a patch record for one builder call, so that builders and data patches share the text */
static vrl_dbpatch_t builder_patch(unsigned char op, const char *table_name, const vrl_db_field_t *field)
{
	// Value initialisation clears each member the builder does not set. The field is copied, but
	// its strings still belong to the caller, which is enough because the record lives no longer
	// than the builder call.
	vrl_dbpatch_t patch{};

	patch.op = op;
	patch.table = table_name;

	if (nullptr != field)
		patch.field = *field;

	return patch;
}

// An existing table is accepted only if it matches the record in full. In case of a difference the
// create statement is sent anyway, and the database rejects it because the name is taken, so a
// table of another shape stops the upgrade and is not silently used.
int DBcreate_table(const vrl_db_table_t *table)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_CREATE_TABLE, table->table, nullptr);
	int found, done;

	patch.create = table;

	if (SUCCEED != get_table_exists(table->table, &found))
		return FAIL;

	/* the table of an earlier run counts when every column and the primary key are as wanted */
	if (0 != found)
	{
		std::string primary;
		// Counts the wanted columns during the walk; the count is compared with the number of
		// columns in the database further down.
		int unique, count = 0;

		for (const vrl_db_field_t *field = table->fields; nullptr != field->name; field++, count++)
		{
			if (SUCCEED != check_column(table->table, field->name, field, &done))
				return FAIL;

			if (0 == done)
				return execute_patch_statement(&patch);
		}

		std::vector<std::string> columns(1);

		// The loop above proves that the wanted columns are there, but not that there are no
		// others; the total count shows extra ones. PRIMARY is the name the database gives to the
		// index of the primary key.
		if (SUCCEED != select_first_row("select count(*) from information_schema.columns where"
				" table_schema=database() and table_name='" + sql_text(table->table) + "'", &found, &columns) ||
				SUCCEED != get_index_form(table->table, "PRIMARY", &primary, &unique))
		{
			return FAIL;
		}

		// With an empty recid the primary text must be empty too, so a key where none is wanted
		// also counts as a difference.
		if (atoi(columns[0].c_str()) == count && primary == table->recid)
		{
			log_already_done("creation", table->table, table->table);
			return SUCCEED;
		}
	}

	return execute_patch_statement(&patch);
}

int DBdrop_table(const char *table_name)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_DROP_TABLE, table_name, nullptr);
	int found;

	// A failed lookup must not pass for a missing table: the patch would then be recorded as done
	// with the table still in place.
	if (SUCCEED != get_table_exists(table_name, &found))
		return FAIL;

	if (0 == found)
	{
		log_already_done("removal", table_name, table_name);
		return SUCCEED;
	}

	return execute_patch_statement(&patch);
}

/* runs a column change unless the column has the wanted form already */
static int change_field(unsigned char op, const char *table_name, const vrl_db_field_t *field, const char *what)
{
	vrl_dbpatch_t patch = builder_patch(op, table_name, field);
	int done;

	// A column that is missing and one of another form both lead to the statement. If it does not
	// fit, such as "add" for an existing name or "modify" for a missing one, the database rejects
	// it and the patch fails.
	if (SUCCEED != check_column(table_name, field->name, field, &done))
		return FAIL;

	if (0 != done)
	{
		log_already_done(what, table_name, field->name);
		return SUCCEED;
	}

	return execute_patch_statement(&patch);
}

// The five functions from here on differ only in operation and log text. Each expects the full
// column definition in field, because both the comparison and the statement use all of it.
int DBadd_field(const char *table_name, const vrl_db_field_t *field)
{
	return change_field(VRL_DBPATCH_OP_ADD_FIELD, table_name, field, "addition of column");
}

int DBmodify_field_type(const char *table_name, const vrl_db_field_t *field)
{
	return change_field(VRL_DBPATCH_OP_MODIFY_FIELD, table_name, field, "type change of column");
}

int DBset_not_null(const char *table_name, const vrl_db_field_t *field)
{
	return change_field(VRL_DBPATCH_OP_SET_NOT_NULL, table_name, field, "NOT NULL of column");
}

int DBset_default(const char *table_name, const vrl_db_field_t *field)
{
	return change_field(VRL_DBPATCH_OP_SET_DEFAULT, table_name, field, "default of column");
}

int DBdrop_not_null(const char *table_name, const vrl_db_field_t *field)
{
	return change_field(VRL_DBPATCH_OP_DROP_NOT_NULL, table_name, field, "nullability of column");
}

int DBrename_field(const char *table_name, const char *field_name, const vrl_db_field_t *field)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_RENAME_FIELD, table_name, field);
	column_form form;
	int found, done;

	patch.name = field_name;

	// The old name is looked up first: while that column exists the rename has not been made, and
	// the statement runs without a look at the new name.
	if (SUCCEED != get_column_form(table_name, field_name, &found, &form))
		return FAIL;

	/* renamed before: the old column is gone and the new one is as wanted */
	if (0 == found && 0 != strcmp(field_name, field->name))
	{
		// A new column of the wrong form does not count as renamed. The statement then runs and
		// fails on the missing old column, which reports the mismatch.
		if (SUCCEED != check_column(table_name, field->name, field, &done))
			return FAIL;

		if (0 != done)
		{
			log_already_done("renaming of column", table_name, field_name);
			return SUCCEED;
		}
	}

	return execute_patch_statement(&patch);
}

int DBdrop_field(const char *table_name, const char *field_name)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_DROP_FIELD, table_name, nullptr);
	column_form form;
	int found;

	patch.name = field_name;

	// The form is read only because the lookup fills it; found alone decides.
	if (SUCCEED != get_column_form(table_name, field_name, &found, &form))
		return FAIL;

	if (0 == found)
	{
		log_already_done("removal of column", table_name, field_name);
		return SUCCEED;
	}

	return execute_patch_statement(&patch);
}

int DBcreate_index(const char *table_name, const char *index_name, const char *fields, int unique)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_CREATE_INDEX, table_name, nullptr);
	std::string columns;
	int have_unique = 0;

	patch.name = index_name;
	patch.columns = fields;
	patch.number = unique;

	if (SUCCEED != get_index_form(table_name, index_name, &columns, &have_unique))
		return FAIL;

	// Columns and uniqueness must both match. Both flags are reduced to zero or not zero first, so
	// that any nonzero value of unique means the same. An index of this name with another form
	// leads to a create statement that fails on the duplicate name.
	if (columns == fields && (0 != have_unique) == (0 != unique))
	{
		log_already_done("creation of index", table_name, index_name);
		return SUCCEED;
	}

	return execute_patch_statement(&patch);
}

int DBdrop_index(const char *table_name, const char *index_name)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_DROP_INDEX, table_name, nullptr);
	std::string columns;
	int unique;

	patch.name = index_name;

	if (SUCCEED != get_index_form(table_name, index_name, &columns, &unique))
		return FAIL;

	// An existing index has at least one column, so an empty text can only mean that the index is
	// gone. The uniqueness is not looked at here.
	if (columns.empty())
	{
		log_already_done("removal of index", table_name, index_name);
		return SUCCEED;
	}

	return execute_patch_statement(&patch);
}

int DBrename_index(const char *table_name, const char *old_name, const char *new_name, const char *fields,
		int unique)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_RENAME_INDEX, table_name, nullptr);
	std::string old_columns, new_columns;
	int old_unique = 0, new_unique = 0;

	patch.name = old_name;
	patch.name_new = new_name;
	patch.columns = fields;
	patch.number = unique;

	// Both indexes are read before any decision, because the replacement consists of two
	// statements and an earlier run may have stopped between them.
	if (SUCCEED != get_index_form(table_name, old_name, &old_columns, &old_unique) ||
			SUCCEED != get_index_form(table_name, new_name, &new_columns, &new_unique))
	{
		return FAIL;
	}

	/* the new index was made by an earlier run: only the old one may be left to drop */
	if (new_columns == fields && (0 != new_unique) == (0 != unique))
	{
		if (old_columns.empty())
		{
			log_already_done("replacement of index", table_name, old_name);
			return SUCCEED;
		}

		// Sending the full pair again would fail at the creation, since the new name is taken;
		// only the second half is run.
		return DBdrop_index(table_name, old_name);
	}

	return execute_patch_statement(&patch);
}

int DBadd_foreign_key(const char *table_name, int id, const vrl_db_field_t *field)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_ADD_FOREIGN_KEY, table_name, field);
	std::vector<std::string> form;
	std::string name;
	int found;

	patch.number = id;

	if (SUCCEED != get_foreign_key_form(table_name, id, &name, &found, &form))
		return FAIL;

	// The found test must come first, as form is empty when there is no constraint. The entries
	// are column, target table, target column and delete rule; any rule but CASCADE counts as no
	// cascade.
	if (0 != found && form[0] == field->name && form[1] == field->fk_table && form[2] == field->fk_field &&
			("CASCADE" == form[3]) == (0 != (field->fk_flags & VRL_DB_FK_CASCADE_DELETE)))
	{
		log_already_done("creation of foreign key", table_name, name.c_str());
		return SUCCEED;
	}

	return execute_patch_statement(&patch);
}

int DBdrop_foreign_key(const char *table_name, int id)
{
	vrl_dbpatch_t patch = builder_patch(VRL_DBPATCH_OP_DROP_FOREIGN_KEY, table_name, nullptr);
	std::vector<std::string> form;
	std::string name;
	int found;

	patch.number = id;

	if (SUCCEED != get_foreign_key_form(table_name, id, &name, &found, &form))
		return FAIL;

	// Only the name decides here: a constraint with this id is dropped whatever columns it links.
	if (0 == found)
	{
		log_already_done("removal of foreign key", table_name, name.c_str());
		return SUCCEED;
	}

	return execute_patch_statement(&patch);
}

/******************************************************************************
 * patches                                                                    *
 ******************************************************************************/

const char *DBpatch_op_string(unsigned char op)
{
	// Indexed by operation number, so the order must follow the VRL_DBPATCH_OP values; a new
	// operation needs its text at the matching place.
	static const char *const names[VRL_DBPATCH_OP_COUNT] = {
		"function", "no operation", "front-end settings", "add column", "rename column", "change column",
		"set NOT NULL", "set default", "drop NOT NULL", "drop column", "create table", "drop table",
		"create index", "drop index", "replace index", "add foreign key", "drop foreign key", "SQL",
		"rename other nodes' rows", "uniqueness check and unique index"
	};

	return op < VRL_DBPATCH_OP_COUNT ? names[op] : "unknown";
}

// Dispatches one patch record to its function or builder. The caller opens and ends the
// transaction and records the version; this function only reports whether the change succeeded.
int DBpatch_run(const vrl_dbpatch_t *patch)
{
	switch (patch->op)
	{
		case VRL_DBPATCH_OP_FUNCTION:
			return patch->function();
		case VRL_DBPATCH_OP_NOOP:
		// Nothing is done in the database for these, but SUCCEED lets the driver record their
		// version and move on.
		case VRL_DBPATCH_OP_PROFILES:
			return SUCCEED;
		case VRL_DBPATCH_OP_ADD_FIELD:
			return DBadd_field(patch->table, &patch->field);
		case VRL_DBPATCH_OP_RENAME_FIELD:
			return DBrename_field(patch->table, patch->name, &patch->field);
		case VRL_DBPATCH_OP_MODIFY_FIELD:
			return DBmodify_field_type(patch->table, &patch->field);
		case VRL_DBPATCH_OP_SET_NOT_NULL:
			return DBset_not_null(patch->table, &patch->field);
		case VRL_DBPATCH_OP_SET_DEFAULT:
			return DBset_default(patch->table, &patch->field);
		case VRL_DBPATCH_OP_DROP_NOT_NULL:
			return DBdrop_not_null(patch->table, &patch->field);
		case VRL_DBPATCH_OP_DROP_FIELD:
			return DBdrop_field(patch->table, patch->name);
		case VRL_DBPATCH_OP_CREATE_TABLE:
			return DBcreate_table(patch->create);
		case VRL_DBPATCH_OP_DROP_TABLE:
			return DBdrop_table(patch->table);
		case VRL_DBPATCH_OP_CREATE_INDEX:
			return DBcreate_index(patch->table, patch->name, patch->columns, patch->number);
		case VRL_DBPATCH_OP_DROP_INDEX:
			return DBdrop_index(patch->table, patch->name);
		case VRL_DBPATCH_OP_RENAME_INDEX:
			return DBrename_index(patch->table, patch->name, patch->name_new, patch->columns, patch->number);
		case VRL_DBPATCH_OP_ADD_FOREIGN_KEY:
			return DBadd_foreign_key(patch->table, patch->number, &patch->field);
		case VRL_DBPATCH_OP_DROP_FOREIGN_KEY:
			return DBdrop_foreign_key(patch->table, patch->number);
		case VRL_DBPATCH_OP_SQL:
			// Free SQL has no check for an earlier run, unlike the builders, so its text should
			// bear being run twice if the process may stop before the version is recorded.
			return VRL_DB_OK <= DBexecute("%s", patch->sql) ? SUCCEED : FAIL;
		case VRL_DBPATCH_OP_RENAME_SLAVE:
			return dm_rename_slave_data(patch->table, patch->name, patch->name_new, patch->number);
		case VRL_DBPATCH_OP_UNIQUE_INDEX:
			// Duplicate rows would make the creation of the unique index fail, so the data is
			// checked first and the patch ends before any DDL is sent.
			if (SUCCEED != check_data_uniqueness(patch->table, patch->columns))
				return FAIL;

			return DBcreate_index(patch->table, patch->name, patch->columns, 1);
	}

	// Reached only by an operation number without a case above; the failure stops the upgrade
	// before that version is recorded.
	THIS_SHOULD_NEVER_HAPPEN;

	return FAIL;
}

int DBpatch_update_text(const char *table, const char *field, const char *value, size_t max_len,
		const char *key_field, uint64_t id)
{
	// A max_len of 0 means no limit. Only the value is escaped; table, field and key_field go into
	// the statement as they are and must be plain names.
	char *value_esc = (0 != max_len ? DBdyn_escape_string_len(value, max_len) : DBdyn_escape_string(value));
	int ret;

	ret = (VRL_DB_OK <= DBexecute("update %s set %s='%s' where %s=" VRL_FS_UI64, table, field, value_esc, key_field,
			id) ? SUCCEED : FAIL);
	vrl_free(value_esc);

	return ret;
}

/******************************************************************************
 * the version check                                                          *
 ******************************************************************************/

int DBget_required_version(const vrl_dbversion_t *list)
{
	// Only the last series of the list counts. Its patches are walked to the end and the last
	// mandatory one wins: with mandatory patches 1 and 3 and an optional patch 4, the result is 3.
	const vrl_dbversion_t *last = nullptr;
	int version = 0;

	for (const vrl_dbversion_t *dbversion = list; nullptr != dbversion->patches; dbversion++)
		last = dbversion;

	if (nullptr != last)
	{
		for (const vrl_dbpatch_t *patch = last->patches; 0 != patch->version; patch++)
		{
			if (0 != patch->mandatory)
				version = patch->version;
		}
	}

	// A list without a series, or whose last series has no mandatory patch, asks for no more than
	// version 2.0.
	return 0 != version ? version : VRL_DB_VERSION_2_0;
}

/* the oldest database version the list can bring up to date: the one just below its first
 * patch, or the required version itself when the list holds no patches */
static int get_upgrade_from_version(const vrl_dbversion_t *list, int required)
{
	for (const vrl_dbversion_t *dbversion = list; nullptr != dbversion->patches; dbversion++)
	{
		// Series without patches are passed over. A first patch numbered 2010001 would give
		// 2010000, the state the database must have reached before that patch.
		if (0 != dbversion->patches[0].version)
			return dbversion->patches[0].version - 1;
	}

	return required;
}

// Gives a 2.0 database its version row, with both numbers set to 2.0, so that the driver can go on
// as if the table had been there from the start.
int DBcreate_dbversion_table(void)
{
	static const vrl_db_table_t table = {"dbversion", "", 0, {
			field_int("mandatory", "0", N),
			field_int("optional", "0", N),
			{}
		}, nullptr};
	int ret = FAIL;

	DBbegin();

	if (SUCCEED == DBcreate_table(&table))
	{
		if (VRL_DB_OK <= DBexecute("insert into dbversion (mandatory,optional) values (%d,%d)",
				VRL_DB_VERSION_2_0, VRL_DB_VERSION_2_0))
		{
			ret = SUCCEED;
		}
	}

	// DBend stands first in the condition so that the transaction is ended after success and
	// failure alike; a failed commit turns success into failure.
	if (SUCCEED != DBend(ret) && SUCCEED == ret)
		ret = FAIL;

	/* the table creation is committed at once: an empty version table left behind would
	 * stop every later start, so it goes again */
	if (SUCCEED != ret)
		DBexecute("drop table if exists dbversion");

	return ret;
}

/* reads the one row of dbversion; the process ends when there is no single valid row */
static void get_db_version(int *mandatory, int *optional)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int rows = 0;

	result = DBselect("select mandatory,optional from dbversion");

	if (nullptr != result && VRL_DB_RESULT_DOWN != result)
	{
		while (nullptr != (row = DBfetch(result)))
		{
			// Only the first row is stored; the others are just counted, which is all the check
			// below needs. A NULL becomes -1, a value no real version has.
			if (0 == rows++)
			{
				*mandatory = (nullptr == row[0] ? -1 : atoi(row[0]));
				*optional = (nullptr == row[1] ? -1 : atoi(row[1]));
			}
		}
	}

	DBfree_result(result);

	/* two rows give no answer on which patches ran: refuse rather than pick one */
	if (1 < rows)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "table \"dbversion\" holds %d rows instead of one: the database version"
				" is ambiguous", rows);
	}

	// An empty table, a failed query and a NULL mandatory version all end here. Without a known
	// version every patch would look pending.
	if (1 != rows || -1 == *mandatory)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "Cannot get the database version. Exiting ...");
		exit(EXIT_FAILURE);
	}
}

int DBcheck_version_list(const vrl_dbversion_t *list)
{
	const char *__function_name = "DBcheck_version";
	const char *dbversion_table_name = "dbversion";
	// ret starts as FAIL, so each early exit before the version checks are passed reports failure
	// without setting it.
	int db_mandatory = -1, db_optional = -1, required, upgrade_from, ret = FAIL, total = 0, optional_num = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	required = DBget_required_version(list);
	upgrade_from = get_upgrade_from_version(list, required);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	if (SUCCEED != DBtable_exists(dbversion_table_name))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() \"%s\" does not exist", __function_name, dbversion_table_name);

		// This column serves as the mark of a 2.0 database. Without it the database is taken as
		// older, and the patches have no known state to start from.
		if (SUCCEED != DBfield_exists("config", "server_check_interval"))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "Cannot upgrade database: the database must correspond to version 2.0"
					" or later. Exiting ...");
			goto out;
		}

		/* nothing to create the table for when the 2.0 database cannot be upgraded */
		if (VRL_DB_VERSION_2_0 < upgrade_from)
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot upgrade database version %08d: the oldest version this %s"
					" upgrades is %08d", VRL_DB_VERSION_2_0, get_program_type_string(program_type),
					upgrade_from);
			vorlan_log(VRL_LOG_LEVEL_CRIT, "database upgrade failed");
			goto out;
		}

		if (SUCCEED != DBcreate_dbversion_table())
			goto out;
	}

	// Does not return unless there is exactly one usable row, so both versions are set from here
	// on.
	get_db_version(&db_mandatory, &db_optional);

	/* the pending patches, and the optional ones after the last mandatory patch */
	for (const vrl_dbversion_t *dbversion = list; nullptr != dbversion->patches; dbversion++)
	{
		for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
		{
			// A mandatory patch resets the count, so only the optional ones after the last
			// mandatory patch remain: for mandatory, optional, mandatory, optional the result is
			// 1. The number only decides on a log line.
			if (0 != patch->mandatory)
				optional_num = 0;
			else
				optional_num++;

			// Pending patches are counted against the optional version, as it is raised by every
			// patch while the mandatory one is raised only by some. The total is the base of the
			// percentage below.
			if (db_optional < patch->version)
				total++;
		}
	}

	// A database with mandatory patches this program does not know is refused. Optional patches
	// beyond the list are no obstacle, since only the mandatory version is compared.
	if (required < db_mandatory)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "The %s does not match Vorlan database. Current database version"
				" (mandatory/optional): %08d/%08d. Required mandatory version: %08d.",
				get_program_type_string(program_type), db_mandatory, db_optional, required);
		goto out;
	}

	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "current database version (mandatory/optional): %08d/%08d",
			db_mandatory, db_optional);
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "required mandatory version: %08d", required);

	/* the database is older than anything the patch list starts from */
	if (db_mandatory < required && db_optional < upgrade_from)
	{
		// Patches that lie between the stored version and the start of the list would be missing,
		// so nothing is run at all.
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot upgrade database version %08d: the oldest version this %s"
				" upgrades is %08d", db_optional, get_program_type_string(program_type), upgrade_from);
		vorlan_log(VRL_LOG_LEVEL_CRIT, "database upgrade failed");
		goto out;
	}

	ret = SUCCEED;

	// With no patch pending the database is up to date and ret is already SUCCEED.
	if (0 == total)
		goto out;

	if (0 != optional_num)
		vorlan_log(VRL_LOG_LEVEL_INFORMATION, "optional patches were found");

	vorlan_log(VRL_LOG_LEVEL_WARNING, "starting automatic database upgrade");

	{
		// The inner block keeps these initialised variables out of the scope of the label, as C++
		// does not allow the earlier gotos to jump over them. The -1 makes sure that a first
		// result of 0 percent is logged too.
		int completed = 0, last_percent = -1;

		for (const vrl_dbversion_t *dbversion = list; nullptr != dbversion->patches; dbversion++)
		{
			for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
			{
				char sql[64];
				size_t offset;
				int percent;
				double started;

				// Patches up to the stored version are passed over, so a run that stopped midway
				// resumes at the first patch it did not record.
				if (db_optional >= patch->version)
					continue;

				started = vrl_time();
				DBbegin();

				/* a patch whose change was made under another version is only recorded */
				if (0 == patch->duplicates || patch->duplicates > db_optional)
				{
					// The comparison above uses the version read at the start. With duplicates
					// 2020001, a database that came in at 2020003 has the change already and skips
					// this call; one at 2010050 runs it. After a failure the version row still
					// names the last finished patch.
					if (SUCCEED != (ret = DBpatch_run(patch)))
					{
						DBend(ret);
						vorlan_log(VRL_LOG_LEVEL_CRIT, "database upgrade failed");
						goto out;
					}
				}

				// The longest text fits the 64 bytes: 21 characters for the head, at most 21 for
				// the mandatory part and 19 for the optional part with ten-digit numbers, 61 in
				// all plus the end mark.
				offset = vrl_snprintf(sql, sizeof(sql), "update dbversion set ");
				if (0 != patch->mandatory)
					offset += vrl_snprintf(sql + offset, sizeof(sql) - offset, "mandatory=%d,", patch->version);
				// The optional version is set by mandatory patches as well, so it is the number of
				// the last patch of either kind.
				vrl_snprintf(sql + offset, sizeof(sql) - offset, "optional=%d", patch->version);

				ret = (VRL_DB_OK <= DBexecute("%s", sql) ? SUCCEED : FAIL);

				// Both the version update and the commit must succeed; otherwise the next patch
				// would build on a state that was not recorded.
				if (VRL_DB_OK > DBend(ret) || SUCCEED != ret)
				{
					ret = FAIL;
					vorlan_log(VRL_LOG_LEVEL_CRIT, "database upgrade failed");
					goto out;
				}

				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() patch %08d (%s) applied in " VRL_FS_DBL " sec",
						__function_name, patch->version, DBpatch_op_string(patch->op),
						vrl_time() - started);

				completed++;

				// Logs only when the whole percentage changes: with 3 patches 33, 66 and 100 are
				// printed, with 300 patches the second one still gives 0 and stays silent.
				if (last_percent != (percent = (int)(completed * 100.0 / total)))
				{
					vorlan_log(VRL_LOG_LEVEL_WARNING, "completed %d%% of database upgrade", percent);
					last_percent = percent;
				}
			}
		}
	}

	vorlan_log(VRL_LOG_LEVEL_WARNING, "database upgrade fully completed");
out:
	// Every exit after DBconnect that returns to the caller passes here, so the connection is
	// closed on failure too.
	DBclose();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// Runs the driver on the built-in list; DBcheck_version_list takes the list as a parameter, so
// another one can go through the same steps.
int DBcheck_version(void)
{
	return DBcheck_version_list(dbversion_tables);
}
