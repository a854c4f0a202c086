// The history cache and the value intake of every collecting process: the per-process
// buffer of dc_add_history, its flush into the shared segments 'h' (values) and 'H'
// (item index, queue, identifier slots), creation and destruction of the history and
// trend caches, their statistics, and the write-out of reset host availability.  Also
// the host-availability change records that the configuration cache fills.
#include "cache/dbcache.h"
#include "cache/dbcache_local.h"
#include "cache/dbconfig_local.h"
#include "common/result.h"
#include "db/db.h"
#include "common/settings.h"

#include <algorithm>
#include <cmath>
#include <string>

/*
 * A text of a check, a sender, an agent or a proxy as a database column takes it: text
 * that is not valid UTF-8 would make the database refuse the whole batch, so it is
 * repaired (into repaired) first.
 */
static const char *dc_utf8_text(const char *text, std::string &repaired)
{
	// Text that is already valid comes back as the caller's own pointer, so the common case makes
	// no copy.
	if (SUCCEED == vrl_is_utf8(text))
		return text;

	// From here the result points into repaired, so the caller must keep that string alive and
	// unchanged for as long as it uses the returned pointer.
	repaired = text;
	vrl_replace_invalid_utf8(repaired.data());

	return repaired.c_str();
}

void vrl_host_availability_init(vrl_host_availability_t *availability, uint64_t hostid)
{
	// Zeroing clears the flags of every agent kind, so a fresh record counts as "nothing to write"
	// until a flag is set, and it leaves the error pointers null.
	memset(availability, 0, sizeof(vrl_host_availability_t));
	availability->hostid = hostid;
}

void vrl_host_availability_clean(vrl_host_availability_t *availability)
{
	// The record owns its error texts, so they must come from the heap. This releases only the
	// texts, which suits a record that is itself a local variable or part of an array.
	for (int i = 0; i < VRL_AVAILABILITY_KINDS; i++)
		vrl_free(availability->agents[i].error);
}

void vrl_host_availability_free(vrl_host_availability_t *availability)
{
	// The texts go first because they are reached through the record. Only a record that was
	// itself allocated on the heap may be passed here.
	vrl_host_availability_clean(availability);
	vrl_free(availability);
}

int vrl_host_availability_is_set(const vrl_host_availability_t *ha)
{
	// One flag on one agent kind is enough. The field values are not looked at, so a field set to
	// 0 still counts as a change when its flag is set.
	for (int i = 0; i < VRL_AVAILABILITY_KINDS; i++)
	{
		if (0 != ha->agents[i].flags)
			return SUCCEED;
	}

	return FAIL;
}

/* the longest error text a hosts row keeps */
#define VRL_HOST_ERROR_LEN 2048

// Appends one update statement at *sql_offset, naming only the columns whose flags are set. For
// host 7 with available=1 for the first kind and errors_from=5 for the second it gives "update
// hosts set available=1,snmp_errors_from=5 where hostid=7", then a line break and a semicolon.
// With no flag set it returns FAIL and leaves the buffer as it was.
int vrl_sql_add_host_availability(char **sql, size_t *sql_alloc, size_t *sql_offset,
		const vrl_host_availability_t *ha)
{
	// Indexed like the agents array, so the order of these prefixes must follow the order of the
	// agent kinds. The first kind uses the column names without a prefix.
	static const char *prefixes[VRL_AVAILABILITY_KINDS] = {"", "snmp_", "ipmi_", "jmx_"};
	// The first column is set off from "set" by a space. Each branch that writes a column then
	// switches to a comma, so the list is well formed whichever column comes first.
	char delim = ' ';

	if (FAIL == vrl_host_availability_is_set(ha))
		return FAIL;

	vrl_strcpy_alloc(sql, sql_alloc, sql_offset, "update hosts set");

	for (int i = 0; i < VRL_AVAILABILITY_KINDS; i++)
	{
		const vrl_agent_availability_t *availability = &ha->agents[i];

		if (0 != (availability->flags & VRL_AVAILABILITY_SET_AVAILABLE))
		{
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%c%savailable=%d", delim, prefixes[i],
					(int)availability->available);
			delim = ',';
		}

		if (0 != (availability->flags & VRL_AVAILABILITY_SET_ERROR))
		{
			std::string repaired;
			// The text is repaired before it is escaped and cut, so the escaping works on valid
			// UTF-8. A null error is written as an empty string, which clears the column.
			char *error_esc = DBdyn_escape_string_len(dc_utf8_text(VRL_NULL2EMPTY_STR(availability->error),
					repaired), VRL_HOST_ERROR_LEN);

			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%c%serror='%s'", delim, prefixes[i], error_esc);
			vrl_free(error_esc);
			delim = ',';
		}

		if (0 != (availability->flags & VRL_AVAILABILITY_SET_ERRORS_FROM))
		{
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%c%serrors_from=%d", delim, prefixes[i],
					availability->errors_from);
			delim = ',';
		}

		if (0 != (availability->flags & VRL_AVAILABILITY_SET_DISABLE_UNTIL))
		{
			vrl_snprintf_alloc(sql, sql_alloc, sql_offset, "%c%sdisable_until=%d", delim, prefixes[i],
					availability->disable_until);
			delim = ',';
		}
	}

	vrl_snprintf_alloc(sql, sql_alloc, sql_offset, " where hostid=" VRL_FS_UI64 "\n;", ha->hostid);

	return SUCCEED;
}

/******************************************************************************
 * shared segments                                                            *
 ******************************************************************************/

vrl_history_cache_t *hc_cache = nullptr;
vrl_dc_id_t *hc_ids = nullptr;
vrl_mem_info_t *hc_mem = nullptr;
vrl_mem_info_t *hc_index_mem = nullptr;
vrl_mem_info_t *trend_mem = nullptr;

vrl_mutex_t hc_cache_lock = VRL_MUTEX_NULL;
vrl_mutex_t hc_trends_lock = VRL_MUTEX_NULL;
vrl_mutex_t hc_ids_lock = VRL_MUTEX_NULL;

char *hc_sql = nullptr;
size_t hc_sql_alloc = 64 * VRL_KIBIBYTE;

// The hash set and the heap take plain allocation callbacks without a segment argument, so these
// wrappers bind them to the index segment. The trend wrappers below do the same for the trend
// segment.
static void *__hc_index_mem_malloc_func(void *old, size_t size)
{
	return vrl_mem_malloc(hc_index_mem, old, size);
}

static void *__hc_index_mem_realloc_func(void *old, size_t size)
{
	return vrl_mem_realloc(hc_index_mem, old, size);
}

static void __hc_index_mem_free_func(void *ptr)
{
	vrl_mem_free(hc_index_mem, ptr);
}

void *__trend_mem_malloc_func(void *old, size_t size)
{
	return vrl_mem_malloc(trend_mem, old, size);
}

void *__trend_mem_realloc_func(void *old, size_t size)
{
	return vrl_mem_realloc(trend_mem, old, size);
}

void __trend_mem_free_func(void *ptr)
{
	vrl_mem_free(trend_mem, ptr);
}

int vrl_hc_time(void)
{
	return (int)vrl_dc_time();
}

// Creates the locks, segments and shared structures in an order that matters: the index segment
// comes first, because hc_cache lives in it, and hc_cache comes before the hash sets and the
// queue, whose headers are its members. A failure to create a key or a lock ends the process.
void init_database_cache(void)
{
	const char *__function_name = "init_database_cache";
	key_t hc_shm_key, hc_index_shm_key, trend_shm_key;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (-1 == (hc_shm_key = vrl_ftok(CONFIG_FILE, 'h')) || -1 == (hc_index_shm_key = vrl_ftok(CONFIG_FILE, 'H')))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create IPC keys for history cache");
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != vrl_mutex_create_force(&hc_cache_lock, VRL_SEM_HISTORY_CACHE))
	{
		vrl_error("cannot create mutex for history cache");
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != vrl_mutex_create_force(&hc_ids_lock, VRL_SEM_CACHE_IDS))
	{
		vrl_error("cannot create mutex for IDs cache");
		exit(EXIT_FAILURE);
	}

	/* a full value segment makes the writer wait; a full index segment is fatal */
	vrl_mem_create(&hc_mem, hc_shm_key, VRL_NO_MUTEX, CONFIG_HISTORY_CACHE_SIZE, "history cache",
			"HistoryCacheSize", 1);
	// The segments are created with VRL_NO_MUTEX, so code that allocates from them has to hold the
	// matching cache lock itself, as the flush does with LOCK_CACHE_HISTORY.
	vrl_mem_create(&hc_index_mem, hc_index_shm_key, VRL_NO_MUTEX, CONFIG_HISTORY_INDEX_CACHE_SIZE,
			"history index cache", "HistoryIndexCacheSize", 0);

	hc_cache = (vrl_history_cache_t *)__hc_index_mem_malloc_func(nullptr, sizeof(vrl_history_cache_t));
	// The zeros are the starting state of the counters, of history_num, of committing and of the
	// nanosecond generator.
	memset(hc_cache, 0, sizeof(vrl_history_cache_t));

	hc_ids = (vrl_dc_id_t *)__hc_index_mem_malloc_func(nullptr, sizeof(vrl_dc_id_t) * VRL_IDS_SIZE);
	memset(hc_ids, 0, sizeof(vrl_dc_id_t) * VRL_IDS_SIZE);
	DCregister_id_cache();

	vrl_hashset_create_ext(&hc_cache->history_items, VRL_HC_SYNC_MAX, vrl_default_uint64_hash_func,
			vrl_default_uint64_compare_func, nullptr, __hc_index_mem_malloc_func, __hc_index_mem_realloc_func,
			__hc_index_mem_free_func);
	vrl_binary_heap_create_ext(&hc_cache->history_queue, vrl_binary_heap_key_compare_func, VRL_BINARY_HEAP_OPTION_EMPTY,
			__hc_index_mem_malloc_func, __hc_index_mem_realloc_func, __hc_index_mem_free_func);

	if (-1 == (trend_shm_key = vrl_ftok(CONFIG_FILE, 't')))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create IPC key for trend cache");
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != vrl_mutex_create_force(&hc_trends_lock, VRL_SEM_TREND_CACHE))
	{
		vrl_error("cannot create mutex for trend cache");
		exit(EXIT_FAILURE);
	}

	vrl_mem_create(&trend_mem, trend_shm_key, VRL_NO_MUTEX, CONFIG_TRENDS_CACHE_SIZE, "trend cache",
			"TrendCacheSize", 0);

	hc_cache->trends_last_cleanup_hour = 0;
	// The header of this set sits in hc_cache in the index segment, while its entries are
	// allocated from the trend segment. Both segments must therefore exist as long as trends are
	// used.
	vrl_hashset_create_ext(&hc_cache->trends, 100, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func,
			nullptr, __trend_mem_malloc_func, __trend_mem_realloc_func, __trend_mem_free_func);

	// This buffer is ordinary process memory, not shared, and is allocated once even if the
	// function runs again.
	if (nullptr == hc_sql)
		hc_sql = (char *)vrl_malloc(nullptr, hc_sql_alloc);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/*
 * History syncers told to stop while committing a batch end only once they have released
 * its values, and the caller waits for every worker to end first.  A count left here is
 * a syncer that was killed in between: its values are written again by the flush.
 */
static void forget_committing_syncers(void)
{
	LOCK_CACHE_HISTORY;

	if (0 != hc_cache->committing)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "%d history syncers ended while committing a batch: its values are"
				" written again", hc_cache->committing);
		hc_cache->committing = 0;
	}

	UNLOCK_CACHE_HISTORY;
}

int DCget_history_num(void)
{
	/* a count for a log line: read without the lock, which a killed worker may hold */
	return nullptr != hc_cache ? hc_cache->history_num : 0;
}

// Writes out what is cached and then takes the caches down. The two syncs must come before the
// segments are destroyed, because the values exist only there, and they need the locks to be still
// in place.
void free_database_cache(void)
{
	const char *__function_name = "free_database_cache";
	int values_num;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	forget_committing_syncers();

	DCsync_history(VRL_SYNC_FULL, &values_num);
	DCsync_trends();

	// Both locks are held while the segments go, history first and trends second. They are
	// released before the mutexes themselves are destroyed below.
	LOCK_CACHE_HISTORY;
	LOCK_TRENDS;

	// Clearing the pointer makes DCget_history_num return 0 in this process instead of reading a
	// destroyed segment.
	hc_cache = nullptr;
	hc_ids = nullptr;

	vrl_mem_destroy(hc_mem);
	hc_mem = nullptr;
	vrl_mem_destroy(hc_index_mem);
	hc_index_mem = nullptr;
	vrl_mem_destroy(trend_mem);
	trend_mem = nullptr;

	UNLOCK_TRENDS;
	UNLOCK_CACHE_HISTORY;

	vrl_mutex_destroy(&hc_cache_lock);
	vrl_mutex_destroy(&hc_ids_lock);
	vrl_mutex_destroy(&hc_trends_lock);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * the per-process buffer                                                     *
 ******************************************************************************/

/* a string of the buffer: offset and length with the terminating byte; 0 is no string */
typedef struct
{
	// An offset is kept rather than a pointer because string_values may move when it grows. The
	// length counts the terminating byte, so an empty string has length 1 and stays distinct from
	// no string, which has length 0.
	size_t offset;
	size_t len;
}
dc_value_str_t;

typedef struct
{
	// One buffered value. For a value that is not supported, value_str holds the error text and
	// value_type stays 0 without meaning. Fields that do not apply to a value are left at zero.
	uint64_t itemid;
	double value_dbl;
	uint64_t value_uint;
	dc_value_str_t value_str;
	vrl_timespec_t ts;
	dc_value_str_t source;
	uint64_t lastlogsize;
	int timestamp;
	int severity;
	int logeventid;
	int mtime;
	unsigned char value_type;
	unsigned char state;
	unsigned char flags;
}
vrl_local_history_t;

// The most values one process holds back: the call that would add number 257 flushes the first 256
// beforehand.
#define VRL_MAX_VALUES_LOCAL 256
#define VRL_STRUCT_REALLOC_STEP 8
#define VRL_STRING_REALLOC_STEP VRL_KIBIBYTE

/* the longest texts the history tables take, in characters */
#define VRL_HISTORY_STR_VALUE_LEN 255
#define VRL_HISTORY_TEXT_VALUE_LEN 65535
#define VRL_HISTORY_LOG_VALUE_LEN 65535
#define VRL_HISTORY_LOG_SOURCE_LEN 64

// The two buffers belong together: item_values refers to string_values by offset, so the flush
// resets item_values_num and string_values_offset at the same time. The memory is kept for the
// next batch.
static vrl_local_history_t *item_values = nullptr;
static size_t item_values_alloc = 0, item_values_num = 0;
static char *string_values = nullptr;
static size_t string_values_alloc = 0, string_values_offset = 0;

// Makes room for len more bytes, growing in steps of one kibibyte. With 1024 bytes allocated, 1000
// in use and 100 more wanted, 1100 are needed and the buffer grows to 2048. The offset does not
// move; dc_local_add_string advances it.
static void dc_string_buffer_realloc(size_t len)
{
	if (string_values_alloc >= string_values_offset + len)
		return;

	do
	{
		string_values_alloc += VRL_STRING_REALLOC_STEP;
	}
	while (string_values_alloc < string_values_offset + len);

	string_values = (char *)vrl_realloc(string_values, string_values_alloc);
}

// Hands out the next slot, and may flush the whole buffer or move the array to do so. The pointer
// is good only until the next call, and the slot can hold the data of an earlier batch, so callers
// clear it.
static vrl_local_history_t *dc_local_get_history_slot(void)
{
	if (VRL_MAX_VALUES_LOCAL == item_values_num)
		dc_flush_history();

	if (item_values_alloc == item_values_num)
	{
		item_values_alloc += VRL_STRUCT_REALLOC_STEP;
		item_values = (vrl_local_history_t *)vrl_realloc(item_values,
				sizeof(vrl_local_history_t) * item_values_alloc);
	}

	return &item_values[item_values_num++];
}

/* copies the first len bytes of str into the string buffer (the space is reserved) */
static void dc_local_add_string(dc_value_str_t *dst, const char *str, size_t len)
{
	// There is no bounds check here, so dc_string_buffer_realloc must have reserved len + 1 bytes.
	// At offset 10 the text "abc" is stored with length 4 and the next string starts at 14.
	dst->offset = string_values_offset;
	dst->len = len + 1;
	memcpy(string_values + string_values_offset, str, len);
	string_values[string_values_offset + len] = '\0';
	string_values_offset += len + 1;
}

static void dc_local_add_history_notsupported(uint64_t itemid, const vrl_timespec_t *ts, const char *error)
{
	vrl_local_history_t *item_value;
	std::string repaired;
	size_t len;

	if (nullptr == error)
		error = "";

	error = dc_utf8_text(error, repaired);

	// The length is taken after the repair, since the repaired text is the one that gets copied.
	len = vrl_db_strlen_n(error, VRL_ITEM_ERROR_LEN);
	// Reserving before taking the slot is fine, because a flush inside the slot call only sets the
	// offset back to 0 and keeps the allocated size. The copy itself must wait until after the
	// slot call, or that flush would drop the text.
	dc_string_buffer_realloc(len + 1);

	item_value = dc_local_get_history_slot();
	memset(item_value, 0, sizeof(vrl_local_history_t));
	item_value->itemid = itemid;
	item_value->ts = *ts;
	item_value->state = VRL_ITEM_STATE_NOTSUPPORTED;
	item_value->flags = 0;
	dc_local_add_string(&item_value->value_str, error, len);
}

/* the text a result's value shows in the refusal message */
static std::string dc_result_text(struct vrl_result_t *result)
{
	// The first kind of value that is set wins, in the order below, and a result with none of them
	// gives an empty text. A log entry without a value falls through to the numeric kinds.
	std::string text;

	if (ISSET_STR(result))
		text = result->str;
	else if (ISSET_TEXT(result))
		text = result->text;
	else if (ISSET_LOG(result) && nullptr != result->log->value)
		text = result->log->value;
	else if (ISSET_UI64(result))
		text = std::to_string(result->ui64);
	else if (ISSET_DBL(result))
	{
		char *number = vrl_dsprintf(nullptr, VRL_FS_DBL, result->dbl);

		text = number;
		vrl_free(number);
	}

	// Line breaks are removed so that the message stays on one line: "a", CR, LF, "b" becomes
	// "ab".
	text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return '\r' == c || '\n' == c; }),
			text.end());

	return text;
}

/* a value that its item's value type cannot hold makes the item not supported, so that
 * the reason shows on the item instead of the value vanishing */
static void dc_local_add_history_refused(uint64_t itemid, unsigned char value_type, const vrl_timespec_t *ts,
		const std::string &text)
{
	char *error = vrl_dsprintf(nullptr, "Received value [%s] is not suitable for value type [%s]", text.c_str(),
			vrl_item_value_type_string(value_type));

	dc_local_add_history_notsupported(itemid, ts, error);
	vrl_free(error);
}

/* the calls above the cache, registered at start */
vrl_dc_history_hooks_t dc_history_hooks;
static vrl_dc_discovery_func_t dc_discovery_hook = nullptr;

void DCset_history_hooks(const vrl_dc_history_hooks_t *hooks)
{
	// The structure is copied, so the caller's own copy may go away after the call.
	dc_history_hooks = *hooks;
}

void DCset_discovery_hook(vrl_dc_discovery_func_t func)
{
	dc_discovery_hook = func;
}

// Checks and converts one result and puts it into the buffer of this process; shared memory is
// touched only when the buffer is flushed. Every check comes before a slot is taken, because a
// slot counts as used as soon as it is handed out. The caller must call dc_flush_history at the
// end to pass on a partly filled buffer.
void dc_add_history(uint64_t itemid, unsigned char value_type, unsigned char item_flags,
		struct vrl_result_t *result, const vrl_timespec_t *ts, unsigned char state, const char *error)
{
	vrl_local_history_t *item_value;
	unsigned char value_flags = 0;
	void *value = nullptr;
	const char *str = nullptr, *source = nullptr;
	size_t str_len = 0, source_len = 0;
	std::string str_repaired, source_repaired;

	if (VRL_ITEM_STATE_NOTSUPPORTED == state)
	{
		// This path does not read the result at all; only the error text and the time are kept.
		dc_local_add_history_notsupported(itemid, ts, error);
		return;
	}

	if (0 != (item_flags & VRL_FLAG_DISCOVERY_RULE))
	{
		char **text;

		// Discovery data that has no text form is dropped without making the rule not supported,
		// and so is all discovery data while no hook is registered.
		if (nullptr == (text = (char **)get_result_value_by_type(result, VRL_RESULT_TEXT)))
			return;

		/* discovery data is processed at once by the receiving process, never cached */
		if (nullptr != dc_discovery_hook)
			dc_discovery_hook(itemid, *text, ts);

		return;
	}

	// A result may carry a value, log position data or both. With neither there is nothing to
	// record.
	if (!ISSET_VALUE(result) && !ISSET_META(result))
		return;

	if (!ISSET_VALUE(result))
		value_flags |= VRL_DC_FLAG_NOVALUE;

	if (ISSET_META(result))
		value_flags |= VRL_DC_FLAG_META;

	// This check also guards the type_bits lookup below, which is indexed by the value type.
	if (VRL_VALUE_TYPE_MAX <= value_type)
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "unknown value type [%d] for itemid [" VRL_FS_UI64 "]", (int)value_type,
				itemid);
		return;
	}

	if (0 == (value_flags & VRL_DC_FLAG_NOVALUE))
	{
		// The entries must stand in the numeric order of the value types: float, string, log,
		// unsigned, text.
		static const int type_bits[VRL_VALUE_TYPE_MAX] = {VRL_RESULT_DBL, VRL_RESULT_STR, VRL_RESULT_LOG,
				VRL_RESULT_UINT64, VRL_RESULT_TEXT};

		// The result is converted to the type of the item where it can be. If it cannot, as with
		// the text "abc" for an unsigned item, a not supported record takes the place of the
		// value.
		if (nullptr == (value = get_result_value_by_type(result, type_bits[value_type])))
		{
			dc_local_add_history_refused(itemid, value_type, ts, dc_result_text(result));
			return;
		}

		/* an infinity or NaN has no place in a history column */
		if (VRL_VALUE_TYPE_FLOAT == value_type && 0 == std::isfinite(*(double *)value))
		{
			dc_local_add_history_refused(itemid, value_type, ts, dc_result_text(result));
			return;
		}

		// The texts are only repaired and measured here, and copied after the slot is taken. Until
		// then str and source point into the result or into the two repaired strings, which is why
		// those are declared at function level.
		switch (value_type)
		{
			case VRL_VALUE_TYPE_STR:
				str = dc_utf8_text(*(char **)value, str_repaired);
				str_len = vrl_db_strlen_n(str, VRL_HISTORY_STR_VALUE_LEN);
				break;
			case VRL_VALUE_TYPE_TEXT:
				str = dc_utf8_text(*(char **)value, str_repaired);
				str_len = vrl_db_strlen_n(str, VRL_HISTORY_TEXT_VALUE_LEN);
				break;
			case VRL_VALUE_TYPE_LOG:
			{
				const vrl_log_t *log = (const vrl_log_t *)value;

				if (nullptr != log->value)
				{
					str = dc_utf8_text(log->value, str_repaired);
					str_len = vrl_db_strlen_n(str, VRL_HISTORY_LOG_VALUE_LEN);
				}

				// An empty source is treated like a missing one, so it takes no space in either
				// buffer.
				if (nullptr != log->source && '\0' != *log->source)
				{
					source = dc_utf8_text(log->source, source_repaired);
					source_len = vrl_db_strlen_n(source, VRL_HISTORY_LOG_SOURCE_LEN);
				}
				break;
			}
		}

		// Both texts are reserved in one call, since the copies below do not check for room. A
		// value "abc" with source "src" needs 4 + 4 = 8 bytes.
		dc_string_buffer_realloc((nullptr != str ? str_len + 1 : 0) + (nullptr != source ? source_len + 1 : 0));
	}

	item_value = dc_local_get_history_slot();
	memset(item_value, 0, sizeof(vrl_local_history_t));
	item_value->itemid = itemid;
	item_value->ts = *ts;
	item_value->value_type = value_type;
	item_value->state = VRL_ITEM_STATE_NORMAL;
	item_value->flags = value_flags;

	// Position data is copied before the return for records without a value, as it is all that
	// such a record carries.
	if (0 != (value_flags & VRL_DC_FLAG_META))
	{
		item_value->lastlogsize = result->lastlogsize;
		item_value->mtime = result->mtime;
	}

	if (0 != (value_flags & VRL_DC_FLAG_NOVALUE))
		return;

	switch (value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
			item_value->value_dbl = *(double *)value;
			break;
		case VRL_VALUE_TYPE_UINT:
			item_value->value_uint = *(uint64_t *)value;
			break;
		case VRL_VALUE_TYPE_LOG:
		{
			const vrl_log_t *log = (const vrl_log_t *)value;

			item_value->timestamp = log->timestamp;
			item_value->severity = log->severity;
			item_value->logeventid = log->logeventid;

			if (nullptr != source)
				dc_local_add_string(&item_value->source, source, source_len);
		}
			/* fall through */
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			if (nullptr != str)
				dc_local_add_string(&item_value->value_str, str, str_len);
			break;
	}
}

/******************************************************************************
 * the flush into shared memory                                               *
 ******************************************************************************/

/* the bytes an allocation takes out of the value segment (data, tags, alignment) */
static uint64_t hc_chunk_size(size_t size)
{
	// At least 24 bytes of data, otherwise the size rounded up to a multiple of 8, plus two 8-byte
	// tags. A size of 10 gives 24 + 16 = 40, and a size of 25 gives 32 + 16 = 48.
	uint64_t data = (size < 24 ? 24 : (size + 7) & ~(size_t)7);

	return data + 2 * sizeof(uint64_t);
}

/* what one buffered value takes out of the value segment */
static uint64_t hc_value_size(const vrl_local_history_t *lv)
{
	// This sum has to mirror the allocations of hc_clone_history_data. If it came out too low, the
	// flush could wait without end for a value that can never fit.
	uint64_t size = hc_chunk_size(sizeof(vrl_hc_value_t));

	if (VRL_ITEM_STATE_NOTSUPPORTED == lv->state)
		return size + hc_chunk_size(lv->value_str.len);

	if (0 != (lv->flags & VRL_DC_FLAG_NOVALUE))
	{
		// The clone step allocates the log structure for every record of log type, even one
		// without a value, so it is counted here too.
		if (VRL_VALUE_TYPE_LOG == lv->value_type)
			size += hc_chunk_size(sizeof(vrl_log_value_t));

		return size;
	}

	switch (lv->value_type)
	{
		case VRL_VALUE_TYPE_LOG:
			size += hc_chunk_size(sizeof(vrl_log_value_t));
			if (0 != lv->source.len)
				size += hc_chunk_size(lv->source.len);
			/* fall through */
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			if (0 != lv->value_str.len)
				size += hc_chunk_size(lv->value_str.len);
			break;
	}

	return size;
}

/* copies a buffered string into 'h'; null when 'h' is full */
static char *hc_mem_value_str_dup(const dc_value_str_t *str)
{
	char *ptr;

	if (nullptr == (ptr = (char *)vrl_mem_malloc(hc_mem, nullptr, str->len)))
		return nullptr;

	// The stored length includes the terminating byte, so the copy is a complete string.
	memcpy(ptr, string_values + str->offset, str->len);

	return ptr;
}

/* the nanoseconds of a value that came without them */
static void hc_generate_ns(vrl_timespec_t *ts)
{
	// A nanosecond part of 0 or more came with the value and is kept; a negative one asks for a
	// generated one. The counter is shared by all processes, so the caller must hold the history
	// cache lock.
	if (0 <= ts->ns)
		return;

	ts->ns = hc_cache->ns_next++;

	// The counter returns to 0 when it reaches a full second, which keeps the nanoseconds in
	// range. Past 999900000 it also does so early, as soon as the second differs from that of the
	// last generated value.
	if (999900000 < hc_cache->ns_next && (ts->sec != hc_cache->ns_last_sec || VRL_NS_PER_SEC == hc_cache->ns_next))
		hc_cache->ns_next = 0;

	hc_cache->ns_last_sec = ts->sec;
}

/*
 * Copies the parts of one value into 'h' that are not there yet.  FAIL when the segment
 * is full: the parts copied so far stay in place and the next call goes on from there.
 */
static int hc_clone_history_data(vrl_hc_value_t **data, const vrl_local_history_t *lv)
{
	vrl_hc_value_t *value;

	// Only the first call for a value allocates and fills the record. A retry after a full segment
	// finds *data set and skips this part, so the generated nanoseconds are not drawn twice.
	if (nullptr == *data)
	{
		if (nullptr == (*data = (vrl_hc_value_t *)vrl_mem_malloc(hc_mem, nullptr, sizeof(vrl_hc_value_t))))
			return FAIL;

		value = *data;
		// The null pointers left by the clearing mark the parts still to be copied, and the null
		// next pointer ends the list of the item.
		memset(value, 0, sizeof(vrl_hc_value_t));
		value->state = lv->state;
		value->flags = lv->flags;
		value->ts = lv->ts;
		hc_generate_ns(&value->ts);

		if (VRL_ITEM_STATE_NOTSUPPORTED != lv->state)
		{
			value->value_type = lv->value_type;
			value->lastlogsize = lv->lastlogsize;
			value->mtime = lv->mtime;
		}
	}

	value = *data;

	if (VRL_ITEM_STATE_NOTSUPPORTED == lv->state)
	{
		if (nullptr == value->value.str && nullptr == (value->value.str = hc_mem_value_str_dup(&lv->value_str)))
			return FAIL;

		return SUCCEED;
	}

	switch (lv->value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
			value->value.dbl = lv->value_dbl;
			break;
		case VRL_VALUE_TYPE_UINT:
			value->value.ui64 = lv->value_uint;
			break;
		case VRL_VALUE_TYPE_STR:
		case VRL_VALUE_TYPE_TEXT:
			if (0 != lv->value_str.len && nullptr == value->value.str &&
					nullptr == (value->value.str = hc_mem_value_str_dup(&lv->value_str)))
			{
				return FAIL;
			}
			break;
		case VRL_VALUE_TYPE_LOG:
		{
			vrl_log_value_t *log;

			if (nullptr == value->value.log)
			{
				if (nullptr == (log = (vrl_log_value_t *)vrl_mem_malloc(hc_mem, nullptr, sizeof(vrl_log_value_t))))
					return FAIL;

				memset(log, 0, sizeof(vrl_log_value_t));
				log->timestamp = lv->timestamp;
				log->logeventid = lv->logeventid;
				log->severity = lv->severity;
				value->value.log = log;
			}

			log = value->value.log;

			// Each part is copied only while its pointer is null. If the value fitted but the
			// source did not, the next call passes over the value and tries the source again.
			if (0 != lv->value_str.len && nullptr == log->value &&
					nullptr == (log->value = hc_mem_value_str_dup(&lv->value_str)))
			{
				return FAIL;
			}

			if (0 != lv->source.len && nullptr == log->source &&
					nullptr == (log->source = hc_mem_value_str_dup(&lv->source)))
			{
				return FAIL;
			}
			break;
		}
	}

	return SUCCEED;
}

static void hc_update_statistics(const vrl_hc_value_t *value)
{
	if (VRL_ITEM_STATE_NOTSUPPORTED == value->state)
	{
		// Not supported records have a counter of their own and are left out of history_counter,
		// which is the sum of the five type counters.
		hc_cache->notsupported_counter++;
		return;
	}

	switch (value->value_type)
	{
		case VRL_VALUE_TYPE_FLOAT:
			hc_cache->history_float_counter++;
			break;
		case VRL_VALUE_TYPE_UINT:
			hc_cache->history_uint_counter++;
			break;
		case VRL_VALUE_TYPE_STR:
			hc_cache->history_str_counter++;
			break;
		case VRL_VALUE_TYPE_TEXT:
			hc_cache->history_text_counter++;
			break;
		case VRL_VALUE_TYPE_LOG:
			hc_cache->history_log_counter++;
			break;
	}

	hc_cache->history_counter++;
}

/* links a value at its item's tail; an item that had none waiting enters the queue */
static void hc_add_item_value(uint64_t itemid, vrl_hc_value_t *value)
{
	vrl_hc_item_t *item;

	if (nullptr == (item = (vrl_hc_item_t *)vrl_hashset_search(&hc_cache->history_items, &itemid)))
	{
		vrl_hc_item_t item_local = {itemid, VRL_HC_ITEM_STATUS_NORMAL, nullptr, nullptr};

		item = (vrl_hc_item_t *)vrl_hashset_insert(&hc_cache->history_items, &item_local, sizeof(item_local));
	}

	// An empty head means that the item is not in the queue, whether it was just created or was
	// already known without waiting values. An item with waiting values is not queued again, so it
	// has one queue element however many values it holds.
	if (nullptr == item->head)
	{
		vrl_binary_heap_elem_t elem;

		item->head = value;
		item->tail = value;
		elem = hc_queue_elem(item);
		vrl_binary_heap_insert(&hc_cache->history_queue, &elem);
	}
	else
	{
		item->tail->next = value;
		item->tail = value;
	}
}

// Moves the whole buffer into the shared cache in the order the values were added, so each item's
// list keeps that order. It may block for as long as the value segment stays full.
void dc_flush_history(void)
{
	int added = 0;

	if (0 == item_values_num)
		return;

	LOCK_CACHE_HISTORY;

	for (size_t i = 0; i < item_values_num; i++)
	{
		const vrl_local_history_t *lv = &item_values[i];
		vrl_hc_value_t *value = nullptr;
		uint64_t size;

		/* a value larger than the whole segment would be waited for for ever */
		if ((size = hc_value_size(lv)) > hc_mem->total_size)
		{
			vorlan_log(VRL_LOG_LEVEL_ERR, "cannot store a value of itemid [" VRL_FS_UI64 "] in the history"
					" cache: it needs " VRL_FS_UI64 " bytes and \"HistoryCacheSize\" holds only " VRL_FS_UI64,
					lv->itemid, size, hc_mem->total_size);
			// The oversized value is dropped and the rest of the batch goes on. It is not included
			// in added, so history_num does not count it.
			continue;
		}

		while (SUCCEED != hc_clone_history_data(&value, lv))
		{
			// The lock has to be released while sleeping, or no syncer could take values out and
			// free space. The partly copied value is not linked to its item yet, so other
			// processes cannot reach it in the meantime.
			UNLOCK_CACHE_HISTORY;
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "History buffer is full. Sleeping for 1 second.");
			sleep(1);
			LOCK_CACHE_HISTORY;
		}

		hc_update_statistics(value);
		hc_add_item_value(lv->itemid, value);
		added++;
	}

	hc_cache->history_num += added;

	UNLOCK_CACHE_HISTORY;

	// Everything that is needed now lives in the value segment, so both buffers can be filled from
	// the start again.
	item_values_num = 0;
	string_values_offset = 0;
}

/******************************************************************************
 * statistics                                                                 *
 ******************************************************************************/

void *DCget_stats(int request)
{
	// The result is returned through these static variables, so the next call overwrites it; a
	// caller that needs two figures must copy the first. The percentage requests return a pointer
	// to a double and the others to a 64-bit integer, and the caller has to read the matching
	// type.
	static uint64_t value_uint;
	static double value_double;
	void *ret;

	LOCK_CACHE_HISTORY;

	ret = &value_uint;

	switch (request)
	{
		case VRL_STATS_HISTORY_COUNTER:
			value_uint = hc_cache->history_counter;
			break;
		case VRL_STATS_HISTORY_FLOAT_COUNTER:
			value_uint = hc_cache->history_float_counter;
			break;
		case VRL_STATS_HISTORY_UINT_COUNTER:
			value_uint = hc_cache->history_uint_counter;
			break;
		case VRL_STATS_HISTORY_STR_COUNTER:
			value_uint = hc_cache->history_str_counter;
			break;
		case VRL_STATS_HISTORY_LOG_COUNTER:
			value_uint = hc_cache->history_log_counter;
			break;
		case VRL_STATS_HISTORY_TEXT_COUNTER:
			value_uint = hc_cache->history_text_counter;
			break;
		case VRL_STATS_NOTSUPPORTED_COUNTER:
			value_uint = hc_cache->notsupported_counter;
			break;
		case VRL_STATS_HISTORY_TOTAL:
			value_uint = hc_mem->total_size;
			break;
		case VRL_STATS_HISTORY_USED:
			value_uint = hc_mem->used_size;
			break;
		case VRL_STATS_HISTORY_FREE:
			value_uint = hc_mem->total_size - hc_mem->used_size;
			break;
		case VRL_STATS_HISTORY_PFREE:
			// With a total of 1000 bytes and 250 used this gives 75.0.
			value_double = 100.0 * ((double)(hc_mem->total_size - hc_mem->used_size) / (double)hc_mem->total_size);
			ret = &value_double;
			break;
		case VRL_STATS_TREND_TOTAL:
			value_uint = trend_mem->orig_size;
			break;
		case VRL_STATS_TREND_USED:
			// Used space is what is not free of the original size, so the segment's own overhead
			// counts as used here. The history figures read used_size instead.
			value_uint = trend_mem->orig_size - trend_mem->free_size;
			break;
		case VRL_STATS_TREND_FREE:
			value_uint = trend_mem->free_size;
			break;
		case VRL_STATS_TREND_PFREE:
			value_double = 100.0 * ((double)trend_mem->free_size / (double)trend_mem->orig_size);
			ret = &value_double;
			break;
		case VRL_STATS_HISTORY_INDEX_TOTAL:
			value_uint = hc_index_mem->total_size;
			break;
		case VRL_STATS_HISTORY_INDEX_USED:
			value_uint = hc_index_mem->used_size;
			break;
		case VRL_STATS_HISTORY_INDEX_FREE:
			value_uint = hc_index_mem->total_size - hc_index_mem->used_size;
			break;
		case VRL_STATS_HISTORY_INDEX_PFREE:
			value_double = 100.0 * ((double)(hc_index_mem->total_size - hc_index_mem->used_size) /
					(double)hc_index_mem->total_size);
			ret = &value_double;
			break;
		default:
			// An unknown request gives null, which callers have to check before reading the value.
			ret = nullptr;
	}

	UNLOCK_CACHE_HISTORY;

	return ret;
}

/******************************************************************************
 * host availability                                                          *
 ******************************************************************************/

void DCupdate_hosts_availability(void)
{
	const char *__function_name = "DCupdate_hosts_availability";
	vrl_vector_ptr_t hosts;
	char *sql_buf = nullptr;
	size_t sql_buf_alloc = 4 * VRL_KIBIBYTE, sql_buf_offset = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_ptr_create(&hosts);

	// When there is nothing to reset, no transaction is opened and no buffer is allocated, so the
	// jump goes past both the commit and the free.
	if (SUCCEED != DCreset_hosts_availability(&hosts))
		goto out;

	DBbegin();

	sql_buf = (char *)vrl_malloc(nullptr, sql_buf_alloc);
	*sql_buf = '\0';

	for (int i = 0; i < hosts.values_num; i++)
	{
		if (SUCCEED != vrl_sql_add_host_availability(&sql_buf, &sql_buf_alloc, &sql_buf_offset,
				(const vrl_host_availability_t *)hosts.values[i]))
		{
			continue;
		}

		// The statements of many hosts share one buffer, and this call gets its address, size and
		// offset so that it can execute and empty the buffer once it has grown too long.
		DBexecute_overflowed_sql(&sql_buf, &sql_buf_alloc, &sql_buf_offset);
	}

	// Runs what is left over after the last host. A buffer no longer than VRL_DB_SQL_REST_MIN is
	// taken to hold no statement.
	if (VRL_DB_SQL_REST_MIN < sql_buf_offset)
		DBexecute("%s", sql_buf);

	DBcommit();

	vrl_free(sql_buf);
out:
	// Both paths end here. The vector holds only pointers, so each record has to be freed before
	// the vector is destroyed.
	for (int i = 0; i < hosts.values_num; i++)
		vrl_host_availability_free((vrl_host_availability_t *)hosts.values[i]);

	vrl_vector_ptr_destroy(&hosts);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
