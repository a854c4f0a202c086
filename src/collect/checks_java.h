// Java gateway checks: JMX items (a whole batch of one interface in one request) and the
// internal "java" keys are asked of the Java gateway in one framed JSON exchange.  The
// Java pollers call get_values_java; internal checks call get_value_java.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

#include <string>

/* the request kinds */
#define VRL_JAVA_GATEWAY_REQUEST_INTERNAL 0
#define VRL_JAVA_GATEWAY_REQUEST_JMX 1

/* fills results and errcodes of the entries whose code is SUCCEED (the others are left
 * as they are); a failure of the exchange gives each of them its message and code */
void get_values_java(unsigned char request, const vrl_dc_item_t *items, vrl_result_t *results, int *errcodes,
		int num);

/* the same for one item; returns its code */
int get_value_java(unsigned char request, const vrl_dc_item_t *item, vrl_result_t *result);

/* The gateway's answer text for the entries first to num - 1 whose code is SUCCEED:
 * SUCCEED with their results and codes, or FAIL with the message and code of a failure
 * of the whole answer.  Exposed for the fuzz target. */
int java_read_answer(const char *answer, const vrl_dc_item_t *items, vrl_result_t *results, int *errcodes,
		int first, int num, std::string &error, int &err_code);
