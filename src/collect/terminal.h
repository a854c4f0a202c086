// The item key shared by SSH and telnet checks, "name[description,address,port,encoding]":
// the address and port parameters replace the interface's for one run of the session.
// get_value_ssh and get_value_telnet call terminal_check with their session function.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* a session for a parsed key: the item's address and port are the ones to connect to */
typedef int (*terminal_run_t)(vrl_dc_item_t *item, vrl_result_t *result, const char *encoding);

/* checks the key (its name must be key_name), applies its parameters and runs the
 * session; NOTSUPPORTED with the message for a key that does not fit */
int terminal_check(vrl_dc_item_t *item, vrl_result_t *result, const char *key_name, unsigned short default_port,
		terminal_run_t run);
