// The program's operator new and delete: large requests are served by the huge-page pool
// (base/huge_pages.h), the rest by the C heap. Every program linked with the core library takes
// this file (the library asks the linker for lum_large_new_anchor); the definitions are weak, so
// that a benchmark that counts allocations can put its own in front. The sanitized builds replace
// nothing: the sanitizers' own operator new and delete must see every block, where one of the
// pool would hide a leak, a double delete or a mismatched pair.
#include <cstddef>
#include <new>

#include "base/huge_pages.h"

extern "C" {
[[gnu::used]] int lum_large_new_anchor = 0;
}

#ifndef LUM_SANITIZED_NEW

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
