// What one escalation step writes: the messages of message operations for every user
// who may see the event, expanded for that user and written as one alert row per medium
// that takes the event's severity now; the recovery messages to those who got the
// problem; and the remote commands of command operations, recorded as command alerts in
// the step's transaction and run on their hosts once it is committed.  Called by the
// escalator inside the escalation's transaction.
#include "events/escalator.h"
#include "events/actions.h"
#include "events/alerter.h"
#include "events/events.h"
#include "events/macros.h"
#include "events/media.h"
#include "events/scripts.h"
#include "common/nextcheck.h"
#include "db/db.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

/* the buffer of a remote command's error: its alert row keeps 128 characters */
#define VRL_COMMAND_ERROR_LEN 129

/* the retries of a failed row that the alerter never picks up */
#define VRL_ALERT_NO_MEDIA_RETRIES 3

/******************************************************************************
 * permissions                                                                *
 ******************************************************************************/

int check_perm2system(uint64_t userid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	result = DBselect("select count(*) from usrgrp g,users_groups ug where ug.userid=" VRL_FS_UI64
			" and g.usrgrpid=ug.usrgrpid and g.users_status=%d", userid, 1);

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]) && 0 < atoi(row[0]))
		ret = FAIL;

	DBfree_result(result);

	return ret;
}

int get_host_permission(uint64_t userid, uint64_t hostid)
{
	const char *__function_name = "get_host_permission";
	vrl_db_result_t result;
	vrl_db_row_t row;
	int perm = PERM_DENY, user_type = -1;

	result = DBselect("select type from users where userid=" VRL_FS_UI64, userid);

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
		user_type = atoi(row[0]);

	DBfree_result(result);

	if (VRL_USER_TYPE_SUPER_ADMIN == user_type)
	{
		perm = PERM_READ_WRITE;
	}
	else if (-1 != user_type)
	{
		result = DBselect("select min(r.permission) from rights r,hosts_groups hg,users_groups ug"
				" where r.groupid=ug.usrgrpid and r.id=hg.groupid and hg.hostid=" VRL_FS_UI64
				" and ug.userid=" VRL_FS_UI64, hostid, userid);

		if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
			perm = atoi(row[0]);

		DBfree_result(result);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_permission_string(perm));

	return perm;
}

/* the best permission over the hosts of a select (deny without hosts) */
static int hosts_permission(uint64_t userid, vrl_db_result_t result)
{
	vrl_db_row_t row;
	int perm = PERM_DENY;

	while (nullptr != (row = DBfetch(result)) && PERM_READ_WRITE != perm)
	{
		int host_perm = get_host_permission(userid, strtoull(row[0], nullptr, 10));

		if (host_perm > perm)
			perm = host_perm;
	}

	DBfree_result(result);

	return perm;
}

int get_trigger_permission(uint64_t userid, uint64_t triggerid)
{
	return hosts_permission(userid, DBselect("select distinct i.hostid from items i,functions f"
			" where i.itemid=f.itemid and f.triggerid=" VRL_FS_UI64, triggerid));
}

int get_item_permission(uint64_t userid, uint64_t itemid)
{
	return hosts_permission(userid, DBselect("select hostid from items where itemid=" VRL_FS_UI64, itemid));
}

/* SUCCEED when the user may receive messages about the event: not in a disabled user
 * group, and with read permission on a trigger or item the event is about */
static int check_recipient(uint64_t userid, const vrl_db_event_t *event)
{
	if (SUCCEED != check_perm2system(userid))
		return FAIL;

	switch (event->object)
	{
		case VRL_EVENT_OBJECT_TRIGGER:
			if (PERM_READ > get_trigger_permission(userid, event->objectid))
				return FAIL;
			break;
		case VRL_EVENT_OBJECT_ITEM:
		case VRL_EVENT_OBJECT_LLDRULE:
			if (PERM_READ > get_item_permission(userid, event->objectid))
				return FAIL;
			break;
	}

	return SUCCEED;
}

/******************************************************************************
 * messages                                                                   *
 ******************************************************************************/

void add_user_msg(uint64_t userid, uint64_t mediatypeid, vrl_user_msg_t **user_msg, const char *subject,
		const char *message)
{
	for (vrl_user_msg_t *p = *user_msg; nullptr != p; p = p->next)
	{
		if (p->userid == userid && p->mediatypeid == mediatypeid && 0 == strcmp(p->subject, subject) &&
				0 == strcmp(p->message, message))
		{
			return;
		}
	}

	auto *msg = (vrl_user_msg_t *)vrl_malloc(nullptr, sizeof(vrl_user_msg_t));

	msg->userid = userid;
	msg->mediatypeid = mediatypeid;
	msg->subject = vrl_strdup(nullptr, subject);
	msg->message = vrl_strdup(nullptr, message);
	msg->next = *user_msg;

	*user_msg = msg;
}

/* a text of the action or the operation expanded for one user */
static char *expand_message(const char *text, const uint64_t *actionid, const vrl_db_event_t *event,
		const vrl_db_event_t *r_event, const uint64_t *userid, int macro_type)
{
	char *copy = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(text));

	substitute_simple_macros(actionid, event, r_event, userid, nullptr, nullptr, nullptr, nullptr, nullptr, &copy,
			macro_type, nullptr, 0);

	return copy;
}

void add_object_msg(const vrl_db_action_t *action, uint64_t operationid, uint64_t mediatypeid,
		unsigned char default_msg, const char *subject, const char *message, const vrl_db_event_t *event,
		vrl_user_msg_t **user_msg)
{
	const char *__function_name = "add_object_msg";
	vrl_db_result_t result;
	vrl_db_row_t row;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	result = DBselect("select userid from opmessage_usr where operationid=" VRL_FS_UI64 " union select g.userid"
			" from opmessage_grp m,users_groups g where m.usrgrpid=g.usrgrpid and m.operationid=" VRL_FS_UI64,
			operationid, operationid);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t userid = strtoull(row[0], nullptr, 10);

		if (SUCCEED != check_recipient(userid, event))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() user " VRL_FS_UI64 " may not receive the message", __function_name,
					userid);
			continue;
		}

		char *subject_exp = expand_message(1 == default_msg ? action->shortdata : subject, &action->actionid,
				event, nullptr, &userid, VRL_MACRO_CTX_MESSAGE);
		char *message_exp = expand_message(1 == default_msg ? action->longdata : message, &action->actionid,
				event, nullptr, &userid, VRL_MACRO_CTX_MESSAGE);

		add_user_msg(userid, mediatypeid, user_msg, subject_exp, message_exp);

		vrl_free(subject_exp);
		vrl_free(message_exp);
	}

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void add_message_alert(int esc_step, const vrl_db_event_t *event, const vrl_db_event_t *r_event, uint64_t actionid,
		uint64_t userid, uint64_t mediatypeid, const char *subject, const char *message)
{
	const char *__function_name = "add_message_alert";
	const vrl_db_event_t *c_event = (nullptr != r_event ? r_event : event);
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_insert_t db_insert;
	int priority, now, media = 0, rows = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	priority = (VRL_EVENT_OBJECT_TRIGGER == c_event->object ? c_event->priority : 0);
	now = (int)time(nullptr);

	if (0 == mediatypeid)
	{
		result = DBselect("select m.mediatypeid,m.sendto,m.severity,m.period,mt.status from media m,media_type mt"
				" where m.mediatypeid=mt.mediatypeid and m.active=%d and m.userid=" VRL_FS_UI64, 0, userid);
	}
	else
	{
		result = DBselect("select m.mediatypeid,m.sendto,m.severity,m.period,mt.status from media m,media_type mt"
				" where m.mediatypeid=mt.mediatypeid and m.active=%d and m.userid=" VRL_FS_UI64
				" and m.mediatypeid=" VRL_FS_UI64, 0, userid, mediatypeid);
	}

	vrl_db_insert_prepare(&db_insert, "alerts", "alertid", "actionid", "eventid", "userid", "clock", "mediatypeid",
			"sendto", "subject", "message", "status", "retries", "error", "esc_step", "alerttype", nullptr);

	while (nullptr != (row = DBfetch(result)))
	{
		int severity = atoi(row[2]), status;
		const char *period = VRL_NULL2EMPTY_STR(row[3]), *error;

		media++;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "trigger severity:%d, media severity:%d, period:'%s'", priority, severity,
				period);

		if (0 == (severity & (1 << priority)))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "will not send message (severity)");
			continue;
		}

		if (SUCCEED != check_time_period(period, (time_t)now))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "will not send message (period)");
			continue;
		}

		if (VRL_MEDIA_TYPE_STATUS_ACTIVE == atoi(row[4]))
		{
			status = VRL_ALERT_STATUS_NOT_SENT;
			error = "";
		}
		else
		{
			status = VRL_ALERT_STATUS_FAILED;
			error = "Media type disabled";
		}

		vrl_db_insert_add_values(&db_insert, (uint64_t)0, actionid, c_event->eventid, userid, now,
				(uint64_t)strtoull(row[0], nullptr, 10), VRL_NULL2EMPTY_STR(row[1]), subject, message, status, 0, error,
				esc_step, (int)VRL_ALERT_TYPE_MESSAGE);
		rows++;
	}

	DBfree_result(result);

	if (0 == media)
	{
		char error[MAX_STRING_LEN];

		vrl_snprintf(error, sizeof(error), "No media defined for user \"%s\"", vrl_user_string(userid));

		vrl_db_insert_add_values(&db_insert, (uint64_t)0, actionid, c_event->eventid, userid, now, (uint64_t)0, "",
				subject, message, (int)VRL_ALERT_STATUS_FAILED, VRL_ALERT_NO_MEDIA_RETRIES, error, esc_step,
				(int)VRL_ALERT_TYPE_MESSAGE);
		rows++;
	}

	if (0 != rows)
	{
		vrl_db_insert_autoincrement(&db_insert, "alertid");
		vrl_db_insert_execute(&db_insert);
	}

	vrl_db_insert_clean(&db_insert);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void flush_user_msg(vrl_user_msg_t **user_msg, int esc_step, const vrl_db_event_t *event,
		const vrl_db_event_t *r_event, uint64_t actionid)
{
	while (nullptr != *user_msg)
	{
		vrl_user_msg_t *p = *user_msg;

		*user_msg = p->next;

		add_message_alert(esc_step, event, r_event, actionid, p->userid, p->mediatypeid, p->subject, p->message);

		vrl_free(p->subject);
		vrl_free(p->message);
		vrl_free(p);
	}
}

void process_recovery_msg(vrl_db_escalation_t *escalation, const vrl_db_event_t *event,
		const vrl_db_event_t *r_event, const vrl_db_action_t *action)
{
	const char *__function_name = "process_recovery_msg";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_user_msg_t *user_msg = nullptr;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	result = DBselect("select distinct userid,mediatypeid from alerts where actionid=" VRL_FS_UI64 " and eventid="
			VRL_FS_UI64 " and mediatypeid is not null and alerttype=%d", action->actionid, event->eventid,
			VRL_ALERT_TYPE_MESSAGE);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t userid = (SUCCEED == DBis_null(row[0]) ? 0 : strtoull(row[0], nullptr, 10));
		uint64_t mediatypeid = strtoull(row[1], nullptr, 10);

		if (SUCCEED != check_recipient(userid, r_event))
			continue;

		char *subject = expand_message(action->r_shortdata, &action->actionid, event, r_event, &userid,
				VRL_MACRO_CTX_RECOVERY_MESSAGE);
		char *message = expand_message(action->r_longdata, &action->actionid, event, r_event, &userid,
				VRL_MACRO_CTX_RECOVERY_MESSAGE);

		escalation->esc_step = 0;
		add_user_msg(userid, mediatypeid, &user_msg, subject, message);

		vrl_free(subject);
		vrl_free(message);
	}

	DBfree_result(result);

	flush_user_msg(&user_msg, 0, event, r_event, action->actionid);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * remote commands                                                            *
 ******************************************************************************/

/* the host copy of a command target from the columns of its row, from host id on */
static void host_from_row(vrl_dc_host_t *host, vrl_db_row_t row, int tls_connect_col)
{
	host->hostid = strtoull(row[0], nullptr, 10);
	vrl_strlcpy(host->host, VRL_NULL2EMPTY_STR(row[1]), sizeof(host->host));
	host->tls_connect = (unsigned char)atoi(row[tls_connect_col]);
	host->ipmi_authtype = (signed char)atoi(row[tls_connect_col + 1]);
	host->ipmi_privilege = (unsigned char)atoi(row[tls_connect_col + 2]);
	vrl_strlcpy(host->ipmi_username, VRL_NULL2EMPTY_STR(row[tls_connect_col + 3]), sizeof(host->ipmi_username));
	vrl_strlcpy(host->ipmi_password, VRL_NULL2EMPTY_STR(row[tls_connect_col + 4]), sizeof(host->ipmi_password));
	vrl_strlcpy(host->tls_issuer, VRL_NULL2EMPTY_STR(row[tls_connect_col + 5]), sizeof(host->tls_issuer));
	vrl_strlcpy(host->tls_subject, VRL_NULL2EMPTY_STR(row[tls_connect_col + 6]), sizeof(host->tls_subject));
	vrl_strlcpy(host->tls_psk_identity, VRL_NULL2EMPTY_STR(row[tls_connect_col + 7]),
			sizeof(host->tls_psk_identity));
	vrl_strlcpy(host->tls_psk, VRL_NULL2EMPTY_STR(row[tls_connect_col + 8]), sizeof(host->tls_psk));
}

/* the one host the event is about ("current host" of a command operation) */
static int get_dynamic_hostid(const vrl_db_event_t *event, vrl_dc_host_t *host, char *error, size_t max_error_len)
{
	const char *__function_name = "get_dynamic_hostid";
	char sql[512];
	size_t offset;
	vrl_db_result_t result;
	vrl_db_row_t row;
	const char *too_many;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	offset = (size_t)vrl_snprintf(sql, sizeof(sql), "select distinct h.hostid,h.host,h.tls_connect"
			",h.ipmi_authtype,h.ipmi_privilege,h.ipmi_username,h.ipmi_password"
			",h.tls_issuer,h.tls_subject,h.tls_psk_identity,h.tls_psk");

	switch (event->source)
	{
		case VRL_EVENT_SOURCE_TRIGGERS:
			vrl_snprintf(sql + offset, sizeof(sql) - offset, " from functions f,items i,hosts h"
					" where f.itemid=i.itemid and i.hostid=h.hostid and h.status=%d and f.triggerid="
					VRL_FS_UI64, HOST_STATUS_MONITORED, event->objectid);
			too_many = "Too many hosts in a trigger expression";
			break;
		case VRL_EVENT_SOURCE_DISCOVERY:
			offset += (size_t)vrl_snprintf(sql + offset, sizeof(sql) - offset, " from hosts h,interface i,"
					"dservices ds where h.hostid=i.hostid and i.ip=ds.ip and i.useip=1 and h.status=%d",
					HOST_STATUS_MONITORED);
			vrl_snprintf(sql + offset, sizeof(sql) - offset, VRL_EVENT_OBJECT_DHOST == event->object ?
					" and ds.dhostid=" VRL_FS_UI64 : " and ds.dserviceid=" VRL_FS_UI64, event->objectid);
			too_many = "Too many hosts with same IP addresses";
			break;
		case VRL_EVENT_SOURCE_AUTO_REGISTRATION:
			vrl_snprintf(sql + offset, sizeof(sql) - offset, " from autoreg_host a,hosts h"
					" where ((a.proxy_hostid is null and h.proxy_hostid is null) or"
					" a.proxy_hostid=h.proxy_hostid) and a.host=h.host and h.status=%d and h.flags<>%d"
					" and a.autoreg_hostid=" VRL_FS_UI64, HOST_STATUS_MONITORED, VRL_FLAG_DISCOVERY_PROTOTYPE,
					event->objectid);
			too_many = "";
			break;
		default:
			vrl_snprintf(error, max_error_len, "Unsupported event source [%d]", event->source);
			goto out;
	}

	result = DBselect("%s", sql);

	if (nullptr == (row = DBfetch(result)))
	{
		vrl_strlcpy(error, "Cannot find a corresponding host", max_error_len);
	}
	else
	{
		host_from_row(host, row, 2);

		if (nullptr != DBfetch(result))
			vrl_strlcpy(error, too_many, max_error_len);
		else
			ret = SUCCEED;
	}

	DBfree_result(result);
out:
	if (SUCCEED != ret)
		*host->host = '\0';

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/*
 * A remote command runs at most once: its alert row is written with the step and the
 * command waits here until the transaction that holds the row is committed.  Should the
 * database go away during the step, the transaction is rolled back and the step runs again
 * later; the queued runs are dropped with it and nothing has run yet.  After the commit
 * the commands run and each result is written to its row, kept and tried again while
 * the database cannot take it.
 */
struct queued_command_t
{
	uint64_t alertid;
	vrl_dc_host_t host;
	vrl_script_t script;
};

static std::vector<std::unique_ptr<queued_command_t>> queued_commands;

/* one command alert row of the operation: with a queued run it waits for its result */
struct command_row_t
{
	std::string message;
	int status;
	std::string error;
	std::unique_ptr<queued_command_t> run;
};

/* the rows of one operation with ids of their own, the runs queued under these ids */
static void add_command_alerts(std::vector<command_row_t> &command_rows, uint64_t actionid, uint64_t eventid,
		int esc_step)
{
	vrl_db_insert_t db_insert;
	uint64_t alertid;
	int now = (int)time(nullptr);

	if (command_rows.empty())
		return;

	/* no ids: the transaction failed and is rolled back, the step runs again */
	if (0 == (alertid = DBget_maxid_num("alerts", (int)command_rows.size())))
		return;

	vrl_db_insert_prepare(&db_insert, "alerts", "alertid", "actionid", "eventid", "clock", "message", "status", "error",
			"esc_step", "alerttype", nullptr);

	for (auto &row : command_rows)
	{
		/* the error comes from the agent, the SSH or telnet server or the command */
		vrl_replace_invalid_utf8(row.message.data());
		vrl_replace_invalid_utf8(row.error.data());

		vrl_db_insert_add_values(&db_insert, alertid, actionid, eventid, now, row.message.c_str(), row.status,
				row.error.c_str(), esc_step, (int)VRL_ALERT_TYPE_COMMAND);

		if (nullptr != row.run)
		{
			row.run->alertid = alertid;
			queued_commands.push_back(std::move(row.run));
		}

		alertid++;
	}

	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);
}

void execute_commands(const vrl_db_event_t *event, uint64_t actionid, uint64_t operationid, int esc_step)
{
	const char *__function_name = "execute_commands";
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<uint64_t> executed;
	std::vector<command_row_t> command_rows;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	result = DBselect(
			"select distinct h.hostid,h.host,o.type,o.scriptid,o.execute_on,o.port,o.authtype,o.username,"
				"o.password,o.publickey,o.privatekey,o.command,h.tls_connect,h.ipmi_authtype,h.ipmi_privilege,"
				"h.ipmi_username,h.ipmi_password,h.tls_issuer,h.tls_subject,h.tls_psk_identity,h.tls_psk"
			" from opcommand o,opcommand_grp og,hosts_groups hg,hosts h"
			" where o.operationid=og.operationid and og.groupid=hg.groupid and hg.hostid=h.hostid"
				" and o.operationid=" VRL_FS_UI64 " and h.status=%d"
			" union "
			"select distinct h.hostid,h.host,o.type,o.scriptid,o.execute_on,o.port,o.authtype,o.username,"
				"o.password,o.publickey,o.privatekey,o.command,h.tls_connect,h.ipmi_authtype,h.ipmi_privilege,"
				"h.ipmi_username,h.ipmi_password,h.tls_issuer,h.tls_subject,h.tls_psk_identity,h.tls_psk"
			" from opcommand o,opcommand_hst oh,hosts h"
			" where o.operationid=oh.operationid and oh.hostid=h.hostid and o.operationid=" VRL_FS_UI64
				" and h.status=%d"
			" union "
			"select distinct 0,null,o.type,o.scriptid,o.execute_on,o.port,o.authtype,o.username,o.password,"
				"o.publickey,o.privatekey,o.command,%d"
				",0,2,null,null"
				",null,null,null,null"
			" from opcommand o,opcommand_hst oh"
			" where o.operationid=oh.operationid and o.operationid=" VRL_FS_UI64 " and oh.hostid is null",
			operationid, HOST_STATUS_MONITORED, operationid, HOST_STATUS_MONITORED, VRL_TCP_SEC_UNENCRYPTED,
			operationid);

	while (nullptr != (row = DBfetch(result)))
	{
		auto run = std::make_unique<queued_command_t>();
		vrl_dc_host_t *host = &run->host;
		vrl_script_t *script = &run->script;
		char error[VRL_COMMAND_ERROR_LEN];
		std::string command;
		int rc = SUCCEED;

		memset(host, 0, sizeof(*host));
		vrl_script_init(script);
		*error = '\0';

		script->type = (unsigned char)atoi(row[2]);

		if (VRL_SCRIPT_TYPE_GLOBAL_SCRIPT != script->type)
		{
			script->command = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[11]));

			/* monitored data must not add commands to what a shell runs */
			substitute_command_macros(&actionid, event, nullptr, nullptr, &script->command, VRL_MACRO_CTX_MESSAGE,
					VRL_SCRIPT_TYPE_IPMI != script->type);
			command = script->command;
		}

		if (VRL_SCRIPT_TYPE_CUSTOM_SCRIPT == script->type)
			script->execute_on = (unsigned char)atoi(row[4]);

		if (!(VRL_SCRIPT_TYPE_CUSTOM_SCRIPT == script->type && VRL_SCRIPT_EXECUTE_ON_SERVER == script->execute_on))
		{
			uint64_t hostid = strtoull(row[0], nullptr, 10);

			if (0 != hostid)
			{
				if (executed.end() != std::find(executed.begin(), executed.end(), hostid))
				{
					vrl_script_clean(script);
					continue;
				}

				executed.push_back(hostid);
				host_from_row(host, row, 12);
			}
			else if (SUCCEED == (rc = get_dynamic_hostid(event, host, error, sizeof(error))))
			{
				if (executed.end() != std::find(executed.begin(), executed.end(), host->hostid))
				{
					vrl_script_clean(script);
					continue;
				}

				executed.push_back(host->hostid);
			}
		}

		command_rows.push_back({std::string(host->host) + ":" + command, VRL_ALERT_STATUS_NOT_SENT, error, nullptr});

		if (SUCCEED != rc)
		{
			command_rows.back().status = VRL_ALERT_STATUS_FAILED;
			vrl_script_clean(script);
			continue;
		}

		switch (script->type)
		{
			case VRL_SCRIPT_TYPE_SSH:
				script->authtype = (unsigned char)atoi(row[6]);
				script->publickey = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[9]));
				script->privatekey = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[10]));
				/* fall through */
			case VRL_SCRIPT_TYPE_TELNET:
				script->port = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[5]));
				script->username = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[7]));
				script->password = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[8]));
				break;
			case VRL_SCRIPT_TYPE_GLOBAL_SCRIPT:
				script->scriptid = (SUCCEED == DBis_null(row[3]) ? 0 : strtoull(row[3], nullptr, 10));
				break;
		}

		command_rows.back().run = std::move(run);
	}

	DBfree_result(result);

	add_command_alerts(command_rows, actionid, event->eventid, esc_step);

	/* runs of rows that could not be written are never queued */
	for (auto &command_row : command_rows)
	{
		if (nullptr != command_row.run)
			vrl_script_clean(&command_row.run->script);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* SUCCEED when the first queued command's row is in the database: a commit whose answer
 * was lost may have gone through or not */
static int queued_commands_stored(void)
{
	vrl_db_result_t result;
	int ret;

	result = DBselect("select null from alerts where alertid=" VRL_FS_UI64, queued_commands.front()->alertid);
	ret = (nullptr != DBfetch(result) ? SUCCEED : FAIL);
	DBfree_result(result);

	return ret;
}

int commit_escalation_step(void)
{
	int status = DBtxn_status(), rc = DBcommit();

	if (SUCCEED == DBcommit_unanswered())
		return queued_commands.empty() ? FAIL : queued_commands_stored();

	return SUCCEED == status && VRL_DB_OK <= rc ? SUCCEED : FAIL;
}

void execute_queued_commands(int committed)
{
	const char *__function_name = "execute_queued_commands";
	std::vector<std::unique_ptr<queued_command_t>> commands;

	/* taken out first: a run that takes long must not see them again */
	commands.swap(queued_commands);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() commands:%d committed:%s", __function_name, (int)commands.size(),
			vrl_result_string(committed));

	for (auto &command : commands)
	{
		char error[VRL_COMMAND_ERROR_LEN], *error_esc, *sql;
		int status;

		if (SUCCEED == committed)
		{
			*error = '\0';
			status = (SUCCEED == vrl_execute_script(&command->host, &command->script, nullptr, error,
					sizeof(error)) ? VRL_ALERT_STATUS_SENT : VRL_ALERT_STATUS_FAILED);

			vrl_replace_invalid_utf8(error);
			error_esc = DBdyn_escape_string_len(error, VRL_ALERT_ERROR_LEN);
			sql = vrl_dsprintf(nullptr, "update alerts set status=%d,error='%s' where alertid=" VRL_FS_UI64,
					status, error_esc, command->alertid);
			vrl_alert_update(command->alertid, sql);
			vrl_free(sql);
			vrl_free(error_esc);
		}

		vrl_script_clean(&command->script);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
