// The georef row and the measure row drawn headlessly on the state record.
#include <gtest/gtest.h>

#include <memory>

#include <imgui.h>

#include "environment/environment_state.h"
#include "environment/georef_controls.h"
#include "environment/georef_panel.h"
#include "platform/gui_harness.h"
#include "support/lang_guard.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

// Draws both rows the way a frame would and keeps what they report. The body captures this, so a
// Panel has to stay where it was built: a copy would go on drawing the first one's state.
struct Panel {
    test::GuiHarness h{1600, 400};
    EnvironmentViewState s = default_environment_state();
    bool applied = false;
    bool recentre = false;
    test::GuiHarness::Body body = [this] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1600, 400});
        ImGui::Begin("env");
        // Reset on each frame, so it tells only about the frame just drawn, while recentre stays
        // true once the row has asked for it.
        applied = false;
        // Taken before the row is drawn, so changes made inside the row count as edits and values
        // a test writes between frames do not.
        const PlacementSnapshot before = placement_snapshot(s.georef);
        // The call stands left of the || so that the row is still drawn once recentre is true.
        recentre = georef_panel(s, applied) || recentre;
        note_placement_edit(s, before, applied, EnvironmentViewState::Clock::now());
        ImGui::NewLine();
        if (s.measuring) measure_tool(s);
        ImGui::End();
    };
    Panel() {
        auto m = std::make_shared<SplatModel>();
        // No such file is needed, but its folder is what the file dialog is later expected to open
        // in.
        m->path = "/nowhere/site.ply";
        s.splat_model = m;
    }
};

TEST(GeorefPanelGui, FieldsFollowTheSceneOriginAndSnapPutsTheModelOnTheTrack) {
    test::LangGuard lang(Lang::En);
    Panel p;
    p.h.frame(p.body);
    EXPECT_TRUE(p.h.find("lat"));
    EXPECT_TRUE(p.h.find("lon"));
    EXPECT_FALSE(p.h.find("Snap to track"));

    p.s.scene_origin = {{45.0, 7.0}};
    p.s.georef.lat = 45.01;
    p.h.frame(p.body);
    EXPECT_TRUE(p.h.find("E"));
    EXPECT_TRUE(p.h.find("N"));
    EXPECT_FALSE(p.h.find("lat"));
    ASSERT_TRUE(p.h.click("Snap to track", p.body));
    EXPECT_EQ(p.s.georef.lat, 45.0);
    EXPECT_EQ(p.s.georef.lon, 7.0);
    EXPECT_TRUE(p.recentre);
    // One revision for the snap alone: the 45.01 written above was already in the snapshot when
    // its frame began.
    EXPECT_EQ(p.s.placement_revision, 1u);
    EXPECT_TRUE(p.s.georef_save_pending);
    // Snapping again changes nothing, so nothing is saved.
    p.s.georef_save_pending = false;
    ASSERT_TRUE(p.h.click("Snap to track", p.body));
    EXPECT_FALSE(p.s.georef_save_pending);
}

TEST(GeorefPanelGui, ScaleOutsideItsRangeIsHeldAndCountsAsAnEdit) {
    Panel p;
    // The frame starts from 5000 and the row brings it down to 1000, so the placement differs from
    // its snapshot without a click.
    p.s.georef.scale = 5000;
    p.h.frame(p.body);
    EXPECT_EQ(p.s.georef.scale, 1000);
    EXPECT_TRUE(p.s.georef_save_pending);
    EXPECT_EQ(p.s.placement_revision, 1u);
}

TEST(GeorefPanelGui, MetadataButtonPicksAppliesAndShowsItsStatus) {
    test::LangGuard lang(Lang::En);
    test::TempDir dir;
    Panel p;
    p.s.origin_alt = 239.44;
    p.s.georef.yaw_deg = 30;
    const auto xml = dir.write("metadata.xml", "<SRS>ENU:45.1234567,7.654321</SRS><SRSOrigin>0,0,250</SRSOrigin>");
    p.h.dialogs().answers.push_back(std::nullopt);  // cancelled first
    p.h.dialogs().answers.push_back(xml);
    p.h.frame(p.body);
    const ui::ItemRecord* b = p.h.find("📐 metadata.xml…");
    ASSERT_TRUE(b);
    EXPECT_NE(b->hover.find("No metadata.xml found"), std::string::npos);
    ASSERT_TRUE(p.h.click("📐 metadata.xml…", p.body));
    // A pick without a file leaves the placement alone, so yaw is still 30; the second click gets
    // the next answer and resets it to 0.
    EXPECT_EQ(p.s.georef.yaw_deg, 30);
    ASSERT_EQ(p.h.dialogs().asked_folders.size(), 1u);
    EXPECT_EQ(p.h.dialogs().asked_folders[0], std::filesystem::path("/nowhere"));
    EXPECT_EQ(p.h.dialogs().asked_default_names[0], "metadata.xml");

    ASSERT_TRUE(p.h.click("📐 metadata.xml…", p.body));
    EXPECT_EQ(p.s.georef.yaw_deg, 0);
    EXPECT_EQ(p.s.georef.axes, kAxesZUp);
    EXPECT_EQ(p.s.metadata_xml, xml);
    ASSERT_TRUE(p.s.georef_status);
    EXPECT_EQ(*p.s.georef_status,
              "📐 ENU origin 45.1234567° / 7.6543210° — Z up, scale 1, vertical zero at 1st fix 239.4 m");
    p.h.frame(p.body);
    EXPECT_TRUE(p.h.find("📐 metadata.xml"));  // remembered: the found form
    EXPECT_TRUE(p.s.georef_status);           // stays until a hand edit

    // A bad file keeps the placement and shows the reader's message.
    p.s.metadata_xml = dir.write("b/metadata.xml", "<SRS>EPSG:1</SRS>");
    p.s.georef.alt = 5;
    ASSERT_TRUE(p.h.click("📐 metadata.xml", p.body));
    EXPECT_EQ(p.s.georef.alt, 5);
    ASSERT_TRUE(p.s.import_error);
    EXPECT_FALSE(p.s.georef_status);
}

// A metadata.xml of gigabytes picked by hand is refused by its size, never read.
TEST(GeorefPanelGui, MetadataButtonRefusesAFileTooLarge) {
    test::TempDir dir;
    const auto xml = dir.write("metadata.xml", "<SRS>ENU:45,7</SRS>");
    // The file still begins with a readable origin, so its size alone can be the reason for the
    // refusal. The 64-bit cast is needed because 5 << 30 does not fit an int.
    std::filesystem::resize_file(xml, std::uint64_t{5} << 30);
    for (Lang lang : {Lang::En, Lang::Fr}) {
        test::LangGuard guard(lang);
        // A new Panel for each language has no remembered path, which the label with the ellipsis
        // depends on.
        Panel p;
        p.s.georef.alt = 5;
        p.h.dialogs().answers.push_back(xml);
        p.h.frame(p.body);
        ASSERT_TRUE(p.h.click("📐 metadata.xml…", p.body));
        EXPECT_EQ(p.s.georef.alt, 5);
        EXPECT_EQ(p.s.import_error, lang == Lang::En ? "metadata.xml too large (over 1 MB)"
                                                     : "metadata.xml trop grand (plus de 1 Mo)");
        EXPECT_FALSE(p.s.metadata_xml);
    }
}

TEST(GeorefPanelGui, MeasureRowInBothLanguages) {
    for (Lang lang : {Lang::En, Lang::Fr}) {
        test::LangGuard guard(lang);
        const bool en = lang == Lang::En;
        Panel p;
        p.h.frame(p.body);
        ASSERT_TRUE(p.h.click("📏", p.body));
        EXPECT_TRUE(p.s.measuring);
        p.h.frame(p.body);
        EXPECT_TRUE(p.h.has_text(en ? "📏 Click the FIRST point (Esc: cancel)" : "📏 Cliquez le PREMIER point (Échap : annuler)"));
        // The picks are 5 m apart (3, 4, 5) at scale 1, so a real distance of 10 m gives a scale
        // of 10 / 5 = 2.
        p.s.measure_points = {{0, 0, 0}, {3, 4, 0}};
        p.s.measure_distance = 20000;
        p.h.frame(p.body);
        EXPECT_TRUE(p.h.has_text(en ? "measured: 5.00 m — real distance:" : "mesuré : 5.00 m — distance réelle :"));
        EXPECT_EQ(p.s.measure_distance, 10000);  // held in its range when only shown
        p.s.measure_distance = 10;
        ASSERT_TRUE(p.h.click(en ? "Apply" : "Appliquer", p.body));
        EXPECT_DOUBLE_EQ(p.s.georef.scale, 2.0);
        EXPECT_FALSE(p.s.measuring);

        // The toggle again drops the picks.
        ASSERT_TRUE(p.h.click("📏", p.body));
        p.s.measure_points = {{0, 0, 0}};
        ASSERT_TRUE(p.h.click("📏", p.body));
        EXPECT_FALSE(p.s.measuring);
        EXPECT_TRUE(p.s.measure_points.empty());
    }
}

}  // namespace
}  // namespace lum
