// The key of SSH and telnet checks (the address and port each run connects to, the
// default ports, the parameter errors) through a session function that records what it
// was given, and the telnet line-end conversion.
#include "collect/checks_ssh.h"
#include "collect/checks_telnet.h"
#include "collect/telnet.h"
#include "collect/terminal.h"
#include "common/common.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Cleared before each table case, so a successful case can only match text written by its own
// session call.
std::string seen;

int record_session(vrl_dc_item_t *item, vrl_result_t *result, const char *encoding)
{
	(void)result;
	seen = std::string(item->interface.addr) + ":" + std::to_string(item->interface.port) + ":" + encoding;

	return SUCCEED;
}

TEST(terminal_key, parameters)
{
	struct
	{
		const char *key;
		int ret;
		const char *seen_or_msg;
	}
	// An empty third parameter takes the default port 22, while an explicit 0 is kept as port 0.
	// 65535 is the highest port accepted and 65536 is refused.
	cases[] = {
		{"ssh.run[x]", SUCCEED, "10.0.0.9:22:"},
		{"ssh.run[x,10.0.0.5,2222]", SUCCEED, "10.0.0.5:2222:"},
		{"ssh.run[x,,,UTF-16]", SUCCEED, "10.0.0.9:22:UTF-16"},
		{"ssh.run[]", SUCCEED, "10.0.0.9:22:"},
		{"ssh.run[x,,0]", SUCCEED, "10.0.0.9:0:"},
		{"ssh.run[x,,65535]", SUCCEED, "10.0.0.9:65535:"},
		{"ssh.run[x,,65536]", NOTSUPPORTED, "Invalid third parameter."},
		{"ssh.run[x,,abc]", NOTSUPPORTED, "Invalid third parameter."},
		{"ssh.run[a,b,c,d,e]", NOTSUPPORTED, "Too many parameters."},
		{"ssh.exec[x]", NOTSUPPORTED, "Unsupported item key for this item type."},
		{"ssh.run[x", NOTSUPPORTED, "Invalid item key format."},
	};

	for (const auto &c : cases)
	{
		vrl_dc_item_t item;
		vrl_result_t result;

		memset(&item, 0, sizeof(item));
		vrl_strlcpy(item.interface.ip_orig, "10.0.0.9", sizeof(item.interface.ip_orig));
		item.interface.addr = item.interface.ip_orig;
		// Differs from the default port 22 passed below, so a seen port of 22 cannot have come
		// from the interface.
		item.interface.port = 10050;
		item.key = const_cast<char *>(c.key);
		init_result(&result);
		seen.clear();

		EXPECT_EQ(c.ret, terminal_check(&item, &result, "ssh.run", 22, record_session)) << c.key;

		if (SUCCEED == c.ret)
			EXPECT_EQ(c.seen_or_msg, seen) << c.key;
		else
			EXPECT_STREQ(c.seen_or_msg, result.msg) << c.key;

		/* the copy keeps its own interface afterwards */
		EXPECT_EQ(item.interface.ip_orig, item.interface.addr) << c.key;
		EXPECT_EQ(10050, item.interface.port) << c.key;

		free_result(&result);
	}

	/* an address is used as its first 64 characters; telnet's default port is 23 */
	std::string address(70, 'h'), key = "telnet.run[x," + address + "]";
	vrl_dc_item_t item;
	vrl_result_t result;

	// The interface address stays empty and its port 0, so both parts of the expected text must
	// come from the key and the default port.
	memset(&item, 0, sizeof(item));
	item.interface.addr = item.interface.ip_orig;
	item.key = key.data();
	init_result(&result);

	EXPECT_EQ(SUCCEED, terminal_check(&item, &result, "telnet.run", 23, record_session));
	EXPECT_EQ(address.substr(0, 64) + ":23:", seen);
	free_result(&result);
}

TEST(telnet, unix_line_ends)
{
	struct
	{
		std::string in;
		std::string out;
	}
	// The case with an embedded NUL gives its length, 4, because the constructor would otherwise
	// stop at the NUL. CR NUL disappears, while a lone CR becomes LF.
	cases[] = {
		{"a\r\nb", "a\nb"},
		{std::string("a\r\0b", 4), "ab"},
		{"a\n\rb", "a\nb"},
		{"a\rb", "a\nb"},
		{"a\r", "a\n"},
		{"a\r\n\r\nb", "a\n\nb"},
		{"plain", "plain"},
	};

	for (const auto &c : cases)
	{
		std::string buf = c.in;
		size_t len = buf.size();

		// Added after len was taken, so the terminator is not counted as data to convert.
		buf.push_back('\0');
		convert_telnet_to_unix_eol(buf.data(), &len);
		EXPECT_EQ(c.out, std::string(buf.data(), len));
	}
}

}
