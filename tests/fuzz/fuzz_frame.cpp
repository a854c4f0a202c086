// Fuzz target of the socket layer's receivers: the input is written into one end of a
// socket pair and read back from the other through the frame receiver (with and without
// read-until-close) or the line reader, as a peer on the listening port would send it.
#include "common/common.h"
#include "common/comms.h"
#include "fuzz_util.h"

#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_socket_t s;
	unsigned char mode;
	int peer;

	if (0 == size)
		return 0;

	vrl_log_level = VRL_LOG_LEVEL_NONE;
	mode = data[0] % 3;
	data++;
	size--;

	if (0 != fuzz_socket(data, size, &s, &peer))
		return 0;

	if (2 == mode)
	{
		const char *line;
		size_t lines = 0;

		while (nullptr != (line = vrl_tcp_recv_line(&s)) && lines++ < size + 1)
		{
			if (VRL_TCP_LINE_LEN < strlen(line))
				__builtin_trap();
		}
	}
	else
	{
		ssize_t rc = vrl_tcp_recv_ext(&s, 0 == mode ? 0 : VRL_RECV_UNTIL_CLOSE, 0);

		if (FAIL != rc)
		{
			/* the message is terminated and no longer than what was sent */
			if (s.read_bytes > size || '\0' != s.buffer[s.read_bytes])
				__builtin_trap();

			if (rc != (ssize_t)s.read_bytes && rc != (ssize_t)s.read_bytes + VRL_TCP_FRAME_HEADER_LEN)
				__builtin_trap();
		}
	}

	vrl_tcp_close(&s);
	close(peer);

	return 0;
}
