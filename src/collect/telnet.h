// The telnet dialogue: reading with option negotiation (only SUPPRESS-GO-AHEAD is
// accepted) and waiting for a login prompt.  The telnet service check uses it on a
// connected socket in non-blocking mode.
#pragma once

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
