// The VMware check table and the event-log check.  Until the VMware checks are built the
// table holds no key, so "vmware." keys answer as unknown simple checks, and the event
// log answers without a message of its own.
#include "vmware/checks_simple_vmware.h"

const vrl_vmware_check_t vmware_checks[] = {
	{nullptr, nullptr}
};

int check_vcenter_eventlog(vrl_request_t *request, const vrl_dc_item_t *item, vrl_result_t *result,
		vrl_vector_ptr_t *add_results)
{
	(void)request;
	(void)item;
	(void)result;
	(void)add_results;

	return SYSINFO_FAIL;
}
