/*
 * Checks how base station catalogues are read and how a search combines them. The first tests hand
 * text straight to the parsers: station solutions, ArcGIS JSON, NTRIP source tables and NGS
 * coordinate files. The later ones run find_nearby_bases and ngs_coordinates against a loopback
 * server, whose canned answers must be registered before the call. Small builders produce the
 * catalogue texts, so a test varies only the fields it is about. Messages depend on the current
 * language, so tests that compare them fix it first with a LangGuard.
 */
#include "gnss/base_catalogues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "support/gnss_net.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"

namespace lum::gnss {
namespace {

using test::CannedAnswer;
using test::LoopbackServer;

// Compared with the request path alone; the page offset is read from the query string. The paging
// test also uses it to count the page requests.
const char* kArcgisPath = "/C8EMgrsFcRFL6LrL/arcgis/rest/services/NOAA_CORS_Network_Test/FeatureServer/0/query";

// Position line and velocity line of one EPN solution (station near Paris).
std::string ssc_solution(const std::string& id, double x, const std::string& last = "15:001:00000",
                         const std::string& vx = "-0.0131") {
    // Only x and vx can vary; the other coordinates and velocities are fixed. Both lines carry the
    // same identifier, and the epoch stands at the end of the position line.
    return fmt::format("10002M006 {} {:.3f}  176412.186 4847066.223 0.001 0.001 0.001 1 {}\n"
                       "10002M006 {} 0.0179 0.0107 0.0001 0.0001 0.0001\n",
                       id, x, last, vx);
}

// Of the six identifiers three survive, in order of first appearance. LOST is followed by a header
// instead of a velocity, FAST moves 1 m/year and ABC has three characters. PARI comes twice and
// keeps its first place in the list, with the values of its second solution.
TEST(EpnSsc, ReadsSolutionsThatHaveTheirVelocityLine) {
    const std::string header = "STATION        X            Y             Z              Sx     Sy     Sz\n";
    // A position line followed by its velocity line, the same station again, a header in
    // between, a velocity of 1 m/year and short identifiers.
    const std::string text = ssc_solution("PARI", 4201575.0) + ssc_solution("BRUX", 4027893.7, "99:365:00000") +
                             "10003M001 LOST 4100000.0 300000.0 4850000.0 0 0 0 15:001:00000\n" + header +
                             "10003M001 FAST 4100000.0 300000.0 4850000.0 0 0 0 15:001:00000\n"
                             "10003M001 1.0 0.0 0.0 0 0 0\n" +
                             "10004M001 ABC 4100000.0 300000.0 4850000.0 0 0 0 15:001:00000\n"
                             "10004M001 0.01 0.01 0.01\n" +
                             ssc_solution("NOEP", 4201000.0, "2015") + ssc_solution("PARI", 4201580.5, "16:032:00000");
    const auto entries = read_epn_ssc(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "PARI");
    EXPECT_DOUBLE_EQ(entries[0].second.x, 4201580.5);  // the later solution
    // 16:032 is day 32 of 2016, so 31 days have passed since 1 January: about 2016.085.
    EXPECT_DOUBLE_EQ(entries[0].second.epoch, 2016 + 31 / 365.25);
    EXPECT_DOUBLE_EQ(entries[0].second.vx, -0.0131);
    EXPECT_DOUBLE_EQ(entries[0].second.vz, 0.0107);
    EXPECT_EQ(entries[1].first, "BRUX");
    // The two-digit year 99 means 1999, whereas 16 above means 2016. Day 365 adds 364 days.
    EXPECT_DOUBLE_EQ(entries[1].second.epoch, 1999 + 364 / 365.25);
    EXPECT_EQ(entries[2].first, "NOEP");
    // "2015" has no year:day:seconds form, so the epoch falls back to 2010.0 and the station is
    // kept.
    EXPECT_DOUBLE_EQ(entries[2].second.epoch, 2010.0);

    const std::string ssc15 = ssc_solution("ZIMM", 4331297.0);
    EXPECT_DOUBLE_EQ(read_epn_ssc(ssc15)[0].second.epoch, 2015.0);
    // The same solution was accepted just above; only vx differs, so the velocity alone rules it
    // out.
    EXPECT_TRUE(read_epn_ssc(ssc_solution("ZIMM", 4331297.0, "15:001:00000", "1.0")).empty());

    // Geocentric metres become degrees: the longitude is atan2(176412.186, 4201580.5), about
    // 2.404. The tolerance of 0.01 degree is roughly 1 km of latitude.
    const BaseStation st = station_entry("PARI", entries[0].second);
    EXPECT_NEAR(st.lat, 49.244, 0.01);
    EXPECT_NEAR(st.lon, 2.404, 0.01);
    EXPECT_EQ(st.info, "30 s");
    EXPECT_TRUE(st.has_archive);
    EXPECT_EQ(st.network, BaseNetwork::Euref);
}

// Three of eleven features are usable. The status match ignores case and accepts text after the
// word. "ab/c" and "../x" have the right length, so their characters alone rule them out, while
// LONGER fails on length. A latitude given as a string is refused, but a missing or numeric STATUS
// only leaves info empty. Identifiers come out in lower case.
TEST(ArcgisPage, KeepsUsableFeaturesAndCountsThemAll) {
    const auto page = read_arcgis_page(R"({"features":[
        {"attributes":{"SITEID":"ABCD","LAT":40.5,"LON":-105,"STATUS":"Operational"}},
        {"attributes":{"SITEID":"OLD1","LAT":40,"LON":-105,"STATUS":"DECOMMISSIONED"}},
        {"attributes":{"SITEID":"OLD2","LAT":40,"LON":-105,"STATUS":"decommissioned 2019"}},
        {"attributes":{"SITEID":"nost","LAT":41,"LON":-104}},
        {"attributes":{"SITEID":"ab/c","LAT":41,"LON":-104}},
        {"attributes":{"SITEID":"../x","LAT":41,"LON":-104}},
        {"attributes":{"SITEID":"LONGER","LAT":41,"LON":-104}},
        {"attributes":{"SITEID":"nlat","LAT":"41","LON":-104}},
        {"attributes":{"SITEID":"stat","LAT":1,"LON":2,"STATUS":7}},
        {"geometry":null}, 3],
        "exceededTransferLimit":true})");
    ASSERT_TRUE(page) << page.error();
    // Counts what the server sent, usable or not: nine features with attributes, one with only a
    // null geometry, and the bare 3.
    EXPECT_EQ(page->feature_count, 11u);
    EXPECT_TRUE(page->exceeded);
    ASSERT_EQ(page->stations.size(), 3u);
    EXPECT_EQ(page->stations[0].id, "abcd");
    EXPECT_EQ(page->stations[0].info, "Operational");
    EXPECT_DOUBLE_EQ(page->stations[0].lon, -105.0);
    EXPECT_EQ(page->stations[1].id, "nost");
    EXPECT_EQ(page->stations[1].info, "");
    EXPECT_EQ(page->stations[2].id, "stat");
    EXPECT_EQ(page->stations[2].info, "");
    EXPECT_TRUE(page->stations[0].has_archive);
    EXPECT_FALSE(page->stations[0].reference);

    // Valid JSON of an unexpected shape is an empty page, not an error. The string "true" does not
    // count as the flag.
    for (const char* text : {"[]", R"({"features":{}})", R"({"exceededTransferLimit":"true"})"}) {
        const auto p = read_arcgis_page(text);
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(p->feature_count, 0u) << text;
        EXPECT_FALSE(p->exceeded) << text;
    }
    // Text that doesn't parse as a whole is an error, including a cut-off document and a complete
    // object with text after it.
    for (const char* text : {"", "<html>", R"({"features":[)", "{} x"}) {
        const auto p = read_arcgis_page(text);
        ASSERT_FALSE(p) << text;
        // rfind with position 0 tests for a prefix, so the parser's own detail after it may vary.
        EXPECT_EQ(p.error().rfind("JSON ArcGIS : ", 0), 0u) << p.error();
    }
}

// Counting from 0, fields 9 and 10 of an STR record are latitude and longitude. ZERO is dropped
// for its 0/0 position, TEN because it ends before the longitude, BAD for a latitude that is no
// number. The CAS record is no stream and is passed over.
TEST(Sourcetable, ReadsStreamRecords) {
    test::LangGuard lang(Lang::Fr);
    const auto st = read_sourcetable(
        "CAS;caster;2101;x\r\n"
        "STR;MOUNT1;Lyon;RTCM3;1004;2;GPS;NET;FRA;45.75;4.85;0;0;;none;B;N;0;\r\n"
        "STR;ZERO;x;RTCM3;1004;2;GPS;NET;FRA;0;0;0;0\n"
        "STR;TEN;x;RTCM3;1004;2;GPS;NET;FRA;45.7\n"
        "STR;BAD;x;RTCM3;1004;2;GPS;NET;FRA;north;4.85\n"
        "STR;\n"
        "ENDSOURCETABLE");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].id, "MOUNT1");
    EXPECT_DOUBLE_EQ(st[0].lat, 45.75);
    EXPECT_EQ(st[0].info, "temps réel (NTRIP) seulement");
    EXPECT_FALSE(st[0].has_archive);
    EXPECT_EQ(st[0].network, BaseNetwork::Centipede);
}

TEST(NgsCoord, ReadsPositionVelocityAndEpoch) {
    test::LangGuard lang(Lang::En);
    const std::string full =
        "ITRF2014 POSITION (EPOCH 2010.0)\n"
        " X =  -1288398.574 m   0.002 m\n Y =  -4721696.936 m\n Z =   4078625.349 m\n"
        "ITRF2014 VELOCITY\n VX =  -0.0140 m/yr\n VY = 0.0001 m/yr\n VZ = -0.0020 m/yr\n";
    // Text ahead of the section must not disturb the reading.
    const auto ref = read_ngs_coord("header\n" + full);
    ASSERT_TRUE(ref) << ref.error();
    EXPECT_DOUBLE_EQ(ref->x, -1288398.574);
    EXPECT_DOUBLE_EQ(ref->z, 4078625.349);
    EXPECT_DOUBLE_EQ(ref->vx, -0.0140);
    EXPECT_DOUBLE_EQ(ref->vz, -0.0020);
    EXPECT_DOUBLE_EQ(ref->epoch, 2010.0);

    // Without a velocity section the station is taken as fixed: the velocity is 0 and the stated
    // epoch is still read.
    const auto no_vel = read_ngs_coord("ITRF2014 POSITION (EPOCH 2019.5)\n X = 1\n Y = 2\n Z = 3\n");
    ASSERT_TRUE(no_vel);
    EXPECT_DOUBLE_EQ(no_vel->epoch, 2019.5);
    EXPECT_EQ(no_vel->vx, 0.0);
    // A heading without an epoch is read as 2010.0.
    const auto no_epoch = read_ngs_coord("ITRF2014 POSITION\n X = 1\n Y = 2\n Z = 3\n");
    ASSERT_TRUE(no_epoch);
    EXPECT_DOUBLE_EQ(no_epoch->epoch, 2010.0);

    struct Case {
        const char* text;
        const char* error;
    };
    // The first case does hold an X line, but outside the ITRF2014 section, so the section is
    // reported and not a coordinate. A value that is no number, as in the last case, counts as
    // absent.
    for (const Case& c : {Case{"NAD83 POSITION\n X = 1\n", "ITRF2014 section missing"},
                          Case{"ITRF2014 POSITION\n Y = 2\n Z = 3\n", "X absent"},
                          Case{"ITRF2014 POSITION\n X = 1\n Z = 3\n", "Y absent"},
                          Case{"ITRF2014 POSITION\n X = 1\n Y = 2\n Z = metres\n", "Z absent"}}) {
        const auto r = read_ngs_coord(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error);
    }
    // Spaces before the equals sign, a plus sign and an exponent are accepted: +1.5e3 gives 1500.
    // The equals sign itself is required, and an infinite value is refused.
    EXPECT_EQ(value_after_key("a X  = +1.5e3 m", "X "), 1500.0);
    EXPECT_FALSE(value_after_key("X 12", "X "));
    EXPECT_FALSE(value_after_key("X = inf", "X "));
}

// An answer for every ArcGIS page from a list of page bodies, by offset.
std::function<CannedAnswer(const test::LoggedRequest&)> arcgis_pages(std::map<std::string, CannedAnswer> by_offset) {
    // The map is captured by copy, since the server calls the handler long after this function has
    // returned.
    return [by_offset](const test::LoggedRequest& r) {
        const auto at = r.target.find("resultOffset=");
        if (r.path() != kArcgisPath || at == std::string::npos) return CannedAnswer::status_only(404);
        // 13 is the length of "resultOffset=". If no & follows, find returns npos and the length
        // is far too large, which substr cuts at the end of the string.
        const std::string off = r.target.substr(at + 13, r.target.find('&', at) - at - 13);
        auto it = by_offset.find(off);
        // A wrong offset gets a 404, so a mistake in the paging shows up as a failed catalogue.
        return it == by_offset.end() ? CannedAnswer::status_only(404) : it->second;
    };
}

// Numbers run on across pages: with first = 10 and lat = 48.9, the page starts at C010 and
// latitude 49.0. The three-digit padding keeps identifiers at the four characters the parser
// accepts, up to 999.
std::string cors_page(int first, int count, double lat, bool more) {
    std::string features;
    for (int i = 0; i < count; ++i)
        features += fmt::format("{}{{\"attributes\":{{\"SITEID\":\"C{:03}\",\"LAT\":{},\"LON\":0.5}}}}", i ? "," : "",
                                first + i, lat + 0.01 * (first + i));
    return fmt::format(R"({{"features":[{}],"exceededTransferLimit":{}}})", features, more ? "true" : "false");
}

// The search offers more stations than it may return: 30 with an archive, of which 12 come back,
// and 8 real-time streams, of which 5 do. That makes the 17 expected.
TEST(FindNearbyBases, MergesTheCataloguesNearestFirst) {
    test::LangGuard lang(Lang::En);
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    const GnssServices services = test::loopback_services(server, waits);
    // 10 EPN stations, 20 CORS stations over two pages, 8 NTRIP streams.
    std::string ssc;
    for (int i = 0; i < 10; ++i) ssc += ssc_solution(fmt::format("E{:03}", i), 4201575.0 + 1000.0 * i);
    server.answer("/pub/station/coord/EPN/EPN_A_IGS14.SSC", CannedAnswer::ok(ssc));
    // Paths given to answer() are served from there; the handler takes the others. The second page
    // is keyed "10" because the first holds ten features.
    server.set_handler(arcgis_pages({{"0", CannedAnswer::ok(cors_page(0, 10, 48.9, true))},
                                     {"10", CannedAnswer::ok(cors_page(10, 10, 48.9, false))}}));
    std::string table;
    for (int i = 0; i < 8; ++i) table += fmt::format("STR;RT{};x;RTCM3;1;2;GPS;N;FRA;{};2.3;0\r\n", i, 48.80 + 0.001 * i);
    // Sent raw because an NTRIP caster may open with SOURCETABLE 200 OK in place of an HTTP status
    // line.
    server.answer("/", CannedAnswer::raw("SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n" + table + "ENDSOURCETABLE\r\n"));

    const auto r = find_nearby_bases(services, 48.80, 2.30);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->notes.empty());
    ASSERT_EQ(r->stations.size(), 17u);
    std::size_t archives = 0, realtime = 0;
    for (std::size_t i = 0; i < r->stations.size(); ++i) {
        (r->stations[i].has_archive ? archives : realtime) += 1;
        if (i) {
            EXPECT_LE(r->stations[i - 1].distance_km, r->stations[i].distance_km);
        }
    }
    EXPECT_EQ(archives, 12u);
    EXPECT_EQ(realtime, 5u);
    // RT0 lies exactly on the searched point, at distance 0. RT1 is 0.001 degree further north,
    // about 0.11 km.
    EXPECT_EQ(r->stations[0].id, "RT0");
    EXPECT_NEAR(r->stations[1].distance_km, haversine_km(48.80, 2.30, 48.801, 2.3), 1e-9);
}

TEST(FindNearbyBases, FailingCataloguesBecomeNotesOrTheError) {
    test::LangGuard lang(Lang::En);
    {
        // An HTTP error on the second CORS page drops the first page's stations too.
        LoopbackServer server;
        auto waits = std::make_shared<test::RecordedWaits>();
        // The file arrives but holds no solution, which counts as a failure of that catalogue just
        // as an HTTP error does.
        server.answer("/pub/station/coord/EPN/EPN_A_IGS14.SSC", CannedAnswer::ok("nothing useful\n"));
        server.set_handler(arcgis_pages({{"0", CannedAnswer::ok(cors_page(0, 3, 40, true))},
                                         {"3", CannedAnswer::status_only(400)}}));
        server.answer("/", CannedAnswer::ok("STR;M;x;R;1;2;GPS;N;FRA;48.8;2.3;0\n"));
        const auto r = find_nearby_bases(test::loopback_services(server, waits), 48.8, 2.3);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->stations.size(), 1u);
        EXPECT_EQ(r->stations[0].id, "M");
        // One usable catalogue is enough for success; the others are reported as notes, each led
        // by its catalogue's name.
        ASSERT_EQ(r->notes.size(), 2u);
        EXPECT_EQ(r->notes[0], "EUREF : Unreadable EPN SSC.");
        EXPECT_EQ(r->notes[1].rfind("NOAA CORS : HTTP 400 — ", 0), 0u) << r->notes[1];
    }
    {
        // A page that says "more" without features ends the paging.
        LoopbackServer server;
        auto waits = std::make_shared<test::RecordedWaits>();
        // The offset would stay at 2 after an empty page, so trusting the flag alone would request
        // that page again and again.
        server.set_handler(arcgis_pages({{"0", CannedAnswer::ok(cors_page(0, 2, 40, true))},
                                         {"2", CannedAnswer::ok(R"({"features":[],"exceededTransferLimit":true})")}}));
        const auto r = find_nearby_bases(test::loopback_services(server, waits), 40, 0.5);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->stations.size(), 2u);
        std::size_t pages = 0;
        // The log also holds the requests to the other two catalogues, so only the ArcGIS path is
        // counted.
        for (const auto& q : server.requests()) pages += q.path() == kArcgisPath ? 1 : 0;
        EXPECT_EQ(pages, 2u);
    }
    {
        LoopbackServer server;
        auto waits = std::make_shared<test::RecordedWaits>();
        // With no station from anywhere, the notes become the error text, joined by dashes. An
        // empty feature list and a table with only its end line fail like the missing SSC file,
        // which the handler answers with 404.
        server.set_handler(arcgis_pages({{"0", CannedAnswer::ok(R"({"features":[]})")}}));
        server.answer("/", CannedAnswer::ok("ENDSOURCETABLE\r\n"));
        const auto r = find_nearby_bases(test::loopback_services(server, waits), 40, 0.5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "No base catalogue reachable. EUREF : SSC file not found — NOAA CORS : catalogue vide. — "
                  "Centipede : sourcetable vide.");
    }
    {
        LoopbackServer server;
        auto waits = std::make_shared<test::RecordedWaits>();
        // A caster answering 404 is reported as unreachable, unlike the empty table of the block
        // above.
        server.answer("/", CannedAnswer::status_only(404));
        server.set_handler(arcgis_pages({{"0", CannedAnswer::ok("not json")}}));
        const auto r = find_nearby_bases(test::loopback_services(server, waits), 40, 0.5);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("NOAA CORS : JSON ArcGIS : "), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(" — Centipede : caster injoignable"), std::string::npos) << r.error();
    }
}

// A catalogue or source table that never ends is cut at the catalogues' own cap, not at an
// archive's: the search goes on with the others and says which one failed and why.
TEST(FindNearbyBases, AnEndlessCatalogueEndsAtTheCataloguesCap) {
    test::LangGuard lang(Lang::En);
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    GnssServices services = test::loopback_services(server, waits);
    // The two caps differ so that the message tells which one was applied: 1 << 20 is the 1048576
    // quoted in the notes, while the general cap is 64 times larger.
    services.max_body_bytes = std::size_t{64} << 20;
    services.catalogue_max_body_bytes = std::size_t{1} << 20;
    // The repeated text is a valid solution, and the caster below repeats a valid stream. Neither
    // may contribute what arrived before the cut, so the three stations expected are those of the
    // CORS page.
    server.answer("/pub/station/coord/EPN/EPN_A_IGS14.SSC", CannedAnswer::endless(ssc_solution("E000", 4201575.0)));
    server.set_handler(arcgis_pages({{"0", CannedAnswer::ok(cors_page(0, 3, 48.9, false))}}));
    server.answer("/", CannedAnswer::endless("STR;RT0;x;RTCM3;1;2;GPS;N;FRA;48.80;2.3;0\r\n",
                                             "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"));
    const auto r = find_nearby_bases(services, 48.80, 2.30);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stations.size(), 3u);
    ASSERT_EQ(r->notes.size(), 2u);
    for (const std::string& note : r->notes)
        EXPECT_NE(note.find("(response body over 1048576 bytes)"), std::string::npos) << note;
    EXPECT_EQ(r->notes[0].rfind("EUREF : ", 0), 0u) << r->notes[0];
    EXPECT_EQ(r->notes[1].rfind("Centipede : ", 0), 0u) << r->notes[1];
    // A fresh object shows the default, 16 MiB, untouched by the override above.
    EXPECT_EQ(GnssServices{}.catalogue_max_body_bytes, std::size_t{16} << 20);
}

// Catalogues answer in a second or not at all: each has short limits of its own, a refused
// connection is not asked again, and a cancel ends the search.
TEST(FindNearbyBases, CataloguesGiveUpQuicklyAndACancelStopsThem) {
    test::LangGuard lang(Lang::En);
    using Clock = std::chrono::steady_clock;
    {
        auto waits = std::make_shared<test::RecordedWaits>();
        LoopbackServer unused;
        GnssServices services = test::loopback_services(unused, waits);
        std::string base = LoopbackServer::refused_url("");
        // All six endpoints point at the refusing address, so no catalogue can answer.
        services.endpoints = {base, base, base, base, base, base};
        const auto t0 = Clock::now();
        const auto r = find_nearby_bases(services, 40, 0.5);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
        ASSERT_FALSE(r);
        EXPECT_TRUE(waits->list().empty()) << "a refused connection is not retried";
        // Only the start is compared, because the detail inside the parentheses comes from the
        // network layer.
        EXPECT_EQ(r.error().rfind("No base catalogue reachable. EUREF : network: no answer — " + base +
                                      "/pub/station/coord/EPN/EPN_A_IGS14.SSC (",
                                  0),
                  0u)
            << r.error();
    }
    struct Case {
        const char* what;
        CannedAnswer answer;
    };
    // The first case sends nothing. The second keeps delivering bytes, so a limit on complete
    // silence would not be enough to end it.
    const Case cases[] = {
        {"never answers", CannedAnswer::stall()},
        {"one byte at a time", CannedAnswer::trickle(std::string(10000, 'x'), 100)},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        server.set_handler([&](const test::LoggedRequest&) { return c.answer; });
        auto waits = std::make_shared<test::RecordedWaits>();
        GnssServices services = test::loopback_services(server, waits);
        services.catalogue_stall_seconds = 1;
        services.catalogue_total_ms = 1500;
        const auto t0 = Clock::now();
        const auto r = find_nearby_bases(services, 40, 0.5);
        const auto took = Clock::now() - t0;
        ASSERT_FALSE(r) << c.what;
        // The catalogues are asked one after another, so their times add up. The upper bound is 3
        // × 1500 ms plus 1 s of slack, 5.5 s. The lower bound, 2.7 s, sits just under three stalls
        // of 1 s and shows that each catalogue was really waited for.
        EXPECT_LT(took, std::chrono::milliseconds(3 * 1500 + 1000)) << c.what << ": three catalogues, each within its time";
        EXPECT_GE(took, std::chrono::milliseconds(3 * 900)) << c.what;
    }
    {
        LoopbackServer server;
        server.set_handler([](const test::LoggedRequest&) { return CannedAnswer::stall(); });
        GnssServices services = test::loopback_services(server, std::make_shared<test::RecordedWaits>());
        // Cancelled once the first catalogue's request is under way, which would stall for 10 s.
        Clock::time_point cancelled;
        std::thread stop([&] {
            // The deadline lets the thread finish, and join() return, even if no request ever
            // arrives.
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (server.request_count() == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Taken before the flag is set, so the measured span covers the whole reaction. The
            // main thread reads it only after join(), which makes the plain variable free of a
            // data race.
            cancelled = Clock::now();
            services.cancel->store(true);
        });
        const auto r = find_nearby_bases(services, 40, 0.5);
        // Taken before join(), so that waiting for the helper thread isn't counted.
        const auto ended = Clock::now();
        stop.join();
        // 5 s is half the default stall limit of 10 s, which is left in force here, so an ordinary
        // timeout could not pass.
        EXPECT_LT(ended - cancelled, std::chrono::seconds(5)) << "the stalled catalogue is left at once";
        ASSERT_FALSE(r);
        // A cancel gives this bare text, without the list of failed catalogues.
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_EQ(server.request_count(), 1u) << "no other catalogue is asked";
    }
    // The blocks above shorten or bypass these limits to stay quick, so the defaults are checked
    // separately.
    const GnssServices defaults;
    EXPECT_EQ(defaults.catalogue_connect_timeout_ms, 5'000);
    EXPECT_EQ(defaults.catalogue_stall_seconds, 10);
    EXPECT_EQ(defaults.catalogue_total_ms, 30'000);
}

TEST(NgsCoordinates, FetchesByLowerCaseIdAndRefusesOthers) {
    test::LangGuard lang(Lang::Fr);
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    const GnssServices services = test::loopback_services(server, waits);
    // The path is registered in lower case only, so the request for "AB12" succeeds only if the
    // identifier is converted first.
    server.answer("/corsdata/coord/coord_14/ab12_14.coord.txt",
                  CannedAnswer::ok("ITRF2014 POSITION (EPOCH 2010.0)\n X = 1\n Y = 2\n Z = 3\n"));
    const auto ok = ngs_coordinates(services, "AB12");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->z, 3.0);
    // A well-formed identifier that the server doesn't know is asked for, and its 404 becomes the
    // "not found" message.
    const auto missing = ngs_coordinates(services, "zz99");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "fichier coord introuvable");
    // "../x" has four characters but would change the path. The unchanged count shows that it is
    // refused before a request is made, not by the server's answer.
    const std::size_t before = server.request_count();
    EXPECT_FALSE(ngs_coordinates(services, "../x"));
    EXPECT_EQ(server.request_count(), before);
}

}  // namespace
}  // namespace lum::gnss
