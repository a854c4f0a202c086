// Entry of the vorlan_server program: saves the process environment for titles, reads
// the command line and the configuration file, then either sends one runtime-control
// command to the running server or starts the daemon, which goes on in
// MAIN_VORLAN_ENTRY.  It also registers the calls the lower libraries make upward.  Every
// failure here ends the program before anything is created.
#include "common/common.h"
#include "server/server.h"

#include "collect/checks_ipmi.h"
#include "collect/script_transports.h"
#include "collect/sysinfo.h"
#include "common/control.h"
#include "common/daemon.h"
#include "common/mutexs.h"
#include "common/setproctitle.h"
#include "common/tls.h"
#include "events/events.h"
#include "lld/lld.h"

extern char **environ;

int main(int argc, char **argv)
{
	vrl_task_t task = {VRL_TASK_START, 0, 0};

	/* from here on only the heap copy of the arguments is used */
	argv = setproctitle_save_env(argc, argv, environ);

	/* an own copy: the name must outlive the argument copies freed at shutdown */
	progname = vrl_strdup(nullptr, 0 < argc ? get_program_name(argv[0]) : title_message);

	vrl_parse_command_line(argc, argv, &task);

	if (nullptr == CONFIG_FILE)
		CONFIG_FILE = vrl_strdup(nullptr, VRL_DEFAULT_CONFIG_FILE);

	init_metrics();
	vrl_register_script_transports();

	vrl_load_config(&task);

	vrl_tls_validate_config();

	if (VRL_TASK_RUNTIME_CONTROL == task.task)
		exit(SUCCEED == vrl_sigusr_send(task.data) ? EXIT_SUCCESS : EXIT_FAILURE);

	/* set up before the daemon start, so that every worker inherits it; a failure is logged there */
	init_ipmi_handler();

	/* the server's main body, and what the lower libraries call of the higher ones */
	vrl_set_main_entry(MAIN_VORLAN_ENTRY);
	vrl_events_register_hooks();
	lld_register_hooks();

	daemon_start(CONFIG_ALLOW_ROOT, CONFIG_USER, (unsigned int)task.flags);

	return 0;
}
