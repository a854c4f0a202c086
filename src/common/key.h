// The lexical layer of the configuration's small languages: item keys with bracketed
// parameter lists (and SNMP OIDs with an index part), trigger-function parameter lists,
// function calls, user macros with a context, host names and their character classes,
// and the parsed item key that checks work with.  Pure text work on the caller's strings,
// used by the caches, trigger functions, macro substitution, discovery, the checks, the
// trapper's name checks and the database upgrade.
#pragma once

#include <cstddef>
#include <cstdint>

/* character classes: SUCCEED or FAIL */
int is_key_char(unsigned char c);
int is_hostname_char(unsigned char c);
int is_function_char(unsigned char c);
int is_macro_char(unsigned char c);

/* item keys and parameter lists */
int parse_key(const char **exp);
int get_item_key(const char **exp, char **key);
int num_param(const char *p);
int get_param(const char *p, int num, char *buf, size_t max_len);
char *get_param_dyn(const char *p, int num);
void remove_param(char *param, int num);
int get_key_param(const char *param, int num, char *buf, size_t max_len);
int num_key_param(const char *param);
int str_in_list(const char *list, const char *value, char delimiter);

#define VRL_KEY_TYPE_ITEM 0
#define VRL_KEY_TYPE_OID 1

/*
 * Replacement callback of the key walker: gets the cut-out text of the key name (level 0,
 * number 0) or of one parameter, and returns null to keep it or a new heap text that
 * replaces it (a quoted parameter is passed and replaced together with its quotes).
 */
typedef char *(*replace_key_param_f)(const char *data, int key_type, int level, int num, int quoted,
		void *cb_data);

/* Walks the item key or SNMP OID in the heap text *data and lets cb replace its name and
 * each parameter: SUCCEED, or FAIL with "Invalid item key at position N" (or "SNMP OID")
 * in error. */
int replace_key_params_dyn(char **data, int key_type, replace_key_param_f cb, void *cb_data, char *error,
		size_t maxerrlen);

/* host names */
#define VRL_MAX_HOSTNAME_LEN 128

/* parse_host() moves *exp over a run of host-name characters (a heap copy in host when it
 * is not null): SUCCEED, FAIL for an empty run.  parse_host_key() splits "host:key" (a text
 * without such a host part is all key): FAIL only for an empty text.  vrl_check_hostname()
 * SUCCEED for a name of 1 to VRL_MAX_HOSTNAME_LEN host-name characters, else FAIL with a
 * heap message in error.  is_discovery_macro() SUCCEED when the whole text is {#NAME}. */
int parse_host(const char **exp, char **host);
int parse_host_key(const char *exp, char **host, char **key);
int vrl_check_hostname(const char *hostname, char **error);
int is_discovery_macro(const char *name);

/* function calls */
typedef struct
{
	char *name;
	char **params;
	int nparam;
} vrl_function_t;

/* The steps of a function call "name(param,...)": the name's length (and where the "("
 * is), then one parameter's place and length and its separator's: SUCCEED or FAIL. */
int function_parse_name(const char *expr, size_t *length, size_t *end);
int function_parse_param(const char *expr, size_t *param_pos, size_t *length, size_t *sep_pos);

/* parse_function() moves *exp past a call, with heap copies of its name and raw
 * parameter text: SUCCEED, or FAIL with both freed.  vrl_function_parse() fills the record
 * with the name and the unquoted parameters and length with the call's length: SUCCEED,
 * or FAIL with length telling how far to skip.  vrl_function_tostr() writes the call anew
 * into *out from a record parsed from expr (changed parameters quoted where needed):
 * SUCCEED or FAIL.  vrl_function_clean() frees what the record holds. */
int parse_function(const char **exp, char **func, char **params);
int vrl_function_parse(vrl_function_t *function, const char *expr, size_t *length);
int vrl_function_tostr(const vrl_function_t *function, const char *expr, size_t expr_len, char **out);
void vrl_function_clean(vrl_function_t *function);

/* user macros */
int vrl_user_macro_parse(const char *macro, int *macro_r, int *context_l, int *context_r);
int vrl_user_macro_parse_dyn(const char *macro, char **name, char **context, int *length);
char *vrl_user_macro_unquote_context_dyn(const char *context, int len);
char *vrl_user_macro_quote_context_dyn(const char *context, int force_quote);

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

/* init_request() empties a request so that free_request() may be called on it;
 * free_request() frees the key and every parameter.  parse_item_key() fills an empty
 * request from a key "name" or "name[params]": SUCCEED, or FAIL for a text that is no key. */
void init_request(vrl_request_t *request);
void free_request(vrl_request_t *request);
int parse_item_key(const char *itemkey, vrl_request_t *request);

/* item-key parameter quoting, as the database upgrade rewrites keys with it */
int quote_key_param(char **param, int forced);
void unquote_key_param(char *param);
