// Value syntax shared by every subsystem: number recognisers (ids and numeric database
// fields, thresholds, configuration values), suffix conversions, integer lists, IPv4 and
// IPv6 address tests, sorted id arrays, host-name repair and the process alarm.
// Everything except the alarm is pure text work and keeps no state.
#include "common/common.h"
#include "common/values.h"

#include <cctype>
#include <cmath>
#include <csignal>

// Checks and converts text values, and bounds blocking calls with SIGALRM. The recognisers answer
// SUCCEED or FAIL; is_uint_n_range and is_hex_n_range also build the number and hand it to
// store_uint, which writes it at the caller's width. The id-array functions rest on the binary
// search in get_nearestindex, so their arrays must stay in ascending order. The shared state is
// this flag: the signal handler raises it, vrl_alarm_on and vrl_alarm_off clear it, and
// vrl_alarm_timed_out reads it.
volatile sig_atomic_t vrl_timed_out = 0;

static int is_digit(char c)
{
	return '0' <= c && c <= '9';
}

static int is_hex_digit(char c)
{
	return is_digit(c) || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

static unsigned int hex_value(char c)
{
	if (is_digit(c))
		return (unsigned int)(c - '0');

	if ('a' <= c && c <= 'f')
		return (unsigned int)(c - 'a' + 10);

	return (unsigned int)(c - 'A' + 10);
}

/* numbers */

int is_double(const char *str)
{
	// Judges only the form, without computing a value or testing a range: "-.5e3" passes, while
	// "1e", "." and "inf" fail.
	const char *p = str;
	int digits = 0;

	while (' ' == *p)
		p++;

	if ('-' == *p || '+' == *p)
		p++;

	while (is_digit(*p))
	{
		p++;
		digits++;
	}

	if ('.' == *p)
	{
		p++;

		while (is_digit(*p))
		{
			p++;
			digits++;
		}
	}

	/* digits on at least one side of the point */
	if (0 == digits)
		return FAIL;

	if ('e' == *p || 'E' == *p)
	{
		p++;

		if ('-' == *p || '+' == *p)
			p++;

		if (!is_digit(*p))
			return FAIL;

		while (is_digit(*p))
			p++;
	}

	while (' ' == *p)
		p++;

	return '\0' == *p ? SUCCEED : FAIL;
}

static int is_suffix_char(char c, const char *suffixes)
{
	// strchr also finds the terminating null of the suffix list, so without the first test the end
	// of a text would count as a suffix.
	return '\0' != c && nullptr != strchr(suffixes, c);
}

int is_double_suffix(const char *str)
{
	size_t i;
	int points = 0;

	/* only the characters are checked: thresholds are validated later by conversion */
	for (i = 0; '\0' != str[i]; i++)
	{
		if ('-' == str[i] && 0 == i)
			continue;

		if (is_digit(str[i]))
			continue;

		if ('.' == str[i] && 0 == points)
		{
			points++;
			continue;
		}

		if (is_suffix_char(str[i], "KMGTsmhdw") && '\0' == str[i + 1])
			continue;

		return FAIL;
	}

	return SUCCEED;
}

// Reads digits with at most one time suffix into 32 bits: "10m" gives 600. On failure *value is
// left untouched, and a null value makes it a pure check.
int is_uint_suffix(const char *str, unsigned int *value)
{
	const char *p = str;
	uint64_t number = 0, factor = 1;

	if (!is_digit(*p))
		return FAIL;

	while (is_digit(*p))
	{
		number = number * 10 + (uint64_t)(*p - '0');

		// Testing after each digit keeps number within 32 bits before the next multiplication, so
		// a long digit run cannot wrap round and look small.
		if (0xFFFFFFFFULL < number)
			return FAIL;

		p++;
	}

	if ('\0' != *p)
	{
		if (!is_suffix_char(*p, "smhdw") || '\0' != p[1])
			return FAIL;

		factor = suffix2factor(*p);
	}

	/* both operands fit 32 bits, so the product cannot overflow 64 bits */
	if (0xFFFFFFFFULL < number * factor)
		return FAIL;

	if (nullptr != value)
		*value = (unsigned int)(number * factor);

	return SUCCEED;
}

int is_int_prefix(const char *str)
{
	const char *p = str;

	while (' ' == *p)
		p++;

	if ('-' == *p || '+' == *p)
		p++;

	return is_digit(*p) ? SUCCEED : FAIL;
}

/* stores the low `size` bytes of the value; the value must fit them */
static int store_uint(void *value, size_t size, uint64_t number)
{
	if (nullptr == value)
		return SUCCEED;

	// Refuses a value with bits above the target width: 300 into one byte leaves 300 >> 8 = 1, so
	// it fails. Width 8 skips the test because shifting a 64-bit value by 64 is undefined.
	if (8 > size && 0 != (number >> (8 * size)))
		return FAIL;

	switch (size)
	{
		case 1:
			*(uint8_t *)value = (uint8_t)number;
			break;
		case 2:
			*(uint16_t *)value = (uint16_t)number;
			break;
		case 4:
			*(uint32_t *)value = (uint32_t)number;
			break;
		case 8:
			*(uint64_t *)value = number;
			break;
		default:
		{
			/* odd widths: the low bytes in the machine's own byte order */
			unsigned char *dst = (unsigned char *)value;

			for (size_t i = 0; i < size; i++)
			{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
				dst[i] = (unsigned char)(number >> (8 * i));
#else
				dst[size - 1 - i] = (unsigned char)(number >> (8 * i));
#endif
			}
		}
	}

	return SUCCEED;
}

// Reads at most n characters, stopping early at a null, so it can parse a number inside a longer
// text. Signs, blanks and empty input fail. min and max are inclusive, and *value is written only
// when every check has passed.
int is_uint_n_range(const char *str, size_t n, void *value, size_t size, uint64_t min, uint64_t max)
{
	uint64_t number = 0;
	size_t len = 0;

	if (8 < size || (nullptr != value && 0 == size))
		return FAIL;

	while (len < n && '\0' != str[len])
	{
		unsigned int digit;

		if (!is_digit(str[len]))
			return FAIL;

		digit = (unsigned int)(str[len] - '0');

		// Asks whether number * 10 + digit would overflow without computing it. With number
		// 1844674407370955161, digit 5 gives a limit of 1844674407370955161 and passes, while
		// digit 6 gives 1844674407370955160 and fails.
		if ((VRL_MAX_UINT64 - digit) / 10 < number)
			return FAIL;	/* does not fit 64 bits */

		number = number * 10 + digit;
		len++;
	}

	if (0 == len)
		return FAIL;

	if (number < min || number > max)
		return FAIL;

	return store_uint(value, size, number);
}

int is_hex_n_range(const char *str, size_t n, void *value, size_t size, uint64_t min, uint64_t max)
{
	uint64_t number = 0;
	size_t len = 0;
	int significant = 0;

	if (8 < size || (nullptr != value && 0 == size))
		return FAIL;

	while (len < n && '\0' != str[len])
	{
		if (!is_hex_digit(str[len]))
			return FAIL;

		// Leading zeros are not counted, so a 1 behind twenty zeros is still 1. Sixteen
		// significant digits fill 64 bits, and a seventeenth would push the first out in the shift
		// below.
		if (0 != significant || '0' != str[len])
		{
			if (16 <= significant)
				return FAIL;

			significant++;
		}

		number = (number << 4) | hex_value(str[len]);
		len++;
	}

	if (0 == len)
		return FAIL;

	if (number < min || number > max)
		return FAIL;

	return store_uint(value, size, number);
}

int is_uoct(const char *str)
{
	int digits = 0;

	while (' ' == *str)
		str++;

	while ('0' <= *str && *str <= '7')
	{
		str++;
		digits++;
	}

	while (' ' == *str)
		str++;

	return 0 != digits && '\0' == *str ? SUCCEED : FAIL;
}

int is_uhex(const char *str)
{
	int digits = 0;

	while (' ' == *str)
		str++;

	while (is_hex_digit(*str))
	{
		str++;
		digits++;
	}

	while (' ' == *str)
		str++;

	return 0 != digits && '\0' == *str ? SUCCEED : FAIL;
}

int is_hex_string(const char *str)
{
	if ('\0' == *str)
		return FAIL;

	while ('\0' != *str)
	{
		if (!is_hex_digit(str[0]) || !is_hex_digit(str[1]))
			return FAIL;

		str += 2;

		if ('\0' == *str)
			break;

		if (' ' != *str && '\n' != *str)
			return FAIL;

		str++;
	}

	return SUCCEED;
}

static int str_in_csv(const char *list, const char *value)
{
	size_t len = strlen(value);

	while (true)
	{
		const char *end = strchr(list, ',');
		size_t elen = (nullptr != end ? (size_t)(end - list) : strlen(list));

		if (elen == len && 0 == strncmp(list, value, len))
			return SUCCEED;

		if (nullptr == end)
			return FAIL;

		list = end + 1;
	}
}

int is_boolean(const char *str, uint64_t *value)
{
	char lower[16];
	size_t i;

	if (SUCCEED == is_double(str))
	{
		if (nullptr != value)
			*value = (0 != atof(str) ? 1 : 0);

		return SUCCEED;
	}

	// Longer text is cut to 15 characters. That cannot create a match while every listed word is
	// shorter; the longest, "unavailable", has 11.
	for (i = 0; i < sizeof(lower) - 1 && '\0' != str[i]; i++)
		lower[i] = (char)tolower((unsigned char)str[i]);
	lower[i] = '\0';

	if ('\0' == *lower)
		return FAIL;

	if (SUCCEED == str_in_csv("true,t,yes,y,on,up,running,enabled,available", lower))
	{
		if (nullptr != value)
			*value = 1;

		return SUCCEED;
	}

	if (SUCCEED == str_in_csv("false,f,no,n,off,down,unused,disabled,unavailable", lower))
	{
		if (nullptr != value)
			*value = 0;

		return SUCCEED;
	}

	return FAIL;
}

/* conversions */

uint64_t suffix2factor(char c)
{
	// Case matters: M is mebibytes and m is minutes. An unknown character gives 1, which
	// str2double relies on when the text ends in a plain digit.
	switch (c)
	{
		case 'K':
			return VRL_KIBIBYTE;
		case 'M':
			return VRL_MEBIBYTE;
		case 'G':
			return VRL_GIBIBYTE;
		case 'T':
			return 1099511627776ULL;
		case 's':
			return 1;
		case 'm':
			return SEC_PER_MIN;
		case 'h':
			return SEC_PER_HOUR;
		case 'd':
			return SEC_PER_DAY;
		case 'w':
			return SEC_PER_WEEK;
		default:
			return 1;
	}
}

// Takes one trailing character found in suffixes as a multiplier: "2T" with T allowed gives 2 *
// 1099511627776 = 2199023255552. A lone suffix fails, because is_uint_n_range refuses the
// remaining length of 0.
int str2uint64(const char *str, const char *suffixes, uint64_t *value)
{
	size_t len = strlen(str);
	uint64_t factor = 1, number;

	if (0 != len && is_suffix_char(str[len - 1], suffixes))
	{
		factor = suffix2factor(str[len - 1]);
		len--;
	}

	if (SUCCEED != is_uint_n_range(str, len, &number, sizeof(number), 0, VRL_MAX_UINT64))
		return FAIL;

	/* a product that no longer fits 64 bits is refused, never wrapped */
	if (0 != number && VRL_MAX_UINT64 / number < factor)
		return FAIL;

	*value = number * factor;

	return SUCCEED;
}

double str2double(const char *str)
{
	size_t len = strlen(str);

	// Without this branch str[len - 1] would read before an empty text.
	if (0 == len)
		return atof(str);

	return atof(str) * (double)suffix2factor(str[len - 1]);
}

int vrl_double_compare(double a, double b)
{
	return fabs(a - b) < 0.000001 ? SUCCEED : FAIL;
}

/* lists */

int int_in_list(char *list, int value)
{
	// The list must be writable: separators are overwritten with a null and put back, so its
	// content is unchanged on return. With "1-5,8" and 3, the first part is split into "1" and
	// "5", and 1 <= 3 <= 5 succeeds.
	const char *__function_name = "int_in_list";
	char *start, *end, *c = nullptr;
	int i1, i2, ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() list:'%s' value:%d", __function_name, list, value);

	for (start = list; '\0' != *start;)
	{
		if (nullptr != (end = strchr(start, ',')))
			*end = '\0';

		if (nullptr != (c = strchr(start, '-')))
		{
			*c = '\0';

			i1 = atoi(start);
			i2 = atoi(c + 1);

			*c = '-';

			if (i1 <= value && value <= i2)
				ret = SUCCEED;
		}
		else if (atoi(start) == value)
			ret = SUCCEED;

		if (nullptr != end)
		{
			*end = ',';
			start = end + 1;
		}
		else
			break;

		if (SUCCEED == ret)
			break;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int is_time_function(const char *func)
{
	return str_in_csv("nodata,date,dayofmonth,dayofweek,time,now", func);
}

/* addresses */

static int ip4_syntax(const char *ip)
{
	const char *p = ip;
	int groups = 0;

	while (true)
	{
		int digits = 0;

		while (is_digit(*p))
		{
			if (3 == digits)
				return FAIL;

			digits++;
			p++;
		}

		if (0 == digits)
			return FAIL;

		groups++;

		if ('\0' == *p)
			break;

		if ('.' != *p || 4 == groups)
			return FAIL;

		p++;
	}

	return 4 == groups ? SUCCEED : FAIL;
}

/* the text checked is often a peer's (an agent's "ip", a sender's address) */
static void vrl_log_ip_arg(const char *function_name, const char *ip)
{
	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		char buf[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() ip:'%s'", function_name,
				vrl_log_peer_text(ip, VRL_LOG_PEER_TEXT_MAX, buf, sizeof(buf)));
	}
}

int is_ip4(const char *ip)
{
	const char *__function_name = "is_ip4";
	int res;

	vrl_log_ip_arg(__function_name, ip);

	res = ip4_syntax(ip);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(res));

	return res;
}

static int ip6_syntax(const char *ip)
{
	const char *p;
	// nums counts the digits of the current group and is reset at each colon. In "::1" the second
	// colon meets nums 0 with one colon seen, the single empty group allowed; "1::2::3" reaches a
	// second one and fails. hex_seen refuses a bare "::".
	int nums = 0, colons = 0, empty_groups = 0, hex_seen = 0;

	for (p = ip; '\0' != *p; p++)
	{
		if (is_hex_digit(*p))
		{
			if (4 == nums)
				return FAIL;

			nums++;
			hex_seen = 1;
		}
		else if (':' == *p)
		{
			/* an empty group after the first colon is the one "::" allowed */
			if (0 == nums && 0 < colons && 1 < ++empty_groups)
				return FAIL;

			nums = 0;

			if (7 < ++colons)
				return FAIL;
		}
		else
			return FAIL;
	}

	return 2 <= colons && 0 != hex_seen ? SUCCEED : FAIL;
}

int is_ip6(const char *ip)
{
	const char *__function_name = "is_ip6";
	int res;

	vrl_log_ip_arg(__function_name, ip);

	res = ip6_syntax(ip);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(res));

	return res;
}

int is_ip(const char *ip)
{
	const char *__function_name = "is_ip";
	int res;

	vrl_log_ip_arg(__function_name, ip);

	res = (SUCCEED == is_ip4(ip) || SUCCEED == is_ip6(ip) ? SUCCEED : FAIL);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(res));

	return res;
}

/* one element of an agent's server list: "host", "host:port", "[ipv6]" or "[ipv6]:port" */
int parse_serveractive_element(char *str, char **host, unsigned short *port, unsigned short port_default)
{
	// Cuts str in place and puts the changed character back before returning, so str must be
	// writable yet comes back unchanged. *host is handed to vrl_strdup, so it must be initialised
	// beforehand. For "[::1]:10051" the closing bracket is overwritten, "::1" becomes the host and
	// 10051 the port.
	char *host_end, *port_text = nullptr;
	unsigned short port_value = port_default;
	char saved;

	if ('[' == *str)
	{
		char *close = strchr(str + 1, ']');

		if (nullptr == close)
			return FAIL;

		if (':' == close[1])
			port_text = close + 2;
		else if ('\0' != close[1])
			return FAIL;

		*close = '\0';
		saved = ']';
		host_end = close;

		if (SUCCEED != is_ip6(str + 1))
		{
			*close = saved;
			return FAIL;
		}

		str++;
	}
	else
	{
		/* an unbracketed IPv6 address takes no port */
		if (SUCCEED == is_ip6(str))
		{
			*host = vrl_strdup(*host, str);
			*port = port_default;
			return SUCCEED;
		}

		host_end = strchr(str, ':');

		if (nullptr != host_end)
		{
			port_text = host_end + 1;
			saved = ':';
			*host_end = '\0';
		}
		else
			saved = '\0';
	}

	// The port is parsed into a local variable so that a bad one leaves *port alone. "host:" fails
	// because an empty port has no digits, and ":10051" fails because the host is empty.
	if ((nullptr != port_text && SUCCEED != is_ushort(port_text, &port_value)) || '\0' == *str)
	{
		if (nullptr != host_end)
			*host_end = saved;

		return FAIL;
	}

	*host = vrl_strdup(*host, str);
	*port = port_value;

	if (nullptr != host_end)
		*host_end = saved;

	return SUCCEED;
}

/* host names */

static int hostname_char(char c)
{
	/* ASCII letters and digits only, whatever the locale */
	return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || is_digit(c) || '.' == c || ' ' == c || '_' == c ||
			'-' == c;
}

void make_hostname(char *host)
{
	if (nullptr == host)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return;
	}

	for (char *p = host; '\0' != *p; p++)
	{
		if (!hostname_char(*p))
			*p = '_';
	}
}

/* sorted id arrays */

int get_nearestindex(const void *p, size_t sz, int num, uint64_t id)
{
	// Returns the position of id, or the one where it would have to be inserted, which is num when
	// every element is smaller. In {10, 20, 30} the id 25 moves first_index to 2, meets 30 and
	// returns 2; 40 ends at 3.
	int first_index = 0, last_index = num - 1, index;
	uint64_t element_id;

	if (0 == num)
		return 0;

	while (true)
	{
		index = first_index + (last_index - first_index) / 2;

		memcpy(&element_id, (const char *)p + (size_t)index * sz, sizeof(element_id));

		if (element_id == id)
			return index;

		if (last_index == first_index)
		{
			if (element_id < id)
				index++;

			return index;
		}

		if (element_id < id)
			first_index = index + 1;
		else
			last_index = index;
	}
}

int uint64_array_add(uint64_t **values, int *alloc, int *num, uint64_t value, int alloc_step)
{
	// An id already present is not added again: its index is returned. Adding 20 to {10, 30} finds
	// index 1, moves 30 up and returns 1. The array may be reallocated, so earlier copies of
	// *values must not be used afterwards.
	int index = get_nearestindex(*values, sizeof(uint64_t), *num, value);

	if (index < *num && (*values)[index] == value)
		return index;

	if (*alloc == *num)
	{
		if (0 >= alloc_step)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			alloc_step = 1;
		}

		*alloc += alloc_step;
		*values = (uint64_t *)vrl_realloc(*values, (size_t)*alloc * sizeof(uint64_t));
	}

	memmove(&(*values)[index + 1], &(*values)[index], sizeof(uint64_t) * (size_t)(*num - index));

	(*values)[index] = value;
	(*num)++;

	return index;
}

int uint64_array_exists(const uint64_t *values, int num, uint64_t value)
{
	int index = get_nearestindex(values, sizeof(uint64_t), num, value);

	return index < num && values[index] == value ? SUCCEED : FAIL;
}

void uint64_array_remove(uint64_t *values, int *num, const uint64_t *rm_values, int rm_num)
{
	for (int i = 0; i < rm_num; i++)
	{
		// Each removal searches the already shortened array, so rm_values may be in any order,
		// hold duplicates or name absent ids.
		int index = get_nearestindex(values, sizeof(uint64_t), *num, rm_values[i]);

		if (index == *num || values[index] != rm_values[i])
			continue;

		memmove(&values[index], &values[index + 1], sizeof(uint64_t) * (size_t)(*num - index - 1));
		(*num)--;
	}
}

/* the process alarm */

static void alarm_flag_handler(int sig)
{
	(void)sig;
	vrl_timed_out = 1;
}

/* SIGALRM must interrupt, never end the process: install the flag handler if none is set */
static void alarm_ensure_handler(void)
{
	struct sigaction current;

	if (0 != sigaction(SIGALRM, nullptr, &current))
		return;

	// sa_handler is meaningful only without SA_SIGINFO, hence that test first. A handler already
	// installed is left in place.
	if (0 == (current.sa_flags & SA_SIGINFO) && (SIG_DFL == current.sa_handler || SIG_IGN == current.sa_handler))
	{
		struct sigaction action;

		memset(&action, 0, sizeof(action));
		sigemptyset(&action.sa_mask);
		action.sa_handler = alarm_flag_handler;
		action.sa_flags = 0;	/* no SA_RESTART: the blocked call must fail with EINTR */
		sigaction(SIGALRM, &action, nullptr);
	}
}

unsigned int vrl_alarm_on(unsigned int seconds)
{
	// The order matters: the handler must stand before the alarm can fire, and the flag is cleared
	// before arming, because clearing it later could wipe out an alarm that had already fired.
	alarm_ensure_handler();
	vrl_timed_out = 0;

	return alarm(seconds);
}

unsigned int vrl_alarm_off(void)
{
	// Cancels before clearing, so that no late signal can raise the flag again. The flag is lost
	// here, so vrl_alarm_timed_out must be asked earlier.
	unsigned int ret = alarm(0);

	vrl_timed_out = 0;

	return ret;
}

int vrl_alarm_timed_out(void)
{
	return 0 == vrl_timed_out ? FAIL : SUCCEED;
}
