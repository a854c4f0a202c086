// The escalator processes: each pass reads the escalation rows of its share (trigger,
// item and other escalations), checks that what an escalation depends on still exists
// and is enabled, runs the due step of the action's operations, hands recovery rows over
// to the escalation they end, and deletes what is finished.  Every escalation is worked in
// a transaction of its own; the remote commands of a step run once that transaction is
// committed.
#include "events/escalator.h"
#include "events/actions.h"
#include "events/alerter.h"
#include "events/events.h"
#include "events/trigger.h"
#include "cache/dbconfig.h"
#include "common/nextcheck.h"
#include "common/selfmon.h"
#include "common/tls.h"
#include "db/db.h"
#include "common/settings.h"
#include "common/worker.h"

#include <string>
#include <vector>

#define VRL_ESCALATOR_MAX_SLEEP 3
#define VRL_ESCALATION_SLEEP_RECHECK 60

/******************************************************************************
 * events and actions as the escalator reads them                             *
 ******************************************************************************/

int get_event_info(uint64_t eventid, vrl_db_event_t *event)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	memset(event, 0, sizeof(vrl_db_event_t));

	result = DBselect("select eventid,source,object,objectid,clock,value,acknowledged,ns from events"
			" where eventid=" VRL_FS_UI64, eventid);

	if (nullptr != (row = DBfetch(result)))
	{
		event->eventid = strtoull(row[0], nullptr, 10);
		event->source = atoi(row[1]);
		event->object = atoi(row[2]);
		event->objectid = strtoull(row[3], nullptr, 10);
		event->clock = atoi(row[4]);
		event->value = atoi(row[5]);
		event->acknowledged = atoi(row[6]);
		event->ns = atoi(row[7]);
		ret = SUCCEED;
	}

	DBfree_result(result);

	if (SUCCEED != ret || VRL_EVENT_OBJECT_TRIGGER != event->object)
		return ret;

	ret = FAIL;

	result = DBselect("select description,expression,priority,comments,url from triggers where triggerid="
			VRL_FS_UI64, event->objectid);

	if (nullptr != (row = DBfetch(result)))
	{
		event->triggerid = event->objectid;
		event->description = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[0]));
		event->expression = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[1]));
		event->priority = (unsigned char)atoi(row[2]);
		event->comments = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[3]));
		event->url = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[4]));
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

void free_event_info(vrl_db_event_t *event)
{
	if (VRL_EVENT_OBJECT_TRIGGER != event->object)
		return;

	vrl_free(event->description);
	vrl_free(event->expression);
	vrl_free(event->comments);
	vrl_free(event->url);
}

void free_db_action(vrl_db_action_t *action)
{
	vrl_free(action->shortdata);
	vrl_free(action->longdata);
	vrl_free(action->r_shortdata);
	vrl_free(action->r_longdata);
}

/******************************************************************************
 * checks                                                                     *
 ******************************************************************************/

static void set_error(char **error, const char *fmt, ...) VRL_PRINTF(2, 3);

static void set_error(char **error, const char *fmt, ...)
{
	char text[MAX_STRING_LEN];
	va_list args;

	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);

	*error = vrl_strdup(*error, text);
}

/* the items of the trigger's functions: disabled items and hosts that are not monitored
 * cancel the escalation */
static void check_trigger_items(const vrl_dc_trigger_t *trigger, char **error)
{
	vrl_vector_uint64_t functionids, itemids;

	vrl_vector_uint64_create(&functionids);
	vrl_vector_uint64_create(&itemids);

	get_functionids(&functionids, trigger->expression_orig);

	if (0 != functionids.values_num)
	{
		std::vector<vrl_dc_function_t> functions((size_t)functionids.values_num);
		std::vector<int> errcodes((size_t)functionids.values_num);

		DCconfig_get_functions_by_functionids(functions.data(), functionids.values, errcodes.data(),
				(size_t)functionids.values_num);

		for (size_t i = 0; i < functions.size(); i++)
		{
			if (SUCCEED == errcodes[i])
				vrl_vector_uint64_append(&itemids, functions[i].itemid);
		}

		DCconfig_clean_functions(functions.data(), errcodes.data(), functions.size());
	}

	vrl_vector_uint64_sort(&itemids, vrl_default_uint64_compare_func);
	vrl_vector_uint64_uniq(&itemids, vrl_default_uint64_compare_func);

	if (0 != itemids.values_num)
	{
		auto *items = (vrl_dc_item_t *)vrl_malloc(nullptr, sizeof(vrl_dc_item_t) * (size_t)itemids.values_num);
		std::vector<int> errcodes((size_t)itemids.values_num);

		DCconfig_get_items_by_itemids(items, itemids.values, errcodes.data(), (size_t)itemids.values_num);

		for (int i = 0; i < itemids.values_num; i++)
		{
			if (SUCCEED != errcodes[i])
				continue;

			if (ITEM_STATUS_ACTIVE != items[i].status)
			{
				set_error(error, "item \"%s\" disabled.", items[i].key_orig);
				break;
			}

			if (HOST_STATUS_MONITORED != items[i].host.status)
			{
				set_error(error, "host \"%s\" disabled.", items[i].host.host);
				break;
			}
		}

		DCconfig_clean_items(items, errcodes.data(), (size_t)itemids.values_num);
		vrl_free(items);
	}

	vrl_vector_uint64_destroy(&itemids);
	vrl_vector_uint64_destroy(&functionids);
}

int check_escalation(const vrl_db_escalation_t *escalation, vrl_db_action_t *action, char **error)
{
	const char *__function_name = "check_escalation";
	vrl_db_result_t result;
	vrl_db_row_t row;
	int source = -1, object = -1, ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() escalationid:" VRL_FS_UI64 " status:%s", __function_name,
			escalation->escalationid, vrl_escalation_status_string(escalation->status));

	result = DBselect("select source,object from events where eventid=" VRL_FS_UI64, escalation->eventid);

	if (nullptr != (row = DBfetch(result)))
	{
		source = atoi(row[0]);
		object = atoi(row[1]);
	}
	else
		set_error(error, "event id:" VRL_FS_UI64 " deleted.", escalation->eventid);

	DBfree_result(result);

	if (VRL_EVENT_OBJECT_TRIGGER == object)
	{
		vrl_dc_trigger_t trigger;
		int errcode;

		DCconfig_get_triggers_by_triggerids(&trigger, &escalation->triggerid, &errcode, 1);

		if (SUCCEED != errcode)
			set_error(error, "trigger id:" VRL_FS_UI64 " deleted.", escalation->triggerid);
		else if (TRIGGER_STATUS_DISABLED == trigger.status)
			set_error(error, "trigger \"%s\" disabled.", trigger.description);
		else if (VRL_EVENT_SOURCE_TRIGGERS == source)
		{
			check_trigger_items(&trigger, error);
			ret = DCconfig_check_trigger_dependencies(trigger.triggerid);
		}

		if (SUCCEED == errcode)
			DCclean_trigger(&trigger);
	}
	else if (VRL_EVENT_SOURCE_INTERNAL == source && nullptr == *error &&
			(VRL_EVENT_OBJECT_ITEM == object || VRL_EVENT_OBJECT_LLDRULE == object))
	{
		auto *item = (vrl_dc_item_t *)vrl_malloc(nullptr, sizeof(vrl_dc_item_t));
		int errcode;

		DCconfig_get_items_by_itemids(item, &escalation->itemid, &errcode, 1);

		if (SUCCEED != errcode)
			set_error(error, "item id:" VRL_FS_UI64 " deleted.", escalation->itemid);
		else if (ITEM_STATUS_ACTIVE != item->status)
			set_error(error, "item \"%s\" disabled.", item->key_orig);
		else if (HOST_STATUS_MONITORED != item->host.status)
			set_error(error, "host \"%s\" disabled.", item->host.host);

		DCconfig_clean_items(item, &errcode, 1);
		vrl_free(item);
	}

	result = DBselect("select actionid,name,status%s from actions where actionid=" VRL_FS_UI64,
			nullptr != action ? ",eventsource,esc_period,def_shortdata,def_longdata,r_shortdata,r_longdata,"
			"recovery_msg" : "", escalation->actionid);

	if (nullptr != action)
		memset(action, 0, sizeof(vrl_db_action_t));

	if (nullptr != (row = DBfetch(result)))
	{
		if (0 != atoi(row[2]))
			set_error(error, "action '%s' disabled.", row[1]);

		if (nullptr != action)
		{
			action->actionid = strtoull(row[0], nullptr, 10);
			action->eventsource = (unsigned char)atoi(row[3]);
			action->esc_period = atoi(row[4]);
			action->shortdata = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[5]));
			action->longdata = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[6]));
			action->r_shortdata = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[7]));
			action->r_longdata = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[8]));
			action->recovery_msg = (unsigned char)atoi(row[9]);
		}
	}
	else
		set_error(error, "action id:" VRL_FS_UI64 " deleted", escalation->actionid);

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s error: '%s'", __function_name, vrl_result_string(ret),
			VRL_NULL2STR(*error));

	return ret;
}

int check_operation_conditions(const vrl_db_event_t *event, uint64_t operationid, unsigned char evaltype)
{
	const char *__function_name = "check_operation_conditions";
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED, old_type = -1;
	bool stop = false;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() operationid:" VRL_FS_UI64, __function_name, operationid);

	result = DBselect("select conditiontype,operator,value from opconditions where operationid=" VRL_FS_UI64
			" order by conditiontype", operationid);

	while (nullptr != (row = DBfetch(result)) && !stop)
	{
		vrl_db_condition_t condition;

		memset(&condition, 0, sizeof(condition));
		condition.conditiontype = atoi(row[0]);
		condition.op = atoi(row[1]);
		condition.value = row[2];

		switch (evaltype)
		{
			case VRL_ACTION_EVAL_AND_OR:
				if (old_type == condition.conditiontype)
				{
					if (SUCCEED == check_action_condition(event, &condition))
						ret = SUCCEED;
				}
				else
				{
					if (FAIL == ret)
					{
						stop = true;
						break;
					}

					ret = check_action_condition(event, &condition);
					old_type = condition.conditiontype;
				}
				break;
			case VRL_ACTION_EVAL_AND:
				if (SUCCEED != check_action_condition(event, &condition))
				{
					ret = FAIL;
					stop = true;
				}
				break;
			case VRL_ACTION_EVAL_OR:
				if (SUCCEED == check_action_condition(event, &condition))
				{
					ret = SUCCEED;
					stop = true;
				}
				else
					ret = FAIL;
				break;
			default:
				ret = FAIL;
				stop = true;
		}
	}

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * steps, recoveries, cancellations                                           *
 ******************************************************************************/

/* the operations of the escalation's next step (all of them for an action without
 * escalation period); the new step, next check and status are left in the escalation */
static void execute_operations(vrl_db_escalation_t *escalation, const vrl_db_event_t *event,
		const vrl_db_action_t *action)
{
	const char *__function_name = "execute_operations";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_user_msg_t *user_msg = nullptr;
	int esc_period = 0, operations = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 != action->esc_period)
	{
		/* a step counter that a database row left at the top stays there */
		if (INT32_MAX > escalation->esc_step)
			escalation->esc_step++;

		result = DBselect("select o.operationid,o.operationtype,o.esc_period,o.evaltype,m.operationid,"
				"m.default_msg,subject,message,mediatypeid from operations o"
				" left join opmessage m on m.operationid=o.operationid"
				" where o.actionid=" VRL_FS_UI64 " and o.operationtype in (%d,%d) and o.esc_step_from<=%d and"
				" (o.esc_step_to=0 or o.esc_step_to>=%d)", action->actionid, VRL_OPERATION_TYPE_MESSAGE,
				VRL_OPERATION_TYPE_COMMAND, escalation->esc_step, escalation->esc_step);
	}
	else
	{
		result = DBselect("select o.operationid,o.operationtype,o.esc_period,o.evaltype,m.operationid,"
				"m.default_msg,subject,message,mediatypeid from operations o"
				" left join opmessage m on m.operationid=o.operationid"
				" where o.actionid=" VRL_FS_UI64 " and o.operationtype in (%d,%d)", action->actionid,
				VRL_OPERATION_TYPE_MESSAGE, VRL_OPERATION_TYPE_COMMAND);
	}

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t operationid = strtoull(row[0], nullptr, 10);
		int operationtype = atoi(row[1]), period = atoi(row[2]);

		operations++;

		if (SUCCEED != check_operation_conditions(event, operationid, (unsigned char)atoi(row[3])))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "Conditions do not match our event. Do not execute operation.");
			continue;
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "Conditions match our event. Execute operation.");

		/* the shortest period of the step's operations; one of 0 falls back to the action's */
		if (0 == esc_period || period < esc_period)
			esc_period = period;

		switch (operationtype)
		{
			case VRL_OPERATION_TYPE_MESSAGE:
				if (SUCCEED == DBis_null(row[4]))
					break;

				add_object_msg(action, operationid, SUCCEED == DBis_null(row[8]) ? 0 :
						strtoull(row[8], nullptr, 10), (unsigned char)atoi(row[5]), row[6], row[7], event,
						&user_msg);
				break;
			case VRL_OPERATION_TYPE_COMMAND:
				execute_commands(event, action->actionid, operationid, escalation->esc_step);
				break;
		}
	}

	DBfree_result(result);

	if (0 == esc_period)
		esc_period = action->esc_period;

	flush_user_msg(&user_msg, escalation->esc_step, event, nullptr, action->actionid);

	if (0 != action->esc_period && 0 == operations)
	{
		result = DBselect("select null from operations where actionid=" VRL_FS_UI64 " and esc_step_from>%d",
				action->actionid, escalation->esc_step);

		if (nullptr != DBfetch(result))
			operations = 1;

		DBfree_result(result);
	}

	if (0 != action->esc_period && 0 != operations)
	{
		escalation->nextcheck = vrl_time_clamp((int64_t)time(nullptr) + esc_period);
	}
	else
	{
		escalation->status = (1 == action->recovery_msg ? VRL_ESCALATION_STATUS_SLEEP :
				VRL_ESCALATION_STATUS_COMPLETED);

		if (VRL_ESCALATION_STATUS_SLEEP == escalation->status)
			escalation->nextcheck = (int)time(nullptr) + VRL_ESCALATION_SLEEP_RECHECK;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the reason names triggers, items and hosts, which discovery names after what agents
 * report */
static void log_cancelled(const char *error)
{
	char text[VRL_LOG_PEER_TEXT_BUF_LEN(MAX_STRING_LEN)];

	vorlan_log(VRL_LOG_LEVEL_WARNING, "escalation cancelled: %s", vrl_log_peer_text(error, MAX_STRING_LEN, text,
			sizeof(text)));
}

static char *cancel_note(const char *error, const char *text)
{
	return vrl_dsprintf(nullptr, "NOTE: Escalation cancelled: %s\n%s", error, VRL_NULL2EMPTY_STR(text));
}

void execute_escalation(vrl_db_escalation_t *escalation, vrl_db_action_t *action, const char *error)
{
	const char *__function_name = "execute_escalation";
	vrl_db_event_t event, r_event;
	char *note;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() escalationid:" VRL_FS_UI64 " status:%s", __function_name,
			escalation->escalationid, vrl_escalation_status_string(escalation->status));

	if (0 == action->actionid)
		goto cancel;

	switch (escalation->status)
	{
		case VRL_ESCALATION_STATUS_ACTIVE:
			if (nullptr != error)
			{
				note = cancel_note(error, action->longdata);
				vrl_free(action->longdata);
				action->longdata = note;
			}

			if (SUCCEED != get_event_info(escalation->eventid, &event))
			{
				free_event_info(&event);
				goto cancel;
			}

			execute_operations(escalation, &event, action);
			free_event_info(&event);
			break;
		case VRL_ESCALATION_STATUS_RECOVERY:
			if (nullptr != error)
			{
				note = cancel_note(error, action->r_longdata);
				vrl_free(action->r_longdata);
				action->r_longdata = note;
			}

			if (SUCCEED != get_event_info(escalation->eventid, &event))
			{
				free_event_info(&event);
				goto cancel;
			}

			if (SUCCEED != get_event_info(escalation->r_eventid, &r_event))
			{
				free_event_info(&r_event);
				free_event_info(&event);
				goto cancel;
			}

			if (1 == action->recovery_msg)
			{
				process_recovery_msg(escalation, &event, &r_event, action);
			}
			else
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "escalation stopped: recovery message not defined (actionid:"
						VRL_FS_UI64 ")", action->actionid);
			}

			escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
			free_event_info(&r_event);
			free_event_info(&event);
			break;
		default:
			break;
	}
cancel:
	if (nullptr != error)
	{
		escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
		log_cancelled(error);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * the pass                                                                   *
 ******************************************************************************/

static void read_escalation(vrl_db_row_t row, vrl_db_escalation_t *escalation)
{
	escalation->escalationid = strtoull(row[0], nullptr, 10);
	escalation->actionid = strtoull(row[1], nullptr, 10);
	escalation->triggerid = (SUCCEED == DBis_null(row[2]) ? 0 : strtoull(row[2], nullptr, 10));
	escalation->eventid = (SUCCEED == DBis_null(row[3]) ? 0 : strtoull(row[3], nullptr, 10));
	escalation->r_eventid = (SUCCEED == DBis_null(row[4]) ? 0 : strtoull(row[4], nullptr, 10));
	escalation->nextcheck = atoi(row[5]);
	escalation->esc_step = atoi(row[6]);
	escalation->status = atoi(row[7]);
	escalation->itemid = (SUCCEED == DBis_null(row[8]) ? 0 : strtoull(row[8], nullptr, 10));

	/* a recovery row only hands its event over to the escalation it ends */
	if (0 != escalation->r_eventid)
		escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
}

static bool same_object(const vrl_db_escalation_t *a, const vrl_db_escalation_t *b)
{
	return a->actionid == b->actionid && a->triggerid == b->triggerid && a->itemid == b->itemid;
}

/*
 * One escalation with the row read after it (next, null after the last): the row is
 * checked and worked in a transaction of its own; rows to delete without work go to the
 * bulk list.
 */
static void process_escalation(vrl_db_escalation_t *escalation, const vrl_db_escalation_t *next, int now,
		int *nextcheck, vrl_vector_uint64_t *delete_ids)
{
	vrl_db_action_t action;
	char *error = nullptr, *sql = nullptr;
	bool superseded = false, due;

	if (VRL_ESCALATION_STATUS_COMPLETED == escalation->status)
	{
		vrl_vector_uint64_append(delete_ids, escalation->escalationid);
		return;
	}

	due = (escalation->nextcheck <= now);

	if (nullptr != next && same_object(escalation, next))
	{
		if (0 != next->r_eventid)
		{
			/* an escalation asleep has run its last step: the stored next check that its
			 * fall asleep left due must not run that step again, only the recovery */
			if (VRL_ESCALATION_STATUS_SLEEP == escalation->status)
				due = false;

			escalation->r_eventid = next->r_eventid;
			escalation->status = VRL_ESCALATION_STATUS_ACTIVE;
			superseded = true;
		}
		else if (!due || VRL_ESCALATION_STATUS_SLEEP == escalation->status)
		{
			/* a newer escalation of the same action and object replaces this one */
			vrl_vector_uint64_append(delete_ids, escalation->escalationid);
			return;
		}
		else
			superseded = true;
	}
	else if (!due && 0 == escalation->r_eventid)
		goto next_check;

	DBbegin();

	if (SUCCEED != check_escalation(escalation, &action, &error) && nullptr == error)
	{
		/* a trigger it depends on is in PROBLEM: retried on the next pass */
		DBrollback();
		execute_queued_commands(FAIL);
		free_db_action(&action);
		return;
	}

	if (VRL_ESCALATION_STATUS_ACTIVE == escalation->status)
	{
		if (due)
			execute_escalation(escalation, &action, error);

		if (VRL_ESCALATION_STATUS_COMPLETED != escalation->status)
		{
			if (0 != escalation->r_eventid)
			{
				escalation->status = VRL_ESCALATION_STATUS_RECOVERY;
				execute_escalation(escalation, &action, error);
			}
			else if (superseded)
				escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
		}

		if (VRL_ESCALATION_STATUS_COMPLETED == escalation->status)
		{
			sql = vrl_dsprintf(nullptr, "delete from escalations where escalationid=" VRL_FS_UI64,
					escalation->escalationid);
		}
		else if (VRL_ESCALATION_STATUS_ACTIVE == escalation->status)
		{
			sql = vrl_dsprintf(nullptr, "update escalations set status=%d,esc_step=%d,nextcheck=%d"
					" where escalationid=" VRL_FS_UI64, escalation->status, escalation->esc_step,
					escalation->nextcheck, escalation->escalationid);
		}
		else
		{
			sql = vrl_dsprintf(nullptr, "update escalations set status=%d where escalationid=" VRL_FS_UI64,
					escalation->status, escalation->escalationid);
		}
	}
	else
	{
		/* asleep or left in recovery: no step runs, the escalation is rechecked later */
		if (nullptr != error)
		{
			log_cancelled(error);
			escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
			sql = vrl_dsprintf(nullptr, "delete from escalations where escalationid=" VRL_FS_UI64,
					escalation->escalationid);
		}
		else
		{
			escalation->nextcheck = now + VRL_ESCALATION_SLEEP_RECHECK;
			sql = vrl_dsprintf(nullptr, "update escalations set nextcheck=%d where escalationid=" VRL_FS_UI64,
					escalation->nextcheck, escalation->escalationid);
		}
	}

	free_db_action(&action);
	vrl_free(error);

	DBexecute("%s", sql);
	vrl_free(sql);

	/* the step's commands run once it is stored, never before */
	execute_queued_commands(commit_escalation_step());
next_check:
	if (VRL_ESCALATION_STATUS_COMPLETED != escalation->status && escalation->nextcheck < *nextcheck)
		*nextcheck = escalation->nextcheck;
}

int process_escalations(int now, int *nextcheck, unsigned int escalation_source)
{
	const char *__function_name = "process_escalations";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_escalation_t escalation, next;
	vrl_vector_uint64_t delete_ids;
	std::string filter;
	bool have = false;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	switch (escalation_source)
	{
		case VRL_ESCALATION_SOURCE_TRIGGER:
			filter = "triggerid is not null";
			if (1 < CONFIG_ESCALATOR_FORKS)
				filter += " and mod(triggerid," + std::to_string(CONFIG_ESCALATOR_FORKS) + ")=";
			break;
		case VRL_ESCALATION_SOURCE_ITEM:
			filter = "itemid is not null";
			if (1 < CONFIG_ESCALATOR_FORKS)
				filter += " and mod(itemid," + std::to_string(CONFIG_ESCALATOR_FORKS) + ")=";
			break;
		default:
			filter = "triggerid is null and itemid is null";
			if (1 < CONFIG_ESCALATOR_FORKS)
				filter += " and mod(escalationid," + std::to_string(CONFIG_ESCALATOR_FORKS) + ")=";
	}

	if (1 < CONFIG_ESCALATOR_FORKS)
		filter += std::to_string(process_num - 1);

	/* results of commands that ran while their rows could not be written */
	vrl_alert_retry_updates();

	vrl_vector_uint64_create(&delete_ids);

	result = DBselect("select escalationid,actionid,triggerid,eventid,r_eventid,nextcheck,esc_step,status,itemid"
			" from escalations where %s order by actionid,triggerid,itemid,escalationid", filter.c_str());

	*nextcheck = now + VRL_ESCALATOR_MAX_SLEEP;

	while (nullptr != (row = DBfetch(result)))
	{
		read_escalation(row, &next);

		if (have)
			process_escalation(&escalation, &next, now, nextcheck, &delete_ids);

		escalation = next;
		have = true;
	}

	if (have)
		process_escalation(&escalation, nullptr, now, nextcheck, &delete_ids);

	DBfree_result(result);

	if (0 != (ret = delete_ids.values_num))
	{
		vrl_vector_uint64_sort(&delete_ids, vrl_default_uint64_compare_func);

		DBbegin();
		DBexecute_multiple_query("delete from escalations where", "escalationid", &delete_ids);
		DBcommit();
	}

	vrl_vector_uint64_destroy(&delete_ids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return ret;
}

/******************************************************************************
 * the process                                                                *
 ******************************************************************************/

void escalator_thread(vrl_thread_args_t *args)
{
	int escalations_count = 0, old_escalations_count = 0, nextcheck, sleeptime = -1;
	double sec, total_sec = 0.0, old_total_sec = 0.0;
	time_t last_stat_time;

	vrl_init_worker(args);

	vrl_tls_init_child();

	vrl_setproctitle("%s #%d [connecting to the database]", get_process_type_string(process_type), process_num);
	last_stat_time = time(nullptr);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		int now;

		vrl_handle_log();

		if (0 != sleeptime)
		{
			vrl_setproctitle("%s #%d [processed %d escalations in " VRL_FS_DBL " sec, processing escalations]",
					get_process_type_string(process_type), process_num, old_escalations_count,
					old_total_sec);
		}

		sec = vrl_time();
		now = (int)time(nullptr);

		escalations_count += process_escalations(now, &nextcheck, VRL_ESCALATION_SOURCE_TRIGGER);
		escalations_count += process_escalations(now, &nextcheck, VRL_ESCALATION_SOURCE_ITEM);
		escalations_count += process_escalations(now, &nextcheck, VRL_ESCALATION_SOURCE_DEFAULT);

		total_sec += vrl_time() - sec;

		sleeptime = calculate_sleeptime(nextcheck, VRL_ESCALATOR_MAX_SLEEP);

		if (0 != sleeptime || 4 < (int)(time(nullptr) - last_stat_time))
		{
			if (0 == sleeptime)
			{
				vrl_setproctitle("%s #%d [processed %d escalations in " VRL_FS_DBL " sec, processing"
						" escalations]", get_process_type_string(process_type), process_num,
						escalations_count, total_sec);
			}
			else
			{
				vrl_setproctitle("%s #%d [processed %d escalations in " VRL_FS_DBL " sec, idle %d sec]",
						get_process_type_string(process_type), process_num, escalations_count, total_sec,
						sleeptime);

				old_escalations_count = escalations_count;
				old_total_sec = total_sec;
			}

			escalations_count = 0;
			total_sec = 0.0;
			last_stat_time = time(nullptr);
		}

		vrl_sleep_loop(sleeptime);
	}
}
