// The ODBC layer of database-monitor items (see odbc.h): ODBC 3 handles through the
// unixODBC driver manager, statements run directly, every column read as text after each
// fetch, however long it is.  Every failure text is "operation:[return code]:" followed
// by the driver's diagnostic records, cut to what the item error keeps.
#include "collect/odbc.h"
#include "common/common.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>

/* the longest last error, and the longest part of it made of diagnostic records */
#define ODBC_ERR_LEN 255
#define ODBC_DIAG_LEN 255
/* the longest message of one diagnostic record */
#define ODBC_DIAG_MSG_LEN 128
/* the first size of a column's buffer; it grows for longer values */
#define ODBC_COL_BUF_LEN 2048

static char last_error[ODBC_ERR_LEN];

static void clean_odbc_strerror(void)
{
	last_error[0] = '\0';
}

static void set_last_odbc_strerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static void set_last_odbc_strerror(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(last_error, sizeof(last_error), fmt, args);
	va_end(args);
}

const char *get_last_odbc_strerror(void)
{
	return last_error;
}

static const char *odbc_rc_name(SQLRETURN rc, char *buffer, size_t size)
{
	switch (rc)
	{
		case SQL_SUCCESS:
			return "SQL_SUCCESS";
		case SQL_SUCCESS_WITH_INFO:
			return "SQL_SUCCESS_WITH_INFO";
		case SQL_ERROR:
			return "SQL_ERROR";
		case SQL_INVALID_HANDLE:
			return "SQL_INVALID_HANDLE";
		case SQL_STILL_EXECUTING:
			return "SQL_STILL_EXECUTING";
		case SQL_NEED_DATA:
			return "SQL_NEED_DATA";
		case SQL_NO_DATA:
			return "SQL_NO_DATA";
		default:
			snprintf(buffer, size, "%d (unknown SQLRETURN code)", (int)rc);
			return buffer;
	}
}

/*
 * True when the call went well (also with information); otherwise, and also with
 * information, the last error becomes the message, the return code's name and the
 * handle's diagnostic records.
 */
static int odbc_Diag(SQLSMALLINT h_type, SQLHANDLE h, SQLRETURN sql_rc, const char *msg)
{
	const char *__function_name = "odbc_Diag";
	char rc_buf[64], diag_msg[ODBC_DIAG_LEN] = "";
	const char *rc_msg = odbc_rc_name(sql_rc, rc_buf, sizeof(rc_buf));

	if (SQL_ERROR == sql_rc || SQL_SUCCESS_WITH_INFO == sql_rc)
	{
		SQLCHAR sql_state[SQL_SQLSTATE_SIZE + 1], err_msg[ODBC_DIAG_MSG_LEN];
		SQLINTEGER native_err_code = 0;
		SQLSMALLINT rec_nr = 1;
		size_t offset = 0;

		while (SQL_SUCCEEDED(SQLGetDiagRec(h_type, h, rec_nr, sql_state, &native_err_code, err_msg,
				sizeof(err_msg), nullptr)))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): rc_msg:'%s' rec_nr:%d sql_state:'%s' native_err_code:%ld"
					" err_msg:'%s'", __function_name, rc_msg, (int)rec_nr, sql_state, (long)native_err_code,
					err_msg);

			if (offset < sizeof(diag_msg) - 1)
			{
				int n = snprintf(diag_msg + offset, sizeof(diag_msg) - offset, "[%s][%ld][%s]|",
						(char *)sql_state, (long)native_err_code, (char *)err_msg);

				offset = std::min(sizeof(diag_msg) - 1, offset + (size_t)std::max(n, 0));
			}

			rec_nr++;
		}

		set_last_odbc_strerror("%s:[%s]:%s", msg, rc_msg, diag_msg);
	}
	else if (!SQL_SUCCEEDED(sql_rc))
		set_last_odbc_strerror("%s:[%s]:%s", msg, rc_msg, diag_msg);

	return SQL_SUCCEEDED(sql_rc) ? 1 : 0;
}

static void odbc_free_row_data(vrl_odbc_dbh_t *pdbh)
{
	if (nullptr != pdbh->col_buf)
	{
		for (SQLSMALLINT i = 0; i < pdbh->col_num; i++)
			vrl_free(pdbh->col_buf[i]);
	}

	vrl_free(pdbh->col_buf);
	vrl_free(pdbh->col_alloc);
	vrl_free(pdbh->row_data);

	pdbh->col_num = 0;
}

void odbc_DBclose(vrl_odbc_dbh_t *pdbh)
{
	if (nullptr != pdbh->hstmt)
	{
		SQLFreeHandle(SQL_HANDLE_STMT, pdbh->hstmt);
		pdbh->hstmt = nullptr;
	}

	if (nullptr != pdbh->hdbc)
	{
		if (0 != pdbh->connected)
			SQLDisconnect(pdbh->hdbc);

		SQLFreeHandle(SQL_HANDLE_DBC, pdbh->hdbc);
		pdbh->hdbc = nullptr;
	}

	if (nullptr != pdbh->henv)
	{
		SQLFreeHandle(SQL_HANDLE_ENV, pdbh->henv);
		pdbh->henv = nullptr;
	}

	pdbh->connected = 0;
	odbc_free_row_data(pdbh);
}

int odbc_DBconnect(vrl_odbc_dbh_t *pdbh, const char *db_dsn, const char *user, const char *pass, int login_timeout)
{
	const char *__function_name = "odbc_DBconnect";
	int ret = FAIL;
	SQLRETURN rc;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() db_dsn:'%s' user:'%s'", __function_name, db_dsn, user);

	clean_odbc_strerror();
	memset(pdbh, 0, sizeof(vrl_odbc_dbh_t));

	if (0 == odbc_Diag(SQL_HANDLE_ENV, nullptr, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &pdbh->henv),
			"Cannot create ODBC environment handle."))
	{
		goto end;
	}

	if (0 == odbc_Diag(SQL_HANDLE_ENV, pdbh->henv, SQLSetEnvAttr(pdbh->henv, SQL_ATTR_ODBC_VERSION,
			(SQLPOINTER)SQL_OV_ODBC3, 0), "Cannot set ODBC version"))
	{
		goto end;
	}

	if (0 == odbc_Diag(SQL_HANDLE_ENV, pdbh->henv, SQLAllocHandle(SQL_HANDLE_DBC, pdbh->henv, &pdbh->hdbc),
			"Cannot create ODBC connection handle"))
	{
		goto end;
	}

	if (0 == odbc_Diag(SQL_HANDLE_DBC, pdbh->hdbc, SQLSetConnectAttr(pdbh->hdbc, SQL_LOGIN_TIMEOUT,
			(SQLPOINTER)(intptr_t)login_timeout, (SQLINTEGER)0), "Cannot set ODBC login timeout"))
	{
		goto end;
	}

	/* the time a request on the connection may take, for the drivers that know it */
	SQLSetConnectAttr(pdbh->hdbc, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)(intptr_t)login_timeout, 0);

	rc = SQLConnect(pdbh->hdbc, (SQLCHAR *)db_dsn, SQL_NTS, (SQLCHAR *)user, SQL_NTS, (SQLCHAR *)pass, SQL_NTS);

	if (0 == odbc_Diag(SQL_HANDLE_DBC, pdbh->hdbc, rc, "Cannot connect to ODBC DSN"))
		goto end;

	/* the handle is connected from here on, whatever follows */
	pdbh->connected = 1;

	if (0 == odbc_Diag(SQL_HANDLE_DBC, pdbh->hdbc, SQLAllocHandle(SQL_HANDLE_STMT, pdbh->hdbc, &pdbh->hstmt),
			"Cannot create ODBC statement handle."))
	{
		goto end;
	}

	/* a statement that never ends is cut by the drivers that can */
	SQLSetStmtAttr(pdbh->hstmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(intptr_t)login_timeout, 0);

	ret = SUCCEED;
end:
	if (SUCCEED != ret)
		odbc_DBclose(pdbh);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

vrl_odbc_dbh_t *odbc_DBselect(vrl_odbc_dbh_t *pdbh, const char *query)
{
	const char *__function_name = "odbc_DBselect";
	vrl_odbc_dbh_t *ret = nullptr;
	SQLSMALLINT col_num = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() query:'%s'", __function_name, query);

	clean_odbc_strerror();
	odbc_free_row_data(pdbh);

	if (0 == odbc_Diag(SQL_HANDLE_STMT, pdbh->hstmt, SQLExecDirect(pdbh->hstmt, (SQLCHAR *)query, SQL_NTS),
			"Cannot execute ODBC query"))
	{
		goto out;
	}

	if (0 == odbc_Diag(SQL_HANDLE_STMT, pdbh->hstmt, SQLNumResultCols(pdbh->hstmt, &col_num),
			"Cannot get number of columns in ODBC result"))
	{
		goto out;
	}

	pdbh->col_num = std::max(col_num, (SQLSMALLINT)0);

	/* each column is read into a buffer of its own after the fetch (not bound), so that
	 * a value longer than the buffer is read in pieces instead of cut */
	pdbh->row_data = (char **)vrl_calloc(nullptr, (size_t)pdbh->col_num + 1, sizeof(char *));
	pdbh->col_buf = (char **)vrl_calloc(nullptr, (size_t)pdbh->col_num + 1, sizeof(char *));
	pdbh->col_alloc = (size_t *)vrl_calloc(nullptr, (size_t)pdbh->col_num + 1, sizeof(size_t));

	for (SQLSMALLINT i = 0; i < pdbh->col_num; i++)
	{
		pdbh->col_alloc[i] = ODBC_COL_BUF_LEN;
		pdbh->col_buf[i] = (char *)vrl_malloc(nullptr, ODBC_COL_BUF_LEN);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() selected %i columns", __function_name, (int)pdbh->col_num);

	ret = pdbh;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return ret;
}

/* column i of the fetched row as text into its buffer: SUCCEED (null row data for SQL
 * NULL) or FAIL with the last error set */
static int odbc_get_column(vrl_odbc_dbh_t *pdbh, SQLSMALLINT i)
{
	size_t offset = 0;

	pdbh->row_data[i] = nullptr;

	for (;;)
	{
		SQLLEN indicator = 0;
		size_t room = pdbh->col_alloc[i] - offset;
		SQLRETURN rc = SQLGetData(pdbh->hstmt, (SQLUSMALLINT)(i + 1), SQL_C_CHAR, pdbh->col_buf[i] + offset,
				(SQLLEN)room, &indicator);

		if (SQL_NO_DATA == rc)
			break;	/* the last piece was read before */

		if (!SQL_SUCCEEDED(rc))
		{
			odbc_Diag(SQL_HANDLE_STMT, pdbh->hstmt, rc, "cannot fetch row");
			return FAIL;
		}

		if (SQL_NULL_DATA == indicator)
			return SUCCEED;

		if (SQL_SUCCESS == rc && SQL_NO_TOTAL == indicator)
		{
			offset += strlen(pdbh->col_buf[i] + offset);
			break;
		}

		/* the piece fitted: the value is complete */
		if (SQL_NO_TOTAL != indicator && (size_t)indicator < room)
		{
			offset += (size_t)indicator;
			break;
		}

		/* the buffer is full (its last byte is the terminator): grow it for the rest */
		offset = pdbh->col_alloc[i] - 1;

		if (SQL_NO_TOTAL != indicator && 0 < indicator)
			pdbh->col_alloc[i] = offset + (size_t)indicator + 1;
		else
			pdbh->col_alloc[i] *= 2;

		pdbh->col_buf[i] = (char *)vrl_realloc(pdbh->col_buf[i], pdbh->col_alloc[i]);
	}

	pdbh->col_buf[i][offset] = '\0';
	pdbh->row_data[i] = pdbh->col_buf[i];

	return SUCCEED;
}

char **odbc_DBfetch(vrl_odbc_dbh_t *pdbh)
{
	const char *__function_name = "odbc_DBfetch";
	char **ret = nullptr;
	SQLRETURN rc;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	clean_odbc_strerror();

	if (nullptr == pdbh || nullptr == pdbh->hstmt)
	{
		set_last_odbc_strerror("cannot fetch row on an empty connection handle");
		goto end;
	}

	if (SQL_NO_DATA == (rc = SQLFetch(pdbh->hstmt)))
		goto end;

	if (0 == odbc_Diag(SQL_HANDLE_STMT, pdbh->hstmt, rc, "cannot fetch row"))
		goto end;

	for (SQLSMALLINT i = 0; i < pdbh->col_num; i++)
	{
		if (SUCCEED != odbc_get_column(pdbh, i))
			goto end;

		if (nullptr != pdbh->row_data[i])
			vrl_rtrim(pdbh->row_data[i], " ");

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() fetched [%i col]: '%s'", __function_name, (int)i,
				nullptr == pdbh->row_data[i] ? "NULL" : pdbh->row_data[i]);
	}

	ret = pdbh->row_data;
end:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return ret;
}
