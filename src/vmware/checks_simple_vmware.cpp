// The VMware item checks: the key table of the "vmware." simple checks and the event-log
// check, every one answered from the VMware cache alone under its lock (the first request
// for a service only creates it; collectors fill it).  Pollers reach them through the
// simple-check dispatch.
#include "vmware/checks_simple_vmware.h"
#include "vmware/vmware.h"
#include "vmware/vmware_local.h"
#include "common/json.h"
#include "common/log.h"
#include "common/selfmon.h"
#include "common/values.h"

#include <algorithm>
#include <ctime>
#include <vector>

/* the size the discovery texts start with */
#define VMWARE_DISCOVERY_JSON_SIZE 4096

/* unit conversions of the service's figures: MHz to Hz, megabytes and kilobytes to bytes */
#define VMWARE_MHZ 1000000
// Binary multiples. A stored 4096 megabytes becomes 4294967296 bytes, which no longer fits 32
// bits, so scaled figures have to stay in uint64_t as vmware_scale keeps them.
#define VMWARE_MB 1048576
#define VMWARE_KB 1024

/* one element step of a path below a property's value */
#define E(name) "/*[local-name()='" name "']"

/* a hypervisor property on the hypervisor's details */
#define HV_PROPERTY(property, elements)                                                                    \
	"/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='" property "']]"                  \
	"/*[local-name()='val']" elements

/* a summary member on a machine's details */
#define VM_SUMMARY(elements)                                                                                \
	"/*/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='summary']]"                     \
	"/*[local-name()='val']" elements

// Adjacent literals join at compile time, so each of these is one constant XPath. Elements are
// matched with local-name(), which ignores namespace prefixes. HV_PROPERTY expects propSet as the
// fifth element from the root and VM_SUMMARY as the sixth, so a path built for hypervisor details
// does not fit machine details or the reverse.
#define XPATH_HV_NAME HV_PROPERTY("summary.config", E("name"))
#define XPATH_VM_NAME VM_SUMMARY(E("config") E("name"))
#define XPATH_VM_BALLOONED VM_SUMMARY(E("quickStats") E("balloonedMemory"))

/* what get_vcenter_stat reads of a hypervisor */
#define VMWARE_HV_STAT_XPATH 0
// This mode and the next are answered by hv_get_stat without an XPath, and their callers pass
// nullptr for it. Any other mode falls to the default branch, which needs a real path.
#define VMWARE_HV_STAT_VM_NUM 1
#define VMWARE_HV_STAT_BALLOONED 2

/******************************************************************************
 * common steps                                                               *
 ******************************************************************************/

/* the name of a handler's answer for the debug log */
static const char *vrl_sysinfo_ret_string(int ret)
{
	return SYSINFO_SUCCEED == ret ? "SYSINFO_SUCCEED" : "SYSINFO_FAIL";
}

// Lets a handler fail in one return statement. The message is copied because callers pass literals
// while the text in a result is freed later. It does not touch the cache lock: a caller that holds
// the lock must still release it after this returns.
static int vmware_fail(vrl_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, vrl_strdup(nullptr, message));

	return SYSINFO_FAIL;
}

/* a text parameter: empty when the key does not have it */
static const char *vmware_param(vrl_request_t *request, int num)
{
	// A parameter that is missing and one that is given but empty look the same to callers, so a
	// handler that cares how many were given has to test request->nparam itself.
	const char *param = get_rparam(request, num);

	return nullptr != param ? param : "";
}

/* drops the text form of a value whose number is the answer */
static void vmware_unset_str(vrl_result_t *result)
{
	// The text and its type bit go together. With the bit left set, ISSET_STR would still announce
	// a text that has been freed.
	if (ISSET_STR(result))
	{
		vrl_free(result->str);
		result->type &= ~VRL_RESULT_STR;
	}
}

/* the service's figure in the item's unit: the number scaled and its text dropped, so
 * every value type shows the same value; a text that is not a number stays as it is */
static int vmware_scale(int ret, vrl_result_t *result, uint64_t factor)
{
	uint64_t *value;

	// Failures, successes that carry no value yet and a factor of 1 pass through unchanged, so the
	// wrappers can hand over any outcome without testing it first. With factor 1 the text form is
	// kept too.
	if (SYSINFO_SUCCEED != ret || 1 == factor || !ISSET_VALUE(result))
		return ret;

	// The conversion adds a number next to the text. For "2400" with VMWARE_MHZ the number becomes
	// 2400000000, and the text "2400" must then go, or a text item and a numeric item would differ
	// by the factor. A null return means the text is no number, and nothing is changed.
	if (nullptr != (value = (uint64_t *)get_result_value_by_type(result, VRL_RESULT_UINT64)))
	{
		*value *= factor;
		vmware_unset_str(result);
	}

	return ret;
}

/* a text of the service mapped to a number; the text itself is no value */
typedef struct
{
	// A null text ends a map. vmware_map scans until it meets one, so every table must close with
	// such an entry.
	const char *text;
	uint64_t value;
}
vmware_mapping_t;

// Replaces a service text by its number through an exact, case-sensitive comparison: with the
// power state map "suspended" becomes 2. A failed read or a success without a value is passed on
// as it is, so this can wrap the reading call directly.
static int vmware_map(int ret, vrl_result_t *result, const vmware_mapping_t *map)
{
	const char *text;

	if (SYSINFO_SUCCEED != ret || !ISSET_STR(result))
		return ret;

	text = result->str;

	for (; nullptr != map->text; map++)
	{
		if (0 == strcmp(map->text, text))
		{
			// The local text points into the result, so it must not be used after this call. The
			// comparison is finished by now, and the number comes from the map and not from the
			// freed text.
			vmware_unset_str(result);
			SET_UI64_RESULT(result, map->value);
			return SYSINFO_SUCCEED;
		}
	}

	// A text the map does not list is removed, so the failure carries neither a value nor a
	// message.
	vmware_unset_str(result);

	return SYSINFO_FAIL;
}

/* the service of the key (the caller holds the lock); null with *ret the outcome when
 * there is nothing to read */
static vrl_vmware_service_t *get_vmware_service(const char *url, const char *username, const char *password,
		vrl_result_t *result, int *ret)
{
	// *ret is written only when null is returned. Callers therefore start it at SYSINFO_SUCCEED
	// and overwrite it with the result of their own read. Null with success means no value yet;
	// null with SYSINFO_FAIL means the message is already in the result. The lock stays held in
	// both cases, and releasing it is the caller's task.
	const char *__function_name = "get_vmware_service";
	vrl_vmware_service_t *service;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() '%s'@'%s'", __function_name, username, url);

	if (nullptr == (service = vrl_vmware_get_service(url, username, password)))
	{
		/* new: no value until a collector has updated it */
		*ret = SYSINFO_SUCCEED;
		goto out;
	}

	// A service in the failed state is turned into null after its error has been copied into the
	// result. The copy is made under the lock because the error text belongs to the cache. The
	// data pointer may be null here, in which case a general message takes its place.
	if (0 != (service->state & VRL_VMWARE_STATE_FAILED))
	{
		const char *error = (nullptr != service->data ? service->data->error : nullptr);

		SET_MSG_RESULT(result, vrl_strdup(nullptr, nullptr != error ? error : "Unknown VMware service error."));
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "failed to query VMware service: %s",
				nullptr != error ? error : "unknown error");
		*ret = SYSINFO_FAIL;
		service = nullptr;
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%p", __function_name, (void *)service);

	return service;
}

/* the cache lock for one check; without collectors there is no cache to read */
static int vmware_lock_cache(vrl_result_t *result)
{
	// On FAIL the lock has not been taken and the caller must return without unlocking. On SUCCEED
	// each later path of the caller has to unlock exactly once.
	if (nullptr == vmware)
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "No \"%s\" processes started.",
				get_process_type_string(VRL_PROCESS_TYPE_VMWARE)));
		return FAIL;
	}

	vrl_vmware_lock();

	return SUCCEED;
}

/* the record of a cache list whose text field equals text, null when none */
template <typename T>
static T *list_find(const vrl_vector_ptr_t *list, char *T::*field, const char *text)
{
	// A linear scan that returns the first match. The field is given as a pointer to member, so
	// one template serves searches by uuid, id and name. The record still belongs to the cache and
	// may be used only while the lock is held.
	for (int i = 0; i < list->values_num; i++)
	{
		T *record = (T *)list->values[i];

		if (0 == strcmp(text, record->*field))
			return record;
	}

	return nullptr;
}

/* the machine and, when asked for, the hypervisor that holds it */
static vrl_vmware_vm_t *service_vm_get(const vrl_vmware_data_t *data, const char *uuid, vrl_vmware_hv_t **phv)
{
	// Machines are stored below their hypervisor, so the search goes through every hypervisor's
	// list until one matches. When none does, *phv is left as it was; callers have to test the
	// returned machine before they use the hypervisor.
	for (int i = 0; i < data->hvs.values_num; i++)
	{
		vrl_vmware_hv_t *hv = (vrl_vmware_hv_t *)data->hvs.values[i];
		vrl_vmware_vm_t *vm;

		if (nullptr != (vm = list_find(&hv->vms, &vrl_vmware_vm_t::uuid, uuid)))
		{
			if (nullptr != phv)
				*phv = hv;

			return vm;
		}
	}

	return nullptr;
}

/* the name of a hypervisor's cluster, "" when it has none or the cluster is not listed */
static const char *hv_cluster_name(const vrl_vmware_data_t *data, const vrl_vmware_hv_t *hv)
{
	vrl_vmware_cluster_t *cluster;

	// A null hypervisor is accepted, which check_vcenter_vm_cluster_name relies on for a machine
	// it could not find. The returned name may point into the cache, so it has to be copied or
	// written out before the lock is released.
	if (nullptr == hv || nullptr == hv->clusterid ||
			nullptr == (cluster = list_find(&data->clusters, &vrl_vmware_cluster_t::id, hv->clusterid)))
	{
		return "";
	}

	return cluster->name;
}

/* a text read from a stored answer as the string value; FAIL without a message when the
 * answer has no such node */
static int vmware_read_str(const char *text, const char *xpath, vrl_result_t *result)
{
	char *value;

	// The text that was read is handed to the result without a copy. From then on it belongs to
	// the result and must not be freed here.
	if (nullptr == (value = vrl_xml_read_value(text, xpath)))
		return SYSINFO_FAIL;

	SET_STR_RESULT(result, value);

	return SYSINFO_SUCCEED;
}

// Reads one sample from the cached performance data. Data that is not ready, or a period without a
// sample, counts as success without a value. An unknown counter, a counter without values and an
// unknown instance each fail with their own message.
static int vmware_service_get_counter_value_by_id(vrl_vmware_service_t *service, const char *type,
		const char *id, uint64_t counterid, const char *instance, uint64_t coefficient, vrl_result_t *result)
{
	const char *__function_name = "vmware_service_get_counter_value_by_id";
	vrl_vmware_perf_entity_t *entity;
	vrl_vmware_perf_counter_t search, *psearch = &search, *counter;
	char *value = nullptr;
	int index, ret = SYSINFO_FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() type:%s id:%s counterid:" VRL_FS_UI64 " instance:%s",
			__function_name, type, id, counterid, instance);

	if (nullptr == (entity = vrl_vmware_service_get_perf_entity(service, type, id)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "performance data is not yet ready, ignoring request");
		ret = SYSINFO_SUCCEED;
		goto out;
	}

	// Only the counter id of the search record is filled in, as that is what the lookup goes by.
	// The binary search is right only while entity->counters is kept sorted by this same
	// comparison function; an unsorted list would make existing counters seem absent.
	search.counterid = counterid;

	if (FAIL == (index = vrl_vector_ptr_bsearch(&entity->counters, psearch, vmware_perf_counter_compare_func)))
	{
		ret = vmware_fail(result, "Performance counter data was not found.");
		goto out;
	}

	counter = (vrl_vmware_perf_counter_t *)entity->counters.values[index];

	// The counter is known but holds no collected data yet. This must be tested before the empty
	// list below, which would otherwise turn a normal wait into a failure.
	if (0 == (counter->state & VRL_VMWARE_COUNTER_READY))
	{
		ret = SYSINFO_SUCCEED;
		goto out;
	}

	if (0 == counter->values.values_num)
	{
		ret = vmware_fail(result, "Performance counter data is not available.");
		goto out;
	}

	// Each value is a pair of instance name and text. Callers that want no particular instance
	// pass "", which matches only a pair stored under an empty name. The pointer taken here is
	// borrowed from the cache and must not be freed.
	for (int i = 0; i < counter->values.values_num; i++)
	{
		if (0 == strcmp((const char *)counter->values.values[i].first, instance))
		{
			value = (char *)counter->values.values[i].second;
			break;
		}
	}

	if (nullptr == value)
	{
		ret = vmware_fail(result, "Performance counter instance was not found.");
		goto out;
	}

	/* the service has no sample for this period */
	if (0 == strcmp(value, "-1"))
	{
		ret = SYSINFO_SUCCEED;
		goto out;
	}

	{
		// The conversion gets its own copy, so whatever it does to the text cannot reach the
		// cached sample that later requests read.
		char *copy = vrl_strdup(nullptr, value);

		if (SUCCEED == set_result_type(result, VRL_VALUE_TYPE_UINT, VRL_DATA_TYPE_DECIMAL, copy))
		{
			// The coefficient is applied to the converted number: a sample of "5" with VMWARE_KB
			// gives 5120. A text that does not convert skips this and leaves ret at SYSINFO_FAIL,
			// its starting value.
			result->ui64 *= coefficient;
			ret = SYSINFO_SUCCEED;
		}

		vrl_free(copy);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_sysinfo_ret_string(ret));

	return ret;
}

static int vmware_service_get_counter_value_by_path(vrl_vmware_service_t *service, const char *type,
		const char *id, const char *path, const char *instance, uint64_t coefficient, vrl_result_t *result)
{
	uint64_t counterid;

	// The path, such as "net/received[average]", is first turned into the counter id this service
	// uses for it. A path the service does not know fails here, before any performance data is
	// searched.
	if (SUCCEED != vrl_vmware_service_get_counterid(service, path, &counterid))
		return vmware_fail(result, "Performance counter is not available.");

	return vmware_service_get_counter_value_by_id(service, type, id, counterid, instance, coefficient, result);
}

static int vmware_service_get_vm_counter(vrl_vmware_service_t *service, const char *uuid, const char *instance,
		const char *path, uint64_t coefficient, vrl_result_t *result)
{
	vrl_vmware_vm_t *vm;

	// The key names the machine by uuid, while performance data is filed under the service's own
	// id. The machine record is looked up to get from one to the other.
	if (nullptr == (vm = service_vm_get(service->data, uuid, nullptr)))
		return vmware_fail(result, "Unknown virtual machine uuid.");

	return vmware_service_get_counter_value_by_path(service, "VirtualMachine", vm->id, path, instance, coefficient,
			result);
}

/******************************************************************************
 * hypervisor keys                                                            *
 ******************************************************************************/

static int hv_get_stat(vrl_vmware_hv_t *hv, int opt, const char *xpath, vrl_result_t *result)
{
	// Answers from one hypervisor record without locking, so the caller must hold the cache lock.
	// The xpath is used only by the default branch.
	const char *__function_name = "hv_get_stat";
	int ret = SYSINFO_SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	switch (opt)
	{
		case VMWARE_HV_STAT_VM_NUM:
			SET_UI64_RESULT(result, hv->vms.values_num);
			break;
		case VMWARE_HV_STAT_BALLOONED:
		{
			uint64_t sum = 0;

			for (int i = 0; i < hv->vms.values_num; i++)
			{
				char *value = vrl_xml_read_value(((vrl_vmware_vm_t *)hv->vms.values[i])->details,
						XPATH_VM_BALLOONED);
				uint64_t ballooned;

				// A machine whose figure is absent or not a number adds nothing and does not spoil
				// the sum. Three machines with "100", no figure and "28" give 128, which
				// check_vcenter_hv_memory_size_ballooned then scales to 134217728 bytes.
				if (nullptr != value && SUCCEED == is_uint64(value, &ballooned))
					sum += ballooned;

				vrl_free(value);
			}

			SET_UI64_RESULT(result, sum);
			break;
		}
		default:
			ret = vmware_read_str(hv->details, xpath, result);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_sysinfo_ret_string(ret));

	return ret;
}

static int get_vcenter_stat(vrl_vmware_service_t **pservice, vrl_vmware_hv_t **phv, vrl_request_t *request,
		const char *username, const char *password, int check_uuid, vrl_result_t *result);

/* a hypervisor key of the plain kind: parameters url and uuid (not empty) */
static int get_vcenter_hv_stat(vrl_request_t *request, const char *username, const char *password, int opt,
		const char *xpath, vrl_result_t *result)
{
	const char *__function_name = "get_vcenter_stat";
	vrl_vmware_service_t *service;
	vrl_vmware_hv_t *hv;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// At this point service has not been assigned. The jump must therefore land after the unlock
	// test, which would otherwise read an undefined pointer.
	if (2 != request->nparam)
	{
		ret = vmware_fail(result, "Invalid number of parameters.");
		goto out;
	}

	// Both conditions are needed: success with a null hv means that the service has no data yet,
	// and the item then gets no value and no error.
	if (SYSINFO_SUCCEED == (ret = get_vcenter_stat(&service, &hv, request, username, password, 1, result)) &&
			nullptr != hv)
	{
		ret = hv_get_stat(hv, opt, xpath, result);
	}

	// The unlock depends on service and not on ret. After an unknown uuid ret is a failure, yet
	// the lock is still held, and leaving without the unlock would block every later check.
	if (nullptr != service)
		vrl_vmware_unlock();
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_sysinfo_ret_string(ret));

	return ret;
}

/*
 * The service and the hypervisor named by parameters 1 and 2 (uuid not empty when
 * check_uuid).  On return with the lock held *pservice is set (and must be unlocked);
 * *phv is null when the outcome is already in ret (no value yet, or a failure).
 */
static int get_vcenter_stat(vrl_vmware_service_t **pservice, vrl_vmware_hv_t **phv, vrl_request_t *request,
		const char *username, const char *password, int check_uuid, vrl_result_t *result)
{
	const char *url = vmware_param(request, 0), *uuid = vmware_param(request, 1);
	int ret = SYSINFO_SUCCEED;

	*pservice = nullptr;
	*phv = nullptr;

	// Tested before the lock is taken, so this path can return at once. The service pointer is
	// already null by then, which tells the caller that there is nothing to unlock.
	if (0 != check_uuid && '\0' == *uuid)
		return vmware_fail(result, "Invalid second parameter.");

	if (SUCCEED != vmware_lock_cache(result))
		return SYSINFO_FAIL;

	// Without a service the lock is released here, and the null *pservice tells the caller so. A
	// second unlock by the caller would break the pairing.
	if (nullptr == (*pservice = get_vmware_service(url, username, password, result, &ret)))
	{
		vrl_vmware_unlock();
		return ret;
	}

	// The lock stays held on this failure, since *pservice is set. When check_uuid is 0, an empty
	// uuid is not refused earlier and is searched for here like any other.
	if (nullptr == (*phv = list_find(&(*pservice)->data->hvs, &vrl_vmware_hv_t::uuid, uuid)))
		return vmware_fail(result, "Unknown hypervisor uuid.");

	return SYSINFO_SUCCEED;
}

// Generates one handler for a property read by XPath. Factor 1 leaves the text of the service as
// it is, which suits names and versions; any other factor turns the text into a scaled number. The
// handler names must match those used in vmware_checks.
#define VMWARE_HV_PROPERTY_CHECK(name, xpath, factor)                                                      \
	static int check_vcenter_##name(vrl_request_t *request, const char *username, const char *password,  \
			vrl_result_t *result)                                                                    \
	{                                                                                                    \
		return vmware_scale(get_vcenter_hv_stat(request, username, password, VMWARE_HV_STAT_XPATH,   \
				xpath, result), result, factor);                                             \
	}

VMWARE_HV_PROPERTY_CHECK(hv_cpu_usage, HV_PROPERTY("summary.quickStats", E("overallCpuUsage")), VMWARE_MHZ)
VMWARE_HV_PROPERTY_CHECK(hv_fullname, HV_PROPERTY("summary.config", E("product") E("fullName")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_hw_cpu_num, HV_PROPERTY("summary.hardware", E("numCpuCores")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_hw_cpu_freq, HV_PROPERTY("summary.hardware", E("cpuMhz")), VMWARE_MHZ)
VMWARE_HV_PROPERTY_CHECK(hv_hw_cpu_model, HV_PROPERTY("summary.hardware", E("cpuModel")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_hw_cpu_threads, HV_PROPERTY("summary.hardware", E("numCpuThreads")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_hw_memory, HV_PROPERTY("summary.hardware", E("memorySize")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_hw_model, HV_PROPERTY("summary.hardware", E("model")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_hw_uuid, HV_PROPERTY("summary.hardware", E("uuid")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_hw_vendor, HV_PROPERTY("summary.hardware", E("vendor")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_memory_used, HV_PROPERTY("summary.quickStats", E("overallMemoryUsage")), VMWARE_MB)
VMWARE_HV_PROPERTY_CHECK(hv_uptime, HV_PROPERTY("summary.quickStats", E("uptime")), 1)
VMWARE_HV_PROPERTY_CHECK(hv_version, HV_PROPERTY("summary.config", E("product") E("version")), 1)

static int check_vcenter_hv_status(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	// "gray" and "unknown" share 0, so the two cannot be told apart in the item's value.
	static const vmware_mapping_t map[] = {{"gray", 0}, {"unknown", 0}, {"green", 1}, {"yellow", 2}, {"red", 3},
			{nullptr, 0}};

	// The path picks one sensor among all numericSensorInfo elements by its name and reads the key
	// of its health state. When the service lists no such sensor, the read fails and vmware_map
	// passes that failure on.
	return vmware_map(get_vcenter_hv_stat(request, username, password, VMWARE_HV_STAT_XPATH,
			HV_PROPERTY("runtime.healthSystemRuntime.systemHealthInfo", "/*[local-name()='numericSensorInfo']"
			"[*[local-name()='name'][text()='VMware Rollup Health State']]" E("healthState") E("key")),
			result), result, map);
}

static int check_vcenter_hv_memory_size_ballooned(vrl_request_t *request, const char *username,
		const char *password, vrl_result_t *result)
{
	// hv_get_stat sums the machines' figures in megabytes, and the scaling is done once on the
	// total.
	return vmware_scale(get_vcenter_hv_stat(request, username, password, VMWARE_HV_STAT_BALLOONED, nullptr,
			result), result, VMWARE_MB);
}

static int check_vcenter_hv_vm_num(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return get_vcenter_hv_stat(request, username, password, VMWARE_HV_STAT_VM_NUM, nullptr, result);
}

static int check_vcenter_hv_cluster_name(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_hv_t *hv;
	int ret;

	if (2 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	if (SYSINFO_SUCCEED == (ret = get_vcenter_stat(&service, &hv, request, username, password, 1, result)) &&
			nullptr != hv)
	{
		// The name is copied while the lock is held, because it points into the cache. A
		// hypervisor without a cluster gives an empty text, which is a value and not an error.
		SET_STR_RESULT(result, vrl_strdup(nullptr, hv_cluster_name(service->data, hv)));
	}

	if (nullptr != service)
		vrl_vmware_unlock();

	return ret;
}

/* a counter of the hypervisor named by the key */
static int vmware_hv_counter(vrl_request_t *request, const char *username, const char *password,
		const char *path, const char *instance, uint64_t coefficient, vrl_result_t *result)
{
	// Does not check the number of parameters, so callers must do that first. The uuid is looked
	// up without the test for an empty one, so an empty uuid is answered as an unknown hypervisor
	// and not as an invalid parameter.
	vrl_vmware_service_t *service;
	vrl_vmware_hv_t *hv;
	int ret;

	if (SYSINFO_SUCCEED == (ret = get_vcenter_stat(&service, &hv, request, username, password, 0, result)) &&
			nullptr != hv)
	{
		ret = vmware_service_get_counter_value_by_path(service, "HostSystem", hv->id, path,
				nullptr != instance ? instance : "", coefficient, result);
	}

	if (nullptr != service)
		vrl_vmware_unlock();

	return ret;
}

static int vmware_hv_network(vrl_request_t *request, const char *username, const char *password,
		const char *path, vrl_result_t *result)
{
	const char *mode;

	if (2 > request->nparam || 3 < request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	mode = vmware_param(request, 2);

	// Leaving the mode out means the same as "bps". The mode is only validated and not passed on,
	// since there is just one counter to read. A sample of 12 is then reported as 12288 through
	// VMWARE_KB.
	if ('\0' != *mode && 0 != strcmp(mode, "bps"))
		return vmware_fail(result, "Invalid third parameter.");

	return vmware_hv_counter(request, username, password, path, "", VMWARE_KB, result);
}

static int check_vcenter_hv_network_in(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_hv_network(request, username, password, "net/received[average]", result);
}

static int check_vcenter_hv_network_out(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_hv_network(request, username, password, "net/transmitted[average]", result);
}

static int vmware_hv_datastore(vrl_request_t *request, const char *username, const char *password,
		const char *path, vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_hv_t *hv;
	const char *mode, *name;
	int ret;

	if (3 > request->nparam || 4 < request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	name = vmware_param(request, 2);
	mode = vmware_param(request, 3);

	// An empty mode and "latency" are equal, and the value is returned unscaled. As with the
	// network keys, the check is made before the lock is taken, so the error path has nothing to
	// release.
	if ('\0' != *mode && 0 != strcmp(mode, "latency"))
		return vmware_fail(result, "Invalid fourth parameter.");

	if (SYSINFO_SUCCEED == (ret = get_vcenter_stat(&service, &hv, request, username, password, 0, result)) &&
			nullptr != hv)
	{
		// The key names the datastore, but its samples are filed under its uuid as the counter
		// instance, so the name is translated here. The search ends at the first match. When no
		// name matches, ret keeps its success from get_vcenter_stat and the item gets no value.
		for (int i = 0; i < hv->datastores.values_num; i++)
		{
			vrl_vmware_datastore_t *datastore = (vrl_vmware_datastore_t *)hv->datastores.values[i];

			if (0 != strcmp(name, datastore->name))
				continue;

			/* without a uuid there is no instance to read: no value, as for an unknown one */
			if (nullptr != datastore->uuid)
			{
				ret = vmware_service_get_counter_value_by_path(service, "HostSystem", hv->id, path,
						datastore->uuid, 1, result);
			}

			break;
		}
	}

	if (nullptr != service)
		vrl_vmware_unlock();

	return ret;
}

static int check_vcenter_hv_datastore_read(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_hv_datastore(request, username, password, "datastore/totalReadLatency[average]", result);
}

static int check_vcenter_hv_datastore_write(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_hv_datastore(request, username, password, "datastore/totalWriteLatency[average]", result);
}

/* a counter of any path for an object: collected from the next performance update on */
static int vmware_perfcounter(vrl_vmware_service_t *service, const char *type, const char *id, const char *path,
		const char *instance, vrl_result_t *result)
{
	// Works in two rounds. The first request for a path registers the counter and returns no
	// value; later requests find it registered and read what has been collected. The caller must
	// hold the lock, since this may add to the cache as well as read it.
	uint64_t counterid;

	if (SUCCEED != vrl_vmware_service_get_counterid(service, path, &counterid))
		return vmware_fail(result, "Performance counter is not available.");

	// Success here means that the counter has just been added, so there cannot be a sample yet.
	// When it was not added, the read below decides whether there is a value, a wait or an error.
	if (SUCCEED == vrl_vmware_service_add_perf_counter(service, type, id, counterid))
		return SYSINFO_SUCCEED;

	return vmware_service_get_counter_value_by_id(service, type, id, counterid, instance, 1, result);
}

static int check_vcenter_hv_perfcounter(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_hv_t *hv;
	int ret;

	// The third parameter is the counter path and the fourth, optional one is the instance. A
	// missing instance becomes "" through vmware_param.
	if (3 > request->nparam || 4 < request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	if (SYSINFO_SUCCEED == (ret = get_vcenter_stat(&service, &hv, request, username, password, 0, result)) &&
			nullptr != hv)
	{
		ret = vmware_perfcounter(service, "HostSystem", hv->id, vmware_param(request, 2),
				vmware_param(request, 3), result);
	}

	if (nullptr != service)
		vrl_vmware_unlock();

	return ret;
}

/******************************************************************************
 * virtual machine keys                                                       *
 ******************************************************************************/

/*
 * The service and the machine named by parameters 1 and 2 (uuid not empty when
 * check_uuid), as get_vcenter_stat; *phv is the hypervisor that holds the machine.
 */
static int get_vcenter_vm(vrl_vmware_service_t **pservice, vrl_vmware_vm_t **pvm, vrl_vmware_hv_t **phv,
		vrl_request_t *request, const char *username, const char *password, int check_uuid,
		vrl_result_t *result)
{
	// Unlike *pservice and *pvm, *phv is not cleared here. It holds a hypervisor only when *pvm is
	// not null, so callers must test the machine first or set the pointer to null themselves. The
	// lock follows the rule of get_vcenter_stat: held exactly when *pservice is set.
	const char *url = vmware_param(request, 0), *uuid = vmware_param(request, 1);
	int ret = SYSINFO_SUCCEED;

	*pservice = nullptr;
	*pvm = nullptr;

	if (0 != check_uuid && '\0' == *uuid)
		return vmware_fail(result, "Invalid second parameter.");

	if (SUCCEED != vmware_lock_cache(result))
		return SYSINFO_FAIL;

	if (nullptr == (*pservice = get_vmware_service(url, username, password, result, &ret)))
	{
		vrl_vmware_unlock();
		return ret;
	}

	if (nullptr == (*pvm = service_vm_get((*pservice)->data, uuid, phv)))
		return vmware_fail(result, "Unknown virtual machine uuid.");

	return SYSINFO_SUCCEED;
}

static int get_vcenter_vmstat(vrl_request_t *request, const char *username, const char *password,
		const char *xpath, vrl_result_t *result)
{
	const char *__function_name = "get_vcenter_vmstat";
	vrl_vmware_service_t *service;
	vrl_vmware_vm_t *vm;
	vrl_vmware_hv_t *hv;
	char *value;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// The three pointers below are still unassigned, so this error has to skip the unlock test as
	// well.
	if (2 != request->nparam)
	{
		ret = vmware_fail(result, "Invalid number of parameters.");
		goto out;
	}

	if (SYSINFO_SUCCEED == (ret = get_vcenter_vm(&service, &vm, &hv, request, username, password, 1, result)) &&
			nullptr != vm)
	{
		// A missing node fails with a message here, whereas the hypervisor keys, which read
		// through vmware_read_str, fail without one. The text that was read passes to the result
		// and is not freed.
		if (nullptr == (value = vrl_xml_read_value(vm->details, xpath)))
			ret = vmware_fail(result, "Value is not available.");
		else
			SET_STR_RESULT(result, value);
	}

	if (nullptr != service)
		vrl_vmware_unlock();
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_sysinfo_ret_string(ret));

	return ret;
}

// The machine counterpart of VMWARE_HV_PROPERTY_CHECK. A memory size of "2048" with VMWARE_MB
// comes out as 2147483648, while factor 1 returns the text unchanged.
#define VMWARE_VM_PROPERTY_CHECK(name, xpath, factor)                                                      \
	static int check_vcenter_##name(vrl_request_t *request, const char *username, const char *password,  \
			vrl_result_t *result)                                                                    \
	{                                                                                                    \
		return vmware_scale(get_vcenter_vmstat(request, username, password, xpath, result), result,   \
				factor);                                                                     \
	}

VMWARE_VM_PROPERTY_CHECK(vm_cpu_num, VM_SUMMARY(E("config") E("numCpu")), 1)
VMWARE_VM_PROPERTY_CHECK(vm_cpu_usage, VM_SUMMARY(E("quickStats") E("overallCpuUsage")), VMWARE_MHZ)
VMWARE_VM_PROPERTY_CHECK(vm_memory_size, VM_SUMMARY(E("config") E("memorySizeMB")), VMWARE_MB)
VMWARE_VM_PROPERTY_CHECK(vm_memory_size_ballooned, XPATH_VM_BALLOONED, VMWARE_MB)
VMWARE_VM_PROPERTY_CHECK(vm_memory_size_compressed, VM_SUMMARY(E("quickStats") E("compressedMemory")), VMWARE_MB)
VMWARE_VM_PROPERTY_CHECK(vm_memory_size_swapped, VM_SUMMARY(E("quickStats") E("swappedMemory")), VMWARE_MB)
VMWARE_VM_PROPERTY_CHECK(vm_memory_size_usage_guest, VM_SUMMARY(E("quickStats") E("guestMemoryUsage")), VMWARE_MB)
VMWARE_VM_PROPERTY_CHECK(vm_memory_size_usage_host, VM_SUMMARY(E("quickStats") E("hostMemoryUsage")), VMWARE_MB)
VMWARE_VM_PROPERTY_CHECK(vm_memory_size_private, VM_SUMMARY(E("quickStats") E("privateMemory")), VMWARE_MB)
VMWARE_VM_PROPERTY_CHECK(vm_memory_size_shared, VM_SUMMARY(E("quickStats") E("sharedMemory")), VMWARE_MB)
VMWARE_VM_PROPERTY_CHECK(vm_storage_committed, VM_SUMMARY(E("storage") E("committed")), 1)
VMWARE_VM_PROPERTY_CHECK(vm_storage_unshared, VM_SUMMARY(E("storage") E("unshared")), 1)
VMWARE_VM_PROPERTY_CHECK(vm_storage_uncommitted, VM_SUMMARY(E("storage") E("uncommitted")), 1)
VMWARE_VM_PROPERTY_CHECK(vm_uptime, VM_SUMMARY(E("quickStats") E("uptimeSeconds")), 1)

static int check_vcenter_vm_powerstate(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	// A state outside these three makes the check fail instead of giving a number that could be
	// taken for a real state.
	static const vmware_mapping_t map[] = {{"poweredOff", 0}, {"poweredOn", 1}, {"suspended", 2}, {nullptr, 0}};

	return vmware_map(get_vcenter_vmstat(request, username, password, VM_SUMMARY(E("runtime") E("powerState")),
			result), result, map);
}

static int check_vcenter_vm_cluster_name(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_vm_t *vm;
	vrl_vmware_hv_t *hv = nullptr;
	int ret;

	if (2 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	// The outcome is not tested right away because this key answers even for an unknown machine.
	// Only a null service, meaning bad parameters, no cache, a failed service or one without data
	// yet, returns ret as it is.
	ret = get_vcenter_vm(&service, &vm, &hv, request, username, password, 1, result);

	if (nullptr != service)
	{
		/* a machine that no hypervisor holds is in no cluster */
		if (nullptr == vm)
		{
			// get_vcenter_vm has left "Unknown virtual machine uuid." in the result. The message
			// and its type bit are removed, or a successful answer would still carry an error
			// text.
			vrl_free(result->msg);
			result->type &= ~VRL_RESULT_MSG;
			hv = nullptr;
		}

		// The name may point into the cache, so the copy has to be made before the unlock two
		// steps below.
		SET_STR_RESULT(result, vrl_strdup(nullptr, hv_cluster_name(service->data, hv)));
		ret = SYSINFO_SUCCEED;
		vrl_vmware_unlock();
	}

	return ret;
}

static int check_vcenter_vm_hv_name(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_vm_t *vm;
	vrl_vmware_hv_t *hv;
	int ret;

	if (2 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	// hv may be read here because get_vcenter_vm sets it together with the machine. When vm is
	// null, hv has no defined value.
	if (SYSINFO_SUCCEED == (ret = get_vcenter_vm(&service, &vm, &hv, request, username, password, 1, result)) &&
			nullptr != vm)
	{
		/* a hypervisor without a readable name gives no value rather than an absent text */
		ret = vmware_read_str(hv->details, XPATH_HV_NAME, result);
	}

	if (nullptr != service)
		vrl_vmware_unlock();

	return ret;
}

/* a counter of the machine named by the key (uuid not empty) */
static int vmware_vm_counter(vrl_request_t *request, const char *username, const char *password,
		const char *path, const char *instance, uint64_t coefficient, vrl_result_t *result)
{
	// Checks the uuid but not the number of parameters, which is left to the callers. It goes
	// through the service directly, since vmware_service_get_vm_counter does the search for the
	// machine itself.
	const char *url = vmware_param(request, 0), *uuid = vmware_param(request, 1);
	vrl_vmware_service_t *service;
	int ret = SYSINFO_SUCCEED;

	if ('\0' == *uuid)
		return vmware_fail(result, "Invalid second parameter.");

	if (SUCCEED != vmware_lock_cache(result))
		return SYSINFO_FAIL;

	if (nullptr != (service = get_vmware_service(url, username, password, result, &ret)))
		ret = vmware_service_get_vm_counter(service, uuid, instance, path, coefficient, result);

	// One unlock serves both outcomes: get_vmware_service keeps the lock whether it returns a
	// service or null.
	vrl_vmware_unlock();

	return ret;
}

static int check_vcenter_vm_cpu_ready(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	if (2 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	return vmware_vm_counter(request, username, password, "cpu/ready[summation]", "", 1, result);
}

/* a device counter: the mode picks the byte counter (scaled) or the count counter */
static int vmware_vm_device(vrl_request_t *request, const char *username, const char *password,
		const char *bytes_path, const char *count_mode, const char *count_path, vrl_result_t *result)
{
	const char *instance, *mode;

	if (3 > request->nparam || 4 < request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	// vmware_vm_counter tests the uuid too, but only later. Testing it here as well keeps the
	// errors in parameter order, so a key with both uuid and instance empty is told about the
	// second parameter.
	if ('\0' == *vmware_param(request, 1))
		return vmware_fail(result, "Invalid second parameter.");

	if ('\0' == *(instance = vmware_param(request, 2)))
		return vmware_fail(result, "Invalid third parameter.");

	mode = vmware_param(request, 3);

	// No mode means bytes. A sample of 12 becomes 12288 in this branch, while the same sample read
	// through the count mode below stays 12. The count mode has its own name for each kind of
	// device: "pps" for network and "ops" for disk.
	if ('\0' == *mode || 0 == strcmp(mode, "bps"))
		return vmware_vm_counter(request, username, password, bytes_path, instance, VMWARE_KB, result);

	if (0 == strcmp(mode, count_mode))
		return vmware_vm_counter(request, username, password, count_path, instance, 1, result);

	return vmware_fail(result, "Invalid fourth parameter.");
}

static int check_vcenter_vm_net_if_in(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_vm_device(request, username, password, "net/received[average]", "pps",
			"net/packetsRx[summation]", result);
}

static int check_vcenter_vm_net_if_out(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_vm_device(request, username, password, "net/transmitted[average]", "pps",
			"net/packetsTx[summation]", result);
}

static int check_vcenter_vm_vfs_dev_read(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_vm_device(request, username, password, "virtualDisk/read[average]", "ops",
			"virtualDisk/numberReadAveraged[average]", result);
}

static int check_vcenter_vm_vfs_dev_write(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_vm_device(request, username, password, "virtualDisk/write[average]", "ops",
			"virtualDisk/numberWriteAveraged[average]", result);
}

static int check_vcenter_vm_vfs_fs_size(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	const char *__function_name = "check_vcenter_vm_vfs_fs_size";
	// The empty text is listed because a missing mode is valid and means "total". A mode added
	// here also needs its own branch below, since the last else treats whatever is left as
	// "pused".
	static const char *const modes[] = {"", "total", "free", "used", "pfree", "pused", nullptr};
	vrl_vmware_service_t *service;
	vrl_vmware_vm_t *vm;
	vrl_vmware_hv_t *hv;
	const char *path, *mode;
	char *capacity = nullptr, *free_space = nullptr;
	uint64_t total, free_bytes;
	int ret, known = 0;

	if (3 > request->nparam || 4 < request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	path = vmware_param(request, 2);
	mode = vmware_param(request, 3);

	// The mode is settled before the lock is taken, so a bad key never touches the cache.
	for (int i = 0; nullptr != modes[i]; i++)
	{
		if (0 == strcmp(modes[i], mode))
			known = 1;
	}

	if (0 == known)
		return vmware_fail(result, "Invalid fourth parameter.");

	// The jump is taken for failures and for a service without data. At the label the unlock
	// depends on service, which get_vcenter_vm has set in every case, and both texts are still
	// null.
	if (SYSINFO_SUCCEED != (ret = get_vcenter_vm(&service, &vm, &hv, request, username, password, 1, result)) ||
			nullptr == vm)
	{
		goto out;
	}

	{
		/* the path is the item's text: quoted as a literal, it can only be compared */
		std::string disk = "//*[local-name()='disk']/*[local-name()='diskPath'][.=" +
				vmware_xpath_literal(path) + "]/..";

		// The expression finds the diskPath equal to the parameter and steps back up to its disk
		// element, from which capacity and free space are read. Both thus come from the same kind
		// of node and in the same unit.
		capacity = vrl_xml_read_value(vm->details, (disk + "/*[local-name()='capacity']").c_str());
		free_space = vrl_xml_read_value(vm->details, (disk + "/*[local-name()='freeSpace']").c_str());
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() value:'%s'", __function_name, VRL_NULL2STR(capacity));

	// All the modes need both figures as numbers, so one that is absent or unreadable fails the
	// check, even for "total". No message is set for it.
	if (nullptr == capacity || nullptr == free_space || SUCCEED != is_uint64(capacity, &total) ||
			SUCCEED != is_uint64(free_space, &free_bytes))
	{
		ret = SYSINFO_FAIL;
		goto out;
	}

	// With a total of 1000 and 250 free, "used" gives 750, "pfree" 25.0 and "pused" 75.0. The
	// percentages are floating point and the others whole bytes. A total of 0 would divide by
	// zero, so it is answered as 0 percent free and 100 percent used.
	if ('\0' == *mode || 0 == strcmp(mode, "total"))
		SET_UI64_RESULT(result, total);
	else if (0 == strcmp(mode, "free"))
		SET_UI64_RESULT(result, free_bytes);
	else if (0 == strcmp(mode, "used"))
		SET_UI64_RESULT(result, total - free_bytes);
	else if (0 == strcmp(mode, "pfree"))
		SET_DBL_RESULT(result, 0 != total ? 100.0 * (double)free_bytes / (double)total : 0.0);
	else
		SET_DBL_RESULT(result, 0 != total ? 100.0 - 100.0 * (double)free_bytes / (double)total : 100.0);
out:
	// The lock is needed only for reading the machine's details. The two texts are this function's
	// own copies and are freed after it has been released.
	if (nullptr != service)
		vrl_vmware_unlock();

	vrl_free(capacity);
	vrl_free(free_space);

	return ret;
}

static int check_vcenter_vm_perfcounter(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_vm_t *vm;
	vrl_vmware_hv_t *hv;
	int ret;

	if (3 > request->nparam || 4 < request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	// The uuid is not tested for being empty, so an empty one ends as an unknown machine. A null
	// vm with success means no data yet and leaves the item without a value.
	if (SYSINFO_SUCCEED == (ret = get_vcenter_vm(&service, &vm, &hv, request, username, password, 0, result)) &&
			nullptr != vm)
	{
		ret = vmware_perfcounter(service, "VirtualMachine", vm->id, vmware_param(request, 2),
				vmware_param(request, 3), result);
	}

	if (nullptr != service)
		vrl_vmware_unlock();

	return ret;
}

/******************************************************************************
 * service and cluster keys                                                   *
 ******************************************************************************/

/* a text of the service contents; parameter: the url only */
static int vmware_service_contents(vrl_request_t *request, const char *username, const char *password,
		const char *xpath, vrl_result_t *result)
{
	// Reads from the service's general contents and not from a hypervisor or machine, hence the
	// single parameter. One unlock covers both the read and the null service, because
	// get_vmware_service never releases the lock.
	vrl_vmware_service_t *service;
	int ret = SYSINFO_SUCCEED;

	if (1 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	if (SUCCEED != vmware_lock_cache(result))
		return SYSINFO_FAIL;

	if (nullptr != (service = get_vmware_service(vmware_param(request, 0), username, password, result, &ret)))
		ret = vmware_read_str(service->contents, xpath, result);

	vrl_vmware_unlock();

	return ret;
}

static int check_vcenter_version(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_service_contents(request, username, password, "/*/*/*/*/*[local-name()='about']"
			"/*[local-name()='version']", result);
}

static int check_vcenter_fullname(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	const char *__function_name = "check_vcenter_fullname";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ret = vmware_service_contents(request, username, password, "/*/*/*/*/*[local-name()='about']"
			"/*[local-name()='fullName']", result);

	// The text is printed only when the result has one; after a failure or while there is no data
	// yet, str may hold nothing usable.
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s fullname:[%s]", __function_name, vrl_sysinfo_ret_string(ret),
			ISSET_STR(result) ? result->str : "(null)");

	return ret;
}

static int check_vcenter_cluster_status(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	// Unlike the hypervisor status map there is no "unknown" entry, so a cluster reporting that
	// text makes the check fail.
	static const vmware_mapping_t map[] = {{"gray", 0}, {"green", 1}, {"yellow", 2}, {"red", 3}, {nullptr, 0}};
	vrl_vmware_service_t *service;
	vrl_vmware_cluster_t *cluster;
	const char *name;
	int ret = SYSINFO_SUCCEED;

	if (2 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	if ('\0' == *(name = vmware_param(request, 1)))
		return SYSINFO_FAIL;

	if (SUCCEED != vmware_lock_cache(result))
		return SYSINFO_FAIL;

	if (nullptr != (service = get_vmware_service(vmware_param(request, 0), username, password, result, &ret)))
	{
		// Clusters are looked up by name here, not by id, and the first one with that name is
		// used. vmware_map wraps the read directly, as it lets a failed read through unchanged.
		if (nullptr == (cluster = list_find(&service->data->clusters, &vrl_vmware_cluster_t::name,
				name)))
			ret = vmware_fail(result, "Unknown cluster name.");
		else
			ret = vmware_map(vmware_read_str(cluster->status, "//*[local-name()='val']"
					"/*[local-name()='overallStatus']", result), result, map);
	}

	vrl_vmware_unlock();

	return ret;
}

/******************************************************************************
 * discovery keys                                                             *
 ******************************************************************************/

/* the discovery text under construction: {"data":[ ... ]} */
class vmware_discovery
{
public:
	// The object owns the JSON buffer and its destructor frees it. Handlers can therefore return
	// early on an error without any cleanup for the text they have started.
	vmware_discovery()
	{
		vrl_json_init(&json, VMWARE_DISCOVERY_JSON_SIZE);
		vrl_json_addarray(&json, "data");
	}

	~vmware_discovery()
	{
		vrl_json_free(&json);
	}

	void open()
	{
		vrl_json_addobject(&json, nullptr);
	}

	// To be called between open() and close(), so that the pair lands inside a record of the
	// array. Values are always written as JSON strings, numbers included.
	void add(const char *macro, const char *value)
	{
		vrl_json_addstring(&json, macro, value, VRL_JSON_VALUE_STRING);
	}

	void close()
	{
		vrl_json_close(&json);
	}

	int result(vrl_result_t *result)
	{
		// Closes the "data" array, so it must come once, after the last record has been closed.
		// The text is copied into the result because the destructor frees the buffer as soon as
		// the handler returns.
		vrl_json_close(&json);
		SET_STR_RESULT(result, vrl_strdup(nullptr, json.buffer));

		return SYSINFO_SUCCEED;
	}

private:
	vrl_json_t json;
};

/* the service of a url-only discovery key; null with *ret the outcome */
static vrl_vmware_service_t *vmware_discovery_service(vrl_request_t *request, const char *username,
		const char *password, vrl_result_t *result, int *ret)
{
	// Returns with the lock held only when it returns a service. On null the lock has been
	// released or was never taken, so the handlers just return *ret. A null with success means
	// that the service has no data yet, which gives no value and not an empty list.
	vrl_vmware_service_t *service;

	if (1 != request->nparam)
	{
		*ret = vmware_fail(result, "Invalid number of parameters.");
		return nullptr;
	}

	if (SUCCEED != vmware_lock_cache(result))
	{
		*ret = SYSINFO_FAIL;
		return nullptr;
	}

	if (nullptr == (service = get_vmware_service(vmware_param(request, 0), username, password, result, ret)))
		vrl_vmware_unlock();

	return service;
}

static int check_vcenter_cluster_discovery(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vmware_discovery discovery;
	int ret = SYSINFO_SUCCEED;

	if (nullptr == (service = vmware_discovery_service(request, username, password, result, &ret)))
		return ret;

	// The ids and names are written straight from cache records, so the lock must stay held until
	// the loop ends. A service without clusters gives an empty "data" array.
	for (int i = 0; i < service->data->clusters.values_num; i++)
	{
		vrl_vmware_cluster_t *cluster = (vrl_vmware_cluster_t *)service->data->clusters.values[i];

		discovery.open();
		discovery.add("{#CLUSTER.ID}", cluster->id);
		discovery.add("{#CLUSTER.NAME}", cluster->name);
		discovery.close();
	}

	// Everything needed is in the discovery text by now, so the copy into the result can be made
	// without holding up other users of the cache.
	vrl_vmware_unlock();

	return discovery.result(result);
}

static int check_vcenter_hv_discovery(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vmware_discovery discovery;
	int ret = SYSINFO_SUCCEED;

	if (nullptr == (service = vmware_discovery_service(request, username, password, result, &ret)))
		return ret;

	for (int i = 0; i < service->data->hvs.values_num; i++)
	{
		vrl_vmware_hv_t *hv = (vrl_vmware_hv_t *)service->data->hvs.values[i];
		char *name;

		// A hypervisor whose name cannot be read is left out, because the record would lack
		// {#HV.NAME}. The test comes before open(), so no half-written record remains.
		if (nullptr == (name = vrl_xml_read_value(hv->details, XPATH_HV_NAME)))
			continue;

		discovery.open();
		discovery.add("{#HV.UUID}", hv->uuid);
		discovery.add("{#HV.ID}", hv->id);
		discovery.add("{#HV.NAME}", name);
		// The cluster name is empty when the hypervisor has none. The macro is still present in
		// every record, so rules that use it find a value.
		discovery.add("{#CLUSTER.NAME}", hv_cluster_name(service->data, hv));
		discovery.close();

		vrl_free(name);
	}

	vrl_vmware_unlock();

	return discovery.result(result);
}

static int check_vcenter_hv_datastore_discovery(vrl_request_t *request, const char *username,
		const char *password, vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_hv_t *hv;
	vmware_discovery discovery;
	int ret;

	if (2 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	// The error and the no-data case share one exit. The lock is released there only when service
	// is set, since get_vcenter_stat has already dealt with it otherwise.
	if (SYSINFO_SUCCEED != (ret = get_vcenter_stat(&service, &hv, request, username, password, 0, result)) ||
			nullptr == hv)
	{
		if (nullptr != service)
			vrl_vmware_unlock();

		return ret;
	}

	for (int i = 0; i < hv->datastores.values_num; i++)
	{
		discovery.open();
		discovery.add("{#DATASTORE}", ((vrl_vmware_datastore_t *)hv->datastores.values[i])->name);
		discovery.close();
	}

	vrl_vmware_unlock();

	return discovery.result(result);
}

static int check_vcenter_vm_discovery(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vmware_discovery discovery;
	int ret = SYSINFO_SUCCEED;

	if (nullptr == (service = vmware_discovery_service(request, username, password, result, &ret)))
		return ret;

	for (int i = 0; i < service->data->hvs.values_num; i++)
	{
		vrl_vmware_hv_t *hv = (vrl_vmware_hv_t *)service->data->hvs.values[i];
		char *hv_name;

		// Skipping a hypervisor without a readable name also skips all its machines, as each of
		// their records needs {#HV.NAME}.
		if (nullptr == (hv_name = vrl_xml_read_value(hv->details, XPATH_HV_NAME)))
			continue;

		for (int j = 0; j < hv->vms.values_num; j++)
		{
			vrl_vmware_vm_t *vm = (vrl_vmware_vm_t *)hv->vms.values[j];
			char *vm_name;

			// Only this machine is skipped. The hypervisor's name is read once outside the inner
			// loop and must stay allocated until all its machines are done.
			if (nullptr == (vm_name = vrl_xml_read_value(vm->details, XPATH_VM_NAME)))
				continue;

			discovery.open();
			discovery.add("{#VM.UUID}", vm->uuid);
			discovery.add("{#VM.ID}", vm->id);
			discovery.add("{#VM.NAME}", vm_name);
			discovery.add("{#HV.NAME}", hv_name);
			discovery.add("{#CLUSTER.NAME}", hv_cluster_name(service->data, hv));
			discovery.close();

			vrl_free(vm_name);
		}

		vrl_free(hv_name);
	}

	vrl_vmware_unlock();

	return discovery.result(result);
}

/* the devices of one type of the machine named by the key */
static int vmware_vm_devices_discovery(vrl_request_t *request, const char *username, const char *password,
		int type, const char *name_macro, const char *desc_macro, vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_vm_t *vm;
	vrl_vmware_hv_t *hv;
	vmware_discovery discovery;
	int ret;

	if (2 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	if (SYSINFO_SUCCEED != (ret = get_vcenter_vm(&service, &vm, &hv, request, username, password, 1, result)) ||
			nullptr == vm)
	{
		if (nullptr != service)
			vrl_vmware_unlock();

		return ret;
	}

	for (int i = 0; i < vm->devs.values_num; i++)
	{
		vrl_vmware_dev_t *dev = (vrl_vmware_dev_t *)vm->devs.values[i];

		// Network cards and disks share one device list, so the type decides which of them belong
		// to this key.
		if (type != dev->type)
			continue;

		discovery.open();
		discovery.add(name_macro, dev->instance);

		// A device without a label gets a record without the description macro, not one with an
		// empty text.
		if (nullptr != dev->label)
			discovery.add(desc_macro, dev->label);

		discovery.close();
	}

	vrl_vmware_unlock();

	return discovery.result(result);
}

static int check_vcenter_vm_net_if_discovery(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	return vmware_vm_devices_discovery(request, username, password, VRL_VMWARE_DEV_TYPE_NIC, "{#IFNAME}",
			"{#IFDESC}", result);
}

static int check_vcenter_vm_vfs_dev_discovery(vrl_request_t *request, const char *username,
		const char *password, vrl_result_t *result)
{
	return vmware_vm_devices_discovery(request, username, password, VRL_VMWARE_DEV_TYPE_DISK, "{#DISKNAME}",
			"{#DISKDESC}", result);
}

static int check_vcenter_vm_vfs_fs_discovery(vrl_request_t *request, const char *username, const char *password,
		vrl_result_t *result)
{
	vrl_vmware_service_t *service;
	vrl_vmware_vm_t *vm;
	vrl_vmware_hv_t *hv;
	vrl_vector_str_t paths;
	vmware_discovery discovery;
	int ret;

	if (2 != request->nparam)
		return vmware_fail(result, "Invalid number of parameters.");

	if (SYSINFO_SUCCEED != (ret = get_vcenter_vm(&service, &vm, &hv, request, username, password, 1, result)) ||
			nullptr == vm)
	{
		if (nullptr != service)
			vrl_vmware_unlock();

		return ret;
	}

	// The vector receives its own copies of the disk paths, so the lock is needed only for this
	// read and the text can be built after it is released. Those copies have to be freed at the
	// end.
	vrl_vector_str_create(&paths);
	vrl_xml_read_values(vm->details, "//*[local-name()='disk']/*[local-name()='diskPath']", &paths);

	vrl_vmware_unlock();

	// A machine without listed disks, or a read that finds nothing, runs this loop zero times and
	// gives an empty array.
	for (int i = 0; i < paths.values_num; i++)
	{
		discovery.open();
		discovery.add("{#FSNAME}", paths.values[i]);
		discovery.close();
	}

	// The strings are freed first and then the vector that held them; destroying the vector alone
	// would leak the paths.
	vrl_vector_str_clear_ext(&paths, vrl_ptr_free);
	vrl_vector_str_destroy(&paths);

	return discovery.result(result);
}

/******************************************************************************
 * the event log                                                              *
 ******************************************************************************/

/*
 * The creation time of an event, "2015-03-04T10:20:30.123Z" as the service writes it, as
 * Unix seconds of that time in UTC; 0 when it cannot be read.  Read as UTC whatever the
 * server's time zone and its daylight-saving season are.
 */
static int vmware_event_time(const char *text)
{
	struct tm tm;
	time_t t;

	// The fields that sscanf does not fill, such as the daylight-saving flag, must not hold stray
	// stack values when timegm reads the structure.
	memset(&tm, 0, sizeof(tm));

	// Six numbers are required. The part after the seconds is matched but not stored, so fractions
	// are dropped, and a text that ends after the seconds still gives six.
	if (6 != sscanf(text, "%d-%d-%dT%d:%d:%d.%*s", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
			&tm.tm_sec))
	{
		return 0;
	}

	/* a year or month no time stamp can have is not read further: its arithmetic would
	 * overflow on the way */
	if (1970 > tm.tm_year || 2038 < tm.tm_year || 1 > tm.tm_mon || 12 < tm.tm_mon)
		return 0;

	// struct tm counts years from 1900 and months from 0: 2015 and 3 become 115 and 2. The range
	// test above has to come first, as it works on the calendar numbers.
	// "2015-03-04T10:20:30.123Z" then gives 1425464430.
	tm.tm_year -= 1900;
	tm.tm_mon -= 1;

	// The result must fit an int. The year 2038 passes the earlier test, but only its first days
	// up to INT32_MAX are accepted here. Zero and negative times share the value 0 that stands for
	// unreadable.
	if (0 >= (t = timegm(&tm)) || INT32_MAX < t)
		return 0;

	return (int)t;
}

// Turns the stored event answer into one result per event newer than lastlogsize, appended to
// add_results in rising key order. The results are allocated here and belong to add_results
// afterwards. It takes no lock, so when events comes from the cache the caller must hold it.
int vmware_get_events(const char *events, uint64_t lastlogsize, unsigned char value_type,
		unsigned char data_type, vrl_result_t *result, vrl_vector_ptr_t *add_results)
{
	const char *__function_name = "vmware_get_events";
	std::vector<uint64_t> keys;
	vrl_vector_str_t texts;
	xmlDoc *doc = nullptr;
	int ret = SYSINFO_FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() lastlogsize:" VRL_FS_UI64, __function_name, lastlogsize);

	vrl_vector_str_create(&texts);

	// The keys are collected first, then the document is parsed once and kept, so the lookups in
	// the loop do not parse the whole text again for each event. If either step fails the outcome
	// is the same message, and doc is still null for the cleanup.
	if (SUCCEED != vrl_xml_read_values(events, "//*[local-name()='Event']/*[local-name()='key']", &texts) ||
			nullptr == (doc = vmware_xml_parse(events, strlen(events))))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "No event key found."));
		goto out;
	}

	for (int i = 0; i < texts.values_num; i++)
	{
		uint64_t key;

		// The comparison is strict, so the event already reported is not sent again. With
		// lastlogsize 100 and keys 102, 99, 100 and 101, only 102 and 101 are kept, and the sort
		// puts 101 first. Keys that are not numbers are dropped.
		if (SUCCEED == is_uint64(texts.values[i], &key) && key > lastlogsize)
			keys.push_back(key);
	}

	/* oldest first; equal keys stay two events */
	std::sort(keys.begin(), keys.end());

	for (uint64_t key : keys)
	{
		// The expression finds the event by its key and steps up to the Event element. The key was
		// parsed as a number and printed again, so it holds only digits and needs no quoting
		// inside the XPath.
		std::string base = "//*[local-name()='Event']/*[local-name()='key'][.='" + std::to_string(key) + "']/..";
		vrl_result_t *add_result;
		char *message, *created;

		// An event without a message has nothing to report and is passed over. Nothing has been
		// allocated for it yet, so the loop can simply go on.
		if (nullptr == (message = vrl_xml_read_node_value(doc, nullptr,
				(base + "/*[local-name()='fullFormattedMessage']").c_str())))
		{
			continue;
		}

		// Done before the message becomes a value, so that the stored text is valid UTF-8.
		vrl_replace_invalid_utf8(message);

		add_result = (vrl_result_t *)vrl_malloc(nullptr, sizeof(vrl_result_t));
		init_result(add_result);

		if (SUCCEED == set_result_type(add_result, value_type, data_type, message))
		{
			// The event key is stored with the value as its log position. It is the same quantity
			// that lastlogsize is compared with above.
			set_result_meta(add_result, key, 0);

			if (VRL_VALUE_TYPE_LOG == value_type)
			{
				add_result->log->logeventid = (int)key;
				// The time starts at 0 and stays so when the event has no createdTime.
				// vmware_event_time also gives 0 for a time it cannot read.
				add_result->log->timestamp = 0;

				if (nullptr != (created = vrl_xml_read_node_value(doc, nullptr,
						(base + "/*[local-name()='createdTime']").c_str())))
				{
					add_result->log->timestamp = vmware_event_time(created);
					vrl_free(created);
				}
			}
		}

		vrl_vector_ptr_append(add_results, add_result);
		vrl_free(message);
	}

	ret = SYSINFO_SUCCEED;
out:
	// Reached from both the early failure and the normal end. The document may be null, while the
	// vector was created before the first jump and can always be cleared.
	if (nullptr != doc)
		xmlFreeDoc(doc);

	vrl_vector_str_clear_ext(&texts, vrl_ptr_free);
	vrl_vector_str_destroy(&texts);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s events:%d", __function_name, vrl_sysinfo_ret_string(ret),
			add_results->values_num);

	return ret;
}

// Differs from the table's handlers in its signature: it needs the item for the value type and
// credentials, and it returns several values through add_results. That is why it has no entry in
// vmware_checks.
int check_vcenter_eventlog(vrl_request_t *request, const vrl_dc_item_t *item, vrl_result_t *result,
		vrl_vector_ptr_t *add_results)
{
	const char *__function_name = "check_vcenter_eventlog";
	vrl_vmware_service_t *service;
	int ret = SYSINFO_SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (1 != request->nparam)
	{
		ret = vmware_fail(result, "Invalid number of parameters.");
		goto out;
	}

	if (SUCCEED != vmware_lock_cache(result))
	{
		ret = SYSINFO_FAIL;
		goto out;
	}

	// Without a service ret holds the outcome: success with nothing added while there is no data
	// yet, or a failure with its message.
	if (nullptr != (service = get_vmware_service(vmware_param(request, 0), item->username, item->password, result,
			&ret)))
	{
		ret = vmware_get_events(service->data->events, request->lastlogsize, item->value_type, item->data_type,
				result, add_results);
	}

	// The events are parsed while the lock is held, as the text belongs to the cache. This unlock
	// also serves the case of a null service, and the label after it is for paths that never took
	// the lock.
	vrl_vmware_unlock();
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_sysinfo_ret_string(ret));

	return ret;
}

/******************************************************************************
 * the key table                                                              *
 ******************************************************************************/

const vrl_vmware_check_t vmware_checks[] = {
	{"cluster.discovery", check_vcenter_cluster_discovery},
	{"cluster.status", check_vcenter_cluster_status},
	{"version", check_vcenter_version},
	{"fullname", check_vcenter_fullname},

	{"hv.cluster.name", check_vcenter_hv_cluster_name},
	{"hv.cpu.usage", check_vcenter_hv_cpu_usage},
	{"hv.datastore.discovery", check_vcenter_hv_datastore_discovery},
	{"hv.datastore.read", check_vcenter_hv_datastore_read},
	{"hv.datastore.write", check_vcenter_hv_datastore_write},
	{"hv.discovery", check_vcenter_hv_discovery},
	{"hv.fullname", check_vcenter_hv_fullname},
	{"hv.hw.cpu.num", check_vcenter_hv_hw_cpu_num},
	{"hv.hw.cpu.freq", check_vcenter_hv_hw_cpu_freq},
	{"hv.hw.cpu.model", check_vcenter_hv_hw_cpu_model},
	{"hv.hw.cpu.threads", check_vcenter_hv_hw_cpu_threads},
	{"hv.hw.memory", check_vcenter_hv_hw_memory},
	{"hv.hw.model", check_vcenter_hv_hw_model},
	{"hv.hw.uuid", check_vcenter_hv_hw_uuid},
	{"hv.hw.vendor", check_vcenter_hv_hw_vendor},
	{"hv.memory.size.ballooned", check_vcenter_hv_memory_size_ballooned},
	{"hv.memory.used", check_vcenter_hv_memory_used},
	{"hv.network.in", check_vcenter_hv_network_in},
	{"hv.network.out", check_vcenter_hv_network_out},
	{"hv.perfcounter", check_vcenter_hv_perfcounter},
	{"hv.status", check_vcenter_hv_status},
	{"hv.uptime", check_vcenter_hv_uptime},
	{"hv.version", check_vcenter_hv_version},
	{"hv.vm.num", check_vcenter_hv_vm_num},

	{"vm.cluster.name", check_vcenter_vm_cluster_name},
	{"vm.cpu.num", check_vcenter_vm_cpu_num},
	{"vm.cpu.ready", check_vcenter_vm_cpu_ready},
	{"vm.cpu.usage", check_vcenter_vm_cpu_usage},
	{"vm.discovery", check_vcenter_vm_discovery},
	{"vm.hv.name", check_vcenter_vm_hv_name},
	{"vm.memory.size", check_vcenter_vm_memory_size},
	{"vm.memory.size.ballooned", check_vcenter_vm_memory_size_ballooned},
	{"vm.memory.size.compressed", check_vcenter_vm_memory_size_compressed},
	{"vm.memory.size.swapped", check_vcenter_vm_memory_size_swapped},
	{"vm.memory.size.usage.guest", check_vcenter_vm_memory_size_usage_guest},
	{"vm.memory.size.usage.host", check_vcenter_vm_memory_size_usage_host},
	{"vm.memory.size.private", check_vcenter_vm_memory_size_private},
	{"vm.memory.size.shared", check_vcenter_vm_memory_size_shared},
	{"vm.net.if.discovery", check_vcenter_vm_net_if_discovery},
	{"vm.net.if.in", check_vcenter_vm_net_if_in},
	{"vm.net.if.out", check_vcenter_vm_net_if_out},
	{"vm.perfcounter", check_vcenter_vm_perfcounter},
	{"vm.powerstate", check_vcenter_vm_powerstate},
	{"vm.storage.committed", check_vcenter_vm_storage_committed},
	{"vm.storage.unshared", check_vcenter_vm_storage_unshared},
	{"vm.storage.uncommitted", check_vcenter_vm_storage_uncommitted},
	{"vm.uptime", check_vcenter_vm_uptime},
	{"vm.vfs.dev.discovery", check_vcenter_vm_vfs_dev_discovery},
	{"vm.vfs.dev.read", check_vcenter_vm_vfs_dev_read},
	{"vm.vfs.dev.write", check_vcenter_vm_vfs_dev_write},
	{"vm.vfs.fs.discovery", check_vcenter_vm_vfs_fs_discovery},
	{"vm.vfs.fs.size", check_vcenter_vm_vfs_fs_size},

	{nullptr, nullptr}
};
