// Containers: vectors (growth, sort, uniq, searches, set difference), the hash set
// (growth, iteration with removal, direct removal), the uint64 hash map, the binary
// heap with and without direct access by key, and the hash and prime helpers.
#include "common/common.h"
#include "common/algodefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using testing::ExitedWithCode;

namespace
{
// Copies the elements out, so that a failed comparison prints whole contents. A vector that never
// allocated has a null array and a count of 0, which gives an empty range and an empty result.
std::vector<uint64_t> values_of(const vrl_vector_uint64_t &v)
{
	return std::vector<uint64_t>(v.values, v.values + v.values_num);
}

// Appends to what the vector already holds and does not clear it first, so the vector must have
// been created and, for exact contents, be empty.
void fill(vrl_vector_uint64_t *v, const std::vector<uint64_t> &values)
{
	for (uint64_t value : values)
		vrl_vector_uint64_append(v, value);
}

/* a memory triple that counts its calls, to show which one a container uses */
int counted_mallocs, counted_reallocs, counted_frees;

// The counters are globals shared by the tests of this program, so a test that checks them sets
// them to 0 before it creates its container.
void *counted_malloc(void *old, size_t size)
{
	counted_mallocs++;
	return vrl_malloc(old, size);
}

void *counted_realloc(void *old, size_t size)
{
	counted_reallocs++;
	return vrl_realloc(old, size);
}

// The pointer still goes to free(), so the counting does not change who releases the memory.
void counted_free(void *ptr)
{
	counted_frees++;
	free(ptr);
}
}  // namespace

TEST(vector, growth_follows_one_half_rule)
{
	vrl_vector_uint64_t v;

	vrl_vector_uint64_create(&v);
	EXPECT_EQ(nullptr, v.values);
	EXPECT_EQ(0, v.values_alloc);

	std::vector<int> capacities;

	for (uint64_t i = 0; i < 200; i++)
	{
		vrl_vector_uint64_append(&v, i);

		// A capacity is noted when it differs from the last one noted, so the list holds one entry
		// for each growth, not one for each append.
		if (capacities.empty() || capacities.back() != v.values_alloc)
			capacities.push_back(v.values_alloc);
	}

	// The first append takes 32 elements and each growth adds a half: 32 + 16 = 48, 48 + 24 = 72,
	// up to 162 + 81 = 243. The 200 appends end there because 162 is too few and 243 is enough.
	EXPECT_EQ((std::vector<int>{32, 48, 72, 108, 162, 243}), capacities);
	for (uint64_t i = 0; i < 200; i++)
		ASSERT_EQ(i, v.values[i]);

	// Destroy resets the memory functions as well as the array, so the vector has to be created
	// again before its next use.
	vrl_vector_uint64_destroy(&v);
	EXPECT_EQ(nullptr, v.values);
	EXPECT_EQ(0, v.values_num);
	EXPECT_EQ(0, v.values_alloc);
	EXPECT_EQ(nullptr, v.mem_malloc_func);

	/* an exact reservation, from which the same rule continues */
	vrl_vector_uint64_create(&v);
	// Reserving 1 gives a capacity of 1, not the 32 of a first append. From there a half more in
	// whole numbers is 1 * 3 / 2 = 1, no growth at all, so the capacity must go up by at least
	// one: 1, 2, then 2 * 3 / 2 = 3, then 3 * 3 / 2 = 4.
	vrl_vector_uint64_reserve(&v, 1);
	EXPECT_EQ(1, v.values_alloc);
	vrl_vector_uint64_append(&v, 7);
	EXPECT_EQ(1, v.values_alloc);
	vrl_vector_uint64_append(&v, 8);
	EXPECT_EQ(2, v.values_alloc);
	vrl_vector_uint64_append(&v, 9);
	EXPECT_EQ(3, v.values_alloc);
	vrl_vector_uint64_append(&v, 10);
	EXPECT_EQ(4, v.values_alloc);
	// A reservation below the present capacity changes nothing: it neither shrinks the array nor
	// drops elements.
	vrl_vector_uint64_reserve(&v, 2);
	EXPECT_EQ(4, v.values_alloc);
	EXPECT_EQ((std::vector<uint64_t>{7, 8, 9, 10}), values_of(v));

	// Clear drops the elements but keeps the array, so a vector that is refilled does not allocate
	// again up to its old size.
	vrl_vector_uint64_clear(&v);
	EXPECT_EQ(0, v.values_num);
	EXPECT_EQ(4, v.values_alloc);
	vrl_vector_uint64_destroy(&v);

	/* destroy on a vector that never allocated only clears the memory functions */
	vrl_vector_uint64_create(&v);
	vrl_vector_uint64_destroy(&v);
	EXPECT_EQ(nullptr, v.values);
	EXPECT_EQ(nullptr, v.mem_free_func);
}

TEST(vector, uses_its_own_memory_functions)
{
	vrl_vector_ptr_t v;

	counted_mallocs = counted_reallocs = counted_frees = 0;
	vrl_vector_ptr_create_ext(&v, counted_malloc, counted_realloc, counted_free);

	// 33 is one more than the first capacity of 32: the first append calls the malloc function and
	// the last one the realloc function. The stored address is a filler that nothing reads
	// through.
	for (int i = 0; i < 33; i++)
		vrl_vector_ptr_append(&v, &counted_mallocs);

	vrl_vector_ptr_destroy(&v);
	EXPECT_EQ(1, counted_mallocs);
	EXPECT_EQ(1, counted_reallocs);
	// One free for 33 elements: destroy releases the array and leaves alone what the elements
	// point to.
	EXPECT_EQ(1, counted_frees);
}

// Uniq compares neighbours, so it is run on the sorted result. The row with VRL_MAX_UINT64 and 0
// needs a real unsigned comparison: the difference of the two, taken as a signed number, would be
// -1 and put them the wrong way round.
TEST(vector, sort_and_uniq)
{
	struct
	{
		std::vector<uint64_t> in, sorted, uniq;
	} cases[] = {
			{{}, {}, {}},
			{{5}, {5}, {5}},
			{{2, 1}, {1, 2}, {1, 2}},
			{{3, 3, 3}, {3, 3, 3}, {3}},
			{{5, 1, 4, 1, 5, 9, 2, 6, 5, 3}, {1, 1, 2, 3, 4, 5, 5, 5, 6, 9}, {1, 2, 3, 4, 5, 6, 9}},
			{{VRL_MAX_UINT64, 0, VRL_MAX_UINT64}, {0, VRL_MAX_UINT64, VRL_MAX_UINT64}, {0, VRL_MAX_UINT64}},
	};

	for (const auto &c : cases)
	{
		vrl_vector_uint64_t v;

		vrl_vector_uint64_create(&v);
		fill(&v, c.in);
		vrl_vector_uint64_sort(&v, vrl_default_uint64_compare_func);
		EXPECT_EQ(c.sorted, values_of(v));
		vrl_vector_uint64_uniq(&v, vrl_default_uint64_compare_func);
		EXPECT_EQ(c.uniq, values_of(v));
		vrl_vector_uint64_destroy(&v);
	}
}

TEST(vector, uniq_keeps_the_first_of_equal_neighbours)
{
	/* records compared by id only: the first of each run must stay */
	struct rec
	{
		// The id has to be the first member, because the compare function is given the record's
		// address and reads a uint64_t there.
		uint64_t id;
		int tag;
	};
	rec recs[] = {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 5}};
	vrl_vector_ptr_t v;

	vrl_vector_ptr_create(&v);
	for (auto &r : recs)
		vrl_vector_ptr_append(&v, &r);

	vrl_vector_ptr_uniq(&v, vrl_default_uint64_ptr_compare_func);
	ASSERT_EQ(3, v.values_num);
	// Tags 0, 2 and 5 belong to the first record of ids 1, 2 and 3. Keeping the last of each run
	// would leave 1, 4 and 5.
	EXPECT_EQ(0, ((rec *)v.values[0])->tag);
	EXPECT_EQ(2, ((rec *)v.values[1])->tag);
	EXPECT_EQ(5, ((rec *)v.values[2])->tag);
	vrl_vector_ptr_destroy(&v);
}

// Compares the three ways to look a value up in a sorted vector with a duplicate in it. The
// nearest index is the place where the value could be inserted without breaking the order: 15
// gives 1, 25 gives 3, and 45 gives 5, which is the element count and not a valid index.
TEST(vector, searches)
{
	const std::vector<uint64_t> sorted = {10, 20, 20, 30, 40};
	struct
	{
		uint64_t value;
		int nearest;  /* -2: any index of an equal element */
		int bsearch;  /* -2: any index of an equal element */
		int search;
	} cases[] = {
			{5, 0, FAIL, FAIL},
			{10, 0, 0, 0},
			{15, 1, FAIL, FAIL},
			{20, -2, -2, 1},
			{25, 3, FAIL, FAIL},
			{40, 4, 4, 4},
			{45, 5, FAIL, FAIL},
	};
	vrl_vector_uint64_t v;

	vrl_vector_uint64_create(&v);
	// In an empty vector the insert position is 0, while both searches report FAIL; the array is
	// still null here, so none of the three may read an element.
	EXPECT_EQ(0, vrl_vector_uint64_nearestindex(&v, 7, vrl_default_uint64_compare_func));
	EXPECT_EQ(FAIL, vrl_vector_uint64_bsearch(&v, 7, vrl_default_uint64_compare_func));
	EXPECT_EQ(FAIL, vrl_vector_uint64_search(&v, 7, vrl_default_uint64_compare_func));

	fill(&v, sorted);

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.value);
		int n = vrl_vector_uint64_nearestindex(&v, c.value, vrl_default_uint64_compare_func);
		int b = vrl_vector_uint64_bsearch(&v, c.value, vrl_default_uint64_compare_func);

		// The value 20 is at 1 and 2, and a binary search may land on either, so the element found
		// is compared and not its index. The linear search must give the first, 1.
		if (-2 == c.nearest)
			EXPECT_EQ(c.value, v.values[n]);
		else
			EXPECT_EQ(c.nearest, n);

		if (-2 == c.bsearch)
			EXPECT_EQ(c.value, v.values[b]);
		else
			EXPECT_EQ(c.bsearch, b);

		EXPECT_EQ(c.search, vrl_vector_uint64_search(&v, c.value, vrl_default_uint64_compare_func));
	}

	/* linear search resumed from where the previous probe stopped: one forward pass */
	const struct
	{
		uint64_t probe;
		int result, index;
	} probes[] = {{5, FAIL, 0}, {10, SUCCEED, 0}, {20, SUCCEED, 1}, {35, FAIL, 4}, {40, SUCCEED, 4},
			{50, FAIL, 5}, {60, FAIL, 5}};
	// The index is carried from one probe to the next, so the probes have to ascend. After 20 is
	// found at 1, the probe 35 walks over 20, 20 and 30 and stops at 40, index 4, where the next
	// probe finds its match. The probe 50 runs to 5, past the end, and 60 stays there.
	int index = 0;

	for (const auto &p : probes)
	{
		SCOPED_TRACE(p.probe);
		EXPECT_EQ(p.result, vrl_vector_uint64_lsearch(&v, p.probe, &index, vrl_default_uint64_compare_func));
		EXPECT_EQ(p.index, index);
	}

	vrl_vector_uint64_destroy(&v);
}

// Both inputs are sorted, and an element on the right cancels one equal element on the left, not
// the whole run: {1, 1, 1} less {1, 1} leaves {1}, and {1, 2, 2, 3} less {2} keeps one 2. The left
// vector is changed in place.
TEST(vector, setdiff)
{
	struct
	{
		std::vector<uint64_t> left, right, result;
	} cases[] = {
			{{1, 2, 2, 3}, {2}, {1, 2, 3}},
			{{1, 2, 3}, {}, {1, 2, 3}},
			{{}, {1, 2}, {}},
			{{1, 2, 3}, {1, 2, 3}, {}},
			{{1, 3, 5, 7, 9}, {0, 3, 4, 9, 10}, {1, 5, 7}},
			{{1, 2, 3, 4, 5, 6, 7, 8}, {2, 5, 6}, {1, 3, 4, 7, 8}},
			{{1, 2, 3}, {4, 5}, {1, 2, 3}},
			{{4, 5}, {1, 2, 3}, {4, 5}},
			{{1, 1, 1}, {1, 1}, {1}},
	};

	for (const auto &c : cases)
	{
		vrl_vector_uint64_t left, right;

		vrl_vector_uint64_create(&left);
		vrl_vector_uint64_create(&right);
		fill(&left, c.left);
		fill(&right, c.right);
		vrl_vector_uint64_setdiff(&left, &right, vrl_default_uint64_compare_func);
		EXPECT_EQ(c.result, values_of(left));
		// The right vector is input and must come out as it went in.
		EXPECT_EQ(c.right, values_of(right));
		vrl_vector_uint64_destroy(&left);
		vrl_vector_uint64_destroy(&right);
	}

	/* against the standard set difference on random unique sorted sets */
	std::mt19937_64 rng(42);

	for (int round = 0; round < 200; round++)
	{
		std::set<uint64_t> a, b;
		// The sizes stay below 60 while 100 different values can be drawn, so the loops that fill
		// the sets up to their size can end. The fixed seed makes a failing round come back on the
		// next run.
		int na = (int)(rng() % 60), nb = (int)(rng() % 60);

		while ((int)a.size() < na)
			a.insert(rng() % 100);
		while ((int)b.size() < nb)
			b.insert(rng() % 100);

		std::vector<uint64_t> expected;
		std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(expected));

		vrl_vector_uint64_t left, right;

		vrl_vector_uint64_create(&left);
		vrl_vector_uint64_create(&right);
		fill(&left, std::vector<uint64_t>(a.begin(), a.end()));
		fill(&right, std::vector<uint64_t>(b.begin(), b.end()));
		vrl_vector_uint64_setdiff(&left, &right, vrl_default_uint64_compare_func);
		ASSERT_EQ(expected, values_of(left));
		vrl_vector_uint64_destroy(&left);
		vrl_vector_uint64_destroy(&right);
	}
}

// Both functions take an index, not a value. The ordered removal shifts the later elements down by
// one; the other one puts the last element into the gap, so {0, 2, 3, 4} without index 0 becomes
// {4, 2, 3}.
TEST(vector, remove_keeps_or_drops_order)
{
	vrl_vector_uint64_t v;

	vrl_vector_uint64_create(&v);
	fill(&v, {0, 1, 2, 3, 4, 5});
	vrl_vector_uint64_remove(&v, 1);
	EXPECT_EQ((std::vector<uint64_t>{0, 2, 3, 4, 5}), values_of(v));
	vrl_vector_uint64_remove(&v, 4);
	EXPECT_EQ((std::vector<uint64_t>{0, 2, 3, 4}), values_of(v));
	vrl_vector_uint64_remove_noorder(&v, 0);
	EXPECT_EQ((std::vector<uint64_t>{4, 2, 3}), values_of(v));
	// Index 2 is the last element here: there is nothing to move into the gap, and the vector just
	// gets shorter.
	vrl_vector_uint64_remove_noorder(&v, 2);
	EXPECT_EQ((std::vector<uint64_t>{4, 2}), values_of(v));

	// Index 2 equals the element count and is the first one out of range. The call runs in a child
	// process, so the vector of this process still has its two elements afterwards.
	EXPECT_EXIT(vrl_vector_uint64_remove(&v, 2), ExitedWithCode(1), "removing a non-existent element at index 2");
	EXPECT_EXIT(vrl_vector_uint64_remove_noorder(&v, -1), ExitedWithCode(1),
			"removing a non-existent element at index -1");
	vrl_vector_uint64_destroy(&v);
}

TEST(vector, pairs_strings_and_clear_ext)
{
	vrl_vector_uint64_pair_t up;
	vrl_vector_ptr_pair_t pp;
	vrl_uint64_pair_t u = {5, 6};
	// Just two different addresses to store: the variables are not set and nothing reads them.
	int a, b;

	vrl_vector_uint64_pair_create(&up);
	vrl_vector_uint64_pair_append(&up, 1, 2);
	vrl_vector_uint64_pair_append(&up, u);
	// The pair is passed by address but stored by value: the next checks read its 5 from the
	// vector's own array.
	vrl_vector_uint64_pair_append_ptr(&up, &u);
	ASSERT_EQ(3, up.values_num);
	EXPECT_EQ(2u, up.values[0].second);
	EXPECT_EQ(5u, up.values[2].first);
	EXPECT_EQ(32, up.values_alloc);
	vrl_vector_uint64_pair_destroy(&up);

	vrl_vector_ptr_pair_create(&pp);
	vrl_vector_ptr_pair_append(&pp, &a, &b);
	EXPECT_EQ(&b, pp.values[0].second);
	vrl_vector_ptr_pair_destroy(&pp);

	/* the vector never owns its elements, except through clear_ext (leaks show under ASan) */
	vrl_vector_str_t s;

	vrl_vector_str_create(&s);
	// The vector stores the pointers, so the heap copies belong to the test until it hands them to
	// clear_ext with a function that frees them.
	for (const char *text : {"pear", "apple", "fig", "apple"})
		vrl_vector_str_append(&s, vrl_strdup(nullptr, text));

	vrl_vector_str_sort(&s, vrl_default_str_compare_func);
	EXPECT_STREQ("apple", s.values[0]);
	EXPECT_STREQ("pear", s.values[3]);

	char probe[] = "fig";
	// The order after the sort is apple, apple, fig, pear, so fig is at 2. The strings are
	// compared by their text, since the probe has an address of its own.
	EXPECT_EQ(2, vrl_vector_str_bsearch(&s, probe, vrl_default_str_compare_func));

	vrl_vector_str_clear_ext(&s, vrl_str_free);
	EXPECT_EQ(0, s.values_num);
	// The vector is still usable after clear_ext. The string added here has to be released by a
	// second clear_ext, as destroy would free the array alone.
	vrl_vector_str_append(&s, vrl_strdup(nullptr, "again"));
	vrl_vector_str_clear_ext(&s, vrl_ptr_free);
	vrl_vector_str_destroy(&s);

	vrl_vector_ptr_t p;

	vrl_vector_ptr_create(&p);
	vrl_vector_ptr_append(&p, vrl_malloc(nullptr, 10));
	vrl_vector_ptr_clear_ext(&p, vrl_ptr_free);
	vrl_vector_ptr_destroy(&p);
}

namespace
{
// A record whose key is its first member: the default uint64 hash and compare functions read the
// id at the start of the record and do not see the value. A record with the right id and any value
// therefore works as a search key.
struct hs_rec
{
	uint64_t id;
	int value;
};

int cleaned;

// Counts the calls of a hash set's clean function. It gets the record but must not free it: that
// is left to the set's own free function.
void count_clean(void *)
{
	cleaned++;
}
}  // namespace

TEST(hashset, growth_and_equal_inserts)
{
	vrl_hashset_t hs;
	hs_rec r = {1, 10};

	vrl_hashset_create(&hs, 0, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
	EXPECT_EQ(0, hs.num_slots);
	// A set created with size 0 has no slots before its first insert, and a search must cope with
	// that instead of taking a hash modulo 0.
	EXPECT_EQ(nullptr, vrl_hashset_search(&hs, &r));

	hs_rec *stored = (hs_rec *)vrl_hashset_insert(&hs, &r, sizeof(r));
	EXPECT_EQ(11, hs.num_slots);
	// The set keeps its own copy, so the record passed in may be a local variable that is reused
	// or goes out of scope.
	EXPECT_NE(&r, stored);
	EXPECT_EQ(10, stored->value);

	/* an equal record gives back the stored one untouched */
	hs_rec again = {1, 99};
	// An insert does not overwrite. A caller that wants the new value in an existing record has to
	// write it through the pointer it gets back.
	EXPECT_EQ(stored, vrl_hashset_insert(&hs, &again, sizeof(again)));
	EXPECT_EQ(10, stored->value);
	EXPECT_EQ(1, hs.num_data);

	// The address of the record with a given id is kept at index id - 1, to be compared after the
	// slots have grown.
	std::vector<hs_rec *> ptrs = {stored};

	for (uint64_t id = 2; id <= 7; id++)
	{
		hs_rec n = {id, (int)id * 10};
		ptrs.push_back((hs_rec *)vrl_hashset_insert(&hs, &n, sizeof(n)));
	}
	// Seven records still fit the 11 slots; the eighth insert is the one that makes the set grow,
	// to 17.
	EXPECT_EQ(11, hs.num_slots);

	hs_rec eighth = {8, 80};
	ptrs.push_back((hs_rec *)vrl_hashset_insert(&hs, &eighth, sizeof(eighth)));
	EXPECT_EQ(17, hs.num_slots);

	/* growth relinks entries: records stay where they were */
	for (uint64_t id = 1; id <= 8; id++)
	{
		hs_rec key = {id, 0};
		EXPECT_EQ(ptrs[id - 1], vrl_hashset_search(&hs, &key));
		EXPECT_EQ((int)id * 10, ptrs[id - 1]->value);
	}

	vrl_hashset_destroy(&hs);
	EXPECT_EQ(nullptr, hs.slots);
	EXPECT_EQ(0, hs.num_data);
	EXPECT_EQ(nullptr, hs.hash_func);

	vrl_hashset_create(&hs, 100, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
	// The size asked for is raised to a prime: 101 is the first one from 100 up.
	EXPECT_EQ(101, hs.num_slots);
	vrl_hashset_destroy(&hs);
}

// Runs the same random steps on the set and on two standard maps, one with the expected value of
// an id and one with the address its record got. About half of the steps insert, a quarter remove
// and a quarter search. The seed is fixed, so a failure can be repeated.
TEST(hashset, random_operations_match_a_standard_map)
{
	vrl_hashset_t hs;
	std::unordered_map<uint64_t, int> model;
	std::unordered_map<uint64_t, hs_rec *> where;
	std::mt19937_64 rng(7);

	cleaned = 0;
	counted_mallocs = counted_reallocs = counted_frees = 0;
	vrl_hashset_create_ext(&hs, 0, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func, count_clean,
			counted_malloc, counted_realloc, counted_free);

	int removed = 0;

	for (int step = 0; step < 20000; step++)
	{
		hs_rec r = {rng() % 3000, (int)(rng() % 1000)};

		switch (rng() % 4)
		{
			case 0:
			case 1:
			{
				hs_rec *stored = (hs_rec *)vrl_hashset_insert(&hs, &r, sizeof(r));

				// For an id already present the maps are left as they are: the first value
				// inserted must survive, at its first address.
				if (model.count(r.id))
				{
					ASSERT_EQ(where[r.id], stored);
					ASSERT_EQ(model[r.id], stored->value);
				}
				else
				{
					model[r.id] = r.value;
					where[r.id] = stored;
				}
				break;
			}
			case 2:
				// Only removals that find a record are counted, since removing an absent id must
				// call neither the clean nor the free function.
				if (model.count(r.id))
					removed++;
				vrl_hashset_remove(&hs, &r);
				model.erase(r.id);
				where.erase(r.id);
				break;
			default:
			{
				hs_rec *found = (hs_rec *)vrl_hashset_search(&hs, &r);

				if (model.count(r.id))
				{
					ASSERT_EQ(where[r.id], found);
					ASSERT_EQ(model[r.id], found->value);
				}
				else
					ASSERT_EQ(nullptr, found);
			}
		}

		ASSERT_EQ((int)model.size(), hs.num_data);
	}

	EXPECT_EQ(removed, cleaned);
	// One free for each record removed. The slot array grew many times during the steps, so this
	// also shows that growth does not go through the free function.
	EXPECT_EQ(removed, counted_frees);

	/* direct removal by the stored pointer */
	auto it = where.begin();
	// The id is copied next to the pointer because the record is gone after the removal and can no
	// longer be read. The search below uses a fresh key for the same reason.
	hs_rec *victim = it->second;
	uint64_t victim_id = it->first;

	vrl_hashset_remove_direct(&hs, victim);
	hs_rec key = {victim_id, 0};
	EXPECT_EQ(nullptr, vrl_hashset_search(&hs, &key));
	// The victim was not taken out of the model, hence the 1 subtracted.
	EXPECT_EQ((int)model.size() - 1, hs.num_data);

	/* clear cleans everything, keeps the slots */
	int before = cleaned, slots = hs.num_slots;
	int num = hs.num_data;

	vrl_hashset_clear(&hs);
	EXPECT_EQ(before + num, cleaned);
	EXPECT_EQ(0, hs.num_data);
	EXPECT_EQ(slots, hs.num_slots);

	vrl_hashset_destroy(&hs);
}

TEST(hashset, iteration_with_removal_visits_each_record_once)
{
	vrl_hashset_t hs;
	std::multiset<uint64_t> visited;

	/* few slots and many records give long chains: heads and inner entries are removed */
	vrl_hashset_create(&hs, 0, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
	for (uint64_t id = 0; id < 500; id++)
	{
		hs_rec r = {id, 0};
		vrl_hashset_insert(&hs, &r, sizeof(r));
	}

	/* remove every other record while iterating, then all the rest */
	vrl_hashset_iter_t iter;
	hs_rec *rec;
	int n = 0;

	vrl_hashset_iter_reset(&hs, &iter);
	while (nullptr != (rec = (hs_rec *)vrl_hashset_iter_next(&iter)))
	{
		// The counter is raised for each record visited, removed or not: records 0, 2, 4 and so on
		// go, which is 250 of 500. A total of 500 then shows that removing the current record
		// makes the iterator neither skip nor repeat one.
		if (0 == n++ % 2)
			vrl_hashset_iter_remove(&iter);
	}
	EXPECT_EQ(500, n);
	EXPECT_EQ(250, hs.num_data);
	EXPECT_EQ(nullptr, vrl_hashset_iter_next(&iter));

	vrl_hashset_iter_reset(&hs, &iter);
	while (nullptr != (rec = (hs_rec *)vrl_hashset_iter_next(&iter)))
	{
		// The id has to be read before the removal, which frees the record.
		visited.insert(rec->id);
		vrl_hashset_iter_remove(&iter);
	}

	// The multiset counts a record visited twice as two, and the plain set counts it once. Both
	// sizes being 250 means 250 different records, one visit each.
	EXPECT_EQ(250u, visited.size());
	EXPECT_EQ(250u, std::set<uint64_t>(visited.begin(), visited.end()).size());
	EXPECT_EQ(0, hs.num_data);

	vrl_hashset_iter_reset(&hs, &iter);
	EXPECT_EQ(nullptr, vrl_hashset_iter_next(&iter));
	// The iterator has run past the end and has no current entry to remove. The next check does
	// the same right after a reset, before the first step.
	EXPECT_EXIT(vrl_hashset_iter_remove(&iter), ExitedWithCode(1), "removing a hashset entry through a bad iterator");

	vrl_hashset_iter_reset(&hs, &iter);
	EXPECT_EXIT(vrl_hashset_iter_remove(&iter), ExitedWithCode(1), "removing a hashset entry through a bad iterator");

	vrl_hashset_destroy(&hs);
}

/* prefetching reads only: sets without slots, empty slots and absent ids are fine */
TEST(hashset, prefetch_leaves_the_set_as_it_was)
{
	vrl_hashset_t hs;
	hs_rec r = {5, 50};
	uint64_t absent = 6;

	// The set is zeroed and not created, so its hash function is null too: prefetching has to stop
	// at the missing slots before it calls that function.
	memset(&hs, 0, sizeof(hs));
	vrl_hashset_prefetch_slot(&hs, &r);
	vrl_hashset_prefetch_entry(&hs, &r);

	vrl_hashset_create(&hs, 10, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
	// There are slots now, but the one for this key is empty. A bare uint64_t serves as the key
	// because the hash and compare functions read just the id.
	vrl_hashset_prefetch_entry(&hs, &absent);
	vrl_hashset_insert(&hs, &r, sizeof(r));

	for (const void *key : {(const void *)&r, (const void *)&absent})
	{
		vrl_hashset_prefetch_slot(&hs, key);
		vrl_hashset_prefetch_entry(&hs, key);
	}

	EXPECT_EQ(1, hs.num_data);
	EXPECT_EQ(50, ((hs_rec *)vrl_hashset_search(&hs, &r))->value);
	EXPECT_EQ(nullptr, vrl_hashset_search(&hs, &absent));

	vrl_hashset_destroy(&hs);
}

// The two sets hold records with equal contents at different addresses. Direct removal goes by the
// address, so the equal record of the other set must not take out the one stored here.
TEST(hashset, remove_direct_of_a_foreign_record_changes_nothing)
{
	vrl_hashset_t hs, other;
	hs_rec r = {5, 50};

	vrl_hashset_create(&hs, 10, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);
	vrl_hashset_create(&other, 10, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);

	hs_rec *mine = (hs_rec *)vrl_hashset_insert(&hs, &r, sizeof(r));
	hs_rec *foreign = (hs_rec *)vrl_hashset_insert(&other, &r, sizeof(r));

	vrl_hashset_remove_direct(&hs, foreign);
	EXPECT_EQ(1, hs.num_data);
	EXPECT_EQ(mine, vrl_hashset_search(&hs, &r));

	vrl_hashset_remove_direct(&hs, mine);
	EXPECT_EQ(0, hs.num_data);

	vrl_hashset_destroy(&hs);
	vrl_hashset_destroy(&other);
}

TEST(hashset, insert_ext_leaves_the_head_for_the_caller)
{
	/* a counted string as the string pools keep it: 4 bytes of count, then the text */
	struct
	{
		uint32_t refcount;
		char text[12];
	} rec = {0xdeadbeef, "hello"};
	vrl_hashset_t hs;

	// The hash and compare functions skip the first 4 bytes, so the count can change while the
	// record is in the set without moving it to another slot or hiding it from a search.
	vrl_hashset_create(&hs, 0, [](const void *d) { return vrl_default_string_hash_func((const char *)d + 4); },
			[](const void *a, const void *b) { return strcmp((const char *)a + 4, (const char *)b + 4); });

	// The size is that of the whole record, and the 4 is the number of leading bytes that are not
	// filled from it. The caller has to write them itself before it reads them, as the copy below
	// does.
	char *stored = (char *)vrl_hashset_insert_ext(&hs, &rec, sizeof(rec), 4);
	EXPECT_STREQ("hello", stored + 4);
	memcpy(stored, "\1\0\0\0", 4);
	EXPECT_EQ(stored, vrl_hashset_search(&hs, &rec));
	vrl_hashset_destroy(&hs);
}

TEST(hashmap, random_operations_match_a_standard_map)
{
	vrl_hashmap_t hm;
	std::map<uint64_t, int> model;
	std::mt19937_64 rng(11);

	vrl_hashmap_create(&hm, 0);
	EXPECT_EQ(FAIL, vrl_hashmap_get(&hm, 1));
	// Removing from a map that has no entry yet must do nothing.
	vrl_hashmap_remove(&hm, 1);

	vrl_hashmap_set(&hm, 1, 100);
	model[1] = 100;
	EXPECT_EQ(11, hm.num_slots);

	for (int step = 0; step < 50000; step++)
	{
		uint64_t key = rng() % 5000;

		switch (rng() % 3)
		{
			case 0:
			{
				int value = (int)(rng() % 100000);

				// Setting an existing key replaces its value, unlike an insert into the hash set,
				// which keeps the old record.
				vrl_hashmap_set(&hm, key, value);
				model[key] = value;
				break;
			}
			case 1:
				vrl_hashmap_remove(&hm, key);
				model.erase(key);
				break;
			default:
				// The map returns the value itself or FAIL, so a stored value equal to FAIL could
				// not be told from an absent key.
				ASSERT_EQ(model.count(key) ? model[key] : FAIL, vrl_hashmap_get(&hm, key));
		}

		ASSERT_EQ((int)model.size(), hm.num_data);
	}

	/* about five entries per slot at most */
	EXPECT_LT(hm.num_data, hm.num_slots * 5);
	for (const auto &kv : model)
		ASSERT_EQ(kv.second, vrl_hashmap_get(&hm, kv.first));

	int slots = hm.num_slots;

	vrl_hashmap_clear(&hm);
	EXPECT_EQ(0, hm.num_data);
	EXPECT_EQ(slots, hm.num_slots);
	// The model was not cleared, so its first key is one that the map held a moment ago.
	EXPECT_EQ(FAIL, vrl_hashmap_get(&hm, model.begin()->first));
	vrl_hashmap_set(&hm, 3, 4);
	EXPECT_EQ(4, vrl_hashmap_get(&hm, 3));

	vrl_hashmap_destroy(&hm);
	EXPECT_EQ(nullptr, hm.slots);
	EXPECT_EQ(0, hm.num_slots);
}

namespace
{
/* queue entries as the caches keep them: ordered by a time, then by the key */
struct qitem
{
	uint64_t id;
	int nextcheck;
};

// The heap passes its elements, and the item is reached through their data pointer. Two items with
// the same nextcheck compare as equal whatever their ids, so the tests must not expect a fixed
// order among them.
int qitem_compare(const void *d1, const void *d2)
{
	const vrl_binary_heap_elem_t *e1 = (const vrl_binary_heap_elem_t *)d1;
	const vrl_binary_heap_elem_t *e2 = (const vrl_binary_heap_elem_t *)d2;
	const qitem *i1 = (const qitem *)e1->data;
	const qitem *i2 = (const qitem *)e2->data;

	VRL_RETURN_IF_NOT_EQUAL(i1->nextcheck, i2->nextcheck);

	return 0;
}

// The parent of element i is at (i - 1) / 2, so 1 and 2 are below 0, and 5 is below 2. In a heap
// with direct access the index must give the position of each key, and the equal counts show that
// no removed key was left in it. An assertion here ends just this function, so the callers wrap it
// to stop the test as well.
void check_heap(vrl_binary_heap_t *heap)
{
	for (int i = 1; i < heap->elems_num; i++)
		ASSERT_LE(0, qitem_compare(&heap->elems[i], &heap->elems[(i - 1) / 2])) << "at " << i;

	if (0 != (heap->options & VRL_BINARY_HEAP_OPTION_DIRECT))
	{
		ASSERT_EQ(heap->elems_num, heap->key_index->num_data);
		for (int i = 0; i < heap->elems_num; i++)
			ASSERT_EQ(i, vrl_hashmap_get(heap->key_index, heap->elems[i].key));
	}
}
}  // namespace

TEST(binary_heap, direct_access_keeps_order_and_positions)
{
	// The heap holds pointers into this vector, so it gets its full size at once and is not
	// resized while the heap is in use.
	std::vector<qitem> items(2000);
	std::map<uint64_t, int> model;  /* key -> nextcheck of elements in the heap */
	std::mt19937_64 rng(3);
	vrl_binary_heap_t heap;

	for (size_t i = 0; i < items.size(); i++)
		items[i] = {i + 1, 0};

	vrl_binary_heap_create(&heap, qitem_compare, VRL_BINARY_HEAP_OPTION_DIRECT);
	// The key index has its slots from the start, before the first insert.
	EXPECT_EQ(521, heap.key_index->num_slots);
	EXPECT_EQ(SUCCEED, vrl_binary_heap_empty(&heap));

	for (int step = 0; step < 20000; step++)
	{
		qitem *item = &items[rng() % items.size()];
		vrl_binary_heap_elem_t elem = {item->id, item};

		switch (rng() % 4)
		{
			case 0:
				if (!model.count(item->id))
				{
					item->nextcheck = (int)(rng() % 500);
					vrl_binary_heap_insert(&heap, &elem);
					model[item->id] = item->nextcheck;
				}
				break;
			case 1:
				if (model.count(item->id))
				{
					// The heap sees the new time at once through its pointer, so its order may be
					// broken from here until the update. No other heap operation may come between
					// the two.
					item->nextcheck = (int)(rng() % 500);
					vrl_binary_heap_update_direct(&heap, &elem);
					model[item->id] = item->nextcheck;
				}
				break;
			case 2:
				if (model.count(item->id))
				{
					vrl_binary_heap_remove_direct(&heap, item->id);
					model.erase(item->id);
				}
				break;
			default:
				if (!model.empty())
				{
					vrl_binary_heap_elem_t *min = vrl_binary_heap_find_min(&heap);
					// The lowest time is compared and not the key, because several elements may
					// share that time and any of them may be on top.
					int lowest = INT32_MAX;

					for (const auto &kv : model)
						lowest = std::min(lowest, kv.second);

					ASSERT_EQ(lowest, ((const qitem *)min->data)->nextcheck);
					// The pointer leads into the heap's own array, so the key is read before the
					// removal puts another element in that place.
					model.erase(min->key);
					vrl_binary_heap_remove_min(&heap);
				}
		}

		ASSERT_EQ((int)model.size(), heap.elems_num);
		// The full check walks over the whole heap, so it is done at one step in 97; the count is
		// compared at every step.
		if (0 == step % 97)
		{
			ASSERT_NO_FATAL_FAILURE(check_heap(&heap));
		}
	}

	ASSERT_NO_FATAL_FAILURE(check_heap(&heap));

	/* drain: non-decreasing order, every element once */
	int last = -1;
	std::set<uint64_t> seen;

	while (SUCCEED != vrl_binary_heap_empty(&heap))
	{
		vrl_binary_heap_elem_t *min = vrl_binary_heap_find_min(&heap);
		int nc = ((const qitem *)min->data)->nextcheck;

		ASSERT_LE(last, nc);
		last = nc;
		// The insert reports false for a key seen before, which catches an element handed out
		// twice.
		ASSERT_TRUE(seen.insert(min->key).second);
		vrl_binary_heap_remove_min(&heap);
	}
	EXPECT_EQ(model.size(), seen.size());
	EXPECT_EQ(0, heap.key_index->num_data);

	vrl_binary_heap_destroy(&heap);
	EXPECT_EQ(nullptr, heap.key_index);
}

TEST(binary_heap, updates_move_elements_and_removal_of_the_last_only_shortens)
{
	qitem items[5] = {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}};
	vrl_binary_heap_t heap;

	vrl_binary_heap_create(&heap, qitem_compare, VRL_BINARY_HEAP_OPTION_DIRECT);
	// The times go in ascending, so no element moves up and the array holds keys 1 to 5 in order.
	for (auto &item : items)
	{
		vrl_binary_heap_elem_t elem = {item.id, &item};
		vrl_binary_heap_insert(&heap, &elem);
	}

	/* the minimum moves to a later time: the next one becomes the minimum */
	items[0].nextcheck = 45;
	vrl_binary_heap_elem_t e1 = {1, &items[0]};
	// With time 45 key 1 sinks below 20 and then below 40, which leaves the times 20, 40, 30, 45,
	// 50.
	vrl_binary_heap_update_direct(&heap, &e1);
	EXPECT_EQ(2u, vrl_binary_heap_find_min(&heap)->key);
	ASSERT_NO_FATAL_FAILURE(check_heap(&heap));

	/* the last element moves to an earlier time: up to the top */
	uint64_t last_key = heap.elems[heap.elems_num - 1].key;
	qitem *last = (qitem *)heap.elems[heap.elems_num - 1].data;

	last->nextcheck = 1;
	vrl_binary_heap_elem_t el = {last_key, last};
	// Key 5 was last with 50. With time 1 it passes 40 and then 20, and the times become 1, 20,
	// 30, 45, 40.
	vrl_binary_heap_update_direct(&heap, &el);
	EXPECT_EQ(last_key, vrl_binary_heap_find_min(&heap)->key);
	ASSERT_NO_FATAL_FAILURE(check_heap(&heap));

	/* removing the element at the last position */
	std::vector<vrl_binary_heap_elem_t> before(heap.elems, heap.elems + heap.elems_num - 1);

	vrl_binary_heap_remove_direct(&heap, heap.elems[heap.elems_num - 1].key);
	ASSERT_EQ(4, heap.elems_num);
	// The four elements in front must stay where they were: there is no element left to fill a gap
	// with, so nothing may be sifted.
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(before[i].key, heap.elems[i].key);
	ASSERT_NO_FATAL_FAILURE(check_heap(&heap));

	vrl_binary_heap_clear(&heap);
	EXPECT_EQ(SUCCEED, vrl_binary_heap_empty(&heap));
	// Unlike the clear of a vector, this one gives the array back, and it empties the key index
	// too, so that no old key keeps a position.
	EXPECT_EQ(nullptr, heap.elems);
	EXPECT_EQ(0, heap.key_index->num_data);

	vrl_binary_heap_destroy(&heap);
}

TEST(binary_heap, plain_heap_growth_and_equal_elements)
{
	std::vector<qitem> items(100);
	vrl_binary_heap_t heap;

	vrl_binary_heap_create(&heap, qitem_compare, VRL_BINARY_HEAP_OPTION_EMPTY);
	EXPECT_EQ(nullptr, heap.key_index);

	for (size_t i = 0; i < items.size(); i++)
	{
		// The 100 items share the times 0, 1 and 2, so most comparisons meet equal elements. The
		// drain below must still hand out each key once.
		items[i] = {i, (int)(i % 3)};

		vrl_binary_heap_elem_t elem = {items[i].id, &items[i]};

		vrl_binary_heap_insert(&heap, &elem);

		if (0 == i)
		{
			EXPECT_EQ(32, heap.elems_alloc);
		}
		// This is the 33rd insert, one more than the first 32 places, and the array grows by a
		// half as the vectors do.
		if (32 == i)
		{
			EXPECT_EQ(48, heap.elems_alloc);
		}
	}

	std::set<uint64_t> seen;
	int last = -1;

	while (SUCCEED != vrl_binary_heap_empty(&heap))
	{
		vrl_binary_heap_elem_t *min = vrl_binary_heap_find_min(&heap);

		ASSERT_LE(last, ((const qitem *)min->data)->nextcheck);
		last = ((const qitem *)min->data)->nextcheck;
		seen.insert(min->key);
		vrl_binary_heap_remove_min(&heap);
	}
	EXPECT_EQ(100u, seen.size());

	vrl_binary_heap_destroy(&heap);
}

/* a heap ordered by its keys takes the elements out in the order, equal keys included,
 * of a heap whose compare function compares the same numbers */
TEST(binary_heap, key_order_matches_a_compare_function_of_the_same_order)
{
	std::vector<qitem> items(300);
	vrl_binary_heap_t by_key, by_func;

	vrl_binary_heap_create(&by_key, vrl_binary_heap_key_compare_func, VRL_BINARY_HEAP_OPTION_EMPTY);
	vrl_binary_heap_create(&by_func, qitem_compare, VRL_BINARY_HEAP_OPTION_EMPTY);

	for (size_t i = 0; i < items.size(); i++)
	{
		/* keys above 2^63 too: they are unsigned */
		uint64_t key = (i * 7919 % 61) | (0 == i % 5 ? (uint64_t)1 << 63 : 0);

		// The time repeats the order of the key: the top bit counts 100, more than the largest
		// remainder of 60. For i = 1 the key is 50 and the time 50; for i = 5 the key is 2^63 + 6
		// and the time 106. Remainders repeat after 61 items, which gives equal keys.
		items[i] = {i, (int)(key >> 63) * 100 + (int)(key & 0xff)};

		vrl_binary_heap_elem_t elem = {key, &items[i]};
		vrl_binary_heap_elem_t felem = {i, &items[i]};

		vrl_binary_heap_insert(&by_key, &elem);
		vrl_binary_heap_insert(&by_func, &felem);

		/* some taken out between the inserts */
		if (0 == i % 7)
		{
			// The item's address is compared, not its time, so the two heaps must also choose the
			// same one among equal elements.
			ASSERT_EQ(vrl_binary_heap_find_min(&by_func)->data, vrl_binary_heap_find_min(&by_key)->data);
			vrl_binary_heap_remove_min(&by_key);
			vrl_binary_heap_remove_min(&by_func);
		}
	}

	uint64_t last = 0;

	while (SUCCEED != vrl_binary_heap_empty(&by_func))
	{
		ASSERT_EQ(FAIL, vrl_binary_heap_empty(&by_key));
		ASSERT_EQ(vrl_binary_heap_find_min(&by_func)->data, vrl_binary_heap_find_min(&by_key)->data);
		// The comparison is unsigned; in a signed order the keys with the top bit set would come
		// out first.
		ASSERT_LE(last, vrl_binary_heap_find_min(&by_key)->key);
		last = vrl_binary_heap_find_min(&by_key)->key;
		vrl_binary_heap_remove_min(&by_key);
		vrl_binary_heap_remove_min(&by_func);
	}
	EXPECT_EQ(SUCCEED, vrl_binary_heap_empty(&by_key));

	vrl_binary_heap_destroy(&by_key);
	vrl_binary_heap_destroy(&by_func);
}

// Each call that must end the process runs in a child, so the heaps here are not touched by it.
// That is why the direct heap is still empty for the two checks of a key that is not found, and
// gets its element just before the check of duplicates.
TEST(binary_heap, misuse_ends_the_process)
{
	qitem item = {7, 1};
	vrl_binary_heap_elem_t elem = {7, &item};
	vrl_binary_heap_t plain, direct;

	vrl_binary_heap_create(&plain, qitem_compare, 0);
	vrl_binary_heap_create(&direct, qitem_compare, VRL_BINARY_HEAP_OPTION_DIRECT);

	EXPECT_EXIT(vrl_binary_heap_remove_min(&plain), ExitedWithCode(1), "removing a minimum from an empty heap");
	EXPECT_EXIT(vrl_binary_heap_find_min(&plain), ExitedWithCode(1), "asking for a minimum in an empty heap");
	EXPECT_EXIT(vrl_binary_heap_update_direct(&plain, &elem), ExitedWithCode(1),
			"direct update operation is not supported for this heap");
	EXPECT_EXIT(vrl_binary_heap_remove_direct(&plain, 7), ExitedWithCode(1),
			"direct remove operation is not supported for this heap");
	EXPECT_EXIT(vrl_binary_heap_update_direct(&direct, &elem), ExitedWithCode(1),
			"element with key 7 not found in heap for update");
	EXPECT_EXIT(vrl_binary_heap_remove_direct(&direct, 7), ExitedWithCode(1),
			"element with key 7 not found in heap for remove");

	vrl_binary_heap_insert(&direct, &elem);
	EXPECT_EXIT(vrl_binary_heap_insert(&direct, &elem), ExitedWithCode(1),
			"inserting a duplicate key into a heap with direct option");

	vrl_binary_heap_destroy(&plain);
	vrl_binary_heap_destroy(&direct);
}

TEST(hash, functions_and_primes)
{
	/* the mixing of the FNV offset basis alone */
	EXPECT_EQ(0x5902879Eu, vrl_hash_modfnv("", 0, 0));
	EXPECT_NE(vrl_hash_modfnv("", 0, 0), vrl_hash_modfnv("", 0, 1));
	EXPECT_NE(vrl_hash_modfnv("ab", 2, 0), vrl_hash_modfnv("ba", 2, 0));

	/* MurmurHash2 reference values */
	EXPECT_EQ(0u, vrl_hash_murmur2("", 0, 0));
	EXPECT_EQ(0x92685f5eu, vrl_hash_murmur2("a", 1, 0));

	/* the default hashes are the modified FNV of the record's bytes */
	uint64_t id = 123456789;
	const char *text = "system.cpu.load";
	// The string hash covers the text without its closing zero byte, which is what strlen gives
	// here.
	EXPECT_EQ(vrl_hash_modfnv(&id, 8, 0), vrl_default_uint64_hash_func(&id));
	EXPECT_EQ(vrl_hash_modfnv(text, strlen(text), 0), vrl_default_string_hash_func(text));

	const uint64_t *pid = &id;
	// The pointer variant takes the address of a pointer to the number and must hash the number,
	// not the pointer.
	EXPECT_EQ(vrl_default_uint64_hash_func(&id), vrl_default_uint64_ptr_hash_func(&pid));

	/* every hash helper gives equal hashes for equal bytes at different places */
	char a[] = "some bytes here", b[] = "some bytes here";
	for (auto fn : {vrl_hash_lookup2, vrl_hash_modfnv, vrl_hash_murmur2, vrl_hash_sdbm, vrl_hash_djb2})
	{
		EXPECT_EQ(fn(a, sizeof(a), 3), fn(b, sizeof(b), 3));
		// One byte less drops the closing zero of the array, and even that must change the hash.
		EXPECT_NE(fn(a, sizeof(a), 3), fn(a, sizeof(a) - 1, 3));
	}

	struct
	{
		int n, prime, next;
	} primes[] = {{0, FAIL, 2}, {1, FAIL, 2}, {2, SUCCEED, 2}, {3, SUCCEED, 3}, {4, FAIL, 5}, {7, SUCCEED, 7},
			{8, FAIL, 11}, {9, FAIL, 11}, {10, FAIL, 11}, {11, SUCCEED, 11}, {25, FAIL, 29},
			{49, FAIL, 53}, {512, FAIL, 521}, {7919, SUCCEED, 7919}};

	// A prime is its own next prime, so 7 gives 7 and 8 gives 11. The squares 25 and 49 have no
	// divisor below their root, so they catch a search for divisors that stops one too early.
	for (const auto &p : primes)
	{
		SCOPED_TRACE(p.n);
		EXPECT_EQ(p.prime, is_prime(p.n));
		EXPECT_EQ(p.next, next_prime(p.n));
	}

	struct
	{
		unsigned int n, root;
	} roots[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {17, 4}, {65535, 255}, {65536, 256},
			{4294967295u, 65535}};

	// The root is rounded down: 65535 gives 255 because 256 * 256 is 65536. For the largest 32-bit
	// number the root is 65535, as the square of 65536 no longer fits into 32 bits.
	for (const auto &r : roots)
		EXPECT_EQ(r.root, vrl_isqrt32(r.n)) << r.n;

	int i1 = 1, i2 = 2;
	void *p1 = &i1, *p2 = &i2;
	EXPECT_EQ(-1, vrl_default_int_compare_func(&i1, &i2));
	// The addresses are compared, not the numbers behind them. Which of the two variables lies
	// lower in memory is not fixed, so the expected sign is worked out here.
	EXPECT_EQ(p1 < p2 ? -1 : 1, vrl_default_ptr_compare_func(&p1, &p2));
	EXPECT_EQ(0, vrl_default_ptr_compare_func(&p1, &p1));
}
