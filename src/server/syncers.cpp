// The history syncer, configuration syncer and self-monitoring loops.  Each is forked by
// the main process; each pass begins with the log housekeeping and every sleep counts as
// idle time.  The configuration syncer's runtime-control hook runs inside the SIGUSR1
// handler, so it only logs and wakes the sleep.
#include "server/syncers.h"
#include "common/common.h"
#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "common/control.h"
#include "common/selfmon.h"
#include "db/db.h"
#include "server/server.h"
#include "common/worker.h"

#include <ctime>

/* a busy history syncer refreshes its title at most this often, seconds */
#define STAT_INTERVAL 5

void dbsyncer_thread(vrl_thread_args_t *args)
{
	int sleeptime = -1, values_num, more;
	int total_values_num = 0, old_total_values_num = 0;
	double sec, total_sec = 0.0, old_total_sec = 0.0;
	time_t last_stat_time;

	vrl_init_worker(args);

	vrl_setproctitle("%s #%d [connecting to the database]", get_process_type_string(process_type), process_num);
	last_stat_time = time(nullptr);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		vrl_handle_log();

		if (0 != sleeptime)
		{
			vrl_setproctitle("%s #%d [synced %d items in %lf sec, syncing history]",
					get_process_type_string(process_type), process_num, old_total_values_num,
					old_total_sec);
		}

		sec = vrl_time();
		more = DCsync_history(VRL_SYNC_PARTIAL, &values_num);
		total_values_num += values_num;
		total_sec += vrl_time() - sec;

		if (0 < more || 0 == CONFIG_HISTSYNCER_FREQUENCY)
		{
			sleeptime = 0;

			if (STAT_INTERVAL <= time(nullptr) - last_stat_time)
			{
				vrl_setproctitle("%s #%d [synced %d items in %lf sec, syncing history]",
						get_process_type_string(process_type), process_num, total_values_num,
						total_sec);

				total_values_num = 0;
				total_sec = 0.0;
				last_stat_time = time(nullptr);
			}
		}
		else
		{
			sleeptime = CONFIG_HISTSYNCER_FREQUENCY;

			vrl_setproctitle("%s #%d [synced %d items in %lf sec, idle %d sec]",
					get_process_type_string(process_type), process_num, total_values_num, total_sec,
					sleeptime);

			old_total_values_num = total_values_num;
			old_total_sec = total_sec;
			total_values_num = 0;
			total_sec = 0.0;
			last_stat_time = time(nullptr);
		}

		vrl_sleep_loop(sleeptime);
	}
}

void vrl_dbconfig_sigusr_handler(int flags)
{
	if (VRL_RTC_CONFIG_CACHE_RELOAD != VRL_RTC_GET_MSG(flags))
		return;

	if (0 < vrl_sleep_get_remainder())
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "forced reloading of the configuration cache");
		vrl_wakeup();
	}
	else
		vorlan_log(VRL_LOG_LEVEL_WARNING, "configuration cache reloading is already in progress");
}

void dbconfig_thread(vrl_thread_args_t *args)
{
	double sec = 0.0;

	vrl_init_worker(args);

	vrl_setproctitle("%s [waiting %d sec for processes]", get_process_type_string(process_type),
			CONFIG_CONFSYNCER_FREQUENCY);

	vrl_set_sigusr_handler(vrl_dbconfig_sigusr_handler);

	/* the main process loaded the cache before forking: the first refresh can wait */
	vrl_sleep_loop(CONFIG_CONFSYNCER_FREQUENCY);

	vrl_setproctitle("%s [connecting to the database]", get_process_type_string(process_type));

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		vrl_handle_log();

		vrl_setproctitle("%s [synced configuration in %lf sec, syncing configuration]",
				get_process_type_string(process_type), sec);

		sec = vrl_time();
		DCsync_configuration();
		DCupdate_hosts_availability();
		sec = vrl_time() - sec;

		vrl_setproctitle("%s [synced configuration in %lf sec, idle %d sec]",
				get_process_type_string(process_type), sec, CONFIG_CONFSYNCER_FREQUENCY);

		vrl_sleep_loop(CONFIG_CONFSYNCER_FREQUENCY);
	}
}

void selfmon_thread(vrl_thread_args_t *args)
{
	double sec;

	vrl_init_worker(args);

	for (;;)
	{
		vrl_handle_log();

		vrl_setproctitle("%s [processing data]", get_process_type_string(process_type));

		sec = vrl_time();
		collect_selfmon_stats();
		sec = vrl_time() - sec;

		vrl_setproctitle("%s [processed data in %lf sec, idle 1 sec]", get_process_type_string(process_type),
				sec);

		vrl_sleep_loop(1);
	}
}
