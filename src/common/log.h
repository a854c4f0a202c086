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

/* Opens the log of the type (VRL_LOG_TYPE_*) at the level: syslog, the file (created when
 * missing; its mutex made), or the console (standard error joined to standard output).
 * SUCCEED; a failure is printed on standard error and ends the process.  close() releases
 * what open() took. */
int vorlan_open_log(int type, int level, const char *filename);
void vorlan_close_log(void);

/* Writes one message at the level; vorlan_log() below tests the level first. */
void __vrl_vorlan_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* level test done at the call site, so debug arguments are not built for nothing */
#define VRL_CHECK_LOG_LEVEL(level) \
	((level) == VRL_LOG_LEVEL_INFORMATION || ((level) != VRL_LOG_LEVEL_NONE && (level) <= vrl_log_level))

#define vorlan_log(level, ...)                                 \
	do                                                     \
	{                                                      \
		if (VRL_CHECK_LOG_LEVEL(level))                \
			__vrl_vorlan_log(level, __VA_ARGS__);  \
	} while (0)

/* SUCCEED when a message of the level would be written.  The increase and decrease
 * forms move the level by one (runtime control): FAIL at the trace or the none end.  The
 * string is the level as "N (name)" for the log lines of runtime control. */
int vorlan_check_log_level(int level);
int vorlan_increase_log_level(void);
int vorlan_decrease_log_level(void);
const char *vorlan_get_log_level_string(void);
void vorlan_set_log_level(int level);

/* The log type of a "LogType" text, VRL_LOG_TYPE_UNSET for an unknown one or null. */
int vrl_get_log_type(const char *logtype);

/* Checks "LogType" and "LogFile" for the task: an unknown type, the console without the
 * foreground or a file type without a file name is logged and answers FAIL (the first
 * found); SUCCEED otherwise. */
int vrl_validate_log_parameters(const vrl_task_t *task);

/* Moves the log file aside when it grew past "LogFileSize" (workers call it in their
 * loops); nothing for the other types. */
void vrl_handle_log(void);

/* Points standard output and standard error at the file (appending; /dev/null when null
 * or empty) and standard input at /dev/null: SUCCEED; a file that cannot be opened ends
 * the process. */
int vrl_redirect_stdio(const char *filename);

/* "[errno] text" of an error number in a static buffer; the _from_system form is the
 * same for the last error. */
char *vrl_strerror(int errnum);
char *strerror_from_system(unsigned long error);

/* Logs the database error message of the code (ERR_Z3001...) with its arguments. */
void vorlan_errlog(int err, ...);

/* the "LogType" and "LogFile" texts and "LogFileSize" of the configuration file */
extern char *CONFIG_LOG_TYPE_STR;
extern int CONFIG_LOG_TYPE;
extern char *CONFIG_LOG_FILE;
extern int CONFIG_LOG_FILE_SIZE;
