// The VMware item checks: simple-check keys beginning with "vmware.", answered from the
// VMware cache.  The simple-check dispatcher looks the rest of the key name up in the
// check table and calls the row's handler; "vmware.eventlog" has its own entry.
#pragma once

#include "cache/dbcache.h"
#include "common/result.h"
#include "common/algodefs.h"

/* one row of the check table: the key name after "vmware." and its handler (SYSINFO_SUCCEED
 * with or without a value, or SYSINFO_FAIL); a row without a handler answers that VMware
 * support is not built in */
typedef struct
{
	const char *key;
	int (*func)(vrl_request_t *request, const char *username, const char *password, vrl_result_t *result);
}
vrl_vmware_check_t;

/* the check table, ended by a row whose key is null */
extern const vrl_vmware_check_t vmware_checks[];

/* the new events of the service's event log: SYSINFO_SUCCEED with one result per event
 * added to add_results, or SYSINFO_FAIL with the message in result */
int check_vcenter_eventlog(vrl_request_t *request, const vrl_dc_item_t *item, vrl_result_t *result,
		vrl_vector_ptr_t *add_results);

/* the events above lastlogsize of an events text (null allowed), oldest key first */
int vmware_get_events(const char *events, uint64_t lastlogsize, unsigned char value_type,
		unsigned char data_type, vrl_result_t *result, vrl_vector_ptr_t *add_results);
