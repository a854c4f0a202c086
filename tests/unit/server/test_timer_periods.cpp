// The occurrence arithmetic of maintenance periods: the latest start of a one-time,
// daily, weekly or monthly period at a given moment, in a fixed time zone with daylight
// saving (Central European), and the refusal of periods that can never occur.
#include "common/common.h"
#include "server/timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace
{
/* the tests' own time zone: CET/CEST with the EU change days, no tzdata needed */
class fixed_tz
{
public:
	fixed_tz()
	{
		const char *tz = getenv("TZ");

		had = nullptr != tz;
		if (had)
			old = tz;

		setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
		tzset();
	}

	~fixed_tz()
	{
		if (had)
			setenv("TZ", old.c_str(), 1);
		else
			unsetenv("TZ");

		tzset();
	}

private:
	bool had;
	std::string old;
};

/* a local time "YYYY-MM-DD HH:MM:SS" of the fixed zone as seconds */
int local(const char *text)
{
	struct tm tm = {};

	if (nullptr == strptime(text, "%Y-%m-%d %H:%M:%S", &tm))
		return -1;

	tm.tm_isdst = -1;

	return (int)mktime(&tm);
}

std::string show(int t)
{
	time_t tt = t;
	struct tm tm;
	char buf[64];

	localtime_r(&tt, &tm);
	strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S %Z", &tm);

	return buf;
}

vrl_timeperiod_t period(int type, int every, int month, int dayofweek, int day, int start_time, int length)
{
	return {type, every, month, dayofweek, day, start_time, length, 0};
}

#define MON 0x01
#define TUE 0x02
#define WED 0x04
#define THU 0x08
#define FRI 0x10
#define SUN 0x40
#define JAN 0x001
#define FEB 0x002
#define OCT 0x200
#define ALL_MONTHS 0xfff

#define H(n) ((n) * SEC_PER_HOUR)
} // namespace

/* one row: the period, since when the maintenance is active, the moment asked, and the
 * expected latest start ("" when there is none) */
TEST(timer_periods, latest_start)
{
	fixed_tz tz;
	struct
	{
		const char *what;
		vrl_timeperiod_t tp;
		const char *active_since;
		const char *now;
		const char *start;
	}
	cases[] = {
		/* daily every 2 days from Monday 2 March 2026: Monday, Wednesday, Friday ... */
		{"daily/2 on the first day", period(2, 2, 0, 0, 0, H(9), H(1)), "2026-03-02 00:00:00", "2026-03-02 09:30:00",
				"2026-03-02 09:00:00"},
		{"daily/2 on the day between", period(2, 2, 0, 0, 0, H(9), H(1)), "2026-03-02 00:00:00",
				"2026-03-03 09:30:00", "2026-03-02 09:00:00"},
		{"daily/2 on Wednesday", period(2, 2, 0, 0, 0, H(9), H(1)), "2026-03-02 00:00:00", "2026-03-04 09:30:00",
				"2026-03-04 09:00:00"},
		{"daily/2 on Friday", period(2, 2, 0, 0, 0, H(9), H(1)), "2026-03-02 00:00:00", "2026-03-06 10:30:00",
				"2026-03-06 09:00:00"},
		{"daily/2 before the start time", period(2, 2, 0, 0, 0, H(9), H(1)), "2026-03-02 00:00:00",
				"2026-03-06 08:59:59", "2026-03-04 09:00:00"},
		{"daily/3 across a month's end", period(2, 3, 0, 0, 0, H(9), H(1)), "2026-01-30 00:00:00",
				"2026-02-02 12:00:00", "2026-02-02 09:00:00"},
		/* a window across midnight still applies after midnight */
		{"23:00 for 2 hours at 00:30", period(2, 1, 0, 0, 0, H(23), H(2)), "2026-03-01 00:00:00",
				"2026-03-10 00:30:00", "2026-03-09 23:00:00"},
		/* the first day's window that began before the maintenance became active */
		{"daily window before active_since", period(2, 1, 0, 0, 0, H(9), H(3)), "2026-03-02 10:00:00",
				"2026-03-02 10:30:00", ""},
		{"daily before active_since at all", period(2, 1, 0, 0, 0, H(9), H(3)), "2026-03-05 00:00:00",
				"2026-03-04 10:00:00", ""},

		/* weekly: bit 0 Monday; weeks counted from the Monday of active_since's week */
		{"weekly Mon+Wed on Thursday", period(3, 1, 0, MON | WED, 0, H(8), H(1)), "2026-03-01 00:00:00",
				"2026-03-05 12:00:00", "2026-03-04 08:00:00"},
		{"weekly Sunday bit 6", period(3, 1, 0, SUN, 0, H(8), H(1)), "2026-03-01 00:00:00", "2026-03-10 12:00:00",
				"2026-03-08 08:00:00"},
		{"weekly/2 in the odd week", period(3, 2, 0, MON | WED, 0, H(8), H(1)), "2026-03-03 00:00:00",
				"2026-03-09 12:00:00", "2026-03-04 08:00:00"},
		{"weekly/2 in the even week", period(3, 2, 0, MON | WED, 0, H(8), H(1)), "2026-03-03 00:00:00",
				"2026-03-16 12:00:00", "2026-03-16 08:00:00"},
		{"weekly, no day since active", period(3, 1, 0, FRI, 0, H(8), H(1)), "2026-03-03 00:00:00",
				"2026-03-05 12:00:00", ""},

		/* monthly by day and by weekday */
		{"monthly day 15", period(4, 0, ALL_MONTHS, 0, 15, H(6), H(2)), "2026-01-01 00:00:00",
				"2026-03-20 12:00:00", "2026-03-15 06:00:00"},
		{"monthly day 31 skips short months", period(4, 0, ALL_MONTHS, 0, 31, H(6), H(2)), "2026-01-01 00:00:00",
				"2026-05-02 12:00:00", "2026-03-31 06:00:00"},
		{"monthly day 15 of January only", period(4, 0, JAN, 0, 15, H(6), H(2)), "2025-01-01 00:00:00",
				"2026-01-14 12:00:00", "2025-01-15 06:00:00"},
		{"last Friday of February 2026", period(4, 5, FEB, FRI, 0, H(8), H(4)), "2025-01-01 00:00:00",
				"2026-02-27 10:00:00", "2026-02-27 08:00:00"},
		{"last Friday of February, asked on the 20th", period(4, 5, FEB, FRI, 0, H(8), H(4)), "2025-01-01 00:00:00",
				"2026-02-20 10:00:00", "2025-02-28 08:00:00"},
		{"fourth Friday of February 2026", period(4, 4, FEB, FRI, 0, H(8), H(4)), "2025-01-01 00:00:00",
				"2026-02-28 10:00:00", "2026-02-27 08:00:00"},
		{"first Tuesday", period(4, 1, ALL_MONTHS, TUE, 0, H(8), H(4)), "2026-01-01 00:00:00",
				"2026-03-20 10:00:00", "2026-03-03 08:00:00"},
		{"second Thursday", period(4, 2, ALL_MONTHS, THU, 0, H(8), H(4)), "2026-01-01 00:00:00",
				"2026-03-20 10:00:00", "2026-03-12 08:00:00"},
		/* leap years: 29 February exists in 2000 and 2008, not in 2001; 29 Feb 2008 was a
		 * Friday in week 5, so 22 Feb 2008 was not the last Friday */
		{"29 February 2000", period(4, 0, FEB, 0, 29, H(1), H(1)), "1999-01-01 00:00:00", "2000-03-01 12:00:00",
				"2000-02-29 01:00:00"},
		{"no 29 February in 2001", period(4, 0, FEB, 0, 29, H(1), H(1)), "1999-01-01 00:00:00",
				"2001-12-31 12:00:00", "2000-02-29 01:00:00"},
		{"last Friday of February 2008 is the 29th", period(4, 5, FEB, FRI, 0, H(1), H(1)), "2008-01-01 00:00:00",
				"2008-02-29 12:00:00", "2008-02-29 01:00:00"},
		{"22 February 2008 is not the last Friday", period(4, 5, FEB, FRI, 0, H(1), H(1)), "2008-01-01 00:00:00",
				"2008-02-28 12:00:00", ""},

		/* one-time periods start at their date, whatever active_since says */
		{"one-time", {0, 0, 0, 0, 0, 0, H(1), 1772000000}, "2026-06-01 00:00:00", "2026-06-02 00:00:00",
				"2026-02-25 07:13:20"},
		/* kinds that are not periods never match */
		{"type 1", period(1, 1, ALL_MONTHS, 0x7f, 0, 0, H(24)), "2026-01-01 00:00:00", "2026-03-20 10:00:00", ""},
		{"type 5", period(5, 1, ALL_MONTHS, 0x7f, 0, 0, H(24)), "2026-01-01 00:00:00", "2026-03-20 10:00:00", ""},

		/* days around the changes of 29 March (02:00 -> 03:00) and 25 October 2026
		 * (03:00 -> 02:00): windows keep their clock time on every calendar day */
		{"weekly Friday 09:00 seen on the Sunday of the change", period(3, 1, 0, FRI, 0, H(9), H(1)),
				"2026-03-01 00:00:00", "2026-03-29 12:00:00", "2026-03-27 09:00:00"},
		{"weekly Friday 09:00 seen after the change", period(3, 1, 0, FRI, 0, H(9), H(12)),
				"2026-03-01 00:00:00", "2026-03-30 08:00:00", "2026-03-27 09:00:00"},
		{"daily 01:00 on the day of the change", period(2, 1, 0, 0, 0, H(1), H(1)), "2026-03-01 00:00:00",
				"2026-03-29 12:00:00", "2026-03-29 01:00:00"},
		{"daily 09:00 on the day of the change", period(2, 1, 0, 0, 0, H(9), H(1)), "2026-03-01 00:00:00",
				"2026-03-29 12:00:00", "2026-03-29 09:00:00"},
		{"daily/2 09:00 across the change", period(2, 2, 0, 0, 0, H(9), H(1)), "2026-03-28 00:00:00",
				"2026-03-31 08:00:00", "2026-03-30 09:00:00"},
		{"daily 23:00 the night after the change", period(2, 1, 0, 0, 0, H(23), H(2)), "2026-03-01 00:00:00",
				"2026-03-30 00:30:00", "2026-03-29 23:00:00"},
		{"monthly day 24 seen after the autumn change", period(4, 0, OCT, 0, 24, H(9), H(1)),
				"2026-01-01 00:00:00", "2026-10-26 10:00:00", "2026-10-24 09:00:00"},
		{"weekly Sunday 12:00 on the autumn change day", period(3, 1, 0, SUN, 0, H(12), H(1)),
				"2026-10-01 00:00:00", "2026-10-25 12:30:00", "2026-10-25 12:00:00"},
		{"daily 03:30 the day after the autumn change", period(2, 1, 0, 0, 0, H(3) + 1800, H(1)),
				"2026-10-01 00:00:00", "2026-10-26 03:00:00", "2026-10-25 03:30:00"},
	};

	for (const auto &c : cases)
	{
		int start = -1, rc;

		rc = vrl_timeperiod_latest_start(&c.tp, local(c.active_since), (time_t)local(c.now), &start);

		if ('\0' == *c.start)
			EXPECT_EQ(FAIL, rc) << c.what << ": found " << show(start);
		else
		{
			ASSERT_EQ(SUCCEED, rc) << c.what;
			EXPECT_EQ(local(c.start), start) << c.what << ": " << show(start) << " instead of " << c.start;
		}
	}
}

/* a window on the day after a change is exactly its length long, from its clock time */
TEST(timer_periods, windows_keep_their_clock_time_across_changes)
{
	fixed_tz tz;
	vrl_timeperiod_t tp = period(2, 1, 0, 0, 0, H(9), H(1));
	int start;

	for (const char *day : {"2026-03-28", "2026-03-29", "2026-03-30", "2026-10-24", "2026-10-25", "2026-10-26"})
	{
		std::string at = std::string(day) + " 09:10:00", open = std::string(day) + " 09:00:00";

		ASSERT_EQ(SUCCEED, vrl_timeperiod_latest_start(&tp, local("2026-01-01 00:00:00"), local(at.c_str()),
				&start)) << day;
		EXPECT_EQ(local(open.c_str()), start) << day << ": " << show(start);
	}
}

TEST(timer_periods, impossible_periods_are_refused)
{
	struct
	{
		vrl_timeperiod_t tp;
		const char *error; /* "" for a possible period */
	}
	cases[] = {
		{period(0, 0, 0, 0, 0, -5, -1), ""},
		{period(2, 1, 0, 0, 0, 0, H(1)), ""},
		{period(2, 0, 0, 0, 0, 0, H(1)), "every 0 days"},
		{period(2, -3, 0, 0, 0, 0, H(1)), "every -3 days"},
		{period(3, 1, 0, MON, 0, H(23), H(1)), ""},
		{period(3, 0, 0, MON, 0, 0, H(1)), "every 0 weeks"},
		{period(3, 1, 0, 0, 0, 0, H(1)), "no day of the week"},
		{period(3, 1, 0, 0x80, 0, 0, H(1)), "no day of the week"},
		{period(4, 0, FEB, 0, 29, 0, H(1)), ""},
		{period(4, 0, 0, 0, 10, 0, H(1)), "no month"},
		{period(4, 0, 0x1000, 0, 10, 0, H(1)), "no month"},
		{period(4, 0, FEB, 0, 30, 0, H(1)), "day 30 in none of its months"},
		{period(4, 0, ALL_MONTHS, 0, 32, 0, H(1)), "day 32 of the month"},
		{period(4, 0, ALL_MONTHS, 0, 0, 0, H(1)), "day 0 without a day of the week"},
		{period(4, 0, ALL_MONTHS, MON, 0, 0, H(1)), "week 0 of the month"},
		{period(4, 6, ALL_MONTHS, MON, 0, 0, H(1)), "week 6 of the month"},
		{period(4, 5, ALL_MONTHS, MON, 0, 0, H(1)), ""},
		{period(2, 1, 0, 0, 0, SEC_PER_DAY, H(1)), "start time 86400"},
		{period(2, 1, 0, 0, 0, -1, H(1)), "start time -1"},
		{period(7, 1, 0, 0, 0, 0, H(1)), "unknown type 7"},
	};

	for (const auto &c : cases)
	{
		char error[128] = "";
		int rc = vrl_timeperiod_validate(&c.tp, error, sizeof(error));

		if ('\0' == *c.error)
			EXPECT_EQ(SUCCEED, rc) << error;
		else
		{
			EXPECT_EQ(FAIL, rc) << c.error;
			EXPECT_STREQ(c.error, error);
		}
	}
}

/* the repetitions the arithmetic would divide by cannot end the process */
TEST(timer_periods, a_repetition_of_zero_finds_nothing)
{
	fixed_tz tz;
	int start;

	for (int type : {2, 3})
	{
		vrl_timeperiod_t tp = period(type, 0, ALL_MONTHS, 0x7f, 0, 0, H(24));

		EXPECT_EQ(FAIL, vrl_timeperiod_latest_start(&tp, local("2026-01-01 00:00:00"),
				local("2026-03-20 10:00:00"), &start));
	}
}

TEST(timer_periods, month_lengths)
{
	struct
	{
		int year, month, days;
	}
	cases[] = {{2000, 2, 29}, {2400, 2, 29}, {2024, 2, 29}, {2100, 2, 28}, {2200, 2, 28}, {2026, 2, 28},
			{2026, 1, 31}, {2026, 4, 30}, {2026, 12, 31}, {2026, 9, 30}};

	for (const auto &c : cases)
		EXPECT_EQ(c.days, vrl_month_days(c.year, c.month)) << c.year << "-" << c.month;
}
