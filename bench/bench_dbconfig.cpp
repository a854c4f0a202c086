// Configuration synchronisation of 10,000 hosts in two host groups each, 200,000 items and
// 100,000 triggers with their functions: a full first pass, a pass with nothing changed and the cache memory,
// against the mariadb client selecting the same rows (the floor).  Needs the
// VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb) and the schema tool.
#include "cache/dbconfig_local.h"
#include "common/mutexs.h"
#include "common/strpool.h"
#include "server/server.h"
#include "bench_util.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Seeds a private database with fixed, computed rows, then times four things over it: the client
// reading a set of selects, the same selects through the database API, a synchronisation into an
// empty cache and a second one straight after it. The seeding and the API reads share one
// connection, opened before either. The CONFIG_ globals are set before the cache is first
// initialised, and each round builds and frees its own cache. Medians of the rounds decide the
// exit code.
static const int HOSTS = 10000, ITEMS = 200000, TRIGGERS = 100000, ROUNDS = 3;

// True only when the shell reports status 0. The number printed is the raw value from system(), so
// on Linux a command that exits with 1 shows as 256.
static bool run(const std::string &cmd)
{
	int rc = system(cmd.c_str());

	if (0 != rc)
		fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());

	return 0 == rc;
}

static void exec_sql(const std::string &sql)
{
	// The SQL goes in as an argument, not as the format, because the seeded item units contain a
	// literal percent sign.
	if (0 > DBexecute("%s", sql.c_str()))
	{
		fprintf(stderr, "statement failed: %.200s\n", sql.c_str());
		exit(EXIT_FAILURE);
	}
}

/* multi-row inserts of about 2000 rows each */
class batch_insert
{
public:
	explicit batch_insert(std::string head) : head(std::move(head))
	{
	}

	void add(const std::string &row)
	{
		// Each row must be a complete parenthesised tuple with its strings already quoted; nothing
		// is escaped here.
		values += (values.empty() ? "" : ",") + row;

		if (2000 == ++rows)
			flush();
	}

	void flush()
	{
		// Nothing is sent when no rows are pending. The 10,000 hosts fill exactly five batches, so
		// the destructor's flush finds none left.
		if (0 != rows)
			exec_sql(head + values);

		values.clear();
		rows = 0;
	}

	// Sends the rows short of a full batch. The 100 host groups never reach 2000 and are written
	// only here, so a table is complete only once its batch object has gone out of scope.
	~batch_insert()
	{
		flush();
	}

private:
	// values is empty exactly when rows is 0; head is reused unchanged for each statement.
	std::string head, values;
	int rows = 0;
};

static void seed()
{
	// Batches do not arrive parents first: host 1000 completes 2000 membership rows and sends them
	// while its hosts batch is only half full. The checks would reject such rows. The setting
	// holds for this session only.
	exec_sql("set foreign_key_checks=0");
	exec_sql("update config set refresh_unsupported=600");

	{
		batch_insert hosts("insert into hosts (hostid,host,name,status,available) values ");
		batch_insert interfaces("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values ");
		batch_insert groups("insert into groups (groupid,name) values ");
		batch_insert members("insert into hosts_groups (hostgroupid,hostid,groupid) values ");

		for (int g = 1; g <= 100; g++)
			groups.add("(" + std::to_string(1000 + g) + ",'bench group " + std::to_string(g) + "')");

		for (int h = 1; h <= HOSTS; h++)
		{
			std::string id = std::to_string(h);

			hosts.add("(" + id + ",'host " + id + "','Host " + id + "',0,1)");
			/* every host in two of the 100 groups */
			members.add("(" + std::to_string(2 * h - 1) + "," + id + "," + std::to_string(1000 + h % 100 + 1) + ")");
			// The two groups lie 50 apart modulo 100, so they always differ: host 1 gets 1002 and
			// 1052, host 100 gets 1001 and 1051. The ids 2h-1 and 2h keep hostgroupid unique.
			members.add("(" + std::to_string(2 * h) + "," + id + "," + std::to_string(1000 + (h + 50) % 100 + 1) + ")");
			// The interface id equals the host id, which the items below rely on. The address
			// spells the host number in base 256: host 300 gets 10.0.1.44.
			interfaces.add("(" + id + "," + id + ",1,1,1,'10." + std::to_string(h / 65536) + "." +
					std::to_string(h / 256 % 256) + "." + std::to_string(h % 256) + "','host" + id +
					".example','10050')");
		}
	}

	{
		static const char *keys[] = {"system.cpu.load[percpu,avg1]", "vm.memory.size[available]",
				"net.if.in[eth0]", "net.if.out[eth0]", "vfs.fs.size[/,pfree]", "proc.num[]", "agent.ping",
				"system.uptime", "kernel.maxproc", "system.swap.size[,free]"};
		batch_insert items("insert into items (itemid,hostid,type,key_,name,delay,value_type,interfaceid,units,"
				"history,trends,status,snmp_oid,snmp_community) values ");

		for (int i = 1; i <= ITEMS; i++)
		{
			// Items are dealt out one per host and pass: item 1 is number 0 of host 1, item 10001
			// is number 1 of host 1, item 200000 is number 19 of host 10000.
			int hostid = (i - 1) % HOSTS + 1, n = (i - 1) / HOSTS;
			std::string key = std::string(keys[n % 10]);

			/* every host gets 20 items: 18 agent items, one SNMP item, one trapper item */
			int type = (18 == n ? VRL_ITEM_TYPE_SNMPV2C : 19 == n ? VRL_ITEM_TYPE_TRAPPER : VRL_ITEM_TYPE_AGENT);

			// The ten fixed keys would repeat from n = 10 on; numbering the later ones keeps keys
			// unique within a host.
			if (10 <= n)
				key = "custom.key[" + std::to_string(n) + "]";

			// The delay cycles through 30, 60, 90 and 120 with n, so item number 5 gets 60. Only
			// number 18, the SNMP item, has an OID and a community.
			items.add("(" + std::to_string(i) + "," + std::to_string(hostid) + "," + std::to_string(type) + ",'" +
					key + "','item " + std::to_string(n) + "'," + std::to_string(30 + 30 * (n % 4)) + "," +
					std::to_string(n % 2 == 0 ? 0 : 3) + "," + std::to_string(hostid) + ",'" +
					(n % 2 == 0 ? "%" : "B") + "',90,365,0,'" + (18 == n ? "IF-MIB::ifInOctets.1" : "") + "','" +
					(18 == n ? "public" : "") + "')");
		}
	}

	{
		batch_insert triggers("insert into triggers (triggerid,expression,description,status,value,state,priority)"
				" values ");
		batch_insert functions("insert into functions (functionid,itemid,triggerid,function,parameter) values ");

		for (int t = 1; t <= TRIGGERS; t++)
		{
			std::string id = std::to_string(t);
			// Only odd item ids are used, one per trigger, so ITEMS must be at least 2 * TRIGGERS
			// - 1. As HOSTS is even, these items all belong to odd hosts, 20 triggers on each.
			int itemid = 2 * t - 1;

			// The number in braces is a function id, and function t belongs to trigger t. Trigger
			// 7 therefore reads {7}>7 and refers to the function row added next.
			triggers.add("(" + id + ",'{" + id + "}>" + std::to_string(t % 100) + "','Problem on {HOST.NAME} " + id +
					"',0,0,0," + std::to_string(t % 6) + ")");
			// One trigger in 50 uses nodata(5m), 2000 in all; the others use last(0).
			functions.add("(" + id + "," + std::to_string(itemid) + "," + id + ",'" +
					(0 == t % 50 ? "nodata" : "last") + "','" + (0 == t % 50 ? "5m" : "0") + "')");
		}
	}

	// Runs after the blocks above have closed, when their destructors have sent the last partial
	// batches.
	exec_sql("set foreign_key_checks=1");
}

/* the rows the synchronisation reads, through the client; output thrown away */
static const char *floor_sql =
	"select refresh_unsupported,discovery_groupid,snmptrap_logging,severity_name_0,severity_name_1,"
	"severity_name_2,severity_name_3,severity_name_4,severity_name_5,hk_events_mode,hk_events_trigger,"
	"hk_events_internal,hk_events_discovery,hk_events_autoreg,hk_services_mode,hk_services,hk_audit_mode,"
	"hk_audit,hk_sessions_mode,hk_sessions,hk_history_mode,hk_history_global,hk_history,hk_trends_mode,"
	"hk_trends_global,hk_trends,default_inventory_mode from config;"
	"select hostid,proxy_hostid,host,ipmi_authtype,ipmi_privilege,ipmi_username,ipmi_password,maintenance_status,"
	"maintenance_type,maintenance_from,errors_from,available,disable_until,snmp_errors_from,snmp_available,"
	"snmp_disable_until,ipmi_errors_from,ipmi_available,ipmi_disable_until,jmx_errors_from,jmx_available,"
	"jmx_disable_until,status,name,lastaccess,error,snmp_error,ipmi_error,jmx_error,tls_connect,tls_accept,"
	"tls_issuer,tls_subject,tls_psk_identity,tls_psk from hosts where status in (0,1,5,6) and flags<>2;"
	"select hostid,inventory_mode from host_inventory;"
	"select hostid,templateid from hosts_templates order by hostid,templateid;"
	"select g.hostid,g.groupid from hosts_groups g,hosts h where g.hostid=h.hostid and h.status in (0,1)"
	" and h.flags<>2 order by g.hostid,g.groupid;"
	"select globalmacroid,macro,value from globalmacro;"
	"select hostmacroid,hostid,macro,value from hostmacro;"
	"select interfaceid,hostid,type,main,useip,ip,dns,port,bulk from interface;"
	"select i.itemid,i.hostid,i.status,i.type,i.data_type,i.value_type,i.key_,i.snmp_community,i.snmp_oid,i.port,"
	"i.snmpv3_securityname,i.snmpv3_securitylevel,i.snmpv3_authpassphrase,i.snmpv3_privpassphrase,i.ipmi_sensor,"
	"i.delay,i.delay_flex,i.trapper_hosts,i.logtimefmt,i.params,i.state,i.authtype,i.username,i.password,"
	"i.publickey,i.privatekey,i.flags,i.interfaceid,i.snmpv3_authprotocol,i.snmpv3_privprotocol,"
	"i.snmpv3_contextname,i.lastlogsize,i.mtime,i.delta,i.multiplier,i.formula,i.history,i.trends,"
	"i.inventory_link,i.valuemapid,i.units,i.error from items i,hosts h where i.hostid=h.hostid and"
	" h.status in (0,1) and i.flags<>2;"
	"select distinct t.triggerid,t.description,t.expression,t.error,t.priority,t.type,t.value,t.state,"
	"t.lastchange,t.status from hosts h,items i,functions f,triggers t where h.hostid=i.hostid and"
	" i.itemid=f.itemid and f.triggerid=t.triggerid and h.status in (0,1) and t.flags<>2;"
	"select d.triggerid_down,d.triggerid_up from trigger_depends d order by d.triggerid_down;"
	"select i.itemid,f.functionid,f.function,f.parameter,t.triggerid from hosts h,items i,functions f,triggers t"
	" where h.hostid=i.hostid and i.itemid=f.itemid and f.triggerid=t.triggerid and h.status in (0,1) and"
	" t.flags<>2;"
	"select r.name,e.expressionid,e.expression,e.expression_type,e.exp_delimiter,e.case_sensitive"
	" from regexps r,expressions e where r.regexpid=e.regexpid;"
	"select actionid,eventsource,evaltype,formula from actions where status=0;"
	"select c.conditionid,c.actionid,c.conditiontype,c.operator,c.value from conditions c,actions a"
	" where c.actionid=a.actionid and a.status=0;";

// Takes a copy, so the caller's order is kept. The vector must not be empty; an even count gives
// the upper of the two middle values.
static double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());

	return v[v.size() / 2];
}

int main(void)
{
	// The process id keeps runs at the same time from sharing a database or a floor file.
	std::string dbname = "vrl_bench_dbconfig_" + std::to_string(getpid());

	if (!bench_db_configure(dbname.c_str()) || !bench_create_database(dbname))
		return 1;

	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
	{
		fprintf(stderr, "cannot connect to %s\n", dbname.c_str());
		return 1;
	}

	double t0 = bench_now();

	seed();
	printf("seeded %d hosts, %d items, %d triggers and functions in %.1f s\n", HOSTS, ITEMS, TRIGGERS,
			bench_now() - t0);

	/* the floor: the client reading the same rows (warmed up once) */
	std::string floor_file = "/tmp/" + dbname + ".floor.sql";
	FILE *f = fopen(floor_file.c_str(), "w");

	fputs(floor_sql, f);
	fclose(f);

	std::string floor_cmd = bench_client_command() + " " + dbname + " < " + floor_file + " > /dev/null";
	std::vector<double> floor_times, select_times, full_times, unchanged_times;

	run(floor_cmd);

	for (int r = 0; r < ROUNDS; r++)
	{
		t0 = bench_now();
		// The time includes starting the shell and the client and connecting, not just the
		// selects.
		run(floor_cmd);
		floor_times.push_back(bench_now() - t0);
	}

	/* the synchronisation's own reads, without applying them */
	{
		std::vector<std::string> statements;
		std::string all = floor_sql;

		// Cuts at each semicolon and leaves it out. This works only while no literal in floor_sql
		// contains one and the last statement ends with one, as text after the last semicolon is
		// dropped.
		for (size_t start = 0, end; std::string::npos != (end = all.find(';', start)); start = end + 1)
			statements.push_back(all.substr(start, end - start));

		for (int r = 0; r < ROUNDS; r++)
		{
			t0 = bench_now();

			for (const auto &s : statements)
			{
				vrl_db_result_t result = DBselect("%s", s.c_str());

				// Reads every row, so that the time covers fetching the results and not only
				// running the query.
				while (nullptr != DBfetch(result))
					;

				DBfree_result(result);
			}

			select_times.push_back(bench_now() - t0);
		}
	}

	char conf_path[] = "/tmp/vrl-bench-dbconfig-XXXXXX";

	// Only the unique path is wanted: the file stays empty and is removed at the end. CONFIG_FILE
	// points into this local array, which lives until main returns.
	close(mkstemp(conf_path));
	CONFIG_FILE = conf_path;
	CONFIG_CONF_CACHE_SIZE = 1024 * VRL_MEBIBYTE;
	CONFIG_TIMER_FORKS = 1;

	uint64_t used = 0, strings = 0;

	for (int r = 0; r < ROUNDS; r++)
	{
		// A new cache each round makes the first synchronisation start from nothing. No statement
		// here changes the database between the two calls, so the second finds the same rows.
		init_configuration_cache();
		DCload_config();

		t0 = bench_now();
		DCsync_configuration();
		full_times.push_back(bench_now() - t0);

		t0 = bench_now();
		DCsync_configuration();
		unchanged_times.push_back(bench_now() - t0);

		// The figures are copied out before the cache is freed below. Each round overwrites them,
		// so the last round's are printed.
		used = *(uint64_t *)DCconfig_get_stats(VRL_CONFSTATS_BUFFER_USED);
		strings = (uint64_t)vrl_strpool_info()->hashset->num_data;

		if (0 == r)
		{
			printf("cache: %d hosts, %d items, %d triggers, %d functions, %d queued\n",
					config_cache->hosts.num_data, config_cache->items.num_data, config_cache->triggers.num_data,
					config_cache->functions.num_data, config_cache->queues[0].elems_num);
		}

		free_configuration_cache();
	}

	double floor_s = median(floor_times), full_s = median(full_times), unchanged_s = median(unchanged_times);

	printf("floor (mariadb client, same selects):   %.3f s\n", floor_s);
	printf("same selects through the database API:  %.3f s\n", median(select_times));
	printf("full first synchronisation:             %.3f s  (%.2f x floor, target <= 3)\n", full_s,
			full_s / floor_s);
	printf("synchronisation with nothing changed:   %.3f s  (%.2f x full, target < 1)\n", unchanged_s,
			unchanged_s / full_s);
	printf("cache memory used: %.1f MiB (both segments), %lu pooled strings\n", (double)used / VRL_MEBIBYTE,
			(unsigned long)strings);

	DBclose();
	unlink(conf_path);
	unlink(floor_file.c_str());
	bench_client_sql("drop database if exists " + dbname);

	// 0 means both targets were met, 2 that one was missed, and 1 is left for setup failures. With
	// a floor of 1.0 s, a full pass of 2.5 s and an unchanged one of 0.4 s give 0; a full pass of
	// 3.1 s gives 2.
	return full_s <= 3 * floor_s && unchanged_s < full_s ? 0 : 2;
}
