// Runtime control.  The sending side: main() turns the "-R" option into a command value
// (parse_rtc_options) and queues it with SIGUSR1 to the running server's main process
// (vrl_sigusr_send).  The receiving side: the SIGUSR1 handler every process inherits; the
// main process forwards the command to the chosen workers, a worker acts on it.
#include "common/common.h"
#include "common/control.h"
#include "common/daemon.h"
#include "common/selfmon.h"
#include "common/values.h"
#include "common/settings.h"
#include "common/worker.h"

#include <csignal>
#include <string>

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

	if (VRL_PROCESS_TYPE_NONE == (type = get_process_type_by_name(name.c_str())))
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

int vrl_sigusr_send(int flags)
{
	char error[MAX_STRING_LEN];
	union sigval s;
	pid_t pid;

	if (SUCCEED != read_pid_file(VRL_NULL2EMPTY_STR(CONFIG_PID_FILE), &pid, error, sizeof(error)))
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

/******************************************************************************
 * receiving side                                                             *
 ******************************************************************************/

/*
 * The main process does not forward inside its handler: the handler may have interrupted
 * the start-up or the shutdown in the middle of an allocation or a log write.  It keeps
 * the commands here and the main process's loop forwards them (vrl_rtc_forward_pending).
 */
typedef struct
{
	int value;
	int sender_pid;
	int sender_uid;
	int no_info;	/* 1: no siginfo, 2: no context */
}
rtc_pending_t;

#define RTC_PENDING_MAX 32

static volatile rtc_pending_t rtc_pending[RTC_PENDING_MAX];
static volatile sig_atomic_t rtc_pending_num = 0;
static volatile sig_atomic_t rtc_pending_lost = 0;

static void log_sigusr(int sig, int no_info, int sender_pid, int sender_uid, int value)
{
	if (0 != (no_info & 1))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL siginfo", sig,
				get_signal_name(sig));
	}

	if (0 != (no_info & 2))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL context", sig,
				get_signal_name(sig));
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "Got signal [signal:%d(%s),sender_pid:%d,sender_uid:%d,value_int:%d(0x%08x)].",
			sig, get_signal_name(sig), sender_pid, sender_uid, value, (unsigned int)value);
}

void vrl_signal_process_by_type(int proc_type, int proc_num, int flags)
{
	int found = 0, signalled = 0, i;
	union sigval s;
	unsigned char process_type_found;
	int process_num_found;

	s.sival_int = flags;

	for (i = 0; i < threads_num; i++)
	{
		if (SUCCEED != get_process_info_by_thread(i + 1, &process_type_found, &process_num_found))
			break;

		if (proc_type != process_type_found)
		{
			/* workers of one type are numbered consecutively: the search is over */
			if (0 != found)
				break;

			continue;
		}

		if (0 != proc_num && proc_num != process_num_found)
			continue;

		found = 1;

		/* a slot without a running process: never signal 0 or -1, that would reach others */
		if (0 >= threads[i])
			continue;

		signalled = 1;

		if (-1 != sigqueue(threads[i], SIGUSR1, s))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "the signal was redirected to \"%s\" process pid:%d",
					get_process_type_string((unsigned char)proc_type), (int)threads[i]);
		}
		else
			vorlan_log(VRL_LOG_LEVEL_ERR, "cannot redirect signal: %s", strerror(errno));
	}

	if (0 == signalled)
	{
		if (0 == proc_num)
		{
			vorlan_log(VRL_LOG_LEVEL_ERR, "cannot redirect signal: \"%s\" process does not exist",
					get_process_type_string((unsigned char)proc_type));
		}
		else
		{
			vorlan_log(VRL_LOG_LEVEL_ERR, "cannot redirect signal: \"%s #%d\" process does not exist",
					get_process_type_string((unsigned char)proc_type), proc_num);
		}
	}
}

/* forwards a log-level command to one pid, or to every worker for pid 0 */
static void signal_process_by_pid(int pid, int flags)
{
	union sigval s;

	s.sival_int = flags;

	for (int i = 0; i < threads_num; i++)
	{
		if (0 != pid && threads[i] != pid)
			continue;

		if (0 >= threads[i])
			continue;

		if (-1 != sigqueue(threads[i], SIGUSR1, s))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "the signal was redirected to process pid:%d", (int)threads[i]);
		}
		else
			vorlan_log(VRL_LOG_LEVEL_ERR, "cannot redirect signal: %s", strerror(errno));
	}
}

/* the main process's part: forwards one command to the processes it names */
static void rtc_forward(int flags)
{
	int command = VRL_RTC_GET_MSG(flags), scope, data;

	if (nullptr == threads)
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "cannot redirect signal: shutdown in progress");
		return;
	}

	switch (command)
	{
		case VRL_RTC_HOUSEKEEPER_EXECUTE:
			vrl_signal_process_by_type(VRL_PROCESS_TYPE_HOUSEKEEPER, 1, flags);
			break;
		case VRL_RTC_CONFIG_CACHE_RELOAD:
			vrl_signal_process_by_type(VRL_PROCESS_TYPE_CONFSYNCER, 1, flags);
			break;
		case VRL_RTC_LOG_LEVEL_INCREASE:
		case VRL_RTC_LOG_LEVEL_DECREASE:
			scope = VRL_RTC_GET_SCOPE(flags);
			data = VRL_RTC_GET_DATA(flags);

			if (VRL_RTC_LOG_SCOPE_PID == scope)
				signal_process_by_pid(data, flags);
			else if (VRL_PROCESS_TYPE_COUNT > scope)
				vrl_signal_process_by_type(scope, data, flags);
			else
			{
				/* anyone of the same user may queue any value: never trust the scope */
				vorlan_log(VRL_LOG_LEVEL_WARNING, "ignoring runtime control command 0x%08x: unknown log level"
						" control scope %d", (unsigned int)flags, scope);
			}
			break;
		default:
			/* commands of other programs or of other versions */
			break;
	}
}

/* a worker's part: log-level changes itself, anything else through its hook */
static void rtc_act(int flags)
{
	vrl_sigusr_handler_t hook;

	switch (VRL_RTC_GET_MSG(flags))
	{
		case VRL_RTC_LOG_LEVEL_INCREASE:
			if (SUCCEED == vorlan_increase_log_level())
			{
				vorlan_log(VRL_LOG_LEVEL_INFORMATION, "log level has been increased to %s",
						vorlan_get_log_level_string());
			}
			else
			{
				vorlan_log(VRL_LOG_LEVEL_INFORMATION, "cannot increase log level:"
						" maximum level has been already set");
			}
			break;
		case VRL_RTC_LOG_LEVEL_DECREASE:
			if (SUCCEED == vorlan_decrease_log_level())
			{
				vorlan_log(VRL_LOG_LEVEL_INFORMATION, "log level has been decreased to %s",
						vorlan_get_log_level_string());
			}
			else
			{
				vorlan_log(VRL_LOG_LEVEL_INFORMATION, "cannot decrease log level:"
						" minimum level has been already set");
			}
			break;
		default:
			if (nullptr != (hook = vrl_get_sigusr_handler()))
				hook(flags);
			break;
	}
}

void user1_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	int value = (nullptr == siginfo ? -1 : siginfo->si_value.sival_int);
	int sender_pid = (nullptr == siginfo ? -1 : (int)siginfo->si_pid);
	int sender_uid = (nullptr == siginfo ? -1 : (int)siginfo->si_uid);
	int no_info = (nullptr == siginfo ? 1 : 0) | (nullptr == context ? 2 : 0);

	if (sig_parent_pid == getpid())
	{
		int n = rtc_pending_num;

		if (RTC_PENDING_MAX > n)
		{
			rtc_pending[n].value = value;
			rtc_pending[n].sender_pid = sender_pid;
			rtc_pending[n].sender_uid = sender_uid;
			rtc_pending[n].no_info = no_info;
			rtc_pending_num = n + 1;
		}
		else
			rtc_pending_lost = rtc_pending_lost + 1;

		return;
	}

	log_sigusr(sig, no_info, sender_pid, sender_uid, value);

	/* without information there is no command to act on */
	if (nullptr != siginfo)
		rtc_act(value);
}

void vrl_rtc_forward_pending(void)
{
	sigset_t mask, orig_mask;
	rtc_pending_t pending[RTC_PENDING_MAX];
	int num, lost;

	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);

	/* take the list over with the handler kept out */
	sigprocmask(SIG_BLOCK, &mask, &orig_mask);

	num = rtc_pending_num;

	for (int i = 0; i < num; i++)
	{
		pending[i].value = rtc_pending[i].value;
		pending[i].sender_pid = rtc_pending[i].sender_pid;
		pending[i].sender_uid = rtc_pending[i].sender_uid;
		pending[i].no_info = rtc_pending[i].no_info;
	}

	lost = rtc_pending_lost;
	rtc_pending_num = 0;
	rtc_pending_lost = 0;

	sigprocmask(SIG_SETMASK, &orig_mask, nullptr);

	for (int i = 0; i < num; i++)
	{
		log_sigusr(SIGUSR1, pending[i].no_info, pending[i].sender_pid, pending[i].sender_uid,
				pending[i].value);

		if (0 == (pending[i].no_info & 1))
			rtc_forward(pending[i].value);
	}

	if (0 != lost)
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot redirect signal: %d runtime control commands dropped", lost);
}
