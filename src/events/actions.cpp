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
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

/* SUCCEED when the select gives a row */
static bool row_exists(vrl_db_result_t result)
{
	bool found = (nullptr != DBfetch(result));

	DBfree_result(result);

	return found;
}

/* the first column of the first row (a null as an empty text), nothing when there is no row */
static std::optional<std::string> select_first(vrl_db_result_t result)
{
	std::optional<std::string> value;
	vrl_db_row_t row;

	if (nullptr != (row = DBfetch(result)))
		value = VRL_NULL2EMPTY_STR(row[0]);

	DBfree_result(result);

	return value;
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

static bool contains(const std::vector<uint64_t> &ids, uint64_t id)
{
	return ids.end() != std::find(ids.begin(), ids.end(), id);
}

/******************************************************************************
 * what the conditions of an event read                                       *
 ******************************************************************************/

/* a list of ids about a trigger, read when a condition first asks for it */
struct trigger_ids_t
{
	bool read = false;
	std::vector<uint64_t> ids;
};

/* the host groups, hosts and template chain of a trigger; a batch keeps them for all its
 * events of the trigger */
struct trigger_facts_t
{
	trigger_ids_t groups, hosts, templates;
};

/* what the conditions of one event have read so far: the facts of its trigger (the
 * batch's, or its own outside a batch) and its name with macros expanded */
struct event_facts_t
{
	trigger_facts_t *trigger = nullptr;
	trigger_facts_t own;
	std::optional<std::string> name;
};

/* what a condition is tested on: the fact an event gives for its type (made with the
 * member that matters named, e.g. {.flag = ...}) */
struct fact_t
{
	bool found = true;   /* false: the row it is read from is gone, so the condition fails */
	bool flag = false;   /* a membership, a row that exists, or the verdict of the source */
	long long number = 0;
	std::string text = {};
	std::vector<std::string> texts = {};
};

static const fact_t missing = {.found = false};

struct condition_source_t;

/* one condition tested against one event: the condition's value read as its rule wants */
struct condition_check_t
{
	const vrl_db_event_t *event;
	const vrl_db_condition_t *condition;
	const condition_source_t *source;
	event_facts_t *facts;
	uint64_t id;
	int number;
};

/* how a condition's value is read before it is tested */
enum value_kind_t
{
	VALUE_TEXT,  /* as it is */
	VALUE_ID,    /* an id: a value that is not one fails the condition with a warning */
	VALUE_NUMBER /* a decimal integer, likewise */
};

/* how the fact of the event meets the value under the condition's operator */
enum compare_t
{
	BY_FLAG,      /* = and in hold when the fact does, <> and not in when it does not */
	BY_VERDICT,   /* the source decided for the operator: the fact is the result */
	BY_NUMBER,    /* =, <>, >=, <= of the fact's number and the value */
	BY_LIKE,      /* like: the value occurs in the fact's text; not like: it does not */
	BY_NAMES,     /* =: one of the names is the value; like: one contains it; not like: none does */
	BY_TEXT,      /* =, <>, like, not like, and >=, <= as byte strings, of the fact's text and the value */
	BY_EVENT_TYPE /* the value names what happened (0-5); the operator is not read */
};

static constexpr unsigned op_bit(int op)
{
	return 1u << op;
}

/* the operator sets of the tables */
static constexpr unsigned EQUAL_ONLY = op_bit(VRL_CONDITION_OPERATOR_EQUAL);
static constexpr unsigned EQUAL_OR_NOT = EQUAL_ONLY | op_bit(VRL_CONDITION_OPERATOR_NOT_EQUAL);
static constexpr unsigned LIKE_OR_NOT = op_bit(VRL_CONDITION_OPERATOR_LIKE) | op_bit(VRL_CONDITION_OPERATOR_NOT_LIKE);
static constexpr unsigned IN_OR_NOT = op_bit(VRL_CONDITION_OPERATOR_IN) | op_bit(VRL_CONDITION_OPERATOR_NOT_IN);
static constexpr unsigned MORE_OR_LESS = op_bit(VRL_CONDITION_OPERATOR_MORE_EQUAL) |
		op_bit(VRL_CONDITION_OPERATOR_LESS_EQUAL);
static constexpr unsigned ORDERED = EQUAL_OR_NOT | MORE_OR_LESS;
static constexpr unsigned NAMES = EQUAL_ONLY | LIKE_OR_NOT;
static constexpr unsigned TEXTS = ORDERED | LIKE_OR_NOT;
static constexpr unsigned ANY_OPERATOR = ~0u;

/* one condition type of a source: its operators, how its value is read, what the event
 * gives for it and how the two are compared */
struct condition_rule_t
{
	int type;
	unsigned operators;
	value_kind_t value;
	fact_t (*fact)(const condition_check_t &c);
	compare_t compare;
	bool services_only; /* discovery: other events fail it */
};

/* the conditions of one event source; object_known (when set) names the objects its
 * events may be about */
struct condition_source_t
{
	int source;
	const char *name;
	bool (*object_known)(int object);
	const condition_rule_t *rules;
	size_t rules_num;
};

/******************************************************************************
 * source triggers                                                            *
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
		chain.push_back(triggerid);

		std::optional<std::string> templateid = select_first(DBselect("select templateid from triggers where"
				" triggerid=" VRL_FS_UI64, triggerid));

		triggerid = (templateid ? strtoull(templateid->c_str(), nullptr, 10) : 0);
	}

	return chain;
}

static const std::vector<uint64_t> &trigger_ids(const vrl_db_event_t *event, event_facts_t *facts,
		trigger_ids_t trigger_facts_t::*part, std::vector<uint64_t> (*read)(uint64_t))
{
	trigger_ids_t &ids = facts->trigger->*part;

	if (!ids.read)
	{
		ids.ids = read(event->objectid);
		ids.read = true;
	}

	return ids.ids;
}

static const std::vector<uint64_t> &trigger_groupids(const vrl_db_event_t *event, event_facts_t *facts)
{
	return trigger_ids(event, facts, &trigger_facts_t::groups, read_trigger_groupids);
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

			next = DBrow_id(row[1]);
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

static std::vector<std::string> read_trigger_applications(uint64_t triggerid)
{
	return select_texts(DBselect("select distinct a.name from applications a,items_applications i,functions f,"
			"triggers t where a.applicationid=i.applicationid and i.itemid=f.itemid and f.triggerid=t.triggerid"
			" and t.triggerid=" VRL_FS_UI64, triggerid));
}

static fact_t trigger_in_group(const condition_check_t &c)
{
	return fact_t{.flag = contains(trigger_groupids(c.event, c.facts), c.id)};
}

static fact_t trigger_on_host(const condition_check_t &c)
{
	return fact_t{.flag = contains(trigger_ids(c.event, c.facts, &trigger_facts_t::hosts, read_trigger_hostids),
			c.id)};
}

static fact_t trigger_made_from(const condition_check_t &c)
{
	return fact_t{.flag = contains(trigger_ids(c.event, c.facts, &trigger_facts_t::templates,
			read_trigger_templates), c.id)};
}

/* the trigger name with its macros expanded, once per event */
static fact_t trigger_name(const condition_check_t &c)
{
	if (!c.facts->name)
	{
		char *name = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(c.event->description));

		substitute_simple_macros(nullptr, c.event, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
				&name, VRL_MACRO_CTX_TRIGGER_NAME, nullptr, 0);
		c.facts->name = name;
		vrl_free(name);
	}

	return fact_t{.text = *c.facts->name};
}

static fact_t trigger_severity(const condition_check_t &c)
{
	return fact_t{.number = c.event->priority};
}

static fact_t event_value(const condition_check_t &c)
{
	return fact_t{.number = c.event->value};
}

static fact_t now_in_period(const condition_check_t &c)
{
	return fact_t{.flag = SUCCEED == check_time_period(c.condition->value, time(nullptr))};
}

/* (the log line of the walk names the branch it was reached from) */
static fact_t trigger_template(const condition_check_t &c)
{
	return fact_t{.flag = trigger_has_template(c.source->name, c.event->objectid, c.id)};
}

static fact_t event_acknowledged(const condition_check_t &c)
{
	return fact_t{.flag = row_exists(DBselect("select acknowledged from events where acknowledged=%d and eventid="
			VRL_FS_UI64, c.number, c.event->eventid))};
}

static fact_t trigger_applications(const condition_check_t &c)
{
	return fact_t{.texts = read_trigger_applications(c.event->objectid)};
}

/* in: a host of the trigger is in maintenance; not in: a host of it is not */
static fact_t trigger_maintenance(const condition_check_t &c)
{
	int status = (VRL_CONDITION_OPERATOR_IN == c.condition->op ? HOST_MAINTENANCE_STATUS_ON :
			HOST_MAINTENANCE_STATUS_OFF);
	std::optional<std::string> count = select_first(DBselect("select count(*) from hosts h,items i,functions f,"
			"triggers t where h.hostid=i.hostid and h.maintenance_status=%d and i.itemid=f.itemid and"
			" f.triggerid=t.triggerid and t.triggerid=" VRL_FS_UI64, status, c.event->objectid));

	return fact_t{.flag = count && 0 < atoi(count->c_str())};
}

/******************************************************************************
 * source discovery                                                           *
 ******************************************************************************/

static bool about_service(const condition_check_t &c)
{
	return VRL_EVENT_OBJECT_DSERVICE == c.event->object;
}

/* =: an address of the host or service is in the value's list; <>: one is outside it */
static fact_t discovered_ip(const condition_check_t &c)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	bool inside = false, outside = false;

	if (about_service(c))
		result = DBselect("select ip from dservices where dserviceid=" VRL_FS_UI64, c.event->objectid);
	else
		result = DBselect("select distinct ip from dservices where dhostid=" VRL_FS_UI64, c.event->objectid);

	while (nullptr != (row = DBfetch(result)))
	{
		if (SUCCEED == ip_in_list(c.condition->value, row[0]))
			inside = true;
		else
			outside = true;
	}

	DBfree_result(result);

	return fact_t{.flag = VRL_CONDITION_OPERATOR_EQUAL == c.condition->op ? inside : outside};
}

static fact_t service_type(const condition_check_t &c)
{
	std::optional<std::string> type = select_first(DBselect("select type from dservices where dserviceid="
			VRL_FS_UI64, c.event->objectid));

	return type ? fact_t{.number = atoi(type->c_str())} : missing;
}

static fact_t service_port_listed(const condition_check_t &c)
{
	std::optional<std::string> port = select_first(DBselect("select port from dservices where dserviceid="
			VRL_FS_UI64, c.event->objectid));
	std::string list = c.condition->value;

	return port ? fact_t{.flag = SUCCEED == int_in_list(list.data(), atoi(port->c_str()))} : missing;
}

/* seconds since the host or service came up (or went down), when it is known */
static fact_t discovered_uptime(const condition_check_t &c)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int t = 0;

	if (about_service(c))
		result = DBselect("select status,lastup,lastdown from dservices where dserviceid=" VRL_FS_UI64,
				c.event->objectid);
	else
		result = DBselect("select status,lastup,lastdown from dhosts where dhostid=" VRL_FS_UI64, c.event->objectid);

	if (nullptr != (row = DBfetch(result)))
		t = (0 == atoi(row[0]) ? atoi(row[1]) : atoi(row[2]));

	DBfree_result(result);

	return 0 != t ? fact_t{.number = (long long)time(nullptr) - t} : missing;
}

static fact_t service_value(const condition_check_t &c)
{
	std::optional<std::string> value = select_first(DBselect("select value from dservices where dserviceid="
			VRL_FS_UI64, c.event->objectid));

	return value ? fact_t{.text = *value} : missing;
}

static fact_t discovered_by_rule(const condition_check_t &c)
{
	if (about_service(c))
	{
		return fact_t{.flag = row_exists(DBselect("select h.druleid from dhosts h,dservices s where"
				" h.dhostid=s.dhostid and h.druleid=" VRL_FS_UI64 " and s.dserviceid=" VRL_FS_UI64, c.id,
				c.event->objectid))};
	}

	return fact_t{.flag = row_exists(DBselect("select druleid from dhosts where druleid=" VRL_FS_UI64 " and dhostid="
			VRL_FS_UI64, c.id, c.event->objectid))};
}

static fact_t discovered_by_check(const condition_check_t &c)
{
	return fact_t{.flag = row_exists(DBselect("select dcheckid from dservices where dcheckid=" VRL_FS_UI64
			" and dserviceid=" VRL_FS_UI64, c.id, c.event->objectid))};
}

static fact_t discovered_by_proxy(const condition_check_t &c)
{
	if (about_service(c))
	{
		return fact_t{.flag = row_exists(DBselect("select r.proxy_hostid from drules r,dhosts h,dservices s where"
				" r.druleid=h.druleid and h.dhostid=s.dhostid and r.proxy_hostid=" VRL_FS_UI64
				" and s.dserviceid=" VRL_FS_UI64, c.id, c.event->objectid))};
	}

	return fact_t{.flag = row_exists(DBselect("select r.proxy_hostid from drules r,dhosts h where r.druleid=h.druleid"
			" and r.proxy_hostid=" VRL_FS_UI64 " and h.dhostid=" VRL_FS_UI64, c.id, c.event->objectid))};
}

static fact_t event_object(const condition_check_t &c)
{
	return fact_t{.number = c.event->object};
}

/******************************************************************************
 * source auto-registration                                                   *
 ******************************************************************************/

static fact_t registered_host_name(const condition_check_t &c)
{
	std::optional<std::string> text = select_first(DBselect("select %s from autoreg_host where autoreg_hostid="
			VRL_FS_UI64, VRL_CONDITION_TYPE_HOST_NAME == c.condition->conditiontype ? "host" : "host_metadata",
			c.event->objectid));

	return text ? fact_t{.text = *text} : missing;
}

static fact_t registered_by_proxy(const condition_check_t &c)
{
	std::optional<std::string> proxy_hostid = select_first(DBselect("select proxy_hostid from autoreg_host where"
			" autoreg_hostid=" VRL_FS_UI64, c.event->objectid));

	return proxy_hostid ? fact_t{.flag = strtoull(proxy_hostid->c_str(), nullptr, 10) == c.id} : missing;
}

/******************************************************************************
 * source internal                                                            *
 ******************************************************************************/

static bool about_trigger(const condition_check_t &c)
{
	return VRL_EVENT_OBJECT_TRIGGER == c.event->object;
}

/* the event-type condition: what happened to the object of the internal event */
static fact_t internal_event_type(const condition_check_t &c)
{
	bool notsupported = (VRL_ITEM_STATE_NOTSUPPORTED == c.event->value);

	switch (c.event->object)
	{
		case VRL_EVENT_OBJECT_ITEM:
			return fact_t{.number = notsupported ? VRL_EVENT_TYPE_ITEM_NOTSUPPORTED : VRL_EVENT_TYPE_ITEM_NORMAL};
		case VRL_EVENT_OBJECT_LLDRULE:
			return fact_t{.number = notsupported ? VRL_EVENT_TYPE_LLDRULE_NOTSUPPORTED : VRL_EVENT_TYPE_LLDRULE_NORMAL};
		default:
			return fact_t{.number = VRL_TRIGGER_STATE_UNKNOWN == c.event->value ? VRL_EVENT_TYPE_TRIGGER_UNKNOWN :
					VRL_EVENT_TYPE_TRIGGER_NORMAL};
	}
}

static fact_t internal_in_group(const condition_check_t &c)
{
	if (about_trigger(c))
	{
		return fact_t{.flag = row_exists(select_one("select null from hosts_groups hg,hosts h,items i,functions f,"
				"triggers t where hg.hostid=h.hostid and h.hostid=i.hostid and i.itemid=f.itemid and"
				" f.triggerid=t.triggerid and t.triggerid=" VRL_FS_UI64 " and hg.groupid=" VRL_FS_UI64,
				c.event->objectid, c.id))};
	}

	return fact_t{.flag = row_exists(select_one("select null from hosts_groups hg,hosts h,items i where"
			" hg.hostid=h.hostid and h.hostid=i.hostid and i.itemid=" VRL_FS_UI64 " and hg.groupid=" VRL_FS_UI64,
			c.event->objectid, c.id))};
}

static fact_t internal_on_host(const condition_check_t &c)
{
	if (about_trigger(c))
	{
		return fact_t{.flag = row_exists(select_one("select null from items i,functions f,triggers t where"
				" i.itemid=f.itemid and f.triggerid=t.triggerid and t.triggerid=" VRL_FS_UI64 " and i.hostid="
				VRL_FS_UI64, c.event->objectid, c.id))};
	}

	return fact_t{.flag = row_exists(select_one("select null from items where itemid=" VRL_FS_UI64 " and hostid="
			VRL_FS_UI64, c.event->objectid, c.id))};
}

static fact_t internal_template(const condition_check_t &c)
{
	if (about_trigger(c))
		return trigger_template(c);

	return fact_t{.flag = item_has_template("check_internal_condition", c.event->objectid, c.id)};
}

static fact_t internal_applications(const condition_check_t &c)
{
	if (about_trigger(c))
		return trigger_applications(c);

	return fact_t{.texts = select_texts(DBselect("select distinct a.name from applications a,items_applications i"
			" where a.applicationid=i.applicationid and i.itemid=" VRL_FS_UI64, c.event->objectid))};
}

/******************************************************************************
 * the condition tables                                                       *
 ******************************************************************************/

static const condition_rule_t trigger_rules[] = {
	{VRL_CONDITION_TYPE_HOST_GROUP, EQUAL_OR_NOT, VALUE_ID, trigger_in_group, BY_FLAG, false},
	{VRL_CONDITION_TYPE_HOST, EQUAL_OR_NOT, VALUE_ID, trigger_on_host, BY_FLAG, false},
	{VRL_CONDITION_TYPE_TRIGGER, EQUAL_OR_NOT, VALUE_ID, trigger_made_from, BY_FLAG, false},
	{VRL_CONDITION_TYPE_TRIGGER_NAME, LIKE_OR_NOT, VALUE_TEXT, trigger_name, BY_LIKE, false},
	{VRL_CONDITION_TYPE_TRIGGER_SEVERITY, ORDERED, VALUE_NUMBER, trigger_severity, BY_NUMBER, false},
	{VRL_CONDITION_TYPE_TRIGGER_VALUE, EQUAL_ONLY, VALUE_NUMBER, event_value, BY_NUMBER, false},
	{VRL_CONDITION_TYPE_TIME_PERIOD, IN_OR_NOT, VALUE_TEXT, now_in_period, BY_FLAG, false},
	{VRL_CONDITION_TYPE_HOST_TEMPLATE, EQUAL_OR_NOT, VALUE_ID, trigger_template, BY_FLAG, false},
	{VRL_CONDITION_TYPE_EVENT_ACKNOWLEDGED, EQUAL_ONLY, VALUE_NUMBER, event_acknowledged, BY_FLAG, false},
	{VRL_CONDITION_TYPE_APPLICATION, NAMES, VALUE_TEXT, trigger_applications, BY_NAMES, false},
	{VRL_CONDITION_TYPE_MAINTENANCE, IN_OR_NOT, VALUE_TEXT, trigger_maintenance, BY_VERDICT, false},
};

static const condition_rule_t discovery_rules[] = {
	{VRL_CONDITION_TYPE_DHOST_IP, EQUAL_OR_NOT, VALUE_TEXT, discovered_ip, BY_VERDICT, false},
	{VRL_CONDITION_TYPE_DSERVICE_TYPE, EQUAL_OR_NOT, VALUE_NUMBER, service_type, BY_NUMBER, true},
	{VRL_CONDITION_TYPE_DSERVICE_PORT, EQUAL_OR_NOT, VALUE_TEXT, service_port_listed, BY_FLAG, true},
	{VRL_CONDITION_TYPE_DSTATUS, EQUAL_OR_NOT, VALUE_NUMBER, event_value, BY_NUMBER, false},
	{VRL_CONDITION_TYPE_DUPTIME, MORE_OR_LESS, VALUE_NUMBER, discovered_uptime, BY_NUMBER, false},
	{VRL_CONDITION_TYPE_DVALUE, TEXTS, VALUE_TEXT, service_value, BY_TEXT, true},
	{VRL_CONDITION_TYPE_DRULE, EQUAL_OR_NOT, VALUE_ID, discovered_by_rule, BY_FLAG, false},
	{VRL_CONDITION_TYPE_DCHECK, EQUAL_OR_NOT, VALUE_ID, discovered_by_check, BY_FLAG, true},
	{VRL_CONDITION_TYPE_PROXY, EQUAL_OR_NOT, VALUE_ID, discovered_by_proxy, BY_FLAG, false},
	{VRL_CONDITION_TYPE_DOBJECT, EQUAL_ONLY, VALUE_NUMBER, event_object, BY_NUMBER, false},
};

static const condition_rule_t auto_registration_rules[] = {
	{VRL_CONDITION_TYPE_HOST_NAME, LIKE_OR_NOT, VALUE_TEXT, registered_host_name, BY_LIKE, false},
	{VRL_CONDITION_TYPE_HOST_METADATA, LIKE_OR_NOT, VALUE_TEXT, registered_host_name, BY_LIKE, false},
	{VRL_CONDITION_TYPE_PROXY, EQUAL_OR_NOT, VALUE_ID, registered_by_proxy, BY_FLAG, false},
};

static const condition_rule_t internal_rules[] = {
	{VRL_CONDITION_TYPE_EVENT_TYPE, ANY_OPERATOR, VALUE_NUMBER, internal_event_type, BY_EVENT_TYPE, false},
	{VRL_CONDITION_TYPE_HOST_GROUP, EQUAL_OR_NOT, VALUE_ID, internal_in_group, BY_FLAG, false},
	{VRL_CONDITION_TYPE_HOST, EQUAL_OR_NOT, VALUE_ID, internal_on_host, BY_FLAG, false},
	{VRL_CONDITION_TYPE_HOST_TEMPLATE, EQUAL_OR_NOT, VALUE_ID, internal_template, BY_FLAG, false},
	{VRL_CONDITION_TYPE_APPLICATION, NAMES, VALUE_TEXT, internal_applications, BY_NAMES, false},
};

static bool discovered_object(int object)
{
	return VRL_EVENT_OBJECT_DHOST == object || VRL_EVENT_OBJECT_DSERVICE == object;
}

static bool internal_object(int object)
{
	return VRL_EVENT_OBJECT_TRIGGER == object || VRL_EVENT_OBJECT_ITEM == object ||
			VRL_EVENT_OBJECT_LLDRULE == object;
}

#define VRL_RULES(rules) rules, ARRSIZE(rules)

static const condition_source_t condition_sources[] = {
	{VRL_EVENT_SOURCE_TRIGGERS, "check_trigger_condition", nullptr, VRL_RULES(trigger_rules)},
	{VRL_EVENT_SOURCE_DISCOVERY, "check_discovery_condition", discovered_object, VRL_RULES(discovery_rules)},
	{VRL_EVENT_SOURCE_AUTO_REGISTRATION, "check_auto_registration_condition", nullptr,
			VRL_RULES(auto_registration_rules)},
	{VRL_EVENT_SOURCE_INTERNAL, "check_internal_condition", internal_object, VRL_RULES(internal_rules)},
};

#undef VRL_RULES

static const condition_source_t *find_source(int source)
{
	for (const condition_source_t &s : condition_sources)
	{
		if (s.source == source)
			return &s;
	}

	return nullptr;
}

static const condition_rule_t *find_rule(const condition_source_t *source, int type)
{
	for (size_t i = 0; nullptr != source && i < source->rules_num; i++)
	{
		if (source->rules[i].type == type)
			return &source->rules[i];
	}

	return nullptr;
}

/******************************************************************************
 * deciding one condition                                                     *
 ******************************************************************************/

/* a condition with its rule for the source it is tested in, its value read once */
struct prepared_condition_t
{
	const vrl_db_condition_t *condition;
	const condition_source_t *source; /* null: a source without conditions */
	const condition_rule_t *rule;     /* null: a type the source does not know */
	bool value_read;                  /* value_valid, id and number are known */
	bool value_valid;
	uint64_t id;
	int number;
};

static prepared_condition_t prepare_condition(const vrl_db_condition_t *condition, int source)
{
	const condition_source_t *s = find_source(source);

	return {condition, s, find_rule(s, condition->conditiontype), false, false, 0, 0};
}

/* reads the value as the rule wants it, once: its warning is written the first time */
static bool read_value(prepared_condition_t &p)
{
	if (p.value_read)
		return p.value_valid;

	p.value_read = true;

	switch (p.rule->value)
	{
		case VALUE_ID:
			p.value_valid = (SUCCEED == condition_id(p.condition, &p.id));
			break;
		case VALUE_NUMBER:
			p.value_valid = (SUCCEED == condition_int(p.condition, &p.number));
			break;
		default:
			p.value_valid = true;
	}

	return p.value_valid;
}

static bool operator_supported(const condition_rule_t *rule, int op)
{
	return ANY_OPERATOR == rule->operators || (0 <= op && 32 > op && 0 != (rule->operators & op_bit(op)));
}

static int compare_numbers(int op, long long left, long long right)
{
	switch (op)
	{
		case VRL_CONDITION_OPERATOR_EQUAL:
			return left == right ? SUCCEED : FAIL;
		case VRL_CONDITION_OPERATOR_NOT_EQUAL:
			return left != right ? SUCCEED : FAIL;
		case VRL_CONDITION_OPERATOR_MORE_EQUAL:
			return left >= right ? SUCCEED : FAIL;
		default:
			return left <= right ? SUCCEED : FAIL;
	}
}

static int compare_names(const condition_check_t &c, const std::vector<std::string> &names)
{
	bool like = (VRL_CONDITION_OPERATOR_EQUAL != c.condition->op);

	for (const std::string &name : names)
	{
		if (like ? std::string::npos != name.find(c.condition->value) : name == c.condition->value)
			return VRL_CONDITION_OPERATOR_NOT_LIKE == c.condition->op ? FAIL : SUCCEED;
	}

	return VRL_CONDITION_OPERATOR_NOT_LIKE == c.condition->op ? SUCCEED : FAIL;
}

/* the operator (already known to be one of the rule's) applied to the fact and the value */
static int compare_fact(const condition_check_t &c, compare_t compare, const fact_t &fact)
{
	int op = c.condition->op;
	bool positive = (VRL_CONDITION_OPERATOR_EQUAL == op || VRL_CONDITION_OPERATOR_IN == op ||
			VRL_CONDITION_OPERATOR_LIKE == op);

	switch (compare)
	{
		case BY_FLAG:
			return positive == fact.flag ? SUCCEED : FAIL;
		case BY_VERDICT:
			return fact.flag ? SUCCEED : FAIL;
		case BY_NUMBER:
			return compare_numbers(op, fact.number, c.number);
		case BY_LIKE:
			return positive == (nullptr != strstr(fact.text.c_str(), c.condition->value)) ? SUCCEED : FAIL;
		case BY_NAMES:
			return compare_names(c, fact.texts);
		case BY_TEXT:
			if (VRL_CONDITION_OPERATOR_LIKE == op || VRL_CONDITION_OPERATOR_NOT_LIKE == op)
				return positive == (nullptr != strstr(fact.text.c_str(), c.condition->value)) ? SUCCEED : FAIL;
			return compare_numbers(op, strcmp(fact.text.c_str(), c.condition->value), 0);
		case BY_EVENT_TYPE:
			if (VRL_EVENT_TYPE_ITEM_NOTSUPPORTED > c.number || VRL_EVENT_TYPE_TRIGGER_NORMAL < c.number)
				return unsupported_operator(c.condition);
			return fact.number == c.number ? SUCCEED : FAIL;
	}

	return FAIL;
}

/*
 * A condition by its source's table: the event must be about an object the source knows,
 * the type must be one of the source's, and its operator one of the type's.  A type that
 * only knows = checks its operator before its value; the others read their value first.
 */
static int decide_condition(const vrl_db_event_t *event, prepared_condition_t &p, event_facts_t *facts)
{
	const condition_source_t *source = p.source;
	const vrl_db_condition_t *condition = p.condition;
	const condition_rule_t *rule = p.rule;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", source->name);

	if (nullptr != source->object_known && !source->object_known(event->object))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "unsupported event object [%d] for condition id [" VRL_FS_UI64 "]",
				event->object, condition->conditionid);
	}
	else if (nullptr == rule)
		ret = unsupported_type(condition);
	else if (rule->services_only && VRL_EVENT_OBJECT_DSERVICE != event->object)
		ret = FAIL;
	else if (EQUAL_ONLY == rule->operators && !operator_supported(rule, condition->op))
		ret = unsupported_operator(condition);
	else if (!read_value(p))
		ret = FAIL;
	else if (!operator_supported(rule, condition->op))
		ret = unsupported_operator(condition);
	else
	{
		condition_check_t c = {event, condition, source, facts, p.id, p.number};
		fact_t fact = rule->fact(c);

		if (fact.found)
			ret = compare_fact(c, rule->compare, fact);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", source->name, vrl_result_string(ret));

	return ret;
}

/* check_action_condition's body, with what the event's conditions have read */
static int check_condition(const vrl_db_event_t *event, prepared_condition_t &p, event_facts_t *facts)
{
	const char *__function_name = "check_action_condition";
	const vrl_db_condition_t *condition = p.condition;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() actionid:" VRL_FS_UI64 " conditionid:" VRL_FS_UI64 " cond.value:'%s'",
			__function_name, condition->actionid, condition->conditionid, condition->value);

	if (nullptr == p.source)
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "unsupported event source [%d] for condition id [" VRL_FS_UI64 "]",
				event->source, condition->conditionid);
		ret = FAIL;
	}
	else
		ret = decide_condition(event, p, facts);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int check_action_condition(const vrl_db_event_t *event, const vrl_db_condition_t *condition)
{
	prepared_condition_t p = prepare_condition(condition, event->source);
	event_facts_t facts;

	facts.trigger = &facts.own;

	return check_condition(event, p, &facts);
}

int check_internal_condition(const vrl_db_event_t *event, const vrl_db_condition_t *condition)
{
	prepared_condition_t p = prepare_condition(condition, VRL_EVENT_SOURCE_INTERNAL);
	event_facts_t facts;

	facts.trigger = &facts.own;

	return decide_condition(event, p, &facts);
}

/******************************************************************************
 * conditions and actions                                                     *
 ******************************************************************************/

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

/* an action with its conditions sorted by id and prepared for the source of its events */
struct prepared_action_t
{
	vrl_action_eval_t *action;
	std::vector<prepared_condition_t> conditions;
};

static prepared_action_t prepare_action(vrl_action_eval_t *action, int source)
{
	prepared_action_t prepared = {action, {}};

	sort_conditions(action);

	for (int i = 0; i < action->conditions.values_num; i++)
	{
		prepared.conditions.push_back(prepare_condition((const vrl_db_condition_t *)action->conditions.values[i],
				source));
	}

	return prepared;
}

/* the formula with every {conditionid} replaced by 1 or 0 padded with blanks to the
 * length of the reference; check(i) decides condition i */
template <typename Check>
static std::string substitute_formula(const prepared_action_t &a, Check check)
{
	std::string formula = VRL_NULL2EMPTY_STR(a.action->formula);

	for (size_t i = 0; i < a.conditions.size(); i++)
	{
		std::string reference = "{" + std::to_string(a.conditions[i].condition->conditionid) + "}";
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
static int combine_conditions(const prepared_action_t &a, Check check)
{
	const std::vector<prepared_condition_t> &conditions = a.conditions;
	int ret = SUCCEED, old_type = -1;

	switch (a.action->evaltype)
	{
		case VRL_ACTION_EVAL_AND_OR:
			for (size_t i = 0; i < conditions.size(); i++)
			{
				int type = conditions[i].condition->conditiontype;

				if (old_type == type)
				{
					if (SUCCEED == check(i))
						ret = SUCCEED;
				}
				else
				{
					if (FAIL == ret)
						return FAIL;

					ret = check(i);
					old_type = type;
				}
			}
			return ret;
		case VRL_ACTION_EVAL_AND:
			for (size_t i = 0; i < conditions.size(); i++)
			{
				if (SUCCEED != check(i))
					return FAIL;
			}
			return SUCCEED;
		case VRL_ACTION_EVAL_OR:
			for (size_t i = 0; i < conditions.size(); i++)
			{
				if (SUCCEED == check(i))
					return SUCCEED;

				ret = FAIL;
			}
			return ret;
		case VRL_ACTION_EVAL_EXPRESSION:
		{
			std::string formula = substitute_formula(a, check);
			char error[VRL_ACTION_FORMULA_ERROR_LEN];
			double value;

			if (SUCCEED == evaluate(&value, formula.c_str(), error, sizeof(error)))
				return SUCCEED != vrl_double_compare(value, 0) ? SUCCEED : FAIL;

			/* a formula that cannot be evaluated must not start the action for every event */
			vorlan_log(VRL_LOG_LEVEL_WARNING, "action id:" VRL_FS_UI64 ": cannot evaluate its condition formula"
					" \"%s\": %s", a.action->actionid, VRL_NULL2EMPTY_STR(a.action->formula), error);
			return FAIL;
		}
		default:
			return FAIL;
	}
}

int check_action_conditions(const vrl_db_event_t *event, vrl_action_eval_t *action)
{
	const char *__function_name = "check_action_conditions";
	prepared_action_t a = prepare_action(action, event->source);
	event_facts_t facts;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() actionid:" VRL_FS_UI64, __function_name, action->actionid);

	facts.trigger = &facts.own;
	ret = combine_conditions(a, [&](size_t i) { return check_condition(event, a.conditions[i], &facts); });

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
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

/* one escalation row a batch decided on */
struct escalation_row_t
{
	uint64_t actionid;
	const vrl_db_event_t *event;
	bool recovery;
};

/*
 * The escalation rows of a batch, their ids reserved together in the order they were
 * decided (the problem rows, then the recovery rows).  A row names only the columns it
 * needs: the status keeps its default (active), and so does the id of the trigger or item
 * the row is not about (null).  The rows go in one multi-row insert per set of columns
 * (about an item or not, problem or recovery), all in one text that inside a transaction
 * travels without waiting for its answer.
 */
static void write_escalations(const std::vector<escalation_row_t> &rows)
{
	vrl_db_insert_t inserts[2][2]; /* [about an item][recovery] */
	bool prepared[2][2] = {};
	uint64_t escalationid;
	char *sql;
	size_t sql_alloc = 16 * VRL_KIBIBYTE, sql_offset = 0;

	if (rows.empty() || 0 == (escalationid = DBget_maxid_num("escalations", (int)rows.size())))
		return;

	for (const escalation_row_t &row : rows)
	{
		int object = row.event->object;
		bool item = (VRL_EVENT_OBJECT_ITEM == object || VRL_EVENT_OBJECT_LLDRULE == object);
		/* (an id 0 is written as null: discovery and auto-registration rows have neither) */
		uint64_t objectid = (item || VRL_EVENT_OBJECT_TRIGGER == object ? row.event->objectid : 0);
		vrl_db_insert_t *insert = &inserts[item][row.recovery];

		if (!prepared[item][row.recovery])
		{
			vrl_db_insert_prepare(insert, "escalations", "escalationid", "actionid", item ? "itemid" : "triggerid",
					row.recovery ? "r_eventid" : "eventid", nullptr);
			prepared[item][row.recovery] = true;
		}

		vrl_db_insert_add_values(insert, escalationid++, row.actionid, objectid, row.event->eventid);
	}

	sql = (char *)vrl_malloc(nullptr, sql_alloc);
	sql[0] = '\0';

	for (int item = 0; item < 2; item++)
	{
		for (int recovery = 0; recovery < 2; recovery++)
		{
			if (!prepared[item][recovery])
				continue;

			vrl_db_insert_append(&inserts[item][recovery], &sql, &sql_alloc, &sql_offset);
			vrl_db_insert_clean(&inserts[item][recovery]);
		}
	}

	if (VRL_DB_SQL_REST_MIN < sql_offset)
		DBexecute_send(sql);

	vrl_free(sql);
}

/******************************************************************************
 * discovery and auto-registration operations                                 *
 ******************************************************************************/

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
		uint64_t groupid = DBrow_id(row[1]);
		uint64_t templateid = DBrow_id(row[2]);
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

/******************************************************************************
 * a batch of events                                                          *
 ******************************************************************************/

/* an action of the batch: an event of trigger or internal source that it does not match
 * may give recovery rows to its running escalations */
struct batch_action_t
{
	prepared_action_t prepared;
	bool unmatched;
	/* when not empty, the action can only match events of triggers in one of these groups */
	std::vector<uint64_t> groupids;
};

/*
 * One batch of events with what matching them needs, all from the configuration cache
 * (so that the database writes the events meanwhile): the actions, and the hosts and host
 * groups of the batch's triggers when conditions ask for them.
 */
struct actions_batch_t
{
	const vrl_db_event_t *events;
	size_t events_num;
	vrl_vector_ptr_t actions;
	std::vector<batch_action_t> batch_actions;
	std::unordered_map<uint64_t, trigger_facts_t> triggers;
	/* the events of the batch about each trigger and item that may recover something, in
	 * batch order, and the actions each event started */
	std::unordered_map<uint64_t, std::vector<size_t>> trigger_events, item_events;
	std::vector<std::vector<uint64_t>> started;
};

static bool may_recover(const vrl_db_event_t *event)
{
	if (VRL_EVENT_SOURCE_TRIGGERS != event->source && VRL_EVENT_SOURCE_INTERNAL != event->source)
		return false;

	return VRL_EVENT_OBJECT_TRIGGER == event->object || VRL_EVENT_OBJECT_ITEM == event->object ||
			VRL_EVENT_OBJECT_LLDRULE == event->object;
}

/* which of the two conditions on hosts some trigger action has */
static void trigger_host_conditions(const actions_batch_t *batch, bool *groups, bool *hosts)
{
	*groups = *hosts = false;

	for (const batch_action_t &a : batch->batch_actions)
	{
		if (VRL_EVENT_SOURCE_TRIGGERS != a.prepared.action->eventsource)
			continue;

		for (const prepared_condition_t &p : a.prepared.conditions)
		{
			*groups = *groups || VRL_CONDITION_TYPE_HOST_GROUP == p.condition->conditiontype;
			*hosts = *hosts || VRL_CONDITION_TYPE_HOST == p.condition->conditiontype;
		}
	}
}

/*
 * The hosts and host groups of all triggers of a batch at once, from the configuration
 * cache (the conditions would otherwise read them from the database trigger by trigger):
 * the hosts of each trigger's functions and the groups of those hosts.  Every trigger gets
 * its hosts and groups, empty lists when it has none.
 */
static void read_trigger_hosts(actions_batch_t *batch)
{
	bool groups, hosts;
	vrl_vector_ptr_t functionids, hostids, groupids;

	trigger_host_conditions(batch, &groups, &hosts);

	if (!groups && !hosts)
		return;

	vrl_vector_ptr_create(&functionids);
	vrl_vector_ptr_create(&hostids);
	vrl_vector_ptr_create(&groupids);

	for (size_t i = 0; i < batch->events_num; i++)
	{
		const vrl_db_event_t *event = &batch->events[i];

		if (VRL_EVENT_SOURCE_TRIGGERS != event->source)
			continue;

		trigger_facts_t &facts = batch->triggers[event->objectid];

		if (facts.hosts.read)
			continue;

		auto *idset = (vrl_idset_t *)vrl_malloc(nullptr, sizeof(vrl_idset_t));

		idset->id = event->objectid;
		vrl_vector_uint64_create(&idset->ids);
		get_functionids(&idset->ids, event->expression);
		vrl_vector_ptr_append(&functionids, idset);
		facts.hosts.read = true;
	}

	DCget_bulk_hostids_by_functionids(&functionids, &hostids);

	for (int i = 0; i < hostids.values_num; i++)
	{
		const vrl_idset_t *idset = (const vrl_idset_t *)hostids.values[i];

		batch->triggers[idset->id].hosts.ids.assign(idset->ids.values, idset->ids.values + idset->ids.values_num);
	}

	if (groups)
		DCget_bulk_groupids_by_hostids(&hostids, &groupids);

	for (int i = 0; i < groupids.values_num; i++)
	{
		const vrl_idset_t *idset = (const vrl_idset_t *)groupids.values[i];
		trigger_ids_t &ids = batch->triggers[idset->id].groups;

		ids.ids.assign(idset->ids.values, idset->ids.values + idset->ids.values_num);
		ids.read = true;
	}

	for (vrl_vector_ptr_t *sets : {&functionids, &hostids, &groupids})
	{
		vrl_vector_ptr_clear_ext(sets, (vrl_ptr_free_func_t)vrl_idset_free);
		vrl_vector_ptr_destroy(sets);
	}
}

/*
 * Actions of trigger events mostly begin with their host groups: when the first group of
 * an and/or action (the first condition of an and action) is "host group = X" once or
 * more, an event of a trigger in none of those groups cannot match it, and deciding its
 * conditions would end with that group, with nothing decided before it.  The batch then
 * passes over the action for such events.  Not when a condition of the group could not be
 * decided (its value is no id): that writes its warning as before.
 */
static std::vector<uint64_t> leading_groupids(prepared_action_t &a)
{
	std::vector<uint64_t> groupids;
	int evaltype = a.action->evaltype;

	if (VRL_EVENT_SOURCE_TRIGGERS != a.action->eventsource ||
			(VRL_ACTION_EVAL_AND_OR != evaltype && VRL_ACTION_EVAL_AND != evaltype))
	{
		return groupids;
	}

	for (prepared_condition_t &p : a.conditions)
	{
		if (VRL_CONDITION_TYPE_HOST_GROUP != p.condition->conditiontype)
			break;

		if (VRL_CONDITION_OPERATOR_EQUAL != p.condition->op || !read_value(p))
			return {};

		groupids.push_back(p.id);

		if (VRL_ACTION_EVAL_AND == evaltype)
			break;
	}

	return groupids;
}

static bool in_some_group(const std::vector<uint64_t> &groupids, const std::vector<uint64_t> &trigger_groupids)
{
	for (uint64_t groupid : groupids)
	{
		if (contains(trigger_groupids, groupid))
			return true;
	}

	return false;
}

static actions_batch_t *actions_batch_prepare(const vrl_db_event_t *events, size_t events_num)
{
	auto *batch = new actions_batch_t();

	batch->events = events;
	batch->events_num = events_num;

	vrl_vector_ptr_create(&batch->actions);
	vrl_dc_get_actions_eval(&batch->actions);

	if (0 == batch->actions.values_num)
		return batch;

	for (int i = 0; i < batch->actions.values_num; i++)
	{
		auto *action = (vrl_action_eval_t *)batch->actions.values[i];

		batch->batch_actions.push_back({prepare_action(action, action->eventsource), false, {}});
		batch->batch_actions.back().groupids = leading_groupids(batch->batch_actions.back().prepared);
	}

	for (size_t i = 0; i < events_num; i++)
	{
		const vrl_db_event_t *event = &events[i];

		if (!may_recover(event))
			continue;

		if (VRL_EVENT_OBJECT_TRIGGER == event->object)
			batch->trigger_events[event->objectid].push_back(i);
		else
			batch->item_events[event->objectid].push_back(i);
	}

	batch->started.resize(events_num);
	read_trigger_hosts(batch);

	return batch;
}

static void actions_batch_free(actions_batch_t *batch)
{
	batch->batch_actions.clear();
	vrl_vector_ptr_clear_ext(&batch->actions, (vrl_ptr_free_func_t)vrl_action_eval_free);
	vrl_vector_ptr_destroy(&batch->actions);
	delete batch;
}

/* every event against every action of its source, in batch order: a problem row for each
 * action it matches (and its immediate operations, for discovery and auto-registration) */
static void match_events(actions_batch_t *batch, std::vector<escalation_row_t> &rows)
{
	for (size_t i = 0; i < batch->events_num; i++)
	{
		const vrl_db_event_t *event = &batch->events[i];
		event_facts_t facts;

		facts.trigger = (VRL_EVENT_SOURCE_TRIGGERS == event->source ? &batch->triggers[event->objectid] :
				&facts.own);

		for (batch_action_t &a : batch->batch_actions)
		{
			const vrl_action_eval_t *action = a.prepared.action;

			if (action->eventsource != event->source)
				continue;

			if ((!a.groupids.empty() && !in_some_group(a.groupids, trigger_groupids(event, &facts))) ||
					SUCCEED != combine_conditions(a.prepared, [&](size_t c) {
					return check_condition(event, a.prepared.conditions[c], &facts); }))
			{
				a.unmatched = a.unmatched || may_recover(event);
				continue;
			}

			rows.push_back({action->actionid, event, false});
			batch->started[i].push_back(action->actionid);

			if (VRL_EVENT_SOURCE_DISCOVERY == event->source || VRL_EVENT_SOURCE_AUTO_REGISTRATION == event->source)
				execute_operations(event, action->actionid);
		}
	}
}

static std::vector<uint64_t> sorted_keys(const std::unordered_map<uint64_t, std::vector<size_t>> &map)
{
	std::vector<uint64_t> keys;

	for (const auto &entry : map)
		keys.push_back(entry.first);

	std::sort(keys.begin(), keys.end());

	return keys;
}

/* the first event of the batch about the trigger or item that is of the action's source
 * and did not start the action; null when there is none */
static const vrl_db_event_t *recovery_event(const actions_batch_t *batch, const vrl_action_eval_t *action,
		uint64_t triggerid, uint64_t itemid)
{
	const auto &by_object = (0 != triggerid ? batch->trigger_events : batch->item_events);
	auto found = by_object.find(0 != triggerid ? triggerid : itemid);

	if (by_object.end() == found)
		return nullptr;

	for (size_t i : found->second)
	{
		const std::vector<uint64_t> &started = batch->started[i];

		if (batch->events[i].source == action->eventsource &&
				started.end() == std::find(started.begin(), started.end(), action->actionid))
		{
			return &batch->events[i];
		}
	}

	return nullptr;
}

/* a recovery row for each running escalation of an unmatched action about a trigger or
 * item of the batch (only they are read), from the first event that can recover it */
static void add_recovery_rows(const actions_batch_t *batch, std::vector<escalation_row_t> &rows)
{
	std::unordered_map<uint64_t, const vrl_action_eval_t *> unmatched;
	std::vector<uint64_t> actionids, triggerids, itemids;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	vrl_db_result_t result;
	vrl_db_row_t row;

	for (const batch_action_t &a : batch->batch_actions)
	{
		if (a.unmatched && unmatched.emplace(a.prepared.action->actionid, a.prepared.action).second)
			actionids.push_back(a.prepared.action->actionid);
	}

	if (actionids.empty())
		return;

	std::sort(actionids.begin(), actionids.end());
	triggerids = sorted_keys(batch->trigger_events);
	itemids = sorted_keys(batch->item_events);

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset,
			"select actionid,triggerid,itemid from escalations where eventid is not null and");
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "actionid", actionids.data(), (int)actionids.size());
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " and (");

	if (!triggerids.empty())
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "triggerid", triggerids.data(), (int)triggerids.size());

	if (!triggerids.empty() && !itemids.empty())
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " or");

	if (!itemids.empty())
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "itemid", itemids.data(), (int)itemids.size());

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, ")");

	result = DBselect("%s", sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t triggerid = DBrow_id(row[1]);
		uint64_t itemid = DBrow_id(row[2]);
		auto action = unmatched.find(strtoull(row[0], nullptr, 10));
		const vrl_db_event_t *event;

		if (unmatched.end() != action && nullptr != (event = recovery_event(batch, action->second, triggerid,
				itemid)))
		{
			rows.push_back({action->first, event, true});
		}
	}

	DBfree_result(result);
	vrl_free(sql);
}

static void process_actions_batch(actions_batch_t *batch)
{
	const char *__function_name = "process_actions";
	std::vector<escalation_row_t> rows;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() events_num:" VRL_FS_SIZE_T, __function_name, batch->events_num);

	if (!batch->batch_actions.empty())
	{
		match_events(batch, rows);
		add_recovery_rows(batch, rows);
		write_escalations(rows);
	}

	actions_batch_free(batch);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void process_actions(const vrl_db_event_t *events, size_t events_num)
{
	process_actions_batch(actions_batch_prepare(events, events_num));
}
