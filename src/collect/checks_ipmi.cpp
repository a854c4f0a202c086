// The IPMI library's handler.  Until IPMI checks are built there is no library to set up
// and no host to cache: the calls only log their way through.
#include "collect/checks_ipmi.h"
#include "common/common.h"

int init_ipmi_handler(void)
{
	const char *__function_name = "init_ipmi_handler";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return SUCCEED;
}

void free_ipmi_handler(void)
{
	const char *__function_name = "free_ipmi_handler";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void delete_inactive_ipmi_hosts(time_t last_check)
{
	const char *__function_name = "delete_inactive_ipmi_hosts";

	(void)last_check;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
