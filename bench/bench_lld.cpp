// Low-level discovery of one value: a rule with 10 item prototypes, 5 trigger prototypes
// and 1 graph prototype gets 1,000 rows, which makes 10,000 items, 5,000 triggers and
// 1,000 graphs.  Prints the time of the first value against the floor of the same rows
// inserted by the mariadb client (in one transaction, into a copy of the configuration),
// the time of the same value again (nothing to write but the last-seen times; the median
// of three),
// and the process's peak memory.
//
// Usage: bench_lld [rows]   (the server from VRL_TEST_DB_* as scripts/testdb writes them;
// databases "vrl_bench_lld" and "vrl_bench_lld_floor" are created and dropped; the schema
// tool is taken from the build folder, ../vorlan_schema beside this program or
// $VRL_BUILD_DIR)
#include "cache/dbconfig.h"
#include "common/mutexs.h"
#include "common/settings.h"
#include "db/db.h"
#include "lld/lld.h"
#include "server/server.h"
#include "bench_util.h"

#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <vector>

static const char *dbname = "vrl_bench_lld", *floor_dbname = "vrl_bench_lld_floor";
static const int item_prototypes = 10, trigger_prototypes = 5;

static std::string seed_sql(void)
{
	std::string sql = "delete from config;\ninsert into config (configid,alert_usrgrpid,discovery_groupid,"
			"refresh_unsupported) values (1,1,1,600);\n"
			"insert into hosts (hostid,host,name,status) values (50000,'h','h',0);\n"
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
				" values (50000,50000,1,1,1,'127.0.0.1','','10050');\n"
			"insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,lifetime)"
				" values (50100,50000,2,'rule','lld.rule',4,0,1,'30');\n";

	for (int i = 1; i <= item_prototypes; i++)
	{
		std::string id = std::to_string(50100 + i);

		sql += "insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,interfaceid,units,description)"
				" values (" + id + ",50000,2,'item " + std::to_string(i) + " of {#ID}','k" + std::to_string(i) +
				"[{#ID}]',3,0,2,50000,'B','made for {#ID}');\n"
				"insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (" + id + "," + id +
				",50100,'');\n";
	}

	for (int t = 1; t <= trigger_prototypes; t++)
	{
		std::string id = std::to_string(50200 + t), fid = std::to_string(50300 + t);

		sql += "insert into triggers (triggerid,description,expression,priority,flags,comments) values (" + id +
				",'trigger " + std::to_string(t) + " on {#ID}','{" + fid + "}>10',3,2,'about {#ID}');\n"
				"insert into functions (functionid,itemid,triggerid,function,parameter) values (" + fid + "," +
				std::to_string(50100 + t) + "," + id + ",'last','0');\n";
	}

	sql += "insert into graphs (graphid,name,flags) values (50400,'graph of {#ID}',2);\n"
			"insert into graphs_items (gitemid,graphid,itemid,color) values (50400,50400,50101,'FF0000'),"
				"(50401,50400,50102,'00FF00');\n";

	return sql;
}

/* seconds the client takes to insert what discovery made, into a copy of the configuration */
static double client_floor(void)
{
	std::string file = std::string("/tmp/vrl_bench_lld_floor.") + std::to_string((long)getpid()) + ".sql";
	double start;
	FILE *f;

	if (!bench_create_database(floor_dbname) || !bench_load_sql(seed_sql(), floor_dbname, "lld_floor_seed"))
		return -1;

	if (nullptr == (f = fopen(file.c_str(), "w")))
		return -1;

	fputs("begin;\n", f);
	bench_dump_rows(f, "items", "select * from items where flags=4");
	bench_dump_rows(f, "item_discovery", "select id.* from item_discovery id,items i where i.itemid=id.itemid and"
			" i.flags=4");
	bench_dump_rows(f, "triggers", "select * from triggers where flags=4");
	bench_dump_rows(f, "trigger_discovery", "select * from trigger_discovery");
	bench_dump_rows(f, "functions", "select f.* from functions f,triggers t where t.triggerid=f.triggerid and t.flags=4");
	bench_dump_rows(f, "graphs", "select * from graphs where flags=4");
	bench_dump_rows(f, "graph_discovery", "select * from graph_discovery");
	bench_dump_rows(f, "graphs_items", "select gi.* from graphs_items gi,graphs g where g.graphid=gi.graphid and"
			" g.flags=4");
	fputs("commit;\n", f);
	fclose(f);

	start = bench_now();

	bool ok = bench_client_file(file, floor_dbname);
	double seconds = bench_now() - start;

	remove(file.c_str());
	bench_client_sql(std::string("drop database if exists ") + floor_dbname);

	return ok ? seconds : -1;
}

static double run_value(const std::string &value)
{
	std::vector<char> text(value.begin(), value.end());
	vrl_timespec_t ts = {(int)time(nullptr), 0};
	double start;

	text.push_back('\0');

	start = bench_now();
	lld_process_discovery_rule(50100, text.data(), &ts);

	return bench_now() - start;
}

static long peak_kib(void)
{
	struct rusage usage;

	getrusage(RUSAGE_SELF, &usage);

	return usage.ru_maxrss;
}

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-lld-XXXXXX";
	int rows = 1 < argc ? atoi(argv[1]) : 1000, fd;
	std::string value = "{\"data\":[";
	double first, second, floor_seconds;
	long before;

	if (!bench_db_configure(dbname))
		return 1;

	if (!bench_create_database(dbname) || !bench_load_sql(seed_sql(), dbname, "lld_seed"))
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (-1 == (fd = mkstemp(conf_path)))
		return 1;

	close(fd);
	CONFIG_FILE = conf_path;
	CONFIG_CONF_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	init_configuration_cache();

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	DCsync_configuration();

	for (int i = 0; i < rows; i++)
		value += std::string(0 == i ? "" : ",") + "{\"{#ID}\":\"id" + std::to_string(i) + "\"}";

	value += "]}";

	before = peak_kib();
	first = run_value(value);

	printf("rows %d: %ld items, %ld triggers, %ld graphs; rule error \"%s\"\n", rows,
			bench_db_count("select count(*) from items where flags=4"),
			bench_db_count("select count(*) from triggers where flags=4"),
			bench_db_count("select count(*) from graphs where flags=4"),
			bench_db_count("select count(*) from items where itemid=50100 and error=''") == 1 ? "" : "not empty");

	/* the same value again, three times: the middle one counts */
	std::vector<double> again;

	for (int i = 0; i < 3; i++)
		again.push_back(run_value(value));

	std::vector<double> sorted = again;

	std::sort(sorted.begin(), sorted.end());
	second = sorted[1];

	floor_seconds = client_floor();

	printf("first value: %.3f s; the same rows through the mariadb client: %.3f s; ratio %.2f (target at most 3)\n",
			first, floor_seconds, first / floor_seconds);
	printf("the same value again: %.3f s (median of %.3f, %.3f, %.3f); ratio to the first %.3f (target at most"
			" 0.2)\n", second, again[0], again[1], again[2], second / first);
	printf("peak memory of the process: %.1f MiB (%.1f MiB before the first value)\n", peak_kib() / 1024.0,
			before / 1024.0);

	free_configuration_cache();
	DBclose();
	remove(conf_path);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return 0;
}
