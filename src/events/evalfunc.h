// Trigger functions: one item function (last, avg, count, nodata, forecast ...) computed
// for one item at one moment over the item's recent history in the value cache, with
// the result as text.  Trigger-expression evaluation and calculated items call
// evaluate_function; the {host:key.function(parameters)} macros of notifications call
// evaluate_macro_function, which also formats the value for people.
#pragma once

#include "common/common.h"
#include "cache/dbcache.h"

/* the two forms of a period parameter: a time with an optional suffix, or "#" and a count */
#define VRL_FLAG_SEC 0
#define VRL_FLAG_VALUES 1

/*
 * Computes function(parameter) of the item at the time now (seconds).  value is a buffer
 * of MAX_BUFFER_LEN bytes, emptied first.  SUCCEED with the result text, whose numeric
 * results lose their trailing zeros (2.500000 becomes 2.5; a text value is kept as it
 * is); FAIL with an owned message in *error, or with *error untouched when the caller is
 * to word the message itself.  A new message replaces (and frees) an earlier one.
 */
int evaluate_function(char *value, const vrl_dc_item_t *item, const char *function, const char *parameter,
		int now, char **error);

/* whether the function reads nothing but the value cache: it takes no other cache's lock,
 * so it may run inside a series of value-cache calls under vrl_vc_lock() */
bool evaluate_function_reads_values_only(const char *function);

/*
 * The value of a function macro: the item is found by host and key in the configuration
 * cache, the function is computed at the current time and its result formatted by the
 * function (value maps and units for last and prev, units for the numeric aggregates, a
 * duration for timeleft).  value is a buffer of MAX_BUFFER_LEN bytes.  FAIL for an
 * unknown item or a failing function.
 */
int evaluate_macro_function(char *value, const char *host, const char *key, const char *function,
		const char *parameter);

/*
 * Parameter readers.  Parameters are counted from 1 in the parameter list (item-key
 * parameter syntax); user macros in a parameter are expanded for the host first.  A
 * parameter that does not exist or whose macros cannot be expanded makes them FAIL.
 *
 * __get_function_parameter_uint31: parameter Nparam as "#N" (flag VRL_FLAG_VALUES, N 1 to
 * 2147483647) or as a time with an optional suffix s, m, h, d or w (flag VRL_FLAG_SEC, 0
 * to 2147483647 seconds); an empty parameter gives the defaults when defaults_on_empty
 * is 1.
 */
int __get_function_parameter_uint31(uint64_t hostid, const char *parameters, int Nparam, int *value, int *flag,
		int defaults_on_empty, int def_value, int def_flag);

/* parameter Nparam as an owned text (may be empty) */
int get_function_parameter_str(uint64_t hostid, const char *parameters, int Nparam, char **value);

/* the third parameter as a number of digits with at most 4 decimals, no sign */
int get_function_parameter_float(uint64_t hostid, const char *parameters, double *value);

/* the second parameter as an unsigned 64-bit decimal (the mask of band) */
int get_function_parameter_uint64(uint64_t hostid, const char *parameters, uint64_t *value);

/* qsort callbacks over vrl_history_record_t: ascending by value */
int __history_record_float_compare(const void *d1, const void *d2);
int __history_record_uint64_compare(const void *d1, const void *d2);
