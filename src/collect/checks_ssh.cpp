// The SSH check: a TCP connection, the libssh2 handshake, the host key compared with the
// known_hosts file of SSHKeyLocation when there is one, authentication by the item's
// method, one "exec" channel whose standard output (at most 65535 bytes kept) becomes the
// value.  Every wait ends once the caller's alarm has fired, and libssh2's own time-out
// bounds each blocking call as well, so a silent server cannot hold a poller.
#include "collect/checks_ssh.h"
#include "collect/collect_local.h"
#include "collect/terminal.h"
#include "common/comms.h"
#include "common/common.h"
#include "common/file.h"
#include "common/key.h"
#include "common/values.h"

#include <libssh2.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdarg>

#include <string>

#define SSH_RUN_KEY "ssh.run"
#define SSH_DEFAULT_PORT 22

#define ITEM_AUTHTYPE_PASSWORD 0
#define ITEM_AUTHTYPE_PUBLICKEY 1

/* the longest a wait for the socket lasts, seconds */
#define SSH_WAIT_SEC 10
/* standard output is read in pieces of this size */
#define SSH_READ_CHUNK 16
/* the most of the output the value keeps */
#define SSH_MAX_OUTPUT 65535

/* the password that keyboard-interactive authentication answers with */
static const char *kbd_password;

/* one prompt is answered with the item's password; several get no answer */
static void kbd_callback(const char *name, int name_len, const char *instruction, int instruction_len,
		int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses,
		void **abstract)
{
	(void)name;
	(void)name_len;
	(void)instruction;
	(void)instruction_len;
	(void)prompts;
	(void)abstract;

	if (1 == num_prompts && nullptr != kbd_password)
	{
		/* libssh2 frees the answer with its own free() */
		responses[0].text = strdup(kbd_password);
		responses[0].length = (unsigned int)strlen(kbd_password);
	}
}

/* waits until the socket is ready in the direction(s) the session is blocked on: the
 * number of ready sockets, 0 after 10 seconds, -1 on an error or once the alarm fired */
static int waitsocket(int socket_fd, LIBSSH2_SESSION *session)
{
	struct timeval tv = {SSH_WAIT_SEC, 0};
	fd_set fd, *readfd = nullptr, *writefd = nullptr;
	int dir;

	if (SUCCEED == vrl_alarm_timed_out())
		return -1;

	FD_ZERO(&fd);
	FD_SET(socket_fd, &fd);

	dir = libssh2_session_block_directions(session);

	if (0 != (dir & LIBSSH2_SESSION_BLOCK_INBOUND))
		readfd = &fd;

	if (0 != (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND))
		writefd = &fd;

	return select(socket_fd + 1, readfd, writefd, nullptr, &tv);
}

/* the library's text of the session's last error */
static std::string ssh_last_error(LIBSSH2_SESSION *session)
{
	char *errmsg = nullptr;

	libssh2_session_last_error(session, &errmsg, nullptr, 0);

	return VRL_NULL2EMPTY_STR(errmsg);
}

static std::string ssh_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static std::string ssh_printf(const char *fmt, ...)
{
	char buffer[MAX_STRING_LEN];
	va_list args;

	va_start(args, fmt);
	vsnprintf(buffer, sizeof(buffer), fmt, args);
	va_end(args);

	return buffer;
}

static int ssh_in_list(const char *list, const char *method)
{
	return SUCCEED == str_in_list(list, method, ',');
}

/*
 * A name of the item's configuration joined to SSHKeyLocation: FAIL when it could point
 * outside that folder (an absolute name or a ".." step), so item configuration can make
 * the server read no other file.
 */
static int ssh_key_path(const char *name, std::string &path)
{
	const char *p = name;

	if ('/' == *name)
		return FAIL;

	while ('\0' != *p)
	{
		const char *end = strchr(p, '/');
		size_t len = (nullptr == end ? strlen(p) : (size_t)(end - p));

		if (2 == len && 0 == strncmp(p, "..", 2))
			return FAIL;

		if (nullptr == end)
			break;

		p = end + 1;
	}

	path = std::string(CONFIG_SSH_KEY_LOCATION) + "/" + name;

	return SUCCEED;
}

static int ssh_hostkey_bits(int type)
{
	switch (type)
	{
		case LIBSSH2_HOSTKEY_TYPE_RSA:
			return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
		case LIBSSH2_HOSTKEY_TYPE_DSS:
			return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
		case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
			return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
		case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
			return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
		case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
			return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
		case LIBSSH2_HOSTKEY_TYPE_ED25519:
			return LIBSSH2_KNOWNHOST_KEY_ED25519;
		default:
			return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
	}
}

/*
 * The server's host key against the known_hosts file of SSHKeyLocation, before any
 * credential is sent: SUCCEED when it is listed for the address and port, FAIL with the
 * message when it is not or differs.  Without such a file the key is not checked (a
 * warning says so once per process).
 */
static int ssh_check_hostkey(LIBSSH2_SESSION *session, const char *addr, unsigned short port, std::string &error)
{
	static int warned = 0;
	LIBSSH2_KNOWNHOSTS *known;
	const char *key;
	size_t key_len;
	int key_type, rc, ret = FAIL;
	std::string file;

	if (nullptr != CONFIG_SSH_KEY_LOCATION)
		file = std::string(CONFIG_SSH_KEY_LOCATION) + "/" + VRL_SSH_KNOWN_HOSTS_FILE;

	if (file.empty() || SUCCEED != vrl_is_regular_file(file.c_str()))
	{
		if (0 == warned)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "SSH host keys are not verified: no file \"%s\" in SSHKeyLocation",
					VRL_SSH_KNOWN_HOSTS_FILE);
			warned = 1;
		}

		return SUCCEED;
	}

	if (nullptr == (key = libssh2_session_hostkey(session, &key_len, &key_type)))
	{
		error = "Cannot verify SSH host key: the server sent none";
		return FAIL;
	}

	if (nullptr == (known = libssh2_knownhost_init(session)))
	{
		error = "Cannot verify SSH host key: " + ssh_last_error(session);
		return FAIL;
	}

	if (0 > libssh2_knownhost_readfile(known, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH))
	{
		error = "Cannot verify SSH host key: cannot read " + file + ": " + ssh_last_error(session);
		goto out;
	}

	rc = libssh2_knownhost_checkp(known, addr, port, key, key_len,
			LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | ssh_hostkey_bits(key_type), nullptr);

	switch (rc)
	{
		case LIBSSH2_KNOWNHOST_CHECK_MATCH:
			ret = SUCCEED;
			break;
		case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
			error = ssh_printf("Cannot verify SSH host key: the key of [%s]:%hu differs from the one in %s",
					addr, port, file.c_str());
			break;
		case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
			error = ssh_printf("Cannot verify SSH host key: [%s]:%hu is not listed in %s", addr, port,
					file.c_str());
			break;
		default:
			error = "Cannot verify SSH host key: " + ssh_last_error(session);
	}
out:
	libssh2_knownhost_free(known);

	return ret;
}

/* authentication by the item's method; FAIL with the message */
static int ssh_authenticate(LIBSSH2_SESSION *session, const vrl_dc_item_t *item, std::string &error)
{
	const char *__function_name = "ssh_run";
	const char *username = VRL_NULL2EMPTY_STR(item->username), *password = VRL_NULL2EMPTY_STR(item->password);
	char *userauthlist;

	if (nullptr == (userauthlist = libssh2_userauth_list(session, username, (unsigned int)strlen(username))))
	{
		error = "Cannot obtain authentication methods: " + ssh_last_error(session);
		return FAIL;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() supported authentication methods:'%s'", __function_name, userauthlist);

	switch (item->authtype)
	{
		case ITEM_AUTHTYPE_PASSWORD:
			if (ssh_in_list(userauthlist, "password"))
			{
				if (0 != libssh2_userauth_password(session, username, password))
				{
					error = "Password authentication failed: " + ssh_last_error(session);
					return FAIL;
				}

				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() password authentication succeeded", __function_name);
				return SUCCEED;
			}

			if (ssh_in_list(userauthlist, "keyboard-interactive"))
			{
				int rc;

				kbd_password = password;
				rc = libssh2_userauth_keyboard_interactive(session, username, kbd_callback);
				kbd_password = nullptr;

				if (0 != rc)
				{
					error = "Keyboard-interactive authentication failed: " + ssh_last_error(session);
					return FAIL;
				}

				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() keyboard-interactive authentication succeeded",
						__function_name);
				return SUCCEED;
			}
			break;
		case ITEM_AUTHTYPE_PUBLICKEY:
			if (ssh_in_list(userauthlist, "publickey"))
			{
				std::string publickey, privatekey;

				if (nullptr == CONFIG_SSH_KEY_LOCATION)
				{
					error = "Authentication by public key failed. SSHKeyLocation option is not set";
					return FAIL;
				}

				if (SUCCEED != ssh_key_path(VRL_NULL2EMPTY_STR(item->publickey), publickey))
				{
					error = ssh_printf("Invalid public key file name \"%s\": the file must be inside"
							" SSHKeyLocation", item->publickey);
					return FAIL;
				}

				if (SUCCEED != ssh_key_path(VRL_NULL2EMPTY_STR(item->privatekey), privatekey))
				{
					error = ssh_printf("Invalid private key file name \"%s\": the file must be inside"
							" SSHKeyLocation", item->privatekey);
					return FAIL;
				}

				if (SUCCEED != vrl_is_regular_file(publickey.c_str()))
				{
					error = "Cannot access public key file " + publickey;
					return FAIL;
				}

				if (SUCCEED != vrl_is_regular_file(privatekey.c_str()))
				{
					error = "Cannot access private key file " + privatekey;
					return FAIL;
				}

				if (0 != libssh2_userauth_publickey_fromfile(session, username, publickey.c_str(),
						privatekey.c_str(), password))
				{
					error = "Public key authentication failed: " + ssh_last_error(session);
					return FAIL;
				}

				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() authentication by public key succeeded", __function_name);
				return SUCCEED;
			}
			break;
	}

	error = std::string("Unsupported authentication method. Supported methods: ") + userauthlist;

	return FAIL;
}

/* the command on an "exec" channel; SUCCEED with the value, FAIL with the message */
static int ssh_exec(LIBSSH2_SESSION *session, int socket_fd, const vrl_dc_item_t *item, vrl_result_t *result,
		const char *encoding, std::string &error)
{
	const char *__function_name = "ssh_run";
	LIBSSH2_CHANNEL *channel;
	std::string output, command = VRL_NULL2EMPTY_STR(item->params);
	char buffer[SSH_READ_CHUNK], *errmsg = nullptr;
	ssize_t rc;
	size_t bytecount = 0;
	int exitcode, ret = FAIL;

	while (nullptr == (channel = libssh2_channel_open_session(session)))
	{
		if (LIBSSH2_ERROR_EAGAIN != libssh2_session_last_error(session, nullptr, nullptr, 0) ||
				0 > waitsocket(socket_fd, session))
		{
			error = "Cannot establish generic session channel";
			return FAIL;
		}
	}

	dos2unix(command.data());
	command.resize(strlen(command.c_str()));

	while (0 != (rc = libssh2_channel_exec(channel, command.c_str())))
	{
		if (LIBSSH2_ERROR_EAGAIN != rc || 0 > waitsocket(socket_fd, session))
		{
			error = "Cannot request a shell";
			goto channel_close;
		}
	}

	for (;;)
	{
		rc = libssh2_channel_read(channel, buffer, sizeof(buffer));

		if (LIBSSH2_ERROR_EAGAIN == rc)
		{
			if (0 > waitsocket(socket_fd, session))
				break;

			continue;
		}

		if (0 >= rc)
			break;

		/* the rest of a long output is read and dropped */
		if (output.size() < SSH_MAX_OUTPUT)
			output.append(buffer, std::min((size_t)rc, SSH_MAX_OUTPUT - output.size()));

		bytecount += (size_t)rc;
	}

	if (0 > rc)
		error = "Cannot read data from SSH server";
	else
	{
		char *value = convert_to_utf8(output.data(), output.size(), encoding);

		vrl_replace_invalid_utf8(value);
		SET_STR_RESULT(result, value);
		ret = SUCCEED;
	}
channel_close:
	while (LIBSSH2_ERROR_EAGAIN == (rc = libssh2_channel_close(channel)) && 0 <= waitsocket(socket_fd, session))
		;

	if (0 != rc)
	{
		libssh2_session_last_error(session, &errmsg, nullptr, 0);
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s() cannot close generic session channel: %s", __function_name,
				VRL_NULL2EMPTY_STR(errmsg));
		exitcode = 127;
	}
	else
		exitcode = libssh2_channel_get_exit_status(channel);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() exitcode:%d bytecount:" VRL_FS_SIZE_T, __function_name, exitcode,
			(unsigned long)bytecount);

	libssh2_channel_free(channel);

	return ret;
}

int ssh_run(vrl_dc_item_t *item, vrl_result_t *result, const char *encoding)
{
	const char *__function_name = "ssh_run";
	static int ssh_initialised = 0;
	LIBSSH2_SESSION *session;
	vrl_socket_t s;
	std::string error;
	int ret = NOTSUPPORTED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == ssh_initialised)
	{
		if (0 != libssh2_init(0))
		{
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Cannot initialize SSH library"));
			goto out;
		}

		ssh_initialised = 1;
	}

	if (SUCCEED != vrl_tcp_connect(&s, CONFIG_SOURCE_IP, item->interface.addr, item->interface.port, 0,
			VRL_TLS_CONN_UNENCRYPTED, nullptr, nullptr))
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot connect to SSH server: %s", vrl_socket_strerror()));
		goto out;
	}

	if (nullptr == (session = libssh2_session_init()))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Cannot initialize SSH session"));
		goto tcp_close;
	}

	libssh2_session_set_blocking(session, 1);
	/* each blocking call ends by itself too, should the alarm come between two waits */
	libssh2_session_set_timeout(session, (long)CONFIG_TIMEOUT * 1000);

	if (0 != libssh2_session_handshake(session, s.socket))
		error = "Cannot establish SSH session: " + ssh_last_error(session);
	else if (SUCCEED == ssh_check_hostkey(session, item->interface.addr, item->interface.port, error) &&
			SUCCEED == ssh_authenticate(session, item, error) &&
			SUCCEED == ssh_exec(session, s.socket, item, result, encoding, error))
	{
		ret = SUCCEED;
	}

	if (SUCCEED != ret)
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error.c_str()));

	libssh2_session_disconnect(session, "Normal Shutdown");
	libssh2_session_free(session);
tcp_close:
	vrl_tcp_close(&s);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int get_value_ssh(vrl_dc_item_t *item, vrl_result_t *result)
{
	return terminal_check(item, result, SSH_RUN_KEY, SSH_DEFAULT_PORT, ssh_run);
}
