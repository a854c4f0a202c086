// The e-mail medium.  The mailboxes are parsed and the message is built once; it goes
// out over our own SMTP dialogue on a plain connection, or through libcurl when the
// media type asks for STARTTLS, SSL/TLS or a password.  Called by execute_action.
#include "events/mail.h"
#include "common/base64.h"
#include "common/common.h"
#include "common/comms.h"
#include "common/settings.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <string>

#define VRL_SMTP_CMD_LEN 2048
#define VRL_RFC2047_PIECE_LEN 45
/* the bytes of an error or a dialogue line that a log line shows */
#define VRL_SMTP_LOG_TEXT_MAX 1024

/******************************************************************************
 * mailboxes                                                                  *
 ******************************************************************************/

/* the length of the valid UTF-8 character at text, 0 for an invalid or cut one */
static size_t utf8_valid_char_len(const char *text)
{
	size_t len = vrl_utf8_char_len(text);

	for (size_t i = 1; i < len; i++)
	{
		if (0x80 != ((unsigned char)text[i] & 0xc0))
			return 0;
	}

	return len;
}

/* the mailbox for a message, its control characters shown as "?" */
static std::string printable_mailbox(const char *mailbox)
{
	std::string out(mailbox);

	for (char &c : out)
	{
		if (0x20 > (unsigned char)c || 0x7f == c)
			c = '?';
	}

	return out;
}

int smtp_parse_mailbox(const char *mailbox, char *error, size_t max_error_len, char **display_name,
		char **angle_addr)
{
	const char *p, *pstart, *angle_addr_start = nullptr, *domain_start = nullptr, *utf8_end = nullptr;

	for (pstart = mailbox; ' ' == *pstart || '\t' == *pstart; pstart++)
		;

	for (p = pstart; '\0' != *p;)
	{
		size_t len;

		/* a line end would end the SMTP command or header line and start one of the
		 * sender's choosing */
		if (0x20 > (unsigned char)*p || 0x7f == *p)
		{
			vrl_snprintf(error, max_error_len, "control character in email address: %s",
					printable_mailbox(mailbox).c_str());
			return FAIL;
		}

		if (0 == (len = utf8_valid_char_len(p)))
		{
			vrl_snprintf(error, max_error_len, "invalid UTF-8 character in email address: %s", mailbox);
			return FAIL;
		}

		if (1 == len)
		{
			switch (*p)
			{
				case '@':
					domain_start = p;
					break;
				case '<':
					angle_addr_start = p;
					break;
			}
		}
		else
			utf8_end = p + len - 1;

		p += len;
	}

	if (nullptr == domain_start)
	{
		vrl_snprintf(error, max_error_len, "no '@' in email address: %s", mailbox);
		return FAIL;
	}

	if (nullptr != utf8_end && (nullptr == angle_addr_start || angle_addr_start < utf8_end))
	{
		vrl_snprintf(error, max_error_len, "email address local or domain part contains UTF-8 character: %s",
				mailbox);
		return FAIL;
	}

	if (nullptr == angle_addr_start)
	{
		*angle_addr = vrl_dsprintf(nullptr, "<%s>", mailbox);
		*display_name = nullptr;
		return SUCCEED;
	}

	*angle_addr = vrl_strdup(nullptr, angle_addr_start);

	if (pstart < angle_addr_start)
	{
		std::string name(pstart, (size_t)(angle_addr_start - pstart));
		size_t marker = name.find("=?");

		/* a name that reads like an encoded word is encoded itself; the markers count in the
		 * name only, a "?=" of the address ends nothing of it */
		if ((nullptr != utf8_end && utf8_end < angle_addr_start) ||
				(std::string::npos != marker && std::string::npos != name.find("?=", marker + 2)))
		{
			char *encoded = nullptr;

			str_base64_encode_rfc2047(name.c_str(), &encoded);
			*display_name = encoded;
		}
		else
			*display_name = vrl_strdup(nullptr, name.c_str());
	}
	else
		*display_name = nullptr;

	return SUCCEED;
}

void str_base64_encode_rfc2047(const char *src, char **p_base64)
{
	std::string out;
	const char *p0, *p1;

	if (nullptr == src || nullptr != *p_base64)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return;
	}

	for (p0 = src; '\0' != *p0; p0 = p1)
	{
		char *b64 = nullptr;
		size_t len;

		/* a piece never splits a character; an invalid one ends the text */
		for (p1 = p0; '\0' != *p1 && 0 != (len = utf8_valid_char_len(p1)) &&
				(size_t)(p1 - p0) + len <= VRL_RFC2047_PIECE_LEN;)
		{
			p1 += len;
		}

		if (p1 == p0)
			break;

		str_base64_encode_dyn(p0, &b64, (int)(p1 - p0));

		if (!out.empty())
			out.append("\r\n ");

		out.append("=?UTF-8?B?").append(b64).append("?=");
		vrl_free(b64);
	}

	*p_base64 = vrl_strdup(nullptr, out.c_str());
}

/******************************************************************************
 * the message                                                                *
 ******************************************************************************/

/*
 * A header value on its header's line: every CR, LF and other control character becomes
 * a space, so that no text of a message (an item value in its subject) can end the line
 * and write a header of its own.  With folds, a CR LF before a blank (the folding of
 * encoded words in a display name) stays: it continues the line.
 */
static std::string header_value(const char *text, bool folds)
{
	std::string out = VRL_NULL2EMPTY_STR(text);

	for (size_t i = 0; i < out.size(); i++)
	{
		if (folds && '\r' == out[i] && '\n' == out[i + 1] && (' ' == out[i + 2] || '\t' == out[i + 2]))
			i += 2;
		else if (0x20 > (unsigned char)out[i] || 0x7f == out[i])
			out[i] = ' ';
	}

	return out;
}

char *smtp_prepare_payload(const char *from_display_name, const char *from_angle_addr,
		const char *to_display_name, const char *to_angle_addr, const char *mailsubject, const char *mailbody)
{
	char *tmp, *base64 = nullptr, *base64_lf, *localsubject, *localbody, *payload, str_time[64];
	time_t email_time;
	struct tm local_time;

	/* the subject is one header line: a line break is one blank */
	tmp = string_replace(mailsubject, "\r\n", " ");
	localsubject = vrl_strdup(nullptr, header_value(tmp, false).c_str());
	vrl_free(tmp);

	if (FAIL == is_ascii_string(localsubject))
	{
		char *encoded = nullptr;

		str_base64_encode_rfc2047(localsubject, &encoded);
		vrl_free(localsubject);
		localsubject = encoded;
	}

	/* the body in CRLF lines, then Base64 in lines of 76 characters */
	tmp = string_replace(mailbody, "\r\n", "\n");
	localbody = string_replace(tmp, "\n", "\r\n");
	vrl_free(tmp);

	str_base64_encode_dyn(localbody, &base64, (int)strlen(localbody));
	base64_lf = str_linefeed(base64, 76, "\r\n");
	vrl_free(base64);
	vrl_free(localbody);

	time(&email_time);
	localtime_r(&email_time, &local_time);
	strftime(str_time, sizeof(str_time), "%a, %d %b %Y %H:%M:%S %z", &local_time);

	payload = vrl_dsprintf(nullptr,
			"From: %s%s\r\n"
			"To: %s%s\r\n"
			"Date: %s\r\n"
			"Subject: %s\r\n"
			"MIME-Version: 1.0\r\n"
			"Content-Type: text/plain; charset=\"UTF-8\"\r\n"
			"Content-Transfer-Encoding: base64\r\n"
			"\r\n"
			"%s",
			header_value(from_display_name, true).c_str(), header_value(from_angle_addr, false).c_str(),
			header_value(to_display_name, true).c_str(), header_value(to_angle_addr, false).c_str(),
			str_time, localsubject, base64_lf);

	vrl_free(localsubject);
	vrl_free(base64_lf);

	return payload;
}

/******************************************************************************
 * the plain SMTP dialogue                                                    *
 ******************************************************************************/

int smtp_readln(vrl_socket_t *s, const char **buf)
{
	for (;;)
	{
		const char *line;

		if (nullptr == (line = vrl_tcp_recv_line(s)))
			return FAIL;

		/* "250-..." is a continuation: the reply is its last line */
		if (3 < strlen(line) && 0 != isdigit((unsigned char)line[0]) && 0 != isdigit((unsigned char)line[1]) &&
				0 != isdigit((unsigned char)line[2]) && '-' == line[3])
		{
			continue;
		}

		*buf = line;
		return SUCCEED;
	}
}

/* one command and its reply, which must start with one of the codes (null: not read);
 * the texts name the command in the error */
static int smtp_command(vrl_socket_t *s, const char *cmd, const char *what, const char *what_answer,
		const char *code1, const char *code2, char *error, size_t max_error_len)
{
	const char *response;

	if (SUCCEED != vrl_tcp_send_ext(s, cmd, strlen(cmd), 0, 0))
	{
		vrl_snprintf(error, max_error_len, "error sending %s to mailserver: %s", what, vrl_strerror(errno));
		return FAIL;
	}

	if (nullptr == code1)
		return SUCCEED;

	if (FAIL == smtp_readln(s, &response))
	{
		vrl_snprintf(error, max_error_len, "error receiving answer on %s request: %s", what, vrl_strerror(errno));
		return FAIL;
	}

	if (0 != strncmp(response, code1, strlen(code1)) && (nullptr == code2 ||
			0 != strncmp(response, code2, strlen(code2))))
	{
		vrl_snprintf(error, max_error_len, "wrong answer on %s \"%s\"", what_answer, response);
		return FAIL;
	}

	return SUCCEED;
}

static int send_email_plain(const char *smtp_server, unsigned short smtp_port, const char *smtp_helo,
		const char *from_angle_addr, const char *to_angle_addr, const char *payload, int timeout, char *error,
		size_t max_error_len)
{
	vrl_socket_t s;
	const char *response;
	char cmd[VRL_SMTP_CMD_LEN];
	int ret = FAIL, nodelay = 1;

	if (SUCCEED != vrl_tcp_connect(&s, CONFIG_SOURCE_IP, smtp_server, smtp_port, timeout,
			VRL_TCP_SEC_UNENCRYPTED, nullptr, nullptr))
	{
		vrl_snprintf(error, max_error_len, "cannot connect to SMTP server \"%s\": %s", smtp_server,
				vrl_socket_strerror());
		/* the alarm armed for the connection is cancelled with the record */
		vrl_tcp_close(&s);
		return FAIL;
	}

	/* a dialogue of whole commands: the end of the data must not wait for the
	 * acknowledgement of the message before it (Nagle and delayed ACKs) */
	setsockopt(s.socket, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay));

	if (FAIL == smtp_readln(&s, &response))
	{
		vrl_snprintf(error, max_error_len, "error receiving initial string from SMTP server: %s",
				vrl_strerror(errno));
		goto out;
	}

	if (0 != strncmp(response, "220", 3))
	{
		vrl_snprintf(error, max_error_len, "no welcome message 220* from SMTP server \"%s\"", response);
		goto out;
	}

	if ('\0' != *smtp_helo)
	{
		vrl_snprintf(cmd, sizeof(cmd), "HELO %s\r\n", smtp_helo);

		if (SUCCEED != smtp_command(&s, cmd, "HELO", "HELO", "250", nullptr, error, max_error_len))
			goto out;
	}

	vrl_snprintf(cmd, sizeof(cmd), "MAIL FROM:%s\r\n", from_angle_addr);

	if (SUCCEED != smtp_command(&s, cmd, "MAIL FROM", "MAIL FROM", "250", nullptr, error, max_error_len))
		goto out;

	vrl_snprintf(cmd, sizeof(cmd), "RCPT TO:%s\r\n", to_angle_addr);

	if (SUCCEED != smtp_command(&s, cmd, "RCPT TO", "RCPT TO", "250", "251", error, max_error_len))
		goto out;

	if (SUCCEED != smtp_command(&s, "DATA\r\n", "DATA", "DATA", "354", nullptr, error, max_error_len))
		goto out;

	/* the Base64 body has no line that starts with a dot: no stuffing needed */
	if (SUCCEED != vrl_tcp_send_ext(&s, payload, strlen(payload), 0, 0))
	{
		vrl_snprintf(error, max_error_len, "error sending headers and mail body to mailserver: %s",
				vrl_strerror(errno));
		goto out;
	}

	if (SUCCEED != smtp_command(&s, "\r\n.\r\n", ".", "end of data", "250", nullptr, error, max_error_len))
		goto out;

	if (SUCCEED != smtp_command(&s, "QUIT\r\n", "QUIT", "QUIT", nullptr, nullptr, error, max_error_len))
		goto out;

	ret = SUCCEED;
out:
	vrl_tcp_close(&s);

	return ret;
}

/******************************************************************************
 * libcurl                                                                    *
 ******************************************************************************/

static size_t smtp_provide_payload(void *buffer, size_t size, size_t nmemb, void *instream)
{
	vrl_smtp_payload_t *payload_status = (vrl_smtp_payload_t *)instream;
	size_t current_len = size * nmemb, left;

	left = payload_status->payload_len - payload_status->provided_len;

	if (left < current_len)
		current_len = left;

	memcpy(buffer, payload_status->payload + payload_status->provided_len, current_len);
	payload_status->provided_len += current_len;

	return current_len;
}

/* set while the lines sent answer an AUTH challenge: they carry the credentials */
static int smtp_auth_in_progress = 0;

static int smtp_debug_function(CURL *easyhandle, curl_infotype type, char *data, size_t size, void *userptr)
{
	const char labels[] = {'*', '<', '>'};
	int len = (int)size;

	(void)easyhandle;
	(void)userptr;

	if (CURLINFO_TEXT != type && CURLINFO_HEADER_IN != type && CURLINFO_HEADER_OUT != type)
		return 0;

	while (0 < len && ('\r' == data[len - 1] || '\n' == data[len - 1]))
		len--;

	if (CURLINFO_HEADER_IN == type)
	{
		/* a "334" reply asks for more authentication data */
		if (0 != smtp_auth_in_progress && (3 > len || 0 != strncmp(data, "334", 3)))
			smtp_auth_in_progress = 0;
	}
	else if (CURLINFO_HEADER_OUT == type)
	{
		if (5 <= len && 0 == vrl_strncasecmp(data, "AUTH ", 5))
		{
			int mech = 5;

			while (mech < len && ' ' != data[mech])
				mech++;

			smtp_auth_in_progress = 1;
			vorlan_log(VRL_LOG_LEVEL_TRACE, "%c %.*s%s", '>', mech, data, mech < len ? " ******" : "");
			return 0;
		}

		if (0 != smtp_auth_in_progress)
		{
			vorlan_log(VRL_LOG_LEVEL_TRACE, "%c ******", '>');
			return 0;
		}
	}

	std::string line(data, (size_t)len);
	char text[VRL_LOG_PEER_TEXT_BUF_LEN(VRL_SMTP_LOG_TEXT_MAX)];

	vorlan_log(VRL_LOG_LEVEL_TRACE, "%c %s", labels[type], vrl_log_peer_text(line.c_str(), VRL_SMTP_LOG_TEXT_MAX, text,
			sizeof(text)));

	return 0;
}

static int send_email_curl(const char *smtp_server, unsigned short smtp_port, const char *smtp_helo,
		const char *from_angle_addr, const char *to_angle_addr, const char *payload, unsigned char smtp_security,
		unsigned char smtp_verify_peer, unsigned char smtp_verify_host, unsigned char smtp_authentication,
		const char *username, const char *password, int timeout, char *error, size_t max_error_len)
{
	int ret = FAIL;
	CURL *easyhandle;
	CURLcode err;
	char errbuf[CURL_ERROR_SIZE] = "";
	std::string url;
	struct curl_slist *recipients = nullptr;
	vrl_smtp_payload_t payload_status;

	if (nullptr == (easyhandle = curl_easy_init()))
	{
		vrl_strlcpy(error, "cannot initialize cURL library", max_error_len);
		return FAIL;
	}

	payload_status.payload = (char *)payload;
	payload_status.payload_len = strlen(payload);
	payload_status.provided_len = 0;

	url = (VRL_SMTP_SECURITY_SSL == smtp_security ? "smtps://" : "smtp://");
	url += std::string(smtp_server) + ":" + std::to_string(smtp_port);

	/* libcurl greets the server with the URL's path */
	if ('\0' != *smtp_helo)
		url += std::string("/") + smtp_helo;

	smtp_auth_in_progress = 0;

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_URL, url.c_str())))
		goto error;

	if (VRL_SMTP_SECURITY_NONE != smtp_security)
	{
		if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_SSL_VERIFYPEER,
				0 == smtp_verify_peer ? 0L : 1L)) ||
				CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_SSL_VERIFYHOST,
				0 == smtp_verify_host ? 0L : 2L)))
		{
			goto error;
		}

		if (0 != smtp_verify_peer && nullptr != CONFIG_SSL_CA_LOCATION)
		{
			if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_CAPATH, CONFIG_SSL_CA_LOCATION)))
				goto error;
		}

		if (VRL_SMTP_SECURITY_STARTTLS == smtp_security)
		{
			if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL)))
				goto error;
		}
	}

	if (VRL_SMTP_AUTHENTICATION_NORMAL == smtp_authentication)
	{
		if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_USERNAME, username)) ||
				CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_PASSWORD, password)))
		{
			goto error;
		}
	}

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_MAIL_FROM, from_angle_addr)))
		goto error;

	recipients = curl_slist_append(recipients, to_angle_addr);

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_MAIL_RCPT, recipients)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_UPLOAD, 1L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_READFUNCTION, smtp_provide_payload)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_READDATA, &payload_status)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_TIMEOUT, (long)timeout)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_ERRORBUFFER, errbuf)))
	{
		goto error;
	}

	if (nullptr != CONFIG_SOURCE_IP)
	{
		if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_INTERFACE, CONFIG_SOURCE_IP)))
			goto error;
	}

	if (SUCCEED == vorlan_check_log_level(VRL_LOG_LEVEL_TRACE))
	{
		if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_VERBOSE, 1L)) ||
				CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_DEBUGFUNCTION, smtp_debug_function)))
		{
			goto error;
		}
	}

	/* the process alarm is ours: libcurl must not take SIGALRM for its name look-ups */
	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_NOSIGNAL, 1L)))
		goto error;

	if (CURLE_OK != (err = curl_easy_perform(easyhandle)))
	{
		vrl_snprintf(error, max_error_len, "%s: %s", curl_easy_strerror(err), errbuf);
		goto clean;
	}

	ret = SUCCEED;
	goto clean;
error:
	vrl_strlcpy(error, curl_easy_strerror(err), max_error_len);
clean:
	curl_slist_free_all(recipients);
	curl_easy_cleanup(easyhandle);

	return ret;
}

/******************************************************************************
 * the medium                                                                 *
 ******************************************************************************/

int send_email(const char *smtp_server, unsigned short smtp_port, const char *smtp_helo, const char *smtp_email,
		const char *mailto, const char *mailsubject, const char *mailbody, unsigned char smtp_security,
		unsigned char smtp_verify_peer, unsigned char smtp_verify_host, unsigned char smtp_authentication,
		const char *username, const char *password, int timeout, char *error, size_t max_error_len)
{
	const char *__function_name = "send_email";
	int ret = FAIL;
	char *from_display_name = nullptr, *from_angle_addr = nullptr, *to_display_name = nullptr,
			*to_angle_addr = nullptr, *payload = nullptr;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() smtp_server:'%s' smtp_port:%hu smtp_security:%d smtp_authentication:%d",
			__function_name, smtp_server, smtp_port, (int)smtp_security, (int)smtp_authentication);

	*error = '\0';

	if (SUCCEED != smtp_parse_mailbox(smtp_email, error, max_error_len, &from_display_name, &from_angle_addr))
		goto clean;

	if (SUCCEED != smtp_parse_mailbox(mailto, error, max_error_len, &to_display_name, &to_angle_addr))
		goto clean;

	payload = smtp_prepare_payload(from_display_name, from_angle_addr, to_display_name, to_angle_addr,
			mailsubject, mailbody);

	if (VRL_SMTP_SECURITY_NONE == smtp_security && VRL_SMTP_AUTHENTICATION_NONE == smtp_authentication)
	{
		ret = send_email_plain(smtp_server, smtp_port, smtp_helo, from_angle_addr, to_angle_addr, payload,
				timeout, error, max_error_len);
	}
	else
	{
		ret = send_email_curl(smtp_server, smtp_port, smtp_helo, from_angle_addr, to_angle_addr, payload,
				smtp_security, smtp_verify_peer, smtp_verify_host, smtp_authentication, username, password,
				timeout, error, max_error_len);
	}
clean:
	vrl_free(payload);
	vrl_free(from_display_name);
	vrl_free(from_angle_addr);
	vrl_free(to_display_name);
	vrl_free(to_angle_addr);

	if ('\0' != *error)
	{
		char text[VRL_LOG_PEER_TEXT_BUF_LEN(VRL_SMTP_LOG_TEXT_MAX)];

		/* the error quotes the server's reply */
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s", vrl_log_peer_text(error, VRL_SMTP_LOG_TEXT_MAX, text, sizeof(text)));
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
