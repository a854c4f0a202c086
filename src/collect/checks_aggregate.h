// Aggregate checks: one item key summarised over the monitored hosts of host groups
// (grpmin, grpavg, grpmax, grpsum).  Called by the pollers.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* SUCCEED with the aggregated value, or NOTSUPPORTED with the message */
int get_value_aggregate(vrl_dc_item_t *item, vrl_result_t *result);
