// Process-heap allocation wrappers, the time stamp of values and events, the program
// name, a memory fill that survives optimisation, the process-title setter and the
// display strings of the shared enumerations.
#include "common/common.h"

#include <sys/time.h>

/* the program these libraries make up: the server */
const char *progname = nullptr;
const char *title_message = "vorlan_server";
const char *syslog_app_name = "vorlan_server";
unsigned char program_type = VRL_PROGRAM_TYPE_SERVER;

void setproctitle_set_status(const char *status);

// Number of times each wrapper tries an allocation, without a pause in between, before it gives up
// and ends the process.
#define VRL_ALLOC_ATTEMPTS 10

// Returns a usable block or does not return at all, so callers need no null check. The file and
// line only serve the messages.
void *vrl_malloc2(const char *filename, int line, void *old, size_t size)
{
	int max_attempts;
	void *ptr = nullptr;

	/* a non-null old pointer means the caller is about to lose a block */
	if (nullptr != old)
	{
		// This is only logged; the allocation goes on and the old block is neither freed nor
		// reused.
		vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] vrl_malloc: allocating already allocated memory. "
				"Please report this to Vorlan developers.", filename, line);
	}

	// A size of 0 becomes 1 because malloc(0) may return null, which the loop would take for a
	// failure.
	for (max_attempts = VRL_ALLOC_ATTEMPTS, size = (0 == size ? 1 : size);
			0 < max_attempts && nullptr == ptr; max_attempts--)
	{
		ptr = malloc(size);
	}

	if (nullptr != ptr)
		return ptr;

	vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] vrl_malloc: out of memory. Requested %lu bytes.",
			filename, line, (unsigned long)size);

	exit(EXIT_FAILURE);
}

void *vrl_calloc2(const char *filename, int line, void *old, size_t nmemb, size_t size)
{
	int max_attempts;
	void *ptr = nullptr;

	if (nullptr != old)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] vrl_calloc: allocating already allocated memory. "
				"Please report this to Vorlan developers.", filename, line);
	}

	// Both factors are raised to at least 1 for the same reason: a zero product may give null
	// without memory being short.
	nmemb = (0 == nmemb ? 1 : nmemb);
	size = (0 == size ? 1 : size);

	for (max_attempts = VRL_ALLOC_ATTEMPTS; 0 < max_attempts && nullptr == ptr; max_attempts--)
		ptr = calloc(nmemb, size);

	if (nullptr != ptr)
		return ptr;

	vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] vrl_calloc: out of memory. Requested %lu bytes.",
			filename, line, (unsigned long)(nmemb * size));

	exit(EXIT_FAILURE);
}

// A null old works as a plain allocation. A failed realloc() leaves the old block intact, so
// trying again with the same pointer is valid. After success only the returned pointer may be
// used.
void *vrl_realloc2(const char *filename, int line, void *old, size_t size)
{
	int max_attempts;
	void *ptr = nullptr;

	for (max_attempts = VRL_ALLOC_ATTEMPTS, size = (0 == size ? 1 : size);
			0 < max_attempts && nullptr == ptr; max_attempts--)
	{
		ptr = realloc(old, size);
	}

	if (nullptr != ptr)
		return ptr;

	vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] vrl_realloc: out of memory. Requested %lu bytes.",
			filename, line, (unsigned long)size);

	exit(EXIT_FAILURE);
}

char *vrl_strdup2(const char *filename, int line, char *old, const char *str)
{
	int retry;
	char *ptr = nullptr;

	// The old string is released before str is copied, so str must not point into old.
	vrl_free(old);

	// The work is done in the loop's step expression, which is why the body is empty: strdup()
	// runs until it succeeds or the attempts are used up.
	for (retry = VRL_ALLOC_ATTEMPTS; 0 < retry && nullptr == ptr; ptr = strdup(str), retry--)
		;

	if (nullptr != ptr)
		return ptr;

	vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] vrl_strdup: out of memory. Requested %lu bytes.",
			filename, line, (unsigned long)(strlen(str) + 1));

	exit(EXIT_FAILURE);
}

void *vrl_guaranteed_memset(void *v, int c, size_t n)
{
	// Writes through a volatile pointer must be carried out, whereas a compiler may drop a plain
	// memset() on memory that is not read afterwards.
	volatile unsigned char *p = (volatile unsigned char *)v;

	while (0 != n--)
		*p++ = (unsigned char)c;

	return v;
}

// Returns a pointer into path, not a copy, so it lives as long as path does.
// "/usr/sbin/vorlan_server" gives "vorlan_server", a name without separators is returned whole,
// and a path ending in a separator gives an empty string.
const char *get_program_name(const char *path)
{
	const char *filename = nullptr;

	if (nullptr == path)
		return nullptr;

	for (filename = path; '\0' != *path; path++)
	{
		if ('\\' == *path || '/' == *path)
			filename = path + 1;
	}

	return filename;
}

// Fills in the current time and nudges it when the clock reads the same as at the previous change.
// The last raw reading and the correction are static, so they are shared by all callers in the
// process.
void vrl_timespec(vrl_timespec_t *ts)
{
	static vrl_timespec_t *last_ts = nullptr;
	static int corr = 0;
	struct timespec tp;
	struct timeval tv;

	// Allocated once on the first call and kept. It starts zeroed, so the first real reading
	// counts as a change.
	if (nullptr == last_ts)
		last_ts = (vrl_timespec_t *)vrl_calloc(last_ts, 1, sizeof(vrl_timespec_t));

	// Falls back from nanosecond to microsecond to whole-second resolution. The coarser the
	// source, the more often readings repeat and the correction below takes effect.
	if (0 == clock_gettime(CLOCK_REALTIME, &tp))
	{
		ts->sec = (int)tp.tv_sec;
		ts->ns = (int)tp.tv_nsec;
	}
	else if (0 == gettimeofday(&tv, nullptr))
	{
		ts->sec = (int)tv.tv_sec;
		ts->ns = (int)tv.tv_usec * 1000;
	}
	else
	{
		ts->sec = (int)time(nullptr);
		ts->ns = 0;
	}

	// The comparison uses the raw reading, which is not updated with the correction. Three calls
	// reading ns 100 return 100, 101 and 102, as corr grows by one each time.
	if (last_ts->ns == ts->ns && last_ts->sec == ts->sec)
	{
		/* the clock did not move: keep successive stamps of this process distinct */
		ts->ns += ++corr;

		// Carries an overflow into the seconds so that ns stays below one second.
		while (ts->ns >= VRL_NS_PER_SEC)
		{
			ts->sec++;
			ts->ns -= VRL_NS_PER_SEC;
		}
	}
	else
	{
		last_ts->sec = ts->sec;
		last_ts->ns = ts->ns;
		corr = 0;
	}
}

// A double near 1.7e9 resolves only about a quarter of a microsecond, so stamps that
// vrl_timespec() kept one nanosecond apart can come out equal here.
double vrl_time(void)
{
	vrl_timespec_t ts;

	vrl_timespec(&ts);

	return (double)ts.sec + 1.0e-9 * (double)ts.ns;
}

// The offset is 25567 days of 86400 seconds: 70 years including 17 leap days.
double vrl_current_time(void)
{
	/* seconds from 1900 to 1970, the time base of NTP */
	return vrl_time() + 2208988800.0;
}

void __vrl_vrl_setproctitle(const char *fmt, ...)
{
	const char *__function_name = "__vrl_vrl_setproctitle";
	char title[MAX_STRING_LEN];
	va_list args;

	va_start(args, fmt);
	// The title is formatted into a buffer of fixed size first, so the log line and the process
	// title show the same text.
	vrl_vsnprintf(title, sizeof(title), fmt, args);
	va_end(args);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() title:'%s'", __function_name, title);

	setproctitle_set_status(title);
}

/* display strings of the shared enumerations */

const char *vrl_result_string(int result)
{
	// Like the other string functions here, this returns a string literal: callers must not change
	// or free it, and an unlisted code gives a fallback text and not null.
	switch (result)
	{
		case SUCCEED:
			return "SUCCEED";
		case FAIL:
			return "FAIL";
		case NOTSUPPORTED:
			return "NOTSUPPORTED";
		case NETWORK_ERROR:
			return "NETWORK_ERROR";
		case TIMEOUT_ERROR:
			return "TIMEOUT_ERROR";
		case AGENT_ERROR:
			return "AGENT_ERROR";
		case GATEWAY_ERROR:
			return "GATEWAY_ERROR";
		case CONFIG_ERROR:
			return "CONFIG_ERROR";
		default:
			return "unknown";
	}
}

const char *get_program_type_string(unsigned char type)
{
	switch (type)
	{
		case VRL_PROGRAM_TYPE_SERVER:
			return "server";
		// Active and passive proxies share one name, so the text cannot be mapped back to the
		// exact type.
		case VRL_PROGRAM_TYPE_PROXY_ACTIVE:
		case VRL_PROGRAM_TYPE_PROXY_PASSIVE:
			return "proxy";
		case VRL_PROGRAM_TYPE_AGENTD:
			return "agent";
		case VRL_PROGRAM_TYPE_SENDER:
			return "sender";
		case VRL_PROGRAM_TYPE_GET:
			return "get";
		default:
			return "unknown";
	}
}

const char *vrl_item_value_type_string(int value_type)
{
	switch (value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
			return "Numeric (float)";
		case VRL_VALUE_TYPE_STR:
			return "Character";
		case VRL_VALUE_TYPE_LOG:
			return "Log";
		case VRL_VALUE_TYPE_UINT:
			return "Numeric (unsigned)";
		case VRL_VALUE_TYPE_TEXT:
			return "Text";
		default:
			return "unknown";
	}
}

const char *vrl_item_data_type_string(int data_type)
{
	switch (data_type)
	{
		case VRL_DATA_TYPE_DECIMAL:
			return "Decimal";
		case VRL_DATA_TYPE_OCTAL:
			return "Octal";
		case VRL_DATA_TYPE_HEXADECIMAL:
			return "Hexadecimal";
		case VRL_DATA_TYPE_BOOLEAN:
			return "Boolean";
		default:
			return "unknown";
	}
}

const char *vrl_interface_type_string(int type)
{
	switch (type)
	{
		case VRL_INTERFACE_TYPE_AGENT:
			return "Vorlan agent";
		case VRL_INTERFACE_TYPE_SNMP:
			return "SNMP";
		case VRL_INTERFACE_TYPE_IPMI:
			return "IPMI";
		case VRL_INTERFACE_TYPE_JMX:
			return "JMX";
		case VRL_INTERFACE_TYPE_ANY:
			return "any";
		case VRL_INTERFACE_TYPE_UNKNOWN:
		default:
			return "unknown";
	}
}

const char *vrl_agent_type_string(int item_type)
{
	switch (item_type)
	{
		case VRL_ITEM_TYPE_AGENT:
			return "Vorlan agent";
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
			return "SNMP agent";
		case VRL_ITEM_TYPE_IPMI:
			return "IPMI agent";
		case VRL_ITEM_TYPE_JMX:
			return "JMX agent";
		// Item types without an agent of their own are a normal case here, so the fallback is
		// "generic" and not "unknown".
		default:
			return "generic";
	}
}

const char *vrl_item_state_string(int state)
{
	// The cast keeps only the low 8 bits, so -1 is compared as 255 and 256 as 0. Several functions
	// below narrow their argument in the same way.
	switch ((unsigned char)state)
	{
		case VRL_ITEM_STATE_NORMAL:
			return "Normal";
		case VRL_ITEM_STATE_NOTSUPPORTED:
			return "Not supported";
		default:
			return "unknown";
	}
}

const char *vrl_trigger_state_string(int state)
{
	switch ((unsigned char)state)
	{
		case VRL_TRIGGER_STATE_NORMAL:
			return "Normal";
		case VRL_TRIGGER_STATE_UNKNOWN:
			return "Unknown";
		default:
			return "unknown";
	}
}

const char *vrl_trigger_value_string(int value)
{
	switch ((unsigned char)value)
	{
		case VRL_TRIGGER_VALUE_PROBLEM:
			return "PROBLEM";
		case VRL_TRIGGER_VALUE_OK:
			return "OK";
		default:
			return "unknown";
	}
}

// The meaning of value depends on where the event came from. For trigger events it is a trigger
// value and object is ignored; for internal events object decides whether it is a trigger or an
// item state.
const char *vrl_event_value_string(int source, int object, int value)
{
	if (VRL_EVENT_SOURCE_TRIGGERS == (unsigned char)source)
		return vrl_trigger_value_string(value);

	if (VRL_EVENT_SOURCE_INTERNAL == (unsigned char)source)
	{
		// There is no default case: an object not listed leaves the switch and reaches the final
		// return.
		switch ((unsigned char)object)
		{
			case VRL_EVENT_OBJECT_TRIGGER:
				return vrl_trigger_state_string(value);
			case VRL_EVENT_OBJECT_ITEM:
			case VRL_EVENT_OBJECT_LLDRULE:
				return vrl_item_state_string(value);
		}
	}

	return "unknown";
}

const char *vrl_permission_string(int perm)
{
	switch (perm)
	{
		case PERM_DENY:
			return "dn";
		case PERM_READ:
			return "r";
		case PERM_READ_WRITE:
			return "rw";
		default:
			return "unknown";
	}
}

const char *vrl_item_logtype_string(int logtype)
{
	// The codes are not consecutive, so a switch is used and not a table; 3, 5 and 6 give
	// "unknown".
	switch ((unsigned char)logtype)
	{
		case 1:
			return "Information";
		case 2:
			return "Warning";
		case 4:
			return "Error";
		case 7:
			return "Failure Audit";
		case 8:
			return "Success Audit";
		default:
			return "unknown";
	}
}

const char *vrl_dservice_type_string(int service)
{
	// The position in the table is the service code, from 0 for SSH to 15 for Telnet, so entries
	// must keep their order and new ones go at the end.
	static const char *const names[] = {"SSH", "LDAP", "SMTP", "FTP", "HTTP", "POP", "NNTP", "IMAP", "TCP",
			"Vorlan agent", "SNMPv1 agent", "SNMPv2c agent", "ICMP ping", "SNMPv3 agent", "HTTPS",
			"Telnet"};

	// The upper bound follows the table's length. A code of 16 or a negative one gives "unknown"
	// and is not used as an index.
	if (0 <= service && service < (int)ARRSIZE(names))
		return names[service];

	return "unknown";
}

const char *vrl_alert_type_string(int type)
{
	// Only type 0 is a message; every other value is shown as a script.
	return 0 == (unsigned char)type ? "message" : "script";
}

const char *vrl_alert_status_string(int type, int status)
{
	// Status 1 is worded by the alert type with the same test as vrl_alert_type_string(). Every
	// status besides 0 and 1 counts as failed, so there is no "unknown" here.
	switch ((unsigned char)status)
	{
		case 0:
			return "in progress";
		case 1:
			return 0 == (unsigned char)type ? "sent" : "executed";
		default:
			return "failed";
	}
}

const char *vrl_escalation_status_string(int status)
{
	switch ((unsigned char)status)
	{
		case 0:
			return "active";
		case 1:
			return "recovery";
		case 2:
			return "sleep";
		case 3:
			return "completed";
		default:
			return "unknown";
	}
}

// Tells which kind of host interface an item of this type needs. ANY means that an interface is
// used but its kind does not matter; UNKNOWN covers the types not listed.
unsigned char get_interface_type_by_item_type(unsigned char type)
{
	switch (type)
	{
		case VRL_ITEM_TYPE_AGENT:
			return VRL_INTERFACE_TYPE_AGENT;
		case VRL_ITEM_TYPE_SNMPV1:
		case VRL_ITEM_TYPE_SNMPV2C:
		case VRL_ITEM_TYPE_SNMPV3:
		// Traps use an SNMP interface although is_snmp_type() does not count them as SNMP items,
		// so the two functions are not interchangeable.
		case VRL_ITEM_TYPE_SNMPTRAP:
			return VRL_INTERFACE_TYPE_SNMP;
		case VRL_ITEM_TYPE_IPMI:
			return VRL_INTERFACE_TYPE_IPMI;
		case VRL_ITEM_TYPE_JMX:
			return VRL_INTERFACE_TYPE_JMX;
		case VRL_ITEM_TYPE_SIMPLE:
		case VRL_ITEM_TYPE_EXTERNAL:
		case VRL_ITEM_TYPE_SSH:
		case VRL_ITEM_TYPE_TELNET:
			return VRL_INTERFACE_TYPE_ANY;
		default:
			return VRL_INTERFACE_TYPE_UNKNOWN;
	}
}

int is_snmp_type(unsigned char type)
{
	// The result is SUCCEED or FAIL and not a truth value, so callers must compare it with one of
	// them.
	return VRL_ITEM_TYPE_SNMPV1 == type || VRL_ITEM_TYPE_SNMPV2C == type || VRL_ITEM_TYPE_SNMPV3 == type ?
			SUCCEED : FAIL;
}
