// Read-only queries of the configuration cache: the counters behind the server's
// internal items, the late items of the queue report, the global regular expressions by
// name, the hosts behind trigger functions and the enabled actions with their
// conditions for event processing.  Each takes the cache lock for its work.
#include "cache/dbconfig_local.h"
#include "common/key.h"
#include "common/values.h"
#include "common/vrlregexp.h"

/******************************************************************************
 * counters                                                                   *
 ******************************************************************************/

/* the item's host when the item is active: enabled on a monitored cached host */
static const vrl_cached_host_t *active_item_host(const vrl_cached_item_t *item)
{
	const vrl_cached_host_t *host;

	// The item's own status is tested first, so a disabled item costs no host lookup.
	if (ITEM_STATUS_ACTIVE != item->status)
		return nullptr;

	// A host that is missing from the cache counts the same as an unmonitored one. The returned
	// pointer leads into the cache, so callers must hold the cache lock for as long as they use
	// it.
	if (nullptr == (host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &item->hostid)) ||
			HOST_STATUS_MONITORED != host->status)
	{
		return nullptr;
	}

	return host;
}

// Walks the whole item table under the lock and counts the active items; hostid 0 stands for the
// items of all hosts. The two public counters below differ just in unsupported_only.
static int item_count(uint64_t hostid, int unsupported_only)
{
	vrl_hashset_iter_t iter;
	const vrl_cached_item_t *item;
	int count = 0;

	LOCK_CACHE;

	vrl_hashset_iter_reset(&config_cache->items, &iter);

	while (nullptr != (item = (const vrl_cached_item_t *)vrl_hashset_iter_next(&iter)))
	{
		if (0 != hostid && item->hostid != hostid)
			continue;

		// Items with other flags, discovery rules among them, are not counted.
		if (VRL_FLAG_DISCOVERY_NORMAL != item->flags && VRL_FLAG_DISCOVERY_CREATED != item->flags)
			continue;

		if (nullptr == active_item_host(item))
			continue;

		// With unsupported_only 0 the state is ignored, so DCget_item_count includes the
		// unsupported items as well. An unsupported item of an unmonitored host is in neither
		// count.
		if (1 == unsupported_only && VRL_ITEM_STATE_NOTSUPPORTED != item->state)
			continue;

		count++;
	}

	UNLOCK_CACHE;

	return count;
}

int DCget_item_count(uint64_t hostid)
{
	return item_count(hostid, 0);
}

// The result is a part of what DCget_item_count gives for the same hostid. The two take the lock
// separately, so numbers read one after the other may come from different states of the cache.
int DCget_item_unsupported_count(uint64_t hostid)
{
	return item_count(hostid, 1);
}

/* SUCCEED when every function reference of the expression is a cached function of an
 * enabled item on a monitored host */
static int trigger_is_functional(const char *expression)
{
	// Function references are numbers in braces: for "{12}>5 & {13}=0" the loop checks the
	// functions 12 and 13. An expression without references succeeds.
	const char *p = expression;

	while (nullptr != (p = strchr(p, '{')))
	{
		const vrl_cached_function_t *function;
		const vrl_cached_item_t *item;
		const char *end;
		uint64_t functionid;

		// A user macro is skipped as a whole, because its context may hold braces that would
		// mislead the search for the closing one. macro_r is the offset of the macro's last
		// character: for {$A} it is 3, so p moves on by 4. Text that does not parse as a user
		// macro goes on to the number test below.
		if ('$' == p[1])
		{
			int macro_r, context_l, context_r;

			if (SUCCEED == vrl_user_macro_parse(p, &macro_r, &context_l, &context_r))
			{
				p += macro_r + 1;
				continue;
			}
		}

		// An opening brace that is never closed makes the whole expression unusable.
		if (nullptr == (end = strchr(p, '}')))
			return FAIL;

		// The length leaves out both braces: for {123} the closing one is 4 characters after p,
		// which gives 3 digits. Text that is not a number is no function reference and is passed
		// over without failing the trigger.
		if (SUCCEED != is_uint64_n(p + 1, (size_t)(end - p - 1), &functionid))
		{
			p = end + 1;
			continue;
		}

		p = end + 1;

		// The lookups lead from the function to its item and from there to the host; the first
		// link that is missing or inactive settles the result for the whole trigger.
		if (nullptr == (function = (const vrl_cached_function_t *)vrl_hashset_search(&config_cache->functions,
				&functionid)))
		{
			return FAIL;
		}

		if (nullptr == (item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items,
				&function->itemid)) || nullptr == active_item_host(item))
		{
			return FAIL;
		}
	}

	return SUCCEED;
}

int DCget_trigger_count(void)
{
	vrl_hashset_iter_t iter;
	const vrl_cached_trigger_t *trigger;
	int count = 0;

	LOCK_CACHE;

	vrl_hashset_iter_reset(&config_cache->triggers, &iter);

	while (nullptr != (trigger = (const vrl_cached_trigger_t *)vrl_hashset_iter_next(&iter)))
	{
		// The cheap status test comes first, so the expression is parsed, with its lookups, for
		// enabled triggers alone. This matters because the lock is held during the whole walk.
		if (TRIGGER_STATUS_ENABLED == trigger->status && SUCCEED == trigger_is_functional(trigger->expression))
			count++;
	}

	UNLOCK_CACHE;

	return count;
}

int DCget_host_count(void)
{
	vrl_hashset_iter_t iter;
	const vrl_cached_host_t *host;
	int count = 0;

	LOCK_CACHE;

	vrl_hashset_iter_reset(&config_cache->hosts, &iter);

	while (nullptr != (host = (const vrl_cached_host_t *)vrl_hashset_iter_next(&iter)))
	{
		if (HOST_STATUS_MONITORED == host->status)
			count++;
	}

	UNLOCK_CACHE;

	return count;
}

// Adds up the checks per second that the active items ask for: two items with delays of 30 and 60
// seconds give 1/30 + 1/60 = 0.05.
double DCget_required_performance(void)
{
	vrl_hashset_iter_t iter;
	const vrl_cached_item_t *item;
	double nvps = 0;

	LOCK_CACHE;

	vrl_hashset_iter_reset(&config_cache->items, &iter);

	while (nullptr != (item = (const vrl_cached_item_t *)vrl_hashset_iter_next(&iter)))
	{
		// An item with a delay of 0 has no fixed rate and would lead to a division by zero.
		// Flexible intervals are not considered here.
		if (0 != item->delay && nullptr != active_item_host(item))
			nvps += 1.0 / item->delay;
	}

	UNLOCK_CACHE;

	return nvps;
}

// On success *seconds is the later of the item's and the host's times: 1000 for the item and 1500
// for the host give 1500. For an unknown or inactive item the result is FAIL and *seconds stays
// untouched.
int DCget_data_expected_from(uint64_t itemid, int *seconds)
{
	const vrl_cached_item_t *item;
	const vrl_cached_host_t *host;
	int ret = FAIL;

	LOCK_CACHE;

	if (nullptr != (item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items, &itemid)) &&
			nullptr != (host = active_item_host(item)))
	{
		*seconds = (item->data_expected_from > host->data_expected_from ? item->data_expected_from :
				host->data_expected_from);
		ret = SUCCEED;
	}

	UNLOCK_CACHE;

	return ret;
}

/******************************************************************************
 * queue report                                                               *
 ******************************************************************************/

/* the host's availability of the interface kind that checks the item; 1 for the types
 * no interface availability governs */
static unsigned char item_kind_available(const vrl_cached_host_t *host, unsigned char type)
{
	switch (type)
	{
		case VRL_ITEM_TYPE_AGENT:
			return host->available;
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
			return host->snmp_available;
		case VRL_ITEM_TYPE_IPMI:
			return host->ipmi_available;
		case VRL_ITEM_TYPE_JMX:
			return host->jmx_available;
		default:
			return VRL_HOST_AVAILABILITY_AVAILABLE;
	}
}

// Counts the active items that are late by at least from and by less than to seconds; -1 leaves
// that bound open. With from 5 and to 10, items that are 5 to 9 seconds late count. queue may be
// null when just the number is wanted; otherwise the caller owns the appended records and frees
// them with DCfree_item_queue.
int DCget_item_queue(vrl_vector_ptr_t *queue, int from, int to)
{
	vrl_hashset_iter_t iter;
	const vrl_cached_item_t *item;
	int now, count = 0;

	// The time is read once, so that the whole walk judges lateness by the same moment.
	now = (int)vrl_dc_time();

	LOCK_CACHE;

	vrl_hashset_iter_reset(&config_cache->items, &iter);

	while (nullptr != (item = (const vrl_cached_item_t *)vrl_hashset_iter_next(&iter)))
	{
		const vrl_cached_host_t *host;
		int64_t late;

		if (nullptr == (host = active_item_host(item)))
			continue;

		if (SUCCEED != is_counted_in_item_queue(item->type, item->key))
			continue;

		if (SUCCEED == in_maintenance_without_data_collection(host->maintenance_status, host->maintenance_type,
				item->type))
		{
			continue;
		}

		// Anything other than available leaves the item out, so a host whose availability is not
		// settled yet adds nothing to the queue.
		if (VRL_HOST_AVAILABILITY_AVAILABLE != item_kind_available(host, item->type))
			continue;

		/* a next check that a proxy's clock moved far away is as late as it reads */
		late = (int64_t)now - item->nextcheck;

		// late is negative for a check that still lies in the future; with from -1 such items are
		// counted too, unless to rules them out.
		if ((-1 != from && late < from) || (-1 != to && late >= to))
			continue;

		if (nullptr != queue)
		{
			// The record holds its own copies of the values, including the proxy taken from the
			// host, so it stays usable after the lock is released.
			vrl_queue_item_t *queue_item = (vrl_queue_item_t *)vrl_malloc(nullptr, sizeof(vrl_queue_item_t));

			queue_item->itemid = item->itemid;
			queue_item->proxy_hostid = host->proxy_hostid;
			queue_item->type = item->type;
			queue_item->nextcheck = item->nextcheck;
			vrl_vector_ptr_append(queue, queue_item);
		}

		count++;
	}

	UNLOCK_CACHE;

	return count;
}

void DCfree_item_queue(vrl_vector_ptr_t *queue)
{
	// Frees the records but leaves their old pointers in the vector, so the caller must clear or
	// destroy it before using it again.
	for (int i = 0; i < queue->values_num; i++)
		vrl_free(queue->values[i]);
}

/******************************************************************************
 * global regular expressions                                                 *
 ******************************************************************************/

static void dc_get_expressions_by_name(vrl_vector_ptr_t *expressions, const char *name)
{
	// Just the name is filled in, so the hash and compare functions of this table must read no
	// other field of the key.
	vrl_cached_regexp_t key;
	const vrl_cached_regexp_t *regexp;

	key.name = name;

	if (nullptr == (regexp = (const vrl_cached_regexp_t *)vrl_hashset_search(&config_cache->regexps, &key)))
		return;

	for (int i = 0; i < regexp->expressionids.values_num; i++)
	{
		const vrl_cached_expression_t *expression;
		vrl_expression_t *rxp;

		// An id without a cached expression is skipped, so the result may hold fewer entries than
		// the regular expression lists.
		if (nullptr == (expression = (const vrl_cached_expression_t *)vrl_hashset_search(&config_cache->expressions,
				&regexp->expressionids.values[i])))
		{
			continue;
		}

		// Each expression becomes a record with its own copies of the strings, and the name is
		// repeated in all of them. That lets the caller use and free the records without the
		// cache.
		rxp = (vrl_expression_t *)vrl_malloc(nullptr, sizeof(vrl_expression_t));
		rxp->name = vrl_strdup(nullptr, regexp->name);
		rxp->expression = vrl_strdup(nullptr, expression->expression);
		rxp->expression_type = expression->type;
		rxp->exp_delimiter = expression->delimiter;
		rxp->case_sensitive = expression->case_sensitive;

		vrl_vector_ptr_append(expressions, rxp);
	}
}

// Appends to expressions without clearing it. One lock covers the whole list, so all names are
// read from the same state of the cache. An unknown name adds nothing, and a name given twice adds
// its expressions twice.
void DCget_expressions_by_names(vrl_vector_ptr_t *expressions, const char * const *names, int names_num)
{
	LOCK_CACHE;

	for (int i = 0; i < names_num; i++)
		dc_get_expressions_by_name(expressions, names[i]);

	UNLOCK_CACHE;
}

void DCget_expressions_by_name(vrl_vector_ptr_t *expressions, const char *name)
{
	DCget_expressions_by_names(expressions, &name, 1);
}

/******************************************************************************
 * hosts of functions                                                         *
 ******************************************************************************/

void vrl_idset_free(vrl_idset_t *idset)
{
	// The storage of the ids goes first, as freeing the set would lose the pointer to it.
	vrl_vector_uint64_destroy(&idset->ids);
	vrl_free(idset);
}

static void dc_get_hostids_by_functionids(const uint64_t *functionids, int functionids_num,
		vrl_vector_uint64_t *hostids)
{
	for (int i = 0; i < functionids_num; i++)
	{
		const vrl_cached_function_t *function;
		const vrl_cached_item_t *item;

		// Ids of functions or items that are no longer cached are passed over without an error.
		if (nullptr == (function = (const vrl_cached_function_t *)vrl_hashset_search(&config_cache->functions,
				&functionids[i])))
		{
			continue;
		}

		if (nullptr != (item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items,
				&function->itemid)))
		{
			vrl_vector_uint64_append(hostids, item->hostid);
		}
	}

	// Several functions often belong to one host: hosts found as 7, 3, 7 end up as 3, 7. The whole
	// vector is sorted, including ids the caller had put into it before.
	vrl_vector_uint64_sort(hostids, vrl_default_uint64_compare_func);
	vrl_vector_uint64_uniq(hostids, vrl_default_uint64_compare_func);
}

/* for each set of ids (vrl_idset_t) a new heap set with the same id, filled by
 * fill(ids, number of ids, result ids); the number of ids of all results */
template <typename F>
static int dc_map_idsets(const vrl_vector_ptr_t *sets, vrl_vector_ptr_t *results, F fill)
{
	int total = 0;

	for (int i = 0; i < sets->values_num; i++)
	{
		const vrl_idset_t *set = (const vrl_idset_t *)sets->values[i];
		vrl_idset_t *result = (vrl_idset_t *)vrl_malloc(nullptr, sizeof(vrl_idset_t));

		// A set for which nothing is found still gets an empty result, so results that started
		// empty match sets index by index. The caller owns the new sets and frees them with
		// vrl_idset_free.
		result->id = set->id;
		vrl_vector_uint64_create(&result->ids);
		fill(set->ids.values, set->ids.values_num, &result->ids);
		total += result->ids.values_num;

		vrl_vector_ptr_append(results, result);
	}

	return total;
}

void DCget_bulk_hostids_by_functionids(vrl_vector_ptr_t *groups, vrl_vector_ptr_t *hostids)
{
	const char *__function_name = "DCget_bulk_hostids_by_functionids";
	int total;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() groups:%d", __function_name, groups->values_num);

	LOCK_CACHE;
	// The total counts per set, so a host that turns up in two groups adds two.
	total = dc_map_idsets(groups, hostids, dc_get_hostids_by_functionids);
	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s(): found %d hosts", __function_name, total);
}

/* the groups of hosts, in host order */
static void dc_get_groupids_by_hostids(const uint64_t *hostids, int hostids_num, vrl_vector_uint64_t *groupids)
{
	for (int i = 0; i < hostids_num; i++)
	{
		const vrl_cached_host_ids_t *host;

		if (nullptr == (host = (const vrl_cached_host_ids_t *)vrl_hashset_search(&config_cache->hgroups,
				&hostids[i])))
		{
			continue;
		}

		// Groups shared by several hosts are appended more than once here;
		// DCget_bulk_groupids_by_hostids removes the duplicates afterwards.
		for (int j = 0; j < host->ids.values_num; j++)
			vrl_vector_uint64_append(groupids, host->ids.values[j]);
	}
}

void DCget_bulk_groupids_by_hostids(const vrl_vector_ptr_t *hosts, vrl_vector_ptr_t *groupids)
{
	LOCK_CACHE;
	dc_map_idsets(hosts, groupids, dc_get_groupids_by_hostids);
	UNLOCK_CACHE;

	/* sorted outside the lock that every process takes */
	for (int i = 0; i < groupids->values_num; i++)
	{
		// The vectors belong to the heap sets made above and not to the cache, so changing them
		// needs no lock.
		vrl_vector_uint64_t *ids = &((vrl_idset_t *)groupids->values[i])->ids;

		vrl_vector_uint64_sort(ids, vrl_default_uint64_compare_func);
		vrl_vector_uint64_uniq(ids, vrl_default_uint64_compare_func);
	}
}

void DCget_hostids_by_functionids(vrl_vector_uint64_t *functionids, vrl_vector_uint64_t *hostids)
{
	LOCK_CACHE;
	dc_get_hostids_by_functionids(functionids->values, functionids->values_num, hostids);
	UNLOCK_CACHE;
}

/******************************************************************************
 * actions                                                                    *
 ******************************************************************************/

void vrl_db_condition_free(vrl_db_condition_t *condition)
{
	vrl_free(condition->value);
	vrl_free(condition);
}

void vrl_action_eval_free(vrl_action_eval_t *action)
{
	// Releases all that vrl_dc_get_actions_eval allocates for one action. The conditions must go
	// before the vector that points to them, and the action itself goes last.
	vrl_free(action->formula);

	for (int i = 0; i < action->conditions.values_num; i++)
		vrl_db_condition_free((vrl_db_condition_t *)action->conditions.values[i]);

	vrl_vector_ptr_destroy(&action->conditions);
	vrl_free(action);
}

// Copies the cached actions with their conditions to the heap, so that events can be matched
// against them without holding the lock. The caller frees each one with vrl_action_eval_free.
void vrl_dc_get_actions_eval(vrl_vector_ptr_t *actions)
{
	const char *__function_name = "vrl_dc_get_actions_eval";
	vrl_hashset_iter_t iter;
	const vrl_cached_action_t *dc_action;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	LOCK_CACHE;

	vrl_hashset_iter_reset(&config_cache->actions, &iter);

	while (nullptr != (dc_action = (const vrl_cached_action_t *)vrl_hashset_iter_next(&iter)))
	{
		vrl_action_eval_t *action = (vrl_action_eval_t *)vrl_malloc(nullptr, sizeof(vrl_action_eval_t));

		action->actionid = dc_action->actionid;
		action->formula = vrl_strdup(nullptr, dc_action->formula);
		action->eventsource = dc_action->eventsource;
		action->evaltype = dc_action->evaltype;
		vrl_vector_ptr_create(&action->conditions);
		// The number of conditions is known, so the array can be sized once and need not grow step
		// by step under the lock.
		vrl_vector_ptr_reserve(&action->conditions, (size_t)dc_action->conditions.values_num);

		for (int i = 0; i < dc_action->conditions.values_num; i++)
		{
			const vrl_cached_condition_t *dc_condition = (const vrl_cached_condition_t *)
					dc_action->conditions.values[i];
			vrl_db_condition_t *condition = (vrl_db_condition_t *)vrl_malloc(nullptr, sizeof(vrl_db_condition_t));

			condition->conditionid = dc_condition->conditionid;
			condition->actionid = dc_action->actionid;
			condition->value = vrl_strdup(nullptr, dc_condition->value);
			condition->conditiontype = dc_condition->conditiontype;
			condition->op = dc_condition->op;

			vrl_vector_ptr_append(&action->conditions, condition);
		}

		vrl_vector_ptr_append(actions, action);
	}

	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() actions:%d", __function_name, actions->values_num);
}
