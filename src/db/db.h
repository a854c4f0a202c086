// Database access for every process: the MySQL driver (one connection and one transaction
// state per process), the API on top of it that waits out a database that is down,
// escaping, identifier allocation, SQL condition builders, batched inserts, row locks and
// a few shared queries.  Everything that talks to the database includes this header.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "db/schema.h"

#include <mysql.h>

/* ------------------------------------------------------------------------------------
 * configuration read by the database layer (defined with the server's parameters)
 * ---------------------------------------------------------------------------------- */
extern char *CONFIG_DBHOST;
extern char *CONFIG_DBNAME;
extern char *CONFIG_DBSCHEMA;
extern char *CONFIG_DBUSER;
extern char *CONFIG_DBPASSWORD;
extern char *CONFIG_DBSOCKET;
extern int CONFIG_DBPORT;
extern int CONFIG_LOG_SLOW_QUERIES; /* milliseconds, 0 = off */

/* ------------------------------------------------------------------------------------
 * driver
 * ---------------------------------------------------------------------------------- */
#define VRL_DB_OK 0
#define VRL_DB_FAIL -1
#define VRL_DB_DOWN -2

typedef MYSQL_RES *vrl_db_result_t;
typedef char **vrl_db_row_t;

#define VRL_DB_RESULT_DOWN ((vrl_db_result_t)(intptr_t)VRL_DB_DOWN)

int vrl_db_init(const char *dbname, const char *dbschema);
int vrl_db_connect(const char *host, const char *user, const char *password, const char *dbname,
		const char *dbschema, const char *dbsocket, int port);
void vrl_db_close(void);

int vrl_db_begin(void);
int vrl_db_commit(void);
int vrl_db_rollback(void);
int vrl_db_txn_level(void);
int vrl_db_txn_error(void);

int vrl_db_vexecute(const char *fmt, va_list args);
int __vrl_vrl_db_execute(const char *fmt, ...) VRL_PRINTF(1, 2);
#define vrl_db_execute __vrl_vrl_db_execute

vrl_db_result_t vrl_db_vselect(const char *fmt, va_list args);
vrl_db_result_t __vrl_vrl_db_select(const char *fmt, ...) VRL_PRINTF(1, 2);
#define vrl_db_select __vrl_vrl_db_select
vrl_db_result_t vrl_db_select_n(const char *query, int n);
vrl_db_row_t vrl_db_fetch(vrl_db_result_t result);
int vrl_db_is_null(const char *field);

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

int DBconnect(int flag);
void DBclose(void);
void DBinit(void);
int vrl_db_get_database_type(void);

/* seconds waited between attempts while the database is down (default 10); tests
 * shorten it */
void DBset_retry_delay(int seconds);

void DBbegin(void);
int DBcommit(void);
void DBrollback(void);
int DBend(int ret);
int DBtxn_ongoing(void);
int DBtxn_status(void);

int __vrl_DBexecute(const char *fmt, ...) VRL_PRINTF(1, 2);
#define DBexecute __vrl_DBexecute
vrl_db_result_t __vrl_DBselect(const char *fmt, ...) VRL_PRINTF(1, 2);
#define DBselect __vrl_DBselect
vrl_db_result_t DBselectN(const char *query, int n);
vrl_db_result_t __vrl_DBselect_once(const char *fmt, ...) VRL_PRINTF(1, 2);
#define DBselect_once __vrl_DBselect_once
vrl_db_row_t DBfetch(vrl_db_result_t result);
int DBis_null(const char *field);
/* releases a select result; null and the down marker are accepted and ignored */
void DBfree_result(vrl_db_result_t result);

void DBselect_uint64(const char *sql, vrl_vector_uint64_t *ids);
int DBexecute_overflowed_sql(char **sql, size_t *sql_alloc, size_t *sql_offset);

/* the names are compiled-in constants of the callers: a table name that is not a plain
 * identifier is refused */
int DBtable_exists(const char *table_name);
int DBfield_exists(const char *table_name, const char *field_name);

char *DBdyn_escape_string(const char *src);
char *DBdyn_escape_string_len(const char *src, size_t length);
char *DBdyn_escape_like_pattern(const char *src);

/* ------------------------------------------------------------------------------------
 * identifiers
 * ---------------------------------------------------------------------------------- */
#define VRL_DB_MAX_ID ((uint64_t)9223372036854775807ULL)

uint64_t DBget_maxid_num(const char *tablename, int num);
#define DBget_maxid(table) DBget_maxid_num(table, 1)

/* ------------------------------------------------------------------------------------
 * condition builders and batched inserts
 * ---------------------------------------------------------------------------------- */
#define VRL_DB_LARGE_QUERY_BATCH_SIZE 950
#define VRL_DB_BETWEEN_MIN_RUN 5

void DBadd_condition_alloc(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *fieldname,
		const uint64_t *values, int num);
void DBadd_str_condition_alloc(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *fieldname,
		const char **values, int num);
int DBexecute_multiple_query(const char *query, const char *field_name, vrl_vector_uint64_t *ids);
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

void vrl_db_insert_prepare_dyn(vrl_db_insert_t *self, const vrl_db_table_t *table,
		const vrl_db_field_t **fields, int fields_num);
void vrl_db_insert_prepare(vrl_db_insert_t *self, const char *table, ...);
void vrl_db_insert_add_values_dyn(vrl_db_insert_t *self, const vrl_db_value_t **values, int values_num);
void vrl_db_insert_add_values(vrl_db_insert_t *self, ...);
void vrl_db_insert_autoincrement(vrl_db_insert_t *self, const char *field_name);
int vrl_db_insert_execute(vrl_db_insert_t *self);
void vrl_db_insert_clean(vrl_db_insert_t *self);

/* ------------------------------------------------------------------------------------
 * row locks, host availability, display strings and small queries
 * ---------------------------------------------------------------------------------- */
struct vrl_host_availability_t;

int DBlock_record(const char *table, uint64_t id, const char *add_field, uint64_t add_id);
int DBlock_records(const char *table, const vrl_vector_uint64_t *ids);
#define DBlock_hostid(id) DBlock_record("hosts", id, nullptr, 0)
#define DBlock_druleid(id) DBlock_record("drules", id, nullptr, 0)
#define DBlock_dcheckid(dcheckid, druleid) DBlock_record("dchecks", dcheckid, "druleid", druleid)
#define DBlock_hostids(ids) DBlock_records("hosts", ids)

int vrl_sql_add_host_availability(char **sql, size_t *sql_alloc, size_t *sql_offset,
		const struct vrl_host_availability_t *ha);

#define VRL_DB_DISPLAY_STRING_LEN 640
const char *vrl_host_string(uint64_t hostid);
const char *vrl_host_key_string(uint64_t itemid);
const char *vrl_user_string(uint64_t userid);

char *DBget_unique_hostname_by_sample(const char *host_name_sample);

#define HOST_INVENTORY_FIELD_COUNT 70
const char *DBget_inventory_field(unsigned char inventory_link);
unsigned short DBget_inventory_field_len(unsigned char inventory_link);

int DBget_row_count(const char *table_name);
int DBget_proxy_lastaccess(const char *hostname, uint64_t *lastaccess, char **error);
