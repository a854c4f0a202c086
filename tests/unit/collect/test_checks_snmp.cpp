// SNMP GET requests, walks, dynamic indexes and discovery against the scripted agent of
// the tests (tests/e2e/peers/snmp_agent.py, run by each test on a free UDP port of
// loopback with a scenario file of its own): the splitting of requests a device cannot
// answer with the size figures it yields, noSuchName of SNMPv1, answers that do not fit
// the request, every received type's conversion, the walk's ends, the index cache and
// the discovery data.  The agent logs every request it got, which the tests read back.
#include "collect/checks_snmp.h"
#include "collect/checks_snmp_local.h"
#include "collect/collect_local.h"
#include "common/common.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{

/* the scripted agent in a child process; its scenario is rewritten by set() */
class scripted_agent
{
public:
	// Starts the agent and blocks until it has printed its port. When the pipe cannot be made or
	// no port line arrives, port stays 0.
	explicit scripted_agent(const std::string &scenario)
	{
		// mkdtemp() writes the chosen name over the X characters, so this has to be a writable
		// array and not a string literal.
		char dir_template[] = "/tmp/vrl-snmp-XXXXXX";

		dir = mkdtemp(dir_template);
		scenario_path = dir + "/scenario.json";
		log_path = dir + "/requests.log";
		set(scenario);

		int fds[2];

		if (0 != pipe(fds))
			return;

		// The scenario file is written before the fork, so the agent finds it from its first read
		// on.
		if (0 == (pid = fork()))
		{
			// The agent's standard output becomes the pipe, through which the parent learns the
			// port.
			dup2(fds[1], 1);
			close(fds[0]);
			execl("/usr/bin/python3", "python3", VRL_SOURCE_DIR "/tests/e2e/peers/snmp_agent.py",
					scenario_path.c_str(), "--log", log_path.c_str(), (char *)nullptr);
			// Reached only if execl() fails. _exit() ends the child without flushing stdio buffers
			// or running exit handlers it inherited from the test program.
			_exit(127);
		}

		// The parent has to drop its own write end, or a child that dies early would never produce
		// end of file and the fgets() below would wait for ever.
		close(fds[1]);

		FILE *f = fdopen(fds[0], "r");
		char line[64] = "";

		// Waits for the first output line, for example "port 40123", which sets port to 40123. End
		// of file leaves line empty and port unchanged.
		if (nullptr != fgets(line, sizeof(line), f))
			sscanf(line, "port %hu", &port);

		// Closes fds[0] too, since the stream took over the descriptor.
		fclose(f);
	}

	~scripted_agent()
	{
		// pid is still -1 when the constructor returned early or fork() failed, and kill() with -1
		// would signal every process the user may signal.
		if (0 < pid)
		{
			kill(pid, SIGTERM);
			// Waiting avoids a zombie and makes sure the agent has stopped using its files before
			// they are removed.
			waitpid(pid, nullptr, 0);
		}

		std::remove(scenario_path.c_str());
		std::remove(log_path.c_str());
		// rmdir() only removes an empty directory, so both files have to go first.
		rmdir(dir.c_str());
	}

	/* a new scenario: the agent reads it at its next request */
	void set(const std::string &scenario)
	{
		// The text goes to a second file that is renamed over the scenario. The rename replaces it
		// in one step, so an agent reading at that moment sees the old or the new scenario, never
		// half of one.
		std::string tmp = scenario_path + ".tmp";

		// The temporary stream is destroyed at the end of this statement, which flushes and closes
		// the file before the rename.
		std::ofstream(tmp) << scenario;
		std::rename(tmp.c_str(), scenario_path.c_str());
	}

	/* the requests so far as "get:3", "getbulk:1" (type and number of variables), and forgets them */
	std::vector<std::string> requests()
	{
		std::vector<std::string> out;
		std::ifstream in(log_path);
		std::string line;

		while (std::getline(in, line))
		{
			// 8 and 5 are the lengths of the two search texts, so p and n point just behind them.
			// A log line holding "pdu": "getbulk" and "n": 1 becomes "getbulk:1"; atoi() stops at
			// the first character that is no digit.
			size_t p = line.find("\"pdu\": \"") + 8, n = line.find("\"n\": ") + 5;

			out.push_back(line.substr(p, line.find('"', p) - p) + ":" + std::to_string(atoi(line.c_str() + n)));
		}

		// Emptying the log lets a test compare one phase at a time: the next call returns only
		// what was asked after this one.
		std::ofstream(log_path, std::ios::trunc);

		return out;
	}

	unsigned short port = 0;

private:
	pid_t pid = -1;
	std::string dir, scenario_path, log_path;
};

/* an SNMP item copy as a poller prepares it, its texts owned by the record */
struct snmp_item
{
	vrl_dc_item_t item;

	snmp_item(unsigned char type, const std::string &snmp_oid, unsigned char value_type, unsigned short port,
			const char *community = "public")
	{
		// Fields not set below, such as the SNMPv3 level and protocols, stay zero.
		memset(&item, 0, sizeof(item));
		item.itemid = 1;
		item.type = type;
		item.value_type = value_type;
		item.data_type = VRL_DATA_TYPE_DECIMAL;
		vrl_strlcpy(item.host.host, "snmp-host", sizeof(item.host.host));
		vrl_strlcpy(item.interface.ip_orig, "127.0.0.1", sizeof(item.interface.ip_orig));
		// addr points into this same record. A plain copy of item therefore still refers to the
		// original's address buffer and strings, and the snmp_item has to outlive such copies.
		item.interface.addr = item.interface.ip_orig;
		item.interface.port = port;
		item.interface.useip = 1;
		item.interface.interfaceid = 1;
		item.snmp_oid = vrl_strdup(nullptr, snmp_oid.c_str());
		item.snmp_community = vrl_strdup(nullptr, community);
		item.snmpv3_securityname = vrl_strdup(nullptr, "");
		item.snmpv3_authpassphrase = vrl_strdup(nullptr, "");
		item.snmpv3_privpassphrase = vrl_strdup(nullptr, "");
		item.snmpv3_contextname = vrl_strdup(nullptr, "");
	}

	// A copied record would free the same strings a second time in its destructor.
	snmp_item(const snmp_item &) = delete;

	~snmp_item()
	{
		vrl_free(item.snmp_oid);
		vrl_free(item.snmp_community);
		vrl_free(item.snmpv3_securityname);
		vrl_free(item.snmpv3_authpassphrase);
		vrl_free(item.snmpv3_privpassphrase);
		vrl_free(item.snmpv3_contextname);
	}
};

/* the value of a result as text, or "error: " and its message */
std::string result_text(vrl_result_t *result)
{
	// The message is looked at first, so a result that carries one reads as an error whatever else
	// is set.
	if (ISSET_MSG(result))
		return std::string("error: ") + result->msg;

	if (ISSET_TEXT(result))
		return result->text;

	if (ISSET_STR(result))
		return result->str;

	if (ISSET_UI64(result))
		return std::to_string(result->ui64);

	if (ISSET_DBL(result))
	{
		// Four decimals give the tests a fixed text to compare: -5 reads "-5.0000" and 1.5 reads
		// "1.5000".
		char buffer[64];

		vrl_snprintf(buffer, sizeof(buffer), "%.4f", result->dbl);
		return buffer;
	}

	return "(none)";
}

/* a MIB row of a scenario */
std::string row(const std::string &oid, const std::string &type, const std::string &value)
{
	// The value is inserted as raw JSON, so the caller quotes strings itself: 7 is passed as "7",
	// but eth0 as "\"eth0\"".
	return "[\"" + oid + "\",\"" + type + "\"," + value + "]";
}

// Builds the JSON text of a scenario. extra holds further raw members placed after the MIB, so one
// row and "max_vars":4 give {"mib":[row],"max_vars":4}. An empty extra adds no comma.
std::string scenario(const std::vector<std::string> &rows, const std::string &extra = "")
{
	std::string text = "{\"mib\":[";

	for (size_t i = 0; i < rows.size(); i++)
		text += (0 == i ? "" : ",") + rows[i];

	return text + "]" + (extra.empty() ? "" : "," + extra) + "}";
}

/* ten integer rows .1.3.6.1.4.1.99.1.1 to .10 of values 101 to 110 */
std::vector<std::string> ten_rows()
{
	std::vector<std::string> rows;

	for (int i = 1; i <= 10; i++)
		rows.push_back(row(".1.3.6.1.4.1.99.1." + std::to_string(i), "int", std::to_string(100 + i)));

	return rows;
}

// Base of the SNMP tests: it prepares the library once for the suite and offers a batch, which
// holds the parallel arrays the processing functions take.
class checks_snmp : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// A small timeout keeps the scenarios with unanswered requests short.
		CONFIG_TIMEOUT = 1;
		vrl_init_snmp();
	}

	/* the library stays set up for the whole program, as in a poller */
	static void TearDownTestSuite()
	{
		// The index cache belongs to the process and not to a test, so it is emptied once the
		// suite is done.
		cache_clear_snmp_index();
	}

public:
	/* a batch of items with the given OIDs on the agent, and its GET at level 0 */
	struct batch
	{
		// Owns the strings that the plain records in copies point to. The unique_ptr keeps each
		// snmp_item at its address while the vector grows, which the addr pointer inside it
		// depends on.
		std::vector<std::unique_ptr<snmp_item>> items;
		std::vector<vrl_dc_item_t> copies;
		std::vector<vrl_result_t> results;
		std::vector<int> codes;
		// VRL_SNMP_MIN_FAIL_NONE means that no request size has failed yet, and it stays so when
		// the whole batch is answered at once.
		int ret = FAIL, max_succeed = 0, min_fail = VRL_SNMP_MIN_FAIL_NONE;
		char error[MAX_STRING_LEN] = "";

		batch(unsigned char type, const std::vector<std::string> &oids, unsigned short port,
				unsigned char value_type = VRL_VALUE_TYPE_UINT)
		{
			for (const auto &oid : oids)
			{
				items.push_back(std::make_unique<snmp_item>(type, oid, value_type, port));
				copies.push_back(items.back()->item);
			}

			results.resize(oids.size());
			// SUCCEED marks an item as still to be checked; processing replaces it with the item's
			// own error code.
			codes.assign(oids.size(), SUCCEED);

			for (auto &r : results)
				init_result(&r);
		}

		~batch()
		{
			for (auto &r : results)
				free_result(&r);
		}

		/* standard processing in one session, as get_values_snmp does it */
		void get()
		{
			// The first item's connection data opens the session for the whole batch, which works
			// because the constructor gives all items the same port, type and community.
			vrl_snmp_sess_t *ss = vrl_snmp_open_session(&copies[0], error, sizeof(error));

			// A failed assertion leaves only get(), so the caller goes on with ret still FAIL and
			// its own checks report that.
			ASSERT_NE(nullptr, ss) << error;
			ret = vrl_snmp_process_standard(ss, copies.data(), results.data(), codes.data(), (int)copies.size(),
					error, sizeof(error), &max_succeed, &min_fail);
			vrl_snmp_close_session(ss);
		}

		std::string value(size_t i)
		{
			return result_text(&results[i]);
		}
	};

protected:
	static std::vector<std::string> ten_oids()
	{
		std::vector<std::string> oids;

		for (int i = 1; i <= 10; i++)
			oids.push_back(".1.3.6.1.4.1.99.1." + std::to_string(i));

		return oids;
	}
};

// With a limit of 4, the request for 10 fails and is halved. 5 fails as well and drops straight to
// single variables. The second half is again tried as 5 before it is split, which gives 1 + (1 +
// 5) + (1 + 5) = 13 requests.
const std::vector<std::string> SPLIT_REQUESTS = {"get:10", "get:5", "get:1", "get:1", "get:1", "get:1", "get:1",
		"get:5", "get:1", "get:1", "get:1", "get:1", "get:1"};

TEST_F(checks_snmp, split_on_timeout_and_too_big)
{
	/* a device that cannot answer more than 4 variables: 10, 5, five single ones, the
	 * other 5 and five single ones; every value arrives */
	for (const char *over : {"timeout", "toobig"})
	{
		scripted_agent agent(scenario(ten_rows(), std::string("\"max_vars\":4,\"over\":\"") + over + "\""));
		batch b(VRL_ITEM_TYPE_SNMPV2C, ten_oids(), agent.port);

		b.get();

		EXPECT_EQ(SUCCEED, b.ret) << over << ": " << b.error;
		EXPECT_EQ(SPLIT_REQUESTS, agent.requests()) << over;
		// 5 is the smallest size that failed and 1 the largest that was answered. Sizes 2 to 4
		// would have worked but are not tried on the way down.
		EXPECT_EQ(5, b.min_fail) << over;
		EXPECT_EQ(1, b.max_succeed) << over;

		for (size_t i = 0; i < 10; i++)
		{
			EXPECT_EQ(SUCCEED, b.codes[i]) << over;
			EXPECT_EQ(std::to_string(101 + i), b.value(i)) << over;
		}
	}
}

TEST_F(checks_snmp, whole_batch_and_interface_names)
{
	scripted_agent agent(scenario({row(".1.3.6.1.2.1.2.2.1.10.3", "counter", "7"),
			row(".1.3.6.1.2.1.2.2.1.2.3", "str", "\"eth0\"")}));
	// Both items are of type string, so the counter 7 is also stored as text. The symbolic names
	// have to be translated to reach the numeric rows of the scenario.
	batch b(VRL_ITEM_TYPE_SNMPV2C, {"ifInOctets.3", "ifDescr.3"}, agent.port, VRL_VALUE_TYPE_STR);

	b.get();

	EXPECT_EQ(SUCCEED, b.ret);
	EXPECT_EQ(std::vector<std::string>{"get:2"}, agent.requests());
	EXPECT_EQ("7", b.value(0));
	EXPECT_EQ("eth0", b.value(1));
	// Both variables came back in a single answer, so 2 is recorded as a size that works and no
	// failing size is noted.
	EXPECT_EQ(2, b.max_succeed);
	EXPECT_EQ(VRL_SNMP_MIN_FAIL_NONE, b.min_fail);

	char translated[ITEM_SNMP_OID_LEN_MAX];

	// A bare interface name at the start is replaced by its numeric OID and keeps the index; a
	// name qualified with its module is left as it is.
	vrl_snmp_translate(translated, "ifInOctets.3", sizeof(translated));
	EXPECT_STREQ(".1.3.6.1.2.1.2.2.1.10.3", translated);
	vrl_snmp_translate(translated, "IF-MIB::ifInOctets.3", sizeof(translated));
	EXPECT_STREQ("IF-MIB::ifInOctets.3", translated);
}

TEST_F(checks_snmp, v1_no_such_name_asks_the_others_again)
{
	// Row 2 is missing on purpose. An SNMPv1 answer can only refuse the request as a whole and
	// point at the offending variable, so that one is dropped and the remaining two are asked
	// again.
	scripted_agent agent(scenario({row(".1.3.6.1.4.1.99.1.1", "int", "1"), row(".1.3.6.1.4.1.99.1.3", "int", "3")}));
	batch b(VRL_ITEM_TYPE_SNMPV1, {".1.3.6.1.4.1.99.1.1", ".1.3.6.1.4.1.99.1.2", ".1.3.6.1.4.1.99.1.3"}, agent.port);

	b.get();

	EXPECT_EQ(SUCCEED, b.ret);
	EXPECT_EQ((std::vector<std::string>{"get:3", "get:2"}), agent.requests());
	EXPECT_EQ("1", b.value(0));
	EXPECT_EQ(NOTSUPPORTED, b.codes[1]);
	EXPECT_EQ("error: SNMP error: (noSuchName) There is no such variable name in this MIB.", b.value(1));
	EXPECT_EQ("3", b.value(2));

	/* with SNMPv2c the same answer ends the whole request */
	batch v2(VRL_ITEM_TYPE_SNMPV2C, {".1.3.6.1.4.1.99.1.2"}, agent.port);

	v2.get();
	// Here the missing object is reported inside the answer as that variable's own value, so the
	// call succeeds and only this result carries the message.
	EXPECT_EQ(SUCCEED, v2.ret);
	EXPECT_EQ("error: No Such Object available on this agent at this OID", v2.value(0));
}

TEST_F(checks_snmp, answers_that_do_not_fit_the_request)
{
	struct
	{
		const char *mode;
		size_t items;
		int ret;
		const char *error;
		std::vector<std::string> requests;
	}
	// For "few" with two items the pair is split, then the first single request fails in the same
	// way and ends the processing. The second item is never asked, hence get:2 and get:1.
	cases[] = {
		/* a single variable under another name is accepted; in a larger request it splits */
		{"mismatch", 1, SUCCEED, "", {"get:1"}},
		{"mismatch", 2, SUCCEED, "", {"get:2", "get:1", "get:1"}},
		{"few", 1, NOTSUPPORTED, "Invalid SNMP response: too few variable bindings.", {"get:1"}},
		{"few", 2, NOTSUPPORTED, "Invalid SNMP response: too few variable bindings.", {"get:2", "get:1"}},
		{"many", 1, NOTSUPPORTED, "Invalid SNMP response: too many variable bindings.", {"get:1"}},
		{"empty", 1, NOTSUPPORTED, "Invalid SNMP response: too few variable bindings.", {"get:1"}},
	};

	for (const auto &c : cases)
	{
		scripted_agent agent(scenario(ten_rows(), std::string("\"mode\":\"") + c.mode + "\""));
		// Takes the first c.items of the ten OIDs, so the first value is 101 in each successful
		// case.
		std::vector<std::string> all = ten_oids(), oids(all.begin(), all.begin() + (long)c.items);
		batch b(VRL_ITEM_TYPE_SNMPV2C, oids, agent.port);

		b.get();

		EXPECT_EQ(c.ret, b.ret) << c.mode << c.items;
		EXPECT_EQ(c.requests, agent.requests()) << c.mode << c.items;

		if (SUCCEED == c.ret)
			EXPECT_EQ("101", b.value(0)) << c.mode;
		else
			EXPECT_STREQ(c.error, b.error) << c.mode;
	}
}

TEST_F(checks_snmp, devices_that_do_not_answer)
{
	/* silence, garbage and another request id: the request is lost; a single variable is
	 * asked twice, a larger request once and then split */
	for (const char *mode : {"silent", "garbage", "reqid"})
	{
		scripted_agent agent(scenario(ten_rows(), std::string("\"mode\":\"") + mode + "\""));
		batch one(VRL_ITEM_TYPE_SNMPV2C, {".1.3.6.1.4.1.99.1.1"}, agent.port);

		one.get();

		// A lost request is reported through the return value and not through the code of an item.
		EXPECT_EQ(NETWORK_ERROR, one.ret) << mode;
		EXPECT_EQ("Timeout while connecting to \"127.0.0.1:" + std::to_string(agent.port) + "\".",
				std::string(one.error)) << mode;
		EXPECT_EQ((std::vector<std::string>{"get:1", "get:1"}), agent.requests()) << mode;
	}

	scripted_agent agent(scenario(ten_rows(), "\"mode\":\"silent\""));
	batch two(VRL_ITEM_TYPE_SNMPV2C, {".1.3.6.1.4.1.99.1.1", ".1.3.6.1.4.1.99.1.2"}, agent.port);

	two.get();
	EXPECT_EQ(NETWORK_ERROR, two.ret);
	EXPECT_EQ((std::vector<std::string>{"get:2", "get:1"}), agent.requests());
	// min_fail keeps the size of the lost pair. The single request that failed afterwards does not
	// lower it to 1, and the second item is no longer asked.
	EXPECT_EQ(2, two.min_fail);
}

TEST_F(checks_snmp, conversion_of_every_received_type)
{
	// data_type has a default, so the rows below name it only when they need something other than
	// decimal. The "error: " prefix of expected also decides which item code is checked.
	struct
	{
		const char *type;
		const char *value;
		unsigned char value_type;
		const char *expected;
		unsigned char data_type = VRL_DATA_TYPE_DECIMAL;
	}
	// Some values show their origin: hex 01ff is 1 * 256 + 255 = 511, 4294967301 is 2^32 + 5 and
	// needs both halves of the counter, and the raw type 69 is 0x45 in the message.
	cases[] = {
		{"int", "-5", VRL_VALUE_TYPE_FLOAT, "-5.0000"},
		{"int", "2147483647", VRL_VALUE_TYPE_UINT, "2147483647"},
		{"str", "\"text value\"", VRL_VALUE_TYPE_STR, "text value"},
		/* bytes the printer does not show as text come as hexadecimal pairs */
		{"hex", "\"01ff7f\"", VRL_VALUE_TYPE_STR, "01 FF 7F "},
		{"hex", "\"01ff\"", VRL_VALUE_TYPE_UINT, "511", VRL_DATA_TYPE_HEXADECIMAL},
		{"oid", "\".1.3.6.1.4.1.99\"", VRL_VALUE_TYPE_STR, "iso.3.6.1.4.1.99"},
		{"ip", "\"10.1.2.3\"", VRL_VALUE_TYPE_STR, "10.1.2.3"},
		{"counter", "4294967295", VRL_VALUE_TYPE_UINT, "4294967295"},
		{"gauge", "12", VRL_VALUE_TYPE_UINT, "12"},
		{"ticks", "360000", VRL_VALUE_TYPE_UINT, "360000"},
		{"uint32", "9", VRL_VALUE_TYPE_UINT, "9"},
		/* high 1, low 5 */
		{"counter64", "4294967301", VRL_VALUE_TYPE_UINT, "4294967301"},
		{"opaque_counter64", "18446744073709551615", VRL_VALUE_TYPE_UINT, "18446744073709551615"},
		{"opaque_u64", "1099511627779", VRL_VALUE_TYPE_UINT, "1099511627779"},
		/* beyond 32 bits, both signs, whole */
		{"opaque_i64", "-5000000000", VRL_VALUE_TYPE_STR, "-5000000000"},
		{"opaque_i64", "6000000000", VRL_VALUE_TYPE_UINT, "6000000000"},
		{"opaque_float", "1.5", VRL_VALUE_TYPE_FLOAT, "1.5000"},
		{"opaque_double", "-2.25", VRL_VALUE_TYPE_FLOAT, "-2.2500"},
		{"nosuchobject", "0", VRL_VALUE_TYPE_UINT, "error: No Such Object available on this agent at this OID"},
		{"nosuchinstance", "0", VRL_VALUE_TYPE_UINT, "error: No Such Instance currently exists at this OID"},
		{"endofmibview", "0", VRL_VALUE_TYPE_UINT,
				"error: No more variables left in this MIB View (it is past the end of the MIB tree)"},
		{"raw", "[69,\"0a0b\"]", VRL_VALUE_TYPE_STR, "error: Value has unknown type 0x45"},
		{"str", "\"abc\"", VRL_VALUE_TYPE_UINT, "error: Received value [abc] is not suitable for value type"
				" [Numeric (unsigned)] and data type [Decimal]"},
	};
	std::vector<std::string> rows, oids;

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
	{
		// Each case gets a row of its own, numbered from 1, so all of them travel in one batch and
		// a bad value is seen not to disturb its neighbours.
		std::string oid = ".1.3.6.1.4.1.99.2." + std::to_string(i + 1);

		rows.push_back(row(oid, cases[i].type, cases[i].value));
		oids.push_back(oid);
	}

	scripted_agent agent(scenario(rows));
	batch b(VRL_ITEM_TYPE_SNMPV2C, oids, agent.port);

	for (size_t i = 0; i < oids.size(); i++)
	{
		// The batch gives all items one value type. The processing reads copies, so the types of
		// each case are set there, before get().
		b.copies[i].value_type = cases[i].value_type;
		b.copies[i].data_type = cases[i].data_type;
	}

	b.get();

	EXPECT_EQ(SUCCEED, b.ret) << b.error;

	for (size_t i = 0; i < oids.size(); i++)
	{
		EXPECT_EQ(cases[i].expected, b.value(i)) << cases[i].type << " " << cases[i].value;
		// 7 is the length of "error: ", so just the prefix is compared: a case that expects an
		// error must also be marked NOTSUPPORTED.
		EXPECT_EQ(0 == strncmp(cases[i].expected, "error: ", 7) ? NOTSUPPORTED : SUCCEED, b.codes[i])
				<< cases[i].type;
	}
}

TEST_F(checks_snmp, item_errors_and_session_errors)
{
	scripted_agent agent(scenario(ten_rows()));
	// The second and third items are rejected before anything is sent, so the GET holds two
	// variables. Their answers still have to land at positions 0 and 3 of the batch.
	batch b(VRL_ITEM_TYPE_SNMPV2C, {".1.3.6.1.4.1.99.1.1", "ifInOctets[index,ifDescr,eth0]", "not an oid",
			".1.3.6.1.4.1.99.1.2"}, agent.port);

	b.get();

	EXPECT_EQ(SUCCEED, b.ret);
	EXPECT_EQ(std::vector<std::string>{"get:2"}, agent.requests());
	EXPECT_EQ("101", b.value(0));
	EXPECT_EQ(CONFIG_ERROR, b.codes[1]);
	EXPECT_EQ("error: OID \"ifInOctets[index,ifDescr,eth0]\" contains unsupported parameters.", b.value(1));
	EXPECT_EQ(CONFIG_ERROR, b.codes[2]);
	EXPECT_EQ("error: snmp_parse_oid(): cannot parse OID \"not an oid\".", b.value(2));
	EXPECT_EQ("102", b.value(3));

	/* a session that cannot be opened fails every item still to be checked */
	struct
	{
		unsigned char level, auth, priv;
		const char *error;
	}
	// The rows fail at successive steps. The first stops at the authentication protocol, the
	// second passes it with a pass phrase and stops at the privacy protocol, and the third has a
	// known protocol but an empty pass phrase, so no key can be made.
	v3[] = {
		{1, 2, 0, "Unsupported authentication protocol [2]"},
		{2, 1, 7, "Unsupported privacy protocol [7]"},
		{1, 0, 0, "Error generating Ku from authentication pass phrase"},
	};

	for (const auto &c : v3)
	{
		snmp_item i1(VRL_ITEM_TYPE_SNMPV3, ".1.3.6.1.4.1.99.1.1", VRL_VALUE_TYPE_UINT, agent.port);
		vrl_result_t results[2];
		// The first item failed before the call. It has to keep its code and get no message, while
		// the second takes the session error.
		int codes[2] = {CONFIG_ERROR, SUCCEED};
		// Both are plain copies that share the strings of i1, which alone frees them.
		vrl_dc_item_t items[2] = {i1.item, i1.item};

		vrl_free(i1.item.snmpv3_authpassphrase);
		i1.item.snmpv3_authpassphrase = vrl_strdup(nullptr, 2 == c.level ? "authpass1" : "");

		for (auto &item : items)
		{
			// The copies still hold the pointer freed above, so each has to take the new string
			// before the call.
			item.snmpv3_authpassphrase = i1.item.snmpv3_authpassphrase;
			item.snmpv3_securitylevel = c.level;
			item.snmpv3_authprotocol = c.auth;
			item.snmpv3_privprotocol = c.priv;
		}

		init_result(&results[0]);
		init_result(&results[1]);
		get_values_snmp(items, results, codes, 2);

		EXPECT_EQ(CONFIG_ERROR, codes[0]) << c.error;
		EXPECT_FALSE(ISSET_MSG(&results[0]));
		EXPECT_EQ(NETWORK_ERROR, codes[1]) << c.error;
		EXPECT_EQ(std::string("error: ") + c.error, result_text(&results[1]));
		free_result(&results[0]);
		free_result(&results[1]);
	}
}

/* what a walk handed to its callback, "index=value" */
void collect_cb(void *arg, const char *, const char *index, const char *value)
{
	((std::vector<std::string> *)arg)->push_back(std::string(index) + "=" + value);
}

class snmp_walk : public checks_snmp
{
protected:
	std::vector<std::string> walked;
	int max_succeed = 0, min_fail = VRL_SNMP_MIN_FAIL_NONE;
	char error[MAX_STRING_LEN] = "";

	// Runs one walk in its own session and leaves the rows in walked. max_succeed and min_fail are
	// not reset, so a later walk in the same test starts from the figures of the earlier one.
	int walk(unsigned char type, unsigned short port, const char *oid, int max_vars, int bulk)
	{
		snmp_item item(type, oid, VRL_VALUE_TYPE_STR, port);
		vrl_snmp_sess_t *ss = vrl_snmp_open_session(&item.item, error, sizeof(error));
		int ret;

		walked.clear();

		if (nullptr == ss)
			return FAIL;

		// collect_cb receives &walked as its argument and appends one "index=value" text for each
		// row, in the order of the walk.
		ret = vrl_snmp_walk(ss, &item.item, oid, error, sizeof(error), &max_succeed, &min_fail, max_vars, bulk,
				collect_cb, &walked);
		vrl_snmp_close_session(ss);

		return ret;
	}
};

// Part of an interface table in ascending OID order. Columns 10 and 16 have no row for index 1,
// which the discovery tests rely on; indexes 2 and 3 have different counters, so a wrong index
// shows in the value.
std::vector<std::string> table_rows()
{
	return {row(".1.3.6.1.2.1.2.2.1.1.1", "int", "1"), row(".1.3.6.1.2.1.2.2.1.1.2", "int", "2"),
			row(".1.3.6.1.2.1.2.2.1.2.1", "str", "\"lo\""), row(".1.3.6.1.2.1.2.2.1.2.2", "str", "\"eth0\""),
			row(".1.3.6.1.2.1.2.2.1.2.3", "str", "\"eth1\""), row(".1.3.6.1.2.1.2.2.1.5.1", "gauge", "10000000"),
			row(".1.3.6.1.2.1.2.2.1.5.2", "gauge", "1000000000"), row(".1.3.6.1.2.1.2.2.1.10.2", "counter", "55"),
			row(".1.3.6.1.2.1.2.2.1.10.3", "counter", "66"), row(".1.3.6.1.2.1.2.2.1.16.2", "counter", "77"),
			row(".1.3.6.1.2.1.2.2.1.16.3", "counter", "88")};
}

TEST_F(snmp_walk, bulk_and_next_walks_end_at_the_subtree)
{
	scripted_agent agent(scenario(table_rows()));

	EXPECT_EQ(SUCCEED, walk(VRL_ITEM_TYPE_SNMPV2C, agent.port, ".1.3.6.1.2.1.2.2.1.2", 10, 1)) << error;
	EXPECT_THAT(walked, ElementsAre("1=lo", "2=eth0", "3=eth1"));
	// One GETBULK is enough: its answer runs past the three rows into the next column, and the
	// first row outside the subtree ends the walk.
	EXPECT_EQ(std::vector<std::string>{"getbulk:1"}, agent.requests());
	// Counts the three rows of the column, not the ten that were allowed.
	EXPECT_EQ(3, max_succeed);

	/* numbers are handed over as text; SNMPv1 and bulk 0 walk with GETNEXT */
	EXPECT_EQ(SUCCEED, walk(VRL_ITEM_TYPE_SNMPV1, agent.port, ".1.3.6.1.2.1.2.2.1.5", 10, 1)) << error;
	EXPECT_THAT(walked, ElementsAre("1=10000000", "2=1000000000"));
	// Two requests return the two rows; the third returns a row of column 10 and so finds the end.
	EXPECT_EQ((std::vector<std::string>{"getnext:1", "getnext:1", "getnext:1"}), agent.requests());

	EXPECT_EQ(SUCCEED, walk(VRL_ITEM_TYPE_SNMPV2C, agent.port, ".1.3.6.1.2.1.2.2.1.16", 1, 0)) << error;
	EXPECT_THAT(walked, ElementsAre("2=77", "3=88"));

	/* the end of the MIB at once: nothing, successfully (SNMPv1 devices tell it with
	 * noSuchName) */
	EXPECT_EQ(SUCCEED, walk(VRL_ITEM_TYPE_SNMPV2C, agent.port, ".1.3.6.1.4.1.99", 10, 1)) << error;
	EXPECT_TRUE(walked.empty());
	EXPECT_EQ(SUCCEED, walk(VRL_ITEM_TYPE_SNMPV1, agent.port, ".1.3.6.1.4.1.99", 10, 1)) << error;
	EXPECT_TRUE(walked.empty());
}

TEST_F(snmp_walk, walks_that_stop_with_an_error)
{
	struct
	{
		const char *extra;
		int ret;
		const char *error;
	}
	cases[] = {
		{"\"mode\":\"nonincreasing\"", NOTSUPPORTED, "OID not increasing."},
		/* an answer without variables would be asked again for ever */
		{"\"mode\":\"empty\"", NOTSUPPORTED, "Invalid SNMP response: no variable bindings."},
		{"\"mode\":\"silent\"", NETWORK_ERROR, "Timeout while connecting to \"127.0.0.1:%hu\"."},
	};

	for (const auto &c : cases)
	{
		scripted_agent agent(scenario(table_rows(), c.extra));
		char expected[256];

		// Only the timeout message contains %hu, which takes the agent's port; the other texts
		// come out unchanged.
		vrl_snprintf(expected, sizeof(expected), c.error, agent.port);

		EXPECT_EQ(c.ret, walk(VRL_ITEM_TYPE_SNMPV2C, agent.port, ".1.3.6.1.2.1.2.2.1.2", 1, 1)) << c.extra;
		EXPECT_STREQ(expected, error) << c.extra;
	}

	// An exception value in the middle of the subtree is an error, unlike the plain end of the
	// MIB, which ends a walk successfully.
	scripted_agent agent(scenario({row(".1.3.6.1.2.1.2.2.1.2.1", "str", "\"lo\""),
			row(".1.3.6.1.2.1.2.2.1.2.2", "nosuchinstance", "0")}));

	EXPECT_EQ(NOTSUPPORTED, walk(VRL_ITEM_TYPE_SNMPV2C, agent.port, ".1.3.6.1.2.1.2.2.1.2", 5, 1));
	EXPECT_STREQ("No Such Instance currently exists at this OID", error);
	EXPECT_EQ(CONFIG_ERROR, walk(VRL_ITEM_TYPE_SNMPV2C, agent.port, "no such oid", 5, 1));
	EXPECT_STREQ("snmp_parse_oid(): cannot parse OID \"no such oid\".", error);
}

TEST_F(snmp_walk, bulk_size_halves_on_timeout)
{
	// Sizes 10 and 5 both exceed the limit of 4 and time out, then the walk gets through with 1.
	// That leaves min_fail at 5 and max_succeed at 1 with all ten rows delivered.
	scripted_agent agent(scenario(ten_rows(), "\"max_vars\":4"));

	EXPECT_EQ(SUCCEED, walk(VRL_ITEM_TYPE_SNMPV2C, agent.port, ".1.3.6.1.4.1.99.1", 10, 1)) << error;
	EXPECT_EQ(10u, walked.size());
	EXPECT_EQ(5, min_fail);
	EXPECT_EQ(1, max_succeed);

	std::vector<std::string> requests = agent.requests();

	ASSERT_LE(3u, requests.size());
	// The log counts the variables of the request, which is one starting OID for a walk, so the
	// shrinking size is not visible here and shows only in min_fail and max_succeed.
	EXPECT_EQ("getbulk:1", requests[0]);
}

/* a dynamic-index batch on the agent */
struct dynamic_batch : checks_snmp::batch
{
	using batch::batch;

	// May be called repeatedly on one batch to play successive polls: results and codes start
	// afresh each time, while the index cache carries over.
	void process()
	{
		vrl_snmp_sess_t *ss = vrl_snmp_open_session(&copies[0], error, sizeof(error));

		ASSERT_NE(nullptr, ss) << error;

		for (size_t i = 0; i < codes.size(); i++)
		{
			free_result(&results[i]);
			codes[i] = SUCCEED;
		}

		ret = vrl_snmp_process_dynamic(ss, copies.data(), results.data(), codes.data(), (int)copies.size(), error,
				sizeof(error), &max_succeed, &min_fail, 1);
		vrl_snmp_close_session(ss);
	}
};

TEST_F(checks_snmp, dynamic_index_walks_once_then_verifies)
{
	// Entries left by another test would change the requests seen below, so the first poll has to
	// start with an empty cache.
	cache_clear_snmp_index();

	scripted_agent agent(scenario(table_rows()));
	dynamic_batch b(VRL_ITEM_TYPE_SNMPV2C, {"ifInOctets[index,ifDescr,eth0]", "ifOutOctets[index,ifDescr,eth0]",
			"ifInOctets[name,ifDescr,eth0]", "ifInOctets[index,ifDescr,wlan9]", "ifInOctets[index,ifDescr]"},
			agent.port);

	/* a fresh process walks the column once for both items */
	b.process();
	EXPECT_EQ(SUCCEED, b.ret) << b.error;
	// The walk of ifDescr finds eth0 at index 2, and the GET then asks .10.2 and .16.2 together,
	// giving 55 and 77. The three faulty items add nothing to it.
	EXPECT_EQ((std::vector<std::string>{"getbulk:1", "get:2"}), agent.requests());
	EXPECT_EQ("55", b.value(0));
	EXPECT_EQ("77", b.value(1));
	EXPECT_EQ(CONFIG_ERROR, b.codes[2]);
	EXPECT_EQ("error: Unsupported method \"name\" in the OID \"ifInOctets[name,ifDescr,eth0]\".", b.value(2));
	EXPECT_EQ(NOTSUPPORTED, b.codes[3]);
	EXPECT_EQ("error: Cannot find index of \"wlan9\" in \"ifDescr\".", b.value(3));
	EXPECT_EQ(CONFIG_ERROR, b.codes[4]);
	EXPECT_EQ("error: OID \"ifInOctets[index,ifDescr]\" contains unsupported parameters.", b.value(4));

	/* the next poll verifies the cached index and asks the values: no walk; the value
	 * the cache does not know is looked for with a walk */
	b.process();
	// The first get:2 checks the cached index, the getbulk looks for wlan9, and the last get:2
	// fetches the two values.
	EXPECT_EQ((std::vector<std::string>{"get:2", "getbulk:1", "get:2"}), agent.requests());
	EXPECT_EQ("55", b.value(0));

	/* renumbered: eth0 is row 3 now, the verification reads another name and the column
	 * is walked again */
	std::vector<std::string> rows = table_rows();

	// Elements 3 and 4 are the ifDescr rows of indexes 2 and 3. Swapping their names moves eth0 to
	// index 3, so the counters expected next are 66 and 88.
	rows[3] = row(".1.3.6.1.2.1.2.2.1.2.2", "str", "\"eth1\"");
	rows[4] = row(".1.3.6.1.2.1.2.2.1.2.3", "str", "\"eth0\"");
	agent.set(scenario(rows));

	b.process();
	EXPECT_EQ((std::vector<std::string>{"get:2", "getbulk:1", "get:2"}), agent.requests());
	EXPECT_EQ("66", b.value(0));
	EXPECT_EQ("88", b.value(1));

	/* the cache forgets devices not asked for within a day */
	EXPECT_EQ(1, cache_expire_snmp_index(time(nullptr) + 86400 - 60));
	// The result tells what is left in the cache: 1 a minute short of 86400 seconds and 0 at the
	// full day. The poll after it starts with a walk again, without a verification.
	EXPECT_EQ(0, cache_expire_snmp_index(time(nullptr) + 86400));
	b.process();
	EXPECT_EQ((std::vector<std::string>{"getbulk:1", "get:2"}), agent.requests());
}

TEST_F(checks_snmp, dynamic_index_walk_errors)
{
	cache_clear_snmp_index();

	scripted_agent agent(scenario(table_rows(), "\"mode\":\"nonincreasing\""));
	// The first two items share one column and the third needs another, so the error of a walk has
	// to reach each item that depends on it.
	dynamic_batch b(VRL_ITEM_TYPE_SNMPV2C, {"ifInOctets[index,ifDescr,eth0]", "ifOutOctets[index,ifDescr,eth0]",
			"ifInOctets[index,ifType,6]"}, agent.port);

	b.process();
	EXPECT_EQ(SUCCEED, b.ret);
	EXPECT_EQ("error: OID not increasing.", b.value(0));
	EXPECT_EQ("error: OID not increasing.", b.value(1));
	EXPECT_EQ(NOTSUPPORTED, b.codes[1]);
	EXPECT_EQ("error: OID not increasing.", b.value(2));

	agent.set(scenario(table_rows(), "\"mode\":\"silent\""));
	b.process();
	// A network failure concerns the whole batch and is returned as such. The items keep the
	// SUCCEED and the empty results that process() gave them, without a message of their own.
	EXPECT_EQ(NETWORK_ERROR, b.ret);
	EXPECT_EQ(SUCCEED, b.codes[0]);
	EXPECT_FALSE(ISSET_MSG(&b.results[0]));
}

class snmp_discovery : public checks_snmp
{
protected:
	// Runs one discovery in its own session and returns the JSON text, or "error: " and the
	// message; the item's code comes back through code.
	std::string discover(unsigned short port, const std::string &oid, int *code)
	{
		snmp_item item(VRL_ITEM_TYPE_SNMPV2C, oid, VRL_VALUE_TYPE_TEXT, port);
		char error[MAX_STRING_LEN] = "";
		int max_succeed = 0, min_fail = VRL_SNMP_MIN_FAIL_NONE;
		vrl_snmp_sess_t *ss = vrl_snmp_open_session(&item.item, error, sizeof(error));
		vrl_result_t result;
		std::string text;

		init_result(&result);
		*code = SUCCEED;
		vrl_snmp_process_discovery(ss, &item.item, &result, code, error, sizeof(error), &max_succeed, &min_fail,
				16, 1);
		vrl_snmp_close_session(ss);
		// The text is copied out before free_result() releases the memory it comes from.
		text = result_text(&result);
		free_result(&result);

		return text;
	}
};

TEST_F(snmp_discovery, rows_in_walk_order)
{
	scripted_agent agent(scenario(table_rows()));
	int code;

	EXPECT_EQ("{\"data\":[{\"{#SNMPINDEX}\":\"1\",\"{#IFNAME}\":\"lo\"},{\"{#SNMPINDEX}\":\"2\",\"{#IFNAME}\":\"eth0\"},"
			"{\"{#SNMPINDEX}\":\"3\",\"{#IFNAME}\":\"eth1\"}]}", discover(agent.port, "discovery[{#IFNAME},ifDescr]",
			&code));
	EXPECT_EQ(SUCCEED, code);

	/* a column without a row of the index leaves its macro out of that row */
	EXPECT_EQ("{\"data\":[{\"{#SNMPINDEX}\":\"1\",\"{#A}\":\"lo\"},{\"{#SNMPINDEX}\":\"2\",\"{#A}\":\"eth0\","
			"\"{#B}\":\"55\"},{\"{#SNMPINDEX}\":\"3\",\"{#A}\":\"eth1\",\"{#B}\":\"66\"}]}",
			discover(agent.port, "discovery[{#A},ifDescr,{#B},.1.3.6.1.2.1.2.2.1.10]", &code));

	// A column without rows is no error: discovery succeeds with an empty list.
	EXPECT_EQ("{\"data\":[]}", discover(agent.port, "discovery[{#X},.1.3.6.1.4.1.99]", &code));
	EXPECT_EQ(SUCCEED, code);
}

TEST_F(snmp_discovery, invalid_keys)
{
	// The agent would answer properly, so each error below comes from the key itself.
	scripted_agent agent(scenario(table_rows()));
	struct
	{
		const char *oid;
		const char *error;
	}
	// A bare OID without discovery[] counts as a key without pairs, and the reserved {#SNMPINDEX}
	// is refused because discovery adds that macro to each row itself.
	cases[] = {
		{"discovery[{#SNMPINDEX},ifDescr]", "Invalid SNMP OID: macro \"{#SNMPINDEX}\" is not allowed."},
		{"discovery[{#A},ifDescr,{#A},ifType]", "Invalid SNMP OID: unique macros are expected."},
		{"discovery[{#A}]", "Invalid SNMP OID: pairs of macro and OID are expected."},
		{".1.3.6.1.2.1.2.2.1.2", "Invalid SNMP OID: pairs of macro and OID are expected."},
		{"discovery[A,ifDescr]", "Invalid SNMP OID: macro \"A\" is invalid"},
		{"discovery[{#A},ifDescr", "Invalid SNMP OID: cannot parse expression."},
	};

	for (const auto &c : cases)
	{
		int code;

		EXPECT_EQ(std::string("error: ") + c.error, discover(agent.port, c.oid, &code)) << c.oid;
		EXPECT_EQ(CONFIG_ERROR, code) << c.oid;
	}

	int code;

	// This key is valid and the walk fails on the device's side, so the code is NOTSUPPORTED and
	// not the CONFIG_ERROR of a malformed key.
	agent.set(scenario(table_rows(), "\"mode\":\"nonincreasing\""));
	EXPECT_EQ("error: OID not increasing.", discover(agent.port, "discovery[{#A},ifDescr]", &code));
	EXPECT_EQ(NOTSUPPORTED, code);
}

}  // namespace
