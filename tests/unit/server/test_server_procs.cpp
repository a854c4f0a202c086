// The worker numbering of the start-up (the fork order is also the global numbering and
// the basis of runtime-control targets) and the runtime-control hooks of the
// configuration syncer and the housekeeper outside a sleep.
#include "common/common.h"
#include "common/mutexs.h"
#include "common/selfmon.h"
#include "server/housekeeper.h"
#include "server/server.h"
#include "server/syncers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace
{
// Puts the fork settings a test has changed back when the scope ends, also when an ASSERT returns
// from the test early. The settings are globals, so a count left changed would reach the tests
// that run later in the same process.
struct counts_guard
{
	std::vector<std::pair<int *, int>> saved;

	void set(int *var, int value)
	{
		saved.emplace_back(var, *var);
		*var = value;
	}

	~counts_guard()
	{
		// Undoing runs from the newest entry to the oldest, so a variable set twice ends at its
		// first value: 5 set to 0 and then to 2 is saved as 5, 0 and restored as 0, then 5.
		for (auto it = saved.rbegin(); it != saved.rend(); ++it)
			*it->first = it->second;
	}
};

std::vector<std::pair<std::string, int>> all_processes()
{
	std::vector<std::pair<std::string, int>> out;
	unsigned char type;
	int num;

	// Process numbers start at 1 and have no gaps, so the first failing lookup marks the end, and
	// element i of the result is process number i + 1.
	for (int i = 1; SUCCEED == get_process_info_by_thread(i, &type, &num); i++)
		out.emplace_back(get_process_type_string(type), num);

	return out;
}
} // namespace

TEST(server_procs, default_counts)
{
	auto procs = all_processes();
	unsigned char type;
	int num;

	// Fatal on a mismatch, since the checks below index up to 25.
	ASSERT_EQ(26u, procs.size());
	EXPECT_EQ(std::make_pair(std::string("configuration syncer"), 1), procs[0]);
	EXPECT_EQ(std::make_pair(std::string("db watchdog"), 1), procs[1]);
	EXPECT_EQ(std::make_pair(std::string("poller"), 5), procs[6]);
	EXPECT_EQ(std::make_pair(std::string("trapper"), 1), procs[8]);		/* server #9 */
	EXPECT_EQ(std::make_pair(std::string("history syncer"), 1), procs[19]);	/* server #20 */
	EXPECT_EQ(std::make_pair(std::string("history syncer"), 4), procs[22]);
	EXPECT_EQ(std::make_pair(std::string("self-monitoring"), 1), procs[25]);	/* server #26 */

	// The numbers just outside 1 to 26, and a negative one, must be refused.
	EXPECT_EQ(FAIL, get_process_info_by_thread(0, &type, &num));
	EXPECT_EQ(FAIL, get_process_info_by_thread(27, &type, &num));
	EXPECT_EQ(FAIL, get_process_info_by_thread(-1, &type, &num));
}

TEST(server_procs, minimal_and_optional_counts)
{
	counts_guard g;

	for (int *var : {&CONFIG_POLLER_FORKS, &CONFIG_UNREACHABLE_POLLER_FORKS, &CONFIG_TRAPPER_FORKS,
			&CONFIG_PINGER_FORKS, &CONFIG_HTTPPOLLER_FORKS, &CONFIG_DISCOVERER_FORKS, &CONFIG_PROXYPOLLER_FORKS})
		g.set(var, 0);

	// Kept at one because the expected list still has a history syncer; the types set to zero
	// above drop out and the rest close up.
	g.set(&CONFIG_HISTSYNCER_FORKS, 1);

	std::vector<std::pair<std::string, int>> minimal = {{"configuration syncer", 1}, {"db watchdog", 1},
			{"alerter", 1}, {"housekeeper", 1}, {"timer", 1}, {"history syncer", 1}, {"escalator", 1},
			{"self-monitoring", 1}};
	EXPECT_EQ(minimal, all_processes());

	/* the types that start no process by default take their places in the order */
	g.set(&CONFIG_IPMIPOLLER_FORKS, 2);
	g.set(&CONFIG_JAVAPOLLER_FORKS, 1);
	g.set(&CONFIG_SNMPTRAPPER_FORKS, 1);
	g.set(&CONFIG_VMWARE_FORKS, 2);

	// The earlier list keeps its relative order. Four processes come in ahead of self-monitoring,
	// which moves from number 8 to 12, and the VMware collectors follow it as 13 and 14.
	std::vector<std::pair<std::string, int>> more = {{"configuration syncer", 1}, {"db watchdog", 1},
			{"alerter", 1}, {"housekeeper", 1}, {"timer", 1}, {"history syncer", 1}, {"escalator", 1},
			{"ipmi poller", 1}, {"ipmi poller", 2}, {"java poller", 1}, {"snmp trapper", 1},
			{"self-monitoring", 1}, {"vmware collector", 1}, {"vmware collector", 2}};
	EXPECT_EQ(more, all_processes());
}

/* outside a sleep a hook only tells that the work is already under way */
TEST(server_procs, hooks_outside_a_sleep)
{
	char dir[] = "/tmp/vrl-hooks-XXXXXX";
	ASSERT_NE(nullptr, mkdtemp(dir));
	std::string conf = std::string(dir) + "/server.conf", log = std::string(dir) + "/server.log";
	std::ofstream(conf) << "DBName=x\n";

	fflush(stdout);
	fflush(stderr);
	// The hooks run in a child, so its configuration path and open log never touch the test
	// process.
	pid_t pid = fork();

	if (0 == pid)
	{
		CONFIG_FILE = (char *)conf.c_str();
		vorlan_open_log(VRL_LOG_TYPE_FILE, VRL_LOG_LEVEL_WARNING, log.c_str());
		// Each hook gets both numbers, but acts on one: 8 for the syncer, 3 for the housekeeper.
		// Four calls therefore leave two log lines.
		vrl_dbconfig_sigusr_handler(8);
		vrl_dbconfig_sigusr_handler(3);		/* not its command */
		vrl_housekeeper_sigusr_handler(3);
		vrl_housekeeper_sigusr_handler(8);
		vorlan_close_log();
		_exit(0);
	}

	int status = 0;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));

	std::ifstream f(log);
	std::vector<std::string> lines;
	// Cuts the first 27 characters, which stand before the message text, so that only the messages
	// are compared.
	for (std::string line; std::getline(f, line);)
		lines.push_back(line.substr(27));

	EXPECT_EQ((std::vector<std::string>{"configuration cache reloading is already in progress",
			"housekeeping procedure is already in progress"}), lines);

	std::string cmd = std::string("rm -rf '") + dir + "'";
	(void)system(cmd.c_str());
}
