#pragma once
// A series of far more points than pixels rasterised into an image instead of sent to the toolkit
// as millions of vertices: one pass over the pairs, each mapped to a pixel by one multiply-add
// per axis, joined to the previous pair by an anti-aliased line, or stamped with a marker at each
// pixel it lands on. Plain maths; the plot widget (plot.h) keeps the image as a texture.

#include <cstdint>
#include <span>
#include <vector>

#include "base/paint_markers.h"

namespace lum {

using PlotMarker = MarkerShape;

// How pairs are drawn: a line `line_width` wide through them in order, or markers.
struct RasterStyle {
    std::uint32_t color = 0xffffffffu;  // the toolkit's 0xAABBGGRR
    float line_width = 1.0f;
    bool markers = false;
    PlotMarker marker = PlotMarker::Circle;
    float marker_radius = 2.0f;
    bool marker_filled = true;
    bool operator==(const RasterStyle&) const = default;
};

// Pixel coordinates of a value: px = value × scale + offset, per axis (pixel centres at k + 0.5).
struct RasterMapping {
    double x_scale = 1.0, x_offset = 0.0;
    double y_scale = 1.0, y_offset = 0.0;
};

// Coverage (0 … 255) of a width × height image, row 0 at the top.
struct RasterCoverage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> alpha;
    std::uint8_t at(int x, int y) const { return alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// The pairs (x[i], y[i]) for i below the shorter length; a pair with a non-finite value is skipped,
// so the line joins its neighbours.
// Long line series are painted in up to `threads` pieces on the shared workers (0: one for each
// processor this process may use, at most 8), with the same image as one.
RasterCoverage raster_series(std::span<const double> x, std::span<const double> y, const RasterMapping& map,
                             int width, int height, const RasterStyle& style, unsigned threads = 0);

// The same image painted over several calls, a slice of pairs at a time, so that a long series can
// be prepared across frames. Each call is given the same series again (the job keeps no pointer
// into it); `finish` then stamps the markers and widens the lines.
class RasterJob {
public:
    RasterJob() = default;
    // `storage` may be the buffer of an earlier image: painting into memory already touched costs
    // no page faults, which a fresh image of several megabytes pays at once.
    RasterJob(const RasterMapping& map, int width, int height, const RasterStyle& style,
              std::vector<std::uint8_t> storage = {});
    // Paints the next `pairs` pairs (at least one); true once every pair is painted.
    bool advance(std::span<const double> x, std::span<const double> y, std::size_t pairs);
    std::size_t painted() const { return next_; }
    // The coverage once every pair is painted; the job is empty afterwards.
    RasterCoverage finish();

private:
    friend RasterCoverage raster_series(std::span<const double>, std::span<const double>, const RasterMapping&, int,
                                        int, const RasterStyle&, unsigned);
    RasterMapping map_;
    RasterStyle style_;
    RasterCoverage cov_;
    std::vector<std::uint8_t> hit_;  // markers: the pixels a centre landed on, with a margin of `half_`
    int half_ = 0;
    float radius_ = 0.5f;
    int full_ = 255;
    std::size_t next_ = 0;
};

// The coverage as RGBA in the style's colour (its alpha scaled by the coverage; every pixel keeps
// the colour's red, green and blue so that filtering blends no dark fringe).
std::vector<std::uint8_t> raster_rgba(const RasterCoverage& c, std::uint32_t color);
// The same for rows first_row … first_row + rows − 1 only (clamped to the image), written over
// `out`, whose memory is reused.
void raster_rgba_rows(const RasterCoverage& c, std::uint32_t color, int first_row, int rows,
                      std::vector<std::uint8_t>& out);

}  // namespace lum
