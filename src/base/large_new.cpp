// The program's operator new and delete: large requests are served by the huge-page pool
// (base/huge_pages.h), the rest by the C heap. Every program linked with the core library takes
// this file (the library asks the linker for lum_large_new_anchor); the definitions are weak, so
// that a benchmark that counts allocations can put its own in front.
#include <cstddef>
#include <new>

#include "base/huge_pages.h"

extern "C" {
[[gnu::used]] int lum_large_new_anchor = 0;
}

// As in the C++ library, every other form goes through these two, so that whoever replaces them
// replaces all (the sanitizer's runtime would otherwise pair its own nothrow new with this delete).
[[gnu::weak]] void* operator new(std::size_t bytes) { return lum::allocate_bytes(bytes); }
[[gnu::weak]] void operator delete(void* p) noexcept { lum::free_bytes(p); }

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
