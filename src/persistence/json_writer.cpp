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
template <class F>
void append_float(std::string& out, F v, int max_kk, int min_kk) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Integers below 2^mantissa-bits are exact and their shortest text is the integer itself.
    constexpr F kExactInts = sizeof(F) == 4 ? F(16777216.0) : F(9007199254740992.0);
    if (v != F(0) && std::fabs(v) < kExactInts && v == std::trunc(v)) {
        char ib[24];
        auto ir = std::to_chars(ib, ib + sizeof ib, static_cast<long long>(v));
        out.append(ib, ir.ptr);
        out.append(".0", 2);
        return;
    }
    char buf[48];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char digits[24];
    int nd = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[nd++] = *p;
        ++p;
    }
    int exp = 0;
    bool exp_negative = false;
    if (p < end) ++p;  // 'e'
    if (p < end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    while (p < end) exp = exp * 10 + (*p++ - '0');
    if (exp_negative) exp = -exp;

    if (negative) out += '-';
    if (nd == 1 && digits[0] == '0') {
        out += "0.0";
        return;
    }
    const int kk = exp + 1;  // 10^(kk-1) <= |v| < 10^kk
    if (kk > 0 && kk <= max_kk) {
        if (nd <= kk) {
            out.append(digits, static_cast<std::size_t>(nd));
            out.append(static_cast<std::size_t>(kk - nd), '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<std::size_t>(kk));
            out += '.';
            out.append(digits + kk, static_cast<std::size_t>(nd - kk));
        }
    } else if (kk <= 0 && kk > min_kk) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, static_cast<std::size_t>(nd));
    } else {
        out += digits[0];
        if (nd > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(nd - 1));
        }
        out += 'e';
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
        out.append(eb, er.ptr);
    }
}

constexpr char kHex[] = "0123456789abcdef";

// Bytes that a JSON string cannot hold as they are.
constexpr auto kNeedsEscape = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Position of the first byte from `i` on that needs an escape, or n. Eight bytes at a time.
std::size_t next_escape(const char* p, std::size_t i, std::size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // A zero byte in quote/slash, or a byte below 0x20 in x; a hit may be false, never missed.
    auto may_hit = [](std::uint64_t x) {
        const std::uint64_t quote = x ^ (kOnes * '"');
        const std::uint64_t slash = x ^ (kOnes * '\\');
        return (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((x - kOnes * 0x20) & ~x)) & kHigh;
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
    while (i < n && !kNeedsEscape[static_cast<unsigned char>(p[i])]) ++i;
    return i;
}

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, 16, -5); }
void append_f32(std::string& out, float v) { append_float(out, v, 13, -6); }

namespace {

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

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // The reader refuses a document that is not UTF-8, so a stray byte (a name from a file in
    // another encoding) must not make the whole document unreadable.
    if (has_high_byte(text) && !is_valid_utf8(text)) {
        const std::string fixed = replace_invalid_utf8(text);
        append_json_string(out, fixed);
        return;
    }
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t j = next_escape(p, 0, n);
    if (j == n) {  // the usual case: nothing to escape
        out.reserve(out.size() + n + 2);
        out.push_back('"');
        out.append(p, n);
        out.push_back('"');
        return;
    }
    out.push_back('"');
    for (;;) {
        out.append(p + i, j - i);
        if (j == n) break;
        const auto c = static_cast<unsigned char>(p[j]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        i = j + 1;
        j = next_escape(p, i, n);
    }
    out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;  // the document's top value
    // An element of the current array.
    if (has_items_.back()) out_ += ',';
    has_items_.back() = 1;
    if (style_ == Style::Pretty) newline_indent(has_items_.size());
}

void JsonWriter::key(std::string_view name) {
    // Compact keys are short identifiers: `,"name":` in three appends (the auto-save's hot path).
    if (style_ == Style::Compact && name.size() <= 60 && !has_items_.empty() &&
        next_escape(name.data(), 0, name.size()) == name.size()) {
        if (has_items_.back()) {
            out_.append(",\"", 2);
        } else {
            out_.push_back('"');
        }
        has_items_.back() = 1;
        out_.append(name.data(), name.size());
        out_.append("\":", 2);
        after_key_ = true;
        return;
    }
    if (!has_items_.empty()) {
        if (has_items_.back()) out_ += ',';
        has_items_.back() = 1;
        if (style_ == Style::Pretty) newline_indent(has_items_.size());
    }
    append_json_string(out_, name);
    if (style_ == Style::Pretty) {
        out_.append(": ", 2);
    } else {
        out_.push_back(':');
    }
    after_key_ = true;
}

void JsonWriter::open(char c) {
    before_value();
    out_ += c;
    has_items_.push_back(0);
}

void JsonWriter::close(char c) {
    if (has_items_.empty()) return;
    const bool had = has_items_.back() != 0;
    has_items_.pop_back();
    if (had && style_ == Style::Pretty) newline_indent(has_items_.size());
    out_ += c;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonWriter::f64(double v) {
    before_value();
    append_f64(out_, v);
}

void JsonWriter::f32(float v) {
    before_value();
    append_f32(out_, v);
}

void JsonWriter::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

}  // namespace lum
