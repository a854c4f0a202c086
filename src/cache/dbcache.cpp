// Host-availability change records: creation, release and the test for changes.  The
// configuration cache fills them, the database statement builder writes them out.
#include "cache/dbcache.h"

void vrl_host_availability_init(vrl_host_availability_t *availability, uint64_t hostid)
{
	memset(availability, 0, sizeof(vrl_host_availability_t));
	availability->hostid = hostid;
}

void vrl_host_availability_clean(vrl_host_availability_t *availability)
{
	for (int i = 0; i < VRL_AVAILABILITY_KINDS; i++)
		vrl_free(availability->agents[i].error);
}

void vrl_host_availability_free(vrl_host_availability_t *availability)
{
	vrl_host_availability_clean(availability);
	vrl_free(availability);
}

int vrl_host_availability_is_set(const vrl_host_availability_t *ha)
{
	for (int i = 0; i < VRL_AVAILABILITY_KINDS; i++)
	{
		if (0 != ha->agents[i].flags)
			return SUCCEED;
	}

	return FAIL;
}
