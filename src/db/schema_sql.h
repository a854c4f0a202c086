// Turns the compiled-in schema table into the SQL (MariaDB/MySQL) of an empty database at
// version 3000000: tables, keys, indexes, foreign keys and the first rows (version, the
// global settings row, one host group, one user group and the super-admin user).
// Used by the schema tool vorlan_schema, which the set-up scripts and the tests run.
#pragma once

#include "db/schema.h"

#include <string>
#include <vector>

#define VRL_SCHEMA_VERSION 3000000
#define VRL_SCHEMA_DEFAULT_ADMIN_PASSWORD "vorlan"
#define VRL_SCHEMA_ADMIN_ALIAS "Admin"

/* one index (or unique key) of a created table */
struct vrl_schema_index_t
{
	std::string name;
	std::string columns; /* comma-separated, in key order */
	bool unique;
};

/* one foreign-key constraint of a created table */
struct vrl_schema_fk_t
{
	std::string name;
	const vrl_db_field_t *field;
};

/* the column type of a field, e.g. "varchar(255)", "bigint unsigned", "longblob" */
std::string vrl_schema_column_type(const vrl_db_field_t *field);

/* false for the history, trend, proxy history and escalation tables, which get no
 * foreign keys */
bool vrl_schema_table_has_foreign_keys(const char *table);

/* the indexes of a table other than its primary key: the named indexes the server's own
 * queries need, the unique key of the schema table and, in a table with foreign keys, one
 * for every constraint whose field no other key starts with (named after the constraint);
 * false with a message when the index list names a column the table lacks */
bool vrl_schema_table_indexes(const vrl_db_table_t *table, std::vector<vrl_schema_index_t> &indexes,
		std::string &error);

/* the foreign-key constraints of a table, named c_<table>_<n> (none for the tables
 * excluded by vrl_schema_table_has_foreign_keys) */
std::vector<vrl_schema_fk_t> vrl_schema_table_foreign_keys(const vrl_db_table_t *table);

/* lower-case hexadecimal MD5 digest: the form of users.passwd */
std::string vrl_schema_md5_hex(const std::string &text);

/* the whole SQL; the user "Admin" gets the MD5 digest of admin_password */
bool vrl_schema_sql(const std::string &admin_password, std::string &sql, std::string &error);

/* one line per column, tab-separated: table, column, type as the schema table names it
 * (int, char, float, blob, text, uint, id, shorttext, longtext), length, default (\N for
 * none), 1 for NOT NULL or 0 */
std::string vrl_schema_list_columns();
