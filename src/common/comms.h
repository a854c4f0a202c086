// The socket layer: one record per TCP or UDP connection or per set of listening sockets,
// blocking connect, listen and accept (with TLS detected by the first byte), framed and
// unframed sending and receiving, line reading, the allowed-hosts check, UDP datagrams
// and two address helpers.  Used by the trapper, the proxy poller, the checks that talk
// to agents and services, the media and every other exchange over the network.
#pragma once

#include "common/common.h"
#include "common/settings.h"

#include <sys/types.h>

struct ssl_st;

#define VRL_SOCKET_COUNT 256
#define VRL_STAT_BUF_LEN 2048
#define VRL_SOCKET_PEER_LEN 128
#define VRL_SOCKET_ERROR_LEN 512
#define VRL_LISTEN_BACKLOG 128

/* the frame: "VRLD", protocol byte 0x01, 8-byte little-endian data length, data */
#define VRL_TCP_HEADER_DATA "VRLD"
#define VRL_TCP_HEADER_VERSION '\x01'
#define VRL_TCP_HEADER "VRLD\x01"
#define VRL_TCP_HEADER_LEN 5
#define VRL_TCP_FRAME_HEADER_LEN (VRL_TCP_HEADER_LEN + 8)

/* largest framed data accepted, and the bound of an unframed text (exclusive) */
#define VRL_MAX_RECV_DATA_SIZE (128 * VRL_MEBIBYTE)
#define VRL_MAX_RECV_TEXT_SIZE (16 * VRL_MEBIBYTE)

/* largest piece written at once: header plus the first data together, one TLS record */
#define VRL_TCP_SEND_CHUNK 16384
#define VRL_TLS_WRITE_MAX 16384
#define VRL_HEAP_BUF_FIRST_LEN 16384

/* text lines longer than this are cut; the rest of the line is dropped */
#define VRL_TCP_LINE_LEN 65536
#define VRL_UDP_MAX_DATAGRAM 65507

/* send flags */
#define VRL_SEND_FRAMED 1
/* receive flags */
#define VRL_RECV_UNTIL_CLOSE 1

/* where the record's received data lives */
#define VRL_BUF_INLINE 0
#define VRL_BUF_HEAP 1

typedef struct
{
	int socket;		/* the open connection (after accept: the accepted one) */
	int socket_orig;	/* what socket held before accept; -1 after unaccept */
	uint64_t read_bytes;	/* data length of the last message, or bytes held for line reading */
	char *buffer;		/* the last message, zero-terminated: buf_stat or a heap block */
	char *next_line;	/* line reading: the next unread line inside buffer */
	struct ssl_st *tls_ctx;	/* the TLS session, null for a plain connection */
	unsigned int connection_type;	/* VRL_TLS_CONN_UNENCRYPTED, _PSK or _CERT */
	int timeout;		/* seconds of the alarm this record armed and has not cancelled */
	int buf_type;		/* VRL_BUF_INLINE or VRL_BUF_HEAP */
	unsigned char accepted;	/* 1 while an accepted connection is open on a listening record */
	int num_socks;
	int sockets[VRL_SOCKET_COUNT];
	char buf_stat[VRL_STAT_BUF_LEN];
	char peer[VRL_SOCKET_PEER_LEN + 1];
} vrl_socket_t;

/* byte order of the frame's length: little-endian on every host */
uint64_t vrl_htole_uint64(uint64_t data);
uint64_t vrl_letoh_uint64(uint64_t data);

/* the last error of the socket layer in this process */
const char *vrl_socket_strerror(void);
void __vrl_vrl_set_socket_strerror(const char *fmt, ...) VRL_PRINTF(1, 2);
#define vrl_set_socket_strerror __vrl_vrl_set_socket_strerror

/* Connects to ip (a name or an address) and port from source_ip (null: any) within
 * timeout seconds (0: no bound), with the connection type tls_connect: for PSK tls_arg1 and
 * tls_arg2 are the identity and the hexadecimal PSK, for certificates the issuer and
 * subject required (empty or null: not compared).  SUCCEED, or FAIL with the reason in
 * vrl_socket_strerror(). */
int vrl_tcp_connect(vrl_socket_t *s, const char *source_ip, const char *ip, unsigned short port, int timeout,
		unsigned int tls_connect, const char *tls_arg1, const char *tls_arg2);

/* Listens on port at every address of the comma-separated listen_ip (null: all addresses):
 * SUCCEED, or FAIL with the reason in vrl_socket_strerror(). */
int vrl_tcp_listen(vrl_socket_t *s, const char *listen_ip, unsigned short port);

/*
 * Accepts one connection on the listening record.  tls_accept is the mask of allowed
 * connection types.  timeout (seconds, 0: no bound) bounds every wait for data of the
 * new connection: for its first byte, which tells TLS from plain data, and, while the
 * connection stays accepted, for each further piece of a message (the bound of a
 * whole receive is the receive's own time-out).  A peer that sends nothing, or stops
 * sending in the middle of a message, is dropped after it, so a silent client cannot
 * hold the accepting process.  Trappers pass "Timeout".
 */
int vrl_tcp_accept(vrl_socket_t *s, unsigned int tls_accept, int timeout);

/* Ends the accepted connection and goes back to listening; close() closes every socket of
 * the record and frees its buffer and TLS session. */
void vrl_tcp_unaccept(vrl_socket_t *s);
void vrl_tcp_close(vrl_socket_t *s);

/* Sends len bytes, framed ("VRLD", 0x01, an 8-byte length) with VRL_SEND_FRAMED, within
 * timeout seconds (0: no bound): SUCCEED, or FAIL with the reason in
 * vrl_socket_strerror(). */
int vrl_tcp_send_ext(vrl_socket_t *s, const char *data, size_t len, unsigned char flags, int timeout);

/* Receives one message, framed or plain text, into the record's buffer (zero-terminated;
 * its data length in read_bytes) within timeout seconds (0: no bound): the bytes received,
 * the 13-byte header of a frame included, or -1 with the reason in vrl_socket_strerror(). */
ssize_t vrl_tcp_recv_ext(vrl_socket_t *s, unsigned char flags, int timeout);

/* The next line received (without its line end), valid until the next call or the close;
 * null at the end or on an error. */
const char *vrl_tcp_recv_line(vrl_socket_t *s);

/* SUCCEED when the peer is in the comma-separated ip_list (addresses or host names);
 * with allow_if_empty an empty or null list admits every peer.  FAIL with the reason in
 * vrl_socket_strerror(). */
int vrl_tcp_check_security(vrl_socket_t *s, const char *ip_list, int allow_if_empty);

/* The datagram forms of connect, send and receive (SUCCEED or FAIL, the reason in
 * vrl_socket_strerror()) and the close. */
int vrl_udp_connect(vrl_socket_t *s, const char *source_ip, const char *ip, unsigned short port, int timeout);
int vrl_udp_send(vrl_socket_t *s, const char *data, size_t data_len, int timeout);
int vrl_udp_recv(vrl_socket_t *s, int timeout);
void vrl_udp_close(vrl_socket_t *s);

/* The reverse name of an address into host; empty when it has none. */
void vrl_gethost_by_ip(const char *ip, char *host, size_t hostlen);

/* SUCCEED with AF_INET or AF_INET6 for the address in family, or FAIL with the reason in
 * error. */
int get_address_family(const char *addr, int *family, char *error, int max_error_len);
