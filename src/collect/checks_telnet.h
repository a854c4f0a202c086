// Telnet checks: "telnet.run[description,address,port,encoding]" logs in over telnet with
// the item's user name and password, runs the item's command text at the shell prompt and
// returns what it printed.  The pollers call get_value_telnet under the alarm of
// "Timeout"; remote commands of type telnet call it with an item copy of their own.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* SUCCEED with the output as a character value, or NOTSUPPORTED with the message */
int get_value_telnet(vrl_dc_item_t *item, vrl_result_t *result);

/* connection, login and command for the item's address and port (the key already handled) */
int telnet_run(vrl_dc_item_t *item, vrl_result_t *result, const char *encoding);
