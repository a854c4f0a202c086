// The identifier cache: record ids of the eight tables that receive rows at a high rate
// are handed out from ten slots in the history index segment under mutex 3, so that
// processes reserve ids without a query or a row lock each time.  DBget_maxid_num of the
// database layer sends those tables here once the history cache has registered it.
#include "cache/dbcache_local.h"
#include "db/db.h"
#include "common/values.h"

static const char *nextid_tables[] = {"history_log", "history_text", "events", "dservices", "dhosts", "alerts",
		"escalations", "autoreg_host"};

int DCis_nextid_table(const char *table_name)
{
	if (nullptr == hc_ids)
		return FAIL;

	for (const char *table : nextid_tables)
	{
		if (0 == strcmp(table, table_name))
			return SUCCEED;
	}

	return FAIL;
}

/* the highest id stored in the table: SUCCEED with 0 for an empty table, FAIL when the
 * select failed (inside a failed transaction nothing is sent at all) */
static int dc_select_maxid(const char *table_name, uint64_t *maxid)
{
	const vrl_db_table_t *table;
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	if (nullptr == (table = DBget_table(table_name)) || '\0' == *table->recid)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	result = DBselect("select max(%s) from %s where %s between " VRL_FS_UI64 " and " VRL_FS_UI64, table->recid,
			table->table, table->recid, (uint64_t)0, VRL_DB_MAX_ID);

	if (nullptr == result || VRL_DB_RESULT_DOWN == result)
		goto out;

	if (nullptr == (row = DBfetch(result)) || SUCCEED == DBis_null(row[0]))
		*maxid = 0;
	else if (SUCCEED != is_uint64(row[0], maxid))
		goto out;

	ret = SUCCEED;
out:
	DBfree_result(result);

	return ret;
}

uint64_t DCget_nextid(const char *table_name, int num)
{
	const char *__function_name = "DCget_nextid";
	uint64_t min = 0, maxid;
	vrl_dc_id_t *id;
	int i;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() table:'%s' num:%d", __function_name, table_name, num);

	LOCK_CACHE_IDS;

	for (i = 0; i < VRL_IDS_SIZE; i++)
	{
		id = &hc_ids[i];

		if ('\0' == *id->table_name)
			break;

		if (0 == strcmp(id->table_name, table_name))
		{
			min = id->lastid + 1;
			id->lastid += (uint64_t)num;

			UNLOCK_CACHE_IDS;

			goto out;
		}
	}

	if (VRL_IDS_SIZE == i)
	{
		UNLOCK_CACHE_IDS;

		vorlan_log(VRL_LOG_LEVEL_ERR, "insufficient shared memory for ids");
		exit(EXIT_FAILURE);
	}

	/* A slot is claimed only with a known maximum: a failed select (a failed transaction
	 * sends none) taken for an empty table would hand out ids that exist already, for
	 * the rest of the run. */
	if (SUCCEED != dc_select_maxid(table_name, &maxid))
	{
		UNLOCK_CACHE_IDS;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() table:'%s' cannot read the highest id", __function_name,
				table_name);

		return 0;
	}

	vrl_strlcpy(id->table_name, table_name, sizeof(id->table_name));
	min = maxid + 1;
	id->lastid = maxid + (uint64_t)num;

	UNLOCK_CACHE_IDS;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() table:'%s' [" VRL_FS_UI64 ":" VRL_FS_UI64 "]", __function_name,
			table_name, min, min + (uint64_t)num - 1);

	return min;
}

/* the identifier cache's answer to DBget_maxid_num */
static int dc_id_cache(const char *table_name, int num, uint64_t *id)
{
	if (SUCCEED != DCis_nextid_table(table_name))
		return FAIL;

	*id = DCget_nextid(table_name, num);

	return SUCCEED;
}

void DCregister_id_cache(void)
{
	DBset_id_cache(dc_id_cache);
}
