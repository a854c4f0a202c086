// The trend cache: the running hourly count, minimum, average (or exact 128-bit sum) and
// maximum of every float and unsigned item that keeps trends, in the shared segment 't'
// under mutex 2.  History synchronisation folds each batch's values in and writes the
// hours that closed, merged with rows that already exist; the shutdown writes the rest.
#include "cache/dbcache_local.h"
#include "db/db.h"
#include "common/values.h"

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#define VRL_TRENDS_FLUSH_STEP 256
#define VRL_TRENDS_IDS_MAX 1000

/* copies of the aggregates written in the batch now running, and the aggregates of a
 * batch lost with the database connection, written again with the next batch */
static std::vector<vrl_dc_trend_t> batch_trends;
static std::vector<vrl_dc_trend_t> pending_trends;

/* each row the transaction now running writes, with the count it has once committed: a
 * commit whose answer was lost is decided by them (every hour written gains at least one
 * value, so the count before differs) */
struct dc_trend_written_t
{
	uint64_t itemid;
	int clock;
	int num;
	unsigned char value_type;
};

static std::vector<dc_trend_written_t> trends_written;

static void dc_trend_note_written(const vrl_dc_trend_t *trend)
{
	trends_written.push_back({trend->itemid, trend->clock, trend->num, trend->value_type});
}

static int trend_hour(int clock)
{
	return clock - clock % SEC_PER_HOUR;
}

/* The start of the hour after the one at clock.  The last hour of the time stamps
 * (2147482800 to 2147483647) has no next one: the end of the range stands for it, so
 * that a later row of that hour is still looked up and merged. */
static int dc_trend_next_hour(int clock)
{
	return (int)std::min((int64_t)clock + SEC_PER_HOUR, (int64_t)INT_MAX);
}

void DCflush_trend(vrl_dc_trend_t *trend, vrl_dc_trend_t **trends, int *trends_alloc, int *trends_num)
{
	if (*trends_num == *trends_alloc)
	{
		*trends_alloc += VRL_TRENDS_FLUSH_STEP;
		*trends = (vrl_dc_trend_t *)vrl_realloc(*trends, (size_t)*trends_alloc * sizeof(vrl_dc_trend_t));
	}

	(*trends)[(*trends_num)++] = *trend;

	trend->clock = 0;
	trend->num = 0;
	memset(&trend->value_min, 0, sizeof(trend->value_min));
	memset(&trend->value_avg, 0, sizeof(trend->value_avg));
	memset(&trend->value_max, 0, sizeof(trend->value_max));
}

static void DCadd_trend(const vrl_dc_history_t *history, vrl_dc_trend_t *trend)
{
	if (VRL_VALUE_TYPE_FLOAT == history->value_type)
	{
		double value = history->value.dbl;

		if (0 == trend->num)
		{
			trend->value_min.dbl = value;
			trend->value_max.dbl = value;
			trend->value_avg.dbl = value;
		}
		else
		{
			if (value < trend->value_min.dbl)
				trend->value_min.dbl = value;
			if (value > trend->value_max.dbl)
				trend->value_max.dbl = value;
			trend->value_avg.dbl = (trend->num * trend->value_avg.dbl + value) / (trend->num + 1);
		}
	}
	else
	{
		uint64_t value = history->value.ui64;

		if (0 == trend->num)
		{
			trend->value_min.ui64 = value;
			trend->value_max.ui64 = value;
		}
		else
		{
			if (value < trend->value_min.ui64)
				trend->value_min.ui64 = value;
			if (value > trend->value_max.ui64)
				trend->value_max.ui64 = value;
		}

		uinc128_64(&trend->value_avg.ui64, value);
	}

	trend->num++;
}

/* merges aggregate src of the same item, hour and type into dst */
static void dc_trend_merge(vrl_dc_trend_t *dst, const vrl_dc_trend_t *src)
{
	if (VRL_VALUE_TYPE_FLOAT == dst->value_type)
	{
		dst->value_min.dbl = std::min(dst->value_min.dbl, src->value_min.dbl);
		dst->value_max.dbl = std::max(dst->value_max.dbl, src->value_max.dbl);
		dst->value_avg.dbl = (dst->num * dst->value_avg.dbl + src->num * src->value_avg.dbl) /
				(dst->num + src->num);
	}
	else
	{
		dst->value_min.ui64 = std::min(dst->value_min.ui64, src->value_min.ui64);
		dst->value_max.ui64 = std::max(dst->value_max.ui64, src->value_max.ui64);
		uinc128_128(&dst->value_avg.ui64, &src->value_avg.ui64);
	}

	dst->num += src->num;

	/* the earlier knowledge about free hours is the safer one */
	if (0 == src->disable_from || (0 != dst->disable_from && src->disable_from < dst->disable_from))
		dst->disable_from = src->disable_from;
}

/* the aggregates left from a batch lost with the connection join the flush list; one
 * item, hour and type appearing twice become one aggregate */
static void dc_trends_add_pending(vrl_dc_trend_t **trends, int *trends_alloc, int *trends_num)
{
	std::map<std::tuple<uint64_t, int, unsigned char>, int> index;

	if (pending_trends.empty())
		return;

	for (int i = 0; i < *trends_num; i++)
		index[{(*trends)[i].itemid, (*trends)[i].clock, (*trends)[i].value_type}] = i;

	for (auto &trend : pending_trends)
	{
		auto it = index.find({trend.itemid, trend.clock, trend.value_type});

		if (index.end() != it)
		{
			dc_trend_merge(&(*trends)[it->second], &trend);
			continue;
		}

		index[{trend.itemid, trend.clock, trend.value_type}] = *trends_num;
		DCflush_trend(&trend, trends, trends_alloc, trends_num);
	}

	pending_trends.clear();
}

/* the text of one unsigned average: the exact sum divided by the count */
static uint64_t dc_trend_uint_avg(const vrl_dc_trend_t *trend)
{
	vrl_uint128_t avg;

	udiv128_64(&avg, &trend->value_avg.ui64, (uint64_t)trend->num);

	return avg.lo;
}

/*
 * Inserts new hours.  Another syncer may have inserted the same hour in a transaction
 * that this one could not see when it looked (or something else did after disable_from
 * was set): such a row is merged with the new aggregate instead of failing the batch
 * with a duplicate key.
 */
static void dc_trends_insert(const char *table_name, unsigned char value_type, std::vector<const vrl_dc_trend_t *> &rows)
{
	static const char *float_merge = " on duplicate key update value_min=least(value_min,values(value_min)),"
			"value_max=greatest(value_max,values(value_max)),"
			"value_avg=(value_avg*num+values(value_avg)*values(num))/(num+values(num)),"
			"num=num+values(num);\n";
	static const char *uint_merge = " on duplicate key update value_min=least(value_min,values(value_min)),"
			"value_max=greatest(value_max,values(value_max)),"
			"value_avg=floor((cast(value_avg as decimal(65,0))*num+"
			"cast(values(value_avg) as decimal(65,0))*values(num))/(num+values(num))),"
			"num=num+values(num);\n";
	std::string statement;
	char buffer[4 * 64 + 2 * VRL_MAX_UINT64_LEN + 32];

	/* rows in id order, so that concurrent inserts lock in the same order */
	std::sort(rows.begin(), rows.end(), [](const vrl_dc_trend_t *a, const vrl_dc_trend_t *b) {
		return a->itemid < b->itemid;
	});

	for (size_t i = 0; i < rows.size(); i++)
	{
		const vrl_dc_trend_t *trend = rows[i];

		if (statement.empty())
		{
			statement = std::string("insert into ") + table_name + " (itemid,clock,num,value_min,value_avg,"
					"value_max) values ";
		}
		else
			statement += ',';

		if (VRL_VALUE_TYPE_FLOAT == value_type)
		{
			vrl_snprintf(buffer, sizeof(buffer), "(" VRL_FS_UI64 ",%d,%d," VRL_FS_DBL "," VRL_FS_DBL ","
					VRL_FS_DBL ")", trend->itemid, trend->clock, trend->num, trend->value_min.dbl,
					trend->value_avg.dbl, trend->value_max.dbl);
		}
		else
		{
			vrl_snprintf(buffer, sizeof(buffer), "(" VRL_FS_UI64 ",%d,%d," VRL_FS_UI64 "," VRL_FS_UI64 ","
					VRL_FS_UI64 ")", trend->itemid, trend->clock, trend->num, trend->value_min.ui64,
					dc_trend_uint_avg(trend), trend->value_max.ui64);
		}

		statement += buffer;

		if (VRL_DB_MAX_SQL_SIZE < statement.size() || i + 1 == rows.size())
		{
			statement += (VRL_VALUE_TYPE_FLOAT == value_type ? float_merge : uint_merge);
			DBexecute("%s", statement.c_str());
			statement.clear();
		}
	}
}

void DCflush_trends(vrl_dc_trend_t *trends, int *trends_num, int update_cache)
{
	const char *__function_name = "DCflush_trends";
	int i, seen, clock, ids_alloc, ids_num = 0;
	unsigned char value_type;
	const char *table_name;
	uint64_t *ids, itemid;
	size_t sql_offset;
	vrl_db_result_t result;
	vrl_db_row_t row;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() trends_num:%d", __function_name, *trends_num);

	clock = trends[0].clock;
	value_type = trends[0].value_type;
	table_name = (VRL_VALUE_TYPE_FLOAT == value_type ? "trends" : "trends_uint");

	ids_alloc = std::min(*trends_num, VRL_TRENDS_IDS_MAX);
	ids = (uint64_t *)vrl_malloc(nullptr, (size_t)ids_alloc * sizeof(uint64_t));

	auto in_group = [&](const vrl_dc_trend_t *trend) {
		return 0 != trend->itemid && clock == trend->clock && value_type == trend->value_type;
	};

	/* which items have no rows at all from this hour on (the working part ends with the
	 * entry that brings the id array to its limit) */
	for (i = 0; i < *trends_num; i++)
	{
		vrl_dc_trend_t *trend = &trends[i];

		if (!in_group(trend) || 0 != trend->disable_from)
			continue;

		uint64_array_add(&ids, &ids_alloc, &ids_num, trend->itemid, 64);

		if (VRL_TRENDS_IDS_MAX == ids_num)
		{
			i++;
			break;
		}
	}

	seen = i;

	if (0 != ids_num)
	{
		sql_offset = 0;
		vrl_snprintf_alloc(&hc_sql, &hc_sql_alloc, &sql_offset, "select distinct itemid from %s where clock>=%d and",
				table_name, clock);
		DBadd_condition_alloc(&hc_sql, &hc_sql_alloc, &sql_offset, "itemid", ids, ids_num);

		result = DBselect("%s", hc_sql);

		while (nullptr != (row = DBfetch(result)))
		{
			if (SUCCEED == is_uint64(row[0], &itemid))
				uint64_array_remove(ids, &ids_num, &itemid, 1);
		}

		DBfree_result(result);

		while (0 != ids_num)
		{
			itemid = ids[--ids_num];

			for (i = 0; i < seen; i++)
			{
				if (itemid == trends[i].itemid && in_group(&trends[i]))
				{
					trends[i].disable_from = clock;
					break;
				}
			}
		}
	}

	/* hours that may hold a row already: merge it into the aggregate */
	for (i = 0; i < seen; i++)
	{
		const vrl_dc_trend_t *trend = &trends[i];

		if (in_group(trend) && (0 == trend->disable_from || clock < trend->disable_from))
			uint64_array_add(&ids, &ids_alloc, &ids_num, trend->itemid, 64);
	}

	if (0 != ids_num)
	{
		sql_offset = 0;
		vrl_snprintf_alloc(&hc_sql, &hc_sql_alloc, &sql_offset,
				"select itemid,num,value_min,value_avg,value_max from %s where clock=%d and", table_name, clock);
		DBadd_condition_alloc(&hc_sql, &hc_sql_alloc, &sql_offset, "itemid", ids, ids_num);

		result = DBselect("%s", hc_sql);

		sql_offset = 0;
		*hc_sql = '\0';

		while (nullptr != (row = DBfetch(result)))
		{
			vrl_dc_trend_t *trend = nullptr, row_trend;

			if (SUCCEED != is_uint64(row[0], &itemid))
				continue;

			for (i = 0; i < seen; i++)
			{
				if (itemid == trends[i].itemid && in_group(&trends[i]))
				{
					trend = &trends[i];
					break;
				}
			}

			if (nullptr == trend)
			{
				THIS_SHOULD_NEVER_HAPPEN;
				continue;
			}

			memset(&row_trend, 0, sizeof(row_trend));
			row_trend.value_type = value_type;
			row_trend.num = atoi(row[1]);

			if (VRL_VALUE_TYPE_FLOAT == value_type)
			{
				row_trend.value_min.dbl = atof(row[2]);
				row_trend.value_avg.dbl = atof(row[3]);
				row_trend.value_max.dbl = atof(row[4]);
				row_trend.disable_from = trend->disable_from;
				dc_trend_merge(trend, &row_trend);

				vrl_snprintf_alloc(&hc_sql, &hc_sql_alloc, &sql_offset, "update trends set num=%d,"
						"value_min=" VRL_FS_DBL ",value_avg=" VRL_FS_DBL ",value_max=" VRL_FS_DBL
						" where itemid=" VRL_FS_UI64 " and clock=%d;\n", trend->num, trend->value_min.dbl,
						trend->value_avg.dbl, trend->value_max.dbl, trend->itemid, trend->clock);
			}
			else
			{
				uint64_t row_avg = 0;

				is_uint64(row[2], &row_trend.value_min.ui64);
				is_uint64(row[3], &row_avg);
				is_uint64(row[4], &row_trend.value_max.ui64);

				/* the row's sum is its count times its average */
				umul64_64(&row_trend.value_avg.ui64, (uint64_t)row_trend.num, row_avg);
				row_trend.disable_from = trend->disable_from;
				dc_trend_merge(trend, &row_trend);

				vrl_snprintf_alloc(&hc_sql, &hc_sql_alloc, &sql_offset, "update trends_uint set num=%d,"
						"value_min=" VRL_FS_UI64 ",value_avg=" VRL_FS_UI64 ",value_max=" VRL_FS_UI64
						" where itemid=" VRL_FS_UI64 " and clock=%d;\n", trend->num, trend->value_min.ui64,
						dc_trend_uint_avg(trend), trend->value_max.ui64, trend->itemid, trend->clock);
			}

			dc_trend_note_written(trend);
			trend->itemid = 0;

			DBexecute_overflowed_sql(&hc_sql, &hc_sql_alloc, &sql_offset);
		}

		DBfree_result(result);

		if (VRL_DB_SQL_REST_MIN < sql_offset)
			DBexecute("%s", hc_sql);
	}

	vrl_free(ids);

	/* an hour inserted into free space: the next hour is known to be free as well */
	if (0 != update_cache)
	{
		LOCK_TRENDS;

		for (i = 0; i < seen; i++)
		{
			const vrl_dc_trend_t *trend = &trends[i];
			vrl_dc_trend_t *cached;

			if (!in_group(trend) || 0 == trend->disable_from || clock < trend->disable_from)
				continue;

			if (nullptr != (cached = (vrl_dc_trend_t *)vrl_hashset_search(&hc_cache->trends, &trend->itemid)))
				cached->disable_from = dc_trend_next_hour(clock);
		}

		UNLOCK_TRENDS;
	}

	std::vector<const vrl_dc_trend_t *> rows;

	for (i = 0; i < seen; i++)
	{
		if (in_group(&trends[i]))
		{
			rows.push_back(&trends[i]);
			dc_trend_note_written(&trends[i]);
		}
	}

	if (!rows.empty())
		dc_trends_insert(table_name, value_type, rows);

	for (i = 0; i < seen; i++)
	{
		if (in_group(&trends[i]))
			trends[i].itemid = 0;
	}

	/* the entries written leave the list; the others keep their order */
	int kept = 0;

	for (i = 0; i < *trends_num; i++)
	{
		if (0 == trends[i].itemid)
			continue;

		if (kept != i)
			trends[kept] = trends[i];
		kept++;
	}

	*trends_num = kept;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void DCmass_update_trends(vrl_dc_history_t *history, int history_num)
{
	const char *__function_name = "DCmass_update_trends";
	vrl_dc_trend_t *trends = nullptr;
	int trends_alloc = 0, trends_num = 0, seconds, hour;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	seconds = vrl_hc_time();
	hour = seconds - seconds % SEC_PER_HOUR;

	LOCK_TRENDS;

	for (int i = 0; i < history_num; i++)
	{
		vrl_dc_history_t *h = &history[i];
		vrl_dc_trend_t *trend;
		int value_hour;

		if (0 == h->keep_trends || 0 != (h->flags & (VRL_DC_FLAG_NOVALUE | VRL_DC_FLAG_UNDEF)))
			continue;

		/* already folded in by an earlier attempt of this batch */
		if (0 != (h->flags & VRL_DC_FLAG_LOCAL_TRENDS))
			continue;

		value_hour = trend_hour(h->ts.sec);

		if (nullptr == (trend = (vrl_dc_trend_t *)vrl_hashset_search(&hc_cache->trends, &h->itemid)))
		{
			vrl_dc_trend_t trend_local;

			memset(&trend_local, 0, sizeof(trend_local));
			trend_local.itemid = h->itemid;
			trend = (vrl_dc_trend_t *)vrl_hashset_insert(&hc_cache->trends, &trend_local, sizeof(trend_local));
		}

		if (0 < trend->num && (trend->clock != value_hour || trend->value_type != h->value_type))
			DCflush_trend(trend, &trends, &trends_alloc, &trends_num);

		trend->value_type = h->value_type;
		trend->clock = value_hour;

		DCadd_trend(h, trend);
		h->flags |= VRL_DC_FLAG_LOCAL_TRENDS;
	}

	/* once an hour, from minute 55 on: hours nobody sends values for any more */
	if (hour > hc_cache->trends_last_cleanup_hour && 3300 < seconds % SEC_PER_HOUR)
	{
		vrl_hashset_iter_t iter;
		vrl_dc_trend_t *trend;

		vrl_hashset_iter_reset(&hc_cache->trends, &iter);

		while (nullptr != (trend = (vrl_dc_trend_t *)vrl_hashset_iter_next(&iter)))
		{
			if (trend->clock == hour)
				continue;

			if (0 < trend->num)
				DCflush_trend(trend, &trends, &trends_alloc, &trends_num);

			vrl_hashset_iter_remove(&iter);
		}

		hc_cache->trends_last_cleanup_hour = hour;
	}

	UNLOCK_TRENDS;

	dc_trends_add_pending(&trends, &trends_alloc, &trends_num);
	batch_trends.insert(batch_trends.end(), trends, trends + trends_num);

	while (0 < trends_num)
		DCflush_trends(trends, &trends_num, 1);

	vrl_free(trends);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void DCtrends_batch_end(int outcome)
{
	if (VRL_BATCH_LOST == outcome || VRL_BATCH_REFUSED_FOR_NOW == outcome || VRL_BATCH_UNCLEAR == outcome)
	{
		pending_trends.insert(pending_trends.end(), batch_trends.begin(), batch_trends.end());
	}
	else if (VRL_BATCH_FAILED == outcome)
	{
		for (const auto &trend : batch_trends)
		{
			vorlan_log(VRL_LOG_LEVEL_ERR, "trend of itemid [" VRL_FS_UI64 "] for the hour at %d was not written:"
					" the database transaction failed", trend.itemid, trend.clock);
		}
	}

	batch_trends.clear();
	trends_written.clear();
}

int DCtrends_pending(void)
{
	return (int)pending_trends.size();
}

int DCtrends_written_num(void)
{
	return (int)trends_written.size();
}

/* rows looked up in one select */
#define VRL_TRENDS_FOUND_STEP 500

int DCtrends_found(void)
{
	std::map<std::tuple<unsigned char, uint64_t, int>, int> expected;

	if (trends_written.empty())
		return FAIL;

	for (const dc_trend_written_t &w : trends_written)
		expected[{w.value_type, w.itemid, w.clock}] = w.num;

	auto it = expected.begin();

	while (expected.end() != it)
	{
		unsigned char value_type = std::get<0>(it->first);
		std::string sql;
		char buffer[96];
		int asked = 0, matched = 0;

		for (; expected.end() != it && value_type == std::get<0>(it->first) && VRL_TRENDS_FOUND_STEP > asked;
				++it, asked++)
		{
			vrl_snprintf(buffer, sizeof(buffer), "%s(itemid=" VRL_FS_UI64 " and clock=%d)", 0 == asked ? "" : " or ",
					std::get<1>(it->first), std::get<2>(it->first));
			sql += buffer;
		}

		/* the locking read waits for a transaction of the old session not ended yet */
		vrl_db_result_t result = DBselect("select itemid,clock,num from %s where %s lock in share mode",
				VRL_VALUE_TYPE_FLOAT == value_type ? "trends" : "trends_uint", sql.c_str());
		vrl_db_row_t row;

		while (nullptr != (row = DBfetch(result)))
		{
			uint64_t itemid;

			if (SUCCEED != is_uint64(row[0], &itemid))
				continue;

			/* the select asked for rows of this step only */
			auto found = expected.find({value_type, itemid, atoi(row[1])});

			if (expected.end() != found && found->second == atoi(row[2]))
				matched++;
		}

		DBfree_result(result);

		if (matched != asked)
			return FAIL;
	}

	return SUCCEED;
}

/*
 * Writes the aggregates at shutdown in one transaction, as often as it takes: one that
 * was lost with the connection, or refused for a reason that may pass, wrote nothing and
 * is written again from the same aggregates (each try merges them with the rows anew);
 * one whose commit answer was lost is decided by the rows' counts.  The waits for a
 * database that is down or refusing are the database layer's, as for the history.
 */
static void dc_trends_write_all(const vrl_dc_trend_t *trends, int trends_num)
{
	std::vector<vrl_dc_trend_t> work;

	for (;;)
	{
		unsigned long connection_id;
		int work_num = trends_num, outcome;

		work.assign(trends, trends + trends_num);
		trends_written.clear();

		connection_id = DCbatch_begin();

		while (0 < work_num)
			DCflush_trends(work.data(), &work_num, 0);

		outcome = DCbatch_commit(connection_id, nullptr, 0);
		trends_written.clear();

		if (VRL_BATCH_COMMITTED == outcome)
			return;

		if (VRL_BATCH_FAILED == outcome)
		{
			for (int i = 0; i < trends_num; i++)
			{
				vorlan_log(VRL_LOG_LEVEL_ERR, "trend of itemid [" VRL_FS_UI64 "] for the hour at %d was not"
						" written: the database transaction failed", trends[i].itemid, trends[i].clock);
			}

			return;
		}

		vorlan_log(VRL_LOG_LEVEL_WARNING, "the database did not take %d trend hours (%s): they are written"
				" again", trends_num, VRL_BATCH_LOST == outcome ? "the connection was lost" :
				VRL_BATCH_UNCLEAR == outcome ? "an error that did not say whether it wrote" : "refused for now");

		/* the same aggregates would meet the same answer at once */
		sleep(VRL_BATCH_RETRY_PAUSE);
	}
}

void DCsync_trends(void)
{
	const char *__function_name = "DCsync_trends";
	vrl_hashset_iter_t iter;
	vrl_dc_trend_t *trends = nullptr, *trend;
	int trends_alloc = 0, trends_num = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() trends_num:%d", __function_name, hc_cache->trends.num_data);

	vorlan_log(VRL_LOG_LEVEL_WARNING, "syncing trends data...");

	dc_trends_add_pending(&trends, &trends_alloc, &trends_num);

	LOCK_TRENDS;

	vrl_hashset_iter_reset(&hc_cache->trends, &iter);

	while (nullptr != (trend = (vrl_dc_trend_t *)vrl_hashset_iter_next(&iter)))
	{
		if (0 < trend->num)
			DCflush_trend(trend, &trends, &trends_alloc, &trends_num);
	}

	UNLOCK_TRENDS;

	/* nothing to write needs no transaction (nor a connection: a start stopped early has none) */
	if (0 < trends_num)
		dc_trends_write_all(trends, trends_num);

	vrl_free(trends);

	vorlan_log(VRL_LOG_LEVEL_WARNING, "syncing trends data done");

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
