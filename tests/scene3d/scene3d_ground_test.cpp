/*
 * Runs the ground texture's tile arithmetic and imagery fetch against a loopback tile server. A
 * fetch works out the centre tile from latitude, longitude and zoom, then asks for the 3 × 3 block
 * around it row by row from the north-west and copies each decoded 256 px tile into a 768 × 768
 * RGBA image. Cells without a usable tile stay transparent, and the fetch fails only when no tile
 * at all was placed. The tests read both sides: the image or error returned, and the server's
 * request log, whose order and count show which tiles were asked.
 */
#include "scene3d/scene3d_ground.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/scene_fixtures.h"

namespace lum {
namespace {

using test::CannedAnswer;
using test::LangGuard;
using test::LoopbackServer;

// A client whose imagery endpoints lead to its own server, so request counts start at zero with
// each Fixture. The test must set a handler before it fetches.
struct Fixture {
    LoopbackServer server;
    SceneClient client;
    Fixture() {
        client.endpoints.world_imagery = server.url("/esri");
        client.endpoints.osm_tiles = server.url("/osm/");
        client.endpoints.timeout_ms = 3000;
    }
};

// The centre pixel is counted in the 768 px block, so the centre tile's own offset is shifted by
// the 256 px of the column and row before it. At zoom 0 the point 0, 0 is the middle of the single
// tile: 256 + 128 = 384. On a tile corner the offset is 0, which leaves 256.
TEST(GroundImagery, Placement) {
    struct Case {
        double lat, lon;
        std::uint32_t zoom;
        std::int64_t tx, ty;
        double cx, cy;
    };
    const Case cases[] = {
        {0.0, 0.0, 0, 0, 0, 384.0, 384.0},
        {0.0, 0.0, 1, 1, 1, 256.0, 256.0},  // a tile corner
        {0.0, -180.0, 3, 0, 4, 256.0, 256.0},
    };
    for (const Case& c : cases) {
        const GroundPlacement p = ground_placement(c.lat, c.lon, c.zoom);
        EXPECT_EQ(p.tx, c.tx);
        EXPECT_EQ(p.ty, c.ty);
        EXPECT_DOUBLE_EQ(p.center_px[0], c.cx);
        EXPECT_DOUBLE_EQ(p.center_px[1], c.cy);
    }
    EXPECT_NEAR(ground_placement(0.0, 0.0, 0).meters_per_px, 156543.033928, 1e-6);
    // The equator's scale shrinks with cos 60° = 0.5 and halves with each zoom level, 2^18 =
    // 262144.
    EXPECT_NEAR(ground_placement(60.0, 5.0, 18).meters_per_px, 0.5 * 156543.033928 / 262144.0, 1e-9);
    // A NaN has no defined conversion to an integer in C++, so the tile numbers must come out as a
    // definite 0.
    const GroundPlacement nan = ground_placement(NAN, NAN, 14);
    EXPECT_EQ(nan.tx, 0);
    EXPECT_EQ(nan.ty, 0);
}

TEST(GroundImagery, RasterTilesPathsAndPlacement) {
    Fixture f;
    f.server.set_handler([](const test::LoggedRequest&) { return CannedAnswer::ok(test::solid_png(256, 256, {9, 8, 7, 255})); });
    // Zoom 0: only the middle position exists.
    const auto t0 = fetch_ground_imagery(f.client, 10.0, 20.0, 0, GroundKind::Map, "");
    ASSERT_TRUE(t0) << t0.error();
    const auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/osm/0/0/0.png");
    EXPECT_EQ(reqs[0].header("Accept"), "*/*");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Corvex-Viewer/1.0 (3D view)");
    EXPECT_FALSE(reqs[0].has_header("Accept-Encoding"));
    ASSERT_EQ(t0->rgba.size(), 768u * 768u * 4u);
    // Reads the alpha byte: 255 where a tile was copied, 0 where the block was left untouched.
    const auto px = [&](std::size_t x, std::size_t y) { return t0->rgba[(y * 768 + x) * 4 + 3]; };
    EXPECT_EQ(px(256, 256), 255);
    EXPECT_EQ(px(511, 511), 255);
    // x = 255 is the last pixel of the missing western cell, right beside the placed one; x = 600
    // lies in the eastern cell.
    EXPECT_EQ(px(255, 300), 0);
    EXPECT_EQ(px(600, 300), 0);
    EXPECT_EQ(t0->kind, GroundKind::Map);
    EXPECT_EQ(t0->zoom, 0u);
    EXPECT_EQ(t0->center_lat, 10.0);

    // Just east of the antimeridian: the western column is skipped, no wrap.
    Fixture g;
    g.server.set_handler([](const test::LoggedRequest&) { return CannedAnswer::ok(test::solid_png(256, 256, {1, 2, 3, 255})); });
    const auto t1 = fetch_ground_imagery(g.client, 0.001, -179.999, 5, GroundKind::Satellite, "");
    ASSERT_TRUE(t1);
    const auto r1 = g.server.requests();
    // Columns -1, 0, 1 by rows 14, 15, 16: without column -1 six tiles remain. This service's path
    // puts the row before the column, so 5/14/0 and 5/14/1 are neighbours in one row.
    ASSERT_EQ(r1.size(), 6u);
    EXPECT_EQ(r1[0].target, "/esri/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/14/0");
    EXPECT_EQ(r1[1].target, "/esri/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/14/1");
    EXPECT_EQ(t1->rgba[(300 * 768 + 100) * 4 + 3], 0);
    EXPECT_EQ(t1->rgba[(300 * 768 + 300) * 4], 1);
}

// A tile that breaks off part way leaves its whole cell transparent; the others are placed.
TEST(GroundImagery, TileCutShortLeavesItsCellEmpty) {
    // Noise barely compresses, so half of the PNG ends well inside the pixel data, after a valid
    // header. The fixed seed gives the same bytes on every run.
    std::vector<std::uint8_t> noise(256 * 256 * 4);
    std::uint32_t v = 12345;
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((v = v * 1103515245u + 12345u) >> 24);
    const std::string png = test::png_bytes(256, 256, noise);
    const std::string cut = png.substr(0, png.size() / 2);
    Fixture f;
    int n = 0;
    f.server.set_handler([&](const test::LoggedRequest&) { return CannedAnswer::ok(++n == 1 ? cut : png); });
    const auto t = fetch_ground_imagery(f.client, 48.0, 2.0, 14, GroundKind::Map, "");
    ASSERT_TRUE(t) << t.error();
    std::size_t lit = 0;
    // Counts non-zero bytes in all four channels over the north-west cell, the first one asked, so
    // rows decoded before the cut would show up.
    for (std::size_t y = 0; y < 256; ++y)
        for (std::size_t x = 0; x < 256 * 4; ++x) lit += t->rgba[y * 768 * 4 + x] != 0;
    EXPECT_EQ(lit, 0u);
    // Only one row can be compared at once: the block's rows are 768 px apart, the tile's 256 px.
    EXPECT_EQ(std::memcmp(t->rgba.data() + 256 * 4, noise.data(), 256 * 4), 0);  // the next cell's first row
}

// With the run's tile cache a tile is asked once: a second build of the same block asks nothing
// and gives the same image, a block one tile further east asks only its new column. Answers that
// placed nothing (an error status, a body that does not decode) are asked again next time.
TEST(GroundImagery, HeldTilesAreNotAskedAgain) {
    Fixture f;
    f.client.tiles = std::make_shared<TileCache>();
    std::vector<std::uint8_t> noise(256 * 256 * 4);
    std::uint32_t v = 777;
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((v = v * 1103515245u + 12345u) >> 24);
    const std::string png = test::png_bytes(256, 256, noise);
    f.server.set_handler([&](const test::LoggedRequest& r) {
        // Both failing tiles are in the block's northern row: its north-west and north cells.
        if (r.target == "/osm/14/8282/5694.png") return CannedAnswer::status_only(503);
        if (r.target == "/osm/14/8283/5694.png") return CannedAnswer::ok("not an image");
        return CannedAnswer::ok(png);
    });
    // Longitude 2 gives 182 / 360 × 16384 = 8283.02, just inside column 8283.
    const double lat = 48.0, lon = 2.0;  // centre tile 14/8283/5695
    const auto first = fetch_ground_imagery(f.client, lat, lon, 14, GroundKind::Map, "");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(f.server.request_count(), 9u);
    // Nine asked less the two that placed nothing.
    EXPECT_EQ(f.client.tiles->held(), 7u);

    const auto again = fetch_ground_imagery(f.client, lat, lon, 14, GroundKind::Map, "");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->rgba == first->rgba);
    auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), 11u) << "only the two tiles that placed nothing are asked again";
    EXPECT_EQ(reqs[9].target, "/osm/14/8282/5694.png");
    EXPECT_EQ(reqs[10].target, "/osm/14/8283/5694.png");

    // Zoom 14 has 2^14 = 16384 columns, so this step moves the block by exactly one.
    const double tile_deg = 360.0 / 16384.0;
    const auto east = fetch_ground_imagery(f.client, lat, lon + tile_deg, 14, GroundKind::Map, "");
    ASSERT_TRUE(east) << east.error();
    reqs = f.server.requests();
    std::vector<std::string> asked;
    for (std::size_t k = 11; k < reqs.size(); ++k) asked.push_back(reqs[k].target);
    // 8283/5694 is now the north-west cell and was never held, so it comes first; the failed
    // 8282/5694 has left the block, and 8285 is the new column.
    EXPECT_EQ(asked, (std::vector<std::string>{"/osm/14/8283/5694.png", "/osm/14/8285/5694.png",
                                               "/osm/14/8285/5695.png", "/osm/14/8285/5696.png"}));

    // Without a cache every build asks all of its tiles, as before.
    f.client.tiles.reset();
    const std::size_t before = f.server.request_count();
    ASSERT_TRUE(fetch_ground_imagery(f.client, lat, lon, 14, GroundKind::Map, ""));
    EXPECT_EQ(f.server.request_count(), before + 9u);
}

TEST(GroundImagery, FailuresKeepTheLastMessage) {
    LangGuard en(Lang::En);
    const std::string good = test::solid_png(256, 256, {5, 5, 5, 255});
    struct Case {
        const char* what;
        std::function<CannedAnswer(int)> answer;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"eight tiles and a 404", [&](int n) { return n == 4 ? CannedAnswer::status_only(404) : CannedAnswer::ok(good); }, ""},
        {"all 404", [](int) { return CannedAnswer::status_only(404); }, "tuile : HTTP 404"},
        {"transport, 503, undecodable",
         [](int n) {
             // The 503 on the seventh request replaces the message of the connection closed on the
             // second. The undecodable eighth and ninth bodies set no message, so the 503 is what
             // remains.
             if (n == 2) return CannedAnswer::close();
             if (n == 7) return CannedAnswer::status_only(503);
             return CannedAnswer::ok("not an image");
         },
         "tuile : HTTP 503"},
        {"512 px tiles", [](int) { return CannedAnswer::ok(test::solid_png(512, 512, {1, 1, 1, 255})); }, "no map tile"},
        {"huge header", [](int) { return CannedAnswer::ok(test::solid_png(4097, 1, {1, 1, 1, 255})); }, "no map tile"},
    };
    for (const Case& c : cases) {
        Fixture f;
        int n = 0;
        f.server.set_handler([&](const test::LoggedRequest&) { return c.answer(++n); });
        const auto t = fetch_ground_imagery(f.client, 48.0, 2.0, 14, GroundKind::Map, "");
        if (c.error.empty()) {
            EXPECT_TRUE(t) << c.what;
        } else {
            ASSERT_FALSE(t) << c.what;
            EXPECT_EQ(t.error(), c.error) << c.what;
        }
        // A failing tile does not end the fetch: all nine are asked in every case.
        EXPECT_EQ(f.server.request_count(), 9u) << c.what;
    }
    // 89° at zoom 14 lies above row 0: nothing asked.
    Fixture f;
    // Web Mercator puts 89° near row -4171, so all three rows of the block are negative.
    const auto t = fetch_ground_imagery(f.client, 89.0, 2.0, 14, GroundKind::Satellite, "");
    EXPECT_EQ(t.error(), "no map tile");
    EXPECT_EQ(f.server.request_count(), 0u);
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(fetch_ground_imagery(f.client, 89.0, 2.0, 14, GroundKind::Satellite, "").error(), "aucune tuile carto");
    // The Vector kind hands over to the vector drawing, with its own messages.
    EXPECT_EQ(fetch_ground_imagery(f.client, 48.0, 2.0, 14, GroundKind::Vector, " ").error(),
              "clé MapTiler requise (Outils ▸ Clé MapTiler…)");
}

}  // namespace
}  // namespace lum
