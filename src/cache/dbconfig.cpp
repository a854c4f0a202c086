// The configuration cache's layout: its two shared segments (the cache heap and the
// string pool), the top record with its hash sets and queues, the memory callbacks, the
// lock with the synchronisation's re-entrance guard, the pooled-text and find-by-id
// helpers that every loader uses, the cache's clock and its memory figures, and the room
// that discovery and the synchronisation may still fill.  The main process creates and
// destroys it; every other cache module builds on this one.
#include "cache/dbconfig_local.h"
#include "common/mutexs.h"
#include "common/strpool.h"
#include "common/settings.h"

#include <algorithm>

vrl_config_cache_t *config_cache = nullptr;
vrl_mem_info_t *config_mem = nullptr;
int sync_in_progress = 0;

static vrl_mutex_t config_lock = VRL_MUTEX_NULL;

vrl_dc_time_func_t vrl_dc_time_hook = nullptr;

time_t vrl_dc_time(void)
{
	return nullptr != vrl_dc_time_hook ? vrl_dc_time_hook() : time(nullptr);
}

/******************************************************************************
 * memory callbacks of the containers                                         *
 ******************************************************************************/

void *__config_mem_malloc_func(void *old, size_t size)
{
	return vrl_mem_malloc(config_mem, old, size);
}

void *__config_mem_realloc_func(void *old, size_t size)
{
	return vrl_mem_realloc(config_mem, old, size);
}

void __config_mem_free_func(void *ptr)
{
	vrl_mem_free(config_mem, ptr);
}

/******************************************************************************
 * the lock                                                                   *
 ******************************************************************************/

/* set while this process holds the lock through DCconfig_hold_lock() */
static int lock_held = 0;

void DCconfig_lock(void)
{
	if (0 == sync_in_progress && 0 == lock_held)
		vrl_mutex_lock(&config_lock);
}

void DCconfig_unlock(void)
{
	if (0 == sync_in_progress && 0 == lock_held)
		vrl_mutex_unlock(&config_lock);
}

void DCconfig_hold_lock(void)
{
	DCconfig_lock();
	lock_held = 1;
}

void DCconfig_release_lock(void)
{
	lock_held = 0;
	DCconfig_unlock();
}

/******************************************************************************
 * pooled texts and records by id                                             *
 ******************************************************************************/

int DCstrpool_replace(int found, const char **curr, const char *new_str)
{
	if (1 == found)
	{
		if (0 == strcmp(*curr, new_str))
			return FAIL;

		vrl_strpool_release(*curr);
	}

	*curr = vrl_strpool_intern(new_str);

	return SUCCEED;
}

void *DCfind_id(vrl_hashset_t *hashset, uint64_t id, size_t size, int *found)
{
	void *ptr;
	uint64_t local[1024]; /* the largest cached record is far below 8 KiB */

	if (nullptr == (ptr = vrl_hashset_search(hashset, &id)))
	{
		uint64_t *buffer = size <= sizeof(local) ? local : (uint64_t *)vrl_malloc(nullptr, size);

		*found = 0;

		/* the caller sets every member; zeroes make a forgotten one harmless */
		memset(buffer, 0, size);
		buffer[0] = id;
		ptr = vrl_hashset_insert(hashset, buffer, size);

		if (local != buffer)
			vrl_free(buffer);
	}
	else
		*found = 1;

	return ptr;
}

void DCseen_ids_create(vrl_vector_uint64_t *ids, const vrl_hashset_t *records)
{
	vrl_vector_uint64_create(ids);
	vrl_vector_uint64_reserve(ids, (size_t)records->num_data + DC_SEEN_IDS_SPARE);
}

void DCremove_unseen(vrl_hashset_t *records, vrl_vector_uint64_t *ids, void (*release)(void *record))
{
	vrl_hashset_iter_t iter;
	void *record;

	vrl_vector_uint64_sort(ids, vrl_default_uint64_compare_func);
	vrl_hashset_iter_reset(records, &iter);

	while (nullptr != (record = vrl_hashset_iter_next(&iter)))
	{
		if (-1 != vrl_vector_uint64_bsearch(ids, *(const uint64_t *)record, vrl_default_uint64_compare_func))
			continue;

		if (nullptr != release)
			release(record);

		vrl_hashset_iter_remove(&iter);
	}

	vrl_vector_uint64_destroy(ids);
}

/******************************************************************************
 * hash and compare callbacks of the indexes                                  *
 ******************************************************************************/

static vrl_hash_t pooled_text_hash(const char *text, vrl_hash_t seed)
{
	return vrl_hash_modfnv(text, strlen(text), seed);
}

static int pooled_text_compare(const char *t1, const char *t2)
{
	return t1 == t2 ? 0 : strcmp(t1, t2);
}

static vrl_hash_t __config_item_hk_hash(const void *data)
{
	const vrl_cached_item_hk_t *item_hk = (const vrl_cached_item_hk_t *)data;

	return pooled_text_hash(item_hk->key, vrl_default_uint64_hash_func(&item_hk->hostid));
}

static int __config_item_hk_compare(const void *d1, const void *d2)
{
	const vrl_cached_item_hk_t *i1 = (const vrl_cached_item_hk_t *)d1;
	const vrl_cached_item_hk_t *i2 = (const vrl_cached_item_hk_t *)d2;

	VRL_RETURN_IF_NOT_EQUAL(i1->hostid, i2->hostid);

	return pooled_text_compare(i1->key, i2->key);
}

static vrl_hash_t __config_host_h_hash(const void *data)
{
	return pooled_text_hash(((const vrl_cached_host_name_t *)data)->host, VRL_DEFAULT_HASH_SEED);
}

static int __config_host_h_compare(const void *d1, const void *d2)
{
	return pooled_text_compare(((const vrl_cached_host_name_t *)d1)->host,
			((const vrl_cached_host_name_t *)d2)->host);
}

static vrl_hash_t __config_gmacro_m_hash(const void *data)
{
	return pooled_text_hash(((const vrl_cached_gmacro_m_t *)data)->macro, VRL_DEFAULT_HASH_SEED);
}

static int __config_gmacro_m_compare(const void *d1, const void *d2)
{
	return pooled_text_compare(((const vrl_cached_gmacro_m_t *)d1)->macro,
			((const vrl_cached_gmacro_m_t *)d2)->macro);
}

static vrl_hash_t __config_hmacro_hm_hash(const void *data)
{
	const vrl_cached_hmacro_hm_t *hm = (const vrl_cached_hmacro_hm_t *)data;

	return pooled_text_hash(hm->macro, vrl_default_uint64_hash_func(&hm->hostid));
}

static int __config_hmacro_hm_compare(const void *d1, const void *d2)
{
	const vrl_cached_hmacro_hm_t *h1 = (const vrl_cached_hmacro_hm_t *)d1;
	const vrl_cached_hmacro_hm_t *h2 = (const vrl_cached_hmacro_hm_t *)d2;

	VRL_RETURN_IF_NOT_EQUAL(h1->hostid, h2->hostid);

	return pooled_text_compare(h1->macro, h2->macro);
}

static vrl_hash_t __config_interface_ht_hash(const void *data)
{
	const vrl_cached_interface_ht_t *ht = (const vrl_cached_interface_ht_t *)data;

	return vrl_hash_modfnv(&ht->type, 1, vrl_default_uint64_hash_func(&ht->hostid));
}

static int __config_interface_ht_compare(const void *d1, const void *d2)
{
	const vrl_cached_interface_ht_t *i1 = (const vrl_cached_interface_ht_t *)d1;
	const vrl_cached_interface_ht_t *i2 = (const vrl_cached_interface_ht_t *)d2;

	VRL_RETURN_IF_NOT_EQUAL(i1->hostid, i2->hostid);
	VRL_RETURN_IF_NOT_EQUAL(i1->type, i2->type);

	return 0;
}

static vrl_hash_t __config_interface_addr_hash(const void *data)
{
	return pooled_text_hash(((const vrl_cached_interface_addr_t *)data)->addr, VRL_DEFAULT_HASH_SEED);
}

static int __config_interface_addr_compare(const void *d1, const void *d2)
{
	return pooled_text_compare(((const vrl_cached_interface_addr_t *)d1)->addr,
			((const vrl_cached_interface_addr_t *)d2)->addr);
}

static vrl_hash_t __config_regexp_hash(const void *data)
{
	return pooled_text_hash(((const vrl_cached_regexp_t *)data)->name, VRL_DEFAULT_HASH_SEED);
}

static int __config_regexp_compare(const void *d1, const void *d2)
{
	return pooled_text_compare(((const vrl_cached_regexp_t *)d1)->name, ((const vrl_cached_regexp_t *)d2)->name);
}

static vrl_hash_t __config_psk_hash(const void *data)
{
	return pooled_text_hash(((const vrl_cached_psk_t *)data)->tls_psk_identity, VRL_DEFAULT_HASH_SEED);
}

static int __config_psk_compare(const void *d1, const void *d2)
{
	return pooled_text_compare(((const vrl_cached_psk_t *)d1)->tls_psk_identity,
			((const vrl_cached_psk_t *)d2)->tls_psk_identity);
}

/* the queue orders are defined with the queue operations */
int __config_heap_elem_compare(const void *d1, const void *d2);
int __config_pinger_elem_compare(const void *d1, const void *d2);
int __config_java_elem_compare(const void *d1, const void *d2);
int __config_proxy_compare(const void *d1, const void *d2);

/******************************************************************************
 * creation and destruction                                                   *
 ******************************************************************************/

static void create_hashset(vrl_hashset_t *hs, size_t slots, vrl_hash_func_t hash_func,
		vrl_compare_func_t compare_func)
{
	vrl_hashset_create_ext(hs, slots, hash_func, compare_func, nullptr, __config_mem_malloc_func,
			__config_mem_realloc_func, __config_mem_free_func);
}

static void create_id_hashset(vrl_hashset_t *hs, size_t slots)
{
	create_hashset(hs, slots, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
}

void init_configuration_cache(void)
{
	const char *__function_name = "init_configuration_cache";
	uint64_t strpool_size, config_size;
	key_t shm_key;
	int timers = (0 < CONFIG_TIMER_FORKS ? CONFIG_TIMER_FORKS : 1);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() size:" VRL_FS_UI64, __function_name,
			(uint64_t)CONFIG_CONF_CACHE_SIZE);

	strpool_size = (uint64_t)((double)CONFIG_CONF_CACHE_SIZE * 0.15);
	config_size = CONFIG_CONF_CACHE_SIZE - strpool_size;

	if (-1 == (shm_key = vrl_ftok(CONFIG_FILE, 'g')))
	{
		vrl_error("Can't create IPC key for configuration cache");
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != vrl_mutex_create_force(&config_lock, VRL_SEM_CONFIG_CACHE))
	{
		vrl_error("Unable to create mutex for configuration cache");
		exit(EXIT_FAILURE);
	}

	vrl_mem_create(&config_mem, shm_key, VRL_NO_MUTEX, config_size, "configuration cache", "CacheSize", 0);

	config_cache = (vrl_config_cache_t *)__config_mem_malloc_func(nullptr,
			sizeof(vrl_config_cache_t) + (size_t)timers * sizeof(vrl_vector_ptr_t));
	memset(config_cache, 0, sizeof(vrl_config_cache_t));
	config_cache->time_triggers = (vrl_vector_ptr_t *)(void *)(config_cache + 1);

	create_id_hashset(&config_cache->items, 100);
	create_hashset(&config_cache->items_hk, 100, __config_item_hk_hash, __config_item_hk_compare);
	create_id_hashset(&config_cache->numitems, 0);
	create_id_hashset(&config_cache->snmpitems, 0);
	create_id_hashset(&config_cache->ipmiitems, 0);
	create_id_hashset(&config_cache->flexitems, 0);
	create_id_hashset(&config_cache->trapitems, 0);
	create_id_hashset(&config_cache->logitems, 0);
	create_id_hashset(&config_cache->dbitems, 0);
	create_id_hashset(&config_cache->sshitems, 0);
	create_id_hashset(&config_cache->telnetitems, 0);
	create_id_hashset(&config_cache->simpleitems, 0);
	create_id_hashset(&config_cache->jmxitems, 0);
	create_id_hashset(&config_cache->calcitems, 0);
	create_id_hashset(&config_cache->deltaitems, 0);

	create_id_hashset(&config_cache->functions, 100);
	create_id_hashset(&config_cache->triggers, 100);
	create_id_hashset(&config_cache->trigdeps, 0);

	create_id_hashset(&config_cache->hosts, 10);
	create_hashset(&config_cache->hosts_h, 10, __config_host_h_hash, __config_host_h_compare);
	create_hashset(&config_cache->hosts_p, 0, __config_host_h_hash, __config_host_h_compare);
	create_id_hashset(&config_cache->proxies, 0);
	create_id_hashset(&config_cache->host_inventories, 0);
	create_id_hashset(&config_cache->ipmihosts, 0);
	create_id_hashset(&config_cache->htmpls, 0);
	create_id_hashset(&config_cache->hgroups, 0);
	create_id_hashset(&config_cache->gmacros, 0);
	create_hashset(&config_cache->gmacros_m, 0, __config_gmacro_m_hash, __config_gmacro_m_compare);
	create_id_hashset(&config_cache->hmacros, 0);
	create_hashset(&config_cache->hmacros_hm, 0, __config_hmacro_hm_hash, __config_hmacro_hm_compare);
	create_id_hashset(&config_cache->interfaces, 10);
	create_hashset(&config_cache->interfaces_ht, 10, __config_interface_ht_hash, __config_interface_ht_compare);
	create_hashset(&config_cache->interface_snmpaddrs, 0, __config_interface_addr_hash,
			__config_interface_addr_compare);
	create_id_hashset(&config_cache->interface_snmpitems, 0);
	create_hashset(&config_cache->regexps, 0, __config_regexp_hash, __config_regexp_compare);
	create_id_hashset(&config_cache->expressions, 0);
	create_id_hashset(&config_cache->actions, 0);
	create_id_hashset(&config_cache->action_conditions, 0);
	create_hashset(&config_cache->psks, 0, __config_psk_hash, __config_psk_compare);

	for (int i = 0; i < timers; i++)
	{
		vrl_vector_ptr_create_ext(&config_cache->time_triggers[i], __config_mem_malloc_func,
				__config_mem_realloc_func, __config_mem_free_func);
	}

	for (int i = 0; i < VRL_POLLER_TYPE_COUNT; i++)
	{
		vrl_compare_func_t compare_func;

		switch (i)
		{
			case VRL_POLLER_TYPE_PINGER:
				compare_func = __config_pinger_elem_compare;
				break;
			case VRL_POLLER_TYPE_JAVA:
				compare_func = __config_java_elem_compare;
				break;
			default:
				compare_func = __config_heap_elem_compare;
		}

		vrl_binary_heap_create_ext(&config_cache->queues[i], compare_func, VRL_BINARY_HEAP_OPTION_DIRECT,
				__config_mem_malloc_func, __config_mem_realloc_func, __config_mem_free_func);
	}

	vrl_binary_heap_create_ext(&config_cache->pqueue, __config_proxy_compare, VRL_BINARY_HEAP_OPTION_DIRECT,
			__config_mem_malloc_func, __config_mem_realloc_func, __config_mem_free_func);

	config_cache->config = nullptr;
	config_cache->availability_diff_ts = 0;

	vrl_strpool_create((size_t)strpool_size);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void free_configuration_cache(void)
{
	const char *__function_name = "free_configuration_cache";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	LOCK_CACHE;

	config_cache = nullptr;
	vrl_mem_destroy(config_mem);
	config_mem = nullptr;
	vrl_strpool_destroy();

	UNLOCK_CACHE;

	vrl_mutex_destroy(&config_lock);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * memory figures                                                             *
 ******************************************************************************/

void *DCconfig_get_stats(int request)
{
	static uint64_t value_uint;
	static double value_double;
	const vrl_mem_info_t *pool = vrl_strpool_info()->mem_info;

	switch (request)
	{
		case VRL_CONFSTATS_BUFFER_TOTAL:
			value_uint = config_mem->orig_size + pool->orig_size;
			return &value_uint;
		case VRL_CONFSTATS_BUFFER_USED:
			value_uint = config_mem->orig_size + pool->orig_size - config_mem->free_size - pool->free_size;
			return &value_uint;
		case VRL_CONFSTATS_BUFFER_FREE:
			value_uint = config_mem->free_size + pool->free_size;
			return &value_uint;
		case VRL_CONFSTATS_BUFFER_PFREE:
			value_double = 100.0 * (double)(config_mem->free_size + pool->free_size) /
					(double)(config_mem->orig_size + pool->orig_size);
			return &value_double;
		default:
			return nullptr;
	}
}

/******************************************************************************
 * room for what discovery makes                                              *
 ******************************************************************************/

/*
 * The estimates follow the allocator and the containers: a block takes its size rounded
 * up to 8 bytes (24 at least) and two 8-byte tags; a record of a hash set is a block of
 * the entry header and the record, plus its share of the slot array (one slot per 0.8
 * records, counted at the size of the array after its next growth by half); a text is a
 * record of the string pool's set with a 4-byte reference count and its end.  An item
 * also takes its place in a poller queue (an element, with room for the queue's growth,
 * and an entry of the queue's key index).  They err on the large side: discovery stops
 * a little early rather than let the next synchronisation fill the cache.
 */
#define DC_SIZE_TAGS 16
#define DC_SIZE_SLOT 16
#define DC_SIZE_QUEUE 96
#define DC_SIZE_VECTOR 48

static uint64_t dc_block_size(size_t size)
{
	size = std::max(size, (size_t)24);

	return (size + 7) / 8 * 8 + DC_SIZE_TAGS;
}

static uint64_t dc_record_size(size_t size)
{
	return dc_block_size(VRL_HASHSET_ENTRY_OFFSET + size) + DC_SIZE_SLOT;
}

/* the record of an item type's own settings, 0 for the types that have none */
static size_t dc_item_type_record_size(unsigned char type, unsigned char value_type, const char *trapper_hosts)
{
	switch (type)
	{
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
		case VRL_ITEM_TYPE_SNMPTRAP:
			return sizeof(vrl_cached_snmpitem_t);
		case VRL_ITEM_TYPE_IPMI:
			return sizeof(vrl_cached_ipmiitem_t);
		case VRL_ITEM_TYPE_TRAPPER:
			return '\0' != *trapper_hosts ? sizeof(vrl_cached_trapitem_t) : 0;
		case VRL_ITEM_TYPE_DB_MONITOR:
			return sizeof(vrl_cached_dbitem_t);
		case VRL_ITEM_TYPE_SSH:
			return sizeof(vrl_cached_sshitem_t);
		case VRL_ITEM_TYPE_TELNET:
			return sizeof(vrl_cached_telnetitem_t);
		case VRL_ITEM_TYPE_SIMPLE:
			return sizeof(vrl_cached_simpleitem_t);
		case VRL_ITEM_TYPE_JMX:
			return sizeof(vrl_cached_jmxitem_t);
		case VRL_ITEM_TYPE_CALCULATED:
			return sizeof(vrl_cached_calcitem_t);
		default:
			return VRL_VALUE_TYPE_LOG == value_type ? sizeof(vrl_cached_logitem_t) : 0;
	}
}

void DCconfig_size_add_item(vrl_dc_size_t *size, unsigned char type, unsigned char value_type, unsigned char delta,
		const char *trapper_hosts, const char *key)
{
	size_t type_record = dc_item_type_record_size(type, value_type, trapper_hosts);

	/* the item and its key index entry */
	size->records += dc_record_size(sizeof(vrl_cached_item_t)) + dc_record_size(sizeof(vrl_cached_item_hk_t));

	/* a numeric item has its numeric settings, and keeps its last value when it is stored
	 * as a change */
	if (VRL_VALUE_TYPE_FLOAT == value_type || VRL_VALUE_TYPE_UINT == value_type)
	{
		size->records += dc_record_size(sizeof(vrl_cached_numitem_t));

		if (0 != delta)
			size->records += dc_record_size(sizeof(vrl_delta_item_t));
	}

	if (0 != type_record)
		size->records += dc_record_size(type_record);

	/* a polled item has its place in a queue */
	if (VRL_NO_POLLER != poller_by_item(0, type, key))
		size->records += DC_SIZE_QUEUE;
}

void DCconfig_size_add(vrl_dc_size_t *size, int kind, uint64_t num)
{
	uint64_t one;

	switch (kind)
	{
		case VRL_DC_SIZE_ITEM:
			/* an item of the kind that takes most */
			one = dc_record_size(sizeof(vrl_cached_item_t)) + dc_record_size(sizeof(vrl_cached_item_hk_t)) +
					dc_record_size(sizeof(vrl_cached_numitem_t)) + dc_record_size(sizeof(vrl_delta_item_t)) +
					dc_record_size(sizeof(vrl_cached_sshitem_t)) + DC_SIZE_QUEUE;
			break;
		case VRL_DC_SIZE_TRIGGER:
			one = dc_record_size(sizeof(vrl_cached_trigger_t));
			break;
		case VRL_DC_SIZE_TRIGDEP:
			/* the dependency node of a trigger with dependencies and its list of masters */
			one = dc_record_size(sizeof(vrl_cached_trigdep_t)) + dc_block_size(2 * sizeof(void *));
			break;
		case VRL_DC_SIZE_FUNCTION:
			/* the function, a place in its item's trigger list (a new list for the first)
			 * and in a timer's list */
			one = dc_record_size(sizeof(vrl_cached_function_t)) + dc_block_size(2 * sizeof(void *)) +
					2 * sizeof(void *);
			break;
		case VRL_DC_SIZE_HOST:
			/* the host with its name index entry, template links, groups, inventory and IPMI
			 * records */
			one = dc_record_size(sizeof(vrl_cached_host_t)) + dc_record_size(sizeof(vrl_cached_host_name_t)) +
					2 * (dc_record_size(sizeof(vrl_cached_host_ids_t)) + DC_SIZE_VECTOR) +
					dc_record_size(sizeof(vrl_cached_host_inventory_t)) +
					dc_record_size(sizeof(vrl_cached_ipmihost_t));
			break;
		case VRL_DC_SIZE_INTERFACE:
			one = dc_record_size(sizeof(vrl_cached_interface_t)) +
					dc_record_size(sizeof(vrl_cached_interface_ht_t)) +
					dc_record_size(sizeof(vrl_cached_interface_addr_t)) + DC_SIZE_VECTOR;
			break;
		case VRL_DC_SIZE_HOSTMACRO:
			one = dc_record_size(sizeof(vrl_cached_hmacro_t)) + dc_record_size(sizeof(vrl_cached_hmacro_hm_t)) +
					DC_SIZE_VECTOR;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			return;
	}

	size->records += one * num;
}

void DCconfig_size_add_text(vrl_dc_size_t *size, size_t len)
{
	/* the empty text is in the pool at all times */
	if (0 != len)
		size->texts += dc_record_size(sizeof(uint32_t) + len + 1);
}

/* what is left of a segment below the fill, less what discovery holds there already */
static uint64_t dc_room(const vrl_mem_info_t *info, uint64_t held)
{
	uint64_t fill = info->orig_size / 100 * VRL_DC_DISCOVERY_FILL, used = info->orig_size - info->free_size;

	return fill > used + held ? fill - used - held : 0;
}

void DCconfig_room_reserve(const vrl_dc_size_t *wanted, vrl_dc_size_t *granted)
{
	vrl_dc_size_t *reserved, *created;

	LOCK_CACHE;

	reserved = &config_cache->discovery_reserved;
	created = &config_cache->discovery_created;

	if (0 != config_cache->sync_refused)
	{
		granted->records = 0;
		granted->texts = 0;
	}
	else
	{
		granted->records = std::min(wanted->records, dc_room(config_mem, reserved->records + created->records));
		granted->texts = std::min(wanted->texts, dc_room(vrl_strpool_info()->mem_info, reserved->texts +
				created->texts));
	}

	reserved->records += granted->records;
	reserved->texts += granted->texts;

	UNLOCK_CACHE;
}

void DCconfig_room_release(const vrl_dc_size_t *granted, const vrl_dc_size_t *created)
{
	vrl_dc_size_t *reserved;

	LOCK_CACHE;

	reserved = &config_cache->discovery_reserved;

	reserved->records -= std::min(reserved->records, granted->records);
	reserved->texts -= std::min(reserved->texts, granted->texts);

	config_cache->discovery_created.records += std::min(created->records, granted->records);
	config_cache->discovery_created.texts += std::min(created->texts, granted->texts);

	UNLOCK_CACHE;
}

/******************************************************************************
 * the synchronisation's reserve                                              *
 ******************************************************************************/

/* the bytes a container's next growth needs while its old array still exists, when one
 * more record makes it grow; 0 otherwise */
static uint64_t dc_hashset_growth(const vrl_hashset_t *hs)
{
	if (hs->num_data + 1 < hs->num_slots * 4 / 5)
		return 0;

	return (uint64_t)hs->num_slots * 3 / 2 * sizeof(void *) + DC_SIZE_TAGS;
}

static uint64_t dc_heap_growth(const vrl_binary_heap_t *heap)
{
	if (heap->elems_num < heap->elems_alloc)
		return 0;

	return (uint64_t)heap->elems_alloc * 3 / 2 * sizeof(vrl_binary_heap_elem_t) + DC_SIZE_TAGS;
}

/* Keeps free, besides a share of the segment, what the containers that a new record of
 * the synchronisation may grow need for it: a record that would leave less is not added. */
static uint64_t dc_records_reserve(uint64_t share)
{
	const vrl_hashset_t *sets[] = {&config_cache->items, &config_cache->items_hk, &config_cache->numitems,
			&config_cache->snmpitems, &config_cache->functions, &config_cache->triggers, &config_cache->trigdeps,
			&config_cache->hosts, &config_cache->hosts_h, &config_cache->interfaces, &config_cache->interfaces_ht,
			&config_cache->hmacros, &config_cache->hmacros_hm, &config_cache->htmpls,
			&config_cache->hgroups, &config_cache->host_inventories};
	uint64_t growth = 0;

	for (const vrl_hashset_t *hs : sets)
		growth += dc_hashset_growth(hs);

	for (const vrl_binary_heap_t &queue : config_cache->queues)
		growth += dc_heap_growth(&queue);

	return share + growth;
}

static int dc_room_refused[DC_ROOM_KINDS];

void *DCfind_id_room(vrl_hashset_t *hashset, uint64_t id, size_t size, vrl_db_row_t row, int columns, int kind,
		int *found)
{
	void *record;

	if (nullptr != (record = vrl_hashset_search(hashset, &id)))
	{
		*found = 1;
		return record;
	}

	const vrl_mem_info_t *pool = vrl_strpool_info()->mem_info;
	int divisor = 40;

	if (DC_ROOM_DISCOVERED_ITEM == kind)
	{
		kind = DC_ROOM_ITEM;
		divisor = 20;
	}

	uint64_t records = dc_record_size(size) + dc_records_reserve(config_mem->orig_size / divisor), texts = 0;

	/* the row's texts, as if a few of them were new to the pool (most are shared) */
	for (int i = 0; i < columns; i++)
	{
		if (nullptr != row[i])
			texts += strlen(row[i]) + 1;
	}

	if (0 != columns)
		texts += 2 * dc_record_size(sizeof(uint32_t));

	texts += pool->orig_size / divisor + dc_hashset_growth(vrl_strpool_info()->hashset);

	if (config_mem->free_size < records || pool->free_size < texts)
	{
		dc_room_refused[kind]++;
		return nullptr;
	}

	return DCfind_id(hashset, id, size, found);
}

void DCsync_room_refused(int refused[DC_ROOM_KINDS])
{
	int sum = 0;

	for (int i = 0; i < DC_ROOM_KINDS; i++)
	{
		sum += (refused[i] = dc_room_refused[i]);
		dc_room_refused[i] = 0;
	}

	/* what the database holds beyond the cache is not counted in the cache's figures:
	 * discovery makes nothing new until a synchronisation has loaded everything again */
	config_cache->sync_refused = (0 != sum ? 1 : 0);
}
