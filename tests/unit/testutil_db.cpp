// Shared helpers of the unit-test programs of the database library and above (see
// testutil.h): the fixture whose tests run on the database layer over a test database.
#include "testutil.h"

#include "db/db.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

/* ---- the database layer on a test database ------------------------------------------ */

namespace
{

// Both are shared by the whole program: open_database() fills them, SetUp() relies on them, and
// the environment's TearDown() drops the database only if its creation succeeded.
std::string test_dbname;
bool test_db_created = false;

/* the program's database goes with the program */
class test_db_environment : public testing::Environment
{
public:
	void TearDown() override
	{
		DBclose();

		if (test_db_created)
			vrl_test_drop_database(test_dbname);

		test_db_created = false;
	}
};

// Runs during static initialisation, so the environment is registered before any test starts;
// googletest takes ownership of the object and deletes it.
testing::Environment *const test_db_env = testing::AddGlobalTestEnvironment(new test_db_environment);

// Frees the old setting and returns a heap copy of the variable, or null when it is unset, so the
// result can replace a CONFIG_ string that is itself freed later.
char *env_dup(const char *name, char *old)
{
	const char *value = getenv(name);

	vrl_free(old);

	return nullptr != value ? vrl_strdup(nullptr, value) : nullptr;
}

}	/* namespace */

void vrl_test_db_configure(const std::string &name)
{
	const char *port = getenv("VRL_TEST_DB_PORT");

	CONFIG_DBHOST = env_dup("VRL_TEST_DB_HOST", CONFIG_DBHOST);
	CONFIG_DBUSER = env_dup("VRL_TEST_DB_USER", CONFIG_DBUSER);
	CONFIG_DBPASSWORD = env_dup("VRL_TEST_DB_PASSWORD", CONFIG_DBPASSWORD);
	vrl_free(CONFIG_DBSOCKET);
	vrl_free(CONFIG_DBNAME);
	CONFIG_DBNAME = vrl_strdup(nullptr, name.c_str());
	CONFIG_DBPORT = nullptr != port ? atoi(port) : 0;
}

// The name is built once per program; later calls keep the existing database unless fresh is set
// or an earlier creation failed.
void vrl_test_db_fixture::open_database(bool fresh)
{
	if (test_dbname.empty())
	{
		std::string program = program_invocation_short_name;

		for (char &c : program)
		{
			// The cast matters: isalnum() is undefined for negative values, which a plain char can
			// hold. A program called "test-db" gives "test_db".
			if (0 == isalnum((unsigned char)c))
				c = '_';
		}

		test_dbname = vrl_test_db_name("vrl_" + program.substr(0, 40));
	}

	if (fresh || !test_db_created)
		test_db_created = vrl_test_create_database(test_dbname);

	vrl_test_db_configure(test_dbname);
	DBset_retry_delay(1);
}

// A reference, not a copy: it is bound while the name is still empty and shows the name once
// open_database() has set it.
const std::string &vrl_test_db_fixture::dbname = test_dbname;

void vrl_test_db_fixture::SetUp()
{
	ASSERT_TRUE(test_db_created) << "the test database could not be created";
	vrl_test_db_configure(test_dbname);
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

void vrl_test_db_fixture::TearDown()
{
	// A test that failed halfway may leave its transaction open; it is ended here so that the next
	// test starts without it.
	if (SUCCEED == DBtxn_ongoing())
		DBrollback();

	DBclose();
}

// Splits at every semicolon, quoted ones included, so literals must not contain one. Blank pieces
// are skipped, and the last statement needs no semicolon.
void vrl_test_db_fixture::sql(const std::string &statements)
{
	size_t start = 0;

	while (start < statements.size())
	{
		size_t end = statements.find(';', start);
		std::string statement = statements.substr(start, std::string::npos == end ? std::string::npos : end - start);

		start = (std::string::npos == end ? statements.size() : end + 1);

		if (statement.find_first_not_of(" \t\n") == std::string::npos)
			continue;

		// The text goes in as an argument because a percent sign in it would otherwise be read as
		// a format. A failure leaves this function only: the remaining statements are skipped, but
		// the calling test goes on.
		ASSERT_LE(0, DBexecute("%s", statement.c_str())) << statement;
	}
}

// No row, a NULL and an empty text all come back as an empty string; rows() tells them apart.
std::string vrl_test_db_fixture::sql_value(const std::string &query)
{
	vrl_db_result_t result = DBselect("%s", query.c_str());
	vrl_db_row_t row;
	std::string value;

	if (nullptr != (row = DBfetch(result)) && nullptr != row[0])
		value = row[0];

	DBfree_result(result);

	return value;
}

std::vector<std::string> vrl_test_db_fixture::rows(const std::string &query)
{
	std::vector<std::string> out;
	vrl_db_result_t result = DBselect("%s", query.c_str());
	vrl_db_row_t row;
	int columns = nullptr != result && VRL_DB_RESULT_DOWN != result ? (int)mysql_num_fields(result) : 0;

	while (nullptr != (row = DBfetch(result)))
	{
		std::string line;

		for (int i = 0; i < columns; i++)
		{
			if (0 != i)
				line += "|";
			line += (nullptr != row[i] ? row[i] : "NULL");
		}

		out.push_back(line);
	}

	DBfree_result(result);

	return out;
}

/* ---- a relay that cuts or refuses one statement --------------------------------------- */

struct vrl_test_db_relay::impl
{
	struct pair_t
	{
		int client, server;
		std::string pending; /* client bytes short of a whole packet */
	};

	bool pass, refuse;
	std::string statement; /* the packet's command byte and the statement */
	std::string error_packet;
	int passes_left = 0;
	int db_port, listener;
	// These flags are shared between the test's thread and the worker.
	std::atomic<bool> armed{false}, done{false}, stop{false};
	std::thread worker;

	static bool send_all(int fd, const char *data, size_t len)
	{
		while (0 != len)
		{
			ssize_t n = send(fd, data, len, MSG_NOSIGNAL);

			if (0 >= n)
				return false;

			data += n;
			len -= (size_t)n;
		}

		return true;
	}

	/* the statement's answer, or at least its first byte, from the database */
	static void wait_answer(int fd)
	{
		// Waits at most 10 seconds; MSG_PEEK leaves the byte in the socket.
		pollfd p = {fd, POLLIN, 0};
		char c;

		if (0 < poll(&p, 1, 10000))
			(void)recv(fd, &c, 1, MSG_PEEK);
	}

	/* whole packets from the client: false when the pair is to be closed */
	bool client_packets(pair_t &pair)
	{
		while (4 <= pair.pending.size())
		{
			const unsigned char *h = (const unsigned char *)pair.pending.data();
			// The header is a three-byte little-endian payload length and a sequence number: 05 00
			// 00 00 means 4 + 5 = 9 bytes in all. An incomplete packet stays in pending until more
			// arrives.
			size_t len = 4 + (h[0] | (h[1] << 8) | ((size_t)h[2] << 16));

			if (pair.pending.size() < len)
				break;

			// The order of the tests counts: passes_left drops only for a matching packet while
			// armed. With 2, the first two matches are forwarded and the third is caught.
			if (armed && 0 == pair.pending.compare(4, statement.size(), statement) && 0 == passes_left--)
			{
				armed = false;

				if (pass)
				{
					send_all(pair.server, pair.pending.data(), len);
					wait_answer(pair.server);
				}

				// Set before the client can notice the cut or the error, so cut() is already true
				// when its call fails.
				done = true;

				if (!refuse)
					return false;

				pair.pending.erase(0, len);

				if (!send_all(pair.client, error_packet.data(), error_packet.size()))
					return false;

				/* the database's own answer must not follow the error */
				if (pass)
					return false;

				continue;
			}

			if (!send_all(pair.server, pair.pending.data(), len))
				return false;

			pair.pending.erase(0, len);
		}

		return true;
	}

	void run()
	{
		std::vector<pair_t> pairs;

		while (!stop)
		{
			std::vector<pollfd> fds = {{listener, POLLIN, 0}};

			for (const pair_t &pair : pairs)
			{
				fds.push_back({pair.client, POLLIN, 0});
				fds.push_back({pair.server, POLLIN, 0});
			}

			// The timeout bounds how long the destructor waits for the worker to see stop.
			if (0 >= poll(fds.data(), fds.size(), 100))
				continue;

			std::vector<pair_t> open;

			// Pair i owns fds[1 + 2 * i] and fds[2 + 2 * i], after the listener. New clients are
			// accepted only after this loop, as they have no entry in fds yet.
			for (size_t i = 0; i < pairs.size(); i++)
			{
				pair_t &pair = pairs[i];
				bool alive = true;
				char buffer[65536];
				ssize_t n;

				if (0 != fds[1 + 2 * i].revents)
				{
					if (0 < (n = recv(pair.client, buffer, sizeof(buffer), 0)))
					{
						pair.pending.append(buffer, (size_t)n);
						alive = client_packets(pair);
					}
					else
						alive = false;
				}

				if (alive && 0 != fds[2 + 2 * i].revents)
				{
					alive = 0 < (n = recv(pair.server, buffer, sizeof(buffer), 0)) &&
							send_all(pair.client, buffer, (size_t)n);
				}

				if (alive)
					open.push_back(std::move(pair));
				else
				{
					close(pair.client);
					close(pair.server);
				}
			}

			pairs.swap(open);

			if (0 != (fds[0].revents & POLLIN))
			{
				int client = accept(listener, nullptr, nullptr);
				int server = socket(AF_INET, SOCK_STREAM, 0);
				sockaddr_in addr = {};

				addr.sin_family = AF_INET;
				addr.sin_port = htons((uint16_t)db_port);
				addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

				if (0 == connect(server, (sockaddr *)&addr, sizeof(addr)))
					pairs.push_back({client, server, ""});
				else
				{
					close(client);
					close(server);
				}
			}
		}

		for (const pair_t &pair : pairs)
		{
			close(pair.client);
			close(pair.server);
		}
	}
};

vrl_test_db_relay::vrl_test_db_relay(bool pass, bool refuse, const std::string &statement, int error_code,
		const std::string &error) : p(new impl)
{
	sockaddr_in addr = {};
	socklen_t len = sizeof(addr);

	p->pass = pass;
	p->refuse = refuse;
	p->statement = "\x03" + statement;

	/* an error packet: 0xff, the code, "#", the SQL state and the text, as the 2nd packet
	 * of the exchange */
	std::string body = std::string(1, '\xff') + (char)(error_code & 0xff) + (char)((error_code >> 8) & 0xff) +
			"#HY000" + error;

	// The header holds the low two length bytes, a zero and sequence number 1. With the text
	// "gone" the body is 1 + 2 + 6 + 4 = 13 bytes, so the header is 0d 00 00 01.
	p->error_packet = {(char)(body.size() & 0xff), (char)((body.size() >> 8) & 0xff), 0, 1};
	p->error_packet += body;

	p->db_port = CONFIG_DBPORT;
	p->listener = socket(AF_INET, SOCK_STREAM, 0);
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The port is left at zero, so the system picks a free one and getsockname() reads it back.
	bind(p->listener, (sockaddr *)&addr, sizeof(addr));
	listen(p->listener, 8);
	getsockname(p->listener, (sockaddr *)&addr, &len);
	p->worker = std::thread([this] { p->run(); });

	/* the process's connection goes through the relay from now on */
	CONFIG_DBPORT = ntohs(addr.sin_port);
	DBclose();
	DBconnect(VRL_DB_CONNECT_NORMAL);
}

vrl_test_db_relay::~vrl_test_db_relay()
{
	// The process is moved back to the direct connection while the relay still runs; only then is
	// the worker stopped and joined, since it uses the listener and p until it ends.
	CONFIG_DBPORT = p->db_port;
	DBclose();
	DBconnect(VRL_DB_CONNECT_NORMAL);
	p->stop = true;
	p->worker.join();
	close(p->listener);
	delete p;
}

void vrl_test_db_relay::arm(int pass_first)
{
	// The count is written before armed, so a worker that sees armed also sees the new count.
	p->passes_left = pass_first;
	p->armed = true;
}

bool vrl_test_db_relay::cut() const
{
	// Also true after a refusal, and it stays true when the relay is armed again.
	return p->done;
}
