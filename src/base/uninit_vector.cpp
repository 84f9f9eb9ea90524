#include "base/uninit_vector.h"

#include <sys/mman.h>

namespace lum {

void release_pages(void* data, std::size_t bytes) noexcept {
    // Whole 2 MiB spans only: a large buffer sits in huge pages, and handing back part of one
    // would split it for a few kilobytes.
    constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kSpan - 1) & ~(kSpan - 1);
    const std::uintptr_t end = (start + bytes) & ~(kSpan - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace lum
