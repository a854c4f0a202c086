// The service-check dialogue rules (the line validators and the NTP answer checks) and the
// DNS record query: answers decoded from canned bytes (compressed names, every printed
// record type, broken answers), and whole queries through the resolver against a fake
// name server on a loopback address of its own (port 53 is fixed when a server is
// given, so the test needs root, as the test run has).
#include "collect/netservice.h"
#include "collect/sysinfo.h"
#include "collect/sysinfo_common.h"
#include "common/common.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// Three results are told apart: 0 accepts the greeting, 1 neither accepts nor refuses it, and -1
// refuses it. The FTP rows differ from the SMTP ones: "530 no" gives 1 there, while SMTP's "554
// no" gives -1.
TEST(netservice, validators)
{
	struct
	{
		int (*validate)(const char *);
		const char *line;
		int expected;
	}
	cases[] = {
		{validate_smtp, "220 ready", 0}, {validate_smtp, "220", 0}, {validate_smtp, "220-more", 1},
		{validate_smtp, "220x", -1}, {validate_smtp, "554 no", -1}, {validate_smtp, "", -1},
		{validate_ftp, "220 ready", 0}, {validate_ftp, "220-banner", 1}, {validate_ftp, "530 no", 1},
		{validate_pop, "+OK hi", 0}, {validate_pop, "-ERR", -1},
		{validate_nntp, "200 hi", 0}, {validate_nntp, "201 ro", 0}, {validate_nntp, "502", -1},
		{validate_imap, "* OK hi", 0}, {validate_imap, "* BYE", -1},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, c.validate(c.line)) << c.line;
}

/* an NTP server answer to the request time stamp 0x11223344.0x55667788 */
std::vector<unsigned char> ntp_answer(int version = 3, int mode = 4, int stratum = 2, bool zero_transmit = false)
{
	std::vector<unsigned char> p(48, 0);

	// The shift binds tighter than the OR, so version 3 and mode 4 (server) give 0x1c, with the
	// two leap bits on top left at zero.
	p[0] = (unsigned char)(version << 3 | mode);
	p[1] = (unsigned char)stratum;
	const unsigned char origin[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
	// Bytes 24 to 31 hold the origin time stamp in network byte order. A server copies the
	// client's transmit time there, which is how an answer is matched to its request.
	memcpy(&p[24], origin, 8);

	// The transmit time stamp fills bytes 40 to 47, so one byte that is not zero is enough to make
	// it count as set.
	if (!zero_transmit)
		p[40] = 0xe0;

	return p;
}

TEST(netservice, ntp_answers)
{
	const uint32_t sec = 0x11223344, frac = 0x55667788;
	std::vector<unsigned char> good = ntp_answer(), wrong_origin = ntp_answer(), longer = ntp_answer();

	// Only the lowest bit of the fraction changes (0x88 becomes 0x89), so the check must compare
	// all 64 bits of the origin, not just the seconds.
	wrong_origin[31] ^= 1;
	longer.push_back(0);

	EXPECT_EQ(SUCCEED, ntp_check_answer(good.data(), good.size(), sec, frac));
	// With the next case this pins the length to exactly 48 bytes: 47 and 49 both fail.
	EXPECT_EQ(FAIL, ntp_check_answer(good.data(), 47, sec, frac));
	EXPECT_EQ(FAIL, ntp_check_answer(longer.data(), longer.size(), sec, frac));
	EXPECT_EQ(FAIL, ntp_check_answer(wrong_origin.data(), 48, sec, frac));
	EXPECT_EQ(FAIL, ntp_check_answer(ntp_answer(4).data(), 48, sec, frac));
	// Mode 3 is a client's packet, so a request sent back unchanged is no answer.
	EXPECT_EQ(FAIL, ntp_check_answer(ntp_answer(3, 3).data(), 48, sec, frac));
	// Stratum 16 means an unsynchronized server; this case and the next fix the limit between 15
	// and 16.
	EXPECT_EQ(FAIL, ntp_check_answer(ntp_answer(3, 4, 16).data(), 48, sec, frac));
	EXPECT_EQ(SUCCEED, ntp_check_answer(ntp_answer(3, 4, 15).data(), 48, sec, frac));
	EXPECT_EQ(FAIL, ntp_check_answer(ntp_answer(3, 4, 2, true).data(), 48, sec, frac));
}

/* ---- DNS answers ---------------------------------------------------------------------- */

/* builds a DNS message: the header, the question and answer records */
class dns_message
{
public:
	std::vector<unsigned char> bytes;

	// The message ends after the question, and record() appends to it. The count in ancount is
	// written as given and never checked against the records added, which lets a test announce
	// more than it supplies.
	dns_message(int rcode, int ancount, const std::string &qname, int qtype)
	{
		// The fourth byte carries the response code in its low four bits: rcode 3 gives 0x83,
		// which is NXDOMAIN. The header announces one question and no authority or additional
		// records.
		const unsigned char header[12] = {0x12, 0x34, 0x81, (unsigned char)(0x80 | rcode), 0, 1, 0,
				(unsigned char)ancount, 0, 0, 0, 0};

		bytes.assign(header, header + 12);
		name(qname);
		u16(qtype);
		u16(1);
	}

	// Writes each label behind its length and closes with a zero byte: "a.test" becomes 1, 'a', 4,
	// "test", 0. An empty text gives the zero byte alone, the root name.
	void name(const std::string &text)
	{
		size_t from = 0;

		while (from < text.size())
		{
			size_t dot = text.find('.', from);
			std::string label = text.substr(from, std::string::npos == dot ? std::string::npos : dot - from);

			bytes.push_back((unsigned char)label.size());
			bytes.insert(bytes.end(), label.begin(), label.end());
			from = (std::string::npos == dot ? text.size() : dot + 1);
		}

		bytes.push_back(0);
	}

	/* a pointer to the name at an offset (compression) */
	void pointer(int offset)
	{
		// The two top bits mark a pointer and the other 14 hold the offset, which must stay below
		// 0x4000. Offset 12 gives c0 0c, and 4000 gives cf a0.
		bytes.push_back((unsigned char)(0xc0 | offset >> 8));
		bytes.push_back((unsigned char)offset);
	}

	void u16(int value)
	{
		bytes.push_back((unsigned char)(value >> 8));
		bytes.push_back((unsigned char)value);
	}

	/* a record owned by the question's name, with its data written by fill */
	template <typename F> void record(int type, F fill, int class_ = 1)
	{
		// The header is 12 bytes long, so offset 12 is where the question's name starts.
		pointer(12);
		u16(type);
		u16(class_);
		bytes.insert(bytes.end(), {0, 0, 0x0e, 0x10});
		// The data length is known only after fill has run, so two zero bytes hold its place and
		// are overwritten below. The place is kept as an index because fill may make the vector
		// move its storage.
		size_t len_at = bytes.size();
		u16(0);
		size_t start = bytes.size();
		fill(*this);
		size_t len = bytes.size() - start;
		bytes[len_at] = (unsigned char)(len >> 8);
		bytes[len_at + 1] = (unsigned char)len;
	}

	// Runs the decoder on the bytes built so far. A failure returns an empty string, so a test
	// that cares about the reason must pass ret or error; error becomes empty when the decoder set
	// no message.
	std::string text(int *ret = nullptr, std::string *error = nullptr) const
	{
		char out[2048];
		const char *err = nullptr;
		int rc = dns_answer_text(bytes.data(), bytes.size(), out, sizeof(out), &err);

		if (nullptr != ret)
			*ret = rc;
		if (nullptr != error)
			*error = (nullptr != err ? err : "");

		return SUCCEED == rc ? out : "";
	}
};

TEST(dns, srv_records_read_back_with_the_jabber_pattern)
{
	const std::string zone = "_xmpp-client._tcp.example.test";
	dns_message m(0, 2, zone, 33);

	m.record(33, [](dns_message &d) { d.u16(0); d.u16(5); d.u16(5222); d.name("xmpp.example.test"); });
	m.record(33, [](dns_message &d) { d.u16(10); d.u16(0); d.u16(5223); d.name("backup.example.test"); });

	std::string text = m.text();

	EXPECT_EQ(zone + " SRV      0 5 5222 xmpp.example.test\n" + zone + " SRV      10 0 5223 backup.example.test",
			text);

	/* each line parses with the medium's pattern */
	size_t nl = text.find('\n');
	int priority, weight, port;
	char target[256];

	// A blank in the format matches any run of blanks, so the padding after SRV does no harm. The
	// width 255 leaves room for the terminating zero in target.
	ASSERT_EQ(4, sscanf(text.substr(nl + 1).c_str(), "_xmpp-client._tcp.example.test SRV %d %d %d %255s", &priority,
			&weight, &port, target));
	EXPECT_EQ(10, priority);
	EXPECT_EQ(5223, port);
	EXPECT_STREQ("backup.example.test", target);
}

TEST(dns, record_types)
{
	struct
	{
		int type;
		void (*fill)(dns_message &);
		// The text expected after the type column. It is empty where the decoder prints no data:
		// the address record of class 3 and type 28, which also shows up as T_28 instead of a
		// name.
		const char *data;
		int class_;
	}
	cases[] = {
		{1, [](dns_message &d) { d.bytes.insert(d.bytes.end(), {192, 0, 2, 7}); }, " 192.0.2.7", 1},
		{1, [](dns_message &d) { d.bytes.insert(d.bytes.end(), {192, 0, 2, 7}); }, "", 3},
		{5, [](dns_message &d) { d.name("alias.example.test"); }, " alias.example.test", 1},
		{15, [](dns_message &d) { d.u16(10); d.pointer(12); }, " 10 example.test", 1},
		{16, [](dns_message &d) { d.bytes.insert(d.bytes.end(), {6, 'v', '=', 's', 'p', 'f', '1', 4, '-', 'a', 'l',
				'l'}); }, " \"v=spf1-all\"", 1},
		{28, [](dns_message &d) { d.bytes.insert(d.bytes.end(), 16, 1); }, "", 1},
		{10, [](dns_message &d) { d.bytes.insert(d.bytes.end(), 3, 0); }, " len:3", 1},
		{13, [](dns_message &d) { d.bytes.insert(d.bytes.end(), {3, 'x', '8', '6', 0}); }, " \"x86\"", 1},
		{6, [](dns_message &d) {
			d.name("ns.example.test");
			d.name("admin.example.test");
			// The five numbers of an SOA record are 0xfffffffe down to 0xfffffffa, and they are
			// expected as -2 to -6, so the decoder prints them as signed 32-bit values.
			for (int i = 0; i < 5; i++)
				d.bytes.insert(d.bytes.end(), {0xff, 0xff, 0xff, (unsigned char)(0xfe - i)});
		}, " ns.example.test admin.example.test -2 -3 -4 -5 -6", 1},
	};

	for (const auto &c : cases)
	{
		dns_message m(0, 1, "example.test", c.type);
		char type_name[16];

		m.record(c.type, c.fill, c.class_);

		std::string text = m.text();

		// Must stop the test here, since substr(20) below throws on a text shorter than 20
		// characters. The owner name is padded to 20 columns and the type, after a blank, to 8.
		ASSERT_GE(text.size(), 21u) << c.type;
		EXPECT_EQ("example.test        ", text.substr(0, 20));
		snprintf(type_name, sizeof(type_name), " %-8s",
				28 == c.type ? "T_28" : 1 == c.type ? "A" : 5 == c.type ? "CNAME" : 15 == c.type ? "MX" :
				16 == c.type ? "TXT" : 10 == c.type ? "NULL" : 13 == c.type ? "HINFO" : "SOA");
		EXPECT_EQ(std::string(type_name) + c.data, text.substr(20)) << c.type;
	}
}

TEST(dns, broken_answers)
{
	std::string error;
	int ret;

	/* NXDOMAIN, and an answer without records */
	dns_message(3, 0, "nowhere.test", 1).text(&ret, &error);
	EXPECT_EQ(FAIL, ret);
	EXPECT_EQ("Cannot perform DNS query.", error);
	// A response code of 0 with no records is reported with the same message as NXDOMAIN.
	dns_message(0, 0, "nowhere.test", 1).text(&ret, &error);
	EXPECT_EQ("Cannot perform DNS query.", error);

	/* a compression pointer that points at itself, and one past the end */
	dns_message loop(0, 1, "example.test", 5);
	// The size is read inside fill, just before the pointer is written, so it is the pointer's own
	// offset. A decoder that followed it without a limit would never end.
	loop.record(5, [](dns_message &d) { d.pointer((int)d.bytes.size()); });
	loop.text(&ret, &error);
	EXPECT_EQ(FAIL, ret);
	EXPECT_EQ("Cannot decode DNS response.", error);

	dns_message past(0, 1, "example.test", 5);
	past.record(5, [](dns_message &d) { d.pointer(4000); });
	past.text(&ret, &error);
	EXPECT_EQ("Cannot decode DNS response.", error);

	/* a record whose data runs past the received bytes */
	dns_message cut(0, 1, "example.test", 1);
	cut.record(1, [](dns_message &d) { d.bytes.insert(d.bytes.end(), {192, 0, 2, 7}); });
	// Two of the four address bytes go, while the length field still says 4.
	cut.bytes.pop_back();
	cut.bytes.pop_back();
	cut.text(&ret, &error);
	EXPECT_EQ("Cannot decode DNS response.", error);

	/* a WKS record too short for its address and protocol */
	dns_message wks(0, 1, "example.test", 11);
	wks.record(11, [](dns_message &d) { d.bytes.insert(d.bytes.end(), {192, 0, 2, 7}); });
	wks.text(&ret, &error);
	EXPECT_EQ("Cannot decode DNS response.", error);

	/* more records announced than the answer holds: those there are printed */
	dns_message fewer(0, 3, "example.test", 5);
	// One record of the three announced is present; running out of bytes at a record's start is no
	// error once something was printed.
	fewer.record(5, [](dns_message &d) { d.name("a.test"); });
	EXPECT_EQ("example.test         CNAME    a.test", fewer.text(&ret));
	EXPECT_EQ(SUCCEED, ret);
}

/* ---- whole queries against a fake name server ----------------------------------------- */

class dns_server : public testing::Test
{
protected:
	// Stays -1 until start() forks. TearDown signals only a positive value, because kill() with -1
	// would reach every process the user may signal.
	pid_t child = -1;
	std::string address;

	/* answers every query with the message the answer function builds from it */
	template <typename F> void start(F answer)
	{
		std::mt19937 rnd(std::random_device{}());
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		struct sockaddr_in sa;

		ASSERT_NE(-1, fd);

		/* a loopback address of this test's own: nobody else listens on its port 53 */
		for (int i = 0; i < 100; i++)
		{
			memset(&sa, 0, sizeof(sa));
			sa.sin_family = AF_INET;
			sa.sin_port = htons(53);
			sa.sin_addr.s_addr = htonl(0x7f000000u | (rnd() % 0xfffe + 0x100) << 8 | (rnd() % 250 + 2));

			if (0 == bind(fd, (struct sockaddr *)&sa, sizeof(sa)))
				break;

			// A zero address marks a failed bind, so after the loop any other value means the
			// socket is bound.
			sa.sin_addr.s_addr = 0;
		}

		ASSERT_NE(0u, sa.sin_addr.s_addr) << "no loopback address with a free port 53 (the test needs root)";

		char text[INET_ADDRSTRLEN];
		address = inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text));

		// The socket is bound before the fork, so a query sent before the child first reads waits
		// in the socket's queue. The child never leaves its loop; TearDown has to kill it.
		if (0 == (child = fork()))
		{
			unsigned char query[512];

			for (;;)
			{
				struct sockaddr_in peer;
				socklen_t len = sizeof(peer);
				ssize_t n = recvfrom(fd, query, sizeof(query), 0, (struct sockaddr *)&peer, &len);

				// Skips receive errors (-1) and anything shorter than a DNS header. The answer
				// functions may therefore index the first 12 bytes without a check.
				if (12 > n)
					continue;

				std::vector<unsigned char> reply = answer(std::vector<unsigned char>(query, query + n));

				if (!reply.empty())
					sendto(fd, reply.data(), reply.size(), 0, (struct sockaddr *)&peer, len);
			}
		}

		// Closes only the parent's copy; the child's copy keeps the port open.
		close(fd);
	}

	void TearDown() override
	{
		if (0 < child)
		{
			kill(child, SIGKILL);
			// Reaps the killed child so that no zombie is left for the next test.
			waitpid(child, nullptr, 0);
		}
	}

	// Returns whatever the item produced as one string: its text, its number in decimal, or else
	// its error message. The copy is taken before free_result() releases the result.
	static std::string query(const std::string &key, int *ret)
	{
		vrl_result_t result;
		std::string out;

		*ret = process(key.c_str(), 0, &result);

		if (ISSET_TEXT(&result))
			out = result.text;
		else if (ISSET_UI64(&result))
			out = std::to_string(result.ui64);
		else if (ISSET_MSG(&result))
			out = result.msg;

		free_result(&result);

		return out;
	}
};

/* the answer to a query: its id and question, then one A record or NXDOMAIN */
std::vector<unsigned char> answer_a(const std::vector<unsigned char> &q)
{
	std::vector<unsigned char> a(q);
	// Labels are stored as plain characters, so the word can be searched for in the raw packet
	// without decoding the name.
	bool nx = (std::string::npos != std::string(q.begin(), q.end()).find("nowhere"));

	a[2] = 0x81;
	a[3] = (unsigned char)(0x80 | (nx ? 3 : 0));
	a[7] = (nx ? 0 : 1);

	// The record is a pointer to the question's name, type A, class IN, a lifetime of 60 seconds
	// and four address bytes. Appending it is right only while the query holds nothing after its
	// question.
	if (!nx)
		a.insert(a.end(), {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 9});

	return a;
}

TEST_F(dns_server, queries)
{
	int ret;

	init_metrics();
	start(answer_a);

	EXPECT_EQ("www.vorlan.test      A        192.0.2.9", query("net.dns.record[" + address + ",www.vorlan.test,a]", &ret));
	EXPECT_EQ(SUCCEED, ret);
	EXPECT_EQ("1", query("net.dns[" + address + ",www.vorlan.test,A,1,1]", &ret));
	// A failed lookup is a valid value of 0 for net.dns, whereas net.dns.record below turns the
	// same answer into NOTSUPPORTED with a message.
	EXPECT_EQ("0", query("net.dns[" + address + ",nowhere.test]", &ret));
	EXPECT_EQ(SUCCEED, ret);
	EXPECT_EQ("Cannot perform DNS query.", query("net.dns.record[" + address + ",nowhere.test,A]", &ret));
	EXPECT_EQ(NOTSUPPORTED, ret);

	/* the parameters */
	struct
	{
		const char *params;
		const char *message;
	}
	// No row names the fake server, as each must be refused for its parameters. The rows build on
	// each other: 1 passes as the fourth parameter in the row after the one where 0 fails.
	cases[] = {
		{",www.vorlan.test,AAAA", "Invalid third parameter."},
		{"localhost,www.vorlan.test,A", "Invalid IP address."},
		{",www.vorlan.test,A,0", "Invalid fourth parameter."},
		{",www.vorlan.test,A,1,x", "Invalid fifth parameter."},
		{",www.vorlan.test,A,1,1,sctp", "Invalid sixth parameter."},
		{",www.vorlan.test,A,1,1,udp,7", "Too many parameters."},
	};

	for (const auto &c : cases)
	{
		EXPECT_EQ(c.message, query(std::string("net.dns.record[") + c.params + "]", &ret)) << c.params;
		EXPECT_EQ(NOTSUPPORTED, ret);
	}

	free_metrics();
}

/* a name server that never answers: the short key gives 0, the full one its message */
TEST_F(dns_server, silent_server)
{
	int ret;

	init_metrics();
	// An empty reply is not sent, yet the port stays open. The client thus meets silence rather
	// than a port-unreachable error and ends only when it gives up by itself.
	start([](const std::vector<unsigned char> &) { return std::vector<unsigned char>(); });

	EXPECT_EQ("0", query("net.dns[" + address + ",www.vorlan.test,A,1,1]", &ret));
	EXPECT_EQ("Cannot perform DNS query.", query("net.dns.record[" + address + ",www.vorlan.test,A,1,1]", &ret));

	free_metrics();
}

}
