// Inside the escalator: what a pass and a batch of escalations read once (the users of
// message operations with their media, user groups and rights, the hosts of the events'
// triggers and items with their host groups), the messages and remote commands of a step,
// and the alert rows that wait in memory for the statement of their batch
// (escalator_messages.cpp); the passes and steps themselves are escalator.cpp.
#pragma once

#include "events/escalator.h"
#include "db/db.h"

#include <functional>
#include <vector>

struct vrl_db_event_t;

/*
 * One select whose condition on field takes the ids: select is the text up to the
 * condition (ending in "where" or "and"), tail what follows it (an order, or "").  each
 * gets the rows in turn.  false when the select failed (nothing was read, a cache must
 * not take it for an answer); no ids: true without a select.
 */
bool escalator_select_ids(const char *select, const char *field, std::vector<uint64_t> ids, const char *tail,
		const std::function<void(vrl_db_row_t)> &each);

/* ---- what a pass and a batch read once ----------------------------------------------- */

/* each pass starts without what the one before read */
void escalator_forget_pass(void);

/*
 * Before a batch's transaction: the users of the message operations (which the pass reads
 * once each) with their media, user groups and rights, the hosts of the events' triggers
 * and items and the host groups of those hosts.
 */
void escalator_read_batch(const std::vector<uint64_t> &message_operationids,
		const std::vector<const struct vrl_db_event_t *> &events);

/* ---- messages ------------------------------------------------------------------------ */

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
 * severity now, or the failed "No media defined" row; they join the batch's rows */
void add_message_alert(int esc_step, const struct vrl_db_event_t *event, const struct vrl_db_event_t *r_event,
		uint64_t actionid, uint64_t userid, uint64_t mediatypeid, const char *subject, const char *message);

/* the alert rows of the list, which is freed */
void flush_user_msg(vrl_user_msg_t **user_msg, int esc_step, const struct vrl_db_event_t *event,
		const struct vrl_db_event_t *r_event, uint64_t actionid);

/* the recovery messages to the users and media that got problem messages */
void process_recovery_msg(vrl_db_escalation_t *escalation, const struct vrl_db_event_t *event,
		const struct vrl_db_event_t *r_event, const vrl_db_action_t *action);

/* SUCCEED unless the user belongs to a disabled user group */
int check_perm2system(uint64_t userid);

/* PERM_DENY, PERM_READ or PERM_READ_WRITE */
int get_host_permission(uint64_t userid, uint64_t hostid);
int get_trigger_permission(uint64_t userid, uint64_t triggerid);
int get_item_permission(uint64_t userid, uint64_t itemid);

/* ---- remote commands ----------------------------------------------------------------- */

/*
 * The commands of one command operation: each one's alert row joins the batch's rows, and
 * a command that can run is queued until the transaction that writes the row is
 * committed (a command runs at most once, even when the database goes away during its
 * step).  Rows of targets that cannot be found are written failed.
 */
void execute_commands(const struct vrl_db_event_t *event, uint64_t actionid, uint64_t operationid, int esc_step);

/* ---- the batch's rows ---------------------------------------------------------------- */

/* the bytes of the alert rows the batch's steps wait to write, and whether a command
 * waits for them */
size_t escalator_batch_alerts_size(void);
bool escalator_batch_has_commands(void);

/*
 * Writes the batch's alert rows with the statements of its escalations (statements, may
 * be empty) and commits: SUCCEED when what it wrote is stored (after a commit whose
 * answer was lost, when the queued commands' rows are there), FAIL when it was rolled
 * back.  The rows are gone from memory either way.
 */
int commit_escalation_batch(const char *statements);

/* committed SUCCEED: runs the queued commands and writes each one's result to its row;
 * FAIL: drops them unrun (their rows went with the rollback) */
void execute_queued_commands(int committed);
