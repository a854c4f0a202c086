// Trigger value processing and, until the trigger-function evaluator is built, a reduced
// trigger evaluation.  process_trigger/process_triggers compare each evaluated copy with
// the stored value, state and error, store changes in the configuration cache, add the
// events and write the triggers rows in trigger-id order.  evaluate_expressions below
// understands only constant expressions and the function last() of numeric items read
// from the value cache; every other function makes the trigger unknown.  The evaluator
// of trigger functions replaces it.
#include "events/trigger.h"
#include "events/events.h"
#include "events/expression.h"
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "db/db.h"
#include "common/values.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#define TRIGGER_ERROR_LEN 128

/******************************************************************************
 * trigger value processing                                                   *
 ******************************************************************************/

int vrl_trigger_topoindex_compare(const void *d1, const void *d2)
{
	const vrl_dc_trigger_t *t1 = *(const vrl_dc_trigger_t * const *)d1;
	const vrl_dc_trigger_t *t2 = *(const vrl_dc_trigger_t * const *)d2;

	VRL_RETURN_IF_NOT_EQUAL(t1->topoindex, t2->topoindex);

	return 0;
}

int process_trigger(char **sql, size_t *sql_alloc, size_t *sql_offset, const vrl_dc_trigger_t *trigger)
{
	const char *__function_name = "process_trigger";
	const char *new_error;
	int new_state, new_value, ret = FAIL;
	bool value_changed, state_changed, error_changed, multiple_problem;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() triggerid:" VRL_FS_UI64 " value:%d(%d) new_value:%d", __function_name,
			trigger->triggerid, trigger->value, trigger->state, trigger->new_value);

	if (VRL_TRIGGER_VALUE_UNKNOWN == trigger->new_value)
	{
		new_state = VRL_TRIGGER_STATE_UNKNOWN;
		new_value = trigger->value;
	}
	else
	{
		new_state = VRL_TRIGGER_STATE_NORMAL;
		new_value = trigger->new_value;
	}

	new_error = VRL_NULL2EMPTY_STR(trigger->new_error);

	value_changed = (trigger->value != new_value ||
			(0 == trigger->lastchange && VRL_TRIGGER_STATE_NORMAL == new_state));
	state_changed = (trigger->state != new_state);
	error_changed = (0 != strcmp(VRL_NULL2EMPTY_STR(trigger->error), new_error));
	multiple_problem = (VRL_TRIGGER_STATE_NORMAL == new_state && TRIGGER_TYPE_MULTIPLE_TRUE == trigger->type &&
			VRL_TRIGGER_VALUE_PROBLEM == new_value);

	if (!value_changed && !state_changed && !error_changed && !multiple_problem)
		goto out;

	if (SUCCEED != DCconfig_check_trigger_dependencies(trigger->triggerid))
		goto out;

	if (nullptr == *sql)
	{
		*sql_alloc = 2048;
		*sql = (char *)vrl_malloc(nullptr, *sql_alloc);
		*sql_offset = 0;
		**sql = '\0';
	}

	vrl_strcpy_alloc(sql, sql_alloc, sql_offset, "update triggers set ");

	if (value_changed || multiple_problem)
	{
		DCconfig_set_trigger_value(trigger->triggerid, (unsigned char)new_value, (unsigned char)new_state,
				new_error, &trigger->timespec.sec);

		add_event(0, VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER, trigger->triggerid, &trigger->timespec,
				new_value, trigger->description, trigger->expression_orig, trigger->priority, trigger->type);

		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "lastchange=%d,", trigger->timespec.sec);

		if (value_changed)
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "value=%d,", new_value);
	}
	else
	{
		DCconfig_set_trigger_value(trigger->triggerid, trigger->value, (unsigned char)new_state, new_error,
				nullptr);
	}

	if (state_changed)
	{
		add_event(0, VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_TRIGGER, trigger->triggerid, &trigger->timespec,
				new_state, trigger->description, trigger->expression_orig, trigger->priority, trigger->type);

		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "state=%d,", new_state);
	}

	if (error_changed)
	{
		char *error_esc = DBdyn_escape_string_len(new_error, TRIGGER_ERROR_LEN);

		vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "error='%s',", error_esc);
		vrl_free(error_esc);
	}

	(*sql_offset)--;
	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, " where triggerid=" VRL_FS_UI64, trigger->triggerid);

	ret = SUCCEED;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

void process_triggers(vrl_vector_ptr_t *triggers)
{
	const char *__function_name = "process_triggers";

	struct trigger_sql_t
	{
		const vrl_dc_trigger_t *trigger;
		char *sql;
		size_t sql_alloc;
		size_t sql_offset;
	};

	std::vector<trigger_sql_t> pairs;
	bool changed = false;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, triggers->values_num);

	if (0 == triggers->values_num)
		goto out;

	pairs.reserve((size_t)triggers->values_num);

	for (int i = 0; i < triggers->values_num; i++)
		pairs.push_back({(const vrl_dc_trigger_t *)triggers->values[i], nullptr, 0, 0});

	/* masters before their dependants: the dependency check sees the new master values */
	std::stable_sort(pairs.begin(), pairs.end(), [](const trigger_sql_t &a, const trigger_sql_t &b) {
		return a.trigger->topoindex < b.trigger->topoindex;
	});

	for (auto &pair : pairs)
	{
		if (SUCCEED == process_trigger(&pair.sql, &pair.sql_alloc, &pair.sql_offset, pair.trigger))
			changed = true;
	}

	if (changed)
	{
		char *sql;
		size_t sql_alloc = 16 * VRL_KIBIBYTE, sql_offset = 0;

		std::sort(pairs.begin(), pairs.end(), [](const trigger_sql_t &a, const trigger_sql_t &b) {
			return a.trigger->triggerid < b.trigger->triggerid;
		});

		sql = (char *)vrl_malloc(nullptr, sql_alloc);
		*sql = '\0';

		for (auto &pair : pairs)
		{
			if (nullptr == pair.sql)
				continue;

			vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, pair.sql);
			vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, ";\n");
			DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset);
		}

		if (16 < sql_offset)
			DBexecute("%s", sql);

		vrl_free(sql);
	}

	for (auto &pair : pairs)
		vrl_free(pair.sql);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * reduced trigger evaluation                                                 *
 ******************************************************************************/

/* the function ids of an expression in text order, with the span of each reference */
struct function_ref_t
{
	uint64_t functionid;
	size_t start;
	size_t end; /* just after the "}" */
};

static bool extract_references(const char *expression, std::vector<function_ref_t> &refs)
{
	const char *start = nullptr;

	for (const char *p = expression; '\0' != *p; p++)
	{
		if ('{' == *p)
		{
			start = p;
		}
		else if ('}' == *p && nullptr != start)
		{
			uint64_t functionid;

			if (SUCCEED != is_uint_n_range(start + 1, (size_t)(p - start - 1), &functionid, sizeof(functionid), 0,
					VRL_MAX_UINT64))
			{
				return false;
			}

			refs.push_back({functionid, (size_t)(start - expression), (size_t)(p - expression + 1)});
			start = nullptr;
		}
	}

	return nullptr == start;
}

/* the value of one function of the reduced evaluator: last() of a numeric item */
static bool evaluate_function_reduced(const vrl_dc_function_t *function, const vrl_dc_item_t *item, int errcode,
		const vrl_timespec_t *ts, std::string &value, std::string &error)
{
	vrl_history_record_t record;
	char buffer[VRL_MAX_UINT64_LEN + 64];

	if (SUCCEED != errcode)
	{
		error = std::string("Cannot evaluate function \"") + function->function + "(" + function->parameter +
				")\": item does not exist.";
		return false;
	}

	std::string name = std::string(item->host.host) + ":" + item->key_orig + "." + function->function + "(" +
			function->parameter + ")";

	if (ITEM_STATUS_ACTIVE != item->status)
	{
		error = "Cannot evaluate function \"" + name + "\": item is disabled.";
		return false;
	}

	if (HOST_STATUS_MONITORED != item->host.status)
	{
		error = "Cannot evaluate function \"" + name + "\": item belongs to a disabled host.";
		return false;
	}

	if (VRL_ITEM_STATE_NOTSUPPORTED == item->state)
	{
		error = "Cannot evaluate function \"" + name + "\": item is not supported.";
		return false;
	}

	if (0 != strcmp(function->function, "last") || (0 != strcmp(function->parameter, "") &&
			0 != strcmp(function->parameter, "0") && 0 != strcmp(function->parameter, "#1")) ||
			(VRL_VALUE_TYPE_FLOAT != item->value_type && VRL_VALUE_TYPE_UINT != item->value_type))
	{
		error = "Cannot evaluate function \"" + name + "\".";
		return false;
	}

	if (SUCCEED != vrl_vc_get_value(item->itemid, item->value_type, ts, &record))
	{
		error = "Cannot evaluate function \"" + name + "\": not enough data.";
		return false;
	}

	if (VRL_VALUE_TYPE_FLOAT == item->value_type)
		vrl_snprintf(buffer, sizeof(buffer), "%.17g", record.value.dbl);
	else
		vrl_snprintf(buffer, sizeof(buffer), VRL_FS_UI64, record.value.ui64);

	vrl_history_record_clear(&record, item->value_type);
	value = buffer;

	return true;
}

void evaluate_expressions(vrl_vector_ptr_t *triggers)
{
	const char *__function_name = "evaluate_expressions";
	std::vector<std::vector<function_ref_t>> refs((size_t)triggers->values_num);
	std::vector<uint64_t> functionids;
	std::unordered_map<uint64_t, size_t> function_index;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() tr_num:%d", __function_name, triggers->values_num);

	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];

		trigger->expression = vrl_strdup(trigger->expression, trigger->expression_orig);

		if (!extract_references(trigger->expression, refs[(size_t)i]))
		{
			trigger->new_error = vrl_dsprintf(trigger->new_error, "Invalid expression [%s]", trigger->expression);
			trigger->new_value = VRL_TRIGGER_VALUE_UNKNOWN;
			refs[(size_t)i].clear();
			continue;
		}

		for (const auto &ref : refs[(size_t)i])
			functionids.push_back(ref.functionid);
	}

	std::sort(functionids.begin(), functionids.end());
	functionids.erase(std::unique(functionids.begin(), functionids.end()), functionids.end());

	std::vector<vrl_dc_function_t> functions(functionids.size());
	std::vector<int> function_errcodes(functionids.size());
	std::vector<uint64_t> itemids(functionids.size());
	std::vector<vrl_dc_item_t> items(functionids.size());
	std::vector<int> item_errcodes(functionids.size());

	if (!functionids.empty())
	{
		DCconfig_get_functions_by_functionids(functions.data(), functionids.data(), function_errcodes.data(),
				functionids.size());

		for (size_t i = 0; i < functionids.size(); i++)
		{
			function_index[functionids[i]] = i;
			itemids[i] = (SUCCEED == function_errcodes[i] ? functions[i].itemid : 0);
		}

		DCconfig_get_items_by_itemids(items.data(), itemids.data(), item_errcodes.data(), itemids.size());
	}

	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];
		std::string expression, error;
		size_t pos = 0;
		char buffer[MAX_STRING_LEN];
		double result;

		if (nullptr != trigger->new_error)
			continue;

		for (const auto &ref : refs[(size_t)i])
		{
			size_t index = function_index[ref.functionid];
			std::string value;

			if (SUCCEED != function_errcodes[index])
			{
				error = "Cannot obtain function and item for functionid: " + std::to_string(ref.functionid);
				break;
			}

			if (!evaluate_function_reduced(&functions[index], &items[index], item_errcodes[index],
					&trigger->timespec, value, error))
			{
				break;
			}

			expression.append(trigger->expression + pos, ref.start - pos);
			expression.append(value);
			pos = ref.end;
		}

		if (error.empty())
		{
			expression.append(trigger->expression + pos);

			if (SUCCEED == evaluate(&result, expression.c_str(), buffer, sizeof(buffer)))
			{
				trigger->new_value = (SUCCEED == vrl_double_compare(result, 0) ? VRL_TRIGGER_VALUE_OK :
						VRL_TRIGGER_VALUE_PROBLEM);
				continue;
			}

			error = buffer;
		}

		trigger->new_error = vrl_strdup(trigger->new_error, error.c_str());
		trigger->new_value = VRL_TRIGGER_VALUE_UNKNOWN;
	}

	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];

		if (nullptr != trigger->new_error)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s():expression [%s] cannot be evaluated: %s", __function_name,
					trigger->expression, trigger->new_error);
		}

		vrl_free(trigger->expression);
	}

	DCconfig_clean_items(items.data(), item_errcodes.data(), items.size());
	DCconfig_clean_functions(functions.data(), function_errcodes.data(), functions.size());

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
