// Three database-side operations on hosts for the host operations of actions and for
// hosts discovered from host prototypes: unlinking templates with everything the host
// inherited from them, finding or adding a host interface, and creating or updating a
// host's inventory row.  They work inside the caller's transaction.
#include "lld/host.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "common/values.h"
#include "db/db.h"
#include "events/macros.h"
#include "events/operations.h"

#include <string>
#include <vector>

#define VRL_APPLICATION_FLAG_NORMAL 0

/* the widths of the interface address columns */
#define INTERFACE_IP_LEN 64
#define INTERFACE_DNS_LEN 64

/* the select of one id column over the condition, appended to the vector and sorted */
static void select_ids(lld_sql_t &sql, vrl_vector_uint64_t *ids)
{
	// Sorting puts repeated ids side by side for the uniq that follows, and gives keep_out two
	// lists in the same order. The selects may therefore return an id more than once.
	DBselect_uint64(sql.sql, ids);
	vrl_vector_uint64_sort(ids, vrl_default_uint64_compare_func);
	vrl_vector_uint64_uniq(ids, vrl_default_uint64_compare_func);
}

/* the ids the select gives (those that still belong elsewhere) leave ids */
static void keep_out(lld_sql_t &sql, vrl_vector_uint64_t *ids)
{
	// The caller prepares the complete select in sql. With ids {3, 5, 8} and a select that returns
	// 5, ids becomes {3, 8}.
	vrl_vector_uint64_t keep;

	vrl_vector_uint64_create(&keep);
	select_ids(sql, &keep);
	vrl_vector_uint64_setdiff(ids, &keep, vrl_default_uint64_compare_func);
	vrl_vector_uint64_destroy(&keep);
}

// Overwrites the caller's sql buffer. An empty list returns early, so no delete is built over an
// empty condition.
static void delete_applications(lld_sql_t &sql, const vrl_vector_uint64_t *applicationids)
{
	if (0 == applicationids->values_num)
		return;

	sql.clear();
	sql.ids_statement("delete from applications where", "applicationid", applicationids);
	sql.execute();
}

/* the inherited objects of one kind: a select of their ids over the host and the
 * templates handed to the kind's deletion */
static void delete_inherited(const char *__function_name, const char *head, uint64_t hostid, const char *tail,
		const vrl_vector_uint64_t *del_templateids, const char *template_field,
		void (*delete_func)(vrl_vector_uint64_t *))
{
	// The statement is put together as head, hostid, tail and template condition, so head must end
	// right where the host id belongs and tail must lead into the condition. The deletion function
	// is called even when no ids were found.
	vrl_vector_uint64_t ids;
	lld_sql_t sql(512);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&ids);

	sql.add(head);
	sql.addf(VRL_FS_UI64, hostid);
	sql.add(tail);
	sql.cond(template_field, del_templateids);
	select_ids(sql, &ids);

	delete_func(&ids);

	vrl_vector_uint64_destroy(&ids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Here the template condition stands in the join, ahead of the host id, an order that
// delete_inherited cannot produce, so the statement is built separately.
static void DBdelete_template_httptests(uint64_t hostid, const vrl_vector_uint64_t *del_templateids)
{
	const char *__function_name = "DBdelete_template_httptests";
	vrl_vector_uint64_t ids;
	lld_sql_t sql(512);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&ids);

	sql.add("select h.httptestid from httptest h join httptest t on");
	sql.cond("t.hostid", del_templateids);
	sql.addf(" and t.httptestid=h.templateid where h.hostid=" VRL_FS_UI64, hostid);
	select_ids(sql, &ids);

	DBdelete_httptests(&ids);

	vrl_vector_uint64_destroy(&ids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Goes from the inherited discovery rules to their application prototypes and on to the
// applications discovered from these. The path starts at the host's items, so this must run before
// the items are deleted.
static void DBdelete_template_discovered_applications(uint64_t hostid, const vrl_vector_uint64_t *del_templateids)
{
	const char *__function_name = "DBdelete_template_discovered_applications";
	vrl_vector_uint64_t itemids, applicationids;
	lld_sql_t sql(512);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&itemids);
	vrl_vector_uint64_create(&applicationids);

	/* the host's rules inherited from the templates */
	sql.addf("select i.itemid from items i left join items ti on i.templateid=ti.itemid where i.hostid=" VRL_FS_UI64
			" and i.flags=%d and", hostid, VRL_FLAG_DISCOVERY_RULE);
	sql.cond("ti.hostid", del_templateids);
	select_ids(sql, &itemids);

	// With no inherited rules there is nothing to look up, and the next condition would have an
	// empty list.
	if (0 == itemids.values_num)
		goto out;

	/* the applications they discovered */
	sql.clear();
	sql.add("select ad.applicationid from application_discovery ad left join application_prototype ap"
			" on ap.application_prototypeid=ad.application_prototypeid where");
	sql.cond("ap.itemid", &itemids);
	select_ids(sql, &applicationids);

	if (0 == applicationids.values_num)
		goto out;

	/* those that other rules discover too stay */
	sql.clear();
	// If application 40 was discovered through a leaving rule and a remaining one, and 41 only
	// through the leaving rule, this select returns 40 and only 41 is deleted.
	sql.add("select ad.applicationid from application_discovery ad left join application_prototype ap"
			" on ad.application_prototypeid=ap.application_prototypeid where not");
	sql.cond("ap.itemid", &itemids);
	sql.add(" and");
	sql.cond("ad.applicationid", &applicationids);
	keep_out(sql, &applicationids);

	delete_applications(sql, &applicationids);
out:
	vrl_vector_uint64_destroy(&applicationids);
	vrl_vector_uint64_destroy(&itemids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// An application can be linked to several template applications, so the links to the leaving
// templates are deleted first and the application itself only if nothing uses it. It runs after
// the inherited web scenarios and items have been deleted, so that they no longer count as users.
static void DBdelete_template_applications(uint64_t hostid, const vrl_vector_uint64_t *del_templateids)
{
	const char *__function_name = "DBdelete_template_applications";
	vrl_db_result_t result;
	vrl_db_row_t row;
	vrl_vector_uint64_t linkids, applicationids;
	lld_sql_t sql(512);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&linkids);
	vrl_vector_uint64_create(&applicationids);

	sql.addf("select t.application_templateid,t.applicationid"
			" from application_template t,applications a,applications ta"
			" where t.applicationid=a.applicationid"
				" and t.templateid=ta.applicationid"
				" and a.hostid=" VRL_FS_UI64
				" and a.flags=%d"
				" and", hostid, VRL_APPLICATION_FLAG_NORMAL);
	sql.cond("ta.hostid", del_templateids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_vector_uint64_append(&linkids, lld_row_uint64(row[0]));
		vrl_vector_uint64_append(&applicationids, lld_row_uint64(row[1]));
	}

	DBfree_result(result);

	if (0 == linkids.values_num)
		goto out;

	// Each link row has its own id, but an application linked to two of the leaving templates
	// appears twice, hence the uniq on the applications alone.
	vrl_vector_uint64_sort(&linkids, vrl_default_uint64_compare_func);
	vrl_vector_uint64_sort(&applicationids, vrl_default_uint64_compare_func);
	vrl_vector_uint64_uniq(&applicationids, vrl_default_uint64_compare_func);

	sql.clear();
	sql.ids_statement("delete from application_template where", "application_templateid", &linkids);
	sql.execute();

	/* an application a web scenario or an item still uses stays */
	sql.add("select distinct applicationid from httptest where");
	sql.cond("applicationid", &applicationids);
	keep_out(sql, &applicationids);

	// Asks about items only for applications that no web scenario held back. If none are left, the
	// select would have an empty condition.
	if (0 != applicationids.values_num)
	{
		sql.clear();
		sql.add("select distinct applicationid from items_applications where");
		sql.cond("applicationid", &applicationids);
		keep_out(sql, &applicationids);
	}

	delete_applications(sql, &applicationids);
out:
	vrl_vector_uint64_destroy(&applicationids);
	vrl_vector_uint64_destroy(&linkids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Narrows the list to templates really linked, checks that the remaining ones fit together, then
// deletes the inherited objects kind by kind and the links last. del_templateids is changed in
// place, so the caller gets it back without the ids that were not linked. Having nothing to unlink
// counts as success.
int DBdelete_template_elements(uint64_t hostid, vrl_vector_uint64_t *del_templateids, char **error)
{
	const char *__function_name = "DBdelete_template_elements";
	vrl_vector_uint64_t templateids;
	char err[MAX_STRING_LEN];
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&templateids);

	get_templates_by_hostid(hostid, &templateids);

	// Splits the linked templates into leaving and staying ones. With {10, 20, 30} linked and {20,
	// 40} to unlink, 40 is dropped as not linked, del_templateids ends as {20} and templateids as
	// {10, 30}.
	for (int i = 0; i < del_templateids->values_num;)
	{
		int index;

		if (FAIL == (index = vrl_vector_uint64_bsearch(&templateids, del_templateids->values[i],
				vrl_default_uint64_compare_func)))
		{
			/* not linked */
			vrl_vector_uint64_remove(del_templateids, i);
			// The index is not advanced, because the removal has put another id into this slot.
			continue;
		}

		vrl_vector_uint64_remove(&templateids, index);
		i++;
	}

	if (0 == del_templateids->values_num)
		goto clean;

	// Checked before the first deletion, so a refusal leaves the host's objects and links as they
	// were.
	if (SUCCEED != (ret = validate_linked_templates(&templateids, err, sizeof(err))))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot unlink template: %s", err);

		// The error pointer is optional; without it the reason appears only in the log.
		if (nullptr != error)
			*error = vrl_strdup(*error, err);

		goto clean;
	}

	DBdelete_template_httptests(hostid, del_templateids);

	// Graphs and triggers are found through their items' templateid, so both must be handled while
	// the inherited items still exist.
	delete_inherited("DBdelete_template_graphs",
			"select distinct gi.graphid from graphs_items gi,items i,items ti"
			" where gi.itemid=i.itemid and i.templateid=ti.itemid and i.hostid=", hostid, " and", del_templateids,
			"ti.hostid", DBdelete_graph_hierarchy);

	delete_inherited("DBdelete_template_triggers",
			"select distinct f.triggerid from functions f,items i,items ti"
			" where f.itemid=i.itemid and i.templateid=ti.itemid and i.hostid=", hostid, " and", del_templateids,
			"ti.hostid", DBdelete_trigger_hierarchy);

	// The join reaches the template rule from two sides: the prototype sits under a rule of this
	// host, and its templateid names a prototype under a rule of a leaving template. Prototypes
	// the host has on its own do not match.
	delete_inherited("DBdelete_template_host_prototypes",
			"select hp.hostid from items hi,host_discovery hhd,hosts hp,host_discovery thd,items ti"
			" where hi.itemid=hhd.parent_itemid and hhd.hostid=hp.hostid and hp.templateid=thd.hostid"
			" and thd.parent_itemid=ti.itemid and hi.hostid=", hostid, " and", del_templateids, "ti.hostid",
			DBdelete_host_prototypes);

	DBdelete_template_discovered_applications(hostid, del_templateids);

	// Comes after every step that looks up inherited objects through the items, and before the
	// applications, which must not be held back by items that are leaving.
	delete_inherited("DBdelete_template_items",
			"select distinct i.itemid from items i,items ti where i.templateid=ti.itemid and i.hostid=", hostid,
			" and", del_templateids, "ti.hostid", DBdelete_items);

	DBdelete_template_applications(hostid, del_templateids);

	{
		lld_sql_t sql(256);

		sql.addf("delete from hosts_templates where hostid=" VRL_FS_UI64 " and", hostid);
		sql.cond("templateid", del_templateids);
		DBexecute("%s", sql.sql);
	}
clean:
	vrl_vector_uint64_destroy(&templateids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* ---- interfaces and inventory --------------------------------------------------------------- */

uint64_t DBadd_interface(uint64_t hostid, unsigned char type, unsigned char useip, const char *ip, const char *dns,
		unsigned short port)
{
	// Returns the id of an interface with the same type, address and port, or adds one. The result
	// is 0 only when no new id could be had.
	const char *__function_name = "DBadd_interface";
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *ip_esc, *dns_esc, *tmp = nullptr;
	uint64_t interfaceid = 0;
	// A new interface becomes the main one unless the host already has a main interface of this
	// type.
	unsigned char main_ = 1;
	std::string ip_stored, dns_stored;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* the addresses as the columns keep them: a longer name compared whole would never
	 * match what was stored before and add one more interface every time */
	ip = VRL_NULL2EMPTY_STR(ip);
	dns = VRL_NULL2EMPTY_STR(dns);
	ip_stored.assign(ip, vrl_strlen_utf8_nchars(ip, INTERFACE_IP_LEN));
	dns_stored.assign(dns, vrl_strlen_utf8_nchars(dns, INTERFACE_DNS_LEN));

	result = DBselect("select interfaceid,useip,ip,dns,port,main from interface where hostid=" VRL_FS_UI64
			" and type=%d", hostid, (int)type);

	while (nullptr != (row = DBfetch(result)))
	{
		unsigned short db_port;

		// Must stand before the comparisons below, since a main interface that does not match
		// still takes the main role from the new one.
		if (1 == atoi(row[5]))
			main_ = 0;

		if (useip != (unsigned char)atoi(row[1]))
			continue;

		// Only the address in use is compared: the IP when useip is 1, otherwise the DNS name. A
		// difference in the other address does not lead to a second interface.
		if (1 == useip ? ip_stored != row[2] : dns_stored != row[3])
			continue;

		tmp = vrl_strdup(tmp, row[4]);
		// The stored port may contain a macro, so it is resolved for this host before being
		// compared. A text that is still no valid port number afterwards counts as no match.
		substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, &hostid, nullptr, nullptr, nullptr, nullptr,
				&tmp, VRL_MACRO_CTX_COMMON, nullptr, 0);

		if (SUCCEED != is_ushort(tmp, &db_port) || db_port != port)
			continue;

		interfaceid = lld_row_uint64(row[0]);
		break;
	}

	DBfree_result(result);
	// tmp is reused for each row and freed once here; it is still null when no row got as far as
	// the port.
	vrl_free(tmp);

	if (0 != interfaceid)
		goto out;

	ip_esc = DBdyn_escape_string_len(ip, INTERFACE_IP_LEN);
	dns_esc = DBdyn_escape_string_len(dns, INTERFACE_DNS_LEN);

	// When no id is available the insert is skipped, but the escaped strings are freed either way.
	if (0 != (interfaceid = DBget_maxid("interface")))
	{
		DBexecute("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
				" values (" VRL_FS_UI64 "," VRL_FS_UI64 ",%d,%d,%d,'%s','%s',%d)",
				interfaceid, hostid, (int)main_, (int)type, (int)useip, ip_esc, dns_esc, (int)port);
	}

	vrl_free(dns_esc);
	vrl_free(ip_esc);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():" VRL_FS_UI64, __function_name, interfaceid);

	return interfaceid;
}

void DBadd_host_inventory(uint64_t hostid, int inventory_mode)
{
	vrl_db_insert_t db_insert;

	vrl_db_insert_prepare(&db_insert, "host_inventory", "hostid", "inventory_mode", nullptr);
	vrl_db_insert_add_values(&db_insert, hostid, inventory_mode);
	vrl_db_insert_execute(&db_insert);
	vrl_db_insert_clean(&db_insert);
}

// Writes only when needed: a missing row is inserted, a different mode is updated, and an equal
// mode leaves the table alone.
void DBset_host_inventory(uint64_t hostid, int inventory_mode)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select inventory_mode from host_inventory where hostid=" VRL_FS_UI64, hostid);

	if (nullptr == (row = DBfetch(result)))
	{
		DBadd_host_inventory(hostid, inventory_mode);
	}
	else if (inventory_mode != atoi(row[0]))
	{
		DBexecute("update host_inventory set inventory_mode=%d where hostid=" VRL_FS_UI64, inventory_mode,
				hostid);
	}

	DBfree_result(result);
}

/* ---- the host operations of actions ------------------------------------------------------ */

static int link_templates(uint64_t hostid, vrl_vector_uint64_t *templateids)
{
	return DBcopy_template_elements(hostid, templateids);
}

// Passes no error argument, so a refusal reaches the caller of the operation only as FAIL.
static int unlink_templates(uint64_t hostid, vrl_vector_uint64_t *templateids)
{
	return DBdelete_template_elements(hostid, templateids);
}

void vrl_register_lld_host_operations(void)
{
	// The entries are positional and must follow the member order of vrl_host_operations_t.
	vrl_host_operations_t operations = {link_templates, unlink_templates, DBadd_interface, DBset_host_inventory,
			DBdelete_hosts_with_prototypes};

	vrl_register_host_operations(&operations);
}
