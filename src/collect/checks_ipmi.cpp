// The IPMI library's handler.  Until IPMI checks are built there is no library to set up
// and no host to cache: the handler is only marked as set up, and freeing it clears the
// mark.
#include "collect/checks_ipmi.h"
#include "common/common.h"

static int ipmi_handler_ready = 0;

int init_ipmi_handler(void)
{
	const char *__function_name = "init_ipmi_handler";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ipmi_handler_ready = 1;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return SUCCEED;
}

void free_ipmi_handler(void)
{
	const char *__function_name = "free_ipmi_handler";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ipmi_handler_ready = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
