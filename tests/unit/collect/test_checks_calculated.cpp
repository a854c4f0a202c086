// Calculated items over real items and history rows: formulas with and without function
// calls, references with and without a host, the keywords and the words tried as calls,
// user macros of the item's host, and the messages for items that cannot be used, bad
// formulas and results an unsigned item cannot take.
#include "collect/checks_calculated.h"
#include "test_checks_util.h"

namespace
{
enum : uint64_t
{
	H_CALC = 1,
	H_OTHER = 2,
	H_OFF = 3,
};
}  // namespace

class CalculatedTest : public ChecksTest
{
protected:
	void SetUp() override
	{
		ChecksTest::SetUp();

		if (HasFatalFailure())
			return;

		add_host(H_CALC, "calc", {});
		add_host(H_OTHER, "other", {});
		add_host(H_OFF, "offhost", {}, 1);

		add_item(11, H_CALC, "num", VRL_VALUE_TYPE_UINT);
		add_history(11, VRL_VALUE_TYPE_UINT, {{120, "5"}, {60, "7"}});
		add_item(12, H_CALC, "flt", VRL_VALUE_TYPE_FLOAT);
		add_history(12, VRL_VALUE_TYPE_FLOAT, {{60, "-3"}});
		add_item(13, H_CALC, "txt", VRL_VALUE_TYPE_STR);
		add_history(13, VRL_VALUE_TYPE_STR, {{60, "abc"}});
		add_item(14, H_CALC, "brace", VRL_VALUE_TYPE_STR);
		add_history(14, VRL_VALUE_TYPE_STR, {{60, "{2}"}});
		add_item(15, H_CALC, "off", VRL_VALUE_TYPE_UINT);
		sql("update items set status=1 where itemid=15");
		add_item(16, H_CALC, "ns", VRL_VALUE_TYPE_UINT, 2, ",state", ",1");
		add_item(17, H_CALC, "k[a,b]", VRL_VALUE_TYPE_UINT);
		add_history(17, VRL_VALUE_TYPE_UINT, {{60, "4"}});
		add_item(21, H_OTHER, "k", VRL_VALUE_TYPE_UINT);
		add_history(21, VRL_VALUE_TYPE_UINT, {{60, "10"}});
		add_item(31, H_OFF, "k", VRL_VALUE_TYPE_UINT);
		add_history(31, VRL_VALUE_TYPE_UINT, {{60, "1"}});

		sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$FACTOR}','2'),"
				"(2,1,'{$WORD}','abc')");
	}

	/* each formula in a calculated item of its own */
	void check_cases(const std::vector<check_case> &cases)
	{
		for (const check_case &c : cases)
		{
			uint64_t itemid = next_itemid++;

			add_item(itemid, H_CALC, "calc[" + std::to_string(itemid) + "]", c.value_type,
					VRL_ITEM_TYPE_CALCULATED, ",params", "," + sql_text(c.text));
			sync();
			expect_outcome(c, check(get_value_calculated, itemid));
		}
	}

	static std::string sql_text(const char *text)
	{
		std::string out = "'";

		for (const char *p = text; '\0' != *p; p++)
		{
			if ('\'' == *p || '\\' == *p)
				out.push_back('\\');
			out.push_back(*p);
		}

		return out + "'";
	}
};

TEST_F(CalculatedTest, formulas)
{
	const int F = VRL_VALUE_TYPE_FLOAT, U = VRL_VALUE_TYPE_UINT;

	check_cases({
		{"2*3", F, "6.000000", nullptr},
		{"last(\"num\")", F, "7.000000", nullptr},
		/* no host part: the calculated item's own host */
		{"last(\"num\",#2)", F, "5.000000", nullptr},
		{"last(num,#2)", F, "5.000000", nullptr},
		{"last(\"calc:k[a,b]\")", F, "4.000000", nullptr},
		{"last(\"other:k\")*8+avg(\"num\",5m)", F, "86.000000", nullptr},
		/* two references to one item, each with its own parameters */
		{"last(num)-last(num,#2)", F, "2.000000", nullptr},
		{"10-last(flt)", F, "13.000000", nullptr},
		{"last(flt)*last(flt)", U, "9.000000", nullptr},
		/* keywords stay keywords */
		{"last(num)>6 and last(num)<8", F, "1.000000", nullptr},
		{"0 or last(num)=7", F, "1.000000", nullptr},
		{"not(last(num)=7)", F, "0.000000", nullptr},
		{"(last(num)=5)or(1)", F, "1.000000", nullptr},
		/* user macros of the item's host */
		{"{$FACTOR}*last(num)", F, "14.000000", nullptr},
		{"{$WORD}*2", F, nullptr, "Macro '{$WORD}' value is not numeric"},
	});
}

TEST_F(CalculatedTest, items_that_cannot_be_used)
{
	const int F = VRL_VALUE_TYPE_FLOAT;

	check_cases({
		{"last(\"nohost:key\")", F, nullptr, "Cannot evaluate function \"last()\": item \"nohost:key\" does not exist."},
		{"1+last(\"calc:nokey\",#2)", F, nullptr,
				"Cannot evaluate function \"last(#2)\": item \"calc:nokey\" does not exist."},
		{"last(\"calc:off\")", F, nullptr, "Cannot evaluate function \"last()\": item \"calc:off\" is disabled."},
		{"last(\"offhost:k\")", F, nullptr,
				"Cannot evaluate function \"last()\": item \"offhost:k\" belongs to a disabled host."},
		{"last(ns)", F, nullptr, "Cannot evaluate function \"last()\": item \"calc:ns\" not supported."},
		/* the first failing reference decides */
		{"last(num)+last(off)+last(nohost:k)", F, nullptr,
				"Cannot evaluate function \"last()\": item \"calc:off\" is disabled."},
	});
}

TEST_F(CalculatedTest, bad_formulas_and_results)
{
	const int F = VRL_VALUE_TYPE_FLOAT, U = VRL_VALUE_TYPE_UINT;

	check_cases({
		{"2*", F, nullptr, "Cannot evaluate expression: unexpected end of expression."},
		{"foo", F, nullptr, "Cannot evaluate expression: expected numeric token at \"foo\"."},
		{"last()", F, nullptr, "Invalid first parameter in function [last()]."},
		{"avg(,5m)", F, nullptr, "Invalid first parameter in function [avg(,5m)]."},
		/* a word followed by "(" is a call, whatever its name */
		{"order(num)", F, nullptr, "Cannot evaluate function \"order()\": function is not supported."},
		{"last(num,#9)", F, nullptr, "Cannot evaluate function \"last(#9)\"."},
		/* a text value goes into the formula as it is */
		{"last(txt)+1", F, nullptr, "Cannot evaluate expression: expected numeric token at \"abc+1\"."},
		/* a text value that looks like a later reference stays text */
		{"last(brace)+last(num)", F, nullptr, "Cannot evaluate expression: expected numeric token at \"{2}+7\"."},
		{"1-2", U, nullptr, "Received value [-1.000000] is not suitable for value type [Numeric (unsigned)]."},
		{"last(flt)", U, nullptr, "Received value [-3.000000] is not suitable for value type [Numeric (unsigned)]."},
		{"1/0", F, nullptr, "Cannot evaluate expression: division by zero."},
	});
}
