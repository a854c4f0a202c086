// Proxies, maintenance, user macros and global settings in the configuration cache: the
// passive-proxy queue of the proxy pollers, the permission check of connecting active
// proxies, the PSK lookup of the TLS layer, the proxies' clock difference, the hosts'
// maintenance state kept by the timer, user macros resolved through a host, its
// templates and the global macros, and the copy of the config row's settings.
#include "cache/dbconfig_local.h"
#include "common/strpool.h"
#include "common/key.h"
#include "common/nextcheck.h"
#include "common/tls.h"
#include "common/settings.h"

#include <algorithm>
#include <unordered_set>

/******************************************************************************
 * passive proxies                                                            *
 ******************************************************************************/

static int proxy_nextcheck(const vrl_cached_proxy_t *proxy)
{
	// The earlier of the two times decides when a proxy is due. With a configuration check at 1300
	// and a data check at 1060 the proxy is due at 1060, and the poller has to tell from the two
	// copied times which task that is.
	return std::min(proxy->proxy_config_nextcheck, proxy->proxy_data_nextcheck);
}

// Orders the queue so that the proxy due first is at the top of the heap, which lets the fetch
// loop stop at the first proxy that is not due yet. Proxies with equal times compare as equal, so
// their mutual order is not defined here.
int __config_proxy_compare(const void *d1, const void *d2)
{
	const vrl_cached_proxy_t *p1 = (const vrl_cached_proxy_t *)((const vrl_binary_heap_elem_t *)d1)->data;
	const vrl_cached_proxy_t *p2 = (const vrl_cached_proxy_t *)((const vrl_binary_heap_elem_t *)d2)->data;

	VRL_RETURN_IF_NOT_EQUAL(proxy_nextcheck(p1), proxy_nextcheck(p2));

	return 0;
}

// Puts a proxy into the queue, or moves it to its new place when it is already there. The cache
// lock must be held by the caller, as nothing is locked here. Call it after the check times have
// changed, because the heap position is derived from them.
void DCupdate_proxy_queue(vrl_cached_proxy_t *proxy)
{
	vrl_binary_heap_elem_t elem;

	// A proxy held by a poller must not be queued, or a second poller could take it at the same
	// time. DCrequeue_proxy clears this location first when the poller hands the proxy back.
	if (VRL_LOC_POLLER == proxy->location)
		return;

	elem.key = proxy->hostid;
	elem.data = proxy;

	if (VRL_LOC_QUEUE == proxy->location)
	{
		// The element is found by its hostid key and moved to fit the changed time; inserting it
		// again would leave the same proxy in the heap twice.
		vrl_binary_heap_update_direct(&config_cache->pqueue, &elem);
	}
	else
	{
		proxy->location = VRL_LOC_QUEUE;
		vrl_binary_heap_insert(&config_cache->pqueue, &elem);
	}
}

// Copies what a poller needs into its own structure, so that it can work on the proxy after the
// cache lock is released. Strings are cut to the size of the destination buffers.
static void DCget_proxy(vrl_dc_proxy_t *dst, const vrl_cached_proxy_t *proxy, const vrl_cached_host_t *host)
{
	dst->hostid = proxy->hostid;
	dst->proxy_config_nextcheck = proxy->proxy_config_nextcheck;
	dst->proxy_data_nextcheck = proxy->proxy_data_nextcheck;
	// All remaining fields get defined values before the host is looked at, so a caller also gets
	// empty strings and an unencrypted connection type when there is no host, no interface or no
	// PSK.
	dst->addr = nullptr;
	dst->port = 0;
	*dst->host = '\0';
	*dst->addr_orig = '\0';
	*dst->port_orig = '\0';
	*dst->tls_arg1 = '\0';
	*dst->tls_arg2 = '\0';
	dst->tls_connect = VRL_TLS_CONN_UNENCRYPTED;

	if (nullptr == host)
		return;

	vrl_cached_interface_ht_t key;
	const vrl_cached_interface_ht_t *interface_ht;

	vrl_strlcpy(dst->host, host->host, sizeof(dst->host));
	dst->tls_connect = host->tls_connect;

	// Interfaces are indexed here by host and type, and the address of a proxy is looked up under
	// the unknown type, not under one of the types used for checks.
	key.hostid = host->hostid;
	key.type = VRL_INTERFACE_TYPE_UNKNOWN;

	if (nullptr != (interface_ht = (const vrl_cached_interface_ht_t *)vrl_hashset_search(
			&config_cache->interfaces_ht, &key)))
	{
		const vrl_cached_interface_t *interface = interface_ht->interface_ptr;

		// Only one address form is copied: the IP when useip is 1, the DNS name otherwise. Address
		// and port go to the _orig fields as configured text, while addr and port keep their null
		// and zero from above.
		vrl_strlcpy(dst->addr_orig, 1 == interface->useip ? interface->ip : interface->dns, sizeof(dst->addr_orig));
		vrl_strlcpy(dst->port_orig, interface->port, sizeof(dst->port_orig));
	}

	// The meaning of the two arguments depends on the connection type: issuer and subject for a
	// certificate, identity and key for a PSK. For other types both stay empty.
	switch (host->tls_connect)
	{
		case VRL_TLS_CONN_CERT:
			vrl_strlcpy(dst->tls_arg1, host->tls_issuer, sizeof(dst->tls_arg1));
			vrl_strlcpy(dst->tls_arg2, host->tls_subject, sizeof(dst->tls_arg2));
			break;
		case VRL_TLS_CONN_PSK:
			if (nullptr != host->tls_dc_psk)
			{
				vrl_strlcpy(dst->tls_arg1, host->tls_dc_psk->tls_psk_identity, sizeof(dst->tls_arg1));
				vrl_strlcpy(dst->tls_arg2, host->tls_dc_psk->tls_psk, sizeof(dst->tls_arg2));
			}
			break;
	}
}

// Hands out at most max_hosts due proxies and returns their number. Each one leaves the queue and
// is marked as held by a poller, so the caller must give it back with DCrequeue_proxy; otherwise
// it stays marked and DCupdate_proxy_queue ignores it.
int DCconfig_get_proxypoller_hosts(vrl_dc_proxy_t *proxies, int max_hosts)
{
	const char *__function_name = "DCconfig_get_proxypoller_hosts";
	int now, num = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	now = (int)vrl_dc_time();

	LOCK_CACHE;

	while (num < max_hosts && FAIL == vrl_binary_heap_empty(&config_cache->pqueue))
	{
		vrl_cached_proxy_t *proxy = (vrl_cached_proxy_t *)vrl_binary_heap_find_min(&config_cache->pqueue)->data;
		const vrl_cached_host_t *host;

		// The top of the heap has the earliest time, so when it is not due, nothing behind it is
		// either. With now at 1000 a top proxy due at 1000 is taken, and one due at 1001 ends the
		// loop.
		if (now < proxy_nextcheck(proxy))
			break;

		vrl_binary_heap_remove_min(&config_cache->pqueue);
		proxy->location = VRL_LOC_POLLER;

		// A missing host does not end the loop: the proxy is already out of the queue, so its
		// entry is still filled, with the id and times but an empty name and address.
		if (nullptr == (host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &proxy->hostid)))
			THIS_SHOULD_NEVER_HAPPEN;

		DCget_proxy(&proxies[num], proxy, host);
		num++;
	}

	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, num);

	return num;
}

// Returns the time at which the first queued proxy is due, or FAIL when the queue is empty.
// Proxies currently held by pollers are not in the queue and so do not count.
int DCconfig_get_proxypoller_nextcheck(void)
{
	const char *__function_name = "DCconfig_get_proxypoller_nextcheck";
	int nextcheck = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	LOCK_CACHE;

	if (FAIL == vrl_binary_heap_empty(&config_cache->pqueue))
	{
		nextcheck = proxy_nextcheck((const vrl_cached_proxy_t *)vrl_binary_heap_find_min(
				&config_cache->pqueue)->data);
	}

	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, nextcheck);

	return nextcheck;
}

// Counterpart of DCconfig_get_proxypoller_hosts: takes a proxy back from its poller and queues it
// again. The flags in update_nextcheck tell which check times are recalculated; a time without its
// flag is kept, so that task remains due as before.
void DCrequeue_proxy(uint64_t hostid, unsigned char update_nextcheck)
{
	const char *__function_name = "DCrequeue_proxy";
	vrl_cached_proxy_t *proxy;
	const vrl_cached_host_t *host;
	int now;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() update_nextcheck:%d", __function_name, (int)update_nextcheck);

	now = (int)vrl_dc_time();

	LOCK_CACHE;

	if (nullptr != (proxy = (vrl_cached_proxy_t *)vrl_hashset_search(&config_cache->proxies, &hostid)))
	{
		// This has to come before DCupdate_proxy_queue, which returns at once for a proxy still
		// marked as held by a poller.
		if (VRL_LOC_POLLER == proxy->location)
			proxy->location = VRL_LOC_NOWHERE;

		// Only passive proxies are polled. If the host was removed or became an active proxy while
		// the poller held it, the proxy stays out of the queue.
		if (nullptr != (host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &hostid)) &&
				HOST_STATUS_PROXY_PASSIVE == host->status)
		{
			if (0 != (update_nextcheck & VRL_PROXY_CONFIG_NEXTCHECK))
			{
				// Both times are calculated before the proxy is queued, as the heap places it by
				// the earlier of the two.
				proxy->proxy_config_nextcheck = calculate_proxy_nextcheck(hostid,
						(unsigned int)CONFIG_PROXYCONFIG_FREQUENCY, now);
			}

			if (0 != (update_nextcheck & VRL_PROXY_DATA_NEXTCHECK))
			{
				proxy->proxy_data_nextcheck = calculate_proxy_nextcheck(hostid,
						(unsigned int)CONFIG_PROXYDATA_FREQUENCY, now);
			}

			DCupdate_proxy_queue(proxy);
		}
	}

	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Keeps the clock difference in whole seconds; the nanoseconds of diff are dropped. An unknown
// proxy is ignored.
void DCconfig_set_proxy_timediff(uint64_t hostid, const vrl_timespec_t *diff)
{
	vrl_cached_proxy_t *proxy;

	LOCK_CACHE;

	if (nullptr != (proxy = (vrl_cached_proxy_t *)vrl_hashset_search(&config_cache->proxies, &hostid)))
		proxy->timediff = diff->sec;

	UNLOCK_CACHE;
}

/******************************************************************************
 * active proxies and TLS                                                     *
 ******************************************************************************/

int DCcheck_proxy_permissions(const char *host, const vrl_socket_t *sock, uint64_t *hostid, char **error)
{
	// The checks run from general to specific: the name is known, the proxy is active, the
	// connection type is accepted, and the certificate or PSK identity matches. Only when all pass
	// is hostid set; on failure it is left untouched and error holds the reason.
	const vrl_cached_host_name_t *entry;
	const vrl_cached_host_t *dc_host;
	vrl_cached_host_name_t key;

	key.host = host;

	LOCK_CACHE;

	if (nullptr == (entry = (const vrl_cached_host_name_t *)vrl_hashset_search(&config_cache->hosts_p, &key)))
	{
		// The lock is released before the message is built on this and the later error paths. That
		// works because the messages use only the caller's arguments and no strings of the cache.
		UNLOCK_CACHE;
		*error = vrl_dsprintf(*error, "proxy \"%s\" not found", host);
		return FAIL;
	}

	dc_host = entry->host_ptr;

	if (HOST_STATUS_PROXY_ACTIVE != dc_host->status)
	{
		UNLOCK_CACHE;
		*error = vrl_dsprintf(*error, "proxy \"%s\" is configured in passive mode", host);
		return FAIL;
	}

	// tls_accept is a bit mask, so one proxy may accept several connection types. The result is
	// zero when the bit of the current type is not among them.
	if (0 == ((unsigned int)dc_host->tls_accept & sock->connection_type))
	{
		UNLOCK_CACHE;
		*error = vrl_dsprintf(*error, "connection of type \"%s\" is not allowed for proxy \"%s\"",
				vrl_tls_connection_type_name(sock->connection_type), host);
		return FAIL;
	}

	if (VRL_TLS_CONN_CERT == sock->connection_type || VRL_TLS_CONN_PSK == sock->connection_type)
	{
		vrl_tls_conn_attr_t *attr = (vrl_tls_conn_attr_t *)vrl_malloc(nullptr, sizeof(vrl_tls_conn_attr_t));
		if (SUCCEED != vrl_tls_get_attr(sock, attr))
		{
			UNLOCK_CACHE;
			vrl_free(attr);
			*error = vrl_strdup(*error, "internal error: cannot get connection attributes");
			THIS_SHOULD_NEVER_HAPPEN;
			return FAIL;
		}

		if (VRL_TLS_CONN_CERT == sock->connection_type)
		{
			// An empty configured issuer or subject places no restriction on that field. A
			// configured one must match the certificate's string exactly, including case and the
			// order of its parts.
			if ('\0' != *dc_host->tls_issuer && 0 != strcmp(dc_host->tls_issuer, attr->issuer))
			{
				UNLOCK_CACHE;
				vrl_free(attr);
				*error = vrl_dsprintf(*error, "proxy \"%s\" certificate issuer does not match", host);
				return FAIL;
			}

			if ('\0' != *dc_host->tls_subject && 0 != strcmp(dc_host->tls_subject, attr->subject))
			{
				UNLOCK_CACHE;
				vrl_free(attr);
				*error = vrl_dsprintf(*error, "proxy \"%s\" certificate subject does not match", host);
				return FAIL;
			}
		}
		else
		{
			if (nullptr == dc_host->tls_dc_psk)
			{
				UNLOCK_CACHE;
				vrl_free(attr);
				*error = vrl_dsprintf(*error, "active proxy \"%s\" is connecting with PSK but there is no PSK"
						" in the database for this proxy", host);
				return FAIL;
			}

			const char *identity = dc_host->tls_dc_psk->tls_psk_identity;

			// The identity of the connection comes with a length, so the lengths are compared
			// first. This rejects an identity that is only a prefix of the configured one and
			// keeps memcmp within both strings.
			if (strlen(identity) != attr->psk_identity_len ||
					0 != memcmp(identity, attr->psk_identity, attr->psk_identity_len))
			{
				UNLOCK_CACHE;
				vrl_free(attr);
				*error = vrl_dsprintf(*error, "proxy \"%s\" is using false PSK identity", host);
				return FAIL;
			}
		}

		vrl_free(attr);
	}

	*hostid = dc_host->hostid;

	UNLOCK_CACHE;

	return SUCCEED;
}

// Copies the PSK stored for an identity into the caller's buffer; a result of 0 means the identity
// is unknown. psk_identity must be null-terminated, since it is used as a string key. The copy is
// made under the lock, so no pointer into the cache leaves the function.
size_t DCget_psk_by_identity(const unsigned char *psk_identity, unsigned char *psk_buf, size_t psk_buf_len)
{
	const vrl_cached_psk_t *psk;
	vrl_cached_psk_t key;
	size_t len = 0;

	key.tls_psk_identity = (const char *)psk_identity;

	LOCK_CACHE;

	if (nullptr != (psk = (const vrl_cached_psk_t *)vrl_hashset_search(&config_cache->psks, &key)))
		len = vrl_strlcpy((char *)psk_buf, psk->tls_psk, psk_buf_len);

	UNLOCK_CACHE;

	return len;
}

/******************************************************************************
 * maintenance                                                                *
 ******************************************************************************/

void DCconfig_set_maintenance(const uint64_t *hostids, int hostids_num, int maintenance_status,
		int maintenance_type, int maintenance_from)
{
	// Collects the hosts whose data collection starts again in this call, so that the item cache
	// is walked once for all of them and not once per host.
	vrl_vector_uint64_t resumed;
	int now;

	now = (int)vrl_dc_time();

	vrl_vector_uint64_create(&resumed);

	LOCK_CACHE;

	for (int i = 0; i < hostids_num; i++)
	{
		vrl_cached_host_t *host;

		if (nullptr == (host = (vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &hostids[i])) ||
				HOST_STATUS_MONITORED != host->status)
		{
			continue;
		}

		// The old status must be compared before it is overwritten below. A host that is already
		// in maintenance and gets the same status again keeps its original start time.
		if (host->maintenance_status != maintenance_status)
			host->maintenance_from = maintenance_from;

		if (MAINTENANCE_TYPE_NODATA == host->maintenance_type && MAINTENANCE_TYPE_NODATA != maintenance_type)
		{
			/* data collection resumes */
			host->data_expected_from = now;
			vrl_vector_uint64_append(&resumed, host->hostid);
		}

		host->maintenance_status = (unsigned char)maintenance_status;
		host->maintenance_type = (unsigned char)maintenance_type;
	}

	/* items that no poller reschedules get a next check from now */
	if (0 != resumed.values_num)
	{
		vrl_hashset_iter_t iter;
		vrl_cached_item_t *item;

		// The binary search over these ids in the item loop needs them sorted.
		vrl_vector_uint64_sort(&resumed, vrl_default_uint64_compare_func);
		vrl_vector_uint64_uniq(&resumed, vrl_default_uint64_compare_func);

		// The whole item cache is scanned, so this runs only when at least one host has resumed.
		// The cheap tests on status and poller type come before the searches.
		vrl_hashset_iter_reset(&config_cache->items, &iter);

		while (nullptr != (item = (vrl_cached_item_t *)vrl_hashset_iter_next(&iter)))
		{
			const vrl_cached_host_t *host;

			if (ITEM_STATUS_ACTIVE != item->status || VRL_NO_POLLER != item->poller_type)
				continue;

			if (-1 == vrl_vector_uint64_bsearch(&resumed, item->hostid, vrl_default_uint64_compare_func))
				continue;

			if (nullptr != (host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts,
					&item->hostid)))
			{
				item->nextcheck = DCget_reachable_nextcheck(item, host, now);
			}
		}
	}

	UNLOCK_CACHE;

	vrl_vector_uint64_destroy(&resumed);
}

/******************************************************************************
 * user macros                                                                *
 ******************************************************************************/

void config_gmacro_remove_index(vrl_hashset_t *gmacros_m, vrl_cached_gmacro_t *gmacro)
{
	vrl_cached_gmacro_m_t key, *entry;
	int index;

	// The index is found through the macro name in the record, so call this while the record still
	// has the name it was indexed under. After a rename the old entry would keep a pointer to it.
	key.macro = gmacro->macro;

	if (nullptr == (entry = (vrl_cached_gmacro_m_t *)vrl_hashset_search(gmacros_m, &key)))
		return;

	if (-1 != (index = vrl_vector_ptr_search(&entry->gmacros, gmacro, vrl_default_ptr_compare_func)))
		vrl_vector_ptr_remove(&entry->gmacros, index);

	if (0 == entry->gmacros.values_num)
	{
		// The name and the vector belong to the index entry and are reached through it, so both
		// are released before the entry itself is removed. An entry without macros is not kept.
		vrl_strpool_release(entry->macro);
		vrl_vector_ptr_destroy(&entry->gmacros);
		vrl_hashset_remove_direct(gmacros_m, entry);
	}
}

// Does for host macros what config_gmacro_remove_index does for global ones, with the host id as
// part of the key. Here too the record must still have the host id and name it was indexed under.
void config_hmacro_remove_index(vrl_hashset_t *hmacros_hm, vrl_cached_hmacro_t *hmacro)
{
	vrl_cached_hmacro_hm_t key, *entry;
	int index;

	key.hostid = hmacro->hostid;
	key.macro = hmacro->macro;

	if (nullptr == (entry = (vrl_cached_hmacro_hm_t *)vrl_hashset_search(hmacros_hm, &key)))
		return;

	if (-1 != (index = vrl_vector_ptr_search(&entry->hmacros, hmacro, vrl_default_ptr_compare_func)))
		vrl_vector_ptr_remove(&entry->hmacros, index);

	if (0 == entry->hmacros.values_num)
	{
		vrl_strpool_release(entry->macro);
		vrl_vector_ptr_destroy(&entry->hmacros);
		vrl_hashset_remove_direct(hmacros_hm, entry);
	}
}

/* one level of the host search; SUCCEED when the exact macro was found */
static int host_macro_level(const uint64_t *hostids, int hostids_num, const char *macro, const char *context,
		char **value, char **value_default)
{
	// Hosts are tried in the given order and the first exact match ends the search. On the way the
	// first value without context is kept as a fallback, but only if a context was asked for;
	// later ones do not replace it.
	for (int i = 0; i < hostids_num; i++)
	{
		vrl_cached_hmacro_hm_t key;
		const vrl_cached_hmacro_hm_t *entry;

		key.hostid = hostids[i];
		key.macro = macro;

		if (nullptr == (entry = (const vrl_cached_hmacro_hm_t *)vrl_hashset_search(&config_cache->hmacros_hm,
				&key)))
		{
			continue;
		}

		for (int j = 0; j < entry->hmacros.values_num; j++)
		{
			const vrl_cached_hmacro_t *hmacro = (const vrl_cached_hmacro_t *)entry->hmacros.values[j];

			if (0 == vrl_strcmp_null(hmacro->context, context))
			{
				*value = vrl_strdup(*value, hmacro->value);
				return SUCCEED;
			}

			if (nullptr == hmacro->context && nullptr != context && nullptr == *value_default)
				*value_default = vrl_strdup(nullptr, hmacro->value);
		}
	}

	return FAIL;
}

// The caller must hold the cache lock and set value_default to null beforehand, because a non-null
// default is taken as already found. A closer level wins among equal matches, but an exact context
// match on a distant template still beats a default found on the host itself.
void DCget_host_macro(const uint64_t *hostids, int hostids_num, const char *macro, const char *context,
		char **value, char **value_default)
{
	const char *__function_name = "DCget_host_macro";
	vrl_vector_uint64_t level, templateids;
	std::unordered_set<uint64_t> visited;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() macro:'%s' context:'%s'", __function_name, macro,
			VRL_NULL2STR(context));

	vrl_vector_uint64_create(&level);
	vrl_vector_uint64_create(&templateids);

	// The starting hosts count as visited too, so a template link leading back to one of them does
	// not bring it into a later level.
	for (int i = 0; i < hostids_num; i++)
	{
		vrl_vector_uint64_append(&level, hostids[i]);
		visited.insert(hostids[i]);
	}

	/* level by level: the hosts, all their templates, the templates' templates ... */
	while (0 != level.values_num)
	{
		if (SUCCEED == host_macro_level(level.values, level.values_num, macro, context, value, value_default))
			break;

		vrl_vector_uint64_clear(&templateids);

		for (int i = 0; i < level.values_num; i++)
		{
			const vrl_cached_host_ids_t *htmpl;

			if (nullptr == (htmpl = (const vrl_cached_host_ids_t *)vrl_hashset_search(&config_cache->htmpls,
					&level.values[i])))
			{
				continue;
			}

			/* a template met on an earlier level is not searched again: loops of links in
			 * the database must not make the search endless */
			for (int j = 0; j < htmpl->ids.values_num; j++)
			{
				// The insert reports whether the id is new, which also removes duplicates within a
				// level. If host 10 links to 20 and 30 and both link to 40, the levels are 10,
				// then 20 and 30, then 40 once.
				if (visited.insert(htmpl->ids.values[j]).second)
					vrl_vector_uint64_append(&templateids, htmpl->ids.values[j]);
			}
		}

		// Sorting makes the result independent of the order of the links: when two templates of
		// one level define the same macro, the one with the lower id wins.
		vrl_vector_uint64_sort(&templateids, vrl_default_uint64_compare_func);

		// The new level becomes the current one; the old ids now in templateids are cleared at the
		// start of the next collection. An empty new level ends the loop.
		std::swap(level, templateids);
	}

	vrl_vector_uint64_destroy(&level);
	vrl_vector_uint64_destroy(&templateids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Last stage of the lookup, also run under the caller's lock. A default already found on a host or
// template is kept, so a global value without context fills it only when it is still null.
void DCget_global_macro(const char *macro, const char *context, char **value, char **value_default)
{
	const char *__function_name = "DCget_global_macro";
	vrl_cached_gmacro_m_t key;
	const vrl_cached_gmacro_m_t *entry;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() macro:'%s' context:'%s'", __function_name, macro,
			VRL_NULL2STR(context));

	key.macro = macro;

	if (nullptr != (entry = (const vrl_cached_gmacro_m_t *)vrl_hashset_search(&config_cache->gmacros_m, &key)))
	{
		for (int i = 0; i < entry->gmacros.values_num; i++)
		{
			const vrl_cached_gmacro_t *gmacro = (const vrl_cached_gmacro_t *)entry->gmacros.values[i];

			if (0 == vrl_strcmp_null(gmacro->context, context))
			{
				*value = vrl_strdup(*value, gmacro->value);
				break;
			}

			if (nullptr == gmacro->context && nullptr != context && nullptr == *value_default)
				*value_default = vrl_strdup(nullptr, gmacro->value);
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void DCget_user_macro(const uint64_t *hostids, int hostids_num, const char *macro, char **replace_to)
{
	char *name = nullptr, *context = nullptr, *value = nullptr, *value_default = nullptr;

	// Text that does not parse as a user macro leaves replace_to as it was, as does a macro found
	// nowhere.
	if (SUCCEED != vrl_user_macro_parse_dyn(macro, &name, &context, nullptr))
		return;

	// One lock covers both lookups, so host and global macros come from the same state of the
	// cache.
	LOCK_CACHE;

	DCget_host_macro(hostids, hostids_num, name, context, &value, &value_default);

	// Only an exact match skips the global macros. If a host has the macro without context as "a"
	// and a global one has the requested context with "b", the result is "b" and "a" is freed.
	if (nullptr == value)
		DCget_global_macro(name, context, &value, &value_default);

	UNLOCK_CACHE;

	if (nullptr != value)
	{
		// The old text is freed and replace_to takes over the found string without another copy,
		// which is why value itself is not freed afterwards.
		vrl_free(*replace_to);
		*replace_to = value;
		vrl_free(value_default);
	}
	else if (nullptr != value_default)
	{
		vrl_free(*replace_to);
		*replace_to = value_default;
	}

	vrl_free(name);
	vrl_free(context);
}

/******************************************************************************
 * global settings                                                            *
 ******************************************************************************/

void vrl_config_get(vrl_config_t *cfg, uint64_t flags)
{
	const vrl_cached_config_t *src;

	// Only the settings named in flags are copied under the lock; the other fields of cfg are not
	// touched, so a caller must not read what it did not ask for.
	LOCK_CACHE;

	src = config_cache->config;

	if (0 != (flags & VRL_CONFIG_GET_SEVERITY_NAMES))
	{
		// The names are duplicated, not referenced, so they remain valid after the unlock when the
		// cache changes. The caller owns them and frees them with vrl_config_clean.
		cfg->severity_name = (char **)vrl_malloc(nullptr, TRIGGER_SEVERITY_COUNT * sizeof(char *));

		for (int i = 0; i < TRIGGER_SEVERITY_COUNT; i++)
			cfg->severity_name[i] = vrl_strdup(nullptr, src->severity_name[i]);
	}

	if (0 != (flags & VRL_CONFIG_GET_DISCOVERY_GROUPID))
		cfg->discovery_groupid = src->discovery_groupid;

	if (0 != (flags & VRL_CONFIG_GET_INVENTORY_MODE))
		cfg->default_inventory_mode = src->default_inventory_mode;

	if (0 != (flags & VRL_CONFIG_GET_REFRESH_UNSUPPORTED))
		cfg->refresh_unsupported = src->refresh_unsupported;

	if (0 != (flags & VRL_CONFIG_GET_SNMPTRAP_LOGGING))
		cfg->snmptrap_logging = src->snmptrap_logging;

	if (0 != (flags & VRL_CONFIG_GET_HOUSEKEEPING))
		cfg->hk = src->hk;

	UNLOCK_CACHE;

	// vrl_config_clean relies on the stored flags to know whether the severity names were
	// allocated.
	cfg->flags = flags;
}

// Call it once for a cfg filled by vrl_config_get. Without the severity names flag there is
// nothing to free, and severity_name, which was then never set, is not read.
void vrl_config_clean(vrl_config_t *cfg)
{
	if (0 != (cfg->flags & VRL_CONFIG_GET_SEVERITY_NAMES))
	{
		for (int i = 0; i < TRIGGER_SEVERITY_COUNT; i++)
			vrl_free(cfg->severity_name[i]);

		vrl_free(cfg->severity_name);
	}
}
