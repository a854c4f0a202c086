// The JSON validator: a recursive-descent check that a received text is exactly one JSON
// object followed by nothing but blanks, with a message that points at the offending
// place.  The JSON reader (common/json.h) validates every text once when it opens it and
// measures single values with json_parse_value().
#pragma once

#include <cstddef>
#include <cstdint>

/* deepest nesting of arrays and objects that a received text may have */
#define VRL_JSON_MAX_DEPTH 128

/* length of the object (leading blanks included, through its closing brace), 0 when invalid */
size_t vrl_json_validate(const char *start, char **error);

/* length of one value at start, leading blanks included; 0 when invalid */
size_t json_parse_value(const char *start, char **error);

/* The steps of the descent, each the length of what it took at start or 0 when invalid:
 * an object, a string, the literal text (true, false, null).  json_error() puts the
 * message with the place it names into *error (when error is not null) and answers 0. */
size_t json_parse_object(const char *start, char **error);
size_t json_parse_string(const char *start, char **error);
size_t json_parse_literal(const char *start, const char *text, char **error);
size_t json_error(const char *message, const char *ptr, char **error);

/* the blanks JSON allows between tokens, shared with the reader: the test of one
 * character, and the first character at or after p that is no blank */
static inline int json_is_blank(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

static inline const char *json_skip_blanks(const char *p)
{
	while (json_is_blank(*p))
		p++;

	return p;
}

/*
 * Scanning helpers shared with the reader: the first byte at or after p that ends a run
 * of plain string characters.  json_string_run() stops at a quote, a backslash or the
 * terminating zero; json_string_run_checked() also at any control character.
 *
 * With SSE2 sixteen bytes are compared at once.  The loads are aligned, so they never
 * cross into another page; they may read bytes after the terminating zero within the
 * same 16-byte block, which is why address checking is off for these two functions.
 */
#if defined(__SSE2__)
#include <emmintrin.h>

__attribute__((no_sanitize("address"))) static inline const char *json_string_run_mask(const char *p,
		int control)
{
	const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), del = _mm_set1_epi8(0x7f);
	const __m128i below_space = _mm_set1_epi8(0x1f), zero = _mm_setzero_si128();
	unsigned int skip = (unsigned int)((uintptr_t)p & 15);
	const char *block = p - skip;
	unsigned int mask;

	for (mask = ~0U << skip;; block += 16, mask = ~0U)
	{
		__m128i v = _mm_load_si128((const __m128i *)block);
		__m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));

		if (0 != control)
		{
			/* v <= 0x1f as unsigned bytes, or 0x7f */
			stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space));
			stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, del));
		}
		else
			stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, zero));

		mask &= (unsigned int)_mm_movemask_epi8(stop);

		if (0 != mask)
			return block + __builtin_ctz(mask);
	}
}

static inline const char *json_string_run(const char *p)
{
	return json_string_run_mask(p, 0);
}

static inline const char *json_string_run_checked(const char *p)
{
	return json_string_run_mask(p, 1);
}
#else
static inline const char *json_string_run(const char *p)
{
	while ('"' != *p && '\\' != *p && '\0' != *p)
		p++;

	return p;
}

static inline const char *json_string_run_checked(const char *p)
{
	while ('"' != *p && '\\' != *p && (unsigned char)*p >= 0x20 && 0x7f != *p)
		p++;

	return p;
}
#endif
