// Time-based triggers: 100,000 unsigned items, each with a trigger "{h:k.nodata(60)}=1".
// A timer pass (process_time_functions, as timer #1 runs it every 30 seconds) takes them
// in batches of 1000, evaluates them and writes the changes: first a pass in which every
// trigger turns to problem (100,000 updates and events; the value cache does not know
// the items yet, so it reads each item's history once), then passes without changes.
// Next to it the same triggers on the history road: one value per item written by
// DCsync_history in this process, which evaluates each item's trigger, first a round
// that clears every problem, then rounds without changes, and the same rounds after the
// triggers are removed; the difference is the syncer's trigger time.  Prints triggers
// per second of both.
//
// Usage: bench_timer [passes]   (the server from VRL_TEST_DB_* as scripts/testdb writes
// them; a database "vrl_bench_timer" is created and dropped; the schema tool is taken from
// the build folder, ../vorlan_schema beside this program or $VRL_BUILD_DIR)
#include "common/selfmon.h"
#include "db/db.h"
#include "server/server.h"
#include "server/timer.h"
#include "bench_caches.h"

#include <string>

static const char *dbname = "vrl_bench_timer";
static const int items_num = 100000;
static const uint64_t first_itemid = 1000000;

static time_t config_now;

static time_t config_clock(void)
{
	return config_now;
}

static bool create_database(void)
{
	std::string file = "/tmp/vrl_bench_timer_seed." + std::to_string(getpid()) + ".sql";
	FILE *f;

	if (!bench_create_database(dbname) || nullptr == (f = fopen(file.c_str(), "w")))
		return false;

	bench_seed_host(f);
	fprintf(f, "insert into items (itemid,hostid,type,key_,name,delay,value_type) select %lu+seq,50000,2,"
			"concat('k[',seq,']'),'k',0,3 from mysql.seq_0_to_%d;\n", (unsigned long)first_itemid, items_num - 1);
	/* decided once before, so that no first evaluation counts as a change */
	fprintf(f, "insert into triggers (triggerid,expression,description,priority,value,lastchange) select %lu+seq,"
			"concat('{',%lu+seq,'}=1'),'nodata',3,0,1 from mysql.seq_0_to_%d;\n", (unsigned long)first_itemid,
			(unsigned long)first_itemid, items_num - 1);
	fprintf(f, "insert into functions (functionid,itemid,triggerid,function,parameter) select %lu+seq,%lu+seq,"
			"%lu+seq,'nodata','60' from mysql.seq_0_to_%d;\n", (unsigned long)first_itemid,
			(unsigned long)first_itemid, (unsigned long)first_itemid, items_num - 1);
	fclose(f);

	bool ok = bench_client_file(file, dbname);

	remove(file.c_str());

	return ok;
}

/* one timer pass; seconds, with the triggers and events counted */
static double timer_pass(int *triggers, int *events)
{
	double start = bench_now();

	*triggers = *events = 0;
	process_time_functions(triggers, events);

	return bench_now() - start;
}

/* one value per item stamped now (nodata() asks about the present), written by the
 * syncer; seconds */
static double sync_round(int round)
{
	int clock = (int)time(nullptr);

	for (int i = 0; i < items_num; i++)
		bench_push_uint(first_itemid + (uint64_t)i, (uint64_t)i, clock, round * 200000 + i);

	return bench_sync_history();
}

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-timer-XXXXXX";
	int passes = 1 < argc ? atoi(argv[1]) : 5, fd, triggers, events, now;
	double sec, quiet = 0, with_triggers = 0, without = 0, first_round;

	if (!bench_db_configure(dbname) || !create_database())
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (-1 == (fd = mkstemp(conf_path)))
		return 1;

	close(fd);
	CONFIG_FILE = conf_path;
	CONFIG_CONF_CACHE_SIZE = 512 * VRL_MEBIBYTE;
	CONFIG_VALUE_CACHE_SIZE = 256 * VRL_MEBIBYTE;
	CONFIG_HISTORY_CACHE_SIZE = 256 * VRL_MEBIBYTE;
	CONFIG_HISTORY_INDEX_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	CONFIG_TRENDS_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	CONFIG_TIMER_FORKS = 1;
	process_type = VRL_PROCESS_TYPE_TIMER;
	process_num = 1;

	bench_caches_create();

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	/* every item has been expected for an hour */
	now = (int)time(nullptr);
	config_now = now - 3600;
	vrl_dc_time_hook = config_clock;
	DCsync_configuration();
	vrl_dc_time_hook = nullptr;

	printf("%d items with a nodata(60) trigger each\n", items_num);

	sec = timer_pass(&triggers, &events);
	printf("timer pass turning every trigger to problem (value cache filled on the way): %d triggers, %d events"
			" in %.3f s, %.0f triggers/s\n",
			triggers, events, sec, triggers / sec);

	for (int k = 0; k < passes; k++)
	{
		quiet += timer_pass(&triggers, &events);

		if (0 != events)
			fprintf(stderr, "a quiet pass wrote %d events\n", events);
	}

	printf("timer passes without changes: %.3f s each, %.0f triggers/s\n", quiet / passes,
			passes * (double)items_num / quiet);
	fflush(stdout);

	/* the history road: the first round clears every problem, the next ones change nothing */
	first_round = sync_round(0);

	for (int k = 1; k <= passes; k++)
		with_triggers += sync_round(k);

	DBexecute("delete from functions");
	DBexecute("delete from triggers");
	DCsync_configuration();

	for (int k = 1; k <= passes; k++)
		without += sync_round(passes + k);

	printf("history syncer: round clearing every problem %.3f s (%.0f values/s); rounds without changes %.0f"
			" values/s with the triggers, %.0f without; trigger time %.0f triggers/s\n", first_round,
			items_num / first_round, passes * (double)items_num / with_triggers, passes * (double)items_num / without,
			passes * (double)items_num / (with_triggers - without));

	bench_caches_destroy();
	DBclose();
	remove(conf_path);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return 0;
}
