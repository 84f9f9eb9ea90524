/*
 * Feeds encoded images and broken data to the tile decoder and checks what it accepts: whole PNG
 * or JPEG images of 256 × 256, turned into four bytes per pixel. The header reader is checked
 * separately, since the size it reports allows a tile to be refused before decoding.
 */
#include <gtest/gtest.h>

#include "map/tile_image.h"
#include "support/tile_images.h"

namespace lum {
namespace {

Bytes bytes(const std::string& s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

TEST(TileImage, OnlyWholeTilesOfTheTwoFormatsDecode) {
    const std::string png = test::png_image(256, 256, 10, 20, 30);
    const std::string jpeg = test::jpeg_image(256, 256);
    struct Case {
        const char* what;
        std::string data;
        bool decodes;
    };
    // The cut PNGs still announce the right size: 24 bytes cover the signature, the chunk's length
    // and type, and the width and height. Their refusal must therefore come from the missing data.
    const Case cases[] = {
        {"PNG", png, true},
        {"JPEG", jpeg, true},
        {"PNG of 255 × 256", test::png_image(255, 256), false},
        {"JPEG of 512 × 512", test::jpeg_image(512, 512), false},
        {"truncated PNG", png.substr(0, png.size() / 2), false},
        {"header only", png.substr(0, 24), false},
        {"text", "<html>Not found</html>", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        const std::optional<TileImage> img = decode_tile(bytes(c.data));
        EXPECT_EQ(img.has_value(), c.decodes) << c.what;
        if (img) {
            EXPECT_EQ(img->rgba.size(), 256u * 256u * 4u) << c.what;
        }
    }
    const std::optional<TileImage> img = decode_tile(bytes(png));
    ASSERT_TRUE(img);
    // The first pixel's red is the 10 given to png_image, and its fourth byte is an opaque alpha.
    EXPECT_EQ(img->rgba[0], 10);
    EXPECT_EQ(img->rgba[3], 255);
}

TEST(TileImage, SizeComesFromTheHeader) {
    // A PNG header that announces 100 000 × 100 000 is refused before any pixel is decoded.
    std::string png = test::png_image(256, 256);
    // Bytes 16 to 19 of a PNG hold the width and 20 to 23 the height, high byte first; 0x000186A0
    // is 100 000.
    for (int i = 16; i < 24; ++i) png[std::size_t(i)] = 0;
    png[17] = 0x01, png[18] = 0x86, png[19] = 0xA0;
    png[21] = 0x01, png[22] = 0x86, png[23] = 0xA0;
    const auto head = tile_header(bytes(png));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->second.first, 100000u);
    EXPECT_FALSE(decode_tile(bytes(png)));
    const auto jpeg = tile_header(bytes(test::jpeg_image(300, 200)));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->first, TileFormat::Jpeg);
    EXPECT_EQ(jpeg->second, std::make_pair(300u, 200u));
}

}  // namespace
}  // namespace lum
