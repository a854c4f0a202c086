// The configuration synchronisation: the driver that reads the fourteen selects outside
// the cache lock and applies them under one lock hold, and the loaders of the config
// row, hosts, PSKs, proxies, inventory, template links, macros and interfaces.  Run by
// the main process at start-up and by the configuration syncer.
#include "cache/dbconfig_local.h"
#include "common/strpool.h"
#include "common/key.h"
#include "common/values.h"
#include "common/nextcheck.h"
#include "common/settings.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

// Brings the shared configuration cache in line with the database, one select result per kind of
// record. The loaders of keyed rows work alike: each finds or creates a record by id, notes the
// id, rewrites the fields, repairs the secondary indexes and finally drops the records whose id
// was not noted. Texts are kept as counted references in a string pool, so a record and an index
// entry that share a name each hold their own reference. The loaders take no lock themselves, so
// the caller must hold it. DCsync_configuration runs them in table order, because some use what
// earlier ones stored: interface addresses, for example, are expanded from cached hosts.
static void release_pooled(const char *str)
{
	if (nullptr != str)
		vrl_strpool_release(str);
}

/******************************************************************************
 * the config row                                                             *
 ******************************************************************************/

static const char *default_severity_names[TRIGGER_SEVERITY_COUNT] = {"Not classified", "Information", "Warning",
		"Average", "High", "Disaster"};

// Fills the single config record from the first row. *flags becomes 1 when the record is new or
// its refresh_unsupported value changed, and stays 0 for a change in any other setting. Without a
// row an existing record keeps its values, while a new one gets built-in defaults. The caller
// holds the cache lock.
void DCsync_config(vrl_db_result_t result, int *flags)
{
	const char *__function_name = "DCsync_config";
	vrl_db_row_t row;
	// found tells DCstrpool_replace whether the string pointers already hold pooled texts that
	// have to be given up.
	int found = 1, refresh_unsupported;
	vrl_cached_config_t *cfg;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	*flags = 0;

	if (nullptr == config_cache->config)
	{
		found = 0;
		config_cache->config = (vrl_cached_config_t *)__config_mem_malloc_func(nullptr,
				sizeof(vrl_cached_config_t));
		// The record comes from the shared cache memory with undefined contents, so it is cleared
		// before the row or the defaults fill it.
		memset(config_cache->config, 0, sizeof(vrl_cached_config_t));
	}

	cfg = config_cache->config;

	if (nullptr != (row = DBfetch(result)))
	{
		refresh_unsupported = row_int(row[DC_CONFIG_REFRESH_UNSUPPORTED]);

		// This has to run before the new value is stored. A cached 600 against 300 in the row sets
		// the flag; 600 against 600 on a known record leaves it at 0.
		if (0 == found || cfg->refresh_unsupported != refresh_unsupported)
			*flags = 1;

		cfg->refresh_unsupported = refresh_unsupported;
		cfg->discovery_groupid = row_uint64(row[DC_CONFIG_DISCOVERY_GROUPID]);
		cfg->snmptrap_logging = (unsigned char)row_int(row[DC_CONFIG_SNMPTRAP_LOGGING]);
		cfg->default_inventory_mode = row_int(row[DC_CONFIG_DEFAULT_INVENTORY_MODE]);

		// The severity name columns must stay adjacent in the select and in severity order,
		// because the index is simply added to the first one.
		for (int i = 0; i < TRIGGER_SEVERITY_COUNT; i++)
			DCstrpool_replace(found, &cfg->severity_name[i], row[DC_CONFIG_SEVERITY_NAME_0 + i]);

		cfg->hk.events_mode = (unsigned char)row_int(row[DC_CONFIG_HK_EVENTS_MODE]);
		cfg->hk.events_trigger = row_int(row[DC_CONFIG_HK_EVENTS_TRIGGER]);
		cfg->hk.events_internal = row_int(row[DC_CONFIG_HK_EVENTS_INTERNAL]);
		cfg->hk.events_discovery = row_int(row[DC_CONFIG_HK_EVENTS_DISCOVERY]);
		cfg->hk.events_autoreg = row_int(row[DC_CONFIG_HK_EVENTS_AUTOREG]);
		cfg->hk.services_mode = (unsigned char)row_int(row[DC_CONFIG_HK_SERVICES_MODE]);
		cfg->hk.services = row_int(row[DC_CONFIG_HK_SERVICES]);
		cfg->hk.audit_mode = (unsigned char)row_int(row[DC_CONFIG_HK_AUDIT_MODE]);
		cfg->hk.audit = row_int(row[DC_CONFIG_HK_AUDIT]);
		cfg->hk.sessions_mode = (unsigned char)row_int(row[DC_CONFIG_HK_SESSIONS_MODE]);
		cfg->hk.sessions = row_int(row[DC_CONFIG_HK_SESSIONS]);
		cfg->hk.history_mode = (unsigned char)row_int(row[DC_CONFIG_HK_HISTORY_MODE]);
		// The global history period counts only while the history mode is 1. A row with mode 0 and
		// global 1 is cached as global 0, so readers need not test both fields. Trends follow the
		// same rule below.
		cfg->hk.history_global = (1 == cfg->hk.history_mode ?
				(unsigned char)row_int(row[DC_CONFIG_HK_HISTORY_GLOBAL]) : 0);
		cfg->hk.history = row_int(row[DC_CONFIG_HK_HISTORY]);
		cfg->hk.trends_mode = (unsigned char)row_int(row[DC_CONFIG_HK_TRENDS_MODE]);
		cfg->hk.trends_global = (1 == cfg->hk.trends_mode ?
				(unsigned char)row_int(row[DC_CONFIG_HK_TRENDS_GLOBAL]) : 0);
		cfg->hk.trends = row_int(row[DC_CONFIG_HK_TRENDS]);

		// The extra fetch only detects a second row. Its contents are ignored and the values of
		// the first row stay in force.
		if (nullptr != DBfetch(result))
			vorlan_log(VRL_LOG_LEVEL_ERR, "table 'config' has multiple records");
	}
	else
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "no records in table 'config'");

		// Defaults are for a record created in this call. If an earlier pass loaded real settings,
		// an empty table does not overwrite them.
		if (0 == found)
		{
			cfg->refresh_unsupported = 600;
			cfg->discovery_groupid = 0;
			cfg->snmptrap_logging = 1;
			cfg->default_inventory_mode = HOST_INVENTORY_DISABLED;

			// The names are interned instead of pointing at the literals, because a later pass
			// replaces them as pooled strings.
			for (int i = 0; i < TRIGGER_SEVERITY_COUNT; i++)
				cfg->severity_name[i] = vrl_strpool_intern(default_severity_names[i]);

			cfg->hk.events_mode = 1;
			cfg->hk.events_trigger = 365;
			cfg->hk.events_internal = 365;
			cfg->hk.events_discovery = 365;
			cfg->hk.events_autoreg = 365;
			cfg->hk.services_mode = 1;
			cfg->hk.services = 365;
			cfg->hk.audit_mode = 1;
			cfg->hk.audit = 365;
			cfg->hk.sessions_mode = 1;
			cfg->hk.sessions = 365;
			cfg->hk.history_mode = 1;
			cfg->hk.history_global = 0;
			cfg->hk.history = 90;
			cfg->hk.trends_mode = 1;
			cfg->hk.trends_global = 0;
			cfg->hk.trends = 365;

			*flags = 1;
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Loads the config row alone, outside a full pass. The select runs before the lock is taken, so
// waiting for the database does not hold up cache readers. The change flag is dropped here, as no
// item load follows.
void DCload_config(void)
{
	const char *__function_name = "DCload_config";
	vrl_db_result_t result;
	int flags;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	result = DBselect("%s", DC_SELECT_CONFIG);

	LOCK_CACHE;
	// The marker for an unreachable database is not a result that can be fetched from, so it is
	// turned into null before the loader sees it.
	DCsync_config(VRL_DB_RESULT_DOWN == result ? nullptr : result, &flags);
	UNLOCK_CACHE;

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * hosts                                                                      *
 ******************************************************************************/

static vrl_hashset_t *host_name_index(unsigned char status)
{
	// Monitored and unmonitored hosts share one index, so switching between those two leaves the
	// name entry alone. The two proxy kinds share the other. Any other status gives null, which
	// the add and remove functions take as nothing to index.
	switch (status)
	{
		case HOST_STATUS_MONITORED:
		case HOST_STATUS_NOT_MONITORED:
			return &config_cache->hosts_h;
		case HOST_STATUS_PROXY_ACTIVE:
		case HOST_STATUS_PROXY_PASSIVE:
			return &config_cache->hosts_p;
		default:
			return nullptr;
	}
}

// Removes the entry under the host's current name, so it must be called before host->host is
// replaced or released.
static void host_name_index_remove(vrl_hashset_t *index, const vrl_cached_host_t *host)
{
	vrl_cached_host_name_t key, *entry;

	if (nullptr == index)
		return;

	key.host = host->host;

	// The entry is dropped only if it still points at this host. Suppose hosts 1 and 2 swap the
	// names A and B. Host 1 is processed first and takes over entry B; when host 2 then gives up
	// B, the entry already belongs to host 1 and has to survive.
	if (nullptr != (entry = (vrl_cached_host_name_t *)vrl_hashset_search(index, &key)) &&
			entry->host_ptr == host)
	{
		vrl_strpool_release(entry->host);
		vrl_hashset_remove_direct(index, entry);
	}
}

// Registers the host under its current name, so host->host must already hold the new text.
static void host_name_index_add(vrl_hashset_t *index, vrl_cached_host_t *host)
{
	vrl_cached_host_name_t key, *entry;

	if (nullptr == index)
		return;

	key.host = host->host;

	if (nullptr != (entry = (vrl_cached_host_name_t *)vrl_hashset_search(index, &key)))
	{
		// A name still registered for another host is taken over by redirecting the entry. The
		// former holder's later removal sees a foreign pointer and leaves the entry in place.
		entry->host_ptr = host;
	}
	else
	{
		// The entry takes a reference of its own to the name, so the text outlives a rename or
		// removal of the host until the entry itself goes.
		key.host = vrl_strpool_acquire(host->host);
		key.host_ptr = host;
		vrl_hashset_insert(index, &key, sizeof(key));
	}
}

// Gives up one host's hold on a shared PSK record. With a count of 2 the record stays with count
// 1; the next release brings it to 0, frees both texts and removes the record. Null is accepted
// for hosts without a PSK. The caller must reset or replace its pointer afterwards.
static void dc_psk_release(vrl_cached_psk_t *psk)
{
	if (nullptr == psk || 0 != --psk->refcount)
		return;

	vrl_strpool_release(psk->tls_psk_identity);
	vrl_strpool_release(psk->tls_psk);
	vrl_hashset_remove_direct(&config_cache->psks, psk);
}

// Does nothing if the host has no proxy record, so it can be called for ordinary hosts too.
static void dc_proxy_remove(uint64_t hostid)
{
	vrl_cached_proxy_t *proxy;

	if (nullptr == (proxy = (vrl_cached_proxy_t *)vrl_hashset_search(&config_cache->proxies, &hostid)))
		return;

	// The queue refers to the proxy by id, so its element has to leave the heap before the record
	// disappears.
	if (VRL_LOC_QUEUE == proxy->location)
		vrl_binary_heap_remove_direct(&config_cache->pqueue, proxy->hostid);

	vrl_hashset_remove_direct(&config_cache->proxies, proxy);
}

// Drops a host's IPMI settings together with their pooled texts; a host without such a record is
// left as it is.
static void dc_ipmihost_remove(uint64_t hostid)
{
	vrl_cached_ipmihost_t *ipmihost;

	if (nullptr == (ipmihost = (vrl_cached_ipmihost_t *)vrl_hashset_search(&config_cache->ipmihosts, &hostid)))
		return;

	vrl_strpool_release(ipmihost->ipmi_username);
	vrl_strpool_release(ipmihost->ipmi_password);
	vrl_hashset_remove_direct(&config_cache->ipmihosts, ipmihost);
}

/* the PSK of a host: shared records by identity, conflicts of one pass reported */
static void dc_host_sync_psk(vrl_cached_host_t *host, const char *identity, const char *psk_text,
		std::unordered_map<std::string, std::string> &owners)
{
	// A PSK needs both parts. If either is empty, the host gives up its hold on the shared record
	// and its pointer is cleared, so that a later release cannot count it down twice.
	if ('\0' == *identity || '\0' == *psk_text)
	{
		dc_psk_release(host->tls_dc_psk);
		host->tls_dc_psk = nullptr;
		return;
	}

	// Values are stored and compared in lower case, so "AB12" on one host and "ab12" on another
	// are the same value and not a conflict.
	std::string psk_lower(psk_text);

	for (char &c : psk_lower)
		c = (char)tolower((unsigned char)c);

	// An owner is the first host in this pass that used the identity. Its value wins, and later
	// hosts are measured against it.
	auto owner = owners.find(identity);
	vrl_cached_psk_t *psk = host->tls_dc_psk;

	// The identity is unchanged, so the host keeps its reference and the count stays as it is;
	// only the value may need updating.
	if (nullptr != psk && 0 == strcmp(psk->tls_psk_identity, identity))
	{
		if (0 != strcmp(psk->tls_psk, psk_lower.c_str()))
		{
			// With an owner, the stored value was already confirmed or set in this pass, so a
			// different one is reported and not stored. Without an owner, the difference is an
			// ordinary change in the database, and replacing the text updates all hosts that share
			// the record.
			if (owners.end() != owner)
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "conflicting PSK values for PSK identity \"%s\" on hosts"
						" \"%s\" and \"%s\" (and maybe others)", identity, owner->second.c_str(),
						host->host);
			}
			else
				DCstrpool_replace(1, &psk->tls_psk, psk_lower.c_str());
		}
	}
	else
	{
		vrl_cached_psk_t key;

		// The old hold is given up first. If this was the last host using the old identity, that
		// record is gone after this call, and psk is assigned anew below.
		dc_psk_release(psk);

		// The raw row text is enough for the lookup; a pooled copy is made only when a record has
		// to be created.
		key.tls_psk_identity = identity;

		if (nullptr == (psk = (vrl_cached_psk_t *)vrl_hashset_search(&config_cache->psks, &key)))
		{
			key.tls_psk_identity = vrl_strpool_intern(identity);
			key.tls_psk = vrl_strpool_intern(psk_lower.c_str());
			// The creating host is the first holder. Hosts that join later raise the count, so it
			// equals the number of hosts pointing at the record.
			key.refcount = 1;
			psk = (vrl_cached_psk_t *)vrl_hashset_insert(&config_cache->psks, &key, sizeof(key));
		}
		else
		{
			// The host joins an existing record, whose value is then checked by the same rule as
			// above: the first host of the pass may change it, a later one may not.
			psk->refcount++;

			if (0 != strcmp(psk->tls_psk, psk_lower.c_str()))
			{
				if (owners.end() != owner)
				{
					vorlan_log(VRL_LOG_LEVEL_WARNING, "conflicting PSK values for PSK identity \"%s\""
							" on hosts \"%s\" and \"%s\" (and maybe others)", identity,
							owner->second.c_str(), host->host);
				}
				else
					DCstrpool_replace(1, &psk->tls_psk, psk_lower.c_str());
			}
		}

		host->tls_dc_psk = psk;
	}

	// Only the first host is remembered, even when later hosts agree or conflict, so each warning
	// names the host whose value is in force.
	if (owners.end() == owner)
		owners.emplace(identity, host->host);
}

/* what a host that is no longer in the database holds */
static void dc_host_release(void *record)
{
	vrl_cached_host_t *host = (vrl_cached_host_t *)record;

	// The dependent records are found by hostid and the name entry by host->host and host->status,
	// so all three removals come before the strings are released.
	dc_ipmihost_remove(host->hostid);
	dc_proxy_remove(host->hostid);
	host_name_index_remove(host_name_index(host->status), host);

	vrl_strpool_release(host->host);
	vrl_strpool_release(host->name);
	vrl_strpool_release(host->tls_issuer);
	vrl_strpool_release(host->tls_subject);
	vrl_strpool_release(host->error);
	vrl_strpool_release(host->snmp_error);
	vrl_strpool_release(host->ipmi_error);
	vrl_strpool_release(host->jmx_error);
	// The PSK may be shared with other hosts, so it is counted down here and not freed outright.
	dc_psk_release(host->tls_dc_psk);
}

// Loads hosts and proxies from one select, along with the records derived from them: name index,
// PSKs, IPMI settings and the passive proxy queue. The order inside the loop matters, because
// several steps compare the row with the old cached value before overwriting it.
void DCsync_hosts(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_hosts";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_host_t *host;
	int found, now;
	// Lives for one pass only. When a PSK is changed on all its hosts between two passes, the
	// first host therefore updates the shared value and the others simply match it.
	std::unordered_map<std::string, std::string> psk_owners;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DCseen_ids_create(&ids, &config_cache->hosts);

	// One timestamp serves the whole pass, so all hosts that appear or become monitored in it get
	// the same start time.
	now = (int)vrl_dc_time();

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t hostid, proxy_hostid;
		unsigned char status, old_status;
		int update_index = 0;
		vrl_hashset_t *index;

		if (SUCCEED != is_uint64(row[DC_HOST_HOSTID], &hostid))
			continue;

		proxy_hostid = row_uint64(row[DC_HOST_PROXY_HOSTID]);
		status = (unsigned char)row_int(row[DC_HOST_STATUS]);

		if (nullptr == (host = (vrl_cached_host_t *)DCfind_id_room(&config_cache->hosts, hostid,
				sizeof(vrl_cached_host_t), row, DC_HOST_TLS_PSK + 1, DC_ROOM_HOST, &found)))
		{
			// No record was granted for this row, so nothing of it is stored and its id is not
			// noted.
			continue;
		}

		// An id missing from this list makes the removal after the loop treat the cached host as
		// deleted.
		vrl_vector_uint64_append(&ids, hostid);

		// The previous status is kept for the comparisons below. For a new record it means
		// nothing, so each use is guarded by found.
		old_status = host->status;
		index = host_name_index(status);

		/* name index: a new name or a move between the host and the proxy kinds */
		if (1 == found)
		{
			// Comparing the indexes and not the statuses means that a change from monitored to
			// unmonitored costs no index work, while a change from host to proxy does.
			if (index != host_name_index(old_status) || 0 != strcmp(host->host, row[DC_HOST_HOST]))
			{
				host_name_index_remove(host_name_index(old_status), host);
				update_index = 1;
			}
		}
		else
			update_index = 1;

		// The name is replaced between removal from the old index and adding to the new one, since
		// both steps look it up through host->host.
		DCstrpool_replace(found, &host->host, row[DC_HOST_HOST]);

		if (1 == update_index)
			host_name_index_add(index, host);

		// Cleared on each pass for each host; a change of proxy further down puts a reset marker
		// in its place.
		host->items_active = 0;
		DCstrpool_replace(found, &host->name, row[DC_HOST_NAME]);
		DCstrpool_replace(found, &host->tls_issuer, row[DC_HOST_TLS_ISSUER]);
		DCstrpool_replace(found, &host->tls_subject, row[DC_HOST_TLS_SUBJECT]);

		// This runs after the name was updated, because host->host is what gets recorded as the
		// owner of the identity.
		dc_host_sync_psk(host, row[DC_HOST_TLS_PSK_IDENTITY], row[DC_HOST_TLS_PSK], psk_owners);

		host->tls_connect = (unsigned char)row_int(row[DC_HOST_TLS_CONNECT]);
		host->tls_accept = (unsigned char)row_int(row[DC_HOST_TLS_ACCEPT]);

		// Maintenance, availability and error state are taken from the database only for a host
		// new to the cache. For a known host the cached state stands, and the row's values do not
		// overwrite it.
		if (0 == found)
		{
			host->maintenance_status = (unsigned char)row_int(row[DC_HOST_MAINTENANCE_STATUS]);
			host->maintenance_type = (unsigned char)row_int(row[DC_HOST_MAINTENANCE_TYPE]);
			host->maintenance_from = row_int(row[DC_HOST_MAINTENANCE_FROM]);

			host->errors_from = row_int(row[DC_HOST_ERRORS_FROM]);
			host->available = (unsigned char)row_int(row[DC_HOST_AVAILABLE]);
			host->disable_until = row_int(row[DC_HOST_DISABLE_UNTIL]);
			host->snmp_errors_from = row_int(row[DC_HOST_SNMP_ERRORS_FROM]);
			host->snmp_available = (unsigned char)row_int(row[DC_HOST_SNMP_AVAILABLE]);
			host->snmp_disable_until = row_int(row[DC_HOST_SNMP_DISABLE_UNTIL]);
			host->ipmi_errors_from = row_int(row[DC_HOST_IPMI_ERRORS_FROM]);
			host->ipmi_available = (unsigned char)row_int(row[DC_HOST_IPMI_AVAILABLE]);
			host->ipmi_disable_until = row_int(row[DC_HOST_IPMI_DISABLE_UNTIL]);
			host->jmx_errors_from = row_int(row[DC_HOST_JMX_ERRORS_FROM]);
			host->jmx_available = (unsigned char)row_int(row[DC_HOST_JMX_AVAILABLE]);
			host->jmx_disable_until = row_int(row[DC_HOST_JMX_DISABLE_UNTIL]);

			host->error = vrl_strpool_intern(row[DC_HOST_ERROR]);
			host->snmp_error = vrl_strpool_intern(row[DC_HOST_SNMP_ERROR]);
			host->ipmi_error = vrl_strpool_intern(row[DC_HOST_IPMI_ERROR]);
			host->jmx_error = vrl_strpool_intern(row[DC_HOST_JMX_ERROR]);

			host->data_expected_from = now;
			host->availability_ts = now;
		}
		else
		{
			// Data is expected only from the moment monitoring starts, so the time moves on a
			// switch to monitored, not on each pass over a host that already was.
			if (HOST_STATUS_MONITORED == status && HOST_STATUS_MONITORED != old_status)
				host->data_expected_from = now;

			// Compared with the old proxy id, which is overwritten just after this block.
			if (proxy_hostid != host->proxy_hostid)
				host->items_active = VRL_HOST_ITEMS_RESET;
		}

		host->proxy_hostid = proxy_hostid;

		/* IPMI settings that differ from the defaults */
		if (2 == row_int(row[DC_HOST_IPMI_PRIVILEGE]) && 0 == row_int(row[DC_HOST_IPMI_AUTHTYPE]) &&
				'\0' == *row[DC_HOST_IPMI_USERNAME] && '\0' == *row[DC_HOST_IPMI_PASSWORD])
		{
			// A host with default settings has no IPMI record at all, so a record left from
			// earlier, non-default settings is removed.
			dc_ipmihost_remove(hostid);
		}
		else
		{
			vrl_cached_ipmihost_t *ipmihost;
			int ipmi_found;

			ipmihost = (vrl_cached_ipmihost_t *)DCfind_id(&config_cache->ipmihosts, hostid,
					sizeof(vrl_cached_ipmihost_t), &ipmi_found);
			// The signed type keeps a negative authentication type intact.
			ipmihost->ipmi_authtype = (signed char)row_int(row[DC_HOST_IPMI_AUTHTYPE]);
			ipmihost->ipmi_privilege = (unsigned char)row_int(row[DC_HOST_IPMI_PRIVILEGE]);
			DCstrpool_replace(ipmi_found, &ipmihost->ipmi_username, row[DC_HOST_IPMI_USERNAME]);
			DCstrpool_replace(ipmi_found, &ipmihost->ipmi_password, row[DC_HOST_IPMI_PASSWORD]);
		}

		/* proxies and the passive-proxy queue */
		if (HOST_STATUS_PROXY_ACTIVE == status || HOST_STATUS_PROXY_PASSIVE == status)
		{
			vrl_cached_proxy_t *proxy;
			int proxy_found;

			proxy = (vrl_cached_proxy_t *)DCfind_id(&config_cache->proxies, hostid, sizeof(vrl_cached_proxy_t),
					&proxy_found);

			if (0 == proxy_found)
			{
				// The location must be valid from the start, because the queue handling here and
				// in dc_proxy_remove decides by it.
				proxy->timediff = 0;
				proxy->location = VRL_LOC_NOWHERE;
			}

			if (HOST_STATUS_PROXY_PASSIVE == status &&
					(0 == proxy_found || 0 == found || HOST_STATUS_PROXY_PASSIVE != old_status))
			{
				// Only a passive proxy that is new or has just become passive is scheduled. One
				// that was passive already keeps its check times; otherwise frequent configuration
				// passes could push the checks back again and again.
				proxy->proxy_config_nextcheck = calculate_proxy_nextcheck(hostid,
						(unsigned int)CONFIG_PROXYCONFIG_FREQUENCY, now);
				proxy->proxy_data_nextcheck = calculate_proxy_nextcheck(hostid,
						(unsigned int)CONFIG_PROXYDATA_FREQUENCY, now);

				DCupdate_proxy_queue(proxy);
			}
			else if (HOST_STATUS_PROXY_ACTIVE == status && VRL_LOC_QUEUE == proxy->location)
			{
				// An active proxy does not belong in the passive queue. After a switch from
				// passive it is taken out, and the location is reset so that it is not removed a
				// second time.
				vrl_binary_heap_remove_direct(&config_cache->pqueue, proxy->hostid);
				proxy->location = VRL_LOC_NOWHERE;
			}

			proxy->lastaccess = row_int(row[DC_HOST_LASTACCESS]);
		}
		else
			dc_proxy_remove(hostid);

		// Stored for the next pass and for dc_host_release, which uses it to pick the index
		// holding the name. It must therefore match the index chosen above.
		host->status = status;
	}

	/* hosts that did not come back */
	DCremove_unseen(&config_cache->hosts, &ids, dc_host_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * host inventory, template links                                             *
 ******************************************************************************/

static void DCsync_host_inventory(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_host_inventory";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_host_inventory_t *inventory;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Works by the same steps as the other loaders, but the record holds one number and no texts,
	// so the removal at the end needs no release function.
	DCseen_ids_create(&ids, &config_cache->host_inventories);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t hostid;

		if (SUCCEED != is_uint64(row[DC_INVENTORY_HOSTID], &hostid))
			continue;

		if (nullptr == (inventory = (vrl_cached_host_inventory_t *)DCfind_id_room(&config_cache->host_inventories,
				hostid, sizeof(vrl_cached_host_inventory_t), row, 0, DC_ROOM_OTHER, &found)))
		{
			continue;
		}

		vrl_vector_uint64_append(&ids, hostid);

		// The mode is kept signed, so a negative value from the database survives the cast.
		inventory->inventory_mode = (signed char)row_int(row[DC_INVENTORY_INVENTORY_MODE]);
	}

	DCremove_unseen(&config_cache->host_inventories, &ids, nullptr);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// The id vector has storage of its own in the shared memory, which would be lost if the record
// were removed without this call.
static void dc_host_ids_release(void *record)
{
	vrl_vector_uint64_destroy(&((vrl_cached_host_ids_t *)record)->ids);
}

/* a host's ids from rows of (hostid, id) in host order: its templates or its groups */
static void dc_sync_host_ids(vrl_db_result_t result, vrl_hashset_t *hosts)
{
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_host_ids_t *host = nullptr;
	int found;

	DCseen_ids_create(&ids, hosts);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t hostid, id;

		if (SUCCEED != is_uint64(row[DC_HOST_IDS_HOSTID], &hostid) ||
				SUCCEED != is_uint64(row[DC_HOST_IDS_ID], &id))
			continue;

		// A change of hostid starts a new host, which relies on the rows being sorted by host.
		// With rows (1,10), (2,20), (1,11) the second visit to host 1 would clear its list and
		// leave only 11.
		if (nullptr == host || hostid != host->hostid)
		{
			if (nullptr == (host = (vrl_cached_host_ids_t *)DCfind_id_room(hosts, hostid,
					sizeof(vrl_cached_host_ids_t), row, 0, DC_ROOM_OTHER, &found)))
			{
				// host is null now, so the next row starts a fresh lookup even if it belongs to
				// the same host.
				continue;
			}

			vrl_vector_uint64_append(&ids, hostid);

			if (0 == found)
			{
				// The vector must use the cache's allocators, since other processes read it
				// through shared memory.
				vrl_vector_uint64_create_ext(&host->ids, __config_mem_malloc_func,
						__config_mem_realloc_func, __config_mem_free_func);
				vrl_vector_uint64_reserve(&host->ids, 1);
			}
			else
				vrl_vector_uint64_clear(&host->ids);
		}

		vrl_vector_uint64_append(&host->ids, id);
	}

	DCremove_unseen(hosts, &ids, dc_host_ids_release);
}

// Templates and host groups have the same row and record shape, so this loader and DCsync_hgroups
// differ only in the container they pass on.
static void DCsync_htmpls(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_htmpls";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);
	dc_sync_host_ids(result, &config_cache->htmpls);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

static void DCsync_hgroups(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_hgroups";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);
	dc_sync_host_ids(result, &config_cache->hgroups);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * global and host macros                                                     *
 ******************************************************************************/

/* stores a macro's context: a context that appears, changes or disappears */
static void dc_macro_set_context(int found, const char **curr, const char *context)
{
	// Null means a macro without a context. An old context is released only on a known record that
	// had one.
	if (nullptr == context)
	{
		if (1 == found && nullptr != *curr)
			vrl_strpool_release(*curr);

		*curr = nullptr;
	}
	else
		DCstrpool_replace(1 == found && nullptr != *curr ? 1 : 0, curr, context);
}

// The index entry is removed first, while the macro's name is still held; after that its texts can
// go.
static void dc_gmacro_release(void *record)
{
	vrl_cached_gmacro_t *gmacro = (vrl_cached_gmacro_t *)record;

	config_gmacro_remove_index(&config_cache->gmacros_m, gmacro);
	vrl_strpool_release(gmacro->macro);
	vrl_strpool_release(gmacro->value);
	release_pooled(gmacro->context);
}

// Keeps two views of global macros: records by id, and gmacros_m, which groups the records of one
// macro name whatever their contexts. The index holds pointers to the records, so a change of
// value alone needs no index work.
static void DCsync_gmacros(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_gmacros";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_gmacro_t *gmacro;
	// Both buffers are passed to the parser again for each row and freed once after the loop.
	char *name = nullptr, *context = nullptr;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DCseen_ids_create(&ids, &config_cache->gmacros);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t globalmacroid;
		int update_index;

		if (SUCCEED != is_uint64(row[DC_GMACRO_GLOBALMACROID], &globalmacroid))
			continue;

		if (SUCCEED != vrl_user_macro_parse_dyn(row[DC_GMACRO_MACRO], &name, &context, nullptr))
		{
			// The id is not noted, so a macro cached earlier under it is removed at the end of the
			// pass and does not stay with its old text.
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot parse user macro \"%s\"", row[DC_GMACRO_MACRO]);
			continue;
		}

		gmacro = (vrl_cached_gmacro_t *)DCfind_id(&config_cache->gmacros, globalmacroid,
				sizeof(vrl_cached_gmacro_t), &found);
		vrl_vector_uint64_append(&ids, globalmacroid);

		// Name and context decide the index position. The context comparison has to accept null on
		// either side, as a macro may have none.
		if (0 == found)
			update_index = 1;
		else if (0 != strcmp(gmacro->macro, name) || 0 != vrl_strcmp_null(gmacro->context, context))
			update_index = 1;
		else
			update_index = 0;

		// The record is taken out of its old group before the texts change, while it still carries
		// the name it was filed under.
		if (1 == found && 1 == update_index)
			config_gmacro_remove_index(&config_cache->gmacros_m, gmacro);

		DCstrpool_replace(found, &gmacro->macro, name);
		DCstrpool_replace(found, &gmacro->value, row[DC_GMACRO_VALUE]);
		dc_macro_set_context(found, &gmacro->context, context);

		if (1 == update_index)
		{
			vrl_cached_gmacro_m_t key, *entry;

			key.macro = gmacro->macro;

			if (nullptr == (entry = (vrl_cached_gmacro_m_t *)vrl_hashset_search(&config_cache->gmacros_m, &key)))
			{
				// The group holds its own reference to the name, because the macro that created
				// the group may be renamed or deleted while others remain in it.
				key.macro = vrl_strpool_acquire(gmacro->macro);
				vrl_vector_ptr_create_ext(&key.gmacros, __config_mem_malloc_func, __config_mem_realloc_func,
						__config_mem_free_func);
				entry = (vrl_cached_gmacro_m_t *)vrl_hashset_insert(&config_cache->gmacros_m, &key,
						sizeof(key));
			}

			vrl_vector_ptr_append(&entry->gmacros, gmacro);
		}
	}

	// Freed only here, as the last successful parse still leaves its texts in the buffers.
	vrl_free(name);
	vrl_free(context);

	DCremove_unseen(&config_cache->gmacros, &ids, dc_gmacro_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Same order as for global macros: out of the index first, then the texts.
static void dc_hmacro_release(void *record)
{
	vrl_cached_hmacro_t *hmacro = (vrl_cached_hmacro_t *)record;

	config_hmacro_remove_index(&config_cache->hmacros_hm, hmacro);
	vrl_strpool_release(hmacro->macro);
	vrl_strpool_release(hmacro->value);
	release_pooled(hmacro->context);
}

// The counterpart of DCsync_gmacros for host macros. The index key is the pair of hostid and macro
// name, so the same name on two hosts forms two groups.
static void DCsync_hmacros(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_hmacros";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_hmacro_t *hmacro;
	char *name = nullptr, *context = nullptr;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DCseen_ids_create(&ids, &config_cache->hmacros);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t hostmacroid, hostid;
		int update_index;

		if (SUCCEED != is_uint64(row[DC_HMACRO_HOSTMACROID], &hostmacroid) ||
				SUCCEED != is_uint64(row[DC_HMACRO_HOSTID], &hostid))
			continue;

		if (SUCCEED != vrl_user_macro_parse_dyn(row[DC_HMACRO_MACRO], &name, &context, nullptr))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot parse host \"%s\" macro \"%s\"", row[DC_HMACRO_HOSTID],
					row[DC_HMACRO_MACRO]);
			continue;
		}

		if (nullptr == (hmacro = (vrl_cached_hmacro_t *)DCfind_id_room(&config_cache->hmacros, hostmacroid,
				sizeof(vrl_cached_hmacro_t), row, DC_HMACRO_VALUE + 1, DC_ROOM_OTHER, &found)))
		{
			continue;
		}

		vrl_vector_uint64_append(&ids, hostmacroid);

		if (0 == found)
			update_index = 1;
		else if (hmacro->hostid != hostid || 0 != strcmp(hmacro->macro, name) ||
				0 != vrl_strcmp_null(hmacro->context, context))
		{
			update_index = 1;
		}
		else
			update_index = 0;

		// This must come before hostid and the texts are overwritten, because they still describe
		// the group that holds the record.
		if (1 == found && 1 == update_index)
			config_hmacro_remove_index(&config_cache->hmacros_hm, hmacro);

		hmacro->hostid = hostid;
		DCstrpool_replace(found, &hmacro->macro, name);
		DCstrpool_replace(found, &hmacro->value, row[DC_HMACRO_VALUE]);
		dc_macro_set_context(found, &hmacro->context, context);

		if (1 == update_index)
		{
			vrl_cached_hmacro_hm_t key, *entry;

			key.hostid = hmacro->hostid;
			key.macro = hmacro->macro;

			if (nullptr == (entry = (vrl_cached_hmacro_hm_t *)vrl_hashset_search(&config_cache->hmacros_hm,
					&key)))
			{
				// As with global macros, the group keeps its own reference to the name.
				key.macro = vrl_strpool_acquire(hmacro->macro);
				vrl_vector_ptr_create_ext(&key.hmacros, __config_mem_malloc_func, __config_mem_realloc_func,
						__config_mem_free_func);
				entry = (vrl_cached_hmacro_hm_t *)vrl_hashset_insert(&config_cache->hmacros_hm, &key,
						sizeof(key));
			}

			vrl_vector_ptr_append(&entry->hmacros, hmacro);
		}
	}

	vrl_free(name);
	vrl_free(context);

	DCremove_unseen(&config_cache->hmacros, &ids, dc_hmacro_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * interfaces                                                                 *
 ******************************************************************************/

static void interface_ht_remove(const vrl_cached_interface_t *interface, uint64_t hostid, unsigned char type)
{
	vrl_cached_interface_ht_t key, *entry;

	key.hostid = hostid;
	key.type = type;

	// The pointer check protects a successor. If interface B became the main one and was processed
	// before the old main interface A, the entry already points at B and must stay when A gives up
	// its place.
	if (nullptr != (entry = (vrl_cached_interface_ht_t *)vrl_hashset_search(&config_cache->interfaces_ht, &key)) &&
			entry->interface_ptr == interface)
	{
		vrl_hashset_remove_direct(&config_cache->interfaces_ht, entry);
	}
}

// Adds an interface to the list for its address; several interfaces may share one address. The
// address must be a pooled string, since a new entry acquires a reference to it.
static void interface_snmpaddr_add(const char *addr, uint64_t interfaceid)
{
	vrl_cached_interface_addr_t key, *entry;

	key.addr = addr;

	if (nullptr == (entry = (vrl_cached_interface_addr_t *)vrl_hashset_search(&config_cache->interface_snmpaddrs,
			&key)))
	{
		key.addr = vrl_strpool_acquire(addr);
		// The vector is built inside the local key and then moves into the table with it, so it
		// needs the shared allocators and must not be destroyed here.
		vrl_vector_uint64_create_ext(&key.interfaceids, __config_mem_malloc_func, __config_mem_realloc_func,
				__config_mem_free_func);
		entry = (vrl_cached_interface_addr_t *)vrl_hashset_insert(&config_cache->interface_snmpaddrs, &key,
				sizeof(key));
	}

	vrl_vector_uint64_append(&entry->interfaceids, interfaceid);
}

// Kept per process. While it is null, addresses with macros are stored exactly as configured.
static vrl_dc_address_macros_func_t address_macros_hook = nullptr;

// Has to be called in the process that runs the synchronisation, before the pass that should
// expand addresses.
void DCset_interface_address_hook(vrl_dc_address_macros_func_t func)
{
	address_macros_hook = func;
}

/* the address text of an interface with its macros expanded for the interface's host */
static char *interface_expand_address(const vrl_dc_host_t *host, const char *text)
{
	// The copy is made even if there is nothing to expand, so the caller always frees the result.
	char *data = vrl_strdup(nullptr, text);

	// A text without '{' cannot contain a macro, so the hook is not called for it.
	if (nullptr != host && nullptr != strchr(text, '{') && nullptr != address_macros_hook)
		address_macros_hook(host, &data);

	return data;
}

// The SNMP address index needs no care here: DCsync_interfaces empties it before any interface is
// removed and refills it afterwards.
static void dc_interface_release(void *record)
{
	vrl_cached_interface_t *interface = (vrl_cached_interface_t *)record;

	// Only main interfaces are listed by host and type. The lookup uses the cached hostid and
	// type, the values the entry was made with.
	if (1 == interface->main)
		interface_ht_remove(interface, interface->hostid, interface->type);

	vrl_strpool_release(interface->ip);
	vrl_strpool_release(interface->dns);
	vrl_strpool_release(interface->port);
}

// Loads interfaces in two rounds. The first stores the plain fields, the main interface index and
// the texts of main agent interfaces; the second stores the addresses of all others, whose macros
// may refer to those texts.
void DCsync_interfaces(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_interfaces";

	/* an interface whose addresses are stored after every main agent interface is in place */
	struct pending_t
	{
		vrl_cached_interface_t *interface;
		vrl_db_row_t row;
		// Remembers whether the record existed, because a new one has no address texts yet when
		// the second round reaches it.
		int found;
		// Collects changes from both rounds; it takes effect only for SNMP interfaces.
		int reset_stats;
	};

	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_hashset_iter_t iter;
	vrl_cached_interface_t *interface;
	vrl_cached_interface_addr_t *addr;
	std::vector<pending_t> pending;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* the SNMP address index is rebuilt from scratch */
	vrl_hashset_iter_reset(&config_cache->interface_snmpaddrs, &iter);

	while (nullptr != (addr = (vrl_cached_interface_addr_t *)vrl_hashset_iter_next(&iter)))
	{
		// Each entry owns a reference to its address and a vector, and both are given up before
		// the entry is removed.
		vrl_strpool_release(addr->addr);
		vrl_vector_uint64_destroy(&addr->interfaceids);
		vrl_hashset_iter_remove(&iter);
	}

	DCseen_ids_create(&ids, &config_cache->interfaces);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t interfaceid, hostid;
		unsigned char type, main_, useip, bulk;
		int update_index = 0, reset_stats = 0;

		if (SUCCEED != is_uint64(row[DC_INTERFACE_INTERFACEID], &interfaceid) ||
				SUCCEED != is_uint64(row[DC_INTERFACE_HOSTID], &hostid))
			continue;

		type = (unsigned char)row_int(row[DC_INTERFACE_TYPE]);
		main_ = (unsigned char)row_int(row[DC_INTERFACE_MAIN]);
		useip = (unsigned char)row_int(row[DC_INTERFACE_USEIP]);
		bulk = (unsigned char)row_int(row[DC_INTERFACE_BULK]);

		if (nullptr == (interface = (vrl_cached_interface_t *)DCfind_id_room(&config_cache->interfaces,
				interfaceid, sizeof(vrl_cached_interface_t), row, DC_INTERFACE_BULK + 1, DC_ROOM_OTHER,
				&found)))
		{
			continue;
		}

		vrl_vector_uint64_append(&ids, interfaceid);

		if (1 == found)
		{
			if (interface->hostid != hostid || interface->type != type || interface->main != main_)
			{
				// The old values are used here, before the assignments below, so the entry is
				// looked up where it was filed.
				if (1 == interface->main)
					interface_ht_remove(interface, interface->hostid, interface->type);

				update_index = 1;
			}

			// A change of the main flag alone keeps the bulk statistics, since it does not alter
			// how the interface is reached. Changes of port and address are added further down.
			if (interface->hostid != hostid || interface->type != type || interface->useip != useip ||
					interface->bulk != bulk)
			{
				reset_stats = 1;
			}
		}
		else
		{
			update_index = 1;
			reset_stats = 1;
		}

		interface->hostid = hostid;
		interface->type = type;
		interface->useip = useip;
		interface->main = main_;
		interface->bulk = bulk;

		// Success means that the stored text was changed, so a new port also discards the
		// statistics.
		if (SUCCEED == DCstrpool_replace(found, &interface->port, row[DC_INTERFACE_PORT]))
			reset_stats = 1;

		if (1 == main_ && 1 == update_index)
		{
			vrl_cached_interface_ht_t key, *entry;

			key.hostid = hostid;
			key.type = type;

			if (nullptr != (entry = (vrl_cached_interface_ht_t *)vrl_hashset_search(
					&config_cache->interfaces_ht, &key)))
			{
				// Another interface was registered as main for this host and type; the newest one
				// takes over, and the pointer check in interface_ht_remove keeps it in place.
				entry->interface_ptr = interface;
			}
			else
			{
				key.interface_ptr = interface;
				vrl_hashset_insert(&config_cache->interfaces_ht, &key, sizeof(key));
			}
		}

		if (VRL_INTERFACE_TYPE_AGENT == type && 1 == main_)
		{
			/* the main agent interface keeps its texts as configured: the other
			 * interfaces' {HOST.IP}, {HOST.DNS} and {HOST.CONN} come from it */
			DCstrpool_replace(found, &interface->ip, row[DC_INTERFACE_IP]);
			DCstrpool_replace(found, &interface->dns, row[DC_INTERFACE_DNS]);
		}
		else
			pending.push_back({interface, row, found, reset_stats});
	}

	/* interfaces that did not come back */
	DCremove_unseen(&config_cache->interfaces, &ids, dc_interface_release);

	/*
	 * Every other interface stores its addresses with their macros expanded.  Change
	 * detection compares the expanded texts, so an address written with a macro does not
	 * count as changed (and lose its SNMP bulk statistics) on every pass, and the SNMP
	 * address index holds the address the interface really has.
	 */
	{
		vrl_dc_host_t *host = (vrl_dc_host_t *)vrl_malloc(nullptr, sizeof(vrl_dc_host_t));
		// The host is looked up once per run of interfaces with the same hostid. Zero stands for
		// nothing loaded yet.
		uint64_t host_loaded = 0;
		int host_cached = FAIL;

		for (auto &p : pending)
		{
			const char *ip = p.row[DC_INTERFACE_IP], *dns = p.row[DC_INTERFACE_DNS];
			char *ip_exp = nullptr, *dns_exp = nullptr;

			interface = p.interface;

			if (nullptr != strchr(ip, '{') || nullptr != strchr(dns, '{'))
			{
				if (0 == host_loaded || host_loaded != interface->hostid)
				{
					// The outcome is remembered along with the id, so a failed lookup is not
					// repeated for the next interface of that host.
					host_cached = DCget_host_by_hostid(host, interface->hostid);
					host_loaded = interface->hostid;
				}

				// If the host is not cached, the texts stay as configured, macros included.
				if (SUCCEED == host_cached)
				{
					// The second pointer keeps the allocated copy so that it can be freed below;
					// otherwise it stays null and ip points into the row.
					ip = ip_exp = interface_expand_address(host, ip);
					dns = dns_exp = interface_expand_address(host, dns);
				}
			}

			// The expanded text is compared with the stored one. If "{HOST.IP}" expands to the
			// same address as in the last pass, nothing changed and the statistics stay.
			if (SUCCEED == DCstrpool_replace(p.found, &interface->ip, ip))
				p.reset_stats = 1;

			if (SUCCEED == DCstrpool_replace(p.found, &interface->dns, dns))
				p.reset_stats = 1;

			vrl_free(ip_exp);
			vrl_free(dns_exp);

			if (VRL_INTERFACE_TYPE_SNMP != interface->type)
				continue;

			// Taken from the record after both replacements, so the pointer refers to the pooled
			// text that the index is going to acquire.
			const char *address = (1 == interface->useip ? interface->ip : interface->dns);

			// An interface without an address is left out of the index, as no sender could be
			// matched to it.
			if ('\0' != *address)
				interface_snmpaddr_add(address, interface->interfaceid);

			if (1 == p.reset_stats)
			{
				// Back to the widest range: no number of items is known to succeed and none is
				// known to fail, the latter being written as one above the maximum.
				interface->max_snmp_succeed = 0;
				interface->min_snmp_fail = VRL_MAX_SNMP_ITEMS + 1;
			}
		}

		vrl_free(host);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * the driver                                                                 *
 ******************************************************************************/

/* the values the selects of dbconfig_local.h write as numbers */
static_assert(0 == HOST_STATUS_MONITORED && 1 == HOST_STATUS_NOT_MONITORED && 5 == HOST_STATUS_PROXY_ACTIVE &&
		6 == HOST_STATUS_PROXY_PASSIVE && 2 == VRL_FLAG_DISCOVERY_PROTOTYPE, "the selects name these values");

/* what the config row's loader tells the item loader within one pass */
static int refresh_unsupported_changed;

// Adapts the config loader to the common signature and leaves its flag for load_items. The config
// stage must therefore come before the items stage.
static void load_config(vrl_db_result_t result)
{
	DCsync_config(result, &refresh_unsupported_changed);
}

// Hands on the flag that the config stage of the same pass has set.
static void load_items(vrl_db_result_t result)
{
	DCsync_items(result, refresh_unsupported_changed);
}

/* one stage of a pass: its label in the debug statistics, its select and its loader */
typedef struct
{
	// Padded to eleven characters so that the statistics lines align.
	const char *name;
	const char *select;
	// Called with the cache lock held and the result of this stage's select; the driver frees the
	// result, not the loader.
	void (*loader)(vrl_db_result_t result);
}
dc_sync_stage_t;

/* in the order of loading: hosts before what belongs to them, items before triggers,
 * triggers before their dependencies and functions, actions before their conditions */
static const dc_sync_stage_t sync_stages[] = {
	{"config     ", DC_SELECT_CONFIG, load_config},
	{"hosts      ", DC_SELECT_HOSTS, DCsync_hosts},
	{"host_invent", DC_SELECT_HOST_INVENTORY, DCsync_host_inventory},
	{"templates  ", DC_SELECT_HTMPLS, DCsync_htmpls},
	{"hostgroups ", DC_SELECT_HGROUPS, DCsync_hgroups},
	{"globmacros ", DC_SELECT_GMACROS, DCsync_gmacros},
	{"hostmacros ", DC_SELECT_HMACROS, DCsync_hmacros},
	{"interfaces ", DC_SELECT_INTERFACES, DCsync_interfaces},
	{"items      ", DC_SELECT_ITEMS, load_items},
	{"triggers   ", DC_SELECT_TRIGGERS, DCsync_triggers},
	{"trigdeps   ", DC_SELECT_TRIGDEPS, DCsync_trigdeps},
	{"functions  ", DC_SELECT_FUNCTIONS, DCsync_functions},
	{"expressions", DC_SELECT_EXPRESSIONS, DCsync_expressions},
	{"actions    ", DC_SELECT_ACTIONS, DCsync_actions},
	{"conditions ", DC_SELECT_CONDITIONS, DCsync_action_conditions},
};

// A constant expression, so it can size the driver's arrays, and a stage added to the table is
// picked up everywhere.
#define DC_SYNC_STAGES ((int)ARRSIZE(sync_stages))

static void log_container(const char *function, const char *label, const vrl_hashset_t *hs)
{
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() %s: %d (%d slots)", function, label, hs->num_data, hs->num_slots);
}

// Called while the lock is still held, since it reads the live containers. Both arrays are indexed
// by stage, in the order of the table.
static void log_sync_statistics(const char *function, const double *sql_time, const double *sync_time)
{
	double total_sql = 0, total_sync = 0;
	const vrl_strpool_t *pool = vrl_strpool_info();

	for (int i = 0; i < DC_SYNC_STAGES; i++)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() %s: sql:" VRL_FS_DBL " sync:" VRL_FS_DBL " sec.", function,
				sync_stages[i].name, sql_time[i], sync_time[i]);
		total_sql += sql_time[i];
		total_sync += sync_time[i];
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() total sql  : " VRL_FS_DBL " sec.", function, total_sql);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() total sync : " VRL_FS_DBL " sec.", function, total_sync);

	log_container(function, "proxies    ", &config_cache->proxies);
	log_container(function, "hosts      ", &config_cache->hosts);
	log_container(function, "hosts_h    ", &config_cache->hosts_h);
	log_container(function, "hosts_p    ", &config_cache->hosts_p);
	log_container(function, "psks       ", &config_cache->psks);
	log_container(function, "ipmihosts  ", &config_cache->ipmihosts);
	log_container(function, "host_invent", &config_cache->host_inventories);
	log_container(function, "htmpls     ", &config_cache->htmpls);
	log_container(function, "hgroups    ", &config_cache->hgroups);
	log_container(function, "gmacros    ", &config_cache->gmacros);
	log_container(function, "gmacros_m  ", &config_cache->gmacros_m);
	log_container(function, "hmacros    ", &config_cache->hmacros);
	log_container(function, "hmacros_hm ", &config_cache->hmacros_hm);
	log_container(function, "interfaces ", &config_cache->interfaces);
	log_container(function, "interfac_ht", &config_cache->interfaces_ht);
	log_container(function, "if_snmpitms", &config_cache->interface_snmpitems);
	log_container(function, "if_snmpaddr", &config_cache->interface_snmpaddrs);
	log_container(function, "items      ", &config_cache->items);
	log_container(function, "items_hk   ", &config_cache->items_hk);
	log_container(function, "numitems   ", &config_cache->numitems);
	log_container(function, "snmpitems  ", &config_cache->snmpitems);
	log_container(function, "ipmiitems  ", &config_cache->ipmiitems);
	log_container(function, "flexitems  ", &config_cache->flexitems);
	log_container(function, "trapitems  ", &config_cache->trapitems);
	log_container(function, "logitems   ", &config_cache->logitems);
	log_container(function, "dbitems    ", &config_cache->dbitems);
	log_container(function, "sshitems   ", &config_cache->sshitems);
	log_container(function, "telnetitems", &config_cache->telnetitems);
	log_container(function, "simpleitems", &config_cache->simpleitems);
	log_container(function, "jmxitems   ", &config_cache->jmxitems);
	log_container(function, "calcitems  ", &config_cache->calcitems);
	log_container(function, "deltaitems ", &config_cache->deltaitems);
	log_container(function, "functions  ", &config_cache->functions);
	log_container(function, "triggers   ", &config_cache->triggers);
	log_container(function, "trigdeps   ", &config_cache->trigdeps);

	// At least one list is printed even when no timer processes are configured.
	for (int i = 0; i < (0 < CONFIG_TIMER_FORKS ? CONFIG_TIMER_FORKS : 1); i++)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() t_trigs[%d] : %d (%d allocated)", function, i,
				config_cache->time_triggers[i].values_num, config_cache->time_triggers[i].values_alloc);
	}

	log_container(function, "expressions", &config_cache->expressions);
	log_container(function, "actions    ", &config_cache->actions);
	log_container(function, "conditions ", &config_cache->action_conditions);

	for (int i = 0; i < VRL_POLLER_TYPE_COUNT; i++)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() queue[%d]   : %d (%d allocated)", function, i,
				config_cache->queues[i].elems_num, config_cache->queues[i].elems_alloc);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() pqueue     : %d (%d allocated)", function,
			config_cache->pqueue.elems_num, config_cache->pqueue.elems_alloc);
	// The casts avoid integer division, which would print 0 for anything but a completely free
	// cache; 25 free out of 100 gives 25%.
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() configfree : " VRL_FS_DBL "%%", function,
			100.0 * ((double)config_mem->free_size / (double)config_mem->orig_size));
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() strings    : %d (%d slots)", function, pool->hashset->num_data,
			pool->hashset->num_slots);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() strpoolfree: " VRL_FS_DBL "%%", function,
			100.0 * ((double)pool->mem_info->free_size / (double)pool->mem_info->orig_size));

	vrl_mem_dump_stats(config_mem);
	vrl_mem_dump_stats(pool->mem_info);
}

// Runs one full pass. It either applies all stages or, if any select fails, none of them, so the
// cache never mixes fresh stages with ones that could not be read.
void DCsync_configuration(void)
{
	const char *__function_name = "DCsync_configuration";
	// Starting from null lets the cleanup run over the whole array even if the selects stopped
	// half way.
	vrl_db_result_t results[DC_SYNC_STAGES] = {};
	double sql_time[DC_SYNC_STAGES] = {}, sync_time[DC_SYNC_STAGES] = {}, sec;
	int i, refused[DC_ROOM_KINDS];
	vrl_dc_size_t created;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* what discovery made before the selects is in them: once loaded it is counted in the
	 * cache's own figures and no longer held for discovery */
	LOCK_CACHE;
	// Taken before the first select. A record that discovery creates later may be missing from the
	// results, so it must not be counted as loaded.
	created = config_cache->discovery_created;
	UNLOCK_CACHE;

	/* every select first, outside the lock: a failed one leaves the cache as it is */
	for (i = 0; i < DC_SYNC_STAGES; i++)
	{
		sec = vrl_time();
		results[i] = DBselect("%s", sync_stages[i].select);
		sql_time[i] = vrl_time() - sec;

		if (nullptr == results[i] || VRL_DB_RESULT_DOWN == results[i])
		{
			// The marker for an unreachable database is replaced by null, so the cleanup does not
			// treat it as a real result.
			results[i] = nullptr;
			goto out;
		}
	}

	/* then every loader under one lock hold, so that readers see one pass or the other */
	LOCK_CACHE;
	// Raised only after the lock is taken and cleared before it is released, so it is set only
	// while this process holds the lock.
	sync_in_progress = 1;

	for (i = 0; i < DC_SYNC_STAGES; i++)
	{
		sec = vrl_time();
		// The table order is the dependency order; moving a stage can leave a loader looking for
		// records that are not there yet.
		sync_stages[i].loader(results[i]);
		sync_time[i] = vrl_time() - sec;
	}

	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
		log_sync_statistics(__function_name, sql_time, sync_time);

	// Only the share counted before the selects is taken off. With 5 at the start and 8 now, 3
	// remain for the next pass. The minimum keeps the figure from dropping below zero if it shrank
	// meanwhile, as with 5 at the start and 4 now.
	config_cache->discovery_created.records -= std::min(created.records, config_cache->discovery_created.records);
	config_cache->discovery_created.texts -= std::min(created.texts, config_cache->discovery_created.texts);

	// The counts are fetched under the lock, while the warning is written after its release to
	// keep the hold short.
	DCsync_room_refused(refused);

	sync_in_progress = 0;
	UNLOCK_CACHE;

	if (0 != refused[DC_ROOM_HOST] + refused[DC_ROOM_ITEM] + refused[DC_ROOM_TRIGGER] + refused[DC_ROOM_OTHER])
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "configuration cache is full: %d hosts, %d items, %d triggers and %d"
				" other records were not loaded, please increase CacheSize configuration parameter",
				refused[DC_ROOM_HOST], refused[DC_ROOM_ITEM], refused[DC_ROOM_TRIGGER],
				refused[DC_ROOM_OTHER]);
	}
out:
	// Reached by both paths, and only after the lock is released on the successful one. The
	// loaders read from these results, so none may be freed earlier.
	for (i = 0; i < DC_SYNC_STAGES; i++)
		DBfree_result(results[i]);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
