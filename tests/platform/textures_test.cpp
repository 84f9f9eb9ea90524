/*
 * Checks the texture handle against a counting backend that keeps the pixels it is given. A handle
 * makes its texture through the backend installed at that moment, keeps the same id through
 * replacements and row updates, and releases it once, however it is moved or reset. Sizes, rows
 * and byte counts that do not agree are refused and leave the backend as it was. The harness
 * installs the backend, so with no harness alive nothing is made.
 */
#include "platform/textures.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

#include "platform/gui_harness.h"
#include "platform/painter.h"

namespace lum::platform {
namespace {

// Four bytes a pixel, each one above the last and wrapping after 255, so bytes written to a wrong
// place show up in a comparison.
std::vector<std::uint8_t> pixels(int w, int h, std::uint8_t seed) {
    std::vector<std::uint8_t> p(std::size_t(w) * std::size_t(h) * 4u);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(seed + i);
    return p;
}

TEST(Textures, CreateReplaceAndReleaseReachTheBackend) {
    test::GuiHarness h;
    const CountingTextures& fake = h.textures();
    Texture t = Texture::create("xy_raster_3_0", 2, 3, pixels(2, 3, 7));
    ASSERT_TRUE(t);
    EXPECT_EQ(t.width(), 2);
    EXPECT_EQ(t.height(), 3);
    const CountingTextures::Entry* e = fake.find(t.id());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "xy_raster_3_0");
    EXPECT_EQ(e->rgba, pixels(2, 3, 7));

    // A new size keeps the id.
    const std::uint64_t id = t.id();
    ASSERT_TRUE(t.replace(4, 1, pixels(4, 1, 9)));
    EXPECT_EQ(t.id(), id);
    EXPECT_EQ(t.width(), 4);
    EXPECT_EQ(fake.find(id)->rgba, pixels(4, 1, 9));
    EXPECT_EQ(fake.find(id)->height, 1);

    // Moving hands the texture on; only the last owner releases it.
    Texture moved = std::move(t);
    EXPECT_FALSE(t);
    EXPECT_EQ(moved.id(), id);
    Texture other = Texture::create("b", 1, 1, pixels(1, 1, 0));
    other = std::move(moved);  // "b" is released by the assignment
    EXPECT_EQ(fake.live(), 1u);
    EXPECT_EQ(fake.find("b"), nullptr);
    {
        Texture scoped = Texture::create("c", 1, 1, pixels(1, 1, 0));
        EXPECT_EQ(fake.live(), 2u);
    }
    other.reset();
    other.reset();
    EXPECT_FALSE(other);
    // Three made (xy_raster_3_0, b and c) and three released: the second reset above adds none.
    EXPECT_EQ(fake.created(), 3);
    EXPECT_EQ(fake.replaced(), 1);
    EXPECT_EQ(fake.released(), 3);
    EXPECT_EQ(fake.live(), 0u);
    EXPECT_EQ(fake.stray_releases(), 0);
}

TEST(Textures, PixelsThatDoNotFitTheSizeMakeNothing) {
    test::GuiHarness h;
    struct Case {
        int w, h;
        std::size_t bytes;
    };
    // A 2 by 2 texture takes 16 bytes, so 15 and 17 are refused; the last case has the right byte
    // count and fails on its side alone.
    for (const Case c : {Case{0, 1, 0}, Case{1, -1, 4}, Case{2, 2, 15}, Case{2, 2, 17},
                         Case{kMaxTextureSide + 1, 1, std::size_t(kMaxTextureSide + 1) * 4u}}) {
        const std::vector<std::uint8_t> p(c.bytes, 1);
        EXPECT_FALSE(Texture::create("x", c.w, c.h, p)) << c.w << "x" << c.h << " " << c.bytes;
    }
    EXPECT_EQ(h.textures().created(), 0);

    Texture t = Texture::create("x", 1, 1, pixels(1, 1, 5));
    // Four bytes for a size that takes 16: the refusal must leave the old size and pixels.
    EXPECT_FALSE(t.replace(2, 2, pixels(1, 1, 0)));
    EXPECT_EQ(t.width(), 1);
    EXPECT_EQ(h.textures().find(t.id())->rgba, pixels(1, 1, 5));
    EXPECT_FALSE(Texture().replace(1, 1, pixels(1, 1, 0)));
}

TEST(Textures, RowUpdatesWriteOnlyTheirRowsInPlace) {
    test::GuiHarness h;
    const CountingTextures& fake = h.textures();
    Texture t = Texture::create("strips", 3, 4, pixels(3, 4, 0));
    const std::uint64_t id = t.id();
    // Rows 1 and 2 of 4, then the last row alone.
    ASSERT_TRUE(t.update_rows(1, 2, pixels(3, 2, 100)));
    ASSERT_TRUE(t.update_rows(3, 1, pixels(3, 1, 200)));
    std::vector<std::uint8_t> want = pixels(3, 4, 0);
    const std::vector<std::uint8_t> mid = pixels(3, 2, 100), last = pixels(3, 1, 200);
    // A row is 3 * 4 = 12 bytes, so row 1 starts at byte 12 and row 3 at 36.
    std::copy(mid.begin(), mid.end(), want.begin() + 12);
    std::copy(last.begin(), last.end(), want.begin() + 36);
    const CountingTextures::Entry* e = fake.find(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rgba, want);
    EXPECT_EQ(t.id(), id);
    EXPECT_EQ(e->width, 3);
    EXPECT_EQ(e->height, 4);
    EXPECT_EQ(fake.row_updates(), 2);
    EXPECT_EQ(fake.rows_updated(), 3);
    EXPECT_EQ(fake.replaced(), 0);

    // Rows outside the texture, pixels that are not exactly those rows, or no texture: nothing moves.
    struct Bad {
        int first, rows;
        std::size_t bytes;
    };
    // Among them: two rows from row 3, the last one; 11 or 24 bytes for one row of 12; and a count
    // for which first + rows overflows an int, so a plain int sum cannot serve as the range check.
    for (const Bad b : {Bad{-1, 1, 12}, Bad{0, 0, 0}, Bad{3, 2, 24}, Bad{4, 1, 12}, Bad{0, 1, 11}, Bad{0, 1, 24},
                        Bad{2, 2147483647, 24}}) {
        const std::vector<std::uint8_t> p(b.bytes, 9);
        EXPECT_FALSE(t.update_rows(b.first, b.rows, p)) << b.first << " " << b.rows << " " << b.bytes;
    }
    EXPECT_FALSE(Texture().update_rows(0, 1, pixels(1, 1, 0)));
    EXPECT_EQ(fake.find(id)->rgba, want);
    EXPECT_EQ(fake.row_updates(), 2);
}

TEST(Textures, WithoutBackendTexturesAreEmptyAndOutliveTheirBackendSafely) {
    // Holds as long as no GuiHarness is alive.
    EXPECT_EQ(texture_backend(), nullptr);
    EXPECT_FALSE(Texture::create("x", 1, 1, pixels(1, 1, 0)));

    Texture kept;
    {
        test::GuiHarness h;
        // Made inside the harness's scope but owned outside it, so the handle outlives the
        // harness.
        kept = Texture::create("x", 1, 1, pixels(1, 1, 0));
        ASSERT_TRUE(kept);
    }
    EXPECT_EQ(texture_backend(), nullptr);
    kept.reset();  // into the backend it came from, still alive
    EXPECT_FALSE(kept);
}

TEST(Textures, ThePainterDrawsAnImageOnlyWithATexture) {
    test::GuiHarness h;
    Texture t = Texture::create("img", 1, 1, pixels(1, 1, 0));
    h.frame([&] {
        ImGui::Begin("p");
        Painter p(ImGui::GetWindowDrawList());
        // Id 0 stands for no texture, so this image is dropped and the next one becomes shapes[0].
        p.draw(paint_image({0, 0}, {10, 10}, 0));
        p.draw(paint_image({1, 2}, {30, 40}, t.id()));
        ImGui::End();
    });
    ASSERT_EQ(h.last().shapes.size(), 1u);
    EXPECT_EQ(h.last().shapes[0].texture, t.id());
    EXPECT_EQ(h.last().shapes[0].points[1], (PaintPoint{30, 40}));
}

}  // namespace
}  // namespace lum::platform
