// Running web scenarios: the due scenarios of this HTTP poller are loaded with their
// macros expanded, their steps run in order in one libcurl session, each step checked
// against its status codes and required pattern, page values cut out into variables for
// the following steps, and the measurements of the steps and of the scenario stored into
// their items.  The due scenarios run in batches whose steps and items are read at once.
// The HTTP poller loop calls process_httptests.
#include "collect/httptest.h"
#include "cache/dbconfig.h"
#include "collect/collect_local.h"
#include "collect/sysinfo.h"
#include "common/common.h"
#include "common/values.h"
#include "common/vrlregexp.h"
#include "db/db.h"
#include "events/macros.h"

#include <algorithm>
#include <curl/curl.h>
#include <regex.h>
#include <string>
#include <unordered_map>
#include <vector>

/* httptest.status of a scenario that runs */
#define HTTPTEST_STATUS_MONITORED 0

#define HTTPTEST_AUTH_NONE 0
#define HTTPTEST_AUTH_BASIC 1
#define HTTPTEST_AUTH_NTLM 2

#define HTTPSTEP_RETRIEVE_MODE_HEADERS 1

/* redirects a step follows at most */
#define HTTPTEST_MAX_REDIRECTS 10
/* the first allocation of the page buffer */
#define HTTPTEST_PAGE_MIN_ALLOC 8096

/* the items a step or a scenario has at most */
#define HTTPTEST_MAX_ITEMS 3

/* the scenarios of a pass run in batches of at most this many: the steps and items of a
 * batch are read with one select each, and their next checks set with one update */
#define HTTPTEST_BATCH_SIZE 256

/* the body of the current step; process-wide, one scenario runs at a time */
static struct
{
	char *data;
	size_t allocated;
	size_t offset;
	bool overflow;	/* the page grew past VRL_HTTPTEST_PAGE_MAX: the transfer was stopped */
}
page;

static size_t write_page(char *ptr, size_t size, size_t nmemb, void *userdata)
{
	size_t r_size = size * nmemb;

	(void)userdata;

	if (VRL_HTTPTEST_PAGE_MAX - page.offset < r_size)
	{
		page.overflow = true;
		return 0;
	}

	if (nullptr == page.data)
	{
		page.allocated = std::max((size_t)HTTPTEST_PAGE_MIN_ALLOC, r_size + 1);
		page.data = (char *)vrl_malloc(nullptr, page.allocated);
	}
	else if (page.allocated < page.offset + r_size + 1)
	{
		page.allocated = std::max(page.allocated * 2, page.offset + r_size + 1);
		page.data = (char *)vrl_realloc(page.data, page.allocated);
	}

	memcpy(page.data + page.offset, ptr, r_size);
	page.offset += r_size;
	page.data[page.offset] = '\0';

	return r_size;
}

static size_t discard_headers(char *ptr, size_t size, size_t nmemb, void *userdata)
{
	(void)ptr;
	(void)userdata;

	return size * nmemb;
}

static void page_reset(void)
{
	page.offset = 0;
	page.overflow = false;

	if (nullptr != page.data)
		*page.data = '\0';
}

static void page_free(void)
{
	vrl_free(page.data);
	page.allocated = 0;
	page_reset();
}

static const char *page_text(void)
{
	return nullptr != page.data ? page.data : "";
}

/******************************************************************************
 * variables                                                                  *
 ******************************************************************************/

int httpmacro_cmp_func(const void *d1, const void *d2)
{
	const vrl_ptr_pair_t *p1 = (const vrl_ptr_pair_t *)d1, *p2 = (const vrl_ptr_pair_t *)d2;

	return strcmp((const char *)p1->first, (const char *)p2->first);
}

/* the pair replaces the variable of the same name, or is added */
static void httpmacro_append_pair(vrl_httptest_t *httptest, const std::string &name, const std::string &value)
{
	const char *__function_name = "httpmacro_append_pair";
	vrl_ptr_pair_t pair = {const_cast<char *>(name.c_str()), nullptr};
	int index;

	if (FAIL != (index = vrl_vector_ptr_pair_search(&httptest->macros, pair, httpmacro_cmp_func)))
	{
		vrl_ptr_pair_t *existing = &httptest->macros.values[index];

		existing->second = vrl_strdup((char *)existing->second, value.c_str());
	}
	else
	{
		vrl_vector_ptr_pair_append(&httptest->macros, vrl_strdup(nullptr, name.c_str()),
				vrl_strdup(nullptr, value.c_str()));
	}

	/* variables carry passwords and session tokens into posts and headers */
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s macro:'%s'='%s'", __function_name, "SUCCEED", name.c_str(),
			"******");
}

/* the first group of the extended regular expression in data ("." matches line ends);
 * false when there is no match or no such group */
static bool extract_value(const char *data, const char *pattern, std::string &value)
{
	regex_t re;
	regmatch_t match[2];
	bool found = false;

	if (0 != regcomp(&re, pattern, REG_EXTENDED))
		return false;

	if (0 == regexec(&re, data, 2, match, 0) && -1 != match[1].rm_so)
	{
		value.assign(data + match[1].rm_so, (size_t)(match[1].rm_eo - match[1].rm_so));
		found = true;
	}

	regfree(&re);

	return found;
}

static std::string trim_blanks(const std::string &text)
{
	size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");

	return std::string::npos == first ? std::string() : text.substr(first, last - first + 1);
}

int http_process_variables(vrl_httptest_t *httptest, const char *variables, const char *data, char **err_str)
{
	const char *__function_name = "http_process_variables";
	const char *p = variables;
	char *error = nullptr;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	while ('\0' != *p)
	{
		size_t len = strcspn(p, "\r\n"), eq;
		std::string line(p, len), name, value;

		p += len;
		p += strspn(p, "\r\n");

		if (std::string::npos == (eq = line.find('=')))
			continue;

		name = trim_blanks(line.substr(0, eq));
		value = trim_blanks(line.substr(eq + 1));

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() pkey:'%.*s' pvalue:'%.*s'", __function_name, (int)name.size(),
				name.c_str(), 6, "******");

		if (value.empty())
		{
			/* a line of "=" alone names nothing */
			if (name.empty())
				continue;

			error = vrl_dsprintf(nullptr, "missing variable value (only name provided): \"%.*s\"",
					(int)name.size(), name.c_str());
			break;
		}

		if (name.empty())
		{
			error = vrl_dsprintf(nullptr, "missing variable name (only value provided): \"%.*s\"",
					(int)value.size(), value.c_str());
			break;
		}

		if ('{' != name.front() || '}' != name.back())
		{
			error = vrl_dsprintf(nullptr, "\"%.*s\" not enclosed in {}", (int)name.size(), name.c_str());
			break;
		}

		if (0 == value.compare(0, 6, "regex:"))
		{
			std::string extracted;

			if (nullptr == data)
				continue;

			if (!extract_value(data, value.c_str() + 6, extracted))
			{
				error = vrl_dsprintf(nullptr, "cannot extract the value of \"%.*s\" from response",
						(int)name.size(), name.c_str());
				break;
			}

			/* a value from a page must not add header lines or split a post */
			if (std::string::npos != extracted.find_first_of("\r\n"))
			{
				error = vrl_dsprintf(nullptr, "the value of \"%.*s\" extracted from response contains CR or"
						" LF", (int)name.size(), name.c_str());
				break;
			}

			value = extracted;
		}

		httpmacro_append_pair(httptest, name, value);
	}

	if (nullptr != error)
	{
		ret = FAIL;

		if (nullptr != err_str && nullptr == *err_str)
			*err_str = error;
		else
			vrl_free(error);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

void http_substitute_variables(const vrl_httptest_t *httptest, char **data)
{
	std::string text(*data);
	size_t offset = 0, left, right;
	bool changed = false;

	while (std::string::npos != (left = text.find('{', offset)))
	{
		int index;

		if (std::string::npos == (right = text.find('}', left)))
			break;

		std::string name = text.substr(left, right - left + 1);
		vrl_ptr_pair_t pair = {const_cast<char *>(name.c_str()), nullptr};

		if (FAIL == (index = vrl_vector_ptr_pair_search(&httptest->macros, pair, httpmacro_cmp_func)))
		{
			offset = left + 1;
			continue;
		}

		const char *value = (const char *)httptest->macros.values[index].second;

		text.replace(left, right - left + 1, value);
		offset = left + strlen(value);
		changed = true;
	}

	if (changed)
		*data = vrl_strdup(*data, text.c_str());
}

void add_headers(const char *headers, struct curl_slist **headers_slist)
{
	const char *p = headers;

	while ('\0' != *p)
	{
		size_t len = strcspn(p, "\r\n");
		std::string line = trim_blanks(std::string(p, len));

		p += len;
		p += strspn(p, "\r\n");

		if (!line.empty())
			*headers_slist = curl_slist_append(*headers_slist, line.c_str());
	}
}

void httptest_clean(vrl_httptest_t *httptest)
{
	vrl_free(httptest->name);
	vrl_free(httptest->variables);
	vrl_free(httptest->headers);
	vrl_free(httptest->agent);
	vrl_free(httptest->http_user);
	vrl_free(httptest->http_password);
	vrl_free(httptest->http_proxy);
	vrl_free(httptest->ssl_cert_file);
	vrl_free(httptest->ssl_key_file);
	vrl_free(httptest->ssl_key_password);

	for (int i = 0; i < httptest->macros.values_num; i++)
	{
		vrl_free(httptest->macros.values[i].first);
		vrl_free(httptest->macros.values[i].second);
	}

	vrl_vector_ptr_pair_destroy(&httptest->macros);
}

/******************************************************************************
 * storing values                                                             *
 ******************************************************************************/

/* the items of one step or scenario, by their type column */
struct web_items_t
{
	uint64_t itemids[HTTPTEST_MAX_ITEMS] = {};
	int types[HTTPTEST_MAX_ITEMS] = {};
	int num = 0;
	bool full = false; /* a row past the most an owner has: the list ended there */
};

/* a row of the owner's items is added when its type is one of min_type to max_type */
static void add_web_item(web_items_t &items, int type, const char *itemid, int min_type, int max_type)
{
	if (items.full)
		return;

	if (HTTPTEST_MAX_ITEMS == items.num)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		items.full = true;
		return;
	}

	if (type < min_type || type > max_type)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return;
	}

	is_uint64(itemid, &items.itemids[items.num]);
	items.types[items.num++] = type;
}

/*
 * Stores the values into the items that are in the cache, enabled, on a monitored host
 * and not in maintenance without data collection, and requeues them with the time stamp;
 * values[i] is the value of the item itemids[i].
 */
static void store_web_values(const uint64_t *itemids, vrl_result_t *values, int num, const vrl_timespec_t *ts)
{
	vrl_dc_item_t items[HTTPTEST_MAX_ITEMS];
	int errcodes[HTTPTEST_MAX_ITEMS], requeue_codes[HTTPTEST_MAX_ITEMS], lastclocks[HTTPTEST_MAX_ITEMS];
	unsigned char states[HTTPTEST_MAX_ITEMS];

	if (0 == num)
		return;

	DCconfig_get_items_by_itemids(items, itemids, errcodes, (size_t)num);

	for (int i = 0; i < num; i++)
	{
		states[i] = VRL_ITEM_STATE_NORMAL;
		lastclocks[i] = 0;
		requeue_codes[i] = FAIL;

		if (SUCCEED != errcodes[i])
			continue;

		if (ITEM_STATUS_ACTIVE != items[i].status || HOST_STATUS_MONITORED != items[i].host.status ||
				SUCCEED == in_maintenance_without_data_collection(items[i].host.maintenance_status,
				items[i].host.maintenance_type, items[i].type))
		{
			continue;
		}

		dc_add_history(items[i].itemid, items[i].value_type, 0, &values[i], ts, VRL_ITEM_STATE_NORMAL, nullptr);

		lastclocks[i] = ts->sec;
		requeue_codes[i] = SUCCEED;
	}

	DCrequeue_items(itemids, states, lastclocks, nullptr, nullptr, requeue_codes, (size_t)num);

	DCconfig_clean_items(items, errcodes, (size_t)num);
}

/* stores a step's measurements in its items */
static void store_step_data(const web_items_t &items, const vrl_httpstat_t *stat, const vrl_timespec_t *ts)
{
	const char *__function_name = "process_step_data";
	vrl_result_t values[HTTPTEST_MAX_ITEMS];

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() rspcode:%ld time:" VRL_FS_DBL " speed:" VRL_FS_DBL, __function_name,
			stat->rspcode, stat->total_time, stat->speed_download);

	for (int i = 0; i < items.num; i++)
	{
		init_result(&values[i]);

		switch (items.types[i])
		{
			case VRL_WEB_ITEM_RESPONSE_CODE:
				SET_UI64_RESULT(&values[i], stat->rspcode);
				break;
			case VRL_WEB_ITEM_RESPONSE_TIME:
				SET_DBL_RESULT(&values[i], stat->total_time);
				break;
			case VRL_WEB_ITEM_DOWNLOAD_SPEED:
				SET_DBL_RESULT(&values[i], stat->speed_download);
				break;
		}
	}

	store_web_values(items.itemids, values, items.num, ts);

	for (int i = 0; i < items.num; i++)
		free_result(&values[i]);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void process_step_data(uint64_t httpstepid, const vrl_httpstat_t *stat, const vrl_timespec_t *ts)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	web_items_t items;

	result = DBselect("select type,itemid from httpstepitem where httpstepid=" VRL_FS_UI64, httpstepid);

	while (nullptr != (row = DBfetch(result)))
		add_web_item(items, atoi(row[0]), row[1], VRL_WEB_ITEM_RESPONSE_CODE, VRL_WEB_ITEM_DOWNLOAD_SPEED);

	DBfree_result(result);

	store_step_data(items, stat, ts);
}

/* the scenario's items: average download speed, failed step, last error */
static void process_test_data(const web_items_t &items, int lastfailedstep, double speed_download,
		const char *err_str, const vrl_timespec_t *ts)
{
	const char *__function_name = "process_test_data";
	uint64_t itemids[HTTPTEST_MAX_ITEMS];
	int stored = 0;
	vrl_result_t values[HTTPTEST_MAX_ITEMS];

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (int i = 0; i < items.num; i++)
	{
		/* no error: the error item keeps its last value */
		if (VRL_WEB_ITEM_LAST_ERROR == items.types[i] && nullptr == err_str)
			continue;

		itemids[stored] = items.itemids[i];
		init_result(&values[stored]);

		switch (items.types[i])
		{
			case VRL_WEB_ITEM_DOWNLOAD_SPEED:
				SET_UI64_RESULT(&values[stored], (uint64_t)speed_download);
				break;
			case VRL_WEB_ITEM_FAILED_STEP:
				SET_UI64_RESULT(&values[stored], lastfailedstep);
				break;
			case VRL_WEB_ITEM_LAST_ERROR:
				SET_STR_RESULT(&values[stored], vrl_strdup(nullptr, err_str));
				break;
		}

		stored++;
	}

	store_web_values(itemids, values, stored, ts);

	for (int i = 0; i < stored; i++)
		free_result(&values[i]);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * running a scenario                                                         *
 ******************************************************************************/

/* the full name of a client certificate or key file of a scenario: it must stay inside the
 * folder of its setting; FAIL with the message in error */
static int ssl_file_path(const char *location, const char *file, const char *what, const char *parameter,
		std::string &path, char **error)
{
	std::string name(file);
	size_t start = 0;

	if ('/' == name[0])
		goto fail;

	for (;;)
	{
		size_t end = name.find('/', start);

		if (0 == name.compare(start, std::string::npos == end ? std::string::npos : end - start, ".."))
			goto fail;

		if (std::string::npos == end)
			break;

		start = end + 1;
	}

	path = std::string(VRL_NULL2EMPTY_STR(location)) + "/" + name;

	return SUCCEED;
fail:
	*error = vrl_dsprintf(*error, "cannot use %s \"%s\": it is outside of \"%s\"", what, file, parameter);

	return FAIL;
}

/* the options of the whole session; FAIL with the message in error */
static int httptest_session_options(CURL *easyhandle, const vrl_httptest_t *httptest, char *errbuf,
		char **error)
{
	const char *__function_name = "httptest_session_options";
	std::string cert, key;
	CURLcode err;

	if ('\0' != *httptest->ssl_cert_file && SUCCEED != ssl_file_path(CONFIG_SSL_CERT_LOCATION,
			httptest->ssl_cert_file, "SSL certificate file", "SSLCertLocation", cert, error))
	{
		return FAIL;
	}

	if ('\0' != *httptest->ssl_key_file && SUCCEED != ssl_file_path(CONFIG_SSL_KEY_LOCATION,
			httptest->ssl_key_file, "SSL private key file", "SSLKeyLocation", key, error))
	{
		return FAIL;
	}

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_PROXY, '\0' != *httptest->http_proxy ?
			httptest->http_proxy : nullptr)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_COOKIEFILE, "")) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_USERAGENT, httptest->agent)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_WRITEFUNCTION, write_page)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_HEADERFUNCTION, discard_headers)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_SSL_VERIFYPEER,
					0 == httptest->verify_peer ? 0L : 1L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_SSL_VERIFYHOST,
					0 == httptest->verify_host ? 0L : 2L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_ERRORBUFFER, errbuf)))
	{
		goto fail;
	}

	if (nullptr != CONFIG_SOURCE_IP && CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_INTERFACE,
			CONFIG_SOURCE_IP)))
	{
		goto fail;
	}

	if (0 != httptest->verify_peer && nullptr != CONFIG_SSL_CA_LOCATION && CURLE_OK != (err =
			curl_easy_setopt(easyhandle, CURLOPT_CAPATH, CONFIG_SSL_CA_LOCATION)))
	{
		goto fail;
	}

	if (!cert.empty())
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "using SSL certificate file: '%s'", cert.c_str());

		if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_SSLCERT, cert.c_str())) ||
				CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_SSLCERTTYPE, "PEM")))
		{
			goto fail;
		}
	}

	if (!key.empty())
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "using SSL private key file: '%s'", key.c_str());

		if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_SSLKEY, key.c_str())) ||
				CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_SSLKEYTYPE, "PEM")))
		{
			goto fail;
		}
	}

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_KEYPASSWD, httptest->ssl_key_password)))
		goto fail;

	return SUCCEED;
fail:
	*error = vrl_strdup(*error, curl_easy_strerror(err));
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): %s", __function_name, *error);

	return FAIL;
}

/* the options of one step; FAIL with the message in error */
static int httpstep_options(CURL *easyhandle, const vrl_httptest_t *httptest, vrl_httpstep_t *httpstep,
		struct curl_slist **headers_slist, std::string &userpwd, char **error)
{
	const char *__function_name = "httpstep_options";
	CURLcode err;

	if ('\0' != *httpstep->posts)
	{
		/* posts carry passwords of login forms */
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() use post \"%s\"", __function_name, "******");

		if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_POSTFIELDS, httpstep->posts)) ||
				CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_POST, 1L)))
		{
			goto fail;
		}
	}
	else if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_HTTPGET, 1L)))
		goto fail;

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_FOLLOWLOCATION,
			0 == httpstep->follow_redirects ? 0L : 1L)))
	{
		goto fail;
	}

	if (0 != httpstep->follow_redirects && CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_MAXREDIRS,
			(long)HTTPTEST_MAX_REDIRECTS)))
	{
		goto fail;
	}

	http_substitute_variables(httptest, &httpstep->headers);

	/* the headers of a step replace those of the scenario */
	if ('\0' != *httpstep->headers)
		add_headers(httpstep->headers, headers_slist);
	else if ('\0' != *httptest->headers)
		add_headers(httptest->headers, headers_slist);

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_HTTPHEADER, *headers_slist)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_NOBODY,
					HTTPSTEP_RETRIEVE_MODE_HEADERS == httpstep->retrieve_mode ? 1L : 0L)))
	{
		goto fail;
	}

	if (HTTPTEST_AUTH_BASIC == httptest->authentication || HTTPTEST_AUTH_NTLM == httptest->authentication)
	{
		long auth = (HTTPTEST_AUTH_BASIC == httptest->authentication ? CURLAUTH_BASIC : CURLAUTH_NTLM);

		userpwd = std::string(httptest->http_user) + ":" + httptest->http_password;

		if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_USERPWD, userpwd.c_str())) ||
				CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_HTTPAUTH, auth)))
		{
			goto fail;
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() go to URL \"%s\"", __function_name, httpstep->url);

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_TIMEOUT, (long)httpstep->timeout)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_URL, httpstep->url)))
	{
		goto fail;
	}

	return SUCCEED;
fail:
	*error = vrl_strdup(*error, curl_easy_strerror(err));

	return FAIL;
}

static void httpstep_clean(vrl_httpstep_t *httpstep)
{
	vrl_free(httpstep->name);
	vrl_free(httpstep->url);
	vrl_free(httpstep->posts);
	vrl_free(httpstep->required);
	vrl_free(httpstep->status_codes);
	vrl_free(httpstep->variables);
	vrl_free(httpstep->headers);
}

static void httpstep_from_row(vrl_httpstep_t *httpstep, const vrl_httptest_t *httptest, vrl_db_row_t row)
{
	is_uint64(row[0], &httpstep->httpstepid);
	httpstep->no = atoi(row[1]);
	httpstep->name = vrl_strdup(nullptr, row[2]);

	httpstep->url = vrl_strdup(nullptr, row[3]);
	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, &httptest->host, nullptr, nullptr,
			nullptr, &httpstep->url, VRL_MACRO_CTX_WEB_FIELD, nullptr, 0);

	httpstep->timeout = atoi(row[4]);

	httpstep->posts = vrl_strdup(nullptr, row[5]);
	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, &httptest->host, nullptr, nullptr,
			nullptr, &httpstep->posts, VRL_MACRO_CTX_WEB_FIELD, nullptr, 0);

	httpstep->required = vrl_strdup(nullptr, row[6]);
	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, &httptest->host, nullptr, nullptr,
			nullptr, &httpstep->required, VRL_MACRO_CTX_WEB_FIELD, nullptr, 0);

	httpstep->status_codes = vrl_strdup(nullptr, row[7]);
	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, &httptest->host.hostid, nullptr, nullptr, nullptr,
			nullptr, &httpstep->status_codes, VRL_MACRO_CTX_COMMON, nullptr, 0);

	httpstep->variables = vrl_strdup(nullptr, row[8]);
	httpstep->follow_redirects = atoi(row[9]);
	httpstep->retrieve_mode = atoi(row[10]);

	httpstep->headers = vrl_strdup(nullptr, row[11]);
	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, &httptest->host, nullptr, nullptr,
			nullptr, &httpstep->headers, VRL_MACRO_CTX_WEB_FIELD, nullptr, 0);
}

/*
 * One transfer of the step, tried up to retries times, then its checks; FAIL with the
 * message in error.  speed and speed_num sum the download speed of the steps that count.
 */
static int httpstep_run(CURL *easyhandle, vrl_httptest_t *httptest, vrl_httpstep_t *httpstep,
		vrl_httpstat_t *stat, const char *errbuf, double *speed, int *speed_num, char **error)
{
	CURLcode err;
	int runs = 0;

	do
	{
		page_reset();

		if (CURLE_OK == (err = curl_easy_perform(easyhandle)))
			break;

		/* a page past the limit is too large on every attempt */
		if (page.overflow)
			break;
	}
	while (++runs < httptest->retries);

	if (CURLE_OK != err)
	{
		if (page.overflow)
		{
			*error = vrl_dsprintf(*error, "page is larger than %d MB", VRL_HTTPTEST_PAGE_MAX / VRL_MEBIBYTE);
		}
		else
			*error = vrl_dsprintf(*error, "%s: %s", curl_easy_strerror(err), errbuf);

		return FAIL;
	}

	if (CURLE_OK != (err = curl_easy_getinfo(easyhandle, CURLINFO_RESPONSE_CODE, &stat->rspcode)))
		*error = vrl_strdup(*error, curl_easy_strerror(err));
	else if ('\0' != *httpstep->status_codes && FAIL == int_in_list(httpstep->status_codes, (int)stat->rspcode))
	{
		*error = vrl_dsprintf(*error, "response code \"%ld\" did not match any of the required status codes"
				" \"%s\"", stat->rspcode, httpstep->status_codes);
	}

	if (CURLE_OK != (err = curl_easy_getinfo(easyhandle, CURLINFO_TOTAL_TIME, &stat->total_time)) &&
			nullptr == *error)
	{
		*error = vrl_strdup(*error, curl_easy_strerror(err));
	}

	curl_off_t speed_download = 0;

	if (CURLE_OK != (err = curl_easy_getinfo(easyhandle, CURLINFO_SPEED_DOWNLOAD_T, &speed_download)) &&
			nullptr == *error)
	{
		*error = vrl_strdup(*error, curl_easy_strerror(err));
	}
	else
	{
		stat->speed_download = (double)speed_download;
		*speed += stat->speed_download;
		(*speed_num)++;
	}

	if (HTTPSTEP_RETRIEVE_MODE_HEADERS == httpstep->retrieve_mode || nullptr != *error)
		return nullptr == *error ? SUCCEED : FAIL;

	if ('\0' != *httpstep->required && nullptr == vrl_regexp_match(page_text(), httpstep->required, nullptr))
	{
		*error = vrl_dsprintf(*error, "required pattern \"%s\" was not found on %s", httpstep->required,
				httpstep->url);
		return FAIL;
	}

	char *var_err = nullptr;

	if (FAIL == http_process_variables(httptest, httptest->variables, page_text(), &var_err))
	{
		char *variables = string_replace(httptest->variables, "\r\n", " ");

		*error = vrl_dsprintf(*error, "error in scenario variables \"%s\": %s", variables,
				VRL_NULL2EMPTY_STR(var_err));
		vrl_free(variables);
	}
	else if (FAIL == http_process_variables(httptest, httpstep->variables, page_text(), &var_err))
	{
		char *variables = string_replace(httpstep->variables, "\r\n", " ");

		*error = vrl_dsprintf(*error, "error in step variables \"%s\": %s", variables,
				VRL_NULL2EMPTY_STR(var_err));
		vrl_free(variables);
	}

	vrl_free(var_err);

	return nullptr == *error ? SUCCEED : FAIL;
}

/* what a batch of scenarios reads before its scenarios run: the step rows of each
 * scenario in the order of their numbers (rows of one select that lives as long as the
 * batch), and the items of every step and scenario */
struct httptest_batch_t
{
	std::vector<vrl_db_row_t> rows; /* of the due scenarios, in the order of their select */
	std::vector<uint64_t> httptestids; /* sorted */
	vrl_db_result_t steps_result = nullptr;
	std::unordered_map<uint64_t, std::vector<vrl_db_row_t>> steps;
	std::unordered_map<uint64_t, web_items_t> step_items;
	std::unordered_map<uint64_t, web_items_t> test_items;
};

static const web_items_t no_items;

static const web_items_t &items_of(const std::unordered_map<uint64_t, web_items_t> &items, uint64_t id)
{
	auto it = items.find(id);

	return items.end() != it ? it->second : no_items;
}

static void process_httptest(vrl_httptest_t *httptest, const httptest_batch_t &batch)
{
	const char *__function_name = "process_httptest";
	static const std::vector<vrl_db_row_t> no_steps;
	auto found = batch.steps.find(httptest->httptestid);
	const std::vector<vrl_db_row_t> &steps = batch.steps.end() != found ? found->second : no_steps;
	size_t next = 0;
	vrl_httpstep_t httpstep = {};
	vrl_httpstat_t stat;
	vrl_timespec_t ts;
	CURL *easyhandle;
	char errbuf[CURL_ERROR_SIZE], *err_str = nullptr;
	std::string step_name;
	double speed_download = 0;
	int speed_download_num = 0, lastfailedstep = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() httptestid:" VRL_FS_UI64 " name:'%s'", __function_name,
			httptest->httptestid, httptest->name);

	*errbuf = '\0';

	if (nullptr == (easyhandle = curl_easy_init()))
	{
		err_str = vrl_strdup(err_str, "cannot initialize cURL library");
		goto clean;
	}

	if (SUCCEED != httptest_session_options(easyhandle, httptest, errbuf, &err_str))
		goto clean;

	while (next < steps.size())
	{
		struct curl_slist *headers_slist = nullptr;
		std::string userpwd;

		httpstep_from_row(&httpstep, httptest, steps[next++]);
		step_name = httpstep.name;

		memset(&stat, 0, sizeof(stat));

		http_substitute_variables(httptest, &httpstep.url);
		http_substitute_variables(httptest, &httpstep.posts);

		if (SUCCEED == httpstep_options(easyhandle, httptest, &httpstep, &headers_slist, userpwd, &err_str))
		{
			httpstep_run(easyhandle, httptest, &httpstep, &stat, errbuf, &speed_download,
					&speed_download_num, &err_str);
		}

		curl_slist_free_all(headers_slist);
		/* the list is freed: the handle must not point at it any more */
		curl_easy_setopt(easyhandle, CURLOPT_HTTPHEADER, nullptr);

		page_free();

		vrl_timespec(&ts);
		store_step_data(items_of(batch.step_items, httpstep.httpstepid), &stat, &ts);

		if (nullptr != err_str)
			lastfailedstep = httpstep.no;

		httpstep_clean(&httpstep);

		if (nullptr != err_str)
			break;
	}
clean:
	if (nullptr != easyhandle)
		curl_easy_cleanup(easyhandle);

	vrl_timespec(&ts);

	if (nullptr != err_str)
	{
		if (0 == lastfailedstep)
		{
			/* the session failed before any step ran: the first step fails */
			if (next < steps.size())
			{
				vrl_db_row_t row = steps[next];
				uint64_t httpstepid;

				is_uint64(row[0], &httpstepid);
				step_name = row[2];
				memset(&stat, 0, sizeof(stat));
				store_step_data(items_of(batch.step_items, httpstepid), &stat, &ts);
			}
			else
				THIS_SHOULD_NEVER_HAPPEN;

			lastfailedstep = 1;
		}

		/* the error can carry what the web server sent */
		char err_buf[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot process step \"%s\" of web scenario \"%s\" on host \"%s\": %s",
				step_name.c_str(), httptest->name, httptest->host.name,
				vrl_log_peer_text(err_str, VRL_LOG_PEER_TEXT_MAX, err_buf, sizeof(err_buf)));
	}

	process_test_data(items_of(batch.test_items, httptest->httptestid), lastfailedstep,
			0 != speed_download_num ? speed_download / speed_download_num : 0, err_str, &ts);

	dc_flush_history();

	vrl_free(err_str);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* a heap copy of a scenario text with its macros expanded for the host */
static char *httptest_text(const vrl_httptest_t *httptest, const char *text, int macro_type)
{
	char *expanded = vrl_strdup(nullptr, text);

	if (VRL_MACRO_CTX_WEB_FIELD == macro_type)
	{
		substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, &httptest->host, nullptr, nullptr,
				nullptr, &expanded, macro_type, nullptr, 0);
	}
	else
	{
		substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, &httptest->host.hostid, nullptr, nullptr,
				nullptr, nullptr, &expanded, macro_type, nullptr, 0);
	}

	return expanded;
}

/* a scenario of the due select, its texts expanded and its plain variables read */
static void httptest_from_row(vrl_httptest_t *httptest, vrl_db_row_t row)
{
	memset(httptest, 0, sizeof(*httptest));

	is_uint64(row[0], &httptest->host.hostid);
	vrl_strlcpy(httptest->host.host, row[1], sizeof(httptest->host.host));
	vrl_strlcpy(httptest->host.name, row[2], sizeof(httptest->host.name));

	is_uint64(row[3], &httptest->httptestid);
	httptest->name = vrl_strdup(nullptr, row[4]);
	httptest->variables = httptest_text(httptest, row[5], VRL_MACRO_CTX_WEB_FIELD);
	httptest->headers = httptest_text(httptest, row[6], VRL_MACRO_CTX_WEB_FIELD);
	httptest->agent = httptest_text(httptest, row[7], VRL_MACRO_CTX_COMMON);
	httptest->authentication = atoi(row[8]);

	if (HTTPTEST_AUTH_NONE != httptest->authentication)
	{
		httptest->http_user = httptest_text(httptest, row[9], VRL_MACRO_CTX_COMMON);
		httptest->http_password = httptest_text(httptest, row[10], VRL_MACRO_CTX_COMMON);
	}

	httptest->http_proxy = httptest_text(httptest, row[11], VRL_MACRO_CTX_COMMON);
	httptest->retries = atoi(row[12]);
	httptest->ssl_cert_file = httptest_text(httptest, row[13], VRL_MACRO_CTX_WEB_FIELD);
	httptest->ssl_key_file = httptest_text(httptest, row[14], VRL_MACRO_CTX_WEB_FIELD);
	httptest->ssl_key_password = httptest_text(httptest, row[15], VRL_MACRO_CTX_COMMON);
	httptest->verify_peer = atoi(row[16]);
	httptest->verify_host = atoi(row[17]);

	vrl_vector_ptr_pair_create(&httptest->macros);

	/* plain values are known from the first step on */
	http_process_variables(httptest, httptest->variables, nullptr, nullptr);
}

/* the rows of a select of an owner id, a type and an item id, added to each owner's items */
static void read_web_items(const char *sql, std::unordered_map<uint64_t, web_items_t> &items, int min_type,
		int max_type)
{
	vrl_db_result_t result = DBselect("%s", sql);
	vrl_db_row_t row;

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t id;

		is_uint64(row[0], &id);
		add_web_item(items[id], atoi(row[1]), row[2], min_type, max_type);
	}

	DBfree_result(result);
}

/* the steps of the batch's scenarios and the items of their steps and of themselves */
static void httptest_batch_read(httptest_batch_t &batch)
{
	std::vector<uint64_t> httpstepids;
	vrl_db_row_t row;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	std::sort(batch.httptestids.begin(), batch.httptestids.end());

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset,
			"select httptestid,httpstepid,no,name,url,timeout,posts,required,status_codes,variables,"
				"follow_redirects,retrieve_mode,headers"
			" from httpstep"
			" where");
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "httptestid", batch.httptestids.data(),
			(int)batch.httptestids.size());
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " order by httptestid,no");

	batch.steps_result = DBselect("%s", sql);

	while (nullptr != (row = DBfetch(batch.steps_result)))
	{
		uint64_t httptestid, httpstepid;

		is_uint64(row[0], &httptestid);
		is_uint64(row[1], &httpstepid);

		/* the step's own columns begin after the scenario id */
		batch.steps[httptestid].push_back(row + 1);
		httpstepids.push_back(httpstepid);
	}

	if (!httpstepids.empty())
	{
		std::sort(httpstepids.begin(), httpstepids.end());

		sql_offset = 0;
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "select httpstepid,type,itemid from httpstepitem where");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "httpstepid", httpstepids.data(),
				(int)httpstepids.size());
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " order by httpstepid,httpstepitemid");
		read_web_items(sql, batch.step_items, VRL_WEB_ITEM_RESPONSE_CODE, VRL_WEB_ITEM_DOWNLOAD_SPEED);
	}

	sql_offset = 0;
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "select httptestid,type,itemid from httptestitem where");
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "httptestid", batch.httptestids.data(),
			(int)batch.httptestids.size());
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, " order by httptestid,httptestitemid");
	read_web_items(sql, batch.test_items, VRL_WEB_ITEM_DOWNLOAD_SPEED, VRL_WEB_ITEM_LAST_ERROR);

	vrl_free(sql);
}

/* runs the batch's scenarios in the order of the due select, then sets their next checks */
static void httptest_batch_run(httptest_batch_t &batch, int now)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	httptest_batch_read(batch);

	for (vrl_db_row_t row : batch.rows)
	{
		vrl_httptest_t httptest;

		httptest_from_row(&httptest, row);
		process_httptest(&httptest, batch);
		httptest_clean(&httptest);
	}

	DBfree_result(batch.steps_result);

	/* a delay that reaches beyond the clock's range ends at its edge: the column holds no more */
	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "update httptest set nextcheck=least(%d+delay,%d) where",
			now, INT32_MAX);
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "httptestid", batch.httptestids.data(),
			(int)batch.httptestids.size());
	DBexecute("%s", sql);
	vrl_free(sql);
}

int process_httptests(int httppoller_num, int now)
{
	const char *__function_name = "process_httptests";
	vrl_db_result_t result;
	vrl_db_row_t row;
	int httptests_count = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	result = DBselect(
			"select h.hostid,h.host,h.name,t.httptestid,t.name,t.variables,t.headers,t.agent,"
				"t.authentication,t.http_user,t.http_password,t.http_proxy,t.retries,t.ssl_cert_file,"
				"t.ssl_key_file,t.ssl_key_password,t.verify_peer,t.verify_host"
			" from httptest t,hosts h"
			" where t.hostid=h.hostid"
				" and t.nextcheck<=%d"
				" and mod(t.httptestid,%d)=%d"
				" and t.status=%d"
				" and h.proxy_hostid is null"
				" and h.status=%d"
				" and (h.maintenance_status=%d or h.maintenance_type=%d)",
			now, CONFIG_HTTPPOLLER_FORKS, httppoller_num - 1, HTTPTEST_STATUS_MONITORED, HOST_STATUS_MONITORED,
			HOST_MAINTENANCE_STATUS_OFF, MAINTENANCE_TYPE_NORMAL);

	for (;;)
	{
		httptest_batch_t batch;

		/* the rows stay valid while the select's result lives */
		while ((int)batch.rows.size() < HTTPTEST_BATCH_SIZE && nullptr != (row = DBfetch(result)))
		{
			uint64_t httptestid;

			is_uint64(row[3], &httptestid);
			batch.rows.push_back(row);
			batch.httptestids.push_back(httptestid);
		}

		if (batch.rows.empty())
			break;

		httptests_count += (int)batch.rows.size();
		httptest_batch_run(batch, now);
	}

	DBfree_result(result);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, httptests_count);

	return httptests_count;
}
