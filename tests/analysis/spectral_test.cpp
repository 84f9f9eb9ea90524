/*
 * Tests the windowed transform, the Welch density, the spectrogram and the uniform grid they work
 * on against answers computed a second way. The proof goes in steps: a direct sum checks
 * windowed_fft, windowed_fft then serves as the yardstick for psd_welch and the spectrogram
 * columns, and resample_to_times checks the values of resample_uniform. When several tests fail at
 * once, start with the transform and grid ones, since the others build on them. The series come
 * from seeded generators, and the tests share no mutable state.
 */
#include "analysis/spectral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "analysis/dsp.h"

namespace lum {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Times i / rate for i < count and the values f(i).
struct Series {
    // Parallel arrays: v[i] is the value at time t[i], so both must grow together.
    std::vector<double> t, v;
};
// Calls f once per index in rising order. The noise series depends on that, because its f draws
// from a generator and ignores the index.
template <class F>
Series sampled(std::size_t count, double rate, F f) {
    Series s;
    for (std::size_t i = 0; i < count; ++i) {
        // Dividing the index gives each time a single rounding. Adding up 1 / rate would let the
        // error grow along the series and could move the last grid point.
        s.t.push_back(double(i) / rate);
        s.v.push_back(f(i));
    }
    return s;
}

// Gaussian noise that repeats from run to run, since the seed fixes the generator. A different
// seed gives each test its own series.
Series noise(std::size_t count, double rate, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> d(0.0, 1.0);
    return sampled(count, rate, [&](std::size_t) { return d(g); });
}

// The window of the formulas, written out again.
double window_at(PsdWindow w, std::size_t j, std::size_t n) {
    // The divisor is n - 1, so the window is symmetric: with n = 64 both j = 0 and j = 63 give c =
    // 1 and a Hann weight of 0. A length of 1 would divide by zero, hence the 1.0. Lengths 1 and 2
    // therefore have only zero Hann weights.
    const double d = n < 3 ? 1.0 : double(n - 1);
    const double c = std::cos(2.0 * std::numbers::pi * double(j) / d);
    if (w == PsdWindow::Hann) return 0.5 - 0.5 * c;
    if (w == PsdWindow::Hamming) return 0.54 - 0.46 * c;
    // Values outside the enumeration, such as the PsdWindow(9) used below, end here too and count
    // as rectangular.
    return 1.0;
}

// Direct DFT of the mean-removed, windowed segment.
std::vector<std::complex<double>> reference_dft(const std::vector<double>& x, PsdWindow w) {
    // The segment must hold at least one sample, because the mean divides by n.
    const std::size_t n = x.size();
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= double(n);
    std::vector<std::complex<double>> out(n);
    // Costs n * n terms, so it is kept to lengths up to 512. Taking j * k modulo n leaves the
    // phase unchanged but keeps the angle within one turn, where it is more exact: for n = 512 and
    // j = k = 511 the product 261121 becomes 1.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            out[k] += (x[j] - mean) * window_at(w, j, n) *
                      std::polar(1.0, -2.0 * std::numbers::pi * double(j * k % n) / double(n));
    return out;
}

// The clamp has to come before the rounding. The next power of two above (1 << 63) + 1 is 2^64,
// which does not fit in 64 bits, while the clamped request is already a power of two.
TEST(SpectralFftLength, ClampedThenRoundedUpForAnyRequest) {
    struct Case {
        std::uint64_t request, psd, spectrogram;
    };
    // Both columns start from the same request and differ only in the upper limit: 8193 rounds up
    // to 16384 for the density but is clamped to 8192 for the spectrogram. 65 shows the rounding,
    // 0 to 2 the lower limit.
    const std::vector<Case> cases = {
        {0, 64, 64},           {1, 64, 64},          {2, 64, 64},           {64, 64, 64},
        {65, 128, 128},        {100, 128, 128},      {8192, 8192, 8192},    {8193, 16384, 8192},
        {100000, 65536, 8192}, {1u << 31, 65536, 8192}, {(1ull << 32) - 1, 65536, 8192},
        {(1ull << 63) + 1, 65536, 8192}, {kMax64, 65536, 8192},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalised_fft_length(c.request, kFftLengthMin, kPsdFftLengthMax), c.psd) << c.request;
        EXPECT_EQ(normalised_fft_length(c.request, kFftLengthMin, kSpectrogramFftLengthMax), c.spectrogram)
            << c.request;
    }
    // The estimators use the same lengths: n/2 bins.
    const Series s = noise(70000, 100.0, 1);
    // The 70000 samples are more than the longest length of 65536, so even the largest requests
    // leave room for one whole segment and give a result.
    for (const Case& c : cases) {
        const auto psd = psd_welch(s.t, s.v, 100.0, c.request, PsdWindow::Hann);
        ASSERT_TRUE(psd) << c.request;
        EXPECT_EQ(psd->density.size(), c.psd / 2) << c.request;
        EXPECT_EQ(psd->frequencies.size(), c.psd / 2) << c.request;
        const auto sg = spectrogram(s.t, s.v, 100.0, c.request, 16, PsdWindow::Hann);
        ASSERT_TRUE(sg) << c.request;
        EXPECT_EQ(sg->bins, c.spectrogram / 2) << c.request;
    }
}

// Compares all n bins, the upper half and bin 0 included. Bin 0 is not simply zero, because the
// mean is removed before the window is applied.
TEST(SpectralFft, MatchesTheDirectTransformForEveryWindow) {
    std::mt19937 g(7);
    std::uniform_real_distribution<double> d(-3.0, 5.0);
    // Length 1 has no butterfly at all and length 2 a single one, so the small sizes check the
    // ends of the recursion or loop as well as the window's special divisor.
    for (std::size_t n : {1u, 2u, 4u, 8u, 64u, 512u}) {
        std::vector<double> x(n);
        for (double& v : x) v = d(g);
        for (PsdWindow w : {PsdWindow::Hann, PsdWindow::Hamming, PsdWindow::Rect, PsdWindow(9)}) {
            // Filled with 99 so that a bin left unwritten shows up. This matters most where the
            // right answer is zero, as with Hann at lengths 1 and 2.
            std::vector<double> re(n, 99.0), im(n, 99.0);
            ASSERT_TRUE(windowed_fft(x, w, re, im)) << n;
            const auto want = reference_dft(x, w);
            for (std::size_t k = 0; k < n; ++k) {
                EXPECT_NEAR(re[k], want[k].real(), 1e-9) << "n " << n << " window " << int(w) << " bin " << k;
                EXPECT_NEAR(im[k], want[k].imag(), 1e-9) << "n " << n << " window " << int(w) << " bin " << k;
            }
        }
    }
}

// A refusal must come before the first write, so that a caller reusing its buffers still holds
// what it had.
TEST(SpectralFft, RejectsWithoutTouchingTheBuffers) {
    struct Case {
        std::string name;
        std::vector<double> segment;
        std::size_t buffers;
    };
    // The opposite infinities add up to NaN and not to an infinity, so a test of the sum for
    // infinity alone would miss them. The empty segment comes with empty buffers and checks only
    // the return value.
    const std::vector<Case> cases = {
        {"NaN sample", {1, 2, NaN, 4}, 4},
        {"infinite sample", {1, Inf, 3, 4}, 4},
        {"opposite infinities", {-Inf, Inf, 3, 4}, 4},
        {"length not a power of two", {1, 2, 3}, 3},
        {"empty segment", {}, 0},
        {"buffers too short", {1, 2, 3, 4}, 2},
    };
    for (const Case& c : cases) {
        // Different fill values for the two buffers, so that a copy from one to the other would be
        // seen as well.
        std::vector<double> re(c.buffers, 7.0), im(c.buffers, 8.0);
        EXPECT_FALSE(windowed_fft(c.segment, PsdWindow::Hann, re, im)) << c.name;
        for (double v : re) EXPECT_EQ(v, 7.0) << c.name;
        for (double v : im) EXPECT_EQ(v, 8.0) << c.name;
    }
    // Finite samples whose sum overflows are still transformed.
    std::vector<double> big(8, 1e308), re(8), im(8);
    // Eight times 1e308 is beyond the largest double, about 1.8e308, so the plain sum is infinite
    // although each sample is finite. Only acceptance is checked here, not the bins.
    EXPECT_TRUE(windowed_fft(big, PsdWindow::Rect, re, im));
}

// One second at 64 Hz holds exactly 8 periods and the bins are 1 Hz apart, so without a window the
// cosine falls entirely in bin 8 and does not leak into its neighbours.
TEST(SpectralPsd, CosineAtEightHertzHoldsTheVariance) {
    const Series s = sampled(64, 64.0, [](std::size_t j) { return std::cos(2.0 * std::numbers::pi * 8.0 * double(j) / 64.0); });
    const auto psd = psd_welch(s.t, s.v, 64.0, 64, PsdWindow::Rect);
    ASSERT_TRUE(psd);
    ASSERT_EQ(psd->frequencies.size(), 32u);
    double total = 0.0;
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_DOUBLE_EQ(psd->frequencies[i], double(i + 1));
        // The transform of the cosine has magnitude 64 / 2 = 32 in bin 8, so its power is 1024.
        // The one-sided density is 2 * 1024 / (64 Hz * 64), where the second 64 is the sum of the
        // squared weights: 0.5.
        if (i + 1 == 8) EXPECT_NEAR(psd->density[i], 0.5, 1e-12);
        else EXPECT_NEAR(psd->density[i], 0.0, 1e-20) << "bin " << i + 1;
        total += psd->density[i];
    }
    // The factor 1.0 is the bin width in Hz, which turns the sum of densities into an integral.
    EXPECT_NEAR(total * 1.0, 0.5, 1e-12);  // the variance of the cosine

    // 4096 columns are asked for, but 64 grid points hold only one segment of 64.
    const auto sg = spectrogram(s.t, s.v, 64.0, 64, 4096, PsdWindow::Rect);
    ASSERT_TRUE(sg);
    ASSERT_EQ(sg->column_count(), 1u);
    ASSERT_EQ(sg->bins, 32u);
    // Columns hold the bare power, 32 * 32 = 1024, without the density scaling. Index 7 is bin 8,
    // because bin 0 is not stored.
    EXPECT_NEAR(sg->column(0)[7], 1024.0f, 1e-3f);
    EXPECT_LT(sg->column(0)[6], 1e-9f);
    // A column is dated at the middle of its segment: sample 32 of 64 at 64 Hz is 0.5 s. With a
    // single column the first and last times agree.
    EXPECT_EQ(sg->first_time, 0.5);
    EXPECT_EQ(sg->last_time, 0.5);
    EXPECT_EQ(sg->sample_rate, 64.0);
}

// Exact zero can be demanded because 256 twos add up to 512 without rounding. The mean is then
// exactly 2 and each sample minus the mean is 0 before the window is applied.
TEST(SpectralPsd, ConstantChannelHasExactlyZeroDensity) {
    const Series s = sampled(3000, 50.0, [](std::size_t) { return 2.0; });
    for (PsdWindow w : {PsdWindow::Hann, PsdWindow::Hamming, PsdWindow::Rect}) {
        const auto psd = psd_welch(s.t, s.v, 50.0, 256, w);
        ASSERT_TRUE(psd);
        for (double d : psd->density) EXPECT_EQ(d, 0.0);
    }
}

// Welch averages, written out from the transform.
std::vector<double> manual_welch(std::span<const double> grid, std::size_t n, PsdWindow w, double rate,
                                 std::size_t* used = nullptr) {
    // The sum of the squared weights, by which the density is divided so that the window does not
    // change the level.
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s += window_at(w, j, n) * window_at(w, j, n);
    std::vector<double> acc(n / 2, 0.0), re(n), im(n);
    std::size_t count = 0;
    // The segments advance by half their length. A grid shorter than n gives none, and the
    // division by count below would then yield NaN, so callers must pass a grid with at least one
    // usable segment.
    for (std::size_t start = 0; start + n <= grid.size(); start += n / 2) {
        // The transform refuses a segment with a missing value. Such a segment is skipped and left
        // out of count, so the average runs over the usable ones only.
        if (!windowed_fft(grid.subspan(start, n), w, re, im)) continue;
        ++count;
        // The factor 2 folds the negative frequencies in, and it is applied to the Nyquist bin n /
        // 2 as well. Bin k is stored at k - 1, as the density starts at bin 1.
        for (std::size_t k = 1; k <= n / 2; ++k) acc[k - 1] += 2.0 * (re[k] * re[k] + im[k] * im[k]) / (rate * s);
    }
    for (double& a : acc) a /= double(count);
    if (used) *used = count;
    return acc;
}

TEST(SpectralPsd, SegmentsAtHalfOverlapWhileTheyFit) {
    struct Case {
        std::size_t samples, segments;
    };
    const std::size_t n = 64;
    // With n = 64 the hop is 32: 95 samples still hold one segment, 96 hold two, and 256 hold (256
    // - 64) / 32 + 1 = 7.
    for (const Case& c : std::vector<Case>{{n, 1}, {n + n / 2 - 1, 1}, {n + n / 2, 2}, {4 * n, 7}}) {
        const Series s = noise(c.samples, 10.0, unsigned(c.samples));
        const auto psd = psd_welch(s.t, s.v, 10.0, n, PsdWindow::Hann);
        ASSERT_TRUE(psd) << c.samples;
        const auto grid = resample_uniform(s.t, s.v, 10.0);
        ASSERT_TRUE(grid);
        std::size_t used = 0;
        const auto want = manual_welch(grid->values, n, PsdWindow::Hann, 10.0, &used);
        // The count comes from the manual average. The comparison of densities that follows
        // carries it over to psd_welch, since averaging other segments of the noise would change
        // the values.
        EXPECT_EQ(used, c.segments) << c.samples;
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(psd->density[k], want[k], 1e-12 * want[k]) << k;
    }
}

// The estimators' transform runs the radix-2 butterflies two stages a pass and block by block:
// lengths whose stages inside and past a block are odd and even in count, up to the largest, and
// those whose first pass is done as the samples are put in place (an even count inside a block,
// from the smallest tile of 128) or not.
TEST(SpectralPsd, EstimatorsMatchTheRadix2TransformAtEveryLength) {
    for (std::size_t n : {64u, 128u, 256u, 1024u, 2048u, 4096u, 8192u, 16384u, 32768u, 65536u}) {
        // Two and a half lengths give up to four half-overlapping segments, so the averaging is
        // exercised along with the transform.
        const Series s = noise(2 * n + n / 2, 1000.0, unsigned(n));
        const auto psd = psd_welch(s.t, s.v, 1000.0, n, PsdWindow::Hann);
        const auto grid = resample_uniform(s.t, s.v, 1000.0);
        ASSERT_TRUE(psd && grid) << n;
        const auto want = manual_welch(grid->values, n, PsdWindow::Hann, 1000.0);
        // Within rounding: the half-length transform and its split add a few units per stage.
        for (std::size_t k = 0; k + 1 < want.size(); ++k) {
            ASSERT_NEAR(psd->density[k], want[k], 1e-10 * want[k]) << n << " bin " << k + 1;
        }
        EXPECT_NEAR(psd->density.back(), want.back(), 1e-9 * want.back()) << n;  // Nyquist: a small bin
    }
    const std::size_t n = 8192;
    const Series s = noise(3 * n, 1000.0, 5);
    const auto sg = spectrogram(s.t, s.v, 1000.0, n, 4, PsdWindow::Hann);
    const auto grid = resample_uniform(s.t, s.v, 1000.0);
    ASSERT_TRUE(sg && grid);
    std::vector<double> re(n), im(n);
    // With 24576 grid points the hop is 16384 / 4 + 1 = 4097 and the columns are 16384 / 4097 + 1
    // = 4.
    const std::size_t total = grid->values.size(), hop = (total - n) / 4 + 1;
    ASSERT_EQ(sg->column_count(), (total - n) / hop + 1);
    for (std::size_t c = 0; c < sg->column_count(); ++c) {
        ASSERT_TRUE(windowed_fft(std::span(grid->values).subspan(c * hop, n), PsdWindow::Hann, re, im));
        for (std::size_t k = 1; k <= n / 2; ++k) {
            const double p = re[k] * re[k] + im[k] * im[k];
            // The columns are floats, so the relative tolerance is much wider than for the
            // density. The absolute part only matters when p is close to zero.
            ASSERT_NEAR(sg->column(c)[k - 1], p, 1e-6 * p + 1e-30) << c << " bin " << k;
        }
    }
}

TEST(SpectralNoResult, ImpossibleInputs) {
    const Series ok = noise(500, 100.0, 3);
    struct Case {
        std::string name;
        std::vector<double> t, v;
        double rate;
    };
    // The number of grid points is floor(span * rate) + 1. One second at 6.5 Hz gives 7, below the
    // least grid of 8, and 62 s at 1 Hz gives 63, one short of a segment of 64.
    const std::vector<Case> cases = {
        {"no times", {}, {}, 100.0},
        {"equal first and last times", {1.0, 1.0, 1.0}, {1, 2, 3}, 100.0},
        {"first time after the last", {2.0, 1.0}, {1, 2}, 100.0},
        {"rate 0", ok.t, ok.v, 0.0},
        {"negative rate", ok.t, ok.v, -5.0},
        {"NaN rate", ok.t, ok.v, NaN},
        {"1 s at 6.5 Hz is 7 grid points", {0.0, 1.0}, {1, 2}, 6.5},
        {"8 grid points, shorter than n", {0.0, 7.0}, {1, 2}, 1.0},
        {"63 grid points", {0.0, 62.0}, {1, 2}, 1.0},
        {"NaN span", {NaN, 1.0}, {1, 2}, 1.0},
        {"every value missing", ok.t, std::vector<double>(500, NaN), 100.0},
        {"no values", ok.t, {}, 100.0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(psd_welch(c.t, c.v, c.rate, 64, PsdWindow::Hann)) << c.name;
        // These two are left out because the spectrogram treats missing values differently from
        // the density: it answers with zero columns, as the end of this test shows.
        if (c.name != "every value missing" && c.name != "no values") {
            EXPECT_FALSE(spectrogram(c.t, c.v, c.rate, 64, 10, PsdWindow::Hann)) << c.name;
        }
    }
    // The grid itself exists from 8 points; 7 are too few.
    EXPECT_FALSE(resample_uniform(std::vector<double>{0.0, 1.0}, std::vector<double>{1, 2}, 6.5));
    const auto eight = resample_uniform(std::vector<double>{0.0, 7.0}, std::vector<double>{0, 7}, 1.0);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->values.size(), 8u);
    // The two samples (0, 0) and (7, 7) make a straight line, so the point at 3 s must read 3.
    EXPECT_DOUBLE_EQ(eight->values[3], 3.0);
    // A spectrogram of missing values is all zero columns, not no result.
    const std::vector<double> missing(500, NaN);
    const auto sg = spectrogram(ok.t, missing, 100.0, 64, 10, PsdWindow::Hann);
    ASSERT_TRUE(sg);
    for (float p : sg->powers) EXPECT_EQ(p, 0.0f);
}

TEST(SpectralGrid, SameValuesAsTheResamplerOnAnyAxis) {
    std::mt19937 g(11);
    std::uniform_real_distribution<double> step(0.0, 0.02), val(-10.0, 10.0), coin(0.0, 1.0);
    // Rounds 3, 7, 11 and so on may step back in time. They are odd rounds, so the backward steps
    // meet the high rates and the split over the workers.
    for (int round = 0; round < 20; ++round) {
        std::vector<double> t, v;
        double now = coin(g);
        const std::size_t m = 50 + std::size_t(coin(g) * 400);
        for (std::size_t i = 0; i < m; ++i) {
            // Repeated times, a few steps back and missing values.
            now += round % 4 == 3 && coin(g) < 0.05 ? -step(g) : (coin(g) < 0.1 ? 0.0 : step(g));
            t.push_back(now);
            // About 3 % of the values are not finite, half of them NaN and half infinite, so both
            // kinds of missing value reach the two resamplers.
            v.push_back(coin(g) < 0.03 ? (coin(g) < 0.5 ? NaN : Inf) : val(g));
        }
        // A grid needs a last time later than the first, which backward steps could undo.
        if (!(t.front() < t.back())) continue;
        // Grids of a few hundred points, and of some hundred thousand, which are split over the workers.
        const double rate = round % 2 == 0 ? 40.0 + 200.0 * coin(g) : 2e5 + 2e5 * coin(g);
        // The cap does not come into play: at most 450 samples with steps up to 0.02 s span under
        // 9 s, and 4e5 Hz makes that fewer than 3.6 million points. The plain count formula below
        // relies on this.
        const auto grid = resample_uniform(t, v, rate);
        ASSERT_TRUE(grid) << round;
        std::vector<double> at(grid->values.size());
        // The order of the operations matters, since the values are compared exactly: another way
        // of computing the same time could round differently.
        for (std::size_t i = 0; i < at.size(); ++i) at[i] = double(i) / rate + t.front();
        const auto want = resample_to_times(t, v, at);
        ASSERT_EQ(grid->values.size(), std::size_t(std::floor((t.back() - t.front()) * rate)) + 1);
        for (std::size_t i = 0; i < want.size(); ++i) {
            // NaN is unequal to itself, so it needs a branch of its own.
            if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(grid->values[i])) << round << " " << i;
            else EXPECT_EQ(grid->values[i], want[i]) << round << " " << i;
        }
    }
}

TEST(SpectralGrid, LongSeriesAreCutAtTheCapWithoutOverflow) {
    struct Case {
        std::string name;
        std::vector<double> t;
        double rate;
        std::size_t count;
        std::optional<double> until;
    };
    // The cap is 4,000,000 points, so the last index is 3,999,999: at 1 kHz that is 3999.999 s
    // after the first time. With an infinite rate each point falls on the first time, hence 0.0.
    // Products such as 1e300 * 1e300 are infinite as doubles and must be capped before they are
    // turned into an integer.
    const std::vector<Case> cases = {
        {"under the cap", {0.0, 3999.0}, 1000.0, 3'999'001, std::nullopt},
        {"one point past the cap", {0.0, 4000.0}, 1000.0, 4'000'000, 3999.999},
        {"two hours at 1 kHz", {10.0, 7210.0}, 1000.0, 4'000'000, 10.0 + 3999.999},
        {"product beyond any integer", {0.0, 1e300}, 1e300, 4'000'000, 3999999.0 / 1e300},
        {"infinite rate", {0.0, 1.0}, Inf, 4'000'000, 0.0},
        {"NaN first time", {NaN, 1.0}, 1.0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uniform_grid_count(c.t, c.rate), c.count) << c.name;
        const auto until = analysed_until(c.t, c.rate);
        // A time is reported only when the cap cut the series. A grid that reaches the end, or
        // none at all, gives nothing.
        ASSERT_EQ(until.has_value(), c.until.has_value()) << c.name;
        if (until) {
            EXPECT_NEAR(*until, *c.until, 1e-9) << c.name;
        }
    }
    // The values equal their times, so the last value tells at which time the grid was cut.
    const auto grid = resample_uniform(std::vector<double>{0.0, 7200.0}, std::vector<double>{0.0, 7200.0}, 1000.0);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->values.size(), kMaxGridPoints);
    EXPECT_NEAR(grid->values.back(), 3999.999, 1e-9);
}

TEST(SpectralMissing, NanSpreadsToItsTwoIntervalsOnly) {
    // 1 Hz source, grid at 4 Hz: the NaN at t = 100 s reaches the grid points in [99, 101).
    const std::size_t count = 400;
    Series s = noise(count, 1.0, 5);
    s.v[100] = NaN;
    const auto grid = resample_uniform(s.t, s.v, 4.0);
    ASSERT_TRUE(grid);
    for (std::size_t i = 0; i < grid->values.size(); ++i) {
        const double t = double(i) / 4.0;
        // The point at 99 s sits on a good sample but belongs to the interval that ends at the
        // missing one. The point at 101 s opens the next interval and is good again. That makes
        // grid points 396 to 403 missing.
        EXPECT_EQ(std::isnan(grid->values[i]), t >= 99.0 && t < 101.0) << t;
    }
    // Welch keeps the other segments; the spectrogram puts zeros in their place.
    std::size_t used = 0;
    const auto want = manual_welch(grid->values, 64, PsdWindow::Hann, 4.0, &used);
    // The grid has 399 * 4 + 1 = 1597 points, so 48 segments fit at a hop of 32. Those starting at
    // 352 and 384 contain missing points, which leaves 46 for the average.
    const std::size_t all = (grid->values.size() - 64) / 32 + 1;
    EXPECT_LT(used, all);
    EXPECT_GT(used, 0u);
    const auto psd = psd_welch(s.t, s.v, 4.0, 64, PsdWindow::Hann);
    ASSERT_TRUE(psd);
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(psd->density[k], want[k], 1e-12 * want[k]);

    const auto sg = spectrogram(s.t, s.v, 4.0, 64, 4096, PsdWindow::Hann);
    ASSERT_TRUE(sg);
    ASSERT_EQ(sg->column_count(), all);
    for (std::size_t c = 0; c < all; ++c) {
        const std::size_t start = c * 32;
        bool has_nan = false;
        for (std::size_t j = start; j < start + 64; ++j) has_nan = has_nan || std::isnan(grid->values[j]);
        float sum = 0.0f;
        for (float p : sg->column(c)) sum += p;
        // A column of zeros stands for a refused segment. The columns stay evenly spaced this way,
        // while the density just leaves the segment out.
        EXPECT_EQ(sum == 0.0f, has_nan) << "column " << c;
    }
}

TEST(SpectralSpectrogram, HopAndColumnCount) {
    struct Case {
        std::size_t grid;
        std::uint64_t n, columns_asked;
        std::size_t hop, columns;
    };
    // The hop is the larger of n / 2 and (grid - n) / columns + 1. For 1000 points, n = 64 and 3
    // columns it is 936 / 3 + 1 = 313, giving 936 / 313 + 1 = 3 columns. Without the + 1 a hop of
    // 312 would give 4, more than asked. Zero columns count as one, and a huge request leaves the
    // hop at 32.
    const std::vector<Case> cases = {
        {1'000'000, 256, 4096, 245, 4081},
        {1'000'000, 8192, 4096, 4096, 243},
        {1000, 64, 0, 937, 1},
        {1000, 64, 1, 937, 1},
        {1000, 64, 3, 313, 3},
        {1000, 64, kMax64, 32, 30},
    };
    for (const Case& c : cases) {
        // Two samples are enough to span the whole grid at 1 Hz, where a time in seconds is also a
        // grid index.
        const std::vector<double> t{0.0, double(c.grid - 1)}, v{0.0, 1.0};
        const auto sg = spectrogram(t, v, 1.0, c.n, c.columns_asked, PsdWindow::Hann);
        ASSERT_TRUE(sg) << c.grid << " " << c.n;
        EXPECT_EQ(sg->column_count(), c.columns) << c.grid << " " << c.n << " " << c.columns_asked;
        EXPECT_EQ(sg->first_time, double(c.n / 2));
        EXPECT_EQ(sg->last_time, double((c.columns - 1) * c.hop + c.n / 2));
    }
}

TEST(SpectralSpectrogram, ColumnsAreTheBinPowersOfEachSegment) {
    const Series s = noise(3000, 200.0, 9);
    const auto sg = spectrogram(s.t, s.v, 200.0, 128, 20, PsdWindow::Hamming);
    const auto grid = resample_uniform(s.t, s.v, 200.0);
    ASSERT_TRUE(sg && grid);
    // The 3000 points allow a hop of 2872 / 20 + 1 = 144 and so 20 columns.
    const std::size_t hop = (3000 - 128) / 20 + 1;
    ASSERT_EQ(sg->column_count(), (3000 - 128) / hop + 1);
    std::vector<double> re(128), im(128);
    for (std::size_t c = 0; c < sg->column_count(); ++c) {
        ASSERT_TRUE(windowed_fft(std::span(grid->values).subspan(c * hop, 128), PsdWindow::Hamming, re, im));
        // Exact equality after narrowing to float: at this length the small differences between
        // the two transforms have to vanish in the rounding.
        for (std::size_t k = 1; k <= 64; ++k)
            EXPECT_EQ(sg->column(c)[k - 1], float(re[k] * re[k] + im[k] * im[k])) << c << " " << k;
    }
}

// The length 3 makes the order of operations visible: k * 1000 / 3 and k * (1000 / 3) can round
// differently, and the comparison is exact. The last two arguments are the first and last bin,
// both included, so 5 to 4 is empty and 7 to 7 is one bin.
TEST(SpectralFrequencies, EachComputedAsBinTimesRateOverLength) {
    const auto f = psd_frequencies(1000.0, 3, 1, 4);
    ASSERT_EQ(f.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(f[i], double(i + 1) * 1000.0 / 3.0);
    EXPECT_TRUE(psd_frequencies(10.0, 64, 5, 4).empty());
    EXPECT_EQ(psd_frequencies(10.0, 64, 7, 7).size(), 1u);
}

}  // namespace
}  // namespace lum
