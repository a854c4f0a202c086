// The command-line option scanner (short groups, exact long options, orderings and
// messages) and the process-title area.
#include "common/common.h"
#include "common/setproctitle.h"
#include "common/vrlgetopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

static const vrl_option_t longopts[] = {
	{"config", 1, nullptr, 'c'},
	{"foreground", 0, nullptr, 'f'},
	{"runtime-control", 1, nullptr, 'R'},
	{"help", 0, nullptr, 'h'},
	{"version", 0, nullptr, 'V'},
	{nullptr, 0, nullptr, 0},
};

struct scan_result
{
	std::string events;		/* one "x" or "x=arg" per option, "!" for an error, "1=arg" for in-order */
	std::vector<std::string> rest;	/* what is left from vrl_optind on */
	std::string stderr_text;
};

static scan_result scan(std::vector<std::string> args, const char *optstring = "c:hVR:f")
{
	std::vector<char *> argv;
	scan_result r;
	int c;

	args.insert(args.begin(), "vorlan_server");
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	progname = "vorlan_server";
	vrl_optind = 0;
	testing::internal::CaptureStderr();

	while (-1 != (c = vrl_getopt_long((int)args.size(), argv.data(), optstring, longopts, nullptr)))
	{
		if (!r.events.empty())
			r.events += " ";

		if (0 == c)
			r.events += "!";
		else
			r.events += (char)c;

		if (nullptr != vrl_optarg)
			r.events += "=" + std::string(vrl_optarg);
	}

	r.stderr_text = testing::internal::GetCapturedStderr();

	for (int i = vrl_optind; i < (int)args.size(); i++)
		r.rest.push_back(argv[i]);

	return r;
}

static std::string strip_prefix(const std::string &text)
{
	/* "vorlan_server [pid]: message\n" -> "message" */
	std::string out;
	size_t pos = 0;

	while (pos < text.size())
	{
		size_t end = text.find('\n', pos);
		std::string line = text.substr(pos, end - pos);
		size_t colon = line.find("]: ");

		if (0 == line.rfind("vorlan_server [", 0) && std::string::npos != colon)
			line = line.substr(colon + 3);

		if (!out.empty())
			out += "|";
		out += line;

		if (std::string::npos == end)
			break;
		pos = end + 1;
	}

	return out;
}

TEST(getopt, config_path_forms)
{
	/* every way of giving the path gives the same argument */
	for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
			     {"--config=/etc/x.conf"}, {"--config", "/etc/x.conf"}, {"-c/etc/x.conf"}, {"-c", "/etc/x.conf"},
			     {"--config#/etc/x.conf"}})
	{
		scan_result r = scan(args);

		EXPECT_EQ("c=/etc/x.conf", r.events) << args[0];
		EXPECT_TRUE(r.rest.empty()) << args[0];
		EXPECT_EQ("", r.stderr_text) << args[0];
	}
}

TEST(getopt, scans)
{
	struct
	{
		std::vector<std::string> args;
		const char *events;
		std::vector<std::string> rest;
		const char *messages;
	} cases[] = {
		{{"-fc", "/p"}, "f c=/p", {}, ""},
		{{"-f", "-R", "log_level_increase", "-V"}, "f R=log_level_increase V", {}, ""},
		{{"--foreground", "--help", "--version"}, "f h V", {}, ""},
		/* permute: the stray word is skipped and ends up behind the options */
		{{"word", "-f"}, "f", {"word"}, ""},
		{{"a", "-f", "b", "-c", "x", "c"}, "f c=x", {"a", "b", "c"}, ""},
		/* "--" ends the options and is consumed; "-f" after it is a non-option */
		{{"-f", "--", "-f"}, "f", {"-f"}, ""},
		{{"w", "--", "-c", "x"}, "", {"w", "-c", "x"}, ""},
		/* a lone "-" is a non-option */
		{{"-", "-f"}, "f", {"-"}, ""},
		/* errors */
		{{"-x"}, "!", {}, "invalid option -- x"},
		{{"-:"}, "!", {}, "invalid option -- :"},
		{{"-c"}, "!", {}, "option requires an argument -- c"},
		{{"-fx"}, "f !", {}, "invalid option -- x"},
		{{"--conf=a"}, "!", {}, "unrecognized option `--conf'"},
		{{"--conf"}, "!", {}, "unrecognized option `--conf'"},
		{{"--configx", "a"}, "!", {"a"}, "unrecognized option `--configx'"},
		{{"--foreground=1"}, "!", {}, "option `--foreground' doesn't allow an argument"},
		{{"--config"}, "!", {}, "option `--config' requires an argument"},
		{{"--runtime-control"}, "!", {}, "option `--runtime-control' requires an argument"},
		/* the scan goes on after an error */
		{{"-x", "-f"}, "! f", {}, "invalid option -- x"},
		/* an attached empty argument is an argument */
		{{"--config="}, "c=", {}, ""},
	};

	for (const auto &c : cases)
	{
		scan_result r = scan(c.args);
		std::string joined;

		for (const auto &a : c.args)
			joined += a + " ";

		EXPECT_EQ(c.events, r.events) << joined;
		EXPECT_EQ(c.rest, r.rest) << joined;
		EXPECT_EQ(c.messages, strip_prefix(r.stderr_text)) << joined;
	}
}

TEST(getopt, orderings_and_modes)
{
	/* "+" stops at the first non-option */
	scan_result r = scan({"-f", "word", "-h"}, "+c:hVR:f");
	EXPECT_EQ("f", r.events);
	EXPECT_EQ((std::vector<std::string>{"word", "-h"}), r.rest);

	/* "-" returns non-options in order as option 1 */
	r = scan({"a", "-f", "b"}, "-c:hVR:f");
	EXPECT_EQ(std::string("\x01=a f \x01=b"), r.events);
	EXPECT_TRUE(r.rest.empty());

	/* ":" first: a missing argument returns ':' */
	r = scan({"-c"}, ":c:f");
	EXPECT_EQ(":", r.events);
	EXPECT_EQ("option requires an argument -- c", strip_prefix(r.stderr_text));

	/* optional arguments come only from the rest of the element */
	r = scan({"-oval", "-o", "next"}, "o::");
	EXPECT_EQ("o=val o", r.events);
	EXPECT_EQ((std::vector<std::string>{"next"}), r.rest);

	/* no messages with vrl_opterr 0 */
	vrl_opterr = 0;
	r = scan({"-x", "--nope"});
	vrl_opterr = 1;
	EXPECT_EQ("! !", r.events);
	EXPECT_EQ("", r.stderr_text);
	EXPECT_EQ('\0', (char)vrl_optopt);

	/* flag rows store their value and return 0; longindex names the row */
	int flag = 0, index = -1;
	const vrl_option_t flagopts[] = {{"verbose", 0, &flag, 7}, {"level", 1, nullptr, 'l'}, {nullptr, 0, nullptr, 0}};
	std::string a0 = "p", a1 = "--level=3", a2 = "--verbose";
	char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};

	vrl_optind = 0;
	EXPECT_EQ('l', vrl_getopt_long(3, argv, "", flagopts, &index));
	EXPECT_STREQ("3", vrl_optarg);
	EXPECT_EQ(1, index);
	EXPECT_EQ(0, vrl_getopt_long(3, argv, "", flagopts, &index));
	EXPECT_EQ(7, flag);
	EXPECT_EQ(0, index);
	EXPECT_EQ(-1, vrl_getopt_long(3, argv, "", flagopts, &index));
}

TEST(setproctitle, title_area)
{
	/* a vector laid out as the kernel lays it out: strings one after another */
	static char area[] = "/usr/sbin/vorlan_server\0-c\0/etc/v.conf\0A=1\0BB=22";
	size_t area_size = sizeof(area); /* includes the final terminator */
	char *argv[4], *envp[3];
	char **saved_environ = environ;

	argv[0] = area;
	argv[1] = argv[0] + strlen(argv[0]) + 1;
	argv[2] = argv[1] + strlen(argv[1]) + 1;
	argv[3] = nullptr;
	envp[0] = argv[2] + strlen(argv[2]) + 1;
	envp[1] = envp[0] + strlen(envp[0]) + 1;
	envp[2] = nullptr;

	char **copy = setproctitle_save_env(3, argv, envp);

	ASSERT_NE(argv, copy);
	EXPECT_STREQ("/usr/sbin/vorlan_server", copy[0]);
	EXPECT_STREQ("-c", copy[1]);
	EXPECT_STREQ("/etc/v.conf", copy[2]);
	EXPECT_EQ(nullptr, copy[3]);
	EXPECT_STREQ("", argv[1]);
	EXPECT_STREQ("", envp[0]);
	/* the environment now lives on the heap */
	EXPECT_STREQ("22", getenv("BB"));

	setproctitle_set_status("poller #1 [idle]");
	EXPECT_STREQ("/usr/sbin/vorlan_server: poller #1 [idle]", area);

	/* a shorter title leaves no remnant of the longer one */
	setproctitle_set_status("x");
	EXPECT_STREQ("/usr/sbin/vorlan_server: x", area);
	for (size_t i = strlen(area); i < area_size; i++)
		ASSERT_EQ('\0', area[i]) << i;

	/* a title longer than the area is cut at its end */
	std::string longtitle(200, 'y');
	setproctitle_set_status(longtitle.c_str());
	size_t room = area_size - strlen("/usr/sbin/vorlan_server: ") - 1;
	EXPECT_EQ(strlen("/usr/sbin/vorlan_server: ") + room, strlen(area));
	EXPECT_EQ('\0', area[area_size - 1]);

	setproctitle_free_env();
	EXPECT_EQ(saved_environ, environ);
}
