// The expression calculator: precedence and associativity, suffixes, the comparison
// tolerance, evaluation without short-circuit, the nesting limit and the exact message of
// every failure.
#include "common/common.h"
#include "events/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
#define EXPR_ERR(text) ("Cannot evaluate expression: " text)

struct expression_case
{
	std::string expression;
	double value;		/* expected value when message is empty */
	std::string message;	/* expected error text of a failure */
};

std::string nested(int pairs, const std::string &inner)
{
	return std::string(pairs, '(') + inner + std::string(pairs, ')');
}

std::string big_number(int digits)
{
	return "1" + std::string(digits, '0');
}

std::vector<expression_case> cases()
{
	const std::string numeric = EXPR_ERR("expected numeric token at ");

	return {
		/* end of text where an operand is expected */
		{"", 0, EXPR_ERR("unexpected end of expression.")},
		{"   \t\r\n", 0, EXPR_ERR("unexpected end of expression.")},
		{"1+", 0, EXPR_ERR("unexpected end of expression.")},
		{"1 and", 0, EXPR_ERR("unexpected end of expression.")},
		{"not", 0, EXPR_ERR("unexpected end of expression.")},
		{"-", 0, EXPR_ERR("unexpected end of expression.")},

		/* logical operators, no short-circuit */
		{"1 or 0", 1, ""},
		{"0 or 0", 0, ""},
		{"0 or 0.0000001", 0, ""},
		{"1 and 2", 1, ""},
		{"1 and 0", 0, ""},
		{"0 and 1/0", 0, EXPR_ERR("division by zero.")},
		{"1 or 1/0", 0, EXPR_ERR("division by zero.")},
		{"1 or(0)", 1, ""},
		{"(1)and(0)", 0, ""},
		{"0 or 1 and 0", 0, ""},	/* and binds tighter than or */

		/* comparisons and their tolerance */
		{"0.1+0.2=0.3", 1, ""},
		{"2 >= 2.0000005", 1, ""},
		{"2 > 2.0000005", 0, ""},
		{"2.000002 > 2", 1, ""},
		{"2.0000005 <= 2", 1, ""},
		{"2.0000005 < 2.000001", 0, ""},
		{"2 < 2.000002", 1, ""},
		{"1<>2", 1, ""},
		{"1<>1.0000001", 0, ""},
		{"1 = 1.000002", 0, ""},
		{"1 < 2 = 1", 1, ""},		/* comparison binds tighter than equality */
		{"3 > 2 > 1", 0, ""},		/* (3>2)=1, 1>1 is false */
		{"1 <> 2 <> 1", 0, ""},

		/* arithmetic, precedence and left associativity */
		{"3-2-1", 0, ""},
		{"8/4/2", 1, ""},
		{"1+2*3", 7, ""},
		{"(1+2)*3", 9, ""},
		{"1 + 2", 3, ""},
		{"1+2", 3, ""},
		{"1 +2", 3, ""},
		{"12.5>10 and 3<5", 1, ""},
		{"5.", 5, ""},
		{".5", 0.5, ""},
		{"0.25*4", 1, ""},
		{"1/0", 0, EXPR_ERR("division by zero.")},
		{"1/0.0000001", 0, EXPR_ERR("division by zero.")},
		{"1/0.000001", 1000000, ""},

		/* suffixes */
		{"2K", 2048, ""},
		{"1M", 1048576, ""},
		{"1G", 1073741824.0, ""},
		{"1T", 1099511627776.0, ""},
		{"10s", 10, ""},
		{"2m", 120, ""},
		{"1h", 3600, ""},
		{"1d", 86400, ""},
		{"1.5w", 907200, ""},
		{"1h>59m", 1, ""},
		{"5x", 0, numeric + "\"5x\"."},
		{"1Ks", 0, numeric + "\"1Ks\"."},
		{"1K5", 0, numeric + "\"1K5\"."},
		{"1K.", 0, numeric + "\"1K.\"."},
		{"1.2.3", 0, numeric + "\"1.2.3\"."},
		{"1e5", 0, numeric + "\"1e5\"."},
		{"0x10", 0, numeric + "\"0x10\"."},
		{".", 0, numeric + "\".\"."},
		{"1 + k", 0, numeric + "\"k\"."},
		{"+1", 0, numeric + "\"+1\"."},	/* there is no prefix plus */

		/* prefix operators */
		{"-(-1)", 1, ""},
		{"- 1", -1, ""},
		{"not 0", 1, ""},
		{"not -1", 0, ""},
		{"not 0.0000001", 1, ""},
		{"not(0)", 1, ""},
		{"not (not 1)", 1, ""},
		{"not not 1", 0, numeric + "\"not 1\"."},
		{"-not 1", 0, numeric + "\"not 1\"."},
		{"NOT 0", 0, numeric + "\"NOT 0\"."},
		{"1 AND 0", 0, EXPR_ERR("unexpected token at \"AND 0\".")},
		{"not1", 0, numeric + "\"not1\"."},
		{"2*-3", -6, ""},
		{"5--1", 6, ""},

		/* a negative value substituted after a prefix minus keeps its meaning */
		{"--1", 1, ""},
		{"--1>0", 1, ""},
		{"- -1", 1, ""},
		{"---1", -1, ""},
		{"-(--2)", -2, ""},

		/* parentheses and what may follow a complete expression */
		{"(1", 0, EXPR_ERR("expected closing parenthesis at \"\".")},
		{"(1 2)", 0, EXPR_ERR("expected closing parenthesis at \"2)\".")},
		{"()", 0, numeric + "\")\"."},
		{"1 2", 0, EXPR_ERR("unexpected token at \"2\".")},
		{"1 or0", 0, EXPR_ERR("unexpected token at \"or0\".")},
		{"1 )", 0, EXPR_ERR("unexpected token at \")\".")},
		{"1 ", 1, ""},
		{" ( 1 ) ", 1, ""},

		/* nesting: 31 pairs of parentheses are the most */
		{nested(31, "1"), 1, ""},
		{nested(32, "1"), 0, EXPR_ERR("nesting level is too deep.")},
		{"1+" + nested(31, "2"), 3, ""},
		{nested(200, "1"), 0, EXPR_ERR("nesting level is too deep.")},

		/* numbers and results beyond the range of a double */
		{big_number(400) + ">5", 0, numeric + "\">5\"."},
		{big_number(300) + "*" + big_number(300), 0, EXPR_ERR("numeric overflow.")},
		{big_number(307) + "*1T", 0, EXPR_ERR("numeric overflow.")},
		{"0-" + big_number(300) + "*" + big_number(300), 0, EXPR_ERR("numeric overflow.")},
		{"0." + std::string(400, '0') + "1=0", 1, ""},
	};
}
} // namespace

TEST(expression, table_of_cases)
{
	for (const auto &c : cases())
	{
		char error[2048];
		double value = 0;

		SCOPED_TRACE("expression: '" + c.expression + "'");

		memset(error, 'x', sizeof(error));
		int ret = evaluate(&value, c.expression.c_str(), error, sizeof(error));

		if (c.message.empty())
		{
			EXPECT_EQ(SUCCEED, ret) << error;
			EXPECT_DOUBLE_EQ(c.value, value);
		}
		else
		{
			EXPECT_EQ(FAIL, ret) << "value " << value;
			EXPECT_EQ(c.message, error);
			EXPECT_TRUE(std::isinf(value) && 0 < value);
		}
	}
}

/* the truth value of a trigger is tested against zero with the tolerance */
TEST(expression, results_near_zero)
{
	char error[256];
	double value;

	ASSERT_EQ(SUCCEED, evaluate(&value, "0.0000005", error, sizeof(error)));
	EXPECT_DOUBLE_EQ(0.0000005, value);
	ASSERT_EQ(SUCCEED, evaluate(&value, "0.0000005 or 0", error, sizeof(error)));
	EXPECT_EQ(0, value);
	ASSERT_EQ(SUCCEED, evaluate(&value, "0.000001 or 0", error, sizeof(error)));
	EXPECT_EQ(1, value);
}

/* messages are cut to the caller's buffer and always terminated; the nesting counter
 * starts afresh with every call */
TEST(expression, error_buffer_and_state)
{
	char small[16];
	double value;

	memset(small, 'x', sizeof(small));
	ASSERT_EQ(FAIL, evaluate(&value, "1/0", small, sizeof(small)));
	EXPECT_STREQ("Cannot evaluate", small);

	char error[256];
	for (int i = 0; i < 3; i++)
	{
		ASSERT_EQ(FAIL, evaluate(&value, nested(32, "1").c_str(), error, sizeof(error)));
		ASSERT_EQ(SUCCEED, evaluate(&value, nested(31, "1").c_str(), error, sizeof(error))) << error;
	}

	/* the text itself is never changed */
	const std::string text = "1 + 2 * (3 - 1)";
	std::string copy = text;
	ASSERT_EQ(SUCCEED, evaluate(&value, copy.c_str(), error, sizeof(error)));
	EXPECT_EQ(5, value);
	EXPECT_EQ(text, copy);
}

TEST(expression, debug_log_lines)
{
	char error[256];
	double value;
	int saved = vrl_log_level;

	vrl_log_level = VRL_LOG_LEVEL_DEBUG;
	testing::internal::CaptureStderr();
	evaluate(&value, "1+1", error, sizeof(error));
	evaluate(&value, "1+", error, sizeof(error));
	std::string out = testing::internal::GetCapturedStderr();
	vrl_log_level = saved;

	EXPECT_NE(std::string::npos, out.find("In evaluate() expression:'1+1'"));
	EXPECT_NE(std::string::npos, out.find("End of evaluate() value:2.000000"));
	EXPECT_NE(std::string::npos,
			out.find("End of evaluate() error:'Cannot evaluate expression: unexpected end of expression.'"));
}

/* numbers convert exactly as the standard conversion does, whatever their length */
TEST(expression, number_conversion)
{
	uint64_t state = 12345;
	auto random = [&state]() {
		state = state * 6364136223846793005ULL + 1442695040888963407ULL;
		return state >> 33;
	};
	char error[256];

	for (int i = 0; i < 200000; i++)
	{
		std::string text;
		int length = 1 + (int)(random() % 25), dot = (int)(random() % (length + 2));

		for (int j = 0; j < length; j++)
		{
			if (j == dot)
				text += '.';
			text += (char)('0' + random() % 10);
		}

		if (0 == random() % 4)
			text = std::string(random() % 5, '0') + text;

		double value;
		ASSERT_EQ(SUCCEED, evaluate(&value, text.c_str(), error, sizeof(error))) << text << ": " << error;
		ASSERT_EQ(strtod(text.c_str(), nullptr), value) << text;
	}
}
