// The alerter: the worker that sends the pending alerts through their media and records
// success, retries and failure.  The main process forks one (alerter_thread).
#pragma once

#include "common/daemon.h"

#include <cstdint>

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void alerter_thread(vrl_thread_args_t *args);

/* the characters of an alert's error that its row keeps */
#define VRL_ALERT_ERROR_LEN 128

/*
 * Executes the update that records an alert's send or a command's run in its row.  One
 * that cannot be written is kept in the process and tried again by
 * vrl_alert_retry_updates() in each later pass (a warning says so), so that the row is
 * never taken for pending and sent or run once more; the last update of a row wins.
 */
void vrl_alert_update(uint64_t alertid, const char *sql);
void vrl_alert_retry_updates(void);
/* SUCCEED while an update of the alert is kept for another try */
int vrl_alert_update_kept(uint64_t alertid);
