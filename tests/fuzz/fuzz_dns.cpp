// Fuzz target of the DNS answer reader of "net.dns.record": the input is a DNS message as
// a name server's answer brings it (the first byte chooses the text buffer's size).  Any
// message gives its records as text, terminated within the buffer, or an error; no name
// compression loop, length or count reads outside the message.
#include "collect/sysinfo_common.h"
#include "common/common.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 == size)
		return 0;

	size_t text_len = (0 == data[0] % 2 ? 2048 : 1 + data[0] % 97);
	/* a receive buffer is never null, also for an empty answer */
	std::vector<unsigned char> answer(data + 1, data + size);

	answer.reserve(1);
	std::vector<char> text(text_len, 'x');
	const char *error = nullptr;

	if (SUCCEED == dns_answer_text(answer.data(), answer.size(), text.data(), text_len, &error))
	{
		if (nullptr == memchr(text.data(), '\0', text_len))
			__builtin_trap();
	}
	else if (nullptr == error)
		__builtin_trap();

	return 0;
}
