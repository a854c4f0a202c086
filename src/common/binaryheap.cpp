// The binary min-heap behind the item and proxy queues of the configuration cache and
// the history queue of the history cache.  With the direct option a hash map keeps each
// key's position, so an element can be updated or removed by key in logarithmic time.
#include "common/algodefs.h"
#include "common/common.h"

[[noreturn]] static void heap_misuse(const char *msg)
{
	vorlan_log(VRL_LOG_LEVEL_CRIT, "%s", msg);
	exit(EXIT_FAILURE);
}

static inline int heap_direct(const vrl_binary_heap_t *heap)
{
	return 0 != (heap->options & VRL_BINARY_HEAP_OPTION_DIRECT);
}

/* With the direct option every element that takes a new position has it recorded in the
 * key index.  The sifts move a hole instead of swapping, so that each element moved
 * costs one write and one index update; the order of the comparisons, and so the
 * resulting heap, is that of swapping. */
static inline void place(vrl_binary_heap_t *heap, int index, const vrl_binary_heap_elem_t *elem)
{
	heap->elems[index] = *elem;

	if (heap_direct(heap))
		vrl_hashmap_set(heap->key_index, elem->key, index);
}

/* the order of two elements: by the heap's compare function, or by the keys alone */
struct heap_compare_elems
{
	vrl_compare_func_t compare_func;

	int operator()(const vrl_binary_heap_elem_t *e1, const vrl_binary_heap_elem_t *e2) const
	{
		return compare_func(e1, e2);
	}
};

struct heap_compare_keys
{
	int operator()(const vrl_binary_heap_elem_t *e1, const vrl_binary_heap_elem_t *e2) const
	{
		return e1->key < e2->key ? -1 : (e1->key > e2->key ? 1 : 0);
	}
};

int vrl_binary_heap_key_compare_func(const void *d1, const void *d2)
{
	return heap_compare_keys()((const vrl_binary_heap_elem_t *)d1, (const vrl_binary_heap_elem_t *)d2);
}

/* moves the element at index up while its parent compares greater (equal elements stay);
 * returns where it stopped, its position recorded */
template <typename compare_t>
static int binary_heap_bubble_up(vrl_binary_heap_t *heap, int index, compare_t compare)
{
	vrl_binary_heap_elem_t elem = heap->elems[index];

	while (0 != index)
	{
		int parent = (index - 1) / 2;

		if (0 >= compare(&heap->elems[parent], &elem))
			break;

		place(heap, index, &heap->elems[parent]);
		index = parent;
	}

	place(heap, index, &elem);

	return index;
}

/* moves the element at index down while it compares greater than its smaller child (the
 * left one of two equal children); returns where it stopped, its position recorded */
template <typename compare_t>
static int binary_heap_bubble_down(vrl_binary_heap_t *heap, int index, compare_t compare)
{
	vrl_binary_heap_elem_t elem = heap->elems[index];
	int num = heap->elems_num;

	while (1)
	{
		int left = 2 * index + 1, child;

		if (left >= num)
			break;

		child = left;

		if (left + 1 < num && 0 < compare(&heap->elems[left], &heap->elems[left + 1]))
			child = left + 1;

		if (0 >= compare(&elem, &heap->elems[child]))
			break;

		place(heap, index, &heap->elems[child]);
		index = child;
	}

	place(heap, index, &elem);

	return index;
}

static int __binary_heap_bubble_up(vrl_binary_heap_t *heap, int index)
{
	if (vrl_binary_heap_key_compare_func == heap->compare_func)
		return binary_heap_bubble_up(heap, index, heap_compare_keys());

	return binary_heap_bubble_up(heap, index, heap_compare_elems{heap->compare_func});
}

static int __binary_heap_bubble_down(vrl_binary_heap_t *heap, int index)
{
	if (vrl_binary_heap_key_compare_func == heap->compare_func)
		return binary_heap_bubble_down(heap, index, heap_compare_keys());

	return binary_heap_bubble_down(heap, index, heap_compare_elems{heap->compare_func});
}

void vrl_binary_heap_create(vrl_binary_heap_t *heap, vrl_compare_func_t compare_func, int options)
{
	vrl_binary_heap_create_ext(heap, compare_func, options, vrl_default_mem_malloc_func,
			vrl_default_mem_realloc_func, vrl_default_mem_free_func);
}

void vrl_binary_heap_create_ext(vrl_binary_heap_t *heap, vrl_compare_func_t compare_func, int options,
		vrl_mem_malloc_func_t mem_malloc_func, vrl_mem_realloc_func_t mem_realloc_func,
		vrl_mem_free_func_t mem_free_func)
{
	heap->elems = nullptr;
	heap->elems_num = 0;
	heap->elems_alloc = 0;
	heap->compare_func = compare_func;
	heap->options = options;

	if (heap_direct(heap))
	{
		heap->key_index = (vrl_hashmap_t *)mem_malloc_func(nullptr, sizeof(vrl_hashmap_t));
		vrl_hashmap_create_ext(heap->key_index, 512, vrl_default_uint64_hash_func,
				vrl_default_uint64_compare_func, mem_malloc_func, mem_realloc_func, mem_free_func);
	}
	else
		heap->key_index = nullptr;

	heap->mem_malloc_func = mem_malloc_func;
	heap->mem_realloc_func = mem_realloc_func;
	heap->mem_free_func = mem_free_func;
}

void vrl_binary_heap_destroy(vrl_binary_heap_t *heap)
{
	vrl_binary_heap_clear(heap);

	if (nullptr != heap->key_index)
	{
		vrl_hashmap_destroy(heap->key_index);
		heap->mem_free_func(heap->key_index);
		heap->key_index = nullptr;
		heap->options = 0;
	}

	heap->compare_func = nullptr;
	heap->mem_malloc_func = nullptr;
	heap->mem_realloc_func = nullptr;
	heap->mem_free_func = nullptr;
}

int vrl_binary_heap_empty(vrl_binary_heap_t *heap)
{
	return 0 == heap->elems_num ? SUCCEED : FAIL;
}

vrl_binary_heap_elem_t *vrl_binary_heap_find_min(vrl_binary_heap_t *heap)
{
	if (0 == heap->elems_num)
		heap_misuse("asking for a minimum in an empty heap");

	return &heap->elems[0];
}

static void __binary_heap_ensure_free_space(vrl_binary_heap_t *heap)
{
	if (nullptr == heap->elems)
	{
		heap->elems_num = 0;
		heap->elems_alloc = 32;
		heap->elems = (vrl_binary_heap_elem_t *)heap->mem_malloc_func(nullptr,
				(size_t)heap->elems_alloc * sizeof(vrl_binary_heap_elem_t));
	}
	else if (heap->elems_num == heap->elems_alloc)
	{
		int capacity = heap->elems_alloc * 3 / 2;

		heap->elems_alloc = (capacity > heap->elems_alloc ? capacity : heap->elems_alloc + 1);
		heap->elems = (vrl_binary_heap_elem_t *)heap->mem_realloc_func(heap->elems,
				(size_t)heap->elems_alloc * sizeof(vrl_binary_heap_elem_t));
	}
}

void vrl_binary_heap_insert(vrl_binary_heap_t *heap, vrl_binary_heap_elem_t *elem)
{
	int index;

	if (heap_direct(heap) && FAIL != vrl_hashmap_get(heap->key_index, elem->key))
		heap_misuse("inserting a duplicate key into a heap with direct option");

	if (nullptr == heap->elems || heap->elems_num == heap->elems_alloc)
		__binary_heap_ensure_free_space(heap);

	index = heap->elems_num++;
	heap->elems[index] = *elem;

	__binary_heap_bubble_up(heap, index);
}

void vrl_binary_heap_update_direct(vrl_binary_heap_t *heap, vrl_binary_heap_elem_t *elem)
{
	int index;

	if (!heap_direct(heap))
		heap_misuse("direct update operation is not supported for this heap");

	if (FAIL == (index = vrl_hashmap_get(heap->key_index, elem->key)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "element with key " VRL_FS_UI64 " not found in heap for update",
				elem->key);
		exit(EXIT_FAILURE);
	}

	heap->elems[index] = *elem;

	if (index == __binary_heap_bubble_up(heap, index))
		__binary_heap_bubble_down(heap, index);
}

void vrl_binary_heap_remove_min(vrl_binary_heap_t *heap)
{
	if (0 == heap->elems_num)
		heap_misuse("removing a minimum from an empty heap");

	if (heap_direct(heap))
		vrl_hashmap_remove(heap->key_index, heap->elems[0].key);

	if (0 != --heap->elems_num)
	{
		heap->elems[0] = heap->elems[heap->elems_num];
		__binary_heap_bubble_down(heap, 0);
	}
}

void vrl_binary_heap_remove_direct(vrl_binary_heap_t *heap, uint64_t key)
{
	int index;

	if (!heap_direct(heap))
		heap_misuse("direct remove operation is not supported for this heap");

	if (FAIL == (index = vrl_hashmap_get(heap->key_index, key)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "element with key " VRL_FS_UI64 " not found in heap for remove", key);
		exit(EXIT_FAILURE);
	}

	vrl_hashmap_remove(heap->key_index, key);

	if (index == --heap->elems_num)
		return;

	heap->elems[index] = heap->elems[heap->elems_num];

	if (index == __binary_heap_bubble_up(heap, index))
		__binary_heap_bubble_down(heap, index);
}

void vrl_binary_heap_clear(vrl_binary_heap_t *heap)
{
	if (nullptr != heap->elems)
	{
		heap->mem_free_func(heap->elems);
		heap->elems = nullptr;
		heap->elems_num = 0;
		heap->elems_alloc = 0;
	}

	if (nullptr != heap->key_index)
		vrl_hashmap_clear(heap->key_index);
}
