#include "shell/open_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <limits>
#include <string>
#include <vector>

#include "analysis/vchan.h"
#include "base/files.h"
#include "base/huge_pages.h"
#include "base/memory_ceiling.h"
#include "model/cvx_encoding.h"
#include "persistence/settings_bounds.h"
#include "persistence/settings_files.h"
#include "shell/compare_actions.h"
#include "shell/hooks.h"
#include "shell/layout_apply.h"
#include "shell/layout_snapshot.h"
#include "shell/layout_start.h"
#include "base/guarded.h"
#include "model/cvx.h"
#include "support/channel_builder.h"
#include "support/lang_guard.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"
#include "windows/time_graph/curve_data.h"
#include "windows/time_graph/derived_series.h"

#include <sys/stat.h>

namespace lum {
namespace {

TEST(OpenSave, OnlyAThreeLetterCvxExtensionGoesToTheCvxReader) {
    struct Case {
        std::string path;
        bool cvx;
    };
    const Case cases[] = {
        {"RUN.CVX", true},      {"run.cvx", true},  {"/a/b/Run.Cvx", true}, {"run.cvx.bak", false},
        {"run", false},         {".cvx", false},    {"run.cvxx", false},    {"run.csv", false},
        {"dir.cvx/run", false}, {"run.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(has_cvx_extension(c.path), c.cvx) << c.path;
}

TEST(OpenSave, DefaultSaveNameIsTheSourceStem) {
    struct Case {
        std::string source, name;
    };
    const Case cases[] = {
        {"C:\\logs\\run12.csv", "run12.cvx"},
        {"/data/run12.csv", "run12.cvx"},
        {"/data/run.tar.gz", "run.tar.cvx"},
        {"/data/run12", "run12.cvx"},
        {"", "capture.cvx"},
        {"/", "capture.cvx"},
        {"/data/..", "capture.cvx"},
        {"/data/\xff\xfe.csv", "capture.cvx"},  // a stem that is not valid text
        {"/data/.hidden", ".hidden.cvx"},
    };
    for (const Case& c : cases) EXPECT_EQ(default_save_name(c.source), c.name) << c.source;
}

Dataset small_recording(std::vector<std::string> warnings = {}) {
    Dataset ds;
    ds.source = "/x/run.csv";
    ds.time = {2.5, 3.0, 3.5};
    Channel c;
    c.name = "speed";
    c.values = {1, 2, 3};
    ds.channels.push_back(c);
    ds.warnings = std::move(warnings);
    return ds;
}

TEST(OpenSave, InstallResetsEveryPerFileStateAndKeepsTheRest) {
    set_current_lang(Lang::En);
    AppState app = make_app_state(Lang::En, Theme::Lab);
    // Everything installation resets, set away from its default.
    app.dataset = Dataset{};
    app.status_message = "old message";
    app.cursor = 99.0;
    app.windows.push_back(new_plot_window(5, "w", {}, YLayout{}));
    app.map = MapView{};
    Panel second;
    second.name = "Other";
    app.panels.push_back(second);
    app.active_panel = 1;
    app.next_window_id = 12;
    app.elevation_values = std::vector<double>{1.0};
    app.rtk_channels = std::vector<ComputedChannel>{};
    app.compared_files.push_back({});
    app.compare_selections.push_back({});
    app.compare_color_next = 3;
    app.compare_focus = 0;
    app.split_mode = true;
    app.split_confirm_open = true;
    app.pending_cuts = {1.0};
    app.lap_config.min_lap_s = 9.0;
    app.lap_config.manual = {4.0};
    app.laps_edited = true;
    app.lap_selection = {0};
    app.lap_tags = {1};
    app.lap_view = Dataset{};
    app.lap_view_segments = std::make_pair(std::vector<LapSegment>{}, 1.0);
    app.lap_view_laps = {Lap{}};
    app.alias_channels = {"acc_x"};
    app.last_layout_json = "{}";
    // What it leaves alone.
    app.compare_mode = true;
    app.merge_inputs.push_back({});
    app.layout_mode = LayoutMode::Tiles;
    app.touch_mode = true;

    install_recording(app, small_recording({"a", "b"}), std::nullopt);

    ASSERT_TRUE(app.dataset.has_value());
    EXPECT_EQ(app.dataset->source, "/x/run.csv");
    EXPECT_EQ(app.cursor, 2.5);
    EXPECT_EQ(app.warning_line, std::optional<std::string>("a · b"));
    EXPECT_FALSE(app.status_message.has_value());
    EXPECT_TRUE(app.windows.empty());
    EXPECT_FALSE(app.map.has_value());
    ASSERT_EQ(app.panels.size(), 1u);
    EXPECT_EQ(app.panels[0].name, "Panel 1");
    EXPECT_EQ(app.active_panel, 0u);
    EXPECT_EQ(app.next_window_id, 0u);
    EXPECT_FALSE(app.elevation_job || app.elevation_values || app.rtk_channels);
    EXPECT_TRUE(app.compared_files.empty() && app.compare_selections.empty());
    EXPECT_EQ(app.compare_color_next, 0u);
    EXPECT_FALSE(app.compare_focus.has_value());
    EXPECT_FALSE(app.split_mode || app.split_confirm_open);
    EXPECT_TRUE(app.pending_cuts.empty());
    EXPECT_EQ(app.lap_config, LapConfig{});
    EXPECT_FALSE(app.laps_edited);
    EXPECT_TRUE(app.lap_selection.empty());
    EXPECT_FALSE(app.lap_view || app.lap_view_segments);
    EXPECT_TRUE(app.lap_view_laps.empty());
    EXPECT_TRUE(app.alias_channels.empty());
    EXPECT_TRUE(app.last_layout_json.empty());
    EXPECT_TRUE(app.fusion_config.has_value());

    EXPECT_TRUE(app.compare_mode);
    EXPECT_EQ(app.merge_inputs.size(), 1u);
    EXPECT_EQ(app.layout_mode, LayoutMode::Tiles);  // only a layout file changes it
    EXPECT_TRUE(app.touch_mode);
    EXPECT_EQ(app.lang, Lang::En);
    EXPECT_EQ(app.theme, Theme::Lab);
}

// The blocks freed with the old recording are handed back at once, not kept for sizes that the
// next recording will not ask for.
TEST(OpenSave, InstallHandsBackTheBlocksKeptForReuse) {
    AppState app = make_app_state(Lang::En, Theme::Lab);
    void* block = acquire_large_block(std::size_t{6} << 20);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(release_large_block(block));
    ASSERT_GE(large_block_stats().kept, 1u);
    install_recording(app, small_recording(), std::nullopt);
    EXPECT_EQ(large_block_stats().kept, 0u);
    EXPECT_EQ(large_block_stats().kept_bytes, 0u);
}

TEST(OpenSave, InstallNamesTheFirstPanelInTheCurrentLanguageAndStartsEmptyAxesAtZero) {
    set_current_lang(Lang::Fr);
    AppState app = make_app_state(Lang::Fr, Theme::Dark);
    Dataset ds = small_recording();
    ds.time.clear();
    app.cursor = 7.0;
    install_recording(app, ds, std::nullopt);
    EXPECT_EQ(app.panels[0].name, "Panneau 1");
    EXPECT_EQ(app.cursor, 0.0);
    EXPECT_FALSE(app.warning_line.has_value());
    set_current_lang(Lang::En);
}

TEST(OpenSave, StoredLapSettingsWinAndAnEmptyStoredAliasListKeepsTheCurrentOne) {
    AppState app = make_app_state(Lang::En, Theme::Dark);
    CvxExtras extras;
    extras.laps = LapConfig{{10.0, 20.0}, std::nullopt, std::nullopt, 3.0};
    install_recording(app, small_recording(), extras);
    EXPECT_EQ(app.lap_config, *extras.laps);
    EXPECT_EQ(app.aliases.size(), 4u);  // the defaults stay

    extras.laps.reset();
    extras.aliases = {AliasConfig{"speed", {}}};
    install_recording(app, small_recording(), extras);
    EXPECT_EQ(app.lap_config, LapConfig{});
    ASSERT_EQ(app.aliases.size(), 1u);
    EXPECT_EQ(app.aliases[0].target, "speed");
}

// A cvx file whose channels declare over a terabyte of samples while their blobs hold none.
std::vector<std::uint8_t> cvx_too_large_for_memory() {
    std::string meta = R"({"format":1,"app_version":"0144","time":{"Segments":[]},"channels":[)";
    for (int i = 0; i < 20; ++i)
        meta += std::string(i ? "," : "") + R"({"name":"c)" + std::to_string(i) +
                R"(","filter":"None","n":4294967295,"enc":"F32","time":{"Segments":[[0.0,1.0,4294967295]]}})";
    meta += "]}";
    std::vector<std::uint8_t> out = {'C', 'V', 'X', '1'};
    auto put_u32 = [&](std::size_t v) {
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    };
    const auto z = zlib_compress({reinterpret_cast<const std::uint8_t*>(meta.data()), meta.size()}, 6);
    put_u32(1);
    put_u32(z.size());
    put_u32(meta.size());
    out.insert(out.end(), z.begin(), z.end());
    put_u32(20);
    const auto empty = zlib_compress({}, 6);
    for (int i = 0; i < 20; ++i) {
        put_u32(empty.size());
        put_u32(0);
        out.insert(out.end(), empty.begin(), empty.end());
    }
    return out;
}

TEST(OpenSave, AFailedOpenChangesOnlyTheMessage) {
    set_current_lang(Lang::En);
    test::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir.file("huge.cvx"), cvx_too_large_for_memory()).ok());
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, small_recording(), std::nullopt);
    app.windows.push_back(new_plot_window(0, "w", {}, YLayout{}));
    app.status_message = "earlier";
    for (const char* name : {"missing.csv", "MISSING.CVX", "huge.cvx"}) {
        open_path(app, dir.file(name));
        ASSERT_TRUE(app.status_message.has_value()) << name;
        EXPECT_NE(*app.status_message, "earlier");
        if (name == std::string("huge.cvx")) {
            EXPECT_EQ(*app.status_message, "Truncated value blob.");
        }
        EXPECT_EQ(app.dataset->source, "/x/run.csv");
        EXPECT_EQ(app.windows.size(), 1u);
        app.status_message = "earlier";
    }
}

// A start-up argument or File > Open of an archive this machine cannot hold: the message, and the
// recording on screen stays.
TEST(OpenSave, AFileLargerThanTheMemoryIsRefusedWithTheMessage) {
    const test::LangGuard en(Lang::En);
    test::TempDir dir;
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, small_recording(), std::nullopt);
    const MemoryCeilingOverride small_machine(std::uint64_t{4} << 30);
    for (const char* name : {"big.ld", "BIG.CVX", "big.zip"}) {
        std::filesystem::resize_file(dir.write(name, ""), std::uint64_t{5} << 30);
        app.status_message.reset();
        open_path(app, dir.file(name));
        EXPECT_EQ(app.status_message, "Not enough memory to open this file.") << name;
        EXPECT_EQ(app.dataset->source, "/x/run.csv") << name;
    }
}

TEST(OpenSave, SavedFileReadsBackWithTheLapSettingsAndAliases) {
    test::TempDir dir;
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, small_recording(), std::nullopt);
    app.lap_config.manual = {3.0};
    app.status_message = "before";
    save_cvx_to(app, dir.file("out.cvx"));
    EXPECT_FALSE(app.status_message.has_value());

    AppState back = make_app_state(Lang::En, Theme::Dark);
    open_path(back, dir.file("out.cvx"));
    ASSERT_TRUE(back.dataset.has_value()) << back.status_message.value_or("");
    EXPECT_EQ(back.dataset->channels.size(), 1u);
    EXPECT_EQ(back.lap_config.manual, std::vector<double>{3.0});
    EXPECT_EQ(back.aliases, app.aliases);

    save_cvx_to(app, dir.file("no/such/dir/out.cvx"));
    EXPECT_TRUE(app.status_message.has_value());
}

// File > Save of a recording that fills half of what the machine may hold: the file is written
// from the recording's own arrays a blob or two at a time (a copy of the recording doubled the
// peak) and reads back bit for bit.
TEST(OpenSave, SavingARecordingHoldsAFewBlobsBesideIt) {
    constexpr std::size_t kSamples = 400'000, kChannels = 12;
    test::TempDir dir;
    Dataset ds;
    ds.source = "/logs/long.csv";
    ds.time.resize(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) ds.time[i] = double(i) * 0.001;
    std::uint64_t state = 7;
    for (std::size_t k = 0; k < kChannels; ++k) {
        Channel ch;
        ch.name = "ch" + std::to_string(k);
        ch.values.resize(kSamples);
        // Doubles that no narrower encoding holds and that barely compress.
        for (double& v : ch.values) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            v = double(state >> 11) * 0x1p-53;
        }
        ds.channels.push_back(std::move(ch));
    }
    const std::uint64_t values_bytes = std::uint64_t{kChannels + 1} * kSamples * sizeof(double);
    const MemoryCeilingOverride small_machine(2 * values_bytes);
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, std::move(ds), std::nullopt);

    const test::PeakMark mark;
    save_cvx_to(app, dir.file("long.cvx"));
    const std::optional<std::uint64_t> grown = mark.grown();
    EXPECT_FALSE(app.status_message) << *app.status_message;
    // A few blobs' streams and the compressor's tables; a copy of the recording alone is thirteen blobs.
    if (grown) {
        EXPECT_LT(*grown, values_bytes / 3) << "the peak grew by " << *grown << " bytes";
    }

    auto back = read_cvx(dir.file("long.cvx"));
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(back->dataset.channels.size(), kChannels);
    for (std::size_t k = 0; k < kChannels; ++k)
        EXPECT_EQ(std::memcmp(back->dataset.channels[k].values.data(), app.dataset->channels[k].values.data(),
                              kSamples * sizeof(double)),
                  0)
            << k;
}

// A save that runs out of memory part way, of the recording or of the laps left after erasing one:
// the save says so in the interface's language, and the file it was to replace stays as it was,
// with no temporary beside it.
TEST(OpenSave, ASaveWithoutRoomSaysItIsTheSaveAndKeepsTheOldFile) {
    struct Case {
        Lang lang;
        bool laps_erased;
        const char* message;
    };
    for (const Case& c : {Case{Lang::En, false, "CVX not saved: not enough memory"},
                          Case{Lang::Fr, true, "CVX non enregistré : mémoire insuffisante"}}) {
        const test::LangGuard lang(c.lang);
        test::TempDir dir;
        const std::filesystem::path path = dir.write("run.cvx", "old content");
        AppState app = make_app_state(c.lang, Theme::Dark);
        Dataset ds;
        ds.source = "/x/run.csv";
        for (int i = 0; i < 10; ++i) ds.time.push_back(i);
        for (const char* name : {"speed", "rpm", "gear"}) {
            Channel ch;
            ch.name = name;
            ch.values = ds.time;
            ds.channels.push_back(ch);
        }
        install_recording(app, std::move(ds), std::nullopt);
        if (c.laps_erased) {
            app.lap_config.manual = {5.0};
            app.lap_config.min_lap_s = 0.0;
            recompute_laps(app);
            ASSERT_EQ(app.laps.size(), 2u);
            app.laps.erase(app.laps.begin());
            app.laps_edited = true;
        }
        g_cvx_blob_packed = [](std::size_t blob) {
            if (blob == 1) throw std::bad_alloc();
        };
        save_cvx_to(app, path);
        g_cvx_blob_packed = nullptr;
        EXPECT_EQ(app.status_message, c.message);
        EXPECT_EQ(read_file_text(path).value(), "old content");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 1u) << "no temporary left behind";

        save_cvx_to(app, path);
        EXPECT_FALSE(app.status_message);
        EXPECT_TRUE(read_cvx(path).ok());
    }
}

// Channel names of a window's curves; "?" for an index outside the recording.
std::string curve_names(const Dataset& ds, const PlotWindow& w) {
    std::string s;
    for (const PlotCurve& c : w.curves) s += (c.channel < ds.channels.size() ? ds.channels[c.channel].name : "?") + " ";
    return s;
}

TEST(OpenSave, StoredAliasesAppliedAfterTheLayoutKeepItsCurvesOnTheirChannels) {
    auto window = [](std::vector<std::string> channels) {
        WindowConfig w;
        for (std::string& c : channels) {
            CurveConfig curve;
            curve.channel = std::move(c);
            w.curves.push_back(std::move(curve));
        }
        return w;
    };
    LayoutConfig layout;
    layout.aliases = {{"gps_lat", {{"Lat", 1.0, 0.0}}}, {"gps_lng", {{"Lon", 1.0, 0.0}}}};
    layout.tabs.resize(2);
    layout.tabs[0].name = "A";
    layout.tabs[0].windows = {window({"gps_lng", "speed"})};
    layout.tabs[1].name = "B";
    layout.tabs[1].windows = {window({"gps_lat", "gps_lng"})};
    ASSERT_TRUE(save_layout_file(layout, layout_path()).ok());

    Dataset ds = small_recording();
    for (const char* name : {"Lat", "Lon"}) {
        Channel c;
        c.name = name;
        c.values = {1, 2, 3};
        ds.channels.insert(ds.channels.begin(), c);
    }
    CvxExtras extras;
    extras.aliases = {{"gps_lng", {{"Lon", -1.0, 0.0}}}};  // gps_lat is no longer made
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, ds, extras);
    std::filesystem::remove(layout_path());

    const Dataset& d = *app.dataset;
    ASSERT_EQ(d.channels.size(), 4u);
    ASSERT_EQ(app.panels.size(), 2u);
    ASSERT_EQ(app.windows.size(), 1u);
    EXPECT_EQ(curve_names(d, app.windows[0]), "gps_lng speed ");
    ASSERT_EQ(app.panels[1].windows.size(), 1u);
    EXPECT_EQ(curve_names(d, app.panels[1].windows[0]), "gps_lng ");
    EXPECT_EQ(app.windows[0].curves[0].max, -1.0);  // prepared on the fresh copy
}

StartPhase g_throw_at = StartPhase::Reading;

// An install that throws part way (at any phase after the read) or a layout whose application
// throws part way leaves the session as it found it: the recording, its windows, its settings, and
// the state the message says nothing about.
TEST(OpenSave, AnInstallOrALayoutThatThrowsPartWayLeavesThePreviousSession) {
    const test::LangGuard en(Lang::En);
    test::TempDir dir;
    LayoutConfig profile;
    profile.virtual_channels = {{"double", "speed * 2"}};
    profile.tabs.resize(2);
    profile.tabs[0].windows.resize(1);
    profile.tabs[0].windows[0].title = "From the profile";
    profile.tabs[0].windows[0].curves.resize(1);
    profile.tabs[0].windows[0].curves[0].channel = "speed";
    profile.aliases = {{"gps_lat", {{"speed", 1.0, 0.0}}}};
    ASSERT_TRUE(save_layout_file(profile, layout_path()).ok());
    Dataset other = small_recording();
    other.source = "/x/other.csv";
    other.time = {0, 1, 2, 3};
    other.channels[0].values = {5, 6, 7, 8};
    ASSERT_TRUE(write_cvx(dir.file("other.cvx"), other, LapConfig{}, {{"acc_y", {{"speed", 2.0, 0.0}}}}).ok());

    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.skip_profile_layout = true;
    install_recording(app, small_recording(), std::nullopt);
    app.skip_profile_layout = false;
    app.windows.push_back(new_plot_window(app.next_window_id++, "Mine", {new_plot_curve(0, Rgba{})}, YLayout{}));
    app.lap_config.manual = {3.0};
    app.glossary["speed"] = "how fast";
    auto expect_as_before = [&](const std::string& when) {
        ASSERT_TRUE(app.dataset) << when;
        EXPECT_EQ(app.dataset->source, "/x/run.csv") << when;
        ASSERT_EQ(app.dataset->channels.size(), 1u) << when;
        EXPECT_EQ(app.dataset->channels[0].values, (std::vector<double>{1, 2, 3})) << when;
        ASSERT_EQ(app.windows.size(), 1u) << when;
        EXPECT_EQ(app.windows[0].title, "Mine") << when;
        EXPECT_EQ(app.panels.size(), 1u) << when;
        EXPECT_EQ(app.lap_config.manual, std::vector<double>{3.0}) << when;
        EXPECT_EQ(app.aliases, AppState::default_aliases()) << when;
        EXPECT_EQ(app.glossary.at("speed"), "how fast") << when;
        EXPECT_EQ(app.status_message, "Not enough memory to open this file.") << when;
    };
    for (StartPhase phase : {StartPhase::Layout, StartPhase::Extras, StartPhase::FirstFrames}) {
        g_throw_at = phase;
        g_start_phase_reached = [](StartPhase p) {
            if (p == g_throw_at) throw std::bad_alloc();
        };
        const std::uint64_t installs = installed_recordings();
        open_path(app, dir.file("other.cvx"));
        g_start_phase_reached = nullptr;
        expect_as_before("phase " + std::to_string(int(phase)));
        EXPECT_EQ(installed_recordings(), installs) << "the views do not start over";
    }

    // Layout > Load of the profile's document, failing once its channels and windows are made.
    g_store_map_key = [](const std::string&) { throw std::bad_alloc(); };
    profile.maptiler_key = "key";
    const Status st = guarded([&]() -> Status {
        apply_layout(app, profile);
        return {};
    });
    g_store_map_key = nullptr;
    ASSERT_FALSE(st.ok());
    app.status_message = st.error();
    expect_as_before("layout");
    EXPECT_TRUE(app.maptiler_key.empty());

    // With nothing in the way, the same file installs.
    open_path(app, dir.file("other.cvx"));
    EXPECT_EQ(app.dataset->channels[0].values, (std::vector<double>{5, 6, 7, 8}));
    EXPECT_EQ(app.windows.at(0).title, "From the profile");
    std::filesystem::remove(layout_path());
}

// A profile layout file that cannot be read is never overwritten by the next auto-save: it is
// kept aside (three copies at most, newest first), the default is used and the status line says so.
TEST(OpenSave, AnUnreadableProfileLayoutIsKeptAsideAndSaid) {
    test::LangGuard en(Lang::En);
    const std::filesystem::path path = layout_path();
    const std::vector<std::string> contents = {
        R"({"tabs":[{"name":"A","windows":[)",  // cut short
        "",                                      // empty
        "\x93\xff\x01garbage",                  // random bytes
        "\xEF\xBB\xBF{}",                         // a byte-order mark before a valid document
    };
    for (std::size_t k = 0; k < contents.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(write_file_atomic(path, contents[k]).ok());
        AppState app = make_app_state(Lang::En, Theme::Dark);
        install_recording(app, small_recording(), std::nullopt);
        ASSERT_TRUE(app.status_message.has_value());
        EXPECT_TRUE(app.status_message->starts_with("Unreadable layout file (")) << *app.status_message;
        EXPECT_TRUE(app.status_message->ends_with("): kept as .corvex_viewer_layout.json.bak. Default layout used."))
            << *app.status_message;
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(app.panels.size(), 1u);
        // The newest copy first; the oldest beyond three is gone.
        for (std::size_t n = 0; n < 3; ++n) {
            const auto bak = layout_backup_path(path, static_cast<int>(n));
            if (n > k) {
                EXPECT_FALSE(std::filesystem::exists(bak)) << n;
                continue;
            }
            auto text = read_file_text(bak);
            ASSERT_TRUE(text.ok()) << n;
            EXPECT_EQ(*text, contents[k - n]) << n;
        }
        EXPECT_FALSE(std::filesystem::exists(layout_backup_path(path, 3)));
    }
    for (int n = 0; n < 3; ++n) std::filesystem::remove(layout_backup_path(path, n));
}

// A profile layout that is a FIFO, a link to a device or a file too large is never read (a FIFO
// would block the start for ever, a device feed the read without end): it is set aside as the
// unreadable ones are, the link itself and not what it points to.
TEST(OpenSave, AProfileLayoutThatIsNotARegularFileIsSetAside) {
    test::LangGuard en(Lang::En);
    const std::filesystem::path path = layout_path();
    const std::filesystem::path bak = layout_backup_path(path, 0);
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;
        std::filesystem::file_type kept;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file",
         std::filesystem::file_type::fifo},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "not a regular file",
         std::filesystem::file_type::symlink},
        {"too large",
         [&] {
             ASSERT_TRUE(write_file_atomic(path, std::string_view("{}")).ok());
             std::filesystem::resize_file(path, kMaxSettingsFileBytes + 1);  // sparse
         },
         "over 256 MB", std::filesystem::file_type::regular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        AppState app = make_app_state(Lang::En, Theme::Dark);
        install_recording(app, small_recording(), std::nullopt);
        ASSERT_TRUE(app.status_message.has_value());
        EXPECT_EQ(*app.status_message, "Unreadable layout file (" + c.reason +
                                           "): kept as .corvex_viewer_layout.json.bak. Default layout used.");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        EXPECT_EQ(std::filesystem::symlink_status(bak).type(), c.kept);
        EXPECT_EQ(app.panels.size(), 1u);
        std::filesystem::remove(bak);
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
}

// A file the user picks in Layout > Load that is not a regular file is not read, says why, and
// stays where it is: only the profile's own file is ever moved aside.
TEST(OpenSave, LayoutLoadOfAFileThatIsNotRegularSaysWhyAndMovesNothing) {
    test::LangGuard en(Lang::En);
    test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.json"));
    for (const char* name : {"pipe.json", "zero.json"}) {
        SCOPED_TRACE(name);
        AppState app = make_app_state(Lang::En, Theme::Dark);
        install_recording(app, small_recording(), std::nullopt);
        app.status_message.reset();
        const std::string before = app.panels[0].name;
        load_layout_from(app, dir.file(name));
        ASSERT_TRUE(app.status_message.has_value());
        EXPECT_EQ(*app.status_message, "Layout not loaded: not a regular file");
        EXPECT_EQ(app.panels.size(), 1u);
        EXPECT_EQ(app.panels[0].name, before);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(name))));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(layout_backup_path(dir.file(name), 0))));
    }
    test::LangGuard fr(Lang::Fr);
    AppState app = make_app_state(Lang::Fr, Theme::Dark);
    install_recording(app, small_recording(), std::nullopt);
    load_layout_from(app, dir.file("pipe.json"));
    EXPECT_EQ(app.status_message.value_or(""), "Disposition non chargée : ce n'est pas un fichier ordinaire");
}

// A layout asking for thousands of panels and windows, or numbers no screen has, is held to
// what can be shown, with one status message.
TEST(OpenSave, AnOversizedLayoutIsBoundedWithOneMessage) {
    test::LangGuard en(Lang::En);
    WindowConfig w;
    CurveConfig curve;
    curve.channel = "speed";
    w.curves.push_back(curve);
    LayoutConfig layout;
    layout.tabs.resize(150);
    for (TabConfig& t : layout.tabs) t.windows.assign(12, w);
    layout.tabs[0].windows[0].rect = RectConfig{1e9f, -1e9f, 0.5f, 3e5f};
    ASSERT_TRUE(save_layout_file(layout, layout_path()).ok());
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, small_recording(), std::nullopt);
    std::filesystem::remove(layout_path());

    EXPECT_EQ(app.panels.size(), 100u);
    std::size_t windows = app.windows.size();
    for (const Panel& p : app.panels) windows += p.windows.size();
    EXPECT_EQ(windows, 1000u);
    ASSERT_TRUE(app.status_message.has_value());
    EXPECT_EQ(*app.status_message,
              "Layout reduced: 1 out-of-range value(s) replaced; 50 tab(s) beyond 100 left out; 800 window(s) "
              "beyond 1000 left out, original kept as .corvex_viewer_layout.json.bak.");
    EXPECT_FALSE(app.windows.at(0).pending_rect.has_value()) << "it opens where a new window opens";

    // Numbers that are not finite take their defaults: a place is dropped for the default one.
    LayoutConfig odd;
    odd.windows.assign(2, w);
    odd.windows[0].rect = RectConfig{0.1f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f};
    odd.windows[1].step_ms = std::numeric_limits<double>::infinity();
    odd.windows[1].area_heights = {0.5f, std::numeric_limits<float>::infinity()};
    odd.touch_zoom = std::numeric_limits<float>::quiet_NaN();
    const auto notice = bound_layout(odd);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, "Layout reduced: 4 out-of-range value(s) replaced.");
    EXPECT_FALSE(odd.windows[0].rect.has_value());
    EXPECT_EQ(odd.windows[1].step_ms, WindowConfig{}.step_ms);
    EXPECT_TRUE(odd.windows[1].area_heights.empty());
    EXPECT_EQ(odd.touch_zoom, LayoutConfig{}.touch_zoom);
    LayoutConfig plain;
    plain.windows.assign(3, w);
    EXPECT_FALSE(bound_layout(plain).has_value());
}


// A profile layout of thousands of curves in one window (each holds a copy of its channel's
// samples) opens held to the bounds, with the notice; the file stays as it is, and a copy of it is
// kept for when the auto-save writes over it.
TEST(OpenSave, AProfileLayoutOfThousandsOfCurvesOpensHeldToTheBounds) {
    test::LangGuard en(Lang::En);
    CurveConfig curve;
    curve.channel = "speed";
    WindowConfig w;
    w.curves.assign(5000, curve);
    LayoutConfig layout;
    layout.tabs.resize(1);
    layout.tabs[0].windows.assign(10, w);
    ASSERT_TRUE(save_layout_file(layout, layout_path()).ok());
    const std::string on_disk = read_file_text(layout_path()).value();
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, small_recording(), std::nullopt);
    EXPECT_EQ(read_file_text(layout_path()).value(), on_disk);
    EXPECT_EQ(read_file_text(layout_backup_path(layout_path(), 0)).value(), on_disk);
    std::filesystem::remove(layout_path());

    std::vector<std::size_t> curves;
    for (const PlotWindow& win : app.windows) curves.push_back(win.curves.size());
    EXPECT_EQ(curves, (std::vector<std::size_t>{128, 128, 128, 128, 128, 128, 128, 128}))
        << "the two windows left without a curve are dropped";
    EXPECT_EQ(app.status_message.value_or(""),
              "Layout reduced: 48976 curve(s) beyond 128 per window or 1024 in all left out, original kept as "
              ".corvex_viewer_layout.json.bak.");
}

// A layout whose names are megabytes long (one tab name held the start under an address-space
// limit) or whose aliases, formula channels and glossary entries run to tens of thousands is held
// to the bounds when applied, with the notice saying what went; a document at the bounds, the
// most the program writes, reads back whole and unreduced.
TEST(OpenSave, NamesAndListsOfALayoutAreHeldToTheirBounds) {
    test::LangGuard en(Lang::En);
    const std::string at_name(kMaxSettingsNameBytes, 'n');
    // An "é" across the bound is cut before it, never in its middle.
    const std::string over_name = std::string(kMaxSettingsNameBytes - 1, 'a') + "\xC3\xA9" + std::string(2u << 20, 'z');
    WindowConfig w;
    w.curves.push_back(CurveConfig{});
    w.curves[0].channel = "speed";
    auto filled = [&](const std::string& name, std::size_t extra) {
        LayoutConfig doc;
        doc.tabs.push_back(TabConfig{name, {w}, false, {}, {}, {}});
        doc.tabs[0].windows[0].title = name;
        for (std::size_t i = 0; i < kMaxLayoutAliases + extra; ++i)
            doc.aliases.push_back({i == 0 ? name : "alias" + std::to_string(i), {{"speed", 2.0, 0.0}}});
        doc.aliases[1].candidates.assign(kMaxAliasCandidates + extra, AliasCandidate{name, 1.0, 0.0});
        for (std::size_t i = 0; i < kMaxLayoutFormulas + extra; ++i)
            doc.virtual_channels.push_back({"f" + (i == 0 ? name.substr(1) : std::to_string(i)), "speed * 2"});
        for (std::size_t i = 0; i < kMaxGlossaryEntries + extra; ++i)
            doc.glossary.push_back({i == 0 ? name : "g" + std::to_string(i), "d"});
        doc.glossary[1].description.assign(kMaxSettingsTextBytes + extra, 'd');
        return doc;
    };

    LayoutConfig most = filled(at_name, 0);
    ASSERT_TRUE(save_layout_file(most, layout_path()).ok());
    const std::optional<LayoutConfig> back = load_layout_file(layout_path());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, most);
    LayoutConfig bounded = most;
    EXPECT_FALSE(bound_layout(bounded).has_value());
    EXPECT_EQ(bounded, most);

    LayoutConfig over = filled(over_name, 3);
    over.virtual_channels[5].formula = "speed + " + std::string(kMaxSettingsTextBytes, '1');
    ASSERT_TRUE(save_layout_file(over, layout_path()).ok());
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, small_recording(), std::nullopt);
    std::filesystem::remove(layout_path());
    ASSERT_TRUE(app.status_message.has_value());
    EXPECT_EQ(*app.status_message,
              "Layout reduced: 3 alias(es) beyond 256 left out; 3 equivalent channel(s) beyond 64 per alias left "
              "out; 3 formula channel(s) beyond 512 or with a formula over 16384 bytes left out; 3 glossary "
              "entry(ies) beyond 10000 left out; 70 name(s) or description(s) too long cut short (1024 bytes for a name, 16384 "
              "for a description), original kept as .corvex_viewer_layout.json.bak.");
    const std::string cut(kMaxSettingsNameBytes - 1, 'a');
    ASSERT_EQ(app.panels.size(), 1u);
    EXPECT_EQ(app.panels[0].name, cut);
    ASSERT_EQ(app.windows.size(), 1u);
    EXPECT_EQ(app.windows[0].title, cut);
    ASSERT_EQ(app.aliases.size(), kMaxLayoutAliases);
    EXPECT_EQ(app.aliases[0].target, cut);
    EXPECT_EQ(app.aliases[1].candidates.size(), kMaxAliasCandidates);
    EXPECT_EQ(app.aliases[1].candidates[0].channel, cut);
    std::vector<std::string> formulas;
    for (const Channel& c : app.dataset->channels)
        if (c.formula) formulas.push_back(c.name);
    ASSERT_EQ(formulas.size(), kMaxLayoutFormulas);
    EXPECT_EQ(formulas[0], "f" + std::string(kMaxSettingsNameBytes - 2, 'a'));
    EXPECT_EQ(formulas[4], "f4");
    EXPECT_EQ(formulas[5], "f6") << "the one with a formula too long is left out";
    EXPECT_EQ(app.glossary.size(), kMaxGlossaryEntries);
    EXPECT_EQ(app.glossary.at(cut), "d");
    EXPECT_EQ(app.glossary.at("g1").size(), kMaxSettingsTextBytes);
}

// The layout the auto-save would write now, as the next start reads it: none when the text does
// not parse; its notice when held to the bounds.
std::optional<std::string> autosave_then_reopen(AppState& app) {
    EXPECT_TRUE(layout_autosave(app, 0.0, [](const std::filesystem::path& path, std::string_view text) {
        return write_file_atomic(path, text);
    }));
    ProfileLayout back = load_profile_layout(layout_path());
    EXPECT_TRUE(back.layout.has_value()) << back.notice.value_or("");
    if (!back.layout) return "unreadable";
    return bound_layout(*back.layout);
}

// A cvx file's own records past the layout's bounds (its aliases, formula channels, calibrations
// and filters) are held to them when it is installed, with the notice; no channel is renamed and
// no sample changed. What the program then auto-saves and saves reopens with no notice.
TEST(OpenSave, TheRecordsACvxBringsAreHeldAtInstallAndWhatIsWrittenAfterReopensWithNoNotice) {
    test::LangGuard en(Lang::En);
    test::TempDir dir;
    const std::string long_name(kMaxSettingsNameBytes + 976, 'n');
    Dataset ds = small_recording();
    auto channel = [&](std::string name) {
        Channel c;
        c.name = std::move(name);
        c.values = {2, 4, 6};
        ds.channels.push_back(c);
        return &ds.channels.back();
    };
    for (std::size_t i = 0; i < kMaxLayoutFormulas + 88; ++i) channel("f" + std::to_string(i))->formula = "speed * 2";
    channel("long formula")->formula = "speed + " + std::string(200000, '1');
    Channel* named = channel(long_name);
    named->cal = ChannelCal{2.0, 0.0, "m"};
    named->filter = Filter::low_pass(3.0);
    channel("unit")->cal = ChannelCal{1.0, 0.0, std::string(100000, 'u')};
    CvxExtras extras;
    for (std::size_t i = 0; i < 300; ++i) extras.aliases.push_back({"a" + std::to_string(i), {{"speed", 2.0, 0.0}}});
    extras.aliases[1].candidates.assign(300, AliasCandidate{"speed", 1.0, 0.0});
    extras.aliases[2].target = long_name;
    ASSERT_TRUE(write_cvx(dir.file("big.cvx"), ds, LapConfig{}, extras.aliases).ok());

    AppState app = make_app_state(Lang::En, Theme::Dark);
    open_path(app, dir.file("big.cvx"));
    ASSERT_TRUE(app.dataset.has_value()) << app.status_message.value_or("");
    EXPECT_EQ(app.status_message.value_or(""),
              "Layout reduced: 44 alias(es) beyond 256 left out; 236 equivalent channel(s) beyond 64 per alias left "
              "out; 89 formula channel(s) beyond 512, or with a name or formula too long, kept without their "
              "formula; 2 linearization(s) or channel filter(s) of a channel named over 1024 bytes left out; 2 "
              "name(s) or description(s) too long cut short (1024 bytes for a name, 16384 for a description).");
    ASSERT_GE(app.dataset->channels.size(), ds.channels.size());
    for (std::size_t i = 0; i < ds.channels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(app.dataset->channels[i].name, ds.channels[i].name);
        EXPECT_EQ(app.dataset->channels[i].values, ds.channels[i].values);
    }
    EXPECT_FALSE(app.dataset->channels[kMaxLayoutFormulas + 1].formula) << "kept as a plain channel";
    EXPECT_FALSE(app.dataset->channels[kMaxLayoutFormulas + 90].cal) << "of the channel named too long";
    EXPECT_EQ(app.aliases.size(), kMaxLayoutAliases);

    EXPECT_FALSE(autosave_then_reopen(app).has_value());
    save_cvx_to(app, dir.file("again.cvx"));
    ASSERT_FALSE(app.status_message.has_value()) << *app.status_message;
    AppState again = make_app_state(Lang::En, Theme::Dark);
    open_path(again, dir.file("again.cvx"));
    ASSERT_TRUE(again.dataset.has_value());
    EXPECT_FALSE(again.status_message.has_value()) << *again.status_message;
    EXPECT_FALSE(autosave_then_reopen(again).has_value());
}

// The demo's save with a hundred thousand aliases in its metadata (each would copy a channel)
// opens with the table's first 256 and the notice counting the others.
TEST(OpenSave, ACvxOfAHundredThousandAliasesOpensWithTheNotice) {
    test::LangGuard en(Lang::En);
    test::TempDir dir;
    Dataset ds;
    ds.source = "demo.csv";
    for (int i = 0; i < 20000; ++i) ds.time.push_back(i * 0.01);
    for (const char* name : {"speed", "rpm", "throttle"}) {
        Channel c;
        c.name = name;
        c.values.assign(ds.time.size(), 1.0);
        ds.channels.push_back(c);
    }
    std::vector<AliasConfig> aliases;
    for (int i = 0; i < 100000; ++i) aliases.push_back({"alias_" + std::to_string(i), {{"rpm", 1.0, 0.0}}});
    ASSERT_TRUE(write_cvx(dir.file("demo.cvx"), ds, LapConfig{}, aliases).ok());
    AppState app = make_app_state(Lang::En, Theme::Dark);
    open_path(app, dir.file("demo.cvx"));
    ASSERT_TRUE(app.dataset.has_value()) << app.status_message.value_or("");
    EXPECT_EQ(app.status_message.value_or(""), "Layout reduced: 99744 alias(es) beyond 256 left out.");
    EXPECT_EQ(app.aliases.size(), kMaxLayoutAliases);
    EXPECT_EQ(app.alias_channels.size(), kMaxLayoutAliases);
}

// A profile layout cut to the bounds is copied aside before the first auto-save writes over it,
// and the notice names the copy; the layout as written then opens with no notice and no new copy.
TEST(OpenSave, ALayoutCutToTheBoundsIsKeptAsBakBeforeTheAutoSaveWritesOverIt) {
    test::LangGuard en(Lang::En);
    LayoutConfig layout;
    for (std::size_t i = 0; i < kMaxLayoutAliases + 5; ++i)
        layout.aliases.push_back({"a" + std::to_string(i), {{"none", 1.0, 0.0}}});
    ASSERT_TRUE(save_layout_file(layout, layout_path()).ok());
    const std::string original = read_file_text(layout_path()).value();
    ASSERT_TRUE(write_file_atomic(layout_backup_path(layout_path(), 0), std::string_view("older")).ok());

    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, small_recording(), std::nullopt);
    EXPECT_EQ(app.status_message.value_or(""),
              "Layout reduced: 5 alias(es) beyond 256 left out, original kept as .corvex_viewer_layout.json.bak.");
    EXPECT_EQ(read_file_text(layout_backup_path(layout_path(), 0)).value(), original);
    EXPECT_EQ(read_file_text(layout_backup_path(layout_path(), 1)).value(), "older");
    EXPECT_FALSE(autosave_then_reopen(app).has_value());
    EXPECT_NE(read_file_text(layout_path()).value(), original);
    EXPECT_EQ(read_file_text(layout_backup_path(layout_path(), 0)).value(), original);

    AppState next = make_app_state(Lang::En, Theme::Dark);
    install_recording(next, small_recording(), std::nullopt);
    EXPECT_FALSE(next.status_message.has_value()) << *next.status_message;
    EXPECT_FALSE(std::filesystem::exists(layout_backup_path(layout_path(), 2)));

    test::LangGuard fr(Lang::Fr);
    ASSERT_TRUE(write_file_atomic(layout_path(), original).ok());
    AppState french = make_app_state(Lang::Fr, Theme::Dark);
    install_recording(french, small_recording(), std::nullopt);
    EXPECT_EQ(french.status_message.value_or(""),
              "Disposition réduite : 5 alias au-delà de 256 laissé(s) de côté, original gardé sous "
              ".corvex_viewer_layout.json.bak.");
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

// The layout's bound of curves, all of one channel, each with its own low-pass, under one
// calibration or under one channel filter, on a machine whose derived budget holds a hundred
// copies: the recording opens, one transform costs one copy, what passes the budget is named in
// the notice, and the layout is written back as it was read.
TEST(OpenSave, TheLayoutsBoundOfCurvesOpensItsRecordingWithinTheDerivedBudget) {
    const test::LangGuard en(Lang::En);
    // Too short for a block summary: a series is its copy alone.
    constexpr std::size_t kSamples = 200, kWindows = 64, kPerWindow = kMaxLayoutCurves / kWindows;
    constexpr std::uint64_t kCopy = kSamples * sizeof(double);
    Dataset ds = test::rpm_recording("/logs/long.csv", kSamples, [](std::size_t i) { return double(i % 300); });
    struct Case {
        std::string name;
        bool own_low_pass;
        std::optional<ChannelCal> cal;
        Filter channel_filter;
        std::size_t computed;
    };
    const Case cases[] = {
        {"a low-pass of its own each", true, std::nullopt, {}, 100},
        {"one calibration", false, ChannelCal{2.0, 1.0, "rpm"}, {}, kMaxLayoutCurves},
        {"one channel filter", false, std::nullopt, Filter::low_pass(5.0), kMaxLayoutCurves},
    };
    for (const Case& c : cases) {
        // The layout as the program writes it, made on a machine with room for all of it.
        std::string written;
        {
            AppState app = make_app_state(Lang::En, Theme::Dark);
            app.skip_profile_layout = true;
            install_recording(app, ds, std::nullopt);
            app.dataset->channels[0].cal = c.cal;
            app.dataset->channels[0].filter = c.channel_filter;
            for (std::size_t w = 0; w < kWindows; ++w) {
                std::vector<PlotCurve> curves;
                for (std::size_t k = 0; k < kPerWindow; ++k) {
                    PlotCurve curve = new_plot_curve(0, Rgba{});
                    if (c.own_low_pass) curve.filter = Filter::low_pass(1.0 + double(w * kPerWindow + k) / 8);
                    curves.push_back(std::move(curve));
                }
                app.windows.push_back(new_plot_window(app.next_window_id, fmt::format("W{}", w), curves, YLayout{}));
                ++app.next_window_id;
            }
            ASSERT_TRUE(layout_to_compact_json(snapshot_layout(app), written).ok());
        }
        ASSERT_TRUE(write_file_atomic(layout_path(), written).ok());

        const std::uint64_t before = derived_bytes_held();
        const MemoryCeilingOverride small_machine(4 * (before + 100 * kCopy + kCopy / 2));
        AppState app = make_app_state(Lang::En, Theme::Dark);
        install_recording(app, ds, std::nullopt);
        ASSERT_TRUE(app.dataset) << c.name;
        EXPECT_EQ(app.dataset->source, "/logs/long.csv") << c.name;
        ASSERT_EQ(app.windows.size(), kWindows) << c.name;
        EXPECT_EQ(curves_not_computed(app), kMaxLayoutCurves - c.computed) << c.name;
        EXPECT_EQ(app.status_message, curves_not_computed_notice(kMaxLayoutCurves - c.computed)) << c.name;
        EXPECT_LE(derived_bytes_held() - before, derived_budget()) << c.name;
        if (!c.own_low_pass) {
            EXPECT_EQ(derived_bytes_held() - before, kCopy) << c.name;
        }
        std::string again;
        ASSERT_TRUE(layout_to_compact_json(snapshot_layout(app), again).ok());
        EXPECT_EQ(again, written) << c.name;
    }
    std::filesystem::remove(layout_path());
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

// The formulas of the recording and of every compared file stop at one budget: each file added is
// added, with a message that names its formulas as what did not fit, never the file.
TEST(OpenSave, ComparedFilesFormulasShareTheRecordingsBudgetAndAreNamed) {
    const test::LangGuard en(Lang::En);
    test::TempDir dir;
    constexpr std::size_t kSamples = 1000;
    constexpr std::uint64_t kResult = kSamples * sizeof(double);
    Dataset ds = test::rpm_recording("/logs/run.csv", kSamples, [](std::size_t i) { return double(i); });
    for (const char* name : {"b.cvx", "c.cvx"}) ASSERT_TRUE(write_cvx(dir.file(name), ds, LapConfig{}, {}).ok());

    const std::uint64_t before = derived_bytes_held();
    const MemoryCeilingOverride small_machine(4 * (before + 6 * kResult));
    AppState app = make_app_state(Lang::En, Theme::Dark);
    app.skip_profile_layout = true;
    install_recording(app, ds, std::nullopt);
    for (int i = 0; i < 4; ++i) {
        Channel f;
        f.name = fmt::format("f{}", i);
        f.formula = "rpm * 2";
        app.dataset->channels.push_back(std::move(f));
    }
    reevaluate_formulas(app);
    EXPECT_EQ(formulas_not_computed(*app.dataset), 0u);
    app.compare_mode = true;
    struct Step {
        const char* file;
        std::size_t not_computed;
        const char* message;
    };
    for (const Step& s : {Step{"b.cvx", 2, "Comparison: “b.cvx” added, 2 formula channel(s) not computed: not enough memory"},
                          Step{"c.cvx", 4, "Comparison: “c.cvx” added, 4 formula channel(s) not computed: not enough memory"}}) {
        add_compared_file(app, dir.file(s.file));
        ASSERT_EQ(app.compared_files.back().name, s.file);
        EXPECT_EQ(formulas_not_computed(app.compared_files.back().data), s.not_computed) << s.file;
        EXPECT_EQ(app.status_message, s.message);
    }
    EXPECT_EQ(app.compared_files.size(), 2u);
    EXPECT_EQ(formulas_not_computed(*app.dataset), 0u);
    EXPECT_LE(derived_bytes_held() - before, derived_budget());
}

// A profile layout whose application runs out of memory does not keep the recording from
// opening: it opens with its own settings on one empty panel, the message says what was not
// applied, and the layout the auto-save will write over is kept beside it.
TEST(OpenSave, AProfileLayoutThatRunsOutOfMemoryLeavesTheRecordingOpen) {
    const test::LangGuard en(Lang::En);
    LayoutConfig profile;
    profile.virtual_channels = {{"double", "speed * 2"}};
    profile.channel_cals = {{"speed", 3.0, 0.0, "x"}};
    profile.tabs.resize(2);
    profile.tabs[0].windows.resize(1);
    profile.tabs[0].windows[0].curves.resize(1);
    profile.tabs[0].windows[0].curves[0].channel = "speed";
    ASSERT_TRUE(save_layout_file(profile, layout_path()).ok());
    // A key in the file (an older program wrote them) is handed to the keyring as the layout is applied.
    std::string text = read_file_text(layout_path()).value();
    const std::string_view empty_key = "\"maptiler_key\": \"\"";
    const std::size_t key = text.find(empty_key);
    ASSERT_NE(key, std::string::npos) << text;
    text.replace(key, empty_key.size(), "\"maptiler_key\": \"key\"");
    ASSERT_TRUE(write_file_atomic(layout_path(), text).ok());

    Dataset ds = small_recording();
    ds.channels[0].cal = ChannelCal{2.0, 0.0, "own"};
    Channel own;
    own.name = "own_formula";
    own.formula = "speed + 1";
    ds.channels.push_back(own);
    g_store_map_key = [](const std::string&) { throw std::bad_alloc(); };
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, ds, std::nullopt);
    g_store_map_key = nullptr;

    ASSERT_TRUE(app.dataset);
    EXPECT_EQ(app.dataset->source, "/x/run.csv");
    const std::string kept = layout_backup_path(layout_path(), 0).filename().string();
    EXPECT_EQ(app.status_message, "Layout not applied: not enough memory, kept as " + kept);
    EXPECT_EQ(read_file_text(layout_backup_path(layout_path(), 0)).value(), text);
    EXPECT_TRUE(app.windows.empty());
    ASSERT_EQ(app.panels.size(), 1u);
    ASSERT_EQ(app.dataset->channels.size(), 2u);
    EXPECT_EQ(app.dataset->channels[0].cal, (ChannelCal{2.0, 0.0, "own"}));
    EXPECT_EQ(app.dataset->channels[1].name, "own_formula");
    EXPECT_EQ(app.dataset->channels[1].values.size(), app.dataset->channels[0].values.size());
    std::filesystem::remove(layout_path());
    std::filesystem::remove(layout_backup_path(layout_path(), 0));
}

// A profile layout with a calibrated curve, a formula and its curve, and a key that the apply
// hands to the keyring (where tests step in); its text as written.
std::string write_keyed_profile() {
    LayoutConfig profile;
    profile.virtual_channels = {{"double", "speed * 2"}};
    profile.channel_cals = {{"speed", 3.0, 0.0, "x"}};
    profile.tabs.resize(1);
    profile.tabs[0].windows.resize(1);
    for (const char* name : {"speed", "double"}) {
        CurveConfig c;
        c.channel = name;
        profile.tabs[0].windows[0].curves.push_back(c);
    }
    EXPECT_TRUE(save_layout_file(profile, layout_path()).ok());
    // A key in the file, as an older program wrote them.
    std::string text = read_file_text(layout_path()).value();
    const std::string_view empty_key = "\"maptiler_key\": \"\"";
    const std::size_t key = text.find(empty_key);
    EXPECT_NE(key, std::string::npos) << text;
    if (key != std::string::npos) text.replace(key, empty_key.size(), "\"maptiler_key\": \"key\"");
    EXPECT_TRUE(write_file_atomic(layout_path(), text).ok());
    return text;
}

Dataset long_recording() {
    Dataset ds;
    ds.source = "/x/long.csv";
    Channel speed;
    speed.name = "speed";
    for (int i = 0; i < 50000; ++i) {
        ds.time.push_back(i * 0.001);
        speed.values.push_back(std::sin(i * 0.01));
    }
    ds.channels.push_back(std::move(speed));
    return ds;
}

// Opening a recording over one whose layout holds derived data: the old session's series and
// formula results give their room back before the new layout is applied, and an open that fails
// after that builds them again for the recording it puts back.
TEST(OpenSave, TheOldSessionsDerivedDataGiveTheirRoomBackBeforeTheNewLayout) {
    const test::LangGuard en(Lang::En);
    (void)write_keyed_profile();
    static std::size_t alive_at_apply = 0;
    g_store_map_key = [](const std::string&) { alive_at_apply = derived_series_alive(); };
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, long_recording(), std::nullopt);
    const std::size_t alone = alive_at_apply;
    EXPECT_EQ(alone, 2u) << "the calibrated speed and the formula";
    install_recording(app, long_recording(), std::nullopt);
    EXPECT_EQ(alive_at_apply, alone) << "the old session's series were still held beside the new ones";
    EXPECT_FALSE(app.status_message) << *app.status_message;

    ASSERT_EQ(app.dataset->channels.size(), 2u);
    const double* samples = app.dataset->channels[0].values.data();
    const double computed = app.dataset->channels[1].values.at(100);
    g_store_map_key = [](const std::string&) { throw std::runtime_error("keyring gone"); };
    EXPECT_THROW(install_recording(app, long_recording(), std::nullopt), std::runtime_error);
    g_store_map_key = nullptr;
    ASSERT_EQ(app.dataset->channels.size(), 2u);
    EXPECT_EQ(app.dataset->channels[0].values.data(), samples) << "the old recording's own arrays came back";
    const Channel& formula = app.dataset->channels[1];
    ASSERT_EQ(formula.values.size(), 50000u) << "the formula was computed again";
    EXPECT_EQ(formula.values[100], computed);
    ASSERT_EQ(app.windows.size(), 1u);
    for (const PlotCurve& c : app.windows[0].curves) EXPECT_FALSE(c.not_computed);
    ASSERT_TRUE(app.windows[0].curves[0].processed) << "the calibrated curve's series was built again";
    EXPECT_EQ((*app.windows[0].curves[0].processed)[100], app.dataset->channels[0].values[100] * 3.0);
    std::filesystem::remove(layout_path());
}

// The one empty panel that stands in for a profile layout refused for memory is never written
// over it by the auto-save; an arrangement the user makes afterwards is.
TEST(OpenSave, TheEmptyPanelStandingInForARefusedLayoutIsNotWrittenOverIt) {
    const test::LangGuard en(Lang::En);
    const std::string text = write_keyed_profile();
    g_store_map_key = [](const std::string&) { throw std::bad_alloc(); };
    AppState app = make_app_state(Lang::En, Theme::Dark);
    install_recording(app, long_recording(), std::nullopt);
    g_store_map_key = nullptr;
    ASSERT_TRUE(app.status_message);
    EXPECT_TRUE(app.status_message->starts_with("Layout not applied: not enough memory")) << *app.status_message;

    int writes = 0;
    const LayoutWriter count = [&](const std::filesystem::path& path, std::string_view t) {
        ++writes;
        return write_file_atomic(path, t);
    };
    for (double now : {0.0, 1.0, 2.0}) EXPECT_FALSE(layout_autosave(app, now, count));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(read_file_text(layout_path()).value(), text);

    app.windows.push_back(new_plot_window(app.next_window_id++, "Mine", {new_plot_curve(0, Rgba{})}, YLayout{}));
    EXPECT_TRUE(layout_autosave(app, 3.0, count));
    EXPECT_EQ(writes, 1);
    EXPECT_NE(read_file_text(layout_path()).value(), text);
    std::filesystem::remove(layout_path());
    std::filesystem::remove(layout_backup_path(layout_path(), 0));
}

}  // namespace
}  // namespace lum
