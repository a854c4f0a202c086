// The trend cache against a real MariaDB, with the cache's clock under the tests'
// control: an hour is written when the next one begins or after minute 55 of a later
// hour (once per hour), merged with a row that exists, exact for unsigned values near
// 2^64; known free hours skip the lookups; a row that appears although the hour was
// known to be free is merged instead of failing the batch; the shutdown writes the rest.
#include "test_dbcache_util.h"

#include <climits>

namespace
{
/* an hour in the past, far enough that tests can go forward from it */
int base_hour(void)
{
	return (int)(dc_test_now - dc_test_now % 3600) - 10 * 3600;
}

/* how many times needle occurs in text */
int count_of(const std::string &text, const std::string &needle)
{
	int n = 0;

	for (size_t pos = text.find(needle); std::string::npos != pos; pos = text.find(needle, pos + 1))
		n++;

	return n;
}

vrl_dc_trend_t *cached_trend(uint64_t itemid)
{
	return (vrl_dc_trend_t *)vrl_hashset_search(&hc_cache->trends, &itemid);
}
}  // namespace

TEST_F(HCTest, HourIsWrittenWhenTheNextOneBegins)
{
	int hour = base_hour();

	add_item(11, VRL_VALUE_TYPE_FLOAT);
	add_item(12, VRL_VALUE_TYPE_UINT, ",trends", ",0");
	sync();

	vrl_test_push_dbl(11, 1, hour + 10);
	vrl_test_push_dbl(11, 2, hour + 20);
	vrl_test_push_dbl(11, 6, hour + 3599);
	vrl_test_push_uint(12, 1, hour + 10);
	EXPECT_EQ(4, vrl_test_sync_history());
	EXPECT_TRUE(rows("select * from trends").empty());

	vrl_test_push_dbl(11, 4, hour + 3601);
	vrl_test_push_uint(12, 2, hour + 3601);
	EXPECT_EQ(2, vrl_test_sync_history());

	EXPECT_EQ(std::vector<std::string>{"11|" + std::to_string(hour) + "|3|1.0000|3.0000|6.0000"},
			rows("select itemid,clock,num,value_min,value_avg,value_max from trends"));
	EXPECT_TRUE(rows("select * from trends_uint").empty());
	EXPECT_EQ(hour + 3600, cached_trend(11)->clock);
	EXPECT_EQ(nullptr, cached_trend(12));
}

TEST_F(HCTest, StaleHourIsWrittenAfterMinute55OncePerHour)
{
	int hour = base_hour();

	add_item(21, VRL_VALUE_TYPE_UINT);
	add_item(22, VRL_VALUE_TYPE_UINT);
	add_item(23, VRL_VALUE_TYPE_UINT, ",trends", ",0");
	sync();

	vrl_test_push_uint(21, 7, hour + 1800);
	EXPECT_EQ(1, vrl_test_sync_history());

	/* 11:55:00 is not yet past minute 55 */
	dc_test_now = hour + 3600 + 3300;
	vrl_test_push_uint(23, 1, (int)dc_test_now);
	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_TRUE(rows("select * from trends_uint").empty());

	dc_test_now++;
	vrl_test_push_uint(23, 1, (int)dc_test_now);
	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_EQ(std::vector<std::string>{"21|" + std::to_string(hour) + "|1|7"},
			rows("select itemid,clock,num,value_avg from trends_uint"));
	EXPECT_EQ(nullptr, cached_trend(21));

	/* within the same hour the pass does not run again */
	vrl_test_push_uint(22, 9, hour + 1800);
	EXPECT_EQ(1, vrl_test_sync_history());
	dc_test_now += 100;
	vrl_test_push_uint(23, 1, (int)dc_test_now);
	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_EQ(1u, rows("select * from trends_uint").size());
	ASSERT_NE(nullptr, cached_trend(22));

	/* the next hour's pass takes it */
	dc_test_now += 3600;
	vrl_test_push_uint(23, 1, (int)dc_test_now);
	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_EQ(2u, rows("select * from trends_uint").size());
	EXPECT_EQ(nullptr, cached_trend(22));
}

TEST_F(HCTest, LateValueIsMergedWithTheRowOfItsHour)
{
	int hour = base_hour();

	add_item(31, VRL_VALUE_TYPE_FLOAT);
	sql("insert into trends (itemid,clock,num,value_min,value_avg,value_max) values (31," + std::to_string(hour) +
			",2,5,10,15)");
	sync();

	vrl_test_push_dbl(31, 1, hour + 3600 + 600);
	EXPECT_EQ(1, vrl_test_sync_history());

	/* a late value of the earlier hour: the open hour is written first */
	vrl_test_push_dbl(31, 40, hour + 1800);
	EXPECT_EQ(1, vrl_test_sync_history());
	EXPECT_EQ(std::vector<std::string>{std::to_string(hour + 3600) + "|1|1.0000"},
			rows("select clock,num,value_avg from trends where clock>" + std::to_string(hour)));

	vrl_test_push_dbl(31, 2, hour + 3600 + 1200);
	EXPECT_EQ(1, vrl_test_sync_history());

	EXPECT_EQ((std::vector<std::string>{std::to_string(hour) + "|3|5.0000|20.0000|40.0000",
			std::to_string(hour + 3600) + "|1|1.0000|1.0000|1.0000"}),
			rows("select clock,num,value_min,value_avg,value_max from trends order by clock"));
}

TEST_F(HCTest, UnsignedTrendsAreExactNear2To64)
{
	int hour = base_hour();

	add_item(41, VRL_VALUE_TYPE_UINT);
	sql("insert into trends_uint (itemid,clock,num,value_min,value_avg,value_max) values (41," +
			std::to_string(hour) + ",1,18446744073709551615,18446744073709551615,18446744073709551615)");
	sync();

	vrl_test_push_uint(41, 18446744073709551615ULL, hour + 1);
	vrl_test_push_uint(41, 18446744073709551612ULL, hour + 2);
	vrl_test_push_uint(41, 18446744073709551613ULL, hour + 3);
	EXPECT_EQ(3, vrl_test_sync_history());

	vrl_dc_trend_t *trend = cached_trend(41);

	ASSERT_NE(nullptr, trend);
	EXPECT_EQ(3, trend->num);
	EXPECT_EQ(2u, trend->value_avg.ui64.hi);

	vrl_test_push_uint(41, 1, hour + 3600);
	EXPECT_EQ(1, vrl_test_sync_history());

	/* (2^64-1) + (2^64-1) + (2^64-4) + (2^64-3): the average is 2^64 - 2.25, cut to an integer */
	EXPECT_EQ(std::vector<std::string>{"4|18446744073709551612|18446744073709551613|18446744073709551615"},
			rows("select num,value_min,value_avg,value_max from trends_uint where clock=" + std::to_string(hour)));
}

TEST_F(HCTest, KnownFreeHoursNeedNoLookup)
{
	int hour = base_hour();

	add_item(51, VRL_VALUE_TYPE_UINT);
	sync();

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	vrl_test_push_uint(51, 1, hour + 10);
	vrl_test_push_uint(51, 2, hour + 3610);
	vrl_test_push_uint(51, 3, hour + 7210);
	EXPECT_EQ(3, vrl_test_sync_history());

	std::string text = log.text();

	/* one existence check for the first hour; the second hour is known to be free */
	EXPECT_EQ(1, count_of(text, "select distinct itemid from trends_uint where clock>=" + std::to_string(hour) +
			" and itemid=51"));
	EXPECT_EQ(0, count_of(text, "select distinct itemid from trends_uint where clock>=" +
			std::to_string(hour + 3600)));
	EXPECT_EQ(0, count_of(text, "select itemid,num,value_min,value_avg,value_max from trends_uint"));
	EXPECT_EQ(hour + 7200, cached_trend(51)->disable_from);
	EXPECT_EQ(2u, rows("select * from trends_uint").size());
}

TEST_F(HCTest, RowOfAHourKnownToBeFreeIsMergedNotRefused)
{
	int hour = base_hour();

	add_item(61, VRL_VALUE_TYPE_UINT);
	add_item(62, VRL_VALUE_TYPE_UINT, ",trends", ",0");
	sync();

	vrl_test_push_uint(61, 10, hour + 10);
	vrl_test_push_uint(61, 20, hour + 3610);
	EXPECT_EQ(2, vrl_test_sync_history());
	ASSERT_EQ(hour + 3600, cached_trend(61)->disable_from);

	/* something else writes the hour the cache takes for free */
	sql("insert into trends_uint (itemid,clock,num,value_min,value_avg,value_max) values (61," +
			std::to_string(hour + 3600) + ",3,2,4,6)");

	vrl_test_push_uint(61, 30, hour + 7210);
	vrl_test_push_uint(62, 5, hour + 7210);
	EXPECT_EQ(2, vrl_test_sync_history());

	/* merged, and the batch with its history rows stands */
	EXPECT_EQ(std::vector<std::string>{"4|2|8|20"}, rows("select num,value_min,value_avg,value_max from trends_uint"
			" where clock=" + std::to_string(hour + 3600)));
	EXPECT_EQ("4", sql_value("select count(*) from history_uint"));
}

/* the last hour of the time stamps has no next hour: writing it neither overflows nor
 * takes a later value of that hour for one of a free hour */
TEST_F(HCTest, LastHourOfTheTimeRangeIsWrittenAndMerged)
{
	const int last_hour = INT_MAX - INT_MAX % 3600;
	int now = (int)dc_test_now;

	add_item(81, VRL_VALUE_TYPE_UINT);
	add_trigger(1, "{1}>5");
	add_function(1, 81, 1);
	sync();

	vrl_test_push_uint(81, 5, INT_MAX);
	EXPECT_EQ(1, vrl_test_sync_history());
	vrl_test_push_uint(81, 6, now);
	EXPECT_EQ(1, vrl_test_sync_history());

	EXPECT_EQ(std::vector<std::string>{std::to_string(last_hour) + "|1|5|5|5"},
			rows("select clock,num,value_min,value_avg,value_max from trends_uint"));
	ASSERT_NE(nullptr, cached_trend(81));
	EXPECT_EQ(INT_MAX, cached_trend(81)->disable_from);

	/* another value of the last hour: merged with its row when that hour is written again */
	vrl_test_push_uint(81, 7, INT_MAX - 1);
	EXPECT_EQ(1, vrl_test_sync_history());
	vrl_test_push_uint(81, 8, now + 1);
	EXPECT_EQ(1, vrl_test_sync_history());

	EXPECT_EQ((std::vector<std::string>{std::to_string(now - now % 3600) + "|1|6|6|6",
			std::to_string(last_hour) + "|2|5|6|7"}),
			rows("select clock,num,value_min,value_avg,value_max from trends_uint order by clock"));
	EXPECT_EQ("4", sql_value("select count(*) from history_uint"));
}

TEST_F(HCTest, FlushListIsWrittenInGroupsOf1000)
{
	int hour = base_hour();
	std::vector<vrl_dc_trend_t> trends(2500);

	for (size_t i = 0; i < trends.size(); i++)
	{
		memset(&trends[i], 0, sizeof(vrl_dc_trend_t));
		trends[i].itemid = 100000 + i;
		trends[i].clock = hour;
		trends[i].num = 1;
		trends[i].value_type = VRL_VALUE_TYPE_UINT;
		trends[i].value_min.ui64 = trends[i].value_max.ui64 = i;
		trends[i].value_avg.ui64.lo = i;
	}

	/* one entry of another hour waits behind them */
	trends.push_back(trends[0]);
	trends.back().clock = hour + 3600;

	int num = (int)trends.size();

	DBbegin();
	DCflush_trends(trends.data(), &num, 0);
	EXPECT_EQ(1501, num);
	DCflush_trends(trends.data(), &num, 0);
	EXPECT_EQ(501, num);
	DCflush_trends(trends.data(), &num, 0);
	EXPECT_EQ(1, num);
	EXPECT_EQ(hour + 3600, trends[0].clock);
	DCflush_trends(trends.data(), &num, 0);
	EXPECT_EQ(0, num);
	DBcommit();

	EXPECT_EQ("2501", sql_value("select count(*) from trends_uint"));
	EXPECT_EQ("1249.5000", sql_value("select avg(value_avg) from trends_uint where clock=" + std::to_string(hour)));
}

TEST_F(HCTest, ShutdownWritesEveryOpenHour)
{
	int hour = base_hour();

	add_item(71, VRL_VALUE_TYPE_FLOAT);
	add_item(72, VRL_VALUE_TYPE_UINT);
	sync();

	vrl_test_push_dbl(71, 1.5, hour + 10);
	vrl_test_push_uint(72, 3, hour + 20);
	dc_flush_history();

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
	free_database_cache();
	destroyed = true;
	std::string text = log.text();

	EXPECT_NE(std::string::npos, text.find("syncing trends data..."));
	EXPECT_NE(std::string::npos, text.find("syncing trends data done"));
	EXPECT_EQ(std::vector<std::string>{"71|1.5000"}, rows("select itemid,value_avg from trends"));
	EXPECT_EQ(std::vector<std::string>{"72|3"}, rows("select itemid,value_avg from trends_uint"));
	EXPECT_EQ("1", sql_value("select count(*) from history"));
}

/*
 * The shutdown's trend transaction meets a connection that goes, or a commit that is
 * refused or not answered: every hour is written once, merged with the row it had before
 * (an hour counted twice would show in its count), whatever became of the transaction.
 */
TEST_F(HCTest, ShutdownTrendsSurviveALostTransaction)
{
	struct
	{
		const char *name;
		bool pass, refuse;
		const char *statement;
		int code;
		const char *warning;
	}
	cases[] = {
		{"the connection goes at an insert", false, false, "insert into trends", 0,
				"the database did not take 2 trend hours (the connection was lost): they are written again"},
		{"the commit is lost on the way", false, false, "commit;", 0,
				"the database did not take 2 trend hours (the connection was lost): they are written again"},
		{"the commit reaches the database, its answer is lost", true, false, "commit;", 0,
				"the database connection was lost while committing 2 trend hours: the database has them"},
		{"the commit is written and answered with an error", true, true, "commit;", 1180,
				"the database answered the commit of 2 trend hours with an error, yet has them"},
		{"the commit is refused by a deadlock", false, true, "commit;", 1213,
				"the database did not take 2 trend hours (refused for now): they are written again"},
	};
	int hour = base_hour();
	uint64_t itemid = 80;

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		uint64_t merged = ++itemid, inserted = ++itemid;
		std::string clock = std::to_string(hour);

		add_item(merged, VRL_VALUE_TYPE_FLOAT);
		add_item(inserted, VRL_VALUE_TYPE_UINT);
		sync();

		/* an earlier part of the hour is in the table already */
		sql("insert into trends (itemid,clock,num,value_min,value_avg,value_max) values (" +
				std::to_string(merged) + "," + clock + ",2,1,2,3)");
		vrl_test_push_dbl(merged, 6, hour + 10);
		vrl_test_push_uint(inserted, 5, hour + 20);
		EXPECT_EQ(2, vrl_test_sync_history());

		{
			vrl_test_db_relay cutter(c.pass, c.refuse, c.statement, c.code,
					1213 == c.code ? "Deadlock found when trying to get lock" : "Got error 1 during COMMIT");
			vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

			cutter.arm();
			DCsync_trends();
			EXPECT_TRUE(cutter.cut());

			std::string text = log.text();

			EXPECT_NE(std::string::npos, text.find(c.warning)) << text;
			EXPECT_EQ(std::string::npos, text.find("was not written")) << text;
		}

		EXPECT_EQ(std::vector<std::string>{"3|1.0000|3.3333|6.0000"},
				rows("select num,value_min,value_avg,value_max from trends where itemid=" +
				std::to_string(merged)));
		EXPECT_EQ(std::vector<std::string>{clock + "|1|5|5|5"},
				rows("select clock,num,value_min,value_avg,value_max from trends_uint where itemid=" +
				std::to_string(inserted)));
	}
}
