#pragma once
// Encoded images for the map tile tests: solid PNG and JPEG pictures of any size.

#include <cstdint>
#include <string>

namespace lum::test {

std::string png_image(int width, int height, std::uint8_t r = 40, std::uint8_t g = 160, std::uint8_t b = 90);
std::string jpeg_image(int width, int height);

}  // namespace lum::test
