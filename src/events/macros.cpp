// The macro engine: it finds built-in, indexed, user and function macros in a text,
// resolves each in the caller's context (the table of which macro is known where is
// here) and rebuilds the text with the values, which are never rescanned.  Also the
// substitution of item keys and OIDs parameter by parameter, and of low-level discovery
// macros from one discovery row.
#include "events/macros.h"
#include "events/macros_local.h"
#include "cache/dbconfig.h"
#include "common/key.h"
#include "common/values.h"
#include "common/json.h"
#include "cache/macrocache.h"
#include "common/result.h"
#include "db/db.h"
#include "events/evalfunc.h"
#include "events/events.h"
#include "events/media.h"
#include "events/trigger.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

/* the host_inventory column of each inventory macro, searched from the first row */
static const struct
{
	// The name carries its braces and no index. A row added here is accepted with an index 1 to 9
	// by vrl_macro_is_indexed, and is known in messages about trigger, internal trigger, internal
	// item and internal discovery rule events, with no other list to change.
	const char *macro;
	// Several names may share a column: {INVENTORY.OS} and {PROFILE.OS} both lead to "os".
	const char *field;
}
inventory_fields[] = {
	{"{INVENTORY.TYPE}", "type"},
	{"{INVENTORY.TYPE.FULL}", "type_full"},
	{"{INVENTORY.NAME}", "name"},
	{"{INVENTORY.ALIAS}", "alias"},
	{"{INVENTORY.OS}", "os"},
	{"{INVENTORY.OS.FULL}", "os_full"},
	{"{INVENTORY.OS.SHORT}", "os_short"},
	{"{INVENTORY.SERIALNO.A}", "serialno_a"},
	{"{INVENTORY.SERIALNO.B}", "serialno_b"},
	{"{INVENTORY.TAG}", "tag"},
	{"{INVENTORY.ASSET.TAG}", "asset_tag"},
	{"{INVENTORY.MACADDRESS.A}", "macaddress_a"},
	{"{INVENTORY.MACADDRESS.B}", "macaddress_b"},
	{"{INVENTORY.HARDWARE}", "hardware"},
	{"{INVENTORY.HARDWARE.FULL}", "hardware_full"},
	{"{INVENTORY.SOFTWARE}", "software"},
	{"{INVENTORY.SOFTWARE.FULL}", "software_full"},
	{"{INVENTORY.SOFTWARE.APP.A}", "software_app_a"},
	{"{INVENTORY.SOFTWARE.APP.B}", "software_app_b"},
	{"{INVENTORY.SOFTWARE.APP.C}", "software_app_c"},
	{"{INVENTORY.SOFTWARE.APP.D}", "software_app_d"},
	{"{INVENTORY.SOFTWARE.APP.E}", "software_app_e"},
	{"{INVENTORY.CONTACT}", "contact"},
	{"{INVENTORY.LOCATION}", "location"},
	{"{INVENTORY.LOCATION.LAT}", "location_lat"},
	{"{INVENTORY.LOCATION.LON}", "location_lon"},
	{"{INVENTORY.NOTES}", "notes"},
	{"{INVENTORY.CHASSIS}", "chassis"},
	{"{INVENTORY.MODEL}", "model"},
	{"{INVENTORY.HW.ARCH}", "hw_arch"},
	{"{INVENTORY.VENDOR}", "vendor"},
	{"{INVENTORY.CONTRACT.NUMBER}", "contract_number"},
	{"{INVENTORY.INSTALLER.NAME}", "installer_name"},
	{"{INVENTORY.DEPLOYMENT.STATUS}", "deployment_status"},
	{"{INVENTORY.URL.A}", "url_a"},
	{"{INVENTORY.URL.B}", "url_b"},
	{"{INVENTORY.URL.C}", "url_c"},
	{"{INVENTORY.HOST.NETWORKS}", "host_networks"},
	{"{INVENTORY.HOST.NETMASK}", "host_netmask"},
	{"{INVENTORY.HOST.ROUTER}", "host_router"},
	{"{INVENTORY.OOB.IP}", "oob_ip"},
	{"{INVENTORY.OOB.NETMASK}", "oob_netmask"},
	{"{INVENTORY.OOB.ROUTER}", "oob_router"},
	{"{INVENTORY.HW.DATE.PURCHASE}", "date_hw_purchase"},
	{"{INVENTORY.HW.DATE.INSTALL}", "date_hw_install"},
	{"{INVENTORY.HW.DATE.EXPIRY}", "date_hw_expiry"},
	{"{INVENTORY.HW.DATE.DECOMM}", "date_hw_decomm"},
	{"{INVENTORY.SITE.ADDRESS.A}", "site_address_a"},
	{"{INVENTORY.SITE.ADDRESS.B}", "site_address_b"},
	{"{INVENTORY.SITE.ADDRESS.C}", "site_address_c"},
	{"{INVENTORY.SITE.CITY}", "site_city"},
	{"{INVENTORY.SITE.STATE}", "site_state"},
	{"{INVENTORY.SITE.COUNTRY}", "site_country"},
	{"{INVENTORY.SITE.ZIP}", "site_zip"},
	{"{INVENTORY.SITE.RACK}", "site_rack"},
	{"{INVENTORY.SITE.NOTES}", "site_notes"},
	{"{INVENTORY.POC.PRIMARY.NAME}", "poc_1_name"},
	{"{INVENTORY.POC.PRIMARY.EMAIL}", "poc_1_email"},
	{"{INVENTORY.POC.PRIMARY.PHONE.A}", "poc_1_phone_a"},
	{"{INVENTORY.POC.PRIMARY.PHONE.B}", "poc_1_phone_b"},
	{"{INVENTORY.POC.PRIMARY.CELL}", "poc_1_cell"},
	{"{INVENTORY.POC.PRIMARY.SCREEN}", "poc_1_screen"},
	{"{INVENTORY.POC.PRIMARY.NOTES}", "poc_1_notes"},
	{"{INVENTORY.POC.SECONDARY.NAME}", "poc_2_name"},
	{"{INVENTORY.POC.SECONDARY.EMAIL}", "poc_2_email"},
	{"{INVENTORY.POC.SECONDARY.PHONE.A}", "poc_2_phone_a"},
	{"{INVENTORY.POC.SECONDARY.PHONE.B}", "poc_2_phone_b"},
	{"{INVENTORY.POC.SECONDARY.CELL}", "poc_2_cell"},
	{"{INVENTORY.POC.SECONDARY.SCREEN}", "poc_2_screen"},
	{"{INVENTORY.POC.SECONDARY.NOTES}", "poc_2_notes"},
	{"{PROFILE.DEVICETYPE}", "type"},
	{"{PROFILE.NAME}", "name"},
	{"{PROFILE.OS}", "os"},
	{"{PROFILE.SERIALNO}", "serialno_a"},
	{"{PROFILE.TAG}", "tag"},
	{"{PROFILE.MACADDRESS}", "macaddress_a"},
	{"{PROFILE.HARDWARE}", "hardware"},
	{"{PROFILE.SOFTWARE}", "software"},
	{"{PROFILE.CONTACT}", "contact"},
	{"{PROFILE.LOCATION}", "location"},
	{"{PROFILE.NOTES}", "notes"},
};

/* the built-in macros that take an index 1 to 9, besides the inventory macros */
static const char *indexed_macros[] = {"{HOST.HOST}", "{HOSTNAME}", "{HOST.NAME}", "{HOST.DESCRIPTION}",
		"{PROXY.NAME}", "{PROXY.DESCRIPTION}", "{HOST.CONN}", "{HOST.DNS}", "{HOST.IP}", "{HOST.PORT}",
		"{IPADDRESS}", "{HOST.ID}", "{ITEM.ID}", "{ITEM.NAME}", "{ITEM.NAME.ORIG}", "{ITEM.DESCRIPTION}",
		"{ITEM.KEY}", "{ITEM.KEY.ORIG}", "{TRIGGER.KEY}", "{ITEM.LASTVALUE}", "{ITEM.STATE}", "{ITEM.VALUE}",
		"{ITEM.LOG.DATE}", "{ITEM.LOG.TIME}", "{ITEM.LOG.AGE}", "{ITEM.LOG.SOURCE}", "{ITEM.LOG.SEVERITY}",
		"{ITEM.LOG.NSEVERITY}", "{ITEM.LOG.EVENTID}"};

// Walks the table and compares whole names, braces included and case-sensitive. The result points
// into the static table, so the caller must not free it. A null result doubles as the test for
// "not an inventory macro" in is_inventory_macro.
const char *vrl_macro_inventory_field(const char *macro)
{
	for (const auto &row : inventory_fields)
	{
		if (0 == strcmp(row.macro, macro))
			return row.field;
	}

	return nullptr;
}

static int macro_equals(const char *name, const char *macro, size_t len)
{
	// The macro is given by pointer and length and need not end at len, so strcmp would not do.
	// Comparing the lengths first stops a prefix from matching and keeps memcmp inside both texts.
	return strlen(name) == len && 0 == memcmp(name, macro, len) ? SUCCEED : FAIL;
}

// Expects the name with its digit already taken out: for {HOST.IP2} the caller passes {HOST.IP}.
// SUCCEED says that the name may carry an index, not that the index means something in the current
// context; index_is_honoured decides that.
int vrl_macro_is_indexed(const char *macro, size_t len)
{
	for (const char *name : indexed_macros)
	{
		if (SUCCEED == macro_equals(name, macro, len))
			return SUCCEED;
	}

	for (const auto &row : inventory_fields)
	{
		if (SUCCEED == macro_equals(row.macro, macro, len))
			return SUCCEED;
	}

	return FAIL;
}

/******************************************************************************
 * which macro is known in which context                                      *
 ******************************************************************************/

event_kind vrl_macro_event_kind(const vrl_db_event_t *event)
{
	switch (event->source)
	{
		case VRL_EVENT_SOURCE_TRIGGERS:
			return event_kind::trigger;
		case VRL_EVENT_SOURCE_DISCOVERY:
			// Discovery events about other objects become event_kind::other, for which
			// known_in_message knows no macro at all, so the built-in macros of such a message
			// stay in the text as written.
			if (VRL_EVENT_OBJECT_DHOST == event->object || VRL_EVENT_OBJECT_DSERVICE == event->object)
				return event_kind::discovery;
			return event_kind::other;
		case VRL_EVENT_SOURCE_AUTOREGISTRATION:
			return event_kind::autoregistration;
		case VRL_EVENT_SOURCE_INTERNAL:
			// The source alone does not settle an internal event: trigger, item and discovery rule
			// each have their own macro set. Another object leaves the inner switch and ends as
			// other.
			switch (event->object)
			{
				case VRL_EVENT_OBJECT_TRIGGER:
					return event_kind::trigger_internal;
				case VRL_EVENT_OBJECT_ITEM:
					return event_kind::item_internal;
				case VRL_EVENT_OBJECT_LLDRULE:
					return event_kind::lldrule_internal;
			}
			return event_kind::other;
	}

	return event_kind::other;
}

// An initializer_list does not own its elements. These lists stay valid because they are
// initialised directly from braces at file scope, which gives the backing arrays the same static
// lifetime. A list built in a function and returned from it would dangle.
typedef std::initializer_list<const char *> macro_list_t;

// Being listed only opens the gate in vrl_macro_is_known. The value of these names comes from
// vrl_macro_trigger_text_value, so a new name needs an answer there too.
static const macro_list_t trigger_text_macros = {"{HOST.HOST}", "{HOSTNAME}", "{HOST.NAME}", "{HOST.IP}",
		"{IPADDRESS}", "{HOST.DNS}", "{HOST.CONN}", "{HOST.PORT}", "{ITEM.LASTVALUE}", "{ITEM.VALUE}"};
// resolve_builtin_macro returns the event value in this context without looking at the name, which
// holds as long as this is the single entry. A second name would need its own branch there.
static const macro_list_t trigger_expression_macros = {"{TRIGGER.VALUE}"};
// {TRIGGER.ID} is answered in resolve_builtin_macro itself, the others by
// vrl_macro_trigger_text_value. The item value macros are absent, so they stay as written in a
// URL.
static const macro_list_t trigger_url_macros = {"{HOST.ID}", "{HOST.HOST}", "{HOST.NAME}", "{HOST.IP}",
		"{HOST.DNS}", "{HOST.CONN}", "{HOST.PORT}", "{TRIGGER.ID}"};
// Shared by seven contexts. The resolvers behind it split it in two: interface_request covers the
// address macros and host_name_value the three names. {HOST.PORT} is in neither and not in this
// list, so it stays in the text.
static const macro_list_t host_interface_macros = {"{HOST.HOST}", "{HOSTNAME}", "{HOST.NAME}", "{HOST.IP}",
		"{IPADDRESS}", "{HOST.DNS}", "{HOST.CONN}"};
// The alert branch of resolve_builtin_macro tests the first two names and takes what is left to be
// {ALERT.MESSAGE}; a fourth entry here would silently get the message text unless that branch is
// extended.
static const macro_list_t alert_macros = {"{ALERT.SENDTO}", "{ALERT.SUBJECT}", "{ALERT.MESSAGE}"};

/* message contexts: what every kind of event knows, then per kind */
static const macro_list_t msg_all = {"{ACTION.ID}", "{ACTION.NAME}", "{DATE}", "{TIME}", "{EVENT.AGE}",
		"{EVENT.DATE}", "{EVENT.ID}", "{EVENT.TIME}"};
// Consulted for recovery messages of trigger and internal events. In an ordinary message these
// names are unknown and remain as typed.
static const macro_list_t msg_recovery = {"{EVENT.RECOVERY.DATE}", "{EVENT.RECOVERY.ID}",
		"{EVENT.RECOVERY.STATUS}", "{EVENT.RECOVERY.TIME}", "{EVENT.RECOVERY.VALUE}"};
static const macro_list_t msg_status = {"{ESC.HISTORY}", "{EVENT.STATUS}", "{EVENT.VALUE}"};
static const macro_list_t msg_host = {"{HOST.HOST}", "{HOSTNAME}", "{HOST.NAME}", "{HOST.DESCRIPTION}",
		"{HOST.IP}", "{IPADDRESS}", "{HOST.DNS}", "{HOST.CONN}", "{HOST.PORT}", "{PROXY.NAME}",
		"{PROXY.DESCRIPTION}"};
static const macro_list_t msg_item = {"{ITEM.DESCRIPTION}", "{ITEM.ID}", "{ITEM.KEY}", "{TRIGGER.KEY}",
		"{ITEM.KEY.ORIG}", "{ITEM.NAME}", "{ITEM.NAME.ORIG}"};
static const macro_list_t msg_trigger = {"{TRIGGER.DESCRIPTION}", "{TRIGGER.COMMENT}", "{TRIGGER.EXPRESSION}",
		"{TRIGGER.HOSTGROUP.NAME}", "{TRIGGER.ID}", "{TRIGGER.NAME}", "{TRIGGER.NAME.ORIG}",
		"{TRIGGER.NSEVERITY}", "{TRIGGER.SEVERITY}", "{TRIGGER.TEMPLATE.NAME}", "{TRIGGER.URL}"};
static const macro_list_t msg_trigger_value = {"{ITEM.LASTVALUE}", "{ITEM.VALUE}", "{ITEM.LOG.AGE}",
		"{ITEM.LOG.DATE}", "{ITEM.LOG.EVENTID}", "{ITEM.LOG.NSEVERITY}", "{ITEM.LOG.SEVERITY}",
		"{ITEM.LOG.SOURCE}", "{ITEM.LOG.TIME}", "{TRIGGER.EVENTS.ACK}", "{TRIGGER.EVENTS.PROBLEM.ACK}",
		"{TRIGGER.EVENTS.PROBLEM.UNACK}", "{TRIGGER.EVENTS.UNACK}", "{TRIGGER.STATUS}", "{STATUS}",
		"{TRIGGER.VALUE}", "{EVENT.ACK.HISTORY}", "{EVENT.ACK.STATUS}"};
static const macro_list_t msg_trigger_state = {"{TRIGGER.STATE}"};
static const macro_list_t msg_discovery = {"{DISCOVERY.DEVICE.IPADDRESS}", "{DISCOVERY.DEVICE.DNS}",
		"{DISCOVERY.DEVICE.STATUS}", "{DISCOVERY.DEVICE.UPTIME}", "{DISCOVERY.RULE.NAME}",
		"{DISCOVERY.SERVICE.NAME}", "{DISCOVERY.SERVICE.PORT}", "{DISCOVERY.SERVICE.STATUS}",
		"{DISCOVERY.SERVICE.UPTIME}", "{PROXY.NAME}", "{PROXY.DESCRIPTION}"};
static const macro_list_t msg_autoregistration = {"{HOST.METADATA}", "{HOST.HOST}", "{HOST.IP}", "{IPADDRESS}",
		"{HOST.PORT}", "{PROXY.NAME}", "{PROXY.DESCRIPTION}"};
static const macro_list_t msg_item_state = {"{ITEM.STATE}"};
static const macro_list_t msg_lldrule = {"{LLDRULE.DESCRIPTION}", "{LLDRULE.ID}", "{LLDRULE.KEY}",
		"{LLDRULE.KEY.ORIG}", "{LLDRULE.NAME}", "{LLDRULE.NAME.ORIG}", "{LLDRULE.STATE}"};

// Compares whole names with their braces, so {HOST.HOST} does not match {HOST.HOST2}; an index has
// to be removed before the look-up.
static bool in_list(const macro_list_t &list, const std::string &macro)
{
	for (const char *name : list)
	{
		if (macro == name)
			return true;
	}

	return false;
}

static bool is_inventory_macro(const std::string &macro)
{
	return nullptr != vrl_macro_inventory_field(macro.c_str());
}

// The gate of the message contexts. True sends the macro to vrl_macro_message_value; false leaves
// it in the text, unless it can still be read as a function macro. The kind is that of the event
// the message is about, so one action text used for several kinds has different macros replaced in
// each.
static bool known_in_message(event_kind kind, int recovery, const std::string &macro)
{
	if (event_kind::other == kind)
		return false;

	if (in_list(msg_all, macro))
		return true;

	switch (kind)
	{
		case event_kind::trigger:
		case event_kind::trigger_internal:
			if (0 != recovery && in_list(msg_recovery, macro))
				return true;
			if (in_list(msg_status, macro) || in_list(msg_host, macro) || in_list(msg_item, macro) ||
					in_list(msg_trigger, macro) || is_inventory_macro(macro))
			{
				return true;
			}
			// The two trigger kinds share everything above and part here. {ITEM.VALUE} is known
			// for a trigger event and stays as text for an internal one, while {TRIGGER.STATE} is
			// the other way round.
			if (event_kind::trigger == kind)
				return in_list(msg_trigger_value, macro);
			return in_list(msg_trigger_state, macro);
		case event_kind::discovery:
			return in_list(msg_discovery, macro);
		case event_kind::autoregistration:
			return in_list(msg_autoregistration, macro);
		case event_kind::item_internal:
		case event_kind::lldrule_internal:
			if (0 != recovery && in_list(msg_recovery, macro))
				return true;
			if (in_list(msg_status, macro) || in_list(msg_host, macro) || is_inventory_macro(macro))
				return true;
			if (event_kind::item_internal == kind)
				return in_list(msg_item, macro) || in_list(msg_item_state, macro);
			return in_list(msg_lldrule, macro);
		default:
			return false;
	}
}

/* the event the macros of a message context are about */
static const vrl_db_event_t *current_event(int macro_type, const vrl_db_event_t *event,
		const vrl_db_event_t *r_event)
{
	// Without a recovery event the macros fall back to the original event, but the context remains
	// a recovery message, so the {EVENT.RECOVERY.*} names are still known.
	if (VRL_MACRO_CTX_RECOVERY_MESSAGE == macro_type && nullptr != r_event)
		return r_event;

	return event;
}

// Takes the name without its index. The event matters in the two message contexts alone, where a
// null event means that nothing is known. Contexts not listed, such as VRL_MACRO_CTX_ITEM_FORMULA,
// VRL_MACRO_CTX_COMMON and VRL_MACRO_CTX_SNMP_OID, fall to the default: they have no built-in
// macros, and just user macros are replaced in them.
int vrl_macro_is_known(int macro_type, const struct vrl_db_event_t *event, const char *macro)
{
	std::string name = macro;

	switch (macro_type)
	{
		case VRL_MACRO_CTX_MESSAGE:
		case VRL_MACRO_CTX_RECOVERY_MESSAGE:
			if (nullptr == event)
				return FAIL;
			return known_in_message(vrl_macro_event_kind(event), VRL_MACRO_CTX_RECOVERY_MESSAGE == macro_type, name) ?
					SUCCEED : FAIL;
		case VRL_MACRO_CTX_TRIGGER_NAME:
		case VRL_MACRO_CTX_TRIGGER_COMMENTS:
			return in_list(trigger_text_macros, name) ? SUCCEED : FAIL;
		case VRL_MACRO_CTX_TRIGGER_EXPRESSION:
			return in_list(trigger_expression_macros, name) ? SUCCEED : FAIL;
		case VRL_MACRO_CTX_TRIGGER_URL:
			return in_list(trigger_url_macros, name) ? SUCCEED : FAIL;
		case VRL_MACRO_CTX_ITEM_KEY:
		case VRL_MACRO_CTX_ITEM_PARAMS:
		case VRL_MACRO_CTX_LLD_FILTER:
		case VRL_MACRO_CTX_INTERFACE_ADDR:
		case VRL_MACRO_CTX_INTERFACE_ADDR_DB:
		case VRL_MACRO_CTX_SCRIPT:
		case VRL_MACRO_CTX_WEB_FIELD:
			return in_list(host_interface_macros, name) ? SUCCEED : FAIL;
		case VRL_MACRO_CTX_ALERT:
			return in_list(alert_macros, name) ? SUCCEED : FAIL;
		default:
			return FAIL;
	}
}

/******************************************************************************
 * values                                                                     *
 ******************************************************************************/

int DBget_interface_value(uint64_t hostid, char **replace_to, int request, unsigned char agent_only)
{
	/* the interface types by preference: agent, SNMP, JMX, IPMI */
	static const int priority[] = {VRL_INTERFACE_TYPE_AGENT, VRL_INTERFACE_TYPE_SNMP, VRL_INTERFACE_TYPE_JMX,
			VRL_INTERFACE_TYPE_IPMI};
	// The order must follow the column order of both select statements below. COLUMNS is not a
	// column but their count, which vrl_macro_select receives.
	enum
	{
		TYPE, USEIP, IP, DNS, PORT, COLUMNS
	};
	std::vector<vrl_macro_row_t> rows;
	const vrl_macro_row_t *best = nullptr;
	// Starts one past the last index, meaning that no interface has been chosen yet, so the first
	// row of any listed type is accepted.
	size_t best_priority = sizeof(priority) / sizeof(priority[0]);

	if (0 != agent_only)
	{
		rows = vrl_macro_select(COLUMNS, "select type,useip,ip,dns,port from interface where hostid=" VRL_FS_UI64
				" and type=%d and main=1", hostid, VRL_INTERFACE_TYPE_AGENT);
	}
	else
	{
		rows = vrl_macro_select(COLUMNS, "select type,useip,ip,dns,port from interface where hostid=" VRL_FS_UI64
				" and type in (%d,%d,%d,%d) and main=1", hostid, VRL_INTERFACE_TYPE_AGENT,
				VRL_INTERFACE_TYPE_SNMP, VRL_INTERFACE_TYPE_IPMI, VRL_INTERFACE_TYPE_JMX);
	}

	/* the first interface of the most preferred type */
	for (const auto &row : rows)
	{
		int type = atoi(row[TYPE].value_or("").c_str());

		// The loop looks only at types better than the best so far, so an equal type cannot
		// replace an earlier row. With rows SNMP, JMX, agent: SNMP is found at 1, JMX is compared
		// with index 0 alone and passed over, and agent is found at 0 and wins. After that no
		// further row is compared.
		for (size_t i = 0; i < best_priority; i++)
		{
			if (priority[i] == type)
			{
				best = &row;
				best_priority = i;
				break;
			}
		}
	}

	if (nullptr == best)
		return FAIL;

	// Refers to an element of rows, which must therefore not be changed from here on.
	const vrl_macro_row_t &interface = *best;
	std::string value;

	switch (request)
	{
		case VRL_MACRO_REQ_HOST_IP:
			value = interface[IP].value_or("");
			break;
		case VRL_MACRO_REQ_HOST_DNS:
			value = interface[DNS].value_or("");
			break;
		case VRL_MACRO_REQ_HOST_CONN:
			// Any useip other than 1, a NULL column included, selects the DNS name. An empty
			// column gives an empty value and still SUCCEED; FAIL is kept for a host without a
			// suitable interface and for an unknown request.
			value = interface[1 == atoi(interface[USEIP].value_or("").c_str()) ? IP : DNS].value_or("");
			break;
		case VRL_MACRO_REQ_HOST_PORT:
			value = interface[PORT].value_or("");
			break;
		default:
			return FAIL;
	}

	*replace_to = vrl_strdup(*replace_to, value.c_str());

	return SUCCEED;
}

static int is_macro(const std::string &macro, const char *name)
{
	return macro == name ? SUCCEED : FAIL;
}

/* the request code of a host interface macro, 0 for other macros */
static int interface_request(const std::string &macro)
{
	// Callers use 0 to mean "not an interface macro", so no request code may have the value 0.
	if (SUCCEED == is_macro(macro, "{HOST.IP}") || SUCCEED == is_macro(macro, "{IPADDRESS}"))
		return VRL_MACRO_REQ_HOST_IP;
	if (SUCCEED == is_macro(macro, "{HOST.DNS}"))
		return VRL_MACRO_REQ_HOST_DNS;
	if (SUCCEED == is_macro(macro, "{HOST.CONN}"))
		return VRL_MACRO_REQ_HOST_CONN;

	return 0;
}

/* {HOST.IP}, {IPADDRESS}, {HOST.DNS}, {HOST.CONN} of an interface copy */
static macro_outcome interface_value(const std::string &macro, const vrl_dc_interface_t *interface,
		std::string &value)
{
	switch (interface_request(macro))
	{
		case VRL_MACRO_REQ_HOST_IP:
			value = interface->ip_orig;
			break;
		case VRL_MACRO_REQ_HOST_DNS:
			value = interface->dns_orig;
			break;
		case VRL_MACRO_REQ_HOST_CONN:
			// Follows the same useip rule as DBget_interface_value, so that the cached and the
			// database path agree on which address {HOST.CONN} means.
			value = (1 == interface->useip ? interface->ip_orig : interface->dns_orig);
			break;
		default:
			return macro_outcome::none;
	}

	return macro_outcome::value;
}

/* the same macros of the host's main interface read from the database */
static macro_outcome db_interface_value(const std::string &macro, uint64_t hostid, unsigned char agent_only,
		std::string &value)
{
	// Has to start as null, because DBget_interface_value passes it to vrl_strdup as the old
	// string.
	char *replace_to = nullptr;
	int request;

	if (0 == (request = interface_request(macro)))
		return macro_outcome::none;

	// The macro is known here but has no value, which is failed and not none: the engine then
	// writes the unknown-value text instead of leaving the macro standing.
	if (SUCCEED != DBget_interface_value(hostid, &replace_to, request, agent_only))
		return macro_outcome::failed;

	value = replace_to;
	vrl_free(replace_to);

	return macro_outcome::value;
}

/* {HOST.HOST}, {HOSTNAME} and {HOST.NAME} of a host copy */
static macro_outcome host_name_value(const std::string &macro, const vrl_dc_host_t *host, std::string &value)
{
	// {HOSTNAME} is a second spelling of {HOST.HOST}; both take the host field, while {HOST.NAME}
	// takes the separate name field.
	if (SUCCEED == is_macro(macro, "{HOST.HOST}") || SUCCEED == is_macro(macro, "{HOSTNAME}"))
		value = host->host;
	else if (SUCCEED == is_macro(macro, "{HOST.NAME}"))
		value = host->name;
	else
		return macro_outcome::none;

	return macro_outcome::value;
}

/* the hosts of the items of the trigger expression, looked up once per call */
static const std::vector<uint64_t> &cache_trigger_hostids(macro_call_t &call, const char *expression)
{
	// The flag is kept apart from the list so that an empty result is remembered as well and not
	// looked up again for the next macro. The stored list has no key: it is right because one call
	// deals with one event and therefore with one expression.
	if (!call.hostids_known)
	{
		vrl_vector_uint64_t functionids, hostids;

		vrl_vector_uint64_create(&functionids);
		vrl_vector_uint64_create(&hostids);

		get_functionids(&functionids, expression);

		if (0 != functionids.values_num)
			DCget_hostids_by_functionids(&functionids, &hostids);

		// The identifiers are copied out before the temporary vectors are destroyed; later macros
		// of the same text reuse this copy.
		call.hostids.assign(hostids.values, hostids.values + hostids.values_num);
		call.hostids_known = true;

		vrl_vector_uint64_destroy(&hostids);
		vrl_vector_uint64_destroy(&functionids);
	}

	return call.hostids;
}

/* the host of an item, looked up once per call */
static const std::vector<uint64_t> &cache_item_hostid(macro_call_t &call, uint64_t itemid)
{
	// Uses the same fields of the call as cache_trigger_hostids. The two do not mix, since the
	// kind of the event, fixed for the whole call, decides which of them resolve_user_macro uses.
	if (!call.hostids_known)
	{
		auto item = std::make_unique<vrl_dc_item_t>();
		int errcode;

		DCconfig_get_items_by_itemids(item.get(), &itemid, &errcode, 1);

		// The item copy is cleaned only when it was filled. An item that is not found leaves the
		// list empty, and resolve_user_macro then leaves the macro in the text.
		if (SUCCEED == errcode)
		{
			call.hostids.push_back(item->host.hostid);
			DCconfig_clean_items(item.get(), &errcode, 1);
		}

		call.hostids_known = true;
	}

	return call.hostids;
}

static macro_outcome user_macro_value(const char *macro, const uint64_t *hostids, int hostids_num,
		std::string &value)
{
	char *replace_to = nullptr;

	DCget_user_macro(hostids, hostids_num, macro, &replace_to);

	// A user macro without a value gives none, so it stays readable in the text, unlike a known
	// built-in macro whose look-up fails and which becomes the unknown-value text.
	if (nullptr == replace_to)
		return macro_outcome::none;

	value = replace_to;
	vrl_free(replace_to);

	return macro_outcome::value;
}

static macro_outcome trigger_user_macro_value(macro_call_t &call, const vrl_db_event_t *event, const char *macro,
		std::string &value)
{
	const std::vector<uint64_t> &hostids = cache_trigger_hostids(call, event->expression);

	return user_macro_value(macro, hostids.data(), (int)hostids.size(), value);
}

// Decides whose macros apply: those of the hosts behind the trigger expression, of the item's
// host, of the host or item handed in by the caller, or of no host. Each context reads a different
// member of the call, and a null one gives none. Contexts without a case, VRL_MACRO_CTX_ALERT
// among them, have no user macros. The outcome is value or none, not failed.
static macro_outcome resolve_user_macro(macro_call_t &call, const char *macro, std::string &value)
{
	const vrl_db_event_t *event;

	switch (call.macro_type)
	{
		case VRL_MACRO_CTX_MESSAGE:
		case VRL_MACRO_CTX_RECOVERY_MESSAGE:
			if (nullptr == (event = current_event(call.macro_type, call.event, call.r_event)))
				return macro_outcome::none;

			switch (vrl_macro_event_kind(event))
			{
				case event_kind::trigger:
				case event_kind::trigger_internal:
					return trigger_user_macro_value(call, event, macro, value);
				case event_kind::item_internal:
				case event_kind::lldrule_internal:
				{
					const std::vector<uint64_t> &hostids = cache_item_hostid(call, event->objectid);

					if (hostids.empty())
						return macro_outcome::none;

					return user_macro_value(macro, hostids.data(), (int)hostids.size(), value);
				}
				case event_kind::discovery:
				case event_kind::autoregistration:
					// These events belong to no configured host, so the look-up is made with an
					// empty host list.
					return user_macro_value(macro, nullptr, 0, value);
				default:
					return macro_outcome::none;
			}
		case VRL_MACRO_CTX_TRIGGER_NAME:
		case VRL_MACRO_CTX_TRIGGER_COMMENTS:
		case VRL_MACRO_CTX_TRIGGER_URL:
			if (nullptr == call.event || VRL_EVENT_OBJECT_TRIGGER != call.event->object)
				return macro_outcome::none;
			return trigger_user_macro_value(call, call.event, macro, value);
		case VRL_MACRO_CTX_TRIGGER_EXPRESSION:
			if (nullptr == call.event || VRL_EVENT_OBJECT_TRIGGER != call.event->object)
				return macro_outcome::none;

			// A caller that brings its own cache gets the value from there by trigger id, and the
			// expression is not searched for hosts. A macro that this cache does not have is not
			// looked up elsewhere.
			if (nullptr != call.um_cache)
			{
				const char *resolved = vrl_umc_get_macro_value(call.um_cache, call.event->objectid, macro);

				if (nullptr == resolved)
					return macro_outcome::none;

				value = resolved;
				return macro_outcome::value;
			}

			return trigger_user_macro_value(call, call.event, macro, value);
		case VRL_MACRO_CTX_INTERFACE_ADDR:
		case VRL_MACRO_CTX_INTERFACE_ADDR_DB:
		case VRL_MACRO_CTX_ITEM_FORMULA:
		case VRL_MACRO_CTX_SCRIPT:
		case VRL_MACRO_CTX_WEB_FIELD:
			if (nullptr == call.dc_host)
				return macro_outcome::none;
			return user_macro_value(macro, &call.dc_host->hostid, 1, value);
		case VRL_MACRO_CTX_ITEM_KEY:
		case VRL_MACRO_CTX_ITEM_PARAMS:
		case VRL_MACRO_CTX_LLD_FILTER:
			if (nullptr == call.dc_item)
				return macro_outcome::none;
			return user_macro_value(macro, &call.dc_item->host.hostid, 1, value);
		case VRL_MACRO_CTX_COMMON:
		case VRL_MACRO_CTX_SNMP_OID:
			// The host is optional here: a null hostid is passed on with a count of 0, so the
			// count must stay tied to the pointer.
			return user_macro_value(macro, call.hostid, nullptr != call.hostid ? 1 : 0, value);
		default:
			return macro_outcome::none;
	}
}

/* SUCCEED when the index of a macro means something in the context of this call */
static int index_is_honoured(const macro_call_t &call)
{
	const vrl_db_event_t *event;

	switch (call.macro_type)
	{
		case VRL_MACRO_CTX_MESSAGE:
		case VRL_MACRO_CTX_RECOVERY_MESSAGE:
			if (nullptr == (event = current_event(call.macro_type, call.event, call.r_event)))
				return FAIL;
			return VRL_EVENT_OBJECT_TRIGGER == event->object && (VRL_EVENT_SOURCE_TRIGGERS == event->source ||
					VRL_EVENT_SOURCE_INTERNAL == event->source) ? SUCCEED : FAIL;
		case VRL_MACRO_CTX_TRIGGER_NAME:
		case VRL_MACRO_CTX_TRIGGER_COMMENTS:
		case VRL_MACRO_CTX_TRIGGER_URL:
			return SUCCEED;
		default:
			return FAIL;
	}
}

/*
 * The built-in macros.  The values this engine gives itself come from the call's own
 * records: the event ({TRIGGER.VALUE} of expressions, {TRIGGER.ID} of URLs), the host
 * and item copies and the interfaces.  The values of hosts, items, triggers, events,
 * escalations, discovery and auto-registration that the messages and the trigger texts
 * read from the database and the caches come from the resolvers of macros_values.cpp.
 */
static macro_outcome resolve_builtin_macro(macro_call_t &call, const std::string &macro, int N_functionid,
		int indexed, std::string &value)
{
	if (1 == indexed && SUCCEED != index_is_honoured(call))
		return macro_outcome::none;

	// From here on the name is known to be in the list of its context. The branches below rely on
	// this, for instance where the expression and alert cases do not test the name completely.
	if (SUCCEED != vrl_macro_is_known(call.macro_type, current_event(call.macro_type, call.event, call.r_event),
			macro.c_str()))
	{
		return macro_outcome::none;
	}

	switch (call.macro_type)
	{
		case VRL_MACRO_CTX_MESSAGE:
		case VRL_MACRO_CTX_RECOVERY_MESSAGE:
			return vrl_macro_message_value(call, macro, N_functionid, value);
		case VRL_MACRO_CTX_TRIGGER_NAME:
		case VRL_MACRO_CTX_TRIGGER_COMMENTS:
			if (nullptr == call.event || VRL_EVENT_OBJECT_TRIGGER != call.event->object)
				return macro_outcome::none;
			return vrl_macro_trigger_text_value(call, macro, N_functionid, value);
		case VRL_MACRO_CTX_TRIGGER_EXPRESSION:
			if (nullptr == call.event || VRL_EVENT_OBJECT_TRIGGER != call.event->object)
				return macro_outcome::none;
			value = std::to_string(call.event->value);
			return macro_outcome::value;
		case VRL_MACRO_CTX_TRIGGER_URL:
			if (nullptr == call.event || VRL_EVENT_OBJECT_TRIGGER != call.event->object)
				return macro_outcome::none;
			if (SUCCEED == is_macro(macro, "{TRIGGER.ID}"))
			{
				value = std::to_string(call.event->objectid);
				return macro_outcome::value;
			}
			return vrl_macro_trigger_text_value(call, macro, N_functionid, value);
		case VRL_MACRO_CTX_INTERFACE_ADDR:
			if (nullptr == call.dc_host)
				return macro_outcome::none;

			// Asked before the look-up so that a host name macro does not cost an interface search
			// and cannot fail because the host has no agent interface.
			if (0 != interface_request(macro))
			{
				vrl_dc_interface_t interface;

				if (SUCCEED != DCconfig_get_interface_by_type(&interface, call.dc_host->hostid,
						VRL_INTERFACE_TYPE_AGENT))
				{
					return macro_outcome::failed;
				}

				return interface_value(macro, &interface, value);
			}

			return host_name_value(macro, call.dc_host, value);
		case VRL_MACRO_CTX_INTERFACE_ADDR_DB:
		case VRL_MACRO_CTX_SCRIPT:
		case VRL_MACRO_CTX_WEB_FIELD:
			if (nullptr == call.dc_host)
				return macro_outcome::none;

			if (0 != interface_request(macro))
			{
				// VRL_MACRO_CTX_INTERFACE_ADDR_DB accepts the agent interface alone; scripts and
				// web fields take the best interface by the preference order of
				// DBget_interface_value.
				return db_interface_value(macro, call.dc_host->hostid,
						VRL_MACRO_CTX_INTERFACE_ADDR_DB == call.macro_type ? 1 : 0, value);
			}

			return host_name_value(macro, call.dc_host, value);
		case VRL_MACRO_CTX_ITEM_KEY:
		case VRL_MACRO_CTX_ITEM_PARAMS:
		case VRL_MACRO_CTX_LLD_FILTER:
			if (nullptr == call.dc_item)
				return macro_outcome::none;

			if (0 != interface_request(macro))
			{
				// An interface id of 0 means that the item has no interface, so its address fields
				// hold nothing to insert.
				if (0 == call.dc_item->interface.interfaceid)
					return macro_outcome::failed;

				return interface_value(macro, &call.dc_item->interface, value);
			}

			return host_name_value(macro, &call.dc_item->host, value);
		case VRL_MACRO_CTX_ALERT:
			if (nullptr == call.alert)
				return macro_outcome::none;

			// A null field of the alert is inserted as empty text; the macro is still replaced.
			if (SUCCEED == is_macro(macro, "{ALERT.SENDTO}"))
				value = VRL_NULL2EMPTY_STR(call.alert->sendto);
			else if (SUCCEED == is_macro(macro, "{ALERT.SUBJECT}"))
				value = VRL_NULL2EMPTY_STR(call.alert->subject);
			else
				value = VRL_NULL2EMPTY_STR(call.alert->message);

			return macro_outcome::value;
		default:
			return macro_outcome::none;
	}
}

/*
 * A host or key reference of a function macro: "{" name [digit 1-9] "}" with one of the
 * two names.  SUCCEED with the index and p moved past the "}".
 */
static int parse_reference(const char **p, const char *name1, const char *name2, int *N_functionid)
{
	// Takes the first "}" from p. For "{HOST.HOST2}:..." the macro is {HOST.HOST2}, the digit
	// before the brace is 2, the base becomes {HOST.HOST} and the index 2. Without a digit the
	// index is 1. On FAIL p is not moved, so the caller can try to read the same text as a plain
	// host or key; the index may have been written all the same.
	const char *end = strchr(*p, '}');
	std::string macro;

	if (nullptr == end)
		return FAIL;

	macro.assign(*p, (size_t)(end - *p + 1));
	*N_functionid = 1;

	// The length test guarantees a character between the opening brace and the digit, and keeps
	// end[-1] within the reference.
	if (macro.size() > 3 && '1' <= end[-1] && '9' >= end[-1])
	{
		std::string base = macro.substr(0, macro.size() - 2) + "}";

		if (base == name1 || base == name2)
		{
			*N_functionid = end[-1] - '0';
			*p = end + 1;
			return SUCCEED;
		}
	}

	if (macro != name1 && macro != name2)
		return FAIL;

	*p = end + 1;

	return SUCCEED;
}

/* the N-th referenced item of the event's trigger, copied from the configuration cache */
static int trigger_item(const vrl_db_event_t *event, int N_functionid, vrl_dc_item_t *item)
{
	// SUCCEED means that item is filled and the caller has to clean it with DCconfig_clean_items;
	// after FAIL there is nothing to clean. An index beyond the references of the expression also
	// ends as FAIL.
	uint64_t itemid;
	int errcode;

	if (nullptr == event->expression || SUCCEED != get_N_itemid(event->expression, N_functionid, &itemid))
		return FAIL;

	DCconfig_get_items_by_itemids(item, &itemid, &errcode, 1);

	return errcode;
}

/*
 * A function macro of a trigger-event message, {host:key.function(parameters)}: the host
 * may be {HOST.HOST} or {HOSTNAME} and the key {ITEM.KEY} or {TRIGGER.KEY} (each with an
 * index), meaning the host or the key as configured of that function reference of the
 * event's trigger.  Text of another shape is no function macro; a reference that cannot
 * be resolved or a function that fails gives *UNKNOWN*.  On a match end is set to the
 * closing "}".
 */
static macro_outcome resolve_function_macro(const vrl_db_event_t *event, const char *p, const char **end,
		std::string &value)
{
	// Works in two phases. While the shape is being read, a mismatch goes to out and gives none,
	// with end untouched. Once the closing brace is reached the text is a function macro for
	// certain, and any later trouble goes to clean and gives failed.
	const char *q = p + 1;
	std::string host, key;
	char *text = nullptr, *function = nullptr, *parameters = nullptr;
	// An index of 0 means that the host or key was written out literally; parse_reference reports
	// 1 to 9, so the two cannot be confused.
	int host_N = 0, key_N = 0, N;
	macro_outcome outcome;

	if (SUCCEED == parse_reference(&q, "{HOST.HOST}", "{HOSTNAME}", &N))
		host_N = N;
	else if (SUCCEED == parse_host(&q, &text))
		host = text;
	else
		goto out;

	if (':' != *q++)
		goto out;

	if (SUCCEED == parse_reference(&q, "{ITEM.KEY}", "{TRIGGER.KEY}", &N))
		key_N = N;
	else if (SUCCEED == get_item_key(&q, &text))
		key = text;
	else
		goto out;

	if ('.' != *q++ || SUCCEED != parse_function(&q, &function, &parameters) || '}' != *q)
		goto out;

	*end = q;
	outcome = macro_outcome::failed;

	if (0 != host_N || 0 != key_N)
	{
		// Host and key may point to different references, as in {{HOST.HOST1}:{ITEM.KEY2}.last()},
		// hence two look-ups into the same item record. The needed string is copied before the
		// record is cleaned and used again.
		auto item = std::make_unique<vrl_dc_item_t>();

		if (0 != host_N)
		{
			if (SUCCEED != trigger_item(event, host_N, item.get()))
				goto clean;

			host = item->host.host;
			DCconfig_clean_items(item.get(), nullptr, 1);
		}

		if (0 != key_N)
		{
			if (SUCCEED != trigger_item(event, key_N, item.get()))
				goto clean;

			key = item->key_orig;
			DCconfig_clean_items(item.get(), nullptr, 1);
		}
	}

	{
		// The separate block lets the jumps to clean pass over this initialised variable, which
		// C++ forbids when both are in one scope.
		std::vector<char> buffer(MAX_BUFFER_LEN);

		if (SUCCEED == evaluate_macro_function(buffer.data(), host.c_str(), key.c_str(), function, parameters))
		{
			value = buffer.data();
			outcome = macro_outcome::value;
		}
	}
clean:
	vrl_free(text);
	vrl_free(function);
	vrl_free(parameters);

	return outcome;
out:
	vrl_free(text);
	vrl_free(function);
	vrl_free(parameters);

	return macro_outcome::none;
}

/* SUCCEED when function macros are looked for: messages about trigger events */
static int function_macros_allowed(const macro_call_t &call)
{
	const vrl_db_event_t *event;

	if (VRL_MACRO_CTX_MESSAGE != call.macro_type && VRL_MACRO_CTX_RECOVERY_MESSAGE != call.macro_type)
		return FAIL;

	if (nullptr == (event = current_event(call.macro_type, call.event, call.r_event)))
		return FAIL;

	return event_kind::trigger == vrl_macro_event_kind(event) ? SUCCEED : FAIL;
}

/*
 * $1 to $9 of a trigger name: the constants of the trigger's expression, expanded as for
 * evaluation, in text order.  A constant begins at a digit that does not follow "{" and
 * runs over digits and at most one point; an upper-case letter right after it is its
 * suffix; the character after a constant is not looked at.  "{" and a digit begin a
 * function reference, skipped to its "}".
 */
static void substitute_trigger_name_constants(const vrl_db_event_t *event, char **data)
{
	std::vector<std::string> constants;
	std::string out;
	char *expression;
	const char *p;

	// Leaves early when there is nothing to replace, which saves expanding the expression for the
	// many names without a dollar sign.
	if (nullptr == strchr(*data, '$') || nullptr == event->expression)
		return;

	// The event is read-only and substitution works in place, so a copy is expanded. The nested
	// call uses the expression context, not the trigger name context, and so does not come back
	// into this function.
	expression = vrl_strdup(nullptr, event->expression);
	substitute_simple_macros(nullptr, event, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
			&expression, VRL_MACRO_CTX_TRIGGER_EXPRESSION, nullptr, 0);

	// Stops at nine constants, as $9 is the last reference. For "{123}>5K & {124}<0.5" the
	// reference {123} is skipped, 5K is stored as $1, {124} is skipped and 0.5 is stored as $2.
	for (p = expression; '\0' != *p && 9 > constants.size();)
	{
		if ('{' == *p && 0 != isdigit((unsigned char)p[1]))
		{
			const char *br = strchr(p, '}');

			// A reference without a closing brace ends the scan, as no reliable constant can
			// follow it.
			p = (nullptr != br ? br + 1 : p + strlen(p));
			continue;
		}

		if (0 == isdigit((unsigned char)*p))
		{
			p++;
			continue;
		}

		const char *start = p;
		bool dot = false;

		// A second point ends the number: "1.2.3" gives the constants 1.2 and 3.
		for (; 0 != isdigit((unsigned char)*p) || ('.' == *p && !dot); p++)
		{
			if ('.' == *p)
				dot = true;
		}

		if ('A' <= *p && 'Z' >= *p)
			p++;

		constants.emplace_back(start, (size_t)(p - start));

		// The test keeps the scan from stepping over the terminator when a constant stands last.
		if ('\0' != *p)
			p++;
	}

	vrl_free(expression);

	for (p = *data; '\0' != *p; p++)
	{
		if ('$' == *p && '1' <= p[1] && '9' >= p[1])
		{
			size_t index = (size_t)(p[1] - '1');

			// A reference beyond the last constant is dropped with nothing in its place: with two
			// constants, "over $1 on $3" loses the $3. A dollar sign not followed by 1 to 9 is
			// kept.
			if (index < constants.size())
				out.append(constants[index]);

			p++;
			continue;
		}

		out.push_back(*p);
	}

	vrl_free(*data);
	*data = vrl_strdup(nullptr, out.c_str());
}

/* texts of these contexts can be credentials (poller item fields, scripts, web scenario
 * fields, alert parameters): the log shows them masked */
static const char *loggable(const char *text, int macro_type)
{
	// New contexts fall to the default and are logged in clear, so a context whose text can hold a
	// password has to be added to the masked cases.
	switch (macro_type)
	{
		case VRL_MACRO_CTX_COMMON:
		case VRL_MACRO_CTX_ITEM_PARAMS:
		case VRL_MACRO_CTX_SCRIPT:
		case VRL_MACRO_CTX_WEB_FIELD:
		case VRL_MACRO_CTX_ALERT:
			return "******";
		default:
			return text;
	}
}

/*
 * A value of a built-in macro as it goes into a command: without the characters that
 * would let it end a quoted text, start another command, a substitution or a
 * redirection, or a new line, whatever quotes of the command's own stand around it (a
 * here-document or a second shell reading the text again included).  Everything else
 * stays, so a plain value is inserted as it is.
 */
static void strip_command_chars(std::string &value)
{
	value.erase(std::remove_if(value.begin(), value.end(), [](char c)
	{
		// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
		// negative and would be removed as control characters. Spaces are kept, so "web1; up"
		// becomes "web1 up".
		return 0x20 > (unsigned char)c || 0x7f == c || nullptr != strchr("`$\\'\";&|<>()", c);
	}), value.end());
}

/* the engine; with command set the values of built-in macros lose the characters that
 * a shell acts on, while user macros, the administrator's own text, go in as stored */
static int substitute_macros(const uint64_t *actionid, const struct vrl_db_event_t *event,
		const struct vrl_db_event_t *r_event, const uint64_t *userid, const uint64_t *hostid,
		const vrl_dc_host_t *dc_host, const vrl_dc_item_t *dc_item, const struct vrl_db_alert_t *alert,
		vrl_hashset_t *um_cache, char **data, int macro_type, char *error, size_t maxerrlen, bool command)
{
	// Both public entry points come through here and are logged under this one name.
	const char *__function_name = "substitute_simple_macros";
	macro_call_t call;
	std::string out;
	const char *text, *p, *copied;
	int ret = SUCCEED;

	if (nullptr == data || nullptr == *data || '\0' == **data)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() data:EMPTY", __function_name);
		return SUCCEED;
	}

	/* commands may carry credentials through user macros */
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() data:'%s'", __function_name, command ? "******" :
			loggable(*data, macro_type));

	// The record borrows the caller's pointers for the length of this call. Its host list starts
	// unknown and is filled by the first user macro that needs it.
	call.actionid = actionid;
	call.event = event;
	call.r_event = r_event;
	call.userid = userid;
	call.hostid = hostid;
	call.dc_host = dc_host;
	call.dc_item = dc_item;
	call.um_cache = um_cache;
	call.alert = alert;
	call.macro_type = macro_type;
	call.error = error;
	call.maxerrlen = maxerrlen;

	// Must come before text is taken from *data, because this step can free the string and put a
	// new one there.
	if (VRL_MACRO_CTX_TRIGGER_NAME == macro_type && nullptr != event && VRL_EVENT_OBJECT_TRIGGER == event->object)
		substitute_trigger_name_constants(event, data);

	// The input is not altered during the scan. The part before copied is already represented in
	// out; the part from copied to p has been looked at but not yet written.
	text = copied = *data;

	// For "Host {HOST.HOST} is {X}" the first brace is at 5 and its end at 15: "Host " and the
	// value go to out, and copied and p move to 16. {X} is unknown and is passed over, and the
	// tail " is {X}" is appended after the loop.
	for (p = strchr(text, '{'); nullptr != p; p = strchr(p, '{'))
	{
		std::string macro, value;
		macro_outcome outcome;
		const char *end;
		int user_macro = 0;

		if ('$' == p[1])
		{
			int macro_r, context_l, context_r;

			if (SUCCEED != vrl_user_macro_parse(p, &macro_r, &context_l, &context_r))
			{
				p++;
				continue;
			}

			// User macros are measured by their own parser because a context may itself contain
			// "}", where a search for the first brace would stop too early.
			end = p + macro_r;
			macro.assign(p, (size_t)(end - p + 1));
			user_macro = 1;
			outcome = resolve_user_macro(call, macro.c_str(), value);
		}
		else
		{
			int indexed = 0, N_functionid = 1;

			// With no "}" left no later macro can be complete either, so the scan ends.
			if (nullptr == (end = strchr(p + 1, '}')))
				break;

			/* a function reference {12345} of a trigger expression: no macro is only digits */
			if (end > p + 1 && (size_t)(end - p - 1) == strspn(p + 1, "0123456789"))
			{
				p++;
				continue;
			}

			macro.assign(p, (size_t)(end - p + 1));

			/* {HOST.IP2}: an indexed macro with the digit before its closing brace */
			if ('1' <= end[-1] && '9' >= end[-1] && end - 1 > p + 1)
			{
				// Drops the digit and the brace and closes the name again. A name that may not
				// carry an index keeps its digit: {TRIGGER.ID2} is looked up as it stands and is
				// in no list.
				std::string base = macro.substr(0, macro.size() - 2) + "}";

				if (SUCCEED == vrl_macro_is_indexed(base.c_str(), base.size()))
				{
					N_functionid = end[-1] - '0';
					macro = base;
					indexed = 1;
				}
			}

			outcome = resolve_builtin_macro(call, macro, N_functionid, indexed, value);

			// Built-in macros go first. For {{HOST.HOST}:key.last()} the first "}" belongs to the
			// inner reference, so the name cut out above is {{HOST.HOST}, which is unknown. Only
			// then is the text read from p as a function macro, which moves end to the real
			// closing brace.
			if (macro_outcome::none == outcome && SUCCEED == function_macros_allowed(call))
			{
				outcome = resolve_function_macro(current_event(macro_type, event, r_event), p, &end, value);

				if (macro_outcome::none != outcome)
					macro.assign(p, (size_t)(end - p + 1));
			}
		}

		if (macro_outcome::none == outcome)
		{
			// Moves on by one character and not past end, so that a macro inside an unknown one is
			// found: in "{x {HOST.HOST}}" the outer text is unknown and the scan goes on to
			// {HOST.HOST}.
			p++;
			continue;
		}

		if (macro_outcome::failed == outcome)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot resolve macro '%s'", macro.c_str());
			value = VRL_MACRO_UNKNOWN;
		}
		else if (1 == user_macro && (VRL_MACRO_CTX_ITEM_FORMULA == macro_type ||
				VRL_MACRO_CTX_TRIGGER_EXPRESSION == macro_type) && SUCCEED != is_double_suffix(value.c_str()))
		{
			// Formulas and expressions are calculated later, so a user macro has to be a number,
			// with an optional suffix. The first one that is not ends the scan with FAIL.
			// Replacements made before it are still written back, so after FAIL the caller may
			// hold a partly expanded text.
			if (nullptr != error)
				vrl_snprintf(error, maxerrlen, "Macro '%s' value is not numeric", macro.c_str());

			ret = FAIL;
			break;
		}

		if (command && 0 == user_macro)
			strip_command_chars(value);

		// Writes the plain stretch before the macro, then the value, and continues behind the
		// macro. The value goes to out alone and is not scanned, so a brace in it starts no new
		// macro.
		out.append(copied, (size_t)(p - copied));
		out.append(value);
		copied = p = end + 1;
	}

	// A replaced macro is not empty, so copied has moved exactly when something was replaced.
	// Otherwise *data keeps its pointer; when it was replaced, pointers the caller held into the
	// old string are invalid.
	if (copied != text)
	{
		out.append(copied);
		vrl_free(*data);
		*data = vrl_strdup(nullptr, out.c_str());
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End %s() data:'%s'", __function_name, command ? "******" :
			loggable(*data, macro_type));

	return ret;
}

int substitute_simple_macros(const uint64_t *actionid, const struct vrl_db_event_t *event,
		const struct vrl_db_event_t *r_event, const uint64_t *userid, const uint64_t *hostid,
		const vrl_dc_host_t *dc_host, const vrl_dc_item_t *dc_item, const struct vrl_db_alert_t *alert,
		vrl_hashset_t *um_cache, char **data, int macro_type, char *error, size_t maxerrlen)
{
	return substitute_macros(actionid, event, r_event, userid, hostid, dc_host, dc_item, alert, um_cache, data,
			macro_type, error, maxerrlen, false);
}

int substitute_command_macros(const uint64_t *actionid, const struct vrl_db_event_t *event,
		const vrl_dc_host_t *dc_host, const vrl_dc_item_t *dc_item, char **data, int macro_type, int command)
{
	// No recovery event, user, host id or alert is passed on, so contexts that need one of them
	// find no value. There is no error buffer either: a failure shows in the return code alone.
	// With command 0 the result is that of substitute_simple_macros with the same arguments.
	return substitute_macros(actionid, event, nullptr, nullptr, nullptr, dc_host, dc_item, nullptr, nullptr, data,
			macro_type, nullptr, 0, 0 != command);
}

/******************************************************************************
 * low-level discovery macros                                                 *
 ******************************************************************************/

/*
 * The host part of a function macro as the macro engine reads it: a {HOST.HOST} or
 * {HOSTNAME} reference with an optional index, or a host name.
 */
static int skip_function_macro_host(const char **p)
{
	int N;

	// Tries the reference before the plain name, in the same order as resolve_function_macro, so
	// that both accept the same hosts. Just the position is needed here, so the index and the name
	// are discarded.
	if (SUCCEED == parse_reference(p, "{HOST.HOST}", "{HOSTNAME}", &N))
		return SUCCEED;

	return parse_host(p, nullptr);
}

int substitute_discovery_macros(char **data, const struct vrl_json_parse *jp_row, int flags, char *error,
		size_t max_error_len)
{
	const char *__function_name = "substitute_discovery_macros";
	std::string out;
	char *replace_to = nullptr;
	size_t replace_to_alloc = 0, pos = 0, copied = 0;
	int ret = SUCCEED;

	// Positions are offsets into the unchanged input. Three forms are handled: {#MACRO} is
	// replaced by its value in the row, {$MACRO:context} has its context expanded, and with
	// VRL_LLD_MACRO_FUNCTIONS the key parameters of a function macro are expanded.
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() data:'%s'", __function_name, *data);

	for (const char *text = *data; nullptr != strchr(text + pos, '{');)
	{
		size_t l = (size_t)(strchr(text + pos, '{') - text), r;

		// Set before the text is examined, so that each continue below that does not set pos goes
		// on with the character after this brace. Without it such a continue would find the same
		// brace again and loop forever.
		pos = l + 1;

		if ('#' == text[l + 1])
		{
			for (r = l + 2; SUCCEED == is_macro_char((unsigned char)text[r]); r++)
				;

			// A character that is not allowed in a name comes before the brace, so this is no
			// discovery macro.
			if ('}' != text[r])
				continue;

			std::string macro(text + l, r - l + 1);

			// The buffer is reused and grown from macro to macro and freed once at the end. The
			// look-up uses the full name with braces, as the row stores it.
			if (SUCCEED != vrl_json_value_by_name_dyn(jp_row, macro.c_str(), &replace_to, &replace_to_alloc))
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() cannot substitute macro \"%s\": not found in value set",
						__function_name, macro.c_str());

				// A number is required here, so a missing value is an error. Without the flag the
				// macro stays in the text and the scan continues behind it.
				if (0 != (flags & VRL_LLD_MACRO_NUMERIC))
				{
					if (nullptr != error)
						vrl_snprintf(error, max_error_len, "no value for macro \"%s\"", macro.c_str());

					ret = FAIL;
					break;
				}

				pos = r + 1;
				continue;
			}

			if (0 != (flags & VRL_LLD_MACRO_NUMERIC) && SUCCEED != is_double_suffix(replace_to))
			{
				if (nullptr != error)
					vrl_snprintf(error, max_error_len, "macro \"%s\" value is not numeric", macro.c_str());

				ret = FAIL;
				break;
			}

			// For "disk {#FSNAME}" and the value /var, l is 5 and r is 13: "disk " and /var are
			// written and the scan goes on at 14.
			out.append(text + copied, l - copied).append(replace_to);
			copied = pos = r + 1;
		}
		else if ('$' == text[l + 1] && 0 == (flags & VRL_LLD_MACRO_IN_CONTEXT))
		{
			int macro_r, context_l, context_r;

			if (SUCCEED != vrl_user_macro_parse(text + l, &macro_r, &context_l, &context_r))
				continue;

			pos = l + (size_t)macro_r + 1;

			// Offsets count from the opening brace, so 0 cannot be a real context position and
			// stands for a macro without context. pos is already behind the macro, which stays as
			// it is.
			if (0 == context_l)
				continue;

			char *context = vrl_user_macro_unquote_context_dyn(text + l + context_l, context_r - context_l + 1);
			// Remembered because the context is unquoted for the expansion and has to be written
			// back in the form it had.
			int quoted = ('"' == text[l + (size_t)context_l] ? 1 : 0);

			// The nested call gets VRL_LLD_MACRO_IN_CONTEXT alone: user macros inside a context
			// are not looked into again, and the numeric rule does not apply, since a context is a
			// text even in a numeric expression.
			if (SUCCEED != substitute_discovery_macros(&context, jp_row, VRL_LLD_MACRO_IN_CONTEXT, error,
					max_error_len))
			{
				vrl_free(context);
				ret = FAIL;
				break;
			}

			char *quoted_context = vrl_user_macro_quote_context_dyn(context, quoted);

			// The macro name up to the context is copied unchanged and only the context is new:
			// {$LOW:{#FS}} becomes {$LOW:/var} for the value /var. The closing brace is left to
			// the next copied stretch.
			out.append(text + copied, l + (size_t)context_l - copied).append(quoted_context);
			copied = l + (size_t)context_r + 1;

			vrl_free(quoted_context);
			vrl_free(context);
		}
		else if (0 != (flags & VRL_LLD_MACRO_FUNCTIONS))
		{
			const char *p = text + l + 1, *host_r;
			char *key = nullptr;

			if (SUCCEED != skip_function_macro_host(&p) || ':' != *p)
				continue;

			host_r = p++;

			if (SUCCEED != get_item_key(&p, &key))
				continue;

			const char *key_r = p;

			// The function is parsed for its shape alone, without taking its name or parameters. A
			// text that does not match to the closing brace is left, and the scan resumes just
			// after the opening one.
			if ('.' != *p++ || SUCCEED != parse_function(&p, nullptr, nullptr) || '}' != *p)
			{
				vrl_free(key);
				continue;
			}

			// Goes parameter by parameter so that the values are quoted as the key needs it. This
			// leads back into this function through replace_key_param with no flags, so function
			// macros are not followed further.
			substitute_key_macros(&key, nullptr, nullptr, jp_row, VRL_MACRO_CTX_ITEM_KEY, nullptr, 0);

			// Copies up to and including the colon and adds the expanded key. copied then stands
			// at the point after the old key, while pos is behind the closing brace: ".last()}" is
			// taken over later without being scanned.
			out.append(text + copied, (size_t)(host_r - text) + 1 - copied).append(key);
			copied = (size_t)(key_r - text);
			pos = (size_t)(p - text) + 1;

			vrl_free(key);
		}
	}

	// A replacement always moves copied beyond 0, since at least the macro itself lies before it.
	// This also runs after a failure, so the replacements made before the error are kept in *data.
	if (0 != copied)
	{
		out.append(*data + copied);
		vrl_free(*data);
		*data = vrl_strdup(nullptr, out.c_str());
	}

	vrl_free(replace_to);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s data:'%s'", __function_name, vrl_result_string(ret), *data);

	return ret;
}

/******************************************************************************
 * item keys and SNMP OIDs                                                    *
 ******************************************************************************/

struct replace_key_param_data_t
{
	// hostid serves OIDs and dc_item serves item keys, as the user macro resolver reads them by
	// context. When jp_row is set it takes precedence and neither of them is used.
	const uint64_t *hostid;
	const vrl_dc_item_t *dc_item;
	const struct vrl_json_parse *jp_row;
	int macro_type;
};

static char *replace_key_param(const char *data, int key_type, int level, int num, int quoted, void *cb_data)
{
	// Called for each part of a key or OID. Null means "leave this part as it is"; otherwise the
	// result is a new string that passes to the caller.
	const replace_key_param_data_t *rkp = (const replace_key_param_data_t *)cb_data;
	char *param;

	(void)num;

	/* the name of an item key is never expanded, and a part without "{" has nothing to expand */
	if ((0 == level && VRL_KEY_TYPE_ITEM == key_type) || nullptr == strchr(data, '{'))
		return nullptr;

	param = vrl_strdup(nullptr, data);

	// The quotes have to go before the expansion, so that the value is inserted into the bare
	// parameter and the whole is quoted again afterwards. Level 0 lies outside the brackets and
	// has no quoting.
	if (0 != level)
		unquote_key_param(param);

	if (nullptr != rkp->jp_row)
	{
		// No flags: a macro missing from the row stays in the parameter, and values need not be
		// numeric.
		substitute_discovery_macros(&param, rkp->jp_row, 0, nullptr, 0);
	}
	else
	{
		substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, rkp->hostid, nullptr, rkp->dc_item, nullptr,
				nullptr, &param, rkp->macro_type, nullptr, 0);
	}

	// The inserted value may contain a comma or a bracket that would be read as key syntax, so
	// quoting is decided anew on the expanded text, with the original quoting as a hint.
	if (0 != level)
		quote_key_param(&param, quoted);

	return param;
}

int substitute_key_macros(char **data, const uint64_t *hostid, const vrl_dc_item_t *dc_item,
		const struct vrl_json_parse *jp_row, int macro_type, char *error, size_t maxerrlen)
{
	const char *__function_name = "substitute_key_macros";
	replace_key_param_data_t rkp = {hostid, dc_item, jp_row, macro_type};
	int key_type, ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() data:'%s'", __function_name, loggable(*data, macro_type));

	// Just two contexts are accepted, and any other one ends the process. With a discovery row the
	// context merely chooses between key and OID syntax; without one it also selects the macros
	// and the host they come from.
	switch (macro_type)
	{
		case VRL_MACRO_CTX_ITEM_KEY:
			key_type = VRL_KEY_TYPE_ITEM;
			break;
		case VRL_MACRO_CTX_SNMP_OID:
			key_type = VRL_KEY_TYPE_OID;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
	}

	ret = replace_key_params_dyn(data, key_type, replace_key_param, &rkp, error, maxerrlen);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s data:'%s'", __function_name, vrl_result_string(ret), *data);

	return ret;
}
