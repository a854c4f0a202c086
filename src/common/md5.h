// The MD5 message digest of RFC 1321, computed in the usual three steps: initialise,
// append any number of byte runs, finish into a 16-byte digest.  The schema tool stores
// the administrator's password as its digest; kept in the library for agent-style metrics.
#pragma once

#include <cstdint>

#define VRL_MD5_DIGEST_SIZE 16

typedef unsigned char vrl_md5_byte_t;
typedef uint32_t vrl_md5_word_t;

typedef struct
{
	vrl_md5_word_t count[2];	/* message length in bits, low word first */
	vrl_md5_word_t abcd[4];		/* the chaining words */
	vrl_md5_byte_t buf[64];		/* the block being filled */
} vrl_md5_state_t;

/* Starts a digest, appends nbytes bytes to it (any number of times), and writes the
 * 16-byte digest. */
void vrl_md5_init(vrl_md5_state_t *pms);
void vrl_md5_append(vrl_md5_state_t *pms, const vrl_md5_byte_t *data, int nbytes);
void vrl_md5_finish(vrl_md5_state_t *pms, vrl_md5_byte_t digest[VRL_MD5_DIGEST_SIZE]);
