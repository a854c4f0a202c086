// Aggregate checks: grpmin, grpavg, grpmax and grpsum of one item key over the monitored
// hosts of host groups.  The member items come from the database, their copies from the
// configuration cache and their recent values from the value cache; each member's
// history is reduced by the item function first, then the group function reduces the
// members' results.  Called by the pollers for aggregate items.
#include "collect/checks_aggregate.h"
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "common/common.h"
#include "common/key.h"
#include "common/uint128.h"
#include "common/values.h"
#include "db/db.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

/* the function codes, shared by the item functions and the group functions */
#define VRL_VALUE_FUNC_MIN 0
#define VRL_VALUE_FUNC_AVG 1
#define VRL_VALUE_FUNC_MAX 2
#define VRL_VALUE_FUNC_SUM 3
#define VRL_VALUE_FUNC_COUNT 4
#define VRL_VALUE_FUNC_LAST 5

#define VRL_GRP_FUNC_MIN VRL_VALUE_FUNC_MIN
#define VRL_GRP_FUNC_AVG VRL_VALUE_FUNC_AVG
#define VRL_GRP_FUNC_MAX VRL_VALUE_FUNC_MAX
#define VRL_GRP_FUNC_SUM VRL_VALUE_FUNC_SUM

/* member items copied from the configuration cache at a time */
#define AGGREGATE_ITEMS_RUN 128

/* 2^64: the first double that no longer fits an unsigned 64-bit value */
#define AGGREGATE_UINT64_LIMIT 18446744073709551616.0

static int is_numeric_type(unsigned char value_type)
{
	return VRL_VALUE_TYPE_FLOAT == value_type || VRL_VALUE_TYPE_UINT == value_type ? SUCCEED : FAIL;
}

/* the code of a name in a null-terminated list, or -1 */
static int aggregate_function_code(const char *name, const char *const *names)
{
	for (int i = 0; nullptr != names[i]; i++)
	{
		if (0 == strcmp(name, names[i]))
			return i;
	}

	return -1;
}

/*
 * The sum step of the item and group functions.  An unsigned sum is taken with 128 bits:
 * a sum that does not fit 64 bits answers FAIL instead of wrapping round to a small,
 * plausible and wrong value.
 */
static int evaluate_history_func_sum(const vrl_vector_history_record_t *values, int value_type,
		vrl_history_value_t *result)
{
	if (VRL_VALUE_TYPE_UINT == value_type)
	{
		vrl_uint128_t sum = {0, 0};

		for (int i = 0; i < values->values_num; i++)
			uinc128_64(&sum, values->values[i].value.ui64);

		if (0 != sum.hi)
			return FAIL;

		result->ui64 = sum.lo;
	}
	else
	{
		result->dbl = 0;

		for (int i = 0; i < values->values_num; i++)
			result->dbl += values->values[i].value.dbl;
	}

	return SUCCEED;
}

/*
 * min, avg, max, sum, count or last over a non-empty history vector (newest value first)
 * of one numeric value type; the result is of that type.  The unsigned average is the
 * exact 128-bit sum divided by the count, truncated.  FAIL only for an unsigned sum out
 * of the 64-bit range.
 */
static int evaluate_history_func(const vrl_vector_history_record_t *values, int value_type, int func,
		vrl_history_value_t *result)
{
	const vrl_history_record_t *v = values->values;
	int n = values->values_num;

	switch (func)
	{
		case VRL_VALUE_FUNC_MIN:
		case VRL_VALUE_FUNC_MAX:
			*result = v[0].value;

			for (int i = 1; i < n; i++)
			{
				if (VRL_VALUE_TYPE_UINT == value_type)
				{
					if (VRL_VALUE_FUNC_MIN == func ? v[i].value.ui64 < result->ui64 :
							v[i].value.ui64 > result->ui64)
					{
						result->ui64 = v[i].value.ui64;
					}
				}
				else if (VRL_VALUE_FUNC_MIN == func ? v[i].value.dbl < result->dbl :
						v[i].value.dbl > result->dbl)
				{
					result->dbl = v[i].value.dbl;
				}
			}
			break;
		case VRL_VALUE_FUNC_AVG:
			if (VRL_VALUE_TYPE_UINT == value_type)
			{
				vrl_uint128_t sum = {0, 0}, avg;

				for (int i = 0; i < n; i++)
					uinc128_64(&sum, v[i].value.ui64);

				udiv128_64(&avg, &sum, (uint64_t)n);
				result->ui64 = avg.lo;
			}
			else
			{
				evaluate_history_func_sum(values, value_type, result);
				result->dbl /= n;
			}
			break;
		case VRL_VALUE_FUNC_SUM:
			return evaluate_history_func_sum(values, value_type, result);
		case VRL_VALUE_FUNC_COUNT:
			if (VRL_VALUE_TYPE_UINT == value_type)
				result->ui64 = (uint64_t)n;
			else
				result->dbl = n;
			break;
		case VRL_VALUE_FUNC_LAST:
			*result = v[0].value;
			break;
	}

	return SUCCEED;
}

/* the ids, sorted, of the active, normal-state items with the key on monitored hosts of
 * the groups */
static void aggregate_get_items(vrl_vector_uint64_t *itemids, const char *groups, const char *itemkey)
{
	const char *__function_name = "aggregate_get_items";
	char *esc, *group, *head;
	std::string sql;
	int num;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() groups:'%s' itemkey:'%s'", __function_name, groups, itemkey);

	esc = DBdyn_escape_string(itemkey);
	head = vrl_dsprintf(nullptr, "select distinct i.itemid from items i,hosts h,hosts_groups hg,groups g"
			" where i.hostid=h.hostid and h.hostid=hg.hostid and hg.groupid=g.groupid and i.key_='%s'"
			" and i.status=%d and i.state=%d and h.status=%d and g.name in (", esc, ITEM_STATUS_ACTIVE,
			VRL_ITEM_STATE_NORMAL, HOST_STATUS_MONITORED);
	sql = head;
	vrl_free(head);
	vrl_free(esc);

	num = num_param(groups);

	for (int i = 1; i <= num; i++)
	{
		group = get_param_dyn(groups, i);
		esc = DBdyn_escape_string(VRL_NULL2EMPTY_STR(group));

		if (1 != i)
			sql.push_back(',');

		sql.append("'").append(esc).append("'");
		vrl_free(esc);
		vrl_free(group);
	}

	sql.push_back(')');

	DBselect_uint64(sql.c_str(), itemids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() items:%d", __function_name, itemids->values_num);
}

/* a per-item result in the aggregate item's value type; FAIL with the message for a
 * double that no unsigned value can hold */
static int aggregate_convert(const vrl_dc_item_t *member, const vrl_history_value_t *value,
		unsigned char value_type, vrl_history_record_t *out, vrl_result_t *res)
{
	memset(out, 0, sizeof(*out));

	if (member->value_type == value_type)
	{
		out->value = *value;
		return SUCCEED;
	}

	if (VRL_VALUE_TYPE_FLOAT == value_type)
	{
		out->value.dbl = (double)value->ui64;
		return SUCCEED;
	}

	/* truncation toward zero: -0.7 is 0, but -1, 2^64, infinities and NaN have no
	 * unsigned value (the plain cast of those is undefined) */
	double truncated = std::trunc(value->dbl);

	if (!(0 <= truncated && truncated < AGGREGATE_UINT64_LIMIT))
	{
		SET_MSG_RESULT(res, vrl_dsprintf(nullptr, "Value [" VRL_FS_DBL "] of item \"%s:%s\" is not suitable for"
				" value type [%s].", value->dbl, member->host.host, member->key_orig,
				vrl_item_value_type_string(value_type)));
		return FAIL;
	}

	out->value.ui64 = (uint64_t)truncated;

	return SUCCEED;
}

/*
 * The results of a run of member items in the aggregate item's value type, appended to
 * the group vector.  Members that are gone, disabled, on a host that is not monitored,
 * not numeric or without values in the window are skipped; FAIL with the message when a
 * member's result has no value of the aggregate's type.
 */
static int aggregate_add_members(const uint64_t *itemids, int num, unsigned char value_type, int item_func,
		int seconds, int count, int now, vrl_vector_history_record_t *group_values, vrl_result_t *res)
{
	std::unique_ptr<vrl_dc_item_t[]> items(new vrl_dc_item_t[num]);
	std::unique_ptr<int[]> errcodes(new int[num]);
	int ret = SUCCEED;

	DCconfig_get_items_by_itemids(items.get(), itemids, errcodes.get(), (size_t)num);

	for (int i = 0; i < num && SUCCEED == ret; i++)
	{
		const vrl_dc_item_t *member = &items[i];
		vrl_vector_history_record_t values;
		vrl_history_value_t value;
		vrl_history_record_t converted;

		if (SUCCEED != errcodes[i] || ITEM_STATUS_ACTIVE != member->status ||
				HOST_STATUS_MONITORED != member->host.status || SUCCEED != is_numeric_type(member->value_type))
		{
			continue;
		}

		vrl_vector_history_record_create(&values);

		if (SUCCEED == vrl_vc_get_value_range(member->itemid, member->value_type, &values, seconds, count, now) &&
				0 < values.values_num)
		{
			if (SUCCEED != evaluate_history_func(&values, member->value_type, item_func, &value))
			{
				SET_MSG_RESULT(res, vrl_dsprintf(nullptr, "Sum of values of item \"%s:%s\" is out of range of"
						" value type [%s].", member->host.host, member->key_orig,
						vrl_item_value_type_string(member->value_type)));
				ret = FAIL;
			}
			else if (SUCCEED == (ret = aggregate_convert(member, &value, value_type, &converted, res)))
				vrl_vector_history_record_append(group_values, converted);
		}

		vrl_history_record_vector_destroy(&values, member->value_type);
	}

	DCconfig_clean_items(items.get(), errcodes.get(), (size_t)num);

	return ret;
}

static int evaluate_aggregate(const vrl_dc_item_t *item, vrl_result_t *res, int grp_func, const char *groups,
		const char *itemkey, int item_func, const char *param)
{
	const char *__function_name = "evaluate_aggregate";
	vrl_vector_uint64_t itemids;
	vrl_vector_history_record_t group_values;
	vrl_history_value_t value;
	unsigned int seconds = 0;
	int ret = FAIL, count = 0, now;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() grp_func:%d groups:'%s' itemkey:'%s' item_func:%d param:'%s'",
			__function_name, grp_func, groups, itemkey, item_func, VRL_NULL2STR(param));

	vrl_vector_uint64_create(&itemids);
	vrl_vector_history_record_create(&group_values);

	now = (int)time(nullptr);
	aggregate_get_items(&itemids, groups, itemkey);

	if (0 == itemids.values_num)
	{
		SET_MSG_RESULT(res, vrl_dsprintf(nullptr, "No items for key \"%s\" in group(s) \"%s\".", itemkey, groups));
		goto clean;
	}

	if (VRL_VALUE_FUNC_LAST == item_func)
		count = 1;
	else if (nullptr == param || SUCCEED != is_uint_suffix(param, &seconds))
	{
		SET_MSG_RESULT(res, vrl_strdup(nullptr, "Invalid fourth parameter."));
		goto clean;
	}

	/* a large group is copied in runs: a whole item copy is several kilobytes */
	for (int i = 0; i < itemids.values_num; i += AGGREGATE_ITEMS_RUN)
	{
		int num = std::min(AGGREGATE_ITEMS_RUN, itemids.values_num - i);

		if (SUCCEED != aggregate_add_members(itemids.values + i, num, item->value_type, item_func, (int)seconds,
				count, now, &group_values, res))
		{
			goto clean;
		}
	}

	if (0 == group_values.values_num)
	{
		SET_MSG_RESULT(res, vrl_dsprintf(nullptr, "No values for key \"%s\" in group(s) \"%s\"", itemkey, groups));
		goto clean;
	}

	if (SUCCEED != evaluate_history_func(&group_values, item->value_type, grp_func, &value))
	{
		SET_MSG_RESULT(res, vrl_dsprintf(nullptr, "Sum of values for key \"%s\" in group(s) \"%s\" is out of range"
				" of value type [%s].", itemkey, groups, vrl_item_value_type_string(item->value_type)));
		goto clean;
	}

	if (VRL_VALUE_TYPE_FLOAT == item->value_type)
		SET_DBL_RESULT(res, value.dbl);
	else
		SET_UI64_RESULT(res, value.ui64);

	ret = SUCCEED;
clean:
	/* the group vector holds numbers only: nothing of its records to free */
	vrl_vector_history_record_destroy(&group_values);
	vrl_vector_uint64_destroy(&itemids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int get_value_aggregate(vrl_dc_item_t *item, vrl_result_t *result)
{
	const char *__function_name = "get_value_aggregate";
	static const char *const grp_funcs[] = {"grpmin", "grpavg", "grpmax", "grpsum", nullptr};
	static const char *const item_funcs[] = {"min", "avg", "max", "sum", "count", "last", nullptr};
	vrl_request_t request;
	const char *groups, *itemkey, *funcp;
	int ret = NOTSUPPORTED, grp_func, item_func;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() key:'%s'", __function_name, item->key_orig);

	init_request(&request);

	if (SUCCEED != is_numeric_type(item->value_type))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Value type must be Numeric for aggregate items"));
		goto out;
	}

	if (SUCCEED != parse_item_key(item->key, &request))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid item key format."));
		goto out;
	}

	if (-1 == (grp_func = aggregate_function_code(request.key, grp_funcs)))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid item key."));
		goto out;
	}

	if (3 != request.nparam && 4 != request.nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid number of parameters."));
		goto out;
	}

	groups = VRL_NULL2EMPTY_STR(get_rparam(&request, 0));
	itemkey = VRL_NULL2EMPTY_STR(get_rparam(&request, 1));
	funcp = VRL_NULL2EMPTY_STR(get_rparam(&request, 2));

	if (-1 == (item_func = aggregate_function_code(funcp, item_funcs)))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid third parameter."));
		goto out;
	}

	if (VRL_VALUE_FUNC_LAST != item_func && 4 != request.nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid number of parameters."));
		goto out;
	}

	if (SUCCEED == evaluate_aggregate(item, result, grp_func, groups, itemkey, item_func,
			get_rparam(&request, 3)))
	{
		ret = SUCCEED;
	}
out:
	free_request(&request);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
