// Hosts from host prototypes: the last stage of processing a discovery rule's value,
// after the item, trigger and graph stages of lld_process_discovery_rule.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"

/* creates, updates and retires the hosts and host groups made from the rule's host
 * prototypes for the rows (lld_row_t *); problems are appended to *error */
void lld_update_hosts(uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error, unsigned short lifetime,
		int lastcheck);
