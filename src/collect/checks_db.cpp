// The database-monitor check over the ODBC layer of odbc.cpp: one connection per check
// to the data source the key names, with the item's user name and password, the item's
// statement run as it stands, and the rows turned into a value or into discovery data
// whose macros are the column labels in upper case.
#include "collect/checks_db.h"
#include "collect/collect_local.h"
#include "collect/odbc.h"
#include "common/common.h"
#include "common/json.h"
#include "common/values.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

/* the longest column label */
#define DB_COLUMN_LABEL_LEN 2048

/******************************************************************************
 * the deadline of a check                                                    *
 ******************************************************************************/

/* the file descriptors the deadline looks at */
#define DB_MAX_FD 4096

/* 1 for the descriptors that were open when the check began */
static unsigned char fd_open_at_start[DB_MAX_FD];

/*
 * The caller's alarm ends the check.  Drivers such as the MariaDB one go on waiting when
 * the alarm interrupts them, so the alarm also shuts down the sockets the driver opened
 * during this check: its wait then ends with an error of the connection.  (Only what is
 * safe in a signal handler is done here.)
 */
static void db_alarm_handler(int sig)
{
	(void)sig;

	vrl_timed_out = 1;

	for (int fd = 0; fd < DB_MAX_FD; fd++)
	{
		struct stat st;

		if (0 != fd_open_at_start[fd] || -1 == fstat(fd, &st) || !S_ISSOCK(st.st_mode))
			continue;

		shutdown(fd, SHUT_RDWR);
	}
}

/* the handler above for the time of one check */
class db_deadline
{
public:
	db_deadline()
	{
		DIR *dir;
		struct sigaction action;

		memset(fd_open_at_start, 0, sizeof(fd_open_at_start));

		if (nullptr != (dir = opendir("/proc/self/fd")))
		{
			struct dirent *entry;

			while (nullptr != (entry = readdir(dir)))
			{
				int fd = atoi(entry->d_name);

				/* the listing's own descriptor is closed again right below */
				if (0 <= fd && fd < DB_MAX_FD && '.' != *entry->d_name && fd != dirfd(dir))
					fd_open_at_start[fd] = 1;
			}

			closedir(dir);
		}
		else
		{
			/* without /proc nothing is shut down but what surely came later */
			memset(fd_open_at_start, 1, sizeof(fd_open_at_start));
		}

		memset(&action, 0, sizeof(action));
		action.sa_handler = db_alarm_handler;
		sigemptyset(&action.sa_mask);
		sigaction(SIGALRM, &action, &old_action);
	}

	~db_deadline()
	{
		sigaction(SIGALRM, &old_action, nullptr);
	}

	db_deadline(const db_deadline &) = delete;
	db_deadline &operator=(const db_deadline &) = delete;

private:
	struct sigaction old_action;
};

/* the statement's column labels as macro names; FAIL with the message */
static int db_odbc_macros(vrl_odbc_dbh_t *dbh, std::vector<std::string> &macros, std::string &error)
{
	const char *__function_name = "db_odbc_discovery";
	std::set<std::string> seen;

	for (SQLSMALLINT i = 1; i <= dbh->col_num; i++)
	{
		char label[DB_COLUMN_LABEL_LEN];
		SQLSMALLINT len = 0;
		SQLRETURN rc = SQLColAttribute(dbh->hstmt, (SQLUSMALLINT)i, SQL_DESC_LABEL, label, sizeof(label), &len,
				nullptr);

		if (!SQL_SUCCEEDED(rc) || (size_t)len >= sizeof(label) || '\0' == *label)
		{
			error = "Cannot obtain column names.";
			return FAIL;
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() column[%d]:'%s'", __function_name, (int)i, label);

		for (char *p = label; '\0' != *p; p++)
		{
			if ('a' <= *p && *p <= 'z')
				*p = (char)(*p - 'a' + 'A');

			if (!(('A' <= *p && *p <= 'Z') || ('0' <= *p && *p <= '9') || '.' == *p || '_' == *p))
			{
				error = "Cannot convert column #" + std::to_string(i) + " name to macro.";
				return FAIL;
			}
		}

		if (false == seen.insert(label).second)
		{
			error = std::string("Duplicate macro name: {#") + label + "}.";
			return FAIL;
		}

		macros.push_back(std::string("{#") + label + "}");
	}

	return SUCCEED;
}

/* the rows as discovery data; SUCCEED with the text as a character value */
static int db_odbc_discovery(vrl_odbc_dbh_t *dbh, vrl_result_t *result)
{
	std::vector<std::string> macros;
	std::string error;
	vrl_json_t json;
	char **row;

	if (SUCCEED != db_odbc_macros(dbh, macros, error))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error.c_str()));
		return NOTSUPPORTED;
	}

	vrl_json_init(&json, VRL_JSON_STAT_BUF_LEN);
	vrl_json_addarray(&json, "data");

	while (nullptr != (row = odbc_DBfetch(dbh)))
	{
		vrl_json_addobject(&json, nullptr);

		for (size_t i = 0; i < macros.size(); i++)
			vrl_json_addstring(&json, macros[i].c_str(), row[i], VRL_JSON_VALUE_STRING);

		vrl_json_close(&json);
	}

	/* a fetch that failed is no end of the rows */
	if ('\0' != *get_last_odbc_strerror())
	{
		vrl_json_free(&json);
		SET_MSG_RESULT(result, vrl_strdup(nullptr, get_last_odbc_strerror()));
		return NOTSUPPORTED;
	}

	vrl_json_close(&json);
	SET_STR_RESULT(result, vrl_strdup(nullptr, json.buffer));
	vrl_json_free(&json);

	return SUCCEED;
}

/* the first column of the first row */
static int db_odbc_select(vrl_odbc_dbh_t *dbh, const vrl_dc_item_t *item, vrl_result_t *result)
{
	char **row = odbc_DBfetch(dbh);

	if (nullptr == row)
	{
		const char *error = get_last_odbc_strerror();

		SET_MSG_RESULT(result, vrl_strdup(nullptr, '\0' != *error ? error : "SQL query returned empty result."));
		return NOTSUPPORTED;
	}

	if (0 == dbh->col_num || nullptr == row[0])
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "SQL query returned NULL value."));
		return NOTSUPPORTED;
	}

	if (SUCCEED != set_result_type(result, item->value_type, item->data_type, row[0]))
		return NOTSUPPORTED;

	return SUCCEED;
}

/* one connection, the statement and its rows, under the caller's alarm */
static int db_check(const vrl_dc_item_t *item, vrl_result_t *result, const char *dsn, int discovery)
{
	db_deadline deadline;
	vrl_odbc_dbh_t dbh;
	int ret = NOTSUPPORTED;

	if (SUCCEED != odbc_DBconnect(&dbh, dsn, VRL_NULL2EMPTY_STR(item->username), VRL_NULL2EMPTY_STR(item->password),
			CONFIG_TIMEOUT))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, get_last_odbc_strerror()));
		return ret;
	}

	if (nullptr == odbc_DBselect(&dbh, VRL_NULL2EMPTY_STR(item->params)))
		SET_MSG_RESULT(result, vrl_strdup(nullptr, get_last_odbc_strerror()));
	else if (0 == discovery)
		ret = db_odbc_select(&dbh, item, result);
	else
		ret = db_odbc_discovery(&dbh, result);

	odbc_DBclose(&dbh);

	return ret;
}

int get_value_db(vrl_dc_item_t *item, vrl_result_t *result)
{
	const char *__function_name = "get_value_db";
	vrl_request_t request;
	int discovery, ret = NOTSUPPORTED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() key_orig:'%s'", __function_name, item->key_orig);

	init_request(&request);

	if (SUCCEED != parse_item_key(item->key, &request))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid item parameter format."));
		goto out;
	}

	if (0 == strcmp(request.key, "db.odbc.select"))
		discovery = 0;
	else if (0 == strcmp(request.key, "db.odbc.discovery"))
		discovery = 1;
	else
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Unsupported item key for this item type."));
		goto out;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() query:'%s'", 0 == discovery ? __function_name : "db_odbc_discovery",
			VRL_NULL2EMPTY_STR(item->params));

	if (2 != request.nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid number of parameters."));
		goto out;
	}

	ret = db_check(item, result, VRL_NULL2EMPTY_STR(request.params[1]), discovery);
out:
	free_request(&request);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
