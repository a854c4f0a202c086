// The small hash map from uint64 keys to int values that serves as the key index of
// the binary heap (positions of elements by key).  Each slot holds a short array of
// entries, about five per slot on average.
#include "common/algodefs.h"
#include "common/common.h"

// Starting capacity of a slot's entry array. The map grows at an average of five entries per slot,
// so many slots never need a second allocation.
#define VRL_HASHMAP_DEFAULT_SLOT_SIZE 6

/* The map serves as the key index of the binary heap, where every move of an element
 * sets its position: with the default id hash and compare (the heap's) both are
 * computed in line.  The results are exactly those of the callbacks. */
static inline int hashmap_default_uint64(const vrl_hashmap_t *hm)
{
	return vrl_default_uint64_hash_func == hm->hash_func && vrl_default_uint64_compare_func == hm->compare_func;
}

// Takes the key's bytes from the lowest up, which is their order in memory on a little-endian
// machine. hashmap_hash() puts this in place of the callback, so a change to either must be made
// to both.
static inline vrl_hash_t modfnv_uint64(uint64_t key)
{
	vrl_hash_t hash = 2166136261u;

	for (int i = 0; i < 8; i++, key >>= 8)
		hash = (hash ^ (unsigned char)key) * 16777619u;

	hash += hash << 13;
	hash ^= hash >> 7;
	hash += hash << 3;
	hash ^= hash >> 17;
	hash += hash << 5;

	return hash;
}

static inline vrl_hash_t hashmap_hash(const vrl_hashmap_t *hm, const uint64_t *key)
{
	if (vrl_default_uint64_hash_func == hm->hash_func)
		return modfnv_uint64(*key);

	return hm->hash_func(key);
}

/* the index of the key in the slot, or -1 */
static inline int hashmap_find(const vrl_hashmap_t *hm, const vrl_hashmap_slot_t *slot, uint64_t key)
{
	int i;

	// The hash picked the slot, but different keys can share it, so the keys themselves are
	// compared one by one.
	if (hashmap_default_uint64(hm))
	{
		for (i = 0; i < slot->entries_num; i++)
		{
			if (slot->entries[i].key == key)
				return i;
		}

		return -1;
	}

	for (i = 0; i < slot->entries_num; i++)
	{
		if (0 == hm->compare_func(&slot->entries[i].key, &key))
			return i;
	}

	return -1;
}

// A size of 0 allocates nothing and leaves num_slots at 0. Lookups and removals test for that
// before taking a remainder by it, and the first vrl_hashmap_set() creates the slots.
static void vrl_hashmap_init_slots(vrl_hashmap_t *hm, size_t init_size)
{
	hm->num_data = 0;

	if (0 < init_size)
	{
		hm->num_slots = next_prime((int)init_size);
		hm->slots = (vrl_hashmap_slot_t *)hm->mem_malloc_func(nullptr,
				(size_t)hm->num_slots * sizeof(vrl_hashmap_slot_t));
		// Zeroed slots count as empty: entries_num of 0 ends a search at once, and null entries
		// make the first insertion allocate the array.
		memset(hm->slots, 0, (size_t)hm->num_slots * sizeof(vrl_hashmap_slot_t));
	}
	else
	{
		hm->num_slots = 0;
		hm->slots = nullptr;
	}
}

void vrl_hashmap_create(vrl_hashmap_t *hm, size_t init_size)
{
	vrl_hashmap_create_ext(hm, init_size, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func,
			vrl_default_mem_malloc_func, vrl_default_mem_realloc_func, vrl_default_mem_free_func);
}

void vrl_hashmap_create_ext(vrl_hashmap_t *hm, size_t init_size, vrl_hash_func_t hash_func,
		vrl_compare_func_t compare_func, vrl_mem_malloc_func_t mem_malloc_func,
		vrl_mem_realloc_func_t mem_realloc_func, vrl_mem_free_func_t mem_free_func)
{
	hm->hash_func = hash_func;
	hm->compare_func = compare_func;
	hm->mem_malloc_func = mem_malloc_func;
	hm->mem_realloc_func = mem_realloc_func;
	hm->mem_free_func = mem_free_func;

	vrl_hashmap_init_slots(hm, init_size);
}

void vrl_hashmap_destroy(vrl_hashmap_t *hm)
{
	// The entry arrays are reachable only through the slots, so they are freed before the slot
	// array and while mem_free_func is still set.
	vrl_hashmap_clear(hm);

	if (nullptr != hm->slots)
		hm->mem_free_func(hm->slots);

	hm->slots = nullptr;
	hm->num_slots = 0;
	hm->num_data = 0;

	hm->hash_func = nullptr;
	hm->compare_func = nullptr;
	hm->mem_malloc_func = nullptr;
	hm->mem_realloc_func = nullptr;
	hm->mem_free_func = nullptr;
}

// Makes room for one more entry but does not count it; the caller writes at entries_num and then
// raises it. Capacity runs 6, 12, 24 and so on. The array may move, so pointers into it must not
// be kept across this call.
static void __hashmap_ensure_free_entry(vrl_hashmap_t *hm, vrl_hashmap_slot_t *slot)
{
	if (nullptr == slot->entries)
	{
		slot->entries_num = 0;
		slot->entries_alloc = VRL_HASHMAP_DEFAULT_SLOT_SIZE;
		slot->entries = (vrl_hashmap_entry_t *)hm->mem_malloc_func(nullptr,
				(size_t)slot->entries_alloc * sizeof(vrl_hashmap_entry_t));
	}
	else if (slot->entries_num == slot->entries_alloc)
	{
		slot->entries_alloc *= 2;
		slot->entries = (vrl_hashmap_entry_t *)hm->mem_realloc_func(slot->entries,
				(size_t)slot->entries_alloc * sizeof(vrl_hashmap_entry_t));
	}
}

// Returns the stored value itself, with FAIL for a missing key, so a stored value equal to FAIL
// cannot be told from absence.
int vrl_hashmap_get(vrl_hashmap_t *hm, uint64_t key)
{
	int i;
	vrl_hashmap_slot_t *slot;

	if (0 == hm->num_slots)
		return FAIL;

	slot = &hm->slots[hashmap_hash(hm, &key) % (unsigned int)hm->num_slots];

	if (-1 != (i = hashmap_find(hm, slot, key)))
		return slot->entries[i].value;

	return FAIL;
}

// Enlarges the slot array and redistributes entries in place. An entry moved to a later slot is
// met again there, but its target then equals that slot, so it stays.
static void hashmap_grow(vrl_hashmap_t *hm)
{
	int inc_slots, s, i;
	vrl_hashmap_slot_t *slots;

	inc_slots = next_prime(hm->num_slots * 3 / 2);

	slots = (vrl_hashmap_slot_t *)hm->mem_realloc_func(hm->slots, (size_t)inc_slots * sizeof(vrl_hashmap_slot_t));
	// Only the added slots are cleared; the old ones still own their entry arrays.
	memset(slots + hm->num_slots, 0, (size_t)(inc_slots - hm->num_slots) * sizeof(vrl_hashmap_slot_t));
	hm->slots = slots;

	for (s = 0; s < hm->num_slots; s++)
	{
		vrl_hashmap_slot_t *slot = &slots[s];

		for (i = 0; i < slot->entries_num;)
		{
			unsigned int target = hashmap_hash(hm, &slot->entries[i].key) % (unsigned int)inc_slots;

			if ((unsigned int)s != target)
			{
				vrl_hashmap_slot_t *new_slot = &slots[target];

				__hashmap_ensure_free_entry(hm, new_slot);
				new_slot->entries[new_slot->entries_num++] = slot->entries[i];
				// The last entry fills the gap and i stays put, so the entry just moved in is
				// examined next.
				slot->entries[i] = slot->entries[--slot->entries_num];
			}
			else
				i++;
		}
	}

	// Set last, because the loop above needs the old count as its bound.
	hm->num_slots = inc_slots;
}

void vrl_hashmap_set(vrl_hashmap_t *hm, uint64_t key, int value)
{
	int i;
	vrl_hashmap_slot_t *slot;

	if (0 == hm->num_slots)
		vrl_hashmap_init_slots(hm, 10);

	slot = &hm->slots[hashmap_hash(hm, &key) % (unsigned int)hm->num_slots];

	if (-1 != (i = hashmap_find(hm, slot, key)))
	{
		slot->entries[i].value = value;
		return;
	}

	__hashmap_ensure_free_entry(hm, slot);
	slot->entries[slot->entries_num].key = key;
	slot->entries[slot->entries_num].value = value;
	slot->entries_num++;
	hm->num_data++;

	// Checked after the insertion: with 11 slots, the 55th key triggers growth. Growth can move
	// the slot array, so slot must not be used afterwards.
	if (hm->num_data >= hm->num_slots * 5)
		hashmap_grow(hm);
}

void vrl_hashmap_remove(vrl_hashmap_t *hm, uint64_t key)
{
	int i;
	vrl_hashmap_slot_t *slot;

	if (0 == hm->num_slots)
		return;

	slot = &hm->slots[hashmap_hash(hm, &key) % (unsigned int)hm->num_slots];

	if (-1 != (i = hashmap_find(hm, slot, key)))
	{
		// Moving the last entry into the gap avoids shifting but changes the order within the
		// slot. The array keeps its capacity for later keys.
		slot->entries[i] = slot->entries[--slot->entries_num];
		hm->num_data--;
	}
}

// Frees the entry arrays but keeps the slot array and callbacks, so the map can be filled again
// straight away.
void vrl_hashmap_clear(vrl_hashmap_t *hm)
{
	int i;

	for (i = 0; i < hm->num_slots; i++)
	{
		if (nullptr != hm->slots[i].entries)
		{
			hm->mem_free_func(hm->slots[i].entries);
			hm->slots[i].entries = nullptr;
			hm->slots[i].entries_num = 0;
			hm->slots[i].entries_alloc = 0;
		}
	}

	hm->num_data = 0;
}
