#include "importers/mat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/files.h"
#include "base/inflate.h"
#include "base/run_pieces.h"
#include "base/text.h"
#include "importers/import_text.h"
#include "importers/sample_arrays.h"

namespace lum {

namespace {

constexpr std::uint64_t kHeaderSize = kMatHeaderBytes;
constexpr std::uint32_t kMiMatrix = 14;
constexpr std::uint32_t kMiCompressed = 15;
// A compressed element may not inflate past this many times the whole file, nor past the
// one-stream ceiling: a few hundred bytes of crafted zlib data could otherwise ask for gigabytes.
constexpr std::uint64_t kInflateRatio = 256;

std::uint64_t padded8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// Bytes from the end of an element's tag to the next element: its data raised to 8 bytes. A
// compressed element's count is the zlib stream's own length, and MATLAB and scipy put the next
// element right after the stream, unpadded; padding is skipped only where it is all zero (an
// unpadded next element begins with its non-zero type byte).
std::uint64_t next_element_gap(Bytes file, std::uint64_t pos, std::uint32_t type, std::uint32_t n) {
    const std::uint64_t padded = padded8(n);
    if (type != kMiCompressed || padded == n) return padded;
    const std::uint64_t end = pos + 8 + n;
    // Padding that the end of the file cuts short is still zero: other bytes there are the
    // start of a next element, cut.
    const std::uint64_t stop = std::min<std::uint64_t>(pos + 8 + padded, file.size());
    for (std::uint64_t i = end; i < stop; ++i)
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
void append_numbers_of(std::vector<double>& out, const std::uint8_t* p, std::size_t first, std::size_t count,
                       std::size_t stride) {
    p += first * sizeof(T);
    const std::size_t step = stride * sizeof(T);
    append_generated(out, count, [p, step](std::size_t i) { return static_cast<double>(sample_le<T>(p + i * step)); });
}

// Appends `count` numbers of the given type, from the `first`-th on, every `stride`-th.
void append_numbers(std::vector<double>& out, std::uint32_t type, Bytes data, std::size_t first, std::size_t count,
                    std::size_t stride) {
    const std::uint8_t* p = data.data();
    switch (type) {
        case 1: return append_numbers_of<std::int8_t>(out, p, first, count, stride);
        case 2: return append_numbers_of<std::uint8_t>(out, p, first, count, stride);
        case 3: return append_numbers_of<std::int16_t>(out, p, first, count, stride);
        case 4: return append_numbers_of<std::uint16_t>(out, p, first, count, stride);
        case 5: return append_numbers_of<std::int32_t>(out, p, first, count, stride);
        case 6: return append_numbers_of<std::uint32_t>(out, p, first, count, stride);
        case 7: return append_numbers_of<float>(out, p, first, count, stride);
        case 9: return append_numbers_of<double>(out, p, first, count, stride);
        default: return;
    }
}

// The name a matrix element gives, read as far as its bytes go: for the warning about an
// element that cannot be used.
std::string partial_name(Bytes m) {
    auto flags = read_sub_element(m, 0);
    if (!flags) return {};
    auto dims = read_sub_element(m, flags->next);
    if (!dims) return {};
    auto name = read_sub_element(m, dims->next);
    return name ? variable_name(name->data) : std::string();
}

// The element's variable for a message: its name when it has one, else its place in the file.
std::string element_label(const std::string& name, std::uint64_t pos) {
    if (!name.empty()) return trf("Variable {}", "Variable {}", quote_name(name));
    return trf("Élément à l'octet {}", "Element at byte {}", pos);
}

// The start of a compressed element's content, however damaged its stream: enough for a name.
std::vector<std::uint8_t> inflated_head(Bytes stream) {
    std::vector<std::uint8_t> head(4096);
    const InflateStatus st = inflate_counted(stream, DeflateWrap::Zlib, head, head.size());
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(st.produced, head.size())));
    return head;
}

std::string inner_name(Bytes head) {
    auto m = le_at<std::uint32_t>(head, 4);
    if (!m || head.size() < 8) return {};
    return partial_name(head.subspan(8, static_cast<std::size_t>(std::min<std::uint64_t>(*m, head.size() - 8))));
}

}  // namespace

std::uint64_t mat_inflate_limit(std::uint64_t file_size) {
    if (file_size >= kInflateCeiling / kInflateRatio) return kInflateCeiling;
    return file_size * kInflateRatio;
}

namespace {

// A matrix element checked as far as its size: the samples it would give and where its numbers lie.
struct MatLayout {
    std::uint64_t rows = 0;  // rows of an n x 2 matrix, columns of a 2 x n one
    std::uint32_t type = 0;
    bool columns = false;    // n x 2: the times, then the values
    Bytes numbers;
    Bytes name;
};

// A matrix's sub-elements before its real part: a numeric class, two dimensions and the name.
struct MatHead {
    std::int64_t rows = 0, cols = 0;
    SubElement name;
};

std::optional<MatHead> mat_head(Bytes m) {
    if (m.size() < 4) return std::nullopt;
    auto flags = read_sub_element(m, 0);
    if (!flags || flags->data.empty()) return std::nullopt;
    std::uint8_t array_class = flags->data[0];
    if (array_class < 6 || array_class > 15) return std::nullopt;

    auto dims = read_sub_element(m, flags->next);
    if (!dims || dims->data.size() / 4 != 2) return std::nullopt;
    MatHead h;
    h.rows = detail::load_le<std::int32_t>(dims->data.data());
    h.cols = detail::load_le<std::int32_t>(dims->data.data() + 4);

    auto name = read_sub_element(m, dims->next);
    if (!name) return std::nullopt;
    h.name = *name;
    return h;
}

std::optional<MatLayout> mat_layout(Bytes m) {
    const auto head = mat_head(m);
    if (!head) return std::nullopt;
    const std::int64_t rows = head->rows, cols = head->cols;
    const SubElement& name = head->name;

    auto real = read_sub_element(m, name.next);
    if (!real) return std::nullopt;
    const std::size_t width = number_width(real->type);
    if (width == 0) return std::nullopt;
    const std::size_t count = real->data.size() / width;
    if (rows == 0 || cols == 0 || rows * cols != static_cast<std::int64_t>(count)) return std::nullopt;
    if (cols != 2 && rows != 2) return std::nullopt;
    MatLayout l;
    l.rows = static_cast<std::uint64_t>(cols == 2 ? rows : cols);
    l.type = real->type;
    l.columns = cols == 2;
    l.numbers = real->data;
    l.name = name.data;
    return l;
}

// The variable of a checked layout. Its numbers are read front to back a run at a time, and
// `done_below(p)` is told after each run that no byte before p is read again: the inflated bytes
// can go back as the variable takes their place, rather than both being held whole at once.
template <class DoneBelow>
std::optional<MatVariable> read_layout(const MatLayout& l, const DoneBelow& done_below) {
    MatVariable v;
    v.name = variable_name(l.name);
    const auto n = static_cast<std::size_t>(l.rows);
    if (v.name.empty() || n == 0) return std::nullopt;
    constexpr std::size_t kRun = std::size_t{1} << 18;  // numbers a run: 2 MiB of doubles
    const std::size_t width = number_width(l.type);
    const std::uint8_t* base = l.numbers.data();
    v.time.reserve(n);
    v.values.reserve(n);
    // Column after column: an n × 2 matrix holds the times then the values, a 2 × n one pairs them.
    if (l.columns) {
        for (std::size_t at = 0; at < n; at += kRun) {
            const std::size_t count = std::min(kRun, n - at);
            append_numbers(v.time, l.type, l.numbers, at, count, 1);
            done_below(base + (at + count) * width);
        }
        for (std::size_t at = 0; at < n; at += kRun) {
            const std::size_t count = std::min(kRun, n - at);
            append_numbers(v.values, l.type, l.numbers, n + at, count, 1);
            done_below(base + (n + at + count) * width);
        }
    } else {
        for (std::size_t at = 0; at < n; at += kRun) {
            const std::size_t count = std::min(kRun, n - at);
            append_numbers(v.time, l.type, l.numbers, 2 * at, count, 2);
            append_numbers(v.values, l.type, l.numbers, 2 * at + 1, count, 2);
            done_below(base + 2 * (at + count) * width);
        }
    }
    return v;
}

std::optional<MatVariable> read_layout(const MatLayout& l) {
    return read_layout(l, [](const std::uint8_t*) {});
}

}  // namespace

std::optional<MatVariable> parse_mat_element(Bytes m, std::uint64_t most_rows, bool* too_many) {
    if (too_many) *too_many = false;
    auto layout = mat_layout(m);
    if (!layout) return std::nullopt;
    // Narrow numbers widen to doubles: a byte-wide matrix takes eight times its bytes once read.
    if (layout->rows > most_rows) {
        if (too_many) *too_many = true;
        return std::nullopt;
    }
    return read_layout(*layout);
}

namespace {

// One element of the file's walk; `cut` marks the last one when the file ends inside it.
struct Element {
    std::uint64_t pos = 0;
    std::uint32_t type = 0;
    std::uint32_t n = 0;
    Bytes data;
    bool cut = false;
};

// The elements in file order and where the walk ends.
std::vector<Element> walk_elements(Bytes file, std::uint64_t& end) {
    std::vector<Element> out;
    std::uint64_t pos = kHeaderSize;
    while (in_bounds(file.size(), pos, 8)) {
        Element e;
        e.pos = pos;
        e.type = detail::load_le<std::uint32_t>(file.data() + pos);
        e.n = detail::load_le<std::uint32_t>(file.data() + pos + 4);
        if (!in_bounds(file.size(), pos + 8, e.n)) {
            e.cut = true;
            e.data = file.subspan(static_cast<std::size_t>(pos + 8));
            out.push_back(e);
            pos = file.size();
            break;
        }
        e.data = file.subspan(static_cast<std::size_t>(pos + 8), e.n);
        out.push_back(e);
        pos += 8 + next_element_gap(file, pos, e.type, e.n);
    }
    end = pos;
    return out;
}

// The size a compressed element's matrix tag declares, or 0 when its stream does not begin
// with one.
std::uint64_t declared_size(Bytes stream) {
    std::array<std::uint8_t, 8> tag{};
    if (inflate_peek(stream, DeflateWrap::Zlib, tag) != tag.size()) return 0;
    return 8 + padded8(detail::load_le<std::uint32_t>(tag.data() + 4));
}

// The rows of a usable time/value matrix that a compressed element's stream declares in its first
// bytes (flags, dimensions, name and the real part's tag), or none when they do not read as one.
// A variable too large for the reading's memory is then refused from its declaration, without
// inflating the hundreds of megabytes a few kilobytes of stream may stand for.
std::optional<std::uint64_t> declared_rows(Bytes stream) {
    std::array<std::uint8_t, 1024> head{};
    const std::size_t got = inflate_peek(stream, DeflateWrap::Zlib, head);
    const Bytes h(head.data(), got);
    auto type = le_at<std::uint32_t>(h, 0);
    auto m = le_at<std::uint32_t>(h, 4);
    if (!type || !m || *type != kMiMatrix) return std::nullopt;
    const Bytes inner = h.subspan(8, static_cast<std::size_t>(std::min<std::uint64_t>(*m, got - 8)));
    const auto mh = mat_head(inner);
    if (!mh) return std::nullopt;
    const std::int64_t rows = mh->rows, cols = mh->cols;
    // The real part's tag, its data past the head but inside the declared matrix.
    const std::uint64_t at = mh->name.next;
    auto w = le_at<std::uint32_t>(inner, at);
    auto n = le_at<std::uint32_t>(inner, at + 4);
    if (!w || !n || *w > 0xFFFF || !in_bounds(*m, at + 8, *n)) return std::nullopt;
    const std::size_t width = number_width(*w);
    if (width == 0 || rows == 0 || cols == 0 || rows * cols != static_cast<std::int64_t>(*n / width)) return std::nullopt;
    if (cols != 2 && rows != 2) return std::nullopt;
    return static_cast<std::uint64_t>(cols == 2 ? rows : cols);
}

// A compressed element inflated and read ahead of its turn by a worker, within the memory the
// batch may take. `inflated` holds when the stream gave at most its declared size: the bytes
// are then those that the reading in turn would inflate under any bound at or above it.
struct Ahead {
    std::uint64_t hint = 0;
    bool inflated = false;
    InflateStatus status;
    std::vector<std::uint8_t> bytes;
    std::optional<MatLayout> layout;  // of the inner matrix, when the bytes hold one
    std::optional<MatVariable> variable;  // read from it when the memory allowed
    bool released = false;  // the variable is read and the bytes given back: only `layout->rows` holds
};

bool take_from(std::atomic<std::uint64_t>& pool, std::uint64_t bytes) {
    std::uint64_t have = pool.load();
    while (have >= bytes)
        if (pool.compare_exchange_weak(have, have - bytes)) return true;
    return false;
}

// The inner matrix of inflated bytes: its data after the tag, when the tag is a whole matrix's.
std::optional<Bytes> inner_matrix(Bytes b) {
    auto inner_type = le_at<std::uint32_t>(b, 0);
    auto m = le_at<std::uint32_t>(b, 4);
    if (inner_type && m && *inner_type == kMiMatrix && in_bounds(b.size(), 8, *m)) return b.subspan(8, *m);
    return std::nullopt;
}

void read_ahead(const Element& e, std::atomic<std::uint64_t>& pool, Ahead& a) {
    a.inflated = false;
    a.released = false;
    a.layout.reset();
    a.variable.reset();
    try {
        a.hint = declared_size(e.data);
        if (a.hint == 0) return;
        // Refused in its turn, or read then if the memory allows.
        constexpr std::uint64_t kRows = 2 * sizeof(double);
        if (const auto rows = declared_rows(e.data); rows && *rows > pool.load() / kRows) return;
        const std::uint64_t grow = a.hint > a.bytes.capacity() ? a.hint - a.bytes.capacity() : 0;
        if (!take_from(pool, grow)) return;
        a.status = inflate_bounded_into(e.data, DeflateWrap::Zlib, a.hint, a.hint, a.bytes);
        if (!a.status.ok()) return;
        a.inflated = true;
        const auto m = inner_matrix(a.bytes);
        if (!m) return;
        a.layout = mat_layout(*m);
        constexpr std::uint64_t kRowBytes = 2 * sizeof(double);
        if (a.layout && a.layout->rows <= UINT64_MAX / kRowBytes && take_from(pool, kRowBytes * a.layout->rows)) {
            // The inflated bytes go back as the variable is made: with a few elements in flight,
            // each holds about its variable's size, not that twice over.
            FrontRelease release(a.bytes.data(), a.bytes.size());
            a.variable = read_layout(*a.layout, [&](const std::uint8_t* p) { release(std::uint64_t(p - a.bytes.data())); });
            a.released = a.variable.has_value();
        }
    } catch (const std::bad_alloc&) {
        // Left to the reading in turn, which meets the same shortage or not.
        a.inflated = false;
        a.layout.reset();
        a.variable.reset();
    }
}

}  // namespace

Status check_mat_header(Bytes head) {
    if (head.size() < kHeaderSize) return fail(tr("Fichier MAT tronqué.", "Truncated MAT file."));
    if (head[126] != 'I' || head[127] != 'M')
        return fail(tr("Fichier MAT non reconnu (pas little-endian v5).",
                       "Unrecognised MAT file (not little-endian v5)."));
    return {};
}

Result<std::vector<MatVariable>> parse_mat_v5(Bytes file, std::vector<std::string>* warnings, std::uint64_t budget,
                                              unsigned workers, const std::function<void(std::uint64_t)>& done_below) {
    if (Status head = check_mat_header(file); !head) return std::move(head).take_error();
    std::vector<MatVariable> out;
    std::vector<std::string> notes;
    const std::uint64_t limit = mat_inflate_limit(file.size());
    auto unusable = [&](const std::string& name, std::uint64_t pos) {
        notes.push_back(trf("{} : pas une matrice temps/valeurs lisible, ignorée.",
                            "{}: not a readable time/value matrix, skipped.", element_label(name, pos)));
    };
    // The file, the element being inflated and the samples read so far all count against the budget.
    if (budget == 0) budget = read_memory_budget(file.size());
    std::uint64_t held = file.size();
    // One buffer serves every compressed element: its pages are touched once, not per element.
    std::vector<std::uint8_t> scratch;
    std::uint64_t touched = 0;
    auto room = [&] { return held + touched < budget ? budget - held - touched : 0; };
    // Each row becomes a time and a value.
    constexpr std::uint64_t kRowBytes = 2 * sizeof(double);
    auto too_many_note = [&](const std::string& name, std::uint64_t pos) {
        notes.push_back(trf("{} : trop d'échantillons pour la mémoire réservée à la lecture, ignorée.",
                            "{}: too many samples for the memory set aside for reading, skipped.",
                            element_label(name, pos)));
    };
    auto take = [&](Bytes element, std::uint64_t pos, const std::string& fallback_name) {
        bool too_many = false;
        if (auto v = parse_mat_element(element, room() / kRowBytes, &too_many)) {
            held += kRowBytes * v->time.size();
            out.push_back(std::move(*v));
        } else if (too_many) {
            too_many_note(fallback_name, pos);
        } else {
            unusable(fallback_name, pos);
        }
    };
    // The same decision from a layout read ahead: the variable read then, or read now.
    auto take_ahead = [&](Ahead& a, std::uint64_t pos, const std::string& fallback_name) {
        if (!a.layout) return unusable(fallback_name, pos);
        if (a.layout->rows > room() / kRowBytes) return too_many_note(fallback_name, pos);
        std::optional<MatVariable> v = a.variable ? std::move(a.variable) : read_layout(*a.layout);
        if (!v) return unusable(fallback_name, pos);
        held += kRowBytes * v->time.size();
        out.push_back(std::move(*v));
    };

    std::uint64_t end = kHeaderSize;
    const std::vector<Element> elements = walk_elements(file, end);
    // Compressed elements are inflated and read a few at a time on the shared workers, each into
    // a buffer of its own whose pages go back as its variable is read, then taken in file order
    // with the budget counted as one reading in turn would count it: the variables, warnings and
    // refusals are those of that reading. Each element in flight thus holds about the size of its
    // variable at any time, and the whole about the file and the variables, whatever the workers.
    if (workers == 0) workers = std::min(available_processors(), 4u);
    std::vector<Ahead> ahead(std::max(workers, 1u));
    std::vector<std::size_t> batch;  // element indices, batch[k] read into ahead[k]
    std::size_t next_ahead = 0;      // the first compressed element not yet read ahead
    auto read_next_batch = [&](std::size_t from) {
        batch.clear();
        for (std::size_t i = from; i < elements.size() && batch.size() < ahead.size(); ++i)
            if (elements[i].type == kMiCompressed && !elements[i].cut) batch.push_back(i);
        next_ahead = batch.empty() ? elements.size() : batch.back() + 1;
        if (batch.size() < 2) {
            batch.clear();
            return;
        }
        // What the budget leaves once the buffers of the batch are counted.
        std::uint64_t buffers = 0;
        for (const Ahead& a : ahead) buffers += a.bytes.capacity();
        std::atomic<std::uint64_t> pool{room() > buffers ? room() - buffers : 0};
        run_shared_pieces(batch.size(), batch.size(), [&](std::size_t k) { read_ahead(elements[batch[k]], pool, ahead[k]); });
    };

    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        const std::uint64_t pos = e.pos;
        if (e.cut) {
            // The file ends inside this element: it is lost, and said so.
            std::string name;
            if (e.type == kMiMatrix) name = partial_name(e.data);
            if (e.type == kMiCompressed) name = inner_name(inflated_head(e.data));
            notes.push_back(trf("{} : fichier coupé ({} octets sur {}), ignoré.",
                                "{}: the file is cut short ({} of {} bytes), skipped.", element_label(name, pos),
                                e.data.size(), e.n));
            break;
        }
        if (e.type == kMiMatrix) {
            take(e.data, pos, partial_name(e.data));
        } else if (e.type == kMiCompressed) {
            if (i >= next_ahead) read_next_batch(i);
            const auto slot = std::find(batch.begin(), batch.end(), i);
            Ahead* a = slot != batch.end() ? &ahead[static_cast<std::size_t>(slot - batch.begin())] : nullptr;
            if (const auto rows = declared_rows(e.data); rows && *rows > room() / kRowBytes) {
                too_many_note(inner_name(inflated_head(e.data)), pos);
                if (a) a->variable.reset();
                if (done_below && i + 1 < elements.size()) done_below(elements[i + 1].pos);
                continue;
            }
            // Inflated into the shared buffer and checked to its end before it is parsed.
            const std::uint64_t most = std::min(limit, room() + touched);
            // The matrix tag that starts the stream tells its size: a sound stream then takes one
            // fast call, checked to its end like any other.
            const std::uint64_t hint = a ? a->hint : declared_size(e.data);
            const bool from_ahead = a && a->inflated && hint <= most;
            const InflateStatus status =
                from_ahead ? a->status : inflate_bounded_into(e.data, DeflateWrap::Zlib, most, hint, scratch);
            // A hint within the bound has its whole buffer touched, whatever the stream gave.
            touched = std::max({touched, std::min(status.produced, most), hint <= most ? hint : 0});
            if (!status.ok()) {
                const std::string name = inner_name(inflated_head(e.data));
                const std::string why = status.kind == InflateStatus::Kind::OverLimit
                                            ? trf("plus de {} octets", "more than {} bytes", most)
                                            : status.error;
                notes.push_back(trf("{} : élément compressé illisible ({}), ignoré.",
                                    "{}: unreadable compressed element ({}), skipped.", element_label(name, pos), why));
            } else if (from_ahead && a->released) {
                // Its variable stands for its bytes, given back as it was read.
                take_ahead(*a, pos, a->variable->name);
            } else {
                const Bytes b = from_ahead ? Bytes(a->bytes) : Bytes(scratch);
                if (const auto m = inner_matrix(b)) {
                    if (from_ahead)
                        take_ahead(*a, pos, inner_name(b));
                    else
                        take(*m, pos, inner_name(b));
                } else {
                    unusable(inner_name(b), pos);
                }
            }
            if (a) a->variable.reset();
        } else {
            notes.push_back(trf("{} : type d'élément {} non lu, ignoré.", "{}: element type {} not read, skipped.",
                                element_label({}, pos), e.type));
        }
        // Nothing before the next element is read again.
        if (done_below && i + 1 < elements.size()) done_below(elements[i + 1].pos);
    }
    ahead.clear();
    // Bytes after the last element that are not padding are data the walk could not place.
    if (end < file.size() &&
        std::any_of(file.begin() + static_cast<std::ptrdiff_t>(end), file.end(), [](std::uint8_t b) { return b != 0; }))
        notes.push_back(trf("{} octet(s) après le dernier élément, ignorés.", "{} byte(s) after the last element, skipped.",
                            file.size() - end));
    if (out.empty())
        return fail(tr("Aucun canal exploitable dans le fichier MAT.", "No usable channel in the MAT file."));
    if (warnings) warnings->insert(warnings->end(), notes.begin(), notes.end());
    return out;
}

namespace {

// Puts a variable's times on the origin in place, dropping with their values the samples whose
// time is not finite or does not advance; gives the count of samples it had. Filtered in place:
// a second copy of a large variable would double what it costs.
std::size_t filter_variable(MatVariable& v, double origin) {
    const std::size_t n = std::min(v.time.size(), v.values.size());
    std::vector<double>& t = v.time;
    std::vector<double>& x = v.values;
    // While every sample is kept, only the times change.
    std::size_t i = 0;
    for (; i < n; ++i) {
        const double d = t[i] - origin;
        if (!std::isfinite(d) || (i > 0 && !(d > t[i - 1]))) break;
        t[i] = d;
    }
    std::size_t kept = i;
    for (; i < n; ++i) {
        const double d = t[i] - origin;
        // Times that repeat or go back are dropped with their values.
        if (!std::isfinite(d) || (kept > 0 && !(d > t[kept - 1]))) continue;
        t[kept] = d;
        x[kept] = x[i];
        ++kept;
    }
    t.resize(kept);
    x.resize(kept);
    t.shrink_to_fit();
    x.shrink_to_fit();
    return n;
}

}  // namespace

Result<Dataset> dataset_from_mat(const std::filesystem::path& path, std::vector<MatVariable> variables,
                                 std::vector<std::string> warnings) {
    double origin = std::numeric_limits<double>::infinity();
    for (const MatVariable& v : variables) {
        if (!v.time.empty() && !std::isnan(v.time.front())) origin = std::min(origin, v.time.front());
    }
    if (!std::isfinite(origin))
        return fail(tr("Aucun échantillon horodaté dans le fichier MAT.", "No time-stamped sample in the MAT file."));

    // Each variable on its own, side by side; what they lost is said in file order after.
    std::vector<std::size_t> had(variables.size());
    run_pieces(variables.size(), [&](std::size_t k) { had[k] = filter_variable(variables[k], origin); });

    Dataset ds;
    ds.source = path.string();
    ds.warnings = std::move(warnings);
    double span = 0.0;
    for (std::size_t k = 0; k < variables.size(); ++k) {
        MatVariable& v = variables[k];
        const std::size_t n = had[k];
        std::vector<double>& t = v.time;
        if (t.empty()) {
            ds.warnings.push_back(trf("Variable {} : aucun échantillon horodaté, ignorée.",
                                      "Variable {}: no time-stamped sample, skipped.", quote_name(v.name)));
            continue;
        }
        if (t.size() < n)
            ds.warnings.push_back(trf("Variable {} : {} échantillon(s) sur {} dont le temps n'avance pas, ignorés.",
                                      "Variable {}: {} of {} sample(s) whose time does not advance, skipped.",
                                      quote_name(v.name), n - t.size(), n));
        span = std::max(span, t.back());
        Channel ch;
        ch.name = std::move(v.name);
        ch.values = std::move(v.values);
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
