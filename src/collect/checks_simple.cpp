// The simple-check dispatch: the key name picks the service check, a VMware check of the
// VMware check table or the event log; every other key may only be answered by a
// loadable module, so that the built-in agent-style handlers (files, web pages, commands)
// are never reachable from item configuration.
#include "collect/checks_simple.h"
#include "collect/netservice.h"
#include "common/common.h"
#include "vmware/checks_simple_vmware.h"

#define VMWARE_KEY_PREFIX "vmware."

/* the row of the VMware check table for a key name after "vmware.", null when none */
static const vrl_vmware_check_t *vmware_check(const char *key)
{
	if (0 != strncmp(key, VMWARE_KEY_PREFIX, sizeof(VMWARE_KEY_PREFIX) - 1))
		return nullptr;

	for (const vrl_vmware_check_t *check = vmware_checks; nullptr != check->key; check++)
	{
		if (0 == strcmp(check->key, key + sizeof(VMWARE_KEY_PREFIX) - 1))
			return check;
	}

	return nullptr;
}

int get_value_simple(vrl_dc_item_t *item, vrl_result_t *result, vrl_vector_ptr_t *add_results)
{
	const char *__function_name = "get_value_simple";
	const vrl_vmware_check_t *check;
	vrl_request_t request;
	int ret = NOTSUPPORTED, res;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() key_orig:'%s' addr:'%s'", __function_name, item->key_orig,
			item->interface.addr);

	init_request(&request);

	/* the key parsed when its macros were expanded: a failure here is only the text */
	if (SUCCEED != parse_item_key(item->key, &request))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid item key format."));
		goto out;
	}

	request.lastlogsize = item->lastlogsize;

	if (0 == strcmp(request.key, "net.tcp.service") || 0 == strcmp(request.key, "net.udp.service"))
		res = check_service(&request, item->interface.addr, result, 0);
	else if (0 == strcmp(request.key, "net.tcp.service.perf") || 0 == strcmp(request.key, "net.udp.service.perf"))
		res = check_service(&request, item->interface.addr, result, 1);
	else if (nullptr != (check = vmware_check(request.key)))
	{
		if (nullptr == check->func)
		{
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Support for VMware checks was not compiled in."));
			res = SYSINFO_FAIL;
		}
		else
			res = check->func(&request, item->username, item->password, result);
	}
	else if (0 == strcmp(request.key, VMWARE_KEY_PREFIX "eventlog"))
		res = check_vcenter_eventlog(&request, item, result, add_results);
	else
		res = (SUCCEED == process(item->key, VRL_PROCESS_FLAG_MODULE_ONLY, result) ? SYSINFO_SUCCEED : SYSINFO_FAIL);

	if (SYSINFO_SUCCEED == res)
		ret = SUCCEED;
	else if (!ISSET_MSG(result))
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Simple check is not supported."));
out:
	free_request(&request);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
