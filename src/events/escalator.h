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
