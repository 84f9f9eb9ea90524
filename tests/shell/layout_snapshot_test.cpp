// Layout snapshot, auto-save and application on a running application state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/files.h"
#include "shell/layout_apply.h"
#include "shell/layout_snapshot.h"
#include "persistence/settings_files.h"
#include "importers/read_data_file.h"
#include "model/cvx.h"
#include "shell/open_save.h"
#include "shell/view_openers.h"
#include "support/lang_guard.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

// Fifty samples 0.1 s apart. Channel k holds the constant k, so a test can tell from the samples
// which recorded channel it is looking at: the second one is all 1.0.
Dataset recording(std::vector<std::string> names) {
    Dataset ds;
    for (int i = 0; i < 50; ++i) ds.time.push_back(i * 0.1);
    for (std::size_t k = 0; k < names.size(); ++k) {
        Channel ch;
        ch.name = names[k];
        ch.values.assign(50, double(k));
        ds.channels.push_back(std::move(ch));
    }
    return ds;
}

// Sets the dataset directly instead of through install_recording, which would also apply the
// layout saved in the profile. The default names include a latitude and a longitude channel, which
// the map tests need.
AppState loaded(std::vector<std::string> names = {"speed", "rpm", "gps_lat", "gps_lng"}) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.dataset = recording(std::move(names));
    return app;
}

// Curves refer to channels by name, so a window can be given a channel the recording lacks. No
// rectangle is set; tests about placement fill it in.
WindowConfig time_window(std::vector<std::string> channels, WindowKind kind = WindowKind::Time) {
    WindowConfig w;
    w.title = "W";
    w.kind = kind;
    for (auto& c : channels) {
        CurveConfig cc;
        cc.channel = c;
        cc.color = {200, 10, 10, 255};
        w.curves.push_back(cc);
    }
    return w;
}

// Comparing the text covers every field the layout file holds in one go. The check inside is an
// EXPECT because gtest's ASSERT macros only work in functions returning void.
std::string compact(const LayoutConfig& doc) {
    std::string s;
    EXPECT_TRUE(layout_to_compact_json(doc, s).ok());
    return s;
}

// Counts the auto-save's writes and lets a test make them fail.
struct CountingWriter {
    int writes = 0;
    bool fail = false;
    std::string last;
    // The returned function points back at this object, so the writer must outlive it. A failing
    // write is counted and its text recorded like any other.
    LayoutWriter fn() {
        return [this](const std::filesystem::path&, std::string_view text) -> Status {
            ++writes;
            last = std::string(text);
            // Qualified because the member `fail` hides the namespace's function of that name
            // here.
            if (fail) return lum::fail("disk full");
            return {};
        };
    }
};

TEST(SnapshotLayout, ChannelListsGlossaryAndFixedFields) {
    AppState app = loaded({"a", "B", "b", "v"});
    auto& ch = app.dataset->channels;
    ch[0].cal = ChannelCal{2.0, 1.0, "bar"};
    ch[1].filter = Filter::low_pass(3.0);
    ch[3].formula = "a*2";
    ch[3].cal = ChannelCal{1.0, 0.0, "x"};
    // Covers the glossary rules at once: descriptions that are empty or only white space are left
    // out, the others keep their surrounding spaces, and the names come out in byte order,
    // capitals first: B, a, b.
    app.glossary = {{"b", "lower"}, {"a", "  spaced  "}, {"B", "upper"}, {"blank", " \t "}, {"empty", ""}};
    app.lap_config.min_lap_s = 42.0;
    app.maptiler_key = "secret-key";

    const LayoutConfig doc = snapshot_layout(app);
    // The formula channel v has its calibration listed next to that of the recorded channel a; its
    // formula goes into a list of its own.
    ASSERT_EQ(doc.channel_cals.size(), 2u);
    EXPECT_EQ(doc.channel_cals[0], (ChannelCalConfig{"a", 2.0, 1.0, "bar"}));
    EXPECT_EQ(doc.channel_cals[1].channel, "v");
    ASSERT_EQ(doc.channel_filters.size(), 1u);
    EXPECT_EQ(doc.channel_filters[0].channel, "B");
    EXPECT_EQ(doc.virtual_channels, (std::vector<VirtualChannelConfig>{{"v", "a*2"}}));
    std::vector<std::string> order;
    for (const auto& g : doc.glossary) order.push_back(g.channel);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(doc.glossary[1].description, "  spaced  ");
    EXPECT_EQ(doc.maptiler_key, "");
    // The lap settings come out as the defaults although min_lap_s was set to 42 above.
    EXPECT_EQ(doc.laps, LapConfig{});
    // The windows and map_open outside the tabs belong to the single-panel form, which
    // apply_layout still reads. A snapshot leaves them empty and describes the panels in tabs.
    EXPECT_TRUE(doc.windows.empty());
    EXPECT_FALSE(doc.map_open);
    // Searching the whole text finds the key under any field, not just the one checked above.
    EXPECT_EQ(compact(doc).find("secret-key"), std::string::npos);

    // Neither the lap settings nor the key change the text.
    const std::string before = compact(doc);
    app.lap_config.min_lap_s = 9.0;
    app.maptiler_key = "other";
    EXPECT_EQ(compact(snapshot_layout(app)), before);

    AppState empty = make_app_state(Lang::En, Theme::Dark);
    // Without a recording the snapshot is empty, even for a glossary that has entries.
    empty.glossary = {{"a", "x"}};
    const LayoutConfig none = snapshot_layout(empty);
    EXPECT_TRUE(none.tabs.empty());
    EXPECT_TRUE(none.glossary.empty());
    EXPECT_FALSE(none.fusion);
}

TEST(SnapshotLayout, ActivePanelFromLiveStateOthersFromRecords) {
    AppState app = loaded();
    LayoutConfig doc;
    // After the name and the windows come whether the map is open, its place, and its latitude and
    // longitude channels. The first tab has a map and the second has none, so a mix-up between
    // live and stored panels shows in either direction.
    doc.tabs = {TabConfig{"One", {time_window({"speed"})}, true, RectConfig{0, 0, 0.5f, 0.5f}, "gps_lat", "gps_lng"},
                TabConfig{"Two", {time_window({"rpm"}), time_window({"speed", "rpm"})}, false, {}, {}, {}}};
    apply_layout(app, doc);
    EXPECT_EQ(app.panels[0].windows.size(), 0u) << "the active panel's windows live in the state";
    ASSERT_EQ(app.windows.size(), 1u);
    ASSERT_TRUE(app.map);
    // No frame is drawn in a test, so the map's pending place is made its real one by hand.
    app.map->rect = app.map->pending_rect;

    LayoutConfig snap = snapshot_layout(app);
    ASSERT_EQ(snap.tabs.size(), 2u);
    EXPECT_EQ(snap.tabs[0].windows.size(), 1u);
    EXPECT_TRUE(snap.tabs[0].map_open);
    EXPECT_EQ(snap.tabs[0].map_lat, "gps_lat");
    EXPECT_EQ(snap.tabs[1].windows.size(), 2u);
    EXPECT_FALSE(snap.tabs[1].map_open);
    EXPECT_FALSE(snap.tabs[1].map_lat);

    // Switching panels by hand: only active_tab changes.
    std::swap(app.windows, app.panels[0].windows);
    std::swap(app.map, app.panels[0].map);
    // The first two swaps park the live windows and map in panel 0's record, which was empty while
    // that panel was active. Only then can panel 1's contents come out; in the other order panel
    // 0's windows would end up in panel 1's record.
    std::swap(app.windows, app.panels[1].windows);
    std::swap(app.map, app.panels[1].map);
    app.active_panel = 1;
    LayoutConfig switched = snapshot_layout(app);
    EXPECT_EQ(switched.active_tab, 1u);
    // With the active tab set back, the two texts must agree in everything else: where a panel is
    // kept may not affect how it is written.
    switched.active_tab = 0;
    EXPECT_EQ(compact(switched), compact(snap));
}

TEST(LayoutAutosave, WritesOnlyChangedTextAndRetriesFailuresSlowly) {
    test::LangGuard en(Lang::En);
    CountingWriter w;
    AppState none = make_app_state(Lang::En, Theme::Dark);
    // A state without a recording returns false before the writer is called, so an empty session
    // does not overwrite the saved layout.
    EXPECT_FALSE(layout_autosave(none, 0.0, w.fn()));
    EXPECT_EQ(w.writes, 0) << "no recording, no file";

    AppState app = loaded();
    LayoutConfig doc;
    doc.tabs = {TabConfig{"T", {time_window({"speed"})}, false, {}, {}, {}}};
    apply_layout(app, doc);
    // With no remembered text the first frame has to write, whatever apply_layout left there.
    app.last_layout_json.clear();
    // `retry_in`: the wait the frame loop is given for the retry (none: negative). The failure
    // stays in the status strip for as long as a retry waits.
    struct Step {
        // Seconds, as given to layout_autosave. A failure sets the retry 3 s later: the one at 0.5
        // is due at 3.5, so 2.9 s remain at 0.6 and 2.5 s at 1.0. The frame at 3.6 tries again and
        // fails, which moves the retry to 6.6, and the frame at 6.7 succeeds.
        double t;
        bool change_colour;
        bool fail;
        // Writes since the start of the test, failed ones included. At 3.7 the writer would
        // succeed again, but the count stays at 4 because the delay is still running.
        int writes;
        double retry_in;
    } steps[] = {
        {0.0, false, false, 1, -1.0},  // first frame after install
        {0.1, false, false, 1, -1.0},  // unchanged
        {0.2, false, false, 1, -1.0},
        {0.3, true, false, 2, -1.0},   // one colour change, one write
        {0.4, false, false, 2, -1.0},
        {0.5, true, true, 3, 3.0},     // the write fails
        {0.6, false, true, 3, 2.9},    // not retried at once
        {1.0, true, true, 3, 2.5},     // nor on a change within the delay
        {3.6, false, true, 4, 3.0},    // retried once the delay is over
        {3.7, false, false, 4, 2.9},
        {6.7, false, false, 5, -1.0},  // retried again, succeeds
        {6.8, false, false, 5, -1.0},
    };
    std::uint8_t red = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.t);
        // A new red value each time, so each change really alters the layout text.
        if (s.change_colour) app.windows[0].curves[0].color.r = ++red;
        w.fail = s.fail;
        layout_autosave(app, s.t, w.fn());
        EXPECT_EQ(w.writes, s.writes);
        // The remaining wait is a difference of decimal times, which doubles do not hold exactly,
        // hence the tolerance.
        EXPECT_NEAR(layout_retry_delay(app, s.t), s.retry_in, 1e-9);
        if (s.retry_in >= 0.0)
            EXPECT_EQ(app.layout_save_error.value_or("none"), "Layout not saved: disk full");
        else
            EXPECT_FALSE(app.layout_save_error.has_value());
    }
    // The colour changed at 1.0, during the wait, is not lost: a retry writes the state as it is
    // by then, not the text that failed.
    EXPECT_EQ(w.last, compact(snapshot_layout(app)));
    // An overdue retry asks for a frame at once.
    app.layout_retry_at = 1.0;
    // The plain difference would be 1 - 5 = -4, but a negative result means that no retry is
    // waiting, so an overdue one is reported as 0.
    EXPECT_EQ(layout_retry_delay(app, 5.0), 0.0);
    test::LangGuard fr(Lang::Fr);
    // Nothing in the layout has changed since the last write; the overdue retry alone is enough
    // for another attempt. Only the sentence around the writer's own message is translated.
    w.fail = true;
    layout_autosave(app, 5.0, w.fn());
    EXPECT_EQ(app.layout_save_error.value_or("none"), "Disposition non enregistrée : disk full");
}

// The auto-save keeps last frame's glossary list to reuse its strings: entries that go, grow,
// shrink or turn blank between frames must show in the text exactly as a fresh snapshot has them.
TEST(LayoutAutosave, GlossaryEditsBetweenFramesAreWritten) {
    CountingWriter w;
    AppState app = loaded();
    using Glossary = std::map<std::string, std::string>;
    const std::string long_text(300, 'd');
    // Each step is an edit of the one before: b leaves the middle, so c moves up into its place;
    // then a grows to 300 characters while c shrinks; then a shrinks, c grows and a blank b must
    // be left out; then the list empties and refills with a non-ASCII name. Text left over from a
    // reused string would show in the comparison.
    const Glossary steps[] = {
        {{"a", "one"}, {"b", "two"}, {"c", "three"}},
        {{"a", "one"}, {"c", "three"}},
        {{"a", long_text}, {"c", "3"}},
        {{"a", "x"}, {"b", " \t "}, {"c", long_text}},
        {},
        {{"z", "last"}, {"\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
    };
    double t = 0.0;
    int writes = 0;
    for (const Glossary& g : steps) {
        app.glossary = g;
        EXPECT_TRUE(layout_autosave(app, t += 0.1, w.fn()));
        EXPECT_EQ(w.writes, ++writes);
        // snapshot_layout builds its document anew, so it serves as the reference for what the
        // auto-save wrote from its reused list.
        EXPECT_EQ(w.last, compact(snapshot_layout(app))) << w.last;
        EXPECT_FALSE(layout_autosave(app, t += 0.1, w.fn())) << "an unchanged frame writes nothing";
    }
    // Comparing two texts would also pass if both lacked the glossary; this shows that the last
    // entry is really there.
    EXPECT_NE(w.last.find("\"z\""), std::string::npos);
}

TEST(ApplyLayout, WindowIdsPanelsAndMaps) {
    // Set directly because the language changes halfway through this test. Default panel names are
    // made in the language current when the layout is applied, and English is put back after the
    // French part.
    set_current_lang(Lang::En);
    AppState app = loaded();
    LayoutConfig doc;
    doc.tabs = {TabConfig{"A", {time_window({"speed"}), time_window({"rpm"})}, true, {}, {}, {}},
                TabConfig{"   ", {time_window({"missing"}), time_window({"missing"}, WindowKind::Gauge),
                                  time_window({"speed"})}, false, {}, {}, {}},
                TabConfig{" B ", {}, false, {}, {}, {}}};
    // Past the last tab, so it is brought down to the last one, index 2.
    doc.active_tab = 7;
    app.renaming_tab = 1;
    apply_layout(app, doc);
    ASSERT_EQ(app.panels.size(), 3u);
    EXPECT_EQ(app.panels[0].name, "A");
    // A name of nothing but spaces is replaced by a numbered one, while " B " keeps its spaces:
    // they only matter for deciding whether a name is blank.
    EXPECT_EQ(app.panels[1].name, "Panel 2");
    EXPECT_EQ(app.panels[2].name, " B ");
    EXPECT_EQ(app.active_panel, 2u);
    EXPECT_FALSE(app.renaming_tab);
    // Ids run through all panels in order, each map after its panel's windows: A takes 0 and 1
    // with its map at 2, the gauge takes 3 and the speed window 4. The dropped time window uses
    // none, which leaves 5 as the next.
    EXPECT_EQ(app.next_window_id, 5u);
    // The third panel is live; look at the stored ones.
    const auto& first = app.panels[0];
    ASSERT_EQ(first.windows.size(), 2u);
    EXPECT_EQ(first.windows[0].id, 0u);
    EXPECT_EQ(first.windows[1].id, 1u);
    ASSERT_TRUE(first.map);
    EXPECT_EQ(first.map->id, 2u);
    // The document names no position channels, so the map has taken one from the recording.
    EXPECT_EQ(first.map->lat_channel, "gps_lat");
    const auto& second = app.panels[1].windows;
    ASSERT_EQ(second.size(), 2u) << "the empty time window is dropped, the gauge kept";
    EXPECT_EQ(second[0].kind, WindowKind::Gauge);
    EXPECT_EQ(second[0].id, 3u);
    EXPECT_EQ(second[1].id, 4u);
    set_current_lang(Lang::Fr);
    apply_layout(app, doc);
    EXPECT_EQ(app.panels[1].name, "Panneau 2");
    set_current_lang(Lang::En);

    // Legacy single-panel form.
    LayoutConfig legacy;
    legacy.windows = {time_window({"speed"}), time_window({"rpm"})};
    legacy.map_open = true;
    apply_layout(app, legacy);
    ASSERT_EQ(app.panels.size(), 1u);
    EXPECT_EQ(app.panels[0].name, "Panel 1");
    ASSERT_EQ(app.windows.size(), 2u);
    // Numbering starts again from 0 for each applied layout, although the previous one had left
    // off higher.
    EXPECT_EQ(app.windows[1].id, 1u);
    ASSERT_TRUE(app.map);
    EXPECT_EQ(app.map->id, 2u);
}

TEST(ApplyLayout, EmptyDocumentAndOptions) {
    AppState app = loaded({"speed", "f"});
    app.dataset->channels[0].cal = ChannelCal{2, 0, "u"};
    app.dataset->channels[0].filter = Filter::low_pass(1);
    app.dataset->channels[1].formula = "speed*2";
    app.layout_mode = LayoutMode::Tiles;
    app.touch_mode = true;
    app.channel_sort_az = true;
    app.touch_zoom = 2.0f;
    app.fusion_config = FusionConfig{};
    app.maptiler_key = "k";
    app.glossary = {{"speed", "v"}};
    app.aliases = {{"x", {{"speed", 1, 0}}}};
    // An empty document is not a no-op. Calibrations, filters, formula channels and display
    // options go back to their defaults, while the map key, the fusion settings, the glossary and
    // the aliases stay.
    apply_layout(app, LayoutConfig{});
    // Still two channels, but not the same two: the formula channel f is gone, since the document
    // does not list it, and the alias x has been added.
    ASSERT_EQ(app.dataset->channels.size(), 2u) << "the alias copy x is made";
    EXPECT_EQ(app.dataset->channels[0].name, "speed");
    EXPECT_FALSE(app.dataset->channels[0].cal);
    EXPECT_TRUE(app.dataset->channels[0].filter.is_none());
    EXPECT_EQ(app.dataset->channels[1].name, "x");
    EXPECT_EQ(app.layout_mode, LayoutMode::Floating);
    EXPECT_FALSE(app.touch_mode);
    EXPECT_FALSE(app.channel_sort_az);
    EXPECT_FLOAT_EQ(app.touch_zoom, 1.4f);
    EXPECT_TRUE(app.fusion_config);
    EXPECT_EQ(app.maptiler_key, "k");
    EXPECT_EQ(app.glossary.size(), 1u);
    ASSERT_EQ(app.panels.size(), 1u);
    EXPECT_TRUE(app.windows.empty());

    struct Case {
        float in, out;
    } zooms[] = {{0.5f, 1.0f}, {3.0f, 2.5f}, {1.7f, 1.7f}};
    // The zoom is held between 1.0 and 2.5: 0.5 is raised to 1.0, 3.0 is lowered to 2.5 and 1.7
    // passes unchanged.
    for (const auto& z : zooms) {
        LayoutConfig doc;
        doc.touch_zoom = z.in;
        apply_layout(app, doc);
        EXPECT_FLOAT_EQ(app.touch_zoom, z.out) << z.in;
    }
}

TEST(ApplyLayout, ChannelSettingsFromTheDocument) {
    AppState app = loaded({"speed", "rpm"});
    LayoutConfig doc;
    // Two rules for a name that is already taken: the first definition of v wins over the second,
    // and a formula never replaces a recorded channel such as rpm.
    doc.virtual_channels = {{"v", "speed+1"}, {"v", "speed+2"}, {"rpm", "0"}};
    // Here the last entry wins, so speed ends with slope 4. The calibration for v only finds its
    // channel if the formula channels are created first, and the entry for an unknown channel is
    // ignored.
    doc.channel_cals = {{"v", 3.0, 0.0, "m"}, {"speed", 2.0, 1.0, "a"}, {"speed", 4.0, 0.0, "b"}, {"nope", 1, 0, ""}};
    doc.channel_filters = {{"rpm", Filter::moving_average(50)}};
    doc.glossary = {{"speed", "one"}, {"speed", "two"}};
    apply_layout(app, doc);
    const auto& ch = app.dataset->channels;
    ASSERT_EQ(ch.size(), 3u);
    // rpm is the second recorded channel and so holds 1.0 throughout; the formula "0" would have
    // turned it into zeros.
    EXPECT_EQ(ch[1].values, std::vector<double>(50, 1.0)) << "the recorded rpm keeps its samples";
    EXPECT_FALSE(ch[1].formula);
    EXPECT_EQ(ch[2].formula, "speed+1");
    EXPECT_EQ(ch[2].values.size(), 50u) << "formula channels are evaluated";
    EXPECT_EQ(ch[2].cal, (ChannelCal{3.0, 0.0, "m"}));
    EXPECT_EQ(ch[0].cal, (ChannelCal{4.0, 0.0, "b"}));
    EXPECT_EQ(ch[1].filter, Filter::moving_average(50));
    EXPECT_EQ(app.glossary.at("speed"), "two");

    AppState none = make_app_state(Lang::En, Theme::Dark);
    doc.mode = LayoutMode::Tiles;
    // The document now asks for tiles as well, so the mode staying Floating shows that the setting
    // was skipped and not merely absent.
    apply_layout(none, doc);
    EXPECT_EQ(none.glossary.at("speed"), "two");
    EXPECT_EQ(none.layout_mode, LayoutMode::Floating) << "without a recording only aliases and glossary change";
}

TEST(ApplyLayout, SnapshotApplySnapshotIsStable) {
    AppState app = loaded();
    LayoutConfig doc;
    WindowConfig xy = time_window({"speed", "rpm"}, WindowKind::Xy);
    xy.rect = RectConfig{0.1f, 0.1f, 0.4f, 0.3f};
    xy.area_heights = {0.4f, 0.6f};
    doc.tabs = {TabConfig{"A", {time_window({"speed"}), xy}, true, RectConfig{0.5f, 0, 0.5f, 0.5f}, "gps_lat", "gps_lng"},
                TabConfig{"B", {time_window({"rpm"}, WindowKind::Histogram)}, false, {}, {}, {}}};
    // With B active, A is written from its stored record and B from the live state, so one round
    // trip covers both ways of writing a panel.
    doc.active_tab = 1;
    doc.mode = LayoutMode::Tiles;
    doc.channel_cals = {{"speed", 3.6, 0.0, "km/h"}};
    doc.virtual_channels = {{"double", "speed*2"}};
    doc.glossary = {{"rpm", "engine"}};
    doc.aliases = {{"acc_x", {{"rpm", 0.5, 1.0}}}};
    doc.touch_zoom = 2.0f;
    apply_layout(app, doc);
    // The shell records a window's placement once it has shown it.
    for (auto& p : app.panels) {
        for (auto& w : p.windows) w.rect = w.pending_rect;
        if (p.map) p.map->rect = p.map->pending_rect;
    }
    for (auto& w : app.windows) w.rect = w.pending_rect;
    if (app.map) app.map->rect = app.map->pending_rect;
    // Taken only after every window and map has its place, as it would be once the panels had been
    // shown.
    const std::string first = compact(snapshot_layout(app));

    AppState again = loaded();
    // Applied to a fresh recording without calibrations, formulas or aliases, so whatever appears
    // in the second text came through the document.
    apply_layout(again, snapshot_layout(app));
    for (auto& p : again.panels) {
        for (auto& w : p.windows) w.rect = w.pending_rect;
        if (p.map) p.map->rect = p.map->pending_rect;
    }
    // The live panel is B, which has no map, so only its windows need placing here.
    for (auto& w : again.windows) w.rect = w.pending_rect;
    EXPECT_EQ(compact(snapshot_layout(again)), first);
    // Two equal texts could both lack the settings; this makes sure that the calibration is in
    // them.
    EXPECT_NE(first.find("km/h"), std::string::npos);
}

// The curves of an applied layout are written back as they were read, every setting at any value.
TEST(ApplyLayout, CurvesAreWrittenBackAsTheyWereRead) {
    AppState app = loaded();
    WindowConfig xy = time_window({"speed", "rpm"}, WindowKind::Xy);
    // Borrows the helper's curve list, so the X side holds a curve on a channel that the Y side
    // does not use.
    xy.xy_x_curves = time_window({"gps_lat"}).curves;
    CurveConfig& c = xy.curves[0];
    c.filter = Filter::low_pass(3.0);
    c.y_mode = CurveYMode::fixed(-1.0, 2.5);
    c.hidden = true;
    c.shift_x = -0.25;
    c.ref_lines = {RefLine::custom(1.5), RefLine{}};
    // This value and the two below need more than 32 bits. Cut to 32, 2^40 and the 2^32 given to
    // the second curve would both become 0, so a narrower type anywhere on the way makes the
    // comparison fail.
    c.area = UINT64_MAX;
    c.man_top = 0.125f;
    c.man_bottom = 0.75f;
    c.best_fit = UINT64_MAX;
    c.x_axis = std::uint64_t{1} << 40;
    xy.curves[1].best_fit = 4294967296;
    LayoutConfig doc;
    doc.tabs = {TabConfig{"A", {xy}, false, {}, {}, {}}};
    apply_layout(app, doc);
    const LayoutConfig back = snapshot_layout(app);
    ASSERT_EQ(back.tabs.size(), 1u);
    ASSERT_EQ(back.tabs[0].windows.size(), 1u);
    // Whole curves are compared, so a field added to CurveConfig and to its equality is covered
    // here as soon as the test sets it.
    EXPECT_EQ(back.tabs[0].windows[0].curves, xy.curves);
    EXPECT_EQ(back.tabs[0].windows[0].xy_x_curves, xy.xy_x_curves);
}

// Right after a layout is applied no window has been placed yet; those of the panels not shown
// keep only their pending places until they are. A snapshot then (the next auto-save or a restart
// before the panel is opened) must give the places back, not drop them.
TEST(ApplyLayout, WindowsNotPlacedYetKeepTheirPlacesInTheSnapshot) {
    AppState app = loaded();
    LayoutConfig doc;
    WindowConfig a = time_window({"speed"});
    a.rect = RectConfig{0.0f, 0.0f, 0.5f, 1.0f};
    WindowConfig b = time_window({"rpm"});
    b.rect = RectConfig{0.5f, 0.25f, 0.5f, 0.75f};
    doc.tabs = {TabConfig{"A", {a}, false, {}, {}, {}},
                TabConfig{"B", {b}, true, RectConfig{0.1f, 0.2f, 0.3f, 0.4f}, "gps_lat", "gps_lng"}};
    // Each panel is tried both as the live one and as a stored one, since a snapshot reads the two
    // from different places.
    for (std::size_t active : {0u, 1u}) {
        doc.active_tab = active;
        apply_layout(app, doc);
        const LayoutConfig snap = snapshot_layout(app);
        ASSERT_EQ(snap.tabs.size(), 2u);
        EXPECT_EQ(snap.tabs[0].windows.at(0).rect, a.rect) << active;
        EXPECT_EQ(snap.tabs[1].windows.at(0).rect, b.rect) << active;
        EXPECT_EQ(snap.tabs[1].map_rect, doc.tabs[1].map_rect) << active;
    }
    // Once shown, the window's own place is what counts.
    app.windows.at(0).pending_rect.reset();
    // The loop ended with panel B active, so app.windows holds B's window and the result is read
    // from tab 1.
    app.windows.at(0).rect = RectConfig{0.2f, 0.2f, 0.2f, 0.2f};
    EXPECT_EQ(snapshot_layout(app).tabs[1].windows.at(0).rect, (RectConfig{0.2f, 0.2f, 0.2f, 0.2f}));
}

// Opening files with a profile layout present: each file keeps its own units, calibrations,
// filters and formula channels where the layout sets none for that channel name; a unit in the
// layout is a setting like any calibration, and applies.
TEST(InstallRecording, FileSettingsSurviveTheProfileLayout) {
    // The saved layout is one file that these tests share, and one left by an earlier test would
    // be applied to the first recording. Removing a file that does not exist is not an error.
    std::filesystem::remove(layout_path());
    AppState app = make_app_state(Lang::En, Theme::Dark);
    Dataset first = recording({"speed", "rpm", "lap_f"});
    // Slope 1 and offset 0: this calibration changes no value and only carries the unit, whereas
    // the one for rpm also converts.
    first.channels[0].cal = ChannelCal{1.0, 0.0, "km/h"};
    first.channels[1].cal = ChannelCal{0.5, 2.0, "rpm"};
    first.channels[1].filter = Filter::low_pass(5.0);
    first.channels[2].formula = "speed*3";
    install_recording(app, first, std::nullopt);
    // This writer really saves to the profile, because the next install_recording has to find the
    // layout there.
    ASSERT_TRUE(layout_autosave(app, 0.0, [](const std::filesystem::path& p, std::string_view t) {
        return write_file_atomic(p, t);
    }));
    ASSERT_TRUE(std::filesystem::exists(layout_path()));

    // Reopened: everything of its own is kept.
    install_recording(app, first, std::nullopt);
    const auto& ch = app.dataset->channels;
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[0].cal, (ChannelCal{1.0, 0.0, "km/h"}));
    EXPECT_EQ(ch[1].cal, (ChannelCal{0.5, 2.0, "rpm"}));
    EXPECT_EQ(ch[1].filter, Filter::low_pass(5.0));
    EXPECT_EQ(ch[2].formula, "speed*3");
    EXPECT_EQ(ch[2].values.size(), 50u);
    // The remembered text is cleared when a recording is installed, so the next auto-save writes
    // again even if the layout has not changed.
    EXPECT_TRUE(app.last_layout_json.empty());

    // Another file with a speed channel of its own unit, and one without a unit.
    Dataset second = recording({"speed", "rpm", "oil"});
    // Each channel meets another rule: speed has a unit here and in the layout, rpm has a
    // calibration only in the layout, and oil has one only in the file.
    second.channels[0].cal = ChannelCal{1.0, 0.0, "mph"};
    second.channels[2].cal = ChannelCal{1.0, 0.0, "bar"};
    install_recording(app, second, std::nullopt);
    EXPECT_EQ(app.dataset->channels[0].cal, (ChannelCal{1.0, 0.0, "km/h"})) << "the layout's unit applies";
    EXPECT_EQ(app.dataset->channels[1].cal, (ChannelCal{0.5, 2.0, "rpm"})) << "a real calibration of the layout applies";
    EXPECT_EQ(app.dataset->channels[2].cal, (ChannelCal{1.0, 0.0, "bar"})) << "none in the layout: the file's own";
    Dataset third = recording({"speed"});
    install_recording(app, third, std::nullopt);
    EXPECT_EQ(app.dataset->channels[0].cal, (ChannelCal{1.0, 0.0, "km/h"}));
    // The earlier file's formula channel is in the layout and so comes back.
    ASSERT_EQ(app.dataset->channels.size(), 2u);
    EXPECT_EQ(app.dataset->channels[1].name, "lap_f");

    // Layout > Load keeps the document's settings exactly.
    LayoutConfig doc;
    // Applied directly, the empty document removes lap_f and leaves only the recorded channel.
    // Nothing is carried over from the file here, unlike in install_recording.
    apply_layout(app, doc);
    EXPECT_EQ(app.dataset->channels.size(), 1u);
}

// Windows restored on another recording keep their saved titles; a window opened after them takes a
// number none of them shows.
TEST(InstallRecording, ANewWindowTakesANumberNoOpenWindowHas) {
    std::filesystem::remove(layout_path());
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, recording({"a", "b", "c", "speed"}), std::nullopt);
    // Three graphs on channels the next file lacks, eight it can show, and a rainfall: #0 … #11.
    for (std::uint64_t id = 0; id < 11; ++id) {
        // Windows 0, 1 and 2 get a, b and c, one each; windows 3 to 10 all show speed, the only
        // one of these channels the next recording has.
        const std::size_t channel = id < 3 ? std::size_t(id) : 3;
        app.windows.push_back(new_plot_window(id, window_title(app.dataset->channels[channel].name, id),
                                              {new_plot_curve(channel, {200, 10, 10, 255})}, {}));
    }
    // The windows were pushed in directly, without drawing on the counter, so it is moved past
    // them by hand.
    app.next_window_id = 11;
    add_rainfall_window(app);
    ASSERT_EQ(app.windows.back().title, "Rainfall — #11");
    ASSERT_TRUE(layout_autosave(app, 0.0, [](const std::filesystem::path& p, std::string_view t) {
        return write_file_atomic(p, t);
    }));

    install_recording(app, recording({"speed", "rpm"}), std::nullopt);
    ASSERT_EQ(app.windows.size(), 9u) << "the three graphs on a, b, c are left out";
    add_rainfall_window(app);
    const PlotWindow& added = app.windows.back();
    // The nine restored windows get new ids from 0 but keep their titles, #3 to #11. The next id
    // alone would give #9, which a graph already shows, so the number continues after the highest
    // title.
    EXPECT_EQ(added.title, "Rainfall — #12");
    for (std::size_t i = 0; i + 1 < app.windows.size(); ++i) {
        EXPECT_NE(window_title_number(app.windows[i].title), window_title_number(added.title)) << app.windows[i].title;
        // Ids must differ too, not just the numbers in the titles: they are what tells two windows
        // apart in the state.
        EXPECT_NE(app.windows[i].id, added.id);
    }
}

// The number counts only when it follows the last " — #" and runs to the end of the title. No
// digits, a letter after them or a missing dash gives none. The largest 64-bit number is still
// read, while twenty nines are too large and give none instead of wrapping.
TEST(WindowTitle, NumberOnlyFromTheTitleForm) {
    struct Case {
        const char* title;
        std::optional<std::uint64_t> number;
    } cases[] = {
        {"Engine RPM — #9", 9},
        {"Rainfall — #12 — #3", 3},
        {"Rainfall — #", std::nullopt},
        {"Rainfall — #9a", std::nullopt},
        {"Rainfall #9", std::nullopt},
        {"X — #18446744073709551615", UINT64_MAX},
        {"X — #99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(window_title_number(c.title), c.number) << c.title;
}

// The same through real cvx files opened from disk, the way File > Open does it.
TEST(InstallRecording, CvxFileSettingsSurviveReopeningAndDoNotPassToTheNextFile) {
    std::filesystem::remove(layout_path());
    test::TempDir dir;
    Dataset own = recording({"speed", "rpm", "lap_f"});
    own.channels[0].cal = ChannelCal{3.6, 0.0, "km/h"};
    own.channels[1].cal = ChannelCal{1.0, 0.0, "rpm"};
    own.channels[1].filter = Filter::moving_average(20.0);
    own.channels[2].formula = "speed*3";
    const auto first_path = dir.file("first.cvx");
    ASSERT_TRUE(write_cvx(first_path, own, LapConfig{}, {}, 1).ok());
    // rpm has a unit of its own here and no filter, so both the unit and the filter checked at the
    // end can only come from the layout.
    Dataset bare = recording({"speed", "rpm"});
    bare.channels[1].cal = ChannelCal{1.0, 0.0, "tr/min"};
    const auto second_path = dir.file("second.cvx");
    ASSERT_TRUE(write_cvx(second_path, bare, LapConfig{}, {}, 1).ok());
    const auto save = [](const std::filesystem::path& p, std::string_view t) { return write_file_atomic(p, t); };

    AppState app = make_app_state(Lang::En, Theme::Dark);
    open_path(app, first_path);
    // A failed opening leaves its reason in the status message, which is printed here; the checks
    // below could not run without a dataset.
    ASSERT_TRUE(app.dataset) << app.status_message.value_or("");
    // Saving between the two openings matters: the second one then meets the settings of both the
    // file and the layout.
    ASSERT_TRUE(layout_autosave(app, 0.0, save));
    open_path(app, first_path);
    ASSERT_TRUE(app.dataset) << app.status_message.value_or("");
    // lap_f is now defined in the file and in the layout, yet must appear only once.
    ASSERT_EQ(app.dataset->channels.size(), 3u);
    EXPECT_EQ(app.dataset->channels[0].cal, (ChannelCal{3.6, 0.0, "km/h"}));
    EXPECT_EQ(app.dataset->channels[1].cal, (ChannelCal{1.0, 0.0, "rpm"}));
    EXPECT_EQ(app.dataset->channels[1].filter, Filter::moving_average(20.0));
    EXPECT_EQ(app.dataset->channels[2].formula, "speed*3");
    ASSERT_TRUE(layout_autosave(app, 1.0, save));

    // The layout now carries speed's real calibration and rpm's unit: both apply to the next
    // file's channels of those names.
    open_path(app, second_path);
    ASSERT_TRUE(app.dataset) << app.status_message.value_or("");
    EXPECT_EQ(app.dataset->channels[0].cal, (ChannelCal{3.6, 0.0, "km/h"}));
    EXPECT_EQ(app.dataset->channels[1].cal, (ChannelCal{1.0, 0.0, "rpm"}));
    EXPECT_EQ(app.dataset->channels[1].filter, Filter::moving_average(20.0)) << "the layout's filter applies";
    // A failed ASSERT returns before this line, so the removal at the start of each test is needed
    // as well.
    std::filesystem::remove(layout_path());
}

// A unit the user gives a channel, with slope 1 and offset 0, is kept through the auto-save when
// the file is opened again and when the program starts again on it.
TEST(InstallRecording, UnitOnlyCalibrationSurvivesReopeningAndARestart) {
    std::filesystem::remove(layout_path());
    test::TempDir dir;
    const auto path = dir.file("run.cvx");
    // The file is written without any calibration, so a unit found after reopening can only have
    // come through the layout.
    ASSERT_TRUE(write_cvx(path, recording({"speed", "rpm"}), LapConfig{}, {}, 1).ok());
    const auto save = [](const std::filesystem::path& p, std::string_view t) { return write_file_atomic(p, t); };
    const std::optional<ChannelCal> tr_min = ChannelCal{1.0, 0.0, "tr/min"};

    AppState app = make_app_state(Lang::Fr, Theme::Dark);
    open_path(app, path);
    ASSERT_TRUE(app.dataset) << app.status_message.value_or("");
    // Stands for the user's edit: it changes the program state and not the file.
    app.dataset->channels[1].cal = tr_min;
    ASSERT_TRUE(layout_autosave(app, 0.0, save));
    open_path(app, path);
    ASSERT_TRUE(app.dataset) << app.status_message.value_or("");
    EXPECT_EQ(app.dataset->channels[1].cal, tr_min) << "reopened";
    // The channel left alone must not pick up a calibration on the way.
    EXPECT_FALSE(app.dataset->channels[0].cal);
    ASSERT_TRUE(layout_autosave(app, 1.0, save));

    // A restart: a new program state with the same profile opens the same file.
    AppState restarted = make_app_state(Lang::Fr, Theme::Dark);
    open_path(restarted, path);
    ASSERT_TRUE(restarted.dataset) << restarted.status_message.value_or("");
    EXPECT_EQ(restarted.dataset->channels[1].cal, tr_min) << "after a restart";
    std::filesystem::remove(layout_path());
}

TEST(InstallRecording, MotecUnitsSurviveReopeningWithTheProfileLayout) {
    const auto path = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real MoTeC file here";
    std::filesystem::remove(layout_path());
    // Collects the whole calibration of each channel in order, empty ones included, so a change of
    // slope, channel order or channel count also fails the comparison.
    auto units = [](const Dataset& ds) {
        std::vector<std::optional<ChannelCal>> out;
        for (const auto& c : ds.channels) out.push_back(c.cal);
        return out;
    };
    auto read = read_data_file(path);
    ASSERT_TRUE(read.ok()) << read.error();
    const auto expected = units(read.value());
    // If the file held no unit at all, the comparison at the end would prove nothing.
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const auto& c) { return c && !c->unit.empty(); }));
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, read.value(), std::nullopt);
    ASSERT_TRUE(layout_autosave(app, 0.0, [](const std::filesystem::path& p, std::string_view t) {
        return write_file_atomic(p, t);
    }));
    // Read from disk again, as reopening would do, and installed with the saved layout now in
    // place.
    install_recording(app, read_data_file(path).value(), std::nullopt);
    EXPECT_EQ(units(*app.dataset), expected);
    std::filesystem::remove(layout_path());
}

}  // namespace
}  // namespace lum
