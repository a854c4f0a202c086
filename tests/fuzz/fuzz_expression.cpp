// Fuzz target of the expression calculator: any text, with error buffers of every small
// size, must give SUCCEED with a value or FAIL with positive infinity and a terminated
// message, never a crash, an overflow or a leak.
#include "common/common.h"
#include "events/expression.h"

#include <cmath>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (0 == size)
		return 0;

	/* the first byte chooses the size of the error buffer */
	size_t cap = 1 + data[0] % 64;
	std::string text((const char *)data + 1, size - 1);
	std::vector<char> error(cap, 'x');
	double value = 0;

	text = text.c_str(); /* the expression ends at the first NUL */

	int ret = evaluate(&value, text.c_str(), error.data(), cap);

	if (SUCCEED == ret)
	{
		if (std::isinf(value) && 0 < value)
			abort();
	}
	else if (FAIL != ret || !(std::isinf(value) && 0 < value) || (1 < cap && '\0' == error[0]))
		abort();

	if (nullptr == memchr(error.data(), '\0', cap))
		abort();

	return 0;
}
