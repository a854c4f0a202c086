// Aggregate checks over real host groups, items and history rows: the group and item
// functions, which members take part, the key errors in their order, the messages for no
// items and no values, quoting of group names in the select, and sums and conversions
// that leave the unsigned range.
#include "collect/checks_aggregate.h"
#include "test_checks_util.h"

namespace
{
/* groups, hosts and items of the fixture */
enum : uint64_t
{
	G1 = 100,
	G_QUOTE = 101,
	G_EMPTY = 102,
	H1 = 1,
	H2 = 2,
	H3 = 3,
	H_OFF = 4,
	H5 = 5,
	H_AGG = 9,
};
}  // namespace

class AggregateTest : public ChecksTest
{
protected:
	void SetUp() override
	{
		ChecksTest::SetUp();

		if (HasFatalFailure())
			return;

		add_group(G1, "G1");
		add_group(G_QUOTE, "O'Brien");
		add_group(G_EMPTY, "Empty");
		add_host(H1, "h1", {G1});
		add_host(H2, "h2", {G1});
		add_host(H3, "h3", {G_QUOTE});
		add_host(H_OFF, "h off", {G1}, 1);
		add_host(H5, "h5", {G1});
		add_host(H_AGG, "aggregates", {});

		/* "k": unsigned; h1 1 and 2 in the last minutes, h2 4 and 5, h3 100; the host
		 * that is not monitored has 1000 */
		add_item(11, H1, "k", VRL_VALUE_TYPE_UINT);
		add_item(12, H2, "k", VRL_VALUE_TYPE_UINT);
		add_item(13, H3, "k", VRL_VALUE_TYPE_UINT);
		add_item(14, H_OFF, "k", VRL_VALUE_TYPE_UINT);
		add_history(11, VRL_VALUE_TYPE_UINT, {{120, "1"}, {60, "2"}});
		add_history(12, VRL_VALUE_TYPE_UINT, {{120, "4"}, {60, "5"}});
		add_history(13, VRL_VALUE_TYPE_UINT, {{60, "100"}});
		add_history(14, VRL_VALUE_TYPE_UINT, {{60, "1000"}});

		/* "f": float; h2's only value is an hour old */
		add_item(21, H1, "f", VRL_VALUE_TYPE_FLOAT);
		add_item(22, H2, "f", VRL_VALUE_TYPE_FLOAT);
		add_history(21, VRL_VALUE_TYPE_FLOAT, {{200, "1.5"}, {100, "2.5"}});
		add_history(22, VRL_VALUE_TYPE_FLOAT, {{3600, "10"}});

		/* "m": members that do not count: disabled, not supported, character */
		add_item(31, H1, "m", VRL_VALUE_TYPE_UINT);
		add_item(32, H2, "m", VRL_VALUE_TYPE_UINT);
		sql("update items set status=1 where itemid=32");
		add_item(33, H5, "m", VRL_VALUE_TYPE_UINT, 2, ",state", ",1");
		add_history(31, VRL_VALUE_TYPE_UINT, {{10, "7"}});
		add_history(32, VRL_VALUE_TYPE_UINT, {{10, "70"}});
		add_history(33, VRL_VALUE_TYPE_UINT, {{10, "700"}});
	
		/* "quiet": members without any value */
		add_item(41, H1, "quiet", VRL_VALUE_TYPE_UINT);
		add_item(42, H2, "quiet", VRL_VALUE_TYPE_UINT);
	}

	/* the result of an aggregate item with the key (removed again afterwards) */
	check_outcome aggregate(const std::string &key, int value_type)
	{
		uint64_t itemid = next_itemid++;

		add_item(itemid, H_AGG, key, value_type, VRL_ITEM_TYPE_AGGREGATE);
		sync();

		check_outcome out = check(get_value_aggregate, itemid);

		sql("delete from items where itemid=" + std::to_string(itemid));

		return out;
	}

	void check_cases(const std::vector<check_case> &cases)
	{
		for (const check_case &c : cases)
			expect_outcome(c, aggregate(c.text, c.value_type));
	}
};

TEST_F(AggregateTest, group_and_item_functions)
{
	const int U = VRL_VALUE_TYPE_UINT, F = VRL_VALUE_TYPE_FLOAT;

	check_cases({
		/* per-item unsigned averages are truncated before the group sums them: 1 + 4 */
		{"grpsum[G1,k,avg,5m]", U, "5", nullptr},
		{"grpsum[G1,k,avg,5m]", F, "5.000000", nullptr},
		{"grpsum[G1,k,sum,5m]", U, "12", nullptr},
		{"grpmax[G1,k,max,5m]", U, "5", nullptr},
		{"grpmin[G1,k,min,5m]", U, "1", nullptr},
		{"grpmin[G1,k,max,5m]", U, "2", nullptr},
		{"grpavg[G1,k,count,5m]", U, "2", nullptr},
		{"grpavg[G1,k,last]", U, "3", nullptr},
		{"grpavg[G1,k,last,5x]", U, "3", nullptr},
		{"grpsum[G1,k,sum,90s]", U, "7", nullptr},
		/* unsigned members into a float aggregate */
		{"grpavg[G1,k,last]", F, "3.500000", nullptr},
		/* h2 has no value in the period: h1 alone, (1.5 + 2.5) / 2 */
		{"grpavg[G1,f,avg,5m]", F, "2.000000", nullptr},
		{"grpavg[G1,f,avg,2h]", F, "6.000000", nullptr},
		/* float members into an unsigned aggregate are truncated: 2.5 and 10 */
		{"grpsum[G1,f,last]", U, "12", nullptr},
		/* disabled items, not supported items and hosts not monitored are no members */
		{"grpsum[G1,m,last]", U, "7", nullptr},
		/* a group name with a quote, alone and in a list of groups */
		{"grpsum[O'Brien,k,last]", U, "100", nullptr},
		{"grpsum[[\"O'Brien\",G1],k,last]", U, "107", nullptr},
		{"grpsum[[G1,Empty],k,last]", U, "7", nullptr},
	});
}

TEST_F(AggregateTest, key_errors_in_their_order)
{
	const int U = VRL_VALUE_TYPE_UINT;

	check_cases({
		{"grpsum[G1,k,last]", VRL_VALUE_TYPE_STR, nullptr, "Value type must be Numeric for aggregate items"},
		{"grpsum[G1,k,last]", VRL_VALUE_TYPE_TEXT, nullptr, "Value type must be Numeric for aggregate items"},
		{"grpsum[G1,k,last", U, nullptr, "Invalid item key format."},
		{"grpfoo[G1,k,last]", U, nullptr, "Invalid item key."},
		{"grpsum[G1,k]", U, nullptr, "Invalid number of parameters."},
		{"grpsum[G1,k,last,5m,x]", U, nullptr, "Invalid number of parameters."},
		{"grpsum[G1,k,median,5m]", U, nullptr, "Invalid third parameter."},
		{"grpsum[G1,k,avg]", U, nullptr, "Invalid number of parameters."},
		/* the period is checked only once there are members */
		{"grpsum[G1,k,avg,5x]", U, nullptr, "Invalid fourth parameter."},
		{"grpsum[G1,k,avg,]", U, nullptr, "Invalid fourth parameter."},
		{"grpsum[G1,nokey,avg,5x]", U, nullptr, "No items for key \"nokey\" in group(s) \"G1\"."},
		{"grpsum[Empty,k,last]", U, nullptr, "No items for key \"k\" in group(s) \"Empty\"."},
		{"grpsum[[Empty,nogroup],k,last]", U, nullptr, "No items for key \"k\" in group(s) \"Empty,nogroup\"."},
		/* members without values: no final period */
		{"grpsum[G1,quiet,last]", U, nullptr, "No values for key \"quiet\" in group(s) \"G1\""},
		{"grpsum[G1,f,avg,1m]", U, nullptr, "No values for key \"f\" in group(s) \"G1\""},
	});
}

/*
 * Sums beyond 2^64 - 1 and doubles that no unsigned value can hold fail the item with a
 * message instead of storing a wrapped sum or the result of an undefined conversion.
 * Averages of large unsigned values are exact.
 */
TEST_F(AggregateTest, unsigned_range)
{
	const int U = VRL_VALUE_TYPE_UINT, F = VRL_VALUE_TYPE_FLOAT;

	add_item(51, H1, "big", U);
	add_item(52, H2, "big", U);
	add_history(51, U, {{60, "18446744073709551615"}, {30, "18446744073709551613"}});
	add_history(52, U, {{60, "3"}});

	add_item(61, H1, "neg", F);
	add_item(62, H2, "neg", F);
	add_history(61, F, {{60, "-0.75"}});
	add_history(62, F, {{60, "-5"}});

	check_cases({
		{"grpmax[G1,big,avg,5m]", U, "18446744073709551614", nullptr},
		{"grpavg[G1,big,max,5m]", U, "9223372036854775809", nullptr},
		{"grpsum[G1,big,sum,5m]", U, nullptr,
				"Sum of values of item \"h1:big\" is out of range of value type [Numeric (unsigned)]."},
		{"grpsum[G1,big,last]", U, nullptr,
				"Sum of values for key \"big\" in group(s) \"G1\" is out of range of value type [Numeric (unsigned)]."},
		/* in a float aggregate the unsigned members are converted first */
		{"grpsum[G1,big,last]", F, "18446744073709551616.000000", nullptr},
		{"grpsum[G1,neg,last]", F, "-5.750000", nullptr},
		{"grpmin[G1,neg,last]", U, nullptr,
				"Value [-5.000000] of item \"h2:neg\" is not suitable for value type [Numeric (unsigned)]."},
	});

	/* -0.75 truncates to 0, which an unsigned item can hold */
	sql("update items set status=1 where itemid=62");
	check_cases({{"grpmin[G1,neg,last]", U, "0", nullptr}});
}

/* a group of more members than are copied from the cache at a time: every one counts */
TEST_F(AggregateTest, large_group)
{
	const uint64_t G_LARGE = 103;
	uint64_t sum = 0;

	add_group(G_LARGE, "Large");

	for (uint64_t i = 0; i < 300; i++)
	{
		add_host(1000 + i, "large " + std::to_string(i), {G_LARGE});
		add_item(10000 + i, 1000 + i, "k", VRL_VALUE_TYPE_UINT);
		add_history(10000 + i, VRL_VALUE_TYPE_UINT, {{60, std::to_string(i)}});
		sum += i;
	}

	check_cases({
		{"grpsum[Large,k,last]", VRL_VALUE_TYPE_UINT, std::to_string(sum).c_str(), nullptr},
		{"grpsum[Large,k,count,5m]", VRL_VALUE_TYPE_UINT, "300", nullptr},
		{"grpmax[Large,k,last]", VRL_VALUE_TYPE_UINT, "299", nullptr},
	});
}
