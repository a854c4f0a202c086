// Tests of the two ways vrl_tcp_accept waits for a connection: in accept() itself when
// the record listens on one socket (the kernel then wakes one of the processes sharing
// it), and in poll() over all of them when it listens on several.  Both must serve the
// peer, and an interrupted wait must fail the same way.
#include "common/common.h"
#include "common/comms.h"
#include "common/values.h"

#include "test_comms_peer.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::StartsWith;

namespace
{

/* the port of the record's listening socket bound to the IPv4 address */
unsigned short port_at(const vrl_socket_t &s, const char *address)
{
	for (int i = 0; i < s.num_socks; i++)
	{
		struct sockaddr_in addr;
		socklen_t len = sizeof(addr);
		char text[INET_ADDRSTRLEN];

		if (0 == getsockname(s.sockets[i], (struct sockaddr *)&addr, &len) && AF_INET == addr.sin_family &&
				nullptr != inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text)) && 0 == strcmp(text, address))
		{
			return ntohs(addr.sin_port);
		}
	}

	return 0;
}

class comms_accept : public ::testing::Test
{
protected:
	vrl_socket_t listener;

	void SetUp() override
	{
		signal(SIGPIPE, SIG_IGN);
		vrl_log_level = VRL_LOG_LEVEL_WARNING;
	}

	void TearDown() override
	{
		vrl_tcp_close(&listener);
		vrl_alarm_off();
	}

	/* a peer on the port sends a legacy value; the accepted connection must carry it */
	void serve(const char *host, unsigned short port)
	{
		vrl_test_peer peer;

		ASSERT_NE(0, port);
		ASSERT_TRUE(peer.start_client(port, {act_send("host:key:1"), act_hold(5)}, host));
		ASSERT_EQ(SUCCEED, vrl_tcp_accept(&listener, VRL_TLS_CONN_UNENCRYPTED, 5)) << vrl_socket_strerror();
		EXPECT_EQ(1, listener.accepted);
		EXPECT_STRNE("", listener.peer);
		EXPECT_EQ(10, vrl_tcp_recv_ext(&listener, 0, 5));
		EXPECT_STREQ("host:key:1", listener.buffer);
		vrl_tcp_unaccept(&listener);
		EXPECT_EQ(0, listener.accepted);
	}

	/* nobody connects: the alarm interrupts the wait */
	void interrupted_wait()
	{
		vrl_alarm_on(1);
		EXPECT_EQ(FAIL, vrl_tcp_accept(&listener, VRL_TLS_CONN_UNENCRYPTED, 5));
		EXPECT_EQ(EINTR, errno);
		EXPECT_THAT(vrl_socket_strerror(), StartsWith("select() failed: [4] "));
		EXPECT_EQ(0, listener.accepted);
		EXPECT_EQ(-1, listener.socket);
		vrl_alarm_off();
	}
};

TEST_F(comms_accept, one_listening_socket)
{
	ASSERT_EQ(SUCCEED, vrl_tcp_listen(&listener, "127.0.0.1", 0)) << vrl_socket_strerror();
	ASSERT_EQ(1, listener.num_socks);

	serve("127.0.0.1", port_at(listener, "127.0.0.1"));
	interrupted_wait();

	/* the record serves again after the interruption */
	serve("127.0.0.1", port_at(listener, "127.0.0.1"));
}

TEST_F(comms_accept, several_listening_sockets)
{
	/* two loopback addresses, each bound to its own free port */
	ASSERT_EQ(SUCCEED, vrl_tcp_listen(&listener, "127.0.0.1,127.0.0.2", 0)) << vrl_socket_strerror();

	if (2 > listener.num_socks)
		GTEST_SKIP() << "127.0.0.2 cannot be bound here";

	serve("127.0.0.2", port_at(listener, "127.0.0.2"));
	serve("127.0.0.1", port_at(listener, "127.0.0.1"));
	interrupted_wait();
}

}
