#pragma once
// Strict reader of the settings documents and of the cvx metadata. It reads straight into the
// records (no DOM), so it can reject a repeated key, which a DOM would silently resolve.
//
// Reading rules: exactly one JSON value, white space (space, tab, LF, CR) around it, nothing else
// after it; a record is an object (keys in any order, unknown keys skipped with their value, which
// must still be well-formed; a known key seen twice is rejected before its value is read; missing
// required fields rejected) or an array of its field values in field order (a short array gives
// the remaining fields their defaults unless one of them is required; extra elements rejected).
// Containers nested 128 levels deep among the values that are read are rejected (127 are read);
// skipped values are checked to any depth without recursion. Any error rejects the whole text.
//
// Use (a record with two keys, "name" required and "rate" optional):
//   static constexpr std::string_view kKeys[] = {"name", "rate"};
//   static constexpr RecordShape kShape{"struct Thing", kKeys, 0b01};
//   Thing t;
//   Status st = parse_json_document(text, [&](JsonReader& r) {
//       return read_record(r, kShape, [&](std::size_t field) {
//           switch (field) {
//               case 0: return r.read_string(t.name);
//               default: return r.read_f64(t.rate);
//           }
//       });
//   });
//   // !st.ok(): st.error() is "missing field `name` at line 1 column 14" and the like.
// Every read_* returns false after recording the first error; stop and return false then.
// Record readers of the settings documents (read_lap_config, read_filter, ...) are in settings_json.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace lum {

// Nesting depth at which containers among the values read are rejected.
inline constexpr std::size_t kJsonDepthLimit = 128;

class JsonReader {
public:
    enum class Kind : std::uint8_t { Object, Array, String, Number, True, False, Null, End, Invalid };

    // `text` must be valid UTF-8 and outlive the reader (parse_json_document checks the UTF-8).
    explicit JsonReader(std::string_view text) : text_(text) {}

    // What the next value is; skips white space.
    Kind peek();

    bool read_string(std::string& out);
    bool read_f64(double& out);                 // any JSON number
    bool read_f32(float& out);                  // any JSON number, nearest 32-bit value
    bool read_u64(std::uint64_t& out);          // digits only: no sign, fraction or exponent
    bool read_u8(std::uint8_t& out);            // as read_u64, 0 to 255
    bool read_bool(bool& out);
    bool read_null();
    // Any well-formed value, to any depth, without recursion.
    bool skip_value();

    bool begin_object();
    // The next key of the current object (valid until the next read), or done = true once the
    // closing brace is consumed.
    bool next_key(std::string_view& key, bool& done);
    // Consumes the closing brace of an object whose members the caller stops reading.
    bool end_object_now();
    bool begin_array();
    // more = false once the closing bracket is consumed; otherwise an element follows.
    bool next_element(bool& more);

    // Only white space may follow the value read.
    bool finish();

    // Records the first error at the current position; always returns false.
    bool fail(std::string message);
    // "invalid type: <the next value>, expected <expected>".
    bool fail_type(std::string_view expected);
    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }
    // The message with the line and the column at which reading stopped.
    std::string error_text() const;

private:
    void skip_ws();
    bool scan_string(std::string* out, std::string_view* view);
    bool scan_number(std::string_view& token, bool& integer);
    bool expect_literal(std::string_view word);
    // A member's key and its colon inside a value being skipped.
    bool skip_member_key();
    std::string describe_next();
    bool enter();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool first_[kJsonDepthLimit + 1] = {};  // per open container: no member/element read yet
    std::string scratch_;
    bool failed_ = false;
    std::size_t error_pos_ = 0;
    std::string message_;
};

// Reads an object, calling `member(key)` for each member; it must read or skip the value.
template <class Fn>
bool read_members(JsonReader& r, Fn&& member) {
    if (!r.begin_object()) return false;
    for (;;) {
        std::string_view key;
        bool done = false;
        if (!r.next_key(key, done)) return false;
        if (done) return true;
        if (!member(key)) return false;
    }
}

// Reads an array, calling `element()` for each element; it must read or skip the value.
template <class Fn>
bool read_elements(JsonReader& r, Fn&& element) {
    if (!r.begin_array()) return false;
    for (;;) {
        bool more = false;
        if (!r.next_element(more)) return false;
        if (!more) return true;
        if (!element()) return false;
    }
}

// A record's fields for read_record: `expecting` names it in messages ("struct WindowConfig"),
// `keys` are its keys in field order, bit i of `required` marks field i as required.
struct RecordShape {
    std::string_view expecting;
    std::span<const std::string_view> keys;
    std::uint64_t required = 0;
};

namespace json_detail {
int find_key(std::span<const std::string_view> keys, std::string_view key);
bool fail_duplicate(JsonReader& r, std::string_view key);
bool fail_missing(JsonReader& r, const RecordShape& shape, std::uint64_t missing);
bool fail_short_array(JsonReader& r, const RecordShape& shape, std::size_t read);
bool fail_too_long(JsonReader& r);
}  // namespace json_detail

// Reads a record in object or array form; `field(i)` reads the value of field i into the
// record (which the caller has set to the values of absent fields beforehand).
template <class Fn>
bool read_record(JsonReader& r, const RecordShape& shape, Fn&& field) {
    const JsonReader::Kind kind = r.peek();
    if (kind == JsonReader::Kind::Object) {
        if (!r.begin_object()) return false;
        std::uint64_t seen = 0;
        for (;;) {
            std::string_view key;
            bool done = false;
            if (!r.next_key(key, done)) return false;
            if (done) break;
            const int i = json_detail::find_key(shape.keys, key);
            if (i < 0) {
                if (!r.skip_value()) return false;
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (seen & bit) return json_detail::fail_duplicate(r, key);
            seen |= bit;
            if (!field(static_cast<std::size_t>(i))) return false;
        }
        const std::uint64_t missing = shape.required & ~seen;
        if (missing) return json_detail::fail_missing(r, shape, missing);
        return true;
    }
    if (kind == JsonReader::Kind::Array) {
        if (!r.begin_array()) return false;
        std::size_t n = 0;
        bool more = true;
        for (; n < shape.keys.size(); ++n) {
            if (!r.next_element(more)) return false;
            if (!more) break;
            if (!field(n)) return false;
        }
        if (more) {
            if (!r.next_element(more)) return false;
            if (more) return json_detail::fail_too_long(r);
        }
        const std::uint64_t read_mask = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        if (shape.required & ~read_mask) return json_detail::fail_short_array(r, shape, n);
        return true;
    }
    return r.fail_type(shape.expecting);
}

// A JSON array of any length; `element()` reads one element.
template <class Fn>
bool read_array(JsonReader& r, Fn&& element) {
    if (r.peek() != JsonReader::Kind::Array) return r.fail_type("a sequence");
    return read_elements(r, std::forward<Fn>(element));
}

// A JSON array of exactly `count` elements; `expecting` names it ("an array of length 4").
template <class Fn>
bool read_fixed_array(JsonReader& r, std::size_t count, std::string_view expecting, Fn&& element) {
    if (r.peek() != JsonReader::Kind::Array) return r.fail_type(expecting);
    if (!r.begin_array()) return false;
    for (std::size_t i = 0; i < count; ++i) {
        bool more = false;
        if (!r.next_element(more)) return false;
        if (!more) return r.fail("invalid length " + std::to_string(i) + ", expected " + std::string(expecting));
        if (!element(i)) return false;
    }
    bool more = false;
    if (!r.next_element(more)) return false;
    if (more) return json_detail::fail_too_long(r);
    return true;
}

// null gives no value; anything else is read by `read(value)`.
template <class T, class Fn>
bool read_optional(JsonReader& r, std::optional<T>& out, Fn&& read) {
    if (r.peek() == JsonReader::Kind::Null) {
        out.reset();
        return r.read_null();
    }
    T value{};
    if (!read(value)) return false;
    out = std::move(value);
    return true;
}

bool is_valid_utf8(std::string_view text);

// Checks the UTF-8, reads the one value with `read(reader)` and checks that only white space
// follows. The error text carries the line and the column.
template <class Fn>
Status parse_json_document(std::string_view text, Fn&& read) {
    if (!is_valid_utf8(text)) return fail("invalid UTF-8");
    JsonReader r(text);
    if (!read(r) || !r.finish()) {
        if (!r.failed()) r.fail("invalid document");
        return fail(r.error_text());
    }
    return {};
}

}  // namespace lum
