// Housekeeper process.  Until the deletions are built it sleeps as a housekeeper does
// (30 minutes after start-up, then "HousekeepingFrequency" hours, or until asked when the
// frequency is 0) and answers "housekeeper_execute" by waking up.
#include "server/housekeeper.h"
#include "common/common.h"
#include "common/control.h"
#include "common/selfmon.h"
#include "server/server.h"
#include "common/worker.h"

#define HOUSEKEEPER_STARTUP_DELAY 30	/* minutes */

void vrl_housekeeper_sigusr_handler(int flags)
{
	if (VRL_RTC_HOUSEKEEPER_EXECUTE != VRL_RTC_GET_MSG(flags))
		return;

	if (0 < vrl_sleep_get_remainder())
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "forced execution of the housekeeper");
		vrl_wakeup();
	}
	else
		vorlan_log(VRL_LOG_LEVEL_WARNING, "housekeeping procedure is already in progress");
}

void housekeeper_thread(vrl_thread_args_t *args)
{
	int sleeptime;

	vrl_init_worker(args);

	if (0 != CONFIG_HOUSEKEEPING_FREQUENCY)
	{
		vrl_setproctitle("%s [startup idle for %d minutes]", get_process_type_string(process_type),
				HOUSEKEEPER_STARTUP_DELAY);
		sleeptime = HOUSEKEEPER_STARTUP_DELAY * SEC_PER_MIN;
	}
	else
	{
		vrl_setproctitle("%s [waiting for user command]", get_process_type_string(process_type));
		sleeptime = 0;
	}

	vrl_set_sigusr_handler(vrl_housekeeper_sigusr_handler);

	for (;;)
	{
		if (0 == sleeptime)
			vrl_sleep_forever();
		else
			vrl_sleep_loop(sleeptime);

		vrl_handle_log();

		if (0 != CONFIG_HOUSEKEEPING_FREQUENCY)
		{
			vrl_setproctitle("%s [idle for %d hour(s)]", get_process_type_string(process_type),
					CONFIG_HOUSEKEEPING_FREQUENCY);
			sleeptime = CONFIG_HOUSEKEEPING_FREQUENCY * SEC_PER_HOUR;
		}
		else
			vrl_setproctitle("%s [waiting for user command]", get_process_type_string(process_type));
	}
}
