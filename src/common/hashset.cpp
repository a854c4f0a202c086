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

/* grows the slot array and relinks every entry that belongs to another slot now */
static int hashset_grow(vrl_hashset_t *hs)
{
	int inc_slots, s;
	vrl_hashset_entry_t **slots;

	inc_slots = next_prime(hs->num_slots * 3 / 2);

	if (nullptr == (slots = (vrl_hashset_entry_t **)hs->mem_realloc_func(hs->slots,
			(size_t)inc_slots * sizeof(vrl_hashset_entry_t *))))
	{
		return FAIL;
	}

	hs->slots = slots;
	memset(slots + hs->num_slots, 0, (size_t)(inc_slots - hs->num_slots) * sizeof(vrl_hashset_entry_t *));

	for (s = 0; s < hs->num_slots; s++)
	{
		vrl_hashset_entry_t **link = &slots[s], *entry;

		while (nullptr != (entry = *link))
		{
			unsigned int target = entry->hash % (unsigned int)inc_slots;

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

	hash = hs->hash_func(data);
	slot = (int)(hash % (unsigned int)hs->num_slots);

	for (entry = hs->slots[slot]; nullptr != entry; entry = entry->next)
	{
		if (entry->hash == hash && 0 == hs->compare_func(entry->data, data))
			return entry->data;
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

	memcpy(entry->data + offset, (const char *)data + offset, size - offset);
	entry->hash = hash;
	entry->next = hs->slots[slot];
	hs->slots[slot] = entry;
	hs->num_data++;

	return entry->data;
}

void *vrl_hashset_search(vrl_hashset_t *hs, const void *data)
{
	vrl_hash_t hash;
	vrl_hashset_entry_t *entry;

	if (0 == hs->num_slots)
		return nullptr;

	hash = hs->hash_func(data);

	for (entry = hs->slots[hash % (unsigned int)hs->num_slots]; nullptr != entry; entry = entry->next)
	{
		if (entry->hash == hash && 0 == hs->compare_func(entry->data, data))
			return entry->data;
	}

	return nullptr;
}

void vrl_hashset_remove(vrl_hashset_t *hs, const void *data)
{
	vrl_hash_t hash;
	vrl_hashset_entry_t **link, *entry;

	if (0 == hs->num_slots)
		return;

	hash = hs->hash_func(data);

	for (link = &hs->slots[hash % (unsigned int)hs->num_slots]; nullptr != (entry = *link); link = &entry->next)
	{
		if (entry->hash == hash && 0 == hs->compare_func(entry->data, data))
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
