#pragma once
// Builds small PDS files in memory for tests: the header with its start time, the directory,
// the channel name table (UTF-16 names), the master data index, XML channel records and
// sample blocks. Layout: header and directory, name table, index, XML records, sample data.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lum::test {

class PdsWriter {
public:
    // year, month, day of week, day, hour, minute, second, milliseconds
    PdsWriter& start_time(std::array<std::uint16_t, 8> fields);
    PdsWriter& magic(std::uint32_t value);

    // A name-table record (UTF-8 in, UTF-16LE written); `type` is the raw type byte.
    PdsWriter& name(const std::string& name, const std::string& unit = "", std::uint8_t type = 0);
    PdsWriter& name_utf16(std::u16string name, std::u16string unit, std::uint8_t type);

    // A block of `data` (raw sample bytes) for `channel`; `count` defaults to data size / sample size.
    PdsWriter& block(std::uint32_t channel, std::uint64_t start, std::uint32_t period,
                     std::vector<std::uint8_t> data, std::uint32_t count);
    // An index record with an absolute data offset and no data of its own.
    PdsWriter& block_at(std::uint32_t channel, std::uint64_t start, std::uint32_t period, std::uint32_t count,
                        std::uint32_t data_offset);
    PdsWriter& pcode(std::string xml);
    // Bytes placed at an absolute offset, the file padded with zeros to reach it.
    PdsWriter& place(std::uint64_t offset, std::vector<std::uint8_t> data);

    // Directory control: the name table and index entries are written at 0 and 1 unless omitted.
    PdsWriter& omit_name_table();
    PdsWriter& omit_index();
    PdsWriter& name_count(std::uint64_t count);
    PdsWriter& index_count(std::uint64_t count);
    PdsWriter& directory_entry(std::uint32_t kind, std::uint32_t subtype, std::uint64_t count, std::uint64_t offset);

    std::vector<std::uint8_t> bytes() const;

    // Offset at which the sample data region starts once the file is built.
    std::uint64_t data_start() const;

private:
    struct Name {
        std::u16string name;
        std::u16string unit;
        std::uint8_t type = 0;
    };
    struct Block {
        std::uint32_t channel;
        std::uint64_t start;
        std::uint32_t period;
        std::uint32_t count;
        std::optional<std::uint32_t> data_offset;
        std::vector<std::uint8_t> data;
    };
    struct Entry {
        std::uint32_t kind, subtype;
        std::uint64_t count, offset;
    };
    std::array<std::uint16_t, 8> start_{2024, 5, 3, 17, 14, 30, 5, 250};
    std::uint32_t magic_ = 1;
    std::vector<Name> names_;
    std::vector<Block> blocks_;
    std::vector<std::string> pcodes_;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> placed_;
    std::vector<Entry> extra_entries_;
    bool omit_names_ = false, omit_index_ = false;
    std::optional<std::uint64_t> name_count_, index_count_;
};

std::vector<std::uint8_t> pds_u16(const std::vector<std::uint16_t>& v);
std::vector<std::uint8_t> pds_i16(const std::vector<std::int16_t>& v);
std::vector<std::uint8_t> pds_u8(const std::vector<std::uint8_t>& v);
std::vector<std::uint8_t> pds_i32(const std::vector<std::int32_t>& v);
std::vector<std::uint8_t> pds_u32(const std::vector<std::uint32_t>& v);
std::vector<std::uint8_t> pds_f32(const std::vector<float>& v);

// A "<PcodeRecord" text with the given attributes and calibration tree (may be empty).
std::string pds_pcode(const std::string& name, const std::string& data_type, const std::string& math,
                      const std::string& key_input_tag = "");
// Calibration tree raw × scale + offset as "<mathNode" elements.
std::string pds_linear_math(double scale, double offset);

}  // namespace lum::test
