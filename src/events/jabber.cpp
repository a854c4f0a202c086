// The Jabber medium over iksemel with a transport of our own.  The transport also
// carries TLS: iksemel's own STARTTLS does not check the server's certificate, so the
// upgrade is made here with OpenSSL, verifying the certificate against the system's CAs
// and "SSLCALocation" and its name against the account's domain.  Called by
// execute_action; one send at a time per process.
#include "events/jabber.h"
#include "common/common.h"
#include "common/tls.h"
#include "common/settings.h"

#include <iksemel.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

// Added by connect_jabber when the account's identifier names no resource.
#define JABBER_DEFAULT_RESOURCE "VORLAN"
// Each round calls iks_recv with a timeout of 1 second, so a silent server is given up after about
// 30 seconds.
#define JABBER_RECV_ROUNDS 30
// In seconds. It bounds the whole handshake in jabber_start_tls, but each single wait in
// vrl_io_send.
#define JABBER_TLS_TIMEOUT 10

// The states of jsess->status. A login goes from disconnected to authorized after SASL and to
// ready once the session request is answered; an error ends the loop in connect_jabber.
// Disconnected has to stay 0, because a new session comes zeroed from vrl_calloc.
#define JABBER_DISCONNECTED 0
#define JABBER_ERROR 1
#define JABBER_AUTHORIZED 4
#define JABBER_READY 10

#define JABBER_NS_TLS "urn:ietf:params:xml:ns:xmpp-tls"

/* the one session of the process, created on first use and reused */
typedef struct
{
	// Its memory also holds acc, so the two are given up together in disconnect_jabber.
	iksparser *prs;
	iksid *acc;
	// A copy kept for on_features, which starts SASL from a callback where the arguments of
	// connect_jabber are out of reach.
	char *pass;
	// The flags of the latest stream only; they are replaced each time the stream is restarted.
	int features;
	iksfilter *my_filter;
	int status;
}
vrl_jabber_session_t;

static vrl_jabber_session_t *jsess = nullptr;

/* the caller's error buffer while a send runs, for the library's callbacks */
static char *jabber_error = nullptr;
static size_t jabber_error_len = 0;

/* the connection under the parser: the socket and, after STARTTLS, our TLS session */
typedef struct
{
	// The descriptor is -1 while there is no connection. Sending and receiving choose between
	// clear text and TLS by whether ssl is null.
	int fd;
	SSL_CTX *ctx;
	SSL *ssl;
}
vrl_jabber_conn_t;

static vrl_jabber_conn_t jconn = {-1, nullptr, nullptr};

// Answers an item key with a value; lookup_jabber uses it for the SRV query. While it is null, the
// account's domain and the default port are used.
static vrl_jabber_metric_func_t jabber_metric_func = nullptr;

void vrl_jabber_set_metric_func(vrl_jabber_metric_func_t func)
{
	jabber_metric_func = func;
}

static void jabber_set_error(const char *fmt, ...) VRL_PRINTF(1, 2);

// Each call writes over the text before it, so the caller gets the last reason reported. Outside
// send_jabber there is no buffer and the call does nothing.
static void jabber_set_error(const char *fmt, ...)
{
	va_list args;

	if (nullptr == jabber_error)
		return;

	va_start(args, fmt);
	vrl_vsnprintf(jabber_error, jabber_error_len, fmt, args);
	va_end(args);
}

/******************************************************************************
 * the transport                                                              *
 ******************************************************************************/

static void jabber_tls_close(void)
{
	// Both pointers return to null, so a repeated call does nothing and the transport is back on
	// its clear-text path.
	if (nullptr != jconn.ssl)
	{
		SSL_free(jconn.ssl);
		jconn.ssl = nullptr;
	}

	if (nullptr != jconn.ctx)
	{
		SSL_CTX_free(jconn.ctx);
		jconn.ctx = nullptr;
	}
}

/* waits until the socket is readable (0) or writable (1); -1 waits without a bound;
 * SUCCEED, or FAIL on a time-out or an error */
static int jabber_wait(int fd, int for_write, int timeout)
{
	for (;;)
	{
		// The set and the time are built anew in every round because select() may change both;
		// after a signal the wait therefore starts over with the full timeout.
		fd_set fds;
		struct timeval tv = {timeout, 0};
		int rc;

		FD_ZERO(&fds);
		FD_SET(fd, &fds);

		rc = select(fd + 1, 0 == for_write ? &fds : nullptr, 0 == for_write ? nullptr : &fds, nullptr,
				-1 == timeout ? nullptr : &tv);

		if (-1 == rc && EINTR == errno)
			continue;

		return 0 < rc ? SUCCEED : FAIL;
	}
}

// Opens the TCP connection and hands &jconn to iksemel, which passes it back to the send, receive
// and close functions below. The connection starts in clear text; jconn is changed only on
// success.
static int vrl_io_connect(iksparser *prs, void **socketptr, const char *server, int port)
{
	struct addrinfo hints, *addr_res = nullptr, *addr_ptr;
	char port_str[8];
	int fd = -1;

	(void)prs;

	memset(&hints, 0, sizeof(hints));
	// Allows both IPv4 and IPv6 addresses.
	hints.ai_family = PF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_CANONNAME;

	vrl_snprintf(port_str, sizeof(port_str), "%d", port);

	if (0 != getaddrinfo(server, port_str, &hints, &addr_res))
		return IKS_NET_NODNS;

	for (addr_ptr = addr_res; nullptr != addr_ptr; addr_ptr = addr_ptr->ai_next)
	{
		if (-1 != (fd = socket(addr_ptr->ai_family, addr_ptr->ai_socktype, addr_ptr->ai_protocol)))
			break;
	}

	if (-1 == fd)
	{
		freeaddrinfo(addr_res);
		return IKS_NET_NOSOCK;
	}

	if (0 != connect(fd, addr_ptr->ai_addr, addr_ptr->ai_addrlen))
	{
		// close() and freeaddrinfo() may change errno, which connect_jabber puts into its message
		// for IKS_NET_NOCONN.
		int saved_errno = errno;

		close(fd);
		freeaddrinfo(addr_res);
		errno = saved_errno;
		return IKS_NET_NOCONN;
	}

	freeaddrinfo(addr_res);

	jconn.fd = fd;
	*socketptr = &jconn;

	return IKS_OK;
}

// Reports success only when all of the data was taken. In clear text one write has to take
// everything; under TLS the loop goes on until written reaches len.
static int vrl_io_send(void *socket, const char *data, size_t len)
{
	vrl_jabber_conn_t *conn = (vrl_jabber_conn_t *)socket;

	if (nullptr == conn || -1 == conn->fd)
		return IKS_NET_RWERR;

	if (nullptr == conn->ssl)
		return write(conn->fd, data, len) < (ssize_t)len ? (int)IKS_NET_RWERR : (int)IKS_OK;

	for (size_t written = 0; written < len;)
	{
		// After a "want" result written is unchanged, so the retry passes the same data and
		// length, as OpenSSL requires for a repeated SSL_write.
		int n = SSL_write(conn->ssl, data + written, (int)(len - written));

		if (0 < n)
		{
			written += (size_t)n;
			continue;
		}

		switch (SSL_get_error(conn->ssl, n))
		{
			// TLS may have to read before it can write, so the error and not the call tells which
			// direction to wait for.
			case SSL_ERROR_WANT_READ:
				if (SUCCEED != jabber_wait(conn->fd, 0, JABBER_TLS_TIMEOUT))
					return IKS_NET_RWERR;
				break;
			case SSL_ERROR_WANT_WRITE:
				if (SUCCEED != jabber_wait(conn->fd, 1, JABBER_TLS_TIMEOUT))
					return IKS_NET_RWERR;
				break;
			default:
				return IKS_NET_RWERR;
		}
	}

	return IKS_OK;
}

// Gives the number of bytes read, 0 when nothing came within the timeout, or -1 when the
// connection is closed or broken. iks_recv takes 0 as a quiet round and a negative value as an
// error.
static int vrl_io_recv(void *socket, char *buffer, size_t buf_len, int timeout)
{
	vrl_jabber_conn_t *conn = (vrl_jabber_conn_t *)socket;
	ssize_t len;

	if (nullptr == conn || -1 == conn->fd)
		return -1;

	/* TLS may hold decrypted data the socket no longer shows */
	if (nullptr == conn->ssl || 0 == SSL_pending(conn->ssl))
	{
		if (SUCCEED != jabber_wait(conn->fd, 0, timeout))
			return 0;
	}

	if (nullptr == conn->ssl)
	{
		// The socket was reported readable, so 0 bytes here means that the peer closed the
		// connection.
		if (0 >= (len = recv(conn->fd, buffer, buf_len, 0)))
			return -1;

		return (int)len;
	}

	if (0 < (len = SSL_read(conn->ssl, buffer, (int)buf_len)))
		return (int)len;

	switch (SSL_get_error(conn->ssl, (int)len))
	{
		case SSL_ERROR_WANT_READ:
		case SSL_ERROR_WANT_WRITE:
			/* only part of a record has come: nothing to parse in this round */
			return 0;
		default:
			return -1;
	}
}

// Runs from iks_disconnect and again directly from disconnect_jabber; the checks for null and -1
// make the second run do nothing.
static void vrl_io_close(void *socket)
{
	vrl_jabber_conn_t *conn = (vrl_jabber_conn_t *)socket;

	if (nullptr == conn)
		return;

	jabber_tls_close();

	if (-1 != conn->fd)
	{
		// SSL_set_fd leaves the descriptor to us, so freeing the TLS session has not closed it.
		close(conn->fd);
		conn->fd = -1;
	}
}

// connect_jabber gives this table to iks_connect_with; from then on iksemel reaches the network
// only through these functions.
static ikstransport vrl_iks_transport = {IKS_TRANSPORT_V1, vrl_io_connect, vrl_io_send, vrl_io_recv,
		vrl_io_close, nullptr};

/* the OpenSSL reason of a failed handshake, the certificate check's first */
static std::string jabber_tls_reason(void)
{
	std::string reason;
	char *error = nullptr;
	size_t error_alloc = 0, error_offset = 0;
	long verify;

	// The verification result names the exact cause, while the OpenSSL error queue would mostly
	// say just that verification failed. It is therefore preferred when there is one.
	if (nullptr != jconn.ssl && X509_V_OK != (verify = SSL_get_verify_result(jconn.ssl)))
		reason = X509_verify_cert_error_string(verify);

	vrl_tls_error_msg(&error, &error_alloc, &error_offset);

	if (nullptr != error && '\0' != *error && reason.empty())
		reason = error;

	vrl_free(error);

	if (reason.empty())
		reason = "connection closed during the handshake";

	return reason;
}

/*
 * The TLS upgrade after the server's <proceed/>.  The certificate must chain to the
 * system's CAs or to those of "SSLCALocation" and be valid for the account's domain.
 */
static int jabber_start_tls(const char *domain)
{
	int rc, flags;
	// One deadline for all rounds of the handshake, so a server that sends a little at a time
	// cannot stretch it.
	double deadline = vrl_time() + JABBER_TLS_TIMEOUT;

	// Errors left in the queue by earlier calls would otherwise mislead SSL_get_error and show up
	// in the reason.
	ERR_clear_error();

	if (nullptr == (jconn.ctx = SSL_CTX_new(TLS_client_method())))
		goto fail;

	SSL_CTX_set_min_proto_version(jconn.ctx, TLS1_2_VERSION);
	SSL_CTX_set_default_verify_paths(jconn.ctx);

	if (nullptr != CONFIG_SSL_CA_LOCATION && 1 != SSL_CTX_load_verify_locations(jconn.ctx, nullptr,
			CONFIG_SSL_CA_LOCATION))
	{
		goto fail;
	}

	if (nullptr == (jconn.ssl = SSL_new(jconn.ctx)))
		goto fail;

	SSL_set_verify(jconn.ssl, SSL_VERIFY_PEER, nullptr);

	// The first call sets the name the certificate must carry, the second sends it to the server
	// as SNI. The domain comes from the account and not from the SRV answer, so DNS cannot change
	// the expected name.
	if (1 != SSL_set1_host(jconn.ssl, domain) || 1 != SSL_set_tlsext_host_name(jconn.ssl, domain) ||
			1 != SSL_set_fd(jconn.ssl, jconn.fd))
	{
		goto fail;
	}

	// Without this SSL_connect could block past the deadline. The socket stays non-blocking
	// afterwards, which is why vrl_io_send and vrl_io_recv handle the "want" results.
	flags = fcntl(jconn.fd, F_GETFL);
	fcntl(jconn.fd, F_SETFL, flags | O_NONBLOCK);

	while (1 != (rc = SSL_connect(jconn.ssl)))
	{
		// Rounded up to whole seconds, so that the wait is not 0 while time remains: 3.4 seconds
		// left give 4, and 0.2 give 1.
		int left = (int)(deadline - vrl_time()) + 1, err = SSL_get_error(jconn.ssl, rc);

		if ((SSL_ERROR_WANT_READ != err && SSL_ERROR_WANT_WRITE != err) || 0 >= deadline - vrl_time() ||
				SUCCEED != jabber_wait(jconn.fd, SSL_ERROR_WANT_WRITE == err ? 1 : 0, left))
		{
			goto fail;
		}
	}

	return SUCCEED;
fail:
	// The reason is read from jconn.ssl, so it has to be taken before the session is freed.
	jabber_set_error("tls handshake failed: %s", jabber_tls_reason().c_str());
	jabber_tls_close();

	return FAIL;
}

/******************************************************************************
 * the stream                                                                 *
 ******************************************************************************/

static int on_result(void *user_data, ikspak *pak)
{
	(void)user_data;
	(void)pak;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: In %s()", "JABBER", "on_result");

	// The filter rules let only a result with the id "auth" through, which is the answer to the
	// session request sent by on_features.
	jsess->status = JABBER_READY;

	return IKS_FILTER_EAT;
}

static int on_error(void *user_data, ikspak *pak)
{
	(void)user_data;
	(void)pak;

	jabber_set_error("authorization failed");
	// on_node still returns IKS_OK after this; it is the status that ends the loop in
	// connect_jabber.
	jsess->status = JABBER_ERROR;

	return IKS_FILTER_EAT;
}

/* the features of a new stream: TLS first, then SASL, then binding and the session */
static int on_features(iks *node)
{
	// Features arrive again after every restart of the stream, so this runs in clear text, inside
	// TLS and after SASL; jconn.ssl and the status tell which stage it is.
	jsess->features = iks_stream_features(node);

	// Once TLS is up the offer is ignored, or the upgrade would be asked for twice. Nothing else
	// is sent here: the login waits for the server's answer in on_node.
	if (nullptr == jconn.ssl && 0 != (jsess->features & IKS_STREAM_STARTTLS))
	{
		iks *t = iks_new("starttls");

		iks_insert_attrib(t, "xmlns", JABBER_NS_TLS);
		iks_send(jsess->prs, t);
		iks_delete(t);

		return IKS_OK;
	}

	// The status was set by the "success" node, so these are the features of the stream after
	// SASL.
	if (JABBER_AUTHORIZED == jsess->status)
	{
		if (0 != (jsess->features & IKS_STREAM_BIND))
		{
			iks *t = iks_make_resource_bind(jsess->acc);

			iks_send(jsess->prs, t);
			iks_delete(t);
		}

		if (0 != (jsess->features & IKS_STREAM_SESSION))
		{
			iks *t = iks_make_session();

			// The filter rules look for this id. The bind request above does not get it here, so
			// its answer is not taken for the end of the login.
			iks_insert_attrib(t, "id", "auth");
			iks_send(jsess->prs, t);
			iks_delete(t);
		}

		return IKS_OK;
	}

	// DIGEST-MD5 is tried first because it proves knowledge of the password without sending it.
	if (0 != (jsess->features & IKS_STREAM_SASL_MD5))
	{
		iks_start_sasl(jsess->prs, IKS_SASL_DIGEST_MD5, jsess->acc->user, jsess->pass);
	}
	else if (0 != (jsess->features & IKS_STREAM_SASL_PLAIN))
	{
		/* PLAIN sends the password as it is: only inside TLS */
		if (nullptr == jconn.ssl)
		{
			jabber_set_error("PLAIN authentication refused on an unencrypted stream");
			jsess->status = JABBER_ERROR;
			// IKS_HOOK stops the parser and comes back from iks_recv, which ends the wait in
			// connect_jabber at once.
			return IKS_HOOK;
		}

		iks_start_sasl(jsess->prs, IKS_SASL_PLAIN, jsess->acc->user, jsess->pass);
	}
	else
	{
		jabber_set_error("no supported authentication mechanism offered");
		jsess->status = JABBER_ERROR;
		return IKS_HOOK;
	}

	return IKS_OK;
}

// Moves the login on by the name of the node: features, the answer to STARTTLS, the answer to
// SASL. Whatever has no branch of its own goes to the filter, whose hooks set the final status.
static int on_node(iks *node)
{
	const char *name = iks_name(node);

	if (0 == strcmp(name, "stream:features"))
		return on_features(node);

	if (0 == strcmp(name, "proceed") && nullptr == jconn.ssl)
	{
		if (SUCCEED != jabber_start_tls(jsess->acc->server))
		{
			jsess->status = JABBER_ERROR;
			return IKS_HOOK;
		}

		// The old stream ends with the upgrade. A new header makes the server send its features
		// again, this time inside TLS.
		iks_send_header(jsess->prs, jsess->acc->server);
		return IKS_OK;
	}

	if (0 == strcmp(name, "failure"))
	{
		const char *ns = iks_find_attrib(node, "xmlns");

		// A refused STARTTLS and a failed SASL login both arrive as "failure"; only the namespace
		// tells them apart.
		if (nullptr != ns && 0 == strcmp(ns, JABBER_NS_TLS))
			jabber_set_error("tls handshake failed");
		else
			jabber_set_error("sasl authentication failed");

		jsess->status = JABBER_ERROR;
		return IKS_HOOK;
	}

	if (0 == strcmp(name, "success"))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: authorized", "JABBER");
		jsess->status = JABBER_AUTHORIZED;
		// After SASL the stream starts over once more, and the next features offer binding and the
		// session.
		iks_send_header(jsess->prs, jsess->acc->server);
		return IKS_OK;
	}

	iks_filter_packet(jsess->my_filter, iks_packet(node));

	// The filter hooks may just have set the status; when it is ready, the wait can stop without
	// using up its rounds.
	return JABBER_READY == jsess->status ? IKS_HOOK : IKS_OK;
}

// The hook given to iks_stream_new. It turns broken or closed streams into JABBER_ERROR and passes
// complete nodes to on_node; its return value decides whether iksemel goes on parsing.
static int on_stream(void *user_data, int type, iks *node)
{
	int ret = IKS_OK;

	(void)user_data;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: In %s()", "JABBER", "on_stream");

	switch (type)
	{
		case IKS_NODE_ERROR:
			jabber_set_error("stream error");
			jsess->status = JABBER_ERROR;
			ret = IKS_HOOK;
			break;
		case IKS_NODE_STOP:
			jabber_set_error("server disconnected");
			jsess->status = JABBER_ERROR;
			ret = IKS_HOOK;
			break;
		case IKS_NODE_NORMAL:
			ret = on_node(node);
			break;
	}

	// iksemel leaves the node to the hook, so it is freed here for every type; some events come
	// without one.
	if (nullptr != node)
		iks_delete(node);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: End of %s()", "JABBER", "on_stream");

	return ret;
}

// Puts the session back to its first state but keeps the structure for the next send. It copes
// with a half-built session, since connect_jabber leaves its cleanup to this function on every
// failure.
static void disconnect_jabber(void)
{
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: In %s()", "JABBER", "disconnect_jabber");

	/* a stream that never got a status is closed too: no socket is left behind */
	if (-1 != jconn.fd && nullptr != jsess->prs)
		iks_disconnect(jsess->prs);

	vrl_io_close(&jconn);

	if (nullptr != jsess->my_filter)
	{
		iks_filter_delete(jsess->my_filter);
		jsess->my_filter = nullptr;
	}

	if (nullptr != jsess->prs)
	{
		iks_parser_delete(jsess->prs);
		jsess->prs = nullptr;
	}

	vrl_free(jsess->pass);
	// Its memory went with the parser above, so the pointer is only cleared.
	jsess->acc = nullptr;
	jsess->features = 0;
	jsess->status = JABBER_DISCONNECTED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: End of %s()", "JABBER", "disconnect_jabber");
}

// Reads the answer line by line and keeps the record with the lowest priority number, and among
// equals the highest weight. Of priority/weight 10/5, 10/30 and 20/90 the second wins. Without a
// matching line it returns FAIL and leaves server and port unchanged.
int jabber_best_srv(const char *answer, const char *domain, char *server, size_t server_len, int *port)
{
	char fmt[MAX_STRING_LEN], target[MAX_STRING_LEN];
	// One above the highest priority of an SRV record and one below the lowest weight, so the
	// first valid record is always taken.
	int best_priority = 65536, best_weight = -1, found = FAIL;
	const char *p, *eol;

	// The doubled percent signs survive this call and form the sscanf format; the width leaves
	// room for the terminator in target.
	vrl_snprintf(fmt, sizeof(fmt), "_xmpp-client._tcp.%s SRV %%d %%d %%d %%%lus", domain, sizeof(target) - 1);

	for (p = answer; '\0' != *p; p = ('\0' == *eol ? eol : eol + 1))
	{
		int priority, weight, srv_port;

		if (nullptr == (eol = strchr(p, '\n')))
			eol = p + strlen(p);

		std::string line(p, (size_t)(eol - p));

		// All four fields have to be read; a line of another form is skipped.
		if (4 != sscanf(line.c_str(), fmt, &priority, &weight, &srv_port, target))
			continue;

		if (priority < best_priority || (priority == best_priority && weight > best_weight))
		{
			best_priority = priority;
			best_weight = weight;
			vrl_strlcpy(server, target, server_len);
			*port = srv_port;
			found = SUCCEED;
		}
	}

	return found;
}

/* the server and port of the account's domain: its best SRV record, or the domain itself
 * on 5222 */
static void lookup_jabber(const char *server, int port, char *real_server, size_t real_server_len,
		int *real_port)
{
	const char *__function_name = "lookup_jabber";
	char *value = nullptr;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: In %s() server:'%s' port:%d", "JABBER", __function_name, server, port);

	// The defaults are set first, so they stand when there is no metric function or the query
	// fails.
	vrl_strlcpy(real_server, server, real_server_len);
	*real_port = port;

	if (nullptr != jabber_metric_func)
	{
		std::string key = std::string("net.dns.record[,_xmpp-client._tcp.") + server + ",SRV]";

		if (SUCCEED == jabber_metric_func(key.c_str(), &value))
		{
			char text[VRL_LOG_PEER_TEXT_SIZE];

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "response to DNS query: [%s]",
					vrl_log_peer_text(value, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));

			if (SUCCEED != jabber_best_srv(value, server, real_server, real_server_len, real_port))
			{
				vrl_strlcpy(real_server, server, real_server_len);
				*real_port = port;
			}
		}

		vrl_free(value);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: End of %s() real_server:'%s' real_port:%d", "JABBER", __function_name,
			real_server, *real_port);
}

// Builds the parser, the identifier, the filter and the connection in that order, then feeds the
// stream until the callbacks report a ready session or an error. On failure it frees nothing
// itself.
static int connect_jabber(const char *jabber_id, const char *password)
{
	const char *__function_name = "connect_jabber";
	char real_server[MAX_STRING_LEN];
	int port = IKS_JABBER_PORT, iks_error, timeout, ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: In %s() jabber_id:'%s'", "JABBER", __function_name, jabber_id);

	if (nullptr == jsess)
		jsess = (vrl_jabber_session_t *)vrl_calloc(nullptr, 1, sizeof(vrl_jabber_session_t));
	else if (JABBER_DISCONNECTED != jsess->status)
		disconnect_jabber();

	if (nullptr == (jsess->prs = iks_stream_new((char *)IKS_NS_CLIENT, jsess, on_stream)))
	{
		jabber_set_error("cannot create iksemel parser: %s", vrl_strerror(errno));
		goto out;
	}

	/* the account id lives in the parser's memory */
	if (nullptr == (jsess->acc = iks_id_new(iks_parser_stack(jsess->prs), jabber_id)) ||
			nullptr == jsess->acc->user || nullptr == jsess->acc->server)
	{
		jabber_set_error("invalid Jabber identifier \"%s\"", jabber_id);
		goto out;
	}

	// The full identifier is rebuilt, so "user@domain" becomes "user@domain/VORLAN"; the bind
	// request in on_features uses it.
	if (nullptr == jsess->acc->resource)
	{
		std::string full = std::string(jsess->acc->user) + "@" + jsess->acc->server + "/" +
				JABBER_DEFAULT_RESOURCE;

		jsess->acc = iks_id_new(iks_parser_stack(jsess->prs), full.c_str());
	}

	jsess->pass = vrl_strdup(jsess->pass, password);

	if (nullptr == (jsess->my_filter = iks_filter_new()))
	{
		jabber_set_error("cannot create filter: %s", vrl_strerror(errno));
		goto out;
	}

	// The two rules cover both answers to the session request, a result and an error, and both
	// match on the id "auth".
	iks_filter_add_rule(jsess->my_filter, (iksFilterHook *)on_result, jsess, IKS_RULE_TYPE, IKS_PAK_IQ,
			IKS_RULE_SUBTYPE, IKS_TYPE_RESULT, IKS_RULE_ID, "auth", IKS_RULE_DONE);
	iks_filter_add_rule(jsess->my_filter, (iksFilterHook *)on_error, jsess, IKS_RULE_TYPE, IKS_PAK_IQ,
			IKS_RULE_SUBTYPE, IKS_TYPE_ERROR, IKS_RULE_ID, "auth", IKS_RULE_DONE);

	lookup_jabber(jsess->acc->server, port, real_server, sizeof(real_server), &port);

	// The socket goes to the host found by the lookup, while the stream header names the account's
	// domain, which the server needs to know whom it is asked for.
	switch (iks_connect_with(jsess->prs, real_server, port, jsess->acc->server, &vrl_iks_transport))
	{
		case IKS_OK:
			break;
		case IKS_NET_NODNS:
			jabber_set_error("hostname lookup failed");
			goto out;
		case IKS_NET_NOCONN:
			jabber_set_error("connection failed: %s", vrl_strerror(errno));
			goto out;
		default:
			jabber_set_error("connection error: %s", vrl_strerror(errno));
			goto out;
	}

	// iks_recv runs the callbacks, which change the status; the loop itself only watches it and
	// counts the rounds.
	for (timeout = JABBER_RECV_ROUNDS; 0 < timeout && JABBER_ERROR != jsess->status &&
			JABBER_READY != jsess->status;)
	{
		iks_error = iks_recv(jsess->prs, 1);

		// A callback has settled the matter and, for an error, has already written the reason, so
		// none is set here.
		if (IKS_HOOK == iks_error)
			break;

		if (IKS_NET_TLSFAIL == iks_error)
		{
			jabber_set_error("tls handshake failed");
			break;
		}

		if (IKS_OK != iks_error)
		{
			jabber_set_error("received error [%d]: %s", iks_error, vrl_strerror(errno));
			break;
		}

		timeout--;
	}

	// The status decides, not the way the loop ended. The general text is used only when no
	// callback left a more exact one, for example after all rounds ran out.
	if (JABBER_READY == jsess->status)
		ret = SUCCEED;
	else if (nullptr != jabber_error && '\0' == *jabber_error)
		jabber_set_error("no session with the Jabber server was established");
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: End of %s():%s", "JABBER", __function_name, vrl_result_string(ret));

	return ret;
}

// Logs in, sends one message and disconnects again, so no connection is kept between alerts.
// SUCCEED means the message was handed to the connection; no answer from the recipient is awaited.
int send_jabber(const char *jabber_id, const char *password, const char *to, const char *subject,
		const char *message, char *error, size_t max_error_len)
{
	const char *__function_name = "send_jabber";
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: In %s()", "JABBER", __function_name);

	*error = '\0';
	// The callbacks have no argument for the caller's buffer, so they find it through these two
	// variables.
	jabber_error = error;
	jabber_error_len = max_error_len;

	if (SUCCEED == connect_jabber(jabber_id, password))
	{
		iks *x;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: sending", "JABBER");

		if (nullptr != (x = iks_make_msg(IKS_TYPE_NONE, to, message)))
		{
			// A length of 0 lets iksemel measure the string itself.
			iks_insert_cdata(iks_insert(x, "subject"), subject, 0);
			iks_insert_attrib(x, "from", jabber_id);

			if (IKS_OK == iks_send(jsess->prs, x))
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: message sent", "JABBER");
				ret = SUCCEED;
			}
			else
			{
				jabber_set_error("cannot send message: %s", vrl_strerror(errno));
				jsess->status = JABBER_ERROR;
			}

			// Sending does not consume the node, so it is freed after success and failure alike.
			iks_delete(x);
		}
		else
			jabber_set_error("cannot create message");
	}

	// Runs after failed connections too, as connect_jabber relies on it. The session can still be
	// null only before the first one was created.
	if (nullptr != jsess)
		disconnect_jabber();

	// The buffer belongs to the caller and may be gone after the return, so no later callback may
	// find it.
	jabber_error = nullptr;
	jabber_error_len = 0;

	if ('\0' != *error)
	{
		char text[VRL_LOG_PEER_TEXT_BUF_LEN(MAX_STRING_LEN)];

		/* the error may quote the server */
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s: [%s] %s", "JABBER", jabber_id,
				vrl_log_peer_text(error, MAX_STRING_LEN, text, sizeof(text)));
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s: End of %s():%s", "JABBER", __function_name, vrl_result_string(ret));

	return ret;
}
