// Next-check times from update, flexible and scheduling intervals, time periods, proxy
// exchange times and loop sleep times, in fixed time zones (POSIX TZ rules, so no zone
// files are needed) across day, week and daylight-saving boundaries.
#include "common/common.h"
#include "common/nextcheck.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{
const char *const TZ_UTC = "UTC0";
const char *const TZ_BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";
const char *const TZ_KOLKATA = "IST-5:30";
const char *const TZ_NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";

class nextcheck : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const char *tz = getenv("TZ");

		had_tz = (nullptr != tz);
		if (had_tz)
			saved_tz = tz;
		use_tz(TZ_UTC);
	}

	void TearDown() override
	{
		if (had_tz)
			setenv("TZ", saved_tz.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

	static void use_tz(const char *tz)
	{
		setenv("TZ", tz, 1);
		tzset();
	}

	/* a local time that occurs once */
	static time_t local(int year, int mon, int mday, int hour, int min, int sec)
	{
		struct tm tm = {};

		tm.tm_year = year - 1900;
		tm.tm_mon = mon - 1;
		tm.tm_mday = mday;
		tm.tm_hour = hour;
		tm.tm_min = min;
		tm.tm_sec = sec;
		tm.tm_isdst = -1;

		return mktime(&tm);
	}

	static std::string show(time_t t)
	{
		char buf[64];
		struct tm tm;

		localtime_r(&t, &tm);
		strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S %Z", &tm);
		return buf;
	}

	bool had_tz = false;
	std::string saved_tz;
};

struct interval_list
{
	vrl_scheduler_interval_t *head = nullptr;
	char *flex = nullptr;
	char *error = nullptr;
	~interval_list()
	{
		scheduler_interval_free(head);
		vrl_free(flex);
		vrl_free(error);
	}
};
}  // namespace

TEST_F(nextcheck, update_interval_grid)
{
	EXPECT_EQ(1027, calculate_item_nextcheck(7, VRL_ITEM_TYPE_AGENT, 60, nullptr, 1000));
	EXPECT_EQ(1027, calculate_item_nextcheck(7 + 600, VRL_ITEM_TYPE_AGENT, 60, nullptr, 1000));
	EXPECT_EQ(1020, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, nullptr, 1000));
	/* exactly on the grid point: the next one */
	EXPECT_EQ(1087, calculate_item_nextcheck(7, VRL_ITEM_TYPE_AGENT, 60, nullptr, 1027));
	EXPECT_EQ(VRL_NEXTCHECK_NEVER, calculate_item_nextcheck(7, VRL_ITEM_TYPE_AGENT, 0, nullptr, 1000));
	/* an empty text is no interval at all */
	EXPECT_EQ(1027, calculate_item_nextcheck(7, VRL_ITEM_TYPE_AGENT, 60, "", 1000));
	/* a negative interval can never be met: never, rather than a search without end */
	EXPECT_EQ(VRL_NEXTCHECK_NEVER, calculate_item_nextcheck(7, VRL_ITEM_TYPE_AGENT, -60, nullptr, 1000));
}

TEST_F(nextcheck, active_agent_items_ignore_intervals)
{
	EXPECT_EQ(1030, calculate_item_nextcheck(7, VRL_ITEM_TYPE_AGENT_ACTIVE, 30, "0/1-7,00:00-24:00;h9", 1000));
	EXPECT_EQ(VRL_NEXTCHECK_NEVER, calculate_item_nextcheck(7, VRL_ITEM_TYPE_AGENT_ACTIVE, 0, nullptr, 1000));
}

TEST_F(nextcheck, times_near_never_do_not_overflow)
{
	/* results before the end of the 32-bit range are the plain grid arithmetic */
	EXPECT_EQ(2145916740, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, nullptr, 2145916700));
	EXPECT_EQ(2145916860, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, nullptr, 2145916800));
	/* beyond it the result stays at the largest representable time */
	EXPECT_EQ(INT_MAX, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, nullptr, 2147483640));
	EXPECT_EQ(INT_MAX, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT_ACTIVE, 60, nullptr, 2147483640));
	EXPECT_EQ(INT_MAX, calculate_proxy_nextcheck(0, 60, 2147483640));
}

TEST_F(nextcheck, flexible_intervals)
{
	const char *zones[] = {TZ_UTC, TZ_BERLIN, TZ_KOLKATA, TZ_NEW_YORK};

	for (const char *tz : zones)
	{
		use_tz(tz);

		/* 2024-01-08 is a Monday, 2024-01-06 a Saturday */
		time_t mon_0900_30 = local(2024, 1, 8, 9, 0, 30);

		EXPECT_EQ(local(2024, 1, 8, 9, 0, 33),
				calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 60, "10/1-5,09:00-18:00", mon_0900_30))
				<< tz;
		EXPECT_EQ(local(2024, 1, 8, 9, 1, 3),
				calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 60, nullptr, mon_0900_30))
				<< tz;

		/* the period ends at 18:00:00, and from there the 60-second grid applies */
		EXPECT_EQ(local(2024, 1, 8, 18, 0, 3),
				calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 60, "10/1-5,09:00-18:00",
						local(2024, 1, 8, 17, 59, 58)))
				<< tz;

		/* before the period starts, the grid of the update interval runs into it */
		EXPECT_EQ(local(2024, 1, 8, 9, 0, 3),
				calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 3600, "10/1-5,09:00-18:00",
						local(2024, 1, 8, 8, 59, 0)))
				<< tz;

		/* two passes skip Saturday and Sunday */
		EXPECT_EQ(local(2024, 1, 8, 0, 0, 3),
				calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 60, "0/6-7,00:00-24:00",
						local(2024, 1, 6, 12, 0, 0)))
				<< tz;

		/* the single-day form */
		EXPECT_EQ(local(2024, 1, 7, 0, 0, 3),
				calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 60, "0/6,00:00-24:00",
						local(2024, 1, 6, 12, 0, 0)))
				<< tz;

		/* the smallest delay of the periods that hold wins */
		EXPECT_EQ(local(2024, 1, 8, 10, 0, 5),
				calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60,
						"30/1-7,00:00-24:00;5/1-5,09:00-18:00", local(2024, 1, 8, 10, 0, 1)))
				<< tz;
	}
}

TEST_F(nextcheck, flexible_interval_never_and_bad_items)
{
	EXPECT_EQ(VRL_NEXTCHECK_NEVER, calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 30, "0/1-7,00:00-24:00",
			local(2024, 1, 6, 12, 0, 0)));

	/* items that do not read are ignored, negative delays included */
	EXPECT_EQ(1020, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, "x/1-7,00:00-24:00", 1000));
	EXPECT_EQ(1020, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, "-5/1-7,00:00-24:00", 1000));
	EXPECT_EQ(1020, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, "10/garbage", 1000));

	/* a text that does not split is taken as flexible intervals only */
	EXPECT_EQ(1020, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, "bad;h9", 1000));
	EXPECT_EQ(1010, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, "10/1-7,00:00-24:00;h25", 1000));
}

TEST_F(nextcheck, scheduling_interval_parse_errors)
{
	const char *errors[] = {"wd1md1", "hh", "h9m", "h24", "m60", "md0", "md32", "wd0", "wd8", "h5-3",
			"h1-1/1", "h1/2", "h/0", "h1-23/24", "h1,", "h 9", "h001", "wd01", "s60", "md1md2", "h1h2",
			"m1h1", "s1m1", "x", "h9 ", "h-5", "h/", "md/31", "wd/7", "m5-"};

	for (const char *text : errors)
	{
		interval_list list;

		EXPECT_EQ(FAIL, preprocess_flexible_interval(text, &list.flex, &list.head, &list.error)) << text;
		EXPECT_EQ(std::string("invalid scheduling interval: \"") + text + "\"",
				nullptr != list.error ? list.error : "")
				<< text;
		EXPECT_EQ(nullptr, list.head) << text;
	}

	interval_list bad, empty;

	ASSERT_EQ(FAIL, preprocess_flexible_interval("bad;h9", &bad.flex, &bad.head, &bad.error));
	EXPECT_STREQ("invalid scheduling interval: \"bad\"", bad.error);
	ASSERT_EQ(FAIL, preprocess_flexible_interval("h9;", &empty.flex, &empty.head, &empty.error));
	EXPECT_STREQ("invalid scheduling interval: \"\"", empty.error);
}

TEST_F(nextcheck, scheduling_interval_parse)
{
	interval_list list;

	ASSERT_EQ(SUCCEED, preprocess_flexible_interval("50/1-5,09:00-18:00;wd1-5h9;7/6-7,00:00-24:00;s0-59/20;m/5",
			&list.flex, &list.head, &list.error));
	EXPECT_STREQ("50/1-5,09:00-18:00;7/6-7,00:00-24:00", list.flex);

	const vrl_scheduler_interval_t *i = list.head;

	ASSERT_NE(nullptr, i);
	EXPECT_EQ(VRL_SCHEDULER_FILTER_HOUR, i->filter_level);
	ASSERT_NE(nullptr, i->wdays);
	EXPECT_EQ(1, i->wdays->start);
	EXPECT_EQ(5, i->wdays->end);
	EXPECT_EQ(1, i->wdays->step);
	ASSERT_NE(nullptr, i->hours);
	EXPECT_EQ(9, i->hours->start);
	EXPECT_EQ(9, i->hours->end);
	EXPECT_EQ(nullptr, i->mdays);
	EXPECT_EQ(nullptr, i->minutes);

	i = i->next;
	ASSERT_NE(nullptr, i);
	EXPECT_EQ(VRL_SCHEDULER_FILTER_SECOND, i->filter_level);
	EXPECT_EQ(0, i->seconds->start);
	EXPECT_EQ(59, i->seconds->end);
	EXPECT_EQ(20, i->seconds->step);

	i = i->next;
	ASSERT_NE(nullptr, i);
	EXPECT_EQ(VRL_SCHEDULER_FILTER_MINUTE, i->filter_level);
	EXPECT_EQ(0, i->minutes->start);
	EXPECT_EQ(59, i->minutes->end);
	EXPECT_EQ(5, i->minutes->step);
	EXPECT_EQ(nullptr, i->next);

	/* filters in written order; leading zeros count as digits */
	interval_list order;

	ASSERT_EQ(SUCCEED, preprocess_flexible_interval("md1wd1h01m9-18/3,30s5,1", &order.flex, &order.head,
			&order.error));
	EXPECT_EQ(nullptr, order.flex);
	ASSERT_NE(nullptr, order.head);
	EXPECT_EQ(1, order.head->hours->start);
	EXPECT_EQ(9, order.head->minutes->start);
	EXPECT_EQ(18, order.head->minutes->end);
	EXPECT_EQ(3, order.head->minutes->step);
	ASSERT_NE(nullptr, order.head->minutes->next);
	EXPECT_EQ(30, order.head->minutes->next->start);
	EXPECT_EQ(5, order.head->seconds->start);
	EXPECT_EQ(1, order.head->seconds->next->start);
}

TEST_F(nextcheck, nearest_filter_value_takes_smallest)
{
	vrl_scheduler_filter_t single = {7, 7, 1, nullptr};
	vrl_scheduler_filter_t range = {0, 10, 5, &single};
	int value;

	/* 7 is listed: a later element is not hidden behind the range's 10 */
	value = 7;
	ASSERT_EQ(SUCCEED, scheduler_get_nearest_filter_value(&range, &value));
	EXPECT_EQ(7, value);

	value = 6;
	ASSERT_EQ(SUCCEED, scheduler_get_nearest_filter_value(&range, &value));
	EXPECT_EQ(7, value);

	value = 8;
	ASSERT_EQ(SUCCEED, scheduler_get_nearest_filter_value(&range, &value));
	EXPECT_EQ(10, value);

	value = 11;
	EXPECT_EQ(FAIL, scheduler_get_nearest_filter_value(&range, &value));

	value = 3;
	ASSERT_EQ(SUCCEED, scheduler_get_nearest_filter_value(&range, &value));
	EXPECT_EQ(5, value);
}

TEST_F(nextcheck, scheduling_intervals)
{
	const struct
	{
		const char *text;
		int from[6];
		int expect[6];
	} cases[] = {
		{"h9", {2024, 1, 8, 8, 0, 0}, {2024, 1, 8, 9, 0, 0}},
		{"h9", {2024, 1, 8, 9, 0, 0}, {2024, 1, 9, 9, 0, 0}},
		{"h9-18/3m0,30", {2024, 1, 8, 9, 10, 0}, {2024, 1, 8, 9, 30, 0}},
		{"h9-18/3m0,30", {2024, 1, 8, 9, 31, 0}, {2024, 1, 8, 12, 0, 0}},
		{"h9-18/3m0,30", {2024, 1, 8, 18, 30, 0}, {2024, 1, 9, 9, 0, 0}},
		{"h/2", {2024, 1, 8, 1, 0, 0}, {2024, 1, 8, 2, 0, 0}},
		{"h/2", {2024, 1, 8, 22, 0, 0}, {2024, 1, 9, 0, 0, 0}},
		{"m15", {2024, 1, 8, 10, 15, 0}, {2024, 1, 8, 11, 15, 0}},
		{"m/5", {2024, 1, 8, 10, 3, 0}, {2024, 1, 8, 10, 5, 0}},
		{"s0-59/20", {2024, 1, 8, 10, 0, 5}, {2024, 1, 8, 10, 0, 20}},
		{"s0-59/20", {2024, 1, 8, 23, 59, 59}, {2024, 1, 9, 0, 0, 0}},
		{"md1,15h0m30", {2024, 1, 2, 0, 0, 0}, {2024, 1, 15, 0, 30, 0}},
		{"md1,15h0m30", {2024, 1, 15, 0, 30, 0}, {2024, 2, 1, 0, 30, 0}},
		{"wd1", {2024, 1, 8, 0, 0, 0}, {2024, 1, 15, 0, 0, 0}},
		{"wd1-5h9", {2024, 1, 12, 10, 0, 0}, {2024, 1, 15, 9, 0, 0}},
		{"wd1-5h9", {2024, 1, 12, 8, 0, 0}, {2024, 1, 12, 9, 0, 0}},
		{"wd6,3", {2024, 1, 8, 0, 0, 0}, {2024, 1, 10, 0, 0, 0}},
		{"md1-31wd1-7/2", {2024, 1, 9, 8, 0, 0}, {2024, 1, 10, 0, 0, 0}},
		{"md31", {2024, 4, 10, 0, 0, 0}, {2024, 5, 31, 0, 0, 0}},
		{"md31", {2024, 1, 31, 10, 0, 0}, {2024, 3, 31, 0, 0, 0}},
		{"md29", {2023, 2, 1, 0, 0, 0}, {2023, 3, 29, 0, 0, 0}},
		{"md29", {2024, 2, 1, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}},
		{"md1wd1", {2024, 1, 2, 0, 0, 0}, {2024, 4, 1, 0, 0, 0}},
		{"md31wd7h23m59s59", {2024, 1, 1, 0, 0, 0}, {2024, 3, 31, 23, 59, 59}},
		{"md1h0", {2024, 12, 15, 0, 0, 0}, {2025, 1, 1, 0, 0, 0}},
		{"wd7h23m59s59", {2024, 12, 29, 23, 59, 59}, {2025, 1, 5, 23, 59, 59}},
	};

	const char *zones[] = {TZ_UTC, TZ_KOLKATA, TZ_NEW_YORK};

	for (const char *tz : zones)
	{
		use_tz(tz);

		for (const auto &c : cases)
		{
			time_t from = local(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4], c.from[5]);
			time_t expect = local(c.expect[0], c.expect[1], c.expect[2], c.expect[3], c.expect[4],
					c.expect[5]);
			time_t got = calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, c.text, from);

			EXPECT_EQ(expect, got) << c.text << " from " << show(from) << " gave " << show(got) << " in "
					<< tz;
		}
	}
}

TEST_F(nextcheck, earliest_of_update_and_scheduling_intervals)
{
	time_t now = local(2024, 1, 8, 10, 0, 10);

	/* the hourly grid would be 11:00; the schedule comes first */
	EXPECT_EQ(local(2024, 1, 8, 10, 30, 0), calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 3600, "m30", now));
	/* the grid comes first */
	EXPECT_EQ(local(2024, 1, 8, 10, 1, 0), calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, "m30", now));
	/* the earliest of several schedules */
	EXPECT_EQ(local(2024, 1, 8, 10, 20, 0),
			calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, "m30;m20;m40", now));
	/* flexible and scheduling intervals together */
	EXPECT_EQ(local(2024, 1, 8, 10, 0, 30),
			calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 3600, "m30;30/1-7,00:00-24:00", now));
}

TEST_F(nextcheck, daylight_saving_changes)
{
	use_tz(TZ_BERLIN);

	/* spring: Sunday 2024-03-31 02:00 CET becomes 03:00 CEST; a local day has 23 hours */
	EXPECT_EQ(local(2024, 4, 1, 0, 0, 3), calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 60,
			"0/6-7,00:00-24:00", local(2024, 3, 30, 12, 0, 0)));
	EXPECT_EQ(local(2024, 3, 31, 9, 0, 0), calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, "h9",
			local(2024, 3, 30, 10, 0, 0)));
	EXPECT_EQ(local(2024, 4, 1, 9, 0, 0), calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, "wd1h9",
			local(2024, 3, 30, 10, 0, 0)));

	/* a local time that does not exist that day still gives a time ahead of now, on that day */
	time_t before = local(2024, 3, 31, 0, 0, 0);
	time_t gap = calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, "h2m30", before);

	EXPECT_GT(gap, before);
	EXPECT_LT(gap, local(2024, 3, 31, 5, 0, 0));

	/* the flexible period starts at 09:00 local time after the change */
	EXPECT_EQ(local(2024, 3, 31, 9, 0, 0), calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0,
			"10/7,09:00-18:00", local(2024, 3, 30, 23, 0, 0)));

	/* autumn: Sunday 2024-10-27 03:00 CEST becomes 02:00 CET; a local day has 25 hours */
	EXPECT_EQ(local(2024, 10, 28, 0, 0, 3), calculate_item_nextcheck(3, VRL_ITEM_TYPE_AGENT, 60,
			"0/6-7,00:00-24:00", local(2024, 10, 26, 12, 0, 0)));
	EXPECT_EQ(local(2024, 10, 27, 9, 0, 0), calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, "h9",
			local(2024, 10, 26, 10, 0, 0)));

	/* in the repeated hour (second pass, CET) the next quarter is ahead of now, not an hour behind */
	time_t utc_0110 = 1729991400;	/* 2024-10-27 01:10 UTC = 02:10 CET */
	time_t utc_0050 = 1729990200;	/* 2024-10-27 00:50 UTC = 02:50 CEST */

	EXPECT_EQ(utc_0110 + 300, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, "m/15", utc_0110));
	EXPECT_EQ(utc_0050 + 600 + 3600, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, "m/15", utc_0050));
	/* and the seconds grid goes on through the change */
	EXPECT_EQ(utc_0110 + 20, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 0, "s/20", utc_0110));

	/* the update-interval grid is in epoch seconds and does not see the change */
	EXPECT_EQ(utc_0110 + 60, calculate_item_nextcheck(0, VRL_ITEM_TYPE_AGENT, 60, nullptr, utc_0110));
}

TEST_F(nextcheck, time_periods)
{
	const struct
	{
		const char *period;
		int at[6];
		int result;
	} cases[] = {
		/* 2024-01-12 is a Friday */
		{"1-5,09:00-18:00", {2024, 1, 12, 17, 59, 59}, SUCCEED},
		{"1-5,09:00-18:00", {2024, 1, 12, 18, 0, 0}, FAIL},
		{"1-5,09:00-18:00", {2024, 1, 12, 9, 0, 0}, SUCCEED},
		{"1-5,09:00-18:00", {2024, 1, 12, 8, 59, 59}, FAIL},
		{"1-5,09:00-18:00", {2024, 1, 13, 12, 0, 0}, FAIL},
		{"", {2024, 1, 12, 12, 0, 0}, FAIL},
		{"1-7,00:00-24:00", {2024, 1, 14, 23, 59, 59}, SUCCEED},
		{"7,00:00-24:00", {2024, 1, 14, 0, 0, 0}, SUCCEED},
		{"6,00:00-24:00", {2024, 1, 14, 0, 0, 0}, FAIL},
		{"1-5,09:00-18:00;6-7,10:00-12:00", {2024, 1, 13, 11, 0, 0}, SUCCEED},
		{"junk;6-7,10:00-12:00", {2024, 1, 13, 11, 0, 0}, SUCCEED},
		{" 6- 7, 10:00-12:00 extra", {2024, 1, 13, 11, 0, 0}, SUCCEED},
		{"1-5,9:0-18:0", {2024, 1, 12, 12, 0, 0}, SUCCEED},
		{"1-5,09:00-18:00;", {2024, 1, 13, 12, 0, 0}, FAIL},
	};

	for (const auto &c : cases)
	{
		time_t at = local(c.at[0], c.at[1], c.at[2], c.at[3], c.at[4], c.at[5]);

		EXPECT_EQ(c.result, check_time_period(c.period, at)) << c.period << " at " << show(at);
	}

	/* 0 stands for the current time */
	EXPECT_EQ(SUCCEED, check_time_period("1-7,00:00-24:00", 0));
}

TEST_F(nextcheck, proxy_nextcheck_and_sleep_time)
{
	EXPECT_EQ(1025, calculate_proxy_nextcheck(5, 60, 1000));
	EXPECT_EQ(1025, calculate_proxy_nextcheck(5, 60, 965));
	EXPECT_EQ(1085, calculate_proxy_nextcheck(5, 60, 1025));
	EXPECT_EQ(1025, calculate_proxy_nextcheck(65, 60, 1000));
	EXPECT_EQ(1001, calculate_proxy_nextcheck(5, 0, 1000));

	EXPECT_EQ(5, calculate_sleeptime(FAIL, 5));
	EXPECT_EQ(0, calculate_sleeptime((int)time(nullptr) - 100, 5));
	EXPECT_EQ(5, calculate_sleeptime((int)time(nullptr) + 100, 5));

	int sleeptime = calculate_sleeptime((int)time(nullptr) + 3, 5);

	EXPECT_GE(sleeptime, 2);
	EXPECT_LE(sleeptime, 3);
}
