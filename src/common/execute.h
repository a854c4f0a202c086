// Running shell commands on the server: vrl_execute() runs a command line through
// /bin/sh with a time-out and an output limit and collects what it prints;
// vrl_execute_nowait() starts one fully detached.  Used by remote commands, alert
// scripts and external checks.
#pragma once

#include <cstddef>
#include <sys/types.h>

/* the output kept is always shorter than this */
#define VRL_EXECUTE_MAX_OUTPUT (512 * 1024)

/* after a time-out: how long a command may take to end on SIGTERM before SIGKILL */
#define VRL_EXECUTE_KILL_GRACE_MS 2000

int vrl_execute(const char *command, char **output, char *error, size_t max_error_len, int timeout);
int vrl_execute_nowait(const char *command);
pid_t vrl_waitpid(pid_t pid);
