// Database access for every process: the MySQL driver (one connection and one transaction
// state per process), the API on top of it that waits out a database that is down,
// escaping, identifier allocation, SQL condition builders, batched inserts, row locks and
// a few shared queries.  Everything that talks to the database includes this header.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "common/settings.h"
#include "db/schema.h"

#include <mysql.h>

/* ------------------------------------------------------------------------------------
 * driver
 * ---------------------------------------------------------------------------------- */
#define VRL_DB_OK 0
#define VRL_DB_FAIL -1
#define VRL_DB_DOWN -2

typedef MYSQL_RES *vrl_db_result_t;
typedef char **vrl_db_row_t;

#define VRL_DB_RESULT_DOWN ((vrl_db_result_t)(intptr_t)VRL_DB_DOWN)

/* Nothing to do for MySQL, where the database must exist: VRL_DB_OK. */
int vrl_db_init(const char *dbname, const char *dbschema);

/* Opens the process's one connection (the schema is ignored): VRL_DB_OK, VRL_DB_DOWN when
 * the database does not answer now, VRL_DB_FAIL for any other failure.  vrl_db_close()
 * closes it, if there is one. */
int vrl_db_connect(const char *host, const char *user, const char *password, const char *dbname,
		const char *dbschema, const char *dbsocket, int port);
void vrl_db_close(void);

/* Transaction control at the driver: each answers the code of the statement it ran.  A
 * nested begin, or a commit or rollback without a transaction, stops the process; a
 * commit of a failed transaction rolls back instead, and a commit the server refused is
 * followed by a rollback.  vrl_db_txn_level() and
 * vrl_db_txn_error() tell whether one is open and whether it failed. */
int vrl_db_begin(void);
/* the begin and a first statement of the transaction in one text: a failure of the
 * statement fails the transaction as if it had been sent on its own after the begin */
int vrl_db_begin_with(const char *statement);
int vrl_db_commit(void);
/* The commit and the begin of the next transaction with its first statements in one text:
 * the commit's answer is read here, the statements' answer later, as that of a text sent
 * (vrl_db_wait()).  *begun is 1 when the commit went through and the next transaction is
 * open; otherwise it is 0 and the result, the transaction state and
 * vrl_db_commit_unanswered() are those of vrl_db_commit(). */
int vrl_db_commit_begin_send(const char *statements, int *begun);
int vrl_db_rollback(void);
/* a savepoint of the open transaction, and the rollback to it (which also clears the
 * failure of statements run after it); the name is a compiled-in identifier */
int vrl_db_savepoint(const char *name);
int vrl_db_rollback_to_savepoint(const char *name);
int vrl_db_txn_level(void);
int vrl_db_txn_error(void);
/* 1 when the last commit was sent and the connection went before its answer came, 2 when
 * the server answered it with an error during the commit (as a cluster's replication
 * provider does when its node leaves the primary component), which does not say that
 * nothing was written: either way the server may have committed or not; cleared by the
 * next begin */
int vrl_db_commit_unanswered(void);
/* 1 when the open transaction failed, or its commit was refused, for a reason that wrote
 * nothing and may pass on another try (a deadlock or a cluster's certification conflict, a
 * lock wait time-out, a full table or disk); cleared by the next begin */
int vrl_db_txn_retry(void);
/* the number and text (into *text, valid until the next error) of the last error of the
 * server or the client library; vrl_db_last_refused() is 1 when the last error that meant
 * "down" was a working server refusing the work for now (full, read-only, a cluster node
 * that is not ready, ...), 0 when the connection was lost */
unsigned int vrl_db_last_error(const char **text);
int vrl_db_last_refused(void);

/* Formats and executes a statement text (it may hold several statements): the number of
 * rows affected, VRL_DB_FAIL or VRL_DB_DOWN.  In a failed transaction nothing is sent. */
int vrl_db_vexecute(const char *fmt, va_list args);
/* the text of a statement format and its arguments, allocated */
char *vrl_db_format(const char *fmt, va_list args);
int __vrl_vrl_db_execute(const char *fmt, ...) VRL_PRINTF(1, 2);
#define vrl_db_execute __vrl_vrl_db_execute
/* Sends a statement text of the open transaction without waiting for its answer, which
 * vrl_db_wait() reads; every other call that talks to the server reads it first.  A
 * failure, now or in the answer, fails the transaction; VRL_DB_DOWN when the server is
 * gone.  Without a transaction the text is executed at once. */
int vrl_db_send(const char *sql);
/* Holds a statement text of the open transaction back until the next text is sent, which
 * carries it in front (one round trip for both); any other call that talks to the server
 * sends it first.  A rollback or a lost connection drops it with the transaction.
 * Without a transaction the text is executed at once. */
int vrl_db_defer(const char *sql);
/* reads the answer of a text sent: VRL_DB_OK (a failed statement failed the transaction)
 * or VRL_DB_DOWN */
int vrl_db_wait(void);

/* Formats and runs a select: its result, null when it failed, VRL_DB_RESULT_DOWN when the
 * database went away; the _n form appends a limit of n rows.  vrl_db_fetch() answers the
 * next row or null (also for a null result); vrl_db_is_null() SUCCEED for an SQL NULL. */
vrl_db_result_t vrl_db_vselect(const char *fmt, va_list args);
vrl_db_result_t __vrl_vrl_db_select(const char *fmt, ...) VRL_PRINTF(1, 2);
#define vrl_db_select __vrl_vrl_db_select
vrl_db_result_t vrl_db_select_n(const char *query, int n);
vrl_db_row_t vrl_db_fetch(vrl_db_result_t result);
int vrl_db_is_null(const char *field);

/* Escaping for an SQL literal: a backslash before every backslash and single quote.
 * vrl_db_escape_string() writes into a buffer of len bytes, always terminated and never
 * split inside an escape; the _dyn_ forms return a new heap text, the _len form of at most
 * length UTF-8 characters of src, the like form also escaped with "!" for a LIKE pattern
 * whose escape character is "!".  vrl_db_strlen_n() is the byte length of the first maxlen
 * UTF-8 characters of text. */
void vrl_db_escape_string(const char *src, char *dst, size_t len);
char *vrl_db_dyn_escape_string(const char *src);
char *vrl_db_dyn_escape_string_len(const char *src, size_t length);
char *vrl_db_dyn_escape_like_pattern(const char *src);
size_t vrl_db_strlen_n(const char *text, size_t maxlen);

/* while set, the text (a secret a query carries, such as a session id) is shown as
 * "******" wherever the database layer logs a query; null or "" ends it */
void vrl_db_set_log_mask(const char *text);

/* the thread id of the open connection (0 when closed): lets tests and diagnostics name
 * the server-side session */
unsigned long vrl_db_connection_id(void);

/* ------------------------------------------------------------------------------------
 * API
 * ---------------------------------------------------------------------------------- */
#define VRL_DB_CONNECT_NORMAL 0
#define VRL_DB_CONNECT_EXIT 1
#define VRL_DB_CONNECT_ONCE 2

#define VRL_DB_UNKNOWN 0
#define VRL_DB_SERVER 1
#define VRL_DB_PROXY 2

/* statement text is flushed once it grows beyond this many bytes */
#define VRL_DB_MAX_SQL_SIZE 262144
#define VRL_DB_WAIT_DOWN 10

/* Connects with the CONFIG_DB* settings: VRL_DB_OK.  VRL_DB_CONNECT_NORMAL waits out a
 * database that is down in VRL_DB_WAIT_DOWN-second steps, VRL_DB_CONNECT_EXIT gives up at
 * once, and both end the process on a hard failure; VRL_DB_CONNECT_ONCE makes one attempt
 * and answers the driver's code.  DBclose() closes the connection. */
int DBconnect(int flag);
void DBclose(void);
/* After a driver call answered "down": closes the connection and connects again in the
 * normal mode.  A working server that refused the work for now (full, read-only, a cluster
 * node out of its primary component) would refuse it again at once, so the connect then
 * waits its delay first ("database is down: retrying in %d seconds"). */
void DBreconnect(void);

/* Hands "DBName" to the driver's initialisation (nothing for MySQL). */
void DBinit(void);

/* What kind of database the settings name: VRL_DB_SERVER when the users table has a row,
 * VRL_DB_PROXY when it is empty, VRL_DB_UNKNOWN when it cannot be read. */
int vrl_db_get_database_type(void);

/* seconds waited between attempts while the database is down (default 10); tests
 * shorten it */
void DBset_retry_delay(int seconds);

/*
 * How this process waits for the database.  wait_second, when set, takes the place of
 * each second of sleep (the main process watches its stop and its children meanwhile);
 * report, when set, writes the line of each wait instead of "database is down: %s in %d
 * seconds" (action "reconnecting" or "retrying"), with the error that made it wait; with
 * always, a connection failure of any kind is waited out instead of ending the process
 * (the shutdown, which still holds values that were acknowledged).
 */
typedef void (*vrl_db_wait_func_t)(void);
typedef void (*vrl_db_wait_report_func_t)(const char *action, int seconds, unsigned int error_code,
		const char *error);
void DBset_wait_hooks(vrl_db_wait_func_t wait_second, vrl_db_wait_report_func_t report, int always);

/* Transactions of the API, which wait out a database that is down: DBcommit() commits, or
 * rolls back a failed transaction, and answers the code of the statement that ran (a
 * commit that the server refused is rolled back too, and answers VRL_DB_FAIL);
 * DBend() commits when ret is SUCCEED and rolls back otherwise; DBtxn_ongoing() is
 * SUCCEED while a transaction is open. */
void DBbegin(void);
/* DBbegin() that sends a first statement of the transaction with the begin */
void DBbegin_with(const char *statement);
int DBcommit(void);
/* DBcommit() whose text begins the next transaction with its first statements once the
 * commit went through, sent as with DBexecute_send(): *begun is 1 when that transaction
 * is open, 0 when it is not (the commit then ended as DBcommit() would have) */
int DBcommit_begin_send(const char *statements, int *begun);
void DBrollback(void);
int DBend(int ret);
/* a savepoint of the open transaction and the rollback to it: the work done after it is
 * undone while the rest of the transaction stays and may be committed; FAIL when the
 * rollback did not go through (the transaction then counts as failed) */
void DBsavepoint(const char *name);
int DBrollback_to_savepoint(const char *name);
int DBtxn_ongoing(void);
/* SUCCEED while the open transaction has not failed; a statement that fails in a
 * transaction marks it failed, later statements of it are not sent, and its commit becomes
 * a rollback (callers of a batch may therefore leave the result of each DBexecute aside
 * and look here, or at DBcommit's result, once) */
int DBtxn_status(void);
/* SUCCEED when the last DBcommit() met a connection that went away after the commit was
 * sent, or an error during the commit (vrl_db_commit_unanswered()): the transaction may
 * have been committed or not, and a caller that must know looks for what it wrote */
int DBcommit_unanswered(void);
/* SUCCEED when the last transaction failed, or its commit was refused, for a reason that
 * wrote nothing and may pass on another try (vrl_db_txn_retry()) */
int DBtxn_retry(void);

/* Formats and executes a statement text (several statements allowed), waiting out a
 * database that is down: the number of rows affected, or VRL_DB_FAIL; never VRL_DB_DOWN. */
int __vrl_DBexecute(const char *fmt, ...) VRL_PRINTF(1, 2);
#define DBexecute __vrl_DBexecute
/* Sends a statement text of the open transaction and goes on without its answer: the
 * next call that talks to the database (DBtxn_status() and DBcommit() included) reads it
 * first.  What the statements answer is not returned: a failure fails the transaction,
 * and a connection lost on the way fails it as a reconnection inside it does. */
void DBexecute_send(const char *sql);
/* Holds a statement text of the open transaction back to go with the next text sent
 * (DBexecute_send(), or any other call first); as DBexecute_send() otherwise. */
void DBexecute_defer(const char *sql);

/* Formats and runs a select, waiting out a database that is down: its result, or null
 * when it failed; DBselectN() appends a limit of n rows.  DBselect_once() makes one
 * attempt and may answer VRL_DB_RESULT_DOWN (the database watchdog).  DBfetch() answers
 * the next row or null; DBis_null() SUCCEED for an SQL NULL. */
vrl_db_result_t __vrl_DBselect(const char *fmt, ...) VRL_PRINTF(1, 2);
#define DBselect __vrl_DBselect
vrl_db_result_t DBselectN(const char *query, int n);
vrl_db_result_t __vrl_DBselect_once(const char *fmt, ...) VRL_PRINTF(1, 2);
#define DBselect_once __vrl_DBselect_once
vrl_db_row_t DBfetch(vrl_db_result_t result);
int DBis_null(const char *field);
/* the id of a column that may be NULL: 0 for NULL */
uint64_t DBrow_id(const char *field);
/* releases a select result; null and the down marker are accepted and ignored */
void DBfree_result(vrl_db_result_t result);

/* Appends the first column of every row of the select to ids, sorted ascending. */
void DBselect_uint64(const char *sql, vrl_vector_uint64_t *ids);

/* Executes a text of several statements once it grew past VRL_DB_MAX_SQL_SIZE and empties
 * it (a multi-row insert that ends in "," is closed first): SUCCEED, or FAIL when that
 * execution failed.  The caller executes what is left at its end when the rest is longer
 * than VRL_DB_SQL_REST_MIN bytes; no statement the server builds is shorter. */
#define VRL_DB_SQL_REST_MIN 16
int DBexecute_overflowed_sql(char **sql, size_t *sql_alloc, size_t *sql_offset);
/* while held, an overflowed text is kept growing instead of being run: for statements built
 * before their transaction began (the caller bounds their length) */
void DBhold_overflowed_sql(int hold);

/* SUCCEED when the table, or the table's field, exists in the database.  The names are
 * compiled-in constants of the callers: a table name that is not a plain identifier is
 * refused. */
int DBtable_exists(const char *table_name);
int DBfield_exists(const char *table_name, const char *field_name);

/* Every SQL literal from outside goes through these: a new heap text escaped as
 * vrl_db_dyn_escape_string() and its _len and like forms do. */
char *DBdyn_escape_string(const char *src);
char *DBdyn_escape_string_len(const char *src, size_t length);
char *DBdyn_escape_like_pattern(const char *src);

/* ------------------------------------------------------------------------------------
 * identifiers
 * ---------------------------------------------------------------------------------- */
#define VRL_DB_MAX_ID ((uint64_t)9223372036854775807ULL)

/* The first of num new consecutive record ids of the table, reserved for the caller: from
 * the identifier cache for the tables it serves, else from the ids table.  0 when no id
 * could be reserved (the caller's transaction failed, or the ids could not be read). */
uint64_t DBget_maxid_num(const char *tablename, int num);
#define DBget_maxid(table) DBget_maxid_num(table, 1)

/* DBget_maxid_num() for several tables at once (each table named once): ids[i] is the first
 * of nums[i] new ids of tables[i], 0 when none could be reserved.  Inside a transaction the
 * counters' rows of the ids table are read locked and moved on in one round trip, each row
 * locked until the end of the transaction as DBget_maxid_num() locks it; tables of the
 * identifier cache, counters without a row yet, and every table outside a transaction take
 * the way of DBget_maxid_num(). */
void DBget_maxid_nums(const char *const *tablenames, const int *nums, uint64_t *ids, int count);

/* The identifier cache of the history cache (cache/dbcache.h), above this library,
 * registers itself here when it is created: it answers SUCCEED with the first id of a
 * block of num ids of a table it serves, FAIL for any other table, which then takes its
 * ids from the ids table.  Until then (and with null) every table uses the ids table. */
typedef int (*vrl_db_id_cache_func_t)(const char *tablename, int num, uint64_t *id);
void DBset_id_cache(vrl_db_id_cache_func_t func);

/*
 * Whether a transaction whose commit answer went with the connection was committed, told
 * by the rows it inserted.  While watched (DBids_watch(1); 0 ends it, the list stays),
 * the first id of every block the identifier cache hands out is noted: the cache never
 * hands an id out twice, so a row with such an id exists only when the transaction that
 * took it was committed.  DBids_written() looks for those rows, waiting for a transaction
 * of the old session that the server has not ended yet: SUCCEED when one is there, FAIL
 * when none is (or nothing was noted: such a transaction inserted no row of those tables).
 */
void DBids_watch(int on);
int DBids_written(void);

/* ------------------------------------------------------------------------------------
 * condition builders and batched inserts
 * ---------------------------------------------------------------------------------- */
#define VRL_DB_LARGE_QUERY_BATCH_SIZE 950
#define VRL_DB_BETWEEN_MIN_RUN 5

/* Appends " " and a condition on fieldname that holds exactly for the num sorted ids
 * (runs of VRL_DB_BETWEEN_MIN_RUN consecutive ids as ranges, the rest in lists of at most
 * VRL_DB_LARGE_QUERY_BATCH_SIZE), or for the num texts, escaped. */
void DBadd_condition_alloc(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *fieldname,
		const uint64_t *values, int num);
void DBadd_str_condition_alloc(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *fieldname,
		const char **values, int num);

/* Executes query once per chunk of ids, each followed by the condition on field_name:
 * SUCCEED, or FAIL when a statement failed. */
int DBexecute_multiple_query(const char *query, const char *field_name, vrl_vector_uint64_t *ids);

/* The SQL of an optional id: " is null" or "=N" to compare with (one static buffer),
 * "null" or "N" to insert (four static buffers used in turn). */
const char *DBsql_id_cmp(uint64_t id);
const char *DBsql_id_ins(uint64_t id);

typedef union
{
	int i32;
	double dbl;
	uint64_t ui64;
	char *str;
}
vrl_db_value_t;

typedef struct
{
	const vrl_db_table_t *table;
	vrl_vector_ptr_t fields; /* const vrl_db_field_t *, in the order the caller named them */
	vrl_vector_ptr_t rows;   /* vrl_db_value_t arrays, one cell per field */
	int autoincrement;       /* index in fields of the column that gets new ids, or -1 */
}
vrl_db_insert_t;

/*
 * A batched insert.  Prepare it with the table and its columns (by schema records, or by
 * names ended with null), add rows (one cell per column, typed as the schema types the
 * column; texts are copied escaped and cut to the column), optionally name the id column
 * that gets ids reserved for the whole insert, execute it (multi-row statements of at
 * most VRL_DB_MAX_SQL_SIZE bytes: SUCCEED, or FAIL when one failed) and clean it.  A table
 * or column missing from the schema, or a row of the wrong width, ends the process.
 */
void vrl_db_insert_prepare_dyn(vrl_db_insert_t *self, const vrl_db_table_t *table,
		const vrl_db_field_t **fields, int fields_num);
void vrl_db_insert_prepare(vrl_db_insert_t *self, const char *table, ...);
void vrl_db_insert_add_values_dyn(vrl_db_insert_t *self, const vrl_db_value_t **values, int values_num);
void vrl_db_insert_add_values(vrl_db_insert_t *self, ...);
void vrl_db_insert_autoincrement(vrl_db_insert_t *self, const char *field_name);
int vrl_db_insert_execute(vrl_db_insert_t *self);
/* as vrl_db_insert_execute(), but inside a transaction the statements are sent without
 * waiting for their answer (DBexecute_send()): FAIL only when no ids could be reserved */
int vrl_db_insert_send(vrl_db_insert_t *self);
/* the insert's statements appended to a caller's text of statements, to be sent with
 * others in one round trip: parts of the text that grow past VRL_DB_MAX_SQL_SIZE are
 * executed on the way (FAIL when one failed); the rest is the caller's to execute */
int vrl_db_insert_append(vrl_db_insert_t *self, char **sql, size_t *sql_alloc, size_t *sql_offset);
void vrl_db_insert_clean(vrl_db_insert_t *self);

/* ------------------------------------------------------------------------------------
 * row locks, display strings and small queries
 * ---------------------------------------------------------------------------------- */
/* Locks the row of the id (and of add_field = add_id, when add_field is not null), or the
 * rows of the ids, until the transaction ends: SUCCEED when the row, or at least one of
 * the rows, exists, FAIL when it was deleted meanwhile. */
int DBlock_record(const char *table, uint64_t id, const char *add_field, uint64_t add_id);
int DBlock_records(const char *table, const vrl_vector_uint64_t *ids);
#define DBlock_hostid(id) DBlock_record("hosts", id, nullptr, 0)
#define DBlock_druleid(id) DBlock_record("drules", id, nullptr, 0)
#define DBlock_dcheckid(dcheckid, druleid) DBlock_record("dchecks", dcheckid, "druleid", druleid)
#define DBlock_hostids(ids) DBlock_records("hosts", ids)

/* Texts for messages, in one static buffer the next call overwrites: the host's name
 * ("???" when there is none), "host:key" of an item ("???"), "name surname (alias)" of a
 * user ("unknown"). */
#define VRL_DB_DISPLAY_STRING_LEN 640
const char *vrl_host_string(uint64_t hostid);
const char *vrl_host_key_string(uint64_t itemid);
const char *vrl_user_string(uint64_t userid);

/* A new heap host name: the sample when no host is named so, else the sample and "_N" with
 * the smallest free N from 2. */
char *DBget_unique_hostname_by_sample(const char *host_name_sample);

/* The host_inventory column of inventory link 1 to HOST_INVENTORY_FIELD_COUNT (null for
 * any other link), and its length in the schema. */
#define HOST_INVENTORY_FIELD_COUNT 70
const char *DBget_inventory_field(unsigned char inventory_link);
unsigned short DBget_inventory_field_len(unsigned char inventory_link);

/* The number of rows of the table, 0 when it cannot be counted. */
int DBget_row_count(const char *table_name);

/* The last access of the proxy of that name: SUCCEED, or FAIL with a heap message in
 * error when there is no such proxy. */
int DBget_proxy_lastaccess(const char *hostname, uint64_t *lastaccess, char **error);
