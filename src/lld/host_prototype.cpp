// Copying of template host prototypes while templates are linked to an ordinary host:
// each host prototype of a template discovery rule gets its counterpart under the host's
// copy of the rule (a prototype of the same technical name is taken over), with the
// template prototype's templates and group prototypes.  Called by DBcopy_template_elements.
#include "lld/host.h"
#include "lld/host_local.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "db/db.h"

#include <algorithm>
#include <string>
#include <vector>

/* what differs between a template host prototype and the host's prototype it takes over */
#define HOST_PROTOTYPE_UPDATE_NAME 0x01
#define HOST_PROTOTYPE_UPDATE_STATUS 0x02

// Pairs one group prototype of the template with the host's row for it, if there is one.
// group_prototypeid decides what save_host_prototypes does: non-zero updates the existing row,
// zero inserts a new one.
struct group_prototype_t
{
	uint64_t group_prototypeid; /* the host's, 0 for one to create */
	uint64_t groupid;           /* 0 for a group made from the name */
	uint64_t templateid;        /* the template's group prototype */
	std::string name;
};

// One template host prototype and its counterpart on the host. get_host_prototypes fills the
// identity, the next two steps fill the vectors, and save_host_prototypes writes the result. The
// field order matters, as the rows are built with positional initializers.
struct host_prototype_t
{
	uint64_t templateid; /* the template's host prototype */
	uint64_t hostid;     /* the host's prototype it takes over, 0 for one to create */
	uint64_t itemid;     /* the host's copy of the template rule */
	// First holds all templates of the template's prototype, in ascending order. Once the host's
	// links have been compared, only the links still to be inserted remain.
	std::vector<uint64_t> lnk_templateids;
	// Unlike the template links, matched entries stay in this list, because their rows still need
	// their templateid written.
	std::vector<group_prototype_t> group_prototypes;
	std::string host;
	std::string name;
	unsigned char status;
	// HOST_PROTOTYPE_UPDATE_ bits, not the flags column of hosts. A differing name and status
	// together give 0x03; it stays 0 for a prototype to create.
	unsigned char flags;
};

// A binary search, so the vector must be sorted by templateid, which get_host_prototypes does
// last. The pointer leads into the vector and is valid only while the vector is neither resized
// nor reordered.
static host_prototype_t *find_by_templateid(std::vector<host_prototype_t> &prototypes, uint64_t templateid)
{
	auto prototype = std::lower_bound(prototypes.begin(), prototypes.end(), templateid,
			[](const host_prototype_t &p, uint64_t id) { return p.templateid < id; });

	return (prototype != prototypes.end() && prototype->templateid == templateid) ? &*prototype : nullptr;
}

// Scans linearly because the vector is ordered by templateid, not by hostid.
static host_prototype_t *find_by_hostid(std::vector<host_prototype_t> &prototypes, uint64_t hostid)
{
	auto prototype = std::find_if(prototypes.begin(), prototypes.end(),
			[hostid](const host_prototype_t &p) { return p.hostid == hostid; });

	return prototype != prototypes.end() ? &*prototype : nullptr;
}

// Builds the list in two passes: first every prototype of the templates' rules that have a copy on
// the host, then the host's own prototypes under those copies, matched by technical name. The rule
// copies are found through items.templateid, so the items must have been copied before this runs.
static void get_host_prototypes(uint64_t hostid, const vrl_vector_uint64_t *templateids,
		std::vector<host_prototype_t> &prototypes)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<uint64_t> itemids;
	lld_sql_t sql(512);

	sql.addf("select hi.itemid,th.hostid,th.host,th.name,th.status"
			" from items hi,items ti,host_discovery thd,hosts th"
			" where hi.templateid=ti.itemid"
				" and ti.itemid=thd.parent_itemid"
				" and thd.hostid=th.hostid"
				" and hi.hostid=" VRL_FS_UI64
				" and", hostid);
	sql.cond("ti.hostid", templateids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		// The host's hostid and the flags start at 0, meaning a prototype to create with nothing
		// to compare. The second pass changes this for those found on the host.
		prototypes.push_back({lld_row_uint64(row[1]), 0, lld_row_uint64(row[0]), {}, {}, row[2], row[3],
				(unsigned char)atoi(row[4]), 0});
		itemids.push_back(lld_row_uint64(row[0]));
	}

	DBfree_result(result);

	// Without template prototypes there is nothing to match, and itemids would be empty in the
	// condition below.
	if (prototypes.empty())
		return;

	/* the prototypes the host's rules have already */
	lld_sort_unique(itemids);

	sql.clear();
	sql.addf("select i.itemid,h.hostid,h.host,h.name,h.status"
			" from items i,host_discovery hd,hosts h"
			" where i.itemid=hd.parent_itemid"
				" and hd.hostid=h.hostid"
				" and i.hostid=" VRL_FS_UI64
				" and", hostid);
	sql.cond("i.itemid", itemids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t itemid = lld_row_uint64(row[0]);

		for (host_prototype_t &prototype : prototypes)
		{
			// A counterpart must sit under the same rule and have the same technical name. The
			// test for a zero hostid keeps an entry that is already paired from being given a
			// second host row.
			if (prototype.itemid != itemid || 0 != prototype.hostid || prototype.host != row[2])
				continue;

			prototype.hostid = lld_row_uint64(row[1]);

			// Only differences are flagged, so the later update writes name and status just where
			// they change. The technical name needs no flag, since it was equal in order to match.
			if (prototype.name != row[3])
				prototype.flags |= HOST_PROTOTYPE_UPDATE_NAME;

			if (prototype.status != (unsigned char)atoi(row[4]))
				prototype.flags |= HOST_PROTOTYPE_UPDATE_STATUS;

			break;
		}
	}

	DBfree_result(result);

	// The rows come without a defined order, and find_by_templateid depends on this one.
	std::sort(prototypes.begin(), prototypes.end(),
			[](const host_prototype_t &a, const host_prototype_t &b) { return a.templateid < b.templateid; });
}

/* the templates of the template prototypes; links of taken-over prototypes that the
 * template prototype does not have go to del_hosttemplateids */
static void get_prototype_templates(std::vector<host_prototype_t> &prototypes, const std::vector<uint64_t> &templateids,
		const std::vector<uint64_t> &hostids, std::vector<uint64_t> &del_hosttemplateids)
{
	// Works as a set difference in two selects. With template links {10, 20} and host links {20,
	// 30}, 20 is erased as already present, 10 stays to be inserted, and the row that links 30 is
	// listed for deletion.
	lld_sql_t sql(512);

	sql.add("select hostid,templateid from hosts_templates where");
	sql.cond("hostid", templateids);
	// The order by templateid within a host makes each lnk_templateids ascending, which the binary
	// search in the second select needs.
	sql.add(" order by hostid,templateid");

	lld_select_owned_rows(sql.sql, 0, [&prototypes](uint64_t id) { return find_by_templateid(prototypes, id); },
			[&](host_prototype_t *prototype, vrl_db_row_t row)
	{
		prototype->lnk_templateids.push_back(lld_row_uint64(row[1]));
	});

	// When every prototype is new there are no host links to compare, and all template links stay
	// to be inserted.
	if (hostids.empty())
		return;

	sql.clear();
	sql.add("select hostid,templateid,hosttemplateid from hosts_templates where");
	sql.cond("hostid", hostids);
	sql.add(" order by hosttemplateid");

	lld_select_owned_rows(sql.sql, 0, [&prototypes](uint64_t id) { return find_by_hostid(prototypes, id); },
			[&](host_prototype_t *prototype, vrl_db_row_t row)
	{
		uint64_t templateid = lld_row_uint64(row[1]);

		auto linked = std::lower_bound(prototype->lnk_templateids.begin(), prototype->lnk_templateids.end(),
				templateid);

		// Erasing keeps the remaining ids in order, so the search stays valid for the following
		// rows.
		if (linked != prototype->lnk_templateids.end() && *linked == templateid)
			prototype->lnk_templateids.erase(linked);
		else
			del_hosttemplateids.push_back(lld_row_uint64(row[2]));
	});
}

/* the group prototypes of the template prototypes; group prototypes of taken-over
 * prototypes that match none go to del_group_prototypeids */
static void get_group_prototypes(std::vector<host_prototype_t> &prototypes, const std::vector<uint64_t> &templateids,
		const std::vector<uint64_t> &hostids, std::vector<uint64_t> &del_group_prototypeids)
{
	lld_sql_t sql(512);

	sql.add("select hostid,name,groupid,group_prototypeid from group_prototype where");
	sql.cond("hostid", templateids);
	sql.add(" order by hostid");

	lld_select_owned_rows(sql.sql, 0, [&prototypes](uint64_t id) { return find_by_templateid(prototypes, id); },
			[&](host_prototype_t *prototype, vrl_db_row_t row)
	{
		// The leading 0 marks the group prototype as one to create until a host row matches it.
		// The template's own group_prototypeid is kept as templateid.
		prototype->group_prototypes.push_back({0, lld_row_uint64(row[2]), lld_row_uint64(row[3]), row[1]});
	});

	if (hostids.empty())
		return;

	sql.clear();
	sql.add("select hostid,group_prototypeid,groupid,name from group_prototype where");
	sql.cond("hostid", hostids);
	sql.add(" order by group_prototypeid");

	lld_select_owned_rows(sql.sql, 0, [&prototypes](uint64_t id) { return find_by_hostid(prototypes, id); },
			[&](host_prototype_t *prototype, vrl_db_row_t row)
	{
		uint64_t groupid = lld_row_uint64(row[2]);

		// A match needs both groupid and name to be equal and the entry to be unclaimed. If the
		// host has two identical rows for one template entry, the one with the lower
		// group_prototypeid is taken over and the other goes to the deletion list.
		auto group_prototype = std::find_if(prototype->group_prototypes.begin(), prototype->group_prototypes.end(),
				[&row, groupid](const group_prototype_t &g)
				{ return 0 == g.group_prototypeid && g.groupid == groupid && g.name == row[3]; });

		if (group_prototype != prototype->group_prototypes.end())
			group_prototype->group_prototypeid = lld_row_uint64(row[1]);
		else
			del_group_prototypeids.push_back(lld_row_uint64(row[1]));
	});

	std::sort(del_group_prototypeids.begin(), del_group_prototypeids.end());
}

// Counts the new rows, reserves their ids in one range per table, then queues inserts and updates
// while walking the prototypes. The walk must treat as new exactly what the count did, or the ids
// handed out would leave the reserved ranges.
static void save_host_prototypes(std::vector<host_prototype_t> &prototypes, std::vector<uint64_t> &del_hosttemplateids,
		std::vector<uint64_t> &del_group_prototypeids)
{
	int new_hosts = 0, new_links = 0, new_groups = 0;
	uint64_t hostid = 0, hosttemplateid = 0, group_prototypeid = 0;
	vrl_db_insert_t ins_hosts, ins_discovery, ins_templates, ins_groups;
	lld_sql_t sql(1024);

	for (const host_prototype_t &prototype : prototypes)
	{
		if (0 == prototype.hostid)
			new_hosts++;

		new_links += (int)prototype.lnk_templateids.size();

		for (const group_prototype_t &group_prototype : prototype.group_prototypes)
		{
			if (0 == group_prototype.group_prototypeid)
				new_groups++;
		}
	}

	// A zero count skips its reservation, so a zero id means failure only where rows are needed.
	// The return comes before the inserts are prepared, so there is nothing to clean up and
	// neither updates nor deletions are carried out.
	if ((0 != new_hosts && 0 == (hostid = DBget_maxid_num("hosts", new_hosts))) ||
			(0 != new_links && 0 == (hosttemplateid = DBget_maxid_num("hosts_templates", new_links))) ||
			(0 != new_groups && 0 == (group_prototypeid = DBget_maxid_num("group_prototype", new_groups))))
	{
		return;
	}

	vrl_db_insert_prepare(&ins_hosts, "hosts", "hostid", "host", "name", "status", "flags", "templateid", nullptr);
	vrl_db_insert_prepare(&ins_discovery, "host_discovery", "hostid", "parent_itemid", nullptr);
	vrl_db_insert_prepare(&ins_templates, "hosts_templates", "hosttemplateid", "hostid", "templateid", nullptr);
	vrl_db_insert_prepare(&ins_groups, "group_prototype", "group_prototypeid", "hostid", "name", "groupid",
			"templateid", nullptr);

	for (host_prototype_t &prototype : prototypes)
	{
		if (0 == prototype.hostid)
		{
			// Storing the new id in the prototype lets the link and group code below serve new and
			// existing prototypes alike. If the reserved range starts at 500 and two prototypes
			// are new, they get 500 and 501.
			prototype.hostid = hostid++;

			vrl_db_insert_add_values(&ins_hosts, prototype.hostid, prototype.host.c_str(), prototype.name.c_str(),
					(int)prototype.status, (int)VRL_FLAG_DISCOVERY_PROTOTYPE, prototype.templateid);
			vrl_db_insert_add_values(&ins_discovery, prototype.hostid, prototype.itemid);
		}
		else
		{
			// The templateid is set in every case, which ties a taken-over prototype to the
			// template and guarantees a first column before the optional ones that begin with a
			// comma.
			sql.addf("update hosts set templateid=" VRL_FS_UI64, prototype.templateid);

			if (0 != (prototype.flags & HOST_PROTOTYPE_UPDATE_NAME))
				sql.addf(",name='%s'", lld_escape(prototype.name.c_str()).c_str());

			if (0 != (prototype.flags & HOST_PROTOTYPE_UPDATE_STATUS))
				sql.addf(",status=%d", (int)prototype.status);

			sql.addf(" where hostid=" VRL_FS_UI64 ";\n", prototype.hostid);
		}

		for (uint64_t templateid : prototype.lnk_templateids)
			vrl_db_insert_add_values(&ins_templates, hosttemplateid++, prototype.hostid, templateid);

		for (const group_prototype_t &group_prototype : prototype.group_prototypes)
		{
			if (0 != group_prototype.group_prototypeid)
			{
				// Group and name were equal in order to match, so the link to the template's group
				// prototype is all that has to be written.
				sql.addf("update group_prototype set templateid=" VRL_FS_UI64 " where group_prototypeid="
						VRL_FS_UI64 ";\n", group_prototype.templateid, group_prototype.group_prototypeid);
				continue;
			}

			vrl_db_insert_add_values(&ins_groups, group_prototypeid++, prototype.hostid,
					group_prototype.name.c_str(), group_prototype.groupid, group_prototype.templateid);
		}
	}

	// The hosts go in first, because the rows of the other three tables carry their new hostids.
	vrl_db_insert_execute(&ins_hosts);
	vrl_db_insert_execute(&ins_discovery);
	vrl_db_insert_execute(&ins_templates);
	vrl_db_insert_execute(&ins_groups);

	// The deletion joins the updates gathered in the same buffer, and both are sent by the one
	// execute.
	sql.ids_statement("delete from hosts_templates where", "hosttemplateid", del_hosttemplateids);
	sql.execute();

	if (!del_group_prototypeids.empty())
	{
		// DBgroup_prototypes_delete takes the library's own vector type, so the ids are moved over
		// from the std::vector.
		vrl_vector_uint64_t ids;

		vrl_vector_uint64_create(&ids);

		for (uint64_t id : del_group_prototypeids)
			vrl_vector_uint64_append(&ids, id);

		DBgroup_prototypes_delete(&ids);

		vrl_vector_uint64_destroy(&ids);
	}

	vrl_db_insert_clean(&ins_groups);
	vrl_db_insert_clean(&ins_templates);
	vrl_db_insert_clean(&ins_discovery);
	vrl_db_insert_clean(&ins_hosts);
}

// Loads the pairs, compares their template links and group prototypes with what the host has, then
// saves. The comparing steps need the pairing finished, and saving needs both comparisons, since
// they decide what is inserted and what is deleted.
void DBcopy_template_host_prototypes(uint64_t hostid, const vrl_vector_uint64_t *templateids)
{
	const char *__function_name = "DBcopy_template_host_prototypes";
	std::vector<host_prototype_t> prototypes;
	std::vector<uint64_t> prototype_templateids, prototype_hostids, del_hosttemplateids, del_group_prototypeids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	// Stays false when the host row is not found, so an unknown hostid copies nothing.
	bool ordinary = false;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* host prototypes belong to ordinary hosts only */
	result = DBselect("select flags from hosts where hostid=" VRL_FS_UI64, hostid);

	if (nullptr != (row = DBfetch(result)))
		ordinary = (VRL_FLAG_DISCOVERY_NORMAL == atoi(row[0]));

	DBfree_result(result);

	if (!ordinary)
		goto out;

	get_host_prototypes(hostid, templateids, prototypes);

	if (prototypes.empty())
		goto out;

	// Gathers the owners for the two comparing steps: every template prototype, but on the host
	// side only those taken over, as new ones have no rows yet.
	for (const host_prototype_t &prototype : prototypes)
	{
		prototype_templateids.push_back(prototype.templateid);

		if (0 != prototype.hostid)
			prototype_hostids.push_back(prototype.hostid);
	}

	lld_sort_unique(prototype_templateids);
	lld_sort_unique(prototype_hostids);

	get_prototype_templates(prototypes, prototype_templateids, prototype_hostids, del_hosttemplateids);
	get_group_prototypes(prototypes, prototype_templateids, prototype_hostids, del_group_prototypeids);

	save_host_prototypes(prototypes, del_hosttemplateids, del_group_prototypeids);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
