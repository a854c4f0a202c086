// do_ping against the real fping on loopback and against a fake fping: a shell script set
// as FpingLocation that records its arguments and the target file it was given and prints
// canned output, for the output shapes real fping does not give on demand (no output,
// garbage, cut output, missing targets, duplicates, late packets, partial loss), for the
// two programs reading one file, and for configuration values that must stay single
// words of the shell command and a target file that must not follow a planted link.
#include "collect/collect_local.h"
#include "collect/pinger.h"
#include "common/common.h"
#include "common/daemon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using ::testing::HasSubstr;

namespace
{

std::string read_file(const std::string &path)
{
	std::ifstream f(path);
	std::stringstream s;

	s << f.rdbuf();

	return s.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
	std::ofstream(path) << text;
	chmod(path.c_str(), mode);
}

class pinger : public testing::Test
{
protected:
	std::string dir;
	char error[MAX_STRING_LEN] = "";
	std::vector<std::string> addrs;
	std::vector<vrl_fping_host_t> hosts;

	void SetUp() override
	{
		char tmpl[] = "/tmp/vrl-pinger-XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		progname = "vorlan_test";
		CONFIG_TMPDIR = vrl_strdup(nullptr, dir.c_str());
		CONFIG_FPING_LOCATION = nullptr;
		CONFIG_FPING6_LOCATION = nullptr;
		CONFIG_SOURCE_IP = nullptr;
	}

	void TearDown() override
	{
		vrl_free(CONFIG_TMPDIR);
		vrl_free(CONFIG_FPING_LOCATION);
		vrl_free(CONFIG_FPING6_LOCATION);
		system(("rm -rf '" + dir + "'").c_str());
	}

	/* a fake program at dir/name: records its arguments (one per line) in name.args and
	 * its standard input in name.in, then prints name.out (made from output) */
	std::string fake(const std::string &name, const std::string &output)
	{
		std::string path = dir + "/" + name;

		write_file(path + ".out", output);
		write_file(path, "#!/bin/sh\n"
				"for a in \"$@\"; do echo \"$a\"; done >>'" + path + ".args'\n"
				"cat >>'" + path + ".in'\n"
				"cat '" + path + ".out'\n", 0755);

		return path;
	}

	void use(const std::string &fping, const std::string &fping6)
	{
		CONFIG_FPING_LOCATION = vrl_strdup(CONFIG_FPING_LOCATION, fping.c_str());
		CONFIG_FPING6_LOCATION = vrl_strdup(CONFIG_FPING6_LOCATION, fping6.c_str());
	}

	int ping(const std::vector<std::string> &targets, int count = 3, int interval = 0, int size = 0,
			int timeout = 0)
	{
		addrs = targets;
		hosts.assign(addrs.size(), vrl_fping_host_t{});

		for (size_t i = 0; i < addrs.size(); i++)
			hosts[i].addr = addrs[i].c_str();

		*error = '\0';

		return do_ping(hosts.data(), (int)hosts.size(), count, interval, size, timeout, error, sizeof(error));
	}
};

TEST_F(pinger, real_fping_on_loopback)
{
	use("/usr/bin/fping", "/usr/bin/fping6");

	ASSERT_EQ(SUCCEED, ping({"127.0.0.1", "::1", "127.0.0.2"}, 3, 20)) << error;

	/* fping 5 pings both families, so the IPv6 target is reported by both programs */
	for (const vrl_fping_host_t &h : hosts)
	{
		int runs = (0 == strcmp(h.addr, "::1") ? 2 : 1);

		EXPECT_EQ(3 * runs, h.cnt) << h.addr;
		EXPECT_EQ(3 * runs, h.rcv) << h.addr;
		EXPECT_LT(0.0, h.min) << h.addr;
		EXPECT_LE(h.min, h.max) << h.addr;
		EXPECT_GT(0.1, h.max) << h.addr;
	}
}

TEST_F(pinger, missing_programs)
{
	use("/nonexistent/fping", "/nonexistent/fping6");

	EXPECT_EQ(NOTSUPPORTED, ping({"127.0.0.1"}));
	EXPECT_STREQ("At least one of '/nonexistent/fping', '/nonexistent/fping6' must exist. Both are missing in the"
			" system.", error);

	/* a source address picks the program of its family, which must be there */
	use(fake("fping", ""), "/nonexistent/fping6");
	CONFIG_SOURCE_IP = const_cast<char *>("::1");
	EXPECT_EQ(NOTSUPPORTED, ping({"::1"}));
	EXPECT_STREQ("File '/nonexistent/fping6' cannot be found in the system.", error);
	CONFIG_SOURCE_IP = nullptr;
}

/* one run of a fake fping (fping6 missing) on targets a and b with three packets each */
struct output_case
{
	const char *name;
	const char *output;
	int ret;
	const char *error;
	int cnt_a, rcv_a;
	double min_a, max_a, sum_a;
	int cnt_b, rcv_b;
};

TEST_F(pinger, output_shapes)
{
	const char *a = "127.0.0.1", *b = "127.0.0.2";
	const output_case cases[] = {
		{"no output", "", NOTSUPPORTED, "fping failed: no output", 0, 0, 0, 0, 0, 0, 0},
		{"garbage", "\x01\x02 garbage\nno summary here\n", NOTSUPPORTED, "fping failed: no summary here",
				0, 0, 0, 0, 0, 0, 0},
		{"cut before the summaries", "127.0.0.1 : [0], 64 bytes, 0.10 ms (0.10 avg, 0% loss)\n127.0.0.1 : [1], 64 b",
				NOTSUPPORTED, "fping failed: 127.0.0.1 : [1], 64 b", 0, 0, 0, 0, 0, 0, 0},
		{"a target missing",
				"127.0.0.1 : [0], 64 bytes, 1.00 ms\n127.0.0.1 : [1], 64 bytes, 2.00 ms\n"
				"127.0.0.1 : [2], 64 bytes, 3.00 ms\n\n127.0.0.1 : 1.00 2.00 3.00\n",
				SUCCEED, "", 3, 3, 0.001, 0.003, 0.006, 0, 0},
		{"partial loss: only the answered packet counts, whatever the summary shows",
				"127.0.0.1 : [1], 64 bytes, 2.00 ms\n127.0.0.2 : [0], 64 bytes, 1.00 ms\n"
				"\n127.0.0.1 : 9.00 2.00 9.00\n127.0.0.2 : 1.00 - -\n",
				SUCCEED, "", 3, 1, 0.002, 0.002, 0.002, 3, 1},
		{"duplicates, replies from elsewhere and packet numbers out of range",
				"127.0.0.1 : duplicate for [0], 64 bytes, 1.00 ms\n"
				"127.0.0.1 : [0], 64 bytes, 1.00 ms [<- 10.0.0.1]\n"
				"127.0.0.1 : [3], 64 bytes, 1.00 ms\n127.0.0.1 : [-1], 64 bytes, 1.00 ms\n"
				"127.0.0.1 : [2], 64 bytes, 4.00 ms\n"
				"127.0.0.11 : [0], 64 bytes, 1.00 ms\n127.0.0.1: error line without the blank\n"
				"\n127.0.0.1 : 1.00 1.00 4.00\n127.0.0.2 : - - -\n",
				SUCCEED, "", 3, 1, 0.004, 0.004, 0.004, 3, 0},
		{"fping 5 prints lost packets as packet lines",
				"127.0.0.1 : [0], timed out (NaN avg, 100% loss)\n127.0.0.1 : [1], 64 bytes, 2.00 ms\n"
				"127.0.0.1 : [2], timed out (NaN avg, 50% loss)\n127.0.0.2 : [0], 64 bytes, 1.00 ms\n"
				"\n127.0.0.1 : - 2.00 -\n127.0.0.2 : x1.0 - -\n",
				SUCCEED, "", 3, 1, 0.002, 0.002, 0.002, 3, 0},
		{"a cut summary", "127.0.0.1 : [0], 64 bytes, 1.00 ms\n127.0.0.1 : [1], 64 bytes, 2.00 ms\n\n127.0.0.1 : 1.00",
				SUCCEED, "", 3, 1, 0.001, 0.001, 0.001, 0, 0},
	};

	for (const output_case &c : cases)
	{
		SCOPED_TRACE(c.name);

		use(fake("fping", c.output), "/nonexistent/fping6");

		EXPECT_EQ(c.ret, ping({a, b}));
		EXPECT_STREQ(c.error, error);

		if (SUCCEED != c.ret)
			continue;

		EXPECT_EQ(c.cnt_a, hosts[0].cnt);
		EXPECT_EQ(c.rcv_a, hosts[0].rcv);
		EXPECT_DOUBLE_EQ(c.min_a, hosts[0].min);
		EXPECT_DOUBLE_EQ(c.max_a, hosts[0].max);
		EXPECT_DOUBLE_EQ(c.sum_a, hosts[0].sum);
		EXPECT_EQ(c.cnt_b, hosts[1].cnt);
		EXPECT_EQ(c.rcv_b, hosts[1].rcv);
	}
}

/* both programs read the same file: the second reports the targets of its family again,
 * so the first summary's marks must not count for the second */
TEST_F(pinger, both_programs)
{
	std::string v4 = fake("fping", "127.0.0.1 : [0], 64 bytes, 1.00 ms\n127.0.0.1 : [1], 64 bytes, 2.00 ms\n"
			"::1: Address family for hostname not supported\n\n127.0.0.1 : 1.00 2.00 -\n");
	std::string v6 = fake("fping6", "127.0.0.1: Address family for hostname not supported\n"
			"::1 : [2], 64 bytes, 3.00 ms\n\n::1 : - - 3.00\n127.0.0.1 : 5.00 5.00 5.00\n");

	use(v4, v6);

	ASSERT_EQ(SUCCEED, ping({"127.0.0.1", "::1"}, 3, 25, 56, 100)) << error;

	/* 127.0.0.1: two replies from fping; its second summary from fping6 has no marks */
	EXPECT_EQ(6, hosts[0].cnt);
	EXPECT_EQ(2, hosts[0].rcv);
	EXPECT_DOUBLE_EQ(0.003, hosts[0].sum);
	EXPECT_EQ(3, hosts[1].cnt);
	EXPECT_EQ(1, hosts[1].rcv);
	EXPECT_DOUBLE_EQ(0.003, hosts[1].max);

	/* the same options and the same file for both, one target per line */
	EXPECT_EQ("-C3\n-p25\n-b56\n-t100\n", read_file(v4 + ".args"));
	EXPECT_EQ("-C3\n-p25\n-b56\n-t100\n", read_file(v6 + ".args"));
	EXPECT_EQ("127.0.0.1\n::1\n", read_file(v4 + ".in"));
	EXPECT_EQ("127.0.0.1\n::1\n", read_file(v6 + ".in"));

	/* the file is gone after the run */
	EXPECT_NE(0, access((dir + "/vorlan_test_" + std::to_string(getpid()) + ".pinger").c_str(), F_OK));
}

TEST_F(pinger, source_address_runs_one_program)
{
	std::string v4 = fake("fping", "\n127.0.0.1 : 1.00\n"), v6 = fake("fping6", "\n127.0.0.1 : 1.00\n");

	use(v4, v6);
	CONFIG_SOURCE_IP = const_cast<char *>("127.0.0.1");
	EXPECT_EQ(SUCCEED, ping({"127.0.0.1"}, 1));
	CONFIG_SOURCE_IP = nullptr;

	/* without marks no reply counts; the source address is one argument */
	EXPECT_EQ(1, hosts[0].cnt);
	EXPECT_EQ(0, hosts[0].rcv);
	EXPECT_EQ("-C1\n-S127.0.0.1\n", read_file(v4 + ".args"));
	EXPECT_NE(0, access((v6 + ".args").c_str(), F_OK));
}

/* a program path and a temporary folder with blanks, quotes and shell syntax are single
 * words: nothing of them runs */
TEST_F(pinger, configuration_values_are_quoted)
{
	std::string odd = dir + "/it's $(touch \"$VRL_PWNED1\"); `touch \"$VRL_PWNED2\"`";

	setenv("VRL_PWNED1", (dir + "/pwned1").c_str(), 1);
	setenv("VRL_PWNED2", (dir + "/pwned2").c_str(), 1);

	ASSERT_EQ(0, mkdir(odd.c_str(), 0700));

	std::string program = odd + "/fping 'x";

	write_file(program, "#!/bin/sh\ncat >'" + dir + "/seen'\nprintf '\\n127.0.0.1 : 1.00\\n'\n", 0755);
	use(program, "/nonexistent/fping6");
	vrl_free(CONFIG_TMPDIR);
	CONFIG_TMPDIR = vrl_strdup(nullptr, odd.c_str());

	EXPECT_EQ(SUCCEED, ping({"127.0.0.1"}, 1)) << error;
	EXPECT_EQ("127.0.0.1\n", read_file(dir + "/seen"));
	EXPECT_NE(0, access((dir + "/pwned1").c_str(), F_OK));
	EXPECT_NE(0, access((dir + "/pwned2").c_str(), F_OK));
}

/* a link planted under the target file's name is not followed: the link goes, the file it
 * points at keeps its text, and the targets reach the program */
TEST_F(pinger, planted_link_is_not_followed)
{
	std::string victim = dir + "/victim", link = dir + "/vorlan_test_" + std::to_string(getpid()) + ".pinger";
	std::string v4 = fake("fping", "\n127.0.0.1 : 1.00\n");

	write_file(victim, "precious\n");
	ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
	use(v4, "/nonexistent/fping6");

	EXPECT_EQ(SUCCEED, ping({"127.0.0.1"}, 1)) << error;
	EXPECT_EQ("precious\n", read_file(victim));
	EXPECT_EQ("127.0.0.1\n", read_file(v4 + ".in"));

	/* a folder that cannot take the file gives the file's error */
	vrl_free(CONFIG_TMPDIR);
	CONFIG_TMPDIR = vrl_strdup(nullptr, (dir + "/nosuch").c_str());
	EXPECT_EQ(NOTSUPPORTED, ping({"127.0.0.1"}, 1));
	EXPECT_EQ(dir + "/nosuch/vorlan_test_" + std::to_string(getpid()) + ".pinger: [2] No such file or directory",
			std::string(error));
}

/* the state of a process as /proc shows it: 'Z' for a zombie, '\0' when it is gone */
char process_state(pid_t pid)
{
	std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	size_t paren = stat.rfind(')');

	return std::string::npos == paren || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

/* a run that does not end is killed at the limit its options give, with everything it
 * started, and the group fails with an error that says so: a program that ignores
 * SIGTERM and leaves a child holding the output open, and the real fping stopped */
TEST_F(pinger, hung_programs_are_killed)
{
	struct
	{
		const char *name;
		std::string script;
	}
	cases[] = {
		{"ignores SIGTERM", "#!/bin/sh\ntrap '' TERM\necho \"127.0.0.1 : [0], 64 bytes, 1.00 ms\"\n"
				"sleep 600 &\necho $! >'" + dir + "/pids'\necho $$ >>'" + dir + "/pids'\nwait\n"},
		{"the real fping stopped", "#!/bin/sh\n/usr/bin/fping \"$@\" &\necho $! >'" + dir + "/pids'\n"
				"kill -STOP $!\nwait\n"},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		std::string program = dir + "/fping";

		write_file(program, c.script, 0755);
		unlink((dir + "/pids").c_str());
		use(program, "/nonexistent/fping6");

		EXPECT_EQ(NOTSUPPORTED, ping({"127.0.0.1"}, 1, 20, 0, 50));
		EXPECT_STREQ("fping did not end within 6 seconds: the run was killed.", error);
		EXPECT_EQ(0, hosts[0].cnt);

		std::istringstream pids(read_file(dir + "/pids"));
		pid_t pid;
		int seen = 0;

		while (pids >> pid)
		{
			char state;

			/* a killed process takes a moment to be scheduled and end */
			for (int i = 0; i < 500 && '\0' != (state = process_state(pid)) && 'Z' != state; i++)
				usleep(10000);

			EXPECT_TRUE('\0' == state || 'Z' == state) << pid << " is " << state;
			seen++;
		}

		EXPECT_LT(0, seen);
	}
}

/* a pinger stopped while fping runs leaves neither the program nor its target file: the
 * pinger is a child with the handlers every worker has */
TEST_F(pinger, stopped_pinger_leaves_nothing_behind)
{
	std::string program = dir + "/fping", pids = dir + "/pids";

	write_file(program, "#!/bin/sh\nsleep 600 &\necho $! $$ >'" + pids + ".tmp'\nmv '" + pids + ".tmp' '" + pids +
			"'\nwait\n", 0755);
	use(program, "/nonexistent/fping6");

	pid_t worker = fork();

	if (0 == worker)
	{
		vrl_set_common_signal_handlers();
		ping({"127.0.0.1"}, 1, 20, 0, 50);
		_exit(0);
	}

	ASSERT_LT(0, worker);

	for (int i = 0; i < 1000 && read_file(pids).empty(); i++)
		usleep(10000);

	std::string target = dir + "/vorlan_test_" + std::to_string(worker) + ".pinger";
	std::istringstream listed(read_file(pids));
	pid_t background = 0, shell = 0;

	listed >> background >> shell;
	EXPECT_EQ(0, access(target.c_str(), F_OK)) << "the run has no target file";

	kill(worker, SIGTERM);
	ASSERT_EQ(worker, waitpid(worker, nullptr, 0));
	ASSERT_LT(0, background);

	for (pid_t pid : {background, shell})
	{
		char state;

		for (int i = 0; i < 500 && '\0' != (state = process_state(pid)) && 'Z' != state; i++)
			usleep(10000);

		EXPECT_TRUE('\0' == state || 'Z' == state) << pid << " is " << state;
	}

	EXPECT_NE(0, access(target.c_str(), F_OK)) << target << " stayed";

	for (pid_t pid : {background, shell})
	{
		if ('\0' != process_state(pid) && 'Z' != process_state(pid))
			kill(pid, SIGKILL);
	}
}

/* the largest legal options give a limit without overflow, longer than the packets
 * alone take; fping and fping6 one after the other double it */
TEST_F(pinger, time_limit)
{
	EXPECT_LT((int64_t)10000 * INT32_MAX, fping_time_limit_ms(128, 10000, INT32_MAX, INT32_MAX, 2));
	EXPECT_EQ(2 * fping_time_limit_ms(3, 5, 0, 0, 1), fping_time_limit_ms(3, 5, 0, 0, 2));
}

/* the output as it comes in pieces: cut anywhere it reads the same; a line too long is
 * cut; a target reported again and again counts once per program */
TEST_F(pinger, output_reader)
{
	const std::string output = "127.0.0.1 : [0], 64 bytes, 1.00 ms\n127.0.0.1 : [2], 64 bytes, 3.00 ms\n"
			"\n127.0.0.1 : 1.00 9.00 3.00\n127.0.0.1 : 1.00 9.00 3.00\n127.0.0.1 : 1.00 9.00 3.00\nend";
	vrl_fping_host_t whole = {}, pieces = {};
	char status_whole[3] = {}, status_pieces[3] = {};
	vrl_fping_output_t out;

	whole.addr = pieces.addr = "127.0.0.1";
	whole.status = status_whole;
	pieces.status = status_pieces;

	fping_output_init(&out, &whole, 1, 3, false);
	fping_output_add(&out, output.data(), output.size());
	fping_output_end(&out);
	EXPECT_TRUE(out.summary);
	EXPECT_EQ(7, out.lines);
	EXPECT_EQ("end", out.last_line);
	EXPECT_EQ(3, whole.cnt);
	EXPECT_EQ(2, whole.rcv);
	EXPECT_DOUBLE_EQ(0.004, whole.sum);

	fping_output_init(&out, &pieces, 1, 3, false);

	for (char c : output)
		fping_output_add(&out, &c, 1);

	fping_output_end(&out);
	EXPECT_EQ(7, out.lines);
	EXPECT_EQ(whole.cnt, pieces.cnt);
	EXPECT_EQ(whole.rcv, pieces.rcv);
	EXPECT_DOUBLE_EQ(whole.sum, pieces.sum);

	std::string tall(VRL_FPING_LINE_MAX + 10, 'x');

	fping_output_init(&out, &whole, 1, 3, false);
	fping_output_add(&out, tall.data(), tall.size());
	fping_output_add(&out, "\n", 1);
	EXPECT_EQ((size_t)VRL_FPING_LINE_MAX, out.last_line.size());
}

}  // namespace
