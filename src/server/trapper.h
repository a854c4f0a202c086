// The trappers: the listening workers that take one request per connection from
// senders, active agents, active proxies and the front end, recognise its form and hand
// it to its handler.  The main process forks "StartTrappers" of them with the listening
// socket record as their argument (trapper_thread).
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "common/comms.h"
#include "common/daemon.h"
#include "common/json.h"

#include <string>

/* process entry of a trapper: the type-specific argument of args points to the listening
 * record of the main process; never returns */
void trapper_thread(vrl_thread_args_t *args);

/* one received message: sock is the accepted connection, message its zero-terminated
 * text (changed in place: trailing blanks and line ends are cut), ts the reception stamp */
int process_trap(vrl_socket_t *sock, char *message, const vrl_timespec_t *ts);

/* the front end's queue report (its handler answers on the connection itself) */
int recv_getqueue(vrl_socket_t *sock, const vrl_json_parse_t *jp);

/* one object of the queue report's overviews while it is counted: the item type or proxy
 * id and the items late up to 10, 30, 60, 300, 600 seconds and above */
typedef struct
{
	uint64_t id;
	int delay5;
	int delay10;
	int delay30;
	int delay60;
	int delay300;
	int delay600;
}
vrl_queue_stats_t;

/* counts one item late by delay seconds in its bucket (a bound belongs to the lower one) */
void queue_stats_update(vrl_queue_stats_t *stats, int delay);

/* the array "data" of the counted objects, the id under id_name */
void queue_stats_export(vrl_hashset_t *hashset, const char *id_name, vrl_json_t *json);

/* queue entries (vrl_queue_item_t pointers) by next check, earliest first */
int queue_compare_by_nextcheck_asc(const void *d1, const void *d2);

/* the message as the debug log may show it: session ids masked, the rest escaped and cut */
std::string vrl_trapper_message_for_log(const char *message);
