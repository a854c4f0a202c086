// The JSON builder and reader.  The builder writes every message the server sends: its
// text is complete after each call, later items are inserted before the closing
// bracket of the innermost open container.  The reader walks received texts in place
// (nothing becomes a tree): a window is validated once when opened and values are
// decoded into the caller's buffers only when asked for.
#include "common/common.h"
#include "common/json.h"
#include "common/json_parser.h"

#include <initializer_list>

/* the last error of the reader (and of the builder's close), per process */
#define VRL_JSON_STRERROR_LEN 255
static char json_strerror_message[VRL_JSON_STRERROR_LEN];

const char *vrl_json_strerror(void)
{
	return json_strerror_message;
}

void __vrl_vrl_set_json_strerror(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vrl_vsnprintf(json_strerror_message, sizeof(json_strerror_message), fmt, args);
	va_end(args);
}

/*
 * Outside strings the walks over a window look only at quotes, brackets and commas;
 * everything else is skipped by one table lookup per byte.  The terminating zero is in
 * the table too, so no scan runs past the text.  Runs inside strings are skipped by
 * json_string_run() of the validator.
 */
struct json_struct_chars
{
	unsigned char c[256];

	constexpr json_struct_chars() : c()
	{
		for (unsigned char ch : {'"', '[', ']', '{', '}', ',', '\0'})
			c[ch] = 1;
	}
};

static constexpr json_struct_chars json_struct;

static inline const char *json_skip_plain(const char *p)
{
	while (0 == json_struct.c[(unsigned char)*p])
		p++;

	return p;
}

/* the closing quote of the string whose opening quote is at p, null at the end of the text */
static inline const char *json_string_end(const char *p)
{
	for (p++;; p++)
	{
		p = json_string_run(p);

		if ('"' == *p)
			return p;

		if ('\0' == *p || '\0' == *++p)
			return nullptr;
	}
}

/******************************************************************************
 * builder                                                                    *
 ******************************************************************************/

/* escaped length of every byte: 1 plain, 2 for a short escape, 6 for \u00XX */
static const unsigned char json_escape_len[256] = {
	/* 0x00 */ 1, 6, 6, 6, 6, 6, 6, 6, 2, 2, 2, 6, 2, 2, 6, 6,
	/* 0x10 */ 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
	/* 0x20 */ 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0x30 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0x40 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0x50 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1,
	/* 0x60 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0x70 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6,
	/* 0x80 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0x90 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0xa0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0xb0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0xc0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0xd0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0xe0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	/* 0xf0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

static void __vrl_json_realloc(vrl_json_t *j, size_t needed)
{
	size_t allocated;

	if (nullptr == j->buffer)
	{
		if (needed > sizeof(j->buf_stat))
		{
			j->buffer = (char *)vrl_malloc(nullptr, needed);
			j->buffer_allocated = needed;
		}
		else
		{
			j->buffer = j->buf_stat;
			j->buffer_allocated = sizeof(j->buf_stat);
		}

		return;
	}

	if (needed <= j->buffer_allocated)
		return;

	allocated = j->buffer_allocated;

	while (needed > allocated)
		allocated = (0 == allocated ? 1024 : allocated * 2);

	if (j->buffer == j->buf_stat)
	{
		j->buffer = (char *)vrl_malloc(nullptr, allocated);
		memcpy(j->buffer, j->buf_stat, sizeof(j->buf_stat));
	}
	else
		j->buffer = (char *)vrl_realloc(j->buffer, allocated);

	j->buffer_allocated = allocated;
}

void vrl_json_init(vrl_json_t *j, size_t allocate)
{
	j->buffer = nullptr;
	j->buffer_allocated = 0;
	__vrl_json_realloc(j, allocate);
	vrl_json_clean(j);
}

void vrl_json_clean(vrl_json_t *j)
{
	j->buffer[0] = '{';
	j->buffer[1] = '}';
	j->buffer[2] = '\0';
	j->buffer_offset = 1;
	j->buffer_size = 2;
	j->status = VRL_JSON_STATUS_FIRST;
	j->level = 1;
}

void vrl_json_free(vrl_json_t *j)
{
	if (j->buffer != j->buf_stat)
		vrl_free(j->buffer);

	j->buffer = nullptr;
	j->buffer_allocated = 0;
}

static size_t __vrl_json_stringsize(const char *string, vrl_json_type_t type)
{
	size_t len = 0;

	if (nullptr == string)
		return 4;	/* null */

	for (const unsigned char *p = (const unsigned char *)string; '\0' != *p; p++)
		len += json_escape_len[*p];

	return VRL_JSON_VALUE_STRING == type ? len + 2 : len;
}

static char *__vrl_json_insstring(char *p, const char *string, vrl_json_type_t type)
{
	static const char hex[] = "0123456789abcdef";

	if (nullptr == string)
	{
		memcpy(p, "null", 4);
		return p + 4;
	}

	if (VRL_JSON_VALUE_STRING == type)
		*p++ = '"';

	for (const unsigned char *s = (const unsigned char *)string; '\0' != *s; s++)
	{
		unsigned char c = *s;

		if (1 == json_escape_len[c])
		{
			*p++ = (char)c;
			continue;
		}

		*p++ = '\\';

		switch (c)
		{
			case '"':
				*p++ = '"';
				break;
			case '\\':
				*p++ = '\\';
				break;
			case '\b':
				*p++ = 'b';
				break;
			case '\f':
				*p++ = 'f';
				break;
			case '\n':
				*p++ = 'n';
				break;
			case '\r':
				*p++ = 'r';
				break;
			case '\t':
				*p++ = 't';
				break;
			default:
				*p++ = 'u';
				*p++ = '0';
				*p++ = '0';
				*p++ = hex[c >> 4];
				*p++ = hex[c & 0x0f];
		}
	}

	if (VRL_JSON_VALUE_STRING == type)
		*p++ = '"';

	return p;
}

/* makes room for len bytes at the insertion point and returns where they go */
static char *json_open_gap(vrl_json_t *j, size_t len)
{
	char *p;

	__vrl_json_realloc(j, j->buffer_size + len + 1);

	p = j->buffer + j->buffer_offset;
	memmove(p + len, p, j->buffer_size - j->buffer_offset + 1);

	return p;
}

static void __vrl_json_addobject(vrl_json_t *j, const char *name, int object)
{
	size_t len = 2;
	char *p;

	if (VRL_JSON_STATUS_NEXT == j->status)
		len++;

	if (nullptr != name)
		len += __vrl_json_stringsize(name, VRL_JSON_VALUE_STRING) + 1;

	p = json_open_gap(j, len);

	if (VRL_JSON_STATUS_NEXT == j->status)
		*p++ = ',';

	if (nullptr != name)
	{
		p = __vrl_json_insstring(p, name, VRL_JSON_VALUE_STRING);
		*p++ = ':';
	}

	*p++ = (0 != object ? '{' : '[');
	*p = (0 != object ? '}' : ']');

	j->buffer_offset = (size_t)(p - j->buffer);
	j->buffer_size += len;
	j->level++;
	j->status = VRL_JSON_STATUS_FIRST;
}

void vrl_json_addobject(vrl_json_t *j, const char *name)
{
	__vrl_json_addobject(j, name, 1);
}

void vrl_json_addarray(vrl_json_t *j, const char *name)
{
	__vrl_json_addobject(j, name, 0);
}

void vrl_json_addstring(vrl_json_t *j, const char *name, const char *string, vrl_json_type_t type)
{
	size_t len;
	char *p;

	len = __vrl_json_stringsize(string, type);

	if (VRL_JSON_STATUS_NEXT == j->status)
		len++;

	if (nullptr != name)
		len += __vrl_json_stringsize(name, VRL_JSON_VALUE_STRING) + 1;

	p = json_open_gap(j, len);

	if (VRL_JSON_STATUS_NEXT == j->status)
		*p++ = ',';

	if (nullptr != name)
	{
		p = __vrl_json_insstring(p, name, VRL_JSON_VALUE_STRING);
		*p++ = ':';
	}

	p = __vrl_json_insstring(p, string, type);

	j->buffer_offset = (size_t)(p - j->buffer);
	j->buffer_size += len;
	j->status = VRL_JSON_STATUS_NEXT;
}

void vrl_json_adduint64(vrl_json_t *j, const char *name, uint64_t value)
{
	char buffer[32];

	vrl_snprintf(buffer, sizeof(buffer), VRL_FS_UI64, value);
	vrl_json_addstring(j, name, buffer, VRL_JSON_VALUE_NUMBER);
}

int vrl_json_close(vrl_json_t *j)
{
	if (1 == j->level)
	{
		vrl_set_json_strerror("cannot close top level object");
		return FAIL;
	}

	j->level--;
	j->buffer_offset++;
	j->status = VRL_JSON_STATUS_NEXT;

	return SUCCEED;
}

/******************************************************************************
 * reader                                                                     *
 ******************************************************************************/

int vrl_json_open(const char *buffer, vrl_json_parse_t *jp)
{
	char *error = nullptr;
	size_t len;

	buffer = json_skip_blanks(buffer);

	if ('\0' == *buffer)
		return FAIL;

	if (0 == (len = vrl_json_validate(buffer, &error)))
	{
		if (nullptr != error)
		{
			vrl_set_json_strerror("cannot parse as a valid JSON object: %s", error);
			vrl_free(error);
		}
		else
			vrl_set_json_strerror("cannot parse as a valid JSON object \"%.64s\"", buffer);

		return FAIL;
	}

	jp->start = buffer;
	jp->end = buffer + len - 1;

	return SUCCEED;
}

const char *vrl_json_next(const vrl_json_parse_t *jp, const char *p)
{
	int depth = 0;

	if (jp->end - jp->start == 1)
		return nullptr;

	if (nullptr == p)
	{
		p = json_skip_blanks(jp->start + 1);

		return p < jp->end ? p : nullptr;
	}

	/* the window ends with a bracket, so every run stops at the end at the latest */
	for (;; p++)
	{
		p = json_skip_plain(p);

		if (p >= jp->end)
			return nullptr;

		switch (*p)
		{
			case '"':
				if (nullptr == (p = json_string_end(p)) || p >= jp->end)
					return nullptr;
				break;
			case '[':
			case '{':
				depth++;
				break;
			case ']':
			case '}':
				if (0 == depth)
					return nullptr;
				depth--;
				break;
			case ',':
				if (0 == depth)
				{
					p = json_skip_blanks(p + 1);

					return p < jp->end ? p : nullptr;
				}
				break;
			default:
				return nullptr;	/* the end of the text */
		}
	}
}

int vrl_json_brackets_open(const char *p, vrl_json_parse_t *jp)
{
	const char *q = p;
	int depth = 0;

	if ('{' != *p && '[' != *p)
		goto error;

	for (;; q++)
	{
		q = json_skip_plain(q);

		switch (*q)
		{
			case '\0':
				goto error;
			case '"':
				if (nullptr == (q = json_string_end(q)))
					goto error;
				break;
			case '[':
			case '{':
				depth++;
				break;
			case ']':
			case '}':
				if (0 == --depth)
				{
					if (('{' == *p && '}' != *q) || ('[' == *p && ']' != *q))
						goto error;

					jp->start = p;
					jp->end = q;

					return SUCCEED;
				}
				break;
		}
	}
error:
	vrl_set_json_strerror("Can't open JSON object or array \"%.64s\"", p);

	return FAIL;
}

vrl_json_type_t __vrl_json_type(const char *p)
{
	switch (*p)
	{
		case '"':
			return VRL_JSON_VALUE_STRING;
		case '-':
		case '0':
		case '1':
		case '2':
		case '3':
		case '4':
		case '5':
		case '6':
		case '7':
		case '8':
		case '9':
			return VRL_JSON_VALUE_NUMBER;
		case '[':
			return VRL_JSON_VALUE_ARRAY;
		case '{':
			return VRL_JSON_VALUE_OBJECT;
		case 'n':
			if ('u' == p[1] && 'l' == p[2] && 'l' == p[3])
				return VRL_JSON_VALUE_NULL;
			break;
	}

	vrl_set_json_strerror("Invalid type of JSON value \"%.64s\"", p);

	return VRL_JSON_VALUE_UNKNOWN;
}

static int json_hex4(const char *p, unsigned int *value)
{
	unsigned int v = 0;

	for (int i = 0; i < 4; i++)
	{
		char c = p[i];

		v <<= 4;

		if ('0' <= c && c <= '9')
			v |= (unsigned int)(c - '0');
		else if ('a' <= c && c <= 'f')
			v |= (unsigned int)(c - 'a' + 10);
		else if ('A' <= c && c <= 'F')
			v |= (unsigned int)(c - 'A' + 10);
		else
			return FAIL;
	}

	*value = v;

	return SUCCEED;
}

/*
 * Decodes the \uXXXX escape whose "u" is at *p into a code point and moves *p to the
 * last character consumed.  A high surrogate followed by an escaped low surrogate makes
 * one code point; an unpaired surrogate becomes the replacement character U+FFFD.
 */
static unsigned int json_decode_unicode(const char **p)
{
	unsigned int cp, low;

	if (SUCCEED != json_hex4(*p + 1, &cp))
	{
		THIS_SHOULD_NEVER_HAPPEN;	/* the validator lets no such escape through */
		return 0xfffd;
	}

	*p += 4;

	if (0xd800 <= cp && cp <= 0xdbff)
	{
		if ('\\' == (*p)[1] && 'u' == (*p)[2] && SUCCEED == json_hex4(*p + 3, &low) && 0xdc00 <= low &&
				low <= 0xdfff)
		{
			*p += 6;
			return 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
		}

		return 0xfffd;
	}

	if (0xdc00 <= cp && cp <= 0xdfff)
		return 0xfffd;

	return cp;
}

static size_t json_utf8_encode(unsigned int cp, char *out)
{
	if (cp < 0x80)
	{
		out[0] = (char)cp;
		return 1;
	}

	if (cp < 0x800)
	{
		out[0] = (char)(0xc0 | (cp >> 6));
		out[1] = (char)(0x80 | (cp & 0x3f));
		return 2;
	}

	if (cp < 0x10000)
	{
		out[0] = (char)(0xe0 | (cp >> 12));
		out[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
		out[2] = (char)(0x80 | (cp & 0x3f));
		return 3;
	}

	out[0] = (char)(0xf0 | (cp >> 18));
	out[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
	out[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
	out[3] = (char)(0x80 | (cp & 0x3f));
	return 4;
}

/*
 * Unescapes the string whose opening quote is at p into out (size bytes, terminated).
 * Returns the position after the closing quote, or null when the value does not fit.
 * Escaped code points are written as UTF-8; an escaped zero writes nothing.
 */
static const char *vrl_json_copy_string(const char *p, char *out, size_t size)
{
	char *end;

	if (0 == size)
		return nullptr;

	end = out + size - 1;	/* the terminating zero always fits */

	for (p++; '"' != *p; p++)
	{
		if ('\\' != *p)
		{
			const char *run = json_string_run(p);
			size_t n = (size_t)(run - p);

			if ('\0' == *run || (size_t)(end - out) < n)
				return nullptr;

			memcpy(out, p, n);
			out += n;
			p = run - 1;
			continue;
		}

		if (out >= end)
			return nullptr;

		switch (*++p)
		{
			case '"':
			case '/':
			case '\\':
				*out++ = *p;
				break;
			case 'b':
				*out++ = '\b';
				break;
			case 'f':
				*out++ = '\f';
				break;
			case 'n':
				*out++ = '\n';
				break;
			case 'r':
				*out++ = '\r';
				break;
			case 't':
				*out++ = '\t';
				break;
			case 'u':
			{
				char utf8[4];
				unsigned int cp = json_decode_unicode(&p);
				size_t n;

				if (0 == cp)
					break;

				n = json_utf8_encode(cp, utf8);

				if ((size_t)(end - out) < n)
					return nullptr;

				memcpy(out, utf8, n);
				out += n;
				break;
			}
			case '\0':
				THIS_SHOULD_NEVER_HAPPEN;
				return nullptr;
			default:
				THIS_SHOULD_NEVER_HAPPEN;
				*out++ = *p;
		}
	}

	*out = '\0';

	return p + 1;
}

/* decodes a string or number whose length in the text is len */
static const char *json_decode_measured(const char *p, vrl_json_type_t type, size_t len, char *string, size_t size)
{
	if (VRL_JSON_VALUE_NUMBER == type)
	{
		size_t n = (len < size ? len : size - 1);

		memcpy(string, p, n);
		string[n] = '\0';

		return p + len;
	}

	return vrl_json_copy_string(p, string, size);
}

const char *vrl_json_decodevalue(const char *p, char *string, size_t size, int *is_null)
{
	vrl_json_type_t type;
	size_t len;

	switch (type = __vrl_json_type(p))
	{
		case VRL_JSON_VALUE_STRING:
		case VRL_JSON_VALUE_NUMBER:
			if (nullptr != is_null)
				*is_null = 0;

			if (0 == size || 0 == (len = json_parse_value(p, nullptr)))
				return nullptr;

			return json_decode_measured(p, type, len, string, size);
		case VRL_JSON_VALUE_NULL:
			if (nullptr != is_null)
				*is_null = 1;

			if (0 < size)
				*string = '\0';

			return p + 4;
		default:
			return nullptr;
	}
}

const char *vrl_json_decodevalue_dyn(const char *p, char **string, size_t *string_alloc, int *is_null)
{
	vrl_json_type_t type;
	size_t len;

	switch (type = __vrl_json_type(p))
	{
		case VRL_JSON_VALUE_STRING:
		case VRL_JSON_VALUE_NUMBER:
			if (nullptr != is_null)
				*is_null = 0;

			if (0 == (len = json_parse_value(p, nullptr)))
				return nullptr;

			/* the decoded text is never longer than its form in the message */
			if (nullptr == *string || *string_alloc <= len)
			{
				*string_alloc = len + 1;
				*string = (char *)vrl_realloc(*string, *string_alloc);
			}

			return json_decode_measured(p, type, len, *string, *string_alloc);
		case VRL_JSON_VALUE_NULL:
			if (nullptr != is_null)
				*is_null = 1;

			if (nullptr == *string)
			{
				*string_alloc = 1;
				*string = (char *)vrl_malloc(nullptr, *string_alloc);
			}

			**string = '\0';

			return p + 4;
		default:
			return nullptr;
	}
}

const char *vrl_json_pair_next(const vrl_json_parse_t *jp, const char *p, char *name, size_t len)
{
	if (nullptr == (p = vrl_json_next(jp, p)))
		return nullptr;

	if ('"' != *p)
	{
		(void)__vrl_json_type(p);	/* records the error of an unknown start */
		return nullptr;
	}

	if (nullptr == (p = vrl_json_copy_string(p, name, len)))
		return nullptr;

	p = json_skip_blanks(p);

	if (':' != *p)
		return nullptr;

	return json_skip_blanks(p + 1);
}

const char *vrl_json_pair_by_name(const vrl_json_parse_t *jp, const char *name)
{
	char buffer[MAX_STRING_LEN];
	const char *p = nullptr;

	while (nullptr != (p = vrl_json_pair_next(jp, p, buffer, sizeof(buffer))))
	{
		if (0 == strcmp(name, buffer))
			return p;
	}

	vrl_set_json_strerror("Can't find pair with name \"%s\"", name);

	return nullptr;
}

int vrl_json_brackets_by_name(const vrl_json_parse_t *jp, const char *name, vrl_json_parse_t *out)
{
	const char *p;

	if (nullptr == (p = vrl_json_pair_by_name(jp, name)))
		return FAIL;

	return vrl_json_brackets_open(p, out);
}

int vrl_json_value_by_name(const vrl_json_parse_t *jp, const char *name, char *string, size_t len)
{
	const char *p;

	if (nullptr == (p = vrl_json_pair_by_name(jp, name)))
		return FAIL;

	if (nullptr == vrl_json_decodevalue(p, string, len, nullptr))
		return FAIL;

	return SUCCEED;
}

int vrl_json_value_by_name_dyn(const vrl_json_parse_t *jp, const char *name, char **string, size_t *string_alloc)
{
	const char *p;

	if (nullptr == (p = vrl_json_pair_by_name(jp, name)))
		return FAIL;

	if (nullptr == vrl_json_decodevalue_dyn(p, string, string_alloc, nullptr))
		return FAIL;

	return SUCCEED;
}

const char *vrl_json_next_value(const vrl_json_parse_t *jp, const char *p, char *string, size_t len, int *is_null)
{
	if (nullptr == (p = vrl_json_next(jp, p)))
		return nullptr;

	return vrl_json_decodevalue(p, string, len, is_null);
}

const char *vrl_json_next_value_dyn(const vrl_json_parse_t *jp, const char *p, char **string, size_t *string_alloc,
		int *is_null)
{
	if (nullptr == (p = vrl_json_next(jp, p)))
		return nullptr;

	return vrl_json_decodevalue_dyn(p, string, string_alloc, is_null);
}

int vrl_json_count(const vrl_json_parse_t *jp)
{
	int num = 0;
	const char *p = nullptr;

	while (nullptr != (p = vrl_json_next(jp, p)))
		num++;

	return num;
}

int vrl_json_object_is_empty(const vrl_json_parse_t *jp)
{
	return jp->end - jp->start > 1 ? FAIL : SUCCEED;
}
