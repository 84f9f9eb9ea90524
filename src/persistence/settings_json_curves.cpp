// JSON forms of the window and curve records (a window is mostly the settings of its curves).

#include <cmath>

#include "persistence/settings_json.h"
#include "persistence/settings_json_internal.h"

namespace lum {

using settings_detail::f32_or;
using settings_detail::f64_or;

namespace {

// A name's place in this table is the number read_curve_config switches on: "channel" is 0,
// "ref_lines" 6, "x_axis" 11. Moving a name without its case would read one field's value into
// another.
constexpr std::string_view kCurveKeys[] = {"channel", "color",   "filter",  "y_mode",     "hidden",   "shift_x",
                                           "ref_lines", "area",  "man_top", "man_bottom", "best_fit", "x_axis"};
constexpr RecordShape kCurveShape{"struct CurveConfig", kCurveKeys, 0b111};

// Numbered like the curve keys, for the switch of read_window_config. Rows hold six names, so they
// start at 0, 6, 12 and so on, and "xyz_follow" alone on the last row is 42.
constexpr std::string_view kWindowKeys[] = {
    "title",          "y_layout",        "curves",      "kind",         "rect",        "cursor_mode",
    "value_mode",     "step_ms",         "snap_auto",   "show_minmax",  "area_heights", "fx3d",
    "fx3d_yaw",       "fx3d_pitch",      "fx3d_zoom",   "xy_mode",      "xy_points",   "xy_marker",
    "xy_point_radius", "xy_point_filled", "xy_x_curves", "table_hz",     "hist_bins",   "hist_percent",
    "hist_overlay",   "hist_follow",     "psd_nfft",    "psd_db",       "psd_window",  "psd_follow",
    "rain_nfft",      "rain_db",         "rain_follow", "gg_follow",    "gg_max",      "trend_stat",
    "bars_follow",    "xyz_yaw",         "xyz_pitch",   "xyz_zoom",     "xyz_persp",   "xyz_connect",
    "xyz_follow"};
// Guards the count, not the order. A 44th name added at the end without a case of its own would be
// number 43, fall to the default branch and be read into xyz_follow; two swapped names pass
// unnoticed here.
static_assert(std::size(kWindowKeys) == 43);
constexpr RecordShape kWindowShape{"struct WindowConfig", kWindowKeys, 0b111};

// Serves both curve lists of a window, "curves" and "xy_x_curves"; an empty list is written as an
// empty array.
void write_curves(JsonWriter& w, const std::vector<CurveConfig>& curves) {
    w.begin_array();
    for (const CurveConfig& c : curves) write_curve_config(w, c);
    w.end_array();
}

bool read_curves(JsonReader& r, std::vector<CurveConfig>& out) {
    // The array replaces what the list held. Each curve is added first and read in place, so a
    // curve that fails stays half read at the end of `out`, and the false result must not be
    // ignored. The count is not held to kMaxWindowCurves here; that happens when the document is
    // applied.
    out.clear();
    return read_array(r, [&] {
        out.emplace_back();
        return read_curve_config(r, out.back());
    });
}

}  // namespace

// A rectangle with a coordinate that has no JSON form is no rectangle.
void write_rect(JsonWriter& w, const std::optional<RectConfig>& rect) {
    // The test for an absent rectangle has to come first, since the others look inside it. One NaN
    // or infinite coordinate is enough to write null for the whole rectangle.
    if (!rect || !std::isfinite((*rect)[0]) || !std::isfinite((*rect)[1]) || !std::isfinite((*rect)[2]) ||
        !std::isfinite((*rect)[3])) {
        w.null();
        return;
    }
    w.begin_array();
    // Written without a fallback value: the test above has already established that the four
    // numbers are finite.
    for (float v : *rect) w.f32(v);
    w.end_array();
}

bool read_rect(JsonReader& r, std::optional<RectConfig>& out) {
    return read_optional(r, out, [&](RectConfig& rect) {
        // Only the form is checked. A coordinate of 5.0 is read as it stands, though it lies past
        // kMaxRectPlace (2.0); bound_rect deals with it later.
        return read_fixed_array(r, 4, "an array of length 4", [&](std::size_t i) { return r.read_f32(rect[i]); });
    });
}

void write_curve_config(JsonWriter& w, const CurveConfig& v) {
    // A default record, built once, that supplies the value written in place of a number that is
    // not finite: a NaN shift_x is saved as the shift_x of a new curve.
    static const CurveConfig d;
    w.begin_object();
    w.field("channel", v.channel);
    w.key("color");
    w.begin_array();
    // The components are bytes, written as plain numbers from 0 to 255; the reader takes them back
    // with read_u8.
    for (std::uint8_t c : v.color) w.u64(c);
    w.end_array();
    write_filter_field(w, "filter", v.filter);
    w.key("y_mode");
    write_curve_y_mode(w, v.y_mode);
    w.field_bool("hidden", v.hidden);
    w.key("shift_x");
    f64_or(w, v.shift_x, d.shift_x);
    w.key("ref_lines");
    write_ref_lines(w, v.ref_lines);
    w.field_u64("area", v.area);
    w.key("man_top");
    f32_or(w, v.man_top, d.man_top);
    w.key("man_bottom");
    f32_or(w, v.man_bottom, d.man_bottom);
    w.key("best_fit");
    // Null and 0 differ: null means no value is set, while a best_fit holding 0 is written as 0.
    // Testing the number instead of the optional would lose that.
    if (v.best_fit) {
        w.u64(*v.best_fit);
    } else {
        w.null();
    }
    w.field_u64("x_axis", v.x_axis);
    w.end_object();
}

bool read_curve_config(JsonReader& r, CurveConfig& out) {
    // Reset first, so that a key absent from the document leaves its default and nothing remains
    // of an earlier use of `out`.
    out = CurveConfig{};
    return read_record(r, kCurveShape, [&](std::size_t i) {
        switch (i) {
            case 0: return r.read_string(out.channel);
            case 1:
                return read_fixed_array(r, 4, "an array of length 4",
                                        [&](std::size_t k) { return r.read_u8(out.color[k]); });
            case 2: return read_filter(r, out.filter);
            case 3: return read_curve_y_mode(r, out.y_mode);
            case 4: return r.read_bool(out.hidden);
            case 5: return r.read_f64(out.shift_x);
            case 6:
                out.ref_lines.clear();
                return read_array(r, [&] {
                    out.ref_lines.emplace_back();
                    return read_ref_line(r, out.ref_lines.back());
                });
            // Not compared with the number of areas, which is not known here: the writer puts a
            // window's "curves" before its "area_heights", so the heights are usually still to
            // come.
            case 7: return r.read_u64(out.area);
            case 8: return r.read_f32(out.man_top);
            case 9: return r.read_f32(out.man_bottom);
            case 10:
                return read_optional(r, out.best_fit, [&](std::uint64_t& v) { return r.read_u64(v); });
            // Stands for 11, "x_axis", the last name of kCurveKeys. A new key needs its own case,
            // or its value would land in x_axis.
            default: return r.read_u64(out.x_axis);
        }
    });
}

void write_window_config(JsonWriter& w, const WindowConfig& v) {
    // Plays the same part as in write_curve_config: each f32_or or f64_or below falls back on the
    // matching field, except for the area heights, which fall back on 1.0.
    static const WindowConfig d;
    w.begin_object();
    w.field("title", v.title);
    w.key("y_layout");
    write_y_layout(w, v.y_layout);
    w.key("curves");
    write_curves(w, v.curves);
    w.key("kind");
    write_enum_value(w, v.kind);
    w.key("rect");
    write_rect(w, v.rect);
    w.key("cursor_mode");
    write_enum_value(w, v.cursor_mode);
    w.key("value_mode");
    write_enum_value(w, v.value_mode);
    w.key("step_ms");
    // The choice between f64_or and f32_or follows the width the reader uses for the key: step_ms,
    // table_hz and gg_max are read with read_f64, the other single numbers with a fraction by
    // read_f32. Change both sides together.
    f64_or(w, v.step_ms, d.step_ms);
    w.field_bool("snap_auto", v.snap_auto);
    w.field_bool("show_minmax", v.show_minmax);
    w.key("area_heights");
    w.begin_array();
    // An area keeps its place (curves index it): a height without JSON form becomes 1.0.
    for (float h : v.area_heights) f32_or(w, h, 1.0f);
    w.end_array();
    w.field_bool("fx3d", v.fx3d);
    w.key("fx3d_yaw");
    f32_or(w, v.fx3d_yaw, d.fx3d_yaw);
    w.key("fx3d_pitch");
    f32_or(w, v.fx3d_pitch, d.fx3d_pitch);
    w.key("fx3d_zoom");
    f32_or(w, v.fx3d_zoom, d.fx3d_zoom);
    w.key("xy_mode");
    write_enum_value(w, v.xy_mode);
    w.field_bool("xy_points", v.xy_points);
    w.key("xy_marker");
    write_enum_value(w, v.xy_marker);
    w.key("xy_point_radius");
    f32_or(w, v.xy_point_radius, d.xy_point_radius);
    w.field_bool("xy_point_filled", v.xy_point_filled);
    w.key("xy_x_curves");
    // The X curves are full curve records, with the same keys as those of "curves".
    write_curves(w, v.xy_x_curves);
    w.key("table_hz");
    f64_or(w, v.table_hz, d.table_hz);
    w.field_u64("hist_bins", v.hist_bins);
    w.field_bool("hist_percent", v.hist_percent);
    w.field_bool("hist_overlay", v.hist_overlay);
    w.field_bool("hist_follow", v.hist_follow);
    w.field_u64("psd_nfft", v.psd_nfft);
    w.field_bool("psd_db", v.psd_db);
    w.key("psd_window");
    write_enum_value(w, v.psd_window);
    w.field_bool("psd_follow", v.psd_follow);
    w.field_u64("rain_nfft", v.rain_nfft);
    w.key("rain_db");
    f32_or(w, v.rain_db, d.rain_db);
    w.field_bool("rain_follow", v.rain_follow);
    w.field_bool("gg_follow", v.gg_follow);
    w.key("gg_max");
    f64_or(w, v.gg_max, d.gg_max);
    w.key("trend_stat");
    write_enum_value(w, v.trend_stat);
    w.field_bool("bars_follow", v.bars_follow);
    w.key("xyz_yaw");
    f32_or(w, v.xyz_yaw, d.xyz_yaw);
    w.key("xyz_pitch");
    f32_or(w, v.xyz_pitch, d.xyz_pitch);
    w.key("xyz_zoom");
    f32_or(w, v.xyz_zoom, d.xyz_zoom);
    w.field_bool("xyz_persp", v.xyz_persp);
    w.field_bool("xyz_connect", v.xyz_connect);
    w.field_bool("xyz_follow", v.xyz_follow);
    w.end_object();
}

bool read_window_config(JsonReader& r, WindowConfig& out) {
    // Clears the title, both curve lists, the rectangle and the heights of a reused record along
    // with the plain settings.
    out = WindowConfig{};
    return read_record(r, kWindowShape, [&](std::size_t i) {
        // The number is the key's place in kWindowKeys, whatever its place in the document:
        // "hist_bins" is the name at 22, so case 22 fills out.hist_bins.
        switch (i) {
            case 0: return r.read_string(out.title);
            case 1: return read_y_layout(r, out.y_layout);
            case 2: return read_curves(r, out.curves);
            case 3: return read_enum_value(r, out.kind);
            case 4: return read_rect(r, out.rect);
            case 5: return read_enum_value(r, out.cursor_mode);
            case 6: return read_enum_value(r, out.value_mode);
            case 7: return r.read_f64(out.step_ms);
            case 8: return r.read_bool(out.snap_auto);
            case 9: return r.read_bool(out.show_minmax);
            case 10:
                // Order matters, because a curve's area is an index into this list: the third
                // height belongs to area 2. A height is added only once it has been read, so a
                // failed one leaves no entry.
                out.area_heights.clear();
                return read_array(r, [&] {
                    float h = 0.0f;
                    if (!r.read_f32(h)) return false;
                    out.area_heights.push_back(h);
                    return true;
                });
            case 11: return r.read_bool(out.fx3d);
            case 12: return r.read_f32(out.fx3d_yaw);
            case 13: return r.read_f32(out.fx3d_pitch);
            case 14: return r.read_f32(out.fx3d_zoom);
            case 15: return read_enum_value(r, out.xy_mode);
            case 16: return r.read_bool(out.xy_points);
            case 17: return read_enum_value(r, out.xy_marker);
            case 18: return r.read_f32(out.xy_point_radius);
            case 19: return r.read_bool(out.xy_point_filled);
            case 20: return read_curves(r, out.xy_x_curves);
            case 21: return r.read_f64(out.table_hz);
            // Taken as any unsigned number, like psd_nfft and rain_nfft; whether 0 or a huge count
            // makes sense is for the code that uses it to decide.
            case 22: return r.read_u64(out.hist_bins);
            case 23: return r.read_bool(out.hist_percent);
            case 24: return r.read_bool(out.hist_overlay);
            case 25: return r.read_bool(out.hist_follow);
            case 26: return r.read_u64(out.psd_nfft);
            case 27: return r.read_bool(out.psd_db);
            case 28: return read_enum_value(r, out.psd_window);
            case 29: return r.read_bool(out.psd_follow);
            case 30: return r.read_u64(out.rain_nfft);
            case 31: return r.read_f32(out.rain_db);
            case 32: return r.read_bool(out.rain_follow);
            case 33: return r.read_bool(out.gg_follow);
            case 34: return r.read_f64(out.gg_max);
            case 35: return read_enum_value(r, out.trend_stat);
            case 36: return r.read_bool(out.bars_follow);
            case 37: return r.read_f32(out.xyz_yaw);
            case 38: return r.read_f32(out.xyz_pitch);
            case 39: return r.read_f32(out.xyz_zoom);
            case 40: return r.read_bool(out.xyz_persp);
            case 41: return r.read_bool(out.xyz_connect);
            // Stands for 42, "xyz_follow", the last of the 43 names.
            default: return r.read_bool(out.xyz_follow);
        }
    });
}

}  // namespace lum
