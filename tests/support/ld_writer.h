#pragma once
// Builds small MoTeC .ld files from the layout the reader expects: a header, a chain of channel
// records and each channel's raw samples. Tests then patch the one byte that matters.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace lum::test {

// Not one of the sample kinds found at offset 18: the reader falls back on byte 101.
inline constexpr std::uint16_t kLdNoKind = 0xFFFF;

struct LdChannel {
    std::string name;  // written into the 32-byte field, cut at 32 bytes
    std::string unit;  // at offset 64, cut at 16 bytes (where the logger's own software puts it)
    std::string unit_at_72;  // cut at 12 bytes (where writers of the public layout put it)
    std::uint16_t rate = 10;
    std::uint16_t size = 2;
    std::uint16_t kind = kLdNoKind;  // offset 18
    std::uint8_t type = 1;           // offset 101
    std::int16_t shift = 0;
    std::int16_t multiplier = 1;
    std::int16_t scale = 1;
    std::int16_t decimals = 0;
    std::vector<std::uint8_t> samples;   // raw bytes at the channel's data offset
    std::optional<std::uint32_t> count;  // default: samples.size() / size
    std::string after_record;            // bytes right after the record's 124 bytes
};

struct LdFile {
    std::uint32_t first_record = 0x3448;
    std::optional<std::uint16_t> declared_count;  // default: the number of channels
    std::string date = "23/07/2019";
    std::string time = "14:03:27";
    std::vector<LdChannel> channels;
};

struct LdLayout {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> records;  // offset of each channel record
    std::uint32_t data_area = 0;
};

LdLayout build_ld(const LdFile& file);

// A logger of two rates over `seconds`: "Ground Speed" [km/h] at 20 Hz, 100 + 80 sin(2π t / 20),
// and "Engine RPM" [rpm] at 50 Hz, 60 × that speed at its own instants (rounded to whole units),
// so that pairs taken at one instant lie on one line and pairs taken by index do not.
LdFile two_rate_ld(double seconds = 60.0);

void put_u8(std::vector<std::uint8_t>& b, std::size_t at, std::uint8_t v);
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v);

std::vector<std::uint8_t> ld_i16(std::initializer_list<std::int16_t> v);
std::vector<std::uint8_t> ld_i32(std::initializer_list<std::int32_t> v);
std::vector<std::uint8_t> ld_f32(std::initializer_list<float> v);
std::vector<std::uint8_t> ld_u16(std::initializer_list<std::uint16_t> v);

}  // namespace lum::test
