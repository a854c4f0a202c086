// The value cache of recent history values in its shared segment ('v', mutex 9): items
// with chunks of value slots (newest chunk at the head, oldest at the tail), a pool of
// the texts they hold, eviction and the low-memory mode when the segment is full, and
// the two requests that trigger functions, value macros and aggregate checks call,
// which read what the cache lacks from the history tables with the mutex released.
// The main process creates and destroys it; history syncers add every stored value.
#include "cache/valuecache.h"
#include "common/memalloc.h"
#include "common/mutexs.h"
#include "db/db.h"
#include "common/settings.h"

#include <algorithm>
#include <climits>
#include <sys/shm.h>

/* the least range an item keeps, seconds */
#define VRL_VC_RANGE_MIN SEC_PER_MIN
/* items not asked for during this time are dropped first when space runs out */
#define VRL_VC_ITEM_EXPIRE_PERIOD SEC_PER_DAY
/* low-memory mode lasts this long; its warning repeats at most this often */
#define VRL_VC_LOW_MEMORY_RESET_PERIOD SEC_PER_DAY
#define VRL_VC_LOW_MEMORY_WARNING_PERIOD (5 * SEC_PER_MIN)

/* slots of one chunk; an item needs about this many chunks at most */
#define VRL_VC_MIN_CHUNK_RECORDS 2
#define VRL_VC_MAX_CHUNK_RECORDS 4094
#define VRL_VC_MAX_CHUNKS 32

/* the windows searched backwards when reading values by count */
#define VRL_VC_DB_WINDOW_MONTH 2592000

/* a block of values of one item, in time order from first_value to last_value */
typedef struct vrl_vc_chunk
{
	struct vrl_vc_chunk *prev; /* the next older chunk */
	struct vrl_vc_chunk *next; /* the next newer chunk */
	int first_value;
	int last_value;
	int slots_num;
	vrl_history_record_t slots[1];
}
vrl_vc_chunk_t;

#define VC_CHUNK_HEADER_SIZE offsetof(vrl_vc_chunk_t, slots)
#define VC_CHUNK_SIZE(slots_num) (VC_CHUNK_HEADER_SIZE + sizeof(vrl_history_record_t) * (size_t)(slots_num))

typedef struct
{
	uint64_t itemid;
	unsigned char value_type;
	unsigned char state;
	unsigned char status;
	unsigned char range_sync_hour;
	int values_total;
	int last_accessed;
	int refcount;
	int active_range;
	int daily_range;
	int db_cached_from;
	uint64_t hits;
	vrl_vc_chunk_t *head;
	vrl_vc_chunk_t *tail;
}
vrl_vc_item_t;

typedef struct
{
	uint64_t hits;
	uint64_t misses;
	int mode;
	int mode_time;
	int last_warning_time;
	uint64_t min_free_request;
	vrl_hashset_t items;
	vrl_hashset_t strpool;
}
vrl_vc_cache_t;

/* a pooled text: the reference count, then the text with its terminating byte */
typedef struct
{
	uint32_t refcount;
	char str[1];
}
vrl_vc_str_t;

#define REFCOUNT_FIELD_SIZE sizeof(uint32_t)

typedef struct
{
	vrl_vc_item_t *item;
	double weight;
}
vrl_vc_item_weight_t;

VRL_VECTOR_DECL(vc_itemweight, vrl_vc_item_weight_t)

static vrl_vc_cache_t *vc_cache = nullptr;
static vrl_mem_info_t *vc_mem = nullptr;
static vrl_mutex_t vc_lock = VRL_MUTEX_NULL;

/* set while this process holds mutex 9 through vrl_vc_lock() */
static int vc_locked = 0;

VRL_MEM_FUNC_IMPL(__vc, vc_mem)

/******************************************************************************
 * clock                                                                      *
 ******************************************************************************/

static vrl_vc_time_func_t vc_time_func = nullptr;

void vrl_vc_set_time_func(vrl_vc_time_func_t func)
{
	vc_time_func = func;
}

static int vc_time(void)
{
	return (int)(nullptr != vc_time_func ? vc_time_func() : time(nullptr));
}

/******************************************************************************
 * locking                                                                    *
 ******************************************************************************/

static void vc_try_lock(void)
{
	if (nullptr != vc_cache && 0 == vc_locked)
		vrl_mutex_lock(&vc_lock);
}

static void vc_try_unlock(void)
{
	if (nullptr != vc_cache && 0 == vc_locked)
		vrl_mutex_unlock(&vc_lock);
}

/* a request lets go of mutex 9 while it reads the database, inside a series of calls under
 * vrl_vc_lock() too: the other processes never wait for the database through it (the
 * request's reference keeps its item) */
static void vc_unlock_for_db(void)
{
	if (nullptr != vc_cache)
		vrl_mutex_unlock(&vc_lock);
}

static void vc_lock_after_db(void)
{
	if (nullptr != vc_cache)
		vrl_mutex_lock(&vc_lock);
}

void vrl_vc_lock(void)
{
	if (nullptr == vc_cache)
		return;

	vrl_mutex_lock(&vc_lock);
	vc_locked = 1;
}

void vrl_vc_unlock(void)
{
	if (nullptr == vc_cache)
		return;

	vc_locked = 0;
	vrl_mutex_unlock(&vc_lock);
}

/******************************************************************************
 * value records                                                              *
 ******************************************************************************/

static inline int vc_timespec_compare(const vrl_timespec_t *t1, const vrl_timespec_t *t2)
{
	if (t1->sec != t2->sec)
		return t1->sec < t2->sec ? -1 : 1;

	if (t1->ns != t2->ns)
		return t1->ns < t2->ns ? -1 : 1;

	return 0;
}

static int vc_history_record_compare_asc_func(const void *d1, const void *d2)
{
	return vc_timespec_compare(&((const vrl_history_record_t *)d1)->timestamp,
			&((const vrl_history_record_t *)d2)->timestamp);
}

static int vc_history_record_compare_desc_func(const void *d1, const void *d2)
{
	return vc_timespec_compare(&((const vrl_history_record_t *)d2)->timestamp,
			&((const vrl_history_record_t *)d1)->timestamp);
}

static int vc_value_type_valid(int value_type)
{
	return 0 <= value_type && VRL_VALUE_TYPE_MAX > value_type;
}

static void vc_log_value_free(vrl_log_value_t *log)
{
	if (nullptr == log)
		return;

	vrl_free(log->source);
	vrl_free(log->value);
	free(log);
}

void vrl_history_record_clear(vrl_history_record_t *value, int value_type)
{
	switch (value_type)
	{
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			vrl_free(value->value.str);
			break;
		case VRL_VALUE_TYPE_LOG:
			vc_log_value_free(value->value.log);
			value->value.log = nullptr;
			break;
	}
}

static void vc_history_record_vector_clean(vrl_vector_history_record_t *vector, int value_type)
{
	switch (value_type)
	{
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
		case VRL_VALUE_TYPE_LOG:
			for (int i = 0; i < vector->values_num; i++)
				vrl_history_record_clear(&vector->values[i], value_type);
			break;
	}

	vrl_vector_history_record_clear(vector);
}

void vrl_history_record_vector_destroy(vrl_vector_history_record_t *vector, int value_type)
{
	if (nullptr == vector->mem_free_func)
		return;

	vc_history_record_vector_clean(vector, value_type);
	vrl_vector_history_record_destroy(vector);
}

void vrl_vc_history_value2str(char *buffer, size_t size, const vrl_history_value_t *value, int value_type)
{
	switch (value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
			vrl_snprintf(buffer, size, VRL_FS_DBL, value->dbl);
			break;
		case VRL_VALUE_TYPE_UINT:
			vrl_snprintf(buffer, size, VRL_FS_UI64, value->ui64);
			break;
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			vrl_strlcpy_utf8(buffer, VRL_NULL2EMPTY_STR(value->str), size);
			break;
		case VRL_VALUE_TYPE_LOG:
			vrl_strlcpy_utf8(buffer, nullptr != value->log ? VRL_NULL2EMPTY_STR(value->log->value) : "",
					size);
			break;
		default:
			if (0 < size)
				*buffer = '\0';
	}
}

/* a copy on the process heap of a cached value, owned by the caller */
static void vc_history_record_copy(vrl_history_record_t *dst, const vrl_history_record_t *src, int value_type)
{
	dst->timestamp = src->timestamp;

	switch (value_type)
	{
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			dst->value.str = vrl_strdup(nullptr, src->value.str);
			break;
		case VRL_VALUE_TYPE_LOG:
		{
			const vrl_log_value_t *log = src->value.log;
			vrl_log_value_t *copy = (vrl_log_value_t *)vrl_malloc(nullptr, sizeof(vrl_log_value_t));

			copy->timestamp = log->timestamp;
			copy->logeventid = log->logeventid;
			copy->severity = log->severity;
			copy->source = (nullptr == log->source ? nullptr : vrl_strdup(nullptr, log->source));
			copy->value = vrl_strdup(nullptr, log->value);
			dst->value.log = copy;
			break;
		}
		default:
			dst->value = src->value;
	}
}

/******************************************************************************
 * the string pool of the segment                                             *
 ******************************************************************************/

static vrl_hash_t vc_strpool_hash_func(const void *data)
{
	return VRL_DEFAULT_STRING_HASH_FUNC((const char *)data + REFCOUNT_FIELD_SIZE);
}

static int vc_strpool_compare_func(const void *d1, const void *d2)
{
	return strcmp((const char *)d1 + REFCOUNT_FIELD_SIZE, (const char *)d2 + REFCOUNT_FIELD_SIZE);
}

/* the lookup sees a record that starts 4 bytes before the text: hash and compare read
 * only the text and the insertion copies only the text, so those bytes are not touched */
static const void *vc_strpool_record_of(const char *str)
{
	return str - REFCOUNT_FIELD_SIZE;
}

static void vc_release_space(vrl_vc_item_t *source_item, size_t space);

static char *vc_item_strdup(vrl_vc_item_t *item, const char *str)
{
	vrl_vc_str_t *pstr;

	if (nullptr == (pstr = (vrl_vc_str_t *)vrl_hashset_search(&vc_cache->strpool, vc_strpool_record_of(str))))
	{
		size_t len = strlen(str) + 1;
		int tries = 0;

		while (nullptr == (pstr = (vrl_vc_str_t *)vrl_hashset_insert_ext(&vc_cache->strpool,
				vc_strpool_record_of(str), REFCOUNT_FIELD_SIZE + len, REFCOUNT_FIELD_SIZE)))
		{
			if (0 != tries++)
				return nullptr;

			vc_release_space(item, len + REFCOUNT_FIELD_SIZE + VRL_HASHSET_ENTRY_OFFSET);
		}

		pstr->refcount = 0;
	}

	pstr->refcount++;

	return pstr->str;
}

static size_t vc_item_strfree(char *str)
{
	vrl_vc_str_t *pstr = (vrl_vc_str_t *)(void *)(str - REFCOUNT_FIELD_SIZE);
	size_t freed = 0;

	if (0 == --pstr->refcount)
	{
		freed = strlen(str) + REFCOUNT_FIELD_SIZE + 1;
		vrl_hashset_remove_direct(&vc_cache->strpool, pstr);
	}

	return freed;
}

/******************************************************************************
 * memory of the segment                                                      *
 ******************************************************************************/

static void *vc_item_malloc(vrl_vc_item_t *item, size_t size)
{
	void *ptr;

	if (nullptr == (ptr = __vc_mem_malloc_func(nullptr, size)))
	{
		vc_release_space(item, size);
		ptr = __vc_mem_malloc_func(nullptr, size);
	}

	return ptr;
}

static vrl_log_value_t *vc_item_logdup(vrl_vc_item_t *item, const vrl_log_value_t *log)
{
	static const vrl_log_value_t empty = {0, 0, 0, nullptr, nullptr};
	vrl_log_value_t *plog;

	if (nullptr == log)
		log = &empty;

	if (nullptr == (plog = (vrl_log_value_t *)vc_item_malloc(item, sizeof(vrl_log_value_t))))
		return nullptr;

	plog->timestamp = log->timestamp;
	plog->logeventid = log->logeventid;
	plog->severity = log->severity;
	plog->source = nullptr;

	if (nullptr != log->source && '\0' != *log->source &&
			nullptr == (plog->source = vc_item_strdup(item, log->source)))
	{
		goto fail;
	}

	if (nullptr == (plog->value = vc_item_strdup(item, VRL_NULL2EMPTY_STR(log->value))))
		goto fail;

	return plog;
fail:
	if (nullptr != plog->source)
		vc_item_strfree(plog->source);

	__vc_mem_free_func(plog);

	return nullptr;
}

static size_t vc_item_logfree(vrl_log_value_t *log)
{
	size_t freed = sizeof(vrl_log_value_t);

	if (nullptr != log->source)
		freed += vc_item_strfree(log->source);

	if (nullptr != log->value)
		freed += vc_item_strfree(log->value);

	__vc_mem_free_func(log);

	return freed;
}

/* copies a value into the segment: numbers in place, texts and log records through the
 * pool */
static int vc_item_copy_value(vrl_vc_item_t *item, vrl_history_value_t *dst, const vrl_history_value_t *src)
{
	switch (item->value_type)
	{
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			if (nullptr == (dst->str = vc_item_strdup(item, VRL_NULL2EMPTY_STR(src->str))))
				return FAIL;
			break;
		case VRL_VALUE_TYPE_LOG:
			if (nullptr == (dst->log = vc_item_logdup(item, src->log)))
				return FAIL;
			break;
		default:
			*dst = *src;
	}

	return SUCCEED;
}

static size_t vc_item_free_value(vrl_vc_item_t *item, vrl_history_value_t *value)
{
	switch (item->value_type)
	{
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			return vc_item_strfree(value->str);
		case VRL_VALUE_TYPE_LOG:
			return vc_item_logfree(value->log);
	}

	return 0;
}

/* frees what the values first..last own and takes them off the item's count; returns
 * the size of their texts and log records */
static size_t vc_item_free_values(vrl_vc_item_t *item, vrl_history_record_t *values, int first, int last)
{
	size_t freed = 0;

	if (first > last)
		return 0;

	switch (item->value_type)
	{
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
		case VRL_VALUE_TYPE_LOG:
			for (int i = first; i <= last; i++)
				freed += vc_item_free_value(item, &values[i].value);
			break;
	}

	item->values_total -= last - first + 1;

	return freed;
}

/******************************************************************************
 * chunks                                                                     *
 ******************************************************************************/

/* About the square root of the item's values per chunk, so that an item needs about 32
 * chunks at most. */
static int vch_item_chunk_slot_count(const vrl_vc_item_t *item, int values_new)
{
	int nslots, values = item->values_total + values_new;

	if (0 >= values)
		return VRL_VC_MIN_CHUNK_RECORDS;

	nslots = (int)vrl_isqrt32((unsigned int)values);

	if (0 == nslots || (values + nslots - 1) / nslots + 1 > VRL_VC_MAX_CHUNKS)
		nslots = values / VRL_VC_MAX_CHUNKS;

	if (nslots > VRL_VC_MAX_CHUNK_RECORDS)
		nslots = VRL_VC_MAX_CHUNK_RECORDS;

	if (nslots < VRL_VC_MIN_CHUNK_RECORDS)
		nslots = VRL_VC_MIN_CHUNK_RECORDS;

	return nslots;
}

/* a new chunk at the head (insert_before null) or just older than insert_before */
static int vch_item_add_chunk(vrl_vc_item_t *item, int nslots, vrl_vc_chunk_t *insert_before)
{
	vrl_vc_chunk_t *chunk;

	if (nullptr == (chunk = (vrl_vc_chunk_t *)vc_item_malloc(item, VC_CHUNK_SIZE(nslots))))
		return FAIL;

	memset(chunk, 0, VC_CHUNK_HEADER_SIZE);
	chunk->slots_num = nslots;
	chunk->next = insert_before;

	if (nullptr == insert_before)
	{
		chunk->prev = item->head;

		if (nullptr != item->head)
			item->head->next = chunk;
		else
			item->tail = chunk;

		item->head = chunk;
	}
	else
	{
		chunk->prev = insert_before->prev;
		insert_before->prev = chunk;

		if (item->tail == insert_before)
			item->tail = chunk;
		else
			chunk->prev->next = chunk;
	}

	return SUCCEED;
}

/* frees one chunk (not unlinked here); returns its fixed part, its used slots and what
 * their values owned */
static size_t vch_item_free_chunk(vrl_vc_item_t *item, vrl_vc_chunk_t *chunk)
{
	size_t freed = VC_CHUNK_HEADER_SIZE;

	if (chunk->last_value >= chunk->first_value)
		freed += sizeof(vrl_history_record_t) * (size_t)(chunk->last_value - chunk->first_value + 1);

	freed += vc_item_free_values(item, chunk->slots, chunk->first_value, chunk->last_value);
	__vc_mem_free_func(chunk);

	return freed;
}

/* unlinks and frees the tail chunk */
static void vch_item_remove_tail_chunk(vrl_vc_item_t *item)
{
	vrl_vc_chunk_t *chunk = item->tail;

	item->tail = chunk->next;

	if (nullptr != item->tail)
		item->tail->prev = nullptr;
	else
		item->head = nullptr;

	vch_item_free_chunk(item, chunk);
}

static size_t vch_item_free_cache(vrl_vc_item_t *item)
{
	size_t freed = 0;
	vrl_vc_chunk_t *chunk, *next;

	for (chunk = item->tail; nullptr != chunk; chunk = next)
	{
		next = chunk->next;
		freed += vch_item_free_chunk(item, chunk);
	}

	item->head = nullptr;
	item->tail = nullptr;
	item->values_total = 0;

	return freed;
}

static size_t vc_remove_item(vrl_vc_item_t *item)
{
	size_t freed = vch_item_free_cache(item) + sizeof(vrl_vc_item_t);

	vrl_hashset_remove_direct(&vc_cache->items, item);

	return freed;
}

/******************************************************************************
 * eviction and the low-memory mode                                           *
 ******************************************************************************/

static void vc_warn_low_memory(void)
{
	int now = vc_time();

	if (now - vc_cache->mode_time > VRL_VC_LOW_MEMORY_RESET_PERIOD)
	{
		vc_cache->mode = VRL_VC_MODE_NORMAL;
		vc_cache->mode_time = now;

		vorlan_log(VRL_LOG_LEVEL_WARNING, "value cache has been switched from low memory to normal operation mode");
	}
	else if (now - vc_cache->last_warning_time > VRL_VC_LOW_MEMORY_WARNING_PERIOD)
	{
		vc_cache->last_warning_time = now;

		vorlan_log(VRL_LOG_LEVEL_WARNING, "value cache is fully used: please increase ValueCacheSize configuration "
				"parameter");
	}
}

static int vc_item_weight_compare_func(const void *d1, const void *d2)
{
	const vrl_vc_item_weight_t *w1 = (const vrl_vc_item_weight_t *)d1;
	const vrl_vc_item_weight_t *w2 = (const vrl_vc_item_weight_t *)d2;

	VRL_RETURN_IF_NOT_EQUAL(w1->weight, w2->weight);

	return 0;
}

/* Makes room of at least space bytes (and at least min_free_request) by dropping items
 * without users: first those not asked for during a day, then, in low-memory mode, the
 * least used ones. */
static void vc_release_space(vrl_vc_item_t *source_item, size_t space)
{
	vrl_hashset_iter_t iter;
	vrl_vc_item_t *item;
	int now = vc_time();
	size_t freed = 0;
	vrl_vector_vc_itemweight_t items;

	vrl_hashset_iter_reset(&vc_cache->items, &iter);

	while (nullptr != (item = (vrl_vc_item_t *)vrl_hashset_iter_next(&iter)))
	{
		if (0 == item->refcount && source_item != item && now - item->last_accessed > VRL_VC_ITEM_EXPIRE_PERIOD)
		{
			freed += vch_item_free_cache(item) + sizeof(vrl_vc_item_t);
			vrl_hashset_iter_remove(&iter);
		}
	}

	if (space < vc_cache->min_free_request)
		space = vc_cache->min_free_request;

	if (freed >= space)
		return;

	vc_cache->mode = VRL_VC_MODE_LOWMEM;
	vc_cache->mode_time = now;
	vc_warn_low_memory();

	vrl_vector_vc_itemweight_create(&items);

	vrl_hashset_iter_reset(&vc_cache->items, &iter);

	while (nullptr != (item = (vrl_vc_item_t *)vrl_hashset_iter_next(&iter)))
	{
		vrl_vc_item_weight_t weight;

		if (0 != item->refcount)
			continue;

		weight.item = item;
		weight.weight = (0 != item->values_total ? (double)item->hits / item->values_total : 0);
		vrl_vector_vc_itemweight_append(&items, weight);
	}

	vrl_vector_vc_itemweight_sort(&items, vc_item_weight_compare_func);

	for (int i = 0; i < items.values_num && freed < space; i++)
		freed += vc_remove_item(items.values[i].item);

	vrl_vector_vc_itemweight_destroy(&items);
}

/******************************************************************************
 * items                                                                      *
 ******************************************************************************/

static vrl_vc_item_t *vc_item_create(uint64_t itemid, int value_type)
{
	vrl_vc_item_t local, *item;

	memset(&local, 0, sizeof(local));
	local.itemid = itemid;
	local.value_type = (unsigned char)value_type;

	if (nullptr == (item = (vrl_vc_item_t *)vrl_hashset_insert(&vc_cache->items, &local, sizeof(local))))
	{
		vc_release_space(nullptr, sizeof(vrl_vc_item_t) + VRL_HASHSET_ENTRY_OFFSET);

		/* no new items in low-memory mode */
		if (VRL_VC_MODE_NORMAL == vc_cache->mode)
			item = (vrl_vc_item_t *)vrl_hashset_insert(&vc_cache->items, &local, sizeof(local));
	}

	return item;
}

/* The range an item keeps grows at once to the largest range asked for, and shrinks at
 * most once a day to the largest range asked for during the day before. */
static void vch_item_update_range(vrl_vc_item_t *item, int range, int now)
{
	int hour, diff;

	if (VRL_VC_RANGE_MIN > range)
		range = VRL_VC_RANGE_MIN;

	if (item->daily_range < range)
		item->daily_range = range;

	hour = (now / SEC_PER_HOUR) & 0xff;

	/* the hour counter wraps at 256; a negative difference is corrected by 255 */
	if (0 > (diff = hour - item->range_sync_hour))
		diff += 0xff;

	if (item->active_range < item->daily_range || 24 < diff)
	{
		item->active_range = item->daily_range;
		item->daily_range = range;
		item->range_sync_hour = (unsigned char)hour;
	}
}

/* Drops the chunks of values older than the active range, from the tail, keeping the
 * values of one second together at chunk boundaries. */
static void vch_item_clean_cache(vrl_vc_item_t *item)
{
	vrl_vc_chunk_t *chunk, *next;
	int timestamp, head_sec, dropped = 0;

	if (0 == item->active_range || nullptr == item->head)
		return;

	timestamp = vc_time() - item->active_range;
	head_sec = item->head->slots[item->head->last_value].timestamp.sec;

	for (chunk = item->tail; chunk != item->head; chunk = next)
	{
		int sec = chunk->slots[chunk->last_value].timestamp.sec;

		if (sec >= timestamp || sec == head_sec)
			break;

		next = chunk->next;

		/* the values of this chunk's newest second that begin the next chunk go too,
		 * unless the next chunk holds only that second: it is then dropped whole in the
		 * next round */
		if (next->slots[next->last_value].timestamp.sec != sec)
		{
			int start = next->first_value;

			while (next->slots[next->first_value].timestamp.sec == sec)
				next->first_value++;

			vc_item_free_values(item, next->slots, start, next->first_value - 1);
		}

		item->db_cached_from = sec + 1;
		vch_item_remove_tail_chunk(item);
		dropped = 1;
	}

	if (0 != dropped)
		item->status &= ~VRL_VC_ITEM_CACHED_ALL;
}

/* a user leaves the item; the last one carries out a pending removal or clean-up */
static void vc_item_release(vrl_vc_item_t *item)
{
	if (0 != --item->refcount)
		return;

	if (0 != (item->state & VRL_VC_ITEM_REMOVE_PENDING))
	{
		vc_remove_item(item);
		return;
	}

	if (0 != (item->state & VRL_VC_ITEM_CLEAN_PENDING))
		vch_item_clean_cache(item);

	item->state = 0;
}

static void vc_update_statistics(vrl_vc_item_t *item, int hits, int misses)
{
	if (nullptr != item)
		item->hits += (uint64_t)hits;

	if (nullptr != vc_cache)
	{
		vc_cache->hits += (uint64_t)hits;
		vc_cache->misses += (uint64_t)misses;
	}
}

/******************************************************************************
 * adding values                                                              *
 ******************************************************************************/

/* Stores a new value in time order; usually it is the newest and goes into the next
 * slot of the head chunk, otherwise the newer values move one slot up to make room. */
static int vch_item_add_value_at_head(vrl_vc_item_t *item, const vrl_history_record_t *value)
{
	vrl_history_record_t copy;
	vrl_vc_chunk_t *chunk;
	int index, new_chunk = 0;

	if (nullptr != item->head &&
			0 > vc_timespec_compare(&value->timestamp, &item->head->slots[item->head->last_value].timestamp))
	{
		const vrl_history_record_t *oldest = &item->tail->slots[item->tail->first_value];

		/* Older than everything cached: the database keeps it.  A value of the oldest
		 * cached second is still stored, so that the cache keeps that second whole. */
		if (value->timestamp.sec < oldest->timestamp.sec)
		{
			item->status &= ~VRL_VC_ITEM_CACHED_ALL;

			if (item->db_cached_from < value->timestamp.sec + 1)
				item->db_cached_from = value->timestamp.sec + 1;

			return SUCCEED;
		}
	}

	copy.timestamp = value->timestamp;

	if (SUCCEED != vc_item_copy_value(item, &copy.value, &value->value))
		goto fail;

	if (nullptr == item->head || item->head->last_value + 1 == item->head->slots_num)
	{
		if (SUCCEED != vch_item_add_chunk(item, vch_item_chunk_slot_count(item, 1), nullptr))
		{
			vc_item_free_value(item, &copy.value);
			goto fail;
		}

		new_chunk = 1;
		chunk = item->head;
		index = 0;
	}
	else
	{
		chunk = item->head;
		index = ++chunk->last_value;
	}

	/* move later values up until the slot below holds one not later than the new one */
	for (;;)
	{
		vrl_vc_chunk_t *pchunk;
		int pindex;

		if (index > chunk->first_value)
		{
			pchunk = chunk;
			pindex = index - 1;
		}
		else if (nullptr != chunk->prev)
		{
			pchunk = chunk->prev;
			pindex = pchunk->last_value;
		}
		else
			break;

		if (0 >= vc_timespec_compare(&pchunk->slots[pindex].timestamp, &copy.timestamp))
			break;

		chunk->slots[index] = pchunk->slots[pindex];
		chunk = pchunk;
		index = pindex;
	}

	chunk->slots[index] = copy;
	item->values_total++;

	if (0 != new_chunk)
		item->state |= VRL_VC_ITEM_CLEAN_PENDING;

	return SUCCEED;
fail:
	item->state |= VRL_VC_ITEM_REMOVE_PENDING;

	return FAIL;
}

/* Adds values read from the database (ascending) below the oldest cached value.  Values
 * not older than the oldest cached value were filled in by another process meanwhile and
 * are left out.  The comparison takes the nanoseconds too: a syncer may have added the
 * newest value of a second while the request read the older ones of that second, and the
 * cache keeps its oldest second whole. */
static int vch_item_add_values_at_tail(vrl_vc_item_t *item, const vrl_history_record_t *values, int values_num)
{
	int count = values_num;

	if (nullptr != item->tail)
	{
		const vrl_timespec_t *oldest = &item->tail->slots[item->tail->first_value].timestamp;

		while (0 < count && 0 <= vc_timespec_compare(&values[count - 1].timestamp, oldest))
			count--;
	}

	while (0 < count)
	{
		vrl_vc_chunk_t *tail;
		int new_chunk = 0;

		if (nullptr == item->tail || 0 == item->tail->first_value)
		{
			int nslots = vch_item_chunk_slot_count(item, count);

			if (SUCCEED != vch_item_add_chunk(item, nslots, item->tail))
				return FAIL;

			item->tail->first_value = nslots;
			item->tail->last_value = nslots - 1;
			new_chunk = 1;
		}

		tail = item->tail;

		while (0 < count && 0 < tail->first_value)
		{
			vrl_history_record_t *slot = &tail->slots[tail->first_value - 1];

			if (SUCCEED != vc_item_copy_value(item, &slot->value, &values[count - 1].value))
			{
				/* no empty chunk is left in the list */
				if (0 != new_chunk && tail->first_value > tail->last_value)
					vch_item_remove_tail_chunk(item);

				return FAIL;
			}

			slot->timestamp = values[count - 1].timestamp;
			tail->first_value--;
			item->values_total++;
			new_chunk = 0;
			count--;
		}
	}

	return SUCCEED;
}

static bool vch_item_has_value_at(const vrl_vc_item_t *item, const vrl_timespec_t *ts);

/* only_missing: the value is stored only when the item holds none of that exact time stamp */
static int vc_add_value(uint64_t itemid, int value_type, const vrl_timespec_t *ts, vrl_history_value_t *value,
		bool only_missing)
{
	vrl_vc_item_t *item;
	int ret = FAIL;

	if (nullptr == vc_cache)
		return FAIL;

	if (!vc_value_type_valid(value_type))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	vc_try_lock();

	if (nullptr != (item = (vrl_vc_item_t *)vrl_hashset_search(&vc_cache->items, &itemid)) &&
			0 == (item->state & VRL_VC_ITEM_REMOVE_PENDING))
	{
		item->refcount++;

		if (item->value_type != value_type)
		{
			item->state |= VRL_VC_ITEM_REMOVE_PENDING;
		}
		else if (only_missing && vch_item_has_value_at(item, ts))
		{
			ret = SUCCEED;
		}
		else
		{
			vrl_history_record_t record;

			record.timestamp = *ts;
			record.value = *value;
			ret = vch_item_add_value_at_head(item, &record);
		}

		vc_item_release(item);
	}

	vc_try_unlock();

	return ret;
}

int vrl_vc_add_value(uint64_t itemid, int value_type, const vrl_timespec_t *ts, vrl_history_value_t *value)
{
	return vc_add_value(itemid, value_type, ts, value, false);
}

/*
 * A history syncer adds its values before it commits them.  A value of an item that was
 * not cached then is not taken; a request that caches the item before the commit reads
 * the database without that row.  After the commit the syncer offers the value again: an
 * item cached meanwhile gets it unless its request already read it from the database.
 */
int vrl_vc_add_committed_value(uint64_t itemid, int value_type, const vrl_timespec_t *ts,
		vrl_history_value_t *value)
{
	return vc_add_value(itemid, value_type, ts, value, true);
}

/******************************************************************************
 * reading values from the cache                                              *
 ******************************************************************************/

/* the newest value whose second is not after sec: walks the chunks from the newest, then
 * searches the chunk; false when there is none */
static bool vch_item_get_last_value(const vrl_vc_item_t *item, int sec, vrl_vc_chunk_t **pchunk, int *pindex)
{
	vrl_vc_chunk_t *chunk;
	int lo, hi;

	for (chunk = item->head; nullptr != chunk; chunk = chunk->prev)
	{
		if (chunk->slots[chunk->first_value].timestamp.sec <= sec)
			break;
	}

	if (nullptr == chunk)
		return false;

	*pchunk = chunk;

	if (chunk->slots[chunk->last_value].timestamp.sec <= sec)
	{
		*pindex = chunk->last_value;
		return true;
	}

	/* the last slot whose second is not after sec; first_value qualifies, last_value not */
	lo = chunk->first_value;
	hi = chunk->last_value;

	while (hi - lo > 1)
	{
		int mid = lo + (hi - lo) / 2;

		if (chunk->slots[mid].timestamp.sec <= sec)
			lo = mid;
		else
			hi = mid;
	}

	*pindex = lo;

	return true;
}

/* whether a value of exactly this time stamp is cached */
static bool vch_item_has_value_at(const vrl_vc_item_t *item, const vrl_timespec_t *ts)
{
	vrl_vc_chunk_t *chunk;
	int index;

	if (!vch_item_get_last_value(item, ts->sec, &chunk, &index))
		return false;

	/* back through the values of that second */
	for (;;)
	{
		const vrl_timespec_t *slot_ts = &chunk->slots[index].timestamp;

		if (slot_ts->sec != ts->sec)
			return false;

		if (slot_ts->ns == ts->ns)
			return true;

		if (index > chunk->first_value)
			index--;
		else if (nullptr != (chunk = chunk->prev))
			index = chunk->last_value;
		else
			return false;
	}
}

/* cached values with a second not after timestamp, counted up to count */
static int vch_item_values_available(const vrl_vc_item_t *item, int timestamp, int count)
{
	vrl_vc_chunk_t *chunk;
	int index, num = 0;

	if (!vch_item_get_last_value(item, timestamp, &chunk, &index))
		return 0;

	for (; nullptr != chunk && num < count; chunk = chunk->prev)
	{
		num += index - chunk->first_value + 1;

		if (nullptr != chunk->prev)
			index = chunk->prev->last_value;
	}

	return num < count ? num : count;
}

/* Copies, newest first, the values from the newest whose second is not after timestamp
 * back, at most count of them and only with a second after timestamp - seconds.  Whole
 * runs of a chunk are copied at once: this is the path of every warm request. */
static int vch_item_get_values(const vrl_vc_item_t *item, vrl_vector_history_record_t *values, int seconds,
		int count, int timestamp)
{
	vrl_vc_chunk_t *chunk;
	int index, taken = 0;
	long start = (long)timestamp - seconds;

	if (0 >= count || !vch_item_get_last_value(item, timestamp, &chunk, &index))
		return 0;

	/* a count is known in advance; a time window grows the vector as it goes */
	if (INT_MAX != count)
	{
		vrl_vector_history_record_reserve(values, (size_t)values->values_num +
				(size_t)std::min(count, item->values_total));
	}

	while (taken < count)
	{
		const vrl_history_record_t *slots = chunk->slots;
		int lo = chunk->first_value, n, last = 0;

		/* the window starts inside this chunk: the first slot after its start */
		if (slots[lo].timestamp.sec <= start)
		{
			int hi = index + 1;

			while (lo < hi)
			{
				int mid = lo + (hi - lo) / 2;

				if (slots[mid].timestamp.sec <= start)
					lo = mid + 1;
				else
					hi = mid;
			}

			last = 1;
		}

		if (0 >= (n = index - lo + 1))
			break;

		if (n > count - taken)
			n = count - taken;

		if (values->values_num + n > values->values_alloc)
		{
			size_t grown = (size_t)values->values_alloc * 3 / 2;

			vrl_vector_history_record_reserve(values, std::max(grown, (size_t)(values->values_num + n)));
		}

		vrl_history_record_t *dst = values->values + values->values_num;

		switch (item->value_type)
		{
			case VRL_VALUE_TYPE_FLOAT:
			case VRL_VALUE_TYPE_UINT:
				for (int k = 0; k < n; k++)
					dst[k] = slots[index - k];
				break;
			default:
				for (int k = 0; k < n; k++)
					vc_history_record_copy(&dst[k], &slots[index - k], item->value_type);
		}

		values->values_num += n;
		taken += n;

		if (0 != last || nullptr == (chunk = chunk->prev))
			break;

		index = chunk->last_value;
	}

	return taken;
}

static void vch_item_get_values_by_time_and_count(vrl_vc_item_t *item, vrl_vector_history_record_t *values,
		int seconds, int count, int timestamp)
{
	int now = vc_time(), taken;

	taken = vch_item_get_values(item, values, seconds, count, timestamp);

	if (taken == count && 0 < taken)
	{
		vch_item_update_range(item, now - (values->values[values->values_num - 1].timestamp.sec - 1), now);
	}
	else if (seconds == timestamp)
	{
		/* a count request that found fewer values: the cache holds all the item has */
		item->active_range = 0;
		item->daily_range = 0;
		item->status = VRL_VC_ITEM_CACHED_ALL;
	}
	else
		vch_item_update_range(item, vrl_time_clamp((int64_t)now - timestamp + seconds), now);
}

/******************************************************************************
 * reading values from the database                                           *
 ******************************************************************************/

typedef void (*vc_row2value_func_t)(vrl_history_value_t *value, vrl_db_row_t row);

static void row2value_dbl(vrl_history_value_t *value, vrl_db_row_t row)
{
	value->dbl = strtod(VRL_NULL2EMPTY_STR(row[0]), nullptr);
}

static void row2value_ui64(vrl_history_value_t *value, vrl_db_row_t row)
{
	value->ui64 = strtoull(VRL_NULL2EMPTY_STR(row[0]), nullptr, 10);
}

static void row2value_str(vrl_history_value_t *value, vrl_db_row_t row)
{
	value->str = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[0]));
}

static void row2value_log(vrl_history_value_t *value, vrl_db_row_t row)
{
	vrl_log_value_t *log = (vrl_log_value_t *)vrl_malloc(nullptr, sizeof(vrl_log_value_t));

	log->timestamp = atoi(VRL_NULL2EMPTY_STR(row[0]));
	log->logeventid = atoi(VRL_NULL2EMPTY_STR(row[1]));
	log->severity = atoi(VRL_NULL2EMPTY_STR(row[2]));
	log->source = (nullptr == row[3] || '\0' == *row[3] ? nullptr : vrl_strdup(nullptr, row[3]));
	log->value = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(row[4]));
	value->log = log;
}

typedef struct
{
	const char *name;
	const char *fields;
	vc_row2value_func_t rtov;
}
vrl_vc_history_table_t;

static const vrl_vc_history_table_t vc_history_tables[VRL_VALUE_TYPE_MAX] = {
	{"history", "value", row2value_dbl},
	{"history_str", "value", row2value_str},
	{"history_log", "timestamp,logeventid,severity,source,value", row2value_log},
	{"history_uint", "value", row2value_ui64},
	{"history_text", "value", row2value_str},
};

/* a difference of times kept within the range of int */
static int vc_clamp_int(long value)
{
	return value < INT_MIN ? INT_MIN : (value > INT_MAX ? INT_MAX : (int)value);
}

/* the start of a window of seconds ending at end */
static int vc_window_start(int end, int seconds)
{
	return vc_clamp_int((long)end - seconds);
}

/* appends the rows of a select of clock, ns and the value columns; FAIL when the select
 * failed */
static int vc_db_read_values(vrl_db_result_t result, int value_type, vrl_vector_history_record_t *values)
{
	vrl_db_row_t row;

	if (nullptr == result || VRL_DB_RESULT_DOWN == result)
		return FAIL;

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_history_record_t record;

		record.timestamp.sec = atoi(VRL_NULL2EMPTY_STR(row[0]));
		record.timestamp.ns = atoi(VRL_NULL2EMPTY_STR(row[1]));
		vc_history_tables[value_type].rtov(&record.value, row + 2);
		vrl_vector_history_record_append_ptr(values, &record);
	}

	DBfree_result(result);

	return SUCCEED;
}

static int vc_db_read_values_by_time(uint64_t itemid, int value_type, vrl_vector_history_record_t *values,
		int seconds, int end_timestamp)
{
	const vrl_vc_history_table_t *table = &vc_history_tables[value_type];
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	int ret;

	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "select clock,ns,%s from %s where itemid=" VRL_FS_UI64,
			table->fields, table->name, itemid);

	if (1 == seconds)
	{
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, " and clock=%d", end_timestamp);
	}
	else
	{
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, " and clock>%d and clock<=%d",
				vc_window_start(end_timestamp, seconds), end_timestamp);
	}

	ret = vc_db_read_values(DBselect("%s", sql), value_type, values);
	vrl_free(sql);

	return ret;
}

/* When a read by count ends inside a second, the values of that second that were read
 * are replaced by the whole second, so that a second is never split. */
static int vc_db_complete_boundary_second(uint64_t itemid, int value_type, vrl_vector_history_record_t *values,
		int first)
{
	int sec;

	if (values->values_num <= first)
		return SUCCEED;

	sec = values->values[values->values_num - 1].timestamp.sec;

	for (int i = first; i < values->values_num; i++)
		sec = (values->values[i].timestamp.sec < sec ? values->values[i].timestamp.sec : sec);

	for (int i = values->values_num - 1; i >= first; i--)
	{
		if (values->values[i].timestamp.sec != sec)
			continue;

		vrl_history_record_clear(&values->values[i], value_type);
		vrl_vector_history_record_remove(values, i);
	}

	return vc_db_read_values_by_time(itemid, value_type, values, 1, sec);
}

static int vc_db_read_values_by_count(uint64_t itemid, int value_type, vrl_vector_history_record_t *values,
		int count, int end_timestamp)
{
	static const int periods[] = {SEC_PER_HOUR, SEC_PER_DAY, SEC_PER_WEEK, VRL_VC_DB_WINDOW_MONTH, 0};
	const vrl_vc_history_table_t *table = &vc_history_tables[value_type];
	char *sql = nullptr;
	size_t sql_alloc = 0;
	int first = values->values_num, clock_to = end_timestamp, ret = SUCCEED;

	if (0 >= count)
		return SUCCEED;

	for (int step = 0; values->values_num - first < count; step++)
	{
		size_t sql_offset = 0;
		long clock_from = (long)clock_to - periods[step];
		int last = (0 == periods[step] || 0 > clock_from);

		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset,
				"select clock,ns,%s from %s where itemid=" VRL_FS_UI64 " and clock<=%d", table->fields,
				table->name, itemid, clock_to);

		if (!last)
			vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, " and clock>%d", (int)clock_from);

		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " order by clock desc");

		if (SUCCEED != (ret = vc_db_read_values(DBselectN(sql, count - (values->values_num - first)), value_type,
				values)))
		{
			break;
		}

		if (last)
			break;

		clock_to = (int)clock_from;
	}

	vrl_free(sql);

	if (SUCCEED == ret && values->values_num - first == count)
		ret = vc_db_complete_boundary_second(itemid, value_type, values, first);

	return ret;
}

static int vc_db_read_values_by_time_and_count(uint64_t itemid, int value_type,
		vrl_vector_history_record_t *values, int seconds, int count, int end_timestamp)
{
	const vrl_vc_history_table_t *table = &vc_history_tables[value_type];
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	int first = values->values_num, ret;

	if (0 >= count)
		return SUCCEED;

	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "select clock,ns,%s from %s where itemid=" VRL_FS_UI64,
			table->fields, table->name, itemid);

	if (1 == seconds)
	{
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, " and clock=%d", end_timestamp);
	}
	else
	{
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, " and clock>%d and clock<=%d order by clock desc",
				vc_window_start(end_timestamp, seconds), end_timestamp);
	}

	ret = vc_db_read_values(DBselectN(sql, count), value_type, values);
	vrl_free(sql);

	if (SUCCEED == ret && values->values_num - first == count)
		ret = vc_db_complete_boundary_second(itemid, value_type, values, first);

	return ret;
}

/* the request answered from the database alone, newest first */
static int vc_db_get_values(uint64_t itemid, int value_type, vrl_vector_history_record_t *values, int seconds,
		int count, int timestamp)
{
	int ret;

	if (0 != count && 0 != seconds)
		ret = vc_db_read_values_by_time_and_count(itemid, value_type, values, seconds, count, timestamp);
	else if (0 != count)
		ret = vc_db_read_values_by_count(itemid, value_type, values, count, timestamp);
	else
		ret = vc_db_read_values_by_time(itemid, value_type, values, seconds, timestamp);

	if (SUCCEED != ret)
	{
		vc_history_record_vector_clean(values, value_type);
		return FAIL;
	}

	vrl_vector_history_record_sort(values, vc_history_record_compare_desc_func);

	/* both forms with a count return at most count values, the newest */
	if (0 < count)
	{
		while (values->values_num > count)
			vrl_history_record_clear(&values->values[--values->values_num], value_type);
	}

	return SUCCEED;
}

/******************************************************************************
 * requests                                                                   *
 ******************************************************************************/

static void vc_item_lower_db_cached_from(vrl_vc_item_t *item, int from)
{
	if (0 == item->db_cached_from || from < item->db_cached_from)
		item->db_cached_from = from;
}

static void vc_item_lower_db_cached_from_tail(vrl_vc_item_t *item)
{
	if (nullptr != item->tail)
		vc_item_lower_db_cached_from(item, item->tail->slots[item->tail->first_value].timestamp.sec);
}

/* the second just before the oldest cached value, or now when nothing is cached */
static int vch_item_gap_end(const vrl_vc_item_t *item, int now)
{
	return nullptr != item->tail ? item->tail->slots[item->tail->first_value].timestamp.sec - 1 : now;
}

/* adds values read from the database at the tail and frees the read copies */
static int vc_item_add_read_values(vrl_vc_item_t *item, vrl_vector_history_record_t *records, int ret)
{
	if (SUCCEED == ret && 0 < records->values_num)
	{
		vrl_vector_history_record_sort(records, vc_history_record_compare_asc_func);
		ret = vch_item_add_values_at_tail(item, records->values, records->values_num);
	}

	vrl_history_record_vector_destroy(records, item->value_type);

	return ret;
}

/* The newest cached value not later than ts, the cache filled from the database first
 * when it does not reach back that far.  FAIL when reading or storing failed (the caller
 * asks the database then); SUCCEED otherwise, with found telling the outcome. */
static int vch_item_get_value(vrl_vc_item_t *item, const vrl_timespec_t *ts, vrl_history_record_t *value,
		int *found)
{
	vrl_vc_chunk_t *chunk;
	int index, hits = 0, misses = 0, now = vc_time();

	*found = 0;

	if (nullptr != item->tail && 0 >= vc_timespec_compare(&item->tail->slots[item->tail->first_value].timestamp, ts))
	{
		hits = 1;
	}
	else if (0 == (item->status & VRL_VC_ITEM_CACHED_ALL))
	{
		vrl_vector_history_record_t records;
		int end = vch_item_gap_end(item, now), ret = SUCCEED, older = 0;

		vrl_vector_history_record_create(&records);

		vc_unlock_for_db();

		if (end >= ts->sec)
			ret = vc_db_read_values_by_time(item->itemid, item->value_type, &records, end - ts->sec + 1, end);

		for (int i = 0; SUCCEED == ret && i < records.values_num && 0 == older; i++)
			older = (0 >= vc_timespec_compare(&records.values[i].timestamp, ts));

		if (SUCCEED == ret && 0 == older)
			ret = vc_db_read_values_by_count(item->itemid, item->value_type, &records, 1, ts->sec - 1);

		vc_lock_after_db();

		if (SUCCEED != vc_item_add_read_values(item, &records, ret))
			return FAIL;

		vc_item_lower_db_cached_from_tail(item);
		misses = 1;
	}

	if (vch_item_get_last_value(item, ts->sec, &chunk, &index))
	{
		/* step back over the values of the same second that are later by nanoseconds */
		while (nullptr != chunk && 0 < vc_timespec_compare(&chunk->slots[index].timestamp, ts))
		{
			if (--index < chunk->first_value && nullptr != (chunk = chunk->prev))
				index = chunk->last_value;
		}

		if (nullptr != chunk)
		{
			vc_update_statistics(item, hits, misses);
			vc_history_record_copy(value, &chunk->slots[index], item->value_type);
			vch_item_update_range(item, now - value->timestamp.sec + 1, now);
			*found = 1;

			return SUCCEED;
		}
	}

	/* the database holds no such value either */
	item->active_range = 0;
	item->daily_range = 0;
	item->status = VRL_VC_ITEM_CACHED_ALL;

	return SUCCEED;
}

/* the newest value not later than ts, from the database alone */
static int vc_db_get_value(uint64_t itemid, int value_type, const vrl_timespec_t *ts, vrl_history_record_t *value,
		int *found)
{
	vrl_vector_history_record_t records;
	int ret;

	*found = 0;
	vrl_vector_history_record_create(&records);

	if (SUCCEED == (ret = vc_db_read_values_by_time(itemid, value_type, &records, 1, ts->sec)))
	{
		vrl_vector_history_record_sort(&records, vc_history_record_compare_desc_func);

		if (0 == records.values_num ||
				0 < vc_timespec_compare(&records.values[records.values_num - 1].timestamp, ts))
		{
			vc_history_record_vector_clean(&records, value_type);

			if (SUCCEED == (ret = vc_db_read_values_by_count(itemid, value_type, &records, 1, ts->sec - 1)))
				vrl_vector_history_record_sort(&records, vc_history_record_compare_desc_func);
		}
	}

	if (SUCCEED == ret)
	{
		for (int i = 0; i < records.values_num; i++)
		{
			if (0 < vc_timespec_compare(&records.values[i].timestamp, ts))
				continue;

			*value = records.values[i];
			vrl_vector_history_record_remove(&records, i);
			*found = 1;
			break;
		}
	}

	vrl_history_record_vector_destroy(&records, value_type);

	return ret;
}

/* finds or, in normal mode, creates the item and counts this process as its user; null
 * when the request must go to the database */
static vrl_vc_item_t *vc_request_item(uint64_t itemid, int value_type)
{
	vrl_vc_item_t *item;

	if (VRL_VC_MODE_LOWMEM == vc_cache->mode)
		vc_warn_low_memory();

	if (nullptr == (item = (vrl_vc_item_t *)vrl_hashset_search(&vc_cache->items, &itemid)))
	{
		if (VRL_VC_MODE_NORMAL != vc_cache->mode || nullptr == (item = vc_item_create(itemid, value_type)))
			return nullptr;
	}

	item->refcount++;
	item->last_accessed = vc_time();

	return item;
}

int vrl_vc_get_value(uint64_t itemid, int value_type, const vrl_timespec_t *ts, vrl_history_record_t *value)
{
	const char *__function_name = "vrl_vc_get_value";
	vrl_vc_item_t *item = nullptr;
	int ret = FAIL, found = 0, cache_used = 1;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() itemid:" VRL_FS_UI64 " value_type:%d timestamp:%d.%d", __function_name,
			itemid, value_type, ts->sec, ts->ns);

	if (!vc_value_type_valid(value_type))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "%s(): invalid value type %d of itemid " VRL_FS_UI64, __function_name,
				value_type, itemid);
		return FAIL;
	}

	vc_try_lock();

	if (nullptr != vc_cache && nullptr != (item = vc_request_item(itemid, value_type)))
	{
		if (0 != (item->state & VRL_VC_ITEM_REMOVE_PENDING) || item->value_type != value_type)
			item->state |= VRL_VC_ITEM_REMOVE_PENDING;
		else if (SUCCEED == vch_item_get_value(item, ts, value, &found))
			ret = SUCCEED;
		else
			item->state |= VRL_VC_ITEM_REMOVE_PENDING;
	}

	if (SUCCEED != ret)
	{
		cache_used = 0;

		vc_unlock_for_db();
		ret = vc_db_get_value(itemid, value_type, ts, value, &found);
		vc_lock_after_db();

		if (0 != found)
			vc_update_statistics(nullptr, 0, 1);
	}

	if (nullptr != item)
		vc_item_release(item);

	vc_try_unlock();

	if (SUCCEED == ret && 0 == found)
		ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s cache_used:%d", __function_name, vrl_result_string(ret),
			cache_used);

	return ret;
}

/* Fills the item's cache from the database as far as the request needs and collects the
 * answer.  FAIL when reading or storing failed; records_read counts the values read. */
static int vch_item_get_value_range(vrl_vc_item_t *item, vrl_vector_history_record_t *values, int seconds,
		int count, int timestamp, int *records_read)
{
	vrl_vector_history_record_t records;
	int now = vc_time(), ret = SUCCEED, start = vc_window_start(timestamp, seconds), end, covered;

	*records_read = 0;

	covered = (0 != (item->status & VRL_VC_ITEM_CACHED_ALL) ||
			(0 != item->db_cached_from && (long)start + 1 >= item->db_cached_from));

	if (0 == count)
	{
		/* the values of a time window */
		if (0 == covered && (end = vch_item_gap_end(item, now)) > start)
		{
			vrl_vector_history_record_create(&records);

			vc_unlock_for_db();
			ret = vc_db_read_values_by_time(item->itemid, item->value_type, &records,
					vc_clamp_int((long)end - start), end);
			vc_lock_after_db();

			*records_read = records.values_num;

			if (SUCCEED != (ret = vc_item_add_read_values(item, &records, ret)))
				return FAIL;

			item->status &= ~VRL_VC_ITEM_CACHED_ALL;
			vc_item_lower_db_cached_from(item, start + 1);
		}

		if (0 == (item->status & VRL_VC_ITEM_CACHED_ALL) || 0 != item->active_range)
			vch_item_update_range(item, vc_clamp_int((long)seconds + now - timestamp), now);

		vch_item_get_values(item, values, seconds, INT_MAX, timestamp);

		return SUCCEED;
	}

	if (0 == seconds)
	{
		/* the last count values */
		int missing;

		if (0 == (item->status & VRL_VC_ITEM_CACHED_ALL) &&
				0 < (missing = count - vch_item_values_available(item, timestamp, count)))
		{
			end = vch_item_gap_end(item, now);
			vrl_vector_history_record_create(&records);

			vc_unlock_for_db();

			ret = vc_db_read_values_by_count(item->itemid, item->value_type, &records, missing,
					timestamp < end ? timestamp : end);

			if (SUCCEED == ret && timestamp < end)
			{
				ret = vc_db_read_values_by_time(item->itemid, item->value_type, &records,
						vc_clamp_int((long)end - timestamp), end);
			}

			vc_lock_after_db();

			*records_read = records.values_num;

			if (SUCCEED != vc_item_add_read_values(item, &records, ret))
				return FAIL;

			if (0 != *records_read)
				vc_item_lower_db_cached_from_tail(item);
		}

		vch_item_get_values_by_time_and_count(item, values, timestamp, count, timestamp);

		return SUCCEED;
	}

	/* both limits */
	int missing;

	if (0 == covered && 0 < (missing = count - vch_item_values_available(item, timestamp, count)))
	{
		int read_seconds = seconds, read_end = timestamp, window_read;

		end = vch_item_gap_end(item, now);

		if (end < timestamp)
		{
			read_seconds -= timestamp - end;
			read_end = end;
		}

		vrl_vector_history_record_create(&records);

		vc_unlock_for_db();

		/* a window already in the cache needs no query */
		if (0 < read_seconds)
		{
			ret = vc_db_read_values_by_time_and_count(item->itemid, item->value_type, &records, read_seconds,
					missing, read_end);
		}

		window_read = records.values_num;

		if (SUCCEED == ret && timestamp < end)
			ret = vc_db_read_values_by_time(item->itemid, item->value_type, &records,
					vc_clamp_int((long)end - timestamp), end);

		vc_lock_after_db();

		*records_read = records.values_num;

		if (SUCCEED != vc_item_add_read_values(item, &records, ret))
			return FAIL;

		/* Fewer values than asked for: the whole window was read.  The comparison is
		 * with the number asked for, not with count: cached values may have made up
		 * part of it. */
		if (window_read < missing)
			vc_item_lower_db_cached_from(item, start + 1);
		else
			vc_item_lower_db_cached_from_tail(item);
	}

	vch_item_get_values_by_time_and_count(item, values, seconds, count, timestamp);

	return SUCCEED;
}

int vrl_vc_get_value_range(uint64_t itemid, int value_type, vrl_vector_history_record_t *values, int seconds,
		int count, int timestamp)
{
	const char *__function_name = "vrl_vc_get_value_range";
	vrl_vc_item_t *item = nullptr;
	int ret = FAIL, cache_used = 1, records_read = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() itemid:" VRL_FS_UI64 " value_type:%d seconds:%d count:%d timestamp:%d",
			__function_name, itemid, value_type, seconds, count, timestamp);

	if (!vc_value_type_valid(value_type))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "%s(): invalid value type %d of itemid " VRL_FS_UI64, __function_name,
				value_type, itemid);
		return FAIL;
	}

	vrl_vector_history_record_clear(values);

	vc_try_lock();

	if (nullptr != vc_cache && nullptr != (item = vc_request_item(itemid, value_type)))
	{
		if (0 != (item->state & VRL_VC_ITEM_REMOVE_PENDING) || item->value_type != value_type)
		{
			item->state |= VRL_VC_ITEM_REMOVE_PENDING;
		}
		else if (SUCCEED == vch_item_get_value_range(item, values, seconds, count, timestamp, &records_read))
		{
			int misses = records_read < values->values_num ? records_read : values->values_num;

			vc_update_statistics(item, values->values_num - misses, misses);
			ret = SUCCEED;
		}
		else
			item->state |= VRL_VC_ITEM_REMOVE_PENDING;
	}

	if (SUCCEED != ret)
	{
		cache_used = 0;
		vc_history_record_vector_clean(values, value_type);

		vc_unlock_for_db();
		ret = vc_db_get_values(itemid, value_type, values, seconds, count, timestamp);
		vc_lock_after_db();

		if (SUCCEED == ret)
			vc_update_statistics(nullptr, 0, values->values_num);
	}

	if (nullptr != item)
		vc_item_release(item);

	vc_try_unlock();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s count:%d cached:%d", __function_name, vrl_result_string(ret),
			values->values_num, cache_used);

	return ret;
}

/******************************************************************************
 * start-up, shutdown and statistics                                          *
 ******************************************************************************/

int vrl_vc_init(void)
{
	const char *__function_name = "vrl_vc_init";
	key_t shm_key;
	uint64_t size_reserved;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == CONFIG_VALUE_CACHE_SIZE)
		goto out;

	if (-1 == (shm_key = vrl_ftok(CONFIG_FILE, 'v')))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create IPC key for value cache");
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != vrl_mutex_create_force(&vc_lock, VRL_SEM_VALUE_CACHE))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create mutex for value cache");
		exit(EXIT_FAILURE);
	}

	size_reserved = vrl_mem_required_size(1, "value cache size", "ValueCacheSize");

	vrl_mem_create(&vc_mem, shm_key, VRL_NO_MUTEX, CONFIG_VALUE_CACHE_SIZE, "value cache size", "ValueCacheSize",
			1);

	if (nullptr == (vc_cache = (vrl_vc_cache_t *)__vc_mem_malloc_func(nullptr, sizeof(vrl_vc_cache_t))))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot allocate value cache header");
		exit(EXIT_FAILURE);
	}

	memset(vc_cache, 0, sizeof(vrl_vc_cache_t));

	vrl_hashset_create_ext(&vc_cache->items, 1000, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func,
			nullptr, __vc_mem_malloc_func, __vc_mem_realloc_func, __vc_mem_free_func);

	if (nullptr == vc_cache->items.slots)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot allocate value cache data storage");
		exit(EXIT_FAILURE);
	}

	vrl_hashset_create_ext(&vc_cache->strpool, 1000, vc_strpool_hash_func, vc_strpool_compare_func, nullptr,
			__vc_mem_malloc_func, __vc_mem_realloc_func, __vc_mem_free_func);

	if (nullptr == vc_cache->strpool.slots)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot allocate string pool for value cache data storage");
		exit(EXIT_FAILURE);
	}

	vc_cache->min_free_request = (CONFIG_VALUE_CACHE_SIZE > size_reserved ?
			CONFIG_VALUE_CACHE_SIZE - size_reserved : 0) / 100 * 5;

	if (vc_cache->min_free_request > 128 * VRL_KIBIBYTE)
		vc_cache->min_free_request = 128 * VRL_KIBIBYTE;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return SUCCEED;
}

void vrl_vc_destroy(void)
{
	const char *__function_name = "vrl_vc_destroy";
	vrl_mem_info_t *mem = vc_mem;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (nullptr != vc_cache)
	{
		vc_cache = nullptr;
		vc_mem = nullptr;
		vc_locked = 0;

		vrl_mem_destroy(mem);
		vrl_mutex_destroy(&vc_lock);

		/* nothing refers to the segment any more */
		shmdt(mem);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

int vrl_vc_get_statistics(vrl_vc_stats_t *stats)
{
	if (nullptr == vc_cache)
		return FAIL;

	vc_try_lock();

	stats->hits = vc_cache->hits;
	stats->misses = vc_cache->misses;
	stats->mode = vc_cache->mode;
	stats->total_size = vc_mem->total_size;
	stats->free_size = vc_mem->free_size;

	vc_try_unlock();

	return SUCCEED;
}

int vrl_vc_get_item_info(uint64_t itemid, vrl_vc_item_info_t *info)
{
	const vrl_vc_item_t *item;
	int ret = FAIL;

	if (nullptr == vc_cache)
		return FAIL;

	vc_try_lock();

	if (nullptr != (item = (const vrl_vc_item_t *)vrl_hashset_search(&vc_cache->items, &itemid)))
	{
		memset(info, 0, sizeof(vrl_vc_item_info_t));
		info->value_type = item->value_type;
		info->state = item->state;
		info->status = item->status;
		info->range_sync_hour = item->range_sync_hour;
		info->values_total = item->values_total;
		info->last_accessed = item->last_accessed;
		info->refcount = item->refcount;
		info->active_range = item->active_range;
		info->daily_range = item->daily_range;
		info->db_cached_from = item->db_cached_from;
		info->hits = item->hits;

		for (const vrl_vc_chunk_t *chunk = item->tail; nullptr != chunk; chunk = chunk->next)
		{
			if (VRL_VC_ITEM_INFO_CHUNKS_MAX > info->chunks_num)
				info->chunk_slots[info->chunks_num] = chunk->slots_num;

			info->chunks_num++;
		}

		ret = SUCCEED;
	}

	vc_try_unlock();

	return ret;
}

int vrl_vc_get_counts(int *items_num, int *strings_num)
{
	if (nullptr == vc_cache)
		return FAIL;

	vc_try_lock();
	*items_num = vc_cache->items.num_data;
	*strings_num = vc_cache->strpool.num_data;
	vc_try_unlock();

	return SUCCEED;
}
