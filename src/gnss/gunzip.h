#pragma once
// Decompression of a gzip file held in memory: every member in turn (RFC 1952).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace lum {

// The bytes of all members, one after another. Bytes after a member that do not begin another
// are refused, not dropped. The output is bounded by what DEFLATE can expand the input to
// (1032:1) and by the one-stream ceiling, so a crafted file cannot exhaust memory.
Result<std::vector<std::uint8_t>> gunzip_bytes(std::span<const std::uint8_t> gz);

// The same with an explicit bound on the output.
Result<std::vector<std::uint8_t>> gunzip_bytes_bounded(std::span<const std::uint8_t> gz, std::uint64_t max_output);

// The members' bytes as text, each invalid UTF-8 sequence replaced by U+FFFD (utf8_lossy), built
// as they inflate so that the output is held once. The text is bounded like the bytes.
Result<std::string> gunzip_text(std::span<const std::uint8_t> gz);

// The bound above for an input of that many bytes.
std::uint64_t gunzip_output_limit(std::uint64_t input_size);

}  // namespace lum
