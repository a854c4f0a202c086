// The macro engine's scanner and the contexts that resolve from the configuration
// cache: it finds built-in, indexed and user macros in a text, resolves each in the
// caller's context and rebuilds the text with the values (never rescanned).  Message,
// trigger, script, web and alert contexts resolve nothing yet and leave their macros.
#include "events/macros.h"
#include "cache/dbconfig.h"
#include "common/key.h"
#include "common/values.h"

#include <string>

/* the host_inventory column of each inventory macro, searched from the first row */
static const struct
{
	const char *macro;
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
	return strlen(name) == len && 0 == memcmp(name, macro, len) ? SUCCEED : FAIL;
}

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
 * resolution                                                                 *
 ******************************************************************************/

/* what the resolution of one macro gave */
enum class macro_outcome
{
	none,   /* not known here, or nothing to give: the macro stays */
	value,  /* replaced by the value */
	failed  /* replaced by *UNKNOWN* */
};

struct macro_call_t
{
	const uint64_t *hostid;
	const vrl_dc_host_t *dc_host;
	const vrl_dc_item_t *dc_item;
	int macro_type;
};

static int is_macro(const std::string &macro, const char *name)
{
	return macro == name ? SUCCEED : FAIL;
}

/* {HOST.IP}, {IPADDRESS}, {HOST.DNS}, {HOST.CONN} of an interface copy */
static macro_outcome interface_value(const std::string &macro, const vrl_dc_interface_t *interface,
		std::string &value)
{
	if (SUCCEED == is_macro(macro, "{HOST.IP}") || SUCCEED == is_macro(macro, "{IPADDRESS}"))
		value = interface->ip_orig;
	else if (SUCCEED == is_macro(macro, "{HOST.DNS}"))
		value = interface->dns_orig;
	else if (SUCCEED == is_macro(macro, "{HOST.CONN}"))
		value = (1 == interface->useip ? interface->ip_orig : interface->dns_orig);
	else
		return macro_outcome::none;

	return macro_outcome::value;
}

static int is_interface_macro(const std::string &macro)
{
	return SUCCEED == is_macro(macro, "{HOST.IP}") || SUCCEED == is_macro(macro, "{IPADDRESS}") ||
			SUCCEED == is_macro(macro, "{HOST.DNS}") || SUCCEED == is_macro(macro, "{HOST.CONN}") ?
			SUCCEED : FAIL;
}

/* {HOST.HOST}, {HOSTNAME} and {HOST.NAME} of a host copy */
static macro_outcome host_name_value(const std::string &macro, const vrl_dc_host_t *host, std::string &value)
{
	if (SUCCEED == is_macro(macro, "{HOST.HOST}") || SUCCEED == is_macro(macro, "{HOSTNAME}"))
		value = host->host;
	else if (SUCCEED == is_macro(macro, "{HOST.NAME}"))
		value = host->name;
	else
		return macro_outcome::none;

	return macro_outcome::value;
}

static macro_outcome user_macro_value(const char *macro, const uint64_t *hostids, int hostids_num,
		std::string &value)
{
	char *replace_to = nullptr;

	DCget_user_macro(hostids, hostids_num, macro, &replace_to);

	if (nullptr == replace_to)
		return macro_outcome::none;

	value = replace_to;
	vrl_free(replace_to);

	return macro_outcome::value;
}

static macro_outcome resolve_user_macro(const macro_call_t &call, const char *macro, std::string &value)
{
	switch (call.macro_type)
	{
		case VRL_MACRO_CTX_INTERFACE_ADDR:
		case VRL_MACRO_CTX_ITEM_FORMULA:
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
			return user_macro_value(macro, call.hostid, nullptr != call.hostid ? 1 : 0, value);
		default:
			return macro_outcome::none;
	}
}

static macro_outcome resolve_builtin_macro(const macro_call_t &call, const std::string &macro, int indexed,
		std::string &value)
{
	/* outside the trigger-based contexts an index is never honoured */
	if (1 == indexed)
		return macro_outcome::none;

	switch (call.macro_type)
	{
		case VRL_MACRO_CTX_INTERFACE_ADDR:
			if (nullptr == call.dc_host)
				return macro_outcome::none;

			if (SUCCEED == is_interface_macro(macro))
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
		case VRL_MACRO_CTX_ITEM_KEY:
		case VRL_MACRO_CTX_ITEM_PARAMS:
		case VRL_MACRO_CTX_LLD_FILTER:
			if (nullptr == call.dc_item)
				return macro_outcome::none;

			if (SUCCEED == is_interface_macro(macro))
			{
				if (0 == call.dc_item->interface.interfaceid)
					return macro_outcome::failed;

				return interface_value(macro, &call.dc_item->interface, value);
			}

			return host_name_value(macro, &call.dc_item->host, value);
		default:
			return macro_outcome::none;
	}
}

/* texts of these contexts can be credentials (poller item fields, scripts, web scenario
 * fields, alert parameters): the log shows them masked */
static const char *loggable(const char *text, int macro_type)
{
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

int substitute_simple_macros(const uint64_t *actionid, const struct vrl_db_event_t *event,
		const struct vrl_db_event_t *r_event, const uint64_t *userid, const uint64_t *hostid,
		const vrl_dc_host_t *dc_host, const vrl_dc_item_t *dc_item, const struct vrl_db_alert_t *alert,
		vrl_hashset_t *um_cache, char **data, int macro_type, char *error, size_t maxerrlen)
{
	const char *__function_name = "substitute_simple_macros";
	macro_call_t call = {hostid, dc_host, dc_item, macro_type};
	std::string out;
	const char *text, *p, *copied;
	int ret = SUCCEED;

	(void)actionid;
	(void)event;
	(void)r_event;
	(void)userid;
	(void)alert;
	(void)um_cache;

	if (nullptr == data || nullptr == *data || '\0' == **data)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() data:EMPTY", __function_name);
		return SUCCEED;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() data:'%s'", __function_name, loggable(*data, macro_type));

	text = copied = *data;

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

			end = p + macro_r;
			macro.assign(p, (size_t)(end - p + 1));
			user_macro = 1;
			outcome = resolve_user_macro(call, macro.c_str(), value);
		}
		else
		{
			int indexed = 0;

			if (nullptr == (end = strchr(p + 1, '}')))
				break;

			macro.assign(p, (size_t)(end - p + 1));

			/* {HOST.IP2}: an indexed macro with the digit before its closing brace */
			if ('1' <= end[-1] && '9' >= end[-1] && end - 1 > p + 1)
			{
				std::string base = macro.substr(0, macro.size() - 2) + "}";

				if (SUCCEED == vrl_macro_is_indexed(base.c_str(), base.size()))
				{
					macro = base;
					indexed = 1;
				}
			}

			outcome = resolve_builtin_macro(call, macro, indexed, value);
		}

		if (macro_outcome::none == outcome)
		{
			p++;
			continue;
		}

		if (macro_outcome::failed == outcome)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot resolve macro '%.*s'", (int)(end - p + 1), p);
			value = VRL_MACRO_UNKNOWN;
		}
		else if (1 == user_macro && (VRL_MACRO_CTX_ITEM_FORMULA == macro_type ||
				VRL_MACRO_CTX_TRIGGER_EXPRESSION == macro_type) && SUCCEED != is_double_suffix(value.c_str()))
		{
			if (nullptr != error)
				vrl_snprintf(error, maxerrlen, "Macro '%s' value is not numeric", macro.c_str());

			ret = FAIL;
			break;
		}

		out.append(copied, (size_t)(p - copied));
		out.append(value);
		copied = p = end + 1;
	}

	if (copied != text)
	{
		out.append(copied);
		vrl_free(*data);
		*data = vrl_strdup(nullptr, out.c_str());
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End %s() data:'%s'", __function_name, loggable(*data, macro_type));

	return ret;
}

/******************************************************************************
 * item keys and SNMP OIDs                                                    *
 ******************************************************************************/

#include "collect/sysinfo.h"

struct replace_key_param_data_t
{
	const uint64_t *hostid;
	const vrl_dc_item_t *dc_item;
	int macro_type;
};

static char *replace_key_param(const char *data, int key_type, int level, int num, int quoted, void *cb_data)
{
	const replace_key_param_data_t *rkp = (const replace_key_param_data_t *)cb_data;
	char *param;

	(void)num;

	/* the name of an item key is never expanded, and a part without "{" has nothing to expand */
	if ((0 == level && VRL_KEY_TYPE_ITEM == key_type) || nullptr == strchr(data, '{'))
		return nullptr;

	param = vrl_strdup(nullptr, data);

	if (0 != level)
		unquote_key_param(param);

	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, rkp->hostid, nullptr, rkp->dc_item, nullptr,
			nullptr, &param, rkp->macro_type, nullptr, 0);

	if (0 != level)
		quote_key_param(&param, quoted);

	return param;
}

int substitute_key_macros(char **data, const uint64_t *hostid, const vrl_dc_item_t *dc_item,
		const struct vrl_json_parse *jp_row, int macro_type, char *error, size_t maxerrlen)
{
	const char *__function_name = "substitute_key_macros";
	replace_key_param_data_t rkp = {hostid, dc_item, macro_type};
	int key_type, ret;

	(void)jp_row;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() data:'%s'", __function_name, loggable(*data, macro_type));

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
