// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks): encoding into a
// caller's buffer or a new heap text, and lenient decoding that skips foreign characters.
// Used by the sender's XML record parser and by e-mail bodies and headers.
#pragma once

/* one call of str_base64_encode() encodes at most this many bytes into 16380 characters */
#define VRL_BASE64_MAX_CHUNK 12285

/* Encodes in_size bytes into the caller's buffer, terminated (at most VRL_BASE64_MAX_CHUNK
 * bytes, longer input is cut; 0 bytes write nothing at all); the _dyn form encodes any
 * length into a new heap text (*p_b64str must be null).  decode() writes at most maxsize
 * bytes, not terminated, and their number into *p_out_size. */
void str_base64_encode(const char *p_str, char *p_b64str, int in_size);
void str_base64_encode_dyn(const char *p_str, char **p_b64str, int in_size);
void str_base64_decode(const char *p_b64str, char *p_str, int maxsize, int *p_out_size);
