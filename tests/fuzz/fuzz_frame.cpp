// Fuzz target of the socket layer's receivers: the input is written into one end of a
// socket pair and read back from the other through the frame receiver (with and without
// read-until-close) or the line reader, as a peer on the listening port would send it.
#include "common/common.h"
#include "common/comms.h"

#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>

static int write_all(int fd, const uint8_t *data, size_t size)
{
	while (0 < size)
	{
		ssize_t n = write(fd, data, size);

		if (0 >= n)
			return -1;

		data += n;
		size -= (size_t)n;
	}

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_socket_t s;
	int fds[2], sndbuf = 4 * 1024 * 1024;
	unsigned char mode;

	/* the whole input must fit into the pair's buffer, the reader runs afterwards */
	if (0 == size || 256 * 1024 < size)
		return 0;

	vrl_log_level = VRL_LOG_LEVEL_NONE;
	mode = data[0] % 3;
	data++;
	size--;

	if (0 != socketpair(AF_UNIX, SOCK_STREAM, 0, fds))
		return 0;

	setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
	setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &sndbuf, sizeof(sndbuf));

	if (0 != write_all(fds[0], data, size))
	{
		close(fds[0]);
		close(fds[1]);
		return 0;
	}

	/* the peer has said everything: the reader meets the close instead of waiting */
	shutdown(fds[0], SHUT_WR);

	memset(&s, 0, sizeof(s));
	s.socket = fds[1];
	s.socket_orig = -1;
	s.buf_type = VRL_BUF_INLINE;
	vrl_strlcpy(s.peer, "fuzzer", sizeof(s.peer));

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
	close(fds[0]);

	return 0;
}
