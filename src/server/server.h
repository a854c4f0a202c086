// The server program's configuration and entry steps: the parameter table that fills the
// CONFIG_* settings (common/settings.h) from the configuration file, the command line,
// the default filling and the checks of setting combinations, the version, usage and
// help texts, and the server's main body MAIN_VORLAN_ENTRY that the daemon start calls.
#pragma once

#include "common/common.h"
#include "common/cfg.h"
#include "common/settings.h"
#include "common/worker.h"

#include <cstdint>

#define VRL_DEFAULT_CONFIG_FILE "/etc/vorlan/vorlan_server.conf"

/* the parameter table of the configuration file, ended by a row with a null name */
extern vrl_cfg_line_t vrl_server_cfg[];

/* Print the version, the usage forms and the help text of the command line on standard
 * output. */
void version(void);
void usage(void);
void help(void);

/*
 * The steps of main().  vrl_parse_command_line() reads the options into the task record
 * and CONFIG_FILE and ends the program (status 0 after -h or -V, 1 after an error);
 * vrl_load_config() parses the configuration file (which must be set), fills the
 * defaults and validates, ending the program with status 1 on any error.
 */
void vrl_parse_command_line(int argc, char **argv, vrl_task_t *task);
void vrl_load_config(const vrl_task_t *task);
void vrl_set_defaults(void);
int vrl_validate_config(const vrl_task_t *task);

/* the server's main body, called by daemon_start(); never returns */
int MAIN_VORLAN_ENTRY(int flags);

/* the server's one shutdown path, run by the main process: ends the workers, flushes and
 * frees the caches and exits (0 after a requested stop, 1 after a worker died) */
[[noreturn]] void vrl_on_exit(void);
