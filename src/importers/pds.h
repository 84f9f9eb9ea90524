#pragma once
// Cosworth Pi PDS recordings: a directory locating the channel name table and the master data
// index, XML channel records carrying calibrations, and blocks of raw samples. Each channel keeps
// its own sample times at its native rate.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"
#include "model/data.h"

namespace lum {

enum class PdsSampleType : std::uint8_t { Byte = 0, Int16 = 1, UInt16 = 2, Int32 = 3, UInt32 = 4, Single = 5 };

struct PdsNameRecord {
    std::string name;
    std::string unit;
    std::optional<PdsSampleType> type;
};

// The name table as read. Records past the end of the file are all empty and are not stored:
// `count` is the table's declared length, `records` the leading ones that reach into the file.
struct PdsNameList {
    std::vector<PdsNameRecord> records;
    std::uint64_t count = 0;

    bool contains(std::uint64_t channel) const { return channel < count; }
    // The record of a channel within the list (an empty one past the stored records).
    const PdsNameRecord& at(std::uint64_t channel) const;
};

struct PdsRecordCal {
    double scale = 1.0;
    double offset = 0.0;
    PdsSampleType type = PdsSampleType::UInt16;
};

struct PdsBlock {
    std::uint64_t start = 0;   // ticks of 100 ns
    std::uint32_t period = 0;  // ticks of 100 ns
    std::uint32_t count = 0;
    std::uint32_t data_offset = 0;
};

struct PdsTable {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};

using PdsCalibrationMap = std::unordered_map<std::string, PdsRecordCal>;
using PdsBlockMap = std::unordered_map<std::uint32_t, std::vector<PdsBlock>>;

Result<Dataset> read_pds(const std::filesystem::path& path);
// The same reader over bytes already in memory; `source` fills the recording's source. When the
// read owns the file's buffer (`owned`, the same bytes), the pages of its samples go back to the
// system once every block lying in them is read, so the channels' arrays reuse them.
Result<Dataset> read_pds_bytes(Bytes file, std::string source, std::span<std::uint8_t> owned = {});

std::optional<double> pds_start_time(Bytes file);
std::string utf16_field_to_string(Bytes field);
std::optional<PdsTable> find_pds_table(Bytes file, std::uint32_t kind, std::uint32_t subtype);
PdsNameList read_pds_names(Bytes file, PdsTable table);
// `spans`, when given, receives the byte range of every record read.
PdsCalibrationMap read_pds_calibrations(Bytes file,
                                        std::vector<std::pair<std::uint64_t, std::uint64_t>>* spans = nullptr);
std::uint32_t pds_sample_size(std::uint32_t channel, const PdsNameList& names,
                              const PdsCalibrationMap& cals);
void repair_block_offsets(PdsBlockMap& blocks, const PdsNameList& names,
                          const PdsCalibrationMap& cals);

}  // namespace lum
