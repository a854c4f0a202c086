// Item updates of history synchronisation: delta modes and multipliers (a table over both
// numeric types) and values that are no numbers.  (The float column's range, state
// transitions and inventory fields, which involve triggers, events and value formatting:
// tests/unit/events/test_history_batch.cpp.)
#include "test_dbcache_util.h"

#include <cmath>

namespace
{
// One row of the table. Numbers are kept as double for both types and cast to uint64_t for
// unsigned items, so unsigned rows need non-negative whole numbers that a double holds exactly.
// Without previous, the prev_ members are ignored; without stored, expected is.
struct delta_case
{
	const char *name;
	unsigned char value_type;
	unsigned char delta;
	const char *formula; /* null: no multiplier */
	bool previous;
	double prev_value;
	vrl_timespec_t prev_ts;
	double value;
	vrl_timespec_t ts;
	bool stored;
	double expected;
};
}  // namespace

TEST_F(HCTest, DeltaModesAndMultipliers)
{
	// Speed is the difference divided by the elapsed time, nanoseconds included: from 10 at 100.5
	// s to 11 at 101 s gives 1 / 0.5 = 2. Unsigned results lose their fraction: 10 / 3 is stored
	// as 3, and 7 * 0.5 as 3. A speed needs a later time stamp, a simple change does not: 25 at
	// second 90 after 10 at second 100 gives 15. Both drop a value below the previous one.
	const delta_case cases[] = {
		{"float as is", 0, ITEM_STORE_AS_IS, nullptr, false, 0, {0, 0}, 2.5, {100, 0}, true, 2.5},
		{"float speed, first value", 0, ITEM_STORE_SPEED_PER_SECOND, nullptr, false, 0, {0, 0}, 10, {100, 0}, false, 0},
		{"float speed", 0, ITEM_STORE_SPEED_PER_SECOND, nullptr, true, 10, {100, 0}, 30, {110, 0}, true, 2},
		{"float speed, nanoseconds", 0, ITEM_STORE_SPEED_PER_SECOND, nullptr, true, 10, {100, 500000000}, 11,
				{101, 0}, true, 2},
		{"float speed, counter went down", 0, ITEM_STORE_SPEED_PER_SECOND, nullptr, true, 10, {100, 0}, 5,
				{110, 0}, false, 0},
		{"float speed, same time stamp", 0, ITEM_STORE_SPEED_PER_SECOND, nullptr, true, 10, {100, 5}, 20,
				{100, 5}, false, 0},
		{"float speed, earlier time stamp", 0, ITEM_STORE_SPEED_PER_SECOND, nullptr, true, 10, {100, 5}, 20,
				{100, 4}, false, 0},
		{"float change", 0, ITEM_STORE_SIMPLE_CHANGE, nullptr, true, 10, {100, 0}, 12.5, {110, 0}, true, 2.5},
		{"float change, any order of time", 0, ITEM_STORE_SIMPLE_CHANGE, nullptr, true, 10, {100, 0}, 12.5,
				{90, 0}, true, 2.5},
		{"float change, first value", 0, ITEM_STORE_SIMPLE_CHANGE, nullptr, false, 0, {0, 0}, 12.5, {90, 0}, false,
				0},
		{"float change, went down", 0, ITEM_STORE_SIMPLE_CHANGE, nullptr, true, 10, {100, 0}, 9, {110, 0}, false, 0},
		{"float multiplier", 0, ITEM_STORE_AS_IS, "0.5", false, 0, {0, 0}, 3, {100, 0}, true, 1.5},
		{"float speed and multiplier", 0, ITEM_STORE_SPEED_PER_SECOND, "8", true, 0, {100, 0}, 10, {110, 0}, true, 8},
		{"uint as is", 3, ITEM_STORE_AS_IS, nullptr, false, 0, {0, 0}, 7, {100, 0}, true, 7},
		{"uint speed truncates", 3, ITEM_STORE_SPEED_PER_SECOND, nullptr, true, 10, {100, 0}, 20, {103, 0}, true, 3},
		{"uint speed, went down", 3, ITEM_STORE_SPEED_PER_SECOND, nullptr, true, 10, {100, 0}, 9, {103, 0}, false, 0},
		{"uint speed, first value", 3, ITEM_STORE_SPEED_PER_SECOND, nullptr, false, 0, {0, 0}, 9, {103, 0}, false,
				0},
		{"uint change", 3, ITEM_STORE_SIMPLE_CHANGE, nullptr, true, 10, {100, 0}, 25, {90, 0}, true, 15},
		{"uint multiplier 1024", 3, ITEM_STORE_AS_IS, "1024", false, 0, {0, 0}, 3, {100, 0}, true, 3072},
		{"uint multiplier 0.5", 3, ITEM_STORE_AS_IS, "0.5", false, 0, {0, 0}, 7, {100, 0}, true, 3},
	};

	for (const auto &c : cases)
	{
		vrl_dc_item_t item;
		vrl_dc_history_t h;
		vrl_delta_item_t delta;
		char formula[16];

		// Zeroed flags matter: the check below must see only what the calculation itself sets.
		memset(&item, 0, sizeof(item));
		memset(&h, 0, sizeof(h));
		memset(&delta, 0, sizeof(delta));

		item.itemid = 1;
		item.value_type = c.value_type;
		item.delta = c.delta;
		item.multiplier = (nullptr != c.formula ? ITEM_MULTIPLIER_USE : ITEM_MULTIPLIER_DO_NOT_USE);
		// The item points into this local buffer, which holds at most 15 characters; a longer
		// formula in the table would be cut silently. A null formula is replaced first, because
		// the copy needs a string to read.
		vrl_strlcpy(formula, VRL_NULL2EMPTY_STR(c.formula), sizeof(formula));
		item.formula = formula;

		h.itemid = 1;
		h.value_type = c.value_type;
		h.ts = c.ts;

		// The input goes into value_orig and the result is read from value; in both, the value
		// type decides which member is valid.
		if (VRL_VALUE_TYPE_FLOAT == c.value_type)
			h.value_orig.dbl = c.value;
		else
			h.value_orig.ui64 = (uint64_t)c.value;

		if (c.previous)
		{
			delta.itemid = 1;
			delta.ts = c.prev_ts;

			if (VRL_VALUE_TYPE_FLOAT == c.value_type)
				delta.value.dbl = c.prev_value;
			else
				delta.value.ui64 = (uint64_t)c.prev_value;
		}

		// A null previous item stands for the first value of a delta item, which has nothing to be
		// compared with.
		DCcalculate_item_value(&item, &h, c.previous ? &delta : nullptr);

		EXPECT_EQ(c.stored, 0 == (h.flags & VRL_DC_FLAG_UNDEF)) << c.name;

		// For a dropped value the row's expected number is only a filler.
		if (!c.stored)
			continue;

		if (VRL_VALUE_TYPE_FLOAT == c.value_type)
			EXPECT_DOUBLE_EQ(c.expected, h.value.dbl) << c.name;
		else
			EXPECT_EQ((uint64_t)c.expected, h.value.ui64) << c.name;
	}

	/* the unsigned multiplier wraps like 64-bit arithmetic when it is an integer */
	vrl_dc_item_t item;
	char formula[] = "1024";

	memset(&item, 0, sizeof(item));
	item.formula = formula;
	// 2^63 * 1024 is 2^73, which leaves 0 in 64 bits; the expected side wraps in the same way.
	EXPECT_EQ(((uint64_t)1 << 63) * 1024, multiply_item_value_uint64(&item, (uint64_t)1 << 63));
	// 2^54 - 1 times 1024 is 2^64 - 1024, just below the wrap. A double cannot hold 2^54 - 1, so a
	// calculation in floating point would miss this number.
	EXPECT_EQ(18446744073709550592ULL, multiply_item_value_uint64(&item, 18014398509481983ULL));
}

TEST_F(HCTest, SpeedPerSecondThroughTheCache)
{
	int now = (int)dc_test_now - 600;

	// The extra column and its value start with a comma because they extend the lists of the
	// insert; delta 1 selects speed per second.
	add_item(11, VRL_VALUE_TYPE_UINT, ",delta", ",1");
	sync();

	/* the first value becomes the previous one, the second is stored as the rate */
	vrl_test_push_uint(11, 100, now);
	// Stored as (400 - 100) / 10 = 30.
	vrl_test_push_uint(11, 400, now + 10);
	/* not supported: no previous value any more, so the next normal value is not stored */
	vrl_test_push_notsupported(11, "gone", now + 20);
	// Only becomes the new previous value. Measured against 400 it would have given a rate across
	// the unsupported period.
	vrl_test_push_uint(11, 500, now + 30);
	// Stored as (600 - 500) / 10 = 10.
	vrl_test_push_uint(11, 600, now + 40);

	// The count covers the values taken from the cache, not the rows written: five were processed,
	// two stored.
	EXPECT_EQ(5, vrl_test_sync_history());
	EXPECT_EQ((std::vector<std::string>{std::to_string(now + 10) + "|30", std::to_string(now + 40) + "|10"}),
			rows("select clock,value from history_uint order by clock"));

	/* the previous value is kept in the configuration cache between batches */
	uint64_t itemid = 11;
	vrl_delta_item_t *delta = (vrl_delta_item_t *)vrl_hashset_search(&config_cache->deltaitems, &itemid);
	ASSERT_NE(nullptr, delta);
	EXPECT_EQ(now + 40, delta->ts.sec);
	// The raw counter is kept, not the rate 10, since the next difference is taken from it.
	EXPECT_EQ(600u, delta->value.ui64);
}

TEST_F(HCTest, ValuesThatAreNoNumbersAreRefusedAtIntake)
{
	int now = (int)dc_test_now - 600;
	vrl_result_t result;
	vrl_timespec_t ts = {now, 0};

	add_item(31, VRL_VALUE_TYPE_FLOAT);
	add_item(32, VRL_VALUE_TYPE_UINT);
	add_item(33, VRL_VALUE_TYPE_FLOAT);
	sync();

	vrl_test_push_dbl(31, NAN, now);
	vrl_test_push_text(32, VRL_VALUE_TYPE_UINT, "12 apples", now);

	init_result(&result);
	// 1e999 is beyond the range of a double, so it can only arrive as text.
	SET_STR_RESULT(&result, vrl_strdup(nullptr, "1e999"));
	dc_add_history(33, VRL_VALUE_TYPE_FLOAT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);

	// Refused values still pass through the synchronisation: each one writes no history but turns
	// its item unsupported, with the refusal as the error text.
	EXPECT_EQ(3, vrl_test_sync_history());
	EXPECT_TRUE(rows("select * from history").empty());
	EXPECT_TRUE(rows("select * from history_uint").empty());
	EXPECT_EQ((std::vector<std::string>{
			"31|1|Received value [nan] is not suitable for value type [Numeric (float)]",
			"32|1|Received value [12 apples] is not suitable for value type [Numeric (unsigned)]",
			"33|1|Received value [1e999] is not suitable for value type [Numeric (float)]"}),
			rows("select itemid,state,error from items where itemid in (31,32,33) order by itemid"));
}
