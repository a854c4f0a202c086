// SNMP checks of SNMPv1, SNMPv2c and SNMPv3 items: the normal poller hands a batch of SNMP
// items of one interface to get_values_snmp, which opens one session and asks for all of
// them in as few requests as the device takes; network discovery asks one item at a time
// with get_value_snmp.  Pollers set the library up once with vrl_init_snmp.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

#include <cstddef>

/* sets the SNMP library up for this process (the normal and unreachable pollers, after
 * their fork) */
void vrl_init_snmp(void);

/* fills results and codes of a batch of SNMP items of one interface; entries whose code
 * is not SUCCEED on entry are left alone */
void get_values_snmp(const vrl_dc_item_t *items, vrl_result_t *results, int *errcodes, size_t num);

/* the same for one item: its code, the value or the message in result */
int get_value_snmp(const vrl_dc_item_t *item, vrl_result_t *result);
