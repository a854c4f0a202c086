// Item updates of a history synchronisation batch: the value to store of numeric items
// (speed per second, simple change, custom multiplier, the range of the float column),
// log positions, item states and errors with their internal events, host inventory
// fields linked to items, and the not-supported items whose triggers become unknown in
// the same batch.  Called by DCsync_history inside the batch's transaction, or before it
// while the previous batch is written, for a batch that needs nothing of the database.
#include "cache/dbcache_local.h"
#include "cache/dbconfig_local.h"
#include "db/db.h"
#include "common/values.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#define VRL_INVENTORY_VALUE_LEN 65536

/* previous values of delta items and stored states: applied once the batch is committed */
typedef struct
{
	uint64_t itemid;
	unsigned char state;
	std::string error;
}
dc_item_state_t;

/* the internal event of an item state change and the not-supported item of a batch built
 * ahead: they belong to its own transaction, so they wait for it */
typedef struct
{
	unsigned char object;
	uint64_t itemid;
	vrl_timespec_t ts;
	int state;
}
dc_state_event_t;

typedef struct
{
	uint64_t itemid;
	vrl_timespec_t ts;
	std::string error;
}
dc_nextcheck_t;

/* What the item updates of one batch keep until the batch ends: the item copies, in item
 * id order and reused (a copy with its host is large), which serve the batch's trigger
 * functions too; the previous values of its delta items and the states to store; for a
 * batch built ahead, its events and not-supported items until its transaction begins. */
typedef struct
{
	vrl_dc_item_t *items;
	int *errcodes;
	int items_alloc;
	std::vector<uint64_t> itemids;
	vrl_hashset_t delta_items;
	bool delta_items_created;
	std::vector<dc_item_state_t> item_states;
	std::vector<dc_state_event_t> events;
	std::vector<dc_nextcheck_t> nextchecks;
}
dc_batch_items_t;

/*
 * A syncer builds its next batch while the database writes the current one, so the item
 * updates of two batches can be alive at once.  They are applied in the order they were
 * made: the oldest one not applied yet is the batch whose triggers are worked on.
 */
static dc_batch_items_t batch_slots[2];
static int slot_apply = 0, slots_pending = 0;

static void dc_clean_batch_items(dc_batch_items_t *b)
{
	if (b->itemids.empty())
		return;

	DCconfig_clean_items(b->items, b->errcodes, b->itemids.size());
	b->itemids.clear();
}

const vrl_dc_item_t *DCget_batch_item(uint64_t itemid)
{
	const dc_batch_items_t *b = &batch_slots[slot_apply];
	auto it = std::lower_bound(b->itemids.begin(), b->itemids.end(), itemid);

	if (b->itemids.end() == it || *it != itemid)
		return nullptr;

	size_t i = (size_t)(it - b->itemids.begin());

	return SUCCEED == b->errcodes[i] ? &b->items[i] : nullptr;
}

/* the not-supported items of the batch, sorted by item id */
typedef struct
{
	uint64_t itemid;
	vrl_timespec_t ts;
	char *error;
}
vrl_nextcheck_t;

static vrl_nextcheck_t *nextchecks = nullptr;
static int nextcheck_num = 0, nextcheck_alloc = 0;

/* one host inventory update */
typedef struct
{
	uint64_t hostid;
	const char *field_name;
	char *value;
}
vrl_inventory_value_t;

static int timespec_earlier(const vrl_timespec_t *ts1, const vrl_timespec_t *ts2)
{
	return ts1->sec < ts2->sec || (ts1->sec == ts2->sec && ts1->ns < ts2->ns);
}

double multiply_item_value_float(const vrl_dc_item_t *item, double value)
{
	double value_double = value * strtod(item->formula, nullptr);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "multiply_item_value_float() " VRL_FS_DBL ",%s " VRL_FS_DBL, value,
			item->formula, value_double);

	return value_double;
}

/* a double truncated to 64 bits as an unsigned number (negative results wrap) */
static uint64_t double_to_uint64(double value)
{
	if (value >= 9223372036854775808.0)
		return value < 18446744073709551616.0 ? (uint64_t)value : VRL_MAX_UINT64;

	if (value > -9223372036854775808.0)
		return (uint64_t)(int64_t)value;

	return 0;
}

uint64_t multiply_item_value_uint64(const vrl_dc_item_t *item, uint64_t value)
{
	uint64_t factor, value_uint64;

	if (SUCCEED == is_uint64(item->formula, &factor))
		value_uint64 = value * factor;
	else
		value_uint64 = double_to_uint64((double)value * strtod(item->formula, nullptr));

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "multiply_item_value_uint64() " VRL_FS_UI64 ",%s " VRL_FS_UI64, value,
			item->formula, value_uint64);

	return value_uint64;
}

/* the seconds between two time stamps, with their nanoseconds */
static double timespec_diff(const vrl_timespec_t *from, const vrl_timespec_t *to)
{
	return (double)(to->sec - from->sec) + (double)(to->ns - from->ns) / VRL_NS_PER_SEC;
}

static void dc_history_set_notsupported(const vrl_dc_item_t *item, vrl_dc_history_t *h, double value)
{
	unsigned char state = VRL_ITEM_STATE_NOTSUPPORTED;
	int errcode = SUCCEED;

	h->flags |= VRL_DC_FLAG_UNDEF;
	h->state = VRL_ITEM_STATE_NOTSUPPORTED;
	h->value_orig.str = vrl_dsprintf(nullptr, "Type of received value [" VRL_FS_DBL "] is not suitable for value"
			" type [%s]", value, vrl_item_value_type_string(item->value_type));
	h->value_orig_owned = 1;

	DCrequeue_items(&item->itemid, &state, &h->ts.sec, nullptr, nullptr, &errcode, 1);
}

void DCcalculate_item_value(const vrl_dc_item_t *item, vrl_dc_history_t *h, const vrl_delta_item_t *deltaitem)
{
	bool have_previous = (nullptr != deltaitem && 0 != deltaitem->ts.sec);

	if (VRL_VALUE_TYPE_FLOAT == item->value_type)
	{
		double orig = h->value_orig.dbl;

		switch (item->delta)
		{
			case ITEM_STORE_AS_IS:
				h->value.dbl = orig;
				break;
			case ITEM_STORE_SPEED_PER_SECOND:
				if (!have_previous || orig < deltaitem->value.dbl || !timespec_earlier(&deltaitem->ts, &h->ts))
				{
					h->flags |= VRL_DC_FLAG_UNDEF;
					return;
				}

				h->value.dbl = (orig - deltaitem->value.dbl) / timespec_diff(&deltaitem->ts, &h->ts);
				break;
			case ITEM_STORE_SIMPLE_CHANGE:
				if (!have_previous || orig < deltaitem->value.dbl)
				{
					h->flags |= VRL_DC_FLAG_UNDEF;
					return;
				}

				h->value.dbl = orig - deltaitem->value.dbl;
				break;
			default:
				h->value.dbl = 0;
				return;
		}

		if (ITEM_MULTIPLIER_USE == item->multiplier)
			h->value.dbl = multiply_item_value_float(item, h->value.dbl);

		/* the column's range; infinities and NaN are no values of it either */
		if (0 == std::isfinite(h->value.dbl) || -1e12 >= h->value.dbl || 1e12 <= h->value.dbl)
			dc_history_set_notsupported(item, h, h->value.dbl);

		return;
	}

	uint64_t orig = h->value_orig.ui64;

	switch (item->delta)
	{
		case ITEM_STORE_AS_IS:
			h->value.ui64 = orig;
			break;
		case ITEM_STORE_SPEED_PER_SECOND:
		{
			double speed;

			if (!have_previous || orig < deltaitem->value.ui64 || !timespec_earlier(&deltaitem->ts, &h->ts))
			{
				h->flags |= VRL_DC_FLAG_UNDEF;
				return;
			}

			speed = (double)(orig - deltaitem->value.ui64) / timespec_diff(&deltaitem->ts, &h->ts);

			/* a rate that 64 bits cannot hold is no value of the column */
			if (speed >= 18446744073709551616.0)
			{
				h->flags |= VRL_DC_FLAG_UNDEF;
				return;
			}

			h->value.ui64 = (uint64_t)speed;
			break;
		}
		case ITEM_STORE_SIMPLE_CHANGE:
			if (!have_previous || orig < deltaitem->value.ui64)
			{
				h->flags |= VRL_DC_FLAG_UNDEF;
				return;
			}

			h->value.ui64 = orig - deltaitem->value.ui64;
			break;
		default:
			h->value.ui64 = 0;
			return;
	}

	if (ITEM_MULTIPLIER_USE == item->multiplier)
		h->value.ui64 = multiply_item_value_uint64(item, h->value.ui64);
}

static vrl_delta_item_t *DCget_deltaitem(vrl_hashset_t *deltaitems, const vrl_dc_item_t *item,
		const vrl_dc_history_t *h)
{
	vrl_delta_item_t *deltaitem;

	if ((VRL_VALUE_TYPE_FLOAT != item->value_type && VRL_VALUE_TYPE_UINT != item->value_type) ||
			ITEM_STORE_AS_IS == item->delta)
	{
		return nullptr;
	}

	deltaitem = (vrl_delta_item_t *)vrl_hashset_search(deltaitems, &item->itemid);

	if (VRL_ITEM_STATE_NOTSUPPORTED == h->state || nullptr != deltaitem)
		return deltaitem;

	vrl_delta_item_t deltaitem_local;

	memset(&deltaitem_local, 0, sizeof(deltaitem_local));
	deltaitem_local.itemid = item->itemid;

	return (vrl_delta_item_t *)vrl_hashset_insert(deltaitems, &deltaitem_local, sizeof(deltaitem_local));
}

static void DCinventory_value_add(std::vector<vrl_inventory_value_t> &inventory_values, const vrl_dc_item_t *item,
		const vrl_dc_history_t *h)
{
	const char *inventory_field;

	if (VRL_ITEM_STATE_NOTSUPPORTED == h->state || HOST_INVENTORY_AUTOMATIC != item->host.inventory_mode)
		return;

	if (0 != (h->flags & (VRL_DC_FLAG_UNDEF | VRL_DC_FLAG_NOVALUE)))
		return;

	if (nullptr == (inventory_field = DBget_inventory_field(item->inventory_link)))
		return;

	std::vector<char> value(VRL_INVENTORY_VALUE_LEN);

	switch (h->value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
			vrl_snprintf(value.data(), value.size(), VRL_FS_DBL, h->value.dbl);
			break;
		case VRL_VALUE_TYPE_UINT:
			vrl_snprintf(value.data(), value.size(), VRL_FS_UI64, h->value.ui64);
			break;
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			vrl_strlcpy(value.data(), VRL_NULL2EMPTY_STR(h->value_orig.str), value.size());
			break;
		default:
			return;
	}

	if (nullptr != dc_history_hooks.format_value)
	{
		dc_history_hooks.format_value(value.data(), value.size(), item->valuemapid,
				VRL_NULL2EMPTY_STR(item->units), h->value_type);
	}

	inventory_values.push_back({item->host.hostid, inventory_field,
			DBdyn_escape_string_len(value.data(), DBget_inventory_field_len(item->inventory_link))});
}

static void DCinventory_value_free(vrl_inventory_value_t *inventory_value)
{
	vrl_free(inventory_value->value);
}

static void DCadd_nextcheck(uint64_t itemid, const vrl_timespec_t *ts, const char *error)
{
	int lo = 0, hi = nextcheck_num;

	if (nullptr == error)
		return;

	while (lo < hi)
	{
		int mid = lo + (hi - lo) / 2;

		if (nextchecks[mid].itemid == itemid)
			return;

		if (nextchecks[mid].itemid < itemid)
			lo = mid + 1;
		else
			hi = mid;
	}

	if (nextcheck_num == nextcheck_alloc)
	{
		nextcheck_alloc += 64;
		nextchecks = (vrl_nextcheck_t *)vrl_realloc(nextchecks, sizeof(vrl_nextcheck_t) * (size_t)nextcheck_alloc);
	}

	memmove(&nextchecks[lo + 1], &nextchecks[lo], sizeof(vrl_nextcheck_t) * (size_t)(nextcheck_num - lo));
	nextchecks[lo].itemid = itemid;
	nextchecks[lo].ts = *ts;
	nextchecks[lo].error = vrl_strdup(nullptr, error);
	nextcheck_num++;
}

void DCflush_nextchecks(void)
{
	const char *__function_name = "DCflush_nextchecks";
	vrl_hashset_t trigger_info;
	vrl_vector_ptr_t trigger_order;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() nextcheck_num:%d", __function_name, nextcheck_num);

	if (0 == nextcheck_num)
		goto out;

	{
		std::vector<uint64_t> itemids((size_t)nextcheck_num);
		std::vector<vrl_timespec_t> timespecs((size_t)nextcheck_num);
		std::vector<char *> errors((size_t)nextcheck_num);

		for (int i = 0; i < nextcheck_num; i++)
		{
			itemids[(size_t)i] = nextchecks[i].itemid;
			timespecs[(size_t)i] = nextchecks[i].ts;
			errors[(size_t)i] = nextchecks[i].error;
		}

		vrl_hashset_create(&trigger_info, (size_t)std::max(100, 2 * nextcheck_num), vrl_default_uint64_hash_func,
				vrl_default_uint64_compare_func);
		vrl_vector_ptr_create(&trigger_order);
		vrl_vector_ptr_reserve(&trigger_order, (size_t)nextcheck_num);

		DCconfig_get_triggers_by_itemids(&trigger_info, &trigger_order, itemids.data(), timespecs.data(),
				errors.data(), nextcheck_num);

		for (int i = 0; i < trigger_order.values_num; i++)
			((vrl_dc_trigger_t *)trigger_order.values[i])->new_value = VRL_TRIGGER_VALUE_UNKNOWN;

		DCtriggers_remember(&trigger_order);

		if (nullptr != dc_history_hooks.process_triggers)
			dc_history_hooks.process_triggers(&trigger_order);

		DCfree_triggers(&trigger_order);

		vrl_hashset_destroy(&trigger_info);
		vrl_vector_ptr_destroy(&trigger_order);
	}

	for (int i = 0; i < nextcheck_num; i++)
		vrl_free(nextchecks[i].error);

	nextcheck_num = 0;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* an item's host name, key and error as a state-change line of the log shows them: a
 * key made by discovery and an error text may hold anything a peer sent */
struct item_log_text_t
{
	char host[VRL_LOG_PEER_TEXT_BUF_LEN(HOST_HOST_LEN_MAX)];
	char key[VRL_LOG_PEER_TEXT_BUF_LEN(ITEM_KEY_LEN_MAX)];
	char error[VRL_LOG_PEER_TEXT_BUF_LEN(VRL_ITEM_ERROR_LEN)];

	item_log_text_t(const vrl_dc_item_t *item, const char *error_text)
	{
		vrl_log_peer_text(item->host.host, HOST_HOST_LEN_MAX, host, sizeof(host));
		vrl_log_peer_text(item->key_orig, ITEM_KEY_LEN_MAX, key, sizeof(key));
		vrl_log_peer_text(VRL_NULL2EMPTY_STR(error_text), VRL_ITEM_ERROR_LEN, error, sizeof(error));
	}
};

/* one part of an items statement: "update items set " opens it, "," separates */
/* the internal event of an item or a discovery rule whose state changed */
static void dc_add_state_event(unsigned char object, uint64_t itemid, const vrl_timespec_t *ts, int state)
{
	if (nullptr != dc_history_hooks.add_event)
	{
		dc_history_hooks.add_event(0, VRL_EVENT_SOURCE_INTERNAL, object, itemid, ts, state, nullptr, nullptr, 0,
				0);
	}
}

static void dc_item_sql_part(size_t *sql_offset, size_t sql_start, const char *fmt, ...) VRL_PRINTF(3, 4);

static void dc_item_sql_part(size_t *sql_offset, size_t sql_start, const char *fmt, ...)
{
	va_list args;
	char *part;

	va_start(args, fmt);
	part = vrl_dvsprintf(nullptr, fmt, args);
	va_end(args);

	vrl_strcpy_alloc(&hc_sql, &hc_sql_alloc, sql_offset, sql_start == *sql_offset ? "update items set " : ",");
	vrl_strcpy_alloc(&hc_sql, &hc_sql_alloc, sql_offset, part);

	vrl_free(part);
}

/* ahead: the batch is built while another batch's transaction is open, and is given up
 * (FAIL, nothing of it kept) when it would need the database */
static int dc_mass_update_items(vrl_dc_history_t *history, int history_num, bool ahead, size_t *sql_offset_out)
{
	const char *__function_name = "DCmass_update_items";
	vrl_vector_uint64_t ids, delta_ids;
	std::vector<std::pair<uint64_t, int>> records((size_t)history_num);
	std::vector<uint64_t> updated;
	std::vector<vrl_inventory_value_t> inventory_values;
	size_t sql_offset = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	*hc_sql = '\0';

	/* both slots taken: the older batch was never applied, which the syncer never does */
	if (2 == slots_pending)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		DCapply_item_updates(0);
	}

	/* the slot after the ones waiting to be applied */
	dc_batch_items_t *b = &batch_slots[(slot_apply + slots_pending++) % 2];

	dc_clean_batch_items(b);

	if (b->items_alloc < history_num)
	{
		b->items_alloc = history_num;
		b->items = (vrl_dc_item_t *)vrl_realloc(b->items, sizeof(vrl_dc_item_t) * (size_t)b->items_alloc);
		b->errcodes = (int *)vrl_realloc(b->errcodes, sizeof(int) * (size_t)b->items_alloc);
	}

	if (!b->delta_items_created)
	{
		vrl_hashset_create(&b->delta_items, 1000, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
		b->delta_items_created = true;
	}

	vrl_hashset_clear(&b->delta_items);
	b->item_states.clear();
	b->events.clear();
	b->nextchecks.clear();

	auto state_event = [&](unsigned char object, uint64_t itemid, const vrl_timespec_t *ts, int state)
	{
		if (ahead)
			b->events.push_back({object, itemid, *ts, state});
		else
			dc_add_state_event(object, itemid, ts, state);
	};

	auto nextcheck = [&](uint64_t itemid, const vrl_timespec_t *ts, const char *error)
	{
		if (ahead)
			b->nextchecks.push_back({itemid, *ts, error});
		else
			DCadd_nextcheck(itemid, ts, error);
	};

	vrl_dc_item_t *items = b->items;
	int *errcodes = b->errcodes;
	vrl_hashset_t *delta_items = &b->delta_items;
	std::vector<dc_item_state_t> &item_states = b->item_states;

	vrl_vector_uint64_create(&ids);
	vrl_vector_uint64_reserve(&ids, (size_t)history_num);
	vrl_vector_uint64_create(&delta_ids);

	for (int i = 0; i < history_num; i++)
	{
		vrl_vector_uint64_append(&ids, history[i].itemid);
		records[(size_t)i] = {history[i].itemid, i};
	}

	vrl_vector_uint64_sort(&ids, vrl_default_uint64_compare_func);
	std::sort(records.begin(), records.end());

	DCconfig_get_history_items_by_itemids(items, ids.values, errcodes, (size_t)ids.values_num);
	b->itemids.assign(ids.values, ids.values + ids.values_num);

	/* an inventory value may be formatted with a value map, which is read from the database */
	for (int i = 0; ahead && i < ids.values_num; i++)
	{
		if (SUCCEED == errcodes[i] && 0 != items[i].inventory_link &&
				HOST_INVENTORY_AUTOMATIC == items[i].host.inventory_mode)
		{
			dc_clean_batch_items(b);
			slots_pending--;
			vrl_vector_uint64_destroy(&ids);
			vrl_vector_uint64_destroy(&delta_ids);

			return FAIL;
		}
	}

	/* previous values only of the items that store a change: mostly none, and then no lock */
	for (int i = 0; i < ids.values_num; i++)
	{
		const vrl_dc_item_t *item = &items[i];

		if (SUCCEED == errcodes[i] && ITEM_STORE_AS_IS != item->delta &&
				(VRL_VALUE_TYPE_FLOAT == item->value_type || VRL_VALUE_TYPE_UINT == item->value_type))
		{
			vrl_vector_uint64_append(&delta_ids, item->itemid);
		}
	}

	DCget_delta_items(delta_items, &delta_ids);

	updated.reserve((size_t)ids.values_num);

	for (int i = 0; i < ids.values_num; i++)
	{
		const vrl_dc_item_t *item = &items[i];
		vrl_dc_history_t *h;
		vrl_delta_item_t *deltaitem;
		size_t sql_start = sql_offset;

		if (SUCCEED != errcodes[i] || ITEM_STATUS_ACTIVE != item->status || HOST_STATUS_MONITORED != item->host.status)
			continue;

		/* the batch holds one value per item */
		auto rec = std::lower_bound(records.begin(), records.end(), std::make_pair(item->itemid, 0));

		if (records.end() == rec || rec->first != item->itemid)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		h = &history[rec->second];

		/* a value of the item's former value type: the item was reconfigured */
		if (VRL_ITEM_STATE_NORMAL == h->state && item->value_type != h->value_type)
			continue;

		if (0 != item->history)
			h->keep_history = 1;

		if ((VRL_VALUE_TYPE_FLOAT == item->value_type || VRL_VALUE_TYPE_UINT == item->value_type) &&
				0 != item->trends)
		{
			h->keep_trends = 1;
		}

		deltaitem = DCget_deltaitem(delta_items, item, h);

		if (VRL_ITEM_STATE_NORMAL == h->state && 0 == (h->flags & VRL_DC_FLAG_NOVALUE) &&
				(VRL_VALUE_TYPE_FLOAT == item->value_type || VRL_VALUE_TYPE_UINT == item->value_type))
		{
			DCcalculate_item_value(item, h, deltaitem);

			/* a value out of the column's range made the cached item not supported: so is
			 * the batch's copy (its triggers are not evaluated in this batch, but the copy
			 * stays what the cache holds) */
			if (VRL_ITEM_STATE_NOTSUPPORTED == h->state)
				items[i].state = VRL_ITEM_STATE_NOTSUPPORTED;
		}

		if (VRL_ITEM_STATE_NORMAL == h->state && 0 != (h->flags & VRL_DC_FLAG_META))
		{
			dc_item_sql_part(&sql_offset, sql_start, "lastlogsize=" VRL_FS_UI64 ",mtime=%d", h->lastlogsize,
					h->mtime);
		}

		if (nullptr != deltaitem)
		{
			if (VRL_ITEM_STATE_NOTSUPPORTED == h->state)
			{
				deltaitem->ts.sec = 0;
			}
			else
			{
				deltaitem->ts = h->ts;

				if (VRL_VALUE_TYPE_FLOAT == item->value_type)
					deltaitem->value.dbl = h->value_orig.dbl;
				else
					deltaitem->value.ui64 = h->value_orig.ui64;
			}
		}

		/* transitions compare with the state last written to the database: the cached
		 * state is already the new one once a poller has requeued the item */
		if (VRL_ITEM_STATE_NORMAL == h->state && VRL_ITEM_STATE_NOTSUPPORTED == item->db_state)
		{
			item_log_text_t text(item, nullptr);

			vorlan_log(VRL_LOG_LEVEL_WARNING, "item \"%s:%s\" became supported", text.host, text.key);

			state_event(VRL_EVENT_OBJECT_ITEM, item->itemid, &h->ts, VRL_ITEM_STATE_NORMAL);

			dc_item_sql_part(&sql_offset, sql_start, "state=%d,error=''", VRL_ITEM_STATE_NORMAL);
			item_states.push_back({item->itemid, VRL_ITEM_STATE_NORMAL, ""});
		}
		else if (VRL_ITEM_STATE_NOTSUPPORTED == h->state)
		{
			const char *error = VRL_NULL2EMPTY_STR(h->value_orig.str);

			if (VRL_ITEM_STATE_NOTSUPPORTED != item->db_state)
			{
				unsigned char object = (0 != (item->flags & VRL_FLAG_DISCOVERY_RULE) ? VRL_EVENT_OBJECT_LLDRULE :
						VRL_EVENT_OBJECT_ITEM);

				item_log_text_t text(item, error);

				vorlan_log(VRL_LOG_LEVEL_WARNING, "item \"%s:%s\" became not supported: %s", text.host,
						text.key, text.error);

				state_event(object, item->itemid, &h->ts, VRL_ITEM_STATE_NOTSUPPORTED);

				dc_item_sql_part(&sql_offset, sql_start, "state=%d", VRL_ITEM_STATE_NOTSUPPORTED);
			}

			if (0 != strcmp(VRL_NULL2EMPTY_STR(item->error), error))
			{
				char *error_esc = DBdyn_escape_string_len(error, VRL_ITEM_ERROR_LEN);

				dc_item_sql_part(&sql_offset, sql_start, "error='%s'", error_esc);
				vrl_free(error_esc);

				if (VRL_ITEM_STATE_NOTSUPPORTED == item->db_state)
				{
					item_log_text_t text(item, error);

					vorlan_log(VRL_LOG_LEVEL_WARNING, "error reason for \"%s:%s\" changed: %s", text.host,
							text.key, text.error);
				}

				item_states.push_back({item->itemid, VRL_ITEM_STATE_NOTSUPPORTED, error});
			}
			else if (VRL_ITEM_STATE_NOTSUPPORTED != item->db_state)
				item_states.push_back({item->itemid, VRL_ITEM_STATE_NOTSUPPORTED, error});

			nextcheck(item->itemid, &h->ts, error);
		}

		if (sql_start != sql_offset)
		{
			vrl_snprintf_alloc(&hc_sql, &hc_sql_alloc, &sql_offset, " where itemid=" VRL_FS_UI64 ";\n",
					item->itemid);
			DBexecute_overflowed_sql(&hc_sql, &hc_sql_alloc, &sql_offset);
		}

		DCinventory_value_add(inventory_values, item, h);
		updated.push_back(item->itemid);
	}

	std::sort(inventory_values.begin(), inventory_values.end(),
			[](const vrl_inventory_value_t &a, const vrl_inventory_value_t &b) { return a.hostid < b.hostid; });

	for (auto &inventory_value : inventory_values)
	{
		vrl_snprintf_alloc(&hc_sql, &hc_sql_alloc, &sql_offset, "update host_inventory set %s='%s' where hostid="
				VRL_FS_UI64 ";\n", inventory_value.field_name, inventory_value.value, inventory_value.hostid);
		DBexecute_overflowed_sql(&hc_sql, &hc_sql_alloc, &sql_offset);
		DCinventory_value_free(&inventory_value);
	}

	/* the values of items that were not updated are neither stored nor evaluated */
	for (int i = 0; i < history_num; i++)
	{
		if (!std::binary_search(updated.begin(), updated.end(), history[i].itemid))
			history[i].flags |= VRL_DC_FLAG_UNDEF;
	}

	vrl_vector_uint64_destroy(&ids);
	vrl_vector_uint64_destroy(&delta_ids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	*sql_offset_out = sql_offset;

	return SUCCEED;
}

size_t DCmass_update_items(vrl_dc_history_t *history, int history_num)
{
	size_t sql_offset = 0;

	dc_mass_update_items(history, history_num, false, &sql_offset);

	return sql_offset;
}

int DCmass_update_items_ahead(vrl_dc_history_t *history, int history_num, size_t *sql_offset)
{
	return dc_mass_update_items(history, history_num, true, sql_offset);
}

void DCmass_update_items_begin(void)
{
	if (0 == slots_pending)
		return;

	dc_batch_items_t *b = &batch_slots[slot_apply];

	for (const auto &event : b->events)
		dc_add_state_event(event.object, event.itemid, &event.ts, event.state);

	for (const auto &check : b->nextchecks)
		DCadd_nextcheck(check.itemid, &check.ts, check.error.c_str());

	b->events.clear();
	b->nextchecks.clear();
}

void DCapply_item_updates(int committed)
{
	if (0 == slots_pending)
		return;

	dc_batch_items_t *b = &batch_slots[slot_apply];

	slot_apply ^= 1;
	slots_pending--;

	dc_clean_batch_items(b);

	if (0 != committed)
	{
		if (b->delta_items_created)
			DCset_delta_items(&b->delta_items);

		for (const auto &state : b->item_states)
			DCconfig_set_item_db_state(state.itemid, state.state, state.error.c_str());
	}

	if (b->delta_items_created)
		vrl_hashset_clear(&b->delta_items);

	b->item_states.clear();
}
