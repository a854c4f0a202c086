// Internal checks: the "vorlan[...]" keys through which the server reports its own state
// (configuration-cache counts, history row counts, the item queue, uptime, the item's
// host, proxies, process busy and idle shares and the fill of every cache).  Called by
// the pollers without an alarm.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* SUCCEED with an unsigned or floating value in result, or NOTSUPPORTED with the message */
int get_value_internal(vrl_dc_item_t *item, vrl_result_t *result);
