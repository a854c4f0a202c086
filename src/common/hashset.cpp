// The chained hash set of fixed-size records behind every cache index and most
// process-local lookups.  Each entry stores its record's hash, so growth relinks
// entries without hashing again and a record never moves while it is in the set.
#include "common/algodefs.h"
#include "common/common.h"

#define CRIT_LOG_AND_EXIT(msg)                           \
	do                                               \
	{                                                \
		vorlan_log(VRL_LOG_LEVEL_CRIT, "%s", msg); \
		exit(EXIT_FAILURE);                      \
	} while (0)

/* Sets of ids are the most common kind.  With the default id hash and compare the hot
 * paths compute both in line instead of calling through the function pointers: fewer
 * instructions per lookup keep more lookups, and so more cache misses, in flight at
 * once.  The results are exactly those of the callbacks. */
static inline int hashset_default_uint64(const vrl_hashset_t *hs)
{
	return vrl_default_uint64_hash_func == hs->hash_func && vrl_default_uint64_compare_func == hs->compare_func;
}

/* the modified FNV hash of the 8 bytes of an id, as vrl_default_uint64_hash_func */
static inline vrl_hash_t modfnv_uint64(const void *data)
{
	const unsigned char *p = (const unsigned char *)data;
	vrl_hash_t hash = 2166136261u;

	hash = (hash ^ p[0]) * 16777619u;
	hash = (hash ^ p[1]) * 16777619u;
	hash = (hash ^ p[2]) * 16777619u;
	hash = (hash ^ p[3]) * 16777619u;
	hash = (hash ^ p[4]) * 16777619u;
	hash = (hash ^ p[5]) * 16777619u;
	hash = (hash ^ p[6]) * 16777619u;
	hash = (hash ^ p[7]) * 16777619u;

	hash += hash << 13;
	hash ^= hash >> 7;
	hash += hash << 3;
	hash ^= hash >> 17;
	hash += hash << 5;

	return hash;
}

static inline vrl_hash_t hashset_hash(const vrl_hashset_t *hs, const void *data)
{
	if (vrl_default_uint64_hash_func == hs->hash_func)
		return modfnv_uint64(data);

	return hs->hash_func(data);
}

static inline int hashset_equal(const vrl_hashset_t *hs, const void *stored, const void *data)
{
	if (vrl_default_uint64_compare_func == hs->compare_func)
		return *(const uint64_t *)stored == *(const uint64_t *)data;

	return 0 == hs->compare_func(stored, data);
}

/* the lookup of an id in the slot of its hash, in a set with the default callbacks;
 * makes no calls */
static inline vrl_hashset_entry_t *search_uint64_slot(const vrl_hashset_t *hs, const void *data,
		vrl_hash_t hash, int slot)
{
	uint64_t id = *(const uint64_t *)data;
	vrl_hashset_entry_t *entry;

	for (entry = hs->slots[slot]; nullptr != entry; entry = entry->next)
	{
		if (entry->hash == hash && *(const uint64_t *)entry->data == id)
			break;
	}

	return entry;
}

static inline vrl_hashset_entry_t *search_uint64(const vrl_hashset_t *hs, const void *data, vrl_hash_t hash)
{
	return search_uint64_slot(hs, data, hash, (int)(hash % (unsigned int)hs->num_slots));
}

static void __hashset_free_entry(vrl_hashset_t *hs, vrl_hashset_entry_t *entry)
{
	if (nullptr != hs->clean_func)
		hs->clean_func(entry->data);

	hs->mem_free_func(entry);
}

static int vrl_hashset_init_slots(vrl_hashset_t *hs, size_t init_size)
{
	hs->num_data = 0;

	if (0 < init_size)
	{
		hs->num_slots = next_prime((int)init_size);

		if (nullptr == (hs->slots = (vrl_hashset_entry_t **)hs->mem_malloc_func(nullptr,
				(size_t)hs->num_slots * sizeof(vrl_hashset_entry_t *))))
		{
			hs->num_slots = 0;
			return FAIL;
		}

		memset(hs->slots, 0, (size_t)hs->num_slots * sizeof(vrl_hashset_entry_t *));
	}
	else
	{
		hs->num_slots = 0;
		hs->slots = nullptr;
	}

	return SUCCEED;
}

void vrl_hashset_create(vrl_hashset_t *hs, size_t init_size, vrl_hash_func_t hash_func,
		vrl_compare_func_t compare_func)
{
	vrl_hashset_create_ext(hs, init_size, hash_func, compare_func, nullptr, vrl_default_mem_malloc_func,
			vrl_default_mem_realloc_func, vrl_default_mem_free_func);
}

void vrl_hashset_create_ext(vrl_hashset_t *hs, size_t init_size, vrl_hash_func_t hash_func,
		vrl_compare_func_t compare_func, vrl_clean_func_t clean_func, vrl_mem_malloc_func_t mem_malloc_func,
		vrl_mem_realloc_func_t mem_realloc_func, vrl_mem_free_func_t mem_free_func)
{
	hs->hash_func = hash_func;
	hs->compare_func = compare_func;
	hs->clean_func = clean_func;
	hs->mem_malloc_func = mem_malloc_func;
	hs->mem_realloc_func = mem_realloc_func;
	hs->mem_free_func = mem_free_func;

	vrl_hashset_init_slots(hs, init_size);
}

void vrl_hashset_destroy(vrl_hashset_t *hs)
{
	vrl_hashset_clear(hs);

	if (nullptr != hs->slots)
		hs->mem_free_func(hs->slots);

	hs->slots = nullptr;
	hs->num_slots = 0;
	hs->num_data = 0;

	hs->hash_func = nullptr;
	hs->compare_func = nullptr;
	hs->clean_func = nullptr;
	hs->mem_malloc_func = nullptr;
	hs->mem_realloc_func = nullptr;
	hs->mem_free_func = nullptr;
}

void *vrl_hashset_insert(vrl_hashset_t *hs, const void *data, size_t size)
{
	return vrl_hashset_insert_ext(hs, data, size, 0);
}

/* n % d for 32-bit values by two multiplications, with m = 2^64 / d rounded up */
static inline unsigned int fastmod_u32(unsigned int n, uint64_t m, unsigned int d)
{
	return (unsigned int)(((unsigned __int128)(m * n) * d) >> 64);
}

#define HASHSET_PREFETCH_DISTANCE 16

/* grows the slot array and relinks every entry that belongs to another slot now */
static int hashset_grow(vrl_hashset_t *hs)
{
	int inc_slots, s, old_slots = hs->num_slots;
	vrl_hashset_entry_t **slots;

	inc_slots = next_prime(hs->num_slots * 3 / 2);

	if (nullptr == (slots = (vrl_hashset_entry_t **)hs->mem_realloc_func(hs->slots,
			(size_t)inc_slots * sizeof(vrl_hashset_entry_t *))))
	{
		return FAIL;
	}

	hs->slots = slots;
	memset(slots + old_slots, 0, (size_t)(inc_slots - old_slots) * sizeof(vrl_hashset_entry_t *));

	const unsigned int d = (unsigned int)inc_slots;
	const uint64_t m = ~(uint64_t)0 / d + 1;

	for (s = 0; s < old_slots; s++)
	{
		vrl_hashset_entry_t **link = &slots[s], *entry;

		/* nearly every entry is a cache miss: ask early for the chain heads ahead */
		if (s + HASHSET_PREFETCH_DISTANCE < old_slots && nullptr != (entry = slots[s + HASHSET_PREFETCH_DISTANCE]))
			__builtin_prefetch(entry, 1);

		while (nullptr != (entry = *link))
		{
			unsigned int target = fastmod_u32(entry->hash, m, d);

			if ((unsigned int)s != target)
			{
				*link = entry->next;
				entry->next = slots[target];
				slots[target] = entry;
			}
			else
				link = &entry->next;
		}
	}

	hs->num_slots = inc_slots;

	return SUCCEED;
}

void *vrl_hashset_insert_ext(vrl_hashset_t *hs, const void *data, size_t size, size_t offset)
{
	int slot;
	vrl_hash_t hash;
	vrl_hashset_entry_t *entry;

	if (0 == hs->num_slots && SUCCEED != vrl_hashset_init_slots(hs, 10))
		return nullptr;

	hash = hashset_hash(hs, data);
	slot = (int)(hash % (unsigned int)hs->num_slots);

	if (hashset_default_uint64(hs))
	{
		if (nullptr != (entry = search_uint64_slot(hs, data, hash, slot)))
			return entry->data;
	}
	else
	{
		for (entry = hs->slots[slot]; nullptr != entry; entry = entry->next)
		{
			if (entry->hash == hash && 0 == hs->compare_func(entry->data, data))
				return entry->data;
		}
	}

	if (hs->num_data + 1 >= hs->num_slots * 4 / 5)
	{
		if (SUCCEED != hashset_grow(hs))
			return nullptr;

		slot = (int)(hash % (unsigned int)hs->num_slots);
	}

	if (nullptr == (entry = (vrl_hashset_entry_t *)hs->mem_malloc_func(nullptr,
			VRL_HASHSET_ENTRY_OFFSET + size)))
	{
		return nullptr;
	}

	/* records of one or two ids are copied in line */
	switch (size - offset)
	{
		case 8:
			memcpy(entry->data + offset, (const char *)data + offset, 8);
			break;
		case 16:
			memcpy(entry->data + offset, (const char *)data + offset, 16);
			break;
		default:
			memcpy(entry->data + offset, (const char *)data + offset, size - offset);
	}

	entry->hash = hash;
	entry->next = hs->slots[slot];
	hs->slots[slot] = entry;
	hs->num_data++;

	return entry->data;
}

/* kept out of line, so that the lookup of ids saves no registers */
static __attribute__((noinline)) void *hashset_search_generic(vrl_hashset_t *hs, const void *data)
{
	vrl_hash_t hash = hs->hash_func(data);
	vrl_hashset_entry_t *entry;

	for (entry = hs->slots[hash % (unsigned int)hs->num_slots]; nullptr != entry; entry = entry->next)
	{
		if (entry->hash == hash && 0 == hs->compare_func(entry->data, data))
			return entry->data;
	}

	return nullptr;
}

void *vrl_hashset_search(vrl_hashset_t *hs, const void *data)
{
	vrl_hashset_entry_t *entry;

	if (0 == hs->num_slots)
		return nullptr;

	if (!hashset_default_uint64(hs))
		return hashset_search_generic(hs, data);

	entry = search_uint64(hs, data, modfnv_uint64(data));

	return nullptr != entry ? entry->data : nullptr;
}

void vrl_hashset_prefetch_slot(const vrl_hashset_t *hs, const void *data)
{
	if (0 != hs->num_slots)
		__builtin_prefetch(&hs->slots[hashset_hash(hs, data) % (unsigned int)hs->num_slots]);
}

void vrl_hashset_prefetch_entry(const vrl_hashset_t *hs, const void *data)
{
	const vrl_hashset_entry_t *entry;

	if (0 == hs->num_slots || nullptr == (entry = hs->slots[hashset_hash(hs, data) % (unsigned int)hs->num_slots]))
		return;

	/* the entry's head and the first members of its record */
	__builtin_prefetch(entry);
	__builtin_prefetch((const char *)entry + 64);
}

void vrl_hashset_remove(vrl_hashset_t *hs, const void *data)
{
	vrl_hash_t hash;
	vrl_hashset_entry_t **link, *entry;

	if (0 == hs->num_slots)
		return;

	hash = hashset_hash(hs, data);

	for (link = &hs->slots[hash % (unsigned int)hs->num_slots]; nullptr != (entry = *link); link = &entry->next)
	{
		if (entry->hash == hash && hashset_equal(hs, entry->data, data))
		{
			*link = entry->next;
			__hashset_free_entry(hs, entry);
			hs->num_data--;
			break;
		}
	}
}

void vrl_hashset_remove_direct(vrl_hashset_t *hs, const void *data)
{
	vrl_hashset_entry_t **link, *entry, *data_entry;

	if (0 == hs->num_slots || nullptr == data)
		return;

	data_entry = (vrl_hashset_entry_t *)((const char *)data - VRL_HASHSET_ENTRY_OFFSET);

	for (link = &hs->slots[data_entry->hash % (unsigned int)hs->num_slots]; nullptr != (entry = *link);
			link = &entry->next)
	{
		if (entry == data_entry)
		{
			*link = entry->next;
			__hashset_free_entry(hs, entry);
			hs->num_data--;
			break;
		}
	}
}

void vrl_hashset_clear(vrl_hashset_t *hs)
{
	int slot;
	vrl_hashset_entry_t *entry;

	for (slot = 0; slot < hs->num_slots; slot++)
	{
		while (nullptr != (entry = hs->slots[slot]))
		{
			hs->slots[slot] = entry->next;
			__hashset_free_entry(hs, entry);
		}
	}

	hs->num_data = 0;
}

#define ITER_START (-1)
#define ITER_FINISH (-2)

void vrl_hashset_iter_reset(vrl_hashset_t *hs, vrl_hashset_iter_t *iter)
{
	iter->hashset = hs;
	iter->slot = ITER_START;
	iter->entry = nullptr;
}

void *vrl_hashset_iter_next(vrl_hashset_iter_t *iter)
{
	if (ITER_FINISH == iter->slot)
		return nullptr;

	if (nullptr != iter->entry && nullptr != iter->entry->next)
	{
		iter->entry = iter->entry->next;
		return iter->entry->data;
	}

	while (1)
	{
		iter->slot++;

		if (iter->slot >= iter->hashset->num_slots)
		{
			iter->slot = ITER_FINISH;
			iter->entry = nullptr;
			return nullptr;
		}

		if (nullptr != iter->hashset->slots[iter->slot])
		{
			iter->entry = iter->hashset->slots[iter->slot];
			return iter->entry->data;
		}
	}
}

void vrl_hashset_iter_remove(vrl_hashset_iter_t *iter)
{
	vrl_hashset_t *hs = iter->hashset;

	if (ITER_START == iter->slot || ITER_FINISH == iter->slot || nullptr == iter->entry)
		CRIT_LOG_AND_EXIT("removing a hashset entry through a bad iterator");

	if (hs->slots[iter->slot] == iter->entry)
	{
		/* the head goes: the next call starts again with the new head of this slot */
		hs->slots[iter->slot] = iter->entry->next;
		__hashset_free_entry(hs, iter->entry);
		hs->num_data--;

		iter->slot--;
		iter->entry = nullptr;
	}
	else
	{
		vrl_hashset_entry_t *prev = hs->slots[iter->slot];

		while (prev->next != iter->entry)
			prev = prev->next;

		prev->next = iter->entry->next;
		__hashset_free_entry(hs, iter->entry);
		hs->num_data--;

		iter->entry = prev;
	}
}
