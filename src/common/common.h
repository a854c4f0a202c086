// The definitions every module of the server shares: result codes, the shared
// enumerations of items, triggers, events and processes, the time stamp record, the
// process-heap allocation wrappers and the small process helpers.  Every source file
// includes this header first.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/types.h>
#include <unistd.h>

#define VORLAN_VERSION "3.0.0"
#define VORLAN_REVISION "58460"

#define VRL_PRINTF(f, a) __attribute__((format(printf, f, a)))

/* result codes */
#define SUCCEED 0
#define FAIL -1
#define NOTSUPPORTED -2
#define NETWORK_ERROR -3
#define TIMEOUT_ERROR -4
#define AGENT_ERROR -5
#define GATEWAY_ERROR -6
#define CONFIG_ERROR -7

#define VRL_KIBIBYTE 1024
#define VRL_MEBIBYTE 1048576
#define VRL_GIBIBYTE 1073741824ULL

#define SEC_PER_MIN 60
#define SEC_PER_HOUR 3600
#define SEC_PER_DAY 86400
#define SEC_PER_WEEK (7 * SEC_PER_DAY)

/* nanoseconds in a second: the range of vrl_timespec_t.ns is 0 to VRL_NS_PER_SEC - 1 */
#define VRL_NS_PER_SEC 1000000000

#define MAX_STRING_LEN 2048
#define MAX_BUFFER_LEN 65536
#define VRL_MAX_UINT64 (~(uint64_t)0)
#define VRL_MAX_UINT31_1 0x7ffffffe

#define VRL_FS_UI64 "%lu"
#define VRL_FS_DBL "%lf"
#define VRL_FS_SIZE_T "%lu"

#define ARRSIZE(a) (sizeof(a) / sizeof(*(a)))
#define VRL_NULL2STR(s) (nullptr != (s) ? (s) : "(null)")
#define VRL_NULL2EMPTY_STR(s) (nullptr != (s) ? (s) : "")

/* program type of this server (process titles and start lines) */
#define VRL_PROGRAM_TYPE_SERVER 0x01
#define VRL_PROGRAM_TYPE_PROXY_ACTIVE 0x02
#define VRL_PROGRAM_TYPE_PROXY_PASSIVE 0x04
#define VRL_PROGRAM_TYPE_PROXY 0x06
#define VRL_PROGRAM_TYPE_AGENTD 0x08
#define VRL_PROGRAM_TYPE_SENDER 0x10
#define VRL_PROGRAM_TYPE_GET 0x20

/* item types */
#define VRL_ITEM_TYPE_AGENT 0
#define VRL_ITEM_TYPE_SNMPV1 1
#define VRL_ITEM_TYPE_TRAPPER 2
#define VRL_ITEM_TYPE_SIMPLE 3
#define VRL_ITEM_TYPE_SNMPV2C 4
#define VRL_ITEM_TYPE_INTERNAL 5
#define VRL_ITEM_TYPE_SNMPV3 6
#define VRL_ITEM_TYPE_AGENT_ACTIVE 7
#define VRL_ITEM_TYPE_AGGREGATE 8
#define VRL_ITEM_TYPE_HTTPTEST 9
#define VRL_ITEM_TYPE_EXTERNAL 10
#define VRL_ITEM_TYPE_DB_MONITOR 11
#define VRL_ITEM_TYPE_IPMI 12
#define VRL_ITEM_TYPE_SSH 13
#define VRL_ITEM_TYPE_TELNET 14
#define VRL_ITEM_TYPE_CALCULATED 15
#define VRL_ITEM_TYPE_JMX 16
#define VRL_ITEM_TYPE_SNMPTRAP 17

/* interface types */
#define VRL_INTERFACE_TYPE_UNKNOWN 0
#define VRL_INTERFACE_TYPE_AGENT 1
#define VRL_INTERFACE_TYPE_SNMP 2
#define VRL_INTERFACE_TYPE_IPMI 3
#define VRL_INTERFACE_TYPE_JMX 4
#define VRL_INTERFACE_TYPE_ANY 255

/* item value types */
#define VRL_VALUE_TYPE_FLOAT 0
#define VRL_VALUE_TYPE_STR 1
#define VRL_VALUE_TYPE_LOG 2
#define VRL_VALUE_TYPE_UINT 3
#define VRL_VALUE_TYPE_TEXT 4
#define VRL_VALUE_TYPE_MAX 5

/* item data types */
#define VRL_DATA_TYPE_DECIMAL 0
#define VRL_DATA_TYPE_OCTAL 1
#define VRL_DATA_TYPE_HEXADECIMAL 2
#define VRL_DATA_TYPE_BOOLEAN 3

/* item, trigger states and values */
#define VRL_ITEM_STATE_NORMAL 0
#define VRL_ITEM_STATE_NOTSUPPORTED 1
#define VRL_TRIGGER_STATE_NORMAL 0
#define VRL_TRIGGER_STATE_UNKNOWN 1
#define VRL_TRIGGER_VALUE_OK 0
#define VRL_TRIGGER_VALUE_PROBLEM 1
#define VRL_TRIGGER_VALUE_UNKNOWN 2

/* event sources */
#define VRL_EVENT_SOURCE_TRIGGERS 0
#define VRL_EVENT_SOURCE_DISCOVERY 1
#define VRL_EVENT_SOURCE_AUTO_REGISTRATION 2
#define VRL_EVENT_SOURCE_AUTOREGISTRATION VRL_EVENT_SOURCE_AUTO_REGISTRATION
#define VRL_EVENT_SOURCE_INTERNAL 3

/* event objects */
#define VRL_EVENT_OBJECT_TRIGGER 0
#define VRL_EVENT_OBJECT_DHOST 1
#define VRL_EVENT_OBJECT_DSERVICE 2
#define VRL_EVENT_OBJECT_AUTOREG_HOST 3
#define VRL_EVENT_OBJECT_ITEM 4
#define VRL_EVENT_OBJECT_LLDRULE 5

/* permissions */
#define PERM_DENY 0
#define PERM_READ 2
#define PERM_READ_WRITE 3

/* TLS connection types, also combined as masks of allowed types */
#define VRL_TCP_SEC_UNENCRYPTED 1
#define VRL_TCP_SEC_TLS_PSK 2
#define VRL_TCP_SEC_TLS_CERT 4
#define VRL_TLS_CONN_UNENCRYPTED VRL_TCP_SEC_UNENCRYPTED
#define VRL_TLS_CONN_PSK VRL_TCP_SEC_TLS_PSK
#define VRL_TLS_CONN_CERT VRL_TCP_SEC_TLS_CERT

/* poller kinds: the worker argument of pollers and the queue selector of the cache */
#define VRL_POLLER_TYPE_NORMAL 0
#define VRL_POLLER_TYPE_UNREACHABLE 1
#define VRL_POLLER_TYPE_IPMI 2
#define VRL_POLLER_TYPE_PINGER 3
#define VRL_POLLER_TYPE_JAVA 4
#define VRL_POLLER_TYPE_COUNT 5

/* seconds and nanoseconds: the time stamp of values, events and triggers */
typedef struct
{
	int sec;
	int ns;
} vrl_timespec_t;

#define VRL_JAN_2038 2145916800

/* A time or a length of time worked out in 64 bits (a clock plus a period that a setting,
 * a column or a peer gives) in the range of the int the clocks are kept in: a period too
 * long for that range ends at its edge instead of wrapping round into the past. */
static inline int vrl_time_clamp(int64_t t)
{
	return t < INT32_MIN ? INT32_MIN : (t > INT32_MAX ? INT32_MAX : (int)t);
}

/* what the command line asks of the program (filled by main's option loop) */
typedef struct
{
	int task;
	int flags;
	int data;
} vrl_task_t;

#define VRL_TASK_START 0
#define VRL_TASK_RUNTIME_CONTROL 6
#define VRL_TASK_FLAG_FOREGROUND 0x02

/* the program: its name, set by main from its first argument; its title, syslog name and
 * type ("vorlan_server", VRL_PROGRAM_TYPE_SERVER; common/misc.cpp); the usage and help
 * texts of its command line (server/server.cpp) */
extern const char *progname;
extern const char *title_message;
extern const char *syslog_app_name;
extern const char *usage_message[];
extern const char *help_message[];
extern unsigned char program_type;

/* process-heap allocation; out of memory ends the process */
void *vrl_malloc2(const char *filename, int line, void *old, size_t size);
void *vrl_calloc2(const char *filename, int line, void *old, size_t nmemb, size_t size);
void *vrl_realloc2(const char *filename, int line, void *old, size_t size);
char *vrl_strdup2(const char *filename, int line, char *old, const char *str);

#define vrl_malloc(old, size) vrl_malloc2(__FILE__, __LINE__, old, size)
#define vrl_calloc(old, nmemb, size) vrl_calloc2(__FILE__, __LINE__, old, nmemb, size)
#define vrl_realloc(src, size) vrl_realloc2(__FILE__, __LINE__, src, size)
#define vrl_strdup(old, str) vrl_strdup2(__FILE__, __LINE__, old, str)

#define vrl_free(ptr)                  \
	do                             \
	{                              \
		if (nullptr != (ptr))  \
		{                      \
			free(ptr);     \
			(ptr) = nullptr;  \
		}                      \
	} while (0)

#define vrl_fclose(file)               \
	do                             \
	{                              \
		if (nullptr != (file)) \
		{                      \
			fclose(file);  \
			(file) = nullptr; \
		}                      \
	} while (0)

/* memset() that the compiler may not leave out (secrets are overwritten with it). */
void *vrl_guaranteed_memset(void *v, int c, size_t n);

/* The file name part of a path (after its last "/" or "\"); null for null. */
const char *get_program_name(const char *path);

/* vrl_timespec(): the real-time clock, with a rising nanosecond offset when the clock
 * repeats the previous reading of this process, so that successive stamps differ.
 * vrl_time(): the same as seconds; vrl_current_time(): seconds since 1900 (NTP). */
void vrl_timespec(vrl_timespec_t *ts);
/* the local time of a log line read through a log time format (letters y, M, d, h, m, s over
 * the digits); replaces *timestamp only when the line yields a complete date and time */
void calc_timestamp(const char *line, int *timestamp, const char *format);
double vrl_time(void);
double vrl_current_time(void);

/* Formats and shows the process title. */
void __vrl_vrl_setproctitle(const char *fmt, ...) VRL_PRINTF(1, 2);
#define vrl_setproctitle __vrl_vrl_setproctitle

/* internal inconsistencies: report the place and let the caller decide */
void __vrl_vrl_error(const char *fmt, ...) VRL_PRINTF(1, 2);
#define vrl_error __vrl_vrl_error
#define THIS_SHOULD_NEVER_HAPPEN \
	vrl_error("ERROR [file:%s,line:%d] Something impossible has just happened.", __FILE__, __LINE__)

/* display strings of the shared enumerations */
const char *vrl_result_string(int result);
const char *get_program_type_string(unsigned char program_type);
const char *vrl_item_value_type_string(int value_type);
const char *vrl_item_data_type_string(int data_type);
const char *vrl_interface_type_string(int type);
const char *vrl_agent_type_string(int item_type);
const char *vrl_item_state_string(int state);
const char *vrl_trigger_state_string(int state);
const char *vrl_trigger_value_string(int value);
const char *vrl_event_value_string(int source, int object, int value);
const char *vrl_permission_string(int perm);
const char *vrl_item_logtype_string(int logtype);
const char *vrl_dservice_type_string(int service);
const char *vrl_alert_type_string(int type);
const char *vrl_alert_status_string(int type, int status);
const char *vrl_escalation_status_string(int status);
unsigned char get_interface_type_by_item_type(unsigned char type);
int is_snmp_type(unsigned char type);

#include "common/str.h"
#include "common/log.h"
