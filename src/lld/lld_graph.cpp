// The graph stage of discovery: each graph prototype of the rule is handled on its own,
// from reading to saving.  For each row the graph made earlier is found through the row's
// items, or a new one is made; its graph items and fixed y-axis items point at the items
// the item stage made for the row and its name gets the row's macros.  Called by
// lld_process_discovery_rule after the trigger stage.
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "db/db.h"
#include "events/macros.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

// Bit 0 is free for this mark because column 0, the graph id, is never updated. The masks below
// must agree with the column enum: ymin_itemid is column 14 and 1 << 14 is 0x4000, ymax_itemid is
// column 16 and 1 << 16 is 0x10000.
#define VRL_FLAG_LLD_GRAPH_DISCOVERED __UINT64_C(0x1)
#define VRL_FLAG_LLD_GRAPH_UPDATE_NAME __UINT64_C(0x2)
#define VRL_FLAG_LLD_GRAPH_UPDATE_YMIN_ITEMID __UINT64_C(0x4000)
#define VRL_FLAG_LLD_GRAPH_UPDATE_YMAX_ITEMID __UINT64_C(0x10000)
// Bits 1 to 16, that is the columns from name to ymax_itemid. A column added to the enum needs
// this mask widened, or a change in it alone would not count as an update when saving.
#define VRL_FLAG_LLD_GRAPH_UPDATE __UINT64_C(0x1fffe)

#define VRL_FLAG_LLD_GITEM_DISCOVERED __UINT64_C(0x1)
#define VRL_FLAG_LLD_GITEM_UPDATE_ITEMID __UINT64_C(0x2)
#define VRL_FLAG_LLD_GITEM_UPDATE_DRAWTYPE __UINT64_C(0x4)
#define VRL_FLAG_LLD_GITEM_UPDATE_SORTORDER __UINT64_C(0x8)
#define VRL_FLAG_LLD_GITEM_UPDATE_COLOR __UINT64_C(0x10)
#define VRL_FLAG_LLD_GITEM_UPDATE_YAXISSIDE __UINT64_C(0x20)
#define VRL_FLAG_LLD_GITEM_UPDATE_CALC_FNC __UINT64_C(0x40)
#define VRL_FLAG_LLD_GITEM_UPDATE_TYPE __UINT64_C(0x80)
#define VRL_FLAG_LLD_GITEM_UPDATE __UINT64_C(0xfe)
// Lies outside the 0xfe update mask, so saving tests it before the update bits: a graph item
// marked for deletion is not updated as well.
#define VRL_FLAG_LLD_GITEM_DELETE __UINT64_C(0x100)

// Counted in characters, not bytes: a name of 128 characters is accepted and one of 129 is
// refused.
#define VRL_GRAPH_NAME_LEN 128

/* the columns of a graph as the selects read them; the update bit of column N is 1 << N */
enum
{
	// The order is shared by graph_columns, graph_kinds, the select list and the update bits.
	// Moving or inserting a column shifts the bits after it, so the fixed flag masks above have to
	// follow.
	G_GRAPHID, G_NAME, G_WIDTH, G_HEIGHT, G_YAXISMIN, G_YAXISMAX, G_SHOW_WORK_PERIOD, G_SHOW_TRIGGERS, G_GRAPHTYPE,
	G_SHOW_LEGEND, G_SHOW_3D, G_PERCENT_LEFT, G_PERCENT_RIGHT, G_YMIN_TYPE, G_YMIN_ITEMID, G_YMAX_TYPE,
	G_YMAX_ITEMID, G_COUNT
};

static const char *const graph_columns[G_COUNT] = {"graphid", "name", "width", "height", "yaxismin", "yaxismax",
		"show_work_period", "show_triggers", "graphtype", "show_legend", "show_3d", "percent_left",
		"percent_right", "ymin_type", "ymin_itemid", "ymax_type", "ymax_itemid"};

// How the text of a column is compared with the prototype's and, for the plain settings, whether
// an update writes it as a whole number or as a floating point one.
enum graph_kind_t
{
	GK_ID, GK_TEXT, GK_INT, GK_DOUBLE
};

// One entry for each column, in enum order. The array size is fixed by G_COUNT, so a forgotten
// entry at the end would compile and silently become GK_ID, the zero value.
static const graph_kind_t graph_kinds[G_COUNT] = {GK_ID, GK_TEXT, GK_INT, GK_INT, GK_DOUBLE, GK_DOUBLE, GK_INT,
		GK_INT, GK_INT, GK_INT, GK_INT, GK_DOUBLE, GK_DOUBLE, GK_INT, GK_ID, GK_INT, GK_ID};

static uint64_t graph_column_flag(int column)
{
	return __UINT64_C(1) << column;
}

/* ---- records ------------------------------------------------------------------------- */

struct lld_gitem_t
{
	// 0 until the graph item is saved: that is how saving tells a row to insert from a row to
	// update.
	uint64_t gitemid;
	uint64_t itemid;
	char *color;
	int sortorder;
	unsigned char drawtype;
	unsigned char yaxisside;
	unsigned char calc_fnc;
	unsigned char type;
	uint64_t flags;
};

struct lld_graph_t
{
	// 0 for a graph made in this run, until lld_graphs_save gives it an id. Validation relies on
	// this to choose between dropping a graph and restoring its name.
	uint64_t graphid;
	char *name;
	// The stored name while a different one is proposed in name, otherwise null. lld_graph_reject
	// puts it back, and both strings belong to the graph.
	char *name_orig;
	uint64_t ymin_itemid;
	uint64_t ymax_itemid;
	// Owned by the graph. Stored graph items are in gitemid order, which pairs them by position
	// with those of the prototype; new ones are appended at the end.
	std::vector<lld_gitem_t *> gitems;
	uint64_t flags;
};

struct lld_graph_prototype_t
{
	std::string columns[G_COUNT]; /* as read; SQL NULL as "" */
	uint64_t graphid;
	uint64_t ymin_itemid;
	uint64_t ymax_itemid;
	// Filled by lld_gitems_get together with those of the discovered graphs, and freed at the end
	// of lld_update_graphs, not by the stage.
	std::vector<lld_gitem_t *> gitems;
};

static void lld_gitem_free(lld_gitem_t *gitem)
{
	vrl_free(gitem->color);
	vrl_free(gitem);
}

static void lld_graph_free(lld_graph_t *graph)
{
	lld_free_all(graph->gitems, lld_gitem_free);
	vrl_free(graph->name);
	vrl_free(graph->name_orig);
	delete graph;
}

/* one prototype's run; freed before the next prototype */
struct lld_graph_stage_t
{
	uint64_t hostid;
	const vrl_vector_ptr_t *lld_rows;
	char **error;

	// Borrowed: the stage's destructor frees the graphs but leaves the prototype to
	// lld_update_graphs.
	lld_graph_prototype_t *prototype = nullptr;
	std::vector<lld_graph_t *> graphs;
	// The items the prototype refers to, sorted by itemid because lld_proto_item_resolve finds
	// them by binary search.
	std::vector<lld_proto_item_t> items;
	// Built from the graph items as stored. It is not refreshed when a row changes a graph, and
	// graphs made in this run are not entered, so a later row cannot pick up one of those.
	std::unordered_map<uint64_t, std::vector<lld_graph_t *>> graphs_by_item;

	~lld_graph_stage_t()
	{
		lld_free_all(graphs, lld_graph_free);
	}
};

// A graph is marked once a row has been fully applied to it. Validation and saving pass over
// unmarked graphs, so a stored graph that no row claims is left in the database as it is.
static bool lld_graph_marked(const lld_graph_t *graph)
{
	return 0 != (graph->flags & VRL_FLAG_LLD_GRAPH_DISCOVERED);
}

// Graphs without an id yet sort to the front as id 0, and the stable sort keeps them in the order
// of their rows. The duplicate check in lld_graphs_validate depends on this order.
static void lld_graphs_sort(std::vector<lld_graph_t *> &graphs)
{
	std::stable_sort(graphs.begin(), graphs.end(),
			[](const lld_graph_t *a, const lld_graph_t *b) { return a->graphid < b->graphid; });
}

/* ---- reading ------------------------------------------------------------------------------ */

static std::string lld_graph_columns_sql(void)
{
	std::string sql;

	for (int i = 0; i < G_COUNT; i++)
		sql += std::string(0 == i ? "" : ",") + "g." + graph_columns[i];

	return sql;
}

// Numbers are compared by value, not as text, so "0" and "0.0000" are equal and cause no needless
// update. SQL NULL counts as an empty string, which reads as 0 for the number kinds.
static bool lld_graph_setting_equal(int column, const char *value, const std::string &proto_value)
{
	switch (graph_kinds[column])
	{
		case GK_INT:
			return atoi(VRL_NULL2EMPTY_STR(value)) == atoi(proto_value.c_str());
		case GK_DOUBLE:
			return atof(VRL_NULL2EMPTY_STR(value)) == atof(proto_value.c_str());
		case GK_ID:
			return lld_row_uint64(value) == lld_row_uint64(proto_value.c_str());
		default:
			return 0 == strcmp(VRL_NULL2EMPTY_STR(value), proto_value.c_str());
	}
}

static void lld_graphs_get(lld_graph_stage_t *stage)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	// The graph_discovery table ties a graph to the prototype it was made from, so graphs from
	// other prototypes or created by hand are not read here.
	result = DBselect("select %s from graphs g,graph_discovery gd where g.graphid=gd.graphid and gd.parent_graphid="
			VRL_FS_UI64, lld_graph_columns_sql().c_str(), stage->prototype->graphid);

	while (nullptr != (row = DBfetch(result)))
	{
		// The parentheses matter: they zero the plain members, so name_orig starts as null and
		// flags as 0.
		lld_graph_t *graph = new lld_graph_t();

		graph->graphid = lld_row_uint64(row[G_GRAPHID]);
		graph->name = vrl_strdup(nullptr, row[G_NAME]);
		graph->ymin_itemid = lld_row_uint64(row[G_YMIN_ITEMID]);
		graph->ymax_itemid = lld_row_uint64(row[G_YMAX_ITEMID]);

		/* the settings taken from the prototype as they are */
		for (int i = G_WIDTH; i < G_COUNT; i++)
		{
			// The y-axis items hold an id that depends on the row, so they are compared in
			// lld_graph_make, as the name is. Comparing them here would set prototype ids against
			// the ids of made items.
			if (G_YMIN_ITEMID == i || G_YMAX_ITEMID == i)
				continue;

			// The flag is set before it is known whether a row will claim the graph. It takes
			// effect only if the graph is marked later, as saving skips the others. With a stored
			// width of 900 and a prototype width of 1200, bit 2 (0x4) is set.
			if (!lld_graph_setting_equal(i, row[i], stage->prototype->columns[i]))
				graph->flags |= graph_column_flag(i);
		}

		stage->graphs.push_back(graph);
	}

	DBfree_result(result);

	lld_graphs_sort(stage->graphs);
}

// One select fetches the graph items of the prototype and of its graphs together, and graphid
// decides which list a row goes to. It needs lld_graphs_get to have run, since the ids come from
// its graphs.
static void lld_gitems_get(lld_graph_stage_t *stage)
{
	std::vector<uint64_t> graphids = {stage->prototype->graphid};
	std::unordered_map<uint64_t, lld_graph_t *> by_id;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql;

	for (lld_graph_t *graph : stage->graphs)
	{
		graphids.push_back(graph->graphid);
		by_id[graph->graphid] = graph;
	}

	std::sort(graphids.begin(), graphids.end());

	sql.add("select gitemid,graphid,itemid,drawtype,sortorder,color,yaxisside,calc_fnc,type from graphs_items where");
	sql.cond("graphid", graphids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t graphid = lld_row_uint64(row[1]);
		std::vector<lld_gitem_t *> *gitems;

		if (graphid == stage->prototype->graphid)
		{
			gitems = &stage->prototype->gitems;
		}
		else
		{
			auto graph = by_id.find(graphid);

			if (graph == by_id.end())
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			gitems = &graph->second->gitems;
		}

		// Zeroed memory leaves flags empty, so a graph item that no row touches leads to no write.
		lld_gitem_t *gitem = (lld_gitem_t *)vrl_calloc(nullptr, 1, sizeof(lld_gitem_t));

		gitem->gitemid = lld_row_uint64(row[0]);
		gitem->itemid = lld_row_uint64(row[2]);
		gitem->drawtype = (unsigned char)atoi(row[3]);
		gitem->sortorder = atoi(row[4]);
		gitem->color = vrl_strdup(nullptr, row[5]);
		gitem->yaxisside = (unsigned char)atoi(row[6]);
		gitem->calc_fnc = (unsigned char)atoi(row[7]);
		gitem->type = (unsigned char)atoi(row[8]);

		gitems->push_back(gitem);
	}

	DBfree_result(result);

	// Both sides are put in gitemid order because lld_gitems_make pairs them by index: the third
	// graph item of the prototype governs the third one of the graph.
	auto by_gitemid = [](const lld_gitem_t *a, const lld_gitem_t *b) { return a->gitemid < b->gitemid; };

	std::sort(stage->prototype->gitems.begin(), stage->prototype->gitems.end(), by_gitemid);

	for (lld_graph_t *graph : stage->graphs)
	{
		std::sort(graph->gitems.begin(), graph->gitems.end(), by_gitemid);

		/* the graphs showing an item, in id order, for finding a row's graph */
		for (const lld_gitem_t *gitem : graph->gitems)
		{
			std::vector<lld_graph_t *> &list = stage->graphs_by_item[gitem->itemid];

			// Graphs are visited one at a time, so comparing with the last entry is enough to list
			// a graph once even when it shows the same item twice.
			if (list.empty() || list.back() != graph)
				list.push_back(graph);
		}
	}
}

// Collects the items behind the prototype's graph items and fixed axes, with the flags that tell a
// plain item from an item prototype. It must follow lld_gitems_get, which fills the prototype's
// graph items.
static void lld_items_get(lld_graph_stage_t *stage)
{
	std::vector<uint64_t> itemids;
	lld_sql_t sql;

	for (const lld_gitem_t *gitem : stage->prototype->gitems)
		itemids.push_back(gitem->itemid);

	if (0 != stage->prototype->ymin_itemid)
		itemids.push_back(stage->prototype->ymin_itemid);

	if (0 != stage->prototype->ymax_itemid)
		itemids.push_back(stage->prototype->ymax_itemid);

	if (itemids.empty())
		return;

	// One item may be drawn several times or also serve as an axis limit, so repeated ids are
	// removed before the select.
	lld_sort_unique(itemids);

	sql.add("select itemid,flags from items where");
	sql.cond("itemid", itemids);

	lld_proto_items_select(sql.sql, stage->items);
}

/* ---- making ------------------------------------------------------------------------------ */

/* the item of a graph for a row: a plain item is itself, a prototype the row's item */
static int lld_item_get(uint64_t itemid_proto, const std::vector<lld_proto_item_t> &items, const lld_row_t *lld_row,
		uint64_t *itemid)
{
	return lld_proto_item_resolve(items, itemid_proto, lld_row, itemid);
}

// The result belongs to the caller. Trimming comes after the macros are replaced, so blanks that a
// macro value brings to either end are removed too.
static char *lld_graph_name_make(const char *name_proto, const lld_row_t *lld_row)
{
	char *name = vrl_strdup(nullptr, name_proto);

	substitute_discovery_macros(&name, &lld_row->jp_row, VRL_LLD_MACRO_FUNCTIONS, nullptr, 0);
	vrl_lrtrim(name, VRL_LLD_TRIM_CHARS);

	return name;
}

/* the graph items of the prototype by position; FAIL when an item has no counterpart */
static int lld_gitems_make(const lld_graph_stage_t *stage, const lld_row_t *lld_row, lld_graph_t *graph)
{
	const std::vector<lld_gitem_t *> &proto_gitems = stage->prototype->gitems;
	size_t i;

	for (i = 0; i < proto_gitems.size(); i++)
	{
		const lld_gitem_t *proto = proto_gitems[i];
		lld_gitem_t *gitem;
		uint64_t itemid;

		// Returning in the middle can leave earlier graph items already altered in memory. That
		// has no effect on the database, because the caller then leaves the graph unmarked, and a
		// later row that claims it goes through the same positions again.
		if (SUCCEED != lld_item_get(proto->itemid, stage->items, lld_row, &itemid))
			return FAIL;

		if (i < graph->gitems.size())
		{
			gitem = graph->gitems[i];

			lld_field_update(gitem->itemid, itemid, gitem->flags, VRL_FLAG_LLD_GITEM_UPDATE_ITEMID);
			lld_field_update(gitem->drawtype, proto->drawtype, gitem->flags, VRL_FLAG_LLD_GITEM_UPDATE_DRAWTYPE);
			lld_field_update(gitem->sortorder, proto->sortorder, gitem->flags, VRL_FLAG_LLD_GITEM_UPDATE_SORTORDER);
			lld_field_update(gitem->yaxisside, proto->yaxisside, gitem->flags, VRL_FLAG_LLD_GITEM_UPDATE_YAXISSIDE);
			lld_field_update(gitem->calc_fnc, proto->calc_fnc, gitem->flags, VRL_FLAG_LLD_GITEM_UPDATE_CALC_FNC);
			lld_field_update(gitem->type, proto->type, gitem->flags, VRL_FLAG_LLD_GITEM_UPDATE_TYPE);

			if (0 != strcmp(gitem->color, proto->color))
			{
				gitem->color = vrl_strdup(gitem->color, proto->color);
				gitem->flags |= VRL_FLAG_LLD_GITEM_UPDATE_COLOR;
			}
		}
		else
		{
			// The zeroed gitemid marks it as a row to insert. For example, a prototype with three
			// graph items and a stored graph with two gives two comparisons and one new graph
			// item.
			gitem = (lld_gitem_t *)vrl_calloc(nullptr, 1, sizeof(lld_gitem_t));
			gitem->itemid = itemid;
			gitem->color = vrl_strdup(nullptr, proto->color);
			gitem->sortorder = proto->sortorder;
			gitem->drawtype = proto->drawtype;
			gitem->yaxisside = proto->yaxisside;
			gitem->calc_fnc = proto->calc_fnc;
			gitem->type = proto->type;
			graph->gitems.push_back(gitem);
		}

		gitem->flags |= VRL_FLAG_LLD_GITEM_DISCOVERED;
	}

	// Stored graph items beyond the prototype's count have no partner any more. The loop is
	// reached only when every item was resolved, so a row that fails does not leave deletion marks
	// behind.
	for (; i < graph->gitems.size(); i++)
		graph->gitems[i]->flags |= VRL_FLAG_LLD_GITEM_DELETE;

	return SUCCEED;
}

// The axis items are resolved before any graph is looked for or changed, so a row lacking one of
// them leaves the stage untouched. An axis item of 0 in the prototype means there is none, and a
// stored graph is then set to 0 as well.
static void lld_graph_make(lld_graph_stage_t *stage, const lld_row_t *lld_row)
{
	const lld_graph_prototype_t *prototype = stage->prototype;
	uint64_t ymin_itemid = 0, ymax_itemid = 0;
	lld_graph_t *graph = nullptr;

	if (0 != prototype->ymin_itemid && SUCCEED != lld_item_get(prototype->ymin_itemid, stage->items, lld_row,
			&ymin_itemid))
	{
		return;
	}

	if (0 != prototype->ymax_itemid && SUCCEED != lld_item_get(prototype->ymax_itemid, stage->items, lld_row,
			&ymax_itemid))
	{
		return;
	}

	// The row's items lead to its graph: if the row's link names item 501 and a stored graph shows
	// 501, that graph is reused even if its name has changed.
	for (int i = 0; i < lld_row->item_links.values_num && nullptr == graph; i++)
	{
		const lld_item_link_t *item_link = (const lld_item_link_t *)lld_row->item_links.values[i];
		auto found = stage->graphs_by_item.find(item_link->itemid);

		if (found == stage->graphs_by_item.end())
			continue;

		for (lld_graph_t *candidate : found->second)
		{
			// A graph already completed by an earlier row is passed over, so two rows sharing an
			// item do not overwrite the same graph. A row that finds no free graph gets a new one.
			if (!lld_graph_marked(candidate))
			{
				graph = candidate;
				break;
			}
		}
	}

	char *name = lld_graph_name_make(prototype->columns[G_NAME].c_str(), lld_row);

	if (nullptr != graph)
	{
		if (0 != strcmp(graph->name, name))
		{
			/* a graph that an earlier row could not complete keeps its stored name aside */
			if (nullptr == graph->name_orig)
				graph->name_orig = graph->name;
			else
				vrl_free(graph->name);

			graph->name = name;
			graph->flags |= VRL_FLAG_LLD_GRAPH_UPDATE_NAME;
		}
		else
			vrl_free(name);

		lld_field_update(graph->ymin_itemid, ymin_itemid, graph->flags, VRL_FLAG_LLD_GRAPH_UPDATE_YMIN_ITEMID);
		lld_field_update(graph->ymax_itemid, ymax_itemid, graph->flags, VRL_FLAG_LLD_GRAPH_UPDATE_YMAX_ITEMID);
	}
	else
	{
		graph = new lld_graph_t();
		graph->name = name;
		graph->ymin_itemid = ymin_itemid;
		graph->ymax_itemid = ymax_itemid;
		// Added before its graph items are made, so the stage owns and frees it even if that step
		// fails.
		stage->graphs.push_back(graph);
	}

	// A new graph that fails here stays in the list unmarked and is not written; a stored one
	// keeps its database row unchanged.
	if (SUCCEED != lld_gitems_make(stage, lld_row, graph))
		return;

	// Set last, because from here on the graph counts as complete for matching, validation and
	// saving.
	graph->flags |= VRL_FLAG_LLD_GRAPH_DISCOVERED;
}

/* ---- validation ------------------------------------------------------------------------- */

static bool lld_graph_changing(const lld_graph_t *graph)
{
	// Names need checking only here: a stored graph whose name stays the same is not refused for
	// its name.
	return lld_graph_marked(graph) && (0 == graph->graphid || 0 != (graph->flags & VRL_FLAG_LLD_GRAPH_UPDATE_NAME));
}

/* a name that cannot be written: a new graph is not made, an existing one keeps its name */
static void lld_graph_reject(lld_graph_t *graph)
{
	if (0 == graph->graphid)
		graph->flags &= ~VRL_FLAG_LLD_GRAPH_DISCOVERED;
	else
		lld_field_str_rollback(&graph->name, &graph->name_orig, &graph->flags, VRL_FLAG_LLD_GRAPH_UPDATE_NAME);
}

/* Graphs take nothing of the configuration cache, yet a value that has filled it to its
 * bound makes no new graph either: like its items and triggers, they wait until the cache
 * has room again. */
static void lld_graphs_bound(lld_graph_stage_t *stage)
{
	// -1 means not asked yet. Asking may reserve and release room in the configuration cache, so
	// it is put off until there is a new graph to decide on and the answer is reused for the rest.
	int reached = -1;

	for (lld_graph_t *graph : stage->graphs)
	{
		if (0 != graph->graphid || !lld_graph_marked(graph))
			continue;

		if (-1 == reached)
			reached = lld_bound_reached() ? 1 : 0;

		if (0 == reached)
			return;

		graph->flags &= ~VRL_FLAG_LLD_GRAPH_DISCOVERED;
		lld_bound_refuse(LLD_BOUND_GRAPHS);
	}
}

static const char *lld_graph_op(const lld_graph_t *graph)
{
	return 0 != graph->graphid ? "update" : "create";
}

static void lld_graphs_validate(lld_graph_stage_t *stage)
{
	std::unordered_map<std::string, int> marked_names;
	std::vector<std::string> names;
	std::vector<uint64_t> graphids;

	for (lld_graph_t *graph : stage->graphs)
	{
		if (!lld_graph_changing(graph))
			continue;

		if (SUCCEED != vrl_is_utf8(graph->name))
		{
			// Repaired before the message is built, so that the error text does not take in the
			// broken bytes. The graph is refused all the same.
			vrl_replace_invalid_utf8(graph->name);
			lld_error_add(stage->error, "Cannot %s graph: value \"%s\" has invalid UTF-8 sequence.\n",
					lld_graph_op(graph), graph->name);
			lld_graph_reject(graph);
		}
		else if (VRL_GRAPH_NAME_LEN < vrl_strlen_utf8(graph->name))
		{
			lld_error_add(stage->error, "Cannot %s graph: value \"%s\" is too long.\n", lld_graph_op(graph),
					graph->name);
			lld_graph_reject(graph);
		}
	}

	// Counted after the first pass, so graphs refused there no longer hold the name they asked
	// for.
	for (const lld_graph_t *graph : stage->graphs)
	{
		if (lld_graph_marked(graph))
			marked_names[graph->name]++;
	}

	/* the name of every other marked graph of the prototype */
	for (lld_graph_t *graph : stage->graphs)
	{
		// New graphs come first in the list, so they give way to stored ones. If a stored graph is
		// named "Disk C" and a new one asks for the same name, the count is 2, the new one is
		// refused and the count drops to 1. Of two new graphs with one name, the later row's is
		// kept.
		if (!lld_graph_changing(graph) || 2 > marked_names[graph->name])
			continue;

		lld_error_add(stage->error, "Cannot %s graph: graph with the same name \"%s\" already exists.\n",
				lld_graph_op(graph), graph->name);
		marked_names[graph->name]--;
		lld_graph_reject(graph);

		// A refused stored graph is still marked but has its old name again, so that name is
		// counted for the graphs that follow in the list.
		if (lld_graph_marked(graph))
			marked_names[graph->name]++;
	}

	for (const lld_graph_t *graph : stage->graphs)
	{
		if (lld_graph_changing(graph))
			names.push_back(graph->name);

		// Marked stored graphs are left out of the database search because their names were
		// compared in memory and may be about to change. If graph 15 goes from "A" to "B" and
		// graph 16 from "B" to "A", their stored rows would otherwise block both.
		if (lld_graph_marked(graph) && 0 != graph->graphid)
			graphids.push_back(graph->graphid);
	}

	if (names.empty())
		return;

	std::vector<const char *> values;
	lld_sql_t sql(8192);
	vrl_db_result_t result;
	vrl_db_row_t row;

	std::sort(names.begin(), names.end());
	names.erase(std::unique(names.begin(), names.end()), names.end());

	for (const std::string &name : names)
		values.push_back(name.c_str());

	// Looks for the names among graphs that show an item of this host, whoever made them,
	// including graphs of this prototype that no row claimed.
	sql.addf("select g.name from graphs g,graphs_items gi,items i"
			" where g.graphid=gi.graphid"
				" and gi.itemid=i.itemid"
				" and i.hostid=" VRL_FS_UI64
				" and", stage->hostid);
	sql.str_cond("g.name", values);

	if (!graphids.empty())
	{
		std::sort(graphids.begin(), graphids.end());
		sql.add(" and not");
		sql.cond("g.graphid", graphids);
	}

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		for (lld_graph_t *graph : stage->graphs)
		{
			// The exact comparison decides: a database that ignores letter case may return a name
			// that differs in case, and that one is not a clash. Graphs refused by an earlier row
			// of the result are no longer changing and are not reported twice.
			if (!lld_graph_changing(graph) || 0 != strcmp(graph->name, row[0]))
				continue;

			lld_error_add(stage->error, "Cannot %s graph: graph with the same name \"%s\" already exists.\n",
					lld_graph_op(graph), graph->name);
			lld_graph_reject(graph);
		}
	}

	DBfree_result(result);
}

/* ---- saving ----------------------------------------------------------------------------- */

static void lld_graph_update_sql(lld_sql_t &sql, const lld_graph_prototype_t *prototype, const lld_graph_t *graph)
{
	const char *separator = "";

	sql.add("update graphs set ");

	for (int i = G_NAME; i < G_COUNT; i++)
	{
		const std::string &value = prototype->columns[i];

		if (0 == (graph->flags & graph_column_flag(i)))
			continue;

		switch (i)
		{
			case G_NAME:
				sql.assign(&separator, "name='%s'", lld_escape(graph->name).c_str());
				break;
			case G_YMIN_ITEMID:
				sql.assign(&separator, "ymin_itemid=%s", DBsql_id_ins(graph->ymin_itemid));
				break;
			case G_YMAX_ITEMID:
				sql.assign(&separator, "ymax_itemid=%s", DBsql_id_ins(graph->ymax_itemid));
				break;
			default:
				if (GK_DOUBLE == graph_kinds[i])
					sql.assign(&separator, "%s=" VRL_FS_DBL, graph_columns[i], atof(value.c_str()));
				else
					sql.assign(&separator, "%s=%d", graph_columns[i], atoi(value.c_str()));
		}
	}

	sql.addf(" where graphid=" VRL_FS_UI64 ";\n", graph->graphid);
}

// As with graphs, at least one update bit has to be set. lld_graphs_save ensures this by
// collecting only graph items that match the update mask.
static void lld_gitem_update_sql(lld_sql_t &sql, const lld_gitem_t *gitem)
{
	const char *separator = "";

	sql.add("update graphs_items set ");

	if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_UPDATE_ITEMID))
		sql.assign(&separator, "itemid=" VRL_FS_UI64, gitem->itemid);

	if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_UPDATE_DRAWTYPE))
		sql.assign(&separator, "drawtype=%d", (int)gitem->drawtype);

	if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_UPDATE_SORTORDER))
		sql.assign(&separator, "sortorder=%d", gitem->sortorder);

	if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_UPDATE_COLOR))
		sql.assign(&separator, "color='%s'", lld_escape(gitem->color).c_str());

	if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_UPDATE_YAXISSIDE))
		sql.assign(&separator, "yaxisside=%d", (int)gitem->yaxisside);

	if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_UPDATE_CALC_FNC))
		sql.assign(&separator, "calc_fnc=%d", (int)gitem->calc_fnc);

	if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_UPDATE_TYPE))
		sql.assign(&separator, "type=%d", (int)gitem->type);

	sql.addf(" where gitemid=" VRL_FS_UI64 ";\n", gitem->gitemid);
}

static int lld_graphs_save(lld_graph_stage_t *stage)
{
	const lld_graph_prototype_t *prototype = stage->prototype;
	int new_graphs = 0, upd_graphs = 0, new_gitems = 0, ret = SUCCEED;
	std::vector<const lld_gitem_t *> upd_gitems;
	std::vector<uint64_t> del_gitemids;
	uint64_t graphid = 0, gitemid = 0;
	vrl_db_insert_t db_insert, db_insert_gdiscovery, db_insert_gitems;
	lld_sql_t sql(8192);

	// This pass only counts and collects. Its conditions for new graphs and new graph items must
	// match those of the second pass, since the number of ids reserved in between is the number
	// handed out there.
	for (const lld_graph_t *graph : stage->graphs)
	{
		if (!lld_graph_marked(graph))
			continue;

		if (0 == graph->graphid)
			new_graphs++;
		else if (0 != (graph->flags & VRL_FLAG_LLD_GRAPH_UPDATE))
			upd_graphs++;

		for (const lld_gitem_t *gitem : graph->gitems)
		{
			if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_DELETE))
				del_gitemids.push_back(gitem->gitemid);
			else if (0 == gitem->gitemid)
				new_gitems++;
			else if (0 != (gitem->flags & VRL_FLAG_LLD_GITEM_UPDATE))
				upd_gitems.push_back(gitem);
		}
	}

	// An unchanged value ends here, without reserving ids or sending a statement.
	if (0 == new_graphs && 0 == upd_graphs && 0 == new_gitems && upd_gitems.empty() && del_gitemids.empty())
		return SUCCEED;

	if ((0 != new_graphs && 0 == (graphid = DBget_maxid_num("graphs", new_graphs))) ||
			(0 != new_gitems && 0 == (gitemid = DBget_maxid_num("graphs_items", new_gitems))))
	{
		return FAIL;
	}

	vrl_db_insert_prepare(&db_insert, "graphs", "graphid", "name", "width", "height", "yaxismin", "yaxismax",
			"show_work_period", "show_triggers", "graphtype", "show_legend", "show_3d", "percent_left",
			"percent_right", "ymin_type", "ymin_itemid", "ymax_type", "ymax_itemid", "flags", nullptr);
	vrl_db_insert_prepare(&db_insert_gdiscovery, "graph_discovery", "graphid", "parent_graphid", nullptr);
	vrl_db_insert_prepare(&db_insert_gitems, "graphs_items", "gitemid", "graphid", "itemid", "drawtype",
			"sortorder", "color", "yaxisside", "calc_fnc", "type", nullptr);

	// The prototype's settings are kept as text and converted here. The values passed for a new
	// graph have to follow the column list of the prepare call above, in both order and type.
	auto p_int = [prototype](int column) { return atoi(prototype->columns[column].c_str()); };
	auto p_dbl = [prototype](int column) { return atof(prototype->columns[column].c_str()); };

	for (lld_graph_t *graph : stage->graphs)
	{
		if (!lld_graph_marked(graph))
			continue;

		if (0 == graph->graphid)
		{
			// Ids are taken one by one from the reserved range: with a first id of 40 and three
			// new graphs they are 40, 41 and 42. The id is set before the graph items are visited,
			// as their rows refer to it.
			graph->graphid = graphid++;

			vrl_db_insert_add_values(&db_insert, graph->graphid, graph->name, p_int(G_WIDTH), p_int(G_HEIGHT),
					p_dbl(G_YAXISMIN), p_dbl(G_YAXISMAX), p_int(G_SHOW_WORK_PERIOD), p_int(G_SHOW_TRIGGERS),
					p_int(G_GRAPHTYPE), p_int(G_SHOW_LEGEND), p_int(G_SHOW_3D), p_dbl(G_PERCENT_LEFT),
					p_dbl(G_PERCENT_RIGHT), p_int(G_YMIN_TYPE), graph->ymin_itemid, p_int(G_YMAX_TYPE),
					graph->ymax_itemid, (int)VRL_FLAG_DISCOVERY_CREATED);
			vrl_db_insert_add_values(&db_insert_gdiscovery, graph->graphid, prototype->graphid);
		}
		else if (0 != (graph->flags & VRL_FLAG_LLD_GRAPH_UPDATE))
		{
			lld_graph_update_sql(sql, prototype, graph);
		}

		for (lld_gitem_t *gitem : graph->gitems)
		{
			// New graph items are inserted for stored graphs too, for instance when the prototype
			// has gained an item.
			if (0 != gitem->gitemid || 0 != (gitem->flags & VRL_FLAG_LLD_GITEM_DELETE))
				continue;

			gitem->gitemid = gitemid++;
			vrl_db_insert_add_values(&db_insert_gitems, gitem->gitemid, graph->graphid, gitem->itemid,
					(int)gitem->drawtype, gitem->sortorder, gitem->color, (int)gitem->yaxisside,
					(int)gitem->calc_fnc, (int)gitem->type);
		}
	}

	for (const lld_gitem_t *gitem : upd_gitems)
		lld_gitem_update_sql(sql, gitem);

	sql.ids_statement("delete from graphs_items where", "gitemid", del_gitemids);

	// The graphs are inserted before the graph_discovery and graphs_items rows that refer to them.
	// The first failure stops the remaining steps.
	if (SUCCEED != sql.execute() || SUCCEED != vrl_db_insert_execute(&db_insert) ||
			SUCCEED != vrl_db_insert_execute(&db_insert_gdiscovery) ||
			SUCCEED != vrl_db_insert_execute(&db_insert_gitems))
	{
		ret = FAIL;
	}

	vrl_db_insert_clean(&db_insert_gitems);
	vrl_db_insert_clean(&db_insert_gdiscovery);
	vrl_db_insert_clean(&db_insert);

	return ret;
}

/* ---- the stage ------------------------------------------------------------------------------ */

static void lld_graph_prototypes_get(uint64_t lld_ruleid, std::vector<lld_graph_prototype_t *> &prototypes)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	// The rule is reached through the items a graph shows, so a graph prototype with four item
	// prototypes of the rule would come back four times without "distinct".
	result = DBselect("select distinct %s from graphs g,graphs_items gi,items i,item_discovery id"
			" where g.graphid=gi.graphid"
				" and gi.itemid=i.itemid"
				" and i.itemid=id.itemid"
				" and id.parent_itemid=" VRL_FS_UI64,
			lld_graph_columns_sql().c_str(), lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
	{
		// Without parentheses the id members start undefined, so the three assignments below are
		// needed for every prototype.
		lld_graph_prototype_t *prototype = new lld_graph_prototype_t;

		for (int i = 0; i < G_COUNT; i++)
			prototype->columns[i] = VRL_NULL2EMPTY_STR(row[i]);

		prototype->graphid = lld_row_uint64(row[G_GRAPHID]);
		prototype->ymin_itemid = lld_row_uint64(row[G_YMIN_ITEMID]);
		prototype->ymax_itemid = lld_row_uint64(row[G_YMAX_ITEMID]);

		prototypes.push_back(prototype);
	}

	DBfree_result(result);
}

/*
 * Each prototype is read, made and written in one transaction under the host row lock,
 * so that a concurrent run for the same host finds the graphs this one made.
 */
void lld_update_graphs(uint64_t hostid, uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error)
{
	const char *__function_name = "lld_update_graphs";
	std::vector<lld_graph_prototype_t *> prototypes;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	lld_graph_prototypes_get(lld_ruleid, prototypes);

	for (lld_graph_prototype_t *prototype : prototypes)
	{
		lld_graph_stage_t stage;

		stage.hostid = hostid;
		stage.lld_rows = lld_rows;
		stage.error = error;
		stage.prototype = prototype;

		// On failure lld_begin_host has already rolled back, so nothing is left open. The
		// remaining prototypes are skipped, as they need the lock on the same host.
		if (SUCCEED != lld_begin_host(hostid))
			break;

		// The order is fixed: the graphs supply the ids for reading graph items, and the
		// prototype's graph items supply the ids for reading items.
		lld_graphs_get(&stage);
		lld_gitems_get(&stage);
		lld_items_get(&stage);

		for (int i = 0; i < lld_rows->values_num; i++)
			lld_graph_make(&stage, (const lld_row_t *)lld_rows->values[i]);

		// Rows have appended graphs with id 0 at the end, so the list is sorted again before
		// validation. The cache bound comes after validation so that graphs already refused for
		// their names are not counted as refused for lack of room.
		lld_graphs_sort(stage.graphs);
		lld_graphs_validate(&stage);
		lld_graphs_bound(&stage);
		lld_graphs_save(&stage);

		// The outcome is taken from the transaction itself. A failure is logged and the loop goes
		// on with the next prototype in a transaction of its own.
		if (SUCCEED != lld_commit())
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot save the graphs discovered from graph prototype ["
					VRL_FS_UI64 "]: the database transaction failed", prototype->graphid);
		}
	}

	for (lld_graph_prototype_t *prototype : prototypes)
	{
		lld_free_all(prototype->gitems, lld_gitem_free);
		delete prototype;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
