// Hosts from host prototypes: the last stage of processing a discovery rule's value.  For
// each host prototype of the rule and each discovery row a discovered host is found or
// made with the names expanded from the row and put into its groups (discovered groups
// are made as needed); hosts and groups no row produced any more are retired after the
// rule's lifetime.  Their interfaces, links and saving are in lld_host_save.cpp.
#include "lld/lld_host.h"
#include "lld/host.h"
#include "lld/lld_host_local.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "common/key.h"
#include "common/values.h"
#include "db/db.h"
#include "events/macros.h"

#include <algorithm>
#include <string>
#include <vector>

// Loads the hosts and groups earlier runs made from each host prototype, matches them with the
// discovery rows, checks the names, and hands the result to saving and to removal. The steps share
// two lists of records and pass decisions on through their flags. An id of 0 marks a record not
// yet stored, the DISCOVERED flag one that a row produced, and the UPDATE flags the stored values
// that differ. Reading, making, sorting, validating, bounding, saving and removing must run in
// that order, since each step relies on the ids and flags left by the ones before it.
#define HOST_STATUS_TEMPLATE 3

/* the lengths of names that can be stored */
#define HOST_NAME_LEN 128
#define GROUP_NAME_LEN 64

/* the expansion of a pattern by the row, trimmed */
static std::string lld_expand(const std::string &pattern, const vrl_json_parse_t *jp_row)
{
	// The substitution gets the address of a heap string and may replace it, so the pattern is
	// copied first and the result is moved into a std::string before the buffer is freed.
	char *text = vrl_strdup(nullptr, pattern.c_str());
	std::string out;

	substitute_discovery_macros(&text, jp_row, 0, nullptr, 0);
	// Trimming comes after the substitution, so characters that a macro value brings to either end
	// are removed too. Names are matched by comparing such results, so both sides must be made by
	// this function.
	vrl_lrtrim(text, VRL_LLD_TRIM_CHARS);
	out = text;
	vrl_free(text);

	return out;
}

/* a refused change of a name field goes back to the previous name */
static void lld_name_rollback(std::string &field, std::string &field_orig, uint64_t &flags, uint64_t flag)
{
	// Without the flag nothing was put aside in field_orig, and restoring from it would empty the
	// name.
	if (0 == (flags & flag))
		return;

	field = field_orig;
	field_orig.clear();
	flags &= ~flag;
}

/* ---- reading ---------------------------------------------------------------------------- */

static int lld_parent_get(uint64_t lld_ruleid, lld_parent_t *parent)
{
	// Finds the host that owns the rule through the rule's own item row. FAIL means that no such
	// host exists, and the parent is then left unfilled.
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	result = DBselect("select h.proxy_hostid,h.ipmi_authtype,h.ipmi_privilege,h.ipmi_username,h.ipmi_password,"
				"h.tls_connect,h.tls_accept,h.tls_issuer,h.tls_subject,h.tls_psk_identity,h.tls_psk"
			" from hosts h,items i"
			" where h.hostid=i.hostid"
				" and i.itemid=" VRL_FS_UI64, lld_ruleid);

	if (nullptr != (row = DBfetch(result)))
	{
		parent->proxy_hostid = lld_row_uint64(row[0]);
		parent->ipmi_authtype = (signed char)atoi(row[1]);
		parent->ipmi_privilege = (unsigned char)atoi(row[2]);
		parent->ipmi_username = row[3];
		parent->ipmi_password = row[4];
		parent->tls_connect = (unsigned char)atoi(row[5]);
		parent->tls_accept = (unsigned char)atoi(row[6]);
		parent->tls_issuer = row[7];
		parent->tls_subject = row[8];
		parent->tls_psk_identity = row[9];
		parent->tls_psk = row[10];
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

// The macros are those of the host that owns the rule, reached through its item row. They are read
// once and used for the hosts of every prototype of the rule.
static void lld_hostmacros_get(uint64_t lld_ruleid, std::vector<lld_hostmacro_t> &hostmacros)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select hm.macro,hm.value from hostmacro hm,items i where hm.hostid=i.hostid and i.itemid="
			VRL_FS_UI64, lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
		hostmacros.push_back({0, row[0], row[1]});

	DBfree_result(result);
}

// Prototypes are tied to the rule by host_discovery.parent_itemid. The left join keeps a prototype
// that has no inventory row; its mode is then null and is read as HOST_INVENTORY_DISABLED.
static void lld_host_prototypes_get(uint64_t lld_ruleid, std::vector<lld_host_prototype_t> &prototypes)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select h.hostid,h.host,h.name,h.status,hi.inventory_mode"
			" from hosts h,host_discovery hd"
			" left join host_inventory hi"
				" on hd.hostid=hi.hostid"
			" where h.hostid=hd.hostid"
				" and hd.parent_itemid=" VRL_FS_UI64, lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
	{
		prototypes.push_back({lld_row_uint64(row[0]), row[1], row[2], (unsigned char)atoi(row[3]),
				(signed char)(SUCCEED == DBis_null(row[4]) ? HOST_INVENTORY_DISABLED : atoi(row[4]))});
	}

	DBfree_result(result);
}

// Reads the hosts made earlier from one prototype and marks at once which settings no longer agree
// with the parent. The rows come in no set order; lld_update_hosts sorts the list later, after the
// new hosts have been added.
static void lld_hosts_get(uint64_t parent_hostid, std::vector<lld_host_t *> &hosts, const lld_parent_t *parent)
{
	const char *__function_name = "lld_hosts_get";
	vrl_db_result_t result;
	vrl_db_row_t row;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	result = DBselect("select hd.hostid,hd.host,hd.lastcheck,hd.ts_delete,h.host,h.name,h.proxy_hostid,"
				"h.ipmi_authtype,h.ipmi_privilege,h.ipmi_username,h.ipmi_password,hi.inventory_mode,"
				"h.tls_connect,h.tls_accept,h.tls_issuer,h.tls_subject,h.tls_psk_identity,h.tls_psk"
			" from host_discovery hd"
			" join hosts h"
				" on hd.hostid=h.hostid"
			" left join host_inventory hi"
				" on hd.hostid=hi.hostid"
			" where hd.parent_hostid=" VRL_FS_UI64, parent_hostid);

	while (nullptr != (row = DBfetch(result)))
	{
		// The record belongs to the hosts list and is deleted at the end of the prototype's turn
		// in lld_update_hosts.
		lld_host_t *host = new lld_host_t();

		host->hostid = lld_row_uint64(row[0]);
		host->host_proto = row[1];
		host->lastcheck = atoi(row[2]);
		host->ts_delete = atoi(row[3]);
		host->host = row[4];
		host->name = row[5];
		// DISCOVERED starts unset: a host that no row claims stays that way and is treated as lost
		// by lld_hosts_remove.
		host->flags = 0;
		host->inventory_mode = (signed char)(SUCCEED == DBis_null(row[11]) ? HOST_INVENTORY_DISABLED :
				atoi(row[11]));

		// Proxy, IPMI and TLS settings follow the parent, so each one is compared and only a
		// difference raises its flag. For example, a stored proxy of 0 against a parent's proxy of
		// 12 raises UPDATE_PROXY alone.
		if (lld_row_uint64(row[6]) != parent->proxy_hostid)
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_PROXY;

		if ((signed char)atoi(row[7]) != parent->ipmi_authtype)
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_IPMI_AUTH;

		if ((unsigned char)atoi(row[8]) != parent->ipmi_privilege)
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_IPMI_PRIV;

		if (parent->ipmi_username != row[9])
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_IPMI_USER;

		if (parent->ipmi_password != row[10])
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_IPMI_PASS;

		if ((unsigned char)atoi(row[12]) != parent->tls_connect)
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_TLS_CONNECT;

		if ((unsigned char)atoi(row[13]) != parent->tls_accept)
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_TLS_ACCEPT;

		if (parent->tls_issuer != row[14])
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_TLS_ISSUER;

		if (parent->tls_subject != row[15])
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_TLS_SUBJECT;

		if (parent->tls_psk_identity != row[16])
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_TLS_PSK_IDENTITY;

		if (parent->tls_psk != row[17])
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_TLS_PSK;

		hosts.push_back(host);
	}

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Only prototypes without a groupid are taken, as these carry a name pattern to expand. Those with
// a groupid point at existing groups and are read separately in lld_update_hosts.
static void lld_group_prototypes_get(uint64_t parent_hostid, std::vector<lld_group_prototype_t> &group_prototypes)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select group_prototypeid,name from group_prototype where groupid is null and hostid="
			VRL_FS_UI64, parent_hostid);

	while (nullptr != (row = DBfetch(result)))
		group_prototypes.push_back({lld_row_uint64(row[0]), row[1]});

	DBfree_result(result);

	std::sort(group_prototypes.begin(), group_prototypes.end(),
			[](const lld_group_prototype_t &a, const lld_group_prototype_t &b)
			{ return a.group_prototypeid < b.group_prototypeid; });
}

// Reads the groups made earlier from all group prototypes of one host prototype, so
// group_prototypeid must be kept to tell them apart. Sorting by id here, with new groups appended
// later, puts existing groups ahead of new ones during validation.
static void lld_groups_get(uint64_t parent_hostid, std::vector<lld_group_t *> &groups)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select gd.groupid,gp.group_prototypeid,gd.name,gd.lastcheck,gd.ts_delete,g.name"
			" from group_prototype gp,group_discovery gd"
			" join groups g"
				" on gd.groupid=g.groupid"
			" where gp.group_prototypeid=gd.parent_group_prototypeid"
				" and gp.hostid=" VRL_FS_UI64, parent_hostid);

	while (nullptr != (row = DBfetch(result)))
	{
		lld_group_t *group = new lld_group_t();

		group->groupid = lld_row_uint64(row[0]);
		group->group_prototypeid = lld_row_uint64(row[1]);
		group->name_proto = row[2];
		group->lastcheck = atoi(row[3]);
		group->ts_delete = atoi(row[4]);
		group->name = row[5];
		group->flags = 0;

		groups.push_back(group);
	}

	DBfree_result(result);

	std::sort(groups.begin(), groups.end(), [](const lld_group_t *a, const lld_group_t *b)
			{ return a->groupid < b->groupid; });
}

/* ---- making ------------------------------------------------------------------------------ */

static lld_host_t *lld_host_make(std::vector<lld_host_t *> &hosts, const lld_host_prototype_t *prototype,
		const vrl_json_parse_t *jp_row)
{
	const char *__function_name = "lld_host_make";
	lld_host_t *host = nullptr;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// The search expands the pattern stored with the host, not the prototype's present one, so a
	// host is still found after its prototype was changed. With a stored pattern "vm-{#N}", a
	// present one "srv-{#N}" and N=1, host "vm-1" matches and is then renamed to "srv-1".
	for (lld_host_t *candidate : hosts)
	{
		// A host already claimed in this run is passed over, so one record serves one row. A
		// second row with the same name gets a new record, and lld_hosts_validate settles the
		// clash.
		if (0 != (candidate->flags & VRL_FLAG_LLD_HOST_DISCOVERED))
			continue;

		if (lld_expand(candidate->host_proto, jp_row) == candidate->host)
		{
			host = candidate;
			break;
		}
	}

	if (nullptr == host)
	{
		host = new lld_host_t();

		// Id 0 and the DISCOVERED flag together mean "to be created". Later steps drop such a host
		// by clearing the flag, while the record stays in the list until it is freed.
		host->hostid = 0;
		host->host = lld_expand(prototype->host, jp_row);
		host->name = lld_expand(prototype->name, jp_row);
		host->lastcheck = 0;
		host->ts_delete = 0;
		host->flags = VRL_FLAG_LLD_HOST_DISCOVERED;
		host->inventory_mode = HOST_INVENTORY_DISABLED;

		hosts.push_back(host);
	}
	else
	{
		std::string name;

		/* a changed pattern renames the host on its next discovery */
		if (host->host_proto != prototype->host)
		{
			host->host_orig = host->host;
			host->host = lld_expand(prototype->host, jp_row);
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_HOST;
		}

		// No pattern is stored for the visible name, so it is expanded on each run and compared
		// with the present value. The old value is put aside for lld_host_refuse to restore.
		if ((name = lld_expand(prototype->name, jp_row)) != host->name)
		{
			host->name_orig = host->name;
			host->name = name;
			host->flags |= VRL_FLAG_LLD_HOST_UPDATE_NAME;
		}

		host->flags |= VRL_FLAG_LLD_HOST_DISCOVERED;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%p", __function_name, (void *)host);

	return host;
}

static lld_group_t *lld_group_make(std::vector<lld_group_t *> &groups, const lld_group_prototype_t &group_prototype,
		const vrl_json_parse_t *jp_row)
{
	lld_group_t *group = nullptr;
	std::string name;

	// Works like the host search, but within one group prototype only, since the list mixes the
	// groups of several. Groups already discovered are skipped here and are looked for by their
	// new name further down.
	for (lld_group_t *candidate : groups)
	{
		if (candidate->group_prototypeid != group_prototype.group_prototypeid ||
				0 != (candidate->flags & VRL_FLAG_LLD_GROUP_DISCOVERED))
		{
			continue;
		}

		if (lld_expand(candidate->name_proto, jp_row) == candidate->name)
		{
			group = candidate;
			break;
		}
	}

	name = lld_expand(group_prototype.name, jp_row);

	if (nullptr == group)
	{
		/* hosts of rows that expand to one name share the group */
		for (lld_group_t *candidate : groups)
		{
			// With the pattern "DC {#DC}" and three rows where DC is "east", the first row claims
			// or makes "DC east" and the other two get that same record back from here. Without
			// this step they would make duplicates that validation then refuses.
			if (candidate->group_prototypeid == group_prototype.group_prototypeid &&
					0 != (candidate->flags & VRL_FLAG_LLD_GROUP_DISCOVERED) && candidate->name == name)
			{
				return candidate;
			}
		}

		group = new lld_group_t();

		group->groupid = 0;
		group->group_prototypeid = group_prototype.group_prototypeid;
		group->name = name;
		group->lastcheck = 0;
		group->ts_delete = 0;
		group->flags = VRL_FLAG_LLD_GROUP_DISCOVERED;

		groups.push_back(group);
	}
	else
	{
		// The previous name is kept in name_orig so that lld_group_refuse can undo the rename.
		if (name != group->name)
		{
			group->name_orig = group->name;
			group->name = name;
			group->flags |= VRL_FLAG_LLD_GROUP_UPDATE_NAME;
		}

		group->flags |= VRL_FLAG_LLD_GROUP_DISCOVERED;
	}

	return group;
}

/* ---- validation ---------------------------------------------------------------------------- */

static const char *lld_action(uint64_t id)
{
	// An id of 0 means the record has no database row yet, so the error message speaks of creating
	// it.
	return 0 == id ? "create" : "update";
}

/* a new group is checked, an existing one when it is renamed */
static bool lld_group_checked(const lld_group_t *group)
{
	return 0 != (group->flags & VRL_FLAG_LLD_GROUP_DISCOVERED) &&
			(0 == group->groupid || 0 != (group->flags & VRL_FLAG_LLD_GROUP_UPDATE_NAME));
}

/* a refused new group is not made; a refused existing one keeps its name */
static void lld_group_refuse(lld_group_t *group)
{
	// An existing group stays DISCOVERED after a refusal, so a bad new name costs it only the
	// rename and does not start its deletion.
	if (0 == group->groupid)
		group->flags &= ~VRL_FLAG_LLD_GROUP_DISCOVERED;
	else
		lld_name_rollback(group->name, group->name_orig, group->flags, VRL_FLAG_LLD_GROUP_UPDATE_NAME);
}

// Checks in three passes: the form of the name, then clashes within the list, then clashes with
// the database. A refused group no longer passes lld_group_checked, so later passes neither report
// it again nor query its refused name.
static void lld_groups_validate(std::vector<lld_group_t *> &groups, char **error)
{
	const char *__function_name = "lld_groups_validate";
	std::vector<const char *> names;
	std::vector<uint64_t> groupids;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (lld_group_t *group : groups)
	{
		if (!lld_group_checked(group))
			continue;

		// The UTF-8 test stands first, so the length is taken only of a valid string. An empty
		// name is refused as well.
		if (SUCCEED == vrl_is_utf8(group->name.c_str()) && !group->name.empty() &&
				GROUP_NAME_LEN >= vrl_strlen_utf8(group->name.c_str()))
		{
			continue;
		}

		// The invalid bytes are replaced in a copy, which gives the error message valid text
		// without altering the group's own name.
		char *name = vrl_strdup(nullptr, group->name.c_str());

		vrl_replace_invalid_utf8(name);
		lld_error_add(error, "Cannot %s group: invalid group name \"%s\".\n", lld_action(group->groupid), name);
		vrl_free(name);

		lld_group_refuse(group);
	}

	for (size_t i = 0; i < groups.size(); i++)
	{
		lld_group_t *group = groups[i];

		if (!lld_group_checked(group))
			continue;

		// All groups are compared, not only the later ones, because an unchanged group also holds
		// its name. If group 5 is renamed from "A" to "B" and a new group is "B" too, group 5
		// comes first and goes back to "A"; the new group then finds no clash.
		for (size_t j = 0; j < groups.size(); j++)
		{
			const lld_group_t *other = groups[j];

			if (i == j || 0 == (other->flags & VRL_FLAG_LLD_GROUP_DISCOVERED) || other->name != group->name)
				continue;

			lld_error_add(error, "Cannot %s group: group with the same name \"%s\" already exists.\n",
					lld_action(group->groupid), group->name.c_str());
			lld_group_refuse(group);
			// After the refusal the group has its old name or is no longer discovered, so going on
			// would compare the wrong thing.
			break;
		}
	}

	for (const lld_group_t *group : groups)
	{
		// The pointers refer to the strings inside the groups, so no name may change before the
		// query text is built. The refusals below come after that point.
		if (lld_group_checked(group))
			names.push_back(group->name.c_str());

		// Discovered groups are left out of the database check because the list holds their coming
		// names and the pass above compared those. If groups 5 and 6 swap names, the stored names
		// are out of date and must not count as taken. A group that was not discovered is not
		// excluded and still holds its name.
		if (0 != group->groupid && 0 != (group->flags & VRL_FLAG_LLD_GROUP_DISCOVERED))
			groupids.push_back(group->groupid);
	}

	if (!names.empty())
	{
		vrl_db_result_t result;
		vrl_db_row_t row;
		std::vector<std::string> taken;
		lld_sql_t sql(256);

		sql.add("select name from groups where");
		sql.str_cond("name", names);

		if (!groupids.empty())
		{
			lld_sort_unique(groupids);
			sql.add(" and not");
			sql.cond("groupid", groupids);
		}

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
			taken.emplace_back(row[0]);

		DBfree_result(result);

		// The query tells which names are taken but not who asked for them, so every checked group
		// is compared with the answer.
		for (lld_group_t *group : groups)
		{
			if (!lld_group_checked(group) || taken.end() == std::find(taken.begin(), taken.end(), group->name))
				continue;

			lld_error_add(error, "Cannot %s group: group with the same name \"%s\" already exists.\n",
					lld_action(group->groupid), group->name.c_str());
			lld_group_refuse(group);
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// The flag chooses which of the two names is asked about. A new host has both names checked, an
// existing one only the name that is being changed.
static bool lld_host_checked(const lld_host_t *host, uint64_t flag)
{
	return 0 != (host->flags & VRL_FLAG_LLD_HOST_DISCOVERED) && (0 == host->hostid || 0 != (host->flags & flag));
}

/* a refused new host is not made; a refused existing one keeps the refused name */
static void lld_host_refuse(lld_host_t *host, uint64_t flag)
{
	if (0 == host->hostid)
	{
		host->flags &= ~VRL_FLAG_LLD_HOST_DISCOVERED;
		return;
	}

	// The stored name comes back and the host stays DISCOVERED. Only the field behind the given
	// flag is undone, so a refused technical name does not cancel a change of the visible one.
	if (VRL_FLAG_LLD_HOST_UPDATE_HOST == flag)
		lld_name_rollback(host->host, host->host_orig, host->flags, flag);
	else
		lld_name_rollback(host->name, host->name_orig, host->flags, flag);
}

// Follows the passes of lld_groups_validate, but for two separate names. The list must already be
// sorted by id, as the order decides who loses a clash.
static void lld_hosts_validate(std::vector<lld_host_t *> &hosts, char **error)
{
	const char *__function_name = "lld_hosts_validate";
	std::vector<const char *> tnames, vnames;
	std::vector<uint64_t> hostids;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (lld_host_t *host : hosts)
	{
		char *ch_error = nullptr;

		if (!lld_host_checked(host, VRL_FLAG_LLD_HOST_UPDATE_HOST))
			continue;

		if (SUCCEED == vrl_check_hostname(host->host.c_str(), &ch_error))
			continue;

		lld_error_add(error, "Cannot %s host \"%s\": %s.\n", lld_action(host->hostid), host->host.c_str(),
				ch_error);
		vrl_free(ch_error);

		lld_host_refuse(host, VRL_FLAG_LLD_HOST_UPDATE_HOST);
	}

	for (lld_host_t *host : hosts)
	{
		// A new host refused for its technical name has lost DISCOVERED, so it is not reported a
		// second time for its visible name.
		if (!lld_host_checked(host, VRL_FLAG_LLD_HOST_UPDATE_NAME))
			continue;

		if (SUCCEED == vrl_is_utf8(host->name.c_str()) && !host->name.empty() &&
				HOST_NAME_LEN >= vrl_strlen_utf8(host->name.c_str()))
		{
			continue;
		}

		char *name = vrl_strdup(nullptr, host->name.c_str());

		vrl_replace_invalid_utf8(name);
		lld_error_add(error, "Cannot %s host: invalid visible host name \"%s\".\n", lld_action(host->hostid), name);
		vrl_free(name);

		lld_host_refuse(host, VRL_FLAG_LLD_HOST_UPDATE_NAME);
	}

	/* unique among the discovered hosts: of two equal names the first is refused */
	for (size_t i = 0; i < hosts.size(); i++)
	{
		// New hosts stand first, so they give way to existing ones. If a new host and host 7, just
		// renamed, are both "web", the new one is refused, and host 7 then finds no discovered
		// rival and keeps the name. Of two new hosts named "web" the second remains.
		lld_host_t *host = hosts[i];

		if (lld_host_checked(host, VRL_FLAG_LLD_HOST_UPDATE_HOST))
		{
			for (size_t j = 0; j < hosts.size(); j++)
			{
				const lld_host_t *other = hosts[j];

				if (i == j || 0 == (other->flags & VRL_FLAG_LLD_HOST_DISCOVERED) || other->host != host->host)
					continue;

				lld_error_add(error, "Cannot %s host: host with the same name \"%s\" already exists.\n",
						lld_action(host->hostid), host->host.c_str());
				lld_host_refuse(host, VRL_FLAG_LLD_HOST_UPDATE_HOST);
				break;
			}
		}

		// The state is asked for again because the check above may just have refused a new host.
		if (lld_host_checked(host, VRL_FLAG_LLD_HOST_UPDATE_NAME))
		{
			for (size_t j = 0; j < hosts.size(); j++)
			{
				const lld_host_t *other = hosts[j];

				if (i == j || 0 == (other->flags & VRL_FLAG_LLD_HOST_DISCOVERED) || other->name != host->name)
					continue;

				lld_error_add(error, "Cannot %s host: host with the same visible name \"%s\" already exists.\n",
						lld_action(host->hostid), host->name.c_str());
				lld_host_refuse(host, VRL_FLAG_LLD_HOST_UPDATE_NAME);
				break;
			}
		}
	}

	for (const lld_host_t *host : hosts)
	{
		if (lld_host_checked(host, VRL_FLAG_LLD_HOST_UPDATE_HOST))
			tnames.push_back(host->host.c_str());

		if (lld_host_checked(host, VRL_FLAG_LLD_HOST_UPDATE_NAME))
			vnames.push_back(host->name.c_str());

		// As with groups, the stored names of discovered hosts may be about to change, so those
		// hosts are kept out of the database check.
		if (0 != host->hostid && 0 != (host->flags & VRL_FLAG_LLD_HOST_DISCOVERED))
			hostids.push_back(host->hostid);
	}

	if (!tnames.empty() || !vnames.empty())
	{
		vrl_db_result_t result;
		vrl_db_row_t row;
		std::vector<std::pair<std::string, std::string>> taken;
		lld_sql_t sql(256);

		// Templates are searched along with hosts, as a template's name also counts as taken. Host
		// prototypes are left out by their flag.
		sql.addf("select host,name from hosts where status in (%d,%d,%d) and flags<>%d and", HOST_STATUS_MONITORED,
				HOST_STATUS_NOT_MONITORED, HOST_STATUS_TEMPLATE, VRL_FLAG_DISCOVERY_PROTOTYPE);

		// The brackets are needed because "and" binds tighter than "or" in SQL. Without them the
		// status, flags and hostid conditions would each cover only one half of the name test.
		if (!tnames.empty() && !vnames.empty())
		{
			sql.add(" (");
			sql.str_cond("host", tnames);
			sql.add(" or");
			sql.str_cond("name", vnames);
			sql.add(")");
		}
		else if (!tnames.empty())
			sql.str_cond("host", tnames);
		else
			sql.str_cond("name", vnames);

		if (!hostids.empty())
		{
			lld_sort_unique(hostids);
			sql.add(" and not");
			sql.cond("hostid", hostids);
		}

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
			taken.emplace_back(row[0], row[1]);

		DBfree_result(result);

		// A returned row may match by either name, so the two are compared apart. With a row
		// ("db1", "Main DB"), a new host "db1" is refused, while an existing host renamed to the
		// visible name "Main DB" only gets its old visible name back.
		for (const auto &row_names : taken)
		{
			for (lld_host_t *host : hosts)
			{
				if (lld_host_checked(host, VRL_FLAG_LLD_HOST_UPDATE_HOST) && host->host == row_names.first)
				{
					lld_error_add(error, "Cannot %s host: host with the same name \"%s\" already exists.\n",
							lld_action(host->hostid), host->host.c_str());
					lld_host_refuse(host, VRL_FLAG_LLD_HOST_UPDATE_HOST);
				}

				if (lld_host_checked(host, VRL_FLAG_LLD_HOST_UPDATE_NAME) && host->name == row_names.second)
				{
					lld_error_add(error, "Cannot %s host: host with the same visible name \"%s\" already"
							" exists.\n", lld_action(host->hostid), host->name.c_str());
					lld_host_refuse(host, VRL_FLAG_LLD_HOST_UPDATE_NAME);
				}
			}
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- lost hosts and groups ---------------------------------------------------------------------- */

/* one discovered host or group as the lifetime sees it */
struct lld_resource_t
{
	// An id of 0 stands for a record without a stored row.
	uint64_t id;
	bool discovered;
	// The time of the last run that saw the resource; the lifetime is counted from it. In
	// ts_delete, 0 means that no deletion is planned.
	int lastcheck;
	int ts_delete;
};

/* the last check of what was discovered, the deletion time of what was not, and the
 * deletion of what was lost for longer than the lifetime */
static void lld_lost_resources(const std::vector<lld_resource_t> &resources, const char *table, const char *field,
		unsigned short lifetime, int lastcheck, void (*delete_func)(vrl_vector_uint64_t *))
{
	std::vector<uint64_t> seen, reset;
	vrl_vector_uint64_t lost;
	lld_sql_t sql(256);

	vrl_vector_uint64_create(&lost);

	for (const lld_resource_t &resource : resources)
	{
		int ts_delete;

		// There is no stored row to update or delete, as with a new host that was refused.
		if (0 == resource.id)
			continue;

		if (resource.discovered)
		{
			seen.push_back(resource.id);

			// The resource has come back after being lost, so its planned deletion is cancelled.
			// Those with no deletion planned need no such update.
			if (0 != resource.ts_delete)
				reset.push_back(resource.id);

			continue;
		}

		// The three outcomes exclude each other: a resource due for deletion gets no update of
		// ts_delete, and one still within its lifetime is only given the time at which it will go.
		if (lld_lifetime_over(resource.lastcheck, lifetime, lastcheck))
		{
			vrl_vector_uint64_append(&lost, resource.id);
			continue;
		}

		// The time is worked out from the last check and the lifetime, not from the present run. A
		// lost resource is therefore written only when the result differs from what is stored, as
		// when it is first missed or the lifetime has been changed.
		if ((ts_delete = lld_lifetime_ts_delete(resource.lastcheck, lifetime)) != resource.ts_delete)
		{
			sql.addf("update %s set ts_delete=%d where %s=" VRL_FS_UI64 ";\n", table, ts_delete, field,
					resource.id);
		}
	}

	// The statement's text is a temporary string that lives until the call returns, which is long
	// enough for its c_str().
	sql.ids_statement(("update " + std::string(table) + " set lastcheck=" + std::to_string(lastcheck) +
			" where").c_str(), field, seen);
	sql.ids_statement(("update " + std::string(table) + " set ts_delete=0 where").c_str(), field, reset);

	// The updates are committed in a transaction of their own, before any deletion starts.
	if (!sql.empty())
	{
		DBbegin();
		sql.execute();
		DBcommit();
	}

	if (0 != lost.values_num)
	{
		// The ids are collected in list order and are sorted before being handed to the deletion
		// function.
		vrl_vector_uint64_sort(&lost, vrl_default_uint64_compare_func);

		DBbegin();
		delete_func(&lost);
		DBcommit();
	}

	vrl_vector_uint64_destroy(&lost);
}

// Reduces the hosts to what lld_lost_resources needs, so hosts and groups share one set of
// lifetime rules. It must run while the flags still tell which hosts were discovered in this run.
static void lld_hosts_remove(const std::vector<lld_host_t *> &hosts, unsigned short lifetime, int lastcheck)
{
	std::vector<lld_resource_t> resources;

	for (const lld_host_t *host : hosts)
	{
		resources.push_back({host->hostid, 0 != (host->flags & VRL_FLAG_LLD_HOST_DISCOVERED), host->lastcheck,
				host->ts_delete});
	}

	lld_lost_resources(resources, "host_discovery", "hostid", lifetime, lastcheck, DBdelete_hosts);
}

static void lld_groups_remove(const std::vector<lld_group_t *> &groups, unsigned short lifetime, int lastcheck)
{
	std::vector<lld_resource_t> resources;

	for (const lld_group_t *group : groups)
	{
		resources.push_back({group->groupid, 0 != (group->flags & VRL_FLAG_LLD_GROUP_DISCOVERED), group->lastcheck,
				group->ts_delete});
	}

	lld_lost_resources(resources, "group_discovery", "groupid", lifetime, lastcheck, DBdelete_groups);
}

/* ---- the configuration cache's share of new hosts ------------------------------------------------ */

/*
 * What a new host of a prototype takes in the configuration cache: the host with the
 * parent's interfaces and macros, and what linking the prototype's templates copies onto
 * it, their items and their triggers with functions.  The templates are counted once per
 * prototype; the texts of the copied items (their keys) are shared by every host made
 * from it and are counted with the first host only, the copied triggers' expressions name
 * the host's own functions and are counted with every host.
 */
class lld_host_cache_size_t
{
public:
	// The parent is kept by reference, so it must outlive this object and already have its
	// interfaces and macros loaded.
	lld_host_cache_size_t(uint64_t prototype_hostid, const lld_parent_t &parent) :
			prototype_hostid(prototype_hostid), parent(parent)
	{
	}

	// Calls change the object: the first one reads the templates and also includes the key texts.
	// With 10 template items and three hosts, each host is charged 10 item records but only the
	// first one the 10 keys.
	vrl_dc_size_t operator()(const lld_host_t *host)
	{
		vrl_dc_size_t size = {};

		if (!templates_read)
			templates_get();

		DCconfig_size_add(&size, VRL_DC_SIZE_HOST, 1);
		DCconfig_size_add_text(&size, host->host.size());
		DCconfig_size_add_text(&size, host->name.size());
		DCconfig_size_add(&size, VRL_DC_SIZE_INTERFACE, parent.interfaces.size());
		DCconfig_size_add(&size, VRL_DC_SIZE_HOSTMACRO, parent.hostmacros.size());

		// Only the record part of the items is taken here; the texts of their keys are added from
		// the separate sum below.
		size.records += items.records;
		/* whether a copied trigger has dependencies is not read: as if each had */
		DCconfig_size_add(&size, VRL_DC_SIZE_TRIGGER, triggers);
		DCconfig_size_add(&size, VRL_DC_SIZE_TRIGDEP, triggers);
		DCconfig_size_add(&size, VRL_DC_SIZE_FUNCTION, functions);
		size.texts += expressions.texts;

		if (!keys_counted)
		{
			size.texts += keys.texts;
			keys_counted = true;
		}

		return size;
	}

private:
	void templates_get()
	{
		vrl_db_result_t result;
		vrl_db_row_t row;

		// Set before the queries, so a prototype without templates, which leaves all sums at zero,
		// is not queried again for the next host.
		templates_read = true;

		// Takes the items of the templates linked to the prototype. Item prototypes are left out.
		result = DBselect("select i.type,i.value_type,i.delta,i.trapper_hosts,i.key_ from items i,hosts_templates ht"
				" where i.hostid=ht.templateid and ht.hostid=" VRL_FS_UI64 " and i.flags<>%d", prototype_hostid,
				VRL_FLAG_DISCOVERY_PROTOTYPE);

		while (nullptr != (row = DBfetch(result)))
		{
			DCconfig_size_add_item(&items, (unsigned char)atoi(row[0]), (unsigned char)atoi(row[1]),
					(unsigned char)atoi(row[2]), row[3], row[4]);
			DCconfig_size_add_text(&keys, strlen(row[4]));
		}

		DBfree_result(result);

		// The join gives one row per function and the grouping folds them by trigger, so count(*)
		// is the number of functions of that trigger.
		result = DBselect("select t.expression,count(*) from triggers t,functions f,items i,hosts_templates ht"
				" where t.triggerid=f.triggerid and f.itemid=i.itemid and i.hostid=ht.templateid and"
				" ht.hostid=" VRL_FS_UI64 " and t.flags<>%d group by t.triggerid,t.expression",
				prototype_hostid, VRL_FLAG_DISCOVERY_PROTOTYPE);

		while (nullptr != (row = DBfetch(result)))
		{
			uint64_t num = lld_row_uint64(row[1]);

			triggers++;
			functions += num;
			// The ids that the copied expression will hold are not known yet, so each function is
			// allowed the longest 64-bit number on top of the template's text. An expression of 20
			// characters with 2 functions counts as 20 plus twice that length.
			DCconfig_size_add_text(&expressions, strlen(row[0]) + VRL_MAX_UINT64_LEN * num);
		}

		DBfree_result(result);
	}

	uint64_t prototype_hostid;
	const lld_parent_t &parent;
	// One object serves one prototype: these marks are never reset, so reusing it for another
	// would return the first one's sums.
	bool templates_read = false, keys_counted = false;
	uint64_t triggers = 0, functions = 0;
	// The sums start at zero and are kept apart because items, keys and expressions are charged to
	// hosts in different ways.
	vrl_dc_size_t items = {}, keys = {}, expressions = {};
};

/* ---- the stage ------------------------------------------------------------------------------------ */

void lld_update_hosts(uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error, unsigned short lifetime,
		int lastcheck)
{
	const char *__function_name = "lld_update_hosts";
	// Filled once and used for all prototypes. Both locals stand above the goto because C++ does
	// not allow a jump past an initialised variable into its scope.
	lld_parent_t parent;
	std::vector<lld_host_prototype_t> prototypes;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (SUCCEED != lld_parent_get(lld_ruleid, &parent))
	{
		lld_error_add(error, "Cannot process host prototypes: a parent host not found.\n");
		goto out;
	}

	lld_interfaces_get(lld_ruleid, parent.interfaces);
	lld_hostmacros_get(lld_ruleid, parent.hostmacros);
	lld_host_prototypes_get(lld_ruleid, prototypes);

	for (const lld_host_prototype_t &prototype : prototypes)
	{
		// All lists are built afresh for each prototype, so hosts and groups are matched only with
		// those the same prototype made.
		std::vector<lld_host_t *> hosts;
		std::vector<lld_group_t *> groups;
		std::vector<lld_group_prototype_t> group_prototypes;
		lld_host_links_t links;
		vrl_vector_uint64_t groupids;

		lld_hosts_get(prototype.hostid, hosts, &parent);

		vrl_vector_uint64_create(&groupids);
		// These are the fixed groups, named by id in the prototype; every row's host shares them,
		// unlike the groups expanded from patterns.
		DBselect_uint64(("select groupid from group_prototype where groupid is not null and hostid=" +
				std::to_string(prototype.hostid)).c_str(), &groupids);
		links.groupids.assign(groupids.values, groupids.values + groupids.values_num);
		vrl_vector_uint64_destroy(&groupids);
		lld_sort_unique(links.groupids);

		lld_group_prototypes_get(prototype.hostid, group_prototypes);
		lld_groups_get(prototype.hostid, groups);

		// With no rows nothing is marked discovered, and all existing hosts and groups of the
		// prototype go on to the lifetime rules.
		for (int i = 0; i < lld_rows->values_num; i++)
		{
			const lld_row_t *lld_row = (const lld_row_t *)lld_rows->values[i];
			lld_host_t *host = lld_host_make(hosts, &prototype, &lld_row->jp_row);

			for (const lld_group_prototype_t &group_prototype : group_prototypes)
			{
				lld_group_t *group = lld_group_make(groups, group_prototype, &lld_row->jp_row);

				// The group keeps plain pointers to its hosts. The sort below moves pointers
				// within the list, not the records, so these stay valid.
				if (group->hosts.end() == std::find(group->hosts.begin(), group->hosts.end(), host))
					group->hosts.push_back(host);
			}
		}

		/* by id: new hosts first */
		std::stable_sort(hosts.begin(), hosts.end(), [](const lld_host_t *a, const lld_host_t *b)
				{ return a->hostid < b->hostid; });

		// Validation must follow the whole row loop, as clashes can be seen only when every row
		// has made or claimed its records.
		lld_groups_validate(groups, error);
		lld_hosts_validate(hosts, error);

		/* new hosts beyond the configuration cache's room are left out before they get
		 * interfaces, groups, templates and macros */
		lld_host_cache_size_t host_size(prototype.hostid, parent);
		// Existing hosts are not picked, so only new ones are measured. The size object is
		// captured by reference because it remembers what was already counted; a fresh copy for
		// each host would charge the keys every time. A host that does not fit loses DISCOVERED,
		// just like one refused by validation.
		auto room = lld_room_bound(LLD_BOUND_HOSTS, hosts,
				[](const lld_host_t *host) {
					return 0 == host->hostid && 0 != (host->flags & VRL_FLAG_LLD_HOST_DISCOVERED);
				},
				[&host_size](const lld_host_t *host) { return host_size(host); },
				[](lld_host_t *host) { host->flags &= ~VRL_FLAG_LLD_HOST_DISCOVERED; });

		lld_interfaces_make(parent.interfaces, hosts);
		lld_interfaces_validate(hosts, error);
		lld_hostgroups_make(links.groupids, hosts, groups, links.del_hostgroupids);
		lld_templates_make(prototype.hostid, hosts);
		lld_hostmacros_make(parent.hostmacros, hosts, links.del_hostmacroids);

		// Groups are saved first, and their saving does not depend on whether the hosts are saved.
		lld_groups_save(groups, group_prototypes);

		if (SUCCEED == lld_hosts_save(&prototype, hosts, &parent, links))
		{
			// Reached only after a successful save; otherwise the room is not settled as used and
			// no templates are linked.
			room->settle(true);
			lld_templates_link(hosts, error);
		}

		// Runs even when saving the hosts failed, so lost hosts and groups still age and are
		// removed.
		lld_hosts_remove(hosts, lifetime, lastcheck);
		lld_groups_remove(groups, lifetime, lastcheck);

		// Each host is deleted once, through this list; the groups only refer to hosts and do not
		// own them. The lists must not be used after this point.
		lld_free_all(hosts, [](lld_host_t *host) { delete host; });
		lld_free_all(groups, [](lld_group_t *group) { delete group; });
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
