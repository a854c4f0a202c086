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

int vrl_strpool_create(size_t size);
void vrl_strpool_destroy(void);

const char *vrl_strpool_intern(const char *str);
const char *vrl_strpool_acquire(const char *str);
void vrl_strpool_release(const char *str);

void vrl_strpool_clear(void);

const vrl_strpool_t *vrl_strpool_info(void);
