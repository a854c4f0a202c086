// Action matching: the conditions of every action type (triggers, network discovery,
// auto-registration, internal events) tested against one event, their combination by
// the action's evaluation type, and process_actions, which writes the escalation rows of
// a batch of events and the recovery rows of running escalations.  Discovery and
// auto-registration actions also run their host operations here, at once.
#include "events/actions.h"
#include "events/events.h"
#include "events/expression.h"
#include "events/macros.h"
#include "events/operations.h"
#include "events/trigger.h"
#include "cache/dbconfig.h"
#include "common/iprange.h"
#include "common/nextcheck.h"
#include "common/values.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

/******************************************************************************
 * what one batch of process_actions looks up once                            *
 ******************************************************************************/

/*
 * Many actions test the same trigger for its host groups, hosts, templates and name: the
 * answers are read once per trigger (or event) while process_actions works a batch and
 * dropped at its end.  Outside a batch (operation conditions of the escalator) every test
 * reads the database itself.
 */
struct action_batch_cache_t
{
	std::unordered_map<uint64_t, std::vector<uint64_t>> trigger_groupids;
	std::unordered_map<uint64_t, std::vector<uint64_t>> trigger_hostids;
	std::unordered_map<uint64_t, std::vector<uint64_t>> trigger_templates; /* T and its template triggers */
	std::unordered_map<const vrl_db_event_t *, std::string> trigger_names;
};

static action_batch_cache_t *batch_cache = nullptr;

/******************************************************************************
 * small helpers                                                              *
 ******************************************************************************/

static int unsupported_operator(const vrl_db_condition_t *condition)
{
	vorlan_log(VRL_LOG_LEVEL_ERR, "unsupported operator [%d] for condition id [" VRL_FS_UI64 "]", condition->op,
			condition->conditionid);

	return FAIL;
}

static int unsupported_type(const vrl_db_condition_t *condition)
{
	vorlan_log(VRL_LOG_LEVEL_ERR, "unsupported condition type [%d] for condition id [" VRL_FS_UI64 "]",
			condition->conditiontype, condition->conditionid);

	return FAIL;
}

/* the condition value as an id; a value that is not one makes the condition fail */
static int condition_id(const vrl_db_condition_t *condition, uint64_t *id)
{
	if (SUCCEED == is_uint64(condition->value, id))
		return SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_WARNING, "invalid value \"%s\" of condition id [" VRL_FS_UI64 "]: an id is expected",
			condition->value, condition->conditionid);

	return FAIL;
}

/* the condition value as a decimal integer */
static int condition_int(const vrl_db_condition_t *condition, int *value)
{
	const char *p = condition->value;
	char *end;
	long v;

	errno = 0;
	v = strtol(p, &end, 10);

	if (end != p && '\0' == *end && 0 == errno && v >= INT32_MIN && v <= INT32_MAX)
	{
		*value = (int)v;
		return SUCCEED;
	}

	vorlan_log(VRL_LOG_LEVEL_WARNING, "invalid value \"%s\" of condition id [" VRL_FS_UI64 "]: a number is"
			" expected", condition->value, condition->conditionid);

	return FAIL;
}

/* = holds when the test is true, <> when it is false */
static int equal_or_not(const vrl_db_condition_t *condition, bool test)
{
	switch (condition->op)
	{
		case VRL_CONDITION_OPERATOR_EQUAL:
			return test ? SUCCEED : FAIL;
		case VRL_CONDITION_OPERATOR_NOT_EQUAL:
			return test ? FAIL : SUCCEED;
		default:
			return unsupported_operator(condition);
	}
}

/* like holds when the value occurs in the text, not like when it does not */
static int like_or_not(const vrl_db_condition_t *condition, const char *text)
{
	bool found = (nullptr != strstr(text, condition->value));

	switch (condition->op)
	{
		case VRL_CONDITION_OPERATOR_LIKE:
			return found ? SUCCEED : FAIL;
		case VRL_CONDITION_OPERATOR_NOT_LIKE:
			return found ? FAIL : SUCCEED;
		default:
			return unsupported_operator(condition);
	}
}

/* =, <>, >=, <= of two numbers */
static int compare_numbers(const vrl_db_condition_t *condition, long long left, long long right)
{
	switch (condition->op)
	{
		case VRL_CONDITION_OPERATOR_EQUAL:
			return left == right ? SUCCEED : FAIL;
		case VRL_CONDITION_OPERATOR_NOT_EQUAL:
			return left != right ? SUCCEED : FAIL;
		case VRL_CONDITION_OPERATOR_MORE_EQUAL:
			return left >= right ? SUCCEED : FAIL;
		case VRL_CONDITION_OPERATOR_LESS_EQUAL:
			return left <= right ? SUCCEED : FAIL;
		default:
			return unsupported_operator(condition);
	}
}

/* SUCCEED when the select gives a row */
static bool row_exists(vrl_db_result_t result)
{
	bool found = (nullptr != DBfetch(result));

	DBfree_result(result);

	return found;
}

/* the first column of every row as ids */
static std::vector<uint64_t> select_ids(vrl_db_result_t result)
{
	std::vector<uint64_t> ids;
	vrl_db_row_t row;

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t id = 0;

		if (SUCCEED != DBis_null(row[0]))
			id = strtoull(row[0], nullptr, 10);

		ids.push_back(id);
	}

	DBfree_result(result);

	return ids;
}

/* the first column of every row as texts */
static std::vector<std::string> select_texts(vrl_db_result_t result)
{
	std::vector<std::string> texts;
	vrl_db_row_t row;

	while (nullptr != (row = DBfetch(result)))
		texts.emplace_back(VRL_NULL2EMPTY_STR(row[0]));

	DBfree_result(result);

	return texts;
}

static bool contains(const std::vector<uint64_t> &ids, uint64_t id)
{
	return ids.end() != std::find(ids.begin(), ids.end(), id);
}

/* application names: = holds when a name equals the value, like when one contains it,
 * not like when none contains it */
static int check_application_names(const vrl_db_condition_t *condition, const std::vector<std::string> &names)
{
	switch (condition->op)
	{
		case VRL_CONDITION_OPERATOR_EQUAL:
			for (const std::string &name : names)
			{
				if (name == condition->value)
					return SUCCEED;
			}
			return FAIL;
		case VRL_CONDITION_OPERATOR_LIKE:
			for (const std::string &name : names)
			{
				if (std::string::npos != name.find(condition->value))
					return SUCCEED;
			}
			return FAIL;
		case VRL_CONDITION_OPERATOR_NOT_LIKE:
			for (const std::string &name : names)
			{
				if (std::string::npos != name.find(condition->value))
					return FAIL;
			}
			return SUCCEED;
		default:
			return unsupported_operator(condition);
	}
}

/******************************************************************************
 * what the conditions of trigger events read                                 *
 ******************************************************************************/

static std::vector<uint64_t> read_trigger_groupids(uint64_t triggerid)
{
	return select_ids(DBselect("select distinct hg.groupid from hosts_groups hg,hosts h,items i,functions f,"
			"triggers t where hg.hostid=h.hostid and h.hostid=i.hostid and i.itemid=f.itemid and"
			" f.triggerid=t.triggerid and t.triggerid=" VRL_FS_UI64, triggerid));
}

static std::vector<uint64_t> read_trigger_hostids(uint64_t triggerid)
{
	return select_ids(DBselect("select distinct i.hostid from items i,functions f,triggers t"
			" where i.itemid=f.itemid and f.triggerid=t.triggerid and t.triggerid=" VRL_FS_UI64, triggerid));
}

/* the trigger and the template triggers it was made from, upwards */
static std::vector<uint64_t> read_trigger_templates(uint64_t triggerid)
{
	std::vector<uint64_t> chain;

	while (0 != triggerid && !contains(chain, triggerid))
	{
		vrl_db_result_t result;
		vrl_db_row_t row;

		chain.push_back(triggerid);

		result = DBselect("select templateid from triggers where triggerid=" VRL_FS_UI64, triggerid);

		if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
			triggerid = strtoull(row[0], nullptr, 10);
		else
			triggerid = 0;

		DBfree_result(result);
	}

	return chain;
}

/* ids read once per batch: the map of the batch when one runs, else read at once into local */
typedef std::unordered_map<uint64_t, std::vector<uint64_t>> batch_ids_t;

static const std::vector<uint64_t> &batch_ids(batch_ids_t action_batch_cache_t::*member, uint64_t id,
		std::vector<uint64_t> (*read)(uint64_t), std::vector<uint64_t> &local)
{
	if (nullptr == batch_cache)
	{
		local = read(id);
		return local;
	}

	batch_ids_t &map = batch_cache->*member;
	auto it = map.find(id);

	if (map.end() == it)
		it = map.emplace(id, read(id)).first;

	return it->second;
}

/*
 * The hosts and host groups of all triggers of a batch at once (the conditions would
 * otherwise read them trigger by trigger): the hosts of each trigger's functions from the
 * configuration cache, their groups in one select.  Every trigger gets its entries, empty
 * ones when it has none.
 */
static void prefetch_batch(const vrl_db_event_t *events, size_t events_num, const vrl_vector_ptr_t *actions)
{
	bool groups = false, hosts = false;
	vrl_vector_ptr_t functionids, hostids;
	std::vector<uint64_t> all_hostids;
	std::unordered_map<uint64_t, std::vector<uint64_t>> host_groups;

	for (int i = 0; i < actions->values_num; i++)
	{
		const vrl_action_eval_t *action = (const vrl_action_eval_t *)actions->values[i];

		if (VRL_EVENT_SOURCE_TRIGGERS != action->eventsource)
			continue;

		for (int j = 0; j < action->conditions.values_num; j++)
		{
			const vrl_db_condition_t *condition = (const vrl_db_condition_t *)action->conditions.values[j];

			groups = groups || VRL_CONDITION_TYPE_HOST_GROUP == condition->conditiontype;
			hosts = hosts || VRL_CONDITION_TYPE_HOST == condition->conditiontype;
		}
	}

	if (!groups && !hosts)
		return;

	vrl_vector_ptr_create(&functionids);
	vrl_vector_ptr_create(&hostids);

	for (size_t i = 0; i < events_num; i++)
	{
		const vrl_db_event_t *event = &events[i];

		if (VRL_EVENT_SOURCE_TRIGGERS != event->source || batch_cache->trigger_hostids.end() !=
				batch_cache->trigger_hostids.find(event->objectid))
		{
			continue;
		}

		auto *idset = (vrl_idset_t *)vrl_malloc(nullptr, sizeof(vrl_idset_t));

		idset->id = event->objectid;
		vrl_vector_uint64_create(&idset->ids);
		get_functionids(&idset->ids, event->expression);
		vrl_vector_ptr_append(&functionids, idset);
		batch_cache->trigger_hostids.emplace(event->objectid, std::vector<uint64_t>());
	}

	DCget_bulk_hostids_by_functionids(&functionids, &hostids);

	for (int i = 0; i < hostids.values_num; i++)
	{
		const vrl_idset_t *idset = (const vrl_idset_t *)hostids.values[i];
		std::vector<uint64_t> &ids = batch_cache->trigger_hostids[idset->id];

		ids.assign(idset->ids.values, idset->ids.values + idset->ids.values_num);
		all_hostids.insert(all_hostids.end(), ids.begin(), ids.end());
	}

	if (groups && !all_hostids.empty())
	{
		char *sql = nullptr;
		size_t sql_alloc = 0, sql_offset = 0;
		vrl_db_result_t result;
		vrl_db_row_t row;

		std::sort(all_hostids.begin(), all_hostids.end());
		all_hostids.erase(std::unique(all_hostids.begin(), all_hostids.end()), all_hostids.end());

		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "select hostid,groupid from hosts_groups where");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "hostid", all_hostids.data(), (int)all_hostids.size());

		result = DBselect("%s", sql);

		while (nullptr != (row = DBfetch(result)))
			host_groups[strtoull(row[0], nullptr, 10)].push_back(strtoull(row[1], nullptr, 10));

		DBfree_result(result);
		vrl_free(sql);
	}

	if (groups)
	{
		for (int i = 0; i < hostids.values_num; i++)
		{
			const vrl_idset_t *idset = (const vrl_idset_t *)hostids.values[i];
			std::vector<uint64_t> &ids = batch_cache->trigger_groupids[idset->id];

			for (int j = 0; j < idset->ids.values_num; j++)
			{
				auto found = host_groups.find(idset->ids.values[j]);

				if (host_groups.end() != found)
					ids.insert(ids.end(), found->second.begin(), found->second.end());
			}
		}
	}

	vrl_vector_ptr_clear_ext(&functionids, (vrl_ptr_free_func_t)vrl_idset_free);
	vrl_vector_ptr_clear_ext(&hostids, (vrl_ptr_free_func_t)vrl_idset_free);
	vrl_vector_ptr_destroy(&functionids);
	vrl_vector_ptr_destroy(&hostids);
}

/* the trigger name with its macros expanded, as the trigger-name condition sees it */
static const std::string &expanded_trigger_name(const vrl_db_event_t *event, std::string &local)
{
	std::unordered_map<const vrl_db_event_t *, std::string>::iterator it;

	if (nullptr != batch_cache && batch_cache->trigger_names.end() !=
			(it = batch_cache->trigger_names.find(event)))
	{
		return it->second;
	}

	char *name = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(event->description));

	substitute_simple_macros(nullptr, event, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &name,
			VRL_MACRO_CTX_TRIGGER_NAME, nullptr, 0);

	local = name;
	vrl_free(name);

	if (nullptr == batch_cache)
		return local;

	return batch_cache->trigger_names.emplace(event, local).first->second;
}

/*
 * The template walk of the host-template condition: from the trigger or item (or the
 * prototype a discovered one was made from, read by parent_sql) up through its template
 * triggers or items (walk_sql: the host and the template of the next step for an id),
 * matched when the host of a template is the template asked for.
 */
static bool has_template(const char *function_name, const char *what, uint64_t id, uint64_t templateid,
		const std::string &parent_sql, const char *walk_sql)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<uint64_t> seen;

	result = DBselect("%s", parent_sql.c_str());

	if (nullptr != (row = DBfetch(result)))
	{
		id = strtoull(row[0], nullptr, 10);
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() check host template condition, selecting parent %s:" VRL_FS_UI64,
				function_name, what, id);
	}

	DBfree_result(result);

	while (0 != id && !contains(seen, id))
	{
		uint64_t next = 0;

		seen.push_back(id);

		result = DBselect("%s" VRL_FS_UI64, walk_sql, id);

		while (nullptr != (row = DBfetch(result)))
		{
			if (strtoull(row[0], nullptr, 10) == templateid)
			{
				DBfree_result(result);
				return true;
			}

			next = (SUCCEED == DBis_null(row[1]) ? 0 : strtoull(row[1], nullptr, 10));
		}

		DBfree_result(result);
		id = next;
	}

	return false;
}

static bool trigger_has_template(const char *function_name, uint64_t triggerid, uint64_t templateid)
{
	return has_template(function_name, "triggerid", triggerid, templateid,
			"select parent_triggerid from trigger_discovery where triggerid=" + std::to_string(triggerid),
			"select distinct i.hostid,t.templateid from items i,functions f,triggers t"
			" where i.itemid=f.itemid and f.triggerid=t.templateid and t.triggerid=");
}

static bool item_has_template(const char *function_name, uint64_t itemid, uint64_t templateid)
{
	return has_template(function_name, "objectid", itemid, templateid,
			"select id.parent_itemid from item_discovery id,items i where id.itemid=i.itemid and i.itemid=" +
			std::to_string(itemid) + " and i.flags=" + std::to_string(VRL_FLAG_DISCOVERY_CREATED),
			"select t.hostid,t.itemid from items t,items h where t.itemid=h.templateid and h.itemid=");
}

/* = and <> of the maintenance condition: a host of the trigger in (or not in) maintenance */
static int check_maintenance(const vrl_db_condition_t *condition, uint64_t triggerid)
{
	int status;
	vrl_db_result_t result;
	vrl_db_row_t row;
	bool found = false;

	switch (condition->op)
	{
		case VRL_CONDITION_OPERATOR_IN:
			status = HOST_MAINTENANCE_STATUS_ON;
			break;
		case VRL_CONDITION_OPERATOR_NOT_IN:
			status = HOST_MAINTENANCE_STATUS_OFF;
			break;
		default:
			return unsupported_operator(condition);
	}

	result = DBselect("select count(*) from hosts h,items i,functions f,triggers t where h.hostid=i.hostid and"
			" h.maintenance_status=%d and i.itemid=f.itemid and f.triggerid=t.triggerid and"
			" t.triggerid=" VRL_FS_UI64, status, triggerid);

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
		found = (0 < atoi(row[0]));

	DBfree_result(result);

	return found ? SUCCEED : FAIL;
}

/******************************************************************************
 * source triggers                                                            *
 ******************************************************************************/

static int check_trigger_condition(const vrl_db_event_t *event, const vrl_db_condition_t *condition)
{
	const char *__function_name = "check_trigger_condition";
	uint64_t id, triggerid = event->objectid;
	int value, ret = FAIL;
	std::vector<uint64_t> local;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	switch (condition->conditiontype)
	{
		case VRL_CONDITION_TYPE_HOST_GROUP:
			if (SUCCEED == condition_id(condition, &id))
			{
				ret = equal_or_not(condition, contains(batch_ids(&action_batch_cache_t::trigger_groupids,
						triggerid, read_trigger_groupids, local), id));
			}
			break;
		case VRL_CONDITION_TYPE_HOST:
			if (SUCCEED == condition_id(condition, &id))
			{
				ret = equal_or_not(condition, contains(batch_ids(&action_batch_cache_t::trigger_hostids,
						triggerid, read_trigger_hostids, local), id));
			}
			break;
		case VRL_CONDITION_TYPE_TRIGGER:
			if (SUCCEED == condition_id(condition, &id))
			{
				ret = equal_or_not(condition, contains(batch_ids(&action_batch_cache_t::trigger_templates,
						triggerid, read_trigger_templates, local), id));
			}
			break;
		case VRL_CONDITION_TYPE_TRIGGER_NAME:
		{
			std::string local;

			if (VRL_CONDITION_OPERATOR_LIKE == condition->op || VRL_CONDITION_OPERATOR_NOT_LIKE == condition->op)
				ret = like_or_not(condition, expanded_trigger_name(event, local).c_str());
			else
				ret = unsupported_operator(condition);
			break;
		}
		case VRL_CONDITION_TYPE_TRIGGER_SEVERITY:
			if (SUCCEED == condition_int(condition, &value))
				ret = compare_numbers(condition, event->priority, value);
			break;
		case VRL_CONDITION_TYPE_TRIGGER_VALUE:
			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op)
				ret = unsupported_operator(condition);
			else if (SUCCEED == condition_int(condition, &value))
				ret = (event->value == value ? SUCCEED : FAIL);
			break;
		case VRL_CONDITION_TYPE_TIME_PERIOD:
			switch (condition->op)
			{
				case VRL_CONDITION_OPERATOR_IN:
					ret = check_time_period(condition->value, time(nullptr));
					break;
				case VRL_CONDITION_OPERATOR_NOT_IN:
					ret = (SUCCEED == check_time_period(condition->value, time(nullptr)) ? FAIL : SUCCEED);
					break;
				default:
					ret = unsupported_operator(condition);
			}
			break;
		case VRL_CONDITION_TYPE_HOST_TEMPLATE:
			if (SUCCEED == condition_id(condition, &id))
			{
				if (VRL_CONDITION_OPERATOR_EQUAL == condition->op ||
						VRL_CONDITION_OPERATOR_NOT_EQUAL == condition->op)
				{
					ret = equal_or_not(condition, trigger_has_template(__function_name, triggerid, id));
				}
				else
					ret = unsupported_operator(condition);
			}
			break;
		case VRL_CONDITION_TYPE_EVENT_ACKNOWLEDGED:
			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op)
				ret = unsupported_operator(condition);
			else if (SUCCEED == condition_int(condition, &value))
			{
				ret = row_exists(DBselect("select acknowledged from events where acknowledged=%d and"
						" eventid=" VRL_FS_UI64, value, event->eventid)) ? SUCCEED : FAIL;
			}
			break;
		case VRL_CONDITION_TYPE_APPLICATION:
			ret = check_application_names(condition, select_texts(DBselect("select distinct a.name"
					" from applications a,items_applications i,functions f,triggers t"
					" where a.applicationid=i.applicationid and i.itemid=f.itemid and f.triggerid=t.triggerid"
					" and t.triggerid=" VRL_FS_UI64, triggerid)));
			break;
		case VRL_CONDITION_TYPE_MAINTENANCE:
			ret = check_maintenance(condition, triggerid);
			break;
		default:
			ret = unsupported_type(condition);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * source discovery                                                           *
 ******************************************************************************/

/* the select of a discovered host or service; FAIL (no row) when it is gone */
static vrl_db_result_t select_dobject(const vrl_db_event_t *event, const char *host_query,
		const char *service_query)
{
	return DBselect(VRL_EVENT_OBJECT_DHOST == event->object ? host_query : service_query, event->objectid);
}

static int check_discovery_condition(const vrl_db_event_t *event, const vrl_db_condition_t *condition)
{
	const char *__function_name = "check_discovery_condition";
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t id;
	int value, ret = FAIL;
	bool service = (VRL_EVENT_OBJECT_DSERVICE == event->object);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (VRL_EVENT_OBJECT_DHOST != event->object && !service)
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "unsupported event object [%d] for condition id [" VRL_FS_UI64 "]",
				event->object, condition->conditionid);
		goto out;
	}

	switch (condition->conditiontype)
	{
		case VRL_CONDITION_TYPE_DHOST_IP:
		{
			bool inside = false, outside = false;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			if (service)
				result = DBselect("select ip from dservices where dserviceid=" VRL_FS_UI64, event->objectid);
			else
				result = DBselect("select distinct ip from dservices where dhostid=" VRL_FS_UI64, event->objectid);

			while (nullptr != (row = DBfetch(result)))
			{
				if (SUCCEED == ip_in_list(condition->value, row[0]))
					inside = true;
				else
					outside = true;
			}

			DBfree_result(result);

			if (VRL_CONDITION_OPERATOR_EQUAL == condition->op)
				ret = inside ? SUCCEED : FAIL;
			else
				ret = outside ? SUCCEED : FAIL;
			break;
		}
		case VRL_CONDITION_TYPE_DSERVICE_TYPE:
			if (!service || SUCCEED != condition_int(condition, &value))
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			result = DBselect("select type from dservices where dserviceid=" VRL_FS_UI64, event->objectid);

			if (nullptr != (row = DBfetch(result)))
				ret = equal_or_not(condition, atoi(row[0]) == value);

			DBfree_result(result);
			break;
		case VRL_CONDITION_TYPE_DSERVICE_PORT:
			if (!service)
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			result = DBselect("select port from dservices where dserviceid=" VRL_FS_UI64, event->objectid);

			if (nullptr != (row = DBfetch(result)))
			{
				std::string list = condition->value;

				ret = equal_or_not(condition, SUCCEED == int_in_list(list.data(), atoi(row[0])));
			}

			DBfree_result(result);
			break;
		case VRL_CONDITION_TYPE_DSTATUS:
			if (SUCCEED == condition_int(condition, &value))
			{
				if (VRL_CONDITION_OPERATOR_EQUAL == condition->op ||
						VRL_CONDITION_OPERATOR_NOT_EQUAL == condition->op)
				{
					ret = equal_or_not(condition, event->value == value);
				}
				else
					ret = unsupported_operator(condition);
			}
			break;
		case VRL_CONDITION_TYPE_DUPTIME:
			if (SUCCEED != condition_int(condition, &value))
				break;

			if (VRL_CONDITION_OPERATOR_MORE_EQUAL != condition->op &&
					VRL_CONDITION_OPERATOR_LESS_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			result = select_dobject(event, "select status,lastup,lastdown from dhosts where dhostid=" VRL_FS_UI64,
					"select status,lastup,lastdown from dservices where dserviceid=" VRL_FS_UI64);

			if (nullptr != (row = DBfetch(result)))
			{
				int t = (0 == atoi(row[0]) ? atoi(row[1]) : atoi(row[2]));

				if (0 != t)
					ret = compare_numbers(condition, (long long)time(nullptr) - t, value);
			}

			DBfree_result(result);
			break;
		case VRL_CONDITION_TYPE_DVALUE:
			if (!service)
				break;

			result = DBselect("select value from dservices where dserviceid=" VRL_FS_UI64, event->objectid);

			if (nullptr != (row = DBfetch(result)))
			{
				const char *received = VRL_NULL2EMPTY_STR(row[0]);

				switch (condition->op)
				{
					case VRL_CONDITION_OPERATOR_EQUAL:
					case VRL_CONDITION_OPERATOR_NOT_EQUAL:
						ret = equal_or_not(condition, 0 == strcmp(received, condition->value));
						break;
					case VRL_CONDITION_OPERATOR_LIKE:
					case VRL_CONDITION_OPERATOR_NOT_LIKE:
						ret = like_or_not(condition, received);
						break;
					case VRL_CONDITION_OPERATOR_MORE_EQUAL:
						ret = (0 <= strcmp(received, condition->value) ? SUCCEED : FAIL);
						break;
					case VRL_CONDITION_OPERATOR_LESS_EQUAL:
						ret = (0 >= strcmp(received, condition->value) ? SUCCEED : FAIL);
						break;
					default:
						ret = unsupported_operator(condition);
				}
			}

			DBfree_result(result);
			break;
		case VRL_CONDITION_TYPE_DRULE:
			if (SUCCEED != condition_id(condition, &id))
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			if (service)
			{
				result = DBselect("select h.druleid from dhosts h,dservices s where h.dhostid=s.dhostid and"
						" h.druleid=" VRL_FS_UI64 " and s.dserviceid=" VRL_FS_UI64, id, event->objectid);
			}
			else
			{
				result = DBselect("select druleid from dhosts where druleid=" VRL_FS_UI64 " and dhostid="
						VRL_FS_UI64, id, event->objectid);
			}

			ret = equal_or_not(condition, row_exists(result));
			break;
		case VRL_CONDITION_TYPE_DCHECK:
			if (!service || SUCCEED != condition_id(condition, &id))
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			ret = equal_or_not(condition, row_exists(DBselect("select dcheckid from dservices where dcheckid="
					VRL_FS_UI64 " and dserviceid=" VRL_FS_UI64, id, event->objectid)));
			break;
		case VRL_CONDITION_TYPE_PROXY:
			if (SUCCEED != condition_id(condition, &id))
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			if (service)
			{
				result = DBselect("select r.proxy_hostid from drules r,dhosts h,dservices s where"
						" r.druleid=h.druleid and h.dhostid=s.dhostid and r.proxy_hostid=" VRL_FS_UI64
						" and s.dserviceid=" VRL_FS_UI64, id, event->objectid);
			}
			else
			{
				result = DBselect("select r.proxy_hostid from drules r,dhosts h where r.druleid=h.druleid and"
						" r.proxy_hostid=" VRL_FS_UI64 " and h.dhostid=" VRL_FS_UI64, id, event->objectid);
			}

			ret = equal_or_not(condition, row_exists(result));
			break;
		case VRL_CONDITION_TYPE_DOBJECT:
			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op)
				ret = unsupported_operator(condition);
			else if (SUCCEED == condition_int(condition, &value))
				ret = (event->object == value ? SUCCEED : FAIL);
			break;
		default:
			ret = unsupported_type(condition);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * source auto-registration                                                   *
 ******************************************************************************/

static int check_auto_registration_condition(const vrl_db_event_t *event, const vrl_db_condition_t *condition)
{
	const char *__function_name = "check_auto_registration_condition";
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t id;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	switch (condition->conditiontype)
	{
		case VRL_CONDITION_TYPE_HOST_NAME:
		case VRL_CONDITION_TYPE_HOST_METADATA:
			if (VRL_CONDITION_OPERATOR_LIKE != condition->op && VRL_CONDITION_OPERATOR_NOT_LIKE != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			result = DBselect("select %s from autoreg_host where autoreg_hostid=" VRL_FS_UI64,
					VRL_CONDITION_TYPE_HOST_NAME == condition->conditiontype ? "host" : "host_metadata",
					event->objectid);

			if (nullptr != (row = DBfetch(result)))
				ret = like_or_not(condition, VRL_NULL2EMPTY_STR(row[0]));

			DBfree_result(result);
			break;
		case VRL_CONDITION_TYPE_PROXY:
			if (SUCCEED != condition_id(condition, &id))
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			result = DBselect("select proxy_hostid from autoreg_host where autoreg_hostid=" VRL_FS_UI64,
					event->objectid);

			if (nullptr != (row = DBfetch(result)))
			{
				uint64_t proxy_hostid = (SUCCEED == DBis_null(row[0]) ? 0 : strtoull(row[0], nullptr, 10));

				ret = equal_or_not(condition, proxy_hostid == id);
			}

			DBfree_result(result);
			break;
		default:
			ret = unsupported_type(condition);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * source internal                                                            *
 ******************************************************************************/

/* a select of one row formatted into a buffer of 256 bytes, as the internal conditions
 * read them */
static vrl_db_result_t select_one(const char *fmt, ...) VRL_PRINTF(1, 2);

static vrl_db_result_t select_one(const char *fmt, ...)
{
	char sql[256];
	va_list args;

	va_start(args, fmt);
	vsnprintf(sql, sizeof(sql), fmt, args);
	va_end(args);

	return DBselectN(sql, 1);
}

/* the event-type condition: what happened to the object of the internal event */
static int internal_event_type(const vrl_db_event_t *event)
{
	switch (event->object)
	{
		case VRL_EVENT_OBJECT_ITEM:
			return VRL_ITEM_STATE_NOTSUPPORTED == event->value ? VRL_EVENT_TYPE_ITEM_NOTSUPPORTED :
					VRL_EVENT_TYPE_ITEM_NORMAL;
		case VRL_EVENT_OBJECT_LLDRULE:
			return VRL_ITEM_STATE_NOTSUPPORTED == event->value ? VRL_EVENT_TYPE_LLDRULE_NOTSUPPORTED :
					VRL_EVENT_TYPE_LLDRULE_NORMAL;
		default:
			return VRL_TRIGGER_STATE_UNKNOWN == event->value ? VRL_EVENT_TYPE_TRIGGER_UNKNOWN :
					VRL_EVENT_TYPE_TRIGGER_NORMAL;
	}
}

int check_internal_condition(const vrl_db_event_t *event, const vrl_db_condition_t *condition)
{
	const char *__function_name = "check_internal_condition";
	uint64_t id;
	int value, ret = FAIL;
	bool trigger = (VRL_EVENT_OBJECT_TRIGGER == event->object);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!trigger && VRL_EVENT_OBJECT_ITEM != event->object && VRL_EVENT_OBJECT_LLDRULE != event->object)
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "unsupported event object [%d] for condition id [" VRL_FS_UI64 "]",
				event->object, condition->conditionid);
		goto out;
	}

	switch (condition->conditiontype)
	{
		case VRL_CONDITION_TYPE_EVENT_TYPE:
			if (SUCCEED != condition_int(condition, &value))
				break;

			if (VRL_EVENT_TYPE_ITEM_NOTSUPPORTED > value || VRL_EVENT_TYPE_TRIGGER_NORMAL < value)
			{
				ret = unsupported_operator(condition);
				break;
			}

			ret = (internal_event_type(event) == value ? SUCCEED : FAIL);
			break;
		case VRL_CONDITION_TYPE_HOST_GROUP:
			if (SUCCEED != condition_id(condition, &id))
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			if (trigger)
			{
				ret = equal_or_not(condition, row_exists(select_one("select null from hosts_groups hg,hosts h,"
						"items i,functions f,triggers t where hg.hostid=h.hostid and h.hostid=i.hostid and"
						" i.itemid=f.itemid and f.triggerid=t.triggerid and t.triggerid=" VRL_FS_UI64
						" and hg.groupid=" VRL_FS_UI64, event->objectid, id)));
			}
			else
			{
				ret = equal_or_not(condition, row_exists(select_one("select null from hosts_groups hg,hosts h,"
						"items i where hg.hostid=h.hostid and h.hostid=i.hostid and i.itemid=" VRL_FS_UI64
						" and hg.groupid=" VRL_FS_UI64, event->objectid, id)));
			}
			break;
		case VRL_CONDITION_TYPE_HOST:
			if (SUCCEED != condition_id(condition, &id))
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			if (trigger)
			{
				ret = equal_or_not(condition, row_exists(select_one("select null from items i,functions f,"
						"triggers t where i.itemid=f.itemid and f.triggerid=t.triggerid and t.triggerid="
						VRL_FS_UI64 " and i.hostid=" VRL_FS_UI64, event->objectid, id)));
			}
			else
			{
				ret = equal_or_not(condition, row_exists(select_one("select null from items where itemid="
						VRL_FS_UI64 " and hostid=" VRL_FS_UI64, event->objectid, id)));
			}
			break;
		case VRL_CONDITION_TYPE_HOST_TEMPLATE:
			if (SUCCEED != condition_id(condition, &id))
				break;

			if (VRL_CONDITION_OPERATOR_EQUAL != condition->op && VRL_CONDITION_OPERATOR_NOT_EQUAL != condition->op)
			{
				ret = unsupported_operator(condition);
				break;
			}

			if (trigger)
				ret = equal_or_not(condition, trigger_has_template(__function_name, event->objectid, id));
			else
				ret = equal_or_not(condition, item_has_template(__function_name, event->objectid, id));
			break;
		case VRL_CONDITION_TYPE_APPLICATION:
			if (trigger)
			{
				ret = check_application_names(condition, select_texts(DBselect("select distinct a.name"
						" from applications a,items_applications i,functions f,triggers t"
						" where a.applicationid=i.applicationid and i.itemid=f.itemid and"
						" f.triggerid=t.triggerid and t.triggerid=" VRL_FS_UI64, event->objectid)));
			}
			else
			{
				ret = check_application_names(condition, select_texts(DBselect("select distinct a.name"
						" from applications a,items_applications i where a.applicationid=i.applicationid"
						" and i.itemid=" VRL_FS_UI64, event->objectid)));
			}
			break;
		default:
			ret = unsupported_type(condition);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * conditions and actions                                                     *
 ******************************************************************************/

int check_action_condition(const vrl_db_event_t *event, const vrl_db_condition_t *condition)
{
	const char *__function_name = "check_action_condition";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() actionid:" VRL_FS_UI64 " conditionid:" VRL_FS_UI64 " cond.value:'%s'",
			__function_name, condition->actionid, condition->conditionid, condition->value);

	switch (event->source)
	{
		case VRL_EVENT_SOURCE_TRIGGERS:
			ret = check_trigger_condition(event, condition);
			break;
		case VRL_EVENT_SOURCE_DISCOVERY:
			ret = check_discovery_condition(event, condition);
			break;
		case VRL_EVENT_SOURCE_AUTO_REGISTRATION:
			ret = check_auto_registration_condition(event, condition);
			break;
		case VRL_EVENT_SOURCE_INTERNAL:
			ret = check_internal_condition(event, condition);
			break;
		default:
			vorlan_log(VRL_LOG_LEVEL_ERR, "unsupported event source [%d] for condition id [" VRL_FS_UI64 "]",
					event->source, condition->conditionid);
			ret = FAIL;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

static int condition_compare_by_id(const void *d1, const void *d2)
{
	const vrl_db_condition_t *c1 = *(const vrl_db_condition_t * const *)d1;
	const vrl_db_condition_t *c2 = *(const vrl_db_condition_t * const *)d2;

	VRL_RETURN_IF_NOT_EQUAL(c1->conditionid, c2->conditionid);

	return 0;
}

/* the and/or groups and the first decisive condition do not depend on the order in which
 * the database handed the conditions over: they are taken by condition id */
static void sort_conditions(vrl_action_eval_t *action)
{
	for (int i = 1; i < action->conditions.values_num; i++)
	{
		if (0 < condition_compare_by_id(&action->conditions.values[i - 1], &action->conditions.values[i]))
		{
			vrl_vector_ptr_sort(&action->conditions, condition_compare_by_id);
			return;
		}
	}
}

/* the formula with every {conditionid} replaced by 1 or 0 padded with blanks to the
 * length of the reference; check(i) decides condition i */
template <typename Check>
static std::string substitute_formula(const vrl_action_eval_t *action, Check check)
{
	std::string formula = VRL_NULL2EMPTY_STR(action->formula);

	for (int i = 0; i < action->conditions.values_num; i++)
	{
		const vrl_db_condition_t *condition = (const vrl_db_condition_t *)action->conditions.values[i];
		std::string reference = "{" + std::to_string(condition->conditionid) + "}";
		size_t pos = formula.find(reference);

		if (std::string::npos == pos)
			continue;

		std::string replacement = (SUCCEED == check(i) ? "1" : "0");

		replacement.append(reference.size() - 1, ' ');

		for (; std::string::npos != pos; pos = formula.find(reference, pos + reference.size()))
			formula.replace(pos, reference.size(), replacement);
	}

	return formula;
}

/* the conditions of the action (sorted by id) combined by its evaluation type; check(i)
 * decides condition i */
template <typename Check>
static int combine_conditions(const vrl_action_eval_t *action, Check check)
{
	int ret = SUCCEED, old_type = -1;

	switch (action->evaltype)
	{
		case VRL_ACTION_EVAL_AND_OR:
			for (int i = 0; i < action->conditions.values_num; i++)
			{
				const vrl_db_condition_t *condition = (const vrl_db_condition_t *)action->conditions.values[i];

				if (old_type == condition->conditiontype)
				{
					if (SUCCEED == check(i))
						ret = SUCCEED;
				}
				else
				{
					if (FAIL == ret)
						return FAIL;

					ret = check(i);
					old_type = condition->conditiontype;
				}
			}
			return ret;
		case VRL_ACTION_EVAL_AND:
			for (int i = 0; i < action->conditions.values_num; i++)
			{
				if (SUCCEED != check(i))
					return FAIL;
			}
			return SUCCEED;
		case VRL_ACTION_EVAL_OR:
			for (int i = 0; i < action->conditions.values_num; i++)
			{
				if (SUCCEED == check(i))
					return SUCCEED;

				ret = FAIL;
			}
			return ret;
		case VRL_ACTION_EVAL_EXPRESSION:
		{
			std::string formula = substitute_formula(action, check);
			char error[VRL_ACTION_FORMULA_ERROR_LEN];
			double value;

			if (SUCCEED == evaluate(&value, formula.c_str(), error, sizeof(error)))
				return SUCCEED != vrl_double_compare(value, 0) ? SUCCEED : FAIL;

			/* a formula that cannot be evaluated must not start the action for every event */
			vorlan_log(VRL_LOG_LEVEL_WARNING, "action id:" VRL_FS_UI64 ": cannot evaluate its condition formula"
					" \"%s\": %s", action->actionid, VRL_NULL2EMPTY_STR(action->formula), error);
			return FAIL;
		}
		default:
			return FAIL;
	}
}

int check_action_conditions(const vrl_db_event_t *event, vrl_action_eval_t *action)
{
	const char *__function_name = "check_action_conditions";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() actionid:" VRL_FS_UI64, __function_name, action->actionid);

	sort_conditions(action);

	ret = combine_conditions(action, [&](int i) {
		return check_action_condition(event, (const vrl_db_condition_t *)action->conditions.values[i]);
	});

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * the conditions of a batch, read once                                       *
 ******************************************************************************/

/*
 * A batch tests every action against every event: the most common conditions of trigger
 * events (host group, host, severity, value) have their value read once per batch and are
 * decided from the batch's lookups; every other condition goes through
 * check_action_condition.
 */
struct batch_condition_t
{
	const vrl_db_condition_t *condition;
	int parsed; /* SUCCEED when the value is an id (host group, host) or a number */
	uint64_t id;
	int number;
};

struct batch_action_t
{
	vrl_action_eval_t *action;
	std::vector<batch_condition_t> conditions;
	bool unmatched; /* an event it may recover did not start it */
};

static batch_action_t prepare_batch_action(vrl_action_eval_t *action)
{
	batch_action_t out = {action, {}, false};

	sort_conditions(action);

	for (int i = 0; i < action->conditions.values_num; i++)
	{
		batch_condition_t c = {(const vrl_db_condition_t *)action->conditions.values[i], FAIL, 0, 0};

		if (VRL_EVENT_SOURCE_TRIGGERS == action->eventsource)
		{
			switch (c.condition->conditiontype)
			{
				case VRL_CONDITION_TYPE_HOST_GROUP:
				case VRL_CONDITION_TYPE_HOST:
					c.parsed = condition_id(c.condition, &c.id);
					break;
				case VRL_CONDITION_TYPE_TRIGGER_SEVERITY:
				case VRL_CONDITION_TYPE_TRIGGER_VALUE:
					c.parsed = condition_int(c.condition, &c.number);
					break;
			}
		}

		out.conditions.push_back(c);
	}

	return out;
}

/* one event of the batch with the host groups and hosts of its trigger, looked up once for
 * all actions when a condition first asks for them */
struct batch_event_t
{
	const vrl_db_event_t *event;
	const std::vector<uint64_t> *groupids;
	const std::vector<uint64_t> *hostids;
	std::vector<uint64_t> local_groupids, local_hostids;
};

static const std::vector<uint64_t> &batch_event_ids(batch_event_t &e, const std::vector<uint64_t> *batch_event_t::*ids,
		batch_ids_t action_batch_cache_t::*member, std::vector<uint64_t> (*read)(uint64_t),
		std::vector<uint64_t> batch_event_t::*local)
{
	if (nullptr == e.*ids)
		e.*ids = &batch_ids(member, e.event->objectid, read, e.*local);

	return *(e.*ids);
}

static int check_batch_condition(batch_event_t &e, const batch_condition_t &c)
{
	const vrl_db_event_t *event = e.event;

	if (VRL_EVENT_SOURCE_TRIGGERS != event->source)
		return check_action_condition(event, c.condition);

	switch (c.condition->conditiontype)
	{
		case VRL_CONDITION_TYPE_HOST_GROUP:
			if (SUCCEED != c.parsed)
				return FAIL;
			return equal_or_not(c.condition, contains(batch_event_ids(e, &batch_event_t::groupids,
					&action_batch_cache_t::trigger_groupids, read_trigger_groupids,
					&batch_event_t::local_groupids), c.id));
		case VRL_CONDITION_TYPE_HOST:
			if (SUCCEED != c.parsed)
				return FAIL;
			return equal_or_not(c.condition, contains(batch_event_ids(e, &batch_event_t::hostids,
					&action_batch_cache_t::trigger_hostids, read_trigger_hostids,
					&batch_event_t::local_hostids), c.id));
		case VRL_CONDITION_TYPE_TRIGGER_SEVERITY:
			if (SUCCEED != c.parsed)
				return FAIL;
			return compare_numbers(c.condition, event->priority, c.number);
		case VRL_CONDITION_TYPE_TRIGGER_VALUE:
			if (VRL_CONDITION_OPERATOR_EQUAL != c.condition->op)
				return unsupported_operator(c.condition);
			if (SUCCEED != c.parsed)
				return FAIL;
			return event->value == c.number ? SUCCEED : FAIL;
		default:
			return check_action_condition(event, c.condition);
	}
}

static int check_batch_action(batch_event_t &e, const batch_action_t &a)
{
	return combine_conditions(a.action, [&](int i) {
		return check_batch_condition(e, a.conditions[(size_t)i]);
	});
}

void escalation_add_values(vrl_db_insert_t *db_insert, int rows_num, uint64_t actionid, const vrl_db_event_t *event,
		int recovery)
{
	uint64_t triggerid = 0, itemid = 0;

	if (0 == rows_num)
	{
		vrl_db_insert_prepare(db_insert, "escalations", "escalationid", "actionid", "status", "triggerid",
				"itemid", "eventid", "r_eventid", nullptr);
	}

	switch (event->object)
	{
		case VRL_EVENT_OBJECT_TRIGGER:
			triggerid = event->objectid;
			break;
		case VRL_EVENT_OBJECT_ITEM:
		case VRL_EVENT_OBJECT_LLDRULE:
			itemid = event->objectid;
			break;
	}

	/* the ids are reserved for all rows at once when the batch is written */
	vrl_db_insert_add_values(db_insert, (uint64_t)0, actionid,
			(int)VRL_ESCALATION_STATUS_ACTIVE, triggerid, itemid, 0 == recovery ? event->eventid : (uint64_t)0,
			0 != recovery ? event->eventid : (uint64_t)0);
}

/* the host, group, template and inventory operations of a discovery or auto-registration
 * action, run at once for the event */
static void execute_operations(const vrl_db_event_t *event, uint64_t actionid)
{
	const char *__function_name = "execute_operations";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_vector_uint64_t lnk_templateids, del_templateids, new_groupids, del_groupids;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() actionid:" VRL_FS_UI64, __function_name, actionid);

	vrl_vector_uint64_create(&lnk_templateids);
	vrl_vector_uint64_create(&del_templateids);
	vrl_vector_uint64_create(&new_groupids);
	vrl_vector_uint64_create(&del_groupids);

	/* the operations after the first that finds or makes the host take it from there */
	op_host_lookup_begin(event);

	result = DBselect("select o.operationtype,g.groupid,t.templateid,oi.inventory_mode from operations o"
			" left join opgroup g on g.operationid=o.operationid"
			" left join optemplate t on t.operationid=o.operationid"
			" left join opinventory oi on oi.operationid=o.operationid"
			" where o.actionid=" VRL_FS_UI64, actionid);

	while (nullptr != (row = DBfetch(result)))
	{
		int operationtype = atoi(row[0]);
		uint64_t groupid = (SUCCEED == DBis_null(row[1]) ? 0 : strtoull(row[1], nullptr, 10));
		uint64_t templateid = (SUCCEED == DBis_null(row[2]) ? 0 : strtoull(row[2], nullptr, 10));
		int inventory_mode = (SUCCEED == DBis_null(row[3]) ? 0 : atoi(row[3]));

		switch (operationtype)
		{
			case VRL_OPERATION_TYPE_HOST_ADD:
				op_host_add(event);
				break;
			case VRL_OPERATION_TYPE_HOST_REMOVE:
				op_host_del(event);
				break;
			case VRL_OPERATION_TYPE_GROUP_ADD:
				if (0 != groupid)
					vrl_vector_uint64_append(&new_groupids, groupid);
				break;
			case VRL_OPERATION_TYPE_GROUP_REMOVE:
				if (0 != groupid)
					vrl_vector_uint64_append(&del_groupids, groupid);
				break;
			case VRL_OPERATION_TYPE_TEMPLATE_ADD:
				if (0 != templateid)
					vrl_vector_uint64_append(&lnk_templateids, templateid);
				break;
			case VRL_OPERATION_TYPE_TEMPLATE_REMOVE:
				if (0 != templateid)
					vrl_vector_uint64_append(&del_templateids, templateid);
				break;
			case VRL_OPERATION_TYPE_HOST_ENABLE:
				op_host_enable(event);
				break;
			case VRL_OPERATION_TYPE_HOST_DISABLE:
				op_host_disable(event);
				break;
			case VRL_OPERATION_TYPE_HOST_INVENTORY:
				op_host_inventory_mode(event, inventory_mode);
				break;
			default:
				/* messages and commands belong to the escalator */
				break;
		}
	}

	DBfree_result(result);

	vrl_vector_uint64_t *lists[] = {&lnk_templateids, &del_templateids, &new_groupids, &del_groupids};

	for (vrl_vector_uint64_t *list : lists)
	{
		vrl_vector_uint64_sort(list, vrl_default_uint64_compare_func);
		vrl_vector_uint64_uniq(list, vrl_default_uint64_compare_func);
	}

	if (0 != lnk_templateids.values_num)
		op_template_add(event, &lnk_templateids);

	if (0 != del_templateids.values_num)
		op_template_del(event, &del_templateids);

	if (0 != new_groupids.values_num)
		op_groups_add(event, &new_groupids);

	if (0 != del_groupids.values_num)
		op_groups_del(event, &del_groupids);

	op_host_lookup_end();

	for (vrl_vector_uint64_t *list : lists)
		vrl_vector_uint64_destroy(list);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void process_actions(const vrl_db_event_t *events, size_t events_num)
{
	const char *__function_name = "process_actions";
	vrl_vector_ptr_t actions;
	vrl_db_insert_t db_insert;
	/* the events of the batch about each trigger and item, in batch order, and the actions
	 * each event started: a running escalation of an action takes its recovery from the
	 * first event about its trigger or item that did not start that action */
	std::unordered_map<uint64_t, std::vector<size_t>> trigger_events, item_events;
	std::vector<std::vector<uint64_t>> started(events_num);
	std::unordered_map<uint64_t, int> unmatched_sources; /* actionid: its event source */
	action_batch_cache_t cache;
	int rows_num = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() events_num:" VRL_FS_SIZE_T, __function_name, events_num);

	vrl_vector_ptr_create(&actions);
	vrl_dc_get_actions_eval(&actions);

	std::vector<batch_action_t> batch_actions;

	for (int j = 0; j < actions.values_num; j++)
		batch_actions.push_back(prepare_batch_action((vrl_action_eval_t *)actions.values[j]));

	batch_cache = &cache;
	prefetch_batch(events, events_num, &actions);

	for (size_t i = 0; i < events_num; i++)
	{
		const vrl_db_event_t *event = &events[i];
		batch_event_t batch_event = {event, nullptr, nullptr, {}, {}};
		bool recoverable = (VRL_EVENT_SOURCE_TRIGGERS == event->source || VRL_EVENT_SOURCE_INTERNAL == event->source);

		if (recoverable && VRL_EVENT_OBJECT_TRIGGER == event->object)
			trigger_events[event->objectid].push_back(i);
		else if (recoverable && (VRL_EVENT_OBJECT_ITEM == event->object || VRL_EVENT_OBJECT_LLDRULE == event->object))
			item_events[event->objectid].push_back(i);
		else
			recoverable = false;

		for (batch_action_t &batch_action : batch_actions)
		{
			const vrl_action_eval_t *action = batch_action.action;

			if (action->eventsource != event->source)
				continue;

			if (SUCCEED == check_batch_action(batch_event, batch_action))
			{
				escalation_add_values(&db_insert, rows_num++, action->actionid, event, 0);
				started[i].push_back(action->actionid);

				if (VRL_EVENT_SOURCE_DISCOVERY == event->source ||
						VRL_EVENT_SOURCE_AUTO_REGISTRATION == event->source)
				{
					execute_operations(event, action->actionid);
				}
			}
			else if (recoverable)
				batch_action.unmatched = true;
		}
	}

	batch_cache = nullptr;

	for (const batch_action_t &batch_action : batch_actions)
	{
		if (batch_action.unmatched)
			unmatched_sources.emplace(batch_action.action->actionid, batch_action.action->eventsource);
	}

	vrl_vector_ptr_clear_ext(&actions, (vrl_ptr_free_func_t)vrl_action_eval_free);
	vrl_vector_ptr_destroy(&actions);

	if (!unmatched_sources.empty())
	{
		std::vector<uint64_t> actionids, triggerids, itemids;
		char *sql = nullptr;
		size_t sql_alloc = 0, sql_offset = 0;
		vrl_db_result_t result;
		vrl_db_row_t row;

		for (const auto &a : unmatched_sources)
			actionids.push_back(a.first);

		for (const auto &t : trigger_events)
			triggerids.push_back(t.first);

		for (const auto &t : item_events)
			itemids.push_back(t.first);

		std::sort(actionids.begin(), actionids.end());
		std::sort(triggerids.begin(), triggerids.end());
		std::sort(itemids.begin(), itemids.end());

		/* only the running escalations about the triggers and items of the batch */
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset,
				"select actionid,triggerid,itemid from escalations where eventid is not null and");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "actionid", actionids.data(), (int)actionids.size());
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " and (");

		if (!triggerids.empty())
		{
			DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "triggerid", triggerids.data(),
					(int)triggerids.size());
		}

		if (!triggerids.empty() && !itemids.empty())
			vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " or");

		if (!itemids.empty())
			DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "itemid", itemids.data(), (int)itemids.size());

		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, ")");

		result = DBselect("%s", sql);

		while (nullptr != (row = DBfetch(result)))
		{
			uint64_t actionid = strtoull(row[0], nullptr, 10);
			uint64_t triggerid = (SUCCEED == DBis_null(row[1]) ? 0 : strtoull(row[1], nullptr, 10));
			uint64_t itemid = (SUCCEED == DBis_null(row[2]) ? 0 : strtoull(row[2], nullptr, 10));
			int source = unmatched_sources[actionid];
			auto &by_object = (0 != triggerid ? trigger_events : item_events);
			auto found = by_object.find(0 != triggerid ? triggerid : itemid);

			if (by_object.end() == found)
				continue;

			for (size_t i : found->second)
			{
				if (events[i].source != source || started[i].end() != std::find(started[i].begin(),
						started[i].end(), actionid))
				{
					continue;
				}

				escalation_add_values(&db_insert, rows_num++, actionid, &events[i], 1);
				break;
			}
		}

		DBfree_result(result);
		vrl_free(sql);
	}

	if (0 != rows_num)
	{
		vrl_db_insert_autoincrement(&db_insert, "escalationid");
		vrl_db_insert_execute(&db_insert);
		vrl_db_insert_clean(&db_insert);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
