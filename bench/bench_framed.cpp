// Framed exchange over loopback: request/reply round trips of 200-byte messages through
// vrl_tcp_send_ext / vrl_tcp_recv_ext, against plain blocking sockets doing the same
// exchange (the 13-byte header and the data in one write, reads until the announced
// length has arrived) in the same run.  Prints the rates and their ratio.
#include "common/common.h"
#include "common/comms.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <vector>

// Each measurement forks a child that answers a fixed number of requests while the parent sends
// them one at a time and times the loop. The listening socket is bound before the fork, so the
// parent can read the port the system chose and connect even if the child has not reached accept
// yet. Both sides must run the same round count, because nothing on the wire announces the end. A
// failed exchange exits the program, so no rate comes from a partial run.
#define MESSAGE_LEN 200
#define HEADER_LEN 13

static const int round_trips_default = 100000;

/******************************************************************************
 * the socket layer                                                           *
 ******************************************************************************/

static double run_library(int round_trips, int timeout)
{
	vrl_socket_t listener, client;
	std::string request(MESSAGE_LEN, 'q'), reply(MESSAGE_LEN, 'r');
	unsigned short port;
	struct sockaddr_in addr;
	socklen_t len = sizeof(addr);
	pid_t pid;
	int status;

	if (SUCCEED != vrl_tcp_listen(&listener, "127.0.0.1", 0))
	{
		fprintf(stderr, "listen: %s\n", vrl_socket_strerror());
		exit(1);
	}

	getsockname(listener.sockets[0], (struct sockaddr *)&addr, &len);
	port = ntohs(addr.sin_port);

	if (0 == (pid = fork()))
	{
		// The accepted connection is used through the listener's own structure, which the loop
		// below then receives from and sends on.
		if (SUCCEED != vrl_tcp_accept(&listener, VRL_TLS_CONN_UNENCRYPTED, 10))
			_exit(1);

		for (int i = 0; i < round_trips; i++)
		{
			// The return value counts the header too, 200 + 13 = 213, while read_bytes on the
			// client side holds the 200 data bytes alone.
			if (MESSAGE_LEN + HEADER_LEN != vrl_tcp_recv_ext(&listener, 0, timeout) ||
					SUCCEED != vrl_tcp_send_ext(&listener, reply.data(), reply.size(), VRL_SEND_FRAMED,
					timeout))
			{
				_exit(1);
			}
		}

		vrl_tcp_close(&listener);
		_exit(0);
	}

	// This closes only the parent's copy of the descriptor; the child's inherited copy keeps the
	// port listening.
	vrl_tcp_close(&listener);

	if (SUCCEED != vrl_tcp_connect(&client, nullptr, "127.0.0.1", port, 0, VRL_TLS_CONN_UNENCRYPTED, nullptr,
			nullptr))
	{
		fprintf(stderr, "connect: %s\n", vrl_socket_strerror());
		exit(1);
	}

	// Fork and connection set-up stay outside the measured time.
	auto start = std::chrono::steady_clock::now();

	for (int i = 0; i < round_trips; i++)
	{
		if (SUCCEED != vrl_tcp_send_ext(&client, request.data(), request.size(), VRL_SEND_FRAMED, timeout) ||
				MESSAGE_LEN + HEADER_LEN != vrl_tcp_recv_ext(&client, 0, timeout) ||
				MESSAGE_LEN != client.read_bytes || 'r' != client.buffer[0])
		{
			fprintf(stderr, "exchange %d failed: %s\n", i, vrl_socket_strerror());
			exit(1);
		}
	}

	// Taken before the close and the wait, so the child's exit is not counted.
	std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

	vrl_tcp_close(&client);
	waitpid(pid, &status, 0);

	if (!WIFEXITED(status) || 0 != WEXITSTATUS(status))
	{
		fprintf(stderr, "library server failed\n");
		exit(1);
	}

	return round_trips / elapsed.count();
}

/******************************************************************************
 * plain blocking sockets                                                     *
 ******************************************************************************/

static void plain_send(int fd, const char *data, size_t len)
{
	// Sized for exactly one message: len must not exceed MESSAGE_LEN, or the copy below overruns
	// it.
	char buf[HEADER_LEN + MESSAGE_LEN];
	uint64_t n = len;
	size_t off = 0;

	memcpy(buf, "VRLD\x01", 5);
	// The length goes out lowest byte first: 200 gives c8 at offset 5 and zeros at offsets 6 to
	// 12.
	for (int i = 0; i < 8; i++)
		buf[5 + i] = (char)((n >> (8 * i)) & 0xff);
	memcpy(buf + HEADER_LEN, data, len);

	// write may take only part of the frame, so the rest is sent from where it stopped.
	while (off < HEADER_LEN + len)
	{
		ssize_t w = write(fd, buf + off, HEADER_LEN + len - off);

		if (0 >= w)
			exit(1);

		off += (size_t)w;
	}
}

/* reads one frame into buf; returns its data length */
static size_t plain_recv(int fd, char *buf, size_t size)
{
	size_t held = 0, want = HEADER_LEN;

	while (held < want)
	{
		// Asks for all the free space, so header and data can arrive in one read. Bytes beyond the
		// frame would be lost on return; the strict request and reply order keeps them from
		// occurring. A frame larger than buf fills it, read then gets size 0 and returns 0, and
		// the process exits.
		ssize_t r = read(fd, buf + held, size - held);

		if (0 >= r)
			exit(1);

		held += (size_t)r;

		if (HEADER_LEN == want && HEADER_LEN <= held)
		{
			uint64_t n = 0;

			// Rebuilds the length from the highest byte down. The unsigned cast keeps a byte such
			// as c8 from being sign-extended; want then becomes 13 + 200 = 213.
			for (int i = 7; i >= 0; i--)
				n = (n << 8) | (unsigned char)buf[5 + i];

			want = HEADER_LEN + n;
		}
	}

	return want - HEADER_LEN;
}

static double run_plain(int round_trips)
{
	int lfd = socket(AF_INET, SOCK_STREAM, 0), on = 1, status;
	struct sockaddr_in addr;
	socklen_t len = sizeof(addr);
	std::string request(MESSAGE_LEN, 'q'), reply(MESSAGE_LEN, 'r');
	char buf[2048];
	pid_t pid;

	setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	// getsockname writes the assigned port into addr, which the parent later connects to.
	if (0 != bind(lfd, (struct sockaddr *)&addr, sizeof(addr)) || 0 != listen(lfd, 16) ||
			0 != getsockname(lfd, (struct sockaddr *)&addr, &len))
	{
		perror("plain listen");
		exit(1);
	}

	if (0 == (pid = fork()))
	{
		int cfd = accept(lfd, nullptr, nullptr);

		for (int i = 0; i < round_trips; i++)
		{
			plain_recv(cfd, buf, sizeof(buf));
			plain_send(cfd, reply.data(), reply.size());
		}

		close(cfd);
		_exit(0);
	}

	close(lfd);

	int fd = socket(AF_INET, SOCK_STREAM, 0);

	if (0 != connect(fd, (struct sockaddr *)&addr, sizeof(addr)))
	{
		perror("plain connect");
		exit(1);
	}

	auto start = std::chrono::steady_clock::now();

	for (int i = 0; i < round_trips; i++)
	{
		plain_send(fd, request.data(), request.size());

		if (MESSAGE_LEN != plain_recv(fd, buf, sizeof(buf)) || 'r' != buf[HEADER_LEN])
			exit(1);
	}

	std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

	close(fd);
	waitpid(pid, &status, 0);

	return round_trips / elapsed.count();
}

int main(int argc, char **argv)
{
	int round_trips = (1 < argc ? atoi(argv[1]) : round_trips_default), repeats = 3;
	std::vector<double> lib, lib_timeout, plain;

	// A write to a closed peer then returns an error to check instead of killing the process;
	// forked children inherit this.
	signal(SIGPIPE, SIG_IGN);
	vrl_log_level = VRL_LOG_LEVEL_WARNING;

	/* warm-up of both paths */
	run_plain(round_trips / 10);
	run_library(round_trips / 10, 0);

	/* interleaved, so that a slower moment of the machine hits every variant */
	for (int r = 0; r < repeats; r++)
	{
		plain.push_back(run_plain(round_trips));
		lib.push_back(run_library(round_trips, 0));
		lib_timeout.push_back(run_library(round_trips, 5));
	}

	// Takes the vector by value, so sorting leaves the caller's order alone. With 3 runs the index
	// is 3 / 2 = 1, the middle one.
	auto median = [](std::vector<double> v) {
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	};

	double p = median(plain), l = median(lib), lt = median(lib_timeout);

	printf("framed exchange over loopback: %d round trips of %d-byte messages, median of %d runs\n", round_trips,
			MESSAGE_LEN, repeats);
	printf("  plain blocking sockets:                  %10.0f round trips/s\n", p);
	printf("  vrl_tcp_send_ext/recv_ext, no time-out:  %10.0f round trips/s  ratio %.3f\n", l, l / p);
	printf("  vrl_tcp_send_ext/recv_ext, time-out 5 s: %10.0f round trips/s  ratio %.3f\n", lt, lt / p);

	return 0;
}
