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
// The writer appends straight to `out`. Writing cannot fail.
//
// Numbers: f64/f32 are written as the shortest text that reads back to the same value at that
// width, always with a decimal point or an exponent ("5.0", "1.4", "1e-7", "2.5e16"). A NaN or an
// infinity has no JSON form and is written as null; the record writers of settings_json.h never
// hand one over where a number is required.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lum {

class JsonWriter {
public:
    enum class Style : std::uint8_t { Compact, Pretty };

    explicit JsonWriter(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

    Style style() const { return style_; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The key of the next member of the current object; its value follows.
    void key(std::string_view name);

    void string(std::string_view text);
    void f64(double v);
    void f32(float v);
    void u64(std::uint64_t v);
    void boolean(bool v);
    void null();

    // key + value shorthands.
    void field(std::string_view k, std::string_view v) { key(k); string(v); }
    void field(std::string_view k, const char* v) { key(k); string(v); }
    void field_f64(std::string_view k, double v) { key(k); f64(v); }
    void field_f32(std::string_view k, float v) { key(k); f32(v); }
    void field_u64(std::string_view k, std::uint64_t v) { key(k); u64(v); }
    void field_bool(std::string_view k, bool v) { key(k); boolean(v); }
    void field_null(std::string_view k) { key(k); null(); }

private:
    void open(char c);
    void close(char c);
    void before_value();
    void newline_indent(std::size_t depth);

    std::string& out_;
    Style style_;
    bool after_key_ = false;
    std::vector<char> has_items_;  // one per open object/array: a member or element was written
};

// The shortest decimal text that reads back to `v` at its width (see above); null for NaN/inf.
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
// A JSON string literal with the escapes of the settings documents; other characters as they are,
// except bytes that are not UTF-8, which become U+FFFD so the document stays readable.
void append_json_string(std::string& out, std::string_view text);

}  // namespace lum
