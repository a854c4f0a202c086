// Remote scripts: commands on the server with their output and time-out, commands on the
// agent of a host (a fake agent in a forked child records the key it gets), the checks of
// interfaces and ports before anything is sent, the refusal of commands that would break
// out of the system.run parameter, SSH, telnet and IPMI reaching their checks, and
// global scripts with their host group, their own type and the macro values a shell
// cannot act on.
#include "test_actions_util.h"

#include "collect/script_transports.h"
#include "common/comms.h"
#include "events/scripts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

/* an agent in a forked child: accepts one connection, reports the line it got through a
 * pipe and answers */
class FakeAgent
{
public:
	unsigned short port = 0;

	explicit FakeAgent(const std::string &answer)
	{
		struct sockaddr_in addr = {};
		socklen_t len = sizeof(addr);
		int pipefd[2];

		fd = socket(AF_INET, SOCK_STREAM, 0);
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		if (0 != bind(fd, (struct sockaddr *)&addr, sizeof(addr)) || 0 != listen(fd, 1) ||
				0 != getsockname(fd, (struct sockaddr *)&addr, &len) || 0 != pipe(pipefd))
		{
			return;
		}

		port = ntohs(addr.sin_port);

		if (0 == (child = fork()))
		{
			struct pollfd p = {fd, POLLIN, 0};
			std::string line;
			char c;

			close(pipefd[0]);

			/* nobody connects within 10 seconds: nothing to report */
			if (1 == poll(&p, 1, 10000))
			{
				int conn = accept(fd, nullptr, nullptr);

				while (1 == read(conn, &c, 1) && '\n' != c)
					line.push_back(c);

				(void)!write(pipefd[1], line.data(), line.size());
				(void)!write(conn, answer.data(), answer.size());

				close(conn);
			}

			_exit(0);
		}

		close(pipefd[1]);
		out = pipefd[0];
	}

	~FakeAgent()
	{
		if (0 < child)
		{
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
		}

		close(fd);

		if (-1 != out)
			close(out);
	}

	/* the line the agent got, "" when nothing came; waits for the child to end */
	std::string received()
	{
		std::string line;
		char buf[4096];
		ssize_t n;

		if (0 < child)
		{
			kill(child, SIGTERM);
			waitpid(child, nullptr, 0);
			child = -1;
		}

		while (0 < (n = read(out, buf, sizeof(buf))))
			line.append(buf, (size_t)n);

		return line;
	}

private:
	int fd = -1, out = -1;
	pid_t child = -1;
};

class ScriptsTest : public ACTest
{
protected:
	vrl_dc_host_t host;

	void SetUp() override
	{
		ACTest::SetUp();

		if (HasFatalFailure())
			return;

		vrl_register_script_transports();
		CONFIG_TIMEOUT = 3;
		CONFIG_TRAPPER_TIMEOUT = 300;

		add_host(1, "alpha");
		add_host(2, "no-agent");
		sql("delete from interface where hostid=2");
		sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$SSH_PORT}','2222'),"
				"(2,1,'{$BAD}','port')");
		add_group(10, "Group A", {1});
		ASSERT_EQ(SUCCEED, load_host(1));
	}

	int load_host(uint64_t hostid)
	{
		sync();

		return DCget_host_by_hostid(&host, hostid);
	}

	/* points the host's agent interface at the port */
	void agent_at(unsigned short port, const std::string &port_text = "")
	{
		sql("update interface set ip='127.0.0.1',port='" + (port_text.empty() ? std::to_string(port) : port_text) +
				"' where hostid=1 and type=1");
		load_host(1);
	}

	int run(vrl_script_t *script, std::string *output, std::string &error)
	{
		char buf[MAX_STRING_LEN], *out = nullptr;
		int ret = vrl_execute_script(&host, script, nullptr != output ? &out : nullptr, buf, sizeof(buf));

		error = buf;

		if (nullptr != output)
		{
			EXPECT_NE(nullptr, out) << "an output place is always filled";
			*output = VRL_NULL2EMPTY_STR(out);
		}

		vrl_free(out);

		return ret;
	}

	static vrl_script_t custom(const char *command, int execute_on)
	{
		vrl_script_t script;

		vrl_script_init(&script);
		script.type = VRL_SCRIPT_TYPE_CUSTOM_SCRIPT;
		script.execute_on = (unsigned char)execute_on;
		script.command = vrl_strdup(nullptr, command);

		return script;
	}
};

TEST_F(ScriptsTest, CommandsOnTheServer)
{
	/* the front end's line ends are the shell's */
	vrl_script_t script = custom("printf one\r\nprintf ' two'\r\n", VRL_SCRIPT_EXECUTE_ON_SERVER);
	std::string output, error;

	EXPECT_EQ(SUCCEED, run(&script, &output, error));
	EXPECT_EQ("one two", output);
	vrl_script_clean(&script);

	CONFIG_TRAPPER_TIMEOUT = 1;
	script = custom("sleep 5", VRL_SCRIPT_EXECUTE_ON_SERVER);
	EXPECT_EQ(FAIL, run(&script, &output, error));
	EXPECT_EQ("", output);
	EXPECT_EQ("Timeout while executing a shell script.", error);
	vrl_script_clean(&script);

	script = custom("true", 5);
	EXPECT_EQ(FAIL, run(&script, &output, error));
	EXPECT_EQ("Invalid 'Execute on' option [5]", error);
	vrl_script_clean(&script);

	vrl_script_init(&script);
	script.type = 7;
	EXPECT_EQ(FAIL, run(&script, nullptr, error));
	EXPECT_EQ("Invalid command type [7]", error);
}

TEST_F(ScriptsTest, CommandsOnTheAgent)
{
	struct
	{
		const char *command;
		bool output;
		const char *key;
	}
	cases[] = {
		{"echo \"x\"", false, "system.run[\"echo \\\"x\\\"\",\"nowait\"]"},
		{"uname -a", true, "system.run[\"uname -a\",\"wait\"]"},
	};

	for (const auto &c : cases)
	{
		FakeAgent agent("Linux alpha");
		vrl_script_t script = custom(c.command, VRL_SCRIPT_EXECUTE_ON_AGENT);
		std::string output, error;

		ASSERT_NE(0, agent.port);
		agent_at(agent.port);
		EXPECT_EQ(SUCCEED, run(&script, c.output ? &output : nullptr, error)) << error;
		EXPECT_EQ(c.key, agent.received());

		if (c.output)
		{
			EXPECT_EQ("Linux alpha", output);
		}

		vrl_script_clean(&script);
	}

	/* the agent refuses the key: its reason */
	FakeAgent refusing(std::string("VRL_NOTSUPPORTED\0Remote commands are not enabled.", 49));
	vrl_script_t script = custom("reboot", VRL_SCRIPT_EXECUTE_ON_AGENT);
	std::string output, error;

	agent_at(refusing.port);
	EXPECT_EQ(FAIL, run(&script, &output, error));
	EXPECT_EQ("Remote commands are not enabled.", error);
	EXPECT_EQ("", output);
	vrl_script_clean(&script);
}

TEST_F(ScriptsTest, NothingIsSentForCommandsOrHostsThatCannotBeRun)
{
	struct
	{
		const char *command;
		const char *port;
		uint64_t hostid;
		const char *error;
	}
	cases[] = {
		{"echo \\\"", "", 1, "Command cannot be sent to the agent: it has a backslash before a double quote or at"
				" its end."},
		{"echo done\\", "", 1, "Command cannot be sent to the agent: it has a backslash before a double quote or at"
				" its end."},
		{"uptime", "{$BAD}", 1, "Invalid port number [{$BAD}]"},
		{"uptime", "70000", 1, "Invalid port number [70000]"},
		{"uptime", "", 2, "Vorlan agent interface is not defined for host [no-agent]"},
	};

	for (const auto &c : cases)
	{
		FakeAgent agent("1");
		vrl_script_t script = custom(c.command, VRL_SCRIPT_EXECUTE_ON_AGENT);
		std::string error;

		agent_at(agent.port, c.port);
		ASSERT_EQ(SUCCEED, load_host(c.hostid));
		EXPECT_EQ(FAIL, run(&script, nullptr, error));
		EXPECT_EQ(c.error, error);
		EXPECT_EQ("", agent.received()) << c.command;
		vrl_script_clean(&script);
		load_host(1);
	}
}

/* a failure of the check itself, not of a missing transport */
static void expect_check_failure(const std::string &error)
{
	EXPECT_NE("", error);
	EXPECT_EQ(std::string::npos, error.find("not available in this server")) << error;
}

/* nothing answers on the ports: each command gets as far as its check and fails there */
TEST_F(ScriptsTest, TerminalsAndIpmiReachTheirChecks)
{
	vrl_script_t script;
	std::string output, error;

	vrl_script_init(&script);
	script.type = VRL_SCRIPT_TYPE_SSH;
	script.command = vrl_strdup(nullptr, "uptime");
	script.port = vrl_strdup(nullptr, "{$SSH_PORT}");
	EXPECT_EQ(FAIL, run(&script, &output, error));
	expect_check_failure(error);
	EXPECT_EQ("", output);

	script.port = vrl_strdup(script.port, "ssh");
	EXPECT_EQ(FAIL, run(&script, nullptr, error));
	EXPECT_EQ("Invalid port number [ssh]", error);

	script.type = VRL_SCRIPT_TYPE_TELNET;
	script.port = vrl_strdup(script.port, "");
	EXPECT_EQ(FAIL, run(&script, nullptr, error));
	expect_check_failure(error);

	script.type = VRL_SCRIPT_TYPE_IPMI;
	EXPECT_EQ(FAIL, run(&script, nullptr, error));
	EXPECT_EQ("IPMI interface is not defined for host [alpha]", error);

	sql("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values (3,1,1,3,1,'127.0.0.1','',"
			"'{$BAD}')");
	load_host(1);
	EXPECT_EQ(FAIL, run(&script, nullptr, error));
	EXPECT_EQ("invalid port number [{$BAD}]", error);

	sql("update interface set port='623' where interfaceid=3");
	load_host(1);
	script.command = vrl_strdup(script.command, "power on");
	EXPECT_EQ(FAIL, run(&script, nullptr, error));
	expect_check_failure(error);

	vrl_script_clean(&script);
}

TEST_F(ScriptsTest, GlobalScripts)
{
	sql("update hosts set name='a b&c' where hostid=1");
	sql("insert into groups (groupid,name,internal) values (20,'Group B',0)");
	sql("insert into scripts (scriptid,name,command,host_access,usrgrpid,groupid,type,execute_on) values"
			" (1,'name',\"printf '%s|%s' \\\"{HOST.NAME}\\\" {HOST.CONN}\",2,null,null,0,1),"
			"(2,'limited','echo limited',2,null,20,0,1),"
			"(3,'group A','echo A',2,null,10,0,1),"
			"(4,'power','power {HOST.NAME}',2,null,null,1,0),"
			"(5,'loop','echo',2,null,null,4,0)");
	ASSERT_EQ(SUCCEED, load_host(1));

	struct
	{
		uint64_t scriptid;
		int ret;
		const char *output;
		const char *error;
	}
	cases[] = {
		/* the values reach the shell without what it would act on */
		{1, SUCCEED, "a bc|10.0.0.1", ""},
		{2, FAIL, "", "Insufficient permissions. Host is not in an allowed host group."},
		{3, SUCCEED, "A\n", ""},
		/* an IPMI script after its macros were expanded (no quotes for IPMI) */
		{4, FAIL, "", "IPMI interface is not defined for host [alpha]"},
		{5, FAIL, "", "Invalid command type [4]"},
		{99, FAIL, "", "Unknown Script ID [99]"},
	};

	for (const auto &c : cases)
	{
		vrl_script_t script;
		std::string output, error;

		vrl_script_init(&script);
		script.type = VRL_SCRIPT_TYPE_GLOBAL_SCRIPT;
		script.scriptid = c.scriptid;

		EXPECT_EQ(c.ret, run(&script, &output, error)) << c.scriptid;
		EXPECT_EQ(c.output, output) << c.scriptid;
		EXPECT_EQ(c.error, error) << c.scriptid;

		if (4 == c.scriptid)
		{
			EXPECT_STREQ("power a b&c", script.command);
		}

		vrl_script_clean(&script);
	}
}
