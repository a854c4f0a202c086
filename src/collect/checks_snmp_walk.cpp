// SNMP walks and what is built on them: dynamic-index items (ifInOctets[index,ifDescr,eth0])
// find their row through a per-process cache of the index column, which is walked again
// only when a cached index no longer reads the value, and SNMP discovery rules walk their
// columns and answer the rows as low-level discovery data.  get_values_snmp
// (checks_snmp.cpp) chooses the processing and owns the session.
#include "collect/checks_snmp_local.h"
#include "common/common.h"
#include "common/json.h"
#include "common/key.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

/******************************************************************************
 * the index cache                                                            *
 ******************************************************************************/

/* devices not asked for within this many seconds are dropped, looked for once an hour */
#define SNMPIDX_KEEP_SECONDS 86400
#define SNMPIDX_EXPIRE_INTERVAL 3600

/* one device and index column */
typedef struct
{
	// In a stored entry this and the three other strings are copies owned by the entry; in a
	// lookup key built by snmpidx_main_key they are borrowed pointers and must not be freed.
	char *addr;
	unsigned short port;
	// The index column as already translated by vrl_snmp_translate, so that lookups and walks
	// agree on one spelling of it.
	char *oid;
	// The context name for SNMPv3 items, the community for the others.
	char *community_context;
	// An empty string for items other than SNMPv3, since hashing and comparison need a string here
	// rather than null.
	char *security_name;
	// Column value to row index, allocated separately and owned by the entry; a lookup key leaves
	// it unset.
	vrl_hashset_t *mappings;
	// Refreshed by every successful snmpidx_find, whether for reading, storing or clearing, and
	// read by the expiry.
	time_t lastaccess;
}
vrl_snmpidx_main_key_t;

/* one value of the column and the index of its row */
typedef struct
{
	// The lookup key of the mapping, so one value can name only one row.
	char *value;
	char *index;
}
vrl_snmpidx_mapping_t;

static vrl_hashset_t snmpidx;
// Tells whether snmpidx is initialised: set by the first cache_put_snmp_index, cleared by
// cache_clear_snmp_index. Code that touches the table has to test it first.
static int snmpidx_created = 0;
static time_t snmpidx_last_expire = 0;

// The hash is chained through all five key fields. It must use no field that
// __snmpidx_main_key_compare ignores, or equal keys could land in different slots and be stored
// twice.
static vrl_hash_t __snmpidx_main_key_hash(const void *data)
{
	const vrl_snmpidx_main_key_t *main_key = (const vrl_snmpidx_main_key_t *)data;
	vrl_hash_t hash;

	hash = VRL_DEFAULT_STRING_HASH_FUNC(main_key->addr);
	hash = VRL_DEFAULT_STRING_HASH_ALGO(&main_key->port, sizeof(main_key->port), hash);
	hash = VRL_DEFAULT_STRING_HASH_ALGO(main_key->oid, strlen(main_key->oid), hash);
	hash = VRL_DEFAULT_STRING_HASH_ALGO(main_key->community_context, strlen(main_key->community_context), hash);
	hash = VRL_DEFAULT_STRING_HASH_ALGO(main_key->security_name, strlen(main_key->security_name), hash);

	return hash;
}

static int __snmpidx_main_key_compare(const void *d1, const void *d2)
{
	const vrl_snmpidx_main_key_t *k1 = (const vrl_snmpidx_main_key_t *)d1, *k2 = (const vrl_snmpidx_main_key_t *)d2;
	int ret;

	if (0 != (ret = strcmp(k1->addr, k2->addr)))
		return ret;

	// Compared rather than subtracted, which keeps the result a plain -1 or 1 for the unsigned
	// ports.
	if (k1->port != k2->port)
		return k1->port < k2->port ? -1 : 1;

	if (0 != (ret = strcmp(k1->community_context, k2->community_context)))
		return ret;

	if (0 != (ret = strcmp(k1->security_name, k2->security_name)))
		return ret;

	return strcmp(k1->oid, k2->oid);
}

static vrl_hash_t __snmpidx_mapping_hash(const void *data)
{
	return VRL_DEFAULT_STRING_HASH_FUNC(((const vrl_snmpidx_mapping_t *)data)->value);
}

static int __snmpidx_mapping_compare(const void *d1, const void *d2)
{
	return strcmp(((const vrl_snmpidx_mapping_t *)d1)->value, ((const vrl_snmpidx_mapping_t *)d2)->value);
}

static void __snmpidx_mapping_clean(void *data)
{
	vrl_snmpidx_mapping_t *mapping = (vrl_snmpidx_mapping_t *)data;

	vrl_free(mapping->value);
	vrl_free(mapping->index);
}

// Runs when an entry leaves the table through expiry or cache_clear_snmp_index. Destroying the
// mappings releases their strings through __snmpidx_mapping_clean; the hashset structure itself
// was allocated separately and is freed after that.
static void __snmpidx_main_key_clean(void *data)
{
	vrl_snmpidx_main_key_t *main_key = (vrl_snmpidx_main_key_t *)data;

	vrl_free(main_key->addr);
	vrl_free(main_key->oid);
	vrl_free(main_key->community_context);
	vrl_free(main_key->security_name);
	vrl_hashset_destroy(main_key->mappings);
	vrl_free(main_key->mappings);
}

/* the key of the item's device and the index column; the texts point into the item */
static void snmpidx_main_key(const vrl_dc_item_t *item, const char *snmp_oid, vrl_snmpidx_main_key_t *main_key)
{
	// Nothing is copied, so the key is good only while the item and snmp_oid live. It serves for
	// searching; cache_put_snmp_index duplicates the strings before it stores such a key.
	main_key->addr = item->interface.addr;
	main_key->port = item->interface.port;
	main_key->oid = const_cast<char *>(snmp_oid);

	if (VRL_ITEM_TYPE_SNMPV3 == item->type)
	{
		main_key->community_context = item->snmpv3_contextname;
		main_key->security_name = item->snmpv3_securityname;
	}
	else
	{
		main_key->community_context = item->snmp_community;
		main_key->security_name = const_cast<char *>("");
	}
}

int cache_expire_snmp_index(time_t now)
{
	vrl_hashset_iter_t iter;
	vrl_snmpidx_main_key_t *main_key;

	if (0 == snmpidx_created)
		return 0;

	vrl_hashset_iter_reset(&snmpidx, &iter);

	while (nullptr != (main_key = (vrl_snmpidx_main_key_t *)vrl_hashset_iter_next(&iter)))
	{
		// The limit itself counts as stale: with now at 200000 an entry last used at 113600 is
		// dropped and one last used at 113601 stays.
		if (main_key->lastaccess <= now - SNMPIDX_KEEP_SECONDS)
			vrl_hashset_iter_remove(&iter);
	}

	return snmpidx.num_data;
}

/* the main key of the item's device and column, after an hourly look for stale devices */
static vrl_snmpidx_main_key_t *snmpidx_find(const vrl_dc_item_t *item, const char *snmp_oid)
{
	// The table must exist before this is called: cache_put_snmp_index creates it first, the get
	// and delete functions test snmpidx_created. The sweep runs before the search, so the pointer
	// returned cannot be one that the same call has just removed.
	vrl_snmpidx_main_key_t main_key_local, *main_key;
	time_t now = time(nullptr);

	// The second test covers a clock that was set back; without it no sweep would run until the
	// clock had caught up with the old time. As the last sweep starts at 0, the first call sweeps
	// at once.
	if (SNMPIDX_EXPIRE_INTERVAL <= now - snmpidx_last_expire || now < snmpidx_last_expire)
	{
		cache_expire_snmp_index(now);
		snmpidx_last_expire = now;
	}

	snmpidx_main_key(item, snmp_oid, &main_key_local);

	if (nullptr != (main_key = (vrl_snmpidx_main_key_t *)vrl_hashset_search(&snmpidx, &main_key_local)))
		main_key->lastaccess = now;

	return main_key;
}

void cache_put_snmp_index(const vrl_dc_item_t *item, const char *snmp_oid, const char *index, const char *value)
{
	const char *__function_name = "cache_put_snmp_index";
	vrl_snmpidx_main_key_t *main_key;
	vrl_snmpidx_mapping_t mapping_local, *mapping;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() oid:'%s' index:'%s' value:'%s'", __function_name, snmp_oid, index,
			value);

	if (0 == snmpidx_created)
	{
		vrl_hashset_create_ext(&snmpidx, 100, __snmpidx_main_key_hash, __snmpidx_main_key_compare,
				__snmpidx_main_key_clean, vrl_default_mem_malloc_func, vrl_default_mem_realloc_func,
				vrl_default_mem_free_func);
		snmpidx_created = 1;
	}

	if (nullptr == (main_key = snmpidx_find(item, snmp_oid)))
	{
		vrl_snmpidx_main_key_t main_key_local;

		snmpidx_main_key(item, snmp_oid, &main_key_local);

		// The strings become the entry's own here, because the item and the walk's buffers they
		// point to do not outlive the cache, and __snmpidx_main_key_clean will free them.
		main_key_local.addr = vrl_strdup(nullptr, main_key_local.addr);
		main_key_local.oid = vrl_strdup(nullptr, main_key_local.oid);
		main_key_local.community_context = vrl_strdup(nullptr, main_key_local.community_context);
		main_key_local.security_name = vrl_strdup(nullptr, main_key_local.security_name);
		main_key_local.lastaccess = time(nullptr);

		main_key_local.mappings = (vrl_hashset_t *)vrl_malloc(nullptr, sizeof(vrl_hashset_t));
		vrl_hashset_create_ext(main_key_local.mappings, 100, __snmpidx_mapping_hash, __snmpidx_mapping_compare,
				__snmpidx_mapping_clean, vrl_default_mem_malloc_func, vrl_default_mem_realloc_func,
				vrl_default_mem_free_func);

		main_key = (vrl_snmpidx_main_key_t *)vrl_hashset_insert(&snmpidx, &main_key_local, sizeof(main_key_local));
	}

	mapping_local.value = const_cast<char *>(value);

	// A value seen again keeps its mapping and takes the newest index: if "eth0" was stored with
	// index 3 and now arrives with 7, only the index string is replaced. When a column holds the
	// same value in two rows, the row walked last therefore wins.
	if (nullptr == (mapping = (vrl_snmpidx_mapping_t *)vrl_hashset_search(main_key->mappings, &mapping_local)))
	{
		mapping_local.value = vrl_strdup(nullptr, value);
		mapping_local.index = vrl_strdup(nullptr, index);

		vrl_hashset_insert(main_key->mappings, &mapping_local, sizeof(mapping_local));
	}
	else if (0 != strcmp(mapping->index, index))
	{
		vrl_free(mapping->index);
		mapping->index = vrl_strdup(nullptr, index);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

int cache_get_snmp_index(const vrl_dc_item_t *item, const char *snmp_oid, const char *value, char **idx,
		size_t *idx_alloc)
{
	const char *__function_name = "cache_get_snmp_index";
	vrl_snmpidx_main_key_t *main_key;
	vrl_snmpidx_mapping_t mapping_local, *mapping;
	size_t idx_offset = 0;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() oid:'%s' value:'%s'", __function_name, snmp_oid, value);

	// The flag is tested first, since snmpidx_find searches the table without checking that it was
	// created.
	if (0 == snmpidx_created || nullptr == (main_key = snmpidx_find(item, snmp_oid)))
		goto end;

	mapping_local.value = const_cast<char *>(value);

	if (nullptr == (mapping = (vrl_snmpidx_mapping_t *)vrl_hashset_search(main_key->mappings, &mapping_local)))
		goto end;

	// The offset starts at 0, so a buffer reused over several lookups is overwritten from its
	// beginning. On FAIL the buffer is left as it was, and callers must not read an index from it.
	vrl_strcpy_alloc(idx, idx_alloc, &idx_offset, mapping->index);
	ret = SUCCEED;
end:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s idx:'%s'", __function_name, vrl_result_string(ret),
			SUCCEED == ret ? *idx : "");

	return ret;
}

void cache_del_snmp_index_subtree(const vrl_dc_item_t *item, const char *snmp_oid)
{
	const char *__function_name = "cache_del_snmp_index_subtree";
	vrl_snmpidx_main_key_t *main_key;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() oid:'%s'", __function_name, snmp_oid);

	// Only the values are dropped; the entry for the device and column stays, ready to be filled
	// by the walk that follows. A column without an entry needs no work.
	if (0 != snmpidx_created && nullptr != (main_key = snmpidx_find(item, snmp_oid)))
		vrl_hashset_clear(main_key->mappings);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void cache_clear_snmp_index(void)
{
	if (0 == snmpidx_created)
		return;

	// Destroying the table cleans each entry with its mappings. Clearing the flag afterwards lets
	// the next cache_put_snmp_index build a new table.
	vrl_hashset_destroy(&snmpidx);
	snmpidx_created = 0;
}

/******************************************************************************
 * walks                                                                      *
 ******************************************************************************/

/*
 * The index of a walked variable: the text of its OID after the root's, printed with
 * string indices when the library can print and parse them back to the same OID, else
 * with numeric ones.  FAIL when neither form can be printed.
 */
static int vrl_snmp_choose_index(char *buffer, size_t buffer_len, const oid *objid, size_t objid_len,
		size_t root_string_len, size_t root_numeric_len)
{
	const char *__function_name = "vrl_snmp_choose_index";
	oid parsed_oid[MAX_OID_LEN];
	// Passes the capacity of parsed_oid to snmp_parse_oid, which replaces it with the number of
	// sub-identifiers it parsed.
	size_t parsed_oid_len = MAX_OID_LEN;
	char printed_oid[MAX_STRING_LEN];

	if (-1 == vrl_snmp_print_oid(printed_oid, sizeof(printed_oid), objid, objid_len, VRL_OID_INDEX_STRING))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): cannot print OID with string indices", __function_name);
		goto numeric;
	}

	/* a quoted index is taken only when it reads back as the same OID */
	if (nullptr != strchr(printed_oid, '"') || nullptr != strchr(printed_oid, '\''))
	{
		if (nullptr == snmp_parse_oid(printed_oid, parsed_oid, &parsed_oid_len))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): cannot parse OID '%s'", __function_name, printed_oid);
			goto numeric;
		}

		// The length is compared before the contents, so memcmp covers only sub-identifiers that
		// both OIDs have. Any difference means the text would address another row, hence the
		// fallback to numbers.
		if (parsed_oid_len != objid_len || 0 != memcmp(parsed_oid, objid, sizeof(oid) * parsed_oid_len))
			goto numeric;
	}

	// There must be text after the root, or the copy below would start past the end of the string.
	if (strlen(printed_oid) <= root_string_len)
		goto numeric;

	// The extra 1 skips the separator after the root. For a root printed as "IF-MIB::ifDescr", 15
	// characters, the variable "IF-MIB::ifDescr.3" is copied from offset 16 and gives the index
	// "3".
	vrl_strlcpy(buffer, printed_oid + root_string_len + 1, buffer_len);

	return SUCCEED;
numeric:
	if (-1 == vrl_snmp_print_oid(printed_oid, sizeof(printed_oid), objid, objid_len, VRL_OID_INDEX_NUMERIC))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): cannot print OID with numeric indices", __function_name);
		return FAIL;
	}

	// The numeric form is cut with its own root length, because the two printed forms of the same
	// root can differ in length.
	if (strlen(printed_oid) <= root_numeric_len)
		return FAIL;

	vrl_strlcpy(buffer, printed_oid + root_numeric_len + 1, buffer_len);

	return SUCCEED;
}

/* what one walk works with: the root, its printed forms, the OID to ask from next */
typedef struct
{
	// Stays fixed during the walk and decides whether a variable belongs to the subtree.
	oid root[MAX_OID_LEN];
	size_t root_len;
	size_t root_string_len;
	size_t root_numeric_len;
	// The last variable accepted, at first the root. It is both the OID of the next request and
	// the mark that the next variable has to exceed.
	oid current[MAX_OID_LEN];
	size_t current_len;
}
vrl_snmp_walk_t;

/*
 * The variables of one answer of a walk: each inside the subtree is handed to the
 * callback.  SUCCEED with running cleared at the end of the subtree, SUCCEED with running
 * set to ask on, or NOTSUPPORTED with the message.
 */
static int snmp_walk_answer(vrl_snmp_walk_t *walk, const struct snmp_pdu *response, const char *OID, int *running,
		int *num_vars, char *error, size_t max_error_len, vrl_snmp_walk_cb_func walk_cb_func, void *walk_cb_arg)
{
	const char *__function_name = "vrl_snmp_walk";
	char oid_index[MAX_STRING_LEN];

	*num_vars = 0;

	for (const struct variable_list *var = response->variables; nullptr != var; var = var->next_variable)
	{
		vrl_result_t snmp_result;
		char **str_res;

		// A GETBULK answer may run on beyond the column, so the first variable outside ends the
		// walk and the rest of the answer is ignored. The length test has to come before memcmp:
		// an OID shorter than the root cannot lie inside it and has too few sub-identifiers to
		// compare.
		if (SNMP_ENDOFMIBVIEW == var->type || var->name_length < walk->root_len ||
				0 != memcmp(walk->root, var->name, walk->root_len * sizeof(oid)))
		{
			/* past the end of the subtree: the walk is complete */
			*running = 0;
			return SUCCEED;
		}

		if (SNMP_NOSUCHOBJECT == var->type || SNMP_NOSUCHINSTANCE == var->type)
		{
			vrl_result_t exception;

			// The conversion is called only for the message it leaves for the exception, which is
			// copied to error before the result is freed.
			init_result(&exception);
			(void)vrl_snmp_set_result(var, VRL_VALUE_TYPE_STR, VRL_DATA_TYPE_DECIMAL, &exception);
			vrl_strlcpy(error, exception.msg, max_error_len);
			free_result(&exception);

			*running = 0;
			return NOTSUPPORTED;
		}

		// Each variable must sort after the one before it, also within one answer, as current
		// moves on with every variable. If row 3 were followed by row 3 or 2, the walk could
		// circle without end; this test stops it.
		if (0 <= snmp_oid_compare(walk->current, walk->current_len, var->name, var->name_length))
		{
			vrl_strlcpy(error, "OID not increasing.", max_error_len);
			*running = 0;
			return NOTSUPPORTED;
		}

		if (SUCCEED != vrl_snmp_choose_index(oid_index, sizeof(oid_index), var->name, var->name_length,
				walk->root_string_len, walk->root_numeric_len))
		{
			vrl_snprintf(error, max_error_len, "vrl_snmp_choose_index(): cannot choose appropriate index while"
					" walking for OID \"%s\".", OID);
			*running = 0;
			return NOTSUPPORTED;
		}

		init_result(&snmp_result);

		// The value is wanted as text whatever its SNMP type, because the cache and discovery both
		// work with strings. A variable that cannot be converted is logged and passed over, yet it
		// still advances the walk below.
		if (SUCCEED == vrl_snmp_set_result(var, VRL_VALUE_TYPE_STR, VRL_DATA_TYPE_DECIMAL, &snmp_result) &&
				nullptr != (str_res = (char **)get_result_value_by_type(&snmp_result, VRL_RESULT_STR)))
		{
			// The value belongs to snmp_result and the index to a local buffer, and both are gone
			// after this turn; a callback has to copy what it keeps, as the two in this file do.
			walk_cb_func(walk_cb_arg, OID, oid_index, *str_res);
		}
		else
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s(): cannot get index '%s' string value: %s", __function_name,
					oid_index, ISSET_MSG(&snmp_result) ? snmp_result.msg : "(null)");
		}

		free_result(&snmp_result);

		// This comes after the ordering test, which needs the previous OID, and makes the next
		// request start from this variable.
		memcpy(walk->current, var->name, var->name_length * sizeof(oid));
		walk->current_len = var->name_length;
		(*num_vars)++;
	}

	if (0 == *num_vars)
	{
		/* nothing to ask on from: asking again would get the same answer for ever */
		vrl_strlcpy(error, "Invalid SNMP response: no variable bindings.", max_error_len);
		*running = 0;
		return NOTSUPPORTED;
	}

	return SUCCEED;
}

int vrl_snmp_walk(vrl_snmp_sess_t *ss, const vrl_dc_item_t *item, const char *OID, char *error, size_t max_error_len,
		int *max_succeed, int *min_fail, int max_vars, int bulk, vrl_snmp_walk_cb_func walk_cb_func,
		void *walk_cb_arg)
{
	// Each turn sends one request from walk.current. A good answer goes to snmp_walk_answer, which
	// moves current forward and clears running at the end; a too large or timed out request is
	// repeated from the same place with fewer variables. An empty subtree is a success without
	// callbacks, and a failing walk may have called the callback for rows read before the failure.
	const char *__function_name = "vrl_snmp_walk";
	vrl_snmp_walk_t walk;
	char snmp_oid[MAX_STRING_LEN];
	int status, level = 0, running = 1, num_vars, ret = SUCCEED, command;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() type:%d oid:'%s' bulk:%d", __function_name, (int)item->type, OID, bulk);

	// The capacity on entry to snmp_parse_oid, the real length after it.
	walk.root_len = MAX_OID_LEN;

	if (nullptr == snmp_parse_oid(OID, walk.root, &walk.root_len))
	{
		vrl_snprintf(error, max_error_len, "snmp_parse_oid(): cannot parse OID \"%s\".", OID);
		ret = CONFIG_ERROR;
		goto out;
	}

	/* the lengths of the root's printed forms: the index of a variable follows them */
	for (int format : {VRL_OID_INDEX_STRING, VRL_OID_INDEX_NUMERIC})
	{
		if (-1 == vrl_snmp_print_oid(snmp_oid, sizeof(snmp_oid), walk.root, walk.root_len, format))
		{
			vrl_snprintf(error, max_error_len, "vrl_snmp_print_oid(): cannot print OID \"%s\" with %s indices.",
					OID, VRL_OID_INDEX_STRING == format ? "string" : "numeric");
			ret = CONFIG_ERROR;
			goto out;
		}

		(VRL_OID_INDEX_STRING == format ? walk.root_string_len : walk.root_numeric_len) = strlen(snmp_oid);
	}

	// Both request types return what follows the OID given, so starting at the root yields the
	// first variable below it.
	memcpy(walk.current, walk.root, walk.root_len * sizeof(oid));
	walk.current_len = walk.root_len;

	// SNMPv1 has no GETBULK, so its items use GETNEXT whatever bulk says.
	command = (1 == bulk && VRL_ITEM_TYPE_SNMPV1 != item->type ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT);

	while (1 == running)
	{
		struct snmp_pdu *pdu, *response = nullptr;

		if (nullptr == (pdu = snmp_pdu_create(command)))
		{
			vrl_strlcpy(error, "snmp_pdu_create(): cannot create PDU object.", max_error_len);
			ret = CONFIG_ERROR;
			break;
		}

		if (nullptr == snmp_add_null_var(pdu, walk.current, walk.current_len))
		{
			vrl_strlcpy(error, "snmp_add_null_var(): cannot add null variable.", max_error_len);
			ret = CONFIG_ERROR;
			// Freed here because it was never sent. Once passed to snmp_sess_synch_response the
			// request is the library's to release, and this loop frees only the response.
			snmp_free_pdu(pdu);
			break;
		}

		if (SNMP_MSG_GETBULK == command)
		{
			// No variable is exempt from repetition: the single OID is followed for up to max_vars
			// successors in one answer.
			pdu->non_repeaters = 0;
			pdu->max_repetitions = max_vars;
		}

		// A larger GETBULK is sent without a retry, because its timeout is met by asking for less
		// instead. GETNEXT, and a walk that begins with a single variable, get one retry.
		snmp_sess_session(ss)->retries = (SNMP_MSG_GETNEXT == command || (0 == level && 1 == max_vars) ? 1 : 0);

		status = snmp_sess_synch_response(ss, pdu, &response);

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() snmp_synch_response() status:%d s_snmp_errno:%d errstat:%ld"
				" max_vars:%d", __function_name, status, snmp_sess_session(ss)->s_snmp_errno,
				nullptr == response ? (long)-1 : response->errstat, max_vars);

		// The size shrinks at most twice in a walk, since level is not set back: 10 becomes 5,
		// then 1, and min_fail follows to 10 and then 5. With max_vars at 1 this branch no longer
		// applies and the same failure is reported as an error below. The response is read only
		// after STAT_SUCCESS, as a timeout brings none.
		if (1 < max_vars && ((STAT_SUCCESS == status && SNMP_ERR_TOOBIG == response->errstat) ||
				STAT_TIMEOUT == status))
		{
			/* ask fewer variables at a time */
			if (*min_fail > max_vars)
				*min_fail = max_vars;

			if (0 == level)
				max_vars /= 2;
			else if (1 == level)
				max_vars = 1;

			level++;
		}
		else if (STAT_SUCCESS == status && SNMP_ERR_NOSUCHNAME == response->errstat &&
				SNMP_MSG_GETNEXT == command && VRL_ITEM_TYPE_SNMPV1 == item->type)
		{
			/* an SNMPv1 device has nothing after the OID asked from: the walk is complete */
			running = 0;
		}
		else if (STAT_SUCCESS != status || SNMP_ERR_NOERROR != response->errstat)
		{
			// Reached also by a timeout or a too large answer once there is nothing left to
			// reduce.
			ret = vrl_get_snmp_response_error(ss, &item->interface, status, response, error, max_error_len);
			running = 0;
		}
		else
		{
			ret = snmp_walk_answer(&walk, response, OID, &running, &num_vars, error, max_error_len, walk_cb_func,
					walk_cb_arg);

			// Counts only the variables accepted inside the subtree, so a last answer that is
			// mostly beyond it raises the figure by little or not at all.
			if (*max_succeed < num_vars)
				*max_succeed = num_vars;
		}

		// Done on every turn, including those that repeat the request, as the next turn starts
		// with a new response pointer.
		if (nullptr != response)
			snmp_free_pdu(response);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * dynamic indexes                                                            *
 ******************************************************************************/

/* the walk callback of dynamic-index items: the row index of each value of the column */
static void vrl_snmp_walk_cache_cb(void *arg, const char *snmp_oid, const char *index, const char *value)
{
	// snmp_oid is the OID string given to vrl_snmp_walk, passed through unchanged. The entries are
	// thus stored under the same translated column that cache_get_snmp_index is asked for later.
	cache_put_snmp_index((const vrl_dc_item_t *)arg, snmp_oid, index, value);
}

/* the translated column of a dynamic-index OID (the text before "[") */
static void snmp_translate_column(char *buffer, size_t buffer_len, const char *snmp_oid)
{
	// For "ifInOctets[index,ifDescr,eth0]" strcspn gives 10 and the column is "ifInOctets"; an OID
	// without a bracket is taken whole.
	std::string column(snmp_oid, strcspn(snmp_oid, "["));

	vrl_snmp_translate(buffer, column.c_str(), buffer_len);
}

int vrl_snmp_process_dynamic(vrl_snmp_sess_t *ss, const vrl_dc_item_t *items, vrl_result_t *results,
		int *errcodes, int num, char *error, size_t max_error_len, int *max_succeed, int *min_fail, int bulk)
{
	// Works in stages: look up each entry's index in the cache, verify the cached ones with one
	// batched GET, walk the columns of those missing or wrong, then GET the wanted values.
	// oids_translated[i] holds the index column at first and is rewritten to the final OID once
	// the row is known; entries with an error code drop out of the later stages.
	const char *__function_name = "vrl_snmp_process_dynamic";
	/* a poller works on one batch at a time: the texts of the batch stay off the stack */
	static char index_oids[VRL_MAX_SNMP_ITEMS][ITEM_SNMP_OID_LEN_MAX];
	static char index_values[VRL_MAX_SNMP_ITEMS][ITEM_SNMP_OID_LEN_MAX];
	static char oids_translated[VRL_MAX_SNMP_ITEMS][ITEM_SNMP_OID_LEN_MAX];
	static char to_verify_oids[VRL_MAX_SNMP_ITEMS][ITEM_SNMP_OID_LEN_MAX];
	unsigned char query_and_ignore_type[VRL_MAX_SNMP_ITEMS];
	// to_walk cannot overflow: an entry is added either on a cache miss or after a failed
	// verification, never both, because only entries found in the cache are verified.
	int to_walk[VRL_MAX_SNMP_ITEMS], to_walk_num = 0, to_verify_num = 0, ret = SUCCEED;
	char method[8], *idx = nullptr;
	size_t idx_alloc = 32;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	idx = (char *)vrl_malloc(idx, idx_alloc);

	/* the entries whose cached index is verified, and those whose column is walked */
	for (int i = 0; i < num; i++)
	{
		query_and_ignore_type[i] = 0;

		if (SUCCEED != errcodes[i])
			continue;

		// The three parameters are the method, the index column and the value to look for, as in
		// ifInOctets[index,ifDescr,eth0].
		if (3 != num_key_param(items[i].snmp_oid))
		{
			SET_MSG_RESULT(&results[i], vrl_dsprintf(nullptr, "OID \"%s\" contains unsupported parameters.",
					items[i].snmp_oid));
			errcodes[i] = CONFIG_ERROR;
			continue;
		}

		get_key_param(items[i].snmp_oid, 1, method, sizeof(method));
		get_key_param(items[i].snmp_oid, 2, index_oids[i], sizeof(index_oids[i]));
		get_key_param(items[i].snmp_oid, 3, index_values[i], sizeof(index_values[i]));

		if (0 != strcmp("index", method))
		{
			SET_MSG_RESULT(&results[i], vrl_dsprintf(nullptr, "Unsupported method \"%s\" in the OID \"%s\".",
					method, items[i].snmp_oid));
			errcodes[i] = CONFIG_ERROR;
			continue;
		}

		vrl_snmp_translate(oids_translated[i], index_oids[i], sizeof(oids_translated[i]));

		if (SUCCEED == cache_get_snmp_index(&items[i], oids_translated[i], index_values[i], &idx, &idx_alloc))
		{
			// With "eth0" cached at index 3, this asks for row 3 of the ifDescr column to see
			// whether it still reads "eth0".
			vrl_snprintf(to_verify_oids[i], sizeof(to_verify_oids[i]), "%s.%s", oids_translated[i], idx);
			query_and_ignore_type[i] = 1;
			to_verify_num++;
		}
		else
			to_walk[to_walk_num++] = i;
	}

	/* a cached index still right reads the value in the index column */
	if (0 != to_verify_num)
	{
		// The flags limit this request to the entries with a cached index. Their answers arrive as
		// text in results and are temporary, to be freed before the real values are read.
		ret = vrl_snmp_get_values(ss, items, to_verify_oids, results, errcodes, query_and_ignore_type, num, 0,
				error, max_error_len, max_succeed, min_fail);

		// NOTSUPPORTED is let through, since a row that cannot be read just leads to a new walk.
		// Other failures end the batch, after the temporary texts of the flagged entries are
		// released.
		if (SUCCEED != ret && NOTSUPPORTED != ret)
		{
			for (int i = 0; i < num; i++)
			{
				if (1 == query_and_ignore_type[i])
					free_result(&results[i]);
			}

			goto exit;
		}

		for (int i = 0; i < num; i++)
		{
			if (1 != query_and_ignore_type[i])
				continue;

			if (SUCCEED == errcodes[i])
			{
				// No text means the row is gone; a different text means the rows were renumbered.
				// Either way the index is stale and the column has to be walked.
				if (!ISSET_STR(&results[i]) || 0 != strcmp(results[i].str, index_values[i]))
				{
					to_walk[to_walk_num++] = i;
				}
				else
				{
					// Taken before the next call overwrites the index column. In to_verify_oids
					// the text from this offset is the dot and the index, so ".3" is appended to
					// the translated ifInOctets column.
					size_t len = strlen(oids_translated[i]);

					snmp_translate_column(oids_translated[i], sizeof(oids_translated[i]), items[i].snmp_oid);
					vrl_strlcat(oids_translated[i], to_verify_oids[i] + len, sizeof(oids_translated[i]));
				}
			}

			// Empties the result for the final GET, or for an error message, whichever way the
			// verification went.
			free_result(&results[i]);
		}
	}

	/* each index column is walked once for all its entries */
	for (int k = 0; k < to_walk_num; k++)
	{
		int i = to_walk[k], j, err;

		// Looks for an earlier entry with the same column, whose walk has already filled the
		// cache. This relies on oids_translated still holding the index columns of all walked
		// entries, which is why the final OIDs are built in a separate loop afterwards.
		for (j = 0; j < k; j++)
		{
			if (0 == strcmp(oids_translated[to_walk[j]], oids_translated[i]))
				break;
		}

		if (j < k)
			continue;

		// Clearing first keeps values that have vanished from the device from surviving the new
		// walk with an old index.
		cache_del_snmp_index_subtree(&items[i], oids_translated[i]);

		// The batch size serves as the number of variables asked for in one request.
		err = vrl_snmp_walk(ss, &items[i], oids_translated[i], error, max_error_len, max_succeed, min_fail, num,
				bulk, vrl_snmp_walk_cache_cb, (void *)&items[i]);

		if (NETWORK_ERROR == err)
		{
			/* the device is gone: every entry of the batch gets the error */
			ret = NETWORK_ERROR;
			goto exit;
		}

		if (CONFIG_ERROR == err || NOTSUPPORTED == err)
		{
			// Starting at k is enough: this is the first entry with the column, so the others that
			// share the failed walk come after it.
			for (j = k; j < to_walk_num; j++)
			{
				int e = to_walk[j];

				if (SUCCEED != errcodes[e] || 0 != strcmp(oids_translated[e], oids_translated[i]))
					continue;

				SET_MSG_RESULT(&results[e], vrl_strdup(nullptr, error));
				errcodes[e] = err;
			}
		}
	}

	for (int k = 0; k < to_walk_num; k++)
	{
		int i = to_walk[k];

		if (SUCCEED != errcodes[i])
			continue;

		// The walk has refreshed the column, so a miss now means that the device has no row with
		// this value.
		if (SUCCEED == cache_get_snmp_index(&items[i], oids_translated[i], index_values[i], &idx, &idx_alloc))
		{
			snmp_translate_column(oids_translated[i], sizeof(oids_translated[i]), items[i].snmp_oid);
			vrl_strlcat(oids_translated[i], ".", sizeof(oids_translated[i]));
			vrl_strlcat(oids_translated[i], idx, sizeof(oids_translated[i]));
		}
		else
		{
			SET_MSG_RESULT(&results[i], vrl_dsprintf(nullptr, "Cannot find index of \"%s\" in \"%s\".",
					index_values[i], index_oids[i]));
			errcodes[i] = NOTSUPPORTED;
		}
	}

	// Without flags, this reads the real values of the entries still at SUCCEED, with verified and
	// newly found rows in one batch.
	ret = vrl_snmp_get_values(ss, items, oids_translated, results, errcodes, nullptr, num, 0, error, max_error_len,
			max_succeed, min_fail);
exit:
	vrl_free(idx);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * discovery                                                                  *
 ******************************************************************************/

/* the rows found by the walks of one discovery rule, in the order of first sight */
typedef struct
{
	struct row_t
	{
		std::string index;
		// One slot for each macro of the rule; a slot stays empty when the macro's column has no
		// such row, which differs from an empty string.
		std::vector<std::optional<std::string>> values;
	};

	std::vector<row_t> rows;
	// Maps an index to a position in rows rather than to a pointer, because rows may move in
	// memory as the vector grows.
	std::unordered_map<std::string, size_t> by_index;
	// Has to be set before the first walk, as new rows are sized by it.
	size_t macros;
	size_t num; /* the pair whose column is being walked */
}
vrl_snmp_discovery_t;

/* the walk callback of discovery: the value of the walked pair's macro in its row */
static void vrl_snmp_walk_discovery_cb(void *arg, const char *snmp_oid, const char *index, const char *value)
{
	vrl_snmp_discovery_t *data = (vrl_snmp_discovery_t *)arg;
	// Columns are joined by the text of the index: a row first seen in any column is created with
	// all its slots empty, and later columns fill in theirs.
	auto found = data->by_index.find(index);
	size_t row;

	(void)snmp_oid;

	if (data->by_index.end() == found)
	{
		row = data->rows.size();
		data->rows.push_back({index, std::vector<std::optional<std::string>>(data->macros)});
		data->by_index.emplace(index, row);
	}
	else
		row = found->second;

	// num stays below macros, so the slot exists. An index that comes twice in one column keeps
	// the later value.
	data->rows[row].values[data->num] = value;
}

/* FAIL with the message when the rule's OID is not pairs of unique discovery macros
 * ({#SNMPINDEX} being the server's own) and OIDs */
static int snmp_discovery_check_key(const vrl_request_t *request, char *error, size_t max_error_len)
{
	// Zero needs its own test, since it would pass as an even number; 3 parameters are refused, 4
	// make two pairs.
	if (0 == request->nparam || 0 != request->nparam % 2)
	{
		vrl_strlcpy(error, "Invalid SNMP OID: pairs of macro and OID are expected.", max_error_len);
		return FAIL;
	}

	for (int i = 0; i < request->nparam; i += 2)
	{
		const char *macro = request->params[i];

		if (nullptr == macro || SUCCEED != is_discovery_macro(macro))
		{
			vrl_snprintf(error, max_error_len, "Invalid SNMP OID: macro \"%s\" is invalid", VRL_NULL2EMPTY_STR(macro));
			return FAIL;
		}

		if (0 == strcmp(macro, "{#SNMPINDEX}"))
		{
			vrl_strlcpy(error, "Invalid SNMP OID: macro \"{#SNMPINDEX}\" is not allowed.", max_error_len);
			return FAIL;
		}
	}

	// Each macro is compared with those before it. The loop above has already refused null macros,
	// so strcmp gets real strings.
	for (int i = 2; i < request->nparam; i += 2)
	{
		for (int j = 0; j < i; j += 2)
		{
			if (0 == strcmp(request->params[i], request->params[j]))
			{
				vrl_strlcpy(error, "Invalid SNMP OID: unique macros are expected.", max_error_len);
				return FAIL;
			}
		}
	}

	return SUCCEED;
}

int vrl_snmp_process_discovery(vrl_snmp_sess_t *ss, const vrl_dc_item_t *item, vrl_result_t *result, int *errcode,
		char *error, size_t max_error_len, int *max_succeed, int *min_fail, int max_vars, int bulk)
{
	// Walks one column for each pair of macro and OID, gathers the values by row index in data,
	// and writes the rows as JSON only when all walks have succeeded. Each failure leaves its
	// message in error, and the common end copies it to the result and the code to errcode.
	const char *__function_name = "vrl_snmp_process_discovery";
	vrl_snmp_discovery_t data;
	vrl_request_t request;
	vrl_json_t js;
	char oid_translated[ITEM_SNMP_OID_LEN_MAX];
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	init_request(&request);

	if (SUCCEED != parse_item_key(item->snmp_oid, &request))
	{
		vrl_strlcpy(error, "Invalid SNMP OID: cannot parse expression.", max_error_len);
		ret = CONFIG_ERROR;
		goto clean;
	}

	if (SUCCEED != snmp_discovery_check_key(&request, error, max_error_len))
	{
		ret = CONFIG_ERROR;
		goto clean;
	}

	data.macros = (size_t)request.nparam / 2;

	for (int i = 0; i < request.nparam; i += 2)
	{
		vrl_snmp_translate(oid_translated, VRL_NULL2EMPTY_STR(request.params[i + 1]), sizeof(oid_translated));
		// Tells the callback which slot to fill: parameters 0 and 1 are pair 0, parameters 2 and 3
		// pair 1.
		data.num = (size_t)i / 2;

		// One failing column fails the whole rule, and rows already collected are not reported.
		if (SUCCEED != (ret = vrl_snmp_walk(ss, item, oid_translated, error, max_error_len, max_succeed, min_fail,
				max_vars, bulk, vrl_snmp_walk_discovery_cb, &data)))
		{
			goto clean;
		}
	}

	vrl_json_init(&js, VRL_JSON_STAT_BUF_LEN);
	vrl_json_addarray(&js, "data");

	// Without any rows this leaves an empty "data" array, which is still a success.
	for (const auto &row : data.rows)
	{
		vrl_json_addobject(&js, nullptr);
		vrl_json_addstring(&js, "{#SNMPINDEX}", row.index.c_str(), VRL_JSON_VALUE_STRING);

		for (size_t m = 0; m < data.macros; m++)
		{
			// A macro without a value is left out of its row. If {#A} has "eth0" at index 3 and
			// {#B} has nothing there, the object holds only {#SNMPINDEX} "3" and {#A} "eth0".
			if (row.values[m].has_value())
				vrl_json_addstring(&js, request.params[m * 2], row.values[m]->c_str(), VRL_JSON_VALUE_STRING);
		}

		vrl_json_close(&js);
	}

	vrl_json_close(&js);

	// The text is duplicated for the result because the JSON buffer is released right after.
	SET_TEXT_RESULT(result, vrl_strdup(nullptr, js.buffer));
	vrl_json_free(&js);
	ret = SUCCEED;
clean:
	// Freed only here, as the macro names in request.params are still needed while the JSON is
	// written.
	free_request(&request);

	*errcode = ret;

	if (SUCCEED != ret)
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error));

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
