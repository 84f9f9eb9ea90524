// The keep behind every install and layout: all or nothing, at the cost of what the action changes.
#include "shell/session_keep.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/vchan.h"
#include "shell/hooks.h"
#include "shell/layout_apply.h"
#include "shell/layout_snapshot.h"
#include "shell/open_save.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

// Channels on the shared axis and on their own, with settings, a formula channel and an alias copy
// ("gps_lat" from "Lat"), two windows on two panels, a map and a lap view.
AppState busy_session() {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    Dataset ds;
    ds.source = "/logs/run.csv";
    for (int i = 0; i < 40; ++i) ds.time.push_back(i * 0.25);
    auto add = [&](const char* name, double scale) -> Channel& {
        Channel ch;
        ch.name = name;
        for (int i = 0; i < 40; ++i) ch.values.push_back(scale * i);
        ds.channels.push_back(std::move(ch));
        return ds.channels.back();
    };
    add("speed", 1.0).cal = ChannelCal{3.6, 0.0, "km/h"};
    add("rpm", 100.0).filter = Filter::low_pass(5.0);
    Channel& lat = add("Lat", 0.001);
    lat.time = ds.time;
    for (double& t : *lat.time) t += 0.1;
    Channel twice;
    twice.name = "twice";
    twice.formula = "speed * 2";
    ds.channels.push_back(std::move(twice));
    app.dataset = std::move(ds);
    (void)eval_virtual_channels(*app.dataset);
    app.aliases = {{"gps_lat", {{"Lat", 1.0, 0.0}}}};
    apply_aliases(app);

    app.windows.push_back(new_plot_window(app.next_window_id++, "Speed", {new_plot_curve(0, Rgba{})}, YLayout{}));
    Panel other;
    other.name = "Other";
    other.windows.push_back(new_plot_window(app.next_window_id++, "Twice", {new_plot_curve(3, Rgba{})}, YLayout{}));
    app.panels.push_back(std::move(other));
    app.map = MapView{};
    app.lap_view = Dataset{};
    app.lap_view->source = "the lap view";
    app.lap_view_segments = std::make_pair(std::vector<LapSegment>{}, 4.0);
    app.glossary["speed"] = "how fast";
    app.status_message = "before";
    app.cursor = 2.5;
    return app;
}

// Everything a failed action must leave as it found: the channel list with its samples and their
// addresses, the views and the settings the layout document holds.
std::string described(const AppState& app) {
    std::string s;
    if (app.dataset) {
        for (const Channel& ch : app.dataset->channels) {
            s += fmt::format("{} @{} [{}]", ch.name, fmt::ptr(ch.values.data()), fmt::join(ch.values, ","));
            if (ch.time) s += fmt::format(" t@{} [{}]", fmt::ptr(ch.time->data()), fmt::join(*ch.time, ","));
            if (ch.cal) s += fmt::format(" cal {} {} {}", ch.cal->scale, ch.cal->offset, ch.cal->unit);
            s += fmt::format(" filter {} {}", int(ch.filter.kind), ch.filter.cutoff_hz);
            if (ch.formula) s += " = " + *ch.formula;
            s += "\n";
        }
        s += fmt::format("axis @{}\n", fmt::ptr(app.dataset->time.data()));
    }
    s += fmt::format("windows {} map {} panels {} lap view {} {}\n", app.windows.size(), app.map.has_value(),
                     app.panels.size(), app.lap_view ? app.lap_view->source : "none", app.lap_view_segments.has_value());
    for (const PlotWindow& w : app.windows) s += w.title + "\n";
    for (const Panel& p : app.panels) {
        s += p.name + ":";
        for (const PlotWindow& w : p.windows) s += " " + w.title;
        s += "\n";
    }
    s += fmt::format("{} {} {}\n", app.status_message.value_or("-"), app.cursor, fmt::join(app.alias_channels, ","));
    std::string doc;
    EXPECT_TRUE(layout_to_compact_json(snapshot_layout(app), doc).ok());
    return s + doc;
}

std::vector<std::string> g_copies;
std::string g_throw_after;

// A copy that throws, at each copy the keep makes, for both actions: nothing was moved yet, so the
// recording, its windows and panels and every setting are as they were.
TEST(SessionKeep, AThrowDuringItsCopiesLeavesTheSessionAsItWas) {
    const test::LangGuard en(Lang::En);
    for (const SessionKeep::Take take : {SessionKeep::Take::Recording, SessionKeep::Take::Layout}) {
        AppState app = busy_session();
        const std::string before = described(app);
        g_copies.clear();
        g_session_keep_copied = [](std::string_view what) { g_copies.emplace_back(what); };
        {
            SessionKeep keep(app, take);
            keep.put_back(app);
        }
        g_session_keep_copied = nullptr;
        ASSERT_EQ(described(app), before) << "a keep put back at once changes nothing";
        ASSERT_GE(g_copies.size(), 30u);
        EXPECT_EQ(g_copies.back(), take == SessionKeep::Take::Layout ? "channel list" : "fusion_config");

        for (const std::string& copy : g_copies) {
            g_throw_after = copy;
            g_session_keep_copied = [](std::string_view what) {
                if (what == g_throw_after) throw std::bad_alloc();
            };
            EXPECT_THROW({ SessionKeep keep(app, take); }, std::bad_alloc) << copy;
            g_session_keep_copied = nullptr;
            EXPECT_EQ(described(app), before) << "a throw after copying " << copy;
        }
    }
}

// A layout that throws once its channels, windows and maps are made puts back the channel list as
// it was around the very same arrays (nothing of the recording was copied), the formula results and
// alias copies it had replaced, the views and the lap view. One that succeeds leaves the recorded
// samples where they were too.
TEST(SessionKeep, ALayoutSharesTheRecordedSamplesAndPutsBackWhatItReplaced) {
    const test::LangGuard en(Lang::En);
    AppState app = busy_session();
    const std::string before = described(app);
    auto address = [&](const char* name) {
        for (const Channel& ch : app.dataset->channels)
            if (ch.name == name) return static_cast<const void*>(ch.values.data());
        return static_cast<const void*>(nullptr);
    };
    const void* speed = address("speed");
    const void* lat = address("Lat");
    const void* time_of_lat = app.dataset->channels[2].time->data();

    std::vector<double> twice;
    for (const Channel& ch : app.dataset->channels)
        if (ch.name == "twice") twice = ch.values;
    ASSERT_FALSE(twice.empty());

    LayoutConfig doc;
    // The alias pass runs before the formulas are replaced: a copy of one takes its results as they were.
    doc.aliases = {{"acc_y", {{"rpm", 0.5, 0.0}}}, {"acc_x", {{"twice", 1.0, 0.0}}}};
    doc.virtual_channels = {{"thrice", "speed * 3"}, {"twice", "rpm + 1"}};
    doc.channel_cals = {{"rpm", 2.0, 1.0, "x"}};
    doc.channel_filters = {{"speed", Filter::moving_average(40.0)}};
    doc.tabs.resize(3);
    doc.tabs[1].windows.resize(1);
    doc.tabs[1].windows[0].title = "New";
    doc.tabs[1].windows[0].curves.resize(1);
    doc.tabs[1].windows[0].curves[0].channel = "thrice";
    doc.tabs[0].map_open = true;
    doc.maptiler_key = "key";
    {
        // Stopped before the formulas went, the list shifted by a channel made ahead of all.
        SessionKeep keep(app, SessionKeep::Take::Layout);
        Channel fresh;
        fresh.name = "fresh";
        fresh.values = {1, 2};
        app.dataset->channels.insert(app.dataset->channels.begin(), std::move(fresh));
        keep.put_back(app);
    }
    EXPECT_EQ(described(app), before);
    g_store_map_key = [](const std::string&) { throw std::bad_alloc(); };
    EXPECT_THROW(apply_layout(app, doc), std::bad_alloc);
    g_store_map_key = nullptr;
    EXPECT_EQ(described(app), before);

    doc.maptiler_key.clear();
    apply_layout(app, doc);
    EXPECT_EQ(address("speed"), speed) << "the recorded samples are used where they are";
    EXPECT_EQ(address("Lat"), lat);
    EXPECT_EQ(app.dataset->channels[2].time->data(), time_of_lat);
    std::vector<std::string> names;
    for (const Channel& ch : app.dataset->channels) names.push_back(ch.name);
    EXPECT_EQ(names, (std::vector<std::string>{"speed", "rpm", "Lat", "acc_y", "acc_x", "thrice", "twice"}));
    EXPECT_EQ(app.dataset->channels[4].values, twice);
    EXPECT_EQ(app.dataset->channels[6].values.at(3), 602.0) << "the document's formula, on rpm as it calibrates it";
    EXPECT_EQ(app.panels.size(), 3u);
    EXPECT_FALSE(app.lap_view) << "no laps selected";
}

}  // namespace
}  // namespace lum
