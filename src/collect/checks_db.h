// Database-monitor checks: "db.odbc.select[description,dsn]" gives the first column of the
// first row of the item's SQL statement, "db.odbc.discovery[description,dsn]" the whole
// result as low-level discovery data.  The pollers call get_value_db under the alarm of
// "Timeout".
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* SUCCEED with the value, or NOTSUPPORTED with the message */
int get_value_db(vrl_dc_item_t *item, vrl_result_t *result);
