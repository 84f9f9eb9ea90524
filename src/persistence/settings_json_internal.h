#pragma once
// Helpers shared by the settings_json_*.cpp files; not for use elsewhere.

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "persistence/json_reader.h"
#include "persistence/json_writer.h"

namespace lum::settings_detail {

// An enumeration for read_enum_head: its name in messages, its variant names in code order,
// and which variants carry named fields (`data`) or one unnamed value (`newtype`).
struct EnumShape {
    std::string_view name;
    std::span<const std::string_view> names;
    std::uint32_t data = 0;
    std::uint32_t newtype = 0;
};

// Reads a variant's name. For a variant with data, `body` is set and the value after the name
// must be read next, then end_variant; a unit variant is complete on return.
bool read_enum_head(JsonReader& r, const EnumShape& e, std::size_t& code, bool& body);
bool end_variant(JsonReader& r);

// A number that has no JSON form is written as the field's default.
inline void f64_or(JsonWriter& w, double v, double fallback) { w.f64(std::isfinite(v) ? v : fallback); }
inline void f32_or(JsonWriter& w, float v, float fallback) { w.f32(std::isfinite(v) ? v : fallback); }

inline bool read_f64_array(JsonReader& r, std::vector<double>& out) {
    out.clear();
    return read_array(r, [&] {
        double v = 0.0;
        if (!r.read_f64(v)) return false;
        out.push_back(v);
        return true;
    });
}

}  // namespace lum::settings_detail
