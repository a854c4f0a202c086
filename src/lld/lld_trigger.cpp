// The trigger stage of discovery: for each trigger prototype of the rule and each row the
// trigger made earlier is found through the items the item stage made for the row, or a
// new one is made; its expression is rewritten to point at the row's items, its texts get
// the row's macros, its dependencies follow the prototype's (checked for loops and depth
// against the whole dependency graph) and everything is written in one transaction.
// Called by lld_process_discovery_rule after the item stage.
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "common/key.h"
#include "common/values.h"
#include "db/db.h"
#include "events/macros.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

// Reads trigger prototypes and the triggers made from them into one stage object, numbers the
// functions in their expressions, and matches the two sides per row through an index of prototype
// and item ids. Rows then update or add triggers in memory, where flags record what changed.
// Validation takes back single changes or drops new triggers, and dependencies are then linked and
// tested on a graph in memory. Saving writes just what the flags of the marked triggers ask for.
// The order matters: functions are numbered before they are compared, and ids for new records are
// given out only while saving.
#define VRL_FLAG_LLD_TRIGGER_DISCOVERED __UINT64_C(0x1)
#define VRL_FLAG_LLD_TRIGGER_UPDATE_DESCRIPTION __UINT64_C(0x2)
#define VRL_FLAG_LLD_TRIGGER_UPDATE_EXPRESSION __UINT64_C(0x4)
#define VRL_FLAG_LLD_TRIGGER_UPDATE_TYPE __UINT64_C(0x8)
#define VRL_FLAG_LLD_TRIGGER_UPDATE_PRIORITY __UINT64_C(0x10)
#define VRL_FLAG_LLD_TRIGGER_UPDATE_COMMENTS __UINT64_C(0x20)
#define VRL_FLAG_LLD_TRIGGER_UPDATE_URL __UINT64_C(0x40)
// Mask of the column changes. An existing trigger with none of these bits gets no update
// statement, though its functions and dependencies may still be written.
#define VRL_FLAG_LLD_TRIGGER_UPDATE                                                                         \
	(VRL_FLAG_LLD_TRIGGER_UPDATE_DESCRIPTION | VRL_FLAG_LLD_TRIGGER_UPDATE_EXPRESSION |                 \
			VRL_FLAG_LLD_TRIGGER_UPDATE_TYPE | VRL_FLAG_LLD_TRIGGER_UPDATE_PRIORITY |           \
			VRL_FLAG_LLD_TRIGGER_UPDATE_COMMENTS | VRL_FLAG_LLD_TRIGGER_UPDATE_URL)

// Says that a prototype function has claimed this record for the current run. A function read from
// the database that stays unclaimed gets the delete flag instead.
#define VRL_FLAG_LLD_FUNCTION_DISCOVERED __UINT64_C(0x1)
#define VRL_FLAG_LLD_FUNCTION_UPDATE_ITEMID __UINT64_C(0x2)
#define VRL_FLAG_LLD_FUNCTION_UPDATE_FUNCTION __UINT64_C(0x4)
#define VRL_FLAG_LLD_FUNCTION_UPDATE_PARAMETER __UINT64_C(0x8)
#define VRL_FLAG_LLD_FUNCTION_UPDATE                                                                        \
	(VRL_FLAG_LLD_FUNCTION_UPDATE_ITEMID | VRL_FLAG_LLD_FUNCTION_UPDATE_FUNCTION |                      \
			VRL_FLAG_LLD_FUNCTION_UPDATE_PARAMETER)
// Kept outside the update mask because a function to delete goes into a list of ids and gets no
// update statement.
#define VRL_FLAG_LLD_FUNCTION_DELETE __UINT64_C(0x10)

// The two dependency flags replace each other: the code assigns them rather than adding them, so a
// dependency is either kept or deleted.
#define VRL_FLAG_LLD_DEPENDENCY_DISCOVERED __UINT64_C(0x1)
#define VRL_FLAG_LLD_DEPENDENCY_DELETE __UINT64_C(0x2)

/* references of the dependency check */
#define VRL_LLD_TRIGGER_DEPENDENCY_NORMAL 0
// A reference that this run adds. It is preferred when a loop or a deep chain has to be cut,
// because dropping it takes nothing out of the database.
#define VRL_LLD_TRIGGER_DEPENDENCY_NEW 1
// A reference already cut in the check. Later passes skip it, which is what lets a repeated pass
// get further than the one before.
#define VRL_LLD_TRIGGER_DEPENDENCY_DELETE 2

// Counted in steps from the node where a pass starts at level 0: level 32 is still accepted and
// level 33 is refused.
#define VRL_TRIGGER_DEPENDENCY_LEVELS_MAX 32

// The limits are compared with vrl_strlen_utf8, so they count characters and not bytes: a
// description of 255 characters passes and one of 256 is refused.
#define VRL_TRIGGER_DESCRIPTION_LEN 255
#define VRL_TRIGGER_COMMENTS_LEN 65535
#define VRL_TRIGGER_URL_LEN 255

/* the expansion errors of trigger expressions are short messages */
#define VRL_LLD_EXPRESSION_ERROR_LEN 64

/* ---- records ------------------------------------------------------------------------- */

struct lld_function_t
{
	// Id in the database, or 0 for a function made in this run until lld_triggers_save gives it
	// one.
	uint64_t functionid;
	// The N of {N} in the simplified expression. It is 0 until lld_expression_simplify meets the
	// function, and a function made in this run copies it from its prototype function.
	uint64_t index;
	uint64_t itemid;
	// Value before the change, kept so that a collision can restore it. It means something only
	// while the item update flag is set.
	uint64_t itemid_orig;
	char *function;
	// Stays null until the text changes, then owns the old text for a rollback.
	char *function_orig;
	char *parameter;
	char *parameter_orig;
	uint64_t flags;
};

struct lld_trigger_t;

// One edge from the trigger that owns the record to the trigger it depends on. The target is named
// by id, by record, or by both, so readers go through lld_dependency_triggerid_up.
struct lld_dependency_t
{
	// Id of the stored row, or 0 for a dependency that is still to be inserted. The graph check
	// and the saving both use 0 to recognise a new one.
	uint64_t triggerdepid;
	// Stays 0 when the target is itself new in this run, because it has no id yet; trigger_up then
	// carries the link.
	uint64_t triggerid_up;
	// Not owned. Set when the target is a discovered trigger of this run, and null for a plain
	// trigger or for a dependency that has only been read.
	lld_trigger_t *trigger_up;
	uint64_t flags;
};

// Allocated with new because it holds vectors. The plain new leaves the scalar fields unset, so
// the reader has to fill each of them.
struct lld_trigger_prototype_t
{
	uint64_t triggerid;
	char *description;
	char *expression;
	char *comments;
	char *url;
	// Used when a trigger is inserted. Existing triggers are not compared with it, so their own
	// status is left alone.
	unsigned char status;
	unsigned char type;
	unsigned char priority;
	std::vector<lld_function_t *> functions;
	std::vector<lld_dependency_t *> dependencies;
};

// An existing or a new trigger with its current values and, where a text was changed, the earlier
// one. It must be made with new and parentheses, which zero the ids, pointers and flags that later
// code tests.
struct lld_trigger_t
{
	// 0 marks a trigger made in this run. It gets its id in lld_triggers_save, and until then code
	// that tells new triggers apart must use the record's address.
	uint64_t triggerid;
	uint64_t parent_triggerid;
	char *description;
	char *description_orig;
	// Held in the {N} form after lld_expression_simplify, so that it can be compared with the
	// prototype's text although the function ids differ.
	char *expression;
	char *expression_orig;
	char *comments;
	char *comments_orig;
	char *url;
	char *url_orig;
	std::vector<lld_function_t *> functions;
	std::vector<lld_dependency_t *> dependencies;
	// The reverse of trigger_up, not owned. The graph check follows it to reach triggers of this
	// run that depend on this one, including those that have no id to query by.
	std::vector<lld_trigger_t *> dependents;
	uint64_t flags;
};

// Frees with vrl_free because these records come from vrl_calloc and hold no C++ members. A vector
// or string added to the struct would need new and delete instead.
static void lld_function_free(lld_function_t *function)
{
	vrl_free(function->function);
	vrl_free(function->function_orig);
	vrl_free(function->parameter);
	vrl_free(function->parameter_orig);
	vrl_free(function);
}

// Leaves trigger_up alone, since the target trigger belongs to the stage's list and is freed from
// there.
static void lld_dependency_free(lld_dependency_t *dependency)
{
	vrl_free(dependency);
}

static void lld_trigger_prototype_free(lld_trigger_prototype_t *prototype)
{
	lld_free_all(prototype->functions, lld_function_free);
	lld_free_all(prototype->dependencies, lld_dependency_free);
	vrl_free(prototype->description);
	vrl_free(prototype->expression);
	vrl_free(prototype->comments);
	vrl_free(prototype->url);
	delete prototype;
}

// Does not follow dependents or trigger_up. Triggers can therefore be freed in list order even
// when they point at each other.
static void lld_trigger_free(lld_trigger_t *trigger)
{
	lld_free_all(trigger->functions, lld_function_free);
	lld_free_all(trigger->dependencies, lld_dependency_free);
	vrl_free(trigger->description);
	vrl_free(trigger->description_orig);
	vrl_free(trigger->expression);
	vrl_free(trigger->expression_orig);
	vrl_free(trigger->comments);
	vrl_free(trigger->comments_orig);
	vrl_free(trigger->url);
	vrl_free(trigger->url_orig);
	delete trigger;
}

/* (prototype id, item id) -> the trigger made from the prototype on that item */
typedef std::pair<uint64_t, uint64_t> lld_items_triggers_key_t;
// The key is a pair of ids, for which the standard library has no hash, so the map needs one named
// explicitly.
typedef lld_pair_hash_t lld_items_triggers_hash_t;

typedef std::unordered_map<lld_items_triggers_key_t, lld_trigger_t *, lld_items_triggers_hash_t>
		lld_items_triggers_t;

/* everything one run of the stage holds; freed on every way out */
struct lld_trigger_stage_t
{
	uint64_t hostid;
	const vrl_vector_ptr_t *lld_rows;
	char **error;

	std::vector<lld_trigger_prototype_t *> prototypes;
	std::vector<lld_trigger_t *> triggers;
	std::vector<lld_proto_item_t> items;
	lld_items_triggers_t items_triggers;

	// Runs on the early exits of lld_update_triggers as well, when the lists may be empty or
	// partly filled.
	~lld_trigger_stage_t()
	{
		lld_free_all(triggers, lld_trigger_free);
		lld_free_all(prototypes, lld_trigger_prototype_free);
	}
};

// Binary search, so the list must be sorted by triggerid. A list of triggers stops being sorted
// once new ones with id 0 are appended, and has to be sorted again before it is searched.
template <typename T> static T *find_by_triggerid(const std::vector<T *> &list, uint64_t triggerid)
{
	auto it = std::lower_bound(list.begin(), list.end(), triggerid,
			[](const T *t, uint64_t id) { return t->triggerid < id; });

	return (it != list.end() && (*it)->triggerid == triggerid) ? *it : nullptr;
}

/* new triggers (id 0) first, in the order they were made */
static void lld_triggers_sort(std::vector<lld_trigger_t *> &triggers)
{
	// The sort must be stable: new triggers all compare equal with id 0, and their order decides
	// which ids they get and the order in which they are checked.
	std::stable_sort(triggers.begin(), triggers.end(),
			[](const lld_trigger_t *a, const lld_trigger_t *b) { return a->triggerid < b->triggerid; });
}

// The test that later steps use to decide whether a trigger takes part. Clearing the flag is how a
// trigger is dropped without removing its record.
static bool lld_trigger_marked(const lld_trigger_t *trigger)
{
	return 0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_DISCOVERED);
}

/* ---- expressions ---------------------------------------------------------------------- */

static const lld_function_t *lld_function_by_index(const std::vector<lld_function_t *> &functions, uint64_t index)
{
	// Fallback for a function that is not claimed. Two records can share an index when a claimed
	// one was added beside an older one, and the claimed one must win so that the expression
	// describes the new state.
	const lld_function_t *any = nullptr;

	for (const lld_function_t *function : functions)
	{
		if (function->index != index)
			continue;

		if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_DISCOVERED))
			return function;

		if (nullptr == any)
			any = function;
	}

	return any;
}

/*
 * Walks an expression: user macros are copied whole, a number in braces is given to
 * replace() (which returns false to keep it as written), everything else is copied.
 */
template <typename F> static std::string lld_expression_walk(const char *expression, F replace)
{
	// Shared by all rewrites of expressions. The callback appends its own replacement to out, so
	// it must append nothing when it returns false, or the original text would follow the
	// replacement.
	std::string out;
	const char *p = expression;

	while ('\0' != *p)
	{
		if ('{' != *p)
		{
			out.push_back(*p++);
			continue;
		}

		// User macros are handled before numbers because their context may hold text such as {12},
		// which must not be taken for a function.
		if ('$' == p[1])
		{
			int macro_r, context_l, context_r;

			if (SUCCEED == vrl_user_macro_parse(p, &macro_r, &context_l, &context_r))
			{
				// macro_r is the offset of the closing brace, so the macro is macro_r + 1 bytes
				// long.
				out.append(p, (size_t)macro_r + 1);
				p += macro_r + 1;
				continue;
			}

			// Not a valid macro: only the brace is copied, and the walk goes on from the dollar
			// sign.
			out.push_back(*p++);
			continue;
		}

		const char *q = p + 1;
		uint64_t id;

		while (0 != isdigit((unsigned char)*q))
			q++;

		// Needs at least one digit, a closing brace right after the digits and a value that fits
		// 64 bits. {12} gives id 12, while {}, {12a} and a number that is too large stay as
		// written.
		if (q != p + 1 && '}' == *q && SUCCEED == is_uint64_n(p + 1, (size_t)(q - p - 1), &id) &&
				replace(id, out))
		{
			p = q + 1;
			continue;
		}

		out.push_back(*p++);
	}

	return out;
}

/* {functionid} -> {N}, the functions numbered in the order they are first met */
static void lld_expression_simplify(char **expression, std::vector<lld_function_t *> &functions)
{
	// Example: {105}>5 and {98}<{105} becomes {1}>5 and {2}<{1}. Numbering by first use and not by
	// id makes a prototype and its triggers agree although their function ids differ.
	uint64_t next_index = 0;
	std::string out = lld_expression_walk(*expression, [&](uint64_t id, std::string &text) {
		// Relies on the list being sorted by functionid, which lld_functions_get does. An id that
		// is not in the list stays in the text unchanged.
		auto it = std::lower_bound(functions.begin(), functions.end(), id,
				[](const lld_function_t *f, uint64_t v) { return f->functionid < v; });

		if (it == functions.end() || (*it)->functionid != id)
			return false;

		// An index that is already set is used again, so repeated uses of a function share one
		// number.
		if (0 == (*it)->index)
			(*it)->index = ++next_index;

		text += "{" + std::to_string((*it)->index) + "}";
		return true;
	});

	vrl_free(*expression);
	*expression = vrl_strdup(nullptr, out.c_str());
}

/* the form two triggers are compared in: {N} -> itemid:function(parameter) */
static std::string lld_expression_expand(const char *expression, const std::vector<lld_function_t *> &functions)
{
	// Example: {1}>5 with a function last, parameter 0 and item 200 becomes 200:last(0)>5. Numbers
	// and ids differ between triggers, but this form is equal when items, functions and the
	// remaining text are equal.
	return lld_expression_walk(expression, [&](uint64_t index, std::string &text) {
		const lld_function_t *function = lld_function_by_index(functions, index);

		if (nullptr == function)
			return false;

		text += std::to_string(function->itemid) + ":" + function->function + "(" + function->parameter + ")";
		return true;
	});
}

/* {N} -> {functionid}, the form that is stored */
static std::string lld_expression_create(const char *expression, const std::vector<lld_function_t *> &functions)
{
	// Example: {1}>5 becomes {105}>5 when function 1 has id 105. The functions must have their ids
	// by now, since one without an id would be written as {0}.
	return lld_expression_walk(expression, [&](uint64_t index, std::string &text) {
		const lld_function_t *function = lld_function_by_index(functions, index);

		if (nullptr == function)
			return false;

		text += "{" + std::to_string(function->functionid) + "}";
		return true;
	});
}

/* ---- reading ---------------------------------------------------------------------------- */

static void lld_trigger_prototypes_get(lld_trigger_stage_t *stage, uint64_t lld_ruleid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	// The join yields one row for each function on an item prototype of the rule, so distinct is
	// needed to get a trigger with several functions once.
	result = DBselect("select distinct t.triggerid,t.description,t.expression,t.status,t.type,t.priority,t.comments,"
			"t.url"
			" from triggers t,functions f,items i,item_discovery id"
			" where t.triggerid=f.triggerid"
				" and f.itemid=i.itemid"
				" and i.itemid=id.itemid"
				" and id.parent_itemid=" VRL_FS_UI64,
			lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
	{
		lld_trigger_prototype_t *prototype = new lld_trigger_prototype_t;

		prototype->triggerid = lld_row_uint64(row[0]);
		prototype->description = vrl_strdup(nullptr, row[1]);
		prototype->expression = vrl_strdup(nullptr, row[2]);
		prototype->status = (unsigned char)atoi(row[3]);
		prototype->type = (unsigned char)atoi(row[4]);
		prototype->priority = (unsigned char)atoi(row[5]);
		prototype->comments = vrl_strdup(nullptr, row[6]);
		prototype->url = vrl_strdup(nullptr, row[7]);

		stage->prototypes.push_back(prototype);
	}

	DBfree_result(result);

	// find_by_triggerid searches this list by bisection from here on.
	std::sort(stage->prototypes.begin(), stage->prototypes.end(),
			[](const lld_trigger_prototype_t *a, const lld_trigger_prototype_t *b) {
				return a->triggerid < b->triggerid;
			});
}

static void lld_triggers_get(lld_trigger_stage_t *stage)
{
	std::vector<uint64_t> protoids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql;

	for (const lld_trigger_prototype_t *prototype : stage->prototypes)
		protoids.push_back(prototype->triggerid);

	// Finds the triggers through their link to the prototype, so a renamed trigger or one with a
	// changed expression is still recognised as made from it.
	sql.add("select td.parent_triggerid,t.triggerid,t.description,t.expression,t.type,t.priority,t.comments,t.url"
			" from triggers t,trigger_discovery td"
			" where t.triggerid=td.triggerid"
				" and");
	sql.cond("td.parent_triggerid", protoids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		const lld_trigger_prototype_t *prototype;
		lld_trigger_t *trigger;

		if (nullptr == (prototype = find_by_triggerid(stage->prototypes, lld_row_uint64(row[0]))))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		// The parentheses zero the flags, the original texts and the other scalar fields, which
		// the code below relies on.
		trigger = new lld_trigger_t();
		trigger->parent_triggerid = prototype->triggerid;
		trigger->triggerid = lld_row_uint64(row[1]);
		trigger->description = vrl_strdup(nullptr, row[2]);
		trigger->expression = vrl_strdup(nullptr, row[3]);
		trigger->comments = vrl_strdup(nullptr, row[6]);
		trigger->url = vrl_strdup(nullptr, row[7]);

		// Type and priority contain no macros, so they can be compared here already. The new value
		// is not stored in the record, because the saving takes it from the prototype.
		if ((unsigned char)atoi(row[4]) != prototype->type)
			trigger->flags |= VRL_FLAG_LLD_TRIGGER_UPDATE_TYPE;

		if ((unsigned char)atoi(row[5]) != prototype->priority)
			trigger->flags |= VRL_FLAG_LLD_TRIGGER_UPDATE_PRIORITY;

		stage->triggers.push_back(trigger);
	}

	DBfree_result(result);

	// lld_dependencies_get looks triggers up by id and needs this order.
	lld_triggers_sort(stage->triggers);
}

/* the functions of the owners (prototypes or triggers by id), each list sorted by id */
static void lld_functions_get(const std::unordered_map<uint64_t, std::vector<lld_function_t *> *> &owners)
{
	// Fills the lists through pointers, so the same code serves prototypes, discovered triggers
	// and the triggers read for the collision check. The owners must stay in place while this
	// runs.
	std::vector<uint64_t> triggerids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql;

	if (owners.empty())
		return;

	for (const auto &owner : owners)
		triggerids.push_back(owner.first);

	std::sort(triggerids.begin(), triggerids.end());

	sql.add("select functionid,triggerid,itemid,function,parameter from functions where");
	sql.cond("triggerid", triggerids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		auto owner = owners.find(lld_row_uint64(row[1]));

		if (owner == owners.end())
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		// Zeroed memory gives index 0, meaning not numbered yet, and null original texts, meaning
		// not changed.
		lld_function_t *function = (lld_function_t *)vrl_calloc(nullptr, 1, sizeof(lld_function_t));

		function->functionid = lld_row_uint64(row[0]);
		function->itemid = lld_row_uint64(row[2]);
		function->function = vrl_strdup(nullptr, row[3]);
		function->parameter = vrl_strdup(nullptr, row[4]);

		owner->second->push_back(function);
	}

	DBfree_result(result);

	for (const auto &owner : owners)
	{
		// lld_expression_simplify finds functions by bisection on this order.
		std::sort(owner.second->begin(), owner.second->end(),
				[](const lld_function_t *a, const lld_function_t *b) { return a->functionid < b->functionid; });
	}
}

static void lld_dependencies_get(lld_trigger_stage_t *stage)
{
	std::vector<uint64_t> triggerids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql;

	// Prototypes and discovered triggers live in the same table and share one id space, so a
	// single query can read the dependencies of both.
	for (const lld_trigger_prototype_t *prototype : stage->prototypes)
		triggerids.push_back(prototype->triggerid);

	for (const lld_trigger_t *trigger : stage->triggers)
		triggerids.push_back(trigger->triggerid);

	std::sort(triggerids.begin(), triggerids.end());

	sql.add("select triggerdepid,triggerid_down,triggerid_up from trigger_depends where");
	sql.cond("triggerid_down", triggerids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t triggerid_down = lld_row_uint64(row[1]);
		std::vector<lld_dependency_t *> *owner;
		lld_trigger_prototype_t *prototype;
		lld_trigger_t *trigger;

		// The owner is decided by which list holds the dependent trigger's id. Both lists must be
		// sorted at this point.
		if (nullptr != (prototype = find_by_triggerid(stage->prototypes, triggerid_down)))
			owner = &prototype->dependencies;
		else if (nullptr != (trigger = find_by_triggerid(stage->triggers, triggerid_down)))
			owner = &trigger->dependencies;
		else
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		// trigger_up stays null here, even if the target is a trigger of this stage;
		// lld_trigger_dependency_make fills it in.
		lld_dependency_t *dependency = (lld_dependency_t *)vrl_calloc(nullptr, 1, sizeof(lld_dependency_t));

		dependency->triggerdepid = lld_row_uint64(row[0]);
		dependency->triggerid_up = lld_row_uint64(row[2]);
		owner->push_back(dependency);
	}

	DBfree_result(result);

	auto by_id = [](const lld_dependency_t *a, const lld_dependency_t *b) { return a->triggerdepid < b->triggerdepid; };

	for (lld_trigger_prototype_t *prototype : stage->prototypes)
		std::sort(prototype->dependencies.begin(), prototype->dependencies.end(), by_id);

	for (lld_trigger_t *trigger : stage->triggers)
		std::sort(trigger->dependencies.begin(), trigger->dependencies.end(), by_id);
}

static void lld_items_get(lld_trigger_stage_t *stage)
{
	std::vector<uint64_t> protoids;
	lld_sql_t sql;

	for (const lld_trigger_prototype_t *prototype : stage->prototypes)
		protoids.push_back(prototype->triggerid);

	// Takes every item the prototypes' functions use, once each. lld_functions_make later turns
	// these ids into the items of a row.
	sql.add("select distinct i.itemid,i.flags from items i,functions f where i.itemid=f.itemid and");
	sql.cond("f.triggerid", protoids);

	lld_proto_items_select(sql.sql, stage->items);
}

/* ---- making ------------------------------------------------------------------------------ */

static void lld_items_triggers_add(lld_items_triggers_t &index, lld_trigger_t *trigger)
{
	for (const lld_function_t *function : trigger->functions)
	{
		// A function about to be deleted no longer ties the trigger to its item.
		if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_DELETE))
			continue;

		// A trigger is entered under each of its items: one from prototype 70 on items 201 and 202
		// gets the keys (70,201) and (70,202). emplace keeps the first entry, so a later trigger
		// with the same key does not replace it.
		index.emplace(lld_items_triggers_key_t{trigger->parent_triggerid, function->itemid}, trigger);
	}
}

/* the first trigger made from the prototype on one of the row's items, in link order */
static lld_trigger_t *lld_trigger_get(uint64_t parent_triggerid, const lld_items_triggers_t &index,
		const vrl_vector_ptr_t *item_links)
{
	for (int i = 0; i < item_links->values_num; i++)
	{
		const lld_item_link_t *item_link = (const lld_item_link_t *)item_links->values[i];
		// A match on one item is enough. A trigger over several items is therefore still found
		// when some of the row's items are new.
		auto found = index.find({parent_triggerid, item_link->itemid});

		if (found != index.end())
			return found->second;
	}

	return nullptr;
}

static char *lld_trigger_text_make(const char *text, const lld_row_t *lld_row)
{
	// Works on a copy because the prototype's text is used again for the next row. Trimming comes
	// after the macros, since a macro value can bring blanks to the ends. The caller owns the
	// result.
	char *value = vrl_strdup(nullptr, text);

	substitute_discovery_macros(&value, &lld_row->jp_row, 0, nullptr, 0);
	vrl_lrtrim(value, VRL_LLD_TRIM_CHARS);

	return value;
}

/* a new value of a text of an existing trigger, keeping the old one for a rollback */
static void lld_trigger_text_update(char **field, char **field_orig, char *value, uint64_t *flags, uint64_t flag)
{
	// Takes ownership of value: it is either freed here or becomes the field.
	if (0 == strcmp(*field, value))
	{
		vrl_free(value);
		return;
	}

	// The first original is the one to keep. For a text going from A to B to C, A stays as the
	// original and B is freed.
	if (nullptr == *field_orig)
		*field_orig = *field;
	else
		vrl_free(*field);

	*field = value;
	*flags |= flag;
}

/* the functions of the prototype on the row's items; FAIL when an item has no counterpart */
static int lld_functions_make(const lld_trigger_stage_t *stage, const lld_trigger_prototype_t *prototype,
		const lld_row_t *lld_row, lld_trigger_t *trigger)
{
	// Pairs functions by their number in the expression, not by id. A failure part of the way
	// leaves earlier changes in the record, and the caller then returns before it marks the
	// trigger.
	for (const lld_function_t *proto_function : prototype->functions)
	{
		lld_function_t *function = nullptr;
		uint64_t itemid;

		if (SUCCEED != lld_proto_item_resolve(stage->items, proto_function->itemid, lld_row, &itemid))
			return FAIL;

		for (lld_function_t *f : trigger->functions)
		{
			// The flag check lets each existing function be claimed once, so two prototype
			// functions with the same index do not end up on one record.
			if (0 == (f->flags & VRL_FLAG_LLD_FUNCTION_DISCOVERED) && f->index == proto_function->index)
			{
				function = f;
				break;
			}
		}

		if (nullptr != function)
		{
			// The item differs when the row's item was made anew or the prototype function moved
			// to another item. The function row keeps its id, so the stored expression can stay as
			// it is.
			if (function->itemid != itemid)
			{
				function->itemid_orig = function->itemid;
				function->itemid = itemid;
				function->flags |= VRL_FLAG_LLD_FUNCTION_UPDATE_ITEMID;
			}

			if (0 != strcmp(function->function, proto_function->function))
			{
				function->function_orig = function->function;
				function->function = vrl_strdup(nullptr, proto_function->function);
				function->flags |= VRL_FLAG_LLD_FUNCTION_UPDATE_FUNCTION;
			}

			if (0 != strcmp(function->parameter, proto_function->parameter))
			{
				function->parameter_orig = function->parameter;
				function->parameter = vrl_strdup(nullptr, proto_function->parameter);
				function->flags |= VRL_FLAG_LLD_FUNCTION_UPDATE_PARAMETER;
			}
		}
		else
		{
			// The prototype has a function number that the trigger lacks. The new record takes
			// that number, so that {N} in the prototype's expression resolves to it.
			function = (lld_function_t *)vrl_calloc(nullptr, 1, sizeof(lld_function_t));
			function->index = proto_function->index;
			function->itemid = itemid;
			function->function = vrl_strdup(nullptr, proto_function->function);
			function->parameter = vrl_strdup(nullptr, proto_function->parameter);
			trigger->functions.push_back(function);
		}

		function->flags |= VRL_FLAG_LLD_FUNCTION_DISCOVERED;
	}

	// What no prototype function claimed is left over from an earlier form of the prototype.
	for (lld_function_t *function : trigger->functions)
	{
		if (0 == (function->flags & VRL_FLAG_LLD_FUNCTION_DISCOVERED))
			function->flags |= VRL_FLAG_LLD_FUNCTION_DELETE;
	}

	return SUCCEED;
}

static void lld_trigger_make(lld_trigger_stage_t *stage, const lld_trigger_prototype_t *prototype,
		const lld_row_t *lld_row)
{
	lld_trigger_t *trigger = lld_trigger_get(prototype->triggerid, stage->items_triggers, &lld_row->item_links);
	// The expression is prepared before the trigger is touched, because its macros can fail. An
	// existing trigger then keeps its old state and stays unmarked, and no new one is added.
	char *expression = vrl_strdup(nullptr, prototype->expression);
	char err[VRL_LLD_EXPRESSION_ERROR_LEN];

	if (SUCCEED != substitute_discovery_macros(&expression, &lld_row->jp_row, VRL_LLD_MACRO_NUMERIC, err,
			sizeof(err)))
	{
		lld_error_add(stage->error, "Cannot %s trigger: %s.\n", nullptr != trigger ? "update" : "create", err);
		vrl_free(expression);
		return;
	}

	if (nullptr == trigger)
	{
		// The new trigger takes over the expression buffer. It is not put into items_triggers
		// here; the index is rebuilt before dependencies are linked.
		trigger = new lld_trigger_t();
		trigger->parent_triggerid = prototype->triggerid;
		trigger->expression = expression;
		trigger->description = lld_trigger_text_make(prototype->description, lld_row);
		trigger->comments = lld_trigger_text_make(prototype->comments, lld_row);
		trigger->url = lld_trigger_text_make(prototype->url, lld_row);

		stage->triggers.push_back(trigger);
	}
	else
	{
		lld_trigger_text_update(&trigger->description, &trigger->description_orig,
				lld_trigger_text_make(prototype->description, lld_row), &trigger->flags,
				VRL_FLAG_LLD_TRIGGER_UPDATE_DESCRIPTION);
		// Both expressions are in the {N} form, so a difference in function ids alone does not
		// count as a change. The call also takes over the expression buffer.
		lld_trigger_text_update(&trigger->expression, &trigger->expression_orig, expression, &trigger->flags,
				VRL_FLAG_LLD_TRIGGER_UPDATE_EXPRESSION);
		lld_trigger_text_update(&trigger->comments, &trigger->comments_orig,
				lld_trigger_text_make(prototype->comments, lld_row), &trigger->flags,
				VRL_FLAG_LLD_TRIGGER_UPDATE_COMMENTS);
		lld_trigger_text_update(&trigger->url, &trigger->url_orig, lld_trigger_text_make(prototype->url, lld_row),
				&trigger->flags, VRL_FLAG_LLD_TRIGGER_UPDATE_URL);
	}

	/* an item the item stage did not make for the row: no trigger for it, no message */
	if (SUCCEED != lld_functions_make(stage, prototype, lld_row, trigger))
		return;

	// Set last, when all functions have been resolved. Validation, dependencies and saving skip a
	// trigger without it, so a half-made one is not written.
	trigger->flags |= VRL_FLAG_LLD_TRIGGER_DISCOVERED;
}

/* what a new trigger takes in the configuration cache: its records, its functions, and the
 * texts the cache keeps (the stored expression names each function by its id) */
static vrl_dc_size_t lld_trigger_cache_size(const lld_trigger_t *trigger)
{
	vrl_dc_size_t size = {};

	DCconfig_size_add(&size, VRL_DC_SIZE_TRIGGER, 1);
	DCconfig_size_add(&size, VRL_DC_SIZE_TRIGDEP, trigger->dependencies.empty() ? 0 : 1);
	DCconfig_size_add(&size, VRL_DC_SIZE_FUNCTION, trigger->functions.size());
	DCconfig_size_add_text(&size, strlen(VRL_NULL2EMPTY_STR(trigger->description)));
	// The text still has the short {N} form. The longest possible id is added for each function,
	// so the estimate also covers the stored form.
	DCconfig_size_add_text(&size, strlen(VRL_NULL2EMPTY_STR(trigger->expression)) +
			VRL_MAX_UINT64_LEN * trigger->functions.size());

	for (const lld_function_t *function : trigger->functions)
		DCconfig_size_add_text(&size, strlen(VRL_NULL2EMPTY_STR(function->parameter)));

	return size;
}

/* ---- validation ---------------------------------------------------------------------------- */

static void lld_trigger_reject(lld_trigger_t *trigger, char **field, char **field_orig, uint64_t flag)
{
	// An existing trigger gives up just this field and keeps its other changes. A new one has no
	// earlier value to fall back on, so the whole trigger is dropped.
	if (0 != trigger->triggerid)
		lld_field_str_rollback(field, field_orig, &trigger->flags, flag);
	else
		trigger->flags &= ~VRL_FLAG_LLD_TRIGGER_DISCOVERED;
}

static void lld_validate_trigger_field(lld_trigger_t *trigger, char **field, char **field_orig, uint64_t flag,
		size_t max_len, char **error)
{
	if (!lld_trigger_marked(trigger))
		return;

	// An existing trigger is checked only for a field that changed in this run. The stored value
	// was not replaced and is not judged again.
	if (0 != trigger->triggerid && 0 == (trigger->flags & flag))
		return;

	if (SUCCEED != vrl_is_utf8(*field))
	{
		// Repaired before it goes into the message, so that the message itself is valid UTF-8. The
		// repaired value is not saved, because the field is rejected below.
		vrl_replace_invalid_utf8(*field);
		lld_error_add(error, "Cannot %s trigger: value \"%s\" has invalid UTF-8 sequence.\n",
				0 != trigger->triggerid ? "update" : "create", *field);
	}
	else if (vrl_strlen_utf8(*field) > max_len)
	{
		lld_error_add(error, "Cannot %s trigger: value \"%s\" is too long.\n",
				0 != trigger->triggerid ? "update" : "create", *field);
	}
	else
		return;

	lld_trigger_reject(trigger, field, field_orig, flag);
}

// Finds changes that the expression text does not show. When a function moves from item 200 to
// item 201, {1}>5 stays the same while the compared form changes.
static bool lld_trigger_functions_changed(const lld_trigger_t *trigger)
{
	for (const lld_function_t *function : trigger->functions)
	{
		if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_DISCOVERED) &&
				(0 == function->functionid || 0 != (function->flags & VRL_FLAG_LLD_FUNCTION_UPDATE)))
		{
			return true;
		}

		if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_DELETE))
			return true;
	}

	return false;
}

/* a trigger that equals another trigger of the host keeps what it had, or is not made */
static void lld_trigger_collides(lld_trigger_t *trigger, char **error)
{
	// Written before the rollback, so that the message shows the description that collided.
	lld_error_add(error, "Cannot %s trigger: trigger \"%s\" already exists.\n",
			0 != trigger->triggerid ? "update" : "create", trigger->description);

	if (0 == trigger->triggerid)
	{
		trigger->flags &= ~VRL_FLAG_LLD_TRIGGER_DISCOVERED;
		return;
	}

	// Description, expression and functions together make up the identity that is compared, so
	// they go back as a group. Changes of type, priority, comments and url stay.
	lld_field_str_rollback(&trigger->description, &trigger->description_orig, &trigger->flags,
			VRL_FLAG_LLD_TRIGGER_UPDATE_DESCRIPTION);
	lld_field_str_rollback(&trigger->expression, &trigger->expression_orig, &trigger->flags,
			VRL_FLAG_LLD_TRIGGER_UPDATE_EXPRESSION);

	for (lld_function_t *function : trigger->functions)
	{
		if (0 == function->functionid)
		{
			// Without the flag the function is not inserted, and lookups by index prefer a claimed
			// record with the same number.
			function->flags &= ~VRL_FLAG_LLD_FUNCTION_DISCOVERED;
			continue;
		}

		lld_field_uint64_rollback(&function->itemid, &function->itemid_orig, &function->flags,
				VRL_FLAG_LLD_FUNCTION_UPDATE_ITEMID);
		lld_field_str_rollback(&function->function, &function->function_orig, &function->flags,
				VRL_FLAG_LLD_FUNCTION_UPDATE_FUNCTION);
		lld_field_str_rollback(&function->parameter, &function->parameter_orig, &function->flags,
				VRL_FLAG_LLD_FUNCTION_UPDATE_PARAMETER);
		// The restored expression still refers to this function, so its row has to stay.
		function->flags &= ~VRL_FLAG_LLD_FUNCTION_DELETE;
	}
}

static void lld_triggers_validate(lld_trigger_stage_t *stage)
{
	std::vector<std::string> descriptions;
	std::vector<uint64_t> triggerids;
	std::unordered_map<std::string, std::vector<lld_trigger_t *>> by_description;

	for (lld_trigger_t *trigger : stage->triggers)
	{
		// The fields are checked before the search for collisions, because a rejected description
		// goes back to its old text and must be compared in that form.
		lld_validate_trigger_field(trigger, &trigger->description, &trigger->description_orig,
				VRL_FLAG_LLD_TRIGGER_UPDATE_DESCRIPTION, VRL_TRIGGER_DESCRIPTION_LEN, stage->error);
		lld_validate_trigger_field(trigger, &trigger->comments, &trigger->comments_orig,
				VRL_FLAG_LLD_TRIGGER_UPDATE_COMMENTS, VRL_TRIGGER_COMMENTS_LEN, stage->error);
		lld_validate_trigger_field(trigger, &trigger->url, &trigger->url_orig, VRL_FLAG_LLD_TRIGGER_UPDATE_URL,
				VRL_TRIGGER_URL_LEN, stage->error);
	}

	for (lld_trigger_t *trigger : stage->triggers)
	{
		if (!lld_trigger_marked(trigger))
			continue;

		// Existing triggers of this run are left out of the query below: their stored form may be
		// about to change, and they would otherwise match themselves.
		if (0 != trigger->triggerid)
			triggerids.push_back(trigger->triggerid);

		by_description[trigger->description].push_back(trigger);

		// Only a new or changed identity can cause a new collision, so other descriptions are not
		// queried. When nothing changed, the database is not read at all.
		if (0 == trigger->triggerid ||
				0 != (trigger->flags & (VRL_FLAG_LLD_TRIGGER_UPDATE_DESCRIPTION |
				VRL_FLAG_LLD_TRIGGER_UPDATE_EXPRESSION)) || lld_trigger_functions_changed(trigger))
		{
			descriptions.push_back(trigger->description);
		}
	}

	if (descriptions.empty())
		return;

	std::sort(descriptions.begin(), descriptions.end());
	descriptions.erase(std::unique(descriptions.begin(), descriptions.end()), descriptions.end());
	std::sort(triggerids.begin(), triggerids.end());

	std::vector<const char *> values;
	lld_sql_t sql(8192);
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<lld_trigger_t *> db_triggers;
	std::unordered_map<uint64_t, std::vector<lld_function_t *> *> owners;

	// The pointers refer to the strings in descriptions, so that vector must not change until the
	// condition has been built.
	for (const std::string &description : descriptions)
		values.push_back(description.c_str());

	// Restricted to the host and to the descriptions in question. The expressions are compared in
	// memory, because the stored text holds function ids that differ between equal triggers.
	sql.addf("select distinct t.triggerid,t.description,t.expression"
			" from triggers t,functions f,items i"
			" where t.triggerid=f.triggerid"
				" and f.itemid=i.itemid"
				" and i.hostid=" VRL_FS_UI64
				" and", stage->hostid);
	sql.str_cond("t.description", values);

	if (!triggerids.empty())
	{
		sql.add(" and not");
		sql.cond("t.triggerid", triggerids);
	}

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		lld_trigger_t *db_trigger = new lld_trigger_t();

		db_trigger->triggerid = lld_row_uint64(row[0]);
		db_trigger->description = vrl_strdup(nullptr, row[1]);
		db_trigger->expression = vrl_strdup(nullptr, row[2]);
		db_triggers.push_back(db_trigger);
		owners[db_trigger->triggerid] = &db_trigger->functions;
	}

	DBfree_result(result);

	lld_functions_get(owners);

	for (lld_trigger_t *db_trigger : db_triggers)
	{
		// Brings the stored expression from {functionid} to {N}, which lld_expression_expand needs
		// to find the functions.
		lld_expression_simplify(&db_trigger->expression, db_trigger->functions);

		auto candidates = by_description.find(db_trigger->description);

		if (candidates == by_description.end())
			continue;

		std::string expanded = lld_expression_expand(db_trigger->expression, db_trigger->functions);

		for (lld_trigger_t *trigger : candidates->second)
		{
			// The map was filled before any collision was handled. An earlier round may have
			// dropped this trigger or rolled its description back, so both are tested again.
			if (!lld_trigger_marked(trigger) || 0 != strcmp(trigger->description, db_trigger->description))
				continue;

			if (expanded != lld_expression_expand(trigger->expression, trigger->functions))
				continue;

			lld_trigger_collides(trigger, stage->error);
			break;
		}
	}

	lld_free_all(db_triggers, lld_trigger_free);
}

/* ---- dependencies ---------------------------------------------------------------------------- */

static bool lld_dependency_kept(const lld_dependency_t *dependency)
{
	return 0 != (dependency->flags & VRL_FLAG_LLD_DEPENDENCY_DISCOVERED);
}

/* the first dependency not yet kept on the trigger of that id, or a new one */
static lld_dependency_t *lld_trigger_dependency_keep(lld_trigger_t *trigger, uint64_t triggerid_up)
{
	lld_dependency_t *dependency;

	for (lld_dependency_t *d : trigger->dependencies)
	{
		// Claims a stored dependency instead of making a second row for the same target. A record
		// found or made here has no flag yet, and the caller must set it, or it would count as not
		// kept.
		if (!lld_dependency_kept(d) && d->triggerid_up == triggerid_up)
			return d;
	}

	dependency = (lld_dependency_t *)vrl_calloc(nullptr, 1, sizeof(lld_dependency_t));
	dependency->triggerid_up = triggerid_up;
	trigger->dependencies.push_back(dependency);

	return dependency;
}

static void lld_trigger_dependency_make(lld_trigger_stage_t *stage)
{
	const vrl_vector_ptr_t *lld_rows = stage->lld_rows;
	bool any = false;

	for (const lld_trigger_prototype_t *prototype : stage->prototypes)
	{
		if (!prototype->dependencies.empty())
			any = true;
	}

	/* without dependencies on any prototype the discovered ones are left as they are */
	if (!any)
		return;

	// The earlier index lacks the triggers made in this run and holds ones that were not marked.
	// It is rebuilt from marked triggers, so that no dependency points to a trigger that will not
	// be saved.
	stage->items_triggers.clear();

	for (lld_trigger_t *trigger : stage->triggers)
	{
		if (lld_trigger_marked(trigger))
			lld_items_triggers_add(stage->items_triggers, trigger);
	}

	for (const lld_trigger_prototype_t *prototype : stage->prototypes)
	{
		if (prototype->dependencies.empty())
			continue;

		for (int i = 0; i < lld_rows->values_num; i++)
		{
			const lld_row_t *lld_row = (const lld_row_t *)lld_rows->values[i];
			lld_trigger_t *trigger = lld_trigger_get(prototype->triggerid, stage->items_triggers,
					&lld_row->item_links);

			if (nullptr == trigger)
				continue;

			for (const lld_dependency_t *proto_dependency : prototype->dependencies)
			{
				lld_dependency_t *dependency;
				lld_trigger_t *trigger_up;

				// The target decides the kind of link: a prototype stands for the trigger made
				// from it on the same row, any other id is used directly.
				if (nullptr == find_by_triggerid(stage->prototypes, proto_dependency->triggerid_up))
				{
					/* a plain trigger: the same dependency for every discovered one */
					dependency = lld_trigger_dependency_keep(trigger, proto_dependency->triggerid_up);
					dependency->flags = VRL_FLAG_LLD_DEPENDENCY_DISCOVERED;
					continue;
				}

				if (nullptr == (trigger_up = lld_trigger_get(proto_dependency->triggerid_up, stage->items_triggers,
						&lld_row->item_links)))
				{
					lld_error_add(stage->error, "Cannot create dependency on trigger \"%s\".\n",
							trigger->description);
					continue;
				}

				// A target without id cannot be matched with a stored dependency, so a new record
				// is always needed. Its triggerid_up stays 0 and the link is the pointer alone.
				if (0 == trigger_up->triggerid)
				{
					dependency = (lld_dependency_t *)vrl_calloc(nullptr, 1, sizeof(lld_dependency_t));
					trigger->dependencies.push_back(dependency);
				}
				else
					dependency = lld_trigger_dependency_keep(trigger, trigger_up->triggerid);

				// Recorded on the target too, so that the graph check can reach the dependents
				// without a query.
				trigger_up->dependents.push_back(trigger);
				dependency->trigger_up = trigger_up;
				dependency->flags = VRL_FLAG_LLD_DEPENDENCY_DISCOVERED;
			}
		}
	}

	// What is still unclaimed was stored earlier but has no counterpart on the prototype now.
	// Triggers that are not marked keep their dependencies.
	for (lld_trigger_t *trigger : stage->triggers)
	{
		if (!lld_trigger_marked(trigger))
			continue;

		for (lld_dependency_t *dependency : trigger->dependencies)
		{
			if (!lld_dependency_kept(dependency))
				dependency->flags = VRL_FLAG_LLD_DEPENDENCY_DELETE;
		}
	}

	lld_triggers_sort(stage->triggers);
}

/* a trigger of the check: an id, or the record of a trigger that is new in this run */
struct vrl_lld_trigger_ref
{
	uint64_t triggerid;
	lld_trigger_t *trigger;
	// One of the three reference values of the check, not a set of bits.
	int flags;
};

/* (trigger id, record of a trigger without id) */
typedef std::pair<uint64_t, const lld_trigger_t *> vrl_lld_trigger_ref_key;
typedef lld_pair_hash_t vrl_lld_trigger_ref_hash_func;

/* equal when the ids are equal and not 0, or both are 0 and the records are the same */
static vrl_lld_trigger_ref_key ref_key(uint64_t triggerid, const lld_trigger_t *trigger)
{
	// Example: trigger 500 has the key (500, null) whether or not its record is at hand, so both
	// views meet in one node. New triggers share id 0 and are told apart by address.
	return {triggerid, 0 == triggerid ? trigger : nullptr};
}

// One trigger in the graph with its outgoing references. Other code keeps pointers to nodes, which
// stay valid while the unordered_map grows.
struct vrl_lld_trigger_node
{
	vrl_lld_trigger_ref trigger_ref;
	// Number of the pass whose current path contains the node, or 0. Passes are numbered from 1,
	// so 0 matches none of them.
	int iter_num;
	// Count of references that point to this node, used to choose where passes start.
	int parents;
	std::vector<vrl_lld_trigger_ref> dependencies;
};

typedef std::unordered_map<vrl_lld_trigger_ref_key, vrl_lld_trigger_node, vrl_lld_trigger_ref_hash_func>
		lld_trigger_cache_t;

// Ids that still wait for a query, one list for each direction. An id is queued when its node
// enters the graph, which keeps the reading finite.
struct lld_trigger_queues_t
{
	std::vector<uint64_t> dependents;   /* whose dependents are read */
	std::vector<uint64_t> dependencies; /* whose dependencies are read */
};

static vrl_lld_trigger_node *lld_trigger_cache_append(lld_trigger_cache_t &cache, uint64_t triggerid,
		lld_trigger_t *trigger)
{
	vrl_lld_trigger_node &node = cache[ref_key(triggerid, trigger)];

	node.trigger_ref = {triggerid, trigger, VRL_LLD_TRIGGER_DEPENDENCY_NORMAL};
	node.iter_num = 0;
	node.parents = 0;

	return &node;
}

static uint64_t lld_dependency_triggerid_up(const lld_dependency_t *dependency)
{
	// The record comes first because its id may be given during saving, after the dependency was
	// made.
	return nullptr != dependency->trigger_up ? dependency->trigger_up->triggerid : dependency->triggerid_up;
}

/*
 * A trigger of this run with its kept dependencies.  Triggers of this run that it depends
 * on, or that depend on it, enter with their own dependencies of this run; a trigger known
 * only by its id enters empty and has its stored dependencies read from the database.
 */
static void lld_trigger_cache_add_trigger_node(lld_trigger_cache_t &cache, lld_trigger_t *trigger,
		lld_trigger_queues_t &queues)
{
	vrl_lld_trigger_node *node;

	if (0 != cache.count(ref_key(trigger->triggerid, trigger)))
		return;

	// The node enters before the recursion below. In a loop of dependencies the second visit then
	// ends at the check above.
	node = lld_trigger_cache_append(cache, trigger->triggerid, trigger);

	for (const lld_dependency_t *dependency : trigger->dependencies)
	{
		uint64_t triggerid_up;

		if (!lld_dependency_kept(dependency))
			continue;

		triggerid_up = lld_dependency_triggerid_up(dependency);
		// The reference is new exactly when the dependency has no stored row. The later choice of
		// what to cut depends on this.
		node->dependencies.push_back({triggerid_up, dependency->trigger_up, 0 == dependency->triggerdepid ?
				VRL_LLD_TRIGGER_DEPENDENCY_NEW : VRL_LLD_TRIGGER_DEPENDENCY_NORMAL});

		if (nullptr == dependency->trigger_up && 0 == cache.count(ref_key(triggerid_up, nullptr)))
		{
			lld_trigger_cache_append(cache, triggerid_up, nullptr);
			queues.dependents.push_back(triggerid_up);
			queues.dependencies.push_back(triggerid_up);
		}
	}

	// Only dependents are queued. The trigger's stored dependencies are not read, because they
	// still include rows that this run will delete.
	if (0 != trigger->triggerid)
		queues.dependents.push_back(trigger->triggerid);

	for (lld_trigger_t *dependent : trigger->dependents)
		lld_trigger_cache_add_trigger_node(cache, dependent, queues);

	for (const lld_dependency_t *dependency : trigger->dependencies)
	{
		if (lld_dependency_kept(dependency) && nullptr != dependency->trigger_up)
			lld_trigger_cache_add_trigger_node(cache, dependency->trigger_up, queues);
	}
}

static void lld_trigger_cache_init(lld_trigger_cache_t &cache, const std::vector<lld_trigger_t *> &triggers)
{
	lld_trigger_queues_t queues;
	vrl_db_result_t result;
	vrl_db_row_t row;

	// Only a trigger that gains a dependency can add a loop or lengthen a chain. Without one the
	// graph stays empty and the check ends at once.
	for (lld_trigger_t *trigger : triggers)
	{
		bool has_new = false;

		for (const lld_dependency_t *dependency : trigger->dependencies)
		{
			if (lld_dependency_kept(dependency) && 0 == dependency->triggerdepid)
				has_new = true;
		}

		if (has_new)
			lld_trigger_cache_add_trigger_node(cache, trigger, queues);
	}

	/* the stored graph around them, read alternately in both directions */
	while (!queues.dependents.empty() || !queues.dependencies.empty())
	{
		if (!queues.dependents.empty())
		{
			lld_sql_t sql;

			// Several triggers may have queued the same id, and the condition should name it once.
			lld_sort_unique(queues.dependents);
			sql.addf("select td.triggerid_down from trigger_depends td"
					" left join triggers t on t.triggerid=td.triggerid_down"
					" where t.flags<>%d"
						" and", VRL_FLAG_DISCOVERY_PROTOTYPE);
			sql.cond("td.triggerid_up", queues.dependents);
			queues.dependents.clear();

			result = DBselect("%s", sql.sql);

			while (nullptr != (row = DBfetch(result)))
			{
				uint64_t triggerid = lld_row_uint64(row[0]);

				if (0 != cache.count(ref_key(triggerid, nullptr)))
					continue;

				// A trigger found in this direction may have further neighbours both ways, so it
				// is queued for both queries.
				lld_trigger_cache_append(cache, triggerid, nullptr);
				queues.dependents.push_back(triggerid);
				queues.dependencies.push_back(triggerid);
			}

			DBfree_result(result);
		}

		if (!queues.dependencies.empty())
		{
			lld_sql_t sql;

			lld_sort_unique(queues.dependencies);
			sql.addf("select td.triggerid_down,td.triggerid_up from trigger_depends td"
					" left join triggers t on td.triggerid_up=t.triggerid"
					" where t.flags<>%d"
						" and", VRL_FLAG_DISCOVERY_PROTOTYPE);
			sql.cond("td.triggerid_down", queues.dependencies);
			queues.dependencies.clear();

			result = DBselect("%s", sql.sql);

			while (nullptr != (row = DBfetch(result)))
			{
				// The dependent side was queued by id, so its node must exist already; the other
				// side may be new to the graph.
				uint64_t triggerid_down = lld_row_uint64(row[0]), triggerid_up = lld_row_uint64(row[1]);
				auto down = cache.find(ref_key(triggerid_down, nullptr));

				if (down == cache.end())
				{
					THIS_SHOULD_NEVER_HAPPEN;
					continue;
				}

				// Prevents a second reference to the same target, which would be walked again and
				// counted twice as a parent.
				bool present = false;

				for (const vrl_lld_trigger_ref &ref : down->second.dependencies)
				{
					if (ref.triggerid == triggerid_up)
						present = true;
				}

				if (!present)
				{
					down->second.dependencies.push_back({triggerid_up, nullptr,
							VRL_LLD_TRIGGER_DEPENDENCY_NORMAL});
				}

				if (0 == cache.count(ref_key(triggerid_up, nullptr)))
				{
					lld_trigger_cache_append(cache, triggerid_up, nullptr);
					queues.dependents.push_back(triggerid_up);
					queues.dependencies.push_back(triggerid_up);
				}
			}

			DBfree_result(result);
		}
	}
}

/* one check pass: its number and the reference it would cut, with the node it starts from */
struct lld_trigger_pass_t
{
	// Passed by value down the recursion. Each branch thus keeps its own choice of what to cut,
	// and returning to a caller restores the earlier one.
	int iter_num;
	vrl_lld_trigger_node *from;
	vrl_lld_trigger_ref *ref;
};

static void lld_trigger_dependency_drop(vrl_lld_trigger_node *from, const vrl_lld_trigger_ref *ref, char **error)
{
	// A new reference comes from a trigger of this run, so the record should be there. A node
	// known only by id has stored references alone.
	lld_trigger_t *trigger = from->trigger_ref.trigger;

	if (nullptr == trigger)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return;
	}

	for (auto it = trigger->dependencies.begin(); it != trigger->dependencies.end(); ++it)
	{
		lld_dependency_t *dependency = *it;

		// Stored dependencies are skipped, so this removes only a row that would have been
		// inserted.
		if (0 != dependency->triggerdepid || !lld_dependency_kept(dependency))
			continue;

		if (0 != ref->triggerid ? lld_dependency_triggerid_up(dependency) != ref->triggerid :
				dependency->trigger_up != ref->trigger)
		{
			continue;
		}

		// The iterator is invalid after the erase, so the loop has to end here. The record has
		// left the vector and must be freed by hand.
		trigger->dependencies.erase(it);
		vrl_free(dependency);
		break;
	}

	if (0 != trigger->triggerid)
	{
		lld_error_add(error, "Cannot create all trigger \"" VRL_FS_UI64 "\" dependencies: recursion too deep.\n",
				trigger->triggerid);
	}
	else
	{
		lld_error_add(error, "Cannot create all trigger \"%s\" dependencies: recursion too deep.\n",
				trigger->description);
	}
}

static int lld_trigger_dependencies_iter(lld_trigger_cache_t &cache, vrl_lld_trigger_node *node,
		const lld_trigger_pass_t &pass, int level, char **error)
{
	// Meeting a node that carries the number of this pass means it is already on the current path.
	// Example for a loop: A to B to A finds A marked and fails.
	if (node->iter_num == pass.iter_num || VRL_TRIGGER_DEPENDENCY_LEVELS_MAX < level)
	{
		/* a loop or a chain too deep: the remembered reference goes */
		if (nullptr == pass.ref)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			return SUCCEED;
		}

		if (VRL_LLD_TRIGGER_DEPENDENCY_NEW == pass.ref->flags)
		{
			lld_trigger_dependency_drop(pass.from, pass.ref, error);
		}
		else
		{
			// No new reference lies on the path, so the loop or the excess depth was stored before
			// this run. It is logged, and the reference is cut in memory only; the stored row
			// stays.
			vorlan_log(VRL_LOG_LEVEL_CRIT, "existing recursive dependency loop detected for trigger \""
					VRL_FS_UI64 "\"", pass.ref->triggerid);
		}

		// Marked in both cases, so that the repeated pass does not run into the same reference
		// again.
		pass.ref->flags = VRL_LLD_TRIGGER_DEPENDENCY_DELETE;

		return FAIL;
	}

	node->iter_num = pass.iter_num;

	for (vrl_lld_trigger_ref &ref : node->dependencies)
	{
		lld_trigger_pass_t child = pass;

		if (VRL_LLD_TRIGGER_DEPENDENCY_DELETE == ref.flags)
			continue;

		auto target = cache.find(ref_key(ref.triggerid, ref.trigger));

		if (target == cache.end())
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		/* the newest dependency on the path is the one to cut */
		if (!(VRL_LLD_TRIGGER_DEPENDENCY_NORMAL == ref.flags && nullptr != pass.ref &&
				VRL_LLD_TRIGGER_DEPENDENCY_NEW == pass.ref->flags))
		{
			// A stored reference does not replace a remembered new one. Example: a new A to B
			// followed by a stored B to A cuts A to B, although the loop closes on the stored one.
			child.from = node;
			child.ref = &ref;
		}

		if (FAIL == lld_trigger_dependencies_iter(cache, &target->second, child, level + 1, error))
			return FAIL;
	}

	// The node leaves the path again. In a diamond, where A reaches D through both B and C, the
	// second arrival at D is therefore not taken for a loop.
	node->iter_num = 0;

	return SUCCEED;
}

static void lld_trigger_dependencies_validate(lld_trigger_stage_t *stage)
{
	lld_trigger_cache_t cache;
	std::vector<vrl_lld_trigger_node *> nodes;
	int iter_num = 0;

	lld_trigger_cache_init(cache, stage->triggers);

	if (cache.empty())
		return;

	// Counted after the whole graph has been read, because each append starts its node with 0
	// parents.
	for (auto &entry : cache)
	{
		for (const vrl_lld_trigger_ref &ref : entry.second.dependencies)
		{
			auto target = cache.find(ref_key(ref.triggerid, ref.trigger));

			if (target != cache.end())
				target->second.parents++;
		}

		nodes.push_back(&entry.second);
	}

	/* fewest parents first; existing triggers by id, new ones in the order they were made */
	std::unordered_map<const lld_trigger_t *, size_t> made;

	// Remembers the order in which triggers were made. Comparing addresses of new triggers would
	// make the result differ from run to run.
	for (size_t i = 0; i < stage->triggers.size(); i++)
		made[stage->triggers[i]] = i;

	// A node without parents is the start of a chain, so starting there measures the chain in
	// full. The remaining keys fix the order, and with it which dependency is cut first.
	std::sort(nodes.begin(), nodes.end(), [&made](const vrl_lld_trigger_node *a, const vrl_lld_trigger_node *b) {
		if (a->parents != b->parents)
			return a->parents < b->parents;

		if (a->trigger_ref.triggerid != b->trigger_ref.triggerid)
			return a->trigger_ref.triggerid < b->trigger_ref.triggerid;

		if (0 != a->trigger_ref.triggerid)
			return false;

		return made[a->trigger_ref.trigger] < made[b->trigger_ref.trigger];
	});

	for (vrl_lld_trigger_node *node : nodes)
	{
		lld_trigger_pass_t pass;

		do
		{
			// A new number for each attempt makes marks left behind by a failed pass harmless.
			// Each failure cuts one more reference, so the repetition comes to an end.
			pass = {++iter_num, nullptr, nullptr};
		}
		while (FAIL == lld_trigger_dependencies_iter(cache, node, pass, 0, stage->error));
	}
}

/* ---- saving -------------------------------------------------------------------------------- */

static int lld_triggers_save(lld_trigger_stage_t *stage, const std::vector<lld_trigger_prototype_t *> &prototypes)
{
	int new_triggers = 0, upd_triggers = 0, new_functions = 0, new_dependencies = 0, ret = SUCCEED;
	std::vector<lld_function_t *> upd_functions;
	std::vector<uint64_t> del_functionids, del_triggerdepids;
	uint64_t triggerid = 0, functionid = 0, triggerdepid = 0;
	vrl_db_insert_t db_insert, db_insert_tdiscovery, db_insert_functions, db_insert_depends;
	lld_sql_t sql(8192);

	// Counts first, because ids are reserved in blocks. These conditions must select the same
	// records as the loops that insert them, or the ids would not match the number reserved.
	for (const lld_trigger_t *trigger : stage->triggers)
	{
		if (!lld_trigger_marked(trigger))
			continue;

		if (0 == trigger->triggerid)
			new_triggers++;
		else if (0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE))
			upd_triggers++;

		for (lld_function_t *function : trigger->functions)
		{
			if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_DELETE))
			{
				// Only functions read from the database get the delete flag, so there is a stored
				// id here.
				del_functionids.push_back(function->functionid);
				continue;
			}

			if (0 == (function->flags & VRL_FLAG_LLD_FUNCTION_DISCOVERED))
				continue;

			if (0 == function->functionid)
				new_functions++;
			else if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_UPDATE))
				upd_functions.push_back(function);
		}

		for (const lld_dependency_t *dependency : trigger->dependencies)
		{
			if (0 != (dependency->flags & VRL_FLAG_LLD_DEPENDENCY_DELETE))
				del_triggerdepids.push_back(dependency->triggerdepid);
			else if (lld_dependency_kept(dependency) && 0 == dependency->triggerdepid)
				new_dependencies++;
		}
	}

	if (0 == new_triggers && 0 == upd_triggers && 0 == new_functions && upd_functions.empty() &&
			del_functionids.empty() && 0 == new_dependencies && del_triggerdepids.empty())
	{
		return SUCCEED;
	}

	// Each block is used upwards from its first id: with 500 returned for three triggers they
	// become 500, 501 and 502. A result of 0 counts as a failure, and nothing has been prepared
	// yet that would need cleaning.
	if ((0 != new_triggers && 0 == (triggerid = DBget_maxid_num("triggers", new_triggers))) ||
			(0 != new_functions && 0 == (functionid = DBget_maxid_num("functions", new_functions))) ||
			(0 != new_dependencies && 0 == (triggerdepid = DBget_maxid_num("trigger_depends", new_dependencies))))
	{
		return FAIL;
	}

	vrl_db_insert_prepare(&db_insert, "triggers", "triggerid", "description", "expression", "priority", "status",
			"comments", "url", "type", "value", "state", "flags", nullptr);
	vrl_db_insert_prepare(&db_insert_tdiscovery, "trigger_discovery", "triggerid", "parent_triggerid", nullptr);
	vrl_db_insert_prepare(&db_insert_functions, "functions", "functionid", "itemid", "triggerid", "function",
			"parameter", nullptr);
	vrl_db_insert_prepare(&db_insert_depends, "trigger_depends", "triggerdepid", "triggerid_down", "triggerid_up",
			nullptr);

	for (lld_trigger_t *trigger : stage->triggers)
	{
		const lld_trigger_prototype_t *prototype;
		uint64_t id;

		if (!lld_trigger_marked(trigger))
			continue;

		prototype = find_by_triggerid(prototypes, trigger->parent_triggerid);
		// The id the trigger is about to get. It is needed now because the function rows name
		// their trigger before the trigger's own id is set below.
		id = (0 == trigger->triggerid ? triggerid : trigger->triggerid);

		for (lld_function_t *function : trigger->functions)
		{
			if (0 != function->functionid || 0 == (function->flags & VRL_FLAG_LLD_FUNCTION_DISCOVERED) ||
					0 != (function->flags & VRL_FLAG_LLD_FUNCTION_DELETE))
			{
				continue;
			}

			// Ids come before the expression is built, since the stored expression contains them.
			function->functionid = functionid++;
			vrl_db_insert_add_values(&db_insert_functions, function->functionid, function->itemid, id,
					function->function, function->parameter);
		}

		std::string expression;

		// An existing expression is rebuilt only when its text changed. Changes of a function's
		// item, name or parameter keep the function id, so the stored text still fits.
		if (0 == trigger->triggerid || 0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE_EXPRESSION))
			expression = lld_expression_create(trigger->expression, trigger->functions);

		if (0 == trigger->triggerid)
		{
			// Setting the id here turns the trigger into one that its dependents can name. After
			// this it can no longer be recognised as new by id 0.
			trigger->triggerid = triggerid++;

			vrl_db_insert_add_values(&db_insert, trigger->triggerid, trigger->description, expression.c_str(),
					(int)prototype->priority, (int)prototype->status, trigger->comments, trigger->url,
					(int)prototype->type, (int)VRL_TRIGGER_VALUE_OK, (int)VRL_TRIGGER_STATE_NORMAL,
					(int)VRL_FLAG_DISCOVERY_CREATED);
			vrl_db_insert_add_values(&db_insert_tdiscovery, trigger->triggerid, trigger->parent_triggerid);
		}
		else if (0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE))
		{
			// Starts empty and is handed to each assign by address, so that the assignments can be
			// joined whichever of them comes first.
			const char *separator = "";

			sql.add("update triggers set ");

			if (0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE_DESCRIPTION))
				sql.assign(&separator, "description='%s'", lld_escape(trigger->description).c_str());

			if (0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE_EXPRESSION))
				sql.assign(&separator, "expression='%s'", lld_escape(expression.c_str()).c_str());

			if (0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE_TYPE))
				sql.assign(&separator, "type=%d", (int)prototype->type);

			if (0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE_PRIORITY))
				sql.assign(&separator, "priority=%d", (int)prototype->priority);

			if (0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE_COMMENTS))
				sql.assign(&separator, "comments='%s'", lld_escape(trigger->comments).c_str());

			if (0 != (trigger->flags & VRL_FLAG_LLD_TRIGGER_UPDATE_URL))
				sql.assign(&separator, "url='%s'", lld_escape(trigger->url).c_str());

			sql.addf(" where triggerid=" VRL_FS_UI64 ";\n", trigger->triggerid);

			// Sends the collected statements when the buffer has grown too long. A failure is
			// remembered while the loop goes on, so the inserts are still cleaned up at the end.
			if (SUCCEED != sql.flush_overflowed())
				ret = FAIL;
		}
	}

	/* every trigger has its id now: the new dependencies can name them */
	for (const lld_trigger_t *trigger : stage->triggers)
	{
		if (!lld_trigger_marked(trigger))
			continue;

		for (lld_dependency_t *dependency : trigger->dependencies)
		{
			if (!lld_dependency_kept(dependency) || 0 != dependency->triggerdepid)
				continue;

			// A dependency on a trigger made in this run takes the target's new id through its
			// record.
			dependency->triggerdepid = triggerdepid++;
			vrl_db_insert_add_values(&db_insert_depends, dependency->triggerdepid, trigger->triggerid,
					lld_dependency_triggerid_up(dependency));
		}
	}

	// Updates run in the order of ids, whatever the order of the triggers that own the functions.
	std::sort(upd_functions.begin(), upd_functions.end(),
			[](const lld_function_t *a, const lld_function_t *b) { return a->functionid < b->functionid; });

	for (const lld_function_t *function : upd_functions)
	{
		const char *separator = "";

		sql.add("update functions set ");

		if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_UPDATE_ITEMID))
			sql.assign(&separator, "itemid=" VRL_FS_UI64, function->itemid);

		if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_UPDATE_FUNCTION))
			sql.assign(&separator, "function='%s'", lld_escape(function->function).c_str());

		if (0 != (function->flags & VRL_FLAG_LLD_FUNCTION_UPDATE_PARAMETER))
			sql.assign(&separator, "parameter='%s'", lld_escape(function->parameter).c_str());

		sql.addf(" where functionid=" VRL_FS_UI64 ";\n", function->functionid);

		if (SUCCEED != sql.flush_overflowed())
			ret = FAIL;
	}

	sql.ids_statement("delete from functions where", "functionid", del_functionids);

	sql.ids_statement("delete from trigger_depends where", "triggerdepid", del_triggerdepids);

	// Updates and deletions go first, then the inserts: triggers before the discovery, function
	// and dependency rows that name them. The chain stops at the first failure.
	if (SUCCEED != sql.execute() || SUCCEED != vrl_db_insert_execute(&db_insert) ||
			SUCCEED != vrl_db_insert_execute(&db_insert_tdiscovery) ||
			SUCCEED != vrl_db_insert_execute(&db_insert_functions) ||
			SUCCEED != vrl_db_insert_execute(&db_insert_depends))
	{
		ret = FAIL;
	}

	vrl_db_insert_clean(&db_insert_depends);
	vrl_db_insert_clean(&db_insert_functions);
	vrl_db_insert_clean(&db_insert_tdiscovery);
	vrl_db_insert_clean(&db_insert);

	return ret;
}

/* ---- the stage ----------------------------------------------------------------------------- */

/*
 * The stage reads what exists and writes its changes in one transaction under the host
 * row lock, so that a concurrent run for the same host waits and then finds the triggers
 * this one made.  A failing statement rolls back the whole stage.
 */
void lld_update_triggers(uint64_t hostid, uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error)
{
	const char *__function_name = "lld_update_triggers";
	lld_trigger_stage_t stage;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	stage.hostid = hostid;
	stage.lld_rows = lld_rows;
	stage.error = error;

	lld_trigger_prototypes_get(&stage, lld_ruleid);

	if (stage.prototypes.empty())
		goto out;

	// When the lock or the transaction cannot be had, the stage leaves before it has changed
	// anything.
	if (SUCCEED != lld_begin_host(hostid))
		goto out;

	lld_triggers_get(&stage);

	{
		// The extra block limits the life of the map: the goto statements above must not jump over
		// an initialised variable that is still in scope at the label.
		std::unordered_map<uint64_t, std::vector<lld_function_t *> *> owners;

		for (lld_trigger_prototype_t *prototype : stage.prototypes)
			owners[prototype->triggerid] = &prototype->functions;

		for (lld_trigger_t *trigger : stage.triggers)
			owners[trigger->triggerid] = &trigger->functions;

		lld_functions_get(owners);
	}

	lld_dependencies_get(&stage);
	lld_items_get(&stage);

	// Must follow the reading of the functions, and must precede lld_trigger_make, which copies
	// the {N} form and pairs functions by number.
	for (lld_trigger_prototype_t *prototype : stage.prototypes)
		lld_expression_simplify(&prototype->expression, prototype->functions);

	for (lld_trigger_t *trigger : stage.triggers)
	{
		lld_expression_simplify(&trigger->expression, trigger->functions);
		// Entered before any row is handled, because this index is how a row finds its existing
		// trigger.
		lld_items_triggers_add(stage.items_triggers, trigger);
	}

	for (const lld_trigger_prototype_t *prototype : stage.prototypes)
	{
		for (int i = 0; i < lld_rows->values_num; i++)
			lld_trigger_make(&stage, prototype, (const lld_row_t *)lld_rows->values[i]);
	}

	// Making has appended new triggers at the end. Sorting moves them to the front in the order
	// they were made.
	lld_triggers_sort(stage.triggers);

	lld_triggers_validate(&stage);

	{
		/* new triggers beyond the configuration cache's room are left out before their
		 * dependencies are made */
		auto room = lld_room_bound(LLD_BOUND_TRIGGERS, stage.triggers,
				[](const lld_trigger_t *trigger) { return 0 == trigger->triggerid && lld_trigger_marked(trigger); },
				lld_trigger_cache_size,
				[](lld_trigger_t *trigger) { trigger->flags &= ~VRL_FLAG_LLD_TRIGGER_DISCOVERED; });

		// Links are made only between triggers that are still marked, so this has to follow
		// validation and the room limit. The graph check then works on the finished links.
		lld_trigger_dependency_make(&stage);
		lld_trigger_dependencies_validate(&stage);

		// The result is kept until after the commit, because the transaction has to be closed
		// whether or not the saving succeeded.
		int ret = lld_triggers_save(&stage, stage.prototypes);

		if (SUCCEED != lld_commit())
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot save the discovered triggers of rule [" VRL_FS_UI64 "]:"
					" the database transaction failed", lld_ruleid);
		}
		else
			room->settle(SUCCEED == ret);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
