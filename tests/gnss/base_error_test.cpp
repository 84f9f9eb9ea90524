/*
 * Checks how the error of a GNSS base station over a session is worked out, from calendar and
 * median helpers up to the whole series. The first tests feed the helpers hand-made numbers with
 * known answers. ErrorSeries then keeps one scene and one set of session parameters, and its run()
 * hands them to base_error_series with a base and observation epochs. Tests change those
 * parameters between runs, so a setting made in one block still holds in the blocks after it.
 * Observation epochs are asked for in GPS time, 18 s ahead of the UTC session times.
 */
#include "gnss/base_error.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "gnss/rinex_text.h"
#include "support/gnss_net.h"
#include "support/gnss_scene.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"

namespace lum::gnss {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kT0 = 1703980800.0 + 3 * 86400.0 + 3600.0;  // 2024-01-03 01:00 UTC

// Goes from date to day count and back, so the two functions must be exact inverses here. The
// dates lie around the places where the rules change: 1900 and 2100 have no 29 February, 2000 and
// 2024 do, and 1600 and 1969 come before the 1970 epoch.
TEST(CivilCalendar, DateOfADayCountAroundYearCenturyAndLeapDays) {
    struct Case { std::int64_t y, m, d; };
    for (const Case c : {Case{1969, 12, 31}, {1970, 1, 1}, {1600, 1, 1}, {1900, 2, 28}, {1900, 3, 1}, {2000, 2, 29},
                         {2000, 12, 31}, {2001, 1, 1}, {2024, 2, 29}, {2100, 2, 28}, {2100, 3, 1}}) {
        const std::int64_t days = days_from_civil(c.y, c.m, c.d);
        const CivilDate date = civil_from_days(days);
        EXPECT_EQ(date.year, c.y) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(date.month, c.m) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(date.day, c.d) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(civil_year(days), c.y) << c.y << "-" << c.m << "-" << c.d;
        // The day before 1 January must already fall in the year before: one less than the count
        // of 1970-01-01 is 1969-12-31, year 1969.
        EXPECT_EQ(civil_year(days_from_civil(c.y, 1, 1) - 1), c.y - 1) << c.y;
    }
}

TEST(BaseErrorHelpers, MediansSpreadsFramesAndYears) {
    const double jan1 = 1704067200.0;  // 2024-01-01 00:00 UTC
    EXPECT_DOUBLE_EQ(decimal_year(jan1), 2024.0);
    EXPECT_DOUBLE_EQ(decimal_year(jan1 + 86399), 2024.0);
    // Only whole days count: a day and a half after 1 January gives 1 / 365.25, with the half day
    // dropped, and the divisor stays 365.25 even in a leap year.
    EXPECT_DOUBLE_EQ(decimal_year(jan1 + 86400 + 43200), 2024 + 1 / 365.25);

    EXPECT_EQ(median_upper({3, 1, 2, 4}), 3);
    EXPECT_EQ(median_upper({5}), 5);
    EXPECT_TRUE(std::isnan(median_upper({})));
    // The sum is divided by the number of values, not by one less: about the mean 2 the squares
    // are 1 + 0 + 1, hence 2 / 3 under the root.
    EXPECT_DOUBLE_EQ(rms_about_mean({1, 2, 3}), std::sqrt(2.0 / 3.0));
    EXPECT_EQ(rms_about_mean({7}), 0);
    EXPECT_TRUE(std::isnan(rms_about_mean({})));

    // At latitude and longitude 0 the ECEF x axis points up, y east and z north, so {1, 2, 3}
    // becomes east 2, north 3, up 1.
    const auto enu = ecef_to_enu({1, 2, 3}, 0, 0);
    EXPECT_DOUBLE_EQ(enu[0], 2);
    EXPECT_DOUBLE_EQ(enu[1], 3);
    EXPECT_DOUBLE_EQ(enu[2], 1);

    std::vector<SppSolution> sol(3);
    sol[0] = {0, 1, 9, 5, 5, 1};
    sol[1] = {0, 2, 8, 4, 5, 1};
    sol[2] = {0, 3, 7, 6, 5, 1};
    // The median is taken axis by axis, so the result need not be one of the solutions: 2 and 8
    // come from the second, 5 from the first.
    EXPECT_EQ(median_position(sol), (std::array<double, 3>{2, 8, 5}));

    // Screening: limits are strict, NaN drops, five satellites pass.
    struct Case {
        double e, n, u, rms;
        unsigned sats;
        bool keep;
    };
    const Case cases[] = {{11.9, 0, 0, 1, 5, true},  {12, 0, 0, 1, 5, false}, {0, -12, 0, 1, 5, false},
                          {0, 0, 19.9, 7.9, 5, true}, {0, 0, -20, 1, 5, false}, {0, 0, 0, 8, 5, false},
                          {0, 0, 0, 1, 4, false},     {kNaN, 0, 0, 1, 9, false}, {0, 0, 0, kNaN, 9, false}};
    std::vector<double> e, n, u;
    std::vector<SppSolution> s;
    for (const Case& c : cases) {
        e.push_back(c.e), n.push_back(c.n), u.push_back(c.u);
        SppSolution x;
        x.rms = c.rms;
        x.sats = c.sats;
        s.push_back(x);
    }
    // An epoch stays with |e| and |n| under 12, |u| under 20 and rms under 8. Since NaN < 12 is
    // false, a "keep if below" test drops NaN by itself, while "drop if 12 or more" would let it
    // through.
    const auto mask = epoch_keep_mask(e, n, u, s);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(mask[i], cases[i].keep) << i;

    EXPECT_EQ(gps_to_utc_times({100, 118}), (std::vector<double>{82, 100}));
}

// median_upper_of against median_upper of the kept values copied out, bit for bit: small cases
// for what is kept and the order of signed zeros, and large sets whose keys part at the top,
// in the middle or only in the last bits, with and without runs of one value at the median.
TEST(BaseErrorHelpers, MedianOfKeptValuesWithoutACopy) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> raw;
        double scale, offset;
        bool skip_zero;
        std::optional<double> expected;
    };
    // Zeros are judged after scale and offset, not on the raw value: raw -2 with offset 2 becomes
    // 0 and is skipped, which leaves 10 alone.
    const Case small[] = {
        {"odd count", {3, 1, 2}, 1, 0, false, 2},
        {"even count takes the upper", {3, 1, 2, 4}, 1, 0, false, 3},
        {"NaN and infinities are not kept", {kNaN, 5, inf, -inf, 1, kNaN}, 1, 0, false, 5},
        {"zeros kept", {0, 0, 7}, 1, 0, false, 0},
        {"zeros skipped", {0, 0, 7, 0, 9}, 1, 0, true, 9},
        {"negatives", {-3, -1, -2, -10, 4}, 1, 0, false, -2},
        {"calibrated counts", {450000000, 450000010, 449999990}, 1e-7, 0, true, 450000000 * 1e-7},
        {"offset makes a zero that is skipped", {-2, -2, 8}, 1, 2, true, 10},
        {"nothing kept", {kNaN, 0, 0}, 1, 0, true, std::nullopt},
        {"empty", {}, 1, 0, false, std::nullopt},
        {"minus zero sorts below zero", {0.0, -0.0}, 1, 0, false, 0.0},
        {"minus zero kept as it is", {-0.0, -0.0, 0.0}, 1, 0, false, -0.0},
    };
    for (const Case& c : small) {
        const auto got = median_upper_of(c.raw, c.scale, c.offset, c.skip_zero);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            // Compared as bits because 0.0 == -0.0 would hide a wrong sign. A plain raw * scale +
            // offset fails the last case even with offset 0, since -0.0 + 0.0 is 0.0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*c.expected)) << c.what;
        }
    }

    std::mt19937_64 rng(25);
    std::uniform_real_distribution<double> wide(-1e6, 1e6), near(46.8609, 46.8673);
    std::vector<std::pair<const char*, std::vector<double>>> large;
    std::vector<double> v;
    for (int i = 0; i < 300001; ++i) v.push_back(wide(rng));
    // Three of the 300001 values stop counting, so 299998 are kept and the upper of two middle
    // values is wanted.
    v[7] = kNaN, v[70] = inf, v[700] = -inf;
    large.emplace_back("both signs, wide", v);
    v.clear();
    // A smooth sine of about 80 periods (720000 * 6.98e-4 is some 503 radians), so neighbouring
    // samples are close and the values share their leading bits.
    for (int i = 0; i < 720000; ++i) v.push_back(46.8641 + 0.0032 * std::sin(i * 6.98e-4));
    large.emplace_back("a track's latitudes", v);
    v.clear();
    for (int i = 0; i < 200000; ++i) v.push_back(near(rng));
    // About 100000 random values lie on each side of 46.8641, so the copies take sorted places
    // near 100000 to 200000 and the median, at place 150000, falls inside the run.
    for (int i = 0; i < 100000; ++i) v.push_back(46.8641);  // a long stop
    large.emplace_back("a run of one value at the median", v);
    v.clear();
    // Adds 0 to 699 to the bit pattern of 1.0, so the values differ only in their last ten bits.
    // 7919 shares no factor with 700, so every step is reached, each about 71 times and out of
    // order.
    for (int i = 0; i < 50000; ++i) v.push_back(std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0) + (i * 7919u) % 700u));
    large.emplace_back("last bits only", v);
    v.assign(9000, 2.5);
    v.push_back(std::nextafter(2.5, 3.0));
    v.push_back(std::nextafter(2.5, 0.0));
    large.emplace_back("copies and their neighbours", v);
    for (auto& [what, values] : large) {
        for (bool skip_zero : {false, true}) {
            // Written into the set itself, after the pass that keeps zeros. One value fewer is
            // kept, so the count changes between even and odd and both kinds of middle are tried
            // on each set.
            if (skip_zero) values[values.size() / 3] = 0.0;
            std::vector<double> kept;
            for (double x : values)
                if (std::isfinite(x) && !(skip_zero && x == 0.0)) kept.push_back(x);
            const auto got = median_upper_of(values, 1, 0, skip_zero);
            ASSERT_TRUE(got) << what;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(median_upper(kept))) << what;
        }
    }
}

TEST(BaseErrorHelpers, SmoothingKeepsConstantsAndDropsSpikes) {
    std::vector<double> t, flat, spiky;
    for (int i = 0; i < 40; ++i) {
        t.push_back(30.0 * i);
        flat.push_back(0.37);
        spiky.push_back(i == 20 ? 9.0 : 1.0);
    }
    // A tolerance is needed here because averaging copies of 0.37 may round in the last bit.
    for (double v : smooth_time_window(t, flat, 120)) EXPECT_NEAR(v, 0.37, 1e-15);
    // With a 120 s window the median sees ±60 s, five samples at most: 1, 1, 9, 1, 1 gives 1. The
    // spike is gone before the mean, which would otherwise spread it.
    for (double v : smooth_time_window(t, spiky, 120)) EXPECT_DOUBLE_EQ(v, 1.0);
    // Median over ±30 s (the upper one of two at the ends), then a mean over ±15 s: each epoch alone.
    const auto ramp = smooth_time_window({0, 30, 60, 90}, {0, 3, 6, 9}, 60);
    // The medians are upper of {0, 3} = 3, {0, 3, 6} = 3, {3, 6, 9} = 6 and upper of {6, 9} = 9.
    EXPECT_EQ(ramp, (std::vector<double>{3, 3, 6, 9}));
}

// Common ground for the series tests: a session of 1200 s starting at kT0, smoothed over 120 s. p
// is open to change by the tests, and run() reads it as it stands at the call.
struct ErrorSeries {
    test::GnssScene scene{kT0};
    SessionParams p;
    ErrorSeries() {
        p.start_utc = kT0;
        p.t_first = 0;
        p.t_last = 1200;
        p.smoothing_s = 120;
    }
    BaseStation base(std::optional<std::array<double, 3>> official) const {
        BaseStation b;
        b.id = "BASE";
        b.has_archive = true;
        b.network = BaseNetwork::Euref;
        if (official) b.reference = StationReference{(*official)[0], (*official)[1], (*official)[2], 0, 0, 0, 2010.0};
        return b;
    }
    Result<DgnssResult> run(const BaseStation& b, const std::vector<ObsEpoch>& epochs,
                            std::optional<std::array<double, 3>> approx, const GnssServices& services = {}) const {
        // Nothing reads rx. It is only kept in scope so that the channel's receiving end lives as
        // long as the call.
        auto [tx, rx] = make_channel<SessionMessage>();
        return base_error_series(services, b, epochs, approx, scene.eph, p, {}, tx);
    }
};

TEST(BaseErrorSeries, OfficialCoordinatesAreKeptOnlyWhenConsistent) {
    test::LangGuard lang(Lang::En);
    ErrorSeries s;
    // The epochs reach 60 s past both ends of the session, half the smoothing window, so the
    // median has its full span at the first and last session times.
    const auto epochs = s.scene.epochs(kT0 + 18 - 60, kT0 + 18 + 1260);
    struct Case {
        double up;  // official position raised by this much
        bool absolute_asked;
        bool absolute;
        std::vector<std::string> warnings;
        double du;
    };
    // The error is the observed position less the official one, so coordinates raised by 14.9 m
    // give du = -14.9. In relative mode the offset falls away and du is about 0.
    const Case cases[] = {
        {14.9, true, true, {}, -14.9},
        {15.1, true, false, {"Official coordinates inconsistent with observations: relative correction."}, 0},
        {5.0, false, false, {}, 0},
    };
    for (const Case& c : cases) {
        s.p.absolute = c.absolute_asked;
        const auto r = s.run(s.base(test::moved_enu(s.scene.rx.ecef, {0, 0, c.up})), epochs, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->absolute, c.absolute) << c.up;
        EXPECT_EQ(r->warnings, c.warnings) << c.up;
        EXPECT_NEAR(r->du.front(), c.du, 0.01) << c.up;
        EXPECT_NEAR(r->mean_e, 0, 0.01);
    }
}

// p.absolute is set once and stays on for all the blocks below, which is why a run without usable
// official coordinates warns that it fell back to relative.
TEST(BaseErrorSeries, WarningsAndErrorsOfTheSecondHalf) {
    test::LangGuard lang(Lang::En);
    ErrorSeries s;
    const auto full = s.scene.epochs(kT0 + 18 - 60, kT0 + 18 + 1260);
    // No official position asked for with absolute: relative, with the warning.
    s.p.absolute = true;
    {
        const auto r = s.run(s.base(std::nullopt), full, s.scene.rx.ecef);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->absolute);
        EXPECT_EQ(r->warnings, (std::vector<std::string>{"No official coordinates: relative correction (drift only)."}));
    }
    // A CORS base whose coordinate file cannot be had: two warnings in order.
    {
        test::LoopbackServer server;
        auto waits = std::make_shared<test::RecordedWaits>();
        BaseStation b = s.base(std::nullopt);
        b.network = BaseNetwork::NoaaCors;
        // The base carries no reference, so its coordinates have to be looked up. No file is given
        // to the server in this block, and the failed lookup ends in a warning, not an error.
        b.id = "abcd";
        const auto r = s.run(b, full, s.scene.rx.ecef, test::loopback_services(server, waits));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->warnings, (std::vector<std::string>{"Official coordinates unavailable: coord file not found",
                                                         "No official coordinates: relative correction (drift only)."}));
    }
    // Half of the recording covered.
    {
        // The epochs cover the first 600 s of a 1200 s session, which is the 50 % in the warning.
        const auto half = s.scene.epochs(kT0 + 18, kT0 + 18 + 601);
        const auto r = s.run(s.base(s.scene.rx.ecef), half, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->warnings, (std::vector<std::string>{"The base only covers part of the session (50 % )."}));
        EXPECT_DOUBLE_EQ(r->times.front(), kT0);
    }
    // Exactly ten epochs pass; nine solutions do not.
    {
        // Ten epochs in 300 s fit a 30 s step with the end left out, which is also why the block
        // above ends at 601 to take in the epoch at 600 s.
        const auto ten = s.scene.epochs(kT0 + 18, kT0 + 18 + 300);
        ASSERT_EQ(ten.size(), 10u);
        const auto r = s.run(s.base(s.scene.rx.ecef), ten, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->epoch_count, 10u);
        const std::vector<ObsEpoch> nine(ten.begin(), ten.begin() + 9);
        const auto few = s.run(s.base(s.scene.rx.ecef), nine, std::nullopt);
        ASSERT_FALSE(few);
        EXPECT_EQ(few.error(), "Too few valid SPP solutions (9/9).");
    }
    {
        // With neither a reference nor an approximate position there is nothing to start from, and
        // the run fails instead of guessing.
        const auto r = s.run(s.base(std::nullopt), full, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No approximate base position available.");
    }
    // Official coordinates 13 m off but accepted (under 15 m): every east error fails the screening.
    {
        s.p.absolute = true;
        // 13 m lies between two limits: under the 15 m that would reject the coordinates, over the
        // 12 m that epoch_keep_mask allows for east.
        const auto r = s.run(s.base(test::moved_enu(s.scene.rx.ecef, {13, 0, 0})), full, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Base error too scattered (outliers).");
    }
}

}  // namespace
}  // namespace lum::gnss
