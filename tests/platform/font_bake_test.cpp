// The atlas the program carries draws exactly what rasterising the glyphs at start drew.
#include "platform/font_bake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/fonts.h"

namespace lum::ui {
namespace {

// The atlas owns the pixels, one byte per texel, so they are copied out as width times height
// bytes. Asking for them builds an atlas that has not been built yet.
std::vector<unsigned char> texture(ImFontAtlas& a) {
    unsigned char* p = nullptr;
    int w = 0, h = 0;
    a.GetTexDataAsAlpha8(&p, &w, &h);
    return std::vector<unsigned char>(p, p + std::size_t(w) * std::size_t(h));
}

// Compares the raw bytes, so the packed flag bits count too, and floats must match bit for bit,
// not just in value.
bool same_glyph(const ImFontGlyph& a, const ImFontGlyph& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every texel, glyph, lookup and metric the toolkit draws text with.
void expect_same_atlas(ImFontAtlas& want, ImFontAtlas& got) {
    ASSERT_EQ(got.TexWidth, want.TexWidth);
    ASSERT_EQ(got.TexHeight, want.TexHeight);
    // Compared inside EXPECT_TRUE so that a difference does not print the two textures.
    EXPECT_TRUE(texture(got) == texture(want));
    EXPECT_EQ(got.TexUvWhitePixel.x, want.TexUvWhitePixel.x);
    EXPECT_EQ(got.TexUvWhitePixel.y, want.TexUvWhitePixel.y);
    EXPECT_EQ(std::memcmp(got.TexUvLines, want.TexUvLines, sizeof want.TexUvLines), 0);
    // The counts are asserted before each loop because both sides are indexed up to the expected
    // size.
    ASSERT_EQ(got.CustomRects.Size, want.CustomRects.Size);
    for (int i = 0; i < want.CustomRects.Size; ++i) {
        EXPECT_EQ(got.CustomRects[i].X, want.CustomRects[i].X) << "rect " << i;
        EXPECT_EQ(got.CustomRects[i].Y, want.CustomRects[i].Y) << "rect " << i;
    }
    ASSERT_EQ(got.Fonts.Size, want.Fonts.Size);
    for (int i = 0; i < want.Fonts.Size; ++i) {
        const ImFont& w = *want.Fonts[i];
        const ImFont& g = *got.Fonts[i];
        SCOPED_TRACE("font " + std::to_string(i));
        EXPECT_EQ(g.FontSize, w.FontSize);
        EXPECT_EQ(g.Ascent, w.Ascent);
        EXPECT_EQ(g.Descent, w.Descent);
        EXPECT_EQ(g.ConfigDataCount, w.ConfigDataCount);
        EXPECT_EQ(g.FallbackChar, w.FallbackChar);
        EXPECT_EQ(g.EllipsisChar, w.EllipsisChar);
        EXPECT_EQ(g.FallbackAdvanceX, w.FallbackAdvanceX);
        ASSERT_EQ(g.Glyphs.Size, w.Glyphs.Size);
        // Differing glyphs are counted, so a font that is wrong throughout gives one failure with
        // a number instead of one for each glyph.
        int differing = 0;
        for (int k = 0; k < w.Glyphs.Size; ++k) differing += same_glyph(g.Glyphs[k], w.Glyphs[k]) ? 0 : 1;
        EXPECT_EQ(differing, 0);
        // The sizes are compared first, so memcmp runs only when both tables have the length it
        // reads.
        EXPECT_TRUE(g.IndexLookup.Size == w.IndexLookup.Size &&
                    std::memcmp(g.IndexLookup.Data, w.IndexLookup.Data, sizeof(ImWchar) * std::size_t(w.IndexLookup.Size)) == 0);
        EXPECT_TRUE(g.IndexAdvanceX.Size == w.IndexAdvanceX.Size &&
                    std::memcmp(g.IndexAdvanceX.Data, w.IndexAdvanceX.Data, sizeof(float) * std::size_t(w.IndexAdvanceX.Size)) == 0);
    }
}

// Each runs in a fresh process: building an atlas points the program's fonts (fonts.h) at it, and
// these atlases do not outlive the test.
template <class Body>
void in_own_process(Body body) {
    // In the threadsafe style the test program is started again for the check and runs this test
    // up to here. Failures recorded in that process reach the parent only through its exit status,
    // 1 for a failure and 0 otherwise. The previous style is put back afterwards for later tests.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(BakedFontAtlas, TheProgramsOwnIsTheRasterisedAtlas) {
    // An unusable atlas makes build_fonts rasterise, so with an empty one the comparison below
    // would set rasterised glyphs against rasterised glyphs and prove nothing.
    ASSERT_FALSE(baked_font_atlas().empty()) << "this test program carries the program's baked atlas";
    in_own_process([] {
        ImFontAtlas rasterised, baked;
        // The empty span carries no baked atlas and forces rasterising; the call without it uses
        // the program's own.
        build_fonts(rasterised, {});
        build_fonts(baked);
        expect_same_atlas(rasterised, baked);
        // A baked atlas of its own bakes to the same bytes.
        EXPECT_TRUE(bake_font_atlas(baked) == bake_font_atlas(rasterised));
    });
}

TEST(BakedFontAtlas, OneBakedForOtherFontsOrDamagedIsNotUsed) {
    in_own_process([] {
        // A well-formed bake, but of the toolkit's default font alone, so it can be refused only
        // for not matching the program's fonts.
        ImFontAtlas other;
        other.AddFontDefault();
        other.Build();
        const std::vector<std::uint8_t> of_other = bake_font_atlas(other);
        std::vector<std::uint8_t> damaged(baked_font_atlas().begin(), baked_font_atlas().end());
        // More than 100 bytes puts the changed middle byte at index 50 or later. The 40-byte piece
        // below therefore ends before it and is wrong only by its length.
        ASSERT_GT(damaged.size(), 100u);
        // Flips four bits of one byte and leaves the length as it was.
        damaged[damaged.size() / 2] ^= 0x5a;
        const std::vector<std::uint8_t> cut(damaged.begin(), damaged.begin() + 40);
        ImFontAtlas rasterised;
        build_fonts(rasterised, {});
        for (const std::span<const std::uint8_t> bad : {std::span<const std::uint8_t>(of_other),
                                                        std::span<const std::uint8_t>(damaged),
                                                        std::span<const std::uint8_t>(cut)}) {
            // A new atlas for each bad input, so nothing built from the one before can hide a
            // failed fallback.
            ImFontAtlas a;
            build_fonts(a, bad);  // falls back to rasterising
            expect_same_atlas(rasterised, a);
        }
    });
}

}  // namespace
}  // namespace lum::ui
