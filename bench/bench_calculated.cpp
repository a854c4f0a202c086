// Calculated items over a warm value cache, next to trigger evaluation of the same
// expressions: 2,000 hosts with two unsigned items "a" and "b" of 60 values each, one
// calculated item per host with the formula last(a)*2+avg(b,#10), and one trigger per
// host with the expression {h:a.last()}*2+{h:b.avg(#10)}.  After a round that fills the
// value cache, every calculated item is checked as a poller checks it (get_value_calculated
// on its copy) and every trigger is evaluated as a history syncer evaluates them
// (evaluate_expressions on batches of 1,000 copies), round after round.  Prints formulas
// per second for both (best and mean round) and their ratio.
//
// Usage: bench_calculated [rounds]   (the server from VRL_TEST_DB_* as scripts/testdb
// writes them; a database "vrl_bench_calculated" is created and dropped)
#include "cache/dbconfig.h"
#include "common/mutexs.h"
#include "cache/valuecache.h"
#include "collect/checks_calculated.h"
#include "db/db.h"
#include "events/trigger.h"
#include "server/server.h"
#include "bench_util.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char *dbname = "vrl_bench_calculated";
const int HOSTS = 2000, VALUES = 60, BATCH = 1000;
const uint64_t ITEM_A = 100000, ITEM_B = 200000, ITEM_CALC = 300000, TRIGGER = 400000, FUNC_A = 500000,
		FUNC_B = 600000;

/* the values of a host's items, one every 10 seconds up to now */
uint64_t value_a(int host, int i)
{
	return (uint64_t)(host * 7 + i) % 50;
}

uint64_t value_b(int host, int i)
{
	return (uint64_t)(host * 13 + i * 3) % 100;
}

/* what the formula gives for a host */
double expected(int host)
{
	uint64_t sum = 0;

	for (int i = VALUES - 10; i < VALUES; i++)
		sum += value_b(host, i);

	return (double)value_a(host, VALUES - 1) * 2 + (double)sum / 10;
}

bool create_database(int now)
{
	std::string file = std::string("/tmp/") + dbname + "_seed.sql";
	FILE *f;

	if (!bench_create_database(dbname) || nullptr == (f = fopen(file.c_str(), "w")))
		return false;

	fputs("delete from config;\ninsert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
			" values (1,1,1,600);\n", f);

	/* one table after the other: a writer's rows go on from where it left off */
	bench_rows_writer hosts{f, "insert into hosts (hostid,host,name,status) values "};
	for (unsigned long h = 1; h <= HOSTS; h++)
		hosts.add("(%lu,'h%lu','h%lu',0)", h, h, h);
	hosts.end();

	bench_rows_writer items{f, "insert into items (itemid,hostid,type,key_,name,delay,value_type,params) values "};
	for (unsigned long h = 0; h < HOSTS; h++)
	{
		items.add("(%lu,%lu,2,'a','a',0,3,'')", ITEM_A + h, h + 1);
		items.add("(%lu,%lu,2,'b','b',0,3,'')", ITEM_B + h, h + 1);
		items.add("(%lu,%lu,15,'calc','calc',60,0,'last(a)*2+avg(b,#10)')", ITEM_CALC + h, h + 1);
	}
	items.end();

	bench_rows_writer triggers{f, "insert into triggers (triggerid,expression,description,priority) values "};
	for (unsigned long h = 0; h < HOSTS; h++)
		triggers.add("(%lu,'{%lu}*2+{%lu}','t%lu',3)", TRIGGER + h, FUNC_A + h, FUNC_B + h, h + 1);
	triggers.end();

	bench_rows_writer functions{f, "insert into functions (functionid,itemid,triggerid,function,parameter) values "};
	for (unsigned long h = 0; h < HOSTS; h++)
	{
		functions.add("(%lu,%lu,%lu,'last','0')", FUNC_A + h, ITEM_A + h, TRIGGER + h);
		functions.add("(%lu,%lu,%lu,'avg','#10')", FUNC_B + h, ITEM_B + h, TRIGGER + h);
	}
	functions.end();

	bench_rows_writer history{f, "insert into history_uint (itemid,clock,ns,value) values "};
	for (int h = 0; h < HOSTS; h++)
	{
		for (int i = 0; i < VALUES; i++)
		{
			int clock = now - (VALUES - 1 - i) * 10;

			history.add("(%lu,%d,0,%lu)", (unsigned long)(ITEM_A + h), clock, (unsigned long)value_a(h, i));
			history.add("(%lu,%d,0,%lu)", (unsigned long)(ITEM_B + h), clock, (unsigned long)value_b(h, i));
		}
	}
	history.end();

	fclose(f);

	bool ok = bench_client_file(file, dbname);

	remove(file.c_str());

	return ok;
}

/* one round over every calculated item; false when a value is not the formula's */
bool run_calculated(vrl_dc_item_t *items, bench_figures &f)
{
	bool ok = true;
	double start = bench_now();

	for (int h = 0; h < HOSTS; h++)
	{
		vrl_result_t result;

		init_result(&result);

		if (SUCCEED != get_value_calculated(&items[h], &result) || !ISSET_DBL(&result) ||
				1e-9 < std::fabs(result.dbl - expected(h)))
		{
			ok = false;
		}

		free_result(&result);
	}

	f.add(bench_now() - start);

	return ok;
}

/* one round over every trigger in batches; false when a trigger is not in PROBLEM (every
 * expression is positive) */
bool run_triggers(std::vector<vrl_dc_trigger_t> &triggers, int now, bench_figures &f)
{
	vrl_vector_ptr_t batch;
	bool ok = true;
	double elapsed = 0;

	vrl_vector_ptr_create(&batch);

	for (int first = 0; first < HOSTS; first += BATCH)
	{
		vrl_vector_ptr_clear(&batch);

		for (int h = first; h < HOSTS && h < first + BATCH; h++)
		{
			vrl_dc_trigger_t *t = &triggers[(size_t)h];

			vrl_free(t->new_error);
			t->new_value = VRL_TRIGGER_VALUE_UNKNOWN;
			t->timespec = {now, 0};
			vrl_vector_ptr_append(&batch, t);
		}

		double start = bench_now();

		evaluate_expressions(&batch);
		elapsed += bench_now() - start;

		for (int i = 0; i < batch.values_num; i++)
		{
			if (VRL_TRIGGER_VALUE_PROBLEM != ((vrl_dc_trigger_t *)batch.values[i])->new_value)
				ok = false;
		}
	}

	vrl_vector_ptr_destroy(&batch);
	f.add(elapsed);

	return ok;
}
}  // namespace

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-calculated-XXXXXX";
	int rounds = 1 < argc ? atoi(argv[1]) : 20, now = (int)time(nullptr), fd;
	std::vector<uint64_t> itemids, triggerids;
	std::vector<int> item_errcodes(HOSTS), trigger_errcodes(HOSTS);
	std::unique_ptr<vrl_dc_item_t[]> items(new vrl_dc_item_t[HOSTS]);
	std::vector<vrl_dc_trigger_t> triggers(HOSTS);
	bench_figures calc, trig;
	bool ok = true;

	if (!bench_db_configure(dbname))
		return 1;

	if (!create_database(now))
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (-1 == (fd = mkstemp(conf_path)))
		return 1;

	close(fd);
	vrl_log_level = VRL_LOG_LEVEL_WARNING;
	CONFIG_FILE = conf_path;
	CONFIG_CONF_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	CONFIG_VALUE_CACHE_SIZE = 256 * VRL_MEBIBYTE;
	init_configuration_cache();
	vrl_vc_init();

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	DCsync_configuration();

	for (int h = 0; h < HOSTS; h++)
	{
		itemids.push_back(ITEM_CALC + (uint64_t)h);
		triggerids.push_back(TRIGGER + (uint64_t)h);
	}

	/* the copies a poller and a syncer would hold */
	DCconfig_get_items_by_itemids(items.get(), itemids.data(), item_errcodes.data(), HOSTS);
	DCconfig_get_triggers_by_triggerids(triggers.data(), triggerids.data(), trigger_errcodes.data(), HOSTS);

	for (int h = 0; h < HOSTS; h++)
	{
		if (SUCCEED != item_errcodes[(size_t)h] || SUCCEED != trigger_errcodes[(size_t)h])
		{
			fprintf(stderr, "host %d: the calculated item or the trigger is not cached\n", h + 1);
			return 1;
		}

		items[h].key = vrl_strdup(nullptr, items[h].key_orig);
	}

	printf("hosts %d, formula last(a)*2+avg(b,#10) as %d calculated items and %d triggers (batches of %d),"
			" %d values per item, %d rounds after one that fills the value cache\n", HOSTS, HOSTS, HOSTS, BATCH,
			VALUES, rounds);
	fflush(stdout);

	bench_figures warm_calc, warm_trig;

	ok = run_calculated(items.get(), warm_calc) && run_triggers(triggers, now, warm_trig);

	for (int r = 0; r < rounds && ok; r++)
		ok = run_calculated(items.get(), calc) && run_triggers(triggers, now, trig);

	if (!ok)
		fprintf(stderr, "a formula or a trigger did not give the expected value\n");
	else
	{
		double calc_best = HOSTS / calc.best, calc_mean = HOSTS / calc.mean();
		double trig_best = HOSTS / trig.best, trig_mean = HOSTS / trig.mean();

		printf("calculated items: %.0f formulas/s best round, %.0f mean\n", calc_best, calc_mean);
		printf("triggers:         %.0f expressions/s best round, %.0f mean\n", trig_best, trig_mean);
		printf("calculated / triggers: %.2f (best), %.2f (mean)\n", calc_best / trig_best, calc_mean / trig_mean);
	}

	for (int h = 0; h < HOSTS; h++)
	{
		vrl_free(items[h].key);
		DCclean_trigger(&triggers[(size_t)h]);
	}

	DCconfig_clean_items(items.get(), item_errcodes.data(), HOSTS);
	vrl_vc_destroy();
	free_configuration_cache();
	DBclose();
	remove(conf_path);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return ok ? 0 : 1;
}
