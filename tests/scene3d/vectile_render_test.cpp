/*
 * Draws ground images from small vector tiles built in memory and checks the requests, the error
 * texts and the pixels. Tiles reach render_vector_ground either from a local HTTP server, through
 * Fixture, or from a replacement fetch function that needs no network. The renderer asks for the
 * tiles of a block row by row, decodes them and returns one RGBA image, 768 px a side for the 3 ×
 * 3 blocks of 256 px used here. When no tile could be used it returns a message, in which the key
 * must not appear. A cache placed in the client is the only state that carries over from one call
 * to the next.
 */
#include "scene3d/vectile_render.h"
#include "scene3d/terrain.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "environment/texture_image.h"
#include "map/tile_cache.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/scene_fixtures.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::CannedAnswer;
using test::LangGuard;
using test::LoopbackServer;
using test::MvtFeatureSpec;
using test::MvtLayerSpec;

struct Fixture {
    LoopbackServer server;
    SceneClient client;
    Fixture() {
        // The base address ends in a slash here, yet the expected paths hold a single one, so the
        // client has to join the two without doubling it.
        client.endpoints.maptiler = server.url("/mt/");
        client.endpoints.timeout_ms = 3000;
    }
    // The path without its query: handlers compare it with the request, and tests append the key
    // they expect.
    std::string tile_path(int z, int x, int y) const { return fmt::format("/mt/tiles/v3/{}/{}/{}.pbf", z, x, y); }
};

// The side is the row length in pixels. Alpha is left out and nothing is range-checked, so x and y
// must lie inside the image.
Rgb pixel(const std::vector<std::uint8_t>& img, std::size_t side, std::size_t x, std::size_t y) {
    const std::size_t i = (y * side + x) * 4;
    return {img[i], img[i + 1], img[i + 2]};
}

// A tile whose whole square is one land-cover polygon of that class.
std::string cover_tile(const std::string& cls) {
    MvtLayerSpec l{"landcover", {"class"}, {cls}, {}, 4096, true};
    // Geometry type 3 is a polygon in the vector tile format, and the tag pair {0, 0} links key 0,
    // "class", to value 0, the class passed in.
    l.features.push_back(MvtFeatureSpec{3, {0, 0}, test::mvt_polygon({{0, 0}, {4096, 0}, {4096, 4096}, {0, 4096}})});
    return test::mvt_tile({l});
}

TEST(VectorGround, RequestsTheBlockWithTheTrimmedKey) {
    Fixture f;
    f.server.set_handler([](const test::LoggedRequest&) { return CannedAnswer::ok(cover_tile("wood")); });
    // The blanks around the key are there to be trimmed, while the signs inside it have a meaning
    // in a query and must arrive encoded.
    const auto img = render_vector_ground(f.client, 8000, 5000, 14, 3, 3, 256, 1.0, "  ab+c&d=1 ");
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->size(), 768u * 768u * 4u);
    const auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), 9u);
    // k advances with the inner loop, which fixes the order of requests too: west to east within a
    // row, rows from north to south.
    std::size_t k = 0;
    for (int y = 5000; y <= 5002; ++y)
        for (int x = 8000; x <= 8002; ++x, ++k) {
            // The key is percent-encoded: a key from a shared layout cannot add parameters.
            EXPECT_EQ(reqs[k].target, f.tile_path(14, x, y) + "?key=ab%2Bc%26d%3D1");
            EXPECT_EQ(reqs[k].header("Accept"), "*/*");
            EXPECT_EQ(reqs[k].header("User-Agent"), "Corvex-Viewer/1.0 (3D view)");
            // No compression is asked for. A body that still arrives as gzip counts as a decoding
            // failure, as FailuresAndTheLastMessage shows.
            EXPECT_FALSE(reqs[k].has_header("Accept-Encoding"));
        }
    EXPECT_EQ(pixel(*img, 768, 5, 5), (Rgb{173, 209, 162}));
    EXPECT_EQ((*img)[3], 255);

    // Above zoom 14 the tiles of zoom 14 are cut: zoom 16 from x0 = 4k + 1 is a single column k.
    Fixture g;
    g.server.set_handler([](const test::LoggedRequest&) { return CannedAnswer::ok(cover_tile("sand")); });
    // Columns 401 to 403 and rows 200 to 202, divided by 4, all give tile 100/50, so nine squares
    // need a single request.
    ASSERT_TRUE(render_vector_ground(g.client, 4 * 100 + 1, 4 * 50, 16, 3, 3, 256, 0.3, "key1"));
    const auto r16 = g.server.requests();
    ASSERT_EQ(r16.size(), 1u);
    EXPECT_EQ(r16[0].target, g.tile_path(14, 100, 50) + "?key=key1");
}

// With the run's tile cache a vector tile is asked once, whichever key asks it: a second build
// of the block asks nothing and draws the same, a block one tile further east asks its new
// column only, and answers that drew nothing are asked again. The cache holds the tiles by their
// address without the key.
TEST(VectorGround, HeldTilesAreNotAskedAgain) {
    Fixture f;
    // The cache hangs on the client, so it outlives each call and serves every build made with
    // this client.
    f.client.tiles = std::make_shared<TileCache>();
    const std::string failing = f.tile_path(14, 8001, 5000), undecodable = f.tile_path(14, 8002, 5000);
    f.server.set_handler([&](const test::LoggedRequest& r) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        if (path == failing) return CannedAnswer::status_only(503);
        // The byte 0x1b is 3 × 8 + 3, a protobuf tag of wire type 3, which the decoder refuses.
        // The answer is a 200 all the same, so success over HTTP alone must not put a tile in the
        // cache.
        if (path == undecodable) return CannedAnswer::ok(std::string("\x1b", 1));
        return CannedAnswer::ok(cover_tile("wood"));
    });
    const auto first = render_vector_ground(f.client, 8000, 5000, 14, 3, 3, 256, 1.0, "S3cr3tK3y");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(f.server.request_count(), 9u);
    // Nine answers less the 503 and the undecodable one.
    EXPECT_EQ(f.client.tiles->held(), 7u);
    const std::string held = f.server.url(f.tile_path(14, 8000, 5001));
    EXPECT_TRUE(f.client.tiles->find(held));
    // Were the key part of the cached address, the next build, made with another key, would find
    // nothing and ask all nine tiles again.
    EXPECT_FALSE(f.client.tiles->find(held + "?key=S3cr3tK3y"));

    const auto again = render_vector_ground(f.client, 8000, 5000, 14, 3, 3, 256, 1.0, "another key");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(*again == *first);
    auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), 11u) << "only the two tiles that drew nothing are asked again";
    EXPECT_EQ(reqs[9].target, failing + "?key=another%20key");
    EXPECT_EQ(reqs[10].target, undecodable + "?key=another%20key");

    // Columns 8001 to 8003: the first two are held except for their row 5000, the third is new,
    // which makes 2 + 3 requests.
    ASSERT_TRUE(render_vector_ground(f.client, 8001, 5000, 14, 3, 3, 256, 1.0, "S3cr3tK3y"));
    reqs = f.server.requests();
    std::vector<std::string> asked;
    // The first 11 requests belong to the two earlier builds, 9 + 2.
    for (std::size_t k = 11; k < reqs.size(); ++k) asked.push_back(reqs[k].target.substr(0, reqs[k].target.find('?')));
    EXPECT_EQ(asked, (std::vector<std::string>{failing, undecodable, f.tile_path(14, 8003, 5000),
                                               f.tile_path(14, 8003, 5001), f.tile_path(14, 8003, 5002)}));

    // Without a cache every build asks all of its tiles.
    f.client.tiles.reset();
    const std::size_t before = f.server.request_count();
    ASSERT_TRUE(render_vector_ground(f.client, 8000, 5000, 14, 3, 3, 256, 1.0, "S3cr3tK3y"));
    EXPECT_EQ(f.server.request_count(), before + 9u);
}

TEST(VectorGround, FailuresAndTheLastMessage) {
    LangGuard en(Lang::En);
    {
        Fixture f;
        // A key of blanks alone is empty once trimmed, and the call ends before anything is sent.
        EXPECT_EQ(render_vector_ground(f.client, 0, 0, 14, 3, 3, 256, 1.0, "   ").error(),
                  "MapTiler key required (Tools ▸ MapTiler key…)");
        EXPECT_EQ(f.server.request_count(), 0u);
    }
    {
        // The third answer is 403 after two decoded tiles: the call fails at once.
        Fixture f;
        int n = 0;
        f.server.set_handler([&n](const test::LoggedRequest&) {
            // Unlike other failures, a refused key is not outweighed by tiles already decoded, and
            // the remaining six are not asked.
            return ++n == 3 ? CannedAnswer::status_only(403) : CannedAnswer::ok(cover_tile("wood"));
        });
        EXPECT_EQ(render_vector_ground(f.client, 10, 10, 14, 3, 3, 256, 1.0, "k").error(),
                  "HTTP 403 — invalid MapTiler key?");
        EXPECT_EQ(f.server.request_count(), 3u);
    }
    {
        // Every answer 204: the bare background, a success.
        Fixture f;
        f.server.set_handler([](const test::LoggedRequest&) { return CannedAnswer::status_only(204); });
        const auto img = render_vector_ground(f.client, 10, 10, 14, 3, 3, 256, 1.0, "k");
        ASSERT_TRUE(img) << img.error();
        // A 204 means a tile with nothing in it, not a failure, so the image is drawn and shows
        // its background. A 404, by contrast, counts as a failure below.
        EXPECT_EQ(pixel(*img, 768, 400, 400), kVectorBackground);
    }
    {
        // One tile fails and others decode: success. Nothing decoded: the last failure in visiting order.
        Fixture f;
        int n = 0;
        // Five kinds of failure in a row. Each replaces the message before it, so the 404 given to
        // the fifth and later requests is the one returned.
        f.server.set_handler([&n](const test::LoggedRequest&) {
            ++n;
            if (n == 1) return CannedAnswer::close();
            if (n == 2) return CannedAnswer::status_only(500);
            if (n == 3) return CannedAnswer::ok(std::string("\x1f\x8b\x08", 3));
            if (n == 4) return CannedAnswer::ok(std::string("\x1b", 1));
            return CannedAnswer::status_only(404);
        });
        EXPECT_EQ(render_vector_ground(f.client, 10, 10, 14, 3, 3, 256, 1.0, "k").error(), "tuile vectorielle : HTTP 404");
        struct Case {
            CannedAnswer answer;
            std::string message;
        };
        // The same answer for all nine tiles brings out each kind of message on its own.
        const Case cases[] = {
            {CannedAnswer::ok(std::string("\x1f\x8b\x08", 3)),
             "MVT decoding: gzip-compressed tile not decoded by the transport"},
            {CannedAnswer::ok(std::string("\x1b", 1)), "MVT decoding: wire type inconnu : 3"},
            {CannedAnswer::status_only(500), "tuile vectorielle : HTTP 500"},
        };
        for (const Case& c : cases) {
            Fixture g;
            g.server.set_handler([&](const test::LoggedRequest&) { return c.answer; });
            EXPECT_EQ(render_vector_ground(g.client, 10, 10, 14, 3, 3, 256, 1.0, "k").error(), c.message);
        }
        Fixture h;
        int m = 0;
        h.server.set_handler([&m](const test::LoggedRequest&) {
            // One good tile among nine, with failures both before and after it, is enough for an
            // image.
            return ++m == 5 ? CannedAnswer::ok(cover_tile("wood")) : CannedAnswer::close();
        });
        EXPECT_TRUE(render_vector_ground(h.client, 10, 10, 14, 3, 3, 256, 1.0, "k"));
    }
    {
        // Outside the world: nothing requested, "no vector tile".
        Fixture f;
        // Columns and rows −10 to −8 do not exist, so nothing is asked and no tile leaves a
        // failure to report; this general text stands in.
        EXPECT_EQ(render_vector_ground(f.client, -10, -10, 14, 3, 3, 256, 1.0, "k").error(), "no vector tile");
        EXPECT_EQ(f.server.request_count(), 0u);
    }
}

TEST(VectorGround, KeyNeverInTheMessages) {
    // A client whose error quotes the full address, key included.
    LangGuard en(Lang::En);
    SceneClient client;
    client.endpoints.maptiler = "https://maps.example";
    // Stands in for a transport that repeats the whole address in its error, so the renderer
    // itself has to mask the key.
    client.fetch = [](const platform::HttpRequest& req) {
        platform::HttpResponse r;
        r.error = "could not reach " + req.url + " (timeout)";
        return r;
    };
    const auto img = render_vector_ground(client, 10, 10, 14, 3, 3, 256, 1.0, "S3cr3tK3y");
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().find("S3cr3tK3y"), std::string::npos) << img.error();
    // The address stays readable in the message and only the value of the parameter is masked.
    EXPECT_NE(img.error().find("key=***"), std::string::npos) << img.error();
    // A value ends at & or at a blank, the name matches in either case, and a parameter without a
    // value stays as it is.
    EXPECT_EQ(redact_keys("a?key=x&key=&KEY=y z"), "a?key=***&key=&KEY=*** z");
    EXPECT_EQ(percent_encode_query("AZaz09-._~"), "AZaz09-._~");
    // Encoding works on bytes: é is two bytes in UTF-8 and becomes %C3%A9, with hex digits in
    // upper case.
    EXPECT_EQ(percent_encode_query("[\":;(, é"), "%5B%22%3A%3B%28%2C%20%C3%A9");
}

// A tile server that redirects to an address holding the key, in the path, as the host or as
// the user part, as typed, in lower case or percent-encoded: the client refuses to leave this
// machine, and no message holds the key in any of its forms.
TEST(VectorGround, RedirectsQuotingTheKeyGiveMessagesWithoutIt) {
    LangGuard en(Lang::En);
    const std::string plain = "Qx7mKeyZZ93s", odd = "Qx7m+Key/ZZ93s";
    const std::string odd_encoded = percent_encode_query(odd);  // Qx7m%2BKey%2FZZ93s
    const auto lower = [](std::string t) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, which a plain char can hold.
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    struct Case {
        std::string key, location;
    };
    // The hosts are an address reserved for documentation and names under .invalid, so no real
    // server would answer even if a redirect were followed. The second key has signs that change
    // when encoded, which makes its typed and encoded forms differ.
    const Case cases[] = {
        {plain, "http://192.0.2.1/k/" + plain + "/x.pbf"},
        {plain, "http://" + plain + ".example.invalid/x.pbf"},
        {plain, "https://" + lower(plain) + ".example.invalid/x.pbf"},
        {plain, "https://user:" + plain + "@192.0.2.1/x.pbf"},
        {odd, "http://192.0.2.1/k/" + odd_encoded + "/x.pbf"},
        {odd, "http://" + plain + ":" + lower(odd_encoded) + "@192.0.2.1/x.pbf"},
    };
    for (const Case& c : cases) {
        const std::string encoded = percent_encode_query(c.key);
        // Both fetchers put the key in their addresses, so each redirect is tried against both.
        for (const bool terrain : {false, true}) {
            Fixture f;
            f.server.set_handler([&](const test::LoggedRequest&) { return CannedAnswer::redirect(302, c.location); });
            const std::string error = terrain ? fetch_terrain_grid(f.client, 45.0, 7.0, c.key).error()
                                              : render_vector_ground(f.client, 10, 10, 14, 3, 3, 256, 1.0, c.key).error();
            // The refused redirect is reported as a network failure, not as HTTP 302.
            EXPECT_EQ(error.rfind("network: ", 0), 0u) << error;
            // Each form is searched for separately, since masking just the typed key would let its
            // encoded or lower-case spelling through.
            for (const std::string& form : {c.key, encoded, lower(c.key), lower(encoded)})
                EXPECT_EQ(error.find(form), std::string::npos) << c.location << " gave " << error;
        }
    }
    // The first occurrence is encoded with mixed case in both letters and hex digits, the second
    // is as typed. Both must go, and the text around them must stay.
    EXPECT_EQ(redact_secret("at Qx7m%2bkey%2FZZ93S.example and /Qx7m+Key/ZZ93s/", odd), "at ***.example and /***/");
    EXPECT_EQ(redact_secret("nothing to hide", ""), "nothing to hide");
}

TEST(VectorGround, Style) {
    struct Width {
        double m, mpp;
        float px;
    };
    // Metres divided by metres per pixel, held between 1.2 and 48 px: 9 / 0.5 = 18 fits, 1.6 / 20
    // = 0.08 and 9 / 20 = 0.45 are raised to 1.2, and 9 / 0.01 = 900 is cut to 48.
    const Width widths[] = {{9.0, 0.5, 18.0f}, {1.6, 20.0, 1.2f}, {9.0, 0.01, 48.0f}, {9.0, 20.0, 1.2f}};
    for (const Width& w : widths) EXPECT_FLOAT_EQ(width_px(w.m, w.mpp), w.px);
    // NaN passes through the limits instead of turning into one of them.
    EXPECT_TRUE(std::isnan(width_px(NAN, 1.0)));
    EXPECT_FLOAT_EQ(width_px(9.0, 0.5) + 2.4f, 20.4f);
    // Land cover and land use have separate colour tables, so the same class can be drawn in one
    // layer and ignored in the other.
    EXPECT_TRUE(landcover_color("farmland"));
    EXPECT_FALSE(landuse_color("farmland"));
    EXPECT_TRUE(landuse_color("track"));
    // Must hold before the next line looks inside the style.
    ASSERT_TRUE(road_style("track"));
    EXPECT_FALSE(road_style("track")->casing);
    EXPECT_FALSE(road_style("bus_guideway"));
    EXPECT_FALSE(landcover_color(""));

    // One tile: a farmland land-use polygon (not drawn), a transportation polygon (not drawn),
    // two crossing motorways (fills cover casings), an unknown road class (not drawn), and a
    // layer of extent 0 (used as 1).
    const std::int32_t e = 4096;
    MvtLayerSpec landuse{"landuse", {"class"}, {"farmland"}, {}, 4096, true};
    landuse.features.push_back({3, {0, 0}, test::mvt_polygon({{0, 0}, {e, 0}, {e, e / 2}, {0, e / 2}})});
    MvtLayerSpec roads{"transportation", {"class"}, {"motorway", "pedestrian", "bus_guideway"}, {}, 4096, true};
    roads.features.push_back({3, {0, 1}, test::mvt_polygon({{0, e / 2}, {e, e / 2}, {e, e}, {0, e}})});
    // 1024 of 4096 units is a quarter of the tile, so this road runs along pixel 64 of the tile's
    // 256; the next one does the same down column 64.
    roads.features.push_back({2, {0, 0}, test::mvt_line({{0, 1024}, {e, 1024}})});
    roads.features.push_back({2, {0, 0}, test::mvt_line({{1024, 0}, {1024, e}})});
    // 3000 / 4096 × 256 = 187.5, which is why pixel 188 is the one probed for this road.
    roads.features.push_back({2, {0, 2}, test::mvt_line({{3000, 0}, {3000, e}})});
    MvtLayerSpec water{"water", {}, {}, {}, 0, true};
    water.features.push_back({3, {}, test::mvt_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});  // one unit = the tile
    const std::string tile = test::mvt_tile({landuse, roads});
    const std::string east = test::mvt_tile({water});
    Fixture f;
    // The block starts at 10/10, so tile 11/11 is its centre and tile 12/11 covers pixels 512 to
    // 767 across and 256 to 511 down.
    f.server.set_handler([&](const test::LoggedRequest& r) {
        if (r.path() == f.tile_path(14, 11, 11)) return CannedAnswer::ok(tile);
        if (r.path() == f.tile_path(14, 12, 11)) return CannedAnswer::ok(east);
        return CannedAnswer::status_only(204);
    });
    const auto img = render_vector_ground(f.client, 10, 10, 14, 3, 3, 256, 1.0, "k");
    ASSERT_TRUE(img) << img.error();
    const auto at = [&](std::size_t x, std::size_t y) { return pixel(*img, 768, x, y); };
    const Rgb fill{247, 192, 107}, casing{201, 145, 68};
    // The middle tile covers pixels 256 … 511. Motorway at 1 m/px: fill 9 px, casing 11.4 px.
    EXPECT_EQ(at(256 + 10, 256 + 200), kVectorBackground);  // farmland land use and the road polygon stay bare
    EXPECT_EQ(at(256 + 10, 256 + 64), fill);
    // This pixel's centre is 5.5 px from the road's axis, beyond the fill's half width of 4.5 px
    // but within the casing's 5.7 px.
    EXPECT_EQ(at(256 + 10, 256 + 64 + 5), casing);
    // 7.5 px from the axis, past the casing. The row also lies in the tile's upper half, so it
    // shows the farmland polygon left undrawn.
    EXPECT_EQ(at(256 + 10, 256 + 64 + 7), kVectorBackground);
    // Drawing each road complete, casing then fill, would leave a casing line across one of the
    // two roads; the casings of both must come before either fill.
    EXPECT_EQ(at(256 + 64, 256 + 64 + 5), fill);  // the crossing: the other road's fill covers this casing
    EXPECT_EQ(at(256 + 188, 256 + 10), kVectorBackground);  // unknown class
    EXPECT_EQ(at(700, 500), (Rgb{166, 199, 232}));             // extent 0 used as 1
    // Row 600 belongs to the tile below, which answered 204, so the water must stop at its own
    // tile's border.
    EXPECT_EQ(at(700, 600), kVectorBackground);
}

TEST(VectorGround, TileToPixels) {
    TileTransform t;
    t.tile_x = 100;
    t.tile_y = 50;
    t.extent = 4096;
    t.scale = 4;
    t.x0 = 401;
    t.y0 = 200;
    t.px_per_tile = 256;
    RasterRing out;
    const MvtPoint pts[] = {{0, 0}, {4096, 4096}};
    // Tile 100 starts at column 400 of the finer grid, one west of x0, so its left edge is (400 −
    // 401) × 256 = −256. It spans 4 × 256 = 1024 px, which puts the far corner at 768 and 1024.
    // Coordinates outside the image are kept, not cut.
    tile_to_pixels(pts, t, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (RasterPoint{-256.0f, 0.0f}));
    EXPECT_EQ(out[1], (RasterPoint{768.0f, 1024.0f}));
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

// Nine fixture tiles (zoom 14 around x 8000, y 5000): each has land cover, a lake, a river,
// roads running across the tile borders and a row of buildings, placed by the tile's position.
std::string fixture_tile(int x, int y) {
    // Position within the block, 0 to 2 each way for the tiles asked here. Shapes shift with it,
    // so swapped or misplaced tiles change the picture.
    const int i = x - 8000, j = y - 5000;
    MvtLayerSpec cover{"landcover", {"class"}, {"wood", "grass"}, {}, 4096, true};
    // The class alternates like a chessboard: wood where i + j is even, grass where it is odd.
    cover.features.push_back({3, {0, static_cast<std::uint32_t>((i + j) % 2)},
                              test::mvt_polygon({{200, 200}, {2000 + 300 * i, 300}, {1800, 1900 + 200 * j}, {300, 1600}})});
    MvtLayerSpec water{"water", {}, {}, {}, 4096, true};
    // A lake with a square island: two rings, filled even-odd.
    water.features.push_back({3, {}, {}});
    // Written as raw commands: 9 moves once, 26 draws three lines, 15 closes the ring. Offsets are
    // relative to the last point, and closing does not move it. The lake goes (2600, 2600), (3700,
    // 2800), (3500, 3800), (2500, 3500), so the island starts at (2500 + 500, 3500 − 300) = (3000,
    // 3200) and is 200 units a side.
    water.features.back().geometry = {9, test::zigzag32(2600), test::zigzag32(2600), 26, test::zigzag32(1100),
                                      test::zigzag32(200), test::zigzag32(-200), test::zigzag32(1000),
                                      test::zigzag32(-1000), test::zigzag32(-300), 15,
                                      9, test::zigzag32(500), test::zigzag32(-300), 26, test::zigzag32(200), 0, 0,
                                      test::zigzag32(200), test::zigzag32(-200), 0, 15};
    MvtLayerSpec river{"waterway", {}, {}, {}, 4096, true};
    river.features.push_back({2, {}, test::mvt_line({{0, 2200 + 100 * j}, {4096, 2300 + 100 * j}})});
    MvtLayerSpec roads{"transportation", {"class"}, {"motorway", "secondary", "path", "rail"}, {}, 4096, true};
    // Enters and leaves at the same height in every tile, so it forms one straight line across the
    // block and a gap at a border would show.
    roads.features.push_back({2, {0, 0}, test::mvt_line({{0, 1000}, {4096, 1000}})});
    roads.features.push_back({2, {0, 1}, test::mvt_line({{1500 + 100 * i, 0}, {1600 + 100 * i, 4096}})});
    roads.features.push_back({2, {0, 2}, test::mvt_line({{0, 0}, {4096, 4096}})});
    roads.features.push_back({2, {0, 3}, test::mvt_line({{3900, 0}, {3900, 4096}})});
    MvtLayerSpec buildings{"building", {}, {}, {}, 4096, true};
    // Blocks 300 units wide at a spacing of 400, which leaves gaps of 100 units, about 6 px at 256
    // px per tile.
    for (int k = 0; k < 4; ++k)
        buildings.features.push_back(
            {3, {}, test::mvt_polygon({{300 + 400 * k, 3000}, {600 + 400 * k, 3000}, {600 + 400 * k, 3400}, {300 + 400 * k, 3400}})});
    return test::mvt_tile({cover, water, river, roads, buildings});
}

TEST(VectorGround, BlockOfFixtureTilesMatchesTheStoredRaster) {
    SceneClient client;
    client.fetch = [](const platform::HttpRequest& req) {
        int z = 0, x = 0, y = 0;
        platform::HttpResponse r;
        r.answered = true;
        r.status = 200;
        // The pattern ends at .pbf, so the query with the key plays no part. An address that does
        // not fit leaves the body empty under status 200.
        if (std::sscanf(req.url.c_str(), "https://mt.example/tiles/v3/%d/%d/%d.pbf", &z, &x, &y) == 3)
            r.body = fixture_tile(x, y);
        return r;
    };
    client.endpoints.maptiler = "https://mt.example";
    const auto img = render_vector_ground(client, 8000, 5000, 14, 3, 3, 256, 2.0, "k");
    ASSERT_TRUE(img) << img.error();
    const auto path = test::source_dir() / "tests" / "fixtures" / "scene3d" / "vector_block.png";
    // With this variable set, the stored picture is replaced before the comparison, so such a run
    // compares the new image with itself.
    if (std::getenv("LUMORANT_WRITE_GOLDEN")) {
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read back below.
        std::ofstream(path, std::ios::binary) << test::png_bytes(768, 768, *img);
    }
    const auto stored = read_file_bytes(path);
    ASSERT_TRUE(stored) << path;
    const auto expected = decode_png(*stored);
    ASSERT_TRUE(expected);
    // The loop below walks both buffers with one index, so their sizes have to agree first.
    ASSERT_EQ(expected->rgba.size(), img->size());
    std::size_t differ = 0;
    // Compares four bytes at a time, alpha included, so the count is in pixels. PNG is lossless,
    // which allows a tolerance of zero.
    for (std::size_t i = 0; i < img->size(); i += 4) differ += std::memcmp(img->data() + i, expected->rgba.data() + i, 4) != 0;
    EXPECT_EQ(differ, 0u) << "pixels differ from " << path;
}

}  // namespace
}  // namespace lum
