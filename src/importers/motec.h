#pragma once
// MoTeC .ld logs: a header, a chain of channel records, and each channel's samples at its own
// rate with a fixed-point conversion. Inconsistent structure is refused with the offending offset.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"
#include "model/data.h"

namespace lum {

Result<Dataset> read_motec_ld(const std::filesystem::path& path);

// What the first 16 bytes of a file of `file_size` bytes tell: its marker and the pointers to its
// records and data, checked as the reader checks them before anything else.
inline constexpr std::uint64_t kMotecHeadBytes = 16;
Status check_motec_header(Bytes head, std::uint64_t file_size);

// The same reader over a file image already in memory; `source` fills the recording's source.
Result<Dataset> parse_motec_ld(Bytes file, std::string source);

// Each byte is one Latin-1 character; the result is its UTF-8 text.
std::string latin1_to_string(Bytes bytes);

// i × step for i = 0 … count − 1.
std::vector<double> motec_time_axis(double step, std::uint64_t count);

}  // namespace lum
