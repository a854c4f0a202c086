// The SMS medium: opens the modem's serial device for each message, sets the line up,
// runs the AT dialogue step by step checking each answer within its time-out, and puts
// the line settings back.  Called by execute_action.
#include "events/sms.h"
#include "common/common.h"

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>

#include <string>

#define VRL_GSM_BUFFER_LEN 0xff

/* the answers read and not yet checked; they are kept from one step to the next */
static char gsm_buffer[VRL_GSM_BUFFER_LEN + 1];
static char *gsm_sbuf = gsm_buffer, *gsm_ebuf = gsm_buffer;

static void gsm_buffer_reset(void)
{
	gsm_sbuf = gsm_ebuf = gsm_buffer;
	*gsm_buffer = '\0';
}

static int write_gsm(int fd, const char *str, char *error, size_t max_error_len)
{
	const char *__function_name = "write_gsm";
	size_t len, written = 0;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() str:'%s'", __function_name, str);

	len = strlen(str);

	while (written < len)
	{
		ssize_t n;

		if (-1 == (n = write(fd, str + written, len - written)))
		{
			if (EAGAIN == errno || EINTR == errno)
				continue;

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "error writing to GSM modem: %s", vrl_strerror(errno));

			if (nullptr != error)
				vrl_snprintf(error, max_error_len, "error writing to GSM modem: %s", vrl_strerror(errno));

			ret = FAIL;
			break;
		}

		written += (size_t)n;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* looks for the expected text line by line in the unread answers; the lines checked are
 * consumed, those after a match stay for the next step */
static int check_modem_result(const char *expect, char *error, size_t max_error_len)
{
	const char *__function_name = "check_modem_result";
	char rcv[VRL_GSM_BUFFER_LEN];
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_strlcpy(rcv, gsm_sbuf, sizeof(rcv));

	while (gsm_sbuf < gsm_ebuf)
	{
		char *line = gsm_sbuf, *p;
		size_t rest;

		for (p = gsm_sbuf; p < gsm_ebuf && '\r' != *p && '\n' != *p; p++)
			;

		if (p < gsm_ebuf)
			*p++ = '\0';

		std::string text(line);

		/* the rest moves to the front of the buffer */
		rest = (size_t)(gsm_ebuf - p);
		memmove(gsm_buffer, p, rest);
		gsm_sbuf = gsm_buffer;
		gsm_ebuf = gsm_buffer + rest;
		*gsm_ebuf = '\0';

		if (nullptr != strstr(text.c_str(), expect))
		{
			ret = SUCCEED;
			break;
		}
	}

	if (SUCCEED != ret && nullptr != error)
		vrl_snprintf(error, max_error_len, "Expected [%s] received [%s]", expect, rcv);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

static int read_gsm(int fd, const char *expect, char *error, size_t max_error_len, int timeout_sec)
{
	const char *__function_name = "read_gsm";
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() [%s] [%s] [%s] [%s]", __function_name, expect,
			gsm_sbuf == gsm_ebuf ? "NULL" : gsm_sbuf, gsm_sbuf == gsm_ebuf ? "NULL" : gsm_ebuf,
			gsm_sbuf == gsm_ebuf ? "NULL" : gsm_buffer);

	/* an answer read with the previous step's may already be there */
	if ('\0' != *expect && gsm_sbuf != gsm_ebuf && SUCCEED == check_modem_result(expect, nullptr, 0))
		goto out;

	/* the unread rest goes to the front so that the whole buffer is free for reading */
	if (gsm_sbuf != gsm_buffer)
	{
		size_t rest = (size_t)(gsm_ebuf - gsm_sbuf);

		memmove(gsm_buffer, gsm_sbuf, rest);
		gsm_sbuf = gsm_buffer;
		gsm_ebuf = gsm_buffer + rest;
	}

	for (int attempt = 1; attempt <= 3; attempt++)
	{
		struct timeval tv;
		fd_set fdset;
		int rc, printable = 0;
		char *start = gsm_ebuf;

		tv.tv_sec = timeout_sec / 3;
		tv.tv_usec = (timeout_sec % 3) * 1000000 / 3;

		FD_ZERO(&fdset);
		FD_SET(fd, &fdset);

		if (-1 == (rc = select(fd + 1, &fdset, nullptr, nullptr, &tv)))
		{
			if (EINTR == errno)
			{
				attempt--;
				continue;
			}

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "error select() for GSM modem: %s", vrl_strerror(errno));

			if (nullptr != error)
				vrl_snprintf(error, max_error_len, "error select() for GSM modem: %s", vrl_strerror(errno));

			ret = FAIL;
			goto out;
		}

		if (0 == rc)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "error during wait for GSM modem");

			if (nullptr != error)
				vrl_strlcpy(error, "error during wait for GSM modem", max_error_len);

			ret = FAIL;
			goto out;
		}

		/* with the line settings a read returns after a tenth of a second without data */
		while (gsm_ebuf < gsm_buffer + VRL_GSM_BUFFER_LEN)
		{
			ssize_t n = read(fd, gsm_ebuf, (size_t)(gsm_buffer + VRL_GSM_BUFFER_LEN - gsm_ebuf));

			if (0 >= n)
				break;

			gsm_ebuf += n;
		}

		*gsm_ebuf = '\0';
		if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
		{
			char text[VRL_LOG_PEER_TEXT_BUF_LEN(VRL_GSM_BUFFER_LEN)];

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "Read attempt #%d from GSM modem [%s]", attempt,
					vrl_log_peer_text(start, VRL_GSM_BUFFER_LEN, text, sizeof(text)));
		}

		for (const char *p = start; p < gsm_ebuf; p++)
		{
			if (0 == isspace((unsigned char)*p))
				printable = 1;
		}

		if (0 != printable || gsm_buffer + VRL_GSM_BUFFER_LEN == gsm_ebuf)
			break;
	}

	*gsm_ebuf = '\0';
	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		char text[VRL_LOG_PEER_TEXT_BUF_LEN(VRL_GSM_BUFFER_LEN)];

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "Read from GSM modem [%s]",
				vrl_log_peer_text(gsm_sbuf, VRL_GSM_BUFFER_LEN, text, sizeof(text)));
	}

	if ('\0' != *expect)
		ret = check_modem_result(expect, error, max_error_len);
	else
		gsm_buffer_reset();
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* what the modem would take for part of a command inside AT+CMGS="..." is refused */
static int check_phone_number(const char *number)
{
	for (const char *p = number; '\0' != *p; p++)
	{
		if (0 == isdigit((unsigned char)*p) && nullptr == strchr("+ -.()", *p))
			return FAIL;
	}

	return SUCCEED;
}

/* the message text without the characters that end (Ctrl-Z) or abort (ESC) the message
 * entry, nor any other control character but the line feed; carriage returns go too */
static std::string sms_text(const char *message)
{
	std::string text;

	for (const char *p = message; '\0' != *p; p++)
	{
		if ((0x20 > (unsigned char)*p && '\n' != *p) || 0x7f == *p)
			continue;

		text.push_back(*p);
	}

	return text;
}

int send_sms(const char *device, const char *number, const char *message, char *error, size_t max_error_len)
{
	const char *__function_name = "send_sms";
	static const char ctrl_z[] = {0x1a, '\0'}, esc[] = {0x1b, '\0'}, cancel[] = {'\r', 0x1b, 0x1a, '\0'};
	const vrl_gsm_command_t commands[] = {
		{esc, nullptr, 0},		/* ends any pending input */
		{"AT+CMEE=2\r", "", 5},		/* verbose errors; the answer is read and discarded */
		{"ATE0\r", "OK", 5},		/* no echo */
		{"AT\r", "OK", 5},		/* the modem answers */
		{"AT+CMGF=1\r", "OK", 5},	/* text mode */
		{"AT+CMGS=\"", nullptr, 0},	/* the number */
		{number, nullptr, 0},
		{"\"\r", "> ", 5},		/* the message prompt */
		{nullptr, nullptr, 0},		/* the message itself, see below */
		{ctrl_z, "+CMGS: ", 40},	/* sends it */
		{nullptr, "OK", 1},
		{nullptr, nullptr, 0}};
	const int message_step = 8;
	struct termios options, old_options;
	std::string text;
	int f, ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	*error = '\0';

	if (SUCCEED != check_phone_number(number))
	{
		vrl_strlcpy(error, "invalid phone number: only digits, \"+\" and separators are allowed",
				max_error_len);
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(FAIL));
		return FAIL;
	}

	text = sms_text(message);

	if (-1 == (f = open(device, O_RDWR | O_NOCTTY | O_NDELAY)))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "error in open(%s): %s", device, vrl_strerror(errno));
		vrl_snprintf(error, max_error_len, "error in open(%s): %s", device, vrl_strerror(errno));
		return FAIL;
	}

	fcntl(f, F_SETFL, 0);

	/* the settings are put back when the dialogue is over */
	tcgetattr(f, &old_options);

	memset(&options, 0, sizeof(options));
	options.c_iflag = INLCR | IGNCR | ICRNL;
	options.c_oflag = ONOCR;
	options.c_cflag = old_options.c_cflag | CS8 | CREAD | CLOCAL | CRTSCTS;
	options.c_lflag = 0;
	options.c_cc[VTIME] = 1;

	tcsetattr(f, TCSANOW, &options);

	gsm_buffer_reset();

	for (int i = 0; nullptr != commands[i].message || nullptr != commands[i].result || message_step == i; i++)
	{
		const char *msg = (message_step == i ? text.c_str() : commands[i].message);

		if (nullptr != msg && SUCCEED != (ret = write_gsm(f, msg, error, max_error_len)))
			break;

		if (nullptr != commands[i].result && SUCCEED != (ret = read_gsm(f, commands[i].result, error,
				max_error_len, commands[i].timeout_sec)))
		{
			break;
		}
	}

	if (SUCCEED != ret)
	{
		/* the modem must not stay in message entry */
		write_gsm(f, cancel, nullptr, 0);
		read_gsm(f, "", nullptr, 0, 0);
	}

	tcsetattr(f, TCSANOW, &old_options);
	close(f);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
