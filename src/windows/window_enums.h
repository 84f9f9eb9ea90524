#pragma once
// Small value types carried by curve and instrument windows. Codes follow declaration order and
// are the persisted order; the variant names are the names written to layout files.

#include <cstddef>
#include <cstdint>

namespace lum {

// Four bytes red, green, blue, alpha; colour channels premultiplied by alpha.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
    // As the toolkit's little-endian word 0xAABBGGRR.
    std::uint32_t packed() const {
        return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) | (std::uint32_t(a) << 24);
    }
};

enum class WindowKind : std::uint8_t {
    Time, Xy, Table, Histogram, Psd, Rainfall, Xyz, Gg, Bars, Gauge, Value, LapReport, Trend
};
inline constexpr int kWindowKindCount = 13;

enum class CursorMode : std::uint8_t { Vertical, Horizontal, Intersection, MultipleCross, SingleCross };
enum class ValueMode : std::uint8_t { Right, Left, Follow };
enum class XyMode : std::uint8_t { Graph, Smooth, Percent };
enum class XyMarker : std::uint8_t { Circle, Diamond, Square, Cross, Plus, Asterisk };
enum class TrendStat : std::uint8_t { Max, Min, Avg, Range };
enum class PsdWindow : std::uint8_t { Hann, Hamming, Rect };

enum class YLayoutKind : std::uint8_t { SharedAuto, SharedAutoVisible, SharedFixed, Overlay, Lanes, Manual };

// The Y-axis arrangement of a time window; `min`/`max` matter only for SharedFixed.
struct YLayout {
    YLayoutKind kind = YLayoutKind::SharedAuto;
    double min = 0.0;
    double max = 1.0;

    static YLayout shared_auto() { return {YLayoutKind::SharedAuto, 0.0, 1.0}; }
    static YLayout shared_auto_visible() { return {YLayoutKind::SharedAutoVisible, 0.0, 1.0}; }
    static YLayout shared_fixed(double lo, double hi) { return {YLayoutKind::SharedFixed, lo, hi}; }
    static YLayout overlay() { return {YLayoutKind::Overlay, 0.0, 1.0}; }
    static YLayout lanes() { return {YLayoutKind::Lanes, 0.0, 1.0}; }
    static YLayout manual() { return {YLayoutKind::Manual, 0.0, 1.0}; }
    bool operator==(const YLayout& o) const {
        return kind == o.kind && (kind != YLayoutKind::SharedFixed || (min == o.min && max == o.max));
    }
};

enum class CurveYModeKind : std::uint8_t { AutoFull, AutoVisible, Fixed };

// The Y range rule of one curve; `min`/`max` matter only for Fixed.
struct CurveYMode {
    CurveYModeKind kind = CurveYModeKind::AutoFull;
    double min = 0.0;
    double max = 1.0;

    static CurveYMode auto_full() { return {CurveYModeKind::AutoFull, 0.0, 1.0}; }
    static CurveYMode auto_visible() { return {CurveYModeKind::AutoVisible, 0.0, 1.0}; }
    static CurveYMode fixed(double lo, double hi) { return {CurveYModeKind::Fixed, lo, hi}; }
    bool operator==(const CurveYMode& o) const {
        return kind == o.kind && (kind != CurveYModeKind::Fixed || (min == o.min && max == o.max));
    }
};

enum class RefLineKind : std::uint8_t { Min, Max, Avg, Custom };

// A reference line of one curve; `value` matters only for Custom.
struct RefLine {
    RefLineKind kind = RefLineKind::Min;
    double value = 0.0;
    bool operator==(const RefLine& o) const { return kind == o.kind && (kind != RefLineKind::Custom || value == o.value); }
};

// One lap of the recording: number counted from 1, start and end in seconds.
struct Lap {
    std::size_t number = 1;
    double start = 0.0;
    double end = 0.0;
    bool operator==(const Lap&) const = default;
};

}  // namespace lum
