// Pushed values: the intake of "sender data", "agent data" and proxy "history data"
// messages (process_hist_data) and the acceptance and storing of value batches
// (process_mass_data), shared by the trapper, the active-proxy requests and the proxy
// poller; also the active-proxy identification and last-access update, and the log
// time-stamp reader used by log items and the SNMP trap reader.
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"
#include "cache/dbcache.h"

#include <functional>

/* request names */
#define VRL_PROTO_VALUE_PROXY_CONFIG "proxy config"
#define VRL_PROTO_VALUE_AGENT_DATA "agent data"
#define VRL_PROTO_VALUE_SENDER_DATA "sender data"
#define VRL_PROTO_VALUE_HISTORY_DATA "history data"
#define VRL_PROTO_VALUE_DISCOVERY_DATA "discovery data"
#define VRL_PROTO_VALUE_AUTOREGISTRATION_DATA "auto registration"
#define VRL_PROTO_VALUE_PROXY_HEARTBEAT "proxy heartbeat"
#define VRL_PROTO_VALUE_GET_ACTIVE_CHECKS "active checks"
#define VRL_PROTO_VALUE_HOST_AVAILABILITY "host availability"
#define VRL_PROTO_VALUE_COMMAND "command"
#define VRL_PROTO_VALUE_GET_QUEUE "queue.get"

/* message and record tags */
#define VRL_PROTO_TAG_REQUEST "request"
#define VRL_PROTO_TAG_DATA "data"
#define VRL_PROTO_TAG_CLOCK "clock"
#define VRL_PROTO_TAG_NS "ns"
#define VRL_PROTO_TAG_HOST "host"
#define VRL_PROTO_TAG_KEY "key"
#define VRL_PROTO_TAG_KEY_ORIG "key_orig"
#define VRL_PROTO_TAG_VALUE "value"
#define VRL_PROTO_TAG_STATE "state"
#define VRL_PROTO_TAG_LASTLOGSIZE "lastlogsize"
#define VRL_PROTO_TAG_MTIME "mtime"
#define VRL_PROTO_TAG_LOGTIMESTAMP "timestamp"
#define VRL_PROTO_TAG_LOGSOURCE "source"
#define VRL_PROTO_TAG_LOGSEVERITY "severity"
#define VRL_PROTO_TAG_LOGEVENTID "eventid"
#define VRL_PROTO_TAG_HOST_METADATA "host_metadata"
#define VRL_PROTO_TAG_IP "ip"
#define VRL_PROTO_TAG_PORT "port"
#define VRL_PROTO_TAG_DELAY "delay"
#define VRL_PROTO_TAG_REGEXP "regexp"
#define VRL_PROTO_TAG_NAME "name"
#define VRL_PROTO_TAG_EXPRESSION "expression"
#define VRL_PROTO_TAG_EXPRESSION_TYPE "expression_type"
#define VRL_PROTO_TAG_EXP_DELIMITER "exp_delimiter"
#define VRL_PROTO_TAG_CASE_SENSITIVE "case_sensitive"

/* records of one message are checked and stored in batches of this size */
#define VRL_MAX_HRECORDS 256

/* one pushed value; value and source are heap texts owned by the record */
typedef struct
{
	vrl_timespec_t ts;
	char host[HOST_HOST_LEN_MAX];
	char key[ITEM_KEY_LEN_MAX];
	char *value;	/* for a not supported value the error text; null when none came */
	char *source;
	uint64_t lastlogsize;
	int mtime;
	int timestamp;
	int severity;
	int logeventid;
	unsigned char state;
	unsigned char meta;	/* 1 when "lastlogsize" came: log position present */
} vrl_agent_value_t;

/* Takes the "data" records of a pushed-values message (of the proxy proxy_hostid, or of a
 * sender or agent for 0; ts the time the message came, for the proxy's clock difference)
 * and hands them to process_mass_data() in batches: SUCCEED, or FAIL for a message whose
 * data is missing or broken (the records before a broken one are taken).  info, when not
 * null, receives "processed: N; failed: N; total: N; seconds spent: N". */
int process_hist_data(vrl_socket_t *sock, const vrl_json_parse_t *jp, uint64_t proxy_hostid,
		const vrl_timespec_t *ts, char **info);

/* Accepts the values whose item may take them from this peer (it exists, belongs to the
 * proxy or to none, is enabled, its host is monitored and not in maintenance without data
 * collection, the peer passes its allowed hosts and TLS settings) and hands them to the
 * history cache; adds the number accepted to *processed. */
void process_mass_data(vrl_socket_t *sock, uint64_t proxy_hostid, vrl_agent_value_t *values, size_t values_num,
		int *processed);

/* Frees the texts the values hold (not the array). */
void clean_agent_values(vrl_agent_value_t *values, size_t values_num);

/* host is a buffer of HOST_HOST_LEN_MAX bytes; on FAIL *error is a heap text */
int get_active_proxy_id(const vrl_json_parse_t *jp, uint64_t *hostid, char *host, const vrl_socket_t *sock,
		char **error);
void update_proxy_lastaccess(uint64_t hostid);

/*
 * The trapper's side of the data an active proxy pushes besides history (discovery,
 * auto-registration and availability data): identifies the proxy by "host" and the
 * connection, applies the message with process when the proxy is accepted and replies
 * {"response":"success"}, or {"response":"failed","info":...} with a warning "cannot
 * parse <kind> from active proxy at ..." when it is refused.  SUCCEED when accepted.
 */
typedef void (*proxy_data_func_t)(const vrl_json_parse_t *jp, uint64_t proxy_hostid, const char *proxy_name);
int recv_proxy_data(vrl_socket_t *sock, const vrl_json_parse_t *jp, const char *kind, proxy_data_func_t process);

/*
 * Runs apply inside a database transaction of its own: apply answers SUCCEED to commit,
 * FAIL to roll back on purpose.  A transaction that did not end as apply asked (a
 * statement failed, the commit was refused, or the database went away and the connection
 * was made again) is run again, up to three times, so that a short outage loses no record
 * of a proxy.  A commit whose answer was lost, or did not say whether it wrote, is decided
 * by the rows it inserted (DBids_written()): a record is never applied twice.  SUCCEED
 * when it ended as asked, FAIL when every attempt failed.
 */
int proxy_data_txn(const std::function<int()> &apply);

/* the corrected time of a record: record clock + now - message clock; FAIL when the
 * result is no time stamp (before 1970 or beyond 2038) */
int proxy_record_time(const char *record_clock, int64_t now, int64_t message_clock, int *time);

/* warns "invalid <kind> data: <reason>", the reason escaped: it may quote the peer */
void proxy_invalid_data(const char *kind, const char *reason);

/*
 * Walks the records of a proxy's "<kind> data" message with its "clock" and "data"
 * list: each record object with a clock that corrects to a time stamp is handed to
 * record with its corrected time; the others, and a message without clock or list, are
 * warned of as invalid.  A list that breaks (an element that is no object) ends the walk.
 */
void proxy_timed_records(const vrl_json_parse_t *jp, const char *kind,
		const std::function<void(const vrl_json_parse_t *jp_row, int record_time)> &record);

/*
 * Why a proxy's data message can never be applied, or null when it is a message of
 * records: a "data" that is missing, not a list, or holds an element that is no object;
 * with need_clock also a missing message "clock".  *records, when not null, receives the
 * number of elements of "data".  The text is static.
 */
const char *proxy_data_unusable(const vrl_json_parse_t *jp, int need_clock, int *records);

/*
 * The steps of process_hist_data, exposed for the unit tests.
 * get_hist_clock_diff: the reception stamp minus the message's "clock" and "ns" (zero
 * without "clock"), normalised so that 0 <= diff->ns < 1000000000.
 * parse_hist_record: fills a zeroed record from one element of "data" and corrects its
 * time with the difference; FAIL when the record is to be skipped (counted failed).
 */
void get_hist_clock_diff(const vrl_json_parse_t *jp, const vrl_timespec_t *ts, int64_t *diff_sec, int *diff_ns);
int parse_hist_record(const vrl_json_parse_t *jp_row, int64_t diff_sec, int diff_ns, vrl_agent_value_t *av);
