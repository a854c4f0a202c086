// The database watchdog: the worker that checks once a minute that the database can be
// reached, keeps the list of people to tell (the active media of the alert user group)
// while it can, and sends them "Vorlan database is down." through their media when it
// cannot, at most once every 15 minutes.  The main process forks one (watchdog_thread);
// one check and the sending are exposed for the tests.
#pragma once

#include "common/daemon.h"

#include <ctime>

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void watchdog_thread(vrl_thread_args_t *args);

/* one pass of the loop without its sleep: connect once, then notify or read the
 * recipients when they are due; sets the process title */
void vrl_watchdog_check(void);

/* hands the notice to every recipient's medium unless it went out within the last 900
 * seconds */
void send_alerts(void);

/* the recipients held now */
int vrl_watchdog_recipients_num(void);

/* forgets the recipients and when the notice went out and the list was read, as a new
 * watchdog process would (tests) */
void vrl_watchdog_reset(void);

/* the watchdog's clock: time(NULL), or the hook when one is set, so that tests check the
 * repeat interval without waiting; the server never sets it */
typedef time_t (*vrl_watchdog_time_func_t)(void);
extern vrl_watchdog_time_func_t vrl_watchdog_time_hook;
