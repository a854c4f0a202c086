// Events: every process that sees a change (trigger values and states, item and
// discovery-rule states, discovered hosts and services, auto-registration) adds an event
// to its own list with add_event and, inside the transaction that writes the change,
// writes the list to the events table with process_events.
#pragma once

#include "common/common.h"

/* one event; the trigger part is set for events of source triggers only */
struct vrl_db_event_t
{
	uint64_t triggerid;
	char *description;
	char *expression;
	char *url;
	char *comments;
	unsigned char priority;
	unsigned char type;
	uint64_t eventid;
	uint64_t objectid;
	int source;
	int object;
	int clock;
	int value;
	int acknowledged;
	int ns;
};

typedef struct vrl_db_event_t vrl_db_event_t;

/* Appends an event to this process's list (eventid 0: its id is reserved when the list
 * is written); the trigger part is kept for events of source triggers only. */
void add_event(uint64_t eventid, unsigned char source, unsigned char object, uint64_t objectid,
		const vrl_timespec_t *timespec, int value, const char *trigger_description,
		const char *trigger_expression, unsigned char trigger_priority, unsigned char trigger_type);

/* writes the listed events inside the caller's transaction and empties the list; the
 * number of events that were listed */
int process_events(void);

/* the events listed and not yet written (for callers that inspect the list) */
const vrl_db_event_t *vrl_events_list(size_t *events_num);

/* Registers with the caches below what they call of this library at run time: trigger
 * evaluation, trigger and event processing and value formatting in the history batch
 * (DCset_history_hooks) and the macro expansion of interface addresses in the
 * configuration synchronisation (DCset_interface_address_hook).  Called once by the
 * server's main() before the daemon start, and by tests that run those paths. */
void vrl_events_register_hooks(void);
