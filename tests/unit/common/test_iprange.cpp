// IP-range syntax of network discovery: parsing, the address walk, volumes and the
// membership test of address lists.
#include "common/common.h"
#include "common/iprange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

static std::string range_text(const vrl_iprange_t &r)
{
	std::string out;
	int groups = (VRL_IPRANGE_V4 == r.type ? 4 : 8);
	char buf[32];

	for (int i = 0; i < groups; i++)
	{
		if (r.range[i].from == r.range[i].to)
			snprintf(buf, sizeof(buf), VRL_IPRANGE_V4 == r.type ? "%d" : "%x", r.range[i].from);
		else
			snprintf(buf, sizeof(buf), VRL_IPRANGE_V4 == r.type ? "%d-%d" : "%x-%x", r.range[i].from, r.range[i].to);

		if (0 != i)
			out += (VRL_IPRANGE_V4 == r.type ? "." : ":");
		out += buf;
	}

	// The suffix tells a prefix from a typed range with the same bounds; the two walk differently,
	// since an IPv4 prefix leaves out its first and last address.
	if (1 == r.mask)
		out += " masked";

	return out;
}

TEST(iprange, parse)
{
	struct
	{
		const char *text;
		// A prefix clears the host bits of the address before the range is built: /30 leaves two
		// free bits, so a last octet of 5 becomes 4-7, and /23 leaves one free bit in the third
		// octet, giving 0-1.
		const char *range; /* nullptr: FAIL */
	} cases[] = {
		{"192.168.1.1-254", "192.168.1.1-254"},
		{"192.168.1.0/24", "192.168.1.0-255 masked"},
		{"10.0.0.5/30", "10.0.0.4-7 masked"},
		{"10.0.0.0/23", "10.0.0-1.0-255 masked"},
		{"10.0.0.0/0", "0-255.0-255.0-255.0-255 masked"},
		{"10.1.2.3/8", "10.0-255.0-255.0-255 masked"},
		{"1.2.3.4/30", "1.2.3.4-7 masked"},
		{" \t\r\n10.0.0.1 \r\n", "10.0.0.1"},
		{"0-255.0.0.0", "0-255.0.0.0"},
		{"10.0.0.0/31", nullptr},
		{"10.0.0.0/32", nullptr},
		{"1.2.3", nullptr},
		{"1.2.3.4.5", nullptr},
		{"1.2.3.256", nullptr},
		{"1.2.3.5-4", nullptr},
		{"1.2.3.4-5/24", nullptr},
		{"1.2.3.4/", nullptr},
		{"1.2.3.4/x", nullptr},
		{"1.2..4", nullptr},
		{"1.2.3.-4", nullptr},
		{"1.2.3.4-", nullptr},
		{"", nullptr},
		{"   ", nullptr},
		{"fe80::/64", "fe80:0:0:0:0-ffff:0-ffff:0-ffff:0-ffff masked"},
		{"::1", "0:0:0:0:0:0:0:1"},
		{"::", "0:0:0:0:0:0:0:0"},
		{"1::", "1:0:0:0:0:0:0:0"},
		{"2001:db8::1-ff", "2001:db8:0:0:0:0:0:1-ff"},
		{"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
		{"FFFF::/0", "0-ffff:0-ffff:0-ffff:0-ffff:0-ffff:0-ffff:0-ffff:0-ffff masked"},
		{"2001:db8::/120", "2001:db8:0:0:0:0:0:0-ff masked"},
		{"1::2::3", nullptr},
		{"1:2:3:4:5:6:7:8:9", nullptr},
		{"1:2:3:4::5:6:7:8", nullptr},
		{"1:2:3:4:5:6:7", nullptr},
		{"2001:db8::/129", nullptr},
		{"2001:db8::1-2/64", nullptr},
		{"10000::1", nullptr},
		{":::", nullptr},
		{":1::", nullptr},
		{"1::2:", nullptr},
		{"abc", nullptr},
		{"::ffff:1.2.3.4", nullptr},
		{"host.example.com", nullptr},
	};

	for (const auto &c : cases)
	{
		vrl_iprange_t r;
		int ret = iprange_parse(&r, c.text);

		if (nullptr == c.range)
		{
			// The streamed text is evaluated only when the check fails, so r is read here only
			// after a parse that succeeded.
			EXPECT_EQ(FAIL, ret) << "'" << c.text << "' gave " << range_text(r);
		}
		else
		{
			// ASSERT leaves the test at once, which keeps range_text away from an r that a failed
			// parse may not have filled.
			ASSERT_EQ(SUCCEED, ret) << "'" << c.text << "'";
			EXPECT_EQ(c.range, range_text(r)) << "'" << c.text << "'";
		}
	}
}

// Lists the addresses of an IPv4 range in walk order; text that does not parse gives an empty
// vector. Only four groups are printed, so IPv6 is walked separately below.
static std::vector<std::string> walk(const char *text, size_t limit = 100000)
{
	vrl_iprange_t r;
	int a[8];
	std::vector<std::string> out;

	if (SUCCEED != iprange_parse(&r, text))
		return out;

	iprange_first(&r, a);

	// iprange_first already yields an address, so it is stored before iprange_next is asked for
	// another. The limit is tested first and bounds a runaway walk.
	do
	{
		char buf[64];

		snprintf(buf, sizeof(buf), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
		out.push_back(buf);
	} while (out.size() < limit && SUCCEED == iprange_next(&r, a));

	return out;
}

TEST(iprange, walk_and_volume)
{
	std::vector<std::string> w = walk("10.0.0.0/30");
	EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), w);

	w = walk("192.168.1.0/24");
	ASSERT_EQ(254u, w.size());
	EXPECT_EQ("192.168.1.1", w.front());
	EXPECT_EQ("192.168.1.254", w.back());

	/* a masked range of several octets: the inner network and broadcast-like addresses stay */
	w = walk("10.0.0.0/23");
	ASSERT_EQ(510u, w.size());
	EXPECT_EQ("10.0.0.1", w.front());
	EXPECT_EQ("10.0.0.255", w[254]);
	EXPECT_EQ("10.0.1.0", w[255]);
	EXPECT_EQ("10.0.1.254", w.back());

	/* an unmasked range keeps every address, the last group fastest */
	w = walk("10.0-1.0.254-255");
	EXPECT_EQ((std::vector<std::string>{"10.0.0.254", "10.0.0.255", "10.1.0.254", "10.1.0.255"}), w);

	struct
	{
		const char *text;
		// IPv4 prefixes count two fewer than their size (/0 gives 2^32 - 2), while IPv6 ones count
		// every address (/120 gives 256). The 2^64 addresses of a /64 do not fit, so the maximum
		// is expected instead.
		uint64_t volume;
	} volumes[] = {
		{"10.0.0.0/30", 2},
		{"192.168.1.0/24", 254},
		{"10.0.0.0/23", 510},
		{"10.0.0.0/0", 4294967294ULL},
		{"10.0-1.0.254-255", 4},
		{"10.0.0.1", 1},
		{"fe80::/64", VRL_MAX_UINT64},
		{"fe80::/65", 1ULL << 63},
		{"2001:db8::/120", 256},
		{"::1-ffff", 65535},
	};

	for (const auto &v : volumes)
	{
		vrl_iprange_t r;

		ASSERT_EQ(SUCCEED, iprange_parse(&r, v.text)) << v.text;
		EXPECT_EQ(v.volume, iprange_volume(&r)) << v.text;
	}

	/* an IPv6 walk over two groups */
	vrl_iprange_t r;
	int a[8];

	ASSERT_EQ(SUCCEED, iprange_parse(&r, "::1-2:fffe-ffff"));
	iprange_first(&r, a);
	// The count starts at 1 for the address from iprange_first. The last groups are copied after
	// each successful step, so the checks do not depend on what a failing iprange_next leaves in
	// a.
	int count = 1, last6 = a[6], last7 = a[7];
	while (SUCCEED == iprange_next(&r, a))
	{
		count++;
		last6 = a[6];
		last7 = a[7];
	}
	EXPECT_EQ(4, count);
	EXPECT_EQ(2, last6);
	EXPECT_EQ(0xffff, last7);
}

TEST(iprange, validate)
{
	vrl_iprange_t r;

	ASSERT_EQ(SUCCEED, iprange_parse(&r, "192.168.1-2.10-20"));

	// The second address misses only in its third octet (3 is outside 1-2, 15 is inside 10-20):
	// one group out of range is enough to refuse it.
	int in[4] = {192, 168, 2, 20}, out[4] = {192, 168, 3, 15};
	EXPECT_EQ(SUCCEED, iprange_validate(&r, in));
	EXPECT_EQ(FAIL, iprange_validate(&r, out));
}

TEST(iprange, ip_in_list)
{
	struct
	{
		const char *list;
		const char *ip;
		// SUCCEED when at least one element of the comma-separated list holds the address,
		// wherever it stands in the list.
		int expected;
	} cases[] = {
		{"192.168.1.0/24,10.0.0.1", "192.168.1.77", SUCCEED},
		{"192.168.1.0/24,10.0.0.1", "10.0.0.1", SUCCEED},
		{"192.168.1.0/24,10.0.0.1", "10.0.0.2", FAIL},
		/* elements that do not parse are skipped */
		{"bad,1.2.3.999,10.0.0.1-5", "10.0.0.3", SUCCEED},
		{"bad,,10.0.0.1-5", "10.0.0.9", FAIL},
		/* an address that does not parse */
		{"10.0.0.0/8", "not-an-ip", FAIL},
		{"10.0.0.0/8", "", FAIL},
		/* families never mix */
		{"::/0", "10.0.0.1", FAIL},
		{"0.0.0.0/0", "::1", FAIL},
		{"fe80::/64", "fe80::1", SUCCEED},
		{"fe80::/64", "fe81::1", FAIL},
		{"2001:db8::1-10", "2001:db8::f", SUCCEED},
		{"", "10.0.0.1", FAIL},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, ip_in_list(c.list, c.ip)) << c.list << " / " << c.ip;
}
