// The histogram, G-G, XYZ, 3-D per-curve and display-value bodies run headless: what they draw,
// their menus in both languages, drag, wheel, keys and clicks.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/text_fit.h"
#include "platform/gui_harness.h"
#include "platform/painter.h"
#include "shell/theme.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"
#include "windows/xy/fx3d.h"
#include "windows/xy/xyz.h"
#include "windows/frame/window_frame_window.h"
#include "support/lang_guard.h"
#include "support/window_host.h"

namespace lum {
namespace {

using test::LangGuard;

// Three channels on one axis of 101 samples: a = i, b = i² / 100, c = 100 − i.
Dataset three() {
    Dataset ds;
    Channel a, b, c;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    for (int i = 0; i <= 100; ++i) {
        // The samples are 0.1 apart, so a cursor at 5.0 falls on i = 50, where a = 50, b = 50 × 50
        // / 100 = 25 and c = 50. The tests below read these numbers back from the drawn text.
        ds.time.push_back(i * 0.1);
        a.values.push_back(i);
        // The product is taken in int, at most 10000, and the division by 100.0 is in double, so b
        // keeps its fractions: i = 5 gives 0.25.
        b.values.push_back(i * i / 100.0);
        c.values.push_back(100 - i);
    }
    ds.channels = {a, b, c};
    return ds;
}

// One floating window at (0, 0), 600 × 400, drawn every frame.
struct Host3d : test::WindowHost {
    // Both groups of curves are added before start(), and by the end of the constructor the window
    // has already been drawn: tests read its caches and texts at once, without running a frame
    // themselves.
    Host3d(WindowKind kind, std::vector<std::size_t> channels, std::vector<std::size_t> x_channels = {})
        : WindowHost(kind, three()) {
        add_curves(x_channels, Rgba{80, 80, 200, 255}, true);
        add_curves(channels, Rgba{200, 80, 80, 255});
        start();
    }
};

TEST(Instruments3dGui, EmptyHistogramShowsTheHintAndNoMenu) {
    LangGuard g(Lang::En);
    Host3d host(WindowKind::Histogram, {});
    EXPECT_TRUE(host.h.has_text("Drop channels here (from the channel panel)."));
    host.right_click(ImVec2(300, 200));
    // This is the title that the next test finds after the same click on a window with curves, so
    // its absence here means that no menu opened.
    EXPECT_FALSE(host.h.has_text("Histogram"));
}

TEST(Instruments3dGui, HistogramMenuInBothLanguages) {
    for (Lang lang : {Lang::En, Lang::Fr}) {
        // The language is set before the host is built, because the constructor already draws
        // frames and their texts must be in the language under test.
        LangGuard g(lang);
        const bool en = lang == Lang::En;
        Host3d host(WindowKind::Histogram, {0, 1, 2});
        // The cache holds one entry per curve, in the order of the curves; the checks after the
        // removal rely on that order.
        ASSERT_EQ(host.w.hist_cache.size(), 3u);
        host.right_click(ImVec2(300, 200));
        EXPECT_TRUE(host.h.has_text(en ? "Histogram" : "Histogramme"));
        EXPECT_TRUE(host.h.has_text(en ? "bins" : "bandes"));
        ASSERT_TRUE(host.h.click(en ? "seconds" : "secondes", host.body));
        EXPECT_FALSE(host.w.hist_percent);
        // The menu is still open after the click on the unit: this item and the ones below are
        // reached without another right-click.
        ASSERT_TRUE(host.h.click(en ? "Overlaid" : "Superposés", host.body));
        EXPECT_TRUE(host.w.hist_overlay);
        const ui::ItemRecord* follow =
            host.h.find(en ? "Follow zoom (visible period)" : "Suivre le zoom (période visible)");
        ASSERT_NE(follow, nullptr);
        EXPECT_EQ(follow->hover, en ? "Distribution computed over the time windows' zoomed period;\nunchecked: over "
                                      "the whole series."
                                    : "Distribution calculée sur la période zoomée des fenêtres temps ;\ndécoché : "
                                      "sur toute la série.");
        // Remove the first curve from its item: the rest is recomputed on the next frame.
        ASSERT_TRUE(host.hover_menu("● a"));
        // The stamp of b has to be read before the removal, while b is still curve 1; afterwards
        // it moves down to index 0.
        const std::uint64_t stamp_b = host.w.curves[1].stamp;
        ASSERT_TRUE(host.h.click(en ? "Remove" : "Supprimer", host.body));
        ASSERT_EQ(host.w.curves.size(), 2u);
        EXPECT_EQ(host.w.curves[0].channel, 1u);
        host.h.frame(host.body);
        ASSERT_EQ(host.w.hist_cache.size(), 2u);
        // The stamp ties a cache entry to its curve. Two entries alone would not show that the
        // right one went: entry 0 must now be b's, not what was left of a's.
        EXPECT_EQ(host.w.hist_cache[0].stamp, stamp_b);
        EXPECT_EQ(host.w.hist_cache[0].channel_index, 1u);
    }
}

TEST(Instruments3dGui, GgMenuScaleAndSwap) {
    LangGuard g(Lang::En);
    Host3d host(WindowKind::Gg, {0, 1});
    host.cursor = 5.0;
    host.h.frame(host.body);
    EXPECT_TRUE(host.h.has_text("a = 50.000"));
    EXPECT_TRUE(host.h.has_text("b = 25.000"));
    host.right_click(ImVec2(300, 200));
    EXPECT_TRUE(host.h.has_text("G-G diagram"));
    // The window's gg_max is still as it was created here, and the menu then has no item to go
    // back to an automatic scale.
    EXPECT_EQ(host.h.find("auto"), nullptr);
    ASSERT_TRUE(host.h.click("Follow the time windows' zoom", host.body));
    EXPECT_FALSE(host.w.gg_follow);
    ASSERT_TRUE(host.h.click("⇄  Swap X and Y", host.body));
    EXPECT_EQ(host.w.curves[0].channel, 1u);
    host.h.frame(host.body);
    // The swap changes the order of the curves and not their readings: at the same cursor b is
    // still 25, now as the first curve.
    EXPECT_TRUE(host.h.has_text("b = 25.000"));
}

TEST(Instruments3dGui, XyzHintMenuAxesAndReset) {
    LangGuard g(Lang::En);
    Host3d host(WindowKind::Xyz, {});
    EXPECT_TRUE(host.h.has_text("Pick the X, Y (and Z) axes — right-click, or drop channels."));
    host.right_click(ImVec2(300, 200));
    EXPECT_TRUE(host.h.has_text("XYZ window (3D)"));
    // Opening the X axis submenu gives the window its X curve on the first channel.
    ASSERT_TRUE(host.hover_menu("X axis — (none)"));
    ASSERT_EQ(host.w.xy_x_curves.size(), 1u);
    EXPECT_EQ(host.w.xy_x_curves[0].channel, 0u);
    // Colours follow the axis and not the channel: X takes palette entry 0, Y entry 1 and Z entry
    // 2, as the checks below show.
    EXPECT_EQ(host.w.xy_x_curves[0].color, current_palette()[0]);
    ASSERT_TRUE(host.hover_menu("Y axis — (none)"));
    ASSERT_EQ(host.w.curves.size(), 1u);
    EXPECT_EQ(host.w.curves[0].color, current_palette()[1]);
    ASSERT_TRUE(host.hover_menu("Add a Z axis…"));
    ASSERT_TRUE(host.h.click("c", host.body));
    // Y and Z share w.curves, Y at index 0 and Z at index 1, while X stands apart in xy_x_curves.
    // That is why the count is 2 with three axes set.
    ASSERT_EQ(host.w.curves.size(), 2u);
    EXPECT_EQ(host.w.curves[1].channel, 2u);
    EXPECT_EQ(host.w.curves[1].color, current_palette()[2]);
    host.h.release_mouse(0);
    host.h.frames(2, host.body);
    // Both view fields are moved away from what the reset is compared with: yaw must come back to
    // 0.7, while the perspective choice must survive the reset.
    host.w.xyz_yaw = 3.0f;
    host.w.xyz_persp = true;
    host.right_click(ImVec2(300, 200));
    // Once a Z channel is set, the item carries its name in place of the offer to add an axis.
    ASSERT_NE(host.h.find("Z axis — c"), nullptr);
    ASSERT_TRUE(host.h.click("Reset view", host.body));
    EXPECT_EQ(host.w.xyz_yaw, 0.7f);
    EXPECT_TRUE(host.w.xyz_persp);
    ASSERT_TRUE(host.hover_menu("Z axis — c"));
    ASSERT_TRUE(host.h.click("Remove Z axis", host.body));
    EXPECT_EQ(host.w.curves.size(), 1u);
}

TEST(Instruments3dGui, XyzDragWheelAndClick) {
    LangGuard g(Lang::En);
    Host3d host(WindowKind::Xyz, {1}, {0});
    ASSERT_TRUE(host.w.xyz_cache);
    EXPECT_TRUE(host.h.has_text_containing("101 pts"));
    host.drag(ImVec2(300, 200), ImVec2(340, 200));
    // The drag is 40 pixels to the right and turns the view by 0.01 per pixel: 0.7 + 40 × 0.01 =
    // 1.1.
    EXPECT_NEAR(host.w.xyz_yaw, 0.7f + 0.4f, 1e-4);
    host.wheel(ImVec2(300, 200), 2.0f);
    // The zoom grows exponentially with the wheel, 0.1 in the exponent per step: two steps from 1
    // give exp(0.2), about 1.22.
    EXPECT_NEAR(host.w.xyz_zoom, std::exp(0.2f), 1e-4);
    // A click on the last point (a = 100, b = 100) moves the cursor to its time.
    const PaintShape* marker = nullptr;
    // Time 10.0 is that of sample 100, the last one. Putting the cursor there draws the marker, a
    // circle of radius 5, over that point, which tells the test where the point lies on screen.
    host.cursor = 10.0;
    host.h.frame(host.body);
    for (const PaintShape& s : host.h.last().shapes)
        if (s.kind == PaintShape::Kind::Circle && s.radius == 5.0f) marker = &s;
    ASSERT_NE(marker, nullptr);
    // The position is copied out before any further frame, since marker points into the shapes of
    // the last one.
    const ImVec2 at(marker->points[0][0], marker->points[0][1]);
    // The cursor goes back to 0 first, so that the 10.0 expected at the end can come from the
    // click alone.
    host.cursor = 0.0;
    host.h.click_at(at, host.body);
    host.h.frames(2, host.body);
    EXPECT_DOUBLE_EQ(host.cursor, 10.0);
}

TEST(Instruments3dGui, Fx3dViewKeysMenuAndBackTo2d) {
    LangGuard g(Lang::En);
    Host3d host(WindowKind::Time, {0, 1, 2});
    host.w.fx3d = true;
    host.h.frames(2, host.body);
    EXPECT_TRUE(host.h.has_text("▶ a = 0.000"));
    // The pointer is placed over the window, and a frame is run with it there, before the key is
    // pressed.
    host.h.move_mouse(ImVec2(300, 200));
    host.h.frame(host.body);
    host.h.press_key(ui::Key::PageDown);
    host.h.frame(host.body);
    host.h.frame(host.body);
    // Page Down brings the next curve to the front, from index 0 to 1. The label then names b,
    // whose value at time 0 is also 0.
    EXPECT_EQ(host.w.fx3d_front, 1u);
    EXPECT_TRUE(host.h.has_text("▶ b = 0.000"));
    host.right_click(ImVec2(300, 200));
    EXPECT_TRUE(host.h.has_text("3D view (per-curve planes)"));
    ASSERT_TRUE(host.hover_menu("Front curve"));
    ASSERT_TRUE(host.h.click("● c", host.body));
    EXPECT_EQ(host.w.fx3d_front, 2u);
    host.right_click(ImVec2(300, 200));
    const ui::ItemRecord* box = host.h.find("3D view enabled");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->hover, "Uncheck to return to the classic 2D plot");
    ASSERT_TRUE(host.h.click("3D view enabled", host.body));
    EXPECT_FALSE(host.w.fx3d);
    host.drag(ImVec2(300, 200), ImVec2(300, 150));  // a 2-D plot now: the view settings stay
    // In the 3-D view this upward drag of 50 pixels would lower the pitch by 0.5, at the rate seen
    // in the next test, to -0.15; an unchanged 0.35 shows that the drag no longer reaches that
    // view.
    EXPECT_EQ(host.w.fx3d_pitch, 0.35f);
}

TEST(Instruments3dGui, Fx3dDragAndClickOnTheFrontCurve) {
    LangGuard g(Lang::Fr);
    Host3d host(WindowKind::Time, {0});
    host.w.fx3d = true;
    host.w.curves[0].shift_x = 2.0;
    host.h.frames(2, host.body);
    EXPECT_TRUE(host.h.has_text_containing("glisser : pivoter"));
    host.drag(ImVec2(300, 200), ImVec2(300, 100));
    // Dragging up by 100 pixels lowers the pitch by 0.01 per pixel: 0.35 - 100 × 0.01 = -0.65.
    EXPECT_NEAR(host.w.fx3d_pitch, -0.65f, 1e-4);
    host.right_click(ImVec2(300, 200));
    ASSERT_TRUE(host.h.click("Réinitialiser la vue", host.body));
    EXPECT_EQ(host.w.fx3d_pitch, 0.35f);
}

TEST(Instruments3dGui, DisplayValueRowsAndMenu) {
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard g(lang);
        Host3d host(WindowKind::Value, {0, 1});
        host.cursor = 5.0;
        host.h.frame(host.body);
        // The same digits are expected in both languages: the decimal mark stays a point in French
        // too.
        EXPECT_TRUE(host.h.has_text("50.000"));
        EXPECT_TRUE(host.h.has_text("25.000"));
        host.right_click(ImVec2(300, 200));
        EXPECT_TRUE(host.h.has_text(lang == Lang::En ? "Display value" : "Affichage de valeurs"));
    }
}

// The hints and status lines along an instrument's edge wrap in a narrow window: every line lies
// inside it, and the lines read together give the whole text.
TEST(Instruments3dGui, HintsAndStatusLinesWrapInsideANarrowWindow) {
    LangGuard g(Lang::En);
    struct Case {
        const char* name;
        WindowKind kind;
        std::vector<std::size_t> channels, x_channels;
        bool fx3d;
        // The expected text is a function of the window because a status line depends on its
        // state, such as the number of cached points; it is called after the frames have run.
        std::function<std::string(const PlotWindow&)> text;
    };
    const Case cases[] = {
        {"XYZ without axes", WindowKind::Xyz, {}, {}, false,
         [](const PlotWindow&) { return std::string("Pick the X, Y (and Z) axes — right-click, or drop channels."); }},
        {"XYZ status", WindowKind::Xyz, {1, 2}, {0}, false,
         [](const PlotWindow& w) { return xyz_status_text(w, w.xyz_cache ? w.xyz_cache->points.size() : 0); }},
        {"3-D status", WindowKind::Time, {0, 1}, {}, true, [](const PlotWindow& w) { return fx3d_status_text(w); }},
        {"X/Y hint", WindowKind::Xy, {1}, {0}, false,
         [](const PlotWindow&) { return std::string("right-click: options — ←/→: single channel — box: right-drag"); }},
    };
    // Spaces are dropped from both sides of the comparison, so a space lost or kept where a line
    // breaks makes no difference.
    const auto bare = [](std::string v) {
        std::erase(v, ' ');
        return v;
    };
    for (const Case& c : cases)
        for (const float width : {150.0f, 230.0f, 400.0f, 600.0f}) {
            const std::string where = fmt::format("{}, {} wide", c.name, width);
            Host3d host(c.kind, c.channels, c.x_channels);
            host.w.fx3d = c.fx3d;
            host.w.placement_request = PlacementRequest{{0.0f, 0.0f}, std::array<float, 2>{width, 300.0f}};
            host.h.frames(3, host.body);
            const std::string whole = bare(c.text(host.w));
            // The lines are drawn one after the other: the run of texts that spells the whole text.
            std::vector<const PaintShape*> texts, lines;
            for (const PaintShape& s : host.h.last().shapes)
                if (s.kind == PaintShape::Kind::Text) texts.push_back(&s);
            // Each text is tried as the first line, and the following ones are joined to it as
            // long as the result is a prefix of the whole. With "abcd" expected and the texts "x",
            // "ab", "cd", the start at "x" fails at once and the start at "ab" reaches "abcd", so
            // lines holds the last two.
            for (std::size_t i = 0; i < texts.size() && lines.empty(); ++i) {
                std::string read;
                for (std::size_t j = i; j < texts.size(); ++j) {
                    read += bare(texts[j]->text);
                    if (!whole.starts_with(read)) break;
                    if (read == whole) lines.assign(texts.begin() + std::ptrdiff_t(i), texts.begin() + std::ptrdiff_t(j + 1));
                }
            }
            // A usage hint that would take more than two lines is left out, whole.
            const bool hint = c.kind == WindowKind::Xy;
            if (hint && lines.empty()) {
                // With the hint absent, no drawn text may be a fragment of it. Texts under 6 bytes
                // are passed over, since a short label could occur in the hint by chance.
                for (const PaintShape* t : texts)
                    if (bare(t->text).size() >= 6) {
                        EXPECT_EQ(whole.find(bare(t->text)), std::string::npos) << where << ": a piece: " << t->text;
                    }
                continue;
            }
            ASSERT_FALSE(lines.empty()) << where << ": \"" << c.text(host.w) << "\" not drawn whole";
            if (hint) {
                EXPECT_LE(lines.size(), kMostHintLines) << where;
            }
            // The window's body: its inner size, inside the window's padding.
            const float left = ImGui::GetStyle().WindowPadding.x, right = left + width;
            for (const PaintShape* s : lines) {
                const PaintPoint size = paint_text_size(s->font, s->size, s->text);
                const PaintPoint o = text_origin(s->points[0], s->anchor, size);
                EXPECT_TRUE(o[0] >= left && o[0] + size[0] <= right)
                    << where << ": \"" << s->text << "\" from " << o[0] << " to " << o[0] + size[0];
            }
            // At 150 wide these texts cannot fit on one line, so at least two are required;
            // otherwise the test could pass without any wrapping having taken place.
            if (width <= 150.0f && !hint) {
                EXPECT_GE(lines.size(), 2u) << where;
            }
            // At 600 wide a text must not be broken needlessly. The XYZ cases are exempt from
            // this, and the widths between are checked for completeness and bounds, not for a
            // fixed number of lines.
            if (width >= 600.0f && c.kind != WindowKind::Xyz) {
                EXPECT_EQ(lines.size(), 1u) << where;
            }
        }
}

}  // namespace
}  // namespace lum
