// The shared-memory allocator: one heap per System V segment, created by the main
// process before it forks, with segregated free lists and boundary-tagged chunks, so
// that pointers stored in the segment are valid in every worker.  Every shared cache
// binds its containers' memory functions to one heap and locks its own mutex around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/ipc.h>

#include "common/mutexs.h"

typedef struct
{
	void **buckets;
	void *lo_bound;
	void *hi_bound;
	uint64_t free_size;
	uint64_t used_size;
	uint64_t orig_size;
	uint64_t total_size;
	int shm_id;

	/* whether the heap has its own mutex (no heap of this server has one) */
	unsigned char use_lock;
	/* running out of space returns null instead of ending the process */
	unsigned char allow_oom;
	vrl_mutex_t mem_lock;
	const char *mem_descr;
	const char *mem_param;
} vrl_mem_info_t;

/* a segment's bounds, and the bounds of one request */
#define VRL_MEM_MIN_SIZE ((uint64_t)128)
#define VRL_MEM_MAX_SIZE ((uint64_t)0x1000000000ULL) /* 64 GiB */

/* Creates a heap of size bytes in a new System V segment of the key (a segment left by an
 * earlier run is removed first), described by descr and the parameter that sets its size
 * for the messages: SUCCEED; a failure is logged and ends the process.  allow_oom lets
 * the allocations answer null when full instead of ending the process.  destroy()
 * removes the segment. */
int vrl_mem_create(vrl_mem_info_t **info, key_t shm_key, int lock_name, uint64_t size, const char *descr,
		const char *param, int allow_oom);
void vrl_mem_destroy(vrl_mem_info_t *info);

/* Allocation in the heap, the caller holding the cache's lock: a block of size bytes (the
 * realloc form keeps the contents of old), or, when the heap is full, null for a heap that
 * allows it and an end of the process naming the parameter for the others.  A size of 0
 * or above VRL_MEM_MAX_SIZE, or a malloc with old set, ends the process. */
void *__vrl_mem_malloc(const char *file, int line, vrl_mem_info_t *info, const void *old, size_t size);
void *__vrl_mem_realloc(const char *file, int line, vrl_mem_info_t *info, void *old, size_t size);
void __vrl_mem_free(const char *file, int line, vrl_mem_info_t *info, void *ptr);

#define vrl_mem_malloc(info, old, size) __vrl_mem_malloc(__FILE__, __LINE__, info, old, size)
#define vrl_mem_realloc(info, old, size) __vrl_mem_realloc(__FILE__, __LINE__, info, old, size)
#define vrl_mem_free(info, ptr) __vrl_mem_free(__FILE__, __LINE__, info, ptr)

/* Frees every block of the heap at once; dump_stats() logs its chunk statistics at debug
 * level. */
void vrl_mem_clear(vrl_mem_info_t *info);
void vrl_mem_dump_stats(vrl_mem_info_t *info);

/* The heap size that holds exactly chunks_num chunks beside its header and texts (a
 * caller that sizes a heap for known contents). */
size_t vrl_mem_required_size(int chunks_num, const char *descr, const char *param);

/* Walks every chunk of the heap and every free list and checks the tags, sizes, tiling,
 * merging and bucket rules and the size counters.  SUCCEED, or FAIL with the first
 * inconsistency in error.  For tests and debugging; the caller holds the heap's lock. */
int vrl_mem_check(const vrl_mem_info_t *info, char *error, size_t max_error_len);

/* The memory functions of the containers of one cache, bound to its heap:
 *   static vrl_mem_info_t *config_mem;
 *   VRL_MEM_FUNC_IMPL(__config, config_mem)
 * gives __config_mem_malloc_func, __config_mem_realloc_func and __config_mem_free_func. */
#define VRL_MEM_FUNC_DECL(__prefix)                                          \
	static void *__prefix##_mem_malloc_func(void *old, size_t size);     \
	static void *__prefix##_mem_realloc_func(void *old, size_t size);    \
	static void __prefix##_mem_free_func(void *ptr);

#define VRL_MEM_FUNC_IMPL(__prefix, __info)                                  \
	static void *__prefix##_mem_malloc_func(void *old, size_t size)      \
	{                                                                    \
		return vrl_mem_malloc(__info, old, size);                    \
	}                                                                    \
	static void *__prefix##_mem_realloc_func(void *old, size_t size)     \
	{                                                                    \
		return vrl_mem_realloc(__info, old, size);                   \
	}                                                                    \
	static void __prefix##_mem_free_func(void *ptr)                      \
	{                                                                    \
		vrl_mem_free(__info, ptr);                                   \
	}
