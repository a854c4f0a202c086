// IT services: statuses follow trigger events up the service tree by the MAX and MIN
// algorithms, algorithm 0 stops, every change is stored and recorded as an alarm, a
// parent with a trigger of its own is computed from its real children, removed triggers
// set their services to OK and untie them, and the history road reaches the services.
#include "test_triggers_util.h"

#include "events/events.h"
#include "events/services.h"

class ServicesTest : public TRTest
{
protected:
	void SetUp() override
	{
		TRTest::SetUp();

		if (HasFatalFailure())
			return;

		for (uint64_t triggerid = 1; triggerid <= 9; triggerid++)
			add_trigger(triggerid, "{" + std::to_string(triggerid) + "}>0");
	}

	void service(uint64_t serviceid, int algorithm, uint64_t triggerid = 0, int status = 0)
	{
		sql("insert into services (serviceid,name,status,algorithm,triggerid,showsla) values (" +
				std::to_string(serviceid) + ",'s" + std::to_string(serviceid) + "'," + std::to_string(status) + "," +
				std::to_string(algorithm) + "," + (0 == triggerid ? std::string("null") : std::to_string(triggerid)) +
				",1)");
	}

	void link(uint64_t up, uint64_t down)
	{
		static uint64_t linkid = 1;

		sql("insert into services_links (linkid,serviceupid,servicedownid) values (" + std::to_string(linkid++) + "," +
				std::to_string(up) + "," + std::to_string(down) + ")");
	}

	/* trigger events (triggerid, value, priority, clock) flushed in one transaction */
	struct ev
	{
		uint64_t triggerid;
		int value;
		unsigned char priority;
		int clock;
		int source = VRL_EVENT_SOURCE_TRIGGERS;
	};

	int update(const std::vector<ev> &list)
	{
		std::vector<vrl_db_event_t> events(list.size());

		for (size_t i = 0; i < list.size(); i++)
		{
			memset(&events[i], 0, sizeof(vrl_db_event_t));
			events[i].source = list[i].source;
			events[i].object = VRL_EVENT_OBJECT_TRIGGER;
			events[i].objectid = list[i].triggerid;
			events[i].triggerid = list[i].triggerid;
			events[i].value = list[i].value;
			events[i].priority = list[i].priority;
			events[i].clock = list[i].clock;
		}

		DBbegin();
		int ret = DBupdate_itservices(events.data(), events.size());
		DBcommit();

		return ret;
	}

	std::string status(uint64_t serviceid)
	{
		return sql_value("select status from services where serviceid=" + std::to_string(serviceid));
	}

	/* serviceid|value|clock in the order recorded */
	std::vector<std::string> alarms()
	{
		return rows("select serviceid,value,clock from service_alarms order by servicealarmid");
	}
};

TEST_F(ServicesTest, ProblemRaisesTheServiceAndItsMaxAncestors)
{
	service(1, 1, 1);
	service(2, 1, 2, 2);
	service(10, 1, 0, 2);
	service(20, 1, 0, 2);
	link(10, 1);
	link(10, 2);
	link(20, 10);

	ASSERT_EQ(SUCCEED, update({{1, 1, 4, 1000}}));

	EXPECT_EQ("4", status(1));
	EXPECT_EQ("2", status(2));
	EXPECT_EQ("4", status(10));
	EXPECT_EQ("4", status(20));
	EXPECT_EQ((std::vector<std::string>{"1|4|1000", "10|4|1000", "20|4|1000"}), alarms());

	/* a lower problem: the parents follow the highest child, now the other one */
	ASSERT_EQ(SUCCEED, update({{1, 1, 1, 1010}}));
	EXPECT_EQ("1", status(1));
	EXPECT_EQ("2", status(10));
	EXPECT_EQ("2", status(20));
	EXPECT_EQ((std::vector<std::string>{"1|4|1000", "10|4|1000", "20|4|1000", "1|1|1010", "10|2|1010", "20|2|1010"}),
			alarms());

	/* a problem below the highest child changes the child only */
	ASSERT_EQ(SUCCEED, update({{1, 1, 1, 1020}, {1, 0, 1, 1030}}));
	EXPECT_EQ("2", status(10));
	EXPECT_EQ(7u, alarms().size());
}

TEST_F(ServicesTest, MinParentNeedsAllChildrenInProblem)
{
	service(1, 1, 1);
	service(2, 1, 2);
	service(10, 2);
	link(10, 1);
	link(10, 2);

	ASSERT_EQ(SUCCEED, update({{1, 1, 3, 1000}}));
	EXPECT_EQ("3", status(1));
	EXPECT_EQ("0", status(10));

	ASSERT_EQ(SUCCEED, update({{2, 1, 5, 1010}}));
	EXPECT_EQ("3", status(10));
	EXPECT_EQ((std::vector<std::string>{"1|3|1000", "2|5|1010", "10|3|1010"}), alarms());
}

TEST_F(ServicesTest, AlgorithmNoneKeepsItsStatusAndStopsThePropagation)
{
	/* a service without calculation keeps its status whatever its trigger does */
	service(1, 0, 1, 1);
	service(10, 1, 0, 1);
	link(10, 1);

	/* and a chain stops at such a service: 2 -> 11 (none) -> 12 */
	service(2, 1, 2);
	service(11, 0);
	service(12, 1);
	link(11, 2);
	link(12, 11);

	ASSERT_EQ(SUCCEED, update({{1, 1, 4, 1000}, {2, 1, 4, 1000}}));
	EXPECT_EQ("1", status(1));
	EXPECT_EQ("1", status(10));
	EXPECT_EQ("4", status(2));
	EXPECT_EQ("0", status(11));
	EXPECT_EQ("0", status(12));
	EXPECT_EQ(std::vector<std::string>{"2|4|1000"}, alarms());
}

TEST_F(ServicesTest, ProblemThenOkInOneBatchLeavesOkWithTwoAlarms)
{
	service(1, 1, 1);
	service(10, 1);
	link(10, 1);

	ASSERT_EQ(SUCCEED, update({{1, 1, 4, 1000}, {1, 0, 4, 1005}}));
	EXPECT_EQ("0", status(1));
	EXPECT_EQ("0", status(10));
	EXPECT_EQ((std::vector<std::string>{"1|4|1000", "10|4|1000", "1|0|1005", "10|0|1005"}), alarms());
}

TEST_F(ServicesTest, OnlyTriggerEventsReachTheServices)
{
	service(1, 1, 1);

	ev internal = {1, 1, 4, 1000};

	internal.source = VRL_EVENT_SOURCE_INTERNAL;
	ASSERT_EQ(SUCCEED, update({internal}));
	EXPECT_EQ("0", status(1));
	EXPECT_TRUE(alarms().empty());

	/* a trigger without any service changes nothing */
	ASSERT_EQ(SUCCEED, update({{9, 1, 4, 1000}}));
	EXPECT_TRUE(alarms().empty());
}

TEST_F(ServicesTest, ParentWithItsOwnTriggerIsComputedFromItsRealChildren)
{
	/* MAX parent 10 with trigger 3, children 1 (trigger 1) and 2 (status 3) */
	service(1, 1, 1);
	service(2, 1, 2, 3);
	service(10, 1, 3);
	link(10, 1);
	link(10, 2);

	/* MIN parent 20 with trigger 4, children 5 (trigger 5) and 6 (status 3) */
	service(5, 1, 5);
	service(6, 1, 6, 3);
	service(20, 2, 4);
	link(20, 5);
	link(20, 6);

	ASSERT_EQ(SUCCEED, update({{3, 1, 2, 1000}, {1, 1, 4, 1000}, {4, 1, 2, 1000}, {5, 1, 4, 1000}}));

	/* never 0 (MAX of no children) or 6 (MIN of no children) */
	EXPECT_EQ("4", status(10));
	EXPECT_EQ("3", status(20));
}

TEST_F(ServicesTest, RemovedTriggersSetTheirServicesOkAndUntieThem)
{
	service(1, 1, 1, 4);
	service(10, 1, 0, 4);
	link(10, 1);

	DBbegin();
	uint64_t triggerids[] = {1};
	ASSERT_EQ(SUCCEED, DBremove_triggers_from_itservices(triggerids, 1));
	DBcommit();

	EXPECT_EQ("0", status(1));
	EXPECT_EQ("0", status(10));
	EXPECT_EQ(2u, alarms().size());
	EXPECT_EQ("NULL|0", rows("select triggerid,showsla from services where serviceid=1")[0]);
	EXPECT_EQ("1", sql_value("select showsla from services where serviceid=10"));

	EXPECT_EQ(SUCCEED, DBremove_triggers_from_itservices(nullptr, 0));
}

TEST_F(ServicesTest, TheHistoryRoadUpdatesTheServicesOfItsTriggerEvents)
{
	add_host(1, "host");
	add_item(1, 1, "key");
	sql("delete from triggers where triggerid=1");
	add_simple_trigger(1, 1, ">5", "last", "0", 5);
	service(1, 1, 1);
	service(10, 1);
	link(10, 1);
	sync();

	vrl_test_push_uint(1, 10, now);
	vrl_test_sync_history();

	EXPECT_EQ("5", status(1));
	EXPECT_EQ("5", status(10));
	EXPECT_EQ((std::vector<std::string>{"1|5|" + std::to_string(now), "10|5|" + std::to_string(now)}), alarms());
}
