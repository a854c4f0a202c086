// The whole database upgrade, 2010000 to 3000000, of a 2.0 database (the schema tool's
// older form) holding 1,000,000 history rows, 100,000 events and 10,000 items: through
// DBcheck_version, the server's own start-up path, and as plain statements (the statement
// of every patch that is one, each with its version update) run by the mariadb client on
// an identical database, a few times in one run.  Prints the total, the ten slowest
// patches with the client's time for the same change, and the patches on the big tables
// with their ratio.
//
// Usage: bench_upgrade [history_rows [events [items [runs]]]]   (the server from
// VRL_TEST_DB_* as scripts/testdb writes them; databases "vrl_bench_upgrade_a" and "_b"
// are created and dropped)
#include "db/db.h"
#include "db/dbupgrade.h"
#include "db/dbupgrade_old.h"
#include "db/schema_sql.h"
#include "bench_util.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

static const std::string db_server = "vrl_bench_upgrade_a", db_client = "vrl_bench_upgrade_b";

/* the rows of the 2.0 database; a few items of every kind a migration converts */
static std::string fill_sql(long history, long events, long items)
{
	const std::string n_items = std::to_string(items);

	return "insert into hosts (hostid,host,name,status) select seq,concat('host',seq),concat('host',seq),0 from"
			" seq_1_to_100;\n"
			"insert into items (itemid,hostid,type,key_,name,value_type,params,snmp_oid,flags,filter,lastvalue,"
			"lastclock) select seq,1+seq%100,"
			"case seq%100 when 1 then 11 when 2 then 7 when 3 then 15 when 4 then 4 else 0 end,"
			"case seq%100 when 1 then concat('db.odbc.select[q',seq,']') when 2 then"
			" concat('eventlog[System,,,,',seq,']') when 5 then concat('net.tcp.service[ntp,,',seq,']') else"
			" concat('key[',seq,']') end,"
			"concat('item ',seq),case seq%100 when 2 then 2 else 3 end,"
			"case seq%100 when 1 then concat('DSN=db',seq,'\\nuser=u\\npassword=p\\nsql=select 1') when 3 then"
			" 'last(k)&1' else '' end,"
			"case seq%100 when 4 then '1.3.6.1.2.1.2.2.1.2' else '' end,case seq%100 when 4 then 1 else 0 end,"
			"case seq%100 when 4 then '{#IF}:^eth' else '' end,'1',1500000000 from seq_1_to_" + n_items + ";\n"
			"insert into history (itemid,clock,value,ns) select 1+seq%" + n_items + ",1500000000+seq,seq/2,0 from"
			" seq_1_to_" + std::to_string(history) + ";\n"
			"insert into events (eventid,source,object,objectid,clock,value,value_changed,ns) select"
			" seq,0,0,1+seq%1000,1500000000+seq,seq%2,case seq%10 when 0 then 0 else 1 end,0 from seq_1_to_" +
			std::to_string(events) + ";\n"
			"insert into triggers (triggerid,expression,description) select seq,concat('{host1:key[',seq,"
			"'].last(0)}#0&{host1:key[',seq,'].last(0)}>1'),concat('trigger ',seq) from seq_1_to_1000;\n";
}

static bool write_file(const std::string &path, const std::string &text)
{
	FILE *f = fopen(path.c_str(), "w");
	bool ok = nullptr != f && text.size() == fwrite(text.data(), 1, text.size(), f);

	if (nullptr != f && 0 != fclose(f))
		ok = false;

	return ok;
}

static bool build_database(const std::string &db, const std::string &rows)
{
	std::string schema, old_form, error, file = "/tmp/" + db + ".sql";

	if (!vrl_schema_sql("vorlan", schema, error) || !DBupgrade_old_form_sql(VRL_DB_VERSION_2_0, old_form, error))
	{
		fprintf(stderr, "cannot build the SQL of the 2.0 database: %s\n", error.c_str());
		return false;
	}

	bool ok = bench_client_sql("drop database if exists " + db + "; create database " + db +
			" character set utf8mb4 collate utf8mb4_bin") && write_file(file, schema + old_form + rows) &&
			bench_client_file(file, db);

	remove(file.c_str());

	return ok;
}

struct patch_time
{
	int version;
	unsigned char op;
	const char *table;
	double server = -1; /* through DBcheck_version */
	double client = -1; /* the same statements through the client; -1 for functions */
	std::vector<double> server_runs, client_runs;
};

/* the middle one of the times of the runs (the mean of the middle two), -1 for none */
static double median(std::vector<double> times)
{
	if (times.empty())
		return -1;

	std::sort(times.begin(), times.end());

	size_t n = times.size();

	return 0 != n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

/* the upgrade through the server's path; the debug log gives every patch's time */
static double run_upgrade(std::map<int, double> &times)
{
	std::string log = "/tmp/" + db_server + ".log";
	int saved = dup(STDERR_FILENO), fd;
	double start, elapsed;
	int ret;

	if (0 > (fd = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600)))
		return -1;

	fflush(stderr);
	dup2(fd, STDERR_FILENO);
	close(fd);
	vrl_log_level = VRL_LOG_LEVEL_DEBUG;

	start = bench_now();
	ret = DBcheck_version();
	elapsed = bench_now() - start;

	vrl_log_level = VRL_LOG_LEVEL_WARNING;
	fflush(stderr);
	dup2(saved, STDERR_FILENO);
	close(saved);

	FILE *f = fopen(log.c_str(), "r");
	char line[65536];
	const std::regex applied("DBcheck_version\\(\\) patch 0*([0-9]+) \\((.*)\\) applied in ([0-9.]+) sec");
	std::cmatch m;

	while (nullptr != f && nullptr != fgets(line, sizeof(line), f))
	{
		if (std::regex_search(line, m, applied))
			times[atoi(m[1].str().c_str())] = atof(m[3].str().c_str());

		if (nullptr != strstr(line, "database upgrade failed") || nullptr != strstr(line, "[V3005]"))
			fprintf(stderr, "%s", line);
	}

	if (nullptr != f)
		fclose(f);

	remove(log.c_str());

	return SUCCEED == ret ? elapsed : -1;
}

/* the same changes as plain statements through the client, timed by the client itself */
static double run_client(std::map<int, double> &times)
{
	std::string sql = "create table dbversion (\nmandatory integer default '0' not null,\noptional integer"
			" default '0' not null\n) engine=innodb;\ninsert into dbversion (mandatory,optional) values"
			" (2010000,2010000);\n";
	std::string file = "/tmp/" + db_client + ".sql", out = "/tmp/" + db_client + ".out";
	std::vector<int> owner; /* the patch of every statement, in order */
	int mandatory = VRL_DB_VERSION_2_0;

	owner.push_back(0);
	owner.push_back(0);

	for (const vrl_dbversion_t *dbversion = DBget_dbversion_tables(); nullptr != dbversion->patches; dbversion++)
	{
		for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
		{
			char *text = nullptr;
			size_t text_alloc = 0, text_offset = 0;

			if (SUCCEED == DBpatch_statement(patch, &text, &text_alloc, &text_offset))
			{
				/* a replaced index is two statements */
				std::string statements = text;

				for (size_t pos = 0, end; pos < statements.size(); pos = end + 2)
				{
					if (std::string::npos == (end = statements.find(";\n", pos)))
						end = statements.size();

					sql += statements.substr(pos, end - pos) + ";\n";
					owner.push_back(patch->version);
				}

				if (0 != patch->mandatory)
					mandatory = patch->version;

				sql += "update dbversion set mandatory=" + std::to_string(mandatory) + ",optional=" +
						std::to_string(patch->version) + ";\n";
				owner.push_back(patch->version);
				times[patch->version] = 0;
			}

			vrl_free(text);
		}
	}

	if (!write_file(file, sql))
		return -1;

	double start = bench_now();
	bool ok = 0 == system((bench_client_command() + " -vvv " + db_client + " < '" + file + "' > '" + out +
			"' 2>&1").c_str());
	double elapsed = bench_now() - start;

	FILE *f = fopen(out.c_str(), "r");
	char line[65536];
	const std::regex timing("\\(([0-9.]+) sec\\)");
	std::cmatch m;
	size_t n = 0;

	while (nullptr != f && nullptr != fgets(line, sizeof(line), f))
	{
		if (0 == strncmp(line, "ERROR", 5))
			fprintf(stderr, "client: %s", line);

		if (std::regex_search(line, m, timing) && n < owner.size())
		{
			if (0 != owner[n])
				times[owner[n]] += atof(m[1].str().c_str());
			n++;
		}
	}

	if (nullptr != f)
		fclose(f);

	remove(file.c_str());
	remove(out.c_str());

	if (!ok || n != owner.size())
	{
		fprintf(stderr, "the client ran %zu of %zu statements\n", n, owner.size());
		return -1;
	}

	return elapsed;
}

/* the table a constant statement changes ("update t", "delete from t", "insert into t") */
static const char *statement_table(const char *sql)
{
	static std::set<std::string> names; /* their texts stay where they are */

	if (nullptr == sql)
		return nullptr;

	for (const char *verb : {"update ", "delete from ", "insert into "})
	{
		if (0 == strncmp(sql, verb, strlen(verb)))
		{
			const char *name = sql + strlen(verb);

			return names.emplace(name, strcspn(name, " (")).first->c_str();
		}
	}

	return nullptr;
}

/* the tables that hold the rows of the benchmark */
static bool is_big_table(const char *table)
{
	return nullptr != table && (0 == strcmp(table, "history") || 0 == strcmp(table, "events") ||
			0 == strcmp(table, "items"));
}

int main(int argc, char **argv)
{
	long history = 1 < argc ? atol(argv[1]) : 1000000, events = 2 < argc ? atol(argv[2]) : 100000,
			items = 3 < argc ? atol(argv[3]) : 10000;
	const int runs = 4 < argc ? atoi(argv[4]) : 5;
	std::map<int, patch_time> patches;
	std::vector<double> server_totals, client_totals;

	program_type = VRL_PROGRAM_TYPE_SERVER;
	vrl_log_level = VRL_LOG_LEVEL_WARNING;

	if (!bench_db_configure(db_server.c_str()))
		return 1;

	for (const vrl_dbversion_t *dbversion = DBget_dbversion_tables(); nullptr != dbversion->patches; dbversion++)
	{
		for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
		{
			patch_time &p = patches[patch->version];

			p.version = patch->version;
			p.op = patch->op;
			p.table = (nullptr != patch->table ? patch->table : statement_table(patch->sql));
		}
	}

	/* the same work a few times, the two paths taking turns at going first; every time
	 * counts as the median of its runs, so that a slow moment of the database server (the
	 * machine is shared) weighs on neither path */
	for (int run = 0; run < runs; run++)
	{
		std::map<int, double> server_times, client_times;
		double server_run = -1, client_run = -1, start = bench_now();

		printf("run %d of %d: two 2.0 databases with %ld history rows, %ld events and %ld items ...", run + 1,
				runs, history, events, items);
		fflush(stdout);

		if (!build_database(db_server, fill_sql(history, events, items)) ||
				!build_database(db_client, fill_sql(history, events, items)))
		{
			return 1;
		}

		/* both start with their big tables read once, whichever database was built last */
		for (const std::string &db : {db_server, db_client})
		{
			bench_client_sql("select count(*),sum(clock) from history; select count(*),sum(clock) from events;"
					" select count(*),sum(length(key_)) from items", db + " > /dev/null");
		}

		printf(" built in %.1f s\n", bench_now() - start);

		for (int step = 0; step < 2; step++)
		{
			if ((0 == step) == (0 == run % 2))
				server_run = run_upgrade(server_times);
			else
				client_run = run_client(client_times);
		}

		if (0 > server_run || 0 > client_run)
		{
			fprintf(stderr, "the %s failed\n", 0 > server_run ? "upgrade" : "plain statements");
			return 1;
		}

		server_totals.push_back(server_run);
		client_totals.push_back(client_run);

		for (const auto &t : server_times)
			patches[t.first].server_runs.push_back(t.second);

		for (const auto &t : client_times)
			patches[t.first].client_runs.push_back(t.second);
	}

	for (auto &p : patches)
	{
		p.second.server = median(p.second.server_runs);
		p.second.client = median(p.second.client_runs);
	}

	double server_total = median(server_totals), client_total = median(client_totals);

	printf("\n(every time is the median of %d runs)\n", runs);

	double server_same = 0, client_same = 0;

	for (const auto &p : patches)
	{
		if (0 <= p.second.client)
		{
			server_same += p.second.server;
			client_same += p.second.client;
		}
	}

	printf("whole upgrade 2010000 -> 3000000 through DBcheck_version: %zu patches in %.2f s\n", patches.size(),
			server_total);
	printf("the %d patches that are statements: %.2f s through the upgrade, %.2f s as plain statements through"
			" the mariadb client (%.2f s with the client's start), ratio %.2f\n\n",
			(int)std::count_if(patches.begin(), patches.end(), [](const auto &p) { return 0 <= p.second.client; }),
			server_same, client_same, client_total, 0 < client_same ? server_same / client_same : 0);

	std::vector<patch_time> sorted;

	for (const auto &p : patches)
		sorted.push_back(p.second);

	std::sort(sorted.begin(), sorted.end(), [](const patch_time &a, const patch_time &b) { return a.server > b.server; });

	printf("the ten slowest patches:\n%-9s %-34s %-14s %10s %10s %7s\n", "version", "kind", "table", "upgrade s",
			"client s", "ratio");

	for (size_t i = 0; i < 10 && i < sorted.size(); i++)
	{
		const patch_time &p = sorted[i];

		if (0 <= p.client)
		{
			printf("%-9d %-34s %-14s %10.3f %10.3f %7.2f\n", p.version, DBpatch_op_string(p.op),
					(nullptr != p.table ? p.table : "-"), p.server, p.client, 0 < p.client ? p.server / p.client : 0);
		}
		else
		{
			printf("%-9d %-34s %-14s %10.3f %10s %7s\n", p.version, DBpatch_op_string(p.op),
					(nullptr != p.table ? p.table : "-"), p.server, "(code)", "-");
		}
	}

	printf("\nthe patches that change the big tables (history, events, items) and take 0.05 s or more:\n");

	bool within = true;
	double big_server = 0, big_client = 0;

	for (const patch_time &p : sorted)
	{
		if (!is_big_table(p.table) || 0 > p.client || 0.05 > std::max(p.server, p.client))
			continue;

		double ratio = 0 < p.client ? p.server / p.client : 0;

		printf("%-9d %-34s %-14s %10.3f %10.3f %7.2f\n", p.version, DBpatch_op_string(p.op), p.table, p.server,
				p.client, ratio);
		within = within && 1.5 >= ratio;
		big_server += p.server;
		big_client += p.client;
	}

	printf("together %.3f s through the upgrade, %.3f s as plain statements, ratio %.2f; each within 1.5 of the"
			" plain statements: %s\n", big_server, big_client, 0 < big_client ? big_server / big_client : 0,
			within ? "yes" : "no");

	bench_client_sql("drop database " + db_server + "; drop database " + db_client);

	return 0;
}
