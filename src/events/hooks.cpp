// What the caches below call of this library at run time: the trigger evaluation,
// trigger and event processing and value formatting of a history batch, and the macro
// expansion of interface addresses in the configuration synchronisation.  The server's
// main() registers them once at start; the workers inherit them with the fork.
#include "events/events.h"
#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "events/macros.h"
#include "events/trigger.h"
#include "events/valueformat.h"

/* interface addresses know the host macros and user macros of their host */
static void expand_interface_address(const vrl_dc_host_t *host, char **address)
{
	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, host, nullptr, nullptr, nullptr, address,
			VRL_MACRO_CTX_INTERFACE_ADDR, nullptr, 0);
}

void vrl_events_register_hooks(void)
{
	static const vrl_dc_history_hooks_t history_hooks = {
		evaluate_expressions,
		process_triggers,
		add_event,
		process_events,
		vrl_format_value,
	};

	DCset_history_hooks(&history_hooks);
	DCset_interface_address_hook(expand_interface_address);
}
