// Layouts in the running program: the auto-save at the end of frames and the Layout menu.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <imgui.h>

#include "app/app.h"
#include "base/files.h"
#include "base/memory_ceiling.h"
#include "persistence/settings_bounds.h"
#include "shell/layout_apply.h"
#include "shell/layout_start.h"
#include "shell/open_save.h"
#include "model/cvx.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "support/peak_memory.h"
#include "support/app_harness.h"
#include "support/channel_builder.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::GuiHarness;

Dataset small_recording() {
    Dataset ds;
    ds.source = "/logs/run.csv";
    ds.time = {0.0, 0.5, 1.0, 1.5};
    Channel speed;
    speed.name = "speed";
    speed.values = {1, 2, 3, 4};
    speed.cal = ChannelCal{1.0, 0.0, "km/h"};
    ds.channels = {speed};
    return ds;
}

struct App : test::AppHarness {
    explicit App(std::optional<std::filesystem::path> path = std::nullopt) : AppHarness(Lang::En, path) {}
};

// The auto-save writes only when the text changed: overwrite the file with a marker and see
// whether the frame replaced it.
bool frame_wrote(App& t) {
    EXPECT_TRUE(write_file_atomic(layout_path(), std::string_view("marker")).ok());
    t.frame();
    auto text = read_file_text(layout_path());
    return !text.ok() || text.value() != "marker";
}

TEST(LayoutAutosaveFrames, OpeningWritesOnceThenOnlyChangesWrite) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("a.cvx"), small_recording(), LapConfig{}, {}).ok());
    App t(dir.file("a.cvx"));
    ASSERT_TRUE(t.app->dataset);
    EXPECT_FALSE(std::filesystem::exists(layout_path())) << "nothing is written before the first frame ends";
    t.frame();
    ASSERT_TRUE(std::filesystem::exists(layout_path()));
    const std::string first = read_file_text(layout_path()).value();
    EXPECT_NE(first.find("km/h"), std::string::npos);
    EXPECT_FALSE(frame_wrote(t));
    EXPECT_FALSE(frame_wrote(t));

    t.app->windows.push_back(new_plot_window(t.app->next_window_id++, "W", {new_plot_curve(0, Rgba{1, 2, 3, 255})},
                                             YLayout{}));
    EXPECT_TRUE(frame_wrote(t));
    // The shell records the new window's placement over its first frames.
    for (int i = 0; i < 3; ++i) t.frame();
    EXPECT_FALSE(frame_wrote(t));
    t.app->windows.back().curves[0].color = Rgba{200, 2, 3, 255};
    EXPECT_TRUE(frame_wrote(t)) << "one colour change, one write";
    EXPECT_FALSE(frame_wrote(t));
}

TEST(LayoutMenu, SaveAsAndLoadGoThroughTheDialogs) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("a.cvx"), small_recording(), LapConfig{}, {}).ok());
    App t;
    t.frame();
    ASSERT_TRUE(t.click("Layout"));
    EXPECT_FALSE(t.h.find("Save as…")->enabled) << "no recording";
    EXPECT_FALSE(t.h.find("Load…")->enabled);
    ASSERT_TRUE(t.click("Tiles (grid)"));
    EXPECT_EQ(t.app->layout_mode, LayoutMode::Tiles);

    t.h.dialogs().answers.push_back(dir.file("a.cvx"));
    ASSERT_TRUE(t.click("File"));
    ASSERT_TRUE(t.click("📂  Open file…"));
    ASSERT_TRUE(t.app->dataset);
    t.app->windows.push_back(new_plot_window(t.app->next_window_id++, "Saved", {new_plot_curve(0, Rgba{})}, YLayout{}));

    t.h.dialogs().answers.push_back(dir.file("mine.json"));
    ASSERT_TRUE(t.click("Layout"));
    ASSERT_TRUE(t.click("Save as…"));
    EXPECT_EQ(t.h.dialogs().asked_default_names.back(), "corvex_layout.json");
    ASSERT_EQ(t.h.dialogs().asked_filters.back().size(), 1u);
    EXPECT_EQ(t.h.dialogs().asked_filters.back()[0].name, "JSON");
    EXPECT_EQ(t.h.dialogs().asked_filters.back()[0].extensions, std::vector<std::string>{"json"});
    ASSERT_TRUE(std::filesystem::exists(dir.file("mine.json")));

    // A write into a missing folder fails: its error is in the status line.
    t.h.dialogs().answers.push_back(dir.file("no/such/dir/x.json"));
    ASSERT_TRUE(t.click("Layout"));
    ASSERT_TRUE(t.click("Save as…"));
    ASSERT_TRUE(t.app->status_message);
    EXPECT_EQ(t.app->status_message->rfind("Layout not saved: ", 0), 0u) << *t.app->status_message;

    // Loading an invalid file changes nothing; a valid one brings its windows back.
    t.app->windows.clear();
    t.h.dialogs().answers.push_back(dir.write("bad.json", "{ not json"));
    ASSERT_TRUE(t.click("Layout"));
    ASSERT_TRUE(t.click("Load…"));
    EXPECT_TRUE(t.app->windows.empty());
    t.h.dialogs().answers.push_back(dir.file("mine.json"));
    ASSERT_TRUE(t.click("Layout"));
    ASSERT_TRUE(t.click("Load…"));
    ASSERT_EQ(t.app->windows.size(), 1u);
    EXPECT_EQ(t.app->windows[0].title, "Saved");
    EXPECT_EQ(t.app->windows[0].id, 0u);
}

// A layout file whose curve holds a million reference lines (each was drawn as dashes every frame,
// until the draw list ran out of memory) loads through Layout > Load held to the bound, with the
// notice, and the window draws a frame of the usual size.
TEST(LayoutMenu, ALayoutOfAMillionReferenceLinesLoadsHeldToItsBound) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("a.cvx"), small_recording(), LapConfig{}, {}).ok());
    App t(dir.file("a.cvx"));
    t.frame();
    CurveConfig curve;
    curve.channel = "speed";
    curve.ref_lines.assign(1'000'000, RefLine{});
    WindowConfig window;
    window.title = "Lines";
    window.curves = {curve};
    LayoutConfig doc;
    doc.tabs.resize(1);
    doc.tabs[0].windows = {window};
    ASSERT_TRUE(save_layout_file(doc, dir.file("lines.json")).ok());

    t.h.dialogs().answers.push_back(dir.file("lines.json"));
    ASSERT_TRUE(t.click("Layout"));
    ASSERT_TRUE(t.click("Load…"));
    ASSERT_EQ(t.app->windows.size(), 1u);
    ASSERT_EQ(t.app->windows[0].curves.size(), 1u);
    ASSERT_EQ(t.app->windows[0].curves[0].ref_lines.size(), kMaxCurveRefLines);
    ASSERT_TRUE(t.app->status_message);
    EXPECT_NE(t.app->status_message->find("999936 reference line(s) beyond 64 per curve left out"), std::string::npos)
        << *t.app->status_message;
    t.h.frames(2, t.body);
    std::size_t vertices = 0;
    const ImDrawData& dd = *ImGui::GetDrawData();
    for (int l = 0; l < dd.CmdListsCount; ++l) vertices += std::size_t(dd.CmdLists[l]->VtxBuffer.Size);
    EXPECT_LT(vertices, 200000u);
}

std::size_t computed_formulas(const Dataset& ds) {
    std::size_t n = 0;
    for (const Channel& ch : ds.channels) n += ch.formula && !ch.values.empty();
    return n;
}

// Layout > Load of the layout's bound of formula channels on a recording whose results pass their
// budget (a small machine): the notice counts those not computed, every definition stays, the
// auto-save writes them back unchanged, and the next start on that layout says the same and lives.
TEST(LayoutMenu, FormulaChannelsPastTheirMemoryBudgetKeepTheirDefinitions) {
    test::TempDir dir;
    constexpr std::size_t kSamples = 1000, kComputed = 100;
    Dataset ds = test::rpm_recording("/logs/long.csv", kSamples, [](std::size_t i) { return double(i); });
    ASSERT_TRUE(write_cvx(dir.file("long.cvx"), ds, LapConfig{}, {}).ok());
    LayoutConfig doc;
    for (std::size_t i = 0; i < kMaxLayoutFormulas; ++i) doc.virtual_channels.push_back({fmt::format("f{}", i), "rpm * 2"});
    ASSERT_TRUE(save_layout_file(doc, dir.file("formulas.json")).ok());
    const MemoryCeilingOverride small_machine(std::uint64_t{4} * kComputed * kSamples * sizeof(double));
    const std::string notice = fmt::format("{} formula channel(s) not computed: not enough memory",
                                           kMaxLayoutFormulas - kComputed);

    std::string saved;
    {
        App t(dir.file("long.cvx"));
        t.frame();
        t.h.dialogs().answers.push_back(dir.file("formulas.json"));
        ASSERT_TRUE(t.click("Layout"));
        ASSERT_TRUE(t.click("Load…"));
        EXPECT_EQ(t.app->status_message, notice);
        EXPECT_EQ(computed_formulas(*t.app->dataset), kComputed);
        EXPECT_EQ(t.app->dataset->channels.size(), 1 + kMaxLayoutFormulas);
        t.h.frames(3, t.body);
        const Result<std::string> text = read_file_text(layout_path());
        ASSERT_TRUE(text.ok());
        const Result<LayoutConfig> back = parse_layout(*text);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->virtual_channels, doc.virtual_channels);
        saved = *text;
    }

    ASSERT_TRUE(write_file_atomic(layout_path(), saved).ok());
    {
        GuiHarness h;
        std::unique_ptr<AppState> app = app_creator(dir.file("long.cvx"));
        ASSERT_TRUE(app->dataset);
        EXPECT_EQ(app->status_message, notice);
        EXPECT_EQ(computed_formulas(*app->dataset), kComputed);
        h.frames(kLayoutNoteFrames + 2, [&] { update_frame(*app); });
        EXPECT_FALSE(app->layout_note.held()) << "its first frames were drawn";
        EXPECT_EQ(read_file_text(layout_path()).value(), saved);
    }
    std::filesystem::remove(layout_path());
}

// Whatever an action of the frame throws is said in the status strip and the frame goes on; a
// layout that cannot be applied whole leaves the one on screen.
TEST(LayoutMenu, WhatAnActionThrowsBecomesTheMessage) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("a.cvx"), small_recording(), LapConfig{}, {}).ok());
    App t(dir.file("a.cvx"));
    t.app->windows.push_back(new_plot_window(t.app->next_window_id++, "Mine", {new_plot_curve(0, Rgba{})}, YLayout{}));
    t.frame();
    // A key in the file (an older program wrote them) is handed to the keyring as the layout is applied.
    LayoutConfig doc;
    doc.tabs.resize(3);
    ASSERT_TRUE(save_layout_file(doc, dir.file("keyed.json")).ok());
    std::string text = read_file_text(dir.file("keyed.json")).value();
    const std::string_view empty_key = "\"maptiler_key\": \"\"";
    const std::size_t key = text.find(empty_key);
    ASSERT_NE(key, std::string::npos) << text;
    text.replace(key, empty_key.size(), "\"maptiler_key\": \"key\"");
    ASSERT_TRUE(write_file_atomic(dir.file("keyed.json"), text).ok());

    g_store_map_key = [](const std::string&) { throw std::bad_alloc(); };
    t.h.dialogs().answers.push_back(dir.file("keyed.json"));
    ASSERT_TRUE(t.click("Layout"));
    ASSERT_TRUE(t.click("Load…"));
    g_store_map_key = nullptr;
    EXPECT_EQ(t.app->status_message, "Layout not loaded: not enough memory to apply it");
    ASSERT_EQ(t.app->windows.size(), 1u);
    EXPECT_EQ(t.app->windows[0].title, "Mine");
    EXPECT_EQ(t.app->panels.size(), 1u);

    // An action no reader or job guards: the frame's own door takes it.
    g_start_phase_reached = [](StartPhase) { throw std::runtime_error("no room"); };
    t.h.dialogs().answers.push_back(dir.file("keyed.json"));
    ASSERT_TRUE(t.click("Layout"));
    ASSERT_TRUE(t.click("Load…"));
    g_start_phase_reached = nullptr;
    EXPECT_EQ(t.app->status_message, "Unexpected error: no room");
    t.h.frames(2, t.body);
    EXPECT_TRUE(t.h.find("File")) << "the frames go on";
    EXPECT_EQ(t.app->panels.size(), 3u);
}

using test::PeakMark;

// Layout > Load of an ordinary layout (two windows, three plain curves) on a recording that fills
// half of what the machine may hold: it loads, the recording's samples stay where they are, and
// the load costs what it builds, far less than a second recording.
TEST(LayoutMenu, LoadUnderALowCeilingOnARecordingThatFillsHalfOfIt) {
    constexpr std::size_t kSamples = 4'000'000, kChannels = 6;
    test::TempDir dir;
    Dataset ds;
    ds.source = "/logs/long.csv";
    ds.time.resize(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) ds.time[i] = double(i) * 0.001;
    for (std::size_t k = 0; k < kChannels; ++k) {
        Channel ch;
        ch.name = fmt::format("ch{}", k);
        ch.values.resize(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) ch.values[i] = double((i * (k + 3)) % 1000);
        ds.channels.push_back(std::move(ch));
    }
    const std::uint64_t values_bytes = std::uint64_t{kChannels + 1} * kSamples * sizeof(double);
    const MemoryCeilingOverride small_machine(2 * values_bytes);

    LayoutConfig doc;
    doc.tabs.resize(1);
    doc.tabs[0].windows.resize(2);
    for (const auto& [w, channel] : {std::pair{0, "ch0"}, {0, "ch1"}, {1, "ch2"}}) {
        CurveConfig curve;
        curve.channel = channel;
        doc.tabs[0].windows[w].curves.push_back(curve);
        doc.tabs[0].windows[w].title = fmt::format("W{}", w);
    }
    std::string text;
    ASSERT_TRUE(layout_to_compact_json(doc, text).ok());
    ASSERT_TRUE(write_file_atomic(dir.file("plain.json"), text).ok());

    App t;
    install_recording(*t.app, std::move(ds), std::nullopt);
    t.app->windows.push_back(new_plot_window(t.app->next_window_id++, "Mine", {new_plot_curve(3, Rgba{})}, YLayout{}));
    t.h.frames(3, t.body);
    const double* samples = t.app->dataset->channels[1].values.data();
    const double* axis = t.app->dataset->time.data();

    t.h.dialogs().answers.push_back(dir.file("plain.json"));
    ASSERT_TRUE(t.click("Layout"));
    const PeakMark mark;
    ASSERT_TRUE(t.click("Load…"));
    const std::optional<std::uint64_t> grown = mark.grown();
    EXPECT_FALSE(t.app->status_message) << *t.app->status_message;
    ASSERT_EQ(t.app->windows.size(), 2u);
    EXPECT_EQ(t.app->windows[0].title, "W0");
    EXPECT_EQ(t.app->windows[0].curves.size(), 2u);
    EXPECT_EQ(t.app->dataset->channels[1].values.data(), samples);
    EXPECT_EQ(t.app->dataset->time.data(), axis);
    if (grown) {
        EXPECT_LT(*grown, values_bytes / 10) << "the peak grew by " << *grown << " bytes";
    }
    t.h.frames(2, t.body);
    EXPECT_TRUE(t.h.has_text_containing("W1"));
}

TEST(MapTilerDialog, TypedKeyIsKeptAsTypedAndNeverShownOrSaved) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("a.cvx"), small_recording(), LapConfig{}, {}).ok());
    App t(dir.file("a.cvx"));
    t.app->maptiler_open = true;
    t.frame();
    t.frame();
    EXPECT_TRUE(t.h.has_text_containing("MapTiler Cloud API key (free tier)"));
    ASSERT_TRUE(t.click("maptiler_key"));
    t.h.type_text(" sk-42 ");
    t.frame();
    t.frame();
    EXPECT_EQ(t.app->maptiler_key, " sk-42 ") << "no trimming";
    EXPECT_FALSE(t.h.has_text_containing("sk-42"));
    EXPECT_EQ(read_file_text(layout_path()).value().find("sk-42"), std::string::npos);

    t.app->maptiler_open = false;
    t.frame();
    EXPECT_EQ(t.app->maptiler_key, " sk-42 ") << "closing keeps the key";
}

}  // namespace
}  // namespace lum
