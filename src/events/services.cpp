// IT services: every flush loads the part of the service graph that the updated triggers
// reach (their services, all ancestors of those and the children of every loaded
// service), applies the new statuses, recomputes the ancestors by their algorithms,
// writes the changed statuses and records one service alarm per change.  The graph is
// not cached between flushes.  process_events and the trigger deletion call it.
#include "events/services.h"
#include "events/events.h"
#include "common/mutexs.h"
#include "db/db.h"
#include "common/values.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

/* the start of the lowest-status search: above every severity */
#define VRL_SERVICE_STATUS_NONE_MIN 6

// Held from loading the statuses until they are written. Without it two flushes could start from
// the same stored statuses, and the later write would undo the earlier one. Both public update
// functions take it around its_flush_updates, which does not lock by itself.
static vrl_mutex_t itservices_lock = VRL_MUTEX_NULL;

/* a new status: of a trigger in the input, of a service in the alarms */
typedef struct
{
	uint64_t id;
	int status;
	// The time of the event that caused the change; it is handed up to the alarms of all ancestors
	// that change with it.
	int clock;
}
vrl_status_update_t;

/* one loaded service */
struct vrl_itservice_t
{
	uint64_t serviceid;
	uint64_t triggerid; /* 0 when none or not loaded */
	int old_status;     /* as stored */
	// The working value during a flush. Comparing it with old_status at the end decides whether
	// the row is updated.
	int status;
	int algorithm;
	// Filled for the services of the triggers and their ancestors. A service loaded merely as a
	// child keeps this empty, which does no harm because nothing changes its status in the flush.
	std::vector<vrl_itservice_t *> parents;
	// Both lists hold plain pointers to records that the itservices map owns, so they are valid as
	// long as that map lives.
	std::vector<vrl_itservice_t *> children;
};

/* the loaded services by id and the services of each trigger */
struct vrl_itservices_t
{
	// The sole owner of the records. They sit behind unique_ptr, so a rehash moves the pointers
	// but not the records, and the links between services stay valid.
	std::unordered_map<uint64_t, std::unique_ptr<vrl_itservice_t>> itservices;
	// Holds services loaded by trigger id. Those loaded as parents or children get trigger id 0
	// and are left out; an updated trigger cannot be missed that way, as its services were all
	// loaded first.
	std::unordered_map<uint64_t, std::vector<vrl_itservice_t *>> index;

	vrl_itservices_t()
	{
		itservices.reserve(512);
		index.reserve(128);
	}
};

// Has to run before the first update. The process ends on failure, since flushes without the lock
// could overwrite each other.
void vrl_create_itservices_lock(void)
{
	if (SUCCEED != vrl_mutex_create_force(&itservices_lock, VRL_SEM_IT_SERVICES))
	{
		vrl_error("cannot create mutex for IT services");
		exit(EXIT_FAILURE);
	}
}

void vrl_destroy_itservices_lock(void)
{
	vrl_mutex_destroy(&itservices_lock);
}

static void its_updates_append(std::vector<vrl_status_update_t> &updates, uint64_t id, int status, int clock)
{
	updates.push_back({id, status, clock});
}

static vrl_itservice_t *its_itservice_find(vrl_itservices_t &itservices, uint64_t serviceid)
{
	auto found = itservices.itservices.find(serviceid);

	return itservices.itservices.end() == found ? nullptr : found->second.get();
}

// The id must not be loaded yet, so callers look it up first. For an id already present, emplace
// would keep the old record and destroy the new one, and the returned pointer would dangle.
static vrl_itservice_t *its_itservice_create(vrl_itservices_t &itservices, uint64_t serviceid, uint64_t triggerid,
		int status, int algorithm)
{
	auto itservice = std::make_unique<vrl_itservice_t>();
	// Taken before the move below, which leaves itservice empty.
	vrl_itservice_t *ptr = itservice.get();

	itservice->serviceid = serviceid;
	itservice->triggerid = triggerid;
	itservice->old_status = status;
	itservice->status = status;
	itservice->algorithm = algorithm;

	itservices.itservices.emplace(serviceid, std::move(itservice));

	if (0 != triggerid)
		itservices.index[triggerid].push_back(ptr);

	return ptr;
}

// Keeps one link per pair even if the query returns it twice, so a parent is not recomputed twice
// for the same change. The search is linear, which suits short lists.
static void append_unique(std::vector<vrl_itservice_t *> &list, vrl_itservice_t *itservice)
{
	if (list.end() == std::find(list.begin(), list.end(), itservice))
		list.push_back(itservice);
}

/* the select text followed by the condition on the field for the sorted ids */
static vrl_db_result_t select_by_ids(const char *select, const char *field, const std::vector<uint64_t> &ids)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	vrl_db_result_t result;

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, select);
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, field, ids.data(), (int)ids.size());
	result = DBselect("%s", sql);
	// The statement text is needed only for the call; rows are read from the result, which the
	// caller must free.
	vrl_free(sql);

	return result;
}

// std::unique drops neighbouring repeats only, so the sort has to come first: 7, 3, 7 becomes 3,
// 7, 7 and then 3, 7.
static void sort_unique(std::vector<uint64_t> &ids)
{
	std::sort(ids.begin(), ids.end());
	ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Takes the ids by value, so sorting them leaves the caller's list alone. One trigger may belong
// to several services, and each of them lands in the index under that trigger.
static void its_load_services_by_triggerids(vrl_itservices_t &itservices, std::vector<uint64_t> triggerids)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	sort_unique(triggerids);

	result = select_by_ids("select serviceid,triggerid,status,algorithm from services where", "triggerid",
			triggerids);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t serviceid, triggerid;

		is_uint64(row[0], &serviceid);
		is_uint64(row[1], &triggerid);

		if (nullptr == its_itservice_find(itservices, serviceid))
			its_itservice_create(itservices, serviceid, triggerid, atoi(row[2]), atoi(row[3]));
	}

	DBfree_result(result);
}

/* the ancestors of the given services, level by level until no new one is found */
static void its_itservices_load_parents(vrl_itservices_t &itservices, std::vector<uint64_t> serviceids)
{
	// Each pass asks for the parents of the services created in the pass before. If 5 has parent 3
	// and 3 has parent 1, the passes ask for 5, 3 and 1, and the last creates nothing. A parent
	// already loaded is linked but not queued again, so shared ancestors are expanded once and the
	// loop ends.
	while (!serviceids.empty())
	{
		std::vector<uint64_t> created;
		vrl_db_result_t result;
		vrl_db_row_t row;

		sort_unique(serviceids);

		result = select_by_ids("select s.serviceid,s.status,s.algorithm,sl.servicedownid from services s,"
				"services_links sl where s.serviceid=sl.serviceupid and", "sl.servicedownid", serviceids);

		while (nullptr != (row = DBfetch(result)))
		{
			uint64_t serviceid, servicedownid;
			vrl_itservice_t *parent, *child;

			is_uint64(row[0], &serviceid);
			is_uint64(row[3], &servicedownid);

			// The query asks only for ids that are already loaded, so the lower end of each link
			// must be found.
			if (nullptr == (child = its_itservice_find(itservices, servicedownid)))
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			if (nullptr == (parent = its_itservice_find(itservices, serviceid)))
			{
				// The trigger id is not selected, and 0 keeps the ancestor out of the index.
				parent = its_itservice_create(itservices, serviceid, 0, atoi(row[1]), atoi(row[2]));
				created.push_back(serviceid);
			}

			append_unique(child->parents, parent);
		}

		DBfree_result(result);

		serviceids.swap(created);
	}
}

/*
 * The children of every loaded service, so that a service is always recomputed from
 * all its children: also a parent that has a trigger of its own (its status would
 * otherwise be computed from no children at all, 0 or even 6, a severity that does not
 * exist).  Children loaded here are not expanded further.
 */
static void its_itservices_load_children(vrl_itservices_t &itservices)
{
	std::vector<uint64_t> serviceids;
	vrl_db_result_t result;
	vrl_db_row_t row;

	serviceids.reserve(itservices.itservices.size());

	// The ids are collected before any child is created. Adding to the map while walking it could
	// invalidate the iteration and would also pull in the children of children.
	for (const auto &itservice : itservices.itservices)
		serviceids.push_back(itservice.first);

	sort_unique(serviceids);

	result = select_by_ids("select s.serviceid,s.status,s.algorithm,sl.serviceupid from services s,services_links sl"
			" where s.serviceid=sl.servicedownid and", "sl.serviceupid", serviceids);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t serviceid, serviceupid;
		vrl_itservice_t *parent, *child;

		is_uint64(row[0], &serviceid);
		is_uint64(row[3], &serviceupid);

		if (nullptr == (parent = its_itservice_find(itservices, serviceupid)))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		// Reusing the loaded record matters: a child whose status a trigger changes must be the
		// same object its parent reads, or the parent would be computed from the stored value.
		if (nullptr == (child = its_itservice_find(itservices, serviceid)))
			child = its_itservice_create(itservices, serviceid, 0, atoi(row[1]), atoi(row[2]));

		append_unique(parent->children, child);
	}

	DBfree_result(result);
}

// Recomputes one service from its children and, if the status changed, goes on to its parents.
// With child statuses 0, 4 and 2 the MAX algorithm gives 4 and MIN gives 0. The climb stops where
// the status stays the same, because nothing above can change through that service.
static void its_itservice_update_status(vrl_itservice_t *itservice, int clock,
		std::vector<vrl_status_update_t> &alarms)
{
	int status;

	switch (itservice->algorithm)
	{
		case VRL_SERVICE_ALGORITHM_MAX:
			status = 0;
			for (const vrl_itservice_t *child : itservice->children)
				status = std::max(status, child->status);
			break;
		case VRL_SERVICE_ALGORITHM_MIN:
			// Starts above every severity, so the first child lowers it. It would remain only for
			// a service without children, and the test after the switch returns before it can be
			// stored.
			status = VRL_SERVICE_STATUS_NONE_MIN;
			for (const vrl_itservice_t *child : itservice->children)
				status = std::min(status, child->status);
			break;
		case VRL_SERVICE_ALGORITHM_NONE:
			// Such a service keeps its status, and the change does not reach its parents through
			// it.
			return;
		default:
			vorlan_log(VRL_LOG_LEVEL_ERR, "unknown calculation algorithm of service status [%d]",
					itservice->algorithm);
			return;
	}

	/* a status comes from children; without any there is nothing to compute from */
	if (itservice->children.empty() || status == itservice->status)
		return;

	// Must be set before the parents are visited, since they read it through their children lists.
	// A service reached over two paths may change more than once, and every change adds its own
	// alarm.
	itservice->status = status;
	its_updates_append(alarms, itservice->serviceid, status, clock);

	for (vrl_itservice_t *parent : itservice->parents)
		its_itservice_update_status(parent, clock, alarms);
}

// Rows are written for the net change, alarms for each step. A trigger that goes from 0 to 4 and
// back to 0 within one batch leaves two alarms for its service and no status update.
static int its_write_status_and_alarms(vrl_itservices_t &itservices, const std::vector<vrl_status_update_t> &alarms)
{
	std::vector<const vrl_itservice_t *> changed;
	int ret = SUCCEED;

	for (const auto &entry : itservices.itservices)
	{
		if (entry.second->status != entry.second->old_status)
			changed.push_back(entry.second.get());
	}

	// The map has no defined order; sorting by id makes every flush update rows in the same
	// sequence, so that transactions do not lock the same rows in opposite orders.
	std::sort(changed.begin(), changed.end(), [](const vrl_itservice_t *a, const vrl_itservice_t *b) {
		return a->serviceid < b->serviceid;
	});

	if (!changed.empty())
	{
		char *sql = nullptr;
		size_t sql_alloc = 0, sql_offset = 0;

		for (const vrl_itservice_t *itservice : changed)
		{
			vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "update services set status=%d where serviceid="
					VRL_FS_UI64 ";\n", itservice->status, itservice->serviceid);

			// Sends the collected updates when the text has grown too long, so the text left after
			// the loop may hold few statements or none.
			if (SUCCEED != DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset))
				ret = FAIL;
		}

		// The size test avoids executing a remainder without statements, and nothing more is sent
		// once a part has failed.
		if (SUCCEED == ret && VRL_DB_SQL_REST_MIN < sql_offset && VRL_DB_OK > DBexecute("%s", sql))
			ret = FAIL;

		vrl_free(sql);
	}

	// Alarms are added only when all status updates went through.
	if (SUCCEED == ret && !alarms.empty())
	{
		vrl_db_insert_t db_insert;
		uint64_t alarmid;

		/* no ids could be reserved: the batch fails rather than writing alarms from id 0 */
		if (0 == (alarmid = DBget_maxid_num("service_alarms", (int)alarms.size())))
			return FAIL;

		vrl_db_insert_prepare(&db_insert, "service_alarms", "servicealarmid", "serviceid", "value", "clock",
				nullptr);

		// The ids were reserved as one block, so counting up is enough: a block starting at 101
		// gives three alarms the ids 101, 102 and 103.
		for (const auto &alarm : alarms)
			vrl_db_insert_add_values(&db_insert, alarmid++, alarm.id, alarm.status, alarm.clock);

		ret = vrl_db_insert_execute(&db_insert);
		vrl_db_insert_clean(&db_insert);
	}

	return ret;
}

// The caller must hold itservices_lock and pass at least one update. Updates are applied one at a
// time in their given order, so several events of one trigger leave one alarm per change, each
// with its own clock.
static int its_flush_updates(const std::vector<vrl_status_update_t> &updates)
{
	const char *__function_name = "its_flush_updates";
	vrl_itservices_t itservices;
	std::vector<uint64_t> ids;
	std::vector<vrl_status_update_t> alarms;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ids.reserve(updates.size());

	for (const auto &update : updates)
		ids.push_back(update.id);

	its_load_services_by_triggerids(itservices, ids);

	// None of the triggers belongs to a service, so there is nothing to compute or write.
	if (itservices.itservices.empty())
		goto out;

	// From here the list holds service ids instead of trigger ids.
	ids.clear();

	for (const auto &entry : itservices.itservices)
		ids.push_back(entry.first);

	// Parents go first, because the second call loads the children of whatever is loaded by then.
	// In the other order the ancestors would have no children and would not be recomputed.
	its_itservices_load_parents(itservices, ids);
	its_itservices_load_children(itservices);

	for (const auto &update : updates)
	{
		auto found = itservices.index.find(update.id);

		if (itservices.index.end() == found)
			continue;

		for (vrl_itservice_t *itservice : found->second)
		{
			// A repeated status adds no alarm, and a service without an algorithm does not take
			// the trigger's status either.
			if (VRL_SERVICE_ALGORITHM_NONE == itservice->algorithm || itservice->status == update.status)
				continue;

			its_updates_append(alarms, itservice->serviceid, update.status, update.clock);
			itservice->status = update.status;
		}

		// A second loop, so that all services of the trigger have the new status before any parent
		// is computed. A parent of two of them then sees both new values and not a mix that could
		// record a passing status.
		for (vrl_itservice_t *itservice : found->second)
		{
			for (vrl_itservice_t *parent : itservice->parents)
				its_itservice_update_status(parent, update.clock, alarms);
		}
	}

	ret = its_write_status_and_alarms(itservices, alarms);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int DBupdate_itservices(const struct vrl_db_event_t *events, size_t events_num)
{
	const char *__function_name = "DBupdate_itservices";
	std::vector<vrl_status_update_t> updates;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (size_t i = 0; i < events_num; i++)
	{
		const vrl_db_event_t *event = &events[i];

		if (VRL_EVENT_SOURCE_TRIGGERS != event->source)
			continue;

		// A problem event sets the trigger's severity, for example 4, and any other value sets 0,
		// the status of a service without a problem.
		its_updates_append(updates, event->objectid, VRL_TRIGGER_VALUE_PROBLEM == event->value ?
				event->priority : 0, event->clock);
	}

	// Without trigger events neither the lock nor the database is touched.
	if (!updates.empty())
	{
		vrl_mutex_lock(&itservices_lock);
		ret = its_flush_updates(updates);
		vrl_mutex_unlock(&itservices_lock);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// Sets the services of the triggers to 0 before unlinking them, so that no ancestor keeps a
// severity from a trigger that can no longer recover.
int DBremove_triggers_from_itservices(const uint64_t *triggerids, int triggerids_num)
{
	const char *__function_name = "DBremove_triggers_from_itservices";
	std::vector<vrl_status_update_t> updates;
	std::vector<uint64_t> ids(triggerids, triggerids + triggerids_num);
	int now = (int)time(nullptr), ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == triggerids_num)
	{
		ret = SUCCEED;
		goto out;
	}

	// A trigger id given twice does no harm: the second update finds the status already at 0 and
	// adds no alarm. All alarms share one time.
	for (int i = 0; i < triggerids_num; i++)
		its_updates_append(updates, triggerids[i], 0, now);

	sort_unique(ids);

	vrl_mutex_lock(&itservices_lock);

	// The order matters, as the flush finds the services by their trigger ids, which the statement
	// below clears. If the flush fails, the links stay. The lock covers both steps, so no other
	// update comes between them.
	if (SUCCEED == (ret = its_flush_updates(updates)))
	{
		char *sql = nullptr;
		size_t sql_alloc = 0, sql_offset = 0;

		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "update services set triggerid=null,showsla=0 where");
		DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, "triggerid", ids.data(), (int)ids.size());

		if (VRL_DB_OK > DBexecute("%s", sql))
			ret = FAIL;

		vrl_free(sql);
	}

	vrl_mutex_unlock(&itservices_lock);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
