// What hosts discovered from a host prototype receive besides their names: copies of the
// parent host's interfaces (changes refused while items use an interface), the groups,
// the prototype's templates and the parent host's macros; then the groups and hosts are
// written, and the templates unlinked and linked host by host.  Called by lld_update_hosts.
#include "lld/host.h"
#include "lld/lld_host_local.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "db/db.h"

#include <algorithm>
#include <string>
#include <vector>

/* the host records are sorted by id, new ones (0) first */
static lld_host_t *lld_host_find(std::vector<lld_host_t *> &hosts, uint64_t hostid)
{
	// The binary search needs the ascending order. With ids 0, 0, 12, 15 a search for 12 stops at
	// the third record, while 13 stops at 15, fails the equality test below and gives nullptr.
	auto host = std::lower_bound(hosts.begin(), hosts.end(), hostid,
			[](const lld_host_t *h, uint64_t id) { return h->hostid < id; });

	// The not-found case has to be tested explicitly, because lower_bound returns the first host
	// with an id not below the wanted one, or the end of the list.
	return (host != hosts.end() && (*host)->hostid == hostid) ? *host : nullptr;
}

// Hosts without the flag stay in the lists but are passed over by the making, validating and
// saving steps, so their stored rows are not compared with what the prototype wants.
static bool lld_host_discovered(const lld_host_t *host)
{
	return 0 != (host->flags & VRL_FLAG_LLD_HOST_DISCOVERED);
}

/* the ids of the discovered hosts that exist, sorted */
static std::vector<uint64_t> lld_existing_hostids(const std::vector<lld_host_t *> &hosts)
{
	std::vector<uint64_t> hostids;

	for (const lld_host_t *host : hosts)
	{
		// A new host has no stored rows to compare, and an undiscovered one has empty wish lists,
		// so selecting its rows would mark its groups, macros and interfaces for deletion.
		if (0 != host->hostid && lld_host_discovered(host))
			hostids.push_back(host->hostid);
	}

	lld_sort_unique(hostids);

	return hostids;
}

// Keeps the vector sorted and free of duplicates, provided it was sorted before. Inserting 5 into
// 2, 9 gives 2, 5, 9; inserting 5 again changes nothing.
static void lld_ids_sorted_insert(std::vector<uint64_t> &ids, uint64_t id)
{
	auto pos = std::lower_bound(ids.begin(), ids.end(), id);

	if (pos == ids.end() || *pos != id)
		ids.insert(pos, id);
}

/* ---- interfaces ---------------------------------------------------------------------------- */

void lld_interfaces_get(uint64_t lld_ruleid, std::vector<lld_interface_t> &interfaces)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select hi.interfaceid,hi.type,hi.main,hi.useip,hi.ip,hi.dns,hi.port,hi.bulk"
			" from interface hi,items i"
			" where hi.hostid=i.hostid"
				" and i.itemid=" VRL_FS_UI64, lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
	{
		// The value initialization zeroes the parent id, the flags and the _orig members, which
		// this query does not fill.
		lld_interface_t interface = {};

		interface.interfaceid = lld_row_uint64(row[0]);
		interface.type = (unsigned char)atoi(row[1]);
		interface.main = (unsigned char)atoi(row[2]);
		interface.useip = (unsigned char)atoi(row[3]);
		interface.ip = row[4];
		interface.dns = row[5];
		interface.port = row[6];
		interface.bulk = (unsigned char)atoi(row[7]);

		interfaces.push_back(std::move(interface));
	}

	DBfree_result(result);

	// The query has no order clause, so the order by interface id is set here.
	std::sort(interfaces.begin(), interfaces.end(), [](const lld_interface_t &a, const lld_interface_t &b)
			{ return a.interfaceid < b.interfaceid; });
}

// Gives each discovered host a full set of copies of the parent's interfaces, then matches the
// host's stored interfaces against them. A copy left unmatched is created, a matched one is
// updated where it differs, and a stored one without a copy is marked for removal.
// lld_interfaces_validate may still take back some of these decisions before lld_hosts_save writes
// them.
void lld_interfaces_make(const std::vector<lld_interface_t> &parent_interfaces, std::vector<lld_host_t *> &hosts)
{
	const char *__function_name = "lld_interfaces_make";
	std::vector<uint64_t> hostids;
	lld_sql_t sql(256);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (lld_host_t *host : hosts)
	{
		if (!lld_host_discovered(host))
			continue;

		for (const lld_interface_t &parent : parent_interfaces)
		{
			lld_interface_t interface = parent;

			// The copy must not carry the parent's own id: 0 marks it as not yet stored, and the
			// parent's id moves to parent_interfaceid, where it serves as the key for matching
			// stored rows.
			interface.interfaceid = 0;
			interface.parent_interfaceid = parent.interfaceid;
			interface.flags = 0;

			host->interfaces.push_back(std::move(interface));
		}
	}

	// With no existing host there is nothing to match, so the copies all stay new.
	if ((hostids = lld_existing_hostids(hosts)).empty())
		goto out;

	// The left join also brings in interfaces without an interface_discovery row. They have no
	// parent, match no copy and so end up marked for removal.
	sql.add("select hi.hostid,id.parent_interfaceid,hi.interfaceid,hi.type,hi.main,hi.useip,hi.ip,hi.dns,hi.port,"
				"hi.bulk"
			" from interface hi"
			" left join interface_discovery id"
				" on hi.interfaceid=id.interfaceid"
			" where");
	sql.cond("hi.hostid", hostids);

	// Each row is handed to the host whose id is in column 0, found through lld_host_find. This
	// relies on the host list still being sorted, so it has to happen before lld_hosts_save gives
	// ids to new hosts.
	lld_select_owned_rows(sql.sql, 0, [&hosts](uint64_t id) { return lld_host_find(hosts, id); },
			[&](lld_host_t *host, vrl_db_row_t row)
	{
		uint64_t parent_interfaceid = lld_row_uint64(row[1]);
		unsigned char type = (unsigned char)atoi(row[3]), main_ = (unsigned char)atoi(row[4]);

		// Only a copy that still has id 0 can be taken, so a stored interface claims at most one
		// copy. If two rows name the same parent, the first gets the copy and the second is
		// treated as one to remove.
		auto interface = std::find_if(host->interfaces.begin(), host->interfaces.end(),
				[parent_interfaceid](const lld_interface_t &i)
				{ return 0 == i.interfaceid && i.parent_interfaceid == parent_interfaceid; });

		if (interface == host->interfaces.end())
		{
			// The record keeps what validation needs: the id, the type and the main mark. Its
			// address and port members stay empty, which is harmless because
			// lld_interface_update_sql writes flagged columns only and no address or port flag is
			// set on such a record.
			lld_interface_t removed = {};

			removed.interfaceid = lld_row_uint64(row[2]);
			removed.type = type;
			removed.main = main_;
			removed.bulk = 1;
			removed.flags = VRL_FLAG_LLD_INTERFACE_REMOVE;

			host->interfaces.push_back(std::move(removed));
			return;
		}

		// From here on the copy stands for a stored row. If none of the comparisons below sets a
		// flag, the row is left untouched.
		interface->interfaceid = lld_row_uint64(row[2]);

		if (interface->type != type)
		{
			// The copy already holds the wanted type, so the stored one is kept aside for
			// lld_interfaces_validate, which may have to restore it. It is only filled when the
			// flag is set.
			interface->type_orig = type;
			interface->flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_TYPE;
		}

		if (interface->main != main_)
		{
			interface->main_orig = main_;
			interface->flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_MAIN;
		}

		if (interface->useip != (unsigned char)atoi(row[5]))
			interface->flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_USEIP;

		if (interface->ip != row[6])
			interface->flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_IP;

		if (interface->dns != row[7])
			interface->flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_DNS;

		if (interface->port != row[8])
			interface->flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_PORT;

		if (interface->bulk != (unsigned char)atoi(row[9]))
			interface->flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_BULK;
	});
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the interfaces of the discovered hosts with the flag set, their ids sorted */
static std::vector<uint64_t> lld_interfaceids_flagged(const std::vector<lld_host_t *> &hosts, uint64_t flag)
{
	std::vector<uint64_t> ids;

	for (const lld_host_t *host : hosts)
	{
		if (!lld_host_discovered(host))
			continue;

		for (const lld_interface_t &interface : host->interfaces)
		{
			// The caller passes a flag that is set on stored interfaces only, so no id of 0 gets
			// into the list.
			if (0 != (interface.flags & flag))
				ids.push_back(interface.interfaceid);
		}
	}

	lld_sort_unique(ids);

	return ids;
}

// Takes back interface changes that items stand in the way of and reports each refusal in *error.
// It works on the flags set by lld_interfaces_make and has to run before lld_hosts_save acts on
// them. Type changes are settled first, because the choice of main interfaces in the second half
// compares types.
void lld_interfaces_validate(std::vector<lld_host_t *> &hosts, char **error)
{
	const char *__function_name = "lld_interfaces_validate";
	std::vector<uint64_t> ids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql(256);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* a type may not change under items that need the old one */
	if (!(ids = lld_interfaceids_flagged(hosts, VRL_FLAG_LLD_INTERFACE_UPDATE_TYPE)).empty())
	{
		sql.add("select interfaceid,type from items where");
		sql.cond("interfaceid", ids);
		// Grouping reduces the items of an interface to one row per item type, so fifty items of
		// one type are seen once.
		sql.add(" group by interfaceid,type");

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
		{
			uint64_t interfaceid = lld_row_uint64(row[0]);
			unsigned char type = get_interface_type_by_item_type((unsigned char)atoi(row[1]));

			// An item type that maps to nothing between the agent and JMX interface types does not
			// tie the item to a particular kind of interface, so it does not block the change.
			if (VRL_INTERFACE_TYPE_AGENT > type || VRL_INTERFACE_TYPE_JMX < type)
				continue;

			for (lld_host_t *host : hosts)
			{
				if (!lld_host_discovered(host))
					continue;

				for (lld_interface_t &interface : host->interfaces)
				{
					// The flag is tested again because an interface with items of several types
					// comes back in several rows. The first row clears the flag, and the later
					// ones then neither repeat the message nor touch the type.
					if (interface.interfaceid != interfaceid ||
							0 == (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE_TYPE))
					{
						continue;
					}

					lld_error_add(error, "Cannot update \"%s\" interface on host \"%s\": the interface is used"
							" by items.\n", vrl_interface_type_string(interface.type_orig),
							host->host.c_str());

					// Other changes, such as a new address or port, keep their flags and are still
					// written.
					interface.flags &= ~VRL_FLAG_LLD_INTERFACE_UPDATE_TYPE;
					// The record must show the type that remains in the database, since the search
					// for another main interface below compares it.
					interface.type = interface.type_orig;
				}
			}
		}

		DBfree_result(result);
	}

	/* an interface that items use is kept; each type keeps one main interface */
	if (!(ids = lld_interfaceids_flagged(hosts, VRL_FLAG_LLD_INTERFACE_REMOVE)).empty())
	{
		// The buffer may still hold the query on item types.
		sql.clear();
		sql.add("select interfaceid from items where");
		sql.cond("interfaceid", ids);
		sql.add(" group by interfaceid");

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
		{
			uint64_t interfaceid = lld_row_uint64(row[0]);

			for (lld_host_t *host : hosts)
			{
				if (!lld_host_discovered(host))
					continue;

				for (lld_interface_t &interface : host->interfaces)
				{
					// An interface id belongs to one host, but the rows do not say which, so the
					// hosts are searched for it.
					if (interface.interfaceid != interfaceid ||
							0 == (interface.flags & VRL_FLAG_LLD_INTERFACE_REMOVE))
					{
						continue;
					}

					lld_error_add(error, "Cannot delete \"%s\" interface on host \"%s\": the interface is used"
							" by items.\n", vrl_interface_type_string(interface.type), host->host.c_str());

					// The interface survives from here on, and counts as a possible main interface
					// when another kept interface of the same type is looked at later.
					interface.flags &= ~VRL_FLAG_LLD_INTERFACE_REMOVE;

					// Looks for a main interface of the same type among those that will remain.
					// The interface itself is left out by address, and those still marked for
					// removal do not count, since they will be gone after saving.
					bool other_main = std::any_of(host->interfaces.begin(), host->interfaces.end(),
							[&interface](const lld_interface_t &other)
							{
								return &other != &interface && other.type == interface.type &&
										0 == (other.flags & VRL_FLAG_LLD_INTERFACE_REMOVE) &&
										1 == other.main;
							});

					// Example: the host keeps an old main interface that items use, and the
					// parent's copy of the same type is main too. The old one then steps down to
					// main 0. Had it been non-main with no other main of its type left, the branch
					// below would raise it to 1.
					if (other_main && 1 == interface.main)
					{
						interface.main_orig = 1;
						interface.main = 0;
						// This makes lld_hosts_save update the row. It would otherwise have been
						// left alone, as the removal flag was the only one a record of this kind
						// had.
						interface.flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_MAIN;
					}
					else if (!other_main && 1 != interface.main)
					{
						interface.main_orig = interface.main;
						interface.main = 1;
						interface.flags |= VRL_FLAG_LLD_INTERFACE_UPDATE_MAIN;
					}
				}
			}
		}

		DBfree_result(result);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- groups, templates, macros -------------------------------------------------------------- */

void lld_hostgroups_make(const std::vector<uint64_t> &groupids, std::vector<lld_host_t *> &hosts,
		const std::vector<lld_group_t *> &groups, std::vector<uint64_t> &del_hostgroupids)
{
	const char *__function_name = "lld_hostgroups_make";
	std::vector<uint64_t> hostids;
	lld_sql_t sql(256);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// new_groupids starts as the full list of wanted groups and is cut down below to those still
	// missing. The assignment replaces earlier content, so this has to run before lld_groups_save
	// adds the ids of new groups.
	for (lld_host_t *host : hosts)
	{
		if (lld_host_discovered(host))
			host->new_groupids = groupids;
	}

	for (const lld_group_t *group : groups)
	{
		// A group without an id cannot be linked yet; lld_groups_save adds it to its hosts once it
		// has one.
		if (0 == group->groupid || 0 == (group->flags & VRL_FLAG_LLD_GROUP_DISCOVERED))
			continue;

		// A group may be among the prototype's fixed groups as well as made from a group
		// prototype. The sorted insert keeps it from being linked twice.
		for (lld_host_t *host : group->hosts)
			lld_ids_sorted_insert(host->new_groupids, group->groupid);
	}

	if ((hostids = lld_existing_hostids(hosts)).empty())
		goto out;

	sql.add("select hostid,groupid,hostgroupid from hosts_groups where");
	sql.cond("hostid", hostids);

	lld_select_owned_rows(sql.sql, 0, [&hosts](uint64_t id) { return lld_host_find(hosts, id); },
			[&](lld_host_t *host, vrl_db_row_t row)
	{
		uint64_t groupid = lld_row_uint64(row[1]);

		// Example: groups 2, 5 and 9 are wanted and the host is stored in 5 and 7. The row for 5
		// takes 5 off the list, the row for 7 goes to the deletions by its hostgroupid, and 2 and
		// 9 remain to be inserted.
		auto linked = std::find(host->new_groupids.begin(), host->new_groupids.end(), groupid);

		if (linked != host->new_groupids.end())
			host->new_groupids.erase(linked);
		else
			del_hostgroupids.push_back(lld_row_uint64(row[2]));
	});

	lld_sort_unique(del_hostgroupids);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Splits the template links of each discovered host into those to add and those to drop, by
// comparing the templates of parent_hostid, the prototype, with the stored links. Nothing is
// written here: lld_templates_link carries out both lists after the hosts are saved.
void lld_templates_make(uint64_t parent_hostid, std::vector<lld_host_t *> &hosts)
{
	const char *__function_name = "lld_templates_make";
	std::vector<uint64_t> templateids, hostids;
	vrl_vector_uint64_t ids;
	lld_sql_t sql(256);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&ids);
	get_templates_by_hostid(parent_hostid, &ids);
	// The ids are copied out so that the C vector can be freed at once. The binary search below
	// depends on their being in ascending order.
	templateids.assign(ids.values, ids.values + ids.values_num);
	vrl_vector_uint64_destroy(&ids);

	for (lld_host_t *host : hosts)
	{
		if (lld_host_discovered(host))
			host->lnk_templateids = templateids;
	}

	if ((hostids = lld_existing_hostids(hosts)).empty())
		goto out;

	sql.add("select hostid,templateid from hosts_templates where");
	sql.cond("hostid", hostids);

	lld_select_owned_rows(sql.sql, 0, [&hosts](uint64_t id) { return lld_host_find(hosts, id); },
			[&](lld_host_t *host, vrl_db_row_t row)
	{
		uint64_t templateid = lld_row_uint64(row[1]);

		auto linked = std::lower_bound(host->lnk_templateids.begin(), host->lnk_templateids.end(), templateid);

		// A template already linked needs no work and leaves the list. Erasing keeps the remaining
		// ids in order for the next row's search.
		if (linked != host->lnk_templateids.end() && *linked == templateid)
			host->lnk_templateids.erase(linked);
		else
			host->del_templateids.push_back(templateid);
	});

	for (lld_host_t *host : hosts)
		lld_sort_unique(host->del_templateids);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Leaves in new_hostmacros just the macros that have to be written: those with hostmacroid 0 are
// inserted, those with an id get a new value. Stored macros the parent host does not have are
// collected in del_hostmacroids.
void lld_hostmacros_make(const std::vector<lld_hostmacro_t> &hostmacros, std::vector<lld_host_t *> &hosts,
		std::vector<uint64_t> &del_hostmacroids)
{
	const char *__function_name = "lld_hostmacros_make";
	std::vector<uint64_t> hostids;
	lld_sql_t sql(256);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (lld_host_t *host : hosts)
	{
		if (lld_host_discovered(host))
			host->new_hostmacros = hostmacros;
	}

	if ((hostids = lld_existing_hostids(hosts)).empty())
		goto out;

	sql.add("select hostmacroid,hostid,macro,value from hostmacro where");
	sql.cond("hostid", hostids);

	// The host id is the second column of this query, hence the 1 where the other queries of this
	// kind pass 0.
	lld_select_owned_rows(sql.sql, 1, [&hosts](uint64_t id) { return lld_host_find(hosts, id); },
			[&](lld_host_t *host, vrl_db_row_t row)
	{
		// Macros are matched by name alone; the value then decides between no change and an
		// update.
		auto macro = std::find_if(host->new_hostmacros.begin(), host->new_hostmacros.end(),
				[&row](const lld_hostmacro_t &m) { return m.macro == row[2]; });

		if (macro == host->new_hostmacros.end())
			del_hostmacroids.push_back(lld_row_uint64(row[0]));
		else if (macro->value == row[3])
			host->new_hostmacros.erase(macro);
		else
			macro->hostmacroid = lld_row_uint64(row[0]);
	});

	lld_sort_unique(del_hostmacroids);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- saving -------------------------------------------------------------------------------- */

int lld_groups_save(std::vector<lld_group_t *> &groups, const std::vector<lld_group_prototype_t> &group_prototypes)
{
	const char *__function_name = "lld_groups_save";
	int new_num = 0, upd_num = 0, ret = SUCCEED;
	uint64_t groupid = 0;
	std::vector<lld_group_t *> new_groups;
	vrl_db_insert_t db_insert, db_insert_gdiscovery;
	lld_sql_t sql(256);

	// Finds the name pattern of the group prototype a group was made from. group_discovery stores
	// this pattern, while the groups table gets the finished name.
	auto pattern = [&group_prototypes](uint64_t group_prototypeid) -> const char *
	{
		for (const lld_group_prototype_t &group_prototype : group_prototypes)
		{
			if (group_prototype.group_prototypeid == group_prototypeid)
				return group_prototype.name.c_str();
		}

		THIS_SHOULD_NEVER_HAPPEN;
		return "";
	};

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Counts first, because the ids for all new groups are reserved in one call and the number has
	// to be known by then.
	for (const lld_group_t *group : groups)
	{
		if (0 == (group->flags & VRL_FLAG_LLD_GROUP_DISCOVERED))
			continue;

		if (0 == group->groupid)
			new_num++;
		else if (0 != (group->flags & VRL_FLAG_LLD_GROUP_UPDATE_NAME))
			upd_num++;
	}

	// Leaving here avoids opening a transaction when there is nothing to write.
	if (0 == new_num && 0 == upd_num)
		goto out;

	DBbegin();

	// The call is skipped when no group is new, as 0 is its sign of failure. On failure the
	// transaction is closed before any insert is prepared, so there is nothing to clean up.
	if (0 != new_num && 0 == (groupid = DBget_maxid_num("groups", new_num)))
	{
		DBrollback();
		ret = FAIL;
		goto out;
	}

	vrl_db_insert_prepare(&db_insert, "groups", "groupid", "name", "flags", nullptr);
	vrl_db_insert_prepare(&db_insert_gdiscovery, "group_discovery", "groupid", "parent_group_prototypeid", "name",
			nullptr);

	for (lld_group_t *group : groups)
	{
		if (0 == (group->flags & VRL_FLAG_LLD_GROUP_DISCOVERED))
			continue;

		if (0 == group->groupid)
		{
			// The ids are handed out in sequence from the first reserved one: with three new
			// groups and 41 returned they are 41, 42 and 43. The test for new groups must
			// therefore be the same as in the counting loop.
			group->groupid = groupid++;
			new_groups.push_back(group);

			vrl_db_insert_add_values(&db_insert, group->groupid, group->name.c_str(),
					(int)VRL_FLAG_DISCOVERY_CREATED);
			vrl_db_insert_add_values(&db_insert_gdiscovery, group->groupid, group->group_prototypeid,
					pattern(group->group_prototypeid));

			// lld_hostgroups_make passed these groups over for want of an id, so their hosts learn
			// of them only now. lld_hosts_save has to come later to write the links.
			for (lld_host_t *host : group->hosts)
				lld_ids_sorted_insert(host->new_groupids, group->groupid);
		}
		else if (0 != (group->flags & VRL_FLAG_LLD_GROUP_UPDATE_NAME))
		{
			sql.addf("update groups set name='%s' where groupid=" VRL_FS_UI64 ";\n",
					lld_escape(group->name.c_str()).c_str(), group->groupid);
			// The stored pattern is renewed together with the name, so that both tables describe
			// the same prototype.
			sql.addf("update group_discovery set name='%s' where groupid=" VRL_FS_UI64 ";\n",
					lld_escape(pattern(group->group_prototypeid)).c_str(), group->groupid);
		}
	}

	sql.execute();
	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_execute(&db_insert_gdiscovery);

	vrl_db_insert_clean(&db_insert_gdiscovery);
	vrl_db_insert_clean(&db_insert);

	/* groups that were not written take no hosts */
	if (SUCCEED != (ret = lld_commit()))
	{
		for (lld_group_t *group : new_groups)
		{
			for (lld_host_t *host : group->hosts)
			{
				// The hosts were given this id before the commit. Left in place, it would make
				// lld_hosts_save write a link to a group that does not exist.
				host->new_groupids.erase(std::remove(host->new_groupids.begin(), host->new_groupids.end(),
						group->groupid), host->new_groupids.end());
			}

			group->groupid = 0;
			group->flags &= ~VRL_FLAG_LLD_GROUP_DISCOVERED;
		}
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* the changed fields of an existing host */
static void lld_host_update_sql(lld_sql_t &sql, const lld_host_t *host, const lld_parent_t *parent)
{
	const char *separator = "";

	// Without this test a host with no changed column would yield an update statement with an
	// empty set list.
	if (0 == (host->flags & VRL_FLAG_LLD_HOST_UPDATE))
		return;

	sql.add("update hosts set ");

	// The host and visible names come from the host's own record, since they differ from host to
	// host; the columns after them are shared settings taken from the parent.
	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_HOST))
		sql.assign(&separator, "host='%s'", lld_escape(host->host.c_str()).c_str());

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_NAME))
		sql.assign(&separator, "name='%s'", lld_escape(host->name.c_str()).c_str());

	// A proxy id goes through DBsql_id_ins rather than being printed as a number, because a host
	// may have no proxy.
	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_PROXY))
		sql.assign(&separator, "proxy_hostid=%s", DBsql_id_ins(parent->proxy_hostid));

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_IPMI_AUTH))
		sql.assign(&separator, "ipmi_authtype=%d", (int)parent->ipmi_authtype);

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_IPMI_PRIV))
		sql.assign(&separator, "ipmi_privilege=%d", (int)parent->ipmi_privilege);

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_IPMI_USER))
		sql.assign(&separator, "ipmi_username='%s'", lld_escape(parent->ipmi_username.c_str()).c_str());

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_IPMI_PASS))
		sql.assign(&separator, "ipmi_password='%s'", lld_escape(parent->ipmi_password.c_str()).c_str());

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_TLS_CONNECT))
		sql.assign(&separator, "tls_connect=%d", (int)parent->tls_connect);

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_TLS_ACCEPT))
		sql.assign(&separator, "tls_accept=%d", (int)parent->tls_accept);

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_TLS_ISSUER))
		sql.assign(&separator, "tls_issuer='%s'", lld_escape(parent->tls_issuer.c_str()).c_str());

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_TLS_SUBJECT))
		sql.assign(&separator, "tls_subject='%s'", lld_escape(parent->tls_subject.c_str()).c_str());

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_TLS_PSK_IDENTITY))
		sql.assign(&separator, "tls_psk_identity='%s'", lld_escape(parent->tls_psk_identity.c_str()).c_str());

	if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_TLS_PSK))
		sql.assign(&separator, "tls_psk='%s'", lld_escape(parent->tls_psk.c_str()).c_str());

	sql.addf(" where hostid=" VRL_FS_UI64 ";\n", host->hostid);
}

// Writes the flagged columns of one stored interface. The caller must make sure that at least one
// update flag is set, otherwise the set list would be empty.
static void lld_interface_update_sql(lld_sql_t &sql, const lld_interface_t &interface)
{
	const char *separator = "";

	sql.add("update interface set ");

	if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE_TYPE))
		sql.assign(&separator, "type=%d", (int)interface.type);

	if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE_MAIN))
		sql.assign(&separator, "main=%d", (int)interface.main);

	if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE_USEIP))
		sql.assign(&separator, "useip=%d", (int)interface.useip);

	if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE_IP))
		sql.assign(&separator, "ip='%s'", lld_escape(interface.ip.c_str()).c_str());

	if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE_DNS))
		sql.assign(&separator, "dns='%s'", lld_escape(interface.dns.c_str()).c_str());

	if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE_PORT))
		sql.assign(&separator, "port='%s'", lld_escape(interface.port.c_str()).c_str());

	if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE_BULK))
		sql.assign(&separator, "bulk=%d", (int)interface.bulk);

	sql.addf(" where interfaceid=" VRL_FS_UI64 ";\n", interface.interfaceid);
}

// Writes all discovered hosts of one prototype in one transaction, in two passes: the first counts
// the new rows and collects ids to delete, the second hands out ids and builds the statements.
// Interfaces, groups and macros must be final by now. Once new hosts have ids the list may no
// longer be sorted (0, 12 can become 101, 12), so the functions that search it by id have to run
// earlier.
int lld_hosts_save(const lld_host_prototype_t *prototype, std::vector<lld_host_t *> &hosts,
		const lld_parent_t *parent, lld_host_links_t &links)
{
	const char *__function_name = "lld_hosts_save";
	int new_hosts = 0, upd_hosts = 0, new_hostgroups = 0, new_hostmacros = 0, upd_hostmacros = 0,
			new_interfaces = 0, upd_interfaces = 0, ret = SUCCEED;
	std::vector<uint64_t> upd_inventory, del_inventory, del_interfaceids;
	std::vector<lld_host_t *> new_host_records;
	bool inventory_changes = false;
	uint64_t hostid = 0, hostgroupid = 0, hostmacroid = 0, interfaceid = 0;
	vrl_db_insert_t ins_hosts, ins_hdiscovery, ins_inventory, ins_hostgroups, ins_hostmacros, ins_interfaces,
			ins_idiscovery;
	lld_sql_t sql(1024), sql_delete(256);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (const lld_host_t *host : hosts)
	{
		if (!lld_host_discovered(host))
			continue;

		if (0 == host->hostid)
		{
			new_hosts++;
		}
		else
		{
			if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE))
				upd_hosts++;

			// Example with -1 for no inventory: host -1 and prototype 1 leads to an insert in the
			// second pass, host 0 and prototype 1 to an update, host 0 and prototype -1 to a
			// delete.
			if (prototype->inventory_mode != host->inventory_mode)
			{
				/* a host without a row gets one below */
				inventory_changes = true;

				if (HOST_INVENTORY_DISABLED == host->inventory_mode)
					;
				else if (HOST_INVENTORY_DISABLED == prototype->inventory_mode)
					del_inventory.push_back(host->hostid);
				else
					upd_inventory.push_back(host->hostid);
			}
		}

		new_hostgroups += (int)host->new_groupids.size();

		for (const lld_hostmacro_t &macro : host->new_hostmacros)
		{
			if (0 == macro.hostmacroid)
				new_hostmacros++;
			else
				upd_hostmacros++;
		}

		for (const lld_interface_t &interface : host->interfaces)
		{
			// The order of the tests matters: an interface without an id is always an insert, and
			// one marked for removal is deleted even if it has update flags as well.
			if (0 == interface.interfaceid)
				new_interfaces++;
			else if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_REMOVE))
				del_interfaceids.push_back(interface.interfaceid);
			else if (0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE))
				upd_interfaces++;
		}
	}

	// The inventory needs a flag of its own here, because a host that is to get its first
	// inventory row appears in neither of the two inventory lists.
	if (0 == new_hosts && 0 == upd_hosts && !inventory_changes && 0 == new_hostgroups &&
			0 == new_hostmacros && 0 == upd_hostmacros && 0 == new_interfaces && 0 == upd_interfaces &&
			del_interfaceids.empty() && links.del_hostgroupids.empty() && links.del_hostmacroids.empty())
	{
		goto out;
	}

	DBbegin();

	// Each table's ids are reserved as one block of the counted size, and only where rows are to
	// be added. If one reservation fails the whole save is given up, and the new hosts keep id 0.
	if ((0 != new_hosts && 0 == (hostid = DBget_maxid_num("hosts", new_hosts))) ||
			(0 != new_hostgroups && 0 == (hostgroupid = DBget_maxid_num("hosts_groups", new_hostgroups))) ||
			(0 != new_hostmacros && 0 == (hostmacroid = DBget_maxid_num("hostmacro", new_hostmacros))) ||
			(0 != new_interfaces && 0 == (interfaceid = DBget_maxid_num("interface", new_interfaces))))
	{
		DBrollback();
		ret = FAIL;
		goto out;
	}

	vrl_db_insert_prepare(&ins_hosts, "hosts", "hostid", "host", "name", "proxy_hostid", "ipmi_authtype",
			"ipmi_privilege", "ipmi_username", "ipmi_password", "status", "flags", "tls_connect", "tls_accept",
			"tls_issuer", "tls_subject", "tls_psk_identity", "tls_psk", nullptr);
	vrl_db_insert_prepare(&ins_hdiscovery, "host_discovery", "hostid", "parent_hostid", "host", nullptr);
	vrl_db_insert_prepare(&ins_inventory, "host_inventory", "hostid", "inventory_mode", nullptr);
	vrl_db_insert_prepare(&ins_hostgroups, "hosts_groups", "hostgroupid", "hostid", "groupid", nullptr);
	vrl_db_insert_prepare(&ins_hostmacros, "hostmacro", "hostmacroid", "hostid", "macro", "value", nullptr);
	vrl_db_insert_prepare(&ins_interfaces, "interface", "interfaceid", "hostid", "type", "main", "useip", "ip", "dns",
			"port", "bulk", nullptr);
	vrl_db_insert_prepare(&ins_idiscovery, "interface_discovery", "interfaceid", "parent_interfaceid", nullptr);

	for (lld_host_t *host : hosts)
	{
		if (!lld_host_discovered(host))
			continue;

		if (0 == host->hostid)
		{
			// The id is set before the rest of the loop body, which uses it for the host's
			// interfaces, groups and macros. The record is remembered so that the id can be taken
			// back if the commit fails.
			host->hostid = hostid++;
			new_host_records.push_back(host);

			vrl_db_insert_add_values(&ins_hosts, host->hostid, host->host.c_str(), host->name.c_str(),
					parent->proxy_hostid, (int)parent->ipmi_authtype, (int)parent->ipmi_privilege,
					parent->ipmi_username.c_str(), parent->ipmi_password.c_str(), (int)prototype->status,
					(int)VRL_FLAG_DISCOVERY_CREATED, (int)parent->tls_connect, (int)parent->tls_accept,
					parent->tls_issuer.c_str(), parent->tls_subject.c_str(), parent->tls_psk_identity.c_str(),
					parent->tls_psk.c_str());
			// The discovery row links the host to its prototype and keeps the unexpanded name
			// pattern it was made from.
			vrl_db_insert_add_values(&ins_hdiscovery, host->hostid, prototype->hostid, prototype->host.c_str());

			if (HOST_INVENTORY_DISABLED != prototype->inventory_mode)
				vrl_db_insert_add_values(&ins_inventory, host->hostid, (int)prototype->inventory_mode);
		}
		else
		{
			lld_host_update_sql(sql, host, parent);

			if (HOST_INVENTORY_DISABLED == host->inventory_mode &&
					HOST_INVENTORY_DISABLED != prototype->inventory_mode)
			{
				// An existing host that had no inventory row needs an insert, as an update would
				// find nothing to change.
				vrl_db_insert_add_values(&ins_inventory, host->hostid, (int)prototype->inventory_mode);
			}

			// The pattern is rewritten only along with a changed host name.
			if (0 != (host->flags & VRL_FLAG_LLD_HOST_UPDATE_HOST))
			{
				sql.addf("update host_discovery set host='%s' where hostid=" VRL_FS_UI64 ";\n",
						lld_escape(prototype->host.c_str()).c_str(), host->hostid);
			}
		}

		for (lld_interface_t &interface : host->interfaces)
		{
			if (0 == interface.interfaceid)
			{
				// The new id is needed twice, for the interface row and for the row that ties it
				// to its parent interface. That second row is what lld_interfaces_make matches by
				// on the next run.
				interface.interfaceid = interfaceid++;

				vrl_db_insert_add_values(&ins_interfaces, interface.interfaceid, host->hostid, (int)interface.type,
						(int)interface.main, (int)interface.useip, interface.ip.c_str(), interface.dns.c_str(),
						interface.port.c_str(), (int)interface.bulk);
				vrl_db_insert_add_values(&ins_idiscovery, interface.interfaceid, interface.parent_interfaceid);
			}
			else if (0 == (interface.flags & VRL_FLAG_LLD_INTERFACE_REMOVE) &&
					0 != (interface.flags & VRL_FLAG_LLD_INTERFACE_UPDATE))
			{
				lld_interface_update_sql(sql, interface);
			}
		}

		// What is left in new_groupids are links not yet stored, so each one becomes a row. The
		// ids used here add up to the sizes summed in the first pass.
		for (uint64_t groupid : host->new_groupids)
			vrl_db_insert_add_values(&ins_hostgroups, hostgroupid++, host->hostid, groupid);

		for (lld_hostmacro_t &macro : host->new_hostmacros)
		{
			// An id that is already set was put there by lld_hostmacros_make, for a stored macro
			// of the same name with another value.
			if (0 == macro.hostmacroid)
			{
				macro.hostmacroid = hostmacroid++;
				vrl_db_insert_add_values(&ins_hostmacros, macro.hostmacroid, host->hostid, macro.macro.c_str(),
						macro.value.c_str());
			}
			else
			{
				sql.addf("update hostmacro set value='%s' where hostmacroid=" VRL_FS_UI64 ";\n",
						lld_escape(macro.value.c_str()).c_str(), macro.hostmacroid);
			}
		}

		// Statements may be sent before the inserts below are executed. That is possible because
		// the updates in this buffer refer to rows that existed before this save.
		sql.flush_overflowed();
	}

	// Host rows go in before the rows that carry their hostid, and interfaces before
	// interface_discovery, so that a referenced row is there when a reference to it is inserted.
	vrl_db_insert_execute(&ins_hosts);
	vrl_db_insert_execute(&ins_hdiscovery);
	vrl_db_insert_execute(&ins_inventory);
	vrl_db_insert_execute(&ins_hostgroups);
	vrl_db_insert_execute(&ins_hostmacros);
	vrl_db_insert_execute(&ins_interfaces);
	vrl_db_insert_execute(&ins_idiscovery);

	sql.execute();

	// The deletions have their own buffer and run after the inserts and updates, within the same
	// transaction.
	sql_delete.ids_statement("delete from hosts_groups where", "hostgroupid", links.del_hostgroupids);
	sql_delete.ids_statement("delete from hostmacro where", "hostmacroid", links.del_hostmacroids);
	// One statement serves all the hosts because they take the same mode from the prototype. The
	// list holds only hosts that have an inventory row while the prototype wants one, so the
	// disabled value is not meant for any of them.
	sql_delete.ids_statement(("update host_inventory set inventory_mode=" +
			std::to_string((int)prototype->inventory_mode) + " where").c_str(), "hostid", upd_inventory);
	sql_delete.ids_statement("delete from host_inventory where", "hostid", del_inventory);
	sql_delete.ids_statement("delete from interface where", "interfaceid", del_interfaceids);
	sql_delete.execute();

	vrl_db_insert_clean(&ins_idiscovery);
	vrl_db_insert_clean(&ins_interfaces);
	vrl_db_insert_clean(&ins_hostmacros);
	vrl_db_insert_clean(&ins_hostgroups);
	vrl_db_insert_clean(&ins_inventory);
	vrl_db_insert_clean(&ins_hdiscovery);
	vrl_db_insert_clean(&ins_hosts);

	/* hosts that were not written have no id */
	if (SUCCEED != (ret = lld_commit()))
	{
		// With the id back at 0, lld_templates_link passes over the host instead of linking
		// templates to a row that is not there.
		for (lld_host_t *host : new_host_records)
			host->hostid = 0;
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* ---- templates ------------------------------------------------------------------------------ */

static void lld_vector_assign(vrl_vector_uint64_t *vector, const std::vector<uint64_t> &ids)
{
	// The caller uses one vector for every host and for both directions, so the ids of the
	// previous use have to go first.
	vrl_vector_uint64_clear(vector);

	for (uint64_t id : ids)
		vrl_vector_uint64_append(vector, id);
}

// Carries out the template lists built by lld_templates_make. It has to follow lld_hosts_save,
// since a new host has no id before that. A problem with one host is appended to *error and does
// not stop the loop.
void lld_templates_link(const std::vector<lld_host_t *> &hosts, char **error)
{
	const char *__function_name = "lld_templates_link";
	vrl_vector_uint64_t templateids;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&templateids);

	for (const lld_host_t *host : hosts)
	{
		char *reason = nullptr;

		// Hosts that were not saved still have id 0, and hosts whose links already agree with the
		// prototype have both lists empty; neither needs a transaction.
		if (!lld_host_discovered(host) || 0 == host->hostid ||
				(host->del_templateids.empty() && host->lnk_templateids.empty()))
		{
			continue;
		}

		/* each host's templates change in a transaction of its own: a link that fails goes
		 * back whole and the other hosts are not touched */
		DBbegin();

		// Old templates are unlinked before new ones are linked, so that elements the old ones
		// brought are dealt with before the new ones are copied in.
		if (!host->del_templateids.empty())
		{
			lld_vector_assign(&templateids, host->del_templateids);

			if (SUCCEED != DBdelete_template_elements(host->hostid, &templateids, &reason))
			{
				lld_error_add(error, "Cannot unlink templates from host \"%s\": %s.\n", host->host.c_str(),
						reason);
				vrl_free(reason);
			}
		}

		if (!host->lnk_templateids.empty())
		{
			lld_vector_assign(&templateids, host->lnk_templateids);

			if (SUCCEED != DBcopy_template_elements(host->hostid, &templateids, &reason))
			{
				// The message names the templates rather than their ids. The list is built only on
				// failure and is freed here.
				char *names = get_template_names(&templateids);

				lld_error_add(error, "Cannot link template(s) %s to host \"%s\": %s.\n", names, host->host.c_str(),
						reason);
				vrl_free(names);
				vrl_free(reason);
			}
		}

		// The commit can fail even when both calls above succeeded, so it has a message of its
		// own.
		if (SUCCEED != lld_commit())
		{
			lld_error_add(error, "Cannot link templates to host \"%s\": the database refused the changes.\n",
					host->host.c_str());
		}
	}

	vrl_vector_uint64_destroy(&templateids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
