// Command execution for remote commands, alert scripts and external checks.  The
// command runs as "/bin/sh -c" in a process group of its own, so that a time-out reaches
// every process the shell started; standard output and error come back through one
// pipe, up to an output limit.  Detached commands are started through a double fork so
// that they never become zombies of the server.
#include "common/common.h"
#include "common/execute.h"
#include "common/daemon.h"
#include "common/values.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <initializer_list>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>

/* cleared for good the first time the system refuses WCONTINUED */
static int vrl_waitpid_flags = WCONTINUED;

/*
 * The command must not inherit the server's descriptors (database connections, listening
 * sockets, the log): a long-running script would keep them open after the server has
 * closed or restarted them.  Marking them close-on-exec keeps them usable until the exec.
 */
static void execute_cloexec_inherited(void)
{
	if (0 == close_range(3, ~0U, CLOSE_RANGE_CLOEXEC))
		return;

	long max = sysconf(_SC_OPEN_MAX);

	if (0 > max || 65536 < max)
		max = 65536;

	for (int fd = 3; fd < max; fd++)
	{
		int flags = fcntl(fd, F_GETFD);

		if (-1 != flags)
			fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
	}
}

pid_t vrl_waitpid(pid_t pid)
{
	const char *__function_name = "vrl_waitpid";
	pid_t rc;
	int status, saved_errno = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	do
	{
		if (-1 == (rc = waitpid(pid, &status, vrl_waitpid_flags | WUNTRACED)))
		{
			if (EINVAL == errno && 0 != (vrl_waitpid_flags & WCONTINUED))
			{
				vrl_waitpid_flags &= ~WCONTINUED;
				continue;
			}

			saved_errno = errno;
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() waitpid failure: %s", __function_name, vrl_strerror(errno));
			goto exit;
		}

		if (WIFEXITED(status))
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() exited, status:%d", __function_name, WEXITSTATUS(status));
		else if (WIFSIGNALED(status))
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() killed by signal %d", __function_name, WTERMSIG(status));
		else if (WIFSTOPPED(status))
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() stopped by signal %d", __function_name, WSTOPSIG(status));
		else if (WIFCONTINUED(status))
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() continued", __function_name);
	}
	while (-1 == rc || (!WIFEXITED(status) && !WIFSIGNALED(status)));
exit:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, (int)rc);

	if (-1 == rc)
		errno = saved_errno;

	return rc;
}

/*
 * Reaps the shell, retrying when a signal interrupted the wait, unless it was the alarm
 * and on_alarm gives up then (-1 with EINTR).  Until the shell is reaped its pid names
 * the group, so it is first waited for without being reaped: a worker stopped meanwhile
 * still ends the group.  Only then does the exit forget the group.
 */
static pid_t execute_reap(pid_t pid, bool on_alarm)
{
	siginfo_t info;
	pid_t rc;

	for (;;)
	{
		memset(&info, 0, sizeof(info));

		if (0 == waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT))
			break;

		if (EINTR != errno)
			break;

		if (on_alarm && SUCCEED == vrl_alarm_timed_out())
			return -1;
	}

	vrl_exit_kill_group(0);

	while (-1 == (rc = vrl_waitpid(pid)) && EINTR == errno && (!on_alarm || SUCCEED != vrl_alarm_timed_out()))
		;

	return rc;
}

/*
 * Ends the command's process group after a time-out or an error: SIGTERM to the whole
 * group, then SIGKILL when the shell has not ended within the grace period (it may
 * ignore SIGTERM).  The shell is not reaped before SIGKILL is sent, so the group id
 * cannot have been reused by then.
 */
static void execute_kill_group(pid_t pid, const char *command)
{
	siginfo_t info;

	if (-1 == kill(-pid, SIGTERM))
		vorlan_log(VRL_LOG_LEVEL_ERR, "failed to kill [%s]: %s", command, vrl_strerror(errno));

	for (int waited = 0; waited < VRL_EXECUTE_KILL_GRACE_MS; waited += 10)
	{
		memset(&info, 0, sizeof(info));

		if (0 != waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) && EINTR != errno)
			break;

		if (0 != info.si_pid)
			break;

		struct timespec pause = {0, 10 * 1000000};

		nanosleep(&pause, nullptr);
	}

	/* whatever is left of the group, the shell included when it still runs */
	kill(-pid, SIGKILL);
}

/* tells the parent why the shell did not start (nothing is written when it starts) */
static void execute_report_start_error(int status_fd, int err)
{
	if (sizeof(err) != write(status_fd, &err, sizeof(err)))
		return;
}

static void execute_child(int out_fd, int status_fd, const char *command)
{
	const char *__function_name = "vrl_popen";
	int err;

	dup2(out_fd, STDOUT_FILENO);
	dup2(out_fd, STDERR_FILENO);

	if (STDOUT_FILENO != out_fd && STDERR_FILENO != out_fd)
		close(out_fd);

	/* a new process group with this process as leader: the time-out reaches all of it */
	if (-1 == setpgid(0, 0))
	{
		err = errno;
		vorlan_log(VRL_LOG_LEVEL_ERR, "%s(): failed to create a process group: %s", __function_name,
				vrl_strerror(err));
		execute_report_start_error(status_fd, err);
		_exit(0);
	}

	execute_cloexec_inherited();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): executing script", __function_name);

	execl("/bin/sh", "sh", "-c", command, (char *)nullptr);

	err = errno;
	vorlan_log(VRL_LOG_LEVEL_WARNING, "execl() failed for [%s]: %s", command, vrl_strerror(err));
	execute_report_start_error(status_fd, err);
	_exit(0);
}

/*
 * Starts the command in a child that leads a process group of its own: the child's pid,
 * with the read ends of its output (standard output and error) and of its status pipe,
 * which reports a child that could not start the shell (it closes on exec); -1 with errno
 * set when the pipes or the fork fail.
 */
static pid_t execute_start(const char *command, int *out_fd, int *status_fd)
{
	int out_pipe[2] = {-1, -1}, status_pipe[2] = {-1, -1};
	pid_t pid;

	if (-1 == pipe(out_pipe) || -1 == pipe2(status_pipe, O_CLOEXEC) || -1 == (pid = vrl_fork()))
	{
		int err = errno;

		for (int fd : {out_pipe[0], out_pipe[1], status_pipe[0], status_pipe[1]})
		{
			if (-1 != fd)
				close(fd);
		}

		errno = err;

		return -1;
	}

	if (0 == pid)
	{
		close(out_pipe[0]);
		close(status_pipe[0]);
		execute_child(out_pipe[1], status_pipe[1], command);
	}

	/* also here, so that a time-out right after the fork finds the group; a stop of the
	 * worker from here on ends it too */
	setpgid(pid, pid);
	vrl_exit_kill_group(pid);

	close(out_pipe[1]);
	close(status_pipe[1]);

	*out_fd = out_pipe[0];
	*status_fd = status_pipe[0];

	return pid;
}

int vrl_execute(const char *command, char **output, char *error, size_t max_error_len, int timeout)
{
	const char *__function_name = "vrl_popen";
	size_t buf_size = 4096, offset = 0;
	int ret = FAIL, out_fd, status_fd, limit = 0, start_error = 0;
	pid_t pid;
	ssize_t rc;
	char buffer[4096];

	*error = '\0';

	if (nullptr != output)
	{
		*output = (char *)vrl_realloc(*output, buf_size);
		**output = '\0';
	}

	vrl_alarm_on((unsigned int)timeout);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() command:'%s'", __function_name, command);

	if (-1 == (pid = execute_start(command, &out_fd, &status_fd)))
	{
		vrl_strlcpy(error, vrl_strerror(errno), max_error_len);
		vrl_alarm_off();
		goto out;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, out_fd);

	for (;;)
	{
		if (0 > (rc = read(out_fd, buffer, sizeof(buffer) - 1)))
		{
			if (EINTR == errno && SUCCEED != vrl_alarm_timed_out())
				continue;	/* another signal, not the alarm */

			break;
		}

		if (0 == rc)
			break;

		if (nullptr == output)
			continue;

		if (offset + (size_t)rc > VRL_EXECUTE_MAX_OUTPUT - 1)
		{
			limit = 1;
			break;
		}

		buffer[rc] = '\0';
		vrl_strcpy_alloc(output, &buf_size, &offset, buffer);
	}

	{
		int err = errno;

		close(out_fd);
		errno = err;
	}

	if (-1 == rc || -1 == execute_reap(pid, true))
	{
		if (EINTR == errno)
			ret = TIMEOUT_ERROR;
		else
			vrl_snprintf(error, max_error_len, "vrl_waitpid() failed: %s", vrl_strerror(errno));

		execute_kill_group(pid, command);
		/* the group was killed: the shell ends at once, whatever the alarm says */
		execute_reap(pid, false);
		vrl_alarm_off();

		if (TIMEOUT_ERROR == ret)
			vrl_strlcpy(error, "Timeout while executing a shell script.", max_error_len);

		close(status_fd);
		goto out;
	}

	vrl_alarm_off();

	/* the shell has ended: its status pipe holds an error number, or nothing after exec */
	if ((ssize_t)sizeof(start_error) == read(status_fd, &start_error, sizeof(start_error)))
	{
		vrl_snprintf(error, max_error_len, "cannot execute \"/bin/sh\": %s", vrl_strerror(start_error));
	}
	else if (0 != limit)
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "command output exceeded limit of %d KB", VRL_EXECUTE_MAX_OUTPUT / 1024);
	}
	else
		ret = SUCCEED;

	close(status_fd);
out:
	if ('\0' != *error && TIMEOUT_ERROR != ret)
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%s", error);

	if (SUCCEED != ret && nullptr != output)
		vrl_free(*output);

	return ret;
}

static int64_t execute_monotonic_ms(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);

	return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int vrl_execute_stream(const char *command, int64_t timeout_ms,
		const std::function<void(const char *data, size_t len)> &output, char *error, size_t max_error_len)
{
	const char *__function_name = "vrl_execute_stream";
	int out_fd, status_fd, start_error = 0, ret = SUCCEED;
	int64_t deadline = execute_monotonic_ms() + std::max(timeout_ms, (int64_t)0);
	pid_t pid;
	char buffer[4096];

	*error = '\0';

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() command:'%s' timeout:%lld ms", __function_name, command,
			(long long)timeout_ms);

	if (-1 == (pid = execute_start(command, &out_fd, &status_fd)))
	{
		vrl_snprintf(error, max_error_len, "%s: %s", command, vrl_strerror(errno));
		return FAIL;
	}

	for (;;)
	{
		struct pollfd pfd = {out_fd, POLLIN, 0};
		int64_t left = deadline - execute_monotonic_ms();
		ssize_t rc;
		int ready;

		if (0 >= left)
		{
			ret = TIMEOUT_ERROR;
			break;
		}

		if (0 < (ready = poll(&pfd, 1, (int)std::min(left, (int64_t)60000))) &&
				0 <= (rc = read(out_fd, buffer, sizeof(buffer))))
		{
			if (0 == rc)
				break;

			output(buffer, (size_t)rc);
			continue;
		}

		if (0 == ready || EINTR == errno)
			continue;

		vrl_snprintf(error, max_error_len, "%s: %s", command, vrl_strerror(errno));
		ret = FAIL;
		break;
	}

	close(out_fd);

	/* a command given up goes with its whole group, also what the shell left running
	 * with the output open */
	if (SUCCEED != ret)
		execute_kill_group(pid, command);

	execute_reap(pid, false);

	if (SUCCEED == ret && (ssize_t)sizeof(start_error) == read(status_fd, &start_error,
			sizeof(start_error)))
	{
		vrl_snprintf(error, max_error_len, "cannot execute \"/bin/sh\": %s", vrl_strerror(start_error));
		ret = FAIL;
	}

	close(status_fd);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int vrl_execute_nowait(const char *command)
{
	pid_t pid;

	if (-1 == (pid = vrl_fork()))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "first fork() failed for executing [%s]: %s", command,
				vrl_strerror(errno));
		return FAIL;
	}

	if (0 != pid)
	{
		/* the first child ends at once; the command runs on as a child of init */
		while (-1 == waitpid(pid, nullptr, 0) && EINTR == errno)
			;

		return SUCCEED;
	}

	if (-1 == (pid = vrl_fork()))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "second fork() failed for executing [%s]: %s", command,
				vrl_strerror(errno));
	}
	else if (0 == pid)
	{
		vrl_redirect_stdio(nullptr);
		execute_cloexec_inherited();

		execl("/bin/sh", "sh", "-c", command, (char *)nullptr);

		vorlan_log(VRL_LOG_LEVEL_WARNING, "execl() failed for [%s]: %s", command, vrl_strerror(errno));
		_exit(0);
	}
	else
		waitpid(pid, nullptr, WNOHANG);

	_exit(0);
}
