// Logging for every process: one printf-style function with a level, writing to a file
// with size rotation, to the console, to syslog, or to standard error before the log is
// opened.  File and console output of all processes is serialised by semaphore 0.
#pragma once

#define VRL_LOG_LEVEL_NONE 0
#define VRL_LOG_LEVEL_CRIT 1
#define VRL_LOG_LEVEL_CRITICAL 1
#define VRL_LOG_LEVEL_ERR 2
#define VRL_LOG_LEVEL_ERROR 2
#define VRL_LOG_LEVEL_WARNING 3
#define VRL_LOG_LEVEL_DEBUG 4
#define VRL_LOG_LEVEL_TRACE 5
#define VRL_LOG_LEVEL_INFORMATION 127

#define VRL_LOG_TYPE_UNSET 0
#define VRL_LOG_TYPE_SYSTEM 1
#define VRL_LOG_TYPE_FILE 2
#define VRL_LOG_TYPE_CONSOLE 3

#define VRL_OPTION_LOGTYPE_SYSTEM "system"
#define VRL_OPTION_LOGTYPE_FILE "file"
#define VRL_OPTION_LOGTYPE_CONSOLE "console"

/* database error codes of vorlan_errlog */
#define ERR_Z3001 3001
#define ERR_Z3002 3002
#define ERR_Z3003 3003
#define ERR_Z3004 3004
#define ERR_Z3005 3005
#define ERR_Z3006 3006
#define ERR_Z3007 3007

extern int vrl_log_level;

int vorlan_open_log(int type, int level, const char *filename);
void __vrl_vorlan_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vorlan_close_log(void);

/* level test done at the call site, so debug arguments are not built for nothing */
#define VRL_CHECK_LOG_LEVEL(level) \
	((level) == VRL_LOG_LEVEL_INFORMATION || ((level) != VRL_LOG_LEVEL_NONE && (level) <= vrl_log_level))

#define vorlan_log(level, ...)                                 \
	do                                                     \
	{                                                      \
		if (VRL_CHECK_LOG_LEVEL(level))                \
			__vrl_vorlan_log(level, __VA_ARGS__);  \
	} while (0)

int vorlan_check_log_level(int level);
int vorlan_increase_log_level(void);
int vorlan_decrease_log_level(void);
const char *vorlan_get_log_level_string(void);
void vorlan_set_log_level(int level);
int vrl_get_log_type(const char *logtype);

int vrl_validate_log_parameters(const vrl_task_t *task);

void vrl_handle_log(void);
int vrl_redirect_stdio(const char *filename);

char *vrl_strerror(int errnum);
char *strerror_from_system(unsigned long error);

void vorlan_errlog(int err, ...);

/* the "LogType" and "LogFile" texts and "LogFileSize" of the configuration file */
extern char *CONFIG_LOG_TYPE_STR;
extern int CONFIG_LOG_TYPE;
extern char *CONFIG_LOG_FILE;
extern int CONFIG_LOG_FILE_SIZE;
