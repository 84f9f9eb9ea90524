#include "analysis/align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "base/run_pieces.h"
#include "base/text.h"
#include "importers/read_data_file.h"
#include "support/temp_dir.h"
#include "support/thread_watch.h"

namespace lum {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(InterpLinear, CasesOfTheSearch) {
    struct Case {
        std::vector<double> axis, values;
        double t, want;  // NaN: expect NaN
    };
    const std::vector<Case> cases = {
        {{}, {}, 0.0, kNaN},
        {{0, 1, 2}, {10, 20, 30}, -0.1, kNaN},
        {{0, 1, 2}, {10, 20, 30}, 2.1, kNaN},
        {{0, 1, 2}, {10, 20, 30}, 2.0, 30},
        {{0, 1, 2}, {10, 20, 30}, 0.0, 10},
        {{0, 1, 2}, {10, 20, 30}, 1.25, 22.5},
        {{5}, {7}, 5.0, 7},
        {{0, 2}, {0, 4}, 0.5, 1},
        {{0, 1, 1, 2}, {0, 5, 9, 10}, 1.0, 9},       // lands on the later of two equal times
        {{0, 1, 2, 3}, {0, 10, 20}, 2.5, kNaN},      // only as many points as values: past the last
        {{0, 1, 2, 3}, {0, 10, 20}, 1.5, 15},
        {{0, 1, 2}, {0, kNaN, 2}, 0.5, kNaN},
        {{0, 1, 2}, {0, 1, 2}, kNaN, kNaN},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const double got = interp_linear(c.axis, c.values, c.t);
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << i;
        else EXPECT_DOUBLE_EQ(got, c.want) << i;
    }
}

TEST(AlignmentProbes, TimesEndExactlyAndFlatChannelsKeepTheFloor) {
    const double d = 0.7;
    const std::vector<double> p = alignment_probe_times(d);
    ASSERT_EQ(p.size(), 300u);
    EXPECT_EQ(p.front(), 0.0);
    EXPECT_EQ(p.back(), d);

    const std::vector<double> t = {0, 1, 2, 3}, flat = {5, 5, 5, 5}, ramp = {0, 1, 2, 3};
    const std::vector<AlignPair> pairs = {{t, flat, t, flat}, {t, ramp, t, ramp}};
    const std::vector<PairProbes> pr = alignment_probes(pairs, alignment_probe_times(3.0), 0.0);
    EXPECT_EQ(pr[0].variance, 1e-12);
    EXPECT_NEAR(pr[1].variance, 0.75, 0.01);  // a uniform ramp over [0, 3]
    // A mismatch of 0.1 on the flat channel weighs 0.01 / 1e-12.
    const std::vector<double> other = {5.1, 5.1, 5.1, 5.1};
    const std::vector<AlignPair> off = {{t, flat, t, other}};
    const std::vector<double> times = alignment_probe_times(3.0);
    EXPECT_NEAR(alignment_cost(off, alignment_probes(off, times, 0.0), times, 0.0, 0.0) / 1e10, 1.0, 1e-6);
}

// Bumps at irregular places so that only one offset fits.
double bumps(double t) {
    return std::exp(-std::pow(t - 11.0, 2)) + 0.6 * std::exp(-std::pow((t - 27.0) / 2.0, 2)) +
           0.3 * std::sin(t * 0.37);
}

struct Series {
    std::vector<double> t, v;
};

Series sampled(double t0, double t1, double hz, double delay, double scale = 1.0) {
    Series s;
    for (double t = t0; t <= t1 + 1e-9; t += 1.0 / hz) {
        s.t.push_back(t);
        s.v.push_back(scale * bumps(t - delay));
    }
    return s;
}

TEST(AlignOffset, FindsALaterSelectionAndGivesUpWhenNothingCounts) {
    const Series ref = sampled(0, 60, 50, 0.0), late = sampled(0, 60, 50, 2.3);
    const std::vector<AlignPair> pairs = {{ref.t, ref.v, late.t, late.v}};
    const double w = 30.0;
    EXPECT_NEAR(align_offset(pairs, 0.0, 60.0, 0.0, w), -2.3, 2 * w / 400 / 20 + 1e-9);

    EXPECT_EQ(align_offset({}, 0.0, 60.0, 0.0, w), 0.0);
    EXPECT_EQ(align_offset(pairs, 0.0, 0.0, 0.0, w), 0.0);
    EXPECT_EQ(align_offset(pairs, 0.0, 60.0, 0.0, 0.0), 0.0);
    EXPECT_EQ(align_offset(pairs, 0.0, 60.0, 0.0, kNaN), 0.0);

    // The other series covers at most 10 s of the 60 s of probes at any trial offset.
    const Series shorter = sampled(0, 10, 50, 0.0);
    const std::vector<AlignPair> thin = {{ref.t, ref.v, shorter.t, shorter.v}};
    EXPECT_EQ(align_offset(thin, 0.0, 60.0, 0.0, 5.0), 0.0);
}

// A long search runs on the shared workers, started once for the program, and on the caller,
// not on threads started for it: a process allowed two processors runs two.
TEST(AlignOffset, ALongSearchStartsNoThreadsOfItsOwn) {
    const Series ref = sampled(0, 600, 200, 0.0), late = sampled(0, 600, 200, 2.3);
    const std::vector<AlignPair> pairs(8, AlignPair{ref.t, ref.v, late.t, late.v});
    run_pieces(16, [](std::size_t) {});  // the shared workers are up
    const std::size_t before = test::process_threads();
    double offset = 0.0;
    const std::size_t most = test::most_threads_while([&] { offset = align_offset(pairs, 0.0, 600.0, 0.0, 30.0); });
    EXPECT_LE(most, before);
    EXPECT_NEAR(offset, -2.3, 2 * 30.0 / 400 / 20 + 1e-9);
}

// The search written out with the public cost, as the definition gives it.
double reference_offset(std::span<const AlignPair> pairs, double base, double d, double s, double w) {
    if (pairs.empty() || !(d > 0) || !(w > 0)) return 0.0;
    const std::vector<double> p = alignment_probe_times(d);
    const std::vector<PairProbes> pr = alignment_probes(pairs, p, base);
    double best = 0.0, cost = std::numeric_limits<double>::infinity();
    auto consider = [&](double x) {
        const double c = alignment_cost(pairs, pr, p, s, x);
        if (c < cost) cost = c, best = x;
    };
    for (int h = 0; h <= 400; ++h) consider(h * (2 * w) / 400 - w);
    const double step = 2 * w / 400, lo = best - step, span = (best + step) - lo;
    for (int c = 0; c <= 40; ++c) consider(c * span / 40 + lo);
    return std::isfinite(cost) ? best : 0.0;
}

TEST(AlignOffset, EqualsTheDefinitionOnUnorderedAndRepeatedAxes) {
    // Axes out of order, with repeated and missing times: the search must follow the definition's
    // bisection exactly, not a search that assumes sorted times.
    std::vector<double> t, v, t2, v2;
    unsigned x = 12345;
    auto next = [&x] { x = x * 1103515245u + 12345u; return double((x >> 8) % 1000) / 10.0; };
    for (int i = 0; i < 3000; ++i) {
        t.push_back(i % 97 == 0 ? t.empty() ? 0.0 : t.back() : i * 0.05 + (i % 13 == 0 ? -3.0 : 0.0));
        v.push_back(std::sin(i * 0.01) + (i % 51 == 0 ? kNaN : 0.0));
        t2.push_back(i % 89 == 0 ? kNaN : i * 0.05 + next() * 0.001);
        v2.push_back(std::sin(i * 0.01 - 0.3));
    }
    const std::vector<AlignPair> pairs = {{t, v, t2, v2}, {t2, v2, t, v}};
    for (double w : {5.0, 40.0, 149.0}) {
        const double want = reference_offset(pairs, 1.0, 120.0, 2.0, w);
        EXPECT_EQ(align_offset(pairs, 1.0, 120.0, 2.0, w), want) << w;
    }
    const Series ref = sampled(0, 60, 50, 0.0), late = sampled(0, 60, 50, 2.3);
    const std::vector<AlignPair> smooth = {{ref.t, ref.v, late.t, late.v}};
    EXPECT_EQ(align_offset(smooth, 0.0, 60.0, 0.0, 30.0), reference_offset(smooth, 0.0, 60.0, 0.0, 30.0));

    // Increasing axes that are not evenly sampled: a logger's jitter, a 9 s gap, a burst of
    // close samples; every time must land on the sample the bisection lands on.
    Series jitter;
    for (int i = 0; i < 6000; ++i) {
        double t = i * 0.02 + (double((i * 7919) % 17) - 8.0) * 0.001;
        if (i > 2000) t += 9.0;
        if (i > 4000 && i < 4100) t = jitter.t.back() + 1e-4;
        jitter.t.push_back(t);
        jitter.v.push_back(bumps(t * 0.5));
    }
    const std::vector<AlignPair> uneven = {{jitter.t, jitter.v, ref.t, ref.v}, {ref.t, ref.v, jitter.t, jitter.v}};
    for (double w : {3.0, 20.0})
        EXPECT_EQ(align_offset(uneven, 5.0, 50.0, 1.0, w), reference_offset(uneven, 5.0, 50.0, 1.0, w)) << w;

    // A channel faster than the coarse step whose coarse scan still lands in the true basin (here
    // a single event, nothing else to match): its result is the definition's, though a search at
    // the sample step would go deeper into the same basin.
    Series one, one_late;
    for (int i = 0; i <= 6000; ++i) {
        const double t = i * 0.01;
        one.t.push_back(t);
        one.v.push_back(std::exp(-std::pow((t - 20.0) / 0.3, 2)));
        one_late.t.push_back(t);
        one_late.v.push_back(std::exp(-std::pow((t - 22.37) / 0.3, 2)));
    }
    const std::vector<AlignPair> fast = {{one.t, one.v, one_late.t, one_late.v}};
    const double want = reference_offset(fast, 0.0, 60.0, 0.0, 30.0);
    EXPECT_NEAR(want, -2.37, 2 * 30.0 / 400);
    EXPECT_EQ(align_offset(fast, 0.0, 60.0, 0.0, 30.0), want);
}

// Laps of sharp events (gear changes, a tenth of a second wide) that differ a little from lap to
// lap: the basin of the true shift is far narrower than the coarse step, and every whole lap off
// nearly matches.
Series laps_of_sharp_events(double delay) {
    Series s;
    const double lap = 58.5;
    const double events[] = {2.1, 9.7, 13.0, 21.4, 30.2, 33.9, 41.5, 50.8, 55.3};
    for (int i = 0; i <= 48000; ++i) {
        const double t = i * 0.01, u = t - delay;
        const double lap_no = std::floor(u / lap), within = u - lap_no * lap;
        double v = 0.0;
        for (double e : events) v += std::exp(-std::pow((within - e) / 0.1, 2));
        s.t.push_back(t);
        s.v.push_back(v * (1.0 + 0.02 * lap_no));
    }
    return s;
}

// The coarse step (2W / 400) is wider than a fast channel's basin: the search must still land in
// the basin of the true shift, within the fine step, and not a lap away.
TEST(AlignOffset, FindsAFastChannelsShiftNotALapAway) {
    const Series ref = laps_of_sharp_events(0.0);
    const double d = ref.t.back(), w = d / 2, fine = 2 * w / 400 / 20;
    for (double shift : {0.75, 3.0, 12.5}) {
        const Series late = laps_of_sharp_events(shift);
        const std::vector<AlignPair> pairs = {{ref.t, ref.v, late.t, late.v}};
        EXPECT_NEAR(align_offset(pairs, 0.0, d, 0.0, w), -shift, fine) << shift;
    }
}

struct ShiftCase {
    std::vector<std::string> channels;
    double shift;
};

// Each channel of `ds` beside itself `shift` seconds later, both spans from the first sample.
double align_shifted(const Dataset& ds, const std::vector<std::string>& names, double shift, double& fine) {
    std::deque<std::vector<double>> axes;
    std::vector<AlignPair> pairs;
    double t0 = 0.0, t1 = 0.0;
    for (const std::string& name : names) {
        const Channel* c = nullptr;
        for (const Channel& ch : ds.channels)
            if (ch.name == name) c = &ch;
        if (!c) {
            ADD_FAILURE() << "no channel " << name;
            return 0.0;
        }
        const std::vector<double>& t = channel_times(ds, *c);
        t0 = t.front();
        t1 = t.back();
        axes.emplace_back(t);
        for (double& x : axes.back()) x += shift;
        pairs.push_back({t, c->values, axes.back(), c->values});
    }
    const double d = t1 - t0, w = d / 2;
    fine = 2 * w / 400 / 20;
    return align_offset(pairs, t0, d, t0, w);
}

TEST(AlignOffset, FindsTheDemoShiftedAgainstItself) {
    const std::filesystem::path csv = test::binary_dir() / "demo.csv";
    if (!std::filesystem::exists(csv)) GTEST_SKIP() << "no demo recording";
    const Result<Dataset> demo = read_data_file(csv);
    ASSERT_TRUE(demo.ok()) << demo.error();
    const std::vector<ShiftCase> cases = {
        {{"rpm"}, 0.75},  {{"rpm"}, 3.0},  {{"rpm"}, 12.5},  {{"rpm", "throttle"}, 0.75},
        {{"rpm", "throttle"}, 3.0}, {{"rpm", "throttle"}, 12.5}, {{"rpm"}, 7.3},
    };
    for (const ShiftCase& c : cases) {
        double fine = 0.0;
        const double got = align_shifted(*demo, c.channels, c.shift, fine);
        EXPECT_NEAR(got, -c.shift, fine) << c.channels.size() << " channel(s), " << c.shift << " s";
    }
}

// The lowest cost at the fine step over the whole search, by brute force with the public cost.
double brute_force_cost(std::span<const AlignPair> pairs, double base, double d, double s, double w) {
    const std::vector<double> p = alignment_probe_times(d);
    const std::vector<PairProbes> pr = alignment_probes(pairs, p, base);
    const double fine = 2 * w / 400 / 20;
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= 8000; ++i) best = std::min(best, alignment_cost(pairs, pr, p, s, -w + i * fine));
    return best;
}

// Gaussian noise of `fraction` of the values' spread, the same on every run.
std::vector<double> with_noise(std::span<const double> v, double fraction, unsigned seed) {
    double mean = 0.0, sq = 0.0;
    for (double x : v) mean += x;
    mean /= double(v.size());
    for (double x : v) sq += (x - mean) * (x - mean);
    const double sd = std::sqrt(sq / double(v.size())) * fraction;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) + 0.5) / 16777216.0;
    };
    std::vector<double> out(v.begin(), v.end());
    for (double& x : out) {
        const double u1 = uniform(), u2 = uniform();
        x += sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }
    return out;
}

// The demo against itself shifted either way, with noise, the reference being the whole file or
// its middle third (a lap-sized selection whose laps nearly repeat): the search must find the
// shift within the fine step, or an offset as good as any the fine step reaches. A smooth channel
// such as the speed looks resolved by the coarse step, yet a lap away can cost less than the
// coarse offset nearest to the true shift.
TEST(AlignOffset, FindsTheDemoShiftOnAnySpanWithNoise) {
    const std::filesystem::path csv = test::binary_dir() / "demo.csv";
    if (!std::filesystem::exists(csv)) GTEST_SKIP() << "no demo recording";
    const Result<Dataset> demo = read_data_file(csv);
    ASSERT_TRUE(demo.ok()) << demo.error();
    const std::vector<std::vector<std::string>> sets = {
        {"gps_speed_kmh"}, {"rpm"}, {"throttle"}, {"gps_speed_kmh", "rpm", "throttle"}};
    const double shifts[] = {0.1, 1.0, 3.0, 7.3, 23.0, 60.0};
    const double noises[] = {0.0, 0.01, 0.025, 0.05};
    int n = 0;
    for (bool middle : {true, false})
        for (const std::vector<std::string>& set : sets)
            for (double magnitude : shifts)
                for (double sign : {1.0, -1.0}) {
                    const double shift = sign * magnitude, noise = noises[std::size_t(n++) % 4];
                    std::deque<std::vector<double>> store;
                    std::vector<AlignPair> pairs;
                    double t0 = 0.0, t1 = 0.0;
                    for (const std::string& name : set) {
                        const Channel* c = nullptr;
                        for (const Channel& ch : demo->channels)
                            if (ch.name == name) c = &ch;
                        ASSERT_NE(c, nullptr) << name;
                        const std::vector<double>& t = channel_times(*demo, *c);
                        t0 = t.front();
                        t1 = t.back();
                        store.emplace_back(t);
                        for (double& x : store.back()) x += shift;
                        const std::vector<double>& later = store.back();
                        store.push_back(with_noise(c->values, noise, unsigned(n) * 7919u));
                        pairs.push_back({t, c->values, later, store.back()});
                    }
                    const double third = (t1 - t0) / 3.0;
                    const double base = middle ? t0 + third : t0, d = middle ? third : t1 - t0, w = d / 2;
                    const double fine = 2 * w / 400 / 20;
                    const double got = align_offset(pairs, base, d, base, w);
                    if (std::abs(got + shift) <= fine) continue;
                    const std::vector<double> p = alignment_probe_times(d);
                    const double got_cost = alignment_cost(pairs, alignment_probes(pairs, p, base), p, base, got);
                    EXPECT_LE(got_cost, brute_force_cost(pairs, base, d, base, w))
                        << (middle ? "middle third, " : "whole file, ") << set.front() << " of " << set.size()
                        << ", shift " << shift << " s, noise " << noise << ": " << got;
                }
}

TEST(AlignOffset, FindsARealLoggerChannelShiftedAgainstItself) {
    const std::filesystem::path ld = test::realdata_path("motec/output.ld");
    if (!std::filesystem::exists(ld)) GTEST_SKIP() << "no real data";
    const Result<Dataset> rec = read_data_file(ld);
    ASSERT_TRUE(rec.ok()) << rec.error();
    double fine = 0.0;
    const double got = align_shifted(*rec, {"Engine RPM"}, 7.3, fine);
    EXPECT_NEAR(got, -7.3, fine);
}

Channel channel(std::string name, const Series& s) {
    Channel c;
    c.name = std::move(name);
    c.values = s.v;
    c.time = s.t;
    return c;
}

struct AlignFixture {
    Dataset rec;
    std::vector<CompareFile> files;
    std::vector<CompareSelection> sels;
    std::vector<std::string> names = {"speed"};
    AlignContext ctx() const { return {&rec, {}, files, sels, names}; }
};

AlignFixture fixture() {
    AlignFixture f;
    f.rec.time = {0, 60};
    f.rec.channels.push_back(channel("speed", sampled(0, 60, 50, 0.0)));
    CompareFile file;
    file.data.time = {0, 60};
    file.data.channels.push_back(channel("speed", sampled(0, 60, 50, 2.3)));
    file.name = "b.csv";
    f.files.push_back(std::move(file));
    f.sels = {{CompareSource::recording(), std::nullopt, 0.0, {}}, {CompareSource::of_file(0), std::nullopt, 0.0, {}}};
    return f;
}

TEST(AlignSelection, MessagesAndIgnoredRequests) {
    set_current_lang(Lang::En);
    AlignFixture f = fixture();
    for (std::size_t i : {std::size_t(0), std::size_t(2)}) {
        const AlignOutcome o = align_selection(f.ctx(), i);
        EXPECT_FALSE(o.offset || o.message) << i;
    }
    f.names.clear();
    EXPECT_EQ(align_selection(f.ctx(), 1).message, "Align: no channel displayed in a time window.");
    f.names = {"rpm"};
    EXPECT_EQ(align_selection(f.ctx(), 1).message, "Align: displayed channels not found in both selections.");
    f.names = {"speed"};
    f.sels[1].lap = 4;  // a lap the file does not have
    EXPECT_EQ(align_selection(f.ctx(), 1).message, "Align: displayed channels not found in both selections.");
    f.sels[1].lap.reset();
    set_current_lang(Lang::Fr);
    f.names.clear();
    EXPECT_EQ(align_selection(f.ctx(), 1).message, "Recalage : aucun canal affiché dans une fenêtre temps.");
    set_current_lang(Lang::En);

    // A displayed channel missing from the file is skipped, the others align.
    f.names = {"rpm", "speed"};
    const AlignOutcome o = align_selection(f.ctx(), 1);
    ASSERT_TRUE(o.offset);
    EXPECT_FALSE(o.message);
    EXPECT_NEAR(*o.offset, -2.3, 0.01);
}

TEST(AlignSelection, ReferenceOffsetAndLapSpansSetTheCoordinates) {
    AlignFixture f = fixture();
    f.sels[0].offset = 1.0;  // the reference is drawn 1 s later: the other follows it
    const AlignOutcome o = align_selection(f.ctx(), 1);
    ASSERT_TRUE(o.offset);
    EXPECT_NEAR(*o.offset, 1.0 - 2.3, 0.01);
}

TEST(AlignSelection, CalibratedRecordingChannelIsComparedInItsUnits) {
    // The recording stores m/s with a ×3.6 calibration; the compared file already holds km/h.
    AlignFixture f = fixture();
    Channel& speed = f.rec.channels[0];
    for (double& v : speed.values) v = v + 4.0;
    speed.cal = ChannelCal{3.6, 0.0, "km/h"};
    Series kmh = sampled(0, 60, 50, 2.3);
    for (double& v : kmh.v) v = (v + 4.0) * 3.6;
    f.files[0].data.channels[0] = channel("speed", kmh);
    const AlignOutcome o = align_selection(f.ctx(), 1);
    ASSERT_TRUE(o.offset);
    EXPECT_NEAR(*o.offset, -2.3, 0.01);
}

TEST(TimeWindowChannelNames, TimeWindowsOnlySortedWithoutDuplicates) {
    Dataset ds;
    for (const char* n : {"speed", "Rpm", "gps_lat", "acc_x"}) {
        Channel c;
        c.name = n;
        ds.channels.push_back(c);
    }
    auto curve = [](std::size_t ch, bool hidden = false) {
        PlotCurve c;
        c.channel = ch;
        c.hidden = hidden;
        return c;
    };
    std::vector<PlotWindow> windows(3);
    windows[0].kind = WindowKind::Time;
    windows[0].curves = {curve(0), curve(1, true), curve(9)};
    windows[1].kind = WindowKind::Xy;
    windows[1].curves = {curve(3)};
    windows[2].kind = WindowKind::Time;
    windows[2].curves = {curve(0), curve(2)};
    EXPECT_EQ(time_window_channel_names(windows, ds), (std::vector<std::string>{"Rpm", "gps_lat", "speed"}));
}

}  // namespace
}  // namespace lum
