// IPMI checks: sensors and controls of baseboard management controllers read through the
// OpenIPMI library, and controls set by IPMI remote commands.  The main process sets the
// library's handler up before it forks and frees it at shutdown; IPMI pollers call
// get_value_ipmi and forget idle hosts hourly; remote commands call parse_ipmi_command
// and set_ipmi_control_value.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

#include <cstddef>
#include <ctime>

/* the longest control name of an IPMI command, without its terminator */
#define VRL_IPMI_CONTROL_NAME_LEN 128

/* sets the handler up; SUCCEED, or FAIL after a warning (the caller goes on either way) */
int init_ipmi_handler(void);

/* frees every cached IPMI host (their domains are not closed) and the handler */
void free_ipmi_handler(void);

/* SUCCEED with a floating value (threshold sensor, control) or an unsigned value (the
 * state bits of a discrete sensor); else the code with the message */
int get_value_ipmi(vrl_dc_item_t *item, vrl_result_t *result);

/* "control [on|off|number]": the control name (c_name of VRL_IPMI_CONTROL_NAME_LEN + 1
 * bytes) and the value to set; FAIL with the message in error */
int parse_ipmi_command(const char *command, char *c_name, int *val, char *error, size_t max_error_len);

/* sets the first value of the control named by the item's IPMI sensor text; SUCCEED, or
 * NOTSUPPORTED or NETWORK_ERROR with the message in error */
int set_ipmi_control_value(vrl_dc_item_t *item, int value, char *error, size_t max_error_len);

/* closes and forgets the IPMI hosts of this process that no check used for more than
 * three hours before now */
void delete_inactive_ipmi_hosts(time_t last_check);
