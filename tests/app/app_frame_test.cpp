// The application run headlessly: start-up, the frame's texts, menus, tabs, banners, themes.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "base/files.h"
#include "model/cvx.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "platform/panel_layout.h"
#include "platform/services.h"
#include "shell/layout_snapshot.h"
#include "shell/open_save.h"
#include "shell/status_text.h"
#include "shell/theme.h"
#include "shell/user_guide.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::GuiHarness;

Dataset demo_recording() {
    Dataset ds;
    ds.source = "/logs/run12.csv";
    ds.time = {0.0, 0.5, 1.0, 1.5};
    Channel speed;
    speed.name = "speed";
    speed.values = {1, 2, 3, 4};
    Channel lat;
    lat.name = "gps_lat";
    lat.values = {45, 45};
    lat.time = std::vector<double>{0.0, 1.5};
    ds.channels = {speed, lat};
    return ds;
}

// Every test starts without settings files (the profile directory is shared by the process).
void remove_settings_files() {
    std::error_code ec;
    std::filesystem::remove(prefs_path(), ec);
    std::filesystem::remove(layout_path(), ec);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { remove_settings_files(); }
    void TearDown() override { remove_settings_files(); }
};
class AppStart : public AppTest {};
class AppFrame : public AppTest {};

struct App {
    GuiHarness h;
    std::unique_ptr<AppState> app;
    GuiHarness::Body body;

    explicit App(std::optional<std::filesystem::path> path = std::nullopt) {
        app = app_creator(path);
        body = [this] { update_frame(*app); };
    }
    void frame() { h.frame(body); }
    void frames(int n) { h.frames(n, body); }
    bool click(std::string_view label, int nth = 0) { return h.click(label, body, nth); }
};

Rgba text_colour() {
    const ImVec4& c = ImGui::GetStyle().Colors[ImGuiCol_Text];
    return Rgba{std::uint8_t(c.x * 255.0f + 0.5f), std::uint8_t(c.y * 255.0f + 0.5f), std::uint8_t(c.z * 255.0f + 0.5f),
                std::uint8_t(c.w * 255.0f + 0.5f)};
}

TEST_F(AppStart, DefaultsOfANewState) {
    set_current_lang(Lang::Fr);
    AppState a = make_app_state(Lang::Fr, Theme::Dark);
    ASSERT_EQ(a.panels.size(), 1u);
    EXPECT_EQ(a.panels[0].name, "Panneau 1");
    EXPECT_TRUE(a.panels[0].windows.empty() && a.panels[0].panes.empty());
    EXPECT_FALSE(a.panels[0].map || a.panels[0].tree);
    EXPECT_EQ(a.active_panel, 0u);
    EXPECT_EQ(a.next_window_id, 0u);
    EXPECT_EQ(a.applied_theme, 255);
    EXPECT_FLOAT_EQ(a.touch_zoom, 1.4f);
    EXPECT_FALSE(a.touch_mode || a.touch_zoom_applied || a.compare_mode || a.split_mode || a.about_open ||
                 a.merge_open || a.laps_open || a.aliases_open || a.glossary_open || a.maptiler_open ||
                 a.fusion_open || a.switcher_open || a.vchan_editor.open || a.rtk_window.open || a.scene3d.open ||
                 a.environment.open);
    EXPECT_EQ(a.layout_mode, LayoutMode::Floating);
    EXPECT_EQ(a.lap_config, LapConfig{});
    EXPECT_DOUBLE_EQ(a.lap_config.min_lap_s, 5.0);
    ASSERT_EQ(a.aliases.size(), 4u);
    const char* targets[] = {"gps_lat", "gps_lng", "acc_y", "acc_x"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.aliases[i].target, targets[i]);
        EXPECT_TRUE(a.aliases[i].candidates.empty());
    }
    EXPECT_FALSE(a.dataset || a.status_message || a.warning_line || a.shared_x_range || a.fusion_config);
    EXPECT_EQ(a.cursor, 0.0);
    EXPECT_TRUE(a.last_layout_json.empty());
    EXPECT_EQ(a.environment.budget, 300000u);
    EXPECT_DOUBLE_EQ(a.rtk_window.smoothing_s, 120.0);
    EXPECT_DOUBLE_EQ(a.scene3d.fov_deg, 55.0);
}

TEST_F(AppStart, WithoutAFileTheFrameShowsTheEmptyProgram) {
    App t;
    t.frame();
    EXPECT_FALSE(t.app->dataset.has_value());
    EXPECT_EQ(t.app->panels[0].name, "Panneau 1");  // no preferences: French, Dark
    EXPECT_TRUE(t.h.has_text("Aucune donnée — Fichier ▸ Ouvrir fichier…"));
    EXPECT_TRUE(t.h.has_text("Aucune donnée.  « Ouvrir fichier… » en haut à gauche."));
    EXPECT_TRUE(t.h.has_text("Lumorant · v0144"));
    for (const char* menu : {"Fichier", "Vue", "Outils", "Disposition", "Aide"}) EXPECT_NE(t.h.find(menu), nullptr);
    const ui::ItemRecord* touch = t.h.find("👆");
    ASSERT_NE(touch, nullptr);
    EXPECT_EQ(touch->hover, "Mode tactile : UI agrandie, tap = curseur, pincer = zoom, ⚙ au lieu du clic droit");
    EXPECT_EQ(t.h.find("Brut"), nullptr);  // the mode switch needs a recording
    EXPECT_EQ(t.h.find("×##tab_close0"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(layout_path()));  // nothing written without a recording
}

// The headless harness has no GPU renderer: a state left from an earlier frame is dropped, not kept.
TEST_F(AppFrame, TheEnvironmentLosesItsRenderStateWhenTheToolkitHasNone) {
    App t;
    t.app->environment.render_state = platform::GpuRenderState{};
    t.frame();
    EXPECT_FALSE(t.app->environment.render_state.has_value());
}

TEST_F(AppStart, AMissingFileLeavesItsMessageAndTheProgramRuns) {
    test::TempDir dir;
    App t(dir.file("absent.csv"));
    ASSERT_TRUE(t.app->status_message.has_value());
    std::string message = *t.app->status_message;
    t.frame();
    t.frame();
    EXPECT_FALSE(t.app->dataset.has_value());
    const ui::TextRecord* shown = t.h.find_text(message);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->color, kStatusRed);
    EXPECT_TRUE(t.h.has_text("Aucune donnée — Fichier ▸ Ouvrir fichier…"));
}

TEST_F(AppStart, ACapitalCvxFileOpensWithItsStoredLapsAndTheLayoutIsWrittenOnTheFirstFrame) {
    test::TempDir dir;
    LapConfig laps;
    laps.manual = {0.5};
    ASSERT_TRUE(write_cvx(dir.file("RUN.CVX"), demo_recording(), laps, AppState::default_aliases()).ok());
    App t(dir.file("RUN.CVX"));
    ASSERT_TRUE(t.app->dataset.has_value()) << t.app->status_message.value_or("");
    EXPECT_EQ(t.app->lap_config.manual, std::vector<double>{0.5});
    EXPECT_FALSE(std::filesystem::exists(layout_path()));
    t.frame();
    EXPECT_TRUE(std::filesystem::exists(layout_path()));
    EXPECT_FALSE(t.app->last_layout_json.empty());
    EXPECT_TRUE(t.h.has_text("RUN.CVX  ·  4 échantillons  ·  2 canaux"));
    EXPECT_TRUE(t.h.has_text("t = 0.000 s"));
    // An unchanged state writes nothing more.
    ASSERT_TRUE(write_file_atomic(layout_path(), std::string_view("marker")).ok());
    t.frame();
    EXPECT_EQ(read_file_text(layout_path()).value(), "marker");
}

// A failed auto-save (here the layout file's place is taken by a folder, as a full disk would
// fail it) is said in the status strip and retried on a timer the frame loop wakes for, not on
// the next input; the first save that works takes the message away.
TEST_F(AppFrame, AFailedLayoutSaveIsShownAndRetriedWithoutInput) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("run.cvx"), demo_recording(), LapConfig{}, AppState::default_aliases()).ok());
    App t(dir.file("run.cvx"));
    t.app->lang = Lang::En;
    ASSERT_TRUE(t.app->dataset.has_value());
    std::filesystem::create_directory(layout_path());
    t.frame();
    EXPECT_EQ(t.app->layout_save_error.value_or(""), "Layout not saved: not a regular file");
    EXPECT_EQ(t.h.repaint_delay(), 0.0) << "the strip it was drawn in comes before the save: one more frame at once";
    t.frame();
    EXPECT_TRUE(t.h.has_text("Layout not saved: not a regular file"));
    // The first frames with the applied layout come at once all the same (until its start note is
    // cleared); then only the retry's timer wakes the loop.
    for (int i = 0; i < 5 && t.h.repaint_delay() == 0.0; ++i) t.frame();
    EXPECT_GT(t.h.repaint_delay(), 2.0) << "the retry's timer";
    EXPECT_LE(t.h.repaint_delay(), kLayoutRetrySeconds);
    t.frame();
    EXPECT_TRUE(t.h.has_text("Layout not saved: not a regular file")) << "kept until a save works";

    // Space is back and the timer is due: the frame it wakes saves, with no input at all, and the
    // message goes on the frame drawn right after.
    std::filesystem::remove(layout_path());
    t.app->layout_retry_at = 0.0;
    t.frame();
    EXPECT_TRUE(std::filesystem::is_regular_file(layout_path()));
    EXPECT_FALSE(t.app->layout_save_error.has_value());
    EXPECT_EQ(t.h.repaint_delay(), 0.0);
    t.frame();
    EXPECT_FALSE(t.h.has_text_containing("Layout not saved"));
}

TEST_F(AppStart, PreferencesGiveLanguageAndThemeFromTheFirstFrame) {
    save_prefs(Prefs{Theme::Lab, Lang::En});
    App t;
    EXPECT_EQ(t.app->lang, Lang::En);
    EXPECT_EQ(t.app->theme, Theme::Lab);
    EXPECT_EQ(t.app->panels[0].name, "Panel 1");
    t.frame();
    EXPECT_EQ(t.app->applied_theme, 3);
    EXPECT_EQ(ui_theme_index(), 3);
    EXPECT_EQ(text_colour(), theme_colours(3)[6]);
    EXPECT_TRUE(t.h.has_text("No data — File ▸ Open file…"));
}

// The channel panel opens at the width kept in the preferences; a width dragged by its edge is
// saved when the button is let go, with the language and theme, and the next start opens at it.
TEST_F(AppStart, TheChannelPanelWidthDraggedIsKeptAcrossARestart) {
    save_prefs(Prefs{Theme::Lab, Lang::En, 300.0f});
    {
        App t;
        t.frame();
        t.frame();
        EXPECT_FLOAT_EQ(ui::central_rect().x, 300.0f);
        // The edge drag of the real window: resizing by window edges is on there.
        ImGui::GetIO().ConfigWindowsResizeFromEdges = true;
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
        const float y = (ui::central_rect().y + ui::central_rect().w) * 0.5f;
        t.h.move_mouse(ImVec2(300.0f, y));
        t.frames(2);
        t.h.press_mouse(0);
        t.frame();
        for (int i = 1; i <= 4; ++i) {
            t.h.move_mouse(ImVec2(300.0f + 20.0f * float(i), y));
            t.frame();
        }
        EXPECT_EQ(parse_prefs(read_file_text(prefs_path()).value())->channel_panel_width, 300.0f)
            << "nothing is saved while the edge is held";
        t.h.release_mouse(0);
        t.frames(2);
        const Prefs saved = parse_prefs(read_file_text(prefs_path()).value()).value();
        ASSERT_TRUE(saved.channel_panel_width);
        EXPECT_NEAR(*saved.channel_panel_width, 380.0f, 2.0f);
        EXPECT_EQ(saved.theme, Theme::Lab);
        EXPECT_EQ(saved.lang, Lang::En);
    }
    App again;
    again.frames(2);
    EXPECT_NEAR(ui::central_rect().x, 380.0f, 2.0f);
}

TEST_F(AppFrame, TheFirstFrameInstallsTheThemeEvenWhenItIsTheStoredOne) {
    App t;
    ImGui::GetStyle().Colors[ImGuiCol_Text] = ImVec4(1, 0, 1, 1);  // anything but the theme's
    EXPECT_EQ(t.app->applied_theme, 255);
    t.frame();
    EXPECT_EQ(t.app->applied_theme, 0);
    EXPECT_EQ(text_colour(), theme_colours(0)[6]);
}

TEST_F(AppFrame, ThemesAreRebuiltFromTheirBase) {
    App t;
    t.frame();
    ImGuiStyle dark = ImGui::GetStyle();
    for (Theme th : {Theme::Lab, Theme::Dark}) {
        t.app->theme = th;
        t.frame();
    }
    const ImGuiStyle& back = ImGui::GetStyle();
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        EXPECT_EQ(back.Colors[i].x, dark.Colors[i].x) << i;
        EXPECT_EQ(back.Colors[i].w, dark.Colors[i].w) << i;
    }
    struct Case {
        Theme theme;
        float extreme_alpha;
    };
    for (const Case& c : {Case{Theme::Dark, 1.0f}, Case{Theme::Light, 1.0f}, Case{Theme::Oscilloscope, 0.0f},
                          Case{Theme::Lab, 0.0f}, Case{Theme::Draft, 0.0f}}) {
        t.app->theme = c.theme;
        t.frame();
        EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_FrameBg].w, c.extreme_alpha) << int(c.theme);
        EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 8.0f);
        EXPECT_EQ(ImGui::GetStyle().WindowRounding, 8.0f);
    }
}

TEST_F(AppFrame, LanguagePickedInTheMenuAppliesToTextsDrawnLaterInTheSameFrame) {
    App t;
    t.frame();
    ASSERT_TRUE(t.click("Fichier"));
    ASSERT_TRUE(t.click("🌐  Langue"));
    ASSERT_NE(t.h.find("English"), nullptr);
    ASSERT_TRUE(t.click("English"));
    EXPECT_NE(t.h.find("Fichier"), nullptr);  // the bar was drawn before the pick
    // The frame of the click drew the status bar after the menu bar: already in English.
    EXPECT_TRUE(t.h.has_text("No data — File ▸ Open file…"));
    EXPECT_FALSE(t.h.has_text("Aucune donnée — Fichier ▸ Ouvrir fichier…"));
    EXPECT_EQ(t.app->lang, Lang::En);
    EXPECT_EQ(t.app->panels[0].name, "Panneau 1");  // titles stay as created
    Result<std::string> prefs = read_file_text(prefs_path());
    ASSERT_TRUE(prefs.ok());
    EXPECT_EQ(parse_prefs(prefs.value()).value(), (Prefs{Theme::Dark, Lang::En}));
    t.frame();

    // A theme pick keeps the language in the preferences and shows from the next frame.
    ASSERT_TRUE(t.click("File"));
    ASSERT_TRUE(t.click("🌓  Theme"));
    ASSERT_TRUE(t.click("Light (white background)"));
    EXPECT_EQ(t.app->theme, Theme::Light);
    EXPECT_EQ(parse_prefs(read_file_text(prefs_path()).value()).value(), (Prefs{Theme::Light, Lang::En}));
    t.frame();
    EXPECT_EQ(text_colour(), theme_colours(1)[6]);
}

TEST_F(AppFrame, FileMenuItemsNeedARecordingWhereTheySay) {
    App t;
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    t.frame();
    ASSERT_TRUE(t.click("File"));
    struct Case {
        const char* label;
        bool enabled_without_recording;
    };
    const Case cases[] = {{"📂  Open file…", true}, {"💾  Save CVX file…", false}, {"🔗  Merge files…", false},
                          {"🌐  Language", true},   {"🌓  Theme", true},          {"Quit", true}};
    for (const Case& c : cases) {
        const ui::ItemRecord* it = t.h.find(c.label);
        ASSERT_NE(it, nullptr) << c.label;
        EXPECT_EQ(it->enabled, c.enabled_without_recording) << c.label;
    }
    EXPECT_EQ(t.h.find("💾  Save CVX file…")->hover,
              "Compact Corvex save: channels, linearizations, filters, laps and aliases — reloadable as-is");
    ASSERT_TRUE(t.click("🔗  Merge files…"));
    EXPECT_FALSE(t.app->merge_open);

    install_recording(*t.app, demo_recording(), std::nullopt);
    t.frame();
    ASSERT_TRUE(t.click("File"));
    EXPECT_TRUE(t.h.find("💾  Save CVX file…")->enabled);
    ASSERT_TRUE(t.click("🔗  Merge files…"));
    EXPECT_TRUE(t.app->merge_open);
    ASSERT_TRUE(t.click("File"));
    ASSERT_TRUE(t.click("Quit"));
    EXPECT_TRUE(t.h.close_requested());
    platform::clear_close_request();
}

TEST_F(AppFrame, OpenAndSaveGoThroughTheDialogs) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("a.cvx"), demo_recording(), LapConfig{}, {}).ok());
    App t;
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    t.frame();
    t.h.dialogs().answers.push_back(dir.file("a.cvx"));
    ASSERT_TRUE(t.click("File"));
    ASSERT_TRUE(t.click("📂  Open file…"));
    ASSERT_TRUE(t.app->dataset.has_value());
    ASSERT_EQ(t.h.dialogs().asked_filters.size(), 1u);
    const auto& filters = t.h.dialogs().asked_filters[0];
    ASSERT_EQ(filters.size(), 7u);
    EXPECT_EQ(filters[0].name, "Data (CSV, PDS, MAT, ZIP, ZTX, LD, CVX)");
    EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"csv", "pds", "mat", "zip", "ztx", "ld", "cvx"}));
    EXPECT_EQ(filters[6].name, "Corvex save (CVX)");

    // Cancelled: nothing changes.
    ASSERT_TRUE(t.click("File"));
    ASSERT_TRUE(t.click("💾  Save CVX file…"));
    EXPECT_EQ(t.h.dialogs().asked_default_names.back(), "a.cvx");
    t.h.dialogs().answers.push_back(dir.file("b.cvx"));
    ASSERT_TRUE(t.click("File"));
    ASSERT_TRUE(t.click("💾  Save CVX file…"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("b.cvx")));
    EXPECT_FALSE(t.app->status_message.has_value());
}

// A dialog whose helper cannot start, at every door of the menus: the message in the status
// strip, nothing else changed, and the frames go on.
TEST_F(AppFrame, ADialogThatCannotStartIsSaidAtEveryMenuDoor) {
    test::TempDir dir;
    ASSERT_TRUE(write_cvx(dir.file("a.cvx"), demo_recording(), LapConfig{}, {}).ok());
    App t(dir.file("a.cvx"));
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    const std::unique_ptr<platform::FileDialogs> broken = platform::make_native_file_dialogs(dir.file("no-helper"));
    platform::set_file_dialogs(broken.get());
    struct Door {
        const char* menu;
        const char* item;
    };
    const Door doors[] = {{"File", "📂  Open file…"}, {"File", "💾  Save CVX file…"}, {"Layout", "Load…"},
                          {"Layout", "Save as…"}};
    t.frame();
    ASSERT_TRUE(t.app->dataset.has_value());
    const std::string source = t.app->dataset->source;
    for (const Door& d : doors) {
        t.app->status_message.reset();
        ASSERT_TRUE(t.click(d.menu)) << d.item;
        ASSERT_TRUE(t.click(d.item)) << d.item;
        EXPECT_EQ(t.app->status_message.value_or(""), "Could not open the file dialog: No such file or directory")
            << d.item;
        t.frame();
        EXPECT_TRUE(t.app->dataset.has_value()) << d.item;
        EXPECT_EQ(t.app->dataset->source, source) << d.item;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
        << "nothing was written";
    set_current_lang(Lang::Fr);
    t.app->lang = Lang::Fr;
    t.frame();
    ASSERT_TRUE(t.click("Fichier"));
    ASSERT_TRUE(t.click("📂  Ouvrir fichier…"));
    EXPECT_EQ(t.app->status_message.value_or(""),
              "Impossible d'ouvrir la boîte de dialogue : " + system_error_text(ENOENT));
    platform::set_file_dialogs(&t.h.dialogs());
}

TEST_F(AppFrame, StatusStripChoosesBannerOrBar) {
    App t;
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    install_recording(*t.app, demo_recording(), std::nullopt);
    t.app->windows.push_back(new_plot_window(0, "w", {}, YLayout{}));
    t.app->cursor = -0.25;
    t.frame();
    EXPECT_TRUE(t.h.has_text("run12.csv  ·  4 samples  ·  2 channels"));
    EXPECT_TRUE(t.h.has_text("t = -0.250 s"));
    EXPECT_EQ(t.h.find_text("t = -0.250 s")->color, kStatusAmber);

    t.app->windows[0].datum_by_click = true;
    t.frame();
    EXPECT_TRUE(t.h.has_text("🎯 REFERENCE TIME"));
    EXPECT_TRUE(t.h.has_text("click in the graph to set the reference (red line) · Esc = cancel"));
    EXPECT_FALSE(t.h.has_text("Lumorant · v0144"));

    t.app->split_mode = true;  // wins over the reference banner
    t.frame();
    EXPECT_TRUE(t.h.has_text("✂ SPLIT MODE"));
    EXPECT_EQ(t.h.find_text("✂ SPLIT MODE")->color, kStatusRed);
    EXPECT_TRUE(t.h.has_text("position the cursor · L = mark a cut (red line) · Enter = confirm · Esc = quit"));
    EXPECT_FALSE(t.h.has_text_containing("pending"));
    t.app->pending_cuts = {1.0};
    t.frame();
    EXPECT_TRUE(t.h.has_text("1 pending"));
    EXPECT_FALSE(t.h.has_text("🎯 REFERENCE TIME"));
}

TEST_F(AppFrame, WarningLineIsShownUntilClicked) {
    App t;
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    Dataset ds = demo_recording();
    ds.warnings = {"a", "b"};
    install_recording(*t.app, ds, std::nullopt);
    t.app->status_message = "Something failed";
    t.frame();
    const ui::TextRecord* w = t.h.find_text("⚠ a · b");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->color, kStatusAmber);
    EXPECT_EQ(t.h.find("⚠ a · b")->hover, "Click to dismiss");
    EXPECT_EQ(t.h.find_text("Something failed")->color, kStatusRed);
    ASSERT_TRUE(t.click("⚠ a · b"));
    EXPECT_FALSE(t.app->warning_line.has_value());
    t.frame();
    EXPECT_FALSE(t.h.has_text("⚠ a · b"));
    EXPECT_TRUE(t.h.has_text("Something failed"));  // the message stays
}

TEST_F(AppFrame, ALongWarningGivesWayToTheVersionLabelAndReadsWholeInItsHover) {
    App t;
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    Dataset ds = demo_recording();
    for (int i = 0; i < 40; ++i) ds.warnings.push_back(fmt::format("channel {} dropped (no samples)", i));
    install_recording(*t.app, ds, std::nullopt);
    ASSERT_TRUE(t.app->warning_line.has_value());
    const std::string whole = "⚠ " + *t.app->warning_line;
    t.frame();
    const ui::ItemRecord* warning = nullptr;
    for (const ui::ItemRecord& r : t.h.last().items)
        if (r.label.starts_with("⚠ ")) warning = &r;
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->label.ends_with("…")) << warning->label;
    EXPECT_TRUE(whole.starts_with(warning->label.substr(0, warning->label.size() - std::string("…").size())));
    // The hover: the whole warning, on lines, then how to dismiss it.
    ASSERT_TRUE(warning->hover.ends_with("\nClick to dismiss")) << warning->hover;
    std::string hover = warning->hover.substr(0, warning->hover.size() - std::string("\nClick to dismiss").size());
    EXPECT_NE(hover.find('\n'), std::string::npos) << "one line wider than the screen";
    std::replace(hover.begin(), hover.end(), '\n', ' ');
    EXPECT_EQ(hover, whole);
    // The row's texts one after the other, the version label last and clear of the warning.
    const ui::TextRecord* version = t.h.find_text(version_label_text());
    ASSERT_NE(version, nullptr);
    EXPECT_LE(warning->max.x, version->pos.x);
    EXPECT_LT(version->pos.x + ImGui::CalcTextSize(version_label_text().c_str()).x,
              ImGui::GetMainViewport()->Size.x + 0.5f);
    float prev_right = -1.0f;
    for (const ui::TextRecord& r : t.h.last().texts) {
        if (std::abs(r.pos.y - version->pos.y) > 1.0f) continue;  // another row
        const std::string shown = ui::to_toolkit(r.text);
        EXPECT_GE(r.pos.x, prev_right) << "\"" << r.text << "\" over the text before it";
        prev_right = r.pos.x + ImGui::CalcTextSize(shown.c_str(), shown.c_str() + shown.size()).x;
    }
    const std::string shown = warning->label;
    ASSERT_TRUE(t.click(shown));
    EXPECT_FALSE(t.app->warning_line.has_value());
}

// Every text of the status strip keeps to it: the set-aside and reduced-layout notices, the other
// messages and the warning give way to the version label, cut with "…" and whole in their hovers;
// none is drawn over another, in the narrowest window too.
TEST_F(AppFrame, EveryStatusTextFitsTheStripAndGivesWayToTheVersionLabel) {
    const std::string set_aside =
        "Fichier de disposition illisible (EOF while parsing a string at line 1 column 2066) : gardé sous "
        ".corvex_viewer_layout.json.bak. Disposition par défaut.";
    const std::string reduced =
        "Layout reduced: 4000 window(s) beyond 1000 left out; 120 reference line(s) beyond 64 per curve left out; "
        "49744 alias(es) beyond 256 left out.";
    std::string warnings;
    for (int i = 0; i < 12; ++i) warnings += fmt::format("{}channel {} dropped (no samples)", i ? " · " : "", i);
    struct Case {
        const char* what;
        Lang lang;
        float width;
        bool recording;
        std::string message;
        std::string save_error;
        std::string warning;
        std::string source;
        bool split;
    };
    const std::string run = "/logs/run12.csv";
    const Case cases[] = {
        {"the French set-aside notice without a recording", Lang::Fr, 1200, false, set_aside, "", "", run, false},
        {"the notice beside a recording, narrowest window", Lang::Fr, 720, true, set_aside, "", "", run, false},
        {"a reduced layout, a failed save and the warnings", Lang::En, 720, true, reduced,
         "Layout not saved: No space left on device", warnings, run, false},
        {"a long file name", Lang::En, 720, true, "", "", "", "/logs/" + std::string(150, 'x') + ".csv", false},
        {"the split banner in French", Lang::Fr, 720, true, "", "", "", run, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuiHarness h(c.width, 600);
        set_current_lang(c.lang);
        std::unique_ptr<AppState> app = app_creator(std::nullopt);
        app->lang = c.lang;
        if (c.recording) {
            Dataset ds = demo_recording();
            ds.source = c.source;
            install_recording(*app, std::move(ds), std::nullopt);
        }
        if (!c.message.empty()) app->status_message = c.message;
        if (!c.save_error.empty()) app->layout_save_error = c.save_error;
        if (!c.warning.empty()) app->warning_line = c.warning;
        if (c.split) {
            app->split_mode = true;
            app->pending_cuts = {1.0, 2.0};
        }
        const auto body = [&] { update_frame(*app); };
        h.frames(2, body);
        ImGui::SetCurrentContext(h.context());

        // The strip's row: the texts at the height of its last text.
        const ui::TextRecord* version = h.find_text(version_label_text());
        EXPECT_EQ(version == nullptr, c.split);
        const float row_y = version ? version->pos.y : h.find_text("✂ MODE DÉCOUPE")->pos.y;
        struct Drawn {
            std::string text;
            float left, right;
        };
        std::vector<Drawn> row;
        for (const ui::TextRecord& r : h.last().texts) {
            if (std::abs(r.pos.y - row_y) > 3.0f) continue;
            const std::string t = ui::to_toolkit(r.text);
            const ImFont* f = ui::font(r.text == "✂ MODE DÉCOUPE" ? ui::Font::Bold : ui::Font::Body);
            const float w = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, t.c_str(), t.c_str() + t.size()).x;
            row.push_back({r.text, r.pos.x, r.pos.x + w});
        }
        ASSERT_GE(row.size(), 2u);
        std::sort(row.begin(), row.end(), [](const Drawn& a, const Drawn& b) { return a.left < b.left; });
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_LE(row[i].right, c.width + 0.5f) << "\"" << row[i].text << "\" runs off the strip";
            if (i > 0) {
                EXPECT_LE(row[i - 1].right, row[i].left + 0.5f)
                    << "\"" << row[i].text << "\" over \"" << row[i - 1].text << "\"";
            }
        }
        if (version) {
            EXPECT_EQ(row.back().text, version_label_text()) << "the version label ends the row";
        }
        // A text cut to fit reads whole in its hover (on lines: compared without the breaks).
        const auto unbroken = [](std::string t) {
            std::erase_if(t, [](char ch) { return ch == '\n' || ch == ' '; });
            return t;
        };
        for (const ui::ItemRecord& it : h.last().items) {
            if (it.kind != "label" || std::abs(it.min.y - row_y) > 3.0f || !it.label.ends_with("…")) continue;
            if (it.label == "Aucune donnée — Fichier ▸ Ouvrir fichier…") continue;  // whole, ending so
            const std::string start = it.label.substr(0, it.label.size() - std::string("…").size());
            EXPECT_TRUE(unbroken(it.hover).starts_with(unbroken(start))) << it.label << " / " << it.hover;
            EXPECT_GT(it.hover.size(), it.label.size()) << it.label;
            // Its lines are the ones shown: none so wide that the hover breaks it again.
            const ImFont* body = ui::font(ui::Font::Body);
            std::size_t at = 0;
            while (at <= it.hover.size()) {
                const std::size_t end = std::min(it.hover.find('\n', at), it.hover.size());
                const std::string line = ui::to_toolkit(it.hover.substr(at, end - at));
                const float w =
                    body->CalcTextSizeA(body->FontSize, FLT_MAX, 0.0f, line.c_str(), line.c_str() + line.size()).x;
                EXPECT_LE(w, 40.0f * body->FontSize - ImGui::GetStyle().WindowPadding.x)
                    << "\"" << line << "\" is wrapped again in the hover";
                at = end + 1;
            }
        }
        if (!c.message.empty()) {
            const bool shown = std::any_of(h.last().items.begin(), h.last().items.end(), [&](const ui::ItemRecord& it) {
                return it.label == c.message || unbroken(it.hover).starts_with(unbroken(c.message));
            });
            EXPECT_TRUE(shown) << "the message, whole or in its hover";
        }
    }
}

TEST_F(AppFrame, TabBarSwitchesRenamesAddsAndCloses) {
    App t;
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    t.frame();
    ASSERT_TRUE(t.click("+"));
    ASSERT_EQ(t.app->panels.size(), 2u);
    EXPECT_EQ(t.app->panels[1].name, "Panel 2");
    EXPECT_EQ(t.app->active_panel, 1u);
    t.frame();
    EXPECT_EQ(t.h.find_all("×").size(), 2u);
    EXPECT_EQ(t.h.find("Panneau 1")->hover, "Double-click: rename");

    ASSERT_TRUE(t.click("Panneau 1"));
    EXPECT_EQ(t.app->active_panel, 0u);

    // A double-click on the inactive tab selects it, then opens the rename field with its name.
    ASSERT_TRUE(t.h.double_click("Panel 2", t.body));
    EXPECT_EQ(t.app->active_panel, 1u);
    ASSERT_EQ(t.app->renaming_tab, std::optional<std::size_t>(1));
    EXPECT_EQ(t.app->rename_text, "Panel 2");
    t.frame();
    EXPECT_NE(t.h.find(""), nullptr);             // the field, an identity only
    EXPECT_EQ(t.h.find_all("×").size(), 2u);      // the close button stays beside it
    EXPECT_FALSE(t.app->rename_focus);
    t.h.type_text("  Laps  ");  // the focused field starts with its text selected
    t.frame();
    EXPECT_EQ(t.app->rename_text, "  Laps  ");
    t.h.press_key(ui::Key::Enter);
    t.frame();
    t.frame();
    EXPECT_FALSE(t.app->renaming_tab.has_value());
    EXPECT_EQ(t.app->panels[1].name, "Laps");

    ASSERT_TRUE(t.click("×", 1));
    ASSERT_EQ(t.app->panels.size(), 1u);
    t.frame();
    EXPECT_TRUE(t.h.find_all("×").empty());
}

TEST_F(AppFrame, ModeSwitchAndLapSelectorFollowTheRecording) {
    App t;
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    install_recording(*t.app, demo_recording(), std::nullopt);
    t.frame();
    ASSERT_NE(t.h.find("Raw"), nullptr);
    EXPECT_TRUE(t.h.find("Raw")->selected);
    EXPECT_EQ(t.h.find("⚖ Compare")->hover, "Mode 2: compare laps/files, each in its own colour");
    EXPECT_FALSE(t.h.has_text("Laps:"));  // no laps

    t.app->laps = {Lap{1, 0.0, 0.7}, Lap{2, 0.7, 1.5}};
    t.app->windows.push_back(new_plot_window(0, "w", {}, YLayout{}));
    t.app->windows[0].view_x = {0.2, 0.4};
    t.frame();
    EXPECT_TRUE(t.h.has_text("Laps:"));
    EXPECT_EQ(t.h.find("All"), nullptr);  // only while a lap is selected
    ASSERT_TRUE(t.click("2"));
    t.frame();
    std::size_t undo_before = t.app->windows[0].view_undo.size();
    ASSERT_TRUE(t.click("All"));
    // No lap view: the time windows zoom to the whole recording (applied by the graph when it
    // is drawn) and the cursor goes to its start.
    const PlotWindow& w = t.app->windows[0];
    EXPECT_TRUE(w.imposed_range == (Range2{0.0, 1.5}) || w.view_x == (Range2{0.0, 1.5}));
    EXPECT_EQ(w.view_undo.size(), undo_before + 1);
    EXPECT_EQ(t.app->cursor, 0.0);
    ASSERT_TRUE(t.click("2"));
    EXPECT_EQ(t.app->lap_selection, std::vector<std::size_t>{1});
    ASSERT_TRUE(t.click("2"));
    EXPECT_TRUE(t.app->lap_selection.empty());

    ASSERT_TRUE(t.click("⚖ Compare"));
    EXPECT_TRUE(t.app->compare_mode);
    t.frame();
    EXPECT_FALSE(t.h.has_text("Laps:"));
}

TEST_F(AppFrame, AboutWindowAndUserGuide) {
    App t;
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
    t.frame();
    ASSERT_TRUE(t.click("Help"));
    ASSERT_TRUE(t.click("ℹ  About"));
    EXPECT_TRUE(t.app->about_open);
    t.frame();
    EXPECT_TRUE(t.h.has_text("About Lumorant"));
    EXPECT_TRUE(t.h.has_text("Lumorant"));
    EXPECT_TRUE(t.h.has_text("v0144"));
    ASSERT_TRUE(t.click("📖  User guide"));
    ASSERT_EQ(t.h.opened_urls().size(), 1u);
    const std::string& url = t.h.opened_urls()[0];
    EXPECT_EQ(url.rfind("file:///", 0), 0u);
    EXPECT_NE(url.rfind("file:////", 0), 0u);
    std::string path = url.substr(7);
    EXPECT_EQ(std::filesystem::path(path).filename(), "Lumorant_help_en.html");
    EXPECT_EQ(read_file_text(path).value(), guide_page(Lang::En));

    // Centred, and neither movable, resizable nor collapsible.
    ImGuiWindow* about = ImGui::FindWindowByName("About Lumorant###about_window");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->Flags & ImGuiWindowFlags_NoMove);
    EXPECT_TRUE(about->Flags & ImGuiWindowFlags_NoResize);
    EXPECT_TRUE(about->Flags & ImGuiWindowFlags_NoCollapse);
    EXPECT_NEAR(about->Pos.x + about->Size.x * 0.5f, 600.0f, 1.0f);
    EXPECT_NEAR(about->Pos.y + about->Size.y * 0.5f, 400.0f, 1.0f);

    // A guide that cannot be written leaves a message and opens nothing.
    const char* old_tmp = std::getenv("TMPDIR");
    std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", "/nonexistent-lumorant-tmp", 1);
    ASSERT_TRUE(t.click("📖  User guide"));
    if (old_tmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(t.app->status_message.has_value());
    EXPECT_EQ(t.app->status_message->rfind("Cannot open the help: ", 0), 0u) << *t.app->status_message;
    EXPECT_EQ(t.h.opened_urls().size(), 1u);

    // The close button of the title bar clears the flag.
    t.frame();
    const ImGuiStyle& st = ImGui::GetStyle();
    ImRect bar = about->TitleBarRect();
    float font = ImGui::GetFontSize();
    t.h.click_at(ImVec2(bar.Max.x - st.FramePadding.x - font * 0.5f, bar.Min.y + st.FramePadding.y + font * 0.5f),
                 t.body);
    EXPECT_FALSE(t.app->about_open);
    t.frame();
    EXPECT_FALSE(t.h.has_text("About Lumorant"));
}

// Help ▸ User guide on a desktop without a browser: the opener fails (or is missing) and the status
// line says so, with the page's path to open by hand. Every page opened the same way gets it.
TEST_F(AppFrame, AGuideThatNoBrowserOpenedSaysWhereItIs) {
    test::TempDir bin;
    const std::filesystem::path opener = bin.write("xdg-open", "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    App t;
    t.frame();
    (void)platform::take_failed_opens();
    for (const bool installed : {true, false}) {
        if (!installed) std::filesystem::remove(opener);
        show_user_guide(*t.app);  // Help ▸ User guide
        t.frame();
        ASSERT_FALSE(t.h.opened_urls().empty());
        const std::string url = t.h.opened_urls().back();
        ::setenv("PATH", bin.path().c_str(), 1);
        const Status st = platform::open_in_browser(url);  // as the runner does at the end of the frame
        ::setenv("PATH", saved.c_str(), 1);
        EXPECT_EQ(st.ok(), installed);
        const std::string expected = "Aucun navigateur web trouvé — la page est ici : " + url.substr(7);
        for (int i = 0; i < 300 && t.app->status_message.value_or("") != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            t.frame();
        }
        EXPECT_EQ(t.app->status_message.value_or(""), expected) << (installed ? "opener failed" : "no opener");
        t.app->status_message.reset();
    }
}

// The fusion panel's note names a document: a click writes it in the language in force and asks
// the desktop to open it, as Help does with the guide; it runs no filter.
TEST_F(AppFrame, TheFusionNoteOpensTheModesDocument) {
    struct Case {
        Lang lang;
        const char* note;
    };
    const Case cases[] = {{Lang::En, "See fusions.md for details on each mode."},
                          {Lang::Fr, "Voir fusions.md pour le détail de chaque mode."}};
    for (const Case& c : cases) {
        App t;
        set_current_lang(c.lang);
        t.app->lang = c.lang;
        install_recording(*t.app, demo_recording(), std::nullopt);
        t.app->fusion_open = true;
        t.frame();
        const std::size_t channels = t.app->dataset->channels.size();
        ASSERT_TRUE(t.click(c.note)) << c.note;
        t.frame();
        ASSERT_EQ(t.h.opened_urls().size(), 1u) << c.note;
        const std::string& url = t.h.opened_urls()[0];
        EXPECT_EQ(url.rfind("file:///", 0), 0u);
        const std::filesystem::path path = url.substr(7);
        EXPECT_EQ(path.filename(), "fusions.md");
        EXPECT_EQ(read_file_text(path).value(), fusion_notes_page(c.lang));
        EXPECT_FALSE(t.app->fusion_notes_requested);
        EXPECT_EQ(t.app->dataset->channels.size(), channels);  // no fused_* channel appeared
        t.frame();
        EXPECT_EQ(t.h.opened_urls().size(), 1u);  // one click, one document
    }
    remove_user_guide_dirs();
}

TEST_F(AppFrame, ATouchZoomIsClampedAndRestoredOnce) {
    App t;
    struct Case {
        float zoom, applied;
    };
    for (const Case& c : {Case{3.0f, 2.5f}, Case{0.5f, 1.0f}, Case{1.8f, 1.8f}}) {
        t.app->touch_mode = true;
        t.app->touch_zoom = c.zoom;
        t.frame();
        EXPECT_FLOAT_EQ(platform::zoom_factor(), c.applied);
        EXPECT_TRUE(t.app->touch_zoom_applied);
    }
    t.app->touch_mode = false;
    t.frame();
    EXPECT_FLOAT_EQ(platform::zoom_factor(), 1.0f);
    EXPECT_FALSE(t.app->touch_zoom_applied);
    platform::set_zoom_factor(2.0f);  // someone else's zoom is left alone afterwards
    t.frame();
    EXPECT_FLOAT_EQ(platform::zoom_factor(), 2.0f);
    platform::set_zoom_factor(1.0f);
}

// A step that throws while its window holds what it pushed (a font, a colour, a style variable, a
// table, a child window) is said in the status strip; the toolkit ends the frame instead of
// stopping the program on the pushes left behind, and the next frame draws the same window.
TEST_F(AppFrame, AThrowInsidePushedFontsStylesAndChildWindowsIsSaidAndTheNextFrameDraws) {
    struct Case {
        const char* where;
        void (*open)(AppState&);
        const char* text;  // drawn with a font and a colour pushed
    };
    const Case cases[] = {
        {"the merge window's table, under a style variable", [](AppState& a) { a.merge_open = true; }, "Base"},
        {"the function reference's scrolling child",
         [](AppState& a) { a.vchan_editor.function_reference.open = true; }, "abs(x)"},
    };
    static const char* thrower = nullptr;
    for (const Case& c : cases) {
        App t;
        set_current_lang(Lang::En);
        t.app->lang = Lang::En;
        c.open(*t.app);
        t.frame();
        ASSERT_TRUE(t.h.has_text(c.text)) << c.where;
        thrower = c.text;
        ui::g_text_recorded = [](std::string_view text) {
            if (text == thrower) throw std::bad_alloc();
        };
        t.frame();
        ui::g_text_recorded = nullptr;
        EXPECT_EQ(t.app->status_message.value_or(""), "Not enough memory to open this file.") << c.where;
        EXPECT_EQ(ImGui::GetCurrentContext()->FontStack.Size, 0) << c.where;
        t.frames(2);
        EXPECT_TRUE(t.h.has_text(c.text)) << c.where << ": the next frame draws";
        EXPECT_NE(t.h.find("File"), nullptr) << c.where;
    }
}

TEST_F(AppFrame, WindowRequestsAreTakenBackAfterDrawing) {
    App t;
    install_recording(*t.app, demo_recording(), std::nullopt);
    auto& ws = t.app->windows;
    ws.push_back(new_plot_window(0, "hist", {}, YLayout{}));
    ws[0].kind = WindowKind::Histogram;
    ws.push_back(new_plot_window(1, "a", {}, YLayout{}));
    ws.push_back(new_plot_window(2, "b", {}, YLayout{}));
    ws[1].view_x = {1.0, 2.0};
    ws[1].zoom_request = Range2{3.0, 4.0};
    ws[2].zoom_request = Range2{5.0, 6.0};
    ws[1].offset_drag = 0.2;
    ws[2].offset_drag = -0.2;
    t.app->compare_selections.push_back({});
    t.app->compare_focus = 0;
    t.app->shared_x_range = Range2{9.0, 10.0};
    t.frame();
    EXPECT_EQ(t.app->shared_x_range, ws[1].view_x);  // taken from the first Time window
    EXPECT_EQ(ws[1].imposed_range, (Range2{5.0, 6.0}));     // the later window wins
    EXPECT_EQ(ws[1].view_undo.size(), 1u);
    EXPECT_FALSE(ws[0].imposed_range.has_value());
    EXPECT_EQ(t.app->cursor, 5.0);
    EXPECT_EQ(t.app->compare_selections[0].offset, 0.0);  // +0.2 and -0.2 cancel out
    for (const PlotWindow& w : ws) EXPECT_FALSE(w.zoom_request || w.offset_drag);
    EXPECT_EQ(ws[2].linked_zoom, (Range2{9.0, 10.0}));  // fed before drawing

    ws[1].zoom_request = Range2{5.0, 5.0};  // an empty range zooms nothing, the cursor still moves
    t.app->cursor = 0.0;
    t.frame();
    EXPECT_EQ(ws[1].view_undo.size(), 1u);
    EXPECT_EQ(t.app->cursor, 5.0);

    ws.erase(ws.begin() + 1, ws.end());  // no Time window: the shared range stays
    t.app->shared_x_range = Range2{7.0, 8.0};
    t.frame();
    EXPECT_EQ(t.app->shared_x_range, (Range2{7.0, 8.0}));
}

}  // namespace
}  // namespace lum
