// The rainfall window run headless: lanes with their labels and messages, separators, the cursor
// line, clicks that move the cursor, the settings menu, the lanes' textures and the carousel's
// thumbnail of them.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/gui_harness.h"
#include "shell/theme.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"
#include "windows/instruments/instrument_background.h"
#include "windows/spectral/rainfall.h"
#include "windows/frame/switcher_thumbs.h"
#include "windows/frame/window_frame_window.h"
#include "support/instrument_fixtures.h"
#include "support/lang_guard.h"
#include "support/window_host.h"

namespace lum {
namespace {

using test::LangGuard;

// A 30 s chirp at 500 Hz (shared axis) and a channel of 3 samples.
Dataset rainfall_recording() { return test::chirp_and_stub(30.0, 500.0, 5.0, 3.0); }

struct RainHost : test::WindowHost {
    explicit RainHost(std::vector<std::size_t> channels) : WindowHost(WindowKind::Rainfall, rainfall_recording(), 31, "Rain", YLayout{}) {
        for (std::size_t c : channels) add_curve(c, Rgba{std::uint8_t(90 + 60 * c), 200, 120, 255});
        start();
    }
    // The lane area: the filled rectangle of the lanes' background.
    const PaintShape* lanes() const {
        for (const PaintShape& s : h.last().shapes)
            if (s.kind == PaintShape::Kind::RectFilled && s.color == Rgba{16, 19, 25, 255}) return &s;
        return nullptr;
    }
    std::size_t segments(Rgba color) const {
        std::size_t n = 0;
        for (const PaintShape& s : h.last().shapes) n += s.kind == PaintShape::Kind::Segment && s.color == color;
        return n;
    }
};

TEST(RainfallGui, LanesLabelsAndMessages) {
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard g(lang);
        RainHost host({0, 1});
        host.w.curves[0].hidden = true;  // a hidden curve keeps its lane
        host.h.frame(host.body);
        const PaintShape* area = host.lanes();
        ASSERT_NE(area, nullptr);
        const float top = area->points[0][1], bottom = area->points[1][1], lane = (bottom - top) / 2.0f;
        const PaintShape* label = host.text_shape("chirp");
        ASSERT_NE(label, nullptr);
        EXPECT_FLOAT_EQ(label->points[0][1], top + 3.0f);
        EXPECT_EQ(label->size, 12.0f);
        EXPECT_NE(host.text_shape("250 Hz"), nullptr);
        const PaintShape* zero = host.text_shape("0 Hz");
        ASSERT_NE(zero, nullptr);
        EXPECT_FLOAT_EQ(zero->points[0][1], top + lane - 4.0f);
        const PaintShape* msg = host.text_shape(lang == Lang::En ? "Series too short / unknown rate"
                                                                 : "Série trop courte / cadence inconnue");
        ASSERT_NE(msg, nullptr);
        EXPECT_FLOAT_EQ(msg->points[0][1], top + 1.5f * lane);
        ASSERT_NE(host.text_shape("stub"), nullptr);
        // One separator between the two lanes, one cursor line across both.
        EXPECT_EQ(host.segments(current_palette()[13]), 1u);
        EXPECT_EQ(host.segments(current_palette()[11]), 1u);
        ASSERT_EQ(host.w.rain_cache.size(), 2u);
        EXPECT_TRUE(host.w.rain_cache[0].built);
        EXPECT_FALSE(host.w.rain_cache[1].built);
    }
}

TEST(RainfallGui, OneLaneHasNoSeparator) {
    LangGuard g(Lang::En);
    RainHost host({0});
    EXPECT_EQ(host.segments(current_palette()[13]), 0u);
}

TEST(RainfallGui, ClicksMoveTheCursorOverTheViewRange) {
    LangGuard g(Lang::En);
    RainHost host({0});
    const PaintShape* area = host.lanes();
    ASSERT_NE(area, nullptr);
    const float left = area->points[0][0], right = area->points[1][0], mid_y = (area->points[0][1] + area->points[1][1]) / 2;
    host.h.click_at(ImVec2(left, mid_y), host.body);
    EXPECT_DOUBLE_EQ(host.cursor, 0.0);
    host.h.click_at(ImVec2(right - 0.01f, mid_y), host.body);
    EXPECT_NEAR(host.cursor, 30.0, 0.1);
    host.w.linked_zoom = Range2{10.0, 20.0};
    host.h.frame(host.body);
    host.h.click_at(ImVec2((left + right) / 2, mid_y), host.body);
    EXPECT_NEAR(host.cursor, 15.0, 1e-3);
    // The cursor line sits at the cursor's place in the view.
    const float want = left + (right - left) * 0.5f;
    bool found = false;
    for (const PaintShape& s : host.h.last().shapes)
        if (s.kind == PaintShape::Kind::Segment && s.color == current_palette()[11] && std::abs(s.points[0][0] - want) < 0.5f)
            found = s.width == 1.4f;
    EXPECT_TRUE(found);
}

TEST(RainfallGui, MenuEntries) {
    LangGuard g(Lang::En);
    RainHost host({0, 1});
    host.w.rain_nfft = 4096;
    host.open_menu();
    EXPECT_TRUE(host.h.has_text("Rainfall (spectrogram)"));
    EXPECT_TRUE(host.h.has_text("dynamic range"));
    ASSERT_TRUE(host.h.click("FFT length : 4096", host.body));
    host.h.frame(host.body);
    for (const char* n : {"128", "256", "512", "1024", "2048"}) {
        const ui::ItemRecord* item = host.h.find(n);
        ASSERT_NE(item, nullptr) << n;
        EXPECT_FALSE(item->selected) << n;
    }
    ASSERT_TRUE(host.h.click("512", host.body));
    host.h.frame(host.body);
    EXPECT_EQ(host.w.rain_nfft, 512u);
    EXPECT_EQ(host.w.rain_cache[0].height, 256u);

    host.open_menu();
    ASSERT_TRUE(host.h.click("Follow time-window zoom", host.body));
    EXPECT_FALSE(host.w.rain_follow);
    ASSERT_TRUE(host.h.click("● chirp", host.body));
    host.h.frame(host.body);
    EXPECT_FALSE(host.h.has_text("Color"));  // no colour row
    ASSERT_TRUE(host.h.click("Remove", host.body));
    EXPECT_TRUE(host.w.rain_cache.empty());
    host.h.frame(host.body);
    ASSERT_EQ(host.w.curves.size(), 1u);
    EXPECT_EQ(host.w.curves[0].channel, 1u);
}

// The pixels a lane's levels give over its dynamic range: what its texture must hold.
std::vector<std::uint8_t> expected_pixels(const RainfallCurveState& st) {
    std::vector<std::uint8_t> rgba;
    rainfall_pixels(st.levels, st.top, st.dynamic_range, rgba);
    return rgba;
}

TEST(RainfallGui, LaneTexturesAreUploadedReplacedAndReleased) {
    LangGuard g(Lang::En);
    std::optional<RainHost> host(std::in_place, std::vector<std::size_t>{0, 1, 0});  // lanes 0 and 2 alike
    const platform::CountingTextures& tex = host->h.textures();
    // Two lanes with an image, the too-short one without; the pixels are straight heat colours and
    // the lane lets its copy go once uploaded.
    ASSERT_EQ(tex.live(), 2u);
    EXPECT_EQ(tex.created(), 2);
    const RainfallCurveState& st = host->w.rain_cache[0];
    const std::uint64_t id = st.texture->id();
    const platform::CountingTextures::Entry* e = tex.find("rainfall_31_0");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(tex.find(id), e);
    EXPECT_EQ(e->width, int(st.width));
    EXPECT_EQ(e->height, int(st.height));
    EXPECT_EQ(e->rgba, expected_pixels(st));
    EXPECT_EQ(e->rgba[3], heat_color_straight(0.0f).a);
    EXPECT_TRUE(st.pixels.empty());
    EXPECT_NE(tex.find("rainfall_31_2"), nullptr);
    EXPECT_FALSE(host->w.rain_cache[1].texture);
    bool drawn = false;
    for (const PaintShape& s : host->h.last().shapes) drawn |= s.kind == PaintShape::Kind::Image && s.texture == id;
    EXPECT_TRUE(drawn);

    // A range change recolours the same texture in place, every row once, in strips, with no copy
    // of the image left in the lane; a new FFT length rebuilds into it at its new size.
    const std::vector<std::uint8_t> before = tex.find(id)->rgba;
    host->w.rain_db = 30.0f;
    host->h.frame(host->body);
    EXPECT_EQ(tex.replaced(), 0);
    EXPECT_EQ(tex.created(), 2);
    EXPECT_EQ(tex.rows_updated(), 2 * (long long)(st.height));
    EXPECT_GE(tex.row_updates(), 2);
    EXPECT_EQ(host->w.rain_cache[0].texture->id(), id);
    EXPECT_TRUE(host->w.rain_cache[0].pixels.empty());
    EXPECT_FALSE(host->w.rain_cache[0].recolour_texture);
    EXPECT_NE(tex.find(id)->rgba, before);
    EXPECT_EQ(tex.find(id)->rgba, expected_pixels(host->w.rain_cache[0]));
    host->w.rain_nfft = 1024;
    host->h.frame(host->body);
    EXPECT_EQ(tex.replaced(), 2);
    EXPECT_EQ(tex.created(), 2);
    EXPECT_EQ(tex.live(), 2u);
    EXPECT_EQ(host->w.rain_cache[0].texture->id(), id);
    EXPECT_EQ(tex.find(id)->height, 512);
    // Nothing changed: nothing uploaded.
    const int replaced = tex.replaced(), updates = tex.row_updates();
    host->h.frames(3, host->body);
    EXPECT_EQ(tex.replaced(), replaced);
    EXPECT_EQ(tex.row_updates(), updates);

    // A lane whose spectrogram now fails lets its texture go; the last curve's lane goes with it.
    host->w.curves[2].channel = 1;
    prepare_curve_data(host->w.curves[2], host->ds);
    host->h.frame(host->body);
    EXPECT_EQ(tex.live(), 1u);
    host->w.curves.pop_back();
    host->h.frame(host->body);
    EXPECT_EQ(tex.live(), 1u);
    // The record going (a close erases it from the window list) releases what is left, once.
    host->w = PlotWindow{};
    EXPECT_EQ(tex.live(), 0u);
    EXPECT_EQ(tex.released(), tex.created());
    EXPECT_EQ(tex.stray_releases(), 0);
}

// A recolour writes the lane's texture in row strips: whatever the strip size, every row once, and
// the texture ends as the whole image rebuilt at the new range would be.
TEST(RainfallGui, RecolourInPlaceCoversEveryRowOnce) {
    LangGuard g(Lang::En);
    RainHost host({0});
    const platform::CountingTextures& tex = host.h.textures();
    RainfallCurveState& st = host.w.rain_cache[0];
    const int w = int(st.width), h = int(st.height);
    ASSERT_EQ(h, 128);
    const std::uint64_t id = st.texture->id();
    host.w.rain_db = 33.0f;
    ASSERT_EQ(refresh_rainfall_states(host.w, host.ds).recoloured, 1u);
    EXPECT_TRUE(st.recolour_texture);
    EXPECT_TRUE(st.pixels.empty());  // no copy of the whole image
    PlotWindow rebuilt = host.w;
    rebuilt.rain_cache.clear();
    refresh_rainfall_states(rebuilt, host.ds);
    const std::vector<std::uint8_t> want = rebuilt.rain_cache[0].pixels;
    ASSERT_EQ(want, expected_pixels(st));

    struct Case {
        std::size_t strip_bytes;
        int updates;
    };
    const std::size_t row = std::size_t(w) * 4;
    for (const Case& c : std::vector<Case>{{row, h}, {3 * row + 5, 43}, {0, h}, {row * 1000, 1}}) {
        const int before = tex.row_updates();
        const long long rows = tex.rows_updated();
        ASSERT_TRUE(rainfall_recolour_texture(st, c.strip_bytes)) << c.strip_bytes;
        EXPECT_EQ(tex.row_updates() - before, c.updates) << c.strip_bytes;
        EXPECT_EQ(tex.rows_updated() - rows, h) << c.strip_bytes;
        EXPECT_EQ(tex.find(id)->rgba, want) << c.strip_bytes;
    }
    EXPECT_EQ(tex.replaced(), 0);

    // A texture of another size takes no strip: the whole image is made for it instead.
    st.texture = std::make_shared<platform::Texture>(platform::Texture::create("small", 1, 1, std::vector<std::uint8_t>(4)));
    EXPECT_FALSE(rainfall_recolour_texture(st));
    host.w.rain_db = 50.0f;
    refresh_rainfall_states(host.w, host.ds);
    EXPECT_FALSE(st.recolour_texture);
    EXPECT_EQ(st.pixels.size(), row * std::size_t(h));
    st.texture.reset();
    EXPECT_FALSE(rainfall_recolour_texture(st));
}

TEST(RainfallGui, RemovingACurveReleasesEveryLaneTexture) {
    LangGuard g(Lang::En);
    RainHost host({0, 0});
    ASSERT_EQ(host.h.textures().live(), 2u);
    host.open_menu();
    ASSERT_TRUE(host.h.click("● chirp", host.body));
    host.h.frame(host.body);
    ASSERT_TRUE(host.h.click("Remove", host.body));
    EXPECT_EQ(host.h.textures().live(), 0u);
    host.h.frames(2, host.body);  // the remaining lane is built again
    EXPECT_EQ(host.h.textures().live(), 1u);
    EXPECT_EQ(host.h.textures().stray_releases(), 0);
}

TEST(RainfallGui, CarouselThumbnailStacksTheLaneImages) {
    LangGuard g(Lang::En);
    RainHost host({0, 1, 0});
    const SwitcherRect inner{100.0f, 100.0f, 300.0f, 190.0f};
    std::vector<ThumbShape> images;
    for (ThumbShape& s : switcher_thumbnail(host.w, host.ds, 0.0, inner, current_palette()))
        if (s.kind == ThumbShape::Kind::Image) images.push_back(std::move(s));
    // The lanes that have an image, each in a stripe of equal height inset by 1 point.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].texture, host.w.rain_cache[0].texture->id());
    EXPECT_EQ(images[1].texture, host.w.rain_cache[2].texture->id());
    for (std::size_t j = 0; j < 2; ++j) {
        EXPECT_FLOAT_EQ(images[j].points[0][0], 101.0f);
        EXPECT_FLOAT_EQ(images[j].points[1][0], 299.0f);
        EXPECT_FLOAT_EQ(images[j].points[0][1], 100.0f + 45.0f * float(j) + 1.0f);
        EXPECT_FLOAT_EQ(images[j].points[1][1], 100.0f + 45.0f * float(j + 1) - 1.0f);
    }
    // Without any image, the example stripes.
    host.w.rain_cache.clear();
    std::size_t stripes = 0;
    for (const ThumbShape& s : switcher_thumbnail(host.w, host.ds, 0.0, inner, current_palette())) {
        EXPECT_NE(s.kind, ThumbShape::Kind::Image);
        stripes += s.kind == ThumbShape::Kind::Rect;
    }
    EXPECT_EQ(stripes, 18u);
}

}  // namespace
}  // namespace lum
