// Running shell commands on the server: vrl_execute() runs a command line through
// /bin/sh with a time-out and an output limit and collects what it prints;
// vrl_execute_nowait() starts one fully detached.  Used by remote commands, alert
// scripts and external checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>

/* the output kept is always shorter than this */
#define VRL_EXECUTE_MAX_OUTPUT (512 * 1024)

/* after a time-out: how long a command may take to end on SIGTERM before SIGKILL */
#define VRL_EXECUTE_KILL_GRACE_MS 2000

/* Runs command through /bin/sh within timeout seconds and, when output is not null, keeps
 * what it printed in a new heap text: SUCCEED, TIMEOUT_ERROR (the command is killed) or
 * FAIL, with the reason in error and no output on any failure. */
int vrl_execute(const char *command, char **output, char *error, size_t max_error_len, int timeout);

/* Runs command through /bin/sh and hands what it prints (standard output and error) to
 * output piece by piece as it comes, for at most timeout_ms milliseconds (the process
 * alarm is not used): SUCCEED when it ended, TIMEOUT_ERROR when it had not ended by then
 * and its process group was killed, FAIL when it could not be started; the reason of a
 * failure is in error. */
int vrl_execute_stream(const char *command, int64_t timeout_ms,
		const std::function<void(const char *data, size_t len)> &output, char *error, size_t max_error_len);

/* Starts command fully detached in the background: SUCCEED, or FAIL when the fork failed. */
int vrl_execute_nowait(const char *command);

/* Waits until the child has exited or was killed: its pid, or -1. */
pid_t vrl_waitpid(pid_t pid);
