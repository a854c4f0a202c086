// The value cache on a real shared segment with history rows in the private MariaDB:
// chunk sizes, values kept in time order, the coverage rules of the requests and the
// exact queries they send, whole seconds at the boundaries, value-type changes, texts
// and log records, eviction and the low-memory mode, the range bookkeeping, start-up
// errors, and forked processes that read and add at the same time.
#include "cache/valuecache.h"
#include "common/common.h"
#include "common/memalloc.h"
#include "common/mutexs.h"
#include "common/shm_test.h"
#include "db/db.h"
#include "common/settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using testing::ExitedWithCode;

namespace
{
/* 1700352000 / 3600 is a multiple of 256: the hour counter is 0 */
const int NOW = 1700352000;

int g_now = NOW;

time_t test_time(void)
{
	return g_now;
}

struct rec
{
	int sec;
	int ns;

	bool operator==(const rec &o) const { return sec == o.sec && ns == o.ns; }
	bool operator<(const rec &o) const { return sec < o.sec || (sec == o.sec && ns < o.ns); }
};

std::ostream &operator<<(std::ostream &os, const rec &r)
{
	return os << r.sec << "." << r.ns;
}

/* the value every row and every added value of a time stamp carries */
double float_of(const rec &r)
{
	return (double)(r.sec % 100000) * 10 + r.ns;
}

uint64_t uint_of(const rec &r)
{
	return (uint64_t)r.sec * 1000 + (uint64_t)r.ns;
}

std::string str_of(const rec &r)
{
	return "s" + std::to_string(r.sec % 13);
}

const char *table_of(int value_type)
{
	static const char *tables[] = {"history", "history_str", "history_log", "history_uint", "history_text"};

	return tables[value_type];
}

/* inserts history rows of one item, the values derived from the time stamps */
bool add_rows(uint64_t itemid, int value_type, const std::vector<rec> &rows)
{
	static uint64_t next_id = 1;
	std::string sql;

	for (size_t i = 0; i < rows.size(); i++)
	{
		const rec &r = rows[i];

		if (sql.empty())
		{
			switch (value_type)
			{
				case VRL_VALUE_TYPE_LOG:
					sql = "insert into history_log (id,itemid,clock,ns,timestamp,source,severity,value,"
							"logeventid) values ";
					break;
				case VRL_VALUE_TYPE_TEXT:
					sql = "insert into history_text (id,itemid,clock,ns,value) values ";
					break;
				default:
					sql = std::string("insert into ") + table_of(value_type) +
							" (itemid,clock,ns,value) values ";
			}
		}
		else
			sql += ",";

		std::string head = std::to_string(itemid) + "," + std::to_string(r.sec) + "," + std::to_string(r.ns) + ",";

		switch (value_type)
		{
			case VRL_VALUE_TYPE_FLOAT:
				sql += "(" + head + std::to_string(float_of(r)) + ")";
				break;
			case VRL_VALUE_TYPE_UINT:
				sql += "(" + head + std::to_string(uint_of(r)) + ")";
				break;
			case VRL_VALUE_TYPE_STR:
				sql += "(" + head + "'" + str_of(r) + "')";
				break;
			case VRL_VALUE_TYPE_TEXT:
				sql += "(" + std::to_string(next_id++) + "," + head + "'" + str_of(r) + "')";
				break;
			case VRL_VALUE_TYPE_LOG:
				sql += "(" + std::to_string(next_id++) + "," + head + std::to_string(r.sec - 5) + "," +
						(0 == r.sec % 2 ? "''" : "'src'") + ",3,'" + str_of(r) + "'," +
						std::to_string(r.ns) + ")";
				break;
		}

		if (5000 <= sql.size() / 40 || i + 1 == rows.size())
		{
			if (VRL_DB_OK > DBexecute("%s", sql.c_str()))
				return false;

			sql.clear();
		}
	}

	return true;
}

std::vector<rec> seconds_range(int from, int to, int step = 1)
{
	std::vector<rec> rows;

	for (int s = from; s <= to; s += step)
		rows.push_back({s, 0});

	return rows;
}

/* the time stamps of a vector of records, after checking each value against its time
 * stamp; a mismatch becomes a time stamp of -1 */
std::vector<rec> stamps_of(const vrl_vector_history_record_t &values, int value_type)
{
	std::vector<rec> out;

	for (int i = 0; i < values.values_num; i++)
	{
		const vrl_history_record_t &v = values.values[i];
		rec r = {v.timestamp.sec, v.timestamp.ns};
		bool ok = true;

		switch (value_type)
		{
			case VRL_VALUE_TYPE_FLOAT:
				ok = float_of(r) == v.value.dbl;
				break;
			case VRL_VALUE_TYPE_UINT:
				ok = uint_of(r) == v.value.ui64;
				break;
			case VRL_VALUE_TYPE_STR:
			case VRL_VALUE_TYPE_TEXT:
				ok = str_of(r) == v.value.str;
				break;
			case VRL_VALUE_TYPE_LOG:
				ok = str_of(r) == v.value.log->value && r.sec - 5 == v.value.log->timestamp &&
						3 == v.value.log->severity && r.ns == v.value.log->logeventid &&
						(0 == r.sec % 2 ? nullptr == v.value.log->source :
						0 == strcmp("src", v.value.log->source));
				break;
		}

		out.push_back(ok ? r : rec{-1, -1});
	}

	return out;
}

/* a request of the values of an item, the answer as time stamps, newest first */
std::vector<rec> get_range(uint64_t itemid, int value_type, int seconds, int count, int timestamp,
		int *result = nullptr)
{
	vrl_vector_history_record_t values;

	vrl_vector_history_record_create(&values);

	int ret = vrl_vc_get_value_range(itemid, value_type, &values, seconds, count, timestamp);
	std::vector<rec> out = stamps_of(values, value_type);

	vrl_history_record_vector_destroy(&values, value_type);

	if (nullptr != result)
		*result = ret;
	else
		EXPECT_EQ(SUCCEED, ret);

	return out;
}

/* the expected answer computed from the rows: newest first */
std::vector<rec> expected_range(std::vector<rec> rows, int seconds, int count, int timestamp)
{
	std::vector<rec> out;

	std::sort(rows.begin(), rows.end());

	for (auto it = rows.rbegin(); it != rows.rend(); ++it)
	{
		if (it->sec > timestamp)
			continue;

		if (0 != seconds && it->sec <= timestamp - seconds)
			break;

		if (0 != count && (int)out.size() == count)
			break;

		out.push_back(*it);
	}

	return out;
}

vrl_vc_item_info_t item_info(uint64_t itemid, int *result = nullptr)
{
	vrl_vc_item_info_t info;

	memset(&info, 0, sizeof(info));

	int ret = vrl_vc_get_item_info(itemid, &info);

	if (nullptr != result)
		*result = ret;
	else
		EXPECT_EQ(SUCCEED, ret) << "item " << itemid << " is not cached";

	return info;
}

bool item_cached(uint64_t itemid)
{
	vrl_vc_item_info_t info;

	return SUCCEED == vrl_vc_get_item_info(itemid, &info);
}

/* the history queries sent while the object lives (the database layer logs each
 * statement at debug level), and the whole log text */
class query_log
{
public:
	query_log() : old_level(vrl_log_level)
	{
		vrl_log_level = VRL_LOG_LEVEL_DEBUG;
		testing::internal::CaptureStderr();
	}

	~query_log() { stop(); }

	std::vector<std::string> queries()
	{
		stop();

		std::vector<std::string> out;
		size_t pos = 0;

		while (std::string::npos != (pos = text.find("query [txnlev:", pos)))
		{
			size_t start = text.find("] [", pos), end = text.find('\n', pos);

			pos = end;

			if (std::string::npos == start || std::string::npos == end || start > end)
				continue;

			std::string sql = text.substr(start + 3, end - start - 4);

			if (std::string::npos != sql.find(" from history"))
				out.push_back(sql);
		}

		return out;
	}

	const std::string &log()
	{
		stop();
		return text;
	}

private:
	void stop()
	{
		if (active)
		{
			text = testing::internal::GetCapturedStderr();
			vrl_log_level = old_level;
			active = false;
		}
	}

	int old_level;
	bool active = true;
	std::string text;
};

int count_of(const std::string &haystack, const std::string &needle)
{
	int n = 0;

	for (size_t pos = haystack.find(needle); std::string::npos != pos; pos = haystack.find(needle, pos + 1))
		n++;

	return n;
}

class valuecache : public vrl_test_db_fixture
{
protected:
	shm_test::conf_file conf{"valuecache"};

	void SetUp() override
	{
		vrl_test_db_fixture::SetUp();

		if (HasFatalFailure())
			return;

		ASSERT_FALSE(conf.path.empty()) << "no temporary configuration file";

		g_now = NOW;
		vrl_vc_set_time_func(test_time);

		for (int t = 0; t < VRL_VALUE_TYPE_MAX; t++)
			ASSERT_LE(VRL_DB_OK, DBexecute("delete from %s", table_of(t)));
	}

	void TearDown() override
	{
		vrl_vc_destroy();
		vrl_vc_set_time_func(nullptr);
		shm_test::remove_ipc(conf.path);
		CONFIG_VALUE_CACHE_SIZE = 8 * VRL_MEBIBYTE;
		vrl_test_db_fixture::TearDown();
	}

	static void init_cache(uint64_t size = 8 * VRL_MEBIBYTE)
	{
		CONFIG_VALUE_CACHE_SIZE = size;
		vrl_vc_init();
	}

	/* What a history syncer does for one value: the row, then the cache, in one
	 * transaction.  The commit happens under the cache mutex here, so that a request
	 * cannot create the item between the two and read the database before the commit. */
	static int sync_value(uint64_t itemid, int value_type, const rec &r)
	{
		std::string str = str_of(r);
		vrl_log_value_t log = {r.sec - 5, r.ns, 3, (char *)(0 == r.sec % 2 ? "" : "src"), (char *)str.c_str()};
		vrl_history_value_t value;
		vrl_timespec_t ts = {r.sec, r.ns};
		int ret;

		DBbegin();

		if (!add_rows(itemid, value_type, {r}))
		{
			DBrollback();
			return -100;
		}

		switch (value_type)
		{
			case VRL_VALUE_TYPE_FLOAT:
				value.dbl = float_of(r);
				break;
			case VRL_VALUE_TYPE_UINT:
				value.ui64 = uint_of(r);
				break;
			case VRL_VALUE_TYPE_LOG:
				value.log = &log;
				break;
			default:
				value.str = (char *)str.c_str();
		}

		vrl_vc_lock();
		ret = vrl_vc_add_value(itemid, value_type, &ts, &value);

		if (VRL_DB_OK != DBcommit())
			ret = -100;

		vrl_vc_unlock();

		return ret;
	}
};

}  // namespace

/* chunks hold about the square root of the item's values, at least 2 and at most 4094 */
TEST_F(valuecache, chunk_slots_grow_with_the_item)
{
	struct
	{
		int values;
		int slots;
	} cases[] = {{1, 2}, {100, 10}, {961, 31}, {1024, 32}, {200000, 4094}};
	uint64_t itemid = 100;

	init_cache(32 * VRL_MEBIBYTE);

	for (const auto &c : cases)
	{
		std::vector<rec> rows = seconds_range(NOW - c.values + 1, NOW);

		SCOPED_TRACE(c.values);
		itemid++;
		ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));

		std::vector<rec> got = get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, c.values, NOW);

		ASSERT_EQ((size_t)c.values, got.size());
		EXPECT_EQ(expected_range(rows, 0, c.values, NOW), got);

		/* the first chunk made holds the newest values: the head, last from the oldest */
		vrl_vc_item_info_t info = item_info(itemid);

		EXPECT_EQ(c.values, info.values_total);
		ASSERT_LT(0, info.chunks_num);
		EXPECT_EQ(c.slots, info.chunk_slots[std::min(info.chunks_num, VRL_VC_ITEM_INFO_CHUNKS_MAX) - 1]);
	}
}

/* new values come in any order and are kept in time order across chunks; a value older
 * than everything cached stays in the database only, unless it belongs to the oldest
 * cached second */
TEST_F(valuecache, added_values_are_kept_in_time_order)
{
	const uint64_t itemid = 200;
	std::vector<rec> stored;
	std::mt19937 rnd(12345);

	init_cache();

	/* an item without history: cached with nothing, CACHED_ALL */
	EXPECT_TRUE(get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 5, NOW).empty());
	EXPECT_EQ(VRL_VC_ITEM_CACHED_ALL, item_info(itemid).status);

	stored.push_back({NOW - 100, 500});
	ASSERT_EQ(SUCCEED, sync_value(itemid, VRL_VALUE_TYPE_FLOAT, stored.back()));

	vrl_vc_item_info_t info = item_info(itemid);

	EXPECT_EQ(1, info.chunks_num);
	EXPECT_EQ(2, info.chunk_slots[0]);

	for (int i = 0; i < 400; i++)
	{
		rec r = {NOW - 99 + (int)(rnd() % 100), (int)(rnd() % 1000)};

		stored.push_back(r);
		ASSERT_EQ(SUCCEED, sync_value(itemid, VRL_VALUE_TYPE_FLOAT, r));
	}

	EXPECT_EQ(401, item_info(itemid).values_total);
	EXPECT_LT(3, item_info(itemid).chunks_num);

	{
		query_log q;
		std::vector<rec> got = get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 1000, NOW);

		std::sort(stored.begin(), stored.end());
		std::vector<rec> want(stored.rbegin(), stored.rend());

		/* equal time stamps may come in either order */
		EXPECT_EQ(want, got);
		EXPECT_TRUE(q.queries().empty());
	}

	/* older than the oldest second: not stored, the coverage starts after it */
	ASSERT_EQ(SUCCEED, sync_value(itemid, VRL_VALUE_TYPE_FLOAT, {NOW - 200, 0}));
	info = item_info(itemid);
	EXPECT_EQ(401, info.values_total);
	EXPECT_EQ(0, info.status);
	EXPECT_EQ(NOW - 199, info.db_cached_from);

	/* in the oldest second but earlier: stored at the very bottom */
	ASSERT_EQ(SUCCEED, sync_value(itemid, VRL_VALUE_TYPE_FLOAT, {NOW - 100, 100}));
	EXPECT_EQ(402, item_info(itemid).values_total);

	std::vector<rec> got = get_range(itemid, VRL_VALUE_TYPE_FLOAT, 101, 0, NOW);

	ASSERT_FALSE(got.empty());
	EXPECT_EQ((rec{NOW - 100, 100}), got.back());
	EXPECT_EQ((rec{NOW - 100, 500}), got[got.size() - 2]);
}

/* a committed value offered again: only to an item cached meanwhile, and only once */
TEST_F(valuecache, committed_values_reach_items_cached_meanwhile)
{
	const uint64_t itemid = 210;
	vrl_history_value_t value;

	init_cache();

	value.dbl = 1;
	vrl_timespec_t ts = {NOW - 10, 5};

	/* nobody asked for the item: it stays out of the cache */
	EXPECT_EQ(FAIL, vrl_vc_add_committed_value(itemid, VRL_VALUE_TYPE_FLOAT, &ts, &value));
	EXPECT_FALSE(item_cached(itemid));

	/* a request read the rows of NOW - 20 and NOW - 10.5 (the latter already committed) */
	ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, {{NOW - 20, 0}, {NOW - 10, 5}}));
	EXPECT_EQ((std::vector<rec>{{NOW - 10, 5}, {NOW - 20, 0}}), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 10, NOW));

	/* what the request read is not added twice; what it missed goes in time order */
	const struct
	{
		rec stamp;
		int values_total;
	}
	cases[] = {
		{{NOW - 10, 5}, 2},
		{{NOW - 20, 0}, 2},
		{{NOW - 10, 7}, 3},
		{{NOW - 15, 0}, 4},
		{{NOW - 5, 0}, 5},
		{{NOW - 10, 7}, 5},
	};

	for (const auto &c : cases)
	{
		ts = {c.stamp.sec, c.stamp.ns};
		value.dbl = float_of(c.stamp);
		EXPECT_EQ(SUCCEED, vrl_vc_add_committed_value(itemid, VRL_VALUE_TYPE_FLOAT, &ts, &value)) << c.stamp;
		EXPECT_EQ(c.values_total, item_info(itemid).values_total) << c.stamp;
	}

	query_log q;

	EXPECT_EQ((std::vector<rec>{{NOW - 5, 0}, {NOW - 10, 7}, {NOW - 10, 5}, {NOW - 15, 0}, {NOW - 20, 0}}),
			get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 10, NOW));
	EXPECT_TRUE(q.queries().empty());

	/* another value type drops the item as vrl_vc_add_value does */
	EXPECT_EQ(FAIL, vrl_vc_add_committed_value(itemid, VRL_VALUE_TYPE_UINT, &ts, &value));
	EXPECT_FALSE(item_cached(itemid));
}

/*
 * A syncer adds the newest value of a second while a request that created the item is
 * still reading the database, which shows that value and an older one of the same second.
 * The request keeps the older one: the cached second stays whole.  The request lets go of
 * the cache's lock while it reads, also inside a series of calls under vrl_vc_lock() (the
 * trigger functions of a batch): the syncer's add would wait for it otherwise.
 */
TEST_F(valuecache, value_added_during_a_read_keeps_its_second_whole)
{
	init_cache();

	for (bool series : {false, true})
	{
		SCOPED_TRACE(series ? "inside vrl_vc_lock()" : "a request of its own");

		const uint64_t itemid = series ? 221 : 220;
		const rec older = {NOW - 10, 1}, newest = {NOW - 10, 2};

		ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, {{NOW - 20, 0}, older, newest}));

		/* the request's select waits behind the lock another process holds */
		int locked[2], release[2];
		char c = 1;

		ASSERT_EQ(0, pipe(locked));
		ASSERT_EQ(0, pipe(release));
		DBclose();

		pid_t locker = fork();

		if (0 == locker)
		{
			int rc = VRL_DB_OK == DBconnect(VRL_DB_CONNECT_ONCE) &&
					VRL_DB_OK <= DBexecute("lock tables history write") ? 0 : 2;

			if (1 != write(locked[1], &c, 1) || 1 != read(release[0], &c, 1))
				rc = 3;

			DBexecute("unlock tables");
			DBclose();
			fflush(stderr);
			_exit(rc);
		}

		ASSERT_EQ(1, read(locked[0], &c, 1));

		pid_t pid = fork();

		if (0 == pid)
		{
			int rc = 0;

			if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
				_exit(2);

			if (series)
				vrl_vc_lock();

			if (3 != get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 10, NOW).size())
				rc = 3;

			if (series)
				vrl_vc_unlock();

			DBclose();
			fflush(stderr);
			_exit(rc);
		}

		/* the request has made the item and waits for the table */
		std::string waiting;

		for (int i = 0; i < 200 && "1" != waiting; i++)
		{
			usleep(50000);
			vrl_test_run_sql("select count(*) from information_schema.processlist where state like"
					" 'Waiting for table%' and info like '%from history %'", "", &waiting);
			waiting = waiting.substr(0, waiting.find('\n'));
		}

		EXPECT_EQ("1", waiting);

		/* the cache's lock is free meanwhile: a process takes it (and the test does not
		 * hang when it is not, since the table is let go after the wait) */
		pid_t prober = fork();

		if (0 == prober)
		{
			vrl_vc_lock();
			vrl_vc_unlock();
			_exit(0);
		}

		bool probed = false;

		for (int i = 0; i < 200 && !probed; i++)
		{
			usleep(25000);
			probed = (prober == waitpid(prober, nullptr, WNOHANG));
		}

		EXPECT_TRUE(probed) << "the request held the cache's lock while it read the database";

		if (probed)
		{
			vrl_history_value_t value;

			EXPECT_TRUE(item_cached(itemid));
			vrl_timespec_t ts = {newest.sec, newest.ns};

			value.dbl = float_of(newest);
			EXPECT_EQ(SUCCEED, vrl_vc_add_value(itemid, VRL_VALUE_TYPE_FLOAT, &ts, &value));
		}

		EXPECT_EQ(1, write(release[1], &c, 1));
		EXPECT_EQ(0, shm_test::wait_child(locker));
		EXPECT_EQ(0, shm_test::wait_child(pid));

		if (!probed)
			shm_test::wait_child(prober);

		for (int fd : {locked[0], locked[1], release[0], release[1]})
			close(fd);

		ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

		if (!probed)
			continue;

		query_log q;

		EXPECT_EQ((std::vector<rec>{newest, older, {NOW - 20, 0}}),
				get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 10, NOW));
		EXPECT_TRUE(q.queries().empty());
	}
}

/* the requests' reading of the database: windows, limits, whole seconds and coverage */
TEST_F(valuecache, count_requests_read_once_and_then_hold_everything)
{
	const uint64_t itemid = 300;

	init_cache();
	ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, {{100, 0}, {200, 0}, {300, 0}}));

	{
		query_log q;

		EXPECT_EQ((std::vector<rec>{{300, 0}, {200, 0}}), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 2, 300));
		EXPECT_EQ((std::vector<std::string>{
				"select clock,ns,value from history where itemid=300 and clock<=300 order by clock desc limit 2",
				"select clock,ns,value from history where itemid=300 and clock=200",
				"select clock,ns,value from history where itemid=300 and clock>300 and clock<=" +
						std::to_string(NOW)}),
				q.queries());
	}

	{
		query_log q;

		EXPECT_EQ((std::vector<rec>{{300, 0}, {200, 0}, {100, 0}}),
				get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 5, 300));
		EXPECT_EQ((std::vector<std::string>{
				"select clock,ns,value from history where itemid=300 and clock<=199 order by clock desc limit 3"}),
				q.queries());
	}

	EXPECT_EQ(VRL_VC_ITEM_CACHED_ALL, item_info(itemid).status);

	{
		query_log q;

		EXPECT_EQ(3u, get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 5, 300).size());
		EXPECT_TRUE(q.queries().empty());
	}
}

TEST_F(valuecache, count_requests_search_widening_windows)
{
	const uint64_t itemid = 310;
	const int e = NOW;
	std::vector<rec> rows = {{e - 10, 0}, {e - 3600 - 10, 0}, {e - 90000 - 10, 0}, {e - 694800 - 10, 0},
			{e - 3286800 - 10, 0}};

	init_cache();
	ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_UINT, rows));

	query_log q;

	EXPECT_EQ(expected_range(rows, 0, 5, e), get_range(itemid, VRL_VALUE_TYPE_UINT, 0, 5, e));

	std::string head = "select clock,ns,value from history_uint where itemid=310 and clock<=";

	EXPECT_EQ((std::vector<std::string>{
			head + std::to_string(e) + " and clock>" + std::to_string(e - 3600) + " order by clock desc limit 5",
			head + std::to_string(e - 3600) + " and clock>" + std::to_string(e - 90000) +
					" order by clock desc limit 4",
			head + std::to_string(e - 90000) + " and clock>" + std::to_string(e - 694800) +
					" order by clock desc limit 3",
			head + std::to_string(e - 694800) + " and clock>" + std::to_string(e - 3286800) +
					" order by clock desc limit 2",
			head + std::to_string(e - 3286800) + " order by clock desc limit 1",
			"select clock,ns,value from history_uint where itemid=310 and clock=" +
					std::to_string(e - 3286800 - 10)}),
			q.queries());
}

/* a window that would start before 0 becomes the unbounded query at once */
TEST_F(valuecache, count_requests_near_the_epoch_read_unbounded)
{
	init_cache(0);
	ASSERT_TRUE(add_rows(320, VRL_VALUE_TYPE_FLOAT, {{5, 0}}));

	query_log q;

	EXPECT_EQ((std::vector<rec>{{5, 0}}), get_range(320, VRL_VALUE_TYPE_FLOAT, 0, 3, 1000));
	EXPECT_EQ((std::vector<std::string>{
			"select clock,ns,value from history where itemid=320 and clock<=1000 order by clock desc limit 3"}),
			q.queries());
}

/* A count that ends inside a second reads the whole second, and still answers exactly
 * count values, the newest; from the cache and from the database alike, with and
 * without a time limit. */
TEST_F(valuecache, count_inside_a_second_answers_exactly_count)
{
	std::vector<rec> rows = {{100, 1}, {100, 2}, {100, 3}, {200, 5}};
	const std::vector<rec> want = {{200, 5}, {100, 3}};
	uint64_t itemid = 400;

	for (uint64_t size : std::vector<uint64_t>{8 * VRL_MEBIBYTE, 0})
	{
		init_cache(size);

		for (int seconds : {0, 200})
		{
			SCOPED_TRACE(testing::Message() << "cache size " << size << " seconds " << seconds);
			itemid++;
			ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));

			EXPECT_EQ(want, get_range(itemid, VRL_VALUE_TYPE_FLOAT, seconds, 2, 200));

			if (0 != size)
			{
				/* the cache keeps the second whole */
				EXPECT_EQ(4, item_info(itemid).values_total);
				EXPECT_EQ(want, get_range(itemid, VRL_VALUE_TYPE_FLOAT, seconds, 2, 200));
			}
		}

		vrl_vc_destroy();
	}
}

/* A window and count request that finds some values cached reads only the missing
 * number; when that many came back, the cache covers only what was read, so a later
 * longer window is completed from the database. */
TEST_F(valuecache, a_limited_read_covers_only_what_it_read)
{
	const uint64_t itemid = 450;
	std::vector<rec> rows = seconds_range(NOW - 999, NOW);

	init_cache();
	ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));

	EXPECT_EQ(expected_range(rows, 0, 10, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 10, NOW));
	EXPECT_EQ(expected_range(rows, 500, 100, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 500, 100, NOW));
	EXPECT_EQ(NOW - 99, item_info(itemid).db_cached_from);
	EXPECT_EQ(expected_range(rows, 300, 0, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 300, 0, NOW));

	/* a window shorter than what the database holds is read whole: covered from its start */
	EXPECT_EQ(expected_range(rows, 600, 1000, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 600, 1000, NOW));
	EXPECT_EQ(NOW - 599, item_info(itemid).db_cached_from);

	query_log q;

	EXPECT_EQ(expected_range(rows, 550, 0, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 550, 0, NOW));
	EXPECT_TRUE(q.queries().empty());
}

/* a window of 3600 seconds ending at 10000 holds the seconds 6401 to 10000 */
TEST_F(valuecache, time_windows_exclude_their_start)
{
	std::vector<rec> rows = {{6400, 0}, {6401, 0}, {10000, 0}, {10001, 0}};
	uint64_t itemid = 500;

	g_now = 10000;

	for (uint64_t size : std::vector<uint64_t>{8 * VRL_MEBIBYTE, 0})
	{
		init_cache(size);
		SCOPED_TRACE(size);

		itemid++;
		ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));

		{
			query_log q;

			EXPECT_EQ((std::vector<rec>{{10000, 0}, {6401, 0}}),
					get_range(itemid, VRL_VALUE_TYPE_FLOAT, 3600, 0, 10000));
			EXPECT_EQ((std::vector<std::string>{"select clock,ns,value from history where itemid=" +
					std::to_string(itemid) + " and clock>6400 and clock<=10000"}),
					q.queries());
		}

		if (0 != size)
		{
			/* now from the cache alone */
			query_log q;

			EXPECT_EQ((std::vector<rec>{{10000, 0}, {6401, 0}}),
					get_range(itemid, VRL_VALUE_TYPE_FLOAT, 3600, 0, 10000));
			EXPECT_TRUE(q.queries().empty());
		}

		itemid++;
		ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));

		{
			query_log q;

			EXPECT_EQ((std::vector<rec>{{10000, 0}}), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 1, 0, 10000));
			EXPECT_EQ((std::vector<std::string>{"select clock,ns,value from history where itemid=" +
					std::to_string(itemid) + " and clock=10000"}),
					q.queries());
		}

		vrl_vc_destroy();
	}
}

/* the newest value not later than a time stamp, by seconds and nanoseconds */
TEST_F(valuecache, single_values_by_time_stamp)
{
	struct
	{
		vrl_timespec_t ts;
		int ret;
		rec want;
	} cases[] = {
		{{500, 500}, SUCCEED, {500, 100}},
		{{500, 900}, SUCCEED, {500, 900}},
		{{501, 0}, SUCCEED, {500, 900}},
		{{500, 50}, FAIL, {}},
		{{499, 999999999}, FAIL, {}},
	};
	uint64_t itemid = 600;

	for (uint64_t size : std::vector<uint64_t>{8 * VRL_MEBIBYTE, 0})
	{
		init_cache(size);

		for (const auto &c : cases)
		{
			SCOPED_TRACE(testing::Message() << "cache size " << size << " at " << c.ts.sec << "." << c.ts.ns);

			/* a fresh item each time, so that each case also fills the cache itself */
			itemid++;
			ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_UINT, {{500, 100}, {500, 900}, {700, 0}}));

			vrl_history_record_t value;

			ASSERT_EQ(c.ret, vrl_vc_get_value(itemid, VRL_VALUE_TYPE_UINT, &c.ts, &value));

			if (SUCCEED == c.ret)
			{
				EXPECT_EQ(c.want, (rec{value.timestamp.sec, value.timestamp.ns}));
				EXPECT_EQ(uint_of(c.want), value.value.ui64);
			}

			/* asking again gives the same answer, from the cache when there is one */
			query_log q;

			ASSERT_EQ(c.ret, vrl_vc_get_value(itemid, VRL_VALUE_TYPE_UINT, &c.ts, &value));

			if (0 != size)
			{
				EXPECT_TRUE(q.queries().empty());
			}
		}

		vrl_vc_destroy();
	}
}

/* without a cache every request asks the database, and adding values fails */
TEST_F(valuecache, cache_size_zero_reads_the_database_every_time)
{
	vrl_vc_stats_t stats;
	vrl_history_value_t value;
	vrl_timespec_t ts = {NOW, 0};

	init_cache(0);
	ASSERT_TRUE(add_rows(700, VRL_VALUE_TYPE_FLOAT, seconds_range(NOW - 9, NOW)));

	value.dbl = 1;
	EXPECT_EQ(FAIL, vrl_vc_add_value(700, VRL_VALUE_TYPE_FLOAT, &ts, &value));
	EXPECT_EQ(FAIL, vrl_vc_get_statistics(&stats));

	for (int i = 0; i < 2; i++)
	{
		query_log q;

		EXPECT_EQ(10u, get_range(700, VRL_VALUE_TYPE_FLOAT, 0, 10, NOW).size());
		EXPECT_EQ(2u, q.queries().size());
	}
}

/* A value of another type marks the item for removal; it is dropped when the last user
 * leaves and cached again with the new type; a request with another type is answered
 * from the database and removes the item. */
TEST_F(valuecache, value_type_change_drops_the_item)
{
	const uint64_t itemid = 800;
	std::vector<rec> rows = seconds_range(NOW - 9, NOW);
	vrl_history_value_t value;
	vrl_timespec_t ts = {NOW + 1, 0};

	init_cache();
	ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));
	ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_UINT, rows));

	EXPECT_EQ(10u, get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 10, NOW).size());
	EXPECT_EQ(VRL_VALUE_TYPE_FLOAT, item_info(itemid).value_type);

	value.ui64 = 5;
	EXPECT_EQ(FAIL, vrl_vc_add_value(itemid, VRL_VALUE_TYPE_UINT, &ts, &value));
	EXPECT_FALSE(item_cached(itemid));

	EXPECT_EQ(expected_range(rows, 0, 3, NOW), get_range(itemid, VRL_VALUE_TYPE_UINT, 0, 3, NOW));
	EXPECT_EQ(VRL_VALUE_TYPE_UINT, item_info(itemid).value_type);

	/* the other type once more: the database answers, the item goes */
	{
		query_log q;

		EXPECT_EQ(expected_range(rows, 0, 4, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 4, NOW));
		EXPECT_FALSE(q.queries().empty());
	}

	EXPECT_FALSE(item_cached(itemid));
}

/* A read that fails while filling the cache (here: inside a failed transaction) marks
 * the item for removal, the database is asked directly, and the request fails cleanly. */
TEST_F(valuecache, failed_reads_drop_the_item)
{
	const uint64_t itemid = 850;
	std::vector<rec> rows = seconds_range(NOW - 99, NOW);
	vrl_history_record_t value;
	vrl_timespec_t ts = {NOW - 50, 0};
	int ret;

	init_cache();
	ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));
	EXPECT_EQ(expected_range(rows, 0, 10, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 10, NOW));

	DBbegin();
	{
		query_log q;

		DBexecute("insert into no_such_table values (1)");
	}

	/* what the cache holds is still served */
	EXPECT_EQ(expected_range(rows, 0, 5, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 5, NOW));

	EXPECT_TRUE(get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 50, NOW, &ret).empty());
	EXPECT_EQ(FAIL, ret);
	EXPECT_FALSE(item_cached(itemid));

	EXPECT_EQ(FAIL, vrl_vc_get_value(itemid, VRL_VALUE_TYPE_FLOAT, &ts, &value));
	EXPECT_FALSE(item_cached(itemid));
	DBrollback();

	EXPECT_EQ(expected_range(rows, 0, 50, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 50, NOW));
	ASSERT_EQ(SUCCEED, vrl_vc_get_value(itemid, VRL_VALUE_TYPE_FLOAT, &ts, &value));
	EXPECT_EQ(ts.sec, value.timestamp.sec);
	EXPECT_TRUE(item_cached(itemid));
}

/* character, text and log values: copies for the caller, one pooled copy of equal texts,
 * everything given back when the items go */
TEST_F(valuecache, texts_and_log_records)
{
	int items_num, strings_num;

	init_cache();

	for (int value_type : {VRL_VALUE_TYPE_STR, VRL_VALUE_TYPE_TEXT, VRL_VALUE_TYPE_LOG})
	{
		SCOPED_TRACE(value_type);

		uint64_t itemid = 900 + (uint64_t)value_type;
		std::vector<rec> rows = seconds_range(NOW - 99, NOW - 1);

		ASSERT_TRUE(add_rows(itemid, value_type, rows));
		EXPECT_EQ(expected_range(rows, 0, 99, NOW), get_range(itemid, value_type, 0, 99, NOW));

		rows.push_back({NOW, 7});
		ASSERT_EQ(SUCCEED, sync_value(itemid, value_type, rows.back()));
		EXPECT_EQ(expected_range(rows, 60, 0, NOW), get_range(itemid, value_type, 60, 0, NOW));

		vrl_history_record_t value;
		vrl_timespec_t ts = {NOW, 999999999};

		ASSERT_EQ(SUCCEED, vrl_vc_get_value(itemid, value_type, &ts, &value));

		char buffer[64];

		vrl_vc_history_value2str(buffer, sizeof(buffer), &value.value, value_type);
		EXPECT_EQ(str_of(rows.back()), buffer);
		vrl_history_record_clear(&value, value_type);
	}

	/* 13 distinct texts shared by three items, and the log source "src" */
	ASSERT_EQ(SUCCEED, vrl_vc_get_counts(&items_num, &strings_num));
	EXPECT_EQ(3, items_num);
	EXPECT_EQ(14, strings_num);

	/* a value without text is stored as an empty text rather than taken apart later */
	vrl_history_value_t none;
	vrl_timespec_t ts = {NOW + 1, 0};
	vrl_log_value_t log = {0, 0, 0, nullptr, nullptr};

	none.str = nullptr;
	EXPECT_EQ(SUCCEED, vrl_vc_add_value(900 + VRL_VALUE_TYPE_STR, VRL_VALUE_TYPE_STR, &ts, &none));
	none.log = &log;
	EXPECT_EQ(SUCCEED, vrl_vc_add_value(900 + VRL_VALUE_TYPE_LOG, VRL_VALUE_TYPE_LOG, &ts, &none));

	vrl_history_record_t value;

	ASSERT_EQ(SUCCEED, vrl_vc_get_value(900 + VRL_VALUE_TYPE_LOG, VRL_VALUE_TYPE_LOG, &ts, &value));
	EXPECT_STREQ("", value.value.log->value);
	EXPECT_EQ(nullptr, value.value.log->source);
	vrl_history_record_clear(&value, VRL_VALUE_TYPE_LOG);

	/* a type change of each item removes it with its texts */
	for (int value_type : {VRL_VALUE_TYPE_STR, VRL_VALUE_TYPE_TEXT, VRL_VALUE_TYPE_LOG})
	{
		vrl_history_value_t v;

		v.dbl = 0;
		vrl_vc_add_value(900 + (uint64_t)value_type, VRL_VALUE_TYPE_FLOAT, &ts, &v);
	}

	ASSERT_EQ(SUCCEED, vrl_vc_get_counts(&items_num, &strings_num));
	EXPECT_EQ(0, items_num);
	EXPECT_EQ(0, strings_num);
}

TEST_F(valuecache, value_text_forms)
{
	struct
	{
		int value_type;
		vrl_history_value_t value;
		size_t size;
		const char *want;
	} cases[] = {
		{VRL_VALUE_TYPE_FLOAT, {.dbl = 1.5}, 64, "1.500000"},
		{VRL_VALUE_TYPE_UINT, {.ui64 = 18446744073709551615ULL}, 64, "18446744073709551615"},
		{VRL_VALUE_TYPE_STR, {.str = (char *)"a\xc3\xa9\xe2\x82\xac"}, 5, "a\xc3\xa9"},
		{VRL_VALUE_TYPE_TEXT, {.str = (char *)"abc"}, 64, "abc"},
	};
	char buffer[64];

	for (const auto &c : cases)
	{
		vrl_vc_history_value2str(buffer, c.size, &c.value, c.value_type);
		EXPECT_STREQ(c.want, buffer);
	}

	vrl_log_value_t log = {1, 2, 3, nullptr, (char *)"message"};
	vrl_history_value_t value;

	value.log = &log;
	vrl_vc_history_value2str(buffer, sizeof(buffer), &value, VRL_VALUE_TYPE_LOG);
	EXPECT_STREQ("message", buffer);
}

/* values served from the cache count as hits, values read from the database as misses */
TEST_F(valuecache, statistics_count_values)
{
	vrl_vc_stats_t stats;
	vrl_timespec_t ts = {NOW, 0};
	vrl_history_record_t value;

	init_cache();
	ASSERT_TRUE(add_rows(1000, VRL_VALUE_TYPE_FLOAT, seconds_range(NOW - 9, NOW)));

	EXPECT_EQ(3u, get_range(1000, VRL_VALUE_TYPE_FLOAT, 0, 3, NOW).size());
	ASSERT_EQ(SUCCEED, vrl_vc_get_statistics(&stats));
	EXPECT_EQ(0u, stats.hits);
	EXPECT_EQ(3u, stats.misses);
	EXPECT_EQ(VRL_VC_MODE_NORMAL, stats.mode);
	EXPECT_LT(stats.free_size, stats.total_size);
	EXPECT_GT(8u * VRL_MEBIBYTE, stats.total_size);

	/* 3 cached, 2 more read */
	EXPECT_EQ(5u, get_range(1000, VRL_VALUE_TYPE_FLOAT, 0, 5, NOW).size());
	ASSERT_EQ(SUCCEED, vrl_vc_get_statistics(&stats));
	EXPECT_EQ(3u, stats.hits);
	EXPECT_EQ(5u, stats.misses);

	ASSERT_EQ(SUCCEED, vrl_vc_get_value(1000, VRL_VALUE_TYPE_FLOAT, &ts, &value));
	ASSERT_EQ(SUCCEED, vrl_vc_get_statistics(&stats));
	EXPECT_EQ(4u, stats.hits);
	EXPECT_EQ(4u, item_info(1000).hits);
}

/* The active range grows at once and shrinks at most once a day to the largest range
 * of the day before; the hour counter wraps at 256 and a negative difference is
 * corrected by 255. */
TEST_F(valuecache, ranges_follow_the_requests)
{
	struct
	{
		const char *name;
		int first_at;       /* when the 7200 s window was asked for */
		int second_at;      /* when the 600 s window was asked for */
		int active, daily;  /* the ranges afterwards */
		int sync_hour;
	} cases[] = {
		{"255 then 0: 0 hours", NOW - 3600, NOW, 7200, 7200, 255},
		{"231 then 0: 24 hours", NOW - 25 * 3600, NOW, 7200, 7200, 231},
		{"231 then 1: 25 hours", NOW - 25 * 3600, NOW + 3600, 7200, 600, 1},
		{"same hour", NOW, NOW + 60, 7200, 7200, 0},
	};
	uint64_t itemid = 1100;

	init_cache();

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		itemid++;
		ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, seconds_range(NOW - 3 * SEC_PER_DAY, NOW + 7200, 60)));

		g_now = c.first_at;
		get_range(itemid, VRL_VALUE_TYPE_FLOAT, 7200, 0, g_now);

		vrl_vc_item_info_t info = item_info(itemid);

		EXPECT_EQ(7200, info.active_range);
		EXPECT_EQ(7200, info.daily_range);

		g_now = c.second_at;
		get_range(itemid, VRL_VALUE_TYPE_FLOAT, 600, 0, g_now);
		info = item_info(itemid);
		EXPECT_EQ(c.active, info.active_range);
		EXPECT_EQ(c.daily, info.daily_range);
		EXPECT_EQ(c.sync_hour, info.range_sync_hour);

		/* a larger range takes effect at once */
		get_range(itemid, VRL_VALUE_TYPE_FLOAT, 9000, 0, g_now);
		EXPECT_EQ(9000, item_info(itemid).active_range);
	}
}

/* New head chunks let the cache drop chunks older than the active range, keeping the
 * values of one second together; the answers stay those of the database. */
TEST_F(valuecache, old_chunks_are_dropped_and_seconds_stay_whole)
{
	const uint64_t itemid = 1200;
	std::vector<rec> rows;

	init_cache();

	for (int s = NOW - 300; s <= NOW; s++)
	{
		for (int ns = 0; ns < 3; ns++)
			rows.push_back({s, ns});
	}

	ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));
	EXPECT_EQ(expected_range(rows, 60, 0, NOW), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 60, 0, NOW));
	EXPECT_EQ(60, item_info(itemid).active_range);

	for (int s = NOW + 1; s <= NOW + 600; s++)
	{
		g_now = s;

		for (int ns = 0; ns < 3; ns++)
		{
			rows.push_back({s, ns});
			ASSERT_EQ(SUCCEED, sync_value(itemid, VRL_VALUE_TYPE_FLOAT, rows.back()));
		}
	}

	vrl_vc_item_info_t info = item_info(itemid);

	EXPECT_GT(400, info.values_total);
	EXPECT_LT(180, info.values_total);
	EXPECT_EQ(0, info.status);
	EXPECT_LT(NOW, info.db_cached_from);

	/* the cache answers the active range alone */
	{
		query_log q;

		EXPECT_EQ(expected_range(rows, 60, 0, g_now), get_range(itemid, VRL_VALUE_TYPE_FLOAT, 60, 0, g_now));
		EXPECT_TRUE(q.queries().empty());
	}

	/* windows and counts across the cut are completed from the database */
	for (int seconds : {61, 100, 150, 200, 1000})
	{
		SCOPED_TRACE(seconds);
		EXPECT_EQ(expected_range(rows, seconds, 0, g_now),
				get_range(itemid, VRL_VALUE_TYPE_FLOAT, seconds, 0, g_now));
		EXPECT_EQ(expected_range(rows, 0, seconds * 3 + 1, g_now),
				get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, seconds * 3 + 1, g_now));
		EXPECT_EQ(expected_range(rows, seconds, 2 * seconds, g_now - 30),
				get_range(itemid, VRL_VALUE_TYPE_FLOAT, seconds, 2 * seconds, g_now - 30));
	}
}

/* Items nobody asked for in a day make room first, without leaving normal mode. */
TEST_F(valuecache, idle_items_make_room_first)
{
	vrl_vc_stats_t stats;
	uint64_t itemid = 2000;
	std::vector<uint64_t> old_items;

	init_cache(VRL_MEBIBYTE);
	std::vector<rec> rows = seconds_range(NOW - 499, NOW);

	do
	{
		itemid++;
		ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));
		ASSERT_EQ(500u, get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 500, NOW).size());
		old_items.push_back(itemid);
		ASSERT_EQ(SUCCEED, vrl_vc_get_statistics(&stats));
		ASSERT_EQ(VRL_VC_MODE_NORMAL, stats.mode);
	}
	while (60000 < stats.free_size);

	g_now = NOW + SEC_PER_DAY + 1;

	query_log q;

	for (int i = 0; i < 10; i++)
	{
		itemid++;
		ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));
		ASSERT_EQ(500u, get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 500, NOW).size());
		EXPECT_TRUE(item_cached(itemid));
	}

	ASSERT_EQ(SUCCEED, vrl_vc_get_statistics(&stats));
	EXPECT_EQ(VRL_VC_MODE_NORMAL, stats.mode);
	EXPECT_EQ(0, count_of(q.log(), "value cache is fully used"));

	int dropped = 0;

	for (uint64_t id : old_items)
		dropped += item_cached(id) ? 0 : 1;

	EXPECT_LT(0, dropped);
}

/* A full segment with every item in use: low-memory mode, a warning at once and then at
 * most every 300 seconds, the least used items dropped, no new items, and normal mode
 * again a day after. */
TEST_F(valuecache, full_cache_switches_to_low_memory_mode)
{
	vrl_vc_stats_t stats;
	uint64_t itemid = 3000;
	const uint64_t heavy[] = {3001, 3002};
	std::vector<rec> rows = seconds_range(NOW - 499, NOW);
	int filled = 0;

	init_cache(VRL_MEBIBYTE);

	query_log q;

	do
	{
		itemid++;
		ASSERT_TRUE(add_rows(itemid, VRL_VALUE_TYPE_FLOAT, rows));
		ASSERT_EQ(500u, get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 500, NOW).size());
		filled++;

		/* the first two are used again and again: their values count as hits */
		if (itemid <= heavy[1])
		{
			for (int i = 0; i < 3; i++)
				get_range(itemid, VRL_VALUE_TYPE_FLOAT, 0, 500, NOW);
		}

		ASSERT_EQ(SUCCEED, vrl_vc_get_statistics(&stats));
		ASSERT_GT(1000, filled);
	}
	while (VRL_VC_MODE_LOWMEM != stats.mode);

	EXPECT_EQ(1, count_of(q.log(), "value cache is fully used: please increase ValueCacheSize configuration "
			"parameter"));

	int items_num, strings_num;

	ASSERT_EQ(SUCCEED, vrl_vc_get_counts(&items_num, &strings_num));
	EXPECT_GT(filled, items_num);

	for (uint64_t id : heavy)
		EXPECT_TRUE(item_cached(id)) << id;

	/* no new items now: answered from the database, nothing left behind */
	{
		query_log q2;

		g_now = NOW + 100;
		ASSERT_TRUE(add_rows(4000, VRL_VALUE_TYPE_FLOAT, rows));
		EXPECT_EQ(expected_range(rows, 0, 20, NOW), get_range(4000, VRL_VALUE_TYPE_FLOAT, 0, 20, NOW));
		EXPECT_FALSE(item_cached(4000));
		EXPECT_FALSE(q2.queries().empty());
		EXPECT_EQ(0, count_of(q2.log(), "value cache is fully used"));
	}

	/* cached items still answer, and the warning comes again after 300 seconds */
	{
		query_log q3;

		g_now = NOW + 301;
		EXPECT_EQ(expected_range(rows, 0, 20, NOW), get_range(heavy[0], VRL_VALUE_TYPE_FLOAT, 0, 20, NOW));
		EXPECT_TRUE(q3.queries().empty());
		EXPECT_EQ(1, count_of(q3.log(), "value cache is fully used"));
	}

	{
		query_log q4;

		g_now = NOW + SEC_PER_DAY + 1;
		get_range(heavy[0], VRL_VALUE_TYPE_FLOAT, 0, 20, NOW);
		EXPECT_EQ(1, count_of(q4.log(), "value cache has been switched from low memory to normal operation mode"));
	}

	ASSERT_EQ(SUCCEED, vrl_vc_get_statistics(&stats));
	EXPECT_EQ(VRL_VC_MODE_NORMAL, stats.mode);

	get_range(4000, VRL_VALUE_TYPE_FLOAT, 0, 20, NOW);
	EXPECT_TRUE(item_cached(4000));
}

/* the start-up failures end the process with their messages */
TEST_F(valuecache, start_up_errors)
{
	size_t reserved = vrl_mem_required_size(1, "value cache size", "ValueCacheSize");
	struct
	{
		uint64_t size;
		const char *message;
	} cases[] = {
		{reserved + 64, "cannot allocate value cache header"},
		{reserved + 2048, "cannot allocate value cache data storage"},
		{reserved + 12000, "cannot allocate string pool for value cache data storage"},
	};

	for (const auto &c : cases)
	{
		CONFIG_VALUE_CACHE_SIZE = c.size;
		EXPECT_EXIT(vrl_vc_init(), ExitedWithCode(1), c.message);
	}

	CONFIG_VALUE_CACHE_SIZE = 8 * VRL_MEBIBYTE;
	CONFIG_FILE = (char *)"/nonexistent/vorlan_server.conf";
	EXPECT_EXIT(vrl_vc_init(), ExitedWithCode(1), "cannot create IPC key for value cache");
	CONFIG_FILE = (char *)conf.path.c_str();
}

/* Forked processes read and add at once on a small cache that keeps evicting: every
 * answer is the database's, no value lost or doubled. */
TEST_F(valuecache, processes_read_and_add_at_once)
{
	const int items = 16, initial = 1500, adds = 400, readers = 3, writers = 2, requests = 1500;
	const int first = NOW - initial + 1;

	init_cache(256 * VRL_KIBIBYTE);

	auto type_of = [](uint64_t itemid) { return 0 == itemid % 2 ? VRL_VALUE_TYPE_FLOAT : VRL_VALUE_TYPE_STR; };

	for (int i = 0; i < items; i++)
		ASSERT_TRUE(add_rows(5000 + (uint64_t)i, type_of(5000 + (uint64_t)i), seconds_range(first, NOW)));

	/* half the items are cached before the start */
	for (int i = 0; i < items; i += 2)
		get_range(5000 + (uint64_t)i, type_of(5000 + (uint64_t)i), 0, 300, NOW);

	/* the added values lie after NOW; every process sees the same clock, later than all */
	g_now = NOW + adds + 10;
	DBclose();

	std::vector<pid_t> pids;

	for (int w = 0; w < writers; w++)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			int rc = 0;

			if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
				_exit(2);

			/* each writer owns its items, as a history syncer owns the items it took */
			for (int k = 1; k <= adds && 0 == rc; k++)
			{
				for (int i = w; i < items && 0 == rc; i += writers)
				{
					uint64_t itemid = 5000 + (uint64_t)i;

					if (-100 == sync_value(itemid, type_of(itemid), {NOW + k, 0}))
						rc = 3;
				}
			}

			DBclose();
			fflush(stderr);
			_exit(rc);
		}

		pids.push_back(pid);
	}

	for (int r = 0; r < readers; r++)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			std::mt19937 rnd(777 + (unsigned)r);
			int rc = 0;

			if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
				_exit(2);

			for (int n = 0; n < requests && 0 == rc; n++)
			{
				uint64_t itemid = 5000 + rnd() % items;
				int value_type = type_of(itemid), kind = (int)(rnd() % 4), ret;
				std::vector<rec> got;

				if (0 == kind)
				{
					/* the newest values: consecutive seconds, whatever the writers did */
					int count = 1 + (int)(rnd() % 400);

					got = get_range(itemid, value_type, 0, count, NOW + adds, &ret);

					if (SUCCEED != ret || (int)got.size() != count)
						rc = 4;

					for (size_t i = 1; 0 == rc && i < got.size(); i++)
					{
						if (got[i].sec != got[i - 1].sec - 1 || -1 == got[i].sec)
							rc = 5;
					}
				}
				else if (1 == kind)
				{
					/* a window of the history that was there from the start */
					int seconds = 1 + (int)(rnd() % 1000), end = NOW - (int)(rnd() % 400);

					got = get_range(itemid, value_type, seconds, 0, end, &ret);

					if (SUCCEED != ret || got != expected_range(seconds_range(first, NOW), seconds, 0, end))
						rc = 6;
				}
				else if (2 == kind)
				{
					int seconds = 1 + (int)(rnd() % 1000), count = 1 + (int)(rnd() % 500);
					int end = NOW - (int)(rnd() % 400);

					got = get_range(itemid, value_type, seconds, count, end, &ret);

					if (SUCCEED != ret || got != expected_range(seconds_range(first, NOW), seconds, count, end))
						rc = 7;
				}
				else
				{
					vrl_timespec_t ts = {first + (int)(rnd() % initial), 5};
					vrl_history_record_t value;

					if (SUCCEED != vrl_vc_get_value(itemid, value_type, &ts, &value))
						rc = 8;
					else
					{
						if (ts.sec != value.timestamp.sec)
							rc = 9;

						vrl_history_record_clear(&value, value_type);
					}
				}

				if (0 != rc)
				{
					fprintf(stderr, "reader %d: request %d of kind %d on item %lu failed with %d\n", r, n,
							kind, (unsigned long)itemid, rc);
				}
			}

			DBclose();
			fflush(stderr);
			_exit(rc);
		}

		pids.push_back(pid);
	}

	for (pid_t pid : pids)
		EXPECT_EQ(0, shm_test::wait_child(pid)) << "child " << pid;

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	/* afterwards every item answers its whole history, from the cache where it has it */
	std::vector<rec> all = seconds_range(first, NOW + adds);

	for (int i = 0; i < items; i++)
	{
		uint64_t itemid = 5000 + (uint64_t)i;

		EXPECT_EQ(expected_range(all, 0, 700, NOW + adds),
				get_range(itemid, type_of(itemid), 0, 700, NOW + adds)) << itemid;
		EXPECT_EQ(expected_range(all, 500, 0, NOW + adds - 50),
				get_range(itemid, type_of(itemid), 500, 0, NOW + adds - 50)) << itemid;
	}
}
