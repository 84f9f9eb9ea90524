#pragma once
// Sample arrays that a reader writes whole as it makes them: built through the vector's range
// constructor from an index generator, so each entry is written once, with no zero fill first
// and no capacity test per entry (which also keeps the loop open to vectorising).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_cursor.h"
#include "base/uninit_vector.h"

namespace lum {

// {gen(0), ..., gen(n - 1)}; gen takes an index and gives the sample.
template <class Gen>
std::vector<double> generated_samples(std::size_t n, const Gen& gen) {
    return std::vector<double>(detail::GeneratedIter<Gen>{&gen, 0}, detail::GeneratedIter<Gen>{&gen, n});
}

}  // namespace lum
