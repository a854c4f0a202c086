// Value syntax: number recognisers and their suffixes, conversions, lists, IPv4 and
// IPv6 address tests, sorted id arrays, host-name repair and the process alarm.
#include "common/common.h"
#include "common/values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

// Feeds short texts to the value functions and compares the result code, and on success the stored
// value, with the expected one. Functions that take just a text share this row type and
// expect_all; those that also store a value mostly have a local table with one more column,
// compared only when SUCCEED is expected. Later tests check code that works on its argument in
// place: lists, host names, server elements and growing id arrays. The last test uses process-wide
// state, SIGALRM and vrl_timed_out, and switches the alarm off before it ends.
struct text_case
{
	const char *text;
	int expected;
};

// Runs one recogniser over a table. The checks do not stop at a failure, so one run reports each
// wrong row; the name is printed with the text because many tables go through this same line.
static void expect_all(int (*fn)(const char *), const std::vector<text_case> &cases, const char *name)
{
	for (const auto &c : cases)
		EXPECT_EQ(c.expected, fn(c.text)) << name << "(\"" << c.text << "\")";
}

// At least one digit is needed next to the point, so "5." and ".5" pass but "." does not. An
// exponent needs digits of its own: "1e+3" passes, "1e+" fails. Spaces around the number are
// accepted, a leading tab is not.
TEST(values, is_double)
{
	expect_all(is_double,
			{{"1", SUCCEED}, {" -2.50 ", SUCCEED}, {"1.e5", SUCCEED}, {".5", SUCCEED}, {"5.", SUCCEED},
					{"-.5", SUCCEED}, {"+3", SUCCEED}, {"1E-3", SUCCEED}, {"1e+3", SUCCEED},
					{".", FAIL}, {"", FAIL}, {"-", FAIL}, {"0x10", FAIL}, {"1 2", FAIL}, {"e5", FAIL},
					{"1e", FAIL}, {"5.e", FAIL}, {".e1", FAIL}, {"1e+", FAIL}, {"1.2.3", FAIL},
					{"\t1", FAIL}},
			"is_double");
}

// Looser than is_double in one way and stricter in another: a text without digits passes, but an
// exponent or a leading blank fails. A suffix may stand only once and at the end, so "5m" passes
// while "5KM" and "K5" fail.
TEST(values, is_double_suffix)
{
	/* only characters are checked: the empty text, a lone minus, point or suffix pass */
	expect_all(is_double_suffix,
			{{"10", SUCCEED}, {"-1.5K", SUCCEED}, {"5m", SUCCEED}, {"", SUCCEED}, {"-", SUCCEED},
					{".", SUCCEED}, {"w", SUCCEED}, {"1.2.3", FAIL}, {"1-2", FAIL}, {"5KM", FAIL},
					{"K5", FAIL}, {"1e5", FAIL}, {"5x", FAIL}, {" 5", FAIL}},
			"is_double_suffix");
}

// The result must fit 32 bits after the suffix is applied. 7101w is 7101 * 604800 = 4294684800,
// which fits below 4294967295; 7102w is 4295289600 and is refused instead of wrapping. Only time
// suffixes count here, so "1K" fails.
TEST(values, is_uint_suffix)
{
	struct
	{
		const char *text;
		int expected;
		unsigned int value;
	} cases[] = {
		{"07", SUCCEED, 7},
		{"30s", SUCCEED, 30},
		{"5m", SUCCEED, 300},
		{"2h", SUCCEED, 7200},
		{"1d", SUCCEED, 86400},
		{"7101w", SUCCEED, 7101u * 604800u},
		{"4294967295", SUCCEED, 4294967295u},
		{"4294967296", FAIL, 0},
		{"7102w", FAIL, 0},
		{"99999999999999999999999", FAIL, 0},
		{"1ms", FAIL, 0},
		{"1K", FAIL, 0},
		{"m", FAIL, 0},
		{"", FAIL, 0},
		{" 1", FAIL, 0},
		{"-1", FAIL, 0},
	};

	for (const auto &c : cases)
	{
		// A start value that no row expects, so a call that reports SUCCEED without storing its
		// result is caught.
		unsigned int value = 12345;

		EXPECT_EQ(c.expected, is_uint_suffix(c.text, &value)) << c.text;

		if (SUCCEED == c.expected)
		{
			EXPECT_EQ(c.value, value) << c.text;
		}
	}

	// A null destination is allowed: the text is checked and nothing is stored.
	EXPECT_EQ(SUCCEED, is_uint_suffix("10", nullptr));
}

TEST(values, is_int_prefix_uoct_uhex_hex_string)
{
	// Only the start matters: blanks, an optional sign, then a digit. What follows the digit is
	// ignored, so "  -5abc" passes, while a lone "-" has no digit and fails.
	expect_all(is_int_prefix, {{"  -5abc", SUCCEED}, {"+1", SUCCEED}, {"7", SUCCEED}, {"-", FAIL}, {"a1", FAIL}, {"", FAIL}},
			"is_int_prefix");
	// Octal and plain hexadecimal texts may have spaces around them but not inside, and need at
	// least one digit. "0x10" fails as hexadecimal because x is not a digit.
	expect_all(is_uoct, {{" 017 ", SUCCEED}, {"0", SUCCEED}, {"8", FAIL}, {"", FAIL}, {"  ", FAIL}, {"1 2", FAIL}},
			"is_uoct");
	expect_all(is_uhex, {{" fF09 ", SUCCEED}, {"0x10", FAIL}, {"", FAIL}, {"g", FAIL}}, "is_uhex");
	// Expects pairs of hex digits with one separator, a space or a newline, between them. "0a1B"
	// fails because its two pairs touch, "AB  CD" because of the doubled space; one trailing space
	// is accepted.
	expect_all(is_hex_string,
			{{"AB CD", SUCCEED}, {"AB CD\nEF", SUCCEED}, {"ab ", SUCCEED}, {"0a1B", FAIL}, {"ABC", FAIL},
					{"AB  CD", FAIL}, {"", FAIL}, {"A", FAIL}, {"GG", FAIL}},
			"is_hex_string");
}

// The second argument limits how many characters are read, the fourth is the width of the
// destination in bytes, and the last two are the inclusive range.
TEST(values, is_uint_n_range)
{
	uint64_t v64 = 0;
	uint32_t v32 = 0;
	uint16_t v16 = 0;
	uint8_t v8 = 0;

	// Two characters of "123" are read, giving 12; the rest is not looked at. In the next rows
	// "123x" fails with a length of 4, which takes in the x, and passes with 3.
	EXPECT_EQ(SUCCEED, is_uint_n_range("123", 2, &v64, sizeof(v64), 0, VRL_MAX_UINT64));
	EXPECT_EQ(12u, v64);
	EXPECT_EQ(FAIL, is_uint_n_range("123x", 4, &v64, sizeof(v64), 0, VRL_MAX_UINT64));
	EXPECT_EQ(SUCCEED, is_uint_n_range("123x", 3, &v64, sizeof(v64), 0, VRL_MAX_UINT64));
	EXPECT_EQ(FAIL, is_uint_n_range("300", 3, &v8, sizeof(v8), 0, 255));
	EXPECT_EQ(SUCCEED, is_uint_n_range("255", 3, &v8, sizeof(v8), 0, 255));
	EXPECT_EQ(255u, v8);

	EXPECT_EQ(SUCCEED, is_uint_n_range("18446744073709551615", 20, &v64, sizeof(v64), 0, VRL_MAX_UINT64));
	EXPECT_EQ(VRL_MAX_UINT64, v64);
	// One above the 64-bit maximum, with the same 20 digits as the maximum itself: counting digits
	// would not be enough, the overflow has to be noticed while the number is built up.
	EXPECT_EQ(FAIL, is_uint_n_range("18446744073709551616", 20, &v64, sizeof(v64), 0, VRL_MAX_UINT64));
	EXPECT_EQ(FAIL, is_uint_n_range("99999999999999999999", 20, &v64, sizeof(v64), 0, VRL_MAX_UINT64));

	/* range, emptiness, signs and blanks */
	EXPECT_EQ(FAIL, is_uint_n_range("5", VRL_SIZE_T_MAX, &v64, sizeof(v64), 6, 10));
	EXPECT_EQ(FAIL, is_uint_n_range("11", VRL_SIZE_T_MAX, &v64, sizeof(v64), 6, 10));
	EXPECT_EQ(FAIL, is_uint_n_range("", VRL_SIZE_T_MAX, &v64, sizeof(v64), 0, 10));
	EXPECT_EQ(FAIL, is_uint_n_range("+1", VRL_SIZE_T_MAX, &v64, sizeof(v64), 0, 10));
	EXPECT_EQ(FAIL, is_uint_n_range(" 1", VRL_SIZE_T_MAX, &v64, sizeof(v64), 0, 10));
	EXPECT_EQ(FAIL, is_uint_n_range("1", 0, &v64, sizeof(v64), 0, 10));

	/* sizes: above 8, or 0 with a destination, fail; a value must fit its width */
	EXPECT_EQ(FAIL, is_uint_n_range("1", VRL_SIZE_T_MAX, &v64, 9, 0, 10));
	EXPECT_EQ(FAIL, is_uint_n_range("1", VRL_SIZE_T_MAX, &v64, 0, 0, 10));
	EXPECT_EQ(SUCCEED, is_uint_n_range("1", VRL_SIZE_T_MAX, nullptr, 0, 0, 10));
	// The range given would allow 65536, but two bytes hold at most 65535, so the width of the
	// destination alone causes the refusal.
	EXPECT_EQ(FAIL, is_uint_n_range("65536", VRL_SIZE_T_MAX, &v16, sizeof(v16), 0, VRL_MAX_UINT64));

	/* the short forms */
	EXPECT_EQ(SUCCEED, is_ushort("65535", &v16));
	EXPECT_EQ(65535u, v16);
	EXPECT_EQ(FAIL, is_ushort("65536", &v16));
	EXPECT_EQ(SUCCEED, is_uint31("2147483647", &v32));
	EXPECT_EQ(FAIL, is_uint31("2147483648", &v32));
	// The value that is_uint31 accepts as its largest, 2147483647, is already outside the range of
	// is_uint31_1.
	EXPECT_EQ(FAIL, is_uint31_1("2147483647", &v32));
	EXPECT_EQ(SUCCEED, is_uint64("18446744073709551615", &v64));
	EXPECT_EQ(SUCCEED, is_uint32("4294967295", &v32));
	EXPECT_EQ(4294967295u, v32);
}

TEST(values, is_hex_n_range)
{
	uint64_t v = 0;
	uint16_t v16 = 0;

	EXPECT_EQ(SUCCEED, is_hex_n_range("ffFF", VRL_SIZE_T_MAX, &v16, sizeof(v16), 0, 0xffff));
	EXPECT_EQ(0xffffu, v16);
	EXPECT_EQ(SUCCEED, is_hex_n_range("FFFFFFFFFFFFFFFF", VRL_SIZE_T_MAX, &v, sizeof(v), 0, VRL_MAX_UINT64));
	EXPECT_EQ(VRL_MAX_UINT64, v);
	/* leading zeros are not significant */
	EXPECT_EQ(SUCCEED, is_hex_n_range("000000000000000001", VRL_SIZE_T_MAX, &v, sizeof(v), 0, VRL_MAX_UINT64));
	EXPECT_EQ(1u, v);
	// A one and sixteen zeros is 2^64, one more than fits. The 18-digit text above passes, so the
	// test is on the value and not on the length.
	EXPECT_EQ(FAIL, is_hex_n_range("10000000000000000", VRL_SIZE_T_MAX, &v, sizeof(v), 0, VRL_MAX_UINT64));
	EXPECT_EQ(FAIL, is_hex_n_range("0x1", VRL_SIZE_T_MAX, &v, sizeof(v), 0, VRL_MAX_UINT64));
	EXPECT_EQ(FAIL, is_hex_n_range("", VRL_SIZE_T_MAX, &v, sizeof(v), 0, VRL_MAX_UINT64));
	EXPECT_EQ(FAIL, is_hex_n_range("100", VRL_SIZE_T_MAX, &v, sizeof(v), 0, 0xff));
	// Only "ab" is read, so the z after it does no harm.
	EXPECT_EQ(SUCCEED, is_hex_n_range("abz", 2, &v, sizeof(v), 0, 0xff));
	EXPECT_EQ(0xabu, v);
}

// Words match in any letter case but only as a whole: "truex" and "yes " fail. A text that is a
// number is also accepted, with spaces around it, and any value other than zero counts as true, so
// "-2.5" gives 1 and "0.0" gives 0.
TEST(values, is_boolean)
{
	struct
	{
		const char *text;
		int expected;
		uint64_t value;
	} cases[] = {
		{"TRUE", SUCCEED, 1}, {"Yes", SUCCEED, 1}, {"available", SUCCEED, 1}, {"t", SUCCEED, 1},
		{"Running", SUCCEED, 1}, {"Unavailable", SUCCEED, 0}, {"off", SUCCEED, 0}, {"DOWN", SUCCEED, 0},
		{"0", SUCCEED, 0}, {"0.0", SUCCEED, 0}, {"-2.5", SUCCEED, 1}, {" 1 ", SUCCEED, 1},
		{"truex", FAIL, 0}, {"", FAIL, 0}, {"maybe", FAIL, 0}, {"yes ", FAIL, 0},
	};

	for (const auto &c : cases)
	{
		uint64_t value = 99;

		EXPECT_EQ(c.expected, is_boolean(c.text, &value)) << c.text;

		if (SUCCEED == c.expected)
		{
			EXPECT_EQ(c.value, value) << c.text;
		}
	}
}

// suffix2factor gives 1 for a character it does not know, lowercase k included, so it cannot tell
// a bad suffix from none. str2uint64 therefore takes the list of allowed suffixes: "5m" is 300
// when m is listed and fails with "KMGT". At the limit, 16777216T is 2^24 * 2^40 = 2^64 and fails,
// while 16777215T fits.
TEST(values, suffixes_and_str2uint64)
{
	struct
	{
		char c;
		uint64_t factor;
	} factors[] = {{'K', 1024}, {'M', 1048576}, {'G', 1073741824}, {'T', 1099511627776ULL}, {'s', 1}, {'m', 60},
			{'h', 3600}, {'d', 86400}, {'w', 604800}, {'x', 1}, {'5', 1}, {'k', 1}};

	for (const auto &f : factors)
		EXPECT_EQ(f.factor, suffix2factor(f.c)) << f.c;

	struct
	{
		const char *text;
		const char *suffixes;
		int expected;
		uint64_t value;
	} cases[] = {
		{"10K", "KMGT", SUCCEED, 10240},
		{"16M", "KMGT", SUCCEED, 16777216},
		{"8G", "KMGT", SUCCEED, 8589934592ULL},
		{"2T", "KMGT", SUCCEED, 2199023255552ULL},
		{"5m", "KMGTsmhdw", SUCCEED, 300},
		{"5m", "KMGT", FAIL, 0},
		{"3s", "KMGT", FAIL, 0},
		{"K", "KMGT", FAIL, 0},
		{"1.5K", "KMGT", FAIL, 0},
		{".", "KMGT", FAIL, 0},
		{"", "KMGT", FAIL, 0},
		{"-1", "KMGT", FAIL, 0},
		{"18446744073709551615", "KMGT", SUCCEED, VRL_MAX_UINT64},
		{"18446744073709551616", "KMGT", FAIL, 0},
		/* the product must fit 64 bits: refused, never wrapped */
		{"16777216T", "KMGT", FAIL, 0},
		{"16777215T", "KMGT", SUCCEED, 16777215ULL * 1099511627776ULL},
		{"18014398509481984K", "KMGT", FAIL, 0},
		{"0T", "KMGT", SUCCEED, 0},
	};

	for (const auto &c : cases)
	{
		uint64_t value = 77;

		EXPECT_EQ(c.expected, str2uint64(c.text, c.suffixes, &value)) << c.text << " " << c.suffixes;

		if (SUCCEED == c.expected)
		{
			EXPECT_EQ(c.value, value) << c.text;
		}
	}

	EXPECT_DOUBLE_EQ(1.5 * 1024, str2double("1.5K"));
	EXPECT_DOUBLE_EQ(120.0, str2double("2m"));
	EXPECT_DOUBLE_EQ(-3.25, str2double("-3.25"));
	// The comparison has a tolerance: a difference of 0.0000005 counts as equal, 0.000002 does
	// not. NaN is not equal even to itself.
	EXPECT_EQ(SUCCEED, vrl_double_compare(1.0, 1.0000005));
	EXPECT_EQ(FAIL, vrl_double_compare(1.0, 1.000002));
	EXPECT_EQ(FAIL, vrl_double_compare(NAN, NAN));
}

TEST(values, lists)
{
	// An array and not a pointer to a literal, because int_in_list changes the text while it
	// works; writing to a literal would be undefined.
	char list[] = "1,5-10,20";

	EXPECT_EQ(SUCCEED, int_in_list(list, 7));
	EXPECT_EQ(SUCCEED, int_in_list(list, 1));
	EXPECT_EQ(SUCCEED, int_in_list(list, 10));
	EXPECT_EQ(SUCCEED, int_in_list(list, 20));
	EXPECT_EQ(FAIL, int_in_list(list, 4));
	EXPECT_EQ(FAIL, int_in_list(list, 11));
	/* the list is restored after every call */
	EXPECT_STREQ("1,5-10,20", list);

	for (const char *f : {"nodata", "date", "dayofmonth", "dayofweek", "time", "now"})
		EXPECT_EQ(SUCCEED, is_time_function(f)) << f;

	for (const char *f : {"last", "no", "nodatax", ""})
		EXPECT_EQ(FAIL, is_time_function(f)) << f;
}

// The tests look at form only. For IPv4 that is four groups of one to three digits, so 999 passes
// and "1234" does not. For IPv6 "a:b:c" passes although it is no complete address, while "::"
// alone and the mixed form with a dotted tail fail.
TEST(values, ip_addresses)
{
	expect_all(is_ip4,
			{{"192.168.1.1", SUCCEED}, {"999.999.999.999", SUCCEED}, {"01.2.3.4", SUCCEED},
					{"1.2.3", FAIL}, {"1.2.3.4.5", FAIL}, {"1..3.4", FAIL}, {"1.2.3.", FAIL},
					{" 1.2.3.4", FAIL}, {"1.2.3.4 ", FAIL}, {"1234.1.1.1", FAIL}, {"a.b.c.d", FAIL},
					{"", FAIL}},
			"is_ip4");
	expect_all(is_ip6,
			{{"::1", SUCCEED}, {"1::", SUCCEED}, {"fe80::1:2", SUCCEED}, {"a:b:c", SUCCEED},
					{"2001:db8:0:0:0:0:2:1", SUCCEED}, {"FFFF::ffff", SUCCEED},
					{"::", FAIL}, {"a:b", FAIL}, {"1::2::3", FAIL}, {"12345::1", FAIL},
					{"::ffff:1.2.3.4", FAIL}, {"1:2:3:4:5:6:7:8:9", FAIL}, {"1:::2", FAIL},
					{"g::1", FAIL}, {"", FAIL}},
			"is_ip6");
	expect_all(is_ip, {{"10.0.0.1", SUCCEED}, {"::1", SUCCEED}, {"localhost", FAIL}, {"", FAIL}}, "is_ip");
}

// A missing port gives the default passed in, 10051, but a colon with nothing after it is an
// error. A bare "fe80::1" is taken whole as an address; a port after an IPv6 address needs
// brackets, as in "[::1]:20051".
TEST(values, parse_serveractive_element)
{
	struct
	{
		const char *text;
		int expected;
		const char *host;
		unsigned short port;
	} cases[] = {
		{"example.com", SUCCEED, "example.com", 10051},
		{"example.com:1234", SUCCEED, "example.com", 1234},
		{"[::1]:20051", SUCCEED, "::1", 20051},
		{"[fe80::1]", SUCCEED, "fe80::1", 10051},
		{"fe80::1", SUCCEED, "fe80::1", 10051},
		{"example.com:", FAIL, nullptr, 0},
		{"example.com:99999", FAIL, nullptr, 0},
		{"[::1", FAIL, nullptr, 0},
		{"[::1]x", FAIL, nullptr, 0},
		{"[nothost]:1", FAIL, nullptr, 0},
		{":1", FAIL, nullptr, 0},
	};

	for (const auto &c : cases)
	{
		// A writable copy for each row, since the function takes a non-const text. The check after
		// the call reads it up to the first zero byte, so a terminator left inside the element
		// would show as a shortened text.
		std::string text = c.text;
		char *host = nullptr;
		unsigned short port = 0;

		EXPECT_EQ(c.expected, parse_serveractive_element(text.data(), &host, &port, 10051)) << c.text;

		if (SUCCEED == c.expected)
		{
			EXPECT_STREQ(c.host, host) << c.text;
			EXPECT_EQ(c.port, port) << c.text;
		}

		/* the element is left as it was */
		EXPECT_EQ(std::string(c.text), std::string(text.c_str())) << c.text;
		// The host is allocated by the call and belongs to the caller. It starts as null, so rows
		// that fail have nothing to free.
		vrl_free(host);
	}
}

// Replacement is byte by byte and in place, so the length stays the same: the two-byte character
// at the end becomes two underscores. Letters, digits, dots, dashes, spaces and underscores are
// kept.
TEST(values, make_hostname)
{
	char name[] = "web-01.example.com:8080/x y_z\xc3\xa9";

	make_hostname(name);
	EXPECT_STREQ("web-01.example.com_8080_x y_z__", name);
}

TEST(values, sorted_uint64_arrays)
{
	uint64_t *values = nullptr;
	int alloc = 0, num = 0;

	// Added out of order on purpose. The largest id has its top bit set and would sort first if
	// ids were compared as signed numbers. Room grows by the last argument, 2 at a time, so seven
	// ids end with space for 8.
	for (uint64_t v : {50ULL, 10ULL, 30ULL, 20ULL, 40ULL, 0xFFFFFFFFFFFFFFF0ULL, 1ULL})
		uint64_array_add(&values, &alloc, &num, v, 2);

	ASSERT_EQ(7, num);
	EXPECT_EQ(8, alloc);

	const uint64_t expected[] = {1, 10, 20, 30, 40, 50, 0xFFFFFFFFFFFFFFF0ULL};
	for (int i = 0; i < num; i++)
		EXPECT_EQ(expected[i], values[i]) << i;

	/* an id already present leaves the array as it is and gives its index */
	EXPECT_EQ(3, uint64_array_add(&values, &alloc, &num, 30, 2));
	EXPECT_EQ(7, num);

	EXPECT_EQ(SUCCEED, uint64_array_exists(values, num, 40));
	EXPECT_EQ(FAIL, uint64_array_exists(values, num, 41));
	// Gives the index of the first element not below the id, which is where it would be inserted:
	// 25 falls between 20 at index 2 and 30 at index 3. An id above all others gives the count,
	// here 7, so the result must be checked before it is used as an index.
	EXPECT_EQ(3, get_nearestindex(values, sizeof(uint64_t), num, 25));
	EXPECT_EQ(0, get_nearestindex(values, sizeof(uint64_t), num, 0));
	EXPECT_EQ(7, get_nearestindex(values, sizeof(uint64_t), num, VRL_MAX_UINT64));
	EXPECT_EQ(0, get_nearestindex(values, sizeof(uint64_t), 0, 5));

	// The ids to remove need not be sorted or present: 11 is skipped and 1 comes last. From seven
	// ids three go, leaving 20, 30, 40, 50.
	const uint64_t rm[] = {10, 11, 0xFFFFFFFFFFFFFFF0ULL, 1};
	uint64_array_remove(values, &num, rm, 4);
	ASSERT_EQ(4, num);
	EXPECT_EQ(20u, values[0]);
	EXPECT_EQ(50u, values[3]);

	vrl_free(values);

	/* elements larger than an id: the id is their first 8 bytes */
	struct record
	{
		uint64_t id;
		int payload;
	} records[] = {{2, 0}, {4, 0}, {8, 0}};

	// The element size passed in sets the step of the search; with the size of a bare id it would
	// read payloads as ids.
	EXPECT_EQ(1, get_nearestindex(records, sizeof(record), 3, 4));
	EXPECT_EQ(2, get_nearestindex(records, sizeof(record), 3, 5));
	EXPECT_EQ(3, get_nearestindex(records, sizeof(record), 3, 9));
}

TEST(values, alarm_interrupts_a_blocking_call)
{
	int fds[2];
	char c;

	ASSERT_EQ(0, pipe(fds));

	/* no SIGALRM handler is set: the alarm must interrupt the read, not end the process */
	signal(SIGALRM, SIG_DFL);
	vrl_alarm_on(1);
	// The pipe is empty and its write end is still open in this process, so the read blocks; with
	// that end closed it would return 0 at once.
	ssize_t n = read(fds[0], &c, 1);
	// Saved before the checks, since later library calls may change errno.
	int err = errno;

	EXPECT_EQ(-1, n);
	EXPECT_EQ(EINTR, err);
	EXPECT_EQ(1, vrl_timed_out);
	EXPECT_EQ(SUCCEED, vrl_alarm_timed_out());

	// Switching off also clears the time-out flag, so the next user of the alarm does not start
	// out timed out.
	vrl_alarm_off();
	EXPECT_EQ(0, vrl_timed_out);
	EXPECT_EQ(FAIL, vrl_alarm_timed_out());

	/* an armed alarm that is cancelled never fires */
	vrl_alarm_on(1);
	EXPECT_EQ(FAIL, vrl_alarm_timed_out());
	// The result is the number of seconds that were left, as alarm() reports it.
	EXPECT_EQ(1u, vrl_alarm_off());

	close(fds[0]);
	close(fds[1]);
}
