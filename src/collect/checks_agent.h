// Passive agent checks: one item value asked of the agent on a monitored host over a
// fresh TCP connection, plain or TLS by the host's settings.  The pollers call it for
// agent items under the process alarm of "Timeout" seconds.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* SUCCEED with the value in result, or NOTSUPPORTED, AGENT_ERROR, NETWORK_ERROR or
 * TIMEOUT_ERROR with the message in result */
int get_value_agent(vrl_dc_item_t *item, vrl_result_t *result);

/* the agent's answer of read_bytes bytes in buffer (terminated, changed in place) as the
 * item's value or error, with the codes of get_value_agent; exposed for the fuzz target */
int agent_answer(const vrl_dc_item_t *item, char *buffer, size_t read_bytes, vrl_result_t *result);
