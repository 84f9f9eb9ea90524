#pragma once
// Vectors whose growth leaves the new elements unwritten, for arrays that are written whole right
// after they are sized (a file read into them, a parse that sets every cell): filling them first
// is a pass over memory whose every byte is overwritten at once. Whoever grows one writes each new
// element before anything reads it, or shrinks the vector back to what was written.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/huge_pages.h"

namespace lum {

// std::allocator, except that a value-initialisation (what resize asks for) default-initialises:
// nothing is written for trivial types. Every other construction is as usual.
template <class T>
class DefaultInitAllocator : public std::allocator<T> {
public:
    using value_type = T;
    DefaultInitAllocator() noexcept = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const DefaultInitAllocator<T>&, const DefaultInitAllocator<U>&) noexcept {
    return true;
}

template <class T>
using UninitVector = std::vector<T, DefaultInitAllocator<T>>;

// Memory of its own for a large buffer (a megabyte or more): mapped apart from the heap and the
// program's pool of kept blocks, 2 MiB aligned and in huge pages where the system gives them, and
// unmapped when freed, so that the pages a reader hands back while it decodes stay gone and the
// buffer is not kept resident for reuse after it. Smaller ones come from operator new.
void* allocate_buffer_bytes(std::size_t bytes);
void free_buffer_bytes(void* p, std::size_t bytes) noexcept;

template <class T>
class BufferAllocator : public DefaultInitAllocator<T> {
public:
    using value_type = T;
    BufferAllocator() noexcept = default;
    template <class U>
    BufferAllocator(const BufferAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = BufferAllocator<U>;
    };

    T* allocate(std::size_t n) { return static_cast<T*>(allocate_buffer_bytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { free_buffer_bytes(p, n * sizeof(T)); }
};

template <class T, class U>
bool operator==(const BufferAllocator<T>&, const BufferAllocator<U>&) noexcept {
    return true;
}

// The bytes of a whole file or stream.
class ByteBuffer : public std::vector<std::uint8_t, BufferAllocator<std::uint8_t>> {
    using Base = std::vector<std::uint8_t, BufferAllocator<std::uint8_t>>;

public:
    using Base::Base;
    ByteBuffer() = default;
    // A copy of bytes that a caller holds in a plain vector.
    ByteBuffer(const std::vector<std::uint8_t>& bytes) : Base(bytes.begin(), bytes.end()) {}
};

namespace detail {

// fn(i) for i in a range of indices, as a random-access iterator, so that a vector of any
// allocator is built straight from the values.
template <class Fn>
struct GeneratedIter {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::remove_cvref_t<std::invoke_result_t<const Fn&, std::size_t>>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = value_type;

    const Fn* fn = nullptr;
    std::size_t i = 0;

    value_type operator*() const { return (*fn)(i); }
    value_type operator[](difference_type d) const { return (*fn)(i + static_cast<std::size_t>(d)); }
    GeneratedIter& operator++() {
        ++i;
        return *this;
    }
    GeneratedIter operator++(int) {
        GeneratedIter t = *this;
        ++i;
        return t;
    }
    GeneratedIter& operator--() {
        --i;
        return *this;
    }
    GeneratedIter operator--(int) {
        GeneratedIter t = *this;
        --i;
        return t;
    }
    GeneratedIter& operator+=(difference_type d) {
        i += static_cast<std::size_t>(d);
        return *this;
    }
    GeneratedIter& operator-=(difference_type d) {
        i -= static_cast<std::size_t>(d);
        return *this;
    }
    friend GeneratedIter operator+(GeneratedIter a, difference_type d) { return a += d; }
    friend GeneratedIter operator+(difference_type d, GeneratedIter a) { return a += d; }
    friend GeneratedIter operator-(GeneratedIter a, difference_type d) { return a -= d; }
    friend difference_type operator-(const GeneratedIter& a, const GeneratedIter& b) {
        return static_cast<difference_type>(a.i) - static_cast<difference_type>(b.i);
    }
    friend bool operator==(const GeneratedIter& a, const GeneratedIter& b) { return a.i == b.i; }
    friend auto operator<=>(const GeneratedIter& a, const GeneratedIter& b) { return a.i <=> b.i; }
};

}  // namespace detail

// Appends fn(0), fn(1), …, fn(n − 1) to `v`: each new element is written once, with its value,
// and never filled before (a std::vector of the standard allocator included).
// A large run into room already reserved has its pages made present in one call first: written
// at once anyway, they would otherwise cost a fault each.
template <class Vec, class Fn>
void append_generated(Vec& v, std::size_t n, const Fn& fn) {
    using T = typename Vec::value_type;
    if (n >= kLargeBlockMin / sizeof(T) && v.capacity() - v.size() >= n) populate_for_write(v.data() + v.size(), n * sizeof(T));
    v.insert(v.end(), detail::GeneratedIter<Fn>{&fn, 0}, detail::GeneratedIter<Fn>{&fn, n});
}

// Hands the whole pages inside [data, data + bytes) back to the system while the buffer lives on:
// for a large buffer whose parts are done with one after another. The pages read as zeros
// afterwards; their old contents are gone.
void release_pages(void* data, std::size_t bytes) noexcept;

// Hands a buffer's pages back front to back as a reader moves on through it: called with an
// offset below which no byte is read again.
class FrontRelease {
public:
    FrontRelease(void* data, std::size_t bytes) noexcept : data_(static_cast<std::uint8_t*>(data)), bytes_(bytes) {}
    void operator()(std::uint64_t offset) noexcept;

private:
    std::uint8_t* data_;
    std::size_t bytes_;
    std::size_t done_ = 0;
};

}  // namespace lum
