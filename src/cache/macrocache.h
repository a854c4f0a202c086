// The user-macro cache: a structure private to one process and one batch of trigger
// evaluations.  The caller registers, per object (a trigger), the user macros its
// expression uses and the hosts they belong to; one call resolves all of them under a
// single lock of the configuration cache; then each value is looked up by object and
// macro text.  Built by the trigger evaluation for every batch.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"

/* one user macro of an object: name ("{$NAME}"), context (null when none) and the
 * resolved value (null until resolved or when nothing was found); all owned */
typedef struct
{
	char *macro;
	char *context;
	char *value;
}
vrl_umc_macro_t;

/* the macros of one object and the sorted, distinct hosts they are resolved for */
typedef struct
{
	uint64_t objectid;
	vrl_vector_uint64_t hostids;
	vrl_vector_ptr_t macros; /* vrl_umc_macro_t *, sorted by name and context once resolved */
}
vrl_umc_object_t;

/* Creates an empty cache; destroy() frees it with every object and value. */
void vrl_umc_init(vrl_hashset_t *cache);
void vrl_umc_destroy(vrl_hashset_t *cache);

/* Registers the user macros of an object's expression (the scan ends at a reference that
 * does not parse) and the hosts they are resolved for; resolve() then finds every value
 * under one lock of the configuration cache, the hosts' first and then the globals. */
void vrl_umc_add_expression(vrl_hashset_t *cache, uint64_t objectid, const char *expression);
void vrl_umc_add_hostids(vrl_hashset_t *cache, uint64_t objectid, const uint64_t *hostids, int hostids_num);
void vrl_umc_resolve(vrl_hashset_t *cache);

/* the resolved value, owned by the cache until it is destroyed; null when the object is
 * not registered, the text is not a user macro, the macro is not registered or it has
 * no value */
const char *vrl_umc_get_macro_value(vrl_hashset_t *cache, uint64_t objectid, const char *macro);
