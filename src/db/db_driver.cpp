// The MySQL driver: the process's one connection to the database, its transaction state,
// statement execution with the split of errors into plain failures and a database that
// is down, selects and row fetches, and escaping for SQL literals.  It never retries; the
// database API in db.cpp builds waiting and reconnection on top of it.
#include "db/db.h"

#include <string>

/* the process's connection and transaction state: nothing of it is shared */
static MYSQL *conn = nullptr;
static int txn_level = 0; /* 0 or 1: transactions do not nest */
static int txn_error = 0; /* 1: a statement of the open transaction failed */
/* whether the server committed the last commit sent is not known to this side: 1 when
 * the connection was lost before its answer, 2 when the server answered with an error
 * during the commit that does not say that nothing was written */
static int commit_unanswered = 0;
/* 1: the open transaction failed, or its commit was refused, for a reason that wrote
 * nothing and may pass when the work is tried again (a deadlock or a certification
 * conflict of a cluster, a lock wait that timed out, a table or disk that is full) */
static int txn_retry = 0;

/* the last error of the server or the client library, named by a wait for the database */
static unsigned int last_errno = 0;
static std::string last_error;
/* 1: the last "down" was a working server refusing the work for now, not a lost connection */
static int last_refused = 0;

/* a text of the open transaction sent by vrl_db_send() whose answer is not read yet */
static bool pending = false;
/* the first statement's answer of the pending text was read: the rest follow */
static bool pending_rest = false;
static std::string pending_sql;
/* statements of the open transaction held back to travel with the next text sent */
static std::string deferred_sql;
static double pending_sec;

/* misuse of transactions is a programming error: report it and stop */
[[noreturn]] static void db_assert_failed(const char *message)
{
	vorlan_log(VRL_LOG_LEVEL_CRIT, "%s", message);
	abort();
}

#define VRL_ER_ERROR_DURING_COMMIT 1180

/*
 * The class of an error number: VRL_DB_DOWN when waiting for the database may help, with
 * *refused set when a working server refused the work for now rather than the connection
 * being lost, else VRL_DB_FAIL.  A server that is full, restarting, read-only during a
 * fail-over, a cluster node that is not part of the primary component, or rights being
 * changed by an administrator all answer with an error: none of them is a reason for a
 * process to end.
 */
static int error_class(unsigned int err, int *refused)
{
	*refused = 0;

	switch (err)
	{
		/* the connection is lost or cannot be made */
		case 1927: /* connection killed */
		case 2002: /* cannot connect through the local socket */
		case 2003: /* cannot connect to the server */
		case 2005: /* unknown server host */
		case 2006: /* server has gone away */
		case 2013: /* lost connection during query */
		case 2055: /* lost connection at the initial packet */
			return VRL_DB_DOWN;
		/* a working server refuses for now */
		case 1040: /* too many connections */
		case 1044: /* access denied to the database, as while rights are changed */
		case 1045: /* access denied for the user */
		case 1047: /* a cluster node not ready for use */
		case 1053: /* server shutdown in progress */
		case 1105: /* general server error */
		case 1142: /* command denied for a table */
		case 1144: /* illegal grant or revoke */
		case 1203: /* max_user_connections */
		case 1226: /* a user resource limit */
		case 1290: /* read-only, as during a fail-over */
		case 1836: /* read-only mode */
			*refused = 1;
			return VRL_DB_DOWN;
	}

	return VRL_DB_FAIL;
}

/* errors of a statement or commit that wrote nothing and may pass on another try */
static int is_retry_error(unsigned int err)
{
	switch (err)
	{
		case 1021: /* disk full */
		case 1114: /* table full */
		case 1205: /* lock wait time-out */
		case 1213: /* deadlock, or a certification conflict of a cluster */
			return SUCCEED;
	}

	return FAIL;
}

/* remembers the connection's last error and answers its class */
static int note_error(void)
{
	last_errno = mysql_errno(conn);
	last_error = mysql_error(conn);

	if (0 < txn_level && SUCCEED == is_retry_error(last_errno))
		txn_retry = 1;

	return error_class(last_errno, &last_refused);
}

unsigned int vrl_db_last_error(const char **text)
{
	if (nullptr != text)
		*text = last_error.c_str();

	return last_errno;
}

int vrl_db_last_refused(void)
{
	return last_refused;
}

int vrl_db_init(const char *dbname, const char *dbschema)
{
	(void)dbname;
	(void)dbschema;

	return VRL_DB_OK;
}

int vrl_db_connect(const char *host, const char *user, const char *password, const char *dbname,
		const char *dbschema, const char *dbsocket, int port)
{
	int ret = VRL_DB_OK, last_txn_error, last_txn_level;
	my_bool reconnect = 0;

	(void)dbschema;

	if (nullptr != conn)
		vrl_db_close();

	/* the transaction of a lost connection cannot go on: see the end */
	last_txn_error = txn_error;
	last_txn_level = txn_level;
	txn_error = 0;
	txn_level = 0;
	/* the answer of the old connection is gone with it: the transaction failed */
	pending = false;
	pending_rest = false;
	deferred_sql.clear();

	if (nullptr == (conn = mysql_init(nullptr)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot allocate or initialize MYSQL database connection object");
		exit(EXIT_FAILURE);
	}

	/* also the character set of the client library's own silent reconnects */
	mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");

	if (nullptr == mysql_real_connect(conn, host, user, password, dbname, (unsigned int)port, dbsocket,
			CLIENT_MULTI_STATEMENTS))
	{
		vorlan_errlog(ERR_Z3001, VRL_NULL2EMPTY_STR(dbname), (int)mysql_errno(conn), mysql_error(conn));
		ret = note_error();
	}

	/* no silent reconnects by the client library: they would lose the session set-up
	 * below, and the API reconnects itself, failing an open transaction */
	if (0 != mysql_options(conn, MYSQL_OPT_RECONNECT, &reconnect))
		vorlan_log(VRL_LOG_LEVEL_WARNING, "Cannot set MySQL reconnect option.");

	if (VRL_DB_OK != ret)
	{
		vrl_db_close();
	}
	else if (nullptr != dbname && 0 != mysql_select_db(conn, dbname))
	{
		vorlan_errlog(ERR_Z3001, dbname, (int)mysql_errno(conn), mysql_error(conn));
		ret = note_error();
		vrl_db_close();
	}
	else
	{
		/* 4-byte UTF-8 must never fail a statement */
		if (0 > (ret = vrl_db_execute("set names utf8mb4")))
		{
			vrl_db_close();
		}
		else if (0 != (conn->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES))
		{
			/* literals are escaped with backslashes: a server that ignores them would
			 * let a quote in a value end the literal */
			if (0 > (ret = vrl_db_execute("set session sql_mode="
					"(select replace(@@session.sql_mode,'NO_BACKSLASH_ESCAPES',''))")))
			{
				vrl_db_close();
			}
			else if (0 != (conn->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES))
			{
				vorlan_log(VRL_LOG_LEVEL_ERR, "cannot switch off NO_BACKSLASH_ESCAPES of the database"
						" session");
				ret = VRL_DB_FAIL;
				vrl_db_close();
			}
		}

		if (0 < ret)
			ret = VRL_DB_OK;
	}

	txn_level = last_txn_level;
	txn_error = (1 == last_txn_level ? 1 : last_txn_error);

	return ret;
}

void vrl_db_close(void)
{
	pending = false;
	pending_rest = false;
	deferred_sql.clear();

	if (nullptr != conn)
	{
		mysql_close(conn);
		conn = nullptr;
	}
}

unsigned long vrl_db_connection_id(void)
{
	return nullptr != conn ? mysql_thread_id(conn) : 0;
}

int vrl_db_begin(void)
{
	return vrl_db_begin_with(nullptr);
}

int vrl_db_begin_with(const char *statement)
{
	int rc;

	if (0 != txn_level)
		db_assert_failed("ERROR: nested transaction detected. Please report it to Vorlan Team.");

	if (VRL_DB_DOWN == (rc = vrl_db_wait()))
		return rc;

	/* a new transaction starts clean, whatever became of the last one */
	commit_unanswered = 0;
	txn_error = 0;
	txn_retry = 0;
	txn_level++;

	/* the first statement of the transaction travels with the begin: one round trip */
	if (nullptr == statement)
		rc = vrl_db_execute("begin;");
	else
		rc = vrl_db_execute("begin;%s", statement);

	if (VRL_DB_DOWN == rc)
		txn_level--;

	return rc;
}

/*
 * After a commit that the server refused nothing of the transaction may stay: what the
 * server may still hold of it is rolled back, or the next begin would commit it, and the
 * next transaction starts clean.
 */
static void commit_refused(void)
{
	/* an error during the commit itself (a cluster's replication provider losing its
	 * primary component, for one) does not say that nothing was written: the outcome is
	 * as unknown as that of a commit whose answer went with the connection */
	if (VRL_ER_ERROR_DURING_COMMIT == last_errno)
		commit_unanswered = 2;

	txn_error = 0;
	(void)vrl_db_execute("rollback;");
}

int vrl_db_commit(void)
{
	int rc;

	if (0 == txn_level)
		db_assert_failed("ERROR: commit without transaction. Please report it to Vorlan Team.");

	/* the answer of the last text decides between the commit and a rollback */
	if (VRL_DB_DOWN == (rc = vrl_db_wait()))
		return rc;

	if (1 == txn_error)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "commit called on failed transaction, doing a rollback instead");
		return vrl_db_rollback();
	}

	if (VRL_DB_DOWN == (rc = vrl_db_execute("commit;")))
	{
		commit_unanswered = 1;
		return rc;
	}

	txn_level--;

	if (VRL_DB_FAIL == rc)
		commit_refused();

	return rc;
}

int vrl_db_rollback(void)
{
	int rc, last_txn_error;

	if (0 == txn_level)
		db_assert_failed("ERROR: rollback without transaction. Please report it to Vorlan Team.");

	/* what was held back is undone anyway */
	deferred_sql.clear();

	if (VRL_DB_DOWN == (rc = vrl_db_wait()))
		return rc;

	last_txn_error = txn_error;

	/* the rollback itself must reach the server */
	txn_error = 0;

	if (VRL_DB_DOWN == (rc = vrl_db_execute("rollback;")))
	{
		txn_error = last_txn_error;
	}
	else
	{
		/* the server answered: the transaction is over, even when the rollback failed
		 * (a failed statement would have marked it failed again) */
		txn_level--;
		txn_error = 0;
	}

	return rc;
}

int vrl_db_savepoint(const char *name)
{
	if (0 == txn_level)
		db_assert_failed("ERROR: savepoint without transaction. Please report it to Vorlan Team.");

	if (VRL_DB_DOWN == vrl_db_wait())
		return VRL_DB_DOWN;

	return vrl_db_execute("savepoint %s", name);
}

int vrl_db_rollback_to_savepoint(const char *name)
{
	int rc;

	if (0 == txn_level)
		db_assert_failed("ERROR: rollback without transaction. Please report it to Vorlan Team.");

	if (VRL_DB_DOWN == (rc = vrl_db_wait()))
		return rc;

	/* the rollback itself must reach the server; once it went through, the statements
	 * that failed after the savepoint are undone and the transaction can go on */
	txn_error = 0;

	if (VRL_DB_OK > (rc = vrl_db_execute("rollback to savepoint %s", name)))
		txn_error = 1;

	return rc;
}

int vrl_db_txn_level(void)
{
	return txn_level;
}

int vrl_db_txn_error(void)
{
	return txn_error;
}

int vrl_db_commit_unanswered(void)
{
	return commit_unanswered;
}

int vrl_db_txn_retry(void)
{
	return txn_retry;
}

/* a literal the log must not show (a session id the query carries) */
static std::string log_mask;

void vrl_db_set_log_mask(const char *text)
{
	log_mask = VRL_NULL2EMPTY_STR(text);
}

/* the query as the log may show it */
static std::string loggable_sql(const char *sql)
{
	std::string text = sql;

	if (log_mask.empty())
		return text;

	for (size_t pos = 0; std::string::npos != (pos = text.find(log_mask, pos)); pos += 6)
		text.replace(pos, log_mask.size(), "******");

	return text;
}

static void log_slow_query(double sec, const char *sql)
{
	if (0 == CONFIG_LOG_SLOW_QUERIES)
		return;

	sec = vrl_time() - sec;

	if (sec > (double)CONFIG_LOG_SLOW_QUERIES / 1000.0)
		vorlan_log(VRL_LOG_LEVEL_WARNING, "slow query: " VRL_FS_DBL " sec, \"%s\"", sec, loggable_sql(sql).c_str());
}

static int classify_error(const char *sql)
{
	vorlan_errlog(ERR_Z3005, (int)mysql_errno(conn), mysql_error(conn), loggable_sql(sql).c_str());

	return note_error();
}

char *vrl_db_format(const char *fmt, va_list args)
{
	/* a text built by the caller is copied as it is: printf's "%s" over a large batch
	 * of statements costs more than the copy */
	if ('%' == fmt[0] && 's' == fmt[1] && '\0' == fmt[2])
	{
		va_list copy;
		const char *text;

		va_copy(copy, args);
		text = va_arg(copy, const char *);
		va_end(copy);

		if (nullptr != text)
			return vrl_strdup(nullptr, text);
	}

	return vrl_dvsprintf(nullptr, fmt, args);
}

/* the results of every statement of a text whose first answer came: the rows affected;
 * an error in a later statement fails the whole text, since the server runs none of the
 * statements after it */
static int read_results(const char *sql)
{
	int ret = VRL_DB_OK, status;

	do
	{
		if (0 != mysql_field_count(conn))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot retrieve result set");
			/* read it all the same, so that the connection stays usable */
			mysql_free_result(mysql_store_result(conn));
		}
		else
			ret += (int)mysql_affected_rows(conn);

		if (0 < (status = mysql_next_result(conn)))
			ret = classify_error(sql);
	}
	while (0 == status);

	return ret;
}

int vrl_db_send(const char *sql)
{
	int rc;

	if (0 == txn_level)
		return vrl_db_execute("%s", sql);

	/* the statements held back go first, in the same text */
	if (!deferred_sql.empty())
	{
		std::string text;

		text.swap(deferred_sql);
		text.append(sql);

		return vrl_db_send(text.c_str());
	}

	if (VRL_DB_DOWN == (rc = vrl_db_wait()))
		return rc;

	if (1 == txn_error)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "ignoring query [txnlev:%d] [%s] within failed transaction", txn_level,
				loggable_sql(sql).c_str());
		return VRL_DB_FAIL;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "query [txnlev:%d] [%s] sent", txn_level, loggable_sql(sql).c_str());

	pending_sec = (0 != CONFIG_LOG_SLOW_QUERIES ? vrl_time() : 0);

	if (nullptr == conn)
	{
		vorlan_errlog(ERR_Z3003);
		rc = VRL_DB_FAIL;
	}
	else if (0 != mysql_send_query(conn, sql, (unsigned long)strlen(sql)))
	{
		rc = classify_error(sql);
	}
	else
	{
		pending_sql.assign(sql);
		pending = true;

		return VRL_DB_OK;
	}

	if (VRL_DB_FAIL == rc)
		txn_error = 1;

	return rc;
}

int vrl_db_defer(const char *sql)
{
	if (0 == txn_level)
		return vrl_db_execute("%s", sql);

	if (1 == txn_error)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "ignoring query [txnlev:%d] [%s] within failed transaction", txn_level,
				loggable_sql(sql).c_str());
		return VRL_DB_FAIL;
	}

	deferred_sql.append(sql);

	/* the next text must not run into the last statement */
	if (!deferred_sql.empty() && ';' != deferred_sql.back() && '\n' != deferred_sql.back())
		deferred_sql.append(";\n");

	return VRL_DB_OK;
}

int vrl_db_wait(void)
{
	int ret;

	/* every call that talks to the server comes here first: what was held back is sent
	 * now, on its own, and answered like any text sent */
	if (!deferred_sql.empty())
	{
		std::string text;

		text.swap(deferred_sql);

		if (VRL_DB_DOWN == vrl_db_send(text.c_str()))
			return VRL_DB_DOWN;
	}

	if (!pending)
		return VRL_DB_OK;

	pending = false;

	if (pending_rest)
	{
		int status;

		pending_rest = false;

		if (0 < (status = mysql_next_result(conn)))
			ret = classify_error(pending_sql.c_str());
		else if (0 == status)
			ret = read_results(pending_sql.c_str());
		else
			ret = VRL_DB_OK;
	}
	else if (0 != mysql_read_query_result(conn))
		ret = classify_error(pending_sql.c_str());
	else
		ret = read_results(pending_sql.c_str());

	log_slow_query(pending_sec, pending_sql.c_str());

	if (VRL_DB_FAIL == ret)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "query [%s] failed, setting transaction as failed",
				loggable_sql(pending_sql.c_str()).c_str());
		txn_error = 1;
	}

	return VRL_DB_DOWN == ret ? VRL_DB_DOWN : VRL_DB_OK;
}

int vrl_db_commit_begin_send(const char *statements, int *begun)
{
	std::string text("commit;begin;");
	int rc;

	*begun = 0;

	if (0 == txn_level)
		db_assert_failed("ERROR: commit without transaction. Please report it to Vorlan Team.");

	if (VRL_DB_DOWN == (rc = vrl_db_wait()))
		return rc;

	if (1 == txn_error)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "commit called on failed transaction, doing a rollback instead");
		return vrl_db_rollback();
	}

	text.append(statements);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "query [txnlev:%d] [%s] sent", txn_level, loggable_sql(text.c_str()).c_str());
	pending_sec = (0 != CONFIG_LOG_SLOW_QUERIES ? vrl_time() : 0);

	/* the server runs nothing after a statement that fails: a commit that did not go
	 * through begins nothing */
	if (nullptr == conn)
	{
		vorlan_errlog(ERR_Z3003);
		rc = VRL_DB_FAIL;
	}
	else if (0 != mysql_send_query(conn, text.data(), (unsigned long)text.size()) ||
			0 != mysql_read_query_result(conn))
	{
		rc = classify_error(text.c_str());
	}
	else if (0 == mysql_more_results(conn))
	{
		/* committed, and the server answered nothing of the rest */
		txn_level--;
		return VRL_DB_OK;
	}
	else
	{
		/* committed; the same level is the next transaction now */
		commit_unanswered = 0;
		pending_sql.swap(text);
		pending = true;
		pending_rest = true;
		*begun = 1;

		return VRL_DB_OK;
	}

	if (VRL_DB_DOWN == rc)
	{
		commit_unanswered = 1;
		return rc;
	}

	txn_level--;

	if (VRL_DB_FAIL == rc)
		commit_refused();

	return rc;
}

int vrl_db_vexecute(const char *fmt, va_list args)
{
	char *sql;
	int ret = VRL_DB_OK;
	double sec = 0;

	if (VRL_DB_DOWN == vrl_db_wait())
		return VRL_DB_DOWN;

	if (0 != CONFIG_LOG_SLOW_QUERIES)
		sec = vrl_time();

	sql = vrl_db_format(fmt, args);

	if (0 == txn_level)
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "query without transaction detected");

	if (1 == txn_error)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "ignoring query [txnlev:%d] [%s] within failed transaction", txn_level,
				loggable_sql(sql).c_str());
		vrl_free(sql);
		return VRL_DB_FAIL;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "query [txnlev:%d] [%s]", txn_level, loggable_sql(sql).c_str());

	if (nullptr == conn)
	{
		vorlan_errlog(ERR_Z3003);
		ret = VRL_DB_FAIL;
	}
	else if (0 != mysql_real_query(conn, sql, (unsigned long)strlen(sql)))
	{
		ret = classify_error(sql);
	}
	else
		ret = read_results(sql);

	log_slow_query(sec, sql);

	if (VRL_DB_FAIL == ret && 0 < txn_level)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "query [%s] failed, setting transaction as failed", loggable_sql(sql).c_str());
		txn_error = 1;
	}

	vrl_free(sql);

	return ret;
}

int __vrl_vrl_db_execute(const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vrl_db_vexecute(fmt, args);
	va_end(args);

	return ret;
}

vrl_db_result_t vrl_db_vselect(const char *fmt, va_list args)
{
	char *sql;
	vrl_db_result_t result = nullptr;
	double sec = 0;

	if (VRL_DB_DOWN == vrl_db_wait())
		return VRL_DB_RESULT_DOWN;

	if (0 != CONFIG_LOG_SLOW_QUERIES)
		sec = vrl_time();

	sql = vrl_db_format(fmt, args);

	if (1 == txn_error)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "ignoring query [txnlev:%d] [%s] within failed transaction", txn_level,
				loggable_sql(sql).c_str());
		vrl_free(sql);
		return nullptr;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "query [txnlev:%d] [%s]", txn_level, loggable_sql(sql).c_str());

	if (nullptr == conn)
	{
		vorlan_errlog(ERR_Z3003);
	}
	else if (0 != mysql_real_query(conn, sql, (unsigned long)strlen(sql)))
	{
		if (VRL_DB_DOWN == classify_error(sql))
			result = VRL_DB_RESULT_DOWN;
	}
	else if (nullptr == (result = mysql_store_result(conn)) && 0 != mysql_errno(conn))
	{
		/* the result was lost on its way */
		if (VRL_DB_DOWN == classify_error(sql))
			result = VRL_DB_RESULT_DOWN;
	}
	else
	{
		int status;

		/* a text of several statements: the first result is the answer, the others are
		 * read so that the connection stays usable */
		while (0 == (status = mysql_next_result(conn)))
			mysql_free_result(mysql_store_result(conn));

		if (0 < status)
		{
			mysql_free_result(result);
			result = (VRL_DB_DOWN == classify_error(sql) ? VRL_DB_RESULT_DOWN : nullptr);
		}
	}

	log_slow_query(sec, sql);

	if (nullptr == result && 0 < txn_level)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "query [%s] failed, setting transaction as failed", loggable_sql(sql).c_str());
		txn_error = 1;
	}

	vrl_free(sql);

	return result;
}

vrl_db_result_t __vrl_vrl_db_select(const char *fmt, ...)
{
	va_list args;
	vrl_db_result_t result;

	va_start(args, fmt);
	result = vrl_db_vselect(fmt, args);
	va_end(args);

	return result;
}

vrl_db_result_t vrl_db_select_n(const char *query, int n)
{
	return vrl_db_select("%s limit %d", query, n);
}

vrl_db_row_t vrl_db_fetch(vrl_db_result_t result)
{
	if (nullptr == result || VRL_DB_RESULT_DOWN == result)
		return nullptr;

	return mysql_fetch_row(result);
}

int vrl_db_is_null(const char *field)
{
	return nullptr == field ? SUCCEED : FAIL;
}

void vrl_db_escape_string(const char *src, char *dst, size_t len)
{
	if (nullptr == dst)
		db_assert_failed("ERROR: vrl_db_escape_string() called with a null destination.");

	if (0 == len)
		return;

	for (; nullptr != src && '\0' != *src && 1 < len; src++)
	{
		if ('\'' == *src || '\\' == *src)
		{
			/* the character and its backslash, or neither */
			if (3 > len)
				break;
			*dst++ = '\\';
			len--;
		}

		*dst++ = *src;
		len--;
	}

	*dst = '\0';
}

/* bytes of at most max_chars characters of src, a character beginning at every byte
 * that is not a UTF-8 continuation byte */
static size_t utf8_prefix_size(const char *src, size_t max_chars)
{
	size_t size = 0, chars = 0;

	for (; '\0' != src[size]; size++)
	{
		if (0x80 != ((unsigned char)src[size] & 0xc0) && chars++ == max_chars)
			break;
	}

	return size;
}

static char *escape_prefix(const char *src, size_t size)
{
	size_t i, escaped = size;
	char *dst, *p;

	for (i = 0; i < size; i++)
	{
		if ('\'' == src[i] || '\\' == src[i])
			escaped++;
	}

	p = dst = (char *)vrl_malloc(nullptr, escaped + 1);

	for (i = 0; i < size; i++)
	{
		if ('\'' == src[i] || '\\' == src[i])
			*p++ = '\\';
		*p++ = src[i];
	}

	*p = '\0';

	return dst;
}

char *vrl_db_dyn_escape_string(const char *src)
{
	if (nullptr == src)
		src = "";

	return escape_prefix(src, strlen(src));
}

char *vrl_db_dyn_escape_string_len(const char *src, size_t length)
{
	if (nullptr == src)
		src = "";

	return escape_prefix(src, utf8_prefix_size(src, length));
}

char *vrl_db_dyn_escape_like_pattern(const char *src)
{
	char *escaped, *dst, *p;
	const char *s;
	size_t size = 1;

	escaped = vrl_db_dyn_escape_string(src);

	for (s = escaped; '\0' != *s; s++)
		size += ('!' == *s || '%' == *s || '_' == *s) ? 2 : 1;

	p = dst = (char *)vrl_malloc(nullptr, size);

	for (s = escaped; '\0' != *s; s++)
	{
		if ('!' == *s || '%' == *s || '_' == *s)
			*p++ = '!';
		*p++ = *s;
	}

	*p = '\0';
	vrl_free(escaped);

	return dst;
}

size_t vrl_db_strlen_n(const char *text, size_t maxlen)
{
	return vrl_strlen_utf8_nchars(text, maxlen);
}
