#pragma once
// Line and field helpers shared by the RINEX readers: byte columns, trimmed fields, strict
// integer and float parsing, and the GPS calendar time count.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lum::gnss {

// Lines split at every line feed, one carriage return before it removed; a last line without a
// line feed counts; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// The lines of a text by number, by the rules of split_lines, at four bytes a line where views
// take sixteen: a text of short lines would otherwise take several times its own size. The text
// must outlive the index.
class LineIndex {
public:
    explicit LineIndex(std::string_view text);
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const;

private:
    std::string_view text_;
    std::vector<std::uint32_t> ends_;  // where each line ends: its line feed, or the text's end
};

// The readers index at most this many lines, of a text under 4 GiB; the text for a larger one.
inline constexpr std::size_t kMaxRinexLines = 16'000'000;
std::optional<std::string> rinex_text_too_large(std::string_view text);

// Calls f(line) for each line, by the rules of split_lines, without collecting them.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!f(line)) return;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

inline std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Columns a..b; missing when the line ends before b.
inline std::optional<std::string_view> column(std::string_view line, std::size_t a, std::size_t b) {
    if (line.size() < b) return std::nullopt;
    return line.substr(a, b - a);
}

// Columns a..b cut at the line end (empty when the line ends at or before a).
inline std::string_view column_cut(std::string_view line, std::size_t a, std::size_t b) {
    if (line.size() <= a) return {};
    return line.substr(a, b - a);
}

// The label of a header line: columns 60 to the end, trimmed.
inline std::string_view header_label(std::string_view line) {
    return line.size() < 60 ? std::string_view{} : trim(line.substr(60));
}

// After trimming: an optional "+" (or "-" when signed) and decimal digits only, fitting T.
template <class T>
std::optional<T> parse_integer(std::string_view s) {
    static_assert(std::is_integral_v<T>);
    s = trim(s);
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || (std::is_signed_v<T> && s.front() == '-'))) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    const U limit = neg ? static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + 1u)
                        : static_cast<U>(std::numeric_limits<T>::max());
    U v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const U d = static_cast<U>(c - '0');
        if (v > static_cast<U>((limit - d) / 10u)) return std::nullopt;
        v = static_cast<U>(v * 10u + d);
    }
    if (neg) return static_cast<T>(static_cast<T>(0) - static_cast<T>(v - 1u) - static_cast<T>(1));
    return static_cast<T>(v);
}

// After trimming: a decimal floating-point number with optional sign, point and exponent, or
// the words for infinity and not-a-number.
std::optional<double> parse_float(std::string_view s);

// A finite float field: parse_float without the words for infinity and not-a-number.
std::optional<double> parse_finite(std::string_view s);

// The warnings of one read, capped so that a damaged file cannot fill memory with them: past
// kMaxWarnings one closing line counts the rest.
class ReadWarnings {
public:
    static constexpr std::size_t kMaxWarnings = 50;
    explicit ReadWarnings(std::vector<std::string>& out) : out_(out) {}
    ReadWarnings(const ReadWarnings&) = delete;
    ReadWarnings& operator=(const ReadWarnings&) = delete;
    ~ReadWarnings();
    bool full() const { return out_.size() >= kMaxWarnings; }
    void add(std::string text);
    // Counts one more without building its text (when full()).
    void skip() { ++more_; }

private:
    std::vector<std::string>& out_;
    std::size_t more_ = 0;
};

bool valid_date(std::int64_t year, std::int64_t month, std::int64_t day);

// Days from 1970-01-01 in the proleptic Gregorian calendar (the date must be valid).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// The calendar date of a day counted from 1970-01-01 (the inverse of days_from_civil).
struct CivilDate {
    std::int64_t year, month, day;
};
CivilDate civil_from_days(std::int64_t days);
inline std::int64_t civil_year(std::int64_t days) { return civil_from_days(days).year; }

// The GPS time count: days from 1970-01-01 × 86400 + hour × 3600 + minute × 60 + seconds.
inline double gps_time_count(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                             std::int64_t minute, double seconds) {
    const std::int64_t whole = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60;
    return static_cast<double>(whole) + seconds;
}

}  // namespace lum::gnss
