/*
 * Collects the parts of a PDS file through chained calls and lays them out only when bytes() is
 * called. Names, index records and XML records take fixed places in that order, and sample data
 * follows, so the offset of each part comes from the counts and sizes of those before it.
 * data_start() repeats that arithmetic and has to change together with bytes(). The overrides
 * alter what the directory claims, not the tables themselves, which lets a test build files that
 * contradict themselves.
 */
#include "support/pds_writer.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace lum::test {

namespace {

// The directory starts at 144 and has room for 256 entries of 32 bytes, so the name table begins
// at 8336.
constexpr std::uint64_t kHeaderEnd = 144 + 32 * 256;

// Writes little-endian at an absolute position, growing the buffer when the value would pass its
// end and otherwise overwriting in place. bytes() uses this to fill in tables it has already
// reserved.
template <class T>
void put(std::vector<std::uint8_t>& out, std::uint64_t at, T value) {
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u = std::bit_cast<U>(value);
    if (out.size() < at + sizeof(T)) out.resize(at + sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

template <class T>
std::vector<std::uint8_t> pack(const std::vector<T>& v) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < v.size(); ++i) put(out, i * sizeof(T), v[i]);
    return out;
}

// Expects valid UTF-8: the lead byte alone decides the length, and continuation bytes are not
// checked. A sequence cut off at the end is decoded from the bytes present.
std::u16string to_utf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if (c < 0xE0) { cp = c & 0x1F; len = 2; }
        else if (c < 0xF0) { cp = c & 0x0F; len = 3; }
        else { cp = c & 0x07; len = 4; }
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose top bits give
            // 0xD83D and whose low ten give 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace

PdsWriter& PdsWriter::start_time(std::array<std::uint16_t, 8> fields) { start_ = fields; return *this; }
PdsWriter& PdsWriter::magic(std::uint32_t value) { magic_ = value; return *this; }

PdsWriter& PdsWriter::name(const std::string& name, const std::string& unit, std::uint8_t type) {
    return name_utf16(to_utf16(name), to_utf16(unit), type);
}
PdsWriter& PdsWriter::name_utf16(std::u16string name, std::u16string unit, std::uint8_t type) {
    names_.push_back({std::move(name), std::move(unit), type});
    return *this;
}

// `count` goes into the index record as given and is not checked against the size of `data`.
PdsWriter& PdsWriter::block(std::uint32_t channel, std::uint64_t start, std::uint32_t period,
                            std::vector<std::uint8_t> data, std::uint32_t count) {
    blocks_.push_back({channel, start, period, count, std::nullopt, std::move(data)});
    return *this;
}
// The set offset makes bytes() add no data for this record, so it may point into another block's
// samples or past the end of the file.
PdsWriter& PdsWriter::block_at(std::uint32_t channel, std::uint64_t start, std::uint32_t period,
                               std::uint32_t count, std::uint32_t data_offset) {
    blocks_.push_back({channel, start, period, count, data_offset, {}});
    return *this;
}
PdsWriter& PdsWriter::pcode(std::string xml) { pcodes_.push_back(std::move(xml)); return *this; }
PdsWriter& PdsWriter::place(std::uint64_t offset, std::vector<std::uint8_t> data) {
    placed_.emplace_back(offset, std::move(data));
    return *this;
}
// Only the directory entry is left out; the table is still written and still takes its space.
PdsWriter& PdsWriter::omit_name_table() { omit_names_ = true; return *this; }
PdsWriter& PdsWriter::omit_index() { omit_index_ = true; return *this; }
PdsWriter& PdsWriter::name_count(std::uint64_t count) { name_count_ = count; return *this; }
PdsWriter& PdsWriter::index_count(std::uint64_t count) { index_count_ = count; return *this; }
PdsWriter& PdsWriter::directory_entry(std::uint32_t kind, std::uint32_t subtype, std::uint64_t count,
                                      std::uint64_t offset) {
    extra_entries_.push_back({kind, subtype, count, offset});
    return *this;
}

// Holds for the parts added so far: a later name, block or XML record moves it. Two names and
// three blocks without XML give 8336 + 608 + 16 + 192 = 9152.
std::uint64_t PdsWriter::data_start() const {
    std::uint64_t at = kHeaderEnd + 304 * names_.size() + 16 + 64 * blocks_.size();
    for (const auto& p : pcodes_) at += p.size();
    return at;
}

std::vector<std::uint8_t> PdsWriter::bytes() const {
    std::vector<std::uint8_t> out(kHeaderEnd, 0);
    put(out, 0, magic_);
    for (int i = 0; i < 8; ++i) put(out, 24 + 2 * i, start_[i]);

    const std::uint64_t names_at = kHeaderEnd;
    const std::uint64_t index_at = names_at + 304 * names_.size();
    std::vector<Entry> entries;
    // Without this entry the index entry moves up to slot 0, and extra entries follow whatever was
    // written.
    if (!omit_names_) entries.push_back({1, 3, name_count_.value_or(names_.size()), names_at});
    if (!omit_index_) entries.push_back({1, 1, index_count_.value_or(blocks_.size()), index_at});
    entries.insert(entries.end(), extra_entries_.begin(), extra_entries_.end());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::uint64_t at = 144 + 32 * k;
        put(out, at, entries[k].kind);
        put(out, at + 4, entries[k].subtype);
        put(out, at + 8, entries[k].count);
        put(out, at + 16, entries[k].offset);
    }

    // Reserves the name table and the index before anything is appended, so that the record writes
    // below land inside the buffer and XML and samples start right after it. The 16 bytes ahead of
    // the index records stay zero.
    out.resize(index_at + 16 + 64 * blocks_.size(), 0);
    for (std::size_t i = 0; i < names_.size(); ++i) {
        std::uint64_t at = names_at + 304 * i;
        // Longer names are cut at 80 code units, which fill bytes 8 to 167 of the record; shorter
        // ones are followed by zeros.
        for (std::size_t k = 0; k < names_[i].name.size() && k < 80; ++k)
            put(out, at + 8 + 2 * k, static_cast<std::uint16_t>(names_[i].name[k]));
        for (std::size_t k = 0; k < names_[i].unit.size() && k < 60; ++k)
            put(out, at + 176 + 2 * k, static_cast<std::uint16_t>(names_[i].unit[k]));
        // The type byte shares the unit's span; a long unit would overwrite it.
        put(out, at + 208, names_[i].type);
    }
    for (const auto& p : pcodes_) out.insert(out.end(), p.begin(), p.end());

    std::uint64_t data_at = out.size();
    for (std::size_t j = 0; j < blocks_.size(); ++j) {
        const Block& b = blocks_[j];
        std::uint64_t at = index_at + 16 + 64 * j;
        // Blocks with their own data are packed one after another without alignment, and `data_at`
        // follows the end of the buffer.
        std::uint32_t offset = b.data_offset.value_or(static_cast<std::uint32_t>(data_at));
        if (!b.data_offset) {
            out.insert(out.end(), b.data.begin(), b.data.end());
            data_at += b.data.size();
        }
        put(out, at, b.start);
        put(out, at + 8, b.period);
        put(out, at + 12, b.count);
        put(out, at + 40, offset);
        put(out, at + 52, b.channel);
    }
    // Applied last, so placed bytes can overwrite the header, the tables or samples; where two
    // overlap, the later call wins.
    for (const auto& [offset, data] : placed_) {
        if (out.size() < offset + data.size()) out.resize(offset + data.size(), 0);
        std::memcpy(out.data() + offset, data.data(), data.size());
    }
    return out;
}

std::vector<std::uint8_t> pds_u16(const std::vector<std::uint16_t>& v) { return pack(v); }
std::vector<std::uint8_t> pds_i16(const std::vector<std::int16_t>& v) { return pack(v); }
std::vector<std::uint8_t> pds_u8(const std::vector<std::uint8_t>& v) { return v; }
std::vector<std::uint8_t> pds_i32(const std::vector<std::int32_t>& v) { return pack(v); }
std::vector<std::uint8_t> pds_u32(const std::vector<std::uint32_t>& v) { return pack(v); }
std::vector<std::uint8_t> pds_f32(const std::vector<float>& v) { return pack(v); }

// Text is inserted without XML escaping, so arguments must already be valid in an attribute or
// element. Empty tag and data type arguments leave their attributes out, while the name is always
// written.
std::string pds_pcode(const std::string& name, const std::string& data_type, const std::string& math,
                      const std::string& key_input_tag) {
    std::string out = "<PcodeRecord";
    if (!key_input_tag.empty()) out += " keyInputTag=\"" + key_input_tag + "\"";
    out += " name=\"" + name + "\"";
    if (!data_type.empty()) out += " dataType=\"" + data_type + "\"";
    out += ">" + math + "</PcodeRecord>";
    return out;
}

// The product is the left operand of the sum, giving raw × scale + offset. Seventeen significant
// digits let each double be read back exactly.
std::string pds_linear_math(double scale, double offset) {
    return fmt::format(
        "<mathNode xsi:type=\"BinaryNode\" mathOperator=\"plus\">"
        "<left xsi:type=\"BinaryNode\" mathOperator=\"mult\">"
        "<a xsi:type=\"ChannelNode\"/><b xsi:type=\"ConstNode\" value=\"{:.17g}\"/></left>"
        "<right xsi:type=\"ConstNode\" value=\"{:.17g}\"/></mathNode>",
        scale, offset);
}

}  // namespace lum::test
