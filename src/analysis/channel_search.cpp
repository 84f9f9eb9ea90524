/*
 * Searches and sorts channel names without regard to case by lowering both sides and comparing
 * bytes. Text is decoded one code point at a time, lowered and encoded again, and bytes that do
 * not decode pass through unchanged, so lowering cannot fail. Byte order in UTF-8 follows code
 * point order, which puts "é" after "z".
 */
#include "analysis/channel_search.h"

#include <algorithm>
#include <clocale>
#include <cwctype>

#include <fmt/format.h>

namespace lum {

namespace {

// Decodes one code point at s[i]; returns its length, 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    // The caller guarantees i < s.size(). The top bits of the first byte give the length, and a
    // sequence cut off by the end of the text returns 0 before anything past it is read. C3 89
    // gives 3, then (3 << 6) | 9 = C9, "É". When 0 is returned, cp may hold a partial value.
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 2) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return n;
}

// The inverse of decode: E9 becomes C3 A9.
void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    else
        out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)),
            out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
}

// The process may run in the "C" locale, whose tables stop at ASCII: read the UTF-8 one instead.
locale_t utf8_ctype() {
    // Created once and kept for the life of the process. It is null when neither locale is
    // installed, and lower_cp then leaves non-ASCII letters as they are.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
    }();
    return loc;
}

char32_t lower_cp(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const locale_t loc = utf8_ctype();
    if (!loc) return cp;
    // wchar_t holds UTF-32 on this platform.
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    const auto a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

std::string lower_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t n = decode(s, i, cp);
        // Stepping a single byte lets decoding resume at the next valid sequence.
        if (n == 0) {
            out += s[i++];
            continue;
        }
        encode(lower_cp(cp), out);
        i += n;
    }
    return out;
}

// Both indices must be within names. Each call lowers both names again, whereas search_channels
// lowers each name once before sorting.
bool channel_name_order(const std::vector<std::string>& names, std::size_t a, std::size_t b) {
    return lower_utf8(names[a]) < lower_utf8(names[b]);
}

std::vector<std::size_t> search_channels(const std::vector<std::string>& names, std::string_view query, bool sort_az) {
    const std::string q = lower_utf8(trim(query));
    std::vector<std::string> lowered;
    lowered.reserve(names.size());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Names that do not match are stored too, because the sort looks up lowered by channel
        // index.
        lowered.push_back(lower_utf8(names[i]));
        if (q.empty() || lowered.back().find(q) != std::string::npos) out.push_back(i);
    }
    if (sort_az && out.size() > 1)
        std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return lowered[a] < lowered[b]; });
    return out;
}

std::string sample_rate_text(double hz) {
    // Written as a negation so that NaN also gives an empty text.
    if (!(hz > 0)) return {};
    return hz >= 1 ? fmt::format("{:.0f} Hz", hz) : fmt::format("{:.2f} Hz", hz);
}

}  // namespace lum
