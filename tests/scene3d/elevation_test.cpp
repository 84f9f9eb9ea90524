/*
 * Exercises the elevation client from its pure helpers up to whole grid and track fetches, with a
 * loopback HTTP server in the place of Open-Meteo and OpenTopoData. URL building, answer parsing,
 * back-off and the knot curve are called directly with literal inputs. The fetch tests go through
 * a Fixture: the client gets canned answers from the server, and its waits land in a vector that
 * is compared with the expected seconds, so a one-minute back-off costs no time. Failure texts
 * follow the current language, which is why tests comparing English text set it beforehand.
 */
#include "scene3d/elevation.h"

#include <cmath>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "support/loopback_server.h"

namespace lum {
namespace {

using test::CannedAnswer;
using test::LoopbackServer;

// A client on the loopback server that records its pauses instead of sleeping.
struct Fixture {
    // Members are destroyed in reverse order, so the client goes before the server it talks to and
    // the vector its sleep callback writes to.
    LoopbackServer server;
    std::vector<double> pauses;
    ElevationClient client;
    Fixture() {
        // A path prefix per service lets one server play both, and the logged path then tells
        // which service was asked.
        client.endpoints.open_meteo = server.url("/om");
        client.endpoints.opentopodata = server.url("/otd");
        client.endpoints.timeout_ms = 2000;
        // The lambda captures this, so a Fixture must stay where it was built: a copy's client
        // would still record into the original's vector.
        client.sleep = [this](double s) { pauses.push_back(s); };
    }
};

CannedAnswer json(std::string body) { return CannedAnswer::ok(std::move(body), "application/json"); }

CannedAnswer with_retry_after(int status, std::string value) {
    CannedAnswer a = CannedAnswer::status_only(status);
    a.headers.emplace_back("Retry-After", std::move(value));
    return a;
}

// An Open-Meteo answer with as many heights as the request has latitudes (height = index).
CannedAnswer echo_open_meteo(const test::LoggedRequest& r, int drop = 0) {
    // Counts the commas between "latitude=" (9 characters) and the next '&': "latitude=48.1,48.2&"
    // has one comma, so two heights, 0 and 1, are sent back. A positive drop makes the answer that
    // much too short.
    const std::string& t = r.target;
    const std::size_t a = t.find("latitude=") + 9;
    const std::size_t b = t.find('&', a);
    const std::string lats = t.substr(a, b - a);
    // An empty list has no commas either, so without this check it would count as one point.
    int n = lats.empty() ? 0 : 1 + int(std::count(lats.begin(), lats.end(), ','));
    n -= drop;
    std::string body = "{\"elevation\":[";
    for (int i = 0; i < n; ++i) body += (i ? "," : "") + std::to_string(i);
    return json(body + "]}");
}

TEST(ElevationUrl, BothServicesAndTheirDatasets) {
    ElevationEndpoints e;
    e.open_meteo = "https://om.example/";
    e.opentopodata = "https://otd.example";
    // The lists differ in length on purpose: the Open-Meteo URL joins each list by itself and
    // keeps all three longitudes, while the OpenTopoData URL pairs them up and ends with the
    // shorter list.
    const std::vector<std::string> lat = {"48.53700", "-1.00000"}, lon = {"2.00000", "3.50000", "9.0"};
    EXPECT_EQ(build_elevation_url(e, 0, lat, lon),
              "https://om.example/v1/elevation?latitude=48.53700,-1.00000&longitude=2.00000,3.50000,9.0");
    EXPECT_EQ(build_elevation_url(e, 1, lat, lon),
              "https://otd.example/v1/srtm30m?locations=48.53700,2.00000%7C-1.00000,3.50000&interpolation=bilinear");
    // Source 7 has no dataset of its own and gets the EU-DEM one. The 29 compared characters end
    // just after "eudem2".
    EXPECT_EQ(build_elevation_url(e, 7, lat, lon).substr(0, 29), "https://otd.example/v1/eudem2");
}

TEST(ElevationAnswer, RecordsStatusNullsAndUnreadableBodies) {
    set_current_lang(Lang::En);
    struct Case {
        ElevationSource source;
        const char* body;
        std::vector<double> heights;  // NaN compared as NaN
        const char* error;            // prefix of the failure text, or null
    };
    // A null height fails the whole answer for source 0, whereas for the OpenTopoData sources a
    // null or absent elevation becomes NaN and keeps its place, so heights still line up with the
    // points asked for. Where an error is expected, the heights are left empty and not compared.
    const Case cases[] = {
        {0, R"({"elevation":[1.5,2,-3e1],"x":1})", {1.5, 2, -30}, nullptr},
        {0, R"({"elevation":[1,null]})", {}, "Unreadable response: invalid type: null, expected f64"},
        {0, R"({"height":[1]})", {}, "Unreadable response: missing field `elevation`"},
        {0, R"([1,2])", {}, "Unreadable response: invalid type: "},
        {0, "", {}, "Unreadable response: "},
        {1, R"({"results":[{"elevation":12.5},{"elevation":null},{}],"status":"OK"})", {12.5, NAN, NAN}, nullptr},
        {1, R"({"results":[{"elevation":1}]})", {1}, nullptr},  // no status: accepted
        {2, R"({"results":[{"elevation":1}],"status":"INVALID_REQUEST"})", {}, "Elevation API: INVALID_REQUEST"},
        {1, R"({"status":"OK"})", {}, "Unreadable response: missing field `results`"},
        {1, R"({"results":[5]})", {}, "Unreadable response: invalid type: integer `5`, expected struct TopoResult"},
        // Heights of this planet only: the Dead Sea and Everest pass, nothing beyond.
        {0, R"({"elevation":[-430.5,8848.9,-500,9000]})", {-430.5, 8848.9, -500, 9000}, nullptr},
        {0, R"({"elevation":[1e308,1e308]})", {}, "Height refused: 1e+308 m (outside −500 … 9 000 m)"},
        {0, R"({"elevation":[12,-500.5]})", {}, "Height refused: -500.5 m (outside −500 … 9 000 m)"},
        {1, R"({"results":[{"elevation":null},{"elevation":9000.1}],"status":"OK"})", {}, "Height refused: 9000.1 m"},
    };
    for (const Case& c : cases) {
        const Result<std::vector<double>> r = parse_elevation_answer(c.source, c.body);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.body;
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // parser's own wording after the prefix stays free.
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
        ASSERT_EQ(r->size(), c.heights.size());
        for (std::size_t i = 0; i < c.heights.size(); ++i) {
            // NaN is unequal to itself, so EXPECT_EQ would fail on it even when the result is
            // right.
            if (std::isnan(c.heights[i]))
                EXPECT_TRUE(std::isnan((*r)[i]));
            else
                EXPECT_EQ((*r)[i], c.heights[i]);
        }
    }
    set_current_lang(Lang::Fr);
    EXPECT_EQ(parse_elevation_answer(1, R"({"results":[],"status":"x"})").error(), "API élévation : x");
    EXPECT_EQ(parse_elevation_answer(0, "{").error().rfind("Réponse illisible : ", 0), 0u);
    set_current_lang(Lang::En);
}

TEST(ElevationRetry, RetryAfterValuesAndBackOff) {
    struct Case {
        const char* header;
        int attempt;
        double wait;
    };
    // A readable number is used whatever the attempt, held between 1 and 60 s: "0" gives 1, "120"
    // gives 60. Anything else falls back to 2^attempt under the same cap: attempt 4 gives 16,
    // attempt 6 gives 64 cut to 60. The last value that fits 64 bits still reads as a number and
    // is capped at 60; one more overflows, counts as unreadable and gives 2^3 = 8.
    const Case cases[] = {
        {"0", 0, 1},     {"120", 0, 60},  {"+5", 3, 5},   {" 7\t", 0, 7},
        {"", 2, 4},      {"+", 1, 2},     {"-", 0, 1},    {"-3", 0, 1},
        {"++5", 0, 1},   {"5s", 4, 16},   {"Wed, 21 Oct 2015 07:28:00 GMT", 1, 2},
        {"18446744073709551615", 0, 60},  {"18446744073709551616", 3, 8},
        {"", 6, 60},
    };
    for (const Case& c : cases) EXPECT_EQ(retry_wait_seconds(c.header, c.attempt), c.wait) << c.header;
    // The parser returns the plain zero, so the floor of 1 s is applied by retry_wait_seconds.
    EXPECT_EQ(parse_retry_after("+0"), 0u);
}

TEST(ElevationGet, RetriesOnRateLimitsWithTheirWaitsAndFailsOnOtherStatuses) {
    Fixture f;
    // Four refusals, then a height. The waits follow the headers: 0 raised to 1, 120 cut to 60,
    // then 5. The date is not read as a number, so the fourth wait is the back-off for attempt 3,
    // 2^3 = 8: attempts answered with a usable header still advance the count.
    f.server.answer_sequence("/om/v1/elevation",
                             {with_retry_after(429, "0"), with_retry_after(429, "120"), with_retry_after(503, "+5"),
                              with_retry_after(429, "Wed, 21 Oct 2015 07:28:00 GMT"), json(R"({"elevation":[4]})")});
    const std::string url = f.server.url("/om/v1/elevation?latitude=1.00000&longitude=2.00000");
    Result<std::vector<double>> r = http_get_elevation(f.client, 0, url);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, std::vector<double>{4});
    EXPECT_EQ(f.pauses, (std::vector<double>{1, 60, 5, 8}));
    const auto log = f.server.requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].target, "/om/v1/elevation?latitude=1.00000&longitude=2.00000");
    EXPECT_FALSE(log[0].has_header("User-Agent"));
    EXPECT_EQ(log[0].header("Accept"), "*/*");

    Fixture six;
    // This answer repeats for as long as the client asks. It gives up after six requests with five
    // pauses between them, since no wait follows the last refusal.
    six.server.answer("/om/v1/elevation", CannedAnswer::status_only(503));
    r = http_get_elevation(six.client, 0, six.server.url("/om/v1/elevation?latitude=1&longitude=2"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "API élévation : HTTP 503 (limite de débit ? réessayez plus tard)");
    EXPECT_EQ(six.pauses, (std::vector<double>{1, 2, 4, 8, 16}));
    EXPECT_EQ(six.server.request_count(), 6u);

    Fixture gone;
    // A 404 is final: one request and no pause, although the text carries the same rate-limit hint
    // as for a 503.
    gone.server.answer("/om/v1/elevation", CannedAnswer::status_only(404));
    r = http_get_elevation(gone.client, 0, gone.server.url("/om/v1/elevation?latitude=1&longitude=2"));
    EXPECT_EQ(r.error(), "API élévation : HTTP 404 (limite de débit ? réessayez plus tard)");
    EXPECT_TRUE(gone.pauses.empty());
    EXPECT_EQ(gone.server.request_count(), 1u);
}

TEST(ElevationGet, TransportFailuresEndAtOnceAndAHangEndsByTheTimeout) {
    Fixture f;
    // Short enough that the stalled answer ends the test quickly, and far below the 5 s limit
    // checked in the loop.
    f.client.endpoints.timeout_ms = 300;
    f.server.answer("/om/v1/elevation", CannedAnswer::stall());
    f.server.answer("/om/closed", CannedAnswer::close());
    f.server.answer("/om/short", CannedAnswer::truncate(R"({"elevation":[1,2,3,4,5,6]})"));
    // An answer of 100 heights is a few KB: one that never ends stops at its cap.
    f.server.answer("/om/endless", CannedAnswer::endless("1,"));
    // The four paths cover a stall, a closed connection, a cut body and an endless one. The first
    // carries a query, which gives the check for "latitude" in the error something to catch.
    for (const char* path : {"/om/v1/elevation?latitude=1&longitude=2", "/om/closed", "/om/short", "/om/endless"}) {
        const auto start = std::chrono::steady_clock::now();
        const Result<std::vector<double>> r = http_get_elevation(f.client, 0, f.server.url(path));
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error().rfind("Réseau : ", 0), 0u) << r.error();
        EXPECT_EQ(r.error().find("latitude"), std::string::npos);  // never the query
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Here the cap has to be the reason given, so that a timeout on the endless body does not
        // pass for the size limit.
        if (std::string(path) == "/om/endless") {
            EXPECT_NE(r.error().find(fmt::format("réponse de plus de {} octets", kMaxElevationAnswerBytes)), std::string::npos) << r.error();
        }
    }
    // Still empty after all four failures: a transport error is not waited out like a 429 or 503.
    EXPECT_TRUE(f.pauses.empty());
    f.server.stop();
}

TEST(ElevationGrid, BatchesPausesAndCounts) {
    Fixture f;
    f.server.set_handler([](const test::LoggedRequest& r) { return echo_open_meteo(r); });
    // 17 points a side make 17 × 17 = 289 heights, fetched as 100 + 100 + 89, with a 0.4 s pause
    // between batches and none after the last.
    Result<std::vector<double>> r = fetch_elevation_grid(f.client, 48.0, 2.0, 220.0, 17);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->size(), 289u);
    EXPECT_EQ((*r)[100], 0.0);  // second batch starts again at index 0
    EXPECT_EQ(f.pauses, (std::vector<double>{0.4, 0.4}));
    const auto log = f.server.requests();
    ASSERT_EQ(log.size(), 3u);
    // Counts commas over the whole target, so both lists add up: 100 latitudes and 100 longitudes
    // have 99 commas each, which gives 1 + 2 × 99. The last batch of 89 points gives 1 + 2 × 88.
    auto count = [](const std::string& t) { return 1 + std::count(t.begin(), t.end(), ','); };
    EXPECT_EQ(count(log[0].target), 1 + 2 * 99);
    EXPECT_EQ(count(log[2].target), 1 + 2 * 88);
    // First point: the south-west corner, 220 m south of the centre, 6 decimals.
    EXPECT_NE(log[0].target.find(fmt::format("latitude={:.6f},", 48.0 - 220.0 / 6378137.0 * 57.29577951308232)),
              std::string::npos);

    Fixture two;
    two.server.set_handler([](const test::LoggedRequest& q) { return echo_open_meteo(q); });
    // One point a side is raised to two, hence 4 heights. They fit in one batch, so there is no
    // pause.
    r = fetch_elevation_grid(two.client, 10.0, 20.0, 50.0, 1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 4u);
    EXPECT_TRUE(two.pauses.empty());

    Fixture short_answer;
    // The first batch returns 99 heights for 100 points. The fetch stops there, as the single
    // request shows, because later heights would no longer match their points.
    short_answer.server.set_handler([](const test::LoggedRequest& q) { return echo_open_meteo(q, 1); });
    set_current_lang(Lang::En);
    r = fetch_elevation_grid(short_answer.client, 10.0, 20.0, 220.0, 17);
    EXPECT_EQ(r.error(), "Incomplete elevation response.");
    EXPECT_EQ(short_answer.server.request_count(), 1u);
}

// A track crossing `cells` distinct cells of 0.0003° (one sample each), then back over the first.
struct Track {
    // Parallel vectors, one entry per sample; going through add keeps them the same length.
    std::vector<double> t, lat, lon;
    std::vector<bool> valid;
    void add(double time, double la, double lo, bool ok = true) {
        t.push_back(time);
        lat.push_back(la);
        lon.push_back(lo);
        valid.push_back(ok);
    }
};

Result<std::vector<double>> track(const ElevationClient& c, ElevationSource s, const Track& k) {
    // std::vector<bool> packs its bits and cannot back a span of bool, so the flags are copied
    // into a plain array that lives until the call has returned.
    std::unique_ptr<bool[]> flags(new bool[k.valid.size()]);
    for (std::size_t i = 0; i < k.valid.size(); ++i) flags[i] = k.valid[i];
    return fetch_track_elevation(c, s, k.t, k.lat, k.lon, std::span<const bool>(flags.get(), k.valid.size()));
}

TEST(TrackElevation, NoValidFixSendsNothing) {
    Fixture f;
    set_current_lang(Lang::En);
    Track k;
    // Three kinds of unusable fix: the position 0, 0, a sample flagged invalid, and a latitude
    // that is not a number.
    k.add(0, 0, 0);
    k.add(1, 45, 7, false);
    k.add(2, NAN, 7);
    const Result<std::vector<double>> r = track(f.client, 0, k);
    EXPECT_EQ(r.error(), "No valid GPS position to query elevation for.");
    EXPECT_EQ(f.server.request_count(), 0u);
}

TEST(TrackElevation, DistinctCellsInBatchesWithTheSourcesPause) {
    Fixture f;
    // Heights by cell: the OpenTopoData answer gives 1000 + position in the request.
    f.server.set_handler([](const test::LoggedRequest& r) {
        // Locations are separated by "%7C" and the target has no other '%', so n points show n - 1
        // of them.
        const std::size_t n = 1 + std::size_t(std::count(r.target.begin(), r.target.end(), '%'));
        std::string body = "{\"results\":[";
        for (std::size_t i = 0; i < n; ++i) body += fmt::format("{}{{\"elevation\":{}}}", i ? "," : "", 1000 + i);
        return json(body + "],\"status\":\"OK\"}");
    });
    Track k;
    // Steps of one cell give 250 distinct cells, sent as 100 + 100 + 50. The last request
    // therefore has 49 separators.
    for (int i = 0; i < 250; ++i) k.add(i, 45.0 + 0.0003 * i, 7.0);
    k.add(250, 45.0, 7.0);  // back in the first cell: no new request
    const Result<std::vector<double>> r = track(f.client, 1, k);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(f.pauses, (std::vector<double>{1.1, 1.1}));
    const auto log = f.server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].path(), "/otd/v1/srtm30m");
    EXPECT_EQ(std::count(log[2].target.begin(), log[2].target.end(), '%'), 49);
    // index 150000 × 0.0003 and 23333 × 0.0003, 5 decimals.
    EXPECT_EQ(log[0].target.rfind("/otd/v1/srtm30m?locations=45.00000,6.99990%7C45.00030,6.99990", 0), 0u);
    EXPECT_EQ((*r)[0], 1000.0);
    // Sample 150 is at position 50 of the second batch, hence 1000 + 50. A mix-up between batches
    // would show here.
    EXPECT_EQ((*r)[150], 1050.0);
}

TEST(TrackElevation, KnotsInterpolateInTimeAndNullsBreakRuns) {
    Fixture f;
    // Three cells: A (heights 100), B (200), C (null). Open-Meteo only answers numbers, so this uses
    // OpenTopoData EU-DEM (0.00025°).
    f.server.answer("/otd/v1/eudem25m",
                    json(R"({"results":[{"elevation":100},{"elevation":200},{"elevation":null}]})"));
    // Four and eight cell widths from A, so the three latitudes cannot share a cell. They are
    // asked for in order of first appearance, and the return to B at 32 s reuses its height.
    const double A = 45.0, B = 45.0 + 0.00025 * 4, C = 45.0 + 0.00025 * 8;
    Track k;
    for (int i = 0; i <= 20; ++i) k.add(i, A, 7.0);  // parked 20 s in A: one knot at t = 10
    k.add(21, B, 7.0, false);                        // invalid: NaN, splits nothing here
    for (int i = 22; i <= 30; ++i) k.add(i, B, 7.0);  // knot at 26
    k.add(31, C, 7.0);                               // null: NaN
    k.add(32, B, 7.0);                               // B again after C: a third knot at 32
    const Result<std::vector<double>> r = track(f.client, 2, k);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)[0], 100.0);                       // before the first knot: its height
    EXPECT_EQ((*r)[10], 100.0);
    EXPECT_DOUBLE_EQ((*r)[18], 100.0 + 8.0 * 100.0 / 16.0);  // rising towards the knot at 26
    // The curve between the knots at 10 and 26 has a value at 21, but a sample without a valid fix
    // still gets NaN.
    EXPECT_TRUE(std::isnan((*r)[21]));
    EXPECT_EQ((*r)[26], 200.0);
    // Likewise C stays NaN although it lies between two knots of 200: a missing height is not
    // bridged.
    EXPECT_TRUE(std::isnan((*r)[31]));
    EXPECT_EQ((*r)[32], 200.0);

    // One cell only: one knot, the raw heights unchanged.
    Fixture g;
    g.server.answer("/om/v1/elevation", json(R"({"elevation":[321.5]})"));
    Track one;
    // Samples 0 and 2 fall in the same cell, sent as 12.34500, so one height serves both. The 0, 0
    // sample between them is invalid and stays NaN.
    one.add(0, 12.3451, 0.0);  // latitude alone non-zero is valid
    one.add(1, 0.0, 0.0);
    one.add(2, 12.3452, 0.0);
    const Result<std::vector<double>> q = track(g.client, 0, one);
    ASSERT_TRUE(q.ok()) << q.error();
    EXPECT_EQ((*q)[0], 321.5);
    EXPECT_TRUE(std::isnan((*q)[1]));
    EXPECT_EQ((*q)[2], 321.5);
    EXPECT_EQ(g.server.requests()[0].target, "/om/v1/elevation?latitude=12.34500&longitude=0.00000");

    // A short answer ends it with the incomplete text.
    Fixture h;
    h.server.answer("/om/v1/elevation", json(R"({"elevation":[]})"));
    set_current_lang(Lang::En);
    EXPECT_EQ(track(h.client, 0, one).error(), "Incomplete elevation response.");
}

TEST(TrackElevation, KnotCurve) {
    // Two knots share the time 10, which makes a step from 20 to 50. At 15 the curve runs from the
    // later of the two: 50 + 0.5 × (0 - 50) = 25. Before the first knot and after the last, the
    // end heights hold.
    const ElevationKnot knots[] = {{0, 10}, {10, 20}, {10, 50}, {20, 0}};
    EXPECT_EQ(knot_curve_at(knots, -1), 10);
    EXPECT_EQ(knot_curve_at(knots, 5), 15);
    EXPECT_EQ(knot_curve_at(knots, 10), 20);  // q is the first knot at or after t
    EXPECT_EQ(knot_curve_at(knots, 15), 25);
    EXPECT_EQ(knot_curve_at(knots, 25), 0);
}

}  // namespace
}  // namespace lum
