// Low-level discovery entry point.  Until discovery rule processing is built, a rule's
// value is accepted and logged only: nothing is discovered and the rule's state and error
// stay as they are.  The discovery module replaces this file's body.
#include "lld/lld.h"
#include "cache/dbcache.h"

void lld_process_discovery_rule(uint64_t lld_ruleid, char *value, const vrl_timespec_t *ts)
{
	const char *__function_name = "lld_process_discovery_rule";

	/* placeholder until discovery rule processing lands: the value is not applied */
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() itemid:" VRL_FS_UI64 " clock:%d value length:" VRL_FS_SIZE_T,
			__function_name, lld_ruleid, ts->sec, strlen(value));
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void lld_register_hooks(void)
{
	DCset_discovery_hook(lld_process_discovery_rule);
}
