// The Java gateway exchange where the Java pollers' end-to-end test cannot reach it: no
// "JavaGateway" set, a batch whose items connect differently, and the request of an
// internal "java" key (no connection members), answered by a gateway in a forked child
// that hands the request it read back through a pipe.
#include "collect/checks_internal.h"
#include "collect/checks_java.h"
#include "collect/collect_local.h"
#include "common/comms.h"
#include "common/common.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{

vrl_dc_item_t jmx_item(const char *key, unsigned short port, const char *password)
{
	vrl_dc_item_t item;

	memset(&item, 0, sizeof(item));
	vrl_strlcpy(item.host.host, "jvm", sizeof(item.host.host));
	vrl_strlcpy(item.interface.ip_orig, "127.0.0.1", sizeof(item.interface.ip_orig));
	item.interface.addr = item.interface.ip_orig;
	item.interface.port = port;
	item.type = VRL_ITEM_TYPE_JMX;
	item.value_type = VRL_VALUE_TYPE_UINT;
	item.key = const_cast<char *>(key);
	item.username = const_cast<char *>("monitor");
	item.password = const_cast<char *>(password);

	return item;
}

TEST(checks_java, batch_refused_before_the_network)
{
	vrl_dc_item_t items[2] = {jmx_item("jmx[a]", 9999, "p"), jmx_item("jmx[b]", 9999, "other")};
	vrl_result_t results[2];
	int errcodes[2] = {SUCCEED, SUCCEED};
	char *gateway = CONFIG_JAVA_GATEWAY;

	struct
	{
		const char *gateway;
		const char *msg;
	}
	cases[] = {
		{nullptr, "JavaGateway configuration parameter not set or empty"},
		{"", "JavaGateway configuration parameter not set or empty"},
		{"127.0.0.1", "Java poller received items with different connection parameters"},
	};

	for (const auto &c : cases)
	{
		CONFIG_JAVA_GATEWAY = const_cast<char *>(c.gateway);

		for (int i = 0; i < 2; i++)
		{
			init_result(&results[i]);
			errcodes[i] = SUCCEED;
		}

		get_values_java(VRL_JAVA_GATEWAY_REQUEST_JMX, items, results, errcodes, 2);

		for (int i = 0; i < 2; i++)
		{
			EXPECT_EQ(GATEWAY_ERROR, errcodes[i]);
			ASSERT_TRUE(ISSET_MSG(&results[i]));
			EXPECT_STREQ(c.msg, results[i].msg);
			free_result(&results[i]);
		}
	}

	/* an entry that failed before keeps its own code and is not asked */
	CONFIG_JAVA_GATEWAY = nullptr;
	init_result(&results[0]);
	errcodes[0] = CONFIG_ERROR;
	get_values_java(VRL_JAVA_GATEWAY_REQUEST_JMX, items, results, errcodes, 1);
	EXPECT_EQ(CONFIG_ERROR, errcodes[0]);
	EXPECT_FALSE(ISSET_MSG(&results[0]));
	free_result(&results[0]);

	CONFIG_JAVA_GATEWAY = gateway;
}

static void internal_request_once(bool through_internal);

/* the internal "java" keys reach the gateway as they are, asked directly or through the
 * internal checks of a "vorlan[java,...]" item */
TEST(checks_java, internal_request)
{
	for (int through_internal = 0; through_internal < 2; through_internal++)
	{
		SCOPED_TRACE(through_internal ? "vorlan[java,,pollers]" : "java.pollers");
		internal_request_once(0 != through_internal);
	}
}

static void internal_request_once(bool through_internal)
{
	vrl_socket_t listener;
	int fds[2];
	char *gateway = CONFIG_JAVA_GATEWAY;
	int orig_port = CONFIG_JAVA_GATEWAY_PORT, port;
	pid_t child;

	ASSERT_EQ(0, pipe(fds));

	/* a free port of the range "JavaGatewayPort" accepts */
	for (port = 20000 + getpid() % 10000; SUCCEED != vrl_tcp_listen(&listener, "127.0.0.1", (unsigned short)port);
			port++)
		;

	if (0 == (child = fork()))
	{
		std::string request;

		if (SUCCEED == vrl_tcp_accept(&listener, VRL_TLS_CONN_UNENCRYPTED, 5) &&
				FAIL != vrl_tcp_recv_ext(&listener, 0, 5))
		{
			request = listener.buffer;
			const char *answer = "{\"response\":\"success\",\"data\":[{\"value\":\"7\"}]}";

			vrl_tcp_send_ext(&listener, answer, strlen(answer), VRL_SEND_FRAMED, 5);
		}

		(void)!write(fds[1], request.c_str(), request.size());
		_exit(0);
	}

	close(fds[1]);
	vrl_tcp_close(&listener);

	CONFIG_JAVA_GATEWAY = const_cast<char *>("127.0.0.1");
	CONFIG_JAVA_GATEWAY_PORT = port;

	const char *key = through_internal ? "vorlan[java,,pollers]" : "java.pollers";
	vrl_dc_item_t item = jmx_item(key, 0, "unused");
	vrl_result_t result;

	init_result(&result);

	if (through_internal)
	{
		item.type = VRL_ITEM_TYPE_INTERNAL;
		EXPECT_EQ(SUCCEED, get_value_internal(&item, &result));
	}
	else
		EXPECT_EQ(SUCCEED, get_value_java(VRL_JAVA_GATEWAY_REQUEST_INTERNAL, &item, &result));
	ASSERT_TRUE(ISSET_UI64(&result)) << (ISSET_MSG(&result) ? result.msg : "");
	EXPECT_EQ(7u, result.ui64);
	free_result(&result);

	char buffer[1024];
	ssize_t n = read(fds[0], buffer, sizeof(buffer) - 1);

	ASSERT_LT(0, n);
	buffer[n] = '\0';
	EXPECT_EQ("{\"request\":\"java gateway internal\",\"keys\":[\"" + std::string(key) + "\"]}",
			std::string(buffer));

	close(fds[0]);
	waitpid(child, nullptr, 0);

	CONFIG_JAVA_GATEWAY = gateway;
	CONFIG_JAVA_GATEWAY_PORT = orig_port;
}

}
