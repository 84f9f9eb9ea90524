/*
 * Feeds the terrain code synthetic height tiles and compares the grid it builds with a known ramp.
 * Each test that uses the network starts a local HTTP server, hands its address to a client
 * through Fixture, and lets a handler decide the answer per tile path. fetch_terrain_grid then
 * asks a block of two by two tiles of 512 px and returns a 1024 × 1024 grid or an error text, and
 * terrain_elevation_at reads heights back out of it. Quarters without a usable tile hold NaN,
 * which the lookups must report as no value. The last test skips the network and looks heights up
 * in a hand-made local grid.
 */
#include "scene3d/terrain.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/scene_fixtures.h"

namespace lum {
namespace {

using test::CannedAnswer;
using test::LangGuard;
using test::LoopbackServer;

// A 512² Terrain-RGB tile: height = base + 0.1 × column (metres), the same on every row.
std::vector<std::uint8_t> ramp(double base) {
    std::vector<std::uint8_t> px(512 * 512 * 4);
    for (std::size_t y = 0; y < 512; ++y)
        for (std::size_t x = 0; x < 512; ++x) {
            // Terrain-RGB stores heights in steps of 0.1 m, so the ramp climbs exactly one step
            // per column and a tile shifted by a single column shows up.
            const auto c = test::terrain_rgb(base + 0.1 * static_cast<double>(x));
            std::uint8_t* p = px.data() + (y * 512 + x) * 4;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    return px;
}

// Every Fixture owns a fresh server, so request counts start at zero in each block that declares
// one.
struct Fixture {
    LoopbackServer server;
    SceneClient client;
    Fixture() {
        client.endpoints.maptiler = server.url("/mt");
        client.endpoints.timeout_ms = 3000;
    }
};

// A point inside the block's north-west tile at zoom 12, and that block's origin.
constexpr double kLat = 45.0, kLon = 7.0;

TEST(TerrainGrid, HeightsFromPngAndWebpTiles) {
    EXPECT_EQ(terrain_rgb_height(0, 0, 0), -10000.0f);
    // 1 × 65536 + 134 × 256 + 160 = 100000 steps of 0.1 m, which cancel the −10000 m offset.
    EXPECT_EQ(terrain_rgb_height(1, 134, 160), 0.0f);
    const auto origin = terrain_tile_origin(kLat, kLon, 12);
    const std::string png = test::png_bytes(512, 512, ramp(100.0));
    const std::string webp = test::webp_lossless_bytes(512, 512, ramp(200.0));
    Fixture f;
    f.server.set_handler([&](const test::LoggedRequest& r) {
        const std::string nw = fmt::format("/mt/tiles/terrain-rgb-v2/12/{}/{}.webp", origin[0], origin[1]);
        const std::string ne = fmt::format("/mt/tiles/terrain-rgb-v2/12/{}/{}.webp", origin[0] + 1, origin[1]);
        // PNG bytes are served under a .webp path, so the decoder cannot rely on the extension in
        // the address.
        if (r.path() == nw) return CannedAnswer::ok(png);
        if (r.path() == ne) return CannedAnswer::ok(webp);
        return CannedAnswer::status_only(404);
    });
    const auto grid = fetch_terrain_grid(f.client, kLat, kLon, "k+y");
    ASSERT_TRUE(grid) << grid.error();
    const auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), 4u);  // the south row answered 404: still a grid
    // The plus sign has to travel as %2B, because a bare one in a query is commonly read as a
    // space.
    EXPECT_NE(reqs[0].target.find("?key=k%2By"), std::string::npos);
    EXPECT_EQ(reqs[0].header("User-Agent"), "Corvex-Viewer/1.0 (3D view)");
    const auto& m = std::get<TerrainMercator>(*grid);
    EXPECT_EQ(m.zoom, 12u);
    EXPECT_EQ(m.tile_x0, origin[0]);
    EXPECT_EQ(m.tile_y0, origin[1]);
    ASSERT_EQ(m.heights.size(), 1024u * 1024u);
    // Indices are row × 1024 + column, north row first: column 5 of the western tile is 100 + 0.5
    // m, and below, column 512 + 7 is column 7 of the eastern one, 200 + 0.7 m.
    EXPECT_NEAR(m.heights[10 * 1024 + 5], 100.5f, 1e-3);
    EXPECT_NEAR(m.heights[10 * 1024 + 512 + 7], 200.7f, 1e-3);
    EXPECT_TRUE(std::isnan(m.heights[600 * 1024 + 5]));
    // Every cell of both decoded quarters, exactly; the south half stays empty.
    const std::vector<std::uint8_t> nw_px = ramp(100.0), ne_px = ramp(200.0);
    // Mismatches are counted and checked once, so a broken decoder gives one failure instead of up
    // to a million.
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < 1024; ++y)
        for (std::size_t x = 0; x < 1024; ++x) {
            const float got = m.heights[y * 1024 + x];
            if (y >= 512) {
                wrong += !std::isnan(got);
                continue;
            }
            const std::uint8_t* p = (x < 512 ? nw_px : ne_px).data() + (y * 512 + x % 512) * 4;
            // The comparison is exact because both sides decode the same three bytes. A NaN here
            // also counts as wrong, since it compares unequal to everything.
            wrong += got != terrain_rgb_height(p[0], p[1], p[2]);
        }
    EXPECT_EQ(wrong, 0u);

    // Lookups: the point at global pixel (512·x0 + 5.5, 512·y0 + 10) lies between two columns.
    const double w = 512.0 * 4096.0;
    // Inverse Web Mercator: turns a global pixel position into degrees. The world is 4096 tiles of
    // 512 px wide at zoom 12, which gives w.
    const auto latlon = [&](double gx, double gy) {
        const double lon = gx / w * 360.0 - 180.0;
        const double lat = std::atan(std::sinh(M_PI * (1.0 - 2.0 * gy / w))) * 180.0 / M_PI;
        return std::pair{lat, lon};
    };
    // Column 5 holds 100.5 and column 6 holds 100.6, so halfway between them the interpolation
    // must give 100.55.
    const auto [la, lo] = latlon(512.0 * origin[0] + 5.5, 512.0 * origin[1] + 10.0);
    const auto h = terrain_elevation_at(*grid, la, lo);
    ASSERT_TRUE(h);
    EXPECT_NEAR(*h, 100.55, 1e-3);
    const auto [lb, lob] = latlon(512.0 * origin[0] + 5.0, 512.0 * origin[1] + 700.0);  // a NaN quarter
    EXPECT_FALSE(terrain_elevation_at(*grid, lb, lob));
    // Interpolating at column 1023.5 would need column 1024, one past the last, so there is no
    // value even though this quarter is filled.
    const auto [lc, loc] = latlon(512.0 * origin[0] + 1023.5, 512.0 * origin[1] + 10.0);
    EXPECT_FALSE(terrain_elevation_at(*grid, lc, loc));
    EXPECT_FALSE(terrain_elevation_at(*grid, NAN, lo));
}

// A tile that fails part way through its decoding leaves its whole quarter empty, like a tile of
// the wrong size; the good tile still makes a grid.
TEST(TerrainGrid, DamagedTilesLeaveTheirQuarterEmpty) {
    // The error texts compared below depend on the interface language, so it is pinned for the
    // whole test.
    LangGuard en(Lang::En);
    const auto origin = terrain_tile_origin(kLat, kLon, 12);
    const std::string webp = test::webp_lossless_bytes(512, 512, ramp(300.0));
    const std::string png = test::png_bytes(512, 512, ramp(300.0));
    // Keeping the first three quarters leaves the file's signature intact: the format is
    // recognised and the data runs out during decoding.
    const std::string cut_webp = webp.substr(0, webp.size() * 3 / 4), cut_png = png.substr(0, png.size() * 3 / 4);
    // A well-formed image that decodes without trouble and can be turned down for its size alone.
    const std::string small = test::webp_lossless_bytes(300, 300, std::vector<std::uint8_t>(300 * 300 * 4, 7));
    {
        Fixture f;
        f.server.set_handler([&](const test::LoggedRequest& r) {
            const auto at = [&](int c, int row) {
                return r.path() == fmt::format("/mt/tiles/terrain-rgb-v2/12/{}/{}.webp", origin[0] + c, origin[1] + row);
            };
            if (at(0, 0)) return CannedAnswer::ok(small);
            if (at(1, 0)) return CannedAnswer::ok(webp);
            if (at(0, 1)) return CannedAnswer::ok(cut_webp);
            return CannedAnswer::ok(cut_png);
        });
        const auto grid = fetch_terrain_grid(f.client, kLat, kLon, "k");
        ASSERT_TRUE(grid) << grid.error();
        const auto& m = std::get<TerrainMercator>(*grid);
        std::size_t filled = 0;
        for (std::size_t y = 0; y < 1024; ++y)
            for (std::size_t x = 0; x < 1024; ++x) filled += !std::isnan(m.heights[y * 1024 + x]);
        // Exactly one quarter may be filled. Rows decoded before a truncated tile broke off would
        // push the count above 512 × 512.
        EXPECT_EQ(filled, 512u * 512u);
        EXPECT_NEAR(m.heights[3 * 1024 + 512 + 4], 300.4f, 1e-3);
    }
    struct Case {
        std::string body, error;
    };
    const Case cases[] = {
        {cut_webp, "unreadable tile: damaged image or more than 4096 px a side"},
        {cut_png, "unreadable tile: damaged image or more than 4096 px a side"},
        {small, "taille de tuile inattendue : 300px"},
    };
    // With the same bad body for every tile no quarter can be filled, so the reason comes back as
    // the error instead of a grid.
    for (const Case& c : cases) {
        Fixture f;
        f.server.set_handler([&](const test::LoggedRequest&) { return CannedAnswer::ok(c.body); });
        EXPECT_EQ(fetch_terrain_grid(f.client, kLat, kLon, "k").error(), c.error);
    }
}

TEST(TerrainGrid, ZoomFallbackInvalidKeyAndFailureTexts) {
    LangGuard en(Lang::En);
    {
        // Nothing at zoom 12, one good tile at zoom 11.
        Fixture f;
        const std::string png = test::png_bytes(512, 512, ramp(0.0));
        int n = 0;
        f.server.set_handler([&](const test::LoggedRequest&) {
            // Requests 1 to 4 are the zoom 12 block, so the sixth is the second tile of zoom 11.
            return ++n == 6 ? CannedAnswer::ok(png) : CannedAnswer::status_only(404);
        });
        const auto grid = fetch_terrain_grid(f.client, kLat, kLon, "k");
        ASSERT_TRUE(grid) << grid.error();
        EXPECT_EQ(std::get<TerrainMercator>(*grid).zoom, 11u);
        // Four requests per zoom: the zoom 11 block is asked to its end even after its good tile.
        EXPECT_EQ(f.server.request_count(), 8u);
    }
    for (int status : {401, 403}) {
        Fixture f;
        f.server.set_handler([&](const test::LoggedRequest&) { return CannedAnswer::status_only(status); });
        // A refused key ends the call without the fallback to zoom 11, unlike the failures in the
        // table further down.
        EXPECT_EQ(fetch_terrain_grid(f.client, kLat, kLon, "k").error(),
                  fmt::format("Terrain-RGB : HTTP {} — invalid MapTiler key?", status));
        EXPECT_EQ(f.server.request_count(), 4u);  // zoom 11 never asked
    }
    struct Case {
        CannedAnswer answer;
        // Left empty when only the start of the message is checked.
        std::string error;
    };
    const Case cases[] = {
        {CannedAnswer::status_only(500), "Terrain-RGB : HTTP 500"},
        {CannedAnswer::ok("junk"), "unreadable tile: neither PNG, JPEG nor WebP"},
        {CannedAnswer::ok(test::solid_png(256, 256, {1, 134, 160, 255})), "taille de tuile inattendue : 256px"},
        {CannedAnswer::close(), ""},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.server.set_handler([&](const test::LoggedRequest&) { return c.answer; });
        const auto grid = fetch_terrain_grid(f.client, kLat, kLon, "k");
        ASSERT_FALSE(grid);
        if (!c.error.empty()) {
            EXPECT_EQ(grid.error(), c.error);
        } else {
            // For a dropped connection only the prefix is pinned, not the transport's own wording
            // after it.
            EXPECT_EQ(grid.error().rfind("network: ", 0), 0u) << grid.error();
        }
        // Server errors, unreadable bodies, wrong sizes and dropped connections all lead to a
        // second try at zoom 11: 4 + 4 requests.
        EXPECT_EQ(f.server.request_count(), 8u);
    }
    // The key never shows, even when the client's error quotes the address.
    SceneClient quoting;
    quoting.fetch = [](const platform::HttpRequest& req) {
        platform::HttpResponse r;
        r.error = "failed: " + req.url;
        return r;
    };
    const auto g = fetch_terrain_grid(quoting, kLat, kLon, "TopSecret");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().find("TopSecret"), std::string::npos) << g.error();
}

TEST(TerrainGrid, BlockAtTheEdgeOfTheWorld) {
    // Near the antimeridian the western column is −1: only two tiles are asked.
    Fixture f;
    const std::string png = test::png_bytes(512, 512, ramp(0.0));
    f.server.set_handler([&](const test::LoggedRequest&) { return CannedAnswer::ok(png); });
    // This longitude is about 0.001 tile east of the antimeridian, so the block reaches over the
    // edge to the west.
    const auto grid = fetch_terrain_grid(f.client, 10.0, -179.9999, "k");
    ASSERT_TRUE(grid);
    EXPECT_EQ(f.server.request_count(), 2u);
    const auto& m = std::get<TerrainMercator>(*grid);
    // The column stays −1 instead of wrapping round to 4095. The western half is therefore NaN,
    // and grid column 512 is the first with heights.
    EXPECT_EQ(m.tile_x0, -1);
    EXPECT_TRUE(std::isnan(m.heights[0]));
    EXPECT_FALSE(std::isnan(m.heights[512]));
}

TEST(TerrainGrid, LocalLookup) {
    TerrainLocal l;
    // Three nodes over 2 × 100 m stand 100 m apart, at −100, 0 and +100 m from the centre on each
    // axis.
    l.n = 3;
    l.half_extent_m = 100.0;
    l.centre_lat = 45.0;
    l.centre_lon = 7.0;
    l.heights = {0, 10, 20, 30, 40, 50, 60, 70, 80};  // rows south to north
    const TerrainGrid g = l;
    // 100 m on the sphere of radius 6378137 m, in degrees of latitude: about 0.0009. Longitude
    // needs more degrees for the same distance, by 1 / cos 45°.
    const double dlat = 100.0 / 6378137.0 * 180.0 / M_PI;
    const double dlon = dlat / std::cos(45.0 * M_PI / 180.0);
    struct Case {
        double lat, lon;
        std::optional<double> h;
    };
    // The factor 0.9999999 stays just inside the border, where rounding cannot push the point out;
    // 1.01 is one metre beyond it. Half a step north-east of the centre lies amid 40, 50, 70 and
    // 80, whose mean is 60.
    const Case cases[] = {
        {45.0, 7.0, 40.0},
        {45.0 + dlat * 0.9999999, 7.0 + dlon * 0.9999999, 80.0},  // the north-east corner
        {45.0 - dlat * 0.9999999, 7.0 - dlon * 0.9999999, 0.0},
        {45.0 + dlat * 1.01, 7.0, std::nullopt},
        {45.0 + dlat * 0.5, 7.0 + dlon * 0.5, 60.0},
    };
    for (const Case& c : cases) {
        const auto h = terrain_elevation_at(g, c.lat, c.lon);
        // Stops the test on a mismatch, so the expected value read below is known to exist
        // whenever a height came back.
        ASSERT_EQ(h.has_value(), c.h.has_value());
        if (h) {
            EXPECT_NEAR(*h, *c.h, 1e-4);
        }
    }
}

}  // namespace
}  // namespace lum
