// The front end's "command" request: run a global script on a host for the user of an
// active front-end session who may use that script on that host.  The answer is JSON
// text without the framing header, the script's output or the reason it did not run.
#include "common/common.h"
#include "server/nodecommand.h"

#include "cache/dbconfig.h"
#include "common/values.h"
#include "db/db.h"
#include "events/actions.h"
#include "events/scripts.h"
#include "server/trapper.h"

#include <string>

/* the tags of the request are read into buffers of this size */
#define VRL_COMMAND_TAG_LEN 64

static int get_uint64_tag(const vrl_json_parse_t *jp, const char *tag, uint64_t *value)
{
	char buffer[VRL_COMMAND_TAG_LEN];

	if (SUCCEED != vrl_json_value_by_name(jp, tag, buffer, sizeof(buffer)))
		return FAIL;

	return is_uint64(buffer, value);
}

/*
 * The user of the request: an active session, then the user's permission on the host
 * (read-write for a super administrator, else the lowest right of the user's groups over
 * the host's groups, deny without one), the script's user group and its host access.  A
 * script that does not exist passes here; running it reports it.
 */
static int check_user_permissions(const vrl_json_parse_t *jp, uint64_t hostid, uint64_t scriptid)
{
	char sid[VRL_COMMAND_TAG_LEN], *sid_esc;
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t userid = 0;
	int user_type = -1, perm = PERM_DENY, ret = FAIL;

	if (SUCCEED != vrl_json_value_by_name(jp, "sid", sid, sizeof(sid)))
		return FAIL;

	/* the session id grants the user's rights: the log never shows it */
	sid_esc = DBdyn_escape_string(sid);
	vrl_db_set_log_mask(sid_esc);
	result = DBselect("select u.userid,u.type from sessions s,users u where s.userid=u.userid and s.sessionid='%s'"
			" and s.status=%d", sid_esc, 0);
	vrl_db_set_log_mask(nullptr);
	vrl_free(sid_esc);

	if (nullptr != (row = DBfetch(result)))
	{
		userid = strtoull(row[0], nullptr, 10);
		user_type = atoi(row[1]);
	}

	DBfree_result(result);

	if (-1 == user_type)
		return FAIL;

	if (VRL_USER_TYPE_SUPER_ADMIN == user_type)
	{
		perm = PERM_READ_WRITE;
	}
	else
	{
		result = DBselect("select min(r.permission) from rights r,users_groups ug,hosts_groups hg"
				" where r.groupid=ug.usrgrpid and ug.userid=" VRL_FS_UI64 " and r.id=hg.groupid and"
				" hg.hostid=" VRL_FS_UI64, userid, hostid);

		if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
			perm = atoi(row[0]);

		DBfree_result(result);
	}

	result = DBselect("select usrgrpid,host_access from scripts where scriptid=" VRL_FS_UI64, scriptid);

	if (nullptr == (row = DBfetch(result)))
	{
		ret = SUCCEED;
	}
	else if (perm >= atoi(row[1]))
	{
		if (SUCCEED == DBis_null(row[0]))
		{
			ret = SUCCEED;
		}
		else
		{
			vrl_db_result_t member = DBselect("select null from users_groups where userid=" VRL_FS_UI64
					" and usrgrpid=" VRL_FS_UI64, userid, (uint64_t)strtoull(row[0], nullptr, 10));

			if (nullptr != DBfetch(member))
				ret = SUCCEED;

			DBfree_result(member);
		}
	}

	DBfree_result(result);

	return ret;
}

static int execute_script(const vrl_json_parse_t *jp, char **output, char *error, size_t max_error_len)
{
	const char *__function_name = "execute_script";
	uint64_t scriptid, hostid;
	vrl_dc_host_t host;
	vrl_script_t script;
	int ret = FAIL;

	if (SUCCEED != get_uint64_tag(jp, "scriptid", &scriptid))
	{
		vrl_snprintf(error, max_error_len, "Failed to parse command request tag: %s.", "scriptid");
		goto out;
	}

	if (SUCCEED != get_uint64_tag(jp, "hostid", &hostid))
	{
		vrl_snprintf(error, max_error_len, "Failed to parse command request tag: %s.", "hostid");
		goto out;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() scriptid:" VRL_FS_UI64 " hostid:" VRL_FS_UI64, __function_name,
			scriptid, hostid);

	if (SUCCEED != DCget_host_by_hostid(&host, hostid))
	{
		vrl_snprintf(error, max_error_len, "Unknown Host ID [" VRL_FS_UI64 "].", hostid);
		goto out;
	}

	if (SUCCEED != check_user_permissions(jp, hostid, scriptid))
	{
		vrl_strlcpy(error, "Permission denied.", max_error_len);
		goto out;
	}

	vrl_script_init(&script);
	script.type = VRL_SCRIPT_TYPE_GLOBAL_SCRIPT;
	script.scriptid = scriptid;

	ret = vrl_execute_script(&host, &script, output, error, max_error_len);

	vrl_script_clean(&script);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int node_process_command(vrl_socket_t *sock, const char *data, const vrl_json_parse_t *jp)
{
	char error[MAX_STRING_LEN], *output = nullptr;
	vrl_json_t json;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In node_process_command()");

	*error = '\0';

	vrl_json_init(&json, VRL_JSON_STAT_BUF_LEN);

	if (SUCCEED == (ret = execute_script(jp, &output, error, sizeof(error))))
	{
		vrl_json_addstring(&json, "response", "success", VRL_JSON_VALUE_STRING);
		vrl_replace_invalid_utf8(output);
		vrl_json_addstring(&json, "data", output, VRL_JSON_VALUE_STRING);
	}
	else
	{
		vrl_json_addstring(&json, "response", "failed", VRL_JSON_VALUE_STRING);
		vrl_replace_invalid_utf8(error);
		vrl_json_addstring(&json, "info", '\0' != *error ? error : "Unknown error.", VRL_JSON_VALUE_STRING);
	}

	vrl_alarm_on((unsigned int)CONFIG_TIMEOUT);

	if (SUCCEED != vrl_tcp_send_ext(sock, json.buffer, json.buffer_size, 0, CONFIG_TIMEOUT))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "Error sending result of command");
	}
	else if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "Sending back command '%s' result '%s'",
				vrl_trapper_message_for_log(data).c_str(), json.buffer);
	}

	vrl_alarm_off();

	vrl_json_free(&json);
	vrl_free(output);

	return ret;
}
