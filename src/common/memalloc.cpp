// The shared-memory allocator behind every shared cache.  A heap is a header, 30 free
// lists and boundary-tagged chunks in one System V segment: each chunk carries its size
// with a used flag at both ends, so freeing merges with free neighbours in constant time
// and no two free chunks ever touch.  Callers lock their cache's mutex around each call.
#include "common/memalloc.h"
#include "common/common.h"

#include <sys/shm.h>

#include <unordered_set>

/*
 * Chunk layout:
 *
 *   +--------+-------------------------------+--------+
 *   |  size  |  data (size bytes)            |  size  |
 *   +--------+-------------------------------+--------+
 *
 * The size tag is 8 bytes; bit 63 is set while the chunk is used.  Callers get the
 * address of the data.  A free chunk keeps the previous and the next free chunk of its
 * bucket in the first two words of its data.
 */

#define MEM_SIZE_FIELD sizeof(uint64_t)
// A request is capped at VRL_MEM_MAX_SIZE (2^36), far below bit 63, so the flag can share a word
// with the size without ever clashing with it.
#define MEM_FLG_USED ((uint64_t)1 << 63)
// Smallest data size of a chunk. It has to hold the two link words of a free chunk (16 bytes), so
// it must not drop below that.
#define MEM_MIN_ALLOC 24
#define MEM_ALIGN 8
// Buckets 0 to 28 each hold one exact size, 24 to 248 in steps of 8, and bucket 29 holds the rest.
// The count follows from the other constants, (256 - 24) / 8 + 1 = 30, so changing one of them
// means changing them all.
#define MEM_BUCKET_COUNT 30
#define MEM_MAX_BUCKET_SIZE 256

/* a split leaves a free chunk only when it gets at least the minimum data and its tags */
#define MEM_SPLIT_REMAINDER (MEM_MIN_ALLOC + 2 * MEM_SIZE_FIELD)

// Number of chunks a first-fit search may pass over before a successful allocation is logged as
// slow.
#define MEM_LONG_SEARCH 100

typedef unsigned char mem_byte;

// Rounds a request up to a multiple of 8 and to at least 24: 10 becomes 24, 30 becomes 32, 32
// stays. Bucket numbers and tag positions rely on sizes having gone through here.
static inline uint64_t mem_proper_alloc_size(uint64_t size)
{
	if (size >= MEM_MIN_ALLOC)
		return size + ((MEM_ALIGN - size % MEM_ALIGN) % MEM_ALIGN);

	return MEM_MIN_ALLOC;
}

static inline void *align8(void *ptr)
{
	// Adding 7 and clearing the low three bits moves 0x1003 to 0x1008 and leaves 0x1008 where it
	// is.
	return (void *)(((uintptr_t)ptr + 7) & ~(uintptr_t)7);
}

static inline void *align8_down(void *ptr)
{
	return (void *)((uintptr_t)ptr & ~(uintptr_t)7);
}

// Maps a rounded size to its free list: 24 gives 0, 32 gives 1, 248 gives 28, and 256 or more
// gives 29. Linking, unlinking and searching must agree on this mapping, or a chunk is taken off
// the wrong list.
static inline int mem_bucket_by_size(uint64_t size)
{
	if (size < MEM_MIN_ALLOC)
		return 0;

	if (size < MEM_MAX_BUCKET_SIZE)
		return (int)((size - MEM_MIN_ALLOC) >> 3);

	return MEM_BUCKET_COUNT - 1;
}

static inline uint64_t chunk_tag(const void *chunk)
{
	return *(const uint64_t *)chunk;
}

static inline uint64_t chunk_size(const void *chunk)
{
	return chunk_tag(chunk) & ~MEM_FLG_USED;
}

static inline int chunk_free(const void *chunk)
{
	return 0 == (chunk_tag(chunk) & MEM_FLG_USED);
}

// Writes both tags with the used bit clear. The closing tag's place is computed from the new size,
// so resizing a chunk leaves its former closing tag behind as ordinary data bytes.
static inline void mem_set_chunk_size(void *chunk, uint64_t size)
{
	*(uint64_t *)chunk = size;
	*(uint64_t *)((mem_byte *)chunk + MEM_SIZE_FIELD + size) = size;
}

static inline void mem_set_used_chunk_size(void *chunk, uint64_t size)
{
	*(uint64_t *)chunk = size | MEM_FLG_USED;
	*(uint64_t *)((mem_byte *)chunk + MEM_SIZE_FIELD + size) = size | MEM_FLG_USED;
}

// The link words lie in the caller's data area, so they mean something only while the chunk is
// free; once it is handed out the caller overwrites them.
static inline void **mem_ptr_to_prev_field(void *chunk)
{
	return (void **)((mem_byte *)chunk + MEM_SIZE_FIELD);
}

static inline void **mem_ptr_to_next_field(void *chunk)
{
	return (void **)((mem_byte *)chunk + MEM_SIZE_FIELD + sizeof(void *));
}

static inline void *mem_get_prev_chunk(void *chunk)
{
	return *mem_ptr_to_prev_field(chunk);
}

static inline void *mem_get_next_chunk(void *chunk)
{
	return *mem_ptr_to_next_field(chunk);
}

static inline void *chunk_data(void *chunk)
{
	return (mem_byte *)chunk + MEM_SIZE_FIELD;
}

// Inverse of chunk_data(). The pointer must be exactly one the allocator returned, since the 8
// bytes in front of it are read as a tag.
static inline void *data_chunk(const void *ptr)
{
	return (mem_byte *)ptr - MEM_SIZE_FIELD;
}

/* the chunk right behind this one, or null at the end of the heap */
static inline void *chunk_after(const vrl_mem_info_t *info, void *chunk)
{
	// Skips both tags and the data: a chunk at offset 0 with 40 bytes of data is followed by one
	// at offset 56.
	void *next = (mem_byte *)chunk + 2 * MEM_SIZE_FIELD + chunk_size(chunk);

	return next < info->hi_bound ? next : nullptr;
}

// Pushes a free chunk at the head of its list, so the most recently freed chunk of a size is
// reused first. The tags must be written beforehand, because the list is chosen from the size in
// the opening tag.
static inline void mem_link_chunk(vrl_mem_info_t *info, void *chunk)
{
	int index = mem_bucket_by_size(chunk_size(chunk));
	void *head = info->buckets[index];

	*mem_ptr_to_prev_field(chunk) = nullptr;
	*mem_ptr_to_next_field(chunk) = head;

	if (nullptr != head)
		*mem_ptr_to_prev_field(head) = chunk;

	info->buckets[index] = chunk;
}

// Must run before the chunk's tags or data are overwritten: the neighbours come from its link
// words and, for a list head, the bucket comes from its size tag. The chunk's own links are left
// stale.
static inline void mem_unlink_chunk(vrl_mem_info_t *info, void *chunk)
{
	void *prev = mem_get_prev_chunk(chunk), *next = mem_get_next_chunk(chunk);

	// A chunk without a predecessor is the head of its list, so the bucket head itself has to move
	// on.
	if (nullptr != prev)
		*mem_ptr_to_next_field(prev) = next;
	else
		info->buckets[mem_bucket_by_size(chunk_size(chunk))] = next;

	if (nullptr != next)
		*mem_ptr_to_prev_field(next) = prev;
}

/* finds and unlinks a free chunk of at least size (already rounded) data bytes */
static void *mem_find_chunk(vrl_mem_info_t *info, uint64_t size)
{
	int index = mem_bucket_by_size(size);
	void *chunk;

	/* small requests: the exact bucket, then the next larger ones; constant time */
	if (size < MEM_MAX_BUCKET_SIZE)
	{
		// Chunks in these buckets have one exact size, so whatever is found at this index or above
		// fits without a size check. A request for 40 starts at bucket 2 and takes a 48-byte chunk
		// from bucket 3 if 2 is empty. The last bucket is left to the search below.
		for (; index < MEM_BUCKET_COUNT - 1; index++)
		{
			if (nullptr != (chunk = info->buckets[index]))
			{
				mem_unlink_chunk(info, chunk);
				return chunk;
			}
		}
	}

	/* the last bucket holds every size from 256 bytes up: first fit */
	uint64_t skip_min = ~(uint64_t)0, skip_max = 0;
	int skipped = 0;

	// For a request under 256 bytes the first chunk here already fits, so the loop stops at once.
	// Larger requests walk the list in order, which takes time proportional to the chunks skipped.
	for (chunk = info->buckets[MEM_BUCKET_COUNT - 1]; nullptr != chunk; chunk = mem_get_next_chunk(chunk))
	{
		uint64_t csize = chunk_size(chunk);

		if (csize >= size)
			break;

		skipped++;
		if (csize < skip_min)
			skip_min = csize;
		if (csize > skip_max)
			skip_max = csize;
	}

	// Nothing has been unlinked or counted yet, so a failed search leaves the heap as it was. If
	// the last bucket was empty, skip_min is still all ones and skip_max 0 in the message.
	if (nullptr == chunk)
	{
		if (0 == info->allow_oom)
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "__mem_malloc: skipped %d asked %u skip_min %u skip_max %u",
					skipped, (unsigned int)size, (unsigned int)skip_min, (unsigned int)skip_max);
		}

		return nullptr;
	}

	if (MEM_LONG_SEARCH <= skipped && 0 == info->allow_oom)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "__mem_malloc: skipped %d asked %u skip_min %u skip_max %u size %u",
				skipped, (unsigned int)size, (unsigned int)skip_min, (unsigned int)skip_max,
				(unsigned int)chunk_size(chunk));
	}

	mem_unlink_chunk(info, chunk);

	return chunk;
}

// Returns the address of the chunk, not of its data; the public wrappers add the tag size with
// chunk_data(). The caller must already hold whatever lock guards the heap. Null means no free
// chunk was large enough.
static void *__mem_malloc(vrl_mem_info_t *info, uint64_t size)
{
	void *chunk;
	uint64_t csize;

	size = mem_proper_alloc_size(size);

	if (nullptr == (chunk = mem_find_chunk(info, size)))
		return nullptr;

	// Read before the tags are rewritten, since a split replaces the size stored in the chunk.
	csize = chunk_size(chunk);

	// A request for 24 from a 56-byte chunk takes all 56, because 56 < 24 + 40. From a 64-byte
	// chunk it splits and leaves 64 - 24 - 16 = 24 bytes, the smallest legal chunk.
	if (csize < size + MEM_SPLIT_REMAINDER)
	{
		/* the rest would be too small for a chunk: hand out the whole chunk */
		mem_set_used_chunk_size(chunk, csize);
		// The whole chunk is counted as used, including bytes beyond the request, because freeing
		// later subtracts the size found in the tag.
		info->used_size += csize;
		info->free_size -= csize;
	}
	else
	{
		void *new_chunk;
		uint64_t new_chunk_size = csize - size - 2 * MEM_SIZE_FIELD;

		mem_set_used_chunk_size(chunk, size);

		new_chunk = (mem_byte *)chunk + 2 * MEM_SIZE_FIELD + size;
		mem_set_chunk_size(new_chunk, new_chunk_size);
		// No merge is needed here: the chunk was free, so the one behind it is used, and the
		// remainder cannot touch another free chunk.
		mem_link_chunk(info, new_chunk);

		info->used_size += size;
		// Tags between chunks belong to neither counter, so the new pair also leaves the free
		// count. This keeps total_size equal to used_size + free_size + 16 * (chunks - 1).
		info->free_size -= size + 2 * MEM_SIZE_FIELD;
	}

	return chunk;
}

// Returns a block to the free lists after merging it with a free chunk on either side. Neighbours
// are unlinked while their tags are intact, then the merged chunk gets new tags and is linked once
// under its new size.
static void __mem_free(vrl_mem_info_t *info, void *ptr)
{
	void *chunk = data_chunk(ptr), *prev_chunk = nullptr, *next_chunk;
	uint64_t size = chunk_size(chunk);
	int prev_free = 0, next_free = 0;

	info->used_size -= size;
	info->free_size += size;

	/* is the chunk before this one free? its closing tag is right in front of ours */
	if (chunk > info->lo_bound && 0 == (*((uint64_t *)chunk - 1) & MEM_FLG_USED))
	{
		prev_free = 1;
		// A free chunk's tag carries no flag, so the closing tag in front can be used directly as
		// the size to step back over the previous chunk's data and both its tags.
		prev_chunk = (mem_byte *)chunk - 2 * MEM_SIZE_FIELD - *((uint64_t *)chunk - 1);
	}

	// The last chunk of the heap has no neighbour behind it; chunk_after() gives null and the tag
	// is not read.
	if (nullptr != (next_chunk = chunk_after(info, chunk)) && chunk_free(next_chunk))
		next_free = 1;

	if (0 != prev_free && 0 != next_free)
	{
		// Joining three chunks turns the four tags between them into data. Free chunks of 24 and
		// 64 around a freed 40 give one chunk of 24 + 40 + 64 + 32 = 160 bytes.
		info->free_size += 4 * MEM_SIZE_FIELD;

		mem_unlink_chunk(info, prev_chunk);
		mem_unlink_chunk(info, next_chunk);

		size += chunk_size(prev_chunk) + chunk_size(next_chunk) + 4 * MEM_SIZE_FIELD;
		// The merged chunk starts where the previous one did, so its tags and links must be
		// written there and not at the freed block.
		chunk = prev_chunk;
	}
	else if (0 != prev_free)
	{
		info->free_size += 2 * MEM_SIZE_FIELD;

		mem_unlink_chunk(info, prev_chunk);

		size += chunk_size(prev_chunk) + 2 * MEM_SIZE_FIELD;
		chunk = prev_chunk;
	}
	else if (0 != next_free)
	{
		info->free_size += 2 * MEM_SIZE_FIELD;

		mem_unlink_chunk(info, next_chunk);

		size += chunk_size(next_chunk) + 2 * MEM_SIZE_FIELD;
	}

	// Only the outer two tags are written. Tags now inside the merged chunk are plain data that
	// nothing reads as a tag again.
	mem_set_chunk_size(chunk, size);
	mem_link_chunk(info, chunk);
}

// Resizes a block, trying the cheapest way first: grow into a free chunk behind, move to a new
// chunk, or free the block and allocate again from the merged space. Like __mem_malloc() it
// returns a chunk address. On null the old block and its contents are untouched.
static void *__mem_realloc(vrl_mem_info_t *info, void *old, uint64_t size)
{
	void *chunk = data_chunk(old), *next_chunk, *new_chunk;
	uint64_t chunk_size_old = chunk_size(chunk), space;
	int next_free = 0;

	size = mem_proper_alloc_size(size);

	if (nullptr != (next_chunk = chunk_after(info, chunk)) && chunk_free(next_chunk))
		next_free = 1;

	if (0 != next_free)
	{
		uint64_t next_size = chunk_size(next_chunk);

		// The two tags between the chunks count as usable space. Growing 40 bytes to 104 beside a
		// free 64 works, because 40 + 16 + 64 = 120.
		if (size > chunk_size_old && chunk_size_old + 2 * MEM_SIZE_FIELD + next_size >= size)
		{
			/* grow in place into the free neighbour */
			uint64_t combined = chunk_size_old + 2 * MEM_SIZE_FIELD + next_size;

			// Has to come before any tag is written, because growing the chunk overwrites the
			// neighbour's size and links.
			mem_unlink_chunk(info, next_chunk);

			if (combined < size + MEM_SPLIT_REMAINDER)
			{
				mem_set_used_chunk_size(chunk, combined);
				// In the 40 + 64 example used grows by 80 while free drops by 64; the other 16
				// bytes are the former tags, now data.
				info->used_size += combined - chunk_size_old;
				info->free_size -= next_size;
			}
			else
			{
				uint64_t rest = combined - size - 2 * MEM_SIZE_FIELD;

				mem_set_used_chunk_size(chunk, size);

				new_chunk = (mem_byte *)chunk + 2 * MEM_SIZE_FIELD + size;
				mem_set_chunk_size(new_chunk, rest);
				mem_link_chunk(info, new_chunk);

				info->used_size += size - chunk_size_old;
				// The neighbour's old size leaves the free count and the remainder enters it. The
				// number of chunks stays the same, so no tag bytes move between the counters.
				info->free_size = info->free_size - next_size + rest;
			}

			return chunk;
		}

		if (size > chunk_size_old)
		{
			if (nullptr != (new_chunk = __mem_malloc(info, size)))
			{
				// The old block is freed only after the copy, since freeing writes links and tags
				// into it. The new chunk is larger than the old one, so copying all of the old
				// data always fits.
				memcpy(chunk_data(new_chunk), old, chunk_size_old);
				__mem_free(info, old);
				return new_chunk;
			}

			space = chunk_size_old + 2 * MEM_SIZE_FIELD + next_size;
			goto last_resort;
		}

		// A block shrinks only when the new size is a quarter or less of the chunk. A 200-byte
		// chunk asked for 48 is cut, but asked for 56 it is returned unchanged with its spare
		// room.
		if (size <= chunk_size_old / 4)
		{
			/* shrink in place; the freed tail joins the free neighbour */
			uint64_t tail = chunk_size_old - size + next_size;

			// The neighbour is absorbed and replaced by a larger free chunk starting earlier.
			// Shrinking 200 to 48 before a free 64 gives a tail of 216, and 48 + 16 + 216 equals
			// 200 + 16 + 64.
			mem_unlink_chunk(info, next_chunk);
			mem_set_used_chunk_size(chunk, size);

			new_chunk = (mem_byte *)chunk + 2 * MEM_SIZE_FIELD + size;
			mem_set_chunk_size(new_chunk, tail);
			mem_link_chunk(info, new_chunk);

			info->used_size -= chunk_size_old - size;
			info->free_size += chunk_size_old - size;
		}

		return chunk;
	}

	if (size > chunk_size_old)
	{
		if (nullptr != (new_chunk = __mem_malloc(info, size)))
		{
			memcpy(chunk_data(new_chunk), old, chunk_size_old);
			__mem_free(info, old);
			return new_chunk;
		}

		// Without a free chunk behind, only the block's own bytes count at first; a free chunk in
		// front may still add to them.
		space = chunk_size_old;
		goto last_resort;
	}

	// The new size is at least 24, so the chunk is at least 96 bytes and the tail at least 96 - 24
	// - 16 = 56. It is always large enough to be a chunk.
	if (size <= chunk_size_old / 4)
	{
		/* shrink in place; the tail becomes a free chunk of its own */
		uint64_t tail = chunk_size_old - size - 2 * MEM_SIZE_FIELD;

		mem_set_used_chunk_size(chunk, size);

		new_chunk = (mem_byte *)chunk + 2 * MEM_SIZE_FIELD + size;
		mem_set_chunk_size(new_chunk, tail);
		mem_link_chunk(info, new_chunk);

		info->used_size -= chunk_size_old - size;
		// Free gains 16 bytes less than used loses, because cutting the block creates a new pair
		// of tags.
		info->free_size += tail;
	}

	return chunk;
// Reached when no free chunk was large enough and space is still below size. Only a free chunk in
// front can therefore lift space high enough to go on.
last_resort:
	/* the free space around the chunk may be enough once the chunk itself is freed */
	if (chunk > info->lo_bound && 0 == (*((uint64_t *)chunk - 1) & MEM_FLG_USED))
		space += *((uint64_t *)chunk - 1) + 2 * MEM_SIZE_FIELD;

	// Checked before anything is changed, so the caller keeps a valid block when the answer is
	// null.
	if (space < size)
		return nullptr;

	// The contents are parked in process memory because freeing and reallocating write tags and
	// links over the same region, and the new chunk may overlap the old one at a different offset.
	void *tmp = vrl_malloc(nullptr, chunk_size_old);

	memcpy(tmp, old, chunk_size_old);
	__mem_free(info, old);

	// The merged chunk has at least size bytes and is already linked, so this search must succeed.
	// By now the old block is gone, so there is no state to return to if it did not.
	if (nullptr == (new_chunk = __mem_malloc(info, size)))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	memcpy(chunk_data(new_chunk), tmp, chunk_size_old);
	vrl_free(tmp);

	return new_chunk;
}

// Turns the whole range between the bounds into one free chunk. The bucket array, lo_bound and
// total_size must be set first, and every block handed out before becomes invalid.
static void mem_format(vrl_mem_info_t *info)
{
	memset(info->buckets, 0, MEM_BUCKET_COUNT * sizeof(void *));

	mem_set_chunk_size(info->lo_bound, info->total_size);
	mem_link_chunk(info, info->lo_bound);

	info->used_size = 0;
	info->free_size = info->total_size;
}

int vrl_mem_create(vrl_mem_info_t **info, key_t shm_key, int lock_name, uint64_t size, const char *descr,
		const char *param, int allow_oom)
{
	const char *__function_name = "vrl_mem_create";
	int shm_id;
	void *base;

	descr = VRL_NULL2STR(descr);
	param = VRL_NULL2STR(param);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() descr:'%s' param:'%s' size:" VRL_FS_SIZE_T, __function_name, descr,
			param, (unsigned long)size);

	// Both limits are inclusive. This is only a coarse check; the exact overhead for these texts
	// is compared below.
	if (!(VRL_MEM_MIN_SIZE <= size && size <= VRL_MEM_MAX_SIZE))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "requested size " VRL_FS_SIZE_T " not within bounds [" VRL_FS_UI64
				" <= size <= " VRL_FS_UI64 "]", (unsigned long)size, (unsigned long)VRL_MEM_MIN_SIZE,
				(unsigned long)VRL_MEM_MAX_SIZE);
		exit(EXIT_FAILURE);
	}

	/* the bounds alone let through segments too small for the header, the bucket heads,
	 * the two texts and one chunk: refuse them before anything is written */
	size_t overhead = sizeof(vrl_mem_info_t) + 7 + MEM_BUCKET_COUNT * sizeof(void *) + strlen(descr) + 1 +
			strlen(param) + 1 + 7 + 2 * MEM_SIZE_FIELD + MEM_MIN_ALLOC;

	if (size < overhead)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "requested size " VRL_FS_SIZE_T " is too small for %s: at least "
				VRL_FS_SIZE_T " bytes are needed", (unsigned long)size, descr, (unsigned long)overhead);
		exit(EXIT_FAILURE);
	}

	if (-1 == (shm_id = vrl_shmget(shm_key, size)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot allocate shared memory for %s", descr);
		exit(EXIT_FAILURE);
	}

	// The header is placed inside the segment itself, so all processes attached to it work on the
	// same counters and free lists.
	if ((void *)(-1) == (base = shmat(shm_id, nullptr, 0)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot attach shared memory for %s: %s", descr, vrl_strerror(errno));
		exit(EXIT_FAILURE);
	}

	/* the header, the bucket heads and the two texts, each on an 8-byte boundary */
	*info = (vrl_mem_info_t *)align8(base);
	(*info)->shm_id = shm_id;
	(*info)->orig_size = size;

	(*info)->buckets = (void **)align8((mem_byte *)*info + sizeof(vrl_mem_info_t));
	memset((*info)->buckets, 0, MEM_BUCKET_COUNT * sizeof(void *));

	// Both texts are copied into the segment behind the bucket array, so the header does not
	// depend on the caller's strings staying alive.
	char *text = (char *)((*info)->buckets + MEM_BUCKET_COUNT);
	size_t len = strlen(descr) + 1;

	memcpy(text, descr, len);
	(*info)->mem_descr = text;
	text += len;

	len = strlen(param) + 1;
	memcpy(text, param, len);
	(*info)->mem_param = text;
	text += len;

	(*info)->allow_oom = (0 != allow_oom ? 1 : 0);

	if (VRL_NO_MUTEX != lock_name)
	{
		(*info)->use_lock = 1;

		if (SUCCEED != vrl_mutex_create_force(&(*info)->mem_lock, lock_name))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create mutex for %s", descr);
			exit(EXIT_FAILURE);
		}
	}
	else
	{
		(*info)->use_lock = 0;
		(*info)->mem_lock = VRL_MUTEX_NULL;
	}

	(*info)->lo_bound = align8(text);
	(*info)->hi_bound = align8_down((mem_byte *)base + size);

	(*info)->total_size = (uint64_t)((mem_byte *)(*info)->hi_bound - (mem_byte *)(*info)->lo_bound -
			2 * MEM_SIZE_FIELD);

	// Needs the bounds and total_size set just above. With 4000 bytes between the bounds
	// total_size is 3984, and the heap starts as one free chunk of that size.
	mem_format(*info);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "valid user addresses: [%p, %p] total size: " VRL_FS_UI64,
			(void *)((mem_byte *)(*info)->lo_bound + MEM_SIZE_FIELD),
			(void *)((mem_byte *)(*info)->hi_bound - MEM_SIZE_FIELD), (unsigned long)(*info)->total_size);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return SUCCEED;
}

void vrl_mem_destroy(vrl_mem_info_t *info)
{
	// The mutex handle is stored in the segment, so it is destroyed before the segment is removed.
	if (0 != info->use_lock)
		vrl_mutex_destroy(&info->mem_lock);

	if (-1 == vrl_shmrm(info->shm_id))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot remove shared memory for %s: %s", info->mem_descr,
				vrl_strerror(errno));
	}
}

// Being noreturn, these helpers let the wrappers call them without a return path of their own. The
// file and line are those of the caller, passed in by the macros.
[[noreturn]] static void mem_bad_request(const char *file, int line, const char *function, const char *what)
{
	vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] %s(): %s", file, line, function, what);
	exit(EXIT_FAILURE);
}

[[noreturn]] static void mem_bad_size(const char *file, int line, const char *function, size_t size)
{
	vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] %s(): asking for a bad number of bytes (" VRL_FS_SIZE_T
			")", file, line, function, (unsigned long)size);
	exit(EXIT_FAILURE);
}

[[noreturn]] static void mem_out_of_memory(const char *file, int line, const char *function,
		const vrl_mem_info_t *info, size_t size)
{
	vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] %s(): out of memory (requested " VRL_FS_SIZE_T " bytes)",
			file, line, function, (unsigned long)size);
	vorlan_log(VRL_LOG_LEVEL_CRIT, "[file:%s,line:%d] %s(): please increase %s configuration parameter", file,
			line, function, info->mem_param);
	exit(EXIT_FAILURE);
}

void *__vrl_mem_malloc(const char *file, int line, vrl_mem_info_t *info, const void *old, size_t size)
{
	void *chunk;

	// A non-null old pointer would be overwritten by the result and its block lost, so this ends
	// the process even for a heap with allow_oom.
	if (nullptr != old)
		mem_bad_request(file, line, "vrl_mem_malloc", "allocating already allocated memory");

	if (0 == size || VRL_MEM_MAX_SIZE < size)
		mem_bad_size(file, line, "vrl_mem_malloc", size);

	if (0 != info->use_lock)
		vrl_mutex_lock(&info->mem_lock);

	chunk = __mem_malloc(info, size);

	// Released before the result is examined, so a process that exits for lack of memory does not
	// do so holding the heap's mutex.
	if (0 != info->use_lock)
		vrl_mutex_unlock(&info->mem_lock);

	if (nullptr == chunk)
	{
		if (0 != info->allow_oom)
			return nullptr;

		mem_out_of_memory(file, line, "vrl_mem_malloc", info, size);
	}

	return chunk_data(chunk);
}

void *__vrl_mem_realloc(const char *file, int line, vrl_mem_info_t *info, void *old, size_t size)
{
	void *chunk;

	if (0 == size || VRL_MEM_MAX_SIZE < size)
		mem_bad_size(file, line, "vrl_mem_realloc", size);

	if (0 != info->use_lock)
		vrl_mutex_lock(&info->mem_lock);

	// A null old makes this a plain allocation, so containers can grow from nothing through the
	// same function.
	if (nullptr == old)
		chunk = __mem_malloc(info, size);
	else
		chunk = __mem_realloc(info, old, size);

	if (0 != info->use_lock)
		vrl_mutex_unlock(&info->mem_lock);

	if (nullptr == chunk)
	{
		// The old block is still valid here; the caller must keep its pointer and not replace it
		// with the null.
		if (0 != info->allow_oom)
			return nullptr;

		mem_out_of_memory(file, line, "vrl_mem_realloc", info, size);
	}

	return chunk_data(chunk);
}

void __vrl_mem_free(const char *file, int line, vrl_mem_info_t *info, void *ptr)
{
	if (nullptr == ptr)
		mem_bad_request(file, line, "vrl_mem_free", "freeing a NULL pointer");

	if (0 != info->use_lock)
		vrl_mutex_lock(&info->mem_lock);

	__mem_free(info, ptr);

	if (0 != info->use_lock)
		vrl_mutex_unlock(&info->mem_lock);
}

void vrl_mem_clear(vrl_mem_info_t *info)
{
	const char *__function_name = "vrl_mem_clear";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 != info->use_lock)
		vrl_mutex_lock(&info->mem_lock);

	mem_format(info);

	if (0 != info->use_lock)
		vrl_mutex_unlock(&info->mem_lock);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void vrl_mem_dump_stats(vrl_mem_info_t *info)
{
	void *chunk;
	int index;
	uint64_t counter, total, total_free = 0;
	uint64_t min_size = ~(uint64_t)0, max_size = 0;

	if (0 != info->use_lock)
		vrl_mutex_lock(&info->mem_lock);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "=== memory statistics for %s ===", info->mem_descr);

	// Walks each free list under the lock to count chunks and find the extremes. If there is no
	// free chunk at all, min_size stays at all ones and max_size at 0.
	for (index = 0; index < MEM_BUCKET_COUNT; index++)
	{
		counter = 0;
		chunk = info->buckets[index];

		while (nullptr != chunk)
		{
			counter++;
			min_size = (chunk_size(chunk) < min_size ? chunk_size(chunk) : min_size);
			max_size = (chunk_size(chunk) > max_size ? chunk_size(chunk) : max_size);
			chunk = mem_get_next_chunk(chunk);
		}

		if (0 < counter)
		{
			total_free += counter;
			// The label is computed from the index: bucket 3 prints 24 + 24 = 48, and the last
			// prints >= 256.
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "free chunks of size %2s %3d bytes: %8d",
					index == MEM_BUCKET_COUNT - 1 ? ">=" : "", MEM_MIN_ALLOC + 8 * index,
					(int)counter);
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "min chunk size: %10u bytes", (unsigned int)min_size);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "max chunk size: %10u bytes", (unsigned int)max_size);

	// Bytes in neither counter are the tags between chunks, 16 for each boundary. With total 1000,
	// used 400 and free 552, the missing 48 bytes mean 3 boundaries and so 4 chunks.
	total = (info->total_size - info->used_size - info->free_size) / (2 * MEM_SIZE_FIELD) + 1;
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "memory of total size %u bytes fragmented into %d chunks",
			(unsigned int)info->total_size, (int)total);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "of those, %10u bytes are in %8d free chunks", (unsigned int)info->free_size,
			(int)total_free);
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "of those, %10u bytes are in %8d used chunks", (unsigned int)info->used_size,
			(int)(total - total_free));

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "================================");

	// The sum covers overhead only; the data bytes of the chunks are not part of it. Texts of 10
	// and 5 characters with 3 chunks give 15 + 374 + 69 + 32 = 490.
	if (0 != info->use_lock)
		vrl_mutex_unlock(&info->mem_lock);
}

size_t vrl_mem_required_size(int chunks_num, const char *descr, const char *param)
{
	const char *__function_name = "vrl_mem_required_size";
	size_t size;

	descr = VRL_NULL2STR(descr);
	param = VRL_NULL2STR(param);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() size:" VRL_FS_SIZE_T " chunks_num:%d descr:'%s' param:'%s'",
			__function_name, (unsigned long)0, chunks_num, descr, param);

	/* the header, the buckets, the texts and the alignment of each, then per chunk its
	 * tags, its alignment, and the tags of the chunks between */
	size = strlen(descr) + strlen(param) + 374 + 23 * (size_t)chunks_num + 16 * (size_t)(chunks_num - 1);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() size:" VRL_FS_SIZE_T, __function_name, (unsigned long)size);

	return size;
}

// Walks the chunks by address first, then compares the counters, then follows the free lists. The
// order matters: the list walk relies on the set of free chunks the address walk collected. That
// set lives in process memory, so checking does not alter the heap.
int vrl_mem_check(const vrl_mem_info_t *info, char *error, size_t max_error_len)
{
	const mem_byte *lo = (const mem_byte *)info->lo_bound, *hi = (const mem_byte *)info->hi_bound;
	const mem_byte *chunk;
	uint64_t used = 0, free_bytes = 0, chunks = 0, free_chunks = 0, listed = 0;
	int prev_was_free = 0;
	std::unordered_set<const void *> free_set;

	if (info->total_size != (uint64_t)(hi - lo) - 2 * MEM_SIZE_FIELD)
	{
		vrl_snprintf(error, max_error_len, "total size " VRL_FS_UI64 " does not match the bounds",
				(unsigned long)info->total_size);
		return FAIL;
	}

	for (chunk = lo; chunk < hi;)
	{
		uint64_t tag = *(const uint64_t *)chunk, size = tag & ~MEM_FLG_USED;
		long offset = (long)(chunk - lo);

		// The size is tested before it is used to find the closing tag or the next chunk; a zero
		// or misaligned size would otherwise derail the walk.
		if (0 != size % MEM_ALIGN || MEM_MIN_ALLOC > size)
		{
			vrl_snprintf(error, max_error_len, "chunk at offset %ld has a bad size " VRL_FS_UI64, offset,
					(unsigned long)size);
			return FAIL;
		}

		// Compares with the bytes left instead of forming an end address, so a huge corrupt size
		// cannot overflow the pointer.
		if ((uint64_t)(hi - chunk) < size + 2 * MEM_SIZE_FIELD)
		{
			vrl_snprintf(error, max_error_len, "chunk at offset %ld of size " VRL_FS_UI64
					" runs past the end of the heap", offset, (unsigned long)size);
			return FAIL;
		}

		if (tag != *(const uint64_t *)(chunk + MEM_SIZE_FIELD + size))
		{
			vrl_snprintf(error, max_error_len, "chunk at offset %ld has different tags", offset);
			return FAIL;
		}

		if (0 == (tag & MEM_FLG_USED))
		{
			// Freeing merges neighbours, so two free chunks in a row mean a merge was missed.
			if (0 != prev_was_free)
			{
				vrl_snprintf(error, max_error_len, "free chunk at offset %ld follows a free chunk",
						offset);
				return FAIL;
			}

			free_bytes += size;
			free_chunks++;
			free_set.insert(chunk);
			prev_was_free = 1;
		}
		else
		{
			used += size;
			prev_was_free = 0;
		}

		chunks++;
		chunk += size + 2 * MEM_SIZE_FIELD;
	}

	if (chunk != hi)
	{
		vrl_snprintf(error, max_error_len, "chunks do not end at the end of the heap");
		return FAIL;
	}

	if (used != info->used_size || free_bytes != info->free_size)
	{
		vrl_snprintf(error, max_error_len, "counted used " VRL_FS_UI64 " free " VRL_FS_UI64 ", header says used "
				VRL_FS_UI64 " free " VRL_FS_UI64, (unsigned long)used, (unsigned long)free_bytes,
				(unsigned long)info->used_size, (unsigned long)info->free_size);
		return FAIL;
	}

	// Each boundary between two chunks costs one closing and one opening tag; the outermost two
	// tags are already left out of total_size.
	if (info->total_size != used + free_bytes + 2 * MEM_SIZE_FIELD * (chunks - 1))
	{
		vrl_snprintf(error, max_error_len, "total size does not add up over " VRL_FS_UI64 " chunks",
				(unsigned long)chunks);
		return FAIL;
	}

	for (int index = 0; index < MEM_BUCKET_COUNT; index++)
	{
		const void *prev = nullptr;

		for (void *c = info->buckets[index]; nullptr != c; c = mem_get_next_chunk(c))
		{
			// Erasing does two jobs: it fails for an address that is no free chunk and also for
			// one met before, so a list that loops back on itself ends here and does not run
			// forever.
			if (0 == free_set.erase(c))
			{
				vrl_snprintf(error, max_error_len, "bucket %d lists %p, which is not a free chunk "
						"(or is listed twice)", index, c);
				return FAIL;
			}

			if (mem_bucket_by_size(chunk_size(c)) != index)
			{
				vrl_snprintf(error, max_error_len, "free chunk of size " VRL_FS_UI64 " in bucket %d",
						(unsigned long)chunk_size(c), index);
				return FAIL;
			}

			// For the head of a list the expected back link is null, which is what prev starts as.
			if (mem_get_prev_chunk(c) != prev)
			{
				vrl_snprintf(error, max_error_len, "bad back link in bucket %d", index);
				return FAIL;
			}

			prev = c;
			listed++;
		}
	}

	// Whatever was not erased is free by its tags but unreachable by the allocator, so its space
	// could not be handed out.
	if (listed != free_chunks)
	{
		vrl_snprintf(error, max_error_len, VRL_FS_UI64 " free chunks are in no bucket",
				(unsigned long)(free_chunks - listed));
		return FAIL;
	}

	return SUCCEED;
}
