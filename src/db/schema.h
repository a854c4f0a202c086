// The compiled-in schema table: a read-only description of every table of the database
// this server requires (version 3000000).  The database API, identifier allocation, row
// locks, batched inserts, the DDL builders, the proxy configuration writer and the schema
// tool vorlan_schema all read it; nothing writes it.
#pragma once

#include <cstdint>

/* field types */
#define VRL_DB_TYPE_INT 0
#define VRL_DB_TYPE_CHAR 1
#define VRL_DB_TYPE_FLOAT 2
#define VRL_DB_TYPE_BLOB 3
#define VRL_DB_TYPE_TEXT 4
#define VRL_DB_TYPE_UINT 5
#define VRL_DB_TYPE_ID 6
#define VRL_DB_TYPE_SHORTTEXT 7
#define VRL_DB_TYPE_LONGTEXT 8

/* field flags */
#define VRL_DB_FLAG_NOTNULL 1
#define VRL_DB_FLAG_PROXY 2

/* reference flags */
#define VRL_DB_FK_CASCADE_DELETE 1

/* field records per table, the ending null-name record included */
#define VRL_DB_TABLE_FIELDS_MAX 73

typedef struct
{
	const char *name;          /* null in the record that ends a table's fields */
	const char *default_value; /* null: no default */
	const char *fk_table;      /* null: no reference */
	const char *fk_field;
	uint16_t length;           /* char: characters; text, shorttext: 65535; else 0 */
	unsigned char type;        /* VRL_DB_TYPE_* */
	unsigned char flags;       /* VRL_DB_FLAG_* */
	unsigned char fk_flags;    /* VRL_DB_FK_* */
}
vrl_db_field_t;

typedef struct
{
	const char *table; /* null in the record that ends the schema */
	const char *recid; /* "" without record id; "a,b" for a composite primary key */
	int flags;
	vrl_db_field_t fields[VRL_DB_TABLE_FIELDS_MAX];
	const char *uniq;  /* informative: the columns unique together, or null */
}
vrl_db_table_t;

/* the schema: 113 tables followed by a record whose table is null */
extern const vrl_db_table_t tables[];

/* exact, case-sensitive lookups; null when absent */
const vrl_db_table_t *DBget_table(const char *tablename);
const vrl_db_field_t *DBget_field(const vrl_db_table_t *table, const char *fieldname);
