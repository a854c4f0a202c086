// The value cache: recent history values of the items that trigger functions, value
// macros and aggregate and calculated checks ask for, kept in one shared segment ('v',
// mutex 9) so that repeated requests are answered without the database.  History
// syncers append new values (vrl_vc_add_value); the requests read what is missing from
// the history tables and add it at the oldest end.  Also the value records handed out.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"

/* a log value: the log line's own time stamp, event id, severity, source (null when
 * empty) and message */
typedef struct
{
	int timestamp;
	int logeventid;
	int severity;
	char *source;
	char *value;
}
vrl_log_value_t;

/* one history value by value type: float dbl, unsigned ui64, character and text str,
 * log log */
typedef union
{
	double dbl;
	uint64_t ui64;
	char *str;
	vrl_log_value_t *log;
}
vrl_history_value_t;

typedef vrl_history_value_t history_value_t;

/* one value with its time stamp; handed to callers, a character or text value is a heap
 * string and a log value a heap vrl_log_value_t, both owned by the record */
typedef struct
{
	vrl_timespec_t timestamp;
	vrl_history_value_t value;
}
vrl_history_record_t;

VRL_VECTOR_DECL(history_record, vrl_history_record_t)

/* operating modes */
#define VRL_VC_MODE_NORMAL 0
#define VRL_VC_MODE_LOWMEM 1

typedef struct
{
	uint64_t hits;
	uint64_t misses;
	uint64_t total_size;
	uint64_t free_size;
	int mode;
}
vrl_vc_stats_t;

/* start-up and shutdown (main process) */
int vrl_vc_init(void);
void vrl_vc_destroy(void);

/* take mutex 9 for a series of calls; the cache functions do not lock again meanwhile */
void vrl_vc_lock(void);
void vrl_vc_unlock(void);

/* A new value of an item (the history syncer, before its commit): appended when the item
 * is cached (an item whose value type changed is dropped from the cache instead): SUCCEED;
 * FAIL when the item is not cached or the value was not taken. */
int vrl_vc_add_value(uint64_t itemid, int value_type, const vrl_timespec_t *ts, vrl_history_value_t *value);

/* after the commit, a value that vrl_vc_add_value did not take: stored when the item was
 * cached meanwhile and holds no value of that exact time stamp (SUCCEED then too); FAIL
 * as vrl_vc_add_value */
int vrl_vc_add_committed_value(uint64_t itemid, int value_type, const vrl_timespec_t *ts,
		vrl_history_value_t *value);

/* requests: the newest value not later than ts; the values of the last seconds, the
 * last count values or both, ending at timestamp, newest first */
int vrl_vc_get_value(uint64_t itemid, int value_type, const vrl_timespec_t *ts, vrl_history_record_t *value);
int vrl_vc_get_value_range(uint64_t itemid, int value_type, vrl_vector_history_record_t *values, int seconds,
		int count, int timestamp);

/* The cache's hits, misses, mode and memory: SUCCEED, or FAIL when there is no cache. */
int vrl_vc_get_statistics(vrl_vc_stats_t *stats);

/* value records */
void vrl_history_record_clear(vrl_history_record_t *value, int value_type);
void vrl_history_record_vector_destroy(vrl_vector_history_record_t *vector, int value_type);
void vrl_vc_history_value2str(char *buffer, size_t size, const vrl_history_value_t *value, int value_type);

/* Diagnostics for tests and debugging: a copy of the bookkeeping of one cached item
 * (FAIL when the item is not cached), and the numbers of cached items and pooled texts. */
#define VRL_VC_ITEM_CLEAN_PENDING 0x01
#define VRL_VC_ITEM_REMOVE_PENDING 0x02
#define VRL_VC_ITEM_CACHED_ALL 1

#define VRL_VC_ITEM_INFO_CHUNKS_MAX 64

typedef struct
{
	unsigned char value_type;
	unsigned char state;
	unsigned char status;
	unsigned char range_sync_hour;
	int values_total;
	int last_accessed;
	int refcount;
	int active_range;
	int daily_range;
	int db_cached_from;
	uint64_t hits;
	int chunks_num;
	/* the slots of the first chunks, the oldest first */
	int chunk_slots[VRL_VC_ITEM_INFO_CHUNKS_MAX];
}
vrl_vc_item_info_t;

/* (see above: FAIL when the item, or the cache, is not there) */
int vrl_vc_get_item_info(uint64_t itemid, vrl_vc_item_info_t *info);
int vrl_vc_get_counts(int *items_num, int *strings_num);

/* the clock of the value cache, for tests (null restores time()) */
typedef time_t (*vrl_vc_time_func_t)(void);
void vrl_vc_set_time_func(vrl_vc_time_func_t func);
