// Low-level discovery: turning the JSON value of a discovery rule into discovered items,
// triggers, graphs and hosts.  The history intake calls lld_process_discovery_rule, through
// the hook lld_register_hooks() sets, in the process that received the rule's value, with
// no cache lock held and no transaction open.
#pragma once

#include "common/common.h"

/* processes one value of a discovery rule at once; the caller does not use the result */
void lld_process_discovery_rule(uint64_t lld_ruleid, char *value, const vrl_timespec_t *ts);

/* Registers lld_process_discovery_rule as the value intake's discovery hook
 * (DCset_discovery_hook, cache/dbcache.h) and the template, interface, inventory and host
 * deletion operations the host operations of actions use (vrl_register_host_operations,
 * events/operations.h).  Called once by the server's main() before the daemon start. */
void lld_register_hooks(void);
