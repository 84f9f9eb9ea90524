#pragma once
// Sample arrays that a reader writes whole as it makes them: built through the vector's range
// constructor from an index generator, so each entry is written once, with no zero fill first
// and no capacity test per entry (which also keeps the loop open to vectorising).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/byte_cursor.h"

namespace lum {

namespace detail {

// Yields gen(0), gen(1), ...: just enough of a random-access iterator for the range constructor.
template <class Gen>
class GeneratedSamples {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double*;
    using reference = double;

    GeneratedSamples(const Gen* gen, std::size_t i) : gen_(gen), i_(i) {}
    double operator*() const { return (*gen_)(i_); }
    GeneratedSamples& operator++() {
        ++i_;
        return *this;
    }
    GeneratedSamples operator++(int) {
        GeneratedSamples old = *this;
        ++i_;
        return old;
    }
    GeneratedSamples& operator+=(difference_type d) {
        i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + d);
        return *this;
    }
    friend GeneratedSamples operator+(GeneratedSamples a, difference_type d) { return a += d; }
    friend difference_type operator-(const GeneratedSamples& a, const GeneratedSamples& b) {
        return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const GeneratedSamples& a, const GeneratedSamples& b) { return a.i_ == b.i_; }
    friend bool operator!=(const GeneratedSamples& a, const GeneratedSamples& b) { return a.i_ != b.i_; }

private:
    const Gen* gen_;
    std::size_t i_;
};

}  // namespace detail

// A little-endian number of a sample array: one plain load where the machine is little-endian,
// which also vectorises where the byte-by-byte form does not.
template <class T>
T sample_le(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return detail::load_le<T>(p);
    }
}

// {gen(0), ..., gen(n - 1)}; gen takes an index and gives the sample.
template <class Gen>
std::vector<double> generated_samples(std::size_t n, const Gen& gen) {
    return std::vector<double>(detail::GeneratedSamples<Gen>(&gen, 0), detail::GeneratedSamples<Gen>(&gen, n));
}

}  // namespace lum
