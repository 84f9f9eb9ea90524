// The PSD window run headless: legend lines, the settings menu and its choices, removal, the
// hover text, and a pan that recomputes nothing.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/gui_harness.h"
#include "shell/theme.h"
#include "widgets/plot.h"
#include "windows/time_graph/curve_data.h"
#include "windows/frame/window_frame_window.h"
#include "support/lang_guard.h"
#include "support/window_host.h"

namespace lum {
namespace {

using test::LangGuard;

// Three 60 s channels at 100 Hz ("a", "b", "c") and one of 4 samples ("tiny").
Dataset waves() {
    Dataset ds;
    // 6001 stamps, both ends included. The three tones lie below 50 Hz, half the sampling rate, so
    // none of them folds back.
    for (int i = 0; i <= 6000; ++i) ds.time.push_back(i * 0.01);
    for (double hz : {5.0, 11.0, 23.0}) {
        Channel c;
        // The name is taken before the push: an empty list gives a, the next b, then c.
        c.name = std::string(1, char('a' + ds.channels.size()));
        for (double t : ds.time) c.values.push_back(std::sin(2 * std::numbers::pi * hz * t));
        ds.channels.push_back(c);
    }
    Channel tiny;
    tiny.name = "tiny";
    // Its own 1 Hz axis keeps it off the shared one; four samples are too few for a spectrum.
    tiny.time = std::vector<double>{0, 1, 2, 3};
    tiny.values = {1, 2, 3, 4};
    ds.channels.push_back(tiny);
    return ds;
}

// The red level encodes the channel, 100 + 40 × index, so a curve can be recognised after others
// are removed. Channel 3 gives 220; an index of 4 would no longer fit in a byte. Starting comes
// last, with the curves in place, and leaves the PSD cache filled.
struct PsdHost : test::WindowHost {
    explicit PsdHost(std::vector<std::size_t> channels) : WindowHost(WindowKind::Psd, waves(), 21, "PSD", YLayout{}) {
        for (std::size_t c : channels) add_curve(c, Rgba{std::uint8_t(100 + 40 * c), 80, 80, 255});
        start();
    }
};

TEST(PsdGui, LegendListsEveryCurveWithItsSuffix) {
    LangGuard g(Lang::En);
    // Channel 3 is the four-sample one, placed second to show that a failed curve keeps its legend
    // line between the others.
    PsdHost host({0, 3, 1});
    // Changed after the start, so one more frame is needed before the shapes are looked up.
    host.w.curves[2].hidden = true;
    host.h.frame(host.body);
    const PaintShape* a = host.text_shape("a");
    const PaintShape* tiny = host.text_shape("tiny — series too short / unknown rate");
    const PaintShape* b = host.text_shape("b");  // hidden: no line, still a legend line
    ASSERT_TRUE(a && tiny && b);
    EXPECT_EQ(a->font, TextFont::Mono);
    EXPECT_EQ(a->size, 12.0f);
    EXPECT_EQ(a->color, host.w.curves[0].color);
    // Legend lines are 15 pixels apart, so the hidden third curve sits 30 below the first.
    EXPECT_FLOAT_EQ(tiny->points[0][1] - a->points[0][1], 15.0f);
    EXPECT_FLOAT_EQ(b->points[0][1] - a->points[0][1], 30.0f);
    EXPECT_FLOAT_EQ(b->points[0][0], a->points[0][0]);
    ASSERT_EQ(host.w.psd_cache.size(), 3u);
    // The default FFT of 1024 points gives 1024 / 2 = 512 frequencies, with the one at zero left
    // out.
    EXPECT_EQ(host.w.psd_cache[0].frequencies.size(), 512u);
    // The failed curve keeps an empty entry, so cache and curves share the same indices.
    EXPECT_TRUE(host.w.psd_cache[1].frequencies.empty());
}

TEST(PsdGui, MenuChoicesAndPeriodLine) {
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard g(lang);
        const bool en = lang == Lang::En;
        PsdHost host({0});
        // A stored length that is not among the choices: the menu shows it as it is, and none of
        // the six choices is marked as selected.
        host.w.psd_nfft = 1000;
        host.open_menu();
        EXPECT_TRUE(host.h.has_text(en ? "PSD analysis (Welch)" : "Analyse PSD (Welch)"));
        EXPECT_TRUE(host.h.has_text(en ? "Period: whole series" : "Période : toute la série"));
        ASSERT_TRUE(host.h.click(en ? "FFT length : 1000" : "Longueur FFT : 1000", host.body));
        host.h.frame(host.body);
        for (const char* n : {"256", "512", "1024", "2048", "4096", "8192"}) {
            const ui::ItemRecord* item = host.h.find(n);
            ASSERT_NE(item, nullptr) << n;
            EXPECT_FALSE(item->selected) << n;
        }
        ASSERT_TRUE(host.h.click("2048", host.body));
        // Gives the window time to close the menu and recompute before both are checked.
        host.h.frames(2, host.body);
        EXPECT_EQ(host.w.psd_nfft, 2048u);
        EXPECT_EQ(host.w.psd_cache[0].fft_length, 2048u);
        EXPECT_FALSE(host.h.has_text(en ? "PSD analysis (Welch)" : "Analyse PSD (Welch)"));  // closed

        // Follow is on by default, so the linked zoom becomes the analysed period and its text.
        host.w.linked_zoom = Range2{1.0, 3.0};
        host.open_menu();
        EXPECT_TRUE(host.h.has_text(en ? "Period: 1.0 s – 3.0 s" : "Période : 1.0 s – 3.0 s"));
        ASSERT_TRUE(host.h.click(en ? "Window : Hann" : "Fenêtre : Hann", host.body));
        host.h.frame(host.body);
        // The same label is clicked in both languages, as the window names are not translated.
        ASSERT_TRUE(host.h.click("Rectangulaire", host.body));
        host.h.frame(host.body);
        EXPECT_EQ(host.w.psd_window, PsdWindow::Rect);
        EXPECT_EQ(host.w.psd_cache[0].window_function, PsdWindow::Rect);
        // The recomputation used the zoom set above, not the whole series.
        EXPECT_EQ(host.w.psd_cache[0].period_start, 1.0);

        // The scale row leaves the menu open.
        host.open_menu();
        ASSERT_TRUE(host.h.click(en ? "linear" : "linéaire", host.body));
        host.h.frame(host.body);
        EXPECT_FALSE(host.w.psd_db);
        EXPECT_TRUE(host.h.has_text(en ? "PSD analysis (Welch)" : "Analyse PSD (Welch)"));
        ASSERT_TRUE(host.h.click("dB", host.body));
        EXPECT_TRUE(host.w.psd_db);
        // The menu is still open after both scale clicks, so this can be clicked without opening
        // it again. It turns off what was on by default.
        ASSERT_TRUE(host.h.click(en ? "Follow zoom (visible period)" : "Suivre le zoom (période visible)", host.body));
        EXPECT_FALSE(host.w.psd_follow);
    }
}

TEST(PsdGui, RemovingTheFirstCurveRecomputesTheOthers) {
    LangGuard g(Lang::En);
    PsdHost host({0, 1, 2});
    host.open_menu();
    // Opens the curve's own entry; the extra frame draws it so that Remove can be found.
    ASSERT_TRUE(host.h.click("● a", host.body));
    host.h.frame(host.body);
    ASSERT_TRUE(host.h.click("Remove", host.body));
    // Emptied in the frame of the click, rebuilt for both remaining curves on the next.
    EXPECT_TRUE(host.w.psd_cache.empty());
    host.h.frame(host.body);
    ASSERT_EQ(host.w.curves.size(), 2u);
    EXPECT_EQ(host.w.curves[0].channel, 1u);
    // 100 + 40 × 1 = 140: the colour moved along with channel 1 and was not reassigned by
    // position.
    EXPECT_EQ(host.w.curves[0].color, (Rgba{140, 80, 80, 255}));
    ASSERT_EQ(host.w.psd_cache.size(), 2u);
    EXPECT_EQ(host.w.psd_cache[0].channel_index, 1u);
    EXPECT_EQ(host.w.psd_cache[1].channel_index, 2u);
}

TEST(PsdGui, HoverShowsFrequencyAndLevel) {
    LangGuard g(Lang::En);
    PsdHost host({0});
    // A point inside the plot area; the hover text is expected once the pointer has rested there
    // for two frames.
    host.h.move_mouse(ImVec2(300, 200));
    host.h.frames(2, host.body);
    bool found = false;
    for (const ui::TextRecord& t : host.h.last().texts)
        if (t.text.find(" Hz\n") != std::string::npos && t.text.ends_with(" dB")) found = true;
    EXPECT_TRUE(found);
    // On the linear scale the level is written with an exponent, so an e in the text replaces the
    // dB ending.
    host.w.psd_db = false;
    host.h.frames(2, host.body);
    found = false;
    for (const ui::TextRecord& t : host.h.last().texts)
        if (t.text.find(" Hz\n") != std::string::npos && t.text.find('e') != std::string::npos) found = true;
    EXPECT_TRUE(found);
}

TEST(PsdGui, PanningRecomputesNothing) {
    LangGuard g(Lang::En);
    PsdHost host({0, 1});
    // Keeps the address and not a copy of the numbers, since a recomputation on the same data
    // would give equal values and go unnoticed.
    const double* kept = host.w.psd_cache[0].frequencies.data();
    host.h.move_mouse(ImVec2(300, 200));
    host.h.frame(host.body);
    host.h.press_mouse(0);
    host.h.frame(host.body);
    // Moves in steps with the button held, drawing a frame after each, so the plot sees a drag of
    // 100 pixels and not one jump.
    for (float x : {320.0f, 360.0f, 400.0f}) {
        host.h.move_mouse(ImVec2(x, 200));
        host.h.frame(host.body);
    }
    host.h.release_mouse(0);
    host.h.frames(2, host.body);
    EXPECT_EQ(host.w.psd_cache[0].frequencies.data(), kept);
    ASSERT_TRUE(host.w.psd_fitted_x);
    // The fitted range still ends at 50 Hz, half of 100 Hz: panning moves the view and leaves the
    // fit alone.
    EXPECT_NEAR((*host.w.psd_fitted_x)[1], 50.0, 1e-9);
}

TEST(PsdGui, EveryThemeDraws) {
    LangGuard g(Lang::En);
    // The theme is global, so the old index is put back after the loop for the tests that follow.
    const std::uint8_t saved = ui_theme_index();
    for (std::uint8_t theme = 0; theme <= 5; ++theme) {
        set_ui_theme_index(theme);
        // A new host for each theme, so the window is drawn under it from its first frame.
        PsdHost host({0});
        EXPECT_NE(host.text_shape("a"), nullptr) << int(theme);
    }
    set_ui_theme_index(saved);
}

}  // namespace
}  // namespace lum
