// Helpers of the benchmarks that run the server's caches in their own process: the
// configuration, history and value caches and the IT-services lock created and
// destroyed in the order of the main process, one unsigned value through the history
// intake, the writing of what waits by DCsync_history, and the config and host rows
// their databases start with.
#pragma once

#include "cache/dbcache.h"
#include "cache/dbcache_local.h"
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "collect/sysinfo.h"
#include "events/events.h"
#include "events/services.h"
#include "bench_util.h"

#include <cstdio>

static inline void bench_caches_create(void)
{
	/* the history batch evaluates the triggers through the events library, as in the server */
	vrl_events_register_hooks();
	init_configuration_cache();
	init_database_cache();
	vrl_vc_init();
	vrl_create_itservices_lock();
}

/* what is cached is written on the way, as in the shutdown */
static inline void bench_caches_destroy(void)
{
	vrl_destroy_itservices_lock();
	free_database_cache();
	vrl_vc_destroy();
	free_configuration_cache();
}

/* one value into this process's buffer, as a collector hands it over */
static inline void bench_push_uint(uint64_t itemid, uint64_t value, int sec, int ns)
{
	vrl_result_t result;
	vrl_timespec_t ts = {sec, ns};

	init_result(&result);
	SET_UI64_RESULT(&result, value);
	dc_add_history(itemid, VRL_VALUE_TYPE_UINT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	free_result(&result);
}

/* flushes the buffer and writes until the history cache is empty; seconds of the writing */
static inline double bench_sync_history(void)
{
	double start;
	int num;

	dc_flush_history();

	start = bench_now();

	while (0 != hc_cache->history_num)
		DCsync_history(VRL_SYNC_PARTIAL, &num);

	return bench_now() - start;
}

/* the config row and the host 50000 ("h") that the benchmarks' items belong to */
static inline void bench_seed_host(FILE *f)
{
	fputs("delete from config;\ninsert into config (configid,alert_usrgrpid,discovery_groupid,refresh_unsupported)"
			" values (1,1,1,600);\n", f);
	fputs("insert into hosts (hostid,host,name,status) values (50000,'h','h',0);\n", f);
}
