// The inner records of the history cache modules (dbcache.cpp: segments and intake;
// dbcache_sync.cpp: history synchronisation; dbcache_items.cpp: item updates;
// dbcache_trends.cpp: trend cache; dbcache_ids.cpp: identifier cache): the shared-memory
// layout of the history and trend caches and the records of one synchronisation batch.
// Nothing outside cache/dbcache*.cpp and their tests includes it.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "common/memalloc.h"
#include "common/mutexs.h"
#include "common/uint128.h"
#include "cache/dbcache.h"
#include "cache/valuecache.h"

/******************************************************************************
 * shared memory                                                              *
 ******************************************************************************/

/* one waiting value, in 'h' */
struct vrl_hc_value_t
{
	vrl_history_value_t value; /* a not-supported value keeps its error message in value.str */
	uint64_t lastlogsize;
	vrl_timespec_t ts;
	int mtime;
	unsigned char value_type;
	unsigned char flags;
	unsigned char state;
	struct vrl_hc_value_t *next;
};

typedef struct vrl_hc_value_t vrl_hc_value_t;

/*
 * The key of an item in the history queue: the time of its oldest waiting value, seconds
 * above nanoseconds (the sign bit turned so that earlier seconds are smaller numbers), so
 * that the queue compares keys in its own array instead of following two pointers per
 * comparison.  An item's head does not change while it is queued: the intake links new
 * values at the tail, and only the syncer that took an item moves its head.
 */
static inline uint64_t hc_queue_key(const vrl_timespec_t *ts)
{
	return (uint64_t)((uint32_t)ts->sec ^ 0x80000000u) << 32 | (uint32_t)ts->ns;
}

static inline vrl_binary_heap_elem_t hc_queue_elem(const vrl_hc_item_t *item)
{
	return {hc_queue_key(&item->head->ts), item};
}

/* a status that exists only while a full synchronisation rebuilds the queue */
#define VRL_HC_ITEM_STATUS_QUEUED 2

/*
 * Flags that history synchronisation keeps on a waiting value whose batch was lost with
 * the database connection: the value is already in the value cache or folded into the
 * trend cache, so writing it again must not add it there a second time; or the value
 * cache did not take it, so it is offered again once it is committed.
 */
#define VRL_DC_FLAG_LOCAL_VC 0x10
#define VRL_DC_FLAG_LOCAL_TRENDS 0x20
#define VRL_DC_FLAG_LOCAL_VC_RETRY 0x40
#define VRL_DC_FLAGS_LOCAL (VRL_DC_FLAG_LOCAL_VC | VRL_DC_FLAG_LOCAL_TRENDS | VRL_DC_FLAG_LOCAL_VC_RETRY)

/* one identifier slot of the identifier cache */
#define VRL_TABLENAME_LEN 26
#define VRL_IDS_SIZE 10

typedef struct
{
	char table_name[VRL_TABLENAME_LEN + 1];
	uint64_t lastid;
}
vrl_dc_id_t;

/* the average of an hour: float trends keep the running average, unsigned trends the
 * exact sum */
typedef union
{
	double dbl;
	vrl_uint128_t ui64;
}
vrl_value_avg_t;

/* the running hourly aggregate of one item, in 't' */
typedef struct
{
	uint64_t itemid;
	vrl_history_value_t value_min;
	vrl_value_avg_t value_avg;
	vrl_history_value_t value_max;
	int clock;
	int num;
	int disable_from;
	unsigned char value_type;
}
vrl_dc_trend_t;

/* the header of the history cache, in 'H' */
typedef struct
{
	vrl_hashset_t trends; /* vrl_dc_trend_t, in 't', under mutex 2 */
	uint64_t history_counter;
	uint64_t history_float_counter;
	uint64_t history_uint_counter;
	uint64_t history_str_counter;
	uint64_t history_log_counter;
	uint64_t history_text_counter;
	uint64_t notsupported_counter;
	vrl_hashset_t history_items;      /* vrl_hc_item_t */
	vrl_binary_heap_t history_queue; /* {hc_queue_key(), vrl_hc_item_t *}, oldest head first */
	int history_num;
	int committing; /* syncers between a batch's commit and the release of its values */
	int trends_last_cleanup_hour; /* mutex 2 */
	int ns_last_sec;
	int ns_next;
}
vrl_history_cache_t;

extern vrl_history_cache_t *hc_cache;
extern vrl_dc_id_t *hc_ids;
extern vrl_mem_info_t *hc_mem;
extern vrl_mem_info_t *hc_index_mem;
extern vrl_mem_info_t *trend_mem;

#define LOCK_CACHE_HISTORY vrl_mutex_lock(&hc_cache_lock)
#define UNLOCK_CACHE_HISTORY vrl_mutex_unlock(&hc_cache_lock)
#define LOCK_TRENDS vrl_mutex_lock(&hc_trends_lock)
#define UNLOCK_TRENDS vrl_mutex_unlock(&hc_trends_lock)
#define LOCK_CACHE_IDS vrl_mutex_lock(&hc_ids_lock)
#define UNLOCK_CACHE_IDS vrl_mutex_unlock(&hc_ids_lock)

extern vrl_mutex_t hc_cache_lock;
extern vrl_mutex_t hc_trends_lock;
extern vrl_mutex_t hc_ids_lock;

/* the memory functions of the trend cache's containers, bound to its segment */
void *__trend_mem_malloc_func(void *old, size_t size);
void *__trend_mem_realloc_func(void *old, size_t size);
void __trend_mem_free_func(void *ptr);

/* the trend part of free_database_cache() */
void DCsync_trends(void);

/* the first of num consecutive new ids of one of the tables served by the identifier
 * cache; 0 when the highest id of a table seen for the first time cannot be read */
uint64_t DCget_nextid(const char *table_name, int num);

/* SUCCEED when the identifier cache exists and serves the table */
int DCis_nextid_table(const char *table_name);

/* registers the identifier cache with the database layer (DBset_id_cache), so that
 * DBget_maxid_num takes the ids of the tables it serves from it; called by
 * init_database_cache() once the cache exists */
void DCregister_id_cache(void);

/* the longest error text an item keeps, in characters (the items.error column) */
#define VRL_ITEM_ERROR_LEN 2048

/* the trigger and event steps of a batch, as the events library registered them (a step
 * not registered is null and skipped) */
extern vrl_dc_history_hooks_t dc_history_hooks;

/* the process's SQL text, shared by the statements of one batch */
extern char *hc_sql;
extern size_t hc_sql_alloc;

/* the clock of the history cache: the configuration cache's, which tests can move */
int vrl_hc_time(void);

/******************************************************************************
 * one synchronisation batch                                                  *
 ******************************************************************************/

/* one value being synchronised; strings are borrowed from the history cache */
typedef struct
{
	uint64_t itemid;
	vrl_history_value_t value_orig;
	vrl_history_value_t value;
	uint64_t lastlogsize;
	vrl_timespec_t ts;
	int timestamp;
	int severity;
	int logeventid;
	int mtime;
	unsigned char value_type;
	unsigned char flags;
	unsigned char keep_history;
	unsigned char keep_trends;
	unsigned char state;
	/* value_orig.str is a heap text of the batch (the range error), not borrowed */
	unsigned char value_orig_owned;
}
vrl_dc_history_t;

#define VRL_HC_SYNC_MAX 1000

/* item updates of the batch (dbcache_items.cpp); the statements are left in hc_sql for
 * the caller to send with the history inserts: answers the length of that text */
size_t DCmass_update_items(vrl_dc_history_t *history, int history_num);
/* the same for a batch built while another batch's transaction is open: FAIL, with nothing
 * of the batch kept, when its updates would need the database */
int DCmass_update_items_ahead(vrl_dc_history_t *history, int history_num, size_t *sql_offset);
/* a batch built ahead whose transaction has begun: its item state events and not-supported
 * items join the batch's work */
void DCmass_update_items_begin(void);
void DCflush_nextchecks(void);

/* What the item updates of a batch leave in the configuration cache (the previous values
 * of delta items, the stored states and errors) is applied once the batch's transaction
 * is committed, and dropped when it failed, so that a batch written again sees the same
 * previous values and state changes. */
void DCapply_item_updates(int committed);

/* trend cache stages (dbcache_trends.cpp); DCtrends_batch_end says whether the batch's
 * transaction was committed (1), lost with the connection (0, the aggregates it wrote
 * are written again with the next batch) or failed otherwise (-1, they are dropped);
 * a batch refused for now or left unclear (VRL_BATCH_*) counts as lost */
void DCmass_update_trends(vrl_dc_history_t *history, int history_num);
void DCflush_trend(vrl_dc_trend_t *trend, vrl_dc_trend_t **trends, int *trends_alloc, int *trends_num);
void DCflush_trends(vrl_dc_trend_t *trends, int *trends_num, int update_cache);
void DCtrends_batch_end(int outcome);

/* the number of aggregates waiting to be written again after a lost connection */
int DCtrends_pending(void);

/* Whether the database holds the trend rows written in the transaction whose commit answer
 * was lost: SUCCEED when every row has the count the transaction gave it, FAIL when not,
 * or when it wrote none.  The rows written are noted from the transaction's begin (the
 * last DCtrends_batch_end(), or DCsync_trends() for its own). */
int DCtrends_found(void);
/* the number of trend rows noted so */
int DCtrends_written_num(void);

/*
 * The transaction of a history batch, which the trend flush at shutdown runs its own kind
 * of (dbcache_sync.cpp): DCbatch_begin() begins it and answers the connection it runs on,
 * DCbatch_commit() ends it and tells what became of it: committed, lost with the
 * connection (nothing of it was written), failed for good, refused for now (written again
 * after a pause), or answered with an error that did not say whether it wrote and found
 * not written.  A commit whose answer was lost is decided by the rows of the batch
 * (history, or its trends when it wrote no history row).
 */
#define VRL_BATCH_COMMITTED 1
#define VRL_BATCH_LOST 0
#define VRL_BATCH_FAILED -1
#define VRL_BATCH_REFUSED_FOR_NOW 2
#define VRL_BATCH_UNCLEAR 3

/* seconds between the tries of a batch the database refused for now: a deadlock or a
 * cluster's certification conflict passes quickly, and a lock wait time-out took its own
 * time already */
#define VRL_BATCH_RETRY_PAUSE 1

unsigned long DCbatch_begin(void);
int DCbatch_commit(unsigned long connection_id, const vrl_dc_history_t *history, int history_num);


/* the speed per second and simple change of numeric items (exposed for tests) */
void DCcalculate_item_value(const vrl_dc_item_t *item, vrl_dc_history_t *h, const vrl_delta_item_t *deltaitem);
double multiply_item_value_float(const vrl_dc_item_t *item, double value);
uint64_t multiply_item_value_uint64(const vrl_dc_item_t *item, uint64_t value);
