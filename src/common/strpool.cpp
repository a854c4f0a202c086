// The configuration cache's string pool: a hash set of counted strings (a uint32
// reference count followed by the text) in a heap of the shared-memory allocator.
// Callers hold pointers to the text; its count sits in the 4 bytes before it.
#include "common/strpool.h"
#include "common/common.h"

#define REFCOUNT_FIELD_SIZE sizeof(uint32_t)

static vrl_strpool_t strpool;

VRL_MEM_FUNC_IMPL(__strpool, strpool.mem_info)

static vrl_hash_t __strpool_hash(const void *data)
{
	return VRL_DEFAULT_STRING_HASH_FUNC((const char *)data + REFCOUNT_FIELD_SIZE);
}

static int __strpool_compare(const void *d1, const void *d2)
{
	return strcmp((const char *)d1 + REFCOUNT_FIELD_SIZE, (const char *)d2 + REFCOUNT_FIELD_SIZE);
}

static uint32_t *refcount_of(const char *str)
{
	return (uint32_t *)(void *)((char *)(uintptr_t)str - REFCOUNT_FIELD_SIZE);
}

static void strpool_create_hashset(void)
{
	strpool.hashset = (vrl_hashset_t *)__strpool_mem_malloc_func(nullptr, sizeof(vrl_hashset_t));
	vrl_hashset_create_ext(strpool.hashset, 100, __strpool_hash, __strpool_compare, nullptr,
			__strpool_mem_malloc_func, __strpool_mem_realloc_func, __strpool_mem_free_func);
}

int vrl_strpool_create(size_t size)
{
	const char *__function_name = "vrl_strpool_create";
	key_t shm_key;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (-1 == (shm_key = vrl_ftok(CONFIG_FILE, 's')))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create IPC key for string pool");
		exit(EXIT_FAILURE);
	}

	vrl_mem_create(&strpool.mem_info, shm_key, VRL_NO_MUTEX, size, "string pool", "CacheSize", 0);
	strpool_create_hashset();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return SUCCEED;
}

void vrl_strpool_destroy(void)
{
	vrl_mem_destroy(strpool.mem_info);
}

/* The lookup and the insertion see a record that begins 4 bytes before the caller's
 * text: hash and compare read only the text, and the insertion copies only the text
 * (offset 4), so those 4 bytes are never touched. */
static const void *record_of(const char *str)
{
	return (const char *)str - REFCOUNT_FIELD_SIZE;
}

const char *vrl_strpool_intern(const char *str)
{
	char *record;

	if (nullptr == (record = (char *)vrl_hashset_search(strpool.hashset, record_of(str))))
	{
		size_t size = REFCOUNT_FIELD_SIZE + strlen(str) + 1;

		record = (char *)vrl_hashset_insert_ext(strpool.hashset, record_of(str), size, REFCOUNT_FIELD_SIZE);
		*(uint32_t *)(void *)record = 0;
	}

	(*(uint32_t *)(void *)record)++;

	return record + REFCOUNT_FIELD_SIZE;
}

const char *vrl_strpool_acquire(const char *str)
{
	(*refcount_of(str))++;

	return str;
}

void vrl_strpool_release(const char *str)
{
	uint32_t *refcount = refcount_of(str);

	if (0 == --(*refcount))
		vrl_hashset_remove(strpool.hashset, record_of(str));
}

void vrl_strpool_clear(void)
{
	vrl_mem_clear(strpool.mem_info);
	strpool_create_hashset();
}

const vrl_strpool_t *vrl_strpool_info(void)
{
	return &strpool;
}
