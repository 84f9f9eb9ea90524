/*
 * Checks how a base station's error series is taken off a recorded track. interp_error_at reads
 * the series at one time, interp_base_error does so for a whole axis with the sign turned, and
 * apply_base_error uses the same values to build the gps_rtk_* channels from latitude, longitude
 * and an optional altitude. Sample times count from the start of the recording, so the start time
 * is added before they are compared with the base times. Metres become degrees through factors
 * taken once, at the median latitude and altitude. The helpers build small channels and error
 * series whose results can be worked out by hand.
 */
#include "gnss/corrected_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lum::gnss {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Without a time argument the channel has no axis of its own and is read on the dataset's shared
// one.
Channel chan(std::string name, std::vector<double> values, std::optional<std::vector<double>> time = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.time = std::move(time);
    return c;
}

// Two equal points are enough for a constant error at any time, because the series is held before
// its first and after its last point. Tests may therefore start at 0, long before t0.
DgnssResult constant(double de, double dn, double du, double t0 = 1000, double t1 = 2000) {
    DgnssResult r;
    r.times = {t0, t1};
    r.de = {de, de};
    r.dn = {dn, dn};
    r.du = {du, du};
    return r;
}

// Returns a reference into the list, so the list must outlive it. A missing name throws, which
// fails the test at once instead of handing back a wrong channel.
const CorrectedChannel& named(const std::vector<CorrectedChannel>& list, const std::string& name) {
    for (const auto& c : list)
        if (c.name == name) return c;
    throw std::runtime_error("no channel " + name);
}

TEST(InterpErrorAt, HoldsAtTheEndsAndInterpolatesBetween) {
    const std::vector<double> times = {10, 20, 20, 30};
    const std::vector<double> series = {1, 3, 5, 7};
    struct Case {
        double t, v;
    };
    // At the repeated time 20 the first value, 3, wins, while just after it the second one counts:
    // 25 lies halfway between 5 and 7 and gives 6.
    for (const Case& c : {Case{0, 1}, Case{10, 1}, Case{15, 2}, Case{20, 3}, Case{25, 6}, Case{30, 7}, Case{99, 7}})
        EXPECT_DOUBLE_EQ(interp_error_at(times, series, c.t), c.v) << c.t;
    EXPECT_DOUBLE_EQ(interp_error_at({5, 5}, {2, 4}, 5), 2);

    // A whole axis gives, bit for bit, what one search per sample gives: forward, on base
    // epochs and on a repeated one, backwards, outside the span and through NaN.
    DgnssResult r;
    r.times = times;
    r.de = series;
    // The axis jumps back from 21 to 3 and from 31 to 26, so an implementation that only walks
    // forward from the last position found would go wrong here.
    const std::vector<double> axis = {-5, 0, 4, 10, 10, 11, 19.5, 20, 21, 3, 12, kNaN, 29, 30, 31, 26, 15};
    const std::vector<double> got = interp_base_error(axis, r, r.de, 0.0);
    ASSERT_EQ(got.size(), axis.size());
    for (std::size_t i = 0; i < axis.size(); ++i) {
        // NaN never equals itself, so it needs its own check, and the search is not asked about a
        // NaN time.
        if (std::isnan(axis[i]))
            EXPECT_TRUE(std::isnan(got[i]));
        else
            EXPECT_EQ(got[i], -interp_error_at(times, series, axis[i])) << axis[i];
    }
}

TEST(ApplyBaseError, ShiftsTheTrackByTheBaseError) {
    Dataset ds;
    ds.time = {0, 1, 2, 3};
    ds.channels = {chan("gps_lat", {0, 0, kNaN, 0}), chan("gps_lng", {10, 11, 12, 13})};
    // Median latitude 0 needs a non-zero sample: the zeros do not count, one tiny value does.
    ds.channels[0].values[3] = 1e-12;
    const auto r = apply_base_error(ds, constant(0, 1, 0), 1000, "gps_lat", "gps_lng", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);
    // Latitude, longitude, then the two error channels; without an altitude channel there is no
    // gps_rtk_alt and the count is four.
    const char* order[] = {"gps_rtk_lat", "gps_rtk_lng", "gps_rtk_de", "gps_rtk_dn"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*r)[i].name, order[i]);
    const auto& lat = named(*r, "gps_rtk_lat");
    // At the equator a metre north is 57.29578 / 6335439.3 = 9.0437e-6 degrees. The base error is
    // subtracted, so an error of +1 m moves the track south.
    EXPECT_NEAR(lat.values[0], -57.29577951308232 / 6335439.3272928195, 1e-15);
    EXPECT_TRUE(std::isnan(lat.values[2]));
    EXPECT_EQ(lat.unit, "deg");
    EXPECT_FALSE(lat.time);
    for (double v : named(*r, "gps_rtk_dn").values) EXPECT_EQ(v, -1);
    EXPECT_EQ(named(*r, "gps_rtk_dn").unit, "m");

    // At 45° a metre east is about 1.26828e-5 degrees of longitude.
    ds.channels[0].values = {45, 45, 45, 45};
    const auto east = apply_base_error(ds, constant(1, 0, 0), 1000, "gps_lat", "gps_lng", std::nullopt);
    ASSERT_TRUE(east);
    // The east radius at 45° is about 6388838 m, times cos 45° about 4517591 m, and 57.29578 /
    // 4517591 gives the 1.26828e-5. The sample starts at 11.
    EXPECT_NEAR(named(*east, "gps_rtk_lng").values[1], 11 - 1.26828e-5, 1e-9);
}

TEST(ApplyBaseError, TimeAxesAltitudeAndCalibration) {
    Dataset ds;
    ds.time = {0, 10, 20};
    // An own latitude axis shorter than the values and with a NaN; altitude with zeros.
    ds.channels = {chan("lat", {45, 45, 45, 45}, std::vector<double>{0, kNaN, 2000}), chan("lon", {5, 5, 5}),
                   chan("alt", {0, 0, 100}), chan("GPS_Lat", {1, 1, 1})};
    DgnssResult r;
    r.times = {1000, 2000};
    r.de = {0, 0};
    r.dn = {2, 4};
    r.du = {10, 20};
    const auto out = apply_base_error(ds, r, 1000, "lat", "lon", std::string("alt"));
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 5u);
    const auto& lat = named(*out, "gps_rtk_lat");
    // A position channel is as long as its input values. Sample 1 has a NaN time and sample 3 has
    // no time at all, so both come out as NaN while the places of the others stay put.
    ASSERT_EQ(lat.values.size(), 4u);
    EXPECT_TRUE(std::isnan(lat.values[1]));
    EXPECT_TRUE(std::isnan(lat.values[3]));
    ASSERT_TRUE(lat.time);
    EXPECT_EQ(lat.time->size(), 3u);
    EXPECT_FALSE(named(*out, "gps_rtk_lng").time);
    const auto& dn = named(*out, "gps_rtk_dn");
    // The error channels are as long as the latitude's time axis, three here, not as its four
    // values.
    ASSERT_EQ(dn.values.size(), 3u);
    EXPECT_EQ(dn.values[0], -2);  // held before the first base time
    EXPECT_TRUE(std::isnan(dn.values[1]));
    EXPECT_EQ(dn.values[2], -4);  // held after the last
    const auto& alt = named(*out, "gps_rtk_alt");
    EXPECT_DOUBLE_EQ(alt.values[0], -10);
    // Altitude runs on the shared axis: 10 s into the 1000 s between the base times, du is 10 + 10
    // * 0.01 = 10.1, and at 20 s it is 10.2. A sample of 0 is corrected like any other.
    EXPECT_DOUBLE_EQ(alt.values[1], -10.1);
    EXPECT_DOUBLE_EQ(alt.values[2], 100 - 10.2);

    // Zeros count towards the altitude median (0 here), not towards the latitude's.
    ds.channels[2].values = {0, 0, 5000};
    const auto low = apply_base_error(ds, constant(0, 1, 0), 1000, "lat", "lon", std::string("alt"));
    ds.channels[2].values = {5000, 5000, 0};
    const auto high = apply_base_error(ds, constant(0, 1, 0), 1000, "lat", "lon", std::string("alt"));
    ASSERT_TRUE(low && high);
    EXPECT_GT(named(*low, "gps_rtk_lat").values[0], 0);
    // {0, 0, 5000} has median 0 and {5000, 5000, 0} has 5000; were zeros skipped, both would give
    // 5000 and the same result. Higher up the radius is larger and a metre is fewer degrees, so
    // the low track is moved further south.
    EXPECT_LT(named(*low, "gps_rtk_lat").values[0], named(*high, "gps_rtk_lat").values[0]);

    // A calibrated channel (1e-7 degree counts) is corrected in degrees.
    Dataset counts;
    counts.time = {0, 1};
    counts.channels = {chan("gps_lat", {450000000, 450000000}), chan("gps_lng", {50000000, 50000000})};
    // The median and the shift both work on 450000000 * 1e-7 = 45 degrees. Taking the shift off
    // the raw counts would change them by about 1e-5 of a count.
    counts.channels[0].cal = ChannelCal{1e-7, 0, "deg"};
    counts.channels[1].cal = ChannelCal{1e-7, 0, "deg"};
    const auto cal = apply_base_error(counts, constant(1, 0, 0), 1000, "gps_lat", "gps_lng", std::nullopt);
    ASSERT_TRUE(cal) << cal.error();
    EXPECT_NEAR(named(*cal, "gps_rtk_lat").values[0], 45, 1e-9);
    EXPECT_NEAR(named(*cal, "gps_rtk_lng").values[0], 5 - 1.26828e-5, 1e-9);
}

// The channels that share the latitude's samples are computed together: each must still be,
// bit for bit, its definition sample by sample, whatever the lengths of the values and axes,
// and whether the latitude median is handed in or computed.
TEST(ApplyBaseError, ChannelsOnTheLatitudeAxisFollowTheirDefinitionSampleBySample) {
    DgnssResult r;
    // Less the start time of 1000 the base times are 0, 10, 10, 30 and 60. The shared axis below
    // hits the repeated time twice, steps back from 21 to 15, holds a NaN and runs past both ends.
    r.times = {1000, 1010, 1010, 1030, 1060};
    r.de = {0.5, -0.25, 0.75, 1.5, -2};
    r.dn = {-1, 2, 0.5, 0.125, 3};
    r.du = {4, -4, 8, 2, 1};
    const std::vector<double> shared = {-20, 0, 5, 10, 10, 21, kNaN, 15, 40, 75, 90};
    const std::vector<double> own = {0, 12, 3, kNaN, 30, 61};  // shorter than the values below
    // Without the NaN and the 0, nine latitudes remain and the fifth in order is 45.15, the value
    // handed in further down.
    const std::vector<double> lat = {45.1, 45.2, kNaN, 45.15, 45.16, 45.11, 45.3, 45.0, 0, 45.05, 45.2};
    const std::vector<double> lon = {5.1, 5.2, 5.3, kNaN, 5.5, 5.6, 5.7, 5.8, 5.9, 6.0, 6.1};
    // Ten altitudes count, the zero among them: 0, 100, 120, 130, 140, 150 and on, so the upper
    // median is 150.
    const std::vector<double> alt = {100, kNaN, 0, 120, 130, 140, 150, 160, 170, 180, 190};
    struct Case {
        const char* what;
        std::optional<std::vector<double>> lat_t, lon_t, alt_t;
        std::size_t lon_n;  // longitude samples kept
    };
    // The cases decide which channels can share the latitude's samples: the same shared axis,
    // equal copies of an own axis, fewer longitude values than times, and a longitude whose axis
    // differs from the latitude's.
    const Case cases[] = {
        {"all on the shared axis", std::nullopt, std::nullopt, std::nullopt, lon.size()},
        {"own equal axes, shorter than the values", own, own, own, lon.size()},
        {"longitude shorter than its axis", own, own, std::nullopt, 4},
        {"longitude on another axis", own, shared, own, lon.size()},
    };
    for (const Case& c : cases) {
        Dataset ds;
        ds.time = shared;
        ds.channels = {chan("lat", lat, c.lat_t), chan("lon", {lon.begin(), lon.begin() + std::ptrdiff_t(c.lon_n)}, c.lon_t),
                       chan("alt", alt, c.alt_t)};
        const auto out = apply_base_error(ds, r, 1000, "lat", "lon", std::string("alt"));
        ASSERT_TRUE(out) << c.what;
        const auto given = apply_base_error(ds, r, 1000, "lat", "lon", std::string("alt"), 45.15);
        ASSERT_TRUE(given) << c.what;

        // The factors at the median latitude and altitude, as the conversion defines them.
        const double phi = 45.15 * 0.017453292519943295, hm = 150;
        // The same factors serve every case, so samples beyond a short axis still count towards
        // the medians: the first six altitudes alone would give 120, not 150.
        const double w = 1 - 0.0066943799901413165 * std::sin(phi) * std::sin(phi);
        const double f_lat = 1 / (6335439.3272928195 / (w * std::sqrt(w)) + hm);
        const double f_lon = 1 / ((6378137.0 / std::sqrt(w) + hm) * std::cos(phi));
        const auto expect = [&](const char* name, const std::vector<double>& values, const std::vector<double>& axis,
                                const std::vector<double>& series, std::optional<double> f, bool negated) {
            // The error channels are passed with empty values and take their length from the axis;
            // the corrected ones take it from the values.
            const std::size_t n = negated ? axis.size() : values.size();
            for (const auto* list : {&*out, &*given}) {
                const auto& got = named(*list, name).values;
                ASSERT_EQ(got.size(), n) << c.what << " " << name;
                for (std::size_t i = 0; i < n; ++i) {
                    // Samples past the end of a short axis have no time and are expected as NaN.
                    const double t = i < axis.size() ? axis[i] : kNaN;
                    double e = kNaN;
                    // negated has to be asked first: the error channels come with an empty values
                    // vector, and values[i] must not be read for them.
                    if (std::isfinite(t) && (negated || std::isfinite(values[i]))) {
                        const double x = interp_error_at(r.times, series, t + 1000);
                        // The result is compared exactly, so the order of the products matters:
                        // error times factor, then times degrees per radian. Another order in the
                        // code under test may differ in the last bit and fail here.
                        e = negated ? -x : f ? values[i] - x * *f * 57.29577951308232 : values[i] - x;
                    }
                    if (std::isnan(e))
                        EXPECT_TRUE(std::isnan(got[i])) << c.what << " " << name << " " << i;
                    else
                        EXPECT_EQ(got[i], e) << c.what << " " << name << " " << i;
                }
            }
        };
        const auto& lat_axis = c.lat_t ? *c.lat_t : shared;
        expect("gps_rtk_lat", lat, lat_axis, r.dn, f_lat, false);
        expect("gps_rtk_lng", ds.channels[1].values, c.lon_t ? *c.lon_t : shared, r.de, f_lon, false);
        expect("gps_rtk_alt", alt, c.alt_t ? *c.alt_t : shared, r.du, std::nullopt, false);
        // Both error channels follow the latitude's axis, even in the case where the longitude has
        // another one.
        expect("gps_rtk_de", {}, lat_axis, r.de, std::nullopt, true);
        expect("gps_rtk_dn", {}, lat_axis, r.dn, std::nullopt, true);
    }
}

TEST(ApplyBaseError, MissingOrEmptyChannels) {
    Dataset ds;
    ds.time = {0, 1};
    ds.channels = {chan("GPS_Lat", {1, 2}), chan("lat0", {0, kNaN}), chan("lon", {1, 2})};
    struct Case {
        std::string lat, lon;
        std::optional<std::string> alt;
        std::string error;  // empty: success
        std::size_t count;
    };
    // Names must match in case, since gps_lat does not find GPS_Lat. A latitude of only zeros and
    // NaN counts as empty, while an unknown altitude just leaves out its channel. The texts are
    // French and no language is set here, so the test relies on the one in force.
    const Case cases[] = {
        {"gps_lat", "lon", std::nullopt, "Canal gps_lat introuvable.", 0},
        {"GPS_Lat", "gps_lng", std::nullopt, "Canal gps_lng introuvable.", 0},
        {"lat0", "lon", std::nullopt, "Canal latitude vide.", 0},
        {"GPS_Lat", "lon", std::string("nothing"), "", 4},
    };
    for (const Case& c : cases) {
        const auto r = apply_base_error(ds, constant(1, 1, 1), 0, c.lat, c.lon, c.alt);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->size(), c.count);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ApplyBaseError, ASecondResultReplacesTheFirstChannels) {
    Dataset ds;
    ds.time = {0, 1};
    ds.channels = {chan("gps_lat", {45, 45}), chan("gps_lng", {5, 5})};
    // The second pass reads gps_lat and gps_lng again, which the first pass left alone, so the
    // corrections do not add up.
    for (double dn : {1.0, 2.0}) {
        const auto r = apply_base_error(ds, constant(0, dn, 0), 0, "gps_lat", "gps_lng", std::nullopt);
        ASSERT_TRUE(r);
        for (const auto& c : *r) upsert_channel(ds, c.name, c.values, c.time ? *c.time : ds.time, c.unit);
    }
    // Two inputs and four results make 6; appending on the second pass would make 10. The places
    // are kept too, so index 2 is still gps_rtk_lat and the last channel holds the second pass's
    // -2.
    EXPECT_EQ(ds.channels.size(), 6u);
    EXPECT_EQ(ds.channels.back().name, "gps_rtk_dn");
    EXPECT_EQ(ds.channels.back().values.front(), -2);
    EXPECT_EQ(ds.channels[2].cal->unit, "deg");
}

}  // namespace
}  // namespace lum::gnss
