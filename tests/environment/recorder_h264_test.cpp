#include "environment/recorder_h264.h"

#include <gtest/gtest.h>

#include <vector>

namespace lum {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// A picture of 2 × 2 pixels, converted: four luma samples and one chroma pair.
I420Picture convert_block(Rgb a, Rgb b, Rgb c, Rgb d) {
    std::vector<std::uint8_t> rgb = {a.r, a.g, a.b, b.r, b.g, b.b, c.r, c.g, c.b, d.r, d.g, d.b};
    I420Picture out;
    rgb_to_i420(rgb, 2, 2, out);
    return out;
}

TEST(RgbToI420, PrimaryColoursFollowTheLimitedRangeFormulas) {
    // Hand-computed from Y = 16 + (66R + 129G + 25B)/256, U = 128 + (−38R − 74G + 112B)/256,
    // V = 128 + (112R − 94G − 18B)/256, truncated (rounding would give 82, 145, 41, 240 …).
    struct Case {
        const char* name;
        Rgb colour;
        int y, u, v;
    };
    const Case cases[] = {
        {"red", {255, 0, 0}, 81, 90, 239},   {"green", {0, 255, 0}, 144, 54, 34},
        {"blue", {0, 0, 255}, 40, 239, 110}, {"white", {255, 255, 255}, 235, 128, 128},
        {"black", {0, 0, 0}, 16, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I420Picture p = convert_block(c.colour, c.colour, c.colour, c.colour);
        EXPECT_EQ(p.y, std::vector<std::uint8_t>(4, std::uint8_t(c.y)));
        ASSERT_EQ(p.u.size(), 1u);
        EXPECT_EQ(p.u[0], c.u);
        EXPECT_EQ(p.v[0], c.v);
    }
}

TEST(RgbToI420, ChromaIsTakenFromTheMeanOfTheBlock) {
    // Two red and two black pixels: mean R = 127.5, so U = 109.07 → 109 and V = 183.78 → 183;
    // the top-left pixel alone would give 90 and 239, a rounded mean 184.
    I420Picture p = convert_block({255, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 0, 0});
    EXPECT_EQ(p.y, (std::vector<std::uint8_t>{81, 16, 16, 81}));
    EXPECT_EQ(p.u[0], 109);
    EXPECT_EQ(p.v[0], 183);
}

TEST(RgbToI420, PlanesOfALargerPictureAreLaidOutRowByRow) {
    // 4 × 2: left block white, right block blue.
    std::vector<std::uint8_t> rgb;
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x) {
            const bool left = x < 2;
            rgb.insert(rgb.end(), {std::uint8_t(left ? 255 : 0), std::uint8_t(left ? 255 : 0), 255});
        }
    I420Picture p;
    rgb_to_i420(rgb, 4, 2, p);
    EXPECT_EQ(p.y, (std::vector<std::uint8_t>{235, 235, 40, 40, 235, 235, 40, 40}));
    EXPECT_EQ(p.u, (std::vector<std::uint8_t>{128, 239}));
    EXPECT_EQ(p.v, (std::vector<std::uint8_t>{128, 110}));
}

TEST(RgbToI420, OddEdgesUseOnlyThePixelsThatExist) {
    // 3 × 3 in a buffer of exactly 27 bytes: a read past a row or past the end trips the
    // address sanitizer. The last column and row are white, the rest black.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t v = (x == 2 || y == 2) ? 255 : 0;
            rgb.insert(rgb.end(), {v, v, v});
        }
    I420Picture p;
    rgb_to_i420(rgb, 3, 3, p);
    ASSERT_EQ(p.u.size(), 4u);
    ASSERT_EQ(p.v.size(), 4u);
    EXPECT_EQ(p.u, std::vector<std::uint8_t>(4, 128));  // grey everywhere: no colour from outside
    EXPECT_EQ(p.y[8], 235);
    EXPECT_EQ(p.y[0], 16);
}

TEST(SplitNalUnits, FindsUnitsBetweenStartCodes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
        std::vector<std::vector<std::uint8_t>> units;
        std::vector<int> types;
    };
    const Case cases[] = {
        {"four-byte codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}, {7, 8}},
        {"three-byte codes", {0, 0, 1, 0x65, 9, 0, 0, 1, 0x41, 8}, {{0x65, 9}, {0x41, 8}}, {5, 1}},
        // At 00 00 00 01 the 4-byte code wins: its first zero does not end up in the unit before.
        {"mixed codes", {0, 0, 0, 1, 0x67, 5, 0, 0, 1, 0x68, 6, 0, 0, 0, 1, 0x65, 7}, {{0x67, 5}, {0x68, 6}, {0x65, 7}}, {7, 8, 5}},
        {"leading garbage is ignored", {0xAA, 0xBB, 0, 5, 0, 0, 1, 0x06, 1}, {{0x06, 1}}, {6}},
        {"no start code", {1, 2, 3, 0, 0}, {}, {}},
        {"empty unit between codes", {0, 0, 1, 0, 0, 1, 0x61, 4}, {{0x61, 4}}, {1}},
        {"type is the low five bits", {0, 0, 0, 1, 0xE5, 0}, {{0xE5, 0}}, {5}},
        {"empty stream", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NalUnit> got = split_nal_units(c.stream);
        ASSERT_EQ(got.size(), c.units.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::vector<std::uint8_t>(got[i].bytes.begin(), got[i].bytes.end()), c.units[i]);
            EXPECT_EQ(got[i].type, c.types[i]);
        }
    }
}

TEST(H264Encoder, FirstPictureCarriesParameterSetsAndAnIdrSlice) {
    auto enc = H264Encoder::create(64, 48, 30);
    ASSERT_TRUE(enc.ok()) << enc.error();
    std::vector<std::uint8_t> rgb(64 * 48 * 3, 90);
    I420Picture pic;
    rgb_to_i420(rgb, 64, 48, pic);
    auto first = (*enc)->encode(pic, 0);
    ASSERT_TRUE(first.ok()) << first.error();
    std::vector<int> types;
    for (const NalUnit& u : split_nal_units(*first)) types.push_back(u.type);
    EXPECT_EQ(types, (std::vector<int>{7, 8, 5}));
    // Without frame skipping every later picture gives a slice too, even at this bit rate.
    for (int k = 1; k < 30; ++k) {
        auto next = (*enc)->encode(pic, static_cast<std::uint64_t>(k));
        ASSERT_TRUE(next.ok());
        EXPECT_FALSE(split_nal_units(*next).empty()) << "picture " << k;
    }
}

}  // namespace
}  // namespace lum
