// Linking templates to a host: the templates the host will have are checked against each
// other and the new ones against the host, then the link rows and the host's copies of
// the template applications, items, application prototypes, host prototypes, triggers,
// graphs and web scenarios are written.  Called by the host operations of actions and by
// the saving of hosts discovered from host prototypes, inside the caller's transaction.
#include "lld/host.h"
#include "lld/host_local.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "db/db.h"

#include <algorithm>
#include <string>
#include <vector>

// Compared with hosts.status in validate_templates(): it picks the wording of the trigger error
// and limits the dependency check to triggers that sit on templates.
#define HOST_STATUS_TEMPLATE 3

/* what the writes of one link undo when the link fails part way */
#define VRL_TEMPLATE_LINK_SAVEPOINT "vrl_template_link"

// Appends to whatever the vector already holds and then sorts the whole of it, so entries the
// caller had put there end up mixed with the host's. The sort uses the default comparison, which a
// later binary search on the vector has to use as well.
void get_templates_by_hostid(uint64_t hostid, vrl_vector_uint64_t *templateids)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select templateid from hosts_templates where hostid=" VRL_FS_UI64, hostid);

	while (nullptr != (row = DBfetch(result)))
		vrl_vector_uint64_append(templateids, lld_row_uint64(row[0]));

	DBfree_result(result);

	vrl_vector_uint64_sort(templateids, vrl_default_uint64_compare_func);
}

// Builds the list for messages, each name in double quotes and parted by a comma and a space, so
// templates A and B give "A", "B". The select has no order, so the names need not follow the order
// of the ids. The result is a new string in every case, also for an empty list, and the caller has
// to free it.
char *get_template_names(const vrl_vector_uint64_t *templateids)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string names;
	lld_sql_t sql;

	// Leaves before the select, so that no condition is built from an empty list of ids.
	if (0 == templateids->values_num)
		return vrl_strdup(nullptr, "");

	sql.add("select host from hosts where");
	sql.cond("hostid", templateids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		if (!names.empty())
			names += ", ";

		names += std::string("\"") + row[0] + "\"";
	}

	DBfree_result(result);

	return vrl_strdup(nullptr, names.c_str());
}

/* the first row of a select (limited to one row), or null; the caller frees the result */
static vrl_db_row_t select_first(const char *sql, vrl_db_result_t *result)
{
	*result = DBselectN(sql, 1);

	return DBfetch(*result);
}

/* which kinds of element the templates hold at all, and whether the host has items: the
 * checks and copies of a link that could find nothing are left out */
struct template_contents_t
{
	// The defaults are all true because true means "may be there, so check it".
	// validate_linked_templates() relies on this when it passes a fresh object, and
	// get_link_facts() leaves the defaults in place when its select gives no result. A new field
	// needs the same default.
	bool triggers = true;
	bool graphs = true;
	bool httptests = true;
	bool applications = true;
	bool rules = true;
	bool inventory_links = true;
	bool host_items = true;
};

/* the item types of the templates asked for: (template, type) pairs of the link's facts */
typedef std::vector<std::pair<uint64_t, int>> link_item_types_t;

/* the rows of get_link_facts(), told apart by their first column */
#define LINK_FACT_TEMPLATE 0	/* a template linked to the host */
#define LINK_FACT_INTERFACE 1	/* a main interface of the host: type, id */
#define LINK_FACT_CONTENTS 2	/* the bits below of elements of the templates asked for */
#define LINK_FACT_ITEM_TYPE 3	/* an item type of a template asked for, and the bits of its items */

// Every value has to be a separate power of two: the select adds the bits up and the code then
// joins the sums of several rows with a bitwise or.
#define LINK_TRIGGERS 0x01
#define LINK_GRAPHS 0x02
#define LINK_HTTPTESTS 0x04
#define LINK_APPLICATIONS 0x08
#define LINK_HOST_ITEMS 0x10
#define LINK_RULES 0x20
#define LINK_INVENTORY_LINKS 0x40

/*
 * What a link starts from, in one select: the templates linked to the host (appended to
 * templateids, sorted), the host's main interfaces by type, which kinds of element the
 * templates asked for hold, whether the host has items, and the item types of the
 * templates asked for.
 */
static void get_link_facts(uint64_t hostid, const vrl_vector_uint64_t *lnk_templateids,
		vrl_vector_uint64_t *templateids, uint64_t *interfaceids, template_contents_t &contents,
		link_item_types_t &item_types)
{
	/* each kind is a bit of one number: whether a row of it belongs to the templates */
	static const struct
	{
		// One of the LINK_ bits; the select multiplies it by the 1 or 0 that exists() yields.
		int bit;
		const char *from;	/* tables and conditions, up to the template condition */
		const char *field;
	}
	// Each text ends in "where" or "and", because the condition on the template ids is put
	// straight behind it. Triggers and graphs carry no host of their own and are found through the
	// items they use, so one without items does not count here.
	kinds[] = {
		{LINK_TRIGGERS, "items i,functions f where f.itemid=i.itemid and", "i.hostid"},
		{LINK_GRAPHS, "items i,graphs_items gi where gi.itemid=i.itemid and", "i.hostid"},
		{LINK_HTTPTESTS, "httptest where", "hostid"},
		{LINK_APPLICATIONS, "applications where", "hostid"}
	};
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql(2048);
	int bits = 0;
	bool answered;

	// A slot without a row stays 0, which validate_interfaces() reads as "the host has no main
	// interface of this type".
	for (int i = 0; i < VRL_MAIN_INTERFACE_SLOTS; i++)
		interfaceids[i] = 0;

	// The parts of the union need the same four columns, so those a part has no use for are filled
	// with 0. The first column is the fact number that the switch below branches on.
	sql.addf("select %d,templateid,0,0 from hosts_templates where hostid=" VRL_FS_UI64
			" union all "
			"select %d,type,interfaceid,0 from interface where hostid=" VRL_FS_UI64 " and type in (%d,%d,%d,%d)"
				" and main=1"
			" union all "
			"select %d,", LINK_FACT_TEMPLATE, hostid, LINK_FACT_INTERFACE, hostid, VRL_INTERFACE_TYPE_AGENT,
			VRL_INTERFACE_TYPE_SNMP, VRL_INTERFACE_TYPE_IPMI, VRL_INTERFACE_TYPE_JMX, LINK_FACT_CONTENTS);

	// Each turn adds one "exists(...)*bit+" term and leaves a plus sign at the end, which the term
	// for the host's items completes. Templates with triggers but no graphs, scenarios or
	// applications, on a host with items, give 1*1+0*2+0*4+0*8+1*16=17.
	for (const auto &kind : kinds)
	{
		sql.addf("exists(select null from %s", kind.from);
		sql.cond(kind.field, lnk_templateids);
		sql.addf(")*%d+", kind.bit);
	}

	// The last part has a row for each template and item type. max() over a comparison is 1 as
	// soon as one item of the group matches: a group without discovery rules but with one item
	// that fills an inventory field gives 0*32+1*64=64. A template without items yields no row.
	sql.addf("exists(select null from items where hostid=" VRL_FS_UI64 ")*%d,0,0"
			" union all "
			"select %d,hostid,type,max(flags=%d)*%d+max(inventory_link<>0)*%d from items where", hostid,
			LINK_HOST_ITEMS, LINK_FACT_ITEM_TYPE, VRL_FLAG_DISCOVERY_RULE, LINK_RULES, LINK_INVENTORY_LINKS);
	sql.cond("hostid", lnk_templateids);
	sql.add(" group by hostid,type");

	result = DBselect("%s", sql.sql);
	// Kept apart from the bits, since bits of 0 could also mean that the templates and the host
	// really hold nothing. Only a select that gave a result may switch checks off.
	answered = (nullptr != result);

	while (nullptr != (row = DBfetch(result)))
	{
		int type;

		switch (atoi(row[0]))
		{
			case LINK_FACT_TEMPLATE:
				vrl_vector_uint64_append(templateids, lld_row_uint64(row[1]));
				break;
			case LINK_FACT_INTERFACE:
				type = atoi(row[1]);

				// The range check guards the array index. Interface types count from
				// VRL_INTERFACE_TYPE_AGENT and slot type-1 holds the id, a mapping
				// validate_interfaces() repeats.
				if (VRL_INTERFACE_TYPE_AGENT <= type && VRL_INTERFACE_TYPE_JMX >= type)
					interfaceids[type - 1] = lld_row_uint64(row[2]);
				break;
			case LINK_FACT_CONTENTS:
				bits |= atoi(row[1]);
				break;
			case LINK_FACT_ITEM_TYPE:
				// Pairs are collected for every template asked for, including those found later to
				// be linked already; validate_interfaces() leaves the latter out by the template
				// id.
				item_types.emplace_back(lld_row_uint64(row[1]), atoi(row[2]));
				bits |= atoi(row[3]);
				break;
		}
	}

	DBfree_result(result);

	/* without an answer every check and copy runs */
	if (answered)
	{
		contents.triggers = (0 != (bits & LINK_TRIGGERS));
		contents.graphs = (0 != (bits & LINK_GRAPHS));
		contents.httptests = (0 != (bits & LINK_HTTPTESTS));
		contents.applications = (0 != (bits & LINK_APPLICATIONS));
		contents.host_items = (0 != (bits & LINK_HOST_ITEMS));
		contents.rules = (0 != (bits & LINK_RULES));
		contents.inventory_links = (0 != (bits & LINK_INVENTORY_LINKS));
	}

	vrl_vector_uint64_sort(templateids, vrl_default_uint64_compare_func);
}

// Checks a set of templates against itself, without looking at a host. Items, triggers,
// dependencies, graphs and scenarios are taken in turn, and each step runs only while ret is still
// SUCCEED, so error holds the first conflict found and is not written when there is none. An empty
// set passes. The contents only save selects: a field that is false skips the checks of that kind.
static int validate_templates(const vrl_vector_uint64_t *templateids, const template_contents_t &contents,
		char *error, size_t max_error_len)
{
	const char *__function_name = "validate_linked_templates";
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql(256);
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == templateids->values_num)
		goto out;

	/* items */
	if (1 < templateids->values_num)
	{
		// Looks for a key shared between templates, which is why a set of one skips it. If two
		// templates both hold the key "cpu.load", its group counts 2 and the link is refused.
		sql.add("select key_,count(*) from items where");
		sql.cond("hostid", templateids);
		sql.add(" group by key_ having count(*)>1");

		if (nullptr != (row = select_first(sql.sql, &result)))
		{
			ret = FAIL;
			vrl_snprintf(error, max_error_len, "conflicting item key \"%s\" found", row[0]);
		}

		DBfree_result(result);
	}

	/* triggers: a trigger of the set may use items of the set only; a template outside
	 * the set or an ordinary host would leave the trigger's copy without its items */
	if (SUCCEED == ret && contents.triggers)
	{
		sql.clear();
		// i1 and f1 find the triggers with at least one item in the set, then f2 and i2 go through
		// all items of the same trigger. A row remains only for an item outside the set: a trigger
		// using items of A and B, with only A in the set, gives a row naming B.
		sql.add("select t1.description,h2.host,h2.status"
				" from items i1,functions f1,triggers t1,functions f2,items i2,hosts h2"
				" where i1.itemid=f1.itemid"
					" and f1.triggerid=t1.triggerid"
					" and t1.triggerid=f2.triggerid"
					" and f2.itemid=i2.itemid"
					" and i2.hostid=h2.hostid"
					" and");
		sql.cond("i1.hostid", templateids);
		sql.add(" and not");
		sql.cond("i2.hostid", templateids);

		if (nullptr != (row = select_first(sql.sql, &result)))
		{
			ret = FAIL;

			if (HOST_STATUS_TEMPLATE == atoi(row[2]))
				vrl_snprintf(error, max_error_len, "trigger \"%s\" has items from template \"%s\"", row[0], row[1]);
			else
				vrl_snprintf(error, max_error_len, "trigger \"%s\" has items from host \"%s\"", row[0], row[1]);
		}

		DBfree_result(result);
	}

	/* trigger dependencies on templates outside the set */
	if (SUCCEED == ret && contents.triggers)
	{
		sql.clear();
		// triggerid_down is the trigger that depends and triggerid_up the one it depends on. Both
		// are traced through their functions and items to a host, since that is where the template
		// of a trigger is found.
		sql.add("select t1.description,h1.host,t2.description as description2,h2.host as host2"
				" from trigger_depends td,triggers t1,functions f1,items i1,hosts h1,triggers t2,functions f2,"
					"items i2,hosts h2"
				" where td.triggerid_down=t1.triggerid"
					" and t1.triggerid=f1.triggerid"
					" and f1.itemid=i1.itemid"
					" and i1.hostid=h1.hostid"
					" and td.triggerid_up=t2.triggerid"
					" and t2.triggerid=f2.triggerid"
					" and f2.itemid=i2.itemid"
					" and i2.hostid=h2.hostid"
					" and");
		sql.cond("i1.hostid", templateids);
		sql.add(" and not");
		sql.cond("i2.hostid", templateids);
		// Narrows the check to templates, so a dependency on a trigger of an ordinary host does
		// not refuse the link.
		sql.addf(" and h2.status=%d", HOST_STATUS_TEMPLATE);

		if (nullptr != (row = select_first(sql.sql, &result)))
		{
			ret = FAIL;
			vrl_snprintf(error, max_error_len, "trigger \"%s\" in template \"%s\" has dependency from trigger"
					" \"%s\" in template \"%s\"", row[0], row[1], row[2], row[3]);
		}

		DBfree_result(result);
	}

	/* graphs */
	if (SUCCEED == ret && 1 < templateids->values_num && contents.graphs)
	{
		// The check takes two selects because a graph joins to one row per item. Counting names
		// over that join would report a single graph with two items as a duplicate, so the
		// distinct graph ids are gathered first and the names are counted over the graphs
		// themselves. A graph that uses items of two templates in the set has one id and counts
		// once.
		vrl_vector_uint64_t graphids;

		vrl_vector_uint64_create(&graphids);

		sql.clear();
		sql.add("select distinct gi.graphid from graphs_items gi,items i where gi.itemid=i.itemid and");
		sql.cond("i.hostid", templateids);
		DBselect_uint64(sql.sql, &graphids);

		if (0 != graphids.values_num)
		{
			vrl_vector_uint64_sort(&graphids, vrl_default_uint64_compare_func);

			sql.clear();
			sql.add("select name,count(*) from graphs where");
			sql.cond("graphid", &graphids);
			sql.add(" group by name having count(*)>1");

			if (nullptr != (row = select_first(sql.sql, &result)))
			{
				ret = FAIL;
				vrl_snprintf(error, max_error_len, "template with graph \"%s\" already linked to the host",
						row[0]);
			}

			DBfree_result(result);
		}

		vrl_vector_uint64_destroy(&graphids);
	}

	/* web scenarios */
	if (SUCCEED == ret && 1 < templateids->values_num && contents.httptests)
	{
		// A scenario has its own hostid, so the names can be counted directly, without the detour
		// the graphs need.
		sql.clear();
		sql.add("select name,count(*) from httptest where");
		sql.cond("hostid", templateids);
		sql.add(" group by name having count(*)>1");

		if (nullptr != (row = select_first(sql.sql, &result)))
		{
			ret = FAIL;
			vrl_snprintf(error, max_error_len, "template with web scenario \"%s\" already linked to the host",
					row[0]);
		}

		DBfree_result(result);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// Entry for callers that have no facts about the templates: the default contents leave every check
// on.
int validate_linked_templates(const vrl_vector_uint64_t *templateids, char *error, size_t max_error_len)
{
	return validate_templates(templateids, template_contents_t(), error, max_error_len);
}

/* ---- the new templates against the host ------------------------------------------------- */

static int validate_inventory_links(uint64_t hostid, const vrl_vector_uint64_t *templateids, bool host_items,
		char *error, size_t max_error_len)
{
	// Two clashes are looked for: between items of the new templates, and between those and the
	// items already on the host. An inventory_link of 0 means that the item fills no field, so
	// both selects leave it out.
	const char *__function_name = "validate_inventory_links";
	vrl_db_result_t result;
	lld_sql_t sql(256);
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	sql.add("select inventory_link,count(*) from items where inventory_link<>0 and");
	sql.cond("hostid", templateids);
	sql.add(" group by inventory_link having count(*)>1");

	if (nullptr != select_first(sql.sql, &result))
		ret = FAIL;

	DBfree_result(result);

	// Without items on the host the join below has nothing to match.
	if (SUCCEED == ret && host_items)
	{
		sql.clear();
		// Pairs a template item with a host item that has another key but fills the same field.
		// Host items whose key also occurs in one of the templates are exempt. With the host item
		// "a" and the template item "b" both on field 3 the link is refused, but it passes this
		// check if the templates also hold an item "a".
		sql.add("select ti.itemid from items ti,items i"
				" where ti.key_<>i.key_"
					" and ti.inventory_link=i.inventory_link"
					" and");
		sql.cond("ti.hostid", templateids);
		sql.addf(" and i.hostid=" VRL_FS_UI64
					" and ti.inventory_link<>0"
					" and not exists ("
						"select * from items"
						" where", hostid);
		sql.cond("items.hostid", templateids);
		sql.add(" and items.key_=i.key_)");

		if (nullptr != select_first(sql.sql, &result))
			ret = FAIL;

		DBfree_result(result);
	}

	// Both selects share this message, as neither fetches the names of the items concerned.
	if (SUCCEED != ret)
		vrl_strlcpy(error, "two items cannot populate one host inventory field", max_error_len);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// A scenario of the same name may exist on both sides only if its steps agree in number and name.
// Other settings of the steps are not compared, so a difference there does not refuse the link.
static int validate_httptests(uint64_t hostid, const vrl_vector_uint64_t *templateids, char *error,
		size_t max_error_len)
{
	const char *__function_name = "validate_httptests";
	vrl_db_result_t result, tresult;
	vrl_db_row_t row;
	lld_sql_t sql(256);
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Gives one row for each template scenario whose name the host has too; names found on one
	// side only need no check.
	sql.addf("select t.httptestid,t.name,h.httptestid"
			" from httptest t"
			" inner join httptest h"
				" on h.name=t.name"
					" and h.hostid=" VRL_FS_UI64
			" where", hostid);
	sql.cond("t.hostid", templateids);

	result = DBselect("%s", sql.sql);

	// ret is tested before the fetch, so the first scenario that differs ends the loop and its
	// message is not overwritten by a later one.
	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		uint64_t t_httptestid = lld_row_uint64(row[0]), h_httptestid = lld_row_uint64(row[2]);

		// The first half finds template steps the host lacks, the second half host steps the
		// template lacks; one half alone would miss extra steps on the other side. With steps 1
		// "login" and 2 "logout" in the template and only 1 "login" on the host, the first half
		// returns step 2. Equal lists give no row at all.
		tresult = DBselect("select t.httpstepid,h.httpstepid as h_httpstepid"
				" from httpstep t"
				" left join httpstep h"
					" on h.httptestid=" VRL_FS_UI64
						" and h.no=t.no"
						" and h.name=t.name"
				" where t.httptestid=" VRL_FS_UI64
					" and h.httpstepid is null"
				" union "
				"select t.httpstepid,h.httpstepid as h_httpstepid"
				" from httpstep h"
				" left outer join httpstep t"
					" on t.httptestid=" VRL_FS_UI64
						" and t.no=h.no"
						" and t.name=h.name"
				" where h.httptestid=" VRL_FS_UI64
					" and t.httpstepid is null",
				h_httptestid, t_httptestid, t_httptestid, h_httptestid);

		if (nullptr != DBfetch(tresult))
		{
			ret = FAIL;
			vrl_snprintf(error, max_error_len, "web scenario \"%s\" already exists on the host (steps are not"
					" identical)", row[1]);
		}

		DBfree_result(tresult);
	}

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// The columns are read by position, so each select passed in has to give ten of them in this
// order: gitemid, itemid, key, drawtype, sortorder, color, yaxisside, calc_fnc, type, flags. The
// list is cleared first, and the rows keep the order of the select, which matters to
// DBcmp_graphitems().
void DBget_graphitems(const char *sql, std::vector<vrl_graph_item_t> &items)
{
	const char *__function_name = "DBget_graphitems";
	vrl_db_result_t result;
	vrl_db_row_t row;

	items.clear();

	// The text goes in as an argument and not as the format, so a percent sign inside it is not
	// taken for a conversion.
	result = DBselect("%s", sql);

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_graph_item_t item;

		item.gitemid = lld_row_uint64(row[0]);
		item.itemid = lld_row_uint64(row[1]);
		item.key = row[2];
		item.drawtype = atoi(row[3]);
		item.sortorder = atoi(row[4]);
		item.color = row[5];
		item.yaxisside = atoi(row[6]);
		item.calc_fnc = atoi(row[7]);
		item.type = atoi(row[8]);
		item.flags = (unsigned char)atoi(row[9]);

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() [%d] itemid:" VRL_FS_UI64 " key:'%s'", __function_name,
				(int)items.size(), item.itemid, item.key.c_str());

		items.push_back(std::move(item));
	}

	DBfree_result(result);
}

// Compares keys position by position and ignores colors, draw types and the other fields. Both
// lists must therefore be sorted by key: {a,b} against {b,a} fails although the items are the
// same.
int DBcmp_graphitems(const std::vector<vrl_graph_item_t> &items1, const std::vector<vrl_graph_item_t> &items2)
{
	if (items1.size() != items2.size())
		return FAIL;

	for (size_t i = 0; i < items1.size(); i++)
	{
		if (items1[i].key != items2[i].key)
			return FAIL;
	}

	return SUCCEED;
}

static int validate_graphs(uint64_t hostid, const vrl_vector_uint64_t *templateids, char *error,
		size_t max_error_len)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql(256);
	int ret = SUCCEED;

	// The flags are kept because they tell a real graph from a prototype of the same name.
	struct host_graph_t
	{
		uint64_t graphid;
		std::string name;
		unsigned char flags;
	};

	std::vector<host_graph_t> host_graphs;

	/* the host's own graphs, looked up by name for every template graph */
	result = DBselect("select distinct g.graphid,g.name,g.flags from graphs g,graphs_items gi,items i"
			" where g.graphid=gi.graphid"
				" and gi.itemid=i.itemid"
				" and i.hostid=" VRL_FS_UI64
				" and g.templateid is null"
			" order by g.graphid", hostid);

	// The select joins a graph once per item, and its "distinct" brings that down to one entry per
	// graph. Graphs with a templateid, which came from a template, are not in this list and so are
	// not compared.
	while (nullptr != (row = DBfetch(result)))
		host_graphs.push_back({lld_row_uint64(row[0]), row[1], (unsigned char)atoi(row[2])});

	DBfree_result(result);

	// With no graphs of its own the host cannot clash, and the template graphs need not be read.
	if (host_graphs.empty())
		return SUCCEED;

	sql.add("select distinct g.graphid,g.name,g.flags from graphs g,graphs_items gi,items i"
			" where g.graphid=gi.graphid"
				" and gi.itemid=i.itemid"
				" and");
	sql.cond("i.hostid", templateids);

	result = DBselect("%s", sql.sql);

	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		uint64_t graphid = lld_row_uint64(row[0]);
		unsigned char flags = (unsigned char)atoi(row[2]);
		std::vector<vrl_graph_item_t> gitems, host_gitems;
		char query[256];

		// The two zeros stand in for gitemid and itemid: the comparison uses keys only, but
		// DBget_graphitems() counts on the column positions. The items are read once per template
		// graph, before the loop over the host's graphs. The buffer has to hold the whole text
		// with a 20-digit id, so mind its size when adding columns.
		vrl_snprintf(query, sizeof(query), "select 0,0,i.key_,gi.drawtype,gi.sortorder,gi.color,gi.yaxisside,"
				"gi.calc_fnc,gi.type,i.flags from graphs_items gi,items i where gi.itemid=i.itemid"
				" and gi.graphid=" VRL_FS_UI64 " order by i.key_", graphid);
		DBget_graphitems(query, gitems);

		for (const host_graph_t &host_graph : host_graphs)
		{
			if (host_graph.name != row[1])
				continue;

			// Tested before the items, so a prototype and a real graph of one name are refused
			// even when their keys agree.
			if (host_graph.flags != flags)
			{
				ret = FAIL;
				vrl_snprintf(error, max_error_len, "graph prototype and real graph \"%s\" have the same name",
						row[1]);
				// Leaves the inner loop only; the outer one stops on its own because its condition
				// tests ret first.
				break;
			}

			vrl_snprintf(query, sizeof(query), "select gi.gitemid,i.itemid,i.key_,gi.drawtype,gi.sortorder,"
					"gi.color,gi.yaxisside,gi.calc_fnc,gi.type,i.flags from graphs_items gi,items i"
					" where gi.itemid=i.itemid and gi.graphid=" VRL_FS_UI64 " order by i.key_",
					host_graph.graphid);
			DBget_graphitems(query, host_gitems);

			// Every host graph with this name is compared, not just the first, since the loop goes
			// on after a match.
			if (SUCCEED != DBcmp_graphitems(gitems, host_gitems))
			{
				ret = FAIL;
				vrl_snprintf(error, max_error_len, "graph \"%s\" already exists on the host (items are not"
						" identical)", row[1]);
				break;
			}
		}
	}

	DBfree_result(result);

	return ret;
}

static int validate_interfaces(const uint64_t *interfaceids, const vrl_vector_uint64_t *templateids,
		const link_item_types_t &item_types, char *error, size_t max_error_len)
{
	// The distinct item types that need an interface, so each requirement is checked once however
	// many templates share it.
	std::vector<int> types;
	int ret = SUCCEED;

	/* the item types that need no interface of the host */
	static const int no_interface[] = {VRL_ITEM_TYPE_TRAPPER, VRL_ITEM_TYPE_INTERNAL, VRL_ITEM_TYPE_AGENT_ACTIVE,
			VRL_ITEM_TYPE_AGGREGATE, VRL_ITEM_TYPE_HTTPTEST, VRL_ITEM_TYPE_DB_MONITOR, VRL_ITEM_TYPE_CALCULATED};

	for (const auto &item_type : item_types)
	{
		// Drops pairs of templates that are no longer in the list, which are those the host had
		// already, and types that work without an interface. The binary search needs templateids
		// sorted by the default comparison; in an unsorted list a template can be missed and its
		// types would go unchecked.
		if (FAIL == vrl_vector_uint64_bsearch(templateids, item_type.first, vrl_default_uint64_compare_func) ||
				std::end(no_interface) != std::find(std::begin(no_interface), std::end(no_interface),
				item_type.second))
		{
			continue;
		}

		types.push_back(item_type.second);
	}

	// std::unique() removes only neighbouring duplicates, so the sort has to come first. It also
	// fixes which missing interface is reported: the one for the lowest item type number.
	std::sort(types.begin(), types.end());
	types.erase(std::unique(types.begin(), types.end()), types.end());

	for (size_t t = 0; SUCCEED == ret && t < types.size(); t++)
	{
		unsigned char type = get_interface_type_by_item_type((unsigned char)types[t]);

		if (VRL_INTERFACE_TYPE_ANY == type)
		{
			bool found = false;

			// An item type that accepts any interface is content with a single main interface,
			// whichever slot it is in.
			for (int i = 0; i < VRL_MAIN_INTERFACE_SLOTS && !found; i++)
				found = (0 != interfaceids[i]);

			if (!found)
			{
				ret = FAIL;
				vrl_strlcpy(error, "cannot find any interfaces on host", max_error_len);
			}
		}
		else if (VRL_INTERFACE_TYPE_AGENT <= type && VRL_INTERFACE_TYPE_JMX >= type)
		{
			// Uses the slot mapping of get_link_facts(). An interface type outside this range,
			// other than VRL_INTERFACE_TYPE_ANY, passes without a check.
			if (0 == interfaceids[type - 1])
			{
				ret = FAIL;
				vrl_snprintf(error, max_error_len, "cannot find \"%s\" host interface",
						vrl_interface_type_string(type));
			}
		}
	}

	return ret;
}

/* the new templates against the host and its main interfaces */
static int validate_host(uint64_t hostid, const vrl_vector_uint64_t *templateids,
		const template_contents_t &contents, const uint64_t *interfaceids, const link_item_types_t &item_types,
		char *error, size_t max_error_len)
{
	const char *__function_name = "validate_host";
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql(256);
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// The checks stop at the first failure, so error holds one reason. A contents field that is
	// false skips its check, and ret then keeps its SUCCEED.
	if (contents.inventory_links && SUCCEED != (ret = validate_inventory_links(hostid, templateids,
			contents.host_items, error, max_error_len)))
	{
		goto out;
	}

	if (contents.httptests && SUCCEED != (ret = validate_httptests(hostid, templateids, error, max_error_len)))
		goto out;

	if (contents.graphs && SUCCEED != (ret = validate_graphs(hostid, templateids, error, max_error_len)))
		goto out;

	if (contents.host_items)
	{
		// For one key the flags on both sides have to agree. A real item "x" on the host and an
		// item prototype "x" in a template differ in flags and give a row; equal flags give none,
		// so sharing a key alone is no conflict here.
		sql.addf("select i.key_ from items i,items t"
				" where i.key_=t.key_"
					" and i.flags<>t.flags"
					" and i.hostid=" VRL_FS_UI64
					" and", hostid);
		sql.cond("t.hostid", templateids);

		if (nullptr != (row = select_first(sql.sql, &result)))
		{
			ret = FAIL;
			vrl_snprintf(error, max_error_len, "item prototype and real item \"%s\" have the same key", row[0]);
		}

		DBfree_result(result);
	}

	if (SUCCEED == ret)
		ret = validate_interfaces(interfaceids, templateids, item_types, error, max_error_len);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* ---- applications ------------------------------------------------------------------------ */

struct vrl_application_t
{
	uint64_t applicationid; /* the host's, 0 until it is made */
	std::string name;
	// Ids of the templates' applications with this name, not of the templates themselves; each
	// becomes one application_template row.
	std::vector<uint64_t> templateids;
};

// Merges by name. With "CPU" on the host, "CPU" and "Disk" in one template and "Disk" in another,
// the list has two entries: one new application, "Disk", is made and three link rows are written.
// An application the host has already is reused.
static void DBcopy_template_applications(uint64_t hostid, const vrl_vector_uint64_t *templateids)
{
	const char *__function_name = "DBcopy_template_applications";
	std::vector<vrl_application_t> applications;
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_insert_t db_insert;
	lld_sql_t sql(256);
	int new_num = 0, link_num = 0;
	uint64_t applicationid = 0, application_templateid = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// The host's applications and those of the templates come in one select, in no set order; the
	// hostid column tells them apart below.
	sql.addf("select applicationid,hostid,name from applications where hostid=" VRL_FS_UI64 " or", hostid);
	sql.cond("hostid", templateids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		// One entry per name, whichever side it is met on first. An id of 0 marks a name not yet
		// seen on the host.
		auto application = std::find_if(applications.begin(), applications.end(),
				[&row](const vrl_application_t &a) { return a.name == row[2]; });

		if (application == applications.end())
			application = applications.insert(applications.end(), {0, row[2], {}});

		if (lld_row_uint64(row[1]) == hostid)
			application->applicationid = lld_row_uint64(row[0]);
		else
			application->templateids.push_back(lld_row_uint64(row[0]));
	}

	DBfree_result(result);

	// The rows are counted beforehand because the ids for each table are reserved as one block.
	for (const vrl_application_t &application : applications)
	{
		if (0 == application.applicationid)
			new_num++;

		link_num += (int)application.templateids.size();
	}

	// A first id of 0 skips the insert. Otherwise the ids run on from it: 3 rows from 100 get 100,
	// 101 and 102.
	if (0 != new_num && 0 != (applicationid = DBget_maxid_num("applications", new_num)))
	{
		vrl_db_insert_prepare(&db_insert, "applications", "applicationid", "hostid", "name", nullptr);

		for (vrl_application_t &application : applications)
		{
			if (0 != application.applicationid)
				continue;

			// Stored in the entry as well as in the row, because the link rows below read it from
			// there. New applications therefore have to be numbered before application_template is
			// filled.
			application.applicationid = applicationid++;
			vrl_db_insert_add_values(&db_insert, application.applicationid, hostid, application.name.c_str());
		}

		vrl_db_insert_execute(&db_insert);
		vrl_db_insert_clean(&db_insert);
	}

	if (0 != link_num && 0 != (application_templateid = DBget_maxid_num("application_template", link_num)))
	{
		vrl_db_insert_prepare(&db_insert, "application_template", "application_templateid", "applicationid",
				"templateid", nullptr);

		for (const vrl_application_t &application : applications)
		{
			for (uint64_t templateid : application.templateids)
			{
				vrl_db_insert_add_values(&db_insert, application_templateid++, application.applicationid,
						templateid);
			}
		}

		vrl_db_insert_execute(&db_insert);
		vrl_db_insert_clean(&db_insert);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Gives the host's copies of the discovery rules their application prototypes. The copies are
// found by their templateid, so the host's items must be written before this runs.
static void DBcopy_template_application_prototypes(uint64_t hostid, const vrl_vector_uint64_t *templateids)
{
	const char *__function_name = "DBcopy_template_application_prototypes";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_insert_t db_insert;
	lld_sql_t sql(512);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Here i is the rule in the template and i_t the host's copy of it, the reverse of the naming
	// in the next function. The left joins act as inner ones, because the conditions on i.flags
	// and i_t.hostid drop rows without a match.
	sql.addf("select ap.application_prototypeid,ap.name,i_t.itemid"
			" from application_prototype ap"
			" left join items i"
				" on ap.itemid=i.itemid"
			" left join items i_t"
				" on i_t.templateid=i.itemid"
			" where i.flags=%d"
				" and i_t.hostid=" VRL_FS_UI64
				" and", VRL_FLAG_DISCOVERY_RULE, hostid);
	sql.cond("i.hostid", templateids);

	vrl_db_insert_prepare(&db_insert, "application_prototype", "application_prototypeid", "itemid", "templateid",
			"name", nullptr);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		// The id is 0 for now and is filled in by the autoincrement call below. The row ties the
		// host's rule (row[2]) to the template's prototype (row[0]), and
		// DBcopy_template_item_application_prototypes() finds the copy again by that second id.
		vrl_db_insert_add_values(&db_insert, (uint64_t)0, lld_row_uint64(row[2]), lld_row_uint64(row[0]),
				row[1]);
	}

	DBfree_result(result);

	// Has to come after the last row is added and before the insert is executed, or the rows would
	// go out with the id 0.
	vrl_db_insert_autoincrement(&db_insert, "application_prototypeid");
	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Repeats on the host which item prototype belongs to which application prototype. It joins the
// copies made by DBcopy_template_application_prototypes(), so it finds nothing if that has not run
// first.
static void DBcopy_template_item_application_prototypes(uint64_t hostid, const vrl_vector_uint64_t *templateids)
{
	const char *__function_name = "DBcopy_template_item_application_prototypes";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_db_insert_t db_insert;
	lld_sql_t sql(512);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Starting from a link in the template, ap is the copy of its application prototype and i the
	// copy of its item. Both carry a host condition, ap through its rule i_ap: other hosts linked
	// to the same template have copies with the same templateid, and without the conditions their
	// rows would be mixed in.
	sql.addf("select ap.application_prototypeid,i.itemid"
			" from items i_ap,item_application_prototype iap"
			" left join application_prototype ap"
				" on ap.templateid=iap.application_prototypeid"
			" left join items i_t"
				" on i_t.itemid=iap.itemid"
			" left join items i"
				" on i.templateid=i_t.itemid"
			" where i.hostid=" VRL_FS_UI64
				" and i_ap.itemid=ap.itemid"
				" and i_ap.hostid=" VRL_FS_UI64
				" and", hostid, hostid);
	sql.cond("i_t.hostid", templateids);

	vrl_db_insert_prepare(&db_insert, "item_application_prototype", "item_application_prototypeid",
			"application_prototypeid", "itemid", nullptr);

	result = DBselect("%s", sql.sql);

	// As before, the id 0 is replaced by the autoincrement call after the loop.
	while (nullptr != (row = DBfetch(result)))
		vrl_db_insert_add_values(&db_insert, (uint64_t)0, lld_row_uint64(row[0]), lld_row_uint64(row[1]));

	DBfree_result(result);

	vrl_db_insert_autoincrement(&db_insert, "item_application_prototypeid");
	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- the link ------------------------------------------------------------------------------ */

/* the link rows and every copy of an element kind the templates hold; FAIL with the
 * reason when something could not be copied */
static int copy_template_elements(uint64_t hostid, const vrl_vector_uint64_t *templateids,
		const template_contents_t &contents, const uint64_t *interfaceids, std::string &reason)
{
	int ret = SUCCEED;

	// A kind the templates do not hold is passed over, here and below. The same flag also goes to
	// the item copy, which comes next.
	if (contents.applications)
		DBcopy_template_applications(hostid, templateids);

	/* the link rows go with the host's new items: nothing before reads them */
	if (SUCCEED != DBcopy_template_items(hostid, templateids, interfaceids, contents.applications))
	{
		reason = "cannot write to the database";
		return FAIL;
	}

	/* application and host prototypes belong to discovery rules */
	if (contents.rules)
	{
		// The order matters: these look up the host's copies of the items, and the second also
		// reads the rows the first has just inserted.
		DBcopy_template_application_prototypes(hostid, templateids);
		DBcopy_template_item_application_prototypes(hostid, templateids);
		DBcopy_template_host_prototypes(hostid, templateids);
	}

	if (contents.triggers)
		ret = DBcopy_template_triggers(hostid, templateids, reason);

	// A failed trigger copy has already put its own text in reason, so the rest is skipped and
	// that text is kept.
	if (SUCCEED == ret)
	{
		if (contents.graphs)
			DBcopy_template_graphs(hostid, templateids);

		if (contents.httptests)
			DBcopy_template_httptests(hostid, templateids);
	}

	/* a statement that failed leaves the copy incomplete */
	if (SUCCEED == ret && SUCCEED != DBtxn_status())
	{
		// Most of the copies called here return nothing, so a failed statement in them shows only
		// in the state of the transaction.
		reason = "cannot write to the database";
		ret = FAIL;
	}

	return ret;
}

// The list passed in is changed: templates the host has already, and repeated ids, are taken out,
// so afterwards it holds the ones that were really new. It should come sorted by the default
// comparison, because validate_interfaces() searches it that way. An empty list, or one with
// nothing new, is a success that writes nothing. On failure error, if given, receives the reason.
int DBcopy_template_elements(uint64_t hostid, vrl_vector_uint64_t *lnk_templateids, char **error)
{
	const char *__function_name = "DBcopy_template_elements";
	// Becomes the full set the host will have: those linked now and the new ones.
	vrl_vector_uint64_t templateids;
	template_contents_t contents, linked_contents;
	uint64_t interfaceids[VRL_MAIN_INTERFACE_SLOTS];
	link_item_types_t item_types;
	char err[MAX_STRING_LEN];
	std::string reason;
	bool own_transaction = false;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&templateids);

	// The vector is created before this test, so the cleanup below has something valid to destroy
	// on every path.
	if (0 == lnk_templateids->values_num)
		goto clean;

	get_link_facts(hostid, lnk_templateids, &templateids, interfaceids, contents, item_types);

	/* the templates a host has linked already are checked with the new ones whatever they
	 * hold; those asked for hold at least what the new ones among them do */
	if (0 == templateids.values_num)
		linked_contents = contents;

	// The index moves only when an entry stays, as removing one brings the next into its place.
	// With 10 linked and 10, 20, 20 asked for, 10 is removed, 20 is appended to the set, and the
	// second 20 is then found there and removed too.
	for (int i = 0; i < lnk_templateids->values_num;)
	{
		if (FAIL != vrl_vector_uint64_search(&templateids, lnk_templateids->values[i],
				vrl_default_uint64_compare_func))
		{
			/* already linked */
			vrl_vector_uint64_remove(lnk_templateids, i);
			continue;
		}

		// Leaves the set unsorted until the loop is done, so the search above must not be turned
		// into a binary one.
		vrl_vector_uint64_append(&templateids, lnk_templateids->values[i]);
		i++;
	}

	if (0 == lnk_templateids->values_num)
		goto clean;

	vrl_vector_uint64_sort(&templateids, vrl_default_uint64_compare_func);

	// The set is checked whole, since a new template may clash with one linked earlier, while only
	// the new templates are held against the host. Nothing has been written at this point, so a
	// refusal needs no rollback.
	if (SUCCEED != (ret = validate_templates(&templateids, linked_contents, err, sizeof(err))) ||
			SUCCEED != (ret = validate_host(hostid, lnk_templateids, contents, interfaceids, item_types, err,
			sizeof(err))))
	{
		reason = err;
		goto refused;
	}

	/* the link of one host is written whole or not at all: inside the caller's transaction
	 * a savepoint marks where a failed link goes back to */
	if (SUCCEED == DBtxn_ongoing())
	{
		// In a transaction that has already failed the copies could not succeed, so the link is
		// refused before a savepoint is set.
		if (SUCCEED != DBtxn_status())
		{
			ret = FAIL;
			reason = "cannot write to the database";
			goto refused;
		}

		DBsavepoint(VRL_TEMPLATE_LINK_SAVEPOINT);
	}
	else
	{
		// Remembers who has to end the transaction: one begun here is also closed here, while the
		// caller's is left open.
		own_transaction = true;
		DBbegin();
	}

	ret = copy_template_elements(hostid, lnk_templateids, contents, interfaceids, reason);

	if (own_transaction)
	{
		// After a success inside the caller's transaction neither branch acts and the rows wait
		// for the caller's commit. After a failure there, going back to the savepoint drops the
		// rows of this link but keeps what the caller wrote before it.
		if (SUCCEED == ret)
			DBcommit();
		else
			DBrollback();
	}
	else if (SUCCEED != ret)
		DBrollback_to_savepoint(VRL_TEMPLATE_LINK_SAVEPOINT);

	if (SUCCEED == ret)
		goto clean;
refused:
	{
		// The block gives the variable a scope of its own; without it the jumps to the cleanup
		// label would cross its initialization, which C++ does not allow. The list holds only the
		// new templates by now, so the warning does not name those linked before.
		char *names = get_template_names(lnk_templateids);

		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot link template(s) %s to host \"%s\": %s", names,
				vrl_host_string(hostid), reason.c_str());

		// The old pointer is handed to vrl_strdup(), so the caller has to initialize *error before
		// the call.
		if (nullptr != error)
			*error = vrl_strdup(*error, reason.c_str());

		vrl_free(names);
	}
clean:
	vrl_vector_uint64_destroy(&templateids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
