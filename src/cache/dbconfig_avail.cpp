// Host availability in the configuration cache: per host and interface kind (agent,
// SNMP, IPMI, JMX) whether it is available, since when checks fail, until when further
// checks wait and the last error.  Pollers report each check here (activation and
// deactivation with the unreachable and unavailable timing), proxies' availability data
// is applied here, and the configuration syncer resets kinds that no item uses.
#include "cache/dbconfig_local.h"
#include "common/strpool.h"
#include "common/settings.h"

/* the cached members of one interface kind of a host */
struct host_kind_t
{
	// The pointers lead into the cached host record itself, so a write through them changes the
	// cache; use them while the lock under which the host was found is still held.
	unsigned char *available;
	// Text in the string pool: it is replaced through DCstrpool_replace() and not freed or edited
	// in place.
	const char **error;
	// Time of the first failure in the current run of failures; 0 while the kind has no errors.
	int *errors_from;
	int *disable_until;
};

// Maps a kind code to its four members so that the rules below are written once for all kinds. A
// code other than the three named cases falls to JMX, so callers must pass a valid kind.
static host_kind_t host_kind(vrl_cached_host_t *host, unsigned char agent)
{
	switch (agent)
	{
		case VRL_AVAILABILITY_AGENT:
			return {&host->available, &host->error, &host->errors_from, &host->disable_until};
		case VRL_AVAILABILITY_SNMP:
			return {&host->snmp_available, &host->snmp_error, &host->snmp_errors_from, &host->snmp_disable_until};
		case VRL_AVAILABILITY_IPMI:
			return {&host->ipmi_available, &host->ipmi_error, &host->ipmi_errors_from, &host->ipmi_disable_until};
		default:
			return {&host->jmx_available, &host->jmx_error, &host->jmx_errors_from, &host->jmx_disable_until};
	}
}

// Copies the kind with all flags set, as a complete change set. The old error pointer is handed to
// vrl_strdup(), so the caller must have initialised it. The cast drops const just to share
// host_kind(); nothing is written through it.
void DChost_get_agent_availability(const vrl_cached_host_t *host, unsigned char agent,
		vrl_agent_availability_t *availability)
{
	host_kind_t kind = host_kind((vrl_cached_host_t *)host, agent);

	availability->flags = VRL_AVAILABILITY_SET_ALL;
	availability->available = *kind.available;
	availability->error = vrl_strdup(availability->error, *kind.error);
	availability->errors_from = *kind.errors_from;
	availability->disable_until = *kind.disable_until;
}

// The flags work in both directions: on entry they name the members to store, on return those that
// really differed. If all four are set and the cache differs in errors_from alone, that flag alone
// remains. Unflagged members of the cache stay as they are.
void DCagent_set_availability(vrl_agent_availability_t *availability, unsigned char *available,
		const char **error, int *errors_from, int *disable_until)
{
	if (0 != (availability->flags & VRL_AVAILABILITY_SET_AVAILABLE))
	{
		if (*available == availability->available)
			availability->flags &= ~VRL_AVAILABILITY_SET_AVAILABLE;
		else
			*available = availability->available;
	}

	if (0 != (availability->flags & VRL_AVAILABILITY_SET_ERROR))
	{
		// A null error is stored as an empty text, so null and "" compare as equal. FAIL means
		// here that the pool text did not change.
		if (FAIL == DCstrpool_replace(1, error, VRL_NULL2EMPTY_STR(availability->error)))
			availability->flags &= ~VRL_AVAILABILITY_SET_ERROR;
	}

	if (0 != (availability->flags & VRL_AVAILABILITY_SET_ERRORS_FROM))
	{
		if (*errors_from == availability->errors_from)
			availability->flags &= ~VRL_AVAILABILITY_SET_ERRORS_FROM;
		else
			*errors_from = availability->errors_from;
	}

	if (0 != (availability->flags & VRL_AVAILABILITY_SET_DISABLE_UNTIL))
	{
		if (*disable_until == availability->disable_until)
			availability->flags &= ~VRL_AVAILABILITY_SET_DISABLE_UNTIL;
		else
			*disable_until = availability->disable_until;
	}
}

int DChost_set_agent_availability(vrl_cached_host_t *host, int now, unsigned char agent,
		vrl_agent_availability_t *availability)
{
	host_kind_t kind = host_kind(host, agent);

	DCagent_set_availability(availability, kind.available, kind.error, kind.errors_from, kind.disable_until);

	if (0 == availability->flags)
		return FAIL;

	// The timestamp selects hosts for DCget_hosts_availability(), so it moves just for a new
	// status or error text. A shifted errors_from or disable_until alone makes the function
	// succeed without marking the host for that query.
	if (0 != (availability->flags & (VRL_AVAILABILITY_SET_AVAILABLE | VRL_AVAILABILITY_SET_ERROR)))
		host->availability_ts = now;

	return SUCCEED;
}

// Takes the change sets of all kinds in one pass and stamps the host at most once. Each kind's
// flags are reduced to its real changes even when the result is FAIL.
int DChost_set_availability(vrl_cached_host_t *host, int now, vrl_host_availability_t *availability)
{
	int changed = 0, status_changed = 0;

	for (unsigned char i = 0; i < VRL_AVAILABILITY_KINDS; i++)
	{
		vrl_agent_availability_t *agent = &availability->agents[i];
		host_kind_t kind;

		if (0 == agent->flags)
			continue;

		kind = host_kind(host, i);
		DCagent_set_availability(agent, kind.available, kind.error, kind.errors_from, kind.disable_until);

		if (0 != agent->flags)
			changed = 1;

		if (0 != (agent->flags & (VRL_AVAILABILITY_SET_AVAILABLE | VRL_AVAILABILITY_SET_ERROR)))
			status_changed = 1;
	}

	if (0 == changed)
		return FAIL;

	if (1 == status_changed)
		host->availability_ts = now;

	return SUCCEED;
}

/* the host whose availability a poller may change: cached, polled by the server, monitored */
static vrl_cached_host_t *availability_host(uint64_t hostid)
{
	vrl_cached_host_t *host;

	// The caller must hold the cache lock, from this search until its last use of the returned
	// record.
	if (nullptr == (host = (vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &hostid)))
		return nullptr;

	// A proxy's host is refused because its availability arrives through
	// DCset_hosts_availability_by_proxy().
	if (0 != host->proxy_hostid || HOST_STATUS_MONITORED != host->status)
		return nullptr;

	return host;
}

static void availability_set_all(vrl_agent_availability_t *out, unsigned char available, const char *error,
		int errors_from, int disable_until)
{
	out->flags = VRL_AVAILABILITY_SET_ALL;
	out->available = available;
	out->error = vrl_strdup(out->error, error);
	out->errors_from = errors_from;
	out->disable_until = disable_until;
}

int DChost_activate(uint64_t hostid, unsigned char agent, const vrl_timespec_t *ts, vrl_agent_availability_t *in,
		vrl_agent_availability_t *out)
{
	vrl_cached_host_t *host;
	int ret = FAIL;

	/* already available without errors: nothing to change */
	if (0 == in->errors_from && VRL_HOST_AVAILABILITY_AVAILABLE == in->available)
		return FAIL;

	LOCK_CACHE;

	if (nullptr == (host = availability_host(hostid)))
		goto unlock;

	// The caller's values served for the quick test without the lock. They are replaced by the
	// cached ones, which another process may have changed meanwhile, so that in and out describe
	// the same transition.
	DChost_get_agent_availability(host, agent, in);
	availability_set_all(out, VRL_HOST_AVAILABILITY_AVAILABLE, "", 0, 0);

	// If another process activated the host first, every flag is cleared and the result is FAIL;
	// both records then still own their error texts.
	ret = DChost_set_agent_availability(host, ts->sec, agent, out);
unlock:
	UNLOCK_CACHE;

	return ret;
}

// With delays of 15 (unreachable) and 60 (unavailable) and a period of 45, a first failure at 1000
// sets errors_from 1000 and disable_until 1015. Failures at 1015 and 1030 postpone to 1030 and
// 1045; the one at 1045 makes the kind unavailable until 1105. errors_from stays 1000 throughout.
// With errors_from 0 the early test below passes, as the difference is then the whole clock value.
int DChost_deactivate(uint64_t hostid, unsigned char agent, const vrl_timespec_t *ts,
		vrl_agent_availability_t *in, vrl_agent_availability_t *out, const char *error)
{
	vrl_cached_host_t *host;
	unsigned char available;
	const char *error_text;
	int errors_from, disable_until, ret = FAIL;

	/* failing since less than one delay: the host is already postponed (the start of the
	 * errors is a stored column: the difference is taken in 64 bits) */
	if ((int64_t)ts->sec - in->errors_from < CONFIG_UNREACHABLE_DELAY)
		return FAIL;

	LOCK_CACHE;

	if (nullptr == (host = availability_host(hostid)))
		goto unlock;

	DChost_get_agent_availability(host, agent, in);

	// Starting from the cached values lets members that no branch touches lose their flags. If two
	// pollers fail at 1000 and 1003 and both came with errors_from 0, the second finds 1000 in the
	// cache, 3 seconds is below the delay, no branch applies and it returns FAIL.
	available = in->available;
	error_text = VRL_NULL2EMPTY_STR(in->error);
	errors_from = in->errors_from;
	disable_until = in->disable_until;

	if (0 == errors_from)
	{
		/* the first failure: unreachable, retried after UnreachableDelay */
		errors_from = ts->sec;
		// Summed in 64 bits, since the time plus the delay could exceed an int, then clamped.
		disable_until = vrl_time_clamp((int64_t)ts->sec + CONFIG_UNREACHABLE_DELAY);
	}
	else if ((int64_t)ts->sec - errors_from >= CONFIG_UNREACHABLE_DELAY)
	{
		// Within the period just the retry time moves; status and error text keep their cached
		// values and the error argument is not used.
		if ((int64_t)ts->sec - errors_from < CONFIG_UNREACHABLE_PERIOD)
		{
			disable_until = vrl_time_clamp((int64_t)ts->sec + CONFIG_UNREACHABLE_DELAY);
		}
		else
		{
			/* failing for UnreachablePeriod: unavailable, retried after UnavailableDelay */
			available = VRL_HOST_AVAILABILITY_UNAVAILABLE;
			error_text = VRL_NULL2EMPTY_STR(error);
			disable_until = vrl_time_clamp((int64_t)ts->sec + CONFIG_UNAVAILABLE_DELAY);
		}
	}

	availability_set_all(out, available, error_text, errors_from, disable_until);

	ret = DChost_set_agent_availability(host, ts->sec, agent, out);
unlock:
	UNLOCK_CACHE;

	return ret;
}

// A proxy_hostid of 0 accepts hosts of any proxy, but still none that the server monitors itself.
int DCset_hosts_availability_by_proxy(uint64_t proxy_hostid, vrl_vector_ptr_t *availabilities,
		vrl_vector_uint64_t *foreign)
{
	int ret = FAIL, now;

	now = (int)vrl_dc_time();

	LOCK_CACHE;

	for (int i = 0; i < availabilities->values_num; i++)
	{
		vrl_host_availability_t *ha = (vrl_host_availability_t *)availabilities->values[i];
		vrl_cached_host_t *host;

		/* a proxy reports only about the hosts it monitors: never about the server's own
		 * hosts (whose scheduling the values steer) nor about another proxy's */
		if (nullptr == (host = (vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &ha->hostid)) ||
				HOST_STATUS_MONITORED != host->status || 0 == host->proxy_hostid ||
				(0 != proxy_hostid && host->proxy_hostid != proxy_hostid))
		{
			for (int j = 0; j < VRL_AVAILABILITY_KINDS; j++)
				ha->agents[j].flags = 0;

			/* the caller tells the proxy's operator about hosts it has no business with */
			if (nullptr != foreign && nullptr != host && 0 != proxy_hostid && host->proxy_hostid != proxy_hostid)
				vrl_vector_uint64_append(foreign, ha->hostid);

			continue;
		}

		if (SUCCEED == DChost_set_availability(host, now, ha))
			ret = SUCCEED;
	}

	UNLOCK_CACHE;

	return ret;
}

int DCset_hosts_availability(vrl_vector_ptr_t *availabilities)
{
	return DCset_hosts_availability_by_proxy(0, availabilities, nullptr);
}

// Appends a heap record, owned by the caller, for each host that changed. The result tests the
// vector's size, so pass an empty vector if SUCCEED is to mean that this call reset something.
int DCreset_hosts_availability(vrl_vector_ptr_t *hosts)
{
	const char *__function_name = "DCreset_hosts_availability";
	// Indexed by kind code, so the order must match the codes host_kind() switches on.
	static const unsigned char kind_bits[VRL_AVAILABILITY_KINDS] = {VRL_HOST_ITEMS_AGENT, VRL_HOST_ITEMS_SNMP,
			VRL_HOST_ITEMS_IPMI, VRL_HOST_ITEMS_JMX};
	vrl_hashset_iter_t iter;
	vrl_cached_host_t *host;
	vrl_host_availability_t *ha = nullptr;
	int now;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	now = (int)vrl_dc_time();

	LOCK_CACHE;

	vrl_hashset_iter_reset(&config_cache->hosts, &iter);

	while (nullptr != (host = (vrl_cached_host_t *)vrl_hashset_iter_next(&iter)))
	{
		// A proxy silent for up to 3660 seconds still counts as reporting; at 3661, or when it is
		// not cached, its host goes on to the reset. Storing the reset mark lets later calls skip
		// this check while the mark stands.
		if (0 != host->proxy_hostid && VRL_HOST_ITEMS_RESET != host->items_active)
		{
			const vrl_cached_proxy_t *proxy;

			/* a proxy that reports reports its hosts' availability itself */
			if (nullptr != (proxy = (const vrl_cached_proxy_t *)vrl_hashset_search(&config_cache->proxies,
					&host->proxy_hostid)) && now - proxy->lastaccess <= SEC_PER_HOUR + SEC_PER_MIN)
			{
				continue;
			}

			host->items_active = VRL_HOST_ITEMS_RESET;
		}

		// One record is reused from host to host until it is handed to the vector.
		if (nullptr == ha)
			ha = (vrl_host_availability_t *)vrl_malloc(nullptr, sizeof(vrl_host_availability_t));
		else
			vrl_host_availability_clean(ha);

		// Must precede availability_set_all(), which reads the old error pointer; fresh heap
		// memory holds no valid one.
		vrl_host_availability_init(ha, host->hostid);

		for (unsigned char k = 0; k < VRL_AVAILABILITY_KINDS; k++)
		{
			host_kind_t kind = host_kind(host, k);

			// Kinds that items still use, or that are already unknown, keep empty flags and are
			// left alone.
			if (0 != (host->items_active & kind_bits[k]) || VRL_HOST_AVAILABILITY_UNKNOWN == *kind.available)
				continue;

			availability_set_all(&ha->agents[k], VRL_HOST_AVAILABILITY_UNKNOWN, "", 0, 0);
		}

		if (SUCCEED == vrl_host_availability_is_set(ha) && SUCCEED == DChost_set_availability(host, now, ha))
		{
			vrl_vector_ptr_append(hosts, ha);
			// The vector owns the record now; null forces a new allocation for the next host.
			ha = nullptr;
		}
	}

	UNLOCK_CACHE;

	if (nullptr != ha)
		vrl_host_availability_free(ha);

	vrl_vector_ptr_sort(hosts, vrl_default_uint64_ptr_compare_func);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() hosts:%d", __function_name, hosts->values_num);

	return 0 != hosts->values_num ? SUCCEED : FAIL;
}

void DCget_hosts_availability(vrl_vector_ptr_t *hosts, int *ts)
{
	vrl_hashset_iter_t iter;
	vrl_cached_host_t *host;

	*ts = (int)vrl_dc_time();

	LOCK_CACHE;

	vrl_hashset_iter_reset(&config_cache->hosts, &iter);

	while (nullptr != (host = (vrl_cached_host_t *)vrl_hashset_iter_next(&iter)))
	{
		vrl_host_availability_t *ha;

		// The window includes its start and excludes its end: from 100 to 160 it takes stamps 100
		// to 159. Second 160 may still bring changes, so it is left for a later call whose window
		// starts at 160.
		if (config_cache->availability_diff_ts > host->availability_ts || host->availability_ts >= *ts)
			continue;

		ha = (vrl_host_availability_t *)vrl_malloc(nullptr, sizeof(vrl_host_availability_t));
		vrl_host_availability_init(ha, host->hostid);

		for (unsigned char k = 0; k < VRL_AVAILABILITY_KINDS; k++)
			DChost_get_agent_availability(host, k, &ha->agents[k]);

		vrl_vector_ptr_append(hosts, ha);
	}

	UNLOCK_CACHE;

	vrl_vector_ptr_sort(hosts, vrl_default_uint64_ptr_compare_func);
}

// Moves the start of the window of DCget_hosts_availability(). Until it is called, the same hosts
// are returned again; a value later than the ts of that query would skip changes.
void vrl_set_availability_diff_ts(int ts)
{
	LOCK_CACHE;
	config_cache->availability_diff_ts = ts;
	UNLOCK_CACHE;
}
