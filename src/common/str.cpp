// String and text helpers used everywhere: bounded formatting, growable heap texts that
// SQL, JSON and message builders append to, trimming, escaping, UTF-8 handling and a
// few fixed formats.  Allocation goes through the process-heap wrappers.
#include "common/common.h"

#include <iconv.h>

// Builds, measures and rewrites C strings, in caller buffers or in heap texts. Formatters rest on
// one bounded routine that returns the characters stored, not the length wanted, and the growing
// variants read a completely filled buffer as a sign to enlarge it. Appending builders share a
// pointer, an allocated size and an offset, which must be passed on unchanged between calls.
// In-place editors write no faster than they read, so they need no second buffer. UTF-8 checks,
// replacement and log escaping share one validator, while the length helpers look at lead and
// continuation bytes alone.
size_t vrl_vsnprintf(char *str, size_t count, const char *fmt, va_list args)
{
	int written_len = 0;

	if (0 < count)
	{
		// vsnprintf() returns the length it wanted, so it is cut to what fits: 20 characters into
		// a buffer of 8 give 7. A result of count - 1 therefore means "full, perhaps cut".
		if (0 > (written_len = vsnprintf(str, count, fmt, args)))
			written_len = (int)count - 1; /* formatting error: keep what is there */
		else
			written_len = (int)(count - 1 < (size_t)written_len ? count - 1 : (size_t)written_len);

		str[written_len] = '\0';
	}

	return (size_t)written_len;
}

size_t __vrl_vrl_snprintf(char *str, size_t count, const char *fmt, ...)
{
	size_t written_len;
	va_list args;

	va_start(args, fmt);
	written_len = vrl_vsnprintf(str, count, fmt, args);
	va_end(args);

	return written_len;
}

// Returns the number of bytes copied, unlike the BSD strlcpy(), which returns the length of the
// source. "abcdef" into 4 bytes stores "abc" and returns 3; a size of 0 writes nothing.
size_t vrl_strlcpy(char *dst, const char *src, size_t siz)
{
	const char *s = src;

	if (0 != siz)
	{
		while (0 != --siz && '\0' != *s)
			*dst++ = *s++;

		*dst = '\0';
	}

	return (size_t)(s - src);
}

// siz is the size of the whole buffer, not the room left. dst must be terminated within it, or the
// countdown passes 0 and the bound is lost.
void vrl_strlcat(char *dst, const char *src, size_t siz)
{
	while ('\0' != *dst)
	{
		dst++;
		siz--;
	}

	vrl_strlcpy(dst, src, siz);
}

// Like vrl_strlcpy(), but the cut falls before a character that would not fit whole, so the result
// may be shorter than size - 1.
size_t vrl_strlcpy_utf8(char *dst, const char *src, size_t size)
{
	if (0 == size)
		return 0;

	size = vrl_strlen_utf8_nbytes(src, size - 1);
	memcpy(dst, src, size);
	dst[size] = '\0';

	return size;
}

void __vrl_vrl_error(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	fprintf(stderr, "%s [%li]: ", VRL_NULL2STR(progname), (long)getpid());
	vfprintf(stderr, fmt, args);
	fprintf(stderr, "\n");
	fflush(stderr);
	va_end(args);
}

// Appends at *offset and moves it on. src must not point into *str, because growing may move the
// text, and an existing text needs a nonzero *alloc_len, or doubling would not end.
void vrl_strncpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src, size_t n)
{
	size_t len = 0;

	/* the text is sized for n characters; the copy stops at the source's terminator */
	while (len < n && '\0' != src[len])
		len++;

	if (nullptr == *str)
	{
		*alloc_len = n + 1;
		*offset = 0;
		*str = (char *)vrl_malloc(*str, *alloc_len);
	}
	else if (*offset + n >= *alloc_len)
	{
		// Equality also grows, to keep a byte for the terminator: offset 5 plus 4 characters in 8
		// bytes goes to 16.
		while (*offset + n >= *alloc_len)
			*alloc_len *= 2;
		*str = (char *)vrl_realloc(*str, *alloc_len);
	}

	memcpy(*str + *offset, src, len);
	*offset += len;
	(*str)[*offset] = '\0';
}

void vrl_strcpy_alloc(char **str, size_t *alloc_len, size_t *offset, const char *src)
{
	vrl_strncpy_alloc(str, alloc_len, offset, src, strlen(src));
}

void vrl_chrcpy_alloc(char **str, size_t *alloc_len, size_t *offset, char c)
{
	// &c is not a terminated string; the limit of 1 keeps the scan on that byte. A '\0' appends
	// nothing.
	vrl_strncpy_alloc(str, alloc_len, offset, &c, 1);
}

void __vrl_vrl_snprintf_alloc(char **str, size_t *alloc_len, size_t *offset, const char *fmt, ...)
{
	va_list args;
	size_t avail_len, written_len;
retry:
	if (nullptr == *str)
	{
		/* a new text gets exactly the formatted length plus two */
		va_start(args, fmt);
		*alloc_len = (size_t)vsnprintf(nullptr, 0, fmt, args) + 2;
		va_end(args);
		*offset = 0;
		*str = (char *)vrl_malloc(*str, *alloc_len);
	}

	// Includes the byte for the terminator. The two spare bytes of a new text matter here: 10
	// characters get 12 bytes, so 10 written is below 11 and no retry follows.
	avail_len = *alloc_len - *offset;
	va_start(args, fmt);
	written_len = vrl_vsnprintf(*str + *offset, avail_len, fmt, args);
	va_end(args);

	if (written_len == avail_len - 1)
	{
		/* the output filled the space and may have been cut: grow and format again */
		*alloc_len *= 2;
		*str = (char *)vrl_realloc(*str, *alloc_len);

		// *offset has not moved yet, so the next attempt overwrites the cut output. The argument
		// list is restarted there, since formatting uses it up.
		goto retry;
	}

	*offset += written_len;
}

char *vrl_dvsprintf(char *dest, const char *f, va_list args)
{
	char *string = nullptr;
	int n, size = MAX_STRING_LEN >> 1;
	va_list curr;

	while (1)
	{
		string = (char *)vrl_malloc(string, (size_t)size);

		// An argument list can be walked once, so each attempt formats from a fresh copy.
		va_copy(curr, args);
		n = vsnprintf(string, (size_t)size, f, curr);
		va_end(curr);

		if (0 <= n && n < size)
			break;

		/* the library told the length needed, or nothing: grow by half */
		if (-1 < n)
			size = n + 1;
		else
			size = size * 3 / 2 + 1;

		vrl_free(string);
	}

	// The old text is freed after formatting, so dest may itself be one of the arguments.
	vrl_free(dest);

	return string;
}

char *__vrl_vrl_dsprintf(char *dest, const char *f, ...)
{
	char *string;
	va_list args;

	va_start(args, f);
	string = vrl_dvsprintf(dest, f, args);
	va_end(args);

	return string;
}

// Takes over dest and returns the joined text, possibly at a new address. A null src leaves dest
// as it is; a null dest gives a copy of src. src must not lie inside dest, which realloc may move.
char *vrl_strdcat(char *dest, const char *src)
{
	size_t len_dest, len_src;

	if (nullptr == src)
		return dest;

	if (nullptr == dest)
		return vrl_strdup(nullptr, src);

	len_src = strlen(src);
	len_dest = strlen(dest);

	dest = (char *)vrl_realloc(dest, len_dest + len_src + 1);
	memcpy(dest + len_dest, src, len_src);
	dest[len_dest + len_src] = '\0';

	return dest;
}

char *__vrl_vrl_strdcatf(char *dest, const char *f, ...)
{
	char *string, *result;
	va_list args;

	va_start(args, f);
	// Formatted into a text of its own before dest is touched, so dest may appear among the
	// arguments.
	string = vrl_dvsprintf(nullptr, f, args);
	va_end(args);

	result = vrl_strdcat(dest, string);
	vrl_free(string);

	return result;
}

// Counts the matches first to size the result, then copies. Matches do not overlap and inserted
// text is not searched again: "aaa" with "aa" replaced by "b" gives "ba". The caller frees the
// result.
char *string_replace(const char *str, const char *sub_str1, const char *sub_str2)
{
	size_t len1 = strlen(sub_str1), len2 = strlen(sub_str2), count = 0, new_len;
	const char *p, *q;
	char *new_str, *t;

	// An empty pattern matches everywhere without moving forward, so the loops below would not
	// end.
	if (0 == len1)
		return vrl_strdup(nullptr, str);

	for (p = str; nullptr != (q = strstr(p, sub_str1)); p = q + len1)
		count++;

	new_len = strlen(str) - count * len1 + count * len2;
	new_str = (char *)vrl_malloc(nullptr, new_len + 1);

	for (p = str, t = new_str; nullptr != (q = strstr(p, sub_str1)); p = q + len1)
	{
		memcpy(t, p, (size_t)(q - p));
		t += q - p;
		memcpy(t, sub_str2, len2);
		t += len2;
	}
	strcpy(t, p);

	return new_str;
}

// Gives the length without the terminator. It must count by the same rule as
// vrl_dyn_escape_string(), which allocates from it.
size_t vrl_get_escape_string_len(const char *src, const char *charlist)
{
	size_t sz = 0;

	for (; '\0' != *src; src++, sz++)
	{
		if (nullptr != strchr(charlist, *src))
			sz++;
	}

	return sz;
}

// A backslash in the source is doubled only if charlist contains it, so callers that need
// reversible output must list it.
char *vrl_dyn_escape_string(const char *src, const char *charlist)
{
	size_t sz = vrl_get_escape_string_len(src, charlist) + 1;
	char *d, *dst;

	dst = (char *)vrl_malloc(nullptr, sz);

	for (d = dst; '\0' != *src; src++)
	{
		if (nullptr != strchr(charlist, *src))
			*d++ = '\\';
		*d++ = *src;
	}
	*d = '\0';

	return dst;
}

// Prepares text to stand between single quotes, which the caller adds. A quote becomes four
// characters that close the quoting, give an escaped quote and reopen it, so it's needs 3 + 4 + 1
// = 8 bytes with the terminator.
char *vrl_dyn_escape_shell_single_quote(const char *arg)
{
	size_t len = 1;
	const char *pin;
	char *arg_esc, *pout;

	for (pin = arg; '\0' != *pin; pin++)
		len += ('\'' == *pin ? 4 : 1);

	pout = arg_esc = (char *)vrl_malloc(nullptr, len);

	for (pin = arg; '\0' != *pin; pin++)
	{
		if ('\'' == *pin)
		{
			*pout++ = '\'';
			*pout++ = '\\';
			*pout++ = '\'';
			*pout++ = '\'';
		}
		else
			*pout++ = *pin;
	}
	*pout = '\0';

	return arg_esc;
}

char *convert_to_utf8(char *in, size_t in_size, const char *encoding)
{
	iconv_t cd;
	size_t in_size_left, out_size_left, sz, out_alloc;
	char *out, *p, *inbuf;

	// With no encoding, or one iconv does not know, the bytes are returned as an unconverted copy,
	// so the result is not certain to be UTF-8.
	if ('\0' == *encoding || (iconv_t)-1 == (cd = iconv_open("UTF-8", encoding)))
	{
		out = (char *)vrl_malloc(nullptr, in_size + 1);
		memcpy(out, in, in_size);
		out[in_size] = '\0';
		return out;
	}

	out_alloc = in_size + 1;
	p = out = (char *)vrl_malloc(nullptr, out_alloc);
	in_size_left = in_size;
	// One byte is held back from iconv for the terminator.
	out_size_left = out_alloc - 1;
	inbuf = in;

	while ((size_t)(-1) == iconv(cd, &inbuf, &in_size_left, &p, &out_size_left))
	{
		// Only a full output buffer is worth another round. On an invalid or incomplete sequence
		// the text converted so far is returned.
		if (E2BIG != errno)
			break;

		sz = (size_t)(p - out);
		out_alloc += in_size;
		out_size_left += in_size;
		out = (char *)vrl_realloc(out, out_alloc);
		// realloc may have moved the buffer, so the write position is rebuilt from its distance to
		// the start.
		p = out + sz;
	}

	*p = '\0';
	iconv_close(cd);

	return out;
}

// maxline counts bytes, not characters, and must not be 0, as it is a divisor.
char *str_linefeed(const char *src, size_t maxline, const char *delim)
{
	size_t src_size, dst_size, delim_size, left;
	int feeds;
	char *dst, *p_dst;
	const char *p_src;

	if (nullptr == delim)
		delim = "\n";

	src_size = strlen(src);
	delim_size = strlen(delim);

	/* separators go between full lines, never at the end */
	feeds = (int)(src_size / maxline - (0 != src_size % maxline || 0 == src_size ? 0 : 1));

	// The last line, full or not: 10 bytes at 4 a line give 2 separators and 2 bytes left, while 8
	// bytes give 1 separator and 4 left.
	left = src_size - (size_t)feeds * maxline;
	dst_size = src_size + (size_t)feeds * delim_size + 1;

	dst = (char *)vrl_calloc(nullptr, dst_size, sizeof(char));

	p_src = src;
	p_dst = dst;

	while (0 < feeds--)
	{
		memcpy(p_dst, p_src, maxline);
		p_src += maxline;
		p_dst += maxline;

		memcpy(p_dst, delim, delim_size);
		p_dst += delim_size;
	}

	if (0 < left)
	{
		memcpy(p_dst, p_src, left);
		p_dst += left;
	}

	*p_dst = '\0';

	return dst;
}

// Returns a new text with one "?" for each character outside ASCII, or null if a byte cannot start
// a character or the text ends inside one. Continuation bytes are skipped without a check of their
// value.
char *vrl_replace_utf8(const char *text)
{
	int n;
	char *out, *p;

	out = p = (char *)vrl_malloc(nullptr, strlen(text) + 1);

	while ('\0' != *text)
	{
		if (0 == (*text & 0x80))
			n = 1;
		else if (0xc0 == (*text & 0xe0))
			n = 2;
		else if (0xe0 == (*text & 0xf0))
			n = 3;
		else if (0xf0 == (*text & 0xf8))
			n = 4;
		else
			goto bad;

		if (1 == n)
			*p++ = *text++;
		else
		{
			*p++ = '?';

			while (0 != n)
			{
				if ('\0' == *text)
					goto bad;
				n--;
				text++;
			}
		}
	}

	*p = '\0';
	return out;
bad:
	vrl_free(out);
	return nullptr;
}

int vrl_rtrim(char *str, const char *charlist)
{
	char *p;
	int count = 0;

	if (nullptr == str || '\0' == *str)
		return count;

	// p >= str is tested before p is read, which ends the loop when the whole string consists of
	// listed characters.
	for (p = str + strlen(str) - 1; p >= str && nullptr != strchr(charlist, *p); p--)
	{
		*p = '\0';
		count++;
	}

	return count;
}

void vrl_ltrim(char *str, const char *charlist)
{
	char *p;

	if (nullptr == str || '\0' == *str)
		return;

	// The test for the terminator is needed because strchr() also finds '\0' in charlist; without
	// it the scan would leave the string.
	for (p = str; '\0' != *p && nullptr != strchr(charlist, *p); p++)
		;

	if (p == str)
		return;

	memmove(str, p, strlen(p) + 1);
}

void vrl_lrtrim(char *str, const char *charlist)
{
	vrl_rtrim(str, charlist);
	vrl_ltrim(str, charlist);
}

void vrl_remove_chars(char *str, const char *charlist)
{
	char *p;

	if (nullptr == str || nullptr == charlist || '\0' == *str || '\0' == *charlist)
		return;

	// str becomes the write position and cannot overtake p, so kept characters move down over
	// removed ones.
	for (p = str; '\0' != *p; p++)
	{
		if (nullptr == strchr(charlist, *p))
			*str++ = *p;
	}

	*str = '\0';
}

void vrl_trim_str_list(char *list, char delimiter)
{
	/* NB! strchr(..., '\0') finds the terminator, so it counts as a delimiter */
	const char *whitespace = " \t";
	char *out, *in;

	// Edits in place: " a , b c " with a comma becomes "a,b c", blanks inside an element staying.
	// The delimiter must not itself be a blank or tab, or it would be trimmed too.
	out = in = list;

	while ('\0' != *in)
	{
		/* skip leading blanks of the element */
		while ('\0' != *in && nullptr != strchr(whitespace, *in))
			in++;

		/* copy the element up to the delimiter */
		while ('\0' != *in && delimiter != *in)
			*out++ = *in++;

		/* drop the blanks that ended the element */
		while (out > list && nullptr != strchr(whitespace, *(out - 1)))
			out--;

		if (delimiter == *in)
			*out++ = *in++;
	}

	*out = '\0';
}

void del_zeroes(char *s)
{
	int i;

	// The loop below has no lower bound; the point guaranteed here is what stops it. "2.500"
	// becomes "2.5", "10.00" becomes "10", and "100" is left alone.
	if (nullptr == strchr(s, '.'))
		return;

	for (i = (int)strlen(s) - 1;; i--)
	{
		if ('0' == s[i])
		{
			s[i] = '\0';
		}
		else if ('.' == s[i])
		{
			s[i] = '\0';
			break;
		}
		else
			break;
	}
}

void vrl_strlower(char *str)
{
	for (; '\0' != *str; str++)
		*str = (char)tolower((unsigned char)*str);
}

void vrl_strupper(char *str)
{
	for (; '\0' != *str; str++)
		*str = (char)toupper((unsigned char)*str);
}

// Removes a carriage return only directly before a line feed; a lone one stays. Reading str[1] is
// within the string, since str[0] is not the terminator.
void dos2unix(char *str)
{
	char *o = str;

	while ('\0' != *str)
	{
		if ('\r' == str[0] && '\n' == str[1])
			str++;
		*o++ = *str++;
	}
	*o = '\0';
}

/* length of the valid UTF-8 character at p (1 to 4), or 0 when it is not one; *unit is
 * set to the number of bytes one "?" stands for when it is not valid */
static size_t utf8_valid_len(const unsigned char *p, size_t *unit)
{
	size_t len, i;
	unsigned int cp;
	bool never_valid = false;

	if (0x80 > *p)
		return 1;

	if (0xc2 <= *p && 0xdf >= *p)
	{
		len = 2;
		cp = *p & 0x1f;
	}
	else if (0xe0 == (*p & 0xf0))
	{
		len = 3;
		cp = *p & 0x0f;
	}
	else if (0xf0 <= *p && 0xf4 >= *p)
	{
		len = 4;
		cp = *p & 0x07;
	}
	else if (0xc0 == *p || 0xc1 == *p)
	{
		/* overlong two-byte form */
		len = 2;
		cp = 0;
		never_valid = true;
	}
	else if (0xf5 <= *p && 0xf7 >= *p)
	{
		/* always above the highest code point */
		len = 4;
		cp = 0;
		never_valid = true;
	}
	else if (0xf8 <= *p && 0xfb >= *p)
	{
		len = 5;
		cp = 0;
		never_valid = true;
	}
	else if (0xfc == *p || 0xfd == *p)
	{
		len = 6;
		cp = 0;
		never_valid = true;
	}
	else
	{
		/* continuation byte without a lead byte, 0xfe or 0xff */
		*unit = 1;
		return 0;
	}

	for (i = 1; i < len; i++)
	{
		// The terminator is no continuation byte, so a text that ends inside a character stops
		// here and nothing behind it is read. For e2 82 followed by "A" the unit is 2.
		if (0x80 != (p[i] & 0xc0))
		{
			/* cut short: the unit ends before this byte */
			*unit = i;
			return 0;
		}
		cp = (cp << 6) | (p[i] & 0x3f);
	}

	*unit = len;

	// The bytes had the right shape but the value is out of range, as f4 90 80 80 gives 0x110000.
	// The unit covers the full sequence, so it becomes one "?".
	if (never_valid || 0x10ffff < cp)
		return 0;

	/* shortest form and surrogates */
	if ((3 == len && 0x800 > cp) || (4 == len && 0x10000 > cp) || (0xd800 <= cp && 0xdfff >= cp))
		return 0;

	return len;
}

int vrl_is_utf8(const char *text)
{
	const unsigned char *p = (const unsigned char *)text;
	size_t len, unit;

	while ('\0' != *p)
	{
		if (0 == (len = utf8_valid_len(p, &unit)))
			return FAIL;
		p += len;
	}

	return SUCCEED;
}

// Works in place, because a unit is at least one byte and its replacement exactly one, so the text
// can shrink but not grow.
void vrl_replace_invalid_utf8(char *text)
{
	unsigned char *in = (unsigned char *)text, *out = (unsigned char *)text;
	size_t len, unit;

	while ('\0' != *in)
	{
		if (0 != (len = utf8_valid_len(in, &unit)))
		{
			while (0 != len--)
				*out++ = *in++;
		}
		else
		{
			*out++ = '?';
			in += unit;
		}
	}

	*out = '\0';
}

/* the escape of one character of a peer text; 0 when it stays as it is */
static size_t peer_text_escape(const unsigned char *p, size_t len, char *esc, size_t esc_size)
{
	if (0 == len)
		return vrl_snprintf(esc, esc_size, "\\x%02x", *p);

	if (1 == len)
	{
		switch (*p)
		{
			case '\n':
				return vrl_strlcpy(esc, "\\n", esc_size);
			case '\r':
				return vrl_strlcpy(esc, "\\r", esc_size);
			case '\t':
				return vrl_strlcpy(esc, "\\t", esc_size);
			// Doubling the backslash keeps a literal \n typed by the peer distinct from the escape
			// of a real line feed.
			case '\\':
				return vrl_strlcpy(esc, "\\\\", esc_size);
		}

		return 0x20 > *p || 0x7f == *p ? vrl_snprintf(esc, esc_size, "\\x%02x", *p) : 0;
	}

	/* the C1 controls (NEL among them) and the Unicode line and paragraph separators end
	 * a line for some readers of a log as well */
	if ((2 == len && 0xc2 == p[0] && 0xa0 > p[1]) ||
			(3 == len && 0xe2 == p[0] && 0x80 == p[1] && (0xa8 == p[2] || 0xa9 == p[2])))
	{
		size_t n = 0;

		// At most 3 bytes of 4 characters, 12 in total, which fit the caller's 16 byte buffer with
		// the terminator.
		for (size_t i = 0; i < len; i++)
			n += vrl_snprintf(esc + n, esc_size - n, "\\x%02x", p[i]);

		return n;
	}

	return 0;
}

// Fills buf with a one-line form of the text and returns buf. max_len limits the input bytes, not
// the output; a character that starts before the limit is taken whole.
const char *vrl_log_peer_text(const char *text, size_t max_len, char *buf, size_t buf_len)
{
	const unsigned char *in = (const unsigned char *)text;
	size_t out = 0;

	if (0 == buf_len)
		return buf;

	while ('\0' != *in && (size_t)(in - (const unsigned char *)text) < max_len)
	{
		char esc[16];
		size_t unit, len = utf8_valid_len(in, &unit), esc_len, n;

		/* an invalid byte is written as an escape of its own; a character stays whole */
		n = (0 == len ? 1 : len);

		if (0 == (esc_len = peer_text_escape(in, len, esc, sizeof(esc))))
		{
			memcpy(esc, in, n);
			esc_len = n;
		}

		/* room for the character, "..." and the terminator */
		if (out + esc_len + 4 > buf_len)
			break;

		memcpy(buf + out, esc, esc_len);
		out += esc_len;
		in += n;
	}

	// Reached with text left over, by either limit. The room kept in the loop makes the dots fit:
	// a buffer of 8 takes 4 plain characters, "..." and the terminator. Buffers under 4 bytes get
	// no dots.
	if ('\0' != *in && out + 4 <= buf_len)
	{
		memcpy(buf + out, "...", 3);
		out += 3;
	}

	buf[out] = '\0';

	return buf;
}

// Replaces the bytes from l to *r, both included, and sets *r to the last byte of the new value
// when the length changes. In "a{X}b", l 1 and *r 3 with a 6-byte value give *r 6. *data must be
// heap memory, as it may be reallocated.
void vrl_replace_string(char **data, size_t l, size_t *r, const char *value)
{
	size_t sz_data, sz_block, sz_value;
	char *src, *dst;

	sz_value = strlen(value);
	sz_block = *r - l + 1;

	if (sz_value != sz_block)
	{
		sz_data = *r + strlen(*data + *r);
		sz_data += sz_value - sz_block;

		// Grown before the tail moves up; a shorter value keeps the old allocation, whose tail is
		// still needed at this point.
		if (sz_value > sz_block)
			*data = (char *)vrl_realloc(*data, sz_data + 1);

		src = *data + l + sz_block;
		dst = *data + l + sz_value;

		memmove(dst, src, sz_data - l - sz_value + 1);

		*r = l + sz_value - 1;
	}

	memcpy(&(*data)[l], value, sz_value);
}

// Two nulls are equal, but a single null s1 counts as greater, the reverse of vrl_strcmp_null().
int vrl_strncasecmp(const char *s1, const char *s2, size_t n)
{
	if (nullptr == s1 && nullptr == s2)
		return 0;

	if (nullptr == s1)
		return 1;

	if (nullptr == s2)
		return -1;

	while (0 != n && '\0' != *s1 && '\0' != *s2 &&
			tolower((unsigned char)*s1) == tolower((unsigned char)*s2))
	{
		s1++;
		s2++;
		n--;
	}

	return 0 == n ? 0 : tolower((unsigned char)*s1) - tolower((unsigned char)*s2);
}

char *vrl_strcasestr(const char *haystack, const char *needle)
{
	size_t sz_h, sz_n;
	const char *p;

	if (nullptr == needle || '\0' == *needle)
		return (char *)haystack;

	if (nullptr == haystack || '\0' == *haystack)
		return nullptr;

	sz_h = strlen(haystack);
	sz_n = strlen(needle);
	// Without this the unsigned difference in the loop bound would wrap for a needle longer than
	// the text.
	if (sz_h < sz_n)
		return nullptr;

	for (p = haystack; p <= &haystack[sz_h - sz_n]; p++)
	{
		if (0 == vrl_strncasecmp(p, needle, sz_n))
			return (char *)p;
	}

	return nullptr;
}

// Gives the index of the first difference, "abc" and "abd" giving 2, or FAIL when the strings are
// equal.
int vrl_mismatch(const char *s1, const char *s2)
{
	int i = 0;

	while (s1[i] == s2[i])
	{
		if ('\0' == s1[i++])
			return FAIL;
	}

	return i;
}

// Compares keys up to the parameters: "a.b[1]" matches "a.b", while "a.b" and "a.bc" differ. Both
// must end or reach "[" where the loop stops.
int cmp_key_id(const char *key_1, const char *key_2)
{
	const char *p, *q;

	for (p = key_1, q = key_2; *p == *q && '\0' != *q && '[' != *q; p++, q++)
		;

	return ('\0' == *p || '[' == *p) && ('\0' == *q || '[' == *q) ? SUCCEED : FAIL;
}

int vrl_strcmp_null(const char *s1, const char *s2)
{
	if (nullptr == s1)
		return nullptr == s2 ? 0 : -1;

	if (nullptr == s2)
		return 1;

	return strcmp(s1, s2);
}

int is_ascii_string(const char *str)
{
	while ('\0' != *str)
	{
		if (0 != ((1 << 7) & *str))
			return FAIL;
		str++;
	}

	return SUCCEED;
}

// Counts bytes that are not continuation bytes, which equals the number of characters if the text
// is valid UTF-8.
size_t vrl_strlen_utf8(const char *text)
{
	size_t n = 0;

	while ('\0' != *text)
	{
		if (0x80 != (*text++ & 0xc0))
			n++;
	}

	return n;
}

size_t vrl_utf8_char_len(const char *text)
{
	unsigned char c = (unsigned char)*text;

	if (0 == (c & 0x80))
		return 1;
	else if (0xc0 == (c & 0xe0))
		return 2;
	else if (0xe0 == (c & 0xf0))
		return 3;
	else if (0xf0 == (c & 0xf8))
		return 4;

	return 0;
}

// Returns bytes, not characters: the length of the first utf8_maxlen characters. It stops early at
// a byte that cannot start one.
size_t vrl_strlen_utf8_nchars(const char *text, size_t utf8_maxlen)
{
	size_t sz = 0, csz, i;
	const char *next;

	while ('\0' != *text && 0 < utf8_maxlen)
	{
		if (0 == (csz = vrl_utf8_char_len(text)))
			break;

		/* a character that the end of the text cuts off is not counted */
		for (next = text, i = 0; i < csz; i++, next++)
		{
			if ('\0' == *next)
				return sz;
		}

		text = next;
		sz += csz;
		utf8_maxlen--;
	}

	return sz;
}

size_t vrl_strlen_utf8_nbytes(const char *text, size_t maxlen)
{
	size_t sz;

	sz = strlen(text);

	if (sz > maxlen)
	{
		// text[sz] is the first byte dropped; if it continues a character, the cut moves back to
		// that character's lead byte. For 61 c3 a9 with maxlen 2 the result is 1.
		sz = maxlen;

		/* back over continuation bytes so no character is split */
		while (0 < sz && 0x80 == (text[sz] & 0xc0))
			sz--;
	}

	return sz;
}

char vrl_num2hex(unsigned char c)
{
	if (c >= 10)
		return (char)(c + 0x57); /* a .. f */
	else
		return (char)(c + 0x30); /* 0 .. 9 */
}

// Expects 0 to 9 or lower-case a to f, as vrl_num2hex() writes them; other characters are not
// rejected.
unsigned char vrl_hex2num(char c)
{
	int res;

	if (c >= 'a')
		res = c - 'a' + 10;
	else
		res = c - '0';

	return (unsigned char)res;
}

// Seconds are dropped: 90061 gives "1d 1h 1m" and 45 gives "0m". Hours are shown whenever days
// are, so 86400 gives "1d 0h 0m". The static buffer is overwritten by the next call.
const char *vrl_age2str(int age)
{
	static char buffer[32];
	size_t offset = 0;
	int days, hours, minutes;

	days = (int)((double)age / SEC_PER_DAY);
	hours = (int)((double)(age - days * SEC_PER_DAY) / SEC_PER_HOUR);
	minutes = (int)((double)(age - days * SEC_PER_DAY - hours * SEC_PER_HOUR) / SEC_PER_MIN);

	if (0 != days)
		offset += vrl_snprintf(buffer + offset, sizeof(buffer) - offset, "%dd ", days);

	if (0 != days || 0 != hours)
		offset += vrl_snprintf(buffer + offset, sizeof(buffer) - offset, "%dh ", hours);

	vrl_snprintf(buffer + offset, sizeof(buffer) - offset, "%dm", minutes);

	return buffer;
}

// Local time as year.month.day in a static buffer that the next call overwrites; empty if the time
// cannot be converted.
const char *vrl_date2str(time_t date)
{
	static char buffer[11];
	struct tm tm_buf, *tm;

	if (nullptr == (tm = localtime_r(&date, &tm_buf)))
	{
		buffer[0] = '\0';
		return buffer;
	}

	vrl_snprintf(buffer, sizeof(buffer), "%.4d.%.2d.%.2d", tm->tm_year + 1900, tm->tm_mon + 1,
			tm->tm_mday);

	return buffer;
}

const char *vrl_time2str(time_t time)
{
	static char buffer[9];
	struct tm tm_buf, *tm;

	if (nullptr == (tm = localtime_r(&time, &tm_buf)))
	{
		buffer[0] = '\0';
		return buffer;
	}

	vrl_snprintf(buffer, sizeof(buffer), "%.2d:%.2d:%.2d", tm->tm_hour, tm->tm_min, tm->tm_sec);

	return buffer;
}

void vrl_strarr_init(char ***arr)
{
	*arr = (char **)vrl_malloc(*arr, sizeof(char *));
	**arr = nullptr;
}

// The array carries no length, so its end is found by scanning to the null entry. Room is made for
// the entries present, the new copy and a new null, hence i + 2.
void vrl_strarr_add(char ***arr, const char *entry)
{
	int i;

	for (i = 0; nullptr != (*arr)[i]; i++)
		;

	*arr = (char **)vrl_realloc(*arr, sizeof(char *) * ((size_t)i + 2));

	(*arr)[i] = vrl_strdup((*arr)[i], entry);
	(*arr)[++i] = nullptr;
}

// Needs the closing null that vrl_strarr_init() and vrl_strarr_add() maintain. The caller's own
// pointer is not changed and must not be used afterwards.
void vrl_strarr_free(char **arr)
{
	char **p;

	for (p = arr; nullptr != *p; p++)
		vrl_free(*p);
	vrl_free(arr);
}
