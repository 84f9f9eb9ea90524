#include "analysis/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lum {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Element-wise equality where NaN matches NaN.
void expect_series(const std::vector<double>& got, const std::vector<double>& want, const std::string& name,
                   double tol = 1e-12) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << name << " [" << i << "] = " << got[i];
        } else if (std::isinf(want[i])) {
            EXPECT_EQ(got[i], want[i]) << name << " [" << i << "]";
        } else {
            EXPECT_NEAR(got[i], want[i], tol) << name << " [" << i << "]";
        }
    }
}

double alpha(double dt, double hz) {
    const double rc = 1.0 / (6.283185307179586 * hz);
    return dt / (rc + dt);
}

TEST(DspFilter, CasesOfBothFilters) {
    struct Case {
        std::string name;
        Filter filter;
        std::vector<double> times, values, want;
    };
    const double a1 = alpha(1.0, 0.5);
    const std::vector<Case> cases = {
        {"none passes through", Filter::none(), {0, 1, 2}, {1, NaN, 3}, {1, NaN, 3}},
        {"empty low-pass", Filter::low_pass(5), {}, {}, {}},
        {"empty average", Filter::moving_average(100), {}, {}, {}},
        {"zero cut-off is a copy", Filter::low_pass(0), {0, 1, 2}, {4, NaN, -2}, {4, NaN, -2}},
        {"negative cut-off is a copy", Filter::low_pass(-5), {0, 1, 2}, {4, NaN, -2}, {4, NaN, -2}},
        {"zero window is a copy", Filter::moving_average(0), {0, 1, 2}, {4, NaN, -2}, {4, NaN, -2}},
        {"negative window is a copy", Filter::moving_average(-10), {0, 1}, {4, 5}, {4, 5}},
        // The missing sample neither resets nor advances the state; the step is to the missing sample.
        {"low-pass skips missing samples", Filter::low_pass(0.5), {0, 1, 2, 3}, {NaN, 1, NaN, 3},
         {NaN, 1, NaN, 1 + a1 * 2}},
        {"low-pass treats infinity as missing", Filter::low_pass(0.5), {0, 1, 2}, {Inf, 2, -Inf}, {NaN, 2, NaN}},
        {"low-pass equal times jump to input", Filter::low_pass(1), {0, 0}, {1, 9}, {1, 9}},
        {"low-pass backward time jumps to input", Filter::low_pass(1), {0, 1, 0.5}, {0, 10, 20},
         {0, alpha(1, 1) * 10, 20}},
        {"low-pass NaN step jumps to input", Filter::low_pass(1), {0, NaN, 2}, {0, 10, 20}, {0, 10, 20}},
        {"average both ends included", Filter::moving_average(2000), {0, 1, 2, 3, 4}, {10, 20, 30, 40, 80},
         {15, 20, 30, 50, 60}},
        {"average window of missing values", Filter::moving_average(1000), {0, 0.5, 2, 3}, {1, NaN, NaN, NaN},
         {1, 1, NaN, NaN}},
        {"average over missing own value", Filter::moving_average(2000), {0, 1, 2}, {2, NaN, 6}, {2, 4, 6}},
        // Irregular axis: the window is a span of time, not a count of samples.
        {"average on irregular axis", Filter::moving_average(1000), {0, 0.1, 0.2, 5}, {1, 2, 3, 100},
         {2, 2, 2, 100}},
        {"average with repeated times", Filter::moving_average(10), {0, 0, 0, 1}, {1, 2, 3, 4}, {2, 2, 2, 4}},
    };
    for (const auto& c : cases) {
        expect_series(apply_channel_filter(c.filter, c.times, c.values), c.want, c.name);
    }
}

TEST(DspFilter, ValuesBeyondTheTimeAxis) {
    // Samples without a time: the low-pass passes them through, the average cannot place them.
    expect_series(apply_channel_filter(Filter::low_pass(1), std::vector<double>{0, 1},
                                       std::vector<double>{0, 10, 20, NaN}),
                  {0, alpha(1, 1) * 10, 20, NaN}, "low-pass");
    expect_series(apply_channel_filter(Filter::moving_average(5000), std::vector<double>{0, 1},
                                       std::vector<double>{2, 4, 100}),
                  {3, 3, NaN}, "average");
    expect_series(apply_channel_filter(Filter::moving_average(5000), std::vector<double>{}, std::vector<double>{1, 2}),
                  {NaN, NaN}, "no axis");
}

TEST(DspFilter, RunningAverageMatchesDirectMeanOnLongIrregularSeries) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> step(0.0, 0.02), val(-100, 100);
    std::bernoulli_distribution gap(0.05);
    std::vector<double> t, v;
    double now = 0;
    for (int i = 0; i < 5000; ++i) {
        now += (i % 97 == 0) ? 0.0 : step(rng);
        t.push_back(now);
        v.push_back(gap(rng) ? NaN : val(rng));
    }
    const double half = 0.125 * 0.5;
    const auto got = apply_channel_filter(Filter::moving_average(125), t, v);
    std::vector<double> want(v.size(), NaN);
    for (std::size_t i = 0; i < v.size(); ++i) {
        double s = 0;
        int n = 0;
        for (std::size_t j = 0; j < v.size(); ++j) {
            if (t[j] >= t[i] - half && t[j] <= t[i] + half && std::isfinite(v[j])) {
                s += v[j];
                ++n;
            }
        }
        if (n) want[i] = s / n;
    }
    expect_series(got, want, "random", 1e-9);
}

TEST(DspFilter, LowPassConvergesToStepAndLeavesInputAlone) {
    std::vector<double> t, v;
    for (int i = 0; i < 2000; ++i) {
        t.push_back(i * 0.001);
        v.push_back(i < 10 ? 0.0 : 1.0);
    }
    const auto before = v;
    const auto out = apply_channel_filter(Filter::low_pass(10), t, v);
    EXPECT_EQ(v, before);
    ASSERT_EQ(out.size(), v.size());
    EXPECT_EQ(out[9], 0.0);
    EXPECT_GT(out[10], 0.0);
    EXPECT_LT(out[10], 0.1);
    EXPECT_NEAR(out.back(), 1.0, 1e-9);
    for (std::size_t i = 11; i < out.size(); ++i) EXPECT_GE(out[i], out[i - 1]);
}

TEST(DspResample, Cases) {
    struct Case {
        std::string name;
        std::vector<double> st, sv, targets, want;
    };
    const std::vector<Case> cases = {
        {"empty targets", {0, 1}, {0, 1}, {}, {}},
        {"empty source", {}, {}, {0, 1}, {NaN, NaN}},
        {"times without values", {0, 1, 2}, {}, {0, 1}, {NaN, NaN}},
        {"missing sample poisons its brackets", {0, 1, 2}, {0, NaN, 4}, {0, 1, 2}, {NaN, NaN, 4}},
        {"no extrapolation", {1, 2}, {10, 20}, {0.5, 2.5}, {NaN, NaN}},
        {"single sample only at its time", {1}, {7}, {0.5, 1, 1.5}, {NaN, 7, NaN}},
        {"linear", {0, 2}, {0, 10}, {0, 0.5, 2}, {0, 2.5, 10}},
        {"last sample kept as stored", {0, 1}, {1, Inf}, {0.5, 1}, {NaN, Inf}},
        {"last sample NaN as stored", {0, 1}, {1, NaN}, {0, 1}, {NaN, NaN}},
        {"infinite neighbour", {0, 1, 2}, {-Inf, 1, 3}, {0.5, 1.5}, {NaN, 2}},
        // A run of equal times: the last of the run is the left end of the bracket.
        {"equal source times", {0, 1, 1, 2}, {0, 5, 10, 20}, {1, 1.5}, {10, 15}},
        {"equal times at the end", {0, 1, 1}, {0, 5, 10}, {1}, {10}},
        // The bracket never moves back for a target out of order: the line of [2, 3] is used.
        {"backward target", {0, 1, 2, 3}, {0, 10, 20, 30}, {2.5, 0.5}, {25, 5}},
        {"longer values are cut", {0, 1}, {0, 10, 99}, {0.5, 1}, {5, 10}},
        {"longer times are cut", {0, 1, 2}, {0, 10}, {0.5, 1.5}, {5, NaN}},
    };
    for (const auto& c : cases) expect_series(resample_to_times(c.st, c.sv, c.targets), c.want, c.name);
}

TEST(DspResample, MatchesBisectionReferenceOnRandomAxes) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> step(0.0, 1.0), val(-5, 5), tgt(-1, 60);
    std::vector<double> st, sv, targets;
    double now = 0;
    for (int i = 0; i < 300; ++i) {
        now += i % 17 == 0 ? 0.0 : step(rng);
        st.push_back(now);
        sv.push_back(val(rng));
    }
    for (int i = 0; i < 1000; ++i) targets.push_back(tgt(rng));
    std::sort(targets.begin(), targets.end());
    const auto got = resample_to_times(st, sv, targets);
    for (std::size_t j = 0; j < targets.size(); ++j) {
        const double c = targets[j];
        double want = NaN;
        if (c >= st.front() && c <= st.back()) {
            // k = last index with st[k] <= c
            const auto k = static_cast<std::size_t>(std::upper_bound(st.begin(), st.end(), c) - st.begin()) - 1;
            if (k + 1 == st.size()) want = sv[k];
            else if (st[k + 1] > st[k]) want = sv[k] + (c - st[k]) * (sv[k + 1] - sv[k]) / (st[k + 1] - st[k]);
            else want = sv[k];
        }
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got[j])) << j;
        } else {
            EXPECT_NEAR(got[j], want, 1e-12) << j;
        }
    }
}

// Targets that share a bracket are interpolated together: every value is still the one the rule
// gives target by target (the bracket moving on while the target reaches the next source time,
// the line a + (c - ta) * (b - a) / (tb - ta)), bit for bit, whether a bracket holds hundreds of
// targets or none, with targets or source times out of order, and beside missing samples.
TEST(DspResample, RunsOfTargetsGiveTheRulesValuesBitForBit) {
    auto rule = [](const std::vector<double>& st, const std::vector<double>& sv, const std::vector<double>& targets) {
        std::vector<double> out(targets.size(), NaN);
        const std::size_t m = std::min(st.size(), sv.size());
        std::size_t k = 0;
        for (std::size_t j = 0; j < targets.size() && m > 0; ++j) {
            const double c = targets[j];
            while (k + 1 < m && c >= st[k + 1]) ++k;
            if (c < st[0] || c > st[m - 1]) continue;
            if (k == m - 1) {
                out[j] = sv[m - 1];
                continue;
            }
            const double a = sv[k], b = sv[k + 1], ta = st[k], tb = st[k + 1];
            if (!std::isfinite(a) || !std::isfinite(b)) continue;
            out[j] = tb > ta ? a + (c - ta) * (b - a) / (tb - ta) : a;
        }
        return out;
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> val(-50, 50);
    // A 20 Hz source with its gaps, an infinite value and runs of equal times; 1 kHz targets from
    // before it starts to after it ends.
    std::vector<double> st, sv;
    for (int i = 0; i < 400; ++i) {
        st.push_back(i % 37 == 4 ? st.back() : 0.013 + i * 0.05);
        sv.push_back(i % 53 == 9 ? NaN : i == 77 ? Inf : val(rng));
    }
    std::vector<double> fast, slow;
    for (int i = 0; i < 24000; ++i) fast.push_back(-1.0 + i * 0.001);
    for (int i = 0; i < 300; ++i) slow.push_back(i * 0.0731);  // several source samples between two targets
    std::vector<double> on_samples(st.begin(), st.end());   // targets exactly on the source times
    auto with = [](std::vector<double> v, std::size_t at, double x) {
        v[at] = x;
        return v;
    };
    std::vector<double> repeated = fast;
    std::fill(repeated.begin() + 5000, repeated.begin() + 5600, repeated[5000]);  // a target held
    struct Case {
        std::string name;
        std::vector<double> st, sv, targets;
    };
    const std::vector<Case> cases = {
        {"faster targets", st, sv, fast},
        {"slower targets", st, sv, slow},
        {"targets on the samples", st, sv, on_samples},
        {"a target held", st, sv, repeated},
        {"a target back in time", st, sv, with(fast, 9000, fast[3000])},
        {"a target far ahead then back", st, sv, with(fast, 9000, 15.0)},
        {"a NaN target", st, sv, with(fast, 12000, NaN)},
        {"a source time back in time", with(st, 150, st[40]), sv, fast},
        {"a NaN source time", with(st, 200, NaN), sv, fast},
        {"one source sample", {st[10]}, {2.5}, with(fast, 7000, st[10])},
        {"two samples at one time", {1.0, 1.0}, {3.0, 4.0}, fast},
    };
    for (const Case& c : cases) {
        const std::vector<double> want = rule(c.st, c.sv, c.targets);
        const std::vector<double> got = resample_to_times(c.st, c.sv, c.targets);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        std::size_t differ = 0, values = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            values += !std::isnan(want[i]);
            differ += std::isnan(want[i]) ? !std::isnan(got[i])
                                          : std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i]);
        }
        EXPECT_EQ(differ, 0u) << c.name;
        EXPECT_GT(values, 0u) << c.name;  // not a pair of NaN series
    }
}

// The split walk against the single one, bit for bit, on targets enough to be split: in order,
// and with targets or source times out of order, where a piece cannot know where the single walk
// stands and the whole walk runs again on one thread.
TEST(DspResample, SharedWalkGivesTheSingleWalksValues) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> step(0.0, 0.02), val(-5, 5);
    std::vector<double> st, sv;
    double now = 0;
    for (int i = 0; i < 20000; ++i) {
        now += i % 29 == 0 ? 0.0 : step(rng);  // runs of equal times
        st.push_back(now);
        sv.push_back(i % 997 == 5 ? NaN : val(rng));
    }
    std::vector<double> grid;
    for (int i = 0; i < 300000; ++i) grid.push_back(-3.0 + i * (now + 6.0) / 300000.0);  // past both ends
    auto with = [](std::vector<double> v, std::size_t at, double x) {
        v[at] = x;
        return v;
    };
    struct Case {
        std::string name;
        std::vector<double> st, sv, targets;
    };
    const std::vector<Case> cases = {
        {"in order", st, sv, grid},
        {"a target back in time", st, sv, with(grid, 150001, grid[20000])},
        {"a NaN target", st, sv, with(grid, 200000, NaN)},
        {"a source time back in time", with(st, 9000, st[100]), sv, grid},
        {"a NaN source time", with(st, 15000, NaN), sv, grid},
        {"one source sample", {st[500]}, {1.5}, with(grid, 100000, st[500])},
        {"no source", {}, {}, grid},
    };
    for (const Case& c : cases) {
        const std::vector<double> want = resample_to_times(c.st, c.sv, c.targets);
        const UninitVector<double> got = resample_to_times_shared(c.st, c.sv, c.targets);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            differ += std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i]);
        EXPECT_EQ(differ, 0u) << c.name;
    }
}

}  // namespace
}  // namespace lum
