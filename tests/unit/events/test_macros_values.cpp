// The values of message macros against a real database and the caches: items, hosts and
// interfaces, inventory, history values and log records, triggers, events and their
// acknowledgements, the escalation history, discovered hosts and services,
// auto-registration rows and actions; and what command texts make of the values.
#include "test_actions_util.h"

#include "cache/dbcache.h"
#include "common/execute.h"
#include "common/result.h"
#include "events/macros.h"

// Expands message macros for events built in memory and compares them with what the database rows,
// the configuration cache and the history hold. The fixture stores a small linked set of hosts,
// items, triggers, groups and users and syncs it; each test adds the rows it needs, fills in event
// fields such as the clock, and calls expand(). A user id narrows what may be shown, and a
// recovery event switches to the recovery context. The last test goes through
// substitute_command_macros() instead and runs the resulting commands in a shell.
class MacroValuesTest : public ACTest
{
protected:
	void SetUp() override
	{
		ACTest::SetUp();

		// The base SetUp() may have stopped at a fatal assertion, which does not end this function
		// by itself.
		if (HasFatalFailure())
			return;

		sql("insert into hosts (hostid,host,name,status) values (300,'proxy-a','proxy-a',5),"
				"(100,'Template OS','Template OS',3)");
		add_host(1, "alpha");
		add_host(2, "beta");
		sql("insert into hosts (hostid,host,name,status) values (3,'gamma','gamma',0)");
		// This updates the interface row that add_host() made for beta, so it must come after it.
		// Beta is now reached by DNS name and through proxy 300; gamma gets an IPMI and an SNMP
		// interface but no agent one.
		sql("update hosts set proxy_hostid=300,description='the beta host' where hostid=2;"
				"update interface set useip=0,dns='beta.example' where hostid=2;"
				"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
				" (3,3,1,3,1,'10.3.0.1','','623'),(4,3,1,2,1,'10.3.0.2','','161')");
		// Each item serves an edge: item 1 has positional references and a user macro in its name,
		// item 2 a macro in its key but no interface, items 3 and 4 are an event log and a plain
		// log, and item 100 belongs to the template host.
		sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,units,interfaceid) values"
				" (1,1,0,'vfs.fs.size[/,free]','Free disk space on $1 $3 {$FS}',60,0,'B',1),"
				"(2,2,2,'net.if[{HOST.DNS}]','traffic',0,3,'',null),"
				"(3,1,2,'eventlog[System]','events',0,2,'',null),"
				"(4,1,2,'log[/var/log/x]','log',0,2,'',null),"
				"(100,100,2,'load','load',0,0,'',null)");
		sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$FS}','root fs')");
		add_trigger(50, "{50}>0", 4, 0, "template trigger");
		add_function(50, 100, 50);
		add_trigger(5, "{5}>10", 4, 0, "Disk on {HOST.NAME}");
		add_function(5, 1, 5);
		// The link to trigger 50, whose function uses the template's item 100, is what later
		// yields "Template OS".
		sql("update triggers set templateid=50,comments='see {HOST.HOST}',url='http://x/{TRIGGER.ID}'"
				" where triggerid=5");
		// Function 99 is not stored, so the third reference of this expression leads nowhere.
		add_trigger(6, "{61}>0 and {62}<{$LIMIT} and {99}=1", 2, 0, "two hosts");
		add_function(61, 1, 6);
		add_function(62, 2, 6);
		add_trigger(7, "{7}=1", 1, 0, "log");
		add_function(7, 3, 7);
		add_function(8, 4, 7);
		// Alpha is in groups A and C and beta in B. User 40 gets a right on group A alone, through
		// user group 30, so its results are narrower than those of user 41.
		add_group(10, "Group A", {1});
		add_group(20, "Group B", {2});
		add_group(21, "Group C", {1});
		add_user_group(30, "readers of A", 0, {{10, 2}});
		add_user(40, "reader", {30});
		add_user(41, "admin", {}, 3);
		sql("insert into host_inventory (hostid,inventory_mode,os,serialno_a) values (1,0,'Linux','SN-1')");
		sync();
	}

	// Zero for the user or the action means none and is passed on as a null pointer. Giving a
	// recovery event also selects the recovery message context.
	std::string expand(const std::string &text, const vrl_db_event_t *event, const vrl_db_event_t *r_event = nullptr,
			uint64_t userid = 0, uint64_t actionid = 0)
	{
		char *data = vrl_strdup(nullptr, text.c_str());

		substitute_simple_macros(0 != actionid ? &actionid : nullptr, event, r_event, 0 != userid ? &userid : nullptr,
				nullptr, nullptr, nullptr, nullptr, nullptr, &data, nullptr != r_event ?
				VRL_MACRO_CTX_RECOVERY_MESSAGE : VRL_MACRO_CTX_MESSAGE, nullptr, 0);

		std::string out = data;

		vrl_free(data);

		return out;
	}

	/* a log line with its own time stamp, source, severity and event id */
	static void push_log(uint64_t itemid, const char *text, int sec, int timestamp, const char *source,
			int severity, int logeventid)
	{
		vrl_result_t result;
		vrl_timespec_t ts = {sec, 0};
		// The record and its strings are on the heap because the result takes them over;
		// free_result() at the end is their one release here.
		auto *log = (vrl_log_t *)vrl_malloc(nullptr, sizeof(vrl_log_t));

		log->value = vrl_strdup(nullptr, text);
		// A null source stays null, which gives a log line without one.
		log->source = nullptr != source ? vrl_strdup(nullptr, source) : nullptr;
		log->timestamp = timestamp;
		log->severity = severity;
		log->logeventid = logeventid;

		init_result(&result);
		SET_LOG_RESULT(&result, log);
		// The value is stored under sec, while the record carries its own timestamp; the tests set
		// them apart to see which one a macro uses.
		dc_add_history(itemid, VRL_VALUE_TYPE_LOG, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
		free_result(&result);
	}

	// Returning a std::string lets several dates and times be joined with + in one expected text.
	static std::string date_of(int clock)
	{
		return vrl_date2str(clock);
	}

	static std::string time_of(int clock)
	{
		return vrl_time2str(clock);
	}
};

TEST_F(MacroValuesTest, HostsItemsAndInterfaces)
{
	vrl_db_event_t e5 = event_of(0, 0, 5, 1, "Disk on {HOST.NAME}", "{5}>10", 4, 1);
	vrl_db_event_t e6 = event_of(0, 0, 6, 1, "two hosts", "{61}>0 and {62}<{$LIMIT} and {99}=1", 2, 2);

	// These texts hold macros themselves, so expanding {TRIGGER.DESCRIPTION} or {TRIGGER.URL} has
	// to expand them in turn.
	e5.comments = (char *)"see {HOST.HOST}";
	e5.url = (char *)"http://x/{TRIGGER.ID}";

	// The key vfs.fs.size[/,free] has two parameters: $1 is "/", $3 is missing and becomes empty.
	// That leaves two blanks before the value of {$FS}.
	EXPECT_EQ("Free disk space on /  root fs", expand("{ITEM.NAME}", &e5));
	EXPECT_EQ("Free disk space on $1 $3 {$FS}", expand("{ITEM.NAME.ORIG}", &e5));
	EXPECT_EQ("vfs.fs.size[/,free]|vfs.fs.size[/,free]|1", expand("{ITEM.KEY}|{TRIGGER.KEY}|{ITEM.ID}", &e5));
	// {HOST.ID} is not a message macro and therefore stays, unlike a known macro without a value.
	EXPECT_EQ("alpha|alpha visible|10.0.0.1|10.0.0.1|10050|{HOST.ID}", expand(
			"{HOST.HOST}|{HOST.NAME}|{HOST.IP}|{HOST.CONN}|{HOST.PORT}|{HOST.ID}", &e5));

	/* the second reference: a host connected by DNS, with a proxy and a description; its
	 * item has no interface for the macros of its key */
	EXPECT_EQ("beta.example|beta.example|proxy-a|the beta host|net.if[*UNKNOWN*]|net.if[{HOST.DNS}]",
			expand("{HOST.CONN2}|{HOST.DNS2}|{PROXY.NAME2}|{HOST.DESCRIPTION2}|{ITEM.KEY2}|{ITEM.KEY.ORIG2}", &e6));
	// Alpha has no proxy, which gives an empty name. The third reference has no stored function
	// and a fourth does not exist, and both give *UNKNOWN*.
	EXPECT_EQ("|*UNKNOWN*|*UNKNOWN*", expand("{PROXY.NAME}|{HOST.NAME3}|{HOST.NAME4}", &e6));

	/* the trigger texts, expanded again for the event */
	EXPECT_EQ("Disk on alpha visible|Disk on {HOST.NAME}|see alpha|http://x/5|5|4|High|PROBLEM|1",
			expand("{TRIGGER.NAME}|{TRIGGER.NAME.ORIG}|{TRIGGER.DESCRIPTION}|{TRIGGER.URL}|{TRIGGER.ID}|"
			"{TRIGGER.NSEVERITY}|{TRIGGER.SEVERITY}|{TRIGGER.STATUS}|{TRIGGER.VALUE}", &e5));
	// Each function id is written out as host, key and function. The key keeps its own macro,
	// {$LIMIT} is not resolved, and function 99 becomes *ERROR*.
	EXPECT_EQ("{alpha:vfs.fs.size[/,free].last(0)}>0 and {beta:net.if[{HOST.DNS}].last(0)}<{$LIMIT} and"
			" *ERROR*=1", expand("{TRIGGER.EXPRESSION}", &e6));

	/* a host with only an IPMI and an SNMP main interface: the SNMP one */
	char *conn = nullptr;

	EXPECT_EQ(SUCCEED, DBget_interface_value(3, &conn, VRL_MACRO_REQ_HOST_CONN, 0));
	EXPECT_STREQ("10.3.0.2", conn);
	vrl_free(conn);
	// With 1 as the last argument the SNMP interface accepted above no longer counts, and the call
	// fails for this host.
	EXPECT_EQ(FAIL, DBget_interface_value(3, &conn, VRL_MACRO_REQ_HOST_CONN, 1));
}

TEST_F(MacroValuesTest, GroupsTemplatesInventoryAndEventCounts)
{
	vrl_db_event_t e5 = event_of(0, 0, 5, 1, "Disk", "{5}>10", 4, 1);
	vrl_db_event_t e6 = event_of(0, 0, 6, 1, "two hosts", "{61}>0 and {62}<{$LIMIT} and {99}=1", 2, 2);

	EXPECT_EQ("Group A, Group C", expand("{TRIGGER.HOSTGROUP.NAME}", &e5));
	// Trigger 6 touches both hosts, so the groups of alpha and beta are merged into one list in
	// name order. User 40 sees just the one it has a right on.
	EXPECT_EQ("Group A, Group B, Group C", expand("{TRIGGER.HOSTGROUP.NAME}", &e6, nullptr, 41));
	EXPECT_EQ("Group A", expand("{TRIGGER.HOSTGROUP.NAME}", &e6, nullptr, 40));
	/* a user who may read none of the groups, a user that does not exist */
	add_trigger(63, "{63}>0");
	add_function(63, 2, 63);
	// The trigger and function just added are not in the cached configuration until this sync.
	sync();

	vrl_db_event_t beta = event_of(0, 0, 63, 1, "beta", "{63}>0", 2, 3);

	EXPECT_EQ("*UNKNOWN*", expand("{TRIGGER.HOSTGROUP.NAME}", &beta, nullptr, 40));
	EXPECT_EQ("Group B", expand("{TRIGGER.HOSTGROUP.NAME}", &beta, nullptr, 41));
	EXPECT_EQ("*UNKNOWN*", expand("{TRIGGER.HOSTGROUP.NAME}", &e5, nullptr, 999));

	/* the template of the trigger; a trigger not made from one; a template the user may not read */
	EXPECT_EQ("Template OS", expand("{TRIGGER.TEMPLATE.NAME}", &e5));
	EXPECT_EQ("*UNKNOWN*", expand("{TRIGGER.TEMPLATE.NAME}", &e6));
	// A template that exists but may not be read gives an empty text, while a trigger without a
	// template gives *UNKNOWN*.
	EXPECT_EQ("", expand("{TRIGGER.TEMPLATE.NAME}", &e5, nullptr, 40));

	// {PROFILE.SERIALNO} is another name for the serialno_a column. {INVENTORY.FOO} is no macro
	// and stays; beta has no inventory row, so {INVENTORY.OS2} is *UNKNOWN*.
	EXPECT_EQ("Linux|SN-1|SN-1|{INVENTORY.FOO}|*UNKNOWN*", expand(
			"{INVENTORY.OS}|{INVENTORY.SERIALNO.A}|{PROFILE.SERIALNO}|{INVENTORY.FOO}|{INVENTORY.OS2}", &e6));

	// Events 1 and 2 are acknowledged, 3 and 4 are not, and event 2 is the one that is no problem.
	// That gives 2 and 2 in total, and 1 and 2 among the problems. Event 5 has another source and
	// must not be counted, or the unacknowledged numbers would be 3.
	sql("insert into events (eventid,source,object,objectid,clock,value,acknowledged) values"
			" (1,0,0,5,1,1,1),(2,0,0,5,2,0,1),(3,0,0,5,3,1,0),(4,0,0,5,4,1,0),(5,3,0,5,5,1,0)");
	EXPECT_EQ("2|2|1|2", expand("{TRIGGER.EVENTS.ACK}|{TRIGGER.EVENTS.UNACK}|{TRIGGER.EVENTS.PROBLEM.ACK}|"
			"{TRIGGER.EVENTS.PROBLEM.UNACK}", &e5));
}

TEST_F(MacroValuesTest, HistoryValuesAndLogRecords)
{
	vrl_db_event_t e5 = event_of(0, 0, 5, 1, "Disk", "{5}>10", 4, 1);
	vrl_db_event_t r5 = event_of(0, 0, 5, 0, "Disk", "{5}>10", 4, 2);
	vrl_db_event_t e7 = event_of(0, 0, 7, 1, "log", "{7}=1 or {8}=1", 1, 3);

	// The two values lie on either side of the first event time, now - 5: the value at the event
	// is 1536, or 1.5 KB, and the last one is 512.
	vrl_test_push_dbl(1, 1536, now - 10);
	vrl_test_push_dbl(1, 512, now);
	push_log(3, "disk failure", now - 5, now - 3600, "Disk", 4, 7);
	push_log(4, "plain log", now - 5, now - 3600, nullptr, 0, 0);
	vrl_test_sync_history();

	e5.clock = now - 5;
	r5.clock = now;
	EXPECT_EQ("1.5 KB|512 B", expand("{ITEM.VALUE}|{ITEM.LASTVALUE}", &e5));
	// With a recovery event the value is taken at its clock, now, instead of the problem's.
	EXPECT_EQ("512 B", expand("{ITEM.VALUE}", &e5, &r5));
	// This time lies before the first stored value, so there is nothing to show.
	e5.clock = now - 20;
	EXPECT_EQ("*UNKNOWN*", expand("{ITEM.VALUE}", &e5));

	/* the log record's own time stamp; the event-log fields only of event-log keys */
	e7.clock = now;
	// The expected time is now - 3600, the record's own stamp, and not now - 5, when the value was
	// stored.
	EXPECT_EQ("disk failure|" + date_of(now - 3600) + "|" + time_of(now - 3600) + "|Disk|Error|4|7",
			expand("{ITEM.VALUE}|{ITEM.LOG.DATE}|{ITEM.LOG.TIME}|{ITEM.LOG.SOURCE}|{ITEM.LOG.SEVERITY}|"
			"{ITEM.LOG.NSEVERITY}|{ITEM.LOG.EVENTID}", &e7));
	// Item 4 is a log item too and has a time, but source and event id belong to event-log keys.
	EXPECT_EQ("plain log|" + time_of(now - 3600) + "|*UNKNOWN*|*UNKNOWN*", expand(
			"{ITEM.VALUE2}|{ITEM.LOG.TIME2}|{ITEM.LOG.SOURCE2}|{ITEM.LOG.EVENTID2}", &e7));
	EXPECT_EQ("*UNKNOWN*", expand("{ITEM.LOG.SOURCE}", &e5));
}

TEST_F(MacroValuesTest, EventsAcknowledgementsAndTheEscalationHistory)
{
	add_media_type(1);
	add_action(9, 0, 0, "", 0, 0);
	sql("update actions set name='Disk action' where actionid=9");
	sql("insert into events (eventid,source,object,objectid,clock,ns,value,acknowledged) values (100,0,0,5," +
			std::to_string(now - 3700) + ",0,1,1),(101,0,0,5," + std::to_string(now) + ",0,0,0)");

	vrl_db_event_t p = event_of(0, 0, 5, 1, "Disk", "{5}>10", 4, 100);
	vrl_db_event_t r = event_of(0, 0, 5, 0, "Disk", "{5}>10", 4, 101);
	vrl_db_event_t internal = event_of(3, 0, 5, 1, "Disk", "{5}>10", 4, 102);

	// The clock repeats that of stored event 100, because the expected dates are worked out from
	// the event in memory.
	p.clock = now - 3700;
	p.acknowledged = 1;
	r.clock = now;

	EXPECT_EQ("100|PROBLEM|1|Yes|" + date_of(now - 3700) + "|" + time_of(now - 3700), expand(
			"{EVENT.ID}|{EVENT.STATUS}|{EVENT.VALUE}|{EVENT.ACK.STATUS}|{EVENT.DATE}|{EVENT.TIME}", &p));
	EXPECT_EQ("1h 11m", expand("{EVENT.AGE}", &p).substr(0, 6));
	// For an internal trigger event the value 1 reads as "Unknown" and not as "PROBLEM", and
	// acknowledgement macros are not known at all.
	EXPECT_EQ("Unknown|{EVENT.ACK.STATUS}|Unknown", expand("{EVENT.STATUS}|{EVENT.ACK.STATUS}|{TRIGGER.STATE}",
			&internal));

	/* acknowledged without rows: empty; with rows: date, time, user, message per row */
	EXPECT_EQ("[]", expand("[{EVENT.ACK.HISTORY}]", &p));
	// Both rows belong to event 100. The entries come out in clock order with an empty line
	// between them and none after the last.
	sql("insert into acknowledges (acknowledgeid,userid,eventid,clock,message) values (1,40,100,1000,'on it'),"
			"(2,41,100,2000,'done')");
	EXPECT_EQ(date_of(1000) + " " + time_of(1000) + " \"Name Surname (reader)\"\non it\n\n" + date_of(2000) + " " +
			time_of(2000) + " \"Name Surname (admin)\"\ndone", expand("{EVENT.ACK.HISTORY}", &p));
	r.acknowledged = 0;
	EXPECT_EQ("", expand("{EVENT.ACK.HISTORY}", &r));

	/* in a problem message the recovery macros stay; in a recovery message they are the
	 * recovery event's and {EVENT.*} stays the problem's */
	EXPECT_EQ("{EVENT.RECOVERY.ID}", expand("{EVENT.RECOVERY.ID}", &p));
	EXPECT_EQ("101|OK|0|100|" + time_of(now), expand(
			"{EVENT.RECOVERY.ID}|{EVENT.RECOVERY.STATUS}|{EVENT.RECOVERY.VALUE}|{EVENT.ID}|{EVENT.RECOVERY.TIME}",
			&p, &r));

	/* the escalation history: alone, then with a message and a failed command */
	std::string started = "Problem started: " + date_of(now - 3700) + " " + time_of(now - 3700) + " Age: " +
			vrl_age2str((int)time(nullptr) - (now - 3700));

	EXPECT_EQ(started, expand("{ESC.HISTORY}", &p));

	// The first alert is a message of step 2 to user 40; the second is a command with step 0, no
	// user and no media type.
	sql("insert into alerts (alertid,actionid,eventid,userid,clock,mediatypeid,sendto,subject,message,status,retries,"
			"error,esc_step,alerttype) values (1,9,100,40,1000,1,'reader@a','s','m',1,0,'',2,0),"
			"(2,9,100,null,1001,null,'','','alpha:reboot now',2,0,'Too many hosts',0,1)");

	std::string history = expand("{ESC.HISTORY}", &p, &r);

	// Step 2 gets its number in front and step 0 gets none. For the command, the part of the
	// message before the colon, "alpha", names the target. The closing line appears because a
	// recovery event was passed.
	EXPECT_EQ(started + "\n2. " + date_of(1000) + " " + time_of(1000) + " message sent        type 1 reader@a"
			" \"Name Surname (reader)\"\n" + date_of(1001) + " " + time_of(1001) + " script  failed      \"alpha\""
			" Too many hosts\nProblem ended: " + date_of(now) + " " + time_of(now), history);

	/* the action */
	uint64_t actionid = 9;

	EXPECT_EQ("9|Disk action|{ACTION.FOO}", expand("{ACTION.ID}|{ACTION.NAME}|{ACTION.FOO}", &p, nullptr, 0,
			actionid));
	// No action 8 is stored, so its name is *UNKNOWN*.
	EXPECT_EQ("*UNKNOWN*", expand("{ACTION.NAME}", &p, nullptr, 0, 8));
}

TEST_F(MacroValuesTest, DiscoveryAutoRegistrationAndInternalEvents)
{
	// The uptimes checked below are measured up to the real time, so the rows are placed relative
	// to it: 3600 seconds back reads as 1h 0m, 30 seconds as 0m.
	std::string real = std::to_string(time(nullptr));

	// Device 21 has two services with different addresses and a rule without a proxy; device 22
	// belongs to the rule that uses proxy 300.
	sql("insert into drules (druleid,proxy_hostid,name,iprange,delay) values (1,null,'office','10.0.0.0/24',60),"
			"(2,300,'lab','10.1.0.0/24',60);"
			"insert into dchecks (dcheckid,druleid,type,ports) values (11,1,9,'10050'),(12,2,4,'80');"
			"insert into dhosts (dhostid,druleid,status,lastup,lastdown) values (21,1,0," + real + "-3600,0),"
			"(22,2,1,0," + real + "-120);"
			"insert into dservices (dserviceid,dhostid,type,key_,value,port,status,lastup,lastdown,dcheckid,ip,dns)"
			" values (31,21,9,'agent.ping','1',10050,0," + real + "-60,0,11,'10.0.0.5','pc5.office'),"
			"(32,21,4,'','',80,1,0," + real + "-30,11,'10.0.0.6',''),"
			"(33,22,4,'','',80,1,0," + real + "-30,12,'10.1.0.9','');"
			"insert into autoreg_host (autoreg_hostid,proxy_hostid,host,listen_ip,listen_port,listen_dns,"
			"host_metadata) values (41,300,'web-7','10.0.0.7',10050,'','Linux web'),(42,null,'db-1','10.0.0.8',10051,"
			"'','')");

	vrl_db_event_t dhost = event_of(1, VRL_EVENT_OBJECT_DHOST, 21, 0);
	vrl_db_event_t dservice = event_of(1, VRL_EVENT_OBJECT_DSERVICE, 32, 1);
	vrl_db_event_t lab = event_of(1, VRL_EVENT_OBJECT_DSERVICE, 33, 1);
	vrl_db_event_t areg = event_of(2, VRL_EVENT_OBJECT_AUTOREG_HOST, 41, 1);
	vrl_db_event_t areg2 = event_of(2, VRL_EVENT_OBJECT_AUTOREG_HOST, 42, 1);
	vrl_db_event_t item = event_of(3, VRL_EVENT_OBJECT_ITEM, 1, 1);
	vrl_db_event_t rule = event_of(3, VRL_EVENT_OBJECT_LLDRULE, 2, 0);

	// An event about a device takes its address from service 31, not 32. It has no service of its
	// own, so the port is *UNKNOWN*, as is the proxy of a rule without one.
	EXPECT_EQ("10.0.0.5|pc5.office|UP|1h 0m|office|*UNKNOWN*|*UNKNOWN*", expand(
			"{DISCOVERY.DEVICE.IPADDRESS}|{DISCOVERY.DEVICE.DNS}|{DISCOVERY.DEVICE.STATUS}|"
			"{DISCOVERY.DEVICE.UPTIME}|{DISCOVERY.RULE.NAME}|{DISCOVERY.SERVICE.PORT}|{PROXY.NAME}", &dhost));
	EXPECT_EQ("10.0.0.6|HTTP|80|DOWN|0m|{HOST.NAME2}", expand("{DISCOVERY.DEVICE.IPADDRESS}|"
			"{DISCOVERY.SERVICE.NAME}|{DISCOVERY.SERVICE.PORT}|{DISCOVERY.SERVICE.STATUS}|"
			"{DISCOVERY.SERVICE.UPTIME}|{HOST.NAME2}", &dservice));
	EXPECT_EQ("proxy-a|lab|DOWN", expand("{PROXY.NAME}|{DISCOVERY.RULE.NAME}|{DISCOVERY.DEVICE.STATUS}", &lab));

	EXPECT_EQ("Linux web|web-7|10.0.0.7|10.0.0.7|10050|proxy-a", expand(
			"{HOST.METADATA}|{HOST.HOST}|{HOST.IP}|{IPADDRESS}|{HOST.PORT}|{PROXY.NAME}", &areg));
	// For auto-registration a missing proxy gives an empty text, unlike the *UNKNOWN* of a
	// discovery rule.
	EXPECT_EQ("|db-1||", expand("{HOST.METADATA}|{HOST.HOST}|{PROXY.NAME}|{PROXY.DESCRIPTION}",
			&areg2));

	EXPECT_EQ("Not supported|1|vfs.fs.size[/,free]|alpha visible|Linux|{LLDRULE.ID}", expand(
			"{ITEM.STATE}|{ITEM.ID}|{ITEM.KEY}|{HOST.NAME}|{INVENTORY.OS}|{LLDRULE.ID}", &item));
	// Item 2 stands in for a discovery rule here. It has no interface, so the macro within its key
	// cannot be resolved, while the proxy comes from its host beta.
	EXPECT_EQ("Normal|2|traffic|net.if[*UNKNOWN*]|proxy-a", expand(
			"{LLDRULE.STATE}|{LLDRULE.ID}|{LLDRULE.NAME}|{LLDRULE.KEY}|{PROXY.NAME}", &rule));
}

/*
 * While the rows are kept for a batch of events, every macro gets the value it gets
 * without them, also for events the batch did not name, and the second time from the
 * kept rows; after the release a changed row is read again.
 */
TEST_F(MacroValuesTest, KeptRowsGiveTheSameValues)
{
	sql("insert into drules (druleid,proxy_hostid,name,iprange,delay) values (2,300,'lab','10.1.0.0/24',60);"
			"insert into dchecks (dcheckid,druleid,type,ports) values (12,2,4,'80');"
			"insert into dhosts (dhostid,druleid,status,lastup,lastdown) values (22,2,1,0,0);"
			"insert into dservices (dserviceid,dhostid,type,key_,value,port,status,lastup,lastdown,dcheckid,ip,dns)"
			" values (33,22,4,'','',80,1,0,0,12,'10.1.0.9','lab9');"
			"insert into autoreg_host (autoreg_hostid,proxy_hostid,host,listen_ip,listen_port,listen_dns,"
			"host_metadata) values (42,null,'db-1','10.0.0.8',10051,'','')");
	add_action(9, 0, 0, "", 0, 0);
	sql("update actions set name='Disk action' where actionid=9");

	vrl_db_event_t e5 = event_of(0, 0, 5, 1, "Disk on {HOST.NAME}", "{5}>10", 4, 1);
	vrl_db_event_t e6 = event_of(0, 0, 6, 1, "two hosts", "{61}>0 and {62}<{$LIMIT} and {99}=1", 2, 2);
	vrl_db_event_t e7 = event_of(0, 0, 7, 1, "log", "{7}=1 or {8}=1", 1, 3);
	vrl_db_event_t service = event_of(1, VRL_EVENT_OBJECT_DSERVICE, 33, 1);
	vrl_db_event_t areg = event_of(2, VRL_EVENT_OBJECT_AUTOREG_HOST, 42, 1);
	vrl_db_event_t item = event_of(3, VRL_EVENT_OBJECT_ITEM, 1, 1);

	const struct
	{
		const char *text;
		const vrl_db_event_t *event;
		uint64_t userid;
	}
	// The texts cover trigger, discovery, auto-registration and item events. Those for users 40
	// and 41 check that kept rows do not carry one user's permissions over to another.
	texts[] = {
		{"{TRIGGER.NAME}|{ITEM.NAME}|{ITEM.KEY}|{HOST.CONN}|{HOST.PORT}|{PROXY.NAME}|{INVENTORY.OS}", &e5, 0},
		{"{HOST.NAME}|{HOST.CONN2}|{PROXY.NAME2}|{HOST.DESCRIPTION2}|{ITEM.KEY2}|{HOST.NAME3}", &e6, 0},
		{"{TRIGGER.HOSTGROUP.NAME}|{TRIGGER.TEMPLATE.NAME}|{TRIGGER.SEVERITY}|{ACTION.NAME}", &e6, 40},
		{"{TRIGGER.HOSTGROUP.NAME}|{TRIGGER.TEMPLATE.NAME}|{TRIGGER.EXPRESSION}", &e5, 41},
		{"{ITEM.KEY}|{ITEM.KEY2}|{HOST.HOST2}|{ITEM.LOG.SOURCE2}", &e7, 0},
		{"{DISCOVERY.DEVICE.IPADDRESS}|{DISCOVERY.SERVICE.NAME}|{PROXY.NAME}|{DISCOVERY.RULE.NAME}", &service, 0},
		{"{HOST.HOST}|{HOST.IP}|{HOST.METADATA}|{PROXY.NAME}", &areg, 0},
		{"{ITEM.NAME}|{HOST.NAME}|{HOST.IP}|{INVENTORY.SERIALNO.A}|{PROXY.NAME}", &item, 0},
	};
	/* (e7 is not among the kept events) */
	const vrl_db_event_t *batch[] = {&e5, &e6, &service, &areg, &item};
	// The reference values are taken before any rows are kept, so they come from ordinary reads.
	std::vector<std::string> expected;

	for (const auto &t : texts)
		expected.push_back(expand(t.text, t.event, nullptr, t.userid, 9));

	// Two results are also pinned to literal text; otherwise a macro that failed in the same way
	// with and without kept rows would still compare equal.
	EXPECT_EQ("Disk on alpha visible|Free disk space on /  root fs|vfs.fs.size[/,free]|10.0.0.1|10050||Linux",
			expected[0]);
	EXPECT_EQ("db-1|10.0.0.8||", expected[6]);

	vrl_macro_rows_keep(batch, sizeof(batch) / sizeof(batch[0]));

	// The first round may still have to load rows, notably for e7; the second asks for the same
	// values again once they have been used.
	for (int round = 0; round < 2; round++)
	{
		for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); i++)
		{
			EXPECT_EQ(expected[i], expand(texts[i].text, texts[i].event, nullptr, texts[i].userid, 9))
					<< texts[i].text << " round " << round;
		}
	}

	vrl_macro_rows_release();

	// The update comes after the release and without a sync, so "renamed" can be seen only by
	// reading the database row again.
	sql("update hosts set name='renamed' where hostid=1");
	EXPECT_EQ("renamed", expand("{HOST.NAME}", &e5));
}

/* the whitespace of a text as a word-splitting echo leaves it: runs of blanks become one */
static std::string words(const std::string &text)
{
	std::string out;

	for (char c : text)
	{
		// Bytes of UTF-8 letters can be negative as plain char, which isspace() does not allow,
		// hence the cast. A blank at the start is dropped because out is still empty, so " a \n b
		// " becomes "a b".
		if (0 == isspace((unsigned char)c))
			out.push_back(c);
		else if (!out.empty() && ' ' != out.back())
			out.push_back(' ');
	}

	if (!out.empty() && ' ' == out.back())
		out.pop_back();

	return out;
}

/* a value of a built-in macro as a command gets it */
static std::string stripped(const std::string &value)
{
	std::string out;

	for (char c : value)
	{
		// Control characters, 0x7f and the listed shell characters are dropped, so "$(touch f)"
		// becomes "touch f". The cast keeps bytes from 0x80 up, and with them accented letters.
		if (0x20 <= (unsigned char)c && 0x7f != c && std::string("`$\\'\";&|<>()").find(c) == std::string::npos)
			out.push_back(c);
	}

	return out;
}

/*
 * Values from monitored hosts, agents and peers in every place of a command that an
 * administrator may write them: bare, in single or double quotes, in a here-document and
 * in a text a second shell reads again.  The commands run in a real shell: nothing but
 * the command ran, and what is left of the value is in its output.
 */
TEST_F(MacroValuesTest, NoMacroValueRunsAsACommand)
{
	// mkdtemp() writes the final name into this array, so it cannot be a string literal. The short
	// path also helps the forms fit the 39-character column.
	char folder_template[] = "/tmp/vXXXXXX";
	ASSERT_NE(nullptr, mkdtemp(folder_template));
	// The first file must not appear after a command with a monitored value; the second is meant
	// to be created by the administrator's own user macro.
	const std::string folder = folder_template, mark = folder + "/m", user_mark = folder + "/u";

	sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,units,interfaceid) values"
			" (9,1,2,'cmd.text','cmd text',0,4,'',null)");
	// The trigger name contains {ITEM.VALUE}, so {TRIGGER.NAME} brings the item's value into the
	// command by a nested expansion.
	add_trigger(9, "{9}=1", 4, 0, "T {ITEM.VALUE}");
	add_function(9, 9, 9);
	sql("insert into autoreg_host (autoreg_hostid,proxy_hostid,host,listen_ip,listen_port,listen_dns,host_metadata)"
			" values (43,null,'reg-1','',10050,'','');"
			"insert into hostmacro (hostmacroid,hostid,macro,value) values (2,1,'{$CMD}','touch " + user_mark + "')");

	// The first capital M of each text is where the macro goes, so a new context must not have
	// another M before it.
	const char *contexts[] = {"echo M", "echo 'M'", "echo \"M\"", "cat <<EOF\nM\nEOF", "sh -c \"echo M\""};
	// Put in unchanged, the forms with touch or a redirection would create the mark file in at
	// least one context, for instance by closing a quote or ending the here-document. The last two
	// check that control characters go and that ordinary text with accented letters survives.
	const std::string forms[] = {
		"$(touch " + mark + ")",
		"`touch " + mark + "`",
		"x'; touch " + mark + "; echo '",
		"x\"; touch " + mark + "; echo \"",
		"x\\\"; touch " + mark + ";\\",
		"x\nEOF\ntouch " + mark + "\r",
		"x & touch " + mark,
		"x | touch " + mark,
		"x > " + mark,
		"${IFS}$((1+1)) $HOME",
		std::string("x\x01\x1b[31m\x7fy"),
		"web-01 (main) \xc3\xa9t\xc3\xa9",
	};
	// Moves on by one second per form, so that each value has its own time and the event, given
	// the same clock, picks the current one.
	int clock = now - 100;

	for (const auto &form : forms)
	{
		// The forms contain quotes and backslashes, so they must be escaped before they go into
		// the statements.
		char *value_esc = DBdyn_escape_string(form.c_str());

		ASSERT_GE(39U, form.size()) << "the listen_ip column holds 39 characters";
		/* (the values hold ";", which the fixture's sql() takes for the end of a statement) */
		ASSERT_EQ(1, DBexecute("update hosts set name='%s' where hostid=1", value_esc));
		ASSERT_EQ(1, DBexecute("update autoreg_host set listen_ip='%s',host_metadata='%s' where autoreg_hostid=43",
				value_esc, value_esc));
		vrl_free(value_esc);
		// The cached configuration must take over the new host name before the macros are
		// expanded.
		sync();
		vrl_test_push_text(9, VRL_VALUE_TYPE_TEXT, form, ++clock);
		vrl_test_sync_history();

		vrl_db_event_t problem = event_of(0, 0, 9, 1, "T {ITEM.VALUE}", "{9}=1", 4, 9);
		vrl_db_event_t areg = event_of(2, VRL_EVENT_OBJECT_AUTOREG_HOST, 43, 1);

		problem.clock = clock;

		const struct
		{
			const char *macro;
			const vrl_db_event_t *event;
			std::string left;
		}
		sources[] = {
			{"{HOST.NAME}", &problem, stripped(form)},
			{"{ITEM.VALUE}", &problem, stripped(form)},
			{"{TRIGGER.NAME}", &problem, "T " + stripped(form)},
			{"{HOST.METADATA}", &areg, stripped(form)},
			{"{HOST.IP}", &areg, stripped(form)},
		};

		for (const auto &source : sources)
		{
			for (const char *context : contexts)
			{
				std::string text = context;
				char *command, *output = nullptr, error[MAX_STRING_LEN];
				uint64_t actionid = 1;

				// Here only the macro's name enters the command; the substitution below puts in
				// the value, as it would for a stored command text.
				text.replace(text.find('M'), 1, source.macro);
				command = vrl_strdup(nullptr, text.c_str());
				substitute_command_macros(&actionid, source.event, nullptr, nullptr, &command,
						VRL_MACRO_CTX_MESSAGE, 1);

				EXPECT_EQ(SUCCEED, vrl_execute(command, &output, error, sizeof(error), 10)) << command << error;
				// Blanks are evened out because a bare echo splits its arguments. This comparison
				// is what catches "${IFS}$((1+1)) $HOME", which creates no file: the expected
				// output is "{IFS}1+1 HOME", with nothing evaluated.
				EXPECT_EQ(words(source.left), words(VRL_NULL2EMPTY_STR(output))) << command;
				EXPECT_NE(0, access(mark.c_str(), F_OK)) << "ran: " << command;
				// Removes the file if it did appear, so that one failure does not make the
				// following commands fail too.
				unlink(mark.c_str());

				vrl_free(output);
				vrl_free(command);
			}
		}
	}

	/* the administrator's own text: a user macro goes in as stored, also a whole command */
	vrl_db_event_t problem = event_of(0, 0, 9, 1, "T {ITEM.VALUE}", "{9}=1", 4, 9);
	char *command = vrl_strdup(nullptr, "{$CMD} && echo 'plain {HOST.HOST}'"), *output = nullptr,
			error[MAX_STRING_LEN];
	uint64_t actionid = 1;

	substitute_command_macros(&actionid, &problem, nullptr, nullptr, &command, VRL_MACRO_CTX_MESSAGE, 1);
	// The && written in the command and the value of {$CMD} are both kept, in contrast to the
	// values above.
	EXPECT_EQ("touch " + user_mark + " && echo 'plain alpha'", std::string(command));
	EXPECT_EQ(SUCCEED, vrl_execute(command, &output, error, sizeof(error), 10)) << error;
	EXPECT_STREQ("plain alpha\n", output);
	// The file proves that the user macro's text really ran as a command.
	EXPECT_EQ(0, access(user_mark.c_str(), F_OK));
	vrl_free(output);
	vrl_free(command);

	/* global scripts (from the host record) and the scripts of SSH and telnet items (from
	 * the item's host and interface); a command that is not run by a shell (IPMI) takes
	 * the values as they are */
	vrl_dc_host_t host;
	vrl_dc_item_t item;
	uint64_t itemid = 1;
	int errcode;

	// The host name is still the last form of the loop, "web-01 (main)" with the accented word;
	// reordering the forms would change the results expected below.
	ASSERT_EQ(SUCCEED, DCget_host_by_hostid(&host, 1));
	DCconfig_get_items_by_itemids(&item, &itemid, &errcode, 1);
	ASSERT_EQ(SUCCEED, errcode);

	struct
	{
		int macro_type;
		int shell;
		const char *text;
		std::string result;
	}
	// With shell set to 1 the parentheses are removed from the host name, while {$CMD} goes in as
	// stored. With 0 the name is kept whole.
	texts[] = {
		{VRL_MACRO_CTX_SCRIPT, 1, "echo \"{HOST.NAME}\" {HOST.CONN} {$CMD}", "echo \"web-01 main \xc3\xa9t\xc3\xa9\" "
				"10.0.0.1 touch " + user_mark},
		{VRL_MACRO_CTX_SCRIPT, 0, "power {HOST.NAME}", "power web-01 (main) \xc3\xa9t\xc3\xa9"},
		{VRL_MACRO_CTX_ITEM_PARAMS, 1, "echo '{HOST.NAME}' {HOST.IP}", "echo 'web-01 main \xc3\xa9t\xc3\xa9' 10.0.0.1"},
	};

	for (const auto &t : texts)
	{
		char *data = vrl_strdup(nullptr, t.text);

		// Both records are passed each time and there is no event, so the macro type has to select
		// the one to read from.
		substitute_command_macros(nullptr, nullptr, &host, &item, &data, t.macro_type, t.shell);
		EXPECT_EQ(t.result, data) << t.text;
		vrl_free(data);
	}

	DCconfig_clean_items(&item, &errcode, 1);
	// rmdir() removes just an empty folder, so the remaining file goes first.
	unlink(user_mark.c_str());
	rmdir(folder.c_str());
}
