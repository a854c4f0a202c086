// The user-macro cache of one batch of trigger evaluations (see macrocache.h): a hash set
// of objects on the process heap, each with its host ids and its macros, resolved
// through the configuration cache's host, template and global macros in one lock.
#include "cache/macrocache.h"
#include "cache/dbconfig_local.h"
#include "common/key.h"

static void vrl_umc_free_macro(vrl_umc_macro_t *macro)
{
	// The context and value may be null here: a macro without a context keeps null, and the value
	// stays null until a lookup finds one.
	vrl_free(macro->macro);
	vrl_free(macro->context);
	vrl_free(macro->value);
	vrl_free(macro);
}

/* macros are the same when names and contexts are equal; no context differs from any */
static int vrl_umc_compare_macro(const void *d1, const void *d2)
{
	// The vector holds pointers, so the comparator receives the address of each pointer and
	// dereferences twice. Searches therefore pass a pointer to a key macro, not its name.
	const vrl_umc_macro_t *m1 = *(const vrl_umc_macro_t * const *)d1;
	const vrl_umc_macro_t *m2 = *(const vrl_umc_macro_t * const *)d2;
	int ret;

	if (0 != (ret = strcmp(m1->macro, m2->macro)))
		return ret;

	return vrl_strcmp_null(m1->context, m2->context);
}

static void vrl_umc_object_clean(void *data)
{
	vrl_umc_object_t *object = (vrl_umc_object_t *)data;

	// Runs before the vectors are destroyed, since the macro pointers are reachable only through
	// the array.
	for (int i = 0; i < object->macros.values_num; i++)
		vrl_umc_free_macro((vrl_umc_macro_t *)object->macros.values[i]);

	vrl_vector_ptr_destroy(&object->macros);
	vrl_vector_uint64_destroy(&object->hostids);
}

static vrl_umc_object_t *umc_object_get(vrl_hashset_t *cache, uint64_t objectid)
{
	vrl_umc_object_t local, *object;

	if (nullptr != (object = (vrl_umc_object_t *)vrl_hashset_search(cache, &objectid)))
		return object;

	local.objectid = objectid;
	vrl_vector_uint64_create(&local.hostids);
	vrl_vector_ptr_create(&local.macros);

	// The stored object takes over both vectors, so the local one must not be destroyed here.
	return (vrl_umc_object_t *)vrl_hashset_insert(cache, &local, sizeof(local));
}

void vrl_umc_init(vrl_hashset_t *cache)
{
	// The uint64 hash and compare functions read the start of an entry, so objectid has to remain
	// the first member of vrl_umc_object_t.
	vrl_hashset_create_ext(cache, 10, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func,
			vrl_umc_object_clean, vrl_default_mem_malloc_func, vrl_default_mem_realloc_func,
			vrl_default_mem_free_func);
}

void vrl_umc_destroy(vrl_hashset_t *cache)
{
	vrl_hashset_destroy(cache);
}

void vrl_umc_add_expression(vrl_hashset_t *cache, uint64_t objectid, const char *expression)
{
	vrl_umc_object_t *object = (vrl_umc_object_t *)vrl_hashset_search(cache, &objectid);
	const char *ptr = expression;

	while (nullptr != (ptr = strstr(ptr, "{$")))
	{
		vrl_umc_macro_t key, *macro;
		const vrl_umc_macro_t *pkey = &key;
		int length;

		key.macro = nullptr;
		key.context = nullptr;

		/* a reference that does not parse ends the scan of this expression */
		if (SUCCEED != vrl_user_macro_parse_dyn(ptr, &key.macro, &key.context, &length))
			break;

		// Created only at the first parsed macro, so an expression without macros adds no object.
		if (nullptr == object)
			object = umc_object_get(cache, objectid);

		if (-1 == vrl_vector_ptr_search(&object->macros, (void *)pkey, vrl_umc_compare_macro))
		{
			macro = (vrl_umc_macro_t *)vrl_malloc(nullptr, sizeof(vrl_umc_macro_t));
			// The parsed strings move into the new macro, which is why only the duplicate branch
			// frees them.
			macro->macro = key.macro;
			macro->context = key.context;
			macro->value = nullptr;
			vrl_vector_ptr_append(&object->macros, macro);
		}
		else
		{
			vrl_free(key.macro);
			vrl_free(key.context);
		}

		// Continues after the whole reference: in "{$A}>{$B}" a length of 4 resumes the search at
		// ">{$B}".
		ptr += length;
	}
}

void vrl_umc_add_hostids(vrl_hashset_t *cache, uint64_t objectid, const uint64_t *hostids, int hostids_num)
{
	vrl_umc_object_t *object = umc_object_get(cache, objectid);

	for (int i = 0; i < hostids_num; i++)
		vrl_vector_uint64_append(&object->hostids, hostids[i]);

	// Repeated calls accumulate hosts: adding 5, 3 and then 3, 9 leaves 3, 5, 9. Sorting comes
	// first because uniq works on neighbouring equal values.
	vrl_vector_uint64_sort(&object->hostids, vrl_default_uint64_compare_func);
	vrl_vector_uint64_uniq(&object->hostids, vrl_default_uint64_compare_func);
}

void vrl_umc_resolve(vrl_hashset_t *cache)
{
	const char *__function_name = "vrl_umc_resolve";
	vrl_hashset_iter_t iter;
	vrl_umc_object_t *object;
	int resolved = 0, total = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Held for the whole walk, so the loop must not return before UNLOCK_CACHE.
	LOCK_CACHE;

	vrl_hashset_iter_reset(cache, &iter);

	while (nullptr != (object = (vrl_umc_object_t *)vrl_hashset_iter_next(&iter)))
	{
		for (int i = 0; i < object->macros.values_num; i++)
		{
			vrl_umc_macro_t *macro = (vrl_umc_macro_t *)object->macros.values[i];
			char *value = nullptr, *value_default = nullptr;

			DCget_host_macro(object->hostids.values, object->hostids.values_num, macro->macro, macro->context,
					&value, &value_default);

			// A host default does not stop the global lookup. If the hosts give only the default
			// "10" and the globals give the value "20", "20" is stored and the default is freed.
			if (nullptr == value)
				DCget_global_macro(macro->macro, macro->context, &value, &value_default);

			if (nullptr != value)
			{
				// Frees the result of an earlier resolve. When a new pass finds nothing, the
				// earlier value stays and still counts as resolved.
				vrl_free(macro->value);
				macro->value = value;
				vrl_free(value_default);
			}
			else if (nullptr != value_default)
			{
				vrl_free(macro->value);
				macro->value = value_default;
			}

			if (nullptr != macro->value)
				resolved++;

			total++;
		}

		// The lookup uses a binary search that needs this order. Macros appended later break it
		// until the next resolve.
		vrl_vector_ptr_sort(&object->macros, vrl_umc_compare_macro);
	}

	UNLOCK_CACHE;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s(): resolved %d/%d user macro(s)", __function_name, resolved, total);
}

// Call after vrl_umc_resolve(). Resolving again can free a string returned earlier, so don't keep
// the pointer across it.
const char *vrl_umc_get_macro_value(vrl_hashset_t *cache, uint64_t objectid, const char *macro)
{
	const vrl_umc_object_t *object;
	vrl_umc_macro_t key;
	const vrl_umc_macro_t *pkey = &key;
	const char *value = nullptr;
	int index;

	if (nullptr == (object = (const vrl_umc_object_t *)vrl_hashset_search(cache, &objectid)))
		return nullptr;

	key.macro = nullptr;
	key.context = nullptr;

	if (SUCCEED != vrl_user_macro_parse_dyn(macro, &key.macro, &key.context, nullptr))
		return nullptr;

	if (-1 != (index = vrl_vector_ptr_bsearch(&object->macros, (void *)pkey, vrl_umc_compare_macro)))
		value = ((const vrl_umc_macro_t *)object->macros.values[index])->value;

	// Only the parsed key is freed; the returned value belongs to the cached macro.
	vrl_free(key.macro);
	vrl_free(key.context);

	return value;
}
