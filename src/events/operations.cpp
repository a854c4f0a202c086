// The host operations of discovery and auto-registration actions.  They need the host,
// template and inventory operations of the discovery and template library, which are not
// built yet: until then each operation only logs that it was asked for, at debug level,
// and changes nothing.
#include "events/operations.h"
#include "events/events.h"

static void operation_not_available(const char *function_name, const vrl_db_event_t *event)
{
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() eventid:" VRL_FS_UI64, function_name, event->eventid);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): host operations of actions are not available yet", function_name);
}

void op_host_add(const vrl_db_event_t *event)
{
	operation_not_available("op_host_add", event);
}

void op_host_del(const vrl_db_event_t *event)
{
	operation_not_available("op_host_del", event);
}

void op_host_enable(const vrl_db_event_t *event)
{
	operation_not_available("op_host_enable", event);
}

void op_host_disable(const vrl_db_event_t *event)
{
	operation_not_available("op_host_disable", event);
}

void op_host_inventory_mode(const vrl_db_event_t *event, int inventory_mode)
{
	(void)inventory_mode;
	operation_not_available("op_host_inventory_mode", event);
}

void op_groups_add(const vrl_db_event_t *event, vrl_vector_uint64_t *groupids)
{
	(void)groupids;
	operation_not_available("op_groups_add", event);
}

void op_groups_del(const vrl_db_event_t *event, vrl_vector_uint64_t *groupids)
{
	(void)groupids;
	operation_not_available("op_groups_del", event);
}

void op_template_add(const vrl_db_event_t *event, vrl_vector_uint64_t *templateids)
{
	(void)templateids;
	operation_not_available("op_template_add", event);
}

void op_template_del(const vrl_db_event_t *event, vrl_vector_uint64_t *templateids)
{
	(void)templateids;
	operation_not_available("op_template_del", event);
}
