// Processing of one value of a low-level discovery rule, in whichever process received
// it (the history intake calls lld_process_discovery_rule): the value is checked to be
// discovery data, its rows are filtered by the rule's conditions and handed to the item,
// trigger, graph and host stages; then the rule's error text and state are written back.
#include "lld/lld.h"
#include "lld/host.h"
#include "lld/lld_host.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "common/values.h"
#include "common/vrlregexp.h"
#include "db/db.h"
#include "events/events.h"
#include "events/expression.h"
#include "events/macros.h"

#include <algorithm>
#include <string>

/* the lifetime of lost resources when the rule's own cannot be read */
#define VRL_LLD_LIFETIME_DEFAULT 3650

#define VRL_LLD_EVALTYPE_AND_OR 0
#define VRL_LLD_EVALTYPE_AND 1
#define VRL_LLD_EVALTYPE_OR 2
#define VRL_LLD_EVALTYPE_EXPRESSION 3

/* a row that a custom formula could not decide */
#define VRL_LLD_FILTER_ERROR 1

/* error lines are no longer collected once the text has this many bytes: at four bytes a
 * character it holds more than the stored characters */
#define VRL_LLD_ERROR_COLLECT_BYTES (VRL_LLD_ERROR_LEN * 4)

/* ---- helpers shared by the stages ----------------------------------------------------- */

void lld_item_link_free(lld_item_link_t *item_link)
{
	vrl_free(item_link);
}

void lld_row_free(lld_row_t *lld_row)
{
	vrl_vector_ptr_clear_ext(&lld_row->item_links, (vrl_ptr_free_func_t)lld_item_link_free);
	vrl_vector_ptr_destroy(&lld_row->item_links);
	vrl_free(lld_row);
}

uint64_t lld_row_itemid(const lld_row_t *lld_row, uint64_t parent_itemid)
{
	const vrl_vector_ptr_t *links = &lld_row->item_links;
	int lo = 0, hi = links->values_num - 1;

	while (lo <= hi)
	{
		int mid = lo + (hi - lo) / 2;
		const lld_item_link_t *link = (const lld_item_link_t *)links->values[mid];

		if (link->parent_itemid == parent_itemid)
			return link->itemid;

		if (link->parent_itemid < parent_itemid)
			lo = mid + 1;
		else
			hi = mid - 1;
	}

	return 0;
}

void lld_proto_items_select(const char *sql, std::vector<lld_proto_item_t> &items)
{
	vrl_db_result_t result = DBselect("%s", sql);
	vrl_db_row_t row;

	while (nullptr != (row = DBfetch(result)))
		items.push_back({lld_row_uint64(row[0]), (unsigned char)atoi(row[1])});

	DBfree_result(result);

	std::sort(items.begin(), items.end(),
			[](const lld_proto_item_t &a, const lld_proto_item_t &b) { return a.itemid < b.itemid; });
}

int lld_proto_item_resolve(const std::vector<lld_proto_item_t> &items, uint64_t itemid, const lld_row_t *lld_row,
		uint64_t *resolved)
{
	auto item = std::lower_bound(items.begin(), items.end(), itemid,
			[](const lld_proto_item_t &i, uint64_t id) { return i.itemid < id; });

	if (item == items.end() || item->itemid != itemid)
		return FAIL;

	if (0 == (item->flags & VRL_FLAG_DISCOVERY_PROTOTYPE))
	{
		*resolved = item->itemid;
		return SUCCEED;
	}

	return 0 != (*resolved = lld_row_itemid(lld_row, item->itemid)) ? SUCCEED : FAIL;
}

void lld_field_str_rollback(char **field, char **field_orig, uint64_t *flags, uint64_t flag)
{
	if (0 == (*flags & flag))
		return;

	vrl_free(*field);
	*field = *field_orig;
	*field_orig = nullptr;
	*flags &= ~flag;
}

void lld_field_uint64_rollback(uint64_t *field, uint64_t *field_orig, uint64_t *flags, uint64_t flag)
{
	if (0 == (*flags & flag))
		return;

	*field = *field_orig;
	*field_orig = 0;
	*flags &= ~flag;
}

void lld_error_add(char **error, const char *fmt, ...)
{
	va_list args;
	char *line;

	if (nullptr != *error && VRL_LLD_ERROR_COLLECT_BYTES <= strnlen(*error, VRL_LLD_ERROR_COLLECT_BYTES))
		return;

	va_start(args, fmt);
	line = vrl_dvsprintf(nullptr, fmt, args);
	va_end(args);

	*error = vrl_strdcat(*error, line);
	vrl_free(line);
}

int lld_begin_host(uint64_t hostid)
{
	DBbegin();

	if (SUCCEED != DBlock_hostid(hostid))
	{
		DBrollback();
		return FAIL;
	}

	return SUCCEED;
}

int lld_commit(void)
{
	int ret = DBtxn_status();

	DBcommit();

	return ret;
}

void lld_sql_t::addf(const char *fmt, ...)
{
	va_list args;
	char *text;

	va_start(args, fmt);
	text = vrl_dvsprintf(nullptr, fmt, args);
	va_end(args);

	vrl_strcpy_alloc(&sql, &alloc, &offset, text);
	vrl_free(text);
}

void lld_sql_t::ids_statement(const char *head, const char *field, std::vector<uint64_t> &ids)
{
	if (ids.empty())
		return;

	lld_sort_unique(ids);
	add(head);
	cond(field, ids);
	add(";\n");
}

void lld_sql_t::ids_statement(const char *head, const char *field, const vrl_vector_uint64_t *ids)
{
	if (0 == ids->values_num)
		return;

	add(head);
	cond(field, ids);
	add(";\n");
}

void lld_sql_t::assign(const char **separator, const char *fmt, ...)
{
	va_list args;
	char *text;

	va_start(args, fmt);
	text = vrl_dvsprintf(nullptr, fmt, args);
	va_end(args);

	add(*separator);
	add(text);
	vrl_free(text);

	*separator = ",";
}

int lld_sql_t::execute()
{
	int ret = SUCCEED;

	if (16 < offset && VRL_DB_OK > DBexecute("%s", sql))
		ret = FAIL;

	clear();

	return ret;
}

std::string lld_escape(const char *text)
{
	char *esc = DBdyn_escape_string(VRL_NULL2EMPTY_STR(text));
	std::string out(esc);

	vrl_free(esc);

	return out;
}

void lld_sort_unique(std::vector<uint64_t> &ids)
{
	std::sort(ids.begin(), ids.end());
	ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

uint64_t lld_row_uint64(const char *field)
{
	uint64_t value = 0;

	if (nullptr != field)
		is_uint64(field, &value);

	return value;
}

/* ---- the bound on the configuration cache --------------------------------------------- */

static struct
{
	int refused[LLD_BOUND_KINDS];
	bool reached;
}
lld_bound;

lld_room_t::lld_room_t(int kind, const vrl_dc_size_t &wanted) : kind(kind)
{
	if (0 != wanted.records || 0 != wanted.texts)
		DCconfig_room_reserve(&wanted, &granted);
}

lld_room_t::~lld_room_t()
{
	settle(false);
}

bool lld_room_t::take(const vrl_dc_size_t &size)
{
	if (granted.records - used.records < size.records || granted.texts - used.texts < size.texts)
	{
		lld_bound_refuse(kind);
		return false;
	}

	used.records += size.records;
	used.texts += size.texts;

	return true;
}

void lld_room_t::settle(bool created)
{
	const vrl_dc_size_t none = {};

	if (settled)
		return;

	settled = true;

	if (0 != granted.records || 0 != granted.texts)
		DCconfig_room_release(&granted, created ? &used : &none);
}

void lld_bound_start(void)
{
	memset(&lld_bound, 0, sizeof(lld_bound));
}

bool lld_bound_reached(void)
{
	if (!lld_bound.reached)
	{
		const vrl_dc_size_t one = {1, 1}, none = {};
		vrl_dc_size_t granted;

		DCconfig_room_reserve(&one, &granted);
		DCconfig_room_release(&granted, &none);

		lld_bound.reached = (1 != granted.records || 1 != granted.texts);
	}

	return lld_bound.reached;
}

void lld_bound_refuse(int kind)
{
	lld_bound.refused[kind]++;
	lld_bound.reached = true;
}

void lld_bound_error(char **error)
{
	const int *refused = lld_bound.refused;
	char *line;

	if (0 == refused[LLD_BOUND_ITEMS] + refused[LLD_BOUND_TRIGGERS] + refused[LLD_BOUND_GRAPHS] +
			refused[LLD_BOUND_HOSTS])
	{
		return;
	}

	/* first, so that the cut of a long error text keeps it */
	line = vrl_dsprintf(nullptr, "Cannot create %d items, %d triggers, %d graphs and %d hosts: they would fill the"
			" configuration cache beyond %d%%, please increase CacheSize configuration parameter.\n",
			refused[LLD_BOUND_ITEMS], refused[LLD_BOUND_TRIGGERS], refused[LLD_BOUND_GRAPHS],
			refused[LLD_BOUND_HOSTS], VRL_DC_DISCOVERY_FILL);

	line = vrl_strdcat(line, *error);
	vrl_free(*error);
	*error = line;
}

/* ---- the filter ------------------------------------------------------------------------ */

struct lld_condition_t
{
	uint64_t id;
	char *macro;
	char *regexp;
	vrl_vector_ptr_t regexps; /* the global expressions of an "@name" expression */
};

struct lld_filter_t
{
	vrl_vector_ptr_t conditions; /* lld_condition_t * */
	char *expression;            /* the custom formula */
	int evaltype;
	char *formula_error;         /* the first error of the custom formula in this value */
};

static void lld_condition_free(lld_condition_t *condition)
{
	vrl_regexp_clean_expressions(&condition->regexps);
	vrl_vector_ptr_destroy(&condition->regexps);
	vrl_free(condition->macro);
	vrl_free(condition->regexp);
	vrl_free(condition);
}

static void lld_conditions_free(vrl_vector_ptr_t *conditions)
{
	vrl_vector_ptr_clear_ext(conditions, (vrl_ptr_free_func_t)lld_condition_free);
}

static int lld_condition_compare_by_macro(const void *d1, const void *d2)
{
	const lld_condition_t *c1 = *(const lld_condition_t * const *)d1;
	const lld_condition_t *c2 = *(const lld_condition_t * const *)d2;

	return strcmp(c1->macro, c2->macro);
}

static void lld_filter_init(lld_filter_t *filter)
{
	vrl_vector_ptr_create(&filter->conditions);
	filter->expression = nullptr;
	filter->evaltype = VRL_LLD_EVALTYPE_AND_OR;
	filter->formula_error = nullptr;
}

static void lld_filter_clean(lld_filter_t *filter)
{
	vrl_free(filter->expression);
	vrl_free(filter->formula_error);
	lld_conditions_free(&filter->conditions);
	vrl_vector_ptr_destroy(&filter->conditions);
}

/* the conditions of the rule, their expressions expanded; FAIL with the error text set */
static int lld_filter_load(lld_filter_t *filter, uint64_t lld_ruleid, char **error)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_dc_item_t item;
	int errcode, ret = SUCCEED;

	DCconfig_get_items_by_itemids(&item, &lld_ruleid, &errcode, 1);

	if (SUCCEED != errcode)
	{
		*error = vrl_dsprintf(*error, "Invalid discovery rule ID [" VRL_FS_UI64 "].", lld_ruleid);
		ret = FAIL;
		goto out;
	}

	result = DBselect("select item_conditionid,macro,value from item_condition where itemid=" VRL_FS_UI64,
			lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
	{
		lld_condition_t *condition = (lld_condition_t *)vrl_malloc(nullptr, sizeof(lld_condition_t));

		condition->id = lld_row_uint64(row[0]);
		condition->macro = vrl_strdup(nullptr, row[1]);
		condition->regexp = vrl_strdup(nullptr, row[2]);
		vrl_vector_ptr_create(&condition->regexps);

		vrl_vector_ptr_append(&filter->conditions, condition);

		if ('@' == *condition->regexp)
		{
			DCget_expressions_by_name(&condition->regexps, condition->regexp + 1);

			if (0 == condition->regexps.values_num)
			{
				*error = vrl_dsprintf(*error, "Global regular expression \"%s\" does not exist.",
						condition->regexp + 1);
				ret = FAIL;
				break;
			}
		}
		else
		{
			substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &item, nullptr, nullptr,
					&condition->regexp, VRL_MACRO_CTX_LLD_FILTER, nullptr, 0);
		}
	}

	DBfree_result(result);

	if (SUCCEED != ret)
		lld_conditions_free(&filter->conditions);
	else if (VRL_LLD_EVALTYPE_AND_OR == filter->evaltype)
		vrl_vector_ptr_sort(&filter->conditions, lld_condition_compare_by_macro);

	DCconfig_clean_items(&item, &errcode, 1);
out:
	return ret;
}

/* SUCCEED when the row has a usable value of the macro that the expression matches */
static int filter_condition_match(const lld_condition_t *condition, const vrl_json_parse_t *jp_row, char **value,
		size_t *value_alloc)
{
	if (SUCCEED != vrl_json_value_by_name_dyn(jp_row, condition->macro, value, value_alloc))
		return FAIL;

	return regexp_match_ex(&condition->regexps, *value, condition->regexp, VRL_CASE_SENSITIVE);
}

/* groups of conditions on the same macro are joined by "or", the groups by "and" */
static int filter_evaluate_and_or(const lld_filter_t *filter, const vrl_json_parse_t *jp_row)
{
	char *value = nullptr;
	size_t value_alloc = 0;
	int ret = SUCCEED;

	for (int i = 0; i < filter->conditions.values_num; i++)
	{
		const lld_condition_t *condition = (const lld_condition_t *)filter->conditions.values[i];
		const lld_condition_t *prev = (0 == i ? nullptr : (const lld_condition_t *)filter->conditions.values[i - 1]);

		if (nullptr == prev || 0 != strcmp(condition->macro, prev->macro))
		{
			/* the previous group failed: the whole filter fails */
			if (FAIL == ret)
				break;

			ret = filter_condition_match(condition, jp_row, &value, &value_alloc);
		}
		else if (FAIL == ret)
			ret = filter_condition_match(condition, jp_row, &value, &value_alloc);
	}

	vrl_free(value);

	return ret;
}

/* SUCCEED when the walk over the conditions met one whose outcome is stop */
static int filter_walk_until(const lld_filter_t *filter, const vrl_json_parse_t *jp_row, int stop)
{
	char *value = nullptr;
	size_t value_alloc = 0;
	int ret = FAIL;

	for (int i = 0; i < filter->conditions.values_num && FAIL == ret; i++)
	{
		if (stop == filter_condition_match((const lld_condition_t *)filter->conditions.values[i], jp_row, &value,
				&value_alloc))
		{
			ret = SUCCEED;
		}
	}

	vrl_free(value);

	return ret;
}

/* every condition must hold: the walk stops at the first that does not */
static int filter_evaluate_and(const lld_filter_t *filter, const vrl_json_parse_t *jp_row)
{
	return SUCCEED == filter_walk_until(filter, jp_row, FAIL) ? FAIL : SUCCEED;
}

/* one condition must hold; without conditions every row passes */
static int filter_evaluate_or(const lld_filter_t *filter, const vrl_json_parse_t *jp_row)
{
	if (0 == filter->conditions.values_num)
		return SUCCEED;

	return filter_walk_until(filter, jp_row, SUCCEED);
}

/*
 * Every condition reference {id} of the formula becomes "1" or "0" padded with spaces to
 * its length, and the result is evaluated.  A formula that cannot be evaluated decides
 * nothing: the row is rejected (VRL_LLD_FILTER_ERROR) and the first such error of the
 * value is kept for the rule.
 */
static int filter_evaluate_expression(lld_filter_t *filter, const vrl_json_parse_t *jp_row)
{
	char *value = nullptr;
	size_t value_alloc = 0;
	char errmsg[256];
	std::string expression = filter->expression;
	double result;
	int ret;

	for (int i = 0; i < filter->conditions.values_num; i++)
	{
		const lld_condition_t *condition = (const lld_condition_t *)filter->conditions.values[i];
		std::string id = "{" + std::to_string(condition->id) + "}";
		std::string replace(id.size(), ' ');

		replace[0] = (SUCCEED == filter_condition_match(condition, jp_row, &value, &value_alloc) ? '1' : '0');

		for (size_t pos = 0; std::string::npos != (pos = expression.find(id, pos)); pos += id.size())
			expression.replace(pos, id.size(), replace);
	}

	vrl_free(value);

	if (SUCCEED == evaluate(&result, expression.c_str(), errmsg, sizeof(errmsg)))
		return SUCCEED == vrl_double_compare(result, 0) ? FAIL : SUCCEED;

	if (nullptr == filter->formula_error)
		filter->formula_error = vrl_strdup(nullptr, errmsg);

	ret = VRL_LLD_FILTER_ERROR;

	return ret;
}

static int filter_evaluate(lld_filter_t *filter, const vrl_json_parse_t *jp_row)
{
	switch (filter->evaltype)
	{
		case VRL_LLD_EVALTYPE_AND_OR:
			return filter_evaluate_and_or(filter, jp_row);
		case VRL_LLD_EVALTYPE_AND:
			return filter_evaluate_and(filter, jp_row);
		case VRL_LLD_EVALTYPE_OR:
			return filter_evaluate_or(filter, jp_row);
		case VRL_LLD_EVALTYPE_EXPRESSION:
			return filter_evaluate_expression(filter, jp_row);
		default:
			return FAIL;
	}
}

/*
 * The rows of the value that pass the filter, in the order of the "data" array; FAIL
 * with the error text set when the value is not discovery data, or when the filter's
 * formula could not decide any row (so that nothing is retired for a broken filter).
 */
static int lld_rows_get(const char *value, lld_filter_t *filter, vrl_vector_ptr_t *lld_rows, char **error)
{
	const char *__function_name = "lld_rows_get";
	vrl_json_parse_t jp, jp_data, jp_row;
	const char *p = nullptr;
	int ret = FAIL, rejected = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (SUCCEED != vrl_json_open(value, &jp))
	{
		*error = vrl_strdup(*error, "Value should be a JSON object.");
		goto out;
	}

	/* an object under "data" is no list of rows: read as one, it would retire everything */
	if (SUCCEED != vrl_json_brackets_by_name(&jp, "data", &jp_data) || '[' != *jp_data.start)
	{
		*error = vrl_dsprintf(*error, "Cannot find the \"%s\" array in the received JSON object.", "data");
		goto out;
	}

	while (nullptr != (p = vrl_json_next(&jp_data, p)))
	{
		int rc;

		if (SUCCEED != vrl_json_brackets_open(p, &jp_row))
			continue;

		if (SUCCEED == (rc = filter_evaluate(filter, &jp_row)))
		{
			lld_row_t *lld_row = (lld_row_t *)vrl_malloc(nullptr, sizeof(lld_row_t));

			lld_row->jp_row = jp_row;
			vrl_vector_ptr_create(&lld_row->item_links);
			vrl_vector_ptr_append(lld_rows, lld_row);
		}
		else if (VRL_LLD_FILTER_ERROR == rc)
			rejected++;
	}

	ret = SUCCEED;

	if (nullptr != filter->formula_error)
	{
		*error = vrl_dsprintf(*error, "Cannot evaluate custom filter formula \"%s\": %s\n", filter->expression,
				filter->formula_error);

		if (0 == lld_rows->values_num && 0 != rejected)
			ret = FAIL;
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s rows:%d", __function_name, vrl_result_string(ret),
			lld_rows->values_num);

	return ret;
}

/* ---- the rule ---------------------------------------------------------------------------- */

/* the error text as it is stored: valid UTF-8, at most VRL_LLD_ERROR_LEN characters */
static std::string lld_error_stored(const char *error)
{
	char *copy = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(error));
	std::string out;

	vrl_replace_invalid_utf8(copy);
	out.assign(copy, vrl_strlen_utf8_nchars(copy, VRL_LLD_ERROR_LEN));
	vrl_free(copy);

	return out;
}

/* "host:key" of the rule for the log */
static std::string lld_rule_name(uint64_t hostid, const char *key)
{
	return std::string(vrl_host_string(hostid)) + ":" + key;
}

void lld_process_discovery_rule(uint64_t lld_ruleid, char *value, const vrl_timespec_t *ts)
{
	const char *__function_name = "lld_process_discovery_rule";
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t hostid;
	char *key = nullptr, *db_error = nullptr, *lifetime_str = nullptr, *error = nullptr;
	unsigned char state;
	unsigned short lifetime;
	lld_filter_t filter;
	vrl_vector_ptr_t lld_rows;
	bool became_supported = false;
	std::string stored;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() itemid:" VRL_FS_UI64, __function_name, lld_ruleid);

	lld_filter_init(&filter);
	vrl_vector_ptr_create(&lld_rows);

	result = DBselect("select hostid,key_,state,evaltype,formula,error,lifetime from items where itemid=" VRL_FS_UI64,
			lld_ruleid);

	if (nullptr == (row = DBfetch(result)))
	{
		DBfree_result(result);
		vorlan_log(VRL_LOG_LEVEL_WARNING, "invalid discovery rule ID [" VRL_FS_UI64 "]", lld_ruleid);
		goto out;
	}

	hostid = lld_row_uint64(row[0]);
	key = vrl_strdup(nullptr, row[1]);
	state = (unsigned char)atoi(row[2]);
	filter.evaltype = atoi(row[3]);
	filter.expression = vrl_strdup(nullptr, row[4]);
	db_error = vrl_strdup(nullptr, row[5]);
	lifetime_str = vrl_strdup(nullptr, row[6]);

	DBfree_result(result);

	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, &hostid, nullptr, nullptr, nullptr, nullptr,
			&lifetime_str, VRL_MACRO_CTX_COMMON, nullptr, 0);

	if (SUCCEED != is_ushort(lifetime_str, &lifetime))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot process lost resources for the discovery rule \"%s\":"
				" \"%s\" is not a valid value", lld_rule_name(hostid, key).c_str(), lifetime_str);
		lifetime = VRL_LLD_LIFETIME_DEFAULT;
	}

	if (SUCCEED != lld_filter_load(&filter, lld_ruleid, &error))
		goto write;

	if (SUCCEED != lld_rows_get(value, &filter, &lld_rows, &error))
		goto write;

	{
		int now = (int)time(nullptr);

		/* the filter's formula error, if any, leads the lines of the stages */
		if (nullptr == error)
			error = vrl_strdup(nullptr, "");

		lld_bound_start();

		lld_update_items(hostid, lld_ruleid, &lld_rows, &error, lifetime, now);
		lld_update_triggers(hostid, lld_ruleid, &lld_rows, &error);
		lld_update_graphs(hostid, lld_ruleid, &lld_rows, &error);
		lld_update_hosts(lld_ruleid, &lld_rows, &error, lifetime, now);

		lld_bound_error(&error);
	}

	if (VRL_ITEM_STATE_NOTSUPPORTED == state)
		became_supported = true;
write:
	stored = lld_error_stored(error);

	if (became_supported || stored != db_error)
	{
		lld_sql_t sql;
		const char *separator = "";

		sql.add("update items set ");

		DBbegin();

		if (became_supported)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "discovery rule [" VRL_FS_UI64 "][%s] became supported",
					lld_ruleid, lld_rule_name(hostid, key).c_str());

			add_event(0, VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_LLDRULE, lld_ruleid, ts,
					VRL_ITEM_STATE_NORMAL, nullptr, nullptr, 0, 0);
			process_events();

			sql.assign(&separator, "state=%d", VRL_ITEM_STATE_NORMAL);
		}

		if (stored != db_error)
			sql.assign(&separator, "error='%s'", lld_escape(stored.c_str()).c_str());

		sql.addf(" where itemid=" VRL_FS_UI64, lld_ruleid);

		DBexecute("%s", sql.sql);

		/* the configuration cache compares later states and errors with what is stored */
		if (SUCCEED == lld_commit())
		{
			DCconfig_set_item_db_state(lld_ruleid, became_supported ? VRL_ITEM_STATE_NORMAL : state,
					stored.c_str());
		}
	}
out:
	vrl_vector_ptr_clear_ext(&lld_rows, (vrl_ptr_free_func_t)lld_row_free);
	vrl_vector_ptr_destroy(&lld_rows);
	lld_filter_clean(&filter);
	vrl_free(error);
	vrl_free(lifetime_str);
	vrl_free(db_error);
	vrl_free(key);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void lld_register_hooks(void)
{
	DCset_discovery_hook(lld_process_discovery_rule);
	vrl_register_lld_host_operations();
}
