// The Tools menu run headlessly: what needs a recording, split and comparison modes, the open
// flags it sets and the elevation entry in its three states.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/hooks.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "support/loopback_server.h"
#include "shell/hooks.h"
#include "shell/open_save.h"

namespace lum {
namespace {

using test::GuiHarness;

// The constructor draws a first frame so that the menu bar exists before a test clicks on it.
// Without `load` the state has no recording, which is what the greyed-out cases need.
struct App : test::AppHarness {
    explicit App(Lang lang = Lang::En) : AppHarness(lang) { frame(); }
    void load(const std::vector<std::string>& names) {
        install_recording(*app, test::recording_with(names), std::nullopt);
        h.frame(body);
    }
    // The label follows the language in force, so tests can open the menu in French and English
    // alike.
    bool open_tools() { return click(current_lang() == Lang::En ? "Tools" : "Outils"); }
    // A missing label throws, which gtest reports as a failure of the test, so callers can read a
    // field of the result without checking a pointer. Use `h.find` where absence is the expected
    // outcome.
    const ui::ItemRecord& item(std::string_view label) {
        const ui::ItemRecord* it = h.find(label);
        if (it == nullptr) throw std::runtime_error("no item " + std::string(label));
        return *it;
    }
};

// The idle and the running entry have different labels, so finding one and missing the other tells
// which state the menu is in. The texts must match the menu's character for character.
const char* const kElevation = "⛰  Elevation (terrain)";
const char* const kRunning = "⛰  Elevation…  (running)";
const char* const kSrtm = "OpenTopoData — SRTM 30 m (global)";

TEST(ToolsMenuGui, WithoutARecordingOnlyGlossaryAndKeyAreEnabled) {
    App t;
    ASSERT_TRUE(t.open_tools());
    const char* needs_recording[] = {"🏁  Laps (split)…",       "✂  Split mode (cursor)", "⚖  Comparison mode",
                                     "🔗  Channel aliases…",    "📡  GPS alignment (DGNSS)…", "Σ  Fusion (Kalman)…",
                                     "🧮  Virtual channels…",   "❓  Function reference…",  "🚗  3D view…",
                                     "✨  3D Render…"};
    for (const char* label : needs_recording) EXPECT_FALSE(t.item(label).enabled) << label;
    EXPECT_TRUE(t.item("📖  Channel glossary…").enabled);
    EXPECT_TRUE(t.item("🔑  MapTiler key…").enabled);
    EXPECT_FALSE(t.item(kElevation).enabled);

    // Greyed items are inert; the greyed submenu does not open.
    ASSERT_TRUE(t.click("🏁  Laps (split)…"));
    EXPECT_FALSE(t.app->laps_open);
    ASSERT_TRUE(t.open_tools());
    ASSERT_TRUE(t.click(kElevation));
    EXPECT_EQ(t.h.find(kSrtm), nullptr);
    EXPECT_FALSE(t.h.has_text("Elevation source (DEM)"));

    ASSERT_TRUE(t.open_tools());
    ASSERT_TRUE(t.click("📖  Channel glossary…"));
    EXPECT_TRUE(t.app->glossary_open);
    ASSERT_TRUE(t.open_tools());
    ASSERT_TRUE(t.click("🔑  MapTiler key…"));
    EXPECT_TRUE(t.app->maptiler_open);
}

TEST(ToolsMenuGui, ItemsSetTheirOpenFlags) {
    struct Case {
        const char* label;
        // The flags sit in different places, some directly in the state and some inside a tool's
        // own struct, so each case brings a function that reads its flag.
        std::function<bool(const AppState&)> flag;
    };
    const Case cases[] = {
        {"🏁  Laps (split)…", [](const AppState& a) { return a.laps_open; }},
        {"🔗  Channel aliases…", [](const AppState& a) { return a.aliases_open; }},
        {"📖  Channel glossary…", [](const AppState& a) { return a.glossary_open; }},
        {"📡  GPS alignment (DGNSS)…", [](const AppState& a) { return a.rtk_window.open; }},
        {"Σ  Fusion (Kalman)…", [](const AppState& a) { return a.fusion_open; }},
        {"🧮  Virtual channels…", [](const AppState& a) { return a.vchan_editor.open; }},
        {"❓  Function reference…", [](const AppState& a) { return a.vchan_editor.function_reference.open; }},
        {"🚗  3D view…", [](const AppState& a) { return a.scene3d.open; }},
        {"✨  3D Render…", [](const AppState& a) { return a.environment.open; }},
        {"🔑  MapTiler key…", [](const AppState& a) { return a.maptiler_open; }},
    };
    for (const Case& c : cases) {
        // A new state for each case keeps the window opened by the previous one out of the way and
        // lets the flag be checked as false before the click.
        App t;
        t.load({"gps_lat", "gps_lng"});
        ASSERT_FALSE(c.flag(*t.app)) << c.label;
        ASSERT_TRUE(t.open_tools());
        ASSERT_TRUE(t.click(c.label)) << c.label;
        EXPECT_TRUE(c.flag(*t.app)) << c.label;
        // One more frame is drawn after the click. The elevation entry is always listed in the
        // open menu when no job runs, so its absence stands for a closed menu.
        t.h.frame(t.body);
        EXPECT_EQ(t.h.find(kElevation), nullptr) << c.label << ": the menu closes after the click";
    }
}

TEST(ToolsMenuGui, SplitModeIsGreyedWhileActiveAndStartsAfresh) {
    App t;
    t.load({"speed"});
    t.app->split_mode = true;
    t.app->pending_cuts = {0.5};
    ASSERT_TRUE(t.open_tools());
    EXPECT_FALSE(t.item("✂  Split mode (cursor)").enabled);
    ASSERT_TRUE(t.click("✂  Split mode (cursor)"));
    // Had the greyed item acted, it would have started afresh and emptied the list, as it does
    // further down.
    EXPECT_EQ(t.app->pending_cuts, std::vector<double>{0.5});

    // The mode ended with cuts and the confirmation left over: choosing it again clears both.
    t.app->split_mode = false;
    t.app->pending_cuts = {0.5, 1.0};
    t.app->split_confirm_open = true;
    t.frame();  // the confirmation comes up first, taking the focus
    ASSERT_TRUE(t.open_tools());
    EXPECT_TRUE(t.item("✂  Split mode (cursor)").enabled);
    ASSERT_TRUE(t.click("✂  Split mode (cursor)"));
    EXPECT_TRUE(t.app->split_mode);
    EXPECT_FALSE(t.app->split_confirm_open);
    EXPECT_TRUE(t.app->pending_cuts.empty());
}

TEST(ToolsMenuGui, ComparisonModeDropsTheLapViewEvenWhenAlreadyOn) {
    App t;
    t.load({"speed"});
    // The laps are written by hand, with one tag per lap, instead of being computed. The selection
    // holds positions counted from 0, so 1 means the second lap, and `apply_lap_selection` builds
    // the lap view from it.
    t.app->laps = {{1, 0.0, 0.5}, {2, 0.5, 1.5}};
    t.app->lap_tags = {255, 255};
    t.app->lap_selection = {1};
    apply_lap_selection(*t.app);
    ASSERT_TRUE(t.app->lap_view);

    ASSERT_TRUE(t.open_tools());
    ASSERT_TRUE(t.click("⚖  Comparison mode"));
    EXPECT_TRUE(t.app->compare_mode);
    EXPECT_FALSE(t.app->lap_view);
    EXPECT_EQ(t.app->lap_selection, std::vector<std::size_t>{1});  // kept for the return to Raw

    // Chosen again in Compare mode: the item does not test the mode, it rebuilds again.
    t.app->lap_view = t.app->dataset;
    ASSERT_TRUE(t.open_tools());
    ASSERT_TRUE(t.click("⚖  Comparison mode"));
    EXPECT_TRUE(t.app->compare_mode);
    EXPECT_FALSE(t.app->lap_view);
    EXPECT_FALSE(t.app->lap_view_segments);
}

TEST(ToolsMenuGui, VirtualChannelsReopensTheEditorAsItWasLeft) {
    App t;
    t.load({"speed"});
    // The reference stays valid through the clicks because the editor is a member of the state.
    // Its fields are filled in while it is closed, so a menu entry that reset the editor on
    // opening would lose them.
    VirtualChannelEditor& e = t.app->vchan_editor;
    e.name = "speed_ms";
    e.unit = "m/s";
    e.formula = "speed / 3.6";
    e.open = false;
    ASSERT_TRUE(t.open_tools());
    ASSERT_TRUE(t.click("🧮  Virtual channels…"));
    EXPECT_TRUE(e.open);
    EXPECT_EQ(e.name, "speed_ms");
    EXPECT_EQ(e.unit, "m/s");
    EXPECT_EQ(e.formula, "speed / 3.6");
}

// Both elevation services pointed at a loopback server that answers every location with 100 m.
struct ElevationServices {
    // The addresses reach the program through environment variables, so this object must exist
    // before a job starts. The destructor unsets them, which keeps later tests from using a server
    // that is gone.
    test::LoopbackServer server;
    ElevationServices() {
        server.set_handler([](const test::LoggedRequest& r) {
            const bool topo = r.path().find("/v1/elevation") == std::string::npos;
            // The answer needs one height per location, so the locations are counted from the
            // request. OpenTopoData separates them with an escaped character, so three "%" mean
            // four points; no other escape may occur in the target. Open-Meteo gets two comma
            // lists of equal length, so four points give 3 + 3 = 6 commas and 1 + 6 / 2 = 4.
            const std::size_t n = topo ? 1 + std::size_t(std::count(r.target.begin(), r.target.end(), '%'))
                                       : 1 + std::size_t(std::count(r.target.begin(), r.target.end(), ',')) / 2;
            std::string body = topo ? "{\"results\":[" : "{\"elevation\":[";
            // A comma goes before each height but the first. Two points for OpenTopoData give
            // {"results":[{"elevation":100},{"elevation":100}]} once the closing brackets are
            // added.
            for (std::size_t i = 0; i < n; ++i) body += std::string(i ? "," : "") + (topo ? "{\"elevation\":100}" : "100");
            return test::CannedAnswer::ok(body + "]}", "application/json");
        });
        // The last argument makes `setenv` replace a value already present in the environment. It
        // copies the text, so the temporary string may go at the end of the line.
        setenv("LUMORANT_OPEN_METEO_URL", server.url("/om").c_str(), 1);
        setenv("LUMORANT_OPENTOPODATA_URL", server.url("/otd").c_str(), 1);
    }
    ~ElevationServices() {
        unsetenv("LUMORANT_OPEN_METEO_URL");
        unsetenv("LUMORANT_OPENTOPODATA_URL");
    }
};

// has_gps looks for gps_lat only, exactly or after a source prefix and a colon; the job itself
// needs gps_lng too and says so.
TEST(ToolsMenuGui, ElevationSubmenuFollowsTheLatitudeChannel) {
    // Declared before the states in the loop, the server outlives each of them and can still
    // answer a job while its state is being torn down.
    ElevationServices services;
    const std::string started;  // the job runs: the status line is cleared until it ends
    const std::string missing = "Channels gps_lat / gps_lng are missing.";
    struct Case {
        std::vector<std::string> channels;
        bool opens;
        std::string status;  // after choosing a source
    };
    // The last two cases are near misses: "gps_latitude" only begins with the name, and
    // "cargps_lat" ends with it but has no colon before it. Both leave the entry greyed even
    // though gps_lng is there.
    const Case cases[] = {
        {{"gps_lat", "gps_lng"}, true, started},
        {{"car:gps_lat", "car:gps_lng"}, true, started},
        {{"gps_lat"}, true, missing},
        {{"car:gps_lat", "speed"}, true, missing},
        {{"gps_lng", "speed"}, false, ""},
        {{"gps_latitude", "gps_lng"}, false, ""},
        {{"cargps_lat", "gps_lng"}, false, ""},
    };
    for (const Case& c : cases) {
        std::string what = c.channels[0];
        App t;
        t.load(c.channels);
        ASSERT_TRUE(t.open_tools()) << what;
        EXPECT_EQ(t.item(kElevation).enabled, c.opens) << what;
        ASSERT_TRUE(t.click(kElevation)) << what;
        EXPECT_EQ(t.h.has_text("Elevation source (DEM)"), c.opens) << what;
        EXPECT_EQ(t.h.find(kSrtm) != nullptr, c.opens) << what;
        // With the entry greyed there are no sources to choose, so the rest applies only to the
        // cases that open.
        if (!c.opens) continue;
        for (const char* label : {"Open-Meteo — Copernicus 90 m (global, good uptime)", kSrtm,
                                  "OpenTopoData — EU-DEM 25 m (Europe)"})
            EXPECT_TRUE(t.item(label).enabled) << label;
        ASSERT_TRUE(t.click(kSrtm)) << what;
        if (c.status.empty()) {
            // The loopback answers at once, so the job may already have ended within the click's frame.
            const std::string status = t.app->status_message.value_or("");
            // Either outcome is right, but each has its own status text: nothing yet while the job
            // is held, the number of points once its result has been taken.
            if (t.app->elevation_job) {
                EXPECT_EQ(status, "") << what;
            } else {
                EXPECT_EQ(status, "altitude: 4 points") << what;
            }
        } else {
            // No job is left behind when a position channel is missing: the message comes within
            // the frame of the click, and the waiting loop below is skipped.
            EXPECT_EQ(t.app->status_message.value_or(""), c.status) << what;
            EXPECT_FALSE(t.app->elevation_job) << what;
        }
        t.h.frame(t.body);
        EXPECT_EQ(t.h.find(kSrtm), nullptr) << what << ": the menu closes";
        // The job's heights become the channel `altitude`.
        for (int i = 0; i < 500 && t.app->elevation_job; ++i) {
            t.h.frame(t.body);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(t.app->elevation_job) << what;
        if (c.status.empty()) {
            EXPECT_TRUE(find_channel(*t.app->dataset, "altitude").found) << what;
        }
    }
}

TEST(ToolsMenuGui, RunningElevationJobMakesTheEntryInert) {
    App t;
    t.load({"gps_lat", "gps_lng"});
    // Nobody fulfils this promise, so its future never becomes ready and the job counts as running
    // for as long as the test wants, without a thread or a server.
    std::promise<Result<std::vector<double>>> job;
    t.app->elevation_job = job.get_future();
    ASSERT_TRUE(t.open_tools());
    EXPECT_EQ(t.h.find(kElevation), nullptr);
    EXPECT_FALSE(t.item(kRunning).enabled);
    ASSERT_TRUE(t.click(kRunning));
    EXPECT_EQ(t.h.find(kSrtm), nullptr);
    // A click that got through would have started a new job and touched the status line; both are
    // as before.
    EXPECT_FALSE(t.app->status_message);
    EXPECT_TRUE(t.app->elevation_job);

    // The result taken, the submenu is back.
    t.app->elevation_job.reset();
    ASSERT_TRUE(t.open_tools());
    EXPECT_EQ(t.h.find(kRunning), nullptr);
    EXPECT_TRUE(t.item(kElevation).enabled);
}

TEST(ToolsMenuGui, LabelsAndHoverTextsInBothLanguages) {
    // The services say nothing until the test ends: an answer between two frames would end the job
    // before it is looked at.
    ElevationServices services;
    // This replaces the handler set by the constructor, which would have answered at once.
    services.server.set_handler([](const test::LoggedRequest&) { return test::CannedAnswer::stall(); });
    struct Case {
        const char* fr;
        const char* en;
        const char* hover_fr;
        const char* hover_en;
    };
    const Case cases[] = {
        {"🏁  Laps (découpe)…", "🏁  Laps (split)…",
         "Découper le fichier : au curseur, sur trigger d'un canal, ou porte GPS",
         "Split the file: at cursor, on a channel trigger, or GPS gate"},
        {"✂  Mode découpe (curseur)", "✂  Split mode (cursor)",
         "Positionner le curseur, L = marquer une coupe, Entrée = valider, Échap = quitter",
         "Position the cursor, L = mark a cut, Enter = confirm, Esc = quit"},
        {"⚖  Mode Comparaison", "⚖  Comparison mode",
         "Comparer des tours et des fichiers, chacun dans sa couleur (aussi via le sélecteur de mode de la barre)",
         "Compare laps and files, each in its own colour (also via the mode selector in the bar)"},
        {"🔗  Alias de canaux…", "🔗  Channel aliases…",
         "Canaux équivalents (avec linéarisation) pour gps_lat/gps_lng, acc_y/acc_x…",
         "Equivalent channels (with linearization) for gps_lat/gps_lng, acc_y/acc_x…"},
        {"📖  Glossaire des canaux…", "📖  Channel glossary…",
         "Descriptions en clair des canaux (infobulles du panneau)",
         "Plain-language channel descriptions (panel tooltips)"},
        {"📡  Recalage GPS (DGNSS)…", "📡  GPS alignment (DGNSS)…",
         "Recale la trace GPS sur une station de base des réseaux gratuits (EUREF, NOAA CORS…) : canaux gps_rtk_*",
         "Aligns the GPS track on a base station from free networks (EUREF, NOAA CORS…): gps_rtk_* channels"},
        {"Σ  Fusion (Kalman)…", "Σ  Fusion (Kalman)…", "", ""},
        {"🧮  Canaux virtuels…", "🧮  Virtual channels…",
         "Canaux calculés par une formule (sauvés dans la disposition)",
         "Channels computed from a formula (saved in the layout)"},
        {"❓  Référence des fonctions…", "❓  Function reference…", "", ""},
        {"🚗  Vue 3D…", "🚗  3D view…", "", ""},
        {"✨  3D Render…", "✨  3D Render…",
         "Importer un environnement 3D (Gaussian Splatting .ply/.splat, ou maillage .obj texturé), le géoréférencer "
         "et rejouer l'acquisition dedans",
         "Import a 3D environment (Gaussian Splatting .ply/.splat, or textured .obj mesh), georeference it and replay "
         "the acquisition inside"},
        {"🔑  Clé MapTiler…", "🔑  MapTiler key…", "Clé API pour le relief Terrain-RGB (~13 m) de la vue 3D",
         "API key for the 3D view's Terrain-RGB relief (~13 m)"},
        {"⛰  Altitude (terrain)", "⛰  Elevation (terrain)", "", ""},
    };
    const Case dem[] = {
        {"Open-Meteo — Copernicus 90 m (mondial, bonne dispo)", "Open-Meteo — Copernicus 90 m (global, good uptime)",
         "", ""},
        {"OpenTopoData — SRTM 30 m (mondial)", "OpenTopoData — SRTM 30 m (global)", "", ""},
        {"OpenTopoData — EU-DEM 25 m (Europe)", "OpenTopoData — EU-DEM 25 m (Europe)", "", ""},
    };
    // Each language gets a state of its own, and labels and hover texts are compared in full, so a
    // text left untranslated on either side fails.
    for (Lang lang : {Lang::Fr, Lang::En}) {
        bool en = lang == Lang::En;
        App t(lang);
        t.load({"gps_lat", "gps_lng"});
        ASSERT_TRUE(t.open_tools());
        for (const Case& c : cases) {
            const char* label = en ? c.en : c.fr;
            EXPECT_EQ(t.item(label).hover, en ? c.hover_en : c.hover_fr) << label;
        }
        ASSERT_TRUE(t.click(en ? "⛰  Elevation (terrain)" : "⛰  Altitude (terrain)"));
        EXPECT_TRUE(t.h.has_text(en ? "Elevation source (DEM)" : "Source d'élévation (DEM)"));
        for (const Case& c : dem) EXPECT_NE(t.h.find(en ? c.en : c.fr), nullptr) << c.en;
        ASSERT_TRUE(t.click(en ? dem[0].en : dem[0].fr));
        // With the service stalled the job must still be running here, and the status line stays
        // clear until it ends.
        EXPECT_FALSE(t.app->status_message);
        EXPECT_TRUE(t.app->elevation_job);

        std::promise<Result<std::vector<double>>> job;
        // A future that never becomes ready takes the place of the one started by the click, so
        // the running label no longer depends on the server when the menu is opened again.
        t.app->elevation_job = job.get_future();
        ASSERT_TRUE(t.open_tools());
        EXPECT_NE(t.h.find(en ? "⛰  Elevation…  (running)" : "⛰  Altitude…  (en cours)"), nullptr);
    }
}

TEST(ToolsMenuGui, ElevationJobWithoutRecordingOrPositionDoesNothingButSay) {
    struct Case {
        bool loaded;
        std::vector<std::string> channels;
        // An absent status differs from an empty text: without a recording the call must leave the
        // status line untouched, not merely blank it.
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {false, {}, std::nullopt},
        {true, {"gps_lat"}, "Canaux gps_lat / gps_lng absents."},
        {true, {"gps_lng"}, "Canaux gps_lat / gps_lng absents."},
    };
    for (const Case& c : cases) {
        App t(Lang::Fr);
        if (c.loaded) t.load(c.channels);
        // The job is started directly because the menu would not allow it in two of the cases: the
        // entry is greyed without a recording and without gps_lat. The function has to check for
        // both by itself, and its message follows the French set above.
        start_elevation_job(*t.app, 0);
        EXPECT_EQ(t.app->status_message, c.status);
        EXPECT_FALSE(t.app->elevation_job);
    }
}

}  // namespace
}  // namespace lum
