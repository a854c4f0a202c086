// Tests of the trapper's request recognition and replies over real loopback
// connections (a client socket of the test talks to a listening record of the socket
// layer, accepted and answered by process_trap), of the log form of peer texts, and of
// the reading of pushed-value messages: clock correction, record rules and summaries.
#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"
#include "common/mutexs.h"
#include "server/proxy.h"
#include "server/trapper.h"
#include "cache/dbcache.h"

#include <arpa/inet.h>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>

namespace
{

std::string frame(const std::string &data)
{
	std::string f("VRLD\x01", 5);

	for (int i = 0; i < 8; i++)
		f += (char)(((uint64_t)data.size() >> (8 * i)) & 0xff);

	return f + data;
}

/* the data of a framed reply; "" when the bytes are no whole frame */
std::string unframe(const std::string &reply)
{
	uint64_t len = 0;

	if (13 > reply.size() || 0 != reply.compare(0, 5, "VRLD\x01", 5))
		return "";

	for (int i = 0; i < 8; i++)
		len |= (uint64_t)(unsigned char)reply[5 + i] << (8 * i);

	return len == reply.size() - 13 ? reply.substr(13) : "";
}

/* a JSON reply whose text is expected up to "seconds spent: ", then a number with six
 * decimals and the end of the object; an expected text without "seconds spent: " must
 * match whole; "*" at the end of the expected text matches any rest */
bool reply_matches(const std::string &json, const std::string &expected)
{
	static const std::string spent = "seconds spent: ";
	size_t pos;

	if (!expected.empty() && '*' == expected.back())
		return 0 == json.compare(0, expected.size() - 1, expected, 0, expected.size() - 1);

	if (std::string::npos == (pos = expected.find(spent)))
		return json == expected;

	if (0 != json.compare(0, pos + spent.size(), expected, 0, pos + spent.size()))
		return false;

	std::string rest = json.substr(pos + spent.size());
	size_t dot = rest.find('.');

	if (std::string::npos == dot || 0 == dot || rest.size() != dot + 7 + 2 || "\"}" != rest.substr(dot + 7))
		return false;

	for (size_t i = 0; i < dot + 7; i++)
	{
		if (i != dot && 0 == isdigit((unsigned char)rest[i]))
			return false;
	}

	return true;
}

/* the reply of one exchange: what the client read until the server closed */
struct exchange_t
{
	std::string reply;
	int result;
};

class trapper_dispatch : public ::testing::Test
{
protected:
	vrl_socket_t listener;
	unsigned short port = 0;
	std::string log_path;

	void SetUp() override
	{
		struct sockaddr_in addr;
		socklen_t len = sizeof(addr);
		const char *tmpdir = getenv("TMPDIR");
		char path[PATH_MAX];

		signal(SIGPIPE, SIG_IGN);

		vrl_snprintf(path, sizeof(path), "%s/vrl-trapper-log-XXXXXX", nullptr != tmpdir ? tmpdir : "/tmp");
		int fd = mkstemp(path);
		ASSERT_LE(0, fd);
		close(fd);
		log_path = path;

		ASSERT_EQ(SUCCEED, vrl_tcp_listen(&listener, "127.0.0.1", 0)) << vrl_socket_strerror();
		ASSERT_EQ(0, getsockname(listener.sockets[0], (struct sockaddr *)&addr, &len));
		port = ntohs(addr.sin_port);
	}

	void TearDown() override
	{
		vrl_tcp_close(&listener);
		unlink(log_path.c_str());
		vrl_log_level = VRL_LOG_LEVEL_WARNING;
	}

	/* sends the bytes to a child process that, as a trapper does, accepts, reads and
	 * dispatches one message with its log in the test's file (the log takes over the
	 * standard output of its process, so it is opened in the child only), and collects
	 * everything the server side sent until it closed */
	exchange_t exchange(const std::string &data, int log_level = VRL_LOG_LEVEL_WARNING)
	{
		exchange_t ex = {"", -100};
		struct sockaddr_in addr = {};
		int c, status = 0;
		pid_t pid;

		fflush(stdout);
		fflush(stderr);

		if (0 == (pid = fork()))
		{
			vrl_timespec_t ts;
			int result = 0;

			/* the log lock's key comes from this test's own file, not from the folder that
			 * every test process shares (one process's close would remove another's lock) */
			CONFIG_FILE = (char *)log_path.c_str();

			if (SUCCEED != vorlan_open_log(VRL_LOG_TYPE_FILE, log_level, log_path.c_str()))
				_exit(10);

			if (SUCCEED != vrl_tcp_accept(&listener, VRL_TLS_CONN_UNENCRYPTED, 5))
				_exit(11);

			vrl_timespec(&ts);

			if (FAIL != vrl_tcp_recv_ext(&listener, 0, 5))
				result = process_trap(&listener, listener.buffer, &ts);

			vrl_tcp_unaccept(&listener);
			vorlan_close_log();
			_exit(SUCCEED == result ? 0 : 1);
		}

		c = socket(AF_INET, SOCK_STREAM, 0);
		addr.sin_family = AF_INET;
		addr.sin_port = htons(port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		EXPECT_EQ(0, connect(c, (struct sockaddr *)&addr, sizeof(addr)));
		EXPECT_EQ((ssize_t)data.size(), send(c, data.data(), data.size(), 0));

		char buf[4096];
		ssize_t n;

		while (0 < (n = recv(c, buf, sizeof(buf), 0)))
			ex.reply.append(buf, (size_t)n);

		close(c);

		EXPECT_EQ(pid, waitpid(pid, &status, 0));
		EXPECT_TRUE(WIFEXITED(status)) << "the server side died";

		if (WIFEXITED(status) && 2 > WEXITSTATUS(status))
			ex.result = 0 == WEXITSTATUS(status) ? SUCCEED : FAIL;

		return ex;
	}

	std::string log_text()
	{
		std::ifstream in(log_path);
		std::stringstream ss;

		ss << in.rdbuf();
		return ss.str();
	}
};

/* requests that the dispatcher itself answers, or leaves without an answer */
TEST_F(trapper_dispatch, replies_of_the_dispatcher)
{
	struct
	{
		std::string message;
		bool framed;
		std::string reply;	/* a framed JSON reply as reply_matches takes it, "" for none */
		std::string log;		/* a text the log must show, "" for none */
	}
	cases[] = {
		{"{abc", true, "{\"response\":\"failed\",\"info\":\"*",
				"received invalid JSON object from 127.0.0.1: "},
		{"{}", true, "", ""},
		{"{\"request\":\"Sender data\"}", true, "", "unknown request received [Sender data]"},
		{"h1trap1", false, "", ""},
		{"h1:trap1", false, "", ""},
		{"h1:trap1\r\n", false, "", ""},
		{"VRL_GET_ACTIVE_CHECKS", false, "",
				"cannot send list of active checks to \"127.0.0.1\": host is null"},
		{"{\"request\":\"sender data\"}", true,
				"{\"response\":\"failed\",\"info\":\"processed: 0; failed: 0; total: 0; seconds spent: ",
				"cannot find \"data\" pair"},
		{"{\"request\":\"agent data\",\"data\":\"x\"}", true,
				"{\"response\":\"failed\",\"info\":\"processed: 0; failed: 0; total: 0; seconds spent: ",
				"cannot process json request: "},
		{"{\"request\":\"sender data\",\"data\":{\"host\":\"h\"}}", true,
				"{\"response\":\"failed\",\"info\":\"processed: 0; failed: 0; total: 0; seconds spent: ",
				"cannot process json request: \"data\" is not an array"},
		{"{\"request\":\"sender data\",\"data\":[1,{\"host\":\"h\"}]}", true,
				"{\"response\":\"failed\",\"info\":\"processed: 0; failed: 0; total: 0; seconds spent: ", ""},
		/* records skipped while reading count as failed, and the reply still says success */
		{"{\"request\":\"sender data\",\"data\":[{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":\"abc\"},"
				"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":2147483648},"
				"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":1,\"ns\":1000000000},"
				"{\"key\":\"k\",\"value\":\"1\"},{\"host\":\"h\",\"value\":\"1\"},{\"host\":\"h\",\"key\":\"k\"}]}",
				true, "{\"response\":\"success\",\"info\":\"processed: 0; failed: 6; total: 6; seconds spent: ",
				""},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.message);

		exchange_t ex = exchange(c.framed ? frame(c.message) : c.message);

		if (c.reply.empty())
		{
			EXPECT_EQ("", ex.reply);
		}
		else
		{
			EXPECT_TRUE(reply_matches(unframe(ex.reply), c.reply)) << ex.reply;
		}

		if (!c.log.empty())
		{
			EXPECT_NE(std::string::npos, log_text().find(c.log)) << log_text();
		}
	}
}

/* a peer's request name reaches the log escaped and cut: it cannot forge log lines */
TEST_F(trapper_dispatch, unknown_request_name_is_escaped_and_cut)
{
	std::string forged = "x\\n123:20260101:000000.000 forged line";
	std::string long_name(3000, 'a');

	EXPECT_EQ("", exchange(frame("{\"request\":\"" + forged + "\"}")).reply);
	EXPECT_EQ("", exchange(frame("{\"request\":\"" + long_name + "\"}")).reply);
	EXPECT_EQ("", exchange(frame("{\"request\":{\"a\":\"b\\nc\"}}")).reply);

	std::string log = log_text();
	std::istringstream lines(log);
	std::string line;
	int unknown = 0;

	while (std::getline(lines, line))
	{
		if (std::string::npos == line.find("unknown request received ["))
		{
			EXPECT_EQ(std::string::npos, line.find("forged line")) << line;
			continue;
		}

		unknown++;
		EXPECT_LT(line.size(), (size_t)VRL_LOG_PEER_TEXT_MAX + 100) << line;
	}

	EXPECT_EQ(3, unknown) << log;
	EXPECT_NE(std::string::npos, log.find("[x\\n123:20260101:000000.000 forged line]")) << log;
	EXPECT_NE(std::string::npos, log.find("[" + std::string(VRL_LOG_PEER_TEXT_MAX, 'a') + "...]")) << log;
	EXPECT_NE(std::string::npos, log.find("[{\"a\":\"b\\\\nc\"}]")) << log;
}

/* the validator's error quotes the message from where it went wrong: escaped and cut too */
TEST_F(trapper_dispatch, invalid_json_is_logged_escaped_and_cut)
{
	std::string forged = "{\"request\":\"sender data\"x\n123:20260101:000000.000 forged line" +
			std::string(3000, 'b');

	EXPECT_TRUE(reply_matches(unframe(exchange(frame(forged)).reply), "{\"response\":\"failed\",\"info\":\"*"));

	std::string log = log_text();
	std::istringstream lines(log);
	std::string line;
	int invalid = 0;

	while (std::getline(lines, line))
	{
		EXPECT_NE(0, line.rfind("123:20260101", 0)) << line;

		if (std::string::npos != line.find("received invalid JSON object from 127.0.0.1: "))
		{
			invalid++;
			EXPECT_LT(line.size(), (size_t)VRL_LOG_PEER_TEXT_MAX * 4 + 200) << line;
			EXPECT_NE(std::string::npos, line.find("\\n123:20260101")) << line;
		}
	}

	EXPECT_EQ(1, invalid) << log;
}

/* the debug line of every message never shows a front-end session id */
TEST_F(trapper_dispatch, debug_log_masks_session_ids)
{
	exchange(frame("{\"request\":\"queue.get\",\"sid\" : \"0123456789abcdef0123456789abcdef\",\"type\":\"x\"}"),
			VRL_LOG_LEVEL_DEBUG);

	std::string log = log_text();

	EXPECT_EQ(std::string::npos, log.find("0123456789abcdef")) << log;
	EXPECT_NE(std::string::npos, log.find("\"sid\" : \"******\",\"type\":\"x\"")) << log;
}

/* the queue report refuses a request without a session before anything else; its
 * answers are unframed */
TEST_F(trapper_dispatch, queue_report_without_session)
{
	EXPECT_EQ("{\"response\":\"failed\",\"info\":\"Permission denied.\"}",
			exchange(frame("{\"request\":\"queue.get\",\"type\":\"details\"}")).reply);
}

/* the buckets of the queue overview: a bound belongs to the lower bucket */
TEST(trapper_queue, buckets_and_order)
{
	struct
	{
		int delay;
		int bucket;
	}
	cases[] = {{6, 0}, {10, 0}, {11, 1}, {30, 1}, {31, 2}, {60, 2}, {61, 3}, {300, 3}, {301, 4}, {600, 4},
			{601, 5}, {100000, 5}};

	for (const auto &c : cases)
	{
		vrl_queue_stats_t stats = {};

		queue_stats_update(&stats, c.delay);

		int counts[] = {stats.delay5, stats.delay10, stats.delay30, stats.delay60, stats.delay300, stats.delay600};

		for (int i = 0; i < 6; i++)
			EXPECT_EQ(i == c.bucket ? 1 : 0, counts[i]) << "delay " << c.delay << " bucket " << i;
	}

	vrl_queue_item_t a = {1, 0, 0, 200}, b = {2, 0, 0, 100};
	const vrl_queue_item_t *pa = &a, *pb = &b;

	EXPECT_LT(0, queue_compare_by_nextcheck_asc(&pa, &pb));
	EXPECT_GT(0, queue_compare_by_nextcheck_asc(&pb, &pa));
}

/* the clock of a message against the reception stamp, and its use on records */
TEST(trapper_hist_clock, difference_and_correction)
{
	struct
	{
		const char *message;
		vrl_timespec_t received;
		int64_t diff_sec;
		int diff_ns;
	}
	diffs[] = {
		{"{\"clock\":100,\"ns\":900000000}", {105, 100000000}, 4, 200000000},
		{"{\"clock\":100}", {105, 100000000}, 5, 0},
		{"{\"ns\":5}", {105, 100000000}, 0, 0},
		{"{}", {105, 100000000}, 0, 0},
		{"{\"clock\":\"105\",\"ns\":\"100000000\"}", {105, 100000000}, 0, 0},
		/* nonsense from a peer is normalised, never overflowing */
		{"{\"clock\":100,\"ns\":-2500000000}", {105, 0}, 7, 500000000},
		{"{\"clock\":-99999999999999999999,\"ns\":99999999999999999999}", {105, 0}, 8589934688, 410065412},
	};

	for (const auto &d : diffs)
	{
		vrl_json_parse_t jp;
		int64_t sec;
		int ns;

		ASSERT_EQ(SUCCEED, vrl_json_open(d.message, &jp)) << d.message;
		get_hist_clock_diff(&jp, &d.received, &sec, &ns);
		EXPECT_EQ(d.diff_sec, sec) << d.message;
		EXPECT_LE(0, ns) << d.message;
		EXPECT_GT(1000000000, ns) << d.message;

		EXPECT_EQ(d.diff_ns, ns) << d.message;
	}

	struct
	{
		const char *record;
		int64_t diff_sec;
		int diff_ns;
		int result;
		int sec;
		int ns;
	}
	records[] = {
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":99,\"ns\":900000000}", 4, 200000000, SUCCEED, 104,
				100000000},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":99}", 4, 200000000, SUCCEED, 103, 200000000},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":99,\"ns\":0}", 0, 0, SUCCEED, 99, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":0}", 0, 0, SUCCEED, 0, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":2147483647}", 0, 0, SUCCEED, 2147483647, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":2147483648}", 0, 0, FAIL, 0, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":\"abc\"}", 0, 0, FAIL, 0, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":-1}", 0, 0, FAIL, 0, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":5,\"ns\":1000000000}", 0, 0, FAIL, 0, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":5,\"ns\":\"x\"}", 0, 0, FAIL, 0, 0},
		/* a correction that leaves the range of a time stamp is refused, not wrapped */
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":2147483000}", 1000, 0, FAIL, 0, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":10}", -11, 0, FAIL, 0, 0},
		{"{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\",\"clock\":2147483647,\"ns\":999999999}", 0, 1, FAIL, 0,
				0},
	};

	for (const auto &r : records)
	{
		vrl_json_parse_t jp;
		vrl_agent_value_t av;

		memset(&av, 0, sizeof(av));
		ASSERT_EQ(SUCCEED, vrl_json_open(r.record, &jp)) << r.record;
		EXPECT_EQ(r.result, parse_hist_record(&jp, r.diff_sec, r.diff_ns, &av)) << r.record;

		if (SUCCEED == r.result)
		{
			EXPECT_EQ(r.sec, av.ts.sec) << r.record;
			EXPECT_EQ(r.ns, av.ts.ns) << r.record;
		}

		clean_agent_values(&av, 1);
	}

	/* without "clock" the record gets the server's time, uncorrected */
	vrl_json_parse_t jp;
	vrl_agent_value_t av;
	time_t now = time(nullptr);

	memset(&av, 0, sizeof(av));
	ASSERT_EQ(SUCCEED, vrl_json_open("{\"host\":\"h\",\"key\":\"k\",\"value\":\"1\"}", &jp));
	ASSERT_EQ(SUCCEED, parse_hist_record(&jp, -3600, 5, &av));
	EXPECT_LE(now, av.ts.sec);
	EXPECT_GE(now + 2, av.ts.sec);
	clean_agent_values(&av, 1);
}

/* every field of a record, the meta-only rule and the name bounds */
TEST(trapper_hist_record, fields_and_rules)
{
	vrl_json_parse_t jp;
	vrl_agent_value_t av;

	memset(&av, 0, sizeof(av));
	ASSERT_EQ(SUCCEED, vrl_json_open("{\"host\":\"h1\",\"key\":\"log[/tmp/x]\",\"value\":\"line \\u00e9\","
			"\"lastlogsize\":\"120\",\"mtime\":7,\"timestamp\":8,\"source\":\"src\",\"severity\":3,"
			"\"eventid\":42,\"state\":0,\"clock\":1,\"ns\":2}", &jp));
	ASSERT_EQ(SUCCEED, parse_hist_record(&jp, 0, 0, &av));
	EXPECT_STREQ("h1", av.host);
	EXPECT_STREQ("log[/tmp/x]", av.key);
	EXPECT_STREQ("line \xc3\xa9", av.value);
	EXPECT_EQ(120u, av.lastlogsize);
	EXPECT_EQ(1, av.meta);
	EXPECT_EQ(7, av.mtime);
	EXPECT_EQ(8, av.timestamp);
	EXPECT_STREQ("src", av.source);
	EXPECT_EQ(3, av.severity);
	EXPECT_EQ(42, av.logeventid);
	EXPECT_EQ(0, av.state);
	clean_agent_values(&av, 1);

	struct
	{
		std::string record;
		int result;
	}
	cases[] = {
		/* a log position alone moves the position of a log item */
		{"{\"host\":\"h\",\"key\":\"k\",\"lastlogsize\":5}", SUCCEED},
		{"{\"host\":\"h\",\"key\":\"k\",\"lastlogsize\":\"abc\"}", SUCCEED},
		{"{\"host\":\"h\",\"key\":\"k\",\"lastlogsize\":5,\"state\":1}", FAIL},
		{"{\"host\":\"h\",\"key\":\"k\",\"state\":1,\"value\":\"error text\"}", SUCCEED},
		{"{\"host\":\"h\",\"key\":\"k\"}", FAIL},
		{"{\"host\":\"" + std::string(128, 'h') + "\",\"key\":\"k\",\"value\":\"1\"}", SUCCEED},
		{"{\"host\":\"" + std::string(129, 'h') + "\",\"key\":\"k\",\"value\":\"1\"}", FAIL},
		{"{\"host\":\"h\",\"key\":\"" + std::string(1020, 'k') + "\",\"value\":\"1\"}", SUCCEED},
		{"{\"host\":\"h\",\"key\":\"" + std::string(1021, 'k') + "\",\"value\":\"1\"}", FAIL},
	};

	for (const auto &c : cases)
	{
		memset(&av, 0, sizeof(av));
		ASSERT_EQ(SUCCEED, vrl_json_open(c.record.c_str(), &jp)) << c.record;
		EXPECT_EQ(c.result, parse_hist_record(&jp, 0, 0, &av)) << c.record;
		clean_agent_values(&av, 1);
	}

	/* a meta-only record has no value text and an invalid position reads as 0 */
	memset(&av, 0, sizeof(av));
	ASSERT_EQ(SUCCEED, vrl_json_open("{\"host\":\"h\",\"key\":\"k\",\"lastlogsize\":\"-1\"}", &jp));
	ASSERT_EQ(SUCCEED, parse_hist_record(&jp, 0, 0, &av));
	EXPECT_EQ(nullptr, av.value);
	EXPECT_EQ(0u, av.lastlogsize);
	EXPECT_EQ(1, av.meta);
	clean_agent_values(&av, 1);
}

TEST(trapper_calc_timestamp, format_letters_over_digits)
{
	struct tm tm = {};

	tm.tm_year = 2026 - 1900;
	tm.tm_mon = 1;
	tm.tm_mday = 27;
	tm.tm_hour = 10;
	tm.tm_min = 11;
	tm.tm_sec = 12;
	tm.tm_isdst = -1;

	const int expected = (int)mktime(&tm);

	tm.tm_sec = 0;
	const int expected_no_sec = (int)mktime(&tm);

	struct
	{
		const char *line;
		const char *format;
		int expected;
	}
	cases[] = {
		{"2026-02-27 10:11:12 text", "yyyy-MM-dd hh:mm:ss", expected},
		{"2026-02-27 10:11 text", "yyyy-MM-dd hh:mm", expected_no_sec},
		{"[2026/02/27 10.11.12]", "[yyyy/MM/dd hh.mm.ss]", expected},
		/* no digit under "m": the stamp stays */
		{"2026-02-27 10:xx:12", "yyyy-MM-dd hh:mm:ss", 77},
		{"", "yyyy-MM-dd hh:mm:ss", 77},
		{"2026-02-27 10:11:12", "", 77},
		/* a run of digits far longer than a date part cannot overflow */
		{"99999999999999999999999999999999-02-27 10:11:12",
				"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy-MM-dd hh:mm:ss", 77},
	};

	for (const auto &c : cases)
	{
		int ts = 77;

		calc_timestamp(c.line, &ts, c.format);
		EXPECT_EQ(c.expected, ts) << c.line << " / " << c.format;
	}
}

}  // namespace
