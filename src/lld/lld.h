// Low-level discovery: turning the JSON value of a discovery rule into discovered items,
// triggers, graphs and hosts.  The history intake calls lld_process_discovery_rule in the
// process that received the rule's value, with no cache lock held and no transaction open.
#pragma once

#include "common/common.h"

/* processes one value of a discovery rule at once; the caller does not use the result */
void lld_process_discovery_rule(uint64_t lld_ruleid, char *value, const vrl_timespec_t *ts);
