// The Ez Texting medium: the message is cut by the service's counting rules and posted
// with the account's credentials to the sending interface over verified HTTPS; the
// number the service answers tells success or why not.  Called by execute_action.
#include "events/eztexting.h"
#include "common/common.h"
#include "common/values.h"
#include "common/settings.h"

#include <curl/curl.h>

#include <string>

#define EZ_TEXTING_VALID_CHARS "~=+\\/@#%.,:;!?()-_$&" /* also " \t\r\n" and alphanumeric */
// These are looked up only for a character already found in EZ_TEXTING_VALID_CHARS, so an entry
// here has to stand in that set too; otherwise it would become "?" and count 1.
#define EZ_TEXTING_DOUBLE_CHARS "~=+\\/@#%"			/* these characters count twice */
// Seconds for the whole transfer, connecting included.
#define EZ_TEXTING_TIMEOUT 15
// The limits are in counted units, not bytes: 80 "@" signs already fill 160.
#define EZ_TEXTING_LENGTH_USA 160
#define EZ_TEXTING_LENGTH_CANADA 136

/* the service's answer; one request at a time in a process */
static char *ez_answer = nullptr;
// Both go back to 0 whenever the buffer is released, since vrl_strncpy_alloc appends by them.
static size_t ez_answer_alloc = 0, ez_answer_offset = 0;

// libcurl may deliver the body in several pieces, so each one is appended. The data has no
// terminator; its length is size * nmemb.
static size_t WRITEFUNCTION2(void *ptr, size_t size, size_t nmemb, void *userdata)
{
	size_t r_size = size * nmemb;

	(void)userdata;

	if (nullptr == ez_answer)
	{
		// Room for the piece and its terminator, but at least 64 bytes: a 2-byte answer gets 64, a
		// 100-byte piece gets 101.
		ez_answer_alloc = (64 > r_size + 1 ? 64 : r_size + 1);
		ez_answer = (char *)vrl_malloc(nullptr, ez_answer_alloc);
		ez_answer_offset = 0;
		*ez_answer = '\0';
	}

	vrl_strncpy_alloc(&ez_answer, &ez_answer_alloc, &ez_answer_offset, (const char *)ptr, r_size);

	// Any number other than the bytes offered would make libcurl abort the transfer.
	return r_size;
}

// Drops the headers but reports them as taken, so the transfer goes on and ez_answer holds the
// body alone.
static size_t HEADERFUNCTION2(void *ptr, size_t size, size_t nmemb, void *userdata)
{
	(void)ptr;
	(void)userdata;

	return size * nmemb;
}

// Walks the text once, gives each character a size of 1 or 2 and stops at the limit, so the count
// and not the string length decides the cut. With a limit of 5, "ab", CR LF, "cd" counts 1, 1, 2,
// 1 and keeps everything but the "d".
char *ez_texting_prepare_message(const char *message, int max_message_len)
{
	char *text;
	std::string out;
	int len = 0;

	// Non-ASCII characters are replaced first, so that the loop can go byte by byte without
	// cutting one in half.
	if (nullptr == (text = vrl_replace_utf8(message)))
		return nullptr;

	for (const char *p = text; '\0' != *p && len < max_message_len; p++)
	{
		char c = *p;
		int size = 1;
		bool pair = false;

		if ('\r' == c)
		{
			/* a carriage return with its line feed is one line break of 2 */
			size = 2;
			pair = ('\n' == p[1]);
		}
		else if ('\n' == c)
			size = (p == text ? 1 : 2);
		else if ('\t' == c)
			c = ' ';
		else if (0 != isalnum((unsigned char)c) || ' ' == c)
			;
		else if (nullptr != strchr(EZ_TEXTING_VALID_CHARS, c))
			size = (nullptr != strchr(EZ_TEXTING_DOUBLE_CHARS, c) ? 2 : 1);
		else
			c = '?';

		/* a character that would push the count over the limit is dropped */
		if (len + size > max_message_len)
			break;

		out.push_back(c);

		// The line feed is copied together with its carriage return and stepped over; left to the
		// next round it would count another 2.
		if (pair)
			out.push_back(*++p);

		len += size;
	}

	vrl_free(text);

	return vrl_strdup(nullptr, out.c_str());
}

/* the text of the answer codes; null for a number the service does not define */
static const char *ez_texting_answer_text(int code)
{
	// The success code 1 is not listed because send_ez_texting tests it first. Null makes the
	// caller quote the raw answer instead.
	switch (code)
	{
		case -1:
			return "Invalid user and/or password or API is not allowed";
		case -2:
			return "Credit limit reached";
		case -5:
			return "Locally opted out phone number";
		case -7:
			return "Message too long or contains invalid characters";
		case -10:
			return "Unknown error (please contact Ez Texting)";
		case -104:
			return "Globally opted out phone number";
		case -106:
			return "Incorrectly formatted phone number";
		default:
			return nullptr;
	}
}

/* one option set, or its number and libcurl's text in error */
#define EZ_SETOPT(opt, value)                                                                          \
	do                                                                                             \
	{                                                                                              \
		if (CURLE_OK != (err = curl_easy_setopt(easy_handle, opt, value)))                       \
		{                                                                                      \
			vrl_snprintf(error, max_error_len, "Could not set cURL option %d: [%s]", (int)(opt), \
					curl_easy_strerror(err));                                             \
			goto clean;                                                                    \
		}                                                                                      \
	} while (0)

// Every failure writes its reason to error and jumps to clean with ret still FAIL; ret becomes
// SUCCEED only when the service answers 1.
int send_ez_texting(const char *username, const char *password, const char *sendto, const char *message,
		const char *limit_code, char *error, size_t max_error_len)
{
	const char *__function_name = "send_ez_texting";
	int ret = FAIL, max_message_len;
	// All start as null because clean is reached from many points and must be able to tell what
	// was allocated.
	char *sendto_digits = nullptr, *message_ascii = nullptr, *username_esc = nullptr, *password_esc = nullptr,
			*sendto_esc = nullptr, *message_esc = nullptr, *postfields = nullptr;
	// Declared before the first goto, since C++ forbids a jump that skips an initialisation in the
	// same scope.
	std::string url;
	CURL *easy_handle = nullptr;
	CURLcode err;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() sendto:'%s' message:'%s'", __function_name, sendto, message);

	*error = '\0';
	// Start without an answer, or WRITEFUNCTION2 would append to an old one.
	vrl_free(ez_answer);
	ez_answer_alloc = ez_answer_offset = 0;

	// The code is compared as text, so "01" or an empty string is refused.
	if (0 == strcmp(limit_code, "0"))
		max_message_len = EZ_TEXTING_LENGTH_USA;
	else if (0 == strcmp(limit_code, "1"))
		max_message_len = EZ_TEXTING_LENGTH_CANADA;
	else
	{
		THIS_SHOULD_NEVER_HAPPEN;
		vrl_snprintf(error, max_error_len, "Could not determine proper length limit: [%s]", limit_code);
		goto clean;
	}

	if (nullptr == (message_ascii = ez_texting_prepare_message(message, max_message_len)))
	{
		vrl_snprintf(error, max_error_len, "Could not replace UTF-8 characters: [%s]", message);
		goto clean;
	}

	// The handle is needed already for the escaping below, not only for the request.
	if (nullptr == (easy_handle = curl_easy_init()))
	{
		vrl_strlcpy(error, "Could not initialize cURL", max_error_len);
		goto clean;
	}

	// The characters are removed from a copy, as sendto belongs to the caller: "(12) 34-56"
	// becomes "123456".
	sendto_digits = vrl_strdup(nullptr, sendto);
	vrl_remove_chars(sendto_digits, "() -");

	// Escaping keeps "&", "=" and "+" inside a value from being read as form syntax: "a&b" is sent
	// as "a%26b".
	if (nullptr == (username_esc = curl_easy_escape(easy_handle, username, (int)strlen(username))) ||
			nullptr == (password_esc = curl_easy_escape(easy_handle, password, (int)strlen(password))) ||
			nullptr == (sendto_esc = curl_easy_escape(easy_handle, sendto_digits, (int)strlen(sendto_digits))) ||
			nullptr == (message_esc = curl_easy_escape(easy_handle, message_ascii, (int)strlen(message_ascii))))
	{
		vrl_strlcpy(error, "Could not URL encode POST fields", max_error_len);
		goto clean;
	}

	postfields = vrl_dsprintf(nullptr, "user=%s&pass=%s&phonenumber=%s&subject=&message=%s", username_esc,
			password_esc, sendto_esc, message_esc);

	url = std::string("https://") + VRL_NULL2EMPTY_STR(CONFIG_EZ_TEXTING_HOST) + EZ_TEXTING_API_PATH;

	EZ_SETOPT(CURLOPT_USERAGENT, "Vorlan " VORLAN_VERSION);
	EZ_SETOPT(CURLOPT_FOLLOWLOCATION, 1L);
	/* the body carries the account's password: a redirect may lead to HTTPS only */
	EZ_SETOPT(CURLOPT_PROTOCOLS_STR, "https");
	EZ_SETOPT(CURLOPT_REDIR_PROTOCOLS_STR, "https");
	EZ_SETOPT(CURLOPT_WRITEFUNCTION, WRITEFUNCTION2);
	EZ_SETOPT(CURLOPT_HEADERFUNCTION, HEADERFUNCTION2);
	// The first option checks the certificate chain, the second that the certificate names the
	// host; one does not replace the other.
	EZ_SETOPT(CURLOPT_SSL_VERIFYPEER, 1L);
	EZ_SETOPT(CURLOPT_SSL_VERIFYHOST, 2L);

	if (nullptr != CONFIG_SSL_CA_LOCATION)
		EZ_SETOPT(CURLOPT_CAPATH, CONFIG_SSL_CA_LOCATION);

	// libcurl keeps this pointer without copying the text, so postfields must live until
	// curl_easy_perform returns.
	EZ_SETOPT(CURLOPT_POSTFIELDS, postfields);
	EZ_SETOPT(CURLOPT_POST, 1L);
	EZ_SETOPT(CURLOPT_URL, url.c_str());
	// The cast matters: curl_easy_setopt is variadic and reads a long here.
	EZ_SETOPT(CURLOPT_TIMEOUT, (long)EZ_TEXTING_TIMEOUT);
	/* the process alarm is ours: libcurl must not take SIGALRM for its name look-ups */
	EZ_SETOPT(CURLOPT_NOSIGNAL, 1L);

	if (nullptr != CONFIG_SOURCE_IP)
		EZ_SETOPT(CURLOPT_INTERFACE, CONFIG_SOURCE_IP);

	// This reports transfer failures only. An HTTP error status does not fail the call, so the
	// number in the body has to decide.
	if (CURLE_OK != (err = curl_easy_perform(easy_handle)))
	{
		vrl_snprintf(error, max_error_len, "Error doing curl_easy_perform(): [%s]", curl_easy_strerror(err));
		goto clean;
	}

	// With an empty body the write callback may never have stored anything, so ez_answer can still
	// be null here.
	if (nullptr != ez_answer && SUCCEED == is_int_prefix(ez_answer))
	{
		// For example, 1 is success, -2 gives the credit limit text, and -3 has no text and is
		// reported as an unknown value.
		int code = atoi(ez_answer);
		const char *text;

		if (1 == code)
			ret = SUCCEED;
		else if (nullptr != (text = ez_texting_answer_text(code)))
			vrl_strlcpy(error, text, max_error_len);
		else
			vrl_snprintf(error, max_error_len, "Unknown return value: [%s]", ez_answer);
	}
	else
		vrl_snprintf(error, max_error_len, "Did not receive a proper response: [%s]", VRL_NULL2STR(ez_answer));
clean:
	vrl_free(message_ascii);
	vrl_free(sendto_digits);
	vrl_free(postfields);

	// Strings made by curl_easy_escape go back through curl_free, not through vrl_free like our
	// own.
	if (nullptr != username_esc)
		curl_free(username_esc);
	if (nullptr != password_esc)
		curl_free(password_esc);
	if (nullptr != sendto_esc)
		curl_free(sendto_esc);
	if (nullptr != message_esc)
		curl_free(message_esc);
	if (nullptr != easy_handle)
		curl_easy_cleanup(easy_handle);

	// Freed last, as the error texts above quote it.
	vrl_free(ez_answer);
	ez_answer_alloc = ez_answer_offset = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
