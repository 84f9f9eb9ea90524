#pragma once
// Decompression of one gzip member held in memory.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace lum {

// The first member's bytes; whatever follows it is ignored. The output is bounded by what
// DEFLATE can expand the input to (1032:1) and by 1 GiB, so a crafted archive cannot exhaust memory.
Result<std::vector<std::uint8_t>> gunzip_bytes(std::span<const std::uint8_t> gz);

// The same with an explicit bound on the output.
Result<std::vector<std::uint8_t>> gunzip_bytes_bounded(std::span<const std::uint8_t> gz, std::uint64_t max_output);

// The bound above for an input of that many bytes.
std::uint64_t gunzip_output_limit(std::uint64_t input_size);

}  // namespace lum
