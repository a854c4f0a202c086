// History synchronisation: history syncers (and the shutdown) take up to 1000 items with
// waiting values out of the history cache and write the oldest value of each in one
// transaction: item updates, history rows, the value cache, trigger evaluation, trends,
// not-supported triggers and events.  A batch whose transaction was lost with the
// database connection keeps its values and writes them again after the reconnect.
#include "cache/dbcache_local.h"
#include "cache/dbconfig_local.h"
#include "common/daemon.h"
#include "common/selfmon.h"
#include "db/db.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

/******************************************************************************
 * trigger values of a batch                                                  *
 ******************************************************************************/

/* what a trigger looked like in the cache before the batch processed it */
typedef struct
{
	uint64_t triggerid;
	std::string error;
	int lastchange;
	unsigned char value;
	unsigned char state;
}
dc_trigger_snapshot_t;

static std::vector<dc_trigger_snapshot_t> trigger_snapshots;
static std::unordered_set<uint64_t> trigger_snapshot_ids;

void DCtriggers_remember(const vrl_vector_ptr_t *trigger_order)
{
	for (int i = 0; i < trigger_order->values_num; i++)
	{
		const vrl_dc_trigger_t *trigger = (const vrl_dc_trigger_t *)trigger_order->values[i];

		/* the first copy of a batch holds the values from before the batch */
		if (!trigger_snapshot_ids.insert(trigger->triggerid).second)
			continue;

		trigger_snapshots.push_back({trigger->triggerid, VRL_NULL2EMPTY_STR(trigger->error), trigger->lastchange,
				trigger->value, trigger->state});
	}
}

void DCtriggers_batch_end(int committed)
{
	/* the triggers rows were rolled back: so are the cached values */
	if (0 == committed)
	{
		for (const auto &snapshot : trigger_snapshots)
		{
			DCconfig_set_trigger_value(snapshot.triggerid, snapshot.value, snapshot.state, snapshot.error.c_str(),
					&snapshot.lastchange);
		}
	}

	trigger_snapshots.clear();
	trigger_snapshot_ids.clear();
}

/******************************************************************************
 * the history queue                                                          *
 ******************************************************************************/

static void hc_queue_item(vrl_hc_item_t *item)
{
	vrl_binary_heap_elem_t elem = hc_queue_elem(item);

	vrl_binary_heap_insert(&hc_cache->history_queue, &elem);
}

static void hc_pop_items(vrl_vector_ptr_t *history_items)
{
	while (VRL_HC_SYNC_MAX > history_items->values_num && FAIL == vrl_binary_heap_empty(&hc_cache->history_queue))
	{
		const vrl_binary_heap_elem_t *elem = vrl_binary_heap_find_min(&hc_cache->history_queue);

		vrl_vector_ptr_append(history_items, (void *)elem->data);
		vrl_binary_heap_remove_min(&hc_cache->history_queue);
	}
}

/* items whose triggers another syncer holds go back into the queue */
static void hc_push_busy_items(vrl_vector_ptr_t *history_items)
{
	for (int i = 0; i < history_items->values_num; i++)
	{
		vrl_hc_item_t *item = (vrl_hc_item_t *)history_items->values[i];

		if (VRL_HC_ITEM_STATUS_NORMAL == item->status)
			continue;

		item->status = VRL_HC_ITEM_STATUS_NORMAL;
		hc_queue_item(item);
		history_items->values[i] = nullptr;
	}
}

static int hc_queue_get_mintime(void)
{
	if (SUCCEED == vrl_binary_heap_empty(&hc_cache->history_queue))
		return 0;

	return ((const vrl_hc_item_t *)vrl_binary_heap_find_min(&hc_cache->history_queue)->data)->head->ts.sec;
}

/* the head values of the taken items, borrowed without a lock (nobody else touches them) */
static int hc_get_item_values(vrl_dc_history_t *history, const vrl_vector_ptr_t *history_items)
{
	int history_num = 0;

	for (int i = 0; i < history_items->values_num; i++)
	{
		const vrl_hc_item_t *item = (const vrl_hc_item_t *)history_items->values[i];
		const vrl_hc_value_t *value;
		vrl_dc_history_t *h;

		if (nullptr == item)
			continue;

		value = item->head;
		h = &history[history_num++];
		memset(h, 0, sizeof(vrl_dc_history_t));

		h->itemid = item->itemid;
		h->ts = value->ts;
		h->state = value->state;
		h->flags = value->flags;

		if (VRL_ITEM_STATE_NOTSUPPORTED == value->state)
		{
			h->flags |= VRL_DC_FLAG_UNDEF;
			h->value_orig.str = value->value.str;
			continue;
		}

		h->value_type = value->value_type;
		h->lastlogsize = value->lastlogsize;
		h->mtime = value->mtime;

		switch (value->value_type)
		{
			case VRL_VALUE_TYPE_FLOAT:
				h->value_orig.dbl = value->value.dbl;
				break;
			case VRL_VALUE_TYPE_UINT:
				h->value_orig.ui64 = value->value.ui64;
				break;
			case VRL_VALUE_TYPE_STR:
			case VRL_VALUE_TYPE_TEXT:
				h->value_orig.str = value->value.str;
				break;
			case VRL_VALUE_TYPE_LOG:
				if (nullptr != value->value.log)
				{
					h->value_orig.str = value->value.log->value;
					h->value.str = value->value.log->source;
					h->timestamp = value->value.log->timestamp;
					h->severity = value->value.log->severity;
					h->logeventid = value->value.log->logeventid;
				}
				break;
		}
	}

	return history_num;
}

static void hc_free_value(vrl_hc_value_t *value)
{
	if (VRL_ITEM_STATE_NOTSUPPORTED == value->state)
	{
		if (nullptr != value->value.str)
			vrl_mem_free(hc_mem, value->value.str);
	}
	else
	{
		switch (value->value_type)
		{
			case VRL_VALUE_TYPE_STR:
			case VRL_VALUE_TYPE_TEXT:
				if (nullptr != value->value.str)
					vrl_mem_free(hc_mem, value->value.str);
				break;
			case VRL_VALUE_TYPE_LOG:
				if (nullptr != value->value.log)
				{
					if (nullptr != value->value.log->value)
						vrl_mem_free(hc_mem, value->value.log->value);
					if (nullptr != value->value.log->source)
						vrl_mem_free(hc_mem, value->value.log->source);
					vrl_mem_free(hc_mem, value->value.log);
				}
				break;
		}
	}

	vrl_mem_free(hc_mem, value);
}

/* the written head values leave the cache; items with more values go back into the queue */
static void hc_release_items(const vrl_vector_ptr_t *history_items)
{
	for (int i = 0; i < history_items->values_num; i++)
	{
		vrl_hc_item_t *item = (vrl_hc_item_t *)history_items->values[i];
		vrl_hc_value_t *head;

		if (nullptr == item)
			continue;

		head = item->head;
		item->head = head->next;
		hc_free_value(head);

		if (nullptr != item->head)
		{
			hc_queue_item(item);
		}
		else
		{
			uint64_t itemid = item->itemid;

			vrl_hashset_remove(&hc_cache->history_items, &itemid);
		}
	}
}

/*
 * Marks what the batch did with its values on the cached values themselves, so that
 * whoever takes them again knows it: the next batch after a lost one, or the flush at
 * shutdown after this syncer was killed before its commit.  The taken items' heads are
 * the syncer's own until it releases them.
 */
static void hc_keep_flags(const vrl_vector_ptr_t *history_items, const vrl_dc_history_t *history,
		unsigned char flags)
{
	for (int i = 0, j = 0; i < history_items->values_num; i++)
	{
		vrl_hc_item_t *item = (vrl_hc_item_t *)history_items->values[i];

		if (nullptr != item)
			item->head->flags |= (history[j++].flags & flags);
	}
}

/* a batch lost with the connection: its values stay and are taken again */
static void hc_keep_items(const vrl_vector_ptr_t *history_items, const vrl_dc_history_t *history)
{
	hc_keep_flags(history_items, history, VRL_DC_FLAGS_LOCAL);

	for (int i = 0; i < history_items->values_num; i++)
	{
		vrl_hc_item_t *item = (vrl_hc_item_t *)history_items->values[i];

		if (nullptr != item)
			hc_queue_item(item);
	}
}

/******************************************************************************
 * stages of a batch                                                          *
 ******************************************************************************/

static int dc_history_stored(const vrl_dc_history_t *h)
{
	return 0 != h->keep_history && 0 == (h->flags & (VRL_DC_FLAG_NOVALUE | VRL_DC_FLAG_UNDEF));
}

/*
 * The history tables, one per value type, in the order of their inserts: the columns a
 * value fills and how it fills them (the cells typed as the schema types the columns:
 * ids and unsigned values ui64, clock, ns and the log's numbers i32, texts str).  The "id"
 * of text and log rows comes from one reservation of consecutive ids for the whole
 * insert.
 */
#define VRL_HISTORY_COLUMNS_MAX 9

typedef struct
{
	unsigned char value_type;
	const char *table;
	const char *columns[VRL_HISTORY_COLUMNS_MAX + 1];	/* null-terminated */
	int autoincrement;
	void (*fill)(const vrl_dc_history_t *h, vrl_db_value_t *cells);
}
dc_history_table_t;

static void fill_float(const vrl_dc_history_t *h, vrl_db_value_t *cells)
{
	cells[0].ui64 = h->itemid;
	cells[1].i32 = h->ts.sec;
	cells[2].i32 = h->ts.ns;
	cells[3].dbl = h->value.dbl;
}

static void fill_uint(const vrl_dc_history_t *h, vrl_db_value_t *cells)
{
	cells[0].ui64 = h->itemid;
	cells[1].i32 = h->ts.sec;
	cells[2].i32 = h->ts.ns;
	cells[3].ui64 = h->value.ui64;
}

static void fill_str(const vrl_dc_history_t *h, vrl_db_value_t *cells)
{
	cells[0].ui64 = h->itemid;
	cells[1].i32 = h->ts.sec;
	cells[2].i32 = h->ts.ns;
	cells[3].str = (char *)VRL_NULL2EMPTY_STR(h->value_orig.str);
}

static void fill_text(const vrl_dc_history_t *h, vrl_db_value_t *cells)
{
	cells[0].ui64 = 0;
	fill_str(h, cells + 1);
}

static void fill_log(const vrl_dc_history_t *h, vrl_db_value_t *cells)
{
	cells[0].ui64 = 0;
	cells[1].ui64 = h->itemid;
	cells[2].i32 = h->ts.sec;
	cells[3].i32 = h->ts.ns;
	cells[4].i32 = h->timestamp;
	cells[5].str = (char *)VRL_NULL2EMPTY_STR(h->value.str);
	cells[6].i32 = h->severity;
	cells[7].str = (char *)VRL_NULL2EMPTY_STR(h->value_orig.str);
	cells[8].i32 = h->logeventid;
}

static const dc_history_table_t history_tables[] = {
	{VRL_VALUE_TYPE_FLOAT, "history", {"itemid", "clock", "ns", "value", nullptr}, 0, fill_float},
	{VRL_VALUE_TYPE_UINT, "history_uint", {"itemid", "clock", "ns", "value", nullptr}, 0, fill_uint},
	{VRL_VALUE_TYPE_STR, "history_str", {"itemid", "clock", "ns", "value", nullptr}, 0, fill_str},
	{VRL_VALUE_TYPE_TEXT, "history_text", {"id", "itemid", "clock", "ns", "value", nullptr}, 1, fill_text},
	{VRL_VALUE_TYPE_LOG, "history_log", {"id", "itemid", "clock", "ns", "timestamp", "source", "severity", "value",
			"logeventid", nullptr}, 1, fill_log},
};

/* a value that has a row in the table */
static bool dc_history_in_table(const dc_history_table_t *table, const vrl_dc_history_t *h)
{
	return dc_history_stored(h) && table->value_type == h->value_type;
}

/* the batched insert of the stored values of the table's value type, appended to the
 * batch's text of statements */
static void dc_history_insert(const dc_history_table_t *table, const vrl_dc_history_t *history, int history_num,
		size_t *sql_offset)
{
	const vrl_db_table_t *schema;
	const vrl_db_field_t *fields[VRL_HISTORY_COLUMNS_MAX];
	vrl_db_value_t cells[VRL_HISTORY_COLUMNS_MAX];
	const vrl_db_value_t *values[VRL_HISTORY_COLUMNS_MAX];
	vrl_db_insert_t db_insert;
	int columns_num = 0;

	if (nullptr == (schema = DBget_table(table->table)))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	for (; nullptr != table->columns[columns_num]; columns_num++)
	{
		if (nullptr == (fields[columns_num] = DBget_field(schema, table->columns[columns_num])))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		values[columns_num] = &cells[columns_num];
	}

	vrl_db_insert_prepare_dyn(&db_insert, schema, fields, columns_num);

	for (int i = 0; i < history_num; i++)
	{
		const vrl_dc_history_t *h = &history[i];

		if (!dc_history_in_table(table, h))
			continue;

		table->fill(h, cells);
		vrl_db_insert_add_values_dyn(&db_insert, values, columns_num);
	}

	if (0 != table->autoincrement)
	{
		/* the id reservation runs on its own: the statements before it go first */
		if (VRL_DB_SQL_REST_MIN < *sql_offset)
			DBexecute("%s", hc_sql);

		*sql_offset = 0;
		*hc_sql = '\0';
		vrl_db_insert_autoincrement(&db_insert, "id");
	}

	vrl_db_insert_append(&db_insert, &hc_sql, &hc_sql_alloc, sql_offset);
	vrl_db_insert_clean(&db_insert);
}

/* sql_offset: the length of the batch's statements waiting in hc_sql, which the inserts
 * follow; answers the length of the whole text */
static size_t dc_history_build(const vrl_dc_history_t *history, int history_num, size_t sql_offset)
{
	int counts[VRL_VALUE_TYPE_MAX] = {0};

	for (int i = 0; i < history_num; i++)
	{
		if (dc_history_stored(&history[i]) && VRL_VALUE_TYPE_MAX > history[i].value_type)
			counts[history[i].value_type]++;
	}

	/*
	 * Every syncer writes the same tables: when all of them insert into one table at a time
	 * they wait for each other in the database.  Odd and even syncers go through the tables
	 * in opposite orders, so that they mostly meet in different tables.
	 */
	const size_t tables_num = sizeof(history_tables) / sizeof(history_tables[0]);

	for (size_t n = 0; n < tables_num; n++)
	{
		const dc_history_table_t &table = history_tables[0 != (process_num & 1) ? tables_num - 1 - n : n];

		if (0 != counts[table.value_type])
			dc_history_insert(&table, history, history_num, &sql_offset);
	}

	return sql_offset;
}

/* sql_offset: the length of the batch's statements waiting in hc_sql, sent in the same
 * round trip as the inserts */
static void DCmass_add_history(const vrl_dc_history_t *history, int history_num, size_t sql_offset)
{
	const char *__function_name = "DCmass_add_history";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* the value cache and the triggers are worked on while the database runs the text */
	if (VRL_DB_SQL_REST_MIN < (sql_offset = dc_history_build(history, history_num, sql_offset)))
		DBexecute_send(hc_sql);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the value-cache form of a stored value; log points to the caller's record */
static int dc_history_vc_value(const vrl_dc_history_t *h, vrl_history_value_t *value, vrl_log_value_t *log)
{
	switch (h->value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
		case VRL_VALUE_TYPE_UINT:
			*value = h->value;
			break;
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			value->str = (char *)VRL_NULL2EMPTY_STR(h->value_orig.str);
			break;
		case VRL_VALUE_TYPE_LOG:
			log->timestamp = h->timestamp;
			log->logeventid = h->logeventid;
			log->severity = h->severity;
			log->source = h->value.str;
			log->value = (char *)VRL_NULL2EMPTY_STR(h->value_orig.str);
			value->log = log;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			return FAIL;
	}

	return SUCCEED;
}

static void DCmass_update_value_cache(vrl_dc_history_t *history, int history_num)
{
	int stored = 0;

	for (int i = 0; i < history_num; i++)
	{
		if (dc_history_stored(&history[i]) && 0 == (history[i].flags & VRL_DC_FLAG_LOCAL_VC))
			stored++;
	}

	if (0 == stored)
		return;

	vrl_vc_lock();

	for (int i = 0; i < history_num; i++)
	{
		vrl_dc_history_t *h = &history[i];
		vrl_history_value_t value;
		vrl_log_value_t log;

		/* an earlier attempt of a lost batch added it already */
		if (!dc_history_stored(h) || 0 != (h->flags & VRL_DC_FLAG_LOCAL_VC))
			continue;

		if (SUCCEED != dc_history_vc_value(h, &value, &log))
			continue;

		/* mostly an item nobody asked for; a request may cache it before the commit */
		if (SUCCEED != vrl_vc_add_value(h->itemid, h->value_type, &h->ts, &value))
			h->flags |= VRL_DC_FLAG_LOCAL_VC_RETRY;

		h->flags |= VRL_DC_FLAG_LOCAL_VC;
	}

	vrl_vc_unlock();
}

/*
 * After the commit: the values the value cache did not take go to the items that a
 * request cached meanwhile.  Such a request read the database before the commit, without
 * these rows, and its item would otherwise lack them until it leaves the cache.
 */
static void DCmass_update_value_cache_committed(vrl_dc_history_t *history, int history_num)
{
	int retry = 0;

	for (int i = 0; i < history_num; i++)
	{
		if (0 != (history[i].flags & VRL_DC_FLAG_LOCAL_VC_RETRY))
			retry++;
	}

	if (0 == retry)
		return;

	vrl_vc_lock();

	for (int i = 0; i < history_num; i++)
	{
		vrl_dc_history_t *h = &history[i];
		vrl_history_value_t value;
		vrl_log_value_t log;

		if (0 == (h->flags & VRL_DC_FLAG_LOCAL_VC_RETRY))
			continue;

		if (SUCCEED == dc_history_vc_value(h, &value, &log))
			vrl_vc_add_committed_value(h->itemid, h->value_type, &h->ts, &value);
	}

	vrl_vc_unlock();
}

/* locked_num: the triggers locked for the batch; none locked, none to evaluate (a trigger
 * that appeared meanwhile waits for the item's next value) */
static void DCmass_update_triggers(const vrl_dc_history_t *history, int history_num, int locked_num)
{
	const char *__function_name = "DCmass_update_triggers";
	std::vector<uint64_t> itemids;
	std::vector<vrl_timespec_t> timespecs;
	vrl_hashset_t trigger_info;
	vrl_vector_ptr_t trigger_order;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == locked_num)
		goto out;

	itemids.reserve((size_t)history_num);
	timespecs.reserve((size_t)history_num);

	for (int i = 0; i < history_num; i++)
	{
		const vrl_dc_history_t *h = &history[i];

		if (0 != (h->flags & (VRL_DC_FLAG_NOVALUE | VRL_DC_FLAG_UNDEF)))
			continue;

		itemids.push_back(h->itemid);
		timespecs.push_back(h->ts);
	}

	if (itemids.empty())
		goto out;

	vrl_hashset_create(&trigger_info, std::max((size_t)100, 2 * itemids.size()), vrl_default_uint64_hash_func,
			vrl_default_uint64_compare_func);
	vrl_vector_ptr_create(&trigger_order);
	vrl_vector_ptr_reserve(&trigger_order, itemids.size());

	DCconfig_get_triggers_by_itemids(&trigger_info, &trigger_order, itemids.data(), timespecs.data(), nullptr,
			(int)itemids.size());

	if (0 != trigger_order.values_num)
	{
		if (nullptr != dc_history_hooks.evaluate_expressions)
			dc_history_hooks.evaluate_expressions(&trigger_order);

		DCtriggers_remember(&trigger_order);

		if (nullptr != dc_history_hooks.process_triggers)
			dc_history_hooks.process_triggers(&trigger_order);

		DCfree_triggers(&trigger_order);
	}

	vrl_hashset_destroy(&trigger_info);
	vrl_vector_ptr_destroy(&trigger_order);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * the transaction of a batch                                                 *
 ******************************************************************************/

/* a session variable that lives as long as the connection the batch runs on */
#define VRL_BATCH_MARK "@vrl_history_batch"

unsigned long DCbatch_begin(void)
{
	DBbegin_with("set " VRL_BATCH_MARK "=1");

	return vrl_db_connection_id();
}

/*
 * Whether the database holds the history rows of a batch whose commit was sent and whose
 * answer went with the connection.  The commit wrote all of them or none, so the batch
 * counts as written only when every stored value has its row (item, clock and
 * nanoseconds: an item has at most one value in a batch).  An earlier value of the item
 * may carry the same time stamp, so an unsigned value is matched by its value too (the
 * other types are stored rounded or cut, which a comparison would miss).  The locking
 * read waits for a transaction of the old session that the server has not ended yet.  A
 * batch that stored no row leaves nothing to look for and counts as not written.
 */
static int dc_batch_found(const vrl_dc_history_t *history, int history_num)
{
	int tables_found = 0;

	for (const dc_history_table_t &table : history_tables)
	{
		std::string sql;
		char buffer[192];
		int expected = 0, found = -1;

		for (int i = 0; i < history_num; i++)
		{
			const vrl_dc_history_t *h = &history[i];

			if (!dc_history_in_table(&table, h))
				continue;

			if (VRL_VALUE_TYPE_UINT == h->value_type)
			{
				vrl_snprintf(buffer, sizeof(buffer), "%s(itemid=" VRL_FS_UI64 " and clock=%d and ns=%d and"
						" value=" VRL_FS_UI64 ")", 0 == expected ? "" : " or ", h->itemid, h->ts.sec,
						h->ts.ns, h->value.ui64);
			}
			else
			{
				vrl_snprintf(buffer, sizeof(buffer), "%s(itemid=" VRL_FS_UI64 " and clock=%d and ns=%d)",
						0 == expected ? "" : " or ", h->itemid, h->ts.sec, h->ts.ns);
			}

			sql += buffer;
			expected++;
		}

		if (0 == expected)
			continue;

		vrl_db_result_t result = DBselect("select count(distinct itemid,clock,ns) from %s where %s lock in share mode",
				table.table, sql.c_str());
		vrl_db_row_t row;

		if (nullptr != (row = DBfetch(result)))
			found = atoi(row[0]);

		DBfree_result(result);

		if (found != expected)
			return FAIL;

		tables_found++;
	}

	return 0 != tables_found ? SUCCEED : FAIL;
}

/*
 * Ends the batch's transaction and tells what became of it.  A reconnection inside a
 * transaction fails it (and a commit that met a dead connection becomes a rollback on
 * the new one): the batch is then "lost" and its values are written again.  A failure
 * on the same connection is a plain failure, and so is a commit the server refused.  The
 * connection id tells the two apart; a server restarted in between may hand out the same
 * id, so for a failed transaction the session variable set at its start decides in the
 * end.  A transaction that had not failed can only change connection in its commit, which
 * then went unanswered, or whose answer does not say that nothing was written (an error
 * during the commit, as a cluster's replication provider gives when its node leaves the
 * primary component): it may have gone through, and the batch's rows decide.  A failure
 * or refused commit that wrote nothing and may pass on another try (a deadlock or a
 * certification conflict, a lock wait time-out, a full table) is refused for now.
 */
static int dc_batch_commit(unsigned long connection_id, const vrl_dc_history_t *history, int history_num,
		const char *next_statements, int *next_begun)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int outcome;

	if (SUCCEED == DBtxn_status())
	{
		int rc;

		/* the next batch's statements travel with the commit and run once it went through */
		if (nullptr != next_statements)
			rc = DBcommit_begin_send(next_statements, next_begun);
		else
			rc = DBcommit();

		if (SUCCEED != DBcommit_unanswered())
		{
			if (VRL_DB_OK <= rc)
				return VRL_BATCH_COMMITTED;

			/* a commit the server refused wrote nothing */
			return SUCCEED == DBtxn_retry() ? VRL_BATCH_REFUSED_FOR_NOW : VRL_BATCH_FAILED;
		}

		bool answered = (2 == vrl_db_commit_unanswered());

		/* a batch of values that store no history row may still have written trends */
		if (SUCCEED != dc_batch_found(history, history_num) && SUCCEED != DCtrends_found())
			return answered ? VRL_BATCH_UNCLEAR : VRL_BATCH_LOST;

		const char *what = (0 != history_num ? "history values" : "trend hours");
		int num = (0 != history_num ? history_num : DCtrends_written_num());

		if (answered)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "the database answered the commit of %d %s with an error, yet has"
					" them", num, what);
		}
		else
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "the database connection was lost while committing %d %s: the"
					" database has them", num, what);
		}

		return VRL_BATCH_COMMITTED;
	}

	DBcommit();

	if (connection_id != vrl_db_connection_id())
		return VRL_BATCH_LOST;

	result = DBselect("select " VRL_BATCH_MARK);

	if (nullptr == (row = DBfetch(result)) || SUCCEED == DBis_null(row[0]))
		outcome = VRL_BATCH_LOST;
	else if (SUCCEED == DBtxn_retry())
		outcome = VRL_BATCH_REFUSED_FOR_NOW;
	else
		outcome = VRL_BATCH_FAILED;

	DBfree_result(result);

	return outcome;
}

/*
 * The stop signals held back while this process holds what only it can write: a batch's
 * values from the trends until the cache lets go of them, and the hours a lost batch
 * closed until they are written, which may be a later pass.  Held across passes, so the
 * guard lives as long as the process.
 */
struct dc_stop_guard_t
{
	sigset_t orig_mask;
	bool blocked = false;

	void block()
	{
		if (!blocked)
			vrl_block_shutdown_signals(&orig_mask);

		blocked = true;
	}

	/* a stop asked for meanwhile is acted on here, unless hours still wait */
	void release()
	{
		if (blocked && 0 == DCtrends_pending())
		{
			blocked = false;
			sigprocmask(SIG_SETMASK, &orig_mask, nullptr);
		}
	}
};

static dc_stop_guard_t stop_guard;

int DCbatch_commit(unsigned long connection_id, const vrl_dc_history_t *history, int history_num)
{
	return dc_batch_commit(connection_id, history, history_num, nullptr, nullptr);
}

/* aggregates of a lost batch waiting while no values come: written on their own */
static void dc_flush_pending_trends(void)
{
	unsigned long connection_id;
	int outcome;

	if (0 == DCtrends_pending())
		return;

	/* they are only in this process until they are written */
	stop_guard.block();
	connection_id = DCbatch_begin();
	DCmass_update_trends(nullptr, 0);
	outcome = DCbatch_commit(connection_id, nullptr, 0);
	DCtrends_batch_end(outcome);

	/* refused for now, or unclear and not written: the next try comes after a pause */
	if (VRL_BATCH_REFUSED_FOR_NOW == outcome || VRL_BATCH_UNCLEAR == outcome)
		sleep(VRL_BATCH_RETRY_PAUSE);

	stop_guard.release();
}

/******************************************************************************
 * synchronisation                                                            *
 ******************************************************************************/

/* a full synchronisation after syncers were killed: items they held go back into the queue */
static void hc_rebuild_queue(void)
{
	vrl_hashset_iter_t iter;
	vrl_hc_item_t *item;

	if (hc_cache->history_queue.elems_num == hc_cache->history_items.num_data)
		return;

	for (int i = 0; i < hc_cache->history_queue.elems_num; i++)
		((vrl_hc_item_t *)hc_cache->history_queue.elems[i].data)->status = VRL_HC_ITEM_STATUS_QUEUED;

	vrl_hashset_iter_reset(&hc_cache->history_items, &iter);

	while (nullptr != (item = (vrl_hc_item_t *)vrl_hashset_iter_next(&iter)))
	{
		if (VRL_HC_ITEM_STATUS_QUEUED != item->status)
			hc_queue_item(item);

		item->status = VRL_HC_ITEM_STATUS_NORMAL;
	}
}

/*
 * One batch of a synchronisation step: the taken history items, the triggers locked for
 * them and their head values.  While the database writes one batch the syncer takes the
 * next one, and when every value of it is a number it also builds its statements then:
 * numbers need no identifier reservation, and their statements are short enough to wait
 * for the batch's own transaction in one text.
 */
typedef struct
{
	vrl_vector_ptr_t items;
	vrl_vector_uint64_t triggerids;
	vrl_dc_history_t *history;
	int history_num;
	int state;
	unsigned long connection_id; /* of the transaction begun early (VRL_SYNC_BATCH_SENT) */
	bool send_down;              /* its text met a database that is gone */
}
dc_sync_batch_t;

#define VRL_SYNC_BATCH_EMPTY 0
#define VRL_SYNC_BATCH_TAKEN 1
#define VRL_SYNC_BATCH_BUILT 2
/* begun and its statements sent, right after the commit of the batch before it */
#define VRL_SYNC_BATCH_SENT 3

/* the statements of a batch built ahead, sent once its transaction has begun */
static std::string built_sql;

/* takes the batch's items (unless they were popped already), locks their triggers and
 * reads their head values; FAIL when there is nothing to write */
static int dc_sync_batch_take(dc_sync_batch_t *batch)
{
	int processable;

	vrl_vector_uint64_clear(&batch->triggerids);

	if (0 == batch->items.values_num)
	{
		LOCK_CACHE_HISTORY;
		hc_pop_items(&batch->items);
		UNLOCK_CACHE_HISTORY;
	}

	if (0 == batch->items.values_num)
		return FAIL;

	/*
	 * The taken items are this syncer's alone until it gives them back, so their
	 * triggers are locked without the history cache: the trappers and the other
	 * syncers do not wait for the configuration cache through it.  Items whose
	 * triggers another syncer (or this syncer's batch being written) holds go back
	 * into the queue.
	 */
	processable = DCconfig_lock_triggers_by_history_items(&batch->items, &batch->triggerids);

	if (processable < batch->items.values_num)
	{
		LOCK_CACHE_HISTORY;
		hc_push_busy_items(&batch->items);
		UNLOCK_CACHE_HISTORY;
	}

	if (0 == processable)
	{
		vrl_vector_ptr_clear(&batch->items);
		return FAIL;
	}

	batch->history_num = hc_get_item_values(batch->history, &batch->items);
	batch->state = VRL_SYNC_BATCH_TAKEN;

	return SUCCEED;
}

/* numbers in a normal state only: their item updates and inserts touch no table but their
 * own, and their text stays far below what one statement may hold */
static bool dc_sync_batch_buildable(const dc_sync_batch_t *batch)
{
	for (int i = 0; i < batch->history_num; i++)
	{
		const vrl_dc_history_t *h = &batch->history[i];

		if (VRL_ITEM_STATE_NORMAL != h->state || 0 != (h->flags & (VRL_DC_FLAG_META | VRL_DC_FLAG_NOVALUE)))
			return false;

		if (VRL_VALUE_TYPE_FLOAT != h->value_type && VRL_VALUE_TYPE_UINT != h->value_type)
			return false;
	}

	return true;
}

/* the item updates and inserts of the next batch, made while the current one is written
 * when its values allow it */
static void dc_sync_batch_build(dc_sync_batch_t *batch)
{
	size_t sql_offset;
	int ret;

	if (!dc_sync_batch_buildable(batch))
		return;

	/* the current batch's transaction is open: nothing of the next one may run in it */
	DBhold_overflowed_sql(1);

	if (SUCCEED == (ret = DCmass_update_items_ahead(batch->history, batch->history_num, &sql_offset)))
		sql_offset = dc_history_build(batch->history, batch->history_num, sql_offset);

	DBhold_overflowed_sql(0);

	if (SUCCEED != ret)
		return;

	if (VRL_DB_SQL_REST_MIN < sql_offset)
		built_sql.assign(hc_sql, sql_offset);
	else
		built_sql.clear();

	batch->state = VRL_SYNC_BATCH_BUILT;
}

/*
 * A batch built ahead begins and goes to the database as soon as the batch before it is
 * committed: the database writes it while the syncer does the bookkeeping of the other.
 * Its statements normally travel in the text of that commit (dc_batch_commit()); this
 * sends them when they could not, after a commit whose answer went with the connection.
 * It runs while the shutdown signals are held, so it makes one attempt and never waits
 * for a database that is down: a begin that fails leaves the batch to begin as usual, and
 * a text that could not be sent leaves a failed transaction to reconnect outside that
 * time, which its commit then finds lost.
 */
static void dc_sync_batch_send(dc_sync_batch_t *batch)
{
	if (VRL_SYNC_BATCH_BUILT != batch->state || SUCCEED == DBtxn_ongoing())
		return;

	if (VRL_DB_OK > vrl_db_begin_with("set " VRL_BATCH_MARK "=1") && SUCCEED != DBtxn_ongoing())
		return;

	batch->connection_id = vrl_db_connection_id();

	batch->send_down = (!built_sql.empty() && VRL_DB_DOWN == vrl_db_send(built_sql.c_str()));
	batch->state = VRL_SYNC_BATCH_SENT;
}

int DCsync_history(int sync_type, int *total_num)
{
	const char *__function_name = "DCsync_history";
	static vrl_dc_history_t *history_buffers[2] = {nullptr, nullptr};
	dc_sync_batch_t batches[2];
	int next_sync = 0, reserve, current = 0;
	int sync_start, last_progress;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() history_num:%d", __function_name, hc_cache->history_num);

	*total_num = 0;

	if (VRL_SYNC_FULL == sync_type)
	{
		/* locks left behind by syncers that were killed */
		DCconfig_unlock_all_triggers();

		LOCK_CACHE_HISTORY;
		hc_rebuild_queue();
		UNLOCK_CACHE_HISTORY;

		vorlan_log(VRL_LOG_LEVEL_WARNING, "syncing history data...");
	}

	dc_flush_pending_trends();

	if (0 == hc_cache->history_num)
	{
		if (VRL_SYNC_FULL == sync_type)
			vorlan_log(VRL_LOG_LEVEL_WARNING, "syncing history data done");

		return 0;
	}

	sync_start = last_progress = vrl_hc_time();

	reserve = std::min(hc_cache->history_num, VRL_HC_SYNC_MAX) + 32;

	for (int n = 0; n < 2; n++)
	{
		if (nullptr == history_buffers[n])
		{
			history_buffers[n] = (vrl_dc_history_t *)vrl_malloc(nullptr,
					VRL_HC_SYNC_MAX * sizeof(vrl_dc_history_t));
		}

		batches[n].history = history_buffers[n];
		batches[n].history_num = 0;
		batches[n].state = VRL_SYNC_BATCH_EMPTY;
		batches[n].send_down = false;
		vrl_vector_ptr_create(&batches[n].items);
		vrl_vector_ptr_reserve(&batches[n].items, (size_t)reserve);
		vrl_vector_uint64_create(&batches[n].triggerids);
		vrl_vector_uint64_reserve(&batches[n].triggerids, (size_t)reserve);
	}

	/* a partial synchronisation starts no batch after a minute */
	auto may_start = [&]() { return VRL_SYNC_FULL == sync_type || vrl_hc_time() - sync_start <= SEC_PER_MIN; };

	do
	{
		dc_sync_batch_t *batch = &batches[current], *next = &batches[current ^ 1];
		vrl_dc_history_t *history = batch->history;
		unsigned long connection_id;
		int outcome, history_num;

		/* after the first batch the next one was taken while the last was written, or popped
		 * when it was released */
		if (VRL_SYNC_BATCH_EMPTY == batch->state && SUCCEED != dc_sync_batch_take(batch))
			break;

		history_num = batch->history_num;

		/*
		 * The steps of the batch do not look at what their statements answer: a statement
		 * that fails marks the transaction failed (DBtxn_status()), every later one is
		 * then not sent, and dc_batch_commit() decides from that mark what became of the
		 * whole batch.  So a DBexecute() result ignored below is not a lost error.
		 */
		if (VRL_SYNC_BATCH_SENT == batch->state)
		{
			connection_id = batch->connection_id;

			/* the transaction goes on, failed, on a new connection */
			if (batch->send_down)
				DBreconnect();

			DCmass_update_items_begin();
		}
		else if (VRL_SYNC_BATCH_BUILT == batch->state)
		{
			connection_id = DCbatch_begin();

			if (!built_sql.empty())
				DBexecute_send(built_sql.c_str());

			DCmass_update_items_begin();
		}
		else
		{
			connection_id = DCbatch_begin();
			DCmass_add_history(history, history_num, DCmass_update_items(history, history_num));
		}

		/* the next batch is taken, and built when it can be, while the database writes;
		 * not when the rest is held by other syncers (below) */
		if (history_num * 100 / batch->items.values_num >= 10 && may_start() &&
				SUCCEED == dc_sync_batch_take(next))
		{
			dc_sync_batch_build(next);
		}

		DCmass_update_value_cache(history, history_num);
		DCmass_update_triggers(history, history_num, batch->triggerids.values_num);

		/*
		 * From the trends until the cache has let go of the batch's values the process must
		 * not end: the trend cache holds the values before the item's values say so, the
		 * hours they closed are only in this process until they are written, and after the
		 * commit a syncer stopped leaves written values in the cache, which the flush at
		 * shutdown would write a second time.  A stop asked for meanwhile is acted on once
		 * the values are released and no hour of a lost batch waits here; the flush waits
		 * for such syncers.
		 */
		stop_guard.block();

		DCmass_update_trends(history, history_num);
		/* the trend cache holds them now, whatever becomes of this process */
		hc_keep_flags(&batch->items, history, VRL_DC_FLAG_LOCAL_TRENDS);
		DCflush_nextchecks();

		if (nullptr != dc_history_hooks.process_events)
			dc_history_hooks.process_events();

		LOCK_CACHE_HISTORY;
		hc_cache->committing++;
		UNLOCK_CACHE_HISTORY;

		if (VRL_SYNC_BATCH_BUILT == next->state)
		{
			std::string statements("set " VRL_BATCH_MARK "=1;");
			int begun = 0;

			statements.append(built_sql);
			outcome = dc_batch_commit(connection_id, history, history_num, statements.c_str(), &begun);

			if (0 != begun)
			{
				next->connection_id = vrl_db_connection_id();
				next->send_down = false;
				next->state = VRL_SYNC_BATCH_SENT;
			}
		}
		else
			outcome = DCbatch_commit(connection_id, history, history_num);

		/* kept as a lost batch is; one refused for now is tried again after a pause, below */
		int kept_as = outcome;
		bool refused_for_now = (VRL_BATCH_REFUSED_FOR_NOW == outcome);

		if (VRL_BATCH_REFUSED_FOR_NOW == outcome || VRL_BATCH_UNCLEAR == outcome)
			outcome = VRL_BATCH_LOST;

		if (VRL_BATCH_COMMITTED == outcome)
			dc_sync_batch_send(next);

		if (VRL_BATCH_COMMITTED == outcome)
			DCmass_update_value_cache_committed(history, history_num);

		DCapply_item_updates(VRL_BATCH_COMMITTED == outcome);
		DCtriggers_batch_end(VRL_BATCH_COMMITTED == outcome);
		DCtrends_batch_end(outcome);
		DCconfig_unlock_triggers(&batch->triggerids);

		if (VRL_BATCH_UNCLEAR == kept_as)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "the database answered the commit of %d history values with an"
					" error and does not have them: they stay in the history cache and are written again",
					history_num);
		}
		else if (refused_for_now)
		{
			const char *error;
			unsigned int error_code = vrl_db_last_error(&error);

			vorlan_log(VRL_LOG_LEVEL_WARNING, "the database refused %d history values for now ([%u] %s): they"
					" stay in the history cache and are written again", history_num, error_code, error);
		}
		else if (VRL_BATCH_LOST == outcome)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "the database connection was lost while writing %d history"
					" values: they stay in the history cache and are written again", history_num);
		}
		else if (VRL_BATCH_FAILED == outcome)
		{
			for (int i = 0; i < history_num; i++)
			{
				vorlan_log(VRL_LOG_LEVEL_ERR, "value of itemid [" VRL_FS_UI64 "] at %d.%09d was not written:"
						" the database transaction failed", history[i].itemid, history[i].ts.sec,
						history[i].ts.ns);
			}
		}

		LOCK_CACHE_HISTORY;

		if (VRL_BATCH_LOST == outcome)
		{
			hc_keep_items(&batch->items, history);
		}
		else
		{
			hc_release_items(&batch->items);
			hc_cache->history_num -= history_num;
		}

		next_sync = hc_queue_get_mintime();
		hc_cache->committing--;

		/* the rest is held by other syncers */
		if (history_num * 100 / batch->items.values_num < 10)
			next_sync = 0;

		vrl_vector_ptr_clear(&batch->items);
		batch->state = VRL_SYNC_BATCH_EMPTY;

		/* a batch taken already is written whatever the queue holds now; otherwise the next
		 * one is popped under the same lock */
		if (VRL_SYNC_BATCH_EMPTY == next->state && 0 != next_sync && may_start())
			hc_pop_items(&next->items);

		UNLOCK_CACHE_HISTORY;

		stop_guard.release();

		/* the same values would meet the same answer at once */
		if (refused_for_now || VRL_BATCH_UNCLEAR == kept_as)
			sleep(VRL_BATCH_RETRY_PAUSE);

		if (VRL_BATCH_COMMITTED == outcome)
			*total_num += history_num;

		for (int i = 0; i < history_num; i++)
		{
			if (0 != history[i].value_orig_owned)
				vrl_free(history[i].value_orig.str);
		}

		if (VRL_SYNC_FULL == sync_type && vrl_hc_time() - last_progress >= 10)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "syncing history data... " VRL_FS_DBL "%%",
					(double)*total_num / (*total_num + hc_cache->history_num) * 100);
			last_progress = vrl_hc_time();
		}

		current ^= 1;
	}
	while (0 != batches[current].items.values_num);

	/* hours of a lost batch that no batch of this pass took keep the stop held until the
	 * next pass writes them */
	stop_guard.release();

	for (int n = 0; n < 2; n++)
	{
		vrl_vector_ptr_destroy(&batches[n].items);
		vrl_vector_uint64_destroy(&batches[n].triggerids);
	}

	if (VRL_SYNC_FULL == sync_type)
		vorlan_log(VRL_LOG_LEVEL_WARNING, "syncing history data done");

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return next_sync;
}
