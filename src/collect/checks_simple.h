// Simple checks: item keys the server answers itself without an agent (TCP and UDP
// service checks against the item's interface address, the VMware keys and the keys of
// loadable modules).  Called by the pollers.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"
#include "common/algodefs.h"

/* SUCCEED with the value in result, or NOTSUPPORTED with the message; a check that returns
 * several values at once appends them to add_results (heap results) */
int get_value_simple(vrl_dc_item_t *item, vrl_result_t *result, vrl_vector_ptr_t *add_results);
