// Runtime control: the "-R" option text becomes one 32-bit command value (bits 0-7 the
// command, 8-15 the target scope, 16-31 a process number or pid) that is queued with
// SIGUSR1 to the running server's main process, found through the PID file; the main
// process forwards it to the workers it names, which act on it.
#pragma once

#include <csignal>

#define VRL_RTC_LOG_LEVEL_INCREASE 1
#define VRL_RTC_LOG_LEVEL_DECREASE 2
#define VRL_RTC_HOUSEKEEPER_EXECUTE 3
#define VRL_RTC_CONFIG_CACHE_RELOAD 8

/* scope of a log-level command: a process type 0-23, or one pid (0: every process) */
#define VRL_RTC_LOG_SCOPE_PID 0x81

#define VRL_RTC_MAX_PROCESS_NUM 65535

#define VRL_RTC_GET_MSG(msg) ((int)((unsigned int)(msg) & 0xff))
#define VRL_RTC_GET_SCOPE(msg) ((int)(((unsigned int)(msg) >> 8) & 0xff))
#define VRL_RTC_GET_DATA(msg) ((int)(((unsigned int)(msg) >> 16) & 0xffff))
#define VRL_RTC_MAKE_MESSAGE(msg, scope, data) \
	((int)((unsigned int)(msg) | ((unsigned int)(scope) << 8) | ((unsigned int)(data) << 16)))

/* SUCCEED with the command value, or FAIL after printing the reason on standard error */
int parse_rtc_options(const char *opt, unsigned char program_type, int *message);

/* queues the value with SIGUSR1 to the pid of "PidFile"; SUCCEED or FAIL, reported on stderr */
int vrl_sigusr_send(int flags);

/* the SIGUSR1 handler, installed by the daemon start and inherited by every worker */
void user1_signal_handler(int sig, siginfo_t *siginfo, void *context);

/* main process: forwards the commands its handler received since the last call; the main
 * loop calls it after every wake-up, the shutdown once the worker table is gone */
void vrl_rtc_forward_pending(void);

/* main process: queues the value to the workers of one type (process number 0: all of them) */
void vrl_signal_process_by_type(int proc_type, int proc_num, int flags);
