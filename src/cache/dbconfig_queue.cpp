// Item queues and scheduling: which poller kind takes an item, the queue orders (SNMP
// items with equal settings next to each other), next checks for reachable and failing
// hosts, handing due items to pollers as copies and requeueing them by the check's
// result, and the SNMP bulk statistics of interfaces.  Pollers, pingers, the trapper
// and the synchronisation call these under the configuration cache lock.
#include "cache/dbconfig_local.h"
#include "common/key.h"
#include "common/nextcheck.h"
#include "common/settings.h"

#include <algorithm>
#include <climits>

/******************************************************************************
 * poller kinds                                                               *
 ******************************************************************************/

int is_item_processed_by_server(unsigned char type, const char *key)
{
	// Answers whether the server handles the item itself even when a proxy monitors its host:
	// aggregate and calculated items, and two forms of the internal key.
	int ret = FAIL;

	switch (type)
	{
		case VRL_ITEM_TYPE_AGGREGATE:
		case VRL_ITEM_TYPE_CALCULATED:
			ret = SUCCEED;
			break;
		case VRL_ITEM_TYPE_INTERNAL:
		{
			vrl_request_t request;

			// Other internal keys leave here before the request is set up, so there is nothing to
			// free on this path.
			if (0 != strncmp(key, "vorlan[", 7))
				break;

			init_request(&request);

			// Accepts exactly three parameters. In vorlan[host,,maintenance] the second must be
			// empty, while in vorlan[proxy,name,lastaccess] it may be anything.
			if (SUCCEED == parse_item_key(key, &request) && 3 == request.nparam)
			{
				const char *arg1 = VRL_NULL2EMPTY_STR(get_rparam(&request, 0));
				const char *arg2 = VRL_NULL2EMPTY_STR(get_rparam(&request, 1));
				const char *arg3 = VRL_NULL2EMPTY_STR(get_rparam(&request, 2));

				if (0 == strcmp(arg1, "host") && '\0' == *arg2 && 0 == strcmp(arg3, "maintenance"))
					ret = SUCCEED;
				else if (0 == strcmp(arg1, "proxy") && 0 == strcmp(arg3, "lastaccess"))
					ret = SUCCEED;
			}

			free_request(&request);
			break;
		}
	}

	return ret;
}

static int is_icmp_key(const char *key)
{
	return SUCCEED == cmp_key_id(key, "icmpping") || SUCCEED == cmp_key_id(key, "icmppingsec") ||
			SUCCEED == cmp_key_id(key, "icmppingloss") ? SUCCEED : FAIL;
}

// Chooses the queue for an item. VRL_NO_POLLER means that its proxy collects it, that its type is
// not polled, or that no process of the needed kind is configured.
unsigned char poller_by_item(uint64_t proxy_hostid, unsigned char type, const char *key)
{
	if (0 != proxy_hostid && SUCCEED != is_item_processed_by_server(type, key))
		return VRL_NO_POLLER;

	switch (type)
	{
		case VRL_ITEM_TYPE_SIMPLE:
			if (SUCCEED == is_icmp_key(key) && 0 != CONFIG_PINGER_FORKS)
				return VRL_POLLER_TYPE_PINGER;
			/* fall through */
		case VRL_ITEM_TYPE_AGENT:
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
		case VRL_ITEM_TYPE_INTERNAL:
		case VRL_ITEM_TYPE_AGGREGATE:
		case VRL_ITEM_TYPE_EXTERNAL:
		case VRL_ITEM_TYPE_DB_MONITOR:
		case VRL_ITEM_TYPE_SSH:
		case VRL_ITEM_TYPE_TELNET:
		case VRL_ITEM_TYPE_CALCULATED:
			// Without processes of this kind the item gets no queue, because nobody would ever
			// take it out again.
			if (0 == CONFIG_POLLER_FORKS)
				break;

			return VRL_POLLER_TYPE_NORMAL;
		case VRL_ITEM_TYPE_IPMI:
			if (0 == CONFIG_IPMIPOLLER_FORKS)
				break;

			return VRL_POLLER_TYPE_IPMI;
		case VRL_ITEM_TYPE_JMX:
			if (0 == CONFIG_JAVAPOLLER_FORKS)
				break;

			return VRL_POLLER_TYPE_JAVA;
	}

	return VRL_NO_POLLER;
}

// Tells whether an item can be late at all. Values of log checks, trappers, web tests and SNMP
// traps arrive when something happens and not on a schedule. dc_requeue_items uses the same test
// to leave such items without a next check.
int is_counted_in_item_queue(unsigned char type, const char *key)
{
	switch (type)
	{
		case VRL_ITEM_TYPE_AGENT_ACTIVE:
			// The bracket belongs to the prefix, so log[ does not match logrt[ and each key needs
			// its own test.
			if (0 == strncmp(key, "log[", 4) || 0 == strncmp(key, "logrt[", 6) ||
					0 == strncmp(key, "eventlog[", 9))
			{
				return FAIL;
			}
			break;
		case VRL_ITEM_TYPE_TRAPPER:
		case VRL_ITEM_TYPE_HTTPTEST:
		case VRL_ITEM_TYPE_SNMPTRAP:
			return FAIL;
	}

	return SUCCEED;
}

int in_maintenance_without_data_collection(unsigned char maintenance_status, unsigned char maintenance_type,
		unsigned char type)
{
	if (HOST_MAINTENANCE_STATUS_ON != maintenance_status || MAINTENANCE_TYPE_NODATA != maintenance_type)
		return FAIL;

	// Internal items are still collected during a maintenance without data, so for them the answer
	// is FAIL.
	return VRL_ITEM_TYPE_INTERNAL != type ? SUCCEED : FAIL;
}

/******************************************************************************
 * next checks                                                                *
 ******************************************************************************/

uint64_t get_item_nextcheck_seed(uint64_t itemid, uint64_t interfaceid, unsigned char type, const char *key)
{
	// Items with the same seed and interval fall due together. Seeding by interface lets a poller
	// take the JMX, bulk SNMP or ping items of one interface as a batch, while seeding by itemid
	// spreads the other items over time.
	if (VRL_ITEM_TYPE_JMX == type)
		return interfaceid;

	if (SUCCEED == is_snmp_type(type))
	{
		const vrl_cached_interface_t *interface;

		// Without bulk requests SNMP items gain nothing from a common time, so they are spread by
		// their own ids. An interface missing from the cache is treated the same way.
		if (nullptr == (interface = (const vrl_cached_interface_t *)vrl_hashset_search(&config_cache->interfaces,
				&interfaceid)) || 1 != interface->bulk)
		{
			return itemid;
		}

		return interfaceid;
	}

	if (VRL_ITEM_TYPE_SIMPLE == type && SUCCEED == is_icmp_key(key))
		return interfaceid;

	return itemid;
}

int DCcalculate_nextcheck(uint64_t seed, int type, int delay, const char *delay_flex, int now,
		const vrl_cached_proxy_t *proxy)
{
	/* a proxy's clock may be off by as much as an int holds: shift in 64 bits */
	int64_t timediff = (nullptr != proxy ? proxy->timediff : 0), nextcheck;

	// The schedule is worked out on the proxy's clock and then moved back to the server's. With
	// timediff 30 and now 1000 the calculation starts from 970, and a result of 1020 becomes 1051.
	nextcheck = calculate_item_nextcheck(seed, type, delay, delay_flex, (time_t)now - timediff);

	if (nullptr != proxy)
		nextcheck += timediff + 1;

	// Narrowing to int without the clamp could turn a check in the far future into one in the
	// past, or the reverse.
	return (int)std::clamp(nextcheck, (int64_t)INT_MIN, (int64_t)INT_MAX);
}

// Gives the next regular check of an item, without regard to failures of its host. A host without
// a proxy, or whose proxy is not cached, is scheduled by the server's clock.
int DCget_reachable_nextcheck(const vrl_cached_item_t *item, const vrl_cached_host_t *host, int now)
{
	const vrl_cached_proxy_t *proxy = nullptr;
	uint64_t seed;

	if (0 != host->proxy_hostid)
		proxy = (const vrl_cached_proxy_t *)vrl_hashset_search(&config_cache->proxies, &host->proxy_hostid);

	seed = get_item_nextcheck_seed(item->itemid, item->interfaceid, item->type, item->key);

	// An unsupported item is retried at the global refresh interval; its own delay and flexible
	// intervals are ignored. The state must therefore be up to date before this method is called.
	if (VRL_ITEM_STATE_NOTSUPPORTED == item->state)
	{
		return DCcalculate_nextcheck(seed, item->type, config_cache->config->refresh_unsupported, nullptr, now,
				proxy);
	}

	// Flexible intervals are kept in a table of their own; for an item without an entry there the
	// plain delay applies.
	const vrl_cached_flexitem_t *flexitem = (const vrl_cached_flexitem_t *)vrl_hashset_search(
			&config_cache->flexitems, &item->itemid);

	return DCcalculate_nextcheck(seed, item->type, item->delay, nullptr != flexitem ? flexitem->delay_flex : nullptr,
			now, proxy);
}

/* the errors_from and disable_until of the host's interface kind that checks the item;
 * false for item types that no interface availability governs */
static bool host_kind_failure(const vrl_cached_host_t *host, unsigned char type, const int **errors_from,
		int **disable_until)
{
	// The results are pointers into the host and not copies, because DCconfig_get_poller_items
	// moves disable_until through one of them. With false neither is set, so callers must test the
	// result before they read them.
	switch (type)
	{
		case VRL_ITEM_TYPE_AGENT:
			*errors_from = &host->errors_from;
			*disable_until = (int *)&host->disable_until;
			return true;
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
			*errors_from = &host->snmp_errors_from;
			*disable_until = (int *)&host->snmp_disable_until;
			return true;
		case VRL_ITEM_TYPE_IPMI:
			*errors_from = &host->ipmi_errors_from;
			*disable_until = (int *)&host->ipmi_disable_until;
			return true;
		case VRL_ITEM_TYPE_JMX:
			*errors_from = &host->jmx_errors_from;
			*disable_until = (int *)&host->jmx_disable_until;
			return true;
		default:
			return false;
	}
}

// While the interface kind that checks the item is failing, the item waits for disable_until,
// whatever its own delay. With errors_from still 0, or for a type without such tracking, it
// follows its regular schedule counted from the current time.
int DCget_unreachable_nextcheck(const vrl_cached_item_t *item, const vrl_cached_host_t *host)
{
	const int *errors_from;
	int *disable_until;

	if (host_kind_failure(host, item->type, &errors_from, &disable_until) && 0 != *errors_from)
		return *disable_until;

	return DCget_reachable_nextcheck(item, host, (int)vrl_dc_time());
}

/******************************************************************************
 * queue orders                                                               *
 ******************************************************************************/

static int __config_snmp_item_compare(const vrl_cached_item_t *i1, const vrl_cached_item_t *i2)
{
	// A result of 0 means that both items can be polled in one batch, and
	// DCconfig_get_poller_items relies on this. An SNMP setting that changes how the device is
	// addressed must therefore take part in the comparison.
	const vrl_cached_snmpitem_t *s1, *s2;

	VRL_RETURN_IF_NOT_EQUAL(i1->interfaceid, i2->interfaceid);
	VRL_RETURN_IF_NOT_EQUAL(i1->port, i2->port);
	VRL_RETURN_IF_NOT_EQUAL(i1->type, i2->type);
	// Discovery rules are kept apart from ordinary items because they are polled one at a time.
	VRL_RETURN_IF_NOT_EQUAL(i1->flags & VRL_FLAG_DISCOVERY_RULE, i2->flags & VRL_FLAG_DISCOVERY_RULE);

	s1 = (const vrl_cached_snmpitem_t *)vrl_hashset_search(&config_cache->snmpitems, &i1->itemid);
	s2 = (const vrl_cached_snmpitem_t *)vrl_hashset_search(&config_cache->snmpitems, &i2->itemid);

	// After this line either both records exist or neither does, so testing s1 is enough.
	VRL_RETURN_IF_NOT_EQUAL(nullptr == s1, nullptr == s2);

	if (nullptr == s1)
		return 0;

	VRL_RETURN_IF_NOT_EQUAL(s1->snmp_community, s2->snmp_community);
	VRL_RETURN_IF_NOT_EQUAL(s1->snmpv3_securityname, s2->snmpv3_securityname);
	VRL_RETURN_IF_NOT_EQUAL(s1->snmpv3_authpassphrase, s2->snmpv3_authpassphrase);
	VRL_RETURN_IF_NOT_EQUAL(s1->snmpv3_privpassphrase, s2->snmpv3_privpassphrase);
	VRL_RETURN_IF_NOT_EQUAL(s1->snmpv3_contextname, s2->snmpv3_contextname);
	VRL_RETURN_IF_NOT_EQUAL(s1->snmpv3_securitylevel, s2->snmpv3_securitylevel);
	VRL_RETURN_IF_NOT_EQUAL(s1->snmpv3_authprotocol, s2->snmpv3_authprotocol);
	VRL_RETURN_IF_NOT_EQUAL(s1->snmpv3_privprotocol, s2->snmpv3_privprotocol);
	VRL_RETURN_IF_NOT_EQUAL(s1->snmp_oid_type, s2->snmp_oid_type);

	return 0;
}

// Compares just the credentials; the interface is not looked at, so callers have to compare it
// themselves.
static int __config_java_item_compare(const vrl_cached_item_t *i1, const vrl_cached_item_t *i2)
{
	const vrl_cached_jmxitem_t *j1, *j2;

	j1 = (const vrl_cached_jmxitem_t *)vrl_hashset_search(&config_cache->jmxitems, &i1->itemid);
	j2 = (const vrl_cached_jmxitem_t *)vrl_hashset_search(&config_cache->jmxitems, &i2->itemid);

	VRL_RETURN_IF_NOT_EQUAL(nullptr == j1, nullptr == j2);

	if (nullptr == j1)
		return 0;

	VRL_RETURN_IF_NOT_EQUAL(j1->username, j2->username);
	VRL_RETURN_IF_NOT_EQUAL(j1->password, j2->password);

	return 0;
}

int __config_heap_elem_compare(const void *d1, const void *d2)
{
	const vrl_cached_item_t *i1 = (const vrl_cached_item_t *)((const vrl_binary_heap_elem_t *)d1)->data;
	const vrl_cached_item_t *i2 = (const vrl_cached_item_t *)((const vrl_binary_heap_elem_t *)d2)->data;
	int snmp1, snmp2;

	// The time leads, so the heap's minimum is the item that falls due first. The later fields
	// matter between items due at the same second, where they bring SNMP items with equal settings
	// together for a batch.
	VRL_RETURN_IF_NOT_EQUAL(i1->nextcheck, i2->nextcheck);
	VRL_RETURN_IF_NOT_EQUAL(i1->unreachable, i2->unreachable);

	snmp1 = (SUCCEED == is_snmp_type(i1->type));
	snmp2 = (SUCCEED == is_snmp_type(i2->type));

	// From here on both items are SNMP items or neither is, so snmp1 speaks for both.
	VRL_RETURN_IF_NOT_EQUAL(snmp1, snmp2);

	if (0 == snmp1)
		return 0;

	return __config_snmp_item_compare(i1, i2);
}

int __config_pinger_elem_compare(const void *d1, const void *d2)
{
	const vrl_cached_item_t *i1 = (const vrl_cached_item_t *)((const vrl_binary_heap_elem_t *)d1)->data;
	const vrl_cached_item_t *i2 = (const vrl_cached_item_t *)((const vrl_binary_heap_elem_t *)d2)->data;

	VRL_RETURN_IF_NOT_EQUAL(i1->nextcheck, i2->nextcheck);
	VRL_RETURN_IF_NOT_EQUAL(i1->unreachable, i2->unreachable);
	VRL_RETURN_IF_NOT_EQUAL(i1->interfaceid, i2->interfaceid);

	return 0;
}

int __config_java_elem_compare(const void *d1, const void *d2)
{
	const vrl_cached_item_t *i1 = (const vrl_cached_item_t *)((const vrl_binary_heap_elem_t *)d1)->data;
	const vrl_cached_item_t *i2 = (const vrl_cached_item_t *)((const vrl_binary_heap_elem_t *)d2)->data;

	VRL_RETURN_IF_NOT_EQUAL(i1->nextcheck, i2->nextcheck);
	VRL_RETURN_IF_NOT_EQUAL(i1->unreachable, i2->unreachable);
	// The interface comes before the credentials, which matches the batch test for JMX items in
	// DCconfig_get_poller_items.
	VRL_RETURN_IF_NOT_EQUAL(i1->interfaceid, i2->interfaceid);

	return __config_java_item_compare(i1, i2);
}

/******************************************************************************
 * the queues                                                                 *
 ******************************************************************************/

void DCupdate_item_queue(vrl_cached_item_t *item, unsigned char old_poller_type, int old_nextcheck)
{
	// Brings the item's place in the queues in line with its current poller_type and nextcheck.
	// Callers change these fields first and pass the old values, as the old type is needed to find
	// the heap that still holds the item.
	vrl_binary_heap_elem_t elem;

	// A poller is working on the item. It goes back into a queue through dc_requeue_items, with
	// the poller type and time that it has then.
	if (VRL_LOC_POLLER == item->location)
		return;

	// An item may be in one heap at a time. On a change from the normal to the unreachable queue
	// it is removed from the first, and VRL_LOC_NOWHERE then sends it to the insertion below.
	if (VRL_LOC_QUEUE == item->location && old_poller_type != item->poller_type)
	{
		item->location = VRL_LOC_NOWHERE;
		vrl_binary_heap_remove_direct(&config_cache->queues[old_poller_type], item->itemid);
	}

	// Such a type has no entry in the queue array, so the item must stay out of the queues and the
	// index must not be used.
	if (VRL_POLLER_TYPE_COUNT <= item->poller_type)
		return;

	elem.key = item->itemid;
	elem.data = item;

	if (VRL_LOC_QUEUE == item->location)
	{
		if (old_nextcheck != item->nextcheck)
			vrl_binary_heap_update_direct(&config_cache->queues[item->poller_type], &elem);
	}
	else
	{
		item->location = VRL_LOC_QUEUE;
		vrl_binary_heap_insert(&config_cache->queues[item->poller_type], &elem);
	}
}

static int dc_config_get_queue_nextcheck(vrl_binary_heap_t *queue)
{
	// The heap answers FAIL when it is not empty. The FAIL returned below stands for an empty
	// queue, so callers must test for it before they treat the result as a time.
	if (FAIL == vrl_binary_heap_empty(queue))
		return ((const vrl_cached_item_t *)vrl_binary_heap_find_min(queue)->data)->nextcheck;

	return FAIL;
}

// poller_type is used as an index without a check, so it has to name a real queue and must not be
// VRL_NO_POLLER.
int DCconfig_get_poller_nextcheck(unsigned char poller_type)
{
	const char *__function_name = "DCconfig_get_poller_nextcheck";
	int nextcheck;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() poller_type:%d", __function_name, (int)poller_type);

	LOCK_CACHE;
	nextcheck = dc_config_get_queue_nextcheck(&config_cache->queues[poller_type]);
	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, nextcheck);

	return nextcheck;
}

// Suggests how many variables the next SNMP request should carry, based on the largest size that
// has worked and the smallest that has failed. The caller must hold the cache lock;
// DCconfig_get_suggested_snmp_vars is the variant that takes it.
int DCconfig_get_suggested_snmp_vars_nolock(uint64_t interfaceid, int *bulk)
{
	const vrl_cached_interface_t *interface;
	int num_requests, m, f;

	interface = (const vrl_cached_interface_t *)vrl_hashset_search(&config_cache->interfaces, &interfaceid);

	// bulk may be null. An unknown interface reports 0 and, like one without bulk requests, gets
	// single variables.
	if (nullptr != bulk)
		*bulk = (nullptr != interface ? interface->bulk : 0);

	if (nullptr == interface || 0 == interface->bulk)
		return 1;

	m = interface->max_snmp_succeed;
	f = interface->min_snmp_fail;

	// When f is just above the maximum, no allowed size has failed yet and the size grows by half
	// to approach the limit quickly: 10 leads to 15. After a failure it grows by one: 10 leads to
	// 11. A size of 1 also takes the second way, as 3 / 2 would leave it at 1.
	if (1 < m && VRL_MAX_SNMP_ITEMS + 1 == f)
		num_requests = (3 * m) / 2;
	else
		num_requests = m + 1;

	// Takes the larger of f - 1 and m - 2, so that an occasional lost packet cannot drag the size
	// down without end. With m 10 and f 11 the result is 10; with m 10 and f 5 it is 8.
	if (num_requests >= f)
		num_requests = (m <= f + 1 ? f - 1 : m - 2);

	/* the caller's array holds VRL_MAX_SNMP_ITEMS copies */
	if (VRL_MAX_SNMP_ITEMS < num_requests)
		num_requests = VRL_MAX_SNMP_ITEMS;

	// A failure at size 1 would otherwise lead to an empty request: m 1 and f 1 give 0 above.
	if (1 > num_requests)
		num_requests = 1;

	return num_requests;
}

int DCconfig_get_suggested_snmp_vars(uint64_t interfaceid, int *bulk)
{
	int num_requests;

	LOCK_CACHE;
	num_requests = DCconfig_get_suggested_snmp_vars_nolock(interfaceid, bulk);
	UNLOCK_CACHE;

	return num_requests;
}

// The largest working size can just rise here and the smallest failing size just fall. A failure
// at a size that once worked may thus leave the second below the first, a case the suggestion
// above allows for. Both are stored as unsigned char, so the arguments must fit into that range.
void DCconfig_update_interface_snmp_stats(uint64_t interfaceid, int max_snmp_succeed, int min_snmp_fail)
{
	vrl_cached_interface_t *interface;

	LOCK_CACHE;

	if (nullptr != (interface = (vrl_cached_interface_t *)vrl_hashset_search(&config_cache->interfaces,
			&interfaceid)) && 1 == interface->bulk)
	{
		if (interface->max_snmp_succeed < max_snmp_succeed)
			interface->max_snmp_succeed = (unsigned char)max_snmp_succeed;

		if (interface->min_snmp_fail > min_snmp_fail)
			interface->min_snmp_fail = (unsigned char)min_snmp_fail;
	}

	UNLOCK_CACHE;
}

// Takes due items off one queue, copies them into items and returns their number. The array must
// have room for the largest batch of the poller type, which for normal pollers is
// VRL_MAX_SNMP_ITEMS. Taken items must be given back through a requeue method, or they stay out of
// the queues.
int DCconfig_get_poller_items(unsigned char poller_type, vrl_dc_item_t *items)
{
	const char *__function_name = "DCconfig_get_poller_items";
	vrl_binary_heap_t *queue;
	vrl_cached_item_t *dc_item_prev = nullptr;
	int now, num = 0, max_items;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() poller_type:%d", __function_name, (int)poller_type);

	// This is the limit to start with; for normal pollers it may be raised once the first item
	// turns out to be an SNMP one.
	switch (poller_type)
	{
		case VRL_POLLER_TYPE_PINGER:
			max_items = VRL_MAX_PINGER_ITEMS;
			break;
		case VRL_POLLER_TYPE_JAVA:
			max_items = VRL_MAX_JAVA_ITEMS;
			break;
		default:
			max_items = 1;
	}

	now = (int)vrl_dc_time();

	LOCK_CACHE;

	queue = &config_cache->queues[poller_type];

	while (num < max_items && FAIL == vrl_binary_heap_empty(queue))
	{
		vrl_binary_heap_elem_t *min = vrl_binary_heap_find_min(queue);
		vrl_cached_item_t *dc_item = (vrl_cached_item_t *)min->data;
		const vrl_cached_host_t *dc_host;
		unsigned char old_poller_type;
		int old_nextcheck;
		const int *errors_from;
		int *disable_until;

		// The minimum has the earliest time of the queue, so when it is not due, no other item is.
		if (dc_item->nextcheck > now)
			break;

		// The items of a batch must share their connection settings. The comparison comes before
		// the removal, so an item that does not fit stays in the queue for the next call.
		// dc_item_prev is the last item really taken; items skipped below do not change it.
		if (nullptr != dc_item_prev)
		{
			if (SUCCEED == is_snmp_type(dc_item_prev->type))
			{
				if (SUCCEED != is_snmp_type(dc_item->type) ||
						0 != __config_snmp_item_compare(dc_item_prev, dc_item))
				{
					break;
				}
			}
			else if (VRL_ITEM_TYPE_JMX == dc_item_prev->type)
			{
				if (dc_item_prev->interfaceid != dc_item->interfaceid ||
						0 != __config_java_item_compare(dc_item_prev, dc_item))
				{
					break;
				}
			}
		}

		// The heap no longer holds the item, and the location must say so at once:
		// DCupdate_item_queue would otherwise try to update an element that is gone.
		vrl_binary_heap_remove_min(queue);
		dc_item->location = VRL_LOC_NOWHERE;

		// An item dropped here stays out of the queues until DCupdate_item_queue is called for it
		// again.
		if (nullptr == (dc_host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts,
				&dc_item->hostid)) || HOST_STATUS_MONITORED != dc_host->status)
		{
			continue;
		}

		// A refresh interval of 0 turns off the retries of unsupported items, so the item is
		// dropped from the queues in the same way.
		if (VRL_ITEM_STATE_NOTSUPPORTED == dc_item->state && 0 == config_cache->config->refresh_unsupported)
			continue;

		old_poller_type = dc_item->poller_type;
		old_nextcheck = dc_item->nextcheck;

		if (SUCCEED == in_maintenance_without_data_collection(dc_host->maintenance_status,
				dc_host->maintenance_type, dc_item->type))
		{
			// The item is not polled now but moved to its next regular time, so that collection
			// resumes by itself after the maintenance.
			dc_item->nextcheck = DCget_reachable_nextcheck(dc_item, dc_host, now);
			DCupdate_item_queue(dc_item, old_poller_type, old_nextcheck);
			continue;
		}

		if (host_kind_failure(dc_host, dc_item->type, &errors_from, &disable_until) && 0 != *errors_from &&
				0 != *disable_until)
		{
			// Items of a failing host leave the regular pollers, so that waiting for timeouts does
			// not hold up the checks of other hosts. If disable_until has already passed, the item
			// keeps its time and is due in the unreachable queue at once.
			switch (poller_type)
			{
				case VRL_POLLER_TYPE_NORMAL:
				case VRL_POLLER_TYPE_IPMI:
				case VRL_POLLER_TYPE_JAVA:
					dc_item->poller_type = VRL_POLLER_TYPE_UNREACHABLE;

					if (now < *disable_until)
						dc_item->nextcheck = DCget_unreachable_nextcheck(dc_item, dc_host);

					DCupdate_item_queue(dc_item, old_poller_type, old_nextcheck);
					continue;
				default:
					// For the unreachable poller the host's pause still counts: with now 100 and
					// disable_until 160 the item goes back into the queue for 160.
					if (now < *disable_until)
					{
						dc_item->nextcheck = DCget_unreachable_nextcheck(dc_item, dc_host);
						DCupdate_item_queue(dc_item, old_poller_type, old_nextcheck);
						continue;
					}

					/* one item finds out whether the host is back; the others wait */
					*disable_until = now + CONFIG_TIMEOUT;
			}
		}
		else if (VRL_POLLER_TYPE_UNREACHABLE == poller_type && 0 == dc_item->unreachable)
		{
			// The host is not marked as failing and the item's own last check did not fail, so it
			// returns to its regular queue. An item with unreachable set is polled here instead,
			// and a check that reaches the host clears the mark.
			dc_item->poller_type = poller_by_item(dc_host->proxy_hostid, dc_item->type, dc_item->key);
			dc_item->nextcheck = DCget_reachable_nextcheck(dc_item, dc_host, now);
			DCupdate_item_queue(dc_item, old_poller_type, old_nextcheck);
			continue;
		}

		// From here on DCupdate_item_queue leaves the item alone, so a change of the configuration
		// cannot queue it a second time while it is being checked.
		dc_item->location = VRL_LOC_POLLER;
		dc_item_prev = dc_item;

		DCget_host(&items[num].host, dc_host);
		DCget_item(&items[num], dc_item);
		num++;

		// Once the first item is known, the batch may grow to the size suggested for its
		// interface. Discovery rules and items with an OID type from VRL_SNMP_OID_TYPE_MACRO
		// upwards are still polled alone. The variant without locking is needed, as the lock is
		// already held.
		if (1 == num && VRL_POLLER_TYPE_NORMAL == poller_type && SUCCEED == is_snmp_type(dc_item->type) &&
				0 == (dc_item->flags & VRL_FLAG_DISCOVERY_RULE))
		{
			const vrl_cached_snmpitem_t *snmpitem = (const vrl_cached_snmpitem_t *)vrl_hashset_search(
					&config_cache->snmpitems, &dc_item->itemid);

			if (nullptr != snmpitem && VRL_SNMP_OID_TYPE_MACRO > snmpitem->snmp_oid_type)
				max_items = DCconfig_get_suggested_snmp_vars_nolock(dc_item->interfaceid, nullptr);
		}
	}

	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, num);

	return num;
}

/******************************************************************************
 * requeue after checks                                                       *
 ******************************************************************************/

static void dc_requeue_items(const uint64_t *itemids, const unsigned char *states, const int *lastclocks,
		const uint64_t *lastlogsizes, const int *mtimes, const int *errcodes, size_t num)
{
	/* batches come in runs of one host's items: its lookup serves the whole run */
	const vrl_cached_host_t *last_host = nullptr;
	dc_id_prefetch_t prefetch(itemids, num);

	for (size_t i = 0; i < num; i++)
	{
		vrl_cached_item_t *dc_item;
		const vrl_cached_host_t *dc_host;
		unsigned char old_poller_type;
		int old_nextcheck, taken;

		prefetch.next(i, &config_cache->items);

		if (nullptr == (dc_item = (vrl_cached_item_t *)vrl_hashset_search(&config_cache->items, &itemids[i])))
			continue;

		/* FAIL means "nothing to requeue" for items nobody took; an item a poller took and
		 * gives back with FAIL goes back to its queue instead of staying taken for ever */
		if (FAIL == errcodes[i] && VRL_LOC_POLLER != dc_item->location)
			continue;

		taken = (VRL_LOC_POLLER == dc_item->location);

		// The taken mark must go before the early exits below. An item that was disabled during
		// its check then ends up in no queue, but a later DCupdate_item_queue can act on it again.
		if (1 == taken)
			dc_item->location = VRL_LOC_NOWHERE;

		if (ITEM_STATUS_ACTIVE != dc_item->status)
			continue;

		// The hostid is compared for each item, so batches of mixed hosts work as well and merely
		// cost more lookups.
		if (nullptr == last_host || last_host->hostid != dc_item->hostid)
			last_host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &dc_item->hostid);

		dc_host = last_host;

		if (nullptr == dc_host || HOST_STATUS_MONITORED != dc_host->status)
			continue;

		if (FAIL != errcodes[i])
		{
			// These fields are set before the next check is computed, because
			// DCget_reachable_nextcheck chooses the interval by the state. For lastlogsizes and
			// mtimes a null array keeps the cached values.
			dc_item->state = states[i];
			dc_item->lastclock = lastclocks[i];

			if (nullptr != lastlogsizes)
				dc_item->lastlogsize = lastlogsizes[i];

			if (nullptr != mtimes)
				dc_item->mtime = mtimes[i];
		}

		// Items without a schedule have taken over their new state and clock above, but they get
		// no next check and no place in a queue.
		if (FAIL == is_counted_in_item_queue(dc_item->type, dc_item->key))
			continue;

		// For an item that no poller had taken, the old type still names the heap it sits in, so
		// it is saved before the branches change it.
		old_poller_type = dc_item->poller_type;
		old_nextcheck = dc_item->nextcheck;

		switch (errcodes[i])
		{
			case FAIL:
				/* nothing was checked: the item keeps its state and is due again */
				if (VRL_NO_POLLER == dc_item->poller_type)
					break;

				// There was no check whose time could be used, so the schedule starts from the
				// current time.
				dc_item->nextcheck = DCget_reachable_nextcheck(dc_item, dc_host, (int)vrl_dc_time());
				DCupdate_item_queue(dc_item, old_poller_type, old_nextcheck);
				break;
			case SUCCEED:
			case NOTSUPPORTED:
			case AGENT_ERROR:
			case CONFIG_ERROR:
				// None of these results marks the host as unreachable, even where the check itself
				// failed. The next check is counted from the time of this one, and the unreachable
				// mark is cleared.
				dc_item->nextcheck = DCget_reachable_nextcheck(dc_item, dc_host, lastclocks[i]);
				dc_item->unreachable = 0;

				// An item without a poller keeps its new time, which the queue report reads, but
				// enters no queue.
				if (VRL_NO_POLLER == dc_item->poller_type)
					break;

				// The unreachable queue is a temporary place; the item's type and key decide again
				// where it belongs.
				if (VRL_POLLER_TYPE_UNREACHABLE == dc_item->poller_type)
				{
					dc_item->poller_type = poller_by_item(dc_host->proxy_hostid, dc_item->type,
							dc_item->key);
				}

				DCupdate_item_queue(dc_item, old_poller_type, old_nextcheck);
				break;
			case NETWORK_ERROR:
			case TIMEOUT_ERROR:
			case GATEWAY_ERROR:
				// The time is disable_until if the host is already marked as failing, otherwise
				// the regular one. The unreachable mark keeps the item with the unreachable
				// pollers until one of its checks gets through, even if the host recovers earlier.
				dc_item->nextcheck = DCget_unreachable_nextcheck(dc_item, dc_host);
				dc_item->unreachable = 1;

				if (VRL_NO_POLLER == dc_item->poller_type)
					break;

				// Only these three kinds hand their items over to the unreachable pollers; ping
				// items stay in their own queue.
				if (VRL_POLLER_TYPE_NORMAL == dc_item->poller_type ||
						VRL_POLLER_TYPE_IPMI == dc_item->poller_type ||
						VRL_POLLER_TYPE_JAVA == dc_item->poller_type)
				{
					dc_item->poller_type = VRL_POLLER_TYPE_UNREACHABLE;
				}

				DCupdate_item_queue(dc_item, old_poller_type, old_nextcheck);
				break;
			default:
				THIS_SHOULD_NEVER_HAPPEN;
		}
	}
}

// The arrays run in parallel with num entries each; lastlogsizes and mtimes may be null. Ids that
// are no longer cached are skipped.
void DCrequeue_items(const uint64_t *itemids, const unsigned char *states, const int *lastclocks,
		const uint64_t *lastlogsizes, const int *mtimes, const int *errcodes, size_t num)
{
	LOCK_CACHE;
	dc_requeue_items(itemids, states, lastclocks, lastlogsizes, mtimes, errcodes, num);
	UNLOCK_CACHE;
}

// Returns the items and reads the queue's next time under one lock, so *nextcheck already takes
// the returned items into account. It is FAIL when the queue of poller_type is empty.
void DCpoller_requeue_items(const uint64_t *itemids, const unsigned char *states, const int *lastclocks,
		const uint64_t *lastlogsizes, const int *mtimes, const int *errcodes, size_t num,
		unsigned char poller_type, int *nextcheck)
{
	LOCK_CACHE;
	dc_requeue_items(itemids, states, lastclocks, lastlogsizes, mtimes, errcodes, num);
	*nextcheck = dc_config_get_queue_nextcheck(&config_cache->queues[poller_type]);
	UNLOCK_CACHE;
}
