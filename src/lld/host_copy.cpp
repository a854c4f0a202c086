// The last steps of linking templates to a host: template triggers (with their
// dependencies), graphs and web scenarios are copied onto the host's items of the same
// keys, or a host element equal to the template's is taken over.  Trigger and graph
// prototypes take the same road.  Called by DBcopy_template_elements after the items.
#include "lld/host_local.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "db/db.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

/* the width of a trigger expression: a copy whose references grew past it is refused */
#define TRIGGER_EXPRESSION_LEN 2048

// An axis bound takes an item only with this type; for another type the copied or taken-over graph
// gets 0 as its ymin_itemid or ymax_itemid, whatever the template's row holds.
#define GRAPH_YAXIS_TYPE_ITEM_VALUE 2

// Joins items to itself on key_ to find the host's counterpart of a template item. Gives 0 when
// the host has no item of that key. One row is read, so the result relies on a key being unique
// within a host.
uint64_t DBget_same_itemid(uint64_t hostid, uint64_t templateid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t itemid = 0;

	result = DBselect("select hi.itemid from items hi,items ti"
			" where hi.key_=ti.key_"
				" and hi.hostid=" VRL_FS_UI64
				" and ti.itemid=" VRL_FS_UI64, hostid, templateid);

	if (nullptr != (row = DBfetch(result)))
		itemid = lld_row_uint64(row[0]);

	DBfree_result(result);

	return itemid;
}

/* replaces every "{from}" of the text by "{to}" */
static void replace_reference(std::string &text, uint64_t from, uint64_t to)
{
	// The braces belong to the searched text: with from=12 and to=700, "{12}>12" becomes
	// "{700}>12", while the plain number 12 and a longer reference such as "{120}" stay as they
	// are.
	std::string search = "{" + std::to_string(from) + "}", replace = "{" + std::to_string(to) + "}";

	// The search goes on behind the inserted text, so a replacement is not scanned again. Without
	// that step, replacing an id by itself would never end.
	for (size_t pos = 0; std::string::npos != (pos = text.find(search, pos)); pos += replace.size())
		text.replace(pos, search.size(), replace);
}

/* ---- triggers ------------------------------------------------------------------------------ */

struct template_function_t
{
	uint64_t functionid;
	uint64_t host_itemid; /* 0 when the host has no item of the key */
	std::string function;
	std::string parameter;
	std::string key;
};

// One template trigger with what is needed to write its copy. The row's columns are read first,
// the functions are added by a second query, and host_triggerid is filled in when the trigger is
// matched to a host trigger or gets a new id.
struct template_trigger_t
{
	uint64_t triggerid;
	std::string description;
	std::string expression;
	int status;
	int type;
	int priority;
	std::string comments;
	std::string url;
	int flags;
	uint64_t host_triggerid; /* the taken-over or new host trigger */
	// Tells the two kinds of host_triggerid apart: true for a host trigger that existed before,
	// false for a copy. Dependencies are written for copies only.
	bool taken_over;
	std::vector<template_function_t> functions;
};

// A host trigger without a template, offered for taking over. These are grouped by description, so
// a template trigger is compared only with those of its own description.
struct host_trigger_t
{
	uint64_t triggerid;
	std::string expression;
	// Set once a template trigger has claimed this one. A host trigger has a single templateid, so
	// a second equal template trigger must not claim it again and gets its own copy instead.
	bool taken;
};

/* the host trigger of the same description whose expression becomes the template's once
 * its function ids are replaced by the template functions of the same function, parameter
 * and item key */
static uint64_t find_taken_over_trigger(const template_trigger_t &trigger, std::vector<host_trigger_t> &candidates)
{
	for (host_trigger_t &candidate : candidates)
	{
		// The rewriting is done on a copy of the text, because the same candidate may still be
		// compared with a later template trigger when it does not match this one.
		std::string expression = candidate.expression;
		vrl_db_result_t result;
		vrl_db_row_t row;

		if (candidate.taken)
			continue;

		// Pairs the functions of both triggers: the first column is the template's id, the second
		// the host's. If the template has "{12}>5" and the host "{31}>5" with the same function,
		// parameter and key, the row (12,31) turns the host text into "{12}>5" and the two are
		// equal. A host function without a partner keeps its own id, so the comparison fails.
		result = DBselect("select f1.functionid,f2.functionid from functions f1,functions f2,items i1,items i2"
				" where f1.function=f2.function"
					" and f1.parameter=f2.parameter"
					" and i1.key_=i2.key_"
					" and i1.itemid=f1.itemid"
					" and i2.itemid=f2.itemid"
					" and f1.triggerid=" VRL_FS_UI64
					" and f2.triggerid=" VRL_FS_UI64, trigger.triggerid, candidate.triggerid);

		while (nullptr != (row = DBfetch(result)))
			replace_reference(expression, lld_row_uint64(row[1]), lld_row_uint64(row[0]));

		DBfree_result(result);

		if (expression == trigger.expression)
		{
			candidate.taken = true;
			return candidate.triggerid;
		}
	}

	return 0;
}

// Loads the triggers that use an item of the templates in two queries: the trigger rows, then
// their functions, each already paired with the host's item of the same key. The list is left
// sorted by triggerid; it stays empty when the templates have no triggers.
static void get_template_triggers(uint64_t hostid, const vrl_vector_uint64_t *templateids,
		std::vector<template_trigger_t> &triggers)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<uint64_t> triggerids;
	lld_sql_t sql(512);

	// A trigger is tied to a template only through its functions and their items, so one with
	// three functions would come three times without "distinct".
	sql.add("select distinct t.triggerid,t.description,t.expression,t.status,t.type,t.priority,t.comments,t.url,"
				"t.flags"
			" from triggers t,functions f,items i"
			" where t.triggerid=f.triggerid"
				" and f.itemid=i.itemid"
				" and");
	sql.cond("i.hostid", templateids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		triggers.push_back({lld_row_uint64(row[0]), row[1], row[2], atoi(row[3]), atoi(row[4]), atoi(row[5]),
				row[6], row[7], atoi(row[8]), 0, false, {}});
	}

	DBfree_result(result);

	if (triggers.empty())
		return;

	// The functions are attached by binary search on triggerid below, which needs this order; the
	// query itself asks for none.
	std::sort(triggers.begin(), triggers.end(),
			[](const template_trigger_t &a, const template_trigger_t &b) { return a.triggerid < b.triggerid; });

	for (const template_trigger_t &trigger : triggers)
		triggerids.push_back(trigger.triggerid);

	/* the functions with the host's items of their keys */
	sql.clear();
	// The left join keeps functions whose key the host lacks, with no host itemid, so the caller
	// can refuse the trigger and name the missing key. An inner join would drop them silently and
	// leave a template function id in the copied expression. The join binds tighter than the
	// comma, so ti has to stand right before it for the condition to see ti.key_.
	sql.addf("select tf.triggerid,hi.itemid,tf.functionid,tf.function,tf.parameter,ti.key_"
			" from functions tf,items ti"
			" left join items hi"
				" on hi.key_=ti.key_"
					" and hi.hostid=" VRL_FS_UI64
			" where tf.itemid=ti.itemid"
				" and", hostid);
	sql.cond("tf.triggerid", triggerids);
	sql.add(" order by tf.functionid");

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t triggerid = lld_row_uint64(row[0]);
		auto trigger = std::lower_bound(triggers.begin(), triggers.end(), triggerid,
				[](const template_trigger_t &t, uint64_t id) { return t.triggerid < id; });

		if (trigger == triggers.end() || trigger->triggerid != triggerid)
		{
			// The query is limited to the ids collected from this very list, so a row for another
			// trigger means the two have come apart; it is logged and passed over.
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		trigger->functions.push_back({lld_row_uint64(row[2]), lld_row_uint64(row[1]), row[3], row[4], row[5]});
	}

	DBfree_result(result);
}

/* the host triggers that are not copies of template triggers, by description */
static void get_host_triggers(uint64_t hostid, std::map<std::string, std::vector<host_trigger_t>> &triggers)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	// Triggers that already have a templateid are left out, since taking one over would cut it
	// from the template it came from. Ordering by id makes the oldest equal trigger the first to
	// be tried.
	result = DBselect("select distinct t.triggerid,t.description,t.expression"
			" from triggers t,functions f,items i"
			" where t.triggerid=f.triggerid"
				" and f.itemid=i.itemid"
				" and t.templateid is null"
				" and i.hostid=" VRL_FS_UI64
			" order by t.triggerid", hostid);

	while (nullptr != (row = DBfetch(result)))
		triggers[row[1]].push_back({lld_row_uint64(row[0]), row[2], false});

	DBfree_result(result);
}

/* the dependencies of the template triggers that touch the new copies, between the
 * host's copies where there are some */
static void copy_trigger_dependencies(uint64_t hostid, const std::vector<template_trigger_t> &triggers)
{
	std::vector<uint64_t> new_triggerids, upids;
	std::map<uint64_t, uint64_t> new_by_template, host_by_template;
	std::vector<std::pair<uint64_t, uint64_t>> dependencies;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql(512);
	uint64_t triggerdepid;
	vrl_db_insert_t db_insert;

	for (const template_trigger_t &trigger : triggers)
	{
		// A trigger taken over keeps the dependencies it had on the host, so it does not count as
		// new here. An id of 0 marks a trigger that was neither matched nor written.
		if (0 == trigger.host_triggerid || trigger.taken_over)
			continue;

		new_triggerids.push_back(trigger.host_triggerid);
		new_by_template[trigger.triggerid] = trigger.host_triggerid;
	}

	if (new_triggerids.empty())
		return;

	lld_sort_unique(new_triggerids);

	// The new copies point at their template triggers through templateid, which is how the
	// template's dependency rows are found. The rows must therefore be in the database before this
	// runs. A row comes back when either of its ends has a new copy.
	sql.add("select distinct td.triggerid_down,td.triggerid_up"
			" from triggers t,trigger_depends td"
			" where t.templateid in (td.triggerid_up,td.triggerid_down)"
				" and");
	sql.cond("t.triggerid", new_triggerids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t down = lld_row_uint64(row[0]), up = lld_row_uint64(row[1]);

		// Only dependencies whose dependent side was just copied are written. A row found through
		// its up side alone belongs to a trigger that was on the host before.
		if (new_by_template.end() == new_by_template.find(down))
			continue;

		dependencies.emplace_back(down, up);
		upids.push_back(up);
	}

	DBfree_result(result);

	if (dependencies.empty())
		return;

	/* an up trigger of a template has its copy on the host: new, taken over or linked
	 * before; the copy must depend on that, not on the template's trigger */
	lld_sort_unique(upids);

	sql.clear();
	// Reads the host's copies of the up triggers from the database, not from the list in memory,
	// so copies made by earlier links are found too. It also sees the triggers taken over in this
	// run, because their templateid has been updated by then.
	sql.addf("select distinct t.triggerid,t.templateid from triggers t,functions f,items i"
			" where t.triggerid=f.triggerid"
				" and f.itemid=i.itemid"
				" and i.hostid=" VRL_FS_UI64
				" and", hostid);
	sql.cond("t.templateid", upids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
		host_by_template[lld_row_uint64(row[1])] = lld_row_uint64(row[0]);

	DBfree_result(result);

	if (0 == (triggerdepid = DBget_maxid_num("trigger_depends", (int)dependencies.size())))
		return;

	vrl_db_insert_prepare(&db_insert, "trigger_depends", "triggerdepid", "triggerid_down", "triggerid_up", nullptr);

	for (const auto &dependency : dependencies)
	{
		uint64_t up = dependency.second;
		// Example: template trigger 10 depends on 11, and 10 was copied as 510. If 11 was copied
		// as 511, the row is (510,511); if host trigger 300 was taken over for 11, it is
		// (510,300). An up trigger without a copy on the host keeps its own id.
		auto found = new_by_template.find(up);

		if (new_by_template.end() != found)
			up = found->second;
		else if (host_by_template.end() != (found = host_by_template.find(up)))
			up = found->second;

		vrl_db_insert_add_values(&db_insert, triggerdepid++, new_by_template[dependency.first], up);
	}

	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);
}

// Works in two passes. The first decides for each trigger whether a host trigger is taken over or
// a copy made, and counts the copies; the second numbers the copies and queues their rows. On FAIL
// some statements may already have run, since the triggers before the failing one are still
// written; the caller has to roll back. The reason is left in error.
int DBcopy_template_triggers(uint64_t hostid, const vrl_vector_uint64_t *templateids, std::string &error)
{
	const char *__function_name = "DBcopy_template_triggers";
	std::vector<template_trigger_t> triggers;
	std::map<std::string, std::vector<host_trigger_t>> host_triggers;
	size_t copy_num = 0, functions_num = 0, processed;
	uint64_t triggerid = 0, functionid = 0;
	vrl_db_insert_t db_insert, db_insert_functions;
	lld_sql_t sql(1024);
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	get_template_triggers(hostid, templateids, triggers);

	if (triggers.empty())
		goto out;

	get_host_triggers(hostid, host_triggers);

	/* which triggers are taken over and which are copied; the first trigger that cannot be
	 * copied ends the walk */
	for (processed = 0; processed < triggers.size(); processed++)
	{
		// A reference, not a copy: host_triggerid and taken_over set here are read again by the
		// second pass and by copy_trigger_dependencies.
		template_trigger_t &trigger = triggers[processed];
		auto candidates = host_triggers.find(trigger.description);

		if (host_triggers.end() != candidates &&
				0 != (trigger.host_triggerid = find_taken_over_trigger(trigger, candidates->second)))
		{
			trigger.taken_over = true;
			// Taking over changes only the link and the flags. Priority, status, comments and URL
			// of the host trigger stay as they were, unlike a graph, whose settings are
			// overwritten. The statement is collected and runs with the inserts.
			sql.addf("update triggers set templateid=" VRL_FS_UI64 ",flags=%d where triggerid=" VRL_FS_UI64 ";\n",
					trigger.triggerid, trigger.flags, trigger.host_triggerid);
			continue;
		}

		for (const template_function_t &function : trigger.functions)
		{
			if (0 == function.host_itemid)
			{
				// The expression cannot be rebuilt when even one of its functions has no item on
				// the host, so the whole trigger is refused and the link fails with it.
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "Missing similar key '%s' for host [" VRL_FS_UI64 "]",
						function.key.c_str(), hostid);
				error = "trigger \"" + trigger.description + "\" uses item \"" + function.key +
						"\" that the host does not have";
				ret = FAIL;
				break;
			}
		}

		if (SUCCEED != ret)
			break;

		// The counts cover copies only and must match what the second pass uses up, because the
		// ids are reserved as one block from them. Processed stays at the index of a refused
		// trigger: if the third of five fails, it is 2 and the second pass handles the first two.
		copy_num++;
		functions_num += trigger.functions.size();
	}

	if (0 != copy_num && (0 == (triggerid = DBget_maxid_num("triggers", (int)copy_num)) ||
			(0 != functions_num && 0 == (functionid = DBget_maxid_num("functions", (int)functions_num)))))
	{
		error = "cannot write to the database";
		ret = FAIL;
		goto out;
	}

	vrl_db_insert_prepare(&db_insert, "triggers", "triggerid", "description", "priority", "status", "comments",
			"url", "type", "value", "state", "templateid", "flags", "expression", nullptr);
	vrl_db_insert_prepare(&db_insert_functions, "functions", "functionid", "itemid", "triggerid", "function",
			"parameter", nullptr);

	// The id blocks are handed out in list order. Taken-over triggers are skipped without using a
	// number, just as they were not counted.
	for (size_t i = 0; i < processed; i++)
	{
		template_trigger_t &trigger = triggers[i];
		std::string expression = trigger.expression;

		if (trigger.taken_over)
			continue;

		// The functions get consecutive ids from functionid on, which is not moved until the rows
		// are queued below. With functionid at 700, "{12}>5 and {13}<2" becomes "{700}>5 and
		// {701}<2", and the rows that follow get 700 and 701. The order of the functions must not
		// change between the two loops.
		for (size_t j = 0; j < trigger.functions.size(); j++)
			replace_reference(expression, trigger.functions[j].functionid, functionid + j);

		/* a copy cut to the column would be a broken expression */
		if (TRIGGER_EXPRESSION_LEN < vrl_strlen_utf8(expression.c_str()))
		{
			// Copies can grow because newer ids have more digits: "{99}" takes 4 characters and
			// "{100000}" takes 8. The length is counted in characters, not bytes; 2048 still
			// passes and 2049 does not. The check comes before an id is used or a row queued, so
			// nothing of this trigger is written.
			error = "the expression of trigger \"" + trigger.description + "\" is too long on the host";
			ret = FAIL;
			break;
		}

		trigger.host_triggerid = triggerid++;

		for (const template_function_t &function : trigger.functions)
		{
			vrl_db_insert_add_values(&db_insert_functions, functionid++, function.host_itemid,
					trigger.host_triggerid, function.function.c_str(), function.parameter.c_str());
		}

		vrl_db_insert_add_values(&db_insert, trigger.host_triggerid, trigger.description.c_str(), trigger.priority,
				trigger.status, trigger.comments.c_str(), trigger.url.c_str(), trigger.type,
				VRL_TRIGGER_VALUE_OK, VRL_TRIGGER_STATE_NORMAL, trigger.triggerid, trigger.flags,
				expression.c_str());
	}

	// The trigger rows go in before the function rows that name them, as a foreign key between the
	// two would need.
	sql.execute();
	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_execute(&db_insert_functions);

	// Has to follow the three writes above, since it finds the new copies, their functions and the
	// taken-over triggers by querying the database.
	if (SUCCEED == ret)
		copy_trigger_dependencies(hostid, triggers);

	// The jumps to out are taken before the inserts are prepared, so the cleaning stands above the
	// label and is not reached with unprepared structures.
	vrl_db_insert_clean(&db_insert_functions);
	vrl_db_insert_clean(&db_insert);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* ---- graphs ---------------------------------------------------------------------------------- */

struct template_graph_t
{
	// The template's graph id: the key of the sorted list and the value written as templateid on
	// the host's graph.
	uint64_t graphid;
	std::string name;
	int width;
	int height;
	double yaxismin;
	double yaxismax;
	int show_work_period;
	int show_triggers;
	int graphtype;
	int show_legend;
	int show_3d;
	double percent_left;
	double percent_right;
	int ymin_type;
	int ymax_type;
	// Both axis ids are read as template items and replaced by the host's items of the same keys
	// before a graph is written.
	uint64_t ymin_itemid;
	uint64_t ymax_itemid;
	int flags;
	std::vector<vrl_graph_item_t> gitems; /* mapped onto the host's items, in key order */
	uint64_t host_graphid;                /* the taken-over graph, 0 for a copy */
	// The items of the host graph last compared. They have a use only when host_graphid is set;
	// then they stand in the same key order as gitems, and each gives the gitemid of the row to
	// update.
	std::vector<vrl_graph_item_t> host_gitems;
};

// A host graph without a template. The mark works as for triggers: once a template graph has
// claimed it, another of the same name must find a different one or be copied.
struct host_graph_t
{
	uint64_t graphid;
	std::string name;
	bool taken;
};

// Loads the template graphs with their items already mapped to the host, then looks for a host
// graph of the same name and equal items. A match is updated to the template's settings, the rest
// are inserted as new graphs. Ids are reserved after the matching, when the number of copies is
// known.
void DBcopy_template_graphs(uint64_t hostid, const vrl_vector_uint64_t *templateids)
{
	const char *__function_name = "DBcopy_template_graphs";
	std::vector<template_graph_t> graphs;
	std::vector<host_graph_t> host_graphs;
	std::vector<uint64_t> graphids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_insert_t db_insert, db_insert_gitems;
	lld_sql_t sql(1024);
	int new_graphs = 0, new_gitems = 0;
	uint64_t graphid = 0, gitemid = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	sql.add("select distinct g.graphid,g.name,g.width,g.height,g.yaxismin,g.yaxismax,g.show_work_period,"
				"g.show_triggers,g.graphtype,g.show_legend,g.show_3d,g.percent_left,g.percent_right,"
				"g.ymin_type,g.ymax_type,g.ymin_itemid,g.ymax_itemid,g.flags"
			" from graphs g,graphs_items gi,items i"
			" where g.graphid=gi.graphid"
				" and gi.itemid=i.itemid"
				" and");
	sql.cond("i.hostid", templateids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		graphs.push_back({lld_row_uint64(row[0]), row[1], atoi(row[2]), atoi(row[3]), atof(row[4]), atof(row[5]),
				atoi(row[6]), atoi(row[7]), atoi(row[8]), atoi(row[9]), atoi(row[10]), atof(row[11]),
				atof(row[12]), atoi(row[13]), atoi(row[14]), lld_row_uint64(row[15]), lld_row_uint64(row[16]),
				atoi(row[17]), {}, 0, {}});
	}

	DBfree_result(result);

	if (graphs.empty())
		goto out;

	// Sorted by graphid for the binary search that hands the item rows to their graphs.
	std::sort(graphs.begin(), graphs.end(),
			[](const template_graph_t &a, const template_graph_t &b) { return a.graphid < b.graphid; });

	for (const template_graph_t &graph : graphs)
		graphids.push_back(graph.graphid);

	/* the template graph items on the host's items of the same keys */
	sql.clear();
	// The item id and key come from the host's item, the drawing settings from the template. The
	// constant 0 fills the place of gitemid, which no row has yet. An item whose key the host
	// lacks gives no row, so it is missing from the copy. Ordering by key lets the list be
	// compared with a host graph's place by place.
	sql.addf("select gi.graphid,0,dst.itemid,dst.key_,gi.drawtype,gi.sortorder,gi.color,gi.yaxisside,"
				"gi.calc_fnc,gi.type,i.flags"
			" from graphs_items gi,items i,items dst"
			" where gi.itemid=i.itemid"
				" and i.key_=dst.key_"
				" and dst.hostid=" VRL_FS_UI64
				" and", hostid);
	sql.cond("gi.graphid", graphids);
	sql.add(" order by gi.graphid,dst.key_");

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t id = lld_row_uint64(row[0]);
		auto graph = std::lower_bound(graphs.begin(), graphs.end(), id,
				[](const template_graph_t &g, uint64_t graphid) { return g.graphid < graphid; });

		if (graph == graphs.end() || graph->graphid != id)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		graph->gitems.push_back({lld_row_uint64(row[1]), lld_row_uint64(row[2]), row[3], atoi(row[4]),
				atoi(row[5]), row[6], atoi(row[7]), atoi(row[8]), atoi(row[9]), (unsigned char)atoi(row[10])});
	}

	DBfree_result(result);

	/* the host's own graphs that may be taken over */
	result = DBselect("select distinct g.graphid,g.name from graphs g,graphs_items gi,items i"
			" where g.graphid=gi.graphid"
				" and gi.itemid=i.itemid"
				" and i.hostid=" VRL_FS_UI64
				" and g.templateid is null"
			" order by g.graphid", hostid);

	while (nullptr != (row = DBfetch(result)))
		host_graphs.push_back({lld_row_uint64(row[0]), row[1], false});

	DBfree_result(result);

	for (template_graph_t &graph : graphs)
	{
		for (host_graph_t &host_graph : host_graphs)
		{
			char query[256];

			if (host_graph.taken || host_graph.name != graph.name)
				continue;

			// Same column order and same ordering by key as the query for the template's items, so
			// both lists line up. The text is some 214 characters with an id of 20 digits, which
			// fits the buffer.
			vrl_snprintf(query, sizeof(query), "select gi.gitemid,i.itemid,i.key_,gi.drawtype,gi.sortorder,"
					"gi.color,gi.yaxisside,gi.calc_fnc,gi.type,i.flags from graphs_items gi,items i"
					" where gi.itemid=i.itemid and gi.graphid=" VRL_FS_UI64 " order by i.key_",
					host_graph.graphid);
			DBget_graphitems(query, graph.host_gitems);

			if (SUCCEED == DBcmp_graphitems(graph.gitems, graph.host_gitems))
			{
				host_graph.taken = true;
				graph.host_graphid = host_graph.graphid;
				break;
			}
		}

		// Done for taken-over graphs as well as copies, since both write the axis ids. The result
		// is also 0 when the host has no item of the key.
		graph.ymin_itemid = (GRAPH_YAXIS_TYPE_ITEM_VALUE == graph.ymin_type && 0 != graph.ymin_itemid ?
				DBget_same_itemid(hostid, graph.ymin_itemid) : 0);
		graph.ymax_itemid = (GRAPH_YAXIS_TYPE_ITEM_VALUE == graph.ymax_type && 0 != graph.ymax_itemid ?
				DBget_same_itemid(hostid, graph.ymax_itemid) : 0);

		if (0 == graph.host_graphid)
		{
			// Counts the items after mapping, so the reserved block matches the rows inserted
			// below even when some template items had no counterpart.
			new_graphs++;
			new_gitems += (int)graph.gitems.size();
		}
	}

	if ((0 != new_graphs && 0 == (graphid = DBget_maxid_num("graphs", new_graphs))) ||
			(0 != new_gitems && 0 == (gitemid = DBget_maxid_num("graphs_items", new_gitems))))
	{
		goto out;
	}

	sql.clear();

	vrl_db_insert_prepare(&db_insert, "graphs", "graphid", "name", "width", "height", "yaxismin", "yaxismax",
			"templateid", "show_work_period", "show_triggers", "graphtype", "show_legend", "show_3d",
			"percent_left", "percent_right", "ymin_type", "ymax_type", "ymin_itemid", "ymax_itemid", "flags",
			nullptr);
	vrl_db_insert_prepare(&db_insert_gitems, "graphs_items", "gitemid", "graphid", "itemid", "drawtype",
			"sortorder", "color", "yaxisside", "calc_fnc", "type", nullptr);

	for (const template_graph_t &graph : graphs)
	{
		if (0 != graph.host_graphid)
		{
			// The name is text from the database and is escaped before it goes between quotes; the
			// escaped strings are temporaries that live until the call has returned. The host's
			// graph keeps its graphid, so what refers to it still holds.
			sql.addf("update graphs set name='%s',width=%d,height=%d,yaxismin=" VRL_FS_DBL ",yaxismax=" VRL_FS_DBL
					",templateid=" VRL_FS_UI64 ",show_work_period=%d,show_triggers=%d,graphtype=%d,"
					"show_legend=%d,show_3d=%d,percent_left=" VRL_FS_DBL ",percent_right=" VRL_FS_DBL ","
					"ymin_type=%d,ymax_type=%d,ymin_itemid=%s,",
					lld_escape(graph.name.c_str()).c_str(), graph.width, graph.height, graph.yaxismin,
					graph.yaxismax, graph.graphid, graph.show_work_period, graph.show_triggers, graph.graphtype,
					graph.show_legend, graph.show_3d, graph.percent_left, graph.percent_right, graph.ymin_type,
					graph.ymax_type, DBsql_id_ins(graph.ymin_itemid));
			sql.addf("ymax_itemid=%s,flags=%d where graphid=" VRL_FS_UI64 ";\n", DBsql_id_ins(graph.ymax_itemid),
					graph.flags, graph.host_graphid);

			// Rows are paired by position: both lists are in key order and were found equal, so
			// item i of the template describes host row i. Only the drawing settings are written;
			// the itemid is already the host's.
			for (size_t i = 0; i < graph.gitems.size() && i < graph.host_gitems.size(); i++)
			{
				const vrl_graph_item_t &gitem = graph.gitems[i];

				sql.addf("update graphs_items set drawtype=%d,sortorder=%d,color='%s',yaxisside=%d,"
						"calc_fnc=%d,type=%d where gitemid=" VRL_FS_UI64 ";\n", gitem.drawtype,
						gitem.sortorder, lld_escape(gitem.color.c_str()).c_str(), gitem.yaxisside,
						gitem.calc_fnc, gitem.type, graph.host_gitems[i].gitemid);
			}

			// Stands after the graph's last statement, so the text holds whole statements whenever
			// it is sent early.
			sql.flush_overflowed();
			continue;
		}

		uint64_t new_graphid = graphid++;

		vrl_db_insert_add_values(&db_insert, new_graphid, graph.name.c_str(), graph.width, graph.height,
				graph.yaxismin, graph.yaxismax, graph.graphid, graph.show_work_period, graph.show_triggers,
				graph.graphtype, graph.show_legend, graph.show_3d, graph.percent_left, graph.percent_right,
				graph.ymin_type, graph.ymax_type, graph.ymin_itemid, graph.ymax_itemid, graph.flags);

		// The new graph's id is fixed before this loop because every item row has to carry it.
		for (const vrl_graph_item_t &gitem : graph.gitems)
		{
			vrl_db_insert_add_values(&db_insert_gitems, gitemid++, new_graphid, gitem.itemid, gitem.drawtype,
					gitem.sortorder, gitem.color.c_str(), gitem.yaxisside, gitem.calc_fnc, gitem.type);
		}
	}

	sql.execute();
	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_execute(&db_insert_gitems);

	vrl_db_insert_clean(&db_insert_gitems);
	vrl_db_insert_clean(&db_insert);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- web scenarios ------------------------------------------------------------------------- */

struct httpitem_t
{
	uint64_t itemid;      /* the template item */
	uint64_t host_itemid; /* 0 until mapped */
	unsigned char type;
};

// A step of a scenario to be created, with its settings as texts in the order of httpstep_columns
// and its items.
struct httpstep_t
{
	uint64_t httpstepid; /* the template step */
	std::vector<std::string> columns;
	std::vector<httpitem_t> items;
};

// A template scenario and its place on the host. When the host has a scenario of the same name,
// only the first two ids are filled in; settings, steps and items are loaded just for those to be
// created.
struct httptest_t
{
	uint64_t templateid;
	uint64_t httptestid; /* the host scenario of the same name, 0 for one to create */
	uint64_t template_applicationid;
	uint64_t host_applicationid;
	std::vector<std::string> columns;
	std::vector<httpstep_t> steps;
	std::vector<httpitem_t> items;
};

/* the settings copied with a scenario and a step, after their ids and owners */
static const char *const httptest_columns[] = {"name", "delay", "status", "variables", "agent", "authentication",
		"http_user", "http_password", "http_proxy", "retries", "ssl_cert_file", "ssl_key_file", "ssl_key_password",
		"verify_peer", "verify_host", "headers"};
// The order of these names decides three things together: the columns selected, the texts kept in
// a step and the fields of the insert. A name added here is copied without further change, as long
// as the table has that field.
static const char *const httpstep_columns[] = {"name", "no", "url", "timeout", "posts", "required", "status_codes",
		"variables", "follow_redirects", "retrieve_mode", "headers"};

/* "t.a,t.b,..." of the columns */
template <size_t N> static std::string column_list(const char *prefix, const char *const (&columns)[N])
{
	std::string list;

	for (const char *column : columns)
	{
		if (!list.empty())
			list += ",";

		list += std::string(prefix) + column;
	}

	return list;
}

// Collects everything the copies need before anything is written: scenarios, steps, the matching
// host applications, and the items of scenarios and steps mapped to the host by key. The order
// matters, as steps must be loaded and sorted before their items can be attached.
static void DBget_httptests(uint64_t hostid, const vrl_vector_uint64_t *templateids, std::vector<httptest_t> &httptests)
{
	const char *__function_name = "DBget_httptests";
	const size_t columns_num = ARRSIZE(httptest_columns);
	std::vector<uint64_t> httptestids, applicationids, itemids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql(1024);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// The left join yields the host's scenario of the same name, or nothing when one has to be
	// created. Sorting by the template's id is what allows find_test to search the list by halves.
	sql.addf("select t.httptestid,t.applicationid,h.httptestid,%s"
			" from httptest t"
			" left join httptest h"
				" on h.hostid=" VRL_FS_UI64
					" and h.name=t.name"
			" where", column_list("t.", httptest_columns).c_str(), hostid);
	sql.cond("t.hostid", templateids);
	sql.add(" order by t.httptestid");

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		httptest_t httptest = {lld_row_uint64(row[0]), lld_row_uint64(row[2]), 0, 0, {}, {}, {}};

		/* a scenario of the same name on the host is taken over as it is */
		if (0 == httptest.httptestid)
		{
			httptest.template_applicationid = lld_row_uint64(row[1]);

			// The settings start at column 3, behind the three ids selected first. A null is kept
			// as an empty text, because a std::string cannot be built from a null pointer.
			for (size_t i = 0; i < columns_num; i++)
				httptest.columns.emplace_back(VRL_NULL2EMPTY_STR(row[3 + i]));

			httptestids.push_back(httptest.templateid);

			if (0 != httptest.template_applicationid)
				applicationids.push_back(httptest.template_applicationid);
		}

		httptests.push_back(std::move(httptest));
	}

	DBfree_result(result);

	if (httptestids.empty())
		goto out;

	{
		// The enclosing block ends before the label, because C++ does not let the goto above jump
		// past an initialized variable into its scope. The pointer returned stays valid as long as
		// no scenario is added to the list.
		auto find_test = [&httptests](uint64_t templateid) -> httptest_t *
		{
			auto test = std::lower_bound(httptests.begin(), httptests.end(), templateid,
					[](const httptest_t &t, uint64_t id) { return t.templateid < id; });

			return (test != httptests.end() && test->templateid == templateid) ? &*test : nullptr;
		};

		/* steps */
		sql.clear();
		sql.addf("select httpstepid,httptestid,%s from httpstep where", column_list("", httpstep_columns).c_str());
		sql.cond("httptestid", httptestids);
		sql.add(" order by httptestid");

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
		{
			httptest_t *httptest = find_test(lld_row_uint64(row[1]));
			httpstep_t step = {lld_row_uint64(row[0]), {}, {}};

			if (nullptr == httptest)
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			for (size_t i = 0; i < ARRSIZE(httpstep_columns); i++)
				step.columns.emplace_back(VRL_NULL2EMPTY_STR(row[2 + i]));

			httptest->steps.push_back(std::move(step));
		}

		DBfree_result(result);

		for (httptest_t &httptest : httptests)
		{
			// The rows arrive grouped by scenario but in no set order within one. The step items
			// below are attached by binary search on httpstepid, so the sorting has to come first.
			std::sort(httptest.steps.begin(), httptest.steps.end(),
					[](const httpstep_t &a, const httpstep_t &b) { return a.httpstepid < b.httpstepid; });
		}

		/* host applications of the names of the template applications */
		if (!applicationids.empty())
		{
			lld_sort_unique(applicationids);

			sql.clear();
			// Only applications the host has give a row. For a scenario whose application has no
			// namesake there, host_applicationid stays 0.
			sql.addf("select t.applicationid,h.applicationid"
					" from applications t"
					" join applications h"
						" on h.hostid=" VRL_FS_UI64
							" and h.name=t.name"
					" where", hostid);
			sql.cond("t.applicationid", applicationids);

			result = DBselect("%s", sql.sql);

			while (nullptr != (row = DBfetch(result)))
			{
				uint64_t t_applicationid = lld_row_uint64(row[0]);

				// Walks the whole list, since several scenarios may share one application.
				// Scenarios taken over have 0 as their template application and are not matched.
				for (httptest_t &httptest : httptests)
				{
					if (httptest.template_applicationid == t_applicationid)
						httptest.host_applicationid = lld_row_uint64(row[1]);
				}
			}

			DBfree_result(result);
		}

		/* scenario items */
		sql.clear();
		sql.add("select httptestid,itemid,type from httptestitem where");
		sql.cond("httptestid", httptestids);

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
		{
			httptest_t *httptest = find_test(lld_row_uint64(row[0]));

			if (nullptr == httptest)
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			httptest->items.push_back({lld_row_uint64(row[1]), 0, (unsigned char)atoi(row[2])});
			itemids.push_back(lld_row_uint64(row[1]));
		}

		DBfree_result(result);

		/* step items */
		sql.clear();
		// Goes through httpstep to get the scenario of each step item, as two lookups are needed:
		// first the scenario, then the step within it.
		sql.add("select hs.httptestid,hsi.httpstepid,hsi.itemid,hsi.type"
				" from httpstepitem hsi"
				" join httpstep hs"
					" on");
		sql.cond("hs.httptestid", httptestids);
		sql.add(" and hs.httpstepid=hsi.httpstepid"
				" order by hs.httptestid,hsi.httpstepid");

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
		{
			httptest_t *httptest = find_test(lld_row_uint64(row[0]));
			uint64_t httpstepid = lld_row_uint64(row[1]);

			if (nullptr == httptest)
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			auto step = std::lower_bound(httptest->steps.begin(), httptest->steps.end(), httpstepid,
					[](const httpstep_t &s, uint64_t id) { return s.httpstepid < id; });

			if (step == httptest->steps.end() || step->httpstepid != httpstepid)
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			step->items.push_back({lld_row_uint64(row[2]), 0, (unsigned char)atoi(row[3])});
			itemids.push_back(lld_row_uint64(row[2]));
		}

		DBfree_result(result);

		/* the host items of the same keys */
		if (!itemids.empty())
		{
			// Scenario items and step items are mapped through one table, so a single query serves
			// both. Template items without a counterpart on the host are not in it.
			std::map<uint64_t, uint64_t> host_itemids;

			lld_sort_unique(itemids);

			sql.clear();
			sql.addf("select t.itemid,h.itemid"
					" from items t"
					" join items h"
						" on h.hostid=" VRL_FS_UI64
							" and h.key_=t.key_"
					" where", hostid);
			sql.cond("t.itemid", itemids);

			result = DBselect("%s", sql.sql);

			while (nullptr != (row = DBfetch(result)))
				host_itemids[lld_row_uint64(row[0])] = lld_row_uint64(row[1]);

			DBfree_result(result);

			auto map_item = [&host_itemids](httpitem_t &item)
			{
				auto found = host_itemids.find(item.itemid);

				if (host_itemids.end() != found)
					item.host_itemid = found->second;
			};

			// The items are changed in place, hence the references throughout; a copy in one of
			// these loops would lose the host ids.
			for (httptest_t &httptest : httptests)
			{
				for (httpitem_t &item : httptest.items)
					map_item(item);

				for (httpstep_t &step : httptest.steps)
				{
					for (httpitem_t &item : step.items)
						map_item(item);
				}
			}
		}
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* prepares a batched insert of the fields: ids first, then the copied columns */
template <size_t N> static void prepare_insert(vrl_db_insert_t *db_insert, const char *table,
		const std::vector<const char *> &ids, const char *const (&columns)[N])
{
	// The insert is built from field descriptions looked up by name, because the column list is an
	// array and not a fixed argument list. Rows must then give their values in this same order,
	// which add_insert_row does.
	const vrl_db_table_t *ptable = DBget_table(table);
	std::vector<const vrl_db_field_t *> fields;

	for (const char *name : ids)
		fields.push_back(DBget_field(ptable, name));

	for (const char *name : columns)
		fields.push_back(DBget_field(ptable, name));

	vrl_db_insert_prepare_dyn(db_insert, ptable, fields.data(), (int)fields.size());
}

/* one row: the ids, then the column texts converted to their fields' types */
static void add_insert_row(vrl_db_insert_t *db_insert, const std::vector<uint64_t> &ids,
		const std::vector<std::string> &columns)
{
	// Sized once and not grown afterwards: pointers to its elements are collected below, and a
	// reallocation would leave them dangling.
	std::vector<vrl_db_value_t> values(ids.size() + columns.size());
	std::vector<const vrl_db_value_t *> pointers;

	for (size_t i = 0; i < values.size(); i++)
	{
		// The field at place i describes value i, ids first and then the texts. This holds only if
		// ids and columns have the same number and order as in prepare_insert.
		const vrl_db_field_t *field = (const vrl_db_field_t *)db_insert->fields.values[i];

		if (i < ids.size())
		{
			values[i].ui64 = ids[i];
		}
		else
		{
			const std::string &text = columns[i - ids.size()];

			// The value is a union-like slot read according to the field's type, so the text must
			// be converted to that type: "60" for an integer field is stored as the number 60,
			// while a text field gets the text itself.
			switch (field->type)
			{
				case VRL_DB_TYPE_INT:
					values[i].i32 = atoi(text.c_str());
					break;
				case VRL_DB_TYPE_ID:
				case VRL_DB_TYPE_UINT:
					values[i].ui64 = lld_row_uint64(text.c_str());
					break;
				case VRL_DB_TYPE_FLOAT:
					values[i].dbl = atof(text.c_str());
					break;
				default:
					// No copy is made here: the value points into the caller's string, which
					// belongs to the scenario list and outlives the execution of the inserts.
					values[i].str = const_cast<char *>(text.c_str());
			}
		}

		pointers.push_back(&values[i]);
	}

	vrl_db_insert_add_values_dyn(db_insert, pointers.data(), (int)pointers.size());
}

// Creates the template's scenarios that the host lacks and links those of the same name. The rows
// are counted first, ids are reserved in one block for each table, and the copies are then
// numbered in a single walk through scenarios, steps and items.
void DBcopy_template_httptests(uint64_t hostid, const vrl_vector_uint64_t *templateids)
{
	const char *__function_name = "DBcopy_template_httptests";
	std::vector<httptest_t> httptests;
	int tests_num = 0, steps_num = 0, testitems_num = 0, stepitems_num = 0;
	uint64_t httptestid = 0, httpstepid = 0, httptestitemid = 0, httpstepitemid = 0;
	vrl_db_insert_t ins_test, ins_step, ins_testitem, ins_stepitem;
	lld_sql_t sql(1024);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DBget_httptests(hostid, templateids, httptests);

	for (const httptest_t &httptest : httptests)
	{
		// Scenarios already on the host need no new rows, so they take no part in the counts; the
		// writing loop skips them in the same way and the two stay in step.
		if (0 != httptest.httptestid)
			continue;

		tests_num++;
		steps_num += (int)httptest.steps.size();
		testitems_num += (int)httptest.items.size();

		for (const httpstep_t &step : httptest.steps)
			stepitems_num += (int)step.items.size();
	}

	// A table without new rows is not asked for ids, so a count of 0 is not mistaken for a failed
	// reservation. A result of 0 for a count above it ends the copying before anything is prepared
	// or written.
	if ((0 != tests_num && 0 == (httptestid = DBget_maxid_num("httptest", tests_num))) ||
			(0 != steps_num && 0 == (httpstepid = DBget_maxid_num("httpstep", steps_num))) ||
			(0 != testitems_num && 0 == (httptestitemid = DBget_maxid_num("httptestitem", testitems_num))) ||
			(0 != stepitems_num && 0 == (httpstepitemid = DBget_maxid_num("httpstepitem", stepitems_num))))
	{
		goto out;
	}

	prepare_insert(&ins_test, "httptest", {"httptestid", "applicationid", "hostid", "templateid"}, httptest_columns);
	prepare_insert(&ins_step, "httpstep", {"httpstepid", "httptestid"}, httpstep_columns);
	vrl_db_insert_prepare(&ins_testitem, "httptestitem", "httptestitemid", "httptestid", "itemid", "type", nullptr);
	vrl_db_insert_prepare(&ins_stepitem, "httpstepitem", "httpstepitemid", "httpstepid", "itemid", "type", nullptr);

	for (const httptest_t &httptest : httptests)
	{
		if (0 != httptest.httptestid)
		{
			// Only the link is set: the settings, steps and items of the host's scenario stay as
			// they are, even where they differ from the template's.
			sql.addf("update httptest set templateid=" VRL_FS_UI64 " where httptestid=" VRL_FS_UI64 ";\n",
					httptest.templateid, httptest.httptestid);
			continue;
		}

		uint64_t new_httptestid = httptestid++;

		// The ids stand in the order given to prepare_insert: scenario, application, host,
		// template. They are plain numbers of one type, so a swap would go unnoticed by the
		// compiler.
		add_insert_row(&ins_test, {new_httptestid, httptest.host_applicationid, hostid, httptest.templateid},
				httptest.columns);

		for (const httpstep_t &step : httptest.steps)
		{
			uint64_t new_httpstepid = httpstepid++;

			add_insert_row(&ins_step, {new_httpstepid, new_httptestid}, step.columns);

			for (const httpitem_t &item : step.items)
			{
				vrl_db_insert_add_values(&ins_stepitem, httpstepitemid++, new_httpstepid, item.host_itemid,
						(int)item.type);
			}
		}

		for (const httpitem_t &item : httptest.items)
		{
			vrl_db_insert_add_values(&ins_testitem, httptestitemid++, new_httptestid, item.host_itemid,
					(int)item.type);
		}
	}

	// Owners come before what they own: scenarios, then steps, then the item rows that name a
	// scenario or a step.
	vrl_db_insert_execute(&ins_test);
	vrl_db_insert_execute(&ins_step);
	vrl_db_insert_execute(&ins_testitem);
	vrl_db_insert_execute(&ins_stepitem);
	sql.execute();

	vrl_db_insert_clean(&ins_stepitem);
	vrl_db_insert_clean(&ins_testitem);
	vrl_db_insert_clean(&ins_step);
	vrl_db_insert_clean(&ins_test);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
