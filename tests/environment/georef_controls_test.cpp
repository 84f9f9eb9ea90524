/*
 * Checks the placement controls' logic without drawing anything: a test fills a GeoRef, passes it
 * to one or two control functions and compares the members or the texts that come back. The
 * editing functions change the record in place, while the metadata reader returns a new placement
 * with a status line, or an error. Texts depend on the current language, so a LangGuard is set
 * before they are compared.
 */
#include "environment/georef_controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/lang_guard.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::LangGuard;

TEST(GeorefControls, EastDragMovesOnlyTheLongitudeAndSnapKeepsTheRest) {
    const GeoOrigin origin{45.0, 7.0};
    GeoRef g;
    g.lat = 45.001;
    g.lon = 7.002;
    g.alt = 3.0;
    g.yaw_deg = 20.0;
    const auto [e, n] = georef_east_north(g, origin);
    const double lat_before = g.lat, lon_before = g.lon;
    set_georef_east_north(g, e + 10.0, n, origin);
    // Prime-vertical radius at 45°: the east step is 10 / (N cos φ0) in radians.
    const double a = 6378137.0, e2 = 6.69437999014e-3, s = std::sin(std::numbers::pi / 4);
    const double big_n = a / std::sqrt(1 - e2 * s * s);
    // The step is taken at the origin's latitude of 45°, not the model's 45.001°: 10 m is about
    // 0.000127° of longitude, and using the model's latitude would shift that by some 2e-9°, more
    // than the tolerance.
    EXPECT_NEAR(g.lon - lon_before, 10.0 / (big_n * std::cos(std::numbers::pi / 4)) * 180.0 / std::numbers::pi, 1e-9);
    EXPECT_NEAR(g.lat, lat_before, 1e-12);

    snap_georef_to_track(g, origin);
    EXPECT_EQ(g.lat, 45.0);
    EXPECT_EQ(g.lon, 7.0);
    EXPECT_EQ(g.alt, 3.0);
    EXPECT_EQ(g.yaw_deg, 20.0);
}

TEST(GeorefControls, AxisComboTextsMarksAndNoChangeForTheDefaultYDown) {
    LangGuard lang(Lang::En);
    // Code 7 separates the two results: its text falls back to Y down, while the marked code stays
    // 7.
    struct Case { std::uint8_t axes; bool z_up; const char* text; int marked; };
    const Case cases[] = {
        {0, false, "Y down", 1}, {0, true, "Z↑", 2}, {1, true, "Y down", 1},
        {2, false, "Z↑", 2},     {3, true, "Y↑", 3}, {7, false, "Y down", 7},
    };
    for (const Case& c : cases) {
        GeoRef g;
        g.axes = c.axes;
        g.z_up = c.z_up;
        EXPECT_EQ(axes_combo_text(g), c.text) << int(c.axes) << c.z_up;
        EXPECT_EQ(axes_marked_code(g), c.marked) << int(c.axes) << c.z_up;
    }
    // Unset axes without z_up already act as Y down, so choosing that entry stores 1 and leaves
    // the snapshot equal, which is how no edit is seen.
    GeoRef g;
    const PlacementSnapshot before = placement_snapshot(g);
    choose_axes(g, kAxesChoices[0]);
    EXPECT_EQ(g.axes, 1);
    EXPECT_EQ(placement_snapshot(g), before);
    choose_axes(g, kAxesChoices[2]);
    EXPECT_NE(placement_snapshot(g), before);
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(axes_combo_text(GeoRef{}), "Y bas");
}

TEST(GeorefControls, ScaleIsHeldInsideItsRange) {
    // The flag tells whether the value moved: the bound 1000 itself is inside the range, and a
    // negative scale ends at 0.001.
    struct Case { double in, out; bool changed; };
    const Case cases[] = {{5000, 1000, true}, {0.0001, 0.001, true}, {-2, 0.001, true}, {1.5, 1.5, false},
                          {1000, 1000, false}};
    for (const Case& c : cases) {
        GeoRef g;
        g.scale = c.in;
        EXPECT_EQ(clamp_georef_scale(g), c.changed) << c.in;
        EXPECT_EQ(g.scale, c.out) << c.in;
    }
}

TEST(GeorefControls, MetadataPlacementResetsTheAnglesAndWordsItsStatus) {
    test::TempDir dir;
    const auto good = dir.write("metadata.xml", "<SRS>ENU:45.1234567,7.654321</SRS><SRSOrigin>0,0,250.5</SRSOrigin>");
    const auto bad = dir.write("bad/metadata.xml", "<SRS>EPSG:32632</SRS>");
    {
        LangGuard lang(Lang::En);
        auto p = metadata_placement(good, 239.44);
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->status, "📐 ENU origin 45.1234567° / 7.6543210° — Z up, scale 1, vertical zero at 1st fix 239.4 m");
        EXPECT_EQ(p->georef.axes, kAxesZUp);
        EXPECT_EQ(p->georef.scale, 1.0);
        EXPECT_EQ(p->georef.yaw_deg, 0.0);
        // The export's height is counted from the vertical zero: 250.5 − 239.44 = 11.06 m, while
        // the status rounds the zero to 239.4.
        EXPECT_NEAR(p->georef.alt, 250.5 - 239.44, 1e-9);
        // Without a known vertical zero the status has no suffix and alt is the export's height.
        auto q = metadata_placement(good, std::nullopt);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->status, "📐 ENU origin 45.1234567° / 7.6543210° — Z up, scale 1");
        EXPECT_EQ(q->georef.alt, 250.5);
        auto e = metadata_placement(bad, 1.0);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), "metadata.xml: unsupported reference frame — “EPSG:32632”.");
        EXPECT_EQ(metadata_button_label(true), "📐 metadata.xml");
        EXPECT_EQ(metadata_button_label(false), "📐 metadata.xml…");
    }
    LangGuard lang(Lang::Fr);
    auto p = metadata_placement(good, 239.44);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status,
              "📐 origine ENU 45.1234567° / 7.6543210° — Z haut, échelle 1, zéro vertical au 1er fix 239.4 m");
    EXPECT_NE(metadata_button_tooltip(false).find("Aucun metadata.xml"), std::string::npos);
}

}  // namespace
}  // namespace lum
