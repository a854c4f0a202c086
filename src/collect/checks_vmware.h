// What the simple and internal checks know of VMware monitoring: the record of one row
// of the VMware key table, the VMware cache's memory figures and the hook through which
// the VMware library hands over its key table, its event-log check and its statistics at
// start-up.  Without the hook "vmware." keys are unknown simple-check keys and the VMware
// internal keys answer that no VMware collector runs.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"
#include "common/algodefs.h"

#include <cstdint>

/* one row of the check table: the key name after "vmware." and its handler (SYSINFO_SUCCEED
 * with or without a value, or SYSINFO_FAIL); a row without a handler answers that VMware
 * support is not built in */
typedef struct
{
	const char *key;
	int (*func)(vrl_request_t *request, const char *username, const char *password, vrl_result_t *result);
}
vrl_vmware_check_t;

/* the VMware cache's heap: bytes in use and in all */
typedef struct
{
	uint64_t memory_used;
	uint64_t memory_total;
}
vrl_vmware_stats_t;

typedef struct
{
	/* the key table, ended by a row whose key is null */
	const vrl_vmware_check_t *checks;
	/* "vmware.eventlog": SYSINFO_SUCCEED with one result per new event added to
	 * add_results, or SYSINFO_FAIL with the message in result */
	int (*eventlog)(vrl_request_t *request, const vrl_dc_item_t *item, vrl_result_t *result,
			vrl_vector_ptr_t *add_results);
	/* the cache's figures; FAIL when there is no cache */
	int (*get_statistics)(vrl_vmware_stats_t *stats);
}
vrl_vmware_hooks_t;

/* set once by the main process before it forks (null takes the hooks away again) */
void vrl_set_vmware_hooks(const vrl_vmware_hooks_t *hooks);
/* the hooks, null when none were set */
const vrl_vmware_hooks_t *vrl_get_vmware_hooks(void);
