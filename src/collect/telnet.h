// The telnet dialogue: reading with option negotiation (only SUPPRESS-GO-AHEAD is
// accepted), login, running one command at the shell prompt, and waiting for a login
// prompt.  Telnet items and telnet remote commands (get_value_telnet) and the telnet
// service check use it on a connected socket in non-blocking mode; the caller's process
// alarm bounds every wait.
#pragma once

#include "collect/sysinfo.h"

#include <cstddef>
#include <sys/types.h>

/* reads what arrives on the non-blocking socket into buf (at most *buf_left more bytes;
 * the rest is read and dropped), answering the peer's option requests: 0 once the peer
 * has been silent for 100 milliseconds, -1 when it closed, on an error or once the
 * process alarm has fired */
ssize_t telnet_read(int socket_fd, char *buf, size_t *buf_left, size_t *buf_offset);

/* SUCCEED when a login prompt (text whose last character other than a blank is ":")
 * arrives, FAIL when the connection ends or the process alarm fires first */
int telnet_test_login(int socket_fd);

/* user name and password at their prompts, then the shell prompt ("$", "#", ">" or "%"),
 * which later commands wait for; FAIL with the message in result */
int telnet_login(int socket_fd, const char *username, const char *password, vrl_result_t *result);

/* the command at the prompt: SUCCEED with its output (without the echo and the prompt
 * line, at most 65535 bytes, converted to UTF-8 from the encoding) as a character value,
 * FAIL with the message */
int telnet_execute(int socket_fd, const char *command, vrl_result_t *result, const char *encoding);

/* CR LF and LF CR become LF, CR NUL goes, a lone CR becomes LF; offset is the length
 * before and after (the text is terminated) */
void convert_telnet_to_unix_eol(char *buf, size_t *offset);

/* The steps of the login and of a command after their reads, exposed for the fuzz
 * target: the shell prompt's text (prompt its last character other than a blank) becomes
 * the prompt that later commands wait for; the text that came after a command (the line
 * ends made LF, in place) becomes its value as a new heap text. */
void telnet_take_prompt(char prompt, char *buf, size_t *offset);
char *telnet_command_value(char *buf, size_t *offset, const char *command, const char *encoding);
