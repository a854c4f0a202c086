// External checks: a script of "ExternalScripts" named by the key, run with the key's
// parameters as its arguments; its output is the value.  Called by the pollers.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* SUCCEED with the script's output as the value, or NOTSUPPORTED with the message */
int get_value_external(vrl_dc_item_t *item, vrl_result_t *result);
