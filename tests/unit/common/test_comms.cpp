// Tests of the socket layer over real loopback connections: Python peers send byte-exact
// frames, split writes, oversize headers and silence; the library's receiver, sender,
// listener, accept masks, line reading, allowed-hosts check, UDP and address helpers
// are checked against them.
#include "common/common.h"
#include "common/comms.h"
#include "common/values.h"

#include "test_comms_peer.h"
#include "testutil.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <random>

using ::testing::HasSubstr;

namespace
{

// Runs the socket layer against child-process peers whose every byte and pause is scripted. The
// fixture opens one listening record per test on a loopback port chosen by the kernel. A test
// starts a peer with a list of actions, accepts it into that same record, reads through it and
// then unaccepts, which frees the record for the next peer. Tests of the client side connect a
// second record to a peer or to the fixture's port. Failures are checked by return code together
// with the text of vrl_socket_strerror(), and time-outs by the alarm state they leave behind.
class comms : public ::testing::Test
{
protected:
	vrl_socket_t listener;
	unsigned short port = 0;

	void SetUp() override
	{
		// With the signal ignored, writing to a peer that has already gone gives an error return
		// instead of killing the whole test process.
		signal(SIGPIPE, SIG_IGN);
		// Some receive cases demand a warning on stderr and others an empty log, so the level is
		// pinned for both.
		vrl_log_level = VRL_LOG_LEVEL_WARNING;
		// Port 0 lets the kernel pick a free port, which is then read back from the descriptor, so
		// parallel runs do not collide.
		ASSERT_EQ(SUCCEED, vrl_tcp_listen(&listener, "127.0.0.1", 0)) << vrl_socket_strerror();
		port = vrl_test_listen_port(listener);
		ASSERT_NE(0, port);
	}

	void TearDown() override
	{
		// Runs after a failed ASSERT too. An alarm left armed by a test that stopped early would
		// otherwise interrupt a blocking call in the next one.
		vrl_tcp_close(&listener);
		vrl_alarm_off();
	}

	/* a client peer running the actions, accepted as a plain connection */
	void accept_client(vrl_test_peer &peer, const std::vector<std::string> &acts)
	{
		// A failed ASSERT returns from this helper alone; the calling test goes on. The accept
		// waits for the peer's first byte or its close, so every script used here must send or
		// close within 10 seconds.
		ASSERT_TRUE(peer.start_client(port, acts));
		ASSERT_EQ(SUCCEED, vrl_tcp_accept(&listener, VRL_TLS_CONN_UNENCRYPTED, 10)) << vrl_socket_strerror();
		ASSERT_EQ(VRL_TLS_CONN_UNENCRYPTED, listener.connection_type);
		ASSERT_STREQ("127.0.0.1", listener.peer);
	}
};

// A fixed seed makes the same bytes on every run. They can include zeros, so results are compared
// by length and memcmp, not as C strings.
std::string pattern(size_t n, unsigned int seed)
{
	std::string data(n, '\0');
	std::mt19937 gen(seed);

	for (char &c : data)
		c = (char)(gen() & 0xff);

	return data;
}

// The 13 header bytes alone (5 fixed ones and 8 of length), announcing data that the caller sends
// separately, cuts short or never sends.
std::string frame_header(uint64_t announced)
{
	return vrl_test_frame("", announced);
}

TEST(comms_byte_order, little_endian_on_the_wire)
{
	uint64_t value = 0x0102030405060708ULL, wire = vrl_htole_uint64(value);
	unsigned char bytes[8];

	memcpy(bytes, &wire, sizeof(bytes));

	// The lowest byte comes first: bytes[0] must be 0x08 and bytes[7] must be 0x01, on a host of
	// either byte order.
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(8 - i, bytes[i]);

	EXPECT_EQ(value, vrl_letoh_uint64(wire));
	EXPECT_EQ(0u, vrl_letoh_uint64(vrl_htole_uint64(0)));
	EXPECT_EQ(VRL_MAX_UINT64, vrl_letoh_uint64(vrl_htole_uint64(VRL_MAX_UINT64)));
}

struct recv_case
{
	const char *name;
	std::vector<std::string> actions;
	unsigned char flags;
	// The return value counts the 13 header bytes of a frame, while read_bytes and message leave
	// them out: 25 bytes of JSON give 38.
	ssize_t result;
	std::string message;	/* what the buffer holds on success */
	std::string warning;	/* a text the log must show, empty for none */
};

TEST_F(comms, receive_frames_and_texts)
{
	const std::string json = "{\"request\":\"sender data\"}";
	const std::string big = pattern(100000, 1), mid = pattern(3000, 2);
	// The explicit length is needed because a constructor from a plain C string would stop at the
	// first zero byte.
	std::string with_zeros("a\0b\0c", 5);
	std::string pieces;

	with_zeros += pattern(3000, 3);

	std::vector<std::string> split_acts;
	std::string whole = vrl_test_frame(big);

	// The frame of 100013 bytes becomes 15 pieces, the last of 2013 bytes. The pauses make it
	// likely that the receiver sees many short reads.
	for (size_t off = 0; off < whole.size(); off += 7000)
	{
		split_acts.push_back(act_send(whole.substr(off, 7000)));
		split_acts.push_back(act_sleep(0.005));
	}
	// The peer keeps the connection open, so the receiver must stop by the announced length and
	// cannot lean on the end of the stream.
	split_acts.push_back(act_hold(5));

	// The split-header case cuts the 13 bytes as 2, 6 and 5, so neither the signature nor the
	// length arrives whole. Text has no length: by default a short read ends it, except that an
	// opened req element is read up to its closing tag, and VRL_RECV_UNTIL_CLOSE reads to the end
	// of the stream. A header that never completes, or one with another protocol byte, is returned
	// as text with its bytes kept. A frame that is shorter or longer than announced fails with a
	// warning.
	const std::vector<recv_case> cases = {
		{"framed in one write", {act_send(vrl_test_frame(json)), act_hold(5)}, 0, 38, json, ""},
		{"framed, empty", {act_send(vrl_test_frame("")), act_hold(5)}, 0, 13, "", ""},
		{"framed, header and data split", {act_send("VR"), act_sleep(0.05),
				act_send("LD\x01" + frame_header(3000).substr(5, 3)), act_sleep(0.05), act_send(frame_header(3000).substr(8) + mid.substr(0, 10)), act_sleep(0.05),
				act_send(mid.substr(10)), act_hold(5)}, 0, 3013, mid, ""},
		{"framed, 100000 bytes in pieces", split_acts, 0, 100013, big, ""},
		{"framed, zero bytes kept", {act_send(vrl_test_frame(with_zeros)), act_hold(5)}, 0,
				(ssize_t)with_zeros.size() + 13, with_zeros, ""},
		{"framed, data of 2047 bytes inline", {act_send(vrl_test_frame(std::string(2047, 'i'))), act_hold(5)}, 0,
				2060, std::string(2047, 'i'), ""},
		{"framed, shorter than announced", {act_send(vrl_test_frame(std::string(60, 's'), 100)), act_close()}, 0,
				FAIL, "", "Message from 127.0.0.1 is shorter than expected 100 bytes. Message ignored."},
		{"framed, longer than announced", {act_send(vrl_test_frame(std::string(120, 'l'), 100)), act_hold(5)}, 0,
				FAIL, "", "Message from 127.0.0.1 is longer than expected 100 bytes. Message ignored."},
		{"framed, longer than announced on the heap", {act_send(vrl_test_frame(mid + mid, 3000)), act_hold(5)}, 0,
				FAIL, "", "Message from 127.0.0.1 is longer than expected 3000 bytes. Message ignored."},
		{"framed, announced beyond the limit", {act_send(frame_header(134217729)), act_hold(5)}, 0, FAIL, "",
				"Message size 134217729 from 127.0.0.1 exceeds the maximum size 134217728 bytes. Message ignored."},
		{"framed, header cut by the close", {act_send("VRLD\x01\x05"), act_close()}, 0, 6,
				std::string("VRLD\x01\x05", 6), ""},
		{"protocol byte 2 is text", {act_send(std::string("VRLD\x02\x03\0\0\0\0\0\0\0abc", 16)), act_hold(5)},
				0, 16, std::string("VRLD\x02\x03\0\0\0\0\0\0\0abc", 16), ""},
		{"two-line request in one write", {act_send("VRL_GET_ACTIVE_CHECKS\nhost1\n"), act_hold(5)}, 0, 28,
				"VRL_GET_ACTIVE_CHECKS\nhost1\n", ""},
		{"text ends with the first short read", {act_send("first part"), act_sleep(0.3), act_send("second part"),
				act_hold(5)}, 0, 10, "first part", ""},
		{"req element in pieces", {act_send("<re"), act_sleep(0.05), act_send("q><host>a</host>"),
				act_sleep(0.05), act_send("<data>b</data></req>\n"), act_hold(5)}, 0, 40,
				"<req><host>a</host><data>b</data></req>\n", ""},
		{"text of 5000 bytes", {act_send(std::string(5000, 't')), act_hold(5)}, 0, 5000, std::string(5000, 't'), ""},
		{"text until close", {act_send("part one, "), act_sleep(0.1), act_send("part two"), act_close()},
				VRL_RECV_UNTIL_CLOSE, 18, "part one, part two", ""},
		{"framed answer with until-close", {act_send(vrl_test_frame(json)), act_hold(5)}, VRL_RECV_UNTIL_CLOSE, 38,
				json, ""},
		{"header prefix, then close", {act_send("VRL"), act_close()}, 0, 3, "VRL", ""},
		{"nothing, then close", {act_close()}, 0, 0, "", ""},
	};

	for (const recv_case &c : cases)
	{
		SCOPED_TRACE(c.name);

		vrl_test_peer peer;
		ssize_t rc;

		accept_client(peer, c.actions);

		// The capture wraps the receive alone, so the log holds what this call wrote. It must be
		// collected before the next case starts a new capture.
		testing::internal::CaptureStderr();
		rc = vrl_tcp_recv_ext(&listener, c.flags, 10);
		std::string log = testing::internal::GetCapturedStderr();

		EXPECT_EQ(c.result, rc) << vrl_socket_strerror();

		// The buffer is examined when success was both expected and returned; an unexpected
		// failure is already reported above.
		if (FAIL != c.result && FAIL != rc)
		{
			ASSERT_EQ(c.message.size(), listener.read_bytes);
			EXPECT_EQ(0, memcmp(c.message.data(), listener.buffer, c.message.size()));
			// The terminator lies just past read_bytes, so text can be used as a C string, while
			// zeros inside the data still count towards the length.
			EXPECT_EQ('\0', listener.buffer[listener.read_bytes]);
			// Storage depends on the size of the data without the header: it must be below
			// VRL_STAT_BUF_LEN to leave room for the terminator inline.
			EXPECT_EQ(c.message.size() >= VRL_STAT_BUF_LEN ? VRL_BUF_HEAP : VRL_BUF_INLINE, listener.buf_type);
		}

		if (!c.warning.empty())
		{
			EXPECT_THAT(log, HasSubstr(c.warning));
		}
		else
		{
			EXPECT_EQ("", log);
		}

		// A receive given its own time-out must clear it again, whether it succeeded or failed.
		EXPECT_EQ(0, listener.timeout);
		vrl_tcp_unaccept(&listener);
	}
}

/* the largest messages: 128 MiB framed passes, 16 MiB of plain text does not */
TEST_F(comms, receive_size_limits)
{
	struct
	{
		const char *name;
		std::vector<std::string> actions;
		unsigned char flags;
		ssize_t result;
		uint64_t length;
		const char *warning;
	}
	// The two limits differ at the edge: a frame of exactly 134217728 bytes passes, while text
	// passes at 16777215 bytes and is refused at 16777216. The refused peer holds its connection
	// open, so the refusal has to come from the count of bytes read, not from the close. The text
	// cases need the until-close flag, since a short read would otherwise end the message early.
	cases[] = {
		{"framed 128 MiB", {act_send(frame_header(134217728)), act_fill(134217728, 'f'), act_hold(10)}, 0,
				134217728 + 13, 134217728, nullptr},
		{"text just under 16 MiB", {act_fill(16777215, 'p'), act_close()}, VRL_RECV_UNTIL_CLOSE, 16777215,
				16777215, nullptr},
		{"text of 16 MiB", {act_fill(16777216, 'p'), act_hold(10)}, VRL_RECV_UNTIL_CLOSE, FAIL, 0,
				"Message from 127.0.0.1 is longer than 16777216 bytes allowed for plain text. Message ignored."},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		vrl_test_peer peer;
		ssize_t rc;

		accept_client(peer, c.actions);

		testing::internal::CaptureStderr();
		rc = vrl_tcp_recv_ext(&listener, c.flags, 60);
		std::string log = testing::internal::GetCapturedStderr();

		EXPECT_EQ(c.result, rc) << vrl_socket_strerror();

		if (FAIL != rc)
		{
			// The frame's result is 13 more than this length, which is why the two are stored
			// separately.
			EXPECT_EQ(c.length, listener.read_bytes);
			// The peer fills the message with one byte value, so equal first and last bytes show
			// that the data reaches the end without building a second copy of 128 MiB.
			EXPECT_EQ(listener.buffer[0], listener.buffer[listener.read_bytes - 1]);
			EXPECT_EQ('\0', listener.buffer[listener.read_bytes]);
		}

		if (nullptr != c.warning)
		{
			EXPECT_THAT(log, HasSubstr(c.warning));
		}

		vrl_tcp_unaccept(&listener);
	}
}

TEST_F(comms, receive_time_out_of_a_silent_peer)
{
	vrl_test_peer peer;

	// Nine of the 13 header bytes are enough for the accept to succeed, but they leave the
	// receiver waiting for the rest of the length.
	accept_client(peer, {act_send(frame_header(100).substr(0, 9)), act_hold(20)});

	// The receive's 1 second runs out well before the accept's 10, so the alarm ends the read and
	// the error is 4 (EINTR).
	EXPECT_EQ(FAIL, vrl_tcp_recv_ext(&listener, 0, 1));
	EXPECT_STREQ("VRL_TCP_READ() failed: [4] Interrupted system call", vrl_socket_strerror());
	EXPECT_EQ(0, listener.timeout);
	EXPECT_EQ(0u, alarm(0));	/* the receive cancelled its own alarm */
}

TEST_F(comms, accept_drops_a_silent_peer_after_the_time_out)
{
	vrl_test_peer silent, late;

	ASSERT_TRUE(silent.start_client(port, {act_hold(20)}));
	// Mask 7 joins the plain bit 1 with the TLS bits 6, so no connection type is refused and
	// silence is the sole reason for the failure.
	EXPECT_EQ(FAIL, vrl_tcp_accept(&listener, 7, 1));
	EXPECT_STREQ("from 127.0.0.1: no data received within 1 seconds", vrl_socket_strerror());
	// A failed accept has already dropped the connection, so no unaccept is needed before the
	// record is used again.
	EXPECT_EQ(0, listener.accepted);
	EXPECT_EQ(-1, listener.socket);
	silent.stop();

	/* a peer that speaks within the bound is served */
	ASSERT_TRUE(late.start_client(port, {act_sleep(0.5), act_send("late:key:1"), act_hold(5)}));
	ASSERT_EQ(SUCCEED, vrl_tcp_accept(&listener, 7, 5)) << vrl_socket_strerror();
	// All 10 bytes arrive, so whatever the accept examined to tell the connection type is still
	// there for the receive.
	EXPECT_EQ(10, vrl_tcp_recv_ext(&listener, 0, 5));
	EXPECT_STREQ("late:key:1", listener.buffer);
	vrl_tcp_unaccept(&listener);
}

/* the accept's bound holds for every pause inside a message, not for the whole message */
TEST_F(comms, accepted_peer_that_stalls_mid_message_is_dropped)
{
	std::string data = pattern(3000, 3), wire = vrl_test_frame(data);
	struct
	{
		const char *name;
		std::vector<std::string> actions;
		ssize_t expected;
	}
	// The third entry starts empty and is filled below by its index, so the order of this array
	// matters.
	cases[] = {
		/* a pause longer than the bound of 2 seconds after the header */
		{"stall after the header", {act_send(wire.substr(0, 13)), act_sleep(5), act_send(wire.substr(13)), act_hold(20)},
				FAIL},
		{"stall in the body", {act_send(wire.substr(0, 1000)), act_sleep(5), act_send(wire.substr(1000)), act_hold(20)},
				FAIL},
		/* steady pieces take longer than the bound altogether and are read whole */
		{"steady pieces", {}, (ssize_t)wire.size()},
	};

	// The 3013 bytes make 16 pieces with 0.25 seconds after each, about 4 seconds in total: twice
	// the bound of 2, yet no single pause comes near it.
	for (size_t i = 0; i < wire.size(); i += 200)
	{
		cases[2].actions.push_back(act_send(wire.substr(i, 200)));
		cases[2].actions.push_back(act_sleep(0.25));
	}

	cases[2].actions.push_back(act_hold(20));

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		vrl_test_peer peer;

		ASSERT_TRUE(peer.start_client(port, c.actions));
		ASSERT_EQ(SUCCEED, vrl_tcp_accept(&listener, VRL_TLS_CONN_UNENCRYPTED, 2)) << vrl_socket_strerror();

		/* the receive's own bound is far away */
		EXPECT_EQ(c.expected, vrl_tcp_recv_ext(&listener, 0, 60));

		// Error 11 (EAGAIN) means that the socket's own time limit ended the read. The alarm of
		// the receive would have given 4, as in the silent-peer test.
		if (FAIL == c.expected)
			EXPECT_THAT(vrl_socket_strerror(), HasSubstr("VRL_TCP_READ() failed: [11]"));
		else
			EXPECT_EQ(data, std::string(listener.buffer, listener.read_bytes));

		vrl_tcp_unaccept(&listener);
	}
}

TEST_F(comms, accept_masks)
{
	struct
	{
		const char *name;
		std::vector<std::string> actions;
		unsigned int mask;
		const char *error;
	}
	// A peer that closes without sending a byte is classed as unencrypted, so a TLS-only mask
	// refuses it with the same text as a plain one. The hello is recognised by its first byte,
	// 0x16, the TLS handshake record type.
	cases[] = {
		{"plain peer, TLS only", {act_send("host:key:value"), act_hold(5)}, 6,
				"from 127.0.0.1: unencrypted connections are not allowed"},
		{"closing peer, TLS only", {act_close()}, 6, "from 127.0.0.1: unencrypted connections are not allowed"},
		{"TLS hello, plain only", {act_send(std::string("\x16\x03\x01\x00\x05hello", 10)), act_hold(5)}, 1,
				"from 127.0.0.1: TLS connections are not allowed"},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		vrl_test_peer peer;

		ASSERT_TRUE(peer.start_client(port, c.actions));
		// There is no unaccept in this loop: the next case can be accepted because the refusal
		// itself releases the connection.
		EXPECT_EQ(FAIL, vrl_tcp_accept(&listener, c.mask, 10));
		EXPECT_STREQ(c.error, vrl_socket_strerror());
		EXPECT_EQ(0, listener.accepted);
	}
}

TEST_F(comms, send_puts_exact_bytes_on_the_wire)
{
	const std::string json = "{\"request\":\"sender data\"}", big = pattern(100000, 7);
	struct
	{
		const char *name;
		std::string data;
		unsigned char flags;
		std::string wire;
	}
	// The first frame is written out by hand, with 0x19 for the 25 bytes of JSON, so it also
	// checks the helper that builds the other expected frames.
	cases[] = {
		{"framed", json, VRL_SEND_FRAMED, std::string("\x56\x52\x4c\x44\x01\x19\0\0\0\0\0\0\0", 13) + json},
		{"framed, empty", "", VRL_SEND_FRAMED, vrl_test_frame("")},
		{"framed, 100000 bytes", big, VRL_SEND_FRAMED, vrl_test_frame(big)},
		{"plain", "OK", 0, "OK"},
		{"plain, 100000 bytes", big, 0, big},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		vrl_test_peer peer;
		vrl_socket_t s;
		// The peer collects everything up to the end of the stream and then prints it in
		// hexadecimal. A port of 0 means that it did not start.
		unsigned short server_port = peer.start_server({act_recv_all()});

		ASSERT_NE(0, server_port);
		ASSERT_EQ(SUCCEED, vrl_tcp_connect(&s, nullptr, "127.0.0.1", server_port, 10, VRL_TLS_CONN_UNENCRYPTED,
				nullptr, nullptr)) << vrl_socket_strerror();
		EXPECT_EQ(VRL_TLS_CONN_UNENCRYPTED, s.connection_type);
		EXPECT_STREQ("127.0.0.1", s.peer);
		EXPECT_EQ(SUCCEED, vrl_tcp_send_ext(&s, c.data.data(), c.data.size(), c.flags, 0));
		// The close must come before the wait: the peer reads until the stream ends and would
		// otherwise sit there until wait() gives up and kills it.
		vrl_tcp_close(&s);

		EXPECT_EQ(0, peer.wait());
		// received() searches output that wait() has drained, so it is called after it.
		// Hexadecimal keeps a failure message readable for binary data.
		EXPECT_EQ(vrl_test_hex(c.wire), vrl_test_hex(peer.received()));
	}
}

TEST_F(comms, connect_failures)
{
	// The helper binds a port and closes it at once without listening, so a connection to it is
	// refused.
	unsigned short closed_port = vrl_test_free_port();
	std::string refused = "cannot connect to [[127.0.0.1]:" + std::to_string(closed_port) +
			"]: [111] Connection refused";
	struct
	{
		const char *source_ip, *ip;
		unsigned short port;
		unsigned int tls_connect;
		const char *identity;
		std::string error;
	}
	cases[] = {
		{nullptr, "127.0.0.1", closed_port, VRL_TLS_CONN_UNENCRYPTED, nullptr, refused},
		{nullptr, "no-such-host.invalid", port, VRL_TLS_CONN_UNENCRYPTED, nullptr,
				"cannot resolve [no-such-host.invalid]"},
		{"not-an-address", "127.0.0.1", port, VRL_TLS_CONN_UNENCRYPTED, nullptr,
				"invalid source IP address [not-an-address]"},
		{"192.0.2.1", "127.0.0.1", port, VRL_TLS_CONN_UNENCRYPTED, nullptr,
				"bind() failed: [99] Cannot assign requested address"},
		{nullptr, "127.0.0.1", port, VRL_TLS_CONN_PSK, "", "cannot connect with PSK: PSK not available"},
		{nullptr, "127.0.0.1", port, VRL_TLS_CONN_PSK, nullptr, "cannot connect with PSK: PSK not available"},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.error);

		// Left uninitialised, so the -1 checked below has to be written by the failing connect;
		// the close after it relies on that value.
		vrl_socket_t s;

		EXPECT_EQ(FAIL, vrl_tcp_connect(&s, c.source_ip, c.ip, c.port, 5, c.tls_connect, c.identity, "00"));
		EXPECT_EQ(c.error, vrl_socket_strerror());
		EXPECT_EQ(-1, s.socket);
		EXPECT_EQ(0u, alarm(0));	/* a failed connect leaves no alarm behind */
		vrl_tcp_close(&s);	/* closing after a failure is harmless */
	}
}

/* the alarm armed by connect bounds the caller's whole exchange until close */
TEST_F(comms, connect_time_out_bounds_the_exchange)
{
	vrl_socket_t s;

	// Nobody calls accept here. The kernel completes the handshake from the listen queue, so the
	// connect succeeds and the other end then stays silent.
	ASSERT_EQ(SUCCEED, vrl_tcp_connect(&s, "127.0.0.1", "127.0.0.1", port, 1, VRL_TLS_CONN_UNENCRYPTED, nullptr,
			nullptr)) << vrl_socket_strerror();
	EXPECT_EQ(1, s.timeout);
	// A time-out of 0 arms no new alarm, so the one from the connect is still running and
	// interrupts this read after about a second.
	EXPECT_EQ(FAIL, vrl_tcp_recv_ext(&s, 0, 0));
	EXPECT_STREQ("VRL_TCP_READ() failed: [4] Interrupted system call", vrl_socket_strerror());
	// The fired state outlasts the failed read, which lets a caller tell a time-out from another
	// error. Closing the record clears it.
	EXPECT_EQ(SUCCEED, vrl_alarm_timed_out());
	vrl_tcp_close(&s);
	EXPECT_EQ(0, s.timeout);
	EXPECT_EQ(FAIL, vrl_alarm_timed_out());
}

TEST(comms_listen, address_lists)
{
	vrl_socket_t a, b, c;
	unsigned short p;

	ASSERT_EQ(SUCCEED, vrl_tcp_listen(&a, "127.0.0.1,::1", 0)) << vrl_socket_strerror();
	// At least one and not exactly two, because a host without IPv6 cannot bind ::1.
	EXPECT_LE(1, a.num_socks);
	// Listening descriptors live in sockets[]; the socket field is for a connection and stays -1
	// until there is one.
	EXPECT_EQ(-1, a.socket);
	p = vrl_test_listen_port(a);

	/* the same address twice: the second is in use and skipped with a warning that names it */
	vrl_tcp_close(&a);
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		// The fixed port is what makes the entries clash: with port 0 each would get a free port
		// of its own. The first binds and the second fails with 98, so one socket remains.
		ASSERT_EQ(SUCCEED, vrl_tcp_listen(&a, "127.0.0.1,127.0.0.1", p)) << vrl_socket_strerror();
		EXPECT_EQ(1, a.num_socks);
		EXPECT_THAT(log.text(), HasSubstr("cannot listen on [[127.0.0.1]:" + std::to_string(p) +
				"]: [98] Address already in use; listening on the other addresses\n"));
	}

	/* every address in use: the failure says so, and no warning promises other addresses */
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		// The record a still holds the port, so the only entry of this list fails and nothing is
		// left to serve on.
		EXPECT_EQ(FAIL, vrl_tcp_listen(&b, "127.0.0.1", p));
		EXPECT_EQ("vrl_tcp_listen() fatal error: unable to serve on any address [[127.0.0.1]:" +
				std::to_string(p) + "]", std::string(vrl_socket_strerror()));
		EXPECT_EQ(0, b.num_socks);
		EXPECT_EQ("", log.text());
	}

	// An address that cannot be resolved fails the whole list, even after a good entry, unlike one
	// that is merely in use. The resolver's own wording is left out of the comparison.
	EXPECT_EQ(FAIL, vrl_tcp_listen(&c, "127.0.0.1,not.an.address", 0));
	EXPECT_THAT(vrl_socket_strerror(), HasSubstr("cannot resolve address [[not.an.address]:0]: [-2] "));
	EXPECT_EQ(0, c.num_socks);

	vrl_tcp_close(&a);

	// A null list is valid and must open at least one socket.
	ASSERT_EQ(SUCCEED, vrl_tcp_listen(&a, nullptr, 0)) << vrl_socket_strerror();
	EXPECT_LE(1, a.num_socks);
	vrl_tcp_close(&a);
}

TEST_F(comms, line_reading)
{
	{
		SCOPED_TRACE("two lines in one read");
		vrl_test_peer peer;

		accept_client(peer, {act_send("a\r\nb\n"), act_hold(20)});

		/* a second read would block until the alarm and give nothing */
		vrl_alarm_on(2);
		// Both characters of the CR LF ending are stripped, and the bytes after them must be kept
		// for the next call.
		const char *first = vrl_tcp_recv_line(&listener);
		ASSERT_NE(nullptr, first);
		EXPECT_STREQ("a", first);
		const char *second = vrl_tcp_recv_line(&listener);
		ASSERT_NE(nullptr, second);
		EXPECT_STREQ("b", second);
		// No more data comes and the peer stays connected, so this call blocks until the 2-second
		// alarm and then returns null.
		EXPECT_EQ(nullptr, vrl_tcp_recv_line(&listener));
		vrl_alarm_off();
		vrl_tcp_unaccept(&listener);
	}
	{
		SCOPED_TRACE("a long line is cut, the next one stays whole");
		vrl_test_peer peer;
		std::string longline = pattern(70000, 11);

		// Mapping to the letters a to z removes the zero, CR and LF bytes that random data would
		// contain and that would end the line early.
		for (char &ch : longline)
			ch = (char)('a' + (unsigned char)ch % 26);

		accept_client(peer, {act_send(longline + "\r\nnext\nlast"), act_close()});

		const char *line = vrl_tcp_recv_line(&listener);
		ASSERT_NE(nullptr, line);
		// The excess is dropped up to the line end, not returned as further lines, so the next
		// call must give "next".
		EXPECT_EQ(longline.substr(0, VRL_TCP_LINE_LEN), std::string(line));
		line = vrl_tcp_recv_line(&listener);
		ASSERT_NE(nullptr, line);
		EXPECT_STREQ("next", line);
		// The last line has no line end; the close completes it.
		line = vrl_tcp_recv_line(&listener);
		ASSERT_NE(nullptr, line);
		EXPECT_STREQ("last", line);
		EXPECT_EQ(nullptr, vrl_tcp_recv_line(&listener));
		// Asking again after the end of the stream must give null again.
		EXPECT_EQ(nullptr, vrl_tcp_recv_line(&listener));
		vrl_tcp_unaccept(&listener);
	}
}

/* many lines of every length, cut into random pieces, come back intact */
TEST_F(comms, line_reading_across_pieces)
{
	std::mt19937 gen(5);
	std::vector<std::string> lines, acts;
	std::string text;
	vrl_test_peer peer;

	for (int i = 0; i < 400; i++)
	{
		// Every fiftieth line can reach 8999 characters and the others 299. A length of 0 is
		// possible too, and an empty line must come back as "" and not as null.
		size_t len = (i % 50 == 0 ? gen() % 9000 : gen() % 300);
		std::string line(len, 'x');

		// The characters run from '0' to 'W', so none of them is a line end or a zero byte.
		for (char &c : line)
			c = (char)('0' + gen() % 40);

		lines.push_back(line);
		text += line + (i % 3 == 0 ? "\r\n" : "\n");
	}

	// Longer than VRL_TCP_LINE_LEN, so the comparison below expects it cut while the line after it
	// stays whole.
	lines.push_back(std::string(80000, 'L'));
	text += lines.back() + "\n";
	lines.push_back("tail without line end");
	text += lines.back();

	for (size_t off = 0; off < text.size();)
	{
		// Cuts of 1 to 5000 bytes fall anywhere, even between CR and LF. The last substr simply
		// stops at the end of the text.
		size_t n = 1 + gen() % 5000;

		acts.push_back(act_send(text.substr(off, n)));
		// Pieces sent without a pause may reach the reader joined together; the occasional 2 ms
		// varies where its reads end.
		if (0 == gen() % 4)
			acts.push_back(act_sleep(0.002));
		off += n;
	}
	acts.push_back(act_close());

	accept_client(peer, acts);

	for (size_t i = 0; i < lines.size(); i++)
	{
		SCOPED_TRACE("line " + std::to_string(i));
		const char *line = vrl_tcp_recv_line(&listener);

		ASSERT_NE(nullptr, line);
		EXPECT_EQ(lines[i].substr(0, VRL_TCP_LINE_LEN), std::string(line));
	}

	EXPECT_EQ(nullptr, vrl_tcp_recv_line(&listener));
	vrl_tcp_unaccept(&listener);
}

TEST_F(comms, allowed_hosts_of_an_ipv4_peer)
{
	std::string long_list, cut_list;

	// The matching entry comes after more than 2100 characters of other addresses, so a list
	// shortened to 2047 would wrongly reject the peer.
	for (int i = 0; long_list.size() < 2100; i++)
		long_list += "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250) + ",";
	long_list += "127.0.0.1";

	/* an entry that a copy of 2047 characters would cut into the peer's address */
	cut_list = std::string(2038, ',') + "127.0.0.10";
	// 2038 commas and 9 characters make 2047, so a shortened copy would end in exactly the peer's
	// address and let it in.
	ASSERT_EQ("127.0.0.1", cut_list.substr(2038, 9));

	struct
	{
		const char *list;
		int allow_if_empty, result;
		std::string error;
	}
	// The allow_if_empty argument matters for an empty or null list alone. Host names are
	// resolved, and the mapped and compatible IPv6 forms match the IPv4 peer. A trailing comma
	// does not count as an empty list, and neither a prefix length nor a wildcard is matched as a
	// range.
	cases[] = {
		{"", 1, SUCCEED, ""},
		{nullptr, 1, SUCCEED, ""},
		{"", 0, FAIL, "connection from \"127.0.0.1\" rejected, allowed hosts: \"\""},
		{"127.0.0.1", 0, SUCCEED, ""},
		{"10.1.1.1,127.0.0.1", 1, SUCCEED, ""},
		{"10.1.1.1,localhost", 0, SUCCEED, ""},
		{"::ffff:127.0.0.1", 0, SUCCEED, ""},
		{"::127.0.0.1", 0, SUCCEED, ""},
		{"10.1.1.1,127.0.0.2,", 0, FAIL,
				"connection from \"127.0.0.1\" rejected, allowed hosts: \"10.1.1.1,127.0.0.2,\""},
		{"127.0.0.1/32,127.0.0.*", 0, FAIL,
				"connection from \"127.0.0.1\" rejected, allowed hosts: \"127.0.0.1/32,127.0.0.*\""},
		{long_list.c_str(), 0, SUCCEED, ""},
		{cut_list.c_str(), 0, FAIL, "connection from \"127.0.0.1\" rejected, allowed hosts: \",,,"},
	};

	vrl_test_peer peer;

	// One connection serves all the cases, because the check looks at the peer's address and reads
	// no data. The single byte lets the accept finish at once.
	accept_client(peer, {act_send("x"), act_hold(20)});

	for (const auto &c : cases)
	{
		SCOPED_TRACE(VRL_NULL2STR(c.list));

		EXPECT_EQ(c.result, vrl_tcp_check_security(&listener, c.list, c.allow_if_empty));

		/* the error text keeps its first 511 characters */
		if (FAIL == c.result)
		{
			// Only the expected length is compared, so the entry with 2038 commas needs to spell
			// out just the start of its message.
			EXPECT_EQ(c.error, std::string(vrl_socket_strerror()).substr(0, c.error.size()));
		}
	}

	vrl_tcp_unaccept(&listener);
}

/* an IPv4 client of a dual-stack IPv6 socket is the mapped address ::ffff:127.0.0.1 */
TEST(comms_allowed_hosts, ipv4_mapped_peer)
{
	int fd = socket(AF_INET6, SOCK_STREAM, 0), off = 0;
	struct sockaddr_in6 addr;
	socklen_t len = sizeof(addr);
	vrl_socket_t s;
	vrl_test_peer peer;

	if (-1 == fd)
		GTEST_SKIP() << "no IPv6 on this host";

	// The system default for this option can vary, and it has to be switched off before bind for
	// IPv4 clients to be let in.
	setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
	memset(&addr, 0, sizeof(addr));
	addr.sin6_family = AF_INET6;
	addr.sin6_addr = in6addr_any;
	ASSERT_EQ(0, bind(fd, (struct sockaddr *)&addr, sizeof(addr)));
	ASSERT_EQ(0, listen(fd, 1));
	// The address was bound with port 0, so this call fetches the port that the kernel chose.
	ASSERT_EQ(0, getsockname(fd, (struct sockaddr *)&addr, &len));

	ASSERT_TRUE(peer.start_client(ntohs(addr.sin6_port), {act_hold(20)}));

	// The record is built by hand with nothing but the descriptor set, so the check must take the
	// peer's address from the socket and not from the peer field.
	memset(&s, 0, sizeof(s));
	ASSERT_LE(0, s.socket = accept(fd, nullptr, nullptr));

	EXPECT_EQ(SUCCEED, vrl_tcp_check_security(&s, "127.0.0.1", 0));
	EXPECT_EQ(SUCCEED, vrl_tcp_check_security(&s, "10.0.0.1,::ffff:127.0.0.1", 0));
	EXPECT_EQ(FAIL, vrl_tcp_check_security(&s, "127.0.0.2", 0));
	// A plain IPv4 entry matches this peer, yet the rejection text shows the address in its mapped
	// form.
	EXPECT_STREQ("connection from \"::ffff:127.0.0.1\" rejected, allowed hosts: \"127.0.0.2\"",
			vrl_socket_strerror());

	close(s.socket);
	close(fd);
}

TEST(comms_udp, datagrams)
{
	vrl_test_peer echo;
	vrl_socket_t s;
	std::string big = pattern(3000, 9);
	unsigned short p;

	ASSERT_TRUE(echo.start_python({"udp-echo"}));
	// The echo peer prints its port after binding, so once the number is read a datagram cannot
	// arrive too early.
	ASSERT_NE(0, p = echo.port_after("PORT "));

	ASSERT_EQ(SUCCEED, vrl_udp_connect(&s, "127.0.0.1", "127.0.0.1", p, 0)) << vrl_socket_strerror();

	ASSERT_EQ(SUCCEED, vrl_udp_send(&s, big.data(), big.size(), 5));
	// 3000 bytes do not fit the inline buffer, so the datagram is returned in a heap block owned
	// by the record.
	ASSERT_EQ(SUCCEED, vrl_udp_recv(&s, 5)) << vrl_socket_strerror();
	EXPECT_EQ(VRL_BUF_HEAP, s.buf_type);
	ASSERT_EQ(big.size(), s.read_bytes);
	EXPECT_EQ(0, memcmp(big.data(), s.buffer, big.size()));
	EXPECT_EQ('\0', s.buffer[s.read_bytes]);

	/* the next datagram frees the heap block (the leak check would notice) */
	ASSERT_EQ(SUCCEED, vrl_udp_send(&s, "small", 5, 5));
	ASSERT_EQ(SUCCEED, vrl_udp_recv(&s, 5)) << vrl_socket_strerror();
	EXPECT_EQ(VRL_BUF_INLINE, s.buf_type);
	EXPECT_STREQ("small", s.buffer);
	EXPECT_EQ(5u, s.read_bytes);

	// The echo peer leaves this one word unanswered, so the receive must end by its own 1-second
	// alarm and clear its time-out.
	ASSERT_EQ(SUCCEED, vrl_udp_send(&s, "silence", 7, 5));
	EXPECT_EQ(FAIL, vrl_udp_recv(&s, 1));
	EXPECT_STREQ("recvfrom() failed: [4] Interrupted system call", vrl_socket_strerror());
	EXPECT_EQ(0, s.timeout);

	// Leaves the record holding a heap block again, so that the close below has one to free.
	ASSERT_EQ(SUCCEED, vrl_udp_send(&s, big.data(), big.size(), 5));
	ASSERT_EQ(SUCCEED, vrl_udp_recv(&s, 5));
	EXPECT_EQ(VRL_BUF_HEAP, s.buf_type);

	// Must go out before the close: this word ends the echo loop, and the script then exits with
	// the 0 that wait() expects.
	EXPECT_EQ(SUCCEED, vrl_udp_send(&s, "quit", 4, 5));
	vrl_udp_close(&s);	/* frees the last heap block */
	EXPECT_EQ(-1, s.socket);
	EXPECT_EQ(0, echo.wait());

	EXPECT_EQ(FAIL, vrl_udp_connect(&s, nullptr, "no-such-host.invalid", 53, 0));
	EXPECT_STREQ("cannot resolve [no-such-host.invalid]", vrl_socket_strerror());
}

TEST(comms_address, family_and_reverse_name)
{
	char error[256], host[65];
	int family = 0;

	EXPECT_EQ(SUCCEED, get_address_family("127.0.0.1", &family, error, sizeof(error)));
	EXPECT_EQ(AF_INET, family);
	EXPECT_EQ(SUCCEED, get_address_family("::1", &family, error, sizeof(error)));
	EXPECT_EQ(AF_INET6, family);
	// The family is not checked here, since localhost may resolve to IPv4 or IPv6 depending on the
	// host.
	EXPECT_EQ(SUCCEED, get_address_family("localhost", &family, error, sizeof(error)));
	EXPECT_EQ(FAIL, get_address_family("no-such-host.invalid", &family, error, sizeof(error)));
	// The resolver's number and wording differ between systems, so only the shape of the message
	// is fixed.
	EXPECT_THAT(error, ::testing::MatchesRegex("no-such-host\\.invalid: \\[-?[0-9]+\\] .+"));

	vrl_gethost_by_ip("127.0.0.1", host, sizeof(host));
	EXPECT_STREQ("localhost", host);
	// Old content is planted so that the empty result must have been written by the failed lookup.
	strcpy(host, "junk");
	vrl_gethost_by_ip("not an address", host, sizeof(host));
	EXPECT_STREQ("", host);
}

}	// namespace
