// The program's allocator, as the build chose it (LUMORANT_ALLOCATOR):
// - pool: operator new and delete serve large requests from the huge-page pool
//   (base/huge_pages.h), the rest from the C heap;
// - jemalloc, mimalloc: the library replaces malloc for the whole process; here are its settings;
// - the sanitized builds replace nothing, so that the sanitizers' own operator new and delete
//   see every block (a block of the pool would hide a leak, a double delete or a mismatched pair).
// Every program linked with the core library takes this file (the library asks the linker for
// lum_large_new_anchor); the definitions of the pool's operator new are weak, so that a benchmark
// that counts allocations can put its own in front.
#include <cstddef>
#include <new>

#include "base/huge_pages.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUM_SANITIZED_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUM_SANITIZED_NEW 1
#endif
#endif

#if defined(LUMORANT_ALLOCATOR_MIMALLOC)
#include <mimalloc.h>
#endif

extern "C" {
[[gnu::used]] int lum_large_new_anchor = 0;
}

#if defined(LUMORANT_ALLOCATOR_JEMALLOC)
// Large blocks in huge pages (the system gives them only on request), freed pages handed back
// after two seconds unused by jemalloc's own thread, and requests of any size in the arenas that
// keep them for reuse (the dedicated arena of the largest ones would give each back at once).
extern "C" {
[[gnu::used]] const char* malloc_conf =
    "thp:always,metadata_thp:always,background_thread:true,dirty_decay_ms:2000,muzzy_decay_ms:0,"
    "oversize_threshold:0";
}
#elif defined(LUMORANT_ALLOCATOR_MIMALLOC)
namespace {
// Before the first allocation of the program's own code: huge pages for its segments, and free
// pages handed back after two seconds unused.
[[gnu::constructor(101)]] void set_mimalloc_options() {
    mi_option_enable(mi_option_large_os_pages);
    mi_option_set(mi_option_decommit_delay, 2000);
    mi_option_set(mi_option_segment_decommit_delay, 2000);
}
}  // namespace
#elif defined(LUMORANT_ALLOCATOR_POOL) && !defined(LUM_SANITIZED_NEW)

// As in the C++ library, every other form goes through these, so that whoever replaces them
// replaces all.
[[gnu::weak]] void* operator new(std::size_t bytes) { return lum::allocate_bytes(bytes); }
[[gnu::weak]] void operator delete(void* p) noexcept { lum::free_bytes(p); }
[[gnu::weak]] void* operator new(std::size_t bytes, std::align_val_t align) {
    return lum::allocate_aligned_bytes(bytes, static_cast<std::size_t>(align));
}
[[gnu::weak]] void operator delete(void* p, std::align_val_t) noexcept { lum::free_bytes(p); }

[[gnu::weak]] void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
[[gnu::weak]] void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(bytes);
    } catch (...) {
        return nullptr;
    }
}
[[gnu::weak]] void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(bytes);
    } catch (...) {
        return nullptr;
    }
}
[[gnu::weak]] void operator delete[](void* p) noexcept { ::operator delete(p); }
[[gnu::weak]] void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::weak]] void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::weak]] void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
[[gnu::weak]] void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

[[gnu::weak]] void* operator new[](std::size_t bytes, std::align_val_t align) { return ::operator new(bytes, align); }
[[gnu::weak]] void* operator new(std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(bytes, align);
    } catch (...) {
        return nullptr;
    }
}
[[gnu::weak]] void* operator new[](std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(bytes, align);
    } catch (...) {
        return nullptr;
    }
}
[[gnu::weak]] void operator delete[](void* p, std::align_val_t align) noexcept { ::operator delete(p, align); }
[[gnu::weak]] void operator delete(void* p, std::size_t, std::align_val_t align) noexcept {
    ::operator delete(p, align);
}
[[gnu::weak]] void operator delete[](void* p, std::size_t, std::align_val_t align) noexcept {
    ::operator delete(p, align);
}
[[gnu::weak]] void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
    ::operator delete(p, align);
}
[[gnu::weak]] void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
    ::operator delete(p, align);
}

#endif
