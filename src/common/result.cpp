// The result of one check (vrl_result_t) with its conversions between received text and
// values: what every check fills and what the history cache takes a value from.  Used by
// the checks and the metric registry (collect/sysinfo.h) and the history intake.
#include "common/result.h"
#include "common/common.h"
#include "common/key.h"
#include "common/values.h"

#include <cassert>
#include <cmath>


// Gives a new record a known empty state. The pointers are overwritten without being freed, so a
// record that already holds values must go through free_result first. lastlogsize and mtime stay
// unset here; set_result_meta fills them and marks them with VRL_RESULT_META.
void init_result(vrl_result_t *result)
{
	result->type = 0;
	result->ui64 = 0;
	result->dbl = 0;
	result->str = nullptr;
	result->text = nullptr;
	result->msg = nullptr;
	result->log = nullptr;
}

void vrl_log_free(vrl_log_t *log)
{
	vrl_free(log->source);
	vrl_free(log->value);
	vrl_free(log);
}

void free_result(vrl_result_t *result)
{
	result->ui64 = 0;
	result->dbl = 0;
	vrl_free(result->str);
	vrl_free(result->text);
	vrl_free(result->msg);

	if (nullptr != result->log)
	{
		vrl_log_free(result->log);
		// vrl_log_free gets the pointer by value, so the field must be cleared here, or a second
		// free_result would free the log again.
		result->log = nullptr;
	}

	// lastlogsize and mtime are not reset by this function, unlike the values and the message.
	result->type &= ~(unsigned int)(VRL_RESULT_VALUES | VRL_RESULT_MSG);
}

void set_result_meta(vrl_result_t *result, uint64_t lastlogsize, int mtime)
{
	result->lastlogsize = lastlogsize;
	result->mtime = mtime;
	result->type |= VRL_RESULT_META;
}

/* the numeric forms: blanks and double quotes go on both sides, "+" signs on the left */
static void strip_number(char *c)
{
	// The text is edited in place, so callers need a writable buffer: "+12" in double quotes
	// becomes 12, while 12+ keeps its sign.
	vrl_rtrim(c, " \"");
	vrl_ltrim(c, " \"+");
}

/* a decimal text as an unsigned number: trailing zeros of a fraction (and then the point)
 * are dropped first, so 5.000 reads as 5 while 5.5 is refused */
static int text_to_uint64(char *c, uint64_t *value)
{
	strip_number(c);
	del_zeroes(c);

	return is_uint64(c, value);
}

/* a double that is a finite number: infinities and NaN are not values of any column */
static int text_to_double(char *c, double *value)
{
	strip_number(c);

	if (SUCCEED != is_double(c))
		return FAIL;

	*value = strtod(c, nullptr);

	// strtod returns infinity for a number too large for a double, so overflow is refused here as
	// well.
	return 0 != std::isfinite(*value) ? SUCCEED : FAIL;
}

/* an octal or hexadecimal text that fits 64 bits */
static int text_to_uint64_base(const char *c, int base, uint64_t *value)
{
	char *end;

	// strtoull sets errno on overflow but does not clear it on success, so a stale value would
	// make a good number fail.
	errno = 0;
	*value = strtoull(c, &end, base);

	return 0 == errno ? SUCCEED : FAIL;
}

// Strips and checks the text by data type. The record is written only after a check has passed, so
// FAIL leaves it unchanged, though c stays stripped and is quoted that way in the message of
// set_result_type.
static int set_result_uint64(vrl_result_t *result, int data_type, char *c)
{
	uint64_t value;

	strip_number(c);
	del_zeroes(c);

	switch (data_type)
	{
		case VRL_DATA_TYPE_DECIMAL:
			if (SUCCEED != is_uint64(c, &value))
				return FAIL;
			break;
		case VRL_DATA_TYPE_OCTAL:
			// The digits are checked first because strtoull would silently stop at the first bad
			// one; 17 reads as 15.
			if (SUCCEED != is_uoct(c) || SUCCEED != text_to_uint64_base(c, 8, &value))
				return FAIL;
			break;
		case VRL_DATA_TYPE_HEXADECIMAL:
			if (SUCCEED == is_uhex(c))
			{
				if (SUCCEED != text_to_uint64_base(c, 16, &value))
					return FAIL;
			}
			else if (SUCCEED == is_hex_string(c))
			{
				// Separated groups of digits form one number: "0A FF" becomes 0AFF, which is 2815.
				// With the blank left in, strtoull would stop after 0A and give 10.
				vrl_remove_chars(c, " \t\r\n");

				if (SUCCEED != text_to_uint64_base(c, 16, &value))
					return FAIL;
			}
			else
				return FAIL;
			break;
		case VRL_DATA_TYPE_BOOLEAN:
			if (SUCCEED != is_boolean(c, &value))
				return FAIL;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			return FAIL;
	}

	SET_UI64_RESULT(result, value);

	return SUCCEED;
}

// Stores a received text as the given value type, or a message when it does not fit. c is modified
// in place but stays the caller's, since the record gets copies. data_type matters for unsigned
// values only, and an unknown value_type ends in the failure branch.
int set_result_type(vrl_result_t *result, int value_type, int data_type, char *c)
{
	int ret = FAIL;
	double dbl;

	assert(nullptr != result);

	switch (value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
			if (SUCCEED == (ret = text_to_double(c, &dbl)))
				SET_DBL_RESULT(result, dbl);
			break;
		case VRL_VALUE_TYPE_UINT:
			ret = set_result_uint64(result, data_type, c);
			break;
		case VRL_VALUE_TYPE_STR:
			vrl_replace_invalid_utf8(c);
			SET_STR_RESULT(result, vrl_strdup(nullptr, c));
			ret = SUCCEED;
			break;
		case VRL_VALUE_TYPE_TEXT:
			vrl_replace_invalid_utf8(c);
			SET_TEXT_RESULT(result, vrl_strdup(nullptr, c));
			ret = SUCCEED;
			break;
		case VRL_VALUE_TYPE_LOG:
		{
			// Zeroed memory leaves source null and the other log fields at zero, as only the text
			// is known here.
			vrl_log_t *log = (vrl_log_t *)vrl_calloc(nullptr, 1, sizeof(vrl_log_t));

			vrl_replace_invalid_utf8(c);
			log->value = vrl_strdup(nullptr, c);
			SET_LOG_RESULT(result, log);
			ret = SUCCEED;
			break;
		}
	}

	if (SUCCEED != ret)
	{
		char *error;

		// The quoted text must stay on one line and be valid UTF-8; the numeric branches have not
		// cleaned it.
		vrl_remove_chars(c, "\r\n");
		vrl_replace_invalid_utf8(c);

		if (VRL_VALUE_TYPE_UINT == value_type)
		{
			error = vrl_dsprintf(nullptr, "Received value [%s] is not suitable for value type [%s] and data"
					" type [%s]", c, vrl_item_value_type_string(value_type),
					vrl_item_data_type_string(data_type));
		}
		else
		{
			error = vrl_dsprintf(nullptr, "Received value [%s] is not suitable for value type [%s]", c,
					vrl_item_value_type_string(value_type));
		}

		// A message from an earlier failure is released before the new one takes its place.
		vrl_free(result->msg);
		SET_MSG_RESULT(result, error);
	}

	return ret;
}

/* a number printed as the text forms show it */
static char *number_text(const vrl_result_t *result, unsigned int source)
{
	// Any source other than VRL_RESULT_UINT64 prints the double. The new heap string belongs to
	// the caller.
	if (VRL_RESULT_UINT64 == source)
		return vrl_dsprintf(nullptr, VRL_FS_UI64, result->ui64);

	return vrl_dsprintf(nullptr, VRL_FS_DBL, result->dbl);
}

// Takes over value, which must be heap text because vrl_log_free releases it later.
static vrl_log_t *new_log(char *value)
{
	vrl_log_t *log = (vrl_log_t *)vrl_calloc(nullptr, 1, sizeof(vrl_log_t));

	log->value = value;

	return log;
}

/* the conversions of get_result_value_by_type; FAIL leaves the record as it was apart
 * from the in-place stripping of a converted text */
static int result_convert_uint64(vrl_result_t *result)
{
	uint64_t value;

	if (ISSET_DBL(result))
	{
		/* truncation toward zero; a double outside the unsigned range has no such value */
		if (!(result->dbl > -1.0 && result->dbl < 18446744073709551616.0))
			return FAIL;

		// The fraction is dropped: 3.9 gives 3 and -0.5 gives 0. NaN fails both comparisons above,
		// so the negated test refuses it too.
		SET_UI64_RESULT(result, result->dbl);
		return SUCCEED;
	}

	// A string takes precedence: if it is not a number, the conversion fails without trying the
	// text.
	if (ISSET_STR(result))
	{
		if (SUCCEED != text_to_uint64(result->str, &value))
			return FAIL;
	}
	else if (ISSET_TEXT(result))
	{
		if (SUCCEED != text_to_uint64(result->text, &value))
			return FAIL;
	}
	else
		return FAIL;

	SET_UI64_RESULT(result, value);

	return SUCCEED;
}

static int result_convert_dbl(vrl_result_t *result)
{
	double value;

	if (ISSET_UI64(result))
	{
		// Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
		SET_DBL_RESULT(result, result->ui64);
		return SUCCEED;
	}

	if (ISSET_STR(result))
	{
		if (SUCCEED != text_to_double(result->str, &value))
			return FAIL;
	}
	else if (ISSET_TEXT(result))
	{
		if (SUCCEED != text_to_double(result->text, &value))
			return FAIL;
	}
	else
		return FAIL;

	SET_DBL_RESULT(result, value);

	return SUCCEED;
}

static int result_convert_str(vrl_result_t *result)
{
	if (ISSET_TEXT(result))
	{
		// A string takes only the first line of a text: "a\r\nb" gives "a", and a text starting
		// with a line break gives an empty string.
		size_t len = strcspn(result->text, "\r\n");
		char *str = (char *)vrl_malloc(nullptr, len + 1);

		memcpy(str, result->text, len);
		str[len] = '\0';
		SET_STR_RESULT(result, str);
	}
	else if (ISSET_UI64(result))
		SET_STR_RESULT(result, number_text(result, VRL_RESULT_UINT64));
	else if (ISSET_DBL(result))
		SET_STR_RESULT(result, number_text(result, VRL_RESULT_DBL));
	else
		return FAIL;

	return SUCCEED;
}

static int result_convert_text(vrl_result_t *result)
{
	if (ISSET_STR(result))
		SET_TEXT_RESULT(result, vrl_strdup(nullptr, result->str));
	else if (ISSET_UI64(result))
		SET_TEXT_RESULT(result, number_text(result, VRL_RESULT_UINT64));
	else if (ISSET_DBL(result))
		SET_TEXT_RESULT(result, number_text(result, VRL_RESULT_DBL));
	else
		return FAIL;

	return SUCCEED;
}

static int result_convert_log(vrl_result_t *result)
{
	if (ISSET_STR(result))
		SET_LOG_RESULT(result, new_log(vrl_strdup(nullptr, result->str)));
	else if (ISSET_TEXT(result))
		SET_LOG_RESULT(result, new_log(vrl_strdup(nullptr, result->text)));
	else if (ISSET_UI64(result))
		SET_LOG_RESULT(result, new_log(number_text(result, VRL_RESULT_UINT64)));
	else if (ISSET_DBL(result))
		SET_LOG_RESULT(result, new_log(number_text(result, VRL_RESULT_DBL)));
	else
		return FAIL;

	return SUCCEED;
}

// Returns the requested form, converting on demand and storing the outcome in the record beside
// its source. The pointer leads into the record, so it must not be used after free_result. A log
// is never a source for other forms.
void *get_result_value_by_type(vrl_result_t *result, int type_bit)
{
	assert(nullptr != result);

	switch (type_bit)
	{
		case VRL_RESULT_UINT64:
			if (ISSET_UI64(result) || SUCCEED == result_convert_uint64(result))
				return &result->ui64;
			break;
		case VRL_RESULT_DBL:
			if (ISSET_DBL(result) || SUCCEED == result_convert_dbl(result))
				return &result->dbl;
			break;
		case VRL_RESULT_STR:
			if (ISSET_STR(result) || SUCCEED == result_convert_str(result))
				return &result->str;
			break;
		case VRL_RESULT_TEXT:
			if (ISSET_TEXT(result) || SUCCEED == result_convert_text(result))
				return &result->text;
			break;
		case VRL_RESULT_LOG:
			// The log structure itself is returned, whereas strings, texts and messages come back
			// as the address of their pointer field.
			if (ISSET_LOG(result) || SUCCEED == result_convert_log(result))
				return result->log;
			break;
		case VRL_RESULT_MSG:
			// A message is only handed out when present; no value is converted into one.
			if (ISSET_MSG(result))
				return &result->msg;
			break;
	}

	return nullptr;
}
