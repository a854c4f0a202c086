// The shared-memory allocator on real System V segments: size rounding, split and
// merge rules, the realloc paths including the last resort, out-of-memory behaviour,
// a long randomized run checked by the invariant walker after every step, and forked
// processes that allocate, free and read each other's data in one segment.
#include "common/common.h"
#include "common/algodefs.h"
#include "common/memalloc.h"

#include "shm_test.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <sys/shm.h>
#include <vector>

using shm_test::conf_file;
using testing::ExitedWithCode;

namespace
{
/* a heap in a segment of its own; the segment goes when the test ends */
struct test_heap
{
	conf_file conf;
	vrl_mem_info_t *info = nullptr;

	explicit test_heap(uint64_t size, int allow_oom = 0, const char *descr = "test heap",
			const char *param = "TestCacheSize")
	{
		key_t key = vrl_ftok(conf.path.c_str(), 'm');

		vrl_mem_create(&info, key, VRL_NO_MUTEX, size, descr, param, allow_oom);
	}

	~test_heap()
	{
		vrl_mem_destroy(info);
		shmdt(info);
	}
};

uint64_t data_size(const void *ptr)
{
	return *(const uint64_t *)((const char *)ptr - 8) & ~((uint64_t)1 << 63);
}

/* size and flag of the chunk that begins right behind the data of ptr */
uint64_t next_tag(const void *ptr)
{
	return *(const uint64_t *)((const char *)ptr + data_size(ptr) + 8);
}

bool tag_used(uint64_t tag)
{
	return 0 != (tag & ((uint64_t)1 << 63));
}

uint64_t tag_size(uint64_t tag)
{
	return tag & ~((uint64_t)1 << 63);
}

#define ASSERT_HEAP_OK(info)                                                           \
	do                                                                             \
	{                                                                              \
		char __error[256] = "";                                                \
		ASSERT_EQ(SUCCEED, vrl_mem_check(info, __error, sizeof(__error))) << __error; \
	} while (0)

void fill(void *ptr, size_t size, unsigned seed)
{
	unsigned char *p = (unsigned char *)ptr;

	for (size_t i = 0; i < size; i++)
		p[i] = (unsigned char)(seed * 131 + i * 7 + (i >> 8));
}

bool filled(const void *ptr, size_t size, unsigned seed)
{
	const unsigned char *p = (const unsigned char *)ptr;

	for (size_t i = 0; i < size; i++)
	{
		if (p[i] != (unsigned char)(seed * 131 + i * 7 + (i >> 8)))
			return false;
	}

	return true;
}
}  // namespace

TEST(memalloc, layout_and_size_rounding)
{
	test_heap heap(64 * 1024);
	vrl_mem_info_t *info = heap.info;

	EXPECT_STREQ("test heap", info->mem_descr);
	EXPECT_STREQ("TestCacheSize", info->mem_param);
	EXPECT_EQ(64u * 1024, info->orig_size);
	EXPECT_EQ(0u, (uintptr_t)info->lo_bound % 8);
	EXPECT_EQ(0u, (uintptr_t)info->hi_bound % 8);
	EXPECT_EQ(info->total_size, (uint64_t)((char *)info->hi_bound - (char *)info->lo_bound) - 16);
	EXPECT_EQ(info->total_size, info->free_size);
	EXPECT_EQ(0u, info->used_size);
	EXPECT_EQ((void *)(info->buckets + 30), (void *)info->mem_descr);
	ASSERT_HEAP_OK(info);

	struct
	{
		size_t request, data;
	} cases[] = {{1, 24}, {23, 24}, {24, 24}, {25, 32}, {32, 32}, {33, 40}, {248, 248}, {249, 256}, {256, 256},
			{4095, 4096}};

	for (const auto &c : cases)
	{
		void *p = vrl_mem_malloc(info, nullptr, c.request);

		EXPECT_EQ(0u, (uintptr_t)p % 8);
		EXPECT_EQ(c.data, data_size(p)) << c.request;
		ASSERT_HEAP_OK(info);
	}
}

TEST(memalloc, whole_chunks_and_splits)
{
	test_heap heap(64 * 1024);
	vrl_mem_info_t *info = heap.info;

	/* free chunks of 40 and 64 bytes between used guards */
	void *a = vrl_mem_malloc(info, nullptr, 40);
	vrl_mem_malloc(info, nullptr, 24);
	void *c = vrl_mem_malloc(info, nullptr, 64);
	vrl_mem_malloc(info, nullptr, 24);

	vrl_mem_free(info, a);
	vrl_mem_free(info, c);
	ASSERT_HEAP_OK(info);

	/* 40 < 24 + 40: the whole chunk goes out */
	void *x = vrl_mem_malloc(info, nullptr, 24);
	EXPECT_EQ(a, x);
	EXPECT_EQ(40u, data_size(x));
	ASSERT_HEAP_OK(info);

	/* 64 is split into 24 used and 24 free */
	void *y = vrl_mem_malloc(info, nullptr, 24);
	EXPECT_EQ(c, y);
	EXPECT_EQ(24u, data_size(y));
	EXPECT_FALSE(tag_used(next_tag(y)));
	EXPECT_EQ(24u, tag_size(next_tag(y)));
	ASSERT_HEAP_OK(info);

	/* the exact bucket comes first */
	void *z = vrl_mem_malloc(info, nullptr, 20);
	EXPECT_EQ((char *)y + 24 + 16, z);
	ASSERT_HEAP_OK(info);
}

TEST(memalloc, freeing_merges_neighbours)
{
	test_heap heap(64 * 1024);
	vrl_mem_info_t *info = heap.info;

	void *a = vrl_mem_malloc(info, nullptr, 100);
	void *b = vrl_mem_malloc(info, nullptr, 200);
	void *c = vrl_mem_malloc(info, nullptr, 300);
	void *guard = vrl_mem_malloc(info, nullptr, 24);
	uint64_t free_before = info->free_size;

	vrl_mem_free(info, a);
	ASSERT_HEAP_OK(info);
	vrl_mem_free(info, c);
	ASSERT_HEAP_OK(info);
	vrl_mem_free(info, b);
	ASSERT_HEAP_OK(info);

	/* one free chunk of 104 + 200 + 304 + 32 bytes */
	EXPECT_EQ(free_before + 104 + 200 + 304 + 32, info->free_size);
	EXPECT_FALSE(tag_used(*(uint64_t *)((char *)a - 8)));
	EXPECT_EQ(640u, data_size(a));

	void *d = vrl_mem_malloc(info, nullptr, 640);
	EXPECT_EQ(a, d);
	EXPECT_EQ(640u, data_size(d));
	EXPECT_EQ(guard, (char *)d + 640 + 16);

	/* freeing everything leaves one chunk again */
	vrl_mem_free(info, d);
	vrl_mem_free(info, guard);
	EXPECT_EQ(info->total_size, info->free_size);
	EXPECT_EQ(0u, info->used_size);
	ASSERT_HEAP_OK(info);
}

TEST(memalloc, realloc_paths)
{
	test_heap heap(256 * 1024);
	vrl_mem_info_t *info = heap.info;

	/* used successor: shrink in place to a quarter or less, else keep */
	void *p = vrl_mem_malloc(info, nullptr, 1024);
	void *guard = vrl_mem_malloc(info, nullptr, 24);
	fill(p, 1024, 1);

	EXPECT_EQ(p, vrl_mem_realloc(info, p, 300));
	EXPECT_EQ(1024u, data_size(p));
	EXPECT_EQ(p, vrl_mem_realloc(info, p, 200));
	EXPECT_EQ(200u, data_size(p));
	EXPECT_FALSE(tag_used(next_tag(p)));
	EXPECT_EQ(808u, tag_size(next_tag(p)));
	EXPECT_TRUE(filled(p, 200, 1));
	ASSERT_HEAP_OK(info);

	/* free successor large enough: grow in place, splitting off the rest */
	void *q = vrl_mem_malloc(info, nullptr, 100);
	void *r = vrl_mem_malloc(info, nullptr, 200);
	void *guard2 = vrl_mem_malloc(info, nullptr, 24);
	fill(q, 100, 2);
	vrl_mem_free(info, r);

	EXPECT_EQ(q, vrl_mem_realloc(info, q, 250));
	EXPECT_EQ(256u, data_size(q));
	EXPECT_EQ(48u, tag_size(next_tag(q)));  /* 104 + 16 + 200 - 256 - 16 */
	EXPECT_TRUE(filled(q, 100, 2));
	ASSERT_HEAP_OK(info);

	/* ... or take all of it when the rest would be too small for a chunk */
	EXPECT_EQ(q, vrl_mem_realloc(info, q, 290));
	EXPECT_EQ(320u, data_size(q));
	EXPECT_EQ(guard2, (char *)q + 320 + 16);
	EXPECT_TRUE(filled(q, 100, 2));
	ASSERT_HEAP_OK(info);

	/* free successor too small: the block moves and its old place merges with it */
	void *s = vrl_mem_malloc(info, nullptr, 100);
	void *t = vrl_mem_malloc(info, nullptr, 32);
	void *guard3 = vrl_mem_malloc(info, nullptr, 24);
	fill(s, 100, 3);
	vrl_mem_free(info, t);

	void *s2 = vrl_mem_realloc(info, s, 1000);
	EXPECT_NE(s, s2);
	EXPECT_TRUE(filled(s2, 100, 3));
	EXPECT_FALSE(tag_used(*(uint64_t *)((char *)s - 8)));
	EXPECT_EQ(104u + 16 + 32, data_size(s));
	ASSERT_HEAP_OK(info);

	/* free successor and a shrink to a quarter: the tail joins the free neighbour */
	void *u = vrl_mem_malloc(info, nullptr, 1024);
	void *v = vrl_mem_malloc(info, nullptr, 304);
	vrl_mem_malloc(info, nullptr, 304);
	ASSERT_EQ((char *)u + 1024 + 16, v);
	fill(u, 1024, 4);
	vrl_mem_free(info, v);

	EXPECT_EQ(u, vrl_mem_realloc(info, u, 100));
	EXPECT_EQ(104u, data_size(u));
	EXPECT_EQ(1024u - 104 + 304, tag_size(next_tag(u)));
	EXPECT_FALSE(tag_used(next_tag(u)));
	EXPECT_TRUE(filled(u, 100, 4));
	ASSERT_HEAP_OK(info);

	/* free successor, moderate shrink: nothing changes */
	EXPECT_EQ(u, vrl_mem_realloc(info, u, 60));
	EXPECT_EQ(104u, data_size(u));

	/* used successor and growth: moves */
	void *p2 = vrl_mem_realloc(info, p, 2000);
	EXPECT_NE(p, p2);
	EXPECT_TRUE(filled(p2, 200, 1));
	ASSERT_HEAP_OK(info);

	/* realloc of null allocates */
	void *w = vrl_mem_realloc(info, nullptr, 10);
	EXPECT_EQ(24u, data_size(w));
	ASSERT_HEAP_OK(info);

	(void)guard;
	(void)guard3;
}

TEST(memalloc, last_resort_uses_the_free_chunk_before)
{
	test_heap heap(16 * 1024, 1);
	vrl_mem_info_t *info = heap.info;

	void *before = vrl_mem_malloc(info, nullptr, 2000);
	void *p = vrl_mem_malloc(info, nullptr, 1000);
	void *guard = vrl_mem_malloc(info, nullptr, 24);

	/* take all the rest, so that no free chunk but the one before p remains */
	ASSERT_NE(nullptr, vrl_mem_malloc(info, nullptr, info->free_size));
	EXPECT_EQ(0u, info->free_size);
	vrl_mem_free(info, before);
	fill(p, 1000, 5);
	ASSERT_HEAP_OK(info);

	/* more than the free chunk before and p together: fails, p untouched */
	EXPECT_EQ(nullptr, vrl_mem_realloc(info, p, 2000 + 16 + 1000 + 8));
	EXPECT_EQ(1000u, data_size(p));
	EXPECT_TRUE(filled(p, 1000, 5));
	ASSERT_HEAP_OK(info);

	/* exactly both: the contents move down into the merged chunk */
	void *moved = vrl_mem_realloc(info, p, 2000 + 16 + 1000);
	EXPECT_EQ(before, moved);
	EXPECT_EQ(3016u, data_size(moved));
	EXPECT_TRUE(filled(moved, 1000, 5));
	EXPECT_EQ((char *)guard, (char *)moved + 3016 + 16);
	ASSERT_HEAP_OK(info);

	/* a plain request that does not fit gives null on a heap that allows it */
	EXPECT_EQ(nullptr, vrl_mem_malloc(info, nullptr, 100));
	ASSERT_HEAP_OK(info);
}

TEST(memalloc, out_of_memory_names_the_parameter)
{
	test_heap heap(4096, 0, "trend cache", "TrendCacheSize");

	EXPECT_EXIT(vrl_mem_malloc(heap.info, nullptr, 8192), ExitedWithCode(1),
			"vrl_mem_malloc\\(\\): out of memory \\(requested 8192 bytes\\).*"
			"vrl_mem_malloc\\(\\): please increase TrendCacheSize configuration parameter");

	void *p = vrl_mem_malloc(heap.info, nullptr, 100);
	EXPECT_EXIT(vrl_mem_realloc(heap.info, p, 5000), ExitedWithCode(1),
			"vrl_mem_realloc\\(\\): out of memory \\(requested 5000 bytes\\).*"
			"please increase TrendCacheSize configuration parameter");

	/* programming errors */
	EXPECT_EXIT(vrl_mem_malloc(heap.info, p, 10), ExitedWithCode(1),
			"vrl_mem_malloc\\(\\): allocating already allocated memory");
	EXPECT_EXIT(vrl_mem_malloc(heap.info, nullptr, 0), ExitedWithCode(1),
			"vrl_mem_malloc\\(\\): asking for a bad number of bytes \\(0\\)");
	EXPECT_EXIT(vrl_mem_realloc(heap.info, p, 0), ExitedWithCode(1),
			"vrl_mem_realloc\\(\\): asking for a bad number of bytes \\(0\\)");
	EXPECT_EXIT(vrl_mem_free(heap.info, nullptr), ExitedWithCode(1), "vrl_mem_free\\(\\): freeing a NULL pointer");
}

TEST(memalloc, segment_bounds)
{
	conf_file conf;
	key_t key = vrl_ftok(conf.path.c_str(), 'm');
	vrl_mem_info_t *info;

	EXPECT_EXIT(vrl_mem_create(&info, key, VRL_NO_MUTEX, 127, "x", "y", 0), ExitedWithCode(1),
			"requested size 127 not within bounds \\[128 <= size <= 68719476736\\]");
	EXPECT_EXIT(vrl_mem_create(&info, key, VRL_NO_MUTEX, 68719476737ULL, "x", "y", 0), ExitedWithCode(1),
			"requested size 68719476737 not within bounds");

	/* within the bounds but too small for the header and one chunk */
	EXPECT_EXIT(vrl_mem_create(&info, key, VRL_NO_MUTEX, 128, "x", "y", 0), ExitedWithCode(1),
			"requested size 128 is too small for x: at least [0-9]+ bytes are needed");

	/* the required size for one chunk is enough; null texts are stored as "(null)" */
	vrl_mem_create(&info, key, VRL_NO_MUTEX, vrl_mem_required_size(1, nullptr, nullptr), nullptr, nullptr, 1);
	EXPECT_STREQ("(null)", info->mem_descr);
	EXPECT_STREQ("(null)", info->mem_param);
	ASSERT_HEAP_OK(info);
	vrl_mem_destroy(info);
	shmdt(info);
}

TEST(memalloc, required_size_is_enough)
{
	EXPECT_EQ(422u, vrl_mem_required_size(1, "trend cache", "TrendCacheSize"));
	EXPECT_EQ(374u + 23 * 3 + 16 * 2, vrl_mem_required_size(3, "", ""));

	/* a segment of the data plus the required size holds the chunks, whatever their sizes */
	std::mt19937 rng(9);

	for (int round = 0; round < 20; round++)
	{
		int chunks = 1 + (int)(rng() % 5);
		std::vector<size_t> sizes;
		size_t data = 0;

		for (int i = 0; i < chunks; i++)
		{
			sizes.push_back(1 + rng() % (0 == round % 2 ? 30 : 3000));
			data += sizes.back();
		}

		std::string descr(rng() % 20, 'd');
		size_t size = data + vrl_mem_required_size(chunks, descr.c_str(), "SomeParameter");

		if (size < 128)
			continue;

		test_heap heap(size, 1, descr.c_str(), "SomeParameter");

		for (size_t s : sizes)
			ASSERT_NE(nullptr, vrl_mem_malloc(heap.info, nullptr, s)) << "round " << round;

		ASSERT_HEAP_OK(heap.info);
	}
}

TEST(memalloc, clear_and_statistics)
{
	test_heap heap(64 * 1024);
	vrl_mem_info_t *info = heap.info;
	std::vector<void *> blocks;

	for (int i = 0; i < 50; i++)
		blocks.push_back(vrl_mem_malloc(info, nullptr, 24 + 40 * i));
	for (int i = 0; i < 50; i += 2)
		vrl_mem_free(info, blocks[i]);

	int level = vrl_log_level;

	vrl_log_level = VRL_LOG_LEVEL_DEBUG;
	testing::internal::CaptureStderr();
	vrl_mem_dump_stats(info);
	std::string out = testing::internal::GetCapturedStderr();
	vrl_log_level = level;

	EXPECT_NE(std::string::npos, out.find("=== memory statistics for test heap ==="));
	EXPECT_NE(std::string::npos, out.find("free chunks of size     24 bytes:        1"));
	EXPECT_NE(std::string::npos, out.find("free chunks of size >= 256 bytes:       23"));
	EXPECT_NE(std::string::npos, out.find("fragmented into 51 chunks"));
	EXPECT_NE(std::string::npos, out.find("bytes are in       26 free chunks"));
	EXPECT_NE(std::string::npos, out.find("bytes are in       25 used chunks"));

	vrl_mem_clear(info);
	EXPECT_EQ(0u, info->used_size);
	EXPECT_EQ(info->total_size, info->free_size);
	ASSERT_HEAP_OK(info);
	EXPECT_EQ((char *)info->lo_bound + 8, vrl_mem_malloc(info, nullptr, 10));
}

namespace
{
struct random_run
{
	const char *name;
	uint64_t heap_size;
	int allow_oom;
	int slots;
	int steps;
	size_t max_size;
};

void PrintTo(const random_run &run, std::ostream *os)
{
	*os << run.name;
}

class memalloc_random : public testing::TestWithParam<random_run>
{
};
}  // namespace

TEST_P(memalloc_random, invariants_and_contents_hold_after_every_step)
{
	const random_run run = GetParam();
	test_heap heap(run.heap_size, run.allow_oom);
	vrl_mem_info_t *info = heap.info;
	std::mt19937_64 rng(run.heap_size + (uint64_t)run.slots);

	struct block
	{
		void *ptr = nullptr;
		size_t size = 0;
		unsigned seed = 0;
	};

	std::vector<block> blocks(run.slots);
	unsigned seed = 0;
	int mallocs = 0, reallocs = 0, frees = 0, in_place = 0, failures = 0;

	auto random_size = [&]() -> size_t {
		/* mostly small records, some large ones */
		if (0 != rng() % 4)
			return 1 + rng() % 255;

		return 256 + rng() % (run.max_size - 255);
	};

	for (int step = 0; step < run.steps; step++)
	{
		block &b = blocks[rng() % blocks.size()];

		if (nullptr == b.ptr)
		{
			size_t size = random_size();
			void *p = vrl_mem_malloc(info, nullptr, size);

			if (nullptr == p)
			{
				ASSERT_TRUE(run.allow_oom);
				failures++;
			}
			else
			{
				ASSERT_GE(data_size(p), size);
				b = {p, size, ++seed};
				fill(p, size, b.seed);
				mallocs++;
			}
		}
		else if (0 != rng() % 3)
		{
			size_t size = (0 == rng() % 2 ? random_size() : 1 + rng() % (b.size * 2));
			void *p = vrl_mem_realloc(info, b.ptr, size);

			if (nullptr == p)
			{
				/* a failed reallocation leaves the block as it was */
				ASSERT_TRUE(run.allow_oom);
				failures++;
			}
			else
			{
				ASSERT_GE(data_size(p), size);
				ASSERT_TRUE(filled(p, std::min(size, b.size), b.seed)) << "step " << step;
				in_place += (p == b.ptr);
				b = {p, size, ++seed};
				fill(p, size, b.seed);
				reallocs++;
			}
		}
		else
		{
			vrl_mem_free(info, b.ptr);
			b = block();
			frees++;
		}

		char error[256] = "";

		ASSERT_EQ(SUCCEED, vrl_mem_check(info, error, sizeof(error))) << "step " << step << ": " << error;

		for (const block &other : blocks)
		{
			if (nullptr != other.ptr)
			{
				ASSERT_TRUE(filled(other.ptr, other.size, other.seed)) << "step " << step;
			}
		}
	}

	EXPECT_LT(0, mallocs);
	EXPECT_LT(0, reallocs);
	EXPECT_LT(0, frees);
	EXPECT_LT(0, in_place);

	if (run.allow_oom)
	{
		EXPECT_LT(0, failures);
	}

	for (block &b : blocks)
	{
		if (nullptr != b.ptr)
			vrl_mem_free(info, b.ptr);
	}

	EXPECT_EQ(0u, info->used_size);
	EXPECT_EQ(info->total_size, info->free_size);
	ASSERT_HEAP_OK(info);
}

INSTANTIATE_TEST_SUITE_P(runs, memalloc_random,
		testing::Values(
				/* many chunks, long free lists */
				random_run{"roomy", 4 * 1024 * 1024, 0, 256, 20000, 4096},
				/* the heap runs out often: last resorts and failed requests happen */
				random_run{"tight", 48 * 1024, 1, 64, 30000, 4096},
				/* small records only, many of them */
				random_run{"small_records", 1024 * 1024, 0, 512, 20000, 300}),
		[](const testing::TestParamInfo<random_run> &info) { return std::string(info.param.name); });

namespace
{
vrl_mem_info_t *shared_mem = nullptr;

VRL_MEM_FUNC_IMPL(__test, shared_mem)

struct shared_rec
{
	uint64_t id;
	char *text;
};

struct shared_area
{
	vrl_hashset_t records;
	int ready;
	int done;
};

std::string rec_text(uint64_t id, bool grown)
{
	/* texts of many lengths, so chunks of many buckets are involved */
	std::string text = "record " + std::to_string(id) + std::string(id % 300, 'x');

	return grown ? text + std::string(200 + id % 500, 'g') : text;
}
}  // namespace

TEST(memalloc, forked_processes_share_one_heap)
{
	const int children = 4, per_child = 200;
	conf_file conf;
	vrl_mutex_t lock = VRL_MUTEX_NULL;

	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&lock, VRL_SEM_CONFIG_CACHE));
	vrl_mem_create(&shared_mem, vrl_ftok(conf.path.c_str(), 'g'), VRL_NO_MUTEX, 8 * 1024 * 1024,
			"configuration cache", "CacheSize", 0);

	shared_area *area = (shared_area *)__test_mem_malloc_func(nullptr, sizeof(shared_area));
	uint64_t area_chunk = data_size(area);

	vrl_hashset_create_ext(&area->records, 0, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func,
			nullptr, __test_mem_malloc_func, __test_mem_realloc_func, __test_mem_free_func);
	area->ready = 0;
	area->done = 0;

	std::vector<pid_t> pids;

	for (int c = 0; c < children; c++)
	{
		pids.push_back(shm_test::fork_child([&, c]() -> int {
			/* 1: add own records */
			vrl_mutex_lock(&lock);
			for (int i = 0; i < per_child; i++)
			{
				shared_rec r;
				std::string text = rec_text((uint64_t)(c * 1000 + i), false);

				r.id = (uint64_t)(c * 1000 + i);
				r.text = (char *)__test_mem_malloc_func(nullptr, text.size() + 1);
				memcpy(r.text, text.c_str(), text.size() + 1);

				if (nullptr == vrl_hashset_insert(&area->records, &r, sizeof(r)))
					return 2;
			}
			area->ready++;
			vrl_mutex_unlock(&lock);

			/* wait for the others */
			for (int wait = 0;; wait++)
			{
				vrl_mutex_lock(&lock);
				int ready = area->ready;
				vrl_mutex_unlock(&lock);

				if (ready == children)
					break;
				if (wait > 20000)
					return 3;
				usleep(1000);
			}

			/* 2: read everyone's records, free half of the next child's, grow own odd ones */
			vrl_mutex_lock(&lock);
			int next = (c + 1) % children;

			for (int other = 0; other < children; other++)
			{
				for (int i = 0; i < per_child; i++)
				{
					uint64_t id = (uint64_t)(other * 1000 + i);
					shared_rec *r = (shared_rec *)vrl_hashset_search(&area->records, &id);

					if (nullptr == r)
					{
						/* only the even records of a child can be gone already */
						if (0 != i % 2)
							return 4;
						continue;
					}

					if (rec_text(id, false) != r->text && rec_text(id, true) != r->text)
						return 5;
				}
			}

			for (int i = 0; i < per_child; i += 2)
			{
				uint64_t id = (uint64_t)(next * 1000 + i);
				shared_rec *r = (shared_rec *)vrl_hashset_search(&area->records, &id);

				__test_mem_free_func(r->text);
				vrl_hashset_remove_direct(&area->records, r);
			}

			for (int i = 1; i < per_child; i += 2)
			{
				uint64_t id = (uint64_t)(c * 1000 + i);
				shared_rec *r = (shared_rec *)vrl_hashset_search(&area->records, &id);
				std::string text = rec_text(id, true);

				r->text = (char *)__test_mem_realloc_func(r->text, text.size() + 1);
				memcpy(r->text, text.c_str(), text.size() + 1);
			}

			char error[256];
			int rc = vrl_mem_check(shared_mem, error, sizeof(error));

			area->done++;
			vrl_mutex_unlock(&lock);

			return SUCCEED == rc ? 0 : 6;
		}));
	}

	for (pid_t pid : pids)
		EXPECT_EQ(0, shm_test::wait_child(pid));

	EXPECT_EQ(children, area->done);
	EXPECT_EQ(children * per_child / 2, area->records.num_data);
	ASSERT_HEAP_OK(shared_mem);

	for (int c = 0; c < children; c++)
	{
		for (int i = 0; i < per_child; i++)
		{
			uint64_t id = (uint64_t)(c * 1000 + i);
			shared_rec *r = (shared_rec *)vrl_hashset_search(&area->records, &id);

			if (0 == i % 2)
			{
				EXPECT_EQ(nullptr, r) << id;
			}
			else
			{
				ASSERT_NE(nullptr, r) << id;
				EXPECT_EQ(rec_text(id, true), r->text);
			}
		}
	}

	/* everything the children allocated goes back */
	vrl_hashset_iter_t iter;
	shared_rec *r;

	vrl_hashset_iter_reset(&area->records, &iter);
	while (nullptr != (r = (shared_rec *)vrl_hashset_iter_next(&iter)))
		__test_mem_free_func(r->text);
	vrl_hashset_destroy(&area->records);

	EXPECT_EQ(area_chunk, shared_mem->used_size);
	ASSERT_HEAP_OK(shared_mem);

	vrl_mem_destroy(shared_mem);
	shmdt(shared_mem);
	shared_mem = nullptr;
	vrl_mutex_destroy(&lock);
}
