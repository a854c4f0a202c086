// The VMware cache and the VMware collector processes.  The main process creates the
// cache (one shared heap, mutex 10) before it forks; pollers answering VMware items find
// or create services in it, and each collector repeatedly takes the first due job of the
// first service that has one (removal, performance update or full update), runs it on its
// own memory without the lock and publishes the outcome under the lock.
#include "vmware/vmware.h"
#include "vmware/vmware_local.h"
#include "common/log.h"
#include "common/memalloc.h"
#include "common/mutexs.h"
#include "common/selfmon.h"
#include "common/settings.h"
#include "common/worker.h"

#include <algorithm>
#include <ctime>

/* a collector looks at the service list again after at most this many seconds */
#define VMWARE_COLLECTOR_MAX_SLEEP 5
/* a busy collector refreshes its title at least this often, seconds */
#define VMWARE_STAT_INTERVAL 5

/* the slots the two sets of a new service start with */
#define VMWARE_COUNTERS_INIT_SIZE 500
#define VMWARE_ENTITIES_INIT_SIZE 100

// Points into the shared heap, so the processes forked after vrl_vmware_init all see the same
// object. Null before vrl_vmware_init and after vrl_vmware_destroy.
vrl_vmware_t *vmware = nullptr;

// The one lock over the whole cache. The heap is created with VRL_NO_MUTEX, so this lock must also
// be held around every shared allocation and release once other processes run.
static vrl_mutex_t vmware_lock = VRL_MUTEX_NULL;
static vrl_mem_info_t *vmware_mem = nullptr;

// The three heap wrappers have the signature that vectors and hash sets take as callbacks, so a
// container built with them grows and shrinks inside the shared segment.
void *__vm_mem_malloc_func(void *old, size_t size)
{
	return __vrl_mem_malloc(__FILE__, __LINE__, vmware_mem, old, size);
}

void *__vm_mem_realloc_func(void *old, size_t size)
{
	return __vrl_mem_realloc(__FILE__, __LINE__, vmware_mem, old, size);
}

void __vm_mem_free_func(void *ptr)
{
	__vrl_mem_free(__FILE__, __LINE__, vmware_mem, ptr);
}

static time_t vmware_system_time(void)
{
	return time(nullptr);
}

// The clock behind every due-time and expiry decision. It can be replaced so that those decisions
// follow a supplied time; worker statistics do not use it.
static vrl_vmware_time_func_t vmware_time_func = vmware_system_time;

// Null restores the system clock. The pointer is an ordinary process variable, so a change is not
// seen by processes that are already running.
void vrl_vmware_set_time_func(vrl_vmware_time_func_t func)
{
	vmware_time_func = (nullptr != func ? func : vmware_system_time);
}

// Narrowed to int so that it can be subtracted from and compared with the service timestamps
// directly.
int vmware_time(void)
{
	return (int)vmware_time_func();
}

/******************************************************************************
 * shared copies and their release                                            *
 ******************************************************************************/

char *vmware_shared_strdup(const char *str)
{
	// Null stays null, so an absent value remains distinct from an empty one, which gets a
	// one-byte copy.
	if (nullptr == str)
		return nullptr;

	// The terminator is counted: "abc" takes four bytes, and memcpy then brings the zero byte
	// along.
	size_t len = strlen(str) + 1;
	char *copy = (char *)__vm_mem_malloc_func(nullptr, len);

	memcpy(copy, str, len);

	return copy;
}

// Accepts null, so the release functions can pass optional fields without testing each one.
static void vmware_shared_strfree(char *str)
{
	if (nullptr != str)
		__vm_mem_free_func(str);
}

// A vector made with the plain create call would keep its array in private memory, where other
// processes could not follow the pointer. Everything reachable from the cache has to be created
// through here or with the same three callbacks.
static void vmware_shared_vector_create(vrl_vector_ptr_t *vector)
{
	vrl_vector_ptr_create_ext(vector, __vm_mem_malloc_func, __vm_mem_realloc_func, __vm_mem_free_func);
}

// Appends without looking for an existing entry, so a caller that needs unique counter ids must
// check first. The counter starts with no values, and ownership passes to the vector.
void vmware_counters_add_new(vrl_vector_ptr_t *counters, uint64_t counterid)
{
	vrl_vmware_perf_counter_t *counter;

	counter = (vrl_vmware_perf_counter_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_perf_counter_t));
	counter->counterid = counterid;
	counter->state = VRL_VMWARE_COUNTER_NEW;
	vrl_vector_ptr_pair_create_ext(&counter->values, __vm_mem_malloc_func, __vm_mem_realloc_func,
			__vm_mem_free_func);

	vrl_vector_ptr_append(counters, counter);
}

// Both halves of a pair are treated as owned shared strings, either of which may be null. The
// array itself is kept and only the count is reset, so the vector can be filled again; destroying
// it is a separate step.
void vmware_vector_ptr_pair_shared_clean(vrl_vector_ptr_pair_t *pairs)
{
	for (int i = 0; i < pairs->values_num; i++)
	{
		vmware_shared_strfree((char *)pairs->values[i].first);
		vmware_shared_strfree((char *)pairs->values[i].second);
	}

	pairs->values_num = 0;
}

// The strings go first, then the array that points to them, then the record that holds the array.
// Any other order would read freed memory.
void vmware_perf_counter_shared_free(vrl_vmware_perf_counter_t *counter)
{
	vmware_vector_ptr_pair_shared_clean(&counter->values);
	vrl_vector_ptr_pair_destroy(&counter->values);
	__vm_mem_free_func(counter);
}

// Releases what the entity owns but not the entity itself, because its storage belongs to the hash
// set. After this call the slot holds stale pointers, so the set must be destroyed or the entry
// removed next.
void vmware_shared_perf_entity_clean(vrl_vmware_perf_entity_t *entity)
{
	vrl_vector_ptr_clear_ext(&entity->counters, (vrl_ptr_free_func_t)vmware_perf_counter_shared_free);
	vrl_vector_ptr_destroy(&entity->counters);
	vmware_shared_strfree(entity->type);
	vmware_shared_strfree(entity->id);
}

// The *_shared_free functions from here on are only for records in the shared heap. Their
// namesakes without "shared" release private memory, and the two families must not be mixed.
void vmware_dev_shared_free(vrl_vmware_dev_t *dev)
{
	vmware_shared_strfree(dev->instance);
	vmware_shared_strfree(dev->label);
	__vm_mem_free_func(dev);
}

void vmware_datastore_shared_free(vrl_vmware_datastore_t *datastore)
{
	vmware_shared_strfree(datastore->name);
	vmware_shared_strfree(datastore->uuid);
	__vm_mem_free_func(datastore);
}

void vmware_vm_shared_free(vrl_vmware_vm_t *vm)
{
	vrl_vector_ptr_clear_ext(&vm->devs, (vrl_ptr_free_func_t)vmware_dev_shared_free);
	vrl_vector_ptr_destroy(&vm->devs);
	vmware_shared_strfree(vm->uuid);
	vmware_shared_strfree(vm->id);
	vmware_shared_strfree(vm->details);
	__vm_mem_free_func(vm);
}

// Frees the whole tree below the record: datastores, then virtual machines with their devices,
// then its own strings.
void vmware_hv_shared_free(vrl_vmware_hv_t *hv)
{
	vrl_vector_ptr_clear_ext(&hv->datastores, (vrl_ptr_free_func_t)vmware_datastore_shared_free);
	vrl_vector_ptr_destroy(&hv->datastores);
	vrl_vector_ptr_clear_ext(&hv->vms, (vrl_ptr_free_func_t)vmware_vm_shared_free);
	vrl_vector_ptr_destroy(&hv->vms);
	vmware_shared_strfree(hv->uuid);
	vmware_shared_strfree(hv->id);
	vmware_shared_strfree(hv->details);
	vmware_shared_strfree(hv->clusterid);
	__vm_mem_free_func(hv);
}

void vmware_cluster_shared_free(vrl_vmware_cluster_t *cluster)
{
	vmware_shared_strfree(cluster->id);
	vmware_shared_strfree(cluster->name);
	vmware_shared_strfree(cluster->status);
	__vm_mem_free_func(cluster);
}

// Null is a normal argument: a service has no data until something is first published for it.
void vmware_data_shared_free(vrl_vmware_data_t *data)
{
	if (nullptr == data)
		return;

	vrl_vector_ptr_clear_ext(&data->hvs, (vrl_ptr_free_func_t)vmware_hv_shared_free);
	vrl_vector_ptr_destroy(&data->hvs);
	vrl_vector_ptr_clear_ext(&data->clusters, (vrl_ptr_free_func_t)vmware_cluster_shared_free);
	vrl_vector_ptr_destroy(&data->clusters);
	vmware_shared_strfree(data->error);
	vmware_shared_strfree(data->events);
	__vm_mem_free_func(data);
}

// The *_shared_dup functions make deep copies from a collector's private records. No pointer of
// the source ends up in the cache, so the source can be freed independently afterwards.
static vrl_vmware_dev_t *vmware_dev_shared_dup(const vrl_vmware_dev_t *src)
{
	vrl_vmware_dev_t *dev = (vrl_vmware_dev_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_dev_t));

	dev->type = src->type;
	dev->instance = vmware_shared_strdup(src->instance);
	dev->label = vmware_shared_strdup(src->label);

	return dev;
}

static vrl_vmware_datastore_t *vmware_datastore_shared_dup(const vrl_vmware_datastore_t *src)
{
	vrl_vmware_datastore_t *datastore;

	datastore = (vrl_vmware_datastore_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_datastore_t));
	datastore->name = vmware_shared_strdup(src->name);
	datastore->uuid = vmware_shared_strdup(src->uuid);

	return datastore;
}

static vrl_vmware_vm_t *vmware_vm_shared_dup(const vrl_vmware_vm_t *src)
{
	vrl_vmware_vm_t *vm = (vrl_vmware_vm_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_vm_t));

	vm->uuid = vmware_shared_strdup(src->uuid);
	vm->id = vmware_shared_strdup(src->id);
	vm->details = vmware_shared_strdup(src->details);
	vmware_shared_vector_create(&vm->devs);
	// Room for all devices is reserved up front, so the appends need not grow the array step by
	// step and leave discarded blocks in the heap.
	vrl_vector_ptr_reserve(&vm->devs, (size_t)src->devs.values_num);

	for (int i = 0; i < src->devs.values_num; i++)
		vrl_vector_ptr_append(&vm->devs, vmware_dev_shared_dup((vrl_vmware_dev_t *)src->devs.values[i]));

	return vm;
}

static vrl_vmware_hv_t *vmware_hv_shared_dup(const vrl_vmware_hv_t *src)
{
	vrl_vmware_hv_t *hv = (vrl_vmware_hv_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_hv_t));

	hv->uuid = vmware_shared_strdup(src->uuid);
	hv->id = vmware_shared_strdup(src->id);
	hv->details = vmware_shared_strdup(src->details);
	hv->clusterid = vmware_shared_strdup(src->clusterid);

	vmware_shared_vector_create(&hv->datastores);
	vrl_vector_ptr_reserve(&hv->datastores, (size_t)src->datastores.values_num);

	for (int i = 0; i < src->datastores.values_num; i++)
	{
		vrl_vector_ptr_append(&hv->datastores,
				vmware_datastore_shared_dup((vrl_vmware_datastore_t *)src->datastores.values[i]));
	}

	vmware_shared_vector_create(&hv->vms);
	vrl_vector_ptr_reserve(&hv->vms, (size_t)src->vms.values_num);

	for (int i = 0; i < src->vms.values_num; i++)
		vrl_vector_ptr_append(&hv->vms, vmware_vm_shared_dup((vrl_vmware_vm_t *)src->vms.values[i]));

	return hv;
}

static vrl_vmware_cluster_t *vmware_cluster_shared_dup(const vrl_vmware_cluster_t *src)
{
	vrl_vmware_cluster_t *cluster;

	cluster = (vrl_vmware_cluster_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_cluster_t));
	cluster->id = vmware_shared_strdup(src->id);
	cluster->name = vmware_shared_strdup(src->name);
	cluster->status = vmware_shared_strdup(src->status);

	return cluster;
}

// The caller must hold the lock. From the release of the old data until the assignment at the end,
// service->data points to freed memory, and pointers a reader took from the old data are dead as
// well. The source stays with the caller.
void vmware_service_publish_data(vrl_vmware_service_t *service, const vrl_vmware_data_t *src)
{
	vrl_vmware_data_t *data;

	// Freed before the copy is built, so the heap need not hold the old and the new data at once.
	// The new copy can reuse the space.
	vmware_data_shared_free(service->data);

	data = (vrl_vmware_data_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_data_t));
	data->error = vmware_shared_strdup(src->error);
	data->events = vmware_shared_strdup(src->events);

	vmware_shared_vector_create(&data->clusters);
	vrl_vector_ptr_reserve(&data->clusters, (size_t)src->clusters.values_num);

	for (int i = 0; i < src->clusters.values_num; i++)
	{
		vrl_vector_ptr_append(&data->clusters,
				vmware_cluster_shared_dup((vrl_vmware_cluster_t *)src->clusters.values[i]));
	}

	vmware_shared_vector_create(&data->hvs);
	vrl_vector_ptr_reserve(&data->hvs, (size_t)src->hvs.values_num);

	for (int i = 0; i < src->hvs.values_num; i++)
		vrl_vector_ptr_append(&data->hvs, vmware_hv_shared_dup((vrl_vmware_hv_t *)src->hvs.values[i]));

	// Assigned only when the tree is complete, with both vectors filled.
	service->data = data;
}

/******************************************************************************
 * the collector's working records                                            *
 ******************************************************************************/

void vmware_dev_free(vrl_vmware_dev_t *dev)
{
	// The functions of this section work on the collector's private memory, so they need no lock.
	vrl_free(dev->instance);
	vrl_free(dev->label);
	vrl_free(dev);
}

void vmware_datastore_free(vrl_vmware_datastore_t *datastore)
{
	vrl_free(datastore->name);
	vrl_free(datastore->uuid);
	vrl_free(datastore);
}

void vmware_vm_free(vrl_vmware_vm_t *vm)
{
	vrl_vector_ptr_clear_ext(&vm->devs, (vrl_ptr_free_func_t)vmware_dev_free);
	vrl_vector_ptr_destroy(&vm->devs);
	vrl_free(vm->uuid);
	vrl_free(vm->id);
	vrl_free(vm->details);
	vrl_free(vm);
}

void vmware_hv_free(vrl_vmware_hv_t *hv)
{
	vrl_vector_ptr_clear_ext(&hv->datastores, (vrl_ptr_free_func_t)vmware_datastore_free);
	vrl_vector_ptr_destroy(&hv->datastores);
	vrl_vector_ptr_clear_ext(&hv->vms, (vrl_ptr_free_func_t)vmware_vm_free);
	vrl_vector_ptr_destroy(&hv->vms);
	vrl_free(hv->uuid);
	vrl_free(hv->id);
	vrl_free(hv->details);
	vrl_free(hv->clusterid);
	vrl_free(hv);
}

void vmware_cluster_free(vrl_vmware_cluster_t *cluster)
{
	vrl_free(cluster->id);
	vrl_free(cluster->name);
	vrl_free(cluster->status);
	vrl_free(cluster);
}

void vmware_counter_free(vrl_vmware_counter_t *counter)
{
	vrl_free(counter->path);
	vrl_free(counter);
}

// Must run before the first use and before vmware_data_clean, which releases both vectors and both
// strings unconditionally.
void vmware_data_init(vrl_vmware_data_t *data)
{
	data->error = nullptr;
	data->events = nullptr;
	vrl_vector_ptr_create(&data->hvs);
	vrl_vector_ptr_create(&data->clusters);
}

// Releases the contents only; the structure itself remains the caller's. It has to be initialised
// again before it is reused.
void vmware_data_clean(vrl_vmware_data_t *data)
{
	vrl_vector_ptr_clear_ext(&data->hvs, (vrl_ptr_free_func_t)vmware_hv_free);
	vrl_vector_ptr_destroy(&data->hvs);
	vrl_vector_ptr_clear_ext(&data->clusters, (vrl_ptr_free_func_t)vmware_cluster_free);
	vrl_vector_ptr_destroy(&data->clusters);
	vrl_free(data->error);
	vrl_free(data->events);
}

/******************************************************************************
 * the cache                                                                  *
 ******************************************************************************/

void vrl_vmware_init(void)
{
	key_t shm_key;
	size_t reserved;

	if (-1 == (shm_key = vrl_ftok(CONFIG_FILE, 'w')))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create IPC key for vmware cache");
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != vrl_mutex_create(&vmware_lock, VRL_SEM_VMWARE_CACHE))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create mutex for vmware data");
		exit(EXIT_FAILURE);
	}

	/* the setting keeps the part of the segment that values can use */
	reserved = vrl_mem_required_size(1, "vmware cache size", "VMwareCacheSize");
	// The global itself is lowered, so code reading it later sees the reduced size, and a second
	// call would subtract the overhead again.
	CONFIG_VMWARE_CACHE_SIZE -= reserved;

	/* every failure of the allocator ends the process with its own message */
	vrl_mem_create(&vmware_mem, shm_key, VRL_NO_MUTEX, CONFIG_VMWARE_CACHE_SIZE, "vmware cache size",
			"VMwareCacheSize", 0);

	// The root object is allocated from the new heap itself. No lock is taken here, which holds
	// only because no other process uses the cache yet.
	vmware = (vrl_vmware_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_t));
	memset(vmware, 0, sizeof(vrl_vmware_t));
	vmware_shared_vector_create(&vmware->services);
}

void vrl_vmware_destroy(void)
{
	/* the segment goes too: a stopped server leaves no shared memory behind */
	if (nullptr != vmware_mem)
	{
		// Services are not freed one by one, since their memory disappears with the segment.
		// Nothing may use the cache in this process afterwards.
		vrl_mem_destroy(vmware_mem);
		// Cleared so that vrl_vmware_get_statistics reports failure instead of reading a heap that
		// is gone.
		vmware_mem = nullptr;
	}

	vmware = nullptr;
	vrl_mutex_destroy(&vmware_lock);
}

void vrl_vmware_lock(void)
{
	vrl_mutex_lock(&vmware_lock);
}

void vrl_vmware_unlock(void)
{
	vrl_mutex_unlock(&vmware_lock);
}

// Fails when there is no heap, leaving stats untouched. The test comes before locking because
// without the heap there may be no mutex either. Both figures are read under one lock, so they
// belong together: total 1000 with 250 free gives 750 used.
int vrl_vmware_get_statistics(vrl_vmware_stats_t *stats)
{
	if (nullptr == vmware_mem)
		return FAIL;

	vrl_vmware_lock();

	stats->memory_total = vmware_mem->total_size;
	stats->memory_used = vmware_mem->total_size - vmware_mem->free_size;

	vrl_vmware_unlock();

	return SUCCEED;
}

// The caller must hold the lock, since the list is searched and extended here without taking it,
// and must keep it while using the result. Null means "no data yet", both for a service just
// created and for one still waiting for its first update; the caller is expected to ask again
// later.
vrl_vmware_service_t *vrl_vmware_get_service(const char *url, const char *username, const char *password)
{
	const char *__function_name = "vrl_vmware_get_service";
	vrl_vmware_service_t *service = nullptr;
	int now = vmware_time();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() %s@%s", __function_name, username, url);

	for (int i = 0; i < vmware->services.values_num; i++)
	{
		vrl_vmware_service_t *s = (vrl_vmware_service_t *)vmware->services.values[i];

		// All three strings identify a service, so the same url with another user or a changed
		// password gets its own entry. The entry with the old password then expires when nobody
		// asks for it.
		if (0 == strcmp(s->url, url) && 0 == strcmp(s->username, username) &&
				0 == strcmp(s->password, password))
		{
			// Refreshed before the state is looked at, so a service still waiting for its first
			// update is also kept from expiring while items ask for it.
			s->lastaccess = now;

			/* a new service has nothing to give until its first update has ended */
			if (0 != (s->state & (VRL_VMWARE_STATE_READY | VRL_VMWARE_STATE_FAILED)))
				service = s;

			goto out;
		}
	}

	service = (vrl_vmware_service_t *)__vm_mem_malloc_func(nullptr, sizeof(vrl_vmware_service_t));
	// The zeroes matter: null data and contents can be released safely, and a lastcheck of 0 lies
	// so far back that the first full update is due at once.
	memset(service, 0, sizeof(vrl_vmware_service_t));

	service->url = vmware_shared_strdup(url);
	service->username = vmware_shared_strdup(username);
	service->password = vmware_shared_strdup(password);
	service->type = VRL_VMWARE_TYPE_UNKNOWN;
	service->state = VRL_VMWARE_STATE_NEW;
	service->lastaccess = now;

	// Both sets take the heap callbacks, so their slots are shared too. The strings inside the
	// entries are not released by the sets; vmware_service_shared_free does that itself.
	vrl_hashset_create_ext(&service->counters, VMWARE_COUNTERS_INIT_SIZE, vmware_counter_hash_func,
			vmware_counter_compare_func, nullptr, __vm_mem_malloc_func, __vm_mem_realloc_func,
			__vm_mem_free_func);
	vrl_hashset_create_ext(&service->entities, VMWARE_ENTITIES_INIT_SIZE, vmware_perf_entity_hash_func,
			vmware_perf_entity_compare_func, nullptr, __vm_mem_malloc_func, __vm_mem_realloc_func,
			__vm_mem_free_func);

	vrl_vector_ptr_append(&vmware->services, service);

	/* the collector brings it to life on its next pass */
	service = nullptr;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%p", __function_name, (void *)service);

	return service;
}

// The caller must hold the lock and have taken the service off the list, so that no other process
// can find it any more.
static void vmware_service_shared_free(vrl_vmware_service_t *service)
{
	const char *__function_name = "vmware_service_shared_free";
	vrl_hashset_iter_t iter;
	vrl_vmware_perf_entity_t *entity;
	vrl_vmware_counter_t *counter;

	// Logged first because the two strings are released right below.
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() %s@%s", __function_name, service->username, service->url);

	vmware_shared_strfree(service->url);
	vmware_shared_strfree(service->username);
	vmware_shared_strfree(service->password);
	vmware_shared_strfree(service->contents);
	vmware_data_shared_free(service->data);

	// The entries are walked while the set still exists, because destroying it frees the slots but
	// not the strings and vectors they point to.
	vrl_hashset_iter_reset(&service->entities, &iter);
	while (nullptr != (entity = (vrl_vmware_perf_entity_t *)vrl_hashset_iter_next(&iter)))
		vmware_shared_perf_entity_clean(entity);
	vrl_hashset_destroy(&service->entities);

	vrl_hashset_iter_reset(&service->counters, &iter);
	// Only the path is freed here; the counter lives in the set's own storage. Calling
	// vmware_counter_free would be wrong for it, as that function releases private memory.
	while (nullptr != (counter = (vrl_vmware_counter_t *)vrl_hashset_iter_next(&iter)))
		vmware_shared_strfree(counter->path);
	vrl_hashset_destroy(&service->counters);

	__vm_mem_free_func(service);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the caller holds the lock and has set REMOVING; returns unlocked */
static void vmware_service_remove(vrl_vmware_service_t *service)
{
	const char *__function_name = "vmware_service_remove";
	int index;

	vrl_vmware_unlock();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() %s@%s", __function_name, service->username, service->url);

	vrl_vmware_lock();

	/* found again by address: only this collector may free it, and only while listed */
	if (FAIL != (index = vrl_vector_ptr_search(&vmware->services, service, vrl_default_ptr_compare_func)))
	{
		// Unlisted before it is freed, both under the same lock, so no list entry ever points to
		// released memory. The index is fresh from the search above because the list may have
		// changed while the lock was released.
		vrl_vector_ptr_remove(&vmware->services, index);
		vmware_service_shared_free(service);
	}

	vrl_vmware_unlock();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * the collector                                                              *
 ******************************************************************************/

int vmware_collect_once(int *nextcheck, int *updated, int *removed)
{
	// Runs at most one job per call and returns 1 if it did, 0 if nothing was due. The lock is not
	// held on return in either case: the job functions are entered with it and must give it up
	// themselves. nextcheck is only complete when 0 is returned, as a job ends the scan early.
	int now = vmware_time();

	vrl_vmware_lock();

	*nextcheck = now + VMWARE_COLLECTOR_MAX_SLEEP;

	for (int i = 0; i < vmware->services.values_num; i++)
	{
		vrl_vmware_service_t *service = (vrl_vmware_service_t *)vmware->services.values[i];
		// A copy taken under the lock. The flags set below go into the service itself, where they
		// keep other collectors from starting the same job once the lock is released.
		int state = service->state;

		// Expiry is tested first, so no update is spent on a service nobody asks for. The
		// comparison is strict: with a limit of 900 seconds, a service last used 900 seconds ago
		// stays and one at 901 goes.
		if (0 == (state & VRL_VMWARE_STATE_BUSY) && VRL_VMWARE_SERVICE_TTL < now - service->lastaccess)
		{
			service->state |= VRL_VMWARE_STATE_REMOVING;
			vmware_service_remove(service);
			(*removed)++;
			// The scan cannot go on after a job, because the list may have changed while the lock
			// was released. The caller starts again from the first service.
			return 1;
		}

		// Needs READY, so performance data is not requested before a full update has succeeded.
		// UPDATING is not tested, so this job can start while another collector runs the full
		// update of the same service.
		if (0 != (state & VRL_VMWARE_STATE_READY) && 0 == (state & VRL_VMWARE_STATE_UPDATING_PERF) &&
				0 == (state & VRL_VMWARE_STATE_REMOVING) &&
				CONFIG_VMWARE_PERF_FREQUENCY <= now - service->lastperfcheck)
		{
			service->state |= VRL_VMWARE_STATE_UPDATING_PERF;
			vmware_service_update_perf(service);
			(*updated)++;
			return 1;
		}

		// READY is not required here, which is how new and failed services get their update. The
		// limit is inclusive: with a frequency of 60, a lastcheck of 1000 is due at 1060.
		if (0 == (state & VRL_VMWARE_STATE_UPDATING) && 0 == (state & VRL_VMWARE_STATE_REMOVING) &&
				CONFIG_VMWARE_FREQUENCY <= now - service->lastcheck)
		{
			service->state |= VRL_VMWARE_STATE_UPDATING;
			vmware_service_update(service);
			(*updated)++;
			return 1;
		}

		// Only services at rest bring the next check forward; a busy one is picked up again within
		// the maximum sleep. With now 1000 and frequency 60, a lastcheck of 943 moves nextcheck
		// from 1005 to 1003, while 950 would give 1010 and leaves it at 1005.
		if (0 == (state & VRL_VMWARE_STATE_BUSY))
		{
			*nextcheck = std::min(*nextcheck, service->lastcheck + CONFIG_VMWARE_FREQUENCY);

			// Without READY the performance job cannot run, so its time must not shorten the
			// sleep; otherwise the collector would wake for nothing.
			if (0 != (state & VRL_VMWARE_STATE_READY))
				*nextcheck = std::min(*nextcheck, service->lastperfcheck + CONFIG_VMWARE_PERF_FREQUENCY);
		}
	}

	vrl_vmware_unlock();

	return 0;
}

// Body of a collector process; the loop has no exit. Several collectors can run it side by side,
// sharing work through the state flags and the cache lock.
void vmware_thread(vrl_thread_args_t *args)
{
	int nextcheck, sleeptime, updated = 0, removed = 0, old_updated = 0, old_removed = 0;
	double start, busy_sec = 0.0, old_busy_sec = 0.0;
	time_t last_stat_time;

	vrl_init_worker(args);

	last_stat_time = time(nullptr);

	vrl_setproctitle("%s #%d [updated %d, removed %d VMware services in " VRL_FS_DBL " sec, querying VMware"
			" services]", get_process_type_string(process_type), process_num, old_updated, old_removed,
			old_busy_sec);

	for (;;)
	{
		start = vrl_time();

		// Works off everything that is due before sleeping. The last call, which returns 0, has
		// scanned the whole list, so nextcheck is valid afterwards.
		while (0 != vmware_collect_once(&nextcheck, &updated, &removed))
			;

		busy_sec += vrl_time() - start;

		// Uses the same clock as nextcheck. The difference can be negative if time moved on since
		// the scan, hence the floor of 0.
		sleeptime = std::max(nextcheck - vmware_time(), 0);

		if (0 != sleeptime)
		{
			vrl_setproctitle("%s #%d [updated %d, removed %d VMware services in " VRL_FS_DBL " sec, idle %d"
					" sec]", get_process_type_string(process_type), process_num, updated, removed,
					busy_sec, sleeptime);

			// The finished round is kept so that the title can still show it when work resumes,
			// while the live counters start again from zero.
			old_updated = updated;
			old_removed = removed;
			old_busy_sec = busy_sec;
			updated = removed = 0;
			busy_sec = 0.0;
			last_stat_time = time(nullptr);

			vrl_sleep_loop(sleeptime);
			vrl_handle_log();

			vrl_setproctitle("%s #%d [updated %d, removed %d VMware services in " VRL_FS_DBL " sec, querying"
					" VMware services]", get_process_type_string(process_type), process_num,
					old_updated, old_removed, old_busy_sec);
			// Skips the busy branch, since sleeping and log handling have already been done for
			// this round.
			continue;
		}

		// Reached only when there is no time to sleep. Without it, a collector that never idles
		// would keep showing the title of its last idle period.
		if (VMWARE_STAT_INTERVAL <= time(nullptr) - last_stat_time)
		{
			vrl_setproctitle("%s #%d [updated %d, removed %d VMware services in " VRL_FS_DBL " sec, querying"
					" VMware services]", get_process_type_string(process_type), process_num, updated,
					removed, busy_sec);

			updated = removed = 0;
			busy_sec = 0.0;
			last_stat_time = time(nullptr);
		}

		// Even with no pause due, each round passes through the sleep and log calls, so a
		// constantly busy collector does not skip them.
		vrl_sleep_loop(0);
		vrl_handle_log();
	}
}
