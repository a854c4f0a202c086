// Fuzz target of the old XML value record of senders and agents: any text, with buffers
// of every small size, must give its fields (terminated, within their capacity) or FAIL,
// never a crash, an overflow or a leak.
#include "common/common.h"
#include "common/response.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (0 == size)
		return 0;

	/* the first byte chooses the capacities, so short buffers are exercised too */
	size_t cap = 1 + data[0] % 40;
	std::string xml((const char *)data + 1, size - 1);
	std::vector<std::vector<char>> f(7, std::vector<char>(cap));

	int ret = comms_parse_response(xml.c_str(), f[0].data(), cap, f[1].data(), cap, f[2].data(), cap, f[3].data(), cap,
			f[4].data(), cap, f[5].data(), cap, f[6].data(), cap);

	if (SUCCEED != ret && FAIL != ret)
		abort();

	for (auto &field : f)
	{
		if (nullptr == memchr(field.data(), '\0', cap))
			abort();	/* every field is terminated within its buffer */
	}

	return 0;
}
