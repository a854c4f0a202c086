// Fuzz target of the JSON validator: any bytes, as the trapper receives them, must give a
// length or a message, never a crash, an overflow or a leak.  A length must cover an
// object that ends with its closing brace.
#include "common/common.h"
#include "common/json_parser.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text((const char *)data, size);
	char *error = nullptr;
	size_t len = vrl_json_validate(text.c_str(), &error);

	if (0 != len)
	{
		if (nullptr != error || len > strlen(text.c_str()) || '}' != text[len - 1])
			abort();
	}
	else if (nullptr == error)
		abort();

	vrl_free(error);

	/* the value parser alone, as the reader uses it */
	(void)json_parse_value(text.c_str(), nullptr);

	return 0;
}
