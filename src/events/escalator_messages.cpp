// What one escalation step writes: the messages of message operations for every user
// who may see the event, expanded for that user and written as one alert row per medium
// that takes the event's severity now; the recovery messages to those who got the
// problem; and the remote commands of command operations, recorded as command alerts and
// run on their hosts once the rows are committed.  The rows of a batch of steps wait in
// memory and are written with the batch's statements in one transaction; the users, their
// media and rights, and the hosts and groups the permissions look at are read once per
// pass or batch.  Called by the escalator.
#include "events/escalator_local.h"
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
#include <unordered_map>
#include <unordered_set>
#include <vector>

/* the buffer of a remote command's error: its alert row keeps 128 characters */
#define VRL_COMMAND_ERROR_LEN 129

/* the retries of a failed row that the alerter never picks up */
#define VRL_ALERT_NO_MEDIA_RETRIES 3

bool escalator_select_ids(const char *select, const char *field, std::vector<uint64_t> ids, const char *tail,
		const std::function<void(vrl_db_row_t)> &each)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	if (ids.empty())
		return true;

	std::sort(ids.begin(), ids.end());
	ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, select);
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, field, ids.data(), (int)ids.size());
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, tail);

	result = DBselect("%s", sql);
	vrl_free(sql);

	if (nullptr == result || VRL_DB_RESULT_DOWN == result)
		return false;

	while (nullptr != (row = DBfetch(result)))
		each(row);

	DBfree_result(result);

	return true;
}

/******************************************************************************
 * what a pass and a batch read once                                          *
 ******************************************************************************/

/* one active medium of a user */
struct medium_t
{
	uint64_t mediatypeid;
	std::string sendto;
	int severity;
	std::string period;
	int mediatype_status;
};

/* a user as the permission checks and the alert rows see him */
struct recipient_t
{
	int type = -1;                                  /* -1: no such user */
	bool disabled = false;                          /* in a disabled user group */
	std::vector<std::pair<uint64_t, int>> rights;   /* host group, permission */
	std::vector<medium_t> media;                    /* the active ones, in the order of their ids */
};

/* read once per pass: the users of the message operations, and the users themselves */
static std::unordered_map<uint64_t, std::vector<uint64_t>> operation_users;
static std::unordered_map<uint64_t, recipient_t> recipients;
/* the host groups of hosts, once per pass; the hosts of triggers and items, per batch */
static std::unordered_map<uint64_t, std::vector<uint64_t>> host_groups;
static std::unordered_map<uint64_t, std::vector<uint64_t>> trigger_hosts;
static std::unordered_map<uint64_t, uint64_t> item_hosts;

void escalator_forget_pass(void)
{
	operation_users.clear();
	recipients.clear();
	host_groups.clear();
	trigger_hosts.clear();
	item_hosts.clear();
}

/* the ids of the list that the map does not hold yet */
template <typename M> static std::vector<uint64_t> unread(const std::vector<uint64_t> &ids, const M &map)
{
	std::vector<uint64_t> out;

	for (uint64_t id : ids)
	{
		if (map.end() == map.find(id))
			out.push_back(id);
	}

	return out;
}

/* the users, their user groups that are disabled, their rights and their active media;
 * a user is kept only when all of it was read */
static void read_recipients(const std::vector<uint64_t> &userids)
{
	std::unordered_map<uint64_t, recipient_t> users;
	std::vector<uint64_t> ids = unread(userids, recipients);
	bool read;

	if (ids.empty())
		return;

	for (uint64_t userid : ids)
		users[userid];

	read = escalator_select_ids("select userid,type from users where", "userid", ids, "", [&](vrl_db_row_t row)
	{
		if (SUCCEED != DBis_null(row[1]))
			users[DBrow_id(row[0])].type = atoi(row[1]);
	});

	read = read && escalator_select_ids("select ug.userid from usrgrp g,users_groups ug where g.usrgrpid=ug.usrgrpid"
			" and g.users_status=1 and", "ug.userid", ids, "", [&](vrl_db_row_t row)
	{
		users[DBrow_id(row[0])].disabled = true;
	});

	read = read && escalator_select_ids("select ug.userid,r.id,r.permission from rights r,users_groups ug"
			" where r.groupid=ug.usrgrpid and", "ug.userid", ids, "", [&](vrl_db_row_t row)
	{
		users[DBrow_id(row[0])].rights.emplace_back(DBrow_id(row[1]), atoi(row[2]));
	});

	read = read && escalator_select_ids("select m.userid,m.mediatypeid,m.sendto,m.severity,m.period,mt.status"
			" from media m,media_type mt where m.mediatypeid=mt.mediatypeid and m.active=0 and", "m.userid", ids,
			" order by m.userid,m.mediaid", [&](vrl_db_row_t row)
	{
		users[DBrow_id(row[0])].media.push_back({DBrow_id(row[1]), VRL_NULL2EMPTY_STR(row[2]), atoi(row[3]),
				VRL_NULL2EMPTY_STR(row[4]), atoi(row[5])});
	});

	if (read)
		recipients.merge(users);
}

static const recipient_t &recipient(uint64_t userid)
{
	static const recipient_t unknown;

	read_recipients({userid});

	auto found = recipients.find(userid);

	return recipients.end() != found ? found->second : unknown;
}

/* the users an operation sends its message to (users and users of its user groups) */
static const std::vector<uint64_t> &read_operation_users(uint64_t operationid)
{
	static const std::vector<uint64_t> none;
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<uint64_t> users;

	auto found = operation_users.find(operationid);

	if (operation_users.end() != found)
		return found->second;

	result = DBselect("select userid from opmessage_usr where operationid=" VRL_FS_UI64 " union select g.userid"
			" from opmessage_grp m,users_groups g where m.usrgrpid=g.usrgrpid and m.operationid=" VRL_FS_UI64,
			operationid, operationid);

	/* a select that failed is no answer to keep */
	if (nullptr == result)
		return none;

	while (nullptr != (row = DBfetch(result)))
		users.push_back(strtoull(row[0], nullptr, 10));

	DBfree_result(result);

	return operation_users[operationid] = std::move(users);
}

static void read_host_groups(const std::vector<uint64_t> &hostids)
{
	std::unordered_map<uint64_t, std::vector<uint64_t>> groups;
	std::vector<uint64_t> ids = unread(hostids, host_groups);

	for (uint64_t hostid : ids)
		groups[hostid];

	if (escalator_select_ids("select hostid,groupid from hosts_groups where", "hostid", ids, "",
			[&](vrl_db_row_t row) { groups[DBrow_id(row[0])].push_back(DBrow_id(row[1])); }))
	{
		host_groups.merge(groups);
	}
}

static const std::vector<uint64_t> &groups_of_host(uint64_t hostid)
{
	static const std::vector<uint64_t> none;

	read_host_groups({hostid});

	auto found = host_groups.find(hostid);

	return host_groups.end() != found ? found->second : none;
}

static void read_trigger_hosts(const std::vector<uint64_t> &triggerids)
{
	std::unordered_map<uint64_t, std::vector<uint64_t>> hosts;
	std::vector<uint64_t> ids = unread(triggerids, trigger_hosts);

	for (uint64_t triggerid : ids)
		hosts[triggerid];

	if (escalator_select_ids("select distinct f.triggerid,i.hostid from items i,functions f where i.itemid=f.itemid"
			" and", "f.triggerid", ids, "", [&](vrl_db_row_t row)
			{ hosts[DBrow_id(row[0])].push_back(DBrow_id(row[1])); }))
	{
		trigger_hosts.merge(hosts);
	}
}

static void read_item_hosts(const std::vector<uint64_t> &itemids)
{
	std::unordered_map<uint64_t, uint64_t> hosts;

	escalator_select_ids("select itemid,hostid from items where", "itemid", unread(itemids, item_hosts), "",
			[&](vrl_db_row_t row) { hosts[DBrow_id(row[0])] = DBrow_id(row[1]); });

	item_hosts.merge(hosts);
}

void escalator_read_batch(const std::vector<uint64_t> &message_operationids,
		const std::vector<const vrl_db_event_t *> &events)
{
	std::vector<uint64_t> userids, triggerids, itemids, hostids;

	trigger_hosts.clear();
	item_hosts.clear();

	for (uint64_t operationid : message_operationids)
	{
		const std::vector<uint64_t> &users = read_operation_users(operationid);

		userids.insert(userids.end(), users.begin(), users.end());
	}

	read_recipients(userids);

	for (const vrl_db_event_t *event : events)
	{
		switch (event->object)
		{
			case VRL_EVENT_OBJECT_TRIGGER:
				triggerids.push_back(event->objectid);
				break;
			case VRL_EVENT_OBJECT_ITEM:
			case VRL_EVENT_OBJECT_LLDRULE:
				itemids.push_back(event->objectid);
				break;
		}
	}

	read_trigger_hosts(triggerids);
	read_item_hosts(itemids);

	for (const auto &trigger : trigger_hosts)
		hostids.insert(hostids.end(), trigger.second.begin(), trigger.second.end());

	for (const auto &item : item_hosts)
		hostids.push_back(item.second);

	read_host_groups(hostids);
}

/******************************************************************************
 * permissions                                                                *
 ******************************************************************************/

int check_perm2system(uint64_t userid)
{
	return recipient(userid).disabled ? FAIL : SUCCEED;
}

int get_host_permission(uint64_t userid, uint64_t hostid)
{
	const char *__function_name = "get_host_permission";
	const recipient_t &user = recipient(userid);
	int perm = PERM_DENY;

	if (VRL_USER_TYPE_SUPER_ADMIN == user.type)
	{
		perm = PERM_READ_WRITE;
	}
	else if (-1 != user.type)
	{
		const std::vector<uint64_t> &groups = groups_of_host(hostid);
		int lowest = -1;

		/* the lowest right of the user's groups on any group of the host */
		for (const auto &right : user.rights)
		{
			if (groups.end() != std::find(groups.begin(), groups.end(), right.first) &&
					(-1 == lowest || right.second < lowest))
			{
				lowest = right.second;
			}
		}

		if (-1 != lowest)
			perm = lowest;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_permission_string(perm));

	return perm;
}

/* the best permission over the hosts (deny without hosts) */
static int hosts_permission(uint64_t userid, const std::vector<uint64_t> &hostids)
{
	int perm = PERM_DENY;

	for (auto hostid = hostids.begin(); hostids.end() != hostid && PERM_READ_WRITE != perm; ++hostid)
		perm = std::max(perm, get_host_permission(userid, *hostid));

	return perm;
}

int get_trigger_permission(uint64_t userid, uint64_t triggerid)
{
	static const std::vector<uint64_t> none;

	read_trigger_hosts({triggerid});

	auto found = trigger_hosts.find(triggerid);

	return hosts_permission(userid, trigger_hosts.end() != found ? found->second : none);
}

int get_item_permission(uint64_t userid, uint64_t itemid)
{
	read_item_hosts({itemid});

	auto found = item_hosts.find(itemid);

	return hosts_permission(userid, item_hosts.end() != found ? std::vector<uint64_t>{found->second} :
			std::vector<uint64_t>{});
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

/******************************************************************************
 * the batch's alert rows                                                     *
 ******************************************************************************/

/*
 * The alert rows of the batch's steps, with the ids they took in the order the steps
 * wrote them, wait here and are written with the escalations' statements in the batch's
 * transaction.  A select that must see the rows of an event (the recipients of its
 * recovery, its {ESC.HISTORY}) has the rows written first, in the same transaction.
 */
static struct
{
	bool prepared = false;
	vrl_db_insert_t messages;
	vrl_db_insert_t commands;
	std::unordered_set<uint64_t> eventids;
	size_t bytes = 0;
}
batch_alerts;

static void prepare_batch_alerts(void)
{
	if (batch_alerts.prepared)
		return;

	vrl_db_insert_prepare(&batch_alerts.messages, "alerts", "alertid", "actionid", "eventid", "userid", "clock",
			"mediatypeid", "sendto", "subject", "message", "status", "retries", "error", "esc_step", "alerttype",
			nullptr);
	vrl_db_insert_prepare(&batch_alerts.commands, "alerts", "alertid", "actionid", "eventid", "clock", "message",
			"status", "error", "esc_step", "alerttype", nullptr);
	batch_alerts.prepared = true;
}

static void clean_batch_alerts(void)
{
	if (!batch_alerts.prepared)
		return;

	vrl_db_insert_clean(&batch_alerts.messages);
	vrl_db_insert_clean(&batch_alerts.commands);
	batch_alerts.prepared = false;
	batch_alerts.eventids.clear();
	batch_alerts.bytes = 0;
}

/* the rows as statements appended to a text (parts that grow too long are executed on
 * the way: FAIL when one failed); the rows are gone from memory afterwards */
static int append_batch_alerts(char **sql, size_t *sql_alloc, size_t *sql_offset)
{
	int ret = SUCCEED;

	if (batch_alerts.prepared && (SUCCEED != vrl_db_insert_append(&batch_alerts.messages, sql, sql_alloc,
			sql_offset) || SUCCEED != vrl_db_insert_append(&batch_alerts.commands, sql, sql_alloc, sql_offset)))
	{
		ret = FAIL;
	}

	clean_batch_alerts();

	return ret;
}

/* the rows written now when some are about the event, for a select that must see them */
static void write_batch_alerts_of(uint64_t eventid)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	if (batch_alerts.eventids.end() == batch_alerts.eventids.find(eventid))
		return;

	if (SUCCEED == append_batch_alerts(&sql, &sql_alloc, &sql_offset) && VRL_DB_SQL_REST_MIN < sql_offset)
		DBexecute("%s", sql);

	vrl_free(sql);
}

/* the escalation history of the event in a text to expand shows the rows of the batch */
static void history_sees_batch(const char *text, const vrl_db_event_t *event)
{
	if (nullptr != strstr(text, "{ESC.HISTORY}"))
		write_batch_alerts_of(event->eventid);
}

size_t escalator_batch_alerts_size(void)
{
	return batch_alerts.bytes;
}

/*
 * Alert ids are reserved a block at a time and handed out in the order the steps write
 * their rows.  A transaction that is rolled back gives up what is left of its block: the
 * reservation may have gone with it.
 */
#define VRL_ALERT_ID_BLOCK 256

static struct
{
	uint64_t next = 0;
	uint64_t end = 0;
}
alert_ids;

/* the first of num consecutive new alert ids, 0 when none could be reserved */
static uint64_t reserve_alert_ids(int num)
{
	uint64_t first;

	if (alert_ids.end - alert_ids.next < (uint64_t)num)
	{
		int block = std::max(num, VRL_ALERT_ID_BLOCK);

		if (0 == (first = DBget_maxid_num("alerts", block)))
			return 0;

		alert_ids.next = first;
		alert_ids.end = first + (uint64_t)block;
	}

	first = alert_ids.next;
	alert_ids.next += (uint64_t)num;

	return first;
}

/* one alert row's cells, the texts the caller's */
struct alert_row_t
{
	uint64_t userid;
	uint64_t mediatypeid;
	const char *sendto;
	const char *subject;
	const char *message;
	int status;
	int retries;
	const char *error;
};

/* the rows of one message or of the commands of one operation join the batch with new
 * ids; none when no ids could be reserved (the transaction failed and is rolled back) */
static uint64_t add_batch_alerts(const std::vector<alert_row_t> &rows, int alerttype, uint64_t actionid,
		uint64_t eventid, int esc_step)
{
	uint64_t alertid;
	int now = (int)time(nullptr);

	if (rows.empty() || 0 == (alertid = reserve_alert_ids((int)rows.size())))
		return 0;

	prepare_batch_alerts();
	batch_alerts.eventids.insert(eventid);

	for (size_t i = 0; i < rows.size(); i++)
	{
		const alert_row_t &row = rows[i];

		if (VRL_ALERT_TYPE_COMMAND == alerttype)
		{
			vrl_db_insert_add_values(&batch_alerts.commands, alertid + i, actionid, eventid, now, row.message,
					row.status, row.error, esc_step, alerttype);
		}
		else
		{
			vrl_db_insert_add_values(&batch_alerts.messages, alertid + i, actionid, eventid, row.userid, now,
					row.mediatypeid, row.sendto, row.subject, row.message, row.status, row.retries, row.error,
					esc_step, alerttype);
		}

		batch_alerts.bytes += 128 + strlen(row.sendto) + strlen(row.subject) + strlen(row.message) +
				strlen(row.error);
	}

	return alertid;
}

/******************************************************************************
 * messages                                                                   *
 ******************************************************************************/

/* a text of the action or the operation expanded for one user */
static char *expand_message(const char *text, const uint64_t *actionid, const vrl_db_event_t *event,
		const vrl_db_event_t *r_event, const uint64_t *userid, int macro_type)
{
	char *copy = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(text));

	history_sees_batch(copy, event);

	substitute_simple_macros(actionid, event, r_event, userid, nullptr, nullptr, nullptr, nullptr, nullptr, &copy,
			macro_type, nullptr, 0);

	return copy;
}

void add_object_msg(const vrl_db_action_t *action, uint64_t operationid, uint64_t mediatypeid,
		unsigned char default_msg, const char *subject, const char *message, const vrl_db_event_t *event,
		vrl_user_msg_t **user_msg)
{
	const char *__function_name = "add_object_msg";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (uint64_t userid : read_operation_users(operationid))
	{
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

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void add_message_alert(int esc_step, const vrl_db_event_t *event, const vrl_db_event_t *r_event, uint64_t actionid,
		uint64_t userid, uint64_t mediatypeid, const char *subject, const char *message)
{
	const char *__function_name = "add_message_alert";
	const vrl_db_event_t *c_event = (nullptr != r_event ? r_event : event);
	std::vector<alert_row_t> rows;
	char no_media[MAX_STRING_LEN];
	int priority, now, media = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	priority = (VRL_EVENT_OBJECT_TRIGGER == c_event->object ? c_event->priority : 0);
	now = (int)time(nullptr);

	for (const medium_t &medium : recipient(userid).media)
	{
		if (0 != mediatypeid && medium.mediatypeid != mediatypeid)
			continue;

		media++;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "trigger severity:%d, media severity:%d, period:'%s'", priority,
				medium.severity, medium.period.c_str());

		if (0 == (medium.severity & (1 << priority)))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "will not send message (severity)");
			continue;
		}

		if (SUCCEED != check_time_period(medium.period.c_str(), (time_t)now))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "will not send message (period)");
			continue;
		}

		if (VRL_MEDIA_TYPE_STATUS_ACTIVE == medium.mediatype_status)
		{
			rows.push_back({userid, medium.mediatypeid, medium.sendto.c_str(), subject, message,
					VRL_ALERT_STATUS_NOT_SENT, 0, ""});
		}
		else
		{
			rows.push_back({userid, medium.mediatypeid, medium.sendto.c_str(), subject, message,
					VRL_ALERT_STATUS_FAILED, 0, "Media type disabled"});
		}
	}

	if (0 == media)
	{
		vrl_snprintf(no_media, sizeof(no_media), "No media defined for user \"%s\"", vrl_user_string(userid));
		rows.push_back({userid, 0, "", subject, message, VRL_ALERT_STATUS_FAILED, VRL_ALERT_NO_MEDIA_RETRIES,
				no_media});
	}

	add_batch_alerts(rows, VRL_ALERT_TYPE_MESSAGE, actionid, c_event->eventid, esc_step);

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

	/* the problem's messages may wait in the batch */
	write_batch_alerts_of(event->eventid);

	result = DBselect("select distinct userid,mediatypeid from alerts where actionid=" VRL_FS_UI64 " and eventid="
			VRL_FS_UI64 " and mediatypeid is not null and alerttype=%d", action->actionid, event->eventid,
			VRL_ALERT_TYPE_MESSAGE);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t userid = DBrow_id(row[0]);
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

/* the rows of one operation join the batch's rows, the runs queued under their ids */
static void add_command_alerts(std::vector<command_row_t> &command_rows, uint64_t actionid, uint64_t eventid,
		int esc_step)
{
	std::vector<alert_row_t> rows;
	uint64_t alertid;

	for (auto &row : command_rows)
	{
		/* the error comes from the agent, the SSH or telnet server or the command */
		vrl_replace_invalid_utf8(row.message.data());
		vrl_replace_invalid_utf8(row.error.data());

		rows.push_back({0, 0, "", "", row.message.c_str(), row.status, 0, row.error.c_str()});
	}

	/* no ids: the transaction failed and is rolled back, the step runs again */
	if (0 == (alertid = add_batch_alerts(rows, VRL_ALERT_TYPE_COMMAND, actionid, eventid, esc_step)))
		return;

	for (auto &row : command_rows)
	{
		if (nullptr != row.run)
		{
			row.run->alertid = alertid;
			queued_commands.push_back(std::move(row.run));
		}

		alertid++;
	}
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

			history_sees_batch(script->command, event);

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
				script->scriptid = DBrow_id(row[3]);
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

bool escalator_batch_has_commands(void)
{
	return !queued_commands.empty();
}

int commit_escalation_batch(const char *statements)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	int status, rc, ret;

	if (SUCCEED == append_batch_alerts(&sql, &sql_alloc, &sql_offset))
	{
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, statements);

		if (VRL_DB_SQL_REST_MIN < sql_offset)
			DBexecute("%s", sql);
	}

	vrl_free(sql);

	status = DBtxn_status();
	rc = DBcommit();

	if (SUCCEED == DBcommit_unanswered())
		ret = queued_commands.empty() ? FAIL : queued_commands_stored();
	else
		ret = (SUCCEED == status && VRL_DB_OK <= rc ? SUCCEED : FAIL);

	if (SUCCEED != ret)
		alert_ids.next = alert_ids.end = 0;

	return ret;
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
