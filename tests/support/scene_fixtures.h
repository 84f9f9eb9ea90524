#pragma once
// Fixtures for the 3D scene's web services: vector tiles written with protozero's writer, PNG and
// WebP (lossless) images, and Terrain-RGB pixels for a height.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lum::test {

// One feature of a vector-tile layer: type, tags (packed as given) and geometry command numbers.
struct MvtFeatureSpec {
    std::uint32_t type = 3;
    std::vector<std::uint32_t> tags;
    std::vector<std::uint32_t> geometry;
};
struct MvtLayerSpec {
    std::string name;
    std::vector<std::string> keys;
    std::vector<std::string> string_values;
    std::vector<MvtFeatureSpec> features;
    std::uint32_t extent = 4096;  // written unless `write_extent` is false
    bool write_extent = true;
};
std::string mvt_tile(const std::vector<MvtLayerSpec>& layers);

// Geometry commands: MoveTo/LineTo with absolute points turned into zigzag deltas from `cursor`.
std::uint32_t zigzag32(std::int32_t v);
std::vector<std::uint32_t> mvt_polygon(const std::vector<std::array<std::int32_t, 2>>& points);
std::vector<std::uint32_t> mvt_line(const std::vector<std::array<std::int32_t, 2>>& points);

std::string png_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
std::string webp_lossless_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
std::string solid_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba);

// The Terrain-RGB colour of a height in metres (a multiple of 0.1 m).
std::array<std::uint8_t, 3> terrain_rgb(double height_m);

}  // namespace lum::test
