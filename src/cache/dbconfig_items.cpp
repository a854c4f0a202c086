// The item-side loaders of the configuration synchronisation (items with their type
// settings, schedules and queues; triggers and their topological order; functions with
// the items' trigger lists and the timers' lists; regular expressions; actions), called
// by DCsync_configuration under the cache lock, and the trigger dependency check.
#include "cache/dbconfig_local.h"
#include "common/strpool.h"
#include "common/values.h"
#include "common/nextcheck.h"
#include "common/settings.h"

#include <algorithm>
#include <vector>

// Each loader finds or inserts cache records by id, replaces their pooled strings, collects the
// ids it met and then has the leftovers released, so one pass turns the old cache content into the
// new one in place. Records point directly at one another, so order matters: hosts must be present
// before items, items and triggers before functions, triggers before dependencies, and actions
// before their conditions. The item pass empties each kept item's trigger list and the function
// pass refills it. The trigger pass resets the topological index and the nonfunctional flag, which
// the dependency and function passes then work out. The dependency check at the end walks the
// resulting graph under the cache lock.
static void *cache_realloc(void *old, size_t size)
{
	// The realloc function is only ever given an existing block; a list that was never allocated
	// goes through malloc instead.
	return nullptr == old ? __config_mem_malloc_func(nullptr, size) : __config_mem_realloc_func(old, size);
}

/******************************************************************************
 * type-specific item records                                                 *
 ******************************************************************************/

/* finds or inserts a type-specific record; found tells DCstrpool_replace what to do */
template <typename T> static T *item_record(vrl_hashset_t *hs, uint64_t itemid, int *found)
{
	// On insertion only the id can be relied on, so the caller has to fill every other member, and
	// a string member must not be released while found is 0.
	return (T *)DCfind_id(hs, itemid, sizeof(T), found);
}

template <typename T> static T *item_record_find(vrl_hashset_t *hs, uint64_t itemid)
{
	return (T *)vrl_hashset_search(hs, &itemid);
}

// Gives back one pool reference and skips null members.
static void release(const char *str)
{
	if (nullptr != str)
		vrl_strpool_release(str);
}

// Like the other removers below, it does nothing when the item has no such record, so callers need
// not know the item's previous type. The strings are released before the record is removed,
// because r is invalid afterwards.
static void remove_numitem(uint64_t itemid)
{
	vrl_cached_numitem_t *r;

	if (nullptr != (r = item_record_find<vrl_cached_numitem_t>(&config_cache->numitems, itemid)))
	{
		release(r->formula);
		release(r->units);
		vrl_hashset_remove_direct(&config_cache->numitems, r);
	}
}

// All six pooled strings of the record have to be listed here; one added to the structure and
// forgotten here would leave its pool reference behind for good.
static void remove_snmpitem(uint64_t itemid)
{
	vrl_cached_snmpitem_t *r;

	if (nullptr != (r = item_record_find<vrl_cached_snmpitem_t>(&config_cache->snmpitems, itemid)))
	{
		release(r->snmp_oid);
		release(r->snmp_community);
		release(r->snmpv3_securityname);
		release(r->snmpv3_authpassphrase);
		release(r->snmpv3_privpassphrase);
		release(r->snmpv3_contextname);
		vrl_hashset_remove_direct(&config_cache->snmpitems, r);
	}
}

/* records of one pooled text: ipmiitems, flexitems, trapitems, logitems, calcitems */
template <typename T> static void remove_text_record(vrl_hashset_t *hs, uint64_t itemid, const char *T::*member)
{
	T *r;

	if (nullptr != (r = item_record_find<T>(hs, itemid)))
	{
		// The pointer to member picks the one string to release, so record types that differ only
		// in the name of that string share this code.
		release(r->*member);
		vrl_hashset_remove_direct(hs, r);
	}
}

static void remove_dbitem(uint64_t itemid)
{
	vrl_cached_dbitem_t *r;

	if (nullptr != (r = item_record_find<vrl_cached_dbitem_t>(&config_cache->dbitems, itemid)))
	{
		release(r->params);
		release(r->username);
		release(r->password);
		vrl_hashset_remove_direct(&config_cache->dbitems, r);
	}
}

static void remove_sshitem(uint64_t itemid)
{
	vrl_cached_sshitem_t *r;

	if (nullptr != (r = item_record_find<vrl_cached_sshitem_t>(&config_cache->sshitems, itemid)))
	{
		release(r->username);
		release(r->publickey);
		release(r->privatekey);
		release(r->password);
		release(r->params);
		vrl_hashset_remove_direct(&config_cache->sshitems, r);
	}
}

static void remove_telnetitem(uint64_t itemid)
{
	vrl_cached_telnetitem_t *r;

	if (nullptr != (r = item_record_find<vrl_cached_telnetitem_t>(&config_cache->telnetitems, itemid)))
	{
		release(r->username);
		release(r->password);
		release(r->params);
		vrl_hashset_remove_direct(&config_cache->telnetitems, r);
	}
}

// For records whose only pooled strings are username and password; a type with more strings needs
// its own remover, as the SSH and Telnet ones have.
template <typename T> static void remove_credentials_record(vrl_hashset_t *hs, uint64_t itemid)
{
	T *r;

	if (nullptr != (r = item_record_find<T>(hs, itemid)))
	{
		release(r->username);
		release(r->password);
		vrl_hashset_remove_direct(hs, r);
	}
}

static void remove_flexitem(uint64_t itemid)
{
	remove_text_record<vrl_cached_flexitem_t>(&config_cache->flexitems, itemid, &vrl_cached_flexitem_t::delay_flex);
}

// Tries every type-specific table, since each lookup that misses costs nothing more. The flexible
// interval record is not covered here, because it depends on the delay setting rather than the
// type; dc_item_release removes it separately.
static void remove_type_records(uint64_t itemid)
{
	remove_numitem(itemid);
	remove_snmpitem(itemid);
	remove_text_record<vrl_cached_ipmiitem_t>(&config_cache->ipmiitems, itemid, &vrl_cached_ipmiitem_t::ipmi_sensor);
	remove_text_record<vrl_cached_trapitem_t>(&config_cache->trapitems, itemid,
			&vrl_cached_trapitem_t::trapper_hosts);
	remove_text_record<vrl_cached_logitem_t>(&config_cache->logitems, itemid, &vrl_cached_logitem_t::logtimefmt);
	remove_dbitem(itemid);
	remove_sshitem(itemid);
	remove_telnetitem(itemid);
	remove_credentials_record<vrl_cached_simpleitem_t>(&config_cache->simpleitems, itemid);
	remove_credentials_record<vrl_cached_jmxitem_t>(&config_cache->jmxitems, itemid);
	remove_text_record<vrl_cached_calcitem_t>(&config_cache->calcitems, itemid, &vrl_cached_calcitem_t::params);
}

// The brace is tested first, so an OID holding both characters, such as 1.3.6[{$IDX}], counts as a
// macro OID and not as a dynamic one.
static unsigned char snmp_oid_type(const char *oid)
{
	if (nullptr != strchr(oid, '{'))
		return VRL_SNMP_OID_TYPE_MACRO;

	if (nullptr != strchr(oid, '['))
		return VRL_SNMP_OID_TYPE_DYNAMIC;

	return VRL_SNMP_OID_TYPE_NORMAL;
}

/* the type-specific records of one item row: created, updated or removed */
static void sync_item_type_records(const vrl_cached_item_t *item, const vrl_cached_host_t *host, vrl_db_row_t row)
{
	// Works from item->type and item->value_type, so both must already hold the new row's values.
	// Each block either fills the record or removes it, which is how an item changed from SSH to
	// Telnet loses its SSH record and gains a Telnet one in the same call.
	const vrl_cached_config_t *cfg = config_cache->config;
	uint64_t itemid = item->itemid;
	int found;

	if (VRL_VALUE_TYPE_FLOAT == item->value_type || VRL_VALUE_TYPE_UINT == item->value_type)
	{
		vrl_cached_numitem_t *numitem = item_record<vrl_cached_numitem_t>(&config_cache->numitems, itemid, &found);

		numitem->delta = (unsigned char)row_int(row[DC_ITEM_DELTA]);
		numitem->multiplier = (unsigned char)row_int(row[DC_ITEM_MULTIPLIER]);
		DCstrpool_replace(found, &numitem->formula, row[DC_ITEM_FORMULA]);
		// A global trend setting overrides the row: with trends_global 1 and a global value of
		// 365, an item whose row says 90 still gets 365.
		numitem->trends = (1 == cfg->hk.trends_global ? cfg->hk.trends : row_int(row[DC_ITEM_TRENDS]));
		DCstrpool_replace(found, &numitem->units, row[DC_ITEM_UNITS]);
	}
	else
		remove_numitem(itemid);

	if (SUCCEED == is_snmp_type(item->type))
	{
		vrl_cached_snmpitem_t *snmpitem = item_record<vrl_cached_snmpitem_t>(&config_cache->snmpitems, itemid,
				&found);

		DCstrpool_replace(found, &snmpitem->snmp_community, row[DC_ITEM_SNMP_COMMUNITY]);
		DCstrpool_replace(found, &snmpitem->snmpv3_securityname, row[DC_ITEM_SNMPV3_SECURITYNAME]);
		snmpitem->snmpv3_securitylevel = (unsigned char)row_int(row[DC_ITEM_SNMPV3_SECURITYLEVEL]);
		DCstrpool_replace(found, &snmpitem->snmpv3_authpassphrase, row[DC_ITEM_SNMPV3_AUTHPASSPHRASE]);
		DCstrpool_replace(found, &snmpitem->snmpv3_privpassphrase, row[DC_ITEM_SNMPV3_PRIVPASSPHRASE]);
		snmpitem->snmpv3_authprotocol = (unsigned char)row_int(row[DC_ITEM_SNMPV3_AUTHPROTOCOL]);
		snmpitem->snmpv3_privprotocol = (unsigned char)row_int(row[DC_ITEM_SNMPV3_PRIVPROTOCOL]);
		DCstrpool_replace(found, &snmpitem->snmpv3_contextname, row[DC_ITEM_SNMPV3_CONTEXTNAME]);

		// The OID kind is derived from the text, so it is worked out again only when the text was
		// replaced.
		if (SUCCEED == DCstrpool_replace(found, &snmpitem->snmp_oid, row[DC_ITEM_SNMP_OID]))
			snmpitem->snmp_oid_type = snmp_oid_type(snmpitem->snmp_oid);
	}
	else
		remove_snmpitem(itemid);

	if (VRL_ITEM_TYPE_IPMI == item->type)
	{
		vrl_cached_ipmiitem_t *ipmiitem = item_record<vrl_cached_ipmiitem_t>(&config_cache->ipmiitems, itemid,
				&found);

		DCstrpool_replace(found, &ipmiitem->ipmi_sensor, row[DC_ITEM_IPMI_SENSOR]);
	}
	else
	{
		remove_text_record<vrl_cached_ipmiitem_t>(&config_cache->ipmiitems, itemid,
				&vrl_cached_ipmiitem_t::ipmi_sensor);
	}

	// An empty host list is stored as no record at all, so clearing the setting on a trapper item
	// removes the record just as a change of type does.
	if (VRL_ITEM_TYPE_TRAPPER == item->type && '\0' != *row[DC_ITEM_TRAPPER_HOSTS])
	{
		vrl_cached_trapitem_t *trapitem = item_record<vrl_cached_trapitem_t>(&config_cache->trapitems, itemid,
				&found);
		// The list is trimmed in a temporary copy so that the fetched row stays as it is; the pool
		// takes the trimmed text and the copy is freed here.
		char *hosts = vrl_strdup(nullptr, row[DC_ITEM_TRAPPER_HOSTS]);

		vrl_trim_str_list(hosts, ',');
		DCstrpool_replace(found, &trapitem->trapper_hosts, hosts);
		vrl_free(hosts);
	}
	else
	{
		remove_text_record<vrl_cached_trapitem_t>(&config_cache->trapitems, itemid,
				&vrl_cached_trapitem_t::trapper_hosts);
	}

	// This depends on the value type and not on the item type. A discovery rule never gets here,
	// because its value type was forced to text.
	if (VRL_VALUE_TYPE_LOG == item->value_type && '\0' != *row[DC_ITEM_LOGTIMEFMT])
	{
		vrl_cached_logitem_t *logitem = item_record<vrl_cached_logitem_t>(&config_cache->logitems, itemid, &found);

		DCstrpool_replace(found, &logitem->logtimefmt, row[DC_ITEM_LOGTIMEFMT]);
	}
	else
		remove_text_record<vrl_cached_logitem_t>(&config_cache->logitems, itemid, &vrl_cached_logitem_t::logtimefmt);

	// Without a query text there is nothing to run, so the record is dropped even though the type
	// still matches.
	if (VRL_ITEM_TYPE_DB_MONITOR == item->type && '\0' != *row[DC_ITEM_PARAMS])
	{
		vrl_cached_dbitem_t *dbitem = item_record<vrl_cached_dbitem_t>(&config_cache->dbitems, itemid, &found);

		DCstrpool_replace(found, &dbitem->params, row[DC_ITEM_PARAMS]);
		DCstrpool_replace(found, &dbitem->username, row[DC_ITEM_USERNAME]);
		DCstrpool_replace(found, &dbitem->password, row[DC_ITEM_PASSWORD]);
	}
	else
		remove_dbitem(itemid);

	if (VRL_ITEM_TYPE_SSH == item->type)
	{
		vrl_cached_sshitem_t *sshitem = item_record<vrl_cached_sshitem_t>(&config_cache->sshitems, itemid, &found);

		sshitem->authtype = (unsigned char)row_int(row[DC_ITEM_AUTHTYPE]);
		DCstrpool_replace(found, &sshitem->username, row[DC_ITEM_USERNAME]);
		DCstrpool_replace(found, &sshitem->password, row[DC_ITEM_PASSWORD]);
		DCstrpool_replace(found, &sshitem->publickey, row[DC_ITEM_PUBLICKEY]);
		DCstrpool_replace(found, &sshitem->privatekey, row[DC_ITEM_PRIVATEKEY]);
		DCstrpool_replace(found, &sshitem->params, row[DC_ITEM_PARAMS]);
	}
	else
		remove_sshitem(itemid);

	if (VRL_ITEM_TYPE_TELNET == item->type)
	{
		vrl_cached_telnetitem_t *telnetitem = item_record<vrl_cached_telnetitem_t>(&config_cache->telnetitems,
				itemid, &found);

		DCstrpool_replace(found, &telnetitem->username, row[DC_ITEM_USERNAME]);
		DCstrpool_replace(found, &telnetitem->password, row[DC_ITEM_PASSWORD]);
		DCstrpool_replace(found, &telnetitem->params, row[DC_ITEM_PARAMS]);
	}
	else
		remove_telnetitem(itemid);

	if (VRL_ITEM_TYPE_SIMPLE == item->type)
	{
		vrl_cached_simpleitem_t *simpleitem = item_record<vrl_cached_simpleitem_t>(&config_cache->simpleitems,
				itemid, &found);

		DCstrpool_replace(found, &simpleitem->username, row[DC_ITEM_USERNAME]);
		DCstrpool_replace(found, &simpleitem->password, row[DC_ITEM_PASSWORD]);
	}
	else
		remove_credentials_record<vrl_cached_simpleitem_t>(&config_cache->simpleitems, itemid);

	if (VRL_ITEM_TYPE_JMX == item->type)
	{
		vrl_cached_jmxitem_t *jmxitem = item_record<vrl_cached_jmxitem_t>(&config_cache->jmxitems, itemid, &found);

		DCstrpool_replace(found, &jmxitem->username, row[DC_ITEM_USERNAME]);
		DCstrpool_replace(found, &jmxitem->password, row[DC_ITEM_PASSWORD]);
	}
	else
		remove_credentials_record<vrl_cached_jmxitem_t>(&config_cache->jmxitems, itemid);

	if (VRL_ITEM_TYPE_CALCULATED == item->type)
	{
		vrl_cached_calcitem_t *calcitem = item_record<vrl_cached_calcitem_t>(&config_cache->calcitems, itemid,
				&found);

		DCstrpool_replace(found, &calcitem->params, row[DC_ITEM_PARAMS]);
	}
	else
		remove_text_record<vrl_cached_calcitem_t>(&config_cache->calcitems, itemid, &vrl_cached_calcitem_t::params);

	// Only hosts without a proxy are listed. There is no removal branch, since all these lists
	// were emptied at the start of the pass, and for the same reason the id can be appended
	// without looking for a duplicate.
	if (VRL_ITEM_TYPE_SNMPTRAP == item->type && 0 == host->proxy_hostid)
	{
		vrl_cached_interface_snmpitems_t *snmpitems;

		snmpitems = (vrl_cached_interface_snmpitems_t *)DCfind_id(&config_cache->interface_snmpitems,
				item->interfaceid, sizeof(vrl_cached_interface_snmpitems_t), &found);

		if (0 == found)
		{
			// The vector lives inside a cache record, so its storage must come from the cache
			// allocator too; it is created only for the first item of an interface.
			vrl_vector_uint64_create_ext(&snmpitems->itemids, __config_mem_malloc_func, __config_mem_realloc_func,
					__config_mem_free_func);
		}

		vrl_vector_uint64_append(&snmpitems->itemids, itemid);
	}
}

/******************************************************************************
 * items                                                                      *
 ******************************************************************************/

static void item_hk_remove(const vrl_cached_item_t *item)
{
	// Looks the entry up by the item's current host and key, so it must run before either is
	// changed or released.
	vrl_cached_item_hk_t key, *entry;

	key.hostid = item->hostid;
	key.key = item->key;

	// The entry may already belong to another item. If items 1 and 2 swap keys a and b, the row of
	// item 1 takes over entry b; when item 2 then drops its old key b, the entry points to item 1
	// and has to stay.
	if (nullptr != (entry = (vrl_cached_item_hk_t *)vrl_hashset_search(&config_cache->items_hk, &key)) &&
			entry->item == item)
	{
		// The index holds its own reference to the key text, separate from the one in item->key.
		vrl_strpool_release(entry->key);
		vrl_hashset_remove_direct(&config_cache->items_hk, entry);
	}
}

static void item_hk_add(vrl_cached_item_t *item)
{
	vrl_cached_item_hk_t key, *entry;

	key.hostid = item->hostid;
	key.key = item->key;

	if (nullptr != (entry = (vrl_cached_item_hk_t *)vrl_hashset_search(&config_cache->items_hk, &key)))
	{
		// The entry already holds a reference to an equal key text, so only the item pointer
		// changes; acquiring the key again would leak a reference.
		entry->item = item;
	}
	else
	{
		key.key = vrl_strpool_acquire(item->key);
		key.item = item;
		vrl_hashset_insert(&config_cache->items_hk, &key, sizeof(key));
	}
}

// Maps an item type to its bit in the host's items_active mask; 0 for the other types leaves the
// mask unchanged when it is OR-ed in.
static unsigned char items_active_bit(unsigned char type)
{
	switch (type)
	{
		case VRL_ITEM_TYPE_AGENT:
			return VRL_HOST_ITEMS_AGENT;
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
			return VRL_HOST_ITEMS_SNMP;
		case VRL_ITEM_TYPE_IPMI:
			return VRL_HOST_ITEMS_IPMI;
		case VRL_ITEM_TYPE_JMX:
			return VRL_HOST_ITEMS_JMX;
		default:
			return 0;
	}
}

// Undoes everything that hangs on an item other than its own entry in the items table. The
// functions need no care here because they refer to items by id, and the interface SNMP lists hold
// only items that came with this pass.
static void dc_item_release(void *record)
{
	vrl_cached_item_t *item = (vrl_cached_item_t *)record;
	vrl_delta_item_t *delta;

	remove_type_records(item->itemid);
	remove_flexitem(item->itemid);

	if (nullptr != (delta = (vrl_delta_item_t *)vrl_hashset_search(&config_cache->deltaitems, &item->itemid)))
		vrl_hashset_remove_direct(&config_cache->deltaitems, delta);

	// Must come before the key is released below, since the index lookup reads item->key and
	// item->hostid.
	item_hk_remove(item);

	// The poller type names the queue that holds the item, so it must still be the value under
	// which the item was queued.
	if (VRL_LOC_QUEUE == item->location)
		vrl_binary_heap_remove_direct(&config_cache->queues[item->poller_type], item->itemid);

	vrl_strpool_release(item->key);
	vrl_strpool_release(item->port);
	vrl_strpool_release(item->error);

	// Only the array belongs to the item; the triggers in it belong to the triggers table.
	if (nullptr != item->triggers)
		__config_mem_free_func(item->triggers);
}

/* the SNMP trap items of the interfaces are rebuilt from scratch by every pass */
static void dc_clear_interface_snmpitems(void)
{
	vrl_hashset_iter_t iter;
	vrl_cached_interface_snmpitems_t *snmpitems;

	vrl_hashset_iter_reset(&config_cache->interface_snmpitems, &iter);

	while (nullptr != (snmpitems = (vrl_cached_interface_snmpitems_t *)vrl_hashset_iter_next(&iter)))
	{
		// The vector's storage is separate from the record, so it has to be destroyed before the
		// record goes.
		vrl_vector_uint64_destroy(&snmpitems->itemids);
		vrl_hashset_iter_remove(&iter);
	}
}

/*
 * The members of an item that come straight from its row, with the (host, key) index.
 * A new item starts unscheduled with the state, log position and error of the database;
 * a known one keeps those and its schedule, and its trigger list waits for the function
 * loader.  Answers 1 when the key changed (the item is then scheduled anew).
 */
static int dc_item_sync_members(vrl_cached_item_t *item, int found, uint64_t hostid, unsigned char status,
		unsigned char type, vrl_db_row_t row, int now)
{
	const vrl_cached_config_t *cfg = config_cache->config;
	int key_changed, update_index = 0;

	/* the (host, key) index */
	if (1 == found)
	{
		// Compared while the item still has its old host and key. The stale index entry is dropped
		// now and the new one added only after both members are set; adding it earlier would file
		// the item under the old pair.
		if (item->hostid != hostid || 0 != strcmp(item->key, row[DC_ITEM_KEY]))
		{
			item_hk_remove(item);
			update_index = 1;
		}
	}
	else
		update_index = 1;

	item->hostid = hostid;
	item->data_type = (unsigned char)row_int(row[DC_ITEM_DATA_TYPE]);
	DCstrpool_replace(found, &item->port, row[DC_ITEM_PORT]);
	item->flags = (unsigned char)row_int(row[DC_ITEM_FLAGS]);
	item->interfaceid = row_uint64(row[DC_ITEM_INTERFACEID]);
	// As with trends, a global history setting takes the place of the item's own value.
	item->history = (1 == cfg->hk.history_global ? cfg->hk.history : row_int(row[DC_ITEM_HISTORY]));
	item->inventory_link = (unsigned char)row_int(row[DC_ITEM_INVENTORY_LINK]);
	item->valuemapid = row_uint64(row[DC_ITEM_VALUEMAPID]);
	// A discovery rule is treated as text whatever its row says. The flags must have been read
	// before this line.
	item->value_type = (0 != (item->flags & VRL_FLAG_DISCOVERY_RULE) ? VRL_VALUE_TYPE_TEXT :
			(unsigned char)row_int(row[DC_ITEM_VALUE_TYPE]));
	key_changed = (SUCCEED == DCstrpool_replace(found, &item->key, row[DC_ITEM_KEY]) ? 1 : 0);

	if (1 == update_index)
		item_hk_add(item);

	if (0 == found)
	{
		// The list pointer must be null here, because the function loader passes it to
		// cache_realloc and a leftover value would be taken for an existing block.
		item->triggers = nullptr;
		// A zero next check marks the item as unscheduled and makes dc_item_schedule calculate one
		// if the item is to be polled.
		item->nextcheck = 0;
		item->lastclock = 0;
		item->state = (unsigned char)row_int(row[DC_ITEM_STATE]);
		// Both start equal, as the state has just been read from the database.
		item->db_state = item->state;
		item->lastlogsize = row_uint64(row[DC_ITEM_LASTLOGSIZE]);
		item->mtime = row_int(row[DC_ITEM_MTIME]);
		item->error = vrl_strpool_intern(row[DC_ITEM_ERROR]);
		// The item is in no queue and has no poller yet. The caller reads the poller type as the
		// previous one right after this method, so it has to be set even though scheduling will
		// soon replace it.
		item->location = VRL_LOC_NOWHERE;
		item->unreachable = 0;
		item->data_expected_from = now;
		item->poller_type = VRL_NO_POLLER;
		item->type = type;
		item->delay = row_int(row[DC_ITEM_DELAY]);
	}
	else
	{
		// The item still holds its previous status here, because the caller stores the new one
		// only after this call. An item that has just been enabled should not be expected to have
		// delivered data while it was disabled.
		if (ITEM_STATUS_ACTIVE == status && ITEM_STATUS_ACTIVE != item->status)
			item->data_expected_from = now;

		/* refilled by the function loader */
		if (nullptr != item->triggers)
		{
			// A list that is already empty was emptied by the previous pass and not refilled, so
			// the item had no functions then and the array is freed. Otherwise the array is kept
			// for reuse and only cut to zero length, which also hides pointers to triggers that
			// this synchronisation may remove.
			if (nullptr == item->triggers[0])
			{
				__config_mem_free_func(item->triggers);
				item->triggers = nullptr;
			}
			else
				item->triggers[0] = nullptr;
		}
	}

	return key_changed;
}

/* the item's flexible interval record: created, changed or removed; 1 when it changed */
static int dc_item_sync_flexitem(uint64_t itemid, const char *delay_flex)
{
	// An empty interval text is kept as a missing record. Going from empty to empty reports no
	// change, while going from a text to empty removes the record and reports 1, so the item is
	// scheduled anew.
	if ('\0' != *delay_flex)
	{
		int flex_found;
		vrl_cached_flexitem_t *flexitem = (vrl_cached_flexitem_t *)DCfind_id(&config_cache->flexitems, itemid,
				sizeof(vrl_cached_flexitem_t), &flex_found);

		return SUCCEED == DCstrpool_replace(flex_found, &flexitem->delay_flex, delay_flex) ? 1 : 0;
	}

	if (nullptr != vrl_hashset_search(&config_cache->flexitems, &itemid))
	{
		remove_flexitem(itemid);
		return 1;
	}

	return 0;
}

/*
 * The poller kind and the next check of an item after its row was applied (type and
 * delay are the row's, the item still holds the previous ones).  Only an active item of
 * a monitored host is polled; it is scheduled anew when it is new, its key, type, delay
 * or flexible interval changed, or, for a not supported item, when the refresh of
 * unsupported items changed.  An item in the unreachable queue stays there until a check
 * succeeds.
 */
static void dc_item_schedule(vrl_cached_item_t *item, vrl_cached_host_t *host, unsigned char type, int delay,
		const char *delay_flex, int key_changed, int delay_flex_changed, int refresh_unsupported_changed, int now)
{
	const vrl_cached_config_t *cfg = config_cache->config;
	// Saved because the poller type is about to be overwritten and the unreachable rule below
	// needs the previous one.
	unsigned char old_poller_type = item->poller_type;

	if (ITEM_STATUS_ACTIVE != item->status || HOST_STATUS_MONITORED != host->status)
	{
		item->poller_type = VRL_NO_POLLER;
		// Clearing the next check guarantees a fresh schedule once the item is polled again, since
		// a zero value always leads to rescheduling.
		item->nextcheck = 0;
		item->unreachable = 0;
		return;
	}

	item->poller_type = poller_by_item(host->proxy_hostid, type, item->key);

	// The unreachable queue is kept only when the item would otherwise go to a normal, IPMI or
	// Java poller. If the new settings give it any other poller type, that one wins.
	if (VRL_POLLER_TYPE_UNREACHABLE == old_poller_type && (VRL_POLLER_TYPE_NORMAL == item->poller_type ||
			VRL_POLLER_TYPE_IPMI == item->poller_type || VRL_POLLER_TYPE_JAVA == item->poller_type))
	{
		item->poller_type = VRL_POLLER_TYPE_UNREACHABLE;
	}

	if (SUCCEED == is_counted_in_item_queue(type, item->key))
	{
		int reschedule = 0;

		// The order of these tests matters. A new item or a changed key or type always
		// reschedules. A not supported item follows the refresh interval, so a delay changed from
		// 30 to 60 leaves its next check alone; the same change on a supported item reschedules
		// it.
		if (0 == item->nextcheck || 1 == key_changed || item->type != type)
			reschedule = 1;
		else if (VRL_ITEM_STATE_NOTSUPPORTED == item->state)
			reschedule = refresh_unsupported_changed;
		else if (item->delay != delay || 1 == delay_flex_changed)
			reschedule = 1;

		if (1 == reschedule)
		{
			const vrl_cached_proxy_t *proxy = nullptr;
			// The new type goes into the seed, as item->type still holds the old one.
			uint64_t seed = get_item_nextcheck_seed(item->itemid, item->interfaceid, type, item->key);

			if (0 != host->proxy_hostid)
			{
				// Stays null for a host monitored directly, and also when the proxy is not in the
				// cache.
				proxy = (const vrl_cached_proxy_t *)vrl_hashset_search(&config_cache->proxies,
						&host->proxy_hostid);
			}

			if (VRL_ITEM_STATE_NOTSUPPORTED == item->state)
			{
				// Neither the item's delay nor its flexible intervals count while it is not
				// supported; the global refresh interval is used alone.
				item->nextcheck = DCcalculate_nextcheck(seed, type, cfg->refresh_unsupported, nullptr, now,
						proxy);
			}
			else
			{
				// An empty interval text is passed as null, meaning no flexible intervals.
				item->nextcheck = DCcalculate_nextcheck(seed, type, delay, '\0' != *delay_flex ? delay_flex :
						nullptr, now, proxy);
			}
		}
	}

	// Reached only by active items of monitored hosts, so the mask tells which kinds of checks the
	// host really uses. A host whose mask holds the reset marker is left alone, as OR-ing a bit
	// into it would destroy the marker.
	if (VRL_HOST_ITEMS_RESET != host->items_active)
		host->items_active |= items_active_bit(type);
}

// For each row the order is fixed: members, previous schedule, status, flexible interval, new
// schedule, delay and type, type records, queue. Several steps compare the row with what the item
// still holds, so storing a value earlier would hide the change from them.
void DCsync_items(vrl_db_result_t result, int refresh_unsupported_changed)
{
	const char *__function_name = "DCsync_items";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	int now;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// One time for the whole pass, so all items are scheduled from the same moment.
	now = (int)vrl_dc_time();

	dc_clear_interface_snmpitems();

	DCseen_ids_create(&ids, &config_cache->items);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t itemid, hostid;
		unsigned char status, type, old_poller_type;
		int found, old_nextcheck, key_changed, delay_flex_changed, delay;
		vrl_cached_host_t *host;
		vrl_cached_item_t *item;

		if (SUCCEED != is_uint64(row[DC_ITEM_ITEMID], &itemid) || SUCCEED != is_uint64(row[DC_ITEM_HOSTID], &hostid))
			continue;

		status = (unsigned char)row_int(row[DC_ITEM_STATUS]);
		type = (unsigned char)row_int(row[DC_ITEM_TYPE]);

		// A row skipped here, or by the failed id checks above, does not reach ids, so an item
		// cached earlier whose host has gone is released at the end of the pass.
		if (nullptr == (host = (vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts, &hostid)))
			continue;

		// Discovered items are counted in a room class of their own, apart from ordinary ones.
		// When there is no room the row is skipped before any member is touched.
		if (nullptr == (item = (vrl_cached_item_t *)DCfind_id_room(&config_cache->items, itemid,
				sizeof(vrl_cached_item_t), row, DC_ITEM_ERROR + 1, 0 != (row_int(row[DC_ITEM_FLAGS]) &
				VRL_FLAG_DISCOVERY_CREATED) ? DC_ROOM_DISCOVERED_ITEM : DC_ROOM_ITEM, &found)))
		{
			continue;
		}

		vrl_vector_uint64_append(&ids, itemid);

		key_changed = dc_item_sync_members(item, found, hostid, status, type, row, now);

		// Read after the members were set, so that a new item gives its starting values and not
		// uninitialised memory, and before scheduling replaces them.
		old_poller_type = item->poller_type;
		old_nextcheck = item->nextcheck;
		// Must follow dc_item_sync_members, which compares the old status, and precede
		// dc_item_schedule, which acts on the new one.
		item->status = status;

		delay_flex_changed = dc_item_sync_flexitem(itemid, row[DC_ITEM_DELAY_FLEX]);
		delay = row_int(row[DC_ITEM_DELAY]);

		dc_item_schedule(item, host, type, delay, row[DC_ITEM_DELAY_FLEX], key_changed, delay_flex_changed,
				refresh_unsupported_changed, now);

		// Stored only now, because dc_item_schedule compares the row's delay and type with the
		// previous ones; set earlier, a changed delay would never cause a new schedule.
		item->delay = delay;
		item->type = type;

		// Needs the new type that was just stored, and the value type set with the members.
		sync_item_type_records(item, host, row);

		// Comes last, when the item's final poller type and next check are known; the old pair
		// describes where it was queued before.
		DCupdate_item_queue(item, old_poller_type, old_nextcheck);
	}

	/* items that did not come back */
	DCremove_unseen(&config_cache->items, &ids, dc_item_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * triggers and their dependencies                                            *
 ******************************************************************************/

static void dc_trigger_release(void *record)
{
	// Nodes in the dependency graph may still point at this trigger; DCsync_trigdeps looks their
	// pointers up again, so it has to run after the triggers are synchronised.
	vrl_cached_trigger_t *trigger = (vrl_cached_trigger_t *)record;

	vrl_strpool_release(trigger->description);
	vrl_strpool_release(trigger->expression);
	vrl_strpool_release(trigger->error);
}

// Refreshes the configured members on each pass, but takes the runtime ones from the database only
// when the trigger is first cached.
void DCsync_triggers(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_triggers";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_trigger_t *trigger;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DCseen_ids_create(&ids, &config_cache->triggers);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t triggerid;

		if (SUCCEED != is_uint64(row[DC_TRIGGER_TRIGGERID], &triggerid))
			continue;

		if (nullptr == (trigger = (vrl_cached_trigger_t *)DCfind_id_room(&config_cache->triggers, triggerid,
				sizeof(vrl_cached_trigger_t), row, DC_TRIGGER_STATUS + 1, DC_ROOM_TRIGGER, &found)))
		{
			continue;
		}

		vrl_vector_uint64_append(&ids, triggerid);

		DCstrpool_replace(found, &trigger->description, row[DC_TRIGGER_DESCRIPTION]);
		DCstrpool_replace(found, &trigger->expression, row[DC_TRIGGER_EXPRESSION]);
		trigger->priority = (unsigned char)row_int(row[DC_TRIGGER_PRIORITY]);
		trigger->type = (unsigned char)row_int(row[DC_TRIGGER_TYPE]);
		trigger->status = (unsigned char)row_int(row[DC_TRIGGER_STATUS]);

		// For a known trigger the cached value, state, error, time of last change and lock stay as
		// they are. Resetting locked here would free a trigger that is still being worked on.
		if (0 == found)
		{
			trigger->error = vrl_strpool_intern(row[DC_TRIGGER_ERROR]);
			trigger->value = (unsigned char)row_int(row[DC_TRIGGER_VALUE]);
			trigger->state = (unsigned char)row_int(row[DC_TRIGGER_STATE]);
			trigger->lastchange = row_int(row[DC_TRIGGER_LASTCHANGE]);
			trigger->locked = 0;
		}

		// Both are recalculated on every pass: 1 stands for a trigger without dependencies until
		// the sort raises it, and the function loader sets nonfunctional again where it applies.
		trigger->topoindex = 1;
		trigger->nonfunctional = 0;
	}

	DCremove_unseen(&config_cache->triggers, &ids, dc_trigger_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* gives a dependent node its collected masters as a null-terminated array */
static void trigdep_finish(vrl_cached_trigdep_t *trigdep, const std::vector<vrl_cached_trigdep_t *> &masters)
{
	// Null before the first row, and also when the last dependent trigger got no room in the
	// cache; its collected masters are then dropped.
	if (nullptr == trigdep)
		return;

	// The extra slot holds the terminator, so three masters need four pointers. An array from the
	// previous pass is resized and overwritten.
	trigdep->dependencies = (vrl_cached_trigdep_t **)cache_realloc(trigdep->dependencies,
			(masters.size() + 1) * sizeof(vrl_cached_trigdep_t *));

	for (size_t i = 0; i < masters.size(); i++)
		trigdep->dependencies[i] = masters[i];

	trigdep->dependencies[masters.size()] = nullptr;
}

// Answers one more than the highest index among the masters, and at least 2. With A depending on B
// and B on C, where C depends on nothing, C keeps 1, B gets 2 and A gets 3, so handling triggers
// by rising index deals with masters first.
int DCconfig_sort_triggers_topologically_rec(vrl_cached_trigdep_t *trigdep, int level)
{
	int result = 2;

	// Bounds the recursion where the zero mark below cannot, as in a cycle of nodes whose triggers
	// are not cached.
	if (32 < level)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "recursive trigger dependency is too deep (triggerid:" VRL_FS_UI64 ")",
				trigdep->triggerid);
		return 2;
	}

	if (nullptr != trigdep->trigger)
	{
		// Zero marks a trigger on the current path, so meeting it again means a cycle. It is
		// logged and answered with 2, and the callers still finish and overwrite their zero marks
		// with a real index.
		if (0 == trigdep->trigger->topoindex)
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "trigger dependencies contain a cycle (triggerid:" VRL_FS_UI64 ")",
					trigdep->triggerid);
			return 2;
		}

		trigdep->trigger->topoindex = 0;
	}

	for (vrl_cached_trigdep_t **dep = trigdep->dependencies; nullptr != dep && nullptr != *dep; dep++)
	{
		int value;

		// An index above 1 is already final, so a master shared by many triggers is walked only
		// once.
		if (nullptr != (*dep)->trigger && 1 < (*dep)->trigger->topoindex)
			value = (*dep)->trigger->topoindex;
		else if (nullptr != (*dep)->dependencies)
			value = DCconfig_sort_triggers_topologically_rec(*dep, level + 1);
		else
			continue;

		if (result <= value)
			result = value + 1;
	}

	// The index is stored in one byte, so it is capped at 255 rather than wrapping round to a
	// small number.
	if (nullptr != trigdep->trigger)
		trigdep->trigger->topoindex = (unsigned char)(255 < result ? 255 : result);

	return result;
}

// Expects the rows grouped by the dependent trigger, since a change of that id closes the list
// collected so far. Rows (10,1), (10,2), (11,1) give node 10 the masters 1 and 2, and node 11 the
// master 1. If the rows of 10 were split into two groups, the later group would replace the
// earlier list.
void DCsync_trigdeps(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_trigdeps";
	vrl_db_row_t row;
	vrl_vector_uint64_t dependents, masters;
	vrl_hashset_iter_t iter;
	vrl_cached_trigdep_t *trigdep = nullptr, *master;
	std::vector<vrl_cached_trigdep_t *> collected;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&dependents);
	vrl_vector_uint64_reserve(&dependents, (size_t)config_cache->trigdeps.num_data + DC_SEEN_IDS_SPARE);
	vrl_vector_uint64_create(&masters);
	vrl_vector_uint64_reserve(&masters, (size_t)config_cache->trigdeps.num_data + DC_SEEN_IDS_SPARE);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t triggerid_down, triggerid_up;

		if (SUCCEED != is_uint64(row[DC_TRIGDEP_TRIGGERID_DOWN], &triggerid_down) ||
				SUCCEED != is_uint64(row[DC_TRIGDEP_TRIGGERID_UP], &triggerid_up))
			continue;

		if (nullptr == trigdep || triggerid_down != trigdep->triggerid)
		{
			// Closes the previous group before its node pointer is replaced.
			trigdep_finish(trigdep, collected);
			collected.clear();

			if (nullptr == (trigdep = (vrl_cached_trigdep_t *)DCfind_id_room(&config_cache->trigdeps,
					triggerid_down, sizeof(vrl_cached_trigdep_t), row, 0, DC_ROOM_OTHER, &found)))
			{
				continue;
			}

			// A new node must start with null, or trigdep_finish would try to resize a block that
			// does not exist.
			if (0 == found)
				trigdep->dependencies = nullptr;

			// Looked up on every pass, because the trigger may have been removed or cached anew
			// since the last one; null when it is not cached.
			trigdep->trigger = (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers,
					&triggerid_down);
			vrl_vector_uint64_append(&dependents, triggerid_down);
		}

		if (nullptr == (master = (vrl_cached_trigdep_t *)DCfind_id_room(&config_cache->trigdeps, triggerid_up,
				sizeof(vrl_cached_trigdep_t), row, 0, DC_ROOM_OTHER, &found)))
		{
			continue;
		}

		// A known master may still carry an old list and an old trigger pointer. Both are put
		// right later: by its own group if it is a dependent too, otherwise by the clean-up loop
		// below.
		if (0 == found)
		{
			master->dependencies = nullptr;
			master->trigger = (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers, &triggerid_up);
		}

		vrl_vector_uint64_append(&masters, triggerid_up);
		collected.push_back(master);
	}

	// The last group has no following row to close it.
	trigdep_finish(trigdep, collected);

	// The clean-up loop uses binary search, which needs sorted ids. One master can serve many
	// dependents, so its repeated ids are also removed.
	vrl_vector_uint64_sort(&dependents, vrl_default_uint64_compare_func);
	vrl_vector_uint64_sort(&masters, vrl_default_uint64_compare_func);
	vrl_vector_uint64_uniq(&masters, vrl_default_uint64_compare_func);

	vrl_hashset_iter_reset(&config_cache->trigdeps, &iter);

	while (nullptr != (trigdep = (vrl_cached_trigdep_t *)vrl_hashset_iter_next(&iter)))
	{
		// Nodes that had rows of their own received a fresh list and trigger pointer above.
		if (-1 != vrl_vector_uint64_bsearch(&dependents, trigdep->triggerid, vrl_default_uint64_compare_func))
			continue;

		// The node no longer depends on anything, so its list from an earlier pass is freed, which
		// has to happen before the node itself may be removed.
		if (nullptr != trigdep->dependencies)
		{
			__config_mem_free_func(trigdep->dependencies);
			trigdep->dependencies = nullptr;
		}

		// A node that is neither a dependent nor a master is not in any list built in this pass,
		// so removing it leaves no pointer to it behind. A node that is only a master stays and
		// gets its trigger looked up again.
		if (-1 == vrl_vector_uint64_bsearch(&masters, trigdep->triggerid, vrl_default_uint64_compare_func))
			vrl_hashset_iter_remove(&iter);
		else
			trigdep->trigger = (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers,
					&trigdep->triggerid);
	}

	/* topological order: every trigger above the triggers it depends on */
	vrl_hashset_iter_reset(&config_cache->trigdeps, &iter);

	while (nullptr != (trigdep = (vrl_cached_trigdep_t *)vrl_hashset_iter_next(&iter)))
	{
		// Nodes already numbered through another trigger are skipped. A node without a cached
		// trigger is still walked, as its masters may need their index.
		if ((nullptr == trigdep->trigger || 2 > trigdep->trigger->topoindex) && nullptr != trigdep->dependencies)
			DCconfig_sort_triggers_topologically_rec(trigdep, 0);
	}

	vrl_vector_uint64_destroy(&dependents);
	vrl_vector_uint64_destroy(&masters);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * functions                                                                  *
 ******************************************************************************/

static void dc_function_release(void *record)
{
	// Item trigger lists and timer lists hold triggers and not functions, so no other pointers
	// need clearing here.
	vrl_cached_function_t *function = (vrl_cached_function_t *)record;

	vrl_strpool_release(function->function);
	vrl_strpool_release(function->parameter);
}

// Takes the functions row by row, then uses the collected item and trigger pairs twice: to find
// triggers that cannot work and to rebuild the items' trigger lists. Both tables must already be
// synchronised, because the pairs keep direct pointers into them.
void DCsync_functions(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_functions";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_function_t *function;
	std::vector<std::pair<vrl_cached_item_t *, vrl_cached_trigger_t *>> pairs;
	// At least 1, because it is the divisor that spreads the triggers over the timers.
	int found, timers = (0 < CONFIG_TIMER_FORKS ? CONFIG_TIMER_FORKS : 1);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// The old lists may point to triggers that have since been removed, so they are emptied before
	// anything is added.
	for (int i = 0; i < timers; i++)
		vrl_vector_ptr_clear(&config_cache->time_triggers[i]);

	DCseen_ids_create(&ids, &config_cache->functions);
	pairs.reserve((size_t)config_cache->functions.num_data + DC_SEEN_IDS_SPARE);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t itemid, functionid, triggerid;
		vrl_cached_item_t *item;
		vrl_cached_trigger_t *trigger;

		if (SUCCEED != is_uint64(row[DC_FUNCTION_ITEMID], &itemid) ||
				SUCCEED != is_uint64(row[DC_FUNCTION_FUNCTIONID], &functionid) ||
				SUCCEED != is_uint64(row[DC_FUNCTION_TRIGGERID], &triggerid))
		{
			continue;
		}

		// A function needs both its item and its trigger in the cache. If either is missing, its
		// id is not collected and an older record of it is released at the end.
		if (nullptr == (item = (vrl_cached_item_t *)vrl_hashset_search(&config_cache->items, &itemid)) ||
				nullptr == (trigger = (vrl_cached_trigger_t *)vrl_hashset_search(&config_cache->triggers,
				&triggerid)))
		{
			continue;
		}

		if (nullptr == (function = (vrl_cached_function_t *)DCfind_id_room(&config_cache->functions, functionid,
				sizeof(vrl_cached_function_t), row, DC_FUNCTION_TRIGGERID + 1, DC_ROOM_OTHER, &found)))
		{
			continue;
		}

		// Added only once the function has its record, so a function that got no room does not
		// influence the trigger lists.
		pairs.emplace_back(item, trigger);

		vrl_vector_uint64_append(&ids, functionid);

		function->triggerid = triggerid;
		function->itemid = itemid;
		DCstrpool_replace(found, &function->function, row[DC_FUNCTION_FUNCTION]);
		DCstrpool_replace(found, &function->parameter, row[DC_FUNCTION_PARAMETER]);

		// The id picks the timer, so a trigger always lands in one list: with 5 timers, trigger 17
		// goes to list 2, since 17 % 5 is 2.
		if (SUCCEED == is_time_function(function->function))
			vrl_vector_ptr_append(&config_cache->time_triggers[triggerid % (uint64_t)timers], trigger);
	}

	for (int i = 0; i < timers; i++)
	{
		// A trigger with two time functions was appended twice. Sorting by id puts the equal
		// pointers next to each other, which the removal of duplicates relies on.
		vrl_vector_ptr_sort(&config_cache->time_triggers[i], vrl_default_uint64_ptr_compare_func);
		vrl_vector_ptr_uniq(&config_cache->time_triggers[i], vrl_default_ptr_compare_func);
	}

	for (auto &pair : pairs)
	{
		const vrl_cached_host_t *host;

		// One bad item is enough, so a trigger already marked needs no further host lookup.
		if (1 == pair.second->nonfunctional)
			continue;

		// A trigger over two items, one active and one disabled, becomes nonfunctional even if the
		// pair with the active item comes later, because nothing in this loop clears the flag.
		if (ITEM_STATUS_ACTIVE != pair.first->status ||
				(nullptr != (host = (const vrl_cached_host_t *)vrl_hashset_search(&config_cache->hosts,
				&pair.first->hostid)) && HOST_STATUS_NOT_MONITORED == host->status))
		{
			pair.second->nonfunctional = 1;
		}
	}

	/* each item's trigger list from the pairs sorted by item */
	std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
		return a.first->itemid < b.first->itemid;
	});

	for (size_t i = 0; i < pairs.size();)
	{
		vrl_cached_item_t *item = pairs[i].first;
		size_t j, n;

		// Finds the end of the run of one item. For pairs (5,A), (5,B), (9,A) the first run has i
		// = 0 and j = 2, so item 5 gets A, B and the null terminator in three slots, and the loop
		// goes on at 2.
		for (j = i; j < pairs.size() && pairs[j].first == item; j++)
			;

		n = j - i;
		// Reuses the array that the item loader left in place with an empty first slot. Items
		// without any pair are not visited and keep their empty list.
		item->triggers = (vrl_cached_trigger_t **)cache_realloc(item->triggers,
				(n + 1) * sizeof(vrl_cached_trigger_t *));

		for (size_t k = 0; k < n; k++)
			item->triggers[k] = pairs[i + k].second;

		item->triggers[n] = nullptr;
		i = j;
	}

	DCremove_unseen(&config_cache->functions, &ids, dc_function_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * global regular expressions                                                 *
 ******************************************************************************/

static void dc_expression_release(void *record)
{
	vrl_cached_expression_t *expression = (vrl_cached_expression_t *)record;

	vrl_strpool_release(expression->expression);
}

// Regular expressions are looked up by name and their expressions by id. The name records gather
// the ids of their expressions anew on each pass, and a name that ends up with none is removed.
void DCsync_expressions(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_expressions";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_hashset_iter_t iter;
	vrl_cached_regexp_t *regexp;
	vrl_cached_expression_t *expression;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_hashset_iter_reset(&config_cache->regexps, &iter);

	// The ids are cleared but the name records stay, so that a name which comes back needs no new
	// string or vector.
	while (nullptr != (regexp = (vrl_cached_regexp_t *)vrl_hashset_iter_next(&iter)))
		vrl_vector_uint64_clear(&regexp->expressionids);

	DCseen_ids_create(&ids, &config_cache->expressions);

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_cached_regexp_t key;
		uint64_t expressionid;

		if (SUCCEED != is_uint64(row[DC_EXPRESSION_EXPRESSIONID], &expressionid))
			continue;

		// For the lookup the key borrows the row's text; the id vector in it is not set yet.
		key.name = row[DC_EXPRESSION_NAME];

		if (nullptr == (regexp = (vrl_cached_regexp_t *)vrl_hashset_search(&config_cache->regexps, &key)))
		{
			// The row's text does not outlive the row, so a record that stays in the cache needs a
			// pooled copy. The whole key, including the vector created next, is then copied into
			// the table.
			key.name = vrl_strpool_intern(row[DC_EXPRESSION_NAME]);
			vrl_vector_uint64_create_ext(&key.expressionids, __config_mem_malloc_func, __config_mem_realloc_func,
					__config_mem_free_func);
			regexp = (vrl_cached_regexp_t *)vrl_hashset_insert(&config_cache->regexps, &key, sizeof(key));
		}

		vrl_vector_uint64_append(&regexp->expressionids, expressionid);

		expression = (vrl_cached_expression_t *)DCfind_id(&config_cache->expressions, expressionid,
				sizeof(vrl_cached_expression_t), &found);
		vrl_vector_uint64_append(&ids, expressionid);

		DCstrpool_replace(found, &expression->expression, row[DC_EXPRESSION_EXPRESSION]);
		expression->type = (unsigned char)row_int(row[DC_EXPRESSION_EXPRESSION_TYPE]);
		// Only the first character is kept; an empty delimiter text gives the null character.
		expression->delimiter = *row[DC_EXPRESSION_EXP_DELIMITER];
		expression->case_sensitive = (unsigned char)row_int(row[DC_EXPRESSION_CASE_SENSITIVE]);
	}

	vrl_hashset_iter_reset(&config_cache->regexps, &iter);

	while (nullptr != (regexp = (vrl_cached_regexp_t *)vrl_hashset_iter_next(&iter)))
	{
		// No row mentioned this name in the pass, so the regular expression no longer exists.
		if (0 != regexp->expressionids.values_num)
			continue;

		// The name and the id storage are separate from the record and have to be given back
		// before it is removed.
		vrl_strpool_release(regexp->name);
		vrl_vector_uint64_destroy(&regexp->expressionids);
		vrl_hashset_iter_remove(&iter);
	}

	DCremove_unseen(&config_cache->expressions, &ids, dc_expression_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * actions and their conditions                                               *
 ******************************************************************************/

static void dc_action_release(void *record)
{
	vrl_cached_action_t *action = (vrl_cached_action_t *)record;

	vrl_strpool_release(action->formula);
	// Only the vector's storage is freed; the conditions in it belong to the action_conditions
	// table.
	vrl_vector_ptr_destroy(&action->conditions);
}

// Leaves every action with an empty condition list, so DCsync_action_conditions has to run
// afterwards to fill it.
void DCsync_actions(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_actions";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_action_t *action;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DCseen_ids_create(&ids, &config_cache->actions);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t actionid;

		if (SUCCEED != is_uint64(row[DC_ACTION_ACTIONID], &actionid))
			continue;

		action = (vrl_cached_action_t *)DCfind_id(&config_cache->actions, actionid, sizeof(vrl_cached_action_t),
				&found);
		vrl_vector_uint64_append(&ids, actionid);

		if (0 == found)
		{
			// The vector is created once per action with the cache allocator; creating it again
			// for a known action would leak its storage.
			vrl_vector_ptr_create_ext(&action->conditions, __config_mem_malloc_func, __config_mem_realloc_func,
					__config_mem_free_func);
			vrl_vector_ptr_reserve(&action->conditions, 1);
		}
		else
			vrl_vector_ptr_clear(&action->conditions);

		action->eventsource = (unsigned char)row_int(row[DC_ACTION_EVENTSOURCE]);
		action->evaltype = (unsigned char)row_int(row[DC_ACTION_EVALTYPE]);
		DCstrpool_replace(found, &action->formula, row[DC_ACTION_FORMULA]);
	}

	DCremove_unseen(&config_cache->actions, &ids, dc_action_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

static void dc_condition_release(void *record)
{
	vrl_cached_condition_t *condition = (vrl_cached_condition_t *)record;

	vrl_strpool_release(condition->value);
}

// Fills the lists that DCsync_actions emptied, in the order in which the rows arrive.
void DCsync_action_conditions(vrl_db_result_t result)
{
	const char *__function_name = "DCsync_action_conditions";
	vrl_db_row_t row;
	vrl_vector_uint64_t ids;
	vrl_cached_condition_t *condition;
	int found;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	DCseen_ids_create(&ids, &config_cache->action_conditions);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t conditionid, actionid;
		vrl_cached_action_t *action;

		if (SUCCEED != is_uint64(row[DC_CONDITION_CONDITIONID], &conditionid) ||
				SUCCEED != is_uint64(row[DC_CONDITION_ACTIONID], &actionid))
			continue;

		// A condition whose action is not cached is skipped before its id is collected, so an
		// older record of it is released below.
		if (nullptr == (action = (vrl_cached_action_t *)vrl_hashset_search(&config_cache->actions, &actionid)))
			continue;

		condition = (vrl_cached_condition_t *)DCfind_id(&config_cache->action_conditions, conditionid,
				sizeof(vrl_cached_condition_t), &found);
		vrl_vector_uint64_append(&ids, conditionid);

		condition->conditiontype = (unsigned char)row_int(row[DC_CONDITION_CONDITIONTYPE]);
		condition->op = (unsigned char)row_int(row[DC_CONDITION_OPERATOR]);
		DCstrpool_replace(found, &condition->value, row[DC_CONDITION_VALUE]);

		vrl_vector_ptr_append(&action->conditions, condition);
	}

	// Safe to release only now: the lists were rebuilt in this pass, so no action still points to
	// a condition that did not come back.
	DCremove_unseen(&config_cache->action_conditions, &ids, dc_condition_release);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * trigger dependency check                                                   *
 ******************************************************************************/

static int check_trigger_dependencies_rec(const vrl_cached_trigdep_t *trigdep, int level)
{
	// The limit ends the walk if the dependencies form a cycle. Answering SUCCEED means that a
	// chain which is too deep does not hold back the trigger by itself.
	if (32 < level)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "recursive trigger dependency is too deep (triggerid:" VRL_FS_UI64 ")",
				trigdep->triggerid);
		return SUCCEED;
	}

	for (vrl_cached_trigdep_t **dep = trigdep->dependencies; nullptr != dep && nullptr != *dep; dep++)
	{
		const vrl_cached_trigger_t *trigger = (*dep)->trigger;

		// A master blocks the trigger only if it is in problem state and also enabled, in normal
		// state and functional; a problem value left on a disabled trigger is ignored.
		if (nullptr != trigger && VRL_TRIGGER_VALUE_PROBLEM == trigger->value &&
				VRL_TRIGGER_STATE_NORMAL == trigger->state && TRIGGER_STATUS_ENABLED == trigger->status &&
				0 == trigger->nonfunctional)
		{
			return FAIL;
		}

		// The walk goes on through masters that do not block, also those without a cached trigger.
		// With A depending on B and B on C, a problem on C blocks A even while B is fine.
		if (FAIL == check_trigger_dependencies_rec(*dep, level + 1))
			return FAIL;
	}

	return SUCCEED;
}

// Answers FAIL when a master of the trigger, direct or indirect, is in problem state, and SUCCEED
// otherwise, including for a trigger that has no dependency node. Takes the cache lock itself,
// because the walk follows pointers that a synchronisation may free.
int DCconfig_check_trigger_dependencies(uint64_t triggerid)
{
	const vrl_cached_trigdep_t *trigdep;
	int ret = SUCCEED;

	LOCK_CACHE;

	if (nullptr != (trigdep = (const vrl_cached_trigdep_t *)vrl_hashset_search(&config_cache->trigdeps,
			&triggerid)))
	{
		ret = check_trigger_dependencies_rec(trigdep, 0);
	}

	UNLOCK_CACHE;

	return ret;
}
