// Action conditions and action matching: every condition type of trigger, discovery,
// auto-registration and internal events against rows of a real database, the and/or
// groups in condition-id order whatever order the conditions come in, formulas with their
// padded references and the broken formula that is no match, and the escalation rows of a
// batch: problem rows for matching events, one recovery row per running escalation.
#include "test_actions_util.h"

#include "cache/dbconfig.h"

#include <algorithm>
#include <map>
#include <tuple>

// Checks which events an action's conditions accept and which escalation rows follow. The fixture
// fills a real database with two hosts, a template and triggers linked to them, and each test adds
// what else it needs. Some tests pass a hand-made event straight to check_action_condition() or
// check_action_conditions() and look at the result or the logged warnings. The others store
// actions, call sync(), send events through process_events() and read the escalations table back.
// Actions added after SetUp() need another sync() before a batch is sent.
class ActionsTest : public ACTest
{
protected:
	void SetUp() override
	{
		ACTest::SetUp();

		// A fatal assertion in the base SetUp() only returns from that function, so without this
		// check the inserts below would still run on a fixture that failed to start.
		if (HasFatalFailure())
			return;

		add_host(1, "alpha");
		add_host(2, "beta");
		sql("insert into hosts (hostid,host,name,status) values (100,'Template OS','Template OS',3)");
		add_item(1, 1, "load", 0);
		add_item(2, 2, "disk", 3);
		// The template's own item, which carries the function of template trigger 50. Item 1 on
		// alpha is made its child on the next line, so an event about the item itself can be
		// traced to template 100.
		sql("insert into items (itemid,hostid,type,key_,name,delay,value_type) values (100,100,2,'load','load',0,0)");
		sql("update items set templateid=100 where itemid=1");

		/* trigger 5 on alpha, made from template trigger 50; trigger 6 over both hosts */
		add_trigger(50, "{50}>0", 4, 0, "template load");
		add_function(50, 100, 50);
		add_trigger(5, "{5}>0", 4, 0, "Load on {HOST.HOST}");
		add_function(5, 1, 5);
		// Trigger 5 gets a template parent and trigger 6 gets none. Trigger 6 also uses item 1,
		// which is a child of a template item, yet its template cases expect no match: the
		// trigger's own link counts, not that of its items.
		sql("update triggers set templateid=50 where triggerid=5");
		add_trigger(6, "{61}>0 and {62}>0", 2);
		// One function on an item of each host is what puts trigger 6 on both alpha and beta, and
		// through them in both groups.
		add_function(61, 1, 6);
		add_function(62, 2, 6);

		add_group(10, "Group A", {1});
		add_group(20, "Group B", {2});
		// Both applications hold item 1, so an application condition has two names to compare.
		// That lets "CPU" match exactly while "emo" matches only through Memory.
		sql("insert into applications (applicationid,hostid,name) values (1,1,'CPU'),(2,1,'Memory');"
				"insert into items_applications (itemappid,applicationid,itemid) values (1,1,1),(2,2,1)");
		// Two stored events that differ only in id and acknowledgement. Hand-made events borrow
		// these ids for the acknowledged condition, and later queries use eventid>901 to leave
		// both rows out.
		sql("insert into events (eventid,source,object,objectid,clock,value,acknowledged) values"
				" (900,0,0,5,1,1,0),(901,0,0,5,1,1,1)");
		sync();
	}

	/* 1: trigger problems; 2: triggers in group B; 3: items that become not supported;
	 * 4: every discovery event */
	void add_actions_of_every_source()
	{
		add_action(1, 0, VRL_ACTION_EVAL_AND_OR);
		// Needs value 1, so an OK event of the same trigger fails this action and can lead to a
		// recovery row instead of a new problem row.
		add_condition(1, 1, VRL_CONDITION_TYPE_TRIGGER_VALUE, VRL_CONDITION_OPERATOR_EQUAL, "1");
		add_action(2, 0, VRL_ACTION_EVAL_AND_OR);
		// Trigger 5 is on alpha alone, which is not in group 20, so its events never start action
		// 2. Tests count on this to show that an action which did not run gets no recovery either.
		add_condition(2, 2, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20");
		add_action(3, 3, VRL_ACTION_EVAL_AND_OR);
		// Event type 0 holds for an item event with value 1 and not for one with value 0, so the
		// return to normal fails the condition and is left to the recovery path.
		add_condition(3, 3, VRL_CONDITION_TYPE_EVENT_TYPE, VRL_CONDITION_OPERATOR_EQUAL, "0");
		// Has no conditions at all, so any event of source 1 matches, whether or not the object it
		// names has a row in the database.
		add_action(4, 1);
		sync();
	}
};

TEST_F(ActionsTest, TriggerConditions)
{
	vrl_db_event_t e5 = event_of(0, 0, 5, 1, "Load on {HOST.HOST}", "{5}>0", 4, 900);
	// Carries the id of the acknowledged row 901, although that row belongs to trigger 5: the
	// acknowledged condition is expected to go by the event id alone. Value 0 makes this the OK
	// event of the pair.
	vrl_db_event_t e6 = event_of(0, 0, 6, 0, "two hosts", "{61}>0 and {62}>0", 2, 901);

	struct
	{
		const vrl_db_event_t *event;
		int type, op;
		const char *value;
		int result;
	}
	// For groups, hosts and templates, "equal" needs one match among everything the trigger is
	// linked to, and "not equal" needs none. Trigger 6 is on hosts 1 and 2, so "host <> 2" fails
	// even though host 1 differs from 2. A trigger condition also accepts the template parent:
	// trigger 5 equals both 5 and 50, and "<> 50" fails for it. Application "not like" works the
	// same way: CPU does not contain "emo", but Memory does, so the condition fails. The period
	// 00:00-00:00 is empty and contains no moment.
	cases[] = {
		{&e5, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "10", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_NOT_EQUAL, "10", FAIL},
		{&e5, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20", FAIL},
		{&e6, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_HOST, VRL_CONDITION_OPERATOR_EQUAL, "1", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_HOST, VRL_CONDITION_OPERATOR_NOT_EQUAL, "2", SUCCEED},
		{&e6, VRL_CONDITION_TYPE_HOST, VRL_CONDITION_OPERATOR_NOT_EQUAL, "2", FAIL},
		{&e5, VRL_CONDITION_TYPE_TRIGGER, VRL_CONDITION_OPERATOR_EQUAL, "5", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_TRIGGER, VRL_CONDITION_OPERATOR_EQUAL, "50", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_TRIGGER, VRL_CONDITION_OPERATOR_NOT_EQUAL, "50", FAIL},
		{&e6, VRL_CONDITION_TYPE_TRIGGER, VRL_CONDITION_OPERATOR_NOT_EQUAL, "5", SUCCEED},
		/* the name with its macros expanded */
		{&e5, VRL_CONDITION_TYPE_TRIGGER_NAME, VRL_CONDITION_OPERATOR_LIKE, "on alpha", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_TRIGGER_NAME, VRL_CONDITION_OPERATOR_LIKE, "{HOST.HOST}", FAIL},
		{&e5, VRL_CONDITION_TYPE_TRIGGER_NAME, VRL_CONDITION_OPERATOR_NOT_LIKE, "beta", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_EQUAL, "4", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_NOT_EQUAL, "4", FAIL},
		{&e5, VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_MORE_EQUAL, "5", FAIL},
		{&e5, VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_LESS_EQUAL, "4", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_TRIGGER_VALUE, VRL_CONDITION_OPERATOR_EQUAL, "1", SUCCEED},
		{&e6, VRL_CONDITION_TYPE_TRIGGER_VALUE, VRL_CONDITION_OPERATOR_EQUAL, "1", FAIL},
		{&e5, VRL_CONDITION_TYPE_TIME_PERIOD, VRL_CONDITION_OPERATOR_IN, "1-7,00:00-24:00", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_TIME_PERIOD, VRL_CONDITION_OPERATOR_NOT_IN, "1-7,00:00-24:00", FAIL},
		{&e5, VRL_CONDITION_TYPE_TIME_PERIOD, VRL_CONDITION_OPERATOR_IN, "1-7,00:00-00:00", FAIL},
		{&e5, VRL_CONDITION_TYPE_HOST_TEMPLATE, VRL_CONDITION_OPERATOR_EQUAL, "100", SUCCEED},
		{&e6, VRL_CONDITION_TYPE_HOST_TEMPLATE, VRL_CONDITION_OPERATOR_EQUAL, "100", FAIL},
		{&e6, VRL_CONDITION_TYPE_HOST_TEMPLATE, VRL_CONDITION_OPERATOR_NOT_EQUAL, "100", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_EVENT_ACKNOWLEDGED, VRL_CONDITION_OPERATOR_EQUAL, "0", SUCCEED},
		{&e6, VRL_CONDITION_TYPE_EVENT_ACKNOWLEDGED, VRL_CONDITION_OPERATOR_EQUAL, "1", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_APPLICATION, VRL_CONDITION_OPERATOR_EQUAL, "CPU", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_APPLICATION, VRL_CONDITION_OPERATOR_EQUAL, "PU", FAIL},
		{&e5, VRL_CONDITION_TYPE_APPLICATION, VRL_CONDITION_OPERATOR_LIKE, "emo", SUCCEED},
		{&e5, VRL_CONDITION_TYPE_APPLICATION, VRL_CONDITION_OPERATOR_NOT_LIKE, "emo", FAIL},
		{&e6, VRL_CONDITION_TYPE_APPLICATION, VRL_CONDITION_OPERATOR_NOT_LIKE, "emo", FAIL},
		{&e5, VRL_CONDITION_TYPE_MAINTENANCE, VRL_CONDITION_OPERATOR_IN, "", FAIL},
		{&e5, VRL_CONDITION_TYPE_MAINTENANCE, VRL_CONDITION_OPERATOR_NOT_IN, "", SUCCEED},
	};

	for (const auto &c : cases)
	{
		vrl_db_condition_t cond = condition(c.type, c.op, c.value);

		// EXPECT lets the loop go on after a mismatch, and the message holds the fields of the
		// row, as the line number is the same for the whole table.
		EXPECT_EQ(c.result, check_action_condition(c.event, &cond)) << "type " << c.type << " operator " << c.op <<
				" value " << c.value << " trigger " << c.event->objectid;
	}

	/* one host of the trigger in maintenance */
	sql("update hosts set maintenance_status=1 where hostid=2");
	// No sync() follows the update of host 2, so the results below can only come out right if the
	// maintenance status is read from the database at the time of the check.
	vrl_db_condition_t in = condition(VRL_CONDITION_TYPE_MAINTENANCE, VRL_CONDITION_OPERATOR_IN, "");
	vrl_db_condition_t not_in = condition(VRL_CONDITION_TYPE_MAINTENANCE, VRL_CONDITION_OPERATOR_NOT_IN, "");
	EXPECT_EQ(SUCCEED, check_action_condition(&e6, &in));
	// Both operators hold for trigger 6: beta is in maintenance and alpha is not, and each
	// operator is satisfied by one such host. This differs from "<>" on hosts and groups, where a
	// single match is enough to fail.
	EXPECT_EQ(SUCCEED, check_action_condition(&e6, &not_in));
	// Trigger 5 is on alpha only, so the change to beta must not reach it.
	EXPECT_EQ(FAIL, check_action_condition(&e5, &in));
}

TEST_F(ActionsTest, UnknownTypesOperatorsAndValuesFail)
{
	vrl_db_event_t e5 = event_of(0, 0, 5, 1, "n", "{5}>0", 4, 900);
	// Source 7 is none of the sources the other tests use (0 to 3). It is paired with condition
	// 41, whose type is unknown too, and the warning expected for it names the source.
	vrl_db_event_t other = event_of(7, 0, 5);
	// Each condition has its own id from 41 to 44, so that a warning in the log can be tied to the
	// condition that caused it.
	vrl_db_condition_t type = condition(99, VRL_CONDITION_OPERATOR_EQUAL, "1", 41);
	// Group 10 does hold for trigger 5, so the operator alone is the reason for the failure.
	vrl_db_condition_t op = condition(VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_LIKE, "10", 42);
	vrl_db_condition_t value = condition(VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_NOT_EQUAL, "ten", 43);
	// The event has severity 4. A parser that stopped at the "x" would read 4, find 4 <= 4 and
	// match, so the whole value has to be numeric.
	vrl_db_condition_t severity = condition(VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_LESS_EQUAL,
			"4x", 44);
	// Must exist before the checks, since it collects the warnings they log. The text is read once
	// after the last of them.
	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	EXPECT_EQ(FAIL, check_action_condition(&e5, &type));
	EXPECT_EQ(FAIL, check_action_condition(&e5, &op));
	/* "<> ten" would otherwise hold for every trigger */
	EXPECT_EQ(FAIL, check_action_condition(&e5, &value));
	EXPECT_EQ(FAIL, check_action_condition(&e5, &severity));
	EXPECT_EQ(FAIL, check_action_condition(&other, &type));

	std::string text = log.text();

	EXPECT_NE(std::string::npos, text.find("unsupported condition type [99] for condition id [41]")) << text;
	EXPECT_NE(std::string::npos, text.find("unsupported operator [2] for condition id [42]")) << text;
	EXPECT_NE(std::string::npos, text.find("invalid value \"ten\" of condition id [43]: an id is expected")) << text;
	EXPECT_NE(std::string::npos, text.find("invalid value \"4x\" of condition id [44]: a number is expected")) << text;
	EXPECT_NE(std::string::npos, text.find("unsupported event source [7] for condition id [41]")) << text;
}

TEST_F(ActionsTest, DiscoveryAutoRegistrationAndInternalConditions)
{
	// The row times are set relative to the current time, because the uptime condition measures
	// from lastup or lastdown to the moment of the check.
	std::string real = std::to_string(time(nullptr));

	sql("insert into hosts (hostid,host,name,status) values (300,'proxy-a','proxy-a',5);"
			"insert into drules (druleid,proxy_hostid,name,iprange,delay) values (1,300,'rule','10.0.0.0/24',60);"
			"insert into dchecks (dcheckid,druleid,type,ports) values (11,1,9,'10050');"
			"insert into dhosts (dhostid,druleid,status,lastup,lastdown) values (21,1,0," + real + "-100,0);"
			"insert into dservices (dserviceid,dhostid,type,key_,value,port,status,lastup,lastdown,dcheckid,ip,dns)"
			" values (31,21,9,'agent.ping','abc',10050,1,0," + real + "-50,11,'10.0.0.5','h5'),"
			"(32,21,4,'','',80,0,0,0,11,'10.0.0.6','');"
			"insert into autoreg_host (autoreg_hostid,proxy_hostid,host,listen_ip,listen_port,listen_dns,"
			"host_metadata) values (41,300,'web-7','10.0.0.7',10050,'','Linux web'),"
			"(42,null,'db-1','10.0.0.8',10050,'','')");

	vrl_db_event_t dhost = event_of(1, VRL_EVENT_OBJECT_DHOST, 21, 0);
	vrl_db_event_t dservice = event_of(1, VRL_EVENT_OBJECT_DSERVICE, 31, 1);
	vrl_db_event_t areg = event_of(2, VRL_EVENT_OBJECT_AUTOREG_HOST, 41, 1);
	// Registered without a proxy (null), which the proxy condition is expected to treat as id 0:
	// "= 0" and "<> 300" both hold.
	vrl_db_event_t areg2 = event_of(2, VRL_EVENT_OBJECT_AUTOREG_HOST, 42, 1);
	// For internal events the object and value together select the event type. In the cases below
	// an item with value 1 is type 0, a discovery rule with value 0 is type 3 and a trigger with
	// value 1 is type 4.
	vrl_db_event_t item_ns = event_of(3, VRL_EVENT_OBJECT_ITEM, 1, 1);
	vrl_db_event_t rule_ok = event_of(3, VRL_EVENT_OBJECT_LLDRULE, 2, 0);
	vrl_db_event_t trig_unknown = event_of(3, VRL_EVENT_OBJECT_TRIGGER, 5, 1);

	struct
	{
		const vrl_db_event_t *event;
		int type, op;
		const char *value;
		int result;
	}
	cases[] = {
		{&dhost, VRL_CONDITION_TYPE_DHOST_IP, VRL_CONDITION_OPERATOR_EQUAL, "10.0.0.5", SUCCEED},
		{&dhost, VRL_CONDITION_TYPE_DHOST_IP, VRL_CONDITION_OPERATOR_NOT_EQUAL, "10.0.0.5", SUCCEED},
		{&dservice, VRL_CONDITION_TYPE_DHOST_IP, VRL_CONDITION_OPERATOR_NOT_EQUAL, "10.0.0.1-9", FAIL},
		{&dservice, VRL_CONDITION_TYPE_DSERVICE_TYPE, VRL_CONDITION_OPERATOR_EQUAL, "9", SUCCEED},
		{&dhost, VRL_CONDITION_TYPE_DSERVICE_TYPE, VRL_CONDITION_OPERATOR_EQUAL, "9", FAIL},
		{&dservice, VRL_CONDITION_TYPE_DSERVICE_PORT, VRL_CONDITION_OPERATOR_EQUAL, "22,10000-10100", SUCCEED},
		{&dservice, VRL_CONDITION_TYPE_DSERVICE_PORT, VRL_CONDITION_OPERATOR_NOT_EQUAL, "22", SUCCEED},
		{&dhost, VRL_CONDITION_TYPE_DSTATUS, VRL_CONDITION_OPERATOR_EQUAL, "0", SUCCEED},
		{&dservice, VRL_CONDITION_TYPE_DSTATUS, VRL_CONDITION_OPERATOR_NOT_EQUAL, "1", FAIL},
		/* up for about 100 seconds (host), down for about 50 (service) */
		{&dhost, VRL_CONDITION_TYPE_DUPTIME, VRL_CONDITION_OPERATOR_MORE_EQUAL, "90", SUCCEED},
		{&dhost, VRL_CONDITION_TYPE_DUPTIME, VRL_CONDITION_OPERATOR_LESS_EQUAL, "90", FAIL},
		{&dservice, VRL_CONDITION_TYPE_DUPTIME, VRL_CONDITION_OPERATOR_LESS_EQUAL, "90", SUCCEED},
		{&dservice, VRL_CONDITION_TYPE_DVALUE, VRL_CONDITION_OPERATOR_EQUAL, "abc", SUCCEED},
		{&dservice, VRL_CONDITION_TYPE_DVALUE, VRL_CONDITION_OPERATOR_LIKE, "b", SUCCEED},
		{&dservice, VRL_CONDITION_TYPE_DVALUE, VRL_CONDITION_OPERATOR_MORE_EQUAL, "abd", FAIL},
		{&dservice, VRL_CONDITION_TYPE_DVALUE, VRL_CONDITION_OPERATOR_LESS_EQUAL, "abd", SUCCEED},
		{&dhost, VRL_CONDITION_TYPE_DRULE, VRL_CONDITION_OPERATOR_EQUAL, "1", SUCCEED},
		{&dservice, VRL_CONDITION_TYPE_DRULE, VRL_CONDITION_OPERATOR_NOT_EQUAL, "1", FAIL},
		{&dservice, VRL_CONDITION_TYPE_DCHECK, VRL_CONDITION_OPERATOR_EQUAL, "11", SUCCEED},
		{&dhost, VRL_CONDITION_TYPE_DCHECK, VRL_CONDITION_OPERATOR_EQUAL, "11", FAIL},
		{&dhost, VRL_CONDITION_TYPE_PROXY, VRL_CONDITION_OPERATOR_EQUAL, "300", SUCCEED},
		{&dservice, VRL_CONDITION_TYPE_PROXY, VRL_CONDITION_OPERATOR_NOT_EQUAL, "300", FAIL},
		{&dservice, VRL_CONDITION_TYPE_DOBJECT, VRL_CONDITION_OPERATOR_EQUAL, "2", SUCCEED},
		{&dhost, VRL_CONDITION_TYPE_DOBJECT, VRL_CONDITION_OPERATOR_EQUAL, "2", FAIL},
		{&areg, VRL_CONDITION_TYPE_HOST_NAME, VRL_CONDITION_OPERATOR_LIKE, "web", SUCCEED},
		{&areg, VRL_CONDITION_TYPE_HOST_NAME, VRL_CONDITION_OPERATOR_NOT_LIKE, "web", FAIL},
		{&areg, VRL_CONDITION_TYPE_HOST_METADATA, VRL_CONDITION_OPERATOR_LIKE, "Linux", SUCCEED},
		{&areg, VRL_CONDITION_TYPE_PROXY, VRL_CONDITION_OPERATOR_EQUAL, "300", SUCCEED},
		{&areg2, VRL_CONDITION_TYPE_PROXY, VRL_CONDITION_OPERATOR_EQUAL, "0", SUCCEED},
		{&areg2, VRL_CONDITION_TYPE_PROXY, VRL_CONDITION_OPERATOR_NOT_EQUAL, "300", SUCCEED},
		{&item_ns, VRL_CONDITION_TYPE_EVENT_TYPE, VRL_CONDITION_OPERATOR_EQUAL, "0", SUCCEED},
		{&item_ns, VRL_CONDITION_TYPE_EVENT_TYPE, VRL_CONDITION_OPERATOR_EQUAL, "1", FAIL},
		{&rule_ok, VRL_CONDITION_TYPE_EVENT_TYPE, VRL_CONDITION_OPERATOR_EQUAL, "3", SUCCEED},
		{&trig_unknown, VRL_CONDITION_TYPE_EVENT_TYPE, VRL_CONDITION_OPERATOR_EQUAL, "4", SUCCEED},
		{&trig_unknown, VRL_CONDITION_TYPE_EVENT_TYPE, VRL_CONDITION_OPERATOR_EQUAL, "6", FAIL},
		{&item_ns, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "10", SUCCEED},
		{&trig_unknown, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_NOT_EQUAL, "10", FAIL},
		{&item_ns, VRL_CONDITION_TYPE_HOST, VRL_CONDITION_OPERATOR_EQUAL, "1", SUCCEED},
		{&item_ns, VRL_CONDITION_TYPE_HOST_TEMPLATE, VRL_CONDITION_OPERATOR_EQUAL, "100", SUCCEED},
		{&trig_unknown, VRL_CONDITION_TYPE_HOST_TEMPLATE, VRL_CONDITION_OPERATOR_EQUAL, "100", SUCCEED},
		{&item_ns, VRL_CONDITION_TYPE_APPLICATION, VRL_CONDITION_OPERATOR_EQUAL, "Memory", SUCCEED},
		{&trig_unknown, VRL_CONDITION_TYPE_APPLICATION, VRL_CONDITION_OPERATOR_LIKE, "CP", SUCCEED},
		{&item_ns, VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_EQUAL, "1", FAIL},
	};

	for (const auto &c : cases)
	{
		vrl_db_condition_t cond = condition(c.type, c.op, c.value);

		// The table mixes discovery, auto-registration and internal events, so source and object
		// are needed to tell which row failed.
		EXPECT_EQ(c.result, check_action_condition(c.event, &cond)) << "source " << c.event->source << " object " <<
				c.event->object << " type " << c.type << " operator " << c.op << " value " << c.value;
	}
}

/* an action copy as the cache gives it, the conditions in the given order */
static vrl_action_eval_t *make_action(int evaltype, const char *formula,
		const std::vector<vrl_db_condition_t> &conditions)
{
	// The action, its strings and its conditions are all allocated separately, so that
	// vrl_action_eval_free() can release it like a copy taken from the cache. The caller owns the
	// result.
	auto *action = (vrl_action_eval_t *)vrl_malloc(nullptr, sizeof(vrl_action_eval_t));

	// The warnings expected in the formula test name this id as "action id:77".
	action->actionid = 77;
	action->formula = vrl_strdup(nullptr, formula);
	action->eventsource = 0;
	// The value is passed on unchecked, which lets a test hand in an evaluation type that does not
	// exist, such as 9.
	action->evaltype = (unsigned char)evaltype;
	vrl_vector_ptr_create(&action->conditions);

	for (const vrl_db_condition_t &c : conditions)
	{
		auto *copy = (vrl_db_condition_t *)vrl_malloc(nullptr, sizeof(vrl_db_condition_t));

		*copy = c;
		copy->actionid = 77;
		// The struct assignment copied only the pointer. A duplicate of the string keeps the
		// action independent of the caller's condition, which the tests reuse for several actions.
		copy->value = vrl_strdup(nullptr, c.value);
		vrl_vector_ptr_append(&action->conditions, copy);
	}

	return action;
}

// Builds a new action for each call and frees it once the result is in hand, so nothing done to
// one action's condition list can influence the next case.
static int matches(const vrl_db_event_t *event, int evaltype, const char *formula,
		std::vector<vrl_db_condition_t> conditions)
{
	vrl_action_eval_t *action = make_action(evaltype, formula, conditions);
	int ret = check_action_conditions(event, action);

	vrl_action_eval_free(action);

	return ret;
}

// With and/or evaluation, neighbouring conditions of one type form a group that needs one hit, and
// the groups are joined by "and". Which conditions are neighbours is decided by condition id, not
// by their place in the vector, so most cases here pass the same conditions in a different order.
TEST_F(ActionsTest, ConditionsCombineInConditionIdOrder)
{
	/* trigger 6 is in group B (its second host) with severity 2; trigger 5 in group A */
	vrl_db_event_t e6 = event_of(0, 0, 6, 1, "two", "{61}>0 and {62}>0", 4, 901);
	// Group 30 is not in the fixture, so this condition fails for any trigger. It stands for the
	// member of an "or" that does not hold.
	vrl_db_condition_t group_a = condition(VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "30", 1);
	vrl_db_condition_t group_b = condition(VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20", 2);
	// Holds because the event is built with priority 4. The trigger row has 2, so the severity has
	// to come from the event.
	vrl_db_condition_t severity = condition(VRL_CONDITION_TYPE_TRIGGER_SEVERITY,
			VRL_CONDITION_OPERATOR_MORE_EQUAL, "4", 3);

	/* A, B, severity: two groups, both hold */
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_AND_OR, "", {group_a, group_b, severity}));

	/* whatever order the cache delivers them in */
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_AND_OR, "", {severity, group_b, group_a}));
	// Taken in vector order this would be group 20, then severity, then group 30: three groups
	// with the last one failing. Sorted by id it is (30 or 20) and severity, which holds.
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_AND_OR, "", {group_b, severity, group_a}));

	/* A, severity, B by id: three groups, the first fails */
	group_b.conditionid = 4;
	EXPECT_EQ(FAIL, matches(&e6, VRL_ACTION_EVAL_AND_OR, "", {group_a, severity, group_b}));
	// The reverse proof: in vector order the two group conditions are neighbours and would hold
	// together. By id the severity (3) stands between group_a (1) and group_b (4), so group_a is
	// alone in its group and fails.
	EXPECT_EQ(FAIL, matches(&e6, VRL_ACTION_EVAL_AND_OR, "", {group_b, group_a, severity}));

	// Plain "and" does not group by type, so the failing group_a decides, even though group_b
	// holds.
	EXPECT_EQ(FAIL, matches(&e6, VRL_ACTION_EVAL_AND, "", {group_a, group_b, severity}));
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_AND, "", {group_b, severity}));
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_OR, "", {group_a, severity}));
	EXPECT_EQ(FAIL, matches(&e6, VRL_ACTION_EVAL_OR, "", {group_a}));
	// An empty condition list is a match, also for "or", where no condition is there to be true.
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_OR, "", {}));
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_AND_OR, "", {}));
	// An unknown evaluation type is no match even with an empty list, which would match under the
	// known types above.
	EXPECT_EQ(FAIL, matches(&e6, 9, "", {}));
}

TEST_F(ActionsTest, FormulasAndFormulasThatCannotBeEvaluated)
{
	vrl_db_event_t e6 = event_of(0, 0, 6, 1, "two", "{61}>0 and {62}>0", 4, 901);
	// Formulas refer to conditions by id in braces: {12} is true and {13} is false for this event.
	vrl_db_condition_t holds = condition(VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20", 12);
	vrl_db_condition_t fails = condition(VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "30", 13);

	EXPECT_EQ(FAIL, matches(&e6, VRL_ACTION_EVAL_EXPRESSION, "{12} and {13}", {holds, fails}));
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_EXPRESSION, "{12} or {13}", {holds, fails}));
	// With the results put in, this reads "not 0 and (1 or 0)", which is 1.
	EXPECT_EQ(SUCCEED, matches(&e6, VRL_ACTION_EVAL_EXPRESSION, "not {13} and ({12} or {13})", {holds, fails}));

	/* a reference to a condition the action does not have, and a formula that does not parse,
	 * match nothing and say which action it is */
	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	// {12} is true, so an evaluation that stopped at the first true operand of "or" would match.
	// The unknown {99} has to spoil the whole formula.
	EXPECT_EQ(FAIL, matches(&e6, VRL_ACTION_EVAL_EXPRESSION, "{12} or {99}", {holds, fails}));
	EXPECT_EQ(FAIL, matches(&e6, VRL_ACTION_EVAL_EXPRESSION, "{12} or", {holds, fails}));
	// Unlike the other evaluation types, an action with no conditions does not match here: an
	// empty formula has no value.
	EXPECT_EQ(FAIL, matches(&e6, VRL_ACTION_EVAL_EXPRESSION, "", {}));

	std::string text = log.text();

	// The warning has to quote the formula as it was configured, with {12} still in it, and not
	// the text after the results were put in.
	EXPECT_NE(std::string::npos, text.find("action id:77: cannot evaluate its condition formula \"{12} or {99}\":"
			" Cannot evaluate expression: expected numeric token at \"{99}\".")) << text;
	EXPECT_NE(std::string::npos, text.find("action id:77: cannot evaluate its condition formula \"{12} or\": "
			"Cannot evaluate expression: unexpected end of expression.")) << text;
}

TEST_F(ActionsTest, BatchesWriteProblemAndRecoveryEscalations)
{
	add_actions_of_every_source();

	/* two PROBLEM events of trigger 5 (multiple events) start two escalations of action 1 */
	uint64_t p1 = flush_event(0, 0, 5, 1, "Load on {HOST.HOST}", "{5}>0", 4);
	uint64_t p2 = flush_event(0, 0, 5, 1, "Load on {HOST.HOST}", "{5}>0", 4);

	// Action 2 is missing, as trigger 5 is not in group 20. A problem row has its event in eventid
	// and leaves r_eventid null. A second event of the same trigger adds a row and does not reuse
	// the first.
	EXPECT_EQ((std::vector<std::string>{"1|0|5|NULL|" + std::to_string(p1) + "|NULL|0|0",
			"1|0|5|NULL|" + std::to_string(p2) + "|NULL|0|0"}),
			rows("select actionid,status,triggerid,itemid,eventid,r_eventid,nextcheck,esc_step from escalations"
			" order by escalationid"));

	/* the OK event matches no action: each running escalation of action 1 gets its own
	 * recovery row; action 2 never ran for trigger 5 */
	uint64_t ok = flush_event(0, 0, 5, 0, "Load on {HOST.HOST}", "{5}>0", 4);

	// A recovery is a row of its own: eventid is null and r_eventid holds the OK event. The two
	// rows are identical because two escalations were running.
	EXPECT_EQ((std::vector<std::string>{"1|5|NULL|" + std::to_string(ok), "1|5|NULL|" + std::to_string(ok)}),
			rows("select actionid,triggerid,eventid,r_eventid from escalations where r_eventid is not null"));

	/* an internal event of an item, a discovery event (immediate operations) */
	uint64_t internal = flush_event(3, VRL_EVENT_OBJECT_ITEM, 2, 1);
	// Action 4 has no conditions, so it takes this event although this test inserts no row for
	// discovered host 21.
	uint64_t discovery = flush_event(1, VRL_EVENT_OBJECT_DHOST, 21, 2);

	// The object decides which id column is filled: itemid for an item, triggerid for a trigger,
	// and neither for a discovered host.
	EXPECT_EQ(std::vector<std::string>{"3|NULL|2|" + std::to_string(internal)},
			rows("select actionid,triggerid,itemid,eventid from escalations where actionid=3"));
	EXPECT_EQ(std::vector<std::string>{"4|NULL|NULL|" + std::to_string(discovery)},
			rows("select actionid,triggerid,itemid,eventid from escalations where actionid=4"));

	/* the internal item event becomes normal: recovery by item id */
	uint64_t normal = flush_event(3, VRL_EVENT_OBJECT_ITEM, 2, 0);

	EXPECT_EQ(std::vector<std::string>{"3|2|" + std::to_string(normal)},
			rows("select actionid,itemid,r_eventid from escalations where r_eventid is not null and actionid=3"));
	// Counts all rows, problem and recovery, so an action that never started must not have been
	// given a recovery either.
	EXPECT_EQ("0", sql_value("select count(*) from escalations where actionid=2"));
}

TEST_F(ActionsTest, OneBatchOfManyEventsMatchesAsEachEventAlone)
{
	/* trigger 5: alpha, group A, severity 4; trigger 6: alpha and beta, groups A and B,
	 * severity 2; trigger 7: beta, group B, severity 3 */
	add_trigger(7, "{7}>0", 3, 0, "disk on beta");
	// Item 2 is on beta, which makes trigger 7 the one that is in group B only.
	add_function(7, 2, 7);

	add_action(1, 0, VRL_ACTION_EVAL_AND_OR);
	add_condition(11, 1, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "10");
	add_condition(12, 1, VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_MORE_EQUAL, "3");
	add_action(2, 0, VRL_ACTION_EVAL_AND_OR);
	// Trigger 6 is in groups A and B. "Not equal" fails if one of its groups is 20, so only
	// trigger 5 passes.
	add_condition(21, 2, VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_NOT_EQUAL, "20");
	add_action(3, 0, VRL_ACTION_EVAL_AND_OR);
	add_condition(31, 3, VRL_CONDITION_TYPE_HOST, VRL_CONDITION_OPERATOR_EQUAL, "2");
	// The only action here that looks at the event value, and so the only one an OK event of
	// trigger 7 can fail after its problem matched.
	add_condition(32, 3, VRL_CONDITION_TYPE_TRIGGER_VALUE, VRL_CONDITION_OPERATOR_EQUAL, "1");
	/* two conditions of one type: either host */
	add_action(4, 0, VRL_ACTION_EVAL_AND_OR);
	add_condition(41, 4, VRL_CONDITION_TYPE_HOST, VRL_CONDITION_OPERATOR_EQUAL, "1");
	add_condition(42, 4, VRL_CONDITION_TYPE_HOST, VRL_CONDITION_OPERATOR_EQUAL, "2");
	add_action(5, 0, VRL_ACTION_EVAL_AND_OR);
	add_condition(51, 5, VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_EQUAL, "2");
	sync();

	// Adds all events before the single process_events() call, so they are matched together,
	// inside the transaction that also stores them. A trigger id that is not in the map makes at()
	// throw.
	auto batch = [&](std::vector<std::pair<uint64_t, int>> events) {
		static const std::map<uint64_t, std::pair<std::string, unsigned char>> triggers = {
				{5, {"{5}>0", 4}}, {6, {"{61}>0 and {62}>0", 2}}, {7, {"{7}>0", 3}}};
		vrl_timespec_t ts = {now, 0};

		DBbegin();

		for (const auto &e : events)
		{
			const auto &t = triggers.at(e.first);

			add_event(0, VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER, e.first, &ts, e.second, "t",
					t.first.c_str(), t.second, 0);
		}

		process_events();
		DBcommit();
	};
	// Event ids are assigned while the batch runs, so they are looked up afterwards. nth counts
	// from 0 among the events of one trigger and value, and at() throws if the event was not
	// stored.
	auto eventid = [&](uint64_t triggerid, int value, int nth = 0) {
		/* (after the fixture's own events of trigger 5) */
		return rows("select eventid from events where eventid>901 and objectid=" + std::to_string(triggerid) +
				" and value=" + std::to_string(value) + " order by eventid").at((size_t)nth);
	};
	// The fixed order makes the lists comparable. The expected values count on null sorting before
	// any id, which puts a recovery row first within its action.
	auto escalations = [&]() {
		return rows("select actionid,triggerid,eventid,r_eventid from escalations order by actionid,eventid,"
				"r_eventid");
	};

	batch({{5, 1}, {6, 1}, {7, 1}});

	std::string p5 = eventid(5, 1), p6 = eventid(6, 1), p7 = eventid(7, 1);

	// Trigger 6 is in group A but has severity 2, so action 1 (severity 3 or more) takes only
	// trigger 5. Action 5 wants exactly severity 2 and takes only trigger 6. Action 4 accepts
	// either host and gets all three.
	EXPECT_EQ((std::vector<std::string>{"1|5|" + p5 + "|NULL", "2|5|" + p5 + "|NULL", "3|6|" + p6 + "|NULL",
			"3|7|" + p7 + "|NULL", "4|5|" + p5 + "|NULL", "4|6|" + p6 + "|NULL", "4|7|" + p7 + "|NULL",
			"5|6|" + p6 + "|NULL"}), escalations());

	/* the OK events of 5 and 7 with a new problem of 6 in one batch: action 3 no longer
	 * holds for trigger 7, whose escalation gets the recovery; its escalation of trigger 6
	 * gets none, since the batch's event of trigger 6 started it again */
	batch({{5, 0}, {7, 0}, {6, 1}});

	// p6 is problem number 0 of trigger 6, so the new one is number 1.
	std::string ok5 = eventid(5, 0), ok7 = eventid(7, 0), q6 = eventid(6, 1, 1);

	// Actions 1, 2 and 4 do not test the value. The OK events match them like any other event and
	// add ordinary rows with the OK event in eventid, so no recovery is due there.
	EXPECT_EQ((std::vector<std::string>{"NULL|7|NULL|" + ok7}),
			rows("select eventid,triggerid,itemid,r_eventid from escalations where r_eventid is not null"));
	EXPECT_EQ((std::vector<std::string>{"1|5|" + p5 + "|NULL", "1|5|" + ok5 + "|NULL", "2|5|" + p5 + "|NULL",
			"2|5|" + ok5 + "|NULL", "3|7|NULL|" + ok7, "3|6|" + p6 + "|NULL", "3|7|" + p7 + "|NULL",
			"3|6|" + q6 + "|NULL", "4|5|" + p5 + "|NULL", "4|6|" + p6 + "|NULL", "4|7|" + p7 + "|NULL",
			"4|5|" + ok5 + "|NULL", "4|7|" + ok7 + "|NULL", "4|6|" + q6 + "|NULL", "5|6|" + p6 + "|NULL",
			"5|6|" + q6 + "|NULL"}), escalations());
}

/* one batch of events written and matched in one transaction, as a history syncer does */
struct batch_event_t
{
	int source, object;
	uint64_t objectid;
	int value;
	// Null for objects other than triggers, which have no name or expression to pass.
	const char *description, *expression;
	unsigned char priority;
};

// All events share one clock and are added in the order of the vector. The test of escalation ids
// relies on event ids following that order.
static void flush_batch(int clock, const std::vector<batch_event_t> &events)
{
	vrl_timespec_t ts = {clock, 0};

	DBbegin();

	for (const batch_event_t &e : events)
	{
		add_event(0, (unsigned char)e.source, (unsigned char)e.object, e.objectid, &ts, e.value, e.description,
				e.expression, e.priority, 0);
	}

	process_events();
	DBcommit();
}

TEST_F(ActionsTest, ABatchStartsWhatEachActionDecidesAlone)
{
	/* trigger 7 on beta only (group B), severity 3 */
	add_trigger(7, "{7}>0", 3, 0, "disk on {HOST.HOST}");
	// With this trigger the batch covers group A only (5), both groups (6) and group B only (7).
	add_function(7, 2, 7);

	struct
	{
		int evaltype;
		const char *formula;
		std::vector<std::tuple<int, int, const char *>> conditions;
	}
	// Actions are numbered from 1 in the order of this table, and condition ids run on from one
	// action to the next. A formula therefore can't give real ids and uses {c1}, {c2} for
	// positions within its own action.
	actions[] = {
		{VRL_ACTION_EVAL_AND_OR, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "10"}}},
		/* either group, then the severity */
		{VRL_ACTION_EVAL_AND_OR, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "30"},
				{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20"},
				{VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_MORE_EQUAL, "3"}}},
		/* a group that must not hold, one of two groups with <>, a group after the severity */
		{VRL_ACTION_EVAL_AND_OR, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_NOT_EQUAL, "20"}}},
		{VRL_ACTION_EVAL_AND_OR, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "30"},
				{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_NOT_EQUAL, "10"}}},
		{VRL_ACTION_EVAL_AND_OR, "", {{VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_MORE_EQUAL, "3"},
				{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20"}}},
		{VRL_ACTION_EVAL_AND, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20"},
				{VRL_CONDITION_TYPE_TRIGGER_VALUE, VRL_CONDITION_OPERATOR_EQUAL, "1"}}},
		{VRL_ACTION_EVAL_AND, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "30"},
				{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "10"}}},
		{VRL_ACTION_EVAL_OR, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "30"},
				{VRL_CONDITION_TYPE_TRIGGER_SEVERITY, VRL_CONDITION_OPERATOR_EQUAL, "2"}}},
		{VRL_ACTION_EVAL_EXPRESSION, "{c1} or {c2}", {{VRL_CONDITION_TYPE_HOST_GROUP,
				VRL_CONDITION_OPERATOR_EQUAL, "30"}, {VRL_CONDITION_TYPE_HOST, VRL_CONDITION_OPERATOR_EQUAL, "2"}}},
		{VRL_ACTION_EVAL_AND_OR, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "ten"}}},
		/* the name with its macros, and the batch's own event row, which the batch writes first */
		{VRL_ACTION_EVAL_AND_OR, "", {{VRL_CONDITION_TYPE_HOST_GROUP, VRL_CONDITION_OPERATOR_EQUAL, "20"},
				{VRL_CONDITION_TYPE_TRIGGER_NAME, VRL_CONDITION_OPERATOR_LIKE, "on beta"}}},
		{VRL_ACTION_EVAL_AND_OR, "", {{VRL_CONDITION_TYPE_EVENT_ACKNOWLEDGED, VRL_CONDITION_OPERATOR_EQUAL, "0"}}},
	};
	uint64_t actionid = 0, conditionid = 0;

	for (const auto &a : actions)
	{
		/* {cN} of a formula: the action's N-th condition */
		std::string formula = a.formula;

		// Runs before the action's conditions are added, while conditionid is still the last id of
		// the previous action. The formula action comes after 15 conditions, so its {c1} and {c2}
		// become {16} and {17}. Only the first occurrence of each reference is replaced.
		for (size_t n = a.conditions.size(); 0 < n; n--)
		{
			std::string ref = "{c" + std::to_string(n) + "}";
			size_t pos = formula.find(ref);

			if (std::string::npos != pos)
				formula.replace(pos, ref.size(), "{" + std::to_string(conditionid + n) + "}");
		}

		add_action(++actionid, 0, a.evaltype, formula);

		for (const auto &c : a.conditions)
			add_condition(++conditionid, actionid, std::get<0>(c), std::get<1>(c), std::get<2>(c));
	}

	sync();

	// Starts after the setup, so that the captured text covers the batch alone.
	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	// Trigger 7 appears twice, as a problem and as OK, so the batch has to keep two events of one
	// trigger apart when matching.
	flush_batch(now, {{0, 0, 5, 1, "Load on {HOST.HOST}", "{5}>0", 4}, {0, 0, 6, 1, "two", "{61}>0 and {62}>0", 2},
			{0, 0, 7, 1, "disk on {HOST.HOST}", "{7}>0", 3}, {0, 0, 7, 0, "disk on {HOST.HOST}", "{7}>0", 3}});

	/* the condition whose value is no id warns once for the batch */
	std::string text = log.text();
	// The search uses the text copied right after the batch. The checks further down evaluate the
	// same condition again for each event and may log more warnings.
	size_t warning = text.find("invalid value \"ten\"");

	EXPECT_NE(std::string::npos, warning) << text;
	EXPECT_EQ(std::string::npos, text.find("invalid value \"ten\"", warning + 1)) << text;

	/* each event against each action alone, from the rows written */
	std::vector<std::string> expected;
	vrl_vector_ptr_t copies;

	vrl_vector_ptr_create(&copies);
	// Takes the actions from the cache that the batch also used. The copies belong to this test
	// and are released after the comparison.
	vrl_dc_get_actions_eval(&copies);

	for (const std::string &row : rows("select e.eventid,e.objectid,e.value,t.description,t.expression,t.priority"
			" from events e,triggers t where e.objectid=t.triggerid and e.eventid>901 order by e.eventid"))
	{
		std::vector<std::string> f;
		size_t start = 0, bar;

		// Splits the joined row at each bar. The last column has no bar after it and is added
		// after the loop. A name with a bar in it would shift the columns read by position below.
		while (std::string::npos != (bar = row.find('|', start)))
		{
			f.push_back(row.substr(start, bar - start));
			start = bar + 1;
		}

		f.push_back(row.substr(start));

		// The real event id is passed on, because the acknowledged condition of the last action
		// needs the row the batch stored.
		vrl_db_event_t e = event_of(0, 0, std::stoull(f[1]), std::stoi(f[2]), f[3].c_str(), f[4].c_str(),
				(unsigned char)std::stoi(f[5]), std::stoull(f[0]));

		for (int i = 0; i < copies.values_num; i++)
		{
			auto *action = (vrl_action_eval_t *)copies.values[i];

			if (SUCCEED == check_action_conditions(&e, action))
				expected.push_back(std::to_string(action->actionid) + "|" + f[0]);
		}
	}

	vrl_vector_ptr_clear_ext(&copies, (vrl_ptr_free_func_t)vrl_action_eval_free);
	vrl_vector_ptr_destroy(&copies);
	// One list is built event by event and the other comes from a query without an order, so both
	// are sorted as text before they are compared.
	std::sort(expected.begin(), expected.end());

	// Recovery rows have a null eventid and are left out, since the list built above holds only
	// matches.
	std::vector<std::string> written = rows("select actionid,eventid from escalations where eventid is not null");

	std::sort(written.begin(), written.end());
	EXPECT_EQ(expected, written);
	/* every action starts something but the two that cannot hold: the and of a group no
	 * trigger is in, and the value that is no id */
	EXPECT_EQ("10", sql_value("select count(distinct actionid) from escalations"));
}

TEST_F(ActionsTest, EscalationIdsFollowTheOrderTheRowsWereDecidedIn)
{
	/* trigger 8 on alpha only, so that no action but 1 takes it */
	add_trigger(8, "{8}>0", 3, 0, "cpu");
	// Alpha is in group A only, so the group 20 condition of action 2 fails for trigger 8 and each
	// of its problems yields exactly one row.
	add_function(8, 1, 8);
	add_actions_of_every_source();

	/* rows about an item, a trigger and no object are written by different inserts */
	flush_batch(now, {{3, VRL_EVENT_OBJECT_ITEM, 2, 1, nullptr, nullptr, 0},
			{0, 0, 5, 1, "Load on {HOST.HOST}", "{5}>0", 4}, {1, VRL_EVENT_OBJECT_DHOST, 21, 2, nullptr, nullptr, 0},
			{0, 0, 8, 1, "cpu", "{8}>0", 3}});

	// The first event of the batch. The ids that follow are taken to be consecutive in the order
	// the events were added, so id(0) to id(3) are the first batch and id(4) to id(6) the second.
	std::string first = sql_value("select min(eventid) from events where eventid>901");
	auto id = [&](int n) { return std::to_string(std::stoull(first) + (uint64_t)n); };

	// The rows have to come out in the order of the events, item, trigger, discovered host,
	// trigger, even though grouping them by insert would put the two trigger rows side by side.
	EXPECT_EQ((std::vector<std::string>{"3|NULL|2|" + id(0) + "|NULL|0|0|0", "1|5|NULL|" + id(1) + "|NULL|0|0|0",
			"4|NULL|NULL|" + id(2) + "|NULL|0|0|0", "1|8|NULL|" + id(3) + "|NULL|0|0|0"}),
			rows("select actionid,triggerid,itemid,eventid,r_eventid,status,nextcheck,esc_step from escalations"
			" order by escalationid"));

	/* the recoveries of trigger 5 and item 2 come after the new problem of trigger 8, as
	 * problem rows go first */
	flush_batch(now + 1, {{0, 0, 5, 0, "Load on {HOST.HOST}", "{5}>0", 4}, {3, VRL_EVENT_OBJECT_ITEM, 2, 0, nullptr,
			nullptr, 0}, {0, 0, 8, 1, "cpu", "{8}>0", 3}});

	// The row of event id(3) is the last one of the first batch, so anything with a higher
	// escalation id was added by the second. Only action 1 takes that event, so the subquery
	// yields a single value.
	std::vector<std::string> added = rows("select actionid,triggerid,itemid,eventid,r_eventid,status from"
			" escalations where escalationid>(select escalationid from escalations where eventid=" + id(3) +
			") order by escalationid");

	// Has to be fatal: the lines below index three elements and would read past the end of a
	// shorter list.
	ASSERT_EQ(3u, added.size());
	EXPECT_EQ("1|8|NULL|" + id(6) + "|NULL|0", added[0]);
	// Only the problem row has a fixed place. The order of the two recoveries among themselves is
	// left open, so they are sorted before the comparison.
	std::sort(added.begin() + 1, added.end());
	EXPECT_EQ("1|5|NULL|NULL|" + id(4) + "|0", added[1]);
	EXPECT_EQ("3|NULL|2|NULL|" + id(5) + "|0", added[2]);
}
