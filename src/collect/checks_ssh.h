// SSH checks: "ssh.run[description,address,port,encoding]" logs in with libssh2 (password,
// keyboard-interactive or a key pair of SSHKeyLocation), runs the item's command text and
// returns its standard output.  The pollers call get_value_ssh under the alarm of
// "Timeout"; remote commands of type SSH call it with an item copy of their own.
#pragma once

#include "cache/dbcache.h"
#include "collect/sysinfo.h"

/* the file of SSHKeyLocation whose entries, when it exists, the servers' host keys must match */
#define VRL_SSH_KNOWN_HOSTS_FILE "known_hosts"

/* SUCCEED with the output as a character value, or NOTSUPPORTED with the message */
int get_value_ssh(vrl_dc_item_t *item, vrl_result_t *result);

/* the session for the item's address and port (the key already handled) */
int ssh_run(vrl_dc_item_t *item, vrl_result_t *result, const char *encoding);
