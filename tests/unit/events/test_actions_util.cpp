// The fixture of the action, escalator, remote-script and message-macro tests (see
// test_actions_util.h).
#include "test_actions_util.h"

#include "db/db.h"

// Turns text into a quoted SQL literal by escaping it first, so a name or message containing a
// quote can be spliced into the statements below. The surrounding quotes are added here, so
// callers must not add their own.
static std::string q(const std::string &text)
{
	char *esc = DBdyn_escape_string(text.c_str());
	std::string out = "'" + std::string(esc) + "'";

	// The escaped copy is owned here. It can be released now because out already holds its own
	// copy of the characters.
	vrl_free(esc);

	return out;
}

/* the rows of this fixture, emptied before each test and after it: the ones that refer to
 * hosts without cascading would keep the next fixture of the program from emptying the hosts */
static bool empty_action_tables(const std::string &dbname)
{
	// Rows that refer to others go before the rows they refer to, such as opmessage_usr before
	// opmessage and operations before actions. User 1, user group 1 and host group 1 are kept.
	// Hosts are not deleted here, but clearing proxy_hostid removes the references between hosts
	// that would block their deletion later.
	return vrl_test_run_sql("delete from escalations;delete from alerts;delete from acknowledges;"
			"delete from opconditions;delete from opmessage_grp;delete from opmessage_usr;delete from opmessage;"
			"delete from opcommand_hst;delete from opcommand_grp;delete from opcommand;delete from opgroup;"
			"delete from optemplate;delete from opinventory;delete from operations;delete from conditions;"
			"delete from actions;delete from media;delete from media_type;delete from sessions;delete from rights;"
			"delete from users_groups where userid<>1;delete from users where userid<>1;"
			"delete from usrgrp where usrgrpid<>1;delete from scripts;delete from hosts_groups;"
			"delete from dservices;delete from dhosts;delete from dchecks;delete from drules;"
			"delete from autoreg_host;delete from items_applications;delete from applications;"
			"delete from trigger_discovery;delete from item_discovery;delete from host_inventory;"
			"update hosts set proxy_hostid=null;delete from groups where groupid<>1", dbname);
}

// A failed cleanup is fatal here and returns before the base set-up runs, so a test never starts
// on leftover rows.
void ACTest::SetUp()
{
	/* (before the trigger fixture empties the hosts; its own connection is not open yet) */
	ASSERT_TRUE(empty_action_tables(dbname));

	TRTest::SetUp();
}

void ACTest::TearDown()
{
	TRTest::TearDown();
	// A non-fatal check is enough at this point, since no later step depends on it; the test is
	// still reported as failed.
	EXPECT_TRUE(empty_action_tables(dbname));
}

void ACTest::add_group(uint64_t groupid, const std::string &name, const std::vector<uint64_t> &hostids)
{
	// The counter is static, so link row ids keep growing across calls and tests in one run and
	// never repeat. A first call with two hosts uses 1000 and 1001, and the next call starts at
	// 1002.
	static uint64_t next = 1000;

	sql("insert into groups (groupid,name,internal) values (" + std::to_string(groupid) + "," + q(name) + ",0)");

	for (uint64_t hostid : hostids)
	{
		sql("insert into hosts_groups (hostgroupid,hostid,groupid) values (" + std::to_string(next++) + "," +
				std::to_string(hostid) + "," + std::to_string(groupid) + ")");
	}
}

// Each pair in rights is the object id first and the permission second, while the groupid column
// takes the user group. For usrgrpid 7 and the pair {4, 2}, the row has groupid 7, permission 2
// and id 4.
void ACTest::add_user_group(uint64_t usrgrpid, const std::string &name, int disabled,
		const std::vector<std::pair<uint64_t, int>> &rights)
{
	static uint64_t next = 1000;

	sql("insert into usrgrp (usrgrpid,name,users_status) values (" + std::to_string(usrgrpid) + "," + q(name) + "," +
			std::to_string(disabled) + ")");

	for (const auto &right : rights)
	{
		sql("insert into rights (rightid,groupid,permission,id) values (" + std::to_string(next++) + "," +
				std::to_string(usrgrpid) + "," + std::to_string(right.second) + "," + std::to_string(right.first) +
				")");
	}
}

// Only the user and its membership rows are written; the user groups in usrgrpids are not created
// here.
void ACTest::add_user(uint64_t userid, const std::string &alias, const std::vector<uint64_t> &usrgrpids, int type)
{
	static uint64_t next = 1000;

	sql("insert into users (userid,alias,name,surname,passwd,type) values (" + std::to_string(userid) + "," +
			q(alias) + ",'Name','Surname',''," + std::to_string(type) + ")");

	for (uint64_t usrgrpid : usrgrpids)
	{
		sql("insert into users_groups (id,usrgrpid,userid) values (" + std::to_string(next++) + "," +
				std::to_string(usrgrpid) + "," + std::to_string(userid) + ")");
	}
}

void ACTest::add_media_type(uint64_t mediatypeid, int status)
{
	sql("insert into media_type (mediatypeid,type,description,exec_path,status) values (" +
			std::to_string(mediatypeid) + ",1,'type " + std::to_string(mediatypeid) + "','script.sh'," +
			std::to_string(status) + ")");
}

// The column list puts active before severity, unlike the parameters, so keep the values in column
// order when adding a field.
void ACTest::add_media(uint64_t mediaid, uint64_t userid, uint64_t mediatypeid, const std::string &sendto,
		int severity, const std::string &period, int active)
{
	sql("insert into media (mediaid,userid,mediatypeid,sendto,active,severity,period) values (" +
			std::to_string(mediaid) + "," + std::to_string(userid) + "," + std::to_string(mediatypeid) + "," +
			q(sendto) + "," + std::to_string(active) + "," + std::to_string(severity) + "," + q(period) + ")");
}

// The action is stored with status 0. Its recovery texts are fixed and start with "r ", which
// tells them apart from the caller's subject and message.
void ACTest::add_action(uint64_t actionid, int source, int evaltype, const std::string &formula, int esc_period,
		int recovery, const std::string &subject, const std::string &message)
{
	sql("insert into actions (actionid,name,eventsource,evaltype,status,esc_period,def_shortdata,def_longdata,"
			"recovery_msg,r_shortdata,r_longdata,formula) values (" + std::to_string(actionid) + ",'action " +
			std::to_string(actionid) + "'," + std::to_string(source) + "," + std::to_string(evaltype) + ",0," +
			std::to_string(esc_period) + "," + q(subject) + "," + q(message) + "," + std::to_string(recovery) +
			",'r {TRIGGER.NAME}','r {EVENT.RECOVERY.ID}'," + q(formula) + ")");
}

// The value is stored as quoted text even when it holds a number, so ids must be passed as
// strings.
void ACTest::add_condition(uint64_t conditionid, uint64_t actionid, int type, int op, const std::string &value)
{
	sql("insert into conditions (conditionid,actionid,conditiontype,operator,value) values (" +
			std::to_string(conditionid) + "," + std::to_string(actionid) + "," + std::to_string(type) + "," +
			std::to_string(op) + "," + q(value) + ")");
}

void ACTest::add_operation(uint64_t operationid, uint64_t actionid, int type, int step_from, int step_to,
		int esc_period, int evaltype)
{
	sql("insert into operations (operationid,actionid,operationtype,esc_period,esc_step_from,esc_step_to,evaltype)"
			" values (" + std::to_string(operationid) + "," + std::to_string(actionid) + "," + std::to_string(type) +
			"," + std::to_string(esc_period) + "," + std::to_string(step_from) + "," + std::to_string(step_to) + "," +
			std::to_string(evaltype) + ")");
}

// Users and user groups draw on separate tables but share one counter: two users and one group
// take 1000, 1001 and 1002 on a first call.
void ACTest::add_message(uint64_t operationid, const std::vector<uint64_t> &userids,
		const std::vector<uint64_t> &usrgrpids, int default_msg, const std::string &subject,
		const std::string &message, uint64_t mediatypeid)
{
	static uint64_t next = 1000;

	sql("insert into opmessage (operationid,default_msg,subject,message,mediatypeid) values (" +
			std::to_string(operationid) + "," + std::to_string(default_msg) + "," + q(subject) + "," + q(message) +
			"," + (0 == mediatypeid ? std::string("null") : std::to_string(mediatypeid)) + ")");

	for (uint64_t userid : userids)
	{
		sql("insert into opmessage_usr (opmessage_usrid,operationid,userid) values (" + std::to_string(next++) + "," +
				std::to_string(operationid) + "," + std::to_string(userid) + ")");
	}

	for (uint64_t usrgrpid : usrgrpids)
	{
		sql("insert into opmessage_grp (opmessage_grpid,operationid,usrgrpid) values (" + std::to_string(next++) +
				"," + std::to_string(operationid) + "," + std::to_string(usrgrpid) + ")");
	}
}

// Sends one event through the server's own event code inside a transaction, then returns its id.
uint64_t ACTest::flush_event(int source, int object, uint64_t objectid, int value, const char *description,
		const char *expression, unsigned char priority)
{
	vrl_timespec_t ts = {now, 0};

	DBbegin();
	add_event(0, (unsigned char)source, (unsigned char)object, objectid, &ts, value, description, expression,
			priority, 0);
	process_events();
	DBcommit();

	// Reading after the commit makes the row visible to whichever connection runs the query. The
	// highest id is taken as the new event, so no event with a larger id may already exist.
	return std::stoull(sql_value("select max(eventid) from events"));
}

vrl_db_condition_t ACTest::condition(int type, int op, const char *value, uint64_t conditionid)
{
	vrl_db_condition_t c;

	// Zeroing first leaves the fields not assigned below at zero or null rather than
	// indeterminate.
	memset(&c, 0, sizeof(c));
	c.conditionid = conditionid;
	c.conditiontype = type;
	c.op = op;
	// The pointer is borrowed, not copied: the caller's string must outlive the condition, and the
	// cast does not make it writable or freeable.
	c.value = (char *)value;

	return c;
}

// Builds the event in memory only, without touching the database, unlike flush_event. The
// description and expression are borrowed from the caller and must outlive the result.
vrl_db_event_t ACTest::event_of(int source, int object, uint64_t objectid, int value, const char *description,
		const char *expression, unsigned char priority, uint64_t eventid)
{
	vrl_db_event_t event;

	memset(&event, 0, sizeof(event));
	event.source = source;
	event.object = object;
	event.objectid = objectid;
	event.value = value;
	event.eventid = eventid;
	event.description = (char *)description;
	event.expression = (char *)expression;
	event.priority = priority;

	// The trigger id is filled only for trigger events: objectid 13 gives triggerid 13 there,
	// while for other objects it stays 0 from the memset.
	if (VRL_EVENT_OBJECT_TRIGGER == object)
		event.triggerid = objectid;

	return event;
}
