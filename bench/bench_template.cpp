// Linking one template of 1,000 items, 500 triggers, 100 graphs and 2 discovery rules
// with 20 item prototypes to 100 hosts, one transaction per host as an action links it.
// Prints the time of the links against the floor of the same rows inserted by the
// mariadb client in one transaction into a copy of the configuration.
//
// Usage: bench_template [hosts [keep]]   (the server from VRL_TEST_DB_* as scripts/testdb writes
// them; databases "vrl_bench_template" and "vrl_bench_template_floor" are created and
// dropped, the first kept with "keep"; the schema tool is taken from the build folder)
#include "cache/dbconfig.h"
#include "common/mutexs.h"
#include "common/settings.h"
#include "db/db.h"
#include "lld/host.h"
#include "server/server.h"
#include "bench_util.h"

#include <cstring>
#include <string>
#include <vector>

// Builds the whole configuration as one SQL text, links the template to each host in-process under
// a clock, then measures the client on the resulting rows. main seeds the first database, fills
// the configuration cache from it and times the link loop. client_floor then seeds the second
// database with the same text, so the dumped rows meet the same template and hosts there. It has
// to run after the links, whose rows it selects, and before the first database is dropped. All ids
// are fixed by arithmetic, which is what lets both databases agree.
static const char *dbname = "vrl_bench_template", *floor_dbname = "vrl_bench_template_floor";

// The SQL texts below spell this id out as 50000, also in the conditions that tell host rows from
// template rows, so a change here has to be made there too.
#define TEMPLATEID 50000
#define HOSTID_FIRST 50001
// Item ids run from 60001 to 61000 and the rule ids start at 61001, so a larger count would run
// into the rules.
#define ITEMS 1000
// Trigger t reads item 60000+t, so this may not exceed ITEMS.
#define TRIGGERS 500
#define GRAPHS 100
#define RULES 2
// Each rule has a block of 100 ids for its prototypes; more than 100 would reach into the block of
// the next rule.
#define PROTOTYPES_PER_RULE 10

// The text depends only on the host count, so two calls with the same count give identical rows
// and ids.
static std::string seed_sql(int hosts)
{
	// The config table is emptied first so that the insert of configid 1 cannot meet an existing
	// row.
	std::string sql = "delete from config;\ninsert into config (configid,alert_usrgrpid,discovery_groupid,"
			"refresh_unsupported) values (1,1,1,600);\n"
			"insert into hosts (hostid,host,name,status) values (50000,'Template big','Template big',3);\n";

	for (int h = 0; h < hosts; h++)
	{
		// The host id also serves as its interface id: h = 0 gives host 50001 with interface
		// 50001.
		std::string id = std::to_string(HOSTID_FIRST + h);

		sql += "insert into hosts (hostid,host,name,status) values (" + id + ",'h" + id + "','h" + id + "',0);\n"
				"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values (" + id + "," +
				id + ",1,1,1,'127.0.0.1','','10050');\n";
	}

	for (int i = 1; i <= ITEMS; i++)
	{
		sql += "insert into items (itemid,hostid,type,name,key_,value_type,delay,units,description) values (" +
				std::to_string(60000 + i) + ",50000,0,'item " + std::to_string(i) + "','agent.item[" +
				std::to_string(i) + "]',3,30,'B','item number " + std::to_string(i) + "');\n";
	}

	for (int r = 1; r <= RULES; r++)
	{
		std::string ruleid = std::to_string(61000 + r);

		sql += "insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,lifetime) values (" + ruleid +
				",50000,0,'rule " + std::to_string(r) + "','rule[" + std::to_string(r) + "]',4,3600,1,'30');\n";

		for (int p = 1; p <= PROTOTYPES_PER_RULE; p++)
		{
			// Rule 2 with prototype 10 gives 61000 + 200 + 10 = 61210, clear of the rule ids 61001
			// and 61002.
			std::string id = std::to_string(61000 + r * 100 + p);

			sql += "insert into items (itemid,hostid,type,name,key_,value_type,delay,flags) values (" + id +
					",50000,0,'prototype " + std::to_string(p) + " of {#ID}','proto" + std::to_string(r) + "_" +
					std::to_string(p) + "[{#ID}]',3,60,2);\n"
					"insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (" + id + "," +
					id + "," + ruleid + ",'');\n";
		}
	}

	for (int t = 1; t <= TRIGGERS; t++)
	{
		// One number names both the trigger and its function, so trigger 70001 has the expression
		// {70001}>10, and function 70001 reads item 60001.
		std::string id = std::to_string(70000 + t);

		sql += "insert into triggers (triggerid,description,expression,priority,comments) values (" + id +
				",'trigger " + std::to_string(t) + " on {HOST.NAME}','{" + id + "}>10',3,'about it');\n"
				"insert into functions (functionid,itemid,triggerid,function,parameter) values (" + id + "," +
				std::to_string(60000 + t) + "," + id + ",'last','0');\n";
	}

	for (int g = 1; g <= GRAPHS; g++)
	{
		// Each graph takes two neighbouring items and two row ids of its own: graph 80001 gets
		// rows 80002 and 80003 for items 60002 and 60003, graph 80002 starts at 80004 and item
		// 60004.
		std::string id = std::to_string(80000 + g);

		sql += "insert into graphs (graphid,name,width,height) values (" + id + ",'graph " + std::to_string(g) +
				"',900,200);\n"
				"insert into graphs_items (gitemid,graphid,itemid,color) values (" + std::to_string(80000 + 2 * g) +
				"," + id + "," + std::to_string(60000 + 2 * g) + ",'FF0000'),(" + std::to_string(80001 + 2 * g) + "," +
				id + "," + std::to_string(60001 + 2 * g) + ",'00FF00');\n";
	}

	/* the index statistics of a running system, not those of tables filled a moment ago */
	sql += "analyze table hosts,interface,items,item_discovery,triggers,functions,graphs,graphs_items;\n";

	return sql;
}

/* seconds the client takes to insert what the links made, into a copy of the
 * configuration; the row count in *rows */
static double client_floor(int hosts, long *rows)
{
	// The process id in the name keeps the files of separate processes apart.
	std::string file = std::string("/tmp/vrl_bench_template_floor.") + std::to_string((long)getpid()) + ".sql";
	FILE *f;

	if (!bench_create_database(floor_dbname) || !bench_load_sql(seed_sql(hosts), floor_dbname, "template_floor_seed"))
		return -1;

	if (nullptr == (f = fopen(file.c_str(), "w")))
		return -1;

	*rows = 0;
	// Tables are dumped with the referenced rows first: items before item_discovery, triggers
	// before functions, graphs before graphs_items. The template's own rows are left out because
	// the seed has already put them into the copy.
	fputs("begin;\n", f);
	*rows += bench_dump_rows(f, "hosts_templates", "select * from hosts_templates");
	*rows += bench_dump_rows(f, "items", "select * from items where hostid<>50000 order by itemid");
	*rows += bench_dump_rows(f, "item_discovery", "select d.* from item_discovery d,items i where i.itemid=d.itemid and"
			" i.hostid<>50000");
	*rows += bench_dump_rows(f, "triggers", "select * from triggers where templateid is not null");
	*rows += bench_dump_rows(f, "functions", "select f.* from functions f,triggers t where t.triggerid=f.triggerid and"
			" t.templateid is not null");
	*rows += bench_dump_rows(f, "graphs", "select * from graphs where templateid is not null");
	*rows += bench_dump_rows(f, "graphs_items", "select gi.* from graphs_items gi,graphs g where g.graphid=gi.graphid and"
			" g.templateid is not null");
	fputs("commit;\n", f);
	fclose(f);

	return bench_client_floor(file, floor_dbname);
}

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-template-XXXXXX";
	int hosts = 1 < argc ? atoi(argv[1]) : 100, fd, failed = 0;
	double start, seconds, floor_seconds;
	long rows = 0;

	if (!bench_db_configure(dbname))
		return 1;

	if (!bench_create_database(dbname) || !bench_load_sql(seed_sql(hosts), dbname, "template_seed"))
	{
		fprintf(stderr, "cannot create the database\n");
		return 1;
	}

	if (-1 == (fd = mkstemp(conf_path)))
		return 1;

	// Only the path is needed from here on; the empty file stays until the end of the run.
	close(fd);
	CONFIG_FILE = conf_path;
	CONFIG_CONF_CACHE_SIZE = 64 * VRL_MEBIBYTE;
	init_configuration_cache();

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	// The cache is filled before the clock starts, so loading it does not count as link time.
	DCsync_configuration();

	start = bench_now();

	for (int h = 0; h < hosts; h++)
	{
		vrl_vector_uint64_t templateids;

		vrl_vector_uint64_create(&templateids);
		vrl_vector_uint64_append(&templateids, TEMPLATEID);

		// The commit lies inside the timed loop, so its cost belongs to the link. A failed link
		// only raises the counter, and the loop goes on to the next host.
		DBbegin();

		if (SUCCEED != DBcopy_template_elements(HOSTID_FIRST + h, &templateids))
			failed++;

		DBcommit();
		vrl_vector_uint64_destroy(&templateids);
	}

	seconds = bench_now() - start;

	// With 100 hosts and no failure this shows 100,000 items, 50,000 triggers, 10,000 graphs and
	// 2,000 prototypes. The copied discovery rules have flags 1 and fall into neither item count.
	printf("hosts %d (%d links failed): %ld items, %ld triggers, %ld graphs, %ld prototypes on the hosts\n", hosts,
			failed, bench_db_count("select count(*) from items where hostid<>50000 and flags=0"),
			bench_db_count("select count(*) from triggers where templateid is not null"),
			bench_db_count("select count(*) from graphs where templateid is not null"),
			bench_db_count("select count(*) from items where hostid<>50000 and flags=2"));

	floor_seconds = client_floor(hosts, &rows);

	printf("links: %.3f s (%.1f ms a host); the same %ld rows through the mariadb client: %.3f s; ratio %.2f"
			" (target at most 3)\n", seconds, seconds * 1000 / hosts, rows, floor_seconds, seconds / floor_seconds);

	free_configuration_cache();
	DBclose();
	remove(conf_path);
	// The word is looked for only as the second argument, so the host count has to be given with
	// it.
	if (2 < argc && 0 == strcmp(argv[2], "keep"))
		printf("database %s kept\n", dbname);
	else
		bench_client_sql(std::string("drop database if exists ") + dbname);

	return 0;
}
