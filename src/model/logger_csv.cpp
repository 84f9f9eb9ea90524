#include "model/logger_csv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <fast_float/fast_float.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/read_at.h"
#include "base/memory_ceiling.h"
#include "base/run_pieces.h"
#include "base/text.h"
#include "base/uninit_vector.h"

namespace lum {
namespace {

constexpr std::int64_t kNoStamp = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kOneHourUs = 3'600'000'000LL;
constexpr std::int64_t kThirtyDaysUs = 2'592'000'000'000LL;
constexpr std::int64_t kDefaultStepUs = 10'000;
constexpr double kEpochFloor = 946'684'800.0;  // 2000-01-01 00:00:00 UTC

inline bool is_term(char c) { return c == '\n' || c == '\r'; }

inline bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of the Unicode white-space character that starts at b, 0 if none (cells hold UTF-8).
std::size_t unicode_space_prefix(const unsigned char* b, const unsigned char* e) {
    std::size_t n = static_cast<std::size_t>(e - b);
    if (n >= 2 && b[0] == 0xC2 && (b[1] == 0x85 || b[1] == 0xA0)) return 2;
    if (n < 3) return 0;
    if (b[0] == 0xE1 && b[1] == 0x9A && b[2] == 0x80) return 3;  // U+1680
    if (b[0] == 0xE2 && b[1] == 0x80 && ((b[2] >= 0x80 && b[2] <= 0x8A) || b[2] == 0xA8 || b[2] == 0xA9 || b[2] == 0xAF))
        return 3;  // U+2000..200A, 2028, 2029, 202F
    if (b[0] == 0xE2 && b[1] == 0x81 && b[2] == 0x9F) return 3;  // U+205F
    if (b[0] == 0xE3 && b[1] == 0x80 && b[2] == 0x80) return 3;  // U+3000
    return 0;
}

// Same, for the character that ends at e.
std::size_t unicode_space_suffix(const unsigned char* b, const unsigned char* e) {
    std::size_t n = static_cast<std::size_t>(e - b);
    if (n >= 2 && unicode_space_prefix(e - 2, e) == 2) return 2;
    if (n >= 3 && unicode_space_prefix(e - 3, e) == 3) return 3;
    return 0;
}

std::string_view trim_cell(const char* first, const char* last) {
    auto b = reinterpret_cast<const unsigned char*>(first);
    auto e = reinterpret_cast<const unsigned char*>(last);
    while (b < e) {
        if (is_ascii_space(*b)) {
            ++b;
        } else if (*b >= 0xC2) {
            std::size_t k = unicode_space_prefix(b, e);
            if (k == 0) break;
            b += k;
        } else {
            break;
        }
    }
    while (e > b) {
        if (is_ascii_space(e[-1])) {
            --e;
        } else if (e[-1] >= 0x80) {
            std::size_t k = unicode_space_suffix(b, e);
            if (k == 0) break;
            e -= k;
        } else {
            break;
        }
    }
    return {reinterpret_cast<const char*>(b), static_cast<std::size_t>(e - b)};
}

bool valid_utf8(const char* first, const char* last) {
    auto s = reinterpret_cast<const unsigned char*>(first);
    auto e = reinterpret_cast<const unsigned char*>(last);
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (s < e) {
        unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        std::size_t left = static_cast<std::size_t>(e - s);
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || !cont(s[1])) return false;
            s += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3 || !cont(s[1]) || !cont(s[2])) return false;
            if (c == 0xE0 && s[1] < 0xA0) return false;   // overlong
            if (c == 0xED && s[1] > 0x9F) return false;   // surrogate
            s += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4 || !cont(s[1]) || !cont(s[2]) || !cont(s[3])) return false;
            if (c == 0xF0 && s[1] < 0x90) return false;   // overlong
            if (c == 0xF4 && s[1] > 0x8F) return false;   // above U+10FFFF
            s += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Reads an optional sign, digits and an optional point with digits, at most 19 digits in all and
// a mantissa of at most 2^53; returns where it stopped, or nullptr when the text is not that.
// One exact division by a power of ten rounds correctly, so this gives the bits of the general parser.
inline const char* quick_decimal(const char* p, const char* e, double& out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
    bool neg = false;
    if (p < e && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        ++p;
    }
    std::uint64_t m = 0;
    const char* ds = p;
    while (p < e && static_cast<unsigned char>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    std::ptrdiff_t digits = p - ds, frac = 0;
    if (p < e && *p == '.') {
        const char* fs = ++p;
        while (p < e && static_cast<unsigned char>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
        frac = p - fs;
        digits += frac;
    }
    if (digits < 1 || digits > 19 || m > (std::uint64_t{1} << 53)) return nullptr;
    const double v = static_cast<double>(m) / kPow10[frac];
    out = neg ? -v : v;
    return p;
}

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// ---------------------------------------------------------------------------------------------
// Where the bytes come from: a file read with pread, or a buffer.

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes at `offset`; 0 at the end. The error is the system's text.
    virtual Result<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t n) = 0;
    // The size when reading started; the reading still goes on to the real end.
    virtual std::uint64_t size_hint() const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size_hint() const override { return bytes_.size(); }
    Result<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t n) override {
        if (offset >= bytes_.size()) return std::size_t{0};
        std::size_t k = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(dst, bytes_.data() + offset, k);
        return k;
    }

private:
    std::string_view bytes_;
};

class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size_hint() const override { return size_; }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    Result<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t n) override {
        return lum::read_at(fd_, offset, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(dst), n));
    }

private:
    int fd_;
    std::uint64_t size_;
};

// Counts line ends (CR, LF or CR LF, each once) over bytes fed in order.
struct LineScan {
    std::uint64_t terminators = 0;
    bool prev_cr = false;

    void feed(const char* p, const char* e) {
        for (; p < e; ++p) {
            if (*p == '\n') {
                if (!prev_cr) ++terminators;
                prev_cr = false;
            } else if (*p == '\r') {
                ++terminators;
                prev_cr = true;
            } else {
                prev_cr = false;
            }
        }
    }
};

// Number of line starts (first bytes of non-empty lines) in [p, e); `after_end` says whether the
// byte before p ended a line (true at the start of the file), and is updated for the next call.
std::uint64_t count_line_starts(const char* p, const char* e, bool& after_end) {
    std::uint64_t n = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    unsigned carry = after_end ? 1u : 0u;
    while (e - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned term = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        unsigned starts = ~term & ((term << 1) | carry) & 0xFFFFu;
        starts = starts - ((starts >> 1) & 0x5555u);
        starts = (starts & 0x3333u) + ((starts >> 2) & 0x3333u);
        starts = (starts + (starts >> 4)) & 0x0F0Fu;
        n += (starts + (starts >> 8)) & 0x1Fu;
        carry = (term >> 15) & 1u;
        p += 16;
    }
    after_end = carry != 0;
#endif
    for (; p < e; ++p) {
        bool t = is_term(*p);
        if (!t && after_end) ++n;
        after_end = t;
    }
    return n;
}

// Scans the source's bytes [from, limit); stops at a read error.
LineScan scan_lines(ByteSource& src, std::vector<char>& buf, std::uint64_t from, std::uint64_t limit) {
    LineScan scan;
    std::uint64_t off = from;
    while (off < limit) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - off));
        auto r = src.read_at(off, buf.data(), want);
        if (!r.ok() || r.value() == 0) break;
        scan.feed(buf.data(), buf.data() + r.value());
        off += r.value();
    }
    return scan;
}

// ---------------------------------------------------------------------------------------------
// One record of the full dialect (quotes, doubled quotes, line ends inside quotes).

enum class RecordStatus { Complete, Incomplete, None };

struct QuotedRecord {
    std::vector<std::string> fields;  // only the first `count` are this record's
    std::size_t count = 0;
    const char* start = nullptr;  // first byte of the record
    const char* end = nullptr;    // one past its last byte (before the line end)
    const char* next = nullptr;   // where the next record may start

    std::string& add() {
        if (count == fields.size()) fields.emplace_back();
        std::string& f = fields[count++];
        f.clear();
        return f;
    }
};

// Reads the record at p (blank lines before it are skipped). Incomplete: the bytes end inside it
// and more may follow; None: only blank lines up to e.
RecordStatus parse_quoted_record(const char* p, const char* e, bool eof, QuotedRecord& r) {
    while (p < e && is_term(*p)) ++p;
    r.start = p;
    r.count = 0;
    if (p == e) return RecordStatus::None;
    for (;;) {
        std::string& f = r.add();
        if (p < e && *p == '"') {
            ++p;
            for (;;) {
                auto q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(e - p)));
                if (q == nullptr) {
                    // An unclosed quote runs to the end of the file.
                    if (!eof) return RecordStatus::Incomplete;
                    f.append(p, e);
                    r.end = r.next = e;
                    return RecordStatus::Complete;
                }
                f.append(p, q);
                p = q + 1;
                if (p == e && !eof) return RecordStatus::Incomplete;  // "" may straddle the edge
                if (p < e && *p == '"') {
                    f += '"';
                    ++p;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or what follows a closing quote: taken as written up to the separator.
        const char* s = p;
        while (p < e && *p != ',' && !is_term(*p)) ++p;
        f.append(s, p);
        if (p == e) {
            if (!eof) return RecordStatus::Incomplete;
            r.end = r.next = e;
            return RecordStatus::Complete;
        }
        if (*p == ',') {
            ++p;
            continue;
        }
        r.end = p;
        r.next = p + 1;
        return RecordStatus::Complete;
    }
}

// ---------------------------------------------------------------------------------------------

// The first failure met, by its place in the file so that parallel pieces agree on which comes first.
struct Failure {
    enum Kind { None, BadUtf8Row, PastMemory } kind = None;
    std::uint64_t offset = 0;  // start of the failing row in the file
};

class LoggerCsvParser {
public:
    LoggerCsvParser(ByteSource& src, const CsvReadTuning& tuning) : src_(src) {
        threads_ = tuning.threads != 0 ? tuning.threads : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        block_ = std::max<std::size_t>(tuning.block_bytes, 16);
        min_piece_ = std::max<std::size_t>(tuning.min_piece_bytes, 1);
        memory_budget_ = tuning.memory_budget;
    }

    Result<Dataset> run(std::string source);

private:
    struct Outcome {
        std::size_t consumed = 0;
        std::optional<Error> error;
    };

    Outcome process(const char* b, const char* e, bool eof, std::uint64_t file_off);
    std::optional<Error> take_header(const QuotedRecord& rec, std::uint64_t file_off, const char* b, const char* e);
    void fill(std::vector<char>& buf, std::size_t& have, std::uint64_t buf_off, bool& eof,
              std::optional<std::string>& read_error);
    void add_quoted_row(const QuotedRecord& rec, std::uint64_t file_off);
    void parse_plain_region(const char* b, const char* e, std::uint64_t file_off);
    // Append: the rows go straight onto the columns; else into `cells`, column after column of
    // `rows` cells each.
    template <bool Append>
    void parse_plain_piece(const char* b, const char* e, std::size_t row0, std::uint64_t file_off, Failure& fail_out,
                           std::uint64_t& first_unstamped, double* cells = nullptr, std::size_t rows = 0);
    bool past_memory(const char* b, const char* e, std::uint64_t file_off, std::uint64_t rows_at_most);
    void append_pending(std::size_t channel);
    void flush_pending();
    std::uint64_t line_of(std::uint64_t offset);
    Error row_utf8_error(std::uint64_t offset);
    Error past_memory_error(std::uint64_t offset);
    void build_time_axis(Dataset& ds);

    ByteSource& src_;
    unsigned threads_ = 1;
    std::size_t block_ = 0;
    std::size_t min_piece_ = 0;

    bool header_done_ = false;
    std::size_t dropped_columns_ = 0;
    std::uint64_t memory_budget_ = 0;  // what the samples may take, once the header is read
    std::uint64_t max_rows_ = 0;       // the rows that fit in it
    std::vector<Channel> channels_;
    UninitVector<std::int64_t> stamps_;
    // The cells of the last region parsed in pieces that are not on the channels yet: piece
    // after piece, each column after column of its rows. They go on with the next region's first
    // step, or before any other row is added.
    UninitVector<double> region_cells_;
    std::vector<std::size_t> pending_rows_;  // rows of each piece there; empty when none wait
    QuotedRecord rec_;
    Failure failure_;
    static constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t first_unstamped_ = kNowhere;  // file offset of the first row whose time does not read
    std::uint64_t unended_row_ = kNowhere;      // file offset of the last row when the file ends inside it
};

Error header_error(std::string_view detail) { return fail(trf("En-tête illisible : {}", "Unreadable header: {}", detail)); }
Error row_error(std::string_view detail) { return fail(trf("Ligne illisible : {}", "Unreadable row: {}", detail)); }
std::string utf8_detail(std::uint64_t line) { return trf("UTF-8 invalide à la ligne {}", "invalid UTF-8 on line {}", line); }

// Counted in pieces side by side: a large file that ends without a line end asks this on every load.
std::uint64_t LoggerCsvParser::line_of(std::uint64_t offset) {
    const std::size_t n = threads_ == 1 ? 1
                                        : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                              offset / std::max<std::size_t>(min_piece_, 1u << 16), 1, 4 * threads_));
    std::vector<LineScan> scans(n);
    std::vector<char> starts_lf(n, 0);  // a piece that begins with the LF of a CR LF cut in two
    run_shared_pieces(n, std::min<std::size_t>(n, threads_), [&](std::size_t k) {
        const std::uint64_t from = offset / n * k, to = k + 1 == n ? offset : offset / n * (k + 1);
        std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>({block_, 1u << 20, to - from + 16})));
        scans[k] = scan_lines(src_, buf, from, to);
        char first = 0;
        starts_lf[k] = k > 0 && from < to && src_.read_at(from, &first, 1).ok() && first == '\n';
    });
    std::uint64_t terminators = 0;
    for (std::size_t k = 0; k < n; ++k)
        terminators += scans[k].terminators - (starts_lf[k] && scans[k - 1].prev_cr ? 1 : 0);
    return terminators + 1;
}

Error LoggerCsvParser::row_utf8_error(std::uint64_t offset) { return row_error(utf8_detail(line_of(offset))); }

Error LoggerCsvParser::past_memory_error(std::uint64_t offset) {
    return fail(trf("Ligne {} : trop de lignes pour la mémoire réservée à la lecture ({} Mo).",
                    "Line {}: too many rows for the memory set aside for reading ({} MB).", line_of(offset),
                    memory_budget_ >> 20));
}

std::optional<Error> LoggerCsvParser::take_header(const QuotedRecord& rec, std::uint64_t file_off, const char* b,
                                                  const char* e) {
    if (!valid_utf8(rec.start, rec.end))
        return header_error(utf8_detail(line_of(file_off + static_cast<std::uint64_t>(rec.start - b))));
    if (rec.count < 2)
        return fail(tr("Le CSV doit contenir une colonne temps et au moins un canal.",
                       "The CSV needs a time column and at least one channel."));
    // Each channel costs its own bookkeeping however few its values: past this many columns a
    // header of a few megabytes would take gigabytes. The rest are dropped, and said so.
    constexpr std::size_t kMaxChannels = 100000;
    const std::size_t wanted = rec.count - 1;
    dropped_columns_ = wanted > kMaxChannels ? wanted - kMaxChannels : 0;
    std::vector<std::string> names(rec.fields.begin() + 1,
                                   rec.fields.begin() + 1 + static_cast<std::ptrdiff_t>(wanted - dropped_columns_));
    channels_ = channels_from_names(std::move(names));
    // A row costs its stamp, its time and one value per channel, however short it is: a short
    // file of rows far shorter than a wide header would otherwise take the whole memory.
    if (memory_budget_ == 0) memory_budget_ = std::min(read_memory_budget(src_.size_hint()), memory_ceiling());
    max_rows_ = memory_budget_ / (8 * (channels_.size() + 2));
    // Size the columns once, from the rows per byte of what is already read and the file size;
    // capacity that stays unused is never touched, so a generous guess costs no memory.
    const std::uint64_t data_off = file_off + static_cast<std::uint64_t>(rec.next - b);
    const std::uint64_t left = src_.size_hint() > data_off ? src_.size_hint() - data_off : 0;
    const std::uint64_t seen = static_cast<std::uint64_t>(e - rec.next);
    bool after_end = true;
    const std::uint64_t seen_rows = count_line_starts(rec.next, e, after_end);
    std::uint64_t est = seen_rows;
    if (seen_rows > 0 && seen < left)
        est = std::min<std::uint64_t>(left / 2 + 1,
                                      static_cast<std::uint64_t>(static_cast<double>(left) / static_cast<double>(seen) *
                                                                 static_cast<double>(seen_rows) * 1.05) + 64);
    // Rows shorter than the header are the one way to decode more than 8 bytes per file byte:
    // those grow the columns instead of reserving on a guess. Nothing is reserved for rows past
    // the budget, nor at all when the rows already seen are past it: the file is refused.
    est = std::min<std::uint64_t>({est, seen_rows + left / (channels_.size() + 1), max_rows_});
    if (seen_rows > max_rows_) est = 0;
    const std::size_t rows = static_cast<std::size_t>(est);
    stamps_.reserve(rows);
    for (auto& c : channels_) c.values.reserve(rows);
    header_done_ = true;
    return std::nullopt;
}

void LoggerCsvParser::add_quoted_row(const QuotedRecord& rec, std::uint64_t file_off) {
    const std::string& t = rec.fields[0];
    auto stamp = parse_logger_stamp(trim_cell(t.data(), t.data() + t.size()));
    stamps_.push_back(stamp ? *stamp : kNoStamp);
    if (!stamp) first_unstamped_ = std::min(first_unstamped_, file_off);
    for (std::size_t j = 0; j < channels_.size(); ++j) {
        double v = std::numeric_limits<double>::quiet_NaN();
        if (j + 1 < rec.count) {
            const std::string& f = rec.fields[j + 1];
            v = parse_logger_number(trim_cell(f.data(), f.data() + f.size()));
        }
        channels_[j].values.push_back(v);
    }
}

// Rows of a quote-free piece that starts at a row boundary. Append: the rows are appended (one
// piece, no counting pass); else the stamps already hold room for them from row0 on, and the
// cells land in `cells`, whose column j starts at j × rows.
template <bool Append>
void LoggerCsvParser::parse_plain_piece(const char* b, const char* e, std::size_t row0, std::uint64_t file_off,
                                        Failure& failure, std::uint64_t& first_unstamped, double* cells,
                                        std::size_t rows) {
    static constexpr auto kStop = [] {
        std::array<bool, 256> t{};
        t[','] = t['\n'] = t['\r'] = true;
        return t;
    }();
    const std::size_t nch = channels_.size();
    std::vector<double*> cols(nch);
    std::vector<std::vector<double>*> lists(nch);
    for (std::size_t j = 0; j < nch; ++j) {
        cols[j] = Append ? nullptr : cells + j * rows;
        lists[j] = &channels_[j].values;
    }
    std::int64_t* stamps = stamps_.data();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Each row sets its stamp once and every channel once, in column order.
    auto put_stamp = [&](std::size_t row, std::int64_t v) {
        if constexpr (Append)
            stamps_.push_back(v);
        else
            stamps[row] = v;
    };
    auto put = [&](std::size_t j, std::size_t row, double v) {
        if constexpr (Append)
            lists[j]->push_back(v);
        else
            cols[j][row - row0] = v;
    };

    std::size_t row = row0;
    const char* q = b;
    while (q < e) {
        if (is_term(*q)) {
            ++q;
            continue;
        }
        const char* row_start = q;
        unsigned char seen = 0;
        std::size_t col = 0;
        for (;;) {
            if (col >= 1 && col <= nch) {
                // Most cells are a plain decimal right up to the separator.
                double v;
                const char* r = quick_decimal(q, e, v);
                if (r != nullptr && (r == e || kStop[static_cast<unsigned char>(*r)])) {
                    put(col - 1, row, v);
                    q = r;
                    ++col;
                    if (q < e && *q == ',') {
                        ++q;
                        continue;
                    }
                    break;
                }
            }
            const char* fs = q;
            while (q < e && !kStop[static_cast<unsigned char>(*q)]) {
                seen |= static_cast<unsigned char>(*q);
                ++q;
            }
            if (col == 0) {
                auto s = parse_logger_stamp(trim_cell(fs, q));
                put_stamp(row, s ? *s : kNoStamp);
                if (!s) first_unstamped = std::min(first_unstamped, file_off + static_cast<std::uint64_t>(row_start - b));
            } else if (col <= nch) {
                put(col - 1, row, parse_logger_number(trim_cell(fs, q)));
            }
            ++col;
            if (q < e && *q == ',') {
                ++q;
                continue;
            }
            break;
        }
        if ((seen & 0x80) != 0 && !valid_utf8(row_start, q)) {
            failure = {Failure::BadUtf8Row, file_off + static_cast<std::uint64_t>(row_start - b)};
            return;
        }
        for (std::size_t j = col - 1; j < nch; ++j) put(j, row, kNaN);
        ++row;
    }
}

// Whether the rows of a quote-free region would take the reading past its memory budget, found
// before any column grows for them; when they would, the failure is set as a reading row after
// row meets it: the first row with invalid UTF-8 up to the last row that fits, else the budget.
// `rows_at_most` bounds the region's rows, so that the rows are counted only when needed.
bool LoggerCsvParser::past_memory(const char* b, const char* e, std::uint64_t file_off, std::uint64_t rows_at_most) {
    const std::uint64_t room = max_rows_ - std::min<std::uint64_t>(max_rows_, stamps_.size());
    if (rows_at_most <= room) return false;
    std::uint64_t rows = 0;
    for (const char* q = b; q < e;) {
        if (is_term(*q)) {
            ++q;
            continue;
        }
        const char* row = q;
        bool high = false;
        while (q < e && !is_term(*q)) high |= static_cast<unsigned char>(*q++) >= 0x80;
        if (rows == room) {
            failure_ = {Failure::PastMemory, file_off + static_cast<std::uint64_t>(row - b)};
            return true;
        }
        if (high && !valid_utf8(row, q)) {
            failure_ = {Failure::BadUtf8Row, file_off + static_cast<std::uint64_t>(row - b)};
            return true;
        }
        ++rows;
    }
    return false;
}

void LoggerCsvParser::parse_plain_region(const char* b, const char* e, std::uint64_t file_off) {
    const std::size_t len = static_cast<std::size_t>(e - b);
    // A few pieces a thread, taken in turn: a thread that the system leaves waiting holds back
    // the end of the region by a small piece, not by a whole share of it.
    const std::size_t n =
        threads_ == 1 ? 1 : std::max<std::size_t>(1, std::min<std::size_t>(std::size_t{4} * threads_, len / min_piece_));
    const std::size_t workers = std::min<std::size_t>(n, threads_);
    // Each row holds at least one byte and a line end, the last one maybe none.
    if (past_memory(b, e, file_off, (len + 1) / 2)) return;
    if (n == 1) {
        flush_pending();
        Failure f;
        parse_plain_piece<true>(b, e, 0, file_off, f, first_unstamped_);
        if (f.kind != Failure::None) failure_ = f;
        return;
    }
    // Cut after a line end; a cut between CR and LF only leaves a blank line, which is no row.
    std::vector<const char*> cuts(n + 1);
    cuts[0] = b;
    cuts[n] = e;
    for (std::size_t k = 1; k < n; ++k) {
        const char* x = std::max(cuts[k - 1], b + len / n * k);
        while (x < e && !is_term(*x)) ++x;
        cuts[k] = x < e ? x + 1 : e;
    }
    std::vector<std::uint64_t> rows(n);
    // The rows of the pieces are counted beside the appending of the last region's cells.
    const std::size_t nch = channels_.size();
    const std::size_t appends = pending_rows_.empty() ? 0 : nch;
    run_shared_pieces(n + appends, workers, [&](std::size_t k) {
        if (k >= n) return append_pending(k - n);
        bool after_end = true;
        rows[k] = count_line_starts(cuts[k], cuts[k + 1], after_end);
    });
    pending_rows_.clear();
    std::size_t base = stamps_.size();
    std::vector<std::size_t> row0(n);
    std::size_t total = base;
    for (std::size_t k = 0; k < n; ++k) {
        row0[k] = total;
        total += static_cast<std::size_t>(rows[k]);
    }
    // Every stamp of the region is written by its piece: the list grows unfilled. The cells go
    // to each piece's own columns first, then onto the channels in row order: a column cannot
    // grow by a piece in the middle, and filling it ahead only to overwrite it is a pass over
    // memory for nothing.
    stamps_.resize(total);
    const std::size_t cells = (total - base) * nch;
    if (region_cells_.capacity() < cells) {
        // What it held is on the channels: nothing is carried over, and a quarter more room
        // spares the next regions, which are about as long, a new buffer each.
        region_cells_ = {};
        region_cells_.reserve(cells + cells / 4);
    }
    region_cells_.resize(cells);
    std::vector<Failure> failures(n);
    std::vector<std::uint64_t> unstamped(n, kNowhere);
    run_shared_pieces(n, workers, [&](std::size_t k) {
        parse_plain_piece<false>(cuts[k], cuts[k + 1], row0[k], file_off + static_cast<std::uint64_t>(cuts[k] - b),
                                 failures[k], unstamped[k], region_cells_.data() + (row0[k] - base) * nch,
                                 static_cast<std::size_t>(rows[k]));
    });
    first_unstamped_ = std::min(first_unstamped_, *std::min_element(unstamped.begin(), unstamped.end()));
    for (const auto& f : failures) {
        if (f.kind != Failure::None) {
            failure_ = f;
            return;
        }
    }
    pending_rows_.assign(rows.begin(), rows.end());
}

void LoggerCsvParser::append_pending(std::size_t channel) {
    std::vector<double>& values = channels_[channel].values;
    const double* cells = region_cells_.data();
    const std::size_t nch = channels_.size();
    for (std::size_t rows : pending_rows_) {
        values.insert(values.end(), cells + channel * rows, cells + (channel + 1) * rows);
        cells += rows * nch;
    }
}

// Columns side by side, so that the first touch of their new pages is shared out too.
void LoggerCsvParser::flush_pending() {
    if (pending_rows_.empty()) return;
    run_shared_pieces(channels_.size(), threads_, [&](std::size_t j) { append_pending(j); });
    pending_rows_.clear();
}

LoggerCsvParser::Outcome LoggerCsvParser::process(const char* b, const char* e, bool eof, std::uint64_t file_off) {
    const char* p = b;
    auto at = [&](const char* x) { return Outcome{static_cast<std::size_t>(x - b), std::nullopt}; };
    if (!header_done_) {
        RecordStatus st = parse_quoted_record(p, e, eof, rec_);
        if (st == RecordStatus::Incomplete) return at(rec_.start);
        if (st == RecordStatus::None) {
            if (!eof) return at(e);
            return Outcome{0, fail(tr("Le CSV doit contenir une colonne temps et au moins un canal.",
                                      "The CSV needs a time column and at least one channel."))};
        }
        if (auto err = take_header(rec_, file_off, b, e)) return Outcome{0, std::move(*err)};
        p = rec_.next;
    }
    if (p == e) return at(e);
    if (std::memchr(p, '"', static_cast<std::size_t>(e - p)) == nullptr) {
        const char* end = e;
        if (!eof) {
            while (end > p && !is_term(end[-1])) --end;
            if (end == p) return at(p);
        } else if (!is_term(end[-1])) {
            // The file ends inside its last row: it is read as it stands and said to be maybe cut.
            const char* line = end;
            while (line > p && !is_term(line[-1])) --line;
            unended_row_ = file_off + static_cast<std::uint64_t>(line - b);
        }
        parse_plain_region(p, end, file_off + static_cast<std::uint64_t>(p - b));
        if (failure_.kind == Failure::PastMemory) return Outcome{0, past_memory_error(failure_.offset)};
        if (failure_.kind != Failure::None) return Outcome{0, row_utf8_error(failure_.offset)};
        return at(end);
    }
    flush_pending();
    for (;;) {
        RecordStatus st = parse_quoted_record(p, e, eof, rec_);
        if (st == RecordStatus::Incomplete) return at(rec_.start);
        if (st == RecordStatus::None) return at(e);
        if (stamps_.size() >= max_rows_)
            return Outcome{0, past_memory_error(file_off + static_cast<std::uint64_t>(rec_.start - b))};
        if (!valid_utf8(rec_.start, rec_.end))
            return Outcome{0, row_utf8_error(file_off + static_cast<std::uint64_t>(rec_.start - b))};
        const std::uint64_t row_off = file_off + static_cast<std::uint64_t>(rec_.start - b);
        // Ended by the end of the file rather than a line end (an open quote included): maybe cut.
        if (eof && rec_.end == e) unended_row_ = row_off;
        add_quoted_row(rec_, row_off);
        p = rec_.next;
    }
}

// Fills the free end of the buffer; a large stretch is read in parallel parts, and only the
// bytes up to the first short or failed part count.
void LoggerCsvParser::fill(std::vector<char>& buf, std::size_t& have, std::uint64_t buf_off, bool& eof,
                           std::optional<std::string>& read_error) {
    const std::size_t room = buf.size() - have;
    const std::size_t parts = std::min<std::size_t>(threads_, room / std::max<std::size_t>(min_piece_, 1u << 16));
    if (parts > 1 && !eof) {
        std::vector<std::size_t> got(parts, 0);
        std::vector<std::optional<std::string>> errors(parts);
        const std::size_t part = room / parts;
        run_pieces(parts, [&](std::size_t k) {
            const std::size_t len = k + 1 == parts ? room - part * k : part;
            auto r = src_.read_at(buf_off + have + part * k, buf.data() + have + part * k, len);
            if (r.ok())
                got[k] = r.value();
            else
                errors[k] = r.error();
        });
        for (std::size_t k = 0; k < parts; ++k) {
            const std::size_t len = k + 1 == parts ? room - part * k : part;
            if (errors[k]) {
                read_error = std::move(errors[k]);
                return;
            }
            have += got[k];
            if (got[k] < len) break;
        }
    }
    while (have < buf.size() && !eof) {
        auto r = src_.read_at(buf_off + have, buf.data() + have, buf.size() - have);
        if (!r.ok()) {
            read_error = r.error();
            return;
        }
        if (r.value() == 0) eof = true;
        have += r.value();
    }
}

Result<Dataset> LoggerCsvParser::run(std::string source) {
    // A small file needs no full block; a longer record or a growing file still widens the buffer.
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(block_, src_.size_hint() + 16)));

    std::size_t have = 0;
    std::uint64_t buf_off = 0;  // file offset of buf[0]
    bool eof = false;
    for (;;) {
        std::optional<std::string> read_error;
        fill(buf, have, buf_off, eof, read_error);
        // The rows before an unreadable stretch are read as a streaming reader would.
        Outcome out = process(buf.data(), buf.data() + have, eof && !read_error, buf_off);
        if (out.error) return std::move(*out.error);
        if (read_error) return header_done_ ? row_error(*read_error) : header_error(*read_error);
        if (eof) break;
        if (out.consumed == 0) {
            buf.resize(buf.size() * 2);  // one record longer than the buffer
        } else {
            std::memmove(buf.data(), buf.data() + out.consumed, have - out.consumed);
            have -= out.consumed;
            buf_off += out.consumed;
        }
    }
    if (stamps_.empty()) return fail(tr("Aucune donnée exploitable dans le fichier.", "No usable data in the file."));
    flush_pending();
    region_cells_ = {};

    Dataset ds;
    ds.source = std::move(source);
    build_time_axis(ds);
    ds.channels = std::move(channels_);
    if (dropped_columns_ > 0)
        ds.warnings.push_back(trf("{} colonne(s) au-delà des {} premières ignorées : trop de canaux.",
                                  "{} column(s) past the first {} dropped: too many channels.", dropped_columns_,
                                  ds.channels.size() + 1));
    if (first_unstamped_ != kNowhere) {
        const std::uint64_t line = line_of(first_unstamped_);
        const std::size_t first = static_cast<std::size_t>(
            std::find(stamps_.begin(), stamps_.end(), kNoStamp) - stamps_.begin());
        const std::size_t more = static_cast<std::size_t>(std::count(stamps_.begin(), stamps_.end(), kNoStamp)) - 1;
        if (more == 0)
            ds.warnings.push_back(trf("Ligne {} : temps illisible, remplacé par l'indice de la ligne ({} s).",
                                      "Line {}: unreadable time, replaced by the row index ({} s).", line, first));
        else
            ds.warnings.push_back(trf("Ligne {} et {} autres : temps illisible, remplacé par l'indice de la ligne en secondes.",
                                      "Line {} and {} more: unreadable time, replaced by the row index in seconds.", line,
                                      more));
    }
    if (unended_row_ != kNowhere)
        ds.warnings.push_back(trf("la ligne {} n'a pas de fin de ligne : elle est peut-être coupée",
                                  "line {} has no line end: it may be cut", line_of(unended_row_)));
    for (const Channel& ch : ds.channels) {
        if (std::none_of(ch.values.begin(), ch.values.end(), [](double v) { return !std::isnan(v); }))
            ds.warnings.push_back(trf("Canal {} : aucune valeur lisible, tous ses échantillons sont NaN.",
                                      "Channel {}: no readable value, all its samples are NaN.", quote_name(ch.name)));
    }
    return ds;
}

// Clock repair, then the shared axis relative to the first stamped row.
void LoggerCsvParser::build_time_axis(Dataset& ds) {
    const std::size_t n = stamps_.size();
    const std::int64_t* s = stamps_.data();
    // Built in one pass in row order, each time written once.
    std::vector<double>& t = ds.time;
    t.reserve(n);

    std::size_t first = n, stamped = 0;
    std::vector<std::int64_t> kept;
    kept.reserve(n);  // at most one step a row: no growth, no copies
    std::size_t prev = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] == kNoStamp) continue;
        if (first == n) first = i;
        ++stamped;
        if (prev != n) {
            std::int64_t step = s[i] - s[prev];
            if (step > -kOneHourUs && step < kOneHourUs) kept.push_back(step);
        }
        prev = i;
    }
    if (stamped == 0) {
        append_generated(t, n, [](std::size_t i) { return static_cast<double>(i); });
        return;
    }
    std::int64_t m = kDefaultStepUs;
    if (kept.size() == 1) {
        m = kept[0];
    } else if (kept.size() > 1) {
        auto mid = kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2);
        std::nth_element(kept.begin(), mid, kept.end());
        m = *mid;
    }
    kept = {};

    // Folding a jump between rows a and b shifts every stamp up to a by (jump - m). The jumps are
    // unchanged by later folds, so the shift of a row is the sum over the folded jumps after it.
    auto fold = [&](std::int64_t jump) -> __int128 {
        return (jump > kThirtyDaysUs || jump < -kThirtyDaysUs) ? static_cast<__int128>(jump) - m : 0;
    };
    __int128 shift = 0;
    prev = n;
    for (std::size_t i = first; i < n; ++i) {
        if (s[i] == kNoStamp) continue;
        if (prev != n) shift += fold(s[i] - s[prev]);
        prev = i;
    }
    const __int128 t0 = static_cast<__int128>(s[first]) + shift;
    const double t0_s = static_cast<double>(t0) / 1e6;
    if (t0_s > kEpochFloor) ds.epoch_utc = t0_s;

    // A row without a stamp has its row index as its time (the warning names it); the rows
    // before the first stamp have none.
    append_generated(t, first, [](std::size_t i) { return static_cast<double>(i); });
    t.push_back(0.0);
    std::size_t a = first;
    for (std::size_t i = first + 1; i < n; ++i) {
        if (s[i] == kNoStamp) {
            t.push_back(static_cast<double>(i));
            continue;
        }
        shift -= fold(s[i] - s[a]);
        t.push_back(static_cast<double>(static_cast<__int128>(s[i]) + shift - t0) / 1e6);
        a = i;
    }
}

Result<Dataset> parse_with(ByteSource& src, std::string source, const CsvReadTuning& tuning) {
    try {
        LoggerCsvParser parser(src, tuning);
        return parser.run(std::move(source));
    } catch (const std::bad_alloc&) {
        return fail(not_enough_memory_to_open());
    } catch (const std::length_error&) {
        return fail(not_enough_memory_to_open());
    }
}

}  // namespace

std::optional<std::int64_t> parse_logger_stamp(std::string_view text) {
    const char* p = text.data();
    const char* e = p + text.size();
    auto number = [&](int min_digits, int max_digits, int& out) {
        int n = 0, v = 0;
        while (p < e && n < max_digits && *p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            ++p;
            ++n;
        }
        out = v;
        return n >= min_digits;
    };
    auto expect = [&](char c) {
        if (p < e && *p == c) {
            ++p;
            return true;
        }
        return false;
    };
    int y, mo, d, h, mi, sec;
    if (!number(1, 4, y) || !expect('-') || !number(1, 2, mo) || !expect('-') || !number(1, 2, d) || !expect(' ') ||
        !number(1, 2, h) || !expect(':') || !number(1, 2, mi) || !expect(':') || !number(1, 2, sec))
        return std::nullopt;
    std::int64_t us = 0;
    if (p < e) {
        if (!expect('.')) return std::nullopt;
        int digits = 0;
        while (p < e && *p >= '0' && *p <= '9') {
            if (digits < 6) us = us * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        if (digits == 0 || digits > 9 || p != e) return std::nullopt;
        for (int k = digits; k < 6; ++k) us *= 10;
    }
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
    if (d > kDays[mo - 1] + (mo == 2 && is_leap(y) ? 1 : 0)) return std::nullopt;
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
    const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    return ((days * 86400 + h * 3600 + mi * 60 + sec) * 1'000'000) + us;
}

double parse_logger_number(std::string_view text) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const char* p = text.data();
    const char* e = p + text.size();
    double quick = 0.0;
    if (quick_decimal(p, e, quick) == e) return quick;
    if (p < e && *p == '+') {
        ++p;
        if (p < e && (*p == '+' || *p == '-')) return kNaN;
    }
    if (p == e) return kNaN;
    double v = kNaN;
    auto r = fast_float::from_chars(p, e, v);
    // Out of range still gives the infinity or zero that the decimal rounds to.
    if ((r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || r.ptr != e) return kNaN;
    return v;
}

Result<Dataset> parse_logger_csv(std::string_view bytes, std::string source, const CsvReadTuning& tuning) {
    MemorySource src(bytes);
    return parse_with(src, std::move(source), tuning);
}

Result<Dataset> read_logger_csv(const std::filesystem::path& path, const CsvReadTuning& tuning) {
    // A FIFO would hold the open or the read for ever, a device could feed it without end.
    auto file = open_regular_for_read(path);
    if (!file) return fail(trf("Ouverture impossible : {}", "Cannot open file: {}", file.error()));
    FileSource src(file->fd, file->size);
    return parse_with(src, path.string(), tuning);
}

}  // namespace lum
