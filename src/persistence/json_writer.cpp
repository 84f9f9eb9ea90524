#include "persistence/json_writer.h"

#include "persistence/json_reader.h"  // is_valid_utf8

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lum {
namespace {

// Lays out the shortest digits the way the settings documents write numbers: plain notation
// for 10^min_kk < |v| < 10^max_kk (powers of ten of the leading digit), else d.ddde-N.
// Writes into `out` (room for kFloatChars bytes) and returns the end.
constexpr std::size_t kFloatChars = 48;

// Most numbers of a layout are short decimals (0.125, 12.5, 0.3): their shortest digits come
// from one multiplication instead of the general shortest-digits search. A decimal with k
// fractional digits is the shortest text of v when it reads back as v and no decimal with fewer
// fractional digits does; below the magnitude limit the type's spacing is far finer than 10^-k,
// so at most one k-digit decimal reads back as v. Gives the digits and the exponent of the
// leading one, as the scientific form would; false leaves v to the general search.
template <class F>
bool few_decimals(F v, bool& negative, char* digits, int& nd, int& exp) {
    constexpr int kMaxK = 4;
    constexpr double kLimit = sizeof(F) == 4 ? 1.0e3 : 1.0e9;
    constexpr double kPow[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
    const double x = std::fabs(static_cast<double>(v));
    if (!(x >= 1.0e-3 && x < kLimit)) return false;
    for (int k = 1; k <= kMaxK; ++k) {
        const double q = std::nearbyint(x * kPow[k]);
        const double back = q / kPow[k];  // the double nearest the decimal q·10^-k
        if constexpr (sizeof(F) == 4) {
            // A float reads back as the float nearest the decimal. Rounding the nearest double
            // instead only errs when that double is exactly halfway between two floats.
            const float f = static_cast<float>(back);
            if (f != static_cast<float>(x)) continue;
            if (static_cast<double>(f) != back) {
                const float g = std::nextafter(f, back > f ? INFINITY : -INFINITY);
                if ((static_cast<double>(f) + static_cast<double>(g)) / 2 == back) return false;
            }
        } else {
            if (back != x) continue;
        }
        auto n = static_cast<std::uint64_t>(q);
        if (n % 10 == 0) return false;  // a shorter form read back, yet was not found: leave it
        char tmp[24];
        int len = 0;
        while (n != 0) {
            tmp[len++] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        for (int i = 0; i < len; ++i) digits[i] = tmp[len - 1 - i];
        nd = len;
        exp = len - 1 - k;
        negative = v < 0;
        return true;
    }
    return false;
}

template <class F>
char* format_float(char* out, F v, int max_kk, int min_kk) {
    if (!std::isfinite(v)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    // Integers below 2^mantissa-bits are exact and their shortest text is the integer itself.
    constexpr F kExactInts = sizeof(F) == 4 ? F(16777216.0) : F(9007199254740992.0);
    if (v != F(0) && std::fabs(v) < kExactInts && v == std::trunc(v)) {
        char* e = std::to_chars(out, out + 24, static_cast<long long>(v)).ptr;
        e[0] = '.';
        e[1] = '0';
        return e + 2;
    }
    bool negative = false;
    char digits[24];
    int nd = 0;
    int exp = 0;
    if (!few_decimals(v, negative, digits, nd, exp)) {
        char buf[kFloatChars];
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        const char* p = buf;
        const char* end = res.ptr;
        if (*p == '-') {
            negative = true;
            ++p;
        }
        while (p < end && *p != 'e') {
            if (*p != '.') digits[nd++] = *p;
            ++p;
        }
        bool exp_negative = false;
        if (p < end) ++p;  // 'e'
        if (p < end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
        while (p < end) exp = exp * 10 + (*p++ - '0');
        if (exp_negative) exp = -exp;
    }

    char* o = out;
    if (negative) *o++ = '-';
    auto put = [&o](const char* src, int n) {
        std::memcpy(o, src, static_cast<std::size_t>(n));
        o += n;
    };
    auto zeros = [&o](int n) {
        std::memset(o, '0', static_cast<std::size_t>(n));
        o += n;
    };
    if (nd == 1 && digits[0] == '0') {
        put("0.0", 3);
        return o;
    }
    const int kk = exp + 1;  // 10^(kk-1) <= |v| < 10^kk
    if (kk > 0 && kk <= max_kk) {
        if (nd <= kk) {
            put(digits, nd);
            zeros(kk - nd);
            put(".0", 2);
        } else {
            put(digits, kk);
            *o++ = '.';
            put(digits + kk, nd - kk);
        }
    } else if (kk <= 0 && kk > min_kk) {
        put("0.", 2);
        zeros(-kk);
        put(digits, nd);
    } else {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = '.';
            put(digits + 1, nd - 1);
        }
        *o++ = 'e';
        o = std::to_chars(o, o + 8, kk - 1).ptr;
    }
    return o;
}

constexpr char kHex[] = "0123456789abcdef";

// Bytes that a JSON string cannot hold as they are; with `high`, non-ASCII bytes as well.
template <bool high>
constexpr auto kStops = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    if (high)
        for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
    return t;
}();

// Position of the first byte from `i` on that is in kStops<high>, or n. Eight bytes at a time.
template <bool high>
std::size_t next_stop(const char* p, std::size_t i, std::size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // A zero byte in quote/slash, a byte below 0x20 in x (or any high bit); a hit may be
    // false, never missed.
    auto may_hit = [](std::uint64_t x) {
        const std::uint64_t quote = x ^ (kOnes * '"');
        const std::uint64_t slash = x ^ (kOnes * '\\');
        const std::uint64_t hits = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((x - kOnes * 0x20) & ~x);
        return (high ? hits | x : hits) & kHigh;
    };
    while (i + 8 <= n) {
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        if (may_hit(x)) break;
        i += 8;
    }
    if (i + 8 > n && i < n && (n >= 8 || n - i >= 4)) {
        // The short tail, read as words that may overlap checked bytes.
        std::uint64_t x;
        if (n >= 8) {
            std::memcpy(&x, p + n - 8, 8);
        } else {
            std::uint32_t lo;
            std::uint32_t hi;
            std::memcpy(&lo, p + i, 4);
            std::memcpy(&hi, p + n - 4, 4);
            x = lo | (std::uint64_t{hi} << 32);
        }
        if (!may_hit(x)) return n;
    }
    while (i < n && !kStops<high>[static_cast<unsigned char>(p[i])]) ++i;
    return i;
}

char* format_f64(char* out, double v) { return format_float(out, v, 16, -5); }
char* format_f32(char* out, float v) { return format_float(out, v, 13, -6); }

bool has_high_byte(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        if (x & 0x8080808080808080ull) return true;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    }
    return false;
}

// Each byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len != 0 && i + len <= text.size() && is_valid_utf8(text.substr(i, len))) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The string literal of `text` through `emit(pointer, length)`, from the first byte at `from`
// that is not plain ASCII (all bytes before it are).
template <class Emit>
void emit_json_string(std::string_view text, std::size_t from, Emit&& emit) {
    // The reader refuses a document that is not UTF-8, so a stray byte (a name from a file in
    // another encoding) must not make the whole document unreadable.
    if (has_high_byte(text.substr(from)) && !is_valid_utf8(text)) {
        const std::string fixed = replace_invalid_utf8(text);
        emit_json_string(fixed, 0, emit);
        return;
    }
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t j = next_stop<false>(p, from, n);
    emit("\"", 1);
    for (;;) {
        emit(p + i, j - i);
        if (j == n) break;
        const auto c = static_cast<unsigned char>(p[j]);
        switch (c) {
            case '"': emit("\\\"", 2); break;
            case '\\': emit("\\\\", 2); break;
            case '\n': emit("\\n", 2); break;
            case '\r': emit("\\r", 2); break;
            case '\t': emit("\\t", 2); break;
            case '\b': emit("\\b", 2); break;
            case '\f': emit("\\f", 2); break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                emit(u, 6);
            }
        }
        i = j + 1;
        j = next_stop<false>(p, i, n);
    }
    emit("\"", 1);
}

}  // namespace

void append_f64(std::string& out, double v) {
    char buf[kFloatChars];
    out.append(buf, format_f64(buf, v));
}

void append_f32(std::string& out, float v) {
    char buf[kFloatChars];
    out.append(buf, format_f32(buf, v));
}

void append_json_string(std::string& out, std::string_view text) {
    const std::size_t j = next_stop<true>(text.data(), 0, text.size());
    if (j == text.size()) {  // the usual case: plain ASCII, nothing to escape
        out.reserve(out.size() + text.size() + 2);
        out.push_back('"');
        out.append(text.data(), text.size());
        out.push_back('"');
        return;
    }
    emit_json_string(text, j, [&out](const char* p, std::size_t n) { out.append(p, n); });
}

void JsonWriter::put_long(const char* p, std::size_t n) {
    flush();
    if (n <= kBufSize) {
        std::memcpy(buf_, p, n);
        len_ = n;
    } else {
        out_.append(p, n);
    }
}

void JsonWriter::put_string(std::string_view text) {
    const std::size_t n = text.size();
    const std::size_t j = next_stop<true>(text.data(), 0, n);
    if (j == n) {
        if (n + 2 <= kBufSize) {
            char* d = room(n + 2);
            *d = '"';
            std::memcpy(d + 1, text.data(), n);
            d[n + 1] = '"';
            len_ += n + 2;
        } else {
            put('"');
            put(text.data(), n);
            put('"');
        }
        return;
    }
    emit_json_string(text, j, [this](const char* p, std::size_t len) { put(p, len); });
}

void JsonWriter::newline_indent(std::size_t depth) {
    put('\n');
    for (std::size_t k = 0; k < depth; ++k) put("  ", 2);
}

void JsonWriter::element_separator() {
    // An element of the current array.
    if (has_items_.back()) put(',');
    has_items_.back() = 1;
    if (style_ == Style::Pretty) newline_indent(has_items_.size());
}

void JsonWriter::key_general(std::string_view name) {
    if (!has_items_.empty()) {
        if (has_items_.back()) put(',');
        has_items_.back() = 1;
        if (style_ == Style::Pretty) newline_indent(has_items_.size());
    }
    put_string(name);
    if (style_ == Style::Pretty) {
        put(": ", 2);
    } else {
        put(':');
    }
    after_key_ = true;
}

void JsonWriter::close(char c) {
    if (has_items_.empty()) return;
    const bool had = has_items_.back() != 0;
    has_items_.pop_back();
    if (had && style_ == Style::Pretty) newline_indent(has_items_.size());
    put(c);
    end_value();
}

void JsonWriter::string(std::string_view text) {
    before_value();
    put_string(text);
    end_value();
}

void JsonWriter::f64(double v) {
    before_value();
    char* d = room(kFloatChars);
    len_ = static_cast<std::size_t>(format_f64(d, v) - buf_);
    end_value();
}

void JsonWriter::f32(float v) {
    before_value();
    char* d = room(kFloatChars);
    len_ = static_cast<std::size_t>(format_f32(d, v) - buf_);
    end_value();
}

void JsonWriter::u64(std::uint64_t v) {
    before_value();
    char* d = room(24);
    len_ = static_cast<std::size_t>(std::to_chars(d, d + 24, v).ptr - buf_);
    end_value();
}

}  // namespace lum
