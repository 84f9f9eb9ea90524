#pragma once
// Positioned reads of an open file, for the readers that take a large file a piece at a time
// instead of holding it whole.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace lum {

// Reads up to dst.size() bytes at `offset`, fewer only where the file ends: the count read, or the
// system's description of the failure.
Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> dst);

}  // namespace lum
