// TLS 1.2 for the socket layer on OpenSSL: the contexts of a process (built after the
// fork by the processes that open or accept TLS connections), the client and server
// handshakes, reads and writes through a session, the PSK callbacks, the error texts
// with the OpenSSL error queue and the last alert, and the peer attributes.
#include "common/common.h"
#include "common/tls.h"
#include "common/values.h"

#include <csignal>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string>
#include <sys/socket.h>

// Hook the server PSK callback uses to turn an identity into a hexadecimal PSK. It gets the
// identity, a buffer and its size, and returns the length of the hex text, 0 when the identity is
// unknown. While it is null, vrl_psk_server_cb() refuses each PSK handshake.
vrl_find_psk_func_t find_psk_in_cache = nullptr;

// After vrl_tls_init_child() ctx_psk is set in each case, while ctx_cert and ctx_all exist
// together, and only when a certificate file is configured. Code that has checked ctx_cert may
// therefore use ctx_all without a check of its own. Outgoing connections use ctx_cert or ctx_psk;
// ctx_all serves a listener that accepts both kinds.
static SSL_CTX *ctx_cert = nullptr;
static SSL_CTX *ctx_psk = nullptr;
static SSL_CTX *ctx_all = nullptr;

static int init_done = 0;

/* the last TLS alert of this process, emptied before every handshake, read or write */
static char info_buf[256];

/* the PSK offered by the client callback, set by each PSK connect just before its handshake */
static const char *psk_identity_for_cb = nullptr;
static size_t psk_identity_len_for_cb = 0;
// The key in binary form, psk_len_for_cb bytes of it valid. A length of 0 means no key: the client
// callback then returns 0 and OpenSSL gives up the handshake.
static unsigned char psk_for_cb[VRL_TLS_PSK_LEN];
static size_t psk_len_for_cb = 0;

// The trailing colon is the list separator, so that the literal can be joined directly in front of
// VRL_CIPHERS_CERT: "EECDH+aRSA+AES128:RSA+aRSA+AES128". VRL_CIPHERS_CERT has none, which is why a
// ":" is written out where the PSK suite follows it.
#define VRL_CIPHERS_CERT_ECDHE "EECDH+aRSA+AES128:"
#define VRL_CIPHERS_CERT "RSA+aRSA+AES128"
#define VRL_CIPHERS_PSK "PSK-AES128-CBC-SHA"

#define LOG_NAME_CERT "certificate-based encryption"
#define LOG_NAME_PSK "PSK-based encryption"
#define LOG_NAME_ALL "certificate and PSK-based encryption"

// Expects a single connection type, not a mask of several such as vrl_tls_accept() takes. The
// result is a constant text that must not be freed.
const char *vrl_tls_connection_type_name(unsigned int type)
{
	switch (type)
	{
		case VRL_TLS_CONN_UNENCRYPTED:
			return "unencrypted";
		case VRL_TLS_CONN_PSK:
			return "TLS with PSK";
		case VRL_TLS_CONN_CERT:
			return "TLS with certificate";
		default:
			return "unknown";
	}
}

/******************************************************************************
 * small helpers                                                              *
 ******************************************************************************/

static int hex_digit_value(unsigned char c)
{
	if ('0' <= c && c <= '9')
		return c - '0';

	if ('a' <= c && c <= 'f')
		return c - 'a' + 10;

	if ('A' <= c && c <= 'F')
		return c - 'A' + 10;

	// The terminating zero also ends here, which is how vrl_psk_hex2bin() notices a text with an
	// odd number of digits.
	return -1;
}

// Converts pairs of hex digits, either case, to bytes and returns their number: "1F2a" gives 1 *
// 16 + 15 = 31 and 2 * 16 + 10 = 42, so the result is 2. An empty text returns 0, not an error, so
// callers that need a key test for a result of 0 or less. After -1 the buffer may hold the bytes
// converted so far.
int vrl_psk_hex2bin(const unsigned char *p_hex, unsigned char *buf, int buf_size)
{
	int len = 0;

	while ('\0' != *p_hex)
	{
		int hi, lo;

		// The second digit is read only when the first one is valid, so the loop never looks past
		// the terminator. For "abc" the pair "ab" is stored, then 'c' is followed by the
		// terminating zero and the result is -1.
		if (-1 == (hi = hex_digit_value(p_hex[0])) || -1 == (lo = hex_digit_value(p_hex[1])))
			return -1;

		// Checked before the store, so a text of exactly buf_size bytes still fits and the next
		// pair fails instead of being cut off silently.
		if (len >= buf_size || len >= VRL_TLS_PSK_LEN)
			return -1;

		buf[len++] = (unsigned char)((hi << 4) | lo);
		p_hex += 2;
	}

	return len;
}

// Appends one " file F line N: text" entry for each queued OpenSSL error, oldest first, and leaves
// the queue empty, because ERR_get_error_all() removes what it returns. With an empty queue the
// text is left as it was. The three arguments describe a growable text and are updated together.
void vrl_tls_error_msg(char **error, size_t *error_alloc, size_t *error_offset)
{
	const char *file, *data;
	int line, flags;
	unsigned long code;

	while (0 != (code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)))
	{
		char err_text[256];

		ERR_error_string_n(code, err_text, sizeof(err_text));
		vrl_snprintf_alloc(error, error_alloc, error_offset, " file %s line %d: %s", VRL_NULL2EMPTY_STR(file),
				line, err_text);

		// OpenSSL attaches data of different kinds to an error; only with ERR_TXT_STRING set is it
		// a printable string that may go through %s.
		if (nullptr != data && 0 != (flags & ERR_TXT_STRING))
			vrl_snprintf_alloc(error, error_alloc, error_offset, ": %s", data);
	}
}

/* a text followed by the error queue, ": " and the last alert */
static char *error_with_queue(char *error, const char *text)
{
	size_t alloc = 0, offset = 0;

	// An existing text is continued, not replaced: the offset points at its terminator and the
	// allocated size is taken as its length plus one, so the first append has to grow it. The
	// caller must store the returned pointer, as the old one may no longer be valid.
	if (nullptr != error)
	{
		offset = strlen(error);
		alloc = offset + 1;
	}

	vrl_strcpy_alloc(&error, &alloc, &offset, text);
	vrl_tls_error_msg(&error, &alloc, &offset);
	vrl_snprintf_alloc(&error, &alloc, &offset, ": %s", info_buf);

	return error;
}

// OpenSSL calls this at many points of a connection; alerts alone are kept, and a later alert
// overwrites an earlier one. It has no way to return a text to the function that runs the
// operation, so it leaves it in info_buf, where error_with_queue() and vrl_tls_close() pick it up.
static void vrl_openssl_info_cb(const SSL *ssl, int where, int ret)
{
	(void)ssl;

	if (0 != (where & SSL_CB_ALERT))
	{
		const char *handshake, *direction, *rw;

		handshake = (0 != (where & SSL_CB_EXIT) ? " handshake" : "");

		if (0 != (where & SSL_ST_CONNECT))
			direction = " connect";
		else if (0 != (where & SSL_ST_ACCEPT))
			direction = " accept";
		else
			direction = "";

		if (0 != (where & SSL_CB_READ))
			rw = " read";
		else if (0 != (where & SSL_CB_WRITE))
			rw = " write";
		else
			rw = "";

		// Each optional part brings its own leading space, so missing parts leave no gap. A fatal
		// alert received outside a flagged connect or accept state reads: TLS read fatal alert
		// "unknown CA". The value in ret carries both the level and the description of the alert.
		vrl_snprintf(info_buf, sizeof(info_buf), "TLS%s%s%s %s alert \"%s\"", handshake, direction, rw,
				SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret));
	}
}

/* issuer and subject in RFC 2253 form, bytes above 0x7F kept as they are */
static int vrl_get_issuer_subject(X509 *cert, char *issuer, size_t issuer_size, char *subject,
		size_t subject_size)
{
	const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
	// Both names belong to the certificate and are not freed here. The three arrays run in
	// parallel, index 0 for the issuer and 1 for the subject, so one loop body serves both.
	X509_NAME *names[2] = {X509_get_issuer_name(cert), X509_get_subject_name(cert)};
	char *out[2] = {issuer, subject};
	size_t out_size[2] = {issuer_size, subject_size};

	for (int i = 0; i < 2; i++)
	{
		BIO *bio;
		char *data;
		long len;

		// A fresh memory BIO is made in each round, and each way out after this point frees it. If
		// the subject fails, the issuer has already been written, so the output is meaningful only
		// after SUCCEED.
		if (nullptr == names[i] || nullptr == (bio = BIO_new(BIO_s_mem())))
			return FAIL;

		if (0 > X509_NAME_print_ex(bio, names[i], 0, flags))
		{
			BIO_free(bio);
			return FAIL;
		}

		len = BIO_get_mem_data(bio, &data);

		if (0 > len)
		{
			BIO_free(bio);
			return FAIL;
		}

		// Gives an empty string when the name has no text, since the copy below is skipped for a
		// length of 0.
		vrl_strlcpy(out[i], "", out_size[i]);

		if (0 < len)
		{
			// The BIO's data has no terminator, so the length decides what is copied, with one
			// byte kept for the zero. With a size of 5 and a name of 8 bytes, n is 4 and the name
			// is cut. The copy has to come before BIO_free(), as data points into the BIO.
			size_t n = (size_t)len < out_size[i] - 1 ? (size_t)len : out_size[i] - 1;

			memcpy(out[i], data, n);
			out[i][n] = '\0';
		}

		BIO_free(bio);
	}

	return SUCCEED;
}

int vrl_tls_get_attr_cert(const vrl_socket_t *s, vrl_tls_conn_attr_t *attr)
{
	X509 *peer_cert;

	// The get0 form adds no reference, so the certificate is not freed here and stays valid only
	// as long as the session holds it. A session without a peer certificate, such as a PSK one,
	// gives FAIL.
	if (nullptr == s->tls_ctx || nullptr == (peer_cert = SSL_get0_peer_certificate(s->tls_ctx)))
		return FAIL;

	return vrl_get_issuer_subject(peer_cert, attr->issuer, sizeof(attr->issuer), attr->subject,
			sizeof(attr->subject));
}

int vrl_tls_get_attr_psk(const vrl_socket_t *s, vrl_tls_conn_attr_t *attr)
{
	const char *identity;

	// The identity text is owned by the OpenSSL session, which vrl_tls_close() releases; it has to
	// be used while the connection is still open.
	if (nullptr == s->tls_ctx || nullptr == (identity = SSL_get_psk_identity(s->tls_ctx)))
		return FAIL;

	attr->psk_identity = identity;
	attr->psk_identity_len = strlen(identity);

	return SUCCEED;
}

// Relies on connection_type as set by vrl_tls_connect() or vrl_tls_accept(), and fills just the
// fields of that type. An unencrypted connection has no peer attributes and gives FAIL.
int vrl_tls_get_attr(const vrl_socket_t *s, vrl_tls_conn_attr_t *attr)
{
	switch (s->connection_type)
	{
		case VRL_TLS_CONN_CERT:
			return vrl_tls_get_attr_cert(s, attr);
		case VRL_TLS_CONN_PSK:
			return vrl_tls_get_attr_psk(s, attr);
		default:
			return FAIL;
	}
}

/******************************************************************************
 * PSK callbacks                                                              *
 ******************************************************************************/

static unsigned int vrl_psk_client_cb(SSL *ssl, const char *hint, char *identity, unsigned int max_identity_len,
		unsigned char *psk, unsigned int max_psk_len)
{
	(void)ssl;
	(void)hint;

	// Returning 0 tells OpenSSL there is no key and makes the handshake fail. The same value is
	// used below when the identity or the key does not fit, so nothing is ever cut to size.
	if (nullptr == psk_identity_for_cb)
		return 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() requested PSK identity \"%s\"", __func__, psk_identity_for_cb);

	// The extra byte is the terminator, which OpenSSL needs to find the end of the identity: one
	// of 10 characters needs 11 bytes.
	if (max_identity_len < psk_identity_len_for_cb + 1)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "requested PSK identity \"%s\" does not fit into %u-byte buffer",
				psk_identity_for_cb, max_identity_len);
		return 0;
	}

	if (max_psk_len < psk_len_for_cb)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "PSK associated with PSK identity \"%s\" does not fit into %u-byte"
				" buffer", psk_identity_for_cb, max_psk_len);
		return 0;
	}

	memcpy(identity, psk_identity_for_cb, psk_identity_len_for_cb + 1);
	memcpy(psk, psk_for_cb, psk_len_for_cb);

	return (unsigned int)psk_len_for_cb;
}

// Runs inside SSL_accept(): looks the offered identity up through find_psk_in_cache, converts the
// hex text to binary and copies it to OpenSSL's buffer. It returns the key length in bytes, or 0
// to refuse. Log lines use the escaped identity_text, while the lookup needs the raw identity.
static unsigned int vrl_psk_server_cb(SSL *ssl, const char *identity, unsigned char *psk, unsigned int max_psk_len)
{
	unsigned char psk_hex[VRL_TLS_PSK_HEX_LEN + 1], psk_bin[VRL_TLS_PSK_LEN];
	/* the identity is the peer's text */
	char identity_text[VRL_LOG_PEER_TEXT_SIZE];
	size_t hex_len;
	int psk_len;
	unsigned int ret = 0;

	(void)ssl;

	vrl_log_peer_text(VRL_NULL2EMPTY_STR(identity), VRL_LOG_PEER_TEXT_MAX, identity_text, sizeof(identity_text));
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() requested PSK identity \"%s\"", __func__, identity_text);

	if (nullptr == find_psk_in_cache || nullptr == identity)
		return 0;

	if (0 == (hex_len = find_psk_in_cache((const unsigned char *)identity, psk_hex, sizeof(psk_hex))))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() cannot find requested PSK identity \"%s\"", __func__,
				identity_text);
		return 0;
	}

	// Ends the text where the lookup says it ends, since vrl_psk_hex2bin() stops only at a zero or
	// a bad digit. The limit keeps the write inside the array when the reported length is as large
	// as the buffer or larger.
	psk_hex[hex_len < sizeof(psk_hex) ? hex_len : sizeof(psk_hex) - 1] = '\0';

	// Covers both a malformed text (-1) and an empty one (0); a key of zero bytes is not accepted.
	if (0 >= (psk_len = vrl_psk_hex2bin(psk_hex, psk_bin, sizeof(psk_bin))))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot convert PSK to binary form for PSK identity \"%s\"",
				identity_text);
		goto out;
	}

	if ((unsigned int)psk_len > max_psk_len)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "PSK associated with PSK identity \"%s\" does not fit into %u-byte"
				" buffer", identity_text, max_psk_len);
		goto out;
	}

	memcpy(psk, psk_bin, (size_t)psk_len);
	ret = (unsigned int)psk_len;
out:
	// Once the lookup has found a key, each path leaves through here, so neither the hex nor the
	// binary copy stays behind on the stack.
	vrl_guaranteed_memset(psk_hex, 0, sizeof(psk_hex));
	vrl_guaranteed_memset(psk_bin, 0, sizeof(psk_bin));

	return ret;
}

// Forgets the key, its length and the borrowed identity pointer together. The pointer refers to
// the argument of a vrl_tls_connect() call, so it must not outlive that call.
static void clear_client_psk(void)
{
	vrl_guaranteed_memset(psk_for_cb, 0, sizeof(psk_for_cb));
	psk_len_for_cb = 0;
	psk_identity_for_cb = nullptr;
	psk_identity_len_for_cb = 0;
}

/******************************************************************************
 * start-up                                                                   *
 ******************************************************************************/

[[noreturn]] static void tls_fatal(const char *message)
{
	vorlan_log(VRL_LOG_LEVEL_CRIT, "%s", message);
	vrl_tls_free();
	exit(EXIT_FAILURE);
}

// Despite the integer type, SUCCEED here means that the value is blank: "" and " " followed by a
// tab both give SUCCEED, while " a" gives FAIL. The caller must pass a non-null text.
static int parameter_is_empty(const char *value)
{
	for (; '\0' != *value; value++)
	{
		if (0 == isspace((unsigned char)*value))
			return FAIL;
	}

	return SUCCEED;
}

// Checks the file parameters against each other before any file is opened; a null value means the
// parameter is not set. A certificate needs a key and a CA file, with the CRL file optional, and
// without a certificate none of the other three may be set. The first violation ends the process,
// so one problem is reported per start.
void vrl_tls_validate_config(void)
{
	const struct
	{
		const char *name;
		const char *value;
	}
	params[] = {
		{"TLSCAFile", CONFIG_TLS_CA_FILE},
		{"TLSCRLFile", CONFIG_TLS_CRL_FILE},
		{"TLSCertFile", CONFIG_TLS_CERT_FILE},
		{"TLSKeyFile", CONFIG_TLS_KEY_FILE}
	};
	char message[MAX_STRING_LEN];

	for (const auto &p : params)
	{
		if (nullptr != p.value && SUCCEED == parameter_is_empty(p.value))
		{
			vrl_snprintf(message, sizeof(message), "configuration parameter \"%s\" is defined but empty", p.name);
			tls_fatal(message);
		}
	}

	if (nullptr != CONFIG_TLS_CERT_FILE)
	{
		const char *missing = nullptr;

		// When both are missing, the key file is the one named.
		if (nullptr == CONFIG_TLS_KEY_FILE)
			missing = "TLSKeyFile";
		else if (nullptr == CONFIG_TLS_CA_FILE)
			missing = "TLSCAFile";

		if (nullptr != missing)
		{
			vrl_snprintf(message, sizeof(message), "parameter \"%s\" is defined, but \"%s\" is not defined",
					"TLSCertFile", missing);
			tls_fatal(message);
		}

		// With a certificate present its companions have been checked, and the table below applies
		// only to a configuration without one. There, a lone TLSCRLFile ends with: parameter
		// "TLSCRLFile" is defined, but "TLSCertFile" is not defined.
		return;
	}

	const struct
	{
		const char *name;
		const char *value;
	}
	dependants[] = {
		{"TLSKeyFile", CONFIG_TLS_KEY_FILE},
		{"TLSCAFile", CONFIG_TLS_CA_FILE},
		{"TLSCRLFile", CONFIG_TLS_CRL_FILE}
	};

	for (const auto &p : dependants)
	{
		if (nullptr != p.value)
		{
			vrl_snprintf(message, sizeof(message), "parameter \"%s\" is defined, but \"%s\" is not defined",
					p.name, "TLSCertFile");
			tls_fatal(message);
		}
	}
}

void vrl_tls_init_parent(void)
{
}

/* a start-up failure whose message ends in a colon carries the error queue */
[[noreturn]] static void init_fail(const char *fmt, ...) VRL_PRINTF(1, 2);

static void init_fail(const char *fmt, ...)
{
	char message[MAX_STRING_LEN], *error = nullptr;
	size_t alloc = 0, offset = 0;
	va_list args;

	va_start(args, fmt);
	vrl_vsnprintf(message, sizeof(message), fmt, args);
	va_end(args);

	vrl_strcpy_alloc(&error, &alloc, &offset, message);

	// After the copy, offset is the length of the message, so offset - 1 is its last character;
	// the test for 0 keeps an empty message from indexing before the array. "cannot load private
	// key from file "x":" gets the queue appended, "cannot initialize PRNG" does not.
	if (0 != offset && ':' == message[offset - 1])
		vrl_tls_error_msg(&error, &alloc, &offset);

	vorlan_log(VRL_LOG_LEVEL_CRIT, "%s", error);
	vrl_free(error);
	vrl_tls_free();
	exit(EXIT_FAILURE);
}

static SSL_CTX *new_tls12_context(void)
{
	SSL_CTX *ctx;

	if (nullptr == (ctx = SSL_CTX_new(TLS_method())))
		return nullptr;

	/* exactly TLS 1.2 for both roles; no TLS 1.3 suites to offer either */
	if (1 != SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
			1 != SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) ||
			1 != SSL_CTX_set_ciphersuites(ctx, ""))
	{
		// A partly configured context is never handed out: if one limit cannot be set, the caller
		// sees null as if the creation had failed, with the reason still in the error queue for
		// init_fail().
		SSL_CTX_free(ctx);
		return nullptr;
	}

	return ctx;
}

// With AUTO_RETRY a blocking read goes on past records that carry no application data instead of
// returning early. Tickets and the session cache are both off, so no session is resumed and each
// connection goes through a full handshake with its certificate or PSK check. Clearing
// SSL_OP_LEGACY_SERVER_CONNECT makes a client refuse servers without secure renegotiation.
static void set_common_settings(SSL_CTX *ctx)
{
	SSL_CTX_set_info_callback(ctx, vrl_openssl_info_cb);
	SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
	SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
	SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
	SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
}

/* ECDHE on prime256v1 with a fresh key for every handshake; FAIL leaves ECDHE out */
static int vrl_set_ecdhe_parameters(SSL_CTX *ctx, const char *log_name)
{
	const char *msg = "Perfect Forward Secrecy ECDHE ciphersuites will not be available for";
	int nid;
	long res;

	if (NID_undef == (nid = OBJ_sn2nid(SN_X9_62_prime256v1)))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s() EC_KEY_new_by_curve_name() failed. %s %s", __func__, msg,
				log_name);
		return FAIL;
	}

	SSL_CTX_set_options(ctx, SSL_OP_SINGLE_ECDH_USE);

	if (1 != (res = SSL_CTX_set1_groups(ctx, &nid, 1)))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s() SSL_CTX_set_tmp_ecdh() returned %ld. %s %s", __func__, res, msg,
				log_name);
		// The failure is tolerated, so its queue entries are dropped; otherwise they would turn up
		// in the text of a later, unrelated init_fail().
		ERR_clear_error();
		return FAIL;
	}

	return SUCCEED;
}

static void vrl_log_ciphersuites(const char *function_name, const char *title, SSL_CTX *ctx)
{
	STACK_OF(SSL_CIPHER) *ciphers;
	std::string list;

	// Leaves before the list is built when the line would not be logged. Each name is added with a
	// space in front, which is why the format has none after its colon.
	if (!VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
		return;

	if (nullptr != (ciphers = SSL_CTX_get_ciphers(ctx)))
	{
		for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++)
		{
			list += ' ';
			list += SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() %s ciphersuites:%s", function_name, title, list.c_str());
}

// Loads the CRL file into the context's certificate store and returns how many were read; any
// failure ends the process through init_fail(), so callers need no check. The number argument
// serves only to tell the two calls apart in messages.
static int load_crl(SSL_CTX *ctx, int number)
{
	X509_STORE *store = SSL_CTX_get_cert_store(ctx);
	X509_LOOKUP *lookup;
	int count;

	if (nullptr == store || nullptr == (lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file())))
	{
		init_fail("X509_STORE_add_lookup() #%d failed when loading CRL(s) from file \"%s\":", number,
				CONFIG_TLS_CRL_FILE);
	}

	if (0 >= (count = X509_load_crl_file(lookup, CONFIG_TLS_CRL_FILE, X509_FILETYPE_PEM)))
		init_fail("cannot load CRL(s) from file \"%s\":", CONFIG_TLS_CRL_FILE);

	// CRL_CHECK alone covers the peer's own certificate; CRL_CHECK_ALL extends it to the whole
	// chain. Verification then also fails for an issuer in the chain whose CRL is not in the file.
	if (1 != X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL))
	{
		init_fail("X509_STORE_set_flags() #%d failed when loading CRL(s) from file \"%s\":", number,
				CONFIG_TLS_CRL_FILE);
	}

	return count;
}

// Builds the contexts in a fixed order: library and random generator, empty contexts, CA and CRL
// files, certificate and key, then options and cipher lists. Each hard failure ends the process
// through init_fail(), so a return means that all contexts the configuration calls for are ready.
// vrl_tls_connect() and vrl_tls_accept() depend on it having run in the same process.
void vrl_tls_init_child(void)
{
	sigset_t mask, orig_mask;
	int have_ecdhe;
	const char *ciphers;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __func__);

	/* the contexts are either complete or the process ends: no SIGTERM half way */
	sigemptyset(&mask);
	sigaddset(&mask, SIGTERM);
	sigprocmask(SIG_BLOCK, &mask, &orig_mask);

	if (1 != OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr))
		init_fail("cannot initialize OpenSSL library:");

	init_done = 1;
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "OpenSSL library (version %s) initialized", OpenSSL_version(OPENSSL_VERSION));

	if (1 != RAND_status())
		init_fail("cannot initialize PRNG");

	/* a second start-up in one process replaces the contexts */
	SSL_CTX_free(ctx_cert);
	SSL_CTX_free(ctx_psk);
	SSL_CTX_free(ctx_all);
	// Set to null at once, because a failure below calls vrl_tls_free(), which would otherwise
	// free the old contexts a second time.
	ctx_cert = ctx_psk = ctx_all = nullptr;

	if (nullptr != CONFIG_TLS_CERT_FILE && nullptr == (ctx_cert = new_tls12_context()))
		init_fail("cannot initialize TLS method:");

	if (nullptr == (ctx_psk = new_tls12_context()))
		init_fail("cannot initialize TLS method:");

	if (nullptr != ctx_cert && nullptr == (ctx_all = new_tls12_context()))
		init_fail("cannot initialize TLS method:");

	if (nullptr != CONFIG_TLS_CA_FILE && nullptr != ctx_cert)
	{
		if (1 != SSL_CTX_load_verify_locations(ctx_cert, CONFIG_TLS_CA_FILE, nullptr) ||
				1 != SSL_CTX_load_verify_locations(ctx_all, CONFIG_TLS_CA_FILE, nullptr))
		{
			init_fail("cannot load CA certificate(s) from file \"%s\":", CONFIG_TLS_CA_FILE);
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() loaded CA certificate(s) from file \"%s\"", __func__,
				CONFIG_TLS_CA_FILE);

		// A listener thereby demands a certificate from its client and breaks off the handshake
		// when none comes or it does not verify; for a connecting client the peer's certificate
		// has to verify as well. PSK suites exchange no certificates, so the setting on ctx_all
		// does not hinder them.
		SSL_CTX_set_verify(ctx_cert, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
		SSL_CTX_set_verify(ctx_all, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
	}

	if (nullptr != CONFIG_TLS_CRL_FILE && nullptr != ctx_cert)
	{
		int count_cert = load_crl(ctx_cert, 1), count_all = load_crl(ctx_all, 2);

		// Both contexts read the same file, one after the other. Different counts mean that it
		// changed in between, and the two would then judge the same peer by different lists.
		if (count_cert != count_all)
		{
			init_fail("number of CRL(s) loaded from file \"%s\" does not match: %d and %d", CONFIG_TLS_CRL_FILE,
					count_cert, count_all);
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() loaded %d CRL(s) from file \"%s\"", __func__, count_cert,
				CONFIG_TLS_CRL_FILE);
	}

	if (nullptr != ctx_cert)
	{
		if (1 != SSL_CTX_use_certificate_chain_file(ctx_cert, CONFIG_TLS_CERT_FILE) ||
				1 != SSL_CTX_use_certificate_chain_file(ctx_all, CONFIG_TLS_CERT_FILE))
		{
			init_fail("cannot load certificate(s) from file \"%s\":", CONFIG_TLS_CERT_FILE);
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() loaded certificate(s) from file \"%s\"", __func__,
				CONFIG_TLS_CERT_FILE);

		if (nullptr != CONFIG_TLS_KEY_FILE)
		{
			if (1 != SSL_CTX_use_PrivateKey_file(ctx_cert, CONFIG_TLS_KEY_FILE, SSL_FILETYPE_PEM) ||
					1 != SSL_CTX_use_PrivateKey_file(ctx_all, CONFIG_TLS_KEY_FILE, SSL_FILETYPE_PEM))
			{
				init_fail("cannot load private key from file \"%s\":", CONFIG_TLS_KEY_FILE);
			}

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() loaded private key from file \"%s\"", __func__,
					CONFIG_TLS_KEY_FILE);

			if (1 != SSL_CTX_check_private_key(ctx_cert))
				init_fail("certificate and private key do not match:");
		}

		set_common_settings(ctx_cert);
		have_ecdhe = vrl_set_ecdhe_parameters(ctx_cert, LOG_NAME_CERT);
		// Without ECDHE the start-up goes on with the plain RSA suites, so losing that group costs
		// forward secrecy but not the certificate connections.
		ciphers = (SUCCEED == have_ecdhe ? VRL_CIPHERS_CERT_ECDHE VRL_CIPHERS_CERT : VRL_CIPHERS_CERT);

		if (1 != SSL_CTX_set_cipher_list(ctx_cert, ciphers))
			init_fail("cannot set list of certificate ciphersuites:");

		vrl_log_ciphersuites(__func__, "certificate", ctx_cert);
	}

	// ctx_psk gets both callbacks since it serves connecting and accepting. ctx_all further down
	// gets the server one alone, because vrl_tls_connect() does not use that context.
	set_common_settings(ctx_psk);
	SSL_CTX_set_psk_client_callback(ctx_psk, vrl_psk_client_cb);
	SSL_CTX_set_psk_server_callback(ctx_psk, vrl_psk_server_cb);

	if (1 != SSL_CTX_set_cipher_list(ctx_psk, VRL_CIPHERS_PSK))
		init_fail("cannot set list of PSK ciphersuites:");

	vrl_log_ciphersuites(__func__, "PSK", ctx_psk);

	if (nullptr != ctx_all)
	{
		set_common_settings(ctx_all);
		SSL_CTX_set_psk_server_callback(ctx_all, vrl_psk_server_cb);
		have_ecdhe = vrl_set_ecdhe_parameters(ctx_all, LOG_NAME_ALL);
		ciphers = (SUCCEED == have_ecdhe ? VRL_CIPHERS_CERT_ECDHE VRL_CIPHERS_CERT ":" VRL_CIPHERS_PSK :
				VRL_CIPHERS_CERT ":" VRL_CIPHERS_PSK);

		if (1 != SSL_CTX_set_cipher_list(ctx_all, ciphers))
			init_fail("cannot set list of all ciphersuites:");

		vrl_log_ciphersuites(__func__, "certificate and PSK", ctx_all);
	}

	// A SIGTERM that arrived during the start-up was held pending and is delivered here, when the
	// contexts are complete.
	sigprocmask(SIG_SETMASK, &orig_mask, nullptr);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __func__);
}

/******************************************************************************
 * handshakes                                                                 *
 ******************************************************************************/

static char *verify_prefix(SSL *ssl, char *error)
{
	// OpenSSL reports X509_V_OK also when no certificate was looked at, so for a handshake that
	// failed for another reason the error text stays unchanged.
	long verify_result = SSL_get_verify_result(ssl);

	if (X509_V_OK != verify_result)
		error = vrl_strdcatf(error, "%s: ", X509_verify_cert_error_string(verify_result));

	return error;
}

/* the peer certificate's names against the required ones; FAIL with a heap text */
static int check_peer_names(vrl_socket_t *s, const char *issuer, const char *subject, char **error)
{
	char peer_issuer[VRL_TLS_ISSUER_LEN + 1], peer_subject[VRL_TLS_SUBJECT_LEN + 1];
	X509 *peer_cert;
	int issuer_differs, subject_differs;

	// A null or empty required name matches any peer, but the certificate itself must exist even
	// when both are left out. With both null the function serves to log the peer's names.
	if (nullptr == (peer_cert = SSL_get0_peer_certificate(s->tls_ctx)))
	{
		*error = vrl_strdup(*error, "no peer certificate");
		return FAIL;
	}

	if (SUCCEED != vrl_get_issuer_subject(peer_cert, peer_issuer, sizeof(peer_issuer), peer_subject,
			sizeof(peer_subject)))
	{
		*error = vrl_strdup(*error, "cannot obtain issuer and subject of peer certificate");
		return FAIL;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "peer certificate issuer:\"%s\" subject:\"%s\"", peer_issuer, peer_subject);

	// An exact, case-sensitive comparison with the RFC 2253 text from vrl_get_issuer_subject(), so
	// a required name must have the same order and spacing as that text.
	issuer_differs = (nullptr != issuer && '\0' != *issuer && 0 != strcmp(issuer, peer_issuer));
	subject_differs = (nullptr != subject && '\0' != *subject && 0 != strcmp(subject, peer_subject));

	if (!issuer_differs && !subject_differs)
		return SUCCEED;

	if (issuer_differs)
		*error = vrl_strdcatf(*error, "issuer: peer: \"%s\", required: \"%s\"", peer_issuer, issuer);

	// Joins the two parts when both differ, giving for example: issuer: peer: "CN=B", required:
	// "CN=A", subject: peer: "CN=D", required: "CN=C".
	if (issuer_differs && subject_differs)
		*error = vrl_strdcat(*error, ", ");

	if (subject_differs)
		*error = vrl_strdcatf(*error, "subject: peer: \"%s\", required: \"%s\"", peer_subject, subject);

	return FAIL;
}

// Runs the client handshake on the already connected s->socket. For a certificate connection
// tls_arg1 and tls_arg2 are the required issuer and subject, for PSK the identity and the key in
// hex. On FAIL *error holds a heap text and s->tls_ctx is null. It must also be null on entry,
// since exits taken before SSL_new() reach the same cleanup, which frees whatever it finds there.
int vrl_tls_connect(vrl_socket_t *s, char **error, unsigned int tls_connect, const char *tls_arg1,
		const char *tls_arg2)
{
	int ret = FAIL, res;

	if (VRL_TLS_CONN_CERT == tls_connect)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s(): issuer:\"%s\" subject:\"%s\"", __func__,
				VRL_NULL2EMPTY_STR(tls_arg1), VRL_NULL2EMPTY_STR(tls_arg2));

		if (nullptr == ctx_cert)
		{
			*error = vrl_strdup(*error, "cannot connect with TLS and certificate: no valid certificate loaded");
			goto out;
		}

		s->tls_ctx = SSL_new(ctx_cert);
	}
	else if (VRL_TLS_CONN_PSK == tls_connect)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s(): psk_identity:\"%s\"", __func__, VRL_NULL2EMPTY_STR(tls_arg1));

		if (nullptr == ctx_psk)
		{
			*error = vrl_strdup(*error, "cannot connect with TLS and PSK: no valid PSK loaded");
			goto out;
		}

		s->tls_ctx = SSL_new(ctx_psk);
	}
	else
	{
		THIS_SHOULD_NEVER_HAPPEN;
		*error = vrl_strdup(*error, "invalid connection parameters");
		goto out;
	}

	if (nullptr == s->tls_ctx)
	{
		*error = error_with_queue(*error, "cannot create connection context:");
		goto out;
	}

	if (VRL_TLS_CONN_PSK == tls_connect)
	{
		int psk_len;

		// The key is converted straight into the buffer the callback reads. An empty key is
		// refused like a malformed one.
		if (nullptr == tls_arg2 || 0 >= (psk_len = vrl_psk_hex2bin((const unsigned char *)tls_arg2, psk_for_cb,
				sizeof(psk_for_cb))))
		{
			*error = vrl_strdup(*error, "invalid PSK");
			goto out;
		}

		// Only the pointer is kept, not a copy. That holds because SSL_connect() calls the
		// callback during this call and clear_client_psk() drops the pointer on the way out.
		psk_identity_for_cb = VRL_NULL2EMPTY_STR(tls_arg1);
		psk_identity_len_for_cb = strlen(psk_identity_for_cb);
		psk_len_for_cb = (size_t)psk_len;
	}

	if (1 != SSL_set_fd(s->tls_ctx, s->socket))
	{
		*error = vrl_strdup(*error, "cannot set socket for TLS context");
		goto out;
	}

	// SSL_get_error() also looks at the thread's error queue, so an entry left from earlier work
	// could make this handshake's result look like a protocol failure. The old alert text would
	// mislead in the same way.
	info_buf[0] = '\0';
	ERR_clear_error();

	if (1 != (res = SSL_connect(s->tls_ctx)))
	{
		// errno is saved first, because the calls that follow may change it before the I/O error
		// text is made.
		int err = errno, error_code = SSL_get_error(s->tls_ctx, res);

		// Tested before the error code, since a call interrupted by the alarm would otherwise be
		// reported as some I/O error.
		if (1 == vrl_timed_out)
		{
			*error = vrl_strdup(*error, "SSL_connect() timed out");
			goto out;
		}

		if (VRL_TLS_CONN_CERT == tls_connect)
			*error = verify_prefix(s->tls_ctx, *error);

		switch (error_code)
		{
			case SSL_ERROR_SSL:
				*error = error_with_queue(*error, "SSL_connect() returned SSL_ERROR_SSL:");
				break;
			case SSL_ERROR_SYSCALL:
				// Order matters: queued errors say most, then a result of 0 means the peer closed
				// the connection, and errno is consulted only for -1.
				if (0 != ERR_peek_error())
					*error = error_with_queue(*error, "SSL_connect() returned SSL_ERROR_SYSCALL:");
				else if (0 == res)
					*error = vrl_strdcat(*error, "connection closed by peer");
				else if (-1 == res)
					*error = vrl_strdcatf(*error, "SSL_connect() I/O error: %s", vrl_strerror(err));
				else
					*error = vrl_strdcatf(*error, "SSL_connect() returned undocumented code %d", res);
				break;
			case SSL_ERROR_ZERO_RETURN:
				*error = vrl_strdcat(*error, "TLS connection has been closed during handshake");
				break;
			default:
			{
				/* also a failed handshake whose error code says "no error": never a success */
				char text[64];

				vrl_snprintf(text, sizeof(text), "SSL_connect() returned error code %d", error_code);
				*error = error_with_queue(*error, text);
				break;
			}
		}

		goto out;
	}

	if (VRL_TLS_CONN_CERT == tls_connect)
	{
		// The handshake can complete although verification had a complaint, for instance when the
		// context was not told to insist on it, so the result is checked again before the
		// connection counts as established.
		long verify_result = SSL_get_verify_result(s->tls_ctx);

		if (X509_V_OK != verify_result)
		{
			*error = vrl_strdup(*error, X509_verify_cert_error_string(verify_result));
			vrl_tls_close(s);
			goto out;
		}

		// At debug level this also runs with no required names, so that the peer's names get into
		// the log.
		if ((nullptr != tls_arg1 && '\0' != *tls_arg1) || (nullptr != tls_arg2 && '\0' != *tls_arg2) ||
				VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
		{
			if (SUCCEED != check_peer_names(s, tls_arg1, tls_arg2, error))
			{
				// The handshake is complete at this point, so the peer gets a proper shutdown.
				// vrl_tls_close() also sets s->tls_ctx to null, which keeps the cleanup below from
				// freeing it again.
				vrl_tls_close(s);
				goto out;
			}
		}
	}

	s->connection_type = tls_connect;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():SUCCEED (established %s %s)", __func__,
			SSL_get_version(s->tls_ctx), SSL_get_cipher(s->tls_ctx));

	ret = SUCCEED;
out:
	/* the PSK is needed only during the handshake */
	if (VRL_TLS_CONN_PSK == tls_connect)
		clear_client_psk();

	if (SUCCEED != ret)
	{
		if (nullptr != s->tls_ctx)
		{
			SSL_free(s->tls_ctx);
			s->tls_ctx = nullptr;
		}

		ERR_clear_error();

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s error:'%s'", __func__, vrl_result_string(ret),
				VRL_NULL2EMPTY_STR(*error));
	}

	return ret;
}

// Runs the server handshake on an accepted socket. tls_accept is a mask of the permitted types and
// picks the context; which type was in fact used is known only afterwards, from the cipher. As in
// vrl_tls_connect(), s->tls_ctx must be null on entry and is null again after FAIL.
int vrl_tls_accept(vrl_socket_t *s, char **error, unsigned int tls_accept)
{
	SSL_CTX *ctx;
	const char *cipher_name;
	int ret = FAIL, res;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __func__);

	if ((VRL_TLS_CONN_CERT | VRL_TLS_CONN_PSK) == (tls_accept & (VRL_TLS_CONN_CERT | VRL_TLS_CONN_PSK)))
	{
		// When both types are permitted but no certificate is loaded, ctx_all is null and the
		// listener falls back to accepting PSK alone.
		if (nullptr == (ctx = (nullptr != ctx_all ? ctx_all : ctx_psk)))
		{
			*error = vrl_strdup(*error, "not ready for PSK-based incoming connection: PSK not loaded");
			goto out;
		}
	}
	else if (0 != (tls_accept & VRL_TLS_CONN_CERT))
	{
		if (nullptr == (ctx = ctx_cert))
		{
			*error = vrl_strdup(*error, "not ready for certificate-based incoming connection: certificate not "
					"loaded");
			goto out;
		}
	}
	else if (0 != (tls_accept & VRL_TLS_CONN_PSK))
	{
		if (nullptr == (ctx = ctx_psk))
		{
			*error = vrl_strdup(*error, "not ready for PSK-based incoming connection: PSK not loaded");
			goto out;
		}
	}
	else
	{
		THIS_SHOULD_NEVER_HAPPEN;
		*error = vrl_strdup(*error, "invalid connection parameters");
		goto out;
	}

	if (nullptr == (s->tls_ctx = SSL_new(ctx)))
	{
		*error = error_with_queue(*error, "cannot create context to accept connection:");
		goto out;
	}

	if (1 != SSL_set_fd(s->tls_ctx, s->socket))
	{
		*error = vrl_strdup(*error, "cannot set socket for TLS context");
		goto out;
	}

	info_buf[0] = '\0';
	ERR_clear_error();

	if (1 != (res = SSL_accept(s->tls_ctx)))
	{
		int error_code = SSL_get_error(s->tls_ctx, res);

		if (1 == vrl_timed_out)
		{
			*error = vrl_strdup(*error, "SSL_accept() timed out");
			goto out;
		}

		*error = verify_prefix(s->tls_ctx, *error);

		// A result of 0 is a handshake that was shut down in an orderly way, while a negative one
		// is a failure whose code is worth printing. Both texts carry the queue and the last
		// alert.
		if (0 != res)
		{
			char text[64];

			vrl_snprintf(text, sizeof(text), "TLS handshake returned error code %d:", error_code);
			*error = error_with_queue(*error, text);
		}
		else
			*error = error_with_queue(*error, "TLS connection has been closed during handshake:");

		goto out;
	}

	cipher_name = SSL_get_cipher(s->tls_ctx);

	if (0 == strcmp(cipher_name, "NONE") || 0 == strcmp(cipher_name, "(NONE)"))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		*error = vrl_strdup(*error, "TLS session without a cipher");
		vrl_tls_close(s);
		goto out;
	}

	// ctx_all can settle on either kind, and the cipher name tells which: "PSK-AES128-CBC-SHA"
	// starts with the prefix, while a name such as "ECDHE-RSA-AES128-GCM-SHA256" does not and so
	// belongs to a certificate session. PSK sessions skip the certificate checks below.
	if (0 == strncmp(cipher_name, "PSK-", 4))
		s->connection_type = VRL_TLS_CONN_PSK;
	else
	{
		long verify_result = SSL_get_verify_result(s->tls_ctx);

		s->connection_type = VRL_TLS_CONN_CERT;

		if (X509_V_OK != verify_result)
		{
			*error = vrl_strdup(*error, X509_verify_cert_error_string(verify_result));
			vrl_tls_close(s);
			goto out;
		}

		if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG) && SUCCEED != check_peer_names(s, nullptr, nullptr, error))
		{
			vrl_tls_close(s);
			goto out;
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():SUCCEED (established %s %s)", __func__,
			SSL_get_version(s->tls_ctx), cipher_name);

	ret = SUCCEED;
out:
	if (SUCCEED != ret)
	{
		if (nullptr != s->tls_ctx)
		{
			SSL_free(s->tls_ctx);
			s->tls_ctx = nullptr;
		}

		ERR_clear_error();

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s error:'%s'", __func__, vrl_result_string(ret),
				VRL_NULL2EMPTY_STR(*error));
	}

	return ret;
}

// Ends the TLS session but leaves the socket open. Without a session, or when called a second
// time, it does nothing, because s->tls_ctx is set to null at the end.
void vrl_tls_close(vrl_socket_t *s)
{
	int res;

	if (nullptr == s->tls_ctx)
		return;

	// A result of 0 means that our close notification was sent and the peer's has not arrived;
	// this is accepted without waiting for it. Only a negative result is logged, and the session
	// is freed in either case.
	if (0 > (res = SSL_shutdown(s->tls_ctx)))
	{
		int error_code = SSL_get_error(s->tls_ctx, res);

		ERR_clear_error();
		vorlan_log(VRL_LOG_LEVEL_WARNING, "SSL_shutdown() with %s returned error code %d: %s", s->peer,
				error_code, info_buf);
	}

	SSL_free(s->tls_ctx);
	s->tls_ctx = nullptr;
}

/******************************************************************************
 * reading and writing                                                        *
 ******************************************************************************/

/* the text of a failed session read or write, carrying the alert of that operation */
static void set_io_error(vrl_socket_t *s, int res, const char *op, const char *timed_out_text,
		const char *closed_text)
{
	// Taken before anything else, because the code depends on the error queue and errno as the
	// failed call left them. Each exit leaves the queue empty, the last one because
	// error_with_queue() drains it.
	int error_code = SSL_get_error(s->tls_ctx, res);
	char *error = nullptr, text[64];

	if (1 == vrl_timed_out)
	{
		vrl_set_socket_strerror("%s", timed_out_text);
		ERR_clear_error();
		return;
	}

	if (0 == res && SSL_ERROR_ZERO_RETURN == error_code)
	{
		vrl_set_socket_strerror("%s", closed_text);
		ERR_clear_error();
		return;
	}

	vrl_snprintf(text, sizeof(text), "TLS %s returned error code %d:", op, error_code);
	error = error_with_queue(error, text);
	vrl_set_socket_strerror("%s", error);
	vrl_free(error);
}

// Writes through the session, or straight to the socket when there is none, and returns the number
// of bytes accepted or -1 with the socket error text set. The number may be smaller than len, so a
// caller with more to send has to continue from there.
ssize_t vrl_tls_write(vrl_socket_t *s, const char *buf, size_t len)
{
	int res;

	/* the alarm fired between two calls: the exchange is over, nothing may block again */
	if (1 == vrl_timed_out)
	{
		vrl_set_socket_strerror("%s", nullptr == s->tls_ctx ? "VRL_TCP_WRITE() failed: timed out" :
				"SSL_write() timed out");
		return -1;
	}

	if (nullptr == s->tls_ctx)
	{
		ssize_t n;

		/* MSG_NOSIGNAL: a peer gone away is a failed write, not a signal */
		if (-1 == (n = send(s->socket, buf, len, MSG_NOSIGNAL)))
		{
			// send() works on sockets only; for another kind of descriptor, such as a pipe, the
			// plain write() takes over. After any other error n is still -1 and errno still
			// belongs to send().
			if (ENOTSOCK == errno)
				n = write(s->socket, buf, len);

			if (-1 == n)
			{
				vrl_set_socket_strerror("VRL_TCP_WRITE() failed: %s", vrl_strerror(errno));
				return -1;
			}
		}

		return n;
	}

	info_buf[0] = '\0';
	ERR_clear_error();

	// SSL_write() takes an int, so a larger length is cut to the maximum: of 3000000000 bytes,
	// 2147483647 are offered in this call.
	if (0 < (res = SSL_write(s->tls_ctx, buf, (int)(len > INT32_MAX ? INT32_MAX : len))))
		return res;

	set_io_error(s, res, "write", "SSL_write() timed out", "connection closed during write");

	return -1;
}

// Reads up to len bytes, through the session if there is one, and returns their number, 0 at the
// end of the peer's data, or -1 with the socket error text set. The 0 means the same with and
// without TLS, so callers need not tell them apart.
ssize_t vrl_tls_read(vrl_socket_t *s, char *buf, size_t len)
{
	int res;

	/* the alarm fired between two calls: the exchange is over, nothing may block again */
	if (1 == vrl_timed_out)
	{
		vrl_set_socket_strerror("%s", nullptr == s->tls_ctx ? "VRL_TCP_READ() failed: timed out" :
				"SSL_read() timed out");
		return -1;
	}

	if (nullptr == s->tls_ctx)
	{
		ssize_t n;

		if (-1 == (n = read(s->socket, buf, len)))
		{
			vrl_set_socket_strerror("VRL_TCP_READ() failed: %s", vrl_strerror(errno));
			return -1;
		}

		return n;
	}

	info_buf[0] = '\0';
	ERR_clear_error();

	if (0 < (res = SSL_read(s->tls_ctx, buf, (int)(len > INT32_MAX ? INT32_MAX : len))))
		return res;

	/* the peer ended its session cleanly: the end of its data, as a plain close is (an
	 * agent's answer, read until the agent closes, ends so) */
	if (0 == res && SSL_ERROR_ZERO_RETURN == SSL_get_error(s->tls_ctx, res))
	{
		ERR_clear_error();
		return 0;
	}

	set_io_error(s, res, "read", "SSL_read() timed out", "connection closed during read");

	return -1;
}

/******************************************************************************
 * freeing                                                                    *
 ******************************************************************************/

void vrl_tls_free_on_signal(void)
{
	/* only a memory fill: safe inside a signal handler */
	vrl_guaranteed_memset(psk_for_cb, 0, sizeof(psk_for_cb));
	// With a length of 0 the client callback has no key to offer. The contexts are left alone
	// here, since freeing them would work on the heap, which a signal handler must not do.
	psk_len_for_cb = 0;
}

void vrl_tls_library_deinit(void)
{
	/* the current library releases its random generator and error strings at exit itself */
	if (1 == init_done)
		init_done = 0;
}

// Can be called more than once, and before any context was built: SSL_CTX_free() accepts null and
// the pointers are reset afterwards. A session still open holds its own reference to its context,
// so that context lasts until the session is freed.
void vrl_tls_free(void)
{
	SSL_CTX_free(ctx_cert);
	SSL_CTX_free(ctx_psk);
	SSL_CTX_free(ctx_all);
	ctx_cert = ctx_psk = ctx_all = nullptr;

	clear_client_psk();

	vrl_tls_library_deinit();
}
