// Trigger evaluation and trigger value processing: evaluate_expressions decides the new
// value of a batch of trigger copies, process_triggers turns the changes into cache
// updates, events and updates of the triggers rows inside the caller's transaction.
// The history synchronisation, the timer and the pollers call them; the macro engine
// and the escalator use the function-reference helpers.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "cache/dbcache.h"

#define TRIGGER_TYPE_NORMAL 0
#define TRIGGER_TYPE_MULTIPLE_TRUE 1

/* the longest error text a triggers row keeps (the cache keeps the whole text) */
#define TRIGGER_ERROR_LEN 128

/* the batch is a vector of vrl_dc_trigger_t pointers sorted by trigger id; each copy gets
 * new_value OK or PROBLEM, or VRL_TRIGGER_VALUE_UNKNOWN with new_error */
void evaluate_expressions(vrl_vector_ptr_t *triggers);

/* the N-th (from 1) function reference "{functionid}" of an expression; end, when not
 * null, is set just after its "}"; FAIL when there are fewer references */
int get_N_functionid(const char *expression, int N_functionid, uint64_t *functionid, const char **end);

/* appends the ids of every function reference of the expression, sorted and distinct */
void get_functionids(vrl_vector_uint64_t *functionids, const char *expression);

/* the item of the N-th function reference, from the configuration cache */
int get_N_itemid(const char *expression, int N_functionid, uint64_t *itemid);

/* appends one "update triggers set ..." statement (no terminator) for a changed trigger;
 * SUCCEED when it changed, FAIL when nothing changed or a dependency blocked it */
int process_trigger(char **sql, size_t *sql_alloc, size_t *sql_offset, const vrl_dc_trigger_t *trigger);

/* processes the evaluated batch in topological order and executes the statements in
 * trigger-id order */
void process_triggers(vrl_vector_ptr_t *triggers);

/* qsort order of trigger copy pointers by their topological index (masters first) */
int vrl_trigger_topoindex_compare(const void *d1, const void *d2);
