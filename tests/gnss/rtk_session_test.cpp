/*
 * Runs whole base-station sessions against a loopback HTTP server and checks both the numbers and
 * the requests behind them. Canned archives, ephemerides and coordinates are laid on the server,
 * `run_session` calls `rtk_session` and collects its progress lines, and the server's request log
 * shows what was asked and in which order. The answers and the log live as long as the server
 * object, so later steps of a test build on earlier ones. The first test checks the helpers for
 * windows, days, hours and file names without any server.
 */
#include "gnss/rtk_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/files.h"
#include "gnss/base_error.h"
#include "gnss/wgs84.h"
#include "support/crinex_writer.h"
#include "support/gnss_net.h"
#include "support/gnss_scene.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace lum::gnss {
namespace {

using test::CannedAnswer;
using test::LoopbackServer;

// The first term is 2023-12-31 00:00 UTC. Starting an hour into the day keeps the padded window,
// which opens about ten minutes earlier, inside one archive day.
constexpr double kSessionT0 = 1703980800.0 + 3 * 86400.0 + 3600.0;  // 2024-01-03 01:00 UTC, day 3

struct Scene : test::GnssScene {
    Scene() : test::GnssScene(kSessionT0) {}
};

// `length` becomes `t_last`, counted in seconds from `start` because `t_first` is 0. A negative
// length is passed on as it is, which is how the refusal test builds an empty window.
SessionParams params_at(double start, double length, bool absolute = true) {
    SessionParams p;
    p.start_utc = start;
    p.t_first = 0;
    p.t_last = length;
    p.smoothing_s = 120;
    p.absolute = absolute;
    return p;
}

BaseStation cors(std::string id, double km = 10) {
    BaseStation b;
    b.id = std::move(id);
    b.has_archive = true;
    b.network = BaseNetwork::NoaaCors;
    b.distance_km = km;
    return b;
}

// Same station as `cors` gives, archive flag included; the network alone decides which archive
// layout the session asks for.
BaseStation euref(std::string id, double km = 10) {
    BaseStation b = cors(std::move(id), km);
    b.network = BaseNetwork::Euref;
    return b;
}

struct SessionRun {
    // Starts as a failure, so a run whose result was not stored cannot pass for a solution.
    Result<DgnssResult> result = fail("not run");
    std::vector<std::string> progress;
};

SessionRun run_session(const GnssServices& services, const BaseStation& chosen, const std::vector<BaseStation>& nearby,
                const SessionParams& p) {
    // The session runs on this thread and its messages pile up in the channel until it returns.
    // `tx` is still alive during the drain, so the loop ends on an empty channel, not on a closed
    // one.
    auto [tx, rx] = make_channel<SessionMessage>();
    SessionRun run;
    run.result = rtk_session(services, chosen, nearby, p, tx);
    // `std::get` throws on another alternative, so the drain also requires that `rtk_session`
    // itself sends progress messages and nothing else; the outcome comes back as its return value.
    std::optional<SessionMessage> m;
    while (rx.try_receive(m) == Received::Message) run.progress.push_back(std::get<SessionProgress>(*m).text);
    return run;
}

// Four decimals keep the coordinates to 0.1 mm, far below the 0.01 m tolerance of the comparisons
// that use them.
std::string coord_file(const std::array<double, 3>& p) {
    return fmt::format("ITRF2014 POSITION (EPOCH 2010.0)\n X = {:.4f} m\n Y = {:.4f} m\n Z = {:.4f} m\n", p[0], p[1], p[2]);
}

// Keeps the order of the requests and their repeats; the cache checks slice this list by position
// and count within it.
std::vector<std::string> paths(const LoopbackServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) out.push_back(r.path());
    return out;
}

bool requested(const LoopbackServer& s, const std::string& path) {
    for (const auto& p : paths(s))
        if (p == path) return true;
    return false;
}

TEST(RtkSessionParts, WindowDaysHoursAndNames) {
    // Window and days.
    const SessionParams zero = params_at(kSessionT0, 0);
    // A session of zero length still gets 600 s on both sides, hence 1200 s. The start is T0 - 600
    // + 18 = T0 - 582, because the window is on GPS time, 18 s ahead of UTC on this date.
    const SessionWindow w0 = session_window(zero);
    EXPECT_DOUBLE_EQ(w0.we - w0.ws, 1200.0);
    EXPECT_DOUBLE_EQ(w0.ws, kSessionT0 - 582);
    const double midnight = 1703980800.0 + 86400.0;  // 2024-01-01 00:00
    const SessionWindow across = session_window(params_at(midnight - 600, 2400));  // 23:50 to 00:30
    // With the padding the window runs from 23:40 to 00:40 and so crosses a year as well as a day:
    // day 365 of 2023 comes first, then day 1 of 2024.
    const auto two = archive_days(across.ws, across.we);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].year, 2023);
    EXPECT_EQ(two[0].doy, 365u);
    EXPECT_EQ(two[0].yy, 23);
    EXPECT_EQ(two[1].year, 2024);
    EXPECT_EQ(two[1].doy, 1u);
    // Ten days are cut to four. Four is also what the longest accepted session needs: three days
    // that do not start at midnight touch four calendar days.
    EXPECT_EQ(archive_days(0, 10 * 86400.0).size(), 4u);

    // Hours that touch the window count.
    const double day = day_start_unix(2024, 3);
    EXPECT_DOUBLE_EQ(day, 1703980800.0 + 3 * 86400.0);
    // The window is 10:00 to 11:00 and both ends are inclusive: hour 9 ends exactly where the
    // window starts, and hour 11 starts exactly where it ends.
    EXPECT_EQ(archive_hours(day, day + 36000, day + 39600), (std::vector<int>{9, 10, 11}));

    // Station files in listings.
    const std::string suffix = "_20240030000_01D_30S_MO.crx.gz";
    struct Case {
        std::string listing, id;
        std::optional<std::string> found;
    };
    // A name is nine station characters, `_R` or `_S`, then the suffix, so 11 bytes must stand
    // before the suffix. The id matches the start of the name in either case and may have up to
    // nine characters. In the last row those 11 bytes begin in the middle of a two-byte character;
    // that candidate is passed over and the search goes on. The literal is split there because
    // `BCD` would otherwise be read as more hex digits of `\xa9`.
    const std::vector<Case> cases = {
        {"<a href=\"ABCD00FRA_R" + suffix + "\">", "abcd", "ABCD00FRA_R" + suffix},
        {"ABCD00FRA_X" + suffix + " ABCD00FRA_S" + suffix, "ABCD", "ABCD00FRA_S" + suffix},
        {"ABCD00FRA_R" + suffix, "abcd00fra", "ABCD00FRA_R" + suffix},
        {"ABCD00FRA_R" + suffix, "ABCD00FRA_", std::nullopt},  // ten characters
        {"BCD00FRA_R" + suffix, "BCD0", std::nullopt},         // starts before byte 11
        {"WXYZ00FRA_R" + suffix, "abcd", std::nullopt},
        {"AB-D00FRA_R" + suffix, "AB", std::nullopt},
        {"x\xc3\xa9" "BCD00FRA_R" + suffix + " ABCD00FRA_R" + suffix, "ABCD", "ABCD00FRA_R" + suffix},
    };
    for (const Case& c : cases) EXPECT_EQ(find_station_file(c.listing, c.id, suffix), c.found) << c.listing;

    // Station A appears on two networks and both entries go, since the id alone is compared. C
    // goes because it has no archive, which leaves b.
    std::vector<BaseStation> bases = {euref("A"), cors("b"), euref("C"), cors("A")};
    bases[2].has_archive = false;
    std::vector<std::string> kept;
    for (const auto& b : nearby_bases_except(bases, "A")) kept.push_back(b.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"b"}));

    GnssServices s;
    // The end of the day itself does not count as complete; half a second later does. The session
    // test below relies on this to tell a finished day from the current one.
    s.now = [day] { return day + 86400.5; };
    EXPECT_TRUE(day_is_complete(s, 2024, 3));
    s.now = [day] { return day + 86400.0; };
    EXPECT_FALSE(day_is_complete(s, 2024, 3));
}

TEST(RtkSession, CorsBaseWithServedCoordinatesGivesMinusTheirOffset) {
    test::LangGuard lang(Lang::En);
    test::TempDir home;
    // The profile variable points at an empty directory, so archives kept by an earlier run cannot
    // stand in for the server's answers.
    test::EnvGuard profile("USERPROFILE", home.path().string());
    Scene scene;
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    // Five days after the session its day is complete, so the navigation file may be kept and
    // reused by the second run below.
    const GnssServices services = test::loopback_services(server, waits, kSessionT0 + 5 * 86400.0);
    const SessionParams p = params_at(kSessionT0, 1200);
    // The observations start at the window's first instant and run past its end, which is T0 +
    // 1200 + 618 = T0 + 1818.
    server.answer("/rinex/2024/003/syn1/syn10030.24o.gz", CannedAnswer::ok(test::gzip_text(scene.obs(kSessionT0 - 582, kSessionT0 + 2000))));
    // Only the second navigation prefix exists.
    server.answer("/root_ftp/IGS/BRDC/2024/003/BRDC00WRD_S_20240030000_01D_MN.rnx.gz", CannedAnswer::ok(test::gzip_text(scene.nav())));
    // Official coordinates off by a known east/north/up vector.
    const std::array<double, 3> enu_off = {3.2, -4.1, 7.5};
    // The base solves to its true place while the official one is moved by +3.2, -4.1 and 7.5 m.
    // The error is solved minus official, so the expected values are the negatives, such as -7.5 m
    // for up.
    const std::array<double, 3> official = test::moved_enu(scene.rx.ecef, enu_off);
    server.answer("/corsdata/coord/coord_14/syn1_14.coord.txt", CannedAnswer::ok(coord_file(official)));

    const SessionRun run = run_session(services, cors("SYN1", 12.3), {}, p);
    ASSERT_TRUE(run.result) << run.result.error();
    const DgnssResult& r = *run.result;
    EXPECT_TRUE(r.absolute);
    EXPECT_EQ(r.base_name, "SYN1");
    EXPECT_EQ(r.network, "NOAA CORS");
    EXPECT_DOUBLE_EQ(r.distance_km, 12.3);
    // The streamed part is evaluated only when the check fails, so `front()` is not reached on an
    // empty list.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    ASSERT_GE(r.epoch_count, 10u);
    EXPECT_EQ(r.times.size(), r.epoch_count);
    for (std::size_t i = 0; i < r.times.size(); ++i) {
        EXPECT_NEAR(r.de[i], -enu_off[0], 0.01);
        EXPECT_NEAR(r.dn[i], -enu_off[1], 0.01);
        EXPECT_NEAR(r.du[i], -enu_off[2], 0.01);
    }
    EXPECT_DOUBLE_EQ(r.times.front(), kSessionT0 - 600);  // the first epoch of the window, on UTC
    EXPECT_NEAR(r.mean_u, -7.5, 0.01);
    EXPECT_LT(r.rms_e, 0.01);
    EXPECT_EQ(run.progress, (std::vector<std::string>{"Downloading observations of SYN1 — 2024/003…", "Parsing observations…",
                                                      "Downloading ephemerides 2024/003…", "Official coordinates (NGS)…",
                                                      fmt::format("Base SPP solve ({} epochs)…", r.epoch_count)}));
    // The plain archive was found, so the compact one is not asked for. The first navigation
    // prefix was asked for and missed before the second one answered.
    EXPECT_FALSE(requested(server, "/rinex/2024/003/syn1/syn10030.24d.gz"));
    EXPECT_TRUE(requested(server, "/root_ftp/IGS/BRDC/2024/003/BRDC00IGS_R_20240030000_01D_MN.rnx.gz"));

    // A second session reads the archives from the cache: only the coordinates are asked again.
    const std::size_t before = server.request_count();
    // The id is now in lower case and still hits the same cached files. The first navigation
    // prefix is asked for again because a miss is not remembered.
    const SessionRun again = run_session(services, cors("syn1"), {}, p);
    ASSERT_TRUE(again.result) << again.result.error();
    const auto logged = paths(server);
    const std::vector<std::string> later(logged.begin() + static_cast<std::ptrdiff_t>(before), logged.end());
    EXPECT_EQ(later, (std::vector<std::string>{"/root_ftp/IGS/BRDC/2024/003/BRDC00IGS_R_20240030000_01D_MN.rnx.gz",
                                               "/corsdata/coord/coord_14/syn1_14.coord.txt"}));

    // The same session on the day itself: the navigation file is fetched again each time.
    const GnssServices today = test::loopback_services(server, waits, kSessionT0 + 3600);
    const std::size_t mark = server.request_count();
    ASSERT_TRUE(run_session(today, cors("syn1"), {}, p).result);
    const auto all = paths(server);
    EXPECT_EQ(std::count(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end(),
                         "/root_ftp/IGS/BRDC/2024/003/BRDC00WRD_S_20240030000_01D_MN.rnx.gz"),
              1);
}

TEST(RtkSession, FallsBackToNearbyBasesAndExplainsTooFewEpochs) {
    test::LangGuard lang(Lang::En);
    test::TempDir home;
    test::EnvGuard profile("USERPROFILE", home.path().string());
    Scene scene;
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    const SessionParams p = params_at(kSessionT0, 1200, false);
    // Nine epochs on the chosen base, none on the first fallback, plenty on the second.
    server.answer("/rinex/2024/003/nine/nine0030.24o.gz", CannedAnswer::ok(test::gzip_text(scene.obs(kSessionT0, kSessionT0 + 270))));
    server.answer("/root_ftp/IGS/BRDC/2024/003/BRDC00IGS_R_20240030000_01D_MN.rnx.gz", CannedAnswer::ok(test::gzip_text(scene.nav())));
    server.answer("/rinex/2024/003/full/full0030.24o.gz", CannedAnswer::ok(test::gzip_text(scene.obs(kSessionT0, kSessionT0 + 1200))));
    const GnssServices later = test::loopback_services(server, waits, kSessionT0 + 10 * 86400.0);

    // The chosen base is also in the nearby list and is left out there. `gone` has neither a plain
    // nor a compact archive, so the session moves on to `full`, whose 31.6 km are rounded to 32 in
    // the warning.
    const SessionRun ok = run_session(later, cors("nine"), {cors("nine"), cors("gone", 20), cors("full", 31.6)}, p);
    ASSERT_TRUE(ok.result) << ok.result.error();
    EXPECT_EQ(ok.result->base_name, "full");
    EXPECT_FALSE(ok.result->absolute);
    ASSERT_FALSE(ok.result->warnings.empty());
    EXPECT_EQ(ok.result->warnings[0], "No data for the period on nine → full (32 km).");
    EXPECT_EQ(std::count(ok.progress.begin(), ok.progress.end(), "Not enough data on this base — trying nearby bases…"), 1);
    EXPECT_TRUE(requested(server, "/rinex/2024/003/gone/gone0030.24d.gz"));

    // Nine epochs and no fallback: no "trying" line, the error with the delay note only within two hours.
    struct Case {
        double now;
        bool note;
    };
    // The delay note depends on the time since the session's end at T0 + 1200: one hour after it
    // the note is there, three hours after it is not.
    for (const Case& c : {Case{kSessionT0 + 1200 + 3600, true}, Case{kSessionT0 + 1200 + 3 * 3600, false}}) {
        const SessionRun none = run_session(test::loopback_services(server, waits, c.now), cors("nine"), {}, p);
        ASSERT_FALSE(none.result);
        // `rfind` with position 0 looks at the start of the string only, so this is a prefix test.
        EXPECT_EQ(none.result.error().rfind("Too few base epochs inside the session window — check the session date/time.", 0), 0u);
        EXPECT_EQ(none.result.error().find("Note: base archives are published with a delay") != std::string::npos, c.note);
        EXPECT_EQ(std::count(none.progress.begin(), none.progress.end(), "Not enough data on this base — trying nearby bases…"), 0);
    }

    // At most eleven fallbacks are tried.
    std::vector<BaseStation> many;
    for (int i = 0; i < 20; ++i) many.push_back(cors(fmt::format("n{:03}", i)));
    const SessionRun capped = run_session(later, cors("zero"), many, p);
    ASSERT_FALSE(capped.result);
    std::set<std::string> tried;
    // The log still holds the requests of the earlier runs, which does no harm because their ids
    // differ. The prefix has 16 characters, so `substr(16, 4)` is the station id. Counting from
    // n000, the eleventh fallback is n010 and n011 must not appear.
    for (const auto& path : paths(server))
        if (path.rfind("/rinex/2024/003/", 0) == 0) tried.insert(path.substr(16, 4));
    EXPECT_EQ(tried.count("n010"), 1u);
    EXPECT_EQ(tried.count("n011"), 0u);

    // A lasting HTTP error on a fallback's archive ends the session although the chosen base merely lacked data.
    server.answer("/rinex/2024/003/down/down0030.24o.gz", CannedAnswer::status_only(500));
    // `full` would give a solution, but the session stops at the server error before it. Missing
    // data moves on to the next base; a failing server does not.
    const SessionRun broken = run_session(later, cors("nine"), {cors("down"), cors("full")}, p);
    ASSERT_FALSE(broken.result);
    EXPECT_EQ(broken.result.error().rfind("HTTP 500 — ", 0), 0u) << broken.result.error();
}

TEST(RtkSession, EurefDailyThenHourlyArchives) {
    test::LangGuard lang(Lang::En);
    test::TempDir home;
    test::EnvGuard profile("USERPROFILE", home.path().string());
    // The encoder's epochs lie on 2019-01-01 from 00:00:30 every 30 s.
    const double day = 1546300800.0;
    const auto crx = test::random_crinex(true, 7, 40);
    // On GPS time the padded window runs from day + 138 s to day + 1938 s. It stays clear of the
    // previous day and of hour 1, so one daily file or one hourly listing is enough.
    const SessionParams p = params_at(day + 720, 600);  // 00:12 to 00:22: only hour 0
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    const GnssServices services = test::loopback_services(server, waits, day + 30 * 86400.0);
    const std::string daily = "ABCD00FRA_R_20190010000_01D_30S_MO.crx.gz";
    server.answer("/root_ftp/EUREF/obs/2019/001/", CannedAnswer::ok("<a href=\"" + daily + "\">" + daily + "</a>"));
    server.answer("/root_ftp/EUREF/obs/2019/001/" + daily, CannedAnswer::ok(test::gzip_text(crx.compact)));

    // The daily file: no hourly listing is read; the random ranges give no solution.
    const SessionRun d = run_session(services, euref("abcd"), {}, p);
    // No navigation file is served yet. Failing at the ephemerides shows that the observations
    // were found and parsed first.
    ASSERT_FALSE(d.result);
    EXPECT_EQ(d.result.error(), "Broadcast ephemerides unavailable.");
    ASSERT_GE(d.progress.size(), 2u);
    EXPECT_EQ(d.progress[1], "Parsing observations…");
    for (const auto& path : paths(server)) EXPECT_EQ(path.find("/nrt/"), std::string::npos) << path;

    // Without the daily file: only the hours over the window, each listing once.
    const std::string hourly = "WXYZ00DEU_S_20190010000_01H_30S_MO.crx.gz";
    server.answer("/root_ftp/EUREF/nrt/001/00/", CannedAnswer::ok(hourly + "\n"));
    server.answer("/root_ftp/EUREF/nrt/001/00/" + hourly, CannedAnswer::ok(test::gzip_text(crx.compact)));
    server.answer("/root_ftp/IGS/BRDC/2019/001/BRDC00IGS_R_20190010000_01D_MN.rnx.gz",
                  CannedAnswer::ok(test::gzip_text(Scene{}.nav())));
    const std::size_t mark = server.request_count();
    // The daily listing is served but names another station, so the session turns to the hourly
    // directories. With a navigation file in place it now gets as far as the solve, where none of
    // the epochs gives a position.
    const SessionRun h = run_session(services, euref("wxyz"), {euref("abcd")}, p);
    ASSERT_FALSE(h.result);
    EXPECT_EQ(h.result.error().rfind("Too few valid SPP solutions (0/", 0), 0u) << h.result.error();
    EXPECT_EQ(h.progress[1].rfind("NRT hours retrieved: 1/1 — parsing…", 0), 0u) << h.progress[1];
    std::size_t listings = 0;
    const auto all = paths(server);
    for (std::size_t i = mark; i < all.size(); ++i) {
        EXPECT_EQ(all[i].find("/nrt/001/01/"), std::string::npos);
        listings += all[i] == "/root_ftp/EUREF/nrt/001/00/" ? 1 : 0;
    }
    EXPECT_EQ(listings, 1u);
}

// A CORS day without its plain archive is read from the Compact RINEX one.
TEST(RtkSession, CorsCompactArchiveWhenThePlainOneIsMissing) {
    test::LangGuard lang(Lang::En);
    test::TempDir home;
    test::EnvGuard profile("USERPROFILE", home.path().string());
    const double day = 1546300800.0;  // the encoder's epochs: 2019-01-01 from 00:00:30 every 30 s
    const auto crx = test::random_crinex(false, 11, 40);
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    server.answer("/rinex/2019/001/cmp1/cmp10010.19d.gz", CannedAnswer::ok(test::gzip_text(crx.compact)));
    const SessionRun run =
        run_session(test::loopback_services(server, waits, day + 30 * 86400.0), cors("cmp1"), {}, params_at(day + 720, 600));
    // The random ranges give no solution; what matters is that the epochs were read.
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Broadcast ephemerides unavailable.");
    ASSERT_GE(run.progress.size(), 2u);
    EXPECT_EQ(run.progress[1], "Parsing observations…");
    const auto asked = paths(server);
    // The order matters as well as the two names: the plain archive is asked for first, and the
    // compact one after it is missed.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], "/rinex/2019/001/cmp1/cmp10010.19o.gz");
    EXPECT_EQ(asked[1], "/rinex/2019/001/cmp1/cmp10010.19d.gz");
}

TEST(RtkSession, RefusesSessionsItCannotRun) {
    test::LangGuard lang(Lang::En);
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    const GnssServices services = test::loopback_services(server, waits, kSessionT0 + 30 * 86400.0);
    BaseStation rt = cors("abcd");
    rt.has_archive = false;
    struct Case {
        BaseStation base;
        SessionParams p;
        std::string error;
    };
    // The limits apply to the padded window. -1300 + 1200 is below zero and so empty; 259200 -
    // 1200 + 1 pads to one second over three days, while one second less is accepted and then
    // fails for want of data. The id with `..` ends like a base without data, and no request path
    // contains it.
    const std::vector<Case> cases = {
        {rt, params_at(kSessionT0, 600), "This base has no downloadable archive (real-time only)."},
        {cors("abcd"), params_at(kSessionT0, -1300), "Empty time window."},
        {cors("abcd"), params_at(kSessionT0, 259200 - 1200 + 1), "Session longer than 3 days: not supported."},
        {cors("abcd"), params_at(kSessionT0, 259200 - 1200), "Too few base epochs inside the session window — check the session date/time."},
        {cors("../x"), params_at(kSessionT0, 600), "Too few base epochs inside the session window — check the session date/time."},
    };
    for (const Case& c : cases) {
        const SessionRun r = run_session(services, c.base, {}, c.p);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), c.error);
    }
    for (const auto& path : paths(server)) EXPECT_EQ(path.find(".."), std::string::npos) << path;
}

}  // namespace
}  // namespace lum::gnss

namespace lum::gnss {
namespace {

// A real station's day served as a NOAA CORS archive with its broadcast ephemerides.
TEST(RtkSession, RealStationDayGivesItsKeptEpochs) {
    const auto obs = test::realdata_path("gnss/07590920.05o");
    const auto nav = test::realdata_path("gnss/07590920_nav_v3.rnx");
    if (!std::filesystem::exists(obs) || !std::filesystem::exists(nav)) GTEST_SKIP() << "no real GNSS data";
    test::LangGuard lang(Lang::En);
    test::TempDir home;
    test::EnvGuard profile("USERPROFILE", home.path().string());
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    // Day 092 of 2005 with the two-digit year 05 in the file name; the server holds the recorded
    // file under the name the session builds from id and date.
    server.answer("/rinex/2005/092/0759/07590920.05o.gz", CannedAnswer::ok(test::gzip_text(read_file_text(obs).value())));
    server.answer("/root_ftp/IGS/BRDC/2005/092/BRDC00IGS_R_20050920000_01D_MN.rnx.gz",
                  CannedAnswer::ok(test::gzip_text(read_file_text(nav).value())));
    BaseStation b = cors("0759", 0.1);
    b.lat = 35.160875;
    b.lon = 139.613837;
    const double start = 1112400600.0;  // 2005-04-02 00:10 UTC
    // The clock is set years later, so the day is complete. The session of 2400 s is padded to
    // 3600 s, which is the hour from 00:00 to 01:00 UTC.
    const SessionRun run = run_session(test::loopback_services(server, waits, 1.7e9), b, {}, params_at(start, 2400));
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.result->epoch_count, 119u);
    // `params_at` asks for an absolute correction, but no coordinate file is served, so the result
    // falls back to a relative one instead of failing.
    EXPECT_FALSE(run.result->absolute);
    EXPECT_EQ(run.result->base_name, "0759");
}

}  // namespace
}  // namespace lum::gnss
