/*
 * Lays out a small .ld file in memory and fills it in by byte offset. build_ld first walks the
 * channels to fix where each record and the sample area go, then writes the header, the records
 * and the samples into a zeroed buffer. The put_ helpers write little-endian values into bytes
 * that already exist, and the ld_ helpers turn lists of numbers into sample bytes. two_rate_ld
 * makes a ready description to pass to build_ld.
 */
#include "support/ld_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace lum::test {

namespace {
constexpr std::size_t kRecordBlock = 124;

// Writes no terminator: a shorter text is ended by the zeros already in the buffer, and one that
// fills the field has none. The caller must make sure the field lies inside b, as memcpy does not
// check, unlike the at() calls below.
void put_text(std::vector<std::uint8_t>& b, std::size_t at, const std::string& s, std::size_t width) {
    std::memcpy(b.data() + at, s.data(), std::min(width, s.size()));
}

// U is the unsigned type of the same size as T, which bit_cast demands. Shifting gives low byte
// first on any host: the 16-bit value 0x1234 becomes 34 12.
template <class T, class U>
std::vector<std::uint8_t> le_bytes(std::initializer_list<T> v) {
    std::vector<std::uint8_t> out;
    for (T x : v) {
        auto u = std::bit_cast<U>(x);
        for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return out;
}
}  // namespace

void put_u8(std::vector<std::uint8_t>& b, std::size_t at, std::uint8_t v) { b.at(at) = v; }
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    for (std::size_t i = 0; i < 2; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> ld_i16(std::initializer_list<std::int16_t> v) { return le_bytes<std::int16_t, std::uint16_t>(v); }
std::vector<std::uint8_t> ld_i32(std::initializer_list<std::int32_t> v) { return le_bytes<std::int32_t, std::uint32_t>(v); }
std::vector<std::uint8_t> ld_f32(std::initializer_list<float> v) { return le_bytes<float, std::uint32_t>(v); }
std::vector<std::uint8_t> ld_u16(std::initializer_list<std::uint16_t> v) { return le_bytes<std::uint16_t, std::uint16_t>(v); }

LdLayout build_ld(const LdFile& f) {
    LdLayout out;
    std::size_t pos = f.first_record;
    for (const LdChannel& c : f.channels) {
        out.records.push_back(static_cast<std::uint32_t>(pos));
        pos += kRecordBlock + c.after_record.size();
    }
    // With no channels pos is still first_record, so the data area is put one byte past it.
    out.data_area = static_cast<std::uint32_t>(std::max(pos, std::size_t{f.first_record} + 1));
    std::size_t total = out.data_area;
    for (const LdChannel& c : f.channels) total += c.samples.size();
    auto& b = out.bytes;
    // At least 142 bytes, the end of the time field (126 + 16), so the header writes fit even when
    // first_record is small and there are no channels.
    b.assign(std::max<std::size_t>(total, 142), 0);

    put_u32(b, 0, 0x40);
    put_u32(b, 8, f.first_record);
    put_u32(b, 12, out.data_area);
    put_u16(b, 86, f.declared_count.value_or(static_cast<std::uint16_t>(f.channels.size())));
    put_text(b, 94, f.date, 16);
    put_text(b, 126, f.time, 16);

    std::size_t data = out.data_area;
    for (std::size_t i = 0; i < f.channels.size(); ++i) {
        const LdChannel& c = f.channels[i];
        const std::size_t r = out.records[i];
        // Records form a doubly linked chain of file offsets, with 0 marking the end in either
        // direction.
        put_u32(b, r + 0, i == 0 ? 0 : out.records[i - 1]);
        put_u32(b, r + 4, i + 1 < f.channels.size() ? out.records[i + 1] : 0);
        put_u32(b, r + 8, static_cast<std::uint32_t>(data));
        // A size of 0 must not be divided by. Otherwise a partial last sample is not counted: 7
        // bytes of size 2 give 3.
        put_u32(b, r + 12, c.count.value_or(c.size == 0 ? 0 : static_cast<std::uint32_t>(c.samples.size() / c.size)));
        put_u16(b, r + 18, c.kind);
        put_u16(b, r + 20, c.size);
        put_u16(b, r + 22, c.rate);
        put_u16(b, r + 24, static_cast<std::uint16_t>(c.shift));
        put_u16(b, r + 26, static_cast<std::uint16_t>(c.multiplier));
        put_u16(b, r + 28, static_cast<std::uint16_t>(c.scale));
        put_u16(b, r + 30, static_cast<std::uint16_t>(c.decimals));
        put_text(b, r + 32, c.name, 32);
        put_text(b, r + 64, c.unit, 16);
        // Offset 72 lies inside the 16-byte unit field at 64, so this overwrites its second half
        // and has to come after it.
        if (!c.unit_at_72.empty()) put_text(b, r + 72, c.unit_at_72, 12);
        put_u8(b, r + 101, c.type);
        // Fills the gap that the first pass reserved by adding after_record.size() to pos.
        std::memcpy(b.data() + r + kRecordBlock, c.after_record.data(), c.after_record.size());
        std::copy(c.samples.begin(), c.samples.end(), b.begin() + static_cast<std::ptrdiff_t>(data));
        data += c.samples.size();
    }
    return out;
}

LdFile two_rate_ld(double seconds) {
    auto speed_at = [](double t) { return 100.0 + 80.0 * std::sin(2.0 * 3.14159265358979323846 * t / 20.0); };
    auto channel = [&](const char* name, const char* unit, std::uint16_t rate, double per_kmh) {
        LdChannel c;
        c.name = name;
        c.unit = unit;
        c.rate = rate;
        // The extra one includes the sample at the end: 60 s give 1201 samples at 20 Hz and 3001
        // at 50 Hz.
        const std::size_t n = static_cast<std::size_t>(seconds * rate) + 1;
        for (std::size_t i = 0; i < n; ++i) {
            // The speed stays within 20 to 180, so the largest value is 60 × 180 = 10800, which
            // fits 16 bits.
            const auto v = static_cast<std::int16_t>(std::lround(per_kmh * speed_at(double(i) / rate)));
            c.samples.push_back(static_cast<std::uint8_t>(v & 0xff));
            c.samples.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
        }
        return c;
    };
    LdFile f;
    f.channels = {channel("Ground Speed", "km/h", 20, 1.0), channel("Engine RPM", "rpm", 50, 60.0)};
    return f;
}

}  // namespace lum::test
