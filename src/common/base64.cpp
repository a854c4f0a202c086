// Base64 encoding and decoding.  Encoding into a fixed buffer is bounded to 4095 groups
// per call; the heap variant encodes any length in such chunks.
#include "common/common.h"
#include "common/base64.h"

// Turns each three bytes into four characters of six bits and back, keeping no state between
// calls. The heap encoder sizes the whole text first, then has the fixed-buffer encoder fill it
// chunk by chunk. The decoder gathers four values from base64_value() at a time and emits up to
// three bytes.
static const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* the value of an alphabet character, -1 for "=", -2 for anything else */
static int base64_value(unsigned char c)
{
	if ('A' <= c && c <= 'Z')
		return c - 'A';
	if ('a' <= c && c <= 'z')
		return c - 'a' + 26;
	if ('0' <= c && c <= '9')
		return c - '0' + 52;
	if ('+' == c)
		return 62;
	if ('/' == c)
		return 63;
	if ('=' == c)
		return -1;

	return -2;
}

void str_base64_encode(const char *p_str, char *p_b64str, int in_size)
{
	const unsigned char *in = (const unsigned char *)p_str;
	char *out = p_b64str;

	if (0 >= in_size)
		return;

	if (VRL_BASE64_MAX_CHUNK < in_size)
		in_size = VRL_BASE64_MAX_CHUNK;

	for (int i = 0; i < in_size; i += 3)
	{
		int left = in_size - i;
		unsigned int group = (unsigned int)in[i] << 16;

		if (1 < left)
			group |= (unsigned int)in[i + 1] << 8;
		if (2 < left)
			group |= in[i + 2];

		*out++ = base64_alphabet[(group >> 18) & 0x3f];
		*out++ = base64_alphabet[(group >> 12) & 0x3f];
		*out++ = (1 < left ? base64_alphabet[(group >> 6) & 0x3f] : '=');
		*out++ = (2 < left ? base64_alphabet[group & 0x3f] : '=');
	}

	*out = '\0';
}

void str_base64_encode_dyn(const char *p_str, char **p_b64str, int in_size)
{
	size_t size;
	char *out;

	if (0 > in_size)
		in_size = 0;

	// Each started group of three bytes takes four characters, plus the terminator: 4 bytes need
	// (4 + 2) / 3 * 4 + 1 = 9.
	size = ((size_t)in_size + 2) / 3 * 4 + 1;
	*p_b64str = out = (char *)vrl_malloc(*p_b64str, size);
	*out = '\0';

	// The chunk limit is a multiple of three, so only the last chunk can be padded; each later
	// chunk overwrites the terminator of the one before.
	for (int done = 0; done < in_size; done += VRL_BASE64_MAX_CHUNK)
	{
		int chunk = in_size - done;

		if (VRL_BASE64_MAX_CHUNK < chunk)
			chunk = VRL_BASE64_MAX_CHUNK;

		str_base64_encode(p_str + done, out, chunk);
		out += ((size_t)chunk + 2) / 3 * 4;
	}
}

void str_base64_decode(const char *p_b64str, char *p_str, int maxsize, int *p_out_size)
{
	int group[4], n = 0, written = 0;
	const char *p = p_b64str;

	for (;;)
	{
		bool end = ('\0' == *p);

		if (!end)
		{
			int v = base64_value((unsigned char)*p++);

			// Foreign characters such as line breaks take no place in the group, while "=" does,
			// as -1.
			if (-2 == v)
				continue;

			group[n++] = v;

			if (4 > n)
				continue;
		}
		else
		{
			/* an incomplete last group: two characters give one byte, three give two */
			if (2 > n)
				break;

			for (int i = n; i < 4; i++)
				group[i] = 0;

			// Absent characters count as padding: "TQ" becomes 19, 16, -1, -1 and yields the
			// single byte 77.
			group[3] = -1;
			if (2 == n)
				group[2] = -1;
		}

		unsigned int bits = 0;

		for (int i = 0; i < 4; i++)
			bits = (bits << 6) | (unsigned int)(0 <= group[i] ? group[i] : 0);

		unsigned char bytes[3] = {(unsigned char)(bits >> 16), (unsigned char)(bits >> 8), (unsigned char)bits};
		bool keep[3] = {true, -1 != group[2], -1 != group[3]};

		for (int i = 0; i < 3; i++)
		{
			if (!keep[i])
				continue;

			// A full buffer ends decoding even inside a group; the bytes already written are still
			// reported.
			if (written >= maxsize)
				goto out;

			p_str[written++] = (char)bytes[i];
		}

		n = 0;

		if (end)
			break;
	}
out:
	*p_out_size = written;
}
