// Actions: when process_events writes a batch of events, process_actions matches each
// event against the enabled actions of its source and gives every matching action an
// escalation row (the escalator works them), and an action whose escalation for the same
// trigger or item is running a recovery row.  check_action_condition also decides the
// conditions of single operations for the escalator.
#pragma once

#include "common/common.h"
#include "cache/dbcache.h"
#include "db/db.h"

/* condition types */
#define VRL_CONDITION_TYPE_HOST_GROUP 0
#define VRL_CONDITION_TYPE_HOST 1
#define VRL_CONDITION_TYPE_TRIGGER 2
#define VRL_CONDITION_TYPE_TRIGGER_NAME 3
#define VRL_CONDITION_TYPE_TRIGGER_SEVERITY 4
#define VRL_CONDITION_TYPE_TRIGGER_VALUE 5
#define VRL_CONDITION_TYPE_TIME_PERIOD 6
#define VRL_CONDITION_TYPE_DHOST_IP 7
#define VRL_CONDITION_TYPE_DSERVICE_TYPE 8
#define VRL_CONDITION_TYPE_DSERVICE_PORT 9
#define VRL_CONDITION_TYPE_DSTATUS 10
#define VRL_CONDITION_TYPE_DUPTIME 11
#define VRL_CONDITION_TYPE_DVALUE 12
#define VRL_CONDITION_TYPE_HOST_TEMPLATE 13
#define VRL_CONDITION_TYPE_EVENT_ACKNOWLEDGED 14
#define VRL_CONDITION_TYPE_APPLICATION 15
#define VRL_CONDITION_TYPE_MAINTENANCE 16
#define VRL_CONDITION_TYPE_DRULE 18
#define VRL_CONDITION_TYPE_DCHECK 19
#define VRL_CONDITION_TYPE_PROXY 20
#define VRL_CONDITION_TYPE_DOBJECT 21
#define VRL_CONDITION_TYPE_HOST_NAME 22
#define VRL_CONDITION_TYPE_EVENT_TYPE 23
#define VRL_CONDITION_TYPE_HOST_METADATA 24

/* condition operators */
#define VRL_CONDITION_OPERATOR_EQUAL 0
#define VRL_CONDITION_OPERATOR_NOT_EQUAL 1
#define VRL_CONDITION_OPERATOR_LIKE 2
#define VRL_CONDITION_OPERATOR_NOT_LIKE 3
#define VRL_CONDITION_OPERATOR_IN 4
#define VRL_CONDITION_OPERATOR_MORE_EQUAL 5
#define VRL_CONDITION_OPERATOR_LESS_EQUAL 6
#define VRL_CONDITION_OPERATOR_NOT_IN 7

/* how the conditions of an action (or of an operation) combine */
#define VRL_ACTION_EVAL_AND_OR 0
#define VRL_ACTION_EVAL_AND 1
#define VRL_ACTION_EVAL_OR 2
#define VRL_ACTION_EVAL_EXPRESSION 3

/* event types of the internal event-type condition */
#define VRL_EVENT_TYPE_ITEM_NOTSUPPORTED 0
#define VRL_EVENT_TYPE_ITEM_NORMAL 1
#define VRL_EVENT_TYPE_LLDRULE_NOTSUPPORTED 2
#define VRL_EVENT_TYPE_LLDRULE_NORMAL 3
#define VRL_EVENT_TYPE_TRIGGER_UNKNOWN 4
#define VRL_EVENT_TYPE_TRIGGER_NORMAL 5

/* operation types: messages and commands run in escalations, the others at once for
 * discovery and auto-registration events */
#define VRL_OPERATION_TYPE_MESSAGE 0
#define VRL_OPERATION_TYPE_COMMAND 1
#define VRL_OPERATION_TYPE_HOST_ADD 2
#define VRL_OPERATION_TYPE_HOST_REMOVE 3
#define VRL_OPERATION_TYPE_GROUP_ADD 4
#define VRL_OPERATION_TYPE_GROUP_REMOVE 5
#define VRL_OPERATION_TYPE_TEMPLATE_ADD 6
#define VRL_OPERATION_TYPE_TEMPLATE_REMOVE 7
#define VRL_OPERATION_TYPE_HOST_ENABLE 8
#define VRL_OPERATION_TYPE_HOST_DISABLE 9
#define VRL_OPERATION_TYPE_HOST_INVENTORY 10

/* escalation statuses */
#define VRL_ESCALATION_STATUS_ACTIVE 0
#define VRL_ESCALATION_STATUS_RECOVERY 1
#define VRL_ESCALATION_STATUS_SLEEP 2
#define VRL_ESCALATION_STATUS_COMPLETED 3

/* user types: a super administrator may read and write every host */
#define VRL_USER_TYPE_USER 1
#define VRL_USER_TYPE_ADMIN 2
#define VRL_USER_TYPE_SUPER_ADMIN 3

/* the buffer of an action formula's evaluation error */
#define VRL_ACTION_FORMULA_ERROR_LEN 256

struct vrl_db_event_t;

/* matches the events (with their ids) against the enabled actions and writes the
 * escalation rows; inside the caller's transaction (process_events) */
void process_actions(const struct vrl_db_event_t *events, size_t events_num);

/* SUCCEED when the condition holds for the event, FAIL when it does not or cannot be
 * evaluated; the condition's conditionid and actionid only name it in the log */
int check_action_condition(const struct vrl_db_event_t *event, const vrl_db_condition_t *condition);

/* the part of check_action_condition for events of source internal */
int check_internal_condition(const struct vrl_db_event_t *event, const vrl_db_condition_t *condition);

/*
 * SUCCEED when the conditions of the action hold for the event by its evaluation type.
 * The conditions are taken in ascending condition-id order (the and/or groups are runs
 * of equal type in that order).  A formula (type 3) that cannot be evaluated, also one
 * that names a condition the action no longer has, is no match: a warning names the
 * action.
 */
int check_action_conditions(const struct vrl_db_event_t *event, vrl_action_eval_t *action);

/* adds one escalation row (a problem row, or with recovery 1 a recovery row) of the
 * action for the event, preparing the batched insert when rows_num is 0; the ids of the
 * rows are reserved together when the caller executes the insert with "escalationid"
 * marked as its automatic id */
void escalation_add_values(vrl_db_insert_t *db_insert, int rows_num, uint64_t actionid,
		const struct vrl_db_event_t *event, int recovery);
