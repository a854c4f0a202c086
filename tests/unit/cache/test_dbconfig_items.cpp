// Synchronisation of items, triggers, dependencies, functions, global regular
// expressions and actions: type records, key index, poller kinds and the rules for new
// next checks, the items' trigger lists, the topological order of dependencies, the
// nonfunctional flag, the timers' lists, and removals.
#include "test_dbconfig_util.h"

#include "common/nextcheck.h"
#include "common/strpool.h"
#include "common/vrlregexp.h"
#include "common/settings.h"

// Drives the configuration cache through a test database: rows are written with sql() and helpers
// such as add_item(), sync() brings them into config_cache, and the checks then read the cached
// structures directly. Changes to the database show up in the cache only after the next sync(), so
// tests alternate between the two. dc_test_now is the clock that next checks are computed from,
// and some tests move it between passes to tell a kept time from a new one. Trigger tests build on
// a fixture that first prepares two hosts and six items.
template <typename T> static T *record(vrl_hashset_t *hs, uint64_t id)
{
	// The cast is unchecked, so T has to be the type stored in hs. An absent id gives nullptr,
	// which the removal checks compare against; checks that dereference the result at once need
	// the record to exist.
	return (T *)vrl_hashset_search(hs, &id);
}

// Looks an item up through the host-and-key index instead of by id. Comparing the result with
// item(id) shows that both hash sets lead to the same record, and nullptr means that the index has
// no such key.
static vrl_cached_item_t *item_by_key(uint64_t hostid, const char *key)
{
	vrl_cached_item_hk_t hk;
	const vrl_cached_item_hk_t *entry;

	// Only hostid and key are filled in; the item pointer stays unset, which works as long as the
	// index hashes and compares on these two alone.
	hk.hostid = hostid;
	hk.key = key;

	if (nullptr == (entry = (const vrl_cached_item_hk_t *)vrl_hashset_search(&config_cache->items_hk, &hk)))
		return nullptr;

	return entry->item;
}

/* ---- items -------------------------------------------------------------------------- */

TEST_F(DCTest, ItemsWithTheirTypeRecords)
{
	const vrl_strpool_t *pool = vrl_strpool_info();

	// This pass runs before the count is taken, so that strings pooled for the initial database
	// content belong to the baseline and do not look like leftovers at the end of the test.
	sync();
	int strings_before = pool->hashset->num_data;

	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping");
	add_item(2, 1, VRL_ITEM_TYPE_SNMPV2C, "ifIn[1]", 60, ",snmp_community,snmp_oid,port",
			",'public','IF-MIB::ifInOctets[{#X}]','1161'");
	add_item(3, 1, VRL_ITEM_TYPE_TRAPPER, "trap", 0, ",trapper_hosts", ",' 10.0.0.1 , 10.0.0.2 '");
	add_item(4, 1, VRL_ITEM_TYPE_CALCULATED, "calc", 60, ",params", ",'last(agent.ping)'");
	add_item(5, 1, VRL_ITEM_TYPE_AGENT_ACTIVE, "log[/var/log/x]", 30, ",logtimefmt", ",'yyyy'");
	sql("update items set value_type=2 where itemid=5");
	add_item(6, 1, VRL_ITEM_TYPE_AGENT, "vfs.fs.discovery", 3600, ",flags", ",1");
	add_item(7, 1, VRL_ITEM_TYPE_AGENT, "disabled.one");
	sql("update items set status=1 where itemid=7");
	add_item(8, 1, VRL_ITEM_TYPE_SSH, "ssh.run[x]", 60, ",authtype,username,password,publickey,privatekey,params",
			",1,'root','secret','id.pub','id','uptime'");
	add_item(9, 1, VRL_ITEM_TYPE_SNMPTRAP, "snmptrap.fallback", 0);
	add_item(10, 1, VRL_ITEM_TYPE_AGENT, "flex.item", 60, ",delay_flex,units,formula,multiplier,delta",
			",'10/1-7,00:00-24:00','B','8',1,1");
	sql("update items set value_type=0 where itemid=10");
	sync();

	EXPECT_EQ(10, config_cache->items.num_data);
	EXPECT_EQ(10, config_cache->items_hk.num_data);
	EXPECT_EQ(item(1), item_by_key(1, "agent.ping"));

	/* type records exist exactly for the items they belong to */
	EXPECT_EQ(1, config_cache->snmpitems.num_data);
	EXPECT_EQ(1, config_cache->trapitems.num_data);
	EXPECT_EQ(1, config_cache->calcitems.num_data);
	EXPECT_EQ(1, config_cache->logitems.num_data);
	EXPECT_EQ(1, config_cache->sshitems.num_data);
	EXPECT_EQ(1, config_cache->flexitems.num_data);
	// Ten items less two: item 5 was switched to value type 2 and item 6, the discovery rule,
	// holds text. Being disabled does not matter, so item 7 still has its numeric record.
	EXPECT_EQ(8, config_cache->numitems.num_data);
	EXPECT_STREQ("10.0.0.1,10.0.0.2",
			record<vrl_cached_trapitem_t>(&config_cache->trapitems, 3)->trapper_hosts);
	EXPECT_EQ(VRL_SNMP_OID_TYPE_MACRO, record<vrl_cached_snmpitem_t>(&config_cache->snmpitems, 2)->snmp_oid_type);
	EXPECT_EQ(1, record<vrl_cached_numitem_t>(&config_cache->numitems, 10)->multiplier);
	EXPECT_STREQ("B", record<vrl_cached_numitem_t>(&config_cache->numitems, 10)->units);
	EXPECT_EQ(1, config_cache->interface_snmpitems.num_data);

	/* a discovery rule holds text values */
	EXPECT_EQ(VRL_VALUE_TYPE_TEXT, item(6)->value_type);

	/* poller kinds and schedules */
	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, item(1)->poller_type);
	EXPECT_EQ(VRL_LOC_QUEUE, item(1)->location);
	// The expected time comes from the same calculation with the item's own id as first argument.
	// It matches only because dc_test_now has not moved since the pass.
	EXPECT_EQ(calculate_item_nextcheck(1, VRL_ITEM_TYPE_AGENT, 60, nullptr, dc_test_now), item(1)->nextcheck);
	EXPECT_EQ(VRL_NO_POLLER, item(3)->poller_type);
	EXPECT_EQ(VRL_LOC_NOWHERE, item(3)->location);
	EXPECT_EQ(VRL_NO_POLLER, item(5)->poller_type);
	EXPECT_EQ(VRL_NO_POLLER, item(7)->poller_type);
	EXPECT_EQ(0, item(7)->nextcheck);
	// The bits are a union over the host's items: one agent item is enough for the first and the
	// SNMP item 2 gives the second.
	EXPECT_EQ(VRL_HOST_ITEMS_AGENT | VRL_HOST_ITEMS_SNMP, host(1)->items_active);
	/* agent, SNMP, calculated, discovery rule, SSH and flexible items; not the trapper,
	 * active log, disabled and SNMP trap items */
	EXPECT_EQ(6, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);

	/* key and type changes */
	sql("update items set key_='agent.ping2' where itemid=1;"
			"update items set type=0,snmp_community='',snmp_oid='' where itemid=2;"
			"update items set delay_flex='' where itemid=10;"
			"delete from items where itemid in (3,9)");
	sync();

	// A rename has to remove the old index entry as well as add the new one; a stale entry would
	// still find the item under a key it no longer has.
	EXPECT_EQ(nullptr, item_by_key(1, "agent.ping"));
	EXPECT_EQ(item(1), item_by_key(1, "agent.ping2"));
	// Item 2 still exists but is no longer an SNMP item, so its type record has to go although the
	// item itself stays.
	EXPECT_EQ(0, config_cache->snmpitems.num_data);
	EXPECT_EQ(0, config_cache->trapitems.num_data);
	EXPECT_EQ(0, config_cache->flexitems.num_data);
	EXPECT_EQ(0, config_cache->interface_snmpitems.num_data);
	EXPECT_EQ(nullptr, item(3));
	// Ten entries less the deleted items 3 and 9; the renamed item 1 still counts once.
	EXPECT_EQ(8, config_cache->items_hk.num_data);

	/* everything gone: every pooled text released, every queue empty */
	sql("delete from items");
	sync();

	EXPECT_EQ(0, config_cache->items.num_data);
	EXPECT_EQ(0, config_cache->numitems.num_data);
	EXPECT_EQ(0, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);

	// Hosts and interfaces go as well, since the baseline was taken before any of them existed and
	// their texts would otherwise still count.
	sql("delete from interface;delete from hosts");
	sync();
	// num_data counts distinct pooled strings, so a text that was acquired but not released along
	// the way would leave the number above the baseline.
	EXPECT_EQ(strings_before, pool->hashset->num_data);
}

TEST_F(DCTest, ItemGlobalHistoryAndTrends)
{
	// With the global flags on, the housekeeping values 3 and 5 win over the item's own 30 and
	// 300.
	sql("update config set hk_history_mode=1,hk_history_global=1,hk_history=3,hk_trends_mode=1,"
			"hk_trends_global=1,hk_trends=5");
	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "a", 60, ",history,trends", ",30,300");
	sync();

	EXPECT_EQ(3, item(1)->history);
	EXPECT_EQ(5, record<vrl_cached_numitem_t>(&config_cache->numitems, 1)->trends);

	// Only the config row changes here, not the item's, yet the pass must give the item its own
	// periods back. The mode columns stay at 1, so the global flags alone make the difference.
	sql("update config set hk_history_global=0,hk_trends_global=0");
	sync();
	EXPECT_EQ(30, item(1)->history);
	EXPECT_EQ(300, record<vrl_cached_numitem_t>(&config_cache->numitems, 1)->trends);
}

// The clock moves on before the later passes, so a next check that is computed again starts from a
// newer time than one that was kept.
TEST_F(DCTest, NewNextCheckOnlyWhenTheScheduleChanges)
{
	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "a", 60);
	add_item(2, 1, VRL_ITEM_TYPE_AGENT, "b", 60);
	sync();

	int nextcheck = item(1)->nextcheck;

	/* the error text is not part of the schedule */
	dc_test_now += 7;
	sql("update items set error='broken' where itemid=1");
	sync();
	EXPECT_EQ(nextcheck, item(1)->nextcheck);

	sql("update items set delay=30 where itemid=1");
	sync();
	// The new time is counted from the current clock with the new delay of 30, not from the time
	// of the first pass.
	EXPECT_EQ(calculate_item_nextcheck(1, VRL_ITEM_TYPE_AGENT, 30, nullptr, dc_test_now), item(1)->nextcheck);
	EXPECT_EQ(30, item(1)->delay);

	/* a not-supported item keeps its check time when only the delay changes ... */
	item(2)->state = VRL_ITEM_STATE_NOTSUPPORTED;
	// The state was set in the cache only, which lasts because a pass does not reload it for a
	// known item. From here the variable holds the time of item 2, no longer that of item 1.
	nextcheck = item(2)->nextcheck;
	dc_test_now += 5;
	sql("update items set delay=20 where itemid=2");
	sync();
	EXPECT_EQ(nextcheck, item(2)->nextcheck);

	/* ... and follows a new refresh_unsupported */
	dc_test_now += 5;
	sql("update config set refresh_unsupported=300");
	sync();
	// For a not-supported item the refresh period of 300 is used in place of its own delay, which
	// is 20 by now.
	EXPECT_EQ(calculate_item_nextcheck(2, VRL_ITEM_TYPE_AGENT, 300, nullptr, dc_test_now), item(2)->nextcheck);

	/* the queue follows the new check times */
	const vrl_cached_item_t *first = (const vrl_cached_item_t *)vrl_binary_heap_find_min(
			&config_cache->queues[VRL_POLLER_TYPE_NORMAL])->data;
	// The heap's minimum has to be the earlier of the two items. If a pass changed nextcheck
	// without moving the item in the heap, the root could be the wrong one.
	EXPECT_EQ(std::min(item(1)->nextcheck, item(2)->nextcheck), first->nextcheck);

	/* a flexible interval counts as a schedule change */
	dc_test_now += 3;
	sql("update items set delay_flex='5/1-7,00:00-24:00' where itemid=1");
	sync();
	// The delay is still the 30 set earlier; only the flexible interval is new, and that alone
	// must lead to a new calculation.
	EXPECT_EQ(calculate_item_nextcheck(1, VRL_ITEM_TYPE_AGENT, 30, "5/1-7,00:00-24:00", dc_test_now),
			item(1)->nextcheck);
}

TEST_F(DCTest, ItemsOfAHostMovingToAProxy)
{
	// A proxy is a row of the hosts table too, here with status 5; host 1 is later tied to it
	// through proxy_hostid.
	sql("insert into hosts (hostid,host,name,status) values (10,'proxy1','proxy1',5)");
	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping");
	add_item(2, 1, VRL_ITEM_TYPE_CALCULATED, "calc", 60, ",params", ",'1'");
	// Items 3 and 4 have the same type and differ only in the key, so it is the key that decides
	// which of them the server keeps after the move.
	add_item(3, 1, VRL_ITEM_TYPE_INTERNAL, "vorlan[host,,maintenance]");
	add_item(4, 1, VRL_ITEM_TYPE_INTERNAL, "vorlan[items]");
	sync();

	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, item(1)->poller_type);
	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, item(4)->poller_type);

	// No item row is touched, so the pass has to work out the pollers of unchanged items again
	// because their host changed.
	sql("update hosts set proxy_hostid=10 where hostid=1");
	sync();

	EXPECT_EQ(VRL_NO_POLLER, item(1)->poller_type);
	EXPECT_EQ(VRL_LOC_NOWHERE, item(1)->location);
	EXPECT_EQ(VRL_NO_POLLER, item(4)->poller_type);
	/* what the server computes itself for proxied hosts stays with it */
	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, item(2)->poller_type);
	EXPECT_EQ(VRL_POLLER_TYPE_NORMAL, item(3)->poller_type);
	EXPECT_EQ(VRL_HOST_ITEMS_RESET, host(1)->items_active);
	// The calculated item 2 and the host maintenance item 3 remain; items 1 and 4 must have left
	// the heap, not just lost their poller type.
	EXPECT_EQ(2, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);

	/* the next pass sets the item bits again */
	sync();
	// Item 1 brings its agent bit back although the server no longer polls it; the calculated and
	// internal items add none.
	EXPECT_EQ(VRL_HOST_ITEMS_AGENT, host(1)->items_active);
}

TEST_F(DCTest, UnreachableItemStaysWithUnreachablePollers)
{
	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping");
	sync();

	/* a poller found the host unreachable */
	vrl_dc_item_t *items = (vrl_dc_item_t *)malloc(sizeof(vrl_dc_item_t));
	// Setting the clock to exactly the item's next check makes it due, so that the poller call
	// below can take it from the queue.
	dc_test_now = item(1)->nextcheck;
	ASSERT_EQ(1, DCconfig_get_poller_items(VRL_POLLER_TYPE_NORMAL, items));
	DCconfig_clean_items(items, nullptr, 1);
	free(items);

	uint64_t itemid = 1;
	unsigned char state = 0;
	int lastclock = (int)dc_test_now, errcode = TIMEOUT_ERROR;

	// The timeout error code is what sends the item to the unreachable pollers when it is handed
	// back. The check after it is an assertion because the rest of the test means nothing without
	// that state.
	DCrequeue_items(&itemid, &state, &lastclock, nullptr, nullptr, &errcode, 1);
	ASSERT_EQ(VRL_POLLER_TYPE_UNREACHABLE, item(1)->poller_type);

	// A new delay makes the pass schedule the item again, and this must not choose the poller
	// afresh from the item type, which would put it back with the normal ones.
	sql("update items set delay=120 where itemid=1");
	sync();

	EXPECT_EQ(VRL_POLLER_TYPE_UNREACHABLE, item(1)->poller_type);
	// Both queues are checked, since an item has to sit in exactly one of them: moving it without
	// removing the old entry would show up here.
	EXPECT_EQ(1, config_cache->queues[VRL_POLLER_TYPE_UNREACHABLE].elems_num);
	EXPECT_EQ(0, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);
}

TEST_F(DCTest, ItemsStateFromTheDatabaseOnlyWhenNew)
{
	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "a", 60, ",state,error,lastlogsize,mtime", ",1,'no such key',77,5");
	sync();

	// On the first load both state and db_state come from the column, along with the error text
	// and the log position.
	EXPECT_EQ(1, item(1)->state);
	EXPECT_EQ(1, item(1)->db_state);
	EXPECT_STREQ("no such key", item(1)->error);
	EXPECT_EQ(77u, item(1)->lastlogsize);
	EXPECT_EQ(5, item(1)->mtime);

	/* the cache holds what processes wrote since; the database column does not come back */
	DCconfig_set_item_db_state(1, 0, "");
	item(1)->state = 0;
	item(1)->lastlogsize = 100;
	sync();

	// The row still says state 1, lastlogsize 77 and 'no such key', so these checks fail if the
	// pass copies the columns over the cached values again.
	EXPECT_EQ(0, item(1)->state);
	EXPECT_EQ(0, item(1)->db_state);
	EXPECT_STREQ("", item(1)->error);
	EXPECT_EQ(100u, item(1)->lastlogsize);
}

/* ---- triggers, dependencies, functions ---------------------------------------------- */

class DCTriggerTest : public DCTest
{
protected:
	// Items 1 to 5 belong to host 1 and item 6 to host 2, which is added as not monitored; item 5
	// is disabled. Items 1 to 4 are thus the working ones, while 5 and 6 make a trigger
	// nonfunctional. The base SetUp() has to run first, as the helpers need the database it
	// prepares.
	void SetUp() override
	{
		DCTest::SetUp();
		add_host(1, "alpha");
		add_host(2, "beta", 1);

		for (uint64_t i = 1; i <= 6; i++)
			add_item(i, i <= 5 ? 1 : 2, VRL_ITEM_TYPE_AGENT, "key" + std::to_string(i));

		sql("update items set status=1 where itemid=5");
	}

	// The trigger "down" depends on "up": dep(1, 10, 11) means that a problem of 11 can suppress
	// 10.
	void dep(uint64_t id, uint64_t down, uint64_t up)
	{
		sql("insert into trigger_depends (triggerdepid,triggerid_down,triggerid_up) values (" + std::to_string(id) +
				"," + std::to_string(down) + "," + std::to_string(up) + ")");
	}

	/* a trigger with one function per item: {functionid} for item i is 100 * trigger + i */
	void trigger_on(uint64_t triggerid, std::initializer_list<uint64_t> itemids, const char *function = "last")
	{
		std::string expression;

		for (uint64_t itemid : itemids)
		{
			if (!expression.empty())
				expression += "+";

			// For trigger 10 on items 1 and 2 this builds "{1001}+{1002}>0". The ids must match
			// those given to add_function() below, and they stay unique only while item ids are
			// below 100.
			expression += "{" + std::to_string(100 * triggerid + itemid) + "}";
		}

		add_trigger(triggerid, expression + ">0");

		for (uint64_t itemid : itemids)
			add_function(100 * triggerid + itemid, itemid, triggerid, function);
	}
};

// Counts how often a trigger occurs in a list that ends with a null pointer. An item without
// triggers has no list at all, so a null list counts as empty.
static int count_in(vrl_cached_trigger_t **triggers, const vrl_cached_trigger_t *trigger)
{
	int n = 0;

	for (; nullptr != triggers && nullptr != *triggers; triggers++)
	{
		if (*triggers == trigger)
			n++;
	}

	return n;
}

TEST_F(DCTriggerTest, TriggersAndItemTriggerLists)
{
	trigger_on(10, {1, 2});
	trigger_on(11, {1});
	// Written out by hand because trigger_on() derives the function id from the item id and would
	// give two functions on item 3 the same one.
	add_trigger(12, "{1201}+{1202}>0");
	add_function(1201, 3, 12);
	add_function(1202, 3, 12);
	sql("update triggers set value=1,state=1,error='err',lastchange=55 where triggerid=10");
	sync();

	ASSERT_NE(nullptr, trigger(10));
	EXPECT_EQ(1, trigger(10)->value);
	EXPECT_EQ(1, trigger(10)->state);
	EXPECT_STREQ("err", trigger(10)->error);
	EXPECT_EQ(55, trigger(10)->lastchange);
	EXPECT_EQ(1, count_in(item(1)->triggers, trigger(10)));
	EXPECT_EQ(1, count_in(item(1)->triggers, trigger(11)));
	EXPECT_EQ(1, count_in(item(2)->triggers, trigger(10)));
	/* a trigger using an item twice is listed twice */
	EXPECT_EQ(2, count_in(item(3)->triggers, trigger(12)));
	EXPECT_EQ(nullptr, item(4)->triggers);
	// Two functions for trigger 10, one for 11 and two for 12.
	EXPECT_EQ(5, config_cache->functions.num_data);

	/* the value the server computed stays; description and priority follow the database */
	DCconfig_set_trigger_value(10, 0, 0, "", nullptr);
	// The database says value 1 while the cache was just set to 0, so the pass must take the new
	// description and priority from the row but leave the value alone.
	sql("update triggers set value=1,description='renamed',priority=5 where triggerid=10");
	sql("delete from functions where functionid=1002;delete from functions where triggerid=11;"
			"delete from triggers where triggerid=11");
	sync();

	EXPECT_EQ(0, trigger(10)->value);
	EXPECT_EQ(55, trigger(10)->lastchange);
	EXPECT_STREQ("renamed", trigger(10)->description);
	EXPECT_EQ(5, trigger(10)->priority);
	EXPECT_EQ(nullptr, trigger(11));
	EXPECT_EQ(1, count_in(item(1)->triggers, trigger(10)));
	// The list was shortened, not just cleared in place: the remaining trigger comes first and the
	// closing null follows it directly.
	EXPECT_EQ(nullptr, item(1)->triggers[1]);
	// Trigger 10 left this list because function 1002 is gone; the lists follow the function rows,
	// as the trigger's expression still names that id.
	EXPECT_EQ(0, count_in(item(2)->triggers, trigger(10)));
	EXPECT_EQ(3, config_cache->functions.num_data);
}

TEST_F(DCTriggerTest, DependencyOrderCyclesAndChecks)
{
	trigger_on(10, {1});
	trigger_on(11, {2});
	trigger_on(12, {3});
	trigger_on(20, {4});
	trigger_on(21, {4});
	// Two separate graphs: the chain 10 to 11 to 12, where 12 is the topmost master, and a cycle
	// between 20 and 21.
	dep(1, 10, 11);
	dep(2, 11, 12);
	dep(3, 20, 21);
	dep(4, 21, 20);

	std::string log_text;
	{
		// The capture covers just this pass, and its text is copied out before the object goes out
		// of scope at the closing brace.
		vrl_test_log_capture log(VRL_LOG_LEVEL_CRIT);

		sync();
		log_text = log.text();
	}

	// A trigger without masters has index 1 and a dependent one comes after its master, so sorting
	// by the index puts 12 before 11 before 10.
	EXPECT_EQ(1, trigger(12)->topoindex);
	EXPECT_EQ(2, trigger(11)->topoindex);
	EXPECT_EQ(3, trigger(10)->topoindex);
	EXPECT_NE(std::string::npos, log_text.find("trigger dependencies contain a cycle (triggerid:"));
	// No order is right within a cycle, so only a lower bound is checked: both were given an index
	// above that of a trigger without masters.
	EXPECT_LE(2, trigger(20)->topoindex);
	EXPECT_LE(2, trigger(21)->topoindex);

	EXPECT_EQ(SUCCEED, DCconfig_check_trigger_dependencies(10));

	/* a problem two levels up suppresses; unknown or disabled masters do not */
	DCconfig_set_trigger_value(12, VRL_TRIGGER_VALUE_PROBLEM, VRL_TRIGGER_STATE_NORMAL, "", nullptr);
	// Trigger 11 itself is fine, so the check for 10 has to go on through it to find the problem
	// of 12.
	EXPECT_EQ(FAIL, DCconfig_check_trigger_dependencies(10));
	EXPECT_EQ(FAIL, DCconfig_check_trigger_dependencies(11));
	// A trigger's own problem does not count against it; only its masters are looked at.
	EXPECT_EQ(SUCCEED, DCconfig_check_trigger_dependencies(12));

	DCconfig_set_trigger_value(12, VRL_TRIGGER_VALUE_PROBLEM, VRL_TRIGGER_STATE_UNKNOWN, "x", nullptr);
	EXPECT_EQ(SUCCEED, DCconfig_check_trigger_dependencies(10));

	/* dropping a dependency drops the node */
	sql("delete from trigger_depends where triggerdepid in (1,2)");
	sync();
	EXPECT_EQ(nullptr, record<vrl_cached_trigdep_t>(&config_cache->trigdeps, 10));
	EXPECT_EQ(nullptr, record<vrl_cached_trigdep_t>(&config_cache->trigdeps, 12));
	EXPECT_EQ(1, trigger(10)->topoindex);
	// The nodes of the cycle, 20 and 21, are left; those of 10, 11 and 12 went with the two
	// deleted dependencies.
	EXPECT_EQ(2, config_cache->trigdeps.num_data);
}

TEST_F(DCTriggerTest, LongAndTooDeepDependencyChains)
{
	/* 30 levels are ordered; 40 levels are cut with a message */
	for (uint64_t t = 1; t <= 30; t++)
	{
		add_trigger(t, "{" + std::to_string(1000 + t) + "}>0");
		add_function(1000 + t, 1, t);

		// Trigger t depends on t - 1, so the first one has no master and the index grows by one
		// with the id.
		if (1 < t)
			dep(t, t, t - 1);
	}

	sync();

	for (uint64_t t = 2; t <= 30; t++)
		EXPECT_EQ(trigger(t - 1)->topoindex + 1, trigger(t)->topoindex) << t;

	for (uint64_t t = 101; t <= 140; t++)
	{
		add_trigger(t, "{" + std::to_string(1000 + t) + "}>0");
		add_function(1000 + t, 2, t);

		if (101 < t)
			dep(t, t, t - 1);
	}

	sync();

	// Where the chain is cut the exact numbers are not fixed, so dependents are only required to
	// rank above 1.
	for (uint64_t t = 102; t <= 140; t++)
		EXPECT_LE(2, trigger(t)->topoindex) << t;

	/* a walk from the top of 40 levels stops at the depth limit */
	for (uint64_t t = 101; t <= 140; t++)
		trigger(t)->topoindex = 1;

	// Started only now, so that a message logged by the pass above cannot satisfy the check below.
	vrl_test_log_capture log(VRL_LOG_LEVEL_CRIT);

	// Trigger 140 is the far end of the chain, with 39 masters above it, so a walk from here runs
	// into the limit.
	EXPECT_LE(2, DCconfig_sort_triggers_topologically_rec(record<vrl_cached_trigdep_t>(&config_cache->trigdeps,
			140), 0));
	EXPECT_NE(std::string::npos, log.text().find("recursive trigger dependency is too deep (triggerid:"));
}

TEST_F(DCTriggerTest, NonfunctionalTriggersDoNotSuppress)
{
	// Trigger 10 is healthy and depends on both others: 11 uses the disabled item 5, and 12 uses
	// item 6 of the host that is not monitored.
	trigger_on(10, {1});
	trigger_on(11, {5});
	trigger_on(12, {6});
	dep(1, 10, 11);
	dep(2, 10, 12);
	sync();

	/* a disabled item, an item of a host that is not monitored */
	EXPECT_EQ(1, trigger(11)->nonfunctional);
	EXPECT_EQ(1, trigger(12)->nonfunctional);
	EXPECT_EQ(0, trigger(10)->nonfunctional);

	DCconfig_set_trigger_value(11, VRL_TRIGGER_VALUE_PROBLEM, VRL_TRIGGER_STATE_NORMAL, "", nullptr);
	DCconfig_set_trigger_value(12, VRL_TRIGGER_VALUE_PROBLEM, VRL_TRIGGER_STATE_NORMAL, "", nullptr);
	EXPECT_EQ(SUCCEED, DCconfig_check_trigger_dependencies(10));

	// Only item 5 is enabled. Trigger 11 becomes functional with the problem it already had in the
	// cache, so it starts to suppress 10, while 12 stays nonfunctional.
	sql("update items set status=0 where itemid=5");
	sync();
	EXPECT_EQ(0, trigger(11)->nonfunctional);
	EXPECT_EQ(FAIL, DCconfig_check_trigger_dependencies(10));
}

TEST_F(DCTriggerTest, TimeTriggersSplitByTimerProcess)
{
	// The fork count changes while no cache exists, because the lists of time triggers are kept
	// per timer process and the checks below need three. The fixture's rows are in the database
	// and have not been synchronised yet, so nothing is lost.
	free_configuration_cache();
	CONFIG_TIMER_FORKS = 3;
	init_configuration_cache();

	trigger_on(10, {1}, "nodata");
	trigger_on(11, {2}, "last");
	trigger_on(12, {1, 2}, "time");
	trigger_on(13, {3}, "now");
	sync();

	/* by trigger id modulo 3, sorted, one entry even with two time functions */
	ASSERT_EQ(1, config_cache->time_triggers[0].values_num);
	// 12 modulo 3 is 0. The trigger calls time() on items 1 and 2 but must be listed once, or its
	// timer would handle it twice.
	EXPECT_EQ(trigger(12), config_cache->time_triggers[0].values[0]);
	ASSERT_EQ(2, config_cache->time_triggers[1].values_num);
	// 10 and 13 both leave 1 when divided by 3, and the lower id comes first.
	EXPECT_EQ(trigger(10), config_cache->time_triggers[1].values[0]);
	EXPECT_EQ(trigger(13), config_cache->time_triggers[1].values[1]);
	// Trigger 11 would belong here, but last() does not depend on time, so the list stays empty.
	EXPECT_EQ(0, config_cache->time_triggers[2].values_num);
}

/* ---- expressions and actions -------------------------------------------------------- */

TEST_F(DCTest, GlobalRegularExpressions)
{
	// Expression 11 is inserted before 10 on purpose: the results are expected by expression id,
	// with '^hd' first and '^sd' second.
	sql("insert into regexps (regexpid,name) values (1,'disks'),(2,'nets');"
			"insert into expressions (expressionid,regexpid,expression,expression_type,exp_delimiter,"
				"case_sensitive) values (11,1,'^sd',3,',',1),(10,1,'^hd',0,'',0),(20,2,'^eth',1,',',0)");
	sync();

	vrl_vector_ptr_t expressions;

	vrl_vector_ptr_create(&expressions);
	DCget_expressions_by_name(&expressions, "disks");
	ASSERT_EQ(2, expressions.values_num);

	const vrl_expression_t *e0 = (const vrl_expression_t *)expressions.values[0];
	const vrl_expression_t *e1 = (const vrl_expression_t *)expressions.values[1];

	EXPECT_STREQ("disks", e0->name);
	EXPECT_STREQ("^sd", e1->expression);
	EXPECT_EQ(3, e1->expression_type);
	EXPECT_EQ(',', e1->exp_delimiter);
	EXPECT_EQ(1, e1->case_sensitive);
	// An empty delimiter column turns into a null character, not into a leftover or default
	// delimiter.
	EXPECT_EQ('\0', e0->exp_delimiter);
	// Frees the expressions and empties the vector but leaves it usable; without that the count of
	// 3 below would include the two from before.
	vrl_regexp_clean_expressions(&expressions);

	const char *names[] = {"nets", "none", "disks"};

	// One expression for "nets", none for the unknown name and two for "disks": a name that is not
	// found adds nothing and does not stop the others.
	DCget_expressions_by_names(&expressions, names, 3);
	EXPECT_EQ(3, expressions.values_num);
	vrl_regexp_clean_expressions(&expressions);

	sql("delete from expressions where regexpid=2;delete from expressions where expressionid=10");
	sync();
	// The row of "nets" is still in the database, but a regular expression left without any
	// expressions is not kept in the cache.
	EXPECT_EQ(1, config_cache->regexps.num_data);
	EXPECT_EQ(1, config_cache->expressions.num_data);

	DCget_expressions_by_name(&expressions, "nets");
	EXPECT_EQ(0, expressions.values_num);
	vrl_vector_ptr_destroy(&expressions);
}

TEST_F(DCTest, EnabledActionsWithConditions)
{
	sql("insert into actions (actionid,name,eventsource,evaltype,status,formula) values"
			" (1,'a1',0,3,0,'A and B'),(2,'a2',1,0,1,''),(3,'a3',2,1,0,'');"
			"insert into conditions (conditionid,actionid,conditiontype,operator,value) values"
			" (11,1,2,0,'13'),(10,1,3,2,'disk'),(20,2,1,0,'x'),(30,3,4,5,'y')");
	sync();

	// Action 2 has status 1 and is left out together with its condition 20, which leaves two
	// actions and three conditions.
	EXPECT_EQ(2, config_cache->actions.num_data);
	EXPECT_EQ(3, config_cache->action_conditions.num_data);

	vrl_vector_ptr_t actions;

	vrl_vector_ptr_create(&actions);
	vrl_dc_get_actions_eval(&actions);
	ASSERT_EQ(2, actions.values_num);

	for (int i = 0; i < actions.values_num; i++)
	{
		const vrl_action_eval_t *action = (const vrl_action_eval_t *)actions.values[i];

		// Actions are told apart by id, as are the conditions below, so the test does not rely on
		// the order in which they are returned.
		if (1 == action->actionid)
		{
			EXPECT_STREQ("A and B", action->formula);
			EXPECT_EQ(3, action->evaltype);
			// An assertion, because the loop below reads two elements without checking again.
			ASSERT_EQ(2, action->conditions.values_num);

			for (int j = 0; j < 2; j++)
			{
				const vrl_db_condition_t *c = (const vrl_db_condition_t *)action->conditions.values[j];

				EXPECT_EQ(1u, c->actionid);
				EXPECT_STREQ(10 == c->conditionid ? "disk" : "13", c->value);
				EXPECT_EQ(10 == c->conditionid ? 2 : 0, c->op);
			}
		}
		else
		{
			EXPECT_EQ(3u, action->actionid);
			EXPECT_EQ(2, action->eventsource);
			ASSERT_EQ(1, action->conditions.values_num);
		}

		// The caller owns the returned actions and frees them one by one; destroying the vector
		// afterwards releases only its own storage.
		vrl_action_eval_free((vrl_action_eval_t *)actions.values[i]);
	}

	vrl_vector_ptr_destroy(&actions);

	sql("update actions set status=1 where actionid=3");
	sync();
	EXPECT_EQ(1, config_cache->actions.num_data);
	// Condition 30 goes with its disabled action although its row still exists; conditions 10 and
	// 11 of action 1 remain.
	EXPECT_EQ(2, config_cache->action_conditions.num_data);
}
