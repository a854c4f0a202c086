// The escalator's passes over escalation rows of a real database: steps with and without
// an escalation period, the step period of the operations, sleeping and recovering
// escalations, newer escalations that end older ones, cancellations with their note,
// postponement by a dependency in PROBLEM, the share of each escalator; and what the steps
// write: message alerts per permitted user and medium, recovery alerts to the same
// recipients, and command alerts.
#include "test_actions_util.h"

#include "common/selfmon.h"
#include "events/escalator.h"
#include "server/test_server_util.h"

#include <sys/wait.h>

extern int CONFIG_ESCALATOR_FORKS;

class EscalatorTest : public ACTest
{
protected:
	int real = 0;

	void SetUp() override
	{
		ACTest::SetUp();

		if (HasFatalFailure())
			return;

		real = (int)time(nullptr);
		CONFIG_ESCALATOR_FORKS = 1;
		process_num = 1;

		add_host(1, "alpha");
		add_host(2, "beta");
		add_item(1, 1, "load", 0);
		add_item(2, 2, "disk", 3);
		add_trigger(5, "{5}>0", 4, 0, "Load on {HOST.HOST}");
		add_function(5, 1, 5);
		add_trigger(6, "{61}>0 and {62}>0", 2, 0, "two hosts");
		add_function(61, 1, 6);
		add_function(62, 2, 6);
		add_group(10, "Group A", {1});
		add_group(20, "Group B", {2});

		add_user_group(30, "readers of A", 0, {{10, 2}});
		add_user_group(31, "disabled", 1, {{10, 2}});
		add_user(40, "reader", {30});
		add_user(41, "silent", {30});
		add_user(42, "off", {30, 31});
		add_user(43, "stranger", {});
		add_media_type(1);
		add_media(1, 40, 1, "reader@a");
		sync();
	}

	void TearDown() override
	{
		CONFIG_ESCALATOR_FORKS = 1;
		process_num = 0;
		ACTest::TearDown();
	}

	void add_event_row(uint64_t eventid, uint64_t triggerid, int value = 1)
	{
		sql("insert into events (eventid,source,object,objectid,clock,ns,value) values (" + std::to_string(eventid) +
				",0,0," + std::to_string(triggerid) + "," + std::to_string(now) + ",0," + std::to_string(value) +
				")");
	}

	void add_escalation(uint64_t escalationid, uint64_t actionid, uint64_t triggerid, uint64_t eventid,
			uint64_t r_eventid = 0, int nextcheck = 0, int esc_step = 0, int status = 0)
	{
		sql("insert into escalations (escalationid,actionid,triggerid,eventid,r_eventid,nextcheck,esc_step,status)"
				" values (" + std::to_string(escalationid) + "," + std::to_string(actionid) + "," +
				std::to_string(triggerid) + "," + (0 == eventid ? "null" : std::to_string(eventid)) + "," +
				(0 == r_eventid ? "null" : std::to_string(r_eventid)) + "," + std::to_string(nextcheck) + "," +
				std::to_string(esc_step) + "," + std::to_string(status) + ")");
	}

	/* one pass over the trigger escalations; the wake-up time it left */
	int pass(int at = 0)
	{
		int nextcheck = 0;

		process_escalations(0 == at ? (int)time(nullptr) : at, &nextcheck, VRL_ESCALATION_SOURCE_TRIGGER);

		return nextcheck;
	}

	std::vector<std::string> escalation_rows()
	{
		return rows("select escalationid,esc_step,status from escalations order by escalationid");
	}

	/* action 1 sends its default message to user 40 at once; its escalations 1 and 2 of
	 * events 100 (trigger 5) and 101 (trigger 6) are due */
	void add_escalations_of_both_triggers()
	{
		add_action(1, 0, 0, "", 0, 0);
		add_operation(11, 1, 0, 1, 1);
		add_message(11, {40});
		add_event_row(100, 5);
		add_event_row(101, 6);
		add_escalation(1, 1, 5, 100);
		add_escalation(2, 1, 6, 101);
	}

	/* next check of an escalation relative to now (real time), for comparison with a period */
	int next_in(uint64_t escalationid)
	{
		return std::stoi(sql_value("select nextcheck from escalations where escalationid=" +
				std::to_string(escalationid))) - real;
	}
};

TEST_F(EscalatorTest, WithoutEscalationPeriodEveryStepRunsAtOnce)
{
	add_action(1, 0, 0, "", 0, 1);
	add_action(2, 0, 0, "", 0, 0);

	for (uint64_t op : {11, 12, 15})
	{
		add_operation(op, 1, 0, (int)op - 10, (int)op - 10);
		add_message(op, {40}, {}, 0, "step " + std::to_string(op - 10), "text");
	}

	add_operation(21, 2, 0, 1, 1);
	add_message(21, {40});
	add_event_row(100, 5);
	add_escalation(1, 1, 5, 100);
	add_escalation(2, 2, 5, 100);

	pass();

	/* all three steps at once; the step counter stays */
	EXPECT_EQ((std::vector<std::string>{"step 1|0", "step 2|0", "step 5|0", "s Load on alpha|0"}),
			rows("select subject,esc_step from alerts order by actionid,subject"));

	/* recovery messages wanted: asleep; else done */
	EXPECT_EQ(std::vector<std::string>{"1|0|2"}, escalation_rows());

	/* asleep it is looked at on the next pass, then once a minute */
	pass();
	EXPECT_EQ(std::vector<std::string>{"1|0|2"}, escalation_rows());
	EXPECT_NEAR(60, next_in(1), 2);
	EXPECT_EQ("4", sql_value("select count(*) from alerts"));
}

TEST_F(EscalatorTest, TheStepPeriodIsTheShortestOfTheStepsOperations)
{
	/* periods 0 then 120: 120; 120 then 0: the action's 3600 */
	add_action(1, 0, 0, "", 3600, 0);
	add_operation(11, 1, 0, 1, 1, 0);
	add_message(11, {40});
	add_operation(12, 1, 0, 1, 1, 120);
	add_message(12, {40}, {}, 0, "other", "other");
	add_action(2, 0, 0, "", 3600, 0);
	add_operation(21, 2, 0, 1, 1, 120);
	add_message(21, {40});
	add_operation(22, 2, 0, 1, 1, 0);
	add_message(22, {40}, {}, 0, "other", "other");
	/* a step without operations when a later step has some: the action's period */
	add_action(3, 0, 0, "", 600, 0);
	add_operation(31, 3, 0, 3, 3);
	add_message(31, {40});
	add_event_row(100, 5);
	add_escalation(1, 1, 5, 100);
	add_escalation(2, 2, 5, 100);
	add_escalation(3, 3, 5, 100);

	int wakeup = pass();

	EXPECT_EQ((std::vector<std::string>{"1|1|0", "2|1|0", "3|1|0"}), escalation_rows());
	EXPECT_NEAR(120, next_in(1), 2);
	EXPECT_NEAR(3600, next_in(2), 2);
	EXPECT_NEAR(600, next_in(3), 2);
	EXPECT_EQ("1", sql_value("select count(*) from alerts where actionid=1 and subject='other'"));
	EXPECT_NEAR(3, wakeup - real, 1);

	/* not due: nothing happens; due again: the next step, then the last, then done */
	pass();
	EXPECT_EQ("0", sql_value("select count(*) from alerts where actionid=3"));
	sql("update escalations set nextcheck=0 where escalationid=3");
	pass();
	sql("update escalations set nextcheck=0 where escalationid=3");
	pass();
	EXPECT_EQ(std::vector<std::string>{"3|3|0"}, rows("select escalationid,esc_step,status from escalations"
			" where escalationid=3"));
	EXPECT_EQ("1", sql_value("select count(*) from alerts where actionid=3"));
	sql("update escalations set nextcheck=0 where escalationid=3");
	pass();
	EXPECT_EQ("0", sql_value("select count(*) from escalations where escalationid=3"));
}

TEST_F(EscalatorTest, NewerEscalationsAndRecoveries)
{
	add_action(1, 0, 0, "", 60, 1);
	add_operation(11, 1, 0, 1, 0);
	add_message(11, {40});
	add_event_row(100, 5);
	add_event_row(101, 5);
	add_event_row(102, 6);
	add_event_row(103, 5, 0);

	/* trigger 5: an older escalation not due and a newer one; trigger 6: a recovery row
	 * without an escalation before it */
	add_escalation(1, 1, 5, 100, 0, real + 500, 1, 0);
	add_escalation(2, 1, 5, 101);
	add_escalation(3, 1, 6, 0, 102, 0, 0, 0);

	pass();

	EXPECT_EQ(std::vector<std::string>{"2|1|0"}, escalation_rows());
	EXPECT_EQ(std::vector<std::string>{"101"}, rows("select eventid from alerts"));

	/* the escalation falls asleep after its steps; its recovery sends the recovery to the
	 * problem's recipients and ends it, the recovery row goes with the bulk delete */
	sql("update escalations set status=2,nextcheck=0 where escalationid=2");
	add_escalation(4, 1, 5, 0, 103);

	pass();

	EXPECT_EQ(std::vector<std::string>{}, escalation_rows());
	EXPECT_EQ((std::vector<std::string>{"101|s Load on alpha|1", "103|r Load on alpha|0"}),
			rows("select eventid,subject,esc_step from alerts order by alertid"));
	EXPECT_EQ("r 103", sql_value("select message from alerts where eventid=103"));
}

TEST_F(EscalatorTest, CancellationsAndPostponement)
{
	add_action(1, 0, 0, "", 60, 0, "s", "the message");
	add_operation(11, 1, 0, 1, 0);
	add_message(11, {40});
	add_event_row(100, 5);
	add_event_row(101, 6);
	add_escalation(1, 1, 5, 100);
	add_escalation(2, 1, 6, 101, 0, 0, 2, 2);

	/* trigger 5 disabled: its active escalation runs its step once more with the note and
	 * ends; the sleeping one of trigger 6 (its item disabled) is deleted at once */
	sql("update triggers set status=1 where triggerid=5");
	sql("update items set status=1 where itemid=2");
	sync();

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	pass();

	std::string text = log.text();

	EXPECT_EQ(std::vector<std::string>{}, escalation_rows());
	/* the note is part of the message, whose macros are expanded after it */
	EXPECT_EQ(std::vector<std::string>{"NOTE: Escalation cancelled: trigger \"Load on alpha\" disabled.\n"
			"the message"}, rows("select message from alerts"));
	EXPECT_NE(std::string::npos, text.find("escalation cancelled: trigger \"Load on {HOST.HOST}\" disabled.")) << text;
	EXPECT_NE(std::string::npos, text.find("escalation cancelled: item \"disk\" disabled.")) << text;

	/* a dependency in PROBLEM: nothing happens, the row waits */
	sql("update triggers set status=0 where triggerid=5");
	add_trigger(7, "{7}>0", 3);
	add_function(7, 1, 7);
	sql("update triggers set value=1 where triggerid=7");
	add_dependency(5, 7);
	sync();
	add_event_row(102, 5);
	add_escalation(3, 1, 5, 102);

	pass();
	EXPECT_EQ(std::vector<std::string>{"3|0|0"}, escalation_rows());
	EXPECT_EQ("1", sql_value("select count(*) from alerts"));

	/* a deleted event or action cancels without a step */
	sql("delete from trigger_depends");
	sync();
	sql("delete from events where eventid=102");
	add_event_row(103, 5);
	add_escalation(4, 2, 5, 103);

	pass();
	EXPECT_EQ(std::vector<std::string>{}, escalation_rows());
	EXPECT_EQ("1", sql_value("select count(*) from alerts"));
}

TEST_F(EscalatorTest, EachEscalatorTakesItsShare)
{
	add_escalations_of_both_triggers();

	/* the second of two escalators takes the odd trigger ids */
	CONFIG_ESCALATOR_FORKS = 2;
	process_num = 2;

	pass();
	EXPECT_EQ(std::vector<std::string>{"2|0|0"}, escalation_rows());

	process_num = 1;
	pass();
	EXPECT_EQ(std::vector<std::string>{}, escalation_rows());
}

TEST_F(EscalatorTest, MessagesGoToPermittedUsersAndTheirMedia)
{
	/* 40 reads group A; 41 has no media; 42 is in a disabled group; 43 may read nothing;
	 * 44 reads group B only; 45's media do not take severity 2 or are never active */
	add_user_group(32, "readers of B", 0, {{20, 2}});
	add_user(44, "reader-b", {32});
	add_user(45, "picky", {30});
	add_media_type(2, 1);
	add_media(2, 40, 2, "reader@disabled-type");
	add_media(3, 44, 1, "reader@b");
	add_media(4, 45, 1, "picky@mask", 8);
	add_media(5, 45, 1, "picky@never", 63, "1-7,00:00-00:00");
	add_media(6, 42, 1, "off@a");
	add_media(7, 43, 1, "stranger@a");
	add_media(8, 40, 1, "reader@inactive", 63, "1-7,00:00-24:00", 1);

	add_action(1, 0, 0, "", 0, 1, "{TRIGGER.NAME} {TRIGGER.HOSTGROUP.NAME}", "m");
	/* two operations with the same text to the same user: one row per medium */
	add_operation(11, 1);
	add_message(11, {40, 41, 43, 44, 45}, {31});
	add_operation(12, 1);
	add_message(12, {40});
	/* an operation whose condition does not hold */
	add_operation(13, 1);
	add_message(13, {40}, {}, 0, "never", "never");
	sql("insert into opconditions (opconditionid,operationid,conditiontype,operator,value) values"
			" (1,13,14,0,'1')");
	add_event_row(100, 6, 1);
	add_escalation(1, 1, 6, 100);

	pass();

	std::vector<std::string> sent = rows("select userid,sendto,subject,status,retries,error,mediatypeid from alerts"
			" order by userid,sendto");

	EXPECT_EQ((std::vector<std::string>{
			"40|reader@a|two hosts Group A|0|0||1",
			"40|reader@disabled-type|two hosts Group A|2|0|Media type disabled|2",
			"41||two hosts Group A|2|3|No media defined for user \"Name Surname (silent)\"|NULL",
			"44|reader@b|two hosts Group B|0|0||1"}), sent);

	/* the recovery: to the user and media type pairs of the problem, not to the no-media row */
	add_event_row(101, 6, 0);
	add_escalation(2, 1, 6, 0, 101);
	sql("update escalations set status=2 where escalationid=1");

	pass();

	EXPECT_EQ((std::vector<std::string>{"40|reader@a|r two hosts", "40|reader@disabled-type|r two hosts",
			"44|reader@b|r two hosts"}), rows("select userid,sendto,subject from alerts where eventid=101"
			" order by userid,sendto"));
	EXPECT_EQ(std::vector<std::string>{}, escalation_rows());
}

TEST_F(EscalatorTest, CommandsRunOnceOnEachTargetAndWriteTheirAlerts)
{
	std::string folder = conf.path + ".out";

	add_action(1, 0, 0, "", 0, 0);
	/* on the server: once per target row, no host name */
	add_operation(11, 1, 1);
	sql("insert into opcommand (operationid,type,execute_on,command) values (11,0,1,'echo {HOST.NAME} >> " + folder +
			"')");
	sql("insert into opcommand_hst (opcommand_hstid,operationid,hostid) values (1,11,1),(2,11,2)");
	/* on the current host of a trigger over two hosts */
	add_operation(12, 1, 1);
	sql("insert into opcommand (operationid,type,execute_on,command) values (12,0,0,'reboot')");
	sql("insert into opcommand_hst (opcommand_hstid,operationid,hostid) values (3,12,null)");
	/* a host named directly and through its group: once; no agent interface */
	add_operation(13, 1, 1);
	sql("insert into opcommand (operationid,type,execute_on,command) values (13,0,0,'uptime')");
	sql("insert into opcommand_hst (opcommand_hstid,operationid,hostid) values (4,13,2)");
	sql("insert into opcommand_grp (opcommand_grpid,operationid,groupid) values (1,13,20)");
	sql("delete from interface where hostid=2");
	add_event_row(100, 6);
	add_escalation(1, 1, 6, 100);
	sync();

	pass();

	std::vector<std::string> written = rows("select message,status,error,alerttype,esc_step from alerts order by"
			" alertid");

	EXPECT_EQ((std::vector<std::string>{
			":echo alpha visible >> " + folder + "|1||1|0",
			":echo alpha visible >> " + folder + "|1||1|0",
			":reboot|2|Too many hosts in a trigger expression|1|0",
			"beta:uptime|2|Vorlan agent interface is not defined for host [beta]|1|0"}), written);
	std::string out;

	FILE *f = fopen(folder.c_str(), "r");
	ASSERT_NE(nullptr, f);
	for (int c; EOF != (c = fgetc(f));)
		out.push_back((char)c);
	fclose(f);
	EXPECT_EQ("alpha visible\nalpha visible\n", out);
	unlink(folder.c_str());
}

/* an empty command and one as long as the column holds run like any other, their alerts
 * hold what fits, and the next escalation of the pass still runs */
TEST_F(EscalatorTest, EmptyAndLongCommandsWriteTheirAlertsAndThePassGoesOn)
{
	std::string long_command = "true " + std::string(65000, 'x');

	add_action(1, 0, 0, "", 0, 0);
	add_operation(11, 1, 1);
	sql("insert into opcommand (operationid,type,execute_on,command) values (11,0,1,'')");
	sql("insert into opcommand_hst (opcommand_hstid,operationid,hostid) values (1,11,1)");
	add_operation(12, 1, 1);
	sql("insert into opcommand (operationid,type,execute_on,command) values (12,0,1,'" + long_command + "')");
	sql("insert into opcommand_hst (opcommand_hstid,operationid,hostid) values (2,12,1)");
	add_action(2, 0, 0, "", 0, 0);
	add_operation(21, 2, 0, 1, 1);
	add_message(21, {40});
	add_event_row(100, 5);
	add_escalation(1, 1, 5, 100);
	add_escalation(2, 2, 5, 100);
	sync();

	pass();

	/* (commands on the server carry no host name) */
	EXPECT_EQ((std::vector<std::string>{"1|1|1|1", "1|1|1|65006", "2|0|0|5"}),
			rows("select actionid,alerttype,status,length(message) from alerts order by actionid,length(message)"));
	EXPECT_EQ(":", sql_value("select message from alerts where actionid=1 and length(message)=1"));
	EXPECT_EQ(std::vector<std::string>{}, escalation_rows());
}

/*
 * The escalations of a pass are worked together and their rows written together; a step
 * still sees what the steps before it in the pass wrote: the escalation history of an
 * event shows the alert of another action's step, and a recovery that comes in the same
 * pass as its problem's step goes to that step's recipients.
 */
TEST_F(EscalatorTest, AStepSeesTheRowsOfTheStepsBeforeItInThePass)
{
	add_action(1, 0, 0, "", 0, 1);
	add_operation(11, 1, 0, 1, 1);
	add_message(11, {40});
	add_action(2, 0, 0, "", 0, 0, "history", "{ESC.HISTORY}");
	add_operation(21, 2, 0, 1, 1);
	add_message(21, {40});
	add_event_row(100, 5);
	add_event_row(101, 6);
	add_event_row(102, 6, 0);
	add_escalation(1, 1, 5, 100);
	add_escalation(2, 2, 5, 100);
	/* trigger 6: its problem's step is due, and its recovery is there already */
	add_escalation(3, 1, 6, 101);
	add_escalation(4, 1, 6, 0, 102);

	pass();

	std::string history = sql_value("select message from alerts where actionid=2");

	EXPECT_NE(std::string::npos, history.find(" message in progress type 1 reader@a \"Name Surname (reader)\""))
			<< history;
	EXPECT_EQ((std::vector<std::string>{"100|1|s Load on alpha", "101|1|s two hosts", "102|1|r two hosts",
			"100|2|history"}), rows("select eventid,actionid,subject from alerts order by alertid"));
	/* the first escalation waits asleep for its recovery */
	EXPECT_EQ(std::vector<std::string>{"1|0|2"}, escalation_rows());
}

/* the connection goes away at the statement of the pass's second escalation: neither
 * escalation's rows are stored, and the next pass writes each of them once */
TEST_F(EscalatorTest, AStepThatIsRolledBackWithItsBatchIsWrittenOnceLater)
{
	add_escalations_of_both_triggers();

	{
		vrl_test_connection_killer kill(dbname, "escalations", "escalationid=2");

		pass();
		EXPECT_TRUE(kill.killed());
	}

	EXPECT_EQ("0", sql_value("select count(*) from alerts"));
	EXPECT_EQ((std::vector<std::string>{"1|0|0", "2|0|0"}), escalation_rows());

	pass();

	EXPECT_EQ((std::vector<std::string>{"100|reader@a", "101|reader@a"}), rows("select eventid,sendto from alerts"
			" order by alertid"));
	EXPECT_EQ(std::vector<std::string>{}, escalation_rows());
}

/* what a pass read of users, media, rights and hosts is read again by the next one */
TEST_F(EscalatorTest, EachPassReadsTheUsersAndHostsAsTheyAreThen)
{
	add_action(1, 0, 0, "", 60, 0, "{HOST.NAME}", "m");
	add_operation(11, 1, 0, 1, 2);
	add_message(11, {40});
	add_event_row(100, 5);
	add_escalation(1, 1, 5, 100);

	pass();

	sql("update hosts set name='renamed' where hostid=1");
	sql("update media set sendto='moved@a' where mediaid=1");
	sql("update escalations set nextcheck=0");
	sync();

	pass();

	/* and one that may no longer read the host gets nothing */
	sql("delete from rights");
	sql("update escalations set nextcheck=0,esc_step=0");

	pass();

	EXPECT_EQ((std::vector<std::string>{"alpha visible|reader@a|1", "renamed|moved@a|2"}),
			rows("select subject,sendto,esc_step from alerts order by alertid"));
}

/* the lines of a file, "" when there is none */
static std::string file_text(const std::string &path)
{
	std::string text;
	FILE *f = fopen(path.c_str(), "r");

	if (nullptr == f)
		return text;

	for (int c; EOF != (c = fgetc(f));)
		text.push_back((char)c);

	fclose(f);

	return text;
}

/* a step of a command on the server that appends a line to a file, then the rest, and a
 * message; the escalation is due */
class CommandStepTest : public EscalatorTest
{
protected:
	std::string ran, command;

	void add_step(const std::string &file, const std::string &rest = "")
	{
		ran = file;
		command = "echo ran >> " + ran + rest;
		unlink(ran.c_str());
		add_action(1, 0, 0, "", 0, 0);
		add_operation(11, 1, 1);
		sql("insert into opcommand (operationid,type,execute_on,command) values (11,0,1,'" + command + "')");
		sql("insert into opcommand_hst (opcommand_hstid,operationid,hostid) values (1,11,1)");
		add_operation(12, 1, 0, 1, 1);
		add_message(12, {40});
		add_event_row(100, 5);
		add_escalation(1, 1, 5, 100);
		sync();
	}

	/* the command ran once and its row says so, the message is written once, the
	 * escalation is done */
	void expect_ran_once()
	{
		EXPECT_EQ("ran\n", file_text(ran));
		EXPECT_EQ((std::vector<std::string>{"m 100|0|0", ":" + command + "|1|1"}),
				rows("select message,status,alerttype from alerts order by alerttype"));
		EXPECT_EQ(std::vector<std::string>{}, escalation_rows());
		unlink(ran.c_str());
	}
};

/*
 * The connection goes away while the step's command runs.  (Were the command run inside
 * the step's transaction, the transaction would be rolled back and the whole step,
 * command and all, would run again.)
 */
TEST_F(CommandStepTest, ACommandRunsOnceWhenTheDatabaseGoesAwayDuringItsStep)
{
	std::string connection = std::to_string(vrl_db_connection_id());
	pid_t killer;

	add_step(conf.path + ".ran", " && sleep 1");

	fflush(stdout);
	fflush(stderr);

	/* kills the escalator's connection once the command has started */
	if (0 == (killer = fork()))
	{
		for (int i = 0; i < 1000 && 0 != access(ran.c_str(), F_OK); i++)
			usleep(10000);

		_exit(vrl_test_run_sql("kill " + connection + ";", "") ? 0 : 1);
	}

	ASSERT_LT(0, killer);
	pass();

	int status = -1;

	waitpid(killer, &status, 0);
	ASSERT_EQ(0, status) << "the connection was not killed";
	EXPECT_NE(connection, std::to_string(vrl_db_connection_id()));

	pass();
	expect_ran_once();
}

/* the connection goes away at the step's last statement, before its commit: nothing of
 * the step is stored and its command has not run; the step runs again and the command
 * runs then, once */
TEST_F(CommandStepTest, ACommandOfAStepThatIsRolledBackRunsWhenTheStepRunsAgain)
{
	add_step(conf.path + ".again");

	{
		vrl_test_connection_killer kill(dbname, "escalations", "escalationid=1");

		pass();
		EXPECT_TRUE(kill.killed());
	}

	EXPECT_EQ("", file_text(ran));
	EXPECT_EQ("0", sql_value("select count(*) from alerts"));
	EXPECT_EQ(std::vector<std::string>{"1|0|0"}, escalation_rows());

	pass();
	expect_ran_once();
}
