// The performance counters of VMware services: each service's table of counter names and
// ids, the entities (hypervisors and virtual machines) whose counters are collected with
// the counters wanted for each, and the performance update that asks the service for the
// latest sample of all of them in one query.  The collector loop runs the update; full
// updates register the entities of their inventory; item checks read the values.
#include "vmware/vmware_local.h"
#include "common/log.h"
#include "common/values.h"

#include <vector>

/* the counters collected for every hypervisor and virtual machine of an inventory */
static const char *hv_perfcounters[] = {
	"net/packetsRx[summation]", "net/packetsTx[summation]", "net/received[average]", "net/transmitted[average]",
	"datastore/totalReadLatency[average]", "datastore/totalWriteLatency[average]", nullptr
};

static const char *vm_perfcounters[] = {
	"virtualDisk/read[average]", "virtualDisk/write[average]", "virtualDisk/numberReadAveraged[average]",
	"virtualDisk/numberWriteAveraged[average]", "net/packetsRx[summation]", "net/packetsTx[summation]",
	"net/received[average]", "net/transmitted[average]", "cpu/ready[summation]", nullptr
};

vrl_hash_t vmware_counter_hash_func(const void *data)
{
	const vrl_vmware_counter_t *counter = (const vrl_vmware_counter_t *)data;

	return vrl_hash_modfnv(counter->path, strlen(counter->path), 0);
}

int vmware_counter_compare_func(const void *d1, const void *d2)
{
	return strcmp(((const vrl_vmware_counter_t *)d1)->path, ((const vrl_vmware_counter_t *)d2)->path);
}

vrl_hash_t vmware_perf_entity_hash_func(const void *data)
{
	const vrl_vmware_perf_entity_t *entity = (const vrl_vmware_perf_entity_t *)data;
	vrl_hash_t seed;

	seed = vrl_hash_modfnv(entity->type, strlen(entity->type), 0);

	return vrl_hash_modfnv(entity->id, strlen(entity->id), seed);
}

int vmware_perf_entity_compare_func(const void *d1, const void *d2)
{
	const vrl_vmware_perf_entity_t *e1 = (const vrl_vmware_perf_entity_t *)d1;
	const vrl_vmware_perf_entity_t *e2 = (const vrl_vmware_perf_entity_t *)d2;
	int ret;

	if (0 == (ret = strcmp(e1->type, e2->type)))
		ret = strcmp(e1->id, e2->id);

	return ret;
}

int vmware_perf_counter_compare_func(const void *d1, const void *d2)
{
	const vrl_vmware_perf_counter_t *c1 = *(const vrl_vmware_perf_counter_t *const *)d1;
	const vrl_vmware_perf_counter_t *c2 = *(const vrl_vmware_perf_counter_t *const *)d2;

	VRL_RETURN_IF_NOT_EQUAL(c1->counterid, c2->counterid);

	return 0;
}

/******************************************************************************
 * the counter table                                                          *
 ******************************************************************************/

int vmware_service_get_perf_counters(unsigned char type, CURL *easyhandle, vrl_vector_ptr_t *counters,
		char **error)
{
	const char *__function_name = "vmware_service_get_perfcounters";
	const vmware_service_objects_t *objects = vmware_service_objects(type);
	xmlDoc *doc = nullptr;
	xmlXPathContext *context = nullptr;
	xmlXPathObject *nodes = nullptr;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (SUCCEED != vmware_post(easyhandle, __function_name, "<ns0:RetrieveProperties>"
			"<ns0:_this type=\"PropertyCollector\">" + vmware_xml_escape(objects->property_collector) +
			"</ns0:_this><ns0:specSet><ns0:propSet><ns0:type>PerformanceManager</ns0:type>"
			"<ns0:pathSet>perfCounter</ns0:pathSet></ns0:propSet><ns0:objectSet>"
			"<ns0:obj type=\"PerformanceManager\">" + vmware_xml_escape(objects->performance_manager) +
			"</ns0:obj></ns0:objectSet></ns0:specSet></ns0:RetrieveProperties>", 1,
			"Cannot set cURL option %d: %s.", error))
	{
		goto out;
	}

	if (nullptr == (doc = vmware_xml_parse(vmware_response(), vmware_response_len())))
	{
		*error = vrl_strdup(*error, "Cannot parse performance counter list.");
		goto out;
	}

	if (nullptr == (context = xmlXPathNewContext(doc)) || nullptr == (nodes = xmlXPathEvalExpression(
			(const xmlChar *)"/*/*/*/*/*[local-name()='propSet']/*[local-name()='val']"
			"/*[local-name()='PerfCounterInfo']", context)))
	{
		*error = vrl_strdup(*error, "Cannot make performance counter list parsing query.");
		goto out;
	}

	if (XPATH_NODESET != nodes->type || xmlXPathNodeSetIsEmpty(nodes->nodesetval))
	{
		*error = vrl_strdup(*error, "Cannot find items in performance counter list.");
		goto out;
	}

	for (int i = 0; i < nodes->nodesetval->nodeNr; i++)
	{
		xmlNode *node = nodes->nodesetval->nodeTab[i];
		char *group, *name, *rollup, *key;
		uint64_t id;

		group = vrl_xml_read_node_value(doc, node, "*[local-name()='groupInfo']/*[local-name()='key']");
		name = vrl_xml_read_node_value(doc, node, "*[local-name()='nameInfo']/*[local-name()='key']");
		rollup = vrl_xml_read_node_value(doc, node, "*[local-name()='rollupType']");
		key = vrl_xml_read_node_value(doc, node, "*[local-name()='key']");

		/* a row whose id is not a number cannot be asked for: it is left out */
		if (nullptr != group && nullptr != name && nullptr != rollup && nullptr != key &&
				SUCCEED == is_uint64(key, &id))
		{
			vrl_vmware_counter_t *counter = (vrl_vmware_counter_t *)vrl_malloc(nullptr,
					sizeof(vrl_vmware_counter_t));

			counter->path = vrl_dsprintf(nullptr, "%s/%s[%s]", group, name, rollup);
			counter->id = id;
			vrl_vector_ptr_append(counters, counter);

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "adding performance counter %s:" VRL_FS_UI64, counter->path,
					counter->id);
		}

		vrl_free(group);
		vrl_free(name);
		vrl_free(rollup);
		vrl_free(key);
	}

	ret = SUCCEED;
out:
	if (nullptr != nodes)
		xmlXPathFreeObject(nodes);

	if (nullptr != context)
		xmlXPathFreeContext(context);

	if (nullptr != doc)
		xmlFreeDoc(doc);

	/* the table is the largest answer of an update: its buffer goes back now */
	vmware_response_free();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int vrl_vmware_service_get_counterid(vrl_vmware_service_t *service, const char *path, uint64_t *counterid)
{
	const char *__function_name = "vrl_vmware_service_get_perfcounterid";
	vrl_vmware_counter_t search, *counter;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() path:%s", __function_name, path);

	search.path = (char *)path;

	if (nullptr != (counter = (vrl_vmware_counter_t *)vrl_hashset_search(&service->counters, &search)))
	{
		*counterid = counter->id;
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() counterid:" VRL_FS_UI64, __function_name, *counterid);
		ret = SUCCEED;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * entities                                                                   *
 ******************************************************************************/

vrl_vmware_perf_entity_t *vrl_vmware_service_get_perf_entity(vrl_vmware_service_t *service, const char *type,
		const char *id)
{
	const char *__function_name = "vrl_vmware_service_get_perf_entity";
	vrl_vmware_perf_entity_t search, *entity;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() type:%s id:%s", __function_name, type, id);

	search.type = (char *)type;
	search.id = (char *)id;

	entity = (vrl_vmware_perf_entity_t *)vrl_hashset_search(&service->entities, &search);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() entity:%p", __function_name, (void *)entity);

	return entity;
}

/* a new entity in the set (the caller holds the lock) */
static vrl_vmware_perf_entity_t *vmware_perf_entity_insert(vrl_vmware_service_t *service, const char *type,
		const char *id)
{
	vrl_vmware_perf_entity_t entity;

	entity.type = vmware_shared_strdup(type);
	entity.id = vmware_shared_strdup(id);
	entity.refresh_rate = 0;
	entity.last_seen = 0;
	vrl_vector_ptr_create_ext(&entity.counters, __vm_mem_malloc_func, __vm_mem_realloc_func, __vm_mem_free_func);

	return (vrl_vmware_perf_entity_t *)vrl_hashset_insert(&service->entities, &entity, sizeof(entity));
}

int vrl_vmware_service_add_perf_counter(vrl_vmware_service_t *service, const char *type, const char *id,
		uint64_t counterid)
{
	const char *__function_name = "vrl_vmware_service_start_monitoring";
	vrl_vmware_perf_entity_t *entity;
	vrl_vmware_perf_counter_t search = {counterid, {}, 0}, *psearch = &search;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() type:%s id:%s counterid:" VRL_FS_UI64, __function_name, type, id,
			counterid);

	if (nullptr == (entity = vrl_vmware_service_get_perf_entity(service, type, id)))
		entity = vmware_perf_entity_insert(service, type, id);

	if (FAIL == vrl_vector_ptr_search(&entity->counters, psearch, vmware_perf_counter_compare_func))
	{
		vmware_counters_add_new(&entity->counters, counterid);
		vrl_vector_ptr_sort(&entity->counters, vmware_perf_counter_compare_func);
		ret = SUCCEED;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

void vmware_service_add_perf_entity(vrl_vmware_service_t *service, const char *type, const char *id,
		const char **paths, int now)
{
	const char *__function_name = "vmware_service_add_perf_entity";
	vrl_vmware_perf_entity_t *entity;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() type:%s id:%s", __function_name, type, id);

	if (nullptr == (entity = vrl_vmware_service_get_perf_entity(service, type, id)))
	{
		entity = vmware_perf_entity_insert(service, type, id);

		for (int i = 0; nullptr != paths[i]; i++)
		{
			uint64_t counterid;

			if (SUCCEED != vrl_vmware_service_get_counterid(service, paths[i], &counterid))
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot find performance counter %s", paths[i]);
				continue;
			}

			vmware_counters_add_new(&entity->counters, counterid);
		}

		vrl_vector_ptr_sort(&entity->counters, vmware_perf_counter_compare_func);
	}

	entity->last_seen = now;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() perfcounters:%d", __function_name, entity->counters.values_num);
}

void vmware_service_update_perf_entities(vrl_vmware_service_t *service)
{
	const char *__function_name = "vmware_service_update_perf_entities";
	vrl_hashset_iter_t iter;
	vrl_vmware_perf_entity_t *entity;
	int now = vmware_time();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (int i = 0; nullptr != service->data && i < service->data->hvs.values_num; i++)
	{
		vrl_vmware_hv_t *hv = (vrl_vmware_hv_t *)service->data->hvs.values[i];

		vmware_service_add_perf_entity(service, "HostSystem", hv->id, hv_perfcounters, now);

		for (int j = 0; j < hv->vms.values_num; j++)
		{
			vrl_vmware_vm_t *vm = (vrl_vmware_vm_t *)hv->vms.values[j];

			vmware_service_add_perf_entity(service, "VirtualMachine", vm->id, vm_perfcounters, now);
		}
	}

	/* the objects that are gone; those that only item checks asked for stay */
	vrl_hashset_iter_reset(&service->entities, &iter);
	while (nullptr != (entity = (vrl_vmware_perf_entity_t *)vrl_hashset_iter_next(&iter)))
	{
		if (0 != entity->last_seen && entity->last_seen < now)
		{
			vmware_shared_perf_entity_clean(entity);
			vrl_hashset_iter_remove(&iter);
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() entities:%d", __function_name, service->entities.num_data);
}

/******************************************************************************
 * the performance update                                                     *
 ******************************************************************************/

int vmware_service_get_perf_counter_refreshrate(unsigned char type, CURL *easyhandle, const char *entity_type,
		const char *entity_id, int *refresh_rate, char **error)
{
	const char *__function_name = "vmware_service_get_perfcounter_refreshrate";
	char *value;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() type:%s id:%s", __function_name, entity_type, entity_id);

	if (SUCCEED != vmware_post(easyhandle, __function_name, "<ns0:QueryPerfProviderSummary>"
			"<ns0:_this type=\"PerformanceManager\">" +
			vmware_xml_escape(vmware_service_objects(type)->performance_manager) + "</ns0:_this>"
			"<ns0:entity type=\"" + vmware_xml_escape(entity_type) + "\">" + vmware_xml_escape(entity_id) +
			"</ns0:entity></ns0:QueryPerfProviderSummary>", 1, "Cannot set cURL option %d: %s.", error))
	{
		goto out;
	}

	if (nullptr == (value = vrl_xml_read_value(vmware_response(), "/*/*/*/*/*[local-name()='refreshRate']")))
	{
		*error = vrl_strdup(*error, "Cannot find refreshRate.");
		goto out;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() refresh_rate:%s", __function_name, value);

	if (SUCCEED != is_uint31(value, refresh_rate))
		*error = vrl_dsprintf(*error, "Cannot convert refreshRate from %s.", value);
	else
		ret = SUCCEED;

	vrl_free(value);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* a working copy of an entity whose refresh rate is asked for */
typedef struct
{
	std::string type;
	std::string id;
	int refresh_rate;
}
vmware_perf_entity_copy_t;

/* stores the values of the query answer (the caller holds the lock) */
static void vmware_service_parse_perf_data(vrl_vmware_service_t *service, const char *data, size_t len)
{
	const char *__function_name = "vmware_service_parse_perf_data";
	xmlDoc *doc;
	xmlXPathObject *results;
	int values = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (nullptr == (doc = vmware_xml_parse(data, len)))
		goto out;

	if (nullptr == (results = vmware_xml_select(doc, nullptr, "/*/*/*/*")))
		goto clean;

	for (int i = 0; i < results->nodesetval->nodeNr; i++)
	{
		xmlNode *node = results->nodesetval->nodeTab[i], *element;
		vrl_vmware_perf_entity_t *entity = nullptr;
		char *id = nullptr;
		xmlChar *type = nullptr;
		int real = 0;

		/* the answer holds a series per counter instance of every entity: its elements
		 * are read one by one, an XPath for each would take longer than the transfer */
		if (nullptr != (element = vmware_xml_child(node, "entity")))
		{
			id = vmware_xml_node_text(doc, element);
			type = xmlGetNoNsProp(element, (const xmlChar *)"type");
		}

		if (nullptr != id && nullptr != type)
			entity = vrl_vmware_service_get_perf_entity(service, (const char *)type, id);

		vrl_free(id);
		xmlFree(type);

		if (nullptr == entity)
			continue;

		for (xmlNode *serie = node->children; nullptr != serie; serie = serie->next)
		{
			vrl_vmware_perf_counter_t search, *psearch = &search, *counter;
			char *value = nullptr, *instance = nullptr, *counterid = nullptr;
			xmlNode *metric;
			int index;

			if (XML_ELEMENT_NODE != serie->type || 0 != xmlStrcmp(serie->name, (const xmlChar *)"value"))
				continue;

			if (nullptr != (element = vmware_xml_child(serie, "value")))
				value = vmware_xml_node_text(doc, element);

			if (nullptr != (metric = vmware_xml_child(serie, "id")) &&
					nullptr != (element = vmware_xml_child(metric, "counterId")))
			{
				counterid = vmware_xml_node_text(doc, element);
			}

			if (nullptr == value || nullptr == counterid || SUCCEED != is_uint64(counterid, &search.counterid) ||
					FAIL == (index = vrl_vector_ptr_bsearch(&entity->counters, psearch,
					vmware_perf_counter_compare_func)))
			{
				vrl_free(value);
				vrl_free(counterid);
				continue;
			}

			counter = (vrl_vmware_perf_counter_t *)entity->counters.values[index];

			if (nullptr != (element = vmware_xml_child(metric, "instance")))
				instance = vmware_xml_node_text(doc, element);

			vrl_vector_ptr_pair_append(&counter->values, vmware_shared_strdup(VRL_NULL2EMPTY_STR(instance)),
					vmware_shared_strdup(value));
			values++;

			if (0 != strcmp(value, "-1"))
				real++;

			vrl_free(instance);
			vrl_free(value);
			vrl_free(counterid);
		}

		/* an entity with no real sample has no data at all */
		if (0 == real)
		{
			for (int j = 0; j < entity->counters.values_num; j++)
			{
				vmware_vector_ptr_pair_shared_clean(
						&((vrl_vmware_perf_counter_t *)entity->counters.values[j])->values);
			}
		}
	}

	xmlXPathFreeObject(results);
clean:
	xmlFreeDoc(doc);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() values:%d", __function_name, values);
}

void vmware_service_update_perf(vrl_vmware_service_t *service)
{
	const char *__function_name = "vmware_service_update_perf";
	vmware_job_service_t job;
	std::vector<vmware_perf_entity_copy_t> entities;
	std::string query;
	struct curl_slist *headers = nullptr;
	CURL *easyhandle = nullptr;
	vrl_hashset_iter_t iter;
	vrl_vmware_perf_entity_t *entity;
	char *error = nullptr;
	CURLcode err;
	int option, ret = FAIL;

	job.url = service->url;
	job.username = service->username;
	job.password = service->password;
	job.type = service->type;

	vrl_vmware_unlock();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() %s@%s", __function_name, job.username.c_str(), job.url.c_str());

	if (nullptr == (easyhandle = vmware_curl_init(&headers, &option, &err)))
	{
		if (0 == option)
			error = vrl_strdup(error, "cannot initialize cURL library");
		else
			error = vrl_dsprintf(error, "cannot set cURL option %d: %s.", option, curl_easy_strerror(err));

		goto clean;
	}

	if (SUCCEED != vmware_service_authenticate(service, &job, easyhandle, &error))
		goto clean;

	/* the entities whose sampling interval is not known yet */
	vrl_vmware_lock();

	vrl_hashset_iter_reset(&service->entities, &iter);
	while (nullptr != (entity = (vrl_vmware_perf_entity_t *)vrl_hashset_iter_next(&iter)))
	{
		if (0 == entity->refresh_rate)
			entities.push_back({entity->type, entity->id, 0});
	}

	vrl_vmware_unlock();

	for (vmware_perf_entity_copy_t &copy : entities)
	{
		char *rate_error = nullptr;

		if (SUCCEED != vmware_service_get_perf_counter_refreshrate(job.type, easyhandle, copy.type.c_str(),
				copy.id.c_str(), &copy.refresh_rate, &rate_error))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot get refresh rate for %s \"%s\": %s", copy.type.c_str(),
					copy.id.c_str(), VRL_NULL2STR(rate_error));
			copy.refresh_rate = 0;
			vrl_free(rate_error);
		}
	}

	query = "<ns0:QueryPerf><ns0:_this type=\"PerformanceManager\">" +
			vmware_xml_escape(vmware_service_objects(job.type)->performance_manager) + "</ns0:_this>";

	vrl_vmware_lock();

	/* the rates found go into the entities that are still there */
	for (const vmware_perf_entity_copy_t &copy : entities)
	{
		vrl_vmware_perf_entity_t *found;

		if (nullptr != (found = vrl_vmware_service_get_perf_entity(service, copy.type.c_str(), copy.id.c_str())))
			found->refresh_rate = copy.refresh_rate;
	}

	vrl_hashset_iter_reset(&service->entities, &iter);
	while (nullptr != (entity = (vrl_vmware_perf_entity_t *)vrl_hashset_iter_next(&iter)))
	{
		if (0 == entity->refresh_rate)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() skipping %s \"%s\" without refresh rate", __function_name,
					entity->type, entity->id);
			continue;
		}

		query += "<ns0:querySpec><ns0:entity type=\"" + vmware_xml_escape(entity->type) + "\">" +
				vmware_xml_escape(entity->id) + "</ns0:entity><ns0:maxSample>1</ns0:maxSample>";

		for (int i = 0; i < entity->counters.values_num; i++)
		{
			vrl_vmware_perf_counter_t *counter = (vrl_vmware_perf_counter_t *)entity->counters.values[i];

			query += "<ns0:metricId><ns0:counterId>" + std::to_string(counter->counterid) +
					"</ns0:counterId><ns0:instance>*</ns0:instance></ns0:metricId>";
			counter->state |= VRL_VMWARE_COUNTER_UPDATING;
		}

		query += "<ns0:intervalId>" + std::to_string(entity->refresh_rate) + "</ns0:intervalId></ns0:querySpec>";
	}

	vrl_vmware_unlock();

	query += "</ns0:QueryPerf>";

	/* a fault (an expired session, say) is an error, not an answer without values */
	ret = vmware_post(easyhandle, __function_name, query, 1, "dannot set cURL option %d: %s.", &error);
clean:
	vmware_curl_clean(easyhandle, headers);

	vrl_vmware_lock();

	if (SUCCEED != ret)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot update performance statistics of vmware service \"%s\": %s",
				job.url.c_str(), nullptr != error ? error : "Unknown VMware service error.");
	}
	else
	{
		vrl_hashset_iter_reset(&service->entities, &iter);
		while (nullptr != (entity = (vrl_vmware_perf_entity_t *)vrl_hashset_iter_next(&iter)))
		{
			for (int i = 0; i < entity->counters.values_num; i++)
			{
				vrl_vmware_perf_counter_t *counter = (vrl_vmware_perf_counter_t *)entity->counters.values[i];

				vmware_vector_ptr_pair_shared_clean(&counter->values);

				if (0 != (counter->state & VRL_VMWARE_COUNTER_UPDATING))
					counter->state = VRL_VMWARE_COUNTER_READY;
			}
		}

		vmware_service_parse_perf_data(service, vmware_response(), vmware_response_len());
	}

	service->state &= ~VRL_VMWARE_STATE_UPDATING_PERF;
	service->lastperfcheck = vmware_time();

	vrl_vmware_unlock();

	vrl_free(error);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s(): processed " VRL_FS_SIZE_T " bytes of data", __function_name,
			(unsigned long)vmware_response_len());
}
