// The metric registry: the item keys the server answers itself, built from the
// built-in tables at start-up (before the configuration file is read) and extended by
// loadable modules; freed first by the shutdown.  The parsed item key (common/key.h) and
// the check result (common/result.h) it works with come with common/result.h.
#pragma once

#include "common/result.h"

#include <cstddef>
#include <cstdint>

/******************************************************************************
 * the metric registry                                                        *
 ******************************************************************************/

/* flags of a registry row: the key takes parameters; the row comes from a loadable
 * module; the row is a user parameter */
#define VRL_METRIC_FLAG_PARAMS 0x01
#define VRL_METRIC_FLAG_MODULE 0x02
#define VRL_METRIC_FLAG_USERPARAM 0x04

/* flags of a process() call: the key may run "system.run" even with remote commands
 * off; only module rows may answer; the key goes through the alias list first */
#define VRL_PROCESS_FLAG_LOCAL 0x01
#define VRL_PROCESS_FLAG_MODULE_ONLY 0x02
#define VRL_PROCESS_FLAG_ALIAS 0x04

typedef int (*vrl_metric_func_t)(vrl_request_t *request, struct vrl_result_t *result);

/*
 * One item key of the registry, and the row of a built-in table or of a loadable
 * module.  A table ends with a row whose key is null.  The registry keeps its own copies
 * of key and test_param (a sample parameter list; for a user parameter its command).
 */
typedef struct
{
	const char *key;
	unsigned int flags;
	vrl_metric_func_t handler;
	const char *test_param;
}
vrl_metric_t;

/* builds the registry from the built-in tables; a duplicate key logs "cannot add item
 * key: %s" and ends the process with exit code 1.  Called once by the main process before
 * the configuration file is read. */
void init_metrics(void);

/* appends a copy of the row; FAIL with "key \"%s\" already exists" in error */
int add_metric(const vrl_metric_t *metric, char *error, size_t max_error_len);

/* frees every row of the registry; called by the shutdown */
void free_metrics(void);

/*
 * Registers a user parameter: a metric answered by running a command of the
 * configuration.  The key is a bare name, or a name followed by "[*]" when the item key
 * may carry parameters that the command takes as $1 to $9; any other shape fails with
 * "syntax error" in error, a taken key as add_metric() does.
 */
int add_user_parameter(const char *key, const char *command, char *error, size_t max_error_len);

/* the registry rows in insertion order, ended by a row whose key is null */
const vrl_metric_t *get_metrics(void);

/* runs the registered metric of the key: SUCCEED when it stored a value, NOTSUPPORTED
 * otherwise (with a message in most cases).  The result is initialised here. */
int process(const char *in_command, unsigned int flags, struct vrl_result_t *result);

/* The test listing on standard output: test_parameter() runs one key (aliases followed)
 * and prints it with what it answered on one line; test_parameters() does so for every
 * registry row (with its sample parameters, except for user parameters) and then for
 * every alias. */
void test_parameter(const char *key);
void test_parameters(void);
