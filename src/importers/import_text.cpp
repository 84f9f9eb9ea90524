/*
 * Strips Unicode white space from UTF-8 text and turns decimal text into doubles. The trims return
 * views into the caller's bytes, which must outlive the result; trimming both ends runs the front
 * trim first. The number parser trims nothing itself, so a padded field has to be trimmed before
 * it is parsed.
 */
#include "importers/import_text.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <locale.h>
#include <stdlib.h>

namespace lum {

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8 and its length.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    // A sequence cut short by the end of the view decodes as its lead byte alone, so `len` is at
    // least 1 and never reaches past the view; the leading trim relies on both.
    if (c < 0x80 || i + 1 >= s.size()) { len = 1; return c; }
    if (c < 0xE0) { len = 2; return (std::uint32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F); }
    if (c < 0xF0 && i + 2 < s.size()) {
        len = 3;
        return (std::uint32_t(c & 0x0F) << 12) | (std::uint32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    }
    if (i + 3 < s.size()) {
        len = 4;
        return (std::uint32_t(c & 0x07) << 18) | (std::uint32_t(b(i + 1) & 0x3F) << 12) |
               (std::uint32_t(b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    }
    len = 1;
    return c;
}

// Folds ASCII letters of `a` only: `lower` must already be in lower case.
bool iequals(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view trim_leading_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 1;
        std::uint32_t cp = decode_at(text, begin, len);
        if (!is_white_space(cp)) break;
        begin += len;
    }
    return text.substr(begin);
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_leading_white_space(text);
    std::size_t end = text.size();
    // U+3000 is E3 80 80: from the last 80 the inner loop steps back two bytes to E3, and the
    // three bytes go together.
    while (end > 0) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 1;
        std::uint32_t cp = decode_at(text, start, len);
        if (!is_white_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::optional<double> parse_decimal(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    // The sign is dropped here: "-nan" gives the same NaN as "nan".
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0;
    std::size_t digits = 0;
    auto is_digit = [&](std::size_t k) { return k < body.size() && body[k] >= '0' && body[k] <= '9'; };
    while (is_digit(i)) { ++i; ++digits; }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (is_digit(i)) { ++i; ++digits; }
    }
    // "5." and ".5" each count one digit and pass; "." and empty text end here.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        if (!is_digit(i)) return std::nullopt;
        while (is_digit(i)) ++i;
    }
    // strtod_l alone would also take hexadecimal or leading blanks. For "0x10" the scan stops at 1
    // of 4 characters, so it is refused.
    if (i != body.size()) return std::nullopt;
    // The toolkit may switch the process locale; the point is always ".", so parse in "C".
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // A view need not end in a null character, which strtod_l needs to stop.
    std::string copy(text);
    // The scan has matched the whole text, so no end pointer is needed. An overflowing "1e999"
    // comes back as infinity, not as nullopt.
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace lum
