#pragma once
// JSON writer of the settings documents and of the cvx metadata, in compact form (no white space
// at all) or pretty form (two-space indent, one member or element per line, "{}"/"[]" when empty,
// no line break after the last closing brace).
//
// Use:
//   std::string out;
//   JsonWriter w(out);                 // or JsonWriter w(out, JsonWriter::Style::Pretty)
//   w.begin_object();
//   w.key("name"); w.string("x");     // or w.field("name", "x")
//   w.key("rate"); w.f64(2.5);
//   write_filter_field(w, "filter", filter);   // settings_json.h
//   w.end_object();
// The writer gathers text in a small buffer of its own and appends it to `out` whenever the
// document's top value is complete, on flush() and on destruction. Writing cannot fail.
//
// Numbers: f64/f32 are written as the shortest text that reads back to the same value at that
// width, always with a decimal point or an exponent ("5.0", "1.4", "1e-7", "2.5e16"). A NaN or an
// infinity has no JSON form and is written as null; the record writers of settings_json.h never
// hand one over where a number is required.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lum {

class JsonWriter {
public:
    enum class Style : std::uint8_t { Compact, Pretty };

    explicit JsonWriter(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {
        has_items_.reserve(16);
    }
    ~JsonWriter() { flush(); }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    Style style() const { return style_; }

    // Appends the buffered text to `out`.
    void flush() {
        if (len_ != 0) out_.append(buf_, len_);
        len_ = 0;
    }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The key of the next member of the current object; its value follows.
    void key(std::string_view name) {
        // Compact keys are short identifiers written from the code: `,"name":` in one go
        // (the auto-save's hot path). Anything else takes the general road.
        if (style_ == Style::Compact && !has_items_.empty() && name.size() <= kShortKey && plain_ascii(name)) {
            char* d = room(kShortKey + 4);
            if (has_items_.back()) *d++ = ',';
            has_items_.back() = 1;
            *d++ = '"';
            std::memcpy(d, name.data(), name.size());
            d += name.size();
            *d++ = '"';
            *d++ = ':';
            len_ = static_cast<std::size_t>(d - buf_);
            after_key_ = true;
            return;
        }
        key_general(name);
    }

    void string(std::string_view text);
    void f64(double v);
    void f32(float v);
    void u64(std::uint64_t v);
    void boolean(bool v) {
        before_value();
        if (v) {
            put("true", 4);
        } else {
            put("false", 5);
        }
        end_value();
    }
    void null() {
        before_value();
        put("null", 4);
        end_value();
    }

    // key + value shorthands.
    void field(std::string_view k, std::string_view v) { key(k); string(v); }
    void field(std::string_view k, const char* v) { key(k); string(v); }
    void field_f64(std::string_view k, double v) { key(k); f64(v); }
    void field_f32(std::string_view k, float v) { key(k); f32(v); }
    void field_u64(std::string_view k, std::uint64_t v) { key(k); u64(v); }
    void field_bool(std::string_view k, bool v) { key(k); boolean(v); }
    void field_null(std::string_view k) { key(k); null(); }

private:
    static constexpr std::size_t kBufSize = 4096;
    static constexpr std::size_t kShortKey = 48;

    // No quote, backslash, control or non-ASCII byte: the key is written as it is.
    static bool plain_ascii(std::string_view s) {
        for (char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
        }
        return true;
    }

    // A pointer to at least `n` free bytes of the buffer (n <= kBufSize); the caller sets len_.
    char* room(std::size_t n) {
        if (kBufSize - len_ < n) flush();
        return buf_ + len_;
    }
    void put(char c) {
        if (len_ == kBufSize) flush();
        buf_[len_++] = c;
    }
    void put(const char* p, std::size_t n) {
        if (n <= kBufSize - len_) {
            std::memcpy(buf_ + len_, p, n);
            len_ += n;
        } else {
            put_long(p, n);
        }
    }
    void put_long(const char* p, std::size_t n);
    void put_string(std::string_view text);

    void open(char c) {
        before_value();
        put(c);
        has_items_.push_back(0);
    }
    void close(char c);
    void before_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!has_items_.empty()) element_separator();
    }
    // The document's top value is complete: hand it over.
    void end_value() {
        if (has_items_.empty()) flush();
    }
    void element_separator();
    void key_general(std::string_view name);
    void newline_indent(std::size_t depth);

    std::string& out_;
    Style style_;
    bool after_key_ = false;
    std::size_t len_ = 0;
    std::vector<char> has_items_;  // one per open object/array: a member or element was written
    char buf_[kBufSize];
};

// The shortest decimal text that reads back to `v` at its width (see above); null for NaN/inf.
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
// A JSON string literal with the escapes of the settings documents; other characters as they are,
// except bytes that are not UTF-8, which become U+FFFD so the document stays readable.
void append_json_string(std::string& out, std::string_view text);

}  // namespace lum
