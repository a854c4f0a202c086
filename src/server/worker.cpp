// The common first steps of every worker entry and the idle loop of the worker types
// whose work comes later.  Called from the *_thread entries that the main process forks.
#include "server/worker.h"
#include "common/common.h"
#include "common/selfmon.h"

void vrl_init_worker(const vrl_thread_args_t *args)
{
	process_type = args->process_type;
	server_num = args->server_num;
	process_num = args->process_num;

	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "%s #%d started [%s #%d]", get_program_type_string(program_type),
			server_num, get_process_type_string(process_type), process_num);
}

const char *vrl_worker_title_name(void)
{
	static char name[64];

	switch (process_type)
	{
		/* types of exactly one process */
		case VRL_PROCESS_TYPE_CONFSYNCER:
		case VRL_PROCESS_TYPE_WATCHDOG:
		case VRL_PROCESS_TYPE_ALERTER:
		case VRL_PROCESS_TYPE_HOUSEKEEPER:
		case VRL_PROCESS_TYPE_SELFMON:
		case VRL_PROCESS_TYPE_SNMPTRAPPER:
			return get_process_type_string(process_type);
		default:
			vrl_snprintf(name, sizeof(name), "%s #%d", get_process_type_string(process_type), process_num);
			return name;
	}
}

void vrl_idle_worker_loop(int sleeptime)
{
	for (;;)
	{
		vrl_handle_log();
		vrl_setproctitle("%s [idle %d sec]", vrl_worker_title_name(), sleeptime);
		vrl_sleep_loop(sleeptime);
	}
}
