// Deletion cascades of configuration objects, run inside the caller's transaction by
// discovery (lost items and hosts) and by action operations.  Objects discovered from a
// prototype go before the prototype, dependants before what they depend on; rows that only
// point at a deleted row are left to the schema's cascading foreign keys.
#include "lld/host.h"
#include "lld/lld_local.h"

#include "db/db.h"
#include "events/services.h"

#include <algorithm>
#include <string>

// Stored in actions.status when an action loses a condition because the object it named is being
// deleted.
#define VRL_ACTION_STATUS_DISABLED 1

/* the history tables whose rows of a deleted item the housekeeper removes, in the order
 * of the housekeeper rows of one item */
static const char *const history_tables[] = {"history", "history_str", "history_uint", "history_log",
		"history_text", "trends", "trends_uint"};

// Runs the select collected in the builder and leaves distinct ids in the vector. The text stays
// in the builder afterwards, so a caller that reuses it must clear it first. DBdelete_items passes
// a list that already holds ids and needs them kept.
static void select_ids(lld_sql_t &sql, vrl_vector_uint64_t *ids)
{
	DBselect_uint64(sql.sql, ids);
	vrl_vector_uint64_uniq(ids, vrl_default_uint64_compare_func);
}

/* ---- common selects ------------------------------------------------------------------ */

void DBget_screenitems_by_resource_types_ids(vrl_vector_uint64_t *screenitemids, const int *types, int types_num,
		const vrl_vector_uint64_t *resourceids)
{
	lld_sql_t sql;
	std::vector<uint64_t> type_ids(types, types + types_num);

	// With no ids there is nothing to look up and no condition to build; the output list stays as
	// the caller passed it.
	if (0 == resourceids->values_num)
		return;

	lld_sort_unique(type_ids);

	/* the resource types go through the id condition builder as numbers */
	sql.add("select distinct screenitemid from screens_items where");
	sql.cond("resourcetype", type_ids);
	sql.add(" and");
	// resourceid has a meaning only together with resourcetype: the same number is a graph id for
	// one type and an item id for another. The types passed in one call must therefore all take
	// the kind of id that is in resourceids.
	sql.cond("resourceid", resourceids);

	select_ids(sql, screenitemids);
}

// Finds the map elements that show the given objects. elementid holds a trigger, host or host
// group id depending on elementtype, so the type must match the kind of ids passed; host 7 and
// trigger 7 are told apart by it alone.
void DBget_sysmapelements_by_element_type_ids(vrl_vector_uint64_t *selementids, int elementtype,
		const vrl_vector_uint64_t *elementids)
{
	lld_sql_t sql;

	if (0 == elementids->values_num)
		return;

	sql.addf("select distinct selementid from sysmaps_elements where elementtype=%d and", elementtype);
	sql.cond("elementid", elementids);

	select_ids(sql, selementids);
}

// Finds the user profile rows that remember one of the given ids. A null source or an idxs_num of
// 0 leaves that filter out, while value_id is part of the condition in each case. Every optional
// part ends in "and", which is why the value_id condition has to come last.
void DBget_profiles_by_source_idxs_values(vrl_vector_uint64_t *profileids, const char *source,
		const char **idxs, int idxs_num, const vrl_vector_uint64_t *value_ids)
{
	lld_sql_t sql;

	if (0 == value_ids->values_num)
		return;

	sql.add("select distinct profileid from profiles where");

	// Needed where one idx serves several kinds of object: favourites of graphs and of items share
	// "web.favorite.graphids". Without the source, deleting item 5 would also remove the favourite
	// of graph 5.
	if (nullptr != source)
		sql.addf(" source='%s' and", lld_escape(source).c_str());

	if (0 != idxs_num)
	{
		sql.str_cond("idx", std::vector<const char *>(idxs, idxs + idxs_num));
		sql.add(" and");
	}

	sql.cond("value_id", value_ids);

	select_ids(sql, profileids);
}

/* appends "delete from table where" and the condition when there are ids */
static void add_delete(lld_sql_t &sql, const char *table, const char *field, const vrl_vector_uint64_t *ids)
{
	// This only collects the statement; the caller has to execute the builder. Deletions called in
	// between use a builder of their own and may reach the database earlier.
	sql.ids_statement(("delete from " + std::string(table) + " where").c_str(), field, ids);
}

/* ---- action conditions ----------------------------------------------------------------- */

void DBdelete_action_conditions(int conditiontype, uint64_t elementid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<uint64_t> actionids, conditionids;
	lld_sql_t sql;

	// The id is compared as quoted text, so element 10 is looked up as value='10'. The condition
	// type is needed as well, because the same value can name a host, a trigger or a host group.
	result = DBselect("select actionid,conditionid from conditions where conditiontype=%d and value='" VRL_FS_UI64 "'",
			conditiontype, elementid);

	while (nullptr != (row = DBfetch(result)))
	{
		actionids.push_back(lld_row_uint64(row[0]));
		conditionids.push_back(lld_row_uint64(row[1]));
	}

	DBfree_result(result);

	// Without the removed condition the action could match events it was not meant for, so it is
	// switched off rather than left running with the conditions that remain. The action ids were
	// read above, because after the delete below nothing would link them to the element.
	sql.ids_statement(("update actions set status=" + std::to_string(VRL_ACTION_STATUS_DISABLED) + " where").c_str(),
			"actionid", actionids);
	sql.ids_statement("delete from conditions where", "conditionid", conditionids);

	sql.execute();
}

/* ---- triggers ------------------------------------------------------------------------ */

void DBdelete_triggers(vrl_vector_uint64_t *triggerids)
{
	const char *__function_name = "DBdelete_triggers";
	static const char *profile_idx = "web.events.filter.triggerid";
	vrl_vector_uint64_t selementids, profileids;
	lld_sql_t sql;

	if (0 == triggerids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, triggerids->values_num);

	vrl_vector_uint64_create(&selementids);
	vrl_vector_uint64_create(&profileids);

	// Services are detached while the triggers rows still exist; the delete of the triggers comes
	// last in this function.
	DBremove_triggers_from_itservices(triggerids->values, triggerids->values_num);

	// Map elements, action conditions and profiles keep the trigger id in a column shared by
	// several kinds of object, so no foreign key can clean them up and they are removed explicitly
	// here.
	DBget_sysmapelements_by_element_type_ids(&selementids, VRL_SYSMAP_ELEMENT_TYPE_TRIGGER, triggerids);
	add_delete(sql, "sysmaps_elements", "selementid", &selementids);

	for (int i = 0; i < triggerids->values_num; i++)
		DBdelete_action_conditions(VRL_CONDITION_TYPE_TRIGGER, triggerids->values[i]);

	// The null source matches rows of any source; the idx alone identifies the trigger filter of
	// the events page.
	DBget_profiles_by_source_idxs_values(&profileids, nullptr, &profile_idx, 1, triggerids);
	add_delete(sql, "profiles", "profileid", &profileids);

	add_delete(sql, "triggers", "triggerid", triggerids);

	sql.execute();

	vrl_vector_uint64_destroy(&profileids);
	vrl_vector_uint64_destroy(&selementids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the children of prototypes among ids, found through table.field_parent, are deleted
 * first, then the rest */
static void delete_hierarchy(vrl_vector_uint64_t *ids, const char *table, const char *field,
		const char *field_parent, void (*delete_func)(vrl_vector_uint64_t *))
{
	vrl_vector_uint64_t children;
	lld_sql_t sql;

	if (0 == ids->values_num)
		return;

	vrl_vector_uint64_create(&children);

	// Looks one level down only: the children found here are not searched for children of their
	// own.
	sql.addf("select distinct %s from %s where", field, table);
	sql.cond(field_parent, ids);
	select_ids(sql, &children);

	// A child that the caller also listed must not be deleted twice. With ids {10,20} and 20 and
	// 21 discovered from 10, children is {20,21} and ids shrinks to {10}; 20 and 21 are deleted
	// first, then 10. The caller's list is changed by this, and both lists must be sorted by the
	// same comparison.
	vrl_vector_uint64_setdiff(ids, &children, vrl_default_uint64_compare_func);

	// Either list may be empty, so a delete_func has to accept an empty list; the two used here
	// return at once.
	delete_func(&children);
	delete_func(ids);

	vrl_vector_uint64_destroy(&children);
}

// Deletes triggers together with those discovered from them. On return the list no longer holds
// the ids that were handled as children, so a caller that needs the full list must copy it first.
void DBdelete_trigger_hierarchy(vrl_vector_uint64_t *triggerids)
{
	const char *__function_name = "DBdelete_trigger_hierarchy";

	if (0 == triggerids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, triggerids->values_num);

	delete_hierarchy(triggerids, "trigger_discovery", "triggerid", "parent_triggerid", DBdelete_triggers);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- graphs -------------------------------------------------------------------------- */

void DBdelete_graphs(vrl_vector_uint64_t *graphids)
{
	const char *__function_name = "DBdelete_graphs";
	static const int types[] = {VRL_SCREEN_RESOURCE_GRAPH};
	static const char *profile_idx = "web.favorite.graphids";
	vrl_vector_uint64_t screenitemids, profileids;
	lld_sql_t sql;

	if (0 == graphids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, graphids->values_num);

	vrl_vector_uint64_create(&screenitemids);
	vrl_vector_uint64_create(&profileids);

	// Only the graph resource type is searched, since its resourceid is a graph id. Simple graph
	// panels hold an item id and are handled by DBdelete_items.
	DBget_screenitems_by_resource_types_ids(&screenitemids, types, 1, graphids);
	add_delete(sql, "screens_items", "screenitemid", &screenitemids);

	DBget_profiles_by_source_idxs_values(&profileids, "graphid", &profile_idx, 1, graphids);
	add_delete(sql, "profiles", "profileid", &profileids);

	add_delete(sql, "graphs", "graphid", graphids);

	sql.execute();

	vrl_vector_uint64_destroy(&profileids);
	vrl_vector_uint64_destroy(&screenitemids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Works like DBdelete_trigger_hierarchy, with graph_discovery as the link, and shortens the
// caller's list in the same way.
void DBdelete_graph_hierarchy(vrl_vector_uint64_t *graphids)
{
	const char *__function_name = "DBdelete_graph_hierarchy";

	if (0 == graphids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, graphids->values_num);

	delete_hierarchy(graphids, "graph_discovery", "graphid", "parent_graphid", DBdelete_graphs);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- items --------------------------------------------------------------------------- */

/* the graphs of the items whose every item goes: a graph that keeps another item stays */
static void DBdelete_graphs_by_itemids(const vrl_vector_uint64_t *itemids)
{
	const char *__function_name = "DBdelete_graphs_by_itemids";
	vrl_vector_uint64_t graphids, keep;
	lld_sql_t sql;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, itemids->values_num);

	vrl_vector_uint64_create(&graphids);
	vrl_vector_uint64_create(&keep);

	sql.add("select distinct graphid from graphs_items where");
	sql.cond("itemid", itemids);
	select_ids(sql, &graphids);

	// The second select needs at least one graph id for its condition.
	if (0 != graphids.values_num)
	{
		sql.clear();
		sql.add("select distinct graphid from graphs_items where");
		sql.cond("graphid", &graphids);
		sql.add(" and not");
		// Finds graphs that also use an item outside the list. If graph 1 uses items 5 and 6,
		// graph 2 uses only item 5, and item 5 is deleted, the candidates are {1,2}, keep is {1}
		// and only graph 2 goes. The item list must be complete by now, or a graph could be kept
		// for an item that is about to be deleted.
		sql.cond("itemid", itemids);
		select_ids(sql, &keep);

		vrl_vector_uint64_setdiff(&graphids, &keep, vrl_default_uint64_compare_func);

		DBdelete_graph_hierarchy(&graphids);
	}

	vrl_vector_uint64_destroy(&keep);
	vrl_vector_uint64_destroy(&graphids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Unlike graphs, a trigger goes as soon as one of its functions uses a deleted item, even if its
// other functions use items that stay.
static void DBdelete_triggers_by_itemids(const vrl_vector_uint64_t *itemids)
{
	const char *__function_name = "DBdelete_triggers_by_itemids";
	vrl_vector_uint64_t triggerids;
	lld_sql_t sql;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, itemids->values_num);

	vrl_vector_uint64_create(&triggerids);

	sql.add("select distinct triggerid from functions where");
	sql.cond("itemid", itemids);
	select_ids(sql, &triggerids);

	DBdelete_trigger_hierarchy(&triggerids);

	vrl_vector_uint64_destroy(&triggerids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* seven housekeeper rows per item with consecutive ids, item by item in list order */
static void DBdelete_history_by_itemids(const vrl_vector_uint64_t *itemids)
{
	const char *__function_name = "DBdelete_history_by_itemids";
	// Taken from the array, so a table added to history_tables also enlarges the id range reserved
	// below.
	const int tables_num = (int)(sizeof(history_tables) / sizeof(history_tables[0]));
	vrl_db_insert_t db_insert;
	uint64_t housekeeperid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, itemids->values_num);

	// Reserves the whole id range in one call, and on 0 no rows are written. For two items it asks
	// for 14 ids: if the first is 100, the first item gets 100 to 106 and the second 107 to 113.
	if (0 != (housekeeperid = DBget_maxid_num("housekeeper", tables_num * itemids->values_num)))
	{
		vrl_db_insert_prepare(&db_insert, "housekeeper", "housekeeperid", "tablename", "field", "value", nullptr);

		for (int i = 0; i < itemids->values_num; i++)
		{
			for (int j = 0; j < tables_num; j++)
			{
				// The row only names the table, the field and the item id; the history rows
				// themselves are not touched in this transaction.
				vrl_db_insert_add_values(&db_insert, housekeeperid++, history_tables[j], "itemid",
						itemids->values[i]);
			}
		}

		vrl_db_insert_execute(&db_insert);
		vrl_db_insert_clean(&db_insert);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Deletes items with all that was discovered from them and the graphs, triggers, screen panels and
// favourites that use them. The caller's list grows to include the discovered items.
void DBdelete_items(vrl_vector_uint64_t *itemids)
{
	const char *__function_name = "DBdelete_items";
	static const int types[] = {VRL_SCREEN_RESOURCE_SIMPLE_GRAPH, VRL_SCREEN_RESOURCE_PLAIN_TEXT};
	static const char *profile_idx = "web.favorite.graphids";
	vrl_vector_uint64_t screenitemids, profileids;
	lld_sql_t sql;
	int num;

	if (0 == itemids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, itemids->values_num);

	vrl_vector_uint64_create(&screenitemids);
	vrl_vector_uint64_create(&profileids);

	/* a rule brings in its prototypes, a prototype the items discovered from it */
	do
	{
		// The loop ends when a round adds no id. With rule 1, prototype 2 and discovered item 3
		// the list goes {1}, {1,2}, {1,2,3}, and the fourth select adds nothing. This relies on
		// select_ids removing duplicates, since each round finds the earlier children again and
		// the count would otherwise keep growing.
		num = itemids->values_num;

		sql.clear();
		sql.add("select distinct itemid from item_discovery where");
		sql.cond("parent_itemid", itemids);
		select_ids(sql, itemids);
	}
	while (num != itemids->values_num);

	// These three need the list completed by the loop, and the first two find their graphs and
	// triggers through the links to the items, so they run before the items rows are deleted.
	DBdelete_graphs_by_itemids(itemids);
	DBdelete_triggers_by_itemids(itemids);
	DBdelete_history_by_itemids(itemids);

	// The builder still holds the last select of the loop, which must not be executed with the
	// statements below.
	sql.clear();

	// Simple graph and plain text panels both keep an item id in resourceid, so one select covers
	// them.
	DBget_screenitems_by_resource_types_ids(&screenitemids, types, 2, itemids);
	add_delete(sql, "screens_items", "screenitemid", &screenitemids);

	DBget_profiles_by_source_idxs_values(&profileids, "itemid", &profile_idx, 1, itemids);
	add_delete(sql, "profiles", "profileid", &profileids);

	/* a graph that keeps other items loses the deleted one as its fixed y-axis limit, or the
	 * item could not be deleted */
	sql.ids_statement("update graphs set ymin_type=0,ymin_itemid=null where", "ymin_itemid", itemids);
	sql.ids_statement("update graphs set ymax_type=0,ymax_itemid=null where", "ymax_itemid", itemids);

	add_delete(sql, "items", "itemid", itemids);

	sql.execute();

	vrl_vector_uint64_destroy(&profileids);
	vrl_vector_uint64_destroy(&screenitemids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- web scenarios ------------------------------------------------------------------- */

void DBdelete_httptests(vrl_vector_uint64_t *httptestids)
{
	const char *__function_name = "DBdelete_httptests";
	vrl_vector_uint64_t itemids;
	lld_sql_t sql;

	if (0 == httptestids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, httptestids->values_num);

	vrl_vector_uint64_create(&itemids);

	// Collects the items of the scenario steps and those of the scenario itself. They are reached
	// through the httpstep and httptestitem rows, so this has to happen before the scenario is
	// deleted.
	sql.add("select hsi.itemid from httpstepitem hsi,httpstep hs where hsi.httpstepid=hs.httpstepid and");
	sql.cond("hs.httptestid", httptestids);
	sql.add(" union all select itemid from httptestitem where");
	sql.cond("httptestid", httptestids);
	select_ids(sql, &itemids);

	DBdelete_items(&itemids);

	sql.clear();
	add_delete(sql, "httptest", "httptestid", httptestids);
	sql.execute();

	vrl_vector_uint64_destroy(&itemids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- hosts --------------------------------------------------------------------------- */

void DBdelete_hosts(vrl_vector_uint64_t *hostids)
{
	const char *__function_name = "DBdelete_hosts";
	vrl_vector_uint64_t httptestids, itemids, selementids;
	lld_sql_t sql;

	/* callers always pass hosts; an empty list must not become an invalid statement */
	if (0 == hostids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, hostids->values_num);

	// If the hosts cannot be locked, nothing is deleted. The jump skips the destroy calls too,
	// which is why the vectors are created only after this check.
	if (SUCCEED != DBlock_hostids(hostids))
		goto out;

	vrl_vector_uint64_create(&httptestids);
	vrl_vector_uint64_create(&itemids);
	vrl_vector_uint64_create(&selementids);

	sql.add("select httptestid from httptest where");
	sql.cond("hostid", hostids);
	select_ids(sql, &httptestids);
	// Web scenarios go first and take their own items with them, so the select below has only the
	// remaining items of the hosts to find.
	DBdelete_httptests(&httptestids);

	sql.clear();
	sql.add("select itemid from items where");
	sql.cond("hostid", hostids);
	select_ids(sql, &itemids);
	DBdelete_items(&itemids);

	sql.clear();

	DBget_sysmapelements_by_element_type_ids(&selementids, VRL_SYSMAP_ELEMENT_TYPE_HOST, hostids);
	add_delete(sql, "sysmaps_elements", "selementid", &selementids);

	for (int i = 0; i < hostids->values_num; i++)
		DBdelete_action_conditions(VRL_CONDITION_TYPE_HOST, hostids->values[i]);

	// Comes last, after the items and the map elements and action conditions that refer to the
	// hosts.
	add_delete(sql, "hosts", "hostid", hostids);

	sql.execute();

	vrl_vector_uint64_destroy(&selementids);
	vrl_vector_uint64_destroy(&itemids);
	vrl_vector_uint64_destroy(&httptestids);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void DBdelete_hosts_with_prototypes(vrl_vector_uint64_t *hostids)
{
	const char *__function_name = "DBdelete_hosts_with_prototypes";
	vrl_vector_uint64_t host_prototypeids;
	lld_sql_t sql;

	if (0 == hostids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, hostids->values_num);

	vrl_vector_uint64_create(&host_prototypeids);

	// A host prototype is tied to its host through the discovery rule:
	// host_discovery.parent_itemid is an item of the host.
	sql.add("select hd.hostid from items i,host_discovery hd where i.itemid=hd.parent_itemid and");
	sql.cond("i.hostid", hostids);
	select_ids(sql, &host_prototypeids);

	// Must precede DBdelete_hosts, which deletes the rule items that link the prototypes to these
	// hosts.
	DBdelete_host_prototypes(&host_prototypeids);
	DBdelete_hosts(hostids);

	vrl_vector_uint64_destroy(&host_prototypeids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Deletes host prototypes from the outside in: first the hosts discovered from them, then their
// group prototypes with the groups made from those, and finally the prototypes.
void DBdelete_host_prototypes(vrl_vector_uint64_t *host_prototypeids)
{
	const char *__function_name = "DBdelete_host_prototypes";
	vrl_vector_uint64_t hostids, group_prototypeids;
	lld_sql_t sql;

	if (0 == host_prototypeids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, host_prototypeids->values_num);

	vrl_vector_uint64_create(&hostids);
	vrl_vector_uint64_create(&group_prototypeids);

	sql.add("select hostid from host_discovery where");
	sql.cond("parent_hostid", host_prototypeids);
	select_ids(sql, &hostids);
	DBdelete_hosts(&hostids);

	sql.clear();
	sql.add("select group_prototypeid from group_prototype where");
	sql.cond("hostid", host_prototypeids);
	select_ids(sql, &group_prototypeids);
	DBgroup_prototypes_delete(&group_prototypeids);

	sql.clear();
	// Prototypes are rows of the hosts table as well, but they are deleted directly, without the
	// lock and the item, map and condition steps of DBdelete_hosts.
	add_delete(sql, "hosts", "hostid", host_prototypeids);
	sql.execute();

	vrl_vector_uint64_destroy(&group_prototypeids);
	vrl_vector_uint64_destroy(&hostids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- host groups --------------------------------------------------------------------- */

void DBgroup_prototypes_delete(vrl_vector_uint64_t *group_prototypeids)
{
	const char *__function_name = "DBgroup_prototypes_delete";
	vrl_vector_uint64_t groupids;
	lld_sql_t sql;

	if (0 == group_prototypeids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, group_prototypeids->values_num);

	vrl_vector_uint64_create(&groupids);

	sql.add("select groupid from group_discovery where");
	sql.cond("parent_group_prototypeid", group_prototypeids);
	select_ids(sql, &groupids);
	// DBdelete_groups may keep some of these groups, for example internal ones, and takes them out
	// of groupids. The group prototypes are deleted below in either case.
	DBdelete_groups(&groupids);

	sql.clear();
	add_delete(sql, "group_prototype", "group_prototypeid", group_prototypeids);
	sql.execute();

	vrl_vector_uint64_destroy(&groupids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* takes the groups of a select of groupid and name (and internal) out of the list with
 * the warning each deserves */
static void groups_refuse(vrl_vector_uint64_t *groupids, vrl_db_result_t result, bool with_internal,
		const char *reason)
{
	vrl_db_row_t row;

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t groupid = lld_row_uint64(row[0]);
		int index;

		// The binary search needs the list sorted. An id that is not in the list is passed over,
		// though its warning is still logged.
		if (FAIL != (index = vrl_vector_uint64_bsearch(groupids, groupid, vrl_default_uint64_compare_func)))
			vrl_vector_uint64_remove(groupids, index);

		if (with_internal && 1 == atoi(row[1]))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "host group \"%s\" is internal and cannot be deleted",
					row[2]);
		}
		else
		{
			// The name is in the third column when the select also returns the internal flag,
			// otherwise in the second.
			vorlan_log(VRL_LOG_LEVEL_WARNING, "host group \"%s\" cannot be deleted, because %s",
					row[with_internal ? 2 : 1], reason);
		}
	}

	// The result is consumed here, so callers pass the select directly and must not free it.
	DBfree_result(result);
}

// Deletes the groups that nothing holds back. Refused groups are taken out of the caller's list,
// so after the call it holds just the groups that were deleted, and it may be empty.
void DBdelete_groups(vrl_vector_uint64_t *groupids)
{
	const char *__function_name = "DBdelete_groups";
	static const int delete_types[] = {VRL_SCREEN_RESOURCE_HOSTGROUP_TRIGGERS, VRL_SCREEN_RESOURCE_HOST_TRIGGERS};
	static const int reset_types[] = {VRL_SCREEN_RESOURCE_HOSTS_INFO, VRL_SCREEN_RESOURCE_TRIGGERS_INFO,
			VRL_SCREEN_RESOURCE_TRIGGERS_OVERVIEW, VRL_SCREEN_RESOURCE_DATA_OVERVIEW};
	static const char *profile_idxs[] = {"web.dashconf.groups.groupids", "web.dashconf.groups.hide.groupids"};
	vrl_vector_uint64_t hostids, selementids, screenitemids, profileids;
	lld_sql_t sql;

	if (0 == groupids->values_num)
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() values_num:%d", __function_name, groupids->values_num);

	vrl_vector_uint64_create(&hostids);
	vrl_vector_uint64_create(&selementids);
	vrl_vector_uint64_create(&screenitemids);
	vrl_vector_uint64_create(&profileids);

	/* hosts that would be left without a group */
	sql.add("select hg.hostid from hosts_groups hg where");
	sql.cond("hg.groupid", groupids);
	sql.add(" and not exists (select null from hosts_groups hg2 where hg.hostid=hg2.hostid and not");
	sql.cond("hg2.groupid", groupids);
	sql.add(")");
	// When groups {1,2} are deleted, a host in 1 and 2 is selected, because it has no group
	// outside the list, while a host in 1 and 3 is not, because group 3 remains.
	select_ids(sql, &hostids);

	sql.clear();
	sql.add("select g.groupid,g.internal,g.name from groups g where");
	sql.cond("g.groupid", groupids);

	// Without such hosts there is no id list for the second test, so only internal groups are
	// refused.
	if (0 == hostids.values_num)
	{
		sql.addf(" and g.internal=%d", 1);
	}
	else
	{
		// A group is also refused when it contains one of the hosts found above. A host whose only
		// groups are 1 and 2 holds back both of them, not just one.
		sql.addf(" and (g.internal=%d or exists (select null from hosts_groups hg where g.groupid=hg.groupid and",
				1);
		sql.cond("hg.hostid", &hostids);
		sql.add("))");
	}

	// The text is passed as an argument of "%s", so a percent sign in it is not read as a format.
	groups_refuse(groupids, DBselect("%s", sql.sql), true, "some hosts or templates depend on it");

	if (0 != groupids->values_num)
	{
		sql.clear();
		sql.add("select g.groupid,g.name from groups g where");
		sql.cond("g.groupid", groupids);
		// Runs on the groups left by the first check, so a refused group gets one warning and not
		// two.
		sql.add(" and exists (select null from group_prototype gp where g.groupid=gp.groupid)");

		groups_refuse(groupids, DBselect("%s", sql.sql), false, "it is used by a host prototype");
	}

	if (0 != groupids->values_num)
	{
		// Placed after both checks because this disables actions at once; a group that stays must
		// keep its conditions and its actions.
		for (int i = 0; i < groupids->values_num; i++)
			DBdelete_action_conditions(VRL_CONDITION_TYPE_HOST_GROUP, groupids->values[i]);

		sql.clear();

		DBget_sysmapelements_by_element_type_ids(&selementids, VRL_SYSMAP_ELEMENT_TYPE_HOST_GROUP, groupids);
		add_delete(sql, "sysmaps_elements", "selementid", &selementids);

		DBget_screenitems_by_resource_types_ids(&screenitemids, delete_types, 2, groupids);
		add_delete(sql, "screens_items", "screenitemid", &screenitemids);

		// The lookup adds to the list, so without the clear the panels already marked for deletion
		// would be included in the update too.
		vrl_vector_uint64_clear(&screenitemids);
		DBget_screenitems_by_resource_types_ids(&screenitemids, reset_types, 4, groupids);

		// These panels stay on their screens and only lose the reference to the deleted group,
		// unlike the two types deleted above.
		sql.ids_statement("update screens_items set resourceid=0 where", "screenitemid", &screenitemids);

		DBget_profiles_by_source_idxs_values(&profileids, nullptr, profile_idxs, 2, groupids);
		add_delete(sql, "profiles", "profileid", &profileids);

		add_delete(sql, "groups", "groupid", groupids);

		sql.execute();
	}

	vrl_vector_uint64_destroy(&profileids);
	vrl_vector_uint64_destroy(&screenitemids);
	vrl_vector_uint64_destroy(&selementids);
	vrl_vector_uint64_destroy(&hostids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
