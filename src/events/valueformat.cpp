// Display forms of item values: value maps read from the database and the units rules
// (date for "unixtime", durations for "s", uptimes for "uptime", prefixes K, M, G and T for
// any other unit).  The texts are rewritten in the caller's buffer, cut to its size.
#include "events/valueformat.h"

#include "common/key.h"
#include "common/values.h"
#include "db/db.h"

#include <cmath>
#include <string>

#define VRL_SEC_PER_YEAR 31536000.0  /* 365 days */
#define VRL_SEC_PER_MONTH 2592000.0  /* 30 days */

/* the date of a time stamp in the server's local time zone */
static void add_value_suffix_unixtime(char *value, size_t max_len)
{
	time_t clock;
	struct tm local;
	char text[64];

	/* read in 64 bits so that dates after January 2038 are shown as they are */
	clock = (time_t)strtoll(value, nullptr, 10);

	if (nullptr == localtime_r(&clock, &local) || 0 == strftime(text, sizeof(text), "%Y.%m.%d %H:%M:%S", &local))
		return;

	vrl_strlcpy(value, text, max_len);
}

/* a duration of at most three adjacent units: "1y 3m 7d", "1h 2m 5s", "1m 1s 500ms" */
static void add_value_suffix_s(char *value, size_t max_len)
{
	double secs = atof(value), years;
	int parts[7], start;
	std::string text;
	char buf[64];

	if (0 == trunc(fabs(secs) * 1000))
	{
		vrl_strlcpy(value, 0 == secs ? "0s" : "< 1ms", max_len);
		return;
	}

	secs = round(secs * 1000) / 1000;

	if (0 > secs)
	{
		text = "-";
		secs = -secs;
	}

	years = floor(secs / VRL_SEC_PER_YEAR);
	secs -= years * VRL_SEC_PER_YEAR;

	const double sizes[] = {VRL_SEC_PER_MONTH, SEC_PER_DAY, SEC_PER_HOUR, SEC_PER_MIN, 1};

	for (int i = 0; i < 5; i++)
	{
		double n = floor(secs / sizes[i]);

		parts[i + 1] = (int)n;
		secs -= n * sizes[i];
	}

	parts[6] = (int)round(secs * 1000);

	if (0 != years)
		start = 0;
	else if (0 != parts[1])
		start = 1;
	else if (0 != parts[2])
		start = 2;
	else if (0 != parts[3])
		start = 3;
	else
		start = 4;

	const char *formats[] = {nullptr, "%dm ", "%dd ", "%dh ", "%dm ", "%ds ", "%dms"};

	for (int i = start; i < start + 3; i++)
	{
		if (0 == i)
		{
			vrl_snprintf(buf, sizeof(buf), "%.0lfy ", years);
			text += buf;
		}
		else if (0 != parts[i])
		{
			vrl_snprintf(buf, sizeof(buf), formats[i], parts[i]);
			text += buf;
		}
	}

	if (!text.empty() && ' ' == text.back())
		text.pop_back();

	vrl_strlcpy(value, text.c_str(), max_len);
}

/* "3 days, 04:05:06", or only the clock part below one day */
static void add_value_suffix_uptime(char *value, size_t max_len)
{
	double secs = round(atof(value)), days;
	int hours, minutes;
	std::string text;
	char buf[64];

	if (0 > secs)
	{
		text = "-";
		secs = -secs;
	}

	days = floor(secs / SEC_PER_DAY);
	secs -= days * SEC_PER_DAY;
	hours = (int)(secs / SEC_PER_HOUR);
	secs -= hours * SEC_PER_HOUR;
	minutes = (int)(secs / SEC_PER_MIN);
	secs -= minutes * SEC_PER_MIN;

	if (0 != days)
	{
		vrl_snprintf(buf, sizeof(buf), 1 == days ? "%.0lf day, " : "%.0lf days, ", days);
		text += buf;
	}

	vrl_snprintf(buf, sizeof(buf), "%02d:%02d:%02d", hours, minutes, (int)secs);
	text += buf;

	vrl_strlcpy(value, text.c_str(), max_len);
}

/* the number scaled by powers of 1000 (1024 for bytes) with a prefix before the units */
static void add_value_suffix_normal(char *value, size_t max_len, const char *units)
{
	const char *minus = "", *prefix = "";
	double number = atof(value), base, rounded;
	char text[128];

	if (0 > number)
	{
		minus = "-";
		number = -number;
	}

	base = 0 == strcmp(units, "B") || 0 == strcmp(units, "Bps") ? 1024 : 1000;

	if (number >= base && SUCCEED != str_in_list("%,ms,rpm,RPM", units, ','))
	{
		if (number < base * base)
		{
			prefix = "K";
			number /= base;
		}
		else if (number < base * base * base)
		{
			prefix = "M";
			number /= base * base;
		}
		else if (number < base * base * base * base)
		{
			prefix = "G";
			number /= base * base * base;
		}
		else
		{
			prefix = "T";
			number /= base * base * base * base;
		}
	}

	/* rounded half up in double precision: a 32-bit integer would overflow for large
	 * numbers */
	rounded = floor(number + 0.5);

	if (SUCCEED == vrl_double_compare(rounded, number))
	{
		vrl_snprintf(text, sizeof(text), "%.0lf", number);
	}
	else
	{
		vrl_snprintf(text, sizeof(text), "%.2lf", number);
		del_zeroes(text);
	}

	vrl_snprintf(value, max_len, "%s%s %s%s", minus, text, prefix, units);
}

void add_value_suffix(char *value, size_t max_len, const char *units, unsigned char value_type)
{
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() value:'%s' units:'%s' value_type:%d", __func__, value, units,
			(int)value_type);

	if (VRL_VALUE_TYPE_FLOAT != value_type && VRL_VALUE_TYPE_UINT != value_type)
		goto out;

	if (VRL_VALUE_TYPE_UINT == value_type && 0 == strcmp(units, "unixtime"))
		add_value_suffix_unixtime(value, max_len);
	else if (0 == strcmp(units, "s"))
		add_value_suffix_s(value, max_len);
	else if (0 == strcmp(units, "uptime"))
		add_value_suffix_uptime(value, max_len);
	else if ('\0' != *units)
		add_value_suffix_normal(value, max_len, units);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() value:'%s'", __func__, value);
}

int replace_value_by_map(char *value, size_t max_len, uint64_t valuemapid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	char *value_esc, *newvalue = nullptr;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() value:'%s' valuemapid:" VRL_FS_UI64, __func__, value, valuemapid);

	if (0 == valuemapid)
		goto out;

	value_esc = DBdyn_escape_string(value);
	result = DBselect("select newvalue from mappings where valuemapid=" VRL_FS_UI64 " and value='%s'",
			valuemapid, value_esc);
	vrl_free(value_esc);

	if (nullptr != (row = DBfetch(result)) && SUCCEED != DBis_null(row[0]))
		newvalue = vrl_strdup(nullptr, row[0]);

	DBfree_result(result);

	if (nullptr != newvalue)
	{
		std::string mapped;

		/* a mapped name is text: only a number loses its trailing zeros */
		if (SUCCEED == is_double(newvalue))
			del_zeroes(newvalue);

		mapped = std::string(newvalue) + " (" + value + ")";
		vrl_strlcpy_utf8(value, mapped.c_str(), max_len);
		vrl_free(newvalue);
		ret = SUCCEED;
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() value:'%s'", __func__, value);

	return ret;
}

void vrl_format_value(char *value, size_t max_len, uint64_t valuemapid, const char *units,
		unsigned char value_type)
{
	switch (value_type)
	{
		case VRL_VALUE_TYPE_STR:
			replace_value_by_map(value, max_len, valuemapid);
			break;
		case VRL_VALUE_TYPE_FLOAT:
			del_zeroes(value);
			if (SUCCEED != replace_value_by_map(value, max_len, valuemapid))
				add_value_suffix(value, max_len, units, value_type);
			break;
		case VRL_VALUE_TYPE_UINT:
			if (SUCCEED != replace_value_by_map(value, max_len, valuemapid))
				add_value_suffix(value, max_len, units, value_type);
			break;
		default:
			break;
	}
}
