#pragma once
// Large lists written once: asked for in huge pages where the system gives them on request, so
// that first touching them costs a fault per 2 MiB instead of one per 4 KiB (dear on a virtual
// machine), and random access into them misses the address cache far less.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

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
