// What the two halves of the configuration synchronisation share: the loaders of
// dbconfig_items.cpp that the driver in dbconfig_sync.cpp calls, and the readers of
// database row fields both use.  Nothing outside cache/dbconfig_sync.cpp and
// cache/dbconfig_items.cpp includes it.
#pragma once

#include "cache/dbconfig.h"
#include "common/values.h"

#include <cstdlib>

/* the loaders of dbconfig_items.cpp */
void DCsync_triggers(vrl_db_result_t result);
void DCsync_trigdeps(vrl_db_result_t result);
void DCsync_functions(vrl_db_result_t result);
void DCsync_expressions(vrl_db_result_t result);
void DCsync_actions(vrl_db_result_t result);
void DCsync_action_conditions(vrl_db_result_t result);

/* a numeric field of a row: 0 when it is null or not a number */
static inline uint64_t row_uint64(const char *field)
{
	uint64_t value = 0;

	if (nullptr != field)
		is_uint64(field, &value);

	return value;
}

static inline int row_int(const char *field)
{
	return nullptr != field ? (int)strtol(field, nullptr, 10) : 0;
}
