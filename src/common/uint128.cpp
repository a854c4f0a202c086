// Unsigned 128-bit sums, products and quotients for the trend cache's hourly sums of
// unsigned values.  The compiler's 128-bit integer does the work; the record keeps the
// two halves so that it can sit in shared memory with 8-byte alignment.
#include "common/uint128.h"
#include "common/common.h"

static unsigned __int128 to_u128(const vrl_uint128_t *value)
{
	return ((unsigned __int128)value->hi << 64) | value->lo;
}

static void from_u128(vrl_uint128_t *result, unsigned __int128 value)
{
	result->lo = (uint64_t)value;
	result->hi = (uint64_t)(value >> 64);
}

void uinc128_64(vrl_uint128_t *base, uint64_t value)
{
	uint64_t lo = base->lo + value;

	if (lo < base->lo)
		base->hi++;

	base->lo = lo;
}

void uinc128_128(vrl_uint128_t *base, const vrl_uint128_t *value)
{
	from_u128(base, to_u128(base) + to_u128(value));
}

void umul64_64(vrl_uint128_t *result, uint64_t value, uint64_t factor)
{
	from_u128(result, (unsigned __int128)value * factor);
}

void udiv128_64(vrl_uint128_t *result, const vrl_uint128_t *dividend, uint64_t value)
{
	from_u128(result, to_u128(dividend) / value);
}
