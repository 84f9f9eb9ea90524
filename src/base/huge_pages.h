#pragma once
// Large lists written once: asked for in huge pages where the system gives them on request, so
// that first touching them costs a fault per 2 MiB instead of one per 4 KiB (dear on a virtual
// machine), and random access into them misses the address cache far less.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

// Builds whose sanitizer brings its own operator new, which base/large_new.cpp then leaves alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUM_SANITIZED_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUM_SANITIZED_NEW 1
#endif
#endif

namespace lum {

inline void advise_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Makes the pages of a range present and writable in one call instead of one fault each
// (MADV_POPULATE_WRITE, Linux 5.14); a no-op where the system lacks it. The contents stay.
inline void populate_for_write(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (bytes == 0) return;
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Large blocks, kept apart from the C heap: each is mapped 2 MiB aligned and advised as above (all
// but a last huge page that the first request would barely begin), and a freed one is kept, up to
// a bound, for the next request of its size class, so that filling a large array again costs no
// fresh pages at all; kept blocks unused for a while go back to the system. Outside the sanitized
// builds the program's operator new takes every request of kLargeBlockMin bytes or more from
// here, so std::vector and std::string need no allocator of their own.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kLargeBlockMin = std::size_t{1} << 20;

// The size of the block that serves a request of `bytes`: whole huge pages, then steps of a
// quarter of the power of two below, so that a class wastes at most a quarter of its size.
std::size_t large_block_class(std::size_t bytes);

// A block of large_block_class(bytes), 2 MiB aligned; nullptr when the system has no room.
void* acquire_large_block(std::size_t bytes);

// Takes back a block of acquire_large_block and keeps it for reuse; false (and nothing done)
// when p is not such a block.
bool release_large_block(void* p);

// What the pool holds: blocks in use, and freed blocks kept for reuse with their bytes.
struct LargeBlockStats {
    std::size_t in_use = 0;
    std::size_t kept = 0;
    std::size_t kept_bytes = 0;
};
LargeBlockStats large_block_stats();

// Gives the kept blocks back to the system.
void drop_kept_large_blocks();

// A kept block unused this long is given back by a thread of the pool (2 s unless set), so that
// the arrays of a closed recording do not stay resident.
void set_kept_block_lifetime(std::chrono::milliseconds lifetime);

// Gives back at once what the allocator keeps for reuse: kept blocks and the free pages of the
// heap. For when a recording is replaced, whose arrays will not be asked for again.
void release_unused_memory();

// The program's allocation: a large block from above when `bytes` reaches kLargeBlockMin, else
// the C heap. Throws std::bad_alloc when neither has room; free_bytes takes back either. The
// aligned form serves alignments up to kHugePage from the pool too.
void* allocate_bytes(std::size_t bytes);
// Whether operator new goes through allocate_bytes in this build (not under the sanitizers).
bool pool_serves_operator_new();
void* allocate_aligned_bytes(std::size_t bytes, std::size_t alignment);
void free_bytes(void* p) noexcept;

// Room for n entries in memory advised as above before it is first touched.
template <class T>
void reserve_in_huge_pages(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// n copies of `value` (value-initialised by default) in such memory.
template <class T>
void assign_in_huge_pages(std::vector<T>& v, std::size_t n, const T& value = T{}) {
    reserve_in_huge_pages(v, n);
    v.assign(n, value);
}

// Room for n entries, advised as above and already present: for lists that are written whole
// right away, where faulting in a few megabytes a page at a time would cost more than the writing.
template <class T>
void reserve_populated(std::vector<T>& v, std::size_t n) {
    reserve_in_huge_pages(v, n);
    populate_for_write(v.data(), n * sizeof(T));
}

}  // namespace lum
