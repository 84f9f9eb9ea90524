/*
 * Checks single point positioning by building pseudoranges for a receiver at a known place,
 * solving them with spp_solve and measuring how far the answer lies from the truth. Scene supplies
 * satellites and ranges, epoch_of turns the ranges into an observation epoch, and distance
 * compares the solution with the true ECEF position. Other tests call the ephemeris choice and the
 * geodetic conversion directly. The last two use a recorded station file, comparing two starting
 * points and then the results of rnx2rtkp; they are skipped when the file, or for the latter the
 * program, is absent.
 */
#include "gnss/spp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/files.h"
#include "gnss/rinex_load.h"
#include "gnss/rinex_text.h"
#include "gnss/wgs84.h"
#include "support/gnss_synth.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::SynthRange;
using test::SynthReceiver;

constexpr double kT0 = 1703980800.0 + 3 * 86400.0 + 3600.0;  // a Wednesday of GPS week 2295, 01:00

// Closed-form inverse of ecef_to_geodetic, so expected positions do not depend on the function
// under test. n is the ellipsoid's radius of curvature in the prime vertical. At latitude 0,
// longitude 90 and height 100 the sine of the latitude is 0, n equals kWgs84A, and the point is
// about (0, kWgs84A + 100, 0).
std::array<double, 3> geodetic_to_ecef(double lat_deg, double lon_deg, double h) {
    const double lat = lat_deg * gnss::kDegToRad, lon = lon_deg * gnss::kDegToRad;
    const double n = gnss::kWgs84A / std::sqrt(1 - gnss::kWgs84E2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1 - gnss::kWgs84E2) + h) * std::sin(lat)};
}

double distance(const SppSolution& s, const std::array<double, 3>& p) {
    return std::sqrt((s.x - p[0]) * (s.x - p[0]) + (s.y - p[1]) * (s.y - p[1]) + (s.z - p[2]) * (s.z - p[2]));
}

// Keeps the satellites in the order of the ranges, which the tests below rely on when they alter
// one by its index.
ObsEpoch epoch_of(double t, const std::vector<SynthRange>& ranges, const SynthReceiver& rx) {
    ObsEpoch e;
    e.time = t;
    for (const SynthRange& r : ranges) e.sats.push_back(test::synth_obs(r.prn, r.p, rx.iono_l1_m));
    return e;
}

struct Scene {
    EphemerisTable eph = test::synth_constellation(kT0 - 3600.0, 4);
    SynthReceiver rx{geodetic_to_ecef(45.2, 5.7, 230.0)};
    // The mask is in radians: the default 0.2 is about 11.5 degrees, above the solver's 10 degree
    // cut, so satellites from a default call are not lost to elevation. Ranges follow the current
    // rx, so a test that moves the receiver must do so before calling this.
    std::vector<SynthRange> above(double t, double mask = 0.2) const { return test::synth_ranges(eph, rx, t, mask); }
};

TEST(Spp, NoiseFreeRangesGiveTheTruthFromNearAndFromTheEarthsCentre) {
    struct Case {
        const char* name;
        double lat, lon, h;
        std::array<double, 3> offset;  // start relative to the truth; none = the Earth's centre
        bool from_origin;
    };
    const Case cases[] = {
        {"near the truth", 45.2, 5.7, 230.0, {120.0, -80.0, 45.0}, false},
        {"from the Earth's centre", 45.2, 5.7, 230.0, {}, true},
        {"above 5000 m uses the troposphere of 5000 m", -33.0, 151.0, 6200.0, {10.0, 10.0, 10.0}, false},
        {"below the ellipsoid uses that of 0 m", 10.0, -70.0, -120.0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene sc;
        // Moves the receiver before any range is made; the ranges and the expected position then
        // agree.
        sc.rx.ecef = geodetic_to_ecef(c.lat, c.lon, c.h);
        std::vector<ObsEpoch> epochs;
        for (int i = 0; i < 20; ++i) epochs.push_back(epoch_of(kT0 + 30.0 * i, sc.above(kT0 + 30.0 * i), sc.rx));
        std::array<double, 3> start{0, 0, 0};
        if (!c.from_origin) {
            for (int k = 0; k < 3; ++k) start[k] = sc.rx.ecef[k] + c.offset[k];
        }
        const auto sols = spp_solve(epochs, sc.eph, start);
        // Epochs that cannot be solved are missing from the result, so the sizes must match before
        // index i can pair a solution with its epoch.
        ASSERT_EQ(sols.size(), epochs.size());
        for (std::size_t i = 0; i < sols.size(); ++i) {
            EXPECT_EQ(sols[i].time, epochs[i].time);
            EXPECT_LT(distance(sols[i], sc.rx.ecef), 1e-3) << "epoch " << i;
            EXPECT_LT(sols[i].rms, 1e-3);
            // No satellite may be dropped on the way, even when the start is the Earth's centre.
            EXPECT_EQ(sols[i].sats, epochs[i].sats.size());
        }
    }
}

TEST(Spp, MeasurementsThatCannotCountAreLeftOut) {
    Scene sc;
    const auto ranges = sc.above(kT0);
    // The cases below take up to six ranges from the front, and first does not check its argument
    // against the size.
    ASSERT_GE(ranges.size(), 7u);
    auto first = [&](std::size_t n) { return std::vector<SynthRange>(ranges.begin(), ranges.begin() + n); };
    struct Case {
        const char* name;
        ObsEpoch epoch;
        int expected_sats;  // 0: no solution
    };
    std::vector<Case> cases;
    // Position and clock are four unknowns, so four satellites would fit exactly and leave no
    // residual to judge by. The solver asks for five, as this pair of cases shows.
    cases.push_back({"4 dual-frequency satellites", epoch_of(kT0, first(4), sc.rx), 0});
    cases.push_back({"5 dual-frequency satellites", epoch_of(kT0, first(5), sc.rx), 5});
    {
        ObsEpoch e = epoch_of(kT0, first(6), sc.rx);
        // Six satellites less the one without L2 leave five, still enough; the next case starts
        // from five, is left with four and gives no solution.
        e.sats[5].code_l2.reset();
        cases.push_back({"an L1-only satellite is never used", e, 5});
        ObsEpoch four = epoch_of(kT0, first(5), sc.rx);
        four.sats[4].code_l2.reset();
        cases.push_back({"4 with L2 and 1 L1-only", four, 0});
    }
    // One range too short and one too long, in metres. Either way only the sixth satellite goes
    // and the other five still solve.
    for (double bad : {1.49e7, 5.01e7}) {
        ObsEpoch e = epoch_of(kT0, first(6), sc.rx);
        e.sats[5] = test::synth_obs(e.sats[5].prn, bad, 3.0);
        cases.push_back({"a combination out of range drops the satellite", e, 5});
    }
    {
        ObsEpoch e = epoch_of(kT0, first(6), sc.rx);
        e.sats[5].prn = 77;  // no ephemeris
        cases.push_back({"a satellite without ephemeris is left out", e, 5});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at the true position leaves the satellite count, not a poor start, as the
        // reason for a missing solution.
        const auto sols = spp_solve({c.epoch}, sc.eph, sc.rx.ecef);
        if (c.expected_sats == 0) {
            EXPECT_TRUE(sols.empty());
        } else {
            ASSERT_EQ(sols.size(), 1u);
            EXPECT_EQ(sols[0].sats, static_cast<unsigned>(c.expected_sats));
            EXPECT_LT(distance(sols[0], sc.rx.ecef), 1e-3);
        }
    }
}

TEST(Spp, LowSatellitesCountOnlyInTheFirstTwoIterations) {
    Scene sc;
    // Find an epoch with a satellite between 0 and 10 degrees.
    for (double t = kT0; t < kT0 + 7000; t += 60) {
        // A mask of -0.2 also lets through satellites below the horizon; the elevation limits
        // further down sort them out.
        const auto all = sc.above(t, -0.2);
        std::vector<SynthRange> high, low;
        for (const auto& r : all) (r.elevation >= 0.2 ? high : low).push_back(r);
        // 0.03 to 0.15 rad is about 1.7 to 8.6 degrees: above the horizon and clearly under the 10
        // degree cut (0.175 rad), so small elevation errors cannot change the outcome.
        auto it = std::find_if(low.begin(), low.end(), [](const SynthRange& r) { return r.elevation > 0.03 && r.elevation < 0.15; });
        if (it == low.end() || high.size() < 5) continue;
        std::vector<SynthRange> five(high.begin(), high.begin() + 5);
        five.push_back(*it);
        // Six satellites go in and five are reported: the low one takes part while the position is
        // still rough, then leaves.
        auto sols = spp_solve({epoch_of(t, five, sc.rx)}, sc.eph, {0, 0, 0});
        ASSERT_EQ(sols.size(), 1u);
        EXPECT_EQ(sols[0].sats, 5u);
        EXPECT_LT(distance(sols[0], sc.rx.ecef), 1e-3);
        std::vector<SynthRange> four(high.begin(), high.begin() + 4);
        four.push_back(*it);
        // Four high satellites and a low one pass the count of five at first. Once the low one is
        // dropped the epoch has too few and must be given up, not solved with four.
        EXPECT_TRUE(spp_solve({epoch_of(t, four, sc.rx)}, sc.eph, {0, 0, 0}).empty())
            << "the low satellite leaves at iteration 2 and 4 remain";
        return;
    }
    FAIL() << "no low satellite in the scene";
}

TEST(Spp, RmsAboveThirtyMetresRejectsTheEpoch) {
    Scene sc;
    const auto ranges = sc.above(kT0);
    auto with_error = [&](double scale) {
        ObsEpoch e = epoch_of(kT0, ranges, sc.rx);
        for (std::size_t i = 0; i < e.sats.size(); ++i) {
            // The errors must differ between satellites, since an equal error on all would vanish
            // into the receiver clock and leave no residual. With scale 1 the first six are -1, 0,
            // 1.37, -1, 0 and 1 m.
            const double err = scale * ((i % 3) - 1.0 + 0.37 * (i == 2));
            e.sats[i] = test::synth_obs(e.sats[i].prn, ranges[i].p + err, 2.0);
        }
        return e;
    };
    const auto unit = spp_solve({with_error(1.0)}, sc.eph, sc.rx.ecef);
    ASSERT_EQ(unit.size(), 1u);
    // The rms is a divisor below, so it has to be well clear of zero. If it were 0.5, the scale
    // for 29.99 m would be 59.98.
    ASSERT_GT(unit[0].rms, 0.1);
    // The fit is linear in the range errors at this size: scale the rms to either side of 30 m.
    const auto inside = spp_solve({with_error(29.99 / unit[0].rms)}, sc.eph, sc.rx.ecef);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_NEAR(inside[0].rms, 29.99, 0.005);
    EXPECT_TRUE(spp_solve({with_error(30.01 / unit[0].rms)}, sc.eph, sc.rx.ecef).empty());
}

TEST(Spp, EachEpochStartsFromTheLastSolution) {
    Scene sc;
    const ObsEpoch e1 = epoch_of(kT0, sc.above(kT0), sc.rx);
    const ObsEpoch e2 = epoch_of(kT0 + 30, sc.above(kT0 + 30), sc.rx);
    ObsEpoch bad = e1;
    // Four satellites are too few, so this epoch yields no solution.
    bad.sats.resize(4);
    // About 374 km from the truth: far enough for the final digits to differ from those reached
    // from a close start, which the last check needs.
    const std::array<double, 3> start{sc.rx.ecef[0] + 3e5, sc.rx.ecef[1] - 2e5, sc.rx.ecef[2] + 1e5};
    // Exact comparison on purpose. The same epoch solved from the same start repeats the same
    // arithmetic, so equal bits show which start was used.
    auto same = [](const SppSolution& a, const SppSolution& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.rms == b.rms;
    };
    const auto both = spp_solve({e1, e2}, sc.eph, start);
    ASSERT_EQ(both.size(), 2u);
    const auto second = spp_solve({e2}, sc.eph, {both[0].x, both[0].y, both[0].z});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(same(both[1], second[0]));
    // After a failed epoch the next one must begin at the caller's start, as if the failed one had
    // not been there.
    const auto after_failure = spp_solve({bad, e2}, sc.eph, start);
    const auto alone = spp_solve({e2}, sc.eph, start);
    ASSERT_EQ(after_failure.size(), 1u);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(same(after_failure[0], alone[0]));
    EXPECT_FALSE(same(after_failure[0], second[0])) << "the two starts must be told apart";
}

TEST(Spp, EphemerisWithin7500SecondsEarliestOnTies) {
    GpsEphemeris base = test::synth_constellation(kT0, 0).at(1).front();
    auto rec = [&](double toe, double af0) {
        GpsEphemeris e = base;
        e.toe = toe;
        e.toc = toe;
        e.af0 = af0;
        // Without drift the clock correction stays close to af0 however far toc is from t.
        e.af1 = 0;
        return e;
    };
    // 2.2e7 m is about 0.073 s of signal travel. The age of a record is counted from t itself:
    // counted from the time of transmission, the record at t + 7500 would be 7500.073 s away and
    // be refused.
    const double p = 2.2e7;
    const double t = kT0 + 1000.0;
    struct Case {
        const char* name;
        std::vector<GpsEphemeris> records;
        bool usable;
        double af0;
    };
    const Case cases[] = {
        {"7501 s away is left out", {rec(t - 7501, 1e-4)}, false, 0},
        {"exactly 7500 s is used", {rec(t + 7500, 1e-4)}, true, 1e-4},
        {"equal distances take the earlier in the list", {rec(t - 600, 2e-4), rec(t + 600, 3e-4)}, true, 2e-4},
        {"the nearest wins", {rec(t - 3600, 2e-4), rec(t + 100, 3e-4), rec(t + 7200, 4e-4)}, true, 3e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SatState st;
        ASSERT_EQ(gps_satellite_state(c.records, t, p, st), c.usable);
        // The clock term is dominated by af0: it tells which record was taken.
        if (c.usable) {
            // The af0 values in the list are 1e-4 s apart, a hundred times this tolerance, so a
            // wrong record cannot pass.
            EXPECT_NEAR(st.dtsv, c.af0, 1e-6);
        }
    }
}

TEST(Spp, EcefToGeodetic) {
    struct Case {
        std::array<double, 3> xyz;
        double lat_deg, lon_deg, h;
    };
    const Case cases[] = {
        {{6378137.0, 0, 0}, 0, 0, 0},
        {{0, 6378137.0 + 100.0, 0}, 0, 90, 100},
        {geodetic_to_ecef(45.0, -120.0, 1500.0), 45.0, -120.0, 1500.0},
        {geodetic_to_ecef(-60.5, 10.0, -30.0), -60.5, 10.0, -30.0},
    };
    for (const Case& c : cases) {
        const Geodetic g = ecef_to_geodetic(c.xyz[0], c.xyz[1], c.xyz[2]);
        // The function returns radians. 1e-9 degrees is about 0.1 mm on the ground, in line with
        // the height tolerance.
        EXPECT_NEAR(g.lat * gnss::kRadToDeg, c.lat_deg, 1e-9);
        EXPECT_NEAR(g.lon * gnss::kRadToDeg, c.lon_deg, 1e-9);
        EXPECT_NEAR(g.h, c.h, 1e-4);
    }
    // On the equator at the ellipsoid's surface the height must be exactly zero, not merely within
    // the tolerance above.
    EXPECT_EQ(ecef_to_geodetic(6378137.0, 0, 0).h, 0.0);
}

// The real station file, read through the same path as the tool.
struct RealRun {
    ObsFile obs;
    EphemerisTable nav;
};

// Gives nullopt if either file cannot be read, unpacked or parsed. Callers assert on it, so a
// damaged file fails the test instead of skipping it.
std::optional<RealRun> load_real() {
    auto o = read_file_bytes(test::realdata_path("gnss/07590920.05o"));
    auto n = read_file_bytes(test::realdata_path("gnss/07590920_nav_v3.rnx"));
    if (!o || !n) return std::nullopt;
    auto ot = rinex_text_from_bytes(*o);
    auto nt = rinex_text_from_bytes(*n);
    if (!ot || !nt) return std::nullopt;
    // An infinite window on both sides keeps the observations of all times.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    auto obs = read_rinex_obs(*ot, -kInf, kInf);
    auto nav = read_rinex_nav(*nt);
    if (!obs || !nav) return std::nullopt;
    return RealRun{std::move(*obs), std::move(*nav)};
}

TEST(Spp, RealStationSolvesEveryEpochFromItsHeaderAndFromTheEarthsCentre) {
    if (!std::filesystem::exists(test::realdata_path("gnss/07590920.05o"))) GTEST_SKIP() << "no real data";
    auto run = load_real();
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->obs.approx_position);
    const auto from_header = spp_solve(run->obs.epochs, run->nav, *run->obs.approx_position);
    const auto from_centre = spp_solve(run->obs.epochs, run->nav, {0, 0, 0});
    // Both runs must solve the same 120 epochs, otherwise the comparison by index below would pair
    // different times.
    ASSERT_EQ(from_header.size(), 120u);
    ASSERT_EQ(from_centre.size(), 120u);
    for (std::size_t i = 0; i < 120; ++i) {
        EXPECT_EQ(from_header[i].time, from_centre[i].time);
        EXPECT_NEAR(from_header[i].x, from_centre[i].x, 1e-4);
        EXPECT_NEAR(from_header[i].y, from_centre[i].y, 1e-4);
        EXPECT_NEAR(from_header[i].z, from_centre[i].z, 1e-4);
        EXPECT_LT(distance(from_header[i], *run->obs.approx_position), 10.0);
    }
}

TEST(Spp, RealStationAgreesWithRtklib) {
    const auto obs_path = test::realdata_path("gnss/07590920.05o");
    if (!std::filesystem::exists(obs_path)) GTEST_SKIP() << "no real data";
    if (std::system("command -v rnx2rtkp >/dev/null 2>&1") != 0) GTEST_SKIP() << "no rnx2rtkp";
    test::TempDir dir;
    // Sets the reference program to a comparable model: single point, GPS only, dual-frequency
    // ionosphere removal, Saastamoinen troposphere and a 10 degree mask. The xyz output gives ECEF
    // metres, as the parser below expects.
    const auto conf = dir.write("spp.conf",
                                "pos1-posmode=single\npos1-frequency=l1+2\npos1-elmask=10\npos1-ionoopt=dual-freq\n"
                                "pos1-tropopt=saas\npos1-navsys=1\nout-solformat=xyz\n");
    const auto pos = dir.file("out.pos");
    const std::string cmd = "rnx2rtkp -k '" + conf.string() + "' -o '" + pos.string() + "' '" + obs_path.string() +
                            "' '" + test::realdata_path("gnss/07590920_nav_v3.rnx").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(pos);
    std::vector<std::array<double, 4>> ref;  // seconds of day, x, y, z
    for (std::string line; std::getline(in, line);) {
        // Lines starting with % are the program's header.
        if (line.empty() || line[0] == '%') continue;
        std::istringstream ls(line);
        std::string date, time;
        std::array<double, 4> r{};
        ls >> date >> time >> r[1] >> r[2] >> r[3];
        // Fixed columns of hh:mm:ss.sss, so 01:02:30.000 becomes 3600 + 120 + 30 = 3750 seconds.
        // The date is read only to step over it.
        r[0] = std::stod(time.substr(0, 2)) * 3600 + std::stod(time.substr(3, 2)) * 60 + std::stod(time.substr(6));
        ref.push_back(r);
    }
    auto run = load_real();
    ASSERT_TRUE(run);
    const auto ours = spp_solve(run->obs.epochs, run->nav, *run->obs.approx_position);
    std::vector<double> horizontal, vertical;
    for (const SppSolution& s : ours) {
        const double sod = std::fmod(s.time, 86400.0);
        // Matches by time of day within 0.01 s, because either side may lack epochs the other has.
        // Unmatched ones are passed over.
        auto it = std::find_if(ref.begin(), ref.end(), [&](const auto& r) { return std::fabs(r[0] - sod) < 0.01; });
        if (it == ref.end()) continue;
        const Geodetic g = ecef_to_geodetic((*it)[1], (*it)[2], (*it)[3]);
        const double d[3] = {s.x - (*it)[1], s.y - (*it)[2], s.z - (*it)[3]};
        // Rotates the ECEF difference into east, north and up at the reference position. At
        // latitude and longitude 0 this gives east = d[1], north = d[2] and up = d[0].
        const double e = -std::sin(g.lon) * d[0] + std::cos(g.lon) * d[1];
        const double n = -std::sin(g.lat) * std::cos(g.lon) * d[0] - std::sin(g.lat) * std::sin(g.lon) * d[1] +
                         std::cos(g.lat) * d[2];
        const double u = std::cos(g.lat) * std::cos(g.lon) * d[0] + std::cos(g.lat) * std::sin(g.lon) * d[1] +
                         std::sin(g.lat) * d[2];
        horizontal.push_back(std::hypot(e, n));
        vertical.push_back(std::fabs(u));
    }
    // Without this a failed match in time would leave few or no differences; median also needs a
    // list that is not empty.
    ASSERT_GE(horizontal.size(), 100u);
    // Takes a copy because nth_element reorders its input. For an even count it gives the upper of
    // the two middle values: of 120, the 61st smallest. A few poor epochs therefore do not decide
    // the result.
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    EXPECT_LE(median(horizontal), 1.0);
    EXPECT_LE(median(vertical), 1.5);
}

}  // namespace
}  // namespace lum
