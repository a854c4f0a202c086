// The socket layer: connect, listen, accept with TLS detection, framed and unframed
// send and receive, line reading, the allowed-hosts check, UDP datagrams and the address
// helpers.  Every operation is blocking; time-outs are the process alarm, so one record's
// time-out bounds everything it does until the alarm is cancelled.
#include "common/common.h"
#include "common/comms.h"
#include "common/tls.h"
#include "common/values.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

static char socket_strerror_message[VRL_SOCKET_ERROR_LEN];

/* numeric address of the peer last accepted by this process */
static char last_accepted_ip[64];

const char *vrl_socket_strerror(void)
{
	return socket_strerror_message;
}

void __vrl_vrl_set_socket_strerror(const char *fmt, ...)
{
	char message[VRL_SOCKET_ERROR_LEN];
	va_list args;

	/* the arguments may point at the current text: format aside first */
	va_start(args, fmt);
	vrl_vsnprintf(message, sizeof(message), fmt, args);
	va_end(args);

	memcpy(socket_strerror_message, message, sizeof(message));
}

uint64_t vrl_htole_uint64(uint64_t data)
{
	unsigned char buf[8];
	uint64_t result;

	for (int i = 0; i < 8; i++)
		buf[i] = (unsigned char)(data >> (8 * i));

	memcpy(&result, buf, sizeof(result));

	return result;
}

uint64_t vrl_letoh_uint64(uint64_t data)
{
	unsigned char buf[8];
	uint64_t result = 0;

	memcpy(buf, &data, sizeof(buf));

	for (int i = 7; i >= 0; i--)
		result = (result << 8) | buf[i];

	return result;
}

static void socket_timeout_set(vrl_socket_t *s, int timeout)
{
	s->timeout = timeout;
	vrl_alarm_on((unsigned int)timeout);
}

static void socket_timeout_cleanup(vrl_socket_t *s)
{
	if (0 != s->timeout)
	{
		vrl_alarm_off();
		s->timeout = 0;
	}
}

/* drops the heap block of the last message; the inline buffer becomes the buffer */
static void socket_free(vrl_socket_t *s)
{
	if (VRL_BUF_HEAP == s->buf_type)
		vrl_free(s->buffer);

	s->buf_type = VRL_BUF_INLINE;
	s->buffer = s->buf_stat;
}

static void socket_clean(vrl_socket_t *s)
{
	memset(s, 0, sizeof(vrl_socket_t));

	s->buf_type = VRL_BUF_INLINE;
	s->socket = -1;
	s->socket_orig = -1;
}

/* the heap block of a message being received; grows by doubling, never shrinks */
struct heap_buf_t
{
	size_t alloc;
	size_t used;
};

static void heap_buf_append(vrl_socket_t *s, heap_buf_t *hb, const char *data, size_t n)
{
	if (hb->used + n >= hb->alloc)
	{
		while (hb->used + n >= hb->alloc)
			hb->alloc *= 2;

		s->buffer = (char *)vrl_realloc(s->buffer, hb->alloc);
	}

	memcpy(s->buffer + hb->used, data, n);
	hb->used += n;
}

static void heap_buf_start(vrl_socket_t *s, heap_buf_t *hb, const char *data, size_t n)
{
	hb->alloc = VRL_HEAP_BUF_FIRST_LEN;
	hb->used = 0;
	s->buffer = (char *)vrl_malloc(nullptr, hb->alloc);
	s->buf_type = VRL_BUF_HEAP;

	heap_buf_append(s, hb, data, n);
}

/******************************************************************************
 * connecting                                                                 *
 ******************************************************************************/

static int socket_create(vrl_socket_t *s, int type, const char *source_ip, const char *ip, unsigned short port,
		int timeout, unsigned int tls_connect, const char *tls_arg1, const char *tls_arg2)
{
	struct addrinfo hints, *ai = nullptr, *ai_bind = nullptr;
	char service[8], *error = nullptr;
	int ret = FAIL;
	void (*close_func)(vrl_socket_t *) = (SOCK_STREAM == type ? vrl_tcp_close : vrl_udp_close);

	/* the record is zeroed first, so that closing it after any failure is safe */
	socket_clean(s);

	if (SOCK_DGRAM == type && (VRL_TLS_CONN_PSK == tls_connect || VRL_TLS_CONN_CERT == tls_connect))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	if (SOCK_STREAM == type && VRL_TLS_CONN_PSK == tls_connect && (nullptr == tls_arg1 || '\0' == *tls_arg1))
	{
		vrl_set_socket_strerror("cannot connect with PSK: PSK not available");
		return FAIL;
	}

	vrl_snprintf(service, sizeof(service), "%hu", port);

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = type;

	if (0 != getaddrinfo(ip, service, &hints, &ai))
	{
		vrl_set_socket_strerror("cannot resolve [%s]", ip);
		goto out;
	}

	if (-1 == (s->socket = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol)))
	{
		vrl_set_socket_strerror("cannot create socket [[%s]:%hu]: %s", ip, port, vrl_strerror(errno));
		goto out;
	}

	if (nullptr != source_ip)
	{
		memset(&hints, 0, sizeof(hints));
		hints.ai_family = AF_UNSPEC;
		hints.ai_socktype = type;
		hints.ai_flags = AI_NUMERICHOST;

		if (0 != getaddrinfo(source_ip, nullptr, &hints, &ai_bind))
		{
			vrl_set_socket_strerror("invalid source IP address [%s]", source_ip);
			close_func(s);
			goto out;
		}

		if (0 != bind(s->socket, ai_bind->ai_addr, ai_bind->ai_addrlen))
		{
			vrl_set_socket_strerror("bind() failed: %s", vrl_strerror(errno));
			close_func(s);
			goto out;
		}
	}

	/* the alarm stays armed after connecting: it bounds the caller's whole exchange */
	if (0 != timeout)
		socket_timeout_set(s, timeout);

	/* an alarm of the caller that fired already (during the name look-up) ends the
	 * exchange here: connect() would not be interrupted again */
	if (1 == vrl_timed_out)
	{
		vrl_set_socket_strerror("cannot connect to [[%s]:%hu]: timed out", ip, port);
		close_func(s);
		goto out;
	}

	if (0 != connect(s->socket, ai->ai_addr, ai->ai_addrlen))
	{
		vrl_set_socket_strerror("cannot connect to [[%s]:%hu]: %s", ip, port, vrl_strerror(errno));
		close_func(s);
		goto out;
	}

	s->connection_type = VRL_TLS_CONN_UNENCRYPTED;

	if (VRL_TLS_CONN_PSK == tls_connect || VRL_TLS_CONN_CERT == tls_connect)
	{
		if (SUCCEED != vrl_tls_connect(s, &error, tls_connect, tls_arg1, tls_arg2))
		{
			close_func(s);
			vrl_set_socket_strerror("TCP successful, cannot establish TLS to [[%s]:%hu]: %s", ip, port,
					VRL_NULL2EMPTY_STR(error));
			vrl_free(error);
			goto out;
		}
	}

	vrl_strlcpy(s->peer, ip, sizeof(s->peer));

	ret = SUCCEED;
out:
	if (nullptr != ai)
		freeaddrinfo(ai);

	if (nullptr != ai_bind)
		freeaddrinfo(ai_bind);

	return ret;
}

int vrl_tcp_connect(vrl_socket_t *s, const char *source_ip, const char *ip, unsigned short port, int timeout,
		unsigned int tls_connect, const char *tls_arg1, const char *tls_arg2)
{
	return socket_create(s, SOCK_STREAM, source_ip, ip, port, timeout, tls_connect, tls_arg1, tls_arg2);
}

/******************************************************************************
 * listening and accepting                                                    *
 ******************************************************************************/

int vrl_tcp_listen(vrl_socket_t *s, const char *listen_ip, unsigned short port)
{
	struct addrinfo hints, *ai_list = nullptr;
	char port_str[8];
	int ret = FAIL;
	std::string ips(VRL_NULL2EMPTY_STR(listen_ip));
	char *ip = (nullptr == listen_ip ? nullptr : ips.data()), *delim;
	/* addresses that another program holds, with the reason: warned of once the rest listen */
	std::vector<std::string> in_use;

	socket_clean(s);

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
	hints.ai_socktype = SOCK_STREAM;

	vrl_snprintf(port_str, sizeof(port_str), "%hu", port);

	for (;;)
	{
		int rc;
		const char *ip_text;

		delim = (nullptr == ip ? nullptr : strchr(ip, ','));

		if (nullptr != delim)
			*delim = '\0';

		ip_text = (nullptr == ip ? "-" : ip);

		if (0 != (rc = getaddrinfo(ip, port_str, &hints, &ai_list)))
		{
			vrl_set_socket_strerror("cannot resolve address [[%s]:%s]: [%d] %s", ip_text, port_str, rc,
					gai_strerror(rc));
			goto out;
		}

		for (struct addrinfo *ai = ai_list; nullptr != ai; ai = ai->ai_next)
		{
			int fd, on = 1;

			if (AF_INET != ai->ai_family && AF_INET6 != ai->ai_family)
				continue;

			if (VRL_SOCKET_COUNT == s->num_socks)
			{
				vrl_set_socket_strerror("not enough space for socket [[%s]:%s]", ip_text, port_str);
				goto out;
			}

			if (-1 == (fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol)))
			{
				int err = errno;

				vrl_set_socket_strerror("socket() for [[%s]:%s] failed: %s", ip_text, port_str,
						vrl_strerror(err));

				if (EAFNOSUPPORT == err)
					continue;

				goto out;
			}

			if (-1 == setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)))
			{
				vrl_set_socket_strerror("setsockopt() with %s for [[%s]:%s] failed: %s", "SO_REUSEADDR",
						ip_text, port_str, vrl_strerror(errno));
			}

			if (AF_INET6 == ai->ai_family &&
					-1 == setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)))
			{
				vrl_set_socket_strerror("setsockopt() with %s for [[%s]:%s] failed: %s", "IPV6_V6ONLY",
						ip_text, port_str, vrl_strerror(errno));
			}

			if (0 != bind(fd, ai->ai_addr, ai->ai_addrlen))
			{
				int err = errno;

				vrl_set_socket_strerror("bind() for [[%s]:%s] failed: %s", ip_text, port_str,
						vrl_strerror(err));
				close(fd);

				if (EADDRINUSE == err)
				{
					char host[NI_MAXHOST];

					/* the entry may be the wildcard or a name: say which address it was */
					if (0 != getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof(host), nullptr, 0,
							NI_NUMERICHOST))
					{
						vrl_strlcpy(host, ip_text, sizeof(host));
					}

					in_use.push_back(std::string("[[") + host + "]:" + port_str + "]: " +
							vrl_strerror(err));
					continue;
				}

				goto out;
			}

			if (0 != listen(fd, VRL_LISTEN_BACKLOG))
			{
				vrl_set_socket_strerror("listen() for [[%s]:%s] failed: %s", ip_text, port_str,
						vrl_strerror(errno));
				close(fd);
				goto out;
			}

			s->sockets[s->num_socks++] = fd;
		}

		freeaddrinfo(ai_list);
		ai_list = nullptr;

		if (nullptr == ip || nullptr == delim)
			break;

		*delim = ',';
		ip = delim + 1;
	}

	if (0 == s->num_socks)
	{
		vrl_set_socket_strerror("vrl_tcp_listen() fatal error: unable to serve on any address [[%s]:%hu]",
				nullptr == listen_ip ? "-" : listen_ip, port);
		goto out;
	}

	/* a peer that reaches a skipped address talks to the other program, not to this one */
	for (const std::string &text : in_use)
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot listen on %s; listening on the other addresses", text.c_str());

	/*
	 * Several sockets are waited on with poll() by every process that shares them: the
	 * ones that lose the race for a connection must find the socket empty, not block in
	 * accept() on it while the others fill up.
	 */
	if (1 < s->num_socks)
	{
		for (int i = 0; i < s->num_socks; i++)
			fcntl(s->sockets[i], F_SETFL, fcntl(s->sockets[i], F_GETFL) | O_NONBLOCK);
	}

	ret = SUCCEED;
out:
	if (nullptr != ai_list)
		freeaddrinfo(ai_list);

	if (SUCCEED != ret)
	{
		for (int i = 0; i < s->num_socks; i++)
			close(s->sockets[i]);

		s->num_socks = 0;
	}

	return ret;
}

static double monotonic_seconds(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);

	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/*
 * Waits until the accepted connection has data or is closed by the peer, at most
 * timeout seconds (0: no bound).  Other signals than the process alarm do not cut the
 * wait short.  SUCCEED when the first byte can be looked at, TIMEOUT_ERROR when the
 * peer stayed silent, FAIL on an error.
 */
static int wait_for_first_byte(int fd, int timeout)
{
	struct pollfd pfd;
	double deadline = monotonic_seconds() + timeout;

	pfd.fd = fd;
	pfd.events = POLLIN;

	for (;;)
	{
		int wait_ms = -1, rc;

		if (0 < timeout)
		{
			double left = deadline - monotonic_seconds();

			if (0 >= left)
				return TIMEOUT_ERROR;

			wait_ms = (int)(left * 1000) + 1;
		}

		pfd.revents = 0;

		if (0 < (rc = poll(&pfd, 1, wait_ms)))
			return SUCCEED;

		if (0 == rc)
			continue;	/* the deadline check above decides */

		if (EINTR != errno || 1 == vrl_timed_out)
			return FAIL;
	}
}

int vrl_tcp_accept(vrl_socket_t *s, unsigned int tls_accept, int timeout)
{
	struct pollfd fds[VRL_SOCKET_COUNT];
	struct sockaddr_storage serv_addr;
	socklen_t nlen;
	int accepted_socket = -1, rc;
	char peek_byte = 0;
	ssize_t peeked;

	vrl_tcp_unaccept(s);

	if (0 >= s->num_socks)
	{
		vrl_set_socket_strerror("select() failed: %s", vrl_strerror(EBADF));
		errno = EBADF;
		return FAIL;
	}

	if (1 == s->num_socks)
	{
		/*
		 * One listening socket: the processes that share it wait in accept() itself, where
		 * the kernel wakes one of them per connection; in poll() every connection would
		 * wake them all.  An interrupted wait reads as the interrupted poll() would.
		 */
		nlen = sizeof(serv_addr);

		if (-1 == (accepted_socket = accept4(s->sockets[0], (struct sockaddr *)&serv_addr, &nlen,
				SOCK_CLOEXEC)))
		{
			int err = errno;

			vrl_set_socket_strerror("%s() failed: %s", EINTR == err ? "select" : "accept", vrl_strerror(err));
			errno = err;
			return FAIL;
		}
	}
	else
	{
		for (int i = 0; i < s->num_socks; i++)
		{
			fds[i].fd = s->sockets[i];
			fds[i].events = POLLIN;
			fds[i].revents = 0;
		}

		while (-1 == accepted_socket)
		{
			if (-1 == poll(fds, (nfds_t)s->num_socks, -1))
			{
				int err = errno;

				vrl_set_socket_strerror("select() failed: %s", vrl_strerror(err));
				errno = err;
				return FAIL;
			}

			for (int i = 0; i < s->num_socks; i++)
			{
				if (0 == fds[i].revents)
					continue;

				nlen = sizeof(serv_addr);

				if (-1 != (accepted_socket = accept4(s->sockets[i], (struct sockaddr *)&serv_addr,
						&nlen, SOCK_CLOEXEC)))
				{
					break;
				}

				/* another process took the connection: look at the other sockets, then wait */
				if (EAGAIN == errno || EWOULDBLOCK == errno || ECONNABORTED == errno)
					continue;

				int err = errno;

				vrl_set_socket_strerror("accept() failed: %s", vrl_strerror(err));
				errno = err;
				return FAIL;
			}
		}
	}

	if (-1 == accepted_socket)
	{
		vrl_set_socket_strerror("accept() failed: %s", vrl_strerror(EAGAIN));
		errno = EAGAIN;
		return FAIL;
	}

	s->socket_orig = s->socket;
	s->socket = accepted_socket;
	s->accepted = 1;

	/* accept() gave the peer's address already */
	if (0 != (rc = getnameinfo((struct sockaddr *)&serv_addr, nlen, last_accepted_ip,
			sizeof(last_accepted_ip), nullptr, 0, NI_NUMERICHOST)))
	{
		vrl_set_socket_strerror("connection rejected, getnameinfo() failed: %s", gai_strerror(rc));
		vorlan_log(VRL_LOG_LEVEL_WARNING, "Cannot get socket IP address: %s", vrl_socket_strerror());
		vrl_strlcpy(last_accepted_ip, "unknown IP", sizeof(last_accepted_ip));
	}

	vrl_strlcpy(s->peer, last_accepted_ip, sizeof(s->peer));

	/* a peer that stops sending in the middle of its message must not hold this process
	 * either: every later read of the connection waits at most as long for more data */
	if (0 < timeout)
	{
		struct timeval tv = {timeout, 0};

		if (0 != setsockopt(s->socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)))
		{
			int err = errno;

			vrl_set_socket_strerror("from %s: setsockopt() with SO_RCVTIMEO failed: %s", s->peer,
					vrl_strerror(err));
			vrl_tcp_unaccept(s);
			errno = err;
			return FAIL;
		}
	}

	/*
	 * The first byte tells TLS from plain data.  A peer mostly sent it with its connect,
	 * and then it is looked at at once; else the wait for it is bounded, since a silent
	 * peer must not hold this process.
	 */
	if (-1 == (peeked = recv(s->socket, &peek_byte, 1, MSG_PEEK | MSG_DONTWAIT)) &&
			(EAGAIN == errno || EWOULDBLOCK == errno))
	{
		if (TIMEOUT_ERROR == (rc = wait_for_first_byte(s->socket, timeout)))
		{
			vrl_set_socket_strerror("from %s: no data received within %d seconds", s->peer, timeout);
			vrl_tcp_unaccept(s);
			errno = ETIMEDOUT;
			return FAIL;
		}

		peeked = (SUCCEED == rc ? recv(s->socket, &peek_byte, 1, MSG_PEEK) : -1);
	}

	if (1 == peeked && '\x16' == peek_byte)
	{
		char *error = nullptr;

		if (0 == (tls_accept & (VRL_TLS_CONN_PSK | VRL_TLS_CONN_CERT)))
		{
			vrl_set_socket_strerror("from %s: TLS connections are not allowed", s->peer);
			vrl_tcp_unaccept(s);
			errno = EPROTO;
			return FAIL;
		}

		socket_timeout_set(s, CONFIG_TIMEOUT);
		rc = vrl_tls_accept(s, &error, tls_accept);
		socket_timeout_cleanup(s);

		if (SUCCEED != rc)
		{
			vrl_set_socket_strerror("from %s: %s", s->peer, VRL_NULL2EMPTY_STR(error));
			vrl_free(error);
			vrl_tcp_unaccept(s);
			errno = EPROTO;
			return FAIL;
		}
	}
	else
	{
		if (0 == (tls_accept & VRL_TLS_CONN_UNENCRYPTED))
		{
			vrl_set_socket_strerror("from %s: unencrypted connections are not allowed", s->peer);
			vrl_tcp_unaccept(s);
			errno = EPROTO;
			return FAIL;
		}

		s->connection_type = VRL_TLS_CONN_UNENCRYPTED;
	}

	return SUCCEED;
}

void vrl_tcp_unaccept(vrl_socket_t *s)
{
	vrl_tls_close(s);

	if (0 == s->accepted)
		return;

	shutdown(s->socket, SHUT_RDWR);
	close(s->socket);

	s->socket = s->socket_orig;
	s->socket_orig = -1;
	s->accepted = 0;
}

void vrl_tcp_close(vrl_socket_t *s)
{
	vrl_tcp_unaccept(s);
	socket_timeout_cleanup(s);
	socket_free(s);
	s->next_line = nullptr;

	if (-1 != s->socket)
	{
		close(s->socket);
		s->socket = -1;
	}

	/* a listening record also gives up its listening descriptors */
	for (int i = 0; i < s->num_socks; i++)
		close(s->sockets[i]);

	s->num_socks = 0;
}

/******************************************************************************
 * sending and receiving                                                      *
 ******************************************************************************/

/*
 * An exchange bounded by timeout seconds sets the process alarm only before its first
 * read or write that would wait: a small request is mostly in the socket when it is read
 * and its answer fits the empty send buffer, and two alarm() calls per read and per write
 * were most of the system calls of a short request.  The bound counts from there; what
 * went before did not wait.  A TLS connection sets it at once: the library may wait
 * inside one call.  *armed tells whether it is set (socket_timeout_cleanup() ends it).
 * An alarm of the connection that runs already (connecting sets one for the whole
 * exchange) is set anew at once, as it always was, so that it never outlives the call.
 */
static void socket_arm_if_running(vrl_socket_t *s, int timeout, int *armed)
{
	if (0 != timeout && 0 != s->timeout)
	{
		socket_timeout_set(s, timeout);
		*armed = 1;
	}
}

static int socket_arm_on_wait(vrl_socket_t *s, int timeout, int *armed, ssize_t n)
{
	if (-1 != n)
		return SUCCEED;

	if (EAGAIN != errno && EWOULDBLOCK != errno && EINTR != errno && ENOTSOCK != errno)
		return FAIL;

	socket_timeout_set(s, timeout);
	*armed = 1;

	return SUCCEED;
}

static ssize_t socket_read(vrl_socket_t *s, char *buf, size_t len, int timeout, int *armed)
{
	if (0 != timeout && 0 == *armed)
	{
		ssize_t n = -1;

		if (nullptr == s->tls_ctx)
			n = recv(s->socket, buf, len, MSG_DONTWAIT);
		else
			errno = EAGAIN;

		if (SUCCEED != socket_arm_on_wait(s, timeout, armed, n))
		{
			vrl_set_socket_strerror("VRL_TCP_READ() failed: %s", vrl_strerror(errno));
			return -1;
		}

		if (0 == *armed)
			return n;
	}

	return vrl_tls_read(s, buf, len);
}

static ssize_t socket_write(vrl_socket_t *s, const char *buf, size_t len, int timeout, int *armed)
{
	if (0 != timeout && 0 == *armed)
	{
		ssize_t n = -1;

		if (nullptr == s->tls_ctx)
			n = send(s->socket, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
		else
			errno = EAGAIN;

		if (SUCCEED != socket_arm_on_wait(s, timeout, armed, n))
		{
			vrl_set_socket_strerror("VRL_TCP_WRITE() failed: %s", vrl_strerror(errno));
			return -1;
		}

		if (0 == *armed)
			return n;
	}

	return vrl_tls_write(s, buf, len);
}

int vrl_tcp_send_ext(vrl_socket_t *s, const char *data, size_t len, unsigned char flags, int timeout)
{
	int ret = FAIL, armed = 0;
	size_t written = 0;
	ssize_t n;

	socket_arm_if_running(s, timeout, &armed);

	if (0 != (flags & VRL_SEND_FRAMED))
	{
		char buf[VRL_TCP_SEND_CHUNK];
		size_t first = std::min(len, (size_t)(VRL_TCP_SEND_CHUNK - VRL_TCP_FRAME_HEADER_LEN));
		size_t total = VRL_TCP_FRAME_HEADER_LEN + first, offset = 0;
		uint64_t len_le = vrl_htole_uint64((uint64_t)len);

		memcpy(buf, VRL_TCP_HEADER, VRL_TCP_HEADER_LEN);
		memcpy(buf + VRL_TCP_HEADER_LEN, &len_le, sizeof(len_le));
		if (0 != first)
			memcpy(buf + VRL_TCP_FRAME_HEADER_LEN, data, first);

		/* the header and the first data go out together; a short write continues */
		while (offset < total)
		{
			if (-1 == (n = socket_write(s, buf + offset, total - offset, timeout, &armed)))
				goto out;

			offset += (size_t)n;
		}

		written = first;
	}

	while (written < len)
	{
		size_t piece = len - written;

		if (nullptr != s->tls_ctx && VRL_TLS_WRITE_MAX < piece)
			piece = VRL_TLS_WRITE_MAX;

		if (-1 == (n = socket_write(s, data + written, piece, timeout, &armed)))
			goto out;

		written += (size_t)n;
	}

	ret = SUCCEED;
out:
	if (0 != armed)
		socket_timeout_cleanup(s);

	return ret;
}

/* "</req>" among the last 10 bytes of the message ends a request wrapped in <req> */
static int ends_with_req_tag(const char *buf, size_t len)
{
	static const char tag[] = "</req>";
	size_t from = (len > 10 ? len - 10 : 0);

	return nullptr != memmem(buf + from, len - from, tag, sizeof(tag) - 1) ? SUCCEED : FAIL;
}

/*
 * One receive, between its reads: what it waits for next, the bytes in the inline buffer,
 * the length it expects (the plain-text limit until a frame announces its own) and, once
 * the message outgrew the inline buffer, its heap buffer.
 */
typedef enum
{
	EXPECT_HEADER,	/* the first bytes: "VRLD" and 0x01, or plain text */
	EXPECT_LENGTH,	/* the 8-byte length of a frame */
	EXPECT_BODY,	/* the rest of a frame */
	EXPECT_TEXT,	/* plain text, maybe wrapped in <req> */
	EXPECT_CLOSE,	/* plain text up to the peer's close (VRL_RECV_UNTIL_CLOSE) */
	EXPECT_ELEMENT	/* the "</req>" that ends a wrapped request */
}
recv_expect_t;

typedef struct
{
	recv_expect_t expect;
	size_t stat_bytes;
	uint64_t expected_len;
	heap_buf_t hb;
	int framed;
}
recv_state_t;

/* what a step of the receive tells the loop */
typedef enum
{
	RECV_READ_ON,	/* read more */
	RECV_NEXT,	/* go on with the next step on the same bytes */
	RECV_DONE,	/* the message is complete */
	RECV_FAIL	/* the message is refused (logged, the socket error set) */
}
recv_step_t;

/* the bytes of the receive so far */
static size_t recv_total(const vrl_socket_t *s, const recv_state_t *st)
{
	return st->stat_bytes + (VRL_BUF_HEAP == s->buf_type ? st->hb.used : 0);
}

/* the bytes one read brought: appended to the heap buffer, or counted in the inline one */
static void recv_take(vrl_socket_t *s, recv_state_t *st, size_t nbytes)
{
	if (VRL_BUF_HEAP == s->buf_type)
	{
		/* a framed message never takes more memory than it announced */
		if (0 == st->framed || st->hb.used + nbytes <= st->expected_len)
			heap_buf_append(s, &st->hb, s->buf_stat, nbytes);
		else
			st->hb.used += nbytes;
	}
	else
		st->stat_bytes += nbytes;
}

/* the first bytes tell a frame from plain text */
static recv_step_t recv_header(const vrl_socket_t *s, recv_state_t *st)
{
	if (VRL_TCP_HEADER_LEN > st->stat_bytes)
	{
		if (0 == memcmp(s->buf_stat, VRL_TCP_HEADER, st->stat_bytes))
			return RECV_READ_ON;

		st->expect = EXPECT_TEXT;
	}
	else if (0 == memcmp(s->buf_stat, VRL_TCP_HEADER, VRL_TCP_HEADER_LEN))
		st->expect = EXPECT_LENGTH;
	else
		st->expect = EXPECT_TEXT;

	return RECV_NEXT;
}

static recv_step_t recv_longer_than_expected(const vrl_socket_t *s, const recv_state_t *st)
{
	vorlan_log(VRL_LOG_LEVEL_WARNING, "Message from %s is longer than expected " VRL_FS_UI64 " bytes. Message"
			" ignored.", s->peer, (uint64_t)st->expected_len);
	vrl_set_socket_strerror("message is longer than expected " VRL_FS_UI64 " bytes", (uint64_t)st->expected_len);

	return RECV_FAIL;
}

/*
 * The frame's length, once its 13 header bytes are in: a length above the data limit is
 * refused; the data after the header moves to the start of the inline buffer, or to a
 * heap buffer when the message will not fit there.
 */
static recv_step_t recv_frame_length(vrl_socket_t *s, recv_state_t *st)
{
	uint64_t len_le;
	size_t total;

	if (VRL_TCP_FRAME_HEADER_LEN > st->stat_bytes)
		return RECV_READ_ON;

	memcpy(&len_le, s->buf_stat + VRL_TCP_HEADER_LEN, sizeof(len_le));
	st->expected_len = vrl_letoh_uint64(len_le);

	if (VRL_MAX_RECV_DATA_SIZE < st->expected_len)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "Message size " VRL_FS_UI64 " from %s exceeds the maximum size "
				VRL_FS_UI64 " bytes. Message ignored.", (uint64_t)st->expected_len, s->peer,
				(uint64_t)VRL_MAX_RECV_DATA_SIZE);
		vrl_set_socket_strerror("message size " VRL_FS_UI64 " exceeds the maximum size " VRL_FS_UI64 " bytes",
				(uint64_t)st->expected_len, (uint64_t)VRL_MAX_RECV_DATA_SIZE);
		return RECV_FAIL;
	}

	st->framed = 1;
	st->stat_bytes -= VRL_TCP_FRAME_HEADER_LEN;

	if (sizeof(s->buf_stat) <= st->expected_len)
	{
		heap_buf_start(s, &st->hb, s->buf_stat + VRL_TCP_FRAME_HEADER_LEN,
				std::min((uint64_t)st->stat_bytes, st->expected_len));
		st->hb.used = st->stat_bytes;
		st->stat_bytes = 0;
		total = st->hb.used;
	}
	else
	{
		memmove(s->buf_stat, s->buf_stat + VRL_TCP_FRAME_HEADER_LEN, st->stat_bytes);
		total = st->stat_bytes;
	}

	if (total == st->expected_len)
		return RECV_DONE;

	if (total > st->expected_len)
		return recv_longer_than_expected(s, st);

	st->expect = EXPECT_BODY;

	return RECV_READ_ON;
}

/*
 * Plain text after a read of nbytes: the receive ends at a read that did not fill the
 * inline buffer, unless it is told to read until the peer closes, or the text is a
 * request wrapped in <req> whose "</req>" has not come yet.
 */
static recv_step_t recv_plain_text(vrl_socket_t *s, recv_state_t *st, unsigned char flags, size_t nbytes,
		size_t total)
{
	static const char req_tag[] = "<req>";

	/* a full inline buffer moves to the heap, a full read reads on */
	if (VRL_BUF_INLINE == s->buf_type && sizeof(s->buf_stat) == st->stat_bytes)
	{
		heap_buf_start(s, &st->hb, s->buf_stat, st->stat_bytes);
		st->stat_bytes = 0;
		return RECV_READ_ON;
	}

	if (sizeof(s->buf_stat) == nbytes)
		return RECV_READ_ON;

	if (EXPECT_TEXT == st->expect)
	{
		if (0 != (flags & VRL_RECV_UNTIL_CLOSE))
		{
			st->expect = EXPECT_CLOSE;
			return RECV_READ_ON;
		}

		if (sizeof(req_tag) - 1 > total)
			return 0 == memcmp(s->buffer, req_tag, total) ? RECV_READ_ON : RECV_DONE;

		if (0 != memcmp(s->buffer, req_tag, sizeof(req_tag) - 1))
			return RECV_DONE;

		st->expect = EXPECT_ELEMENT;
	}

	if (EXPECT_ELEMENT == st->expect && SUCCEED == ends_with_req_tag(s->buffer, total))
		return RECV_DONE;

	return RECV_READ_ON;
}

/* after the peer closed or the expected length was reached: a frame must be whole and no
 * longer, plain text within its limit */
static recv_step_t recv_check_length(const vrl_socket_t *s, const recv_state_t *st, size_t total)
{
	if (EXPECT_BODY == st->expect)
	{
		if (total > st->expected_len)
			return recv_longer_than_expected(s, st);

		if (total < st->expected_len)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "Message from %s is shorter than expected " VRL_FS_UI64
					" bytes. Message ignored.", s->peer, (uint64_t)st->expected_len);
			vrl_set_socket_strerror("message is shorter than expected " VRL_FS_UI64 " bytes",
					(uint64_t)st->expected_len);
			return RECV_FAIL;
		}
	}
	else if (VRL_MAX_RECV_TEXT_SIZE <= total)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "Message from %s is longer than " VRL_FS_UI64 " bytes allowed for"
				" plain text. Message ignored.", s->peer, (uint64_t)VRL_MAX_RECV_TEXT_SIZE);
		vrl_set_socket_strerror("message is longer than " VRL_FS_UI64 " bytes allowed for plain text",
				(uint64_t)VRL_MAX_RECV_TEXT_SIZE);
		return RECV_FAIL;
	}

	return RECV_DONE;
}

/* the step of the receive for what it waits for next */
static recv_step_t recv_step(vrl_socket_t *s, recv_state_t *st, unsigned char flags, size_t nbytes)
{
	recv_step_t step;

	if (EXPECT_HEADER == st->expect && RECV_NEXT != (step = recv_header(s, st)))
		return step;

	if (EXPECT_LENGTH == st->expect)
		return recv_frame_length(s, st);

	if (EXPECT_BODY == st->expect)
		return RECV_READ_ON;

	return recv_plain_text(s, st, flags, nbytes, recv_total(s, st));
}

ssize_t vrl_tcp_recv_ext(vrl_socket_t *s, unsigned char flags, int timeout)
{
	recv_state_t st = {EXPECT_HEADER, 0, VRL_MAX_RECV_TEXT_SIZE, {0, 0}, 0};
	recv_step_t step = RECV_READ_ON;
	ssize_t nbytes, ret = FAIL;
	size_t total;
	int armed = 0;

	socket_arm_if_running(s, timeout, &armed);

	socket_free(s);
	s->next_line = nullptr;
	s->read_bytes = 0;

	while (RECV_READ_ON == step)
	{
		if (-1 == (nbytes = socket_read(s, s->buf_stat + st.stat_bytes, sizeof(s->buf_stat) - st.stat_bytes,
				timeout, &armed)))
		{
			goto out;
		}

		if (0 == nbytes)
			break;	/* the peer closed the connection */

		recv_take(s, &st, (size_t)nbytes);

		if (recv_total(s, &st) >= st.expected_len)
			break;

		step = recv_step(s, &st, flags, (size_t)nbytes);
	}

	if (RECV_FAIL == step)
		goto out;

	total = recv_total(s, &st);

	/* the peer closed the connection or the expected length was reached */
	if (RECV_DONE != step && RECV_DONE != recv_check_length(s, &st, total))
		goto out;

	/* the terminator must fit: an inline message of a full buffer moves to the heap */
	if (VRL_BUF_INLINE == s->buf_type && sizeof(s->buf_stat) <= total)
	{
		heap_buf_start(s, &st.hb, s->buf_stat, total);
		st.stat_bytes = 0;
	}

	s->read_bytes = total;
	s->buffer[total] = '\0';
	ret = (ssize_t)total + (0 != st.framed ? VRL_TCP_FRAME_HEADER_LEN : 0);
out:
	if (FAIL == ret && VRL_BUF_HEAP == s->buf_type)
		socket_free(s);

	if (FAIL == ret)
	{
		s->buffer = s->buf_stat;
		s->buf_stat[0] = '\0';
		s->read_bytes = 0;
	}

	if (0 != armed)
		socket_timeout_cleanup(s);

	return ret;
}

/******************************************************************************
 * line reading                                                               *
 ******************************************************************************/

/* the next complete line held in the buffer, its line end replaced by terminators */
static const char *socket_find_line(vrl_socket_t *s)
{
	char *line, *end, *nl;

	if (nullptr == s->next_line || nullptr == s->buffer)
		return nullptr;

	end = s->buffer + s->read_bytes;

	if (s->next_line >= end)
		return nullptr;

	if (nullptr == (nl = (char *)memchr(s->next_line, '\n', (size_t)(end - s->next_line))))
		return nullptr;

	line = s->next_line;
	*nl = '\0';

	if (nl > line && '\r' == nl[-1])
		nl[-1] = '\0';

	s->next_line = nl + 1;

	return line;
}

const char *vrl_tcp_recv_line(vrl_socket_t *s)
{
	char chunk[VRL_STAT_BUF_LEN];
	const char *line;
	size_t left = 0, line_len;
	ssize_t nbytes;
	heap_buf_t hb = {0, 0};

	if (nullptr != (line = socket_find_line(s)))
		return line;

	/* keep the unread rest at the front of the inline buffer */
	if (nullptr != s->next_line && nullptr != s->buffer && s->next_line < s->buffer + s->read_bytes)
	{
		left = (size_t)(s->buffer + s->read_bytes - s->next_line);
		memmove(s->buf_stat, s->next_line, left);
	}

	socket_free(s);
	s->read_bytes = left;
	s->next_line = s->buf_stat;

	/* what is left over never fills the buffer: it follows a line end of a read piece */
	if (VRL_STAT_BUF_LEN - 1 <= left)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		s->read_bytes = 0;
		return nullptr;
	}

	if (-1 == (nbytes = vrl_tls_read(s, s->buf_stat + left, VRL_STAT_BUF_LEN - 1 - left)))
		return nullptr;

	s->buf_stat[left + (size_t)nbytes] = '\0';

	if (0 == nbytes)
	{
		/* the peer closed: a last line without line end is given out once */
		line = (0 != left ? s->next_line : nullptr);
		s->next_line = s->buf_stat + left;

		return line;
	}

	s->read_bytes += (size_t)nbytes;

	if (nullptr != (line = socket_find_line(s)))
		return line;

	/* a long line: gather it on the heap, keeping at most VRL_TCP_LINE_LEN bytes of it */
	line_len = (size_t)s->read_bytes;
	heap_buf_start(s, &hb, s->buf_stat, line_len);
	s->next_line = nullptr;

	for (;;)
	{
		const char *nl;
		size_t keep;

		if (-1 == (nbytes = vrl_tls_read(s, chunk, sizeof(chunk) - 1)))
		{
			s->read_bytes = 0;
			return nullptr;
		}

		if (0 == nbytes)
		{
			s->buffer[hb.used] = '\0';
			s->read_bytes = hb.used;
			s->next_line = s->buffer + hb.used;

			return 0 != hb.used ? s->buffer : nullptr;
		}

		nl = (const char *)memchr(chunk, '\n', (size_t)nbytes);
		keep = (nullptr == nl ? (size_t)nbytes : (size_t)(nl - chunk));

		if (line_len < VRL_TCP_LINE_LEN)
		{
			size_t room = VRL_TCP_LINE_LEN - line_len;

			heap_buf_append(s, &hb, chunk, std::min(keep, room));
		}

		line_len += keep;

		if (nullptr != nl)
		{
			/* the line end and whatever follows it in this piece */
			heap_buf_append(s, &hb, nl, (size_t)(chunk + nbytes - nl));
			break;
		}
	}

	s->buffer[hb.used] = '\0';
	s->read_bytes = hb.used;
	s->next_line = s->buffer;

	return socket_find_line(s);
}

/******************************************************************************
 * allowed hosts                                                              *
 ******************************************************************************/

static int ip4_matches_ip6(const struct in_addr *ip4, const struct in6_addr *ip6)
{
	static const unsigned char compat[12] = {0};
	static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

	if (0 != memcmp(ip6->s6_addr, compat, 12) && 0 != memcmp(ip6->s6_addr, mapped, 12))
		return FAIL;

	return 0 == memcmp(ip6->s6_addr + 12, &ip4->s_addr, 4) ? SUCCEED : FAIL;
}

static int peer_matches(const struct sockaddr_storage *peer, const struct addrinfo *ai)
{
	if (peer->ss_family == ai->ai_family)
	{
		if (AF_INET == ai->ai_family)
		{
			return ((const struct sockaddr_in *)peer)->sin_addr.s_addr ==
					((const struct sockaddr_in *)ai->ai_addr)->sin_addr.s_addr ? SUCCEED : FAIL;
		}

		if (AF_INET6 == ai->ai_family)
		{
			return 0 == memcmp(((const struct sockaddr_in6 *)peer)->sin6_addr.s6_addr,
					((const struct sockaddr_in6 *)ai->ai_addr)->sin6_addr.s6_addr, 16) ?
					SUCCEED : FAIL;
		}

		return FAIL;
	}

	if (AF_INET == ai->ai_family && AF_INET6 == peer->ss_family)
	{
		return ip4_matches_ip6(&((const struct sockaddr_in *)ai->ai_addr)->sin_addr,
				&((const struct sockaddr_in6 *)peer)->sin6_addr);
	}

	if (AF_INET6 == ai->ai_family && AF_INET == peer->ss_family)
	{
		return ip4_matches_ip6(&((const struct sockaddr_in *)peer)->sin_addr,
				&((const struct sockaddr_in6 *)ai->ai_addr)->sin6_addr);
	}

	return FAIL;
}

int vrl_tcp_check_security(vrl_socket_t *s, const char *ip_list, int allow_if_empty)
{
	struct sockaddr_storage name;
	socklen_t nlen = sizeof(name);
	struct addrinfo hints;
	char peer_text[64];
	std::string list;
	size_t start = 0;

	if (1 == allow_if_empty && (nullptr == ip_list || '\0' == *ip_list))
		return SUCCEED;

	if (0 != getpeername(s->socket, (struct sockaddr *)&name, &nlen))
	{
		vrl_set_socket_strerror("connection rejected, getpeername() failed: %s", vrl_strerror(errno));
		return FAIL;
	}

	/* the whole list is examined: an entry cut short could name another, allowed host */
	list = VRL_NULL2EMPTY_STR(ip_list);

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;

	while (start < list.size())
	{
		size_t comma = list.find(',', start);
		std::string entry = list.substr(start, std::string::npos == comma ? std::string::npos : comma - start);
		struct addrinfo *ai_list = nullptr;

		if (0 == getaddrinfo(entry.c_str(), nullptr, &hints, &ai_list))
		{
			int found = FAIL;

			for (struct addrinfo *ai = ai_list; nullptr != ai && SUCCEED != found; ai = ai->ai_next)
				found = peer_matches(&name, ai);

			freeaddrinfo(ai_list);

			if (SUCCEED == found)
				return SUCCEED;
		}

		if (std::string::npos == comma)
			break;

		start = comma + 1;
	}

	if (0 == getnameinfo((struct sockaddr *)&name, nlen, peer_text, sizeof(peer_text), nullptr, 0, NI_NUMERICHOST))
	{
		vrl_set_socket_strerror("connection from \"%s\" rejected, allowed hosts: \"%s\"", peer_text,
				list.c_str());
	}
	else
		vrl_set_socket_strerror("connection rejected, allowed hosts: \"%s\"", list.c_str());

	return FAIL;
}

/******************************************************************************
 * UDP                                                                        *
 ******************************************************************************/

int vrl_udp_connect(vrl_socket_t *s, const char *source_ip, const char *ip, unsigned short port, int timeout)
{
	return socket_create(s, SOCK_DGRAM, source_ip, ip, port, timeout, VRL_TLS_CONN_UNENCRYPTED, nullptr, nullptr);
}

int vrl_udp_send(vrl_socket_t *s, const char *data, size_t data_len, int timeout)
{
	int ret = SUCCEED;

	if (0 != timeout)
		socket_timeout_set(s, timeout);

	if (-1 == sendto(s->socket, data, data_len, MSG_NOSIGNAL, nullptr, 0))
	{
		vrl_set_socket_strerror("sendto() failed: %s", vrl_strerror(errno));
		ret = FAIL;
	}

	if (0 != timeout)
		socket_timeout_cleanup(s);

	return ret;
}

int vrl_udp_recv(vrl_socket_t *s, int timeout)
{
	char buffer[VRL_UDP_MAX_DATAGRAM + 1];
	int ret = SUCCEED;
	ssize_t read_bytes;

	socket_free(s);
	s->next_line = nullptr;

	if (0 != timeout)
		socket_timeout_set(s, timeout);

	if (-1 == (read_bytes = recvfrom(s->socket, buffer, VRL_UDP_MAX_DATAGRAM, 0, nullptr, nullptr)))
	{
		vrl_set_socket_strerror("recvfrom() failed: %s", vrl_strerror(errno));
		ret = FAIL;
	}

	if (0 != timeout)
		socket_timeout_cleanup(s);

	if (FAIL == ret)
	{
		s->buf_stat[0] = '\0';
		s->read_bytes = 0;
		return FAIL;
	}

	if ((size_t)read_bytes < sizeof(s->buf_stat))
		s->buffer = s->buf_stat;
	else
	{
		s->buffer = (char *)vrl_malloc(nullptr, (size_t)read_bytes + 1);
		s->buf_type = VRL_BUF_HEAP;
	}

	memcpy(s->buffer, buffer, (size_t)read_bytes);
	s->buffer[read_bytes] = '\0';
	s->read_bytes = (uint64_t)read_bytes;

	return SUCCEED;
}

void vrl_udp_close(vrl_socket_t *s)
{
	socket_timeout_cleanup(s);
	socket_free(s);

	if (-1 != s->socket)
	{
		close(s->socket);
		s->socket = -1;
	}
}

/******************************************************************************
 * address helpers                                                            *
 ******************************************************************************/

void vrl_gethost_by_ip(const char *ip, char *host, size_t hostlen)
{
	struct addrinfo hints, *ai = nullptr;

	if (0 == hostlen)
		return;

	*host = '\0';

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;

	if (0 != getaddrinfo(ip, nullptr, &hints, &ai))
		return;

	if (0 != getnameinfo(ai->ai_addr, ai->ai_addrlen, host, (socklen_t)hostlen, nullptr, 0, NI_NAMEREQD))
		*host = '\0';

	freeaddrinfo(ai);
}

int get_address_family(const char *addr, int *family, char *error, int max_error_len)
{
	struct addrinfo hints, *ai = nullptr;
	int err, ret = FAIL;

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_flags = 0;
	hints.ai_socktype = SOCK_STREAM;

	if (0 != (err = getaddrinfo(addr, nullptr, &hints, &ai)))
	{
		vrl_snprintf(error, (size_t)max_error_len, "%s: [%d] %s", addr, err, gai_strerror(err));
		goto out;
	}

	if (AF_INET != ai->ai_family && AF_INET6 != ai->ai_family)
	{
		vrl_snprintf(error, (size_t)max_error_len, "%s: unsupported address family", addr);
		goto out;
	}

	*family = (int)ai->ai_family;

	ret = SUCCEED;
out:
	if (nullptr != ai)
		freeaddrinfo(ai);

	return ret;
}
