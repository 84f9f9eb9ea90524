#pragma once
// Whole-file reads and atomic replacement of files.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lum {

// The whole file; the error is the system's description of the failure.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);
Result<std::string> read_file_text(const std::filesystem::path& path);

// Why a bounded read refused a file.
enum class FileRefusal { None, Missing, NotRegular, TooLarge, Unreadable };

// The whole file when it is a regular file of at most `max_bytes`. It is opened without
// blocking and checked through its open descriptor, so a FIFO or a device is refused at once and
// never read; `out` is left empty on refusal.
FileRefusal read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out);
FileRefusal read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::string& out);

// Writes to a fresh file in the same directory, flushes it and renames it over `path`, so a
// failed write leaves the old file as it was. The error is the system's description.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace lum
