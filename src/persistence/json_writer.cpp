#include "persistence/json_writer.h"

#include <charconv>
#include <cmath>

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

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, 16, -5); }
void append_f32(std::string& out, float v) { append_float(out, v, 13, -6); }

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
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
    }
    out.append(text.data() + start, text.size() - start);
    out += '"';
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
    has_items_.back() = true;
    if (style_ == Style::Pretty) newline_indent(has_items_.size());
}

void JsonWriter::key(std::string_view name) {
    if (!has_items_.empty()) {
        if (has_items_.back()) out_ += ',';
        has_items_.back() = true;
        if (style_ == Style::Pretty) newline_indent(has_items_.size());
    }
    append_json_string(out_, name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::open(char c) {
    before_value();
    out_ += c;
    has_items_.push_back(false);
}

void JsonWriter::close(char c) {
    if (has_items_.empty()) return;
    const bool had = has_items_.back();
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
