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
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    pad8(out);
    return out;
}

std::vector<std::uint8_t> mat_matrix_element(const MatMatrix& m) {
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> flags(8, 0);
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

std::vector<std::uint8_t> mat_file(const std::vector<std::vector<std::uint8_t>>& elements) {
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
