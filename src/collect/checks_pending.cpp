// Stand-ins for the external, aggregate and calculated checks until their own files are
// built: each refuses its item, so that the item becomes not supported instead of
// staying taken.  Replaced by checks_external.cpp, checks_aggregate.cpp and
// checks_calculated.cpp.
#include "collect/checks_aggregate.h"
#include "collect/checks_calculated.h"
#include "collect/checks_external.h"
#include "common/common.h"

static int check_pending(const vrl_dc_item_t *item, vrl_result_t *result)
{
	SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Not supported item type:%d", (int)item->type));

	return NOTSUPPORTED;
}

int get_value_external(vrl_dc_item_t *item, vrl_result_t *result)
{
	return check_pending(item, result);
}

int get_value_aggregate(vrl_dc_item_t *item, vrl_result_t *result)
{
	return check_pending(item, result);
}

int get_value_calculated(vrl_dc_item_t *item, vrl_result_t *result)
{
	return check_pending(item, result);
}
