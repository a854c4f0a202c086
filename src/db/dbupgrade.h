// The database version check of the start-up and the upgrade of older databases: reads
// the version table, refuses a database that is too old or belongs to a newer server, and
// brings an older database up to date by running the pending patches of the patch list in
// order, one transaction each.  Also the DDL builders the patches change tables with.
// Called once by the main process before the caches are loaded and the workers forked.
#pragma once

#include "db/schema.h"

#include <cstddef>

/*
 * One upgrade patch: applied to databases whose optional version is below version.  A
 * patch is either a function or, for the changes that need no code, an operation kind
 * with its arguments, which the upgrade runs through the DDL builders (function is then
 * null).  The members after mandatory describe that operation.
 */
typedef struct
{
	int (*function)(void);
	int version;           /* 0 in the row that ends a table */
	int duplicates;        /* the version that made the same change in another series, or 0 */
	unsigned char mandatory;

	unsigned char op;      /* VRL_DBPATCH_OP_*; VRL_DBPATCH_OP_FUNCTION calls function */
	const char *table;     /* the table the operation changes */
	const char *name;      /* column, index or table name; the old name of a renamed one;
	                          the record-id column of a renaming of other nodes' rows */
	const char *name_new;  /* the new index name; the renamed column of other nodes' rows */
	const char *columns;   /* comma-separated index columns */
	const char *sql;       /* the statement of a constant SQL patch */
	int number;            /* foreign-key number; 1 for a unique index; the longest new name */
	vrl_db_field_t field;  /* the whole new definition of a column, or a foreign key */
	const vrl_db_table_t *create; /* the table a patch creates */
}
vrl_dbpatch_t;

/* the operation kinds of a patch */
#define VRL_DBPATCH_OP_FUNCTION 0
#define VRL_DBPATCH_OP_NOOP 1
#define VRL_DBPATCH_OP_PROFILES 2 /* front-end settings the server does not know: only the version */
#define VRL_DBPATCH_OP_ADD_FIELD 3
#define VRL_DBPATCH_OP_RENAME_FIELD 4
#define VRL_DBPATCH_OP_MODIFY_FIELD 5
#define VRL_DBPATCH_OP_SET_NOT_NULL 6
#define VRL_DBPATCH_OP_SET_DEFAULT 7
#define VRL_DBPATCH_OP_DROP_NOT_NULL 8
#define VRL_DBPATCH_OP_DROP_FIELD 9
#define VRL_DBPATCH_OP_CREATE_TABLE 10
#define VRL_DBPATCH_OP_DROP_TABLE 11
#define VRL_DBPATCH_OP_CREATE_INDEX 12
#define VRL_DBPATCH_OP_DROP_INDEX 13
#define VRL_DBPATCH_OP_RENAME_INDEX 14
#define VRL_DBPATCH_OP_ADD_FOREIGN_KEY 15
#define VRL_DBPATCH_OP_DROP_FOREIGN_KEY 16
#define VRL_DBPATCH_OP_SQL 17
#define VRL_DBPATCH_OP_RENAME_SLAVE 18    /* the names of other nodes' rows get the node number */
#define VRL_DBPATCH_OP_UNIQUE_INDEX 19    /* uniqueness check of one column, then a unique index */
#define VRL_DBPATCH_OP_COUNT 20

/* one release series of patches; the list ends with a row whose patches is null */
typedef struct
{
	const vrl_dbpatch_t *patches;
	const char *description;
}
vrl_dbversion_t;

/* the version of a 2.0 database, the oldest that can be upgraded */
#define VRL_DB_VERSION_2_0 2010000

/* the version the compiled-in schema table describes */
#define VRL_DB_VERSION_REQUIRED 3000000

/* SUCCEED when the database has the required version, upgraded if need be; FAIL ends
 * the server.  A database without a readable version ends the process (exit 1). */
int DBcheck_version(void);

/* the same check against another patch list (the upgrade tests use small ones) */
int DBcheck_version_list(const vrl_dbversion_t *list);

/* the mandatory version a patch list requires */
int DBget_required_version(const vrl_dbversion_t *list);

/* the server's patch list, in release order */
const vrl_dbversion_t *DBget_dbversion_tables(void);

/* runs one patch, function or operation, inside the caller's transaction */
int DBpatch_run(const vrl_dbpatch_t *patch);

/* appends the statement a patch given as data sends when its change is still to be made;
 * FAIL for functions and for operations that are not one statement */
int DBpatch_statement(const vrl_dbpatch_t *patch, char **sql, size_t *sql_alloc, size_t *sql_offset);

/* the name of an operation kind, for messages and tests */
const char *DBpatch_op_string(unsigned char op);

/* creates the version table of a 2.0 database with the version 2010000; no empty table
 * is left behind when the insert fails */
int DBcreate_dbversion_table(void);

/*
 * DDL builders: each builds one statement, executes it and returns SUCCEED when that
 * worked, FAIL otherwise.  None begins or ends a transaction.  Since the database
 * commits every DDL statement at once, a patch may have changed a table before its
 * version was recorded: each builder first looks whether the table already has the
 * wanted form and then changes nothing, so that a patch can always run again.
 */
int DBcreate_table(const vrl_db_table_t *table);
int DBdrop_table(const char *table_name);
int DBadd_field(const char *table_name, const vrl_db_field_t *field);
int DBrename_field(const char *table_name, const char *field_name, const vrl_db_field_t *field);
int DBmodify_field_type(const char *table_name, const vrl_db_field_t *field);
int DBset_not_null(const char *table_name, const vrl_db_field_t *field);
int DBset_default(const char *table_name, const vrl_db_field_t *field);
int DBdrop_not_null(const char *table_name, const vrl_db_field_t *field);
int DBdrop_field(const char *table_name, const char *field_name);
int DBcreate_index(const char *table_name, const char *index_name, const char *fields, int unique);
int DBdrop_index(const char *table_name, const char *index_name);
int DBrename_index(const char *table_name, const char *old_name, const char *new_name, const char *fields,
		int unique);
int DBadd_foreign_key(const char *table_name, int id, const vrl_db_field_t *field);
int DBdrop_foreign_key(const char *table_name, int id);

/* appends the column definition of a field ("name type [default 'x'] [not null]") */
void DBfield_definition_string(char **sql, size_t *sql_alloc, size_t *sql_offset, const vrl_db_field_t *field);

/* appends "create [unique] index name on table (fields)" */
void DBcreate_index_sql(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *table_name,
		const char *index_name, const char *fields, int unique);
