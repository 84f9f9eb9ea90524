/*
 * Draws the curve menus, entry fields and small tool windows in a GUI harness, clicks and types on
 * them by label, and checks what they wrote or asked for. Each test passes the harness a body that
 * draws one frame; two hosts wrap that body in a popup and note whether the popup is still open.
 * Some entries write straight into the window or curve, others return a request that the body must
 * catch in the frame it appears. Whether a click closed the menu shows only on the next frame, so
 * those checks draw one more first. The language guard comes before the host, because building a
 * host already draws labels.
 */
#include "windows/time_graph/curve_menus.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <memory>

#include "base/text.h"
#include "platform/gui_harness.h"
#include "platform/services.h"
#include "windows/time_graph/curve_data.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

using test::LangGuard;

// Two channels that differ where the menus care: Speed (10 to 50) has no calibration, Press (1 to
// 5) has one. Both carry their own five-sample time from 0 to 4, while the dataset's time runs
// from 0 to 100. Many expected numbers below rest on these values.
Dataset demo() {
    Dataset ds;
    ds.time = {0.0, 100.0};
    Channel s;
    s.name = "Speed";
    s.time = std::vector<double>{0, 1, 2, 3, 4};
    s.values = {10, 30, 20, 50, 40};
    ds.channels.push_back(s);
    Channel p = s;
    p.name = "Press";
    p.values = {1, 2, 3, 4, 5};
    // Slope 1 and offset 0 leave the numbers as they are. That a calibration exists at all is what
    // turns the entry into "Calibration ✓" and adds "[bar]" to the curve's label.
    p.cal = ChannelCal{1.0, 0.0, "bar"};
    ds.channels.push_back(p);
    return ds;
}

// A host window whose context menu is opened on the first frame and kept while the toolkit keeps it.
struct MenuHost {
    // Declared first, so it is built before the other members and destroyed after them.
    test::GuiHarness h;
    Dataset ds = demo();
    // The first argument of each curve is its channel index in ds. The last argument is left
    // empty, so the window starts in the default layout, for which the menu has no entry.
    PlotWindow w = new_plot_window(7, "T", {new_plot_curve(0, {255, 0, 0, 255}), new_plot_curve(1, {0, 255, 0, 255})},
                                   {});
    double cursor = 5.0;
    // One-shot: the body clears it after opening the popup. Opening on each frame would bring back
    // a menu that an entry had just closed, and the closing checks could not work.
    bool open_next = true;
    bool menu_open = false;
    // Keeps the latest request, as the menu returns one only in the frame of the change and later
    // frames would lose it.
    std::optional<CalibrationRequest> cal;
    // The closure holds this host's address, so a copied or moved host would still draw into the
    // old one.
    std::function<void()> body = [this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("host");
        if (open_next) {
            ImGui::OpenPopup("ctx");
            open_next = false;
        }
        // False once the toolkit has closed the popup, which is how tests see a closed menu.
        // EndPopup may be called only when this returned true, while End is due after each Begin.
        menu_open = ImGui::BeginPopup("ctx");
        if (menu_open) {
            // The cursor is passed as a member, so a test can move it between frames. The range 0
            // to 10 is the one a zoom starts from.
            if (auto r = time_graph_menu(w, cursor, {0.0, 10.0}, {0.0, 100.0}, ds)) cal = r;
            ImGui::EndPopup();
        }
        ImGui::End();
    };
    // Curves are prepared before anything is drawn, since the menu reads their data ranges. The
    // first frame opens the popup and the second draws it at its settled size, so clicks land on
    // final positions.
    MenuHost() {
        for (auto& c : w.curves) prepare_curve_data(c, ds);
        h.frames(2, body);
    }
    // nth counts from 0 among items that share the label, which matters for fields whose label is
    // empty.
    bool click(std::string_view label, int nth = 0) { return h.click(label, body, nth); }
    void reopen() {
        open_next = true;
        h.frames(2, body);
    }
};

TEST(CurveMenusGui, TopEntriesInBothLanguages) {
    // Positions 4 to 8 of each list are the layout entries and are checked by index further down,
    // so both languages must keep the same order and a new label must not shift them.
    struct Case {
        Lang lang;
        std::vector<const char*> labels;
    } cases[] = {
        {Lang::En, {"Cursor", "Zoom", "Max & Min…  (Ctrl+M)", "Min/Max on graph  (Shift+M)", "Auto (visible range)",
                    "Fixed", "Overlay", "Lanes", "Manual", "Areas", "3D view (per-curve planes)",
                    "🏁  Split lap at cursor", "● Speed", "● Press [bar]"}},
        {Lang::Fr, {"Curseur", "Zoom", "Max & Min…  (Ctrl+M)", "Min/Max sur le tracé  (Maj+M)", "Auto (zone visible)",
                    "Fixe", "Superposé", "Décalé", "Manuel", "Zones", "Vue 3D (plans par courbe)",
                    "🏁  Couper le lap au curseur", "● Speed", "● Press [bar]"}},
    };
    for (const Case& c : cases) {
        LangGuard g(c.lang);
        MenuHost m;
        for (const char* l : c.labels) EXPECT_NE(m.h.find(l), nullptr) << l;
        // SharedAuto has no entry: none of the layout entries is selected, no bound fields.
        for (std::size_t i = 4; i <= 8; ++i) EXPECT_FALSE(m.h.find(c.labels[i])->selected) << c.labels[i];
        // The bound fields belong to the fixed layout; the next test picks "Fixed" and finds them.
        EXPECT_FALSE(m.h.has_text("min"));
    }
}

TEST(CurveMenusGui, WhichEntriesCloseTheMenu) {
    LangGuard g(Lang::En);
    MenuHost m;
    // Toggles such as this one and the 3D view leave the menu open, so the following clicks need
    // no reopen. Entries that start an action or pick the fixed layout close it.
    ASSERT_TRUE(m.click("Min/Max on graph  (Shift+M)"));
    EXPECT_TRUE(m.w.show_minmax);
    m.h.frame(m.body);
    EXPECT_TRUE(m.menu_open);
    // The entry's mark is read from the frame drawn after the click, as the click's own frame may
    // have drawn it before the flag changed.
    EXPECT_TRUE(m.h.find("Min/Max on graph  (Shift+M)")->selected);

    ASSERT_TRUE(m.click("3D view (per-curve planes)"));
    EXPECT_TRUE(m.w.fx3d);
    m.h.frame(m.body);
    EXPECT_TRUE(m.menu_open);
    m.w.fx3d = false;

    ASSERT_TRUE(m.click("Max & Min…  (Ctrl+M)"));
    EXPECT_TRUE(m.w.minmax_open);
    m.h.frame(m.body);
    EXPECT_FALSE(m.menu_open);

    m.reopen();
    ASSERT_TRUE(m.click("Fixed"));
    // The fixed bounds start from the data of both curves together: Speed spans 10 to 50 and Press
    // 1 to 5, so the layout gets 1 to 50.
    EXPECT_EQ(m.w.y_layout, YLayout::shared_fixed(1.0, 50.0));
    m.h.frame(m.body);
    EXPECT_FALSE(m.menu_open);
    m.reopen();
    EXPECT_TRUE(m.h.find("Fixed")->selected);
    EXPECT_TRUE(m.h.has_text("min"));
    EXPECT_TRUE(m.h.has_text("max"));

    m.cursor = -40.0;  // outside the data: still the request
    ASSERT_TRUE(m.click("🏁  Split lap at cursor"));
    EXPECT_EQ(m.w.cut_request, -40.0);
    m.h.frame(m.body);
    EXPECT_FALSE(m.menu_open);
}

TEST(CurveMenusGui, ZoomSubmenuEnablementAndRequests) {
    LangGuard g(Lang::En);
    MenuHost m;
    ASSERT_TRUE(m.click("Zoom"));
    ASSERT_NE(m.h.find("Zoom undo  (Ctrl+Z)"), nullptr);
    // A new window has no zoom behind it or ahead of it, so undo and redo are listed but disabled.
    EXPECT_FALSE(m.h.find("Zoom undo  (Ctrl+Z)")->enabled);
    EXPECT_FALSE(m.h.find("Zoom redo  (Ctrl+Y)")->enabled);
    // The label uses the minus sign U+2212, not the keyboard hyphen; a lookup with "-" would find
    // nothing.
    EXPECT_NE(m.h.find("Zoom out  (\u2212)"), nullptr);
    ASSERT_TRUE(m.click("Zoom in  (+)"));
    // The visible range 0 to 10 shrinks to 6 wide, from 2 to 8. Cursor and middle are both at 5
    // here, so this number alone does not tell which of them the zoom is centred on.
    EXPECT_EQ(m.w.imposed_range, (Range2{2.0, 8.0}));
    m.h.frame(m.body);
    EXPECT_FALSE(m.menu_open);
    m.reopen();
    ASSERT_TRUE(m.click("Zoom"));
    // The zoom above left one step to go back to, so undo is now enabled.
    EXPECT_TRUE(m.h.find("Zoom undo  (Ctrl+Z)")->enabled);
}

TEST(CurveMenusGui, CursorSubmenuDatumEntries) {
    struct Case {
        Lang lang;
        const char* cursor;
        const char* vertical;
        const char* set;
        const char* remove;
    } cases[] = {
        {Lang::En, "Cursor", "Multiple cross", "Set datum  (D)", "Remove reference time  (Ctrl+D)"},
        {Lang::Fr, "Curseur", "Croix multiples", "Poser le datum  (D)", "Retirer le temps de référence  (Ctrl+D)"},
    };
    for (const Case& c : cases) {
        LangGuard g(c.lang);
        MenuHost m;
        ASSERT_TRUE(m.click(c.cursor));
        // The entry that removes the reference time is listed only while a datum is set: absent
        // here, present after the datum entry has been clicked and the menu reopened.
        EXPECT_EQ(m.h.find(c.remove), nullptr);
        ASSERT_TRUE(m.click(c.vertical));
        EXPECT_EQ(m.w.cursor_mode, CursorMode::MultipleCross);
        m.h.frame(m.body);
        EXPECT_TRUE(m.menu_open);  // style entries leave the menu open
        ASSERT_TRUE(m.click(c.set));
        // The datum takes the host's cursor position, 5.0.
        EXPECT_EQ(m.w.datum, 5.0);
        m.h.frame(m.body);
        EXPECT_FALSE(m.menu_open);
        m.reopen();
        ASSERT_TRUE(m.click(c.cursor));
        EXPECT_NE(m.h.find(c.remove), nullptr);
    }
}

TEST(CurveMenusGui, CurveSubmenuAreasAndRemoval) {
    LangGuard g(Lang::En);
    MenuHost m;
    ASSERT_TRUE(m.click("● Speed"));
    EXPECT_NE(m.h.find("Calibration…"), nullptr);
    EXPECT_EQ(m.h.find("Area: 1"), nullptr);  // one area: no area submenu
    EXPECT_FALSE(m.h.has_text("top/bottom %"));
    EXPECT_NE(m.h.find("Remove the curve"), nullptr);
    ASSERT_TRUE(m.click("Remove the curve"));
    // Must hold before the next line reads curves[0]. The list closed up, so Press moved from
    // position 1 to 0, yet it still names channel 1: positions in the curve list and channel
    // indices are separate numbers.
    ASSERT_EQ(m.w.curves.size(), 1u);
    EXPECT_EQ(m.w.curves[0].channel, 1u);
    m.h.frame(m.body);
    EXPECT_FALSE(m.menu_open);

    // One height per area, so this makes three areas. Areas are stored from 0 and shown from 1:
    // area = 1 appears as "Area: 2". With the manual layout set as well, the curve's submenu also
    // offers the top and bottom fields.
    m.w.area_heights = {1.0f, 1.0f, 1.0f};
    m.w.curves[0].area = 1;
    m.w.y_layout = YLayout{YLayoutKind::Manual, 0, 0};
    m.reopen();
    ASSERT_TRUE(m.click("● Press [bar]"));
    EXPECT_NE(m.h.find("Calibration ✓"), nullptr);
    EXPECT_NE(m.h.find("Area: 2"), nullptr);
    EXPECT_TRUE(m.h.has_text("top/bottom %"));
}

TEST(CurveMenusGui, NumericEntryTakesCommaAndRefusesNonFinite) {
    test::GuiHarness h;
    double v = 2.0;
    int changes = 0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("host");
        // Counts the frames in which the entry reports a change, so a refused or equal value must
        // leave the count alone.
        if (num_input_popup("k", "val", v)) ++changes;
        ImGui::End();
    };
    h.frame(body);
    // The field's own label is empty, its caption being drawn as separate text, so it is looked up
    // by the empty string.
    ASSERT_EQ(h.find("")->kind, "input");
    // The cases build on each other: v and the count carry over. "1,5" moves 2.0 to 1.5 (one
    // change), "abc", "nan" and "inf" are refused, "1.5" equals the value already held and does
    // not count, and "-3" is the second change.
    struct Case {
        const char* typed;
        double want;
        int changes;
    } cases[] = {{"1,5", 1.5, 1}, {"abc", 1.5, 1}, {"nan", 1.5, 1}, {"inf", 1.5, 1}, {"1.5", 1.5, 1}, {"-3", -3.0, 2}};
    for (const Case& c : cases) {
        ASSERT_TRUE(h.click("", body));
        // Selects the old text so that typing replaces it; otherwise the new characters would be
        // added to it.
        h.press_key(ui::Key::A, ui::ModCtrl);
        h.frame(body);
        h.type_text(c.typed);
        h.frame(body);
        h.press_key(ui::Key::Enter);
        h.frames(2, body);
        EXPECT_EQ(v, c.want) << c.typed;
        EXPECT_EQ(changes, c.changes) << c.typed;
    }
}

TEST(CurveMenusGui, GotoWindowDecimalCommaAndPastTheEnd) {
    // The cursor starts at 5 and the data end at 100: a decimal comma is read as a point, 250 is
    // held to 100, and text that is no finite number leaves the cursor at 5.
    struct Case {
        const char* text;
        double want;
    } cases[] = {{"12,5", 12.5}, {"250", 100.0}, {"abc", 5.0}, {"nan", 5.0}};
    for (const Case& c : cases) {
        LangGuard g(Lang::En);
        test::GuiHarness h;
        PlotWindow w = new_plot_window(3, "T", {}, {});
        double cursor = 5.0;
        w.goto_open = true;
        w.goto_text = c.text;
        auto body = [&] { goto_window(w, cursor, {0.0, 100.0}); };
        h.frame(body);
        EXPECT_TRUE(h.has_text("time (s):"));
        ASSERT_TRUE(h.click("OK", body));
        EXPECT_EQ(cursor, c.want) << c.text;
        // OK closes the window even when the text was refused, and the text is kept as typed.
        EXPECT_FALSE(w.goto_open);
        EXPECT_EQ(w.goto_text, c.text);
    }
}

TEST(CurveMenusGui, MinMaxWindowTableAndJump) {
    LangGuard g(Lang::En);
    test::GuiHarness h;
    Dataset ds = demo();
    PlotWindow w = new_plot_window(3, "T", {new_plot_curve(0, {255, 0, 0, 255})}, {});
    prepare_curve_data(w.curves[0], ds);
    w.minmax_open = true;
    // Only the samples at 0, 1 and 2 s are visible (10, 30, 20), so the maximum shown is 30.000.
    // After "All" the table covers the whole run and shows 50.000.
    w.view_x = {0.0, 2.0};
    double cursor = 0.0;
    auto body = [&] { minmax_window(w, ds, cursor, {0.0, 4.0}); };
    h.frame(body);
    EXPECT_TRUE(h.has_text("T1 = 0.000 s    T2 = 2.000 s"));
    for (const char* t : {"Channel", "Min", "Min X", "Max", "Max X", "Avg", "Avg |x|", "σ", "N", "Speed", "30.000"})
        EXPECT_TRUE(h.has_text(t)) << t;
    EXPECT_TRUE(h.find("Visible range")->selected);
    ASSERT_TRUE(h.click("All", body));
    h.frame(body);
    EXPECT_TRUE(w.minmax_all);
    EXPECT_TRUE(h.has_text("50.000"));
    ASSERT_TRUE(h.click("3.000", body));  // Max X of the whole run
    EXPECT_EQ(cursor, 3.0);
    // Copied values have six decimals and times three. The mean is 150 / 5 = 30; the squared
    // deviations 400, 0, 100, 400 and 100 add up to 1000, and σ = √(1000 / 5) = 14.142136, so the
    // division is by N, not N − 1.
    ASSERT_TRUE(h.click("Copy", body));
    EXPECT_EQ(platform::clipboard_text(),
              "Channel\tMin\tMin X\tMax\tMax X\tAvg\tAvg |x|\tσ\tN\n"
              "Speed\t10.000000\t0.000\t50.000000\t3.000\t30.000000\t30.000000\t14.142136\t5\n");
}

// Each header fits in its column, also above names shorter than it: the next column starts past it.
TEST(CurveMenusGui, MinMaxHeadersAreWhole) {
    LangGuard g(Lang::En);
    test::GuiHarness h;
    Dataset ds = demo();
    // Shorter than the header "Channel", so the header and not the name has to set the column's
    // width.
    ds.channels[0].name = "RPM";
    PlotWindow w = new_plot_window(3, "T", {new_plot_curve(0, {255, 0, 0, 255})}, {});
    prepare_curve_data(w.curves[0], ds);
    w.minmax_open = true;
    double cursor = 0.0;
    auto body = [&] { minmax_window(w, ds, cursor, {0.0, 4.0}); };
    // Column widths depend on what earlier frames measured, so the positions are read after a few
    // frames.
    h.frames(3, body);
    const char* headers[] = {"Channel", "Min", "Min X", "Max", "Max X", "Avg", "Avg |x|", "σ", "N"};
    // Headers stand in left-to-right order and each is measured against its right-hand neighbour,
    // so the last one, with no neighbour, only serves as a limit.
    for (std::size_t i = 0; i + 1 < std::size(headers); ++i) {
        const ui::TextRecord* here = h.find_text(headers[i]);
        const ui::TextRecord* next = h.find_text(headers[i + 1]);
        ASSERT_TRUE(here && next) << headers[i];
        const float width = ImGui::CalcTextSize(ui::to_toolkit(headers[i]).c_str()).x;
        EXPECT_GE(next->pos.x - here->pos.x, width) << headers[i];
    }
}

// Any menu content inside a popup opened on the first frame.
struct PopupHost {
    test::GuiHarness h;
    bool open_next = true;
    bool menu_open = false;
    std::function<void()> content;
    std::function<void()> body = [this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("host");
        if (open_next) {
            ImGui::OpenPopup("ctx");
            open_next = false;
        }
        menu_open = ImGui::BeginPopup("ctx");
        if (menu_open) {
            content();
            ImGui::EndPopup();
        }
        ImGui::End();
    };
    // Draws two frames at once, so content already runs inside the constructor. Whatever it
    // captures by reference must be declared, and set, before the host.
    explicit PopupHost(std::function<void()> c) : content(std::move(c)) { h.frames(2, body); }
    bool click(std::string_view label, int nth = 0) { return h.click(label, body, nth); }
};

TEST(CurveMenusGui, CalibrationFormRequests) {
    LangGuard g(Lang::En);
    Dataset ds = demo();
    std::optional<CalibrationRequest> got;
    std::size_t ch = 0;
    // ch is captured by reference, so a frame of this host drawn after ch becomes 1 would show the
    // other channel.
    PopupHost p([&] {
        if (auto r = linearization_entry(ds, ch)) got = r;
    });
    ASSERT_TRUE(p.click("Linearization…"));
    EXPECT_TRUE(p.h.has_text("shown = slope × raw + offset"));
    EXPECT_EQ(p.h.find("Reset to raw"), nullptr);
    EXPECT_FALSE(got);  // nothing written until a field changes
    ASSERT_TRUE(p.click(""));  // first field without a visible label: the slope drag; click alone changes nothing
    EXPECT_FALSE(got);
    // Type a unit alone: the calibration {1, 0, unit} is asked for.
    const auto fields = p.h.find_all("");
    // The unlabelled fields come in the order slope, offset, unit, so index 2 below is the unit.
    ASSERT_GE(fields.size(), 3u);
    p.h.click_at(fields[2]->center(), p.body);
    p.h.type_text("bar");
    p.h.frame(p.body);
    // No Enter was pressed: the unit is asked for while it is being typed.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->channel, 0u);
    EXPECT_EQ(got->cal, (ChannelCal{1.0, 0.0, "bar"}));

    got.reset();
    ch = 1;
    PopupHost q([&] {
        if (auto r = linearization_entry(ds, ch)) got = r;
    });
    ASSERT_TRUE(q.click("Linearization ✓"));
    ASSERT_TRUE(q.click("Reset to raw"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->channel, 1u);
    // Two levels of optional: got holds a request, and the empty calibration inside it asks for
    // the raw values back. No request at all would mean that nothing was changed.
    EXPECT_FALSE(got->cal);
    q.h.frame(q.body);
    EXPECT_FALSE(q.menu_open);
}

TEST(CurveMenusGui, FilterEditorsWriteTheirSlots) {
    // Choosing another kind starts from that kind's default (5 for low-pass, 100 for the moving
    // average), while choosing the kind already set keeps its number, here 2.5. "None" on an
    // unfiltered channel still makes a request.
    struct Case {
        Lang lang;
        Filter current;
        const char* click;
        Filter want;
    } cases[] = {
        {Lang::En, Filter::none(), "None", Filter::none()},
        {Lang::En, Filter::moving_average(250), "Low-pass", Filter::low_pass(5.0)},
        {Lang::Fr, Filter::low_pass(2.5), "Moyenne mobile", Filter::moving_average(100.0)},
        {Lang::Fr, Filter::low_pass(2.5), "Passe-bas", Filter::low_pass(2.5)},
    };
    for (const Case& c : cases) {
        LangGuard g(c.lang);
        Dataset ds = demo();
        ds.channels[1].filter = c.current;
        std::optional<ChannelFilterRequest> got;
        PopupHost p([&] {
            if (auto r = channel_filter_entry(ds, 1)) got = r;
        });
        // The title depends on the filter in force before the click, so it is worked out from
        // c.current.
        const char* title = c.current.is_none() ? (c.lang == Lang::En ? "Channel filter…" : "Filtre du canal…")
                                                : (c.lang == Lang::En ? "Channel filter ✓" : "Filtre du canal ✓");
        ASSERT_TRUE(p.click(title)) << title;
        ASSERT_TRUE(p.click(c.click)) << c.click;
        ASSERT_TRUE(got) << c.click;
        EXPECT_EQ(got->channel, 1u);
        EXPECT_EQ(got->filter, c.want) << c.click;
        p.h.frame(p.body);
        EXPECT_TRUE(p.menu_open);  // the filter entries leave the menu open
    }

    // The curve's own filter is applied and the curve prepared in the same frame.
    LangGuard g(Lang::En);
    Dataset ds = demo();
    PlotCurve curve = new_plot_curve(0, {});
    prepare_curve_data(curve, ds);
    // Unlike the channel's entry, this one returns no request: it changes the curve it is given.
    PopupHost p([&] { curve_filter_button(ds, curve); });
    ASSERT_TRUE(p.click("⚙"));
    EXPECT_TRUE(p.h.has_text("Signal filter"));
    ASSERT_TRUE(p.click("Moving average"));
    EXPECT_EQ(curve.filter, Filter::moving_average(100.0));
    EXPECT_TRUE(curve.processed != nullptr);
}

// Presses on a filter's number field go to that field, never to the row's entry beside it: a click
// writes nothing, Ctrl+click and a double-click open the field for typing, a drag moves its value.
TEST(CurveMenusGui, PressesOnAFilterFieldGoToTheField) {
    enum class Press { Click, CtrlClick, DoubleClick, Drag };
    // An empty want means that the press must write nothing. Typed numbers are held to the field's
    // range: "0" as a cutoff ends up as 0.01.
    struct Case {
        bool channel_editor;  // else the curve's own "⚙" editor
        const char* field;
        const char* entry;  // the row's entry
        Press press;
        const char* keys;  // typed one at a time after the press
        std::optional<Filter> want;
    } cases[] = {
        {true, "##flt_cutoff", "Low-pass", Press::Click, "", std::nullopt},
        {true, "##flt_window", "Moving average", Press::CtrlClick, "70", Filter::moving_average(70.0)},
        {true, "##flt_cutoff", "Low-pass", Press::DoubleClick, "2.5", Filter::low_pass(2.5)},
        {false, "##flt_window", "Moving average", Press::Click, "", std::nullopt},
        {false, "##flt_cutoff", "Low-pass", Press::CtrlClick, "0", Filter::low_pass(0.01)},
        {false, "##flt_cutoff", "Low-pass", Press::Drag, "", Filter::low_pass(10.0)},
    };
    LangGuard g(Lang::En);
    for (const Case& c : cases) {
        Dataset ds = demo();
        PlotCurve curve = new_plot_curve(0, {});
        prepare_curve_data(curve, ds);
        // Overwritten by each later change, so after several keys it holds the last one: "2.5"
        // ends as 2.5, whatever "2" gave before.
        std::optional<Filter> got;
        PopupHost p([&] {
            if (c.channel_editor) {
                if (auto r = channel_filter_entry(ds, 0)) got = r->filter;
            } else {
                // The curve's editor writes in place, so a change is found by comparing the filter
                // before and after the call.
                const Filter before = curve.filter;
                curve_filter_button(ds, curve);
                if (!(curve.filter == before)) got = curve.filter;
            }
        });
        ASSERT_TRUE(p.click(c.channel_editor ? "Channel filter…" : "⚙"));
        const ui::ItemRecord* field = p.h.find_id(c.field);
        const ui::ItemRecord* entry = p.h.find(c.entry);
        ASSERT_TRUE(field && entry) << c.field;
        // The entry must end before the field begins; where they overlapped, the entry could take
        // the press meant for the field.
        EXPECT_LE(entry->max.x, field->min.x) << c.entry << " reaches under " << c.field;
        const ImVec2 at = field->center();
        // The pointer rests on the field for one frame before the press, so the toolkit already
        // sees it as hovered.
        p.h.move_mouse(at);
        p.h.frame(p.body);
        switch (c.press) {
            case Press::Click:
            case Press::CtrlClick:
            case Press::DoubleClick:
                // Press and release get a frame each, so the toolkit sees separate events; a
                // double-click is two such rounds.
                for (int i = 0; i < (c.press == Press::DoubleClick ? 2 : 1); ++i) {
                    ImGui::GetIO().KeyCtrl = c.press == Press::CtrlClick;
                    p.h.press_mouse();
                    p.h.frame(p.body);
                    p.h.release_mouse();
                    p.h.frame(p.body);
                }
                // Ctrl must be up before typing starts, as the toolkit does not take characters as
                // text while it is held.
                ImGui::GetIO().KeyCtrl = false;
                break;
            case Press::Drag:
                p.h.press_mouse();
                p.h.frame(p.body);
                for (int i = 1; i <= 10; ++i) {
                    p.h.move_mouse(ImVec2(at.x + 6.0f * float(i), at.y));
                    p.h.frame(p.body);
                }
                p.h.release_mouse();
                p.h.frame(p.body);
                break;
        }
        // With nothing to type the field should not have opened, so there is no text to select.
        if (*c.keys != '\0') {
            p.h.press_key(ui::Key::A, ui::ModCtrl);
            p.h.frame(p.body);
        }
        for (const char* k = c.keys; *k != '\0'; ++k) {
            p.h.type_text(std::string(1, *k));
            p.h.frame(p.body);
        }
        p.h.press_key(ui::Key::Enter);
        p.h.frames(2, p.body);
        EXPECT_TRUE(p.menu_open) << c.field;
        // Checked before the value: the plain clicks end at the next line with nothing to compare,
        // and the rest may then read got and want.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.field;
        if (!got) continue;
        // A drag has no exact result: from the default 5 Hz, 60 points at 0.1 Hz add at most 6,
        // giving 11, less what the threshold swallows. The 10.0 in the table only says that a
        // filter is expected.
        if (c.press == Press::Drag) {
            // The pointer moved 60 points at 0.1 Hz each; the toolkit keeps the first few as a threshold.
            ASSERT_EQ(got->kind, FilterKind::LowPass);
            EXPECT_GT(got->cutoff_hz, 9.0);
            EXPECT_LE(got->cutoff_hz, 11.0);
        } else {
            EXPECT_EQ(*got, *c.want) << c.field;
        }
    }
}

// The curve's calibration submenu, and the curve's entry whose text shows the unit, stay open while
// a number or a unit is typed key by key, each change applied at once as the application does.
TEST(CurveMenusGui, CurveCalibrationKeepsEveryTypedKey) {
    struct Case {
        const char* field;
        bool double_click;
        const char* keys;
        ChannelCal want;
        const char* entry_after;
    } cases[] = {
        {"##cal_slope", true, "2.5", ChannelCal{2.5, 0.0, ""}, "● Speed"},
        {"##cal_unit", false, "km/h", ChannelCal{1.0, 0.0, "km/h"}, "● Speed [km/h]"},
    };
    LangGuard g(Lang::En);
    for (const Case& c : cases) {
        MenuHost m;
        // Plays the application's part: each request is written to the dataset right after the
        // frame, so the next frame shows the new unit in the curve's label. The reset keeps a
        // request from being applied twice.
        auto body = [&] {
            m.body();
            if (m.cal && m.cal->channel < m.ds.channels.size()) m.ds.channels[m.cal->channel].cal = m.cal->cal;
            m.cal.reset();
        };
        // Goes through the harness with this body; the host's own click would draw its plain body
        // and leave the request unapplied.
        ASSERT_TRUE(m.h.click("● Speed", body));
        ASSERT_TRUE(m.h.click("Calibration…", body));
        const ui::ItemRecord* field = m.h.find_id(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        const ImVec2 at = field->center();
        m.h.click_at(at, body);
        if (c.double_click) {  // the drag field opens for typing on the second click
            m.h.press_mouse();
            m.h.frame(body);
            m.h.release_mouse();
            m.h.frame(body);
            m.h.press_key(ui::Key::A, ui::ModCtrl);
            m.h.frame(body);
        }
        for (const char* k = c.keys; *k != '\0'; ++k) {
            m.h.type_text(std::string(1, *k));
            m.h.frame(body);
            // After the first key of "km/h" the parent entry's text has already changed. If the
            // entry were identified by its visible text, its submenu would close here and the
            // remaining keys would be lost.
            ASSERT_NE(m.h.find_id(c.field), nullptr) << c.field << ": the submenu closed after " << *k;
        }
        m.h.press_key(ui::Key::Enter);
        m.h.frames(2, body);
        EXPECT_EQ(m.ds.channels[0].cal, c.want) << c.field;
        EXPECT_NE(m.h.find("Calibration ✓"), nullptr) << c.field;
        // A slope without a unit leaves the curve's label as it was; only a unit adds the
        // brackets.
        EXPECT_NE(m.h.find(c.entry_after), nullptr) << c.field;
    }
}

TEST(CurveMenusGui, ReferenceLinesAndAreaPicker) {
    LangGuard g(Lang::En);
    MenuHost m;
    // The area submenu needs more than one area, and the host already drew its menu with one,
    // hence the reopen.
    m.w.area_heights = {1.0f, 1.0f, 1.0f};
    m.reopen();
    ASSERT_TRUE(m.click("● Speed"));
    ASSERT_TRUE(m.click("Reference line"));
    // Offered only once the curve has a reference line. The entries in this submenu leave the menu
    // open, so "Maximum", "value" and "Clear all" follow without a reopen.
    EXPECT_EQ(m.h.find("Clear all"), nullptr);
    ASSERT_TRUE(m.click("Maximum"));
    EXPECT_EQ(m.w.curves[0].ref_lines, (std::vector<RefLine>{RefLine{RefLineKind::Max, 0.0}}));
    m.h.frame(m.body);
    ASSERT_TRUE(m.click("value"));
    EXPECT_EQ(m.w.curves[0].ref_lines.size(), 2u);
    EXPECT_EQ(m.w.curves[0].ref_lines[1], RefLine::custom(0.0));
    m.h.frame(m.body);
    ASSERT_TRUE(m.click("Clear all"));
    EXPECT_TRUE(m.w.curves[0].ref_lines.empty());

    m.reopen();
    ASSERT_TRUE(m.click("● Speed"));
    ASSERT_TRUE(m.click("Area: 1"));
    for (const char* a : {"Area 1", "Area 2", "Area 3"}) EXPECT_NE(m.h.find(a), nullptr) << a;
    EXPECT_TRUE(m.h.find("Area 1")->selected);
    ASSERT_TRUE(m.click("Area 3"));
    // "Area 3" is stored as 2. Picking an area closes the menu, unlike the reference lines.
    EXPECT_EQ(m.w.curves[0].area, 2u);
    m.h.frame(m.body);
    EXPECT_FALSE(m.menu_open);
}

TEST(CurveMenusGui, ChannelPickerSortsFiltersAndRebinds) {
    struct Case {
        Lang lang;
        const char* none;
    } cases[] = {{Lang::En, "No channel"}, {Lang::Fr, "Aucun canal"}};
    for (const Case& c : cases) {
        LangGuard g(c.lang);
        Dataset ds;
        // Dataset order is Speed 0, rpm 1, Brake 2, but the list should read Brake, rpm, Speed.
        // The lower-case name shows that case is ignored: a plain byte comparison would put rpm
        // last.
        for (const char* n : {"Speed", "rpm", "Brake"}) {
            Channel ch;
            ch.name = n;
            ch.values = {1, 2};
            ch.time = std::vector<double>{0, 1};
            ds.channels.push_back(ch);
        }
        std::vector<PlotCurve> curves{new_plot_curve(0, {9, 9, 9, 255})};
        // The picker as a window menu's "Channel →" submenu holds it: a pick rebinds the curve.
        PopupHost p([&] {
            if (ui::begin_menu(c.lang == Lang::En ? "Channel →" : "Canal →")) {
                if (std::optional<std::size_t> k = channel_picker(ds, curves[0].channel)) {
                    curves[0].channel = *k;
                    // Changing the index alone would leave the curve with its old data; preparing
                    // it again brings in the new channel's range, checked below as max 2.0.
                    prepare_curve_data(curves[0], ds);
                }
                ui::end_menu();
            }
        });
        ASSERT_TRUE(p.click(c.lang == Lang::En ? "Channel →" : "Canal →"));
        const auto speed = p.h.find("Speed");
        const auto rpm = p.h.find("rpm");
        const auto brake = p.h.find("Brake");
        ASSERT_TRUE(speed && rpm && brake);
        EXPECT_LT(brake->min.y, rpm->min.y);
        EXPECT_LT(rpm->min.y, speed->min.y);
        EXPECT_TRUE(speed->selected);
        ASSERT_TRUE(p.click("Brake"));
        // Brake is the first row but channel 2: the picker answers with the dataset index, not the
        // row. The curve keeps its colour.
        EXPECT_EQ(curves[0].channel, 2u);
        EXPECT_EQ(curves[0].color, (Rgba{9, 9, 9, 255}));
        EXPECT_TRUE(curves[0].max == 2.0);
        p.h.frame(p.body);
        EXPECT_FALSE(p.menu_open);

        std::optional<std::size_t> chosen;
        // With no channels to list, the picker shows its "none" text and leaves chosen empty.
        PopupHost e([&] { channel_picker_list({}, std::nullopt, ds, chosen); });
        EXPECT_TRUE(e.h.has_text(c.none));
        EXPECT_FALSE(chosen);
        if (c.lang != Lang::Fr) continue;
        // The search text lives as long as the toolkit's context: typed in the last case only.
        p.open_next = true;
        p.h.frames(2, p.body);
        ASSERT_TRUE(p.click("Canal →"));
        p.h.click_at(p.h.find("")->center(), p.body);
        p.h.type_text("x");
        p.h.frames(2, p.body);
        // A search that matches nothing shows the same text as an empty list.
        EXPECT_TRUE(p.h.has_text(c.none));
        EXPECT_EQ(p.h.find("Speed"), nullptr);
    }
}

// Every toolkit context made while it lives takes one same block, as an allocator may give a new
// context the address of one just destroyed.
class OneContextAddress {
public:
    OneContextAddress() {
        // The previous functions are kept, both to pass other requests on and to put them back at
        // the end.
        ImGui::GetAllocatorFunctions(&alloc_, &free_, &user_);
        ImGui::SetAllocatorFunctions(alloc, release, this);
    }
    // Contexts made meanwhile must be gone by now: the restored free function would be handed a
    // block it did not allocate.
    ~OneContextAddress() { ImGui::SetAllocatorFunctions(alloc_, free_, user_); }
    // The toolkit holds this object's address as user data, so a copy would not be the one it
    // calls.
    OneContextAddress(const OneContextAddress&) = delete;
    OneContextAddress& operator=(const OneContextAddress&) = delete;

private:
    static void* alloc(std::size_t size, void* self) {
        auto* s = static_cast<OneContextAddress*>(self);
        // The block goes out only for a request of exactly the context's size and while it is
        // free; a second live context gets ordinary memory.
        if (size != sizeof(ImGuiContext) || s->in_use_) return s->alloc_(size, s->user_);
        s->in_use_ = true;
        return s->block_.get();
    }
    static void release(void* p, void* self) {
        auto* s = static_cast<OneContextAddress*>(self);
        // Our block is only marked free, as it belongs to block_; other pointers go back to the
        // function that made them.
        if (p == s->block_.get()) s->in_use_ = false;
        else s->free_(p, s->user_);
    }
    ImGuiMemAllocFunc alloc_ = nullptr;
    ImGuiMemFreeFunc free_ = nullptr;
    void* user_ = nullptr;
    bool in_use_ = false;
    // The element type gives the strictest ordinary alignment. Adding one element covers the
    // division's remainder: 100 bytes in units of 32 gives 3 + 1 = 4 units, or 128 bytes.
    std::unique_ptr<std::max_align_t[]> block_ =
        std::make_unique<std::max_align_t[]>(sizeof(ImGuiContext) / sizeof(std::max_align_t) + 1);
};

// A picker's search text goes with the context it was typed in: a later one at the same address
// starts with every channel listed.
TEST(CurveMenusGui, ThePickersSearchGoesWithItsContext) {
    LangGuard g(Lang::En);
    Dataset ds;
    for (const char* n : {"Speed", "rpm"}) {
        Channel ch;
        ch.name = n;
        ch.values = {1, 2};
        ch.time = std::vector<double>{0, 1};
        ds.channels.push_back(ch);
    }
    // Declared outside the loop, so it outlives the host of each pass and takes its context's
    // block back in between.
    const OneContextAddress same;
    const ImGuiContext* first = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        PopupHost p([&] {
            if (ui::begin_menu("Channel →")) {
                (void)channel_picker(ds, std::nullopt);
                ui::end_menu();
            }
        });
        if (pass == 0) first = ImGui::GetCurrentContext();
        // Guards the test itself: with a different address on the second pass, the search text
        // starting empty would prove nothing.
        ASSERT_EQ(ImGui::GetCurrentContext(), first);
        ASSERT_TRUE(p.click("Channel →"));
        // On the second pass this is the real check: "rpm" was typed in the first, and had it
        // carried over, Speed would be hidden.
        EXPECT_NE(p.h.find("Speed"), nullptr);
        p.h.click_at(p.h.find("")->center(), p.body);
        p.h.type_text("rpm");
        p.h.frames(2, p.body);
        EXPECT_EQ(p.h.find("Speed"), nullptr);
        EXPECT_NE(p.h.find("rpm"), nullptr);
    }
}

TEST(CurveMenusGui, ChannelRowMenu) {
    LangGuard g(Lang::En);
    Dataset ds = demo();
    // A formula is what makes the edit entry appear: row 0 has none and lacks it, row 1 has one.
    ds.channels[1].formula = "Speed * 2";
    std::vector<ChannelEdit> edits;
    std::optional<std::size_t> formula;
    std::size_t row = 0;
    PopupHost p([&] { draw_channel_context_menu(ds.channels[row], ds, row, edits, formula); });
    EXPECT_TRUE(p.h.has_text("Speed"));
    EXPECT_NE(p.h.find("Channel filter…"), nullptr);
    EXPECT_NE(p.h.find("Linearization…"), nullptr);
    EXPECT_EQ(p.h.find("🧮  Edit formula…"), nullptr);
    ASSERT_TRUE(p.click("Channel filter…"));
    ASSERT_TRUE(p.click("Low-pass"));
    // Exactly one edit, though the menu was drawn over several frames: it is added on the click,
    // not on each frame.
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].filter, Filter::low_pass(5.0));

    row = 1;
    PopupHost q([&] { draw_channel_context_menu(ds.channels[row], ds, row, edits, formula); });
    EXPECT_NE(q.h.find("Linearization ✓"), nullptr);
    ASSERT_TRUE(q.click("🧮  Edit formula…"));
    // The output receives the row's channel index, and the menu then closes.
    EXPECT_EQ(formula, 1u);
    q.h.frame(q.body);
    EXPECT_FALSE(q.menu_open);
}

TEST(CurveMenusGui, CalibrationRefusesNonFiniteSlope) {
    LangGuard g(Lang::En);
    Dataset ds = demo();
    // 1e999 lies beyond the range of a double and becomes infinity, so it is refused like "nan".
    // No request is applied to ds, so each case starts from slope 1.
    struct Case {
        const char* typed;
        bool request;
    } cases[] = {{"nan", false}, {"1e999", false}, {"-1e999", false}, {"2.5", true}};
    for (const Case& c : cases) {
        std::optional<CalibrationRequest> got;
        PopupHost p([&] {
            if (auto r = linearization_entry(ds, 1)) got = r;
        });
        ASSERT_TRUE(p.click("Linearization ✓"));
        const ui::ItemRecord* slope = p.h.find("");
        ASSERT_NE(slope, nullptr);
        ASSERT_EQ(slope->kind, "drag");
        p.h.double_click("", p.body);  // a double-click turns the drag field into a text field
        p.h.press_key(ui::Key::A, ui::ModCtrl);
        p.h.frame(p.body);
        p.h.type_text(c.typed);
        p.h.frame(p.body);
        p.h.press_key(ui::Key::Enter);
        p.h.frames(2, p.body);
        EXPECT_EQ(got.has_value(), c.request) << c.typed;
        if (got) {
            // Only the slope changes; the offset and the unit come from the channel's present
            // calibration.
            EXPECT_EQ(got->cal, (ChannelCal{2.5, 0.0, "bar"})) << c.typed;
        }
    }
}

TEST(CurveMenusGui, NumericEntriesKeepOwnBuffersAndCommitOnFocusLoss) {
    test::GuiHarness h;
    double a = 1.0, b = 2.0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("host");
        // The first argument tells the two entries apart, so each keeps its own text while being
        // edited.
        num_input_popup("a", "min", a);
        num_input_popup("b", "max", b);
        ImGui::End();
    };
    h.frame(body);
    ASSERT_EQ(h.find_all("").size(), 2u);
    ASSERT_TRUE(h.click("", body, 0));
    h.press_key(ui::Key::A, ui::ModCtrl);
    h.frame(body);
    h.type_text("-");  // partial input survives while the field has the focus
    h.frames(2, body);
    // A lone "-" is no number, so a stays 1.0, but the text must survive being redrawn. If it were
    // refilled from a on each frame, the minus would be lost and the "7" typed next could not give
    // -7.
    EXPECT_EQ(a, 1.0);
    h.type_text("7");
    h.frame(body);
    ASSERT_TRUE(h.click("", body, 1));  // focus moves to the other entry: the first commits
    h.frame(body);
    EXPECT_EQ(a, -7.0);
    EXPECT_EQ(b, 2.0);
    EXPECT_TRUE(h.has_text("min"));
}

}  // namespace
}  // namespace lum
