// The service checks: the key's service, address and port, then the service's short
// dialogue.  Every dialogue is bounded by "Timeout": the socket dialogues by the alarm
// their connection arms, HTTPS by the transfer's own time-out and LDAP by the library's
// network and operation time-outs.  A service that is down is a value of 0, not an error.
#include "collect/netservice.h"
#include "collect/collect_local.h"
#include "collect/telnet.h"
#include "common/comms.h"
#include "common/common.h"
#include "common/values.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <ldap.h>

#include <cctype>
#include <ctime>

/* seconds between the NTP epoch (1900) and the Unix epoch (1970) */
#define NTP_EPOCH_OFFSET 2208988800U
// Length of both the request that check_ntp builds and the only answer size ntp_check_answer
// accepts. The fixed offsets used there, up to byte 47, rely on it.
#define NTP_PACKET_LEN 48
#define NTP_VERSION 3
#define NTP_MODE_CLIENT 3
#define NTP_MODE_SERVER 4
#define NTP_MAX_STRATUM 15

/* the smallest time a perf key reports for a service that answered, seconds */
#define SERVICE_PERF_MIN 0.0001

#define SERVICE_ADDR_LEN 64

// The TCP and UDP keys share two handlers, so a row alone does not say which protocol is meant;
// check_service finds that out from the key text of the request. Whoever walks the table stops at
// the null key.
const vrl_metric_t parameters_simple[] = {
	{"net.tcp.service", VRL_METRIC_FLAG_PARAMS, CHECK_SERVICE, "ssh,127.0.0.1,22"},
	{"net.tcp.service.perf", VRL_METRIC_FLAG_PARAMS, CHECK_SERVICE_PERF, "ssh,127.0.0.1,22"},
	{"net.udp.service", VRL_METRIC_FLAG_PARAMS, CHECK_SERVICE, "ntp,127.0.0.1,123"},
	{"net.udp.service.perf", VRL_METRIC_FLAG_PARAMS, CHECK_SERVICE_PERF, "ntp,127.0.0.1,123"},
	{nullptr, 0, nullptr, nullptr}
};

/******************************************************************************
 * line dialogues                                                             *
 ******************************************************************************/

int validate_smtp(const char *line)
{
	// Reading line[3] below stays inside the string: three matched characters mean that index 3
	// holds at least the terminator.
	if (0 == strncmp(line, "220", 3))
	{
		// A hyphen after the code marks a greeting of several lines: "220-mail" asks for the next
		// line, and a later "220 ready" decides.
		if ('-' == line[3])
			return 1;

		// The code must stand alone: "220" and "220 ready" pass, while "2200" falls through to the
		// bad answer.
		if ('\0' == line[3] || ' ' == line[3])
			return 0;
	}

	return -1;
}

// There is no bad answer here: "530 busy" gives 1 just like a banner line, so without a greeting
// the loop in tcp_expect goes on until no further line can be received.
int validate_ftp(const char *line)
{
	/* any other line (a banner of several lines) may come before the greeting */
	return 0 == strncmp(line, "220 ", 4) ? 0 : 1;
}

int validate_pop(const char *line)
{
	// Only the start is compared, so the server's own text after "+OK" does not matter; "-ERR" is
	// decided as bad at once.
	return 0 == strncmp(line, "+OK", 3) ? 0 : -1;
}

int validate_nntp(const char *line)
{
	// Both greetings mean a working server: in NNTP 200 allows posting and 201 does not.
	return 0 == strncmp(line, "200", 3) || 0 == strncmp(line, "201", 3) ? 0 : -1;
}

int validate_imap(const char *line)
{
	// The untagged OK is the only greeting taken as good; "* BYE" and "* PREAUTH" both give -1.
	return 0 == strncmp(line, "* OK", 4) ? 0 : -1;
}

// Two results are kept apart: net tells whether the connection and the request worked, val what
// the validator said. The value becomes 1 only when net is good and val is 0 or there was no
// validator.
int tcp_expect(const char *host, unsigned short port, int timeout, const char *request,
		int (*validate_func)(const char *), const char *sendtoclose, int *value_int)
{
	vrl_socket_t s;
	const char *line;
	// Starts as "not decided", so a peer that closes without sending a line ends with the value 0
	// instead of passing as a good answer.
	int net, val = 1;

	*value_int = 0;

	/* the alarm armed by the connection bounds the whole dialogue until the close */
	if (SUCCEED == (net = vrl_tcp_connect(&s, CONFIG_SOURCE_IP, host, port, timeout, VRL_TLS_CONN_UNENCRYPTED,
			nullptr, nullptr)))
	{
		if (nullptr != request)
			net = vrl_tcp_send_ext(&s, request, strlen(request), 0, 0);

		// Without a validator nothing is read at all, which is how the http and tcp services are
		// judged by the connection alone.
		if (SUCCEED == net && nullptr != validate_func)
		{
			// Ends in one of two ways: the validator decides with 0 or -1, or no more lines come
			// and val remains 1.
			while (nullptr != (line = vrl_tcp_recv_line(&s)))
			{
				if (1 != (val = validate_func(line)))
					break;
			}

			// A value of -1 can only come from the break above, so line is not null when it is
			// logged.
			if (-1 == val)
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "TCP expect content error, received [%s]", line);
		}

		if (SUCCEED == net && (nullptr == validate_func || 0 == val))
		{
			// The result of this send is ignored: the service has already proved itself, and a
			// failed goodbye must not turn the value back to 0.
			if (nullptr != sendtoclose)
				vrl_tcp_send_ext(&s, sendtoclose, strlen(sendtoclose), 0, 0);

			*value_int = 1;
		}

		vrl_tcp_close(&s);
	}

	// Covers a failed connection or request. Running out of lines leaves net untouched and is not
	// logged here.
	if (FAIL == net)
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "TCP expect network error: %s", vrl_socket_strerror());

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * SSH                                                                        *
 ******************************************************************************/

/* "SSH-", a major number, ".", a minor number and "-" at the start of the line */
static int parse_ssh_banner(const char *line, int *major, int *minor)
{
	// Traced on "SSH-2.0-server": the digits after "SSH-" give major 2 and stop at the dot, the
	// digits after it give minor 0 and stop at the hyphen, so the line is accepted. "SSH-2.0"
	// without the last hyphen fails.
	const char *p = line;
	char *end;

	// The digit is checked first because strtol would also take leading blanks or a sign. The cast
	// keeps isdigit defined for bytes above 127.
	if (0 != strncmp(p, "SSH-", 4) || 0 == isdigit((unsigned char)p[4]))
		return FAIL;

	*major = (int)strtol(p + 4, &end, 10);

	if ('.' != *end || 0 == isdigit((unsigned char)end[1]))
		return FAIL;

	*minor = (int)strtol(end + 1, &end, 10);

	return '-' == *end ? SUCCEED : FAIL;
}

// Reads what the server sends, looks for the first line that parses as a banner, and answers with
// the same protocol version. Lines before the banner are skipped, which SSH servers are allowed to
// send.
int check_ssh(const char *host, unsigned short port, int timeout, int *value_int)
{
	vrl_socket_t s;
	char send_buf[MAX_STRING_LEN];
	int ret, major = 0, minor = 0;

	*value_int = 0;

	if (SUCCEED == (ret = vrl_tcp_connect(&s, CONFIG_SOURCE_IP, host, port, timeout, VRL_TLS_CONN_UNENCRYPTED,
			nullptr, nullptr)))
	{
		if (FAIL != vrl_tcp_recv_ext(&s, 0, 0))
		{
			/* only whole lines count: a banner without its line end is no banner */
			for (char *line = s.buffer, *nl; nullptr != (nl = strchr(line, '\n')); line = nl + 1)
			{
				*nl = '\0';

				// The line feed was replaced by a terminator just before, so the parser sees this
				// one line; the loop goes on behind it when the line is no banner.
				if (SUCCEED == parse_ssh_banner(line, &major, &minor))
				{
					*value_int = 1;
					break;
				}
			}

			// Repeats the server's own numbers, so "SSH-2.0-server" is answered with
			// "SSH-2.0-vorlan_agent" and the versions agree.
			if (1 == *value_int)
				vrl_snprintf(send_buf, sizeof(send_buf), "SSH-%d.%d-vorlan_agent\r\n", major, minor);
			else
				vrl_strlcpy(send_buf, "0\n", sizeof(send_buf));

			// From here ret only decides whether the error is logged; a failed send does not take
			// back a value of 1.
			ret = vrl_tcp_send_ext(&s, send_buf, strlen(send_buf), 0, 0);
		}
		else
			ret = FAIL;

		vrl_tcp_close(&s);
	}

	if (FAIL == ret)
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "SSH check error: %s", vrl_socket_strerror());

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * LDAP                                                                       *
 ******************************************************************************/

int check_ldap(const char *host, unsigned short port, int timeout, int *value_int)
{
	// Everything that is released at the end starts as null, so each jump to "out" can free
	// exactly what was obtained until then.
	LDAP *ldap = nullptr;
	LDAPMessage *res = nullptr, *msg;
	BerElement *ber = nullptr;
	char *attrs[2] = {const_cast<char *>("namingContexts"), nullptr}, *attr = nullptr, uri[MAX_STRING_LEN];
	struct berval **values = nullptr;
	struct timeval tv = {timeout, 0};
	int version = LDAP_VERSION3, rc;

	*value_int = 0;

	/* the library retries reads that the alarm interrupts: its own time-outs bound the
	 * exchange, the alarm stays as the outer bound */
	vrl_alarm_on((unsigned int)timeout);

	vrl_snprintf(uri, sizeof(uri), "ldap://%s%s%s:%hu", nullptr != strchr(host, ':') ? "[" : "", host,
			nullptr != strchr(host, ':') ? "]" : "", port);

	if (LDAP_SUCCESS != ldap_initialize(&ldap, uri))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "LDAP - initialization failed [%s:%hu]", host, port);
		goto out;
	}

	// These options must come before the search: ldap_initialize only prepares the handle, and the
	// connection is opened by the first operation.
	ldap_set_option(ldap, LDAP_OPT_PROTOCOL_VERSION, &version);
	ldap_set_option(ldap, LDAP_OPT_NETWORK_TIMEOUT, &tv);
	ldap_set_option(ldap, LDAP_OPT_TIMEOUT, &tv);
	// Referrals are not followed, so the answer comes from the host being checked and not from
	// another server it points to.
	ldap_set_option(ldap, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);

	// An empty base with base scope reads the root entry that describes the server itself, so the
	// check needs no knowledge of the directory's contents.
	if (LDAP_SUCCESS != (rc = ldap_search_ext_s(ldap, "", LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr,
			nullptr, &tv, 0, &res)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "LDAP - searching failed [%s] [%s]", host, ldap_err2string(rc));
		goto out;
	}

	if (nullptr == (msg = ldap_first_entry(ldap, res)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "LDAP - empty sort result. [%s] [%s]", host, ldap_err2string(rc));
		goto out;
	}

	// An entry alone is not enough: the server must also return an attribute, and since only
	// namingContexts was requested, an entry without it leaves the value at 0.
	if (nullptr == (attr = ldap_first_attribute(ldap, msg, &ber)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "LDAP - empty first entry result. [%s] [%s]", host, ldap_err2string(rc));
		goto out;
	}

	values = ldap_get_values_len(ldap, msg, attr);
	*value_int = 1;
out:
	if (nullptr != values)
		ldap_value_free_len(values);

	if (nullptr != attr)
		ldap_memfree(attr);

	// The second argument is 0 because the buffer belongs to the result message, which is freed
	// next; freeing it here too would release it twice.
	if (nullptr != ber)
		ber_free(ber, 0);

	if (nullptr != res)
		ldap_msgfree(res);

	if (nullptr != ldap)
		ldap_unbind_ext_s(ldap, nullptr, nullptr);

	// Reached on every path, so the alarm cannot go off later in unrelated work.
	vrl_alarm_off();

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * HTTPS                                                                      *
 ******************************************************************************/

int check_https(const char *host, unsigned short port, int timeout, int *value_int)
{
	const char *__function_name = "check_https";
	CURL *easyhandle;
	CURLcode err;
	char https_host[MAX_STRING_LEN];
	// Set inside each curl_easy_setopt call below. The chain stops at the first failure, so opt
	// then names the option that was refused.
	CURLoption opt;

	*value_int = 0;

	if (nullptr == (easyhandle = curl_easy_init()))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: could not init cURL library", __function_name);
		goto clean;
	}

	if (0 == strncmp(host, "https://", 8))
		vrl_strlcpy(https_host, host, sizeof(https_host));
	else
		vrl_snprintf(https_host, sizeof(https_host), "https://%s", host);

	/* no signals: the library must not take the process alarm for its name look-ups */
	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_NOSIGNAL, 1L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_USERAGENT, "Vorlan 3.0.0")) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_URL, https_host)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_PORT, (long)port)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_NOBODY, 1L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_SSL_VERIFYPEER,
					(long)(0 != CONFIG_SSL_VERIFY_SERVICE_CHECK ? 1 : 0))) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_SSL_VERIFYHOST,
					(long)(0 != CONFIG_SSL_VERIFY_SERVICE_CHECK ? 2 : 0))) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_TIMEOUT, (long)timeout)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: could not set cURL option [%d]: %s", __function_name, (int)opt,
				curl_easy_strerror(err));
		goto clean;
	}

	// The certificate directory matters only while the peer is verified, so it is left unset when
	// verification is off.
	if (0 != CONFIG_SSL_VERIFY_SERVICE_CHECK && nullptr != CONFIG_SSL_CA_LOCATION &&
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_CAPATH, CONFIG_SSL_CA_LOCATION)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: could not set cURL option [%d]: %s", __function_name, (int)opt,
				curl_easy_strerror(err));
		goto clean;
	}

	if (nullptr != CONFIG_SOURCE_IP &&
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_INTERFACE, CONFIG_SOURCE_IP)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: could not set source interface option [%d]: %s", __function_name,
				(int)opt, curl_easy_strerror(err));
		goto clean;
	}

	// Success means the transfer completed. libcurl does not treat an HTTP error status as a
	// failure by default, so a 404 or 500 answer still gives 1.
	if (CURLE_OK == (err = curl_easy_perform(easyhandle)))
		*value_int = 1;
	else
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: curl_easy_perform failed for [%s:%hu]: %s", __function_name, host,
				port, curl_easy_strerror(err));
	}
clean:
	// Also reached with a null handle when the initialisation failed; curl_easy_cleanup does
	// nothing then.
	curl_easy_cleanup(easyhandle);

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * telnet                                                                     *
 ******************************************************************************/

int check_telnet(const char *host, unsigned short port, int timeout, int *value_int)
{
	const char *__function_name = "check_telnet";
	vrl_socket_t s;
	int flags;

	*value_int = 0;

	/* the alarm armed by the connection ends the wait for the prompt after "Timeout" */
	if (SUCCEED != vrl_tcp_connect(&s, CONFIG_SOURCE_IP, host, port, timeout, VRL_TLS_CONN_UNENCRYPTED, nullptr,
			nullptr))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s error: %s", __function_name, vrl_socket_strerror());
		return SYSINFO_SUCCEED;
	}

	// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
	// O_NONBLOCK is added.
	flags = fcntl(s.socket, F_GETFL);

	if (0 == (flags & O_NONBLOCK))
		fcntl(s.socket, F_SETFL, flags | O_NONBLOCK);

	if (SUCCEED == telnet_test_login(s.socket))
		*value_int = 1;
	else
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "Telnet check error: no login prompt");

	vrl_tcp_close(&s);

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * NTP                                                                        *
 ******************************************************************************/

static uint32_t ntp_read32(const unsigned char *p)
{
	// The bytes are in network order: 00 00 01 02 gives 258. Each is widened before the shift,
	// because a first byte of 0x80 or more shifted as a plain int would overflow the sign.
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static void ntp_write32(unsigned char *p, uint32_t value)
{
	p[0] = (unsigned char)(value >> 24);
	p[1] = (unsigned char)(value >> 16);
	p[2] = (unsigned char)(value >> 8);
	p[3] = (unsigned char)value;
}

// The length is checked first since all later reads use fixed offsets. The time stamp comes next,
// so a datagram that does not belong to this request is refused before its other fields are looked
// at.
int ntp_check_answer(const unsigned char *data, size_t len, uint32_t sent_sec, uint32_t sent_frac)
{
	uint32_t orig_sec, orig_frac;
	int version, mode;

	if (NTP_PACKET_LEN != len)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "invalid response size: %d", (int)len);
		return FAIL;
	}

	// Bytes 24 to 31 are the originate time stamp, into which a server copies the transmit time
	// stamp of the request.
	orig_sec = ntp_read32(data + 24);
	orig_frac = ntp_read32(data + 28);

	if (orig_sec != sent_sec || orig_frac != sent_frac)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "originate timestamp in the response does not match transmit timestamp in"
				" the request: 0x%04x%04x 0x%04x%04x", orig_sec, orig_frac, sent_sec, sent_frac);
		return FAIL;
	}

	// The first byte holds three fields: two leap bits, three version bits and three mode bits.
	// For 0x1C the shift and mask give version 3, and the low three bits give mode 4, a server's
	// answer.
	if (NTP_VERSION != (version = (data[0] >> 3) & 7))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "invalid NTP version in the response: %d", version);
		return FAIL;
	}

	if (NTP_MODE_SERVER != (mode = data[0] & 7))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "invalid mode in the response: %d", mode);
		return FAIL;
	}

	if (NTP_MAX_STRATUM < data[1])
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "invalid stratum in the response: %d", (int)data[1]);
		return FAIL;
	}

	// Seconds and fraction must both be zero to be refused; a zero in one half alone is a valid
	// time.
	if (0 == ntp_read32(data + 40) && 0 == ntp_read32(data + 44))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "invalid transmit timestamp in the response: %lf", 0.0);
		return FAIL;
	}

	return SUCCEED;
}

int check_ntp(const char *host, unsigned short port, int timeout, int *value_int)
{
	vrl_socket_t s;
	unsigned char request[NTP_PACKET_LEN];
	struct timespec now;
	uint32_t sec, frac;
	int ret;

	*value_int = 0;

	if (SUCCEED == (ret = vrl_udp_connect(&s, CONFIG_SOURCE_IP, host, port, timeout)))
	{
		clock_gettime(CLOCK_REALTIME, &now);
		// Unsigned arithmetic wraps modulo 2^32, as the 32-bit NTP seconds do themselves. Only
		// equality with the echoed value matters, so a wrap does no harm.
		sec = (uint32_t)now.tv_sec + NTP_EPOCH_OFFSET;
		// Turns nanoseconds into units of 1/2^32 second: 500000000 becomes 0x80000000, one half.
		// The 64-bit cast is needed because the shift would not fit in 32 bits.
		frac = (uint32_t)(((uint64_t)now.tv_nsec << 32) / VRL_NS_PER_SEC);

		memset(request, 0, sizeof(request));
		// Gives 0x1B: leap bits 0, version 3, mode 3.
		request[0] = (NTP_VERSION << 3) | NTP_MODE_CLIENT;
		// The transmit time stamp at offset 40 serves as the token of this request; sec and frac
		// are kept to be compared with the echo.
		ntp_write32(request + 40, sec);
		ntp_write32(request + 44, frac);

		if (SUCCEED == (ret = vrl_udp_send(&s, (const char *)request, sizeof(request), timeout)) &&
				SUCCEED == (ret = vrl_udp_recv(&s, timeout)))
		{
			// A refused answer leaves ret at SUCCEED, so the reason is logged by ntp_check_answer
			// and not as a socket error below.
			if (SUCCEED == ntp_check_answer((const unsigned char *)s.buffer, (size_t)s.read_bytes, sec, frac))
				*value_int = 1;
		}

		vrl_udp_close(&s);
	}

	if (FAIL == ret)
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "NTP check error: %s", vrl_socket_strerror());

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * the keys                                                                   *
 ******************************************************************************/

/* the TCP services and their default ports; port 0 means the port is required */
typedef struct
{
	const char *name;
	unsigned short port;
}
service_t;

// Doubles as the list of names allowed for the TCP keys. A new service needs a row here and a
// branch in service_dialogue, otherwise it is judged by the connection alone.
static const service_t tcp_services[] = {
	{"ssh", 22}, {"ldap", 389}, {"smtp", 25}, {"ftp", 21}, {"http", 80}, {"pop", 110}, {"nntp", 119},
	{"imap", 143}, {"tcp", 0}, {"https", 443}, {"telnet", 23}, {nullptr, 0}
};

// Expects a name already accepted by check_service, since anything unknown falls through to the
// plain connection test. The mail, FTP and news branches send no request because those servers
// speak first.
static int service_dialogue(const char *service, const char *ip, unsigned short port, int *value_int)
{
	if (0 == strcmp(service, "ssh"))
		return check_ssh(ip, port, CONFIG_TIMEOUT, value_int);
	if (0 == strcmp(service, "ldap"))
		return check_ldap(ip, port, CONFIG_TIMEOUT, value_int);
	if (0 == strcmp(service, "smtp"))
		return tcp_expect(ip, port, CONFIG_TIMEOUT, nullptr, validate_smtp, "QUIT\r\n", value_int);
	if (0 == strcmp(service, "ftp"))
		return tcp_expect(ip, port, CONFIG_TIMEOUT, nullptr, validate_ftp, "QUIT\r\n", value_int);
	if (0 == strcmp(service, "pop"))
		return tcp_expect(ip, port, CONFIG_TIMEOUT, nullptr, validate_pop, "QUIT\r\n", value_int);
	if (0 == strcmp(service, "nntp"))
		return tcp_expect(ip, port, CONFIG_TIMEOUT, nullptr, validate_nntp, "QUIT\r\n", value_int);
	// IMAP commands carry a tag chosen by the client, hence "a1" before the closing command.
	if (0 == strcmp(service, "imap"))
		return tcp_expect(ip, port, CONFIG_TIMEOUT, nullptr, validate_imap, "a1 LOGOUT\r\n", value_int);
	if (0 == strcmp(service, "https"))
		return check_https(ip, port, CONFIG_TIMEOUT, value_int);
	if (0 == strcmp(service, "telnet"))
		return check_telnet(ip, port, CONFIG_TIMEOUT, value_int);
	if (0 == strcmp(service, "ntp"))
		return check_ntp(ip, port, CONFIG_TIMEOUT, value_int);

	/* http and tcp: a connection is the answer */
	return tcp_expect(ip, port, CONFIG_TIMEOUT, nullptr, nullptr, nullptr, value_int);
}

// Works in order: parameters, then the service name against the key's protocol, then the port,
// then the dialogue. A bad key therefore fails before any connection is made.
int check_service(vrl_request_t *request, const char *default_addr, vrl_result_t *result, int perf)
{
	const char *service, *ip_str, *port_str;
	char ip[SERVICE_ADDR_LEN];
	unsigned short port = 0, default_port = 0;
	int value_int = 0, found = 0;
	double check_time;

	// Taken before the parameters are parsed, so the reported time spans the whole check and not
	// just the dialogue.
	check_time = vrl_time();

	if (3 < request->nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Too many parameters."));
		return SYSINFO_FAIL;
	}

	service = get_rparam(request, 0);
	ip_str = get_rparam(request, 1);
	port_str = get_rparam(request, 2);

	if (nullptr == service || '\0' == *service)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid first parameter."));
		return SYSINFO_FAIL;
	}

	vrl_strlcpy(ip, nullptr == ip_str || '\0' == *ip_str ? VRL_NULL2EMPTY_STR(default_addr) : ip_str, sizeof(ip));

	if (nullptr != port_str && SUCCEED != is_ushort(port_str, &port))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid third parameter."));
		return SYSINFO_FAIL;
	}

	// Fifteen characters cover the common start, so the .perf form matches too. Any other key is
	// treated as UDP, where ntp is the only service; "ntp" under a TCP key is refused.
	if (0 == strncmp("net.tcp.service", request->key, 15))
	{
		for (const service_t *s = tcp_services; nullptr != s->name; s++)
		{
			if (0 == strcmp(s->name, service))
			{
				default_port = s->port;
				found = 1;
				break;
			}
		}
	}
	else if (0 == strcmp(service, "ntp"))
	{
		default_port = 123;
		found = 1;
	}

	if (0 == found)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid first parameter."));
		return SYSINFO_FAIL;
	}

	if (nullptr == port_str)
	{
		// Only "tcp" has no default port, so "net.tcp.service[tcp]" is refused while
		// "net.tcp.service[ssh]" goes to port 22.
		if (0 == default_port)
		{
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid third parameter."));
			return SYSINFO_FAIL;
		}

		port = default_port;
	}

	// The return value is not needed: the dialogues report success whatever happens, and the
	// outcome is in value_int.
	service_dialogue(service, ip, port, &value_int);

	if (0 != perf)
	{
		if (0 != value_int)
		{
			check_time = vrl_time() - check_time;

			// The lower limit keeps a fast answer apart from 0, which means down: 0.00003 seconds
			// is reported as 0.0001.
			SET_DBL_RESULT(result, SERVICE_PERF_MIN > check_time ? SERVICE_PERF_MIN : check_time);
		}
		else
			SET_DBL_RESULT(result, 0.0);
	}
	else
		SET_UI64_RESULT(result, value_int);

	return SYSINFO_SUCCEED;
}

int CHECK_SERVICE(vrl_request_t *request, vrl_result_t *result)
{
	return check_service(request, "127.0.0.1", result, 0);
}

int CHECK_SERVICE_PERF(vrl_request_t *request, vrl_result_t *result)
{
	return check_service(request, "127.0.0.1", result, 1);
}
