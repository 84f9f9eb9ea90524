/*
 * Encodes small vector tiles, images and height pixels as the bytes a web service would send. Tile
 * geometry is first turned into command numbers by mvt_polygon or mvt_line, then placed in a
 * feature that mvt_tile serialises. The image functions take tightly packed RGBA rows, 4 bytes per
 * pixel, and `rgba` must hold w × h × 4 bytes.
 */
#include "support/scene_fixtures.h"

#include <cmath>

#include <png.h>
#include <protozero/pbf_writer.hpp>
#include <webp/encode.h>

namespace lum::test {

// Each nested message is built in its own string, because its length has to precede it in the
// outer one. Tags are written unchecked, so they may point outside the keys and values.
std::string mvt_tile(const std::vector<MvtLayerSpec>& layers) {
    std::string out;
    protozero::pbf_writer tile(out);
    for (const MvtLayerSpec& l : layers) {
        std::string buf;
        protozero::pbf_writer layer(buf);
        layer.add_uint32(15, 2);
        layer.add_string(1, l.name);
        for (const MvtFeatureSpec& f : l.features) {
            std::string fb;
            protozero::pbf_writer feature(fb);
            if (!f.tags.empty()) feature.add_packed_uint32(2, f.tags.begin(), f.tags.end());
            feature.add_enum(3, static_cast<std::int32_t>(f.type));
            if (!f.geometry.empty()) feature.add_packed_uint32(4, f.geometry.begin(), f.geometry.end());
            layer.add_message(2, fb);
        }
        for (const std::string& k : l.keys) layer.add_string(3, k);
        for (const std::string& v : l.string_values) {
            std::string vb;
            protozero::pbf_writer value(vb);
            value.add_string(1, v);
            layer.add_message(4, vb);
        }
        if (l.write_extent) layer.add_uint32(5, l.extent);
        tile.add_message(3, buf);
    }
    return out;
}

// Folds the sign into the lowest bit so that small negative numbers stay short as varints: 3
// becomes 6 and -3 becomes 5.
std::uint32_t zigzag32(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

namespace {
// A command number is the repeat count shifted by 3 plus the command id. The closed ring (2,2),
// (2,10), (10,10) gives 9 4 4, 18 0 16 16 0, 15. The closing command supplies the last edge, so
// the first point is not repeated. Deltas start from (0,0), so the results of two calls cannot
// simply be joined into one feature.
std::vector<std::uint32_t> path(const std::vector<std::array<std::int32_t, 2>>& pts, bool close) {
    std::vector<std::uint32_t> g;
    std::int32_t cx = 0, cy = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i == 0) g.push_back((1u << 3) | 1u);
        if (i == 1) g.push_back((static_cast<std::uint32_t>(pts.size() - 1) << 3) | 2u);
        g.push_back(zigzag32(pts[i][0] - cx));
        g.push_back(zigzag32(pts[i][1] - cy));
        cx = pts[i][0];
        cy = pts[i][1];
    }
    if (close) g.push_back((1u << 3) | 7u);
    return g;
}
}  // namespace

std::vector<std::uint32_t> mvt_polygon(const std::vector<std::array<std::int32_t, 2>>& points) { return path(points, true); }
std::vector<std::uint32_t> mvt_line(const std::vector<std::array<std::int32_t, 2>>& points) { return path(points, false); }

std::string png_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer this call only reports the size needed; the second one writes and sets the
    // size actually used.
    png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::string webp_lossless_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    std::uint8_t* enc = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h),
                                                 static_cast<int>(w * 4), &enc);
    std::string out(reinterpret_cast<const char*>(enc), n);
    // The encoder allocated this buffer, so it is released with the library's own function once
    // copied.
    WebPFree(enc);
    return out;
}

std::string solid_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4)
        for (int k = 0; k < 4; ++k) px[i + k] = c[k];
    return png_bytes(w, h, px);
}

// Height 0 gives 100000, or 0x0186A0, so the pixel is 1, 134, 160. Rounding absorbs binary error
// in tenths of a metre. Three bytes cover -10000 m to 1667721.5 m.
std::array<std::uint8_t, 3> terrain_rgb(double height_m) {
    const auto v = static_cast<std::uint32_t>(std::lround((height_m + 10000.0) * 10.0));
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace lum::test
