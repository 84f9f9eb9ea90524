#pragma once
// Per-window result caches of the instrument windows. Each instrument fills in its own record;
// the window record only holds them so that they live as long as the window. What a cache holds
// counts in the session's derived budget (base/derived_budget.h): its bytes are taken before it is
// built, and a cache that does not fit is left unbuilt, its curve drawn empty.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/derived_budget.h"
#include "persistence/settings_types.h"  // PsdWindow
#include "platform/textures.h"

namespace lum {

// One curve's distribution with the inputs it was computed from. A new entry never matches a
// real curve (channel all bits set), so the first frame computes it.
struct HistogramCurveState {
    std::vector<float> fractions;  // share of the period's finite samples per bin
    std::size_t channel_index = SIZE_MAX;
    unsigned bin_count = 0;
    double period_start = 0.0;  // key, compared bit for bit; -inf / +inf for the whole series
    double period_end = 0.0;
    std::size_t sample_count = 0;  // displayed values of the whole curve
    std::uint64_t stamp = 0;       // the curve's preparation: a filter or calibration change recomputes
    double lo = 0.0;
    double hi = 1.0;
    double duration = 0.0;  // first to last sample time of the period
    DerivedShare share;
};

// One PSD curve's last Welch result with the inputs it was computed from (windows/psd.h).
struct PsdCurveState {
    std::vector<double> frequencies;  // Hz; empty when none or when the estimate failed
    std::vector<double> densities;    // unit² / Hz, one per frequency
    std::optional<double> analysed_until;  // the last grid time when the grid cap cut the slice
    // key
    std::size_t channel_index = std::numeric_limits<std::size_t>::max();
    std::uint64_t fft_length = 0;
    double period_start = 0.0;  // −∞ / +∞: the whole series
    double period_end = 0.0;
    PsdWindow window_function = PsdWindow::Hann;
    std::size_t sample_count = 0;
    std::uint64_t stamp = 0;  // the curve's preparation, so a filter or calibration change recomputes
    bool refused = false;     // no room in the derived budget: no result, and no word of a short series
    DerivedShare share;
};

// One rainfall lane's image with the inputs it was built from (windows/rainfall.h). Without
// `built` the entry is empty (never built, or the spectrogram failed) and its key is not read.
// The texture goes with the entry: emptying, dropping or clearing entries releases it (a copy of
// the window record shares it, so the last one holding it releases it).
struct RainfallCurveState {
    bool built = false;
    // key
    std::size_t channel_index = 0;
    std::uint64_t fft_length = 0;
    float dynamic_range = 0.0f;  // compared bit for bit
    std::size_t sample_count = 0;
    std::uint64_t stamp = 0;  // the curve's preparation
    // result
    double sample_rate = 0.0;
    double first_column_time = 0.0;
    double last_column_time = 0.0;
    std::optional<double> analysed_until;  // the last grid time when the grid cap cut the channel
    std::size_t width = 0, height = 0;     // columns, bins
    std::vector<float> levels;             // dB of every pixel, row 0 the highest bin: what a recolour reads
    float top = 0.0f;                      // the peak level, dB
    std::vector<std::uint8_t> pixels;      // straight RGBA waiting to be uploaded; emptied once it is
    bool recolour_texture = false;         // the texture is to take the levels' colours in place, row strip by row strip
    std::shared_ptr<platform::Texture> texture;  // the uploaded image, replaced in place by a rebuild or recolour
    bool refused = false;  // no room in the derived budget: an empty lane, not a short series
    DerivedShare share;    // the levels and the image, waiting or uploaded
};

// What the XYZ cloud was computed from: channels, stamps of the curves' preparations, time base
// length and the period (bit patterns).
struct XyzKey {
    std::size_t x = 0, y = 0, z = SIZE_MAX;
    std::uint64_t x_stamp = 0, y_stamp = 0, z_stamp = 0;
    std::size_t base_length = 0;
    std::uint64_t t0_bits = 0, t1_bits = 0;
    bool operator==(const XyzKey&) const = default;
};

// The normalised XYZ cloud (each coordinate in [-0.5, 0.5]) in time order with its sample times.
struct XyzCache {
    std::vector<std::array<float, 3>> points;
    std::vector<double> times;
    XyzKey key;
    std::array<std::array<double, 2>, 3> ranges{};  // X, Y, Z (min, max)
    bool has_z = false;
    DerivedShare share;
};

// What the G-G cloud was computed from: channels, period bits and both curves' preparations.
struct GgKey {
    std::size_t x = 0, y = 0;
    std::uint64_t t0_bits = 0, t1_bits = 0;
    std::uint64_t x_stamp = 0, y_stamp = 0;
    std::size_t x_count = 0;
    bool operator==(const GgKey&) const = default;
};

// Decimated G-G points with the key of their inputs.
struct GgCache {
    std::vector<std::array<float, 2>> points;
    GgKey key;
    DerivedShare share;
};

// The statistics of one curve over one lap: finite samples only; NaN figures when `count` is 0.
struct LapStat {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    std::uint64_t count = 0;
};
// One list per curve of the window, one entry per lap (lap report and lap trend).
using LapStatsTable = std::vector<std::vector<LapStat>>;

// Occupancy counts over a cols × rows grid (the XY window's density modes).
struct XyDensity {
    std::size_t cols = 0, rows = 0;
    std::vector<std::uint32_t> counts;  // row-major, row 0 at the bottom
    std::uint64_t total = 0;            // counted pairs
    std::uint32_t max = 0;
    std::uint32_t at(std::size_t c, std::size_t r) const { return counts[r * cols + c]; }
};

// The density of the XY window's first pair with the preparations and ranges it was counted from.
struct XyDensityCache {
    std::uint64_t x_stamp = 0, y_stamp = 0;
    std::array<double, 4> ranges{};
    XyDensity density;
    DerivedShare share;  // counted, never refused: a grid of a few hundred cells
};

}  // namespace lum
