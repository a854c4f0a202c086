// The discoverers: each runs the due discovery rules whose id modulo the number of
// discoverers is its own, tries every check of a rule on every port of every address of
// its IP ranges (the unique check first), records each outcome through the discovery
// updates, and drops the services whose addresses left the rule's ranges.
#include "collect/discoverer.h"
#include "collect/checks_agent.h"
#include "collect/checks_snmp.h"
#include "collect/collect_local.h"
#include "collect/discovery.h"
#include "collect/pinger.h"
#include "collect/sysinfo.h"
#include "common/comms.h"
#include "common/common.h"
#include "common/iprange.h"
#include "common/nextcheck.h"
#include "common/selfmon.h"
#include "common/tls.h"
#include "common/values.h"
#include "common/worker.h"
#include "db/db.h"
#include "events/macros.h"

#include <algorithm>
#include <string>
#include <vector>

/* the longest a discoverer sleeps before it looks at its rules again, seconds */
#define DISCOVERER_MAX_SLEEP 60
/* a busy discoverer refreshes its title at most this often, seconds */
#define DISCOVERER_STAT_INTERVAL 4
/* the largest IP range a rule may scan */
#define VRL_DISCOVERER_IPRANGE_LIMIT 65536
/* the host status of an address before any check ran */
#define DHOST_STATUS_NONE -1
/* drules.status of a rule that runs */
#define DRULE_STATUS_MONITORED 0

/* the key name of the service checks of the TCP service types, null for other types */
static const char *service_name(int type)
{
	switch (type)
	{
		case SVC_SSH:
			return "ssh";
		case SVC_LDAP:
			return "ldap";
		case SVC_SMTP:
			return "smtp";
		case SVC_FTP:
			return "ftp";
		case SVC_HTTP:
			return "http";
		case SVC_POP:
			return "pop";
		case SVC_NNTP:
			return "nntp";
		case SVC_IMAP:
			return "imap";
		case SVC_TCP:
			return "tcp";
		case SVC_HTTPS:
			return "https";
		case SVC_TELNET:
			return "telnet";
		default:
			return nullptr;
	}
}

/* a copy of a text of the check with its user macros expanded */
static char *dcheck_text(const char *text)
{
	char *expanded = vrl_strdup(nullptr, text);

	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
			&expanded, VRL_MACRO_CTX_COMMON, nullptr, 0);

	return expanded;
}

/* the SNMP check of a discovery check on the item copy: its credentials and OID with
 * their macros expanded */
static int discover_snmp(const vrl_db_dcheck_t *dcheck, vrl_dc_item_t *item, vrl_result_t *result)
{
	char error[MAX_STRING_LEN];
	int res;

	switch (dcheck->type)
	{
		case SVC_SNMPv1:
			item->type = VRL_ITEM_TYPE_SNMPV1;
			break;
		case SVC_SNMPv2c:
			item->type = VRL_ITEM_TYPE_SNMPV2C;
			break;
		default:
			item->type = VRL_ITEM_TYPE_SNMPV3;
	}

	item->snmp_community = dcheck_text(dcheck->snmp_community);
	item->snmpv3_securityname = dcheck_text(dcheck->snmpv3_securityname);
	item->snmpv3_authpassphrase = dcheck_text(dcheck->snmpv3_authpassphrase);
	item->snmpv3_privpassphrase = dcheck_text(dcheck->snmpv3_privpassphrase);
	item->snmpv3_contextname = dcheck_text(dcheck->snmpv3_contextname);
	item->snmpv3_securitylevel = dcheck->snmpv3_securitylevel;
	item->snmpv3_authprotocol = dcheck->snmpv3_authprotocol;
	item->snmpv3_privprotocol = dcheck->snmpv3_privprotocol;
	item->snmp_oid = vrl_strdup(nullptr, dcheck->key_);

	if (SUCCEED != substitute_key_macros(&item->snmp_oid, nullptr, item, nullptr, VRL_MACRO_CTX_SNMP_OID, error,
			sizeof(error)))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
		res = CONFIG_ERROR;
	}
	else
		res = get_value_snmp(item, result);

	vrl_free(item->snmp_community);
	vrl_free(item->snmpv3_securityname);
	vrl_free(item->snmpv3_authpassphrase);
	vrl_free(item->snmpv3_privpassphrase);
	vrl_free(item->snmpv3_contextname);
	vrl_free(item->snmp_oid);

	return res;
}

/*
 * The agent or SNMP check of a discovery check: the key (or OID) asked of the address and
 * port as an item of character type would be, unencrypted.  Agents have no time-out of
 * their own, so the process alarm bounds the exchange.
 */
static int discover_item(const vrl_db_dcheck_t *dcheck, const char *ip, int port, std::string &value)
{
	vrl_dc_item_t item;
	vrl_result_t result;
	char key[ITEM_KEY_LEN_MAX * 4 + 1], buf[VRL_LOG_PEER_TEXT_SIZE];
	const char **str;
	int ret = FAIL, res;

	memset(&item, 0, sizeof(item));
	vrl_strlcpy(item.key_orig, dcheck->key_, sizeof(item.key_orig));
	vrl_strlcpy(key, dcheck->key_, sizeof(key));
	item.key = key;
	item.value_type = VRL_VALUE_TYPE_STR;
	item.interface.useip = 1;
	vrl_strlcpy(item.interface.ip_orig, ip, sizeof(item.interface.ip_orig));
	item.interface.addr = item.interface.ip_orig;
	item.interface.port = (unsigned short)port;
	item.host.tls_connect = VRL_TLS_CONN_UNENCRYPTED;

	init_result(&result);

	switch (dcheck->type)
	{
		case SVC_AGENT:
			item.type = VRL_ITEM_TYPE_AGENT;

			vrl_alarm_on((unsigned int)CONFIG_TIMEOUT);
			res = get_value_agent(&item, &result);
			vrl_alarm_off();
			break;
		default:
			res = discover_snmp(dcheck, &item, &result);
	}

	if (SUCCEED == res && nullptr != (str = (const char **)get_result_value_by_type(&result, VRL_RESULT_STR)))
	{
		value = *str;
		ret = SUCCEED;
	}
	else if (ISSET_MSG(&result))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "discovery: item [%s] error: %s", item.key,
				vrl_log_peer_text(result.msg, VRL_LOG_PEER_TEXT_MAX, buf, sizeof(buf)));
	}

	free_result(&result);

	return ret;
}

static int discover_service_text(const vrl_db_dcheck_t *dcheck, const char *ip, int port, std::string &value)
{
	const char *__function_name = "discover_service";
	const char *service;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ip:'%s' port:%d type:%d", __function_name, ip, port, dcheck->type);

	value.clear();

	if (nullptr != (service = service_name(dcheck->type)))
	{
		char key[MAX_STRING_LEN];
		vrl_result_t result;

		/* the service checks bound every step by "Timeout" themselves */
		vrl_snprintf(key, sizeof(key), "net.tcp.service[%s,%s,%d]", service, ip, port);

		if (SUCCEED == process(key, 0, &result) && ISSET_UI64(&result) && 0 != result.ui64)
			ret = SUCCEED;

		free_result(&result);
	}
	else if (SVC_ICMPPING == dcheck->type)
	{
		vrl_fping_host_t host = {};
		char error[MAX_STRING_LEN];

		/* fping ends by itself: a process alarm would only cut its output short */
		host.addr = ip;

		if (SUCCEED == do_ping(&host, 1, 3, 0, 0, 0, error, sizeof(error)) && 0 != host.rcv)
			ret = SUCCEED;
	}
	else if (SVC_AGENT == dcheck->type || SVC_SNMPv1 == dcheck->type || SVC_SNMPv2c == dcheck->type ||
			SVC_SNMPv3 == dcheck->type)
	{
		ret = discover_item(dcheck, ip, port, value);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* a text without the blanks at its ends */
static std::string trimmed(const std::string &text)
{
	size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');

	return std::string::npos == first ? std::string() : text.substr(first, last - first + 1);
}

int discover_service(const vrl_db_dcheck_t *dcheck, const char *ip, int port, char **value)
{
	std::string text;
	int ret = discover_service_text(dcheck, ip, port, text);

	*value = vrl_strdup(nullptr, text.c_str());

	return ret;
}

/* the ports of a ports text: single ports and ranges "first-last", comma-separated; a
 * range whose end is below its start and anything that is not a port give none */
static std::vector<std::pair<int, int>> parse_ports(const char *ports)
{
	std::vector<std::pair<int, int>> out;
	std::string text(ports);
	size_t start = 0;

	for (;;)
	{
		size_t end = text.find(',', start);
		std::string element = text.substr(start, std::string::npos == end ? std::string::npos : end - start);
		size_t dash = element.find('-');
		std::string first = trimmed(element.substr(0, dash)), last = first;
		unsigned short from, to;

		if (std::string::npos != dash)
			last = trimmed(element.substr(dash + 1));

		if (SUCCEED == is_ushort(first.c_str(), &from) && SUCCEED == is_ushort(last.c_str(), &to) && from <= to)
			out.emplace_back(from, to);

		if (std::string::npos == end)
			break;

		start = end + 1;
	}

	return out;
}

static void process_checks(const vrl_db_drule_t *drule, vrl_db_dhost_t *dhost, int *host_status, const char *ip,
		const char *dns, int unique, int now)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	char sql[MAX_STRING_LEN];
	size_t offset;

	offset = vrl_snprintf(sql, sizeof(sql),
			"select dcheckid,type,key_,snmp_community,snmpv3_securityname,snmpv3_securitylevel,"
				"snmpv3_authpassphrase,snmpv3_privpassphrase,snmpv3_authprotocol,snmpv3_privprotocol,"
				"ports,snmpv3_contextname"
			" from dchecks"
			" where druleid=" VRL_FS_UI64, drule->druleid);

	if (0 != drule->unique_dcheckid)
	{
		offset += vrl_snprintf(sql + offset, sizeof(sql) - offset, " and dcheckid%s" VRL_FS_UI64,
				unique ? "=" : "<>", drule->unique_dcheckid);
	}

	vrl_snprintf(sql + offset, sizeof(sql) - offset, " order by dcheckid");

	result = DBselect("%s", sql);

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_db_dcheck_t dcheck;

		is_uint64(row[0], &dcheck.dcheckid);
		dcheck.type = atoi(row[1]);
		dcheck.key_ = row[2];
		dcheck.snmp_community = row[3];
		dcheck.snmpv3_securityname = row[4];
		dcheck.snmpv3_securitylevel = (unsigned char)atoi(row[5]);
		dcheck.snmpv3_authpassphrase = row[6];
		dcheck.snmpv3_privpassphrase = row[7];
		dcheck.snmpv3_authprotocol = (unsigned char)atoi(row[8]);
		dcheck.snmpv3_privprotocol = (unsigned char)atoi(row[9]);
		dcheck.ports = row[10];
		dcheck.snmpv3_contextname = row[11];

		for (const auto &range : parse_ports(dcheck.ports))
		{
			bool deleted = false;

			for (int port = range.first; port <= range.second; port++)
			{
				std::string value;
				int status;

				status = (SUCCEED == discover_service_text(&dcheck, ip, port, value) ?
						VRL_DISCOVERY_STATUS_UP : VRL_DISCOVERY_STATUS_DOWN);

				/* the host is up when any of its services is */
				if (DHOST_STATUS_NONE == *host_status || VRL_DISCOVERY_STATUS_UP == status)
					*host_status = status;

				DBbegin();

				if (SUCCEED != DBlock_dcheckid(dcheck.dcheckid, drule->druleid))
				{
					DBrollback();
					vorlan_log(VRL_LOG_LEVEL_DEBUG, "discovery check was deleted during processing,"
							" stopping");
					deleted = true;
					break;
				}

				discovery_update_service(drule, &dcheck, dhost, ip, dns, port, status, value.c_str(), now);

				DBcommit();
			}

			if (deleted)
				break;
		}
	}

	DBfree_result(result);
}

/* an address of a range as text: dotted IPv4, or eight IPv6 groups without shortening */
static void ip_to_text(const vrl_iprange_t *iprange, const int *ipaddress, char *ip, size_t size)
{
	if (VRL_IPRANGE_V4 == iprange->type)
	{
		vrl_snprintf(ip, size, "%u.%u.%u.%u", (unsigned)ipaddress[0], (unsigned)ipaddress[1],
				(unsigned)ipaddress[2], (unsigned)ipaddress[3]);
	}
	else
	{
		vrl_snprintf(ip, size, "%x:%x:%x:%x:%x:%x:%x:%x", (unsigned)ipaddress[0], (unsigned)ipaddress[1],
				(unsigned)ipaddress[2], (unsigned)ipaddress[3], (unsigned)ipaddress[4],
				(unsigned)ipaddress[5], (unsigned)ipaddress[6], (unsigned)ipaddress[7]);
	}
}

static void process_rule(const vrl_db_drule_t *drule)
{
	const char *__function_name = "process_rule";
	std::string ranges(drule->iprange);
	size_t start = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() rule:'%s' range:'%s'", __function_name, drule->name,
			drule->iprange);

	while (start <= ranges.size())
	{
		size_t end = ranges.find(',', start);
		std::string range = ranges.substr(start, std::string::npos == end ? std::string::npos : end - start);
		vrl_iprange_t iprange;
		int ipaddress[VRL_IPRANGE_GROUPS_V6];

		start = (std::string::npos == end ? ranges.size() + 1 : end + 1);

		if (SUCCEED != iprange_parse(&iprange, range.c_str()))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "discovery rule \"%s\": wrong format of IP range \"%s\"",
					drule->name, range.c_str());
			continue;
		}

		if (VRL_DISCOVERER_IPRANGE_LIMIT < iprange_volume(&iprange))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "discovery rule \"%s\": IP range \"%s\" exceeds %d address limit",
					drule->name, range.c_str(), VRL_DISCOVERER_IPRANGE_LIMIT);
			continue;
		}

		iprange_first(&iprange, ipaddress);

		do
		{
			vrl_db_dhost_t dhost = {};
			char ip[INTERFACE_ADDR_LEN_MAX], dns[INTERFACE_ADDR_LEN_MAX];
			int host_status = DHOST_STATUS_NONE, now;

			ip_to_text(&iprange, ipaddress, ip, sizeof(ip));

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() ip:'%s'", __function_name, ip);

			now = (int)time(nullptr);

			vrl_alarm_on((unsigned int)CONFIG_TIMEOUT);
			vrl_gethost_by_ip(ip, dns, sizeof(dns));
			vrl_alarm_off();

			if (0 != drule->unique_dcheckid)
				process_checks(drule, &dhost, &host_status, ip, dns, 1, now);

			process_checks(drule, &dhost, &host_status, ip, dns, 0, now);

			DBbegin();

			if (SUCCEED != DBlock_druleid(drule->druleid))
			{
				DBrollback();
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "discovery rule '%s' was deleted during processing, stopping",
						drule->name);
				goto out;
			}

			discovery_update_host(&dhost, ip, host_status, now);

			DBcommit();
		}
		while (SUCCEED == iprange_next(&iprange, ipaddress));
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/*
 * The services of a rule whose address is no longer in its ranges are removed, and with
 * them the discovered hosts left without a service; no events are raised.
 */
static void discovery_clean_services(uint64_t druleid)
{
	const char *__function_name = "discovery_clean_services";
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string iprange;
	std::vector<uint64_t> keep_dhostids, del_dhostids, del_dserviceids;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	result = DBselect("select iprange from drules where druleid=" VRL_FS_UI64, druleid);

	if (nullptr != (row = DBfetch(result)))
		iprange = row[0];

	DBfree_result(result);

	if (nullptr == row)
		goto out;

	result = DBselect(
			"select dh.dhostid,ds.dserviceid,ds.ip"
			" from dhosts dh,dservices ds"
			" where dh.dhostid=ds.dhostid"
				" and dh.druleid=" VRL_FS_UI64,
			druleid);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t dhostid, dserviceid;

		is_uint64(row[0], &dhostid);
		is_uint64(row[1], &dserviceid);

		if (SUCCEED != ip_in_list(iprange.c_str(), row[2]))
		{
			del_dserviceids.push_back(dserviceid);
			del_dhostids.push_back(dhostid);
		}
		else
			keep_dhostids.push_back(dhostid);
	}

	DBfree_result(result);

	if (del_dserviceids.empty())
		goto out;

	std::sort(keep_dhostids.begin(), keep_dhostids.end());
	std::sort(del_dhostids.begin(), del_dhostids.end());
	del_dhostids.erase(std::unique(del_dhostids.begin(), del_dhostids.end()), del_dhostids.end());
	del_dhostids.erase(std::remove_if(del_dhostids.begin(), del_dhostids.end(), [&](uint64_t id)
			{ return std::binary_search(keep_dhostids.begin(), keep_dhostids.end(), id); }),
			del_dhostids.end());

	DBbegin();

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "delete from dservices where");
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "dserviceid", del_dserviceids.data(),
			(int)del_dserviceids.size());
	DBexecute("%s", sql);

	if (!del_dhostids.empty())
	{
		sql_offset = 0;
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "delete from dhosts where");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "dhostid", del_dhostids.data(),
				(int)del_dhostids.size());
		DBexecute("%s", sql);
	}

	DBcommit();

	vrl_free(sql);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* runs the due rules of this discoverer: the number of rules */
static int process_discovery(int now)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int rule_count = 0;

	result = DBselect(
			"select distinct r.druleid,r.iprange,r.name,c.dcheckid,r.proxy_hostid"
			" from drules r"
				" left join dchecks c"
					" on c.druleid=r.druleid"
						" and c.uniq=1"
			" where r.status=%d"
				" and (r.nextcheck<=%d or r.nextcheck>%d+r.delay)"
				" and mod(r.druleid,%d)=%d",
			DRULE_STATUS_MONITORED, now, now, CONFIG_DISCOVERER_FORKS, process_num - 1);

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_db_drule_t drule = {};

		is_uint64(row[0], &drule.druleid);
		drule.iprange = row[1];
		drule.name = row[2];

		if (SUCCEED != DBis_null(row[3]))
			is_uint64(row[3], &drule.unique_dcheckid);

		/* a rule of a proxy is scanned by the proxy */
		if (SUCCEED == DBis_null(row[4]))
			process_rule(&drule);

		discovery_clean_services(drule.druleid);

		/* a delay that reaches beyond the clock's range ends at its edge: the column holds no more */
		DBexecute("update drules set nextcheck=least(%d+delay,%d) where druleid=" VRL_FS_UI64, now, INT32_MAX,
				drule.druleid);

		rule_count++;
	}

	DBfree_result(result);

	return rule_count;
}

static int get_minnextcheck(void)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int res = FAIL;

	result = DBselect("select count(*),min(nextcheck) from drules where status=%d and mod(druleid,%d)=%d",
			DRULE_STATUS_MONITORED, CONFIG_DISCOVERER_FORKS, process_num - 1);

	if (nullptr == (row = DBfetch(result)) || SUCCEED == DBis_null(row[0]) || SUCCEED == DBis_null(row[1]) ||
			0 == atoi(row[0]))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "get_minnextcheck(): no items to update");
	}
	else
		res = atoi(row[1]);

	DBfree_result(result);

	return res;
}

void discoverer_thread(vrl_thread_args_t *args)
{
	int rule_count = 0, old_rule_count = 0, sleeptime = -1;
	double sec, total_sec = 0.0, old_total_sec = 0.0;
	time_t last_stat_time;

	vrl_init_worker(args);

	vrl_init_snmp();
	vrl_tls_init_child();

	vrl_setproctitle("%s #%d [connecting to the database]", get_process_type_string(process_type), process_num);
	last_stat_time = time(nullptr);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		if (0 != sleeptime)
		{
			vrl_setproctitle("%s #%d [processed %d rules in " VRL_FS_DBL " sec, performing discovery]",
					get_process_type_string(process_type), process_num, old_rule_count, old_total_sec);
		}

		sec = vrl_time();
		rule_count += process_discovery((int)time(nullptr));
		total_sec += vrl_time() - sec;

		sleeptime = calculate_sleeptime(get_minnextcheck(), DISCOVERER_MAX_SLEEP);

		if (0 != sleeptime || DISCOVERER_STAT_INTERVAL < time(nullptr) - last_stat_time)
		{
			if (0 == sleeptime)
			{
				vrl_setproctitle("%s #%d [processed %d rules in " VRL_FS_DBL " sec, performing discovery]",
						get_process_type_string(process_type), process_num, rule_count, total_sec);
			}
			else
			{
				vrl_setproctitle("%s #%d [processed %d rules in " VRL_FS_DBL " sec, idle %d sec]",
						get_process_type_string(process_type), process_num, rule_count, total_sec,
						sleeptime);
				old_rule_count = rule_count;
				old_total_sec = total_sec;
			}

			rule_count = 0;
			total_sec = 0.0;
			last_stat_time = time(nullptr);
		}

		vrl_sleep_loop(sleeptime);

		vrl_handle_log();
	}
}
