#pragma once
// The program's own save format: a small header, zlib-compressed JSON metadata, then one
// zlib-compressed blob per channel (and one for an explicit shared time axis).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"
#include "model/data.h"
#include "persistence/settings_types.h"

namespace lum {

// What a cvx file stores beside the recording.
struct CvxExtras {
    std::optional<LapConfig> laps;
    std::vector<AliasConfig> aliases;
};

struct CvxContents {
    Dataset dataset;
    CvxExtras extras;
};

inline constexpr std::uint32_t kCvxVersion = 1;
inline constexpr unsigned kAppBuild = 144;

// The whole file in memory. `workers` 0 compresses on every processor.
// Both write the blobs a few at a time from the recording's own arrays: a save holds one group of
// compressed blobs beside the recording, never a copy of it. Running out of memory is the save's
// own message (cvx_not_saved_no_memory).
Result<std::vector<std::uint8_t>> encode_cvx(const Dataset& dataset, const LapConfig& laps,
                                             const std::vector<AliasConfig>& aliases, unsigned workers = 0);

// Saves through a temporary file renamed over `path`, so a failed save leaves the old file.
Status write_cvx(const std::filesystem::path& path, const Dataset& dataset, const LapConfig& laps,
                 const std::vector<AliasConfig>& aliases, unsigned workers = 0);

// Called with a blob's index once it is packed, when set: tests throw there.
inline void (*g_cvx_blob_packed)(std::size_t blob) = nullptr;

// `source` becomes the recording's source text.
Result<CvxContents> read_cvx_bytes(Bytes file, std::string source);
Result<CvxContents> read_cvx(const std::filesystem::path& path);

// The inflated bytes of the blob record at `pos`; `pos` moves past the record.
Result<std::vector<std::uint8_t>> read_blob(Bytes file, std::uint64_t& pos);

std::string cvx_meta_error(std::string_view description);
// "CVX not saved: not enough memory", in the current language.
std::string cvx_not_saved_no_memory();
std::string cvx_truncated_error();

}  // namespace lum
