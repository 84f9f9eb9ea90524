// JSON forms of the panels, the layout document and the preferences document.

#include <cmath>

#include "persistence/settings_json.h"
#include "persistence/settings_json_internal.h"

namespace lum {

using settings_detail::f32_or;

namespace {

// Saves and loads tabs, the whole layout and the preferences as JSON objects. The writers emit
// keys by hand in table order, while the readers start from a default object and let read_record
// pass each key's position to a switch, so a key table and its switch must stay in step. No key is
// required, which lets documents lacking some of them load with defaults. Nested values go to
// their own readers and writers, and all of them share one JsonReader or JsonWriter, whose
// position carries the progress.
constexpr std::string_view kTabKeys[] = {"name", "windows", "map_open", "map_rect", "map_lat", "map_lng"};
constexpr RecordShape kTabShape{"struct TabConfig", kTabKeys, 0};

// Positions are the case numbers in read_layout_config, from 0 for tabs to 17 for map_open. The
// count check does not notice two keys that trade places.
constexpr std::string_view kLayoutKeys[] = {
    "tabs",         "active_tab",      "mode",       "lang",       "theme",    "fusion",
    "channel_cals", "channel_filters", "virtual_channels", "maptiler_key", "laps", "channel_sort_az",
    "touch_mode",   "touch_zoom",      "aliases",    "glossary",   "windows",  "map_open"};
static_assert(std::size(kLayoutKeys) == 18);
constexpr RecordShape kLayoutShape{"struct LayoutConfig", kLayoutKeys, 0};

constexpr std::string_view kPrefsKeys[] = {"theme", "lang", "channel_panel_width"};
constexpr RecordShape kPrefsShape{"struct Prefs", kPrefsKeys, 0};

void write_windows(JsonWriter& w, const std::vector<WindowConfig>& windows) {
    w.begin_array();
    for (const WindowConfig& win : windows) write_window_config(w, win);
    w.end_array();
}

// Each element is added with default values and then read in place, so read_one can rely on a
// fresh object. If it fails, the list keeps the elements read so far and the unfinished one.
template <class T, class Fn>
bool read_list(JsonReader& r, std::vector<T>& out, Fn read_one) {
    out.clear();
    return read_array(r, [&] {
        out.emplace_back();
        return read_one(r, out.back());
    });
}

// An empty optional is written as null rather than leaving the key out, as the caller has already
// written the key and a value must follow.
void write_optional_string(JsonWriter& w, const std::optional<std::string>& s) {
    if (s) {
        w.string(*s);
    } else {
        w.null();
    }
}

bool read_optional_string(JsonReader& r, std::optional<std::string>& out) {
    return read_optional(r, out, [&](std::string& s) { return r.read_string(s); });
}

}  // namespace

void write_tab_config(JsonWriter& w, const TabConfig& v) {
    w.begin_object();
    w.field("name", v.name);
    w.key("windows");
    write_windows(w, v.windows);
    w.field_bool("map_open", v.map_open);
    w.key("map_rect");
    write_rect(w, v.map_rect);
    w.key("map_lat");
    write_optional_string(w, v.map_lat);
    w.key("map_lng");
    write_optional_string(w, v.map_lng);
    w.end_object();
}

// Members whose keys are missing keep the TabConfig defaults set on the first line, which also
// clears what out held before.
bool read_tab_config(JsonReader& r, TabConfig& out) {
    out = TabConfig{};
    return read_record(r, kTabShape, [&](std::size_t i) {
        switch (i) {
            case 0: return r.read_string(out.name);
            case 1: return read_list(r, out.windows, read_window_config);
            case 2: return r.read_bool(out.map_open);
            case 3: return read_rect(r, out.map_rect);
            case 4: return read_optional_string(r, out.map_lat);
            // The default case stands for position 5, map_lng; a new key needs a case of its own.
            default: return read_optional_string(r, out.map_lng);
        }
    });
}

void write_layout_config(JsonWriter& w, const LayoutConfig& v) {
    w.begin_object();
    w.key("tabs");
    w.begin_array();
    for (const TabConfig& t : v.tabs) write_tab_config(w, t);
    w.end_array();
    w.field_u64("active_tab", v.active_tab);
    w.key("mode");
    write_enum_value(w, v.mode);
    w.key("lang");
    write_enum_value(w, v.lang);
    w.key("theme");
    write_enum_value(w, v.theme);
    w.key("fusion");
    // The fusion settings are optional as a whole: null here is read back through read_optional as
    // no fusion settings.
    if (v.fusion) {
        write_fusion_config(w, *v.fusion);
    } else {
        w.null();
    }
    w.key("channel_cals");
    w.begin_array();
    for (const ChannelCalConfig& c : v.channel_cals) {
        // A calibration without a JSON form for its numbers is left out rather than lose the document.
        if (std::isfinite(c.scale) && std::isfinite(c.offset)) write_channel_cal_config(w, c);
    }
    w.end_array();
    w.key("channel_filters");
    w.begin_array();
    for (const ChannelFilterConfig& c : v.channel_filters) write_channel_filter_config(w, c);
    w.end_array();
    w.key("virtual_channels");
    w.begin_array();
    for (const VirtualChannelConfig& c : v.virtual_channels) write_virtual_channel_config(w, c);
    w.end_array();
    // The key is kept in the system's protected storage, never in a document.
    w.field("maptiler_key", "");
    w.key("laps");
    write_lap_config(w, v.laps);
    w.field_bool("channel_sort_az", v.channel_sort_az);
    w.field_bool("touch_mode", v.touch_mode);
    w.key("touch_zoom");
    // A zoom that is not finite is replaced by the one in a freshly built LayoutConfig.
    f32_or(w, v.touch_zoom, LayoutConfig{}.touch_zoom);
    w.key("aliases");
    write_alias_configs(w, v.aliases);
    w.key("glossary");
    write_glossary(w, v.glossary);
    w.key("windows");
    write_windows(w, v.windows);
    w.field_bool("map_open", v.map_open);
    w.end_object();
}

// An error in any nested value fails the whole read, and out may then be partly filled, so callers
// should use it only on success.
bool read_layout_config(JsonReader& r, LayoutConfig& out) {
    out = LayoutConfig{};
    return read_record(r, kLayoutShape, [&](std::size_t i) {
        switch (i) {
            case 0: return read_list(r, out.tabs, read_tab_config);
            case 1: return r.read_u64(out.active_tab);
            case 2: return read_enum_value(r, out.mode);
            case 3: return read_enum_value(r, out.lang);
            case 4: return read_enum_value(r, out.theme);
            case 5: return read_optional(r, out.fusion, [&](FusionConfig& f) { return read_fusion_config(r, f); });
            case 6: return read_list(r, out.channel_cals, read_channel_cal_config);
            case 7: return read_list(r, out.channel_filters, read_channel_filter_config);
            case 8: return read_list(r, out.virtual_channels, read_virtual_channel_config);
            // The string is still accepted from a document, although write_layout_config writes a
            // fixed literal and not this member.
            case 9: return r.read_string(out.maptiler_key);
            case 10: return read_lap_config(r, out.laps);
            case 11: return r.read_bool(out.channel_sort_az);
            case 12: return r.read_bool(out.touch_mode);
            case 13: return r.read_f32(out.touch_zoom);
            case 14: return read_alias_configs(r, out.aliases);
            case 15: return read_glossary(r, out.glossary);
            case 16: return read_list(r, out.windows, read_window_config);
            // Position 17, map_open, is the only one left for the default case.
            default: return r.read_bool(out.map_open);
        }
    });
}

void write_prefs(JsonWriter& w, const Prefs& v) {
    w.begin_object();
    w.key("theme");
    write_enum_value(w, v.theme);
    w.key("lang");
    write_enum_value(w, v.lang);
    // The key is left out when no width is set or it is not finite; read_prefs then leaves the
    // optional empty.
    if (v.channel_panel_width && std::isfinite(*v.channel_panel_width))
        w.field_f32("channel_panel_width", *v.channel_panel_width);
    w.end_object();
}

// Theme and language are strict, and a bad name fails the read. The panel width is lenient.
bool read_prefs(JsonReader& r, Prefs& out) {
    out = Prefs{};
    return read_record(r, kPrefsShape, [&](std::size_t i) {
        if (i == 0) return read_enum_value(r, out.theme);
        if (i == 1) return read_enum_value(r, out.lang);
        // A width that is no number in the bounds leaves the first width; the rest still holds.
        if (r.peek() != JsonReader::Kind::Number) return r.skip_value();
        double v = 0.0;
        if (!r.read_f64(v)) return false;
        // Both bounds are included. A number outside them is ignored without an error, and the
        // comparison is made on the double before it is narrowed to float.
        if (v >= kChannelPanelMinWidth && v <= kChannelPanelMaxWidth) out.channel_panel_width = float(v);
        return true;
    });
}

}  // namespace lum
