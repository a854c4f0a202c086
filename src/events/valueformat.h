// Item values made readable for people: value maps that turn a raw value into a name,
// and units that scale a number with a prefix (1.5 KB), show a duration (1m 1s 500ms),
// an uptime (1 day, 01:01:01) or a date.  Called by the macro resolvers of notifications
// and by the history synchronisation for host inventory fields.
#pragma once

#include "common/common.h"

/* formats the value text in place by its value type: value map, then units */
void vrl_format_value(char *value, size_t max_len, uint64_t valuemapid, const char *units,
		unsigned char value_type);

/* SUCCEED when a mapping of the value map replaced the value by "name (value)"; FAIL when
 * none applies (also for value map id 0) */
int replace_value_by_map(char *value, size_t max_len, uint64_t valuemapid);

/* applies the units to a float or unsigned value; other types stay unchanged */
void add_value_suffix(char *value, size_t max_len, const char *units, unsigned char value_type);
