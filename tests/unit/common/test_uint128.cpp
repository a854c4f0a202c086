// 128-bit sums, products and quotients of the trend cache's unsigned hourly sums,
// checked at the carry boundaries and against the compiler's 128-bit integer.
#include "common/common.h"
#include "common/uint128.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
unsigned __int128 u128(const vrl_uint128_t &v)
{
	return ((unsigned __int128)v.hi << 64) | v.lo;
}
}  // namespace

TEST(uint128, boundaries)
{
	const uint64_t max = VRL_MAX_UINT64;
	vrl_uint128_t v = {max, 0}, r;

	uinc128_64(&v, 1);
	EXPECT_EQ(0u, v.lo);
	EXPECT_EQ(1u, v.hi);

	/* modulo 2^128 */
	v = {max, max};
	uinc128_64(&v, 2);
	EXPECT_EQ(1u, v.lo);
	EXPECT_EQ(0u, v.hi);

	vrl_uint128_t a = {max, 3}, b = {1, 4};
	uinc128_128(&a, &b);
	EXPECT_EQ(0u, a.lo);
	EXPECT_EQ(8u, a.hi);

	umul64_64(&r, max, max);
	EXPECT_EQ(max - 1, r.hi);
	EXPECT_EQ(1u, r.lo);

	umul64_64(&r, 0, max);
	EXPECT_EQ(0u, r.hi);
	EXPECT_EQ(0u, r.lo);

	vrl_uint128_t d = {7, 5};
	udiv128_64(&r, &d, 5);
	EXPECT_EQ(1u, r.hi);
	EXPECT_EQ(1u, r.lo);

	udiv128_64(&r, &d, max);
	EXPECT_EQ(0u, r.hi);
	EXPECT_EQ(5u, r.lo);

	vrl_uint128_t small = {100, 0};
	udiv128_64(&r, &small, 7);
	EXPECT_EQ(0u, r.hi);
	EXPECT_EQ(14u, r.lo);
}

TEST(uint128, hourly_sum_and_average)
{
	/* sums of many large values, as a trend of an unsigned item collects them */
	std::mt19937_64 rng(5);
	vrl_uint128_t sum = {0, 0}, part = {0, 0};
	unsigned __int128 expected = 0;
	uint64_t count = 0;

	for (int i = 0; i < 10000; i++)
	{
		uint64_t value = rng() | (1ULL << 63);

		if (0 == i % 2)
		{
			uinc128_64(&sum, value);
		}
		else
		{
			vrl_uint128_t x = {value, 0};
			uinc128_128(&part, &x);
		}

		expected += value;
		count++;
	}

	uinc128_128(&sum, &part);
	ASSERT_TRUE(expected == u128(sum));

	vrl_uint128_t avg;

	udiv128_64(&avg, &sum, count);
	EXPECT_TRUE(expected / count == u128(avg));
	EXPECT_EQ(0u, avg.hi);

	for (int i = 0; i < 1000; i++)
	{
		uint64_t x = rng(), y = rng(), z = rng() | 1;
		vrl_uint128_t p, q;

		umul64_64(&p, x, y);
		ASSERT_TRUE((unsigned __int128)x * y == u128(p));
		udiv128_64(&q, &p, z);
		ASSERT_TRUE(u128(p) / z == u128(q));
	}
}
