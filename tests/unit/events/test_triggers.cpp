// Trigger evaluation and trigger value processing on the history road: values pushed
// through dc_add_history and written by DCsync_history flip triggers, write their rows
// and events, make them unknown with the item's error, honour dependencies in
// topological order, and leave no value in the cache that a rolled-back batch did not
// write; the messages of evaluation as a table of cases.
#include "test_triggers_util.h"

#include "cache/dbcache_local.h"
#include "events/events.h"
#include "events/trigger.h"

// Each test inserts items and triggers, loads them with sync(), pushes values stamped relative to
// now and runs vrl_test_sync_history(), or calls the evaluation functions directly. The outcome is
// read from three places: the triggers row, the cached trigger and the events rows. The helpers
// turn each of them into strings of the same layout, so one EXPECT_EQ can compare row with cache
// or check a whole event sequence. Tests that must see SQL statements or messages capture the log
// in an inner block and search the text after the capture has ended.
class TriggersTest : public TRTest
{
protected:
	void SetUp() override
	{
		TRTest::SetUp();

		// A fatal failure in the base SetUp() only returns from that function, so without this
		// check the insert below would still run on a broken fixture.
		if (HasFatalFailure())
			return;

		add_host(1, "host");
	}

	/* the events rows about a trigger: source|object|clock|ns|value in id order */
	std::vector<std::string> events_of(uint64_t objectid)
	{
		// Filtering on object and not on source keeps trigger events and internal events about the
		// same trigger in one list, so tests can check how the two kinds interleave. objectid is
		// not selected because it is the same for the whole list.
		return rows("select source,object,clock,ns,value from events where object=0 and objectid=" +
				std::to_string(objectid) + " order by eventid");
	}

	std::string trigger_row(uint64_t triggerid)
	{
		return sql_value("select concat(value,'|',state,'|',lastchange,'|',error) from triggers where triggerid=" +
				std::to_string(triggerid));
	}

	// The field order matches trigger_row(), which lets tests compare the two strings directly. A
	// trigger absent from the cache gives a text that equals no row, so the comparison fails
	// instead of dereferencing null.
	std::string cached(uint64_t triggerid)
	{
		const vrl_cached_trigger_t *trigger = cached_trigger(triggerid);

		if (nullptr == trigger)
			return "not cached";

		return std::to_string(trigger->value) + "|" + std::to_string(trigger->state) + "|" +
				std::to_string(trigger->lastchange) + "|" + trigger->error;
	}

	// Builds the string events_of() returns for one event. Object and ns are fixed at 0, so it
	// fits only events on a whole second; source 3 is passed for internal events, whose value is 1
	// for unknown and 0 for normal again.
	std::string at(int sec, int value, int source = 0)
	{
		return std::to_string(source) + "|0|" + std::to_string(sec) + "|0|" + std::to_string(value);
	}
};

TEST_F(TriggersTest, ValueOverTheThresholdFlipsToProblemAndBack)
{
	add_item(1, 1, "key");
	add_simple_trigger(1, 1, ">5");
	sync();

	vrl_test_push_uint(1, 10, now);
	ASSERT_EQ(1, vrl_test_sync_history());

	// 10>5 holds, so the row reads value 1, state 0, lastchange now and an empty error after the
	// last bar.
	EXPECT_EQ("1|0|" + std::to_string(now) + "|", trigger_row(1));
	EXPECT_EQ(trigger_row(1), cached(1));
	EXPECT_EQ(std::vector<std::string>{at(now, 1)}, events_of(1));

	/* the same value again changes nothing */
	vrl_test_push_uint(1, 11, now + 1);
	// 11 is still over 5, and a trigger of the normal type raises no second event while it stays
	// in PROBLEM.
	vrl_test_sync_history();
	EXPECT_EQ(1u, events_of(1).size());

	vrl_test_push_uint(1, 3, now + 2);
	vrl_test_sync_history();

	EXPECT_EQ("0|0|" + std::to_string(now + 2) + "|", trigger_row(1));
	EXPECT_EQ(trigger_row(1), cached(1));
	EXPECT_EQ((std::vector<std::string>{at(now, 1), at(now + 2, 0)}), events_of(1));

	/* the ids come from the identifier cache, one after the other */
	EXPECT_EQ("1", sql_value("select max(eventid)-min(eventid) from events"));
}

// 1>5 is false, so the trigger ends with value 0. The first evaluation must still set lastchange
// and leave an OK event, which gives later changes a starting point.
TEST_F(TriggersTest, NewTriggerIsWrittenWithItsFirstValueEvenOk)
{
	add_item(1, 1, "key");
	add_simple_trigger(1, 1, ">5");
	sync();

	vrl_test_push_uint(1, 1, now);
	vrl_test_sync_history();

	EXPECT_EQ("0|0|" + std::to_string(now) + "|", trigger_row(1));
	EXPECT_EQ(std::vector<std::string>{at(now, 0)}, events_of(1));
}

TEST_F(TriggersTest, NotSupportedItemMakesItsTriggersUnknownWithItsError)
{
	add_item(1, 1, "key");
	// Opposite conditions on one item: the value 10 makes trigger 1 a problem and leaves trigger 2
	// OK, so the error is seen arriving on both trigger values.
	add_simple_trigger(1, 1, ">5");
	add_simple_trigger(2, 1, "<5");
	sync();

	vrl_test_push_uint(1, 10, now);
	vrl_test_sync_history();

	// An unsupported item brings an error and no value. The triggers therefore keep their value
	// and lastchange, which is why the rows below still show now and not now + 1.
	vrl_test_push_notsupported(1, "Cannot read the counter.", now + 1);
	vrl_test_sync_history();

	/* the value stays, the state and the error change, one internal event each */
	EXPECT_EQ("1|1|" + std::to_string(now) + "|Cannot read the counter.", trigger_row(1));
	EXPECT_EQ("0|1|" + std::to_string(now) + "|Cannot read the counter.", trigger_row(2));
	EXPECT_EQ(trigger_row(1), cached(1));
	EXPECT_EQ((std::vector<std::string>{at(now, 1), at(now + 1, 1, 3)}), events_of(1));
	EXPECT_EQ((std::vector<std::string>{at(now, 0), at(now + 1, 1, 3)}), events_of(2));

	/* a value again: back to normal with an internal event; a new value first gives its
	 * trigger event, then the internal one */
	vrl_test_push_uint(1, 1, now + 2);
	vrl_test_sync_history();

	// The value 1 swaps both results: trigger 1 goes to 0 and trigger 2 to 1. The error is cleared
	// and lastchange moves to now + 2 because the value itself changed.
	EXPECT_EQ("0|0|" + std::to_string(now + 2) + "|", trigger_row(1));
	EXPECT_EQ((std::vector<std::string>{at(now, 1), at(now + 1, 1, 3), at(now + 2, 0), at(now + 2, 0, 3)}),
			events_of(1));
	EXPECT_EQ((std::vector<std::string>{at(now, 0), at(now + 1, 1, 3), at(now + 2, 1), at(now + 2, 0, 3)}),
			events_of(2));
}

// Trigger 1 has the multiple type and trigger 2 the normal one, and both get the same values 10,
// 11 and 12. That gives three problem events against one, so the type alone makes the difference.
TEST_F(TriggersTest, MultipleProblemTriggerRaisesAnEventForEveryProblemValue)
{
	add_item(1, 1, "key");
	add_simple_trigger(1, 1, ">5", "last", "0", 2, TRIGGER_TYPE_MULTIPLE_TRUE);
	add_item(2, 1, "key2");
	add_simple_trigger(2, 2, ">5");
	sync();

	for (int i = 0; i < 3; i++)
	{
		vrl_test_push_uint(1, 10 + i, now + i);
		vrl_test_push_uint(2, 10 + i, now + i);
		vrl_test_sync_history();
	}

	vrl_test_push_uint(1, 0, now + 3);
	vrl_test_sync_history();

	EXPECT_EQ((std::vector<std::string>{at(now, 1), at(now + 1, 1), at(now + 2, 1), at(now + 3, 0)}),
			events_of(1));
	EXPECT_EQ(std::vector<std::string>{at(now, 1)}, events_of(2));
	EXPECT_EQ("0|0|" + std::to_string(now + 3) + "|", trigger_row(1));
}

TEST_F(TriggersTest, RepeatedProblemUpdatesOnlyTheLastChange)
{
	vrl_dc_trigger_t trigger;
	char *sql_text = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	add_item(1, 1, "key");
	add_simple_trigger(1, 1, ">5", "last", "0", 2, TRIGGER_TYPE_MULTIPLE_TRUE);
	sync();

	// The copy is filled by hand so that process_trigger() can be checked without evaluation. Its
	// strings are literals and not heap memory, so the test does not pass it to DCclean_trigger().
	memset(&trigger, 0, sizeof(trigger));
	trigger.triggerid = 1;
	trigger.description = (char *)"d";
	trigger.expression_orig = (char *)"{1}>5";
	trigger.error = (char *)"";
	trigger.timespec = {now, 0};
	trigger.lastchange = now - 10;
	trigger.value = VRL_TRIGGER_VALUE_PROBLEM;
	trigger.type = TRIGGER_TYPE_MULTIPLE_TRUE;
	// Old and new value are both PROBLEM, so value has no place in the update. Only lastchange
	// moves, from now - 10 to the time in timespec.
	trigger.new_value = VRL_TRIGGER_VALUE_PROBLEM;

	DBbegin();
	EXPECT_EQ(SUCCEED, process_trigger(&sql_text, &sql_alloc, &sql_offset, &trigger));
	EXPECT_EQ("update triggers set lastchange=" + std::to_string(now) + " where triggerid=1", sql_text);

	/* an error longer than a row keeps goes to the database cut, to the cache whole */
	std::string error(200, 'e');

	trigger.type = TRIGGER_TYPE_NORMAL;
	trigger.new_value = VRL_TRIGGER_VALUE_UNKNOWN;
	trigger.new_error = (char *)error.c_str();
	// Going back to offset 0 reuses the buffer from the first call. Without it the second
	// statement would be appended and the comparison would see both.
	sql_offset = 0;
	EXPECT_EQ(SUCCEED, process_trigger(&sql_text, &sql_alloc, &sql_offset, &trigger));
	// Going unknown touches state and error only. Value and lastchange stay out of the statement,
	// and of the 200 characters 128 are written.
	EXPECT_EQ("update triggers set state=1,error='" + std::string(128, 'e') + "' where triggerid=1", sql_text);
	EXPECT_EQ(error, cached_trigger(1)->error);

	DBrollback();
	vrl_free(sql_text);

	// Events left by the two direct calls are processed in a transaction of their own and rolled
	// back, so they do not stay in the database.
	DBbegin();
	process_events();
	DBrollback();
}

TEST_F(TriggersTest, DependentTriggerWaitsForItsMasterInTopologicalOrder)
{
	add_item(1, 1, "master");
	add_item(2, 1, "dependent");

	/* the master has the greater id: trigger-id order would decide the dependant first */
	add_simple_trigger(20, 1, ">5");
	add_simple_trigger(10, 2, ">5");
	// The first argument is the dependent trigger and the second its master: 10 waits for 20.
	add_dependency(10, 20);
	sync();

	// The lower topoindex is decided first, so trigger 20 comes before trigger 10 in spite of its
	// greater id.
	ASSERT_LT(cached_trigger(20)->topoindex, cached_trigger(10)->topoindex);

	vrl_test_push_uint(1, 1, now);
	vrl_test_push_uint(2, 1, now);
	vrl_test_sync_history();

	/* both in one batch: the master goes to PROBLEM first and holds the dependant */
	vrl_test_push_uint(1, 10, now + 1);
	vrl_test_push_uint(2, 10, now + 1);
	vrl_test_sync_history();

	EXPECT_EQ("1|0|" + std::to_string(now + 1) + "|", trigger_row(20));
	// Its own value 10 is over 5, yet the row still carries the OK and the time of the first
	// batch.
	EXPECT_EQ("0|0|" + std::to_string(now) + "|", trigger_row(10));

	/* while the master is in PROBLEM nothing of the dependant changes, not even its state */
	vrl_test_push_notsupported(2, "gone", now + 2);
	vrl_test_sync_history();
	EXPECT_EQ("0|0|" + std::to_string(now) + "|", trigger_row(10));
	EXPECT_EQ(1u, events_of(10).size());

	/* the master back to OK: the dependant follows its own values again */
	vrl_test_push_uint(1, 1, now + 3);
	vrl_test_push_uint(2, 10, now + 3);
	vrl_test_sync_history();

	// Both values are in one batch again: the master is set to OK first, and that releases the
	// dependant in the same run. Its events show nothing between now and now + 3.
	EXPECT_EQ("0|0|" + std::to_string(now + 3) + "|", trigger_row(20));
	EXPECT_EQ("1|0|" + std::to_string(now + 3) + "|", trigger_row(10));
	EXPECT_EQ((std::vector<std::string>{at(now, 0), at(now + 3, 1)}), events_of(10));
}

TEST_F(TriggersTest, DependencyCycleIsReportedAndHoldsNothing)
{
	add_item(1, 1, "a");
	add_item(2, 1, "b");
	add_simple_trigger(1, 1, ">5");
	add_simple_trigger(2, 2, ">5");
	add_dependency(1, 2);
	add_dependency(2, 1);

	std::string log;

	{
		// The capture covers both sync() and the history run, so the message is found whichever of
		// them logs it. The text is copied out before the capture ends.
		vrl_test_log_capture capture(VRL_LOG_LEVEL_CRIT);

		sync();
		vrl_test_push_uint(1, 10, now);
		vrl_test_sync_history();
		log = capture.text();
	}

	EXPECT_NE(std::string::npos, log.find("recursive trigger dependency is too deep (triggerid:")) << log;
	// Trigger 1 depends on trigger 2 and the other way round, but the value 10 still turns it into
	// a problem.
	EXPECT_EQ("1|0|" + std::to_string(now) + "|", trigger_row(1));
}

TEST_F(TriggersTest, RolledBackBatchLeavesNoTriggerValueInTheCache)
{
	add_item(1, 1, "key");
	add_simple_trigger(1, 1, ">5");
	sync();

	vrl_test_push_uint(1, 1, now);
	vrl_test_sync_history();

	/* the next event id is taken already: the batch's insert fails, the transaction rolls back */
	uint64_t next = std::stoull(sql_value("select max(eventid) from events")) + 1;

	sql("insert into events (eventid,source,object,objectid,clock,value) values (" + std::to_string(next) +
			",0,0,999,1,0)");

	vrl_test_push_uint(1, 10, now + 1);

	{
		vrl_test_log_capture capture(VRL_LOG_LEVEL_CRIT);
		vrl_test_sync_history();
	}

	EXPECT_EQ("0|0|" + std::to_string(now) + "|", trigger_row(1));
	// A cache that had kept PROBLEM from the lost batch would take the value 11 below for a
	// repeated problem, and no event would ever be written for it.
	EXPECT_EQ(trigger_row(1), cached(1));

	/* so the next value raises the event the lost batch could not write */
	vrl_test_push_uint(1, 11, now + 2);
	vrl_test_sync_history();

	EXPECT_EQ("1|0|" + std::to_string(now + 2) + "|", trigger_row(1));
	EXPECT_EQ(trigger_row(1), cached(1));
	// There is no entry for now + 1: the lost batch left no event, and the change is dated by the
	// value that was finally written.
	EXPECT_EQ((std::vector<std::string>{at(now, 0), at(now + 2, 1)}), events_of(1));
}

TEST_F(TriggersTest, EventsOfABatchAreInsertedInOneStatementInsideTheTransaction)
{
	const int triggers = 50;

	for (int i = 1; i <= triggers; i++)
	{
		add_item((uint64_t)i, 1, "key" + std::to_string(i));
		add_simple_trigger((uint64_t)i, (uint64_t)i, ">5");
	}

	sync();

	for (int i = 1; i <= triggers; i++)
		vrl_test_push_uint((uint64_t)i, 10, now);

	std::string log;

	{
		vrl_test_log_capture capture(VRL_LOG_LEVEL_DEBUG);

		vrl_test_sync_history();
		log = capture.text();
	}

	size_t inserts = 0, pos = 0;

	// Each hit is counted and pos moves one character past its start; without that step find()
	// would return the same place forever.
	while (std::string::npos != (pos = log.find("[insert into events ", pos)))
	{
		inserts++;
		pos++;
	}

	EXPECT_EQ(1u, inserts);
	// txnlev:1 in the logged query shows that the insert ran while a transaction was open.
	EXPECT_NE(std::string::npos, log.find("query [txnlev:1] [insert into events "));
	EXPECT_EQ(std::to_string(triggers), sql_value("select count(*) from events where value=1"));
	// 50 events with ids in one unbroken run differ by 49 between first and last.
	EXPECT_EQ(std::to_string(triggers - 1), sql_value("select max(eventid)-min(eventid) from events"));
}

TEST_F(TriggersTest, TriggersThatChangeAlikeShareOneStatementAndKeepTheirRows)
{
	for (int i = 1; i <= 6; i++)
	{
		add_item((uint64_t)i, 1, "key" + std::to_string(i));
		add_simple_trigger((uint64_t)i, (uint64_t)i, ">5");
	}

	sync();

	/* 1-4 become problems at one time, 5 a second earlier, 6 is written with its first ok */
	for (int i = 1; i <= 4; i++)
		vrl_test_push_uint((uint64_t)i, 10, now);

	vrl_test_push_uint(5, 10, now - 1);
	vrl_test_push_uint(6, 1, now);

	std::string log;

	{
		vrl_test_log_capture capture(VRL_LOG_LEVEL_DEBUG);

		vrl_test_sync_history();
		log = capture.text();
	}

	size_t updates = 0;

	for (size_t pos = 0; std::string::npos != (pos = log.find("update triggers set ", pos)); pos++)
		updates++;

	// Six triggers need three statements: one for 1 to 4, which share value and time, one for 5
	// because its lastchange differs, and one for 6 because its value does.
	EXPECT_EQ(3u, updates);

	for (int i = 1; i <= 4; i++)
		EXPECT_EQ("1|0|" + std::to_string(now) + "|", trigger_row((uint64_t)i)) << "trigger " << i;

	EXPECT_EQ("1|0|" + std::to_string(now - 1) + "|", trigger_row(5));
	EXPECT_EQ("0|0|" + std::to_string(now) + "|", trigger_row(6));
	EXPECT_EQ(std::vector<std::string>{at(now - 1, 1)}, events_of(5));
}

/* what evaluation decides for one trigger: the value, or unknown with the error */
struct eval_case
{
	uint64_t triggerid;
	int value;
	// nullptr means that no error may be set; otherwise the message must begin with this text.
	const char *error;
};

TEST_F(TriggersTest, EvaluationDecidesValuesAndWordsItsErrors)
{
	// The last argument 1 disables host 2, and likewise item 2 below. Item 5 has value type 0 to
	// hold the floating-point value -1.
	add_host(2, "off", 1);
	add_item(1, 1, "k1");
	add_item(2, 1, "k2", 3, 1);
	add_item(3, 2, "k3");
	add_item(4, 1, "k4");
	add_item(5, 1, "f5", 0);
	sql("update items set state=1,error='no such counter' where itemid=4;"
			"insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$LIMIT}','5m'),(2,1,'{$WORD}','abc'),"
			"(3,1,'{$CTX:\"x\"}','7');"
			"insert into globalmacro (globalmacroid,macro,value) values (1,'{$G}','9'),(2,'{$CTX}','1')");

	// Only item 1 (value 10) and item 5 (value -1) receive data. add_function() takes the function
	// id, the item id and the trigger id in that order.
	add_simple_trigger(1, 1, ">5");
	add_simple_trigger(2, 2, ">0");
	add_simple_trigger(3, 3, ">0");
	add_simple_trigger(4, 4, ">0");
	add_trigger(5, "{5}>{$NOPE}");
	add_function(5, 1, 5);
	add_trigger(6, "{6}>{$WORD}");
	add_function(6, 1, 6);
	// True only if all macros resolve: 5m counts as 300, so 10<300 holds where 10<5 would not,
	// {$CTX:"x"} takes the host value 7, and {$CTX:y} has no entry of its own and falls back to
	// the global 1.
	add_trigger(7, "{7}<{$LIMIT} and {$G}=9 and {$CTX:\"x\"}=7 and {$CTX:y}=1");
	add_function(7, 1, 7);
	add_trigger(8, "{999}>0");
	add_trigger(9, "1+1=2");
	// These three need no item. 1+1=2 yields 1, while a bare number is a problem unless it is
	// close enough to zero: 0.0000005 still counts as zero, 0.000001 does not.
	add_trigger(10, "0.0000005");
	add_trigger(11, "0.000001");
	// The item value is itself negative, so this is minus -1, that is 1>0.
	add_trigger(12, "-{12}>0");
	add_function(12, 5, 12);
	add_trigger(13, "{TRIGGER.VALUE}=0");
	// The constant 1 would make the whole condition true, but a function on a disabled item still
	// makes the trigger unknown.
	add_trigger(14, "{14}>0 or 1");
	add_function(14, 2, 14);
	// #3 asks for the third latest value and item 1 has just one.
	add_simple_trigger(15, 1, ">0", "last", "#3");
	add_trigger(16, "{16}>");
	add_function(16, 1, 16);
	add_trigger(17, "{17");
	// 10+10=20 with two functions of one trigger. Function id 19 is used up here, so there is no
	// trigger 19 and the table below skips it.
	add_trigger(18, "{18}+{19}=20");
	add_function(18, 1, 18);
	add_function(19, 1, 18);
	add_simple_trigger(20, 1, ">0", "nosuch", "");
	sync();

	vrl_test_push_uint(1, 10, now);
	vrl_test_push_dbl(5, -1, now);
	vrl_test_sync_history();

	std::vector<eval_case> cases = {
		{1, VRL_TRIGGER_VALUE_PROBLEM, nullptr},
		{2, VRL_TRIGGER_VALUE_UNKNOWN, "Cannot evaluate function \"host:k2.last(0)\": item is disabled."},
		{3, VRL_TRIGGER_VALUE_UNKNOWN, "Cannot evaluate function \"off:k3.last(0)\": item belongs to a disabled host."},
		{4, VRL_TRIGGER_VALUE_UNKNOWN, "Cannot evaluate function \"host:k4.last(0)\": item is not supported."},
		{5, VRL_TRIGGER_VALUE_UNKNOWN, "Invalid expression [{5}>{$NOPE}]"},
		{6, VRL_TRIGGER_VALUE_UNKNOWN, "Macro '{$WORD}' value is not numeric"},
		{7, VRL_TRIGGER_VALUE_PROBLEM, nullptr},
		{8, VRL_TRIGGER_VALUE_UNKNOWN, "Cannot obtain function and item for functionid: 999"},
		{9, VRL_TRIGGER_VALUE_PROBLEM, nullptr},
		{10, VRL_TRIGGER_VALUE_OK, nullptr},
		{11, VRL_TRIGGER_VALUE_PROBLEM, nullptr},
		{12, VRL_TRIGGER_VALUE_PROBLEM, nullptr},
		{13, VRL_TRIGGER_VALUE_PROBLEM, nullptr},
		{14, VRL_TRIGGER_VALUE_UNKNOWN, "Cannot evaluate function \"host:k2.last(0)\": item is disabled."},
		{15, VRL_TRIGGER_VALUE_UNKNOWN, "Cannot evaluate function \"host:k1.last(#3)\""},
		{16, VRL_TRIGGER_VALUE_UNKNOWN, "Cannot evaluate expression: unexpected end of expression."},
		{17, VRL_TRIGGER_VALUE_UNKNOWN, "Invalid expression [{17]"},
		{18, VRL_TRIGGER_VALUE_PROBLEM, nullptr},
		{20, VRL_TRIGGER_VALUE_UNKNOWN, "Cannot evaluate function \"host:k1.nosuch()\""},
	};

	std::vector<uint64_t> ids;

	for (const auto &c : cases)
		ids.push_back(c.triggerid);

	std::vector<vrl_dc_trigger_t *> copies = evaluate(ids, now);

	// Results are matched to cases by index, so the sizes must agree before the loop reads
	// copies[i].
	ASSERT_EQ(cases.size(), copies.size());

	for (size_t i = 0; i < cases.size(); i++)
	{
		const vrl_dc_trigger_t *trigger = copies[i];

		EXPECT_EQ(cases[i].value, trigger->new_value) << "trigger " << trigger->triggerid << " error:" <<
				VRL_NULL2STR(trigger->new_error);

		if (nullptr == cases[i].error)
		{
			EXPECT_EQ(nullptr, trigger->new_error) << "trigger " << trigger->triggerid;
		}
		else
		{
			std::string error = VRL_NULL2EMPTY_STR(trigger->new_error);

			// Position 0 makes this a prefix check, which leaves the rest of a longer message
			// open.
			EXPECT_EQ(0u, error.find(cases[i].error)) << "trigger " << trigger->triggerid << " error:" << error;
		}

		EXPECT_EQ(nullptr, trigger->expression);
	}

	free_copies(copies);
}

TEST_F(TriggersTest, TwoTriggersOfOneItemCopyItOnceAndEvaluateAtTheirOwnTimes)
{
	add_item(1, 1, "key");
	add_simple_trigger(1, 1, ">5");
	add_simple_trigger(2, 1, ">5");
	sync();

	vrl_test_push_uint(1, 1, now);
	vrl_test_push_uint(1, 10, now + 5);
	vrl_test_sync_history();
	// Both values are in the history before anything is evaluated, so the results below depend
	// only on the time asked for: at now + 1 the last value is 1, at now + 5 it is 10.
	vrl_test_sync_history();

	std::vector<vrl_dc_trigger_t *> copies = evaluate({1}, now + 1);
	std::vector<vrl_dc_trigger_t *> later = evaluate({2}, now + 5);

	EXPECT_EQ(VRL_TRIGGER_VALUE_OK, copies[0]->new_value);
	EXPECT_EQ(VRL_TRIGGER_VALUE_PROBLEM, later[0]->new_value);
	free_copies(copies);
	free_copies(later);

	/* in one batch: the item is looked up once for both functions */
	vrl_vector_ptr_t batch;
	vrl_dc_trigger_t t[2];
	uint64_t ids[2] = {1, 2};
	int errcodes[2];

	// evaluate() takes one time for all its triggers, so a batch with two different times has to
	// be put together by hand.
	DCconfig_get_triggers_by_triggerids(t, ids, errcodes, 2);
	t[0].timespec = {now + 1, 0};
	t[1].timespec = {now + 5, 0};
	vrl_vector_ptr_create(&batch);
	vrl_vector_ptr_append(&batch, &t[0]);
	vrl_vector_ptr_append(&batch, &t[1]);

	std::string log;

	{
		vrl_test_log_capture capture(VRL_LOG_LEVEL_DEBUG);
		evaluate_expressions(&batch);
		log = capture.text();
	}

	EXPECT_EQ(VRL_TRIGGER_VALUE_OK, t[0].new_value);
	EXPECT_EQ(VRL_TRIGGER_VALUE_PROBLEM, t[1].new_value);
	EXPECT_NE(std::string::npos, log.find("In vrl_evaluate_item_functions() ifuncs_num:1")) << log;

	// The vector holds only pointers into t, so it is destroyed on its own and each trigger is
	// cleaned separately.
	vrl_vector_ptr_destroy(&batch);
	DCclean_trigger(&t[0]);
	DCclean_trigger(&t[1]);
}

TEST_F(TriggersTest, FunctionReferencesSkipUserMacros)
{
	uint64_t functionid = 0;
	const char *end = nullptr;
	// Counted as references are 12, 13 and 14. The {7} sits inside a user macro, {x} is not a
	// number, and {15 has no closing brace.
	const char *expression = "{$M:\"{7}\"}+{12}>{x}{13}+{{14}}+{15";

	ASSERT_EQ(SUCCEED, get_N_functionid(expression, 1, &functionid, &end));
	EXPECT_EQ(12u, functionid);
	// end points just behind the closing brace of the reference found, so a caller can go on from
	// there; nullptr is accepted when that is not needed.
	EXPECT_STREQ(">{x}{13}+{{14}}+{15", end);
	ASSERT_EQ(SUCCEED, get_N_functionid(expression, 3, &functionid, nullptr));
	// The inner braces of {{14}} form the third reference, and the extra outer pair does not hide
	// it.
	EXPECT_EQ(14u, functionid);
	EXPECT_EQ(FAIL, get_N_functionid(expression, 4, &functionid, nullptr));

	vrl_vector_uint64_t ids;

	vrl_vector_uint64_create(&ids);
	get_functionids(&ids, "{3}+{1}+{3}+{$X}");
	// The repeated {3} is kept once, {$X} is left out, and the ids come back in ascending order
	// and not in the order of the text.
	ASSERT_EQ(2, ids.values_num);
	EXPECT_EQ(1u, ids.values[0]);
	EXPECT_EQ(3u, ids.values[1]);
	vrl_vector_uint64_destroy(&ids);
}
