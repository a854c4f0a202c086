// Web scenarios: the HTTP pollers run the due scenarios of the hosts the server monitors
// itself, step by step in one libcurl session (cookies and values cut out of a page carry
// over to the following steps), and store each step's response code, time and speed and
// the scenario's speed, failed step and error into the scenario's items.
#pragma once

#include "cache/dbcache.h"
#include "common/algodefs.h"
#include "common/common.h"

struct curl_slist;

/* the types of web scenario items (httpstepitem.type, httptestitem.type) */
#define VRL_WEB_ITEM_RESPONSE_CODE 0
#define VRL_WEB_ITEM_RESPONSE_TIME 1
#define VRL_WEB_ITEM_DOWNLOAD_SPEED 2
#define VRL_WEB_ITEM_FAILED_STEP 3
#define VRL_WEB_ITEM_LAST_ERROR 4

/* the most a step's page may hold; a larger page fails the step */
#define VRL_HTTPTEST_PAGE_MAX (16 * VRL_MEBIBYTE)

/* the scenario being run; every text is owned (macros expanded as loaded) */
typedef struct
{
	vrl_dc_host_t host;		/* hostid, host and name only */
	uint64_t httptestid;
	char *name;
	char *variables;
	char *headers;
	char *agent;
	char *http_user;
	char *http_password;
	char *http_proxy;
	char *ssl_cert_file;
	char *ssl_key_file;
	char *ssl_key_password;
	int authentication;	/* 0 none, 1 basic, 2 NTLM */
	int retries;
	int verify_peer;
	int verify_host;
	vrl_vector_ptr_pair_t macros;	/* the variables: heap name (with braces) and heap value */
}
vrl_httptest_t;

/* one step; every text is owned */
typedef struct
{
	uint64_t httpstepid;
	int no;
	char *name;
	char *url;
	char *posts;
	char *required;
	char *status_codes;
	char *variables;
	char *headers;
	int timeout;
	int follow_redirects;
	int retrieve_mode;	/* 0 body and headers, 1 headers only */
}
vrl_httpstep_t;

/* what one step measured */
typedef struct
{
	long rspcode;
	double total_time;
	double speed_download;
}
vrl_httpstat_t;

/* runs the due scenarios of HTTP poller httppoller_num (from 1) at now: how many ran */
int process_httptests(int httppoller_num, int now);

/* stores a step's measurements in its items with the time stamp */
void process_step_data(uint64_t httpstepid, const vrl_httpstat_t *stat, const vrl_timespec_t *ts);

/*
 * Reads variables ("{name}=value" lines) into the scenario's macros; a value "regex:..."
 * is the first group of that pattern in data, and is skipped while data is null.
 * SUCCEED, or FAIL at the first bad line with its message in *err_str when err_str is
 * given and *err_str is still null.
 */
int http_process_variables(vrl_httptest_t *httptest, const char *variables, const char *data, char **err_str);

/* replaces the "{name}" references of the owned heap text *data by the variables' values */
void http_substitute_variables(const vrl_httptest_t *httptest, char **data);

/* appends the non-empty lines of headers, trimmed, to the header list */
void add_headers(const char *headers, struct curl_slist **headers_slist);

/* compares a macro pair's name with the name of another pair (exact) */
int httpmacro_cmp_func(const void *d1, const void *d2);

/* frees the scenario's texts and variables */
void httptest_clean(vrl_httptest_t *httptest);
