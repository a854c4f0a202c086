// The metric registry: the item keys the server answers itself, built from the
// built-in tables at start-up (before the configuration file is read) and extended by
// loadable modules; freed first by the shutdown.  Also the parsed item key every check
// works with (vrl_request_t) and the key parser and parameter quoting helpers.
#pragma once

#include <cstdint>

/* builds the registry; a duplicate or bad key logs "cannot add item key: %s" and exits 1 */
void init_metrics(void);
void free_metrics(void);

/* a parsed item key: the metric name and its unquoted parameters (an entry may be null) */
typedef struct
{
	char *key;
	int nparam;
	char **params;
	uint64_t lastlogsize;
	int mtime;
} vrl_request_t;

/* parameter i (from 0), or null when it is absent */
#define get_rparam(request, num) ((request)->nparam > (num) ? (request)->params[num] : nullptr)

void init_request(vrl_request_t *request);
void free_request(vrl_request_t *request);
int parse_item_key(const char *itemkey, vrl_request_t *request);

/* item-key parameter quoting, as the database upgrade rewrites keys with it */
int quote_key_param(char **param, int forced);
void unquote_key_param(char *param);
