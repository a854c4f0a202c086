// Copy-out records of the configuration cache: the builders that fill host, interface,
// item, trigger and function copies under the lock, the locked lookups every process
// uses, the few setters that write state back, the delta-item exchange of the history
// synchronisation and the trigger locks of history syncers and timers.  No caller keeps
// a pointer into the cache: everything handed out is a copy.
#include "cache/dbconfig_local.h"
#include "common/strpool.h"
#include "common/key.h"
#include "common/values.h"

#include <algorithm>
#include <string>
#include <vector>

/******************************************************************************
 * copy builders                                                              *
 ******************************************************************************/

static void dc_get_host_psk(vrl_dc_host_t *dst_host, const vrl_cached_host_t *src_host)
{
	// A host without a PSK record has a null pointer here. Both texts are then set to empty
	// strings, so a record that is reused for another host can't keep the identity or the key of
	// the host it held before.
	if (nullptr != src_host->tls_dc_psk)
	{
		vrl_strlcpy(dst_host->tls_psk_identity, src_host->tls_dc_psk->tls_psk_identity,
				sizeof(dst_host->tls_psk_identity));
		vrl_strlcpy(dst_host->tls_psk, src_host->tls_dc_psk->tls_psk, sizeof(dst_host->tls_psk));
	}
	else
	{
		*dst_host->tls_psk_identity = '\0';
		*dst_host->tls_psk = '\0';
	}
}

/* the fields of the host record itself; DCget_host adds its IPMI and inventory records */
static void dc_get_host_fields(vrl_dc_host_t *dst_host, const vrl_cached_host_t *src_host)
{
	// The fixed-size texts go through vrl_strlcpy with the size of the destination, so a longer
	// source is cut and still terminated. Nothing in this part allocates memory. A member added to
	// both host records has to be added here as well, because the full copy and the repeated copy
	// of a host both take their own fields from this function.
	dst_host->hostid = src_host->hostid;
	dst_host->proxy_hostid = src_host->proxy_hostid;
	vrl_strlcpy(dst_host->host, src_host->host, sizeof(dst_host->host));
	vrl_strlcpy(dst_host->name, src_host->name, sizeof(dst_host->name));
	dst_host->maintenance_status = src_host->maintenance_status;
	dst_host->maintenance_type = src_host->maintenance_type;
	dst_host->maintenance_from = src_host->maintenance_from;
	dst_host->errors_from = src_host->errors_from;
	dst_host->available = src_host->available;
	dst_host->disable_until = src_host->disable_until;
	dst_host->snmp_errors_from = src_host->snmp_errors_from;
	dst_host->snmp_available = src_host->snmp_available;
	dst_host->snmp_disable_until = src_host->snmp_disable_until;
	dst_host->ipmi_errors_from = src_host->ipmi_errors_from;
	dst_host->ipmi_available = src_host->ipmi_available;
	dst_host->ipmi_disable_until = src_host->ipmi_disable_until;
	dst_host->jmx_errors_from = src_host->jmx_errors_from;
	dst_host->jmx_available = src_host->jmx_available;
	dst_host->jmx_disable_until = src_host->jmx_disable_until;
	dst_host->status = src_host->status;
	dst_host->tls_connect = src_host->tls_connect;
	dst_host->tls_accept = src_host->tls_accept;
	vrl_strlcpy(dst_host->tls_issuer, src_host->tls_issuer, sizeof(dst_host->tls_issuer));
	vrl_strlcpy(dst_host->tls_subject, src_host->tls_subject, sizeof(dst_host->tls_subject));
	dc_get_host_psk(dst_host, src_host);
	vrl_strlcpy(dst_host->error, src_host->error, sizeof(dst_host->error));
	vrl_strlcpy(dst_host->snmp_error, src_host->snmp_error, sizeof(dst_host->snmp_error));
	vrl_strlcpy(dst_host->ipmi_error, src_host->ipmi_error, sizeof(dst_host->ipmi_error));
	vrl_strlcpy(dst_host->jmx_error, src_host->jmx_error, sizeof(dst_host->jmx_error));
}

void DCget_host(vrl_dc_host_t *dst_host, const vrl_cached_host_t *src_host)
{
	// Searches config_cache without locking, so the cache lock must already be held. The host's
	// own fields come first, then two lookups by hostid add the records kept in separate hashsets.
	// Each lookup has a fallback, which leaves the IPMI and inventory members defined for a host
	// that has neither record.
	const vrl_cached_ipmihost_t *ipmihost;
	const vrl_cached_host_inventory_t *inventory;

	dc_get_host_fields(dst_host, src_host);

	if (nullptr != (ipmihost = (const vrl_cached_ipmihost_t *)vrl_hashset_search(&config_cache->ipmihosts,
			&src_host->hostid)))
	{
		dst_host->ipmi_authtype = ipmihost->ipmi_authtype;
		dst_host->ipmi_privilege = ipmihost->ipmi_privilege;
		vrl_strlcpy(dst_host->ipmi_username, ipmihost->ipmi_username, sizeof(dst_host->ipmi_username));
		vrl_strlcpy(dst_host->ipmi_password, ipmihost->ipmi_password, sizeof(dst_host->ipmi_password));
	}
	else
	{
		// These defaults stand in for a missing IPMI record. They are written explicitly because
		// the destination may be memory straight from an allocation, where leftover bytes would
		// otherwise pass for settings.
		dst_host->ipmi_authtype = 0;
		dst_host->ipmi_privilege = 2;
		*dst_host->ipmi_username = '\0';
		*dst_host->ipmi_password = '\0';
	}

	if (nullptr != (inventory = (const vrl_cached_host_inventory_t *)vrl_hashset_search(
			&config_cache->host_inventories, &src_host->hostid)))
	{
		dst_host->inventory_mode = inventory->inventory_mode;
	}
	else
		dst_host->inventory_mode = HOST_INVENTORY_DISABLED;
}

/* the IPMI and inventory members of a host as an earlier copy of it has them */
static void dc_get_host_records_again(vrl_dc_host_t *dst_host, const vrl_dc_host_t *earlier)
{
	// This list has to match what DCget_host takes from the IPMI and inventory hashsets. If a
	// member is added there and not here, the first item of a host gets it and the items of the
	// same host that follow don't.
	dst_host->ipmi_authtype = earlier->ipmi_authtype;
	dst_host->ipmi_privilege = earlier->ipmi_privilege;
	vrl_strlcpy(dst_host->ipmi_username, earlier->ipmi_username, sizeof(dst_host->ipmi_username));
	vrl_strlcpy(dst_host->ipmi_password, earlier->ipmi_password, sizeof(dst_host->ipmi_password));
	dst_host->inventory_mode = earlier->inventory_mode;
}

/* a host copied once more in the same lock: its IPMI and inventory records come from the
 * earlier copy instead of two more lookups */
static void dc_get_host_again(vrl_dc_host_t *dst_host, const vrl_cached_host_t *src_host,
		const vrl_dc_host_t *earlier)
{
	// The earlier copy must belong to the same host and must have been filled under the lock that
	// is still held; otherwise the record would mix the fields of one host or moment with the IPMI
	// and inventory data of another.
	dc_get_host_fields(dst_host, src_host);
	dc_get_host_records_again(dst_host, earlier);
}

void DCget_interface(vrl_dc_interface_t *dst_interface, const vrl_cached_interface_t *src_interface)
{
	// A null source is a valid input and stands for an item without an interface. It gives id 0,
	// empty texts and the unknown type, with useip 1, so that addr below points at an empty string
	// instead of at nothing.
	if (nullptr != src_interface)
	{
		dst_interface->interfaceid = src_interface->interfaceid;
		vrl_strlcpy(dst_interface->ip_orig, src_interface->ip, sizeof(dst_interface->ip_orig));
		vrl_strlcpy(dst_interface->dns_orig, src_interface->dns, sizeof(dst_interface->dns_orig));
		vrl_strlcpy(dst_interface->port_orig, src_interface->port, sizeof(dst_interface->port_orig));
		dst_interface->useip = src_interface->useip;
		dst_interface->type = src_interface->type;
		dst_interface->main = src_interface->main;
	}
	else
	{
		dst_interface->interfaceid = 0;
		*dst_interface->ip_orig = '\0';
		*dst_interface->dns_orig = '\0';
		*dst_interface->port_orig = '\0';
		dst_interface->useip = 1;
		dst_interface->type = VRL_INTERFACE_TYPE_UNKNOWN;
		dst_interface->main = 0;
	}

	// addr points into this same record, at ip_orig or dns_orig. Copying or moving the finished
	// record bytewise leaves addr aimed at the old place, so it has to be set again afterwards.
	// The port text is in port_orig; the numeric port is left at 0 here.
	dst_interface->addr = (1 == dst_interface->useip ? dst_interface->ip_orig : dst_interface->dns_orig);
	dst_interface->port = 0;
}

template <typename T> static const T *find_by_itemid(vrl_hashset_t *hs, uint64_t itemid)
{
	// The hashset has to be one whose key is an item id and whose entries are of type T: the cast
	// is unchecked, so a wrong pairing compiles and reads foreign memory. The result is null when
	// the item has no such record, and it points into the cache, so it may be used only while the
	// lock is held.
	return (const T *)vrl_hashset_search(hs, &itemid);
}

/* the members every item has, with the value-type ones cleared */
static void dc_item_copy_own(vrl_dc_item_t *dst_item, const vrl_cached_item_t *src_item)
{
	// Used both by the full item copy and by the smaller history copy. It writes each of the four
	// pointers that DCconfig_clean_items releases (error, formula, units and params), so the
	// cleanup works on a record whichever of the two builders filled it.
	dst_item->itemid = src_item->itemid;
	dst_item->type = src_item->type;
	dst_item->data_type = src_item->data_type;
	dst_item->value_type = src_item->value_type;
	vrl_strlcpy(dst_item->key_orig, src_item->key, sizeof(dst_item->key_orig));
	dst_item->key = nullptr;
	dst_item->delay = src_item->delay;
	dst_item->nextcheck = src_item->nextcheck;
	dst_item->state = src_item->state;
	dst_item->lastclock = src_item->lastclock;
	dst_item->flags = src_item->flags;
	dst_item->lastlogsize = src_item->lastlogsize;
	dst_item->mtime = src_item->mtime;
	dst_item->history = src_item->history;
	dst_item->inventory_link = src_item->inventory_link;
	dst_item->valuemapid = src_item->valuemapid;
	dst_item->status = src_item->status;
	dst_item->unreachable = src_item->unreachable;
	dst_item->db_state = src_item->db_state;
	// The error text is a separate allocation owned by the copy, unlike key_orig, which is an
	// array inside the record. It is made for each item, so a successful copy has something to
	// release even when its type and value type add nothing.
	dst_item->error = vrl_strdup(nullptr, src_item->error);
	// These are the values for an item whose value type is neither numeric nor log. The value type
	// part overwrites them afterwards, so this clearing has to come before it; in the reverse
	// order the duplicated formula and units would be lost and leaked.
	dst_item->delta = 0;
	dst_item->multiplier = 0;
	dst_item->trends = 0;
	dst_item->formula = nullptr;
	dst_item->units = nullptr;
	dst_item->params = nullptr;
}

/* the members every item has, and the type-specific ones cleared so that they stay defined */
static void dc_item_copy_common(vrl_dc_item_t *dst_item, const vrl_cached_item_t *src_item)
{
	dc_item_copy_own(dst_item, src_item);

	/* the members of the other types stay defined */
	dst_item->authtype = 0;
	dst_item->snmpv3_securitylevel = 0;
	dst_item->snmpv3_authprotocol = 0;
	dst_item->snmpv3_privprotocol = 0;
	*dst_item->logtimefmt = '\0';
	*dst_item->trapper_hosts = '\0';
	*dst_item->ipmi_sensor = '\0';
	*dst_item->snmp_community_orig = '\0';
	*dst_item->snmp_oid_orig = '\0';
	*dst_item->snmpv3_securityname_orig = '\0';
	*dst_item->snmpv3_authpassphrase_orig = '\0';
	*dst_item->snmpv3_privpassphrase_orig = '\0';
	*dst_item->snmpv3_contextname_orig = '\0';
	*dst_item->username_orig = '\0';
	*dst_item->publickey_orig = '\0';
	*dst_item->privatekey_orig = '\0';
	*dst_item->password_orig = '\0';
	// The pointers without the _orig ending are left null by the builders, which fill just the
	// _orig arrays. DCconfig_clean_items doesn't release them, so code that gives them memory has
	// to free it itself.
	dst_item->snmp_community = nullptr;
	dst_item->snmp_oid = nullptr;
	dst_item->snmpv3_securityname = nullptr;
	dst_item->snmpv3_authpassphrase = nullptr;
	dst_item->snmpv3_privpassphrase = nullptr;
	dst_item->snmpv3_contextname = nullptr;
	dst_item->username = nullptr;
	dst_item->publickey = nullptr;
	dst_item->privatekey = nullptr;
	dst_item->password = nullptr;
	*dst_item->delay_flex = '\0';
}

/* the part of numeric items (an empty formula and units without a record) and of log items
 * (no time format without a record), from the records given */
static void dc_item_copy_value_records(vrl_dc_item_t *dst_item, unsigned char value_type,
		const vrl_cached_numitem_t *numitem, const char *logtimefmt)
{
	// Value types without a case here add nothing, so their items keep the zero numbers and null
	// pointers set by dc_item_copy_own.
	switch (value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
		case VRL_VALUE_TYPE_UINT:
			// For float and unsigned items both branches allocate formula and units, so a reader
			// of a numeric item may rely on non-null texts even when the numeric record is
			// missing. The numbers delta, multiplier and trends then stay 0.
			if (nullptr != numitem)
			{
				dst_item->delta = numitem->delta;
				dst_item->multiplier = numitem->multiplier;
				dst_item->trends = numitem->trends;
				dst_item->formula = vrl_strdup(nullptr, numitem->formula);
				dst_item->units = vrl_strdup(nullptr, numitem->units);
			}
			else
			{
				dst_item->formula = vrl_strdup(nullptr, "");
				dst_item->units = vrl_strdup(nullptr, "");
			}
			break;
		case VRL_VALUE_TYPE_LOG:
			if (nullptr != logtimefmt)
				vrl_strlcpy(dst_item->logtimefmt, logtimefmt, sizeof(dst_item->logtimefmt));
			break;
	}
}

/* the records of a value type's members */
static void dc_item_value_records(uint64_t itemid, unsigned char value_type, const vrl_cached_numitem_t **numitem,
		const char **logtimefmt)
{
	// Both outputs are set to null before the switch, so at most one of them is non-null on
	// return. They point into the cache and are not copies: the caller has to use them before the
	// lock is released.
	const vrl_cached_logitem_t *logitem;

	*numitem = nullptr;
	*logtimefmt = nullptr;

	switch (value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
		case VRL_VALUE_TYPE_UINT:
			*numitem = find_by_itemid<vrl_cached_numitem_t>(&config_cache->numitems, itemid);
			break;
		case VRL_VALUE_TYPE_LOG:
			if (nullptr != (logitem = find_by_itemid<vrl_cached_logitem_t>(&config_cache->logitems, itemid)))
				*logtimefmt = logitem->logtimefmt;
			break;
	}
}

static void dc_item_copy_value_type_part(vrl_dc_item_t *dst_item, uint64_t itemid, unsigned char value_type)
{
	const vrl_cached_numitem_t *numitem;
	const char *logtimefmt;

	// The lookup and the copying are separate steps with the value type passed to both, so that
	// the record found and the members filled belong together. Both steps run inside the lock of
	// the outer caller.
	dc_item_value_records(itemid, value_type, &numitem, &logtimefmt);
	dc_item_copy_value_records(dst_item, value_type, numitem, logtimefmt);
}

static void dc_item_copy_snmp(vrl_dc_item_t *dst_item, uint64_t itemid)
{
	const vrl_cached_snmpitem_t *snmpitem;

	// Without an SNMP record the function leaves the destination as it is. That works because
	// dc_item_copy_common has already emptied these texts and zeroed the level and protocols, so
	// it must run first.
	if (nullptr == (snmpitem = find_by_itemid<vrl_cached_snmpitem_t>(&config_cache->snmpitems, itemid)))
		return;

	vrl_strlcpy(dst_item->snmp_community_orig, snmpitem->snmp_community, sizeof(dst_item->snmp_community_orig));
	vrl_strlcpy(dst_item->snmp_oid_orig, snmpitem->snmp_oid, sizeof(dst_item->snmp_oid_orig));
	vrl_strlcpy(dst_item->snmpv3_securityname_orig, snmpitem->snmpv3_securityname,
			sizeof(dst_item->snmpv3_securityname_orig));
	dst_item->snmpv3_securitylevel = snmpitem->snmpv3_securitylevel;
	vrl_strlcpy(dst_item->snmpv3_authpassphrase_orig, snmpitem->snmpv3_authpassphrase,
			sizeof(dst_item->snmpv3_authpassphrase_orig));
	vrl_strlcpy(dst_item->snmpv3_privpassphrase_orig, snmpitem->snmpv3_privpassphrase,
			sizeof(dst_item->snmpv3_privpassphrase_orig));
	dst_item->snmpv3_authprotocol = snmpitem->snmpv3_authprotocol;
	dst_item->snmpv3_privprotocol = snmpitem->snmpv3_privprotocol;
	vrl_strlcpy(dst_item->snmpv3_contextname_orig, snmpitem->snmpv3_contextname,
			sizeof(dst_item->snmpv3_contextname_orig));
}

static void dc_item_copy_credentials(vrl_dc_item_t *dst_item, const char *username, const char *password)
{
	// Shared by the simple, JMX, database, SSH and telnet items, whose records each hold a user
	// name and a password. The texts go into the _orig arrays, cut to their size if needed.
	vrl_strlcpy(dst_item->username_orig, username, sizeof(dst_item->username_orig));
	vrl_strlcpy(dst_item->password_orig, password, sizeof(dst_item->password_orig));
}

/* the part of the item's type; the types with parameters get "" when their record is missing */
static void dc_item_copy_type_part(vrl_dc_item_t *dst_item, uint64_t itemid, unsigned char type)
{
	// Relies on dc_item_copy_common having cleared the type-specific members, since each case
	// writes just its own. An item type without a case keeps all of them empty and params null. Of
	// the types handled here, database, SSH, telnet and calculated items end with an allocated
	// params, whether their record exists or not.
	switch (type)
	{
		// The three SNMP versions share one record type and one hashset, so the same copy serves
		// them all. A version that has no use for the community or the v3 texts still gets
		// whatever its record holds.
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
			dc_item_copy_snmp(dst_item, itemid);
			break;
		case VRL_ITEM_TYPE_TRAPPER:
		{
			const vrl_cached_trapitem_t *trapitem;

			if (nullptr != (trapitem = find_by_itemid<vrl_cached_trapitem_t>(&config_cache->trapitems, itemid)))
				vrl_strlcpy(dst_item->trapper_hosts, trapitem->trapper_hosts, sizeof(dst_item->trapper_hosts));
			break;
		}
		case VRL_ITEM_TYPE_SIMPLE:
		{
			const vrl_cached_simpleitem_t *simpleitem;

			if (nullptr != (simpleitem = find_by_itemid<vrl_cached_simpleitem_t>(&config_cache->simpleitems,
					itemid)))
			{
				dc_item_copy_credentials(dst_item, simpleitem->username, simpleitem->password);
			}
			break;
		}
		case VRL_ITEM_TYPE_JMX:
		{
			const vrl_cached_jmxitem_t *jmxitem;

			if (nullptr != (jmxitem = find_by_itemid<vrl_cached_jmxitem_t>(&config_cache->jmxitems, itemid)))
				dc_item_copy_credentials(dst_item, jmxitem->username, jmxitem->password);
			break;
		}
		case VRL_ITEM_TYPE_DB_MONITOR:
		{
			const vrl_cached_dbitem_t *dbitem;

			if (nullptr != (dbitem = find_by_itemid<vrl_cached_dbitem_t>(&config_cache->dbitems, itemid)))
			{
				// params is duplicated on the heap while the credentials go into arrays of the
				// record, which is why DCconfig_clean_items frees params and leaves the
				// credentials alone.
				dst_item->params = vrl_strdup(nullptr, dbitem->params);
				dc_item_copy_credentials(dst_item, dbitem->username, dbitem->password);
			}
			else
				dst_item->params = vrl_strdup(nullptr, "");
			break;
		}
		case VRL_ITEM_TYPE_IPMI:
		{
			const vrl_cached_ipmiitem_t *ipmiitem;

			if (nullptr != (ipmiitem = find_by_itemid<vrl_cached_ipmiitem_t>(&config_cache->ipmiitems, itemid)))
				vrl_strlcpy(dst_item->ipmi_sensor, ipmiitem->ipmi_sensor, sizeof(dst_item->ipmi_sensor));
			break;
		}
		case VRL_ITEM_TYPE_SSH:
		{
			const vrl_cached_sshitem_t *sshitem;

			if (nullptr != (sshitem = find_by_itemid<vrl_cached_sshitem_t>(&config_cache->sshitems, itemid)))
			{
				dst_item->authtype = sshitem->authtype;
				dc_item_copy_credentials(dst_item, sshitem->username, sshitem->password);
				vrl_strlcpy(dst_item->publickey_orig, sshitem->publickey, sizeof(dst_item->publickey_orig));
				vrl_strlcpy(dst_item->privatekey_orig, sshitem->privatekey, sizeof(dst_item->privatekey_orig));
				dst_item->params = vrl_strdup(nullptr, sshitem->params);
			}
			else
				dst_item->params = vrl_strdup(nullptr, "");
			break;
		}
		case VRL_ITEM_TYPE_TELNET:
		{
			const vrl_cached_telnetitem_t *telnetitem;

			if (nullptr != (telnetitem = find_by_itemid<vrl_cached_telnetitem_t>(&config_cache->telnetitems,
					itemid)))
			{
				dc_item_copy_credentials(dst_item, telnetitem->username, telnetitem->password);
				dst_item->params = vrl_strdup(nullptr, telnetitem->params);
			}
			else
				dst_item->params = vrl_strdup(nullptr, "");
			break;
		}
		case VRL_ITEM_TYPE_CALCULATED:
		{
			const vrl_cached_calcitem_t *calcitem;

			if (nullptr != (calcitem = find_by_itemid<vrl_cached_calcitem_t>(&config_cache->calcitems, itemid)))
				dst_item->params = vrl_strdup(nullptr, calcitem->params);
			else
				dst_item->params = vrl_strdup(nullptr, "");
			break;
		}
	}
}

/* the members of an item that its values need: those every item has and those of its
 * value type; the type's members, the flexible intervals and the interface stay empty */
static void dc_get_item_value_part(vrl_dc_item_t *dst_item, const vrl_cached_item_t *src_item)
{
	// The order matters: the common part clears formula, units and the time format, and the value
	// type part then fills them. Swapped, the clearing would wipe the values just copied and drop
	// the allocated texts.
	dc_item_copy_common(dst_item, src_item);
	dc_item_copy_value_type_part(dst_item, src_item->itemid, src_item->value_type);
}

void DCget_item(vrl_dc_item_t *dst_item, const vrl_cached_item_t *src_item)
{
	// Fills the item and its interface but not the host member, which each caller fills separately
	// with DCget_host or a repeated host copy. The cache lock must be held, because up to five
	// hashsets are consulted by item id or interface id.
	const vrl_cached_interface_t *interface = nullptr;
	const vrl_cached_flexitem_t *flexitem;

	dc_get_item_value_part(dst_item, src_item);

	if (nullptr != (flexitem = find_by_itemid<vrl_cached_flexitem_t>(&config_cache->flexitems, src_item->itemid)))
		vrl_strlcpy(dst_item->delay_flex, flexitem->delay_flex, sizeof(dst_item->delay_flex));

	dc_item_copy_type_part(dst_item, src_item->itemid, src_item->type);

	// Interface id 0 means that the item has none, so no search is made. That case and an id that
	// isn't in the cache both leave the pointer null, and DCget_interface then writes its empty
	// interface of unknown type.
	if (0 != src_item->interfaceid)
	{
		interface = (const vrl_cached_interface_t *)vrl_hashset_search(&config_cache->interfaces,
				&src_item->interfaceid);
	}

	// Has to run before the port override that follows, because it writes port_orig itself. If an
	// interface has port 161 and the SNMP item has its own port 1161, the copy ends with 1161;
	// done the other way round it would end with 161.
	DCget_interface(&dst_item->interface, interface);

	/* an SNMP item's own port overrides its interface's */
	if (SUCCEED == is_snmp_type(src_item->type) && '\0' != *src_item->port)
		vrl_strlcpy(dst_item->interface.port_orig, src_item->port, sizeof(dst_item->interface.port_orig));
}

void DCget_trigger(vrl_dc_trigger_t *dst_trigger, const vrl_cached_trigger_t *src_trigger)
{
	// The description, expression and error are heap duplicates that belong to the copy and are
	// released by DCclean_trigger. The record itself isn't allocated here: it may lie in an array
	// or inside a hashset entry.
	dst_trigger->triggerid = src_trigger->triggerid;
	dst_trigger->description = vrl_strdup(nullptr, src_trigger->description);
	dst_trigger->expression_orig = vrl_strdup(nullptr, src_trigger->expression);
	dst_trigger->error = vrl_strdup(nullptr, src_trigger->error);
	// The expression pointer starts null and isn't released by DCclean_trigger, so code that fills
	// it must free it. new_error also starts null, but that one is released there.
	dst_trigger->expression = nullptr;
	dst_trigger->new_error = nullptr;
	// The zero time marks a trigger that no value has reached yet.
	// DCconfig_get_triggers_by_itemids depends on it: any later timestamp compares greater than
	// 0.0 and replaces it.
	dst_trigger->timespec.sec = 0;
	dst_trigger->timespec.ns = 0;
	dst_trigger->lastchange = src_trigger->lastchange;
	dst_trigger->topoindex = src_trigger->topoindex;
	dst_trigger->priority = src_trigger->priority;
	dst_trigger->type = src_trigger->type;
	dst_trigger->value = src_trigger->value;
	dst_trigger->state = src_trigger->state;
	dst_trigger->new_value = VRL_TRIGGER_VALUE_UNKNOWN;
	dst_trigger->status = src_trigger->status;
}

/******************************************************************************
 * locked lookups                                                             *
 ******************************************************************************/

int DCget_host_by_hostid(vrl_dc_host_t *host, uint64_t hostid)
{
	// When the id is unknown the function returns FAIL and leaves the caller's record untouched,
	// so its contents must not be read without checking the result.
	const vrl_cached_host_t *dc_host;
	int ret = FAIL;

	LOCK_CACHE;

	if (nullptr != (dc_host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &hostid)))
	{
		DCget_host(host, dc_host);
		ret = SUCCEED;
	}

	UNLOCK_CACHE;

	return ret;
}

int DCconfig_get_interface_by_type(vrl_dc_interface_t *interface, uint64_t hostid, unsigned char type)
{
	const vrl_cached_interface_ht_t *interface_ht;
	vrl_cached_interface_ht_t key;
	int ret = FAIL;

	// The index is searched by host id and interface type together, and the entry found points to
	// the interface to copy. With no entry for the pair, the result is FAIL and the caller's
	// interface isn't written.
	key.hostid = hostid;
	key.type = type;

	LOCK_CACHE;

	if (nullptr != (interface_ht = (const vrl_cached_interface_ht_t *)vrl_hashset_search(
			&config_cache->interfaces_ht, &key)))
	{
		DCget_interface(interface, interface_ht->interface_ptr);
		ret = SUCCEED;
	}

	UNLOCK_CACHE;

	return ret;
}

/*
 * The lookup of item copies by id: under the lock, each item and its host, the host of the
 * item before taken again when it is the same (the ids come sorted, so a host's items
 * mostly follow each other).  copy(i, item, host, same_host) fills the i-th copy.
 */
template <typename copy_t>
static void dc_get_items_by_itemids(const uint64_t *itemids, int *errcodes, size_t num, copy_t copy)
{
	// host carries over from one round to the next. It is the host of the last item whose host was
	// looked up, or null before the first lookup and after a failed one. copy runs with the lock
	// held, so it must not call a function that takes this lock again.
	const vrl_cached_item_t *item;
	const vrl_cached_host_t *host = nullptr;
	dc_id_prefetch_t prefetch(itemids, num);

	LOCK_CACHE;

	for (size_t i = 0; i < num; i++)
	{
		prefetch.next(i, &config_cache->items, &config_cache->numitems);

		if (nullptr == (item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items, &itemids[i])))
		{
			// A failed entry is marked and its copy isn't touched, which may leave uninitialised
			// memory there. The clean functions therefore need the same errcodes to skip it. An
			// unknown item also leaves host unchanged, so the next item can still match it.
			errcodes[i] = FAIL;
			continue;
		}

		// For items on hosts 5, 5 and 7 this gives false, true, false, so two host lookups serve
		// three items. Unsorted ids still give right results, just with more lookups.
		bool same_host = (nullptr != host && host->hostid == item->hostid);

		// A failed search stores null in host, so the next item can't be matched to the missing
		// host and makes a search of its own.
		if (!same_host && nullptr == (host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts,
				&item->hostid)))
		{
			errcodes[i] = FAIL;
			continue;
		}

		copy(i, item, host, same_host);
		errcodes[i] = SUCCEED;
	}

	UNLOCK_CACHE;
}

void DCconfig_get_items_by_itemids(vrl_dc_item_t *items, const uint64_t *itemids, int *errcodes, size_t num)
{
	// The starting 0 isn't read before it is set: same_host is false until a host has been found,
	// and each time one is found a copy is made and its index stored. If item 0 is on host 5, item
	// 1 is unknown and item 2 is on host 5 again, item 2 takes the IPMI and inventory members from
	// items[0].
	size_t host_copy = 0; /* the copy of host made last */

	dc_get_items_by_itemids(itemids, errcodes, num, [&](size_t i, const vrl_cached_item_t *item,
			const vrl_cached_host_t *host, bool same_host)
	{
		if (same_host)
			dc_get_host_again(&items[i].host, host, &items[host_copy].host);
		else
			DCget_host(&items[i].host, host);

		host_copy = i;
		DCget_item(&items[i], item);
	});
}

/* the host of a key: the previous key's when the name is the same (pushed values come in
 * runs of one host), else a lookup */
static const vrl_cached_host_t *host_of_key(const vrl_host_key_t *keys, size_t i, const vrl_cached_host_t *last)
{
	const vrl_cached_host_name_t *host_name;
	vrl_cached_host_name_t name_key;

	// last must be the result for key i - 1, including a null one. A run of values for an unknown
	// host thus fails without repeating the search. Equal pointers settle the question before
	// strcmp is needed.
	if (0 != i && (keys[i].host == keys[i - 1].host || 0 == strcmp(keys[i].host, keys[i - 1].host)))
		return last;

	// The key borrows the caller's name without copying it, which is enough because it is used
	// just for this search.
	name_key.host = keys[i].host;

	if (nullptr == (host_name = (const vrl_cached_host_name_t *)vrl_hashset_search(&config_cache->hosts_h,
			&name_key)))
	{
		return nullptr;
	}

	return host_name->host_ptr;
}

void DCconfig_get_items_by_keys(vrl_dc_item_t *items, const vrl_host_key_t *keys, int *errcodes, size_t num)
{
	// host is both the result of one round and the input of the next, as host_of_key requires. It
	// must be assigned in each round, also when the host is unknown, or the following key of the
	// same name would be given the host of an older one.
	const vrl_cached_host_t *host = nullptr;
	const vrl_cached_item_hk_t *item_hk;

	LOCK_CACHE;

	for (size_t i = 0; i < num; i++)
	{
		vrl_cached_item_hk_t hk_key;

		if (nullptr == (host = host_of_key(keys, i, host)))
		{
			errcodes[i] = FAIL;
			continue;
		}

		// The key text is unique only together with its host, so the host has to be resolved
		// first. The key is matched as it was given, and hk_key just borrows it for the search.
		hk_key.hostid = host->hostid;
		hk_key.key = keys[i].key;

		if (nullptr == (item_hk = (const vrl_cached_item_hk_t *)vrl_hashset_search(&config_cache->items_hk,
				&hk_key)))
		{
			errcodes[i] = FAIL;
			continue;
		}

		// Both copies are needed, as DCget_item doesn't fill the host. The item copy allocates
		// memory, so the caller has to pass the array and these errcodes to DCconfig_clean_items.
		DCget_host(&items[i].host, host);
		DCget_item(&items[i], item_hk->item);
		errcodes[i] = SUCCEED;
	}

	UNLOCK_CACHE;
}

void DCconfig_get_pushed_items(vrl_dc_pushed_item_t *items, const vrl_host_key_t *keys, int *errcodes, size_t num)
{
	const vrl_cached_host_t *host = nullptr;

	LOCK_CACHE;

	for (size_t i = 0; i < num; i++)
	{
		// The lookup is the same as in DCconfig_get_items_by_keys, but the record filled is a
		// small one of plain values and one text array. No member is allocated here, so these
		// copies need no clean function.
		const vrl_cached_item_hk_t *item_hk;
		const vrl_cached_item_t *src;
		vrl_cached_item_hk_t hk_key;
		vrl_dc_pushed_item_t *dst = &items[i];

		if (nullptr == (host = host_of_key(keys, i, host)))
		{
			errcodes[i] = FAIL;
			continue;
		}

		hk_key.hostid = host->hostid;
		hk_key.key = keys[i].key;

		if (nullptr == (item_hk = (const vrl_cached_item_hk_t *)vrl_hashset_search(&config_cache->items_hk,
				&hk_key)))
		{
			errcodes[i] = FAIL;
			continue;
		}

		src = item_hk->item;

		dst->itemid = src->itemid;
		dst->hostid = host->hostid;
		dst->proxy_hostid = host->proxy_hostid;
		dst->maintenance_from = host->maintenance_from;
		dst->type = src->type;
		dst->data_type = src->data_type;
		dst->value_type = src->value_type;
		dst->flags = src->flags;
		dst->state = src->state;
		dst->status = src->status;
		dst->host_status = host->status;
		dst->maintenance_status = host->maintenance_status;
		dst->maintenance_type = host->maintenance_type;
		dst->tls_accept = host->tls_accept;
		// Tells just that a trapper item has a record in trapitems, not which hosts it lists. A
		// caller that needs the list itself has to fetch the full item copy.
		dst->has_trapper_hosts = (VRL_ITEM_TYPE_TRAPPER == src->type && nullptr !=
				find_by_itemid<vrl_cached_trapitem_t>(&config_cache->trapitems, src->itemid));
		*dst->logtimefmt = '\0';

		if (VRL_VALUE_TYPE_LOG == src->value_type)
		{
			const vrl_cached_logitem_t *logitem;

			if (nullptr != (logitem = find_by_itemid<vrl_cached_logitem_t>(&config_cache->logitems, src->itemid)))
				vrl_strlcpy(dst->logtimefmt, logitem->logtimefmt, sizeof(dst->logtimefmt));
		}

		errcodes[i] = SUCCEED;
	}

	UNLOCK_CACHE;
}

void DCconfig_get_triggers_by_triggerids(vrl_dc_trigger_t *triggers, const uint64_t *triggerids, int *errcode,
		size_t num)
{
	// Each trigger found gets its own allocated texts, so the same errcode array has to go to
	// DCconfig_clean_triggers afterwards. Entries marked FAIL are left unwritten. An id given
	// twice gives two independent copies.
	const vrl_cached_trigger_t *trigger;

	LOCK_CACHE;

	for (size_t i = 0; i < num; i++)
	{
		if (nullptr == (trigger = (const vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers,
				&triggerids[i])))
		{
			errcode[i] = FAIL;
			continue;
		}

		DCget_trigger(&triggers[i], trigger);
		errcode[i] = SUCCEED;
	}

	UNLOCK_CACHE;
}

static void DCget_function(vrl_dc_function_t *dst_function, const vrl_cached_function_t *src_function)
{
	// Both texts share one allocation, the parameter right behind the name. For "last" and "5" the
	// sizes are 5 and 2 with their terminators: 7 bytes are allocated and parameter points at
	// offset 5. Freeing function therefore frees both, and parameter must not be freed or
	// reallocated by itself.
	size_t sz_function = strlen(src_function->function) + 1;
	size_t sz_parameter = strlen(src_function->parameter) + 1;

	dst_function->functionid = src_function->functionid;
	dst_function->triggerid = src_function->triggerid;
	dst_function->itemid = src_function->itemid;
	dst_function->function = (char *)vrl_malloc(nullptr, sz_function + sz_parameter);
	dst_function->parameter = dst_function->function + sz_function;
	memcpy(dst_function->function, src_function->function, sz_function);
	memcpy(dst_function->parameter, src_function->parameter, sz_parameter);
}

void DCconfig_get_functions_by_functionids(vrl_dc_function_t *functions, const uint64_t *functionids,
		int *errcodes, size_t num)
{
	// Each function found holds one allocated block, released by DCconfig_clean_functions with the
	// same errcodes. A missing id is marked FAIL and its record stays unwritten.
	const vrl_cached_function_t *function;

	LOCK_CACHE;

	for (size_t i = 0; i < num; i++)
	{
		if (nullptr == (function = (const vrl_cached_function_t *)vrl_hashset_search(&config_cache->functions,
				&functionids[i])))
		{
			errcodes[i] = FAIL;
			continue;
		}

		DCget_function(&functions[i], function);
		errcodes[i] = SUCCEED;
	}

	UNLOCK_CACHE;
}

int DCconfig_get_snmp_interfaceids_by_addr(const char *addr, uint64_t **interfaceids)
{
	const char *__function_name = "DCconfig_get_snmp_interfaceids_by_addr";
	const vrl_cached_interface_addr_t *entry;
	vrl_cached_interface_addr_t key;
	int count = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() addr:'%s'", __function_name, addr);

	key.addr = addr;

	LOCK_CACHE;

	if (nullptr != (entry = (const vrl_cached_interface_addr_t *)vrl_hashset_search(
			&config_cache->interface_snmpaddrs, &key)) && 0 < entry->interfaceids.values_num)
	{
		// The ids are copied while the lock is held, because the vector in the cache can change
		// after it. The array then belongs to the caller. With an unknown address or an empty list
		// the count is 0 and *interfaceids is left as it was.
		count = entry->interfaceids.values_num;
		*interfaceids = (uint64_t *)vrl_malloc(*interfaceids, (size_t)count * sizeof(uint64_t));
		memcpy(*interfaceids, entry->interfaceids.values, (size_t)count * sizeof(uint64_t));
	}

	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, count);

	return count;
}

size_t DCconfig_get_snmp_items_by_interfaceid(uint64_t interfaceid, vrl_dc_item_t **items)
{
	const char *__function_name = "DCconfig_get_snmp_items_by_interfaceid";
	const vrl_cached_interface_t *interface;
	const vrl_cached_interface_snmpitems_t *snmpitems;
	const vrl_cached_host_t *host;
	size_t items_num = 0, items_alloc = 8;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() interfaceid:" VRL_FS_UI64, __function_name, interfaceid);

	LOCK_CACHE;

	// Leaving through unlock from one of these three checks returns 0 and doesn't touch *items.
	// Every way out after the lock has been taken passes that label, so a new early exit must go
	// there too and not return directly.
	if (nullptr == (interface = (const vrl_cached_interface_t *)vrl_hashset_search(&config_cache->interfaces,
			&interfaceid)))
	{
		goto unlock;
	}

	// The host is checked once here, since all the items of an interface are copied with this one
	// host. An interface of a host that isn't monitored gives no items.
	if (nullptr == (host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &interface->hostid)) ||
			HOST_STATUS_MONITORED != host->status)
	{
		goto unlock;
	}

	if (nullptr == (snmpitems = (const vrl_cached_interface_snmpitems_t *)vrl_hashset_search(
			&config_cache->interface_snmpitems, &interfaceid)))
	{
		goto unlock;
	}

	/* a copy is large (the host's texts): room for the interface's items and no more */
	items_alloc = (size_t)std::max(1, snmpitems->itemids.values_num);
	*items = (vrl_dc_item_t *)vrl_malloc(*items, items_alloc * sizeof(vrl_dc_item_t));

	// Each id adds at most one copy, and skipped items leave no gap because items_num grows just
	// after a copy is complete. The result may be shorter than the id list, even empty, although
	// *items has been allocated by then.
	for (int i = 0; i < snmpitems->itemids.values_num; i++)
	{
		const vrl_cached_item_t *item;

		if (nullptr == (item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items,
				&snmpitems->itemids.values[i])))
		{
			continue;
		}

		if (ITEM_STATUS_ACTIVE != item->status)
			continue;

		if (SUCCEED == in_maintenance_without_data_collection(host->maintenance_status, host->maintenance_type,
				item->type))
		{
			continue;
		}

		// With refresh_unsupported at 0, items in the not supported state are left out altogether;
		// with any other value they are handed out like the rest.
		if (VRL_ITEM_STATE_NOTSUPPORTED == item->state && 0 == config_cache->config->refresh_unsupported)
			continue;

		if (items_num == items_alloc)
		{
			items_alloc += 8;
			*items = (vrl_dc_item_t *)vrl_realloc(*items, items_alloc * sizeof(vrl_dc_item_t));
		}

		DCget_host(&(*items)[items_num].host, host);
		DCget_item(&(*items)[items_num], item);
		items_num++;
	}
unlock:
	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():" VRL_FS_SIZE_T, __function_name, items_num);

	return items_num;
}

static int timespec_compare(const vrl_timespec_t *ts1, const vrl_timespec_t *ts2)
{
	// Seconds decide and nanoseconds break a tie, so 10.900 comes before 11.0. The callers look at
	// the sign only: below 0 the first time is the earlier one.
	VRL_RETURN_IF_NOT_EQUAL(ts1->sec, ts2->sec);
	VRL_RETURN_IF_NOT_EQUAL(ts1->ns, ts2->ns);

	return 0;
}

void DCconfig_get_triggers_by_itemids(vrl_hashset_t *trigger_info, vrl_vector_ptr_t *trigger_order,
		const uint64_t *itemids, const vrl_timespec_t *timespecs, char **errors, int itemids_num)
{
	LOCK_CACHE;

	for (int i = 0; i < itemids_num; i++)
	{
		const vrl_cached_item_t *item;

		// triggers is an array of pointers ended by a null one, or itself null for an item without
		// triggers. Both an unknown item and one without triggers are skipped, and no error is
		// reported to the caller.
		if (nullptr == (item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items, &itemids[i])) ||
				nullptr == item->triggers)
		{
			continue;
		}

		for (vrl_cached_trigger_t **t = item->triggers; nullptr != *t; t++)
		{
			const vrl_cached_trigger_t *dc_trigger = *t;
			vrl_dc_trigger_t *trigger;

			if (TRIGGER_STATUS_ENABLED != dc_trigger->status)
				continue;

			// Several items can feed one trigger, so trigger_info keeps a single copy per trigger
			// id. A second item finds the copy made for the first and can just move its time and
			// error forward.
			if (nullptr == (trigger = (vrl_dc_trigger_t *)vrl_hashset_search(trigger_info,
					&dc_trigger->triggerid)))
			{
				vrl_dc_trigger_t trigger_local;

				// The local record serves just to carry the id into the hashset. The entry that
				// the insertion returns is the one DCget_trigger fills, and trigger_order stores a
				// pointer to it, so the order vector must not be used after trigger_info is
				// destroyed.
				trigger_local.triggerid = dc_trigger->triggerid;
				trigger = (vrl_dc_trigger_t *)vrl_hashset_insert(trigger_info, &trigger_local,
						sizeof(trigger_local));
				DCget_trigger(trigger, dc_trigger);
				vrl_vector_ptr_append(trigger_order, trigger);
			}

			// Keeps the latest time among the items of a trigger, with the error that came with
			// it. Times 100.5, 100.9 and 100.7 leave 100.9. The comparison is strict, so of two
			// equal times the first one stays.
			if (0 > timespec_compare(&trigger->timespec, &timespecs[i]))
			{
				trigger->timespec = timespecs[i];

				if (nullptr != errors)
					trigger->new_error = vrl_strdup(trigger->new_error, errors[i]);
			}
		}
	}

	UNLOCK_CACHE;

	// Sorting works on the caller's copies and doesn't read the cache, so it is done after the
	// lock is released to keep other processes waiting for less time.
	vrl_vector_ptr_sort(trigger_order, vrl_default_uint64_ptr_compare_func);
}

void DCconfig_set_item_db_state(uint64_t itemid, unsigned char state, const char *error)
{
	vrl_cached_item_t *item;

	LOCK_CACHE;

	if (nullptr != (item = (vrl_cached_item_t *)vrl_hashset_search(&config_cache->items, &itemid)))
	{
		// Changes db_state and the error text but leaves the item's state member alone. An id that
		// is no longer in the cache is ignored without any sign to the caller.
		item->db_state = state;
		DCstrpool_replace(1, &item->error, error);
	}

	UNLOCK_CACHE;
}

void DCconfig_set_trigger_value(uint64_t triggerid, unsigned char value, unsigned char state, const char *error,
		const int *lastchange)
{
	vrl_cached_trigger_t *trigger;

	LOCK_CACHE;

	if (nullptr != (trigger = (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers, &triggerid)))
	{
		// All the changes are made under one lock, so a process copying the trigger sees either
		// the old value, state and error or the new ones, not a mixture. A null lastchange keeps
		// the time stored before; an unknown trigger is ignored.
		DCstrpool_replace(1, &trigger->error, error);
		trigger->value = value;
		trigger->state = state;

		if (nullptr != lastchange)
			trigger->lastchange = *lastchange;
	}

	UNLOCK_CACHE;
}

/******************************************************************************
 * freeing the copies                                                         *
 ******************************************************************************/

void DCconfig_clean_items(vrl_dc_item_t *items, const int *errcodes, size_t num)
{
	for (size_t i = 0; i < num; i++)
	{
		// A null errcodes means that every record in the array was filled. Otherwise the failed
		// ones must be skipped, because their pointers were not set by the lookup and could hold
		// anything. The records themselves stay with the caller.
		if (nullptr != errcodes && SUCCEED != errcodes[i])
			continue;

		vrl_free(items[i].formula);
		vrl_free(items[i].units);
		vrl_free(items[i].params);
		vrl_free(items[i].error);
	}
}

void DCclean_trigger(vrl_dc_trigger_t *trigger)
{
	// Releases the texts and not the record, which may be an element of an array or of a hashset.
	// The expression pointer isn't handled here and has to be released by whoever set it.
	vrl_free(trigger->new_error);
	vrl_free(trigger->error);
	vrl_free(trigger->expression_orig);
	vrl_free(trigger->description);
}

void DCconfig_clean_triggers(vrl_dc_trigger_t *triggers, const int *errcodes, size_t num)
{
	for (size_t i = 0; i < num; i++)
	{
		if (SUCCEED == errcodes[i])
			DCclean_trigger(&triggers[i]);
	}
}

void DCfree_triggers(vrl_vector_ptr_t *triggers)
{
	// Empties the vector after releasing the texts of its triggers. The records it pointed to stay
	// allocated with their owner, which lets DCconfig_get_time_based_triggers fill the same array
	// again for its next batch.
	for (int i = 0; i < triggers->values_num; i++)
		DCclean_trigger((vrl_dc_trigger_t *)triggers->values[i]);

	vrl_vector_ptr_clear(triggers);
}

void DCconfig_clean_functions(vrl_dc_function_t *functions, const int *errcodes, size_t num)
{
	for (size_t i = 0; i < num; i++)
	{
		// One free is enough for both texts, because parameter points into the block that function
		// owns.
		if (SUCCEED == errcodes[i])
			vrl_free(functions[i].function);
	}
}

/******************************************************************************
 * delta items                                                                *
 ******************************************************************************/

void DCget_delta_items(vrl_hashset_t *items, const vrl_vector_uint64_t *ids)
{
	const vrl_delta_item_t *item;

	// Returning here spares an empty request from taking the lock that all processes share.
	if (0 == ids->values_num)
		return;

	LOCK_CACHE;

	for (int i = 0; i < ids->values_num; i++)
	{
		if (nullptr != (item = (const vrl_delta_item_t *)vrl_hashset_search(&config_cache->deltaitems,
				&ids->values[i])))
		{
			// The whole record is inserted into the caller's hashset. An id without a cached
			// record adds nothing, so the caller recognises a missing one by its absence from
			// items.
			vrl_hashset_insert(items, item, sizeof(vrl_delta_item_t));
		}
	}

	UNLOCK_CACHE;
}

void DCset_delta_items(vrl_hashset_t *items)
{
	vrl_hashset_iter_t iter;
	vrl_delta_item_t *item, *cached;

	if (0 == items->num_data)
		return;

	LOCK_CACHE;

	vrl_hashset_iter_reset(items, &iter);

	while (nullptr != (item = (vrl_delta_item_t *)vrl_hashset_iter_next(&iter)))
	{
		// A time of 0 seconds is a request to remove the record. Otherwise a cached record is
		// replaced only by a later one: with 100.5 cached, 100.7 replaces it while 100.5 and 99.9
		// don't. This keeps a slower process from putting an older value back. Without a cached
		// record the item is inserted, unless its time is 0, when there is nothing to remove.
		if (nullptr != (cached = (vrl_delta_item_t *)vrl_hashset_search(&config_cache->deltaitems, &item->itemid)))
		{
			if (0 == item->ts.sec)
				vrl_hashset_remove_direct(&config_cache->deltaitems, cached);
			else if (0 < timespec_compare(&item->ts, &cached->ts))
				*cached = *item;
		}
		else if (0 != item->ts.sec)
			vrl_hashset_insert(&config_cache->deltaitems, item, sizeof(vrl_delta_item_t));
	}

	UNLOCK_CACHE;
}

/******************************************************************************
 * trigger locks                                                              *
 ******************************************************************************/

int DCconfig_lock_triggers_by_history_items(vrl_vector_ptr_t *history_items, vrl_vector_uint64_t *triggerids)
{
	// The vector is static so that its memory is reused from call to call. It is resized each time
	// and holds nothing that outlasts a call, but it makes the function unfit for two threads of
	// one process at once.
	static std::vector<uint64_t> itemids;
	int busy = 0;

	/* read before the lock: the history items are the caller's, the ids never change */
	itemids.resize((size_t)history_items->values_num);

	for (int i = 0; i < history_items->values_num; i++)
		itemids[(size_t)i] = ((const vrl_hc_item_t *)history_items->values[i])->itemid;

	dc_id_prefetch_t prefetch(itemids.data(), itemids.size());

	LOCK_CACHE;

	// Works through the items in order, and locks taken for earlier items of the batch count as
	// well. If two items share an enabled trigger, the first locks it and the second is marked
	// busy. Items that are unknown or have no triggers are skipped and count as not busy.
	for (int i = 0; i < history_items->values_num; i++)
	{
		vrl_hc_item_t *history_item = (vrl_hc_item_t *)history_items->values[i];
		const vrl_cached_item_t *item;
		vrl_cached_trigger_t **t;

		prefetch.next((size_t)i, &config_cache->items);

		if (nullptr == (item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items,
				&itemids[(size_t)i])) || nullptr == item->triggers)
		{
			continue;
		}

		// A first pass only looks, so that an item gets the locks on all its enabled triggers or
		// on none. Locking in the same pass would leave some triggers locked when a later one
		// turned out to be taken. Disabled triggers neither block nor get locked.
		for (t = item->triggers; nullptr != *t; t++)
		{
			if (TRIGGER_STATUS_ENABLED == (*t)->status && 1 == (*t)->locked)
				break;
		}

		// The loop above stops early on a locked trigger, so t points at the closing null only
		// when none was found.
		if (nullptr != *t)
		{
			history_item->status = VRL_HC_ITEM_STATUS_BUSY;
			busy++;
			continue;
		}

		for (t = item->triggers; nullptr != *t; t++)
		{
			if (TRIGGER_STATUS_ENABLED != (*t)->status)
				continue;

			(*t)->locked = 1;
			// Each trigger is noted when its lock is taken, so triggerids ends up with the locks
			// added by this call. The caller has to hand them to DCconfig_unlock_triggers when
			// done, or these triggers stay busy for everybody else.
			vrl_vector_uint64_append(triggerids, (*t)->triggerid);
		}
	}

	UNLOCK_CACHE;

	// The number of items that may be processed now: with 5 items of which 2 are busy, the result
	// is 3. The busy ones stay in the vector and are told apart by their status.
	return history_items->values_num - busy;
}

void DCconfig_unlock_triggers(const vrl_vector_uint64_t *triggerids)
{
	vrl_cached_trigger_t *trigger;

	if (0 == triggerids->values_num)
		return;

	dc_id_prefetch_t prefetch(triggerids->values, (size_t)triggerids->values_num);

	LOCK_CACHE;

	for (int i = 0; i < triggerids->values_num; i++)
	{
		prefetch.next((size_t)i, &config_cache->triggers);

		// A trigger that has left the cache since it was locked is skipped, as there is no lock
		// left to clear. There is no check of who holds a lock, so the ids passed in must be those
		// that the caller locked.
		if (nullptr != (trigger = (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers,
				&triggerids->values[i])))
		{
			trigger->locked = 0;
		}
	}

	UNLOCK_CACHE;
}

void DCconfig_unlock_all_triggers(void)
{
	vrl_hashset_iter_t iter;
	vrl_cached_trigger_t *trigger;

	LOCK_CACHE;

	// Clears the locks of every trigger whoever holds them, so it must not run while history
	// syncers or timers are still working on locked triggers.
	vrl_hashset_iter_reset(&config_cache->triggers, &iter);

	while (nullptr != (trigger = (vrl_cached_trigger_t *)vrl_hashset_iter_next(&iter)))
		trigger->locked = 0;

	UNLOCK_CACHE;
}

/* SUCCEED when the trigger's expression references a time function whose item is polled
 * on a monitored host that is not in maintenance without data collection */
static int trigger_is_time_based(const vrl_cached_trigger_t *trigger)
{
	// Scans the expression for function references such as {123} and returns at the first one that
	// passes all the checks. Functions, items and hosts are searched in the cache, so the lock
	// must be held. One suitable function is enough, even if the other items of the trigger are
	// disabled.
	const char *p = trigger->expression;

	while (nullptr != (p = strchr(p, '{')))
	{
		const vrl_cached_function_t *function;
		const vrl_cached_item_t *item;
		const vrl_cached_host_t *host;
		uint64_t functionid;
		const char *q;

		if ('$' == p[1])
		{
			int macro_r, context_l, context_r;

			// A user macro is stepped over as a whole, so that braces and digits inside its
			// context aren't taken for a function reference. If it doesn't parse, the scan moves
			// on by one character, which is enough to leave this brace behind.
			if (SUCCEED == vrl_user_macro_parse(p, &macro_r, &context_l, &context_r))
				p += macro_r + 1;
			else
				p++;

			continue;
		}

		for (q = p + 1; 0 != isdigit((unsigned char)*q); q++)
			;

		// Accepts nothing but digits between the braces. For {123}, p is at the opening brace and
		// q at the closing one, so the id starts at p + 1 and has q - p - 1 = 3 digits. Empty
		// braces, other characters and numbers that don't fit are passed by.
		if (q == p + 1 || '}' != *q || SUCCEED != is_uint64_n(p + 1, (size_t)(q - p - 1), &functionid))
		{
			p++;
			continue;
		}

		// Moved before the checks below, so that each continue resumes behind this reference.
		// Without that step the loop would find the same brace again and not end.
		p = q + 1;

		if (nullptr == (function = (const vrl_cached_function_t *)vrl_hashset_search(&config_cache->functions,
				&functionid)))
		{
			continue;
		}

		if (SUCCEED != is_time_function(function->function))
			continue;

		if (nullptr == (item = (const vrl_cached_item_t *)vrl_hashset_search(&config_cache->items,
				&function->itemid)) || ITEM_STATUS_ACTIVE != item->status)
		{
			continue;
		}

		if (nullptr == (host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &item->hostid)) ||
				HOST_STATUS_MONITORED != host->status)
		{
			continue;
		}

		if (SUCCEED == in_maintenance_without_data_collection(host->maintenance_status, host->maintenance_type,
				item->type))
		{
			continue;
		}

		return SUCCEED;
	}

	return FAIL;
}

/* the index of the first trigger of a time-trigger list whose id is not below triggerid */
static int time_trigger_index(const vrl_vector_ptr_t *list, uint64_t triggerid)
{
	// A binary search, so the list must be sorted by ascending trigger id. With ids 3, 7 and 9,
	// asking for 8 first looks at 7, then at 9, and returns 2. An id above them all returns
	// values_num, which lets the caller's loop end at once.
	int lo = 0, hi = list->values_num;

	while (lo < hi)
	{
		int mid = lo + (hi - lo) / 2;

		if (((const vrl_cached_trigger_t *)list->values[mid])->triggerid < triggerid)
			lo = mid + 1;
		else
			hi = mid;
	}

	return lo;
}

void DCconfig_get_time_based_triggers(vrl_dc_trigger_t **trigger_info, vrl_vector_ptr_t *trigger_order,
		int max_triggers, int process_num)
{
	vrl_timespec_t ts;
	vrl_vector_ptr_t *list;
	int start;

	LOCK_CACHE;

	// Process numbers start at 1 and the array of lists at 0. Each timer process reads the list of
	// its own number, so process_num must not be below 1.
	list = &config_cache->time_triggers[process_num - 1];

	// An empty trigger_order stands for the first batch. The array is sized for max_triggers here
	// and isn't enlarged in later batches, so the calls that continue a run must not pass a larger
	// max_triggers. Because it isn't moved, the pointers kept in trigger_order stay valid.
	if (0 == trigger_order->values_num)
	{
		*trigger_info = (vrl_dc_trigger_t *)vrl_malloc(*trigger_info, (size_t)max_triggers * sizeof(vrl_dc_trigger_t));
		vrl_vector_ptr_reserve(trigger_order, (size_t)max_triggers);
		start = 0;
	}
	else
	{
		// Has to be read before DCfree_triggers empties the vector. The copies were added in list
		// order, so the last one has the highest id of the batch.
		uint64_t last = ((const vrl_dc_trigger_t *)trigger_order->values[trigger_order->values_num - 1])->triggerid;

		/* the previous batch is released through the triggers themselves, so that a trigger
		 * which left the list in the meantime is not left locked */
		for (int i = 0; i < trigger_order->values_num; i++)
		{
			vrl_cached_trigger_t *trigger;
			uint64_t triggerid = ((const vrl_dc_trigger_t *)trigger_order->values[i])->triggerid;

			if (nullptr != (trigger = (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers,
					&triggerid)))
			{
				trigger->locked = 0;
			}
		}

		DCfree_triggers(trigger_order);
		// The run continues by id and not by position, because the list may have changed between
		// two batches. After id 40, a list of 10, 40, 55 continues at index 2; if 40 has been
		// removed meanwhile, it continues at index 1, with 55 in both cases.
		start = time_trigger_index(list, last + 1);
	}

	vrl_timespec(&ts);
	// The seconds are replaced by those of vrl_dc_time, while the nanoseconds stay as vrl_timespec
	// set them. The time is taken once, so all triggers of the batch carry the same one.
	ts.sec = (int)vrl_dc_time();

	for (int i = start; i < list->values_num && trigger_order->values_num < max_triggers; i++)
	{
		vrl_cached_trigger_t *trigger = (vrl_cached_trigger_t *)list->values[i];
		vrl_dc_trigger_t *copy;

		// The cheap checks come before the expression is scanned. A trigger locked by another
		// process is passed over and not waited for; as the next batch starts at a higher id, it
		// gets its next chance in a new run.
		if (TRIGGER_STATUS_ENABLED != trigger->status || 1 == trigger->locked)
			continue;

		if (SUCCEED != trigger_is_time_based(trigger))
			continue;

		// The lock stays set after the function returns and protects the trigger while the caller
		// evaluates the copy. It is released at the start of the next call with this
		// trigger_order, so a caller that stops early has to unlock the batch itself.
		trigger->locked = 1;
		copy = &(*trigger_info)[trigger_order->values_num];
		DCget_trigger(copy, trigger);
		copy->timespec = ts;
		vrl_vector_ptr_append(trigger_order, copy);
	}

	UNLOCK_CACHE;
}

/******************************************************************************
 * item copies of history batches                                             *
 ******************************************************************************/

/* the members of an item and its host that a history batch and the functions of its
 * triggers read; the record's other members stay as they were */
static void dc_get_history_item(vrl_dc_item_t *dst_item, const vrl_cached_item_t *src_item,
		const vrl_cached_host_t *src_host)
{
	// Skips the clearing of the type-specific members that DCget_item does, and fills just a few
	// host members, which saves time on large batches. Code that reads an item from a history
	// batch must not use a member that isn't set here: it holds whatever was in the memory before.
	dc_item_copy_own(dst_item, src_item);
	dc_item_copy_value_type_part(dst_item, src_item->itemid, src_item->value_type);

	dst_item->host.hostid = src_host->hostid;
	dst_item->host.proxy_hostid = src_host->proxy_hostid;
	vrl_strlcpy(dst_item->host.host, src_host->host, sizeof(dst_item->host.host));
	dst_item->host.status = src_host->status;
	dst_item->host.inventory_mode = HOST_INVENTORY_DISABLED;

	/* only an item linked to an inventory field asks for its host's inventory mode */
	if (0 != src_item->inventory_link)
	{
		const vrl_cached_host_inventory_t *inventory;

		if (nullptr != (inventory = (const vrl_cached_host_inventory_t *)vrl_hashset_search(
				&config_cache->host_inventories, &src_host->hostid)))
		{
			dst_item->host.inventory_mode = inventory->inventory_mode;
		}
	}
}

void DCconfig_get_history_items_by_itemids(vrl_dc_item_t *items, const uint64_t *itemids, int *errcodes, size_t num)
{
	// Uses the same loop and error codes as the full lookup. The same_host flag is ignored,
	// because a history copy takes its few host members from the cached host directly. The items
	// still own their error, formula and units, so they too go through DCconfig_clean_items.
	dc_get_items_by_itemids(itemids, errcodes, num, [&](size_t i, const vrl_cached_item_t *item,
			const vrl_cached_host_t *host, bool)
	{
		dc_get_history_item(&items[i], item, host);
	});
}
