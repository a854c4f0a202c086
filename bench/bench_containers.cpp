// Throughput of the containers and the shared-memory allocator against the standard
// library and glibc on the same workloads in the same run: hash set insert and search
// of 1,000,000 uint64 keys against std::unordered_map, 1,000,000 mixed
// malloc/realloc/free of 16 to 4096 bytes against glibc malloc, and binary heap
// push/pop of 1,000,000 entries against std::priority_queue.  Prints each ratio.
#include "common/common.h"
#include "common/algodefs.h"
#include "common/memalloc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <queue>
#include <random>
#include <string>
#include <sys/shm.h>
#include <unordered_map>
#include <vector>

namespace
{
/* CPU time of this process: a run that the scheduler puts aside on a busy machine is
 * not charged for the time it waits */
struct cpu_clock
{
	using time_point = double;

	// Time points are plain seconds in a double, so two of them subtract straight into a duration.
	static time_point now()
	{
		struct timespec ts;

		clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);

		return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
	}
};

using clock_type = cpu_clock;

double seconds_since(clock_type::time_point start)
{
	return clock_type::now() - start;
}

/* the best of several rounds of each side, the two sides taking turns, so that a
 * disturbed round or a change of load on the machine does not decide the ratio */
template <typename F, typename G> void best_of(int rounds, F mine, G theirs, double *best_mine, double *best_theirs)
{
	*best_mine = *best_theirs = 1e100;

	/* each run starts from a tidy process heap, not from the other side's freed blocks */
	for (int i = 0; i < rounds; i++)
	{
		// Trimming is charged to neither side, because each callable reads the clock itself and
		// returns its own seconds.
		malloc_trim(0);
		*best_mine = std::min(*best_mine, mine());
		malloc_trim(0);
		*best_theirs = std::min(*best_theirs, theirs());
	}
}

// The sums of the searched or popped keys end here; being volatile, the store keeps the compiler
// from dropping the loops that compute them.
volatile uint64_t sink;

/******************************************************************************
 * hash set against std::unordered_map                                        *
 ******************************************************************************/

struct record
{
	// Must stay the first field: the uint64 hash and compare functions read the key at the start
	// of a record, and searches pass a bare uint64 in its place.
	uint64_t id;
	uint64_t value;
};

// Returns the seconds of insert and search together; *insert_time is the part up to the end of the
// inserts. Destroying the set is left out of both.
double run_hashset(const std::vector<uint64_t> &keys, double *insert_time)
{
	vrl_hashset_t hs;
	uint64_t sum = 0;

	auto start = clock_type::now();

	// Starts at size 0, so growing the table is part of the insert time, as it is for the
	// default-constructed map.
	vrl_hashset_create(&hs, 0, vrl_default_uint64_hash_func, vrl_default_uint64_compare_func);

	for (uint64_t key : keys)
	{
		record r = {key, key >> 3};

		vrl_hashset_insert(&hs, &r, sizeof(r));
	}

	*insert_time = seconds_since(start);

	// The result is used without a null check because every key was inserted above; a repeated key
	// would carry the same value, key >> 3.
	for (uint64_t key : keys)
		sum += ((const record *)vrl_hashset_search(&hs, &key))->value;

	double t = seconds_since(start);

	sink = sum;
	vrl_hashset_destroy(&hs);

	return t;
}

double run_unordered_map(const std::vector<uint64_t> &keys, double *insert_time)
{
	uint64_t sum = 0;
	auto start = clock_type::now();
	std::unordered_map<uint64_t, uint64_t> map;

	for (uint64_t key : keys)
		map.emplace(key, key >> 3);

	*insert_time = seconds_since(start);

	for (uint64_t key : keys)
		sum += map.find(key)->second;

	// Taken before the return, so the map's destructor is not timed, in line with the hash set.
	double t = seconds_since(start);

	sink = sum;

	return t;
}

/******************************************************************************
 * shared-memory allocator against glibc                                      *
 ******************************************************************************/

struct mem_op
{
	int slot;
	int kind; /* 0 malloc, 1 realloc, 2 free */
	size_t size;
};

// Simulates which slots are occupied, so that a malloc only hits an empty slot and a realloc or
// free only an occupied one. The fixed seed gives the same list on each run, and both allocators
// replay it.
std::vector<mem_op> make_mem_ops(int count, int slots)
{
	std::mt19937_64 rng(20240601);
	std::vector<char> used(slots, 0);
	std::vector<mem_op> ops;

	ops.reserve(count);

	while ((int)ops.size() < count)
	{
		int slot = (int)(rng() % slots);
		// The remainder is 0 to 4080, so sizes run from 16 to 4096 with both ends included.
		size_t size = 16 + rng() % (4096 - 16 + 1);

		if (0 == used[slot])
		{
			ops.push_back({slot, 0, size});
			used[slot] = 1;
		}
		else if (0 == rng() % 2)
		{
			ops.push_back({slot, 1, size});
		}
		else
		{
			ops.push_back({slot, 2, 0});
			used[slot] = 0;
		}
	}

	/* free what is left, outside the measured count */
	for (int slot = 0; slot < slots; slot++)
	{
		// At most one extra operation per slot. The replays run through the whole list, so these
		// frees are timed too, and every block is released by its end.
		if (0 != used[slot])
			ops.push_back({slot, 2, 0});
	}

	return ops;
}

double run_glibc(const std::vector<mem_op> &ops, int slots)
{
	std::vector<void *> ptrs(slots, nullptr);
	auto start = clock_type::now();

	for (const mem_op &op : ops)
	{
		switch (op.kind)
		{
			case 0:
				ptrs[op.slot] = malloc(op.size);
				*(char *)ptrs[op.slot] = 1;
				break;
			case 1:
				ptrs[op.slot] = realloc(ptrs[op.slot], op.size);
				*(char *)ptrs[op.slot] = 1;
				break;
			default:
				// The stale pointer may stay in the slot, as the next operation on a freed slot is
				// a malloc that overwrites it.
				free(ptrs[op.slot]);
		}
	}

	return seconds_since(start);
}

// Kept step for step like run_glibc, including the byte written to each block, so that the two
// times differ by the allocator alone.
double run_shared(vrl_mem_info_t *info, const std::vector<mem_op> &ops, int slots)
{
	std::vector<void *> ptrs(slots, nullptr);
	auto start = clock_type::now();

	for (const mem_op &op : ops)
	{
		switch (op.kind)
		{
			case 0:
				ptrs[op.slot] = vrl_mem_malloc(info, nullptr, op.size);
				*(char *)ptrs[op.slot] = 1;
				break;
			case 1:
				ptrs[op.slot] = vrl_mem_realloc(info, ptrs[op.slot], op.size);
				*(char *)ptrs[op.slot] = 1;
				break;
			default:
				vrl_mem_free(info, ptrs[op.slot]);
		}
	}

	return seconds_since(start);
}

/******************************************************************************
 * binary heap against std::priority_queue                                    *
 ******************************************************************************/

int elem_compare(const void *d1, const void *d2)
{
	const vrl_binary_heap_elem_t *e1 = (const vrl_binary_heap_elem_t *)d1;
	const vrl_binary_heap_elem_t *e2 = (const vrl_binary_heap_elem_t *)d2;

	VRL_RETURN_IF_NOT_EQUAL(e1->key, e2->key);

	return 0;
}

struct elem_greater
{
	// std::priority_queue keeps the largest element on top; reversing the comparison brings the
	// smallest key up, to match the heap's find_min.
	bool operator()(const vrl_binary_heap_elem_t &a, const vrl_binary_heap_elem_t &b) const
	{
		return a.key > b.key;
	}
};

double run_binary_heap(const std::vector<uint64_t> &keys, int options)
{
	vrl_binary_heap_t heap;
	uint64_t sum = 0;
	auto start = clock_type::now();

	vrl_binary_heap_create(&heap, elem_compare, options);

	for (uint64_t key : keys)
	{
		vrl_binary_heap_elem_t elem = {key, nullptr};

		vrl_binary_heap_insert(&heap, &elem);
	}

	while (SUCCEED != vrl_binary_heap_empty(&heap))
	{
		// The key is read before the removal, since the pointer refers to the heap's current
		// minimum.
		sum += vrl_binary_heap_find_min(&heap)->key;
		vrl_binary_heap_remove_min(&heap);
	}

	double t = seconds_since(start);

	sink = sum;
	vrl_binary_heap_destroy(&heap);

	return t;
}

double run_priority_queue(const std::vector<uint64_t> &keys)
{
	uint64_t sum = 0;
	auto start = clock_type::now();
	std::priority_queue<vrl_binary_heap_elem_t, std::vector<vrl_binary_heap_elem_t>, elem_greater> queue;

	for (uint64_t key : keys)
		queue.push({key, nullptr});

	while (!queue.empty())
	{
		sum += queue.top().key;
		queue.pop();
	}

	double t = seconds_since(start);

	sink = sum;

	return t;
}

void print_ratio(const char *what, double mine, double theirs, double target)
{
	// Above 1 means the first side is faster: 0.200 s against 0.100 s gives 0.50, which is ok for
	// a target of 0.50 and SHORT for 0.80. The verdict is only printed and does not change the
	// exit status.
	double ratio = theirs / mine;

	printf("%-58s %8.3f s vs %8.3f s  ratio %5.2f  (target %.2f) %s\n", what, mine, theirs, ratio, target,
			ratio >= target ? "ok" : "SHORT");
}
}  // namespace

int main(int argc, char **argv)
{
	// At least one round, since with none best_of would leave its 1e100 start values; an argument
	// that is not a number counts as 0 and so becomes 1.
	const int n = 1000000, rounds = 1 < argc ? std::max(1, atoi(argv[1])) : 5;
	// Picks one section: hashset, alloc or heap. Any other word runs none of them.
	const std::string only = 2 < argc ? argv[2] : "";
	std::mt19937_64 rng(42);
	std::vector<uint64_t> keys(n);

	for (uint64_t &key : keys)
		key = rng();

	printf("containers and shared-memory allocator, %d keys or operations, best of %d rounds\n\n", n, rounds);

	/* hash set */
	if (only.empty() || "hashset" == only)
	{
	double vrl_insert = 0, std_insert = 0, vrl_hs, std_hs;

	best_of(
			rounds,
			[&]() {
				double ins, t = run_hashset(keys, &ins);
				// 0 stands for no round yet. The best insert is kept apart from the best total, so
				// the two printed figures can come from different rounds.
				vrl_insert = (0 == vrl_insert ? ins : std::min(vrl_insert, ins));
				return t;
			},
			[&]() {
				double ins, t = run_unordered_map(keys, &ins);
				std_insert = (0 == std_insert ? ins : std::min(std_insert, ins));
				return t;
			},
			&vrl_hs, &std_hs);

	print_ratio("hash set insert + search vs std::unordered_map", vrl_hs, std_hs, 0.8);
	printf("    %-54s %8.3f s vs %8.3f s\n", "of which insert", vrl_insert, std_insert);
	}

	/* shared-memory allocator */
	if (only.empty() || "alloc" == only)
	{
	// Bounds the live blocks: 10,000 of at most 4,096 bytes are about 39 MiB of payload, well
	// within the 256 MiB heap.
	const int slots = 10000;
	std::vector<mem_op> ops = make_mem_ops(n, slots);
	char path[] = "/tmp/vrl-bench-containers-XXXXXX";
	// The file only has to exist for the shared-memory key to be made from its path, so the
	// descriptor is closed at once.
	int fd = mkstemp(path);

	close(fd);

	vrl_mem_info_t *info;

	vrl_mem_create(&info, vrl_ftok(path, 'b'), VRL_NO_MUTEX, 256 * VRL_MEBIBYTE, "benchmark heap", "BenchSize", 0);

	double shared, glibc;

	best_of(
			rounds,
			[&]() {
				// Empties the heap before run_shared starts its clock, so each round begins from
				// the same state at no cost to the result.
				vrl_mem_clear(info);
				return run_shared(info, ops, slots);
			},
			[&]() { return run_glibc(ops, slots); }, &shared, &glibc);

	print_ratio("shared heap malloc/realloc/free 16-4096 B vs glibc", shared, glibc, 0.5);

	vrl_mem_destroy(info);
	shmdt(info);
	unlink(path);
	}

	/* binary heap */
	if (only.empty() || "heap" == only)
	{
	double heap, queue, direct, unused;

	best_of(
			rounds, [&]() { return run_binary_heap(keys, VRL_BINARY_HEAP_OPTION_EMPTY); },
			[&]() { return run_priority_queue(keys); }, &heap, &queue);

	print_ratio("binary heap push/pop vs std::priority_queue", heap, queue, 0.5);

	// Only the direct variant is measured here; the other side is a dummy returning 0. The ratio
	// below reuses the queue time of the comparison above.
	best_of(
			rounds, [&]() { return run_binary_heap(keys, VRL_BINARY_HEAP_OPTION_DIRECT); }, [&]() { return 0.0; },
			&direct, &unused);

	printf("    %-54s %8.3f s (ratio %.2f, no target)\n", "with direct access by key", direct, queue / direct);
	}

	return 0;
}
