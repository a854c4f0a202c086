// Fuzz target of the reader of passive agent answers: the input is what an agent sends
// back for a key until it closes (the first byte chooses the item's value type).  Every
// answer becomes a value of that type, or a message with the code of a not supported
// key, an agent error or a refusal; a message is valid UTF-8 (the error column takes no
// other).
#include "collect/checks_agent.h"
#include "common/common.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static vrl_dc_item_t item;
	vrl_result_t result;

	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 == size)
		return 0;

	memset(&item, 0, sizeof(item));
	vrl_strlcpy(item.interface.ip_orig, "127.0.0.1", sizeof(item.interface.ip_orig));
	item.interface.addr = item.interface.ip_orig;
	item.value_type = (unsigned char)(data[0] % 5);

	/* the socket layer's buffer: the bytes read and a terminator */
	std::vector<char> buffer(data + 1, data + size);

	buffer.push_back('\0');
	init_result(&result);

	int ret = agent_answer(&item, buffer.data(), size - 1, &result);

	if (SUCCEED == ret)
	{
		if (0 == result.type || ISSET_MSG(&result))
			__builtin_trap();
	}
	else if (NOTSUPPORTED == ret || AGENT_ERROR == ret || NETWORK_ERROR == ret)
	{
		if (ISSET_MSG(&result))
		{
			char *copy = vrl_strdup(nullptr, result.msg);

			vrl_replace_invalid_utf8(copy);

			if (0 != strcmp(copy, result.msg))
				__builtin_trap();

			vrl_free(copy);
		}
	}
	else
		__builtin_trap();

	free_result(&result);

	return 0;
}
