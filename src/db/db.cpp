// The database API every process uses: connecting in the three modes, transactions,
// statements and selects that wait out a database that is down (close, reconnect, try
// again), batched execution of collected statements, existence checks, the database-type
// probe of the start-up and escaping.  Built on the driver of db_driver.cpp.
#include "db/db.h"
#include "common/values.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <string>
#include <vector>

static int db_retry_delay = VRL_DB_WAIT_DOWN;

/* set once the process starts waiting for the database, cleared by the next connection */
static int db_down = 0;

static vrl_db_wait_func_t db_wait_second = nullptr;
static vrl_db_wait_report_func_t db_wait_report = nullptr;
static int db_wait_always = 0;

/* the counters of the ids table this process has found on its connection (see
 * DBget_maxid_nums()); a new connection looks for them again */
static std::vector<const vrl_db_table_t *> counters_known;

void DBset_retry_delay(int seconds)
{
	db_retry_delay = seconds;
}

void DBset_wait_hooks(vrl_db_wait_func_t wait_second, vrl_db_wait_report_func_t report, int always)
{
	db_wait_second = wait_second;
	db_wait_report = report;
	db_wait_always = always;
}

/* one step of the wait for the database: its line, then the delay */
static void db_wait(const char *action)
{
	const char *error;
	unsigned int error_code = vrl_db_last_error(&error);

	if (nullptr != db_wait_report)
		db_wait_report(action, db_retry_delay, error_code, error);
	else
		vorlan_log(VRL_LOG_LEVEL_ERR, "database is down: %s in %d seconds", action, db_retry_delay);

	db_down = 1;

	if (nullptr != db_wait_second)
	{
		for (int i = 0; i < db_retry_delay; i++)
			db_wait_second();

		return;
	}

	/* a signal may cut sleep() short: wait out the whole delay all the same */
	for (unsigned int left = (unsigned int)db_retry_delay; 0 != left;)
		left = sleep(left);
}

int DBconnect(int flag)
{
	const char *__function_name = "DBconnect";
	int err;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() flag:%d", __function_name, flag);

	counters_known.clear();

	while (VRL_DB_OK != (err = vrl_db_connect(CONFIG_DBHOST, CONFIG_DBUSER, CONFIG_DBPASSWORD, CONFIG_DBNAME,
			CONFIG_DBSCHEMA, CONFIG_DBSOCKET, CONFIG_DBPORT)))
	{
		if (VRL_DB_CONNECT_ONCE == flag)
			break;

		if (VRL_DB_CONNECT_EXIT == flag || (VRL_DB_FAIL == err && 0 == db_wait_always))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "Cannot connect to the database. Exiting...");
			exit(EXIT_FAILURE);
		}

		db_wait("reconnecting");
	}

	if (VRL_DB_OK == err && 0 != db_down)
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "database connection re-established");
		db_down = 0;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, err);

	return err;
}

void DBclose(void)
{
	vrl_db_close();
}

void DBinit(void)
{
	vrl_db_init(CONFIG_DBNAME, CONFIG_DBSCHEMA);
}

void DBreconnect(void)
{
	if (0 != vrl_db_last_refused())
		db_wait("retrying");

	DBclose();
	DBconnect(VRL_DB_CONNECT_NORMAL);
}

/*
 * Runs op until the driver no longer answers "down", reconnecting in between.  A lost
 * connection is made again at once (the connect waits while the server is away), a
 * refusal after a wait (DBreconnect()), and every later try waits its delay first.  down
 * is the answer that means "down".
 */
template <typename T, typename F> static T db_retry_until(F op, T down)
{
	T rc;

	for (bool again = false; down == (rc = op()); again = true)
	{
		/* a refusal waits in DBreconnect() */
		if (again && 0 == vrl_db_last_refused())
			db_wait("retrying");

		DBreconnect();
	}

	return rc;
}

template <typename F> static int db_retry(F op)
{
	return db_retry_until<int>(op, VRL_DB_DOWN);
}

static vrl_db_result_t db_select_retry(const char *sql)
{
	return db_retry_until<vrl_db_result_t>([sql] { return vrl_db_select("%s", sql); }, VRL_DB_RESULT_DOWN);
}

int vrl_db_get_database_type(void)
{
	const char *__function_name = "vrl_db_get_database_type";
	const char *result_string;
	vrl_db_result_t result;
	int ret = VRL_DB_UNKNOWN;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	if (nullptr == (result = DBselectN("select userid from users", 1)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): cannot select records from \"users\" table", __function_name);
	}
	else if (nullptr != DBfetch(result))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "there is at least 1 record in \"users\" table");
		ret = VRL_DB_SERVER;
	}
	else
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "no records in \"users\" table");
		ret = VRL_DB_PROXY;
	}

	DBfree_result(result);
	DBclose();

	switch (ret)
	{
		case VRL_DB_SERVER:
			result_string = "VRL_DB_SERVER";
			break;
		case VRL_DB_PROXY:
			result_string = "VRL_DB_PROXY";
			break;
		default:
			result_string = "VRL_DB_UNKNOWN";
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, result_string);

	return ret;
}

void DBbegin(void)
{
	db_retry([] { return vrl_db_begin(); });
}

void DBbegin_with(const char *statement)
{
	db_retry([statement] { return vrl_db_begin_with(statement); });
}

int DBcommit(void)
{
	return db_retry([] { return vrl_db_commit(); });
}

int DBcommit_begin_send(const char *statements, int *begun)
{
	return db_retry([statements, begun] { return vrl_db_commit_begin_send(statements, begun); });
}

void DBrollback(void)
{
	db_retry([] { return vrl_db_rollback(); });
}

int DBend(int ret)
{
	if (SUCCEED == ret)
		return DBcommit();

	DBrollback();

	return FAIL;
}

void DBsavepoint(const char *name)
{
	db_retry([name] { return vrl_db_savepoint(name); });
}

int DBrollback_to_savepoint(const char *name)
{
	return VRL_DB_OK > db_retry([name] { return vrl_db_rollback_to_savepoint(name); }) ? FAIL : SUCCEED;
}

int DBtxn_ongoing(void)
{
	return 0 == vrl_db_txn_level() ? FAIL : SUCCEED;
}

int DBtxn_status(void)
{
	/* the answer of a text sent decides too */
	db_retry([] { return vrl_db_wait(); });

	return 0 == vrl_db_txn_error() ? SUCCEED : FAIL;
}

int DBcommit_unanswered(void)
{
	return 0 != vrl_db_commit_unanswered() ? SUCCEED : FAIL;
}

int DBtxn_retry(void)
{
	return 0 != vrl_db_txn_retry() ? SUCCEED : FAIL;
}

void DBexecute_send(const char *sql)
{
	db_retry([sql] { return vrl_db_send(sql); });
}

void DBexecute_defer(const char *sql)
{
	db_retry([sql] { return vrl_db_defer(sql); });
}

int __vrl_DBexecute(const char *fmt, ...)
{
	va_list args;
	char *sql;
	int rc;

	va_start(args, fmt);
	sql = vrl_db_format(fmt, args);
	va_end(args);

	rc = db_retry([sql] { return vrl_db_execute("%s", sql); });

	vrl_free(sql);

	return rc;
}

vrl_db_result_t __vrl_DBselect(const char *fmt, ...)
{
	va_list args;
	char *sql;
	vrl_db_result_t result;

	va_start(args, fmt);
	sql = vrl_db_format(fmt, args);
	va_end(args);

	result = db_select_retry(sql);

	vrl_free(sql);

	return result;
}

vrl_db_result_t DBselectN(const char *query, int n)
{
	char *sql;
	vrl_db_result_t result;

	sql = vrl_dsprintf(nullptr, "%s limit %d", query, n);
	result = db_select_retry(sql);
	vrl_free(sql);

	return result;
}

vrl_db_result_t __vrl_DBselect_once(const char *fmt, ...)
{
	va_list args;
	vrl_db_result_t result;

	va_start(args, fmt);
	result = vrl_db_vselect(fmt, args);
	va_end(args);

	return result;
}

vrl_db_row_t DBfetch(vrl_db_result_t result)
{
	return vrl_db_fetch(result);
}

int DBis_null(const char *field)
{
	return vrl_db_is_null(field);
}

uint64_t DBrow_id(const char *field)
{
	return SUCCEED == vrl_db_is_null(field) ? 0 : strtoull(field, nullptr, 10);
}

void DBfree_result(vrl_db_result_t result)
{
	if (nullptr != result && VRL_DB_RESULT_DOWN != result)
		mysql_free_result(result);
}

void DBselect_uint64(const char *sql, vrl_vector_uint64_t *ids)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t id;

	result = DBselect("%s", sql);

	while (nullptr != (row = DBfetch(result)))
	{
		if (nullptr == row[0] || SUCCEED != is_uint64(row[0], &id))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		vrl_vector_uint64_append(ids, id);
	}

	DBfree_result(result);

	vrl_vector_uint64_sort(ids, vrl_default_uint64_compare_func);
}

static int overflowed_sql_held = 0;

void DBhold_overflowed_sql(int hold)
{
	overflowed_sql_held = hold;
}

int DBexecute_overflowed_sql(char **sql, size_t *sql_alloc, size_t *sql_offset)
{
	int ret = SUCCEED;

	(void)sql_alloc;

	if (0 == overflowed_sql_held && VRL_DB_MAX_SQL_SIZE < *sql_offset)
	{
		/* the last row tuple of a multi-row insert ends the statement */
		if (',' == (*sql)[*sql_offset - 1])
		{
			(*sql_offset)--;
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, ";\n");
		}

		if (VRL_DB_OK > DBexecute("%s", *sql))
			ret = FAIL;

		*sql_offset = 0;
		(*sql)[0] = '\0';
	}

	return ret;
}

/* table names of the existence checks and counts are written into the statement as
 * they are: only plain identifiers are accepted */
static int is_db_identifier(const char *name)
{
	if (nullptr == name || '\0' == *name)
		return FAIL;

	for (; '\0' != *name; name++)
	{
		if (0 == isalnum((unsigned char)*name) && '_' != *name)
			return FAIL;
	}

	return SUCCEED;
}

int DBtable_exists(const char *table_name)
{
	char *table_name_esc;
	vrl_db_result_t result;
	int ret;

	table_name_esc = DBdyn_escape_string(table_name);
	result = DBselect("show tables like '%s'", table_name_esc);
	vrl_free(table_name_esc);

	ret = (nullptr == DBfetch(result) ? FAIL : SUCCEED);

	DBfree_result(result);

	return ret;
}

int DBfield_exists(const char *table_name, const char *field_name)
{
	char *field_name_esc;
	vrl_db_result_t result;
	int ret;

	if (SUCCEED != is_db_identifier(table_name))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "invalid table name \"%s\"", VRL_NULL2STR(table_name));
		return FAIL;
	}

	field_name_esc = DBdyn_escape_string(field_name);
	result = DBselect("show columns from %s like '%s'", table_name, field_name_esc);
	vrl_free(field_name_esc);

	ret = (nullptr == DBfetch(result) ? FAIL : SUCCEED);

	DBfree_result(result);

	return ret;
}

char *DBdyn_escape_string(const char *src)
{
	return vrl_db_dyn_escape_string(src);
}

char *DBdyn_escape_string_len(const char *src, size_t length)
{
	return vrl_db_dyn_escape_string_len(src, length);
}

char *DBdyn_escape_like_pattern(const char *src)
{
	return vrl_db_dyn_escape_like_pattern(src);
}

/* ------------------------------------------------------------------------------------
 * identifiers
 * ---------------------------------------------------------------------------------- */

#define NEXTID_NO_ROW 1

/* reads ids.nextid of the table: SUCCEED with the value, NEXTID_NO_ROW, or VRL_DB_FAIL
 * when the select failed */
static int select_nextid(const char *table_name, const char *field_name, uint64_t *nextid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret;

	result = DBselect("select nextid from ids where table_name='%s' and field_name='%s'", table_name,
			field_name);

	if (nullptr == result)
		return VRL_DB_FAIL;

	if (nullptr == (row = DBfetch(result)))
		ret = NEXTID_NO_ROW;
	else if (SUCCEED == DBis_null(row[0]) || SUCCEED != is_uint64(row[0], nextid))
		ret = VRL_DB_FAIL;
	else
		ret = SUCCEED;

	DBfree_result(result);

	return ret;
}

static uint64_t DBget_nextid(const char *tablename, int num)
{
	const char *__function_name = "DBget_nextid";
	const vrl_db_table_t *table;
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t ret1 = 0, ret2 = 0, min = 0, max = VRL_DB_MAX_ID;
	int rc;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() tablename:'%s'", __function_name, tablename);

	if (nullptr == (table = DBget_table(tablename)) || '\0' == *table->recid ||
			nullptr != strchr(table->recid, ','))
	{
		/* only tables with a single record id allocate identifiers */
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	for (;;)
	{
		/* the transaction failed: nothing can be allocated in it */
		if (0 < vrl_db_txn_level() && 0 != vrl_db_txn_error())
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() transaction failed", __function_name);
			return 0;
		}

		if (VRL_DB_FAIL == (rc = select_nextid(table->table, table->recid, &ret1)))
		{
			/* inside a transaction the failure ends the loop above; outside one there is
			 * nothing to wait for */
			if (0 == vrl_db_txn_level())
			{
				vorlan_log(VRL_LOG_LEVEL_ERR, "cannot read the next identifier of table \"%s\"",
						table->table);
				return 0;
			}
			continue;
		}

		if (NEXTID_NO_ROW == rc)
		{
			/* no row yet: start from the table's largest id */
			result = DBselect("select max(%s) from %s where %s between " VRL_FS_UI64 " and " VRL_FS_UI64,
					table->recid, table->table, table->recid, min, max);

			/* a counter started from a failed read would hand out ids the table already
			 * holds; inside a transaction the failure ends the loop above */
			if (nullptr == result)
			{
				if (0 == vrl_db_txn_level())
				{
					vorlan_log(VRL_LOG_LEVEL_ERR, "cannot read the largest identifier of table \"%s\"",
							table->table);
					return 0;
				}

				continue;
			}

			if (nullptr == (row = DBfetch(result)) || SUCCEED == DBis_null(row[0]) ||
					SUCCEED != is_uint64(row[0], &ret1))
			{
				ret1 = min;
			}
			else if (ret1 >= max)
			{
				vorlan_log(VRL_LOG_LEVEL_CRIT, "maximum number of id's exceeded [table:%s, field:%s,"
						" id:" VRL_FS_UI64 "]", table->table, table->recid, ret1);
				exit(EXIT_FAILURE);
			}

			DBfree_result(result);

			/*
			 * Other processes may start the counter at the same time.  The first row
			 * stands; the others wait for it (one exclusive lock each, so no deadlock
			 * between them) and move it on by one instead of failing their transactions
			 * on a duplicate key.  That change makes the row visible to this
			 * transaction's reads (at the cost of one id), and the next turn of the loop
			 * takes from it.
			 */
			DBexecute("insert into ids (table_name,field_name,nextid) values ('%s','%s'," VRL_FS_UI64 ")"
					" on duplicate key update nextid=nextid+1", table->table, table->recid, ret1);

			continue;
		}

		if (ret1 >= max)
		{
			/* the counter ran out: rebuild it from the table */
			DBexecute("delete from ids where table_name='%s' and field_name='%s'", table->table,
					table->recid);
			continue;
		}

		DBexecute("update ids set nextid=nextid+%d where table_name='%s' and field_name='%s'", num,
				table->table, table->recid);

		if (SUCCEED == select_nextid(table->table, table->recid, &ret2))
		{
			if (ret1 + (uint64_t)num == ret2)
				break;
		}
		else
			THIS_SHOULD_NEVER_HAPPEN;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():" VRL_FS_UI64 " table:'%s' recid:'%s'", __function_name,
			ret1 + 1, table->table, table->recid);

	return ret1 + 1;
}

static vrl_db_id_cache_func_t id_cache = nullptr;

void DBset_id_cache(vrl_db_id_cache_func_t func)
{
	id_cache = func;
}

/* the blocks noted while a transaction is watched (DBids_watch()): a few are enough,
 * since any one of them tells */
#define VRL_DB_IDS_WATCHED_MAX 32

static bool ids_watching = false;
static std::vector<std::pair<const vrl_db_table_t *, uint64_t>> ids_watched;

void DBids_watch(int on)
{
	if (0 != on)
		ids_watched.clear();

	ids_watching = (0 != on);
}

int DBids_written(void)
{
	for (const auto &watched : ids_watched)
	{
		vrl_db_result_t result = DBselect("select %s from %s where %s=" VRL_FS_UI64 " lock in share mode",
				watched.first->recid, watched.first->table, watched.first->recid, watched.second);
		bool found = (nullptr != DBfetch(result));

		DBfree_result(result);

		if (found)
			return SUCCEED;
	}

	return FAIL;
}

/* ids of the identifier cache: SUCCEED when it serves the table (*id 0 when it could not
 * reserve), noted while a transaction is watched */
static int ids_from_cache(const char *tablename, int num, uint64_t *id)
{
	const vrl_db_table_t *table;

	if (nullptr == id_cache || SUCCEED != id_cache(tablename, num, id))
		return FAIL;

	/* an id of the ids table may be handed out again after a rollback: only these tell */
	if (ids_watching && 0 < num && 0 != *id && VRL_DB_IDS_WATCHED_MAX > ids_watched.size() &&
			nullptr != (table = DBget_table(tablename)) && '\0' != *table->recid &&
			nullptr == strchr(table->recid, ','))
	{
		ids_watched.emplace_back(table, *id);
	}

	return SUCCEED;
}

/* the one entry of identifier allocation: the high-rate tables take their ids from the
 * identifier cache in shared memory once it exists, the others from the ids table */
uint64_t DBget_maxid_num(const char *tablename, int num)
{
	uint64_t id;

	if (SUCCEED == ids_from_cache(tablename, num, &id))
		return id;

	return DBget_nextid(tablename, num);
}

/*
 * Locking a counter that has no row would leave a gap lock on the ids table until the
 * commit, and two transactions that then both create their row deadlock each other: a
 * counter not known on the connection yet is looked for first with a read that locks
 * nothing.
 */
static bool counter_known(const vrl_db_table_t *table)
{
	return counters_known.end() != std::find(counters_known.begin(), counters_known.end(), table);
}

/* the nextid of the counters' rows, by table, from a select of them followed by the text
 * rest (a locking clause and statements to run in the same round trip); false when the
 * text failed */
static bool select_counters(const std::vector<const vrl_db_table_t *> &tables, const char *rest,
		std::vector<std::pair<const vrl_db_table_t *, uint64_t>> &nextids)
{
	std::string sql = "select table_name,field_name,nextid from ids where";
	vrl_db_result_t result;
	vrl_db_row_t row;

	/* the whole key of each row, so that a lock takes that row alone */
	for (size_t i = 0; i < tables.size(); i++)
	{
		sql += std::string(0 == i ? " " : " or ") + "(table_name='" + tables[i]->table + "' and field_name='" +
				tables[i]->recid + "')";
	}

	sql += rest;

	if (nullptr == (result = DBselect("%s", sql.c_str())))
		return false;

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t nextid;

		if (SUCCEED != is_uint64(row[2], &nextid))
			continue;

		for (const vrl_db_table_t *table : tables)
		{
			if (0 == strcmp(table->table, row[0]) && 0 == strcmp(table->recid, row[1]))
				nextids.emplace_back(table, nextid);
		}
	}

	DBfree_result(result);

	return true;
}

void DBget_maxid_nums(const char *const *tablenames, const int *nums, uint64_t *ids, int count)
{
	const char *__function_name = "DBget_maxid_nums";
	std::vector<const vrl_db_table_t *> tables(count, nullptr), unknown, locked;
	std::vector<std::pair<const vrl_db_table_t *, uint64_t>> nextids;
	std::string moves = " for update;\n";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() tables:%d", __function_name, count);

	for (int i = 0; i < count; i++)
	{
		ids[i] = 0;

		if (SUCCEED == ids_from_cache(tablenames[i], nums[i], &ids[i]))
			continue;

		if (nullptr == (tables[i] = DBget_table(tablenames[i])) || '\0' == *tables[i]->recid ||
				nullptr != strchr(tables[i]->recid, ','))
		{
			/* only tables with a single record id allocate identifiers */
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		if (!counter_known(tables[i]))
			unknown.push_back(tables[i]);
	}

	/* outside a transaction the row lock would be gone before the move */
	if (0 == vrl_db_txn_level() || 0 != vrl_db_txn_error())
		goto rest;

	if (!unknown.empty())
	{
		if (!select_counters(unknown, "", nextids))
			goto rest;

		for (const auto &nextid : nextids)
			counters_known.push_back(nextid.first);

		nextids.clear();
	}

	for (int i = 0; i < count; i++)
	{
		char statement[256];

		if (nullptr == tables[i] || !counter_known(tables[i]))
			continue;

		vrl_snprintf(statement, sizeof(statement), "update ids set nextid=nextid+%d where table_name='%s' and"
				" field_name='%s';\n", nums[i], tables[i]->table, tables[i]->recid);
		moves += statement;
		locked.push_back(tables[i]);
	}

	/* the rows are read locked and moved on in one round trip: the block follows the
	 * value read */
	if (locked.empty() || !select_counters(locked, moves.c_str(), nextids))
		goto rest;

	for (const auto &nextid : nextids)
	{
		for (int i = 0; i < count; i++)
		{
			if (nextid.first == tables[i] && nextid.second < VRL_DB_MAX_ID)
				ids[i] = nextid.second + 1;
		}
	}

	/* a row gone since (a counter that ran out is rebuilt) is looked for again next time */
	for (int i = 0; i < count; i++)
	{
		if (nullptr != tables[i] && 0 == ids[i])
		{
			counters_known.erase(std::remove(counters_known.begin(), counters_known.end(), tables[i]),
					counters_known.end());
		}
	}
rest:
	/* what is left takes the way of DBget_maxid_num() */
	for (int i = 0; i < count; i++)
	{
		if (nullptr != tables[i] && 0 == ids[i])
			ids[i] = DBget_nextid(tables[i]->table, nums[i]);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ------------------------------------------------------------------------------------
 * condition builders
 * ---------------------------------------------------------------------------------- */

void DBadd_condition_alloc(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *fieldname,
		const uint64_t *values, int num)
{
	std::vector<std::pair<uint64_t, uint64_t>> ranges;
	std::vector<uint64_t> in;
	bool parentheses;

	if (0 >= num)
		return;

	vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, ' ');

	/* runs of consecutive ids long enough become ranges, the rest goes into "in" lists */
	for (int i = 0, j; i < num; i = j + 1)
	{
		for (j = i; j + 1 < num && values[j + 1] == values[j] + 1; j++)
			;

		if (VRL_DB_BETWEEN_MIN_RUN <= j - i + 1)
			ranges.emplace_back(values[i], values[j]);
		else
			in.insert(in.end(), values + i, values + j + 1);
	}

	parentheses = 1 < ranges.size() || (!ranges.empty() && !in.empty()) ||
			VRL_DB_LARGE_QUERY_BATCH_SIZE < in.size();

	if (parentheses)
		vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, '(');

	for (size_t i = 0; i < ranges.size(); i++)
	{
		if (0 != i)
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, " or ");

		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%s between " VRL_FS_UI64 " and " VRL_FS_UI64, fieldname,
				ranges[i].first, ranges[i].second);
	}

	if (!ranges.empty() && !in.empty())
		vrl_strcpy_alloc(sql, sql_alloc, sql_offset, " or ");

	if (1 == in.size())
	{
		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%s=" VRL_FS_UI64, fieldname, in[0]);
	}
	else if (1 < in.size())
	{
		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%s in (", fieldname);

		for (size_t i = 0; i < in.size(); i++)
		{
			if (0 != i && 0 == i % VRL_DB_LARGE_QUERY_BATCH_SIZE)
			{
				(*sql_offset)--;
				vrl_snprintf_alloc(sql, sql_alloc, sql_offset, ") or %s in (", fieldname);
			}

			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, VRL_FS_UI64 ",", in[i]);
		}

		(*sql_offset)--;
		vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, ')');
	}

	if (parentheses)
		vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, ')');
}

void DBadd_str_condition_alloc(char **sql, size_t *sql_alloc, size_t *sql_offset, const char *fieldname,
		const char **values, int num)
{
	char *value_esc;

	if (0 >= num)
		return;

	vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, ' ');

	if (1 == num)
	{
		value_esc = DBdyn_escape_string(values[0]);
		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%s='%s'", fieldname, value_esc);
		vrl_free(value_esc);
		return;
	}

	if (VRL_DB_LARGE_QUERY_BATCH_SIZE < num)
		vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, '(');

	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%s in (", fieldname);

	for (int i = 0; i < num; i++)
	{
		if (0 != i && 0 == i % VRL_DB_LARGE_QUERY_BATCH_SIZE)
		{
			(*sql_offset)--;
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, ") or %s in (", fieldname);
		}

		value_esc = DBdyn_escape_string(values[i]);
		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "'%s',", value_esc);
		vrl_free(value_esc);
	}

	(*sql_offset)--;
	vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, ')');

	if (VRL_DB_LARGE_QUERY_BATCH_SIZE < num)
		vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, ')');
}

int DBexecute_multiple_query(const char *query, const char *field_name, vrl_vector_uint64_t *ids)
{
	char *sql;
	size_t sql_alloc = 1024, sql_offset = 0;
	int ret = SUCCEED;

	if (0 == ids->values_num)
		return SUCCEED;

	sql = (char *)vrl_malloc(nullptr, sql_alloc);
	sql[0] = '\0';

	for (int i = 0; i < ids->values_num; i += VRL_DB_LARGE_QUERY_BATCH_SIZE)
	{
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, query);
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, field_name, &ids->values[i],
				std::min(VRL_DB_LARGE_QUERY_BATCH_SIZE, ids->values_num - i));
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, ";\n");

		if (SUCCEED != (ret = DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset)))
			break;
	}

	if (SUCCEED == ret && VRL_DB_SQL_REST_MIN < sql_offset)
	{
		if (VRL_DB_OK > DBexecute("%s", sql))
			ret = FAIL;
	}

	vrl_free(sql);

	return ret;
}

const char *DBsql_id_cmp(uint64_t id)
{
	static char buf[24]; /* "=" and 20 digits */

	if (0 == id)
		return " is null";

	vrl_snprintf(buf, sizeof(buf), "=" VRL_FS_UI64, id);

	return buf;
}

const char *DBsql_id_ins(uint64_t id)
{
	static unsigned char n = 0;
	static char buf[4][21]; /* 20 digits */

	if (0 == id)
		return "null";

	n = (n + 1) & 3;
	vrl_snprintf(buf[n], sizeof(buf[n]), VRL_FS_UI64, id);

	return buf[n];
}

/* ------------------------------------------------------------------------------------
 * batched inserts
 * ---------------------------------------------------------------------------------- */

/* a programming error of the caller: report it and stop */
#define VRL_DB_INSERT_IMPOSSIBLE   \
	do                         \
	{                          \
		THIS_SHOULD_NEVER_HAPPEN; \
		exit(EXIT_FAILURE); \
	} while (0)

/* a "text" column holds at most this many bytes */
#define VRL_DB_TEXT_MAX_BYTES 65535

void vrl_db_insert_prepare_dyn(vrl_db_insert_t *self, const vrl_db_table_t *table,
		const vrl_db_field_t **fields, int fields_num)
{
	if (0 == fields_num)
		VRL_DB_INSERT_IMPOSSIBLE;

	self->autoincrement = -1;
	self->table = table;

	vrl_vector_ptr_create(&self->fields);
	vrl_vector_ptr_create(&self->rows);

	for (int i = 0; i < fields_num; i++)
		vrl_vector_ptr_append(&self->fields, (void *)fields[i]);
}

void vrl_db_insert_prepare(vrl_db_insert_t *self, const char *table, ...)
{
	std::vector<const vrl_db_field_t *> fields;
	const vrl_db_table_t *ptable;
	const vrl_db_field_t *pfield;
	const char *field;
	va_list args;

	if (nullptr == (ptable = DBget_table(table)))
		VRL_DB_INSERT_IMPOSSIBLE;

	va_start(args, table);

	while (nullptr != (field = va_arg(args, const char *)))
	{
		if (nullptr == (pfield = DBget_field(ptable, field)))
		{
			vorlan_log(VRL_LOG_LEVEL_ERR, "Cannot locate table \"%s\" field \"%s\" in database schema",
					table, field);
			VRL_DB_INSERT_IMPOSSIBLE;
		}

		fields.push_back(pfield);
	}

	va_end(args);

	vrl_db_insert_prepare_dyn(self, ptable, fields.data(), (int)fields.size());
}

/* the escaped copy of a text cell: cut to the column's characters and, for "text"
 * columns, to the bytes the column can hold, never inside a character */
static char *insert_text_value(const vrl_db_field_t *field, const char *src)
{
	size_t size, max_bytes;

	if (nullptr == src)
		src = "";

	switch (field->type)
	{
		case VRL_DB_TYPE_LONGTEXT:
			if (0 == field->length)
				return DBdyn_escape_string(src);
			return DBdyn_escape_string_len(src, field->length);
		case VRL_DB_TYPE_TEXT:
		case VRL_DB_TYPE_SHORTTEXT:
			max_bytes = VRL_DB_TEXT_MAX_BYTES;
			break;
		default:
			max_bytes = 0;
	}

	if (0 != max_bytes && max_bytes < (size = strlen(src)))
	{
		std::string cut;

		/* back to the start of the character that crosses the limit */
		for (size = max_bytes; 0 < size && 0x80 == ((unsigned char)src[size] & 0xc0); size--)
			;

		cut.assign(src, size);

		return DBdyn_escape_string_len(cut.c_str(), field->length);
	}

	return DBdyn_escape_string_len(src, field->length);
}

void vrl_db_insert_add_values_dyn(vrl_db_insert_t *self, const vrl_db_value_t **values, int values_num)
{
	vrl_db_value_t *row;

	if (values_num != self->fields.values_num)
		VRL_DB_INSERT_IMPOSSIBLE;

	row = (vrl_db_value_t *)vrl_malloc(nullptr, (size_t)self->fields.values_num * sizeof(vrl_db_value_t));

	for (int i = 0; i < self->fields.values_num; i++)
	{
		const vrl_db_field_t *field = (const vrl_db_field_t *)self->fields.values[i];

		switch (field->type)
		{
			case VRL_DB_TYPE_CHAR:
			case VRL_DB_TYPE_TEXT:
			case VRL_DB_TYPE_SHORTTEXT:
			case VRL_DB_TYPE_LONGTEXT:
				row[i].str = insert_text_value(field, values[i]->str);
				break;
			default:
				row[i] = *values[i];
		}
	}

	vrl_vector_ptr_append(&self->rows, row);
}

void vrl_db_insert_add_values(vrl_db_insert_t *self, ...)
{
	std::vector<vrl_db_value_t> values((size_t)self->fields.values_num);
	std::vector<const vrl_db_value_t *> pointers((size_t)self->fields.values_num);
	va_list args;

	va_start(args, self);

	for (int i = 0; i < self->fields.values_num; i++)
	{
		const vrl_db_field_t *field = (const vrl_db_field_t *)self->fields.values[i];

		switch (field->type)
		{
			case VRL_DB_TYPE_CHAR:
			case VRL_DB_TYPE_TEXT:
			case VRL_DB_TYPE_SHORTTEXT:
			case VRL_DB_TYPE_LONGTEXT:
				values[i].str = va_arg(args, char *);
				break;
			case VRL_DB_TYPE_INT:
				values[i].i32 = va_arg(args, int);
				break;
			case VRL_DB_TYPE_FLOAT:
				values[i].dbl = va_arg(args, double);
				break;
			case VRL_DB_TYPE_UINT:
			case VRL_DB_TYPE_ID:
				values[i].ui64 = va_arg(args, uint64_t);
				break;
			default:
				va_end(args);
				VRL_DB_INSERT_IMPOSSIBLE;
		}

		pointers[i] = &values[i];
	}

	va_end(args);

	vrl_db_insert_add_values_dyn(self, pointers.data(), (int)pointers.size());
}

void vrl_db_insert_autoincrement(vrl_db_insert_t *self, const char *field_name)
{
	for (int i = 0; i < self->fields.values_num; i++)
	{
		const vrl_db_field_t *field = (const vrl_db_field_t *)self->fields.values[i];

		if (VRL_DB_TYPE_ID == field->type && 0 == strcmp(field_name, field->name))
		{
			self->autoincrement = i;
			return;
		}
	}

	VRL_DB_INSERT_IMPOSSIBLE;
}

template <typename T> static void insert_format_number(char **sql, size_t *sql_alloc, size_t *sql_offset, T value)
{
	char buffer[512];
	std::to_chars_result result;

	if constexpr (std::is_floating_point_v<T>)
		result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
	else
		result = std::to_chars(buffer, buffer + sizeof(buffer), value);

	if (std::errc() != result.ec)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return;
	}

	vrl_strncpy_alloc(sql, sql_alloc, sql_offset, buffer, (size_t)(result.ptr - buffer));
}

/* appends one cell in SQL form */
static void insert_format_value(char **sql, size_t *sql_alloc, size_t *sql_offset, const vrl_db_field_t *field,
		const vrl_db_value_t *value)
{
	switch (field->type)
	{
		case VRL_DB_TYPE_CHAR:
		case VRL_DB_TYPE_TEXT:
		case VRL_DB_TYPE_SHORTTEXT:
		case VRL_DB_TYPE_LONGTEXT:
			vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, '\'');
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, value->str);
			vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, '\'');
			break;
		/* the numbers as printf's "%d", "%lu" and "%lf" write them, without its parsing of
		 * the format for each of the many cells of a batch */
		case VRL_DB_TYPE_INT:
			insert_format_number(sql, sql_alloc, sql_offset, value->i32);
			break;
		case VRL_DB_TYPE_FLOAT:
			insert_format_number(sql, sql_alloc, sql_offset, value->dbl);
			break;
		case VRL_DB_TYPE_UINT:
			insert_format_number(sql, sql_alloc, sql_offset, value->ui64);
			break;
		case VRL_DB_TYPE_ID:
			if (0 == value->ui64)
				vrl_strcpy_alloc(sql, sql_alloc, sql_offset, "null");
			else
				insert_format_number(sql, sql_alloc, sql_offset, value->ui64);
			break;
		default:
			VRL_DB_INSERT_IMPOSSIBLE;
	}
}

/*
 * Appends the insert's statements to a text of statements: multi-row statements, each
 * ended with ";\n".  A text that grows past VRL_DB_MAX_SQL_SIZE is executed (ending the
 * statement it is in) and starts again empty; the rest is left to the caller.
 */
int vrl_db_insert_append(vrl_db_insert_t *self, char **sql, size_t *sql_alloc, size_t *sql_offset)
{
	char *head = nullptr;
	size_t head_alloc = 0, head_offset = 0;
	std::string empty_values;
	int ret = FAIL;

	if (0 == self->rows.values_num)
		return SUCCEED;

	if (-1 != self->autoincrement)
	{
		uint64_t id;

		/* one allocation serves the whole insert; 0 means the transaction failed */
		if (0 == (id = DBget_maxid_num(self->table->table, self->rows.values_num)))
			return FAIL;

		for (int i = 0; i < self->rows.values_num; i++)
			((vrl_db_value_t *)self->rows.values[i])[self->autoincrement].ui64 = id++;
	}

	vrl_snprintf_alloc(&head, &head_alloc, &head_offset, "insert into %s (", self->table->table);

	for (int i = 0; i < self->fields.values_num; i++)
	{
		if (0 != i)
			vrl_chrcpy_alloc(&head, &head_alloc, &head_offset, ',');
		vrl_strcpy_alloc(&head, &head_alloc, &head_offset, ((const vrl_db_field_t *)self->fields.values[i])->name);
	}

	/* text columns have no default in SQL: the ones left out get '' */
	for (const vrl_db_field_t *field = self->table->fields; nullptr != field->name; field++)
	{
		switch (field->type)
		{
			case VRL_DB_TYPE_BLOB:
			case VRL_DB_TYPE_TEXT:
			case VRL_DB_TYPE_SHORTTEXT:
			case VRL_DB_TYPE_LONGTEXT:
				break;
			default:
				continue;
		}

		bool listed = false;

		for (int i = 0; i < self->fields.values_num && !listed; i++)
			listed = (field == self->fields.values[i]);

		if (!listed)
		{
			vrl_chrcpy_alloc(&head, &head_alloc, &head_offset, ',');
			vrl_strcpy_alloc(&head, &head_alloc, &head_offset, field->name);
			empty_values += ",''";
		}
	}

	vrl_strcpy_alloc(&head, &head_alloc, &head_offset, ") values ");

	for (int i = 0; i < self->rows.values_num; i++)
	{
		const vrl_db_value_t *row = (const vrl_db_value_t *)self->rows.values[i];

		/* a new statement: the text is empty or its last statement is complete */
		if (0 == i || 0 == *sql_offset)
			vrl_strcpy_alloc(sql, sql_alloc, sql_offset, head);

		vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, '(');

		for (int j = 0; j < self->fields.values_num; j++)
		{
			if (0 != j)
				vrl_chrcpy_alloc(sql, sql_alloc, sql_offset, ',');

			insert_format_value(sql, sql_alloc, sql_offset, (const vrl_db_field_t *)self->fields.values[j],
					&row[j]);
		}

		vrl_strcpy_alloc(sql, sql_alloc, sql_offset, empty_values.c_str());
		vrl_strcpy_alloc(sql, sql_alloc, sql_offset, "),");

		if (SUCCEED != DBexecute_overflowed_sql(sql, sql_alloc, sql_offset))
			goto out;
	}

	/* the last row tuple ends the statement */
	if (0 != *sql_offset && ',' == (*sql)[*sql_offset - 1])
	{
		(*sql_offset)--;
		vrl_strcpy_alloc(sql, sql_alloc, sql_offset, ";\n");
	}

	ret = SUCCEED;
out:
	vrl_free(head);

	return ret;
}

/* the insert's text run at once, or sent without waiting for its answer inside a transaction */
static int db_insert_run(vrl_db_insert_t *self, bool wait)
{
	char *sql;
	size_t sql_alloc = 16 * VRL_KIBIBYTE, sql_offset = 0;
	int ret;

	if (0 == self->rows.values_num)
		return SUCCEED;

	sql = (char *)vrl_malloc(nullptr, sql_alloc);
	sql[0] = '\0';

	if (SUCCEED == (ret = vrl_db_insert_append(self, &sql, &sql_alloc, &sql_offset)) &&
			VRL_DB_SQL_REST_MIN < sql_offset)
	{
		if (!wait)
			DBexecute_send(sql);
		else if (VRL_DB_OK > DBexecute("%s", sql))
			ret = FAIL;
	}

	vrl_free(sql);

	return ret;
}

int vrl_db_insert_execute(vrl_db_insert_t *self)
{
	return db_insert_run(self, true);
}

int vrl_db_insert_send(vrl_db_insert_t *self)
{
	return db_insert_run(self, false);
}

void vrl_db_insert_clean(vrl_db_insert_t *self)
{
	for (int i = 0; i < self->rows.values_num; i++)
	{
		vrl_db_value_t *row = (vrl_db_value_t *)self->rows.values[i];

		for (int j = 0; j < self->fields.values_num; j++)
		{
			switch (((const vrl_db_field_t *)self->fields.values[j])->type)
			{
				case VRL_DB_TYPE_CHAR:
				case VRL_DB_TYPE_TEXT:
				case VRL_DB_TYPE_SHORTTEXT:
				case VRL_DB_TYPE_LONGTEXT:
					vrl_free(row[j].str);
			}
		}

		vrl_free(row);
	}

	vrl_vector_ptr_destroy(&self->rows);
	vrl_vector_ptr_destroy(&self->fields);
}

/* ------------------------------------------------------------------------------------
 * row locks
 * ---------------------------------------------------------------------------------- */

/* a missing table or record id is a programming error of the caller */
static const vrl_db_table_t *lock_table(const char *table)
{
	const vrl_db_table_t *t;

	if (nullptr == (t = DBget_table(table)) || '\0' == *t->recid || nullptr != strchr(t->recid, ','))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	return t;
}

int DBlock_record(const char *table, uint64_t id, const char *add_field, uint64_t add_id)
{
	const char *__function_name = "DBlock_record";
	const vrl_db_table_t *t;
	vrl_db_result_t result;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == vrl_db_txn_level())
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() called outside of transaction", __function_name);

	t = lock_table(table);

	if (nullptr == add_field)
	{
		result = DBselect("select null from %s where %s=" VRL_FS_UI64 " for update", t->table, t->recid, id);
	}
	else
	{
		result = DBselect("select null from %s where %s=" VRL_FS_UI64 " and %s=" VRL_FS_UI64 " for update",
				t->table, t->recid, id, add_field, add_id);
	}

	ret = (nullptr == DBfetch(result) ? FAIL : SUCCEED);

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int DBlock_records(const char *table, const vrl_vector_uint64_t *ids)
{
	const char *__function_name = "DBlock_records";
	const vrl_db_table_t *t;
	vrl_db_result_t result;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == vrl_db_txn_level())
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() called outside of transaction", __function_name);

	t = lock_table(table);

	/* no ids: no row to lock, and no statement without a condition */
	if (0 != ids->values_num)
	{
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "select null from %s where", t->table);
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, t->recid, ids->values, ids->values_num);

		result = DBselect("%s for update", sql);

		vrl_free(sql);

		ret = (nullptr == DBfetch(result) ? FAIL : SUCCEED);

		DBfree_result(result);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* ------------------------------------------------------------------------------------
 * display strings
 * ---------------------------------------------------------------------------------- */

static char display_buffer[VRL_DB_DISPLAY_STRING_LEN];

/* the text cut to the buffer on a character boundary */
static const char *display_string(const std::string &text)
{
	vrl_strlcpy_utf8(display_buffer, text.c_str(), sizeof(display_buffer));

	return display_buffer;
}

const char *vrl_host_string(uint64_t hostid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string text = "???";

	result = DBselect("select host from hosts where hostid=" VRL_FS_UI64, hostid);

	if (nullptr != (row = DBfetch(result)))
		text = VRL_NULL2EMPTY_STR(row[0]);

	DBfree_result(result);

	return display_string(text);
}

const char *vrl_host_key_string(uint64_t itemid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string text = "???";

	result = DBselect("select h.host,i.key_ from hosts h,items i where h.hostid=i.hostid and i.itemid="
			VRL_FS_UI64, itemid);

	if (nullptr != (row = DBfetch(result)))
		text = std::string(VRL_NULL2EMPTY_STR(row[0])) + ":" + VRL_NULL2EMPTY_STR(row[1]);

	DBfree_result(result);

	return display_string(text);
}

const char *vrl_user_string(uint64_t userid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string text = "unknown";

	result = DBselect("select name,surname,alias from users where userid=" VRL_FS_UI64, userid);

	if (nullptr != (row = DBfetch(result)))
	{
		text = std::string(VRL_NULL2EMPTY_STR(row[0])) + " " + VRL_NULL2EMPTY_STR(row[1]) + " (" +
				VRL_NULL2EMPTY_STR(row[2]) + ")";
	}

	DBfree_result(result);

	return display_string(text);
}

/* ------------------------------------------------------------------------------------
 * host names
 * ---------------------------------------------------------------------------------- */

#define VRL_HOST_STATUS_MONITORED 0
#define VRL_HOST_STATUS_NOT_MONITORED 1
#define VRL_HOST_STATUS_TEMPLATE 3
#define VRL_HOST_STATUS_PROXY_ACTIVE 5
#define VRL_HOST_STATUS_PROXY_PASSIVE 6
#define VRL_FLAG_DISCOVERY_PROTOTYPE 0x02

char *DBget_unique_hostname_by_sample(const char *host_name_sample)
{
	const char *__function_name = "DBget_unique_hostname_by_sample";
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<unsigned int> nums;
	char *sample_esc, *host_name_temp;
	size_t sz;
	bool taken = false;

	if (nullptr == host_name_sample || '\0' == *host_name_sample)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "%s() called with an empty sample", __function_name);
		abort();
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() sample:'%s'", __function_name, host_name_sample);

	sz = strlen(host_name_sample);
	sample_esc = DBdyn_escape_like_pattern(host_name_sample);

	result = DBselect("select host from hosts where host like '%s%%' escape '%c' and flags<>%d"
			" and status in (%d,%d,%d)", sample_esc, '!', VRL_FLAG_DISCOVERY_PROTOTYPE,
			VRL_HOST_STATUS_MONITORED, VRL_HOST_STATUS_NOT_MONITORED, VRL_HOST_STATUS_TEMPLATE);

	vrl_free(sample_esc);

	while (nullptr != (row = DBfetch(result)))
	{
		unsigned int n;
		const char *host = row[0];

		if (nullptr == host || 0 != strncmp(host, host_name_sample, sz))
			continue;

		if ('\0' == host[sz])
		{
			taken = true;
			continue;
		}

		if ('_' == host[sz] && '\0' != host[sz + 1] && SUCCEED == is_uint31(host + sz + 1, &n))
			nums.push_back(n);
	}

	DBfree_result(result);

	if (!taken)
	{
		host_name_temp = vrl_strdup(nullptr, host_name_sample);
	}
	else
	{
		unsigned int num = 2;

		std::sort(nums.begin(), nums.end());

		for (unsigned int n : nums)
		{
			if (n < num)
				continue;

			if (n > num)
				break;

			num++;
		}

		host_name_temp = vrl_dsprintf(nullptr, "%s_%u", host_name_sample, num);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():'%s'", __function_name, host_name_temp);

	return host_name_temp;
}

/* ------------------------------------------------------------------------------------
 * host inventory
 * ---------------------------------------------------------------------------------- */

static const char *inventory_fields[HOST_INVENTORY_FIELD_COUNT] = {
	"type", "type_full", "name", "alias", "os", "os_full", "os_short", "serialno_a", "serialno_b", "tag",
	"asset_tag", "macaddress_a", "macaddress_b", "hardware", "hardware_full", "software", "software_full",
	"software_app_a", "software_app_b", "software_app_c", "software_app_d", "software_app_e", "contact",
	"location", "location_lat", "location_lon", "notes", "chassis", "model", "hw_arch", "vendor",
	"contract_number", "installer_name", "deployment_status", "url_a", "url_b", "url_c", "host_networks",
	"host_netmask", "host_router", "oob_ip", "oob_netmask", "oob_router", "date_hw_purchase", "date_hw_install",
	"date_hw_expiry", "date_hw_decomm", "site_address_a", "site_address_b", "site_address_c", "site_city",
	"site_state", "site_country", "site_zip", "site_rack", "site_notes", "poc_1_name", "poc_1_email",
	"poc_1_phone_a", "poc_1_phone_b", "poc_1_cell", "poc_1_screen", "poc_1_notes", "poc_2_name",
	"poc_2_email", "poc_2_phone_a", "poc_2_phone_b", "poc_2_cell", "poc_2_screen", "poc_2_notes"
};

const char *DBget_inventory_field(unsigned char inventory_link)
{
	if (1 > inventory_link || HOST_INVENTORY_FIELD_COUNT < inventory_link)
		return nullptr;

	return inventory_fields[inventory_link - 1];
}

unsigned short DBget_inventory_field_len(unsigned char inventory_link)
{
	static unsigned short field_len[HOST_INVENTORY_FIELD_COUNT];
	const vrl_db_table_t *table;
	const vrl_db_field_t *field;

	if (1 > inventory_link || HOST_INVENTORY_FIELD_COUNT < inventory_link)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "invalid inventory link %d", (int)inventory_link);
		abort();
	}

	inventory_link--;

	if (0 != field_len[inventory_link])
		return field_len[inventory_link];

	if (nullptr == (table = DBget_table("host_inventory")) ||
			nullptr == (field = DBget_field(table, inventory_fields[inventory_link])))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "inventory field \"%s\" is missing from the database schema",
				inventory_fields[inventory_link]);
		abort();
	}

	field_len[inventory_link] = field->length;

	return field_len[inventory_link];
}

/* ------------------------------------------------------------------------------------
 * queries of internal items
 * ---------------------------------------------------------------------------------- */

int DBget_row_count(const char *table_name)
{
	const char *__function_name = "DBget_row_count";
	int count = 0;
	vrl_db_result_t result;
	vrl_db_row_t row;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() table_name:'%s'", __function_name, VRL_NULL2STR(table_name));

	if (SUCCEED != is_db_identifier(table_name))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "invalid table name \"%s\"", VRL_NULL2STR(table_name));
	}
	else
	{
		result = DBselect("select count(*) from %s", table_name);

		if (nullptr != (row = DBfetch(result)) && nullptr != row[0])
			count = atoi(row[0]);

		DBfree_result(result);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, count);

	return count;
}

int DBget_proxy_lastaccess(const char *hostname, uint64_t *lastaccess, char **error)
{
	const char *__function_name = "DBget_proxy_lastaccess";
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *host_esc;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	host_esc = DBdyn_escape_string(hostname);
	result = DBselect("select lastaccess from hosts where host='%s' and status in (%d,%d)", host_esc,
			VRL_HOST_STATUS_PROXY_ACTIVE, VRL_HOST_STATUS_PROXY_PASSIVE);
	vrl_free(host_esc);

	if (nullptr != (row = DBfetch(result)) && nullptr != row[0] && SUCCEED == is_uint64(row[0], lastaccess))
		ret = SUCCEED;
	else
		*error = vrl_dsprintf(*error, "Proxy \"%s\" does not exist.", hostname);

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
