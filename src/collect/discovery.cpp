// The rows of network discovery and their events: a discovered host is registered when a
// service of its address is first seen up (or found again by the value of the rule's
// unique check, which can join several addresses into one host), services are registered
// per check, type, key, address and port, and every observation writes its status change
// and raises the discovery events that actions and macros read.
#include "collect/discovery.h"
#include "common/common.h"
#include "common/values.h"
#include "events/events.h"

#include <string>

/* column lengths the texts are cut to */
#define DSERVICE_ADDR_LEN 64
#define DSERVICE_TEXT_LEN 255

/* a discovered service as its row holds it */
typedef struct
{
	uint64_t dserviceid;
	int status;
	int lastup;
	int lastdown;
	std::string value;
}
vrl_db_dservice_t;

/* an escaped copy for a SQL literal, cut to the column's length */
static std::string sql_text(const char *text, size_t len)
{
	std::string s = VRL_NULL2EMPTY_STR(text);
	char *escaped;

	/* service values and DNS names are what the devices answer */
	vrl_replace_invalid_utf8(s.data());
	escaped = DBdyn_escape_string_len(s.c_str(), len);
	s = escaped;

	vrl_free(escaped);

	return s;
}

static void add_discovery_event(int object, uint64_t objectid, int now, int value)
{
	vrl_timespec_t ts = {now, 0};

	add_event(0, VRL_EVENT_SOURCE_DISCOVERY, (unsigned char)object, objectid, &ts, value, nullptr, nullptr, 0, 0);
}

static void dhost_from_row(vrl_db_dhost_t *dhost, const vrl_db_row_t &row)
{
	is_uint64(row[0], &dhost->dhostid);
	dhost->status = atoi(row[1]);
	dhost->lastup = atoi(row[2]);
	dhost->lastdown = atoi(row[3]);
}

/* a new discovered host of the rule, down and never seen */
static void insert_dhost(uint64_t druleid, vrl_db_dhost_t *dhost)
{
	dhost->dhostid = DBget_maxid("dhosts");

	DBexecute("insert into dhosts (dhostid,druleid) values (" VRL_FS_UI64 "," VRL_FS_UI64 ")", dhost->dhostid,
			druleid);

	dhost->status = VRL_DISCOVERY_STATUS_DOWN;
	dhost->lastup = 0;
	dhost->lastdown = 0;
}

vrl_db_result_t discovery_get_dhost_by_ip(uint64_t druleid, const char *ip)
{
	return DBselect(
			"select dh.dhostid,dh.status,dh.lastup,dh.lastdown"
			" from dhosts dh,dservices ds"
			" where ds.dhostid=dh.dhostid"
				" and dh.druleid=" VRL_FS_UI64
				" and ds.ip%s'%s'"
			" order by dh.dhostid",
			druleid, "=", sql_text(ip, DSERVICE_ADDR_LEN).c_str());
}

/*
 * Without a unique check one discovered host stands for one address: when the host found
 * by this address also has services of another address, this address's services move to
 * a host of their own.
 */
static void discovery_separate_host(const vrl_db_drule_t *drule, vrl_db_dhost_t *dhost, const char *ip)
{
	const char *__function_name = "discovery_separate_host";
	char *sql;
	vrl_db_result_t result;
	std::string ip_esc = sql_text(ip, DSERVICE_ADDR_LEN);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ip:'%s'", __function_name, ip);

	sql = vrl_dsprintf(nullptr, "select dserviceid from dservices where dhostid=" VRL_FS_UI64 " and ip%s'%s'",
			dhost->dhostid, "<>", ip_esc.c_str());
	result = DBselectN(sql, 1);
	vrl_free(sql);

	if (nullptr != DBfetch(result))
	{
		uint64_t old_dhostid = dhost->dhostid;

		insert_dhost(drule->druleid, dhost);

		DBexecute("update dservices set dhostid=" VRL_FS_UI64 " where dhostid=" VRL_FS_UI64 " and ip%s'%s'",
				dhost->dhostid, old_dhostid, "=", ip_esc.c_str());
	}

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

static void discovery_register_host(const vrl_db_drule_t *drule, const vrl_db_dcheck_t *dcheck,
		vrl_db_dhost_t *dhost, const char *ip, int status, const char *value)
{
	const char *__function_name = "discovery_register_host";
	vrl_db_result_t result = nullptr;
	vrl_db_row_t row = nullptr;
	char buf[VRL_LOG_PEER_TEXT_SIZE];

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ip:'%s' status:%d value:'%s'", __function_name, ip, status,
			vrl_log_peer_text(value, VRL_LOG_PEER_TEXT_MAX, buf, sizeof(buf)));

	if (dcheck->dcheckid == drule->unique_dcheckid)
	{
		result = DBselect(
				"select dh.dhostid,dh.status,dh.lastup,dh.lastdown"
				" from dhosts dh,dservices ds"
				" where ds.dhostid=dh.dhostid"
					" and ds.dcheckid=" VRL_FS_UI64
					" and ds.value%s'%s'"
				" order by dh.dhostid",
				dcheck->dcheckid, "=", sql_text(value, DSERVICE_TEXT_LEN).c_str());

		if (nullptr == (row = DBfetch(result)))
		{
			DBfree_result(result);
			result = nullptr;
		}
	}

	if (nullptr == row)
	{
		result = discovery_get_dhost_by_ip(drule->druleid, ip);
		row = DBfetch(result);
	}

	if (nullptr == row)
	{
		if (VRL_DISCOVERY_STATUS_UP == status)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "new host discovered at %s", ip);
			insert_dhost(drule->druleid, dhost);
		}
	}
	else
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "host at %s is already in database", ip);

		dhost_from_row(dhost, row);

		if (0 == drule->unique_dcheckid)
			discovery_separate_host(drule, dhost, ip);
	}

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* finds or (when up) makes the service row; FAIL when there is none */
static int discovery_register_service(const vrl_db_dcheck_t *dcheck, const vrl_db_dhost_t *dhost,
		vrl_db_dservice_t *dservice, const char *ip, const char *dns, int port, int status)
{
	const char *__function_name = "discovery_register_service";
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string key_esc = sql_text(dcheck->key_, DSERVICE_TEXT_LEN), ip_esc = sql_text(ip, DSERVICE_ADDR_LEN),
			dns_esc = sql_text(dns, DSERVICE_ADDR_LEN);
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ip:'%s' port:%d", __function_name, ip, port);

	result = DBselect(
			"select dserviceid,dhostid,status,lastup,lastdown,value,dns"
			" from dservices"
			" where dcheckid=" VRL_FS_UI64
				" and type=%d"
				" and key_%s'%s'"
				" and ip%s'%s'"
				" and port=%d",
			dcheck->dcheckid, dcheck->type, "=", key_esc.c_str(), "=", ip_esc.c_str(), port);

	if (nullptr != (row = DBfetch(result)))
	{
		uint64_t dhostid;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "service is already in database");

		is_uint64(row[0], &dservice->dserviceid);
		is_uint64(row[1], &dhostid);
		dservice->status = atoi(row[2]);
		dservice->lastup = atoi(row[3]);
		dservice->lastdown = atoi(row[4]);
		dservice->value = row[5];

		/* the service belonged to another discovered host: that host joins this one */
		if (dhostid != dhost->dhostid)
		{
			DBexecute("update dservices set dhostid=" VRL_FS_UI64 " where dhostid=" VRL_FS_UI64,
					dhost->dhostid, dhostid);
			DBexecute("delete from dhosts where dhostid=" VRL_FS_UI64, dhostid);
		}

		if (0 != strcmp(row[6], dns))
		{
			DBexecute("update dservices set dns='%s' where dserviceid=" VRL_FS_UI64, dns_esc.c_str(),
					dservice->dserviceid);
		}
	}
	else if (VRL_DISCOVERY_STATUS_UP == status)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "new service discovered on port %d", port);

		dservice->dserviceid = DBget_maxid("dservices");
		dservice->status = VRL_DISCOVERY_STATUS_DOWN;
		dservice->lastup = 0;
		dservice->lastdown = 0;
		dservice->value.clear();

		DBexecute("insert into dservices (dserviceid,dhostid,dcheckid,type,key_,ip,dns,port,status)"
				" values (" VRL_FS_UI64 "," VRL_FS_UI64 "," VRL_FS_UI64 ",%d,'%s','%s','%s',%d,%d)",
				dservice->dserviceid, dhost->dhostid, dcheck->dcheckid, dcheck->type, key_esc.c_str(),
				ip_esc.c_str(), dns_esc.c_str(), port, dservice->status);
	}
	else
		ret = FAIL;

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* whether an observation changes what is stored: up after down or while never up, down
 * after up or while never down */
static bool status_changes(int status, int stored_status, int lastup, int lastdown)
{
	if (VRL_DISCOVERY_STATUS_UP == status)
		return VRL_DISCOVERY_STATUS_DOWN == stored_status || 0 == lastup;

	return VRL_DISCOVERY_STATUS_UP == stored_status || 0 == lastdown;
}

/* a host or service record after a change to status at now */
template <typename T> static void set_status(T *record, int status, int now)
{
	record->status = status;
	record->lastup = (VRL_DISCOVERY_STATUS_UP == status ? now : 0);
	record->lastdown = (VRL_DISCOVERY_STATUS_UP == status ? 0 : now);
}

/* the event of a change: discovered when it came up, lost when it went down */
static int change_event(int status)
{
	return VRL_DISCOVERY_STATUS_UP == status ? VRL_DISCOVERY_STATUS_DISCOVERED : VRL_DISCOVERY_STATUS_LOST;
}

static void discovery_update_service_status(vrl_db_dservice_t *dservice, int status, const char *value, int now)
{
	const char *__function_name = "discovery_update_service_status";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (status_changes(status, dservice->status, dservice->lastup, dservice->lastdown))
	{
		set_status(dservice, status, now);

		/* a service that went down keeps its last value */
		if (VRL_DISCOVERY_STATUS_UP == status)
			dservice->value = value;

		DBexecute("update dservices set status=%d,lastup=%d,lastdown=%d,value='%s' where dserviceid="
				VRL_FS_UI64, dservice->status, dservice->lastup, dservice->lastdown,
				sql_text(dservice->value.c_str(), DSERVICE_TEXT_LEN).c_str(), dservice->dserviceid);
		add_discovery_event(VRL_EVENT_OBJECT_DSERVICE, dservice->dserviceid, now, change_event(status));
	}
	else if (VRL_DISCOVERY_STATUS_UP == status && dservice->value != value)
	{
		dservice->value = value;
		DBexecute("update dservices set value='%s' where dserviceid=" VRL_FS_UI64,
				sql_text(value, DSERVICE_TEXT_LEN).c_str(), dservice->dserviceid);
	}

	add_discovery_event(VRL_EVENT_OBJECT_DSERVICE, dservice->dserviceid, now, status);
	process_events();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void discovery_update_service(const vrl_db_drule_t *drule, const vrl_db_dcheck_t *dcheck, vrl_db_dhost_t *dhost,
		const char *ip, const char *dns, int port, int status, const char *value, int now)
{
	const char *__function_name = "discovery_update_service";
	vrl_db_dservice_t dservice = {};
	char buf[VRL_LOG_PEER_TEXT_SIZE];

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() dcheckid:" VRL_FS_UI64 " status:%d value:'%s'", __function_name,
			dcheck->dcheckid, status, vrl_log_peer_text(value, VRL_LOG_PEER_TEXT_MAX, buf, sizeof(buf)));

	if (0 == dhost->dhostid)
		discovery_register_host(drule, dcheck, dhost, ip, status, value);

	/* a down service of a host never seen up */
	if (0 == dhost->dhostid)
		goto out;

	if (SUCCEED == discovery_register_service(dcheck, dhost, &dservice, ip, dns, port, status))
		discovery_update_service_status(&dservice, status, value, now);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void discovery_update_host(vrl_db_dhost_t *dhost, const char *ip, int status, int now)
{
	const char *__function_name = "discovery_update_host";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ip:'%s' status:%d", __function_name, ip, status);

	if (0 == dhost->dhostid)
		goto out;

	if ((VRL_DISCOVERY_STATUS_UP == status || VRL_DISCOVERY_STATUS_DOWN == status) &&
			status_changes(status, dhost->status, dhost->lastup, dhost->lastdown))
	{
		set_status(dhost, status, now);
		DBexecute("update dhosts set status=%d,lastup=%d,lastdown=%d where dhostid=" VRL_FS_UI64, dhost->status,
				dhost->lastup, dhost->lastdown, dhost->dhostid);
		add_discovery_event(VRL_EVENT_OBJECT_DHOST, dhost->dhostid, now, change_event(status));
	}

	add_discovery_event(VRL_EVENT_OBJECT_DHOST, dhost->dhostid, now, status);
	process_events();
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
