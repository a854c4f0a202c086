// The pieces of the media that take outside text apart: mailboxes and RFC 2047 words,
// the mail message, the Ez Texting counting and cutting rules, the choice among SRV
// records, the alert-script command line, and the dispatch of an unknown media type.
#include "common/common.h"
#include "common/base64.h"
#include "events/eztexting.h"
#include "events/jabber.h"
#include "events/mail.h"
#include "events/media.h"
#include "common/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace
{

// Builds expected values with the library's own encoder, so comparisons made through it check
// framing, folding and line ends but not the Base64 alphabet. The result is copied into a
// std::string before the C buffer is freed, so callers own nothing.
std::string b64(const std::string &text)
{
	char *out = nullptr;
	std::string s;

	str_base64_encode_dyn(text.c_str(), &out, (int)text.size());
	s = out;
	vrl_free(out);

	return s;
}

// The last field has two meanings: the address in angle brackets when result is SUCCEED, the whole
// error text when it is FAIL.
struct mailbox_case
{
	const char *mailbox;
	int result;
	const char *display_name; /* null: none */
	const char *angle_addr_or_error;
};

}  // namespace

TEST(MediaMail, ParseMailbox)
{
	const mailbox_case cases[] = {
		{"Two Words <a@b.c>", SUCCEED, "Two Words ", "<a@b.c>"},
		{"a@b.c", SUCCEED, nullptr, "<a@b.c>"},
		{" \ta@b.c", SUCCEED, nullptr, "< \ta@b.c>"},
		{"  Name<a@b.c>", SUCCEED, "Name", "<a@b.c>"},
		{"<a@b.c>", SUCCEED, nullptr, "<a@b.c>"},
		{"no-at", FAIL, nullptr, "no '@' in email address: no-at"},
		{"J\xc3\xb6rg <j\xc3\xb6rg@b.c>", FAIL, nullptr,
				"email address local or domain part contains UTF-8 character: J\xc3\xb6rg <j\xc3\xb6rg@b.c>"},
		{"j\xc3\xb6rg@b.c", FAIL, nullptr,
				"email address local or domain part contains UTF-8 character: j\xc3\xb6rg@b.c"},
		{"a@b.c\xc3", FAIL, nullptr, "invalid UTF-8 character in email address: a@b.c\xc3"},
		{"a@b.c\xc3(", FAIL, nullptr, "invalid UTF-8 character in email address: a@b.c\xc3("},
		{"a@b.c>\r\nRCPT TO:<x@y.z>", FAIL, nullptr, "control character in email address: a@b.c>??RCPT TO:<x@y.z>"},
		{"Name\n <a@b.c>", FAIL, nullptr, "control character in email address: Name? <a@b.c>"},
		{"a@b.c\x7f", FAIL, nullptr, "control character in email address: a@b.c?"},
	};

	for (const auto &c : cases)
	{
		char error[256] = "", *name = nullptr, *addr = nullptr;

		SCOPED_TRACE(c.mailbox);
		// A mismatch here ends the whole test, because the outputs checked below mean nothing when
		// the result code is wrong. The trace names the mailbox that failed.
		ASSERT_EQ(c.result, smtp_parse_mailbox(c.mailbox, error, sizeof(error), &name, &addr));

		if (SUCCEED == c.result)
		{
			// Both sides go through the same macro because a std::string cannot be built from the
			// null name that an address without a display name yields.
			EXPECT_EQ(std::string(VRL_NULL2STR(c.display_name)), std::string(VRL_NULL2STR(name)));
			EXPECT_STREQ(c.angle_addr_or_error, addr);
		}
		else
			EXPECT_STREQ(c.angle_addr_or_error, error);

		vrl_free(name);
		vrl_free(addr);
	}
}

TEST(MediaMail, EncodedDisplayNames)
{
	char error[256], *name = nullptr, *addr = nullptr;

	/* a non-ASCII name, and one that holds "=?" ... "?=", are encoded words */
	ASSERT_EQ(SUCCEED, smtp_parse_mailbox("J\xc3\xb6rg <j@b.c>", error, sizeof(error), &name, &addr));
	// The blank before "<" belongs to the name, so it is encoded too and no plain blank separates
	// the encoded word from the address.
	EXPECT_EQ("=?UTF-8?B?" + b64("J\xc3\xb6rg ") + "?=", std::string(name));
	vrl_free(name);
	vrl_free(addr);

	ASSERT_EQ(SUCCEED, smtp_parse_mailbox("=?x?= <j@b.c>", error, sizeof(error), &name, &addr));
	EXPECT_EQ("=?UTF-8?B?" + b64("=?x?= ") + "?=", std::string(name));
	vrl_free(name);
	vrl_free(addr);

	/* the markers of the name count, not a "?=" inside the address */
	ASSERT_EQ(SUCCEED, smtp_parse_mailbox("=?a?= <x?=y@b.c>", error, sizeof(error), &name, &addr));
	// Written out instead of calling b64(), so the encoder itself is checked here as well: the six
	// bytes of "=?a?= " give eight characters and need no padding.
	EXPECT_STREQ("=?UTF-8?B?PT9hPz0g?=", name);
	EXPECT_STREQ("<x?=y@b.c>", addr);
	vrl_free(name);
	vrl_free(addr);

	ASSERT_EQ(SUCCEED, smtp_parse_mailbox("a=?b <x=?y?=z@b.c>", error, sizeof(error), &name, &addr));
	EXPECT_STREQ("a=?b ", name);
	vrl_free(name);
	vrl_free(addr);

	/* "=?" alone is left as it is */
	ASSERT_EQ(SUCCEED, smtp_parse_mailbox("a=?b <j@b.c>", error, sizeof(error), &name, &addr));
	EXPECT_STREQ("a=?b ", name);
	vrl_free(name);
	vrl_free(addr);
}

TEST(MediaMail, Rfc2047Pieces)
{
	char *out = nullptr;
	/* 44 ASCII bytes and a two-byte character: the character starts the second piece */
	std::string text = std::string(44, 'a') + "\xc3\xa4" + "b";

	str_base64_encode_rfc2047(text.c_str(), &out);
	// The first piece stops at 44 bytes because the two-byte character would make it 46, one over
	// the 45 a piece holds. The literal is split before "b" because "b" is a hex digit and would
	// otherwise be read as part of the escape.
	EXPECT_EQ("=?UTF-8?B?" + b64(std::string(44, 'a')) + "?=\r\n =?UTF-8?B?" + b64("\xc3\xa4" "b") + "?=",
			std::string(out));
	vrl_free(out);

	str_base64_encode_rfc2047(std::string(45, 'z').c_str(), &out);
	// Exactly 45 bytes still fit one piece: 60 Base64 characters plus 12 for the markers make 72,
	// within the 75 allowed for an encoded word.
	EXPECT_EQ("=?UTF-8?B?" + b64(std::string(45, 'z')) + "?=", std::string(out));
	vrl_free(out);

	str_base64_encode_rfc2047("", &out);
	// Empty text gives an empty string, neither a null pointer nor an encoded word with nothing in
	// it.
	EXPECT_STREQ("", out);
	vrl_free(out);

	/* an invalid character ends the text */
	str_base64_encode_rfc2047("ab\xff" "cd", &out);
	EXPECT_EQ("=?UTF-8?B?" + b64("ab") + "?=", std::string(out));
	vrl_free(out);
}

TEST(MediaMail, Payload)
{
	char *payload = smtp_prepare_payload("Sender ", "<s@b.c>", nullptr, "<r@b.c>", "one\r\ntwo\nthree",
			"l1\nl2\r\nl3");
	std::string p(payload);

	vrl_free(payload);

	// The name brings its own trailing blank; the payload adds none between name and address. The
	// match stops at "Date: " because the value after it changes from run to run.
	EXPECT_EQ(0u, p.find("From: Sender <s@b.c>\r\nTo: <r@b.c>\r\nDate: "));
	// In the subject both CR LF and a lone LF turn into one blank. In the body a lone LF becomes
	// CR LF before encoding, and an existing CR LF is not doubled.
	EXPECT_NE(std::string::npos, p.find("\r\nSubject: one two three\r\nMIME-Version: 1.0\r\n"
			"Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
			b64("l1\r\nl2\r\nl3")));

	/* a body of 100 bytes: 76 and 60 Base64 characters; a non-ASCII subject is encoded */
	payload = smtp_prepare_payload(nullptr, "<s@b.c>", nullptr, "<r@b.c>", "\xc3\xa4", std::string(100, 'x').c_str());
	p = payload;
	vrl_free(payload);

	std::string body = p.substr(p.find("\r\n\r\n") + 4);
	EXPECT_EQ(76u, body.find("\r\n"));
	// The first 76 characters carry 57 bytes, the other 43 bytes need 60 with padding, and the 2
	// is the CR LF between them. The sum also shows that nothing follows the last line.
	EXPECT_EQ(76u + 2 + 60, body.size());
	EXPECT_NE(std::string::npos, p.find("Subject: =?UTF-8?B?" + b64("\xc3\xa4") + "?=\r\n"));
}

/* no text of a header value ends its line: the header block holds exactly the headers of
 * the message, whatever the subject, names and addresses carry; the folds of encoded
 * names stay */
TEST(MediaMail, HeaderValuesStayOnTheirLine)
{
	struct
	{
		const char *from_name, *from_addr, *to_name, *to_addr, *subject;
		const char *headers;
	}
	// A CR LF pair counts as one break and gives one blank, as does each single control character:
	// "end\n\r\n" ends in two blanks. The fold in the last case survives because its CR LF is
	// followed by a blank and an encoded word.
	cases[] = {
		{nullptr, "<s@b.c>", nullptr, "<r@b.c>", "bare CR\rBcc: victim@b.c",
				"From: <s@b.c>|To: <r@b.c>|Subject: bare CR Bcc: victim@b.c"},
		{nullptr, "<s@b.c>", nullptr, "<r@b.c>", "tab\tbell\x07" "del\x7f" "esc\x1b" " end\n\r\n",
				"From: <s@b.c>|To: <r@b.c>|Subject: tab bell del esc  end  "},
		{"Evil\rBcc: x@y.z ", "<s@b.c>\nX: 1", "N\x01", "<r@b.c>\r\n", "s",
				"From: Evil Bcc: x@y.z <s@b.c> X: 1|To: N <r@b.c>  |Subject: s"},
		{"=?UTF-8?B?YQ==?=\r\n =?UTF-8?B?Yg==?= ", "<s@b.c>", nullptr, "<r@b.c>", "s",
				"From: =?UTF-8?B?YQ==?=\r\n =?UTF-8?B?Yg==?= <s@b.c>|To: <r@b.c>|Subject: s"},
	};

	for (const auto &c : cases)
	{
		char *payload = smtp_prepare_payload(c.from_name, c.from_addr, c.to_name, c.to_addr, c.subject, "body");
		std::string p(payload), head = p.substr(0, p.find("\r\n\r\n")), seen;

		vrl_free(payload);

		/* the header lines but Date and the MIME lines, "|" between them */
		for (size_t start = 0, end; start <= head.size(); start = end + 2)
		{
			// The last header has no CR LF, since head was cut in front of it. Setting end to the
			// size moves start two past it, which ends the loop.
			if (std::string::npos == (end = head.find("\r\n", start)))
				end = head.size();

			std::string line = head.substr(start, end - start);

			// Any other header line reaches seen, so a "Bcc:" that broke out of a value would
			// appear as an extra "|Bcc: ..." and fail the comparison.
			if (0 == line.find("Date: ") || 0 == line.find("MIME-Version: ") || 0 == line.find("Content-"))
				continue;

			/* a fold continues the line before it */
			if (!line.empty() && ' ' == line[0])
				seen.append("\r\n");
			else if (!seen.empty())
				seen.append("|");

			seen.append(line);
		}

		EXPECT_EQ(c.headers, seen) << c.subject;
	}
}

TEST(MediaEzTexting, CountingAndCutting)
{
	const struct
	{
		std::string message;
		int limit;
		std::string sent;
	}
	// Characters such as "%" count double: after 159 letters one would make 161 and is dropped,
	// after 158 it makes exactly 160 and stays. With a limit of 8 only four of them fit. A
	// two-byte letter is replaced by a single "?".
	cases[] = {
		{std::string(170, 'a'), 160, std::string(160, 'a')},
		{std::string(159, 'a') + "%", 160, std::string(159, 'a')},
		{std::string(158, 'a') + "%", 160, std::string(158, 'a') + "%"},
		{std::string(159, 'a') + ".", 160, std::string(159, 'a') + "."},
		/* letter, LF, letter counts 4; letter, CR, LF, letter also 4; a first LF 1 */
		{"a\nbcd", 4, "a\nb"},
		{"a\r\nbcd", 4, "a\r\nb"},
		{"\nabcd", 4, "\nabc"},
		{"a\rbcd", 4, "a\rb"},
		/* accented letters and unknown characters become "?", a tab a blank */
		{"\xc3\xa9<\t>x", 160, "?? ?x"},
		{"~=+\\/@#%", 8, "~=+\\"},
		{".,:;!?()-_$&", 160, ".,:;!?()-_$&"},
	};

	for (const auto &c : cases)
	{
		char *sent = ez_texting_prepare_message(c.message.c_str(), c.limit);

		SCOPED_TRACE(c.message);
		ASSERT_NE(nullptr, sent);
		EXPECT_EQ(c.sent, std::string(sent));
		vrl_free(sent);
	}

	// The text ends in the middle of a two-byte character; the result is null, so there is nothing
	// to free.
	EXPECT_EQ(nullptr, ez_texting_prepare_message("a\xc3", 160));
}

TEST(MediaEzTexting, LimitCodeFailsWithoutRequest)
{
	char error[256];

	// The limit is passed as a code in text form, not as a number of characters; an unknown code
	// is quoted back in the error.
	EXPECT_EQ(FAIL, send_ez_texting("u", "p", "555", "text", "2", error, sizeof(error)));
	EXPECT_STREQ("Could not determine proper length limit: [2]", error);
}

TEST(MediaJabber, BestSrvRecord)
{
	const struct
	{
		const char *answer;
		int result;
		const char *server;
		int port;
	}
	// The numbers after SRV are priority, weight and port. The lowest priority wins (5 over 10),
	// then the highest weight (40 over 20), and on a full tie the record that comes first, so b is
	// chosen over c. Records of another domain or type do not count.
	cases[] = {
		{"_xmpp-client._tcp.d.test SRV      10 0 5222 far.d.test\n"
		 "_xmpp-client._tcp.d.test SRV      5 0 5223 near.d.test", SUCCEED, "near.d.test", 5223},
		{"_xmpp-client._tcp.d.test SRV      5 20 1 a.d.test\n"
		 "_xmpp-client._tcp.d.test SRV      5 40 2 b.d.test\n"
		 "_xmpp-client._tcp.d.test SRV      5 40 3 c.d.test", SUCCEED, "b.d.test", 2},
		{"_xmpp-client._tcp.other.test SRV      5 20 1 a.other.test", FAIL, nullptr, 0},
		{"d.test               SOA      ns.d.test admin.d.test 1 2 3 4 5", FAIL, nullptr, 0},
		{"", FAIL, nullptr, 0},
	};

	for (const auto &c : cases)
	{
		char server[256] = "";
		int port = 0;

		SCOPED_TRACE(c.answer);
		ASSERT_EQ(c.result, jabber_best_srv(c.answer, "d.test", server, sizeof(server), &port));

		if (SUCCEED == c.result)
		{
			EXPECT_STREQ(c.server, server);
			EXPECT_EQ(c.port, port);
		}
	}
}

// Runs each test against a real scripts folder whose name holds blanks, quotes and "$(y)", so a
// path that is not quoted properly shows up in the command line. The configured path is global
// state, changed in SetUp() and put back in TearDown().
class MediaScript : public testing::Test
{
protected:
	std::string dir;
	char *saved_path = nullptr;

	void SetUp() override
	{
		// Must be a writable array: mkdtemp() replaces the X characters in place.
		char tmpl[] = "/tmp/vrl_alert_scripts 'x' $(y)_XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		// The temporary stream is closed at the end of this statement, so the file exists on disk
		// before chmod() touches it.
		std::ofstream(dir + "/run.sh") << "#!/bin/sh\n";
		chmod((dir + "/run.sh").c_str(), 0755);
		saved_path = CONFIG_ALERT_SCRIPTS_PATH;
		// Borrows the buffer of dir, so dir must not be modified or destroyed until TearDown() has
		// restored the old pointer.
		CONFIG_ALERT_SCRIPTS_PATH = (char *)dir.c_str();
	}

	void TearDown() override
	{
		CONFIG_ALERT_SCRIPTS_PATH = saved_path;
		// The script goes first because rmdir() removes only an empty folder.
		unlink((dir + "/run.sh").c_str());
		rmdir(dir.c_str());
	}

	// Returns the result code and fills out with the command line on success or the error text on
	// failure. The recipient and subject contain quotes and the message a line feed, to exercise
	// the quoting.
	int command(const char *exec_path, const char *exec_params, std::string &out)
	{
		char sendto[] = "to'x", subject[] = "it's", message[] = "m\nm", path[256], params[256], error[512] = "";
		vrl_db_alert_t alert = {1, 0, 0, 1, sendto, subject, message, 0, 0};
		vrl_db_mediatype_t mt = {};
		char *cmd = nullptr;
		int ret;

		vrl_strlcpy(path, exec_path, sizeof(path));
		vrl_strlcpy(params, exec_params, sizeof(params));
		mt.type = VRL_MEDIA_TYPE_EXEC;
		mt.exec_path = path;
		mt.exec_params = params;

		ret = vrl_alert_script_command(&alert, &mt, &cmd, error, sizeof(error));
		out = (SUCCEED == ret ? cmd : error);
		vrl_free(cmd);

		return ret;
	}
};

TEST_F(MediaScript, CommandLine)
{
	std::string out;
	/* the folder's name as one quoted shell word */
	std::string path = "'" + std::string(dir).replace(dir.find("'x'"), 3, "'\\''x'\\''") + "/run.sh'";

	// Each parameter line becomes one quoted argument, but only if a line feed ends it: the
	// unterminated {ALERT.MESSAGE} is left out. A quote inside a value is written as '\'' so that
	// the shell word continues.
	ASSERT_EQ(SUCCEED, command("run.sh", "{ALERT.SENDTO}\n{ALERT.SUBJECT}\n{ALERT.MESSAGE}", out));
	EXPECT_EQ(path + " 'to'\\''x' 'it'\\''s'", out);

	ASSERT_EQ(SUCCEED, command("run.sh", "{ALERT.MESSAGE}\nfixed\n", out));
	// The line feed inside the message does not split it into two arguments, so parameters are
	// divided into lines before macros are replaced.
	EXPECT_EQ(path + " 'm\nm' 'fixed'", out);

	ASSERT_EQ(SUCCEED, command("run.sh", "", out));
	EXPECT_EQ(path, out);

	EXPECT_EQ(FAIL, command("../run.sh", "", out));
	// The error is about the name and not about a missing file, so a name with a folder part is
	// refused before any lookup.
	EXPECT_EQ("invalid alert script name \"../run.sh\"", out);
	EXPECT_EQ(FAIL, command("sub/run.sh", "", out));
	EXPECT_EQ(FAIL, command("", "", out));
	EXPECT_EQ(FAIL, command("missing.sh", "", out));
	EXPECT_EQ(dir + "/missing.sh: [2] No such file or directory", out);
}

TEST(MediaDispatch, UnsupportedType)
{
	char empty[] = "", error[256];
	vrl_db_alert_t alert = {42, 0, 0, 1, empty, empty, empty, 0, 0};
	vrl_db_mediatype_t mt = {};

	// A type that execute_action() has no branch for must give FAIL and report its number, not
	// pass silently.
	mt.type = 4;
	EXPECT_EQ(FAIL, execute_action(&alert, &mt, error, sizeof(error)));
	EXPECT_STREQ("unsupported media type [4]", error);
}
