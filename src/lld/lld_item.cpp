// The item stage of discovery: for each item prototype of the rule and each filtered row
// the item made earlier is found again (by its prototype key expanded for the row) or a
// new one is made, checked and written; the applications of the discovered items and
// their links come along; what no row produces any more is retired after the rule's
// lifetime.  Called by lld_process_discovery_rule before the trigger and graph stages,
// which read the item links this stage leaves on the rows.
#include "lld/host.h"
#include "lld/lld_local.h"

#include "cache/dbcache.h"
#include "common/key.h"
#include "db/db.h"
#include "events/macros.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// This bit marks an item that a current row gives and that has passed the checks so far. Clearing
// it is how a new item is dropped: the record stays in the lists, but saving, linking and retiring
// pass over it. An existing item without the bit counts as lost and falls under the lifetime rule.
#define VRL_FLAG_LLD_ITEM_DISCOVERED __UINT64_C(0x1)

/* the update bits of the columns follow the order of item_columns below: bit 2 << index */
#define VRL_FLAG_LLD_ITEM_UPDATE_NAME __UINT64_C(0x2)
#define VRL_FLAG_LLD_ITEM_UPDATE_KEY __UINT64_C(0x4)
// The value follows from the position in item_columns: units is entry 10, so 2 << 10 = 0x800.
// Moving or inserting an entry there shifts the bits of the entries after it, and these constants
// have to move with them.
#define VRL_FLAG_LLD_ITEM_UPDATE_UNITS __UINT64_C(0x800)
#define VRL_FLAG_LLD_ITEM_UPDATE_PARAMS __UINT64_C(0x20000)
#define VRL_FLAG_LLD_ITEM_UPDATE_IPMI_SENSOR __UINT64_C(0x40000)
#define VRL_FLAG_LLD_ITEM_UPDATE_SNMP_OID __UINT64_C(0x100000)
#define VRL_FLAG_LLD_ITEM_UPDATE_DESCRIPTION __UINT64_C(0x200000000)
// The mask takes in every bit but the lowest, which works because an item's flags hold nothing
// except the discovered bit and column bits. A further flag that is not a column would count as a
// pending update and give an update statement with an empty set list.
#define VRL_FLAG_LLD_ITEM_UPDATE (~VRL_FLAG_LLD_ITEM_DISCOVERED)

#define VRL_FLAG_LLD_APPLICATION_DISCOVERED __UINT64_C(0x1)
#define VRL_FLAG_LLD_APPLICATION_UPDATE_NAME __UINT64_C(0x2)
// The application needs a new application_discovery row. It is set for new applications and for
// those that switch to another application record during validation.
#define VRL_FLAG_LLD_APPLICATION_ADD_DISCOVERY __UINT64_C(0x100000000)
// Only this rule's application_discovery row is deleted; the application itself stays because
// another rule uses it.
#define VRL_FLAG_LLD_APPLICATION_REMOVE_DISCOVERY __UINT64_C(0x200000000)
// The application row itself is deleted. Records with this bit are made during validation and
// carry little more than the id to delete.
#define VRL_FLAG_LLD_APPLICATION_REMOVE __UINT64_C(0x400000000)

#define VRL_FLAG_LLD_ITEM_APPLICATION_DISCOVERED 0x1

// The limits are compared with vrl_strlen_utf8, so they count characters and not bytes: 255
// two-byte letters pass although they take 510 bytes.
#define VRL_ITEM_NAME_LEN 255
#define VRL_ITEM_KEY_LEN 255
#define VRL_ITEM_UNITS_LEN 255
#define VRL_ITEM_PARAMS_LEN 65535
#define VRL_ITEM_IPMI_SENSOR_LEN 128
#define VRL_ITEM_SNMP_OID_LEN 255
#define VRL_ITEM_DESCRIPTION_LEN 65535
#define VRL_APPLICATION_NAME_LEN 255

/* ---- columns ------------------------------------------------------------------------- */

/* the columns of a prototype as its select reads them */
enum
{
	// These values index prototype_columns, the fields of the fetched row and
	// lld_item_prototype_t::columns alike, so the enum and the name table have to keep the same
	// order.
	P_ITEMID, P_NAME, P_KEY, P_TYPE, P_VALUE_TYPE, P_DATA_TYPE, P_DELAY, P_DELAY_FLEX, P_HISTORY, P_TRENDS, P_STATUS,
	P_TRAPPER_HOSTS, P_UNITS, P_MULTIPLIER, P_DELTA, P_FORMULA, P_LOGTIMEFMT, P_VALUEMAPID, P_PARAMS, P_IPMI_SENSOR,
	P_SNMP_COMMUNITY, P_SNMP_OID, P_PORT, P_SNMPV3_SECURITYNAME, P_SNMPV3_SECURITYLEVEL, P_SNMPV3_AUTHPROTOCOL,
	P_SNMPV3_AUTHPASSPHRASE, P_SNMPV3_PRIVPROTOCOL, P_SNMPV3_PRIVPASSPHRASE, P_AUTHTYPE, P_USERNAME, P_PASSWORD,
	P_PUBLICKEY, P_PRIVATEKEY, P_DESCRIPTION, P_INTERFACEID, P_SNMPV3_CONTEXTNAME, P_COUNT
};

// The array is sized by P_COUNT, so a constant added to the enum without a name here leaves a null
// pointer at the end, which the select builder would then append to its text.
static const char *const prototype_columns[P_COUNT] = {"itemid", "name", "key_", "type", "value_type", "data_type",
		"delay", "delay_flex", "history", "trends", "status", "trapper_hosts", "units", "multiplier", "delta",
		"formula", "logtimefmt", "valuemapid", "params", "ipmi_sensor", "snmp_community", "snmp_oid", "port",
		"snmpv3_securityname", "snmpv3_securitylevel", "snmpv3_authprotocol", "snmpv3_authpassphrase",
		"snmpv3_privprotocol", "snmpv3_privpassphrase", "authtype", "username", "password", "publickey",
		"privatekey", "description", "interfaceid", "snmpv3_contextname"};

/* the texts of an item that are expanded for its row, in the order they are checked */
enum
{
	// The same index serves item_texts, lld_item_t::texts and texts_orig. The order also decides
	// which error a new item reports, since its first rejected text ends its checks.
	T_NAME, T_KEY, T_UNITS, T_PARAMS, T_IPMI_SENSOR, T_SNMP_OID, T_DESCRIPTION, T_COUNT
};

enum expansion_t
{
	// The key and the OID both go through substitute_key_macros, with different contexts.
	// EXPAND_PARAMS depends on the item type: a calculated item's params are a formula, those of
	// other types are plain text.
	EXPAND_DISCOVERY, EXPAND_KEY, EXPAND_OID, EXPAND_PARAMS
};

// One rule per expanded text: where the prototype's raw text is, how it is expanded, whether it is
// trimmed, how long it may be and which bit records a change. lld_item_text_make, the validation
// and the rollback all work from it.
struct item_text_t
{
	int column;      /* P_* of the prototype's text */
	uint64_t flag;   /* its update bit */
	expansion_t expansion;
	// The key and the IPMI sensor are the two texts that are not trimmed, so blanks at their ends
	// are kept and count as part of the value.
	bool trim;
	size_t max_len;  /* characters */
};

// Entries are found by T_* index and not by searching, so their order has to be that of the T_*
// enum.
static const item_text_t item_texts[T_COUNT] = {
	{P_NAME, VRL_FLAG_LLD_ITEM_UPDATE_NAME, EXPAND_DISCOVERY, true, VRL_ITEM_NAME_LEN},
	{P_KEY, VRL_FLAG_LLD_ITEM_UPDATE_KEY, EXPAND_KEY, false, VRL_ITEM_KEY_LEN},
	{P_UNITS, VRL_FLAG_LLD_ITEM_UPDATE_UNITS, EXPAND_DISCOVERY, true, VRL_ITEM_UNITS_LEN},
	{P_PARAMS, VRL_FLAG_LLD_ITEM_UPDATE_PARAMS, EXPAND_PARAMS, true, VRL_ITEM_PARAMS_LEN},
	{P_IPMI_SENSOR, VRL_FLAG_LLD_ITEM_UPDATE_IPMI_SENSOR, EXPAND_DISCOVERY, false, VRL_ITEM_IPMI_SENSOR_LEN},
	{P_SNMP_OID, VRL_FLAG_LLD_ITEM_UPDATE_SNMP_OID, EXPAND_OID, true, VRL_ITEM_SNMP_OID_LEN},
	{P_DESCRIPTION, VRL_FLAG_LLD_ITEM_UPDATE_DESCRIPTION, EXPAND_DISCOVERY, true, VRL_ITEM_DESCRIPTION_LEN},
};

// The kind chooses both how a stored value is compared with the prototype's and how an update
// writes it: quoted and escaped, as a number, or as an id.
enum column_kind_t
{
	COL_TEXT,     /* one of the expanded texts: compared when the item is refreshed */
	COL_INT,
	COL_STR,
	COL_ID
};

/* the columns an update writes, in the order of their bits (bit 2 << index) */
struct item_column_t
{
	int column;
	column_kind_t kind;
	// It has a meaning for COL_TEXT entries alone; the 0 in the others is a filler and does not
	// refer to T_NAME.
	int text; /* T_* of a COL_TEXT column */
};

// The position of an entry is its update bit. Status is left out on purpose of the update path: a
// changed prototype status does not reach items that already exist, while a new item gets it
// through the insert.
static const item_column_t item_columns[] = {
	{P_NAME, COL_TEXT, T_NAME}, {P_KEY, COL_TEXT, T_KEY}, {P_TYPE, COL_INT, 0}, {P_VALUE_TYPE, COL_INT, 0},
	{P_DATA_TYPE, COL_INT, 0}, {P_DELAY, COL_INT, 0}, {P_DELAY_FLEX, COL_STR, 0}, {P_HISTORY, COL_INT, 0},
	{P_TRENDS, COL_INT, 0}, {P_TRAPPER_HOSTS, COL_STR, 0}, {P_UNITS, COL_TEXT, T_UNITS},
	{P_MULTIPLIER, COL_INT, 0}, {P_DELTA, COL_INT, 0}, {P_FORMULA, COL_STR, 0}, {P_LOGTIMEFMT, COL_STR, 0},
	{P_VALUEMAPID, COL_ID, 0}, {P_PARAMS, COL_TEXT, T_PARAMS}, {P_IPMI_SENSOR, COL_TEXT, T_IPMI_SENSOR},
	{P_SNMP_COMMUNITY, COL_STR, 0}, {P_SNMP_OID, COL_TEXT, T_SNMP_OID}, {P_PORT, COL_STR, 0},
	{P_SNMPV3_SECURITYNAME, COL_STR, 0}, {P_SNMPV3_SECURITYLEVEL, COL_INT, 0}, {P_SNMPV3_AUTHPROTOCOL, COL_INT, 0},
	{P_SNMPV3_AUTHPASSPHRASE, COL_STR, 0}, {P_SNMPV3_PRIVPROTOCOL, COL_INT, 0},
	{P_SNMPV3_PRIVPASSPHRASE, COL_STR, 0}, {P_AUTHTYPE, COL_INT, 0}, {P_USERNAME, COL_STR, 0},
	{P_PASSWORD, COL_STR, 0}, {P_PUBLICKEY, COL_STR, 0}, {P_PRIVATEKEY, COL_STR, 0},
	{P_DESCRIPTION, COL_TEXT, T_DESCRIPTION}, {P_INTERFACEID, COL_ID, 0}, {P_SNMPV3_CONTEXTNAME, COL_STR, 0},
};

// There are 35 entries, so the highest bit in use is 2 << 34, which still fits the 64-bit flags.
#define ITEM_COLUMNS_NUM ((int)(sizeof(item_columns) / sizeof(item_columns[0])))

static uint64_t item_column_flag(int index)
{
	// The constant has to be 64 bits wide: the description is entry 32 and gives 0x200000000,
	// which a 32-bit shift could not hold.
	return __UINT64_C(2) << index;
}

/* the columns of the existing items' select after the four item_discovery columns, and
 * the prototype id at the end */
static const int existing_columns[] = {P_NAME, P_KEY, P_TYPE, P_VALUE_TYPE, P_DATA_TYPE, P_DELAY, P_DELAY_FLEX,
		P_HISTORY, P_TRENDS, P_TRAPPER_HOSTS, P_UNITS, P_MULTIPLIER, P_DELTA, P_FORMULA, P_LOGTIMEFMT, P_VALUEMAPID,
		P_PARAMS, P_IPMI_SENSOR, P_SNMP_COMMUNITY, P_SNMP_OID, P_PORT, P_SNMPV3_SECURITYNAME, P_SNMPV3_SECURITYLEVEL,
		P_SNMPV3_AUTHPROTOCOL, P_SNMPV3_AUTHPASSPHRASE, P_SNMPV3_PRIVPROTOCOL, P_SNMPV3_PRIVPASSPHRASE, P_AUTHTYPE,
		P_USERNAME, P_PASSWORD, P_PUBLICKEY, P_PRIVATEKEY, P_DESCRIPTION, P_INTERFACEID, P_SNMPV3_CONTEXTNAME};

// Each of these columns needs an entry in item_columns, because lld_items_get leaves its
// update_index slot unset otherwise. The seven expanded texts must all be selected too, or an
// existing item would hold a null text when it is compared.
#define EXISTING_COLUMNS_NUM ((int)(sizeof(existing_columns) / sizeof(existing_columns[0])))
// Fields 0 to 3 are the item_discovery columns, the 35 item columns take 4 to 38, and the
// prototype id is read from field 39. A column added to the front of the select changes this
// number.
#define EXISTING_FIRST 4

/* ---- records ------------------------------------------------------------------------- */

struct lld_application_prototype_t
{
	uint64_t application_prototypeid;
	// This is the id of the discovery rule, not of an item prototype: the loader fills it with
	// lld_ruleid.
	uint64_t itemid;
	char *name;
};

struct lld_application_t
{
	uint64_t applicationid;
	uint64_t application_prototypeid;
	// It is 0 while no application_discovery row of this rule belongs to the application; the save
	// then gives it one when ADD_DISCOVERY is set.
	uint64_t application_discoveryid;
	int lastcheck;
	int ts_delete;
	uint64_t flags;
	char *name;
	// For an existing application this is the prototype name stored with its discovery row, which
	// may differ from the prototype's present name. The stored text is what leads back to the rows
	// the application came from.
	char *name_proto;
	// The name in the database before a rename. A rejected rename is rolled back to it, and it is
	// also used to ask whether another rule shares the application under the old name.
	char *name_orig;
	// The last row matched to the application. Several rows can give one name, so the full
	// relation between rows and applications is kept in applications_index.
	const lld_row_t *lld_row;
};

/* an application of the items of a prototype: an application prototype or a plain one */
struct lld_item_application_ref_t
{
	// When this is null the reference is to the plain application in applicationid; when it is
	// set, applicationid is 0 here and the real application is looked up for each row.
	const lld_application_prototype_t *application_prototype;
	uint64_t applicationid;
};

struct lld_item_prototype_t
{
	uint64_t itemid;
	unsigned char type;
	unsigned char status;
	std::string columns[P_COUNT]; /* as read; SQL NULL as "" */
	// These are the rows still free during matching. lld_items_make fills the list and takes rows
	// out as existing items claim them, so afterwards it holds the rows no existing item took, in
	// changed order.
	std::vector<const lld_row_t *> lld_rows;
	std::vector<lld_item_application_ref_t> applications;
};

// The record comes from vrl_calloc and goes back through vrl_free, so no constructor or destructor
// runs: its fields have to stay plain types, and the zeroed memory is what makes a new item start
// with id 0 and no flags.
struct lld_item_t
{
	uint64_t itemid;
	uint64_t parent_itemid;
	uint64_t flags;
	// The prototype key this item was last made with, from item_discovery. Matching expands this
	// text and not the present prototype key, so an item is still found after its prototype's key
	// was edited. It is empty for a new item.
	char *key_proto;
	char *texts[T_COUNT];
	// Filled when a refresh replaces the stored text, so that a rejected value can be taken back.
	// The item owns both strings.
	char *texts_orig[T_COUNT];
	int lastcheck;
	int ts_delete;
	const lld_row_t *lld_row;
};

/* an item-application link; new items and applications take part by their records */
struct lld_item_application_t
{
	// 0 means the link has no database row yet and has to be inserted.
	uint64_t itemappid;
	uint64_t itemid;
	// For a link made in this run the item may have had no id at that time, so the save reads the
	// id through this pointer. It is null for links loaded from the database.
	const lld_item_t *item;
	uint64_t applicationid;
	// Set when the link comes from an application prototype. The id behind it can be assigned as
	// late as lld_applications_save; links to plain applications leave it null and use
	// applicationid.
	const lld_application_t *application;
	int flags;
};

/* (prototype id, row) keys of the item and application indexes */
typedef std::pair<uint64_t, const lld_row_t *> lld_index_key_t;
typedef lld_pair_hash_t lld_index_hash_t;

typedef std::unordered_map<lld_index_key_t, lld_item_t *, lld_index_hash_t> lld_item_index_t;
typedef std::unordered_map<lld_index_key_t, lld_application_t *, lld_index_hash_t> lld_application_index_t;

// A side that has an id is identified by the id with a null pointer; a side without one has id 0
// and the address of its record. Two new items with id 0 thus remain different keys, and a loaded
// link compares equal to the same link worked out again.
struct lld_item_application_key_t
{
	uint64_t itemid;
	const void *item;
	uint64_t applicationid;
	const void *application;

	bool operator==(const lld_item_application_key_t &other) const
	{
		return itemid == other.itemid && item == other.item && applicationid == other.applicationid &&
				application == other.application;
	}
};

struct lld_item_application_hash_t
{
	size_t operator()(const lld_item_application_key_t &key) const
	{
		// The four fields are chained, each hash seeding the next, and hashed one by one so that
		// padding between them on some platforms has no influence.
		vrl_hash_t hash = vrl_hash_modfnv(&key.itemid, sizeof(key.itemid), VRL_DEFAULT_HASH_SEED);

		hash = vrl_hash_modfnv(&key.item, sizeof(key.item), hash);
		hash = vrl_hash_modfnv(&key.applicationid, sizeof(key.applicationid), hash);

		return vrl_hash_modfnv(&key.application, sizeof(key.application), hash);
	}
};

typedef std::unordered_map<lld_item_application_key_t, lld_item_application_t, lld_item_application_hash_t>
		lld_items_applications_t;

/* everything one run of the stage holds; freed on every way out */
struct lld_item_stage_t
{
	uint64_t hostid;
	uint64_t lld_ruleid;
	const vrl_vector_ptr_t *lld_rows;
	char **error;

	std::vector<lld_item_prototype_t *> prototypes;
	std::vector<lld_item_t *> items;
	// An entry stays when its item is rejected later, so readers have to test the discovered bit
	// of the item they find.
	lld_item_index_t items_index;

	std::vector<lld_application_prototype_t *> application_prototypes;
	std::vector<lld_application_t *> applications;
	// Several rows may lead to one application, and validation redirects entries when two records
	// turn out to be the same application.
	lld_application_index_t applications_index;
	// The keys are fixed when a link is added and are not rebuilt after the saves hand out ids, so
	// a lookup by key is meaningful only before lld_items_save.
	lld_items_applications_t items_applications;

	~lld_item_stage_t();
};

static void lld_item_free(lld_item_t *item)
{
	vrl_free(item->key_proto);

	for (int i = 0; i < T_COUNT; i++)
	{
		vrl_free(item->texts[i]);
		vrl_free(item->texts_orig[i]);
	}

	vrl_free(item);
}

static void lld_application_free(lld_application_t *application)
{
	vrl_free(application->name);
	vrl_free(application->name_proto);
	vrl_free(application->name_orig);
	vrl_free(application);
}

static void lld_application_prototype_free(lld_application_prototype_t *application_prototype)
{
	vrl_free(application_prototype->name);
	vrl_free(application_prototype);
}

lld_item_stage_t::~lld_item_stage_t()
{
	// The records point at each other but do not own each other, so the order of these calls does
	// not matter. Prototypes hold strings and vectors and were made with new, hence delete; the
	// others are plain memory.
	lld_free_all(items, lld_item_free);
	lld_free_all(prototypes, [](lld_item_prototype_t *prototype) { delete prototype; });
	lld_free_all(applications, lld_application_free);
	lld_free_all(application_prototypes, lld_application_prototype_free);
}

template <typename T> static bool compare_by_id(const T *a, const T *b)
{
	// It serves items and prototypes alike. New items have id 0 and so sort before all existing
	// ones, which the passes in lld_items_validate and the searches by id have to live with.
	return a->itemid < b->itemid;
}

static bool application_compare_by_id(const lld_application_t *a, const lld_application_t *b)
{
	return a->applicationid < b->applicationid;
}

// A binary search, so it needs the prototypes in id order as lld_item_prototypes_get leaves them.
// It returns null for an id that is not a prototype of this rule.
static lld_item_prototype_t *prototype_find(const lld_item_stage_t *stage, uint64_t itemid)
{
	auto it = std::lower_bound(stage->prototypes.begin(), stage->prototypes.end(), itemid,
			[](const lld_item_prototype_t *p, uint64_t id) { return p->itemid < id; });

	return (it != stage->prototypes.end() && (*it)->itemid == itemid) ? *it : nullptr;
}

// It relies on the sort at the end of lld_application_prototypes_get and returns null for an
// unknown id.
static const lld_application_prototype_t *application_prototype_find(const lld_item_stage_t *stage, uint64_t id)
{
	auto it = std::lower_bound(stage->application_prototypes.begin(), stage->application_prototypes.end(), id,
			[](const lld_application_prototype_t *p, uint64_t v) { return p->application_prototypeid < v; });

	return (it != stage->application_prototypes.end() && (*it)->application_prototypeid == id) ? *it : nullptr;
}

/* ---- expansion ----------------------------------------------------------------------- */

/*
 * The formula of a calculated item for a row: the first parameter of every function call
 * is a host and key reference whose key is expanded parameter by parameter, every other
 * parameter and the text around the calls get the row's discovery macros.
 */
static void substitute_formula_macros(char **data, const vrl_json_parse_t *jp_row)
{
	const char *__function_name = "substitute_formula_macros";
	const char *text = *data;
	std::string out;
	size_t pos = 0, start = 0, len;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// Expands and appends the text between the last call and the given end. The piece is copied
	// because the substitution works on a string of its own that it may replace, while the
	// original text is still being parsed.
	auto flush_plain = [&](size_t end) {
		if (end <= start)
			return;

		char *plain = (char *)vrl_malloc(nullptr, end - start + 1);

		memcpy(plain, text + start, end - start);
		plain[end - start] = '\0';
		substitute_discovery_macros(&plain, jp_row, 0, nullptr, 0);
		out.append(plain);
		vrl_free(plain);
	};

	// With {#A}=x and {#B}=5, the formula 2*last(k[{#A}],{#B}) gives the plain piece "2*", then
	// the call, whose first parameter becomes the key k[x] and whose second becomes 5. Start marks
	// the end of the last call and pos the place reached.
	while ('\0' != text[pos])
	{
		vrl_function_t function;
		char *call = nullptr;

		if (SUCCEED != vrl_function_parse(&function, text + pos, &len))
		{
			// No call begins here: the parser's len says how far to move on. Start is left alone,
			// so the skipped text joins the plain piece written before the next call or at the
			// end.
			pos += len;
			continue;
		}

		flush_plain(pos);

		if (0 < function.nparam)
		{
			char *host = nullptr, *key = nullptr;

			// A first parameter that does not parse as a host and key reference is left exactly as
			// it was, without any expansion.
			if (SUCCEED == parse_host_key(function.params[0], &host, &key))
			{
				substitute_key_macros(&key, nullptr, nullptr, jp_row, VRL_MACRO_CTX_ITEM_KEY, nullptr, 0);
				vrl_free(function.params[0]);

				// The host part is put back as it was read; macros are expanded in the key alone.
				// A reference without a host stays without one.
				if (nullptr != host)
					function.params[0] = vrl_dsprintf(nullptr, "%s:%s", host, key);
				else
					function.params[0] = vrl_strdup(nullptr, key);
			}

			vrl_free(host);
			vrl_free(key);

			for (int i = 1; i < function.nparam; i++)
				substitute_discovery_macros(&function.params[i], jp_row, 0, nullptr, 0);
		}

		// The call is built again from the expanded parameters. Should that fail, the original
		// text of the call is copied, so the formula loses nothing but keeps its macros there.
		if (SUCCEED == vrl_function_tostr(&function, text + pos, len, &call))
			out.append(call);
		else
			out.append(text + pos, len);

		vrl_free(call);
		vrl_function_clean(&function);

		pos += len;
		start = pos;
	}

	// Writes what follows the last call, or the whole text when the formula has no call at all.
	flush_plain(pos);

	vrl_free(*data);
	*data = vrl_strdup(nullptr, out.c_str());

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() data:'%s'", __function_name, *data);
}

/* one expanded text of an item made from the prototype for the row */
static char *lld_item_text_make(const lld_item_prototype_t *prototype, int text, const lld_row_t *lld_row)
{
	// The result belongs to the caller. Expansion comes before trimming, so blanks that a macro
	// value brings to either end are removed too.
	const item_text_t *rule = &item_texts[text];
	char *value = vrl_strdup(nullptr, prototype->columns[rule->column].c_str());

	/* a text without a macro stays as it is, whatever the expansion */
	if (nullptr != strchr(value, '{'))
	{
		switch (rule->expansion)
		{
			case EXPAND_DISCOVERY:
				substitute_discovery_macros(&value, &lld_row->jp_row, 0, nullptr, 0);
				break;
			case EXPAND_KEY:
				substitute_key_macros(&value, nullptr, nullptr, &lld_row->jp_row, VRL_MACRO_CTX_ITEM_KEY, nullptr,
						0);
				break;
			case EXPAND_OID:
				substitute_key_macros(&value, nullptr, nullptr, &lld_row->jp_row, VRL_MACRO_CTX_SNMP_OID, nullptr,
						0);
				break;
			case EXPAND_PARAMS:
				// The prototype's type decides, since an item takes its type from the prototype.
				if (VRL_ITEM_TYPE_CALCULATED == prototype->type)
					substitute_formula_macros(&value, &lld_row->jp_row);
				else
					substitute_discovery_macros(&value, &lld_row->jp_row, 0, nullptr, 0);
				break;
		}
	}

	if (rule->trim)
		vrl_lrtrim(value, VRL_LLD_TRIM_CHARS);

	return value;
}

/* a key text expanded for a row as the item keys are */
static std::string lld_key_expand(const char *key, const lld_row_t *lld_row)
{
	// This has to give the same text as lld_item_text_make does for T_KEY, including the absence
	// of trimming. If the two differed, stored keys would no longer equal their expansions, and
	// existing items would be taken for lost and made again.
	char *value = vrl_strdup(nullptr, key);
	std::string out;

	if (nullptr != strchr(value, '{'))
		substitute_key_macros(&value, nullptr, nullptr, &lld_row->jp_row, VRL_MACRO_CTX_ITEM_KEY, nullptr, 0);

	out = value;
	vrl_free(value);

	return out;
}

/* ---- prototypes and existing items ------------------------------------------------------ */

static void lld_item_prototypes_get(lld_item_stage_t *stage)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::string sql = "select ";

	for (int i = 0; i < P_COUNT; i++)
		sql += std::string(0 == i ? "" : ",") + "i." + prototype_columns[i];

	sql += " from items i,item_discovery id where i.itemid=id.itemid and id.parent_itemid=" +
			std::to_string(stage->lld_ruleid);

	result = DBselect("%s", sql.c_str());

	while (nullptr != (row = DBfetch(result)))
	{
		lld_item_prototype_t *prototype = new lld_item_prototype_t;

		// The strings turn SQL NULL into "", so the later code can call atoi or c_str on any
		// column without a null test.
		for (int i = 0; i < P_COUNT; i++)
			prototype->columns[i] = VRL_NULL2EMPTY_STR(row[i]);

		prototype->itemid = lld_row_uint64(row[P_ITEMID]);
		prototype->type = (unsigned char)atoi(row[P_TYPE]);
		prototype->status = (unsigned char)atoi(row[P_STATUS]);

		stage->prototypes.push_back(prototype);
	}

	DBfree_result(result);

	// prototype_find and the index search in lld_items_make are binary searches over this order.
	std::sort(stage->prototypes.begin(), stage->prototypes.end(), compare_by_id<lld_item_prototype_t>);
}

/* SUCCEED when a column read from the database holds the prototype's current value */
static bool lld_column_equal(column_kind_t kind, const char *value, const std::string &proto_value)
{
	/* the same text is the same number; only different texts are compared as numbers */
	if (0 == strcmp(VRL_NULL2EMPTY_STR(value), proto_value.c_str()))
		return true;

	// Texts that differ can still be one number: "" and "0" are both 0 for a COL_INT column and
	// cause no update. For strings the comparison above has already settled the matter.
	switch (kind)
	{
		case COL_INT:
			return atoi(VRL_NULL2EMPTY_STR(value)) == atoi(proto_value.c_str());
		case COL_ID:
			return lld_row_uint64(value) == lld_row_uint64(proto_value.c_str());
		default:
			return 0 == strcmp(VRL_NULL2EMPTY_STR(value), proto_value.c_str());
	}
}

// Loads the items made earlier by the rule's prototypes. The expanded texts are only stored,
// because their new value depends on a row not known yet; the other columns are compared with the
// prototype at once and set their update bits here.
static void lld_items_get(lld_item_stage_t *stage)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	std::vector<uint64_t> protoids;
	lld_sql_t sql(1024);

	for (const lld_item_prototype_t *prototype : stage->prototypes)
		protoids.push_back(prototype->itemid);

	/* the update column of each column of the select */
	int update_index[EXISTING_COLUMNS_NUM];

	for (int i = 0; i < EXISTING_COLUMNS_NUM; i++)
	{
		for (int j = 0; j < ITEM_COLUMNS_NUM; j++)
		{
			if (item_columns[j].column == existing_columns[i])
				update_index[i] = j;
		}
	}

	sql.add("select id.itemid,id.key_,id.lastcheck,id.ts_delete");

	for (int column : existing_columns)
		sql.addf(",i.%s", prototype_columns[column]);

	sql.add(",id.parent_itemid from item_discovery id join items i on id.itemid=i.itemid where");
	sql.cond("id.parent_itemid", protoids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		uint64_t parent_itemid = lld_row_uint64(row[EXISTING_FIRST + EXISTING_COLUMNS_NUM]);
		const lld_item_prototype_t *prototype;
		lld_item_t *item;

		// Items whose prototype is not in the list are dropped, and lld_items_make depends on
		// that: it uses the position found for parent_itemid without checking it.
		if (nullptr == (prototype = prototype_find(stage, parent_itemid)))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		item = (lld_item_t *)vrl_calloc(nullptr, 1, sizeof(lld_item_t));
		item->itemid = lld_row_uint64(row[0]);
		item->parent_itemid = parent_itemid;
		item->key_proto = vrl_strdup(nullptr, row[1]);
		item->lastcheck = atoi(row[2]);
		item->ts_delete = atoi(row[3]);

		for (int i = 0; i < EXISTING_COLUMNS_NUM; i++)
		{
			const char *value = row[EXISTING_FIRST + i];
			int j = update_index[i];

			// An update bit set here has an effect only if the item is matched to a row later,
			// since the save skips items that are not marked as discovered.
			if (COL_TEXT == item_columns[j].kind)
				item->texts[item_columns[j].text] = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(value));
			else if (!lld_column_equal(item_columns[j].kind, value, prototype->columns[item_columns[j].column]))
				item->flags |= item_column_flag(j);
		}

		stage->items.push_back(item);
	}

	DBfree_result(result);

	std::sort(stage->items.begin(), stage->items.end(), compare_by_id<lld_item_t>);
}

/* ---- matching and making ------------------------------------------------------------------ */

/*
 * The rows of one prototype not yet matched, with, for every prototype key that existing
 * items were made with, that key expanded for each row.  An existing item takes the last
 * remaining row whose expansion equals its key; the taken row gives its place to the last
 * one.  The expansions and their positions are kept per key text, so matching costs one
 * expansion per row and key text instead of one per row and item.
 */
struct lld_key_matcher_t
{
	// One matcher exists for each stored prototype key text. There are several for a prototype
	// when its items were made before and after a change of its key.
	std::string key_proto;
	std::unordered_map<std::string, std::vector<int>> positions; /* expansion -> positions */
	// The pointers lead to the lists inside the positions map, whose elements keep their address
	// when the map grows.
	std::vector<std::vector<int> *> slots;                       /* position -> its expansion's list */
};

struct lld_prototype_rows_t
{
	// Points at the prototype's own lld_rows, which remove() shortens.
	std::vector<const lld_row_t *> *rows;
	std::vector<lld_key_matcher_t> matchers;

	// Finds or builds the matcher of a key text. A new one covers the rows that are still free at
	// this time, so it agrees with the older matchers on the positions. The returned pointer holds
	// until the next call, which may enlarge the vector.
	lld_key_matcher_t *matcher(const char *key_proto)
	{
		for (lld_key_matcher_t &m : matchers)
		{
			if (m.key_proto == key_proto)
				return &m;
		}

		lld_key_matcher_t &m = matchers.emplace_back();

		m.key_proto = key_proto;
		m.slots.reserve(rows->size());

		for (size_t pos = 0; pos < rows->size(); pos++)
		{
			std::vector<int> &slot = m.positions[lld_key_expand(key_proto, (*rows)[pos])];

			slot.push_back((int)pos);
			m.slots.push_back(&slot);
		}

		return &m;
	}

	/* the last remaining row whose expansion is the key, -1 when there is none */
	static int find(const lld_key_matcher_t *m, const char *key)
	{
		auto found = m->positions.find(key);

		if (found == m->positions.end() || found->second.empty())
			return -1;

		// The list is not kept sorted, because remove() writes new positions into it, so the
		// highest has to be searched for.
		return *std::max_element(found->second.begin(), found->second.end());
	}

	// Takes a row out by moving the last one into its place, in the row list and in all matchers.
	// With rows A, B, C, D, removing position 1 leaves A, D, C, and the entry 3 in the list of D's
	// expansion becomes 1. All matchers must change together or their positions would name other
	// rows.
	void remove(int pos)
	{
		int last = (int)rows->size() - 1;

		for (lld_key_matcher_t &m : matchers)
		{
			std::vector<int> *slot = m.slots[(size_t)pos];

			slot->erase(std::find(slot->begin(), slot->end(), pos));

			// When the removed row is the last one there is nothing to move, and its position has
			// just been erased, so the search for last would find nothing.
			if (pos != last)
			{
				std::vector<int> *moved = m.slots[(size_t)last];

				*std::find(moved->begin(), moved->end(), last) = pos;
				m.slots[(size_t)pos] = moved;
			}

			m.slots.pop_back();
		}

		(*rows)[(size_t)pos] = (*rows)[(size_t)last];
		rows->pop_back();
	}
};

static lld_item_t *lld_item_make(const lld_item_prototype_t *prototype, const lld_row_t *lld_row)
{
	lld_item_t *item = (lld_item_t *)vrl_calloc(nullptr, 1, sizeof(lld_item_t));

	item->parent_itemid = prototype->itemid;
	// New items have no stored prototype key; the current one is written to item_discovery by the
	// insert.
	item->key_proto = vrl_strdup(nullptr, "");

	for (int i = 0; i < T_COUNT; i++)
		item->texts[i] = lld_item_text_make(prototype, i, lld_row);

	return item;
}

// Expands the texts again for the matched row and keeps the old value beside each one that
// changed. Unchanged texts set no bit, so an item with no difference causes no update.
static void lld_item_update(const lld_item_prototype_t *prototype, const lld_row_t *lld_row, lld_item_t *item)
{
	for (int i = 0; i < T_COUNT; i++)
	{
		if (T_KEY == i)
		{
			/* a changed prototype key re-keys the item, even when the expansion stays */
			if (0 != strcmp(item->key_proto, prototype->columns[P_KEY].c_str()))
			{
				// The bit is needed even for an equal key because lld_item_update_sql stores the
				// new prototype key under it; otherwise the next run would go on matching with the
				// old text. With an unchanged prototype key nothing is to be done, as the row was
				// found by the key being equal.
				item->texts_orig[i] = item->texts[i];
				item->texts[i] = lld_item_text_make(prototype, i, lld_row);
				item->flags |= item_texts[i].flag;
			}

			continue;
		}

		char *value = lld_item_text_make(prototype, i, lld_row);

		if (0 != strcmp(value, item->texts[i]))
		{
			item->texts_orig[i] = item->texts[i];
			item->texts[i] = value;
			item->flags |= item_texts[i].flag;
		}
		else
			vrl_free(value);
	}
}

// Existing items claim rows first, then each pair of prototype and row without an item gets a new
// one. Items that claim no row stay in the list unmarked and are handled as lost at the end.
static void lld_items_make(lld_item_stage_t *stage)
{
	std::vector<lld_prototype_rows_t> remaining(stage->prototypes.size());
	const vrl_vector_ptr_t *lld_rows = stage->lld_rows;

	for (size_t i = 0; i < stage->prototypes.size(); i++)
	{
		lld_item_prototype_t *prototype = stage->prototypes[i];

		// Each prototype gets its own copy of the list, since a row used up by one prototype is
		// still free for the others.
		prototype->lld_rows.assign((const lld_row_t **)lld_rows->values,
				(const lld_row_t **)lld_rows->values + lld_rows->values_num);
		remaining[i].rows = &prototype->lld_rows;
	}

	/* existing items from the highest id down find their rows */
	for (auto it = stage->items.rbegin(); it != stage->items.rend(); ++it)
	{
		lld_item_t *item = *it;
		// The position in the sorted prototypes is also the position in remaining, which was
		// filled in the same order.
		size_t index = (size_t)(std::lower_bound(stage->prototypes.begin(), stage->prototypes.end(),
				item->parent_itemid, [](const lld_item_prototype_t *p, uint64_t id) { return p->itemid < id; }) -
				stage->prototypes.begin());
		lld_prototype_rows_t *rows = &remaining[index];
		lld_key_matcher_t *matcher;

		if (rows->rows->empty())
			continue;

		matcher = rows->matcher(item->key_proto);

		int pos = lld_prototype_rows_t::find(matcher, item->texts[T_KEY]);

		if (-1 == pos)
			continue;

		// The row is read before remove(), which puts another row at this position. Items go from
		// the highest id and take the last row, so with items 10 and 12 and two rows of the same
		// key, 12 gets the second row and 10 the first.
		stage->items_index[{item->parent_itemid, (*rows->rows)[(size_t)pos]}] = item;
		rows->remove(pos);
	}

	for (const lld_item_prototype_t *prototype : stage->prototypes)
	{
		for (int i = 0; i < lld_rows->values_num; i++)
		{
			const lld_row_t *lld_row = (const lld_row_t *)lld_rows->values[i];
			auto found = stage->items_index.find({prototype->itemid, lld_row});
			lld_item_t *item;

			if (found == stage->items_index.end())
			{
				// Two rows may expand to the same key and both get a new item here;
				// lld_items_validate then rejects the later one.
				item = lld_item_make(prototype, lld_row);
				stage->items.push_back(item);
				stage->items_index[{prototype->itemid, lld_row}] = item;
			}
			else
			{
				item = found->second;
				lld_item_update(prototype, lld_row, item);
			}

			item->flags |= VRL_FLAG_LLD_ITEM_DISCOVERED;
			item->lld_row = lld_row;
		}
	}

	// New items, all with id 0, move to the front. The stable sort keeps them in prototype and row
	// order, which decides which of two new items with one key is kept.
	std::stable_sort(stage->items.begin(), stage->items.end(), compare_by_id<lld_item_t>);
}

/* ---- validation ------------------------------------------------------------------------ */

/* a rejected text: an existing item keeps its stored value, a new item is not made */
static void lld_item_reject(lld_item_t *item, int text)
{
	// For an existing item this takes back one text and its bit, and the other changes are still
	// saved. A rolled back key also leaves the old prototype key in item_discovery, so the next
	// run tries the change again.
	if (0 != item->itemid)
		lld_field_str_rollback(&item->texts[text], &item->texts_orig[text], &item->flags, item_texts[text].flag);
	else
		item->flags &= ~VRL_FLAG_LLD_ITEM_DISCOVERED;
}

static void lld_validate_item_field(lld_item_t *item, int text, char **error)
{
	char **field = &item->texts[text];

	// A new item rejected for an earlier text is skipped here, so it reports one error; an
	// existing item can report one for each changed text.
	if (0 == (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED))
		return;

	/* only new items and changed fields are checked */
	if (0 != item->itemid && 0 == (item->flags & item_texts[text].flag))
		return;

	if (SUCCEED != vrl_is_utf8(*field))
	{
		// The bytes are repaired so that the message itself is valid text. The repaired value is
		// not stored, as the item is rejected below.
		vrl_replace_invalid_utf8(*field);
		lld_error_add(error, "Cannot %s item: value \"%s\" has invalid UTF-8 sequence.\n",
				0 != item->itemid ? "update" : "create", *field);
	}
	else if (vrl_strlen_utf8(*field) > item_texts[text].max_len)
	{
		lld_error_add(error, "Cannot %s item: value \"%s\" is too long.\n", 0 != item->itemid ? "update" : "create",
				*field);
	}
	else
		return;

	lld_item_reject(item, text);
}

static bool lld_item_new_key(const lld_item_t *item)
{
	// An existing item counts as well when its prototype key changed, even if the expanded key is
	// the same as before.
	return 0 == item->itemid || 0 != (item->flags & VRL_FLAG_LLD_ITEM_UPDATE_KEY);
}

static void lld_item_key_exists(lld_item_t *item, char **error)
{
	lld_error_add(error, "Cannot %s item: item with the same key \"%s\" already exists.\n",
			0 != item->itemid ? "update" : "create", item->texts[T_KEY]);
	lld_item_reject(item, T_KEY);
}

// Three passes: the single texts, the keys against each other, then the keys against the rest of
// the host. The order matters, because a text rejected early can drop an item or restore its key,
// and the later passes should see that result.
static void lld_items_validate(lld_item_stage_t *stage)
{
	std::unordered_set<std::string> keys;
	std::vector<const char *> check_keys;
	std::vector<uint64_t> itemids;

	for (lld_item_t *item : stage->items)
	{
		for (int i = 0; i < T_COUNT; i++)
			lld_validate_item_field(item, i, stage->error);
	}

	/* keys within the run: unchanged keys first, then the new ones in item order */
	for (const lld_item_t *item : stage->items)
	{
		if (0 != (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED) && !lld_item_new_key(item))
			keys.insert(item->texts[T_KEY]);
	}

	for (lld_item_t *item : stage->items)
	{
		if (0 == (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED) || !lld_item_new_key(item))
			continue;

		// The first item to bring a key keeps it. New items stand before existing ones, so a new
		// item wins over an existing item that is being renamed to the same key, but not over an
		// unchanged one.
		if (!keys.insert(item->texts[T_KEY]).second)
			lld_item_key_exists(item, stage->error);
	}

	/* keys against the other items of the host */
	std::unordered_map<std::string, std::vector<lld_item_t *>> by_key;

	for (lld_item_t *item : stage->items)
	{
		if (0 == (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED))
			continue;

		if (lld_item_new_key(item))
		{
			auto &list = by_key[item->texts[T_KEY]];

			// The key goes to the query once. The pointer refers to the item's own text, which is
			// not replaced before the query is built.
			if (list.empty())
				check_keys.push_back(item->texts[T_KEY]);

			list.push_back(item);
		}

		if (0 != item->itemid)
			itemids.push_back(item->itemid);
	}

	if (check_keys.empty())
		return;

	lld_sql_t sql(8192);
	vrl_db_result_t result;
	vrl_db_row_t row;

	sql.addf("select key_ from items where hostid=" VRL_FS_UI64 " and", stage->hostid);
	sql.str_cond("key_", check_keys);

	// The items of this run are left out, as they were compared with each other above; otherwise
	// an item whose prototype key changed but whose expanded key did not would collide with
	// itself.
	if (!itemids.empty())
	{
		std::sort(itemids.begin(), itemids.end());
		sql.add(" and not");
		sql.cond("itemid", itemids);
	}

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		auto found = by_key.find(row[0]);

		if (found == by_key.end())
			continue;

		for (lld_item_t *item : found->second)
		{
			// The conditions are tested again because a rejection in this loop changes the item: a
			// new one loses its mark, an existing one gets its old key back.
			if (0 != (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED) && lld_item_new_key(item) &&
					0 == strcmp(item->texts[T_KEY], row[0]))
			{
				lld_item_key_exists(item, stage->error);
			}
		}
	}

	DBfree_result(result);
}

/* what a new item takes in the configuration cache: its records and the texts made for its
 * row that the cache keeps (the name and the description it does not keep) */
static vrl_dc_size_t lld_item_cache_size(const lld_item_stage_t *stage, const lld_item_t *item)
{
	static const int cached_texts[] = {T_KEY, T_UNITS, T_PARAMS, T_IPMI_SENSOR, T_SNMP_OID};
	const lld_item_prototype_t *prototype = prototype_find(stage, item->parent_itemid);
	vrl_dc_size_t size = {};

	if (nullptr == prototype)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		DCconfig_size_add(&size, VRL_DC_SIZE_ITEM, 1);
		return size;
	}

	DCconfig_size_add_item(&size, prototype->type, (unsigned char)atoi(prototype->columns[P_VALUE_TYPE].c_str()),
			(unsigned char)atoi(prototype->columns[P_DELTA].c_str()), prototype->columns[P_TRAPPER_HOSTS].c_str(),
			item->texts[T_KEY]);

	/* a text without macros is the same for every row: one copy in the pool for all */
	for (int text : cached_texts)
	{
		const char *value = VRL_NULL2EMPTY_STR(item->texts[text]);

		// A text equal to the prototype's costs nothing extra. A text that differs is counted in
		// full for each item, even if several rows give the same value.
		if (prototype->columns[item_texts[text].column] != value)
			DCconfig_size_add_text(&size, strlen(value));
	}

	return size;
}

/* ---- saving items ------------------------------------------------------------------------- */

/* where the value of a column of a new item comes from */
enum insert_source_t
{
	INSERT_ITEMID, INSERT_HOSTID, INSERT_FLAGS, INSERT_TEXT, INSERT_PROTOTYPE
};

// The source of each inserted column is worked out once by name, so the loop over the new items
// does no further name comparisons.
struct lld_insert_column_t
{
	const vrl_db_field_t *field;
	insert_source_t source;
	int index; /* T_* or P_* */
};

// Ids, host and flags are settled first, then the expanded texts, then the prototype's columns.
// The texts have to come before the prototype's columns: key_ is in both, and the raw prototype
// text with its macros would be inserted otherwise.
static lld_insert_column_t lld_insert_column(const vrl_db_table_t *table, const char *name)
{
	lld_insert_column_t column = {DBget_field(table, name), INSERT_PROTOTYPE, -1};

	if (0 == strcmp(name, "itemid"))
		column.source = INSERT_ITEMID;
	else if (0 == strcmp(name, "hostid"))
		column.source = INSERT_HOSTID;
	else if (0 == strcmp(name, "flags"))
		column.source = INSERT_FLAGS;

	for (int i = 0; i < T_COUNT && INSERT_PROTOTYPE == column.source && -1 == column.index; i++)
	{
		if (0 == strcmp(name, prototype_columns[item_texts[i].column]))
		{
			column.source = INSERT_TEXT;
			column.index = i;
		}
	}

	for (int i = 0; i < P_COUNT && INSERT_PROTOTYPE == column.source && -1 == column.index; i++)
	{
		if (0 == strcmp(name, prototype_columns[i]))
			column.index = i;
	}

	// A name unknown to the table or to the prototype ends the process, since it can only come
	// from a mistake in the field list and the values would not fit their columns.
	if (nullptr == column.field || (INSERT_PROTOTYPE == column.source && -1 == column.index))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	return column;
}

/* the value of one column of a new item */
static void lld_item_insert_value(const lld_insert_column_t *column, const lld_item_prototype_t *prototype,
		const lld_item_t *item, uint64_t hostid, vrl_db_value_t *value)
{
	switch (column->source)
	{
		case INSERT_ITEMID:
			value->ui64 = item->itemid;
			return;
		case INSERT_HOSTID:
			value->ui64 = hostid;
			return;
		case INSERT_FLAGS:
			value->i32 = VRL_FLAG_DISCOVERY_CREATED;
			return;
		case INSERT_TEXT:
			// The value borrows the item's string, and the prototype's string further down;
			// nothing is allocated for it.
			value->str = item->texts[column->index];
			return;
		case INSERT_PROTOTYPE:
			break;
	}

	const std::string &text = prototype->columns[column->index];

	// The prototype holds text, so the field type from the table description decides whether it
	// goes in as a number, an id or a string.
	switch (column->field->type)
	{
		case VRL_DB_TYPE_INT:
			value->i32 = atoi(text.c_str());
			break;
		case VRL_DB_TYPE_ID:
		case VRL_DB_TYPE_UINT:
			value->ui64 = lld_row_uint64(text.c_str());
			break;
		default:
			value->str = (char *)text.c_str();
	}
}

// The item needs at least one column bit set, which lld_items_save checks before the call; without
// one the set list would be empty. Expanded texts come from the item, other columns from the
// prototype.
static void lld_item_update_sql(lld_sql_t &sql, const lld_item_prototype_t *prototype, const lld_item_t *item)
{
	const char *separator = "";

	sql.add("update items set ");

	for (int i = 0; i < ITEM_COLUMNS_NUM; i++)
	{
		const item_column_t *col = &item_columns[i];
		const char *name = prototype_columns[col->column];

		if (0 == (item->flags & item_column_flag(i)))
			continue;

		switch (col->kind)
		{
			case COL_TEXT:
				sql.assign(&separator, "%s='%s'", name, lld_escape(item->texts[col->text]).c_str());
				break;
			case COL_STR:
				sql.assign(&separator, "%s='%s'", name, lld_escape(prototype->columns[col->column].c_str()).c_str());
				break;
			case COL_INT:
				sql.assign(&separator, "%s=%d", name, atoi(prototype->columns[col->column].c_str()));
				break;
			case COL_ID:
				sql.assign(&separator, "%s=%s", name,
						DBsql_id_ins(lld_row_uint64(prototype->columns[col->column].c_str())));
				break;
		}
	}

	sql.addf(" where itemid=" VRL_FS_UI64 ";\n", item->itemid);

	// The raw prototype key is stored next to the expanded one, in the same batch. The next run
	// expands it to find the item, so the two have to change together.
	if (0 != (item->flags & VRL_FLAG_LLD_ITEM_UPDATE_KEY))
	{
		sql.addf("update item_discovery set key_='%s' where itemid=" VRL_FS_UI64 ";\n",
				lld_escape(prototype->columns[P_KEY].c_str()).c_str(), item->itemid);
	}
}

// New items are inserted first, then existing ones are updated if the inserts went well. On return
// the new items carry their ids, which the links, the row links and the retiring step read from
// the records.
static int lld_items_save(lld_item_stage_t *stage)
{
	static const char *const insert_fields[] = {"itemid", "name", "key_", "hostid", "type", "value_type",
			"data_type", "delay", "delay_flex", "history", "trends", "status", "trapper_hosts", "units",
			"multiplier", "delta", "formula", "logtimefmt", "valuemapid", "params", "ipmi_sensor",
			"snmp_community", "snmp_oid", "port", "snmpv3_securityname", "snmpv3_securitylevel",
			"snmpv3_authprotocol", "snmpv3_authpassphrase", "snmpv3_privprotocol", "snmpv3_privpassphrase",
			"authtype", "username", "password", "publickey", "privatekey", "description", "interfaceid",
			"flags", "snmpv3_contextname"};
	const int fields_num = (int)(sizeof(insert_fields) / sizeof(insert_fields[0]));
	int new_num = 0, upd_num = 0, ret = SUCCEED;

	for (const lld_item_t *item : stage->items)
	{
		if (0 == (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED))
			continue;

		if (0 == item->itemid)
			new_num++;
		else if (0 != (item->flags & VRL_FLAG_LLD_ITEM_UPDATE))
			upd_num++;
	}

	if (0 == new_num && 0 == upd_num)
		return SUCCEED;

	if (0 != new_num)
	{
		// One block of ids is reserved for each table, and the count has to equal the number of
		// items inserted below, as each takes the next id. With 3 new items and a first id of 100
		// they get 100, 101 and 102.
		uint64_t itemid = DBget_maxid_num("items", new_num);
		uint64_t itemdiscoveryid = DBget_maxid_num("item_discovery", new_num);
		const vrl_db_table_t *table = DBget_table("items");
		std::vector<const vrl_db_field_t *> fields;
		std::vector<lld_insert_column_t> columns;
		std::vector<vrl_db_value_t> values((size_t)fields_num);
		std::vector<const vrl_db_value_t *> pointers((size_t)fields_num);
		vrl_db_insert_t db_insert, db_insert_idiscovery;

		/* in a failed transaction no id is reserved: nothing more is sent */
		if (0 == itemid || 0 == itemdiscoveryid)
			return FAIL;

		// The table fields and the value sources are collected in one order, because the insert
		// pairs values with fields by position.
		for (const char *name : insert_fields)
		{
			columns.push_back(lld_insert_column(table, name));
			fields.push_back(columns.back().field);
		}

		vrl_db_insert_prepare_dyn(&db_insert, table, fields.data(), fields_num);
		vrl_db_insert_prepare(&db_insert_idiscovery, "item_discovery", "itemdiscoveryid", "itemid", "parent_itemid",
				"key_", nullptr);

		for (lld_item_t *item : stage->items)
		{
			const lld_item_prototype_t *prototype;

			if (0 != item->itemid || 0 == (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED))
				continue;

			prototype = prototype_find(stage, item->parent_itemid);
			// The id is set before the values are read, since INSERT_ITEMID takes it from the
			// item. From here on the item no longer looks new, but it has no update bits, so the
			// update loop below skips it.
			item->itemid = itemid++;

			for (int i = 0; i < fields_num; i++)
			{
				lld_item_insert_value(&columns[(size_t)i], prototype, item, stage->hostid, &values[(size_t)i]);
				pointers[(size_t)i] = &values[(size_t)i];
			}

			/* a new item takes the prototype's status; afterwards it keeps its own */
			vrl_db_insert_add_values_dyn(&db_insert, pointers.data(), fields_num);
			vrl_db_insert_add_values(&db_insert_idiscovery, itemdiscoveryid++, item->itemid, item->parent_itemid,
					prototype->columns[P_KEY].c_str());
		}

		// The items go in before their item_discovery rows, which refer to them by itemid.
		if (SUCCEED != vrl_db_insert_execute(&db_insert) || SUCCEED != vrl_db_insert_execute(&db_insert_idiscovery))
			ret = FAIL;

		vrl_db_insert_clean(&db_insert_idiscovery);
		vrl_db_insert_clean(&db_insert);

		// New items have moved from id 0 to real ids, so the order is restored for the binary
		// search in lld_items_applications_save.
		std::sort(stage->items.begin(), stage->items.end(), compare_by_id<lld_item_t>);
	}

	if (0 != upd_num && SUCCEED == ret)
	{
		lld_sql_t sql(8192);

		for (const lld_item_t *item : stage->items)
		{
			if (0 == (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED) || 0 == (item->flags & VRL_FLAG_LLD_ITEM_UPDATE))
				continue;

			lld_item_update_sql(sql, prototype_find(stage, item->parent_itemid), item);

			// Sends the statements in portions. A failure is remembered and the loop goes on; the
			// result tells the caller to skip the steps after it.
			if (SUCCEED != sql.flush_overflowed())
				ret = FAIL;
		}

		if (SUCCEED != sql.execute())
			ret = FAIL;
	}

	return ret;
}

/* ---- applications --------------------------------------------------------------------------- */

static bool lld_application_marked(const lld_application_t *application)
{
	return 0 != (application->flags & VRL_FLAG_LLD_APPLICATION_DISCOVERED);
}

// The caller owns the result. Matching and making both use this function, so a stored name is
// compared with a text expanded and trimmed in the same way.
static char *lld_application_name_make(const char *name_proto, const lld_row_t *lld_row)
{
	char *name = vrl_strdup(nullptr, name_proto);

	substitute_discovery_macros(&name, &lld_row->jp_row, 0, nullptr, 0);
	vrl_lrtrim(name, VRL_LLD_TRIM_CHARS);

	return name;
}

static void lld_application_prototypes_get(lld_item_stage_t *stage)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select application_prototypeid,name from application_prototype where itemid=" VRL_FS_UI64,
			stage->lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
	{
		lld_application_prototype_t *application_prototype =
				(lld_application_prototype_t *)vrl_malloc(nullptr, sizeof(lld_application_prototype_t));

		application_prototype->application_prototypeid = lld_row_uint64(row[0]);
		application_prototype->itemid = stage->lld_ruleid;
		application_prototype->name = vrl_strdup(nullptr, row[1]);

		stage->application_prototypes.push_back(application_prototype);
	}

	DBfree_result(result);

	std::sort(stage->application_prototypes.begin(), stage->application_prototypes.end(),
			[](const lld_application_prototype_t *a, const lld_application_prototype_t *b) {
				return a->application_prototypeid < b->application_prototypeid;
			});
}

// Loads the applications tied to this rule's prototypes. The name stored in application_discovery
// goes to name_proto, apart from the prototype's present name.
static void lld_applications_get(lld_item_stage_t *stage)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	result = DBselect("select a.applicationid,a.name,ap.application_prototypeid,ad.lastcheck,ad.ts_delete,ad.name,"
			"ad.application_discoveryid"
			" from applications a,application_discovery ad,application_prototype ap"
			" where ap.itemid=" VRL_FS_UI64
				" and ad.application_prototypeid=ap.application_prototypeid"
				" and a.applicationid=ad.applicationid",
			stage->lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
	{
		lld_application_t *application = (lld_application_t *)vrl_calloc(nullptr, 1, sizeof(lld_application_t));

		application->applicationid = lld_row_uint64(row[0]);
		application->name = vrl_strdup(nullptr, row[1]);
		application->application_prototypeid = lld_row_uint64(row[2]);
		application->lastcheck = atoi(row[3]);
		application->ts_delete = atoi(row[4]);
		application->name_proto = vrl_strdup(nullptr, row[5]);
		application->application_discoveryid = lld_row_uint64(row[6]);

		stage->applications.push_back(application);
	}

	DBfree_result(result);
}

// First existing applications find their rows through the stored prototype name, then each pair of
// application prototype and row gets its application: the one found, with a rename if the present
// prototype name expands differently, or a new one.
static void lld_applications_make(lld_item_stage_t *stage)
{
	const vrl_vector_ptr_t *lld_rows = stage->lld_rows;
	std::unordered_map<std::string, std::unordered_map<std::string, std::vector<const lld_row_t *>>> expansions;

	/* existing applications find every row that gives their name; the expansions of one
	 * prototype name text are made once */
	for (lld_application_t *application : stage->applications)
	{
		auto cached = expansions.find(application->name_proto);

		if (cached == expansions.end())
		{
			// Grouping the rows by expanded name lets all applications with this prototype name
			// share the work: 50 of them over 200 rows need 200 expansions and not 10000.
			auto &by_name = expansions[application->name_proto];

			for (int i = 0; i < lld_rows->values_num; i++)
			{
				const lld_row_t *lld_row = (const lld_row_t *)lld_rows->values[i];
				char *name = lld_application_name_make(application->name_proto, lld_row);

				by_name[name].push_back(lld_row);
				vrl_free(name);
			}

			cached = expansions.find(application->name_proto);
		}

		auto rows = cached->second.find(application->name);

		if (rows == cached->second.end())
			continue;

		for (const lld_row_t *lld_row : rows->second)
		{
			// emplace keeps an entry that is already there, so when two applications match one row
			// of a prototype, the first in the list has it.
			stage->applications_index.emplace(lld_index_key_t{application->application_prototypeid, lld_row},
					application);
			application->lld_row = lld_row;
		}
	}

	for (const lld_application_prototype_t *application_prototype : stage->application_prototypes)
	{
		for (int i = 0; i < lld_rows->values_num; i++)
		{
			const lld_row_t *lld_row = (const lld_row_t *)lld_rows->values[i];
			lld_index_key_t key = {application_prototype->application_prototypeid, lld_row};
			char *name = lld_application_name_make(application_prototype->name, lld_row);
			lld_application_t *application;
			auto found = stage->applications_index.find(key);

			// A new record is made for each row, even if an earlier row gave the same name;
			// lld_applications_validate folds such records into one.
			if (found == stage->applications_index.end())
			{
				application = (lld_application_t *)vrl_calloc(nullptr, 1, sizeof(lld_application_t));
				application->application_prototypeid = application_prototype->application_prototypeid;
				application->name = name;
				application->name_proto = vrl_strdup(nullptr, application_prototype->name);
				application->flags = VRL_FLAG_LLD_APPLICATION_ADD_DISCOVERY;
				application->lld_row = lld_row;

				stage->applications.push_back(application);
				stage->applications_index.emplace(key, application);
			}
			else
			{
				application = found->second;

				// An application shared by several rows is renamed once, by the first row whose
				// name differs. A second rename would overwrite name_orig and lose the name stored
				// in the database.
				if (0 == (application->flags & VRL_FLAG_LLD_APPLICATION_UPDATE_NAME) &&
						0 != strcmp(application->name, name))
				{
					application->name_orig = application->name;
					application->name = name;
					application->flags |= VRL_FLAG_LLD_APPLICATION_UPDATE_NAME;
				}
				else
					vrl_free(name);
			}

			application->flags |= VRL_FLAG_LLD_APPLICATION_DISCOVERED;
		}
	}

	// New applications, with id 0, come first. The search for a later twin in the validation
	// thereby folds a new record into an existing application of the same name and not the other
	// way round.
	std::stable_sort(stage->applications.begin(), stage->applications.end(), application_compare_by_id);
}

static bool lld_application_changing(const lld_application_t *application)
{
	// Applications that exist and keep their name need no checks, as nothing about them will be
	// written except their discovery times.
	return lld_application_marked(application) &&
			(0 == application->applicationid || 0 != (application->flags & VRL_FLAG_LLD_APPLICATION_UPDATE_NAME));
}

/* a name that cannot be stored: a new application is left out, a renamed one keeps its
 * stored name */
static void lld_application_validate_name(lld_application_t *application, char **error)
{
	const char *op = 0 != application->applicationid ? "update" : "create";

	if (SUCCEED != vrl_is_utf8(application->name))
	{
		// The name is repaired for the message; the record is then dropped or rolled back, so the
		// repaired form is not saved.
		vrl_replace_invalid_utf8(application->name);
		lld_error_add(error, "Cannot %s application: value \"%s\" has invalid UTF-8 sequence.\n", op,
				application->name);
	}
	else if (VRL_APPLICATION_NAME_LEN < vrl_strlen_utf8(application->name))
		lld_error_add(error, "Cannot %s application: value \"%s\" is too long.\n", op, application->name);
	else
		return;

	if (0 == application->applicationid)
	{
		application->flags &= ~VRL_FLAG_LLD_APPLICATION_DISCOVERED;
	}
	else
	{
		lld_field_str_rollback(&application->name, &application->name_orig, &application->flags,
				VRL_FLAG_LLD_APPLICATION_UPDATE_NAME);
	}
}

// Settles which application record each name ends up with: bad names are rejected, records of one
// name are folded, names already on the host are adopted or refused, and renamed applications
// shared with another rule are split off. It may change ids and add records that do nothing but
// ask for deletions.
static void lld_applications_validate(lld_item_stage_t *stage)
{
	std::unordered_map<std::string, size_t> last_marked;
	std::vector<std::string> names, names_orig;
	std::vector<lld_application_t *> added;
	lld_sql_t sql;
	vrl_db_result_t result;
	vrl_db_row_t row;

	if (stage->applications.empty())
		return;

	for (lld_application_t *application : stage->applications)
	{
		if (lld_application_changing(application))
			lld_application_validate_name(application, stage->error);
	}

	/* the last marked application of every name: a twin later in the list */
	for (size_t i = 0; i < stage->applications.size(); i++)
	{
		// Later positions overwrite earlier ones, so the last one stays. This runs after the name
		// checks, because a rollback there can restore another name.
		if (lld_application_marked(stage->applications[i]))
			last_marked[stage->applications[i]->name] = i;
	}

	for (size_t i = 0; i < stage->applications.size(); i++)
	{
		lld_application_t *application = stage->applications[i];

		if (!lld_application_changing(application))
			continue;

		size_t twin_index = last_marked[application->name];

		// With three new records of one name at positions 0, 1 and 2, the map holds 2, so 0 and 1
		// are folded into 2 and that one is kept. No chain arises, because the last record has no
		// later twin.
		if (twin_index > i)
		{
			lld_application_t *twin = stage->applications[twin_index];

			application->flags &= ~VRL_FLAG_LLD_APPLICATION_DISCOVERED;

			if (application->application_prototypeid == twin->application_prototypeid)
			{
				/* the same name from the same prototype: one application for both rows */
				stage->applications_index[{application->application_prototypeid, application->lld_row}] = twin;
			}
			else
			{
				lld_error_add(stage->error, "Cannot %s application: application with the same name \"%s\" already"
						" exists.\n", 0 != application->applicationid ? "update" : "create",
						application->name);
			}

			continue;
		}

		names.push_back(application->name);

		if (0 != (application->flags & VRL_FLAG_LLD_APPLICATION_UPDATE_NAME))
			names_orig.push_back(application->name_orig);
	}

	// A plain search through all applications is enough here, as it runs once for each row the two
	// queries return. Unmarked records are passed over, so a folded twin is not found.
	auto find_marked = [stage](const char *name, bool orig) -> lld_application_t * {
		for (lld_application_t *application : stage->applications)
		{
			const char *value = orig ? application->name_orig : application->name;

			if (lld_application_marked(application) && nullptr != value && 0 == strcmp(value, name))
				return application;
		}

		return nullptr;
	};

	if (!names.empty())
	{
		std::vector<const char *> values;

		std::sort(names.begin(), names.end());

		for (const std::string &name : names)
			values.push_back(name.c_str());

		sql.addf("select applicationid,name,flags from applications where hostid=" VRL_FS_UI64 " and", stage->hostid);
		sql.str_cond("name", values);

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
		{
			lld_application_t *application;

			if (nullptr == (application = find_marked(row[1], false)))
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			if (VRL_FLAG_DISCOVERY_CREATED != atoi(row[2]))
			{
				// An application that was not made by discovery is not taken over. Clearing all
				// flags leaves the record without a save and without new links.
				application->flags = 0;
				lld_error_add(stage->error, "Cannot create application: non-discovered application with the same"
						" name \"%s\" already exists.\n", application->name);
				continue;
			}

			// A renamed application whose new name already exists cannot simply be renamed. The
			// record switches to the existing application and gets a new discovery row, and a
			// separate record carries the old id to the delete.
			if (0 != (application->flags & VRL_FLAG_LLD_APPLICATION_UPDATE_NAME))
			{
				lld_application_t *old = (lld_application_t *)vrl_calloc(nullptr, 1, sizeof(lld_application_t));

				old->applicationid = application->applicationid;
				old->flags = VRL_FLAG_LLD_APPLICATION_REMOVE;
				added.push_back(old);

				application->application_discoveryid = 0;
				application->flags &= ~VRL_FLAG_LLD_APPLICATION_UPDATE_NAME;
				application->flags |= VRL_FLAG_LLD_APPLICATION_ADD_DISCOVERY;
			}

			// Taking the stored id means no second application is inserted; ADD_DISCOVERY then
			// ties the existing one to this rule's prototype.
			application->applicationid = lld_row_uint64(row[0]);
		}

		DBfree_result(result);
	}

	if (!names_orig.empty())
	{
		std::vector<const char *> values;

		std::sort(names_orig.begin(), names_orig.end());

		for (const std::string &name : names_orig)
			values.push_back(name.c_str());

		sql.clear();
		sql.addf("select a.name from applications a,application_discovery ad,application_prototype ap"
				" where a.applicationid=ad.applicationid"
					" and ad.application_prototypeid=ap.application_prototypeid"
					" and a.hostid=" VRL_FS_UI64
					" and ap.itemid<>" VRL_FS_UI64
					" and", stage->hostid, stage->lld_ruleid);
		sql.str_cond("a.name", values);

		result = DBselect("%s", sql.sql);

		while (nullptr != (row = DBfetch(result)))
		{
			lld_application_t *application, *shared;

			if (nullptr == (application = find_marked(row[0], true)))
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			/* another rule keeps the old application: this rule only lets go of it */
			shared = (lld_application_t *)vrl_calloc(nullptr, 1, sizeof(lld_application_t));
			// The old ids have to be copied before the record below is reset, as they are needed
			// to delete this rule's discovery row.
			shared->applicationid = application->applicationid;
			shared->application_prototypeid = application->application_prototypeid;
			shared->application_discoveryid = application->application_discoveryid;
			shared->flags = VRL_FLAG_LLD_APPLICATION_REMOVE_DISCOVERY;
			added.push_back(shared);

			// With id 0 the record becomes a new application under the new name, and the old one
			// keeps its name for the other rule.
			application->applicationid = 0;
			application->application_discoveryid = 0;
			application->flags = VRL_FLAG_LLD_APPLICATION_DISCOVERED | VRL_FLAG_LLD_APPLICATION_ADD_DISCOVERY;
		}

		DBfree_result(result);
	}

	// The extra records carry no discovered bit, so the save reads their delete requests and then
	// passes over them.
	stage->applications.insert(stage->applications.end(), added.begin(), added.end());
	std::stable_sort(stage->applications.begin(), stage->applications.end(), application_compare_by_id);
}

/* the applications each item prototype's items belong to */
static void lld_item_application_prototypes_get(lld_item_stage_t *stage)
{
	std::vector<uint64_t> protoids;
	vrl_db_result_t result;
	vrl_db_row_t row;
	lld_sql_t sql;

	for (const lld_item_prototype_t *prototype : stage->prototypes)
		protoids.push_back(prototype->itemid);

	sql.add("select application_prototypeid,itemid from item_application_prototype where");
	sql.cond("itemid", protoids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		const lld_application_prototype_t *application_prototype;
		lld_item_prototype_t *prototype;

		if (nullptr == (application_prototype = application_prototype_find(stage, lld_row_uint64(row[0]))) ||
				nullptr == (prototype = prototype_find(stage, lld_row_uint64(row[1]))))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		// The application differs from row to row, so only the prototype is noted;
		// lld_items_applications_make finds the application for the item's row.
		prototype->applications.push_back({application_prototype, 0});
	}

	DBfree_result(result);

	sql.clear();
	sql.add("select applicationid,itemid from items_applications where");
	sql.cond("itemid", protoids);

	result = DBselect("%s", sql.sql);

	while (nullptr != (row = DBfetch(result)))
	{
		lld_item_prototype_t *prototype;

		if (nullptr == (prototype = prototype_find(stage, lld_row_uint64(row[1]))))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			continue;
		}

		prototype->applications.push_back({nullptr, lld_row_uint64(row[0])});
	}

	DBfree_result(result);
}

// Builds the key in the one form described at the key type. Callers pass a null application
// together with a nonzero id for a plain application.
static lld_item_application_key_t lld_item_application_key(const lld_item_t *item, uint64_t applicationid,
		const lld_application_t *application)
{
	lld_item_application_key_t key;

	key.itemid = item->itemid;
	key.item = (0 == item->itemid ? item : nullptr);
	key.applicationid = applicationid;
	key.application = (0 == applicationid ? application : nullptr);

	return key;
}

static void lld_items_applications_get(lld_item_stage_t *stage)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	// The two uses of item_discovery climb two levels: from the item to its prototype, and from
	// the prototype to the rule.
	result = DBselect("select ia.itemappid,ia.itemid,ia.applicationid"
			" from items_applications ia,item_discovery id1,item_discovery id2"
			" where id1.itemid=ia.itemid"
				" and id1.parent_itemid=id2.itemid"
				" and id2.parent_itemid=" VRL_FS_UI64,
			stage->lld_ruleid);

	while (nullptr != (row = DBfetch(result)))
	{
		lld_item_application_t link = {};

		link.itemappid = lld_row_uint64(row[0]);
		link.itemid = lld_row_uint64(row[1]);
		link.applicationid = lld_row_uint64(row[2]);

		// Loaded links start without the discovered flag; those that lld_items_applications_make
		// does not confirm become candidates for deletion.
		stage->items_applications[{link.itemid, nullptr, link.applicationid, nullptr}] = link;
	}

	DBfree_result(result);
}

// Works out the links each discovered item should have, confirms those that exist and adds the
// rest. It runs before the saves, so new items and applications take part by address and their ids
// are filled in later.
static void lld_items_applications_make(lld_item_stage_t *stage)
{
	for (const lld_item_t *item : stage->items)
	{
		const lld_item_prototype_t *prototype;

		if (0 == (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED))
			continue;

		if (nullptr == (prototype = prototype_find(stage, item->parent_itemid)))
			continue;

		for (const lld_item_application_ref_t &ref : prototype->applications)
		{
			uint64_t applicationid = ref.applicationid;
			const lld_application_t *application = nullptr;

			if (nullptr != ref.application_prototype)
			{
				auto found = stage->applications_index.find(
						{ref.application_prototype->application_prototypeid, item->lld_row});

				// An application that was rejected gives no link, but the item itself is still
				// made.
				if (found == stage->applications_index.end() || !lld_application_marked(found->second))
					continue;

				// After the redirecting in the validation this may be the application of another
				// row with the same name, so both items join one application.
				application = found->second;
				applicationid = application->applicationid;
			}

			lld_item_application_key_t key = lld_item_application_key(item, applicationid, application);
			auto link = stage->items_applications.find(key);

			if (link == stage->items_applications.end())
			{
				lld_item_application_t new_link = {};

				new_link.itemid = item->itemid;
				new_link.item = item;
				new_link.applicationid = applicationid;
				new_link.application = application;
				link = stage->items_applications.emplace(key, new_link).first;
			}

			link->second.flags = VRL_FLAG_LLD_ITEM_APPLICATION_DISCOVERED;
		}
	}
}

// Writes deletions, renames, new applications and discovery rows, and gives new applications their
// ids. It has to run before lld_items_applications_save, which reads those ids through the links.
static int lld_applications_save(lld_item_stage_t *stage)
{
	std::vector<uint64_t> del_applicationids, del_discoveryids;
	int new_applications = 0, new_discoveries = 0, ret = SUCCEED;
	uint64_t applicationid = 0, application_discoveryid = 0;
	vrl_db_insert_t db_insert, db_insert_discovery;
	lld_sql_t sql, sql_renames;

	for (lld_application_t *application : stage->applications)
	{
		if (0 != (application->flags & VRL_FLAG_LLD_APPLICATION_REMOVE))
			del_applicationids.push_back(application->applicationid);

		if (0 != (application->flags & VRL_FLAG_LLD_APPLICATION_REMOVE_DISCOVERY))
			del_discoveryids.push_back(application->application_discoveryid);

		if (!lld_application_marked(application))
			continue;

		if (0 == application->applicationid)
			new_applications++;

		// This has to be the same condition as in the writing loop below: a rename updates the
		// discovery row it has, and only the other case uses up a reserved id.
		if (0 == (application->flags & VRL_FLAG_LLD_APPLICATION_UPDATE_NAME) &&
				0 != (application->flags & VRL_FLAG_LLD_APPLICATION_ADD_DISCOVERY))
		{
			new_discoveries++;
		}
	}

	// The ids are reserved before the inserts are prepared, so these early returns leave nothing
	// to clean up.
	if (0 != new_applications && 0 == (applicationid = DBget_maxid_num("applications", new_applications)))
		return FAIL;

	if (0 != new_discoveries &&
			0 == (application_discoveryid = DBget_maxid_num("application_discovery", new_discoveries)))
	{
		return FAIL;
	}

	vrl_db_insert_prepare(&db_insert, "applications", "applicationid", "hostid", "name", "flags", nullptr);
	vrl_db_insert_prepare(&db_insert_discovery, "application_discovery", "application_discoveryid", "applicationid",
			"application_prototypeid", "name", nullptr);

	sql.ids_statement("delete from applications where", "applicationid", del_applicationids);

	sql.ids_statement("delete from application_discovery where", "application_discoveryid", del_discoveryids);

	for (lld_application_t *application : stage->applications)
	{
		const lld_application_prototype_t *application_prototype;

		if (!lld_application_marked(application))
			continue;

		application_prototype = application_prototype_find(stage, application->application_prototypeid);

		// The id is set first because the discovery row below refers to it.
		if (0 == application->applicationid)
		{
			application->applicationid = applicationid++;
			vrl_db_insert_add_values(&db_insert, application->applicationid, stage->hostid, application->name,
					(int)VRL_FLAG_DISCOVERY_CREATED);
		}

		if (0 != (application->flags & VRL_FLAG_LLD_APPLICATION_UPDATE_NAME))
		{
			sql.addf("update applications set name='%s' where applicationid=" VRL_FS_UI64 ";\n",
					lld_escape(application->name).c_str(), application->applicationid);

			if (nullptr != application_prototype)
			{
				// The stored prototype name changes along with the application's name, because the
				// next run expands it to find the application's rows.
				sql_renames.addf("update application_discovery set name='%s' where application_discoveryid="
						VRL_FS_UI64 ";\n", lld_escape(application_prototype->name).c_str(),
						application->application_discoveryid);
			}
		}
		else if (0 != (application->flags & VRL_FLAG_LLD_APPLICATION_ADD_DISCOVERY))
		{
			application->application_discoveryid = application_discoveryid++;
			vrl_db_insert_add_values(&db_insert_discovery, application->application_discoveryid,
					application->applicationid, application->application_prototypeid,
					nullptr != application_prototype ? application_prototype->name : application->name_proto);
		}
	}

	// Deletions and renames go out before the inserts, and applications before the discovery rows
	// that refer to them. The first failure stops the chain.
	if (SUCCEED != sql.execute() || SUCCEED != sql_renames.execute() ||
			SUCCEED != vrl_db_insert_execute(&db_insert) || SUCCEED != vrl_db_insert_execute(&db_insert_discovery))
	{
		ret = FAIL;
	}

	vrl_db_insert_clean(&db_insert_discovery);
	vrl_db_insert_clean(&db_insert);

	std::stable_sort(stage->applications.begin(), stage->applications.end(), application_compare_by_id);

	return ret;
}

// Inserts the new links and deletes those no longer wanted. Items and applications have to be
// saved first, as the ids are read from their records here.
static int lld_items_applications_save(lld_item_stage_t *stage)
{
	std::vector<uint64_t> del_itemappids;
	std::unordered_set<uint64_t> discovered_applicationids;
	int new_num = 0, ret = SUCCEED;

	// The ids are collected now because new applications got theirs in the save just before.
	for (const lld_application_t *application : stage->applications)
	{
		if (lld_application_marked(application))
			discovered_applicationids.insert(application->applicationid);
	}

	for (const auto &entry : stage->items_applications)
	{
		const lld_item_application_t &link = entry.second;

		if (0 == link.itemappid)
		{
			new_num++;
			continue;
		}

		if (0 != (link.flags & VRL_FLAG_LLD_ITEM_APPLICATION_DISCOVERED))
			continue;

		/* a lost item keeps its links to the applications that are still discovered */
		if (0 != discovered_applicationids.count(link.applicationid))
		{
			// The items were sorted again after their ids were assigned, which this search needs.
			// A link is kept if its item is found and is lost; for an item that is still
			// discovered, an unconfirmed link means it left that application.
			auto item = std::lower_bound(stage->items.begin(), stage->items.end(), link.itemid,
					[](const lld_item_t *i, uint64_t id) { return i->itemid < id; });

			if (item != stage->items.end() && (*item)->itemid == link.itemid &&
					0 == ((*item)->flags & VRL_FLAG_LLD_ITEM_DISCOVERED))
			{
				continue;
			}
		}

		del_itemappids.push_back(link.itemappid);
	}

	if (0 != new_num)
	{
		uint64_t itemappid;
		vrl_db_insert_t db_insert;

		// This return comes before the insert is prepared, so nothing has to be cleaned. The links
		// to delete are then not touched either.
		if (0 == (itemappid = DBget_maxid_num("items_applications", new_num)))
			return FAIL;

		vrl_db_insert_prepare(&db_insert, "items_applications", "itemappid", "applicationid", "itemid", nullptr);

		for (auto &entry : stage->items_applications)
		{
			lld_item_application_t &link = entry.second;

			if (0 != link.itemappid)
				continue;

			link.itemappid = itemappid++;
			// The pointers are preferred because the ids in the link may be the 0 from the time it
			// was made.
			vrl_db_insert_add_values(&db_insert, link.itemappid,
					nullptr != link.application ? link.application->applicationid : link.applicationid,
					nullptr != link.item ? link.item->itemid : link.itemid);
		}

		if (SUCCEED != vrl_db_insert_execute(&db_insert))
			ret = FAIL;

		vrl_db_insert_clean(&db_insert);
	}

	lld_sql_t sql;

	sql.ids_statement("delete from items_applications where", "itemappid", del_itemappids);

	if (SUCCEED != sql.execute())
		ret = FAIL;

	return ret;
}

/* ---- lost items and applications ------------------------------------------------------------- */

static void lld_remove_lost_items(lld_item_stage_t *stage, unsigned short lifetime, int lastcheck)
{
	const char *__function_name = "lld_remove_lost_items";
	vrl_vector_uint64_t del_itemids;
	std::vector<uint64_t> lc_itemids, ts_itemids;
	lld_sql_t sql(8192);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	vrl_vector_uint64_create(&del_itemids);

	for (lld_item_t *item : stage->items)
	{
		// New items that were rejected or had no room were not stored, so there is nothing to date
		// or delete.
		if (0 == item->itemid)
			continue;

		if (0 != (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED))
		{
			lc_itemids.push_back(item->itemid);

			// The item was waiting for deletion and a row gives it again, so its deletion time is
			// reset to 0 below.
			if (0 != item->ts_delete)
				ts_itemids.push_back(item->itemid);

			continue;
		}

		// The time runs from the item's last successful discovery, not from the run in which it
		// was first lost.
		if (lld_lifetime_over(item->lastcheck, lifetime, lastcheck))
		{
			vrl_vector_uint64_append(&del_itemids, item->itemid);
		}
		else if (item->ts_delete != lld_lifetime_ts_delete(item->lastcheck, lifetime))
		{
			// The time is written when it differs from the stored one, on the first loss or after
			// the rule's lifetime changed, so later runs over the same lost items write nothing.
			sql.addf("update item_discovery set ts_delete=%d where itemid=" VRL_FS_UI64 ";\n",
					lld_lifetime_ts_delete(item->lastcheck, lifetime), item->itemid);
			sql.flush_overflowed();
		}
	}

	sql.ids_statement(("update item_discovery set lastcheck=" + std::to_string(lastcheck) + " where").c_str(), "itemid",
			lc_itemids);

	sql.ids_statement("update item_discovery set ts_delete=0 where", "itemid", ts_itemids);

	sql.execute();

	if (0 != del_itemids.values_num)
	{
		vrl_vector_uint64_sort(&del_itemids, vrl_default_uint64_compare_func);
		DBdelete_items(&del_itemids);
	}

	vrl_vector_uint64_destroy(&del_itemids);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

static void lld_remove_lost_applications(lld_item_stage_t *stage, unsigned short lifetime, int lastcheck)
{
	const char *__function_name = "lld_remove_lost_applications";
	std::vector<uint64_t> del_applicationids, del_discoveryids, ts_discoveryids, lc_discoveryids;
	lld_sql_t sql;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (const lld_application_t *application : stage->applications)
	{
		// New applications that were rejected or folded into a twin have no row in the database.
		if (0 == application->applicationid)
			continue;

		/* the records of applications let go of in this run were written by the save */
		if (0 != (application->flags & (VRL_FLAG_LLD_APPLICATION_REMOVE | VRL_FLAG_LLD_APPLICATION_REMOVE_DISCOVERY)))
			continue;

		if (lld_application_marked(application))
		{
			// Applications inserted in this run are included: they have their discovery id by now
			// and get their first lastcheck here.
			lc_discoveryids.push_back(application->application_discoveryid);

			if (0 != application->ts_delete)
				ts_discoveryids.push_back(application->application_discoveryid);

			continue;
		}

		/* no discovery row of this rule to retire */
		if (0 == application->application_discoveryid)
			continue;

		if (lld_lifetime_over(application->lastcheck, lifetime, lastcheck))
		{
			// The discovery row of this rule goes in any case; whether the application goes too is
			// decided below.
			del_discoveryids.push_back(application->application_discoveryid);
			del_applicationids.push_back(application->applicationid);
		}
		else if (application->ts_delete != lld_lifetime_ts_delete(application->lastcheck, lifetime))
		{
			sql.addf("update application_discovery set ts_delete=%d where application_discoveryid=" VRL_FS_UI64
					";\n", lld_lifetime_ts_delete(application->lastcheck, lifetime),
					application->application_discoveryid);
		}
	}

	if (!del_applicationids.empty())
	{
		vrl_vector_uint64_t spared;
		lld_sql_t select;

		lld_sort_unique(del_applicationids);
		vrl_vector_uint64_create(&spared);

		/* an application that another rule still discovers stays */
		select.addf("select ad.applicationid from application_discovery ad,application_prototype ap"
				" where ad.application_prototypeid=ap.application_prototypeid"
					" and ap.itemid<>" VRL_FS_UI64
					" and", stage->lld_ruleid);
		select.cond("ad.applicationid", del_applicationids);
		select.add(" order by ad.applicationid desc");

		DBselect_uint64(select.sql, &spared);

		del_applicationids.erase(std::remove_if(del_applicationids.begin(), del_applicationids.end(),
				[&spared](uint64_t id) {
					return FAIL != vrl_vector_uint64_bsearch(&spared, id, vrl_default_uint64_compare_func);
				}), del_applicationids.end());

		vrl_vector_uint64_destroy(&spared);
	}

	sql.ids_statement("delete from application_discovery where", "application_discoveryid", del_discoveryids);

	sql.ids_statement("update application_discovery set ts_delete=0 where", "application_discoveryid",
			ts_discoveryids);

	sql.ids_statement(("update application_discovery set lastcheck=" + std::to_string(lastcheck) + " where").c_str(),
			"application_discoveryid", lc_discoveryids);

	sql.ids_statement("delete from applications where", "applicationid", del_applicationids);

	sql.execute();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* ---- the stage ----------------------------------------------------------------------------------- */

static void lld_item_links_populate(lld_item_stage_t *stage)
{
	const vrl_vector_ptr_t *lld_rows = stage->lld_rows;

	for (const lld_item_prototype_t *prototype : stage->prototypes)
	{
		for (int i = 0; i < lld_rows->values_num; i++)
		{
			lld_row_t *lld_row = (lld_row_t *)lld_rows->values[i];
			auto found = stage->items_index.find({prototype->itemid, lld_row});

			// Items that were rejected or found no room are in the index too but get no link, so
			// the later stages make nothing for them on this row.
			if (found == stage->items_index.end() || 0 == (found->second->flags & VRL_FLAG_LLD_ITEM_DISCOVERED))
				continue;

			lld_item_link_t *link = (lld_item_link_t *)vrl_malloc(nullptr, sizeof(lld_item_link_t));

			link->parent_itemid = prototype->itemid;
			// The id is copied, so this has to run after lld_items_save has replaced the 0 of the
			// new items.
			link->itemid = found->second->itemid;
			vrl_vector_ptr_append(&lld_row->item_links, link);
		}
	}
}

static void lld_item_links_clear(const vrl_vector_ptr_t *lld_rows)
{
	// Frees the links and leaves the rows themselves in place, for the case that the ids in them
	// were not stored after all.
	for (int i = 0; i < lld_rows->values_num; i++)
	{
		lld_row_t *lld_row = (lld_row_t *)lld_rows->values[i];

		vrl_vector_ptr_clear_ext(&lld_row->item_links, (vrl_ptr_free_func_t)lld_item_link_free);
	}
}

static int lld_item_link_compare(const void *d1, const void *d2)
{
	const lld_item_link_t *l1 = *(const lld_item_link_t * const *)d1;
	const lld_item_link_t *l2 = *(const lld_item_link_t * const *)d2;

	// Links are ordered by prototype id alone. A row gets at most one link for each prototype, so
	// equal ids do not occur among the links made here.
	VRL_RETURN_IF_NOT_EQUAL(l1->parent_itemid, l2->parent_itemid);

	return 0;
}

/*
 * The stage runs in one transaction under the host row lock, taken before anything that
 * discovery made is read: two processes with values of the same rule then see each
 * other's items instead of making them twice, and a host that is gone stops the stage
 * before it deletes or retires anything.  A failing statement rolls the whole stage back;
 * the rows then carry no item links, so the later stages make nothing for them.
 */
void lld_update_items(uint64_t hostid, uint64_t lld_ruleid, const vrl_vector_ptr_t *lld_rows, char **error,
		unsigned short lifetime, int lastcheck)
{
	const char *__function_name = "lld_update_items";
	lld_item_stage_t stage;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	stage.hostid = hostid;
	stage.lld_ruleid = lld_ruleid;
	stage.lld_rows = lld_rows;
	stage.error = error;

	lld_item_prototypes_get(&stage);

	// This happens before the transaction is opened, so there is nothing to commit; the stage
	// frees itself when the function returns.
	if (stage.prototypes.empty())
		goto out;

	if (SUCCEED != lld_begin_host(hostid))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): the host is gone, nothing is discovered", __function_name);
		goto out;
	}

	// Applications are settled before the items so that the links can be worked out in one go. The
	// prototypes' application references need the application prototypes loaded here.
	lld_application_prototypes_get(&stage);
	lld_applications_get(&stage);
	lld_applications_make(&stage);
	lld_applications_validate(&stage);
	lld_item_application_prototypes_get(&stage);

	lld_items_get(&stage);
	lld_items_make(&stage);
	lld_items_validate(&stage);

	{
		/* new items beyond the configuration cache's room are left out before they get
		 * applications, links, triggers or graphs */
		auto room = lld_room_bound(LLD_BOUND_ITEMS, stage.items,
				[](const lld_item_t *item) {
					// The bound looks at new items that passed validation. Existing items are not
					// candidates, so a full cache does not make them count as lost.
					return 0 == item->itemid && 0 != (item->flags & VRL_FLAG_LLD_ITEM_DISCOVERED);
				},
				[&stage](const lld_item_t *item) { return lld_item_cache_size(&stage, item); },
				[](lld_item_t *item) { item->flags &= ~VRL_FLAG_LLD_ITEM_DISCOVERED; });

		// Links are worked out after the bound, since an item it dropped should not get any, and
		// before the saves, which give the records their ids.
		lld_items_applications_get(&stage);
		lld_items_applications_make(&stage);

		// Each save needs the ids of the one before it, and a failure skips the rest. The result
		// is kept for the retiring step and the final accounting.
		if (SUCCEED == (ret = lld_items_save(&stage)) && SUCCEED == (ret = lld_applications_save(&stage)))
			ret = lld_items_applications_save(&stage);

		if (SUCCEED == ret)
		{
			// Nothing is retired after a failed save; the transaction is still ended by the commit
			// below.
			lld_item_links_populate(&stage);
			lld_remove_lost_items(&stage, lifetime, lastcheck);
			lld_remove_lost_applications(&stage, lifetime, lastcheck);
		}

		if (SUCCEED != lld_commit())
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot save the discovered items of rule [" VRL_FS_UI64 "]:"
					" the database transaction failed", lld_ruleid);
			// The rows outlive this stage and would otherwise carry ids of items the database does
			// not have.
			lld_item_links_clear(lld_rows);
		}
		else
			room->settle(SUCCEED == ret);
	}

	for (int i = 0; i < lld_rows->values_num; i++)
	{
		lld_row_t *lld_row = (lld_row_t *)lld_rows->values[i];

		// The links were added in the order of the prototypes; the sort makes the order by
		// prototype id a firm rule for whoever searches them, whatever the filling loop does.
		vrl_vector_ptr_sort(&lld_row->item_links, lld_item_link_compare);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
