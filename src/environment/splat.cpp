#include "environment/splat.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/file_refusal_text.h"
#include "base/files.h"
#include "base/memory_ceiling.h"
#include "base/run_pieces.h"
#include "base/text.h"
#include "base/utf8.h"

namespace lum {

namespace {

constexpr std::size_t kHeaderWindow = 65536;
constexpr std::string_view kEndHeader = "end_header";

Error ply_error(std::string_view fr, std::string_view en) { return fail(tr(fr, en)); }
Error truncated_data() { return ply_error("PLY : données tronquées.", "PLY: truncated data."); }

// Runs fn(begin, end) over disjoint ranges of [0, n), side by side on the shared workers: at
// most one thread for each processor this process may use, and eight, each taking the next range
// until none is left.
template <class Fn>
void for_ranges(std::uint64_t n, const Fn& fn) {
    constexpr std::uint64_t kPerRange = 8192;
    const std::uint64_t ranges = std::max<std::uint64_t>(1, n / kPerRange);
    if (ranges <= 1) {
        fn(std::uint64_t{0}, n);
        return;
    }
    const std::uint64_t per = (n + ranges - 1) / ranges;
    run_pieces(
        static_cast<std::size_t>(ranges),
        [&](std::size_t k) {
            const std::uint64_t b = std::min(n, k * per), e = std::min(n, b + per);
            if (b < e) fn(b, e);
        },
        std::clamp<std::size_t>(available_processors(), 1, 8));
}

float f32_at(const std::uint8_t* p) { return detail::load_le<float>(p); }

// Truncates toward zero into a byte; NaN, which a plain cast leaves undefined, gives 0.
std::uint8_t byte_of(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

std::uint8_t dc_byte(float f_dc) {
    const float v = 0.5f + 0.28209478f * f_dc;
    return byte_of(255.0f * std::clamp(v, 0.0f, 1.0f));
}

std::uint8_t opacity_byte(float opacity) { return byte_of(255.0f / (1.0f + std::exp(-opacity))); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Unsigned decimal with an optional leading '+'; nothing else, no overflow.
std::optional<std::uint64_t> parse_count(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Byte size of a PLY scalar type; 0 when unknown.
std::size_t ply_type_size(std::string_view t) {
    if (t == "char" || t == "uchar" || t == "int8" || t == "uint8") return 1;
    if (t == "short" || t == "ushort" || t == "int16" || t == "uint16") return 2;
    if (t == "int" || t == "uint" || t == "int32" || t == "uint32" || t == "float" || t == "float32") return 4;
    if (t == "double" || t == "float64") return 8;
    return 0;
}
bool ply_type_is_integer(std::string_view t) { return ply_type_size(t) != 0 && t != "float" && t != "float32" && t != "double" && t != "float64"; }
bool ply_type_is_signed(std::string_view t) { return t == "char" || t == "int8" || t == "short" || t == "int16" || t == "int" || t == "int32"; }

// An element declared before the vertex element: its data lies between the header and the
// vertex records and is stepped over.
struct EarlierElement {
    struct Prop {
        std::size_t size = 0;        // scalar size, or the size of a list's items
        std::size_t count_size = 0;  // 0 for a scalar
        bool count_signed = false;
    };
    std::optional<std::uint64_t> count;
    std::vector<Prop> props;
    bool known = true;  // every property has a size we can step over
};

// Offset after the element's data, or none when it does not fit in the file.
std::optional<std::uint64_t> skip_element(const EarlierElement& el, Bytes data, std::uint64_t pos) {
    if (!el.known || !el.count) return std::nullopt;
    bool has_list = false;
    std::uint64_t fixed = 0;
    for (const auto& p : el.props) {
        if (p.count_size) has_list = true;
        else fixed += p.size;
    }
    const std::uint64_t n = *el.count;
    if (!has_list) {
        if (fixed != 0 && n > (data.size() - pos) / fixed) return std::nullopt;
        return pos + n * fixed;
    }
    // Every record reads at least one list count, so the walk ends within the file.
    for (std::uint64_t i = 0; i < n; ++i) {
        for (const auto& p : el.props) {
            if (!p.count_size) {
                if (!in_bounds(data.size(), pos, p.size)) return std::nullopt;
                pos += p.size;
                continue;
            }
            if (!in_bounds(data.size(), pos, p.count_size)) return std::nullopt;
            std::uint64_t items = 0;
            const std::uint8_t* q = data.data() + pos;
            switch (p.count_size) {
                case 1: items = p.count_signed ? static_cast<std::uint64_t>(static_cast<std::int8_t>(q[0])) : q[0]; break;
                case 2: items = p.count_signed ? static_cast<std::uint64_t>(detail::load_le<std::int16_t>(q)) : detail::load_le<std::uint16_t>(q); break;
                default: items = p.count_signed ? static_cast<std::uint64_t>(detail::load_le<std::int32_t>(q)) : detail::load_le<std::uint32_t>(q); break;
            }
            pos += p.count_size;
            if (p.count_signed && static_cast<std::int64_t>(items) < 0) return std::nullopt;
            if (items > (data.size() - pos) / p.size) return std::nullopt;
            pos += items * p.size;
        }
    }
    return pos;
}

struct PlyLayout {
    std::vector<std::string> properties;
    std::uint64_t vertex_count = 0;
    std::uint64_t data_start = 0;
    bool elements_after_vertex = false;  // whose data follows the vertex records
};

// `data` may be the start of the file only: `cut_short` then tells a failure that more bytes
// could mend.
Result<PlyLayout> read_ply_header(Bytes data, bool* cut_short = nullptr) {
    auto short_of = [&](Error e) {
        if (cut_short) *cut_short = true;
        return e;
    };
    const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t at = all.substr(0, kHeaderWindow).find(kEndHeader);
    if (at == std::string_view::npos) {
        const Error e = ply_error("PLY : en-tête sans end_header.", "PLY: header has no end_header.");
        return all.size() < kHeaderWindow + kEndHeader.size() ? short_of(e) : e;
    }
    const std::size_t lf = all.find('\n', at);
    if (lf == std::string_view::npos) return short_of(ply_error("PLY : en-tête tronqué.", "PLY: truncated header."));
    const std::string header = utf8_lossy(all.substr(0, lf + 1));
    if (header.compare(0, 3, "ply") != 0) return ply_error("Pas un fichier PLY.", "Not a PLY file.");
    if (header.find("format binary_little_endian") == std::string::npos)
        return ply_error("PLY : seul le binaire little-endian est géré.", "PLY: only little-endian binary is supported.");

    PlyLayout layout;
    std::vector<EarlierElement> earlier;
    bool in_vertex = false, seen_vertex = false;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find('\n', start);
        if (end == std::string::npos) end = header.size();
        std::string_view line(header.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto tok = tokens(line);
        if (tok.empty()) continue;
        if (tok.size() == 3 && tok[0] == "element" && tok[1] == "vertex") {
            auto n = parse_count(tok[2]);
            if (!n) return ply_error("PLY : nombre de sommets.", "PLY: vertex count.");
            layout.vertex_count = *n;
            in_vertex = true;
            seen_vertex = true;
            continue;
        }
        if (tok[0] == "element") {
            in_vertex = false;
            if (seen_vertex) layout.elements_after_vertex = true;
            if (!seen_vertex) {
                EarlierElement el;
                if (tok.size() == 3) el.count = parse_count(tok[2]);
                earlier.push_back(std::move(el));
            }
            continue;
        }
        if (tok[0] != "property") continue;
        if (in_vertex) {
            if (tok.size() != 3) continue;
            if (tok[1] != "float")
                return fail(trf("PLY : propriété {} de type {} (float attendu).", "PLY: property {} of type {} (float expected).",
                                tok[2], tok[1]));
            layout.properties.emplace_back(tok[2]);
        } else if (!seen_vertex && !earlier.empty()) {
            EarlierElement& el = earlier.back();
            EarlierElement::Prop p;
            if (tok.size() == 3 && ply_type_size(tok[1])) {
                p.size = ply_type_size(tok[1]);
            } else if (tok.size() == 5 && tok[1] == "list" && ply_type_is_integer(tok[2]) && ply_type_size(tok[3])) {
                p.count_size = ply_type_size(tok[2]);
                p.count_signed = ply_type_is_signed(tok[2]);
                p.size = ply_type_size(tok[3]);
            } else {
                el.known = false;
            }
            el.props.push_back(p);
        }
    }

    std::uint64_t pos = lf + 1;
    for (const auto& el : earlier) {
        auto next = skip_element(el, data, pos);
        if (!next) return el.known && el.count ? short_of(truncated_data()) : truncated_data();
        pos = *next;
    }
    layout.data_start = pos;
    return layout;
}

// What one kept splat takes in the model.
constexpr std::uint64_t kSplatModelBytes =
    sizeof(std::array<float, 3>) + sizeof(std::array<float, 6>) + sizeof(std::array<std::uint8_t, 4>);

bool fits_in_memory(std::uint64_t kept) { return kept <= memory_ceiling() / kSplatModelBytes; }

SplatModel sized_model(std::uint64_t n, std::uint64_t kept) {
    SplatModel m;
    m.source_count = n;
    m.positions.resize(static_cast<std::size_t>(kept));
    m.covariances.resize(static_cast<std::size_t>(kept));
    m.colours.resize(static_cast<std::size_t>(kept));
    return m;
}

}  // namespace

std::uint64_t splat_stride(std::uint64_t n, std::uint64_t cap) {
    if (cap == 0) return 1;
    return std::max<std::uint64_t>(1, n / cap + (n % cap != 0));
}

std::optional<std::size_t> find_ply_property(std::span<const std::string> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

std::array<float, 6> splat_covariance(const std::array<float, 4>& quat, const std::array<float, 3>& scales) {
    double w = quat[0], x = quat[1], y = quat[2], z = quat[3];
    const double len = std::sqrt(w * w + x * x + y * y + z * z);
    if (len == 0.0) {
        w = 1.0;
    } else {
        w /= len;
        x /= len;
        y /= len;
        z /= len;
    }
    const double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    const double s[3] = {scales[0], scales[1], scales[2]};
    double m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = r[i][j] * s[j];
    auto dot = [&](int i, int j) { return static_cast<float>(m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2]); };
    return {dot(0, 0), dot(0, 1), dot(0, 2), dot(1, 1), dot(1, 2), dot(2, 2)};
}

namespace {

// Where the splat values lie in a PLY's vertex records.
struct PlyRecords {
    std::uint64_t n = 0, record = 0, stride = 1;
    std::size_t off[14] = {};  // x y z, f_dc_0..2, opacity, scale_0..2, rot_0..3
    std::optional<std::string> warning;  // bytes after the records that no element declares
};

// The records of a parsed header in a file of `file_size` bytes, or why they cannot be read.
Result<PlyRecords> ply_records(const PlyLayout& layout, std::uint64_t file_size, std::uint64_t cap) {
    const auto& props = layout.properties;
    PlyRecords r;
    auto need = [&](std::initializer_list<std::string_view> names, std::size_t* out) {
        for (std::string_view n : names) {
            auto i = find_ply_property(props, n);
            if (!i) return false;
            *out++ = 4 * *i;
        }
        return true;
    };
    if (!need({"x", "y", "z"}, r.off)) return ply_error("PLY : propriétés x/y/z absentes.", "PLY: x/y/z properties missing.");
    if (!need({"f_dc_0", "f_dc_1", "f_dc_2"}, r.off + 3))
        return ply_error("PLY : pas un modèle 3DGS (f_dc_* absents).", "PLY: not a 3DGS model (f_dc_* missing).");
    if (!need({"opacity", "scale_0", "scale_1", "scale_2"}, r.off + 6))
        return ply_error("PLY : opacité/échelles absentes.", "PLY: opacity/scales missing.");
    if (!need({"rot_0", "rot_1", "rot_2", "rot_3"}, r.off + 10)) return ply_error("PLY : rotation absente.", "PLY: rotation missing.");
    r.record = 4 * static_cast<std::uint64_t>(props.size());
    r.n = layout.vertex_count;
    const std::uint64_t avail = file_size - layout.data_start;
    if (r.n != 0 && r.record > avail / r.n) return truncated_data();
    // Bytes after the records are ignored. A whole record or more that no declared element
    // accounts for may be vertices that a damaged count leaves out: named. Fewer bytes are left
    // alone, as padding a writer may add.
    if (!layout.elements_after_vertex && r.record != 0 && avail - r.n * r.record >= r.record)
        r.warning = trf("PLY : {} octet(s) après les {} sommets annoncés, qu'aucun élément ne déclare, ignorés.",
                        "PLY: {} byte(s) after the {} declared vertices, which no element declares, ignored.",
                        avail - r.n * r.record, r.n);
    r.stride = splat_stride(r.n, cap);
    return r;
}

std::uint64_t kept_of(std::uint64_t n, std::uint64_t stride) { return n == 0 ? 0 : (n - 1) / stride + 1; }

SplatModel sized_model(const PlyRecords& r) {
    SplatModel m = sized_model(r.n, kept_of(r.n, r.stride));
    if (r.warning) m.warnings.push_back(*r.warning);
    return m;
}

// Runs fn(o, k) on the shared workers for each of the `kept` splats o whose record is among
// records [r0, r1) of the file, k being that record's place after r0.
template <class Fn>
void for_kept_records(std::uint64_t r0, std::uint64_t r1, std::uint64_t stride, std::uint64_t kept, Fn&& fn) {
    const std::uint64_t o0 = (r0 + stride - 1) / stride, o1 = std::min(kept, (r1 + stride - 1) / stride);
    if (o1 <= o0) return;
    for_ranges(o1 - o0, [&](std::uint64_t b, std::uint64_t e) {
        for (std::uint64_t o = o0 + b; o < o0 + e; ++o) fn(static_cast<std::size_t>(o), o * stride - r0);
    });
}

// Reads a capture file's pieces through `take`, which fills `m` or sets `error`.
Result<SplatModel> splats_from_pieces(const std::filesystem::path& path, const PieceTaker& take, SplatModel& m,
                                      std::optional<Error>& error) {
    if (const FileRefusal r = read_regular_file_pieces(path, kAnyFileSize, take, std::size_t{8} << 20); r != FileRefusal::None)
        return fail(file_refusal_text(r, kAnyFileSize));
    if (error) return std::move(*error);
    return std::move(m);
}

// Converts the kept records among records [r0, r1), the first of them at `rec0`, straight into
// their places in `m`.
void convert_ply(const PlyRecords& r, const std::uint8_t* rec0, std::uint64_t r0, std::uint64_t r1, SplatModel& m) {
    for_kept_records(r0, r1, r.stride, m.positions.size(), [&](std::size_t o, std::uint64_t k) {
        const std::uint8_t* rec = rec0 + k * r.record;
        auto f = [&](int i) { return f32_at(rec + r.off[i]); };
        m.positions[o] = {f(0), f(1), f(2)};
        m.colours[o] = {dc_byte(f(3)), dc_byte(f(4)), dc_byte(f(5)), opacity_byte(f(6))};
        m.covariances[o] = splat_covariance({f(10), f(11), f(12), f(13)}, {std::exp(f(7)), std::exp(f(8)), std::exp(f(9))});
    });
}

// Drops the splats whose centre is not finite: one would put the model's centre, and the view that
// looks at it, at infinity.
void drop_non_finite_splats(SplatModel& m) {
    auto finite = [](const std::array<float, 3>& p) {
        return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    };
    const std::size_t n = m.positions.size();
    std::size_t i = 0;
    while (i < n && finite(m.positions[i])) ++i;
    if (i == n) return;
    std::size_t kept = i;
    for (; i < n; ++i) {
        if (!finite(m.positions[i])) continue;
        m.positions[kept] = m.positions[i];
        m.covariances[kept] = m.covariances[i];
        m.colours[kept] = m.colours[i];
        ++kept;
    }
    m.warnings.push_back(trf("{} tache(s) à la position non finie ignorée(s).",
                             "{} splat(s) with a non-finite position skipped.", n - kept));
    m.positions.resize(kept);
    m.covariances.resize(kept);
    m.colours.resize(kept);
}

Error changed_while_read() {
    return fail(tr("Fichier modifié pendant sa lecture.", "The file changed while it was read."));
}

// A PLY read piece by piece: the header once the bytes before the records are in, then the
// records converted as they arrive, so that the file is never held beside the model.
Result<SplatModel> load_ply_file(const std::filesystem::path& path, std::uint64_t cap) {
    SplatModel m;
    std::optional<PlyRecords> records;
    std::uint64_t data_start = 0;
    std::optional<Error> error;
    auto take = [&](const FilePiece& p) -> std::optional<std::size_t> {
        std::size_t header = 0;
        if (!records) {
            bool cut_short = false;
            auto layout = read_ply_header(p.bytes, &cut_short);
            if (!layout && cut_short && !p.last) return 0;  // more bytes first
            if (!layout) {
                error = std::move(layout).take_error();
                return std::nullopt;
            }
            auto r = ply_records(*layout, std::max<std::uint64_t>(p.file_size, layout->data_start), cap);
            if (!r) {
                error = std::move(r).take_error();
                return std::nullopt;
            }
            if (!fits_in_memory(kept_of(r->n, r->stride))) {
                error = fail(not_enough_memory_to_open());
                return std::nullopt;
            }
            records = *r;
            data_start = layout->data_start;
            m = sized_model(*r);
            header = static_cast<std::size_t>(data_start);  // nothing was taken before
        }
        const PlyRecords& r = *records;
        const std::span<const std::uint8_t> bytes = p.bytes.subspan(header);
        const std::uint64_t r0 = (p.offset + header - data_start) / r.record;
        if (r0 >= r.n) return p.bytes.size();  // later elements
        const std::uint64_t r1 = std::min(r.n, r0 + bytes.size() / r.record);
        if (p.last && r1 < r.n) {
            error = changed_while_read();
            return std::nullopt;
        }
        convert_ply(r, bytes.data(), r0, r1, m);
        return header + static_cast<std::size_t>((r1 - r0) * r.record);
    };
    return splats_from_pieces(path, take, m, error);
}

}  // namespace

Result<SplatModel> read_ply_splats(Bytes data, std::uint64_t cap) {
    auto layout = read_ply_header(data);
    if (!layout) return std::move(layout).take_error();
    auto r = ply_records(*layout, data.size(), cap);
    if (!r) return std::move(r).take_error();
    SplatModel m = sized_model(*r);
    convert_ply(*r, data.data() + layout->data_start, 0, r->n, m);
    drop_non_finite_splats(m);
    return m;
}

namespace {

constexpr std::uint64_t kDotSplatRecord = 32;

Error bad_dot_splat_size() {
    return fail(tr("Fichier .splat invalide (taille non multiple de 32).", "Invalid .splat file (size not a multiple of 32)."));
}

// Converts the kept records among records [r0, r1) of a .splat, the first of them at `rec0`,
// straight into their places in `m`.
void convert_dot_splat(const std::uint8_t* rec0, std::uint64_t r0, std::uint64_t r1, std::uint64_t stride, SplatModel& m) {
    for_kept_records(r0, r1, stride, m.positions.size(), [&](std::size_t o, std::uint64_t k) {
        const std::uint8_t* rec = rec0 + k * kDotSplatRecord;
        m.positions[o] = {f32_at(rec), f32_at(rec + 4), f32_at(rec + 8)};
        m.colours[o] = {rec[24], rec[25], rec[26], rec[27]};
        auto q = [&](int i) { return (static_cast<float>(rec[28 + i]) - 128.0f) / 128.0f; };
        m.covariances[o] = splat_covariance({q(0), q(1), q(2), q(3)}, {f32_at(rec + 12), f32_at(rec + 16), f32_at(rec + 20)});
    });
}

// A .splat read piece by piece, its records converted as they arrive, so that the file is
// never held beside the model.
Result<SplatModel> load_dot_splat_file(const std::filesystem::path& path, std::uint64_t cap) {
    SplatModel m;
    std::uint64_t n = 0, stride = 1;
    std::optional<Error> error;
    bool started = false;
    auto take = [&](const FilePiece& p) -> std::optional<std::size_t> {
        if (!started) {
            started = true;
            if (p.file_size == 0 || p.file_size % kDotSplatRecord != 0) {
                error = bad_dot_splat_size();
                return std::nullopt;
            }
            n = p.file_size / kDotSplatRecord;
            stride = splat_stride(n, cap);
            if (!fits_in_memory(kept_of(n, stride))) {
                error = fail(not_enough_memory_to_open());
                return std::nullopt;
            }
            m = sized_model(n, kept_of(n, stride));
        }
        const std::uint64_t r0 = p.offset / kDotSplatRecord, r1 = r0 + p.bytes.size() / kDotSplatRecord;
        // Records missing or added since the file was opened would leave splats unset.
        if (r1 > n || (p.last && (r1 != n || p.bytes.size() % kDotSplatRecord != 0))) {
            error = changed_while_read();
            return std::nullopt;
        }
        convert_dot_splat(p.bytes.data(), r0, r1, stride, m);
        return static_cast<std::size_t>((r1 - r0) * kDotSplatRecord);
    };
    return splats_from_pieces(path, take, m, error);
}

}  // namespace

Result<SplatModel> read_dot_splat(Bytes data, std::uint64_t cap) {
    if (data.empty() || data.size() % kDotSplatRecord != 0) return bad_dot_splat_size();
    const std::uint64_t n = data.size() / kDotSplatRecord;
    const std::uint64_t stride = splat_stride(n, cap);
    SplatModel m = sized_model(n, kept_of(n, stride));
    convert_dot_splat(data.data(), 0, n, stride, m);
    drop_non_finite_splats(m);
    return m;
}

Result<SplatModel> load_splat_scene(const std::filesystem::path& path, std::uint64_t cap) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The extension alone decides: a file of another kind is not even read.
    if (ext != "splat" && ext != "ply")
        return fail(tr("Format non géré (attendu : .ply 3DGS ou .splat).", "Unsupported format (expected a 3DGS .ply or a .splat)."));
    // Checked before reading, so a FIFO or a device is refused at once instead of blocking or
    // filling memory.
    try {
        Result<SplatModel> out = ext == "splat" ? load_dot_splat_file(path, cap) : load_ply_file(path, cap);
        if (out) {
            out->path = path;
            drop_non_finite_splats(*out);
        }
        return out;
    } catch (const std::bad_alloc&) {
        return fail(not_enough_memory_to_open());
    }
}

}  // namespace lum
