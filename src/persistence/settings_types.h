#pragma once
// The persisted records of the settings documents (layout, preferences, glossary file, and the
// lap/alias records the cvx metadata shares) and the enumerations they carry, with their defaults.
//
// Use: build or fill these plain structs, then write them with settings_json.h (one record into a
// JsonWriter) or settings_files.h (whole documents and files). Later subsystems include this header
// for the types themselves (`WindowKind`, `YLayout`, `FusionConfig`, ...).
//
// Enum codes are the positions of the values; the written form is always the name (settings_json.h).
//
// Numbers read from a document are kept exactly as written: no range is applied on reading. The
// users of fields that become indices, counts or sizes clamp them where they use them (`active_tab`
// to the panel count, `area` and `x_axis` to their lists, `best_fit` degree, `hist_bins`,
// `psd_nfft`, `rain_nfft`, `touch_zoom` to 1.0..2.5, ...), so a hand-edited file never makes the
// program index out of range or allocate without bound.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"   // Lang
#include "model/data.h"  // Filter

namespace lum {

enum class Theme : std::uint8_t { Dark = 0, Light, Oscilloscope, Lab, Draft };
enum class LayoutMode : std::uint8_t { Floating = 0, Tiles };

enum class WindowKind : std::uint8_t {
    Time = 0, Xy, Table, Histogram, Psd, Rainfall, Xyz, Gg, Bars, Gauge, Value, LapReport, Trend
};
enum class CursorMode : std::uint8_t { Vertical = 0, Horizontal, Intersection, MultipleCross, SingleCross };
enum class ValueMode : std::uint8_t { Right = 0, Left, Follow };
enum class XyMode : std::uint8_t { Graph = 0, Smooth, Percent };
enum class XyMarker : std::uint8_t { Circle = 0, Diamond, Square, Cross, Plus, Asterisk };
enum class TrendStat : std::uint8_t { Max = 0, Min, Avg, Range };
enum class PsdWindow : std::uint8_t { Hann = 0, Hamming, Rect };
enum class Edge : std::uint8_t { Rising = 0, Falling, Both };
enum class FusionMode : std::uint8_t { Orientation = 0, OrientationMag, Navigation, MonoAntenna };

// Y-axis arrangement of a time window; `min`/`max` only mean something for SharedFixed.
enum class YLayoutKind : std::uint8_t { SharedAuto = 0, SharedAutoVisible, SharedFixed, Overlay, Lanes, Manual };
struct YLayout {
    YLayoutKind kind = YLayoutKind::SharedAuto;
    double min = 0.0;
    double max = 0.0;

    static YLayout shared_fixed(double lo, double hi) { return {YLayoutKind::SharedFixed, lo, hi}; }
    bool operator==(const YLayout& o) const {
        return kind == o.kind && (kind != YLayoutKind::SharedFixed || (min == o.min && max == o.max));
    }
};

// Y range rule of one curve; `min`/`max` only mean something for Fixed.
enum class CurveYModeKind : std::uint8_t { AutoFull = 0, AutoVisible, Fixed };
struct CurveYMode {
    CurveYModeKind kind = CurveYModeKind::AutoFull;
    double min = 0.0;
    double max = 0.0;

    static CurveYMode fixed(double lo, double hi) { return {CurveYModeKind::Fixed, lo, hi}; }
    bool operator==(const CurveYMode& o) const {
        return kind == o.kind && (kind != CurveYModeKind::Fixed || (min == o.min && max == o.max));
    }
};

// A horizontal reference line of a curve; `value` only means something for Custom.
enum class RefLineKind : std::uint8_t { Min = 0, Max, Avg, Custom };
struct RefLine {
    RefLineKind kind = RefLineKind::Min;
    double value = 0.0;

    static RefLine custom(double v) { return {RefLineKind::Custom, v}; }
    bool operator==(const RefLine& o) const {
        return kind == o.kind && (kind != RefLineKind::Custom || value == o.value);
    }
};

// ---- Lap settings (also stored in the cvx metadata) ----

struct TriggerConfig {
    std::string channel;
    double threshold = 0.0;
    Edge edge = Edge::Rising;
    bool operator==(const TriggerConfig&) const = default;
};

// Gate segment ends as (latitude, longitude) in degrees.
struct GateConfig {
    std::array<double, 2> a{};
    std::array<double, 2> b{};
    bool operator==(const GateConfig&) const = default;
};

struct LapConfig {
    std::vector<double> manual;  // cut times in seconds, in stored order
    std::optional<TriggerConfig> trigger;
    std::optional<GateConfig> gate;
    double min_lap_s = 5.0;
    bool operator==(const LapConfig&) const = default;
};

// ---- Aliases and glossary ----

struct AliasCandidate {
    std::string channel;
    double scale = 1.0;
    double offset = 0.0;
    bool operator==(const AliasCandidate&) const = default;
};

struct AliasConfig {
    std::string target;
    std::vector<AliasCandidate> candidates;  // in order of preference
    bool operator==(const AliasConfig&) const = default;
};

struct GlossaryEntry {
    std::string channel;
    std::string description;
    bool operator==(const GlossaryEntry&) const = default;
};

// ---- Per-channel entries of the layout ----

struct ChannelCalConfig {
    std::string channel;
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
    bool operator==(const ChannelCalConfig&) const = default;
};

struct ChannelFilterConfig {
    std::string channel;
    Filter filter;
    bool operator==(const ChannelFilterConfig&) const = default;
};

struct VirtualChannelConfig {
    std::string channel;
    std::string formula;
    bool operator==(const VirtualChannelConfig&) const = default;
};

// ---- Fusion settings ----

// One filter input taken from a channel; no channel: the input is not used.
struct InputRef {
    std::optional<std::string> channel;
    double mult = 1.0;
    bool operator==(const InputRef&) const = default;
};

// Tuning of the single-antenna mode; these are also the values of an absent key.
struct MonoConfig {
    double sigma_acc = 0.08;
    double sigma_gyro = 0.005235987755982988;         // 0.3 deg in radians
    double sigma_acc_bias = 0.0005;
    double sigma_gyro_bias = 0.00017453292519943296;  // 0.01 deg in radians
    double sigma_pos_h = 3.0;
    double sigma_pos_v = 5.0;
    double sigma_vel_h = 0.3;
    double sigma_vel_v = 0.5;
    double sigma_nhc_lat = 0.1;
    double sigma_nhc_vert = 0.1;
    double sigma_zupt = 0.02;
    double nhc_lat_accel_gate = 3.0;
    double nhc_lat_inflate = 10000.0;
    double gate_chi2 = 25.0;
    double zupt_speed = 0.3;
    bool straight_recal = true;
    double straight_lat_gate = 1.0;
    double straight_speed = 3.0;
    double sigma_straight_yaw_deg = 2.0;
    double sigma_straight_roll_deg = 2.0;
    bool roll_gyro_only = true;
    bool operator==(const MonoConfig&) const = default;
};

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kKmhToMs = 0.2777777777777778;

// The defaults of new fusion settings, without channels: `fusion_defaults_from_channels` fills
// in the channel names it finds. A document that lacks `mx`/`my`/`mz` reads them as no channel
// with `mult` 0.0, unlike these defaults (the reader takes care of that).
struct FusionConfig {
    FusionMode mode = FusionMode::Navigation;
    InputRef ax{std::nullopt, 1.0};
    InputRef ay{std::nullopt, 1.0};
    InputRef az{std::nullopt, 1.0};
    InputRef wx{std::nullopt, kDegToRad};
    InputRef wy{std::nullopt, kDegToRad};
    InputRef wz{std::nullopt, kDegToRad};
    InputRef mx{std::nullopt, 1.0};
    InputRef my{std::nullopt, 1.0};
    InputRef mz{std::nullopt, 1.0};
    InputRef gps_lat{std::nullopt, kDegToRad};
    InputRef gps_lon{std::nullopt, kDegToRad};
    InputRef gps_alt{std::nullopt, 1.0};
    InputRef gps_speed{std::nullopt, kKmhToMs};
    InputRef gps_course{std::nullopt, 1.0};
    std::array<double, 3> lever{0.0, 0.0, 0.0};
    double gyro_noise = 0.02;
    double accel_noise = 0.2;
    double gyro_bias_std = 0.0005;
    double gyro_bias_tau = 3600.0;
    double accel_bias_std = 0.02;
    double accel_bias_tau = 3600.0;
    double scale_std = 0.001;
    double scale_tau = 3600.0;
    double gnss_horiz_std = 3.0;
    double gnss_vert_std = 5.0;
    bool gps_exact = true;
    double gnss_vel_std = 0.3;
    double init_speed_gate = 1.0;
    bool comp_kinematic = true;
    double accel_gate = 0.1;
    Filter accel_filter;
    Filter gyro_filter;
    MonoConfig mono;
    bool operator==(const FusionConfig&) const = default;
};

// ---- Windows and curves ----

// The settings that a live curve (`PlotCurve`) and its record share, with their defaults, which
// are also those of a new curve. Each adds its channel (an index at run time, a name on disk) and
// its colour.
struct CurveSettings {
    Filter filter;
    CurveYMode y_mode;
    bool hidden = false;
    double shift_x = 0.0;
    std::vector<RefLine> ref_lines;
    std::uint64_t area = 0;             // index into the window's area_heights; clamp where used
    float man_top = 0.0f;
    float man_bottom = 1.0f;
    std::optional<std::uint64_t> best_fit;  // polynomial degree; clamp where used
    std::uint64_t x_axis = 0;           // index into the window's xy_x_curves; clamp where used
    bool operator==(const CurveSettings&) const = default;
};

// A curve as a document holds it. The written order of the fields is the JSON writer's
// (settings_json_curves.cpp), not this declaration's.
struct CurveConfig : CurveSettings {
    std::string channel;
    std::array<std::uint8_t, 4> color{0, 0, 0, 255};  // red, green, blue, alpha
    bool operator==(const CurveConfig&) const = default;
};

// Placement as fractions of the central area: left, top, width, height.
using RectConfig = std::array<float, 4>;

// The settings that a live window (`PlotWindow`) and its record share, with their defaults, which
// are also those of a new window.
struct WindowSettings {
    WindowKind kind = WindowKind::Time;
    CursorMode cursor_mode = CursorMode::Vertical;
    ValueMode value_mode = ValueMode::Right;
    double step_ms = 10.0;
    bool snap_auto = false;
    bool show_minmax = false;
    bool fx3d = false;
    float fx3d_yaw = 0.55f;
    float fx3d_pitch = 0.35f;
    float fx3d_zoom = 1.0f;
    XyMode xy_mode = XyMode::Graph;
    bool xy_points = false;
    XyMarker xy_marker = XyMarker::Circle;
    float xy_point_radius = 2.0f;
    bool xy_point_filled = true;
    double table_hz = 1.0;
    std::uint64_t hist_bins = 40;    // clamp where used
    bool hist_percent = true;
    bool hist_overlay = false;
    bool hist_follow = true;
    std::uint64_t psd_nfft = 1024;   // clamp where used
    bool psd_db = true;
    PsdWindow psd_window = PsdWindow::Hann;
    bool psd_follow = true;
    std::uint64_t rain_nfft = 256;   // clamp where used
    float rain_db = 80.0f;
    bool rain_follow = true;
    bool gg_follow = true;
    double gg_max = 0.0;
    TrendStat trend_stat = TrendStat::Max;
    bool bars_follow = true;
    float xyz_yaw = 0.7f;
    float xyz_pitch = 0.42f;
    float xyz_zoom = 1.0f;
    bool xyz_persp = false;
    bool xyz_connect = false;
    bool xyz_follow = true;
    bool operator==(const WindowSettings&) const = default;
};

// A window as a document holds it: its settings, and its curves by channel name. The written order
// of the fields is the JSON writer's (settings_json_curves.cpp), not this declaration's.
struct WindowConfig : WindowSettings {
    std::string title;
    YLayout y_layout;
    std::vector<CurveConfig> curves;
    std::optional<RectConfig> rect;
    std::vector<float> area_heights;  // empty: one area
    std::vector<CurveConfig> xy_x_curves;
    bool operator==(const WindowConfig&) const = default;
};

struct TabConfig {
    std::string name;
    std::vector<WindowConfig> windows;
    bool map_open = false;
    std::optional<RectConfig> map_rect;
    std::optional<std::string> map_lat;
    std::optional<std::string> map_lng;
    bool operator==(const TabConfig&) const = default;
};

// ---- Documents ----

struct LayoutConfig {
    std::vector<TabConfig> tabs;
    std::uint64_t active_tab = 0;  // clamp to the panel count where used
    LayoutMode mode = LayoutMode::Floating;
    Lang lang = Lang::Fr;
    Theme theme = Theme::Dark;
    std::optional<FusionConfig> fusion;
    std::vector<ChannelCalConfig> channel_cals;
    std::vector<ChannelFilterConfig> channel_filters;
    std::vector<VirtualChannelConfig> virtual_channels;
    std::string maptiler_key;  // read when present; the writers always write ""
    LapConfig laps;
    bool channel_sort_az = false;
    bool touch_mode = false;
    float touch_zoom = 1.4f;  // clamp to 1.0..2.5 where used
    std::vector<AliasConfig> aliases;
    std::vector<GlossaryEntry> glossary;
    std::vector<WindowConfig> windows;  // single-panel form, used only when `tabs` is empty
    bool map_open = false;
    bool operator==(const LayoutConfig&) const = default;
};

// The channel panel's width in points: as first shown, and the bounds a kept width must lie in.
inline constexpr float kChannelPanelWidth = 200.0f;
inline constexpr float kChannelPanelMinWidth = 96.0f;
inline constexpr float kChannelPanelMaxWidth = 4096.0f;

struct Prefs {
    Prefs() = default;
    Prefs(Theme t, Lang l, std::optional<float> width = std::nullopt) : theme(t), lang(l), channel_panel_width(width) {}
    Theme theme = Theme::Dark;
    Lang lang = Lang::Fr;
    // The width the user dragged the channel panel to; none for the first width. A stored value
    // that is not a number within the bounds above reads as none.
    std::optional<float> channel_panel_width;
    bool operator==(const Prefs&) const = default;
};

}  // namespace lum
