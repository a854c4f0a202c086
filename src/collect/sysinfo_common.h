// The built-in agent-style item keys of the metric registry (local time, commands, web
// pages, files, DNS, TCP ports, users, the active-only log keys) and the command helpers
// their handlers share.  The registry holds them so that no module can take their keys;
// in the server only the DNS record query is reached, by the Jabber medium.
#pragma once

#include "collect/sysinfo.h"

/* the 22 built-in rows in registry order, ended by a row whose key is null */
extern const vrl_metric_t parameters_common[];

/* the command's output as a text value (trailing blanks and line ends cut), or its error */
int EXECUTE_STR(const char *command, vrl_result_t *result);
/* the same output as a double or an unsigned number only */
int EXECUTE_DBL(const char *command, vrl_result_t *result);
int EXECUTE_INT(const char *command, vrl_result_t *result);
/* a user parameter: its single parameter is the command */
int EXECUTE_USER_PARAMETER(vrl_request_t *request, vrl_result_t *result);

/* DNS queries: the records as text, or 1 or 0 for an answer with records */
int NET_DNS(vrl_request_t *request, vrl_result_t *result);
int NET_DNS_RECORD(vrl_request_t *request, vrl_result_t *result);

/*
 * The text of a DNS answer (the bytes of the message as received) as NET_DNS_RECORD
 * prints it: one line per answer record, no line end after the last.  SUCCEED, or FAIL
 * with "Cannot perform DNS query." or "Cannot decode DNS response." in error.
 */
int dns_answer_text(const unsigned char *answer, size_t answer_len, char *text, size_t text_len, const char **error);
