// The containers every cache and most modules are built of: growable vectors, the
// chained hash set of fixed-size records, the uint64-to-int hash map, the binary
// min-heap, and the hash, compare and memory callbacks they share.  Each container
// carries its own memory functions, so the same code serves the process heap and the
// shared-memory heaps of the caches (common/memalloc.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/uint128.h"

/* memory functions: malloc(old, size) and realloc(old, size) return a block of size bytes */
typedef void *(*vrl_mem_malloc_func_t)(void *old, size_t size);
typedef void *(*vrl_mem_realloc_func_t)(void *old, size_t size);
typedef void (*vrl_mem_free_func_t)(void *ptr);

typedef uint32_t vrl_hash_t;

/* hash of one record; 0 from compare means equal records; clean frees what a record owns */
typedef vrl_hash_t (*vrl_hash_func_t)(const void *data);
typedef int (*vrl_compare_func_t)(const void *d1, const void *d2);
typedef void (*vrl_clean_func_t)(void *data);

/* hash functions over bytes; vrl_hash_modfnv is the one the server uses */
vrl_hash_t vrl_hash_lookup2(const void *data, size_t len, vrl_hash_t seed);
vrl_hash_t vrl_hash_modfnv(const void *data, size_t len, vrl_hash_t seed);
vrl_hash_t vrl_hash_murmur2(const void *data, size_t len, vrl_hash_t seed);
vrl_hash_t vrl_hash_sdbm(const void *data, size_t len, vrl_hash_t seed);
vrl_hash_t vrl_hash_djb2(const void *data, size_t len, vrl_hash_t seed);

#define VRL_DEFAULT_HASH_ALGO vrl_hash_modfnv
#define VRL_DEFAULT_PTR_HASH_ALGO vrl_hash_modfnv
#define VRL_DEFAULT_UINT64_HASH_ALGO vrl_hash_modfnv
#define VRL_DEFAULT_STRING_HASH_ALGO vrl_hash_modfnv

#define VRL_DEFAULT_HASH_SEED 0

/* hashes of one value, for callers that chain several fields into one hash */
#define VRL_DEFAULT_PTR_HASH_FUNC(ptr) VRL_DEFAULT_PTR_HASH_ALGO(ptr, sizeof(void *), VRL_DEFAULT_HASH_SEED)
#define VRL_DEFAULT_UINT64_HASH_FUNC(ptr) \
	VRL_DEFAULT_UINT64_HASH_ALGO(ptr, sizeof(uint64_t), VRL_DEFAULT_HASH_SEED)
#define VRL_DEFAULT_STRING_HASH_FUNC(str) VRL_DEFAULT_STRING_HASH_ALGO(str, strlen(str), VRL_DEFAULT_HASH_SEED)

/* hash callbacks over the record's first member: a pointer, a uint64, the uint64 a
 * pointer points at, a null-terminated text */
vrl_hash_t vrl_default_ptr_hash_func(const void *data);
vrl_hash_t vrl_default_uint64_hash_func(const void *data);
vrl_hash_t vrl_default_uint64_ptr_hash_func(const void *data);
vrl_hash_t vrl_default_string_hash_func(const void *data);

/* compare functions: negative, 0 or positive for less, equal, greater */
int vrl_default_int_compare_func(const void *d1, const void *d2);
int vrl_default_uint64_compare_func(const void *d1, const void *d2);
int vrl_default_uint64_ptr_compare_func(const void *d1, const void *d2);
int vrl_default_ptr_compare_func(const void *d1, const void *d2);
int vrl_default_str_compare_func(const void *d1, const void *d2);

/* the process-heap memory functions (out of memory ends the process) */
void *vrl_default_mem_malloc_func(void *old, size_t size);
void *vrl_default_mem_realloc_func(void *old, size_t size);
void vrl_default_mem_free_func(void *ptr);

/* the usual free callback of clear_ext on vectors of process-heap pointers */
void vrl_ptr_free(void *data);
void vrl_str_free(char *data);

/* for compare functions over several fields */
#define VRL_RETURN_IF_NOT_EQUAL(a, b) \
	do                            \
	{                             \
		if ((a) < (b))        \
			return -1;    \
		if ((a) > (b))        \
			return +1;    \
	} while (0)

/* primes and roots: SUCCEED when n is prime, the smallest prime not below n, the integer
 * square root (rounded down) */
int is_prime(int n);
int next_prime(int n);
unsigned int vrl_isqrt32(unsigned int value);

/******************************************************************************
 * hash set                                                                   *
 ******************************************************************************/

typedef struct vrl_hashset_entry_s
{
	struct vrl_hashset_entry_s *next;
	vrl_hash_t hash;
	alignas(8) char data[1];
} vrl_hashset_entry_t;

/* the stored record begins this many bytes into its entry */
#define VRL_HASHSET_ENTRY_OFFSET offsetof(vrl_hashset_entry_t, data)

typedef struct
{
	vrl_hashset_entry_t **slots;
	int num_slots;
	int num_data;

	vrl_hash_func_t hash_func;
	vrl_compare_func_t compare_func;
	vrl_clean_func_t clean_func;

	vrl_mem_malloc_func_t mem_malloc_func;
	vrl_mem_realloc_func_t mem_realloc_func;
	vrl_mem_free_func_t mem_free_func;
} vrl_hashset_t;

/* Creates an empty set with room for about init_size records; the _ext form with a clean
 * callback for removed records and the memory functions of a shared heap.  destroy()
 * cleans and frees every record and the slots. */
void vrl_hashset_create(vrl_hashset_t *hs, size_t init_size, vrl_hash_func_t hash_func,
		vrl_compare_func_t compare_func);
void vrl_hashset_create_ext(vrl_hashset_t *hs, size_t init_size, vrl_hash_func_t hash_func,
		vrl_compare_func_t compare_func, vrl_clean_func_t clean_func, vrl_mem_malloc_func_t mem_malloc_func,
		vrl_mem_realloc_func_t mem_realloc_func, vrl_mem_free_func_t mem_free_func);
void vrl_hashset_destroy(vrl_hashset_t *hs);

/* Inserts a copy of the size-byte record and answers the stored record; when an equal
 * record is there already, answers that one and copies nothing.  Null when the memory
 * functions have no room.  The _ext form copies only from offset on (the caller fills the
 * rest in the stored record). */
void *vrl_hashset_insert(vrl_hashset_t *hs, const void *data, size_t size);
void *vrl_hashset_insert_ext(vrl_hashset_t *hs, const void *data, size_t size, size_t offset);

/* The stored record equal to data, or null. */
void *vrl_hashset_search(vrl_hashset_t *hs, const void *data);

/*
 * For a run of searches whose records are known ahead (a batch of ids): prefetch_slot()
 * starts loading the slot of a record, and prefetch_entry() for the same record, a few
 * searches later, the slot's first entry.  The search then finds both in the processor's
 * cache instead of waiting for memory twice.
 */
void vrl_hashset_prefetch_slot(const vrl_hashset_t *hs, const void *data);
void vrl_hashset_prefetch_entry(const vrl_hashset_t *hs, const void *data);

/* Removes (after cleaning it) the record equal to data, or the stored record data points
 * at (remove_direct, which needs no compare); clear() removes every record. */
void vrl_hashset_remove(vrl_hashset_t *hs, const void *data);
void vrl_hashset_remove_direct(vrl_hashset_t *hs, const void *data);
void vrl_hashset_clear(vrl_hashset_t *hs);

typedef struct
{
	vrl_hashset_t *hashset;
	int slot;
	vrl_hashset_entry_t *entry;
} vrl_hashset_iter_t;

/* Walks the records in no particular order: reset() starts, next() answers the next
 * record or null at the end, remove() removes the record next() answered last. */
void vrl_hashset_iter_reset(vrl_hashset_t *hs, vrl_hashset_iter_t *iter);
void *vrl_hashset_iter_next(vrl_hashset_iter_t *iter);
void vrl_hashset_iter_remove(vrl_hashset_iter_t *iter);

/******************************************************************************
 * hash map: uint64 key to int value (the key index of the binary heap)       *
 ******************************************************************************/

typedef struct
{
	uint64_t key;
	int value;
} vrl_hashmap_entry_t;

typedef struct
{
	vrl_hashmap_entry_t *entries;
	int entries_num;
	int entries_alloc;
} vrl_hashmap_slot_t;

typedef struct
{
	vrl_hashmap_slot_t *slots;
	int num_slots;
	int num_data;

	vrl_hash_func_t hash_func;
	vrl_compare_func_t compare_func;

	vrl_mem_malloc_func_t mem_malloc_func;
	vrl_mem_realloc_func_t mem_realloc_func;
	vrl_mem_free_func_t mem_free_func;
} vrl_hashmap_t;

/* Creates an empty map, the _ext form with its own hash and compare callbacks and memory
 * functions; destroy() frees it. */
void vrl_hashmap_create(vrl_hashmap_t *hm, size_t init_size);
void vrl_hashmap_create_ext(vrl_hashmap_t *hm, size_t init_size, vrl_hash_func_t hash_func,
		vrl_compare_func_t compare_func, vrl_mem_malloc_func_t mem_malloc_func,
		vrl_mem_realloc_func_t mem_realloc_func, vrl_mem_free_func_t mem_free_func);
void vrl_hashmap_destroy(vrl_hashmap_t *hm);

/* The value of the key, or FAIL when it has none; set() adds or replaces, remove() and
 * clear() drop one key or every key. */
int vrl_hashmap_get(vrl_hashmap_t *hm, uint64_t key);
void vrl_hashmap_set(vrl_hashmap_t *hm, uint64_t key, int value);
void vrl_hashmap_remove(vrl_hashmap_t *hm, uint64_t key);
void vrl_hashmap_clear(vrl_hashmap_t *hm);

/******************************************************************************
 * binary heap                                                                *
 ******************************************************************************/

typedef struct
{
	uint64_t key;
	const void *data;
} vrl_binary_heap_elem_t;

typedef struct
{
	vrl_binary_heap_elem_t *elems;
	int elems_num;
	int elems_alloc;
	int options;
	vrl_compare_func_t compare_func;
	vrl_hashmap_t *key_index;

	/* the memory functions are also used for the key index */
	vrl_mem_malloc_func_t mem_malloc_func;
	vrl_mem_realloc_func_t mem_realloc_func;
	vrl_mem_free_func_t mem_free_func;
} vrl_binary_heap_t;

#define VRL_BINARY_HEAP_OPTION_EMPTY 0
#define VRL_BINARY_HEAP_OPTION_DIRECT (1 << 0)

/*
 * A min-heap of (key, data) elements by compare_func over the elements.  With
 * VRL_BINARY_HEAP_OPTION_DIRECT it keeps an index of the keys, which must then be
 * distinct, so that an element can be updated or removed by its key: a key that is not in
 * the heap, or a direct operation on a heap without the option, ends the process.
 * empty() answers SUCCEED for an empty heap, find_min() the least element (the heap must
 * not be empty); insert() copies the element in, update_direct() moves the element of
 * that key to its new place, remove_min() and remove_direct() take one out, clear() all.
 * A heap created with vrl_binary_heap_key_compare_func is ordered by the keys alone, as
 * unsigned numbers, and compares them in place without a call.
 */
int vrl_binary_heap_key_compare_func(const void *d1, const void *d2);
void vrl_binary_heap_create(vrl_binary_heap_t *heap, vrl_compare_func_t compare_func, int options);
void vrl_binary_heap_create_ext(vrl_binary_heap_t *heap, vrl_compare_func_t compare_func, int options,
		vrl_mem_malloc_func_t mem_malloc_func, vrl_mem_realloc_func_t mem_realloc_func,
		vrl_mem_free_func_t mem_free_func);
void vrl_binary_heap_destroy(vrl_binary_heap_t *heap);
int vrl_binary_heap_empty(vrl_binary_heap_t *heap);
vrl_binary_heap_elem_t *vrl_binary_heap_find_min(vrl_binary_heap_t *heap);
void vrl_binary_heap_insert(vrl_binary_heap_t *heap, vrl_binary_heap_elem_t *elem);
void vrl_binary_heap_update_direct(vrl_binary_heap_t *heap, vrl_binary_heap_elem_t *elem);
void vrl_binary_heap_remove_min(vrl_binary_heap_t *heap);
void vrl_binary_heap_remove_direct(vrl_binary_heap_t *heap, uint64_t key);
void vrl_binary_heap_clear(vrl_binary_heap_t *heap);

/******************************************************************************
 * vectors                                                                    *
 ******************************************************************************/

/*
 * The operations every vector instance shares; VRL_VECTOR_DECL below makes the named
 * wrappers (vrl_vector_uint64_append, ...).  create_ext() starts an empty vector with the
 * given memory functions, destroy() frees its values; append() adds at the end (growing by
 * half), remove_noorder() replaces the value at index by the last one, remove() closes the
 * gap (a bad index ends the process); sort() and uniq() order the values and drop the
 * equal neighbours; bsearch() answers the index of the value in a sorted vector or -1,
 * nearestindex() the index where it is or would go, lsearch() moves *index forward
 * through a sorted vector (0 when found, -1 when not) and search() looks through an
 * unsorted one (index or -1); setdiff() removes from a sorted left vector the values of a
 * sorted right one; reserve() makes room for size values; clear_ext() hands every value to
 * free_func and empties the vector.
 */
namespace vrl_vector_impl
{
[[noreturn]] void remove_bad_index(int index);

template <typename V, typename T> inline void create_ext(V *vector, vrl_mem_malloc_func_t mem_malloc_func,
		vrl_mem_realloc_func_t mem_realloc_func, vrl_mem_free_func_t mem_free_func)
{
	vector->values = nullptr;
	vector->values_num = 0;
	vector->values_alloc = 0;
	vector->mem_malloc_func = mem_malloc_func;
	vector->mem_realloc_func = mem_realloc_func;
	vector->mem_free_func = mem_free_func;
}

template <typename V> inline void destroy(V *vector)
{
	if (nullptr != vector->values)
	{
		vector->mem_free_func(vector->values);
		vector->values = nullptr;
		vector->values_num = 0;
		vector->values_alloc = 0;
	}

	vector->mem_malloc_func = nullptr;
	vector->mem_realloc_func = nullptr;
	vector->mem_free_func = nullptr;
}

template <typename V, typename T> inline void ensure_free_space(V *vector)
{
	if (nullptr == vector->values)
	{
		vector->values_num = 0;
		vector->values_alloc = 32;
		vector->values = (T *)vector->mem_malloc_func(nullptr, (size_t)vector->values_alloc * sizeof(T));
	}
	else if (vector->values_num == vector->values_alloc)
	{
		int capacity = vector->values_alloc * 3 / 2;

		vector->values_alloc = (capacity > vector->values_alloc ? capacity : vector->values_alloc + 1);
		vector->values = (T *)vector->mem_realloc_func(vector->values,
				(size_t)vector->values_alloc * sizeof(T));
	}
}

template <typename V, typename T> inline void append(V *vector, const T &value)
{
	if (vector->values_num == vector->values_alloc)
		ensure_free_space<V, T>(vector);

	vector->values[vector->values_num++] = value;
}

template <typename V> inline void remove_noorder(V *vector, int index)
{
	if (0 > index || index >= vector->values_num)
		remove_bad_index(index);

	vector->values[index] = vector->values[--vector->values_num];
}

template <typename V, typename T> inline void remove(V *vector, int index)
{
	if (0 > index || index >= vector->values_num)
		remove_bad_index(index);

	vector->values_num--;
	memmove(&vector->values[index], &vector->values[index + 1],
			sizeof(T) * (size_t)(vector->values_num - index));
}

template <typename V, typename T> inline void sort(V *vector, vrl_compare_func_t compare_func)
{
	if (2 <= vector->values_num)
		qsort(vector->values, (size_t)vector->values_num, sizeof(T), compare_func);
}

template <typename V> inline void uniq(V *vector, vrl_compare_func_t compare_func)
{
	if (2 <= vector->values_num)
	{
		int i, j = 1;

		for (i = 1; i < vector->values_num; i++)
		{
			if (0 != compare_func(&vector->values[j - 1], &vector->values[i]))
			{
				if (i != j)
					vector->values[j] = vector->values[i];
				j++;
			}
		}

		vector->values_num = j;
	}
}

template <typename V, typename U> inline int nearestindex(const V *vector, const U &value,
		vrl_compare_func_t compare_func)
{
	int lo = 0, hi = vector->values_num, mid, c;

	while (lo < hi)
	{
		mid = lo + (hi - lo) / 2;

		if (0 == (c = compare_func(&vector->values[mid], &value)))
			return mid;

		if (0 > c)
			lo = mid + 1;
		else
			hi = mid;
	}

	return lo;
}

template <typename V, typename U> inline int bsearch(const V *vector, const U &value,
		vrl_compare_func_t compare_func)
{
	int index = nearestindex(vector, value, compare_func);

	/* the nearest index is the value's own only when the value is there */
	if (index < vector->values_num && 0 == compare_func(&vector->values[index], &value))
		return index;

	return -1;
}

template <typename V, typename U> inline int lsearch(const V *vector, const U &value, int *index,
		vrl_compare_func_t compare_func)
{
	int c;

	while (*index < vector->values_num)
	{
		if (0 < (c = compare_func(&vector->values[*index], &value)))
			return -1;

		if (0 == c)
			return 0;

		(*index)++;
	}

	return -1;
}

template <typename V, typename U> inline int search(const V *vector, const U &value,
		vrl_compare_func_t compare_func)
{
	int index;

	for (index = 0; index < vector->values_num; index++)
	{
		if (0 == compare_func(&vector->values[index], &value))
			return index;
	}

	return -1;
}

template <typename V, typename T> inline void setdiff(V *left, const V *right, vrl_compare_func_t compare_func)
{
	int c, block_start = 0, deleted = 0, left_index = 0, right_index = 0;

	while (left_index < left->values_num && right_index < right->values_num)
	{
		c = compare_func(&left->values[left_index], &right->values[right_index]);

		if (0 > c)
		{
			left_index++;
		}
		else if (0 < c)
		{
			right_index++;
		}
		else
		{
			/* the kept block since the previous removal moves down once, by all removed so far */
			if (0 != deleted)
			{
				memmove(&left->values[block_start - deleted], &left->values[block_start],
						sizeof(T) * (size_t)(left_index - block_start));
			}

			deleted++;
			block_start = ++left_index;
			right_index++;
		}
	}

	if (0 != deleted)
	{
		memmove(&left->values[block_start - deleted], &left->values[block_start],
				sizeof(T) * (size_t)(left->values_num - block_start));
		left->values_num -= deleted;
	}
}

template <typename V, typename T> inline void reserve(V *vector, size_t size)
{
	if ((int)size > vector->values_alloc)
	{
		vector->values_alloc = (int)size;
		vector->values = (T *)vector->mem_realloc_func(vector->values,
				(size_t)vector->values_alloc * sizeof(T));
	}
}

template <typename V, typename F> inline void clear_ext(V *vector, F free_func)
{
	for (int i = 0; i < vector->values_num; i++)
		free_func(vector->values[i]);

	vector->values_num = 0;
}
}  // namespace vrl_vector_impl

#define VRL_VECTOR_DECL(__id, __type)                                                                           \
	typedef struct                                                                                           \
	{                                                                                                        \
		__type *values;                                                                                  \
		int values_num;                                                                                  \
		int values_alloc;                                                                                \
		vrl_mem_malloc_func_t mem_malloc_func;                                                           \
		vrl_mem_realloc_func_t mem_realloc_func;                                                         \
		vrl_mem_free_func_t mem_free_func;                                                               \
	} vrl_vector_##__id##_t;                                                                                 \
	typedef __type vrl_vector_##__id##_elem_t;                                                               \
                                                                                                                 \
	inline void vrl_vector_##__id##_create(vrl_vector_##__id##_t *vector)                                    \
	{                                                                                                        \
		vrl_vector_impl::create_ext<vrl_vector_##__id##_t, __type>(vector, vrl_default_mem_malloc_func, \
				vrl_default_mem_realloc_func, vrl_default_mem_free_func);                        \
	}                                                                                                        \
	inline void vrl_vector_##__id##_create_ext(vrl_vector_##__id##_t *vector,                                \
			vrl_mem_malloc_func_t mem_malloc_func, vrl_mem_realloc_func_t mem_realloc_func,          \
			vrl_mem_free_func_t mem_free_func)                                                       \
	{                                                                                                        \
		vrl_vector_impl::create_ext<vrl_vector_##__id##_t, __type>(vector, mem_malloc_func,             \
				mem_realloc_func, mem_free_func);                                                \
	}                                                                                                        \
	inline void vrl_vector_##__id##_destroy(vrl_vector_##__id##_t *vector)                                   \
	{                                                                                                        \
		vrl_vector_impl::destroy(vector);                                                                \
	}                                                                                                        \
	inline void vrl_vector_##__id##_append(vrl_vector_##__id##_t *vector, __type value)                      \
	{                                                                                                        \
		vrl_vector_impl::append<vrl_vector_##__id##_t, __type>(vector, value);                           \
	}                                                                                                        \
	inline void vrl_vector_##__id##_append_ptr(vrl_vector_##__id##_t *vector,                              \
			const vrl_vector_##__id##_elem_t *value)                                                 \
	{                                                                                                        \
		vrl_vector_impl::append<vrl_vector_##__id##_t, __type>(vector, *value);                          \
	}                                                                                                        \
	inline void vrl_vector_##__id##_remove_noorder(vrl_vector_##__id##_t *vector, int index)                 \
	{                                                                                                        \
		vrl_vector_impl::remove_noorder(vector, index);                                                  \
	}                                                                                                        \
	inline void vrl_vector_##__id##_remove(vrl_vector_##__id##_t *vector, int index)                         \
	{                                                                                                        \
		vrl_vector_impl::remove<vrl_vector_##__id##_t, __type>(vector, index);                           \
	}                                                                                                        \
	inline void vrl_vector_##__id##_sort(vrl_vector_##__id##_t *vector, vrl_compare_func_t compare_func)     \
	{                                                                                                        \
		vrl_vector_impl::sort<vrl_vector_##__id##_t, __type>(vector, compare_func);                      \
	}                                                                                                        \
	inline void vrl_vector_##__id##_uniq(vrl_vector_##__id##_t *vector, vrl_compare_func_t compare_func)     \
	{                                                                                                        \
		vrl_vector_impl::uniq(vector, compare_func);                                                     \
	}                                                                                                        \
	inline int vrl_vector_##__id##_nearestindex(const vrl_vector_##__id##_t *vector, const __type value,     \
			vrl_compare_func_t compare_func)                                                         \
	{                                                                                                        \
		return vrl_vector_impl::nearestindex(vector, value, compare_func); \
	}                                                                                                        \
	inline int vrl_vector_##__id##_bsearch(const vrl_vector_##__id##_t *vector, const __type value,          \
			vrl_compare_func_t compare_func)                                                         \
	{                                                                                                        \
		return vrl_vector_impl::bsearch(vector, value, compare_func);     \
	}                                                                                                        \
	inline int vrl_vector_##__id##_lsearch(const vrl_vector_##__id##_t *vector, const __type value,          \
			int *index, vrl_compare_func_t compare_func)                                             \
	{                                                                                                        \
		return vrl_vector_impl::lsearch(vector, value, index,             \
				compare_func);                                                                   \
	}                                                                                                        \
	inline int vrl_vector_##__id##_search(const vrl_vector_##__id##_t *vector, const __type value,           \
			vrl_compare_func_t compare_func)                                                         \
	{                                                                                                        \
		return vrl_vector_impl::search(vector, value, compare_func);      \
	}                                                                                                        \
	inline void vrl_vector_##__id##_setdiff(vrl_vector_##__id##_t *left, const vrl_vector_##__id##_t *right, \
			vrl_compare_func_t compare_func)                                                         \
	{                                                                                                        \
		vrl_vector_impl::setdiff<vrl_vector_##__id##_t, __type>(left, right, compare_func);              \
	}                                                                                                        \
	inline void vrl_vector_##__id##_reserve(vrl_vector_##__id##_t *vector, size_t size)                      \
	{                                                                                                        \
		vrl_vector_impl::reserve<vrl_vector_##__id##_t, __type>(vector, size);                           \
	}                                                                                                        \
	inline void vrl_vector_##__id##_clear(vrl_vector_##__id##_t *vector)                                     \
	{                                                                                                        \
		vector->values_num = 0;                                                                          \
	}

/* vectors of pointers also free their elements on request */
#define VRL_PTR_VECTOR_DECL(__id, __type)                                                                       \
	VRL_VECTOR_DECL(__id, __type)                                                                            \
                                                                                                                 \
	typedef void (*vrl_##__id##_free_func_t)(__type data);                                                   \
                                                                                                                 \
	inline void vrl_vector_##__id##_clear_ext(vrl_vector_##__id##_t *vector, vrl_##__id##_free_func_t free_func) \
	{                                                                                                        \
		vrl_vector_impl::clear_ext(vector, free_func);                                                   \
	}

typedef struct
{
	void *first;
	void *second;
} vrl_ptr_pair_t;

typedef struct
{
	uint64_t first;
	uint64_t second;
} vrl_uint64_pair_t;

VRL_VECTOR_DECL(uint64, uint64_t)
VRL_PTR_VECTOR_DECL(str, char *)
VRL_PTR_VECTOR_DECL(ptr, void *)
VRL_VECTOR_DECL(ptr_pair, vrl_ptr_pair_t)
VRL_VECTOR_DECL(uint64_pair, vrl_uint64_pair_t)

/* string vectors also take the usual untyped free callback */
inline void vrl_vector_str_clear_ext(vrl_vector_str_t *vector, vrl_clean_func_t free_func)
{
	vrl_vector_impl::clear_ext(vector, free_func);
}

/* pairs may be given as their two members */
inline void vrl_vector_ptr_pair_append(vrl_vector_ptr_pair_t *vector, void *first, void *second)
{
	vrl_ptr_pair_t pair = {first, second};

	vrl_vector_impl::append<vrl_vector_ptr_pair_t, vrl_ptr_pair_t>(vector, pair);
}

inline void vrl_vector_uint64_pair_append(vrl_vector_uint64_pair_t *vector, uint64_t first, uint64_t second)
{
	vrl_uint64_pair_t pair = {first, second};

	vrl_vector_impl::append<vrl_vector_uint64_pair_t, vrl_uint64_pair_t>(vector, pair);
}
