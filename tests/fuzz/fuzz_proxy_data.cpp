// Fuzz target of the readers of the data messages a proxy sends besides history: the
// input is a "discovery data", "auto registration" or "host availability" message (the
// first byte chooses).  The shape check tells a message of records from one that can
// never be applied; a message of records is walked as its processing walks it (clocks
// corrected against the message's), and every record is read or refused with a reason.
#include "common/common.h"
#include "common/json.h"
#include "server/proxy.h"
#include "server/proxyautoreg.h"
#include "server/proxydiscovery.h"
#include "server/proxyhosts.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_json_parse_t jp, jp_data, jp_row;
	int records = 0, walked = 0;

	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 == size)
		return 0;

	int kind = data[0] % 3;
	std::string text((const char *)data + 1, size - 1);

	if (SUCCEED != vrl_json_open(text.c_str(), &jp))
		return 0;

	if (nullptr != proxy_data_unusable(&jp, 2 != kind, &records))
	{
		if (0 != records)
			__builtin_trap();

		return 0;
	}

	/* a message of records: "data" is a list of objects only */
	if (SUCCEED != vrl_json_brackets_by_name(&jp, "data", &jp_data) || '[' != *jp_data.start ||
			records != vrl_json_count(&jp_data))
	{
		__builtin_trap();
	}

	if (2 == kind)
	{
		for (const char *p = nullptr; nullptr != (p = vrl_json_next(&jp_data, p)); walked++)
		{
			if (SUCCEED != vrl_json_brackets_open(p, &jp_row) || '{' != *jp_row.start)
				__builtin_trap();

			availability_record_check(&jp_row);
		}

		if (walked != records)
			__builtin_trap();

		return 0;
	}

	proxy_timed_records(&jp, 0 == kind ? "discovery" : "auto registration",
			[&](const vrl_json_parse_t *row, int record_time) {
		char *reason = nullptr;
		int ret = (0 == kind ? dhis_record_check(row, &reason) : areg_record_check(row, &reason));

		if (0 > record_time || (SUCCEED != ret && nullptr == reason))
			__builtin_trap();

		vrl_free(reason);
		walked++;
	});

	if (walked > records)
		__builtin_trap();

	return 0;
}
