// Fuzz target of the pushed-value reader: the input is a "sender data" message as a peer
// sends it; its clock difference is taken and every element of "data" is read into a
// value record as the trapper does before the acceptance rules.  The first byte chooses
// between the message and the log time-stamp reader (line and format split at a NUL).
#include "common/common.h"
#include "common/json.h"
#include "server/proxy.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 == size)
		return 0;

	std::string text((const char *)data + 1, size - 1);

	if (0 == data[0] % 2)
	{
		vrl_json_parse_t jp, jp_data, jp_row;
		vrl_timespec_t ts = {1700000000, 500000000};
		int64_t diff_sec;
		int diff_ns;

		if (SUCCEED != vrl_json_open(text.c_str(), &jp))
			return 0;

		get_hist_clock_diff(&jp, &ts, &diff_sec, &diff_ns);

		if (0 > diff_ns || 999999999 < diff_ns)
			__builtin_trap();

		if (SUCCEED != vrl_json_brackets_by_name(&jp, "data", &jp_data))
			return 0;

		for (const char *p = nullptr; nullptr != (p = vrl_json_next(&jp_data, p));)
		{
			vrl_agent_value_t av;

			if (SUCCEED != vrl_json_brackets_open(p, &jp_row) || '{' != *jp_row.start)
				break;

			memset(&av, 0, sizeof(av));

			if (SUCCEED == parse_hist_record(&jp_row, diff_sec, diff_ns, &av) &&
					(0 > av.ts.sec || 0 > av.ts.ns || 999999999 < av.ts.ns))
			{
				__builtin_trap();
			}

			clean_agent_values(&av, 1);
		}
	}
	else
	{
		size_t nul = text.find('\0');
		std::string line = text.substr(0, nul), format = std::string::npos == nul ? "" : text.substr(nul + 1);
		int timestamp = 0;
		char buf[VRL_LOG_PEER_TEXT_SIZE];

		calc_timestamp(line.c_str(), &timestamp, format.c_str());
		/* whatever a peer sends, its log form is one line of valid UTF-8 */
		vrl_log_peer_text(line.c_str(), VRL_LOG_PEER_TEXT_MAX, buf, sizeof(buf));

		if (SUCCEED != vrl_is_utf8(buf) || nullptr != strpbrk(buf, "\n\r"))
			abort();
	}

	return 0;
}
