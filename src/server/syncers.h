// Three worker loops that drive other modules at a fixed rhythm: the history syncers write
// the history cache to the database, the configuration syncer refreshes the configuration
// cache (and can be woken by "config_cache_reload"), and the self-monitoring process
// samples the busy and idle counters of all processes once a second.
#pragma once

#include "common/daemon.h"

/* process entries; args: the vrl_thread_args_t of the start-up; never return */
void dbsyncer_thread(vrl_thread_args_t *args);
void dbconfig_thread(vrl_thread_args_t *args);
void selfmon_thread(vrl_thread_args_t *args);

/* the configuration syncer's runtime-control hook: acts on "config_cache_reload" only */
void vrl_dbconfig_sigusr_handler(int flags);
