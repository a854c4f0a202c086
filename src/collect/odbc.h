// A small ODBC layer for database-monitor items: connect to a data source name, run one
// statement, fetch its rows as texts, close.  The failure of an operation leaves one
// process-wide text made of the driver's diagnostics (get_last_odbc_strerror).  Used by
// get_value_db of checks_db.cpp.
#pragma once

#include <cstddef>
#include <sql.h>
#include <sqlext.h>

/* one connection with its statement and the texts of the row fetched last */
typedef struct
{
	SQLHENV henv;
	SQLHDBC hdbc;
	unsigned short connected;
	SQLHSTMT hstmt;
	SQLSMALLINT col_num;
	char **row_data;      /* per column: the fetched text, or null for SQL NULL */
	char **col_buf;       /* per column: the owned buffer the text is read into */
	size_t *col_alloc;    /* per column: its size */
}
vrl_odbc_dbh_t;

/* SUCCEED, or FAIL with the record closed again and the reason in the last error */
int odbc_DBconnect(vrl_odbc_dbh_t *pdbh, const char *db_dsn, const char *user, const char *pass, int login_timeout);

/* runs the statement: the record, or null on failure */
vrl_odbc_dbh_t *odbc_DBselect(vrl_odbc_dbh_t *pdbh, const char *query);

/* the next row: one text per column (null for SQL NULL), valid until the next fetch,
 * select or close; null when there are no more rows or on failure (the last error then
 * says which) */
char **odbc_DBfetch(vrl_odbc_dbh_t *pdbh);

/* frees the statement, disconnects, frees the handles and the row texts */
void odbc_DBclose(vrl_odbc_dbh_t *pdbh);

/* the last error of the layer in this process ("" when the last operation went well) */
const char *get_last_odbc_strerror(void);
