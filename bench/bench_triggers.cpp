// Triggers on the history road: 10,000 unsigned items, each with a trigger
// "{h:k.last()}>50", and 1,000 of them with a second trigger "{h:k.avg(#10)}>55".  One
// value per item and round (a steady minute rate); every round one tenth of the items
// cross the threshold, so 10% of the last() triggers change state (and about as many
// of the avg(#10) ones).  The rounds are written by DCsync_history in this process,
// first with the triggers, then after the triggers are removed from the configuration;
// the difference is the time the syncer spends on triggers and their events.  Prints
// triggers evaluated per second, events written per second and the share of
// history-sync time spent on triggers.
//
// Usage: bench_triggers [rounds]   (the server from VRL_TEST_DB_* as scripts/testdb
// writes them; a database "vrl_bench_triggers" is created and dropped; the schema tool
// is taken from the build folder, ../vorlan_schema beside this program or $VRL_BUILD_DIR)
#include "db/db.h"
#include "server/server.h"
#include "bench_caches.h"

#include <string>
#include <vector>

#include <sys/resource.h>

static const char *dbname = "vrl_bench_triggers";
static const int items_num = 10000, avg_num = 1000, warmup_rounds = 12;
static const uint64_t first_itemid = 100000, first_last_triggerid = 200000, first_avg_triggerid = 300000;

static bool create_database(void)
{
	std::string file = "/tmp/vrl_bench_triggers_seed.sql";
	FILE *f;

	if (!bench_create_database(dbname))
		return false;

	if (nullptr == (f = fopen(file.c_str(), "w")))
		return false;

	bench_seed_host(f);

	bench_rows_writer items{f, "insert into items (itemid,hostid,type,key_,name,delay,value_type) values "};
	for (int i = 0; i < items_num; i++)
		items.add("(%lu,50000,2,'k[%d]','k %d',0,%d)", (unsigned long)(first_itemid + i), i, i, VRL_VALUE_TYPE_UINT);
	items.end();

	bench_rows_writer triggers{f, "insert into triggers (triggerid,expression,description,priority) values "};
	for (int i = 0; i < items_num; i++)
	{
		unsigned long id = first_last_triggerid + i;
		triggers.add("(%lu,'{%lu}>50','last %d',3)", id, id, i);
	}
	for (int i = 0; i < avg_num; i++)
	{
		unsigned long id = first_avg_triggerid + i;
		triggers.add("(%lu,'{%lu}>55','avg %d',3)", id, id, i);
	}
	triggers.end();

	bench_rows_writer functions{f, "insert into functions (functionid,itemid,triggerid,function,parameter) values "};
	for (int i = 0; i < items_num; i++)
	{
		unsigned long id = first_last_triggerid + i;
		functions.add("(%lu,%lu,%lu,'last','0')", id, (unsigned long)(first_itemid + i), id);
	}
	for (int i = 0; i < avg_num; i++)
	{
		unsigned long id = first_avg_triggerid + i;
		functions.add("(%lu,%lu,%lu,'avg','#10')", id, (unsigned long)(first_itemid + i), id);
	}
	functions.end();

	fclose(f);

	bool ok = bench_client_file(file, dbname);

	remove(file.c_str());

	return ok;
}

/* the value of item i in round r: the items of group r % 10 cross the threshold */
static uint64_t value_of(int i, int r)
{
	int group = i % 10, toggles = r < group ? 0 : (r - group) / 10 + 1;

	return 0 == toggles % 2 ? 10 : 100;
}

/* the processor time of this process so far, seconds */
static double cpu_seconds(void)
{
	struct rusage usage;

	getrusage(RUSAGE_SELF, &usage);

	return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
			(double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/* one round: a value per item, then the syncer writes until the cache is empty; seconds,
 * and the syncer's processor seconds added to *cpu */
static double run_round(int r, int base, double *cpu = nullptr)
{
	double start;

	for (int i = 0; i < items_num; i++)
		bench_push_uint(first_itemid + (uint64_t)i, value_of(i, r), base + r * 60, i);

	/* the values go into the history cache first, which is the sender's work */
	dc_flush_history();
	start = cpu_seconds();

	double seconds = bench_sync_history();

	if (nullptr != cpu)
		*cpu += cpu_seconds() - start;

	return seconds;
}

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-triggers-XXXXXX";
	int rounds = 1 < argc ? atoi(argv[1]) : 30, base, fd, r = 0;
	double with = 0, without = 0, with_cpu = 0, without_cpu = 0;
	long events_before, events;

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
	CONFIG_VALUE_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	bench_caches_create();

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	DCsync_configuration();

	base = (int)time(nullptr) - (warmup_rounds + 2 * rounds + 10) * 60;

	printf("items %d, triggers %d last() and %d avg(#10), rounds %d (after %d to fill the value cache)\n",
			items_num, items_num, avg_num, rounds, warmup_rounds);
	fflush(stdout);

	/* the value cache holds ten values per item and every trigger has been decided once */
	for (; r < warmup_rounds; r++)
		run_round(r, base);

	events_before = bench_db_count("select count(*) from events");

	for (int k = 0; k < rounds; k++, r++)
		with += run_round(r, base, &with_cpu);

	events = bench_db_count("select count(*) from events") - events_before;

	/* the same rounds without triggers */
	DBexecute("delete from functions");
	DBexecute("delete from triggers");
	DCsync_configuration();

	for (int k = 0; k < rounds; k++, r++)
		without += run_round(r, base, &without_cpu);

	double evaluated = (double)rounds * (items_num + avg_num), triggers = with - without;

	printf("with triggers: %.3f s (%.0f values/s); without: %.3f s (%.0f values/s)\n", with,
			rounds * items_num / with, without, rounds * items_num / without);
	printf("processor time of the syncer: with triggers %.3f s (%.1f%% of the time), without %.3f s (%.1f%%)\n",
			with_cpu, 100.0 * with_cpu / with, without_cpu, 100.0 * without_cpu / without);
	printf("triggers evaluated: %.0f, %.0f per second of trigger time\n", evaluated, evaluated / triggers);
	printf("events written: %ld (%.1f%% of the evaluations), %.0f per second of trigger time\n", events,
			100.0 * events / evaluated, events / triggers);
	printf("share of history-sync time spent on triggers: %.1f%%\n", 100.0 * triggers / with);

	/* the shutdown's order: what is cached is written, then the connection goes */
	bench_caches_destroy();
	DBclose();
	remove(conf_path);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return 0;
}
