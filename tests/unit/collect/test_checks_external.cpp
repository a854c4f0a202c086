// External checks with scripts written into a temporary ExternalScripts folder (whose
// own name holds a blank and a quote): arguments that arrive literally whatever shell
// characters they hold, the output as the item's value, and the refusals: a missing,
// not executable or directory script, a time-out that ends the whole process group, too
// much output and a value the item cannot take.
#include "collect/checks_external.h"
#include "test_checks_util.h"

#include "common/settings.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

class ExternalTest : public testing::Test
{
protected:
	std::string dir;
	char *old_scripts = nullptr;
	int old_timeout = 0;

	void SetUp() override
	{
		const char *tmpdir = getenv("TMPDIR");
		std::string tmpl = std::string(nullptr != tmpdir ? tmpdir : "/tmp") + "/vrl-ext it's-XXXXXX";
		std::vector<char> buf(tmpl.begin(), tmpl.end());

		buf.push_back('\0');
		ASSERT_NE(nullptr, mkdtemp(buf.data())) << vrl_strerror(errno);
		dir = buf.data();

		old_scripts = CONFIG_EXTERNALSCRIPTS;
		old_timeout = CONFIG_TIMEOUT;
		CONFIG_EXTERNALSCRIPTS = (char *)dir.c_str();
		CONFIG_TIMEOUT = 3;

		script("args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
		script("five.sh", "printf '5\\n'\n");
		script("blanks.sh", "printf ' 42 \\t\\r\\n\\n'\n");
		script("fails.sh", "echo partial; echo oops >&2; exit 3\n");
		script("chatty.sh", "head -c 600000 /dev/zero | tr '\\0' a\n");
		script("quiet.sh", "exit 0\n");
		script("plain.sh", "echo 1\n", 0644);
		ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0755));
	}

	void TearDown() override
	{
		CONFIG_EXTERNALSCRIPTS = old_scripts;
		CONFIG_TIMEOUT = old_timeout;
		std::error_code ec;

		std::filesystem::remove_all(dir, ec);
		EXPECT_FALSE(ec) << ec.message();
	}

	void script(const std::string &name, const std::string &body, mode_t mode = 0755)
	{
		std::string path = dir + "/" + name;
		std::ofstream out(path);

		out << "#!/bin/sh\n" << body;
		out.close();
		ASSERT_EQ(0, chmod(path.c_str(), mode));
	}

	static check_outcome run(const std::string &key, int value_type)
	{
		vrl_dc_item_t item;

		memset(&item, 0, sizeof(item));
		item.type = VRL_ITEM_TYPE_EXTERNAL;
		item.value_type = (unsigned char)value_type;
		vrl_strlcpy(item.key_orig, key.c_str(), sizeof(item.key_orig));

		return run_check(get_value_external, &item);
	}

	/* a message's "@" stands for the scripts folder */
	void check_cases(const std::vector<check_case> &cases)
	{
		for (const check_case &c : cases)
		{
			std::string msg = VRL_NULL2EMPTY_STR(c.msg);
			size_t at = msg.find('@');

			if (std::string::npos != at)
				msg.replace(at, 1, dir);

			expect_outcome(c, run(c.text, c.value_type), msg);
		}
	}
};

TEST_F(ExternalTest, parameters_arrive_literally)
{
	const int T = VRL_VALUE_TYPE_TEXT;

	check_cases({
		{"args.sh[a b,\"x y\",$HOME]", T, "[a b]\n[x y]\n[$HOME]", nullptr},
		{"args.sh[\"say \\\"hi\\\"\",back\\slash,'single',it's]", T, "[say \"hi\"]\n[back\\slash]\n['single']\n[it's]",
				nullptr},
		{"args.sh[;touch pwned,$(touch pwned),`touch pwned`,a|b&c>d<e,*]", T,
				"[;touch pwned]\n[$(touch pwned)]\n[`touch pwned`]\n[a|b&c>d<e]\n[*]", nullptr},
		/* empty parameters are empty arguments */
		{"args.sh[a,,\"\"]", T, "[a]\n[]\n[]", nullptr},
		{"args.sh[]", T, "[]", nullptr},
		{"args.sh", T, "", nullptr},
		{"args.sh[[x,y],z]", T, "[x,y]\n[z]", nullptr},
	});

	/* nothing the shell would have run was run, in the folder or where the test runs */
	struct stat st;

	EXPECT_NE(0, stat((dir + "/pwned").c_str(), &st));
	EXPECT_NE(0, stat("pwned", &st));
}

TEST_F(ExternalTest, output_becomes_the_value)
{
	check_cases({
		{"five.sh", VRL_VALUE_TYPE_UINT, "5", nullptr},
		{"five.sh[x]", VRL_VALUE_TYPE_FLOAT, "5.000000", nullptr},
		/* trailing blanks, tabs and line ends go; leading blanks stay for text */
		{"blanks.sh", VRL_VALUE_TYPE_UINT, "42", nullptr},
		{"blanks.sh", VRL_VALUE_TYPE_TEXT, " 42", nullptr},
		/* standard error is part of the output and the exit status does not matter */
		{"fails.sh", VRL_VALUE_TYPE_TEXT, "partial\noops", nullptr},
		{"quiet.sh", VRL_VALUE_TYPE_STR, "", nullptr},
		{"fails.sh", VRL_VALUE_TYPE_UINT, nullptr,
				"Received value [partialoops] is not suitable for value type [Numeric (unsigned)] and data type"
				" [Decimal]"},
	});
}

TEST_F(ExternalTest, scripts_that_cannot_run)
{
	const int T = VRL_VALUE_TYPE_TEXT;

	check_cases({
		{"nope.sh", T, nullptr, "@/nope.sh: No such file or directory"},
		{"nope.sh[a,b]", T, nullptr, "@/nope.sh: No such file or directory"},
		{"plain.sh", T, nullptr, "@/plain.sh: Permission denied"},
		/* the folder itself, its parent and a folder inside are no scripts */
		{"sub", T, nullptr, "@/sub: Permission denied"},
		{".", T, nullptr, "@/.: Permission denied"},
		{"..[x]", T, nullptr, "@/..: Permission denied"},
		/* a key name cannot name another folder */
		{"../bin/sh", T, nullptr, "Invalid item key format."},
		{"args.sh[", T, nullptr, "Invalid item key format."},
		{"chatty.sh", T, nullptr, "command output exceeded limit of 512 KB"},
	});
}

/* a script that outlives Timeout is ended with everything it started */
TEST_F(ExternalTest, timeout_ends_the_process_group)
{
	std::string pidfile = dir + "/child.pid";

	CONFIG_TIMEOUT = 1;
	script("slow.sh", "sleep 30 &\necho $! > \"$1\"\nwait\n");

	time_t started = time(nullptr);
	check_outcome out = run("slow.sh[" + pidfile + "]", VRL_VALUE_TYPE_TEXT);

	EXPECT_EQ(NOTSUPPORTED, out.ret);
	EXPECT_EQ("Timeout while executing a shell script.", out.msg);
	EXPECT_GE(10, time(nullptr) - started);

	std::ifstream in(pidfile);
	pid_t child = 0;

	ASSERT_TRUE(in >> child) << "the script wrote no pid";

	/* the background sleep got the group's signal: gone, or a zombie of its new parent */
	for (int i = 0; i < 200; i++)
	{
		std::ifstream stat_file("/proc/" + std::to_string(child) + "/stat");
		std::string pid, comm, state;

		if (!(stat_file >> pid >> comm >> state) || "Z" == state)
			return;

		usleep(10000);
	}

	kill(child, SIGKILL);
	ADD_FAILURE() << "the script's child " << child << " still runs";
}
