// The escalator processes: each pass reads the escalation rows of its share (trigger,
// item and other escalations), checks that what an escalation depends on still exists
// and is enabled, runs the due step of the action's operations, hands recovery rows over
// to the escalation they end, and deletes what is finished.  The escalations are worked in
// batches: the events, actions and users a batch needs are read together first, and its
// alert rows and escalation statements are written together in one transaction; the
// remote commands of a step run once that transaction is committed.
#include "events/escalator_local.h"
#include "events/actions.h"
#include "events/alerter.h"
#include "events/events.h"
#include "events/macros.h"
#include "events/trigger.h"
#include "cache/dbconfig.h"
#include "common/nextcheck.h"
#include "common/selfmon.h"
#include "common/tls.h"
#include "db/db.h"
#include "common/settings.h"
#include "common/worker.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#define VRL_ESCALATOR_MAX_SLEEP 3
#define VRL_ESCALATION_SLEEP_RECHECK 60

/* the most escalations read and worked together, and the most bytes of alert rows a
 * transaction of a batch holds in memory before it is written */
#define VRL_ESCALATION_BATCH_SIZE 1000
#define VRL_ESCALATION_BATCH_ALERT_BYTES (16 * VRL_MEBIBYTE)

/******************************************************************************
 * actions with their operations, read once per pass                          *
 ******************************************************************************/

struct op_condition_t
{
	int conditiontype;
	int op;
	std::string value;
};

/* a message or command operation of an action as a step runs it */
struct esc_operation_t
{
	uint64_t operationid;
	int operationtype;
	int esc_period;
	int esc_step_from;
	int esc_step_to;
	unsigned char evaltype;
	bool has_message;          /* it has an opmessage row */
	unsigned char default_msg;
	std::string subject;
	std::string message;
	uint64_t mediatypeid;      /* 0: all media of the users */
	std::vector<op_condition_t> conditions;
};

/* an action as its escalations read it */
struct esc_action_t
{
	bool found = false;
	std::string name;
	int status = 0;
	int esc_period = 0;
	unsigned char eventsource = 0;
	unsigned char recovery_msg = 0;
	std::string shortdata, longdata, r_shortdata, r_longdata;
	/* its message and command operations in the order of their ids */
	std::vector<esc_operation_t> operations;
	/* the highest step an operation of any type starts at, INT_MIN without operations */
	int last_step_from = INT_MIN;
};

static std::unordered_map<uint64_t, esc_action_t> pass_actions;

/* the actions with their operations and the operations' conditions; an action that
 * could not be read is read again by the next batch */
static void read_actions(std::vector<uint64_t> actionids)
{
	std::unordered_map<uint64_t, esc_action_t> actions;
	std::unordered_map<uint64_t, esc_operation_t *> operations;
	std::vector<uint64_t> operationids;
	bool read;

	actionids.erase(std::remove_if(actionids.begin(), actionids.end(), [](uint64_t actionid)
	{
		return pass_actions.end() != pass_actions.find(actionid);
	}), actionids.end());

	if (actionids.empty())
		return;

	for (uint64_t actionid : actionids)
		actions[actionid];

	read = escalator_select_ids("select actionid,name,status,eventsource,esc_period,def_shortdata,def_longdata,"
			"r_shortdata,r_longdata,recovery_msg from actions where", "actionid", actionids, "", [&](vrl_db_row_t row)
	{
		esc_action_t &action = actions[DBrow_id(row[0])];

		action.found = true;
		action.name = VRL_NULL2EMPTY_STR(row[1]);
		action.status = atoi(row[2]);
		action.eventsource = (unsigned char)atoi(row[3]);
		action.esc_period = atoi(row[4]);
		action.shortdata = VRL_NULL2EMPTY_STR(row[5]);
		action.longdata = VRL_NULL2EMPTY_STR(row[6]);
		action.r_shortdata = VRL_NULL2EMPTY_STR(row[7]);
		action.r_longdata = VRL_NULL2EMPTY_STR(row[8]);
		action.recovery_msg = (unsigned char)atoi(row[9]);
	});

	read = read && escalator_select_ids("select o.actionid,o.operationid,o.operationtype,o.esc_period,o.evaltype,"
			"m.operationid,m.default_msg,m.subject,m.message,m.mediatypeid,o.esc_step_from,o.esc_step_to"
			" from operations o left join opmessage m on m.operationid=o.operationid where o.operationtype in (0,1)"
			" and", "o.actionid", actionids, " order by o.actionid,o.operationid", [&](vrl_db_row_t row)
	{
		actions[DBrow_id(row[0])].operations.push_back({DBrow_id(row[1]), atoi(row[2]), atoi(row[3]),
				atoi(row[10]), atoi(row[11]), (unsigned char)atoi(row[4]), SUCCEED != DBis_null(row[5]),
				(unsigned char)atoi(VRL_NULL2EMPTY_STR(row[6])), VRL_NULL2EMPTY_STR(row[7]),
				VRL_NULL2EMPTY_STR(row[8]), DBrow_id(row[9]), {}});
	});

	read = read && escalator_select_ids("select actionid,max(esc_step_from) from operations where", "actionid",
			actionids, " group by actionid", [&](vrl_db_row_t row)
	{
		actions[DBrow_id(row[0])].last_step_from = atoi(row[1]);
	});

	for (auto &action : actions)
	{
		for (esc_operation_t &operation : action.second.operations)
		{
			operations[operation.operationid] = &operation;
			operationids.push_back(operation.operationid);
		}
	}

	read = read && escalator_select_ids("select operationid,conditiontype,operator,value from opconditions where",
			"operationid", operationids, " order by operationid,conditiontype,opconditionid", [&](vrl_db_row_t row)
	{
		operations[DBrow_id(row[0])]->conditions.push_back({atoi(row[1]), atoi(row[2]),
				VRL_NULL2EMPTY_STR(row[3])});
	});

	if (read)
		pass_actions.merge(actions);
}

static const esc_action_t *pass_action(uint64_t actionid)
{
	auto found = pass_actions.find(actionid);

	return pass_actions.end() != found ? &found->second : nullptr;
}

/* the action record of a step, which its cancellation note may change */
static void fill_db_action(vrl_db_action_t *record, const esc_action_t &action, uint64_t actionid)
{
	record->actionid = actionid;
	record->shortdata = vrl_strdup(nullptr, action.shortdata.c_str());
	record->longdata = vrl_strdup(nullptr, action.longdata.c_str());
	record->r_shortdata = vrl_strdup(nullptr, action.r_shortdata.c_str());
	record->r_longdata = vrl_strdup(nullptr, action.r_longdata.c_str());
	record->esc_period = action.esc_period;
	record->eventsource = action.eventsource;
	record->recovery_msg = action.recovery_msg;
}

static void free_db_action(vrl_db_action_t *action)
{
	vrl_free(action->shortdata);
	vrl_free(action->longdata);
	vrl_free(action->r_shortdata);
	vrl_free(action->r_longdata);
}

/******************************************************************************
 * the events of a batch                                                      *
 ******************************************************************************/

/* an event as a batch read it, with the trigger's texts for an event about a trigger */
struct batch_event_t
{
	bool row = false;     /* the events row exists */
	bool found = false;   /* and so does the trigger of an event about a trigger */
	vrl_db_event_t event = {};

	batch_event_t() = default;
	batch_event_t(const batch_event_t &) = delete;
	batch_event_t &operator=(const batch_event_t &) = delete;

	~batch_event_t()
	{
		vrl_free(event.description);
		vrl_free(event.expression);
		vrl_free(event.comments);
		vrl_free(event.url);
	}
};

typedef std::unordered_map<uint64_t, batch_event_t> batch_events_t;

/* the events with the trigger rows of those about a trigger, in two selects */
static void read_events(const std::vector<uint64_t> &eventids, batch_events_t &events)
{
	std::unordered_map<uint64_t, std::vector<batch_event_t *>> triggers;
	std::vector<uint64_t> triggerids;

	escalator_select_ids("select eventid,source,object,objectid,clock,value,acknowledged,ns from events where",
			"eventid", eventids, "", [&](vrl_db_row_t row)
	{
		batch_event_t &e = events[strtoull(row[0], nullptr, 10)];

		e.row = true;
		e.event.eventid = strtoull(row[0], nullptr, 10);
		e.event.source = atoi(row[1]);
		e.event.object = atoi(row[2]);
		e.event.objectid = strtoull(row[3], nullptr, 10);
		e.event.clock = atoi(row[4]);
		e.event.value = atoi(row[5]);
		e.event.acknowledged = atoi(row[6]);
		e.event.ns = atoi(row[7]);

		if (VRL_EVENT_OBJECT_TRIGGER != e.event.object)
			e.found = true;
		else
			triggers[e.event.objectid].push_back(&e);
	});

	for (const auto &trigger : triggers)
		triggerids.push_back(trigger.first);

	escalator_select_ids("select triggerid,description,expression,priority,comments,url from triggers where",
			"triggerid", triggerids, "", [&](vrl_db_row_t row)
	{
		for (batch_event_t *e : triggers[strtoull(row[0], nullptr, 10)])
		{
			e->found = true;
			e->event.triggerid = e->event.objectid;
			e->event.description = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[1]));
			e->event.expression = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[2]));
			e->event.priority = (unsigned char)atoi(row[3]);
			e->event.comments = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[4]));
			e->event.url = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[5]));
		}
	});
}

/* the event as a step reads it: null when its row or its trigger's row is gone */
static const vrl_db_event_t *batch_event(const batch_events_t &events, uint64_t eventid)
{
	auto found = events.find(eventid);

	return events.end() != found && found->second.found ? &found->second.event : nullptr;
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

/*
 * SUCCEED, or FAIL when a trigger the escalation's trigger depends on is in PROBLEM.  The
 * reason to cancel the escalation goes to *error (each later finding replaces it); the
 * action record is filled from the pass's actions (actionid 0 when the action is gone).
 */
static int check_escalation(const vrl_db_escalation_t *escalation, const batch_events_t &events,
		vrl_db_action_t *action, char **error)
{
	const char *__function_name = "check_escalation";
	const esc_action_t *esc_action;
	int source = -1, object = -1, ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() escalationid:" VRL_FS_UI64 " status:%s", __function_name,
			escalation->escalationid, vrl_escalation_status_string(escalation->status));

	auto event = events.find(escalation->eventid);

	if (events.end() != event && event->second.row)
	{
		source = event->second.event.source;
		object = event->second.event.object;
	}
	else
		set_error(error, "event id:" VRL_FS_UI64 " deleted.", escalation->eventid);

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

	memset(action, 0, sizeof(vrl_db_action_t));

	if (nullptr != (esc_action = pass_action(escalation->actionid)) && esc_action->found)
	{
		if (0 != esc_action->status)
			set_error(error, "action '%s' disabled.", esc_action->name.c_str());

		fill_db_action(action, *esc_action, escalation->actionid);
	}
	else
		set_error(error, "action id:" VRL_FS_UI64 " deleted", escalation->actionid);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s error: '%s'", __function_name, vrl_result_string(ret),
			VRL_NULL2STR(*error));

	return ret;
}

/* SUCCEED when the conditions of the operation hold for the problem event */
static int check_operation_conditions(const vrl_db_event_t *event, const esc_operation_t &operation)
{
	const char *__function_name = "check_operation_conditions";
	int ret = SUCCEED, old_type = -1;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() operationid:" VRL_FS_UI64, __function_name, operation.operationid);

	for (const op_condition_t &op_condition : operation.conditions)
	{
		vrl_db_condition_t condition;
		bool stop = false;

		memset(&condition, 0, sizeof(condition));
		condition.conditiontype = op_condition.conditiontype;
		condition.op = op_condition.op;
		condition.value = (char *)op_condition.value.c_str();

		switch (operation.evaltype)
		{
			case VRL_ACTION_EVAL_AND_OR:
				if (old_type == condition.conditiontype)
				{
					if (SUCCEED == check_action_condition(event, &condition))
						ret = SUCCEED;
				}
				else if (FAIL == ret)
					stop = true;
				else
				{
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

		if (stop)
			break;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * steps, recoveries, cancellations                                           *
 ******************************************************************************/

/* the operations of the escalation's next step (all of them for an action without
 * escalation period); the new step, next check and status are left in the escalation */
static void execute_operations(vrl_db_escalation_t *escalation, const vrl_db_event_t *event,
		const vrl_db_action_t *action, const esc_action_t &esc_action)
{
	const char *__function_name = "execute_operations";
	vrl_user_msg_t *user_msg = nullptr;
	int esc_period = 0, operations = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* a step counter that a database row left at the top stays there */
	if (0 != action->esc_period && INT32_MAX > escalation->esc_step)
		escalation->esc_step++;

	for (const esc_operation_t &operation : esc_action.operations)
	{
		/* without escalation period every step runs at once */
		if (0 != action->esc_period && (operation.esc_step_from > escalation->esc_step ||
				(0 != operation.esc_step_to && operation.esc_step_to < escalation->esc_step)))
		{
			continue;
		}

		operations++;

		if (SUCCEED != check_operation_conditions(event, operation))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "Conditions do not match our event. Do not execute operation.");
			continue;
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "Conditions match our event. Execute operation.");

		/* the shortest period of the step's operations; one of 0 falls back to the action's */
		if (0 == esc_period || operation.esc_period < esc_period)
			esc_period = operation.esc_period;

		switch (operation.operationtype)
		{
			case VRL_OPERATION_TYPE_MESSAGE:
				if (!operation.has_message)
					break;

				add_object_msg(action, operation.operationid, operation.mediatypeid, operation.default_msg,
						operation.subject.c_str(), operation.message.c_str(), event, &user_msg);
				break;
			case VRL_OPERATION_TYPE_COMMAND:
				execute_commands(event, action->actionid, operation.operationid, escalation->esc_step);
				break;
		}
	}

	if (0 == esc_period)
		esc_period = action->esc_period;

	flush_user_msg(&user_msg, escalation->esc_step, event, nullptr, action->actionid);

	/* a step without operations goes on when a later step has some */
	if (0 != action->esc_period && 0 == operations && esc_action.last_step_from > escalation->esc_step)
		operations = 1;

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

/* the cancellation note at the head of a text of the action */
static void add_cancel_note(char **text, const char *error)
{
	char *note = vrl_dsprintf(nullptr, "NOTE: Escalation cancelled: %s\n%s", error, VRL_NULL2EMPTY_STR(*text));

	vrl_free(*text);
	*text = note;
}

/* one step, the recovery or the cancellation; the new status, step and next check are
 * left in the escalation */
static void execute_escalation(vrl_db_escalation_t *escalation, vrl_db_action_t *action, const char *error,
		const batch_events_t &events)
{
	const char *__function_name = "execute_escalation";
	const vrl_db_event_t *event, *r_event;
	const esc_action_t *esc_action;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() escalationid:" VRL_FS_UI64 " status:%s", __function_name,
			escalation->escalationid, vrl_escalation_status_string(escalation->status));

	if (0 == action->actionid || nullptr == (esc_action = pass_action(action->actionid)))
		goto cancel;

	switch (escalation->status)
	{
		case VRL_ESCALATION_STATUS_ACTIVE:
			if (nullptr != error)
				add_cancel_note(&action->longdata, error);

			if (nullptr == (event = batch_event(events, escalation->eventid)))
				goto cancel;

			execute_operations(escalation, event, action, *esc_action);
			break;
		case VRL_ESCALATION_STATUS_RECOVERY:
			if (nullptr != error)
				add_cancel_note(&action->r_longdata, error);

			if (nullptr == (event = batch_event(events, escalation->eventid)) ||
					nullptr == (r_event = batch_event(events, escalation->r_eventid)))
			{
				goto cancel;
			}

			if (1 == action->recovery_msg)
			{
				process_recovery_msg(escalation, event, r_event, action);
			}
			else
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "escalation stopped: recovery message not defined (actionid:"
						VRL_FS_UI64 ")", action->actionid);
			}

			escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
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

/* an escalation the pass works, with what the row after it decided */
struct batch_item_t
{
	vrl_db_escalation_t escalation;
	bool due;
	bool superseded;   /* it ends in this pass: a recovery or a newer escalation follows it */
};

/* the statements of a batch's escalations: the ids of the rows by what is done to them */
typedef std::map<std::string, std::vector<uint64_t>> escalation_statements_t;

static void read_escalation(vrl_db_row_t row, vrl_db_escalation_t *escalation)
{
	escalation->escalationid = strtoull(row[0], nullptr, 10);
	escalation->actionid = strtoull(row[1], nullptr, 10);
	escalation->triggerid = DBrow_id(row[2]);
	escalation->eventid = DBrow_id(row[3]);
	escalation->r_eventid = DBrow_id(row[4]);
	escalation->nextcheck = atoi(row[5]);
	escalation->esc_step = atoi(row[6]);
	escalation->status = atoi(row[7]);
	escalation->itemid = DBrow_id(row[8]);

	/* a recovery row only hands its event over to the escalation it ends */
	if (0 != escalation->r_eventid)
		escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
}

static bool same_object(const vrl_db_escalation_t *a, const vrl_db_escalation_t *b)
{
	return a->actionid == b->actionid && a->triggerid == b->triggerid && a->itemid == b->itemid;
}

static void lower_wakeup(const vrl_db_escalation_t *escalation, int *nextcheck)
{
	if (VRL_ESCALATION_STATUS_COMPLETED != escalation->status && escalation->nextcheck < *nextcheck)
		*nextcheck = escalation->nextcheck;
}

/*
 * What the pass does with an escalation, by the row read after it (next, null after the
 * last row): true when it is to be worked (item filled).  Rows to delete without work
 * go to the bulk list; a row that is not due and has no recovery waits, its next check
 * lowering the wake-up time.
 */
static bool triage_escalation(const vrl_db_escalation_t *escalation, const vrl_db_escalation_t *next, int now,
		int *nextcheck, vrl_vector_uint64_t *delete_ids, batch_item_t *item)
{
	if (VRL_ESCALATION_STATUS_COMPLETED == escalation->status)
	{
		vrl_vector_uint64_append(delete_ids, escalation->escalationid);
		return false;
	}

	item->escalation = *escalation;
	item->due = (escalation->nextcheck <= now);
	item->superseded = false;

	if (nullptr != next && same_object(escalation, next))
	{
		if (0 != next->r_eventid)
		{
			/* an escalation asleep has run its last step: the stored next check that its
			 * fall asleep left due must not run that step again, only the recovery */
			if (VRL_ESCALATION_STATUS_SLEEP == escalation->status)
				item->due = false;

			item->escalation.r_eventid = next->r_eventid;
			item->escalation.status = VRL_ESCALATION_STATUS_ACTIVE;
			item->superseded = true;
		}
		else if (!item->due || VRL_ESCALATION_STATUS_SLEEP == escalation->status)
		{
			/* a newer escalation of the same action and object replaces this one */
			vrl_vector_uint64_append(delete_ids, escalation->escalationid);
			return false;
		}
		else
			item->superseded = true;
	}
	else if (!item->due && 0 == escalation->r_eventid)
	{
		lower_wakeup(escalation, nextcheck);
		return false;
	}

	return true;
}

/*
 * One escalation of a batch, checked and worked inside the batch's transaction: its alert
 * rows join the batch's, and the statement that stores what became of it joins the
 * batch's statements.  An escalation that waits for a dependency in PROBLEM writes
 * nothing and is tried again on the next pass.
 */
static void work_escalation(batch_item_t *item, const batch_events_t &events, int now, int *nextcheck,
		escalation_statements_t &statements)
{
	vrl_db_escalation_t *escalation = &item->escalation;
	vrl_db_action_t action;
	char *error = nullptr;
	std::string statement;

	if (SUCCEED != check_escalation(escalation, events, &action, &error) && nullptr == error)
	{
		free_db_action(&action);
		return;
	}

	if (VRL_ESCALATION_STATUS_ACTIVE == escalation->status)
	{
		if (item->due)
			execute_escalation(escalation, &action, error, events);

		if (VRL_ESCALATION_STATUS_COMPLETED != escalation->status)
		{
			if (0 != escalation->r_eventid)
			{
				escalation->status = VRL_ESCALATION_STATUS_RECOVERY;
				execute_escalation(escalation, &action, error, events);
			}
			else if (item->superseded)
				escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
		}

		/* a move to sleep or recovery writes the status alone */
		if (VRL_ESCALATION_STATUS_COMPLETED == escalation->status)
			statement = "delete from escalations where";
		else if (VRL_ESCALATION_STATUS_ACTIVE == escalation->status)
		{
			statement = "update escalations set status=" + std::to_string(escalation->status) + ",esc_step=" +
					std::to_string(escalation->esc_step) + ",nextcheck=" + std::to_string(escalation->nextcheck) +
					" where";
		}
		else
			statement = "update escalations set status=" + std::to_string(escalation->status) + " where";
	}
	else if (nullptr != error)
	{
		/* asleep or left in recovery: no step runs, a cancellation deletes it */
		log_cancelled(error);
		escalation->status = VRL_ESCALATION_STATUS_COMPLETED;
		statement = "delete from escalations where";
	}
	else
	{
		/* asleep or left in recovery: rechecked later */
		escalation->nextcheck = now + VRL_ESCALATION_SLEEP_RECHECK;
		statement = "update escalations set nextcheck=" + std::to_string(escalation->nextcheck) + " where";
	}

	free_db_action(&action);
	vrl_free(error);

	statements[statement].push_back(escalation->escalationid);
	lower_wakeup(escalation, nextcheck);
}

/* the statements as one text, each over the ids of its rows */
static std::string statements_text(escalation_statements_t &statements)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	std::string text;

	for (auto &statement : statements)
	{
		std::sort(statement.second.begin(), statement.second.end());

		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, statement.first.c_str());
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "escalationid", statement.second.data(),
				(int)statement.second.size());
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, ";\n");
	}

	if (nullptr != sql)
		text = sql;

	vrl_free(sql);

	return text;
}

/*
 * The escalations of a batch: what they need is read together, then they are worked in
 * transactions that write their alert rows and statements together.  A step that queued
 * remote commands ends its transaction, so that the commands run as soon as their rows
 * are committed, and so does the room of the alert rows.  An escalation whose transaction
 * failed (the database went away) is worked again on the next pass; its commands never
 * ran.
 */
static void work_batch(std::vector<batch_item_t> &items, int now, int *nextcheck)
{
	batch_events_t events;
	std::vector<uint64_t> eventids, actionids, message_operationids;
	std::vector<const vrl_db_event_t *> read_events_list;

	for (const batch_item_t &item : items)
	{
		eventids.push_back(item.escalation.eventid);

		if (0 != item.escalation.r_eventid)
			eventids.push_back(item.escalation.r_eventid);

		actionids.push_back(item.escalation.actionid);
	}

	read_events(eventids, events);
	read_actions(actionids);

	for (const auto &action : pass_actions)
	{
		for (const esc_operation_t &operation : action.second.operations)
		{
			if (VRL_OPERATION_TYPE_MESSAGE == operation.operationtype)
				message_operationids.push_back(operation.operationid);
		}
	}

	for (const auto &event : events)
	{
		if (event.second.found)
			read_events_list.push_back(&event.second.event);
	}

	escalator_read_batch(message_operationids, read_events_list);
	vrl_macro_rows_keep(read_events_list.data(), read_events_list.size());

	for (size_t i = 0; i < items.size();)
	{
		escalation_statements_t statements;

		DBbegin();

		while (i < items.size())
		{
			work_escalation(&items[i++], events, now, nextcheck, statements);

			if (SUCCEED != DBtxn_status() || escalator_batch_has_commands() ||
					VRL_ESCALATION_BATCH_ALERT_BYTES <= escalator_batch_alerts_size())
			{
				break;
			}
		}

		/* the step's commands run once it is stored, never before */
		execute_queued_commands(commit_escalation_batch(statements_text(statements).c_str()));
	}

	vrl_macro_rows_release();
}

int process_escalations(int now, int *nextcheck, unsigned int escalation_source)
{
	const char *__function_name = "process_escalations";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_escalation_t escalation, next;
	vrl_vector_uint64_t delete_ids;
	std::vector<batch_item_t> items;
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

	/* what the pass before read may have changed since */
	pass_actions.clear();
	escalator_forget_pass();

	vrl_vector_uint64_create(&delete_ids);

	result = DBselect("select escalationid,actionid,triggerid,eventid,r_eventid,nextcheck,esc_step,status,itemid"
			" from escalations where %s order by actionid,triggerid,itemid,escalationid", filter.c_str());

	*nextcheck = now + VRL_ESCALATOR_MAX_SLEEP;

	for (;;)
	{
		batch_item_t item;

		if (nullptr != (row = DBfetch(result)))
			read_escalation(row, &next);

		if (have && triage_escalation(&escalation, nullptr != row ? &next : nullptr, now, nextcheck, &delete_ids,
				&item))
		{
			items.push_back(item);
		}

		if (VRL_ESCALATION_BATCH_SIZE <= items.size() || (nullptr == row && !items.empty()))
		{
			work_batch(items, now, nextcheck);
			items.clear();
		}

		if (nullptr == row)
			break;

		escalation = next;
		have = true;
	}

	DBfree_result(result);

	if (0 != (ret = delete_ids.values_num))
	{
		vrl_vector_uint64_sort(&delete_ids, vrl_default_uint64_compare_func);

		DBbegin();
		DBexecute_multiple_query("delete from escalations where", "escalationid", &delete_ids);
		DBcommit();
	}

	vrl_vector_uint64_destroy(&delete_ids);

	/* the pass's copies go with it */
	pass_actions.clear();
	escalator_forget_pass();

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
