// The JSON validator.  Every JSON text the server receives (sender, agent and proxy
// data, front-end requests, discovery values) is checked here once before the reader
// walks it.  The descent builds nothing: it returns the length accepted, or 0 with one
// message "<what> at: '<rest of the text>'".  Nesting is bounded so that a hostile
// message cannot exhaust the stack of a worker.
#include "common/common.h"
#include "common/json_parser.h"

static inline int json_is_digit(char c)
{
	// Plain range comparisons do not depend on the locale and are safe for negative char values.
	return '0' <= c && c <= '9';
}

static inline int json_is_hex(char c)
{
	return json_is_digit(c) || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

size_t json_error(const char *message, const char *ptr, char **error)
{
	if (nullptr != error)
	{
		// Callers pass a null ptr when the text has ended and there is nothing left to quote.
		if (nullptr != ptr)
			*error = vrl_dsprintf(*error, "%s at: '%s'", message, ptr);
		else
			*error = vrl_strdup(*error, message);
	}

	return 0;
}

// The caller must have seen the opening quote at start, as it is stepped over unchecked. The
// length counts both quotes, so "ab" in quotes gives 4.
size_t json_parse_string(const char *start, char **error)
{
	const char *ptr = start + 1;	/* after the opening quote */

	for (;;)
	{
		unsigned char c = (unsigned char)*ptr;

		/* the common case first: a run of plain characters */
		ptr = json_string_run_checked(ptr);
		c = (unsigned char)*ptr;

		// The run can stop only at a quote, a backslash, the terminating zero, another control
		// character or 0x7f. Zero is tested before the general control character case to get its
		// own message.
		if ('"' == c)
			return (size_t)(ptr - start) + 1;

		if ('\0' == c)
			return json_error("unexpected end of string data", nullptr, error);

		if ('\\' == c)
		{
			// Keeps the place of the backslash, so that the message shows the whole escape
			// sequence.
			const char *escape = ptr++;

			switch (*ptr)
			{
				case '"':
				case '/':
				case '\\':
				case 'b':
				case 'f':
				case 'n':
				case 'r':
				case 't':
					break;
				case 'u':
					for (int i = 0; i < 4; i++)
					{
						// The terminating zero is not a hex digit, so a cut-off sequence fails
						// here before anything past the end is read. After four digits ptr is on
						// the last one, and the shared increment below steps past it.
						if (!json_is_hex(*++ptr))
							return json_error("invalid escape sequence in string", escape, error);
					}
					break;
				case '\0':
					return json_error("invalid escape sequence in string", escape, error);
				default:
					return json_error("invalid escape sequence in string data", escape, error);
			}

			ptr++;
			continue;
		}

		return json_error("invalid control character in string data", ptr, error);
	}
}

static size_t json_parse_number(const char *start, char **error)
{
	const char *ptr = start;
	const char *digits;

	if ('-' == *ptr)
		ptr++;

	// Marks the integer part after the sign, so -01 is refused just like 01, while 0 and -0.5
	// pass. A lone minus leaves no digits and fails too.
	digits = ptr;

	while (json_is_digit(*ptr))
		ptr++;

	/* at least one digit before the point, and no leading zero of a longer integer part */
	if (ptr == digits || ('0' == *digits && 1 < ptr - digits))
		return json_error("invalid numeric value format", start, error);

	if ('.' == *ptr)
	{
		ptr++;

		while (json_is_digit(*ptr))
			ptr++;
	}

	if ('e' == *ptr || 'E' == *ptr)
	{
		ptr++;

		if ('-' == *ptr || '+' == *ptr)
			ptr++;

		if ('\0' == *ptr)
			return json_error("unexpected end of numeric value", nullptr, error);

		if (!json_is_digit(*ptr))
			return json_error("invalid power value of number in E notation", ptr, error);

		while (json_is_digit(*ptr))
			ptr++;
	}

	// Whatever follows the number is left to the caller: 12x gives 2 here, and the enclosing array
	// or object then fails on the x.
	return (size_t)(ptr - start);
}

size_t json_parse_literal(const char *start, const char *text, char **error)
{
	const char *ptr = start;

	while ('\0' != *text)
	{
		if (*ptr != *text)
			return json_error("invalid literal value", start, error);

		ptr++;
		text++;
	}

	return (size_t)(ptr - start);
}

// Declared ahead because arrays and objects call back into the value parser.
static size_t json_parse_value_depth(const char *start, char **error, int depth);

static size_t json_too_deep(const char *ptr, char **error)
{
	char message[128];

	vrl_snprintf(message, sizeof(message), "JSON nesting is deeper than %d levels", VRL_JSON_MAX_DEPTH);

	return json_error(message, ptr, error);
}

static size_t json_parse_array(const char *start, char **error, int depth)
{
	const char *ptr = start;

	// depth is the level of this array itself, so level 128 is accepted and level 129 is refused
	// before its elements are read.
	if (VRL_JSON_MAX_DEPTH < depth)
		return json_too_deep(start, error);

	ptr = json_skip_blanks(ptr + 1);

	if (']' != *ptr)
	{
		for (;;)
		{
			size_t len;

			// Zero can only mean failure, since a valid value takes at least one character; the
			// message is already set. After a comma another value is required, so [1,] fails at
			// the bracket.
			if (0 == (len = json_parse_value_depth(ptr, error, depth)))
				return 0;

			ptr = json_skip_blanks(ptr + len);

			if (',' == *ptr)
			{
				ptr++;
				continue;
			}

			if (']' == *ptr)
				break;

			return json_error("invalid array format, expected closing character ']'", ptr, error);
		}
	}

	return (size_t)(ptr - start) + 1;
}

static size_t json_parse_object_depth(const char *start, char **error, int depth)
{
	// Leading blanks are skipped because json_parse_object() may be called with them; they count
	// in the returned length.
	const char *ptr = json_skip_blanks(start);

	if ('{' != *ptr)
		return json_error("invalid object format, expected opening character '{'", ptr, error);

	if (VRL_JSON_MAX_DEPTH < depth)
		return json_too_deep(ptr, error);

	ptr = json_skip_blanks(ptr + 1);

	if ('}' != *ptr)
	{
		for (;;)
		{
			size_t len;

			if ('"' != *ptr)
				return json_error("invalid object name", ptr, error);

			if (0 == (len = json_parse_string(ptr, error)))
				return 0;

			ptr = json_skip_blanks(ptr + len);

			if (':' != *ptr)
				return json_error("invalid object name/value separator", ptr, error);

			// ptr is still on the colon, so the value starts one further and its length includes
			// blanks before it. In {"a": 1} the colon is at 4, the value takes 2, and ptr moves to
			// the brace at 7, giving length 8.
			if (0 == (len = json_parse_value_depth(ptr + 1, error, depth)))
				return 0;

			ptr = json_skip_blanks(ptr + 1 + len);

			if (',' == *ptr)
			{
				// Blanks must be skipped here because the loop tests for the quote of the next
				// name directly. A closing brace after a comma fails that test.
				ptr = json_skip_blanks(ptr + 1);
				continue;
			}

			if ('}' == *ptr)
				break;

			return json_error("invalid object format, expected closing character '}'", ptr, error);
		}
	}

	return (size_t)(ptr - start) + 1;
}

static size_t json_parse_value_depth(const char *start, char **error, int depth)
{
	const char *ptr = json_skip_blanks(start);
	size_t len;

	switch (*ptr)
	{
		case '\0':
			return json_error("unexpected end of object value", nullptr, error);
		case '"':
			len = json_parse_string(ptr, error);
			break;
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
			len = json_parse_number(ptr, error);
			break;
		case '{':
			// Only arrays and objects add a level. depth is passed by value, so siblings share the
			// same level.
			len = json_parse_object_depth(ptr, error, depth + 1);
			break;
		case '[':
			len = json_parse_array(ptr, error, depth + 1);
			break;
		case 't':
			len = json_parse_literal(ptr, "true", error);
			break;
		case 'f':
			len = json_parse_literal(ptr, "false", error);
			break;
		case 'n':
			len = json_parse_literal(ptr, "null", error);
			break;
		default:
			return json_error("invalid JSON object value starting character", ptr, error);
	}

	if (0 == len)
		return 0;

	// Adds back the blanks skipped before the value, so callers can advance from the start they
	// passed.
	return (size_t)(ptr - start) + len;
}

size_t json_parse_value(const char *start, char **error)
{
	return json_parse_value_depth(start, error, 0);
}

size_t json_parse_object(const char *start, char **error)
{
	// The object is itself the first level, matching json_parse_value(), which starts at 0 and
	// adds one on entering a container.
	return json_parse_object_depth(start, error, 1);
}

size_t vrl_json_validate(const char *start, char **error)
{
	size_t len;
	const char *ptr;

	if (0 == (len = json_parse_object(start, error)))
		return 0;

	ptr = json_skip_blanks(start + len);

	if ('\0' != *ptr)
		return json_error("invalid character following JSON object", ptr, error);

	// Trailing blanks are checked but not counted.
	return len;
}
