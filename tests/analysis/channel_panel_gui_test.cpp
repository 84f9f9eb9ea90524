// The channel panel run headlessly: texts too long for the panel end with "…" inside it; only the
// rows in view are built; clicks made during slow frames are taken as they were made.
#include <gtest/gtest.h>

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/open_save.h"
#include "support/app_harness.h"

namespace lum {
namespace {

TEST(ChannelPanelGui, LongNamesAndTheHintEndWithAnEllipsisInsideThePanel) {
    test::AppHarness t;
    install_recording(*t.app, test::recording_with({"speed", "Front left wheel speed sensor after filtering"}),
                      std::nullopt);
    t.h.frames(2, t.body);
    ASSERT_NE(t.h.find("📈  speed"), nullptr) << "a short name is whole";
    const ui::ItemRecord* row = nullptr;
    for (const ui::ItemRecord& r : t.h.last().items)
        if (r.label.rfind("📈  Front", 0) == 0) row = &r;
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->label.ends_with("…")) << row->label;
    EXPECT_LT(row->label.size(), std::string("📈  Front left wheel speed sensor after filtering").size());
    EXPECT_EQ(row->hover, "Front left wheel speed sensor after filtering") << "the whole name on hover";
    EXPECT_EQ(t.h.find("📈  speed")->hover, "") << "a whole name needs none";

    // The hint line of the panel, in its small font, does not pass the panel either.
    const ui::TextRecord* hint = nullptr;
    for (const ui::TextRecord& r : t.h.last().texts)
        if (r.text.rfind("Double-click: open", 0) == 0) hint = &r;
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text.ends_with("…")) << hint->text;
}

// Of a long list only the rows in view are built; a search brings any row into them.
TEST(ChannelPanelGui, OnlyTheRowsInViewAreBuilt) {
    test::AppHarness t;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("ch" + std::to_string(i));
    install_recording(*t.app, test::recording_with(names), std::nullopt);
    t.h.frames(3, t.body);
    auto rows = [&] {
        std::size_t n = 0;
        for (const ui::ItemRecord& r : t.h.last().items) n += r.label.rfind("📈  ch", 0) == 0;
        return n;
    };
    EXPECT_NE(t.h.find("📈  ch0"), nullptr);
    EXPECT_GT(rows(), 5u);
    EXPECT_LT(rows(), 100u);
    EXPECT_EQ(t.h.find("📈  ch999"), nullptr);
    t.app->channel_search = "ch999";
    t.h.frames(2, t.body);
    EXPECT_NE(t.h.find("📈  ch999"), nullptr);
    EXPECT_EQ(rows(), 1u);
}

// The row menu of a channel opened with a secondary click on its row.
void open_row_menu(test::AppHarness& t, std::string_view row) {
    const ui::ItemRecord* r = t.h.find(row);
    ASSERT_NE(r, nullptr) << row;
    t.h.move_mouse(r->center());
    t.frame();
    t.h.press_mouse(1);
    t.frame();
    t.h.release_mouse(1);
    t.h.frames(2, t.body);
}

// A number typed key by key into a field of the row menu's submenus is kept whole: the first key
// already applies (the title gains its ✓), and the submenu stays open for the others.
TEST(ChannelPanelGui, NumbersTypedIntoTheRowMenuAreKeptWhole) {
    struct Case {
        const char* submenu;
        const char* title_after;
        const char* field;
        const char* keys;
        std::optional<ChannelCal> cal;
        Filter filter;
    } cases[] = {
        {"Linearization…", "Linearization ✓", "##cal_slope", "2.5", ChannelCal{2.5, 0.0, ""}, Filter::none()},
        {"Linearization…", "Linearization ✓", "##cal_offset", "-1.25", ChannelCal{1.0, -1.25, ""}, Filter::none()},
        {"Channel filter…", "Channel filter ✓", "##flt_cutoff", "2.5", std::nullopt, Filter::low_pass(2.5)},
        {"Channel filter…", "Channel filter ✓", "##flt_window", "250", std::nullopt, Filter::moving_average(250.0)},
    };
    for (const Case& c : cases) {
        test::AppHarness t;
        install_recording(*t.app, test::recording_with({"Gear"}), std::nullopt);
        t.h.frames(2, t.body);
        open_row_menu(t, "📈  Gear");
        ASSERT_TRUE(t.click(c.submenu)) << c.submenu;
        const ui::ItemRecord* field = t.h.find_id(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        // A double-click on the field's rectangle turns it into a text field.
        t.h.move_mouse(field->center());
        t.frame();
        for (int i = 0; i < 2; ++i) {
            t.h.press_mouse();
            t.frame();
            t.h.release_mouse();
            t.frame();
        }
        t.h.press_key(ui::Key::A, ui::ModCtrl);
        t.frame();
        for (const char* k = c.keys; *k != '\0'; ++k) {
            t.h.type_text(std::string(1, *k));
            t.frame();
            ASSERT_NE(t.h.find_id(c.field), nullptr) << c.field << ": the submenu closed after " << *k;
        }
        EXPECT_NE(t.h.find(c.title_after), nullptr) << c.field;
        t.h.press_key(ui::Key::Enter);
        t.h.frames(2, t.body);
        const Channel& ch = t.app->dataset->channels[0];
        EXPECT_EQ(ch.cal, c.cal) << c.field;
        EXPECT_EQ(ch.filter, c.filter) << c.field;
    }
}

// Once the windows of every panel hold as many curves as a layout keeps, a double-click opens no
// window, and the status line says why.
TEST(ChannelPanelGui, NoWindowOpensPastTheCurveBound) {
    test::AppHarness t;
    install_recording(*t.app, test::recording_with({"speed", "rpm"}), std::nullopt);
    auto window_of = [&](std::size_t curves) {
        std::vector<PlotCurve> list(curves, new_plot_curve(0, Rgba{200, 0, 0, 255}));
        return new_plot_window(t.app->next_window_id++, "w", std::move(list), YLayout{});
    };
    // Those of a panel not shown count too.
    t.app->windows.push_back(window_of(1));
    Panel stashed;
    stashed.name = "Other";
    for (std::size_t i = 0; i + 1 < kMaxLayoutCurves / kMaxWindowCurves; ++i)
        stashed.windows.push_back(window_of(kMaxWindowCurves));
    stashed.windows.push_back(window_of(kMaxWindowCurves - 2));
    t.app->panels.push_back(std::move(stashed));
    t.frame();

    ASSERT_TRUE(t.h.double_click("📈  rpm", t.body));
    ASSERT_EQ(t.app->windows.size(), 2u) << "room for one more";
    EXPECT_FALSE(t.app->status_message);
    t.h.frames(30, t.body);  // past the toolkit's double-click time: the next two clicks are a double-click again
    ASSERT_TRUE(t.h.double_click("📈  rpm", t.body));
    EXPECT_EQ(t.app->windows.size(), 2u);
    EXPECT_EQ(t.app->status_message.value_or(""), "No more than 128 curves a window or 1024 in all.");
}

// Frames of half a second, as a panel of heavy windows draws them: the presses reach the program
// only at the poll after the frame they came during, yet two presses 100 ms apart are a
// double-click wherever the frames' edges fall, and a press and release inside one frame are a click.
TEST(ChannelPanelGui, ClicksMadeDuringSlowFramesAreTakenAsTheyWereMade) {
    struct Case {
        const char* what;
        double first_press;  // into the frame it comes during
        double gap;          // from the first press to the second
        std::size_t windows;
    };
    const Case cases[] = {
        {"both presses during one frame", 0.2, 0.1, 1},
        {"the presses on each side of a frame's end", 0.45, 0.1, 1},
        {"two clicks three frames apart", 0.2, 1.5, 0},
    };
    for (const Case& c : cases) {
        test::AppHarness t;
        install_recording(*t.app, test::recording_with({"speed", "rpm"}), std::nullopt);
        t.frame();
        t.h.set_frame_seconds(0.5);
        const ui::ItemRecord* row = t.h.find("📈  rpm");
        ASSERT_NE(row, nullptr);
        t.h.move_mouse(row->center());
        t.frame();
        const double t0 = t.h.now() + c.first_press;
        for (double at : {t0, t0 + c.gap}) {
            t.h.mouse_event_at(at, true);
            t.h.mouse_event_at(at + 0.02, false);
        }
        t.h.frames(8, t.body);
        EXPECT_EQ(t.app->windows.size(), c.windows) << c.what;
    }
}

TEST(ChannelPanelGui, APressAndReleaseInsideOneSlowFrameAreAClick) {
    test::AppHarness t;
    install_recording(*t.app, test::recording_with({"speed", "rpm"}), std::nullopt);
    t.frame();
    t.h.set_frame_seconds(0.5);
    auto click_within_a_frame = [&](std::string_view label) {
        const ui::ItemRecord* it = t.h.find(label);
        ASSERT_NE(it, nullptr) << label;
        t.h.move_mouse(it->center());
        t.frame();
        t.h.mouse_event_at(t.h.now() + 0.1, true);
        t.h.mouse_event_at(t.h.now() + 0.15, false);
        t.h.frames(4, t.body);
    };
    // A button.
    click_within_a_frame("A→Z");
    EXPECT_TRUE(t.app->channel_sort_az);
    // A row, which one click opens in touch mode.
    t.app->touch_mode = true;
    t.h.frames(2, t.body);
    click_within_a_frame("📈  speed");
    ASSERT_EQ(t.app->windows.size(), 1u);
    EXPECT_EQ(t.app->windows[0].curves.size(), 1u);
    EXPECT_EQ(t.app->windows[0].curves[0].channel, 0u);
}

}  // namespace
}  // namespace lum
