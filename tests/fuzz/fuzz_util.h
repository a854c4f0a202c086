// For the fuzz targets that read a peer from a socket: the input is written into one end
// of a socket pair, which then says it is done (the reader meets the close instead of
// waiting), and the other end becomes the connected record a check or a server holds.
// The peer's end stays open for what the reader answers.
#pragma once

#include "common/common.h"
#include "common/comms.h"

#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

/* the whole input must fit into the pair's buffers: the reader runs afterwards */
#define FUZZ_SOCKET_MAX (256 * 1024)

static inline int fuzz_write_all(int fd, const uint8_t *data, size_t size)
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

/* 0 with s connected to the peer end *peer (both closed by the caller), -1 otherwise */
static inline int fuzz_socket(const uint8_t *data, size_t size, vrl_socket_t *s, int *peer)
{
	int fds[2], buf = 4 * 1024 * 1024;

	if (FUZZ_SOCKET_MAX < size || 0 != socketpair(AF_UNIX, SOCK_STREAM, 0, fds))
		return -1;

	for (int fd : fds)
	{
		setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
	}

	if (0 != fuzz_write_all(fds[0], data, size))
	{
		close(fds[0]);
		close(fds[1]);
		return -1;
	}

	shutdown(fds[0], SHUT_WR);

	memset(s, 0, sizeof(*s));
	s->socket = fds[1];
	s->socket_orig = -1;
	s->buf_type = VRL_BUF_INLINE;
	vrl_strlcpy(s->peer, "fuzzer", sizeof(s->peer));
	*peer = fds[0];

	return 0;
}
