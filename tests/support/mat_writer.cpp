/*
 * Builds level 5 MAT files in memory from the inside out. Sub-elements are gathered into a matrix
 * body, the body gets a tag with its size, and the result may be deflated into a compressed
 * element before mat_file puts the header in front. Inner parts are finished before outer ones
 * because a tag holds the size of what follows it; mat_zeros_element instead patches that size in
 * afterwards. Padding is worked out from the length of the buffer being filled, so each buffer has
 * to start at a multiple of 8 in the finished content.
 */
#include "support/mat_writer.h"

#include <bit>
#include <cstring>

#include <zlib.h>

namespace lum::test {

namespace {
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void pad8(std::vector<std::uint8_t>& b) {
    while (b.size() % 8 != 0) b.push_back(0);
}

// In the small form, size and type share one 32-bit word and the data follows at once: the name
// "abc" with type 1 becomes 0x00030001, three letters and one zero, 8 bytes in all. Empty data
// takes the normal form even when `small` is set, giving a full 8-byte tag with size 0.
void sub_element(std::vector<std::uint8_t>& out, std::uint32_t type, const std::vector<std::uint8_t>& data,
                 bool small) {
    if (small && data.size() <= 4 && !data.empty()) {
        put32(out, (static_cast<std::uint32_t>(data.size()) << 16) | type);
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 8 != 0) out.push_back(0);
        return;
    }
    put32(out, type);
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    pad8(out);
}

// U has to be the unsigned type of the same width as T: bit_cast rejects unequal sizes, and
// shifting an unsigned value gives little-endian bytes on a host of either byte order.
template <class T, class U>
std::vector<std::uint8_t> le_bytes(const std::vector<T>& v) {
    std::vector<std::uint8_t> out;
    for (T x : v) {
        auto u = std::bit_cast<U>(x);
        for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return out;
}
}  // namespace

std::vector<std::uint8_t> mat_element(std::uint32_t type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    put32(out, type);
    // The size is that of the data alone, without the padding added below.
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    pad8(out);
    return out;
}

std::vector<std::uint8_t> mat_matrix_element(const MatMatrix& m) {
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> flags(8, 0);
    // The class sits in the low byte of the first of two little-endian words; the flag bits and
    // the second word stay zero.
    flags[0] = m.array_class;
    sub_element(body, 6, flags, false);  // miUINT32, always in the normal form
    std::vector<std::uint8_t> dims;
    for (std::int32_t d : m.dims) put32(dims, static_cast<std::uint32_t>(d));
    sub_element(body, 5, dims, false);
    sub_element(body, 1, std::vector<std::uint8_t>(m.name.begin(), m.name.end()), m.small_tags);
    sub_element(body, m.real_type, m.real, m.small_tags);
    return mat_element(14, body);
}

std::vector<std::uint8_t> mat_compressed_element(const std::vector<std::uint8_t>& inner) {
    // `len` goes in as the room available and comes back as the bytes used, so the buffer starts
    // at the worst-case size and is cut down afterwards.
    uLongf len = compressBound(static_cast<uLong>(inner.size()));
    std::vector<std::uint8_t> z(len);
    compress2(z.data(), &len, inner.data(), static_cast<uLong>(inner.size()), 6);
    z.resize(len);
    // The byte count is the stream's own length; the padding after it is not part of it.
    std::vector<std::uint8_t> out;
    put32(out, 15);
    put32(out, static_cast<std::uint32_t>(z.size()));
    out.insert(out.end(), z.begin(), z.end());
    pad8(out);
    return out;
}

std::vector<std::uint8_t> mat_zeros_element(const std::string& name, std::uint32_t columns) {
    // The matrix up to its real part's data, written with the tag of a 2 × columns int8 matrix.
    MatMatrix m;
    m.name = name;
    m.array_class = 8;
    m.real_type = 1;
    m.dims = {2, static_cast<std::int32_t>(columns)};
    m.small_tags = false;
    std::vector<std::uint8_t> head = mat_matrix_element(m);
    const std::uint64_t zeros = 2 * std::uint64_t{columns};
    // Rounds up to a multiple of 8: 5 columns give 10 zeros and 16 padded bytes. The padding is
    // zero too, so data and padding can be deflated as one run.
    const std::uint64_t padded = (zeros + 7) & ~std::uint64_t{7};
    head.resize(head.size() - 8);  // the empty real part's tag, written again with its size
    put32(head, 1);
    put32(head, static_cast<std::uint32_t>(zeros));
    // The matrix tag's size counts everything after its own 8 bytes, padding included, and
    // replaces the one computed for the empty matrix.
    const std::uint32_t body = static_cast<std::uint32_t>(head.size() - 8 + padded);
    std::memcpy(head.data() + 4, &body, 4);

    // A full flush resets the compressor: the block of one chunk of zeros made after it stands
    // for that chunk wherever it is repeated.
    z_stream zs{};
    deflateInit(&zs, 9);
    std::vector<std::uint8_t> out(1 << 20), stream;
    auto run = [&](const std::uint8_t* in, std::size_t n, int flush) {
        std::vector<std::uint8_t> got;
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = static_cast<uInt>(n);
        // A completely filled output buffer may mean that more is pending, so deflate is called
        // again until it leaves room.
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, flush);
            got.insert(got.end(), out.data(), zs.next_out);
        } while (zs.avail_out == 0);
        return got;
    };
    constexpr std::size_t kChunk = 1 << 20;
    const std::vector<std::uint8_t> chunk(kChunk, 0);
    stream = run(head.data(), head.size(), Z_FULL_FLUSH);
    // Compressed once even if no whole chunk is needed; the flush also leaves the compressor ready
    // for the tail, which then refers to nothing before it.
    const std::vector<std::uint8_t> block = run(chunk.data(), kChunk, Z_FULL_FLUSH);
    uLong adler = adler32(adler32(0, nullptr, 0), head.data(), static_cast<uInt>(head.size()));
    const uLong chunk_adler = adler32(adler32(0, nullptr, 0), chunk.data(), kChunk);
    const std::uint64_t whole = padded / kChunk;
    for (std::uint64_t k = 0; k < whole; ++k) {
        stream.insert(stream.end(), block.begin(), block.end());
        // Extends the checksum by one chunk without reading its bytes again.
        adler = adler32_combine(adler, chunk_adler, kChunk);
    }
    const std::size_t rest = static_cast<std::size_t>(padded - whole * kChunk);
    const std::vector<std::uint8_t> tail = run(chunk.data(), rest, Z_FINISH);
    deflateEnd(&zs);
    // The last 4 bytes are zlib's own checksum, which covers a single chunk however often the
    // block was repeated. They are dropped, and the combined checksum is appended high byte first,
    // as zlib streams store it.
    stream.insert(stream.end(), tail.begin(), tail.end() - 4);
    adler = adler32(adler, chunk.data(), static_cast<uInt>(rest));
    for (int i = 3; i >= 0; --i) stream.push_back(static_cast<std::uint8_t>(adler >> (8 * i)));

    std::vector<std::uint8_t> element;
    put32(element, 15);
    put32(element, static_cast<std::uint32_t>(stream.size()));
    element.insert(element.end(), stream.begin(), stream.end());
    pad8(element);
    return element;
}

std::vector<std::uint8_t> mat_file(const std::vector<std::vector<std::uint8_t>>& elements) {
    // Text padded with spaces, 8 zero bytes at 116, version 0x0100 low byte first, then "IM",
    // which marks little-endian data. Elements are joined as they are, so each one must already
    // carry its padding.
    std::vector<std::uint8_t> out(128, ' ');
    const char text[] = "MATLAB 5.0 MAT-file, written by the test writer";
    std::memcpy(out.data(), text, sizeof text - 1);
    std::memset(out.data() + 116, 0, 8);
    out[124] = 0x00;
    out[125] = 0x01;
    out[126] = 'I';
    out[127] = 'M';
    for (const auto& e : elements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

std::vector<std::uint8_t> mat_doubles(const std::vector<double>& v) { return le_bytes<double, std::uint64_t>(v); }
std::vector<std::uint8_t> mat_singles(const std::vector<float>& v) { return le_bytes<float, std::uint32_t>(v); }
std::vector<std::uint8_t> mat_i16(const std::vector<std::int16_t>& v) { return le_bytes<std::int16_t, std::uint16_t>(v); }

// MAT matrices are stored column by column, so appending the values after the times makes them the
// second column. `values` must be as long as `time`, since the dimensions come from `time` alone.
MatMatrix mat_columns(std::string name, const std::vector<double>& time, const std::vector<double>& values) {
    std::vector<double> all = time;
    all.insert(all.end(), values.begin(), values.end());
    MatMatrix m;
    m.name = std::move(name);
    m.dims = {static_cast<std::int32_t>(time.size()), 2};
    m.real = mat_doubles(all);
    return m;
}

}  // namespace lum::test
