// The macro engine in the trigger contexts and messages, the table of which macro is
// known where, host interfaces read from the database, and the key and discovery
// substitutions: user macros and {TRIGGER.VALUE} of expressions with the numeric check,
// the $1-$9 constants of trigger names, function macros of trigger-event messages,
// parameter-wise key rewriting and {#NAME} values from a discovery row.
#include "test_triggers_util.h"

#include "cache/macrocache.h"
#include "common/json.h"
#include "events/events.h"
#include "events/macros.h"

// Expands literal texts with substitute_simple_macros(), substitute_key_macros() and
// substitute_discovery_macros(), and asks vrl_macro_is_known() which names a context accepts,
// comparing texts, return codes and error messages. The fixture stores two hosts, an item on each,
// two triggers and user macros, then syncs. Tests build events in memory with trigger_event() or
// other_event() and pass them to expand(), which owns the buffer that the substitution rewrites.
// The key and discovery tests take their values from a JSON row instead and need none of the
// fixture's rows.
class MacrosTest : public TRTest
{
protected:
	void SetUp() override
	{
		TRTest::SetUp();

		// A fatal assertion inside the base SetUp() leaves just that function, so the result is
		// checked here; otherwise the inserts would run on a half-built fixture.
		if (HasFatalFailure())
			return;

		add_host(1, "alpha");
		add_host(2, "beta");
		add_item(1, 1, "load", 0);
		add_item(2, 2, "disk", 3);
		add_trigger(1, "{1}>{$LIMIT}");
		add_function(1, 1, 1);
		// Function 2 is on alpha's item and function 3 on beta's, so trigger 2 spans both hosts
		// and its first and second references lead to different ones.
		add_trigger(2, "{2}>10 and {3}<2");
		add_function(2, 1, 2);
		add_function(3, 2, 2);
		// The same names carry different values on different levels, so a result shows where it
		// came from: {$LIMIT} is 5m on alpha and 7 on beta, {$WORD} is abc on alpha and w
		// globally, {$G} exists globally alone.
		sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$LIMIT}','5m'),"
				"(2,1,'{$WORD}','abc'),(3,2,'{$LIMIT}','7');"
				"insert into globalmacro (globalmacroid,macro,value) values (1,'{$G}','global'),(2,'{$WORD}','w')");
		// The rows above have to be in place before this call; a test that changes configuration
		// rows later and needs them cached calls it again.
		sync();
	}

	// Stores the expression pointer without copying, so the string must outlive the event. The
	// expression may be null when a test does not need one.
	static vrl_db_event_t trigger_event(uint64_t triggerid, const char *expression, int value = 0,
			int source = VRL_EVENT_SOURCE_TRIGGERS)
	{
		vrl_db_event_t event;

		// Fields that are not set below stay zero or null, so a macro cannot pick up leftover
		// stack contents.
		memset(&event, 0, sizeof(event));
		event.source = source;
		event.object = VRL_EVENT_OBJECT_TRIGGER;
		event.objectid = triggerid;
		// The trigger id is stored twice, as the event's object and as its trigger, and the two
		// must agree.
		event.triggerid = triggerid;
		event.expression = (char *)expression;
		event.value = value;

		return event;
	}

	// Leaves the trigger id zero and the expression null, as suits an event about something other
	// than a trigger.
	static vrl_db_event_t other_event(int source, int object, uint64_t objectid)
	{
		vrl_db_event_t event;

		memset(&event, 0, sizeof(event));
		event.source = source;
		event.object = object;
		event.objectid = objectid;

		return event;
	}

	// Returns the rewritten text; the return code and the message are handed back through optional
	// pointers. An error buffer must hold at least 128 bytes, because that size is passed on
	// regardless of the caller's array.
	std::string expand(const std::string &text, int context, const vrl_db_event_t *event = nullptr,
			vrl_hashset_t *um_cache = nullptr, int *ret = nullptr, char *error = nullptr,
			const vrl_dc_host_t *host = nullptr)
	{
		// The substitution takes the address of the pointer and may put another buffer there, so
		// it needs a heap copy and not the caller's string.
		char *data = vrl_strdup(nullptr, text.c_str());
		int rc = substitute_simple_macros(nullptr, event, nullptr, nullptr, nullptr, host, nullptr, nullptr,
				um_cache, &data, context, error, 128);
		// The result has to be copied before the buffer is freed below.
		std::string out = data;

		if (nullptr != ret)
			*ret = rc;

		vrl_free(data);

		return out;
	}
};

TEST_F(MacrosTest, TriggerExpressionsTakeTheirValueAndNumericUserMacros)
{
	vrl_db_event_t event = trigger_event(1, "{1}>{$LIMIT}", 1);
	char error[128] = "";
	int ret;

	/* the text keeps the replacements made before the failing macro */
	EXPECT_EQ("{1}>5m|1|{$NOPE}|{$G}", expand("{1}>{$LIMIT}|{TRIGGER.VALUE}|{$NOPE}|{$G}",
			VRL_MACRO_CTX_TRIGGER_EXPRESSION, &event, nullptr, &ret, error));
	// {$NOPE} has no value and merely stays in the text. The failure comes from {$G}, which
	// resolves to "global" and does not pass the numeric check.
	EXPECT_EQ(FAIL, ret);
	EXPECT_STREQ("Macro '{$G}' value is not numeric", error);

	// 5m passes the check with its suffix and is replaced, then abc fails. The error buffer still
	// holds the previous message, so the comparison below also shows that it is overwritten.
	EXPECT_EQ("5m+{$WORD}", expand("{$LIMIT}+{$WORD}", VRL_MACRO_CTX_TRIGGER_EXPRESSION, &event, nullptr, &ret,
			error));
	EXPECT_EQ(FAIL, ret);
	EXPECT_STREQ("Macro '{$WORD}' value is not numeric", error);

	/* the same through a user-macro cache of the batch, keyed by the event's object */
	vrl_hashset_t um_cache;
	// Trigger 1 belongs to alpha, yet the cache is given beta's id on purpose: the expected 7
	// instead of 5m proves that the value came from the cache.
	uint64_t hostid = 2;

	vrl_umc_init(&um_cache);
	vrl_umc_add_expression(&um_cache, 1, "{$LIMIT}+{$NOPE}");
	vrl_umc_add_hostids(&um_cache, 1, &hostid, 1);
	// Expressions and host ids must be added before this step, since it looks up the values for
	// what was collected so far.
	vrl_umc_resolve(&um_cache);

	// The assignment inside the argument reuses the variable for an event with value 0 and no
	// expression. {$NOPE} is unresolved in the cache too, and that still counts as success.
	EXPECT_EQ("7+{$NOPE}+0", expand("{$LIMIT}+{$NOPE}+{TRIGGER.VALUE}", VRL_MACRO_CTX_TRIGGER_EXPRESSION,
			&(event = trigger_event(1, nullptr, 0)), &um_cache, &ret, error));
	EXPECT_EQ(SUCCEED, ret);
	vrl_umc_destroy(&um_cache);

	/* only trigger objects are known here */
	vrl_db_event_t item_event = other_event(VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_ITEM, 1);

	// Item 1 is on alpha, which does have a {$LIMIT}, but the object kind alone decides here and
	// both macros stay.
	EXPECT_EQ("{TRIGGER.VALUE} {$LIMIT}", expand("{TRIGGER.VALUE} {$LIMIT}", VRL_MACRO_CTX_TRIGGER_EXPRESSION,
			&item_event));
}

TEST_F(MacrosTest, TriggerNameConstantsComeFromTheExpandedExpression)
{
	struct
	{
		const char *name;
		const char *expression;
		const char *result;
	}
	// $N picks the Nth constant of the expression; numbers in braces are function ids and do not
	// count. In the third case 1.5K is first, 2.3.4 splits into 2.3 and 4, and {TRIGGER.VALUE}
	// becomes 1 as the fourth. $0 stays as it is, a number past the last constant gives an empty
	// text, and an unclosed brace yields no constants.
	cases[] = {
		{"$1 and $3", "{1}>10 and {2}<2", "10 and "},
		{"Load above $1", "{12}>5", "Load above 5"},
		{"$1|$2|$3|$4|$0|$$1", "{1}>1.5K and 2.3.4<{TRIGGER.VALUE}", "1.5K|2.3|4|1|$0|$1.5K"},
		{"limit $1", "{1}>{$LIMIT}", "limit 5"},
		{"no constants: $1", "{1}", "no constants: "},
		{"unclosed $1", "{1>9", "unclosed "},
	};

	for (const auto &c : cases)
	{
		vrl_db_event_t event = trigger_event(1, c.expression, 1);

		EXPECT_EQ(c.result, expand(c.name, VRL_MACRO_CTX_TRIGGER_NAME, &event)) << c.name << " / " << c.expression;
	}

	/* the user macros of the name are those of the trigger's hosts */
	vrl_db_event_t event = trigger_event(2, "{2}>10 and {3}<2");

	// Both hosts define {$LIMIT}, and alpha's 5m is taken over beta's 7.
	EXPECT_EQ("abc 5m global", expand("{$WORD} {$LIMIT} {$G}", VRL_MACRO_CTX_TRIGGER_COMMENTS, &event));
	// The fixture adds no trigger 3, so the host is found through function 3 in the expression,
	// which is on beta.
	EXPECT_EQ("7", expand("{$LIMIT}", VRL_MACRO_CTX_TRIGGER_NAME, &(event = trigger_event(3, "{3}>0"))));
	// The event is still the one assigned in the line above, hence id 3. {HOSTNAME} is not known
	// in the URL context and is left alone.
	EXPECT_EQ("id 3 {HOSTNAME}", expand("id {TRIGGER.ID} {HOSTNAME}", VRL_MACRO_CTX_TRIGGER_URL, &event));
}

TEST_F(MacrosTest, MacrosAreKnownByContextAndKindOfEvent)
{
	vrl_db_event_t trigger = trigger_event(1, "{1}>0");
	vrl_db_event_t internal = trigger_event(1, "{1}>0", 0, VRL_EVENT_SOURCE_INTERNAL);
	vrl_db_event_t dhost = other_event(VRL_EVENT_SOURCE_DISCOVERY, VRL_EVENT_OBJECT_DHOST, 5);
	vrl_db_event_t autoreg = other_event(VRL_EVENT_SOURCE_AUTOREGISTRATION, VRL_EVENT_OBJECT_AUTOREG_HOST, 5);
	vrl_db_event_t item = other_event(VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_ITEM, 1);
	vrl_db_event_t lldrule = other_event(VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_LLDRULE, 1);

	struct
	{
		int context;
		const vrl_db_event_t *event;
		const char *macro;
		int known;
	}
	// Many rows differ from a neighbour in one respect: {EVENT.RECOVERY.ID} is refused in a
	// problem message and accepted in a recovery one, and {TRIGGER.STATE} and {TRIGGER.VALUE} swap
	// places between internal and trigger events. {EVENT.FOO} shows that a familiar prefix is not
	// enough.
	cases[] = {
		{VRL_MACRO_CTX_MESSAGE, &trigger, "{TRIGGER.VALUE}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &trigger, "{ITEM.LOG.SOURCE}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &trigger, "{INVENTORY.OS}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &trigger, "{TRIGGER.STATE}", FAIL},
		{VRL_MACRO_CTX_MESSAGE, &trigger, "{EVENT.RECOVERY.ID}", FAIL},
		{VRL_MACRO_CTX_RECOVERY_MESSAGE, &trigger, "{EVENT.RECOVERY.ID}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &trigger, "{EVENT.FOO}", FAIL},
		{VRL_MACRO_CTX_MESSAGE, &internal, "{TRIGGER.STATE}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &internal, "{TRIGGER.VALUE}", FAIL},
		{VRL_MACRO_CTX_MESSAGE, &internal, "{EVENT.ACK.STATUS}", FAIL},
		{VRL_MACRO_CTX_MESSAGE, &internal, "{TRIGGER.NAME}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &dhost, "{DISCOVERY.DEVICE.IPADDRESS}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &dhost, "{HOST.NAME}", FAIL},
		{VRL_MACRO_CTX_MESSAGE, &dhost, "{ESC.HISTORY}", FAIL},
		{VRL_MACRO_CTX_MESSAGE, &autoreg, "{HOST.METADATA}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &autoreg, "{HOST.NAME}", FAIL},
		{VRL_MACRO_CTX_MESSAGE, &item, "{ITEM.STATE}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &item, "{TRIGGER.KEY}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &item, "{LLDRULE.ID}", FAIL},
		{VRL_MACRO_CTX_MESSAGE, &lldrule, "{LLDRULE.KEY.ORIG}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, &lldrule, "{ITEM.ID}", FAIL},
		{VRL_MACRO_CTX_RECOVERY_MESSAGE, &lldrule, "{EVENT.RECOVERY.TIME}", SUCCEED},
		{VRL_MACRO_CTX_TRIGGER_NAME, &trigger, "{ITEM.VALUE}", SUCCEED},
		{VRL_MACRO_CTX_TRIGGER_NAME, &trigger, "{HOST.ID}", FAIL},
		{VRL_MACRO_CTX_TRIGGER_URL, &trigger, "{HOST.ID}", SUCCEED},
		{VRL_MACRO_CTX_TRIGGER_URL, &trigger, "{HOSTNAME}", FAIL},
		{VRL_MACRO_CTX_TRIGGER_EXPRESSION, &trigger, "{TRIGGER.VALUE}", SUCCEED},
		{VRL_MACRO_CTX_TRIGGER_EXPRESSION, &trigger, "{HOST.HOST}", FAIL},
		{VRL_MACRO_CTX_SCRIPT, nullptr, "{HOST.CONN}", SUCCEED},
		{VRL_MACRO_CTX_COMMON, nullptr, "{HOST.HOST}", FAIL},
		{VRL_MACRO_CTX_ITEM_FORMULA, nullptr, "{HOST.HOST}", FAIL},
		{VRL_MACRO_CTX_ALERT, nullptr, "{ALERT.SUBJECT}", SUCCEED},
		{VRL_MACRO_CTX_MESSAGE, nullptr, "{TRIGGER.VALUE}", FAIL},
	};

	for (const auto &c : cases)
	{
		EXPECT_EQ(c.known, vrl_macro_is_known(c.context, c.event, c.macro)) << c.macro << " in context " <<
				c.context;
	}
}

TEST_F(MacrosTest, MessageUserMacrosByTheKindOfEvent)
{
	vrl_db_event_t trigger = trigger_event(2, "{2}>10 and {3}<2");
	vrl_db_event_t item = other_event(VRL_EVENT_SOURCE_INTERNAL, VRL_EVENT_OBJECT_ITEM, 2);
	vrl_db_event_t dhost = other_event(VRL_EVENT_SOURCE_DISCOVERY, VRL_EVENT_OBJECT_DHOST, 5);
	vrl_db_event_t strange = other_event(VRL_EVENT_SOURCE_DISCOVERY, VRL_EVENT_OBJECT_ITEM, 5);

	/* the trigger's hosts in id order: alpha's value wins */
	EXPECT_EQ("5m abc global", expand("{$LIMIT} {$WORD} {$G}", VRL_MACRO_CTX_MESSAGE, &trigger));
	// Item 2 is on beta, which has its own {$LIMIT} but no {$WORD}, so the second value falls back
	// to the global one.
	EXPECT_EQ("7 w", expand("{$LIMIT} {$WORD}", VRL_MACRO_CTX_MESSAGE, &item));
	// A discovered host has no host macros to offer: {$LIMIT}, defined on hosts alone, stays,
	// while the global {$WORD} is found.
	EXPECT_EQ("{$LIMIT} w", expand("{$LIMIT} {$WORD}", VRL_MACRO_CTX_MESSAGE, &dhost));
	// An item object does not go with the discovery source, and for such a pair even a global
	// macro is left in place.
	EXPECT_EQ("{$WORD}", expand("{$WORD}", VRL_MACRO_CTX_MESSAGE, &strange));
}

TEST_F(MacrosTest, FunctionMacrosOfTriggerEventMessages)
{
	vrl_test_push_dbl(1, 1.5, now);
	vrl_test_push_uint(2, 1536, now);
	vrl_test_sync_history();
	// With the unit B the stored 1536 is printed as 1.5 KB, while the load item has no unit and
	// gives a bare 1.5. The sync below brings the new unit into the cached configuration.
	sql("update items set units='B' where itemid=2");
	sync();

	vrl_db_event_t event = trigger_event(2, "{2}>10 and {3}<2");
	vrl_db_event_t internal = trigger_event(2, "{2}>10 and {3}<2", 0, VRL_EVENT_SOURCE_INTERNAL);

	struct
	{
		const char *text;
		const char *result;
	}
	// Macros inside the braces are resolved first, their number selecting the function of the
	// expression: {HOSTNAME2} is beta and {ITEM.KEY2} is disk. A third reference, an unknown host
	// and an unknown function give *UNKNOWN*, but text that does not parse as a function macro
	// stays as written.
	cases[] = {
		{"load {alpha:load.last(0)}", "load 1.5"},
		{"{{HOST.HOST}:load.last()}|{{HOSTNAME2}:disk.last()}", "1.5|1.5 KB"},
		{"{beta:{ITEM.KEY2}.last()} {{HOST.HOST2}:{TRIGGER.KEY2}.max(#1)}", "1.5 KB 1.5 KB"},
		{"{{HOST.HOST3}:load.last()}", "*UNKNOWN*"},
		{"{gamma:load.last()}", "*UNKNOWN*"},
		{"{alpha:load.nosuch()}", "*UNKNOWN*"},
		{"{alpha:load} {alpha:load.last(} {alpha:load.last()", "{alpha:load} {alpha:load.last(} {alpha:load.last()"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.result, expand(c.text, VRL_MACRO_CTX_MESSAGE, &event)) << c.text;

	/* no function macros in messages of internal events */
	EXPECT_EQ("{alpha:load.last(0)}", expand("{alpha:load.last(0)}", VRL_MACRO_CTX_MESSAGE, &internal));
	EXPECT_EQ("{alpha:load.last(0)}", expand("{alpha:load.last(0)}", VRL_MACRO_CTX_TRIGGER_NAME, &event));
}

TEST_F(MacrosTest, HostInterfacesFromTheDatabase)
{
	/* alpha: agent 10.0.0.1 and SNMP; gamma: IPMI and SNMP by DNS name; delta: none */
	sql("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
			" (11,1,1,2,1,'10.0.1.1','alpha-snmp','161');"
			"insert into hosts (hostid,host,name,status) values (3,'gamma','gamma',0),(4,'delta','delta',0);"
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
			" (31,3,1,3,1,'10.0.3.1','gamma-ipmi','623'),(32,3,1,2,0,'10.0.3.2','gamma-snmp','161')");

	vrl_dc_host_t alpha, gamma, delta;

	memset(&alpha, 0, sizeof(alpha));
	memset(&gamma, 0, sizeof(gamma));
	memset(&delta, 0, sizeof(delta));
	// The records carry ids and names but no interface, so the addresses expected below have to
	// come from the database rows.
	alpha.hostid = 1;
	strcpy(alpha.host, "alpha");
	strcpy(alpha.name, "Alpha");
	gamma.hostid = 3;
	strcpy(gamma.host, "gamma");
	delta.hostid = 4;

	EXPECT_EQ("alpha|Alpha|10.0.0.1|alpha.example|10.0.0.1|5m", expand("{HOSTNAME}|{HOST.NAME}|{HOST.IP}|{HOST.DNS}|"
			"{HOST.CONN}|{$LIMIT}", VRL_MACRO_CTX_SCRIPT, nullptr, nullptr, nullptr, nullptr, &alpha));
	// The SNMP row wins over the IPMI one although its id is higher. With useip 0, {HOST.CONN} is
	// the DNS name, while {IPADDRESS} still gives the address of that row.
	EXPECT_EQ("gamma-snmp 10.0.3.2", expand("{HOST.CONN} {IPADDRESS}", VRL_MACRO_CTX_WEB_FIELD, nullptr, nullptr,
			nullptr, nullptr, &gamma));
	// In this context the SNMP interface that served the web field is not accepted, yet the host
	// name still comes from the record.
	EXPECT_EQ("*UNKNOWN* gamma", expand("{HOST.CONN} {HOST.HOST}", VRL_MACRO_CTX_INTERFACE_ADDR_DB, nullptr, nullptr,
			nullptr, nullptr, &gamma));
	EXPECT_EQ("*UNKNOWN*", expand("{HOST.IP}", VRL_MACRO_CTX_SCRIPT, nullptr, nullptr, nullptr, nullptr, &delta));

	char *port = nullptr;

	// The value is returned in a buffer that the caller frees. 161 is the port of the SNMP row,
	// not 623 of the IPMI one.
	ASSERT_EQ(SUCCEED, DBget_interface_value(3, &port, VRL_MACRO_REQ_HOST_PORT, 0));
	EXPECT_STREQ("161", port);
	vrl_free(port);
}

TEST_F(MacrosTest, KeysAndOidsTakeDiscoveryValuesParameterByParameter)
{
	vrl_json_parse_t jp;
	const char *row = "{\"{#IFNAME}\":\"eth0\",\"{#LIST}\":\"a,b\",\"{#Q}\":\"say \\\"hi\\\"\",\"{#SNMPINDEX}\":\"3\"}";

	ASSERT_EQ(SUCCEED, vrl_json_open(row, &jp));

	struct
	{
		const char *key;
		int context;
		const char *result;
		int ret;
	}
	// A value that would break the key is quoted: a,b put in bare would turn one parameter into
	// two. Quotes in the middle of a value need nothing, an already quoted parameter keeps its
	// quotes, and a missing macro is no error. A macro in place of the key name makes the key
	// invalid from position 0.
	cases[] = {
		{"net.if.in[{#IFNAME}]", VRL_MACRO_CTX_ITEM_KEY, "net.if.in[eth0]", SUCCEED},
		{"net.if.in[{#LIST},x]", VRL_MACRO_CTX_ITEM_KEY, "net.if.in[\"a,b\",x]", SUCCEED},
		{"k[{#Q}]", VRL_MACRO_CTX_ITEM_KEY, "k[say \"hi\"]", SUCCEED},
		{"k[\"{#IFNAME}\"]", VRL_MACRO_CTX_ITEM_KEY, "k[\"eth0\"]", SUCCEED},
		{"k[{#MISSING}]", VRL_MACRO_CTX_ITEM_KEY, "k[{#MISSING}]", SUCCEED},
		{"{#IFNAME}[a]", VRL_MACRO_CTX_ITEM_KEY, "{#IFNAME}[a]", FAIL},
		{"ifInOctets.{#SNMPINDEX}", VRL_MACRO_CTX_SNMP_OID, "ifInOctets.3", SUCCEED},
	};

	for (const auto &c : cases)
	{
		char *key = vrl_strdup(nullptr, c.key);
		char error[128] = "";

		EXPECT_EQ(c.ret, substitute_key_macros(&key, nullptr, nullptr, &jp, c.context, error, sizeof(error)))
				<< c.key;
		EXPECT_STREQ(c.result, key) << c.key;

		// One message serves each failing row of the table, so a new failing case with another
		// position needs its own expected text.
		if (FAIL == c.ret)
		{
			EXPECT_STREQ("Invalid item key at position 0", error);
		}

		vrl_free(key);
	}
}

TEST_F(MacrosTest, DiscoveryMacrosFromARow)
{
	vrl_json_parse_t jp;
	// {#NULL} is present with a null value and {#MISSING} is absent: the first becomes an empty
	// text, the second stays in place.
	const char *row = "{\"{#VALUE}\":\"10K\",\"{#WORD}\":\"abc\",\"{#FS}\":\"/\",\"{#QUOTE}\":\" \\\"x\","
			"\"{#BRACE}\":\"a}b\",\"{#FSNAME}\":\"/data\",\"{#LIST}\":\"a,b\",\"{#NULL}\":null}";

	ASSERT_EQ(SUCCEED, vrl_json_open(row, &jp));

	struct
	{
		const char *text;
		int flags;
		const char *result;
		const char *error;
	}
	// The numeric check accepts 10K and stops at abc, keeping the replacements already made.
	// Inside a quoted macro context, quotes in the value are escaped. The functions flag decides
	// how {#LIST} enters a function's key: quoted with it, bare without it. With that flag,
	// {#VALUE} among the function's own parameters is not replaced.
	cases[] = {
		{"{#VALUE}>0", VRL_LLD_MACRO_NUMERIC, "10K>0", nullptr},
		{"{#VALUE}>{#WORD}", VRL_LLD_MACRO_NUMERIC, "10K>{#WORD}", "macro \"{#WORD}\" value is not numeric"},
		{"{#MISSING}", VRL_LLD_MACRO_NUMERIC, "{#MISSING}", "no value for macro \"{#MISSING}\""},
		{"{#WORD} {#MISSING} {#NULL}.", 0, "abc {#MISSING} .", nullptr},
		{"{#name} {#WORD", 0, "{#name} {#WORD", nullptr},
		{"{$MACRO:\"{#FS}\"} {$PLAIN}", 0, "{$MACRO:\"/\"} {$PLAIN}", nullptr},
		{"{$M:\"{#QUOTE}\"} {$M:\"{#BRACE}\"}", 0, "{$M:\" \\\"x\"} {$M:\"a}b\"}", nullptr},
		/* an unquoted context ends at the first "}": the scan goes on after it */
		{"{$M:{#FS}}", 0, "{$M:{#FS}}", nullptr},
		{"{{HOST.HOST}:vfs.fs.size[{#FSNAME},free].last(0)}", VRL_LLD_MACRO_FUNCTIONS,
				"{{HOST.HOST}:vfs.fs.size[/data,free].last(0)}", nullptr},
		/* the key of a function macro is rewritten as a key: a comma gets quotes */
		{"{{HOST.HOST2}:k[{#LIST}].last(0)}", VRL_LLD_MACRO_FUNCTIONS, "{{HOST.HOST2}:k[\"a,b\"].last(0)}", nullptr},
		{"{{HOST.HOST2}:k[{#LIST}].last(0)}", 0, "{{HOST.HOST2}:k[a,b].last(0)}", nullptr},
		{"{host:key[{#FS}].last({#VALUE})}", VRL_LLD_MACRO_FUNCTIONS, "{host:key[/].last({#VALUE})}", nullptr},
	};

	for (const auto &c : cases)
	{
		char *text = vrl_strdup(nullptr, c.text);
		char error[128] = "";

		// A null error in the table means success, and then the buffer must still be empty.
		EXPECT_EQ(nullptr == c.error ? SUCCEED : FAIL, substitute_discovery_macros(&text, &jp, c.flags, error,
				sizeof(error))) << c.text;
		EXPECT_STREQ(c.result, text) << c.text;
		EXPECT_STREQ(nullptr == c.error ? "" : c.error, error) << c.text;
		vrl_free(text);
	}
}
