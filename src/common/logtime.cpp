// Time stamps of log lines: the digits of a line under the letters of the item's log
// time format give its local date and time.  The trapper takes it for log values of
// active agents and proxies, the SNMP trapper for traps of log items.
#include "common/common.h"

#include <climits>
#include <ctime>

void calc_timestamp(const char *line, int *timestamp, const char *format)
{
	const char *__function_name = "calc_timestamp";
	/* a date part never needs more digits than this; longer runs stop growing */
	const int part_max = 100000;
	int hh = 0, mm = 0, ss = 0, yyyy = 0, dd = 0, MM = 0;
	int hhc = 0, mmc = 0, ssc = 0, yyyyc = 0, ddc = 0, MMc = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (nullptr == line || nullptr == format || '\0' == *line || '\0' == *format)
		goto out;

	for (const char *l = line, *f = format; '\0' != *l && '\0' != *f; l++, f++)
	{
		int *part, *count;

		if (0 == isdigit((unsigned char)*l))
			continue;

		switch (*f)
		{
			case 'y':
				part = &yyyy;
				count = &yyyyc;
				break;
			case 'M':
				part = &MM;
				count = &MMc;
				break;
			case 'd':
				part = &dd;
				count = &ddc;
				break;
			case 'h':
				part = &hh;
				count = &hhc;
				break;
			case 'm':
				part = &mm;
				count = &mmc;
				break;
			case 's':
				part = &ss;
				count = &ssc;
				break;
			default:
				continue;
		}

		if (part_max > *part)
			*part = 10 * *part + (*l - '0');

		(*count)++;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() %02d:%02d:%02d %02d/%02d/%04d", __function_name, hh, mm, ss, MM, dd,
			yyyy);

	/* seconds may be missing */
	if (0 != hhc && 0 != mmc && 0 != yyyyc && 0 != ddc && 0 != MMc)
	{
		struct tm tm;
		time_t t;

		memset(&tm, 0, sizeof(tm));
		tm.tm_sec = ss;
		tm.tm_min = mm;
		tm.tm_hour = hh;
		tm.tm_mday = dd;
		tm.tm_mon = MM - 1;
		tm.tm_year = yyyy - 1900;
		tm.tm_isdst = -1;

		if (0 < (t = mktime(&tm)) && INT_MAX >= t)
			*timestamp = (int)t;
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() timestamp:%d", __function_name, *timestamp);
}
