// Proxies, maintenance, user macros and the cache queries: the passive-proxy queue, the
// permission check of active proxies, maintenance switches, user-macro resolution
// through hosts, template levels and globals with context, and the counters and queue
// report behind the internal items.
#include "test_dbconfig_util.h"

#include "common/nextcheck.h"
#include "common/settings.h"

#include <algorithm>

/* ---- proxies ------------------------------------------------------------------------- */

TEST_F(DCTest, PassiveProxyQueue)
{
	// The two periods differ, 100 s and 10 s, so the checks below can tell which exchange each of
	// the proxy's two times belongs to.
	CONFIG_PROXYCONFIG_FREQUENCY = 100;
	CONFIG_PROXYDATA_FREQUENCY = 10;
	sql("insert into hosts (hostid,host,name,status,tls_connect,tls_psk_identity,tls_psk) values"
			" (10,'passive1','passive1',6,2,'pid','ABCD');"
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
			" (10,10,1,0,0,'10.9.9.9','proxy.example','10051')");
	sync();

	vrl_dc_proxy_t proxies[4];
	const vrl_cached_proxy_t *proxy;
	uint64_t proxyid = 10;

	// This points at the record in the cache, not at a copy, so later expectations see each change
	// at once. It is still used after the second sync(), which relies on an existing proxy keeping
	// its record in place.
	proxy = (const vrl_cached_proxy_t *)vrl_hashset_search(&config_cache->proxies, &proxyid);
	ASSERT_NE(nullptr, proxy);
	// The proxy id is the seed of the schedule and each exchange has its own period, so the two
	// times are worked out apart from each other.
	EXPECT_EQ(calculate_proxy_nextcheck(10, 100, dc_test_now), proxy->proxy_config_nextcheck);
	EXPECT_EQ(calculate_proxy_nextcheck(10, 10, dc_test_now), proxy->proxy_data_nextcheck);

	int earlier = std::min(proxy->proxy_config_nextcheck, proxy->proxy_data_nextcheck);

	/* nothing due yet: the earlier of the two times is the next one */
	EXPECT_EQ(0, DCconfig_get_proxypoller_hosts(proxies, 4));
	EXPECT_EQ(earlier, DCconfig_get_proxypoller_nextcheck());

	/* one of the two exchanges due is enough */
	dc_test_now = proxy->proxy_data_nextcheck;
	ASSERT_EQ(1, DCconfig_get_proxypoller_hosts(proxies, 4));
	EXPECT_EQ(10u, proxies[0].hostid);
	EXPECT_STREQ("passive1", proxies[0].host);
	EXPECT_STREQ("proxy.example", proxies[0].addr_orig);
	EXPECT_STREQ("10051", proxies[0].port_orig);
	// The configured texts arrive in addr_orig and port_orig. addr itself is still null in the
	// copy and must be set before it is read.
	EXPECT_EQ(nullptr, proxies[0].addr);
	EXPECT_EQ(2, proxies[0].tls_connect);
	EXPECT_STREQ("pid", proxies[0].tls_arg1);
	EXPECT_STREQ("abcd", proxies[0].tls_arg2);
	EXPECT_EQ(VRL_LOC_POLLER, proxy->location);
	// The only proxy is out with a poller, so the queue is empty and there is no next time to
	// report.
	EXPECT_EQ(FAIL, DCconfig_get_proxypoller_nextcheck());

	/* a taken proxy stays out through a synchronisation */
	sync();
	EXPECT_EQ(0, config_cache->pqueue.elems_num);

	// The flag names the exchange whose time is to be renewed: the data time is worked out again
	// from the current clock with the 10 s period, and the queue then goes by the earlier of the
	// two times again.
	DCrequeue_proxy(10, VRL_PROXY_DATA_NEXTCHECK);
	EXPECT_EQ(VRL_LOC_QUEUE, proxy->location);
	EXPECT_EQ(calculate_proxy_nextcheck(10, 10, dc_test_now), proxy->proxy_data_nextcheck);
	EXPECT_EQ(std::min(proxy->proxy_config_nextcheck, proxy->proxy_data_nextcheck),
			DCconfig_get_proxypoller_nextcheck());

	/* the clock difference measured from the proxy's data */
	vrl_timespec_t diff = {-7, 500};

	DCconfig_set_proxy_timediff(10, &diff);
	EXPECT_EQ(-7, proxy->timediff);
	// No proxy has the id 99; the call only has to return.
	DCconfig_set_proxy_timediff(99, &diff);
}

// Shows the reasons for a refusal: the connection type, a name that is no proxy, and the wrong
// mode. The id is checked only for the proxy that is let in.
TEST_F(DCTest, ActiveProxyPermissions)
{
	// Status 5 is an active proxy, 6 a passive one. tls_accept differs between the two active
	// ones: an unencrypted connection is refused with 2 and accepted with 3.
	sql("insert into hosts (hostid,host,name,status,tls_accept) values (10,'active1','active1',5,2),"
			"(11,'active2','active2',5,3),(12,'passive1','passive1',6,1)");
	add_host(1, "alpha");
	sync();

	// Zeroed memory is enough here, as connection_type is the one field the test has to set.
	vrl_socket_t *sock = (vrl_socket_t *)calloc(1, sizeof(vrl_socket_t));
	uint64_t hostid = 0;
	// The same pointer goes into every call and is released once at the end, so it must start as
	// null.
	char *error = nullptr;

	sock->connection_type = VRL_TLS_CONN_UNENCRYPTED;

	EXPECT_EQ(FAIL, DCcheck_proxy_permissions("active1", sock, &hostid, &error));
	EXPECT_STREQ("connection of type \"unencrypted\" is not allowed for proxy \"active1\"", error);

	// A host called "alpha" does exist, but only proxies count in this lookup, so the answer is
	// the same as for an unknown name.
	EXPECT_EQ(FAIL, DCcheck_proxy_permissions("alpha", sock, &hostid, &error));
	EXPECT_STREQ("proxy \"alpha\" not found", error);

	EXPECT_EQ(FAIL, DCcheck_proxy_permissions("passive1", sock, &hostid, &error));
	EXPECT_STREQ("proxy \"passive1\" is configured in passive mode", error);

	EXPECT_EQ(SUCCEED, DCcheck_proxy_permissions("active2", sock, &hostid, &error));
	EXPECT_EQ(11u, hostid);

	vrl_free(error);
	free(sock);
}

/* ---- maintenance ------------------------------------------------------------------- */

TEST_F(DCTest, MaintenanceSwitchesAndDataCollection)
{
	// The third argument of add_host is the status: beta, with 1, is not monitored. The three
	// items of alpha differ in who reschedules them, which matters when data collection resumes.
	add_host(1, "alpha");
	add_host(2, "beta", 1);
	add_item(1, 1, VRL_ITEM_TYPE_TRAPPER, "trap", 0);
	add_item(2, 1, VRL_ITEM_TYPE_AGENT, "agent.ping", 60);
	add_item(3, 1, VRL_ITEM_TYPE_AGENT_ACTIVE, "system.uptime", 30);
	sync();

	// The id 99 belongs to no host and has to be passed over without disturbing the others in the
	// list.
	uint64_t hostids[3] = {1, 2, 99};

	dc_test_now += 100;
	DCconfig_set_maintenance(hostids, 3, HOST_MAINTENANCE_STATUS_ON, MAINTENANCE_TYPE_NODATA, 1000);

	EXPECT_EQ(HOST_MAINTENANCE_STATUS_ON, host(1)->maintenance_status);
	EXPECT_EQ(MAINTENANCE_TYPE_NODATA, host(1)->maintenance_type);
	// The start is the value passed in, 1000, and not the current clock.
	EXPECT_EQ(1000, host(1)->maintenance_from);
	/* hosts that are not monitored are left alone */
	EXPECT_EQ(HOST_MAINTENANCE_STATUS_OFF, host(2)->maintenance_status);

	/* the same status again keeps the start */
	DCconfig_set_maintenance(hostids, 1, HOST_MAINTENANCE_STATUS_ON, MAINTENANCE_TYPE_NODATA, 2000);
	EXPECT_EQ(1000, host(1)->maintenance_from);

	/* data collection resumes: items that no poller reschedules get a check from now */
	int polled = item(2)->nextcheck;

	dc_test_now += 100;
	// The maintenance stays on and only its type changes. That alone is enough for data collection
	// to resume.
	DCconfig_set_maintenance(hostids, 1, HOST_MAINTENANCE_STATUS_ON, MAINTENANCE_TYPE_NORMAL, 3000);

	EXPECT_EQ(MAINTENANCE_TYPE_NORMAL, host(1)->maintenance_type);
	// The status did not change, so the start stays at 1000 although 3000 was passed.
	EXPECT_EQ(1000, host(1)->maintenance_from);
	EXPECT_EQ((int)dc_test_now, host(1)->data_expected_from);
	EXPECT_EQ(calculate_item_nextcheck(1, VRL_ITEM_TYPE_TRAPPER, 0, nullptr, dc_test_now), item(1)->nextcheck);
	EXPECT_EQ(calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT_ACTIVE, 30, nullptr, dc_test_now), item(3)->nextcheck);
	EXPECT_EQ(polled, item(2)->nextcheck);

	DCconfig_set_maintenance(hostids, 1, HOST_MAINTENANCE_STATUS_OFF, MAINTENANCE_TYPE_NORMAL, 4000);
	EXPECT_EQ(HOST_MAINTENANCE_STATUS_OFF, host(1)->maintenance_status);
	// Switching off is a change of status too, so here the passed time does replace the old one:
	// 1000 becomes 4000.
	EXPECT_EQ(4000, host(1)->maintenance_from);
}

/* ---- user macros --------------------------------------------------------------------- */

class DCMacroTest : public DCTest
{
protected:
	/* hosts 1 and 2; templates 100 (on host 1), 101 (on 100), 102 (on 101) */
	void SetUp() override
	{
		// The base fixture is set up first, because add_host(), sql() and sync() below work on
		// what it prepares.
		DCTest::SetUp();
		add_host(1, "alpha");
		add_host(2, "beta");
		// Status 3 marks a template. {$BOTH} exists on the host, a template and among the globals,
		// {$DEEP} only three links away, {$CTX} has its default on the host but its contexts
		// elsewhere, and {$ONLYDEFAULT} has a default on the host and among the globals but a
		// context only among the globals. Host 2 has no macros and no templates, so only globals
		// can answer for it.
		sql("insert into hosts (hostid,host,name,status) values (100,'t1','t1',3),(101,'t2','t2',3),"
				"(102,'t3','t3',3);"
				"insert into hosts_templates (hosttemplateid,hostid,templateid) values (1,1,100),(2,100,101),"
				"(3,101,102);"
				"insert into hostmacro (hostmacroid,hostid,macro,value) values"
				" (1,1,'{$BOTH}','host'),(2,100,'{$BOTH}','template'),(3,102,'{$DEEP}','three levels'),"
				" (4,1,'{$CTX}','host default'),(5,101,'{$CTX:\"web\"}','template web'),"
				" (6,1,'{$ONLYDEFAULT}','host default');"
				"insert into globalmacro (globalmacroid,macro,value) values"
				" (1,'{$BOTH}','global'),(2,'{$GLOBAL}','g'),(3,'{$CTX:db}','global db'),"
				" (4,'{$ONLYDEFAULT}','global default'),(5,'{$ONLYDEFAULT:x}','global x')");
		sync();
	}

	// Returns the macro's value, or the initial text if nothing was found: an unresolved macro
	// shows by leaving the buffer as it was. Host id 0 stands for "no host".
	std::string resolve(uint64_t hostid, const char *macro, const char *initial = "unchanged")
	{
		char *value = vrl_strdup(nullptr, initial);

		// A count of 0 gives an empty host list, so only the global macros can answer.
		DCget_user_macro(&hostid, 0 == hostid ? 0 : 1, macro, &value);

		// The text is copied before the buffer is released, as the result must outlive it.
		std::string out = value;

		vrl_free(value);

		return out;
	}
};

// Macros without context: the host comes first, then its templates level by level, then the
// globals.
TEST_F(DCMacroTest, HostTemplatesThenGlobals)
{
	EXPECT_EQ("host", resolve(1, "{$BOTH}"));
	EXPECT_EQ("global", resolve(2, "{$BOTH}"));
	EXPECT_EQ("global", resolve(0, "{$BOTH}"));
	// Found by following the links 1 to 100, 100 to 101 and 101 to 102.
	EXPECT_EQ("three levels", resolve(1, "{$DEEP}"));
	EXPECT_EQ("unchanged", resolve(2, "{$DEEP}"));
	EXPECT_EQ("g", resolve(1, "{$GLOBAL}"));
	EXPECT_EQ("unchanged", resolve(1, "{$NONE}"));
	// Without the closing brace the text is not a macro, and the buffer stays untouched.
	EXPECT_EQ("unchanged", resolve(1, "{$broken"));

	/* a template's value when the host has none */
	sql("delete from hostmacro where hostmacroid=1");
	sync();
	EXPECT_EQ("template", resolve(1, "{$BOTH}"));
}

// A macro with context is looked for in two rounds: first the exact context over all levels and
// the globals, then the default without context in the same order.
TEST_F(DCMacroTest, ContextsAndDefaults)
{
	/* the exact context on any level wins over a default nearer to the host */
	EXPECT_EQ("template web", resolve(1, "{$CTX:web}"));
	// Quotes are only a way of writing the context: web and "web" are the same one, although the
	// row was stored with quotes.
	EXPECT_EQ("template web", resolve(1, "{$CTX:\"web\"}"));
	// The exact context is found only among the globals, yet it beats the default on the host
	// itself.
	EXPECT_EQ("global db", resolve(1, "{$CTX:db}"));

	/* no exact match anywhere: the nearest default */
	EXPECT_EQ("host default", resolve(1, "{$CTX:other}"));
	EXPECT_EQ("host default", resolve(1, "{$ONLYDEFAULT:y}"));
	// Host 2 does not see the default of host 1, so the global one is the nearest.
	EXPECT_EQ("global default", resolve(2, "{$ONLYDEFAULT:y}"));
	EXPECT_EQ("global x", resolve(2, "{$ONLYDEFAULT:x}"));

	/* asked without context: only a macro without context answers */
	EXPECT_EQ("host default", resolve(1, "{$CTX}"));
	// The only {$CTX} row host 2 can reach is the global one with the context db, and a macro with
	// context does not answer a question without one.
	EXPECT_EQ("unchanged", resolve(2, "{$CTX}"));
}

// Template links that form a circle must not keep the search going for ever.
TEST_F(DCMacroTest, LoopedTemplateLinksEnd)
{
	// The new link closes the circle 100, 101, 102, 100. {$DEEP} is found before the circle
	// closes; {$NOWHERE} is the harder case, since nothing stops the search early.
	sql("insert into hosts_templates (hosttemplateid,hostid,templateid) values (4,102,100)");
	sync();

	EXPECT_EQ("three levels", resolve(1, "{$DEEP}"));
	EXPECT_EQ("unchanged", resolve(1, "{$NOWHERE}"));
}

/* ---- counters and the queue report ---------------------------------------------------- */

TEST_F(DCTest, ItemAndHostCounters)
{
	add_host(1, "alpha");
	add_host(2, "beta");
	add_host(3, "gamma", 1);
	// Items 1 to 4 are on the monitored host 1 and vary in state and flags. Item 6 gets disabled
	// below and item 7 is on a host that is not monitored, so neither may show up in a count.
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "a", 60);
	add_item(2, 1, VRL_ITEM_TYPE_AGENT, "b", 30, ",state", ",1");
	add_item(3, 1, VRL_ITEM_TYPE_AGENT, "rule", 3600, ",flags", ",1");
	add_item(4, 1, VRL_ITEM_TYPE_AGENT, "created", 20, ",flags", ",4");
	add_item(5, 2, VRL_ITEM_TYPE_TRAPPER, "trap", 0);
	add_item(6, 2, VRL_ITEM_TYPE_AGENT, "off", 60);
	add_item(7, 3, VRL_ITEM_TYPE_AGENT, "host off", 60);
	sql("update items set status=1 where itemid=6");
	sync();

	// Host 1 gives 3 and host 2 gives 1. Argument 0 asks for the sum over the hosts.
	EXPECT_EQ(4, DCget_item_count(0));
	EXPECT_EQ(3, DCget_item_count(1));
	EXPECT_EQ(1, DCget_item_count(2));
	EXPECT_EQ(0, DCget_item_count(3));
	EXPECT_EQ(1, DCget_item_unsupported_count(0));
	EXPECT_EQ(0, DCget_item_unsupported_count(2));
	EXPECT_EQ(2, DCget_host_count());
	// Each of the four agent items of host 1 adds one check per delay, even though the item count
	// for that host is only 3. The trapper item has delay 0 and must add nothing rather than be
	// divided by.
	EXPECT_DOUBLE_EQ(1.0 / 60 + 1.0 / 30 + 1.0 / 3600 + 1.0 / 20, DCget_required_performance());

	int seconds = 0;

	// The clock moves on so that the time of enabling the host again differs from that of the
	// first synchronisation.
	dc_test_now += 50;
	sql("update hosts set status=1 where hostid=1");
	// The disabled state needs a synchronisation of its own; if both updates came before a single
	// one, the cache would see no change and keep the old start.
	sync();
	EXPECT_EQ(FAIL, DCget_data_expected_from(1, &seconds));
	sql("update hosts set status=0 where hostid=1");
	sync();
	ASSERT_EQ(SUCCEED, DCget_data_expected_from(1, &seconds));
	EXPECT_EQ((int)dc_test_now, seconds);
	// Item 6 is disabled and 99 does not exist; both fail, as did the item of the disabled host.
	EXPECT_EQ(FAIL, DCget_data_expected_from(6, &seconds));
	EXPECT_EQ(FAIL, DCget_data_expected_from(99, &seconds));
}

// A trigger counts when it is enabled and each function its expression refers to leads to an
// enabled item.
TEST_F(DCTest, TriggerCounter)
{
	add_host(1, "alpha");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "a");
	add_item(2, 1, VRL_ITEM_TYPE_AGENT, "b");
	sql("update items set status=1 where itemid=2");

	// The quoted context contains a closing brace, so the first } is not the end of the user
	// macro.
	add_trigger(10, "{$MIN:\"a}\"}<{100} and {abc}=0");
	add_function(100, 1, 10);
	// One of its two functions is on the disabled item 2, and that is enough to drop the trigger.
	add_trigger(11, "{110}>{111}");
	add_function(110, 1, 11);
	add_function(111, 2, 11);
	add_trigger(12, "{120}>0 and {121");
	add_function(120, 1, 12);
	add_trigger(13, "{130}>0");
	add_function(130, 1, 13);
	add_trigger(14, "{140}>0", TRIGGER_STATUS_DISABLED);
	add_function(140, 1, 14);
	add_trigger(15, "{150}>{9999}");
	add_function(150, 1, 15);
	// Of the six triggers, 10 and 13 are left to be counted.
	sync();

	/* a user macro and a non-numeric reference are passed over; a disabled item, an
	 * unclosed brace, a disabled trigger and an unknown function are not counted */
	EXPECT_EQ(2, DCget_trigger_count());
}

// Checks which late items are reported, with a lower bound that is included and an upper bound
// that is not, and which items are left out whatever the bounds.
TEST_F(DCTest, QueueReportBounds)
{
	add_host(1, "alpha");
	add_host(2, "beta");

	for (uint64_t i = 1; i <= 12; i++)
		add_item(i, 1, VRL_ITEM_TYPE_INTERNAL, "vorlan[x" + std::to_string(i) + "]", 60);

	add_item(20, 1, VRL_ITEM_TYPE_TRAPPER, "trap", 0);
	add_item(21, 2, VRL_ITEM_TYPE_AGENT, "agent.ping", 60);
	sync();

	/* item i is i seconds late */
	for (uint64_t i = 1; i <= 12; i++)
		item(i)->nextcheck = (int)dc_test_now - (int)i;

	// Later than all the others, but its agent is marked unavailable on the next line, so it stays
	// out until the host is set available again.
	item(21)->nextcheck = (int)dc_test_now - 100;
	host(2)->available = VRL_HOST_AVAILABILITY_UNAVAILABLE;

	vrl_vector_ptr_t queue;

	vrl_vector_ptr_create(&queue);

	// From 5 up to but not including 10 seconds late: items 5, 6, 7, 8 and 9.
	EXPECT_EQ(5, DCget_item_queue(&queue, 5, 10));
	ASSERT_EQ(5, queue.values_num);

	std::vector<uint64_t> ids;

	for (int i = 0; i < queue.values_num; i++)
	{
		const vrl_queue_item_t *q = (const vrl_queue_item_t *)queue.values[i];

		ids.push_back(q->itemid);
		EXPECT_EQ(VRL_ITEM_TYPE_INTERNAL, q->type);
		EXPECT_EQ(0u, q->proxy_hostid);
	}

	// The test does not rely on the order of the report, so the ids are sorted before they are
	// compared.
	std::sort(ids.begin(), ids.end());
	EXPECT_EQ((std::vector<uint64_t>{5, 6, 7, 8, 9}), ids);
	// The entries are released while the vector still holds their pointers; cleared first, they
	// would be lost.
	DCfree_item_queue(&queue);
	vrl_vector_ptr_clear(&queue);

	/* no bounds: everything considered; the trapper item and the agent item of an
	 * unavailable agent are never in the report */
	EXPECT_EQ(12, DCget_item_queue(nullptr, -1, -1));
	// Items 11 and 12 are at least 11 s late.
	EXPECT_EQ(2, DCget_item_queue(nullptr, 11, -1));
	// Items 1, 2 and 3 are less than 4 s late; item 4 is on the excluded bound.
	EXPECT_EQ(3, DCget_item_queue(nullptr, -1, 4));

	host(2)->available = VRL_HOST_AVAILABILITY_AVAILABLE;
	// Item 21 is exactly 100 s late, the only one within a window one second wide.
	EXPECT_EQ(1, DCget_item_queue(nullptr, 100, 101));

	/* hosts in maintenance without data collection are left out (internal items aside) */
	sql("update items set type=0 where itemid<=6");
	sync();
	// Items 1 to 6 are agent items now, so like item 21 they depend on the availability of their
	// host.
	host(1)->available = VRL_HOST_AVAILABILITY_AVAILABLE;
	EXPECT_EQ(13, DCget_item_queue(nullptr, -1, -1));
	host(1)->maintenance_status = HOST_MAINTENANCE_STATUS_ON;
	host(1)->maintenance_type = MAINTENANCE_TYPE_NODATA;
	// Of the 13, the six agent items of host 1 drop out. Its six internal items and item 21 on
	// host 2 remain.
	EXPECT_EQ(7, DCget_item_queue(nullptr, -1, -1));

	vrl_vector_ptr_destroy(&queue);
}

// Host ids are found from functions through their items, first for one list and then for several
// sets, each with its own id.
TEST_F(DCTest, HostsOfTriggerFunctions)
{
	add_host(1, "alpha");
	add_host(2, "beta");
	add_item(1, 1, VRL_ITEM_TYPE_AGENT, "a");
	add_item(2, 2, VRL_ITEM_TYPE_AGENT, "b");
	add_item(3, 2, VRL_ITEM_TYPE_AGENT, "c");
	add_trigger(10, "{100}+{101}+{102}>0");
	add_function(100, 1, 10);
	add_function(101, 2, 10);
	add_function(102, 3, 10);
	sync();

	vrl_vector_uint64_t functionids, hostids;

	vrl_vector_uint64_create(&functionids);
	vrl_vector_uint64_create(&hostids);

	// The ids are out of order and 999 is unknown. The result is expected sorted and without
	// repeats, although two of the functions lead to host 2.
	for (uint64_t id : {102, 101, 100, 999})
		vrl_vector_uint64_append(&functionids, id);

	DCget_hostids_by_functionids(&functionids, &hostids);
	ASSERT_EQ(2, hostids.values_num);
	EXPECT_EQ(1u, hostids.values[0]);
	EXPECT_EQ(2u, hostids.values[1]);

	vrl_vector_ptr_t groups, result;
	// The set is allocated because vrl_idset_free releases it at the end together with its list of
	// ids.
	vrl_idset_t *group = (vrl_idset_t *)vrl_malloc(nullptr, sizeof(vrl_idset_t));

	group->id = 10;
	vrl_vector_uint64_create(&group->ids);
	// Both functions use items of host 2, so the result for this set must hold that id once.
	vrl_vector_uint64_append(&group->ids, 101);
	vrl_vector_uint64_append(&group->ids, 102);

	vrl_vector_ptr_create(&groups);
	vrl_vector_ptr_create(&result);
	vrl_vector_ptr_append(&groups, group);

	DCget_bulk_hostids_by_functionids(&groups, &result);
	ASSERT_EQ(1, result.values_num);

	const vrl_idset_t *r = (const vrl_idset_t *)result.values[0];

	// The id of the set asked for is carried over, which lets a caller match results to questions.
	EXPECT_EQ(10u, r->id);
	ASSERT_EQ(1, r->ids.values_num);
	EXPECT_EQ(2u, r->ids.values[0]);

	// Results and questions are separate sets, so each vector releases its own, and does so before
	// it is destroyed.
	vrl_vector_ptr_clear_ext(&result, (vrl_ptr_free_func_t)vrl_idset_free);
	vrl_vector_ptr_clear_ext(&groups, (vrl_ptr_free_func_t)vrl_idset_free);
	vrl_vector_ptr_destroy(&result);
	vrl_vector_ptr_destroy(&groups);
	vrl_vector_uint64_destroy(&functionids);
	vrl_vector_uint64_destroy(&hostids);
}
