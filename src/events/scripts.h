// Remote scripts: one command run for one host, on the host's agent (system.run), on the
// server itself, as an IPMI control command, over SSH or telnet, or a global script of the
// scripts table.  The remote commands of escalations and the front end's "command"
// request come here.  The agent, SSH, telnet and IPMI runs are item checks of the collect
// library, which registers them here at start (vrl_script_register_transports).
#pragma once

#include "common/common.h"
#include "cache/dbcache.h"

/* script types */
#define VRL_SCRIPT_TYPE_CUSTOM_SCRIPT 0
#define VRL_SCRIPT_TYPE_IPMI 1
#define VRL_SCRIPT_TYPE_SSH 2
#define VRL_SCRIPT_TYPE_TELNET 3
#define VRL_SCRIPT_TYPE_GLOBAL_SCRIPT 4

/* where a custom script runs */
#define VRL_SCRIPT_EXECUTE_ON_AGENT 0
#define VRL_SCRIPT_EXECUTE_ON_SERVER 1

/* one command or script to run; the texts are owned (vrl_script_clean frees them) */
typedef struct
{
	unsigned char type;
	unsigned char execute_on;
	char *port;
	unsigned char authtype;
	char *username;
	char *password;
	char *publickey;
	char *privatekey;
	char *command;
	uint64_t scriptid;
}
vrl_script_t;

void vrl_script_init(vrl_script_t *script);
void vrl_script_clean(vrl_script_t *script);

/*
 * Runs the script on the host.  SUCCEED, or FAIL with the reason in error.  With an
 * output place (result not null) the command's output is returned as a heap text, an
 * empty one on failure.  A global script is read from the database, checked against its
 * host group, expanded for the host and run by its own type; the command of a script that
 * a shell runs gets every macro value that is not a plain word as one quoted shell word.
 */
int vrl_execute_script(const vrl_dc_host_t *host, vrl_script_t *script, char **result, char *error,
		size_t max_error_len);

/* system.run of the command on the host's agent ("wait" when output is asked for) */
int vrl_execute_script_on_agent(const vrl_dc_host_t *host, const char *command, char **result, char *error,
		size_t max_error_len);

/* the IPMI control command ("control value") through the host's IPMI interface */
int vrl_execute_ipmi_command(const vrl_dc_host_t *host, const char *command, char *error, size_t max_error_len);

/* an SSH or telnet script through the address of the host's agent interface */
int vrl_execute_script_on_terminal(const vrl_dc_host_t *host, const vrl_script_t *script, char **result,
		char *error, size_t max_error_len);

/*
 * The transports the item checks provide.  Each takes an item copy prepared for the run
 * (the host, the interface with its address and port, the key, value type text and, for
 * SSH and telnet, the credentials and the command as the item's parameters) and runs it
 * under the caller's alarm: SUCCEED with the text the check got in *value when value is
 * not null, else a check result code other than SUCCEED with the reason in error.  The
 * IPMI transport gets the command text and sets the control it names.  A transport that
 * is not registered makes its scripts fail with a text that says so.
 */
typedef int (*vrl_script_check_func_t)(vrl_dc_item_t *item, char **value, char *error, size_t max_error_len);
typedef int (*vrl_script_ipmi_func_t)(vrl_dc_item_t *item, const char *command, char *error,
		size_t max_error_len);

typedef struct
{
	vrl_script_check_func_t agent;
	vrl_script_check_func_t ssh;
	vrl_script_check_func_t telnet;
	vrl_script_ipmi_func_t ipmi;
}
vrl_script_transports_t;

/* sets the transports once at start, before the workers are forked; members left null
 * keep their transport unavailable */
void vrl_script_register_transports(const vrl_script_transports_t *transports);
