/*
 * Pulls typed values out of a JSON text on demand, straight into the caller's variables and
 * without building a tree. parse_json_document checks the bytes with is_valid_utf8, lets a
 * callback make the read calls and ends with finish. The calls share one cursor, pos_: peek
 * classifies the next value by its first character, the scan functions validate a token and step
 * past it, and the read functions convert it. A container is opened with a begin call, then
 * next_key or next_element alternates with reading or skipping one value until the closer is
 * consumed; depth_ and first_ track this. The first failure is kept with its position, and callers
 * must stop once a call returns false.
 */
#include "persistence/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/utf8.h"

namespace lum {
namespace {

// Exactly the four white space characters of JSON; std::isspace would also accept vertical tab and
// form feed.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit's value from 0 to 15, or -1 for a character that is not hexadecimal, which scan_string
// turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal exponent of the leading significant digit of a JSON number token; used only to tell
// overflow from underflow when the conversion reports out of range.
long leading_exponent(std::string_view tok) {
    std::size_t i = 0;
    if (i < tok.size() && tok[i] == '-') ++i;
    long int_digits = 0;
    bool seen_nonzero = false;
    long zeros_after_point = 0;
    for (; i < tok.size() && is_digit(tok[i]); ++i) {
        if (tok[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++int_digits;
    }
    // The fraction matters only while no nonzero digit has been seen; otherwise the loop just
    // moves i on to a possible exponent.
    if (i < tok.size() && tok[i] == '.') {
        ++i;
        for (; i < tok.size() && is_digit(tok[i]); ++i) {
            if (!seen_nonzero) {
                if (tok[i] == '0') {
                    ++zeros_after_point;
                } else {
                    seen_nonzero = true;
                }
            }
        }
    }
    long exp = 0;
    if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
        for (; i < tok.size() && is_digit(tok[i]); ++i) {
            // Further digits are dropped once the value reaches 100000000, so it stays at or below
            // 999999999 and fits a 32-bit long. That is far beyond the range of a double, so the
            // sign of the result is what counts.
            if (exp < 100000000) exp = exp * 10 + (tok[i] - '0');
        }
        if (neg) exp = -exp;
    }
    // 123.4e5 has three integer digits, giving 2 + 5 = 7. 0.0012e-3 has none and two zeros after
    // the point, giving -3 - 3 = -6.
    const long lead = int_digits > 0 ? int_digits - 1 : -(zeros_after_point + 1);
    return lead + exp;
}

}  // namespace

// Decodes each sequence to its code point, because the bit patterns of the bytes alone do not
// reveal overlong forms, surrogates or values past U+10FFFF. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte with no lead byte before it, or a byte from 0xF8 up, cannot
            // start a sequence.
            return false;
        }
        // Must come before the loop below, which reads len - 1 bytes after the lead byte. Since i
        // < n here, the subtraction cannot wrap.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects a code point written with more bytes than it needs: C0 AF decodes to 0x2F, which
        // is below 0x80 and belongs in one byte.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        // Surrogates are refused even when the bytes are well formed: ED A0 80 decodes to 0xD800.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

void JsonReader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Looks at one character and leaves the cursor on it, so a kind is a promise about the start of
// the value only: "tru" gives True, and expect_literal finds the error later.
JsonReader::Kind JsonReader::peek() {
    skip_ws();
    if (pos_ >= text_.size()) return Kind::End;
    switch (text_[pos_]) {
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case '"': return Kind::String;
        case 't': return Kind::True;
        case 'f': return Kind::False;
        case 'n': return Kind::Null;
        default: return (text_[pos_] == '-' || is_digit(text_[pos_])) ? Kind::Number : Kind::Invalid;
    }
}

// Later calls leave the first message and position alone, so an outer reader may fail again
// without hiding the cause. The position is taken from pos_, which is why callers move pos_ back
// to the start of a token before reporting a problem with its value.
bool JsonReader::fail(std::string message) {
    if (!failed_) {
        failed_ = true;
        error_pos_ = pos_;
        message_ = std::move(message);
    }
    return false;
}

std::string JsonReader::error_text() const {
    std::size_t line = 1;
    std::size_t column = 0;
    const std::size_t end = error_pos_ < text_.size() ? error_pos_ : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return message_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Reads (out/view non-null) or only checks a string starting at pos_ (the opening quote).
// `view` gets the raw content when it has no escape; otherwise `out` receives the decoded text.
bool JsonReader::scan_string(std::string* out, std::string_view* view) {
    ++pos_;  // opening quote
    std::size_t start = pos_;
    bool decoded = false;
    if (out) out->clear();
    for (;;) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        const char c = text_[pos_];
        if (c == '"') {
            // Without escapes the view points into the text itself and nothing is copied.
            if (view && !decoded) {
                *view = text_.substr(start, pos_ - start);
            } else if (out) {
                out->append(text_.data() + start, pos_ - start);
                // After an escape the view points into out, so it is valid only until out is
                // changed.
                if (view) *view = *out;
            }
            ++pos_;
            return true;
        }
        // The cast is needed where char is signed: bytes of multi-byte characters would be
        // negative there and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        // Saves the plain run before the backslash; start is set again after the escape has been
        // decoded.
        if (out) out->append(text_.data() + start, pos_ - start);
        decoded = true;
        ++pos_;
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        const char e = text_[pos_++];
        char simple = 0;
        switch (e) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            // Leaves simple at 0, which no other accepted escape yields, so control goes on to the
            // hexadecimal form below.
            case 'u': break;
            // Steps back so that the error position is the character after the backslash.
            default: --pos_; return fail("invalid escape");
        }
        if (simple) {
            if (out) *out += simple;
            start = pos_;
            continue;
        }
        // Reads exactly four hexadecimal digits and leaves the cursor after them, or on the first
        // character that is not one.
        auto read_hex4 = [&](std::uint32_t& v) {
            if (text_.size() - pos_ < 4) return fail("EOF while parsing a string");
            v = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = hex_value(text_[pos_]);
                if (h < 0) return fail("invalid escape");
                v = (v << 4) | static_cast<std::uint32_t>(h);
                ++pos_;
            }
            return true;
        };
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return fail("unexpected end of hex escape");
            }
            pos_ += 2;
            std::uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        start = pos_;
    }
}

// Checks the JSON grammar without converting. The token includes the sign, and integer tells
// whether it has neither fraction nor exponent, whatever its value: 1.0 and 1e3 are not integers
// here.
bool JsonReader::scan_number(std::string_view& token, bool& integer) {
    const std::size_t start = pos_;
    integer = true;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    // A leading zero ends the integer part. For 012 the token is 0, and the leftover 1 is rejected
    // by whichever call next expects a comma, a closer or the end of the text.
    if (text_[pos_] == '0') {
        ++pos_;
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        return fail("invalid number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integer = false;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integer = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    token = text_.substr(start, pos_ - start);
    return true;
}

// Compares just the length of the word, so "truex" passes here and the x fails in the following
// call. At the end of the text substr gives a shorter piece, which does not match.
bool JsonReader::expect_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("expected value");
    pos_ += word.size();
    return true;
}

// Builds the description used by fail_type. Strings and numbers are scanned to quote them, then
// the cursor is put back, so the error is still reported at the start of the value.
std::string JsonReader::describe_next() {
    switch (peek()) {
        case Kind::Object: return "map";
        case Kind::Array: return "sequence";
        case Kind::True: return "boolean `true`";
        case Kind::False: return "boolean `false`";
        case Kind::Null: return "null";
        case Kind::End: return "end of input";
        case Kind::Invalid: return "invalid value";
        case Kind::String: {
            const std::size_t save = pos_;
            std::string s;
            std::string_view v;
            const bool was_failed = failed_;
            const bool ok = scan_string(&s, &v);
            pos_ = save;
            if (!ok) {
                // Drops the error recorded by this trial scan; otherwise fail would ignore the
                // type error that fail_type is about to record.
                if (!was_failed) failed_ = false;
                return "string";
            }
            return "string \"" + std::string(v) + "\"";
        }
        case Kind::Number: {
            const std::size_t save = pos_;
            std::string_view tok;
            bool integer = false;
            const bool was_failed = failed_;
            const bool ok = scan_number(tok, integer);
            pos_ = save;
            if (!ok) {
                if (!was_failed) failed_ = false;
                return "number";
            }
            return std::string(integer ? "integer `" : "floating point `") + std::string(tok) + "`";
        }
    }
    return "value";
}

// The end of the text and a character that starts no value get their own messages. Otherwise the
// value found is quoted, as in "invalid type: floating point `1.5`, expected u64".
bool JsonReader::fail_type(std::string_view expected) {
    if (failed_) return false;
    const Kind k = peek();
    if (k == Kind::End) return fail("EOF while parsing a value");
    if (k == Kind::Invalid) return fail("expected value");
    return fail("invalid type: " + describe_next() + ", expected " + std::string(expected));
}

bool JsonReader::read_string(std::string& out) {
    if (peek() != Kind::String) return fail_type("a string");
    std::string_view v;
    // scratch_ also backs the keys from next_key, so reading a string here ends the validity of
    // the last key. The view is then copied, and out is untouched on failure.
    if (!scan_string(&scratch_, &v)) return false;
    out.assign(v.data(), v.size());
    return true;
}

bool JsonReader::read_f64(double& out) {
    if (peek() != Kind::Number) return fail_type("f64");
    const std::size_t start = pos_;
    std::string_view tok;
    bool integer = false;
    if (!scan_number(tok, integer)) return false;
    double v = 0.0;
    const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    // from_chars gives the same code for overflow and underflow and leaves v unset, so the size of
    // the token decides: 1e400 has exponent 400 and is an error, 1e-400 has -400 and becomes a
    // zero that keeps its sign.
    if (res.ec == std::errc::result_out_of_range) {
        if (leading_exponent(tok) >= 0) {
            pos_ = start;
            return fail("number out of range");
        }
        v = tok[0] == '-' ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != tok.data() + tok.size()) {
        pos_ = start;
        return fail("invalid number");
    }
    out = v;
    return true;
}

bool JsonReader::read_f32(float& out) {
    // Checked here as well as in read_f64 so that the message names f32, and so that white space
    // is skipped before start is taken.
    if (peek() != Kind::Number) return fail_type("f32");
    const std::size_t start = pos_;
    double wide = 0.0;
    if (!read_f64(wide)) return false;  // the same numbers as a 64-bit field
    // Converted again at 32 bits so the value is the nearest float, with no double rounding.
    const std::string_view tok = text_.substr(start, pos_ - start);
    float v = 0.0f;
    const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    // Here the number fits a double but not a float. Unlike in read_f64, too large is not an
    // error: 1e39 becomes infinity, and 1e-60 becomes zero, both with the sign kept.
    if (res.ec == std::errc::result_out_of_range) {
        const bool neg = tok[0] == '-';
        if (leading_exponent(tok) >= 0) {
            v = neg ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
        } else {
            v = neg ? -0.0f : 0.0f;
        }
    } else if (res.ec != std::errc()) {
        pos_ = start;
        return fail("invalid number");
    }
    out = v;
    return true;
}

bool JsonReader::read_u64(std::uint64_t& out) {
    if (peek() != Kind::Number) return fail_type("u64");
    const std::size_t start = pos_;
    std::string_view tok;
    bool integer = false;
    if (!scan_number(tok, integer)) return false;
    if (!integer) {
        pos_ = start;
        return fail_type("u64");
    }
    // The sign alone decides, so -0 is refused too.
    if (tok[0] == '-') {
        pos_ = start;
        return fail("invalid value: integer `" + std::string(tok) + "`, expected u64");
    }
    std::uint64_t v = 0;
    const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    // Catches values above the 64-bit range, such as 18446744073709551616.
    if (res.ec != std::errc() || res.ptr != tok.data() + tok.size()) {
        pos_ = start;
        return fail("invalid value: integer `" + std::string(tok) + "`, expected u64");
    }
    out = v;
    return true;
}

// White space is skipped first so that start is the number itself, where an error for a value such
// as 256 is then reported.
bool JsonReader::read_u8(std::uint8_t& out) {
    skip_ws();
    const std::size_t start = pos_;
    std::uint64_t v = 0;
    if (!read_u64(v)) return false;
    if (v > 255) {
        pos_ = start;
        return fail("invalid value: integer `" + std::to_string(v) + "`, expected u8");
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

// out is set before the whole word is checked, so its value counts only when the result is true.
bool JsonReader::read_bool(bool& out) {
    const Kind k = peek();
    if (k == Kind::True) {
        out = true;
        return expect_literal("true");
    }
    if (k == Kind::False) {
        out = false;
        return expect_literal("false");
    }
    return fail_type("a boolean");
}

bool JsonReader::read_null() {
    if (peek() != Kind::Null) return fail_type("unit");
    return expect_literal("null");
}

// Expects the cursor on the opening bracket. With depth_ at 126 the container becomes level 127
// and is accepted; at 127 it is refused. This bound also keeps depth_ within first_.
bool JsonReader::enter() {
    if (depth_ + 1 >= kJsonDepthLimit) return fail("recursion limit exceeded");
    ++pos_;
    ++depth_;
    first_[depth_] = true;
    return true;
}

bool JsonReader::begin_object() {
    if (peek() != Kind::Object) return fail_type("a map");
    return enter();
}

bool JsonReader::begin_array() {
    if (peek() != Kind::Array) return fail_type("a sequence");
    return enter();
}

// On success with done false the cursor is just past the colon, and the caller must read or skip
// the value before calling again. The key points into the text, or into scratch_ if it held an
// escape.
bool JsonReader::next_key(std::string_view& key, bool& done) {
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing an object");
    done = false;
    if (first_[depth_]) {
        if (text_[pos_] == '}') {
            ++pos_;
            --depth_;
            done = true;
            return true;
        }
        // Cleared before the value is read, so after a nested container closes and depth_ drops
        // back, this level already expects a comma or its closer.
        first_[depth_] = false;
    } else {
        if (text_[pos_] == '}') {
            ++pos_;
            --depth_;
            done = true;
            return true;
        }
        if (text_[pos_] != ',') return fail("expected `,` or `}`");
        ++pos_;
        skip_ws();
        // After a comma another member must follow, so a closing brace gets its own message
        // instead of the one about keys.
        if (pos_ < text_.size() && text_[pos_] == '}') return fail("trailing comma");
    }
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing an object");
    if (text_[pos_] != '"') return fail("key must be a string");
    if (!scan_string(&scratch_, &key)) return false;
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing an object");
    if (text_[pos_] != ':') return fail("expected `:`");
    ++pos_;
    return true;
}

// Accepts nothing but the closing brace after white space: it does not skip members, so one that
// remains makes it fail at its comma.
bool JsonReader::end_object_now() {
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing an object");
    if (text_[pos_] != '}') return fail("expected `}`");
    ++pos_;
    --depth_;
    return true;
}

// When more is true the cursor is at the element, but its first character is unchecked: in [1,,2]
// the second comma is rejected by whatever reads the element.
bool JsonReader::next_element(bool& more) {
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing a list");
    if (text_[pos_] == ']') {
        ++pos_;
        --depth_;
        more = false;
        return true;
    }
    if (first_[depth_]) {
        first_[depth_] = false;
    } else {
        if (text_[pos_] != ',') return fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ']') return fail("trailing comma");
    }
    more = true;
    return true;
}

bool JsonReader::finish() {
    if (failed_) return false;
    skip_ws();
    if (pos_ != text_.size()) return fail("trailing characters");
    return true;
}

// Callers skip white space beforehand. The null arguments make scan_string check the key, its
// escapes included, without storing it.
bool JsonReader::skip_member_key() {
    if (pos_ >= text_.size()) return fail("EOF while parsing an object");
    if (text_[pos_] != '"') return fail("key must be a string");
    if (!scan_string(nullptr, nullptr)) return false;
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected `:`");
    ++pos_;
    return true;
}

// Keeps its own stack of expected closers instead of recursing, and leaves depth_ and first_
// alone, so the nesting limit does not apply. For [1,{"a":[]}] it pushes ], passes 1, pushes } and
// passes the key, takes [] as one finished value, then pops } and ] and returns.
bool JsonReader::skip_value() {
    // Closers of the containers still open inside the skipped value.
    std::vector<char> open;
    for (;;) {
        // One value starts here.
        skip_ws();
        if (pos_ >= text_.size()) return fail("EOF while parsing a value");
        const char c = text_[pos_];
        bool closed_now = false;
        if (c == '{' || c == '[') {
            ++pos_;
            skip_ws();
            const char closer = c == '{' ? '}' : ']';
            // An empty container is a complete value and is never pushed; a non-empty one is
            // pushed, and the outer loop goes on with its first value.
            if (pos_ < text_.size() && text_[pos_] == closer) {
                ++pos_;
                closed_now = true;
            } else {
                open.push_back(closer);
                if (closer == '}' && !skip_member_key()) return false;
                continue;
            }
        } else if (c == '"') {
            if (!scan_string(nullptr, nullptr)) return false;
        } else if (c == '-' || is_digit(c)) {
            std::string_view tok;
            bool integer = false;
            if (!scan_number(tok, integer)) return false;
        } else if (c == 't') {
            if (!expect_literal("true")) return false;
        } else if (c == 'f') {
            if (!expect_literal("false")) return false;
        } else if (c == 'n') {
            if (!expect_literal("null")) return false;
        } else {
            return fail("expected value");
        }
        (void)closed_now;
        // After a value: close containers or move to the next member/element.
        for (;;) {
            // No container is left open, so the value is complete and the cursor is just past it.
            if (open.empty()) return true;
            skip_ws();
            if (pos_ >= text_.size()) return fail(open.back() == '}' ? "EOF while parsing an object"
                                                                     : "EOF while parsing a list");
            const char d = text_[pos_];
            // Closing a container completes a value of its parent, so the same checks run again
            // one level up.
            if (d == open.back()) {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (d != ',') return fail(open.back() == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
            ++pos_;
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == open.back()) return fail("trailing comma");
            // In an object the key has to be consumed here, because the outer loop expects the
            // cursor at a value.
            if (open.back() == '}' && !skip_member_key()) return false;
            break;
        }
    }
}

namespace json_detail {

// The index is the field number that read_record passes on and also its bit in a 64-bit mask, so a
// shape can have at most 64 keys. For an unknown key the result is -1, and read_record skips the
// value.
int find_key(std::span<const std::string_view> keys, std::string_view key) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return static_cast<int>(i);
    }
    return -1;
}

// Called before the repeated value is read, so the position is just after the colon of the second
// occurrence.
bool fail_duplicate(JsonReader& r, std::string_view key) {
    return r.fail("duplicate field `" + std::string(key) + "`");
}

// Names the lowest set bit, which is the first absent field in field order: for 0b110 that is
// keys[1]. The object is already consumed, so the position is after its closing brace.
bool fail_missing(JsonReader& r, const RecordShape& shape, std::uint64_t missing) {
    for (std::size_t i = 0; i < shape.keys.size(); ++i) {
        if (missing & (std::uint64_t{1} << i)) return r.fail("missing field `" + std::string(shape.keys[i]) + "`");
    }
    return r.fail("missing field");
}

// Used when an array ended before a required field; read is the number of elements it had. An
// empty array for a two-key shape whose first key is required gives "invalid length 0, expected
// struct Thing with 2 elements".
bool fail_short_array(JsonReader& r, const RecordShape& shape, std::size_t read) {
    return r.fail("invalid length " + std::to_string(read) + ", expected " + std::string(shape.expecting) + " with " +
                  std::to_string(shape.keys.size()) + " elements");
}

// Called once next_element has announced an element beyond the last expected one, so the position
// is the start of that element.
bool fail_too_long(JsonReader& r) { return r.fail("trailing characters"); }

}  // namespace json_detail
}  // namespace lum
