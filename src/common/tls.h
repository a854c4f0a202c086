// TLS 1.2 under the socket layer: the per-process contexts (certificate, PSK and both),
// client and server handshakes, the issuer and subject checks of outgoing connections,
// the PSK callbacks, error texts with the OpenSSL error queue and the last alert, and
// the peer attributes that the configuration cache and the trapper compare with a
// host's or proxy's TLS settings.
#pragma once

#include "common/comms.h"
#include "common/settings.h"

#define VRL_TLS_ISSUER_LEN 4096
#define VRL_TLS_SUBJECT_LEN 4096
#define VRL_TLS_PSK_IDENTITY_LEN 128
#define VRL_TLS_PSK_HEX_LEN 512	/* hexadecimal digits of the longest PSK */
#define VRL_TLS_PSK_LEN 256	/* bytes of the longest PSK */

/* the peer of an open TLS connection, owned by the caller */
typedef struct
{
	const char *psk_identity;	/* points into the TLS session, valid while it is open */
	size_t psk_identity_len;
	char issuer[VRL_TLS_ISSUER_LEN + 1];	/* RFC 2253 text */
	char subject[VRL_TLS_SUBJECT_LEN + 1];
} vrl_tls_conn_attr_t;

/*
 * The PSK lookup of incoming PSK connections: copies the hexadecimal PSK of the identity
 * into psk_buf (at most psk_buf_len - 1 characters and a terminator) and returns its
 * length, 0 when no host or proxy has that identity.  Trappers install
 * DCget_psk_by_identity; in other processes it stays null and PSK clients are refused.
 */
typedef size_t (*vrl_find_psk_func_t)(const unsigned char *psk_identity, unsigned char *psk_buf,
		size_t psk_buf_len);
extern vrl_find_psk_func_t find_psk_in_cache;

/* start-up: ends the process with exit code 1 on an error */
void vrl_tls_validate_config(void);
void vrl_tls_init_parent(void);
void vrl_tls_init_child(void);

/* handshakes on a connected or accepted record; on FAIL *error is a heap text */
int vrl_tls_connect(vrl_socket_t *s, char **error, unsigned int tls_connect, const char *tls_arg1,
		const char *tls_arg2);
int vrl_tls_accept(vrl_socket_t *s, char **error, unsigned int tls_accept);
void vrl_tls_close(vrl_socket_t *s);

/* one write or read through the record's session, or plainly without one; -1 with the
 * socket layer's error text set on failure (a plain read returns 0 at the peer's close) */
ssize_t vrl_tls_write(vrl_socket_t *s, const char *buf, size_t len);
ssize_t vrl_tls_read(vrl_socket_t *s, char *buf, size_t len);

/* The name of a connection type for messages ("unencrypted", "TLS with PSK", "TLS with
 * certificate"; "unknown"). */
const char *vrl_tls_connection_type_name(unsigned int type);

/* The peer's certificate issuer and subject, or its PSK identity, into attr: SUCCEED, or
 * FAIL when the session has none. */
int vrl_tls_get_attr_cert(const vrl_socket_t *s, vrl_tls_conn_attr_t *attr);
int vrl_tls_get_attr_psk(const vrl_socket_t *s, vrl_tls_conn_attr_t *attr);

/* The attributes of the connection's own type (certificate or PSK): SUCCEED, or FAIL when
 * the session has none, also for an unencrypted connection. */
int vrl_tls_get_attr(const vrl_socket_t *s, vrl_tls_conn_attr_t *attr);

/* appends the OpenSSL error queue to a heap text and empties the queue */
void vrl_tls_error_msg(char **error, size_t *error_alloc, size_t *error_offset);

/* hexadecimal PSK text to bytes: the byte count, 0 for an empty text, -1 when invalid */
int vrl_psk_hex2bin(const unsigned char *p_hex, unsigned char *buf, int buf_size);

/* free() releases the contexts and the library state at exit; free_on_signal() only
 * overwrites a loaded PSK with zeros (safe in a signal handler); library_deinit() ends
 * the library. */
void vrl_tls_free(void);
void vrl_tls_free_on_signal(void);
void vrl_tls_library_deinit(void);
