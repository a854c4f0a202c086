// Telnet dialogue primitives over a non-blocking socket: one byte at a time with a wait
// of at most 100 milliseconds, the IAC commands of the peer answered as they come.  A
// peer that stays silent makes the reads answer 0 again and again; the callers' wait
// loops end on the process alarm's timed-out flag, so no dialogue outlives its time-out.
#include "collect/telnet.h"
#include "common/common.h"
#include "common/values.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#define TELNET_WAIT_MS 100
#define TELNET_BUF_LEN 65536

#define CMD_IAC 255
#define CMD_WILL 251
#define CMD_WONT 252
#define CMD_DO 253
#define CMD_DONT 254
#define OPT_SGA 3

#define WAIT_READ 0
#define WAIT_WRITE 1

/* the number of ready sockets within 100 milliseconds, 0 on time-out, -1 on an error or
 * once the alarm has fired */
static int telnet_waitsocket(int socket_fd, int mode)
{
	const char *__function_name = "telnet_waitsocket";
	struct pollfd pfd = {socket_fd, (short)(WAIT_READ == mode ? POLLIN : POLLOUT), 0};
	int rc;

	if (SUCCEED == vrl_alarm_timed_out())
		return -1;

	if (-1 == (rc = poll(&pfd, 1, TELNET_WAIT_MS)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() rc:%d errno:%d error:[%s]", __function_name, rc, errno,
				vrl_strerror(errno));
	}

	return rc;
}

/* one byte: 1, 0 when nothing came within the wait, -1 at the peer's close or on error */
static ssize_t telnet_socket_read(int socket_fd, unsigned char *c)
{
	for (;;)
	{
		ssize_t rc = read(socket_fd, c, 1);

		if (1 == rc)
			return 1;

		if (0 == rc || (EAGAIN != errno && EWOULDBLOCK != errno))
			return -1;

		if (0 >= (rc = telnet_waitsocket(socket_fd, WAIT_READ)))
			return rc;
	}
}

static ssize_t telnet_socket_write(int socket_fd, const unsigned char *buf, size_t len)
{
	size_t written = 0;

	while (written < len)
	{
		ssize_t rc = write(socket_fd, buf + written, len - written);

		if (-1 == rc)
		{
			if (EAGAIN != errno && EWOULDBLOCK != errno)
				return -1;

			if (-1 == telnet_waitsocket(socket_fd, WAIT_WRITE))
				return -1;

			continue;
		}

		written += (size_t)rc;
	}

	return (ssize_t)written;
}

/* the next byte of a command: waits while none comes; -1 on an error */
static ssize_t telnet_command_byte(int socket_fd, unsigned char *c)
{
	ssize_t rc;

	while (0 == (rc = telnet_socket_read(socket_fd, c)))
		;

	return rc;
}

ssize_t telnet_read(int socket_fd, char *buf, size_t *buf_left, size_t *buf_offset)
{
	const char *__function_name = "telnet_read";
	unsigned char c1, c2, c3, reply[3];
	ssize_t rc;

	for (;;)
	{
		if (1 > (rc = telnet_socket_read(socket_fd, &c1)))
			return rc;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() c1:[%x=%c]", __function_name, c1, isprint(c1) ? c1 : ' ');

		if (CMD_IAC == c1)
		{
			if (-1 == telnet_command_byte(socket_fd, &c2))
				return -1;

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() c2:%x", __function_name, c2);

			if (CMD_WILL > c2)
				continue;

			if (CMD_IAC != c2)
			{
				if (-1 == telnet_command_byte(socket_fd, &c3))
					return -1;

				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() c3:%x", __function_name, c3);

				reply[0] = CMD_IAC;
				reply[2] = c3;

				switch (c2)
				{
					case CMD_WILL:
						reply[1] = (OPT_SGA == c3 ? CMD_DO : CMD_DONT);
						break;
					case CMD_DO:
						reply[1] = (OPT_SGA == c3 ? CMD_WILL : CMD_WONT);
						break;
					case CMD_WONT:
						reply[1] = CMD_DONT;
						break;
					default:
						reply[1] = CMD_WONT;
				}

				if (-1 == telnet_socket_write(socket_fd, reply, sizeof(reply)))
					return -1;

				continue;
			}

			/* IAC IAC: one data byte 255 */
		}

		if (0 < *buf_left)
		{
			buf[(*buf_offset)++] = (char)c1;
			(*buf_left)--;
		}
	}
}

/* the last character of the buffer that is not a blank, 0 when there is none */
static char telnet_lastchar(const char *buf, size_t offset)
{
	while (0 < offset)
	{
		if (' ' != buf[--offset])
			return buf[offset];
	}

	return '\0';
}

int telnet_test_login(int socket_fd)
{
	const char *__function_name = "telnet_test_login";
	static char buf[TELNET_BUF_LEN];
	size_t sz = sizeof(buf), offset = 0;
	ssize_t rc;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	while (-1 != (rc = telnet_read(socket_fd, buf, &sz, &offset)))
	{
		if (':' == telnet_lastchar(buf, offset))
		{
			ret = SUCCEED;
			break;
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() login prompt:'%.*s'", __function_name, (int)offset, buf);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
