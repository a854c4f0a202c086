// The event list and its flush: mixed sources get consecutive ids from the identifier
// cache in list order, only trigger events carry trigger texts and reach the IT
// services, and an empty list writes nothing.
#include "test_triggers_util.h"

#include "events/events.h"

class EventsTest : public TRTest
{
};

TEST_F(EventsTest, MixedSourcesGetConsecutiveIdsAndOnlyTriggerEventsReachServices)
{
	vrl_timespec_t ts = {now, 9};
	size_t num;

	add_trigger(5, "{5}>0", 4);
	sql("insert into services (serviceid,name,status,algorithm,triggerid) values (1,'s',0,1,5)");

	DBbegin();
	EXPECT_EQ(0, process_events());
	DBcommit();
	EXPECT_EQ("0", sql_value("select count(*) from events"));

	DBbegin();
	add_event(0, VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_TRIGGER, 5, &ts, 1, "name", "{5}>0", 4, 0);
	add_event(0, VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER, 5, &ts, 1, "name", "{5}>0", 4, 0);
	add_event(0, VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_ITEM, 7, &ts, 1, nullptr, nullptr, 0, 0);
	add_event(0, VRL_EVENT_SOURCE_DISCOVERY, VRL_EVENT_OBJECT_DHOST, 8, &ts, 2, nullptr, nullptr, 0, 0);

	const vrl_db_event_t *events = vrl_events_list(&num);

	ASSERT_EQ(4u, num);
	EXPECT_EQ(nullptr, events[0].description);
	EXPECT_EQ(0u, events[0].triggerid);
	EXPECT_STREQ("name", events[1].description);
	EXPECT_EQ(5u, events[1].triggerid);
	EXPECT_EQ(4, events[1].priority);

	EXPECT_EQ(4, process_events());
	DBcommit();

	std::vector<std::string> written = rows("select source,object,objectid,clock,ns,value,acknowledged from events"
			" order by eventid");
	std::string ts_text = std::to_string(now) + "|9|";

	EXPECT_EQ((std::vector<std::string>{"3|0|5|" + ts_text + "1|0", "0|0|5|" + ts_text + "1|0",
			"3|4|7|" + ts_text + "1|0", "1|1|8|" + ts_text + "2|0"}), written);
	EXPECT_EQ("3", sql_value("select max(eventid)-min(eventid) from events"));

	/* the internal event of the trigger did not touch the service, the trigger event did */
	EXPECT_EQ(std::vector<std::string>{"1|4"}, rows("select serviceid,value from service_alarms"));
}
