// The string pool: one copy per text with a reference count, records of 4 + length + 1
// bytes, and counts that stay right when forked processes intern, acquire and release
// the same texts under the configuration-cache mutex.
#include "common/common.h"
#include "common/strpool.h"

#include "shm_test.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <sys/shm.h>
#include <vector>

using shm_test::conf_file;
using testing::ExitedWithCode;

namespace
{
// The count sits in the four bytes before the text, so the argument must be a pointer the pool
// returned. Once the last reference is released the record is gone and must not be read here.
uint32_t refcount(const char *pooled)
{
	return *(const uint32_t *)(const void *)(pooled - 4);
}

struct pool
{
	// As a member it is built before the constructor body creates the pool, and destroyed after
	// the destructor body has run.
	conf_file conf;

	explicit pool(size_t size = 256 * 1024) { vrl_strpool_create(size); }

	~pool()
	{
		// The address is fetched before the pool is destroyed because shmdt needs it afterwards.
		// It must be the segment's attach address, so this relies on the memory header lying at
		// the segment's start.
		vrl_mem_info_t *info = vrl_strpool_info()->mem_info;

		vrl_strpool_destroy();
		shmdt(info);
	}
};

// ASSERT_EQ returns from the enclosing function on failure, so the macro works only in functions
// returning void.
#define ASSERT_POOL_OK()                                                                                   \
	do                                                                                                 \
	{                                                                                                  \
		char __error[256] = "";                                                                    \
		ASSERT_EQ(SUCCEED, vrl_mem_check(vrl_strpool_info()->mem_info, __error, sizeof(__error))) \
				<< __error;                                                                \
	} while (0)
}  // namespace

TEST(strpool, counts_of_interned_texts)
{
	pool p;
	const vrl_strpool_t *info = vrl_strpool_info();

	EXPECT_STREQ("string pool", info->mem_info->mem_descr);
	EXPECT_STREQ("CacheSize", info->mem_info->mem_param);
	EXPECT_EQ(101, info->hashset->num_slots);

	std::string text = "system.cpu.load[all,avg1]";
	const char *a = vrl_strpool_intern(text.c_str());
	// The temporary copy has a buffer of its own, so equal results prove that texts are matched by
	// content, not by address.
	const char *b = vrl_strpool_intern(std::string(text).c_str());

	EXPECT_NE(text.c_str(), a);
	EXPECT_EQ(a, b);
	EXPECT_STREQ(text.c_str(), a);
	EXPECT_EQ(2u, refcount(a));
	EXPECT_EQ(1, info->hashset->num_data);

	/* acquire and release leave the count as it was */
	EXPECT_EQ(a, vrl_strpool_acquire(a));
	EXPECT_EQ(3u, refcount(a));
	vrl_strpool_release(a);
	EXPECT_EQ(2u, refcount(a));

	vrl_strpool_release(a);
	// a and b are one pointer, so the release through a shows up in the count read through b.
	EXPECT_EQ(1u, refcount(b));
	vrl_strpool_release(b);
	EXPECT_EQ(0, info->hashset->num_data);
	ASSERT_POOL_OK();

	// The record was removed at count 0, so the same text starts again at 1.
	const char *c = vrl_strpool_intern(text.c_str());
	EXPECT_EQ(1u, refcount(c));
	EXPECT_EQ(1, info->hashset->num_data);

	/* different texts are different records */
	const char *d = vrl_strpool_intern("system.cpu.load[all,avg5]");
	EXPECT_NE(c, d);
	EXPECT_EQ(1u, refcount(d));
	EXPECT_EQ(2, info->hashset->num_data);

	vrl_strpool_release(c);
	vrl_strpool_release(d);
	ASSERT_POOL_OK();
}

TEST(strpool, record_sizes)
{
	pool p;
	vrl_mem_info_t *mem = vrl_strpool_info()->mem_info;

	/* entry header (16) + count (4) + text + null: 21 bytes take a 24-byte chunk, 25 bytes 32 */
	uint64_t used = mem->used_size;
	const char *empty = vrl_strpool_intern("");
	EXPECT_EQ(24u, mem->used_size - used);
	EXPECT_STREQ("", empty);
	EXPECT_EQ(1u, refcount(empty));

	used = mem->used_size;
	const char *three = vrl_strpool_intern("abc");
	// 16 + 4 + 3 + 1 is exactly 24, the longest text that still fits the smaller chunk.
	EXPECT_EQ(24u, mem->used_size - used);

	used = mem->used_size;
	const char *four = vrl_strpool_intern("abcd");
	EXPECT_EQ(32u, mem->used_size - used);

	used = mem->used_size;
	vrl_strpool_release(empty);
	vrl_strpool_release(three);
	vrl_strpool_release(four);
	// The baseline was taken after all three interns, so giving back every chunk lowers it by 80
	// bytes.
	EXPECT_EQ(used - 24 - 24 - 32, mem->used_size);
	ASSERT_POOL_OK();
}

TEST(strpool, clear_and_growth)
{
	pool p;
	const vrl_strpool_t *info = vrl_strpool_info();
	std::vector<const char *> pooled;

	for (int i = 0; i < 2000; i++)
		pooled.push_back(vrl_strpool_intern(("host-" + std::to_string(i)).c_str()));

	EXPECT_EQ(2000, info->hashset->num_data);
	for (int i = 0; i < 2000; i++)
	{
		// Interning again must find the records of the first pass at their old addresses, although
		// 2000 entries went into a table that began with 101 slots.
		ASSERT_EQ(pooled[i], vrl_strpool_intern(("host-" + std::to_string(i)).c_str()));
		ASSERT_EQ(2u, refcount(pooled[i]));
	}
	ASSERT_POOL_OK();

	// Clearing ignores the counts, which stand at 2 here. The pointers in the vector are dead from
	// now on.
	vrl_strpool_clear();
	EXPECT_EQ(0, info->hashset->num_data);
	EXPECT_EQ(101, info->hashset->num_slots);
	EXPECT_EQ(1u, refcount(vrl_strpool_intern("host-1")));
	ASSERT_POOL_OK();
}

TEST(strpool, full_pool_names_cache_size)
{
	pool p(4096);

	// Each text has at least 22 characters, so its record needs 16 + 4 + 22 + 1 = 43 bytes or
	// more. 10000 of them cannot fit in 4096 bytes, so the loop cannot run to its end.
	EXPECT_EXIT(
			{
				for (int i = 0; i < 10000; i++)
					vrl_strpool_intern(("a longer text number " + std::to_string(i)).c_str());
			},
			ExitedWithCode(1), "please increase CacheSize configuration parameter");
}

TEST(strpool, key_failure_ends_the_process)
{
	// The pool fixture is not used, since creation itself has to fail. It fails in the death
	// test's child, and the parent only has to reset the global path.
	CONFIG_FILE = (char *)"/nonexistent/vorlan_server.conf";
	EXPECT_EXIT(vrl_strpool_create(64 * 1024), ExitedWithCode(1), "cannot create IPC key for string pool");
	CONFIG_FILE = nullptr;
}

TEST(strpool, counts_stay_right_across_processes)
{
	const int children = 4, texts = 60;
	pool p(1024 * 1024);
	vrl_mutex_t lock = VRL_MUTEX_NULL;

	ASSERT_EQ(SUCCEED, vrl_mutex_create_force(&lock, VRL_SEM_CONFIG_CACHE));

	/* children report the pointers they got here */
	const char **seen = (const char **)mmap(nullptr, sizeof(char *) * children * texts, PROT_READ | PROT_WRITE,
			MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	// The mapping is shared, so the parent sees what the children write. Their pointers can be
	// compared because the pool was attached before the fork and keeps its address in every child.
	ASSERT_NE(MAP_FAILED, (void *)seen);

	// Text 3 is "item key 3***". The growing tail gives records of many sizes.
	auto text = [](int i) { return "item key " + std::to_string(i) + std::string(i, '*'); };

	/* the parent holds one reference to every even text */
	std::vector<const char *> held;

	for (int i = 0; i < texts; i += 2)
		held.push_back(vrl_strpool_intern(text(i).c_str()));

	std::vector<pid_t> pids;

	for (int c = 0; c < children; c++)
	{
		pids.push_back(shm_test::fork_child([&, c]() -> int {
			for (int round = 0; round < 3; round++)
			{
				for (int i = 0; i < texts; i++)
				{
					// The lock is held from the intern to the last release, so no other child can
					// change the count in between.
					vrl_mutex_lock(&lock);

					const char *s = vrl_strpool_intern(text(i).c_str());

					if (text(i) != s)
						return 2;

					/* one extra reference taken over and dropped again */
					vrl_strpool_acquire(s);
					vrl_strpool_release(s);

					// Child 2 stores text 5 at 2 * 60 + 5 = 125. Its first-round reference keeps
					// the record alive, so later rounds must get the same pointer.
					if (0 == round)
						seen[c * texts + i] = s;
					else if (seen[c * texts + i] != s)
						return 3;

					/* keep the texts of the first round, drop those of later rounds */
					if (0 != round)
						vrl_strpool_release(s);

					vrl_mutex_unlock(&lock);
				}
			}

			return 0;
		}));
	}

	for (pid_t pid : pids)
		EXPECT_EQ(0, shm_test::wait_child(pid));

	/* every child got the same copy of each text; each holds one reference */
	const vrl_strpool_t *info = vrl_strpool_info();

	EXPECT_EQ(texts, info->hashset->num_data);
	for (int i = 0; i < texts; i++)
	{
		const char *s = seen[i];

		for (int c = 1; c < children; c++)
			ASSERT_EQ(s, seen[c * texts + i]) << i;

		// Later rounds add and drop one reference each, so only the first counts: text 4 ends at 4
		// + 1 = 5, text 5 at 4.
		EXPECT_EQ((uint32_t)children + (0 == i % 2 ? 1 : 0), refcount(s)) << i;
	}
	ASSERT_POOL_OK();

	/* releasing every reference empties the pool */
	for (int i = 0; i < texts; i++)
	{
		// References belong to no process, so the parent can drop those of the exited children.
		// Odd texts vanish at the fourth release, even ones with the held reference.
		for (int c = 0; c < children; c++)
			vrl_strpool_release(seen[i]);
	}
	for (const char *s : held)
		vrl_strpool_release(s);

	EXPECT_EQ(0, info->hashset->num_data);
	ASSERT_POOL_OK();

	munmap(seen, sizeof(char *) * children * texts);
	vrl_mutex_destroy(&lock);
}
