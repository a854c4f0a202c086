// The host-making road of auto-registration in one process: for each of 1,000 new agents
// the registration row and its event (as the trapper writes them), then the host added
// with its interface, inventory row and group and a template of 10 items linked (the
// operations of an auto-registration action), one transaction per agent.  Prints hosts
// created per second, and the floor: the same rows written again by the mariadb client
// into a database seeded alike, one transaction per agent and a statement per table.
//
// Usage: bench_autoreg_hosts [agents]   (the server from VRL_TEST_DB_* as scripts/testdb
// writes them; databases "vrl_bench_autoreg_hosts" and "vrl_bench_autoreg_hosts_floor" are
// created and dropped)
#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "common/mutexs.h"
#include "common/settings.h"
#include "common/values.h"
#include "db/db.h"
#include "events/events.h"
#include "events/operations.h"
#include "events/services.h"
#include "lld/host.h"
#include "server/active.h"
#include "server/server.h"
#include "bench_util.h"

#include <map>
#include <string>

static const char *dbname = "vrl_bench_autoreg_hosts", *floor_dbname = "vrl_bench_autoreg_hosts_floor";

#define TEMPLATEID 20000
#define TEMPLATE_ITEMS 10

static bool seed(const char *db)
{
	std::string sql = "insert into groups (groupid,name) values (5,'Discovered');"
			"update config set discovery_groupid=5,default_inventory_mode=1;"
			"insert into hosts (hostid,host,name,status) values (20000,'Template Agent','Template Agent',3);"
			"insert into items (itemid,hostid,type,name,key_,value_type,delay) values ";

	for (int i = 0; i < TEMPLATE_ITEMS; i++)
	{
		sql += std::string(0 == i ? "" : ",") + "(" + std::to_string(TEMPLATEID + 1 + i) + ",20000,7,'item " +
				std::to_string(i) + "','agent.item[" + std::to_string(i) + "]',3,60)";
	}

	return bench_client_sql(sql, db);
}

#define AGENT_HOSTS "h.host like 'agent-%'"

/* the rows of a select of a host id and then every column of a table, appended to the
 * host's statements as one insert into the table */
static void floor_rows(std::map<std::string, std::string> &hosts, const char *table, const char *query)
{
	vrl_db_result_t result = DBselect("%s", query);
	vrl_db_row_t row;
	int fields = (int)mysql_num_fields(result);
	std::string last;

	while (nullptr != (row = DBfetch(result)))
	{
		if (last != row[0] && !last.empty())
			hosts[last] += ";\n";

		std::string &sql = hosts[row[0]];

		sql += last == row[0] ? std::string(",(") : std::string("insert into ") + table + " values (";

		for (int i = 1; i < fields; i++)
		{
			if (1 != i)
				sql += ',';

			if (nullptr == row[i])
			{
				sql += "null";
				continue;
			}

			char *esc = DBdyn_escape_string(row[i]);

			sql += std::string("'") + esc + "'";
			vrl_free(esc);
		}

		sql += ')';
		last = row[0];
	}

	if (!last.empty())
		hosts[last] += ";\n";

	DBfree_result(result);
}

/* seconds the client takes to write the agents' rows again, one transaction per agent;
 * the number of agents in *hosts_num */
static double client_floor(long *hosts_num)
{
	std::string file = std::string("/tmp/vrl_bench_autoreg_floor.") + std::to_string((long)getpid()) + ".sql";
	std::map<std::string, std::string> hosts;
	FILE *f;

	floor_rows(hosts, "autoreg_host", "select h.hostid,a.* from autoreg_host a,hosts h where a.host=h.host and "
			AGENT_HOSTS " order by h.hostid");
	floor_rows(hosts, "events", "select h.hostid,e.* from events e,autoreg_host a,hosts h where e.source=2 and"
			" e.object=3 and e.objectid=a.autoreg_hostid and a.host=h.host and " AGENT_HOSTS " order by h.hostid");

	const char *tables[] = {"hosts", "host_inventory", "interface", "hosts_groups", "hosts_templates", "items"};

	for (const char *table : tables)
	{
		floor_rows(hosts, table, (std::string("select h.hostid,t.* from ") + table + " t,hosts h where"
				" t.hostid=h.hostid and " AGENT_HOSTS " order by h.hostid").c_str());
	}

	if (!bench_create_database(floor_dbname) || !seed(floor_dbname) || nullptr == (f = fopen(file.c_str(), "w")))
		return -1;

	for (const auto &host : hosts)
		fprintf(f, "begin;\n%scommit;\n", host.second.c_str());

	fclose(f);
	*hosts_num = (long)hosts.size();

	return bench_client_floor(file, floor_dbname);
}

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-autoreg-hosts-XXXXXX";
	int agents = 1 < argc ? atoi(argv[1]) : 1000, fd;
	double start, seconds;

	if (!bench_db_configure(dbname))
		return 1;

	if (!bench_create_database(dbname) || !seed(dbname))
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
	/* the ids of registrations and events come from the identifier cache, as in the server */
	init_database_cache();
	vrl_create_itservices_lock();
	vrl_register_lld_host_operations();

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
		return 1;

	DCsync_configuration();

	start = bench_now();

	for (int a = 0; a < agents; a++)
	{
		std::string host = "agent-" + std::to_string(a);
		vrl_db_event_t event = {};
		vrl_vector_uint64_t templateids;
		vrl_db_result_t result;
		vrl_db_row_t row;

		DBbegin();
		DBregister_host(0, host.c_str(), "127.0.0.1", "localhost", 10050, "Linux bench", (int)time(nullptr));

		result = DBselect("select autoreg_hostid from autoreg_host where proxy_hostid is null and host='%s'",
				host.c_str());

		if (nullptr != (row = DBfetch(result)))
			is_uint64(row[0], &event.objectid);

		DBfree_result(result);

		event.source = VRL_EVENT_SOURCE_AUTOREGISTRATION;
		event.object = VRL_EVENT_OBJECT_AUTOREG_HOST;

		vrl_vector_uint64_create(&templateids);
		vrl_vector_uint64_append(&templateids, TEMPLATEID);

		/* as the actions run them: the link finds the host the add made */
		op_host_lookup_begin(&event);
		op_host_add(&event);
		op_template_add(&event, &templateids);
		op_host_lookup_end();

		vrl_vector_uint64_destroy(&templateids);
		DBcommit();
	}

	seconds = bench_now() - start;

	long made = bench_db_count("select count(*) from hosts h where h.status=0 and h.host like 'agent-%' and"
			" (select count(*) from items i where i.hostid=h.hostid)=10");

	printf("%d agents: %ld hosts with the template's %d items in %.3f s = %.0f hosts created/s\n", agents, made,
			TEMPLATE_ITEMS, seconds, made / seconds);

	long floor_hosts = 0;
	double floor_seconds = client_floor(&floor_hosts);

	printf("the same rows through the mariadb client, a transaction per agent: %ld hosts in %.3f s = %.0f hosts/s;"
			" ratio %.2f (target at least 0.3)\n", floor_hosts, floor_seconds, floor_hosts / floor_seconds,
			(made / seconds) / (floor_hosts / floor_seconds));

	vrl_destroy_itservices_lock();
	free_database_cache();
	free_configuration_cache();
	DBclose();
	remove(conf_path);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return 0;
}
