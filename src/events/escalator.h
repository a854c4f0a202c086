// The escalators: workers that take the due rows of the escalations table (one action
// working on one event) and run the action's operations step by step: messages become
// alert rows for the permitted users and media, remote commands run at once; a recovery
// sends the recovery messages and ends the escalation, and one whose event, trigger,
// item, host or action went away is cancelled.  The main process forks
// "StartEscalators" of them (escalator_thread).
#pragma once

#include "common/common.h"
#include "common/daemon.h"

struct vrl_db_event_t;

/* one escalations row; null ids read as 0 */
typedef struct
{
	uint64_t escalationid;
	uint64_t actionid;
	uint64_t triggerid;
	uint64_t itemid;
	uint64_t eventid;
	uint64_t r_eventid;
	int nextcheck;
	int esc_step;
	int status;
}
vrl_db_escalation_t;

/* an action as the escalator reads it; actionid 0 when its row is gone */
typedef struct
{
	uint64_t actionid;
	char *shortdata;
	char *longdata;
	char *r_shortdata;
	char *r_longdata;
	int esc_period;
	unsigned char eventsource;
	unsigned char recovery_msg;
}
vrl_db_action_t;

/* the kinds of escalations a pass works */
#define VRL_ESCALATION_SOURCE_DEFAULT 0
#define VRL_ESCALATION_SOURCE_ITEM 1
#define VRL_ESCALATION_SOURCE_TRIGGER 2

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void escalator_thread(vrl_thread_args_t *args);

/* one pass over the escalations of one kind: the number deleted in bulk at its end; the
 * wake-up time starts at now + 3 and is lowered to the earliest next step */
int process_escalations(int now, int *nextcheck, unsigned int escalation_source);

/* SUCCEED, or FAIL when a trigger the escalation's trigger depends on is in PROBLEM; the
 * reason to cancel the escalation goes to *error (a heap text); fills the action record
 * when one is given */
int check_escalation(const vrl_db_escalation_t *escalation, vrl_db_action_t *action, char **error);

/* one step, the recovery or the cancellation; the new status, step and next check are
 * left in the escalation */
void execute_escalation(vrl_db_escalation_t *escalation, vrl_db_action_t *action, const char *error);

/* the event as it was written, with the trigger's texts for an event about a trigger */
int get_event_info(uint64_t eventid, struct vrl_db_event_t *event);
void free_event_info(struct vrl_db_event_t *event);

void free_db_action(vrl_db_action_t *action);

/* SUCCEED when the conditions of the operation hold for the problem event */
int check_operation_conditions(const struct vrl_db_event_t *event, uint64_t operationid, unsigned char evaltype);

/* ---- messages and remote commands of escalation steps ------------------------------ */

/* one message waiting to be written as alerts; mediatypeid 0 means all of the user's media */
typedef struct vrl_user_msg_t
{
	uint64_t userid;
	uint64_t mediatypeid;
	char *subject;
	char *message;
	struct vrl_user_msg_t *next;
}
vrl_user_msg_t;

/* adds the messages of one message operation for the users that may see the event, the
 * texts expanded for each of them */
void add_object_msg(const vrl_db_action_t *action, uint64_t operationid, uint64_t mediatypeid,
		unsigned char default_msg, const char *subject, const char *message, const struct vrl_db_event_t *event,
		vrl_user_msg_t **user_msg);

/* adds a copy at the head unless an equal message (user, media type, subject, message)
 * is listed */
void add_user_msg(uint64_t userid, uint64_t mediatypeid, vrl_user_msg_t **user_msg, const char *subject,
		const char *message);

/* the alert rows of one message: one per active medium of the user that takes the event's
 * severity now, or the failed "No media defined" row */
void add_message_alert(int esc_step, const struct vrl_db_event_t *event, const struct vrl_db_event_t *r_event,
		uint64_t actionid, uint64_t userid, uint64_t mediatypeid, const char *subject, const char *message);

/* writes and frees the list */
void flush_user_msg(vrl_user_msg_t **user_msg, int esc_step, const struct vrl_db_event_t *event,
		const struct vrl_db_event_t *r_event, uint64_t actionid);

/* the recovery messages to the users and media that got problem messages */
void process_recovery_msg(vrl_db_escalation_t *escalation, const struct vrl_db_event_t *event,
		const struct vrl_db_event_t *r_event, const vrl_db_action_t *action);

/*
 * The commands of one command operation: each one's alert row is written in the step's
 * transaction, and a command that can run is queued until that transaction is committed
 * (a command runs at most once, even when the database goes away during its step).  Rows
 * of targets that cannot be found are written failed at once.
 */
void execute_commands(const struct vrl_db_event_t *event, uint64_t actionid, uint64_t operationid, int esc_step);

/* commits the step's transaction: SUCCEED when what it wrote is stored (after a commit
 * whose answer was lost, when the queued commands' rows are there), FAIL when it was
 * rolled back */
int commit_escalation_step(void);

/* committed SUCCEED: runs the queued commands and writes each one's result to its row;
 * FAIL: drops them unrun (their rows went with the rollback) */
void execute_queued_commands(int committed);

/* SUCCEED unless the user belongs to a disabled user group */
int check_perm2system(uint64_t userid);

/* PERM_DENY, PERM_READ or PERM_READ_WRITE */
int get_host_permission(uint64_t userid, uint64_t hostid);
int get_trigger_permission(uint64_t userid, uint64_t triggerid);
int get_item_permission(uint64_t userid, uint64_t itemid);
