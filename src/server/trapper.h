// The trappers: the listening workers that take one request per connection from
// senders, active agents, active proxies and the front end, recognise its form and hand
// it to its handler.  The main process forks "StartTrappers" of them with the listening
// socket record as their argument (trapper_thread).
#pragma once

#include "common/common.h"
#include "common/comms.h"
#include "common/daemon.h"
#include "common/json.h"

/* process entry of a trapper: the type-specific argument of args points to the listening
 * record of the main process; never returns */
void trapper_thread(vrl_thread_args_t *args);

/* one received message: sock is the accepted connection, message its zero-terminated
 * text (changed in place: trailing blanks and line ends are cut), ts the reception stamp */
int process_trap(vrl_socket_t *sock, char *message, const vrl_timespec_t *ts);

/* the front end's queue report (its handler answers on the connection itself) */
int recv_getqueue(vrl_socket_t *sock, const vrl_json_parse_t *jp);
