// Item queues and scheduling: poller kinds, batches of due items by poller kind (SNMP
// and JMX grouping), requeue by result code, the hand-over between normal and
// unreachable pollers for failing hosts, the SNMP bulk suggestion, maintenance without
// data collection and proxy clock differences; every item handed out comes back.
#include "test_dbconfig_util.h"

#include "common/nextcheck.h"
#include "common/settings.h"

#include <climits>
#include <memory>
#include <vector>

namespace
{
/* a poller's array of copies, cleaned after use */
struct poller_batch
{
	// DCconfig_get_poller_items() is given no size, so the array has to hold the largest batch it
	// can hand out.
	std::unique_ptr<vrl_dc_item_t[]> items{new vrl_dc_item_t[VRL_MAX_SNMP_ITEMS]};
	int num = 0;

	// Takes the next batch and returns its size. The copies of the batch before are released
	// first, so whatever is needed from them must be saved earlier. Releasing copies does not give
	// the items back: in the cache they stay taken until they are requeued.
	int take(unsigned char poller_type)
	{
		// This has to come before num is overwritten, as num tells how many copies to release.
		clean();
		num = DCconfig_get_poller_items(poller_type, items.get());
		return num;
	}

	// Can be called at any time and more than once: with num back at 0 the next call has nothing
	// to release.
	void clean()
	{
		DCconfig_clean_items(items.get(), nullptr, (size_t)num);
		num = 0;
	}

	// A batch is local to a test body, so its copies are released before the fixture is torn down.
	~poller_batch()
	{
		clean();
	}
};

// Hands back one item, passing each value as an array of length 1. The two null arguments mean
// that no log size or modification time is supplied.
void requeue(uint64_t itemid, int errcode, int lastclock, unsigned char state = VRL_ITEM_STATE_NORMAL)
{
	DCrequeue_items(&itemid, &state, &lastclock, nullptr, nullptr, &errcode, 1);
}
}  // namespace

/* ---- poller kinds ------------------------------------------------------------------- */

TEST_F(DCTest, PollerKindsByTypeKeyAndProxy)
{
	const struct
	{
		uint64_t proxy;
		unsigned char type;
		const char *key;
		unsigned char kind;
	}
	// In the rows with proxy 7 the proxy does the work, except for aggregate and calculated items
	// and two forms of internal key: host with an empty second parameter, and proxy with exactly
	// three parameters. icmppingx shows that a key name has to match as a whole and not just by
	// its beginning.
	cases[] = {
		{0, VRL_ITEM_TYPE_AGENT, "agent.ping", VRL_POLLER_TYPE_NORMAL},
		{0, VRL_ITEM_TYPE_SNMPV1, "x", VRL_POLLER_TYPE_NORMAL},
		{0, VRL_ITEM_TYPE_SNMPV3, "x", VRL_POLLER_TYPE_NORMAL},
		{0, VRL_ITEM_TYPE_SIMPLE, "icmpping[,3]", VRL_POLLER_TYPE_PINGER},
		{0, VRL_ITEM_TYPE_SIMPLE, "icmppingsec", VRL_POLLER_TYPE_PINGER},
		{0, VRL_ITEM_TYPE_SIMPLE, "icmppingloss[x]", VRL_POLLER_TYPE_PINGER},
		{0, VRL_ITEM_TYPE_SIMPLE, "icmppingx", VRL_POLLER_TYPE_NORMAL},
		{0, VRL_ITEM_TYPE_SIMPLE, "net.tcp.service[ssh]", VRL_POLLER_TYPE_NORMAL},
		{0, VRL_ITEM_TYPE_IPMI, "sensor", VRL_POLLER_TYPE_IPMI},
		{0, VRL_ITEM_TYPE_JMX, "jmx[a,b]", VRL_POLLER_TYPE_JAVA},
		{0, VRL_ITEM_TYPE_CALCULATED, "c", VRL_POLLER_TYPE_NORMAL},
		{0, VRL_ITEM_TYPE_TRAPPER, "t", VRL_NO_POLLER},
		{0, VRL_ITEM_TYPE_AGENT_ACTIVE, "a", VRL_NO_POLLER},
		{0, VRL_ITEM_TYPE_HTTPTEST, "web.test.in[x,,bps]", VRL_NO_POLLER},
		{0, VRL_ITEM_TYPE_SNMPTRAP, "snmptrap.fallback", VRL_NO_POLLER},
		{7, VRL_ITEM_TYPE_AGENT, "agent.ping", VRL_NO_POLLER},
		{7, VRL_ITEM_TYPE_AGGREGATE, "grpsum[a,b,c,d]", VRL_POLLER_TYPE_NORMAL},
		{7, VRL_ITEM_TYPE_CALCULATED, "c", VRL_POLLER_TYPE_NORMAL},
		{7, VRL_ITEM_TYPE_INTERNAL, "vorlan[host,,maintenance]", VRL_POLLER_TYPE_NORMAL},
		{7, VRL_ITEM_TYPE_INTERNAL, "vorlan[proxy,p1,lastaccess]", VRL_POLLER_TYPE_NORMAL},
		{7, VRL_ITEM_TYPE_INTERNAL, "vorlan[host,x,maintenance]", VRL_NO_POLLER},
		{7, VRL_ITEM_TYPE_INTERNAL, "vorlan[proxy,p1,lastaccess,x]", VRL_NO_POLLER},
		{7, VRL_ITEM_TYPE_INTERNAL, "vorlan[items]", VRL_NO_POLLER},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.kind, poller_by_item(c.proxy, c.type, c.key)) << c.key << " type " << (int)c.type;

	/* without processes of a kind nothing takes the items */
	CONFIG_JAVAPOLLER_FORKS = 0;
	CONFIG_PINGER_FORKS = 0;
	CONFIG_IPMIPOLLER_FORKS = 0;
	EXPECT_EQ(VRL_NO_POLLER, poller_by_item(0, VRL_ITEM_TYPE_JMX, "jmx[a,b]"));
	EXPECT_EQ(VRL_NO_POLLER, poller_by_item(0, VRL_ITEM_TYPE_IPMI, "s"));
	// Unlike JMX and IPMI items, pings fall back to the normal pollers when there are no pingers.
	// They are left without a poller only when those are gone too.
	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, poller_by_item(0, VRL_ITEM_TYPE_SIMPLE, "icmpping"));
	CONFIG_POLLER_FORKS = 0;
	EXPECT_EQ(VRL_NO_POLLER, poller_by_item(0, VRL_ITEM_TYPE_SIMPLE, "icmpping"));
	EXPECT_EQ(VRL_NO_POLLER, poller_by_item(0, VRL_ITEM_TYPE_AGENT, "agent.ping"));
}

// Checks two filters of the queue report: which item types and keys count at all, and which items
// a maintenance without data collection suspends.
TEST_F(DCTest, CountedInQueueAndMaintenance)
{
	EXPECT_EQ(FAIL, is_counted_in_item_queue(VRL_ITEM_TYPE_TRAPPER, "t"));
	EXPECT_EQ(FAIL, is_counted_in_item_queue(VRL_ITEM_TYPE_HTTPTEST, "t"));
	EXPECT_EQ(FAIL, is_counted_in_item_queue(VRL_ITEM_TYPE_SNMPTRAP, "t"));
	// The log keys are left out only for active agent items; the same key with the plain agent
	// type counts, as the last line of this group shows.
	EXPECT_EQ(FAIL, is_counted_in_item_queue(VRL_ITEM_TYPE_AGENT_ACTIVE, "log[/x]"));
	EXPECT_EQ(FAIL, is_counted_in_item_queue(VRL_ITEM_TYPE_AGENT_ACTIVE, "logrt[/x]"));
	EXPECT_EQ(FAIL, is_counted_in_item_queue(VRL_ITEM_TYPE_AGENT_ACTIVE, "eventlog[System]"));
	EXPECT_EQ(SUCCEED, is_counted_in_item_queue(VRL_ITEM_TYPE_AGENT_ACTIVE, "system.cpu.load"));
	EXPECT_EQ(SUCCEED, is_counted_in_item_queue(VRL_ITEM_TYPE_AGENT, "log[/x]"));

	EXPECT_EQ(SUCCEED, in_maintenance_without_data_collection(1, 1, VRL_ITEM_TYPE_AGENT));
	// The arguments are status, maintenance type and item type. Both of the first two must be set,
	// and internal items go on even then.
	EXPECT_EQ(FAIL, in_maintenance_without_data_collection(1, 1, VRL_ITEM_TYPE_INTERNAL));
	EXPECT_EQ(FAIL, in_maintenance_without_data_collection(1, 0, VRL_ITEM_TYPE_AGENT));
	EXPECT_EQ(FAIL, in_maintenance_without_data_collection(0, 1, VRL_ITEM_TYPE_AGENT));
}

// The suggestion is worked out from the largest request that worked and the smallest that failed,
// both kept per interface.
TEST_F(DCTest, SuggestedSnmpVariables)
{
	add_host(1, "alpha");
	sql("insert into interface (interfaceid,hostid,main,type,useip,ip,port,bulk) values"
			" (20,1,1,2,1,'10.1.1.1','161',1),(21,1,0,2,1,'10.1.1.1','161',0)");
	sync();

	const struct
	{
		int m, f, expected;
	}
	// With f at 129, above the cap of 128, the suggestion grows by half: 10 gives 15, and 100
	// would give 150 but is held at 128. With a lower f it is m + 1 as long as that stays below f
	// (10 and 12 give 11), otherwise f - 1 (10 and 11 give 10), but not less than m - 2 (10 and 5
	// give 8).
	cases[] = {{0, 129, 1}, {1, 129, 2}, {10, 129, 15}, {10, 12, 11}, {10, 11, 10}, {10, 5, 8}, {100, 129, 128},
			{128, 129, 128}, {200, 129, 128}, {6, 6, 5}};
	// A value that is not expected back, so the checks show that the call really writes the flag.
	int bulk = -1;

	for (const auto &c : cases)
	{
		interface(20)->max_snmp_succeed = (unsigned char)c.m;
		interface(20)->min_snmp_fail = (unsigned char)c.f;
		EXPECT_EQ(c.expected, DCconfig_get_suggested_snmp_vars(20, &bulk)) << c.m << "/" << c.f;
		EXPECT_EQ(1, bulk);
	}

	/* no bulk requests, no interface */
	EXPECT_EQ(1, DCconfig_get_suggested_snmp_vars(21, &bulk));
	EXPECT_EQ(0, bulk);
	EXPECT_EQ(1, DCconfig_get_suggested_snmp_vars(99, &bulk));
	EXPECT_EQ(0, bulk);

	/* the statistics move only one way, and only with bulk requests */
	interface(20)->max_snmp_succeed = 10;
	interface(20)->min_snmp_fail = 50;
	// 5 is less than the 10 that already worked and 60 more than the 50 that already failed, so
	// neither tells anything new.
	DCconfig_update_interface_snmp_stats(20, 5, 60);
	EXPECT_EQ(10, interface(20)->max_snmp_succeed);
	EXPECT_EQ(50, interface(20)->min_snmp_fail);
	// Now both move towards each other: 10 rises to 20 and 50 falls to 30.
	DCconfig_update_interface_snmp_stats(20, 20, 30);
	EXPECT_EQ(20, interface(20)->max_snmp_succeed);
	EXPECT_EQ(30, interface(20)->min_snmp_fail);
	DCconfig_update_interface_snmp_stats(21, 20, 30);
	EXPECT_EQ(0, interface(21)->max_snmp_succeed);
}

/* ---- taking items -------------------------------------------------------------------- */

TEST_F(DCTest, DueItemsAreTakenOnce)
{
	poller_batch batch;

	// Nothing is configured yet, and an empty queue has no next time.
	EXPECT_EQ(FAIL, DCconfig_get_poller_nextcheck(VRL_POLLER_TYPE_NORMAL));

	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping", 60);
	add_item(2, 1, VRL_ITEM_TYPE_AGENT, "agent.version", 3600);
	sync();

	int first = std::min(item(1)->nextcheck, item(2)->nextcheck);

	EXPECT_EQ(first, DCconfig_get_poller_nextcheck(VRL_POLLER_TYPE_NORMAL));

	/* nothing is due before its time */
	dc_test_now = first - 1;
	EXPECT_EQ(0, batch.take(VRL_POLLER_TYPE_NORMAL));

	// Both items are due from here on, yet each take returns only one: agent items are not grouped
	// as SNMP, JMX and ping items are.
	dc_test_now = std::max(item(1)->nextcheck, item(2)->nextcheck);
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
	// Saved now, because the next take releases the copy it is read from.
	uint64_t taken = batch.items[0].itemid;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
	EXPECT_NE(taken, batch.items[0].itemid);
	EXPECT_EQ(0, batch.take(VRL_POLLER_TYPE_NORMAL));

	EXPECT_EQ(VRL_LOC_POLLER, item(1)->location);
	EXPECT_EQ(VRL_LOC_POLLER, item(2)->location);
	EXPECT_EQ(FAIL, DCconfig_get_poller_nextcheck(VRL_POLLER_TYPE_NORMAL));

	/* a taken item stays out of the queue through a synchronisation */
	sql("update items set delay=30 where itemid=1");
	// The new delay reaches the record while the item is out. It takes effect on the way back,
	// where the next check is worked out with 30 and not 60.
	sync();
	EXPECT_EQ(VRL_LOC_POLLER, item(1)->location);
	EXPECT_EQ(0, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);

	/* back after the check, with the poller's next wake-up */
	uint64_t itemids[2] = {1, 2};
	unsigned char states[2] = {0, 0};
	int lastclocks[2] = {(int)dc_test_now, (int)dc_test_now}, errcodes[2] = {SUCCEED, SUCCEED}, nextcheck;
	uint64_t lastlogsizes[2] = {5, 6};
	int mtimes[2] = {7, 8};

	// The arrays run in parallel, so entry 1 of each belongs to item 2: log size 6 and time 8.
	// Besides requeuing, the call returns the earliest time left in the queue.
	DCpoller_requeue_items(itemids, states, lastclocks, lastlogsizes, mtimes, errcodes, 2, VRL_POLLER_TYPE_NORMAL,
			&nextcheck);

	EXPECT_EQ(VRL_LOC_QUEUE, item(1)->location);
	EXPECT_EQ(calculate_item_nextcheck(1, VRL_ITEM_TYPE_AGENT, 30, nullptr, dc_test_now), item(1)->nextcheck);
	EXPECT_EQ((int)dc_test_now, item(1)->lastclock);
	EXPECT_EQ(6u, item(2)->lastlogsize);
	EXPECT_EQ(8, item(2)->mtime);
	EXPECT_EQ(std::min(item(1)->nextcheck, item(2)->nextcheck), nextcheck);
}

// Follows an item through the result codes that do not stand for a finished check, and shows where
// it ends up after each.
TEST_F(DCTest, ItemHandedBackWithFailureIsRequeued)
{
	poller_batch batch;

	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping", 60);
	add_item(2, 1, VRL_ITEM_TYPE_TRAPPER, "trap", 0);
	sync();

	dc_test_now = item(1)->nextcheck;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));

	/* a failure that is not a check result: the item is due again, not lost */
	requeue(1, FAIL, (int)dc_test_now);
	EXPECT_EQ(VRL_LOC_QUEUE, item(1)->location);
	EXPECT_EQ(calculate_item_nextcheck(1, VRL_ITEM_TYPE_AGENT, 60, nullptr, dc_test_now), item(1)->nextcheck);
	// The clock passed in is not stored, because no check was completed.
	EXPECT_EQ(0, item(1)->lastclock);

	/* FAIL for an item nobody took changes nothing (pushed values that were refused) */
	int nextcheck = item(2)->nextcheck;
	// The later clock and the other state differ from what is stored, so it would show if either
	// were taken over.
	requeue(2, FAIL, (int)dc_test_now + 100, VRL_ITEM_STATE_NOTSUPPORTED);
	EXPECT_EQ(VRL_ITEM_STATE_NORMAL, item(2)->state);
	EXPECT_EQ(nextcheck, item(2)->nextcheck);
	// A trapper item belongs to no poller queue and must not be put in one by being handed back.
	EXPECT_EQ(VRL_LOC_NOWHERE, item(2)->location);

	/* an unexpected code is reported; the item is left out until the next pass */
	dc_test_now = item(1)->nextcheck;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
	{
		// The braces keep the log capture to this one call.
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		requeue(1, 12345, (int)dc_test_now);
		EXPECT_NE(std::string::npos, log.text().find("Something impossible has just happened."));
	}
	EXPECT_EQ(VRL_LOC_NOWHERE, item(1)->location);
	// The synchronisation finds an enabled item that is neither queued nor with a poller and
	// queues it again.
	sync();
	EXPECT_EQ(VRL_LOC_QUEUE, item(1)->location);
}

// The configuration may change while a poller holds items, so handing back must cope with records
// that are disabled or gone.
TEST_F(DCTest, TakenItemsChangedOrRemovedMeanwhile)
{
	poller_batch batch;

	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "a", 60);
	add_item(2, 1, VRL_ITEM_TYPE_AGENT, "b", 60);
	sync();

	// An hour is far more than the delay of 60 s, so both items are due.
	dc_test_now += 3600;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));

	sql("update items set status=1 where itemid=1;delete from items where itemid=2");
	sync();

	EXPECT_EQ(nullptr, item(2));
	requeue(1, SUCCEED, (int)dc_test_now);
	// The record no longer exists; the id has to be passed over without queuing anything.
	requeue(2, SUCCEED, (int)dc_test_now);

	EXPECT_EQ(VRL_LOC_NOWHERE, item(1)->location);
	EXPECT_EQ(0, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);
}

// Two reasons why a due item is not handed out: maintenance puts it back with a later time, while
// a refresh of 0 for unsupported items drops it from the queue.
TEST_F(DCTest, NotSupportedAndMaintenanceItems)
{
	poller_batch batch;

	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "a", 60);
	add_item(2, 1, VRL_ITEM_TYPE_INTERNAL, "vorlan[items]", 60);
	sync();

	/* maintenance without data collection: rescheduled, internal items still taken */
	host(1)->maintenance_status = HOST_MAINTENANCE_STATUS_ON;
	host(1)->maintenance_type = MAINTENANCE_TYPE_NODATA;
	dc_test_now += 3600;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
	EXPECT_EQ(2u, batch.items[0].itemid);
	EXPECT_EQ(0, batch.take(VRL_POLLER_TYPE_NORMAL));
	EXPECT_EQ(VRL_LOC_QUEUE, item(1)->location);
	EXPECT_GT(item(1)->nextcheck, (int)dc_test_now);
	// Item 2 is given back so that the second half of the test can take it again.
	requeue(2, SUCCEED, (int)dc_test_now);

	/* not supported with refresh_unsupported 0: left out until the next pass */
	host(1)->maintenance_status = HOST_MAINTENANCE_STATUS_OFF;
	sql("update config set refresh_unsupported=0");
	sync();
	// The state is set after the synchronisation, directly in the record, while item 1 still waits
	// in the queue.
	item(1)->state = VRL_ITEM_STATE_NOTSUPPORTED;
	dc_test_now += 3600;

	/* item 2 ends a take of its own: item 1 may come after it, in the next take, when the
	 * clock of the first pass put item 2's next check first */
	std::vector<uint64_t> taken;

	// The loop ends because nothing is requeued inside it, so each item can be taken only once.
	for (int n; 0 != (n = batch.take(VRL_POLLER_TYPE_NORMAL));)
	{
		for (int i = 0; i < n; i++)
			taken.push_back(batch.items[i].itemid);
	}

	EXPECT_EQ(std::vector<uint64_t>{2}, taken);
	EXPECT_EQ(VRL_LOC_NOWHERE, item(1)->location);
}

// A batch holds SNMP items with the same settings, and no more of them than the interface is
// thought to answer at once.
TEST_F(DCTest, SnmpItemsWithEqualSettingsComeTogether)
{
	poller_batch batch;

	add_host(1, "alpha");
	sql("insert into interface (interfaceid,hostid,main,type,useip,ip,port,bulk) values"
			" (20,1,1,2,1,'10.1.1.1','161',1)");

	for (uint64_t i = 1; i <= 4; i++)
	{
		// Items 1 to 3 share the community and item 4 has its own. The object ids all differ,
		// which must not split the batch.
		add_item(i, 1, VRL_ITEM_TYPE_SNMPV2C, "oid" + std::to_string(i), 60, ",snmp_community,snmp_oid",
				",'" + std::string(4 == i ? "private" : "public") + "','1.3.6.1." + std::to_string(i) + "'");
	}

	// All four items are put on interface 20, whose statistics set the size of the batch and whose
	// id is the seed of their schedule.
	sql("update items set interfaceid=20");
	sync();

	/* equal settings share a next check (the interface is the seed) */
	EXPECT_EQ(item(1)->nextcheck, item(4)->nextcheck);
	dc_test_now = item(1)->nextcheck;

	/* once 10 variables worked, up to 15; the item with another community waits */
	interface(20)->max_snmp_succeed = 10;
	dc_test_now += 3600;
	int n = batch.take(VRL_POLLER_TYPE_NORMAL);

	// The suggested 15 is more than there is to take, so it is the community that ends the batch
	// after three.
	ASSERT_EQ(3, n);

	for (int i = 0; i < n; i++)
	{
		EXPECT_STREQ("public", batch.items[i].snmp_community_orig);
		// As with the proxies, the configured text comes in the _orig field and the other one is
		// still null.
		EXPECT_EQ(nullptr, batch.items[i].snmp_community);
	}

	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
	EXPECT_STREQ("private", batch.items[0].snmp_community_orig);

	/* a fresh interface asks for one variable at a time */
	for (uint64_t i = 1; i <= 4; i++)
		requeue(i, SUCCEED, (int)dc_test_now);

	batch.clean();
	// With no success recorded the suggestion is 1, so equal settings no longer bring the items
	// together.
	interface(20)->max_snmp_succeed = 0;
	dc_test_now += 3600;
	EXPECT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
	EXPECT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
}

// Pings with different parameters share a batch, while JMX items do so only if their settings
// agree.
TEST_F(DCTest, PingerAndJavaBatches)
{
	poller_batch batch;

	add_host(1, "alpha");
	sql("insert into interface (interfaceid,hostid,main,type,useip,ip,port) values (30,1,1,4,1,'10.1.1.1','12345')");

	for (uint64_t i = 1; i <= 3; i++)
		add_item(i, 1, VRL_ITEM_TYPE_SIMPLE, "icmpping[,"+ std::to_string(i) + "]", 60);

	for (uint64_t i = 11; i <= 13; i++)
	{
		// Items 11 and 12 have the same user and password. Item 13 differs in the password alone,
		// which is enough for a batch of its own.
		add_item(i, 1, VRL_ITEM_TYPE_JMX, "jmx[o" + std::to_string(i) + ",a]", 60, ",username,password",
				",'u','" + std::string(13 == i ? "other" : "p") + "'");
	}

	sql("update items set interfaceid=30 where type=16");
	sync();

	dc_test_now += 3600;
	EXPECT_EQ(3, batch.take(VRL_POLLER_TYPE_PINGER));
	EXPECT_EQ(2, batch.take(VRL_POLLER_TYPE_JAVA));

	for (int i = 0; i < 2; i++)
		EXPECT_STREQ("p", batch.items[i].password_orig);

	EXPECT_EQ(1, batch.take(VRL_POLLER_TYPE_JAVA));
	EXPECT_STREQ("other", batch.items[0].password_orig);
}

/* ---- failing hosts and the unreachable pollers --------------------------------------- */

TEST_F(DCTest, TimeoutSendsItemToUnreachablePollersAndBack)
{
	poller_batch batch;

	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping", 60);
	sync();

	dc_test_now = item(1)->nextcheck;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_NORMAL));
	// One timeout is enough to mark the item and move it to the other queue, as the next checks
	// show.
	requeue(1, TIMEOUT_ERROR, (int)dc_test_now);

	EXPECT_EQ(VRL_POLLER_TYPE_UNREACHABLE, item(1)->poller_type);
	EXPECT_EQ(1, item(1)->unreachable);
	EXPECT_EQ(VRL_LOC_QUEUE, item(1)->location);
	EXPECT_EQ(1, config_cache->queues[VRL_POLLER_TYPE_UNREACHABLE].elems_num);

	dc_test_now = item(1)->nextcheck;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_UNREACHABLE));
	// The mark is copied into the batch as well, so a poller can see it without looking into the
	// cache.
	EXPECT_EQ(1, batch.items[0].unreachable);
	requeue(1, SUCCEED, (int)dc_test_now);

	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, item(1)->poller_type);
	EXPECT_EQ(0, item(1)->unreachable);
	EXPECT_EQ(1, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);
	EXPECT_EQ(0, config_cache->queues[VRL_POLLER_TYPE_UNREACHABLE].elems_num);
}

// While a host fails, its items gather in the unreachable queue and only one at a time is sent to
// it, so that a dead host does not hold up several pollers.
TEST_F(DCTest, FailingHostIsProbedByOneItem)
{
	poller_batch batch;

	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping", 60);
	add_item(2, 1, VRL_ITEM_TYPE_AGENT, "agent.version", 60);
	sync();

	/* the agent failed 10 s ago (UnreachableDelay 15) */
	dc_test_now = std::max(item(1)->nextcheck, item(2)->nextcheck);
	// A start of errors together with a later disable_until puts the host on hold. The values are
	// set directly instead of through failed checks.
	host(1)->errors_from = (int)dc_test_now - 10;
	host(1)->disable_until = (int)dc_test_now + 5;

	// The take hands out nothing but still does work: it moves the due items to the unreachable
	// queue and sets their time to disable_until.
	EXPECT_EQ(0, batch.take(VRL_POLLER_TYPE_NORMAL));
	EXPECT_EQ(0, batch.take(VRL_POLLER_TYPE_NORMAL));

	for (uint64_t i = 1; i <= 2; i++)
	{
		EXPECT_EQ(VRL_POLLER_TYPE_UNREACHABLE, item(i)->poller_type);
		EXPECT_EQ((int)dc_test_now + 5, item(i)->nextcheck);
	}

	EXPECT_EQ(0, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);
	// The items are due in 5 s, so the other pollers get nothing yet either.
	EXPECT_EQ(0, batch.take(VRL_POLLER_TYPE_UNREACHABLE));

	/* at disable_until one item probes the host, the other waits for Timeout */
	dc_test_now += 5;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_UNREACHABLE));
	// Either item may come first, so the test works out which one is the probe and which one is
	// left.
	uint64_t probe = batch.items[0].itemid, other = (1 == probe ? 2 : 1);

	// Taking the probe pushes the host's hold forward by Timeout. This is what keeps the second
	// item back in the next take.
	EXPECT_EQ((int)dc_test_now + CONFIG_TIMEOUT, host(1)->disable_until);
	EXPECT_EQ(0, batch.take(VRL_POLLER_TYPE_UNREACHABLE));
	EXPECT_EQ((int)dc_test_now + CONFIG_TIMEOUT, item(other)->nextcheck);
	EXPECT_EQ(VRL_LOC_QUEUE, item(other)->location);

	/* the host answers: the probe goes back to the normal pollers */
	host(1)->errors_from = 0;
	host(1)->disable_until = 0;
	requeue(probe, SUCCEED, (int)dc_test_now);
	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, item(probe)->poller_type);

	/* an item in the unreachable queue of a host that works again is sent back too */
	dc_test_now += CONFIG_TIMEOUT;
	// With the item's own mark cleared and the host without errors, nothing keeps it in this
	// queue. The take moves it to the normal one instead of handing it out.
	item(other)->unreachable = 0;
	EXPECT_EQ(0, batch.take(VRL_POLLER_TYPE_UNREACHABLE));
	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, item(other)->poller_type);
	EXPECT_EQ(2, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);
}

// After a network error the next check follows the hold of the host, not the delay of the item.
TEST_F(DCTest, NetworkErrorNextCheckIsDisableUntil)
{
	poller_batch batch;

	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_IPMI, "ipmi.sensor", 60, ",ipmi_sensor", ",'temp'");
	sync();

	EXPECT_EQ(VRL_POLLER_TYPE_IPMI, item(1)->poller_type);
	dc_test_now = item(1)->nextcheck;
	ASSERT_EQ(1, batch.take(VRL_POLLER_TYPE_IPMI));
	EXPECT_STREQ("temp", batch.items[0].ipmi_sensor);

	// IPMI has its own error fields in the host record, apart from those the agent tests above
	// use.
	host(1)->ipmi_errors_from = (int)dc_test_now;
	host(1)->ipmi_disable_until = (int)dc_test_now + 15;
	requeue(1, NETWORK_ERROR, (int)dc_test_now);

	EXPECT_EQ(VRL_POLLER_TYPE_UNREACHABLE, item(1)->poller_type);
	// 15 s from now is the host's ipmi_disable_until; the 60 s delay plays no part.
	EXPECT_EQ((int)dc_test_now + 15, item(1)->nextcheck);
}

// The schedule of a host behind a proxy is worked out on the clock of the proxy and then turned
// back into local time.
TEST_F(DCTest, ProxyClockDifferenceShiftsNextChecks)
{
	sql("insert into hosts (hostid,host,name,status) values (10,'proxy1','proxy1',5)");
	// The last argument puts the host behind proxy 10. The items use the internal keys that are
	// polled here in spite of the proxy.
	add_host(1, "alpha", 0, 10);
	add_item(1, 1, VRL_ITEM_TYPE_INTERNAL, "vorlan[host,,maintenance]", 60);
	sync();

	vrl_timespec_t diff = {5, 0};

	DCconfig_set_proxy_timediff(10, &diff);

	// The check is worked out for the proxy's time, now - 5, then moved back by 5 with one second
	// added: a result of 1000 there becomes 1006 here.
	EXPECT_EQ(calculate_item_nextcheck(1, VRL_ITEM_TYPE_INTERNAL, 60, nullptr, dc_test_now - 5) + 6,
			DCget_reachable_nextcheck(item(1), host(1), (int)dc_test_now));

	/* new items of the host are scheduled the same way */
	add_item(2, 1, VRL_ITEM_TYPE_INTERNAL, "vorlan[proxy,proxy1,lastaccess]", 30);
	sync();
	EXPECT_EQ(calculate_item_nextcheck(2, VRL_ITEM_TYPE_INTERNAL, 30, nullptr, dc_test_now - 5) + 6,
			item(2)->nextcheck);

	/* a proxy whose clock is as far off as a message can make it, either way: the shift
	 * is computed beyond the range of int and the result kept within it */
	diff = {INT_MIN, 0};
	DCconfig_set_proxy_timediff(10, &diff);
	// Taking INT_MIN away from the clock gives a value above the range of int, hence the 64-bit
	// casts. The + 1 is the same extra second as above.
	EXPECT_EQ(INT_MIN + 1 + (int64_t)calculate_item_nextcheck(1, VRL_ITEM_TYPE_INTERNAL, 60, nullptr,
			dc_test_now - (int64_t)INT_MIN), DCget_reachable_nextcheck(item(1), host(1), (int)dc_test_now));

	diff = {INT_MAX, 0};
	DCconfig_set_proxy_timediff(10, &diff);
	// The proxy's time is 0 here, so its next check plus INT_MAX would go past the range; the
	// result has to stop at INT_MAX.
	EXPECT_EQ(INT_MAX, DCget_reachable_nextcheck(item(1), host(1), INT_MAX));
}

// Items with the same seed and delay fall due together, so the seed is the interface where batches
// are possible and the item itself elsewhere.
TEST_F(DCTest, NextCheckSeeds)
{
	add_host(1, "alpha");
	sql("insert into interface (interfaceid,hostid,main,type,useip,ip,port,bulk) values"
			" (20,1,1,2,1,'10.1.1.1','161',1),(21,1,0,2,1,'10.1.1.1','161',0)");
	sync();

	// The seed depends on the cached interface, so the cache is held locked around the direct
	// calls.
	LOCK_CACHE;
	EXPECT_EQ(20u, get_item_nextcheck_seed(7, 20, VRL_ITEM_TYPE_SNMPV1, "x"));
	// Interface 21 does not allow bulk requests, so sharing a time would gain nothing and the item
	// id is used. An unknown interface, on the next line, is treated the same way.
	EXPECT_EQ(7u, get_item_nextcheck_seed(7, 21, VRL_ITEM_TYPE_SNMPV1, "x"));
	EXPECT_EQ(7u, get_item_nextcheck_seed(7, 99, VRL_ITEM_TYPE_SNMPV3, "x"));
	// JMX and ping items take the interface id as it is: 30 is not in the cache, yet it is
	// returned.
	EXPECT_EQ(30u, get_item_nextcheck_seed(7, 30, VRL_ITEM_TYPE_JMX, "x"));
	EXPECT_EQ(30u, get_item_nextcheck_seed(7, 30, VRL_ITEM_TYPE_SIMPLE, "icmppingsec[,5]"));
	EXPECT_EQ(7u, get_item_nextcheck_seed(7, 30, VRL_ITEM_TYPE_SIMPLE, "net.tcp.service[ftp]"));
	EXPECT_EQ(7u, get_item_nextcheck_seed(7, 30, VRL_ITEM_TYPE_AGENT, "agent.ping"));
	UNLOCK_CACHE;
}
