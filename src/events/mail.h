// The e-mail medium: one alert as one mail to one recipient, over a plain SMTP dialogue
// of our own or, with STARTTLS, SSL/TLS or authentication, through libcurl's SMTP
// client.  Called by execute_action (alerter and database watchdog).
#pragma once

#include "common/common.h"
#include "common/comms.h"

#define VRL_SMTP_SECURITY_NONE 0
#define VRL_SMTP_SECURITY_STARTTLS 1
#define VRL_SMTP_SECURITY_SSL 2

#define VRL_SMTP_AUTHENTICATION_NONE 0
#define VRL_SMTP_AUTHENTICATION_NORMAL 1

/* the upload state of the libcurl path: the message, its length, the bytes handed out */
typedef struct
{
	char *payload;
	size_t payload_len;
	size_t provided_len;
}
vrl_smtp_payload_t;

/* SUCCEED or FAIL with the reason in error; every failure is also logged at warning level */
int send_email(const char *smtp_server, unsigned short smtp_port, const char *smtp_helo, const char *smtp_email,
		const char *mailto, const char *mailsubject, const char *mailbody, unsigned char smtp_security,
		unsigned char smtp_verify_peer, unsigned char smtp_verify_host, unsigned char smtp_authentication,
		const char *username, const char *password, int timeout, char *error, size_t max_error_len);

/*
 * Splits a mailbox ("Name <a@b.c>" or "a@b.c") into an owned display name (null when
 * there is none; RFC 2047 words when it is not plain ASCII) and an owned angle address.
 * FAIL with an address error: no "@", UTF-8 in the address, invalid UTF-8, or a control
 * character anywhere (it would end an SMTP command or a header line).
 */
int smtp_parse_mailbox(const char *mailbox, char *error, size_t max_error_len, char **display_name,
		char **angle_addr);

/* *p_base64 must be null and src set: RFC 2047 "=?UTF-8?B?...?=" words of at most 45
 * source bytes each (never splitting a character), joined with "\r\n " */
void str_base64_encode_rfc2047(const char *src, char **p_base64);

/* the whole message (headers and Base64 body), owned by the caller */
char *smtp_prepare_payload(const char *from_display_name, const char *from_angle_addr,
		const char *to_display_name, const char *to_angle_addr, const char *mailsubject, const char *mailbody);

/* the last line of the next reply (continuation lines "NNN-" skipped) in *buf, or FAIL */
int smtp_readln(vrl_socket_t *s, const char **buf);
