// Tests of the TLS layer against real peers on loopback: openssl s_server and s_client,
// gnutls-serv and gnutls-cli, in certificate and PSK modes, and the library against
// itself across a fork.  The certificates, keys and the revocation list are made by the
// test in a temporary folder with the openssl tool.
#include "common/common.h"
#include "common/comms.h"
#include "common/tls.h"
#include "common/values.h"

#include "test_comms_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{

// 32 hexadecimal digits make a 16-byte key. The second half is in upper case while psk.txt has it
// in lower case, which gives the same bytes.
const char *const PSK_HEX = "0123456789abcdef0123456789ABCDEF";
// test_find_psk and the generated psk.txt know only this identity, so all three must change
// together.
const char *const PSK_IDENTITY = "id-ok";

// The names are printed last component first. "openssl ca" orders a subject by its policy section,
// common name before organization, so these print the organization first. The self-signed CA keeps
// the order of -subj and prints the other way round.
const char *const SERVER_SUBJECT = "O=Vorlan Test,CN=server";
const char *const CLIENT_SUBJECT = "O=Vorlan Test,CN=client";
const char *const CA_ISSUER = "CN=Test CA,O=Vorlan Test";

/* the PSK lookup of a trapper: one known identity */
size_t test_find_psk(const unsigned char *identity, unsigned char *psk_buf, size_t psk_buf_len)
{
	// A length of 0 tells the caller that the identity is unknown.
	if (0 != strcmp((const char *)identity, PSK_IDENTITY))
		return 0;

	// The key is handed over as hexadecimal text, not as bytes, so the returned length for PSK_HEX
	// is 32 when the buffer can hold it.
	vrl_strlcpy((char *)psk_buf, PSK_HEX, psk_buf_len);

	return strlen((const char *)psk_buf);
}

// EXPECT_EXIT takes a regular expression, while the expected messages are plain text with dots and
// parentheses. "certificate(s)" becomes "certificate\(s\)" and matches literally.
std::string regex_escape(const std::string &text)
{
	std::string out;

	for (char c : text)
	{
		if (nullptr != strchr("\\.[](){}*+?|^$", c))
			out += '\\';
		out += c;
	}

	return out;
}

// The result is the raw status of system(), so only a comparison with 0 is meaningful.
int run_shell(const std::string &command)
{
	return system(command.c_str());
}

// The certificates are made once for the suite and shared through the static folder name, while
// each test gets its own listener, port and TLS contexts. The helpers set the parameters first and
// then build the contexts from them.
class tls : public ::testing::Test
{
protected:
	// Stays empty when the folder could not be made, which is how the suite's teardown knows that
	// there is nothing to remove.
	static std::string dir;
	// Serves both as the listening socket and as the accepted connection: after an accept, the
	// buffer, the type and the TLS context of the connection are read from it until
	// vrl_tcp_unaccept.
	vrl_socket_t listener;
	unsigned short port = 0;

	static void SetUpTestSuite()
	{
		// mkdtemp writes the final name over the X characters, so this has to be a writable array.
		char tmpl[] = "/tmp/vrl-tls-test-XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;

		/* a CA issuing server, client and revoked certificates, a stranger of another CA */
		std::string script = "set -e; cd '" + dir + "'\n" + R"SH(
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
crlnumber = crlnumber
default_md = sha256
default_days = 30
default_crl_days = 30
policy = any
unique_subject = no
[ any ]
commonName = supplied
organizationName = optional
CNF
: > index.txt; echo 01 > serial; echo 01 > crlnumber
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -subj "/O=Vorlan Test/CN=Test CA"
openssl req -x509 -newkey rsa:2048 -nodes -keyout other_ca.key -out other_ca.crt -days 30 -subj "/O=Other/CN=Other CA"
for n in server client revoked; do
  openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj "/O=Vorlan Test/CN=$n"
  openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -in $n.csr -out $n.crt -notext
done
openssl req -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.csr -subj "/O=Other/CN=stranger"
openssl x509 -req -in stranger.csr -CA other_ca.crt -CAkey other_ca.key -CAcreateserial -out stranger.crt -days 30
openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -revoke revoked.crt
openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -gencrl -out ca.crl
openssl ecparam -name prime256v1 -genkey -noout -out ec.key
echo "id-ok:0123456789abcdef0123456789abcdef" > psk.txt
)SH";

		// The parentheses put the whole script in a subshell, so the redirection covers every
		// command, and "set -e" turns the first failure into the status checked here. The script
		// revokes revoked.crt before it generates the CRL, so ca.crl lists it. ec.key is made
		// without a certificate and serves as a key that cannot match.
		ASSERT_EQ(0, run_shell("(" + script + ") >'" + dir + "/gen.log' 2>&1")) << "see " << dir << "/gen.log";
	}

	static void TearDownTestSuite()
	{
		if (!dir.empty())
			run_shell("rm -rf '" + dir + "'");
	}

	static std::string file(const char *name)
	{
		return dir + "/" + name;
	}

	void SetUp() override
	{
		// Writing to a peer that has gone must come back as an error instead of killing the test
		// process.
		signal(SIGPIPE, SIG_IGN);
		// Some tests raise the log level or shorten the time-out, so both are set again before
		// each test.
		vrl_log_level = VRL_LOG_LEVEL_WARNING;
		CONFIG_TIMEOUT = 5;
		// Incoming PSK handshakes look up the key through this hook.
		find_psk_in_cache = test_find_psk;
		// Port 0 lets the system pick a free port, which is then read back for the clients.
		ASSERT_EQ(SUCCEED, vrl_tcp_listen(&listener, "127.0.0.1", 0)) << vrl_socket_strerror();
		port = vrl_test_listen_port(listener);
	}

	void TearDown() override
	{
		vrl_tcp_close(&listener);
		vrl_alarm_off();
		// Frees the four parameter strings, so that the next test starts with none set.
		set_config(nullptr, nullptr, nullptr, nullptr);
		vrl_tls_free();
		find_psk_in_cache = nullptr;
	}

	/* the four parameters as the configuration file would set them, then the contexts */
	void set_config(const char *ca, const char *crl, const char *cert, const char *key)
	{
		// The old values are freed first. A parameter passed as null gets no new value, so it
		// counts as unset only because vrl_free leaves the pointer null.
		vrl_free(CONFIG_TLS_CA_FILE);
		vrl_free(CONFIG_TLS_CRL_FILE);
		vrl_free(CONFIG_TLS_CERT_FILE);
		vrl_free(CONFIG_TLS_KEY_FILE);

		// The parameters are heap copies because the next call frees them, and because callers
		// pass the text of temporary strings that are gone after the call.
		if (nullptr != ca)
			CONFIG_TLS_CA_FILE = vrl_strdup(nullptr, ca);
		if (nullptr != crl)
			CONFIG_TLS_CRL_FILE = vrl_strdup(nullptr, crl);
		if (nullptr != cert)
			CONFIG_TLS_CERT_FILE = vrl_strdup(nullptr, cert);
		if (nullptr != key)
			CONFIG_TLS_KEY_FILE = vrl_strdup(nullptr, key);
	}

	// Only certificates depend on these files. PSK connections work beside them, as the accept and
	// gnutls tests show with the same contexts.
	void init_certificates(bool with_crl = false)
	{
		set_config(file("ca.crt").c_str(), with_crl ? file("ca.crl").c_str() : nullptr, file("server.crt").c_str(),
				file("server.key").c_str());
		vrl_tls_init_child();
	}

	// With all four parameters unset the contexts are still built, but only PSK connections can be
	// made.
	void init_psk_only()
	{
		set_config(nullptr, nullptr, nullptr, nullptr);
		vrl_tls_init_child();
	}

	/* an openssl s_server that answers each line reversed; its port */
	unsigned short start_s_server(vrl_test_peer &peer, const std::vector<std::string> &args)
	{
		// "-accept 0" lets the server choose its port, which it prints after "ACCEPT ". The -rev
		// option reverses the text of a line and keeps the newline at its end.
		std::vector<std::string> argv = {"openssl", "s_server", "-accept", "0", "-rev", "-tls1_2"};

		argv.insert(argv.end(), args.begin(), args.end());

		// 0 is never a usable port, so callers assert that the result is not 0.
		if (!peer.start(argv))
			return 0;

		return peer.port_after("ACCEPT ");
	}

	/* openssl s_client to the listener, sending the text once the session is up */
	void start_s_client(vrl_test_peer &peer, const std::vector<std::string> &args, const std::string &text)
	{
		// -quiet also keeps the client running when its input ends, and -nocommands stops it from
		// taking letters in the text as commands.
		std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
				"-quiet", "-nocommands"};

		argv.insert(argv.end(), args.begin(), args.end());
		// A failed assertion leaves only this helper, not the test that called it.
		ASSERT_TRUE(peer.start(argv));
		peer.write_stdin(text);
	}
};

std::string tls::dir;

/******************************************************************************
 * start-up                                                                   *
 ******************************************************************************/

TEST_F(tls, validation_of_the_parameters)
{
	struct
	{
		const char *ca, *crl, *cert, *key;
		const char *message;	/* null: valid */
	}
	// Null means that the parameter is absent, while an empty or blank text means defined but
	// empty, which is an error of its own. The cases also fix which complaint wins: a lone
	// certificate lacks both key and CA but is reported for the key, and "ca", "crl" and "key"
	// without a certificate are reported for the key too.
	cases[] = {
		{nullptr, nullptr, nullptr, nullptr, nullptr},
		{"ca", nullptr, "cert", "key", nullptr},
		{"ca", "crl", "cert", "key", nullptr},
		{nullptr, nullptr, "cert", nullptr, "parameter \"TLSCertFile\" is defined, but \"TLSKeyFile\" is not defined"},
		{nullptr, nullptr, "cert", "key", "parameter \"TLSCertFile\" is defined, but \"TLSCAFile\" is not defined"},
		{nullptr, "crl", nullptr, nullptr, "parameter \"TLSCRLFile\" is defined, but \"TLSCertFile\" is not defined"},
		{nullptr, nullptr, nullptr, "key", "parameter \"TLSKeyFile\" is defined, but \"TLSCertFile\" is not defined"},
		{"ca", "crl", nullptr, "key", "parameter \"TLSKeyFile\" is defined, but \"TLSCertFile\" is not defined"},
		{"ca", nullptr, nullptr, nullptr, "parameter \"TLSCAFile\" is defined, but \"TLSCertFile\" is not defined"},
		{" \t ", nullptr, "cert", "key", "configuration parameter \"TLSCAFile\" is defined but empty"},
		{"ca", "", "cert", "key", "configuration parameter \"TLSCRLFile\" is defined but empty"},
		{"ca", nullptr, " ", "key", "configuration parameter \"TLSCertFile\" is defined but empty"},
		{"ca", nullptr, "cert", "\n", "configuration parameter \"TLSKeyFile\" is defined but empty"},
	};

	for (const auto &c : cases)
	{
		// The message is null in the valid cases, so it is replaced by a printable text for the
		// trace.
		SCOPED_TRACE(VRL_NULL2STR(c.message));

		set_config(c.ca, c.crl, c.cert, c.key);

		// Valid sets are checked in the test process itself, where an exit would end the whole
		// run. Invalid ones exit in the child made by EXPECT_EXIT.
		if (nullptr == c.message)
			vrl_tls_validate_config();
		else
			EXPECT_EXIT(vrl_tls_validate_config(), ::testing::ExitedWithCode(1), regex_escape(c.message));
	}
}

TEST_F(tls, start_up_failures_end_the_process)
{
	std::string missing = file("missing.pem");
	struct
	{
		std::string ca, crl, cert, key;
		std::string message;
	}
	// An empty crl stands for an unset parameter. Two wrong keys are tried because they fail at
	// different steps: the RSA key of another certificate is refused while it is loaded, but the
	// EC key has another type than the certificate, loads, and is caught only by the match check.
	cases[] = {
		{missing, "", file("server.crt"), file("server.key"),
				"cannot load CA certificate(s) from file \"" + missing + "\": file "},
		{file("ca.crt"), file("ca.crt"), file("server.crt"), file("server.key"),
				"cannot load CRL(s) from file \"" + file("ca.crt") + "\":"},
		{file("ca.crt"), "", file("server.key"), file("server.key"),
				"cannot load certificate(s) from file \"" + file("server.key") + "\": file "},
		{file("ca.crt"), "", file("server.crt"), missing,
				"cannot load private key from file \"" + missing + "\": file "},
		{file("ca.crt"), "", file("server.crt"), file("client.key"),
				"cannot load private key from file \"" + file("client.key") + "\": file "},
		{file("ca.crt"), "", file("server.crt"), file("ec.key"), "certificate and private key do not match: file "},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.message);

		// The parameters are set in the parent and inherited by the child, which alone tries to
		// build contexts from them.
		set_config(c.ca.c_str(), c.crl.empty() ? nullptr : c.crl.c_str(), c.cert.c_str(), c.key.c_str());
		EXPECT_EXIT(vrl_tls_init_child(), ::testing::ExitedWithCode(1), regex_escape(c.message));
	}

	/* the complete set with the revocation list comes up */
	init_certificates(true);
}

TEST_F(tls, start_up_logs_at_debug_level)
{
	vrl_log_level = VRL_LOG_LEVEL_DEBUG;
	// Capturing has to begin before the contexts are built, as the lines are logged during that
	// call.
	testing::internal::CaptureStderr();
	init_certificates(true);
	std::string log = testing::internal::GetCapturedStderr();

	EXPECT_THAT(log, HasSubstr("OpenSSL library (version OpenSSL 3."));
	EXPECT_THAT(log, HasSubstr("vrl_tls_init_child() loaded CA certificate(s) from file \"" + file("ca.crt") + "\""));
	EXPECT_THAT(log, HasSubstr("vrl_tls_init_child() loaded 1 CRL(s) from file \"" + file("ca.crl") + "\""));
	EXPECT_THAT(log, HasSubstr("vrl_tls_init_child() loaded private key from file"));
	EXPECT_THAT(log, HasSubstr("vrl_tls_init_child() certificate ciphersuites: ECDHE-RSA-AES128-GCM-SHA256"));
	// The newline in the expected text shows that the PSK list ends after this one suite.
	EXPECT_THAT(log, HasSubstr("vrl_tls_init_child() PSK ciphersuites: PSK-AES128-CBC-SHA\n"));
	EXPECT_THAT(log, HasSubstr("vrl_tls_init_child() certificate and PSK ciphersuites: ECDHE-RSA-AES128"));
	EXPECT_THAT(log, HasSubstr("PSK-AES128-CBC-SHA"));
	// Names of TLS 1.3 suites begin with "TLS_", so none of the AES ones may be listed.
	EXPECT_THAT(log, ::testing::Not(HasSubstr("TLS_AES")));
	EXPECT_THAT(log, HasSubstr("End of vrl_tls_init_child()"));
}

// Needs no listener or certificates, so it stays outside the fixture.
TEST(tls_helpers, psk_text_to_bytes)
{
	unsigned char buf[VRL_TLS_PSK_LEN];
	std::string d512(512, 'a'), d514(514, 'b');
	struct
	{
		std::string hex;
		int result;
	}
	// Two digits make one byte, so 512 digits fill 256 bytes, and 514 are refused. Empty text is
	// valid and gives 0, while an odd number of digits gives -1. "0 12" has an even length and
	// fails only because of the space.
	cases[] = {
		{"", 0},
		{"00", 1},
		{"0aFf", 2},
		{"0123456789abcdef0123456789ABCDEF", 16},
		{std::string(31, '1'), -1},
		{"0g", -1},
		{"0 12", -1},
		{d512, 256},
		{d514, -1},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.hex);
		EXPECT_EQ(c.result, vrl_psk_hex2bin((const unsigned char *)c.hex.c_str(), buf, sizeof(buf)));
	}

	ASSERT_EQ(2, vrl_psk_hex2bin((const unsigned char *)"0aFf", buf, sizeof(buf)));
	EXPECT_EQ(0x0a, buf[0]);
	EXPECT_EQ(0xff, buf[1]);
	// Four digits need two bytes, but the size passed is 1, so the call fails even though the
	// array itself is larger.
	EXPECT_EQ(-1, vrl_psk_hex2bin((const unsigned char *)"0011", buf, 1));

	// The types are single bits, 1, 2 and 4, which the accept masks combine. 3 is a combination
	// and not a type, hence "unknown".
	EXPECT_STREQ("unencrypted", vrl_tls_connection_type_name(1));
	EXPECT_STREQ("TLS with PSK", vrl_tls_connection_type_name(2));
	EXPECT_STREQ("TLS with certificate", vrl_tls_connection_type_name(4));
	EXPECT_STREQ("unknown", vrl_tls_connection_type_name(3));
}

/******************************************************************************
 * outgoing connections                                                       *
 ******************************************************************************/

TEST_F(tls, connect_with_psk_to_openssl)
{
	vrl_test_peer server;
	std::string long_psk(512, 'c'), too_long_psk(514, 'd');
	unsigned short p;

	init_psk_only();
	// The server has no certificate and offers the one suite that the library lists for PSK, so
	// the session cannot be set up in any other way.
	ASSERT_NE(0, p = start_s_server(server, {"-nocert", "-psk", PSK_HEX, "-psk_identity", PSK_IDENTITY, "-cipher",
			"PSK-AES128-CBC-SHA"}));

	// The second round shows that closing the first connection leaves both sides able to set up
	// another.
	for (int round = 0; round < 2; round++)
	{
		vrl_socket_t s;

		ASSERT_EQ(SUCCEED, vrl_tcp_connect(&s, nullptr, "127.0.0.1", p, 10, VRL_TLS_CONN_PSK, PSK_IDENTITY,
				PSK_HEX)) << vrl_socket_strerror();
		EXPECT_EQ(VRL_TLS_CONN_PSK, s.connection_type);
		ASSERT_EQ(SUCCEED, vrl_tcp_send_ext(&s, "hello\n", 6, 0, 0));
		ASSERT_EQ(6, vrl_tcp_recv_ext(&s, 0, 0)) << vrl_socket_strerror();
		EXPECT_STREQ("olleh\n", s.buffer);
		vrl_tcp_close(&s);
	}

	struct
	{
		const char *identity, *psk;
		std::string error;
	}
	// The first five keys have 31 digits, no text, a null pointer, a letter outside the
	// hexadecimal range and 514 digits. They are refused as invalid before any handshake. The last
	// is well formed but differs from the server's key, so the error comes from SSL_connect().
	failures[] = {
		{PSK_IDENTITY, "0123456789abcdef0123456789abcde", "invalid PSK"},
		{PSK_IDENTITY, "", "invalid PSK"},
		{PSK_IDENTITY, nullptr, "invalid PSK"},
		{PSK_IDENTITY, "0123456789abcdef0123456789abcdeg", "invalid PSK"},
		{PSK_IDENTITY, too_long_psk.c_str(), "invalid PSK"},
		{PSK_IDENTITY, "ffffffffffffffffffffffffffffffff", "SSL_connect() returned SSL_ERROR_SSL: file "},
	};
	std::string prefix = "TCP successful, cannot establish TLS to [[127.0.0.1]:" + std::to_string(p) + "]: ";

	for (const auto &c : failures)
	{
		SCOPED_TRACE(c.error);

		// The socket is deliberately left unset: the connect has to fill it in, and after a
		// failure it must hold no TLS context and a descriptor of -1.
		vrl_socket_t s;

		EXPECT_EQ(FAIL, vrl_tcp_connect(&s, nullptr, "127.0.0.1", p, 10, VRL_TLS_CONN_PSK, c.identity, c.psk));
		EXPECT_THAT(vrl_socket_strerror(), StartsWith(prefix + c.error));
		EXPECT_EQ(nullptr, s.tls_ctx);
		EXPECT_EQ(-1, s.socket);
	}
	// The same peer object is started again with another key, so the first server must be gone.
	server.stop();

	/* the longest PSK, 512 hexadecimal digits */
	ASSERT_NE(0, p = start_s_server(server, {"-nocert", "-psk", long_psk, "-psk_identity", PSK_IDENTITY, "-cipher",
			"PSK-AES128-CBC-SHA"}));

	vrl_socket_t s;

	ASSERT_EQ(SUCCEED, vrl_tcp_connect(&s, nullptr, "127.0.0.1", p, 10, VRL_TLS_CONN_PSK, PSK_IDENTITY,
			long_psk.c_str())) << vrl_socket_strerror();
	vrl_tcp_close(&s);
}

TEST_F(tls, connect_with_certificate_to_openssl)
{
	vrl_test_peer server;
	unsigned short p;

	init_certificates();
	// The server is not told to ask for a client certificate, so these cases test only the
	// library's check of the server.
	ASSERT_NE(0, p = start_s_server(server, {"-cert", file("server.crt"), "-key", file("server.key")}));

	struct
	{
		const char *issuer, *subject;
		std::string error;	/* empty: connects */
	}
	// Null and empty both mean that the name is not checked. A required name has to equal the
	// whole text, so "CN=server" fails although the subject contains it. When both names differ,
	// one message reports both, the issuer first.
	cases[] = {
		{nullptr, nullptr, ""},
		{"", "", ""},
		{CA_ISSUER, SERVER_SUBJECT, ""},
		{nullptr, SERVER_SUBJECT, ""},
		{CA_ISSUER, "CN=server", std::string("subject: peer: \"") + SERVER_SUBJECT + "\", required: \"CN=server\""},
		{"CN=Other CA", nullptr, std::string("issuer: peer: \"") + CA_ISSUER + "\", required: \"CN=Other CA\""},
		{"CN=x", "CN=y", std::string("issuer: peer: \"") + CA_ISSUER + "\", required: \"CN=x\", subject: peer: \"" +
				SERVER_SUBJECT + "\", required: \"CN=y\""},
	};

	/* at debug level the peer's names are fetched and logged even when nothing is required */
	{
		vrl_socket_t s;

		vrl_log_level = VRL_LOG_LEVEL_DEBUG;
		testing::internal::CaptureStderr();
		// The result is kept and asserted later. An assertion here could leave the test with
		// stderr still captured and the log level still raised.
		int rc = vrl_tcp_connect(&s, nullptr, "127.0.0.1", p, 10, VRL_TLS_CONN_CERT, nullptr, nullptr);
		std::string log = testing::internal::GetCapturedStderr();
		vrl_log_level = VRL_LOG_LEVEL_WARNING;

		ASSERT_EQ(SUCCEED, rc) << vrl_socket_strerror();
		EXPECT_THAT(log, HasSubstr(std::string("peer certificate issuer:\"") + CA_ISSUER + "\" subject:\"" +
				SERVER_SUBJECT + "\""));
		EXPECT_THAT(log, HasSubstr("End of vrl_tls_connect():SUCCEED (established TLSv1.2 "
				"ECDHE-RSA-AES128-GCM-SHA256)"));
		vrl_tcp_close(&s);
	}

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.error);

		vrl_socket_t s;
		// The last two arguments depend on the type: issuer and subject for certificates, identity
		// and key for PSK.
		int rc = vrl_tcp_connect(&s, nullptr, "127.0.0.1", p, 10, VRL_TLS_CONN_CERT, c.issuer, c.subject);

		if (c.error.empty())
		{
			ASSERT_EQ(SUCCEED, rc) << vrl_socket_strerror();
			EXPECT_EQ(VRL_TLS_CONN_CERT, s.connection_type);
			ASSERT_EQ(SUCCEED, vrl_tcp_send_ext(&s, "abc\n", 4, 0, 0));
			ASSERT_EQ(4, vrl_tcp_recv_ext(&s, 0, 0)) << vrl_socket_strerror();
			EXPECT_STREQ("cba\n", s.buffer);
			vrl_tcp_close(&s);
		}
		else
		{
			EXPECT_EQ(FAIL, rc);
			// Compared as a whole, so any additional text in the error fails the test.
			EXPECT_EQ("TCP successful, cannot establish TLS to [[127.0.0.1]:" + std::to_string(p) + "]: " + c.error,
					std::string(vrl_socket_strerror()));
			EXPECT_EQ(nullptr, s.tls_ctx);
		}
	}
}

TEST_F(tls, connect_refuses_untrusted_and_revoked_servers)
{
	struct
	{
		const char *cert, *key;
		const char *error;
	}
	// The first certificate was signed by a CA that is not in ca.crt. The second comes from the
	// right CA but is listed in ca.crl.
	cases[] = {
		{"stranger.crt", "stranger.key", "unable to get local issuer certificate: SSL_connect() returned "
				"SSL_ERROR_SSL: file "},
		{"revoked.crt", "revoked.key", "certificate revoked: SSL_connect() returned SSL_ERROR_SSL: file "},
	};

	// Without the CRL the revoked server would be accepted.
	init_certificates(true);

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.error);

		vrl_test_peer server;
		vrl_socket_t s;
		unsigned short p = start_s_server(server, {"-cert", file(c.cert), "-key", file(c.key)});

		ASSERT_NE(0, p);
		EXPECT_EQ(FAIL, vrl_tcp_connect(&s, nullptr, "127.0.0.1", p, 10, VRL_TLS_CONN_CERT, nullptr, nullptr));
		EXPECT_THAT(vrl_socket_strerror(), HasSubstr(c.error));
		// A written alert shows that this side refused the session and told the peer so.
		EXPECT_THAT(vrl_socket_strerror(), HasSubstr(": TLS write fatal alert \""));
	}
}

TEST_F(tls, connect_without_contexts_or_answer)
{
	vrl_socket_t s;
	// The system completes TCP connections for a listening socket before anyone accepts them,
	// which is why the errors still begin with "TCP successful".
	std::string prefix = "TCP successful, cannot establish TLS to [[127.0.0.1]:" + std::to_string(port) + "]: ";

	/* a process that built no contexts */
	EXPECT_EQ(FAIL, vrl_tcp_connect(&s, nullptr, "127.0.0.1", port, 5, VRL_TLS_CONN_PSK, PSK_IDENTITY, PSK_HEX));
	EXPECT_EQ(prefix + "cannot connect with TLS and PSK: no valid PSK loaded", vrl_socket_strerror());

	// Contexts now exist, but none for certificates, so the other refusal is reached.
	init_psk_only();
	EXPECT_EQ(FAIL, vrl_tcp_connect(&s, nullptr, "127.0.0.1", port, 5, VRL_TLS_CONN_CERT, nullptr, nullptr));
	EXPECT_EQ(prefix + "cannot connect with TLS and certificate: no valid certificate loaded", vrl_socket_strerror());

	/* the listener never accepts: the connect's time-out ends the handshake */
	EXPECT_EQ(FAIL, vrl_tcp_connect(&s, nullptr, "127.0.0.1", port, 1, VRL_TLS_CONN_PSK, PSK_IDENTITY, PSK_HEX));
	EXPECT_EQ(prefix + "SSL_connect() timed out", vrl_socket_strerror());
	// alarm(0) returns the seconds left on a pending alarm, so 0 shows that the time-out was taken
	// off again.
	EXPECT_EQ(0u, alarm(0));
}

TEST_F(tls, connect_to_gnutls)
{
	// Limits gnutls to TLS 1.2 and adds PSK, AES-128-CBC and SHA1, the parts of the library's only
	// PSK suite, to the normal set.
	const char *priority = "NORMAL:-VERS-ALL:+VERS-TLS1.2:+PSK:+AES-128-CBC:+SHA1";
	struct
	{
		const char *name;
		std::vector<std::string> args;
		unsigned int type;
		const char *arg1, *arg2;
	}
	cases[] = {
		{"PSK", {"--pskpasswd", file("psk.txt"), "--priority", priority}, VRL_TLS_CONN_PSK, PSK_IDENTITY, PSK_HEX},
		{"certificate", {"--x509certfile", file("server.crt"), "--x509keyfile", file("server.key")},
				VRL_TLS_CONN_CERT, CA_ISSUER, SERVER_SUBJECT},
	};

	// One set of contexts serves both cases, since the type given to the connect selects between
	// PSK and certificate.
	init_certificates();

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		vrl_test_peer server;
		vrl_socket_t s;
		// This server takes its port on the command line, so a free one has to be found before it
		// is started.
		unsigned short p = vrl_test_free_port();
		std::vector<std::string> argv = {"gnutls-serv", "--port", std::to_string(p), "--echo"};
		/* the echo server answers whole lines */
		std::string message = "{\"request\":\"proxy heartbeat\",\"host\":\"gnutls\"}\n";

		argv.insert(argv.end(), c.args.begin(), c.args.end());
		ASSERT_TRUE(server.start(argv));
		/* the line ends in "...done" only once the socket is bound */
		ASSERT_TRUE(server.wait_for("port " + std::to_string(p) + "...done")) << server.output();

		ASSERT_EQ(SUCCEED, vrl_tcp_connect(&s, nullptr, "127.0.0.1", p, 10, c.type, c.arg1, c.arg2))
				<< vrl_socket_strerror();
		EXPECT_EQ(c.type, s.connection_type);
		/* the echo server stops at zero bytes: the text goes without the frame header */
		EXPECT_EQ(SUCCEED, vrl_tcp_send_ext(&s, message.data(), message.size(), 0, 0));
		// The returned length includes the newline, because the whole line is echoed.
		EXPECT_EQ((ssize_t)message.size(), vrl_tcp_recv_ext(&s, 0, 0)) << vrl_socket_strerror();
		EXPECT_EQ(message, std::string(s.buffer));
		vrl_tcp_close(&s);
	}
}

/******************************************************************************
 * incoming connections                                                       *
 ******************************************************************************/

struct accept_case
{
	const char *name;
	std::vector<std::string> client_args;
	// A sum of connection types: 1 for unencrypted, 2 for PSK, 4 for certificate. 7 allows all of
	// them, and 6 allows TLS only.
	unsigned int mask;
	bool certificates;	/* the process has its certificate loaded (with the CRL) */
	unsigned int type;	/* 0: the accept fails */
	const char *error;	/* a part of the error text when it fails */
};

// Each case rebuilds the contexts, starts one client and accepts it on the shared listener. A
// refused client must leave the listener ready for the next case; an accepted one goes on to the
// attribute checks and an exchange in both directions.
TEST_F(tls, accept_from_openssl_clients)
{
	std::vector<std::string> psk = {"-tls1_2", "-psk", PSK_HEX, "-psk_identity", PSK_IDENTITY, "-cipher",
			"PSK-AES128-CBC-SHA"};
	std::vector<std::string> cert = {"-tls1_2", "-cert", file("client.crt"), "-key", file("client.key"), "-CAfile",
			file("ca.crt")};
	// Having no certificate loaded shows in two ways. With mask 4 nothing could be accepted, so
	// the call reports "not ready". With mask 6 PSK is still possible, so the handshake starts and
	// fails for the certificate client. A client limited to TLS 1.3 fails too.
	std::vector<accept_case> cases = {
		{"PSK, all types", psk, 7, true, VRL_TLS_CONN_PSK, nullptr},
		{"PSK, PSK only", psk, 2, true, VRL_TLS_CONN_PSK, nullptr},
		{"PSK without certificates loaded", psk, 6, false, VRL_TLS_CONN_PSK, nullptr},
		{"certificate, all types", cert, 7, true, VRL_TLS_CONN_CERT, nullptr},
		{"certificate, certificates only", cert, 4, true, VRL_TLS_CONN_CERT, nullptr},
		{"certificate, PSK only", cert, 2, true, 0, "TLS handshake returned error code 1: file "},
		{"PSK, certificates only", psk, 4, true, 0, "TLS handshake returned error code 1: file "},
		{"certificate without certificates loaded", cert, 6, false, 0, "TLS handshake returned error code 1: file "},
		{"certificates only, none loaded", cert, 4, false, 0,
				"not ready for certificate-based incoming connection: certificate not loaded"},
		{"unknown PSK identity", {"-tls1_2", "-psk", PSK_HEX, "-psk_identity", "stranger", "-cipher",
				"PSK-AES128-CBC-SHA"}, 7, true, 0, "TLS handshake returned error code 1: file "},
		{"wrong PSK", {"-tls1_2", "-psk", "ffffffffffffffffffffffffffffffff", "-psk_identity", PSK_IDENTITY,
				"-cipher", "PSK-AES128-CBC-SHA"}, 7, true, 0, "TLS handshake returned error code 1: file "},
		{"revoked certificate", {"-tls1_2", "-cert", file("revoked.crt"), "-key", file("revoked.key")}, 7, true, 0,
				"certificate revoked: TLS handshake returned error code 1: file "},
		{"certificate of another CA", {"-tls1_2", "-cert", file("stranger.crt"), "-key", file("stranger.key")}, 7,
				true, 0, "unable to get local issuer certificate: TLS handshake returned error code 1: file "},
		{"no client certificate", {"-tls1_2", "-CAfile", file("ca.crt")}, 4, true, 0,
				"TLS handshake returned error code 1: file "},
		{"TLS 1.3 only", {"-tls1_3", "-CAfile", file("ca.crt")}, 7, true, 0,
				"TLS handshake returned error code 1: file "},
	};

	for (const accept_case &c : cases)
	{
		SCOPED_TRACE(c.name);

		vrl_test_peer client;
		int rc;

		if (c.certificates)
			init_certificates(true);
		else
			init_psk_only();

		// The client is started first because the accept blocks this process. Its connection waits
		// in the listener's queue until then.
		start_s_client(client, c.client_args, "hello trapper\n");
		// Keeps what the accept writes to stderr out of the test output. It is shown only if a
		// case that should succeed fails.
		testing::internal::CaptureStderr();
		rc = vrl_tcp_accept(&listener, c.mask, 10);
		std::string log = testing::internal::GetCapturedStderr();

		if (0 == c.type)
		{
			EXPECT_EQ(FAIL, rc);
			// Only the beginning is compared, since the text after "file " is the library's own
			// error detail.
			EXPECT_THAT(vrl_socket_strerror(), StartsWith(std::string("from 127.0.0.1: ") + c.error));
			EXPECT_EQ(0, listener.accepted);
			EXPECT_EQ(nullptr, listener.tls_ctx);
			// There is no connection to give back after a failed accept, so vrl_tcp_unaccept is
			// skipped.
			continue;
		}

		ASSERT_EQ(SUCCEED, rc) << vrl_socket_strerror() << log;
		EXPECT_EQ(c.type, listener.connection_type);

		vrl_tls_conn_attr_t attr;

		if (VRL_TLS_CONN_PSK == c.type)
		{
			ASSERT_EQ(SUCCEED, vrl_tls_get_attr_psk(&listener, &attr));
			// The identity comes with a length, which is used here instead of relying on a
			// terminating null.
			EXPECT_EQ(std::string(PSK_IDENTITY), std::string(attr.psk_identity, attr.psk_identity_len));
			// Each getter works only for its own connection type and fails on the other.
			EXPECT_EQ(FAIL, vrl_tls_get_attr_cert(&listener, &attr));
		}
		else
		{
			ASSERT_EQ(SUCCEED, vrl_tls_get_attr_cert(&listener, &attr));
			EXPECT_STREQ(CA_ISSUER, attr.issuer);
			EXPECT_STREQ(CLIENT_SUBJECT, attr.subject);
		}

		// 13 characters and the newline make 14 bytes.
		ASSERT_EQ(14, vrl_tcp_recv_ext(&listener, 0, 10)) << vrl_socket_strerror();
		EXPECT_STREQ("hello trapper\n", listener.buffer);
		ASSERT_EQ(SUCCEED, vrl_tcp_send_ext(&listener, "reply-OK", 8, 0, 10));
		// Waiting until the client has printed the reply makes sure that it arrived before the
		// connection is closed.
		EXPECT_TRUE(client.wait_for("reply-OK")) << client.output();
		vrl_tcp_unaccept(&listener);
		EXPECT_EQ(nullptr, listener.tls_ctx);
	}
}

TEST_F(tls, accept_from_gnutls_clients)
{
	/* a PSK client offers PSK only: the server prefers certificate suites */
	const char *priority = "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+PSK:+AES-128-CBC:+SHA1";
	struct
	{
		const char *name;
		std::vector<std::string> args;
		unsigned int type;
	}
	// --no-ca-verification turns off only the client's check of the server. The library still
	// verifies the client's certificate against its CA and CRL.
	cases[] = {
		{"PSK", {"--pskusername", PSK_IDENTITY, "--pskkey", PSK_HEX, "--priority", priority}, VRL_TLS_CONN_PSK},
		{"certificate", {"--x509cafile", file("ca.crt"), "--x509certfile", file("client.crt"), "--x509keyfile",
				file("client.key"), "--no-ca-verification"}, VRL_TLS_CONN_CERT},
	};

	init_certificates(true);

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);

		vrl_test_peer client;
		std::string message = "{\"request\":\"sender data\",\"data\":[]}";
		std::vector<std::string> argv = {"gnutls-cli", "-p", std::to_string(port), "127.0.0.1"};

		argv.insert(argv.end(), c.args.begin(), c.args.end());
		ASSERT_TRUE(client.start(argv));
		client.write_stdin(message);

		ASSERT_EQ(SUCCEED, vrl_tcp_accept(&listener, 7, 10)) << vrl_socket_strerror();
		EXPECT_EQ(c.type, listener.connection_type);
		ASSERT_EQ((ssize_t)message.size(), vrl_tcp_recv_ext(&listener, 0, 10)) << vrl_socket_strerror();
		EXPECT_EQ(message, std::string(listener.buffer));
		// 22 is the length of the text alone. The framed flag puts a header in front of it, which
		// does not matter to wait_for, as it looks for the text within the output.
		ASSERT_EQ(SUCCEED, vrl_tcp_send_ext(&listener, "{\"response\":\"success\"}", 22, VRL_SEND_FRAMED, 10));
		EXPECT_TRUE(client.wait_for("{\"response\":\"success\"}")) << client.output();
		vrl_tcp_unaccept(&listener);
	}
}

TEST_F(tls, accept_handshake_is_bounded_by_timeout)
{
	vrl_test_peer client;

	init_psk_only();
	CONFIG_TIMEOUT = 1;

	// 0x16 is the first byte of a TLS handshake record, and the rest never follows. The client
	// then stays for 20 seconds, longer than both limits, so only a time-out can end the
	// handshake.
	ASSERT_TRUE(client.start_client(port, {act_send("\x16"), act_hold(20)}));
	EXPECT_EQ(FAIL, vrl_tcp_accept(&listener, 7, 10));
	EXPECT_STREQ("from 127.0.0.1: SSL_accept() timed out", vrl_socket_strerror());
	// Neither the socket's time-out nor an alarm may remain set after the failure, or it could
	// interrupt later work.
	EXPECT_EQ(0, listener.timeout);
	EXPECT_EQ(0u, alarm(0));
}

/******************************************************************************
 * the library on both ends                                                   *
 ******************************************************************************/

/* a child process connects and runs the exchange; the parent accepts */
TEST_F(tls, library_to_library_large_messages)
{
	std::string big(1000000, '\0');
	// The fixed seed gives the same letters in each run. Since the text is filled before the fork,
	// both processes can compare against their own copy.
	std::mt19937 gen(3);

	for (char &c : big)
		c = (char)('a' + gen() % 26);

	// Built before the fork, so the child inherits the contexts and needs no start-up of its own.
	init_certificates(true);

	for (unsigned int type : {VRL_TLS_CONN_PSK, VRL_TLS_CONN_CERT})
	{
		SCOPED_TRACE(vrl_tls_connection_type_name(type));

		pid_t pid = fork();

		if (0 == pid)
		{
			vrl_socket_t s;
			int ok;

			ok = (SUCCEED == vrl_tcp_connect(&s, nullptr, "127.0.0.1", port, 20, type,
					VRL_TLS_CONN_PSK == type ? PSK_IDENTITY : CA_ISSUER,
					VRL_TLS_CONN_PSK == type ? PSK_HEX : SERVER_SUBJECT));
			// Each step runs only if the ones before it succeeded. The outcome travels in the exit
			// status, because a failed gtest assertion in the child would not reach the parent.
			ok = ok && SUCCEED == vrl_tcp_send_ext(&s, big.data(), big.size(), VRL_SEND_FRAMED, 0);
			// The result counts the 13 bytes of the frame header, so 1000013 is expected, while
			// read_bytes covers the message alone.
			ok = ok && (ssize_t)big.size() + 13 == vrl_tcp_recv_ext(&s, 0, 0);
			ok = ok && big.size() == s.read_bytes && 0 == memcmp(big.data(), s.buffer, big.size());
			vrl_tcp_close(&s);
			// _exit leaves without the exit handlers and buffered output that the child inherited
			// from the test program.
			_exit(ok ? 0 : 1);
		}

		ASSERT_LT(0, pid);
		ASSERT_EQ(SUCCEED, vrl_tcp_accept(&listener, 7, 10)) << vrl_socket_strerror();
		EXPECT_EQ(type, listener.connection_type);
		ASSERT_EQ((ssize_t)big.size() + 13, vrl_tcp_recv_ext(&listener, 0, 20)) << vrl_socket_strerror();
		// A message of this size does not stay in the socket's built-in buffer but is moved to the
		// heap.
		EXPECT_EQ(VRL_BUF_HEAP, listener.buf_type);
		EXPECT_EQ(0, memcmp(big.data(), listener.buffer, big.size()));
		// The parent answers only after reading everything, and the child reads only after sending
		// everything. If both sent a million bytes at once, each could block waiting for the other
		// to read.
		EXPECT_EQ(SUCCEED, vrl_tcp_send_ext(&listener, big.data(), big.size(), VRL_SEND_FRAMED, 20));

		int status = 0;

		// The connection is given back only after the child has ended, so closing it cannot cut
		// off the reply.
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
		vrl_tcp_unaccept(&listener);
	}
}

/* a peer that ends its TLS session in the middle of a message */
TEST_F(tls, peer_close_during_read)
{
	init_psk_only();

	pid_t pid = fork();

	if (0 == pid)
	{
		vrl_socket_t s;
		// The header announces 100 bytes, but only the 29 characters of the text follow.
		std::string part = vrl_test_frame("only sixty bytes of a hundred", 100);

		if (SUCCEED != vrl_tcp_connect(&s, nullptr, "127.0.0.1", port, 20, VRL_TLS_CONN_PSK, PSK_IDENTITY, PSK_HEX))
			_exit(1);

		// Sent without the framed flag, because the data already carries its handmade header and
		// must not get a second one.
		vrl_tcp_send_ext(&s, part.data(), part.size(), 0, 0);
		// Closing ends the TLS session properly, so the parent meets the end of the data and not a
		// TLS error.
		vrl_tcp_close(&s);
		_exit(0);
	}

	ASSERT_LT(0, pid);
	ASSERT_EQ(SUCCEED, vrl_tcp_accept(&listener, 7, 10)) << vrl_socket_strerror();
	EXPECT_EQ(FAIL, vrl_tcp_recv_ext(&listener, 0, 10));
	/* a clean end of the session is the end of the data: the message is too short */
	EXPECT_STREQ("message is shorter than expected 100 bytes", vrl_socket_strerror());

	int status = 0;

	// Collects the child and checks its status, which is 1 if it could not connect at all.
	ASSERT_EQ(pid, waitpid(pid, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
	vrl_tcp_unaccept(&listener);
}

}	// namespace
