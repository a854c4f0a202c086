// The reference-counted string pool of the configuration cache: every text of its
// records is stored once in a shared segment of its own, with a count of the records
// that hold it.  No lock of its own; callers hold the configuration-cache mutex.
#pragma once

#include "common/algodefs.h"
#include "common/memalloc.h"

typedef struct
{
	vrl_mem_info_t *mem_info;
	vrl_hashset_t *hashset;
} vrl_strpool_t;

/* Creates the pool's segment of size bytes ("CacheSize" with the configuration cache):
 * SUCCEED; a failure ends the process.  destroy() removes it. */
int vrl_strpool_create(size_t size);
void vrl_strpool_destroy(void);

/* The pooled copy of str with one more holder (stored when it is new; a full pool ends the
 * process naming "CacheSize"); acquire() adds a holder to a text the pool already holds,
 * release() drops one and frees the text with its last holder. */
const char *vrl_strpool_intern(const char *str);
const char *vrl_strpool_acquire(const char *str);
void vrl_strpool_release(const char *str);

/* Drops every text at once. */
void vrl_strpool_clear(void);

/* The pool's heap and hash set, for the memory figures. */
const vrl_strpool_t *vrl_strpool_info(void);
