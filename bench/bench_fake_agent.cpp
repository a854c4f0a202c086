// The peer and the plain client of the poller benchmark (bench_poller.py).
//
// "serve [N]": a fast fake passive agent on 127.0.0.1: one epoll loop accepts
// connections, reads each key up to its line feed, answers "1" and closes.  It prints
// "port N" once listening, "first T" (Unix time with fraction) at the first request,
// "all T" once N distinct keys were asked for, and "served N" every second.  "client PORT COUNT PROCESSES": the same exchange as a passive agent
// check (connect, send the key and a line feed, read until the peer closes) COUNT times,
// split over PROCESSES forked processes; it prints "elapsed S" and "rate R".
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

static double now()
{
	struct timespec ts;

	clock_gettime(CLOCK_REALTIME, &ts);

	return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static int serve(size_t keys_wanted)
{
	int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0), one = 1, ep;
	struct sockaddr_in sa;
	socklen_t len = sizeof(sa);
	std::unordered_map<int, std::string> pending;
	std::unordered_set<std::string> keys;
	unsigned long served = 0;
	double last_report = now();
	bool first = true;

	setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	if (0 != bind(lfd, (struct sockaddr *)&sa, sizeof(sa)) || 0 != listen(lfd, 4096) ||
			0 != getsockname(lfd, (struct sockaddr *)&sa, &len))
	{
		perror("listen");
		return 1;
	}

	printf("port %d\n", ntohs(sa.sin_port));
	fflush(stdout);

	ep = epoll_create1(0);
	struct epoll_event ev = {EPOLLIN, {.fd = lfd}};
	epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);

	for (;;)
	{
		struct epoll_event events[256];
		int n = epoll_wait(ep, events, 256, 200);

		for (int i = 0; i < n; i++)
		{
			int fd = events[i].data.fd;

			if (fd == lfd)
			{
				int cfd;

				while (-1 != (cfd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK)))
				{
					struct epoll_event cev = {EPOLLIN, {.fd = cfd}};

					epoll_ctl(ep, EPOLL_CTL_ADD, cfd, &cev);
					pending[cfd].clear();
				}

				continue;
			}

			char buf[4096];
			ssize_t r;
			std::string &line = pending[fd];

			while (0 < (r = read(fd, buf, sizeof(buf))))
				line.append(buf, (size_t)r);

			if (std::string::npos != line.find('\n') || 0 == r || (-1 == r && EAGAIN != errno))
			{
				if (std::string::npos != line.find('\n'))
				{
					if (first)
					{
						printf("first %.6f\n", now());
						fflush(stdout);
						first = false;
					}

					if (1 != write(fd, "1", 1))
						perror("write");
					served++;

					if (0 != keys_wanted && keys.size() < keys_wanted &&
							keys.insert(line.substr(0, line.find('\n'))).second &&
							keys.size() == keys_wanted)
					{
						printf("all %.6f\n", now());
						fflush(stdout);
					}
				}

				epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
				close(fd);
				pending.erase(fd);
			}
		}

		if (now() - last_report >= 1.0)
		{
			printf("served %lu\n", served);
			fflush(stdout);
			last_report = now();
		}
	}
}

static int exchange(unsigned short port)
{
	struct sockaddr_in sa;
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	char buf[64];
	ssize_t r;

	memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	sa.sin_port = htons(port);
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	if (0 != connect(fd, (struct sockaddr *)&sa, sizeof(sa)) || 11 != write(fd, "agent.ping\n", 11))
	{
		close(fd);
		return -1;
	}

	while (0 < (r = read(fd, buf, sizeof(buf))))
		;

	close(fd);

	return 0 == r ? 0 : -1;
}

static int client(unsigned short port, long count, int processes)
{
	double start = now();

	for (int p = 0; p < processes; p++)
	{
		if (0 == fork())
		{
			long mine = count / processes + (p < count % processes ? 1 : 0), failed = 0;

			for (long i = 0; i < mine; i++)
			{
				if (0 != exchange(port))
					failed++;
			}

			_exit(0 == failed ? 0 : 1);
		}
	}

	int status, ok = 1;

	while (0 < wait(&status))
		ok = ok && WIFEXITED(status) && 0 == WEXITSTATUS(status);

	double elapsed = now() - start;

	printf("elapsed %.3f\nrate %.1f\n", elapsed, count / elapsed);

	return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
	if (2 <= argc && 0 == strcmp(argv[1], "serve"))
		return serve(3 <= argc ? (size_t)atol(argv[2]) : 0);

	if (5 == argc && 0 == strcmp(argv[1], "client"))
		return client((unsigned short)atoi(argv[2]), atol(argv[3]), atoi(argv[4]));

	fprintf(stderr, "usage: %s serve [KEYS] | client PORT COUNT PROCESSES\n", argv[0]);

	return 2;
}
