// The built-in agent-style handlers of the metric registry and their table.  They are the
// same metrics an agent offers: local time, commands, web pages, files, TCP ports, users
// and the active-only log keys (the DNS queries are in net_dns.cpp).  Simple checks may
// only reach module keys and discovery only service keys, so in the server these rows
// only hold their keys; they are kept short and bounded all the same.
#include "collect/sysinfo_common.h"
#include "collect/collect_local.h"
#include "collect/netservice.h"
#include "common/comms.h"
#include "common/common.h"
#include "common/execute.h"
#include "common/md5.h"
#include "common/values.h"
#include "common/vrlregexp.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Handlers that turn a parsed item key into one check result. process() in the registry finds the
// row, calls its handler with the request and an initialised result, and the handler checks its
// parameters before it touches a command, a socket or a file. It then either stores a value and
// returns SYSINFO_SUCCEED, or stores a message and returns SYSINFO_FAIL. The shared helpers store
// the message themselves, so a handler only has to return when one of them fails. No state is kept
// here between calls, and CONFIG_TIMEOUT limits waited-for commands, connections and file reads.
#define WEB_PAGE_MAX_LEN 65535
// Limits the whole page that web.page.regexp searches, not one line of it. It can be larger than
// WEB_PAGE_MAX_LEN because only the matched text ends up in the result.
#define WEB_PAGE_REGEXP_LINE_MAX 1048575
// The cast keeps this a size_t, which std::min() needs next to its other size_t argument. The
// limit is inclusive: a file of exactly 65536 bytes is still accepted.
#define FILE_CONTENTS_MAX ((size_t)65536)

/******************************************************************************
 * commands                                                                   *
 ******************************************************************************/

int EXECUTE_STR(const char *command, vrl_result_t *result)
{
	// The output starts as null because the failure path hands it to vrl_free() whatever
	// vrl_execute() did with it.
	char *output = nullptr, error[MAX_STRING_LEN];

	if (SUCCEED != vrl_execute(command, &output, error, sizeof(error), CONFIG_TIMEOUT))
	{
		// The error text lives on the stack, so the result gets a heap copy.
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
		vrl_free(output);
		return SYSINFO_FAIL;
	}

	// Command output usually ends in a newline; "3\n" becomes "3" here, before execute_number()
	// asks for it as a number.
	vrl_rtrim(output, " \t\r\n");
	// The buffer itself goes into the result without a copy, so it must not be freed here.
	SET_TEXT_RESULT(result, output);

	return SYSINFO_SUCCEED;
}

/* the command's output converted to one representation only */
static int execute_number(const char *command, vrl_result_t *result, int type_bit, const char *what,
		const char *message)
{
	void *value;

	if (SYSINFO_SUCCEED != EXECUTE_STR(command, result))
		return SYSINFO_FAIL;

	// EXECUTE_STR() left the output as text; this call yields it in the requested type, or null
	// when the text does not convert.
	if (nullptr == (value = get_result_value_by_type(result, type_bit)))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "Remote command [%s] result is not %s", command, what);
		// The command's text is dropped first, so the failed result carries the message alone.
		free_result(result);
		SET_MSG_RESULT(result, vrl_strdup(nullptr, message));
		return SYSINFO_FAIL;
	}

	// A type other than VRL_RESULT_DBL is read as a uint64_t, so a new caller with a third type
	// needs its own branch.
	if (VRL_RESULT_DBL == type_bit)
	{
		// The number is copied out before free_result(), because the pointer was obtained from the
		// result that is about to be freed. Freeing first and setting afterwards leaves the number
		// without the original text beside it.
		double dbl = *(double *)value;

		free_result(result);
		SET_DBL_RESULT(result, dbl);
	}
	else
	{
		uint64_t ui64 = *(uint64_t *)value;

		free_result(result);
		SET_UI64_RESULT(result, ui64);
	}

	return SYSINFO_SUCCEED;
}

int EXECUTE_DBL(const char *command, vrl_result_t *result)
{
	return execute_number(command, result, VRL_RESULT_DBL, "double", "Invalid result. Double is expected.");
}

int EXECUTE_INT(const char *command, vrl_result_t *result)
{
	return execute_number(command, result, VRL_RESULT_UINT64, "unsigned integer",
			"Invalid result. Unsigned integer is expected.");
}

// process() has already run user_parameter_request(), which replaces the key's own parameters with
// a single one, the finished command line. Hence exactly one parameter is expected here, however
// many the item key had.
int EXECUTE_USER_PARAMETER(vrl_request_t *request, vrl_result_t *result)
{
	if (1 != request->nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Too many parameters."));
		return SYSINFO_FAIL;
	}

	return EXECUTE_STR(VRL_NULL2EMPTY_STR(get_rparam(request, 0)), result);
}

// An absent, empty or "wait" mode runs the command to its end and stores its output as text;
// "nowait" only starts it. While remote commands are off, process() turns this key away before the
// lookup unless the caller passes VRL_PROCESS_FLAG_LOCAL.
static int SYSTEM_RUN(vrl_request_t *request, vrl_result_t *result)
{
	const char *command = get_rparam(request, 0), *mode = get_rparam(request, 1);

	if (2 < request->nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Too many parameters."));
		return SYSINFO_FAIL;
	}

	if (nullptr == command || '\0' == *command)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid first parameter."));
		return SYSINFO_FAIL;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "Executing command '%s'", command);

	if (nullptr == mode || '\0' == *mode || 0 == strcmp(mode, "wait"))
		return EXECUTE_STR(command, result);

	if (0 != strcmp(mode, "nowait"))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid second parameter."));
		return SYSINFO_FAIL;
	}

	if (SUCCEED != vrl_execute_nowait(command))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Cannot execute command."));
		return SYSINFO_FAIL;
	}

	// The 1 says only that vrl_execute_nowait() succeeded; neither the output nor the exit code of
	// the command is reported.
	SET_UI64_RESULT(result, 1);

	return SYSINFO_SUCCEED;
}

// The request can be ignored because the table row lacks VRL_METRIC_FLAG_PARAMS, so process()
// refuses parameters before calling. The count is of lines printed by who, one per login session:
// a user logged in twice counts as two.
static int SYSTEM_USERS_NUM(vrl_request_t *request, vrl_result_t *result)
{
	(void)request;

	return EXECUTE_INT("who | wc -l", result);
}

static int SYSTEM_LOCALTIME(vrl_request_t *request, vrl_result_t *result)
{
	const char *type = get_rparam(request, 0);

	if (1 < request->nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Too many parameters."));
		return SYSINFO_FAIL;
	}

	if (nullptr == type || '\0' == *type || 0 == strcmp(type, "utc"))
	{
		// Seconds since the Unix epoch, which do not depend on the time zone.
		SET_UI64_RESULT(result, time(nullptr));
		return SYSINFO_SUCCEED;
	}

	if (0 == strcmp(type, "local"))
	{
		struct timespec ts;
		struct tm tm;
		long offset;

		// One reading supplies both the seconds and the milliseconds, so the two parts cannot come
		// from different seconds.
		clock_gettime(CLOCK_REALTIME, &ts);
		localtime_r(&ts.tv_sec, &tm);
		offset = tm.tm_gmtoff;

		// The sign is printed apart from the digits, which use the absolute offset; otherwise an
		// offset of -1800 would lose its sign in the zero hours. An offset of -12600 gives '-',
		// 12600 / 3600 = 3 and 12600 % 3600 / 60 = 30, so "-03:30". A tv_nsec of 45000000 prints
		// as ".045".
		SET_STR_RESULT(result, vrl_dsprintf(nullptr, "%04d-%02d-%02d,%02d:%02d:%02d.%03d,%c%02d:%02d",
				tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
				(int)(ts.tv_nsec / 1000000), 0 > offset ? '-' : '+', (int)(labs(offset) / 3600),
				(int)(labs(offset) % 3600 / 60)));
		return SYSINFO_SUCCEED;
	}

	SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid first parameter."));

	return SYSINFO_FAIL;
}

// Having rows for these keys makes process() answer with this specific message instead of
// "Unsupported item key."
static int ONLY_ACTIVE(vrl_request_t *request, vrl_result_t *result)
{
	(void)request;

	SET_MSG_RESULT(result, vrl_strdup(nullptr, "Accessible only as active check."));

	return SYSINFO_FAIL;
}

/******************************************************************************
 * web pages                                                                  *
 ******************************************************************************/

/* the parameter count and the first parameter (the file, or the host of a web key) of
 * a key that needs one; FAIL with the message */
static int file_param(vrl_request_t *request, int max_params, const char **filename, vrl_result_t *result)
{
	if (max_params < request->nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Too many parameters."));
		return FAIL;
	}

	// The pointer is assigned before it is tested, so after FAIL it may be null or point to an
	// empty string and must not be used.
	if (nullptr == (*filename = get_rparam(request, 0)) || '\0' == **filename)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid first parameter."));
		return FAIL;
	}

	return SUCCEED;
}

/* host, path and port of a web key; FAIL with the message in result */
static int web_page_params(vrl_request_t *request, int max_params, const char **host, const char **path,
		unsigned short *port, vrl_result_t *result)
{
	// Reading the third parameter before the count is checked is harmless, as get_rparam() gives
	// null for an absent one.
	const char *port_str = get_rparam(request, 2);

	if (SUCCEED != file_param(request, max_params, host, result))
		return FAIL;

	*path = VRL_NULL2EMPTY_STR(get_rparam(request, 1));

	// An absent or empty port means 80. The path is optional too and is given without its leading
	// slash, which get_http_page() adds: "index.html" is requested as "/index.html".
	if (nullptr == port_str || '\0' == *port_str)
		*port = 80;
	else if (SUCCEED != is_ushort(port_str, port))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid third parameter."));
		return FAIL;
	}

	return SUCCEED;
}

/* the whole response, at most max_len bytes of it; FAIL when the request failed */
static int get_http_page(const char *host, const char *path, unsigned short port, std::string &page, size_t max_len)
{
	vrl_socket_t s;
	int ret;

	if (SUCCEED == (ret = vrl_tcp_connect(&s, CONFIG_SOURCE_IP, host, port, CONFIG_TIMEOUT,
			VRL_TLS_CONN_UNENCRYPTED, nullptr, nullptr)))
	{
		// The reply is read until the peer closes, and HTTP/1.1 connections stay open by default,
		// so "Connection: close" is what lets the read end before the timeout. An empty path
		// requests "/".
		std::string request = std::string("GET /") + path + " HTTP/1.1\r\nHost: " + host +
				"\r\nConnection: close\r\n\r\n";

		if (SUCCEED == (ret = vrl_tcp_send_ext(&s, request.c_str(), request.size(), 0, 0)))
		{
			// The page holds the status line and the headers as well as the body, since nothing
			// strips them. It is copied before vrl_tcp_close() and cut at max_len; on a failure it
			// stays as the caller passed it.
			if (FAIL != vrl_tcp_recv_ext(&s, VRL_RECV_UNTIL_CLOSE, 0))
				page.assign(s.buffer, std::min((size_t)s.read_bytes, max_len));
			else
				ret = FAIL;
		}

		// Reached whether or not the sending and receiving worked, but only for a socket that did
		// connect.
		vrl_tcp_close(&s);
	}

	if (FAIL == ret)
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "HTTP get error: %s", vrl_socket_strerror());

	return ret;
}

// Only bad parameters make this check fail. The return value of get_http_page() is not looked at,
// so a failed request leaves the page empty and gives an empty text as the value.
static int WEB_PAGE_GET(vrl_request_t *request, vrl_result_t *result)
{
	const char *host, *path;
	unsigned short port;
	std::string page;

	if (SUCCEED != web_page_params(request, 3, &host, &path, &port, result))
		return SYSINFO_FAIL;

	get_http_page(host, path, port, page, WEB_PAGE_MAX_LEN);

	while (!page.empty() && ('\r' == page.back() || '\n' == page.back()))
		page.pop_back();

	SET_TEXT_RESULT(result, vrl_strdup(nullptr, page.c_str()));

	return SYSINFO_SUCCEED;
}

static int WEB_PAGE_PERF(vrl_request_t *request, vrl_result_t *result)
{
	const char *host, *path;
	unsigned short port;
	std::string page;
	double start;

	if (SUCCEED != web_page_params(request, 3, &host, &path, &port, result))
		return SYSINFO_FAIL;

	// The measured time spans connecting, sending, receiving until the peer closes and closing the
	// socket. A failed request is stored as 0.0 and still counts as a successful check, so
	// triggers can test for zero.
	start = vrl_time();

	if (SUCCEED == get_http_page(host, path, port, page, WEB_PAGE_MAX_LEN))
		SET_DBL_RESULT(result, vrl_time() - start);
	else
		SET_DBL_RESULT(result, 0.0);

	return SYSINFO_SUCCEED;
}

static int WEB_PAGE_REGEXP(vrl_request_t *request, vrl_result_t *result)
{
	const char *host, *path, *regexp, *length_str, *output;
	unsigned short port;
	unsigned int length;
	std::string page, value;

	// The regular expression is the fourth parameter and is required. With this test done first,
	// the count test inside file_param() cannot fail for this key.
	if (4 > request->nparam || 6 < request->nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid number of parameters."));
		return SYSINFO_FAIL;
	}

	if (SUCCEED != web_page_params(request, 6, &host, &path, &port, result))
		return SYSINFO_FAIL;

	regexp = VRL_NULL2EMPTY_STR(get_rparam(request, 3));

	if (nullptr != (length_str = get_rparam(request, 4)) && '\0' != *length_str &&
			SUCCEED != is_uint_range(length_str, &length, 0, 2147483646))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid fifth parameter."));
		return SYSINFO_FAIL;
	}

	// An absent or empty sixth parameter becomes a backslash and a zero here, whereas
	// vfs.file.regexp passes an empty one on as it is.
	if (nullptr == (output = get_rparam(request, 5)) || '\0' == *output)
		output = "\\0";

	if (SUCCEED == get_http_page(host, path, port, page, WEB_PAGE_REGEXP_LINE_MAX))
	{
		// Lines are tried in order, headers included, and the first match wins. For "a\nb" the
		// first pass takes "a" and moves to offset 2, the second takes "b", finds no newline and
		// stops. A page that ends in a newline ends the loop through the size test, without an
		// extra empty line.
		for (size_t from = 0; from < page.size();)
		{
			size_t nl = page.find('\n', from);
			// Only the newline is cut off; the '\r' that ends an HTTP header line stays in the
			// text being matched.
			std::string line = page.substr(from, std::string::npos == nl ? std::string::npos : nl - from);
			char *match;

			if (nullptr != (match = vrl_regexp_sub(line.c_str(), regexp, output)))
			{
				value = match;
				vrl_free(match);
				break;
			}

			if (std::string::npos == nl)
				break;

			from = nl + 1;
		}
	}

	// No match and a failed request both come out as an empty string with a successful check.
	SET_STR_RESULT(result, vrl_strdup(nullptr, value.c_str()));

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * files                                                                      *
 ******************************************************************************/

static int file_stat(const char *filename, struct stat *buf, vrl_result_t *result)
{
	// stat() follows symbolic links, so the handlers describe the target of a link. The message is
	// built at once, while errno still belongs to this call.
	if (0 != stat(filename, buf))
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot obtain file information: %s", vrl_strerror(errno)));
		return FAIL;
	}

	return SUCCEED;
}

static int VFS_FILE_SIZE(vrl_request_t *request, vrl_result_t *result)
{
	const char *filename;
	struct stat buf;

	// The order matters: file_stat() runs only once file_param() has supplied a usable name.
	if (SUCCEED != file_param(request, 1, &filename, result) || SUCCEED != file_stat(filename, &buf, result))
		return SYSINFO_FAIL;

	SET_UI64_RESULT(result, buf.st_size);

	return SYSINFO_SUCCEED;
}

static int VFS_FILE_TIME(vrl_request_t *request, vrl_result_t *result)
{
	const char *filename, *mode = get_rparam(request, 1);
	struct stat buf;

	// The mode is judged after the file, so a missing file with a wrong mode reports the file
	// problem.
	if (SUCCEED != file_param(request, 2, &filename, result) || SUCCEED != file_stat(filename, &buf, result))
		return SYSINFO_FAIL;

	if (nullptr == mode || '\0' == *mode || 0 == strcmp(mode, "modify"))
		SET_UI64_RESULT(result, buf.st_mtime);
	else if (0 == strcmp(mode, "access"))
		SET_UI64_RESULT(result, buf.st_atime);
	else if (0 == strcmp(mode, "change"))
		SET_UI64_RESULT(result, buf.st_ctime);
	else
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid second parameter."));
		return SYSINFO_FAIL;
	}

	return SYSINFO_SUCCEED;
}

// A file that cannot be examined is the value 0 here, not a failed check. Only regular files
// count: a directory gives 0, a link to a regular file gives 1.
static int VFS_FILE_EXISTS(vrl_request_t *request, vrl_result_t *result)
{
	const char *filename;
	struct stat buf;

	if (SUCCEED != file_param(request, 1, &filename, result))
		return SYSINFO_FAIL;

	SET_UI64_RESULT(result, 0 == stat(filename, &buf) && S_ISREG(buf.st_mode) ? 1 : 0);

	return SYSINFO_SUCCEED;
}

/* the lines of a file, each converted to UTF-8 from the encoding; FAIL with the message */
static int file_lines(const char *filename, const char *encoding, std::vector<std::string> &lines,
		vrl_result_t *result)
{
	FILE *f;
	// Null and zero make getline() allocate the buffer, which it then reuses and enlarges from
	// line to line. It is freed once on either way out of the loop.
	char *line = nullptr;
	size_t alloc = 0;
	ssize_t len;
	double start = vrl_time();

	if (nullptr == (f = fopen(filename, "r")))
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot open file: %s", vrl_strerror(errno)));
		return FAIL;
	}

	while (-1 != (len = getline(&line, &alloc, f)))
	{
		char *utf8 = convert_to_utf8(line, (size_t)len, encoding);

		// The vector keeps its own copy, so the converted text is freed right away. The line's
		// newline is still in it; a caller that does not want it has to trim.
		lines.emplace_back(utf8);
		vrl_free(utf8);

		// The whole file is read before any line is matched, even for a narrow line range, so the
		// time limit applies to its full length.
		if (CONFIG_TIMEOUT < vrl_time() - start)
		{
			free(line);
			fclose(f);
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Timeout while processing item."));
			return FAIL;
		}
	}

	free(line);
	fclose(f);

	return SUCCEED;
}

/* reads the whole file through the consumer; FAIL with the message */
template <typename F> static int file_read_all(const char *filename, vrl_result_t *result, F consume)
{
	// The consumer gets the file in order, in pieces of at most this size. It may have been called
	// several times before a FAIL, so whatever it gathered must then be discarded, as the callers
	// here do by returning.
	unsigned char chunk[16 * VRL_KIBIBYTE];
	size_t n;
	FILE *f;
	double start = vrl_time();

	if (nullptr == (f = fopen(filename, "r")))
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot open file: %s", vrl_strerror(errno)));
		return FAIL;
	}

	while (0 < (n = fread(chunk, 1, sizeof(chunk), f)))
	{
		consume(chunk, n);

		if (CONFIG_TIMEOUT < vrl_time() - start)
		{
			fclose(f);
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Timeout while processing item."));
			return FAIL;
		}
	}

	// fread() gives 0 both at the end and on an error, and only ferror() tells them apart. A
	// directory, for one, can be opened for reading on Linux but fails here.
	if (0 != ferror(f))
	{
		fclose(f);
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Cannot read from file."));
		return FAIL;
	}

	fclose(f);

	return SUCCEED;
}

static int VFS_FILE_CONTENTS(vrl_request_t *request, vrl_result_t *result)
{
	const char *filename, *encoding = VRL_NULL2EMPTY_STR(get_rparam(request, 1));
	struct stat buf;
	std::string contents;
	char *utf8;

	if (SUCCEED != file_param(request, 2, &filename, result) || SUCCEED != file_stat(filename, &buf, result))
		return SYSINFO_FAIL;

	// The reported size can be lower than what is read, as with files under /proc that report 0,
	// so the consumer below applies the limit again.
	if (FILE_CONTENTS_MAX < (size_t)buf.st_size)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "File is too large for this check."));
		return SYSINFO_FAIL;
	}

	/* a file that grows while it is read is cut at the limit */
	if (SUCCEED != file_read_all(filename, result, [&](const unsigned char *data, size_t n) {
			// Four full chunks of 16384 bytes reach 65536 exactly; later ones add nothing, though
			// the file is still read on to its end or the timeout.
			if (contents.size() < FILE_CONTENTS_MAX)
				contents.append((const char *)data, std::min(n, FILE_CONTENTS_MAX - contents.size()));
		}))
	{
		return SYSINFO_FAIL;
	}

	// Conversion waits for the complete contents, so a character split between two chunks is still
	// converted whole. The converted buffer passes to the result and is not freed here.
	utf8 = convert_to_utf8(contents.data(), contents.size(), encoding);
	vrl_rtrim(utf8, "\r\n");
	SET_TEXT_RESULT(result, utf8);

	return SYSINFO_SUCCEED;
}

/* the start and end line parameters (counted from 1); FAIL with the message */
static int file_line_range(vrl_request_t *request, unsigned int *start, unsigned int *end, const char *order_message,
		vrl_result_t *result)
{
	const char *start_str = get_rparam(request, 3), *end_str = get_rparam(request, 4);

	*start = 0;
	*end = 0xFFFFFFFF;

	// The default 0 stands for no lower limit, but a 0 written in the key is refused because lines
	// count from 1. With only "10" given, the range is 10 to 4294967295.
	if (nullptr != start_str && '\0' != *start_str && (SUCCEED != is_uint32(start_str, start) || 0 == *start))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid fourth parameter."));
		return FAIL;
	}

	if (nullptr != end_str && '\0' != *end_str && (SUCCEED != is_uint32(end_str, end) || 0 == *end))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid fifth parameter."));
		return FAIL;
	}

	// Equal numbers are valid and select a single line. The text comes from the caller because the
	// two keys word this message differently.
	if (*start > *end)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, order_message));
		return FAIL;
	}

	return SUCCEED;
}

static int VFS_FILE_REGEXP(vrl_request_t *request, vrl_result_t *result)
{
	const char *filename, *regexp = VRL_NULL2EMPTY_STR(get_rparam(request, 1)), *output;
	unsigned int start, end;
	std::vector<std::string> lines;
	std::string value;

	// The chain checks the parameters before opening the file, so a bad line range is reported
	// without reading anything.
	if (SUCCEED != file_param(request, 6, &filename, result) || SUCCEED != file_line_range(request, &start, &end,
			"Start line parameter must not exceed end line.", result) ||
			SUCCEED != file_lines(filename, VRL_NULL2EMPTY_STR(get_rparam(request, 2)), lines, result))
	{
		return SYSINFO_FAIL;
	}

	output = VRL_NULL2EMPTY_STR(get_rparam(request, 5));

	for (size_t i = 0; i < lines.size(); i++)
	{
		char *match;

		// The index starts at 0 and line numbers at 1: a range of 2 to 3 selects i = 1 and i = 2.
		if (i + 1 < start || i + 1 > end)
			continue;

		// Trimming works on the characters in place and cannot change the string's size(), so the
		// text must be read through c_str() afterwards.
		vrl_rtrim(&lines[i][0], "\r\n");

		if (nullptr != (match = vrl_regexp_sub(lines[i].c_str(), regexp, output)))
		{
			value = match;
			vrl_free(match);
			break;
		}
	}

	// As with web.page.regexp, no matching line gives an empty string and a successful check.
	SET_STR_RESULT(result, vrl_strdup(nullptr, value.c_str()));

	return SYSINFO_SUCCEED;
}

static int VFS_FILE_REGMATCH(vrl_request_t *request, vrl_result_t *result)
{
	const char *filename, *regexp = VRL_NULL2EMPTY_STR(get_rparam(request, 1));
	unsigned int start, end;
	std::vector<std::string> lines;
	int found = 0;

	if (SUCCEED != file_param(request, 5, &filename, result) || SUCCEED != file_line_range(request, &start, &end,
			"Start line must not exceed end line.", result) ||
			SUCCEED != file_lines(filename, VRL_NULL2EMPTY_STR(get_rparam(request, 2)), lines, result))
	{
		return SYSINFO_FAIL;
	}

	for (size_t i = 0; i < lines.size() && 0 == found; i++)
	{
		// The line is matched as it was read, with its newline. The first hit ends the loop, and
		// the value is 1 or 0, never a count of matches.
		if (i + 1 >= start && i + 1 <= end && nullptr != vrl_regexp_match(lines[i].c_str(), regexp, nullptr))
			found = 1;
	}

	SET_UI64_RESULT(result, found);

	return SYSINFO_SUCCEED;
}

static int VFS_FILE_MD5SUM(vrl_request_t *request, vrl_result_t *result)
{
	const char *filename;
	vrl_md5_state_t state;
	vrl_md5_byte_t digest[VRL_MD5_DIGEST_SIZE];
	// Two hexadecimal digits for each digest byte and one terminating zero.
	char text[VRL_MD5_DIGEST_SIZE * 2 + 1];

	if (SUCCEED != file_param(request, 1, &filename, result))
		return SYSINFO_FAIL;

	vrl_md5_init(&state);

	if (SUCCEED != file_read_all(filename, result, [&](const unsigned char *data, size_t n) {
			// The state is captured by reference, so the digest builds up across chunks. The chunk
			// size of file_read_all() keeps n well within an int.
			vrl_md5_append(&state, data, (int)n);
		}))
	{
		return SYSINFO_FAIL;
	}

	vrl_md5_finish(&state, digest);

	// Size 3 leaves room for two digits and a zero, and each pass overwrites the zero of the
	// previous one. A second byte of 0x0a writes "0a" at text + 2.
	for (int i = 0; i < VRL_MD5_DIGEST_SIZE; i++)
		vrl_snprintf(text + i * 2, 3, "%02x", (unsigned int)digest[i]);

	SET_STR_RESULT(result, vrl_strdup(nullptr, text));

	return SYSINFO_SUCCEED;
}

/* the CRC of the POSIX cksum utility (polynomial 0x04C11DB7, most significant bit first) */
static uint32_t cksum_update(uint32_t crc, unsigned char byte)
{
	// The byte enters at the top, and each of the eight steps shifts one bit out, applying the
	// polynomial when that bit was set. From crc 0 and byte 0x01 the value is 0x01000000, after
	// seven shifts 0x80000000, and the eighth step yields 0x04C11DB7.
	crc ^= (uint32_t)byte << 24;

	for (int i = 0; i < 8; i++)
		crc = (0 != (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1);

	return crc;
}

static int VFS_FILE_CKSUM(vrl_request_t *request, vrl_result_t *result)
{
	const char *filename;
	uint32_t crc = 0;
	uint64_t length = 0;

	if (SUCCEED != file_param(request, 1, &filename, result))
		return SYSINFO_FAIL;

	if (SUCCEED != file_read_all(filename, result, [&](const unsigned char *data, size_t n) {
			for (size_t i = 0; i < n; i++)
				crc = cksum_update(crc, data[i]);
			// Counting the bytes actually read, instead of asking stat(), keeps the length in step
			// with the data that went into the CRC.
			length += n;
		}))
	{
		return SYSINFO_FAIL;
	}

	/* the length follows the data, least significant byte first, without zero bytes */
	for (uint64_t len = length; 0 != len; len >>= 8)
		crc = cksum_update(crc, (unsigned char)(len & 0xFF));

	// A length of 300 (0x012C) has fed in 0x2C and then 0x01. An empty file feeds in nothing, so
	// its crc stays 0 and the complement gives 4294967295, which cksum prints for it too.
	SET_UI64_RESULT(result, ~crc);

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * TCP ports                                                                  *
 ******************************************************************************/

static int NET_TCP_PORT(vrl_request_t *request, vrl_result_t *result)
{
	const char *ip = get_rparam(request, 0), *port_str = get_rparam(request, 1);
	unsigned short port;
	int value_int;

	if (2 < request->nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Too many parameters."));
		return SYSINFO_FAIL;
	}

	// The port is required, while an absent or empty address means the local host.
	if (nullptr == port_str || SUCCEED != is_ushort(port_str, &port))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid second parameter."));
		return SYSINFO_FAIL;
	}

	if (nullptr == ip || '\0' == *ip)
		ip = "127.0.0.1";

	// The answer arrives through value_int and the return value is not used, so a connection that
	// cannot be made does not turn into a failed check here.
	tcp_expect(ip, port, CONFIG_TIMEOUT, nullptr, nullptr, nullptr, &value_int);
	SET_UI64_RESULT(result, value_int);

	return SYSINFO_SUCCEED;
}

/******************************************************************************
 * the table                                                                  *
 ******************************************************************************/

#define DNS_TEST_PARAM ",example.com"

// init_metrics() copies the rows in this order up to the one with a null key, and exits the
// process if a key is already registered, so each key must be unique. A row without
// VRL_METRIC_FLAG_PARAMS makes process() refuse parameters. The last column is the sample that
// test_parameters() puts in brackets: ",80" is run as net.tcp.port[,80], whose empty address falls
// back to 127.0.0.1. The net.tcp.dns keys share the handlers of the net.dns keys.
const vrl_metric_t parameters_common[] = {
	{"system.localtime", VRL_METRIC_FLAG_PARAMS, SYSTEM_LOCALTIME, "utc"},
	{"system.run", VRL_METRIC_FLAG_PARAMS, SYSTEM_RUN, "echo test"},
	{"web.page.get", VRL_METRIC_FLAG_PARAMS, WEB_PAGE_GET, "localhost,,80"},
	{"web.page.perf", VRL_METRIC_FLAG_PARAMS, WEB_PAGE_PERF, "localhost,,80"},
	{"web.page.regexp", VRL_METRIC_FLAG_PARAMS, WEB_PAGE_REGEXP, "localhost,,80,OK"},
	{"vfs.file.size", VRL_METRIC_FLAG_PARAMS, VFS_FILE_SIZE, "/etc/passwd"},
	{"vfs.file.time", VRL_METRIC_FLAG_PARAMS, VFS_FILE_TIME, "/etc/passwd,modify"},
	{"vfs.file.exists", VRL_METRIC_FLAG_PARAMS, VFS_FILE_EXISTS, "/etc/passwd"},
	{"vfs.file.contents", VRL_METRIC_FLAG_PARAMS, VFS_FILE_CONTENTS, "/etc/passwd"},
	{"vfs.file.regexp", VRL_METRIC_FLAG_PARAMS, VFS_FILE_REGEXP, "/etc/passwd,root"},
	{"vfs.file.regmatch", VRL_METRIC_FLAG_PARAMS, VFS_FILE_REGMATCH, "/etc/passwd,root"},
	{"vfs.file.md5sum", VRL_METRIC_FLAG_PARAMS, VFS_FILE_MD5SUM, "/etc/passwd"},
	{"vfs.file.cksum", VRL_METRIC_FLAG_PARAMS, VFS_FILE_CKSUM, "/etc/passwd"},
	{"net.dns", VRL_METRIC_FLAG_PARAMS, NET_DNS, DNS_TEST_PARAM},
	{"net.dns.record", VRL_METRIC_FLAG_PARAMS, NET_DNS_RECORD, DNS_TEST_PARAM},
	{"net.tcp.dns", VRL_METRIC_FLAG_PARAMS, NET_DNS, DNS_TEST_PARAM},
	{"net.tcp.dns.query", VRL_METRIC_FLAG_PARAMS, NET_DNS_RECORD, DNS_TEST_PARAM},
	{"net.tcp.port", VRL_METRIC_FLAG_PARAMS, NET_TCP_PORT, ",80"},
	{"system.users.num", 0, SYSTEM_USERS_NUM, nullptr},
	{"log", VRL_METRIC_FLAG_PARAMS, ONLY_ACTIVE, "logfile"},
	{"logrt", VRL_METRIC_FLAG_PARAMS, ONLY_ACTIVE, "logfile"},
	{"eventlog", VRL_METRIC_FLAG_PARAMS, ONLY_ACTIVE, "system"},
	{nullptr, 0, nullptr, nullptr}
};
