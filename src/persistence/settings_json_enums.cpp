// Written forms of the enumerated values: names, and the variants with data.

#include <cmath>
#include <string>

#include "persistence/settings_json.h"
#include "persistence/settings_json_internal.h"

namespace lum {
namespace settings_detail {
namespace {

// Translates enumerated settings between C++ values and their JSON names, including variants that
// carry numbers. Reading goes through read_enum_head, which looks the name up in a table and
// returns its position; the readers turn that position into the enumerator, so table order must
// match enumerator order. When a variant has a value, read_enum_head leaves its object open, the
// calling reader consumes the value and then calls end_variant, in that order, because the only
// link between the steps is the position in the shared JsonReader. Writers check numbers first,
// and substitute a plain variant or drop the entry when one is not finite.
std::string expected_names(std::span<const std::string_view> names) {
    // Built by appends: GCC 12 warns (-Wrestrict) on "literal" + std::string at -O3.
    std::string s;
    auto quoted = [&s](std::string_view name) {
        s += '`';
        s += name;
        s += '`';
    };
    if (names.size() == 1) {
        quoted(names[0]);
        return s;
    }
    // For kLangNames this gives `Fr` or `En`, without the "one of" lead used for longer tables.
    if (names.size() == 2) {
        quoted(names[0]);
        s += " or ";
        quoted(names[1]);
        return s;
    }
    // For kEdgeNames the result is: one of `Rising`, `Falling`, `Both`.
    s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += "`";
        s += names[i];
        s += "`";
    }
    return s;
}

// The match is exact, so "dark" does not find "Dark". The code is set only on a match; otherwise
// the error lists the accepted names and the failure result goes straight back to the caller.
bool find_variant(JsonReader& r, const EnumShape& e, std::string_view name, std::size_t& code) {
    for (std::size_t i = 0; i < e.names.size(); ++i) {
        if (e.names[i] == name) {
            code = i;
            return true;
        }
    }
    return r.fail("unknown variant `" + std::string(name) + "`, expected " + expected_names(e.names));
}

}  // namespace

// Accepts two forms: a bare string such as "Dark", or an object whose first key is the variant
// name. The caller has more to read only when body comes back true.
bool read_enum_head(JsonReader& r, const EnumShape& e, std::size_t& code, bool& body) {
    body = false;
    const JsonReader::Kind kind = r.peek();
    if (kind == JsonReader::Kind::String) {
        std::string name;
        if (!r.read_string(name)) return false;
        if (!find_variant(r, e, name, code)) return false;
        // One bit per table position, matching the masks in EnumShape. The shift needs code below
        // 32; the longest table here has 13 names.
        const std::uint32_t bit = std::uint32_t{1} << code;
        // A bare string has no room for a value, so "Custom" alone is rejected for RefLine and
        // "LowPass" alone for Filter.
        if (e.newtype & bit) return r.fail("invalid type: unit variant, expected newtype variant");
        if (e.data & bit) return r.fail("invalid type: unit variant, expected struct variant");
        return true;
    }
    if (kind == JsonReader::Kind::Object) {
        if (!r.begin_object()) return false;
        std::string_view key;
        bool done = false;
        if (!r.next_key(key, done)) return false;
        // An empty object names no variant.
        if (done) return r.fail("expected variant identifier");
        if (!find_variant(r, e, key, code)) return false;
        const std::uint32_t bit = std::uint32_t{1} << code;
        // The object stays open with its value still unread; the caller must read that value and
        // then call end_variant.
        if ((e.data | e.newtype) & bit) {
            body = true;
            return true;
        }
        // A unit variant may also be written as an object with a null value, so {"Dark": null}
        // reads the same as "Dark". The object is closed here, and body stays false.
        if (!r.read_null()) return false;
        return end_variant(r);
    }
    return r.fail_type("enum " + std::string(e.name));
}

// Closes the object opened by read_enum_head. Readers call it only after a body; in the other
// cases there is no open object left to close.
bool end_variant(JsonReader& r) { return r.end_object_now(); }

}  // namespace settings_detail

using settings_detail::EnumShape;

namespace {

// In these tables the position of a name is the numeric value of its enumerator, for name_of and
// for the readers alike. Moving an entry changes what saved names mean, and renaming one makes
// documents with the old name fail in find_variant.
constexpr std::string_view kThemeNames[] = {"Dark", "Light", "Oscilloscope", "Lab", "Draft"};
constexpr std::string_view kLangNames[] = {"Fr", "En"};
constexpr std::string_view kLayoutModeNames[] = {"Floating", "Tiles"};
constexpr std::string_view kWindowKindNames[] = {"Time", "Xy",    "Table", "Histogram", "Psd",       "Rainfall", "Xyz",
                                                 "Gg",   "Bars",  "Gauge", "Value",     "LapReport", "Trend"};
constexpr std::string_view kCursorModeNames[] = {"Vertical", "Horizontal", "Intersection", "MultipleCross",
                                                 "SingleCross"};
constexpr std::string_view kValueModeNames[] = {"Right", "Left", "Follow"};
constexpr std::string_view kXyModeNames[] = {"Graph", "Smooth", "Percent"};
constexpr std::string_view kXyMarkerNames[] = {"Circle", "Diamond", "Square", "Cross", "Plus", "Asterisk"};
constexpr std::string_view kTrendStatNames[] = {"Max", "Min", "Avg", "Range"};
constexpr std::string_view kPsdWindowNames[] = {"Hann", "Hamming", "Rect"};
constexpr std::string_view kEdgeNames[] = {"Rising", "Falling", "Both"};
constexpr std::string_view kFusionModeNames[] = {"Orientation", "OrientationMag", "Navigation", "MonoAntenna"};
// SharedFixed must stay at position 2, since read_y_layout marks it as the variant with data by 1u
// << 2.
constexpr std::string_view kYLayoutNames[] = {"SharedAuto", "SharedAutoVisible", "SharedFixed",
                                              "Overlay",    "Lanes",             "Manual"};
constexpr std::string_view kCurveYModeNames[] = {"AutoFull", "AutoVisible", "Fixed"};
constexpr std::string_view kRefLineNames[] = {"Min", "Max", "Avg", "Custom"};
// Positions 1 and 2 carry data, which is the mask 0b110 in read_filter.
constexpr std::string_view kFilterNames[] = {"None", "LowPass", "MovingAverage"};

// Looks the name up by numeric value. A value outside the table gives the first name instead of
// reading past the end: with the five theme names, 2 gives "Oscilloscope" and 9 gives "Dark".
template <class E, std::size_t N>
std::string_view name_of(E v, const std::string_view (&names)[N]) {
    const auto i = static_cast<std::size_t>(v);
    return i < N ? names[i] : names[0];
}

// Reader for enumerations without data. The shape leaves both masks at 0, so body can never be
// true and the value is complete once the head is read. On failure out is not touched.
template <class E, std::size_t N>
bool read_unit(JsonReader& r, E& out, std::string_view enum_name, const std::string_view (&names)[N]) {
    const EnumShape shape{enum_name, names};
    std::size_t code = 0;
    bool body = false;
    if (!settings_detail::read_enum_head(r, shape, code, body)) return false;
    out = static_cast<E>(code);
    return true;
}

// The {min, max} body of SharedFixed and Fixed.
bool read_min_max(JsonReader& r, std::string_view expecting, double& lo, double& hi) {
    static constexpr std::string_view kKeys[] = {"min", "max"};
    // Both bits are set, so min and max are each required.
    const RecordShape shape{expecting, kKeys, 0b11};
    return read_record(r, shape, [&](std::size_t i) { return r.read_f64(i == 0 ? lo : hi); });
}

// Nests the bounds under the variant name, as in {"Fixed": {"min": ..., "max": ...}}. Callers
// check that both are finite before coming here.
void write_min_max(JsonWriter& w, std::string_view variant, double lo, double hi) {
    w.begin_object();
    w.key(variant);
    w.begin_object();
    w.field_f64("min", lo);
    w.field_f64("max", hi);
    w.end_object();
    w.end_object();
}

}  // namespace

// Each overload only picks the table for its type; a new enumeration needs a table, an overload
// here and a read_enum_value below.
std::string_view enum_name(Theme v) { return name_of(v, kThemeNames); }
std::string_view enum_name(Lang v) { return name_of(v, kLangNames); }
std::string_view enum_name(LayoutMode v) { return name_of(v, kLayoutModeNames); }
std::string_view enum_name(WindowKind v) { return name_of(v, kWindowKindNames); }
std::string_view enum_name(CursorMode v) { return name_of(v, kCursorModeNames); }
std::string_view enum_name(ValueMode v) { return name_of(v, kValueModeNames); }
std::string_view enum_name(XyMode v) { return name_of(v, kXyModeNames); }
std::string_view enum_name(XyMarker v) { return name_of(v, kXyMarkerNames); }
std::string_view enum_name(TrendStat v) { return name_of(v, kTrendStatNames); }
std::string_view enum_name(PsdWindow v) { return name_of(v, kPsdWindowNames); }
std::string_view enum_name(Edge v) { return name_of(v, kEdgeNames); }
std::string_view enum_name(FusionMode v) { return name_of(v, kFusionModeNames); }

// The quoted type name appears in the error given when the JSON value is neither a string nor an
// object.
bool read_enum_value(JsonReader& r, Theme& out) { return read_unit(r, out, "Theme", kThemeNames); }
bool read_enum_value(JsonReader& r, Lang& out) { return read_unit(r, out, "Lang", kLangNames); }
bool read_enum_value(JsonReader& r, LayoutMode& out) { return read_unit(r, out, "LayoutMode", kLayoutModeNames); }
bool read_enum_value(JsonReader& r, WindowKind& out) { return read_unit(r, out, "WindowKind", kWindowKindNames); }
bool read_enum_value(JsonReader& r, CursorMode& out) { return read_unit(r, out, "CursorMode", kCursorModeNames); }
bool read_enum_value(JsonReader& r, ValueMode& out) { return read_unit(r, out, "ValueMode", kValueModeNames); }
bool read_enum_value(JsonReader& r, XyMode& out) { return read_unit(r, out, "XyMode", kXyModeNames); }
bool read_enum_value(JsonReader& r, XyMarker& out) { return read_unit(r, out, "XyMarker", kXyMarkerNames); }
bool read_enum_value(JsonReader& r, TrendStat& out) { return read_unit(r, out, "TrendStat", kTrendStatNames); }
bool read_enum_value(JsonReader& r, PsdWindow& out) { return read_unit(r, out, "PsdWindow", kPsdWindowNames); }
bool read_enum_value(JsonReader& r, Edge& out) { return read_unit(r, out, "Edge", kEdgeNames); }
bool read_enum_value(JsonReader& r, FusionMode& out) { return read_unit(r, out, "FusionMode", kFusionModeNames); }

// The finite check comes before begin_object, so a filter with an unusable number can still break
// out and be written as "None" with nothing half written.
void write_filter(JsonWriter& w, const Filter& f) {
    switch (f.kind) {
        case FilterKind::LowPass:
            if (!std::isfinite(f.cutoff_hz)) break;
            w.begin_object();
            w.key("LowPass");
            w.begin_object();
            w.field_f64("cutoff_hz", f.cutoff_hz);
            w.end_object();
            w.end_object();
            return;
        case FilterKind::MovingAverage:
            if (!std::isfinite(f.window_ms)) break;
            w.begin_object();
            w.key("MovingAverage");
            w.begin_object();
            w.field_f64("window_ms", f.window_ms);
            w.end_object();
            w.end_object();
            return;
        case FilterKind::None:
            break;
    }
    w.string("None");
}

// For use inside an object that is already open, as it writes a key and then its value.
void write_filter_field(JsonWriter& w, std::string_view key, const Filter& f) {
    w.key(key);
    write_filter(w, f);
}

// On a failure in the head or the body out keeps its former value, because it is assigned only
// once the number has been read.
bool read_filter(JsonReader& r, Filter& out) {
    static const EnumShape shape{"Filter", kFilterNames, 0b110};
    std::size_t code = 0;
    bool body = false;
    if (!settings_detail::read_enum_head(r, shape, code, body)) return false;
    // None is the only variant outside the data mask, so no body means no filter.
    if (!body) {
        out = Filter::none();
        return true;
    }
    static constexpr std::string_view kCutoff[] = {"cutoff_hz"};
    static constexpr std::string_view kWindow[] = {"window_ms"};
    double v = 0.0;
    // With a body the code is 1 or 2, so the else branch is MovingAverage. In both records the
    // single key is required.
    if (code == 1) {
        const RecordShape s{"struct variant Filter::LowPass", kCutoff, 1};
        if (!read_record(r, s, [&](std::size_t) { return r.read_f64(v); })) return false;
        out = Filter::low_pass(v);
    } else {
        const RecordShape s{"struct variant Filter::MovingAverage", kWindow, 1};
        if (!read_record(r, s, [&](std::size_t) { return r.read_f64(v); })) return false;
        out = Filter::moving_average(v);
    }
    return settings_detail::end_variant(r);
}

// A fixed range with a bound that is not finite is saved as "SharedAuto". The bounds of the other
// kinds are not written at all.
void write_y_layout(JsonWriter& w, const YLayout& v) {
    if (v.kind == YLayoutKind::SharedFixed) {
        if (std::isfinite(v.min) && std::isfinite(v.max)) {
            write_min_max(w, "SharedFixed", v.min, v.max);
        } else {
            w.string("SharedAuto");
        }
        return;
    }
    w.string(name_of(v.kind, kYLayoutNames));
}

bool read_y_layout(JsonReader& r, YLayout& out) {
    static const EnumShape shape{"YLayout", kYLayoutNames, 1u << 2};
    std::size_t code = 0;
    bool body = false;
    if (!settings_detail::read_enum_head(r, shape, code, body)) return false;
    // The bounds start at 0.0 and keep that value for kinds without a body, so bounds held by such
    // a kind do not survive a save and load.
    out = YLayout{static_cast<YLayoutKind>(code), 0.0, 0.0};
    if (!body) return true;
    if (!read_min_max(r, "struct variant YLayout::SharedFixed", out.min, out.max)) return false;
    return settings_detail::end_variant(r);
}

// Follows the same rule as write_y_layout, with "AutoFull" as the substitute for an unusable fixed
// range.
void write_curve_y_mode(JsonWriter& w, const CurveYMode& v) {
    if (v.kind == CurveYModeKind::Fixed) {
        if (std::isfinite(v.min) && std::isfinite(v.max)) {
            write_min_max(w, "Fixed", v.min, v.max);
        } else {
            w.string("AutoFull");
        }
        return;
    }
    w.string(name_of(v.kind, kCurveYModeNames));
}

bool read_curve_y_mode(JsonReader& r, CurveYMode& out) {
    // Fixed is at position 2 of kCurveYModeNames, hence the bit.
    static const EnumShape shape{"CurveYMode", kCurveYModeNames, 1u << 2};
    std::size_t code = 0;
    bool body = false;
    if (!settings_detail::read_enum_head(r, shape, code, body)) return false;
    out = CurveYMode{static_cast<CurveYModeKind>(code), 0.0, 0.0};
    if (!body) return true;
    if (!read_min_max(r, "struct variant CurveYMode::Fixed", out.min, out.max)) return false;
    return settings_detail::end_variant(r);
}

// A custom line whose value is not finite is skipped, so the array can be shorter than the vector;
// the order of the rest is kept.
void write_ref_lines(JsonWriter& w, const std::vector<RefLine>& lines) {
    w.begin_array();
    for (const RefLine& l : lines) {
        if (l.kind == RefLineKind::Custom) {
            if (!std::isfinite(l.value)) continue;
            w.begin_object();
            w.field_f64("Custom", l.value);
            w.end_object();
        } else {
            w.string(name_of(l.kind, kRefLineNames));
        }
    }
    w.end_array();
}

bool read_ref_line(JsonReader& r, RefLine& out) {
    // Custom, at position 3, is marked in the newtype mask rather than the data mask: its number
    // follows the name directly, as in {"Custom": 2.5}, with no inner record.
    static const EnumShape shape{"RefLine", kRefLineNames, 0, 1u << 3};
    std::size_t code = 0;
    bool body = false;
    if (!settings_detail::read_enum_head(r, shape, code, body)) return false;
    out = RefLine{static_cast<RefLineKind>(code), 0.0};
    if (!body) return true;
    if (!r.read_f64(out.value)) return false;
    return settings_detail::end_variant(r);
}

}  // namespace lum
