// Trigger evaluation and trigger value processing.  evaluate_expressions expands the
// macros of a batch of trigger expressions, computes their trigger functions over the
// value cache and decides each trigger's new value; process_trigger/process_triggers
// compare the decision with the stored value, state and error, store changes in the
// configuration cache, add the events and write the triggers rows in trigger-id order.
#include "events/trigger.h"
#include "events/events.h"
#include "events/expression.h"
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "db/db.h"
#include "common/values.h"
#include "common/key.h"
#include "cache/macrocache.h"
#include "events/evalfunc.h"
#include "events/macros.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
		/* the error may quote a value or a function's answer */
		std::string error_utf8 = VRL_NULL2EMPTY_STR(new_error);
		char *error_esc;

		vrl_replace_invalid_utf8(error_utf8.data());
		error_esc = DBdyn_escape_string_len(error_utf8.c_str(), TRIGGER_ERROR_LEN);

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

/* a trigger of the batch and the statement that writes its changes, if any */
struct trigger_sql_t
{
	const vrl_dc_trigger_t *trigger;
	char *sql;
	size_t sql_alloc;
	size_t sql_offset;
};

/*
 * Writes the changes of a batch's triggers.  Triggers whose rows change the same way
 * (mostly a batch's value changes at one time stamp) share one statement over their ids:
 * the database parses a handful of statements instead of one per trigger.  The rows
 * written are the same.
 */
static void write_trigger_changes(std::vector<trigger_sql_t> &pairs)
{
	static const char head[] = "update triggers set ";
	std::unordered_map<std::string, std::vector<uint64_t>> groups;
	std::vector<const std::pair<const std::string, std::vector<uint64_t>> *> order;
	char *sql;
	size_t sql_alloc = 16 * VRL_KIBIBYTE, sql_offset = 0;

	std::sort(pairs.begin(), pairs.end(), [](const trigger_sql_t &a, const trigger_sql_t &b) {
		return a.trigger->triggerid < b.trigger->triggerid;
	});

	for (const auto &pair : pairs)
	{
		if (nullptr == pair.sql)
			continue;

		std::string text(pair.sql, pair.sql_offset);
		std::string tail = " where triggerid=" + std::to_string(pair.trigger->triggerid);

		if (0 != text.compare(0, sizeof(head) - 1, head) || text.size() < sizeof(head) - 1 + tail.size() ||
				0 != text.compare(text.size() - tail.size(), tail.size(), tail))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		auto inserted = groups.try_emplace(text.substr(sizeof(head) - 1, text.size() - tail.size() -
				(sizeof(head) - 1)));

		if (inserted.second)
			order.push_back(&*inserted.first);

		inserted.first->second.push_back(pair.trigger->triggerid);
	}

	sql = (char *)vrl_malloc(nullptr, sql_alloc);
	*sql = '\0';

	/* in the order of each group's first trigger id: the ids ascend inside every group */
	for (const auto *group : order)
	{
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, head);
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, group->first.c_str());
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " where");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "triggerid", group->second.data(),
				(int)group->second.size());
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, ";\n");
		DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset);
	}

	/* inside a transaction the updates go with the next text sent, mostly the insert of
	 * the events they caused */
	if (VRL_DB_SQL_REST_MIN < sql_offset)
		DBexecute_defer(sql);

	vrl_free(sql);
}

/* the triggers processed under one taking of the configuration-cache lock */
#define VRL_TRIGGERS_PER_HOLD 256

void process_triggers(vrl_vector_ptr_t *triggers)
{
	const char *__function_name = "process_triggers";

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

	/* the cache calls of the triggers that changed take its lock once per run of triggers,
	 * not twice for each; process_trigger() takes no other lock */
	for (size_t i = 0; i < pairs.size(); i++)
	{
		auto &pair = pairs[i];

		if (0 == i % VRL_TRIGGERS_PER_HOLD)
		{
			if (0 != i)
				DCconfig_release_lock();

			DCconfig_hold_lock();
		}

		if (SUCCEED == process_trigger(&pair.sql, &pair.sql_alloc, &pair.sql_offset, pair.trigger))
			changed = true;
	}

	DCconfig_release_lock();

	if (changed)
		write_trigger_changes(pairs);

	for (auto &pair : pairs)
		vrl_free(pair.sql);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * function references                                                        *
 ******************************************************************************/

/*
 * Walks the function references of an expression the way the stored expressions are
 * read: user macros (context included) are skipped, any other "{" starts a candidate
 * that a later "{" replaces, and a "}" closes it; the candidate counts when the text
 * between is a decimal id.  The callback gets the id and the span of the reference and
 * returns false to stop.
 */
template<typename F>
static void walk_functionids(const char *expression, F &&callback)
{
	const char *bl = nullptr;

	for (const char *p = expression; '\0' != *p; p++)
	{
		if ('{' == *p)
		{
			if ('$' == p[1])
			{
				int macro_r, context_l, context_r;

				if (SUCCEED == vrl_user_macro_parse(p, &macro_r, &context_l, &context_r))
					p += macro_r;
				else
					p++;

				continue;
			}

			bl = p;
		}
		else if ('}' == *p && nullptr != bl)
		{
			uint64_t functionid;

			if (SUCCEED == is_uint64_n(bl + 1, (size_t)(p - bl - 1), &functionid) && !callback(functionid, bl, p + 1))
				return;

			bl = nullptr;
		}
	}
}

int get_N_functionid(const char *expression, int N_functionid, uint64_t *functionid, const char **end)
{
	int num = 0, ret = FAIL;

	walk_functionids(expression, [&](uint64_t id, const char *, const char *after) {
		if (++num != N_functionid)
			return true;

		*functionid = id;

		if (nullptr != end)
			*end = after;

		ret = SUCCEED;
		return false;
	});

	return ret;
}

void get_functionids(vrl_vector_uint64_t *functionids, const char *expression)
{
	if (nullptr == expression)
		return;

	walk_functionids(expression, [&](uint64_t id, const char *, const char *) {
		vrl_vector_uint64_append(functionids, id);
		return true;
	});

	vrl_vector_uint64_sort(functionids, vrl_default_uint64_compare_func);
	vrl_vector_uint64_uniq(functionids, vrl_default_uint64_compare_func);
}

int get_N_itemid(const char *expression, int N_functionid, uint64_t *itemid)
{
	const char *__function_name = "get_N_itemid";
	vrl_dc_function_t function;
	uint64_t functionid;
	int errcode, ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() expression:'%s' N_functionid:%d", __function_name, expression,
			N_functionid);

	if (SUCCEED == get_N_functionid(expression, N_functionid, &functionid, nullptr))
	{
		DCconfig_get_functions_by_functionids(&function, &functionid, &errcode, 1);

		if (SUCCEED == errcode)
		{
			*itemid = function.itemid;
			ret = SUCCEED;
		}

		DCconfig_clean_functions(&function, &errcode, 1);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * trigger expression evaluation                                              *
 ******************************************************************************/

#define VRL_TRIGGER_ERROR_BUFFER 2048

/* one function reference to compute: its value text or its error, never both */
struct func_eval_t
{
	uint64_t functionid;
	uint64_t triggerid;
	std::string function;
	std::string parameter;
	vrl_timespec_t timespec;
	std::string value;
	std::string error;
	bool has_value = false;
	bool has_error = false;
};

/* the function references of one item: the item is copied once for all of them */
struct item_group_t
{
	uint64_t itemid;
	std::vector<func_eval_t *> funcs;
};

static void trigger_set_error(vrl_dc_trigger_t *trigger, const char *error)
{
	trigger->new_error = vrl_strdup(trigger->new_error, error);
	trigger->new_value = VRL_TRIGGER_VALUE_UNKNOWN;
}

/*
 * The references of the expanded expressions: every "{" must be closed by a later "}"
 * with a function id between.  A trigger that breaks the rule gets its error and gives
 * no ids.  Returns the sorted, distinct ids of the batch.
 */
static void vrl_extract_functionids(std::vector<uint64_t> &functionids, vrl_vector_ptr_t *triggers)
{
	const char *__function_name = "vrl_extract_functionids";

	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];
		size_t taken = functionids.size();
		const char *bl, *br;

		if (nullptr != trigger->new_error)
			continue;

		for (bl = strchr(trigger->expression, '{'); nullptr != bl; bl = strchr(br + 1, '{'))
		{
			uint64_t functionid;

			if (nullptr == (br = strchr(bl + 1, '}')) ||
					SUCCEED != is_uint64_n(bl + 1, (size_t)(br - bl - 1), &functionid))
			{
				break;
			}

			functionids.push_back(functionid);
		}

		if (nullptr != bl)
		{
			trigger->new_error = vrl_dsprintf(trigger->new_error, "Invalid expression [%s]", trigger->expression);
			trigger->new_value = VRL_TRIGGER_VALUE_UNKNOWN;
			functionids.resize(taken);
		}
	}

	std::sort(functionids.begin(), functionids.end());
	functionids.erase(std::unique(functionids.begin(), functionids.end()), functionids.end());

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() functionids_num:%d", __function_name, (int)functionids.size());
}

/* one evaluation record per cached function, grouped by item, at its trigger's time */
static void vrl_populate_function_items(const std::vector<uint64_t> &functionids,
		const std::unordered_map<uint64_t, vrl_dc_trigger_t *> &trigger_index,
		std::unordered_map<uint64_t, item_group_t> &groups, std::vector<item_group_t *> &group_order,
		std::vector<std::unique_ptr<func_eval_t>> &records)
{
	const char *__function_name = "vrl_populate_function_items";
	std::vector<vrl_dc_function_t> functions(functionids.size());
	std::vector<int> errcodes(functionids.size());

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() functionids_num:%d", __function_name, (int)functionids.size());

	DCconfig_get_functions_by_functionids(functions.data(), functionids.data(), errcodes.data(), functionids.size());

	for (size_t i = 0; i < functionids.size(); i++)
	{
		const vrl_dc_function_t *function = &functions[i];

		if (SUCCEED != errcodes[i])
			continue;

		/* a function is evaluated at the time of the trigger it belongs to */
		auto trigger = trigger_index.find(function->triggerid);

		if (trigger_index.end() == trigger)
			continue;

		auto record = std::make_unique<func_eval_t>();

		record->functionid = function->functionid;
		record->triggerid = function->triggerid;
		record->function = function->function;
		record->parameter = function->parameter;
		record->timespec = trigger->second->timespec;

		auto inserted = groups.try_emplace(function->itemid);
		item_group_t &group = inserted.first->second;

		if (inserted.second)
		{
			group.itemid = function->itemid;
			group_order.push_back(&group);
		}

		group.funcs.push_back(record.get());
		records.push_back(std::move(record));
	}

	DCconfig_clean_functions(functions.data(), errcodes.data(), functionids.size());

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() ifuncs_num:%d", __function_name, (int)group_order.size());
}

/* the functions evaluated under one taking of the value-cache lock */
#define VRL_VC_SERIES_MAX 64

static void vrl_evaluate_item_functions(const std::vector<item_group_t *> &groups)
{
	const char *__function_name = "vrl_evaluate_item_functions";
	std::vector<const vrl_dc_item_t *> found(groups.size());
	std::vector<uint64_t> itemids;
	std::vector<size_t> copied;
	std::vector<char> value(MAX_BUFFER_LEN);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ifuncs_num:%d", __function_name, (int)groups.size());

	/* the items of the history batch now running come from its own copies; the others
	 * are copied here */
	for (size_t i = 0; i < groups.size(); i++)
	{
		if (nullptr != (found[i] = DCget_batch_item(groups[i]->itemid)))
			continue;

		itemids.push_back(groups[i]->itemid);
		copied.push_back(i);
	}

	/* the copies are filled by the cache: no zeroing of these large records */
	std::unique_ptr<vrl_dc_item_t[]> items(new vrl_dc_item_t[itemids.size()]);
	std::vector<int> errcodes(itemids.size());

	DCconfig_get_history_items_by_itemids(items.get(), itemids.data(), errcodes.data(), itemids.size());

	for (size_t k = 0; k < copied.size(); k++)
	{
		if (SUCCEED == errcodes[k])
			found[copied[k]] = &items[k];
	}

	/*
	 * The value-cache lock is taken once for a run of functions that read nothing else,
	 * rather than twice per function, and let go every VRL_VC_SERIES_MAX of them so that
	 * the other syncers are not kept waiting; a function that takes another cache's lock
	 * runs without it (the cache locks never nest).  The requests still let go of it while
	 * they read the database.
	 */
	int series = 0;

	for (size_t i = 0; i < groups.size(); i++)
	{
		const vrl_dc_item_t *item = found[i];

		for (func_eval_t *func : groups[i]->funcs)
		{
			const char *reason = nullptr;
			char *error = nullptr;

			func->has_error = true;

			const bool values_only = evaluate_function_reads_values_only(func->function.c_str());

			if (!values_only || VRL_VC_SERIES_MAX == series)
			{
				if (0 != series)
					vrl_vc_unlock();

				series = 0;
			}

			if (nullptr == item)
			{
				func->error = "Cannot evaluate function \"" + func->function + "(" + func->parameter +
						")\": item does not exist.";
				continue;
			}

			/* the function as its errors name it: made only for an error */
			auto name = [item, func]() {
				return std::string(item->host.host) + ":" + item->key_orig + "." + func->function + "(" +
						func->parameter + ")";
			};

			if (ITEM_STATUS_ACTIVE != item->status)
				reason = "item is disabled";
			else if (HOST_STATUS_MONITORED != item->host.status)
				reason = "item belongs to a disabled host";
			else if (VRL_ITEM_STATE_NOTSUPPORTED == item->state)
				reason = "item is not supported";

			if (nullptr != reason)
			{
				func->error = "Cannot evaluate function \"" + name() + "\": " + reason + ".";
				continue;
			}

			if (values_only && 0 == series++)
				vrl_vc_lock();

			if (SUCCEED == evaluate_function(value.data(), item, func->function.c_str(),
					func->parameter.c_str(), func->timespec.sec, &error))
			{
				func->value = value.data();
				func->has_value = true;
				func->has_error = false;
			}
			else if (nullptr != error)
				func->error = "Cannot evaluate function \"" + name() + "\": " + error + ".";
			else
				func->error = "Cannot evaluate function \"" + name() + "\".";

			vrl_free(error);
		}
	}

	if (0 != series)
		vrl_vc_unlock();

	DCconfig_clean_items(items.get(), errcodes.data(), itemids.size());
}

/*
 * Rewrites every expanded expression with the function values in place of the
 * references.  A negative value goes in with parentheses: behind a prefix minus or
 * another operator the bare sign would turn a valid expression into one the calculator
 * refuses ("-{12}" with -1 must be 1, not "--1").
 */
static void vrl_substitute_functions_results(const std::unordered_map<uint64_t, func_eval_t *> &funcs,
		vrl_vector_ptr_t *triggers)
{
	const char *__function_name = "vrl_substitute_functions_results";
	std::string out;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ifuncs_num:%d tr_num:%d", __function_name, (int)funcs.size(),
			triggers->values_num);

	out.reserve(VRL_TRIGGER_ERROR_BUFFER + 1);

	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];
		const char *copied, *bl, *br;
		char error[MAX_STRING_LEN];

		if (nullptr != trigger->new_error)
			continue;

		out.clear();
		*error = '\0';

		for (copied = trigger->expression; nullptr != (bl = strchr(copied, '{')); copied = br + 1)
		{
			uint64_t functionid;

			/* the references were checked when they were extracted */
			br = strchr(bl + 1, '}');
			is_uint64_n(bl + 1, (size_t)(br - bl - 1), &functionid);

			auto found = funcs.find(functionid);

			if (funcs.end() == found)
			{
				vrl_snprintf(error, sizeof(error), "Cannot obtain function and item for functionid: "
						VRL_FS_UI64, functionid);
				break;
			}

			const func_eval_t *func = found->second;

			if (func->has_error)
			{
				vrl_strlcpy(error, func->error.c_str(), sizeof(error));
				break;
			}

			if (!func->has_value)
			{
				vrl_strlcpy(error, "Unexpected error while processing a trigger expression", sizeof(error));
				break;
			}

			out.append(copied, (size_t)(bl - copied));

			if ('-' == func->value[0])
				out.append("(").append(func->value).append(")");
			else
				out.append(func->value);
		}

		if ('\0' != *error)
		{
			trigger_set_error(trigger, error);
			continue;
		}

		out.append(copied);

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() expression[%d]:'%s' => '%s'", __function_name, i,
				trigger->expression, out.c_str());

		trigger->expression = vrl_strdup(trigger->expression, out.c_str());
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void evaluate_expressions(vrl_vector_ptr_t *triggers)
{
	const char *__function_name = "evaluate_expressions";
	vrl_hashset_t um_cache;
	vrl_vector_ptr_t ifuncs, hostids;
	std::unordered_map<uint64_t, vrl_dc_trigger_t *> trigger_index;
	std::vector<uint64_t> functionids;
	char error[VRL_TRIGGER_ERROR_BUFFER];

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() tr_num:%d", __function_name, triggers->values_num);

	vrl_umc_init(&um_cache);
	vrl_vector_ptr_create(&ifuncs);
	vrl_vector_ptr_create(&hostids);
	vrl_vector_ptr_reserve(&ifuncs, (size_t)triggers->values_num);
	trigger_index.reserve((size_t)triggers->values_num);

	/* 1. working copies, their user macros and their function ids */
	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];
		vrl_idset_t *set;

		trigger_index.emplace(trigger->triggerid, trigger);

		if (nullptr != trigger->new_error)
			continue;

		trigger->expression = vrl_strdup(trigger->expression, trigger->expression_orig);

		if (nullptr != strstr(trigger->expression, "{$"))
			vrl_umc_add_expression(&um_cache, trigger->triggerid, trigger->expression);

		set = (vrl_idset_t *)vrl_malloc(nullptr, sizeof(vrl_idset_t));
		set->id = trigger->triggerid;
		vrl_vector_uint64_create(&set->ids);
		get_functionids(&set->ids, trigger->expression_orig);
		vrl_vector_ptr_append(&ifuncs, set);
	}

	/* 2. the hosts of the triggers that use user macros, resolved all at once */
	if (0 != um_cache.num_data)
	{
		vrl_vector_ptr_t macro_ifuncs;

		vrl_vector_ptr_create(&macro_ifuncs);

		for (int i = 0; i < ifuncs.values_num; i++)
		{
			vrl_idset_t *set = (vrl_idset_t *)ifuncs.values[i];

			if (nullptr != vrl_hashset_search(&um_cache, &set->id))
				vrl_vector_ptr_append(&macro_ifuncs, set);
		}

		DCget_bulk_hostids_by_functionids(&macro_ifuncs, &hostids);

		for (int i = 0; i < hostids.values_num; i++)
		{
			const vrl_idset_t *set = (const vrl_idset_t *)hostids.values[i];

			vrl_umc_add_hostids(&um_cache, set->id, set->ids.values, set->ids.values_num);
		}

		vrl_umc_resolve(&um_cache);
		vrl_vector_ptr_destroy(&macro_ifuncs);
	}

	/* 3. {TRIGGER.VALUE} and the user macros */
	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];
		vrl_db_event_t event;

		if (nullptr != trigger->new_error || nullptr == strchr(trigger->expression, '{'))
			continue;

		memset(&event, 0, sizeof(event));
		event.source = VRL_EVENT_SOURCE_TRIGGERS;
		event.object = VRL_EVENT_OBJECT_TRIGGER;
		event.objectid = trigger->triggerid;
		event.triggerid = trigger->triggerid;
		event.expression = trigger->expression_orig;
		event.value = trigger->value;

		if (SUCCEED != substitute_simple_macros(nullptr, &event, nullptr, nullptr, nullptr, nullptr, nullptr,
				nullptr, &um_cache, &trigger->expression, VRL_MACRO_CTX_TRIGGER_EXPRESSION, error,
				sizeof(error)))
		{
			trigger_set_error(trigger, error);
		}
	}

	/* 4. - 8. the function values in place of the references */
	vrl_extract_functionids(functionids, triggers);

	if (!functionids.empty())
	{
		std::unordered_map<uint64_t, item_group_t> groups;
		std::vector<item_group_t *> group_order;
		std::vector<std::unique_ptr<func_eval_t>> records;
		std::unordered_map<uint64_t, func_eval_t *> funcs;

		groups.reserve((size_t)triggers->values_num);
		vrl_populate_function_items(functionids, trigger_index, groups, group_order, records);
		vrl_evaluate_item_functions(group_order);

		funcs.reserve(records.size());

		for (const auto &record : records)
			funcs.emplace(record->functionid, record.get());

		vrl_substitute_functions_results(funcs, triggers);
	}

	/* 9. the values */
	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];
		double expr_result;

		if (nullptr != trigger->new_error)
			continue;

		if (SUCCEED != evaluate(&expr_result, trigger->expression, error, sizeof(error)))
		{
			trigger_set_error(trigger, error);
			continue;
		}

		trigger->new_value = (SUCCEED == vrl_double_compare(expr_result, 0) ? VRL_TRIGGER_VALUE_OK :
				VRL_TRIGGER_VALUE_PROBLEM);
	}

	/* 10. */
	for (int i = 0; i < triggers->values_num; i++)
	{
		vrl_dc_trigger_t *trigger = (vrl_dc_trigger_t *)triggers->values[i];

		if (nullptr != trigger->new_error)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s():expression [%s] cannot be evaluated: %s", __function_name,
					VRL_NULL2EMPTY_STR(trigger->expression), trigger->new_error);
		}

		vrl_free(trigger->expression);
	}

	vrl_vector_ptr_clear_ext(&ifuncs, (vrl_ptr_free_func_t)vrl_idset_free);
	vrl_vector_ptr_clear_ext(&hostids, (vrl_ptr_free_func_t)vrl_idset_free);
	vrl_vector_ptr_destroy(&ifuncs);
	vrl_vector_ptr_destroy(&hostids);
	vrl_umc_destroy(&um_cache);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
