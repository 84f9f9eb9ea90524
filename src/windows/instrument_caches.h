#pragma once
// Per-window result caches of the instrument windows. Each instrument fills in its own record;
// the window record only holds them so that they live as long as the window.

#include <array>
#include <cstdint>
#include <vector>

namespace lum {

struct HistogramCurveState {
    std::vector<double> bins;
};

struct PsdCurveState {
    std::vector<double> freqs;
    std::vector<double> power;
};

struct RainfallCurveState {
    std::vector<float> image;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

// XYZ points with their colour values, the inputs they were built from and the value ranges.
struct XyzCache {
    std::vector<std::array<float, 3>> points;
    std::vector<double> colour_values;
    std::uint64_t key = 0;
    std::array<double, 2> x_range{0.0, 1.0};
    std::array<double, 2> y_range{0.0, 1.0};
    std::array<double, 2> z_range{0.0, 1.0};
};

// Decimated G-G points with the key of their inputs.
struct GgCache {
    std::vector<std::array<float, 2>> points;
    std::uint64_t key = 0;
};

// Per-lap statistics of the lap report and trend windows with the key of their inputs.
struct LapStatsCache {
    std::vector<std::vector<double>> rows;
    std::uint64_t key = 0;
};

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
};

}  // namespace lum
