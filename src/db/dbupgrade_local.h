// Internals of the upgrade shared by the patch series files: the constant builders the
// series tables are written with (one call per patch, in the words of the release notes:
// add a column, create an index, ...), the field-record builders, the series tables
// themselves and the two helpers of the 2.4 series that the driver runs as operations.
#pragma once

#include "db/dbupgrade.h"

#include <cstdint>
#include <cstdlib>

/* the mandatory flag of a patch row */
inline constexpr unsigned char MANDATORY = 1;
inline constexpr unsigned char OPTIONAL = 0;

/* flags of the field records: NOT NULL; a foreign key whose rows go with the referenced row */
inline constexpr unsigned char N = VRL_DB_FLAG_NOTNULL;
inline constexpr unsigned char CASCADE = VRL_DB_FK_CASCADE_DELETE;

/* field records: the whole definition of a column as a patch gives it */
constexpr vrl_db_field_t dbpatch_field(const char *name, unsigned char type, uint16_t length,
		const char *default_value, unsigned char flags)
{
	return {name, default_value, nullptr, nullptr, length, type, flags, 0};
}

constexpr vrl_db_field_t field_int(const char *name, const char *default_value, unsigned char flags)
{
	return dbpatch_field(name, VRL_DB_TYPE_INT, 0, default_value, flags);
}

constexpr vrl_db_field_t field_char(const char *name, uint16_t length, const char *default_value,
		unsigned char flags)
{
	return dbpatch_field(name, VRL_DB_TYPE_CHAR, length, default_value, flags);
}

constexpr vrl_db_field_t field_float(const char *name, const char *default_value, unsigned char flags)
{
	return dbpatch_field(name, VRL_DB_TYPE_FLOAT, 0, default_value, flags);
}

constexpr vrl_db_field_t field_uint(const char *name, const char *default_value, unsigned char flags)
{
	return dbpatch_field(name, VRL_DB_TYPE_UINT, 0, default_value, flags);
}

constexpr vrl_db_field_t field_id(const char *name, unsigned char flags)
{
	return dbpatch_field(name, VRL_DB_TYPE_ID, 0, nullptr, flags);
}

constexpr vrl_db_field_t field_shorttext(const char *name, const char *default_value, unsigned char flags)
{
	return dbpatch_field(name, VRL_DB_TYPE_SHORTTEXT, 65535, default_value, flags);
}

/* the referencing column of a foreign key */
constexpr vrl_db_field_t field_ref(const char *name, const char *fk_table, const char *fk_field,
		unsigned char fk_flags)
{
	return {name, nullptr, fk_table, fk_field, 0, VRL_DB_TYPE_ID, 0, fk_flags};
}

/* patch rows */
constexpr vrl_dbpatch_t dbpatch_op(int version, unsigned char mandatory, unsigned char op)
{
	vrl_dbpatch_t patch{};

	patch.version = version;
	patch.mandatory = mandatory;
	patch.op = op;

	return patch;
}

constexpr vrl_dbpatch_t patch_noop(int version, unsigned char mandatory)
{
	return dbpatch_op(version, mandatory, VRL_DBPATCH_OP_NOOP);
}

/* the front end's own settings in profiles, whose keys the server does not know */
constexpr vrl_dbpatch_t patch_profiles(int version, unsigned char mandatory)
{
	return dbpatch_op(version, mandatory, VRL_DBPATCH_OP_PROFILES);
}

constexpr vrl_dbpatch_t patch_function(int version, unsigned char mandatory, int (*function)(void))
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_FUNCTION);

	patch.function = function;

	return patch;
}

constexpr vrl_dbpatch_t dbpatch_field_op(int version, unsigned char mandatory, unsigned char op,
		const char *table, vrl_db_field_t field)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, op);

	patch.table = table;
	patch.field = field;

	return patch;
}

constexpr vrl_dbpatch_t patch_add_field(int version, unsigned char mandatory, const char *table,
		vrl_db_field_t field)
{
	return dbpatch_field_op(version, mandatory, VRL_DBPATCH_OP_ADD_FIELD, table, field);
}

constexpr vrl_dbpatch_t patch_rename_field(int version, unsigned char mandatory, const char *table,
		const char *old_name, vrl_db_field_t field)
{
	vrl_dbpatch_t patch = dbpatch_field_op(version, mandatory, VRL_DBPATCH_OP_RENAME_FIELD, table, field);

	patch.name = old_name;

	return patch;
}

constexpr vrl_dbpatch_t patch_modify_field(int version, unsigned char mandatory, const char *table,
		vrl_db_field_t field)
{
	return dbpatch_field_op(version, mandatory, VRL_DBPATCH_OP_MODIFY_FIELD, table, field);
}

constexpr vrl_dbpatch_t patch_set_not_null(int version, unsigned char mandatory, const char *table,
		vrl_db_field_t field)
{
	return dbpatch_field_op(version, mandatory, VRL_DBPATCH_OP_SET_NOT_NULL, table, field);
}

constexpr vrl_dbpatch_t patch_set_default(int version, unsigned char mandatory, const char *table,
		vrl_db_field_t field)
{
	return dbpatch_field_op(version, mandatory, VRL_DBPATCH_OP_SET_DEFAULT, table, field);
}

constexpr vrl_dbpatch_t patch_drop_not_null(int version, unsigned char mandatory, const char *table,
		vrl_db_field_t field)
{
	return dbpatch_field_op(version, mandatory, VRL_DBPATCH_OP_DROP_NOT_NULL, table, field);
}

constexpr vrl_dbpatch_t patch_drop_field(int version, unsigned char mandatory, const char *table,
		const char *column)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_DROP_FIELD);

	patch.table = table;
	patch.name = column;

	return patch;
}

constexpr vrl_dbpatch_t patch_create_table(int version, unsigned char mandatory, const vrl_db_table_t *table)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_CREATE_TABLE);

	patch.table = table->table;
	patch.create = table;

	return patch;
}

constexpr vrl_dbpatch_t patch_drop_table(int version, unsigned char mandatory, const char *table)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_DROP_TABLE);

	patch.table = table;

	return patch;
}

constexpr vrl_dbpatch_t patch_create_index(int version, unsigned char mandatory, const char *table,
		const char *index, const char *columns, int unique)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_CREATE_INDEX);

	patch.table = table;
	patch.name = index;
	patch.columns = columns;
	patch.number = unique;

	return patch;
}

constexpr vrl_dbpatch_t patch_drop_index(int version, unsigned char mandatory, const char *table,
		const char *index)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_DROP_INDEX);

	patch.table = table;
	patch.name = index;

	return patch;
}

/* replaces index old_index by new_index on columns */
constexpr vrl_dbpatch_t patch_rename_index(int version, unsigned char mandatory, const char *table,
		const char *old_index, const char *new_index, const char *columns, int unique)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_RENAME_INDEX);

	patch.table = table;
	patch.name = old_index;
	patch.name_new = new_index;
	patch.columns = columns;
	patch.number = unique;

	return patch;
}

constexpr vrl_dbpatch_t patch_add_foreign_key(int version, unsigned char mandatory, const char *table,
		int number, vrl_db_field_t field)
{
	vrl_dbpatch_t patch = dbpatch_field_op(version, mandatory, VRL_DBPATCH_OP_ADD_FOREIGN_KEY, table, field);

	patch.number = number;

	return patch;
}

constexpr vrl_dbpatch_t patch_drop_foreign_key(int version, unsigned char mandatory, const char *table,
		int number)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_DROP_FOREIGN_KEY);

	patch.table = table;
	patch.number = number;

	return patch;
}

constexpr vrl_dbpatch_t patch_sql(int version, unsigned char mandatory, const char *sql)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_SQL);

	patch.sql = sql;

	return patch;
}

/* the rows of other nodes in table get the node number in their name column */
constexpr vrl_dbpatch_t patch_rename_slave(int version, unsigned char mandatory, const char *table,
		const char *recid, const char *column, int max_length)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_RENAME_SLAVE);

	patch.table = table;
	patch.name = recid;
	patch.name_new = column;
	patch.number = max_length;

	return patch;
}

/* fails on duplicate values of column, then creates the unique index on it */
constexpr vrl_dbpatch_t patch_unique(int version, unsigned char mandatory, const char *table,
		const char *column, const char *index)
{
	vrl_dbpatch_t patch = dbpatch_op(version, mandatory, VRL_DBPATCH_OP_UNIQUE_INDEX);

	patch.table = table;
	patch.name = index;
	patch.columns = column;
	patch.number = 1;

	return patch;
}

constexpr vrl_dbpatch_t patch_end()
{
	return vrl_dbpatch_t{};
}

/* the longest item key (and SNMP OID) the items table holds, in characters */
#define ITEM_KEY_LEN 255

/* an identifier of a selected row */
inline uint64_t DBpatch_row_id(const char *text)
{
	return strtoull(text, nullptr, 10);
}

/* whether a patch of this kind gives a column its whole definition (its field record) */
constexpr bool dbpatch_defines_column(unsigned char op)
{
	return VRL_DBPATCH_OP_ADD_FIELD == op || VRL_DBPATCH_OP_RENAME_FIELD == op || VRL_DBPATCH_OP_MODIFY_FIELD == op ||
			VRL_DBPATCH_OP_SET_NOT_NULL == op || VRL_DBPATCH_OP_SET_DEFAULT == op ||
			VRL_DBPATCH_OP_DROP_NOT_NULL == op;
}

/* the series, in release order */
extern const vrl_dbpatch_t vrl_dbpatches_2010[];
extern const vrl_dbpatch_t vrl_dbpatches_2020[];
extern const vrl_dbpatch_t vrl_dbpatches_2030[];
extern const vrl_dbpatch_t vrl_dbpatches_2040[];
extern const vrl_dbpatch_t vrl_dbpatches_2050[];
extern const vrl_dbpatch_t vrl_dbpatches_3000[];

/* writes one text column of one row, "update table set field='value' where key_field=id",
 * the value escaped and, when max_len is not 0, cut to that many characters */
int DBpatch_update_text(const char *table, const char *field, const char *value, size_t max_len,
		const char *key_field, uint64_t id);

/* FAIL, with one critical line per value, when column holds a value more than once */
int check_data_uniqueness(const char *table_name, const char *field_name);

/* the rows of other nodes than the local one get the node number in their name */
int dm_rename_slave_data(const char *table_name, const char *key_name, const char *field_name, int field_length);
