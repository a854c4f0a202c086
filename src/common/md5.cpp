// MD5 after RFC 1321: 64-byte blocks, four rounds of sixteen steps, little-endian words.
#include "common/common.h"
#include "common/md5.h"

namespace
{
/* the sine table of the algorithm: floor(abs(sin(i + 1)) * 2^32) */
const vrl_md5_word_t md5_t[64] = {
	0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
	0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
	0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
	0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
	0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
	0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
	0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
	0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One row for each round, one column for the step modulo 4: step 17 is in round 1, column 1, and
// rotates by 9.
const int md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline vrl_md5_word_t rotate_left(vrl_md5_word_t x, int n)
{
	// n must be 1 to 31, as a shift by the full 32 bits is undefined; the table holds 4 to 23.
	return (x << n) | (x >> (32 - n));
}
}  // namespace

static void md5_process(vrl_md5_state_t *pms, const vrl_md5_byte_t *data)
{
	vrl_md5_word_t x[16], a = pms->abcd[0], b = pms->abcd[1], c = pms->abcd[2], d = pms->abcd[3];

	for (int i = 0; i < 16; i++)
	{
		// Built by shifts, so byte order and alignment of the host do not matter: bytes 01 02 03
		// 04 give 0x04030201.
		x[i] = (vrl_md5_word_t)data[i * 4] | ((vrl_md5_word_t)data[i * 4 + 1] << 8) |
				((vrl_md5_word_t)data[i * 4 + 2] << 16) | ((vrl_md5_word_t)data[i * 4 + 3] << 24);
	}

	for (int i = 0; i < 64; i++)
	{
		int round = i / 16, k;
		vrl_md5_word_t f;

		// Each round reads all sixteen words once in its own order. Step 17 takes word (5 * 17 +
		// 1) % 16 = 6, step 49 word (7 * 49) % 16 = 7.
		switch (round)
		{
			case 0:
				f = (b & c) | (~b & d);
				k = i;
				break;
			case 1:
				f = (b & d) | (c & ~d);
				k = (5 * i + 1) % 16;
				break;
			case 2:
				f = b ^ c ^ d;
				k = (3 * i + 5) % 16;
				break;
			default:
				f = c ^ (b | ~d);
				k = (7 * i) % 16;
				break;
		}

		// The four words move one place along. The old d is kept for a, and c takes b before b
		// changes.
		vrl_md5_word_t tmp = d;

		d = c;
		c = b;
		b = b + rotate_left(a + f + md5_t[i] + x[k], md5_shift[round][i % 4]);
		a = tmp;
	}

	pms->abcd[0] += a;
	pms->abcd[1] += b;
	pms->abcd[2] += c;
	pms->abcd[3] += d;
}

void vrl_md5_init(vrl_md5_state_t *pms)
{
	// buf needs no clearing: with a count of 0, bytes are stored there before they are read.
	pms->count[0] = 0;
	pms->count[1] = 0;
	pms->abcd[0] = 0x67452301;
	pms->abcd[1] = 0xefcdab89;
	pms->abcd[2] = 0x98badcfe;
	pms->abcd[3] = 0x10325476;
}

void vrl_md5_append(vrl_md5_state_t *pms, const vrl_md5_byte_t *data, int nbytes)
{
	// Bytes already waiting in buf: a count of 80 bits gives 10.
	size_t offset = (pms->count[0] >> 3) & 63, left;
	vrl_md5_word_t nbits = (vrl_md5_word_t)nbytes << 3;

	if (0 >= nbytes)
		return;

	/* the bit count, carried into the high word */
	pms->count[1] += (vrl_md5_word_t)nbytes >> 29;
	pms->count[0] += nbits;
	// A sum below its addend has wrapped: 0xfffffff8 + 16 leaves 8, so 1 is carried.
	if (pms->count[0] < nbits)
		pms->count[1]++;

	left = (size_t)nbytes;

	if (0 != offset)
	{
		// With 60 bytes waiting and 10 new ones, 4 complete the block and 6 are left for the next.
		size_t copy = (offset + left > 64 ? 64 - offset : left);

		memcpy(pms->buf + offset, data, copy);

		if (offset + copy < 64)
			return;

		data += copy;
		left -= copy;
		md5_process(pms, pms->buf);
	}

	for (; left >= 64; data += 64, left -= 64)
		md5_process(pms, data);

	if (0 != left)
		memcpy(pms->buf, data, left);
}

void vrl_md5_finish(vrl_md5_state_t *pms, vrl_md5_byte_t digest[VRL_MD5_DIGEST_SIZE])
{
	// A one bit followed by zeros.
	static const vrl_md5_byte_t pad[64] = {0x80};
	vrl_md5_byte_t length[8];
	size_t offset;

	/* the message length before padding */
	for (int i = 0; i < 8; i++)
		length[i] = (vrl_md5_byte_t)(pms->count[i >> 2] >> ((i & 3) << 3));

	offset = (pms->count[0] >> 3) & 63;
	// Pads to 8 bytes short of a block end, with at least one byte: 53 at offset 3, 64 at offset
	// 56. The length then fills the last block, so it is processed.
	vrl_md5_append(pms, pad, (int)((offset < 56 ? 56 : 120) - offset));
	vrl_md5_append(pms, length, 8);

	for (int i = 0; i < 16; i++)
		digest[i] = (vrl_md5_byte_t)(pms->abcd[i >> 2] >> ((i & 3) << 3));
}
