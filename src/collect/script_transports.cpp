// The transports of remote commands: an item copy prepared by the remote scripts is run
// through the check of its kind (passive agent, SSH, telnet) and the check's text value or
// message handed back; an IPMI command sets the control it names.
#include "collect/script_transports.h"
#include "collect/checks_agent.h"
#include "collect/checks_ipmi.h"
#include "collect/checks_ssh.h"
#include "collect/checks_telnet.h"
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

/* runs the item through the check and hands its text or message back */
static int check_run(int (*check)(vrl_dc_item_t *, vrl_result_t *), vrl_dc_item_t *item, char **value,
		char *error, size_t max_error_len)
{
	vrl_result_t result;
	int ret;

	init_result(&result);
	ret = result_to_value(check(item, &result), &result, value, error, max_error_len);
	free_result(&result);

	return ret;
}

static int agent_run(vrl_dc_item_t *item, char **value, char *error, size_t max_error_len)
{
	return check_run(get_value_agent, item, value, error, max_error_len);
}

static int ssh_run(vrl_dc_item_t *item, char **value, char *error, size_t max_error_len)
{
	return check_run(get_value_ssh, item, value, error, max_error_len);
}

static int telnet_run(vrl_dc_item_t *item, char **value, char *error, size_t max_error_len)
{
	return check_run(get_value_telnet, item, value, error, max_error_len);
}

/* "control [on|off|number]": the control is named by the item's IPMI sensor text */
static int ipmi_run(vrl_dc_item_t *item, const char *command, char *error, size_t max_error_len)
{
	char c_name[VRL_IPMI_CONTROL_NAME_LEN + 1];
	int value;

	if (SUCCEED != parse_ipmi_command(command, c_name, &value, error, max_error_len))
		return FAIL;

	vrl_strlcpy(item->ipmi_sensor, c_name, sizeof(item->ipmi_sensor));

	return set_ipmi_control_value(item, value, error, max_error_len);
}

void vrl_register_script_transports(void)
{
	vrl_script_transports_t transports = {agent_run, ssh_run, telnet_run, ipmi_run};

	vrl_script_register_transports(&transports);
}
