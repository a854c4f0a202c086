// Trigger functions over values in the value cache of a real shared segment (backed by
// history rows in the test database): every function by value type, the parameter
// grammar (counts, times with suffixes, time shifts, defaults), the windows, the count
// operators with the float tolerance, percentile ranks, prediction, the local-time
// functions, the exact error texts and the trailing zeros of numbers but not of texts.
#include "test_evalfunc_util.h"

#include "events/evalfunc.h"
#include "events/prediction.h"

#include <climits>

namespace
{
const int NOW = EF_NOW;

ef_value at(int offset, const std::string &value, int ns = 0)
{
	return ef_value{NOW + offset, ns, value};
}

ef_value log_at(int offset, const std::string &value, const std::string &source, int severity, int eventid)
{
	ef_value v{NOW + offset, 0, value};

	v.source = source;
	v.severity = severity;
	v.logeventid = eventid;
	v.timestamp = NOW + offset - 2;

	return v;
}
}

/* a float item: the parameter grammar and windows of last, prev, min, max, avg, sum, delta,
 * the changes and the refusals of functions for other types */
TEST_F(EvalfuncTest, float_values)
{
	vrl_dc_item_t item = make_item(10, VRL_VALUE_TYPE_FLOAT);

	store(10, VRL_VALUE_TYPE_FLOAT, {at(-100, "2"), at(-80, "5.25"), at(-60, "1.5"), at(-40, "4"), at(-20, "3.5")});

	check(item, {
		/* last: the N-th newest; a time means the newest; the shift moves the end back */
		{"last", "", "3.5"}, {"last", "#1", "3.5"}, {"last", "30", "3.5"}, {"last", "0", "3.5"},
		{"last", "#2", "4"}, {"last", "#5", "2"}, {"last", "#6", nullptr}, {"last", "#1,30", "4"},
		{"last", "#2,1m", "5.25"}, {"last", "#1,", "3.5"}, {"last", "#1,#1", nullptr}, {"last", "#0", nullptr},
		{"last", "#", nullptr}, {"last", "#x", nullptr}, {"last", "abc", nullptr}, {"last", "#1,0,extra", "3.5"},
		{"last", "#1,100", "2"}, {"last", "#1,101", nullptr}, {"last", "#2147483648", nullptr},
		/* prev ignores its parameters */
		{"prev", "", "4"}, {"prev", "#5", "4"},
		/* a time window holds (end - seconds, end] */
		{"min", "100", "1.5"}, {"max", "100", "5.25"}, {"max", "80", "4"}, {"max", "81", "5.25"},
		{"min", "#5", "1.5"}, {"max", "#3", "4"}, {"avg", "#2", "3.75"}, {"sum", "#5", "16.25"},
		{"sum", "101", "16.25"}, {"sum", "100", "14.25"}, {"delta", "#5", "3.75"}, {"avg", "1m", "3.75"},
		{"avg", "2m", "3.25"}, {"min", "60,30", "1.5"}, {"max", "60,30", "5.25"}, {"avg", "#2,1m", "3.375"},
		{"avg", "#2,", "3.75"},
		/* period and shift refusals, too many parameters, an empty window */
		{"avg", "0", nullptr}, {"avg", "", nullptr}, {"avg", "#0", nullptr}, {"avg", "1h,#1", nullptr},
		{"avg", "1h,0,1", nullptr}, {"avg", "10", nullptr}, {"min", "x", nullptr}, {"max", "1y", nullptr},
		{"sum", "1h,1m,", nullptr}, {"delta", "#1,1d", nullptr},
		/* the two newest values */
		{"abschange", "", "0.5"}, {"change", "", "-0.5"}, {"diff", "", "1"},
		/* functions of other value types */
		{"str", "1", nullptr}, {"strlen", "", nullptr}, {"logseverity", "", nullptr},
		{"logsource", "", nullptr}, {"logeventid", "", nullptr}, {"band", "#1,1", nullptr},
		{"regexp", "1", nullptr},
	});
}

/* units of time and counts beyond the range of int */
TEST_F(EvalfuncTest, parameter_grammar)
{
	vrl_dc_item_t item = make_item(11, VRL_VALUE_TYPE_UINT);

	store(11, VRL_VALUE_TYPE_UINT, {at(-2 * SEC_PER_WEEK, "1"), at(-2 * SEC_PER_DAY, "2"), at(-2 * SEC_PER_HOUR, "3"),
			at(-2 * SEC_PER_MIN, "4"), at(-2, "5")});

	check(item, {
		{"count", "3", "1"}, {"count", "3s", "1"}, {"count", "3m", "2"}, {"count", "3h", "3"},
		{"count", "3d", "4"}, {"count", "3w", "5"}, {"count", "#4", "4"}, {"count", "#2147483647", "5"},
		{"count", "2147483647", "5"}, {"count", "2147483648", nullptr}, {"count", "4294967295", nullptr},
		{"count", "3W", nullptr}, {"count", "3ms", nullptr}, {"count", "-3", nullptr}, {"count", " 3", "1"},
		{"count", "3 ", nullptr}, {"count", "\"3m\"", "2"}, {"count", "#+3", nullptr}, {"count", "#03", "3"},
		{"sum", "1w,1d", "2"}, {"sum", "2w,1h", "6"}, {"sum", "2w,\"1h\"", "6"}, {"last", "#1,3d", "1"},
		{"last", "#1,3w", nullptr},
	});
}

/* unsigned values: wrap-around sums, band, changes downward */
TEST_F(EvalfuncTest, unsigned_values)
{
	vrl_dc_item_t item = make_item(12, VRL_VALUE_TYPE_UINT), big = make_item(13, VRL_VALUE_TYPE_UINT);

	/* in binary: 1111, 0101, 1100, 0100, 1101, 1010, 0111 */
	store(12, VRL_VALUE_TYPE_UINT, {at(-70, "15"), at(-60, "5"), at(-50, "12"), at(-40, "4"), at(-30, "13"),
			at(-20, "10"), at(-10, "7")});
	store(13, VRL_VALUE_TYPE_UINT, {at(-20, "18446744073709551615"), at(-10, "2")});

	check(item, {{"change", "", "9"}, {"abschange", "", "9"}, {"diff", "", "1"}, {"last", "", "13"}}, NOW - 25);
	check(item, {{"change", "", nullptr}, {"abschange", "", nullptr}, {"diff", "", nullptr}}, NOW - 65);
	check(item, {
		{"last", "", "7"}, {"prev", "", "10"}, {"min", "#7", "4"}, {"max", "#7", "15"}, {"sum", "#7", "66"},
		{"avg", "#2", "8.5"}, {"avg", "#3", "10"}, {"delta", "#7", "11"}, {"delta", "#1", "0"},
		{"change", "", "-3"}, {"abschange", "", "3"}, {"diff", "", "1"},
		/* band: the last value AND the mask, the mask parameter taken out for last */
		{"band", "#1,3", "3"}, {"band", ",6", "6"}, {"band", "#2,6", "2"}, {"band", "#1,6,20", "2"},
		{"band", "#1,6,#1", nullptr}, {"band", "#1", nullptr}, {"band", "#1,", nullptr},
		{"band", "#1,x", nullptr}, {"band", "#1,-1", nullptr}, {"band", "#1,1,1,1", nullptr},
		{"band", "#9,1", nullptr}, {"band", "#1,18446744073709551615", "7"},
		{"percentile", "#7,,50", "10"}, {"percentile", "#7,,0", "4"}, {"percentile", "#7,,100", "15"},
		{"strlen", "", nullptr}, {"str", "7", nullptr},
	});

	/* unsigned sums wrap modulo 2^64; averages and deltas do not */
	check(big, {
		{"sum", "#2", "1"}, {"avg", "#2", "9223372036854775808"}, {"delta", "#2", "18446744073709551613"},
		{"change", "", "-18446744073709551613"}, {"abschange", "", "18446744073709551613"},
		{"max", "#2", "18446744073709551615"},
	});
}

/* count: every operator on every kind of value, the patterns and the refusals */
TEST_F(EvalfuncTest, count_operators)
{
	vrl_dc_item_t uint_item = make_item(20, VRL_VALUE_TYPE_UINT), float_item = make_item(21, VRL_VALUE_TYPE_FLOAT),
			str_item = make_item(22, VRL_VALUE_TYPE_STR), text_item = make_item(23, VRL_VALUE_TYPE_TEXT);

	store(20, VRL_VALUE_TYPE_UINT, {at(-70, "15"), at(-60, "5"), at(-50, "12"), at(-40, "4"), at(-30, "13"),
			at(-20, "10"), at(-10, "1024")});
	store(21, VRL_VALUE_TYPE_FLOAT, {at(-60, "-2"), at(-50, "1.5000005"), at(-40, "1.500002"),
			at(-30, "1.4999995"), at(-20, "1.499998")});
	store(22, VRL_VALUE_TYPE_STR, {at(-40, "error: disk full"), at(-30, ""), at(-20, "ok"), at(-10, "ver.10")});
	store(23, VRL_VALUE_TYPE_TEXT, {at(-20, "line one\nline two"), at(-10, "line three")});

	check(uint_item, {
		{"count", "#7", "7"}, {"count", "#7,10", "1"}, {"count", "#7,10,eq", "1"}, {"count", "#7,10,ne", "6"},
		{"count", "#7,10,gt", "4"}, {"count", "#7,10,ge", "5"}, {"count", "#7,10,lt", "2"},
		{"count", "#7,10,le", "3"}, {"count", "#7,1K", "1"}, {"count", "#7,1K,lt", "6"},
		{"count", "#7,1m,gt", "1"}, {"count", "#7,1x", "0"}, {"count", "#7,1x,ne", "0"},
		{"count", "#7,-1,ne", "0"},
		/* band: bits 0 and 2 set; bit 2 set and bit 3 clear; a mask that is not a plain number */
		{"count", "#7,5,band", "3"}, {"count", "#7,4/12,band", "2"}, {"count", "#7,0/1024,band", "6"},
		{"count", "#7,1K/1024,band", "1"}, {"count", "#7,4/1K,band", "0"}, {"count", "#7,4/,band", "0"},
		{"count", "#7,1K,band", "0"},
		/* an empty pattern counts every value of a numeric item, whatever the operator */
		{"count", "#7,,eq", "7"}, {"count", "#7,,band", "7"}, {"count", "#7,,", "7"},
		{"count", "#7,10,", "1"}, {"count", "5", "0"}, {"count", "35,10", "1"}, {"count", "35,10,eq,25", "0"},
		{"count", "#2,13,eq,20", "1"}, {"count", "#2,13,eq,", "0"},
		{"count", "#7,10,like", nullptr}, {"count", "#7,,like", nullptr}, {"count", "#7,10,EQ", nullptr},
		{"count", "#7,10,regexp", nullptr}, {"count", "#7,10,eq,#1", nullptr},
		{"count", "#7,10,eq,1,1", nullptr}, {"count", "0", nullptr}, {"count", "", nullptr},
	});

	/* float tolerance of 0.000001 on every comparison; band counts nothing */
	check(float_item, {
		{"count", "#4,1.5,eq", "2"}, {"count", "#4,1.5", "2"}, {"count", "#4,1.5,ne", "2"},
		{"count", "#4,1.5,gt", "1"}, {"count", "#4,1.5,ge", "3"}, {"count", "#4,1.5,lt", "1"},
		{"count", "#4,1.5,le", "3"}, {"count", "#5,-2", "1"}, {"count", "#5,-2.0000009,eq", "1"},
		{"count", "#5,0,lt", "1"}, {"count", "#5,1,band", "0"}, {"count", "#5,abc", "0"},
		{"count", "#5,1e0", "0"}, {"count", "#5,1K,lt", "5"}, {"count", "#5,,ne", "5"},
		{"count", "#5,1.5,like", nullptr},
	});

	/* texts: exact equality, inequality and substrings; an empty pattern with eq counts
	 * empty values; an empty window counts nothing */
	check(str_item, {
		{"count", "#4", "4"}, {"count", "10m", "4"}, {"count", "#4,,eq", "1"}, {"count", "#4,,ne", "3"},
		{"count", "#4,,like", "4"}, {"count", "#4,o", "2"}, {"count", "#4,ok,eq", "1"},
		{"count", "#4,ok,ne", "3"}, {"count", "#4,OK", "0"}, {"count", "#4,ver.1", "1"},
		{"count", "#4,ver.1,eq", "0"}, {"count", "5,error", "0"}, {"count", "#4,disk,like,25", "1"},
		{"count", "#4,ok,gt", nullptr}, {"count", "#4,ok,ge", nullptr}, {"count", "#4,ok,lt", nullptr},
		{"count", "#4,ok,le", nullptr}, {"count", "#4,1,band", nullptr}, {"count", "#4,ok,similar", nullptr},
	});
	check(text_item, {{"count", "#2,line", "2"}, {"count", "#2,two", "1"}, {"count", "#2,line three,eq", "1"}, {"count", "1h", "2"}});
}

/* the refusal texts of count are logged, not returned */
TEST_F(EvalfuncTest, count_refusals_are_logged)
{
	vrl_dc_item_t uint_item = make_item(24, VRL_VALUE_TYPE_UINT), str_item = make_item(25, VRL_VALUE_TYPE_STR);
	char value[MAX_BUFFER_LEN];
	char *error = nullptr;
	vrl_test_log_capture log;

	EXPECT_EQ(FAIL, evaluate_function(value, &uint_item, "count", "#1,1,like", NOW, &error));
	EXPECT_EQ(FAIL, evaluate_function(value, &str_item, "count", "#1,1,ge", NOW, &error));
	EXPECT_EQ(FAIL, evaluate_function(value, &str_item, "count", "#1,1,xor", NOW, &error));
	EXPECT_EQ(nullptr, error);

	std::string text = log.text();

	EXPECT_NE(std::string::npos, text.find("operator \"like\" is not supported for counting numeric values"));
	EXPECT_NE(std::string::npos, text.find("operator \"ge\" is not supported for counting textual values"));
	EXPECT_NE(std::string::npos, text.find("operator \"xor\" is not supported for function COUNT"));
}

/* character, text and log values: last keeps text as it is, str/regexp/iregexp windows,
 * strlen counts characters, changes compare texts */
TEST_F(EvalfuncTest, textual_values)
{
	vrl_dc_item_t str_item = make_item(30, VRL_VALUE_TYPE_STR), text_item = make_item(31, VRL_VALUE_TYPE_TEXT),
			same_item = make_item(32, VRL_VALUE_TYPE_STR), one_item = make_item(33, VRL_VALUE_TYPE_TEXT);

	store(30, VRL_VALUE_TYPE_STR, {at(-40, "error: disk full"), at(-30, ""), at(-20, "ok"), at(-10, "ver.10")});
	store(31, VRL_VALUE_TYPE_TEXT, {at(-20, "Größe"), at(-10, "1.50")});
	store(32, VRL_VALUE_TYPE_STR, {at(-20, "same"), at(-10, "same")});
	store(33, VRL_VALUE_TYPE_TEXT, {at(-10, "2.000")});

	check(str_item, {
		/* text values keep their trailing zeros */
		{"last", "", "ver.10"}, {"last", "#2", "ok"}, {"last", "#3", ""}, {"prev", "", "ok"},
		{"strlen", "", "6"}, {"strlen", "#4", "16"}, {"strlen", "#3", "0"}, {"strlen", "#1,15", "2"},
		{"strlen", "#5", nullptr},
		/* str: substring in the window, by default the newest value */
		{"str", "ver", "1"}, {"str", "error", "0"}, {"str", "error,#4", "1"}, {"str", "error,#3", "0"},
		{"str", "error,40", "0"}, {"str", "error,41", "1"}, {"str", "error,", "0"}, {"str", "", "1"},
		{"str", "Ver", "0"}, {"str", "error,#0", nullptr}, {"str", "error,0", nullptr},
		{"str", "error,#4,1", nullptr}, {"str", "error,5", nullptr}, {"str", "error,x", nullptr},
		/* regexp and iregexp: extended regular expressions, by case */
		{"regexp", "^ver\\.[0-9]+$", "1"}, {"regexp", "^VER", "0"}, {"iregexp", "^VER", "1"},
		{"regexp", "disk (full|empty),#4", "1"}, {"iregexp", "DISK,#3", "0"}, {"regexp", "", "1"},
		{"regexp", "(", "0"},
		/* the two newest values differ */
		{"abschange", "", "1"}, {"change", "", "1"}, {"diff", "", "1"},
		/* functions of numeric or log items */
		{"min", "#2", nullptr}, {"avg", "#2", nullptr}, {"sum", "#2", nullptr}, {"delta", "#2", nullptr},
		{"percentile", "#2,,50", nullptr, "invalid value type"}, {"band", "#1,1", nullptr},
		{"fuzzytime", "60", nullptr}, {"logseverity", "", nullptr}, {"logsource", "", nullptr},
		{"forecast", "#2,,1", nullptr}, {"timeleft", "#2,,1", nullptr},
	});

	/* characters, not bytes; a text "1.50" stays "1.50" */
	check(text_item, {{"strlen", "#2", "5"}, {"last", "", "1.50"}, {"str", "Grö,#2", "1"}});
	check(same_item, {{"abschange", "", "0"}, {"change", "", "0"}, {"diff", "", "0"}});
	check(one_item, {{"last", "", "2.000"}, {"diff", "", nullptr}, {"change", "", nullptr},
			{"abschange", "", nullptr}});
}

/* log values: the message for texts, the source, severity and event id of the newest
 * value, read at the last nanosecond of now */
TEST_F(EvalfuncTest, log_values)
{
	vrl_dc_item_t item = make_item(40, VRL_VALUE_TYPE_LOG), empty = make_item(41, VRL_VALUE_TYPE_LOG);

	store(40, VRL_VALUE_TYPE_LOG, {log_at(-30, "service started", "App", 2, 1001),
			log_at(-10, "logon failed", "", 4, 4625)});
	cache_item(41, VRL_VALUE_TYPE_LOG);

	check(item, {
		{"last", "", "logon failed"}, {"prev", "", "service started"}, {"strlen", "", "12"},
		{"logseverity", "", "4"}, {"logsource", "", "1"}, {"logsource", "App", "0"},
		{"logeventid", "4625", "1"}, {"logeventid", "^46", "1"}, {"logeventid", "^10", "0"},
		{"logeventid", "", "1"}, {"logeventid", "4625,1", nullptr}, {"logsource", "App,1", nullptr},
		{"count", "#2,fail", "1"}, {"count", "#2,logon failed,eq", "1"}, {"str", "started,#2", "1"},
		{"regexp", "^service", "0"}, {"diff", "", "1"}, {"logsource", "\"\"", "1"},
	});

	/* 20 seconds earlier the first value is the newest */
	check(item, {{"logseverity", "", "2"}, {"logsource", "App", "1"}, {"logeventid", "^10", "1"},
			{"last", "", "service started"}}, NOW - 20);

	check(empty, {{"logseverity", "", nullptr}, {"logsource", "", nullptr}, {"logeventid", "", nullptr},
			{"last", "", nullptr}});

	vrl_test_log_capture log;

	check(empty, {"logseverity", "", nullptr});
	check(empty, {"logsource", "x", nullptr});
	check(empty, {"logeventid", "1", nullptr});

	std::string text = log.text();

	EXPECT_NE(std::string::npos, text.find("result for LOGSEVERITY is empty"));
	EXPECT_NE(std::string::npos, text.find("result for LOGSOURCE is empty"));
	EXPECT_NE(std::string::npos, text.find("result for LOGEVENTID is empty"));
}

/* the newest value is read up to the last nanosecond of now, windows by whole seconds */
TEST_F(EvalfuncTest, nanoseconds_at_the_end)
{
	vrl_dc_item_t item = make_item(42, VRL_VALUE_TYPE_LOG), uint_item = make_item(43, VRL_VALUE_TYPE_UINT);
	ef_value v = log_at(0, "at now", "S", 3, 7);

	v.ns = 999999999;
	store(42, VRL_VALUE_TYPE_LOG, {v});
	store(43, VRL_VALUE_TYPE_UINT, {at(-1, "10", 500), at(0, "0", 999999999)});

	check(item, {{"logseverity", "", "3"}, {"last", "", "at now"}});
	check(item, {"logseverity", "", nullptr}, NOW - 1);
	check(uint_item, {{"last", "", "0"}, {"count", "1", "1"}, {"count", "2", "2"}, {"fuzzytime", "10", "0"}});
}

/* percentile: ranks, the order of its checks and its messages */
TEST_F(EvalfuncTest, percentile)
{
	vrl_dc_item_t item = make_item(50, VRL_VALUE_TYPE_FLOAT), empty = make_item(51, VRL_VALUE_TYPE_UINT);
	std::vector<ef_value> values;

	/* 10 values in the order 7, 3, 9, 1, 5, 10, 2, 8, 4, 6 */
	const char *texts[] = {"7", "3", "9", "1", "5", "10", "2", "8", "4", "6"};

	for (int i = 0; i < 10; i++)
		values.push_back(at(-100 + i * 10, texts[i]));

	store(50, VRL_VALUE_TYPE_FLOAT, values);
	cache_item(51, VRL_VALUE_TYPE_UINT);

	check(item, {
		{"percentile", "#10,,0", "1"}, {"percentile", "#10,,100", "10"}, {"percentile", "#10,,50", "5"},
		{"percentile", "#10,,95", "10"}, {"percentile", "#10,,90", "9"}, {"percentile", "#10,,0.0001", "1"},
		{"percentile", "#10,,10.5", "2"}, {"percentile", "#4,,50", "4"}, {"percentile", "#4,,25", "2"},
		{"percentile", "#10,,99.9999", "10"}, {"percentile", "#10,,50.", "5"}, {"percentile", "#10,,.5", "1"},
		{"percentile", "100,,50", "5"}, {"percentile", "#3,30,50", "8"}, {"percentile", "#3,\"30\",50", "8"},
		{"percentile", "#10,,100.12345", nullptr, "invalid third parameter"},
		{"percentile", "#10,,101", nullptr, "invalid third parameter"},
		{"percentile", "#10,,-1", nullptr, "invalid third parameter"},
		{"percentile", "#10,,+1", nullptr, "invalid third parameter"},
		{"percentile", "#10,,1e1", nullptr, "invalid third parameter"},
		{"percentile", "#10,,", nullptr, "invalid third parameter"},
		{"percentile", "#10,,.", nullptr, "invalid third parameter"},
		{"percentile", "#10,,1.2.3", nullptr, "invalid third parameter"},
		{"percentile", "#10,,5 ", nullptr, "invalid third parameter"},
		{"percentile", "#10", nullptr, "invalid number of parameters"},
		{"percentile", "#10,", nullptr, "invalid number of parameters"},
		{"percentile", "#10,,50,1", nullptr, "too many parameters"},
		{"percentile", "0,,50", nullptr, "invalid first parameter"},
		{"percentile", ",,50", nullptr, "invalid first parameter"},
		{"percentile", "#10,#1,50", nullptr, "invalid second parameter"},
		{"percentile", "#10,x,50", nullptr, "invalid second parameter"},
		{"percentile", "5,,50", nullptr, "not enough data"},
		/* the first failing check wins */
		{"percentile", "0,#1,500", nullptr, "invalid first parameter"},
		{"percentile", "#10,#1,500", nullptr, "invalid second parameter"},
	});

	check(empty, {{"percentile", "1h,,50", nullptr, "not enough data"},
			{"percentile", "1h", nullptr, "invalid number of parameters"}});
}

/* a rank that is a whole number is that value, not the next one: the rank is exact for
 * every percentage of four decimals at most (7 % of 100 values is the 7th, although
 * 100 x 0.07 is 7.000000000000001 in floating point) */
TEST_F(EvalfuncTest, percentile_rank_is_exact)
{
	vrl_dc_item_t hundred = make_item(53, VRL_VALUE_TYPE_UINT), many = make_item(54, VRL_VALUE_TYPE_FLOAT);
	std::vector<ef_value> values;

	for (int i = 1; i <= 100; i++)
		values.push_back(at(-1000 + i, std::to_string(i)));

	store(53, VRL_VALUE_TYPE_UINT, values);

	for (int percentage = 1; percentage <= 100; percentage++)
	{
		std::string text = std::to_string(percentage), decimals = text + ".0000";

		check(hundred, {{"percentile", ("#100,," + text).c_str(), text.c_str()},
				{"percentile", ("#100,," + decimals).c_str(), text.c_str()}});
	}

	/* 10000 values 1 ... 10000: whole ranks at two decimals, ranks rounded up at four */
	values.clear();

	for (int i = 1; i <= 10000; i++)
		values.push_back(at(-20000 + i, std::to_string(i)));

	store(54, VRL_VALUE_TYPE_FLOAT, values);

	check(many, {
		{"percentile", "#10000,,0.07", "7"}, {"percentile", "#10000,,0.45", "45"},
		{"percentile", "#10000,,5.03", "503"}, {"percentile", "#10000,,99.9", "9990"},
		{"percentile", "#10000,,99.51", "9951"}, {"percentile", "#10000,,12.3456", "1235"},
		{"percentile", "#10000,,33.3333", "3334"}, {"percentile", "#10000,,0.0001", "1"},
		{"percentile", "#10000,,99.9999", "10000"}, {"percentile", "#10000,,100.0000", "10000"},
		{"percentile", "#10000,,0.0000", "1"},
	});
}

/* a message replaces an earlier one in the error place */
TEST_F(EvalfuncTest, new_error_replaces_old)
{
	vrl_dc_item_t item = make_item(52, VRL_VALUE_TYPE_FLOAT);
	char value[MAX_BUFFER_LEN];
	char *error = vrl_strdup(nullptr, "an earlier message");

	EXPECT_EQ(FAIL, evaluate_function(value, &item, "percentile", "#1", NOW, &error));
	EXPECT_STREQ("invalid number of parameters", error);
	EXPECT_EQ(FAIL, evaluate_function(value, &item, "Last", "", NOW, &error));
	EXPECT_STREQ("function is not supported", error);

	/* a failure without a message of its own leaves the place as it was */
	EXPECT_EQ(FAIL, evaluate_function(value, &item, "last", "#1", NOW, &error));
	EXPECT_STREQ("function is not supported", error);
	EXPECT_STREQ("", value);
	vrl_free(error);
}

/* unknown names, names by case */
TEST_F(EvalfuncTest, unknown_functions)
{
	vrl_dc_item_t item = make_item(53, VRL_VALUE_TYPE_UINT);

	store(53, VRL_VALUE_TYPE_UINT, {at(-1, "1")});

	check(item, {
		{"foo", "", nullptr, "function is not supported"}, {"LAST", "", nullptr, "function is not supported"},
		{"", "", nullptr, "function is not supported"}, {"last ", "", nullptr, "function is not supported"},
		{"avg", "#1", "1"},
	});
}

/* fuzzytime: the newest value is a time stamp near now */
TEST_F(EvalfuncTest, fuzzytime)
{
	vrl_dc_item_t uint_item = make_item(60, VRL_VALUE_TYPE_UINT), float_item = make_item(61, VRL_VALUE_TYPE_FLOAT);

	store(60, VRL_VALUE_TYPE_UINT, {at(-10, std::to_string(NOW - 30))});
	store(61, VRL_VALUE_TYPE_FLOAT, {at(-10, std::to_string(NOW + 59.5))});

	check(uint_item, {
		{"fuzzytime", "60", "1"}, {"fuzzytime", "1m", "1"}, {"fuzzytime", "30", "1"}, {"fuzzytime", "29", "0"},
		{"fuzzytime", "0", "0"}, {"fuzzytime", "#1", nullptr}, {"fuzzytime", "", nullptr},
		{"fuzzytime", "60,1", nullptr}, {"fuzzytime", std::to_string(NOW).c_str(), nullptr},
		{"fuzzytime", std::to_string(NOW - 1).c_str(), "1"},
	});
	check(float_item, {{"fuzzytime", "59", "0"}, {"fuzzytime", "60", "1"}});

	/* values from the future count as well, and there must be a value at or before now */
	check(uint_item, {{"fuzzytime", "20", "1"}, {"fuzzytime", "19", "0"}}, NOW - 10);
	check(uint_item, {"fuzzytime", "60", nullptr}, NOW - 11);
}

/* date and time functions in the local time zone of the server */
TEST_F(EvalfuncTest, local_time_functions)
{
	vrl_dc_item_t item = make_item(70, VRL_VALUE_TYPE_STR);

	set_timezone("UTC");
	check(item, {
		{"date", "", "20231119"}, {"time", "", "000000"}, {"dayofweek", "", "7"}, {"dayofmonth", "", "19"},
		{"now", "", "1700352000"}, {"date", "ignored,#1", "20231119"},
	});
	check(item, {{"date", "", "20231120"}, {"time", "", "010101"}, {"dayofweek", "", "1"},
			{"dayofmonth", "", "20"}, {"now", "", "1700442061"}}, NOW + SEC_PER_DAY + 3661);
	check(item, {{"date", "", "20240229"}, {"dayofweek", "", "4"}, {"time", "", "235959"}}, 1709251199);

	/* nine hours east of UTC it is already Sunday morning */
	set_timezone("JST-9");
	check(item, {{"date", "", "20231119"}, {"time", "", "090000"}, {"dayofweek", "", "7"}});
	check(item, {{"date", "", "20231118"}, {"time", "", "235959"}, {"dayofweek", "", "6"},
			{"dayofmonth", "", "18"}}, NOW - 9 * SEC_PER_HOUR - 1);
}

/* forecast and timeleft over a straight line of one unit per second */
TEST_F(EvalfuncTest, forecast_and_timeleft)
{
	vrl_dc_item_t item = make_item(80, VRL_VALUE_TYPE_FLOAT), uint_item = make_item(81, VRL_VALUE_TYPE_UINT),
			empty = make_item(82, VRL_VALUE_TYPE_FLOAT);
	char limit[64];

	vrl_snprintf(limit, sizeof(limit), "%lf", VRL_MATH_LIMIT);

	store(80, VRL_VALUE_TYPE_FLOAT, {at(-30, "10"), at(-20, "20"), at(-10, "30")});
	store(81, VRL_VALUE_TYPE_UINT, {at(-30, "100"), at(-20, "80"), at(-10, "60")});
	cache_item(82, VRL_VALUE_TYPE_FLOAT);

	check(item, {
		{"forecast", "#3,,10", "50"}, {"forecast", "30,,10", "50"}, {"forecast", "31,,10", "50"},
		{"forecast", "#3,,0", "40"}, {"forecast", "1m,,1m", "100"}, {"forecast", "#3,,10,linear", "50"},
		{"forecast", "#3,,10,", "50"}, {"forecast", "#3,,10,linear,max", "50"},
		{"forecast", "#3,,10,linear,min", "40"}, {"forecast", "#3,,10,,delta", "10"},
		{"forecast", "#3,,10,linear,avg", "45"}, {"forecast", "#3,,10,polynomial1", "50"},
		/* the window ends at now minus the shift, the prediction starts at now */
		{"forecast", "#2,15,10", "50"}, {"forecast", "#2,15,0", "40"},
		{"forecast", "#3,,10,polynomial7", nullptr, "polynomial degree is invalid"},
		{"forecast", "#3,,10,polynomial", nullptr, "polynomial degree is invalid"},
		{"forecast", "#3,,10,Linear", nullptr, "invalid 'fit' parameter"},
		{"forecast", "#3,,10,linear,foo", nullptr, "invalid 'mode' parameter"},
		{"forecast", "#3,,#1", nullptr}, {"forecast", "#3,,", nullptr}, {"forecast", "#3,,x", nullptr},
		{"forecast", "#3", nullptr}, {"forecast", "#3,", nullptr}, {"forecast", "#3,,1,linear,value,1", nullptr},
		{"forecast", "0,,10", nullptr}, {"forecast", "#3,#1,10", nullptr},
		{"timeleft", "#3,,100", "60"}, {"timeleft", "#3,,40", "0"}, {"timeleft", "#3,,100,linear", "60"},
		{"timeleft", "#3,,100,polynomial1", "60"}, {"timeleft", "#2,15,100", "60"},
		{"timeleft", "#3,,20", limit},
		{"timeleft", "#3,,0,exponential", nullptr, "exponential and power functions are always positive"},
		{"timeleft", "#3,,0,power", nullptr, "exponential and power functions are always positive"},
		{"timeleft", "#3,,0.0000,power", nullptr, "exponential and power functions are always positive"},
		{"timeleft", "#3,,100,logarithmic,1", nullptr}, {"timeleft", "#3,,100,cubic", nullptr,
		 "invalid 'fit' parameter"},
		{"timeleft", "#3,,-1", nullptr}, {"timeleft", "#3,,1e3", nullptr}, {"timeleft", "#3,,", nullptr},
		{"timeleft", "#3", nullptr}, {"timeleft", "0,,1", nullptr},
	});

	/* unsigned values going down */
	check(uint_item, {{"forecast", "#3,,10", "20"}, {"timeleft", "#3,,0", "20"}, {"timeleft", "#3,,100", limit}});

	/* without values the answer is -1 */
	check(empty, {{"forecast", "1h,,30m", "-1"}, {"timeleft", "1h,,100", "-1"},
			{"timeleft", "1h,,0,exponential", nullptr, "exponential and power functions are always positive"}});
}

/* parameters go through the item-key parameter syntax: quotes and arrays */
TEST_F(EvalfuncTest, quoted_parameters)
{
	vrl_dc_item_t item = make_item(90, VRL_VALUE_TYPE_STR);

	store(90, VRL_VALUE_TYPE_STR, {at(-20, "a,b"), at(-10, "say \"hi\"")});

	check(item, {
		{"str", "\"a,b\",#2", "1"}, {"str", "a,b", nullptr}, {"count", "#2,\"say \\\"hi\\\"\",eq", "1"},
		{"str", "\"hi\"", "1"}, {"str", "hi\"", "1"}, {"count", "#2,\"a,b\",eq", "1"},
		{"last", "\"#2\"", "a,b"}, {"last", "\"#2", nullptr},
	});
}

/* the values come out of the shared segment: a value the cache got from a history syncer
 * without its row being read back is seen at once, and history rows of an item that the
 * cache does not hold yet are read from the database */
TEST_F(EvalfuncTest, values_come_from_the_cache_and_the_database)
{
	vrl_dc_item_t item = make_item(100, VRL_VALUE_TYPE_UINT), old = make_item(101, VRL_VALUE_TYPE_FLOAT);
	vrl_history_value_t value;
	vrl_timespec_t ts = {NOW - 1, 0};

	store(100, VRL_VALUE_TYPE_UINT, {at(-20, "1"), at(-10, "2")});
	check(item, {{"last", "", "2"}, {"sum", "#2", "3"}});

	value.ui64 = 40;
	ASSERT_EQ(SUCCEED, vrl_vc_add_value(100, VRL_VALUE_TYPE_UINT, &ts, &value));
	check(item, {{"last", "", "40"}, {"sum", "#3", "43"}, {"count", "1m", "3"}});

	/* rows only in the history table, an hour back */
	sql("insert into history (itemid,clock,ns,value) values (101," + std::to_string(NOW - 3600) + ",0,1.25),(101," +
			std::to_string(NOW - 3590) + ",0,2.75)");
	check(old, {{"avg", "#2", "2"}, {"last", "#1,3595", "1.25"}, {"count", "1h", "1"}, {"count", "3601", "2"}});
}
