#include "base/uninit_vector.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

#include "base/huge_pages.h"

namespace lum {

namespace {

// Whole 2 MiB spans only: a large buffer sits in huge pages, and handing back part of one would
// split it for a few kilobytes.
constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;

constexpr std::size_t kMappedMin = std::size_t{1} << 20;

std::size_t mapped_span(std::size_t bytes) { return (bytes + kSpan - 1) & ~(kSpan - 1); }

}  // namespace

void* allocate_buffer_bytes(std::size_t bytes) {
    if (bytes < kMappedMin) return ::operator new(bytes);
    const std::size_t want = mapped_span(bytes);
    // Mapped a span larger, then cut to 2 MiB boundaries at both ends.
    void* p = ::mmap(nullptr, want + kSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (at + kSpan - 1) & ~(kSpan - 1);
    if (aligned > at) ::munmap(p, aligned - at);
    const std::uintptr_t end = aligned + want, tail = at + want + kSpan - end;
    if (tail > 0) ::munmap(reinterpret_cast<void*>(end), tail);
    advise_huge_pages(reinterpret_cast<void*>(aligned), want);
    return reinterpret_cast<void*>(aligned);
}

void free_buffer_bytes(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kMappedMin) ::operator delete(p);
    else ::munmap(p, mapped_span(bytes));
}

void release_pages(void* data, std::size_t bytes) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kSpan - 1) & ~(kSpan - 1);
    const std::uintptr_t end = (start + bytes) & ~(kSpan - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void FrontRelease::operator()(std::uint64_t offset) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t end = (start + static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_))) & ~(kSpan - 1);
    // The span that `offset` falls inside stays until a later call passes its end.
    if (end <= start + done_) return;
    release_pages(data_ + done_, end - start - done_);
    done_ = end - start;
}

}  // namespace lum
