/*
 * Checks the placement record from its file to the matrix that uses it. The sidecar tests turn a
 * GeoRef into JSON and back, first as text and then through save_georef and load_georef beside a
 * model. The matrix and geodesy tests compare directions and metre offsets with worked values. The
 * metadata tests follow an export's origin: find_metadata_xml looks for the file,
 * parse_metadata_xml reads it, and georef_from_enu_origin makes a placement of it. Loading and
 * searching answer a failure with an empty result, while saving and parsing give a message in the
 * current language.
 */
#include "environment/georef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/files.h"
#include "base/text.h"
#include "support/temp_dir.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

using test::LangGuard;

// The exact text the writer gives: two-space indent, a fixed member order, doubles with a decimal
// point even when whole, and no newline at the end. A change to any of these breaks the byte
// comparison.
constexpr const char* kExample =
    "{\n"
    "  \"lat\": 45.25,\n"
    "  \"lon\": 7.5,\n"
    "  \"alt\": 0.0,\n"
    "  \"yaw_deg\": 12.5,\n"
    "  \"pitch_deg\": 0.0,\n"
    "  \"roll_deg\": 0.0,\n"
    "  \"scale\": 1.0,\n"
    "  \"z_up\": false,\n"
    "  \"axes\": 3\n"
    "}";

TEST(GeoRefSidecar, WritesTheExampleByteForByteAndReadsItBack) {
    GeoRef g;
    g.lat = 45.25;
    g.lon = 7.5;
    g.yaw_deg = 12.5;
    g.axes = kAxesYUp;
    EXPECT_EQ(georef_to_json(g), kExample);
    auto back = georef_from_json(kExample);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
    // The suffix goes after the whole file name, extension included, so site.ply and site.obj in
    // one folder keep separate sidecars.
    EXPECT_EQ(georef_path("/data/site.ply"), std::filesystem::path("/data/site.ply.georef.json"));
}

TEST(GeoRefSidecar, RandomRecordsSurviveTheRoundTrip) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    for (int i = 0; i < 200; ++i) {
        // Equality is exact, so the writer must give enough digits to restore each double. The
        // fifth and sixth values reach about 1e-294 and 1e306 in size, near the ends of a double's
        // range, and the last takes any byte, not just the known codes.
        GeoRef g{any(rng) / 1e4, any(rng) / 1e4, any(rng), any(rng), any(rng) * 1e-300, any(rng) * 1e300, any(rng),
                 (rng() & 1) != 0, static_cast<std::uint8_t>(rng())};
        auto back = georef_from_json(georef_to_json(g));
        ASSERT_TRUE(back) << georef_to_json(g);
        EXPECT_EQ(*back, g);
    }
}

// JSON has no NaN or infinity, so writing one as a number would make the sidecar unreadable. Only
// the broken members fall back, to 0 or, for the scale, to 1; the yaw of 5 is kept.
TEST(GeoRefSidecar, NonFiniteMembersAreWrittenAsTheirDefaults) {
    GeoRef g;
    g.lat = NAN;
    g.lon = INFINITY;
    g.alt = -INFINITY;
    g.yaw_deg = 5.0;
    g.scale = NAN;
    auto back = georef_from_json(georef_to_json(g));
    ASSERT_TRUE(back) << georef_to_json(g);
    EXPECT_EQ(back->lat, 0.0);
    EXPECT_EQ(back->lon, 0.0);
    EXPECT_EQ(back->alt, 0.0);
    EXPECT_EQ(back->yaw_deg, 5.0);
    EXPECT_EQ(back->scale, 1.0);
}

TEST(GeoRefSidecar, ReadingRules) {
    // The seven required numbers without their braces, so that a case can put members before or
    // after them. They are integers, which must read as doubles.
    const std::string base = R"("lat": 1, "lon": 2, "alt": 3, "yaw_deg": 4, "pitch_deg": 5, "roll_deg": 6, "scale": 7)";
    struct Case {
        const char* what;
        std::string text;
        bool valid;
        int axes;  // effective convention when valid
    };
    // z_up decides only where axes gives no convention: alone it means Z up, beside axes 7 it
    // changes nothing. 300 is refused instead of wrapping to 44 in a byte. Unknown members are
    // skipped, and names are case-sensitive, so "Axes": 2 is just another unknown one and the
    // result stays Y down.
    const Case cases[] = {
        {"integers, no z_up or axes", "{" + base + "}", true, kAxesYDown},
        {"z_up true, no axes", "{" + base + R"(, "z_up": true})", true, kAxesZUp},
        {"axes 7 acts as Y down", "{" + base + R"(, "z_up": true, "axes": 7})", true, kAxesYDown},
        {"axes 3", "{" + base + R"(, "axes": 3})", true, kAxesYUp},
        {"other order and spacing, unknown member", "\r\n\t{\"note\": [1, {\"x\": null}], " + base + "}  \n", true, kAxesYDown},
        {"axes 300", "{" + base + R"(, "axes": 300})", false, 0},
        {"axes 2.0", "{" + base + R"(, "axes": 2.0})", false, 0},
        {"z_up a number", "{" + base + R"(, "z_up": 1})", false, 0},
        {"null for a number", R"({"lat": null, "lon": 2, "alt": 3, "yaw_deg": 4, "pitch_deg": 5, "roll_deg": 6, "scale": 7})", false, 0},
        {"missing scale", R"({"lat": 1, "lon": 2, "alt": 3, "yaw_deg": 4, "pitch_deg": 5, "roll_deg": 6})", false, 0},
        {"duplicate lat", "{" + base + R"(, "lat": 1})", false, 0},
        {"trailing text", "{" + base + "} x", false, 0},
        {"two objects", "{" + base + "}{}", false, 0},
        {"key in another case", "{" + base + R"(, "Axes": 2, "Z_up": true})", true, kAxesYDown},
        {"array form", "[1, 2, 3, 4, 5, 6, 7]", false, 0},
        {"empty", "", false, 0},
    };
    for (const auto& c : cases) {
        auto g = georef_from_json(c.text);
        EXPECT_EQ(g.has_value(), c.valid) << c.what;
        if (g && c.valid) {
            EXPECT_EQ(effective_axes(*g), c.axes) << c.what;
            EXPECT_EQ(g->scale, 7.0) << c.what;
        }
    }
}

TEST(GeoRefSidecar, SaveAndLoadBesideTheModel) {
    LangGuard en(Lang::En);
    test::TempDir dir;
    const auto model = dir.write("site.ply", "x");
    EXPECT_FALSE(load_georef(model));
    GeoRef g;
    g.lat = 48.5;
    g.axes = kAxesZUp;
    g.z_up = true;
    ASSERT_TRUE(save_georef(g, model).ok());
    auto text = read_file_text(dir.file("site.ply.georef.json"));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, georef_to_json(g));
    EXPECT_EQ(load_georef(model), g);
    // An incomplete sidecar gives no placement at all, not one with a latitude and defaults for
    // the rest.
    dir.write("site.ply.georef.json", "{\"lat\": 1}");
    EXPECT_FALSE(load_georef(model));
}

TEST(GeoRefSidecar, AFailedWriteReportsThePathAndTheSystemError) {
    test::TempDir dir;
    const auto model = dir.file("site.obj");
    // A folder in the sidecar's place cannot be replaced by a file, even by root.
    std::filesystem::create_directory(georef_path(model));
    // Its content keeps the folder from being removed as an empty one would be.
    std::filesystem::create_directory(georef_path(model) / "inside");
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard guard(lang);
        Status st = save_georef(GeoRef{}, model);
        ASSERT_FALSE(st.ok());
        const std::string sep = lang == Lang::En ? ": " : " : ";
        // rfind from position 0 returns 0 only when the message starts with the path and
        // separator. The system's own words vary, so the next check asks only that some follow.
        EXPECT_EQ(st.error().rfind(georef_path(model).string() + sep, 0), 0u) << st.error();
        EXPECT_GT(st.error().size(), georef_path(model).string().size() + sep.size());
    }
}

TEST(GeoRefMatrix, Senses) {
    auto apply = [](const Mat3& m, std::array<double, 3> p) {
        std::array<double, 3> out{};
        // The matrix is stored by columns: entries 0 to 2 are where the model's x axis goes, 3 to
        // 5 its y axis, 6 to 8 its z axis.
        for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[3 + r] * p[1] + m[6 + r] * p[2];
        return out;
    };
    auto with = [](int axes, double yaw, double pitch, double roll, double scale) {
        GeoRef g;
        g.axes = static_cast<std::uint8_t>(axes);
        g.yaw_deg = yaw;
        g.pitch_deg = pitch;
        g.roll_deg = roll;
        g.scale = scale;
        return g;
    };
    struct Case {
        const char* what;
        GeoRef g;
        std::array<double, 3> in, out;
    };
    // The input is a model direction, the output east, north, up. The last case fixes the order of
    // the turns: roll takes (0, 1, 0) to (0, 0, 1), pitch takes that to (1, 0, 0) and yaw brings
    // it to (0, 1, 0). Turning in the opposite order would end at (0, -1, 0).
    const Case cases[] = {
        {"Z up is the identity on x", with(2, 0, 0, 0, 1), {1, 0, 0}, {1, 0, 0}},
        {"Z up is the identity on y", with(2, 0, 0, 0, 1), {0, 1, 0}, {0, 1, 0}},
        {"Z up is the identity on z", with(2, 0, 0, 0, 1), {0, 0, 1}, {0, 0, 1}},
        {"Y up: +y is up", with(3, 0, 0, 0, 1), {0, 1, 0}, {0, 0, 1}},
        {"Y up: -z is north", with(3, 0, 0, 0, 1), {0, 0, -1}, {0, 1, 0}},
        {"Y down: -y is up", with(1, 0, 0, 0, 1), {0, -1, 0}, {0, 0, 1}},
        {"Y down: +z is north", with(1, 0, 0, 0, 1), {0, 0, 1}, {0, 1, 0}},
        {"unset without z_up is Y down", with(0, 0, 0, 0, 1), {0, 0, 1}, {0, 1, 0}},
        {"yaw 90 turns east to north", with(2, 90, 0, 0, 1), {1, 0, 0}, {0, 1, 0}},
        {"pitch 30 lowers east", with(2, 0, 30, 0, 1), {1, 0, 0}, {std::cos(M_PI / 6), 0, -0.5}},
        {"roll 30 raises north", with(2, 0, 0, 30, 1), {0, 1, 0}, {0, std::cos(M_PI / 6), 0.5}},
        {"scale 2 doubles", with(2, 0, 0, 0, 2), {1, 2, 3}, {2, 4, 6}},
        {"roll before pitch before yaw", with(2, 90, 90, 90, 1), {0, 1, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        const auto got = apply(georef_model_matrix(c.g), c.in);
        // The cosine of 90° in radians comes out near 6e-17, not 0, so the components are compared
        // with a tolerance.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-12) << c.what << " component " << i;
    }
}

TEST(GeoRefGeodesy, LocalMetresRoundTripAndScale) {
    // One degree of latitude at 45° is about 111.1 km; one of longitude about 78.8 km.
    auto [e, n] = latlon_to_local(46.0, 8.0, 45.0, 7.0);
    EXPECT_NEAR(n, 111132.0, 100.0);
    EXPECT_NEAR(e, 78847.0, 100.0);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180), off(-5000, 5000);
    for (int i = 0; i < 100; ++i) {
        const double lat0 = lat(rng), lon0 = lon(rng), east = off(rng), north = off(rng);
        auto [la, lo] = local_to_latlon(east, north, lat0, lon0);
        auto [e2, n2] = latlon_to_local(la, lo, lat0, lon0);
        EXPECT_NEAR(e2, east, 1e-6);
        EXPECT_NEAR(n2, north, 1e-6);
    }
}

// The model's own folder is level zero, so d, c, b and a are searched, in that order, and the
// temporary folder above them is not. The nearest file wins, as the last step shows when c gets
// one too.
TEST(GeoRefMetadata, FoundUpToThreeLevelsAboveTheModel) {
    test::TempDir dir;
    const auto deep = dir.path() / "a" / "b" / "c" / "d";
    std::filesystem::create_directories(deep);
    // The model is never written: the search works from its path alone.
    const auto model = deep / "m.obj";
    EXPECT_FALSE(find_metadata_xml(model));
    dir.write("metadata.xml", "<SRS>ENU:1,2</SRS>");  // four levels above d
    EXPECT_FALSE(find_metadata_xml(model));
    std::filesystem::create_directory(deep / "metadata.xml");  // a folder does not count
    EXPECT_FALSE(find_metadata_xml(model));
    dir.write("a/metadata.xml", "<SRS>ENU:1,2</SRS>");  // three levels above
    EXPECT_EQ(find_metadata_xml(model), dir.path() / "a" / "metadata.xml");
    dir.write("a/b/c/metadata.xml", "<SRS>ENU:1,2</SRS>");
    EXPECT_EQ(find_metadata_xml(model), dir.path() / "a" / "b" / "c" / "metadata.xml");
}

// A metadata.xml or placement sidecar past the sidecar limit (a real one is a few hundred bytes)
// is treated as absent, never read whole: here sparse files of gigabytes.
TEST(GeoRefMetadata, FilesPastTheSidecarLimitAreTreatedAsAbsent) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a" / "b");
    const auto model = dir.path() / "a" / "b" / "cow.obj";
    dir.write("a/metadata.xml", "<SRS>ENU:1,2</SRS>");
    const auto beside = dir.write("a/b/metadata.xml", "<SRS>ENU:3,4</SRS>");
    EXPECT_EQ(find_metadata_xml(model), beside);
    std::filesystem::resize_file(beside, std::uint64_t{3} << 30);
    EXPECT_EQ(find_metadata_xml(model), dir.path() / "a" / "metadata.xml") << "the search goes on above it";
    // One byte past the limit is the smallest size refused, and with both files too large the
    // search ends empty.
    std::filesystem::resize_file(dir.path() / "a" / "metadata.xml", kSidecarMaxBytes + 1);
    EXPECT_FALSE(find_metadata_xml(model));
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard guard(lang);
        const auto o = parse_metadata_xml(beside);
        ASSERT_FALSE(o.ok());
        EXPECT_EQ(o.error(), lang == Lang::En ? "metadata.xml too large (over 1 MB)"
                                              : "metadata.xml trop grand (plus de 1 Mo)");
    }

    GeoRef g;
    g.lat = 45;
    ASSERT_TRUE(save_georef(g, model).ok());
    // Loading works before the resize, so the size alone makes the second load fail.
    ASSERT_TRUE(load_georef(model));
    std::filesystem::resize_file(dir.path() / "a" / "b" / "cow.obj.georef.json", std::uint64_t{5} << 30);
    EXPECT_FALSE(load_georef(model));
}

TEST(GeoRefMetadata, OriginsAndMessages) {
    struct Case {
        std::string text;
        std::string en, fr;  // empty: reads
        EnuOrigin origin;
    };
    // Without an SRSOrigin the offsets are 0. The message quotes the text it could not read. A
    // latitude over 90, a trailing comma, nan, inf and 1e999, which overflows a double, are all
    // refused, and an SRS tag with an attribute or without its end counts as missing.
    const Case cases[] = {
        {"<ModelMetadata><SRS>ENU: 48.8566 , 2.3522</SRS></ModelMetadata>", "", "", {48.8566, 2.3522, 0, 0, 0}},
        {"<SRS>\n ENU:45,7 \n</SRS><SRSOrigin>10, -20.5,3e2</SRSOrigin>", "", "", {45, 7, 10, -20.5, 300}},
        {"<SRS>EPSG:32632</SRS>", "metadata.xml: unsupported reference frame — “EPSG:32632”.",
         "metadata.xml : repère non géré — « EPSG:32632 ».", {}},
        {"<SRS>ENU:91,0</SRS>", "metadata.xml: unreadable ENU origin — “91,0”.", "metadata.xml : origine ENU illisible — « 91,0 ».", {}},
        {"<SRS>ENU:45,7,</SRS>", "metadata.xml: unreadable ENU origin — “45,7,”.", "metadata.xml : origine ENU illisible — « 45,7, ».", {}},
        {"<SRS>ENU:nan,7</SRS>", "metadata.xml: unreadable ENU origin — “nan,7”.", "metadata.xml : origine ENU illisible — « nan,7 ».", {}},
        {"<SRS type=\"x\">ENU:45,7</SRS>", "metadata.xml: missing <SRS> tag.", "metadata.xml : balise <SRS> absente.", {}},
        {"<SRS>ENU:45,7", "metadata.xml: missing <SRS> tag.", "metadata.xml : balise <SRS> absente.", {}},
        {"<SRS>ENU:45,7</SRS><SRSOrigin>inf,0,0</SRSOrigin>", "metadata.xml: unreadable <SRSOrigin> — “inf,0,0”.",
         "metadata.xml : <SRSOrigin> illisible — « inf,0,0 ».", {}},
        {"<SRS>ENU:45,7</SRS><SRSOrigin>1,nan,0</SRSOrigin>", "metadata.xml: unreadable <SRSOrigin> — “1,nan,0”.",
         "metadata.xml : <SRSOrigin> illisible — « 1,nan,0 ».", {}},
        {"<SRS>ENU:45,7</SRS><SRSOrigin>1,2,1e999</SRSOrigin>", "metadata.xml: unreadable <SRSOrigin> — “1,2,1e999”.",
         "metadata.xml : <SRSOrigin> illisible — « 1,2,1e999 ».", {}},
        {"<SRS>ENU:45,7</SRS><SRSOrigin>1,2</SRSOrigin>", "metadata.xml: unreadable <SRSOrigin> — “1,2”.",
         "metadata.xml : <SRSOrigin> illisible — « 1,2 ».", {}},
    };
    test::TempDir dir;
    const auto path = dir.file("metadata.xml");
    for (const auto& c : cases) {
        dir.write("metadata.xml", c.text);
        for (Lang lang : {Lang::En, Lang::Fr}) {
            LangGuard guard(lang);
            auto o = parse_metadata_xml(path);
            if (c.en.empty()) {
                ASSERT_TRUE(o.ok()) << c.text << ": " << o.error();
                EXPECT_EQ(o->lat, c.origin.lat);
                EXPECT_EQ(o->lon, c.origin.lon);
                EXPECT_EQ(o->x, c.origin.x);
                EXPECT_EQ(o->y, c.origin.y);
                EXPECT_EQ(o->z, c.origin.z);
            } else {
                ASSERT_FALSE(o.ok()) << c.text;
                EXPECT_EQ(o.error(), lang == Lang::En ? c.en : c.fr);
            }
        }
    }
    LangGuard fr(Lang::Fr);
    auto missing = parse_metadata_xml(dir.file("none.xml"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind(dir.file("none.xml").string() + " : ", 0), 0u);
}

TEST(GeoRefMetadata, PlacementFromTheEnuOrigin) {
    auto g = georef_from_enu_origin({48.0, 2.0, 0, 0, 12.0}, 100.0);
    EXPECT_EQ(g.lat, 48.0);
    EXPECT_EQ(g.lon, 2.0);
    // Height of the export less the vertical zero: 12 − 100 = −88; without a zero the height stays
    // as it is.
    EXPECT_EQ(g.alt, -88.0);
    EXPECT_EQ(g.scale, 1.0);
    EXPECT_EQ(g.axes, kAxesZUp);
    EXPECT_TRUE(g.z_up);
    EXPECT_EQ(georef_from_enu_origin({48.0, 2.0, 0, 0, 0}, std::nullopt).alt, 0.0);
    // x and y of the origin are metres east and north, and they move the latitude and longitude:
    // measured back from 48, 2 the placement lies 1000 m east and 500 m south.
    auto moved = georef_from_enu_origin({48.0, 2.0, 1000.0, -500.0, 0}, std::nullopt);
    auto [e, n] = latlon_to_local(moved.lat, moved.lon, 48.0, 2.0);
    EXPECT_NEAR(e, 1000.0, 1e-6);
    EXPECT_NEAR(n, -500.0, 1e-6);
}

}  // namespace
}  // namespace lum
