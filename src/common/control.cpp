// Runtime control on the sending side: main() turns the "-R" option into a command value
// (parse_rtc_options) and, once the configuration is read, queues it to the running
// server's main process (vrl_sigusr_send).  The receiving side (the SIGUSR1 handler
// and the forwarding to workers) belongs to the daemon's signal handling.
#include "common/common.h"
#include "common/control.h"
#include "common/values.h"
#include "server/server.h"

#include <csignal>
#include <string>

/*
 * Display names of the process types in type order, as runtime-control targets name
 * them.  The process-type registry keeps the same names; they are compared exactly.
 */
static const char *rtc_process_type_names[] = {
	"poller", "unreachable poller", "ipmi poller", "icmp pinger", "java poller", "http poller", "trapper",
	"snmp trapper", "proxy poller", "escalator", "history syncer", "discoverer", "alerter", "timer",
	"housekeeper", "db watchdog", "data sender", "configuration syncer", "heartbeat sender", "self-monitoring",
	"vmware collector", "collector", "listener", "active checks"};

static int rtc_process_type_by_name(const std::string &name)
{
	for (int i = 0; i < (int)ARRSIZE(rtc_process_type_names); i++)
	{
		if (name == rtc_process_type_names[i])
			return i;
	}

	return -1;
}

static int rtc_parse_number(const char *text, unsigned short *number)
{
	return is_uint_n_range(text, VRL_SIZE_T_MAX, number, sizeof(*number), 1, VRL_RTC_MAX_PROCESS_NUM);
}

/* the target behind "log_level_increase" or "log_level_decrease" */
static int rtc_parse_log_level_target(const char *opt, const char *target, int *scope, int *data)
{
	unsigned short number;

	if ('\0' == *target)
	{
		*scope = VRL_RTC_LOG_SCOPE_PID;
		*data = 0;
		return SUCCEED;
	}

	if ('=' != *target)
	{
		vrl_error("invalid runtime control option: %s", opt);
		return FAIL;
	}

	target++;

	if ('\0' == *target)
	{
		vrl_error("invalid log level control target: unspecified process identifier or type");
		return FAIL;
	}

	if ('0' <= *target && *target <= '9')
	{
		if (SUCCEED != rtc_parse_number(target, &number))
		{
			vrl_error("invalid log level control target: invalid or unsupported process identifier");
			return FAIL;
		}

		*scope = VRL_RTC_LOG_SCOPE_PID;
		*data = number;
		return SUCCEED;
	}

	const char *comma = strchr(target, ',');
	std::string name = (nullptr != comma ? std::string(target, (size_t)(comma - target)) : std::string(target));
	int type;

	if (name.empty())
	{
		vrl_error("invalid log level control target: unspecified process type");
		return FAIL;
	}

	if (-1 == (type = rtc_process_type_by_name(name)))
	{
		vrl_error("invalid log level control target: unknown process type \"%s\"", name.c_str());
		return FAIL;
	}

	*scope = type;
	*data = 0;

	if (nullptr == comma)
		return SUCCEED;

	if ('\0' == comma[1])
	{
		vrl_error("invalid log level control target: unspecified process number");
		return FAIL;
	}

	if (SUCCEED != rtc_parse_number(comma + 1, &number))
	{
		vrl_error("invalid log level control target: invalid or unsupported process number \"%s\"", comma + 1);
		return FAIL;
	}

	*data = number;

	return SUCCEED;
}

int parse_rtc_options(const char *opt, unsigned char program_type, int *message)
{
	int command, scope = 0, data = 0;

	(void)program_type;

	if (0 == strncmp(opt, "log_level_increase", 18))
	{
		command = VRL_RTC_LOG_LEVEL_INCREASE;

		if (SUCCEED != rtc_parse_log_level_target(opt, opt + 18, &scope, &data))
			return FAIL;
	}
	else if (0 == strncmp(opt, "log_level_decrease", 18))
	{
		command = VRL_RTC_LOG_LEVEL_DECREASE;

		if (SUCCEED != rtc_parse_log_level_target(opt, opt + 18, &scope, &data))
			return FAIL;
	}
	else if (0 == strcmp(opt, "config_cache_reload"))
		command = VRL_RTC_CONFIG_CACHE_RELOAD;
	else if (0 == strcmp(opt, "housekeeper_execute"))
		command = VRL_RTC_HOUSEKEEPER_EXECUTE;
	else
	{
		vrl_error("invalid runtime control option: %s", opt);
		return FAIL;
	}

	*message = VRL_RTC_MAKE_MESSAGE(command, scope, data);

	return SUCCEED;
}

/* the pid in "PidFile": decimal text, as the running server wrote it */
static int rtc_read_pid_file(const char *pidfile, pid_t *pid, char *error, size_t max_error_len)
{
	FILE *f;
	long value;
	int ret = FAIL;

	if (nullptr == (f = fopen(pidfile, "r")))
	{
		vrl_snprintf(error, max_error_len, "cannot open PID file [%s]: %s", pidfile, strerror(errno));
		return FAIL;
	}

	if (1 == fscanf(f, "%ld", &value) && 0 < value && value <= INT32_MAX)
	{
		*pid = (pid_t)value;
		ret = SUCCEED;
	}
	else
		vrl_snprintf(error, max_error_len, "cannot retrieve PID from file [%s]", pidfile);

	fclose(f);

	return ret;
}

int vrl_sigusr_send(int flags)
{
	char error[MAX_STRING_LEN];
	union sigval s;
	pid_t pid;

	if (SUCCEED != rtc_read_pid_file(VRL_NULL2EMPTY_STR(CONFIG_PID_FILE), &pid, error, sizeof(error)))
	{
		vrl_error("%s", error);
		return FAIL;
	}

	s.sival_int = flags;

	if (-1 == sigqueue(pid, SIGUSR1, s))
	{
		vrl_error("cannot send command to PID [%d]: %s", (int)pid, strerror(errno));
		return FAIL;
	}

	vrl_error("command sent successfully");

	return SUCCEED;
}
