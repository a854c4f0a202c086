// The process's event list: add_event appends, process_events gives the events their ids
// from the identifier cache, inserts them into the events table in one batch inside the
// caller's transaction, matches them against the actions and hands the trigger events to
// the IT services.
#include "events/events.h"
#include "events/actions.h"
#include "events/services.h"
#include "db/db.h"

static vrl_db_event_t *events = nullptr;
static size_t events_num = 0, events_alloc = 0;

void add_event(uint64_t eventid, unsigned char source, unsigned char object, uint64_t objectid,
		const vrl_timespec_t *timespec, int value, const char *trigger_description,
		const char *trigger_expression, unsigned char trigger_priority, unsigned char trigger_type)
{
	vrl_db_event_t *event;

	if (events_num == events_alloc)
	{
		events_alloc += 64;
		events = (vrl_db_event_t *)vrl_realloc(events, sizeof(vrl_db_event_t) * events_alloc);
	}

	event = &events[events_num++];
	memset(event, 0, sizeof(vrl_db_event_t));

	event->eventid = eventid;
	event->source = source;
	event->object = object;
	event->objectid = objectid;
	event->clock = timespec->sec;
	event->ns = timespec->ns;
	event->value = value;
	event->acknowledged = 0;

	if (VRL_EVENT_SOURCE_TRIGGERS == source)
	{
		event->triggerid = objectid;
		event->description = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(trigger_description));
		event->expression = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(trigger_expression));
		event->priority = trigger_priority;
		event->type = trigger_type;
	}
}

const vrl_db_event_t *vrl_events_list(size_t *num)
{
	*num = events_num;

	return events;
}

static void clean_events(void)
{
	for (size_t i = 0; i < events_num; i++)
	{
		if (VRL_EVENT_SOURCE_TRIGGERS != events[i].source)
			continue;

		vrl_free(events[i].description);
		vrl_free(events[i].expression);
	}

	events_num = 0;
}

int process_events(void)
{
	const char *__function_name = "process_events";
	vrl_db_insert_t db_insert;
	uint64_t eventid = 0;
	int new_num = 0, ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() events_num:" VRL_FS_SIZE_T, __function_name, events_num);

	if (0 == events_num)
		return 0;

	vrl_db_insert_prepare(&db_insert, "events", "eventid", "source", "object", "objectid", "clock", "ns", "value",
			nullptr);

	for (size_t i = 0; i < events_num; i++)
	{
		if (0 == events[i].eventid)
			new_num++;
	}

	if (0 != new_num)
		eventid = DBget_maxid_num("events", new_num);

	/* no ids in a transaction that already failed: nothing of it is kept anyway */
	if (0 != new_num && 0 == eventid)
		goto clean;

	for (size_t i = 0; i < events_num; i++)
	{
		vrl_db_event_t *event = &events[i];

		if (0 == event->eventid)
			event->eventid = eventid++;

		vrl_db_insert_add_values(&db_insert, event->eventid, event->source, event->object, event->objectid,
				event->clock, event->ns, event->value);
	}

	/* inside a transaction the events travel without waiting for their answer: the
	 * actions are matched from the configuration cache while the database inserts them */
	vrl_db_insert_send(&db_insert);
	process_actions(events, events_num);
	DBupdate_itservices(events, events_num);
clean:
	vrl_db_insert_clean(&db_insert);

	ret = (int)events_num;
	clean_events();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return ret;
}
