/*
 * Splits RINEX text into lines, reads its numbers, collects warnings and converts calendar dates
 * to day counts and back. A text must pass rinex_text_too_large before it is indexed, because
 * LineIndex stores line ends as 32-bit offsets. The number parsers return nothing on bad input,
 * and days_from_civil relies on a date that valid_date accepts.
 */
#include "gnss/rinex_text.h"

#include <algorithm>
#include <cmath>

#include <fast_float/fast_float.h>

#include "base/text.h"

namespace lum::gnss {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

// "a\r\nb" gives the ends 2 and 4. A final line feed adds no empty line, since pos then equals the
// size.
LineIndex::LineIndex(std::string_view text) : text_(text) {
    ends_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            ends_.push_back(static_cast<std::uint32_t>(text.size()));
            break;
        }
        ends_.push_back(static_cast<std::uint32_t>(nl));
        pos = nl + 1;
    }
}

std::string_view LineIndex::operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : std::size_t{ends_[i - 1]} + 1;
    std::string_view line = text_.substr(start, ends_[i] - start);
    // An end below the text size is a line feed, so an unterminated last line keeps its carriage
    // return, as in for_each_line.
    if (ends_[i] < text_.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<std::string> rinex_text_too_large(std::string_view text) {
    if (text.size() < (std::uint64_t{1} << 32) &&
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < kMaxRinexLines)
        return std::nullopt;
    return trf("Fichier trop volumineux pour être lu (plus de {} lignes ou de 4 Go).",
               "File too large to read (over {} lines or 4 GB).", kMaxRinexLines);
}

std::optional<double> parse_float(std::string_view s) {
    s = trim(s);
    const char* p = s.data();
    const char* e = p + s.size();
    bool neg = false;
    if (p < e && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
        // Refuses "+-5": the sign is taken off by hand because from_chars accepts no leading "+",
        // but it would still accept the "-" left behind.
        if (p < e && (*p == '+' || *p == '-')) return std::nullopt;
    }
    if (p == e) return std::nullopt;
    double v = 0.0;
    auto r = fast_float::from_chars(p, e, v);
    // Out of range still gives the infinity or zero that the decimal rounds to.
    if ((r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || r.ptr != e) return std::nullopt;
    return neg ? -v : v;
}

std::optional<double> parse_finite(std::string_view s) {
    auto v = parse_float(s);
    // 1e999 reads as infinity in parse_float, so it is refused here along with the words.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

void ReadWarnings::add(std::string text) {
    if (full()) ++more_;
    else out_.push_back(std::move(text));
}

ReadWarnings::~ReadWarnings() {
    // Goes past the cap as one extra line. The vector must still exist when this object dies.
    if (more_ > 0) out_.push_back(trf("… et {} autres avertissements.", "… and {} more warnings.", more_));
}

bool valid_date(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (month < 1 || month > 12 || day < 1) return false;
    // Far outside any observation; keeps the day count inside 64 bits.
    if (year < -1'000'000'000 || year > 1'000'000'000) return false;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years start in March here, which puts the leap day last. 1970-01-01 becomes year 1969 with
    // era 4, yoe 369 and doy 306, so doe is 135080 and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing. On the last day of an era, 146096 - 100
    // + 4 - 1 = 145999 gives year 399; without the last term it would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy_mar = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy_mar + 2) / 153;
    const std::int64_t day = doy_mar - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace lum::gnss
