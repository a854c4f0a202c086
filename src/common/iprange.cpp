// IP-range syntax of network discovery: parsing IPv4 and IPv6 ranges with group ranges
// and network masks, walking their addresses, counting them, and matching an address
// against a list of ranges (discovery rules and discovery action conditions).
#include "common/common.h"
#include "common/iprange.h"

#include <string>
#include <string_view>

// A wider mask would leave no room for the two addresses the walk and the count drop: /30 holds 4
// addresses and 2 hosts, while /31 would count 0.
#define IPV4_MAX_MASK 30
#define IPV6_MAX_MASK 128

// Reads the type, so the parsers must set it before they call apply_mask().
static int group_count(const vrl_iprange_t *iprange)
{
	return VRL_IPRANGE_V4 == iprange->type ? VRL_IPRANGE_GROUPS_V4 : VRL_IPRANGE_GROUPS_V6;
}

/* a whole text of up to 3 decimal or 4 hexadecimal digits, not above max */
static int parse_number(std::string_view text, int base, int max, int *value)
{
	long number = 0;

	// The length limit also keeps the sum small, at most 999 or 0xffff, so it cannot overflow.
	// Rejecting empty text is what makes "1..2", "1-" and a trailing dot fail.
	if (text.empty() || text.size() > (10 == base ? 3u : 4u))
		return FAIL;

	for (char c : text)
	{
		int digit;

		if ('0' <= c && c <= '9')
			digit = c - '0';
		else if (16 == base && 'a' <= c && c <= 'f')
			digit = c - 'a' + 10;
		else if (16 == base && 'A' <= c && c <= 'F')
			digit = c - 'A' + 10;
		else
			return FAIL;

		number = number * base + digit;
	}

	if (number > max)
		return FAIL;

	*value = (int)number;

	return SUCCEED;
}

/* "N" or "N-M" with N <= M; *is_range tells which */
static int parse_group(std::string_view text, int base, int max, vrl_range_t *range, int *is_range)
{
	// Only the first dash splits; a second one stays in the right-hand part, where parse_number()
	// rejects it.
	size_t dash = text.find('-');

	if (std::string_view::npos == dash)
	{
		if (SUCCEED != parse_number(text, base, max, &range->from))
			return FAIL;

		range->to = range->from;
		*is_range = 0;

		return SUCCEED;
	}

	if (SUCCEED != parse_number(text.substr(0, dash), base, max, &range->from) ||
			SUCCEED != parse_number(text.substr(dash + 1), base, max, &range->to))
	{
		return FAIL;
	}

	// Keeps from <= to in every group, which iprange_volume() needs for a width of at least 1.
	if (range->to < range->from)
		return FAIL;

	*is_range = 1;

	return SUCCEED;
}

/* clears the host bits in `from` and sets them in `to`, from the last group backwards */
static void apply_mask(vrl_iprange_t *iprange, int group_bits, int total_bits, int mask)
{
	int host_bits = total_bits - mask;

	for (int i = group_count(iprange) - 1; 0 <= i && 0 < host_bits; i--)
	{
		int bits = (host_bits < group_bits ? host_bits : group_bits);
		int host_part = (1 << bits) - 1;

		iprange->range[i].from &= ~host_part;
		iprange->range[i].to |= host_part;
		host_bits -= bits;
	}
}

static int parse_mask(std::string_view text, int max, int *mask)
{
	int value = 0;

	if (text.empty() || 3 < text.size())
		return FAIL;

	for (char c : text)
	{
		if (c < '0' || '9' < c)
			return FAIL;

		value = value * 10 + (c - '0');
	}

	if (value > max)
		return FAIL;

	*mask = value;

	return SUCCEED;
}

static int iprange_parse_v4(vrl_iprange_t *iprange, std::string_view text)
{
	// -1 means that no mask was written, because 0 is a valid mask.
	int mask = -1, any_range = 0, groups = 0;
	size_t slash = text.find('/');

	if (std::string_view::npos != slash)
	{
		if (SUCCEED != parse_mask(text.substr(slash + 1), IPV4_MAX_MASK, &mask))
			return FAIL;

		text = text.substr(0, slash);
	}

	while (true)
	{
		size_t dot = text.find('.');
		int is_range;

		// Tested before the write, so surplus groups end the parse instead of running on through
		// the array.
		if (VRL_IPRANGE_GROUPS_V4 == groups)
			return FAIL;

		if (SUCCEED != parse_group(text.substr(0, dot), 10, 255, &iprange->range[groups], &is_range))
			return FAIL;

		any_range |= is_range;
		groups++;

		if (std::string_view::npos == dot)
			break;

		text = text.substr(dot + 1);
	}

	if (VRL_IPRANGE_GROUPS_V4 != groups)
		return FAIL;

	iprange->type = VRL_IPRANGE_V4;

	if (-1 != mask)
	{
		if (0 != any_range)
			return FAIL;

		// This flag makes the walk and the count leave out the network and broadcast addresses.
		iprange->mask = 1;
		apply_mask(iprange, 8, 32, mask);
	}

	return SUCCEED;
}

/* colon-separated groups of one side of "::"; every group must be present */
static int parse_v6_groups(std::string_view text, vrl_range_t *ranges, int *count, int *any_range)
{
	*count = 0;

	// An empty side is legal next to "::", as in "::1". Without "::" it gives a count of 0, which
	// the caller refuses.
	if (text.empty())
		return SUCCEED;

	while (true)
	{
		size_t colon = text.find(':');
		int is_range;

		if (VRL_IPRANGE_GROUPS_V6 == *count)
			return FAIL;

		if (SUCCEED != parse_group(text.substr(0, colon), 16, 0xffff, &ranges[*count], &is_range))
			return FAIL;

		*any_range |= is_range;
		(*count)++;

		if (std::string_view::npos == colon)
			return SUCCEED;

		text = text.substr(colon + 1);
	}
}

static int iprange_parse_v6(vrl_iprange_t *iprange, std::string_view text)
{
	// The two sides are parsed apart because the place of the tail is known only once its groups
	// are counted.
	vrl_range_t head[VRL_IPRANGE_GROUPS_V6], tail[VRL_IPRANGE_GROUPS_V6];
	int mask = -1, any_range = 0, nhead = 0, ntail = 0, i;
	size_t slash = text.find('/'), gap;

	if (std::string_view::npos != slash)
	{
		if (SUCCEED != parse_mask(text.substr(slash + 1), IPV6_MAX_MASK, &mask))
			return FAIL;

		text = text.substr(0, slash);
	}

	// The second search starts one character after the first match, so ":::" is refused as well.
	if (std::string_view::npos != (gap = text.find("::")))
	{
		/* "::" stands for the missing zero groups once */
		if (std::string_view::npos != text.find("::", gap + 1))
			return FAIL;

		if (SUCCEED != parse_v6_groups(text.substr(0, gap), head, &nhead, &any_range) ||
				SUCCEED != parse_v6_groups(text.substr(gap + 2), tail, &ntail, &any_range))
		{
			return FAIL;
		}

		// "::" has to replace at least one group.
		if (VRL_IPRANGE_GROUPS_V6 <= nhead + ntail)
			return FAIL;
	}
	else
	{
		if (SUCCEED != parse_v6_groups(text, head, &nhead, &any_range))
			return FAIL;

		if (VRL_IPRANGE_GROUPS_V6 != nhead)
			return FAIL;
	}

	// "fe80::1:2" has one head and two tail groups: index 0 comes from the head, 1 to 5 are zero,
	// 6 and 7 come from the tail.
	for (i = 0; i < nhead; i++)
		iprange->range[i] = head[i];

	for (; i < VRL_IPRANGE_GROUPS_V6 - ntail; i++)
		iprange->range[i].from = iprange->range[i].to = 0;

	for (int j = 0; j < ntail; j++, i++)
		iprange->range[i] = tail[j];

	iprange->type = VRL_IPRANGE_V6;

	if (-1 != mask)
	{
		if (0 != any_range)
			return FAIL;

		iprange->mask = 1;
		apply_mask(iprange, 16, 128, mask);
	}

	return SUCCEED;
}

int iprange_parse(vrl_iprange_t *iprange, const char *address)
{
	std::string_view text(address);
	size_t first = text.find_first_not_of(VRL_WHITESPACE);

	// Clears the mask flag too, which the parsers set only when a mask is present.
	memset(iprange, 0, sizeof(*iprange));

	if (std::string_view::npos == first)
		return FAIL;

	text = text.substr(first, text.find_last_not_of(VRL_WHITESPACE) - first + 1);

	if (std::string_view::npos != text.find('.'))
		return iprange_parse_v4(iprange, text);

	return iprange_parse_v6(iprange, text);
}

void iprange_first(const vrl_iprange_t *iprange, int *address)
{
	int groups = group_count(iprange);

	for (int i = 0; i < groups; i++)
		address[i] = iprange->range[i].from;

	/* the network address of a masked IPv4 range is not a host */
	if (VRL_IPRANGE_V4 == iprange->type && 1 == iprange->mask)
		address[groups - 1]++;
}

int iprange_next(const vrl_iprange_t *iprange, int *address)
{
	int groups = group_count(iprange), i;

	for (i = groups - 1; 0 <= i; i--)
	{
		if (address[i] < iprange->range[i].to)
		{
			address[i]++;
			break;
		}

		address[i] = iprange->range[i].from;
	}

	// Every group wrapped, so the range is exhausted and the address is back at the lowest values.
	if (0 > i)
		return FAIL;

	/* the broadcast address of a masked IPv4 range is not a host either */
	if (VRL_IPRANGE_V4 == iprange->type && 1 == iprange->mask)
	{
		for (i = 0; i < groups; i++)
		{
			if (address[i] != iprange->range[i].to)
				return SUCCEED;
		}

		return FAIL;
	}

	return SUCCEED;
}

// Compares plain group bounds, so the network and broadcast addresses of a masked range do match.
// The caller must make sure that both sides are of the same type.
int iprange_validate(const vrl_iprange_t *iprange, const int *address)
{
	int groups = group_count(iprange);

	for (int i = 0; i < groups; i++)
	{
		if (address[i] < iprange->range[i].from || address[i] > iprange->range[i].to)
			return FAIL;
	}

	return SUCCEED;
}

uint64_t iprange_volume(const vrl_iprange_t *iprange)
{
	int groups = group_count(iprange);
	uint64_t volume = 1;

	for (int i = 0; i < groups; i++)
	{
		uint64_t width = (uint64_t)(iprange->range[i].to - iprange->range[i].from + 1);

		// Tests before multiplying and saturates instead of wrapping: an IPv6 /64 reaches 2^48
		// after three full groups, and the fourth would make 2^64.
		if (VRL_MAX_UINT64 / width < volume)
			return VRL_MAX_UINT64;

		volume *= width;
	}

	if (VRL_IPRANGE_V4 == iprange->type && 1 == iprange->mask)
		volume -= 2;

	return volume;
}

int ip_in_list(const char *list, const char *ip)
{
	const char *__function_name = "ip_in_list";
	vrl_iprange_t ip_range, range;
	int address[VRL_IPRANGE_GROUPS_V6];
	int ret = FAIL;

	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		char buf[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() list:'%s' ip:'%s'", __function_name, list,
				vrl_log_peer_text(ip, VRL_LOG_PEER_TEXT_MAX, buf, sizeof(buf)));
	}

	if (SUCCEED == iprange_parse(&ip_range, ip))
	{
		std::string_view rest(list);

		iprange_first(&ip_range, address);

		while (SUCCEED != ret)
		{
			size_t comma = rest.find(',');
			// iprange_parse() takes a terminated string, which a piece of the list is not, hence
			// the copy. An empty list gives one empty element, which does not parse, and the
			// result stays FAIL.
			std::string element(rest.substr(0, comma));

			/* elements that do not parse are skipped */
			if (SUCCEED == iprange_parse(&range, element.c_str()) && range.type == ip_range.type &&
					SUCCEED == iprange_validate(&range, address))
			{
				ret = SUCCEED;
			}

			if (std::string_view::npos == comma)
				break;

			rest = rest.substr(comma + 1);
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
