// Hosts from host prototypes.  Until host prototypes are processed, the stage leaves the
// hosts and groups of a rule as they are: discovered hosts are neither made nor retired,
// and the other stages of the rule's value run as usual.
#include "lld/lld_host.h"

void lld_update_hosts(uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error, unsigned short lifetime,
		int lastcheck)
{
	const char *__function_name = "lld_update_hosts";

	(void)error;

	/* placeholder until host prototypes are built: nothing is made or retired */
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ruleid:" VRL_FS_UI64 " rows:%d lifetime:%hu lastcheck:%d",
			__function_name, lld_ruleid, lld_rows->values_num, lifetime, lastcheck);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
