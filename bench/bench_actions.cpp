// Action matching in event processing: 10,000 trigger events (5,000 triggers going to
// PROBLEM, then back to OK, in batches of 1,000 as the history syncers write them) go
// through process_events once with 100 enabled actions of 3 conditions each (host group,
// trigger severity, trigger value) and once with the actions disabled, in the same run.
// Every problem of a high-severity trigger starts the two actions of its host group; its
// OK event gives their escalations recovery rows.  Prints events per second with and
// without actions, their ratio and the escalation rows written, and the floor of that
// ratio: the mariadb client writing the same event rows batch by batch, alone and with
// their escalation rows (the time inside the client's session, best of the rounds).
//
// Usage: bench_actions [rounds]   (7 by default: the best of fewer rounds varies much on a
// shared machine; the server from VRL_TEST_DB_* as scripts/testdb writes them; a database
// "vrl_bench_actions" is created and dropped)
#include "db/db.h"
#include "events/events.h"
#include "server/server.h"
#include "bench_caches.h"

#include <string>

static const char *dbname = "vrl_bench_actions";
static const int groups_num = 50, triggers_num = 5000, actions_num = 100, batch = 1000;
static const uint64_t first_hostid = 100000, first_triggerid = 200000;

static bool create_database(void)
{
	std::string file = "/tmp/vrl_bench_actions_seed." + std::to_string(getpid()) + ".sql";
	FILE *f;

	if (!bench_create_database(dbname) || nullptr == (f = fopen(file.c_str(), "w")))
		return false;

	bench_rows_writer groups{f, "insert into groups (groupid,name,internal) values "};
	for (int g = 0; g < groups_num; g++)
		groups.add("(%d,'group %d',0)", 1000 + g, g);
	groups.end();

	/* (one table after the other: a writer's rows must not interleave with another's) */
	bench_rows_writer hosts{f, "insert into hosts (hostid,host,name,status) values "};
	for (int j = 0; j < triggers_num; j++)
		hosts.add("(%lu,'host %d','host %d',0)", (unsigned long)(first_hostid + j), j, j);
	hosts.end();

	bench_rows_writer members{f, "insert into hosts_groups (hostgroupid,hostid,groupid) values "};
	for (int j = 0; j < triggers_num; j++)
		members.add("(%lu,%lu,%d)", (unsigned long)(first_hostid + j), (unsigned long)(first_hostid + j),
				1000 + j % groups_num);
	members.end();

	bench_rows_writer items{f, "insert into items (itemid,hostid,type,key_,name,delay,value_type) values "};
	for (int j = 0; j < triggers_num; j++)
		items.add("(%lu,%lu,2,'load','load',0,0)", (unsigned long)(first_hostid + j), (unsigned long)(first_hostid + j));
	items.end();

	bench_rows_writer triggers{f, "insert into triggers (triggerid,expression,description,priority) values "};
	for (int j = 0; j < triggers_num; j++)
	{
		unsigned long triggerid = first_triggerid + j;
		triggers.add("(%lu,'{%lu}>5','Load on {HOST.NAME}',%d)", triggerid, triggerid, j % 6);
	}
	triggers.end();

	bench_rows_writer functions{f, "insert into functions (functionid,itemid,triggerid,function,parameter) values "};
	for (int j = 0; j < triggers_num; j++)
	{
		unsigned long triggerid = first_triggerid + j;
		functions.add("(%lu,%lu,%lu,'last','0')", triggerid, (unsigned long)(first_hostid + j), triggerid);
	}
	functions.end();

	bench_rows_writer actions{f, "insert into actions (actionid,name,eventsource,evaltype,status) values "};
	for (int i = 0; i < actions_num; i++)
		actions.add("(%d,'action %d',0,0,0)", 1 + i, i);
	actions.end();

	/* host group of the action, severity at least High, value PROBLEM */
	bench_rows_writer conditions{f, "insert into conditions (conditionid,actionid,conditiontype,operator,value)"
			" values "};
	for (int i = 0; i < actions_num; i++)
	{
		conditions.add("(%d,%d,0,0,'%d')", 1 + 3 * i, 1 + i, 1000 + i % groups_num);
		conditions.add("(%d,%d,4,5,'4')", 2 + 3 * i, 1 + i);
		conditions.add("(%d,%d,5,0,'1')", 3 + 3 * i, 1 + i);
	}
	conditions.end();

	fclose(f);

	bool ok = bench_client_file(file, dbname);

	remove(file.c_str());

	return ok;
}

/* the 10,000 events in batches of 1,000, each batch in a transaction; seconds */
static double run_events(int clock)
{
	double start = bench_now();

	for (int b = 0; b < 2 * triggers_num / batch; b++)
	{
		int value = (b < triggers_num / batch ? 1 : 0), first = (b % (triggers_num / batch)) * batch;

		DBbegin();

		for (int j = first; j < first + batch; j++)
		{
			uint64_t triggerid = first_triggerid + (uint64_t)j;
			std::string expression = "{" + std::to_string(triggerid) + "}>5";
			vrl_timespec_t ts = {clock + b, j};

			add_event(0, VRL_EVENT_SOURCE_TRIGGERS, VRL_EVENT_OBJECT_TRIGGER, triggerid, &ts, value,
					"Load on {HOST.NAME}", expression.c_str(), (unsigned char)(j % 6), 0);
		}

		process_events();
		DBcommit();
	}

	return bench_now() - start;
}

/* the rows of the run with actions as the client writes them: per batch a transaction
 * with the events (by the clock of their batch) and, with escalations, their escalation
 * rows, each set of columns in one multi-row insert as the server writes them */
static std::string floor_sql(int clock, bool escalations)
{
	std::string sql = "set @start=sysdate(6);\n";

	for (int b = 0; b < 2 * triggers_num / batch; b++)
	{
		std::string events = "insert into events (eventid,source,object,objectid,clock,ns,value) values ";
		std::string problems = "insert into escalations (escalationid,actionid,triggerid,eventid) values ";
		std::string recoveries = "insert into escalations (escalationid,actionid,triggerid,r_eventid) values ";
		size_t events_len = events.size(), problems_len = problems.size(), recoveries_len = recoveries.size();
		vrl_db_result_t result;
		vrl_db_row_t row;

		result = DBselect("select eventid,source,object,objectid,clock,ns,value from events where clock=%d"
				" order by eventid", clock + b);

		while (nullptr != (row = DBfetch(result)))
		{
			events += std::string(events.size() == events_len ? "(" : ",(") + row[0] + "," + row[1] + "," + row[2] +
					"," + row[3] + "," + row[4] + "," + row[5] + "," + row[6] + ")";
		}

		DBfree_result(result);

		result = DBselect("select s.escalationid,s.actionid,s.triggerid,s.eventid,s.r_eventid from escalations s,"
				"events e where e.eventid=coalesce(s.eventid,s.r_eventid) and e.clock=%d order by s.escalationid",
				clock + b);

		while (nullptr != (row = DBfetch(result)) && escalations)
		{
			bool recovery = (nullptr == row[3]);
			std::string &insert = (recovery ? recoveries : problems);
			size_t empty = (recovery ? recoveries_len : problems_len);

			insert += std::string(insert.size() == empty ? "(" : ",(") + row[0] + "," + row[1] + "," + row[2] + "," +
					(recovery ? row[4] : row[3]) + ")";
		}

		DBfree_result(result);

		sql += "begin;\n" + events + ";\n";

		if (problems.size() != problems_len)
			sql += problems + ";\n";

		if (recoveries.size() != recoveries_len)
			sql += recoveries + ";\n";

		sql += "commit;\n";
	}

	return sql + "select timestampdiff(microsecond,@start,sysdate(6))/1000000;\n";
}

/* seconds the client's session takes over the SQL, -1 when it failed */
static double client_seconds(const std::string &sql)
{
	std::string file = "/tmp/vrl_bench_actions_floor." + std::to_string(getpid()) + ".sql";
	double seconds = -1;
	FILE *f, *out;

	if (nullptr == (f = fopen(file.c_str(), "w")))
		return -1;

	fputs(sql.c_str(), f);
	fclose(f);

	if (nullptr != (out = popen((bench_client_command() + " -N " + dbname + " < '" + file + "'").c_str(), "r")))
	{
		if (1 != fscanf(out, "%lf", &seconds))
			seconds = -1;

		if (0 != pclose(out))
			seconds = -1;
	}

	remove(file.c_str());

	return seconds;
}

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-actions-XXXXXX";
	int rounds = 1 < argc ? atoi(argv[1]) : 7, fd, clock = (int)time(nullptr) - 3600;
	bench_figures with, without, floor_events, floor_escalations;
	long escalations = 0;
	std::string events_sql, escalations_sql;

	if (!bench_db_configure(dbname))
		return 1;

	if (!create_database())
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (-1 == (fd = mkstemp(conf_path)))
		return 1;

	close(fd);
	CONFIG_FILE = conf_path;
	CONFIG_CONF_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	bench_caches_create();

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	printf("%d trigger events (%d triggers to PROBLEM and back, batches of %d), %d actions of 3 conditions,"
			" %d rounds\n", 2 * triggers_num, triggers_num, batch, actions_num, rounds);
	fflush(stdout);

	for (int r = 0; r < rounds; r++)
	{
		DBexecute("update actions set status=0");
		DCsync_configuration();
		with.add(run_events(clock));
		escalations = bench_db_count("select count(*) from escalations");

		if (0 == r)
		{
			events_sql = floor_sql(clock, false);
			escalations_sql = floor_sql(clock, true);
		}

		DBexecute("delete from escalations");
		DBexecute("delete from events");
		DBexecute("update actions set status=1");
		DCsync_configuration();
		without.add(run_events(clock));

		DBexecute("delete from events");
	}

	/* the same rows through the client, after the rounds so that they do not disturb them */
	for (int r = 0; r < rounds; r++)
	{
		floor_events.add(client_seconds(events_sql));
		DBexecute("delete from events");
		floor_escalations.add(client_seconds(escalations_sql));
		DBexecute("delete from escalations");
		DBexecute("delete from events");
	}

	double events = 2.0 * triggers_num;

	printf("with actions: best %.3f s (%.0f events/s); without actions: best %.3f s (%.0f events/s)\n", with.best,
			events / with.best, without.best, events / without.best);
	printf("ratio with/without: %.2f; escalation rows of one run: %ld\n", without.best / with.best, escalations);
	printf("client floor: the events alone %.3f s, with their escalation rows %.3f s: ratio at most %.2f\n",
			floor_events.best, floor_escalations.best, floor_events.best / floor_escalations.best);

	bench_caches_destroy();
	DBclose();
	remove(conf_path);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return 0;
}
