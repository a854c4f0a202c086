// The key of SSH and telnet checks (see terminal.h): at most four parameters, a given
// address used as its first 64 characters, a given port a number of 0-65535, the
// encoding of the output empty unless given.
#include "collect/terminal.h"
#include "common/common.h"
#include "common/values.h"

int terminal_check(vrl_dc_item_t *item, vrl_result_t *result, const char *key_name, unsigned short default_port,
		terminal_run_t run)
{
	vrl_request_t request;
	char addr[INTERFACE_ADDR_LEN_MAX], *addr_orig = item->interface.addr;
	unsigned short port_orig = item->interface.port;
	const char *param;
	int ret = NOTSUPPORTED;

	init_request(&request);

	if (SUCCEED != parse_item_key(item->key, &request))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid item key format."));
		goto out;
	}

	if (0 != strcmp(key_name, request.key))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Unsupported item key for this item type."));
		goto out;
	}

	if (4 < request.nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Too many parameters."));
		goto out;
	}

	if (nullptr != (param = get_rparam(&request, 1)) && '\0' != *param)
	{
		vrl_strlcpy(addr, param, sizeof(addr));
		item->interface.addr = addr;
	}

	if (nullptr != (param = get_rparam(&request, 2)) && '\0' != *param)
	{
		if (FAIL == is_ushort(param, &item->interface.port))
		{
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid third parameter."));
			goto out;
		}
	}
	else
		item->interface.port = default_port;

	ret = run(item, result, VRL_NULL2EMPTY_STR(get_rparam(&request, 3)));
out:
	/* the copy keeps its own interface for whatever the caller logs next */
	item->interface.addr = addr_orig;
	item->interface.port = port_orig;
	free_request(&request);

	return ret;
}
