// Fuzz target of the telnet dialogue.  The first byte chooses what the rest is:
//  - the stream a telnet peer sends (option negotiation with IAC, prompts), read from a
//    socket pair as the checks read a host, by the service probe's wait for a login
//    prompt or by the login and one command; the replies to the options go back;
//  - a shell prompt (its length in the next byte) and the text that came after a
//    command, taken as the login and the command take them after their reads: the echo,
//    the continuation prompts and the prompt line removed, in one of a few encodings.
#include "collect/telnet.h"
#include "common/common.h"
#include "common/result.h"
#include "fuzz_util.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <vector>

static const char *const encodings[] = {"", "UTF-8", "UTF-16LE", "CP1251"};

static void dialogue(const uint8_t *data, size_t size, bool login, const char *encoding)
{
	vrl_socket_t s;
	vrl_result_t result;
	int peer;

	/* the replies to the options are at most as long as the input: they fit the pair */
	if (0 != fuzz_socket(data, size, &s, &peer))
		return;

	fcntl(s.socket, F_SETFL, fcntl(s.socket, F_GETFL) | O_NONBLOCK);
	init_result(&result);

	if (!login)
		telnet_test_login(s.socket);
	else if (SUCCEED == telnet_login(s.socket, "user", "secret", &result))
	{
		free_result(&result);
		init_result(&result);

		if (SUCCEED == telnet_execute(s.socket, "uname -a\nls", &result, encoding) && !ISSET_STR(&result))
			__builtin_trap();
	}

	free_result(&result);
	vrl_tcp_close(&s);
	close(peer);
}

static void command_output(const uint8_t *data, size_t size, const char *encoding)
{
	if (0 == size)
		return;

	size_t prompt_len = std::min((size_t)data[0], size - 1);
	std::vector<char> prompt(data + 1, data + 1 + prompt_len), output(data + 1 + prompt_len, data + size);
	char last = '\0';
	size_t len;

	for (char c : prompt)
	{
		if (' ' != c)
			last = c;
	}

	prompt.push_back('\0');
	output.push_back('\0');

	len = prompt_len;
	telnet_take_prompt(last, prompt.data(), &len);

	if (len > prompt_len || '\0' != prompt[len])
		__builtin_trap();

	len = output.size() - 1;

	char *value = telnet_command_value(output.data(), &len, "uname -a\nls", encoding);

	if (nullptr == value || len > output.size() - 1)
		__builtin_trap();

	vrl_free(value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 == size || 64 * 1024 < size)
		return 0;

	unsigned char mode = data[0];
	const char *encoding = encodings[(mode / 3) % 4];

	switch (mode % 3)
	{
		case 0:
			dialogue(data + 1, size - 1, false, encoding);
			break;
		case 1:
			dialogue(data + 1, size - 1, true, encoding);
			break;
		default:
			command_output(data + 1, size - 1, encoding);
	}

	return 0;
}
