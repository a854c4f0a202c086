// What history synchronisation hands to event processing: the event list written with
// ids from the identifier cache in list order, and the trigger changes that become
// statements, cache updates and events.
#include "test_dbcache_util.h"

#include "events/events.h"
#include "events/trigger.h"

TEST_F(HCTest, EventsAreWrittenWithConsecutiveIdsInListOrder)
{
	vrl_timespec_t ts = {1000, 5};
	size_t num;

	sql("insert into events (eventid,source,object,objectid,clock,value) values (70,0,0,1,1,0)");

	EXPECT_EQ(0, process_events());

	DBbegin();

	for (int i = 0; i < 65; i++)
	{
		add_event(0, VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER, 10, &ts, i % 2, "description",
				"{1}>0", 3, 0);
		add_event(0, VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_ITEM, 20, &ts, 1, nullptr, nullptr, 0, 0);
	}

	const vrl_db_event_t *events = vrl_events_list(&num);

	ASSERT_EQ(130u, num);
	EXPECT_STREQ("description", events[0].description);
	EXPECT_EQ(10u, events[0].triggerid);
	EXPECT_EQ(nullptr, events[1].description);
	EXPECT_EQ(0u, events[1].triggerid);

	EXPECT_EQ(130, process_events());
	DBcommit();

	vrl_events_list(&num);
	EXPECT_EQ(0u, num);

	EXPECT_EQ((std::vector<std::string>{"71|0|0|10|1000|5|0", "72|3|4|20|1000|5|1", "73|0|0|10|1000|5|1"}),
			rows("select eventid,source,object,objectid,clock,ns,value from events where eventid>70 order by eventid"
				" limit 3"));
	EXPECT_EQ("200", sql_value("select max(eventid) from events"));
}

TEST_F(HCTest, TriggerChangesBecomeStatementsAndEvents)
{
	add_trigger(1, "{1}>0");
	add_trigger(2, "{2}>0");
	add_item(11, VRL_VALUE_TYPE_UINT);
	add_item(12, VRL_VALUE_TYPE_UINT);
	add_function(1, 11, 1);
	add_function(2, 12, 2);
	sql("insert into trigger_depends (triggerdepid,triggerid_down,triggerid_up) values (1,2,1)");
	sync();

	vrl_dc_trigger_t trigger;
	char *sql_text = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	size_t num;

	auto prepare = [&](uint64_t triggerid, unsigned char value, unsigned char state, const char *error,
			int lastchange, unsigned char new_value, const char *new_error) {
		memset(&trigger, 0, sizeof(trigger));
		trigger.triggerid = triggerid;
		trigger.description = (char *)"d";
		trigger.expression_orig = (char *)"e";
		trigger.error = (char *)error;
		trigger.new_error = (char *)new_error;
		trigger.timespec = {2000, 7};
		trigger.lastchange = lastchange;
		trigger.value = value;
		trigger.state = state;
		trigger.new_value = new_value;
		sql_offset = 0;
		vrl_free(sql_text);
	};

	DBbegin();

	/* nothing changed: no statement, no event */
	prepare(1, 0, 0, "", 100, VRL_TRIGGER_VALUE_OK, nullptr);
	EXPECT_EQ(FAIL, process_trigger(&sql_text, &sql_alloc, &sql_offset, &trigger));
	EXPECT_EQ(nullptr, sql_text);

	/* a trigger that never changed is written with its value, even OK */
	prepare(1, 0, 0, "", 0, VRL_TRIGGER_VALUE_OK, nullptr);
	EXPECT_EQ(SUCCEED, process_trigger(&sql_text, &sql_alloc, &sql_offset, &trigger));
	EXPECT_STREQ("update triggers set lastchange=2000,value=0 where triggerid=1", sql_text);

	/* PROBLEM becomes unknown: the value stays, the state and the error change */
	prepare(1, 1, 0, "", 100, VRL_TRIGGER_VALUE_UNKNOWN, "it's gone");
	EXPECT_EQ(SUCCEED, process_trigger(&sql_text, &sql_alloc, &sql_offset, &trigger));
	EXPECT_STREQ("update triggers set state=1,error='it\\'s gone' where triggerid=1", sql_text);
	EXPECT_EQ(VRL_TRIGGER_STATE_UNKNOWN, DCTest::trigger(1)->state);
	EXPECT_EQ(VRL_TRIGGER_VALUE_PROBLEM, DCTest::trigger(1)->value);

	/* only the error text changes */
	prepare(1, 1, 1, "old", 100, VRL_TRIGGER_VALUE_UNKNOWN, "new");
	EXPECT_EQ(SUCCEED, process_trigger(&sql_text, &sql_alloc, &sql_offset, &trigger));
	EXPECT_STREQ("update triggers set error='new' where triggerid=1", sql_text);

	/* the dependant of a master in PROBLEM changes nothing */
	DCTest::trigger(1)->state = VRL_TRIGGER_STATE_NORMAL;
	prepare(2, 0, 0, "", 100, VRL_TRIGGER_VALUE_PROBLEM, nullptr);
	EXPECT_EQ(FAIL, process_trigger(&sql_text, &sql_alloc, &sql_offset, &trigger));

	DBrollback();
	vrl_free(sql_text);

	vrl_events_list(&num);
	EXPECT_EQ(2u, num); /* trigger OK, internal unknown; the error change adds none */
	DBbegin();
	process_events();
	DBrollback();
}
