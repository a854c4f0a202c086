// Value formatting: the units rules (prefixes, durations, uptimes, dates) as a table of
// cases, and value maps read from a real database made by the schema tool.
#include "common/common.h"
#include "db/db.h"
#include "events/valueformat.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string suffixed(const std::string &value, const char *units, unsigned char value_type, size_t size = 256)
{
	std::vector<char> buf(size);

	vrl_strlcpy(buf.data(), value.c_str(), size);
	add_value_suffix(buf.data(), size, units, value_type);

	return buf.data();
}

std::string formatted(const std::string &value, uint64_t valuemapid, const char *units, unsigned char value_type,
		size_t size = 256)
{
	std::vector<char> buf(size);

	vrl_strlcpy(buf.data(), value.c_str(), size);
	vrl_format_value(buf.data(), size, valuemapid, units, value_type);

	return buf.data();
}

/* runs body with the local time zone set to tz */
template <typename F> void in_time_zone(const char *tz, F body)
{
	const char *old = getenv("TZ");
	std::string saved = nullptr != old ? old : "";

	setenv("TZ", tz, 1);
	tzset();
	body();
	if (nullptr != old)
		setenv("TZ", saved.c_str(), 1);
	else
		unsetenv("TZ");
	tzset();
}
} // namespace

TEST(valueformat, units)
{
	const unsigned char F = VRL_VALUE_TYPE_FLOAT, U = VRL_VALUE_TYPE_UINT;
	struct
	{
		const char *value, *units;
		unsigned char type;
		const char *expected;
	} cases[] = {
		/* prefixes: 1024 for B and Bps, 1000 for anything else */
		{"1536", "B", U, "1.5 KB"},
		{"1000", "B", U, "1000 B"},
		{"1000", "b", U, "1 Kb"},
		{"2048", "Bps", U, "2 KBps"},
		{"2048", "bps", U, "2.05 Kbps"},
		{"512", "B", U, "512 B"},
		{"1048576", "B", U, "1 MB"},
		{"1073741824", "B", U, "1 GB"},
		{"1099511627776", "B", U, "1 TB"},
		{"5000000000000000000", "B", U, "4547473.51 TB"},
		{"2500000", "W", F, "2.5 MW"},
		{"-1536", "B", F, "-1.5 KB"},
		{"12.3456", "V", F, "12.35 V"},
		{"999.999", "V", F, "1000 V"},
		{"0.5", "%", F, "0.5 %"},
		{"2.9999999", "V", F, "3 V"},
		/* no prefix for these units */
		{"95", "%", F, "95 %"},
		{"1500", "rpm", U, "1500 rpm"},
		{"1500", "RPM", U, "1500 RPM"},
		{"1500", "ms", U, "1500 ms"},
		{"150000", "%", F, "150000 %"},
		/* a scaled number beyond 32 bits is still rounded right */
		{"3000000000000000000000", "b", F, "3000000000 Tb"},
		{"3000000000500000000000", "b", F, "3000000000.5 Tb"},
		/* no units, no change */
		{"1536", "", U, "1536"},
		{"1.500000", "", F, "1.500000"},

		/* durations */
		{"0.0004", "s", F, "< 1ms"},
		{"-0.0004", "s", F, "< 1ms"},
		{"0", "s", F, "0s"},
		{"0", "s", U, "0s"},
		{"90061", "s", U, "1d 1h 1m"},
		{"3725", "s", U, "1h 2m 5s"},
		{"61.5", "s", F, "1m 1s 500ms"},
		{"-61.5", "s", F, "-1m 1s 500ms"},
		{"40000000", "s", U, "1y 3m 7d"},
		{"3888000", "s", U, "1m 15d"},
		{"31536000", "s", U, "1y"},
		{"3600", "s", U, "1h"},
		{"0.0015", "s", F, "2ms"},
		{"0.9996", "s", F, "1s"},
		{"59.9996", "s", F, "1m"},
		{"86400.25", "s", F, "1d"},
		{"3600.25", "s", F, "1h"},
		{"60.25", "s", F, "1m 250ms"},
		{"315360000000", "s", U, "10000y"},

		/* uptimes */
		{"90061", "uptime", U, "1 day, 01:01:01"},
		{"59", "uptime", U, "00:00:59"},
		{"0", "uptime", U, "00:00:00"},
		{"172800", "uptime", U, "2 days, 00:00:00"},
		{"59.6", "uptime", F, "00:01:00"},
		{"-90061", "uptime", F, "-1 day, 01:01:01"},

		/* a float with unixtime units is scaled like any other number */
		{"1000", "unixtime", F, "1 Kunixtime"},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.value) + " " + c.units + " type " + std::to_string(c.type));
		EXPECT_EQ(c.expected, suffixed(c.value, c.units, c.type));
	}

	/* other value types are never changed */
	for (unsigned char type : {VRL_VALUE_TYPE_STR, VRL_VALUE_TYPE_LOG, VRL_VALUE_TYPE_TEXT})
	{
		EXPECT_EQ("1536", suffixed("1536", "B", type));
		EXPECT_EQ("90061", suffixed("90061", "s", type));
	}

	/* the text is cut to the caller's buffer */
	EXPECT_EQ("1.5 K", suffixed("1536", "B", U, 6));
	EXPECT_EQ("1d 1h", suffixed("90061", "s", U, 6));
}

TEST(valueformat, unixtime)
{
	in_time_zone("UTC0", [] {
		EXPECT_EQ("1970.01.01 00:00:00", suffixed("0", "unixtime", VRL_VALUE_TYPE_UINT));
		EXPECT_EQ("2016.02.29 23:59:59", suffixed("1456790399", "unixtime", VRL_VALUE_TYPE_UINT));
		/* past January 2038 */
		EXPECT_EQ("2100.01.01 00:00:00", suffixed("4102444800", "unixtime", VRL_VALUE_TYPE_UINT));
	});

	/* the server's local time */
	in_time_zone("XYZ-3", [] {
		EXPECT_EQ("1970.01.01 03:00:00", suffixed("0", "unixtime", VRL_VALUE_TYPE_UINT));
	});
}

/* without a value map only the units apply */
TEST(valueformat, format_without_map)
{
	EXPECT_EQ("1.5", formatted("1.500000", 0, "", VRL_VALUE_TYPE_FLOAT));
	EXPECT_EQ("2 B", formatted("2.000000", 0, "B", VRL_VALUE_TYPE_FLOAT));
	EXPECT_EQ("1.5 KB", formatted("1536", 0, "B", VRL_VALUE_TYPE_UINT));
	EXPECT_EQ("1h", formatted("3600", 0, "s", VRL_VALUE_TYPE_UINT));
	/* character, log and text values: no units, no removal of zeros */
	EXPECT_EQ("1536", formatted("1536", 0, "B", VRL_VALUE_TYPE_STR));
	EXPECT_EQ("ver.10", formatted("ver.10", 0, "", VRL_VALUE_TYPE_STR));
	EXPECT_EQ("1.50", formatted("1.50", 0, "B", VRL_VALUE_TYPE_LOG));
	EXPECT_EQ("1.50", formatted("1.50", 0, "B", VRL_VALUE_TYPE_TEXT));

	char value[16] = "1";
	EXPECT_EQ(FAIL, replace_value_by_map(value, sizeof(value), 0));
	EXPECT_STREQ("1", value);
}

/* value maps in a database made by the schema tool */
class valueformat_db : public vrl_test_db_fixture
{
protected:
	static bool ready;

	/* a failure here only records it: SetUp fails every test, so a missing database is
	 * never reported as skipped */
	static void SetUpTestSuite()
	{
		open_database(true);

		ready = vrl_test_run_sql(
				"insert into valuemaps (valuemapid,name) values (1,'Service state'),(2,'Other');"
				"insert into mappings (mappingid,valuemapid,value,newvalue) values"
				" (1,1,'0','Down'),(2,1,'1','Up'),(3,1,'2','ver.10'),(4,1,'3','1.50'),"
				" (5,1,'it''s','quoted'),(6,1,'4','\xc3\xa9t\xc3\xa9'),(7,2,'1','Other up'),"
				" (8,1,'1.5','one and a half')",
				dbname);
	}

	void SetUp() override
	{
		ASSERT_TRUE(ready) << "the test database could not be created";
		vrl_test_db_fixture::SetUp();
	}
};

bool valueformat_db::ready = false;

TEST_F(valueformat_db, value_maps)
{
	const unsigned char F = VRL_VALUE_TYPE_FLOAT, U = VRL_VALUE_TYPE_UINT, S = VRL_VALUE_TYPE_STR;

	/* trailing zeros of a float go before the lookup */
	EXPECT_EQ("Up (1)", formatted("1.000000", 1, "B", F));
	EXPECT_EQ("one and a half (1.5)", formatted("1.500000", 1, "", F));
	EXPECT_EQ("Down (0)", formatted("0", 1, "B", U));
	EXPECT_EQ("Up (1)", formatted("1", 1, "", S));
	EXPECT_EQ("Other up (1)", formatted("1", 2, "", U));
	/* no mapping: the units apply */
	EXPECT_EQ("1.5 KB", formatted("1536", 1, "B", U));
	EXPECT_EQ("2 B", formatted("2.000000", 2, "B", F));
	EXPECT_EQ("7 B", formatted("7.000000", 1, "B", F));
	/* character values: the map only */
	EXPECT_EQ("1536", formatted("1536", 1, "B", S));
	/* log and text values are never mapped */
	EXPECT_EQ("1", formatted("1", 1, "", VRL_VALUE_TYPE_TEXT));
	EXPECT_EQ("1", formatted("1", 1, "", VRL_VALUE_TYPE_LOG));

	/* a mapped name is text and keeps its zeros; a mapped number loses them */
	EXPECT_EQ("ver.10 (2)", formatted("2", 1, "", U));
	EXPECT_EQ("1.5 (3)", formatted("3", 1, "", U));

	/* the value is escaped in the query */
	EXPECT_EQ("quoted (it's)", formatted("it's", 1, "", S));
	EXPECT_EQ("x' or '1'='1", formatted("x' or '1'='1", 1, "", S));
	EXPECT_EQ("\\", formatted("\\", 1, "", S));

	/* a cut result never splits a UTF-8 character: "été (4)" is 9 bytes */
	EXPECT_EQ("\xc3\xa9t\xc3\xa9 (4)", formatted("4", 1, "", U));
	EXPECT_EQ("\xc3\xa9t", formatted("4", 1, "", U, 5));
	EXPECT_EQ("\xc3\xa9t\xc3\xa9", formatted("4", 1, "", U, 6));
}

TEST_F(valueformat_db, lookup_results_and_log)
{
	char value[64];
	int saved = vrl_log_level;

	vrl_strlcpy(value, "1", sizeof(value));
	vrl_log_level = VRL_LOG_LEVEL_DEBUG;
	testing::internal::CaptureStderr();
	int ret = replace_value_by_map(value, sizeof(value), 1);
	std::string log = testing::internal::GetCapturedStderr();
	vrl_log_level = saved;

	EXPECT_EQ(SUCCEED, ret);
	EXPECT_STREQ("Up (1)", value);
	EXPECT_NE(std::string::npos, log.find("In replace_value_by_map() value:'1' valuemapid:1"));
	EXPECT_NE(std::string::npos, log.find("End of replace_value_by_map() value:'Up (1)'"));

	vrl_strlcpy(value, "9", sizeof(value));
	EXPECT_EQ(FAIL, replace_value_by_map(value, sizeof(value), 1));
	EXPECT_STREQ("9", value);
	EXPECT_EQ(FAIL, replace_value_by_map(value, sizeof(value), 3));
	EXPECT_STREQ("9", value);
}
