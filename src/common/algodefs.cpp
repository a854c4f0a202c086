// What every container shares: the hash functions (modified FNV is the one in use),
// the default hash and compare callbacks, the process-heap memory functions, the prime
// helpers behind hash-table sizes and the integer square root of the value cache.
#include "common/algodefs.h"
#include "common/common.h"

/* Bob Jenkins' lookup2 */
#define mix(a, b, c)             \
	do                       \
	{                        \
		a -= b;          \
		a -= c;          \
		a ^= (c >> 13);  \
		b -= c;          \
		b -= a;          \
		b ^= (a << 8);   \
		c -= a;          \
		c -= b;          \
		c ^= (b >> 13);  \
		a -= b;          \
		a -= c;          \
		a ^= (c >> 12);  \
		b -= c;          \
		b -= a;          \
		b ^= (a << 16);  \
		c -= a;          \
		c -= b;          \
		c ^= (b >> 5);   \
		a -= b;          \
		a -= c;          \
		a ^= (c >> 3);   \
		b -= c;          \
		b -= a;          \
		b ^= (a << 10);  \
		c -= a;          \
		c -= b;          \
		c ^= (b >> 15);  \
	} while (0)

// Chaining works through the seed: it is the start value of c, so the hash of one field can be
// passed as the seed of the next.
vrl_hash_t vrl_hash_lookup2(const void *data, size_t len, vrl_hash_t seed)
{
	const unsigned char *p = (const unsigned char *)data;
	vrl_hash_t a, b, c;
	size_t l = len;

	a = b = 0x9e3779b9u;
	c = seed;

	while (12 <= l)
	{
		// The words are put together from single bytes, lowest first, so the hash depends neither
		// on the alignment of data nor on the machine's byte order.
		a += p[0] + ((vrl_hash_t)p[1] << 8) + ((vrl_hash_t)p[2] << 16) + ((vrl_hash_t)p[3] << 24);
		b += p[4] + ((vrl_hash_t)p[5] << 8) + ((vrl_hash_t)p[6] << 16) + ((vrl_hash_t)p[7] << 24);
		c += p[8] + ((vrl_hash_t)p[9] << 8) + ((vrl_hash_t)p[10] << 16) + ((vrl_hash_t)p[11] << 24);
		mix(a, b, c);
		p += 12;
		l -= 12;
	}

	// The length takes the lowest byte of c, which is why the tail bytes 8 to 10 below start at a
	// shift of 8 rather than 0.
	c += (vrl_hash_t)len;

	// A tail of 5 bytes enters at case 5, adds p[4] to b and falls through to add p[3] to p[0] to
	// a; with no tail only the final mix runs.
	switch (l)
	{
		case 11:
			c += (vrl_hash_t)p[10] << 24;
			[[fallthrough]];
		case 10:
			c += (vrl_hash_t)p[9] << 16;
			[[fallthrough]];
		case 9:
			c += (vrl_hash_t)p[8] << 8;
			[[fallthrough]];
		case 8:
			b += (vrl_hash_t)p[7] << 24;
			[[fallthrough]];
		case 7:
			b += (vrl_hash_t)p[6] << 16;
			[[fallthrough]];
		case 6:
			b += (vrl_hash_t)p[5] << 8;
			[[fallthrough]];
		case 5:
			b += p[4];
			[[fallthrough]];
		case 4:
			a += (vrl_hash_t)p[3] << 24;
			[[fallthrough]];
		case 3:
			a += (vrl_hash_t)p[2] << 16;
			[[fallthrough]];
		case 2:
			a += (vrl_hash_t)p[1] << 8;
			[[fallthrough]];
		case 1:
			a += p[0];
	}

	mix(a, b, c);

	return c;
}

vrl_hash_t vrl_hash_modfnv(const void *data, size_t len, vrl_hash_t seed)
{
	const unsigned char *p = (const unsigned char *)data;
	vrl_hash_t hash = 2166136261u ^ seed;

	while (0 < len--)
		hash = (hash ^ *p++) * 16777619u;

	// Multiplication carries differences only towards the higher bits; the right shifts here bring
	// them back down to the low ones.
	hash += hash << 13;
	hash ^= hash >> 7;
	hash += hash << 3;
	hash ^= hash >> 17;
	hash += hash << 5;

	return hash;
}

vrl_hash_t vrl_hash_murmur2(const void *data, size_t len, vrl_hash_t seed)
{
	const unsigned char *p = (const unsigned char *)data;
	const vrl_hash_t m = 0x5bd1e995u;
	const int r = 24;
	vrl_hash_t hash = seed ^ (vrl_hash_t)len, k;

	while (4 <= len)
	{
		k = p[0] | ((vrl_hash_t)p[1] << 8) | ((vrl_hash_t)p[2] << 16) | ((vrl_hash_t)p[3] << 24);

		k *= m;
		k ^= k >> r;
		k *= m;

		hash *= m;
		hash ^= k;

		p += 4;
		len -= 4;
	}

	// The multiplication in case 1 serves tails of 1 to 3 bytes, since the longer ones fall
	// through to it; a length divisible by 4 skips it.
	switch (len)
	{
		case 3:
			hash ^= (vrl_hash_t)p[2] << 16;
			[[fallthrough]];
		case 2:
			hash ^= (vrl_hash_t)p[1] << 8;
			[[fallthrough]];
		case 1:
			hash ^= p[0];
			hash *= m;
	}

	hash ^= hash >> 13;
	hash *= m;
	hash ^= hash >> 15;

	return hash;
}

// Each step computes hash * 65599 + byte, as 64 + 65536 - 1 = 65599. With seed 0, leading zero
// bytes leave the hash at 0.
vrl_hash_t vrl_hash_sdbm(const void *data, size_t len, vrl_hash_t seed)
{
	const unsigned char *p = (const unsigned char *)data;
	vrl_hash_t hash = seed;

	while (0 < len--)
		hash = *p++ + (hash << 6) + (hash << 16) - hash;

	return hash;
}

// Each step is hash * 33 + byte: with seed 0 the single byte 97 gives 5381 * 33 + 97 = 177670.
vrl_hash_t vrl_hash_djb2(const void *data, size_t len, vrl_hash_t seed)
{
	const unsigned char *p = (const unsigned char *)data;
	vrl_hash_t hash = 5381u ^ seed;

	while (0 < len--)
		hash = ((hash << 5) + hash) + *p++;

	return hash;
}

// Hashes the bytes of the pointer stored at data, not what it points at, so equal addresses match
// as they do in vrl_default_ptr_compare_func.
vrl_hash_t vrl_default_ptr_hash_func(const void *data)
{
	return VRL_DEFAULT_PTR_HASH_FUNC(data);
}

vrl_hash_t vrl_default_uint64_hash_func(const void *data)
{
	return VRL_DEFAULT_UINT64_HASH_FUNC(data);
}

vrl_hash_t vrl_default_uint64_ptr_hash_func(const void *data)
{
	return VRL_DEFAULT_UINT64_HASH_FUNC(*(const uint64_t *const *)data);
}

// data is the text itself, whereas vrl_default_str_compare_func expects the address of a char
// pointer.
vrl_hash_t vrl_default_string_hash_func(const void *data)
{
	return VRL_DEFAULT_STRING_HASH_FUNC((const char *)data);
}

int vrl_default_int_compare_func(const void *d1, const void *d2)
{
	const int *i1 = (const int *)d1;
	const int *i2 = (const int *)d2;

	VRL_RETURN_IF_NOT_EQUAL(*i1, *i2);

	return 0;
}

int vrl_default_uint64_compare_func(const void *d1, const void *d2)
{
	const uint64_t *i1 = (const uint64_t *)d1;
	const uint64_t *i2 = (const uint64_t *)d2;

	// A subtraction would not do: 4294967296 - 0 cut down to a 32-bit int is 0, which would mean
	// equal.
	VRL_RETURN_IF_NOT_EQUAL(*i1, *i2);

	return 0;
}

int vrl_default_uint64_ptr_compare_func(const void *d1, const void *d2)
{
	const uint64_t *p1 = *(const uint64_t *const *)d1;
	const uint64_t *p2 = *(const uint64_t *const *)d2;

	return vrl_default_uint64_compare_func(p1, p2);
}

int vrl_default_ptr_compare_func(const void *d1, const void *d2)
{
	const void *p1 = *(const void *const *)d1;
	const void *p2 = *(const void *const *)d2;

	VRL_RETURN_IF_NOT_EQUAL(p1, p2);

	return 0;
}

int vrl_default_str_compare_func(const void *d1, const void *d2)
{
	return strcmp(*(const char *const *)d1, *(const char *const *)d2);
}

/* the common case straight to the C library; vrl_malloc2 and vrl_realloc2 handle
 * everything else (the guard against a non-null old pointer, retries, running out) */
void *vrl_default_mem_malloc_func(void *old, size_t size)
{
	void *ptr;

	if (nullptr == old && 0 != size && nullptr != (ptr = malloc(size)))
		return ptr;

	return vrl_malloc(old, size);
}

void *vrl_default_mem_realloc_func(void *old, size_t size)
{
	void *ptr;

	// A failed realloc leaves the old block intact, so it can still be handed to vrl_realloc. Size
	// 0 is kept away because realloc may then free the block.
	if (0 != size && nullptr != (ptr = realloc(old, size)))
		return ptr;

	return vrl_realloc(old, size);
}

void vrl_default_mem_free_func(void *ptr)
{
	vrl_free(ptr);
}

void vrl_ptr_free(void *data)
{
	vrl_free(data);
}

void vrl_str_free(char *data)
{
	vrl_free(data);
}

int is_prime(int n)
{
	if (n <= 1)
		return FAIL;

	if (2 == n || 3 == n || 5 == n || 7 == n)
		return SUCCEED;

	if (0 == n % 2 || n < 8)
		return FAIL;

	// Dividing instead of testing i * i avoids overflow for large n. For 49 the loop still reaches
	// i = 7, as 49 / 7 = 7, and finds the divisor.
	for (int i = 3; i <= n / i; i += 2)
	{
		if (0 == n % i)
			return FAIL;
	}

	return SUCCEED;
}

// A prime n is returned unchanged, 32 gives 37, and anything below 2 gives 2. The search cannot
// run past the int range, since 2147483647 is itself prime.
int next_prime(int n)
{
	while (SUCCEED != is_prime(n))
		n++;

	return n;
}

unsigned int vrl_isqrt32(unsigned int value)
{
	unsigned int i, remainder = 0, result = 0, p;

	/* two bits of the value and one bit of the root per round */
	for (i = 0; i < 16; i++)
	{
		result <<= 1;
		remainder = (remainder << 2) + (value >> 30);
		value <<= 2;

		// Appending a 1 bit to the doubled root enlarges its square by 2 * result + 1. For value
		// 10 the last round has result 2, remainder 6 and p 5, so the root becomes 3 with 1 left
		// over.
		p = (result << 1) | 1;

		if (p <= remainder)
		{
			remainder -= p;
			result |= 1;
		}
	}

	return result;
}

namespace vrl_vector_impl
{
// Reached from remove and remove_noorder for an index outside the vector. It must not return, or
// the caller would go on to change the values with that index.
void remove_bad_index(int index)
{
	vorlan_log(VRL_LOG_LEVEL_CRIT, "removing a non-existent element at index %d", index);
	exit(EXIT_FAILURE);
}
}  // namespace vrl_vector_impl
