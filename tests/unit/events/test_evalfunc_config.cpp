// Trigger functions that read the configuration cache synchronised from the test
// database: nodata and the times since which data is expected, global regular
// expressions of regexp, iregexp and logeventid, user macros in function parameters,
// and the function macros of notifications with their formatting.
#include "test_evalfunc_util.h"

#include "events/evalfunc.h"

namespace
{
const int NOW = EF_NOW;

ef_value at(int sec, const std::string &value)
{
	return ef_value{sec, 0, value};
}
}

/* nodata: the real clock, the item's creation and the host's and item's state */
TEST_F(EvalfuncTest, nodata)
{
	time_t now = time(nullptr);

	set_cache_clock(now);
	add_host(1, "Host A");
	add_host(2, "Host B");
	sql("update hosts set status=1 where hostid=2");
	add_item(200, 1, "old", VRL_VALUE_TYPE_UINT);
	add_item(203, 1, "disabled", VRL_VALUE_TYPE_UINT);
	sql("update items set status=1 where itemid=203");
	add_item(204, 2, "on.disabled.host", VRL_VALUE_TYPE_UINT);
	sync_configuration(now - 1000);

	/* an item made a minute ago */
	add_item(201, 1, "new", VRL_VALUE_TYPE_UINT);
	sync_configuration(now - 60);

	vrl_dc_item_t old_item = make_item(200, VRL_VALUE_TYPE_UINT), new_item = make_item(201, VRL_VALUE_TYPE_UINT);

	/* the moment given to the function does not count */
	check(old_item, {{"nodata", "5m", "1"}, {"nodata", "300", "1"}, {"nodata", "5m", "1"}}, NOW);
	check(new_item, {{"nodata", "5m", nullptr, "item does not have enough data after server start or item creation"},
			{"nodata", "30", "1"}}, NOW);

	store(200, VRL_VALUE_TYPE_UINT, {at((int)now - 10, "1")});
	check(old_item, {{"nodata", "5m", "0"}, {"nodata", "15", "0"}, {"nodata", "5", "1"}}, NOW);

	const char *missing = "item does not exist, is disabled or belongs to a disabled host";

	check(make_item(999, VRL_VALUE_TYPE_UINT), {"nodata", "5m", nullptr, missing});
	check(make_item(203, VRL_VALUE_TYPE_UINT), {"nodata", "5m", nullptr, missing});
	check(make_item(204, VRL_VALUE_TYPE_UINT), {"nodata", "5m", nullptr, missing});

	check(old_item, {
		{"nodata", "5m,1", nullptr, "too many parameters"}, {"nodata", "5m,", nullptr, "too many parameters"},
		{"nodata", "x", nullptr, "invalid first parameter"}, {"nodata", "", nullptr, "invalid first parameter"},
		{"nodata", "#5", nullptr, ""}, {"nodata", "1y", nullptr, "invalid first parameter"},
	});
}

/* "@name" patterns of regexp, iregexp and logeventid name sets of global expressions */
TEST_F(EvalfuncTest, global_regular_expressions)
{
	sql("insert into regexps (regexpid,name) values (1,'Disk errors'),(2,'Any'),(3,'Ids');"
			"insert into expressions (expressionid,regexpid,expression,expression_type,exp_delimiter,"
			"case_sensitive) values (1,1,'disk',0,',',1),(2,1,'^ok',4,',',0),(3,2,'foo,DISK',1,',',0),"
			"(4,3,'^46[0-9]{2}$',3,',',1)");
	sync_configuration(NOW - 1000);

	vrl_dc_item_t item = make_item(300, VRL_VALUE_TYPE_STR), log_item = make_item(301, VRL_VALUE_TYPE_LOG);
	ef_value v = at(NOW - 10, "logon failed");

	v.logeventid = 4625;
	store(300, VRL_VALUE_TYPE_STR, {at(NOW - 30, "error: disk full"), at(NOW - 20, "ok disk"), at(NOW - 10, "DISK error")});
	store(301, VRL_VALUE_TYPE_LOG, {v});

	const char *missing = "global regular expression \"Missing\" does not exist";

	check(item, {
		/* every expression of the set must hold, each by its own case rule */
		{"regexp", "@Disk errors,#3", "1"}, {"regexp", "@Disk errors,#2", "0"}, {"regexp", "@Disk errors", "0"},
		{"iregexp", "@Disk errors,#2", "0"}, {"regexp", "@Any", "1"}, {"iregexp", "@Any", "1"},
		{"regexp", "@Missing", nullptr, missing}, {"iregexp", "@Missing,#3", nullptr, missing},
		{"regexp", "@", nullptr, "global regular expression \"\" does not exist"},
		{"regexp", "@disk errors", nullptr, "global regular expression \"disk errors\" does not exist"},
		/* str takes the pattern as it is */
		{"str", "@Missing", "0"}, {"str", "@Any", "0"},
	});
	check(log_item, {{"logeventid", "@Ids", "1"}, {"logeventid", "@Missing", nullptr, missing}});
}

/* user macros of the item's host (then its templates, then global ones) in parameters */
TEST_F(EvalfuncTest, user_macros_in_parameters)
{
	add_host(1, "Host A");
	add_host(2, "Host B");
	sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$PERIOD}','#3'),"
			"(2,1,'{$SHIFT}','15'),(3,1,'{$PCT:\"high\"}','90'),(4,1,'{$BAD}','abc'),(5,1,'{$FIT}','linear');"
			"insert into globalmacro (globalmacroid,macro,value) values (1,'{$PERIOD}','#1'),(2,'{$LIMIT}','3'),"
			"(3,'{$PATTERN}','disk'),(4,'{$MASK}','6')");
	sync_configuration(NOW - 1000);

	vrl_dc_item_t item = make_item(400, VRL_VALUE_TYPE_UINT, 1), other = make_item(401, VRL_VALUE_TYPE_UINT, 2),
			str_item = make_item(402, VRL_VALUE_TYPE_STR, 2);
	std::vector<ef_value> values;

	for (int i = 1; i <= 5; i++)
		values.push_back(at(NOW - 60 + i * 10, std::to_string(i)));

	store(400, VRL_VALUE_TYPE_UINT, values);
	store(401, VRL_VALUE_TYPE_UINT, values);
	store(402, VRL_VALUE_TYPE_STR, {at(NOW - 20, "disk full"), at(NOW - 10, "fine")});

	check(item, {
		{"avg", "{$PERIOD}", "4"}, {"avg", "{$PERIOD},{$SHIFT}", "3"}, {"count", "#5,{$LIMIT},gt", "2"},
		{"percentile", "#5,,{$PCT:\"high\"}", "5"}, {"percentile", "#5,,{$PCT}", nullptr, "invalid third parameter"},
		{"band", "#1,{$MASK}", "4"}, {"forecast", "#5,,0,{$FIT}", "6"},
		{"avg", "{$NOPE}", nullptr}, {"avg", "{$BAD}", nullptr}, {"avg", "\"{$PERIOD}\"", "4"},
	});

	/* another host: the global value */
	check(other, {{"avg", "{$PERIOD}", "5"}, {"avg", "{$SHIFT}", nullptr}});
	check(str_item, {{"str", "{$PATTERN},#2", "1"}, {"str", "{$PATTERN}", "0"}});
}

/* {host:key.function(parameters)}: the item by host and key, the value formatted */
TEST_F(EvalfuncTest, macro_functions)
{
	time_t now = time(nullptr);
	char value[MAX_BUFFER_LEN];

	set_cache_clock(now);
	sql("insert into valuemaps (valuemapid,name) values (1,'State');"
			"insert into mappings (mappingid,valuemapid,value,newvalue) values (1,1,'0','Down'),(2,1,'1','Up')");
	add_host(10, "Web server");
	add_item(500, 10, "net.in", VRL_VALUE_TYPE_FLOAT, "B");
	add_item(501, 10, "status", VRL_VALUE_TYPE_UINT, "", 1);
	add_item(502, 10, "version", VRL_VALUE_TYPE_STR, "B");
	add_item(503, 10, "disk.used", VRL_VALUE_TYPE_FLOAT, "B");
	add_item(504, 10, "mem.used", VRL_VALUE_TYPE_UINT, "B");
	sync_configuration(now - 1000);

	int base = (int)now - 20;

	store(500, VRL_VALUE_TYPE_FLOAT, {at((int)now - 20, "1024"), at((int)now - 10, "2048")});
	store(501, VRL_VALUE_TYPE_UINT, {at((int)now - 20, "0"), at((int)now - 10, "1")});
	store(502, VRL_VALUE_TYPE_STR, {at((int)now - 10, "1.50")});
	store(503, VRL_VALUE_TYPE_FLOAT, {at(base, "0"), at(base + 10, "10")});
	store(504, VRL_VALUE_TYPE_UINT, {at((int)now - 20, "1536"), at((int)now - 10, "1024")});

	struct
	{
		const char *key;
		const char *function;
		const char *parameters;
		const char *value;
	}
	cases[] = {
		/* last and prev: value map, then units */
		{"net.in", "last", "", "2 KB"}, {"net.in", "prev", "", "1 KB"}, {"status", "last", "", "Up (1)"},
		{"status", "prev", "", "Down (0)"}, {"version", "last", "", "1.50"}, {"mem.used", "last", "", "1 KB"},
		/* the numeric aggregates: units */
		{"net.in", "avg", "#2", "1.5 KB"}, {"net.in", "min", "#2", "1 KB"}, {"net.in", "max", "#2", "2 KB"},
		{"net.in", "sum", "#2", "3 KB"}, {"net.in", "delta", "#2", "1 KB"}, {"net.in", "change", "", "1 KB"},
		{"net.in", "abschange", "", "1 KB"}, {"net.in", "percentile", "#2,,100", "2 KB"},
		{"mem.used", "change", "", "-512 B"}, {"mem.used", "avg", "#2", "1.25 KB"},
		{"status", "sum", "#2", "1"},
		/* the others: as the function gives them */
		{"net.in", "count", "#2", "2"}, {"net.in", "diff", "", "1"}, {"status", "band", "#1,1", "1"},
		{"version", "strlen", "", "4"}, {"version", "count", "#1", "1"},
		{"net.in", "now", "", nullptr},
		/* unknown items and failing functions */
		{"nope", "last", "", nullptr}, {"net.in", "last", "#5", nullptr}, {"net.in", "foo", "", nullptr},
	};

	for (const auto &c : cases)
	{
		int ret = evaluate_macro_function(value, "Web server", c.key, c.function, c.parameters);
		std::string call = std::string(c.key) + "." + c.function + "(" + c.parameters + ")";

		if (0 == strcmp(c.function, "now"))
		{
			EXPECT_EQ(SUCCEED, ret) << call;
			EXPECT_LE(now, atol(value)) << call;
		}
		else if (nullptr != c.value)
		{
			EXPECT_EQ(SUCCEED, ret) << call;
			EXPECT_STREQ(c.value, value) << call;
		}
		else
			EXPECT_EQ(FAIL, ret) << call;
	}

	EXPECT_EQ(FAIL, evaluate_macro_function(value, "Other host", "net.in", "last", ""));

	/* timeleft is shown as a duration: the line grows one byte a second */
	bool checked = false;

	for (int attempt = 0; attempt < 5 && !checked; attempt++)
	{
		time_t t0 = time(nullptr);
		std::string threshold = std::to_string((int)(t0 - base) + 3600);
		int ret = evaluate_macro_function(value, "Web server", "disk.used", "timeleft",
				("#2,," + threshold).c_str());

		if (time(nullptr) != t0)
			continue;

		EXPECT_EQ(SUCCEED, ret);
		EXPECT_STREQ("1h", value);
		checked = true;
	}

	EXPECT_TRUE(checked);

	vrl_test_log_capture log;

	EXPECT_EQ(FAIL, evaluate_macro_function(value, "Web server", "nope", "last", "#1"));
	EXPECT_NE(std::string::npos, log.text().find("cannot evaluate function \"Web server:nope.last(#1)\": item does "
			"not exist"));
}
