// The configuration cache's layout and the synchronisation of the config row, hosts,
// proxies, PSKs, host inventory, template links, macros and interfaces from a real
// MariaDB: inserts, updates and deletions seen on the next pass, pooled texts, the
// name and interface indexes and the memory figures.  (Interface addresses with macros:
// tests/unit/events/test_dbconfig_macros.cpp.)
#include "test_dbconfig_util.h"

#include "common/strpool.h"
#include "common/settings.h"

// Runs the configuration cache against real rows: a test changes the database with sql(), calls
// sync() for one pass, then reads config_cache directly or through the DC getters. Most checks
// come in pairs of passes, the first loading records and the second showing what an update or
// deletion does to them. Record pointers taken after the first pass are often read again after the
// second, which also shows that surviving records are updated in place. Times are compared with
// dc_test_now, the clock that the tests move by hand, and warnings are read from a log capture
// that must exist before the pass starts.
static uint32_t pool_refcount(const char *str)
{
	// The pool keeps a 32-bit reference count directly before each text, so only a pointer that
	// came from the pool may be passed; for any other string this reads unrelated memory.
	return *(const uint32_t *)(const void *)(str - sizeof(uint32_t));
}

/* ---- layout and memory ------------------------------------------------------------- */

TEST_F(DCTest, LayoutSegmentsAndTimerVectors)
{
	// The sizes and the number of timers are read when the cache is built, so the existing cache
	// has to go before they are set and a new one is made.
	free_configuration_cache();

	CONFIG_CONF_CACHE_SIZE = 8388608;
	CONFIG_TIMER_FORKS = 1;
	init_configuration_cache();

	// The configured size is split 85 to 15 between records and texts. 15 % of 8388608 is 1258291
	// after rounding down, and the records get the remaining 7130317, so no byte is lost between
	// the two.
	EXPECT_EQ(7130317u, config_mem->orig_size);
	EXPECT_EQ(1258291u, vrl_strpool_info()->mem_info->orig_size);

	/* the one time-trigger vector lies right behind the top record */
	EXPECT_EQ((void *)(config_cache + 1), (void *)config_cache->time_triggers);
	// Building the cache does not load anything: the config record stays null until the first load
	// of the config table.
	EXPECT_EQ(nullptr, config_cache->config);

	// A request that names no figure, here 5 and 0, is answered with null.
	EXPECT_EQ(nullptr, DCconfig_get_stats(5));
	EXPECT_EQ(nullptr, DCconfig_get_stats(0));

	// The type behind the returned pointer depends on the request: the byte counts are uint64_t,
	// the percentage is a double. A cast that does not match the request would misread the value.
	uint64_t total = *(uint64_t *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_TOTAL);
	uint64_t used = *(uint64_t *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_USED);
	uint64_t free_size = *(uint64_t *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_FREE);
	double pfree = *(double *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_PFREE);

	// The total is the whole configured size, so the figures cover both segments together: 7130317
	// + 1258291 = 8388608.
	EXPECT_EQ(8388608u, total);
	EXPECT_EQ(total, used + free_size);
	// An empty cache may spend less than 5 % on its own structures, here about 419430 bytes.
	EXPECT_GT(pfree, 95.0);
	EXPECT_LE(pfree, 100.0);
	EXPECT_DOUBLE_EQ(100.0 * (double)free_size / (double)total, pfree);
}

TEST_F(DCTest, StrpoolReplaceKeepsOrReleases)
{
	// The first argument of DCstrpool_replace tells whether the slot already holds a text: 0 for a
	// new record, 1 for a known one. The result is SUCCEED when the slot was changed and FAIL when
	// the text was equal, so FAIL is no error here.
	const char *slot = nullptr;

	LOCK_CACHE;
	ASSERT_EQ(SUCCEED, DCstrpool_replace(0, &slot, "alpha"));
	const char *first = slot;
	// The count is taken as a base instead of being assumed to be 1, and the later checks are
	// relative to it: one more after the second holder, back to the base once the slot lets go.
	uint32_t refs = pool_refcount(first);

	/* an equal text changes nothing */
	EXPECT_EQ(FAIL, DCstrpool_replace(1, &slot, "alpha"));
	EXPECT_EQ(first, slot);
	EXPECT_EQ(refs, pool_refcount(first));

	/* another holder of the same text shares the pooled copy */
	const char *other = vrl_strpool_intern("alpha");
	EXPECT_EQ(first, other);
	EXPECT_EQ(refs + 1, pool_refcount(first));

	/* a different text releases one reference of the old one */
	EXPECT_EQ(SUCCEED, DCstrpool_replace(1, &slot, "beta"));
	EXPECT_STREQ("beta", slot);
	// Reading the old text's count is valid only because the second holder still keeps it in the
	// pool. Without that holder the replacement could have dropped the last reference and freed
	// the text.
	EXPECT_EQ(refs, pool_refcount(first));
	UNLOCK_CACHE;
}

TEST_F(DCTest, MemoryFiguresFollowTheLoad)
{
	const vrl_strpool_t *pool = vrl_strpool_info();

	// A first pass loads what the database holds from the start, such as the config row with its
	// severity names, so that the later differences count only what this test adds.
	sync();

	uint64_t free_before = *(uint64_t *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_FREE);
	int strings_before = pool->hashset->num_data;

	// Each round adds a host name and an item key that no other round uses. That makes 100 new
	// texts in the pool, and the visible names and macros take the growth past the 100 checked
	// below.
	for (int i = 1; i <= 50; i++)
	{
		add_host((uint64_t)i, "host" + std::to_string(i));
		add_item((uint64_t)i, (uint64_t)i, 0, "key[" + std::to_string(i) + "]");
	}

	sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$M:ctx}','v');"
			"insert into globalmacro (globalmacroid,macro,value) values (1,'{$G}','v')");
	sync();

	uint64_t total = *(uint64_t *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_TOTAL);
	uint64_t free_after = *(uint64_t *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_FREE);
	uint64_t used = *(uint64_t *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_USED);

	EXPECT_LT(free_after, free_before);
	EXPECT_EQ(total, used + free_after);
	// The free figure is the sum of the free bytes of both segments, not of the record segment
	// alone.
	EXPECT_EQ(config_mem->free_size + pool->mem_info->free_size, free_after);
	EXPECT_GT(pool->hashset->num_data, strings_before + 100);

	/* removing everything releases every pooled text and keeps both heaps sound */
	sql("delete from items;delete from interface;delete from hosts;delete from hostmacro;delete from globalmacro");
	sync();

	char error[256];

	EXPECT_EQ(SUCCEED, vrl_mem_check(config_mem, error, sizeof(error))) << error;
	EXPECT_EQ(SUCCEED, vrl_mem_check(pool->mem_info, error, sizeof(error))) << error;
	// The number of pooled texts has to return exactly to the base. A single reference not given
	// back by a deleted host, item, interface or macro would keep its text in the pool and show up
	// here.
	EXPECT_EQ(strings_before, pool->hashset->num_data);
	EXPECT_EQ(0, config_cache->hosts.num_data);
	EXPECT_EQ(0, config_cache->hosts_h.num_data);
	EXPECT_EQ(0, config_cache->interfaces.num_data);
	EXPECT_EQ(0, config_cache->interfaces_ht.num_data);
	EXPECT_EQ(0, config_cache->items_hk.num_data);
	// Deleted items must leave the poller queue as well, or the queue would keep entries for
	// records that no longer exist.
	EXPECT_EQ(0, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);
}

/* ---- the config row ---------------------------------------------------------------- */

TEST_F(DCTest, ConfigRowFromDatabase)
{
	// History gets both its mode and its global flag, trends gets the global flag with the mode
	// off, so the two groups show both outcomes of the rule checked below.
	sql("update config set refresh_unsupported=120,snmptrap_logging=0,default_inventory_mode=1,"
			"severity_name_5='Meltdown',hk_history_mode=1,hk_history_global=1,hk_history=7,"
			"hk_trends_mode=0,hk_trends_global=1,hk_trends=30");
	sync();

	const vrl_cached_config_t *cfg = config_cache->config;

	ASSERT_NE(nullptr, cfg);
	EXPECT_EQ(120, cfg->refresh_unsupported);
	EXPECT_EQ(0, cfg->snmptrap_logging);
	EXPECT_EQ(1, cfg->default_inventory_mode);
	EXPECT_EQ(1u, cfg->discovery_groupid);
	// The number at the end of the column name is the index in the array. Only name 5 is changed,
	// and name 0 shows that the others keep their own texts.
	EXPECT_STREQ("Meltdown", cfg->severity_name[5]);
	EXPECT_STREQ("Not classified", cfg->severity_name[0]);
	EXPECT_EQ(1, cfg->hk.history_global);
	EXPECT_EQ(7, cfg->hk.history);
	/* the global flag counts only with its mode on */
	EXPECT_EQ(0, cfg->hk.trends_global);
	EXPECT_EQ(30, cfg->hk.trends);

	vrl_config_t copy;

	// Only the parts named by the flags are asked for, and the copy remembers them in its flags.
	// Each get is paired with a clean before the structure is used again.
	vrl_config_get(&copy, VRL_CONFIG_GET_REFRESH_UNSUPPORTED);
	EXPECT_EQ(120, copy.refresh_unsupported);
	EXPECT_EQ((uint64_t)VRL_CONFIG_GET_REFRESH_UNSUPPORTED, copy.flags);
	vrl_config_clean(&copy);

	vrl_config_get(&copy, VRL_CONFIG_GET_SEVERITY_NAMES | VRL_CONFIG_GET_HOUSEKEEPING);
	EXPECT_STREQ("Meltdown", copy.severity_name[5]);
	EXPECT_STREQ("Warning", copy.severity_name[2]);
	EXPECT_EQ(7, copy.hk.history);
	vrl_config_clean(&copy);
}

TEST_F(DCTest, ConfigRowMissingOrDoubled)
{
	sql("delete from config");

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		// The loader is called directly, before this test has run any pass, so there are no
		// earlier values to keep and the built-in defaults have to appear.
		DCload_config();
		EXPECT_NE(std::string::npos, log.text().find("no records in table 'config'"));
	}

	const vrl_cached_config_t *cfg = config_cache->config;

	ASSERT_NE(nullptr, cfg);
	EXPECT_EQ(600, cfg->refresh_unsupported);
	EXPECT_EQ(1, cfg->snmptrap_logging);
	EXPECT_EQ(-1, cfg->default_inventory_mode);
	EXPECT_EQ(90, cfg->hk.history);
	EXPECT_EQ(365, cfg->hk.trends);
	EXPECT_EQ(365, cfg->hk.events_trigger);
	EXPECT_EQ(1, cfg->hk.audit_mode);
	EXPECT_STREQ("Disaster", cfg->severity_name[5]);

	/* a row, then none again: the last values stay */
	sql("insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported,hk_history)"
			" values (1,1,1,30,45)");
	sync();
	EXPECT_EQ(30, config_cache->config->refresh_unsupported);

	// With the row gone again the cache keeps 30 and 45 and does not fall back to the 600 and 90
	// seen above: the defaults serve only a cache that has no values yet.
	sql("delete from config");
	sync();
	EXPECT_EQ(30, config_cache->config->refresh_unsupported);
	EXPECT_EQ(45, config_cache->config->hk.history);

	// The two rows differ, but only the warning is checked; which of them gives the values is left
	// open here.
	sql("insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported) values (1,1,1,40);"
			"insert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported) values (2,1,1,50)");

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	sync();
	EXPECT_NE(std::string::npos, log.text().find("table 'config' has multiple records"));
}

TEST_F(DCTest, FailedSelectLeavesTheCacheAlone)
{
	add_host(1, "alpha");
	sync();
	ASSERT_NE(nullptr, host(1));

	// Renaming a table makes one select of the pass fail. The host is deleted at the same time, so
	// a pass that carried on with partial results would drop it from the cache.
	sql("rename table hosts_templates to hosts_templates_away");
	sql("delete from interface;delete from hosts");
	sync();
	sql("rename table hosts_templates_away to hosts_templates");

	/* the pass did not run: the host is still there */
	EXPECT_NE(nullptr, host(1));
	EXPECT_NE(nullptr, host_by_name("alpha"));

	// With the table back, the next pass runs in full and applies the deletion that the failed one
	// left undone.
	sync();
	EXPECT_EQ(nullptr, host(1));
}

/* ---- hosts -------------------------------------------------------------------------- */

TEST_F(DCTest, HostsInsertUpdateDelete)
{
	add_host(1, "alpha");
	add_host(2, "beta", 1);
	// The availability columns are set before the first load, because a new record takes them from
	// the database; for a known record the values in memory win, as the second pass shows.
	sql("update hosts set available=1,errors_from=5,disable_until=7,snmp_available=2,error='boom',"
			"maintenance_status=1,maintenance_type=1,maintenance_from=99,ipmi_privilege=4,ipmi_username='u',"
			"ipmi_password='p',tls_connect=2,tls_accept=3,tls_issuer='CN=ca',tls_subject='CN=me' where hostid=1");
	sync();

	vrl_cached_host_t *h = host(1);

	ASSERT_NE(nullptr, h);
	EXPECT_STREQ("alpha", h->host);
	EXPECT_STREQ("alpha visible", h->name);
	EXPECT_EQ(1, h->available);
	EXPECT_EQ(5, h->errors_from);
	EXPECT_EQ(7, h->disable_until);
	EXPECT_EQ(2, h->snmp_available);
	EXPECT_STREQ("boom", h->error);
	EXPECT_EQ(1, h->maintenance_status);
	EXPECT_EQ(99, h->maintenance_from);
	EXPECT_EQ(2, h->tls_connect);
	EXPECT_EQ(3, h->tls_accept);
	EXPECT_STREQ("CN=me", h->tls_subject);
	// A host's data is expected from the time of the pass that first loaded it, not from any
	// column.
	EXPECT_EQ((int)dc_test_now, h->data_expected_from);
	EXPECT_EQ(1, host(2)->status);
	EXPECT_EQ(host(1), host_by_name("alpha"));
	EXPECT_EQ(host(2), host_by_name("beta"));

	/* IPMI settings other than the defaults have a record */
	EXPECT_EQ(1, config_cache->ipmihosts.num_data);

	/* a rename keeps the record and the in-memory availability, the index follows */
	h->available = 2;
	// The values in memory, 2 and 1000, are made to differ from the zeros written to the database
	// next, so the checks can tell which side was kept.
	h->errors_from = 1000;
	sql("update hosts set host='gamma',available=0,errors_from=0,ipmi_privilege=2,ipmi_username='',"
			"ipmi_password='' where hostid=1");
	sql("update hosts set status=0 where hostid=2");
	// The clock moves so that a start time set anew by this pass can be told from one kept from
	// the first pass.
	dc_test_now += 100;
	sync();

	// The record stays at the same address through a rename, so h is still valid; only the entry
	// in the name index is replaced.
	EXPECT_EQ(h, host(1));
	EXPECT_STREQ("gamma", h->host);
	EXPECT_EQ(2, h->available);
	EXPECT_EQ(1000, h->errors_from);
	EXPECT_EQ(nullptr, host_by_name("alpha"));
	EXPECT_EQ(h, host_by_name("gamma"));
	// Privilege 2 with an empty name and password are the defaults again, so the host's IPMI
	// record is removed rather than kept with default values.
	EXPECT_EQ(0, config_cache->ipmihosts.num_data);
	/* monitoring again: data is expected from now on */
	EXPECT_EQ((int)dc_test_now, host(2)->data_expected_from);
	// Host 1 was monitored all along, so it keeps the time of the first pass, 100 seconds back.
	EXPECT_EQ((int)dc_test_now - 100, h->data_expected_from);

	sql("delete from interface where hostid=2;delete from hosts where hostid=2");
	sync();

	EXPECT_EQ(nullptr, host(2));
	EXPECT_EQ(nullptr, host_by_name("beta"));
	EXPECT_EQ(1, config_cache->hosts.num_data);
	EXPECT_EQ(1, config_cache->hosts_h.num_data);
}

TEST_F(DCTest, HostTextsArePooled)
{
	add_host(1, "alpha");
	add_host(2, "beta");
	sql("update hosts set name='same visible',tls_issuer='CN=shared' where hostid in (1,2)");
	sync();

	// These compare pointers, not contents: equal texts of different hosts must be the same pooled
	// copy. That holds for the empty error text too.
	EXPECT_EQ(host(1)->name, host(2)->name);
	EXPECT_EQ(host(1)->tls_issuer, host(2)->tls_issuer);
	EXPECT_EQ(host(1)->error, host(2)->error);

	/* two holders of the name, the name index holds one more for the host name */
	EXPECT_LE(2u, pool_refcount(host(1)->name));
	EXPECT_EQ(2u, pool_refcount(host(1)->host));
}

TEST_F(DCTest, HostProxyIndexesAndQueue)
{
	// Status 5 is an active proxy and 6 a passive one. Both get a proxy record, but only the
	// passive one is put in the proxy queue, hence two proxies and one queue element.
	sql("insert into hosts (hostid,host,name,status,lastaccess) values (10,'active1','active1',5,123);"
			"insert into hosts (hostid,host,name,status) values (11,'passive1','passive1',6)");
	add_host(1, "alpha", 0, 10);
	sync();

	EXPECT_EQ(host(10), proxy_by_name("active1"));
	EXPECT_EQ(host(11), proxy_by_name("passive1"));
	EXPECT_EQ(nullptr, host_by_name("active1"));
	EXPECT_EQ(2, config_cache->proxies.num_data);
	EXPECT_EQ(1, config_cache->pqueue.elems_num);

	uint64_t proxyid = 11;
	const vrl_cached_proxy_t *proxy = (const vrl_cached_proxy_t *)vrl_hashset_search(&config_cache->proxies,
			&proxyid);
	ASSERT_NE(nullptr, proxy);
	EXPECT_EQ(VRL_LOC_QUEUE, proxy->location);
	// The next configuration time is spread over the following hour, so only its range can be
	// checked; the next data time is exactly one second ahead.
	EXPECT_GT(proxy->proxy_config_nextcheck, (int)dc_test_now);
	EXPECT_LE(proxy->proxy_config_nextcheck, (int)dc_test_now + 3600);
	EXPECT_EQ((int)dc_test_now + 1, proxy->proxy_data_nextcheck);

	/* the passive proxy turns active and leaves the queue; the host moves to it */
	sql("update hosts set status=5 where hostid=11;update hosts set proxy_hostid=11 where hostid=1");
	sync();

	EXPECT_EQ(0, config_cache->pqueue.elems_num);
	// Moving the host from proxy 10 to proxy 11 marks its active item state for a reset instead of
	// carrying it over.
	EXPECT_EQ(VRL_HOST_ITEMS_RESET, host(1)->items_active);

	/* a proxy made an ordinary host moves to the host name index (the name is unchanged) */
	sql("update hosts set proxy_hostid=null where hostid=1;update hosts set status=0 where hostid=10");
	// The change of status alone has to move the record between the two name indexes, since a
	// check for a changed name would find nothing to do.
	sync();

	EXPECT_EQ(nullptr, proxy_by_name("active1"));
	EXPECT_EQ(host(10), host_by_name("active1"));
	EXPECT_EQ(1, config_cache->proxies.num_data);
}

TEST_F(DCTest, PskSharedByIdentityAndConflicts)
{
	add_host(1, "alpha");
	add_host(2, "beta");
	add_host(3, "gamma");
	// Hosts 1 and 2 give different values for one identity, which is the conflict to be reported.
	// The mixed case shows that values are kept in lower case: AABBCC is stored as aabbcc.
	sql("update hosts set tls_psk_identity='id1',tls_psk='AABBCC' where hostid=1;"
			"update hosts set tls_psk_identity='id1',tls_psk='ddeeff' where hostid=2;"
			"update hosts set tls_psk_identity='id2',tls_psk='001122' where hostid=3");

	std::string log_text;
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		sync();
		log_text = log.text();
	}

	/* the first host of the result gives the value for both */
	ASSERT_NE(nullptr, host(1)->tls_dc_psk);
	EXPECT_EQ(host(1)->tls_dc_psk, host(2)->tls_dc_psk);
	// The count is the number of hosts that use the identity, so both hosts point to one record
	// and the third host has its own.
	EXPECT_EQ(2, host(1)->tls_dc_psk->refcount);
	EXPECT_STREQ("aabbcc", host(1)->tls_dc_psk->tls_psk);
	EXPECT_NE(std::string::npos, log_text.find("conflicting PSK values for PSK identity \"id1\" on hosts \"alpha\""
			" and \"beta\" (and maybe others)")) << log_text;
	EXPECT_EQ(2, config_cache->psks.num_data);

	unsigned char buf[600];

	// The result is the length of the key's text, 6 for 001122, and 0 means that the identity is
	// unknown.
	EXPECT_EQ(6u, DCget_psk_by_identity((const unsigned char *)"id2", buf, sizeof(buf)));
	EXPECT_STREQ("001122", (const char *)buf);
	EXPECT_EQ(0u, DCget_psk_by_identity((const unsigned char *)"nobody", buf, sizeof(buf)));

	/* identities dropped and moved: records go at reference count 0 */
	sql("update hosts set tls_psk_identity='',tls_psk='' where hostid=1;"
			"update hosts set tls_psk_identity='id2',tls_psk='001122' where hostid=2");
	// Host 1 drops id1 and host 2 moves to id2, so the count of id1 falls from 2 to 0 and its
	// record goes, while that of id2 rises from 1 to 2.
	sync();

	EXPECT_EQ(nullptr, host(1)->tls_dc_psk);
	EXPECT_EQ(host(2)->tls_dc_psk, host(3)->tls_dc_psk);
	EXPECT_EQ(2, host(3)->tls_dc_psk->refcount);
	EXPECT_EQ(1, config_cache->psks.num_data);

	vrl_dc_host_t *copy = (vrl_dc_host_t *)malloc(sizeof(vrl_dc_host_t));

	ASSERT_EQ(SUCCEED, DCget_host_by_hostid(copy, 3));
	EXPECT_STREQ("id2", copy->tls_psk_identity);
	EXPECT_STREQ("001122", copy->tls_psk);
	// The same structure is filled again for a host without a PSK, so the empty identity also
	// shows that nothing of host 3 is left in it.
	ASSERT_EQ(SUCCEED, DCget_host_by_hostid(copy, 1));
	EXPECT_STREQ("", copy->tls_psk_identity);
	free(copy);
}

/* the groups of sets of hosts as the cache answers them, one text per set */
static std::vector<std::string> bulk_groupids(const std::vector<std::vector<uint64_t>> &sets)
{
	vrl_vector_ptr_t hosts, groups;
	std::vector<std::string> texts;

	vrl_vector_ptr_create(&hosts);
	vrl_vector_ptr_create(&groups);

	for (size_t i = 0; i < sets.size(); i++)
	{
		auto *set = (vrl_idset_t *)vrl_malloc(nullptr, sizeof(vrl_idset_t));

		// The position in the input becomes the id of the set, which lets the caller match each
		// answer to its question.
		set->id = i;
		vrl_vector_uint64_create(&set->ids);

		for (uint64_t hostid : sets[i])
			vrl_vector_uint64_append(&set->ids, hostid);

		vrl_vector_ptr_append(&hosts, set);
	}

	DCget_bulk_groupids_by_hostids(&hosts, &groups);

	for (int i = 0; i < groups.values_num; i++)
	{
		const vrl_idset_t *set = (const vrl_idset_t *)groups.values[i];
		std::string text = std::to_string(set->id) + ":";

		for (int j = 0; j < set->ids.values_num; j++)
			text += " " + std::to_string(set->ids.values[j]);

		texts.push_back(text);
	}

	// Both vectors own their sets, the ones made here and the ones the cache call added, so each
	// set is freed before its vector is destroyed.
	for (vrl_vector_ptr_t *v : {&hosts, &groups})
	{
		vrl_vector_ptr_clear_ext(v, (vrl_ptr_free_func_t)vrl_idset_free);
		vrl_vector_ptr_destroy(v);
	}

	return texts;
}

TEST_F(DCTest, InventoryTemplateLinksAndGroups)
{
	add_host(1, "alpha");
	add_host(2, "beta");
	add_host(3, "gamma");
	// Host 1 is linked to template 101 first and to 100 second, so the order checked below can
	// come only from sorting. The inventory row of template 100 is loaded too, which makes two
	// inventories.
	sql("insert into hosts (hostid,host,name,status) values (100,'tpl a','tpl a',3),(101,'tpl b','tpl b',3);"
			"insert into host_inventory (hostid,inventory_mode) values (1,1),(100,0);"
			"insert into hosts_templates (hosttemplateid,hostid,templateid) values (1,1,101),(2,1,100),(3,2,100);"
			"insert into groups (groupid,name) values (10,'g10'),(11,'g11'),(12,'g12');"
			"insert into hosts_groups (hostgroupid,hostid,groupid) values (1,1,12),(2,1,10),(3,2,10),(4,100,11)");
	sync();

	ASSERT_EQ(2, config_cache->host_inventories.num_data);

	// The record is looked up once and read again after the second pass: it must stay in place
	// while its list shrinks from two templates to one.
	const vrl_cached_host_ids_t *htmpl = (const vrl_cached_host_ids_t *)vrl_hashset_search(&config_cache->htmpls,
			&host(1)->hostid);

	ASSERT_NE(nullptr, htmpl);
	ASSERT_EQ(2, htmpl->ids.values_num);
	EXPECT_EQ(100u, htmpl->ids.values[0]);
	EXPECT_EQ(101u, htmpl->ids.values[1]);

	/* the groups of hosts the cache holds (not of templates), merged per set of hosts;
	 * a host in no group and a host the cache does not know add nothing */
	EXPECT_EQ(2, config_cache->hgroups.num_data);
	// In the third set host 2 gives 10 and host 1 gives 10 and 12, which merge to 10 and 12,
	// sorted and with 10 once. Sets without groups still get an answer, with an empty list.
	EXPECT_EQ((std::vector<std::string>{"0: 10 12", "1: 10", "2: 10 12", "3:", "4:"}),
			bulk_groupids({{1}, {2}, {2, 1}, {3, 999}, {100}}));

	vrl_dc_host_t *copy = (vrl_dc_host_t *)malloc(sizeof(vrl_dc_host_t));

	ASSERT_EQ(SUCCEED, DCget_host_by_hostid(copy, 1));
	EXPECT_EQ(1, copy->inventory_mode);
	ASSERT_EQ(SUCCEED, DCget_host_by_hostid(copy, 2));
	// A host without an inventory row reads as mode -1, and one without an IPMI record gets the
	// defaults, 0 and 2.
	EXPECT_EQ(-1, copy->inventory_mode);
	EXPECT_EQ(0, copy->ipmi_authtype);
	EXPECT_EQ(2, copy->ipmi_privilege);
	free(copy);

	sql("delete from hosts_templates where hostid=2;delete from hosts_templates where templateid=101;"
			"delete from host_inventory where hostid=1;"
			"delete from hosts_groups where hostid=2 or groupid=12;"
			"insert into hosts_groups (hostgroupid,hostid,groupid) values (5,3,11)");
	sync();

	// Host 2 lost its only template link, so its whole record is removed instead of staying with
	// an empty list.
	EXPECT_EQ(1, config_cache->htmpls.num_data);
	EXPECT_EQ(1, htmpl->ids.values_num);
	EXPECT_EQ(1, config_cache->host_inventories.num_data);
	EXPECT_EQ((std::vector<std::string>{"0: 10", "1:", "2: 11"}), bulk_groupids({{1}, {2}, {3}}));
}

/* ---- macros ------------------------------------------------------------------------- */

TEST_F(DCTest, GlobalAndHostMacrosWithContext)
{
	add_host(1, "alpha");
	sql("insert into globalmacro (globalmacroid,macro,value) values (1,'{$A}','plain'),(2,'{$A:\"x\"}','ctx'),"
			"(3,'{$BAD','never');"
			"insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$H}','h1'),(2,1,'{H}','bad')");

	std::string log_text;
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		sync();
		log_text = log.text();
	}

	// A macro that cannot be parsed is skipped with a warning and the rest of the pass goes on, so
	// two of three global macros and one of two host macros are loaded.
	EXPECT_NE(std::string::npos, log_text.find("cannot parse user macro \"{$BAD\""));
	EXPECT_NE(std::string::npos, log_text.find("cannot parse host \"1\" macro \"{H}\""));

	/* two records under one name entry */
	EXPECT_EQ(2, config_cache->gmacros.num_data);
	ASSERT_EQ(1, config_cache->gmacros_m.num_data);
	EXPECT_EQ(1, config_cache->hmacros.num_data);

	uint64_t gmacroid = 2;
	const vrl_cached_gmacro_t *g2 = (const vrl_cached_gmacro_t *)vrl_hashset_search(&config_cache->gmacros,
			&gmacroid);
	ASSERT_NE(nullptr, g2);
	// Name and context are stored apart and the quotes are dropped: {$A:"x"} becomes {$A} and x.
	// This is why both macros share one name entry.
	EXPECT_STREQ("{$A}", g2->macro);
	EXPECT_STREQ("x", g2->context);

	/* the context goes away and comes back, the name changes */
	sql("update globalmacro set macro='{$B:y}' where globalmacroid=1;"
			"update globalmacro set macro='{$A}',value='v2' where globalmacroid=2");
	sync();

	// The record is updated in place, so g2 is still valid. Macro 1 is now under {$B} and macro 2
	// under {$A}, which makes two name entries.
	EXPECT_EQ(nullptr, g2->context);
	EXPECT_EQ(2, config_cache->gmacros_m.num_data);

	sql("delete from globalmacro;delete from hostmacro");
	sync();

	EXPECT_EQ(0, config_cache->gmacros.num_data);
	// A name entry goes with its last macro; one left behind would refer to removed records.
	EXPECT_EQ(0, config_cache->gmacros_m.num_data);
	EXPECT_EQ(0, config_cache->hmacros_hm.num_data);
}

/* ---- interfaces --------------------------------------------------------------------- */

TEST_F(DCTest, InterfacesIndexesAndBulkStatistics)
{
	add_host(1, "alpha");
	// Interfaces 20 and 21 are both SNMP and share a DNS name, but 20 uses its IP address and 21
	// its DNS name; 22 is an IPMI interface.
	sql("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port,bulk) values"
			" (20,1,1,2,1,'10.1.1.1','snmp.example','161',1),"
			" (21,1,0,2,0,'10.1.1.2','snmp.example','162',1),"
			" (22,1,1,3,1,'10.1.1.3','','623',1)");
	sync();

	vrl_dc_interface_t iface;

	ASSERT_EQ(SUCCEED, DCconfig_get_interface_by_type(&iface, 1, VRL_INTERFACE_TYPE_SNMP));
	EXPECT_EQ(20u, iface.interfaceid);
	EXPECT_STREQ("161", iface.port_orig);
	// This compares pointers: addr is the address text in use, here the IP text itself and not a
	// second copy.
	EXPECT_EQ(iface.ip_orig, iface.addr);
	EXPECT_EQ(FAIL, DCconfig_get_interface_by_type(&iface, 1, VRL_INTERFACE_TYPE_JMX));

	uint64_t *ids = nullptr;

	// The lookup goes by the address in use, so the shared DNS name finds only 21. The caller owns
	// the returned array and frees it.
	ASSERT_EQ(1, DCconfig_get_snmp_interfaceids_by_addr("snmp.example", &ids));
	EXPECT_EQ(21u, ids[0]);
	vrl_free(ids);
	ASSERT_EQ(1, DCconfig_get_snmp_interfaceids_by_addr("10.1.1.1", &ids));
	vrl_free(ids);
	// The address belongs to the IPMI interface, which the SNMP address index leaves out.
	EXPECT_EQ(0, DCconfig_get_snmp_interfaceids_by_addr("10.1.1.3", &ids));

	/* fresh statistics, then measured ones */
	EXPECT_EQ(0, interface(20)->max_snmp_succeed);
	EXPECT_EQ(129, interface(20)->min_snmp_fail);
	DCconfig_update_interface_snmp_stats(20, 10, 50);
	DCconfig_update_interface_snmp_stats(21, 10, 50);

	/* an unchanged pass keeps them; a change of the bulk flag resets them */
	sync();
	EXPECT_EQ(10, interface(20)->max_snmp_succeed);
	EXPECT_EQ(50, interface(20)->min_snmp_fail);

	// The main flag is swapped between 20 and 21 in one pass, so the index by host and type has to
	// follow to 21. Only 20 has its bulk flag changed as well.
	sql("update interface set bulk=0 where interfaceid=20;update interface set main=1 where interfaceid=21;"
			"update interface set main=0 where interfaceid=20");
	sync();
	EXPECT_EQ(0, interface(20)->max_snmp_succeed);
	EXPECT_EQ(129, interface(20)->min_snmp_fail);
	/* a change of the main flag alone does not count */
	EXPECT_EQ(10, interface(21)->max_snmp_succeed);

	ASSERT_EQ(SUCCEED, DCconfig_get_interface_by_type(&iface, 1, VRL_INTERFACE_TYPE_SNMP));
	EXPECT_EQ(21u, iface.interfaceid);

	sql("delete from interface where interfaceid in (21,22)");
	sync();
	// Interface 20 is still an SNMP interface but no longer the main one, and the lookup by type
	// finds only main interfaces.
	EXPECT_EQ(FAIL, DCconfig_get_interface_by_type(&iface, 1, VRL_INTERFACE_TYPE_SNMP));
	EXPECT_EQ(FAIL, DCconfig_get_interface_by_type(&iface, 1, VRL_INTERFACE_TYPE_IPMI));
	EXPECT_EQ(nullptr, interface(21));
	// What remains is interface 20 and the one that add_host made.
	EXPECT_EQ(2, config_cache->interfaces.num_data);
}
