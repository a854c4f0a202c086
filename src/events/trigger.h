// Trigger evaluation and trigger value processing: evaluate_expressions decides the new
// value of a batch of trigger copies, process_triggers turns the changes into cache
// updates, events and updates of the triggers rows inside the caller's transaction.
// The history synchronisation, the timer and the pollers call them.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "cache/dbcache.h"

#define TRIGGER_TYPE_NORMAL 0
#define TRIGGER_TYPE_MULTIPLE_TRUE 1

/* the batch is a vector of vrl_dc_trigger_t pointers sorted by trigger id; each copy gets
 * new_value OK or PROBLEM, or VRL_TRIGGER_VALUE_UNKNOWN with new_error */
void evaluate_expressions(vrl_vector_ptr_t *triggers);

/* appends one "update triggers set ..." statement (no terminator) for a changed trigger;
 * SUCCEED when it changed, FAIL when nothing changed or a dependency blocked it */
int process_trigger(char **sql, size_t *sql_alloc, size_t *sql_offset, const vrl_dc_trigger_t *trigger);

void process_triggers(vrl_vector_ptr_t *triggers);

int vrl_trigger_topoindex_compare(const void *d1, const void *d2);
