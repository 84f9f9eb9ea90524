/*
 * Writes ZIP archives in memory, including ones that are wrong on purpose. The add calls compress
 * and checksum each payload at once and queue it as an entry; the override calls then record false
 * values beside the true ones. Nothing is laid out until bytes, which writes the local headers
 * with their payloads, then the central directory, then the end record, applying the overrides on
 * the way. Add an entry before overriding it, as entries are addressed by their position.
 */
#include "support/zip_writer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <zlib.h>

namespace lum::test {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

std::uint32_t crc_of(std::span<const std::uint8_t> data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < data.size()) {
        // zlib takes a 32-bit length, so long data goes in pieces of at most 1 GiB: 2.5 GiB takes
        // three rounds, each continuing the checksum of the last.
        uInt n = static_cast<uInt>(std::min<std::size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, data.data() + done, n);
        done += n;
    }
    return static_cast<std::uint32_t>(crc);
}

bool non_ascii(std::string_view s) {
    // Reading the characters as unsigned matters: where char is signed, bytes from 0x80 up would
    // be negative and the test would miss them.
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

// Fixed stamps make equal entries give equal bytes on every run. The hour sits above bit 11: 12 <<
// 11 = 0x6000.
constexpr std::uint16_t kDosTime = 0x6000;  // 12:00:00
// Years count from 1980 above bit 9, months above bit 5: 45 << 9 | 1 << 5 | 1 = 0x5A21.
constexpr std::uint16_t kDosDate = 0x5A21;  // 2025-01-01

}  // namespace

std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> data, int level) {
    z_stream s{};
    // Negative window bits ask for a bare deflate stream, without the zlib header and trailer, as
    // ZIP entries hold it.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The output has room for the worst case, so a single deflate call can finish the stream.
    std::vector<std::uint8_t> out(deflateBound(&s, static_cast<uLong>(data.size())) + 16);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&s, Z_FINISH);
    // Ended before the result is checked, so the throw below does not leak zlib's state.
    deflateEnd(&s);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(s.total_out);
    return out;
}

ZipWriter& ZipWriter::add(std::string name, std::span<const std::uint8_t> data, std::uint16_t method) {
    Entry e;
    e.name = std::move(name);
    e.method = method;
    e.crc = crc_of(data);
    e.uncompressed_size = static_cast<std::uint32_t>(data.size());
    // Any other method number is recorded as given with the bytes left uncompressed.
    if (method == kDeflate)
        e.payload = deflate_raw(data);
    else
        e.payload.assign(data.begin(), data.end());
    entries_.push_back(std::move(e));
    return *this;
}

ZipWriter& ZipWriter::add(std::string name, std::string_view data, std::uint16_t method) {
    return add(std::move(name),
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
               method);
}

// Takes a payload that is already encoded and believes the given size, so a test can supply a
// damaged stream or a false length.
ZipWriter& ZipWriter::add_raw(std::string name, std::span<const std::uint8_t> payload, std::uint16_t method,
                              std::uint32_t uncompressed_size) {
    Entry e;
    e.name = std::move(name);
    e.method = method;
    e.payload.assign(payload.begin(), payload.end());
    e.uncompressed_size = uncompressed_size;
    // The checksum of what the payload gives, as far as it inflates: a hand-made stream that
    // is sound then reads back, a broken one fails on its own fault.
    std::vector<std::uint8_t> inflated;
    if (method == kDeflate) {
        z_stream s{};
        if (inflateInit2(&s, -MAX_WBITS) == Z_OK) {
            std::uint8_t buf[1 << 14];
            s.next_in = const_cast<Bytef*>(e.payload.data());
            s.avail_in = static_cast<uInt>(e.payload.size());
            int rc = Z_OK;
            // The loop ends at the end of the stream or at the first error. A truncated stream
            // ends it too: once no progress is possible, inflate returns Z_BUF_ERROR.
            while (rc == Z_OK) {
                s.next_out = buf;
                s.avail_out = sizeof buf;
                rc = inflate(&s, Z_NO_FLUSH);
                // Output of the failing call is kept as well, so the checksum covers everything
                // that came out.
                inflated.insert(inflated.end(), buf, buf + (sizeof buf - s.avail_out));
            }
            inflateEnd(&s);
        }
    } else {
        inflated = e.payload;
    }
    e.crc = crc_of(inflated);
    entries_.push_back(std::move(e));
    return *this;
}

ZipWriter& ZipWriter::set_comment(std::string comment) {
    comment_ = std::move(comment);
    return *this;
}

ZipWriter& ZipWriter::override_entry(std::size_t index, ZipDirOverride fields) {
    // Throws std::out_of_range for an index not yet added. The new set replaces all earlier
    // overrides of that entry.
    entries_.at(index).fields = std::move(fields);
    return *this;
}

ZipWriter& ZipWriter::override_count(std::uint16_t count) {
    count_ = count;
    return *this;
}

ZipWriter& ZipWriter::override_directory_offset(std::uint32_t offset) {
    directory_offset_ = offset;
    return *this;
}

std::vector<std::uint8_t> ZipWriter::bytes() const {
    std::vector<std::uint8_t> out;
    std::vector<std::uint32_t> offsets;
    for (const Entry& e : entries_) {
        const std::uint16_t flags = non_ascii(e.name) ? 0x0800 : 0;  // names are UTF-8
        // Taken before the local header is written, because the directory must point at the header
        // and not at the payload.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        // Local headers carry the entry's own method, sizes and name length. Overrides of these
        // reach only the directory, so the two can be made to disagree.
        put16(out, e.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, e.crc);
        put32(out, static_cast<std::uint32_t>(e.payload.size()));
        put32(out, e.uncompressed_size);
        put16(out, static_cast<std::uint16_t>(e.name.size()));
        put16(out, static_cast<std::uint16_t>(e.fields.local_extra.size()));
        put_text(out, e.name);
        put_text(out, e.fields.local_extra);
        out.insert(out.end(), e.payload.begin(), e.payload.end());
    }
    const auto dir_start = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const ZipDirOverride& f = e.fields;
        const std::uint16_t flags = non_ascii(e.name) ? 0x0800 : 0;
        put32(out, 0x02014b50);
        put16(out, 0x031E);  // made by: Unix, 3.0
        put16(out, 20);
        put16(out, flags);
        put16(out, f.method.value_or(e.method));
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, e.crc);
        put32(out, f.compressed_size.value_or(static_cast<std::uint32_t>(e.payload.size())));
        put32(out, f.uncompressed_size.value_or(e.uncompressed_size));
        // A false length changes only this field; the whole name still follows, so a reader that
        // believes the field misplaces what comes after.
        put16(out, f.name_length.value_or(static_cast<std::uint16_t>(e.name.size())));
        put16(out, static_cast<std::uint16_t>(f.extra.size()));
        put16(out, static_cast<std::uint16_t>(f.comment.size()));
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        // The upper half holds the Unix mode: a regular file with permissions 0644.
        put32(out, 0100644u << 16);
        put32(out, f.local_offset.value_or(offsets[i]));
        put_text(out, e.name);
        put_text(out, f.extra);
        put_text(out, f.comment);
    }
    // Measured from the bytes written, so false fields in the entries do not alter it.
    const auto dir_size = static_cast<std::uint32_t>(out.size() - dir_start);
    const auto count = count_.value_or(static_cast<std::uint16_t>(entries_.size()));
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice, for this disk and for the whole archive; an override changes both.
    put16(out, count);
    put16(out, count);
    put32(out, dir_size);
    // A false offset changes only where readers are sent; the directory itself stays in place.
    put32(out, directory_offset_.value_or(dir_start));
    put16(out, static_cast<std::uint16_t>(comment_.size()));
    put_text(out, comment_);
    return out;
}

}  // namespace lum::test
