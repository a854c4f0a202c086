// What the discovery stages share: the filtered rows with the item links the item stage
// leaves on them, the stage entries that lld_process_discovery_rule calls in order, the
// field rollback of a rejected update, the error lines of the rule, the stage
// transaction under the host row lock and a growing SQL text.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"
#include "common/json.h"
#include "cache/dbconfig.h"
#include "db/db.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

/* the characters trimmed from both ends of texts made from prototypes */
#define VRL_LLD_TRIM_CHARS " \t\r\n"

/* the rule's error text is stored cut to this many characters */
#define VRL_LLD_ERROR_LEN 2048

/* the item made from a prototype for one row */
struct lld_item_link_t
{
	uint64_t parent_itemid;
	uint64_t itemid;
};

/* one row of the discovery data that passed the filter: a window over the row object in
 * the value text (owned by the caller of lld_process_discovery_rule) and the items made
 * for it, sorted by prototype id once the item stage is over */
struct lld_row_t
{
	vrl_json_parse_t jp_row;
	vrl_vector_ptr_t item_links; /* lld_item_link_t * */
};

void lld_item_link_free(lld_item_link_t *item_link);
void lld_row_free(lld_row_t *lld_row);

/* the item made for a row from a prototype, 0 when there is none (binary search over the
 * sorted links) */
uint64_t lld_row_itemid(const lld_row_t *lld_row, uint64_t parent_itemid);

/* an item that trigger functions or graph items of prototypes use, with its discovery
 * flags: an item prototype stands for the item the item stage made for a row */
struct lld_proto_item_t
{
	uint64_t itemid;
	unsigned char flags;
};

/* the (itemid, flags) rows of a select, sorted by id */
void lld_proto_items_select(const char *sql, std::vector<lld_proto_item_t> &items);

/* the item for a row: a plain item is itself, a prototype the row's item; FAIL when the
 * item is not in the list or the row has none for the prototype */
int lld_proto_item_resolve(const std::vector<lld_proto_item_t> &items, uint64_t itemid, const lld_row_t *lld_row,
		uint64_t *resolved);

/* The lifetime of what a rule no longer discovers, in days (0 to 65535: more seconds than
 * an int holds).  A resource last seen at lastcheck is deleted once it was not seen for
 * longer than the lifetime, and until then it is kept to its deletion time, which ends at
 * the end of the clock's range when the lifetime reaches beyond it. */
inline bool lld_lifetime_over(int lastcheck, unsigned short lifetime, int now)
{
	return (int64_t)lastcheck < (int64_t)now - (int64_t)lifetime * SEC_PER_DAY;
}

inline int lld_lifetime_ts_delete(int lastcheck, unsigned short lifetime)
{
	return vrl_time_clamp((int64_t)lastcheck + (int64_t)lifetime * SEC_PER_DAY);
}

/* the stages, in the order of processing; problems are appended to *error */
void lld_update_items(uint64_t hostid, uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error,
		unsigned short lifetime, int lastcheck);
void lld_update_triggers(uint64_t hostid, uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error);
void lld_update_graphs(uint64_t hostid, uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error);

/*
 * The bound of one value on the configuration cache.  What a value makes enters the
 * configuration cache with the next synchronisation, so the stages create new items,
 * triggers, graphs and hosts only while the cache has room for them below its safe fill
 * (DCconfig_room_reserve): a stage reserves the estimate of everything new it wants, takes
 * each new object's share in the stage's order, leaves out what does not fit, and settles
 * once its transaction is over.  What exists is updated and retired as usual.  The objects
 * left out of a value are counted for one line that leads the rule's error.
 */
#define LLD_BOUND_ITEMS 0
#define LLD_BOUND_TRIGGERS 1
#define LLD_BOUND_GRAPHS 2
#define LLD_BOUND_HOSTS 3
#define LLD_BOUND_KINDS 4

class lld_room_t
{
public:
	/* reserves the room for wanted, the estimate of what the stage wants to create */
	lld_room_t(int kind, const vrl_dc_size_t &wanted);
	~lld_room_t();
	lld_room_t(const lld_room_t &) = delete;
	lld_room_t &operator=(const lld_room_t &) = delete;

	/* true when an object of that estimate fits in what is left of the reservation;
	 * false counts it as left out */
	bool take(const vrl_dc_size_t &size);

	/* gives the reservation back, what was taken counted as made when created is true
	 * (the stage's transaction went through) */
	void settle(bool created);

private:
	int kind;
	bool settled = false;
	vrl_dc_size_t granted = {}, used = {};
};

/* The room of a stage for its new objects, in their order: is_new(object) tells a new
 * object that the stage is about to create, size(object) its estimate, and refuse(object)
 * takes its mark away (the object is then left out as one the validation refused).  The
 * stage settles the room after its transaction; one not settled gives all of it back. */
template <typename T, typename IsNew, typename Size, typename Refuse>
std::unique_ptr<lld_room_t> lld_room_bound(int kind, const std::vector<T *> &objects, IsNew is_new, Size size,
		Refuse refuse)
{
	std::vector<std::pair<T *, vrl_dc_size_t>> fresh;
	vrl_dc_size_t wanted = {};

	for (T *object : objects)
	{
		if (!is_new(object))
			continue;

		vrl_dc_size_t object_size = size(object);

		wanted.records += object_size.records;
		wanted.texts += object_size.texts;
		fresh.emplace_back(object, object_size);
	}

	auto room = std::make_unique<lld_room_t>(kind, wanted);

	for (auto &entry : fresh)
	{
		if (!room->take(entry.second))
			refuse(entry.first);
	}

	return room;
}

/* starts the count of a value; whether the room ran out in this value or the cache is at
 * its fill now (a stage whose objects take nothing of the cache asks this); an object of
 * the kind left out; the rule's error text led by the line of what was left out */
void lld_bound_start(void);
bool lld_bound_reached(void);
void lld_bound_refuse(int kind);
void lld_bound_error(char **error);

/* a field whose update was refused gets its previous value back and loses its bit */
void lld_field_str_rollback(char **field, char **field_orig, uint64_t *flags, uint64_t flag);
void lld_field_uint64_rollback(uint64_t *field, uint64_t *field_orig, uint64_t *flags, uint64_t flag);

/* appends one formatted line to the rule's error text; once the text is longer than
 * anything that can be stored the lines are dropped, so that a value of many rows with
 * the same problem costs no more than the stored text */
void lld_error_add(char **error, const char *fmt, ...) VRL_PRINTF(2, 3);

/* begins a transaction and locks the host row, so that discovery runs of the same host
 * in other processes wait until the commit before they read what exists; FAIL, with the
 * transaction rolled back, when the host is gone */
int lld_begin_host(uint64_t hostid);

/* commits; SUCCEED when the transaction's statements all went through, FAIL when it had
 * failed and was rolled back instead */
int lld_commit(void);

/* a growing SQL text of several statements */
struct lld_sql_t
{
	char *sql = nullptr;
	size_t alloc = 0, offset = 0;

	explicit lld_sql_t(size_t size = 256)
	{
		alloc = size;
		sql = (char *)vrl_malloc(nullptr, alloc);
		sql[0] = '\0';
	}

	~lld_sql_t()
	{
		vrl_free(sql);
	}

	lld_sql_t(const lld_sql_t &) = delete;
	lld_sql_t &operator=(const lld_sql_t &) = delete;

	void add(const char *text)
	{
		vrl_strcpy_alloc(&sql, &alloc, &offset, text);
	}

	void addf(const char *fmt, ...) VRL_PRINTF(2, 3);

	/* " field=id", " field in (...)" ... over sorted ids */
	void cond(const char *field, const uint64_t *ids, int num)
	{
		DBadd_condition_alloc(&sql, &alloc, &offset, field, ids, num);
	}

	void cond(const char *field, const vrl_vector_uint64_t *ids)
	{
		cond(field, ids->values, ids->values_num);
	}

	void cond(const char *field, const std::vector<uint64_t> &ids)
	{
		cond(field, ids.data(), (int)ids.size());
	}

	void str_cond(const char *field, const std::vector<const char *> &values)
	{
		DBadd_str_condition_alloc(&sql, &alloc, &offset, field, const_cast<const char **>(values.data()),
				(int)values.size());
	}

	/* head (e.g. "delete from t where"), the condition on field over the ids, sorted
	 * and made distinct, and ";\n"; nothing when there are no ids */
	void ids_statement(const char *head, const char *field, std::vector<uint64_t> &ids);
	void ids_statement(const char *head, const char *field, const vrl_vector_uint64_t *ids);

	/* one assignment of an update statement, after the separator, which becomes "," */
	void assign(const char **separator, const char *fmt, ...) VRL_PRINTF(3, 4);

	void clear()
	{
		offset = 0;
		sql[0] = '\0';
	}

	bool empty() const
	{
		return 0 == offset;
	}

	/* executes the text once it has grown large: SUCCEED or FAIL */
	int flush_overflowed()
	{
		return DBexecute_overflowed_sql(&sql, &alloc, &offset);
	}

	/* executes what is left; SUCCEED when nothing was left or the statements went through */
	int execute();
};

/* a changed value replaces the field and sets the field's update bit */
template <typename T> inline void lld_field_update(T &field, const T &value, uint64_t &flags, uint64_t flag)
{
	if (field != value)
	{
		field = value;
		flags |= flag;
	}
}

/* frees every record of a list with its free function and empties the list */
template <typename T, typename F> inline void lld_free_all(std::vector<T *> &records, F free_func)
{
	for (T *record : records)
		free_func(record);

	records.clear();
}

/* hash of the (id, id or record) keys of the stages' indexes: modified FNV over both */
struct lld_pair_hash_t
{
	template <typename A, typename B> size_t operator()(const std::pair<A, B> &key) const
	{
		vrl_hash_t hash = vrl_hash_modfnv(&key.first, sizeof(key.first), VRL_DEFAULT_HASH_SEED);

		return vrl_hash_modfnv(&key.second, sizeof(key.second), hash);
	}
};

/* the escaped copy of a text as a std::string */
std::string lld_escape(const char *text);

/* sorts and removes duplicates */
void lld_sort_unique(std::vector<uint64_t> &ids);

/* a unsigned number of a select row, 0 for SQL NULL */
uint64_t lld_row_uint64(const char *field);

/* every row of the select with the record it belongs to: find gives the record of the id
 * in the column, and each(record, row) is called; a row of no record is skipped as a
 * fault of the caller's select */
template <typename Find, typename Each> void lld_select_owned_rows(const char *sql, int column, Find find, Each each)
{
	vrl_db_result_t result = DBselect("%s", sql);
	vrl_db_row_t row;

	while (nullptr != (row = DBfetch(result)))
	{
		auto owner = find(lld_row_uint64(row[column]));

		if (nullptr == owner)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		each(owner, row);
	}

	DBfree_result(result);
}
