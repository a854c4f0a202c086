// The log of every process: file (rotated by size into ".old"), console, syslog, or
// standard error until the main process opens the log before forking.  File and console
// writes of all processes go under semaphore 0 with the user signals blocked, so a
// handler that logs can never deadlock on the lock its own process holds.
#include "common/common.h"
#include "common/mutexs.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>

// Formats each message and sends it to one of four outputs, picked by log_type, which
// vorlan_open_log() sets. For a file, every message takes the lock, lets rotate_log() check the
// size, then opens the file by name to append, so a rename by another process is followed at once.
// vrl_handle_log() makes the same check between messages, which moves the process's own standard
// streams to the new file as well. last_seen_size belongs to the single process and is how it
// notices a rotation done elsewhere.
char *CONFIG_LOG_TYPE_STR = nullptr;
int CONFIG_LOG_TYPE = VRL_LOG_TYPE_UNSET;
char *CONFIG_LOG_FILE = nullptr;
// Counted in units of VRL_MEBIBYTE; 0 turns rotation off.
int CONFIG_LOG_FILE_SIZE = 1;

int vrl_log_level = VRL_LOG_LEVEL_WARNING;

static int log_type = VRL_LOG_TYPE_UNSET;
static char log_filename[MAX_STRING_LEN];
static vrl_mutex_t log_access = VRL_MUTEX_NULL;
// The signal mask saved by lock_log() for unlock_log(). There is one slot only, so the two calls
// must pair up and never nest: a second lock would save the already blocked mask.
static sigset_t orig_mask;
// File size at this process's last look. The maximum means "not looked yet" and compares greater
// than any real size, so the first look counts as a shrunken file and redirects the standard
// streams.
static uint64_t last_seen_size = VRL_MAX_UINT64;

#define VRL_MESSAGE_BUF_SIZE 65536

static void lock_log(void)
{
	sigset_t mask;

	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	sigaddset(&mask, SIGTERM);
	sigaddset(&mask, SIGINT);

	// The signals are blocked before the lock is taken. The other order would leave a gap where a
	// handler could run, log, and wait for the lock that its own process holds.
	if (0 > sigprocmask(SIG_BLOCK, &mask, &orig_mask))
		vrl_error("cannot set sigprocmask to block the user signal");

	vrl_mutex_lock(&log_access);
}

static void unlock_log(void)
{
	// Mirror order of lock_log(): the lock goes first, since a pending signal may be delivered as
	// soon as the mask is restored.
	vrl_mutex_unlock(&log_access);

	if (0 > sigprocmask(SIG_SETMASK, &orig_mask, nullptr))
		vrl_error("cannot restore sigprocmask");
}

/* the prefix of a log line (process id, local date and time) into buf: its length */
static int format_prefix(char *buf, size_t size)
{
	long milliseconds;
	struct timeval current_time;
	struct tm tm_buf, *tm;
	time_t seconds;

	gettimeofday(&current_time, nullptr);
	seconds = current_time.tv_sec;
	milliseconds = current_time.tv_usec / 1000;

	if (nullptr == (tm = localtime_r(&seconds, &tm_buf)))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		memset(&tm_buf, 0, sizeof(tm_buf));
		tm = &tm_buf;
	}

	// The struct counts years from 1900 and months from 0. Process 42 on 5 March 2024 at 07:08:09
	// with 12345 microseconds gives "    42:20240305:070809.012 ".
	return snprintf(buf, size, "%6li:%.4d%.2d%.2d:%.2d%.2d%.2d.%03ld ", (long)getpid(), tm->tm_year + 1900,
			tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, milliseconds);
}

static void print_prefix(FILE *f)
{
	char prefix[64];

	format_prefix(prefix, sizeof(prefix));
	fputs(prefix, f);
}

/*
 * Appends one line to the log file without the C library's streams: a signal handler
 * logs too (runtime control, a stop), and a stream allocates memory, which deadlocks
 * in a process that the signal caught inside malloc() or free().  FAIL when the line
 * does not fit the buffer; the caller then writes it through a stream.
 */
static int append_line(const char *filename, char *buf, size_t size, const char *fmt, va_list args)
{
	int prefix_len, len, fd;

	if (0 > (prefix_len = format_prefix(buf, size)) || (size_t)prefix_len >= size)
		return FAIL;

	// vsnprintf() returns the length the whole text needs, so a cut text shows up here. With a
	// 65536-byte buffer, prefix and text may take 65534 bytes together; one more gives FAIL, and
	// nothing has been written by then.
	if (0 > (len = vsnprintf(buf + prefix_len, size - (size_t)prefix_len, fmt, args)) ||
			(size_t)(prefix_len + len) + 1 >= size)
	{
		return FAIL;
	}

	len += prefix_len;
	// The newline replaces the terminating null; write() below goes by length and needs none.
	buf[len++] = '\n';

	// O_APPEND puts each write at the current end of the file. When the open fails the answer is
	// still SUCCEED, because FAIL is kept for a line that does not fit.
	if (-1 != (fd = open(filename, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)))
	{
		// write() may take only part of the line, so the loop goes on from the first byte not yet
		// written.
		for (ssize_t n, done = 0; done < len; done += n)
		{
			if (0 >= (n = write(fd, buf + done, (size_t)(len - done))))
				break;
		}

		close(fd);
	}

	return SUCCEED;
}

int vrl_redirect_stdio(const char *filename)
{
	const char default_file[] = "/dev/null";
	int open_flags = O_WRONLY, fd;

	if (nullptr != filename && '\0' != *filename)
		open_flags |= O_CREAT | O_APPEND;
	else
		filename = default_file;

	if (-1 == (fd = open(filename, open_flags, 0666)))
	{
		vrl_error("cannot open \"%s\": %s", filename, vrl_strerror(errno));
		exit(EXIT_FAILURE);
	}

	// Text still buffered belongs to the old target, so it is flushed before the descriptor is
	// switched; the same holds for stderr below.
	fflush(stdout);
	if (-1 == dup2(fd, STDOUT_FILENO))
		vrl_error("cannot redirect stdout to \"%s\": %s", filename, vrl_strerror(errno));

	fflush(stderr);
	if (-1 == dup2(fd, STDERR_FILENO))
		vrl_error("cannot redirect stderr to \"%s\": %s", filename, vrl_strerror(errno));

	close(fd);

	if (-1 == (fd = open(default_file, O_RDONLY)))
	{
		vrl_error("cannot open \"%s\": %s", default_file, vrl_strerror(errno));
		exit(EXIT_FAILURE);
	}

	if (-1 == dup2(fd, STDIN_FILENO))
		vrl_error("cannot redirect stdin to \"%s\": %s", default_file, vrl_strerror(errno));

	close(fd);

	return SUCCEED;
}

static void rotate_log(const char *filename)
{
	struct stat buf;
	uint64_t new_size;

	// Called with the log lock held, from vrl_handle_log() and before each line written to the
	// file.
	if (0 == CONFIG_LOG_FILE_SIZE || nullptr == filename || '\0' == *filename)
	{
		/* no rotation: still send stray output of the process into the log once */
		if (VRL_MAX_UINT64 == last_seen_size)
		{
			last_seen_size = 0;
			vrl_redirect_stdio(filename);
		}
		return;
	}

	if (0 != stat(filename, &buf))
		return;

	new_size = (uint64_t)buf.st_size;

	// The cast comes before the multiplication, so a large limit does not overflow int. A file
	// exactly at the limit stays; it has to be larger.
	if ((uint64_t)CONFIG_LOG_FILE_SIZE * VRL_MEBIBYTE < new_size)
	{
		char filename_old[MAX_STRING_LEN];

		vrl_strlcpy(filename_old, filename, MAX_STRING_LEN);
		vrl_strlcat(filename_old, ".old", MAX_STRING_LEN);
		remove(filename_old);

		if (0 != rename(filename, filename_old))
		{
			FILE *log_file;
			// Saved at once, because the fopen() below may change errno before the reason is
			// printed.
			int rename_errno = errno;

			// Without the rename the file would stay above the limit, so opening with "w" empties
			// it and the new file starts with the reason.
			if (nullptr != (log_file = fopen(filename, "w")))
			{
				print_prefix(log_file);
				fprintf(log_file, "cannot rename log file \"%s\" to \"%s\": %s\n", filename, filename_old,
						vrl_strerror(rename_errno));
				print_prefix(log_file);
				fprintf(log_file, "Logfile \"%s\" size reached configured limit LogFileSize but"
						" moving it to \"%s\" failed. The logfile was truncated.\n",
						filename, filename_old);
				vrl_fclose(log_file);

				new_size = 0;
			}
		}
		else
			new_size = 0;
	}

	// A smaller size than last time means the file was replaced or emptied, here or by another
	// process. Standard output and error may still point at the renamed file, so they are opened
	// anew by name; this also creates the file when the rename has just removed it.
	if (last_seen_size > new_size)
		vrl_redirect_stdio(filename);

	last_seen_size = new_size;
}

/*
 * Whether the log file needs the locked look of rotate_log(): without rotation only the
 * first look does anything; with rotation only a file above the limit, or one that
 * shrank (another process rotated it), does.  A worker calls this once per request, and
 * the log lock is shared by every process: the usual answer costs at most one stat().
 */
static bool log_needs_rotation(const char *filename)
{
	struct stat buf;
	uint64_t size;

	if (0 == CONFIG_LOG_FILE_SIZE || nullptr == filename || '\0' == *filename)
		return VRL_MAX_UINT64 == last_seen_size;

	if (0 != stat(filename, &buf))
		return false;

	size = (uint64_t)buf.st_size;

	// Example: this process last saw 900000 bytes and now finds 5000, so another process has
	// rotated the file and the streams must be redirected. The first look also ends here, because
	// of the starting value of last_seen_size.
	if ((uint64_t)CONFIG_LOG_FILE_SIZE * VRL_MEBIBYTE < size || last_seen_size > size)
		return true;

	// Growth is recorded without the lock, which is enough for a variable of this process alone; a
	// stale lower value could hide a later shrink.
	last_seen_size = size;

	return false;
}

void vrl_handle_log(void)
{
	// The check runs without the lock, so another process may rotate the file before lock_log()
	// returns. rotate_log() therefore looks at the size again.
	if (VRL_LOG_TYPE_FILE != log_type || !log_needs_rotation(log_filename))
		return;

	lock_log();
	rotate_log(log_filename);
	unlock_log();
}

int vorlan_open_log(int type, int level, const char *filename)
{
	log_type = type;
	vrl_log_level = level;

	if (VRL_LOG_TYPE_SYSTEM == type)
	{
		openlog("vorlan_server", LOG_PID, LOG_DAEMON);
	}
	else if (VRL_LOG_TYPE_FILE == type)
	{
		FILE *log_file;

		// log_filename holds MAX_STRING_LEN bytes with the null, so a longer path is refused
		// rather than cut to a different name.
		if (MAX_STRING_LEN <= strlen(filename))
		{
			vrl_error("too long path for logfile");
			exit(EXIT_FAILURE);
		}

		if (SUCCEED != vrl_mutex_create_force(&log_access, VRL_SEM_LOG))
		{
			vrl_error("unable to create mutex for log file");
			exit(EXIT_FAILURE);
		}

		// Opened only to create the file and to find a bad path at start-up; later writes open it
		// by name each time.
		if (nullptr == (log_file = fopen(filename, "a+")))
		{
			vrl_error("unable to open log file [%s]: %s", filename, vrl_strerror(errno));
			exit(EXIT_FAILURE);
		}

		vrl_strlcpy(log_filename, filename, MAX_STRING_LEN);
		vrl_fclose(log_file);
	}
	else if (VRL_LOG_TYPE_CONSOLE == type)
	{
		if (SUCCEED != vrl_mutex_create_force(&log_access, VRL_SEM_LOG))
		{
			vrl_error("unable to create mutex for standard output");
			exit(EXIT_FAILURE);
		}

		fflush(stderr);
		if (-1 == dup2(STDOUT_FILENO, STDERR_FILENO))
			vrl_error("cannot redirect stderr to stdout: %s", vrl_strerror(errno));
	}

	return SUCCEED;
}

void vorlan_close_log(void)
{
	if (VRL_LOG_TYPE_SYSTEM == log_type)
	{
		closelog();
	}
	else if (VRL_LOG_TYPE_FILE == log_type || VRL_LOG_TYPE_CONSOLE == log_type)
	{
		vrl_mutex_destroy(&log_access);
	}
}

void __vrl_vorlan_log(int level, const char *fmt, ...)
{
	char message[VRL_MESSAGE_BUF_SIZE];
	va_list args;

	// Level 3 lets 1 to 3 through and drops 4 and 5. INFORMATION is 127, above every normal level,
	// so it has its own test and is written even at level 0.
	if (VRL_LOG_LEVEL_INFORMATION != level && (VRL_LOG_LEVEL_NONE == level || level > vrl_log_level))
		return;

	if (VRL_LOG_TYPE_FILE == log_type)
	{
		FILE *log_file;

		lock_log();

		// Rotation comes before the write, so this line already lands in the new file; a file can
		// therefore pass the limit by its last line.
		rotate_log(log_filename);

		va_start(args, fmt);
		int written = append_line(log_filename, message, sizeof(message), fmt, args);
		va_end(args);

		if (SUCCEED != written && nullptr != (log_file = fopen(log_filename, "a+")))
		{
			print_prefix(log_file);

			// append_line() has used up the argument list, so it is started again for the stream.
			va_start(args, fmt);
			vfprintf(log_file, fmt, args);
			va_end(args);

			fprintf(log_file, "\n");
			vrl_fclose(log_file);
		}

		unlock_log();

		return;
	}

	if (VRL_LOG_TYPE_CONSOLE == log_type)
	{
		lock_log();

		print_prefix(stdout);

		va_start(args, fmt);
		vfprintf(stdout, fmt, args);
		va_end(args);

		fprintf(stdout, "\n");
		fflush(stdout);

		unlock_log();

		return;
	}

	va_start(args, fmt);
	vrl_vsnprintf(message, sizeof(message), fmt, args);
	va_end(args);

	if (VRL_LOG_TYPE_SYSTEM == log_type)
	{
		int priority;

		switch (level)
		{
			case VRL_LOG_LEVEL_CRIT:
				priority = LOG_CRIT;
				break;
			case VRL_LOG_LEVEL_ERR:
				priority = LOG_ERR;
				break;
			case VRL_LOG_LEVEL_WARNING:
				priority = LOG_WARNING;
				break;
			case VRL_LOG_LEVEL_DEBUG:
			case VRL_LOG_LEVEL_TRACE:
				priority = LOG_DEBUG;
				break;
			default:
				priority = LOG_INFO;
		}

		// The finished text goes in as an argument, so percent signs inside it are not read as
		// formats.
		syslog(priority, "%s", message);

		return;
	}

	/* the log is not opened yet: standard error */
	lock_log();

	switch (level)
	{
		case VRL_LOG_LEVEL_CRIT:
			vrl_error("ERROR: %s", message);
			break;
		case VRL_LOG_LEVEL_ERR:
			vrl_error("Error: %s", message);
			break;
		case VRL_LOG_LEVEL_WARNING:
			vrl_error("Warning: %s", message);
			break;
		case VRL_LOG_LEVEL_DEBUG:
			vrl_error("DEBUG: %s", message);
			break;
		case VRL_LOG_LEVEL_TRACE:
			vrl_error("TRACE: %s", message);
			break;
		default:
			vrl_error("%s", message);
			break;
	}

	unlock_log();
}

int vorlan_check_log_level(int level)
{
	return VRL_CHECK_LOG_LEVEL(level) ? SUCCEED : FAIL;
}

int vorlan_increase_log_level(void)
{
	// Together with the lower bound in vorlan_decrease_log_level(), this keeps the level within 0
	// to 5, the values that vorlan_get_log_level_string() can name; for others that function ends
	// the process.
	if (VRL_LOG_LEVEL_TRACE == vrl_log_level)
		return FAIL;

	vrl_log_level++;

	return SUCCEED;
}

int vorlan_decrease_log_level(void)
{
	if (VRL_LOG_LEVEL_NONE == vrl_log_level)
		return FAIL;

	vrl_log_level--;

	return SUCCEED;
}

const char *vorlan_get_log_level_string(void)
{
	switch (vrl_log_level)
	{
		case VRL_LOG_LEVEL_NONE:
			return "0 (none)";
		case VRL_LOG_LEVEL_CRIT:
			return "1 (critical)";
		case VRL_LOG_LEVEL_ERR:
			return "2 (error)";
		case VRL_LOG_LEVEL_WARNING:
			return "3 (warning)";
		case VRL_LOG_LEVEL_DEBUG:
			return "4 (debug)";
		case VRL_LOG_LEVEL_TRACE:
			return "5 (trace)";
	}

	THIS_SHOULD_NEVER_HAPPEN;
	exit(EXIT_FAILURE);
}

void vorlan_set_log_level(int level)
{
	vrl_log_level = level;
}

int vrl_get_log_type(const char *logtype)
{
	const char *logtypes[] = {VRL_OPTION_LOGTYPE_SYSTEM, VRL_OPTION_LOGTYPE_FILE, VRL_OPTION_LOGTYPE_CONSOLE};
	int i;

	if (nullptr == logtype)
		return VRL_LOG_TYPE_UNSET;

	for (i = 0; i < (int)ARRSIZE(logtypes); i++)
	{
		// The array order must follow the VRL_LOG_TYPE_* numbers: "file" is at index 1 and gives
		// 2, VRL_LOG_TYPE_FILE. The comparison is case-sensitive.
		if (0 == strcmp(logtype, logtypes[i]))
			return i + 1;
	}

	return VRL_LOG_TYPE_UNSET;
}

int vrl_validate_log_parameters(const vrl_task_t *task)
{
	if (VRL_LOG_TYPE_UNSET == CONFIG_LOG_TYPE)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "invalid \"LogType\" configuration parameter: '%s'",
				VRL_NULL2EMPTY_STR(CONFIG_LOG_TYPE_STR));
		return FAIL;
	}

	// Only the start task is held to this; other tasks may have the console type configured
	// without the foreground flag.
	if (VRL_LOG_TYPE_CONSOLE == CONFIG_LOG_TYPE && 0 == (task->flags & VRL_TASK_FLAG_FOREGROUND) &&
			VRL_TASK_START == task->task)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "\"LogType\" \"console\" parameter can only be used with the"
				" -f (--foreground) command line option");
		return FAIL;
	}

	if (VRL_LOG_TYPE_FILE == CONFIG_LOG_TYPE && (nullptr == CONFIG_LOG_FILE || '\0' == *CONFIG_LOG_FILE))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "\"LogType\" \"file\" parameter requires \"LogFile\" parameter to be set");
		return FAIL;
	}

	return SUCCEED;
}

char *vrl_strerror(int errnum)
{
	// One buffer for all calls: the text lasts until the next call, must not be freed, and two
	// calls within one message would print the same text.
	static char utf8_string[1024];

	vrl_snprintf(utf8_string, sizeof(utf8_string), "[%d] %s", errnum, strerror(errnum));

	return utf8_string;
}

char *strerror_from_system(unsigned long error)
{
	(void)error;

	// The argument is ignored; the text comes from errno, so call this before anything else can
	// change it.
	return vrl_strerror(errno);
}

void vorlan_errlog(int err, ...)
{
	const char *msg;
	char *s = nullptr;
	va_list args;

	// The arguments must match the chosen format in number and type: ERR_Z3001 takes a name, an
	// int and a string, ERR_Z3003 none. An unknown code ignores its arguments.
	switch (err)
	{
		case ERR_Z3001:
			msg = "connection to database '%s' failed: [%d] %s";
			break;
		case ERR_Z3002:
			msg = "cannot create database '%s': [%d] %s";
			break;
		case ERR_Z3003:
			msg = "no connection to the database";
			break;
		case ERR_Z3004:
			msg = "cannot close database: [%d] %s";
			break;
		case ERR_Z3005:
			msg = "query failed: [%d] %s [%s]";
			break;
		case ERR_Z3006:
			msg = "fetch failed: [%d] %s";
			break;
		case ERR_Z3007:
			msg = "query failed: [%d] %s";
			break;
		default:
			msg = "unknown error";
	}

	va_start(args, err);
	s = vrl_dvsprintf(s, msg, args);
	va_end(args);

	// The code is printed as in "[V3005] query failed: ...".
	vorlan_log(VRL_LOG_LEVEL_ERR, "[V%04d] %s", err, s);

	vrl_free(s);
}
