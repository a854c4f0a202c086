// IT services: the mutex that serialises updates of the service tables.  The main
// process creates it before forking (vrl_create_itservices_lock) and destroys it at
// shutdown; workers lock it around service updates.
#include "events/services.h"
#include "common/common.h"
#include "common/mutexs.h"

static vrl_mutex_t itservices_lock = VRL_MUTEX_NULL;

void vrl_create_itservices_lock(void)
{
	if (SUCCEED != vrl_mutex_create(&itservices_lock, VRL_SEM_IT_SERVICES))
	{
		vrl_error("cannot create mutex for IT services");
		exit(EXIT_FAILURE);
	}
}

void vrl_destroy_itservices_lock(void)
{
	vrl_mutex_destroy(&itservices_lock);
}
