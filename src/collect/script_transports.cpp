// The transports of remote commands: an item copy prepared by the remote scripts is run
// through the check of its kind and the check's text value or message handed back.  Only
// the passive agent check is built today; SSH, telnet and IPMI commands stay unavailable
// (their scripts fail with a text that says so) until their checks are.
#include "collect/script_transports.h"
#include "collect/checks_agent.h"
#include "collect/sysinfo.h"
#include "events/scripts.h"

/* the text of a check result, or its message as the error */
static int result_to_value(int ret, vrl_result_t *result, char **value, char *error, size_t max_error_len)
{
	if (SUCCEED == ret)
	{
		if (nullptr != value)
		{
			char **text = (char **)get_result_value_by_type(result, VRL_RESULT_TEXT);

			*value = vrl_strdup(*value, nullptr != text && nullptr != *text ? *text : "");
		}
	}
	else if (ISSET_MSG(result) && nullptr != result->msg)
		vrl_strlcpy(error, result->msg, max_error_len);
	else
		vrl_snprintf(error, max_error_len, "Cannot execute the command: %s.", vrl_result_string(ret));

	return ret;
}

static int agent_run(vrl_dc_item_t *item, char **value, char *error, size_t max_error_len)
{
	vrl_result_t result;
	int ret;

	init_result(&result);
	ret = result_to_value(get_value_agent(item, &result), &result, value, error, max_error_len);
	free_result(&result);

	return ret;
}

void vrl_register_script_transports(void)
{
	vrl_script_transports_t transports = {agent_run, nullptr, nullptr, nullptr};

	vrl_script_register_transports(&transports);
}
