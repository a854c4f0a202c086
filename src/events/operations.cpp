// The host operations of discovery and auto-registration actions.  The host of a
// discovery event is found through its discovered addresses, the host of an
// auto-registration event through the registered name; adding a host makes it from the
// discovered services or the registration, with its interfaces and the group for
// discovered hosts.  Run by process_actions in the process that raised the event.
#include "events/operations.h"
#include "events/events.h"

#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "common/values.h"
#include "db/db.h"

#include <string>

/* discovered service types that decide the interface of a discovered host */
#define SVC_AGENT 9
#define SVC_SNMPv1 10
#define SVC_SNMPv2c 11
#define SVC_SNMPv3 13

// Templates live in the same hosts table as real hosts and are told apart by this status, which
// the auto-registration select tests to find a template of the registered name.
#define HOST_STATUS_TEMPLATE 3

// Used when a discovered service is neither an agent nor SNMP, as its own port then says nothing
// about where an agent listens.
#define VRL_DEFAULT_AGENT_PORT 10050

/* the width of the host name column */
#define HOST_HOST_LEN 128

// Static storage starts zeroed, so until vrl_register_host_operations runs each pointer is null
// and the operations that need one are skipped with a debug line.
static vrl_host_operations_t host_operations;

// The structure is copied, so the caller's may go away afterwards. A second call replaces the
// whole set, and a member left null counts as not registered.
void vrl_register_host_operations(const vrl_host_operations_t *operations)
{
	host_operations = *operations;
}

/* the operation of the template library is there; else a debug line says what is not done */
static bool host_operation_registered(bool registered, const char *what)
{
	if (registered)
		return true;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot %s: the host operations of the template library are not"
			" registered", what);

	return false;
}

// Source and object must both match. The object also decides how objectid is read later: a
// discovered host id for DHOST, a discovered service id for DSERVICE.
static bool is_discovery_event(const vrl_db_event_t *event)
{
	return VRL_EVENT_SOURCE_DISCOVERY == event->source &&
			(VRL_EVENT_OBJECT_DHOST == event->object || VRL_EVENT_OBJECT_DSERVICE == event->object);
}

static bool is_autoregistration_event(const vrl_db_event_t *event)
{
	return VRL_EVENT_SOURCE_AUTOREGISTRATION == event->source && VRL_EVENT_OBJECT_AUTOREG_HOST == event->object;
}

// Looks up the host without ever making one, and returns 0 when there is none or the event is not
// a discovery event. The removing operations use it, so that they do not create a host just to
// take something away from it.
uint64_t select_discovered_host(const vrl_db_event_t *event)
{
	const char *__function_name = "select_discovered_host";
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t hostid = 0;
	char sql[1024];

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() eventid:" VRL_FS_UI64, __function_name, event->eventid);

	if (!is_discovery_event(event))
		goto out;

	// The path runs from the event's discovered services to the interfaces with the same address
	// and on to their hosts. The proxy must agree through the discovery rule; the case of no proxy
	// on either side is spelled out because null=null is not true in SQL. The only text put in
	// with %s is one of two fixed column names, which keeps the query well within the buffer.
	vrl_snprintf(sql, sizeof(sql),
			"select h.hostid,h.status"
			" from hosts h,interface i,dservices ds,dchecks dc,drules dr"
			" where h.hostid=i.hostid"
				" and i.ip=ds.ip"
				" and ds.dcheckid=dc.dcheckid"
				" and dc.druleid=dr.druleid"
				" and h.status in (%d,%d)"
				" and ((dr.proxy_hostid is null and h.proxy_hostid is null) or dr.proxy_hostid=h.proxy_hostid)"
				" and i.useip=1"
				" and %s=" VRL_FS_UI64
			" order by i.hostid",
			HOST_STATUS_MONITORED, HOST_STATUS_NOT_MONITORED,
			VRL_EVENT_OBJECT_DHOST == event->object ? "ds.dhostid" : "ds.dserviceid", event->objectid);

	// The order by makes the single row the lowest matching host id, so repeated calls pick the
	// same host while the data stays the same.
	result = DBselectN(sql, 1);

	if (nullptr != (row = DBfetch(result)))
		is_uint64(row[0], &hostid);

	DBfree_result(result);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():" VRL_FS_UI64, __function_name, hostid);

	return hostid;
}

// The caller's list is changed: ids of groups the host already has are taken out, and what remains
// are the groups being added. With {2,5,7} and a host already in 5, the list shrinks to {2,7} and
// two rows are inserted.
void add_discovered_host_groups(uint64_t hostid, vrl_vector_uint64_t *groupids)
{
	const char *__function_name = "add_discovered_host_groups";
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	uint64_t hostgroupid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == groupids->values_num)
		goto out;

	// The text stops at "and" because the next call appends the condition on groupid. That call
	// needs a list with ids in it, which the early exit above ensures.
	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "select groupid from hosts_groups where hostid=" VRL_FS_UI64
			" and", hostid);
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "groupid", groupids->values, groupids->values_num);

	result = DBselect("%s", sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t groupid;
		int index;

		is_uint64(row[0], &groupid);

		// Removal may disturb the order of the list, which does not matter here: the search does
		// not rely on it and the list is sorted again before the insert.
		if (FAIL != (index = vrl_vector_uint64_search(groupids, groupid, vrl_default_uint64_compare_func)))
			vrl_vector_uint64_remove_noorder(groupids, index);
	}

	DBfree_result(result);
	vrl_free(sql);

	// One id per missing group is reserved as a block, and the count is tested first so that
	// nothing is reserved when the host is in every group. The call returns the first id of the
	// block: with 100 and two groups, the rows get 100 and 101. A result of 0 means no insert.
	if (0 != groupids->values_num && 0 != (hostgroupid = DBget_maxid_num("hosts_groups", groupids->values_num)))
	{
		vrl_db_insert_t db_insert;

		vrl_vector_uint64_sort(groupids, vrl_default_uint64_compare_func);

		vrl_db_insert_prepare(&db_insert, "hosts_groups", "hostgroupid", "hostid", "groupid", nullptr);

		for (int i = 0; i < groupids->values_num; i++)
			vrl_db_insert_add_values(&db_insert, hostgroupid++, hostid, groupids->values[i]);

		vrl_db_insert_execute(&db_insert);
		vrl_db_insert_clean(&db_insert);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* a new host of the name with its inventory row, one interface and the group for
 * discovered hosts; a host made here has no interface or group yet, so the rows are
 * written together, their ids reserved at once */
static uint64_t create_host(uint64_t proxy_hostid, const char *host, int inventory_mode, uint64_t groupid,
		unsigned char interface_type, const char *ip, const char *dns, unsigned short port)
{
	static const char *const tables[] = {"hosts", "interface", "hosts_groups"};
	static const int nums[] = {1, 1, 1};
	vrl_db_insert_t db_insert;
	uint64_t ids[3];
	char *sql = nullptr, port_text[8];
	size_t sql_alloc = 0, sql_offset = 0;

	// The ids come back in the order of the tables array: ids[0] for the host, ids[1] for its
	// interface, ids[2] for its group link. Changing that array means changing each use of ids
	// below.
	DBget_maxid_nums(tables, nums, ids, 3);

	// Leaves before any SQL is built, so a missing id cannot result in half a host. Callers take 0
	// as "no host".
	if (0 == ids[0] || 0 == ids[1] || 0 == ids[2])
		return 0;

	// The technical name and the visible name start out the same. This row comes first in the
	// batch because the rows after it refer to its hostid.
	vrl_db_insert_prepare(&db_insert, "hosts", "hostid", "proxy_hostid", "host", "name", nullptr);
	vrl_db_insert_add_values(&db_insert, ids[0], proxy_hostid, host, host);
	// Each append adds its statement to the same sql buffer and nothing reaches the database until
	// the single DBexecute at the end. The insert object is cleaned and prepared anew for each
	// table.
	vrl_db_insert_append(&db_insert, &sql, &sql_alloc, &sql_offset);
	vrl_db_insert_clean(&db_insert);

	// A disabled inventory is expressed by having no host_inventory row at all.
	if (HOST_INVENTORY_DISABLED != inventory_mode)
	{
		vrl_db_insert_prepare(&db_insert, "host_inventory", "hostid", "inventory_mode", nullptr);
		vrl_db_insert_add_values(&db_insert, ids[0], inventory_mode);
		vrl_db_insert_append(&db_insert, &sql, &sql_alloc, &sql_offset);
		vrl_db_insert_clean(&db_insert);
	}

	/* the first interface of its type is the main one */
	vrl_snprintf(port_text, sizeof(port_text), "%hu", port);
	// Both main and useip are written as 1, so the host is contacted by its address even when a
	// DNS name is known. The port column is text; five digits at most fit port_text.
	vrl_db_insert_prepare(&db_insert, "interface", "interfaceid", "hostid", "main", "type", "useip", "ip", "dns",
			"port", nullptr);
	vrl_db_insert_add_values(&db_insert, ids[1], ids[0], 1, (int)interface_type, 1, ip, dns, port_text);
	vrl_db_insert_append(&db_insert, &sql, &sql_alloc, &sql_offset);
	vrl_db_insert_clean(&db_insert);

	vrl_db_insert_prepare(&db_insert, "hosts_groups", "hostgroupid", "hostid", "groupid", nullptr);
	vrl_db_insert_add_values(&db_insert, ids[2], ids[0], groupid);
	vrl_db_insert_append(&db_insert, &sql, &sql_alloc, &sql_offset);
	vrl_db_insert_clean(&db_insert);

	// The batch is passed as an argument and not as the format, since a percent sign in a name or
	// DNS text would otherwise be read as a conversion.
	DBexecute("%s", sql);
	vrl_free(sql);

	return ids[0];
}

// For a host that already exists the interface goes through the registered operation, whereas
// create_host writes its row itself. Without that operation the interface is skipped, but the
// caller still gets its host.
static void add_interface(uint64_t hostid, unsigned char type, const char *ip, const char *dns, unsigned short port)
{
	if (host_operation_registered(nullptr != host_operations.add_interface, "add host interface"))
		host_operations.add_interface(hostid, type, 1, ip, dns, port);
}

/* the host of a discovery event: the first host of its addresses under the same proxy, or
 * one made from the first service; every service adds its interface */
static uint64_t add_discovered_host_dservices(const vrl_db_event_t *event, const vrl_config_t *cfg)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t hostid = 0;

	if (VRL_EVENT_OBJECT_DHOST == event->object)
	{
		// Here objectid is the discovered host itself, so its services are read directly.
		result = DBselect("select ds.dhostid,dr.proxy_hostid,ds.ip,ds.dns,ds.port,ds.type"
				" from drules dr,dchecks dc,dservices ds"
				" where dc.druleid=dr.druleid"
					" and ds.dcheckid=dc.dcheckid"
					" and ds.dhostid=" VRL_FS_UI64
				" order by ds.dserviceid", event->objectid);
	}
	else
	{
		// For a service event, ds1 is the service of the event and ds all services of the same
		// discovered host. If service 12 belongs to a host with services 11, 12 and 13, three rows
		// come back, and 11 is handled first although 12 raised the event.
		result = DBselect("select ds.dhostid,dr.proxy_hostid,ds.ip,ds.dns,ds.port,ds.type"
				" from drules dr,dchecks dc,dservices ds,dservices ds1"
				" where dc.druleid=dr.druleid"
					" and ds.dcheckid=dc.dcheckid"
					" and ds1.dhostid=ds.dhostid"
					" and ds1.dserviceid=" VRL_FS_UI64
				" order by ds.dserviceid", event->objectid);
	}

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t dhostid = 0, proxy_hostid = 0;
		unsigned char interface_type;
		unsigned short port;
		int svc_type = atoi(row[5]);

		is_uint64(row[0], &dhostid);

		// A null proxy stays 0, which stands for "no proxy" in the comparison and the insert that
		// follow.
		if (SUCCEED != DBis_null(row[1]))
			is_uint64(row[1], &proxy_hostid);

		// Agent and SNMP services keep the port they were found on. Any other type, say a service
		// found on port 80, gives an agent interface on 10050.
		switch (svc_type)
		{
			case SVC_AGENT:
				interface_type = VRL_INTERFACE_TYPE_AGENT;
				port = (unsigned short)atoi(row[4]);
				break;
			case SVC_SNMPv1:
			case SVC_SNMPv2c:
			case SVC_SNMPv3:
				interface_type = VRL_INTERFACE_TYPE_SNMP;
				port = (unsigned short)atoi(row[4]);
				break;
			default:
				interface_type = VRL_INTERFACE_TYPE_AGENT;
				port = VRL_DEFAULT_AGENT_PORT;
		}

		// Searched only until a host is known. The rows all belong to one discovered host, so once
		// a row has found or made it, the later rows merely add interfaces.
		if (0 == hostid)
		{
			vrl_db_result_t result2;
			vrl_db_row_t row2;

			// Matches on the addresses of all services of the discovered host, not just the one in
			// this row. DBsql_id_cmp supplies the operator together with the value, which is why
			// the format has none before %s. The lowest host id wins.
			result2 = DBselect("select distinct h.hostid"
					" from hosts h,interface i,dservices ds"
					" where h.hostid=i.hostid"
						" and i.ip=ds.ip"
						" and h.status in (%d,%d)"
						" and h.proxy_hostid%s"
						" and ds.dhostid=" VRL_FS_UI64
					" order by h.hostid",
					HOST_STATUS_MONITORED, HOST_STATUS_NOT_MONITORED, DBsql_id_cmp(proxy_hostid), dhostid);

			if (nullptr != (row2 = DBfetch(result2)))
				is_uint64(row2[0], &hostid);

			DBfree_result(result2);
		}

		if (0 == hostid)
		{
			char *sample, *host;

			/* the DNS name, else the address, with the characters a host name may not have
			 * made "_", cut to the column and made unique */
			sample = vrl_strdup(nullptr, '\0' != *row[3] ? row[3] : row[2]);
			make_hostname(sample);
			// The limit counts characters while the index is in bytes, so a multi-byte character
			// is not split. A plain name of 200 characters is cut at index 128; a shorter one just
			// has its terminator written again.
			sample[vrl_strlen_utf8_nchars(sample, HOST_HOST_LEN)] = '\0';

			host = DBget_unique_hostname_by_sample(sample);

			// The interface of this row is created with the host, hence add_interface is called
			// only in the other branch. If create_host returns 0, hostid stays 0 and the next
			// service row tries again.
			hostid = create_host(proxy_hostid, host, cfg->default_inventory_mode, cfg->discovery_groupid,
					interface_type, row[2], row[3], port);

			vrl_free(host);
			vrl_free(sample);
		}
		else
			add_interface(hostid, interface_type, row[2], row[3], port);
	}

	DBfree_result(result);

	return hostid;
}

/* the host of an auto-registration event: the host of the registered name (moved to the
 * registration's proxy), or one made from the registration; never when a template has
 * that name */
static uint64_t add_discovered_host_autoreg(const vrl_db_event_t *event, const vrl_config_t *cfg)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	uint64_t hostid = 0, proxy_hostid = 0, host_proxy_hostid = 0;
	std::string host, ip, dns;
	unsigned short port;

	/* the registration with a template of its name, else the first host of it (host
	 * prototypes left out), in one select: the templates come first.  The registered
	 * name fits the host name column, so it is compared whole. */
	result = DBselect("select a.proxy_hostid,a.host,a.listen_ip,a.listen_dns,a.listen_port,h.hostid,h.proxy_hostid,"
				"h.status"
			" from autoreg_host a"
			" left join hosts h"
				" on h.host=a.host"
					" and (h.status=%d or (h.flags<>%d and h.status in (%d,%d)))"
			" where a.autoreg_hostid=" VRL_FS_UI64
			" order by h.status=%d desc,h.hostid",
			HOST_STATUS_TEMPLATE, VRL_FLAG_DISCOVERY_PROTOTYPE, HOST_STATUS_MONITORED, HOST_STATUS_NOT_MONITORED,
			event->objectid, HOST_STATUS_TEMPLATE);

	// The left join gives a row even when no host has the name, so an empty result means the
	// registration itself is not there.
	if (nullptr == (row = DBfetch(result)))
	{
		DBfree_result(result);
		return 0;
	}

	if (SUCCEED != DBis_null(row[0]))
		is_uint64(row[0], &proxy_hostid);

	// Copied because the row's texts belong to the result, which is freed before they are used.
	host = row[1];
	ip = row[2];
	dns = row[3];
	port = (unsigned short)atoi(row[4]);

	// Testing row[5] first matters: without a matching host the joined columns are null, and atoi
	// must not be given a null. As templates sort first, looking at the first row is enough to
	// rule one out.
	if (SUCCEED != DBis_null(row[5]) && HOST_STATUS_TEMPLATE == atoi(row[7]))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot add discovered host \"%s\": template with the same name already"
				" exists", host.c_str());
		DBfree_result(result);
		return 0;
	}

	if (SUCCEED != DBis_null(row[5]))
	{
		is_uint64(row[5], &hostid);

		if (SUCCEED != DBis_null(row[6]))
			is_uint64(row[6], &host_proxy_hostid);
	}

	DBfree_result(result);

	if (0 == hostid)
	{
		// A registration always gives an agent interface, with the address and port that were
		// registered.
		return create_host(proxy_hostid, host.c_str(), cfg->default_inventory_mode, cfg->discovery_groupid,
				VRL_INTERFACE_TYPE_AGENT, ip.c_str(), dns.c_str(), port);
	}

	// Missing proxies are 0 on both sides, so the update runs only on a real difference: a
	// registration through proxy 5 moves a host that has none, while two hosts without a proxy
	// compare equal.
	if (host_proxy_hostid != proxy_hostid)
		DBexecute("update hosts set proxy_hostid=%s where hostid=" VRL_FS_UI64, DBsql_id_ins(proxy_hostid), hostid);

	add_interface(hostid, VRL_INTERFACE_TYPE_AGENT, ip.c_str(), dns.c_str(), port);

	return hostid;
}

/* the host the operations of one event found or made (see op_host_lookup_begin) */
static struct
{
	// Compared by address and never dereferenced through this pointer, so it identifies the event
	// only while the caller keeps that object in place.
	const vrl_db_event_t *event;
	// 0 means nothing is remembered yet.
	uint64_t hostid;
}
// Shared by the operations of one event within this process. It is filled by add_discovered_host
// and reset by op_host_del.
lookup;

// Call before the first operation of an event. Without it add_discovered_host still works but
// repeats its lookup, and adds the interfaces again, for each operation.
void op_host_lookup_begin(const vrl_db_event_t *event)
{
	lookup.event = event;
	lookup.hostid = 0;
}

// The pointer is cleared so that a later event stored at the same address is not taken for this
// one and given the wrong host.
void op_host_lookup_end(void)
{
	lookup.event = nullptr;
	lookup.hostid = 0;
}

// Finds or makes the host of the event and returns its id, or 0 when there is none. The operations
// that change a host call it, so each of them can be the one that creates the host.
uint64_t add_discovered_host(const vrl_db_event_t *event)
{
	const char *__function_name = "add_discovered_host";
	vrl_config_t cfg;
	uint64_t hostid = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() eventid:" VRL_FS_UI64, __function_name, event->eventid);

	/* an operation before found or made it: a lookup again would find the same host with
	 * the interface already added */
	if (event == lookup.event && 0 != lookup.hostid)
	{
		hostid = lookup.hostid;
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

		return hostid;
	}

	vrl_config_get(&cfg, VRL_CONFIG_GET_DISCOVERY_GROUPID | VRL_CONFIG_GET_INVENTORY_MODE);

	// The group is required even if the host already exists, because the check comes before any
	// lookup. While it is undefined, the operations that rely on this function do nothing.
	if (0 == cfg.discovery_groupid)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot add discovered host: group for discovered hosts is not defined");
		goto out;
	}

	if (is_discovery_event(event))
		hostid = add_discovered_host_dservices(event, &cfg);
	else if (is_autoregistration_event(event))
		hostid = add_discovered_host_autoreg(event, &cfg);

	// Remembered only for the event announced by op_host_lookup_begin. A failed attempt stores 0,
	// which lets the next operation try again.
	if (event == lookup.event)
		lookup.hostid = hostid;
out:
	// Reached on the early exit too, since the configuration has been fetched by then.
	vrl_config_clean(&cfg);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return hostid;
}

/* ---- the operations ------------------------------------------------------------------- */

/* the events each operation takes */
#define OP_DISCOVERY 0x01
// The values are separate bits, so an operation can accept both kinds of event by combining them.
#define OP_AUTOREGISTRATION 0x02

// An event outside the accepted sources makes the operation return quietly. For instance,
// op_host_enable passes OP_DISCOVERY alone, so an auto-registration event leaves the host's status
// untouched.
static bool op_takes(const vrl_db_event_t *event, int sources)
{
	return (0 != (sources & OP_DISCOVERY) && is_discovery_event(event)) ||
			(0 != (sources & OP_AUTOREGISTRATION) && is_autoregistration_event(event));
}

void op_host_add(const vrl_db_event_t *event)
{
	const char *__function_name = "op_host_add";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!op_takes(event, OP_DISCOVERY | OP_AUTOREGISTRATION))
		return;

	// The id is not needed here; the call matters for the host it makes and for the lookup it
	// fills for the operations that follow.
	add_discovered_host(event);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void op_host_del(const vrl_db_event_t *event)
{
	const char *__function_name = "op_host_del";
	vrl_vector_uint64_t hostids;
	uint64_t hostid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// The source test comes first, so no query runs for an event this operation does not take.
	if (!op_takes(event, OP_DISCOVERY) || 0 == (hostid = select_discovered_host(event)))
		return;

	if (host_operation_registered(nullptr != host_operations.delete_hosts_with_prototypes, "delete host"))
	{
		// The registered operation takes a list, so the single host is wrapped in one and the list
		// is freed after the call.
		vrl_vector_uint64_create(&hostids);
		vrl_vector_uint64_append(&hostids, hostid);
		host_operations.delete_hosts_with_prototypes(&hostids);
		vrl_vector_uint64_destroy(&hostids);

		/* the next operation that needs a host makes one anew */
		if (event == lookup.event)
			lookup.hostid = 0;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// Shared by enabling and disabling. It goes through add_discovered_host, so setting the status of
// a host that does not exist yet creates it first. The caller's name is passed in to keep the log
// lines telling which operation ran.
static void host_set_status(const char *function_name, const vrl_db_event_t *event, int sources, int status)
{
	uint64_t hostid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", function_name);

	if (!op_takes(event, sources) || 0 == (hostid = add_discovered_host(event)))
		return;

	DBexecute("update hosts set status=%d where hostid=" VRL_FS_UI64, status, hostid);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", function_name);
}

void op_host_enable(const vrl_db_event_t *event)
{
	host_set_status("op_host_enable", event, OP_DISCOVERY, HOST_STATUS_MONITORED);
}

// Accepts auto-registration events as well, unlike op_host_enable.
void op_host_disable(const vrl_db_event_t *event)
{
	host_set_status("op_host_disable", event, OP_DISCOVERY | OP_AUTOREGISTRATION, HOST_STATUS_NOT_MONITORED);
}

void op_host_inventory_mode(const vrl_db_event_t *event, int inventory_mode)
{
	const char *__function_name = "op_host_inventory_mode";
	uint64_t hostid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!op_takes(event, OP_DISCOVERY | OP_AUTOREGISTRATION) || 0 == (hostid = add_discovered_host(event)))
		return;

	// By this point the host may already have been created, and it stays even if this operation is
	// not registered.
	if (host_operation_registered(nullptr != host_operations.set_host_inventory, "set host inventory mode"))
		host_operations.set_host_inventory(hostid, inventory_mode);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void op_groups_add(const vrl_db_event_t *event, vrl_vector_uint64_t *groupids)
{
	const char *__function_name = "op_groups_add";
	uint64_t hostid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!op_takes(event, OP_DISCOVERY | OP_AUTOREGISTRATION) || 0 == (hostid = add_discovered_host(event)))
		return;

	// The caller's list is reduced to the groups that were missing, so it should not be reused
	// afterwards as the full list of the operation.
	add_discovered_host_groups(hostid, groupids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void op_groups_del(const vrl_db_event_t *event, vrl_vector_uint64_t *groupids)
{
	const char *__function_name = "op_groups_del";
	vrl_db_result_t result;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	uint64_t hostid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!op_takes(event, OP_DISCOVERY) || 0 == (hostid = select_discovered_host(event)))
		return;

	/* the host keeps at least one group */
	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "select groupid from hosts_groups where hostid=" VRL_FS_UI64
			" and not", hostid);
	// Together with "and not" this asks for a group of the host outside the list. A host in groups
	// 2 and 5 with the list {5} yields 2, so 5 may go; with the list {2,5} nothing is left and no
	// group is removed.
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "groupid", groupids->values, groupids->values_num);

	// One row is enough, as the question is only whether some other group remains.
	result = DBselectN(sql, 1);

	if (nullptr == DBfetch(result))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot remove host \"%s\" from all host groups: it must belong to at"
				" least one", vrl_host_string(hostid));
	}
	else
	{
		// Resetting the offset writes the delete over the select in the same buffer, which keeps
		// its allocated size.
		sql_offset = 0;
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "delete from hosts_groups where hostid=" VRL_FS_UI64
				" and", hostid);
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "groupid", groupids->values, groupids->values_num);
		DBexecute("%s", sql);
	}

	DBfree_result(result);
	vrl_free(sql);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void op_template_add(const vrl_db_event_t *event, vrl_vector_uint64_t *templateids)
{
	const char *__function_name = "op_template_add";
	uint64_t hostid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// A host missing so far is made here, so templates can be linked without a separate add
	// operation before this one.
	if (!op_takes(event, OP_DISCOVERY | OP_AUTOREGISTRATION) || 0 == (hostid = add_discovered_host(event)))
		return;

	if (host_operation_registered(nullptr != host_operations.copy_template_elements, "link templates"))
		host_operations.copy_template_elements(hostid, templateids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void op_template_del(const vrl_db_event_t *event, vrl_vector_uint64_t *templateids)
{
	const char *__function_name = "op_template_del";
	uint64_t hostid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Unlinking only looks the host up: with no host there is nothing to unlink, and none is
	// created.
	if (!op_takes(event, OP_DISCOVERY) || 0 == (hostid = select_discovered_host(event)))
		return;

	if (host_operation_registered(nullptr != host_operations.delete_template_elements, "unlink templates"))
		host_operations.delete_template_elements(hostid, templateids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
