// Copy-out records and accessors: complete item, host, interface, trigger and function
// copies, lookups by id and by host and key, the triggers of a history batch, trigger
// locks of history syncers and timers, delta items and the item state kept apart from
// the state last written to the database.
#include "test_dbconfig_util.h"

#include "common/strpool.h"

#include <memory>

namespace
{
// Pairs the item copies with their result codes, so that the strings inside the copies are
// released even when an ASSERT leaves the test early. new[] does not initialise the codes, so one
// of the DCconfig_get_* calls has to fill all num entries before the object goes out of scope.
struct item_copies
{
	std::unique_ptr<vrl_dc_item_t[]> items;
	std::unique_ptr<int[]> errcodes;
	size_t num;

	explicit item_copies(size_t n) : items(new vrl_dc_item_t[n]), errcodes(new int[n]), num(n)
	{
	}

	~item_copies()
	{
		// The destructor body runs before the unique_ptr members are destroyed, so both arrays
		// still exist while the contents of the copies are released.
		DCconfig_clean_items(items.get(), errcodes.get(), num);
	}
};
}  // namespace

// Host 1 with eight items of different types, whose ids and column values the tests below use as
// fixed numbers. A changed column here has to be changed in the expected values too.
class DCCopyTest : public DCTest
{
protected:
	void SetUp() override
	{
		// The order matters: the base fixture comes first, then the host, then interface 20, which
		// items 1 and 8 are pointed at, and last the sync that loads the rows into the cache.
		DCTest::SetUp();
		add_host(1, "alpha");
		sql("update hosts set ipmi_authtype=2,ipmi_privilege=3,ipmi_username='admin',ipmi_password='ipmisecret',"
				"error='agent err',maintenance_status=1,maintenance_type=0,maintenance_from=77 where hostid=1;"
				"insert into host_inventory (hostid,inventory_mode) values (1,1);"
				"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port,bulk) values"
				" (20,1,1,2,0,'10.1.1.1','snmp.alpha','161',1)");

		// The item's port 1161 differs from port 161 of interface 20, so a test can tell which of
		// the two a copy took. The null valuemapid is there to be read back as 0.
		add_item(1, 1, VRL_ITEM_TYPE_SNMPV3, "ifIn[1]", 60,
				",snmp_oid,port,snmpv3_securityname,snmpv3_securitylevel,snmpv3_authpassphrase,"
				"snmpv3_privpassphrase,snmpv3_authprotocol,snmpv3_privprotocol,snmpv3_contextname,units,"
				"formula,multiplier,delta,history,trends,valuemapid,inventory_link,delay_flex",
				",'1.3.6.1.2.1.2.2.1.10.1','1161','user',2,'authpass','privpass',1,1,'ctx','bps','8',1,1,"
				"7,30,null,5,'10/1-7,00:00-24:00'");
		add_item(2, 1, VRL_ITEM_TYPE_AGENT, "agent.port", 60, ",port", ",'99'");
		add_item(3, 1, VRL_ITEM_TYPE_CALCULATED, "calc", 60, ",params", ",'last(agent.port)*2'");
		add_item(4, 1, VRL_ITEM_TYPE_DB_MONITOR, "db.odbc.select[x,dsn]", 60, ",params,username,password",
				",'select 1','dbuser','dbpass'");
		add_item(5, 1, VRL_ITEM_TYPE_TELNET, "telnet.run[x]", 60, ",params,username,password",
				",'uptime','tuser','tpass'");
		add_item(6, 1, VRL_ITEM_TYPE_TRAPPER, "trap", 0, ",trapper_hosts", ",'10.0.0.1'");
		add_item(7, 1, VRL_ITEM_TYPE_AGENT_ACTIVE, "log[/var/log/x]", 30, ",logtimefmt,lastlogsize,mtime",
				",'yyyy',123,45");
		// add_item() has no argument for the value type or the interface, so both are set
		// afterwards. Item 6 loses its interface and becomes the case of an item without one.
		sql("update items set value_type=2 where itemid=7;update items set interfaceid=20 where itemid=1;"
				"update items set interfaceid=null where itemid=6");
		// The counterpart of item 1: an SNMP item on the same interface without a port of its own,
		// whose copy must show the interface's 161.
		add_item(8, 1, VRL_ITEM_TYPE_SNMPV2C, "snmp.noport", 60, ",snmp_community,snmp_oid", ",'public','1.3'");
		sql("update items set interfaceid=20 where itemid=8");
		sync();
	}
};

/* the copies of history batches (history syncers, function evaluation) are the complete
 * copy's common and value-type members and its host's id, name and status, across hosts
 * and with ids that fail */
TEST_F(DCCopyTest, HistoryItemCopiesMatchTheCompleteCopies)
{
	add_host(2, "beta");
	// The error text and the TLS columns belong to the host part of the complete copy only; the
	// comparison below does not ask the history copy for them.
	sql("update hosts set error='beta err',tls_connect=2,tls_psk_identity='pskid',"
			"tls_psk='0123456789abcdef0123456789abcdef' where hostid=2");
	add_item(9, 2, VRL_ITEM_TYPE_TRAPPER, "beta.num", 0, ",units,formula,multiplier,delta,trends",
			",'B','2',1,2,90");
	add_item(10, 2, VRL_ITEM_TYPE_TRAPPER, "beta.log", 0, ",logtimefmt", ",'hh:mm'");
	sql("update items set value_type=2,error='log err' where itemid=10;"
			"update items set value_type=4 where itemid=2");
	add_item(11, 1, VRL_ITEM_TYPE_TRAPPER, "alpha.again", 0, "", "");
	sync();

	// The ids go from alpha (1, 2, 7) to beta (9, 10) and back to alpha (11), so a host part
	// carried over from the preceding item would show. 98 and 99 do not exist and must fail in
	// both calls.
	uint64_t itemids[] = {1, 2, 7, 9, 10, 11, 98, 99};
	const size_t num = sizeof(itemids) / sizeof(itemids[0]);
	item_copies full(num), part(num);

	DCconfig_get_items_by_itemids(full.items.get(), itemids, full.errcodes.get(), num);
	DCconfig_get_history_items_by_itemids(part.items.get(), itemids, part.errcodes.get(), num);

	for (size_t i = 0; i < num; i++)
	{
		SCOPED_TRACE(itemids[i]);
		// This has to stop the test: if only one of the calls found the item, the comparisons
		// below would read a copy that was never filled.
		ASSERT_EQ(full.errcodes[i], part.errcodes[i]);

		if (SUCCEED != full.errcodes[i])
			continue;

		const vrl_dc_item_t &f = full.items[i], &p = part.items[i];

		EXPECT_EQ(f.host.hostid, p.host.hostid);
		EXPECT_STREQ(f.host.host, p.host.host);
		EXPECT_EQ(f.host.status, p.host.status);

		/* only an item that fills an inventory field needs its host's inventory mode */
		EXPECT_EQ(f.inventory_link, p.inventory_link);
		if (0 != f.inventory_link)
		{
			EXPECT_EQ(f.host.inventory_mode, p.host.inventory_mode);
		}

		EXPECT_EQ(f.itemid, p.itemid);
		EXPECT_STREQ(f.key_orig, p.key_orig);
		EXPECT_EQ(f.value_type, p.value_type);
		EXPECT_EQ(f.history, p.history);
		EXPECT_EQ(f.lastlogsize, p.lastlogsize);
		EXPECT_EQ(f.mtime, p.mtime);
		EXPECT_STREQ(f.error, p.error);
		EXPECT_EQ(f.trends, p.trends);
		EXPECT_EQ(f.delta, p.delta);
		EXPECT_EQ(f.multiplier, p.multiplier);
		// The macro makes a null formula compare equal to an empty one, so the check on the next
		// line is what tells an absent formula from an empty text.
		EXPECT_STREQ(VRL_NULL2EMPTY_STR(f.formula), VRL_NULL2EMPTY_STR(p.formula));
		EXPECT_EQ(nullptr == f.formula, nullptr == p.formula);
		EXPECT_STREQ(VRL_NULL2EMPTY_STR(f.units), VRL_NULL2EMPTY_STR(p.units));
		EXPECT_STREQ(f.logtimefmt, p.logtimefmt);
	}

	// Fixed values as well, because the loop would also pass if both calls made the same mistake.
	// The indexes are positions in itemids: 3 is item 9, 4 is item 10, 5 is item 11 and 6 is the
	// missing 98.
	EXPECT_STREQ("beta", part.items[3].host.host);
	EXPECT_STREQ("B", part.items[3].units);
	EXPECT_STREQ("hh:mm", part.items[4].logtimefmt);
	EXPECT_STREQ("log err", part.items[4].error);
	EXPECT_STREQ("alpha", part.items[5].host.host);
	EXPECT_EQ(FAIL, part.errcodes[6]);
}

TEST_F(DCCopyTest, ItemCopiesAreComplete)
{
	// Ids 1 to 8 stand in order, so items[n] is item n + 1: items[7] is item 8. The ninth entry,
	// 99, is the id that is not found.
	item_copies c(9);
	uint64_t itemids[9] = {1, 2, 3, 4, 5, 6, 7, 8, 99};

	DCconfig_get_items_by_itemids(c.items.get(), itemids, c.errcodes.get(), c.num);

	for (int i = 0; i < 8; i++)
		ASSERT_EQ(SUCCEED, c.errcodes[i]) << i;

	EXPECT_EQ(FAIL, c.errcodes[8]);

	const vrl_dc_item_t &snmp = c.items[0];

	/* the host part */
	EXPECT_EQ(1u, snmp.host.hostid);
	EXPECT_STREQ("alpha", snmp.host.host);
	EXPECT_STREQ("alpha visible", snmp.host.name);
	EXPECT_EQ(2, snmp.host.ipmi_authtype);
	EXPECT_EQ(3, snmp.host.ipmi_privilege);
	EXPECT_STREQ("admin", snmp.host.ipmi_username);
	EXPECT_STREQ("ipmisecret", snmp.host.ipmi_password);
	EXPECT_STREQ("agent err", snmp.host.error);
	EXPECT_EQ(1, snmp.host.inventory_mode);
	EXPECT_EQ(1, snmp.host.maintenance_status);
	EXPECT_EQ(77, snmp.host.maintenance_from);

	/* the item part */
	EXPECT_STREQ("ifIn[1]", snmp.key_orig);
	// The copy fills the _orig members with the configured text and leaves their counterparts
	// null; the same is checked for the SNMP members and the password below.
	EXPECT_EQ(nullptr, snmp.key);
	EXPECT_EQ(VRL_ITEM_TYPE_SNMPV3, snmp.type);
	EXPECT_EQ(60, snmp.delay);
	// The check time is worked out in the cache and has no fixed number here, so it is compared
	// with the cached item itself.
	EXPECT_EQ(item(1)->nextcheck, snmp.nextcheck);
	EXPECT_EQ(7, snmp.history);
	EXPECT_EQ(30, snmp.trends);
	EXPECT_EQ(5, snmp.inventory_link);
	EXPECT_EQ(0u, snmp.valuemapid);
	EXPECT_EQ(1, snmp.multiplier);
	EXPECT_EQ(1, snmp.delta);
	EXPECT_STREQ("8", snmp.formula);
	EXPECT_STREQ("bps", snmp.units);
	EXPECT_STREQ("10/1-7,00:00-24:00", snmp.delay_flex);
	EXPECT_STREQ("1.3.6.1.2.1.2.2.1.10.1", snmp.snmp_oid_orig);
	EXPECT_STREQ("user", snmp.snmpv3_securityname_orig);
	EXPECT_EQ(2, snmp.snmpv3_securitylevel);
	EXPECT_STREQ("authpass", snmp.snmpv3_authpassphrase_orig);
	EXPECT_STREQ("privpass", snmp.snmpv3_privpassphrase_orig);
	EXPECT_EQ(1, snmp.snmpv3_authprotocol);
	EXPECT_STREQ("ctx", snmp.snmpv3_contextname_orig);
	EXPECT_EQ(nullptr, snmp.snmp_oid);
	EXPECT_EQ(nullptr, snmp.snmpv3_securityname);
	EXPECT_EQ(nullptr, snmp.snmpv3_authpassphrase);
	EXPECT_EQ(nullptr, snmp.snmpv3_contextname);
	EXPECT_STREQ("", snmp.error);

	/* the interface part: an SNMP item's own port wins */
	EXPECT_EQ(20u, snmp.interface.interfaceid);
	EXPECT_STREQ("1161", snmp.interface.port_orig);
	// A comparison of pointers, not of text: addr is no string of its own but refers to dns_orig,
	// because interface 20 has useip 0. The agent item below has it refer to ip_orig in the same
	// way.
	EXPECT_EQ(snmp.interface.dns_orig, snmp.interface.addr);
	EXPECT_STREQ("snmp.alpha", snmp.interface.addr);
	EXPECT_EQ(0, snmp.interface.useip);
	// Only the text port_orig is filled by the copy; the numeric port stays 0 although the text is
	// "1161".
	EXPECT_EQ(0, snmp.interface.port);
	EXPECT_STREQ("161", c.items[7].interface.port_orig);

	/* an agent item keeps its interface's port */
	EXPECT_STREQ("10050", c.items[1].interface.port_orig);
	EXPECT_EQ(c.items[1].interface.ip_orig, c.items[1].interface.addr);

	EXPECT_STREQ("last(agent.port)*2", c.items[2].params);
	EXPECT_STREQ("select 1", c.items[3].params);
	EXPECT_STREQ("dbuser", c.items[3].username_orig);
	EXPECT_STREQ("dbpass", c.items[3].password_orig);
	EXPECT_EQ(nullptr, c.items[3].password);
	EXPECT_STREQ("uptime", c.items[4].params);
	EXPECT_STREQ("tuser", c.items[4].username_orig);
	EXPECT_STREQ("10.0.0.1", c.items[5].trapper_hosts);

	/* an item without interface */
	EXPECT_EQ(0u, c.items[5].interface.interfaceid);
	// Without an interface the copy still gets defined values: useip is 1 and addr is an empty
	// string, not null.
	EXPECT_EQ(1, c.items[5].interface.useip);
	EXPECT_STREQ("", c.items[5].interface.addr);

	EXPECT_STREQ("yyyy", c.items[6].logtimefmt);
	EXPECT_EQ(123u, c.items[6].lastlogsize);
	EXPECT_EQ(45, c.items[6].mtime);
}

TEST_F(DCCopyTest, CalculatedItemWithoutFormulaRecord)
{
	// The test changes the shared cache by hand, so it holds the cache lock from the search to the
	// removal.
	LOCK_CACHE;
	uint64_t itemid = 3;
	vrl_cached_calcitem_t *calcitem = (vrl_cached_calcitem_t *)vrl_hashset_search(&config_cache->calcitems, &itemid);
	// The string is released before the record is removed, since the record holds the pointer to
	// it.
	vrl_strpool_release(calcitem->params);
	vrl_hashset_remove_direct(&config_cache->calcitems, calcitem);
	UNLOCK_CACHE;

	item_copies c(1);

	DCconfig_get_items_by_itemids(c.items.get(), &itemid, c.errcodes.get(), 1);
	ASSERT_EQ(SUCCEED, c.errcodes[0]);
	// The missing record must give an empty string: code that reads params of a calculated item
	// then needs no null check.
	ASSERT_NE(nullptr, c.items[0].params);
	EXPECT_STREQ("", c.items[0].params);
}

TEST_F(DCCopyTest, ItemsByHostAndKey)
{
	// Both known and unknown hosts and keys in one call: each result stays at the position of its
	// pair, and the two failures in the middle do not shift the last one.
	vrl_host_key_t keys[4] = {{"alpha", "agent.port"}, {"alpha", "nokey"}, {"nohost", "agent.port"},
			{"alpha", "calc"}};
	item_copies c(4);

	DCconfig_get_items_by_keys(c.items.get(), keys, c.errcodes.get(), c.num);

	EXPECT_EQ(SUCCEED, c.errcodes[0]);
	EXPECT_EQ(2u, c.items[0].itemid);
	EXPECT_STREQ("alpha", c.items[0].host.host);
	EXPECT_EQ(FAIL, c.errcodes[1]);
	EXPECT_EQ(FAIL, c.errcodes[2]);
	EXPECT_EQ(SUCCEED, c.errcodes[3]);
	EXPECT_EQ(3u, c.items[3].itemid);
}

TEST_F(DCCopyTest, StateAndDatabaseStateAreKeptApart)
{
	/* a poller reports "not supported": the cached state changes at once ... */
	vrl_dc_item_t *items = (vrl_dc_item_t *)malloc(sizeof(vrl_dc_item_t));

	// Moves the clock well past the item's next check, so that the poller queue hands it out.
	dc_test_now = item(2)->nextcheck + 1000;

	// Takes items until none is due. Each one is put back with the current time as its last check;
	// without that the queue would not give the items back their later turns. The buffer has room
	// for one record, so this poller type must hand out no more than one per call.
	while (0 != DCconfig_get_poller_items(VRL_POLLER_TYPE_NORMAL, items))
	{
		// The id is saved first because the copy is cleaned before the item is put back.
		uint64_t itemid = items[0].itemid;
		unsigned char state = (2 == itemid ? VRL_ITEM_STATE_NOTSUPPORTED : VRL_ITEM_STATE_NORMAL);
		int lastclock = (int)dc_test_now, errcode = (2 == itemid ? NOTSUPPORTED : SUCCEED);

		DCconfig_clean_items(items, nullptr, 1);
		DCrequeue_items(&itemid, &state, &lastclock, nullptr, nullptr, &errcode, 1);
	}

	free(items);

	/* ... while the state written to the database is still the old one, so that the history
	 * synchronisation sees the transition */
	item_copies c(1);
	uint64_t itemid = 2;

	DCconfig_get_items_by_itemids(c.items.get(), &itemid, c.errcodes.get(), 1);
	ASSERT_EQ(SUCCEED, c.errcodes[0]);
	EXPECT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, c.items[0].state);
	EXPECT_EQ(VRL_ITEM_STATE_NORMAL, c.items[0].db_state);

	// Stands for the history syncer after it has written the transition: the cached database state
	// catches up with the state, and the error text is stored with it.
	DCconfig_set_item_db_state(2, VRL_ITEM_STATE_NOTSUPPORTED, "Unsupported item key.");
	EXPECT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, item(2)->db_state);
	EXPECT_STREQ("Unsupported item key.", item(2)->error);

	/* the next synchronisation keeps both */
	sync();
	// No statement of this test writes the new state to the items table, so the values seen after
	// the sync are those the cache kept.
	EXPECT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, item(2)->state);
	EXPECT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, item(2)->db_state);
}

TEST_F(DCCopyTest, SnmpTrapItemsOfAnInterface)
{
	add_item(30, 1, VRL_ITEM_TYPE_SNMPTRAP, "snmptrap[link]", 0);
	add_item(31, 1, VRL_ITEM_TYPE_SNMPTRAP, "snmptrap.fallback", 0);
	add_item(32, 1, VRL_ITEM_TYPE_SNMPTRAP, "snmptrap[off]", 0);
	add_item(33, 1, VRL_ITEM_TYPE_SNMPTRAP, "snmptrap[unsupported]", 0);
	sql("update items set interfaceid=20 where itemid in (30,31,32,33);update items set status=1 where itemid=32");
	sync();
	// Set in the cache directly and after the sync. The second sync below leaves it as it is,
	// which the drop from 3 to 2 items depends on.
	item(33)->state = VRL_ITEM_STATE_NOTSUPPORTED;

	vrl_dc_item_t *items = nullptr;
	size_t n = DCconfig_get_snmp_items_by_interfaceid(20, &items);

	// Items 30, 31 and 33: the disabled 32 is left out, while the unsupported 33 still counts as
	// long as unsupported items are refreshed.
	EXPECT_EQ(3u, n);
	DCconfig_clean_items(items, nullptr, n);
	vrl_free(items);

	/* not supported and not refreshed, or in maintenance without data: left out */
	sql("update config set refresh_unsupported=0");
	sync();
	n = DCconfig_get_snmp_items_by_interfaceid(20, &items);
	// With the refresh of unsupported items switched off, 33 goes too and 30 and 31 remain.
	EXPECT_EQ(2u, n);
	DCconfig_clean_items(items, nullptr, n);
	vrl_free(items);

	host(1)->maintenance_type = MAINTENANCE_TYPE_NODATA;
	EXPECT_EQ(0u, DCconfig_get_snmp_items_by_interfaceid(20, &items));
	vrl_free(items);
	EXPECT_EQ(0u, DCconfig_get_snmp_items_by_interfaceid(99, &items));
}

/* ---- triggers and functions ----------------------------------------------------------- */

TEST_F(DCCopyTest, TriggerAndFunctionCopies)
{
	add_trigger(10, "{100}>5 and {101}<1");
	add_function(100, 2, 10, "last", "#1");
	add_function(101, 3, 10, "avg", "5m");
	sql("update triggers set error='bad',lastchange=42,type=1,priority=4 where triggerid=10");
	sync();

	vrl_dc_trigger_t triggers[2];
	uint64_t triggerids[2] = {10, 11};
	int errcodes[2];

	DCconfig_get_triggers_by_triggerids(triggers, triggerids, errcodes, 2);
	ASSERT_EQ(SUCCEED, errcodes[0]);
	EXPECT_EQ(FAIL, errcodes[1]);
	EXPECT_STREQ("trigger 10", triggers[0].description);
	EXPECT_STREQ("{100}>5 and {101}<1", triggers[0].expression_orig);
	EXPECT_EQ(nullptr, triggers[0].expression);
	EXPECT_EQ(nullptr, triggers[0].new_error);
	EXPECT_STREQ("bad", triggers[0].error);
	EXPECT_EQ(42, triggers[0].lastchange);
	EXPECT_EQ(4, triggers[0].priority);
	EXPECT_EQ(1, triggers[0].type);
	EXPECT_EQ(1, triggers[0].topoindex);
	// The members for the result of an evaluation start out neutral: the new value is unknown, the
	// time is 0 and new_error is null, whatever the cached trigger holds.
	EXPECT_EQ(VRL_TRIGGER_VALUE_UNKNOWN, triggers[0].new_value);
	EXPECT_EQ(0, triggers[0].timespec.sec);
	DCconfig_clean_triggers(triggers, errcodes, 2);

	vrl_dc_function_t functions[3];
	// Neither sorted nor complete: the copies must come back in the order asked for, with the
	// unknown 999 failing in its own place.
	uint64_t functionids[3] = {101, 999, 100};
	int ferrcodes[3];

	DCconfig_get_functions_by_functionids(functions, functionids, ferrcodes, 3);
	ASSERT_EQ(SUCCEED, ferrcodes[0]);
	EXPECT_EQ(FAIL, ferrcodes[1]);
	EXPECT_STREQ("avg", functions[0].function);
	EXPECT_STREQ("5m", functions[0].parameter);
	/* one block: the parameter follows the name */
	EXPECT_EQ(functions[0].function + 4, functions[0].parameter);
	EXPECT_EQ(10u, functions[2].triggerid);
	EXPECT_EQ(2u, functions[2].itemid);
	DCconfig_clean_functions(functions, ferrcodes, 3);

	/* the evaluator's value goes back into the cache */
	int lastchange = 1000;

	// The empty error text replaces the 'bad' that was loaded from the database.
	DCconfig_set_trigger_value(10, VRL_TRIGGER_VALUE_PROBLEM, VRL_TRIGGER_STATE_NORMAL, "", &lastchange);
	EXPECT_EQ(VRL_TRIGGER_VALUE_PROBLEM, trigger(10)->value);
	EXPECT_EQ(1000, trigger(10)->lastchange);
	EXPECT_STREQ("", trigger(10)->error);
}

TEST_F(DCCopyTest, TriggersOfAHistoryBatch)
{
	add_trigger(10, "{100}+{101}>0");
	add_function(100, 2, 10);
	add_function(101, 3, 10);
	add_trigger(11, "{110}>0", TRIGGER_STATUS_DISABLED);
	add_function(110, 2, 11);
	sync();

	vrl_hashset_t trigger_info;
	vrl_vector_ptr_t trigger_order;
	// The newest time comes first, so taking the last item seen would give 10 instead of 20. Item
	// 4 has the latest time of all, 30, but no function of a trigger and must not count.
	uint64_t itemids[3] = {3, 2, 4};
	vrl_timespec_t timespecs[3] = {{20, 5}, {10, 0}, {30, 0}};
	char err0[] = "error at 20", err1[] = "error at 10", err2[] = "none";
	char *errors[3] = {err0, err1, err2};

	vrl_hashset_create(&trigger_info, 10, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
	vrl_vector_ptr_create(&trigger_order);

	DCconfig_get_triggers_by_itemids(&trigger_info, &trigger_order, itemids, timespecs, errors, 3);

	/* one copy, the disabled trigger left out, the newest time and its error */
	ASSERT_EQ(1, trigger_order.values_num);

	const vrl_dc_trigger_t *t = (const vrl_dc_trigger_t *)trigger_order.values[0];

	EXPECT_EQ(10u, t->triggerid);
	EXPECT_EQ(20, t->timespec.sec);
	EXPECT_EQ(5, t->timespec.ns);
	EXPECT_STREQ("error at 20", t->new_error);

	DCfree_triggers(&trigger_order);
	EXPECT_EQ(0, trigger_order.values_num);
	vrl_vector_ptr_destroy(&trigger_order);
	vrl_hashset_destroy(&trigger_info);
}

TEST_F(DCCopyTest, HistorySyncersLockTriggers)
{
	add_trigger(10, "{100}+{101}>0");
	add_function(100, 2, 10);
	add_function(101, 3, 10);
	add_trigger(11, "{110}>0");
	add_function(110, 4, 11);
	sync();

	// Items 2 and 3 share trigger 10, item 4 has trigger 11 and item 6 has none. An item without
	// triggers has nothing to wait for, so 2, 4 and 6 make up the expected 3.
	vrl_hc_item_t hc[4] = {{2, 0, nullptr, nullptr}, {3, 0, nullptr, nullptr}, {4, 0, nullptr, nullptr},
			{6, 0, nullptr, nullptr}};
	vrl_vector_ptr_t batch;
	vrl_vector_uint64_t triggerids;

	vrl_vector_ptr_create(&batch);
	vrl_vector_uint64_create(&triggerids);

	// By reference, because the vector stores the addresses and the call writes each status back
	// into hc.
	for (auto &h : hc)
		vrl_vector_ptr_append(&batch, &h);

	/* two items of one trigger in one batch: the second waits */
	EXPECT_EQ(3, DCconfig_lock_triggers_by_history_items(&batch, &triggerids));
	EXPECT_EQ(VRL_HC_ITEM_STATUS_NORMAL, hc[0].status);
	EXPECT_EQ(VRL_HC_ITEM_STATUS_BUSY, hc[1].status);
	EXPECT_EQ(VRL_HC_ITEM_STATUS_NORMAL, hc[2].status);
	ASSERT_EQ(2, triggerids.values_num);
	EXPECT_EQ(1, trigger(10)->locked);
	EXPECT_EQ(1, trigger(11)->locked);

	/* another syncer meanwhile gets nothing of these */
	vrl_vector_uint64_t other;
	vrl_hc_item_t hc2 = {3, 0, nullptr, nullptr};
	vrl_vector_ptr_t batch2;

	vrl_vector_uint64_create(&other);
	vrl_vector_ptr_create(&batch2);
	vrl_vector_ptr_append(&batch2, &hc2);
	// Item 3 needs trigger 10, which the first batch holds. A refused item must not add ids to the
	// list, or its owner would later unlock a trigger it never locked.
	EXPECT_EQ(0, DCconfig_lock_triggers_by_history_items(&batch2, &other));
	EXPECT_EQ(0, other.values_num);

	DCconfig_unlock_triggers(&triggerids);
	EXPECT_EQ(0, trigger(10)->locked);
	// Back to the initial status before the entry is offered again, as a refused item is marked
	// busy.
	hc2.status = 0;
	EXPECT_EQ(1, DCconfig_lock_triggers_by_history_items(&batch2, &other));
	DCconfig_unlock_all_triggers();
	EXPECT_EQ(0, trigger(10)->locked);

	vrl_vector_uint64_destroy(&other);
	vrl_vector_ptr_destroy(&batch2);
	vrl_vector_uint64_destroy(&triggerids);
	vrl_vector_ptr_destroy(&batch);
}

TEST_F(DCCopyTest, TimeBasedTriggerBatches)
{
	// Functions 110 to 115 belong to triggers 10 to 15 and watch item 2, so trigger 10 reads
	// "{$LIMIT}<{110}".
	for (uint64_t t = 10; t <= 15; t++)
	{
		add_trigger(t, "{$LIMIT}<{" + std::to_string(100 + t) + "}");
		add_function(100 + t, 2, t, "nodata", "5m");
	}

	/* a trigger whose time function's item is disabled does not qualify */
	add_item(40, 1, VRL_ITEM_TYPE_AGENT, "off");
	sql("update items set status=1 where itemid=40");
	add_trigger(16, "{116}=1");
	add_function(116, 40, 16, "nodata", "5m");
	sync();

	vrl_dc_trigger_t *trigger_info = nullptr;
	vrl_vector_ptr_t trigger_order;
	std::vector<int> sizes;
	std::vector<uint64_t> seen;

	vrl_vector_ptr_create(&trigger_order);

	/* the timer holds trigger 13 already */
	trigger(13)->locked = 1;

	do
	{
		// At most two triggers per call. With 13 locked the batches are 10 and 11, then 12 and 14,
		// then 15 and finally none, which ends the loop. The same buffer goes into each call, so
		// entries of an earlier batch must not be used after the next one.
		DCconfig_get_time_based_triggers(&trigger_info, &trigger_order, 2, 1);
		sizes.push_back(trigger_order.values_num);

		for (int i = 0; i < trigger_order.values_num; i++)
		{
			const vrl_dc_trigger_t *t = (const vrl_dc_trigger_t *)trigger_order.values[i];

			seen.push_back(t->triggerid);
			EXPECT_EQ(1, trigger(t->triggerid)->locked);
			EXPECT_EQ((int)dc_test_now, t->timespec.sec);
		}
	}
	while (0 != trigger_order.values_num);

	EXPECT_EQ((std::vector<int>{2, 2, 1, 0}), sizes);
	EXPECT_EQ((std::vector<uint64_t>{10, 11, 12, 14, 15}), seen);

	/* every batch was released by the call after it */
	for (uint64_t t : {10, 11, 12, 14, 15})
		EXPECT_EQ(0, trigger(t)->locked) << t;

	// The release between batches covers only the triggers handed out here; the lock set by hand
	// stays.
	EXPECT_EQ(1, trigger(13)->locked);

	vrl_free(trigger_info);
	vrl_vector_ptr_destroy(&trigger_order);
}

/* ---- delta items ---------------------------------------------------------------------- */

TEST_F(DCCopyTest, DeltaItemsKeepTheNewestPreviousValue)
{
	vrl_hashset_t items;
	vrl_vector_uint64_t ids;
	vrl_delta_item_t d;

	vrl_hashset_create(&items, 10, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
	vrl_vector_uint64_create(&ids);

	/* new previous values are stored, a record without time stamp is not */
	d = {1, {100, 5}, {0}};
	// The initialiser {0} sets only the first member of the value, so the double is assigned
	// separately.
	d.value.dbl = 1.5;
	vrl_hashset_insert(&items, &d, sizeof(d));
	d = {2, {0, 0}, {0}};
	vrl_hashset_insert(&items, &d, sizeof(d));
	DCset_delta_items(&items);
	EXPECT_EQ(1, config_cache->deltaitems.num_data);

	/* an older value does not replace the cached one, a newer does */
	vrl_hashset_clear(&items);
	vrl_vector_uint64_append(&ids, 1);
	vrl_vector_uint64_append(&ids, 2);
	// Both ids are asked for, yet only item 1 comes back, since the record with time 0 was not
	// stored.
	DCget_delta_items(&items, &ids);
	ASSERT_EQ(1, items.num_data);

	vrl_delta_item_t *got = (vrl_delta_item_t *)vrl_hashset_search(&items, &ids.values[0]);

	ASSERT_NE(nullptr, got);
	EXPECT_DOUBLE_EQ(1.5, got->value.dbl);
	// Older by a single nanosecond within the same second, so the comparison has to include ns;
	// the 9 must not replace 1.5.
	got->ts = {100, 4};
	got->value.dbl = 9;
	DCset_delta_items(&items);

	vrl_hashset_clear(&items);
	DCget_delta_items(&items, &ids);
	// Searched again each time: got points into the set, and the clear before has ended the entry
	// it referred to.
	got = (vrl_delta_item_t *)vrl_hashset_search(&items, &ids.values[0]);
	EXPECT_DOUBLE_EQ(1.5, got->value.dbl);

	// One nanosecond newer than the cached {100, 5}, which is enough to replace the value.
	got->ts = {100, 6};
	got->value.dbl = 2.5;
	DCset_delta_items(&items);
	vrl_hashset_clear(&items);
	DCget_delta_items(&items, &ids);
	got = (vrl_delta_item_t *)vrl_hashset_search(&items, &ids.values[0]);
	EXPECT_DOUBLE_EQ(2.5, got->value.dbl);

	/* a time stamp of 0 drops it; so does the removal of the item */
	got->ts.sec = 0;
	// ns is still 6 at this point: the seconds alone decide that the record is dropped.
	DCset_delta_items(&items);
	EXPECT_EQ(0, config_cache->deltaitems.num_data);

	// A fresh record for item 2 with a valid time, so that its disappearance below can come only
	// from the deleted item.
	d = {2, {5, 0}, {0}};
	vrl_hashset_clear(&items);
	vrl_hashset_insert(&items, &d, sizeof(d));
	DCset_delta_items(&items);
	EXPECT_EQ(1, config_cache->deltaitems.num_data);
	sql("delete from items where itemid=2");
	sync();
	EXPECT_EQ(0, config_cache->deltaitems.num_data);

	vrl_vector_uint64_destroy(&ids);
	vrl_hashset_destroy(&items);
}
