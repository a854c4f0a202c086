// Fuzz target of the reader of Java gateway answers: the input is the JSON a gateway
// answers to a request for four keys, of which the first byte marks which are asked
// for and which value types they take.  Every key asked for ends with a value or its
// message and code, or the whole answer fails with a message; the others stay as they were.
#include "collect/checks_java.h"
#include "common/common.h"

#include <cstdint>
#include <cstring>
#include <string>

#define KEYS 4

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static vrl_dc_item_t items[KEYS];
	vrl_result_t results[KEYS];
	int errcodes[KEYS];
	std::string error;
	int err_code;

	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 == size)
		return 0;

	for (int i = 0; i < KEYS; i++)
	{
		memset(&items[i], 0, sizeof(items[i]));
		items[i].value_type = (unsigned char)((data[0] >> (2 * i)) % 5);
		errcodes[i] = (0 != (data[0] & (1 << i)) ? NOTSUPPORTED : SUCCEED);
		init_result(&results[i]);
	}

	std::string answer((const char *)data + 1, size - 1);
	int before[KEYS];

	memcpy(before, errcodes, sizeof(before));

	if (SUCCEED == java_read_answer(answer.c_str(), items, results, errcodes, 0, KEYS, error, err_code))
	{
		for (int i = 0; i < KEYS; i++)
		{
			/* an entry not asked for is left alone; one asked for has its outcome */
			if (SUCCEED != before[i] && (before[i] != errcodes[i] || 0 != results[i].type))
				__builtin_trap();

			if (SUCCEED == before[i] && SUCCEED != errcodes[i] && !ISSET_MSG(&results[i]) &&
					NOTSUPPORTED != errcodes[i])
			{
				__builtin_trap();
			}
		}
	}
	else if (error.empty())
		__builtin_trap();

	for (int i = 0; i < KEYS; i++)
		free_result(&results[i]);

	return 0;
}
