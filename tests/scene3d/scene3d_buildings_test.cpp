/*
 * Checks how building outlines are requested from Overpass, parsed into footprints in metres and
 * given a height. Most tests pass JSON text straight to the parser; the others go through
 * fetch_buildings, with a loopback server or a replaced fetch function supplying the response.
 * Bounds on points and buildings are tested with generated answers, where the kept buildings and
 * the text about what was left out must agree.
 */
#include "scene3d/scene3d_buildings.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scene3d/scene3d_paint.h"

#include "support/lang_guard.h"
#include "support/loopback_server.h"

namespace lum {
namespace {

using test::CannedAnswer;
using test::LangGuard;
using test::LoopbackServer;

TEST(Buildings, QueryAndRequest) {
    // The radius is written without decimals and the coordinates with six, so the query text is
    // the same for the same place.
    EXPECT_EQ(buildings_query(48.5, 2.25, 400.0),
              "[out:json][timeout:25];way[\"building\"](around:400,48.500000,2.250000);out geom 600;");
    LoopbackServer server;
    // An empty "elements" array is a valid answer with no buildings; an answer lacking the array
    // is an error, as the Failures test shows.
    server.answer("/op/api/interpreter", CannedAnswer::ok(R"({"elements": []})", "application/json"));
    SceneClient client;
    client.endpoints.overpass = server.url("/op");
    const auto b = fetch_buildings(client, 48.5, 2.25, 400.0);
    ASSERT_TRUE(b) << b.error();
    EXPECT_TRUE(b->buildings.empty());
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target,
              "/op/api/interpreter?data=%5Bout%3Ajson%5D%5Btimeout%3A25%5D%3Bway%5B%22building%22%5D%28around%3A400%2C48."
              "500000%2C2.250000%29%3Bout%20geom%20600%3B");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Corvex-Viewer/1.0 (3D view)");
    EXPECT_EQ(reqs[0].header("Accept"), "*/*");
}

TEST(Buildings, Outlines) {
    // 1e-5° of latitude is 1.113 m; the closing point of the square is dropped.
    const double lat0 = 45.0, lon0 = 7.0;
    // Three of the seven elements give a building. The node and the relation are not ways, way 5
    // has no geometry, and way 3 has two points left once its closing point is dropped, too few
    // for an outline. Way 4 keeps three of its six points.
    const std::string body = R"({"version":0.6,"elements":[
        {"type":"node","id":1,"lat":45,"lon":7},
        {"type":"way","id":2,"geometry":[{"lat":45,"lon":7},{"lat":45.0001,"lon":7},{"lat":45.0001,"lon":7.0001},
                                          {"lat":45,"lon":7.0001},{"lat":45,"lon":7}],"tags":{"building":"yes","height":"12,5"}},
        {"type":"way","id":3,"geometry":[{"lat":45,"lon":7},{"lat":45.0001,"lon":7},{"lat":45,"lon":7}]},
        {"type":"way","id":4,"geometry":[{"lat":45,"lon":7},{"lat":null,"lon":7.5},{"lat":45.0001,"lon":7},
                                          {"lat":45.0001,"lon":7.0002},{"lon":8},{"lat":"45","lon":7}]},
        {"type":"way","id":5},
        {"type":"relation","geometry":[{"lat":45,"lon":7},{"lat":46,"lon":7},{"lat":46,"lon":8}]},
        {"geometry":[{"lat":45,"lon":7},{"lat":46,"lon":7},{"lat":46,"lon":8}],"type":"way","tags":{"building:levels":"2"}}
    ]})";
    const auto b = parse_buildings_answer(body, lat0, lon0);
    ASSERT_TRUE(b) << b.error();
    ASSERT_EQ(b->buildings.size(), 3u);
    EXPECT_EQ(b->buildings[0].footprint.size(), 4u);
    EXPECT_DOUBLE_EQ(b->buildings[0].height, 12.5);
    // Footprints are metres from the given origin, east first and north second: 0.0001° of
    // latitude is 11.132 m.
    EXPECT_NEAR(b->buildings[0].footprint[1][1], 11.132, 1e-3);
    // A degree of longitude shrinks with the cosine of the latitude, so at 45° the same 0.0001° is
    // about 7.87 m.
    EXPECT_NEAR(b->buildings[0].footprint[2][0], 11.132 * std::cos(M_PI / 4), 1e-3);
    EXPECT_EQ(b->buildings[1].footprint.size(), 3u);  // the null and string latitudes are left out
    // Way 4 has no tags, which gives the default of 5 m.
    EXPECT_DOUBLE_EQ(b->buildings[1].height, 5.0);
    EXPECT_DOUBLE_EQ(b->buildings[2].height, 6.0);  // "type" after "geometry"
    EXPECT_EQ(b->lat, lat0);
}

TEST(Buildings, Heights) {
    struct Case {
        std::optional<std::string> height, levels;
        double expected;
    };
    // A readable height comes first, held between 2 and 400 m: "1" gives 2, "1200" gives 400.
    // Otherwise levels count 3 m apiece, so "3-4" with 4 levels gives 12, and zero levels give
    // 2.5. With neither readable the result is 5. A comma works as the decimal sign and a unit
    // after the number is ignored, but "1.2.3" is no number.
    const Case cases[] = {
        {"12,5", {}, 12.5}, {"1", {}, 2.0},          {"1200", {}, 400.0}, {"12 m", {}, 12.0},
        {"tall", "2", 6.0}, {{}, "0", 2.5},          {{}, {}, 5.0},       {"-", "x", 5.0},
        {"1.2.3", {}, 5.0}, {" .5 ", {}, 2.0},       {"5.", {}, 5.0},     {"3-4", "4", 12.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(building_height(BuildingTags{c.height, c.levels}), c.expected) << c.height.value_or("-");
    EXPECT_DOUBLE_EQ(building_height(std::nullopt), 5.0);
    // The parser keeps the sign and applies no range; the limits belong to building_height.
    EXPECT_EQ(parse_tag_number("-7.5x"), -7.5);
    EXPECT_FALSE(parse_tag_number(""));

    // A "height" that is a number, not a text, says nothing.
    const auto b = parse_buildings_answer(
        R"({"elements":[{"type":"way","geometry":[{"lat":1,"lon":1},{"lat":1.001,"lon":1},{"lat":1,"lon":1.001}],"tags":{"height":30}}]})",
        1.0, 1.0);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->buildings.at(0).height, 5.0);
}

// Building ways of these many distinct points, each a circle of about 11 m radius around a place
// of its own; a closed one repeats its first point at the end, as OpenStreetMap gives it.
struct WaySpec {
    std::size_t points;
    bool closed = false;
};
std::string ways_answer(const std::vector<WaySpec>& ways) {
    std::string s = R"({"elements":[)";
    for (std::size_t w = 0; w < ways.size(); ++w) {
        s += w ? R"(,{"type":"way","geometry":[)" : R"({"type":"way","geometry":[)";
        const std::size_t n = ways[w].points;
        // Runs one step past the last point. An open way leaves the loop there, while a closed one
        // writes k % n = 0, the exact text of its first point.
        for (std::size_t k = 0; k <= n; ++k) {
            if (k == n && !ways[w].closed) break;
            const double a = 2.0 * M_PI * double(k % n) / double(n);
            // Nine decimals keep neighbours apart: on a circle of 2000 points they are about 3e-7°
            // from each other.
            s += fmt::format(R"({}{{"lat":{:.9f},"lon":{:.9f}}})", k ? "," : "", 45.0 + 1e-4 * std::sin(a),
                             7.0 + 1e-4 * std::cos(a) + 1e-5 * double(w % 1000));
        }
        s += "]}";
    }
    return s + "]}";
}

// What one answer may hold: an outline of more points than a way may have is left out whole, and
// past the buildings or the points the rest of the answer; what was left out is said, short
// enough for the error line, and the scene shows it there while it draws what was kept.
TEST(Buildings, AnswerPastTheBoundsIsCutAndSaid) {
    LangGuard en(Lang::En);
    const std::size_t n = kMaxFootprintPoints;
    struct Case {
        std::vector<WaySpec> ways;
        std::size_t kept;
        std::string left_out;
    };
    std::vector<WaySpec> many(kMaxAnswerBuildings + 2, WaySpec{3});
    // 500000 / 1999 rounds down to 250 ways, 499750 points in all. The next way of 1999 would pass
    // the bound.
    std::vector<WaySpec> heavy(kMaxAnswerPoints / (n - 1), WaySpec{n - 1});
    heavy.push_back({n - 1});
    // These 3 points would still fit under the bound, yet they are left out too: once a building
    // is refused for the total, the rest of the answer is cut.
    heavy.push_back({3});
    // Too-long outlines placed first must not use up the points: as many buildings are kept as in
    // the heavy case, and both reasons appear in the text.
    std::vector<WaySpec> both = {{n + 1}, {n + 1}};
    both.insert(both.end(), heavy.begin(), heavy.end());
    // In the first case the closed way lists n + 1 points but is kept, because its closing point
    // is dropped before the count.
    const Case cases[] = {
        {{{n}, {n + 1}, {n, true}, {100'000}, {3}}, 3, "left out: 2 outline(s) > 2000 points"},
        {many, kMaxAnswerBuildings, "left out: 2 building(s) past 100000"},
        {heavy, heavy.size() - 2, "left out: 2 building(s) past 500000 points"},
        {both, heavy.size() - 2, "left out: 2 outline(s) > 2000 points, 2 building(s) past 500000 points"},
        {{{n, true}, {3}}, 2, ""},
    };
    for (const Case& c : cases) {
        const auto b = parse_buildings_answer(ways_answer(c.ways), 45.0, 7.0);
        ASSERT_TRUE(b) << b.error();
        EXPECT_EQ(b->buildings.size(), c.kept) << c.left_out;
        EXPECT_EQ(b->left_out, c.left_out);
        std::size_t points = 0;
        for (const Building& x : b->buildings) {
            EXPECT_LE(x.footprint.size(), kMaxFootprintPoints);
            points += x.footprint.size();
        }
        EXPECT_LE(points, kMaxAnswerPoints);
        // An ellipsis would mean the error line had shortened the text.
        EXPECT_EQ(scene_error_line("buildings", b->left_out).find("…"), std::string::npos) << "not cut";
    }
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(parse_buildings_answer(ways_answer(both), 45.0, 7.0)->left_out,
              "écartés : 2 contour(s) > 2000 points, 2 immeuble(s) après 500000 points");

    // Through the service: the one long outline of a 600 000-point answer is left out.
    LoopbackServer server;
    // The long outline alone exceeds the bound for the whole answer, but the way of 4 points after
    // it is still kept, since a refused outline does not count towards the total.
    server.answer("/api/interpreter", CannedAnswer::ok(ways_answer({{3}, {600'000}, {4}}), "application/json"));
    SceneClient client;
    client.endpoints.overpass = server.url("/");
    const auto got = fetch_buildings(client, 45.0, 7.0, 400.0);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->buildings.size(), 2u);
    EXPECT_EQ(got->left_out, "écartés : 1 contour(s) > 2000 points");
}

TEST(Buildings, Failures) {
    LangGuard en(Lang::En);
    // Missing, not an array, or no object around it: all three are readable JSON and give the same
    // text, unlike the two inputs after them, which fail in the JSON reader.
    EXPECT_EQ(parse_buildings_answer(R"({"remark":"x"})", 0, 0).error(), "response without “elements”");
    EXPECT_EQ(parse_buildings_answer(R"({"elements":{}})", 0, 0).error(), "response without “elements”");
    EXPECT_EQ(parse_buildings_answer("[1,2]", 0, 0).error(), "response without “elements”");
    EXPECT_EQ(parse_buildings_answer("<html>", 0, 0).error().rfind("unreadable response: ", 0), 0u);
    EXPECT_EQ(parse_buildings_answer("{\"elements\":[\xff]}", 0, 0).error().rfind("unreadable response: ", 0), 0u);
    LoopbackServer server;
    server.answer("/api/interpreter", CannedAnswer::status_only(429));
    SceneClient client;
    client.endpoints.overpass = server.url("/");
    EXPECT_EQ(fetch_buildings(client, 0, 0, 400).error(), "Overpass : HTTP 429");
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(parse_buildings_answer("{}", 0, 0).error(), "réponse sans « elements »");
    // Replaces the transport, so the error text is chosen here and no connection is made. It comes
    // back behind the network prefix instead of as an HTTP status.
    client.fetch = [](const platform::HttpRequest&) {
        platform::HttpResponse r;
        r.error = "timeout";
        return r;
    };
    EXPECT_EQ(fetch_buildings(client, 0, 0, 400).error(), "réseau : timeout");
}

}  // namespace
}  // namespace lum
