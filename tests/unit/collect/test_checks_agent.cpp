// The passive agent check over TLS and under the process alarm: an agent in a forked
// child on the product's own TLS layer answers one key over PSK or certificate
// connections; wrong keys and certificates of another subject are network errors with
// the TLS layer's reason, an agent that never answers ends at the alarm as a time-out, and
// an alarm that fired before the check lets nothing block.  The certificates are made by
// the test in a temporary folder with the openssl tool.
#include "collect/checks_agent.h"
#include "common/comms.h"
#include "common/common.h"
#include "common/tls.h"
#include "common/values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{

const char *const PSK_IDENTITY = "agent-psk";
const char *const PSK_HEX = "1f2e3d4c5b6a79880123456789abcdef";
const char *const ISSUER = "CN=Agent Test CA,O=Vorlan Test";
const char *const SUBJECT = "CN=agent,O=Vorlan Test";

size_t agent_find_psk(const unsigned char *identity, unsigned char *psk_buf, size_t psk_buf_len)
{
	if (0 != strcmp((const char *)identity, PSK_IDENTITY))
		return 0;

	vrl_strlcpy((char *)psk_buf, PSK_HEX, psk_buf_len);

	return strlen((const char *)psk_buf);
}

/* what the agent child does after accepting */
enum class agent_mode
{
	answer,
	silent
};

class checks_agent : public testing::Test
{
protected:
	static std::string dir;
	static vrl_dc_item_t item;
	vrl_socket_t listener;
	unsigned short port = 0;
	pid_t child = -1;

	static void SetUpTestSuite()
	{
		char tmpl[] = "/tmp/vrl-agent-tls-XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;

		std::string script = "set -e; cd '" + dir + "'\n"
				"openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
				" -subj '/O=Vorlan Test/CN=Agent Test CA'\n"
				"openssl req -newkey rsa:2048 -nodes -keyout agent.key -out agent.csr -subj '/O=Vorlan Test/CN=agent'\n"
				"openssl x509 -req -in agent.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out agent.crt\n";

		ASSERT_EQ(0, system(("(" + script + ") >'" + dir + "/gen.log' 2>&1").c_str())) << dir << "/gen.log";
	}

	static void TearDownTestSuite()
	{
		if (!dir.empty())
			system(("rm -rf '" + dir + "'").c_str());
	}

	void SetUp() override
	{
		signal(SIGPIPE, SIG_IGN);
		vrl_log_level = VRL_LOG_LEVEL_WARNING;

		/* both ends share one certificate: the agent child presents it, the check sends it */
		CONFIG_TLS_CA_FILE = vrl_strdup(nullptr, (dir + "/ca.crt").c_str());
		CONFIG_TLS_CERT_FILE = vrl_strdup(nullptr, (dir + "/agent.crt").c_str());
		CONFIG_TLS_KEY_FILE = vrl_strdup(nullptr, (dir + "/agent.key").c_str());
		find_psk_in_cache = agent_find_psk;
		vrl_tls_init_child();

		ASSERT_EQ(SUCCEED, vrl_tcp_listen(&listener, "127.0.0.1", 0)) << vrl_socket_strerror();

		struct sockaddr_in sa;
		socklen_t len = sizeof(sa);

		ASSERT_EQ(0, getsockname(listener.sockets[0], (struct sockaddr *)&sa, &len));
		port = ntohs(sa.sin_port);

		memset(&item, 0, sizeof(item));
		vrl_strlcpy(item.interface.ip_orig, "127.0.0.1", sizeof(item.interface.ip_orig));
		item.interface.addr = item.interface.ip_orig;
		item.interface.port = port;
		vrl_strlcpy(item.host.host, "tls-host", sizeof(item.host.host));
		vrl_strlcpy(item.key_orig, "agent.ping", sizeof(item.key_orig));
		item.key = item.key_orig;
		item.value_type = VRL_VALUE_TYPE_UINT;
	}

	void TearDown() override
	{
		if (0 < child)
		{
			kill(child, SIGKILL);
			waitpid(child, nullptr, 0);
		}

		vrl_alarm_off();
		vrl_tcp_close(&listener);
		vrl_tls_free();
		vrl_free(CONFIG_TLS_CA_FILE);
		vrl_free(CONFIG_TLS_CERT_FILE);
		vrl_free(CONFIG_TLS_KEY_FILE);
		find_psk_in_cache = nullptr;
	}

	/* the agent: accepts one connection of any type, reads the key line and answers 42,
	 * or holds the connection without a word; its exit status is 0 when it got exactly
	 * "agent.ping\n" */
	void start_agent(agent_mode mode)
	{
		if (0 != (child = fork()))
			return;

		vrl_alarm_on(20);

		if (SUCCEED != vrl_tcp_accept(&listener, VRL_TLS_CONN_UNENCRYPTED | VRL_TLS_CONN_PSK | VRL_TLS_CONN_CERT, 10))
			_exit(2);

		if (agent_mode::silent == mode)
		{
			pause();
			_exit(0);
		}

		const char *line = vrl_tcp_recv_line(&listener);
		int ok = (nullptr != line && 0 == strcmp(line, "agent.ping") && 11 == listener.read_bytes);

		vrl_tcp_send_ext(&listener, "42", 2, 0, 0);
		vrl_tcp_unaccept(&listener);
		_exit(ok ? 0 : 1);
	}

	int agent_status()
	{
		int status = -1;

		EXPECT_EQ(child, waitpid(child, &status, 0));
		child = -1;

		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	/* the host's connection type and its two arguments (PSK identity and key, or the
	 * expected issuer and subject) */
	static void set_tls(unsigned char type, const char *arg1, const char *arg2)
	{
		item.host.tls_connect = type;

		if (VRL_TLS_CONN_PSK == type)
		{
			vrl_strlcpy(item.host.tls_psk_identity, arg1, sizeof(item.host.tls_psk_identity));
			vrl_strlcpy(item.host.tls_psk, arg2, sizeof(item.host.tls_psk));
		}
		else
		{
			vrl_strlcpy(item.host.tls_issuer, arg1, sizeof(item.host.tls_issuer));
			vrl_strlcpy(item.host.tls_subject, arg2, sizeof(item.host.tls_subject));
		}
	}

	/* the check under the alarm, as the poller runs it */
	static int check(vrl_result_t *result, unsigned int timeout = 5)
	{
		int ret;

		init_result(result);
		vrl_alarm_on(timeout);
		ret = get_value_agent(&item, result);
		vrl_alarm_off();

		return ret;
	}
};

std::string checks_agent::dir;
vrl_dc_item_t checks_agent::item;

TEST_F(checks_agent, psk_and_certificate)
{
	struct
	{
		unsigned char type;
		const char *arg1;
		const char *arg2;
	}
	cases[] = {
		{VRL_TLS_CONN_UNENCRYPTED, "", ""},
		{VRL_TLS_CONN_PSK, PSK_IDENTITY, PSK_HEX},
		{VRL_TLS_CONN_CERT, ISSUER, SUBJECT},
		{VRL_TLS_CONN_CERT, "", ""},
	};

	for (const auto &c : cases)
	{
		vrl_result_t result;

		SCOPED_TRACE(vrl_tls_connection_type_name(c.type));

		set_tls(c.type, c.arg1, c.arg2);

		start_agent(agent_mode::answer);
		ASSERT_EQ(SUCCEED, check(&result)) << (ISSET_MSG(&result) ? result.msg : "");
		ASSERT_TRUE(ISSET_UI64(&result));
		EXPECT_EQ(42u, result.ui64);
		EXPECT_EQ(0, agent_status());
		free_result(&result);
	}
}

TEST_F(checks_agent, tls_mismatch_is_a_network_error_with_the_reason)
{
	struct
	{
		unsigned char type;
		const char *arg1;
		const char *arg2;
		const char *reason;
	}
	cases[] = {
		{VRL_TLS_CONN_CERT, ISSUER, "CN=someone else", "subject"},
		{VRL_TLS_CONN_CERT, "CN=Another CA", SUBJECT, "issuer"},
		{VRL_TLS_CONN_PSK, PSK_IDENTITY, "00112233445566778899aabbccddeeff", "SSL_connect"},
		{VRL_TLS_CONN_PSK, "unknown-identity", PSK_HEX, "SSL_connect"},
	};

	for (const auto &c : cases)
	{
		vrl_result_t result;

		SCOPED_TRACE(std::string(c.arg1) + " " + c.arg2);

		set_tls(c.type, c.arg1, c.arg2);

		start_agent(agent_mode::answer);
		EXPECT_EQ(NETWORK_ERROR, check(&result));
		ASSERT_TRUE(ISSET_MSG(&result));
		EXPECT_THAT(result.msg, StartsWith("Get value from agent failed: TCP successful, cannot establish TLS to"
				" [[127.0.0.1]:" + std::to_string(port) + "]: "));
		EXPECT_THAT(result.msg, HasSubstr(c.reason));
		free_result(&result);
		agent_status();
	}
}

/* an agent that never answers: the alarm ends the read as a time-out, within its time */
TEST_F(checks_agent, silent_agent_times_out)
{
	for (unsigned char type : {VRL_TLS_CONN_UNENCRYPTED, VRL_TLS_CONN_PSK})
	{
		vrl_result_t result;
		double start;

		set_tls(type, PSK_IDENTITY, PSK_HEX);

		start_agent(agent_mode::silent);
		start = vrl_time();
		EXPECT_EQ(TIMEOUT_ERROR, check(&result, 1));
		EXPECT_LT(vrl_time() - start, 1.9);
		ASSERT_TRUE(ISSET_MSG(&result));
		EXPECT_THAT(result.msg, StartsWith("Get value from agent failed: "));
		free_result(&result);
	}
}

/* the alarm fired while the process was busy between two calls: no call blocks after it */
TEST_F(checks_agent, alarm_that_fired_before_blocks_nothing)
{
	vrl_result_t result;
	double start;

	start_agent(agent_mode::silent);
	init_result(&result);

	vrl_alarm_on(1);
	start = vrl_time();
	while (0 == vrl_timed_out && vrl_time() - start < 3)
		;

	ASSERT_EQ(1, vrl_timed_out);
	start = vrl_time();
	EXPECT_NE(SUCCEED, get_value_agent(&item, &result));
	EXPECT_LT(vrl_time() - start, 0.5);
	vrl_alarm_off();
	free_result(&result);
}

}
