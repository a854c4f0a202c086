// Fuzz target of the reader of fping's output: the input is what fping and fping6 print
// for a run on three targets, taken in pieces of a size the first byte chooses, with one
// program or both (the second byte: the packet count too).  The statistics of every
// target stay within what the packets allow: replies never more than packets sent, at
// most one summary per program, times not negative.
#include "collect/pinger.h"
#include "common/common.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char *const addrs[] = {"127.0.0.1", "::1", "host.example"};
	vrl_fping_host_t hosts[3] = {};
	std::vector<std::vector<char>> status(3);
	vrl_fping_output_t out;

	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (2 > size)
		return 0;

	size_t piece = 1 + data[0] % 64;
	bool both = (0 != (data[1] & 0x80));
	int count = 1 + data[1] % 10;

	data += 2;
	size -= 2;

	for (int i = 0; i < 3; i++)
	{
		status[i].assign((size_t)count, 0);
		hosts[i].addr = addrs[i];
		hosts[i].status = status[i].data();
	}

	fping_output_init(&out, hosts, 3, count, both);

	for (size_t done = 0; done < size; done += piece)
		fping_output_add(&out, (const char *)data + done, std::min(piece, size - done));

	fping_output_end(&out);

	for (const vrl_fping_host_t &h : hosts)
	{
		if (h.rcv > h.cnt || h.cnt > (both ? 2 : 1) * count || 0 > h.min || h.min > h.max ||
				h.sum < h.max)
		{
			__builtin_trap();
		}
	}

	if (VRL_FPING_LINE_MAX < out.last_line.size())
		__builtin_trap();

	return 0;
}
