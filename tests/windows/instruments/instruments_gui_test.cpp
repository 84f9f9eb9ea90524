// The instrument bodies run headless: empty texts, the settings access, the bargraph and gauges
// menus, and the XY window's pointer, keys, readout, menus and coefficients window.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "app/app.h"
#include "base/text_fit.h"
#include "shell/theme.h"
#include "platform/gui_harness.h"
#include "platform/painter.h"
#include "platform/services.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"
#include "windows/frame/window_frame_window.h"
#include "windows/xy/xy.h"
#include "support/lang_guard.h"
#include "support/window_host.h"

namespace lum {
namespace {

using test::LangGuard;

// Two channels on one axis of 101 samples: x = i, y = i² / 100.
Dataset ramp() {
    // Both channels share one time base of 0.1 per sample, so a cursor at 5.0 is sample 50 with x
    // = 50 and y = 50² / 100 = 25, and a cursor at 1.0 is sample 10 with y = 1. The read-out texts
    // expected by the tests below come from these pairs.
    Dataset ds;
    Channel x, y;
    x.name = "speed";
    y.name = "force";
    for (int i = 0; i <= 100; ++i) {
        ds.time.push_back(i * 0.1);
        x.values.push_back(i);
        y.values.push_back(i * i / 100.0);
    }
    // The order fixes the indices used throughout: channel 0 is "speed" and channel 1 is "force".
    ds.channels = {x, y};
    return ds;
}

// One floating window at (0, 0), 600 × 400 inside, drawn every frame.
struct Host : test::WindowHost {
    // The curves are added before start(), so the first frames drawn already have them. An empty
    // channel list gives a window without curves.
    explicit Host(WindowKind kind, std::vector<std::size_t> channels = {}) : WindowHost(kind, ramp()) {
        add_curves(channels, Rgba{200, 80, 80, 255});
        start();
    }
    // Compares the radius exactly, so callers must pass the same float the window draws with; 5.0f
    // finds the cursor marker. The pointer refers to the shapes of the last frame, so copy what
    // you need or look the disc up again after drawing another one.
    const PaintShape* disc_of_radius(float r) const {
        for (const PaintShape& s : h.last().shapes)
            if (s.kind == PaintShape::Kind::Disc && s.radius == r) return &s;
        return nullptr;
    }
};

// Builds a new host for each kind and language, because the language guard has to be in place
// before the first frame puts its texts on screen.
TEST(InstrumentGui, EmptyWindowsShowTheirTextAndOfferNoMenu) {
    struct Case {
        WindowKind kind;
        const char* en;
        const char* fr;
        const char* menu_title;  // a text of the kind's menu that must not appear
    };
    // The XY row has no menu title because an empty XY window does open its menu, which is how its
    // axes are picked; EmptyXyOffersItsMenu checks that side.
    const Case cases[] = {
        {WindowKind::Bars, "Drop channels here: one bar per channel (value at cursor).",
         "Glissez des canaux ici : une barre par canal (valeur au curseur).", "Bargraph"},
        {WindowKind::Gauge, "Drop channels here: one gauge per channel (value at cursor).",
         "Glissez des canaux ici : un cadran par canal (valeur au curseur).", "Gauges"},
        {WindowKind::Gg, "Drop 2 channels: lateral (X) then longitudinal (Y) — e.g. acc_y, acc_x.",
         "Déposez 2 canaux : latéral (X) puis longitudinal (Y) — ex. acc_y, acc_x.", "G-G diagram"},
        {WindowKind::Psd, "Drop channels here (from the channel panel).",
         "Glissez des canaux ici (depuis le panneau Canaux).", "PSD analysis (Welch)"},
        {WindowKind::Histogram, "Drop channels here (from the channel panel).",
         "Glissez des canaux ici (depuis le panneau Canaux).", "Histogram"},
        {WindowKind::Rainfall, "Drop channels here (from the channel panel).",
         "Glissez des canaux ici (depuis le panneau Canaux).", "Rainfall (spectrogram)"},
        {WindowKind::Table, "Drop channels here (from the channel panel).",
         "Glissez des canaux ici (ou clic droit sur un canal du panneau).", "Numeric table"},
        {WindowKind::Value, "Drop channels here: value at cursor in big digits.",
         "Glissez des canaux ici : valeur au curseur en gros chiffres.", "Display value"},
        {WindowKind::Trend, "Drop channels here: one statistic per lap, plotted per lap.",
         "Glissez des canaux ici : une statistique par lap, tracée par lap.", "Lap trend"},
        {WindowKind::Xy, "Choose the X and Y channels (right-click), or drop channels here.",
         "Choisissez les canaux X et Y (clic droit), ou glissez des canaux ici.", nullptr},
    };
    for (const Case& c : cases) {
        for (Lang lang : {Lang::En, Lang::Fr}) {
            LangGuard g(lang);
            Host host(c.kind);
            EXPECT_TRUE(host.h.has_text(lang == Lang::En ? c.en : c.fr)) << c.en;
            // The menu titles listed are the English ones, so looking for them in French would
            // pass whatever the window did.
            if (!c.menu_title || lang != Lang::En) continue;
            host.right_click(ImVec2(300, 200));
            EXPECT_FALSE(host.h.has_text(c.menu_title)) << c.menu_title;
        }
    }
}

// A single channel is not enough to leave the empty state: with only "speed" given, the invitation
// stays and the menu still offers to pick X. Two channels are needed before the first one becomes
// the X axis, as XyHost shows.
TEST(InstrumentGui, EmptyXyOffersItsMenu) {
    LangGuard g(Lang::En);
    Host host(WindowKind::Xy, {0});
    EXPECT_TRUE(host.h.has_text("Choose the X and Y channels (right-click), or drop channels here."));
    host.right_click(ImVec2(300, 200));
    EXPECT_TRUE(host.h.has_text("X/Y window"));
    EXPECT_NE(host.h.find("X axis — pick…"), nullptr);
}

TEST(InstrumentGui, BarsMenuRemovesACurveAndTogglesFollow) {
    LangGuard g(Lang::En);
    Host host(WindowKind::Bars, {0, 1});
    // Sample 50 gives both bar values, 50 for "speed" and 25 for "force", and they are printed
    // with three decimals.
    host.cursor = 5.0;
    host.h.frame(host.body);
    EXPECT_TRUE(host.h.has_text("50.000"));
    EXPECT_TRUE(host.h.has_text("25.000"));
    host.right_click(ImVec2(300, 200));
    EXPECT_TRUE(host.h.has_text("Bargraph"));
    // The menu has to stay open after this entry is toggled, since the next click looks for "×" in
    // it without another right-click.
    ASSERT_TRUE(host.h.click("Min/max marks over the zoomed period", host.body));
    EXPECT_FALSE(host.w.bars_follow);
    ASSERT_TRUE(host.h.click("×", host.body));
    // The "×" that was hit belongs to the first curve, so the survivor is the one on channel 1.
    ASSERT_EQ(host.w.curves.size(), 1u);
    EXPECT_EQ(host.w.curves[0].channel, 1u);
}

TEST(InstrumentGui, TouchModeUsesTheGear) {
    LangGuard g(Lang::En);
    // The second size is barely larger than the gear itself, which checks that the button keeps
    // its corner offset in a tiny window instead of being pushed away or dropped.
    for (float size : {600.0f, 50.0f}) {
        Host host(WindowKind::Gauge, {0});
        host.w.touch = true;
        host.w.placement_request = PlacementRequest{{0.0f, 0.0f}, std::array<float, 2>{size, size}};
        host.h.frames(2, host.body);
        // The point (20, 30) lies within even the 50-point window, so the missing menu comes from
        // touch mode and not from a click that landed outside.
        host.right_click(ImVec2(20, 30));
        EXPECT_FALSE(host.h.has_text("Gauges"));
        const ui::ItemRecord* gear = host.h.find("⚙");
        ASSERT_NE(gear, nullptr) << size;
        // At the body's top-right corner: the body is the window's drop zone.
        const ui::ItemRecord* body = host.h.find("body_drop");
        ASSERT_NE(body, nullptr);
        // The gear's top-left corner is expected 30 points left of the body's right edge and 4
        // points below its top, give or take one point for rounding.
        EXPECT_NEAR(gear->min.x, body->max.x - 30.0f, 1.0f) << size;
        EXPECT_NEAR(gear->min.y, body->min.y + 4.0f, 1.0f) << size;
        ASSERT_TRUE(host.h.click("⚙", host.body));
        host.h.frame(host.body);
        EXPECT_TRUE(host.h.has_text("Gauges")) << size;
    }
}

// X = speed, Y = force in a 600 × 400 window.
struct XyHost : Host {
    // After these two frames the window has moved the first channel out of `curves` into
    // `xy_x_curves`. From then on `curves[0]` is "force", and the tests below index it that way.
    XyHost() : Host(WindowKind::Xy, {0, 1}) { h.frames(2, body); }
};

TEST(XyGui, AdoptsXAndDrawsTheCursorSample) {
    LangGuard g(Lang::En);
    XyHost host;
    ASSERT_EQ(host.w.xy_x_curves.size(), 1u);
    ASSERT_EQ(host.w.curves.size(), 1u);
    host.cursor = 5.0;  // sample 50: (50, 25)
    // The cursor is plain state read while drawing, so a frame must follow each assignment before
    // texts or shapes are inspected.
    host.h.frame(host.body);
    EXPECT_TRUE(host.h.has_text("speed = 50.000"));
    EXPECT_TRUE(host.h.has_text("force = 25.000"));
    EXPECT_NE(host.disc_of_radius(5.0f), nullptr);
    EXPECT_TRUE(host.h.has_text("right-click: options — ←/→: single channel — box: right-drag"));
}

// Measures the painted text instead of trusting the layout: each read-out line must fit the
// window's width, overlap no other line, lie on a translucent backing and end with its full value.
// Widths of 150 and 200 with long names force the shortening.
TEST(XyGui, ReadOutLinesSitOnBackingsInsideTheWindow) {
    LangGuard g(Lang::En);
    // Long names in a narrow window give way to "…"; the values stay whole.
    for (const bool long_names : {false, true})
    for (const float width : {150.0f, 200.0f, 600.0f}) {
        XyHost host;
        if (long_names) {
            // Renaming the dataset's channels is enough, because a curve refers to its channel by
            // index and the frames drawn below read the names from there.
            host.ds.channels[0].name = "Front left wheel speed from the hub sensor";
            host.ds.channels[1].name = "Front left damper force after the linkage";
        }
        host.cursor = 5.0;
        host.w.placement_request = PlacementRequest{{0.0f, 0.0f}, std::array<float, 2>{width, 300.0f}};
        host.h.frames(3, host.body);
        // The window sits at (0, 0) and the requested size is that of its inside, so the content
        // runs from the padding to padding + width, not from 0 to width.
        const float left = ImGui::GetStyle().WindowPadding.x, right = left + width;
        std::vector<std::array<float, 4>> lines;
        for (const PaintShape& s : host.h.last().shapes) {
            // Only the read-out lines contain " = ", which tells them from axis titles, tick
            // labels and the hint.
            if (s.kind != PaintShape::Kind::Text || s.text.find(" = ") == std::string::npos) continue;
            const PaintPoint size = paint_text_size(s.font, s.size, s.text);
            const PaintPoint o = text_origin(s.points[0], s.anchor, size);
            // A text shape stores an anchor point, which need not be the top-left corner.
            // text_origin turns it into that corner, and the box is then kept as left, top, right,
            // bottom.
            const std::array<float, 4> b{o[0], o[1], o[0] + size[0], o[1] + size[1]};
            EXPECT_TRUE(b[0] >= left && b[2] <= right) << width << ": \"" << s.text << "\" from " << b[0] << " to " << b[2];
            // Two boxes overlap when each starts before the other ends on both axes. The
            // comparisons are strict, so lines that merely touch are accepted.
            for (const auto& l : lines)
                EXPECT_FALSE(b[0] < l[2] && l[0] < b[2] && b[1] < l[3] && l[1] < b[3]) << width << ": " << s.text;
            // A backing counts when one filled rectangle contains the whole text box and its alpha
            // is between 129 and 254: dense enough to read on, yet letting the curve show through.
            const bool backed = std::any_of(host.h.last().shapes.begin(), host.h.last().shapes.end(), [&](const PaintShape& r) {
                return r.kind == PaintShape::Kind::RectFilled && r.points[0][0] <= b[0] && r.points[0][1] <= b[1] &&
                       r.points[1][0] >= b[2] && r.points[1][1] >= b[3] && r.color.a > 128 && r.color.a < 255;
            });
            EXPECT_TRUE(backed) << width << ": \"" << s.text << "\" on no backing";
            EXPECT_TRUE(s.text.ends_with(" = 50.000") || s.text.ends_with(" = 25.000")) << width << ": " << s.text;
            lines.push_back(b);
        }
        // One line for X and one for Y. Without this count the loop would also pass when no
        // read-out was painted at all.
        EXPECT_EQ(lines.size(), 2u) << width;
    }
}

// The colour of the text drawn last frame equal to `t`, when there is one.
std::optional<Rgba> text_colour(const test::GuiHarness& h, std::string_view t) {
    // Records without a stored colour are skipped, so an empty result means either that the text
    // was not drawn or that its colour is unknown. When the same text appears twice, the first
    // coloured record wins.
    for (const ui::TextRecord& r : h.last().texts)
        if (r.text == t && r.has_color) return r.color;
    return std::nullopt;
}

TEST(XyGui, AxisTextsTakeTheThemesTextColour) {
    LangGuard g(Lang::En);
    // The theme index outlives each Host, so the value found here is put back after the loops for
    // the tests that follow.
    const std::uint8_t saved = ui_theme_index();
    const struct Case {
        WindowKind kind;
        XyMode mode;
        std::vector<std::string> texts;  // axis titles and a tick label
    } cases[] = {
        {WindowKind::Xy, XyMode::Graph, {"speed"}},  // its value scales are in the curves' colours
        {WindowKind::Xy, XyMode::Smooth, {"speed", "force", "20"}},
        {WindowKind::Psd, XyMode::Graph, {"Hz"}},
    };
    for (const Theme theme : {Theme::Light, Theme::Lab, Theme::Draft, Theme::Dark}) {
        for (const Case& c : cases) {
            set_ui_theme_index(std::uint8_t(theme));
            Host host(c.kind, {0, 1});
            host.w.xy_mode = c.mode;
            // Dear ImGui calls act on the current context, and each host brings its own, so this
            // one is made current before the theme is applied.
            ImGui::SetCurrentContext(host.h.context());
            apply_theme(std::uint8_t(theme));
            host.h.frames(3, host.body);
            // Entry 6 of the theme's colours is the one the axis texts must use. The comparison is
            // exact, alpha included.
            const Rgba c6 = theme_colours(std::uint8_t(theme))[6];
            for (const std::string& t : c.texts) {
                const std::optional<Rgba> drawn = text_colour(host.h, t);
                ASSERT_TRUE(drawn) << int(theme) << " " << t;
                EXPECT_EQ(*drawn, c6) << int(theme) << " " << t;
            }
        }
    }
    set_ui_theme_index(saved);
}

TEST(XyGui, HoverNearASampleMovesTheCursor) {
    XyHost host;
    host.cursor = 5.0;
    host.h.frame(host.body);
    const PaintShape* mark = host.disc_of_radius(5.0f);
    ASSERT_NE(mark, nullptr);
    // The position is copied out because hovering draws new frames, after which `mark` no longer
    // describes what is on screen.
    const ImVec2 at(mark->points[0][0], mark->points[0][1]);
    // From another cursor, the pointer 2 points off sample 50 takes the cursor to its time.
    host.cursor = 0.0;
    host.hover(ImVec2(at.x + 2.0f, at.y + 1.0f));
    EXPECT_DOUBLE_EQ(host.cursor, 5.0);
    // Far from every sample: the cursor stays.
    const double before = host.cursor;
    // The curve y = x² / 100 bends below its chord, so the area up and to the left of sample 50
    // holds no samples. The cursor must then be left exactly as it was, hence the plain equality.
    host.hover(ImVec2(at.x - 200.0f, at.y - 150.0f));
    EXPECT_EQ(host.cursor, before);
}

TEST(XyGui, ReadoutClickSelectsAndKeysZoom) {
    LangGuard g(Lang::En);
    XyHost host;
    // At time 1.0 the cursor is on sample 10, where force = 10² / 100 = 1.000.
    host.cursor = 1.0;
    host.h.frame(host.body);
    const ui::TextRecord* line = host.h.find_text("force = 1.000");
    ASSERT_NE(line, nullptr);
    const PaintShape* shape = nullptr;
    // The text record proves that the line exists, but the painted shape carries the font, size
    // and anchor needed to work out where it can be clicked.
    for (const PaintShape& s : host.h.last().shapes)
        if (s.kind == PaintShape::Kind::Text && s.text == "force = 1.000") shape = &s;
    ASSERT_NE(shape, nullptr);
    const PaintPoint size = paint_text_size(shape->font, shape->size, shape->text);
    const PaintPoint origin = text_origin(shape->points[0], shape->anchor, size);
    // Aims 10 points inside the right end, on the digits, and halfway up the line. The same spot
    // serves for the second click, after "▶" has been put before the name.
    const ImVec2 on_line(origin[0] + size[0] - 10.0f, origin[1] + size[1] * 0.5f);
    host.h.click_at(on_line, host.body);
    host.h.frame(host.body);
    // The index counts the Y curves; X is held apart in `xy_x_curves`, so "force" is curve 0.
    EXPECT_EQ(host.w.selected_curve, 0u);
    EXPECT_TRUE(host.h.has_text_containing("▶ force = "));
    host.h.click_at(on_line, host.body);
    EXPECT_FALSE(host.w.selected_curve);
    // Keys while hovered: + pushes the view and asks for the zoomed one.
    host.hover(ImVec2(300, 150));
    host.h.press_key(ui::Key::Plus);
    host.h.frame(host.body);
    // The undo list receives the view that was left, and Ctrl+Z below takes that entry off it and
    // adds one to the redo list, so one view is always accounted for in this sequence.
    EXPECT_EQ(host.w.xy_undo.size(), 1u);
    host.h.frames(2, host.body);
    host.h.press_key(ui::Key::Z, ui::ModCtrl);
    host.h.frames(2, host.body);
    EXPECT_TRUE(host.w.xy_undo.empty());
    EXPECT_EQ(host.w.xy_redo.size(), 1u);
}

TEST(XyGui, SmallBoxDoesNotZoomAndLeftDragPansWithoutHistory) {
    XyHost host;
    // Draws a frame between moving, pressing, each of four steps and releasing, since the
    // interface sees input frame by frame and a jump from press to release would not register as a
    // drag. From x = 200 to 300 the steps are 225, 250, 275 and 300.
    auto drag = [&](int button, ImVec2 from, ImVec2 to) {
        host.h.move_mouse(from);
        host.h.frame(host.body);
        host.h.press_mouse(button);
        host.h.frame(host.body);
        for (int i = 1; i <= 4; ++i) {
            host.h.move_mouse(ImVec2(from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4));
            host.h.frame(host.body);
        }
        host.h.release_mouse(button);
        host.h.frames(2, host.body);
    };
    // This box is 100 points wide but only 5 high, too flat to be a zoom. The gesture must also
    // clear its start point, or the next drag would begin from a stale corner.
    drag(1, ImVec2(200, 100), ImVec2(300, 105));
    EXPECT_TRUE(host.w.xy_undo.empty());
    EXPECT_FALSE(host.w.box_zoom_start);
    drag(0, ImVec2(200, 100), ImVec2(260, 140));
    EXPECT_TRUE(host.w.xy_undo.empty());
    // A box of 150 × 120 points is a real zoom and leaves exactly one entry, which also shows that
    // the helper's right-drag works and that the empty history above was not due to a lost
    // gesture.
    drag(1, ImVec2(150, 80), ImVec2(300, 200));
    EXPECT_EQ(host.w.xy_undo.size(), 1u);
}

// 40 000 pairs on a ring, both curves of the XY window: far more than the plot's pixel columns.
void load_dense_ring(Host& host) {
    host.ds = Dataset{};
    Channel x, y;
    x.name = "lat";
    y.name = "lon";
    // The angle equals the time, so a cursor at 1.5 marks sample 1500 near the top of the ring, at
    // about (0.07, 1.00). The 40 radians go round about 6.4 times, so later samples pass over the
    // same places.
    for (int i = 0; i < 40000; ++i) {
        host.ds.time.push_back(i * 0.001);
        x.values.push_back(std::cos(i * 0.001));
        y.values.push_back(std::sin(i * 0.001));
    }
    host.ds.channels = {x, y};
    // The curves are pushed straight into the window, so they must be prepared here, and only
    // after the dataset has its channels. As with XyHost, the first one becomes X once the window
    // is drawn, leaving "lon" as `curves[0]`.
    for (std::size_t c : {0u, 1u}) {
        host.w.curves.push_back(new_plot_curve(c, Rgba{200, 80, 80, 255}));
        prepare_curve_data(host.w.curves.back(), host.ds);
    }
}

// Counts texture uploads to prove when the series is painted: once for the still view, once more
// with a margin after the pointer arrives, and again only when the markers or the curve data
// change.
TEST(XyGui, DenseSeriesIsOneImageKeptWhileHovering) {
    Host host(WindowKind::Xy);
    load_dense_ring(host);
    host.h.frames(3, host.body);
    auto images = [&] {
        std::vector<const PaintShape*> out;
        for (const PaintShape& s : host.h.last().shapes) {
            // Checked on each call: with 40000 pairs in the plot, a shape of 5000 points or more
            // would mean that the series was sent as geometry and not as an image.
            EXPECT_LT(s.points.size(), 5000u);
            if (s.kind == PaintShape::Kind::Image) out.push_back(&s);
        }
        return out;
    };
    ASSERT_EQ(images().size(), 1u);
    const platform::CountingTextures& t = host.h.textures();
    EXPECT_EQ(t.created(), 1);
    EXPECT_EQ(t.replaced(), 0) << "the pointer is away: no image for panning yet";
    // Hovering moves the cursor and the crosshair; the image for panning is prepared once, over
    // a few frames, as bands of rows.
    host.cursor = 1.5;
    host.h.frame(host.body);
    const PaintShape* mark = host.disc_of_radius(5.0f);
    ASSERT_NE(mark, nullptr);
    const PaintPoint at = mark->points[0];
    // The bounds are left, top, right, bottom. This width is that of the image covering just the
    // view, and later widths are compared with it to tell when the image with a margin has taken
    // over.
    const float still_w = (*test::image_bounds(host.h.last()))[2] - (*test::image_bounds(host.h.last()))[0];
    host.cursor = 0.0;
    // Counts both new textures and rewritten ones, because a repaint may do either.
    auto uploads = [&] { return t.created() + t.replaced(); };
    // The margin is prepared over several frames, so this keeps the pointer still and draws until
    // the image is more than 1.5 times as wide as the still one. The limit of 400 frames turns a
    // margin that never comes into a failure instead of an endless loop.
    auto until_margin = [&](ImVec2 p) {
        for (int i = 0; i < 400; ++i) {
            host.h.move_mouse(p);
            host.h.frame(host.body);
            if (const auto b = test::image_bounds(host.h.last()); b && (*b)[2] - (*b)[0] > 1.5f * still_w) return true;
        }
        return false;
    };
    ASSERT_TRUE(until_margin(ImVec2(at[0], at[1])));
    const int prepared = uploads(), made = t.created();
    for (int i = 0; i < 4; ++i) host.hover(ImVec2(at[0] + float(i), at[1]));
    EXPECT_EQ(uploads(), prepared);
    // The cursor was reset to 0, so this shows that hovering did move it while nothing was
    // uploaded. The exact time is left open because several turns of the ring pass here, at 1.5,
    // 7.78 and so on.
    EXPECT_GT(host.cursor, 1.0);
    // Markers, then new values of the Y curve, each draw it again in place (and its margin while
    // the pointer stays over the plot), in the textures made already.
    host.w.xy_points = true;
    host.h.frame(host.body);
    // The first frame repaints just the view, one upload. The margin follows in later frames,
    // which is why the total after until_margin must exceed this.
    EXPECT_EQ(uploads(), prepared + 1);
    ASSERT_EQ(images().size(), 1u);
    ASSERT_TRUE(until_margin(ImVec2(at[0] + 3.0f, at[1])));
    const int with_markers = uploads();
    EXPECT_GT(with_markers, prepared + 1);
    // The values are in fact unchanged; preparing the curve again is what marks it as new, and the
    // window must repaint without comparing samples.
    prepare_curve_data(host.w.curves[0], host.ds);
    host.h.frame(host.body);
    EXPECT_EQ(uploads(), with_markers + 1);
    // The number of textures created has not moved since the first margin was ready, so the later
    // repaints all went into existing ones.
    EXPECT_EQ(t.created(), made);

    // The density modes count once per preparation.
    host.w.xy_mode = XyMode::Smooth;
    host.h.frame(host.body);
    ASSERT_TRUE(host.w.xy_density_cache);
    // All 40000 pairs are finite, so each one is counted.
    EXPECT_EQ(host.w.xy_density_cache->density.total, 40000u);
    // The address of the counts serves as a witness: if it is the same after two more frames, the
    // cache was kept and not built again.
    const std::uint32_t* counts = host.w.xy_density_cache->density.counts.data();
    host.h.frames(2, host.body);
    EXPECT_EQ(host.w.xy_density_cache->density.counts.data(), counts);
    host.w.xy_mode = XyMode::Percent;
    host.h.frame(host.body);
    // Percent mode uses a grid of 12 columns, so the change of mode has to replace the cached
    // density.
    EXPECT_EQ(host.w.xy_density_cache->density.cols, 12u);
    // A pair with a missing Y value is left out of the count, giving 40000 - 1 = 39999. The curve
    // must be prepared again for the change to be noticed.
    host.ds.channels[1].values[0] = std::nan("");
    prepare_curve_data(host.w.curves[0], host.ds);
    host.h.frame(host.body);
    EXPECT_EQ(host.w.xy_density_cache->density.total, 39999u);
}

// A dense series under the pointer is painted once more over a margin around the view, before any
// drag: panning then only moves that image with the data until the drag leaves it.
TEST(XyGui, PanningADenseSeriesMovesOneImage) {
    Host host(WindowKind::Xy);
    load_dense_ring(host);
    host.cursor = 1.5;
    host.h.frame(host.body);
    // Reads the bounds of the latest frame at each call, so the value follows the image as frames
    // are drawn.
    auto image = [&] { return test::image_bounds(host.h.last()); };
    ASSERT_TRUE(image());
    const float still_w = (*image())[2] - (*image())[0];
    const platform::CountingTextures& t = host.h.textures();
    const PaintShape* mark = host.disc_of_radius(5.0f);
    ASSERT_NE(mark, nullptr);
    // Start away from the samples, so that hovering leaves the cursor alone.
    const ImVec2 from(mark->points[0][0] - 120.0f, mark->points[0][1] + 60.0f);
    host.h.move_mouse(from);
    for (int i = 0; i < 400 && (*image())[2] - (*image())[0] <= 1.5f * still_w; ++i) host.h.frame(host.body);
    EXPECT_GT((*image())[2] - (*image())[0], 1.5f * still_w);
    // Taken once the margin is complete, so any upload during the drag or the three frames after
    // its release would change the sum compared below.
    const int painted = t.created() + t.replaced();
    host.h.press_mouse(0);
    host.h.frame(host.body);
    std::vector<std::array<float, 4>> offsets;  // image corner and cursor marker, per frame
    for (int i = 1; i <= 6; ++i) {
        // Each step moves 12 points right and 5 up, 72 and 30 in total, small enough to stay
        // within the margin so that no repaint is due.
        host.h.move_mouse(ImVec2(from.x + 12.0f * float(i), from.y - 5.0f * float(i)));
        host.h.frame(host.body);
        ASSERT_TRUE(image());
        mark = host.disc_of_radius(5.0f);
        ASSERT_NE(mark, nullptr);
        offsets.push_back({(*image())[0], (*image())[1], mark->points[0][0], mark->points[0][1]});
    }
    host.h.release_mouse(0);
    host.h.frames(3, host.body);
    EXPECT_EQ(t.created() + t.replaced(), painted);
    // The image moves with the data drawn over it.
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        // Compares displacements since the first recorded frame, not positions: the image corner
        // and the cursor marker are different points, but both must travel by the same amount.
        EXPECT_NEAR(offsets[i][0] - offsets[0][0], offsets[i][2] - offsets[0][2], 0.01f) << i;
        EXPECT_NEAR(offsets[i][1] - offsets[0][1], offsets[i][3] - offsets[0][3], 0.01f) << i;
    }
    // From the first to the last recorded frame the pointer travels 5 × 12 = 60 points. Asking for
    // more than 30 of marker movement makes sure that the plot did pan, since a still picture
    // would satisfy the comparisons above.
    EXPECT_GT(offsets.back()[2] - offsets.front()[2], 30.0f);
}

// The widget's wheel zoom: off in Graph mode (the window zooms by keys and box), on both axes in
// the density modes, 50 points a notch.
TEST(XyGui, TheWheelZoomsTheDensityModesOnly) {
    XyHost host;
    host.cursor = 5.0;
    host.hover(ImVec2(300, 200));
    const PaintShape* mark = host.disc_of_radius(5.0f);
    ASSERT_NE(mark, nullptr);
    // Read after hovering, because the pointer may itself move the cursor. The marker then stands
    // for the view: if the axes changed, the same sample would be painted elsewhere.
    const PaintPoint before = mark->points[0];
    host.h.scroll_wheel(1.0f);
    host.h.frames(2, host.body);
    mark = host.disc_of_radius(5.0f);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->points[0], before);
    EXPECT_TRUE(host.w.xy_undo.empty());

    host.w.xy_mode = XyMode::Percent;
    host.h.frames(2, host.body);
    const Rgba grid = current_palette()[13];
    // Cell outlines are recognised by their grid colour, palette entry 13. When none is drawn the
    // size is zero, which the assertions on `wide` reject before it is used in the comparison.
    auto cell = [&] {  // the size of the first cell outline drawn
        for (const PaintShape& s : host.h.last().shapes)
            if (s.kind == PaintShape::Kind::Rect && s.color == grid)
                return std::array<float, 2>{s.points[1][0] - s.points[0][0], s.points[1][1] - s.points[0][1]};
        return std::array<float, 2>{0.0f, 0.0f};
    };
    const std::array<float, 2> wide = cell();
    ASSERT_GT(wide[0], 1.0f);
    ASSERT_GT(wide[1], 1.0f);
    host.h.scroll_wheel(1.0f);
    host.h.frame(host.body);
    const std::array<float, 2> near = cell();
    // One notch shrinks the visible range to e^-0.1 ≈ 0.905 of itself, so a cell grows by 1 /
    // 0.905 ≈ 1.105 on both axes: one of 40 points becomes about 44.2.
    const double k = std::exp(-0.1);
    EXPECT_NEAR(near[0], wide[0] / k, 0.01);
    EXPECT_NEAR(near[1], wide[1] / k, 0.01);
}

TEST(XyGui, MenuEntriesFollowTheMode) {
    LangGuard g(Lang::En);
    XyHost host;
    host.right_click(ImVec2(300, 150));
    EXPECT_NE(host.h.find("Points"), nullptr);
    EXPECT_NE(host.h.find("Zoom"), nullptr);
    ASSERT_TRUE(host.h.click("Mode", host.body));
    ASSERT_TRUE(host.h.click("Percent", host.body));
    EXPECT_EQ(host.w.xy_mode, XyMode::Percent);
    host.h.frames(2, host.body);
    EXPECT_TRUE(host.h.has_text_containing("%"));
    host.right_click(ImVec2(300, 150));
    // Confirms that the menu is open again; otherwise the two missing entries below would prove
    // nothing.
    EXPECT_TRUE(host.h.has_text("X/Y window"));
    EXPECT_EQ(host.h.find("Points"), nullptr);
    EXPECT_EQ(host.h.find("Zoom"), nullptr);
}

TEST(XyGui, MarkerOptionsGreyedUntilScatter) {
    LangGuard g(Lang::En);
    XyHost host;
    host.right_click(ImVec2(300, 150));
    ASSERT_TRUE(host.h.click("Points", host.body));
    const ui::ItemRecord* square = host.h.find("■ Square");
    ASSERT_NE(square, nullptr);
    EXPECT_FALSE(square->enabled);
    ASSERT_TRUE(host.h.click("Scatter (points)", host.body));
    EXPECT_TRUE(host.w.xy_points);
    // Looked up again, because the earlier record describes the frame before the option was
    // ticked. The submenu must remain open after that click for the entry to be found.
    ASSERT_NE(host.h.find("■ Square"), nullptr);
    EXPECT_TRUE(host.h.find("■ Square")->enabled);
    ASSERT_TRUE(host.h.click("■ Square", host.body));
    EXPECT_EQ(host.w.xy_marker, XyMarker::Square);
}

TEST(XyGui, BestFitWindowCopiesTheCoefficients) {
    LangGuard g(Lang::En);
    XyHost host;
    // A degree of 2 fits y = x² / 100 exactly, which gives the leading coefficient 0.010000
    // expected in the window and in the copied text.
    host.w.curves[0].best_fit = 2;
    host.w.fit_window_open = true;
    host.h.frames(2, host.body);
    ASSERT_TRUE(host.w.curves[0].fit_coeffs);
    EXPECT_TRUE(host.h.has_text("force — degree 2"));
    EXPECT_TRUE(host.h.has_text_containing("y = +0.010000·x^2"));
    ASSERT_TRUE(host.h.click("Copy", host.body));
    const std::string copied = platform::clipboard_text();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // line holds the name, the degree and the equation, separated by tabs, and ends with a newline
    // even when it is the only one.
    EXPECT_EQ(copied.rfind("force\t2\ty = +0.010000·x^2", 0), 0u) << copied;
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 1);
    EXPECT_EQ(copied.back(), '\n');
    // The fit is told from the measured curve by its dashes, so one dashed polyline is enough to
    // show that it was drawn.
    bool dashed = false;
    for (const PaintShape& s : host.h.last().shapes) dashed = dashed || (s.kind == PaintShape::Kind::Polyline && !s.dash.empty());
    EXPECT_TRUE(dashed);
}

// The per-curve menu: the fit row, the band fields of Manual only, and no Remove for the last Y curve.
TEST(XyGui, CurveMenuFitRowBandsAndRemoval) {
    LangGuard g(Lang::En);
    XyHost host;
    host.w.fit_window_open = true;
    // Goes through the menus from the right-click each time, so the previous menu must have been
    // closed first; the layout loop below does so with a click far outside.
    auto open_curve_menu = [&](const char* entry) {
        host.right_click(ImVec2(300, 150));
        ASSERT_TRUE(host.h.click("Y channels", host.body));
        ASSERT_TRUE(host.h.click(entry, host.body));
    };
    open_curve_menu("● force");
    EXPECT_EQ(host.h.find("Remove"), nullptr);
    EXPECT_FALSE(host.h.has_text("top/bottom %"));
    ASSERT_TRUE(host.h.click("Best Fit", host.body));
    // Ticking the box starts at degree 2. A fit of degree n has n + 1 coefficients, hence 3 here
    // and 6 once the degree is 5.
    EXPECT_EQ(host.w.curves[0].best_fit, 2u);
    host.h.frame(host.body);
    ASSERT_TRUE(host.w.curves[0].fit_coeffs);
    EXPECT_EQ(host.w.curves[0].fit_coeffs->size(), 3u);
    EXPECT_TRUE(host.h.has_text_containing("(BF°2)"));
    // The field's + button three times: degree 5, fitted again.
    const ui::ItemRecord* field = host.h.find("° ");
    ASSERT_NE(field, nullptr);
    const float side = field->max.y - field->min.y;
    // The + button is a square at the right end of the field, as wide as the field is high, so its
    // centre is half a height in from the edge. The point is kept as plain coordinates and used
    // again after the fit is switched off.
    const ImVec2 plus(field->max.x - side * 0.5f, field->center().y);
    for (int i = 0; i < 3; ++i) host.h.click_at(plus, host.body);
    EXPECT_EQ(host.w.curves[0].best_fit, 5u);
    host.h.frame(host.body);
    ASSERT_TRUE(host.w.curves[0].fit_coeffs);
    EXPECT_EQ(host.w.curves[0].fit_coeffs->size(), 6u);
    EXPECT_TRUE(host.h.has_text_containing("(BF°5)"));
    EXPECT_TRUE(host.h.has_text("force — degree 5"));
    // Unticked: no fit, no suffix, and the coefficients window lists nothing.
    ASSERT_TRUE(host.h.click("Best Fit", host.body));
    host.h.frame(host.body);
    EXPECT_FALSE(host.w.curves[0].best_fit);
    EXPECT_FALSE(host.w.curves[0].fit_coeffs);
    EXPECT_FALSE(host.h.has_text_containing("(BF°"));
    EXPECT_TRUE(host.h.has_text("No channel with Best Fit enabled (curve menu)."));
    // Unticked, the degree field changes nothing.
    host.h.click_at(plus, host.body);
    EXPECT_FALSE(host.w.curves[0].best_fit);

    struct Case {
        YLayoutKind layout;
        bool bands;
    };
    for (const Case c : {Case{YLayoutKind::Lanes, false}, Case{YLayoutKind::Overlay, false},
                         Case{YLayoutKind::Manual, true}}) {
        host.w.y_layout.kind = c.layout;
        host.h.move_mouse(ImVec2(1100, 700));  // off the menu: it closes
        host.h.press_mouse(0);
        host.h.frame(host.body);
        host.h.release_mouse(0);
        host.h.frame(host.body);
        open_curve_menu("● force");
        EXPECT_EQ(host.h.has_text("top/bottom %"), c.bands) << int(c.layout);
    }
}

// Adding Y channels takes palette entry (Y curves + X curves) mod 8; removing curve 0 clears the selection.
TEST(XyGui, AddedYChannelsTakeThePaletteAndRemovalClearsSelection) {
    LangGuard g(Lang::En);
    struct Case {
        std::size_t y_curves;  // before the addition, with one X curve
        std::size_t entry;
    };
    // With one X curve the entries are (1 + 1) mod 8 = 2, (2 + 1) mod 8 = 3 and (7 + 1) mod 8 = 0,
    // the last one showing the wrap-around.
    for (const Case c : {Case{1, 2}, Case{2, 3}, Case{7, 0}}) {
        XyHost host;
        while (host.w.curves.size() < c.y_curves) host.w.curves.push_back(host.w.curves[0]);
        host.h.frame(host.body);
        host.right_click(ImVec2(500, 300));  // right of the widest gutter
        ASSERT_TRUE(host.h.click("Y channels", host.body));
        ASSERT_TRUE(host.h.click("Add a Y channel…", host.body));
        ASSERT_TRUE(host.h.click("speed", host.body));
        ASSERT_EQ(host.w.curves.size(), c.y_curves + 1);
        EXPECT_EQ(host.w.curves.back().color, current_palette()[c.entry]) << c.y_curves;
        EXPECT_EQ(host.w.curves.back().channel, 0u);
        ASSERT_TRUE(host.w.curves.back().stamp != 0) << "the new curve is prepared";
        // The removal below counts on exactly two Y curves, "force" and the added "speed", so it
        // runs for the first case alone.
        if (c.y_curves != 1) continue;
        // Two Y curves, the second selected: removing the first clears the selection.
        host.h.move_mouse(ImVec2(1100, 700));
        host.h.press_mouse(0);
        host.h.frame(host.body);
        host.h.release_mouse(0);
        host.h.frame(host.body);
        // Both indices point at the curve that survives. Removing curve 0 shifts it to index 0, so
        // an index left at 1 would point past the end of the list; the two are cleared, not
        // renumbered.
        host.w.selected_curve = 1;
        host.w.solo_curve = 1;
        host.right_click(ImVec2(500, 300));  // right of the widest gutter
        ASSERT_TRUE(host.h.click("Y channels", host.body));
        ASSERT_TRUE(host.h.click("● force", host.body));
        ASSERT_TRUE(host.h.click("Remove", host.body));
        ASSERT_EQ(host.w.curves.size(), 1u);
        EXPECT_EQ(host.w.curves[0].channel, 0u);
        EXPECT_FALSE(host.w.selected_curve);
        EXPECT_FALSE(host.w.solo_curve);
    }
}

TEST(XyGui, EmptyWindowPicksTheXChannelInPaletteZero) {
    LangGuard g(Lang::En);
    Host host(WindowKind::Xy);
    host.right_click(ImVec2(300, 200));
    ASSERT_TRUE(host.h.click("X axis — pick…", host.body));
    ASSERT_TRUE(host.h.click("force", host.body));
    // No curve exists yet, so the palette rule gives (0 + 0) mod 8 = 0 for the first X channel.
    ASSERT_EQ(host.w.xy_x_curves.size(), 1u);
    EXPECT_EQ(host.w.xy_x_curves[0].channel, 1u);
    EXPECT_EQ(host.w.xy_x_curves[0].color, current_palette()[0]);
    host.h.frames(2, host.body);
    // An X channel alone does not make a plot, so the invitation stays until a Y channel is there
    // too. The menu entry, however, now names the channel picked.
    EXPECT_TRUE(host.h.has_text("Choose the X and Y channels (right-click), or drop channels here."));
    host.right_click(ImVec2(300, 200));
    EXPECT_NE(host.h.find("X axis — force"), nullptr);
}

// A unit typed key by key into a curve's Linearization… of an instrument or X/Y menu is kept whole:
// each key applies at once and changes the curve's entry ("● speed [k]"), which stays open.
TEST(InstrumentGui, UnitTypedIntoACurveLinearizationIsKeptWhole) {
    struct Case {
        WindowKind kind;
        std::vector<std::size_t> channels;
        std::vector<const char*> path;  // menus to open after the secondary click
        std::size_t channel;            // the channel whose unit is typed
        const char* entry_after;
    } cases[] = {
        {WindowKind::Histogram, {0}, {"● speed", "Linearization…"}, 0, "● speed [km/h]"},
        {WindowKind::Xy, {0, 1}, {"Y channels", "● force", "Linearization…"}, 1, "● force [km/h]"},
    };
    LangGuard g(Lang::En);
    for (const Case& c : cases) {
        Host host(c.kind, c.channels);
        // The application applies a window's calibration request after drawing it.
        auto body = [&] {
            host.body();
            // The channel index is checked before use, and the request is dropped after each frame
            // so that it is applied once and cannot undo a later edit.
            if (host.w.cal_request && host.w.cal_request->channel < host.ds.channels.size())
                host.ds.channels[host.w.cal_request->channel].cal = host.w.cal_request->cal;
            host.w.cal_request.reset();
        };
        // The right-click is spelt out so that each of its frames runs the wrapped `body`, which
        // also applies requests, and not the host's own.
        host.h.move_mouse(ImVec2(300, 200));
        host.h.frame(body);
        host.h.press_mouse(1);
        host.h.frame(body);
        host.h.release_mouse(1);
        host.h.frames(2, body);
        for (const char* m : c.path) ASSERT_TRUE(host.h.click(m, body)) << m;
        const ui::ItemRecord* unit = host.h.find_id("##cal_unit");
        ASSERT_NE(unit, nullptr);
        host.h.click_at(unit->center(), body);
        // One character per frame, as a person would type. The field is looked up after each key
        // because the renamed entry must not close its submenu and lose the remaining characters.
        for (const char* k = "km/h"; *k != '\0'; ++k) {
            host.h.type_text(std::string(1, *k));
            host.h.frame(body);
            ASSERT_NE(host.h.find_id("##cal_unit"), nullptr) << c.entry_after << ": the menu closed after " << *k;
        }
        host.h.press_key(ui::Key::Enter);
        host.h.frames(2, body);
        // Only the unit has changed: the two numbers keep the values 1.0 and 0.0, so typing a unit
        // does not alter the channel's readings.
        EXPECT_EQ(host.ds.channels[c.channel].cal, (ChannelCal{1.0, 0.0, "km/h"})) << c.entry_after;
        EXPECT_NE(host.h.find(c.entry_after), nullptr) << c.entry_after;
    }
}

// The coefficients window grows to what it shows: opened before any fit, then a fit turned on.
TEST(XyGui, CoefficientsWindowShowsItsWholeEquation) {
    LangGuard g(Lang::En);
    XyHost host;
    host.w.fit_window_open = true;
    // These frames let the window settle at the size of its one-line message. Turning the fit on
    // afterwards is what makes it grow.
    host.h.frames(3, host.body);
    ASSERT_TRUE(host.h.has_text("No channel with Best Fit enabled (curve menu)."));
    host.w.curves[0].best_fit = 2u;
    host.h.frames(4, host.body);
    // Dear ImGui derives a window's identity from the part after "###" alone, so it is found
    // whatever its visible title. The window's id in the name keeps two XY windows apart.
    const ImGuiWindow* win = ImGui::FindWindowByName(fmt::format("###xy_fit_wnd{}", host.w.id).c_str());
    ASSERT_NE(win, nullptr);
    const ui::ItemRecord* copy = host.h.find("Copy");
    ASSERT_NE(copy, nullptr) << "a fit is shown";
    EXPECT_LE(copy->max.y, win->Pos.y + win->Size.y) << "the last row is inside the window";
}

// The diameter field within 1 … 40, the layout choices, and the coefficients-window toggle.
TEST(XyGui, DiameterLayoutChoicesAndCoefficientsToggle) {
    LangGuard g(Lang::En);
    XyHost host;
    host.w.xy_points = true;
    host.right_click(ImVec2(300, 150));
    ASSERT_TRUE(host.h.click("Points", host.body));
    struct Case {
        float drag;  // points to the right
        float radius;
    };
    // Each drag overshoots its limit, and the stored value is a radius: the largest diameter 40
    // gives 20 and the smallest, 1, gives 0.5. The second drag starts from the maximum left by the
    // first.
    for (const Case c : {Case{400.0f, 20.0f}, Case{-400.0f, 0.5f}}) {
        const ui::ItemRecord* field = nullptr;
        for (const ui::ItemRecord& r : host.h.last().items)
            if (r.id == "##xy_diameter") field = &r;
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->enabled);
        // Copied before any frame is drawn, since the item record belongs to the frame just
        // inspected.
        const ImVec2 at = field->center();
        host.h.move_mouse(at);
        host.h.frame(host.body);
        host.h.press_mouse(0);
        host.h.frame(host.body);
        for (int i = 1; i <= 8; ++i) {
            host.h.move_mouse(ImVec2(at.x + c.drag * float(i) / 8.0f, at.y));
            host.h.frame(host.body);
        }
        host.h.release_mouse(0);
        host.h.frame(host.body);
        EXPECT_FLOAT_EQ(host.w.xy_point_radius, c.radius) << c.drag;
        host.h.move_mouse(at);
        host.h.frames(30, host.body);  // past the double-click time: the next press drags again

    }
    // A layout outside the three shows none of them selected; Overlay then sets Overlay.
    host.w.y_layout.kind = YLayoutKind::SharedAuto;
    host.h.move_mouse(ImVec2(1100, 700));
    host.h.press_mouse(0);
    host.h.frame(host.body);
    host.h.release_mouse(0);
    host.h.frame(host.body);
    host.right_click(ImVec2(300, 150));
    ASSERT_TRUE(host.h.click("Y layout", host.body));
    for (const char* layout : {"Parallel", "Overlay", "Manual"}) {
        ASSERT_NE(host.h.find(layout), nullptr) << layout;
        EXPECT_FALSE(host.h.find(layout)->selected) << layout;
    }
    ASSERT_TRUE(host.h.click("Overlay", host.body));
    EXPECT_EQ(host.w.y_layout.kind, YLayoutKind::Overlay);
    // The coefficients entry opens, then (the menu reopened) closes the window.
    for (bool open : {true, false}) {
        host.right_click(ImVec2(300, 150));
        ASSERT_TRUE(host.h.click("Best Fit — coefficients…", host.body));
        EXPECT_EQ(host.w.fit_window_open, open);
        // The menu click changes the flag, and one more frame makes the window appear or go. No
        // curve has a fit here, so its message stands for the window itself.
        host.h.frame(host.body);
        EXPECT_EQ(host.h.has_text("No channel with Best Fit enabled (curve menu)."), open);
    }
}

}  // namespace
}  // namespace lum

#include "windows/instruments/instrument_menus.h"

namespace lum {
namespace {

// The curve list of the PSD, histogram, rainfall and table menus, in a context menu of its own.
TEST(InstrumentGui, CurveItemsRemoveAndEmptyTheCache) {
    LangGuard g(Lang::En);
    struct Case {
        CurveItemParts parts;
        std::size_t curves;
        bool remove_shown, color_shown;
    };
    // With both parts off, the last curve can be removed and no colour is offered. With both on,
    // the colour is offered and the last curve is kept, but with two curves Remove is back. The
    // default is tried with three.
    const Case cases[] = {{{}, 3, true, true}, {{false, false}, 1, true, false}, {{true, true}, 1, false, true},
                          {{true, true}, 2, true, true}};
    for (const Case& c : cases) {
        test::GuiHarness h;
        Dataset ds = ramp();
        // The ramp has two channels, so a copy of the first is added to give the three-curve case
        // a channel for each curve.
        ds.channels.push_back(ds.channels[0]);
        ds.channels.back().name = "third";
        PlotWindow w = new_plot_window(5, "P", {}, {});
        for (std::size_t i = 0; i < c.curves; ++i) {
            // The blue component, 30 + i, tags each curve, so the check after the removal can tell
            // which one moved to the front.
            w.curves.push_back(new_plot_curve(i, Rgba{10, 20, std::uint8_t(30 + i), 255}));
            prepare_curve_data(w.curves.back(), ds);
        }
        w.psd_cache.resize(c.curves);
        // The popup is requested in the first frame alone. Asking for it in every frame would open
        // it again after a click had closed it, hiding whether the menu behaves.
        bool open_next = true;
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 300));
            ImGui::Begin("host");
            if (std::exchange(open_next, false)) ImGui::OpenPopup("ctx");
            if (ImGui::BeginPopup("ctx")) {
                // The callback stands for what each instrument does with its own cached results.
                // It is expected to run on removal, because entries kept per curve would no longer
                // line up with the shortened list.
                instrument_curve_items(w, ds, c.parts, [](PlotWindow& x) { x.psd_cache.clear(); });
                ImGui::EndPopup();
            }
            ImGui::End();
        };
        h.frames(2, body);
        EXPECT_TRUE(h.has_text("Channels"));
        ASSERT_TRUE(h.click("● speed", body));
        h.frame(body);
        EXPECT_EQ(h.find("Remove") != nullptr, c.remove_shown) << c.curves;
        EXPECT_EQ(h.has_text("Color"), c.color_shown) << c.curves;
        if (!c.remove_shown) continue;
        ASSERT_TRUE(h.click("Remove", body));
        ASSERT_EQ(w.curves.size(), c.curves - 1);
        // The first curve is gone, so the front one is the former second: channel 1, with blue 30
        // + 1 = 31. Its colour travels with it and is not dealt out again by position.
        if (c.curves == 3) {
            EXPECT_EQ(w.curves[0].channel, 1u);
            EXPECT_EQ(w.curves[0].color.b, 31);
        }
        EXPECT_TRUE(w.psd_cache.empty());
    }
}

}  // namespace
}  // namespace lum
