#include "importers/mat.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <zlib.h>

#include "base/text.h"
#include "importers/import_text.h"

namespace lum {

namespace {

constexpr std::uint64_t kHeaderSize = 128;
constexpr std::uint32_t kMiMatrix = 14;
constexpr std::uint32_t kMiCompressed = 15;
// A compressed element may not inflate past this many times the whole file, nor past the
// ceiling: a few hundred bytes of crafted zlib data could otherwise ask for gigabytes.
constexpr std::uint64_t kInflateRatio = 256;
constexpr std::uint64_t kInflateCeiling = std::uint64_t{2} << 30;

std::uint64_t padded8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// Bytes from the end of an element's tag to the next element: its data raised to 8 bytes. A
// compressed element's count is the zlib stream's own length, and MATLAB and scipy put the next
// element right after the stream, unpadded; padding is skipped only where it is all zero (an
// unpadded next element begins with its non-zero type byte).
std::uint64_t next_element_gap(Bytes file, std::uint64_t pos, std::uint32_t type, std::uint32_t n) {
    const std::uint64_t padded = padded8(n);
    if (type != kMiCompressed || padded == n) return padded;
    const std::uint64_t end = pos + 8 + n;
    if (!in_bounds(file.size(), end, padded - n)) return padded;
    for (std::uint64_t i = end; i < pos + 8 + padded; ++i)
        if (file[static_cast<std::size_t>(i)] != 0) return n;
    return padded;
}

struct SubElement {
    std::uint32_t type = 0;
    Bytes data;
    std::uint64_t next = 0;
};

// A tag in normal form (type and byte count words) or in small form (both in one word, the data
// in the following four bytes). Tag and data must lie inside the matrix.
std::optional<SubElement> read_sub_element(Bytes m, std::uint64_t pos) {
    auto w = le_at<std::uint32_t>(m, pos);
    if (!w) return std::nullopt;
    if (*w <= 0xFFFF) {
        auto n = le_at<std::uint32_t>(m, pos + 4);
        if (!n || !in_bounds(m.size(), pos + 8, *n)) return std::nullopt;
        return SubElement{*w, m.subspan(static_cast<std::size_t>(pos + 8), *n), pos + 8 + padded8(*n)};
    }
    std::uint32_t n = *w >> 16;
    if (!in_bounds(m.size(), pos + 4, n)) return std::nullopt;
    return SubElement{*w & 0xFFFF, m.subspan(static_cast<std::size_t>(pos + 4), n), pos + 8};
}

std::string variable_name(Bytes data) {
    std::string s = utf8_lossy(data);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return std::string(trim_white_space(s));
}

std::size_t number_width(std::uint32_t type) {
    switch (type) {
        case 1:
        case 2: return 1;
        case 3:
        case 4: return 2;
        case 5:
        case 6:
        case 7: return 4;
        case 9: return 8;
        default: return 0;
    }
}

template <class T>
void take_numbers(const std::uint8_t* p, std::size_t first, std::size_t count, std::size_t stride,
                  std::vector<double>& out) {
    out.reserve(count);
    p += first * sizeof(T);
    for (std::size_t i = 0; i < count; ++i, p += stride * sizeof(T))
        out.push_back(static_cast<double>(detail::load_le<T>(p)));
}

// `count` numbers of the given type, from the `first`-th on, every `stride`-th.
std::vector<double> numbers(std::uint32_t type, Bytes data, std::size_t first, std::size_t count,
                            std::size_t stride) {
    std::vector<double> out;
    const std::uint8_t* p = data.data();
    switch (type) {
        case 1: take_numbers<std::int8_t>(p, first, count, stride, out); break;
        case 2: take_numbers<std::uint8_t>(p, first, count, stride, out); break;
        case 3: take_numbers<std::int16_t>(p, first, count, stride, out); break;
        case 4: take_numbers<std::uint16_t>(p, first, count, stride, out); break;
        case 5: take_numbers<std::int32_t>(p, first, count, stride, out); break;
        case 6: take_numbers<std::uint32_t>(p, first, count, stride, out); break;
        case 7: take_numbers<float>(p, first, count, stride, out); break;
        case 9: take_numbers<double>(p, first, count, stride, out); break;
        default: break;
    }
    return out;
}

// The inflated bytes of a zlib stream, or nothing when it is damaged, ends early or would pass
// `limit` bytes.
std::optional<std::vector<std::uint8_t>> inflate_bounded(Bytes in, std::uint64_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint64_t first = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(in.size() * 4, 1 << 16));
    out.resize(static_cast<std::size_t>(first));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    std::uint64_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) break;
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * std::uint64_t{2})));
        }
        std::uint64_t room = std::min<std::uint64_t>(out.size() - produced, std::numeric_limits<uInt>::max());
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        // No progress while output room remained: the input ended before the stream did.
        if (rc == Z_BUF_ERROR && zs.avail_out != 0) break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

}  // namespace

std::uint64_t mat_inflate_limit(std::uint64_t file_size) {
    if (file_size >= kInflateCeiling / kInflateRatio) return kInflateCeiling;
    return file_size * kInflateRatio;
}

std::optional<MatVariable> parse_mat_element(Bytes m) {
    if (m.size() < 4) return std::nullopt;
    auto flags = read_sub_element(m, 0);
    if (!flags || flags->data.empty()) return std::nullopt;
    std::uint8_t array_class = flags->data[0];
    if (array_class < 6 || array_class > 15) return std::nullopt;

    auto dims = read_sub_element(m, flags->next);
    if (!dims || dims->data.size() / 4 != 2) return std::nullopt;
    const std::int64_t rows = detail::load_le<std::int32_t>(dims->data.data());
    const std::int64_t cols = detail::load_le<std::int32_t>(dims->data.data() + 4);

    auto name = read_sub_element(m, dims->next);
    if (!name) return std::nullopt;

    auto real = read_sub_element(m, name->next);
    if (!real) return std::nullopt;
    const std::size_t width = number_width(real->type);
    if (width == 0) return std::nullopt;
    const std::size_t count = real->data.size() / width;
    if (rows == 0 || cols == 0 || rows * cols != static_cast<std::int64_t>(count)) return std::nullopt;

    MatVariable v;
    // Column after column: an n × 2 matrix holds the times then the values, a 2 × n one pairs them.
    if (cols == 2) {
        const auto n = static_cast<std::size_t>(rows);
        v.time = numbers(real->type, real->data, 0, n, 1);
        v.values = numbers(real->type, real->data, n, n, 1);
    } else if (rows == 2) {
        const auto n = static_cast<std::size_t>(cols);
        v.time = numbers(real->type, real->data, 0, n, 2);
        v.values = numbers(real->type, real->data, 1, n, 2);
    } else {
        return std::nullopt;
    }
    v.name = variable_name(name->data);
    if (v.name.empty() || v.time.empty()) return std::nullopt;
    return v;
}

Result<std::vector<MatVariable>> parse_mat_v5(Bytes file) {
    if (file.size() < kHeaderSize) return fail(tr("Fichier MAT tronqué.", "Truncated MAT file."));
    if (file[126] != 'I' || file[127] != 'M')
        return fail(tr("Fichier MAT non reconnu (pas little-endian v5).",
                       "Unrecognised MAT file (not little-endian v5)."));
    std::vector<MatVariable> out;
    const std::uint64_t limit = mat_inflate_limit(file.size());
    std::uint64_t pos = kHeaderSize;
    while (in_bounds(file.size(), pos, 8)) {
        const std::uint32_t type = detail::load_le<std::uint32_t>(file.data() + pos);
        const std::uint32_t n = detail::load_le<std::uint32_t>(file.data() + pos + 4);
        if (!in_bounds(file.size(), pos + 8, n)) break;
        Bytes data = file.subspan(static_cast<std::size_t>(pos + 8), n);
        if (type == kMiMatrix) {
            if (auto v = parse_mat_element(data)) out.push_back(std::move(*v));
        } else if (type == kMiCompressed) {
            // Inflated, parsed and released before the walk goes on.
            if (auto inner = inflate_bounded(data, limit)) {
                Bytes b(*inner);
                auto inner_type = le_at<std::uint32_t>(b, 0);
                auto m = le_at<std::uint32_t>(b, 4);
                if (inner_type && m && *inner_type == kMiMatrix && in_bounds(b.size(), 8, *m)) {
                    if (auto v = parse_mat_element(b.subspan(8, *m))) out.push_back(std::move(*v));
                }
            }
        }
        pos += 8 + next_element_gap(file, pos, type, n);
    }
    if (out.empty())
        return fail(tr("Aucun canal exploitable dans le fichier MAT.", "No usable channel in the MAT file."));
    return out;
}

Result<Dataset> dataset_from_mat(const std::filesystem::path& path, std::vector<MatVariable> variables) {
    double origin = std::numeric_limits<double>::infinity();
    for (const MatVariable& v : variables) {
        if (!v.time.empty() && !std::isnan(v.time.front())) origin = std::min(origin, v.time.front());
    }
    if (!std::isfinite(origin))
        return fail(tr("Aucun échantillon horodaté dans le fichier MAT.", "No time-stamped sample in the MAT file."));

    Dataset ds;
    ds.source = path.string();
    double span = 0.0;
    for (MatVariable& v : variables) {
        const std::size_t n = std::min(v.time.size(), v.values.size());
        std::vector<double> t;
        std::vector<double> x;
        t.reserve(n);
        x.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double d = v.time[i] - origin;
            // Times that repeat or go back are dropped with their values.
            if (!std::isfinite(d) || (!t.empty() && !(d > t.back()))) continue;
            t.push_back(d);
            x.push_back(v.values[i]);
        }
        if (t.empty()) continue;
        span = std::max(span, t.back());
        Channel ch;
        ch.name = std::move(v.name);
        ch.values = std::move(x);
        ch.time = std::move(t);
        ds.channels.push_back(std::move(ch));
        v = MatVariable{};
    }
    if (ds.channels.empty())
        return fail(tr("Aucun canal exploitable dans le fichier MAT.", "No usable channel in the MAT file."));
    ds.time = two_point_axis(span);
    return ds;
}

}  // namespace lum
