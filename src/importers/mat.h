#pragma once
// Pi Toolbox exports: MATLAB level 5 files (little-endian) in which every channel is one numeric
// matrix holding a time column and a value column. Unusable elements are skipped, each with a
// warning.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"
#include "model/data.h"

namespace lum {

struct MatVariable {
    std::string name;  // never empty
    std::vector<double> time;
    std::vector<double> values;  // as long as `time`
};

// What the 128-byte header of a MAT file tells: a level 5 little-endian file, or the reader's
// message for another.
inline constexpr std::uint64_t kMatHeaderBytes = 128;
Status check_mat_header(Bytes head);

// The usable matrices of a whole file, in file order; what was skipped is told in `warnings`.
// An element that would take the reading past `budget` (0: read_memory_budget) is skipped with a
// warning. Compressed elements are inflated on up to `workers` threads (0: a few, by the
// processors), with the same outcome whatever their number; `done_below(offset)` is told when no
// byte below `offset` is read again.
Result<std::vector<MatVariable>> parse_mat_v5(Bytes file, std::vector<std::string>* warnings = nullptr,
                                              std::uint64_t budget = 0, unsigned workers = 0,
                                              const std::function<void(std::uint64_t)>& done_below = {});

// The data of one matrix element (after its tag); nothing when it does not fit the rules, or
// when it has more than `most_rows` rows (then `too_many` is set).
std::optional<MatVariable> parse_mat_element(Bytes data, std::uint64_t most_rows = UINT64_MAX,
                                             bool* too_many = nullptr);

// Puts every variable on one time origin and keeps the samples whose times increase.
// `warnings` (those of the parse) start the recording's warnings.
Result<Dataset> dataset_from_mat(const std::filesystem::path& path, std::vector<MatVariable> variables,
                                 std::vector<std::string> warnings = {});

// Most bytes one compressed element of a file of `file_size` bytes may inflate to.
std::uint64_t mat_inflate_limit(std::uint64_t file_size);

}  // namespace lum
