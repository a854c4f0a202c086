// IP ranges as network discovery rules and discovery action conditions write them
// ("192.168.1.1-254", "10.0.0.0/24", "fe80::/64"), the walk over their addresses, and the
// test whether an address lies in a comma-separated list of such ranges.
#pragma once

#include <cstdint>

#define VRL_IPRANGE_V4 0
#define VRL_IPRANGE_V6 1

#define VRL_IPRANGE_GROUPS_V4 4
#define VRL_IPRANGE_GROUPS_V6 8

typedef struct
{
	int from;
	int to;
} vrl_range_t;

/* a parsed IP range: one pair per group (4 octets, or 8 groups of 16 bits) */
typedef struct
{
	vrl_range_t range[VRL_IPRANGE_GROUPS_V6];
	unsigned char type;	/* VRL_IPRANGE_V4 or VRL_IPRANGE_V6 */
	unsigned char mask;	/* 1 when written with a network mask */
} vrl_iprange_t;

/* Parses an IPv4 or IPv6 range (leading blanks skipped): SUCCEED, or FAIL on a bad text. */
int iprange_parse(vrl_iprange_t *iprange, const char *address);

/* an address is an array of 4 (IPv4) or 8 (IPv6) group values */
void iprange_first(const vrl_iprange_t *iprange, int *address);
int iprange_next(const vrl_iprange_t *iprange, int *address);
int iprange_validate(const vrl_iprange_t *iprange, const int *address);
uint64_t iprange_volume(const vrl_iprange_t *iprange);

/* SUCCEED when the address lies in one of the comma-separated ranges (elements that do not
 * parse are skipped), FAIL otherwise and for an address that does not parse. */
int ip_in_list(const char *list, const char *ip);
