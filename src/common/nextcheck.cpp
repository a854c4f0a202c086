// Next-check arithmetic of items and passive proxies, time periods and loop sleep times.
// Scheduling intervals are searched on wall-clock dates (year, month, day, hour, minute,
// second) and converted to epoch seconds only at the end, so the local time zone and its
// daylight-saving changes are applied by the C library exactly once.
#include "common/common.h"
#include "common/nextcheck.h"

#include <climits>
#include <string>

namespace
{
/* a local wall-clock time; month 1 to 12 */
struct wall_t
{
	int year;
	int mon;
	int mday;
	int hour;
	int min;
	int sec;
};

enum unit_mode
{
	UNIT_FILTER,	/* the unit's filter list decides */
	UNIT_ANY,	/* a unit coarser than the finest filter: any value */
	UNIT_ZERO	/* a unit finer than the finest filter: 0 only */
};

int64_t floor_div(int64_t a, int64_t b)
{
	int64_t q = a / b;

	if ((a % b != 0) && ((a < 0) != (b < 0)))
		q--;

	return q;
}

/* days since 1970-01-01 of a proleptic Gregorian date */
int64_t days_from_civil(int64_t y, int m, int d)
{
	y -= (m <= 2);

	int64_t era = floor_div(y, 400);
	int64_t yoe = y - era * 400;
	int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;

	return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, wall_t *w)
{
	z += 719468;

	int64_t era = floor_div(z, 146097);
	int64_t doe = z - era * 146097;
	int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	int64_t mp = (5 * doy + 2) / 153;
	int m = (int)(mp < 10 ? mp + 3 : mp - 9);

	w->year = (int)(yoe + era * 400 + (m <= 2));
	w->mon = m;
	w->mday = (int)(doy - (153 * mp + 2) / 5 + 1);
}

bool is_leap(int y)
{
	return 0 == y % 4 && (0 != y % 100 || 0 == y % 400);
}

int days_in_month(int y, int m)
{
	static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

	return (2 == m && is_leap(y)) ? 29 : days[m - 1];
}

/* 1 Monday to 7 Sunday */
int wall_weekday(const wall_t *w)
{
	int64_t days = days_from_civil(w->year, w->mon, w->mday);

	return (int)((days % 7 + 7 + 3) % 7) + 1;
}

void add_days(wall_t *w, int64_t n)
{
	civil_from_days(days_from_civil(w->year, w->mon, w->mday) + n, w);
}

void reset_time(wall_t *w)
{
	w->hour = 0;
	w->min = 0;
	w->sec = 0;
}

void next_day(wall_t *w)
{
	add_days(w, 1);
	reset_time(w);
}

void next_hour(wall_t *w)
{
	w->min = 0;
	w->sec = 0;

	if (24 == ++w->hour)
		next_day(w);
}

void next_minute(wall_t *w)
{
	w->sec = 0;

	if (60 == ++w->min)
		next_hour(w);
}

void next_second(wall_t *w)
{
	if (60 == ++w->sec)
		next_minute(w);
}

void wall_from_time(time_t t, wall_t *w)
{
	struct tm tm;

	localtime_r(&t, &tm);
	w->year = tm.tm_year + 1900;
	w->mon = tm.tm_mon + 1;
	w->mday = tm.tm_mday;
	w->hour = tm.tm_hour;
	w->min = tm.tm_min;
	w->sec = tm.tm_sec;
}

bool wall_equals_time(const wall_t *w, time_t t)
{
	wall_t r;

	wall_from_time(t, &r);

	return r.year == w->year && r.mon == w->mon && r.mday == w->mday && r.hour == w->hour &&
			r.min == w->min && r.sec == w->sec;
}

/*
 * Converts a local wall-clock time to epoch seconds.  A wall-clock time that occurs twice
 * (when the clocks go back) gives its earliest occurrence after `after`; one that does not
 * occur (when the clocks go forward) is left to the library's conversion with daylight
 * saving undecided.  Returns -1 when the library cannot convert the time, and a value not
 * after `after` when the wall-clock time only occurred before it.
 */
time_t wall_to_time(const wall_t *w, time_t after)
{
	struct tm tm;
	time_t best = -1, past = -1;

	memset(&tm, 0, sizeof(tm));
	tm.tm_year = w->year - 1900;
	tm.tm_mon = w->mon - 1;
	tm.tm_mday = w->mday;
	tm.tm_hour = w->hour;
	tm.tm_min = w->min;
	tm.tm_sec = w->sec;

	for (int isdst = 0; isdst <= 1; isdst++)
	{
		struct tm c = tm;
		time_t t;

		c.tm_isdst = isdst;

		if ((time_t)-1 == (t = mktime(&c)) || !wall_equals_time(w, t))
			continue;

		if (t > after)
		{
			if (-1 == best || t < best)
				best = t;
		}
		else
			past = t;
	}

	if (-1 != best)
		return best;

	if (-1 != past)
		return past;

	tm.tm_isdst = -1;
	return mktime(&tm);
}

/* time_t of a local wall-clock moment: the date of t plus days, at secs seconds of that day */
time_t local_moment(time_t t, int64_t days, int64_t secs)
{
	wall_t w;

	wall_from_time(t, &w);
	add_days(&w, days + floor_div(secs, SEC_PER_DAY));
	secs -= floor_div(secs, SEC_PER_DAY) * SEC_PER_DAY;
	w.hour = (int)(secs / SEC_PER_HOUR);
	w.min = (int)(secs % SEC_PER_HOUR / SEC_PER_MIN);
	w.sec = (int)(secs % SEC_PER_MIN);

	return wall_to_time(&w, t);
}

/* the items of a ";"-separated text, one at a time, without allocating */
class item_reader
{
public:
	explicit item_reader(const char *text) : p(text), done(nullptr == text) {}

	/* false after the last item; an item too long for the buffer comes back empty with *too_long */
	bool next(char *buf, size_t size, const char **start, bool *too_long)
	{
		if (done)
			return false;

		const char *end = strchr(p, ';');
		size_t len = (nullptr != end ? (size_t)(end - p) : strlen(p));

		*start = p;
		*too_long = (len >= size);

		if (*too_long)
			len = 0;

		memcpy(buf, p, len);
		buf[len] = '\0';

		if (nullptr == end)
			done = true;
		else
			p = end + 1;

		return true;
	}

private:
	const char *p;
	bool done;
};

/* reads first-last,hh:mm-hh:mm or day,hh:mm-hh:mm leniently */
bool read_period(const char *text, int *first, int *last, int *h1, int *m1, int *h2, int *m2)
{
	if (6 == sscanf(text, "%d-%d,%d:%d-%d:%d", first, last, h1, m1, h2, m2))
		return true;

	if (5 == sscanf(text, "%d,%d:%d-%d:%d", first, h1, m1, h2, m2))
	{
		*last = *first;
		return true;
	}

	return false;
}

int64_t day_seconds(int h, int m)
{
	return (int64_t)h * SEC_PER_HOUR + (int64_t)m * SEC_PER_MIN;
}

int time_period_contains(const char *period, time_t now, bool report)
{
	const char *start;
	char item[MAX_STRING_LEN];
	bool too_long;
	struct tm tm;
	int ret = FAIL, day, first, last, h1, m1, h2, m2;
	int64_t sec;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() period:'%s'", "check_time_period", period);

	localtime_r(&now, &tm);
	day = (0 == tm.tm_wday ? 7 : tm.tm_wday);
	sec = day_seconds(tm.tm_hour, tm.tm_min) + tm.tm_sec;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%d,%d:%d", day, tm.tm_hour, tm.tm_min);

	if ('\0' != *period)
	{
		item_reader reader(period);

		while (reader.next(item, sizeof(item), &start, &too_long))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "period [%s]", item);

			if (too_long || !read_period(item, &first, &last, &h1, &m1, &h2, &m2))
			{
				if (report)
					vorlan_log(VRL_LOG_LEVEL_ERR, "wrong time period format [%s]", period);
				continue;
			}

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%d-%d,%d:%d-%d:%d", first, last, h1, m1, h2, m2);

			if (first <= day && day <= last && day_seconds(h1, m1) <= sec && sec < day_seconds(h2, m2))
			{
				ret = SUCCEED;
				break;
			}
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", "check_time_period", vrl_result_string(ret));

	return ret;
}

/* reads one flexible interval delay/period; a negative delay does not read */
bool read_flexible_delay(const char *item, int *delay, char *period)
{
	return 2 == sscanf(item, "%d/%29s", delay, period) && 0 <= *delay;
}

/*
 * The update interval in force at t: the smallest delay of the flexible intervals that
 * hold.  Items that do not read are reported only when `report` is set (the first pass of
 * a computation), so that a search over a year of periods does not repeat the message.
 */
int get_current_delay(int delay, const char *flex_intervals, time_t t, bool report)
{
	const char *start;
	char item[MAX_STRING_LEN], period[30];
	bool too_long;
	int current = -1, flex_delay;
	item_reader reader(flex_intervals);

	while (reader.next(item, sizeof(item), &start, &too_long))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "delay period [%s]", item);

		if (too_long || !read_flexible_delay(item, &flex_delay, period))
		{
			if (report)
				vorlan_log(VRL_LOG_LEVEL_ERR, "wrong delay period format: \"%s\"", start);
			continue;
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%d sec at %s", flex_delay, period);

		if ((-1 == current || flex_delay < current) && SUCCEED == time_period_contains(period, t, report))
			current = flex_delay;
	}

	return -1 == current ? delay : current;
}

/* the next moment after t at which the set of active flexible intervals can change */
bool get_next_flex_change(const char *flex_intervals, time_t t, time_t *change, bool report)
{
	const char *start;
	char item[MAX_STRING_LEN], period[30];
	bool too_long, found = false;
	int flex_delay, first, last, h1, m1, h2, m2, today, tomorrow;
	int64_t sec, period_start, period_end, days;
	struct tm tm;
	item_reader reader(flex_intervals);

	localtime_r(&t, &tm);
	today = (0 == tm.tm_wday ? 7 : tm.tm_wday);
	tomorrow = today % 7 + 1;
	sec = day_seconds(tm.tm_hour, tm.tm_min) + tm.tm_sec;

	while (reader.next(item, sizeof(item), &start, &too_long))
	{
		time_t moment;

		if (too_long || !read_flexible_delay(item, &flex_delay, period))
			continue;	/* reported when the current delay was read */

		if (7 != sscanf(item, "%d/%d-%d,%d:%d-%d:%d", &flex_delay, &first, &last, &h1, &m1, &h2, &m2))
		{
			if (6 != sscanf(item, "%d/%d,%d:%d-%d:%d", &flex_delay, &first, &h1, &m1, &h2, &m2))
			{
				if (report)
					vorlan_log(VRL_LOG_LEVEL_ERR, "wrong delay period format: \"%s\"", start);
				continue;
			}

			last = first;
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%d/%d-%d,%d:%d-%d:%d", flex_delay, first, last, h1, m1, h2, m2);

		period_start = day_seconds(h1, m1);
		period_end = day_seconds(h2, m2);

		if (first <= today && today <= last && period_start <= sec && sec < period_end)
			moment = local_moment(t, 0, period_end);
		else if (first <= today && today <= last && sec < period_start)
			moment = local_moment(t, 0, period_start);
		else if (first <= tomorrow && tomorrow <= last)
			moment = local_moment(t, 1, period_start);
		else
		{
			days = (int64_t)first - today;

			if (today >= first)
			{
				if (today < last)
				{
					if (report)
					{
						vorlan_log(VRL_LOG_LEVEL_ERR, "could not deduce day difference [%s, day=%d,"
								" time=%02d:%02d:%02d]", item, today, tm.tm_hour,
								tm.tm_min, tm.tm_sec);
					}
					continue;
				}

				days += 7;
			}
			else if (today >= last)
				days += 7;

			moment = local_moment(t, days, period_start);
		}

		/* a moment that is not ahead (odd numbers in the text) would never end the search */
		if ((time_t)-1 == moment || moment <= t)
			continue;

		if (!found || moment < *change)
		{
			*change = moment;
			found = true;
		}
	}

	return found;
}

/* the next check by update interval and flexible intervals */
int64_t get_flexible_nextcheck(uint64_t seed, int delay, const char *flex_intervals, time_t now)
{
	int64_t t = now, candidate, horizon = (int64_t)now + VRL_FLEX_HORIZON;
	time_t change;

	for (int pass = 0;; pass++)
	{
		int current = (nullptr != flex_intervals ? get_current_delay(delay, flex_intervals, t, 0 == pass) :
				delay);

		if (0 >= current)
			candidate = VRL_NEXTCHECK_NEVER;
		else
		{
			candidate = current * floor_div(t, current) + (int64_t)(seed % (uint64_t)current);

			while (0 == pass ? candidate <= t : candidate < t)
				candidate += current;
		}

		if (nullptr == flex_intervals)
			break;

		if (!get_next_flex_change(flex_intervals, t, &change, 0 == pass) || change > candidate ||
				change >= horizon)
			break;

		t = change;
	}

	return candidate;
}

/* reads at most `digits` digits; more digits, or none, is an error */
int read_number(const char **p, int digits, int *value)
{
	int len = 0, v = 0;

	while (0 != isdigit((unsigned char)(*p)[len]))
	{
		if (++len > digits)
			return FAIL;

		v = v * 10 + ((*p)[len - 1] - '0');
	}

	if (0 == len)
		return FAIL;

	*p += len;
	*value = v;

	return SUCCEED;
}

void filter_free(vrl_scheduler_filter_t *filter)
{
	while (nullptr != filter)
	{
		vrl_scheduler_filter_t *next = filter->next;

		vrl_free(filter);
		filter = next;
	}
}

/* one filter list of a unit with bounds [min, max]; appends its elements in written order */
int scheduler_parse_filter_r(vrl_scheduler_filter_t **filter, const char **p, int min, int max, int digits)
{
	vrl_scheduler_filter_t **tail = filter;

	for (;;)
	{
		int start, end, step = 1;

		if (0 != isdigit((unsigned char)**p))
		{
			if (SUCCEED != read_number(p, digits, &start) || start < min || start > max)
				return FAIL;

			end = start;

			if ('-' == **p)
			{
				(*p)++;

				if (SUCCEED != read_number(p, digits, &end) || end < start || end > max)
					return FAIL;

				if ('/' == **p)
				{
					(*p)++;

					if (SUCCEED != read_number(p, digits, &step) || step < 1 || step > end - start)
						return FAIL;
				}
			}
			else if ('/' == **p)
				return FAIL;
		}
		else if ('/' == **p)
		{
			(*p)++;
			start = min;
			end = max;

			if (SUCCEED != read_number(p, digits, &step) || step < 1 || step > end - start)
				return FAIL;
		}
		else
			return FAIL;

		*tail = (vrl_scheduler_filter_t *)vrl_malloc(nullptr, sizeof(vrl_scheduler_filter_t));
		(*tail)->start = start;
		(*tail)->end = end;
		(*tail)->step = step;
		(*tail)->next = nullptr;
		tail = &(*tail)->next;

		if (',' != **p)
			return SUCCEED;

		(*p)++;
	}
}

/* one scheduling interval such as md1,15h0m30 */
int scheduler_parse_interval(vrl_scheduler_interval_t *interval, const char *text)
{
	const char *p = text;

	while ('\0' != *p)
	{
		vrl_scheduler_filter_t **filter;
		int level, min, max, digits;

		if ('m' == p[0] && 'd' == p[1])
		{
			if (VRL_SCHEDULER_FILTER_DAY < interval->filter_level || nullptr != interval->wdays ||
					nullptr != interval->mdays)
			{
				return FAIL;
			}

			filter = &interval->mdays;
			level = VRL_SCHEDULER_FILTER_DAY;
			min = 1, max = 31, digits = 2;
			p += 2;
		}
		else if ('w' == p[0] && 'd' == p[1])
		{
			if (VRL_SCHEDULER_FILTER_DAY < interval->filter_level || nullptr != interval->wdays)
				return FAIL;

			filter = &interval->wdays;
			level = VRL_SCHEDULER_FILTER_DAY;
			min = 1, max = 7, digits = 1;
			p += 2;
		}
		else if ('h' == *p)
		{
			if (VRL_SCHEDULER_FILTER_HOUR < interval->filter_level || nullptr != interval->hours)
				return FAIL;

			filter = &interval->hours;
			level = VRL_SCHEDULER_FILTER_HOUR;
			min = 0, max = 23, digits = 2;
			p++;
		}
		else if ('m' == *p)
		{
			if (VRL_SCHEDULER_FILTER_MINUTE < interval->filter_level || nullptr != interval->minutes)
				return FAIL;

			filter = &interval->minutes;
			level = VRL_SCHEDULER_FILTER_MINUTE;
			min = 0, max = 59, digits = 2;
			p++;
		}
		else if ('s' == *p)
		{
			if (nullptr != interval->seconds)
				return FAIL;

			filter = &interval->seconds;
			level = VRL_SCHEDULER_FILTER_SECOND;
			min = 0, max = 59, digits = 2;
			p++;
		}
		else
			return FAIL;

		if (SUCCEED != scheduler_parse_filter_r(filter, &p, min, max, digits))
			return FAIL;

		interval->filter_level = level;
	}

	return 0 == interval->filter_level ? FAIL : SUCCEED;
}

/* does the value lie in an element of the list and on one of its steps */
bool filter_contains(const vrl_scheduler_filter_t *filter, int value)
{
	for (; nullptr != filter; filter = filter->next)
	{
		if (filter->start <= value && value <= filter->end && 0 == (value - filter->start) % filter->step)
			return true;
	}

	return false;
}

int get_unit_value(const vrl_scheduler_filter_t *filter, unit_mode mode, int *value)
{
	switch (mode)
	{
		case UNIT_FILTER:
			return scheduler_get_nearest_filter_value(filter, value);
		case UNIT_ANY:
			return SUCCEED;
		default:
			if (0 != *value)
				return FAIL;
			return SUCCEED;
	}
}

unit_mode get_unit_mode(const vrl_scheduler_filter_t *filter, int filter_level, int unit_level)
{
	if (nullptr != filter)
		return UNIT_FILTER;

	return filter_level > unit_level ? UNIT_ANY : UNIT_ZERO;
}

/* about thirty years of days: every month day falls on every weekday well within it */
#define VRL_SCHEDULER_MAX_DAYS (366 * 30)

/* moves the date to the nearest day that the day filters allow; a moved date starts at 00:00:00 */
int scheduler_apply_day_filter(const vrl_scheduler_interval_t *interval, wall_t *w)
{
	if (nullptr == interval->mdays && nullptr == interval->wdays)
		return SUCCEED;

	if (nullptr == interval->mdays)
	{
		int wday = wall_weekday(w), day = wday, ahead;

		if (SUCCEED == scheduler_get_nearest_filter_value(interval->wdays, &day))
			ahead = day - wday;
		else
		{
			day = 1;

			if (SUCCEED != scheduler_get_nearest_filter_value(interval->wdays, &day))
				return FAIL;

			ahead = 7 - wday + day;
		}

		if (0 != ahead)
		{
			add_days(w, ahead);
			reset_time(w);
		}

		return SUCCEED;
	}

	for (int i = 0; i < VRL_SCHEDULER_MAX_DAYS; i++)
	{
		int day = w->mday;

		if (SUCCEED != scheduler_get_nearest_filter_value(interval->mdays, &day) ||
				day > days_in_month(w->year, w->mon))
		{
			/* no day of this month: try from the first day of the next month */
			add_days(w, days_in_month(w->year, w->mon) - w->mday + 1);
			reset_time(w);
			continue;
		}

		if (day != w->mday)
		{
			w->mday = day;
			reset_time(w);
		}

		if (nullptr != interval->wdays && !filter_contains(interval->wdays, wall_weekday(w)))
		{
			next_day(w);
			continue;
		}

		return SUCCEED;
	}

	return FAIL;
}
}  // namespace

/*
 * The nearest value at or after *value that the filter list allows.  Every element is
 * considered and the smallest value wins, so a value listed in a later element is not
 * skipped because an earlier range offered a larger one.
 */
int scheduler_get_nearest_filter_value(const vrl_scheduler_filter_t *filter, int *value)
{
	bool found = false;
	int best = 0;

	for (; nullptr != filter; filter = filter->next)
	{
		int candidate;

		if (*value <= filter->start)
			candidate = filter->start;
		else if (*value <= filter->end)
		{
			int offset = (*value - filter->start + filter->step - 1) / filter->step * filter->step;

			if (filter->start + offset > filter->end)
				continue;

			candidate = filter->start + offset;
		}
		else
			continue;

		if (!found || candidate < best)
		{
			best = candidate;
			found = true;
		}
	}

	if (!found)
		return FAIL;

	*value = best;
	return SUCCEED;
}

/* the first moment after now that matches every filter of the interval, or -1 */
time_t scheduler_get_nextcheck(const vrl_scheduler_interval_t *interval, time_t now)
{
	unit_mode hour_mode = get_unit_mode(interval->hours, interval->filter_level, VRL_SCHEDULER_FILTER_HOUR);
	unit_mode min_mode = get_unit_mode(interval->minutes, interval->filter_level, VRL_SCHEDULER_FILTER_MINUTE);
	unit_mode sec_mode = get_unit_mode(interval->seconds, interval->filter_level, VRL_SCHEDULER_FILTER_SECOND);
	wall_t w;

	wall_from_time(now + 1, &w);

	/* every step moves the wall clock forward by at least one unit of the failing filter */
	for (int i = 0; i < 100000; i++)
	{
		int value;
		time_t t;

		if (SUCCEED != scheduler_apply_day_filter(interval, &w))
			return -1;

		value = w.hour;
		if (SUCCEED != get_unit_value(interval->hours, hour_mode, &value))
		{
			next_day(&w);
			continue;
		}

		if (value != w.hour)
		{
			w.hour = value;
			w.min = 0;
			w.sec = 0;
		}

		value = w.min;
		if (SUCCEED != get_unit_value(interval->minutes, min_mode, &value))
		{
			next_hour(&w);
			continue;
		}

		if (value != w.min)
		{
			w.min = value;
			w.sec = 0;
		}

		value = w.sec;
		if (SUCCEED != get_unit_value(interval->seconds, sec_mode, &value))
		{
			next_minute(&w);
			continue;
		}

		w.sec = value;

		if ((time_t)-1 == (t = wall_to_time(&w, now)))
		{
			/* the library cannot convert this day: move on */
			next_day(&w);
			continue;
		}

		if (t > now)
			return t;

		/* this wall-clock time only occurred before now (the clocks went back) */
		next_second(&w);
	}

	return -1;
}

void scheduler_interval_free(vrl_scheduler_interval_t *interval)
{
	while (nullptr != interval)
	{
		vrl_scheduler_interval_t *next = interval->next;

		filter_free(interval->mdays);
		filter_free(interval->wdays);
		filter_free(interval->hours);
		filter_free(interval->minutes);
		filter_free(interval->seconds);
		vrl_free(interval);
		interval = next;
	}
}

int preprocess_flexible_interval(const char *flex_intervals, char **delay_flex,
		vrl_scheduler_interval_t **intervals, char **error)
{
	vrl_scheduler_interval_t **tail = intervals;
	std::string flexible;
	const char *p = flex_intervals;

	*delay_flex = nullptr;
	*intervals = nullptr;

	for (;;)
	{
		const char *end = strchr(p, ';');
		std::string item(p, nullptr != end ? (size_t)(end - p) : strlen(p));

		if (0 != isdigit((unsigned char)item[0]))
		{
			if (!flexible.empty())
				flexible.push_back(';');
			flexible.append(item);
		}
		else
		{
			vrl_scheduler_interval_t *interval = (vrl_scheduler_interval_t *)vrl_calloc(nullptr, 1,
					sizeof(vrl_scheduler_interval_t));

			if (SUCCEED != scheduler_parse_interval(interval, item.c_str()))
			{
				scheduler_interval_free(interval);
				scheduler_interval_free(*intervals);
				*intervals = nullptr;
				*error = vrl_dsprintf(nullptr, "invalid scheduling interval: \"%s\"", item.c_str());
				return FAIL;
			}

			*tail = interval;
			tail = &interval->next;
		}

		if (nullptr == end)
			break;

		p = end + 1;
	}

	if (!flexible.empty())
		*delay_flex = vrl_strdup(nullptr, flexible.c_str());

	return SUCCEED;
}

int calculate_item_nextcheck(uint64_t seed, int item_type, int delay, const char *flex_intervals, time_t now)
{
	vrl_scheduler_interval_t *intervals = nullptr;
	char *delay_flex = nullptr, *error = nullptr;
	const char *flexible = nullptr;
	int64_t nextcheck;

	if (VRL_ITEM_TYPE_AGENT_ACTIVE == item_type)
	{
		if (0 >= delay)
			return VRL_NEXTCHECK_NEVER;

		nextcheck = (int64_t)now + delay;
		return nextcheck > INT_MAX ? INT_MAX : (int)nextcheck;
	}

	/* an empty text holds no interval at all */
	if (nullptr != flex_intervals && '\0' != *flex_intervals)
	{
		if (SUCCEED != preprocess_flexible_interval(flex_intervals, &delay_flex, &intervals, &error))
		{
			vorlan_log(VRL_LOG_LEVEL_ERR, "%s", error);
			vrl_free(error);
			flexible = flex_intervals;
		}
		else
			flexible = delay_flex;
	}

	nextcheck = get_flexible_nextcheck(seed, delay, flexible, now);

	for (vrl_scheduler_interval_t *interval = intervals; nullptr != interval; interval = interval->next)
	{
		time_t scheduled = scheduler_get_nextcheck(interval, now);

		if ((time_t)-1 != scheduled && scheduled < nextcheck)
			nextcheck = scheduled;
	}

	scheduler_interval_free(intervals);
	vrl_free(delay_flex);

	return nextcheck > INT_MAX ? INT_MAX : (int)nextcheck;
}

int calculate_proxy_nextcheck(uint64_t hostid, unsigned int delay, time_t now)
{
	int64_t nextcheck;

	if (0 == delay)
		delay = 1;

	nextcheck = (int64_t)delay * floor_div(now, delay) + (int64_t)(hostid % delay);

	while (nextcheck <= now)
		nextcheck += delay;

	return nextcheck > INT_MAX ? INT_MAX : (int)nextcheck;
}

int check_time_period(const char *period, time_t now)
{
	if (0 == now)
		now = time(nullptr);

	return time_period_contains(period, now, true);
}

int calculate_sleeptime(int nextcheck, int max_sleeptime)
{
	int64_t sleeptime;

	if (FAIL == nextcheck)
		return max_sleeptime;

	/* a next check at either end of the clock's range is as far away as it reads */
	sleeptime = (int64_t)nextcheck - time(nullptr);

	if (0 > sleeptime)
		return 0;

	if (sleeptime > max_sleeptime)
		return max_sleeptime;

	return (int)sleeptime;
}
