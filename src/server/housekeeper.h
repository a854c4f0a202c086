// The housekeeper: the worker that deletes old history, trends, events, sessions, alarms
// and audit records and the data of deleted items.  The main process forks one
// (housekeeper_thread); "housekeeper_execute" wakes it through its runtime-control hook.
// One run is exposed for the tests (housekeeping_run).
#pragma once

#include "common/daemon.h"
#include "cache/dbcache.h"

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void housekeeper_thread(vrl_thread_args_t *args);

/* the runtime-control hook: acts on "housekeeper_execute" only */
void vrl_housekeeper_sigusr_handler(int flags);

/* the rows one run deleted, by kind */
typedef struct
{
	int history_trends;
	int items;
	int events;
	int sessions;
	int alarms;
	int audit;
}
vrl_hk_counts_t;

/*
 * One housekeeping run with the given settings at now, after hk_period seconds of sleep
 * (3600 to 86400): each rule and each item loses at most 4 x hk_period seconds of old
 * data.  The process remembers the oldest clock not yet deleted of every rule and item
 * across runs.  Runs on the process's database connection; sets the process title of
 * each stage.
 */
void housekeeping_run(const vrl_config_hk_t *hk, int now, int hk_period, vrl_hk_counts_t *counts);

/* forgets what earlier runs remembered, as a new housekeeper process would (tests) */
void housekeeping_reset(void);
