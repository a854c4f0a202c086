// Response messages over real loopback connections (the peer is a plain socket of the
// test that reads and writes the exact bytes), and the XML value record parser.
#include "common/common.h"
#include "common/comms.h"
#include "common/response.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace
{

/* a connection from a socket record of the server to a plain socket of the test */
class Connection
{
public:
	vrl_socket_t s;
	int peer = -1;

	Connection()
	{
		struct sockaddr_in addr = {};
		socklen_t len = sizeof(addr);
		int listener = socket(AF_INET, SOCK_STREAM, 0);

		signal(SIGPIPE, SIG_IGN);
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		if (0 != bind(listener, (struct sockaddr *)&addr, sizeof(addr)) || 0 != listen(listener, 1) ||
				0 != getsockname(listener, (struct sockaddr *)&addr, &len))
		{
			ADD_FAILURE() << "cannot listen: " << strerror(errno);
			close(listener);
			return;
		}

		if (SUCCEED != vrl_tcp_connect(&s, nullptr, "127.0.0.1", ntohs(addr.sin_port), 5, VRL_TLS_CONN_UNENCRYPTED,
				nullptr, nullptr))
		{
			ADD_FAILURE() << "cannot connect: " << vrl_socket_strerror();
			close(listener);
			return;
		}

		peer = accept(listener, nullptr, nullptr);
		close(listener);
	}

	~Connection()
	{
		if (-1 != peer)
			close(peer);

		vrl_tcp_close(&s);
	}

	/* what the server wrote, up to the peer's close of the other direction or 1 s of silence */
	std::string peer_read()
	{
		struct timeval tv = {1, 0};
		std::string got;
		char buf[4096];
		ssize_t n;

		setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
		shutdown(s.socket, SHUT_WR);

		while (0 < (n = read(peer, buf, sizeof(buf))))
			got.append(buf, (size_t)n);

		return got;
	}

	void peer_write(const std::string &data)
	{
		ASSERT_EQ((ssize_t)data.size(), write(peer, data.data(), data.size()));
	}
};

std::string frame(const std::string &data)
{
	std::string f = "VRLD\x01";
	uint64_t len = data.size();

	for (int i = 0; i < 8; i++)
		f += (char)((len >> (8 * i)) & 0xff);

	return f + data;
}

struct RecvResult
{
	int ret;
	std::string error;
};

RecvResult receive(Connection &c, int timeout = 5)
{
	char *error = vrl_strdup(nullptr, "an older text");	/* must be replaced, not leaked */
	RecvResult r;

	r.ret = vrl_recv_response(&c.s, timeout, &error);
	r.error = (nullptr != error ? error : "(null)");
	vrl_free(error);

	return r;
}

}	// namespace

TEST(Response, SendsTheCompactObject)
{
	struct
	{
		int result;
		const char *info;
		int flags;
		std::string wire;
	} cases[] = {
		{SUCCEED, nullptr, VRL_SEND_FRAMED, frame("{\"response\":\"success\"}")},
		{FAIL, "x", VRL_SEND_FRAMED, frame("{\"response\":\"failed\",\"info\":\"x\"}")},
		{SUCCEED, "", VRL_SEND_FRAMED, frame("{\"response\":\"success\"}")},
		{NOTSUPPORTED, "", 0, "{\"response\":\"failed\"}"},
		/* an info text may quote a peer: its line ends and bytes that are no UTF-8 come as
		 * escapes of the peer-text helper, so the reply is one line of valid UTF-8 JSON */
		{NETWORK_ERROR, "processed: 1; \"quoted\"\n", 0,
				"{\"response\":\"failed\",\"info\":\"processed: 1; \\\"quoted\\\"\\\\n\"}"},
		{FAIL, "host [a\xff\xc3\xa9]", 0, "{\"response\":\"failed\",\"info\":\"host [a\\\\xff\xc3\xa9]\"}"},
		{TIMEOUT_ERROR, nullptr, 0, "{\"response\":\"failed\"}"},
	};

	for (const auto &c : cases)
	{
		Connection conn;

		ASSERT_NE(-1, conn.peer);
		EXPECT_EQ(SUCCEED, vrl_send_response_ext(&conn.s, c.result, c.info, c.flags, 5));
		EXPECT_EQ(c.wire, conn.peer_read());
	}
}

TEST(Response, FailedSendIsANetworkError)
{
	Connection conn;

	ASSERT_NE(-1, conn.peer);
	shutdown(conn.s.socket, SHUT_WR);
	EXPECT_EQ(NETWORK_ERROR, vrl_send_response(&conn.s, SUCCEED, nullptr, 5));
}

TEST(Response, ChecksTheAnswer)
{
	struct
	{
		std::string wire;
		int ret;
		const char *error;
	} cases[] = {
		{frame("{\"response\":\"success\"}"), SUCCEED, "an older text"},
		{"{\"response\":\"success\",\"info\":\"ignored\"}", SUCCEED, "an older text"},
		{frame("{\"response\":\"failed\"}"), FAIL, "negative response \"failed\""},
		{frame("{\"info\":\"host \\\"h\\\" not found\",\"response\":\"failed\"}"), FAIL, "host \"h\" not found"},
		{frame("{\"response\":\"Success\"}"), FAIL, "negative response \"Success\""},
		{frame("{\"response\":\"0123456789abcde\"}"), FAIL, "negative response \"0123456789abcde\""},
		{frame("{\"response\":\"0123456789abcdef\"}"), FAIL, "no \"response\" tag"},
		{frame("{\"info\":\"x\"}"), FAIL, "no \"response\" tag"},
		{frame("{\"response\":true}"), FAIL, "no \"response\" tag"},
		{frame(""), FAIL, "empty string received"},
		{frame("OK"), FAIL, "cannot parse as a valid JSON object: invalid object format, expected opening character "
				"'{' at: 'OK'"},
		{frame("   "), FAIL, "cannot parse as a valid JSON object \"   \""},
	};

	for (const auto &c : cases)
	{
		Connection conn;

		ASSERT_NE(-1, conn.peer);
		conn.peer_write(c.wire);

		RecvResult r = receive(conn);

		EXPECT_EQ(c.ret, r.ret) << c.wire;
		EXPECT_EQ(c.error, r.error) << c.wire;
	}
}

TEST(Response, ReceiveFailures)
{
	{
		/* the peer says nothing: the receive ends with the time-out and its socket error */
		Connection conn;

		ASSERT_NE(-1, conn.peer);

		RecvResult r = receive(conn, 1);

		EXPECT_EQ(FAIL, r.ret);
		EXPECT_NE("an older text", r.error);
		EXPECT_EQ(std::string(vrl_socket_strerror()), r.error);
	}
	{
		/* the peer closes without an answer */
		Connection conn;

		ASSERT_NE(-1, conn.peer);
		close(conn.peer);
		conn.peer = -1;

		RecvResult r = receive(conn);

		EXPECT_EQ(FAIL, r.ret);
		EXPECT_EQ("empty string received", r.error);
	}
}

/******************************************************************************
 * XML value record                                                           *
 ******************************************************************************/

namespace
{

struct Record
{
	char host[16], key[64], data[8], lastlogsize[16], timestamp[16], source[16], severity[2];
};

int parse(const std::string &xml, Record &r)
{
	memset(&r, 'z', sizeof(r));	/* every field must be written, also when missing */

	return comms_parse_response(xml.c_str(), r.host, sizeof(r.host), r.key, sizeof(r.key), r.data, sizeof(r.data),
			r.lastlogsize, sizeof(r.lastlogsize), r.timestamp, sizeof(r.timestamp), r.source,
			sizeof(r.source), r.severity, sizeof(r.severity));
}

}	// namespace

TEST(AgentXml, DecodesEveryField)
{
	Record r;

	ASSERT_EQ(SUCCEED, parse("<req><host>aG9zdDE=</host><key>c3lzdGVtLmNwdS5sb2FkW2FsbCxhdmcxXQ==</key>"
			"<data>MTIuNQ==</data><lastlogsize>MTAyNA==</lastlogsize><timestamp>MTUwMDAwMDAwMA==</timestamp>"
			"<source>U2VjdXJpdHk=</source><severity>Mw==</severity></req>", r));
	EXPECT_STREQ("host1", r.host);
	EXPECT_STREQ("system.cpu.load[all,avg1]", r.key);
	EXPECT_STREQ("12.5", r.data);
	EXPECT_STREQ("1024", r.lastlogsize);
	EXPECT_STREQ("1500000000", r.timestamp);
	EXPECT_STREQ("Security", r.source);
	EXPECT_STREQ("3", r.severity);
}

TEST(AgentXml, MissingAndOversizeFields)
{
	Record r;

	/* no data element: host and key filled, the value empty, FAIL */
	EXPECT_EQ(FAIL, parse("<req><host>aG9zdDE=</host><key>MTIuNQ==</key></req>", r));
	EXPECT_STREQ("host1", r.host);
	EXPECT_STREQ("12.5", r.key);
	EXPECT_STREQ("", r.data);
	EXPECT_STREQ("", r.lastlogsize);
	EXPECT_STREQ("", r.severity);

	/* a missing host does not stop the other fields; a closing tag first counts as missing */
	EXPECT_EQ(FAIL, parse("</host><host>aG9zdDE=</host><key>MTIuNQ==</key><data>MTIuNQ==</data>", r));
	EXPECT_STREQ("", r.host);
	EXPECT_STREQ("12.5", r.key);
	EXPECT_STREQ("12.5", r.data);

	/* decoded fields longer than their buffers are cut to capacity minus 1 */
	EXPECT_EQ(SUCCEED, parse("<host>aG9zdDE=</host><key>MTIuNQ==</key><data>dGhpcyBpcyBhIGxvbmcgdmFsdWU=</data>"
			"<severity>MTAyNA==</severity>", r));
	EXPECT_STREQ("this is", r.data);
	EXPECT_STREQ("1", r.severity);

	EXPECT_EQ(FAIL, parse("", r));
	EXPECT_STREQ("", r.host);
}
