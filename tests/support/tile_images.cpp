/*
 * Encodes solid-colour pictures in memory: pixels fills a packed RGB buffer, and stb passes the
 * encoded bytes through append into the returned string.
 */
#include "support/tile_images.h"

#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace lum::test {

namespace {

// stb may deliver one image in several pieces, so each is added to the string behind context.
void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

std::vector<std::uint8_t> pixels(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
    return px;
}

}  // namespace

std::string png_image(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::string out;
    const auto px = pixels(w, h, r, g, b);
    // The last argument is the row stride in bytes: rows follow each other without padding.
    stbi_write_png_to_func(append, &out, w, h, 3, px.data(), w * 3);
    return out;
}

std::string jpeg_image(int w, int h) {
    std::string out;
    const auto px = pixels(w, h, 200, 120, 40);
    stbi_write_jpg_to_func(append, &out, w, h, 3, px.data(), 90);
    return out;
}

}  // namespace lum::test
