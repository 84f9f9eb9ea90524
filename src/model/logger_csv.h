#pragma once
// Corvex logger CSV captures: a time-stamp column, then one column per channel on one shared axis.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/data.h"

namespace lum {

// How the reading is cut up. Every setting gives the same recording and the same message;
// tests and the fuzzer shrink them to reach block edges and the parallel path on small inputs.
struct CsvReadTuning {
    unsigned threads = 0;                   // 0: one per core, at most 8
    std::size_t block_bytes = 8u << 20;     // read this much of the file at a time
    std::size_t min_piece_bytes = 1u << 20; // below this a block is parsed on one thread
    // What the samples may take (8 bytes a row for the stamp and the time, 8 per channel): a file
    // with more rows is refused at the first that does not fit. 0: read_memory_budget of the
    // file's size, at most the memory there is.
    std::uint64_t memory_budget = 0;
};

Result<Dataset> read_logger_csv(const std::filesystem::path& path, const CsvReadTuning& tuning = {});

// The same reading over bytes already in memory; `source` becomes the recording's source.
Result<Dataset> parse_logger_csv(std::string_view bytes, std::string source, const CsvReadTuning& tuning = {});

// A "%Y-%m-%d %H:%M:%S%.f" stamp (already trimmed) as microseconds since 1970-01-01 UTC,
// the fraction truncated to microseconds.
std::optional<std::int64_t> parse_logger_stamp(std::string_view text);

// A channel cell (already trimmed): decimal number, inf, infinity or nan; NaN when it does not read.
double parse_logger_number(std::string_view text);

}  // namespace lum
