// Value intake: the per-process buffer and its flush into the history cache, the cuts of
// long texts (in characters), generated nanoseconds, results without a value, unknown
// value types and a value too large for the whole cache.  (Discovery-rule values:
// tests/unit/lld/test_lld_intake.cpp.)
#include "test_dbcache_util.h"

#include "common/settings.h"

namespace
{
// Finds the item by its id and gives its oldest cached value. Null means the id is absent or its
// list is empty, so a test that dereferences the result relies on the value having been stored.
const vrl_hc_value_t *head_of(uint64_t itemid)
{
	const vrl_hc_item_t *item = (const vrl_hc_item_t *)vrl_hashset_search(&hc_cache->history_items, &itemid);

	return nullptr != item ? item->head : nullptr;
}

// The untyped result is read as uint64_t, so only codes whose statistic has that type may be
// passed.
uint64_t stat(int code)
{
	return *(uint64_t *)DCget_stats(code);
}

// Counts copies, not bytes: 300 copies of a two-byte character make 600 bytes but 300 characters.
std::string repeat(const std::string &s, size_t n)
{
	std::string out;

	for (size_t i = 0; i < n; i++)
		out += s;

	return out;
}
}  // namespace

TEST_F(HCTest, BufferFlushesItselfAt257Values)
{
	for (int i = 0; i < 256; i++)
		vrl_test_push_uint(1, (uint64_t)i, 1000 + i);

	EXPECT_EQ(0u, stat(VRL_STATS_HISTORY_COUNTER));

	// The 257th value finds the buffer full: the 256 before it move to the cache while it stays
	// behind, hence 256 here and 257 only after the explicit flush.
	vrl_test_push_uint(1, 256, 2000);
	EXPECT_EQ(256u, stat(VRL_STATS_HISTORY_COUNTER));
	EXPECT_EQ(256, hc_cache->history_num);

	dc_flush_history();
	EXPECT_EQ(257u, stat(VRL_STATS_HISTORY_UINT_COUNTER));
	EXPECT_EQ(257, hc_cache->history_num);

	/* one item, its values linked in order of arrival */
	int n = 0;
	for (const vrl_hc_value_t *v = head_of(1); nullptr != v; v = v->next)
		EXPECT_EQ((uint64_t)n++, v->value.ui64);
	EXPECT_EQ(257, n);
	// The queue holds one entry per item, however many values are linked to it.
	EXPECT_EQ(1, hc_cache->history_queue.elems_num);
}

TEST_F(HCTest, LongTextsAreCutInCharacters)
{
	vrl_result_t result;
	vrl_timespec_t ts = {1000, 0};
	vrl_log_t *log = (vrl_log_t *)vrl_calloc(nullptr, 1, sizeof(vrl_log_t));

	vrl_test_push_text(1, VRL_VALUE_TYPE_STR, repeat("\xc3\xa9", 300), 1000);
	vrl_test_push_text(2, VRL_VALUE_TYPE_TEXT, repeat("\xe2\x82\xac", 70000), 1000);
	vrl_test_push_notsupported(3, repeat("x", 3000), 1000);

	init_result(&result);
	log->value = vrl_strdup(nullptr, repeat("l", 70000).c_str());
	log->source = vrl_strdup(nullptr, repeat("\xc3\xa9", 100).c_str());
	SET_LOG_RESULT(&result, log);
	dc_add_history(4, VRL_VALUE_TYPE_LOG, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	// The result is released before the flush, so the buffer must not depend on its strings once
	// dc_add_history has returned.
	free_result(&result);

	dc_flush_history();

	// The limit counts characters: 255 of two bytes keep 510 bytes, and no character is split.
	EXPECT_EQ(repeat("\xc3\xa9", 255), head_of(1)->value.str);
	EXPECT_EQ(repeat("\xe2\x82\xac", 65535), head_of(2)->value.str);
	EXPECT_EQ(repeat("x", 2048), head_of(3)->value.str);
	EXPECT_EQ(VRL_ITEM_STATE_NOTSUPPORTED, head_of(3)->state);
	EXPECT_EQ(repeat("l", 65535), head_of(4)->value.log->value);
	EXPECT_EQ(repeat("\xc3\xa9", 64), head_of(4)->value.log->source);

	// Four values went in, but the unsupported one has its own counter, which leaves three in the
	// history counter.
	EXPECT_EQ(1u, stat(VRL_STATS_NOTSUPPORTED_COUNTER));
	EXPECT_EQ(3u, stat(VRL_STATS_HISTORY_COUNTER));
}

TEST_F(HCTest, MissingNanosecondsAreGenerated)
{
	/* two values of one second without nanoseconds: different and increasing */
	vrl_test_push_uint(1, 1, 1000, -1);
	vrl_test_push_uint(1, 2, 1000, -1);
	// A time stamp that brings its nanoseconds keeps them.
	vrl_test_push_uint(1, 3, 1000, 77);
	dc_flush_history();

	const vrl_hc_value_t *v = head_of(1);

	ASSERT_NE(nullptr, v->next);
	EXPECT_LT(v->ts.ns, v->next->ts.ns);
	EXPECT_EQ(0, v->ts.ns);
	EXPECT_EQ(77, v->next->next->ts.ns);

	/* near the top the counter goes on within one second and restarts in another */
	const struct
	{
		// The first two members seed the shared counter, sec is the second of the pushed value,
		// and the last two are the value's nanoseconds and the counter left behind.
		int last_sec, next, sec, expected_ns, expected_next;
	}
	// In a new second the counter restarts only near the top: 999900000 is still handed out and 0
	// follows, while 500 simply goes on to 501. Within one second it runs to 999999999 and then
	// wraps to 0.
	cases[] = {
		{5000, 999900000, 5000, 999900000, 999900001},
		{5000, 999900000, 5001, 999900000, 0},
		{5000, 999999999, 5000, 999999999, 0},
		{5000, 500, 5001, 500, 501},
	};
	// Each case needs an item of its own, since head_of would otherwise return the first case's
	// value.
	uint64_t itemid = 10;

	for (const auto &c : cases)
	{
		hc_cache->ns_last_sec = c.last_sec;
		hc_cache->ns_next = c.next;
		vrl_test_push_uint(itemid, 0, c.sec, -1);
		dc_flush_history();

		EXPECT_EQ(c.expected_ns, head_of(itemid)->ts.ns) << c.next;
		EXPECT_EQ(c.expected_next, hc_cache->ns_next) << c.next;
		EXPECT_EQ(c.sec, hc_cache->ns_last_sec);
		itemid++;
	}
}

TEST_F(HCTest, UnknownValueTypeAndEmptyResultsAreDropped)
{
	vrl_result_t result;
	vrl_timespec_t ts = {1000, 0};

	init_result(&result);
	SET_UI64_RESULT(&result, 1);

	vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);
	// The result holds a valid number, so the type alone causes the refusal.
	dc_add_history(7, 5, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	EXPECT_NE(std::string::npos, log.text().find("unknown value type [5] for itemid [7]"));

	/* neither a value nor a log position */
	result.type = 0;
	dc_add_history(7, VRL_VALUE_TYPE_UINT, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);

	/* a log position alone */
	set_result_meta(&result, 10, 20);
	dc_add_history(8, VRL_VALUE_TYPE_LOG, 0, &result, &ts, VRL_ITEM_STATE_NORMAL, nullptr);
	dc_flush_history();

	EXPECT_EQ(nullptr, head_of(7));
	ASSERT_NE(nullptr, head_of(8));
	EXPECT_EQ(VRL_DC_FLAG_META | VRL_DC_FLAG_NOVALUE, head_of(8)->flags);
	EXPECT_EQ(10u, head_of(8)->lastlogsize);
	EXPECT_EQ(20, head_of(8)->mtime);
	// The log record exists even without a text; only its value is null, so readers must check the
	// flag or the pointer.
	EXPECT_EQ(nullptr, head_of(8)->value.log->value);
}

TEST_F(HCTest, ValueLargerThanTheWholeCacheIsRefused)
{
	// The cache takes its size when it is created, so it has to be freed before the setting
	// changes and built again afterwards.
	free_database_cache();
	CONFIG_HISTORY_CACHE_SIZE = 128 * VRL_KIBIBYTE;
	init_database_cache();

	/* 65535 characters of four bytes each cannot fit into 128 KiB, ever */
	vrl_test_push_text(1, VRL_VALUE_TYPE_TEXT, repeat("\xf0\x9f\x98\x80", 65535), 1000);
	// A small value behind the refused one shows that the flush carries on with the rest of the
	// buffer.
	vrl_test_push_uint(2, 5, 1000);

	vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);
	time_t start = time(nullptr);
	dc_flush_history();
	std::string text = log.text();

	// A producer facing a cache that is merely full sleeps and tries again; a value that can never
	// fit must not enter that wait, or the flush would not end.
	EXPECT_GT(2, time(nullptr) - start);
	EXPECT_NE(std::string::npos, text.find("cannot store a value of itemid [1] in the history cache"));
	EXPECT_EQ(nullptr, head_of(1));
	EXPECT_EQ(5u, head_of(2)->value.ui64);
	EXPECT_EQ(1, hc_cache->history_num);
}
