// The inside of VMware monitoring, shared by the files of this folder: the records of the
// VMware cache (all in its shared heap), the collector's working copies of them (process
// memory), the SOAP conversation with a vSphere service, the XML readers of its answers
// and the performance counters.  Only src/vmware and its unit tests include this header.
#pragma once

#include "common/algodefs.h"
#include "common/common.h"
#include "common/settings.h"

#include <cstdint>
#include <string>

#include <curl/curl.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

/* service types; the type also picks the managed-object names of the requests */
#define VRL_VMWARE_TYPE_UNKNOWN 0
#define VRL_VMWARE_TYPE_STANDALONE 1
#define VRL_VMWARE_TYPE_VCENTER 2

/* the low byte of a service's state: exactly one of these */
#define VRL_VMWARE_STATE_NEW 0x01
#define VRL_VMWARE_STATE_READY 0x02
#define VRL_VMWARE_STATE_FAILED 0x04
#define VRL_VMWARE_STATE_MASK 0xff
/* job flags: the claim of the collector that runs the job */
#define VRL_VMWARE_STATE_UPDATING 0x100
#define VRL_VMWARE_STATE_UPDATING_PERF 0x200
#define VRL_VMWARE_STATE_REMOVING 0x400
#define VRL_VMWARE_STATE_BUSY (VRL_VMWARE_STATE_UPDATING | VRL_VMWARE_STATE_UPDATING_PERF | \
		VRL_VMWARE_STATE_REMOVING)

/* device types */
#define VRL_VMWARE_DEV_TYPE_NIC 1
#define VRL_VMWARE_DEV_TYPE_DISK 2

/* states of a counter of a performance entity */
#define VRL_VMWARE_COUNTER_NEW 0x00
#define VRL_VMWARE_COUNTER_READY 0x01
#define VRL_VMWARE_COUNTER_UPDATING 0x10

/* a service not asked for this long is removed, seconds */
#define VRL_VMWARE_SERVICE_TTL SEC_PER_DAY

/* a network or disk device of a virtual machine */
typedef struct
{
	int type;
	char *instance;
	char *label;
}
vrl_vmware_dev_t;

typedef struct
{
	char *name;
	char *uuid;
}
vrl_vmware_datastore_t;

typedef struct
{
	char *uuid;
	char *id;
	char *details;
	vrl_vector_ptr_t devs;
}
vrl_vmware_vm_t;

typedef struct
{
	char *uuid;
	char *id;
	char *details;
	char *clusterid;
	vrl_vector_ptr_t datastores;
	vrl_vector_ptr_t vms;
}
vrl_vmware_hv_t;

typedef struct
{
	char *id;
	char *name;
	char *status;
}
vrl_vmware_cluster_t;

/* the outcome of one full update */
typedef struct
{
	char *error;
	char *events;
	vrl_vector_ptr_t hvs;
	vrl_vector_ptr_t clusters;
}
vrl_vmware_data_t;

/* one row of a service's counter table: "group/name[rollup]" and the service's id */
typedef struct
{
	char *path;
	uint64_t id;
}
vrl_vmware_counter_t;

/* one collected counter of an entity: (instance, value) text pairs of the last update */
typedef struct
{
	uint64_t counterid;
	vrl_vector_ptr_pair_t values;
	unsigned char state;
}
vrl_vmware_perf_counter_t;

/* a hypervisor or virtual machine whose counters are collected */
typedef struct
{
	char *type;
	char *id;
	int refresh_rate;
	int last_seen;
	vrl_vector_ptr_t counters;
}
vrl_vmware_perf_entity_t;

typedef struct
{
	char *url;
	char *username;
	char *password;
	unsigned char type;
	int state;
	int lastcheck;
	int lastperfcheck;
	int lastaccess;
	char *contents;
	vrl_hashset_t counters;
	vrl_hashset_t entities;
	vrl_vmware_data_t *data;
}
vrl_vmware_service_t;

/* the root of the cache */
typedef struct
{
	vrl_vector_ptr_t services;
}
vrl_vmware_t;

/******************************************************************************
 * the cache (vmware.cpp)                                                     *
 ******************************************************************************/

/* the root, null in a process whose server has no VMware collectors */
extern vrl_vmware_t *vmware;

void vrl_vmware_lock(void);
void vrl_vmware_unlock(void);

/* the service of the three texts (the caller holds the lock): its lastaccess becomes now;
 * the service when it is READY or FAILED, null while it is NEW or was created now */
vrl_vmware_service_t *vrl_vmware_get_service(const char *url, const char *username, const char *password);

/* the clock of the cache and the collectors (Unix seconds); tests set their own (null
 * restores time()) */
typedef time_t (*vrl_vmware_time_func_t)(void);
void vrl_vmware_set_time_func(vrl_vmware_time_func_t func);
int vmware_time(void);

/* the memory functions of every container of the cache, bound to its heap */
void *__vm_mem_malloc_func(void *old, size_t size);
void *__vm_mem_realloc_func(void *old, size_t size);
void __vm_mem_free_func(void *ptr);

char *vmware_shared_strdup(const char *str);
void vmware_counters_add_new(vrl_vector_ptr_t *counters, uint64_t counterid);

void vmware_data_shared_free(vrl_vmware_data_t *data);
void vmware_hv_shared_free(vrl_vmware_hv_t *hv);
void vmware_vm_shared_free(vrl_vmware_vm_t *vm);
void vmware_dev_shared_free(vrl_vmware_dev_t *dev);
void vmware_datastore_shared_free(vrl_vmware_datastore_t *datastore);
void vmware_cluster_shared_free(vrl_vmware_cluster_t *cluster);
void vmware_shared_perf_entity_clean(vrl_vmware_perf_entity_t *entity);
void vmware_perf_counter_shared_free(vrl_vmware_perf_counter_t *counter);
void vmware_vector_ptr_pair_shared_clean(vrl_vector_ptr_pair_t *pairs);

/* the collector's working records in process memory */
void vmware_dev_free(vrl_vmware_dev_t *dev);
void vmware_datastore_free(vrl_vmware_datastore_t *datastore);
void vmware_vm_free(vrl_vmware_vm_t *vm);
void vmware_hv_free(vrl_vmware_hv_t *hv);
void vmware_cluster_free(vrl_vmware_cluster_t *cluster);
void vmware_counter_free(vrl_vmware_counter_t *counter);
void vmware_data_init(vrl_vmware_data_t *data);
void vmware_data_clean(vrl_vmware_data_t *data);

/* replaces the service's data by a heap copy of a full update's working data (the
 * caller holds the lock) */
void vmware_service_publish_data(vrl_vmware_service_t *service, const vrl_vmware_data_t *data);

/* the scan of the collector loop: runs the first due job of the first service that has
 * one and returns 1 (counting it in updated or removed), or returns 0 and leaves the time
 * the next job is due in nextcheck */
int vmware_collect_once(int *nextcheck, int *updated, int *removed);

/******************************************************************************
 * the SOAP conversation (vmware_soap.cpp)                                    *
 ******************************************************************************/

/* the envelope every request travels in */
#define VRL_POST_VSPHERE_HEADER                                                                             \
	"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"                                                        \
	"<SOAP-ENV:Envelope"                                                                                \
		" xmlns:ns0=\"urn:vim25\""                                                                  \
		" xmlns:ns1=\"http://schemas.xmlsoap.org/soap/envelope/\""                                  \
		" xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""                             \
		" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"                                 \
		"<SOAP-ENV:Header/>"                                                                        \
		"<ns1:Body>"
#define VRL_POST_VSPHERE_FOOTER "</ns1:Body></SOAP-ENV:Envelope>"

/* the managed-object names of a service type */
typedef struct
{
	const char *performance_manager;
	const char *session_manager;
	const char *event_manager;
	const char *property_collector;
}
vmware_service_objects_t;

const vmware_service_objects_t *vmware_service_objects(unsigned char type);

/* a text inserted into a request, with the XML special characters escaped */
std::string vmware_xml_escape(const char *text);

/* the received answer of the last request, NUL-terminated */
const char *vmware_response(void);
size_t vmware_response_len(void);
/* gives the answer buffer back to the heap */
void vmware_response_free(void);

/* the job's copy of what identifies its service, taken under the lock */
typedef struct
{
	std::string url;
	std::string username;
	std::string password;
	unsigned char type;
}
vmware_job_service_t;

/* a handle with the request header lines set; null when it cannot be made (option 0) or
 * the header lines cannot be set (option is that option's number, err libcurl's code) */
CURL *vmware_curl_init(struct curl_slist **headers, int *option, CURLcode *err);
void vmware_curl_clean(CURL *easyhandle, struct curl_slist *headers);

/* sends one request (the body of the envelope): SUCCEED, or FAIL with error set (never
 * null unless the service answered a fault without a text); with check_fault 0 the answer
 * is not read for a fault.  option_format is the error for a request that cannot be set. */
int vmware_post(CURL *easyhandle, const char *step, const std::string &body, int check_fault,
		const char *option_format, char **error);

/* the SOAP fault of an answer: SUCCEED when there is none; FAIL with its text (null for a
 * fault without one) */
int vmware_check_fault(const char *xml, char **error);

/* the network interfaces and the disks of a virtual machine's answer (its hardware
 * devices) appended to vm->devs; exposed for the fuzz target */
void wmware_vm_get_nic_devices(vrl_vmware_vm_t *vm, xmlDoc *doc);
void wmware_vm_get_disk_devices(vrl_vmware_vm_t *vm, xmlDoc *doc);

/* logs in, finding the service type first when it is not known; the type found is
 * stored in the job and in the service */
int vmware_service_authenticate(vrl_vmware_service_t *service, vmware_job_service_t *job, CURL *easyhandle,
		char **error);

/* the full update job: the caller holds the lock and has set UPDATING; returns unlocked */
void vmware_service_update(vrl_vmware_service_t *service);

/******************************************************************************
 * XML readers (vmware_xml.cpp)                                               *
 ******************************************************************************/

/* the text of the first node the expression selects, as a new heap text; null when the
 * document does not parse, the expression fails, nothing is selected or the node has no
 * text */
char *vrl_xml_read_value(const char *data, const char *xpath);
char *vrl_xml_read_node_value(xmlDoc *doc, xmlNode *node, const char *xpath);
/* the texts of every selected node in document order; FAIL when nothing is selected */
int vrl_xml_read_values(const char *data, const char *xpath, vrl_vector_str_t *values);
/* SUCCEED when the expression selects at least one node */
int vrl_xml_node_exists(const char *data, const char *xpath);

/* a parsed document (null when the text does not parse) and the nodes an expression
 * selects relative to a node (the root when null); the set is freed by the caller */
xmlDoc *vmware_xml_parse(const char *data, size_t len);
xmlXPathObject *vmware_xml_select(xmlDoc *doc, xmlNode *node, const char *xpath);

/* the first element child of a node by its local name (any namespace), null when none;
 * for the large answers read element by element, where an XPath per value costs too much */
xmlNode *vmware_xml_child(xmlNode *node, const char *name);
/* the text of a node as a new heap text, null when it has none */
char *vmware_xml_node_text(xmlDoc *doc, xmlNode *node);

/* a text as an XPath string literal, whatever quotes it holds */
std::string vmware_xpath_literal(const char *text);

/******************************************************************************
 * performance counters (vmware_perf.cpp)                                     *
 ******************************************************************************/

int vmware_service_get_perf_counters(unsigned char type, CURL *easyhandle, vrl_vector_ptr_t *counters,
		char **error);
int vrl_vmware_service_get_counterid(vrl_vmware_service_t *service, const char *path, uint64_t *counterid);
vrl_vmware_perf_entity_t *vrl_vmware_service_get_perf_entity(vrl_vmware_service_t *service, const char *type,
		const char *id);
int vrl_vmware_service_add_perf_counter(vrl_vmware_service_t *service, const char *type, const char *id,
		uint64_t counterid);
void vmware_service_add_perf_entity(vrl_vmware_service_t *service, const char *type, const char *id,
		const char **paths, int now);
/* the entities of a new inventory, under the lock at the end of a full update */
void vmware_service_update_perf_entities(vrl_vmware_service_t *service);
int vmware_service_get_perf_counter_refreshrate(unsigned char type, CURL *easyhandle, const char *entity_type,
		const char *entity_id, int *refresh_rate, char **error);
/* the performance update job: the caller holds the lock and has set UPDATING_PERF;
 * returns unlocked */
void vmware_service_update_perf(vrl_vmware_service_t *service);

/* the hash and compare functions of the two sets of a service */
vrl_hash_t vmware_counter_hash_func(const void *data);
int vmware_counter_compare_func(const void *d1, const void *d2);
vrl_hash_t vmware_perf_entity_hash_func(const void *data);
int vmware_perf_entity_compare_func(const void *d1, const void *d2);
int vmware_perf_counter_compare_func(const void *d1, const void *d2);
