// The host-making road of auto-registration in one process: for each of 1,000 new agents
// the registration row and its event (as the trapper writes them), then the host added
// with its interface, inventory row and group and a template of 10 items linked (the
// operations of an auto-registration action), one transaction per agent.  Prints hosts
// created per second.
//
// Usage: bench_autoreg_hosts [agents]   (the server from VRL_TEST_DB_* as scripts/testdb
// writes them; database "vrl_bench_autoreg_hosts" is created and dropped)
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

#include <string>

static const char *dbname = "vrl_bench_autoreg_hosts";

#define TEMPLATEID 20000
#define TEMPLATE_ITEMS 10

static bool seed(void)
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

	return bench_client_sql(sql, dbname);
}

int main(int argc, char **argv)
{
	char conf_path[] = "/tmp/vrl-bench-autoreg-hosts-XXXXXX";
	int agents = 1 < argc ? atoi(argv[1]) : 1000, fd;
	double start, seconds;

	if (!bench_db_configure(dbname))
		return 1;

	if (!bench_create_database(dbname) || !seed())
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

		result = DBselect("select autoreg_hostid from autoreg_host where host='%s'", host.c_str());

		if (nullptr != (row = DBfetch(result)))
			is_uint64(row[0], &event.objectid);

		DBfree_result(result);

		event.source = VRL_EVENT_SOURCE_AUTOREGISTRATION;
		event.object = VRL_EVENT_OBJECT_AUTOREG_HOST;

		vrl_vector_uint64_create(&templateids);
		vrl_vector_uint64_append(&templateids, TEMPLATEID);

		op_host_add(&event);
		op_template_add(&event, &templateids);

		vrl_vector_uint64_destroy(&templateids);
		DBcommit();
	}

	seconds = bench_now() - start;

	long made = bench_db_count("select count(*) from hosts h where h.status=0 and h.host like 'agent-%' and"
			" (select count(*) from items i where i.hostid=h.hostid)=10");

	printf("%d agents: %ld hosts with the template's %d items in %.3f s = %.0f hosts created/s\n", agents, made,
			TEMPLATE_ITEMS, seconds, made / seconds);

	vrl_destroy_itservices_lock();
	free_configuration_cache();
	DBclose();
	remove(conf_path);
	bench_client_sql(std::string("drop database if exists ") + dbname);

	return 0;
}
