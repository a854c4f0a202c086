// The VMware cache and the VMware collector processes.  The cache is created empty by the
// main process before it forks; until the collectors are built a collector only starts,
// shows its title and sleeps as idle, as long as it would wait for its next service.
#include "vmware/vmware.h"
#include "common/common.h"
#include "common/memalloc.h"
#include "common/mutexs.h"
#include "common/settings.h"
#include "common/worker.h"

static vrl_mutex_t vmware_lock = VRL_MUTEX_NULL;
static vrl_mem_info_t *vmware_mem = nullptr;

void vrl_vmware_init(void)
{
	key_t shm_key;

	if (-1 == (shm_key = vrl_ftok(CONFIG_FILE, 'w')))
	{
		vrl_error("cannot create IPC key for vmware cache");
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != vrl_mutex_create(&vmware_lock, VRL_SEM_VMWARE_CACHE))
	{
		vrl_error("cannot create mutex for vmware data");
		exit(EXIT_FAILURE);
	}

	/* every failure of the allocator ends the process with its own message */
	vrl_mem_create(&vmware_mem, shm_key, VRL_NO_MUTEX, CONFIG_VMWARE_CACHE_SIZE, "vmware cache size",
			"VMwareCacheSize", 0);
}

void vrl_vmware_destroy(void)
{
	/* the segment goes too: a stopped server leaves no shared memory behind */
	if (nullptr != vmware_mem)
	{
		vrl_mem_destroy(vmware_mem);
		vmware_mem = nullptr;
	}

	vrl_mutex_destroy(&vmware_lock);
}

void vmware_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_idle_worker_loop(5);
}
