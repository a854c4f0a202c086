// The short JSON acknowledgements that end most exchanges with agents, senders, proxies
// and the front end ({"response":"success"} or {"response":"failed","info":"..."}), and
// the parser of the older XML value record in which senders and agents pushed one value
// with every field Base64-encoded.  Used by the trapper and the proxy exchanges.
#pragma once

#include "common/comms.h"

#define VRL_PROTO_TAG_RESPONSE "response"
#define VRL_PROTO_TAG_INFO "info"
#define VRL_PROTO_VALUE_SUCCESS "success"
#define VRL_PROTO_VALUE_FAILED "failed"

/* Sends {"response":"success"} or, for any other result, {"response":"failed"}, with
 * "info" when it is not null: SUCCEED, or NETWORK_ERROR when sending failed. */
int vrl_send_response_ext(vrl_socket_t *sock, int result, const char *info, int flags, int timeout);

/* the usual form: framed */
#define vrl_send_response(sock, result, info, timeout) \
	vrl_send_response_ext(sock, result, info, VRL_SEND_FRAMED, timeout)

/* SUCCEED, or FAIL with a new heap text in *error (an old text there is replaced) */
int vrl_recv_response(vrl_socket_t *sock, int timeout, char **error);

/* every buffer is the caller's, with its capacity above 0; FAIL when host, key or data is missing */
int comms_parse_response(const char *xml, char *host, size_t host_len, char *key, size_t key_len, char *data,
		size_t data_len, char *lastlogsize, size_t lastlogsize_len, char *timestamp, size_t timestamp_len,
		char *source, size_t source_len, char *severity, size_t severity_len);
