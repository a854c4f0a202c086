// Unsigned 128-bit arithmetic for the hourly sums of unsigned trends: adding 64- and
// 128-bit values, the full product of two 64-bit values and division by a 64-bit
// value (the average of an hour).  Used by the trend cache and history synchronisation.
#pragma once

#include <cstdint>

typedef struct
{
	uint64_t lo;
	uint64_t hi;
} vrl_uint128_t;

/* base += value; result = value * factor; result = dividend / value (rounded down). */
void uinc128_64(vrl_uint128_t *base, uint64_t value);
void uinc128_128(vrl_uint128_t *base, const vrl_uint128_t *value);
void umul64_64(vrl_uint128_t *result, uint64_t value, uint64_t factor);
void udiv128_64(vrl_uint128_t *result, const vrl_uint128_t *dividend, uint64_t value);
