// The worker contract: the first steps of every worker entry, the idle loop of the worker
// types whose work comes later, and the global numbering of the workers in fork order.
// Called from the *_thread entries the main process forks, by the start-up that forks
// them and by runtime control, which finds a worker by its type and number.
#include "common/worker.h"
#include "common/common.h"
#include "common/selfmon.h"

/* the worker types in fork order, which is also their global numbering; the counts come
 * from the settings (get_process_type_forks) */
static const unsigned char fork_order[] = {
	VRL_PROCESS_TYPE_CONFSYNCER,
	VRL_PROCESS_TYPE_WATCHDOG,
	VRL_PROCESS_TYPE_POLLER,
	VRL_PROCESS_TYPE_UNREACHABLE,
	VRL_PROCESS_TYPE_TRAPPER,
	VRL_PROCESS_TYPE_PINGER,
	VRL_PROCESS_TYPE_ALERTER,
	VRL_PROCESS_TYPE_HOUSEKEEPER,
	VRL_PROCESS_TYPE_TIMER,
	VRL_PROCESS_TYPE_HTTPPOLLER,
	VRL_PROCESS_TYPE_DISCOVERER,
	VRL_PROCESS_TYPE_HISTSYNCER,
	VRL_PROCESS_TYPE_ESCALATOR,
	VRL_PROCESS_TYPE_IPMIPOLLER,
	VRL_PROCESS_TYPE_JAVAPOLLER,
	VRL_PROCESS_TYPE_SNMPTRAPPER,
	VRL_PROCESS_TYPE_PROXYPOLLER,
	VRL_PROCESS_TYPE_SELFMON,
	VRL_PROCESS_TYPE_VMWARE,
};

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

int vrl_get_workers_num(void)
{
	int num = 0;

	for (unsigned char type : fork_order)
		num += get_process_type_forks(type);

	return num;
}

int get_process_info_by_thread(int local_server_num, unsigned char *local_process_type, int *local_process_num)
{
	int server_count = 0;

	if (0 >= local_server_num)
		return FAIL;

	for (unsigned char type : fork_order)
	{
		int forks = get_process_type_forks(type);

		if (local_server_num <= server_count + forks)
		{
			*local_process_type = type;
			*local_process_num = local_server_num - server_count;
			return SUCCEED;
		}

		server_count += forks;
	}

	return FAIL;
}
