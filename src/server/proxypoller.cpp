// Proxy pollers: every pass takes a due passive proxy from the configuration cache,
// pushes its configuration when that is due, pulls its host availability, history,
// discovery and auto-registration data when that is due (each on a connection of its
// own, again while the proxy sends full answers), applies what it got, and returns the
// proxy to the queue.  A pulled answer is acknowledged only once it has been applied,
// so that a proxy never drops records the server did not take; one that can never be
// applied is acknowledged with a warning, so that it does not hold back the records
// behind it for ever.
#include "common/common.h"
#include "server/proxypoller.h"

#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "common/nextcheck.h"
#include "common/response.h"
#include "common/selfmon.h"
#include "common/settings.h"
#include "common/tls.h"
#include "common/values.h"
#include "common/worker.h"
#include "db/db.h"
#include "events/macros.h"
#include "server/proxy.h"
#include "server/proxyautoreg.h"
#include "server/proxyconfig.h"
#include "server/proxydiscovery.h"
#include "server/proxyhosts.h"

#include <algorithm>
#include <string>

/* the start size of the configuration request: a large proxy's text is megabytes */
#define VRL_PROXYCONFIG_REQUEST_LEN 524288

/* a proxy poller sleeps at most this long, so a newly due proxy waits no longer */
#define PROXYPOLLER_MAX_SLEEP 5
#define PROXYPOLLER_STAT_INTERVAL 5

/* the answer of a proxy shown in the debug log at most */
#define VRL_PROXY_ANSWER_LOG_MAX 65536

/******************************************************************************
 * connections                                                                *
 ******************************************************************************/

static int connect_to_proxy(const vrl_dc_proxy_t *proxy, vrl_socket_t *s, int timeout)
{
	const char *__function_name = "connect_to_proxy";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() address:%s port:%hu timeout:%d conn:%u", __function_name, proxy->addr,
			proxy->port, timeout, (unsigned int)proxy->tls_connect);

	if (FAIL == (ret = vrl_tcp_connect(s, CONFIG_SOURCE_IP, proxy->addr, proxy->port, timeout, proxy->tls_connect,
			proxy->tls_arg1, proxy->tls_arg2)))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "cannot connect to proxy \"%s\": %s", proxy->host, vrl_socket_strerror());
		ret = NETWORK_ERROR;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* no time-out of its own: the alarm armed by the connect bounds the exchange */
static int send_data_to_proxy(const vrl_dc_proxy_t *proxy, vrl_socket_t *s, const char *data, size_t len)
{
	const char *__function_name = "send_data_to_proxy";
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() data len:%lu", __function_name, (unsigned long)len);

	if (SUCCEED != vrl_tcp_send_ext(s, data, len, VRL_SEND_FRAMED, 0))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "cannot send data to proxy \"%s\": %s", proxy->host, vrl_socket_strerror());
		ret = NETWORK_ERROR;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

static void disconnect_proxy(vrl_socket_t *s)
{
	vrl_tcp_close(s);
}

/* the alarm armed by the connect ends once the answer is in: applying it may take long
 * (a database that is down is waited for) and must not be cut short */
static void proxy_exchange_timeout_off(vrl_socket_t *s)
{
	if (0 != s->timeout)
	{
		vrl_alarm_off();
		s->timeout = 0;
	}
}

/******************************************************************************
 * configuration                                                              *
 ******************************************************************************/

static int proxy_send_configuration(const vrl_dc_proxy_t *proxy)
{
	vrl_json_t j, masked;
	vrl_socket_t s;
	char *error = nullptr;
	int ret, debug = VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG);

	vrl_json_init(&j, VRL_PROXYCONFIG_REQUEST_LEN);

	if (debug)
		vrl_json_init(&masked, VRL_JSON_STAT_BUF_LEN);

	for (vrl_json_t *out : {&j, debug ? &masked : nullptr})
	{
		if (nullptr == out)
			continue;

		vrl_json_addstring(out, VRL_PROTO_TAG_REQUEST, VRL_PROTO_VALUE_PROXY_CONFIG, VRL_JSON_VALUE_STRING);
		vrl_json_addobject(out, VRL_PROTO_TAG_DATA);
	}

	if (SUCCEED != (ret = get_proxyconfig_data_ext(proxy->hostid, &j, debug ? &masked : nullptr, &error)))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "cannot collect configuration data for proxy \"%s\": %s", proxy->host, error);
		goto out;
	}

	if (SUCCEED != (ret = connect_to_proxy(proxy, &s, CONFIG_TRAPPER_TIMEOUT)))
		goto out;

	vorlan_log(VRL_LOG_LEVEL_WARNING, "sending configuration data to proxy \"%s\" at \"%s\", datalen %lu",
			proxy->host, s.peer, (unsigned long)j.buffer_size);

	if (debug)
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s", masked.buffer);

	if (SUCCEED == (ret = send_data_to_proxy(proxy, &s, j.buffer, j.buffer_size)))
	{
		if (SUCCEED != (ret = vrl_recv_response(&s, 0, &error)))
		{
			char text[VRL_LOG_PEER_TEXT_SIZE];

			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot send configuration data to proxy \"%s\" at \"%s\": %s",
					proxy->host, s.peer, vrl_log_peer_text(error, VRL_LOG_PEER_TEXT_MAX, text,
					sizeof(text)));
		}
	}

	disconnect_proxy(&s);
out:
	if (debug)
		vrl_json_free(&masked);

	vrl_json_free(&j);
	vrl_free(error);

	return ret;
}

/******************************************************************************
 * data                                                                       *
 ******************************************************************************/

/* applies one answer of the right shape; FAIL when it cannot be taken now (then it is
 * not acknowledged and the proxy sends it again) */
typedef int (*proxy_data_apply_t)(const vrl_dc_proxy_t *proxy, const vrl_json_parse_t *jp, const vrl_timespec_t *ts);

static int apply_host_availability(const vrl_dc_proxy_t *proxy, const vrl_json_parse_t *jp, const vrl_timespec_t *)
{
	process_host_availability(jp, proxy->hostid, proxy->host);

	return SUCCEED;
}

static int apply_history_data(const vrl_dc_proxy_t *proxy, const vrl_json_parse_t *jp, const vrl_timespec_t *ts)
{
	return process_hist_data(nullptr, jp, proxy->hostid, ts, nullptr);
}

static int apply_discovery_data(const vrl_dc_proxy_t *proxy, const vrl_json_parse_t *jp, const vrl_timespec_t *)
{
	process_dhis_data(jp, proxy->hostid, proxy->host);

	return SUCCEED;
}

static int apply_areg_data(const vrl_dc_proxy_t *proxy, const vrl_json_parse_t *jp, const vrl_timespec_t *)
{
	process_areg_data(jp, proxy->hostid, proxy->host);

	return SUCCEED;
}

/* one kind of data a passive proxy is asked for */
struct proxy_data_kind_t
{
	const char *request;
	const char *name;	/* as the warnings name it */
	proxy_data_apply_t apply;
	bool stamp;		/* the reception stamp corrects the records' clocks */
	bool repeat;		/* asked again while the answers are full */
	bool clock;		/* the message must carry its "clock" */
};

static const proxy_data_kind_t proxy_data_kinds[] = {
	{VRL_PROTO_VALUE_HOST_AVAILABILITY, "host availability", apply_host_availability, false, false, false},
	{VRL_PROTO_VALUE_HISTORY_DATA, "history", apply_history_data, true, true, false},
	{VRL_PROTO_VALUE_DISCOVERY_DATA, "discovery", apply_discovery_data, false, true, true},
	{VRL_PROTO_VALUE_AUTOREGISTRATION_DATA, "auto registration", apply_areg_data, false, true, true},
};

/* outcomes of one pull */
enum proxy_pull_t
{
	PULL_FAILED,	/* no answer (connection, sending or receiving failed) */
	PULL_EMPTY,	/* an empty answer: the proxy refuses the server */
	PULL_INVALID,	/* an answer that was not applied: this kind ends for the pass */
	PULL_TAKEN	/* applied and acknowledged */
};

static const char *pull_string(proxy_pull_t pull)
{
	switch (pull)
	{
		case PULL_FAILED:
			return "FAILED";
		case PULL_EMPTY:
			return "EMPTY";
		case PULL_INVALID:
			return "INVALID";
		default:
			return "TAKEN";
	}
}

/* the proxy drops the records once it reads this: they are in the server's hands */
static int proxy_acknowledge(const vrl_dc_proxy_t *proxy, const proxy_data_kind_t *kind, vrl_socket_t *s)
{
	if (SUCCEED != vrl_send_response(s, SUCCEED, nullptr, CONFIG_TIMEOUT))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot acknowledge %s data of proxy \"%s\" at \"%s\": %s", kind->name,
				proxy->host, s->peer, vrl_socket_strerror());
		return FAIL;
	}

	return SUCCEED;
}

/*
 * One pull: a new connection, the request, the answer; the answer is applied and only
 * then acknowledged with {"response":"success"}.  An answer that can never be applied
 * (not JSON, or not a message of records) is acknowledged unapplied with a warning: the
 * proxy would otherwise send it again on every pass, and its records of that kind
 * behind it would never come.  *records is the number of records of a taken answer.
 */
static proxy_pull_t get_data_from_proxy(const vrl_dc_proxy_t *proxy, const proxy_data_kind_t *kind, int *records)
{
	const char *__function_name = "get_data_from_proxy";
	vrl_socket_t s;
	vrl_json_t request;
	vrl_json_parse_t jp;
	vrl_timespec_t ts = {0, 0};
	proxy_pull_t ret = PULL_FAILED;
	const char *unusable = nullptr;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() request:'%s'", __function_name, kind->request);

	*records = 0;

	vrl_json_init(&request, VRL_JSON_STAT_BUF_LEN);
	vrl_json_addstring(&request, VRL_PROTO_TAG_REQUEST, kind->request, VRL_JSON_VALUE_STRING);

	if (SUCCEED != connect_to_proxy(proxy, &s, CONFIG_TRAPPER_TIMEOUT))
		goto out;

	/* the proxy builds its answer after this moment: its clock is compared with it */
	if (kind->stamp)
		vrl_timespec(&ts);

	if (SUCCEED != send_data_to_proxy(proxy, &s, request.buffer, request.buffer_size))
		goto disconnect;

	if (FAIL == vrl_tcp_recv_ext(&s, 0, 0))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "cannot obtain data from proxy \"%s\": %s", proxy->host,
				vrl_socket_strerror());
		goto disconnect;
	}

	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		size_t len = std::min((size_t)s.read_bytes, (size_t)VRL_PROXY_ANSWER_LOG_MAX);
		std::string text(VRL_LOG_PEER_TEXT_BUF_LEN(len), '\0');

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "obtained data from proxy \"%s\": [%s]", proxy->host,
				vrl_log_peer_text(s.buffer, len, text.data(), text.size()));
	}

	proxy_exchange_timeout_off(&s);

	if ('\0' == *s.buffer)
	{
		ret = PULL_EMPTY;
		goto disconnect;
	}

	ret = PULL_INVALID;

	if (SUCCEED != vrl_json_open(s.buffer, &jp))
		unusable = vrl_json_strerror();
	else
		unusable = proxy_data_unusable(&jp, kind->clock ? 1 : 0, records);

	if (nullptr != unusable)
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		*records = 0;

		vorlan_log(VRL_LOG_LEVEL_WARNING, "proxy \"%s\" at \"%s\" returned invalid %s data: %s; the answer is"
				" acknowledged without being applied", proxy->host, s.peer, kind->name,
				vrl_log_peer_text(unusable, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));

		if (SUCCEED != proxy_acknowledge(proxy, kind, &s))
			ret = PULL_FAILED;

		goto disconnect;
	}

	if (SUCCEED != kind->apply(proxy, &jp, &ts))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot apply %s data of proxy \"%s\" at \"%s\": it is asked for again"
				" at the next exchange", kind->name, proxy->host, s.peer);
		*records = 0;
		goto disconnect;
	}

	if (SUCCEED != proxy_acknowledge(proxy, kind, &s))
	{
		ret = PULL_FAILED;
		goto disconnect;
	}

	ret = PULL_TAKEN;
disconnect:
	disconnect_proxy(&s);
out:
	vrl_json_free(&request);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, pull_string(ret));

	return ret;
}

/* pulls every kind of data in order; SUCCEED when the pass reached its end */
static int proxy_get_data(const vrl_dc_proxy_t *proxy)
{
	for (const proxy_data_kind_t &kind : proxy_data_kinds)
	{
		int records, pulls = 0;

		do
		{
			proxy_pull_t pull = get_data_from_proxy(proxy, &kind, &records);

			if (PULL_FAILED == pull)
				return FAIL;

			if (PULL_EMPTY == pull)
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "proxy \"%s\" at \"%s\" returned no %s data: check allowed"
						" connection types and access rights", proxy->host, proxy->addr, kind.name);
				return FAIL;
			}

			/* an answer that was not applied ends this kind; the next kinds are still asked for */
			if (PULL_INVALID == pull)
				break;
		}
		while (kind.repeat && VRL_PROXY_DATA_RECORDS_MAX <= records && VRL_PROXY_DATA_PULLS_MAX > ++pulls);

		if (VRL_PROXY_DATA_PULLS_MAX == pulls)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "proxy \"%s\" sent %d full answers of %s data in one pass: the"
					" rest is asked for at its next data exchange", proxy->host, pulls, kind.name);
		}
	}

	return SUCCEED;
}

/******************************************************************************
 * one pass                                                                   *
 ******************************************************************************/

int process_proxy(void)
{
	const char *__function_name = "process_proxy";
	vrl_dc_proxy_t proxy;
	unsigned char update_nextcheck = 0;
	char *port = nullptr;
	int now;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == DCconfig_get_proxypoller_hosts(&proxy, 1))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():0", __function_name);
		return 0;
	}

	now = (int)time(nullptr);

	if (proxy.proxy_config_nextcheck <= now)
		update_nextcheck |= VRL_PROXY_CONFIG_NEXTCHECK;

	if (proxy.proxy_data_nextcheck <= now)
		update_nextcheck |= VRL_PROXY_DATA_NEXTCHECK;

	/* the address is used as configured; the port may be a user macro */
	proxy.addr = proxy.addr_orig;
	port = vrl_strdup(port, proxy.port_orig);
	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &port,
			VRL_MACRO_CTX_COMMON, nullptr, 0);

	if (SUCCEED != is_ushort(port, &proxy.port))
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_ERR, "invalid proxy \"%s\" port: \"%s\"", proxy.host,
				vrl_log_peer_text(port, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
		goto requeue;
	}

	if (0 != (update_nextcheck & VRL_PROXY_CONFIG_NEXTCHECK) && SUCCEED != proxy_send_configuration(&proxy))
		goto requeue;

	if (0 != (update_nextcheck & VRL_PROXY_DATA_NEXTCHECK) && SUCCEED != proxy_get_data(&proxy))
		goto requeue;

	DBbegin();
	update_proxy_lastaccess(proxy.hostid);
	DBcommit();
requeue:
	/* on every path: a failed exchange is tried again at its next regular time */
	DCrequeue_proxy(proxy.hostid, update_nextcheck);

	vrl_free(port);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():1", __function_name);

	return 1;
}

/******************************************************************************
 * the process                                                                *
 ******************************************************************************/

void proxypoller_thread(vrl_thread_args_t *args)
{
	int nextcheck, sleeptime = -1, processed = 0, old_processed = 0;
	double sec, total_sec = 0.0, old_total_sec = 0.0;
	time_t last_stat_time;

	vrl_init_worker(args);

	vrl_tls_init_child();

	vrl_setproctitle("%s #%d [connecting to the database]", get_process_type_string(process_type), process_num);
	last_stat_time = time(nullptr);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		vrl_handle_log();

		if (0 != sleeptime)
		{
			vrl_setproctitle("%s #%d [exchanged data with %d proxies in " VRL_FS_DBL " sec, exchanging data]",
					get_process_type_string(process_type), process_num, old_processed, old_total_sec);
		}

		sec = vrl_time();
		processed += process_proxy();
		total_sec += vrl_time() - sec;

		nextcheck = DCconfig_get_proxypoller_nextcheck();
		sleeptime = calculate_sleeptime(nextcheck, PROXYPOLLER_MAX_SLEEP);

		if (0 != sleeptime || PROXYPOLLER_STAT_INTERVAL <= time(nullptr) - last_stat_time)
		{
			if (0 == sleeptime)
			{
				vrl_setproctitle("%s #%d [exchanged data with %d proxies in " VRL_FS_DBL " sec,"
						" exchanging data]", get_process_type_string(process_type), process_num,
						processed, total_sec);
			}
			else
			{
				vrl_setproctitle("%s #%d [exchanged data with %d proxies in " VRL_FS_DBL " sec,"
						" idle %d sec]", get_process_type_string(process_type), process_num, processed,
						total_sec, sleeptime);
				old_processed = processed;
				old_total_sec = total_sec;
			}

			processed = 0;
			total_sec = 0.0;
			last_stat_time = time(nullptr);
		}

		vrl_sleep_loop(sleeptime);
	}
}
