// The expression calculator: a recursive-descent evaluator over doubles, one function per
// precedence level, lowest first.  Callers (trigger evaluation, calculated items, action
// conditions, discovery filters) substitute every reference by a number before they call
// evaluate().  Positive infinity is the failure marker between the levels: the level that
// fails writes the message, every level above returns the marker at once.
#include "events/expression.h"

#include "common/values.h"

#include <cmath>

namespace
{
const double VRL_EVALUATE_FAILED = HUGE_VAL;

/* one evaluation: the cursor, the current nesting level and the caller's error buffer */
struct eval_state
{
	const char *ptr;
	int level;
	char *buffer;
	size_t max_buffer_len;
};
} // namespace

static double evaluate_term1(eval_state *s);

static int is_whitespace(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

static void skip_whitespace(eval_state *s)
{
	while (is_whitespace(*s->ptr))
		s->ptr++;
}

static int is_ascii_letter(char c)
{
	return ('a' <= c && 'z' >= c) || ('A' <= c && 'Z' >= c);
}

static int is_ascii_digit(char c)
{
	return '0' <= c && '9' >= c;
}

/* the character after a keyword operator must be one of these for it to count */
static int is_operator_delimiter(char c)
{
	return ' ' == c || '(' == c || '\r' == c || '\n' == c || '\t' == c || ')' == c || '\0' == c ? SUCCEED : FAIL;
}

/* keyword is a lower-case literal; the comparison stops at the first differing byte, so
 * it never reads past the end of the text */
template <size_t N> static int is_keyword(const char *ptr, const char (&keyword)[N])
{
	for (size_t i = 0; i < N - 1; i++)
	{
		if (ptr[i] != keyword[i])
			return 0;
	}

	return SUCCEED == is_operator_delimiter(ptr[N - 1]);
}

static int is_suffix(char c)
{
	switch (c)
	{
		case 'K':
		case 'M':
		case 'G':
		case 'T':
		case 's':
		case 'm':
		case 'h':
		case 'd':
		case 'w':
			return 1;
		default:
			return 0;
	}
}

static int is_zero(double value)
{
	return SUCCEED == vrl_double_compare(value, 0.0);
}

/* an arithmetic result that overflows to positive infinity would look like the failure
 * marker: make it a failure with a message of its own */
static double check_overflow(eval_state *s, double value)
{
	if (VRL_EVALUATE_FAILED == value)
		vrl_snprintf(s->buffer, s->max_buffer_len, "Cannot evaluate expression: numeric overflow.");

	return value;
}

/* the decimal value of a run of digits with at most one dot.  Numbers of up to 15
 * significant digits (nearly every substituted value) are converted exactly with one
 * division by a power of ten, which rounds as the standard conversion does; longer ones go
 * through strtod(), which stops at the end of the run. */
static double convert_number(const char *start, const char *end)
{
	static const double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
			1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
	uint64_t mantissa = 0;
	int digits = 0, decimals = 0, dot = 0;

	for (const char *p = start; p < end; p++)
	{
		if ('.' == *p)
		{
			dot = 1;
			continue;
		}

		if (0 == digits && '0' == *p)
		{
			/* leading zeros count for nothing but the place of the dot */
			decimals += dot;
			continue;
		}

		if (15 <= digits)
			return strtod(start, nullptr);

		mantissa = mantissa * 10 + (uint64_t)(*p - '0');
		digits++;
		decimals += dot;
	}

	if (22 < decimals)
		return strtod(start, nullptr);

	return (double)mantissa / powers[decimals];
}

/* operands: a parenthesised expression or a number with an optional suffix */
static double evaluate_term9(eval_state *s)
{
	double result;

	skip_whitespace(s);

	if ('\0' == *s->ptr)
	{
		vrl_snprintf(s->buffer, s->max_buffer_len, "Cannot evaluate expression: unexpected end of expression.");
		return VRL_EVALUATE_FAILED;
	}

	if ('(' == *s->ptr)
	{
		s->ptr++;

		if (VRL_EVALUATE_FAILED == (result = evaluate_term1(s)))
			return VRL_EVALUATE_FAILED;

		if (')' != *s->ptr)
		{
			vrl_snprintf(s->buffer, s->max_buffer_len,
					"Cannot evaluate expression: expected closing parenthesis at \"%s\".", s->ptr);
			return VRL_EVALUATE_FAILED;
		}

		s->ptr++;
	}
	else
	{
		const char *start = s->ptr, *p = start, *number_end;
		int digits = 0, dots = 0;
		double factor = 1.0;

		for (; is_ascii_digit(*p) || '.' == *p; p++)
		{
			if ('.' == *p)
				dots++;
			else
				digits++;
		}

		number_end = p;

		if (is_suffix(*p))
			factor = (double)suffix2factor(*p++);

		if (0 == digits || 1 < dots || is_ascii_digit(*p) || '.' == *p || is_ascii_letter(*p))
		{
			vrl_snprintf(s->buffer, s->max_buffer_len,
					"Cannot evaluate expression: expected numeric token at \"%s\".", start);
			return VRL_EVALUATE_FAILED;
		}

		result = convert_number(start, number_end) * factor;

		if (VRL_EVALUATE_FAILED == result)
		{
			vrl_snprintf(s->buffer, s->max_buffer_len,
					"Cannot evaluate expression: expected numeric token at \"%s\".", number_end);
			return VRL_EVALUATE_FAILED;
		}

		s->ptr = p;
	}

	skip_whitespace(s);

	return result;
}

/* prefix "-".  A chain of minus signs is accepted, so that a negative value substituted
 * after a minus ("-{12}" becoming "--1") keeps its meaning; it is read in a loop, never by
 * recursion, so no text can exhaust the stack with it. */
static double evaluate_term8(eval_state *s)
{
	int negate = 0;
	double result;

	skip_whitespace(s);

	while ('-' == *s->ptr)
	{
		negate = !negate;
		s->ptr++;
		skip_whitespace(s);
	}

	if (VRL_EVALUATE_FAILED == (result = evaluate_term9(s)))
		return VRL_EVALUATE_FAILED;

	if (0 != negate)
		result = check_overflow(s, -result);

	return result;
}

/* prefix "not" */
static double evaluate_term7(eval_state *s)
{
	double result;

	skip_whitespace(s);

	if (!is_keyword(s->ptr, "not"))
		return evaluate_term8(s);

	s->ptr += 3;

	if (VRL_EVALUATE_FAILED == (result = evaluate_term8(s)))
		return VRL_EVALUATE_FAILED;

	return is_zero(result) ? 1.0 : 0.0;
}

/* "*" and "/" */
static double evaluate_term6(eval_state *s)
{
	double result, operand;

	if (VRL_EVALUATE_FAILED == (result = evaluate_term7(s)))
		return VRL_EVALUATE_FAILED;

	while ('*' == *s->ptr || '/' == *s->ptr)
	{
		char op = *s->ptr++;

		if (VRL_EVALUATE_FAILED == (operand = evaluate_term7(s)))
			return VRL_EVALUATE_FAILED;

		if ('*' == op)
		{
			result *= operand;
		}
		else
		{
			if (is_zero(operand))
			{
				vrl_snprintf(s->buffer, s->max_buffer_len, "Cannot evaluate expression: division by zero.");
				return VRL_EVALUATE_FAILED;
			}

			result /= operand;
		}

		if (VRL_EVALUATE_FAILED == check_overflow(s, result))
			return VRL_EVALUATE_FAILED;
	}

	return result;
}

/* "+" and "-" */
static double evaluate_term5(eval_state *s)
{
	double result, operand;

	if (VRL_EVALUATE_FAILED == (result = evaluate_term6(s)))
		return VRL_EVALUATE_FAILED;

	while ('+' == *s->ptr || '-' == *s->ptr)
	{
		char op = *s->ptr++;

		if (VRL_EVALUATE_FAILED == (operand = evaluate_term6(s)))
			return VRL_EVALUATE_FAILED;

		if ('+' == op)
			result += operand;
		else
			result -= operand;

		if (VRL_EVALUATE_FAILED == check_overflow(s, result))
			return VRL_EVALUATE_FAILED;
	}

	return result;
}

/* "<", "<=", ">", ">="; a "<" followed by ">" belongs to the level above */
static double evaluate_term4(eval_state *s)
{
	double result, operand;

	if (VRL_EVALUATE_FAILED == (result = evaluate_term5(s)))
		return VRL_EVALUATE_FAILED;

	for (;;)
	{
		enum
		{
			OP_LT,
			OP_LE,
			OP_GT,
			OP_GE
		} op;

		if ('<' == s->ptr[0])
		{
			if ('=' == s->ptr[1])
			{
				op = OP_LE;
				s->ptr += 2;
			}
			else if ('>' == s->ptr[1])
			{
				break;
			}
			else
			{
				op = OP_LT;
				s->ptr++;
			}
		}
		else if ('>' == s->ptr[0])
		{
			if ('=' == s->ptr[1])
			{
				op = OP_GE;
				s->ptr += 2;
			}
			else
			{
				op = OP_GT;
				s->ptr++;
			}
		}
		else
			break;

		if (VRL_EVALUATE_FAILED == (operand = evaluate_term5(s)))
			return VRL_EVALUATE_FAILED;

		switch (op)
		{
			case OP_LT:
				result = result <= operand - VRL_EVALUATE_TOLERANCE ? 1.0 : 0.0;
				break;
			case OP_LE:
				result = result < operand + VRL_EVALUATE_TOLERANCE ? 1.0 : 0.0;
				break;
			case OP_GT:
				result = result >= operand + VRL_EVALUATE_TOLERANCE ? 1.0 : 0.0;
				break;
			case OP_GE:
				result = result > operand - VRL_EVALUATE_TOLERANCE ? 1.0 : 0.0;
				break;
		}
	}

	return result;
}

/* "=" and "<>" */
static double evaluate_term3(eval_state *s)
{
	double result, operand;

	if (VRL_EVALUATE_FAILED == (result = evaluate_term4(s)))
		return VRL_EVALUATE_FAILED;

	for (;;)
	{
		int equal;

		if ('=' == s->ptr[0])
		{
			equal = 1;
			s->ptr++;
		}
		else if ('<' == s->ptr[0] && '>' == s->ptr[1])
		{
			equal = 0;
			s->ptr += 2;
		}
		else
			break;

		if (VRL_EVALUATE_FAILED == (operand = evaluate_term4(s)))
			return VRL_EVALUATE_FAILED;

		if (SUCCEED == vrl_double_compare(result, operand))
			result = equal ? 1.0 : 0.0;
		else
			result = equal ? 0.0 : 1.0;
	}

	return result;
}

/* "and": both operands are always evaluated */
static double evaluate_term2(eval_state *s)
{
	double result, operand;

	if (VRL_EVALUATE_FAILED == (result = evaluate_term3(s)))
		return VRL_EVALUATE_FAILED;

	while (is_keyword(s->ptr, "and"))
	{
		s->ptr += 3;

		if (VRL_EVALUATE_FAILED == (operand = evaluate_term3(s)))
			return VRL_EVALUATE_FAILED;

		result = is_zero(result) || is_zero(operand) ? 0.0 : 1.0;
	}

	return result;
}

/* "or": both operands are always evaluated; every call is one nesting level */
static double evaluate_term1(eval_state *s)
{
	double result, operand;

	if (VRL_EVALUATE_MAX_LEVEL < ++s->level)
	{
		vrl_snprintf(s->buffer, s->max_buffer_len, "Cannot evaluate expression: nesting level is too deep.");
		return VRL_EVALUATE_FAILED;
	}

	if (VRL_EVALUATE_FAILED == (result = evaluate_term2(s)))
		return VRL_EVALUATE_FAILED;

	while (is_keyword(s->ptr, "or"))
	{
		s->ptr += 2;

		if (VRL_EVALUATE_FAILED == (operand = evaluate_term2(s)))
			return VRL_EVALUATE_FAILED;

		result = !is_zero(result) || !is_zero(operand) ? 1.0 : 0.0;
	}

	s->level--;

	return result;
}

int evaluate(double *value, const char *expression, char *error, size_t max_error_len)
{
	eval_state s = {expression, 0, error, max_error_len};

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() expression:'%s'", __func__, expression);

	if (0 != max_error_len)
		*error = '\0';

	*value = evaluate_term1(&s);

	if (VRL_EVALUATE_FAILED != *value && '\0' != *s.ptr)
	{
		vrl_snprintf(error, max_error_len, "Cannot evaluate expression: unexpected token at \"%s\".", s.ptr);
		*value = VRL_EVALUATE_FAILED;
	}

	if (VRL_EVALUATE_FAILED == *value)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() error:'%s'", __func__, 0 != max_error_len ? error : "");
		return FAIL;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() value:" VRL_FS_DBL, __func__, *value);

	return SUCCEED;
}
