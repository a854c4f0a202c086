// The poller loop shared by normal, unreachable, IPMI and Java pollers, and its pass:
// due items come out of the configuration cache's queue of the poller type, their key,
// port and credentials get their macros expanded, the getter of the item type checks
// them, the outcome keeps the host's availability (with the warnings and the triggers
// that turn unknown when a host becomes unavailable), and values or errors go to the
// history cache before the items are requeued.
#include "collect/poller.h"
#include "cache/dbconfig.h"
#include "collect/checks_agent.h"
#include "collect/checks_aggregate.h"
#include "collect/checks_calculated.h"
#include "collect/checks_external.h"
#include "collect/checks_db.h"
#include "collect/checks_internal.h"
#include "collect/checks_ipmi.h"
#include "collect/checks_java.h"
#include "collect/checks_simple.h"
#include "collect/checks_snmp.h"
#include "collect/checks_ssh.h"
#include "collect/checks_telnet.h"
#include "collect/collect_local.h"
#include "common/common.h"
#include "common/nextcheck.h"
#include "common/selfmon.h"
#include "common/tls.h"
#include "common/values.h"
#include "db/db.h"
#include "events/events.h"
#include "events/macros.h"
#include "events/trigger.h"
#include "common/worker.h"

#include <ctime>

/* a busy poller refreshes its title at most this often, seconds */
#define POLLER_STAT_INTERVAL 5
/* how often an IPMI poller forgets the IPMI hosts it no longer polls, seconds */
#define POLLER_IPMI_CLEANUP_INTERVAL 3600
/* the longest a poller sleeps before it looks at its queue again, seconds */
#define POLLER_MAX_SLEEP 5

/* the interface kind whose availability an item type keeps: 255 for none */
static unsigned char host_availability_agent_by_item_type(unsigned char type)
{
	/* agent, SNMPv1, trapper, simple, SNMPv2c, internal, SNMPv3, active agent,
	 * aggregate, web, external, database monitor, IPMI, SSH, telnet, calculated, JMX */
	static const unsigned char agents[] = {
		VRL_AVAILABILITY_AGENT, VRL_AVAILABILITY_SNMP, VRL_AGENT_KIND_NONE, VRL_AGENT_KIND_NONE,
		VRL_AVAILABILITY_SNMP, VRL_AGENT_KIND_NONE, VRL_AVAILABILITY_SNMP, VRL_AGENT_KIND_NONE,
		VRL_AGENT_KIND_NONE, VRL_AGENT_KIND_NONE, VRL_AGENT_KIND_NONE, VRL_AGENT_KIND_NONE,
		VRL_AVAILABILITY_IPMI, VRL_AGENT_KIND_NONE, VRL_AGENT_KIND_NONE, VRL_AGENT_KIND_NONE,
		VRL_AVAILABILITY_JMX};

	if (sizeof(agents) <= type)
		return VRL_AGENT_KIND_NONE;

	return agents[type];
}

/******************************************************************************
 * host availability                                                          *
 ******************************************************************************/

static void set_availability(vrl_agent_availability_t *availability, unsigned char available, const char *error,
		int errors_from, int disable_until)
{
	availability->available = available;
	availability->error = vrl_strdup(availability->error, error);
	availability->errors_from = errors_from;
	availability->disable_until = disable_until;
}

int host_get_availability(const vrl_dc_host_t *h, unsigned char agent, vrl_host_availability_t *ha)
{
	vrl_agent_availability_t *availability = &ha->agents[agent];

	switch (agent)
	{
		case VRL_AVAILABILITY_AGENT:
			set_availability(availability, h->available, h->error, h->errors_from, h->disable_until);
			break;
		case VRL_AVAILABILITY_SNMP:
			set_availability(availability, h->snmp_available, h->snmp_error, h->snmp_errors_from,
					h->snmp_disable_until);
			break;
		case VRL_AVAILABILITY_IPMI:
			set_availability(availability, h->ipmi_available, h->ipmi_error, h->ipmi_errors_from,
					h->ipmi_disable_until);
			break;
		case VRL_AVAILABILITY_JMX:
			set_availability(availability, h->jmx_available, h->jmx_error, h->jmx_errors_from,
					h->jmx_disable_until);
			break;
		default:
			return FAIL;
	}

	availability->flags = VRL_AVAILABILITY_SET_ALL;
	ha->hostid = h->hostid;

	return SUCCEED;
}

int db_host_update_availability(const vrl_host_availability_t *ha)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	if (SUCCEED != vrl_sql_add_host_availability(&sql, &sql_alloc, &sql_offset, ha))
		return FAIL;

	DBbegin();
	DBexecute("%s", sql);
	DBcommit();

	vrl_free(sql);

	return SUCCEED;
}

void free_result_ptr(vrl_result_t *result)
{
	free_result(result);
	vrl_free(result);
}

/* the "in" list of the item types of an interface kind; null for another type */
static const char *item_types_of_kind(unsigned char type)
{
	switch (type)
	{
		case VRL_ITEM_TYPE_AGENT:
			return "0";
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
			return "1,4,6";
		case VRL_ITEM_TYPE_IPMI:
			return "12";
		case VRL_ITEM_TYPE_JMX:
			return "16";
		default:
			return nullptr;
	}
}

/*
 * The host's kind has just become unavailable: the enabled triggers that depend only on
 * items of kinds that are not reachable now (and on no time function) cannot be
 * evaluated any more, so they turn unknown with "Agent is unavailable.".
 */
static void update_triggers_status_to_unknown(uint64_t hostid, unsigned char type, const vrl_timespec_t *ts)
{
	const char *__function_name = "update_triggers_status_to_unknown";
	static const char time_functions[] = "'nodata','date','dayofmonth','dayofweek','time','now'";
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	const char *types;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() hostid:" VRL_FS_UI64, __function_name, hostid);

	if (nullptr == (types = item_types_of_kind(type)))
	{
		vrl_error("unknown item type: %d", (int)type);
		THIS_SHOULD_NEVER_HAPPEN;
		return;
	}

	result = DBselect(
			"select distinct t.triggerid,t.description,t.expression,t.priority,t.type,t.value,t.state,"
				"t.error,t.lastchange"
			" from items i,functions f,triggers t,hosts h"
			" where i.itemid=f.itemid"
				" and f.triggerid=t.triggerid"
				" and i.hostid=h.hostid"
				" and i.status=%d"
				" and i.state=%d"
				" and i.type in (%s)"
				" and f.function not in (%s)"
				" and t.status=%d"
				" and h.hostid=" VRL_FS_UI64
				" and h.status=%d"
			" and not exists ("
				"select 1"
				" from functions f2,items i2,hosts h2"
				" where f2.triggerid=f.triggerid"
					" and f2.itemid=i2.itemid"
					" and i2.hostid=h2.hostid"
					" and ("
						"f2.function in (%s)"
						" or (i2.type not in (%s)"
							" and (i2.type not in (%d,%d,%d,%d,%d,%d)"
								" or (i2.type=%d and h2.available=%d)"
								" or (i2.type in (%d,%d,%d) and h2.snmp_available=%d)"
								" or (i2.type=%d and h2.ipmi_available=%d)"
								" or (i2.type=%d and h2.jmx_available=%d)"
							")"
						")"
					")"
					" and i2.status=%d"
					" and i2.state=%d"
					" and h2.status=%d"
			")"
			" order by t.triggerid",
			ITEM_STATUS_ACTIVE, VRL_ITEM_STATE_NORMAL, types, time_functions, TRIGGER_STATUS_ENABLED, hostid,
			HOST_STATUS_MONITORED,
			time_functions, types,
			VRL_ITEM_TYPE_AGENT, VRL_ITEM_TYPE_SNMPV1, VRL_ITEM_TYPE_SNMPV2C, VRL_ITEM_TYPE_SNMPV3,
				VRL_ITEM_TYPE_IPMI, VRL_ITEM_TYPE_JMX,
			VRL_ITEM_TYPE_AGENT, VRL_HOST_AVAILABILITY_AVAILABLE,
			VRL_ITEM_TYPE_SNMPV1, VRL_ITEM_TYPE_SNMPV2C, VRL_ITEM_TYPE_SNMPV3, VRL_HOST_AVAILABILITY_AVAILABLE,
			VRL_ITEM_TYPE_IPMI, VRL_HOST_AVAILABILITY_AVAILABLE,
			VRL_ITEM_TYPE_JMX, VRL_HOST_AVAILABILITY_AVAILABLE,
			ITEM_STATUS_ACTIVE, VRL_ITEM_STATE_NORMAL, HOST_STATUS_MONITORED);

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_dc_trigger_t trigger;
		int value;

		memset(&trigger, 0, sizeof(trigger));

		is_uint64(row[0], &trigger.triggerid);
		trigger.description = row[1];
		trigger.expression_orig = row[2];
		trigger.priority = (unsigned char)atoi(row[3]);
		trigger.type = (unsigned char)atoi(row[4]);
		value = atoi(row[5]);
		trigger.value = (unsigned char)value;
		trigger.state = (unsigned char)atoi(row[6]);
		trigger.error = row[7];
		trigger.lastchange = atoi(row[8]);
		trigger.timespec = *ts;
		trigger.new_value = VRL_TRIGGER_VALUE_UNKNOWN;
		trigger.new_error = const_cast<char *>("Agent is unavailable.");

		sql_offset = 0;

		if (SUCCEED == process_trigger(&sql, &sql_alloc, &sql_offset, &trigger))
		{
			DBbegin();
			DBexecute("%s", sql);
			DBcommit();
		}
	}

	DBfree_result(result);
	vrl_free(sql);

	DBbegin();
	process_events();
	DBcommit();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the first steps of a change of availability: both records of the host made, the
 * item's interface kind (none for an item type without one) and its availability as the
 * item copy saw it in the before record */
static unsigned char availability_before(const char *function_name, const vrl_dc_item_t *item,
		vrl_host_availability_t *in, vrl_host_availability_t *out)
{
	unsigned char agent_type;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() hostid:" VRL_FS_UI64 " itemid:" VRL_FS_UI64 " type:%d",
			function_name, item->host.hostid, item->itemid, (int)item->type);

	vrl_host_availability_init(in, item->host.hostid);
	vrl_host_availability_init(out, item->host.hostid);

	if (VRL_AGENT_KIND_NONE == (agent_type = host_availability_agent_by_item_type(item->type)) ||
			FAIL == host_get_availability(&item->host, agent_type, in))
	{
		return VRL_AGENT_KIND_NONE;
	}

	return agent_type;
}

/* the item's host answered: the kind becomes available again */
static void activate_host(const vrl_dc_item_t *item, const vrl_timespec_t *ts)
{
	const char *__function_name = "activate_host";
	vrl_host_availability_t in, out;
	unsigned char agent_type;

	if (VRL_AGENT_KIND_NONE == (agent_type = availability_before(__function_name, item, &in, &out)))
		goto out;

	if (FAIL == DChost_activate(item->host.hostid, agent_type, ts, &in.agents[agent_type], &out.agents[agent_type]))
		goto out;

	if (FAIL == db_host_update_availability(&out))
		goto out;

	if (VRL_HOST_AVAILABILITY_AVAILABLE == in.agents[agent_type].available)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "resuming %s checks on host \"%s\": connection restored",
				vrl_agent_type_string(item->type), item->host.host);
	}
	else
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "enabling %s checks on host \"%s\": host became available",
				vrl_agent_type_string(item->type), item->host.host);
	}
out:
	vrl_host_availability_clean(&out);
	vrl_host_availability_clean(&in);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the item's host did not answer: one more error of the kind's series */
static void deactivate_host(const vrl_dc_item_t *item, const vrl_timespec_t *ts, const char *error)
{
	const char *__function_name = "deactivate_host";
	vrl_host_availability_t in, out;
	unsigned char agent_type;

	if (VRL_AGENT_KIND_NONE == (agent_type = availability_before(__function_name, item, &in, &out)))
		goto out;

	if (FAIL == DChost_deactivate(item->host.hostid, agent_type, ts, &in.agents[agent_type],
			&out.agents[agent_type], error))
	{
		goto out;
	}

	if (FAIL == db_host_update_availability(&out))
		goto out;

	if (0 == in.agents[agent_type].errors_from)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s item \"%s\" on host \"%s\" failed: first network error, wait for %d"
				" seconds", vrl_agent_type_string(item->type), item->key_orig, item->host.host,
				out.agents[agent_type].disable_until - ts->sec);
	}
	else if (VRL_HOST_AVAILABILITY_UNAVAILABLE != in.agents[agent_type].available)
	{
		if (VRL_HOST_AVAILABILITY_UNAVAILABLE != out.agents[agent_type].available)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "%s item \"%s\" on host \"%s\" failed: another network error,"
					" wait for %d seconds", vrl_agent_type_string(item->type), item->key_orig,
					item->host.host, out.agents[agent_type].disable_until - ts->sec);
		}
		else
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "temporarily disabling %s checks on host \"%s\": host"
					" unavailable", vrl_agent_type_string(item->type), item->host.host);

			update_triggers_status_to_unknown(item->host.hostid, item->type, ts);
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() errors_from:%d available:%d", __function_name,
			out.agents[agent_type].errors_from, (int)out.agents[agent_type].available);
out:
	vrl_host_availability_clean(&out);
	vrl_host_availability_clean(&in);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * checking one item                                                          *
 ******************************************************************************/

/* how the getter of an item type is called */
typedef int (*poller_getter_t)(vrl_dc_item_t *item, vrl_result_t *result);

typedef struct
{
	poller_getter_t getter;
	unsigned char alarm; /* 1: the check blocks on the network without a time-out of its own */
}
poller_check_t;

/*
 * The getters of the item types that a poller checks one at a time.  A type without a
 * getter (every unknown type) is refused as not supported; simple checks take the
 * additional results and are called apart.  IPMI checks bound their own waits.
 */
static poller_check_t poller_check_by_type(unsigned char type)
{
	switch (type)
	{
		case VRL_ITEM_TYPE_AGENT:
			return {get_value_agent, 1};
		case VRL_ITEM_TYPE_AGGREGATE:
			return {get_value_aggregate, 0};
		case VRL_ITEM_TYPE_EXTERNAL:
			return {get_value_external, 0};
		case VRL_ITEM_TYPE_DB_MONITOR:
			return {get_value_db, 1};
		case VRL_ITEM_TYPE_IPMI:
			return {get_value_ipmi, 0};
		case VRL_ITEM_TYPE_SSH:
			return {get_value_ssh, 1};
		case VRL_ITEM_TYPE_TELNET:
			return {get_value_telnet, 1};
		case VRL_ITEM_TYPE_CALCULATED:
			return {get_value_calculated, 0};
		case VRL_ITEM_TYPE_INTERNAL:
			return {get_value_internal, 0};
		default:
			return {nullptr, 0};
	}
}

static int get_value(vrl_dc_item_t *item, vrl_result_t *result, vrl_vector_ptr_t *add_results)
{
	const char *__function_name = "get_value";
	poller_check_t check;
	int res;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() key:'%s'", __function_name, item->key);

	if (VRL_ITEM_TYPE_SIMPLE == item->type)
		res = get_value_simple(item, result, add_results);
	else if (nullptr != (check = poller_check_by_type(item->type)).getter)
	{
		/* the alarm ends every blocking call of the check after "Timeout" seconds */
		if (1 == check.alarm)
			vrl_alarm_on((unsigned int)CONFIG_TIMEOUT);

		res = check.getter(item, result);

		if (1 == check.alarm)
			vrl_alarm_off();
	}
	else
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Not supported item type:%d", (int)item->type));
		res = CONFIG_ERROR;
	}

	if (SUCCEED != res)
	{
		if (!ISSET_MSG(result))
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Unknown error."));

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "Item [%s:%s] error: %s", item->host.host, item->key_orig, result->msg);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(res));

	return res;
}

/* a heap copy of a configured text with its macros expanded for the item's host */
static char *expand_common(const vrl_dc_item_t *item, const char *text)
{
	char *expanded = vrl_strdup(nullptr, text);

	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, &item->host.hostid, nullptr, nullptr, nullptr,
			nullptr, &expanded, VRL_MACRO_CTX_COMMON, nullptr, 0);

	return expanded;
}

/*
 * Expands the macros of the key, the port and the credentials of the item type; FAIL
 * with the message in result when the item cannot be checked as configured.
 */
static int prepare_item(vrl_dc_item_t *item, vrl_result_t *result, char **port)
{
	char error[MAX_STRING_LEN + 1];

	item->key = vrl_strdup(item->key, item->key_orig);

	if (SUCCEED != substitute_key_macros(&item->key, nullptr, item, nullptr, VRL_MACRO_CTX_ITEM_KEY, error,
			sizeof(error)))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
		return FAIL;
	}

	switch (item->type)
	{
		case VRL_ITEM_TYPE_AGENT:
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
		case VRL_ITEM_TYPE_IPMI:
		case VRL_ITEM_TYPE_JMX:
			*port = vrl_strdup(*port, item->interface.port_orig);
			substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, &item->host.hostid, nullptr, nullptr,
					nullptr, nullptr, port, VRL_MACRO_CTX_COMMON, nullptr, 0);

			if (FAIL == is_ushort(*port, &item->interface.port))
			{
				SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Invalid port number [%s]",
						item->interface.port_orig));
				return FAIL;
			}
			break;
	}

	switch (item->type)
	{
		case VRL_ITEM_TYPE_SNMPV3:
			item->snmpv3_securityname = expand_common(item, item->snmpv3_securityname_orig);
			item->snmpv3_authpassphrase = expand_common(item, item->snmpv3_authpassphrase_orig);
			item->snmpv3_privpassphrase = expand_common(item, item->snmpv3_privpassphrase_orig);
			item->snmpv3_contextname = expand_common(item, item->snmpv3_contextname_orig);
			/* fall through */
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
			item->snmp_community = expand_common(item, item->snmp_community_orig);
			item->snmp_oid = vrl_strdup(nullptr, item->snmp_oid_orig);

			if (SUCCEED != substitute_key_macros(&item->snmp_oid, &item->host.hostid, item, nullptr,
					VRL_MACRO_CTX_SNMP_OID, error, sizeof(error)))
			{
				SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
				return FAIL;
			}
			break;
		case VRL_ITEM_TYPE_SSH:
			item->publickey = expand_common(item, item->publickey_orig);
			item->privatekey = expand_common(item, item->privatekey_orig);
			/* fall through */
		case VRL_ITEM_TYPE_TELNET:
		case VRL_ITEM_TYPE_DB_MONITOR:
			/* a script a remote shell runs, or a query: host names and addresses come from
			 * discovery and auto-registration */
			substitute_command_macros(nullptr, nullptr, nullptr, item, &item->params, VRL_MACRO_CTX_ITEM_PARAMS,
					1);
			/* fall through */
		case VRL_ITEM_TYPE_SIMPLE:
		case VRL_ITEM_TYPE_JMX:
			item->username = expand_common(item, item->username_orig);
			item->password = expand_common(item, item->password_orig);
			break;
	}

	return SUCCEED;
}

/* the expanded twins of prepare_item */
static void clean_prepared_item(vrl_dc_item_t *item)
{
	vrl_free(item->key);
	vrl_free(item->snmp_community);
	vrl_free(item->snmp_oid);
	vrl_free(item->snmpv3_securityname);
	vrl_free(item->snmpv3_authpassphrase);
	vrl_free(item->snmpv3_privpassphrase);
	vrl_free(item->snmpv3_contextname);
	vrl_free(item->publickey);
	vrl_free(item->privatekey);
	vrl_free(item->username);
	vrl_free(item->password);
}

/* the values of a check that returned several at once, one nanosecond apart */
static void add_additional_results(vrl_dc_item_t *item, vrl_vector_ptr_t *add_results, const vrl_timespec_t *ts,
		uint64_t *lastlogsize, int *have_lastlogsize)
{
	vrl_timespec_t ts_value = *ts;

	for (int j = 0; j < add_results->values_num; j++)
	{
		vrl_result_t *add_result = (vrl_result_t *)add_results->values[j];

		if (ISSET_MSG(add_result))
		{
			item->state = VRL_ITEM_STATE_NOTSUPPORTED;
			dc_add_history(item->itemid, item->value_type, item->flags, nullptr, &ts_value, item->state,
					add_result->msg);
		}
		else
		{
			item->state = VRL_ITEM_STATE_NORMAL;
			dc_add_history(item->itemid, item->value_type, item->flags, add_result, &ts_value, item->state,
					nullptr);

			if (ISSET_META(add_result))
			{
				*lastlogsize = add_result->lastlogsize;
				*have_lastlogsize = 1;
			}
		}

		if (VRL_NS_PER_SEC <= ++ts_value.ns)
		{
			ts_value.sec++;
			ts_value.ns = 0;
		}
	}
}

int get_values(unsigned char poller_type, int *nextcheck)
{
	const char *__function_name = "get_values";
	/* the largest batch the configuration cache hands out; kept off the stack */
	static vrl_dc_item_t items[VRL_MAX_SNMP_ITEMS];
	static vrl_result_t results[VRL_MAX_SNMP_ITEMS];
	static int errcodes[VRL_MAX_SNMP_ITEMS];
	vrl_timespec_t timespec;
	vrl_vector_ptr_t add_results;
	char *port = nullptr;
	int num, last_available = VRL_HOST_AVAILABILITY_UNKNOWN;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == (num = DCconfig_get_poller_items(poller_type, items)))
	{
		*nextcheck = DCconfig_get_poller_nextcheck(poller_type);
		goto exit;
	}

	for (int i = 0; i < num; i++)
	{
		init_result(&results[i]);
		errcodes[i] = SUCCEED;

		if (SUCCEED != prepare_item(&items[i], &results[i], &port))
			errcodes[i] = CONFIG_ERROR;
	}

	vrl_free(port);

	vrl_vector_ptr_create(&add_results);

	if (VRL_ITEM_TYPE_JMX == items[0].type)
	{
		/* one request to the gateway for the whole batch, bounded by the alarm */
		vrl_alarm_on((unsigned int)CONFIG_TIMEOUT);
		get_values_java(VRL_JAVA_GATEWAY_REQUEST_JMX, items, results, errcodes, num);
		vrl_alarm_off();
	}
	else if (SUCCEED == is_snmp_type(items[0].type))
	{
		/* SNMP batches of one interface: the getter keeps its own time-outs */
		get_values_snmp(items, results, errcodes, (size_t)num);
	}
	else if (1 != num)
	{
		THIS_SHOULD_NEVER_HAPPEN;
	}
	else if (SUCCEED == errcodes[0])
		errcodes[0] = get_value(&items[0], &results[0], &add_results);

	/* one clock for every value and error of the pass */
	vrl_timespec(&timespec);

	for (int i = 0; i < num; i++)
	{
		uint64_t lastlogsize = 0;
		int have_lastlogsize = 0;

		switch (errcodes[i])
		{
			case SUCCEED:
			case NOTSUPPORTED:
			case AGENT_ERROR:
				/* the interface answered; one activation per run of answers */
				if (VRL_HOST_AVAILABILITY_AVAILABLE != last_available)
				{
					activate_host(&items[i], &timespec);
					last_available = VRL_HOST_AVAILABILITY_AVAILABLE;
				}
				break;
			case NETWORK_ERROR:
			case GATEWAY_ERROR:
			case TIMEOUT_ERROR:
				if (VRL_HOST_AVAILABILITY_UNAVAILABLE != last_available)
				{
					deactivate_host(&items[i], &timespec, results[i].msg);
					last_available = VRL_HOST_AVAILABILITY_UNAVAILABLE;
				}
				break;
			case CONFIG_ERROR:
				/* the item itself is unusable: the host is neither up nor down for it */
				break;
			default:
				vrl_error("unknown response code returned: %d", errcodes[i]);
				THIS_SHOULD_NEVER_HAPPEN;
		}

		switch (errcodes[i])
		{
			case SUCCEED:
				if (ISSET_STR(&results[i]))
					vrl_rtrim(results[i].str, " \t\r\n");

				if (ISSET_TEXT(&results[i]))
					vrl_rtrim(results[i].text, " \t\r\n");

				if (0 == add_results.values_num)
				{
					items[i].state = VRL_ITEM_STATE_NORMAL;
					dc_add_history(items[i].itemid, items[i].value_type, items[i].flags, &results[i],
							&timespec, items[i].state, nullptr);
				}
				else
					add_additional_results(&items[i], &add_results, &timespec, &lastlogsize, &have_lastlogsize);
				break;
			case NOTSUPPORTED:
			case AGENT_ERROR:
			case CONFIG_ERROR:
				items[i].state = VRL_ITEM_STATE_NOTSUPPORTED;
				dc_add_history(items[i].itemid, items[i].value_type, items[i].flags, nullptr, &timespec,
						items[i].state, results[i].msg);
				break;
		}

		DCpoller_requeue_items(&items[i].itemid, &items[i].state, &timespec.sec,
				1 == have_lastlogsize ? &lastlogsize : nullptr, nullptr, &errcodes[i], 1, poller_type,
				nextcheck);

		clean_prepared_item(&items[i]);
		free_result(&results[i]);
	}

	vrl_vector_ptr_clear_ext(&add_results, (vrl_clean_func_t)free_result_ptr);
	vrl_vector_ptr_destroy(&add_results);

	DCconfig_clean_items(items, nullptr, (size_t)num);

	dc_flush_history();
exit:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, num);

	return num;
}

/******************************************************************************
 * the loop                                                                   *
 ******************************************************************************/

void poller_thread(vrl_thread_args_t *args)
{
	unsigned char poller_type = *(unsigned char *)args->args;
	int nextcheck, sleeptime = -1, processed = 0, old_processed = 0;
	double sec, total_sec = 0.0, old_total_sec = 0.0;
	time_t last_stat_time, last_ipmi_host_check;

	vrl_init_worker(args);

	if (VRL_POLLER_TYPE_NORMAL == poller_type || VRL_POLLER_TYPE_UNREACHABLE == poller_type)
		vrl_init_snmp();

	vrl_tls_init_child();

	vrl_setproctitle("%s #%d [connecting to the database]", get_process_type_string(process_type), process_num);
	last_stat_time = time(nullptr);
	last_ipmi_host_check = last_stat_time;

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		vrl_handle_log();

		if (0 != sleeptime)
		{
			vrl_setproctitle("%s #%d [got %d values in %lf sec, getting values]",
					get_process_type_string(process_type), process_num, old_processed, old_total_sec);
		}

		sec = vrl_time();
		processed += get_values(poller_type, &nextcheck);
		total_sec += vrl_time() - sec;

		if (VRL_POLLER_TYPE_IPMI == poller_type && POLLER_IPMI_CLEANUP_INTERVAL < time(nullptr) -
				last_ipmi_host_check)
		{
			last_ipmi_host_check = time(nullptr);
			delete_inactive_ipmi_hosts(last_ipmi_host_check);
		}

		sleeptime = calculate_sleeptime(nextcheck, POLLER_MAX_SLEEP);

		if (0 != sleeptime || POLLER_STAT_INTERVAL <= time(nullptr) - last_stat_time)
		{
			if (0 == sleeptime)
			{
				vrl_setproctitle("%s #%d [got %d values in %lf sec, getting values]",
						get_process_type_string(process_type), process_num, processed, total_sec);
			}
			else
			{
				vrl_setproctitle("%s #%d [got %d values in %lf sec, idle %d sec]",
						get_process_type_string(process_type), process_num, processed, total_sec,
						sleeptime);
				old_processed = processed;
				old_total_sec = total_sec;
			}

			processed = 0;
			total_sec = 0.0;
			last_stat_time = time(nullptr);
		}

		vrl_sleep_loop(sleeptime);
	}
}
