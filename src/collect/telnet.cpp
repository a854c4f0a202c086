// The telnet dialogue over a non-blocking socket: reading one byte at a time with a wait
// of at most 100 milliseconds and the peer's IAC commands answered as they come, the
// login (login prompt, password prompt, shell prompt), a command run at the prompt with
// its echo and the prompt line removed, and the wait for a login prompt of the service
// probe.  A peer that stays silent makes the reads answer 0 again and again; every wait
// loop ends once the process alarm has fired, so no dialogue outlives its time-out.
#include "collect/telnet.h"
#include "common/common.h"
#include "common/values.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include <string>

#define TELNET_WAIT_MS 100
#define TELNET_BUF_LEN 65536
/* the most of a command's output a value keeps */
#define TELNET_MAX_OUTPUT 65535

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

/* the last data byte other than a blank that arrived, also when the buffer had no room
 * left for it: the prompt after a long output still ends the wait */
static char last_data_char = '\0';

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

		if (' ' != c1)
			last_data_char = (char)c1;

		if (0 < *buf_left)
		{
			buf[(*buf_offset)++] = (char)c1;
			(*buf_left)--;
		}
	}
}

void convert_telnet_to_unix_eol(char *buf, size_t *offset)
{
	size_t i, o = 0, len = *offset;

	for (i = 0; i < len; i++)
	{
		if ('\r' == buf[i])
		{
			if (i + 1 < len && '\0' == buf[i + 1])
			{
				/* CR NUL: nothing */
				i++;
				continue;
			}

			/* CR LF and a lone CR: LF */
			if (i + 1 < len && '\n' == buf[i + 1])
				i++;

			buf[o++] = '\n';
		}
		else if ('\n' == buf[i])
		{
			/* LF CR: LF */
			if (i + 1 < len && '\r' == buf[i + 1])
				i++;

			buf[o++] = '\n';
		}
		else
			buf[o++] = buf[i];
	}

	*offset = o;
	buf[o] = '\0';
}

/* the character that ended the shell prompt at the last login of this process, and the
 * text of that prompt's line */
static char prompt_char = '\0';
static std::string prompt_line;

/* one step of the dialogue: the buffer of what the peer sent */
typedef struct
{
	char data[TELNET_BUF_LEN + 1];
	size_t offset;
}
telnet_buf_t;

static telnet_buf_t telnet_buf;

/* reads into the emptied buffer until the last character that arrived (other than a
 * blank) is one of the set; the last answer of telnet_read: -1 when the connection ended
 * (or the alarm fired) first */
static ssize_t telnet_read_until(int socket_fd, const char *chars)
{
	size_t left = TELNET_BUF_LEN;
	ssize_t rc;

	telnet_buf.offset = 0;
	last_data_char = '\0';

	while (-1 != (rc = telnet_read(socket_fd, telnet_buf.data, &left, &telnet_buf.offset)))
	{
		if ('\0' != last_data_char && nullptr != strchr(chars, last_data_char))
			break;
	}

	telnet_buf.data[telnet_buf.offset] = '\0';

	return rc;
}

/* the text and CR LF */
static int telnet_send_line(int socket_fd, const char *text)
{
	std::string line = std::string(text) + "\r\n";

	if (-1 == telnet_socket_write(socket_fd, (const unsigned char *)line.data(), line.size()))
		return FAIL;

	return SUCCEED;
}

int telnet_test_login(int socket_fd)
{
	const char *__function_name = "telnet_test_login";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ret = (-1 == telnet_read_until(socket_fd, ":") ? FAIL : SUCCEED);
	convert_telnet_to_unix_eol(telnet_buf.data, &telnet_buf.offset);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() login prompt:'%.*s'", __function_name, (int)telnet_buf.offset,
			telnet_buf.data);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

void telnet_take_prompt(char prompt, char *buf, size_t *offset)
{
	const char *nl;

	prompt_char = prompt;

	convert_telnet_to_unix_eol(buf, offset);

	/* the prompt's own line: output that does not end its last line runs into it */
	nl = strrchr(buf, '\n');
	prompt_line = (nullptr == nl ? buf : nl + 1);
	prompt_line.erase(prompt_line.find_last_not_of(' ') + 1);
}

int telnet_login(int socket_fd, const char *username, const char *password, vrl_result_t *result)
{
	const char *__function_name = "telnet_login";
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (-1 == telnet_read_until(socket_fd, ":"))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "No login prompt."));
		goto out;
	}

	convert_telnet_to_unix_eol(telnet_buf.data, &telnet_buf.offset);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() login prompt:'%.*s'", __function_name, (int)telnet_buf.offset,
			telnet_buf.data);

	if (SUCCEED != telnet_send_line(socket_fd, username) || -1 == telnet_read_until(socket_fd, ":"))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "No password prompt."));
		goto out;
	}

	convert_telnet_to_unix_eol(telnet_buf.data, &telnet_buf.offset);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() password prompt:'%.*s'", __function_name, (int)telnet_buf.offset,
			telnet_buf.data);

	if (SUCCEED != telnet_send_line(socket_fd, password) || -1 == telnet_read_until(socket_fd, "$#>%"))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Login failed."));
		goto out;
	}

	telnet_take_prompt(last_data_char, telnet_buf.data, &telnet_buf.offset);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() prompt:'%.*s'", __function_name, (int)telnet_buf.offset, telnet_buf.data);

	ret = SUCCEED;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* when the output begins with the text, the text is cut off its front */
static void telnet_rm_echo(std::string &output, const std::string &echo)
{
	if (0 == output.compare(0, echo.size(), echo))
		output.erase(0, echo.size());
}

/* the output of a command without the prompt line that follows it */
static void telnet_rm_prompt(std::string &output)
{
	size_t pos = output.find_last_of(prompt_char), nl;

	if (std::string::npos == pos)
		return;

	if (0 != pos && std::string::npos != (nl = output.rfind('\n', pos - 1)))
	{
		output.erase(nl);
		return;
	}

	/* no line end before the prompt: the output that ran into the prompt's line of the
	 * login is kept, anything else is taken for the prompt */
	std::string rest = output;

	rest.erase(rest.find_last_not_of(' ') + 1);

	if (!prompt_line.empty() && rest.size() >= prompt_line.size() &&
			0 == rest.compare(rest.size() - prompt_line.size(), prompt_line.size(), prompt_line))
	{
		output = rest.substr(0, rest.size() - prompt_line.size());
	}
	else
		output.clear();
}

char *telnet_command_value(char *buf, size_t *offset, const char *command, const char *encoding)
{
	const char *__function_name = "telnet_command_value";
	std::string output, cmd = command;
	char *value;

	convert_telnet_to_unix_eol(buf, offset);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() command output:'%.*s'", __function_name, (int)*offset, buf);

	output.assign(buf, *offset);

	/* the echo of the command, the continuation prompts of its further lines and the line
	 * end after it */
	telnet_rm_echo(output, cmd);

	for (char c : cmd)
	{
		static const char *const prompts[] = {"$ ", "# ", "> ", "% "};
		size_t i;

		if ('\n' != c)
			continue;

		for (i = 0; i < ARRSIZE(prompts); i++)
		{
			if (0 == output.compare(0, 2, prompts[i]))
			{
				output.erase(0, 2);
				break;
			}
		}

		if (ARRSIZE(prompts) == i)
			break;
	}

	telnet_rm_echo(output, "\n");
	telnet_rm_prompt(output);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() stripped command output:'%.*s'", __function_name, (int)output.size(),
			output.data());

	if (TELNET_MAX_OUTPUT < output.size())
		output.resize(TELNET_MAX_OUTPUT);

	value = convert_to_utf8(output.data(), output.size(), encoding);
	vrl_replace_invalid_utf8(value);

	return value;
}

int telnet_execute(int socket_fd, const char *command, vrl_result_t *result, const char *encoding)
{
	const char *__function_name = "telnet_execute";
	std::string cmd = command, line;
	size_t len;
	char prompt[2] = {prompt_char, '\0'}, *value;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	len = cmd.size();
	convert_telnet_to_unix_eol(cmd.data(), &len);
	cmd.resize(len);

	for (char c : cmd)
	{
		if ('\n' == c)
			line += "\r\n";
		else
			line += c;
	}

	if (SUCCEED != telnet_send_line(socket_fd, line.c_str()))
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot send command: %s", vrl_strerror(errno)));
		goto out;
	}

	if (-1 == telnet_read_until(socket_fd, prompt))
	{
		int err = errno;

		convert_telnet_to_unix_eol(telnet_buf.data, &telnet_buf.offset);
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() command output:'%.*s'", __function_name, (int)telnet_buf.offset,
				telnet_buf.data);
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot find prompt after command execution: %s",
				vrl_strerror(err)));
		goto out;
	}

	value = telnet_command_value(telnet_buf.data, &telnet_buf.offset, cmd.c_str(), encoding);
	SET_STR_RESULT(result, value);

	ret = SUCCEED;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
