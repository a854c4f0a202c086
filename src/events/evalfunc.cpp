// Trigger functions over an item's recent history: the function vocabulary, the grammar
// of their parameters ("#count" or a time with a suffix, time shifts), the windows read
// from the value cache and the exact texts of their results and errors.  Also the path
// of the {host:key.function(parameters)} macro, which formats what a function returns.
#include "events/evalfunc.h"

#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "common/key.h"
#include "common/values.h"
#include "common/vrlregexp.h"
#include "events/macros.h"
#include "events/prediction.h"
#include "events/valueformat.h"

#include <cmath>
#include <string>
#include <vector>

// Half-width of the band in which count_double() treats two floats as equal. For a pattern of 5,
// eq takes values strictly between 4.999999 and 5.000001, lt takes 4.999999 and below, and gt
// takes 5.000001 and above, so a finite value falls under exactly one of the three.
#define VRL_FUNCTION_TOLERANCE 0.000001

namespace
{
/* the owned texts and vectors of one evaluation, released on every way out */
struct owned_text
{
	// Null until a reader stores a heap text here. The readers that take a char ** replace this
	// pointer, and the destructor frees whatever it holds last.
	char *text = nullptr;

	~owned_text() { vrl_free(text); }
};

// The values one evaluation reads from the value cache, together with the type needed to release
// them. It is declared at the top of an evaluator so that an early return also gives the records
// back.
struct history_window
{
	// Ordered from newest to oldest: index 0 is the newest record and values_num - 1 the oldest.
	// evaluate_LAST(), evaluate_change() and prediction_axes() index by this order;
	// evaluate_PERCENTILE() gives it up when it sorts.
	vrl_vector_history_record_t values;
	// Must be the type the range was requested with, because the destructor passes it on to say
	// how the records are released.
	int value_type;

	explicit history_window(int type) : value_type(type) { vrl_vector_history_record_create(&values); }
	~history_window() { vrl_history_record_vector_destroy(&values, value_type); }

	// Copying is deleted because two windows holding the same records would release them twice.
	history_window(const history_window &) = delete;
	history_window &operator=(const history_window &) = delete;
};

// One record from the value cache, for the functions that look at the newest value alone.
// get_newest_value() fills it and the destructor releases it.
struct history_value
{
	// Left uninitialised by the constructor; its content means something only while set is true.
	vrl_history_record_t record;
	int value_type;
	// Raised by get_newest_value() after a successful read, and the condition for clearing the
	// record.
	bool set = false;

	explicit history_value(int type) : value_type(type) {}
	~history_value()
	{
		// When the lookup failed or was never reached, record holds indeterminate bytes, and
		// clearing it would treat them as pointers to free.
		if (set)
			vrl_history_record_clear(&record, value_type);
	}

	history_value(const history_value &) = delete;
	history_value &operator=(const history_value &) = delete;
};

// The global regular expressions loaded for one pattern. The list stays empty for a pattern that
// does not start with "@", and an empty list is still a valid argument for the matching calls.
struct expression_list
{
	vrl_vector_ptr_t regexps;

	expression_list() { vrl_vector_ptr_create(&regexps); }
	~expression_list()
	{
		// The expressions have to go first: destroying the vector gives up the array through which
		// they are reached.
		vrl_regexp_clean_expressions(&regexps);
		vrl_vector_ptr_destroy(&regexps);
	}

	expression_list(const expression_list &) = delete;
	expression_list &operator=(const expression_list &) = delete;
};

// Splits the item types for the evaluators: arithmetic functions refuse whatever is not float or
// unsigned, and evaluate_COUNT() uses the answer to choose its default operator.
bool is_numeric_type(int value_type)
{
	return VRL_VALUE_TYPE_FLOAT == value_type || VRL_VALUE_TYPE_UINT == value_type;
}

// The types whose values are compared through history_text(). evaluate_function() also uses this
// to decide that a stored value must not be reformatted as a number.
bool is_textual_type(int value_type)
{
	return VRL_VALUE_TYPE_STR == value_type || VRL_VALUE_TYPE_TEXT == value_type ||
			VRL_VALUE_TYPE_LOG == value_type;
}

/* the text every comparison of a textual value uses: the message of a log value */
const char *history_text(const vrl_history_value_t *value, int value_type)
{
	// A log value keeps its message inside a separate structure, so both the structure and its
	// message are checked for null. Either one missing reads as an empty text, which lets callers
	// use strcmp() and strstr() without checks of their own.
	if (VRL_VALUE_TYPE_LOG == value_type)
		return nullptr != value->log ? VRL_NULL2EMPTY_STR(value->log->value) : "";

	return VRL_NULL2EMPTY_STR(value->str);
}

/* a message set by an evaluator replaces an earlier one */
void set_error(char **error, const char *message)
{
	// A null error pointer means the caller wants no message. Otherwise *error must be null or a
	// heap text, since the old text is handed to vrl_strdup() for replacement; the caller frees
	// the final one, as evaluate_macro_function() does.
	if (nullptr != error)
		*error = vrl_strdup(*error, message);
}

void set_error(char **error, const std::string &message)
{
	set_error(error, message.c_str());
}

// Number of parameters in the list, with a null list read as an empty text. Evaluators use it to
// refuse surplus parameters and to tell an omitted trailing parameter from one that is present but
// empty.
int parameter_count(const char *parameters)
{
	return num_param(VRL_NULL2EMPTY_STR(parameters));
}

/* parameter Nparam with the host's user macros expanded; null when it is missing or its
 * macros cannot be expanded */
char *function_parameter_dyn(uint64_t hostid, const char *parameters, int Nparam)
{
	// Owned by this function until it is returned; after that the caller must free it, usually by
	// keeping it in an owned_text.
	char *parameter;

	if (nullptr == (parameter = get_param_dyn(VRL_NULL2EMPTY_STR(parameters), Nparam)))
		return nullptr;

	// Macro expansion is attempted only when the text contains an opening brace, so plain
	// parameters skip it. The call receives the address of the pointer because the expanded text
	// may need another buffer.
	if (nullptr != strchr(parameter, '{') && SUCCEED != substitute_simple_macros(nullptr, nullptr, nullptr,
			nullptr, &hostid, nullptr, nullptr, nullptr, nullptr, &parameter, VRL_MACRO_CTX_COMMON, nullptr,
			0))
	{
		// A parameter whose macros cannot be resolved is dropped as if it were missing, so an
		// evaluator never works with a half-expanded text.
		vrl_free(parameter);
		return nullptr;
	}

	return parameter;
}

// Reader for a mandatory number: defaults are switched off, so an empty parameter is parsed like
// any other text instead of being replaced. The caller learns from flag whether it got a count or
// seconds and has to check it when only one of them makes sense.
int get_function_parameter_uint31(uint64_t hostid, const char *parameters, int Nparam, int *value, int *flag)
{
	return __get_function_parameter_uint31(hostid, parameters, Nparam, value, flag, 0, 0, 0);
}

/* a period parameter: seconds or a count, never 0 */
int get_function_period(uint64_t hostid, const char *parameters, int Nparam, int *seconds, int *count)
{
	int value, flag;

	// The test for 0 matters for times, since "#0" is already refused by the reader. Without it
	// both outputs would be 0 and the cache request would have no bound at all.
	if (SUCCEED != get_function_parameter_uint31(hostid, parameters, Nparam, &value, &flag) || 0 == value)
		return FAIL;

	// Exactly one output ends up above 0, which is how the cache request tells the two forms
	// apart: "#5" gives seconds 0 and count 5, while "300" gives seconds 300 and count 0.
	if (VRL_FLAG_VALUES == flag)
	{
		*seconds = 0;
		*count = value;
	}
	else
	{
		*seconds = value;
		*count = 0;
	}

	return SUCCEED;
}

/* a time shift: 0 when the parameter is not given or empty; a count is refused */
int get_function_time_shift(uint64_t hostid, const char *parameters, int Nparam, int *shift)
{
	int flag;

	*shift = 0;

	// A shift left off the end of the list is not an error, so the number of parameters is checked
	// before reading; the reader itself fails on a missing parameter and could not tell the two
	// cases apart.
	if (Nparam > parameter_count(parameters))
		return SUCCEED;

	// Here an empty parameter becomes 0 seconds. The flag is checked afterwards because "#3"
	// parses successfully as a count, yet a count cannot move the end of a window.
	if (SUCCEED != __get_function_parameter_uint31(hostid, parameters, Nparam, shift, &flag, 1, 0,
			VRL_FLAG_SEC) || VRL_FLAG_SEC != flag)
	{
		return FAIL;
	}

	return SUCCEED;
}

// Writes the closing trace line and hands ret back unchanged, so that an evaluator can log and
// leave in one return statement.
int log_end(const char *function_name, int ret)
{
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", function_name, vrl_result_string(ret));
	return ret;
}

// Writes a float result with the common format. The target must have room for MAX_BUFFER_LEN
// bytes, as must the value argument of every evaluator that prints through these helpers; surplus
// zeros are dealt with later, in evaluate_function().
void print_double(char *value, double number)
{
	vrl_snprintf(value, MAX_BUFFER_LEN, VRL_FS_DBL, number);
}

void print_uint64(char *value, uint64_t number)
{
	vrl_snprintf(value, MAX_BUFFER_LEN, VRL_FS_UI64, number);
}

/* the newest value at or before the last nanosecond of now */
int get_newest_value(const vrl_dc_item_t *item, int now, history_value &newest)
{
	// now counts whole seconds while records carry nanoseconds. Taking the last nanosecond
	// includes a value stored at, say, now + 0.4 s, which a timestamp with 0 nanoseconds would
	// leave out.
	vrl_timespec_t ts = {now, 999999999};

	if (SUCCEED != vrl_vc_get_value(item->itemid, item->value_type, &ts, &newest.record))
		return FAIL;

	// From here on the destructor of newest is responsible for the record.
	newest.set = true;

	return SUCCEED;
}

/* the set of global regular expressions a pattern "@name" names; FAIL with the message
 * when there is none of that name */
int get_global_expressions(const char *pattern, expression_list &list, char **error)
{
	// An ordinary pattern needs no lookup and succeeds with an empty list. The "@" stays in the
	// pattern, because the matching call later receives the same text together with the list.
	if ('@' != *pattern)
		return SUCCEED;

	DCget_expressions_by_name(&list.regexps, pattern + 1);

	// An unknown name is reported as an error rather than as "no match"; otherwise a misspelled
	// name would give a quiet 0 result.
	if (0 == list.regexps.values_num)
	{
		set_error(error, std::string("global regular expression \"") + (pattern + 1) + "\" does not exist");
		return FAIL;
	}

	return SUCCEED;
}
}

/******************************************************************************
 * parameter readers                                                          *
 ******************************************************************************/

int __get_function_parameter_uint31(uint64_t hostid, const char *parameters, int Nparam, int *value, int *flag,
		int defaults_on_empty, int def_value, int def_flag)
{
	const char *__function_name = "get_function_parameter_uint31";
	owned_text parameter;
	int ret = FAIL;

	if (nullptr == (parameter.text = function_parameter_dyn(hostid, parameters, Nparam)))
		return FAIL;

	// The default replaces a parameter that is present but empty. A parameter missing from the
	// list has already failed above, so callers that allow omission test the parameter count
	// first, except evaluate_LAST(), which relies on this reader directly.
	if (1 == defaults_on_empty && '\0' == *parameter.text)
	{
		*value = def_value;
		*flag = def_flag;
		ret = SUCCEED;
	}
	else if ('#' == *parameter.text)
	{
		*flag = VRL_FLAG_VALUES;

		// The count is read after the "#" and must be at least 1. *flag and possibly *value are
		// already written when this fails, so callers must not use either after FAIL.
		if (SUCCEED == is_uint31(parameter.text + 1, value) && 0 < *value)
			ret = SUCCEED;
	}
	else
	{
		// Unsigned because the suffix parser yields an unsigned result; the upper limit of
		// 0x7FFFFFFF then keeps the cast to int from turning a large time negative.
		unsigned int seconds;

		if (SUCCEED == is_uint_suffix(parameter.text, &seconds) && 0x7FFFFFFF >= seconds)
		{
			*flag = VRL_FLAG_SEC;
			*value = (int)seconds;
			ret = SUCCEED;
		}
	}

	if (SUCCEED == ret)
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() flag:%d value:%d", __function_name, *flag, *value);

	return ret;
}

// Reads a text parameter into *value. An earlier text is freed only after the new one has been
// obtained, so on failure *value keeps what it had; on success the caller owns the result. *value
// must therefore start as null or as a heap text.
int get_function_parameter_str(uint64_t hostid, const char *parameters, int Nparam, char **value)
{
	char *parameter;

	if (nullptr == (parameter = function_parameter_dyn(hostid, parameters, Nparam)))
		return FAIL;

	vrl_free(*value);
	*value = parameter;

	return SUCCEED;
}

// Reads the third parameter, the position shared by percentile and timeleft. It accepts digits
// with at most one point and four decimals: "99.5", ".5" and "5." pass, while "-1", "1e3", "5m"
// and "1.00000" are refused, and *value is written only on success.
int get_function_parameter_float(uint64_t hostid, const char *parameters, double *value)
{
	owned_text parameter;
	int digits = 0, decimals = 0;
	bool point = false;

	if (nullptr == (parameter.text = function_parameter_dyn(hostid, parameters, 3)))
		return FAIL;

	for (const char *p = parameter.text; '\0' != *p; p++)
	{
		if ('.' == *p)
		{
			if (point)
				return FAIL;

			point = true;
		}
		else if (0 != isdigit((unsigned char)*p))
		{
			digits++;

			// The limit of four decimals is what lets evaluate_PERCENTILE() turn the number into
			// whole ten-thousandths without losing anything.
			if (point && 4 < ++decimals)
				return FAIL;
		}
		else
			return FAIL;
	}

	// Catches an empty text and a lone ".", both of which get through the loop without a refused
	// character.
	if (0 == digits)
		return FAIL;

	*value = atof(parameter.text);

	return SUCCEED;
}

// Reads the second parameter, where band keeps its mask, as a plain unsigned 64-bit number. No
// suffix handling is done here.
int get_function_parameter_uint64(uint64_t hostid, const char *parameters, uint64_t *value)
{
	owned_text parameter;

	if (nullptr == (parameter.text = function_parameter_dyn(hostid, parameters, 2)))
		return FAIL;

	return is_uint64(parameter.text, value);
}

// Ascending order for sorting float records. The result comes from comparisons, since a difference
// converted to int would turn 0.3 against 0.1 into 0, that is, into equality.
int __history_record_float_compare(const void *d1, const void *d2)
{
	const vrl_history_record_t *r1 = (const vrl_history_record_t *)d1;
	const vrl_history_record_t *r2 = (const vrl_history_record_t *)d2;

	if (r1->value.dbl < r2->value.dbl)
		return -1;

	return r1->value.dbl > r2->value.dbl ? 1 : 0;
}

// Ascending order for unsigned records. Subtracting would wrap for a smaller first operand, and a
// 64-bit difference does not fit the int result.
int __history_record_uint64_compare(const void *d1, const void *d2)
{
	const vrl_history_record_t *r1 = (const vrl_history_record_t *)d1;
	const vrl_history_record_t *r2 = (const vrl_history_record_t *)d2;

	if (r1->value.ui64 < r2->value.ui64)
		return -1;

	return r1->value.ui64 > r2->value.ui64 ? 1 : 0;
}

/******************************************************************************
 * last, prev, strlen, band                                                   *
 ******************************************************************************/

/* the N-th newest value at or before now minus the time shift */
static int evaluate_LAST(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	const char *__function_name = "evaluate_LAST";
	int arg1, flag, time_shift;
	history_window window(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// An empty first parameter means "#1", the newest value. Since "#0" is refused by the reader,
	// arg1 is at least 1 for a count, which the index arg1 - 1 below depends on.
	if (SUCCEED != __get_function_parameter_uint31(item->host.hostid, parameters, 1, &arg1, &flag, 1, 1,
			VRL_FLAG_VALUES))
	{
		return log_end(__function_name, FAIL);
	}

	/* a time is the older spelling of the newest value */
	if (VRL_FLAG_VALUES != flag)
		arg1 = 1;

	if (SUCCEED != get_function_time_shift(item->host.hostid, parameters, 2, &time_shift))
		return log_end(__function_name, FAIL);

	// The request asks for arg1 values ending at the shifted moment. A shorter history fails
	// instead of giving the oldest value there is: with two stored values "#3" has no answer.
	if (SUCCEED != vrl_vc_get_value_range(item->itemid, item->value_type, &window.values, 0, arg1,
			now - time_shift) || arg1 > window.values.values_num)
	{
		return log_end(__function_name, FAIL);
	}

	// The values run from the newest, so "#3" picks index 2. The conversion to text happens here,
	// and callers such as evaluate_BAND() work on that text.
	vrl_vc_history_value2str(value, MAX_BUFFER_LEN, &window.values.values[arg1 - 1].value, item->value_type);

	return log_end(__function_name, SUCCEED);
}

// Length of the value that evaluate_LAST() selects, so it takes the same count and time shift. The
// length is in UTF-8 characters, not bytes: a two-byte letter adds 1.
static int evaluate_STRLEN(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	const char *__function_name = "evaluate_STRLEN";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!is_textual_type(item->value_type) || SUCCEED != evaluate_LAST(value, item, parameters, now))
		return log_end(__function_name, FAIL);

	// value is both source and target here: the argument is evaluated before the call, so the
	// length is known before the text is overwritten.
	print_uint64(value, (uint64_t)vrl_strlen_utf8(value));

	return log_end(__function_name, SUCCEED);
}

// Bitwise AND of one unsigned value with a mask. The parameters are those of last() with the mask
// inserted as the second, which is why the list is rebuilt before evaluate_LAST() is called.
static int evaluate_BAND(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	const char *__function_name = "evaluate_BAND";
	uint64_t mask, last;
	owned_text last_parameters;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (VRL_VALUE_TYPE_UINT != item->value_type || 3 < parameter_count(parameters))
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_function_parameter_uint64(item->host.hostid, parameters, &mask))
		return log_end(__function_name, FAIL);

	/* the value is the one last() gives for the parameters without the mask */
	last_parameters.text = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(parameters));
	// Works on a private copy because the caller's list is const. "#1,6,60" becomes "#1,60", which
	// moves the time shift to the second place, where evaluate_LAST() looks for it.
	remove_param(last_parameters.text, 2);

	// evaluate_LAST() leaves decimal text in value, and is_uint64() turns it back into a number.
	// With a last value of 13 and a mask of 6 the result is 4.
	if (SUCCEED != evaluate_LAST(value, item, last_parameters.text, now) || SUCCEED != is_uint64(value, &last))
		return log_end(__function_name, FAIL);

	print_uint64(value, last & mask);

	return log_end(__function_name, SUCCEED);
}

/******************************************************************************
 * min, max, avg, sum, delta                                                  *
 ******************************************************************************/

namespace
{
// Selects which of the figures gathered in a single pass over the window is printed by
// evaluate_aggregate().
enum class aggregate
{
	min,
	max,
	avg,
	sum,
	delta
};

// Shared body of the five functions that reduce a window to one number. It checks the type and
// parameters, reads the window, gathers minimum, maximum and sum in one pass and prints the
// requested figure. name is used in the trace text for an empty window; function_name in the
// opening and closing trace lines.
int evaluate_aggregate(const char *function_name, const char *name, aggregate kind, char *value,
		const vrl_dc_item_t *item, const char *parameters, int now)
{
	int seconds, count, time_shift;
	history_window window(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", function_name);

	if (!is_numeric_type(item->value_type) || 2 < parameter_count(parameters))
		return log_end(function_name, FAIL);

	if (SUCCEED != get_function_period(item->host.hostid, parameters, 1, &seconds, &count) ||
			SUCCEED != get_function_time_shift(item->host.hostid, parameters, 2, &time_shift))
	{
		return log_end(function_name, FAIL);
	}

	// The shift moves the end of the window and not its length: with 300 seconds and a shift of
	// 3600 the window covers 300 seconds ending one hour before now.
	if (SUCCEED != vrl_vc_get_value_range(item->itemid, item->value_type, &window.values, seconds, count,
			now - time_shift))
	{
		return log_end(function_name, FAIL);
	}

	const vrl_history_record_t *values = window.values.values;
	int num = window.values.values_num;

	// An empty window is a failure, not a 0. It also guards the code below, which reads values[0]
	// and divides by num.
	if (0 == num)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "result for %s is empty", name);
		return log_end(function_name, FAIL);
	}

	if (VRL_VALUE_TYPE_FLOAT == item->value_type)
	{
		// The extremes start from a real value of the window; starting from 0 would give a false
		// minimum for positive data and a false maximum for negative data.
		double min = values[0].value.dbl, max = min, sum = 0;

		/* from the newest: among equal values the newest stays the pick */
		for (int i = 0; i < num; i++)
		{
			double v = values[i].value.dbl;

			if (v < min)
				min = v;
			if (v > max)
				max = v;
			sum += v;
		}

		switch (kind)
		{
			case aggregate::min:
				print_double(value, min);
				break;
			case aggregate::max:
				print_double(value, max);
				break;
			case aggregate::avg:
				print_double(value, sum / num);
				break;
			case aggregate::sum:
				print_double(value, sum);
				break;
			case aggregate::delta:
				print_double(value, max - min);
				break;
		}
	}
	else
	{
		uint64_t min = values[0].value.ui64, max = min, sum = 0;
		// A second sum, kept for the average alone. Two values of 2^63 wrap the integer sum to 0,
		// while this one still gives an average of about 9.22e18, at the price of double
		// precision.
		double sum_dbl = 0;

		for (int i = 0; i < num; i++)
		{
			uint64_t v = values[i].value.ui64;

			if (v < min)
				min = v;
			if (v > max)
				max = v;
			sum += v;  /* wraps modulo 2^64 */
			sum_dbl += (double)v;
		}

		switch (kind)
		{
			case aggregate::min:
				print_uint64(value, min);
				break;
			case aggregate::max:
				print_uint64(value, max);
				break;
			case aggregate::avg:
				// The average of whole numbers may be fractional, so it is printed as a float
				// although the item is unsigned: 1 and 2 give 1.5.
				print_double(value, sum_dbl / num);
				break;
			case aggregate::sum:
				print_uint64(value, sum);
				break;
			case aggregate::delta:
				// max is never below min, so the unsigned difference cannot wrap.
				print_uint64(value, max - min);
				break;
		}
	}

	return log_end(function_name, SUCCEED);
}
}

static int evaluate_MIN(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	return evaluate_aggregate("evaluate_MIN", "MIN", aggregate::min, value, item, parameters, now);
}

static int evaluate_MAX(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	return evaluate_aggregate("evaluate_MAX", "MAX", aggregate::max, value, item, parameters, now);
}

static int evaluate_AVG(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	return evaluate_aggregate("evaluate_AVG", "AVG", aggregate::avg, value, item, parameters, now);
}

static int evaluate_SUM(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	return evaluate_aggregate("evaluate_SUM", "SUM", aggregate::sum, value, item, parameters, now);
}

static int evaluate_DELTA(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	return evaluate_aggregate("evaluate_DELTA", "DELTA", aggregate::delta, value, item, parameters, now);
}

/******************************************************************************
 * percentile                                                                 *
 ******************************************************************************/

static int evaluate_PERCENTILE(char *value, const vrl_dc_item_t *item, const char *parameters, int now,
		char **error)
{
	const char *__function_name = "evaluate_PERCENTILE";
	int seconds, count, time_shift, nparams, index;
	double percentage;
	history_window window(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Most refusals in this function set their own message, in the order in which the parameters
	// are checked, so an expression with several mistakes reports the first one.
	if (!is_numeric_type(item->value_type))
	{
		set_error(error, "invalid value type");
		return log_end(__function_name, FAIL);
	}

	// All three parameters must be there, but the second may be empty, which means no time shift.
	if (3 != (nparams = parameter_count(parameters)))
	{
		set_error(error, 4 > nparams ? "invalid number of parameters" : "too many parameters");
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != get_function_period(item->host.hostid, parameters, 1, &seconds, &count))
	{
		set_error(error, "invalid first parameter");
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != get_function_time_shift(item->host.hostid, parameters, 2, &time_shift))
	{
		set_error(error, "invalid second parameter");
		return log_end(__function_name, FAIL);
	}

	// The reader accepts no minus sign, so only the upper end of the range from 0 to 100 is left
	// to check.
	if (SUCCEED != get_function_parameter_float(item->host.hostid, parameters, &percentage) ||
			100.0 < percentage)
	{
		set_error(error, "invalid third parameter");
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != vrl_vc_get_value_range(item->itemid, item->value_type, &window.values, seconds, count,
			now - time_shift))
	{
		return log_end(__function_name, FAIL);
	}

	if (0 == window.values.values_num)
	{
		set_error(error, "not enough data");
		return log_end(__function_name, FAIL);
	}

	// Sorting in ascending order turns the rank into an index. The records are no longer in time
	// order afterwards, which is harmless because nothing below looks at their age.
	if (VRL_VALUE_TYPE_UINT == item->value_type)
		vrl_vector_history_record_sort(&window.values, __history_record_uint64_compare);
	else
		vrl_vector_history_record_sort(&window.values, __history_record_float_compare);

	// For 0 % the formula below would give rank 0 and index -1; the smallest value is taken
	// instead.
	if (0 == percentage)
		index = 0;
	else
	{
		/* The percentage has at most four decimals: in ten-thousandths it is a whole
		 * number, and the rank is computed in integers, so that a whole rank such as 7
		 * of 100 at 7 % is not taken for 7.000000000000001 and rounded up. */
		int64_t scaled = llround(percentage * 10000), total = 100 * 10000;

		// Rank is the share of the values rounded up, and the index is one less. Five values at 50
		// % give (5 * 500000 + 999999) / 1000000 = 3, index 2, the middle one. 100 % gives the
		// last index, and the smallest non-zero percentage still gives index 0. The 64-bit product
		// leaves room for large windows.
		index = (int)(((int64_t)window.values.values_num * scaled + total - 1) / total) - 1;
	}

	if (VRL_VALUE_TYPE_UINT == item->value_type)
		print_uint64(value, window.values.values[index].value.ui64);
	else
		print_double(value, window.values.values[index].value.dbl);

	return log_end(__function_name, SUCCEED);
}

/******************************************************************************
 * count                                                                      *
 ******************************************************************************/

namespace
{
// Comparison applied by count(). Which operators are allowed depends on the item type, and
// evaluate_COUNT() settles that before a counting function runs.
enum class count_op
{
	eq,
	ne,
	gt,
	ge,
	lt,
	le,
	like,
	band
};

// Looks the operator up by its exact lower-case name. On false *op is left untouched, so the
// caller must not use it.
bool count_op_by_name(const char *name, count_op *op)
{
	static const struct
	{
		const char *name;
		count_op op;
	}
	ops[] = {{"eq", count_op::eq}, {"ne", count_op::ne}, {"gt", count_op::gt}, {"ge", count_op::ge},
			{"lt", count_op::lt}, {"le", count_op::le}, {"like", count_op::like}, {"band", count_op::band}};

	for (const auto &entry : ops)
	{
		if (0 == strcmp(entry.name, name))
		{
			*op = entry.op;
			return true;
		}
	}

	return false;
}

// Counts unsigned values that satisfy the operator. A pattern that is not a valid number matches
// nothing and gives 0, so the function still succeeds in evaluate_COUNT() rather than failing.
int count_uint64(const vrl_vector_history_record_t *values, const char *pattern, count_op op)
{
	uint64_t number, mask;
	int count = 0;

	if (count_op::band == op)
	{
		// The pattern is "number/mask", or a number that serves as its own mask. A value of 7 is
		// counted for "6", since 7 & 6 is 6, but not for "6/7", since 7 & 7 is 7.
		const char *slash = strchr(pattern, '/');
		std::string number_text = (nullptr != slash ? std::string(pattern, (size_t)(slash - pattern)) : pattern);
		std::string mask_text = (nullptr != slash ? std::string(slash + 1) : number_text);

		// The number may carry a size or time suffix but the mask may not. Without a slash the
		// same text goes through both checks, so a suffixed number then counts nothing.
		if (SUCCEED != str2uint64(number_text.c_str(), "KMGTsmhdw", &number) ||
				SUCCEED != is_uint64(mask_text.c_str(), &mask))
		{
			return 0;
		}

		for (int i = 0; i < values->values_num; i++)
		{
			if ((values->values[i].value.ui64 & mask) == number)
				count++;
		}

		return count;
	}

	// Suffixes are resolved once, before the loop, so the values are compared with a plain number.
	if (SUCCEED != str2uint64(pattern, "KMGTsmhdw", &number))
		return 0;

	for (int i = 0; i < values->values_num; i++)
	{
		uint64_t v = values->values[i].value.ui64;
		bool match = false;

		switch (op)
		{
			case count_op::eq:
				match = (v == number);
				break;
			case count_op::ne:
				match = (v != number);
				break;
			case count_op::gt:
				match = (v > number);
				break;
			case count_op::ge:
				match = (v >= number);
				break;
			case count_op::lt:
				match = (v < number);
				break;
			case count_op::le:
				match = (v <= number);
				break;
			// Not reached by way of evaluate_COUNT(): band has returned above and like is refused
			// for numeric items.
			default:
				break;
		}

		if (match)
			count++;
	}

	return count;
}

// Counts float values, applying the tolerance to each comparison so that a value that differs from
// the pattern only by rounding counts as equal. As for unsigned values, an unusable pattern gives
// 0.
int count_double(const vrl_vector_history_record_t *values, const char *pattern, count_op op)
{
	double number;
	int count = 0;

	/* bitwise tests have no meaning for floats */
	if (count_op::band == op || SUCCEED != is_double_suffix(pattern))
		return 0;

	number = str2double(pattern);

	for (int i = 0; i < values->values_num; i++)
	{
		double v = values->values[i].value.dbl;
		bool match = false;

		switch (op)
		{
			case count_op::eq:
				match = (v > number - VRL_FUNCTION_TOLERANCE && v < number + VRL_FUNCTION_TOLERANCE);
				break;
			case count_op::ne:
				match = !(v > number - VRL_FUNCTION_TOLERANCE && v < number + VRL_FUNCTION_TOLERANCE);
				break;
			case count_op::gt:
				// gt and lt begin where the equality band ends, so ge is gt and eq combined, and
				// le is lt and eq combined.
				match = (v >= number + VRL_FUNCTION_TOLERANCE);
				break;
			case count_op::ge:
				match = (v > number - VRL_FUNCTION_TOLERANCE);
				break;
			case count_op::lt:
				match = (v <= number - VRL_FUNCTION_TOLERANCE);
				break;
			case count_op::le:
				match = (v < number + VRL_FUNCTION_TOLERANCE);
				break;
			default:
				break;
		}

		if (match)
			count++;
	}

	return count;
}

// Counts textual values by exact comparison or by substring, both case-sensitive. For log items
// the text compared is the message alone.
int count_text(const vrl_vector_history_record_t *values, int value_type, const char *pattern, count_op op)
{
	int count = 0;

	for (int i = 0; i < values->values_num; i++)
	{
		const char *text = history_text(&values->values[i].value, value_type);
		bool match = false;

		switch (op)
		{
			case count_op::eq:
				match = (0 == strcmp(text, pattern));
				break;
			case count_op::ne:
				match = (0 != strcmp(text, pattern));
				break;
			case count_op::like:
				match = (nullptr != strstr(text, pattern));
				break;
			// The ordering and bitwise operators have been refused for textual items by the
			// caller, so nothing is matched here.
			default:
				break;
		}

		if (match)
			count++;
	}

	return count;
}
}

// Parameters are the period, the pattern, the operator and the time shift; only the period is
// mandatory. An empty window is a valid result of 0 here, unlike in the aggregate functions.
static int evaluate_COUNT(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	const char *__function_name = "evaluate_COUNT";
	int nparams, seconds, count, time_shift, matched;
	owned_text pattern, operation;
	count_op op;
	bool numeric = is_numeric_type(item->value_type);
	history_window window(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (4 < (nparams = parameter_count(parameters)))
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_function_period(item->host.hostid, parameters, 1, &seconds, &count))
		return log_end(__function_name, FAIL);

	// The parameter count is tested first because the reader fails for a missing parameter.
	// pattern.text then stays null, and that is later read as an empty pattern.
	if (2 <= nparams && SUCCEED != get_function_parameter_str(item->host.hostid, parameters, 2, &pattern.text))
		return log_end(__function_name, FAIL);

	if (3 <= nparams && SUCCEED != get_function_parameter_str(item->host.hostid, parameters, 3,
			&operation.text))
	{
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != get_function_time_shift(item->host.hostid, parameters, 4, &time_shift))
		return log_end(__function_name, FAIL);

	if (nullptr == operation.text || '\0' == *operation.text)
	{
		// With no operator given, numbers are compared for equality and texts are searched for the
		// pattern.
		op = (numeric ? count_op::eq : count_op::like);
	}
	else if (!count_op_by_name(operation.text, &op))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "operator \"%s\" is not supported for function COUNT", operation.text);
		return log_end(__function_name, FAIL);
	}

	if (numeric && count_op::like == op)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "operator \"like\" is not supported for counting numeric values");
		return log_end(__function_name, FAIL);
	}

	// operation.text can be printed below without a check: a textual item with no operator got
	// like above, so an operator that fails this test was spelled out in the parameters.
	if (!numeric && count_op::eq != op && count_op::ne != op && count_op::like != op)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "operator \"%s\" is not supported for counting textual values",
				operation.text);
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != vrl_vc_get_value_range(item->itemid, item->value_type, &window.values, seconds, count,
			now - time_shift))
	{
		return log_end(__function_name, FAIL);
	}

	const char *arg2 = VRL_NULL2EMPTY_STR(pattern.text);

	// With no pattern, the function counts the values present. For numeric items this holds for
	// any accepted operator, since an empty text is no number to compare with; for texts, eq and
	// ne still compare against the empty text.
	if ('\0' == *arg2 && (count_op::like == op || numeric))
		matched = window.values.values_num;
	else if (VRL_VALUE_TYPE_UINT == item->value_type)
		matched = count_uint64(&window.values, arg2, op);
	else if (VRL_VALUE_TYPE_FLOAT == item->value_type)
		matched = count_double(&window.values, arg2, op);
	else
		matched = count_text(&window.values, item->value_type, arg2, op);

	vrl_snprintf(value, MAX_BUFFER_LEN, "%d", matched);

	return log_end(__function_name, SUCCEED);
}

/******************************************************************************
 * nodata                                                                     *
 ******************************************************************************/

static int evaluate_NODATA(char *value, const vrl_dc_item_t *item, const char *parameters, char **error)
{
	const char *__function_name = "evaluate_NODATA";
	int arg1, flag, seconds, now;
	history_window window(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Surplus parameters are refused, and the period that remains must be a time: a count such as
	// "#5" is turned down further below.
	if (1 < parameter_count(parameters))
	{
		set_error(error, "too many parameters");
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != get_function_parameter_uint31(item->host.hostid, parameters, 1, &arg1, &flag))
	{
		set_error(error, "invalid first parameter");
		return log_end(__function_name, FAIL);
	}

	if (VRL_FLAG_SEC != flag)
		return log_end(__function_name, FAIL);

	/* the question is about the present, whatever moment the caller evaluates */
	now = (int)time(nullptr);

	// One value within the last arg1 seconds is enough to answer, so the count of 1 keeps the
	// request small. A failed read and an empty window both go on to the checks below.
	if (SUCCEED == vrl_vc_get_value_range(item->itemid, item->value_type, &window.values, arg1, 1, now) &&
			1 == window.values.values_num)
	{
		vrl_strlcpy(value, "0", MAX_BUFFER_LEN);
		return log_end(__function_name, SUCCEED);
	}

	// A missing value proves nothing by itself: the item may be disabled or may have only just
	// started. The moment from which data is expected is therefore consulted before "1" is given.
	if (SUCCEED != DCget_data_expected_from(item->itemid, &seconds))
	{
		set_error(error, "item does not exist, is disabled or belongs to a disabled host");
		return log_end(__function_name, FAIL);
	}

	// "No data" is reported only once a full period has passed since data became expected. With
	// data expected from 1000 and a period of 300, the function fails at 1200 and answers "1" from
	// 1300 on. The 64-bit sum cannot overflow for a long period.
	if ((int64_t)seconds + arg1 > (int64_t)now)
	{
		set_error(error, "item does not have enough data after server start or item creation");
		return log_end(__function_name, FAIL);
	}

	vrl_strlcpy(value, "1", MAX_BUFFER_LEN);

	return log_end(__function_name, SUCCEED);
}

/******************************************************************************
 * abschange, change, diff                                                    *
 ******************************************************************************/

namespace
{
// Tells evaluate_change() how to express the step between the last two values. The distinction has
// no effect for textual items.
enum class change_kind
{
	abschange,
	change,
	diff
};

// Shared body of the three functions that compare the newest value with the one before it. They
// take no parameters, so the pair is always the last two values up to now, however far apart in
// time.
int evaluate_change(const char *function_name, change_kind kind, char *value, const vrl_dc_item_t *item,
		int now)
{
	history_window window(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", function_name);

	// Fewer than two values is a failure: a first value has nothing to be compared with.
	if (SUCCEED != vrl_vc_get_value_range(item->itemid, item->value_type, &window.values, 0, 2, now) ||
			2 > window.values.values_num)
	{
		return log_end(function_name, FAIL);
	}

	const vrl_history_value_t *newest = &window.values.values[0].value;
	const vrl_history_value_t *previous = &window.values.values[1].value;

	switch (item->value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
			if (change_kind::diff == kind)
			{
				// Floats go through the common comparison instead of ==, and diff turns its answer
				// into "0" for the same and "1" for different.
				vrl_strlcpy(value, SUCCEED == vrl_double_compare(newest->dbl, previous->dbl) ? "0" : "1",
						MAX_BUFFER_LEN);
			}
			else if (change_kind::abschange == kind)
				print_double(value, fabs(newest->dbl - previous->dbl));
			else
				print_double(value, newest->dbl - previous->dbl);
			break;
		case VRL_VALUE_TYPE_UINT:
			// Unsigned values are subtracted the larger way round, because the plain difference
			// would wrap for a falling value. When change falls from 10 to 3, the difference 7 is
			// printed behind a literal minus sign.
			if (change_kind::diff == kind)
				vrl_strlcpy(value, newest->ui64 == previous->ui64 ? "0" : "1", MAX_BUFFER_LEN);
			else if (newest->ui64 >= previous->ui64)
				print_uint64(value, newest->ui64 - previous->ui64);
			else if (change_kind::abschange == kind)
				print_uint64(value, previous->ui64 - newest->ui64);
			else
				vrl_snprintf(value, MAX_BUFFER_LEN, "-" VRL_FS_UI64, previous->ui64 - newest->ui64);
			break;
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
		case VRL_VALUE_TYPE_LOG:
			// Texts have no distance, so all three functions give "1" for a change and "0" for
			// none.
			vrl_strlcpy(value, 0 == strcmp(history_text(newest, item->value_type),
					history_text(previous, item->value_type)) ? "0" : "1", MAX_BUFFER_LEN);
			break;
		default:
			return log_end(function_name, FAIL);
	}

	return log_end(function_name, SUCCEED);
}
}

static int evaluate_ABSCHANGE(char *value, const vrl_dc_item_t *item, int now)
{
	return evaluate_change("evaluate_ABSCHANGE", change_kind::abschange, value, item, now);
}

static int evaluate_CHANGE(char *value, const vrl_dc_item_t *item, int now)
{
	return evaluate_change("evaluate_CHANGE", change_kind::change, value, item, now);
}

static int evaluate_DIFF(char *value, const vrl_dc_item_t *item, int now)
{
	return evaluate_change("evaluate_DIFF", change_kind::diff, value, item, now);
}

/******************************************************************************
 * str, regexp, iregexp                                                       *
 ******************************************************************************/

static int evaluate_STR_one(const char *function, const vrl_vector_ptr_t *regexps, const char *value,
		const char *pattern)
{
	// Tests one text against the pattern. str looks for a plain substring and makes no use of the
	// expression list; the other two differ only in case sensitivity. Every answer other than a
	// match is folded into FAIL, so a regular expression that cannot be applied looks the same as
	// one that does not match.
	if (0 == strcmp(function, "str"))
		return nullptr != strstr(value, pattern) ? SUCCEED : FAIL;

	if (0 == strcmp(function, "regexp"))
		return SUCCEED == regexp_match_ex(regexps, value, pattern, VRL_CASE_SENSITIVE) ? SUCCEED : FAIL;

	if (0 == strcmp(function, "iregexp"))
		return SUCCEED == regexp_match_ex(regexps, value, pattern, VRL_IGNORE_CASE) ? SUCCEED : FAIL;

	return FAIL;
}

static int evaluate_STR(char *value, const vrl_dc_item_t *item, const char *function, const char *parameters,
		int now, char **error)
{
	const char *__function_name = "evaluate_STR";
	// These defaults describe "#1": when the second parameter is left out, the newest value alone
	// is searched.
	int nparams, arg2 = 1, flag = VRL_FLAG_VALUES, seconds = 0, count = 0;
	owned_text pattern;
	expression_list expressions;
	history_window window(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// nparams is assigned only if the type test passes. Every later use lies behind this check, so
	// the order of the two conditions matters.
	if (!is_textual_type(item->value_type) || 2 < (nparams = parameter_count(parameters)))
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_function_parameter_str(item->host.hostid, parameters, 1, &pattern.text))
		return log_end(__function_name, FAIL);

	// An empty second parameter also means "#1". A time of 0 is parsed successfully by the reader,
	// hence the separate refusal of 0.
	if (2 == nparams && (SUCCEED != __get_function_parameter_uint31(item->host.hostid, parameters, 2, &arg2,
			&flag, 1, 1, VRL_FLAG_VALUES) || 0 == arg2))
	{
		return log_end(__function_name, FAIL);
	}

	if (VRL_FLAG_VALUES == flag)
		count = arg2;
	else
		seconds = arg2;

	// The lookup comes before the history is read, so an unknown global expression is reported
	// even when the item has no values. str skips it, and "@" is an ordinary character there.
	if ((0 == strcmp(function, "regexp") || 0 == strcmp(function, "iregexp")) &&
			SUCCEED != get_global_expressions(pattern.text, expressions, error))
	{
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != vrl_vc_get_value_range(item->itemid, item->value_type, &window.values, seconds, count, now))
		return log_end(__function_name, FAIL);

	if (0 == window.values.values_num)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "result for STR is empty");
		return log_end(__function_name, FAIL);
	}

	const char *result = "0";

	// One matching value decides the result, so the search runs from the newest value and stops at
	// the first hit.
	for (int i = 0; i < window.values.values_num; i++)
	{
		if (SUCCEED == evaluate_STR_one(function, &expressions.regexps,
				history_text(&window.values.values[i].value, item->value_type), pattern.text))
		{
			result = "1";
			break;
		}
	}

	vrl_strlcpy(value, result, MAX_BUFFER_LEN);

	return log_end(__function_name, SUCCEED);
}

/******************************************************************************
 * fuzzytime, logeventid, logseverity, logsource                              *
 ******************************************************************************/

static int evaluate_FUZZYTIME(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	// Tests whether the newest value, read as a time in seconds, lies within arg1 seconds of now.
	// At now 1000 with a parameter of 60 the accepted range is 940 to 1060, both ends included.
	const char *__function_name = "evaluate_FUZZYTIME";
	int arg1, flag;
	history_value newest(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!is_numeric_type(item->value_type) || 1 < parameter_count(parameters))
		return log_end(__function_name, FAIL);

	// Requiring arg1 to be below now keeps the lower bound above 0, which the conversion to
	// unsigned further down depends on.
	if (SUCCEED != get_function_parameter_uint31(item->host.hostid, parameters, 1, &arg1, &flag) ||
			VRL_FLAG_SEC != flag || arg1 >= now)
	{
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != get_newest_value(item, now, newest))
		return log_end(__function_name, FAIL);

	// Computed in 64 bits because now + arg1 can exceed the range of int.
	int64_t low = (int64_t)now - arg1, high = (int64_t)now + arg1;
	bool within;

	// The bounds are converted to the type of the value, so a large unsigned value is compared
	// exactly instead of being rounded to a double first.
	if (VRL_VALUE_TYPE_UINT == item->value_type)
	{
		uint64_t v = newest.record.value.ui64;

		within = (v >= (uint64_t)low && v <= (uint64_t)high);
	}
	else
	{
		double v = newest.record.value.dbl;

		within = (v >= (double)low && v <= (double)high);
	}

	vrl_strlcpy(value, within ? "1" : "0", MAX_BUFFER_LEN);

	return log_end(__function_name, SUCCEED);
}

static int evaluate_LOGEVENTID(char *value, const vrl_dc_item_t *item, const char *parameters, int now,
		char **error)
{
	const char *__function_name = "evaluate_LOGEVENTID";
	owned_text pattern;
	expression_list expressions;
	history_value newest(item->value_type);
	// Room for the longest 32-bit number with its sign, 11 characters, and the terminator.
	char eventid[16];

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (VRL_VALUE_TYPE_LOG != item->value_type || 1 < parameter_count(parameters))
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_function_parameter_str(item->host.hostid, parameters, 1, &pattern.text))
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_global_expressions(pattern.text, expressions, error))
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_newest_value(item, now, newest))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "result for LOGEVENTID is empty");
		return log_end(__function_name, FAIL);
	}

	// The event identifier is matched as text, so the parameter is a regular expression and not a
	// number: "10" also matches 4100, while "^10$" matches 10 alone.
	vrl_snprintf(eventid, sizeof(eventid), "%d", newest.record.value.log->logeventid);
	vrl_strlcpy(value, SUCCEED == regexp_match_ex(&expressions.regexps, eventid, pattern.text,
			VRL_CASE_SENSITIVE) ? "1" : "0", MAX_BUFFER_LEN);

	return log_end(__function_name, SUCCEED);
}

// Severity of the newest log value as a number. Parameters are not looked at, as
// evaluate_function() does not pass them on.
static int evaluate_LOGSEVERITY(char *value, const vrl_dc_item_t *item, int now)
{
	const char *__function_name = "evaluate_LOGSEVERITY";
	history_value newest(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (VRL_VALUE_TYPE_LOG != item->value_type)
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_newest_value(item, now, newest))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "result for LOGSEVERITY is empty");
		return log_end(__function_name, FAIL);
	}

	vrl_snprintf(value, MAX_BUFFER_LEN, "%d", newest.record.value.log->severity);

	return log_end(__function_name, SUCCEED);
}

static int evaluate_LOGSOURCE(char *value, const vrl_dc_item_t *item, const char *parameters, int now)
{
	const char *__function_name = "evaluate_LOGSOURCE";
	owned_text source;
	history_value newest(item->value_type);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (VRL_VALUE_TYPE_LOG != item->value_type || 1 < parameter_count(parameters))
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_function_parameter_str(item->host.hostid, parameters, 1, &source.text))
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_newest_value(item, now, newest))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "result for LOGSOURCE is empty");
		return log_end(__function_name, FAIL);
	}

	// The source must equal the parameter completely and in the same case. A log value without a
	// source is compared as an empty text, so an empty parameter matches it.
	vrl_strlcpy(value, 0 == strcmp(VRL_NULL2EMPTY_STR(newest.record.value.log->source), source.text) ? "1" : "0",
			MAX_BUFFER_LEN);

	return log_end(__function_name, SUCCEED);
}

/******************************************************************************
 * forecast, timeleft                                                         *
 ******************************************************************************/

namespace
{
/* the axes of the fit: seconds after the oldest value of the window (all above 0) and the
 * values; now_t is now on the same axis */
void prediction_axes(const vrl_vector_history_record_t *values, int value_type, int now, std::vector<double> &t,
		std::vector<double> &x, double *now_t)
{
	// The caller guarantees at least one value; with none, the index n - 1 below would be out of
	// bounds.
	int n = values->values_num;
	const vrl_timespec_t &zero = values->values[n - 1].timestamp;

	t.resize((size_t)n);
	x.resize((size_t)n);

	for (int i = 0; i < n; i++)
	{
		const vrl_history_record_t &record = values->values[i];

		// Times are taken relative to the oldest value, and the extra nanosecond puts that value
		// at 1e-9 instead of 0. A value stored exactly 60 seconds later lands at 60.000000001.
		// Differences this small also keep nanoseconds that a full timestamp in a double would
		// lose.
		t[(size_t)i] = (double)(record.timestamp.sec - zero.sec) + 1.0e-9 * (record.timestamp.ns - zero.ns + 1);
		// The fit works in doubles for both item types, so very large unsigned values are rounded
		// here.
		x[(size_t)i] = (VRL_VALUE_TYPE_FLOAT == value_type ? record.value.dbl : (double)record.value.ui64);
	}

	*now_t = (double)((int64_t)now - zero.sec) - 1.0e-9 * (zero.ns + 1);
}

/* the window of forecast and timeleft on the axes of the fit; without values t stays
 * empty and the result is -1 */
int prediction_window(char *value, const vrl_dc_item_t *item, int seconds, int count, int end, int now,
		std::vector<double> &t, std::vector<double> &x, double *now_t, char **error)
{
	// Local to this function: the records are released on return, which is possible because t and
	// x hold copies of everything the fit needs.
	history_window window(item->value_type);

	if (SUCCEED != vrl_vc_get_value_range(item->itemid, item->value_type, &window.values, seconds, count, end))
	{
		set_error(error, "unable to get values from value cache");
		return FAIL;
	}

	if (0 == window.values.values_num)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "no data available");
		// Having no history counts as a successful answer of -1, unlike in the aggregate
		// functions. The callers see the empty t and leave this text in place.
		vrl_strlcpy(value, "-1", MAX_BUFFER_LEN);
		return SUCCEED;
	}

	// end limits which values are read, but the axes are given the real now. With a time shift the
	// fit uses older data and the prediction still starts from the present.
	prediction_axes(&window.values, item->value_type, now, t, x, now_t);

	return SUCCEED;
}

/* the fit of parameter Nparam, linear when it is not given */
int get_function_fit(uint64_t hostid, const char *parameters, int Nparam, vrl_fit_t *fit, unsigned int *k,
		char **error)
{
	owned_text text;

	// An omitted fit gets its default here, whereas one that is present, even if empty, goes to
	// vrl_fit_code() for judgement. k is set as well so that it is never passed on uninitialised.
	if (Nparam > parameter_count(parameters))
	{
		*fit = VRL_FIT_LINEAR;
		*k = 0;
		return SUCCEED;
	}

	if (SUCCEED != get_function_parameter_str(hostid, parameters, Nparam, &text.text))
		return FAIL;

	return vrl_fit_code(text.text, fit, k, error);
}
}

// Predicts the value of the item a given time after now from a fit over the window. The parameters
// are period, time shift, time ahead, fit and mode; the last two may be left out, and all of them
// are checked before any history is read.
static int evaluate_FORECAST(char *value, const vrl_dc_item_t *item, const char *parameters, int now,
		char **error)
{
	const char *__function_name = "evaluate_FORECAST";
	int nparams, seconds, count, time_shift, time, flag;
	vrl_fit_t fit;
	vrl_mode_t mode = VRL_MODE_VALUE;
	unsigned int k;
	owned_text mode_text;
	std::vector<double> t, x;
	double now_t;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!is_numeric_type(item->value_type))
		return log_end(__function_name, FAIL);

	if (3 > (nparams = parameter_count(parameters)) || 5 < nparams)
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_function_period(item->host.hostid, parameters, 1, &seconds, &count) ||
			SUCCEED != get_function_time_shift(item->host.hostid, parameters, 2, &time_shift))
	{
		return log_end(__function_name, FAIL);
	}

	// The time ahead must be a time, since a number of values has no meaning for the future. 0 is
	// accepted here, unlike for a period.
	if (SUCCEED != get_function_parameter_uint31(item->host.hostid, parameters, 3, &time, &flag) ||
			VRL_FLAG_SEC != flag)
	{
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != get_function_fit(item->host.hostid, parameters, 4, &fit, &k, error))
		return log_end(__function_name, FAIL);

	// The mode is read only when a fifth parameter is given; otherwise it keeps the value set at
	// its declaration.
	if (5 == nparams && (SUCCEED != get_function_parameter_str(item->host.hostid, parameters, 5,
			&mode_text.text) || SUCCEED != vrl_mode_code(mode_text.text, &mode, error)))
	{
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != prediction_window(value, item, seconds, count, now - time_shift, now, t, x, &now_t, error))
		return log_end(__function_name, FAIL);

	// An empty t means that value already holds "-1", and there is nothing to fit.
	if (!t.empty())
		print_double(value, vrl_forecast(t.data(), x.data(), (int)t.size(), now_t, time, fit, k, mode));

	return log_end(__function_name, SUCCEED);
}

// Estimates how long it takes until the fitted curve reaches a threshold, counted from now. It
// shares the window, the axes and the fit parameter with evaluate_FORECAST() but takes no mode.
static int evaluate_TIMELEFT(char *value, const vrl_dc_item_t *item, const char *parameters, int now,
		char **error)
{
	const char *__function_name = "evaluate_TIMELEFT";
	int nparams, seconds, count, time_shift;
	double threshold, now_t;
	vrl_fit_t fit;
	unsigned int k;
	std::vector<double> t, x;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (!is_numeric_type(item->value_type))
		return log_end(__function_name, FAIL);

	if (3 > (nparams = parameter_count(parameters)) || 4 < nparams)
		return log_end(__function_name, FAIL);

	if (SUCCEED != get_function_period(item->host.hostid, parameters, 1, &seconds, &count) ||
			SUCCEED != get_function_time_shift(item->host.hostid, parameters, 2, &time_shift) ||
			SUCCEED != get_function_parameter_float(item->host.hostid, parameters, &threshold))
	{
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != get_function_fit(item->host.hostid, parameters, 4, &fit, &k, error))
		return log_end(__function_name, FAIL);

	// A curve that stays above 0 can never reach such a threshold, so the request is refused
	// before any history is read. As the reader accepts no minus sign, in practice this catches a
	// threshold of 0.
	if ((VRL_FIT_EXPONENTIAL == fit || VRL_FIT_POWER == fit) && 0.0 >= threshold)
	{
		set_error(error, "exponential and power functions are always positive");
		return log_end(__function_name, FAIL);
	}

	if (SUCCEED != prediction_window(value, item, seconds, count, now - time_shift, now, t, x, &now_t, error))
		return log_end(__function_name, FAIL);

	if (!t.empty())
		print_double(value, vrl_timeleft(t.data(), x.data(), (int)t.size(), now_t, threshold, fit, k));

	return log_end(__function_name, SUCCEED);
}

/******************************************************************************
 * the dispatcher                                                             *
 ******************************************************************************/

/* date and time of now in the server's local time zone */
static int evaluate_local_time(char *value, const char *function, int now)
{
	time_t clock = now;
	struct tm local;

	// The reentrant form writes into a local structure, so evaluations in different threads do not
	// overwrite each other's result.
	if (nullptr == localtime_r(&clock, &local))
		return FAIL;

	if (0 == strcmp(function, "date"))
	{
		// The year is counted from 1900 and the month from 0 in struct tm, hence the corrections.
		// The fixed widths make the results comparable as numbers.
		vrl_snprintf(value, MAX_BUFFER_LEN, "%.4d%.2d%.2d", local.tm_year + 1900, local.tm_mon + 1,
				local.tm_mday);
	}
	else if (0 == strcmp(function, "dayofweek"))
		vrl_snprintf(value, MAX_BUFFER_LEN, "%d", 0 == local.tm_wday ? 7 : local.tm_wday);
	else if (0 == strcmp(function, "dayofmonth"))
		vrl_snprintf(value, MAX_BUFFER_LEN, "%d", local.tm_mday);
	else
		vrl_snprintf(value, MAX_BUFFER_LEN, "%.2d%.2d%.2d", local.tm_hour, local.tm_min, local.tm_sec);

	return SUCCEED;
}

// Entry point for every trigger function: it chooses the evaluator by name and finishes the text
// it produced. value must have room for MAX_BUFFER_LEN bytes and counts only on SUCCEED. *error is
// set for some failures only, so a caller must be ready for FAIL without a message.
int evaluate_function(char *value, const vrl_dc_item_t *item, const char *function, const char *parameter,
		int now, char **error)
{
	const char *__function_name = "evaluate_function";
	int ret;
	// Set for last and prev, whose result is a stored value and not a computed one; the last step
	// before returning depends on it.
	bool value_text = false;

	if (nullptr == parameter)
		parameter = "";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() function:'%s:%s.%s(%s)'", __function_name, item->host.host,
			item->key_orig, function, parameter);

	*value = '\0';

	if (0 == strcmp(function, "last"))
	{
		ret = evaluate_LAST(value, item, parameter, now);
		value_text = true;
	}
	else if (0 == strcmp(function, "prev"))
	{
		// prev is last with a fixed "#2": its own parameters are ignored, and it fails when there
		// are fewer than two values.
		ret = evaluate_LAST(value, item, "#2", now);
		value_text = true;
	}
	else if (0 == strcmp(function, "min"))
		ret = evaluate_MIN(value, item, parameter, now);
	else if (0 == strcmp(function, "max"))
		ret = evaluate_MAX(value, item, parameter, now);
	else if (0 == strcmp(function, "avg"))
		ret = evaluate_AVG(value, item, parameter, now);
	else if (0 == strcmp(function, "sum"))
		ret = evaluate_SUM(value, item, parameter, now);
	else if (0 == strcmp(function, "percentile"))
		ret = evaluate_PERCENTILE(value, item, parameter, now, error);
	else if (0 == strcmp(function, "count"))
		ret = evaluate_COUNT(value, item, parameter, now);
	else if (0 == strcmp(function, "delta"))
		ret = evaluate_DELTA(value, item, parameter, now);
	else if (0 == strcmp(function, "nodata"))
		ret = evaluate_NODATA(value, item, parameter, error);
	else if (0 == strcmp(function, "date") || 0 == strcmp(function, "dayofweek") ||
			0 == strcmp(function, "dayofmonth") || 0 == strcmp(function, "time"))
	{
		ret = evaluate_local_time(value, function, now);
	}
	else if (0 == strcmp(function, "abschange"))
		ret = evaluate_ABSCHANGE(value, item, now);
	else if (0 == strcmp(function, "change"))
		ret = evaluate_CHANGE(value, item, now);
	else if (0 == strcmp(function, "diff"))
		ret = evaluate_DIFF(value, item, now);
	else if (0 == strcmp(function, "str") || 0 == strcmp(function, "regexp") || 0 == strcmp(function, "iregexp"))
		ret = evaluate_STR(value, item, function, parameter, now, error);
	else if (0 == strcmp(function, "strlen"))
		ret = evaluate_STRLEN(value, item, parameter, now);
	else if (0 == strcmp(function, "now"))
	{
		// The moment being evaluated, not the clock, so a trigger calculated for an earlier time
		// sees that time.
		vrl_snprintf(value, MAX_BUFFER_LEN, "%d", now);
		ret = SUCCEED;
	}
	else if (0 == strcmp(function, "fuzzytime"))
		ret = evaluate_FUZZYTIME(value, item, parameter, now);
	else if (0 == strcmp(function, "logeventid"))
		ret = evaluate_LOGEVENTID(value, item, parameter, now, error);
	else if (0 == strcmp(function, "logseverity"))
		ret = evaluate_LOGSEVERITY(value, item, now);
	else if (0 == strcmp(function, "logsource"))
		ret = evaluate_LOGSOURCE(value, item, parameter, now);
	else if (0 == strcmp(function, "band"))
		ret = evaluate_BAND(value, item, parameter, now);
	else if (0 == strcmp(function, "forecast"))
		ret = evaluate_FORECAST(value, item, parameter, now, error);
	else if (0 == strcmp(function, "timeleft"))
		ret = evaluate_TIMELEFT(value, item, parameter, now, error);
	else
	{
		set_error(error, "function is not supported");
		ret = FAIL;
	}

	/* numbers lose their trailing zeros; a text value is shown exactly as it was stored
	 * (a version "ver.10" must not become "ver.1") */
	if (SUCCEED == ret && !(value_text && is_textual_type(item->value_type)))
		del_zeroes(value);

	// value is printed after a failure too. It was emptied before the dispatch, so at worst this
	// shows an intermediate text and not uninitialised memory.
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s value:'%s'", __function_name, vrl_result_string(ret), value);

	return ret;
}

// True for the functions listed here, false for nodata, str, regexp, iregexp, logeventid and for
// any unknown name. A function added to evaluate_function() is therefore reported as false until
// it is listed here as well.
bool evaluate_function_reads_values_only(const char *function)
{
	/* nodata asks the configuration cache when data is expected, and the text matches may
	 * name global regular expressions kept there */
	static const char *const values_only[] = {"last", "prev", "min", "max", "avg", "sum", "percentile", "count",
			"delta", "abschange", "change", "diff", "strlen", "fuzzytime", "logseverity", "logsource", "band",
			"forecast", "timeleft", "date", "dayofweek", "dayofmonth", "time", "now"};

	for (const char *name : values_only)
	{
		if (0 == strcmp(function, name))
			return true;
	}

	return false;
}

/******************************************************************************
 * function macros                                                            *
 ******************************************************************************/

int evaluate_macro_function(char *value, const char *host, const char *key, const char *function,
		const char *parameter)
{
	const char *__function_name = "evaluate_macro_function";
	vrl_host_key_t host_key = {host, key};
	vrl_dc_item_t item;
	char *error = nullptr;
	int ret, errcode;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() function:'%s:%s.%s(%s)'", __function_name, host, key, function,
			parameter);

	DCconfig_get_items_by_keys(&item, &host_key, &errcode, 1);

	if (SUCCEED != errcode)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot evaluate function \"%s:%s.%s(%s)\": item does not exist", host,
				key, function, parameter);
		ret = FAIL;
		// Jumps past the cleanup on purpose: no item was obtained, and error is still null.
		goto out;
	}

	if (SUCCEED == (ret = evaluate_function(value, &item, function, parameter, (int)time(nullptr), &error)))
	{
		// last and prev show a value of the item itself, so they get its value mapping as well as
		// its units.
		if (SUCCEED == str_in_list("last,prev", function, ','))
		{
			vrl_format_value(value, MAX_BUFFER_LEN, item.valuemapid, VRL_NULL2EMPTY_STR(item.units),
					item.value_type);
		}
		else if (SUCCEED == str_in_list("abschange,avg,change,delta,max,min,percentile,sum,forecast", function,
				','))
		{
			// Some of these functions also accept textual items, where abschange and change give
			// "0" or "1"; attaching the item's units to such an answer would be meaningless.
			// Functions in neither list, such as count, keep their plain result.
			if (is_numeric_type(item.value_type))
			{
				add_value_suffix(value, MAX_BUFFER_LEN, VRL_NULL2EMPTY_STR(item.units),
						item.value_type);
			}
		}
		else if (0 == strcmp(function, "timeleft"))
			add_value_suffix(value, MAX_BUFFER_LEN, "s", VRL_VALUE_TYPE_FLOAT);
	}

	vrl_free(error);
	// Releases what the lookup placed in item. It has to follow the formatting above, which still
	// reads the item's units and value map.
	DCconfig_clean_items(&item, &errcode, 1);
out:
	// On failure an empty text is logged, because value has not been written at all when the item
	// was not found.
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s value:'%s'", __function_name, vrl_result_string(ret),
			SUCCEED == ret ? value : "");

	return ret;
}
