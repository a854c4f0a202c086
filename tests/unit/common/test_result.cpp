// The check result record: received text into the item's value type (trimming, data
// types, the refusal messages, numbers that are no finite values) and the conversions
// between the representations that the history intake asks for.
#include "common/common.h"
#include "common/result.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
// Ties init_result and free_result to a scope, so a record is also released when an ASSERT_ macro
// returns from the test early.
struct result_guard
{
	vrl_result_t r;
	result_guard() { init_result(&r); }
	~result_guard() { free_result(&r); }
};
}  // namespace

TEST(result, set_result_type)
{
	const struct
	{
		int value_type;
		// Only the unsigned rows name a data type. The other rows pass 0, and the expected
		// refusals of floats mention the value type alone.
		int data_type;
		const char *text;
		bool ok;
		const char *expected; /* the value as text, or the message */
	}
	// Unsigned texts may carry spaces, quotes, a plus sign and a fraction made of zeros, so
	// "+12.000" in quotes gives 12 while 12.5 is refused. Hexadecimal texts may have spaces
	// between the digits: "1F 2A" is read as 1F2A, which is 31 * 256 + 42 = 7978. A 0x prefix is
	// refused, and so is a value above 64 bits in either base.
	cases[] = {
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_DECIMAL, "  \"+12.000\" ", true, "12"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_DECIMAL, "18446744073709551615", true, "18446744073709551615"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_DECIMAL, "18446744073709551616", false,
				"Received value [18446744073709551616] is not suitable for value type [Numeric (unsigned)] and data type"
				" [Decimal]"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_DECIMAL, "12.5", false,
				"Received value [12.5] is not suitable for value type [Numeric (unsigned)] and data type [Decimal]"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_DECIMAL, "-1\r\n", false,
				"Received value [-1] is not suitable for value type [Numeric (unsigned)] and data type [Decimal]"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_OCTAL, "17", true, "15"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_OCTAL, "19", false,
				"Received value [19] is not suitable for value type [Numeric (unsigned)] and data type [Octal]"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_HEXADECIMAL, "1F 2A", true, "7978"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_HEXADECIMAL, "ff", true, "255"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_HEXADECIMAL, "0x1F", false,
				"Received value [0x1F] is not suitable for value type [Numeric (unsigned)] and data type [Hexadecimal]"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_HEXADECIMAL, "1ffffffffffffffff", false,
				"Received value [1ffffffffffffffff] is not suitable for value type [Numeric (unsigned)] and data type"
				" [Hexadecimal]"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_BOOLEAN, "Enabled", true, "1"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_BOOLEAN, "0.0", true, "0"},
		{VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_BOOLEAN, "maybe", false,
				"Received value [maybe] is not suitable for value type [Numeric (unsigned)] and data type [Boolean]"},
		{VRL_VALUE_TYPE_FLOAT, 0, " \"+1.5e3\"", true, "1500.000000"},
		{VRL_VALUE_TYPE_FLOAT, 0, "abc", false, "Received value [abc] is not suitable for value type [Numeric (float)]"},
		{VRL_VALUE_TYPE_FLOAT, 0, "1e999", false,
				"Received value [1e999] is not suitable for value type [Numeric (float)]"},
		{VRL_VALUE_TYPE_STR, 0, "a\xff" "b", true, "a?b"},
		{VRL_VALUE_TYPE_TEXT, 0, " two\nlines ", true, " two\nlines "},
		{VRL_VALUE_TYPE_LOG, 0, "log line", true, "log line"},
	};

	for (const auto &c : cases)
	{
		result_guard g;
		std::string text = c.text, value;
		// The call gets a heap copy that is freed before the first check, so a value or message
		// read afterwards has to live in the record itself, and a failing ASSERT_ cannot leak the
		// copy.
		char *buffer = vrl_strdup(nullptr, text.c_str());

		int ret = set_result_type(&g.r, c.value_type, c.data_type, buffer);

		vrl_free(buffer);
		ASSERT_EQ(c.ok, SUCCEED == ret) << c.text;

		if (!c.ok)
		{
			// A refused text must leave a message and no value; the continue then keeps the value
			// checks below for accepted rows.
			ASSERT_TRUE(ISSET_MSG(&g.r));
			EXPECT_STREQ(c.expected, g.r.msg);
			EXPECT_FALSE(ISSET_VALUE(&g.r));
			continue;
		}

		switch (c.value_type)
		{
			case VRL_VALUE_TYPE_UINT:
				ASSERT_TRUE(ISSET_UI64(&g.r));
				value = std::to_string(g.r.ui64);
				break;
			case VRL_VALUE_TYPE_FLOAT:
				ASSERT_TRUE(ISSET_DBL(&g.r));
				// std::to_string prints a double with six decimals, which is why 1.5e3 is expected
				// as 1500.000000.
				value = std::to_string(g.r.dbl);
				break;
			case VRL_VALUE_TYPE_STR:
				value = g.r.str;
				break;
			case VRL_VALUE_TYPE_TEXT:
				value = g.r.text;
				break;
			case VRL_VALUE_TYPE_LOG:
				value = g.r.log->value;
				EXPECT_EQ(nullptr, g.r.log->source);
				break;
		}

		EXPECT_EQ(c.expected, value) << c.text;
	}
}

TEST(result, get_result_value_by_type)
{
	{
		result_guard g;

		SET_DBL_RESULT(&g.r, 3.99);
		// For this type the result is the address of the member inside the record, hence the char
		// ** cast and the extra dereference. The call also stores the text there, which the log
		// request below picks up as its source.
		EXPECT_STREQ("3.990000", *(char **)get_result_value_by_type(&g.r, VRL_RESULT_STR));
		ASSERT_NE(nullptr, get_result_value_by_type(&g.r, VRL_RESULT_UINT64));
		// The fraction is cut off, not rounded: 3.99 becomes 3.
		EXPECT_EQ(3u, g.r.ui64);
		/* the first source in order: the character value before the numbers */
		EXPECT_STREQ("3.990000", ((vrl_log_t *)get_result_value_by_type(&g.r, VRL_RESULT_LOG))->value);
		/* the log representation is the record itself, not the member that holds it */
		EXPECT_EQ((void *)g.r.log, get_result_value_by_type(&g.r, VRL_RESULT_LOG));
		EXPECT_STREQ("3.990000", *(char **)get_result_value_by_type(&g.r, VRL_RESULT_TEXT));
		// A message is not made from a value: with only values present the request gives a null
		// pointer.
		EXPECT_EQ(nullptr, get_result_value_by_type(&g.r, VRL_RESULT_MSG));
	}

	{
		/* a cached conversion is returned as it is */
		result_guard g;

		SET_TEXT_RESULT(&g.r, vrl_strdup(nullptr, "first\nsecond"));
		char **str = (char **)get_result_value_by_type(&g.r, VRL_RESULT_STR);
		ASSERT_NE(nullptr, str);
		// The character form of a longer text is its first line only.
		EXPECT_STREQ("first", *str);
		EXPECT_EQ(str, (char **)get_result_value_by_type(&g.r, VRL_RESULT_STR));
		// The text holds no number, so both numeric requests fail with a null pointer.
		EXPECT_EQ(nullptr, get_result_value_by_type(&g.r, VRL_RESULT_UINT64));
		EXPECT_EQ(nullptr, get_result_value_by_type(&g.r, VRL_RESULT_DBL));
	}

	{
		/* texts are stripped as numbers before they are read */
		result_guard g;

		SET_STR_RESULT(&g.r, vrl_strdup(nullptr, " \"+42.00\""));
		ASSERT_NE(nullptr, get_result_value_by_type(&g.r, VRL_RESULT_UINT64));
		EXPECT_EQ(42u, g.r.ui64);
		// The stripping is done on the stored text itself: after the numeric request the record
		// holds 42 without the space, quotes, sign and zeros, and the text form below is made from
		// that.
		EXPECT_STREQ("42", g.r.str);
		EXPECT_STREQ("42", *(char **)get_result_value_by_type(&g.r, VRL_RESULT_TEXT));
	}

	/* doubles that have no unsigned or finite form */
	for (double d : {-1.0, 1e20, std::numeric_limits<double>::quiet_NaN()})
	{
		// Each number gets a fresh record, so a conversion cached in one round cannot answer for
		// the next. 1e20 fails because the largest unsigned 64-bit value is about 1.8e19.
		result_guard g;

		SET_DBL_RESULT(&g.r, d);
		EXPECT_EQ(nullptr, get_result_value_by_type(&g.r, VRL_RESULT_UINT64)) << d;
	}

	{
		result_guard g;

		// 1e400 is beyond the largest double, about 1.8e308, so it would read as infinity and is
		// refused.
		SET_STR_RESULT(&g.r, vrl_strdup(nullptr, "1e400"));
		EXPECT_EQ(nullptr, get_result_value_by_type(&g.r, VRL_RESULT_DBL));
		SET_UI64_RESULT(&g.r, 18446744073709551615ULL);
		ASSERT_NE(nullptr, get_result_value_by_type(&g.r, VRL_RESULT_DBL));
		// A double has 53 significant bits, so the largest unsigned value is rounded to 2^64; the
		// expected literal is rounded in the same way.
		EXPECT_DOUBLE_EQ(18446744073709551615.0, g.r.dbl);
	}

	/* freeing keeps the log position */
	{
		result_guard g;

		set_result_meta(&g.r, 100, 5);
		SET_MSG_RESULT(&g.r, vrl_strdup(nullptr, "error"));
		EXPECT_STREQ("error", *(char **)get_result_value_by_type(&g.r, VRL_RESULT_MSG));
		free_result(&g.r);
		// The type must equal the meta flag exactly, so the message flag is gone while the
		// position set by set_result_meta survives.
		EXPECT_EQ(VRL_RESULT_META, g.r.type);
		EXPECT_EQ(100u, g.r.lastlogsize);
		EXPECT_EQ(nullptr, g.r.msg);
	}
}
