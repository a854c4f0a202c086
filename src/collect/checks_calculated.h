// Calculated items: the formula of the item's params evaluated over functions of other
// items.  Called by the pollers.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* SUCCEED with the formula's value, or NOTSUPPORTED with the message */
int get_value_calculated(vrl_dc_item_t *item, vrl_result_t *result);
