#pragma once
// The CPU raster the vector ground is drawn into, and its two primitives: an even-odd fill
// sampled once per row through the pixel centres, and a thick polyline made of one quadrilateral
// per segment (octagonal joins when wide). No anti-aliasing, no blending; alpha is never written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lum {

struct GroundRaster {
    std::vector<std::uint8_t> bytes;  // RGBA, rows from the top
    std::size_t width = 0, height = 0;
};

using RasterPoint = std::array<float, 2>;
using RasterRing = std::vector<RasterPoint>;
using Rgb = std::array<std::uint8_t, 3>;

// The crossings list one call (or a caller drawing many shapes) reuses row after row.
struct RasterScratch {
    std::vector<float> crossings;
};

// Rings are closed implicitly; a ring of fewer than 3 points draws nothing.
void fill_polygon(GroundRaster& raster, std::span<const RasterRing> rings, Rgb colour);
void fill_polygon(GroundRaster& raster, std::span<const RasterRing> rings, Rgb colour, RasterScratch& scratch);
void fill_ring(GroundRaster& raster, std::span<const RasterPoint> ring, Rgb colour, RasterScratch& scratch);

void stroke_polyline(GroundRaster& raster, std::span<const RasterPoint> points, float width, Rgb colour);
void stroke_polyline(GroundRaster& raster, std::span<const RasterPoint> points, float width, Rgb colour,
                     RasterScratch& scratch);

}  // namespace lum
