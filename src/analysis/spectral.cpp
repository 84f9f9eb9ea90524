#include "analysis/spectral.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "analysis/resample_walk.h"
#include "base/run_pieces.h"

namespace lum {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double window_value(PsdWindow window, std::size_t j, std::size_t n) {
    const double d = n < 3 ? 1.0 : double(n - 1);
    const double c = std::cos(2.0 * std::numbers::pi * double(j) / d);
    switch (window) {
        case PsdWindow::Hann: return 0.5 - 0.5 * c;
        case PsdWindow::Hamming: return 0.54 - 0.46 * c;
        default: return 1.0;
    }
}

// Complex values a block of the transform's first stages holds: 16 KiB, beside its twiddles.
constexpr std::size_t kCacheBlock = 1024;

// One radix-2 stage of half-block h. The first butterfly of every block has the twiddle
// 1 + 0i, whose product is exact.
[[gnu::always_inline]] inline void stage2_pass(const double* tw_re, const double* tw_im, double* re, double* im,
                                          std::size_t len, std::size_t h) {
    const double* wr = tw_re + h - 1;
    const double* wi = tw_im + h - 1;
    for (std::size_t block = 0; block < len; block += 2 * h) {
        double* tr = re + block;
        double* ti = im + block;
        double* br = tr + h;
        double* bi = ti + h;
        {
            const double xr = br[0], xi = bi[0];
            br[0] = tr[0] - xr;
            bi[0] = ti[0] - xi;
            tr[0] += xr;
            ti[0] += xi;
        }
        // The two halves of a block never overlap: each j is its own.
#pragma GCC ivdep
        for (std::size_t j = 1; j < h; ++j) {
            const double xr = wr[j] * br[j] - wi[j] * bi[j];
            const double xi = wr[j] * bi[j] + wi[j] * br[j];
            br[j] = tr[j] - xr;
            bi[j] = ti[j] - xi;
            tr[j] += xr;
            ti[j] += xi;
        }
    }
}

// The stages of half-blocks h and 2h in one pass: the four values j, j + h, j + 2h, j + 3h of
// a block of 4h are read once, put through both stages' butterflies and written once.
[[gnu::always_inline]] inline void stage4_pass(const double* tw_re, const double* tw_im, double* re, double* im,
                                          std::size_t len, std::size_t h) {
    const double* ar = tw_re + h - 1;  // first stage, j < h
    const double* ai = tw_im + h - 1;
    const double* cr = tw_re + 2 * h - 1;  // second stage, j < 2h
    const double* ci = tw_im + 2 * h - 1;
    for (std::size_t block = 0; block < len; block += 4 * h) {
        double* r0 = re + block;
        double* i0 = im + block;
        double* r1 = r0 + h;
        double* i1 = i0 + h;
        double* r2 = r1 + h;
        double* i2 = i1 + h;
        double* r3 = r2 + h;
        double* i3 = i2 + h;
        auto quad = [&](std::size_t j, auto exact) __attribute__((always_inline)) {
            double x0r = r0[j], x0i = i0[j], x1r = r1[j], x1i = i1[j];
            double x2r = r2[j], x2i = i2[j], x3r = r3[j], x3i = i3[j];
            double tr, ti, ur, ui;
            if constexpr (decltype(exact)::value) {
                tr = x1r, ti = x1i, ur = x3r, ui = x3i;
            } else {
                tr = ar[j] * x1r - ai[j] * x1i;
                ti = ar[j] * x1i + ai[j] * x1r;
                ur = ar[j] * x3r - ai[j] * x3i;
                ui = ar[j] * x3i + ai[j] * x3r;
            }
            x1r = x0r - tr, x1i = x0i - ti, x0r += tr, x0i += ti;
            x3r = x2r - ur, x3i = x2i - ui, x2r += ur, x2i += ui;
            if constexpr (decltype(exact)::value) {
                tr = x2r, ti = x2i;
            } else {
                tr = cr[j] * x2r - ci[j] * x2i;
                ti = cr[j] * x2i + ci[j] * x2r;
            }
            ur = cr[j + h] * x3r - ci[j + h] * x3i;
            ui = cr[j + h] * x3i + ci[j + h] * x3r;
            r2[j] = x0r - tr, i2[j] = x0i - ti, r0[j] = x0r + tr, i0[j] = x0i + ti;
            r3[j] = x1r - ur, i3[j] = x1i - ui, r1[j] = x1r + ur, i1[j] = x1i + ui;
        };
        quad(0, std::true_type{});
        // The four quarters of a block never overlap: each j is its own.
#pragma GCC ivdep
        for (std::size_t j = 1; j < h; ++j) quad(j, std::false_type{});
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void stage2_avx2(const double* tw_re, const double* tw_im, double* re, double* im,
                                         std::size_t len, std::size_t h) {
    stage2_pass(tw_re, tw_im, re, im, len, h);
}

[[gnu::target("avx2")]] void stage4_avx2(const double* tw_re, const double* tw_im, double* re, double* im,
                                         std::size_t len, std::size_t h) {
    stage4_pass(tw_re, tw_im, re, im, len, h);
}
#endif

// Everything a transform of length n needs that does not depend on the samples: the window, the
// bit-reversal permutation and each stage's twiddles. The twiddles are the values the per-block
// recurrence (start at 1, times cos θ + i sin θ after each butterfly) produces, computed once.
class FftPlan {
public:
    FftPlan(std::size_t n, PsdWindow window) : n_(n), window_(n), reversed_(n), tw_re_(n ? n - 1 : 0), tw_im_(tw_re_.size()) {
        for (std::size_t j = 0; j < n; ++j) window_[j] = window_value(window, j, n);
        const int bits = n > 1 ? std::countr_zero(n) : 0;
        for (std::size_t j = 0; j < n; ++j) {
            std::size_t r = 0;
            for (int b = 0; b < bits; ++b) r |= ((j >> b) & 1u) << (bits - 1 - b);
            reversed_[j] = std::uint32_t(r);
        }
        for (std::size_t b = 2; b <= n; b <<= 1) {
            const std::size_t half = b / 2;
            const double theta = -2.0 * std::numbers::pi / double(b);
            const double c = std::cos(theta), s = std::sin(theta);
            double wr = 1.0, wi = 0.0;
            for (std::size_t j = 0; j < half; ++j) {
                tw_re_[half - 1 + j] = wr;
                tw_im_[half - 1 + j] = wi;
                const double nr = wr * c - wi * s;
                wi = wr * s + wi * c;
                wr = nr;
            }
        }
    }

    std::size_t size() const { return n_; }
    const std::vector<double>& window() const { return window_; }

    // The transform of `segment` into re / im (n each); false, untouched, on a non-finite sample.
    bool run(const double* segment, double* re, double* im) const {
        const std::size_t n = n_;
        double mean = 0.0;
        if (!finite_mean(segment, mean)) return false;
        // Windowing straight into bit-reversed places is the reordering of the windowed values.
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint32_t r = reversed_[j];
            re[r] = (segment[j] - mean) * window_[j];
            im[r] = 0.0;
        }
        butterflies(re, im, n);
        return true;
    }

    // The butterflies of a transform of length n (at most the plan's) over values already in
    // bit-reversed places; the stage tables of length n are a prefix of the plan's.
    void butterflies(double* re, double* im, std::size_t n) const {
        for (std::size_t h = 1; h < n; h *= 2) stage2(re, im, n, h);
    }

    // The butterflies above, two stages a pass, and the stages of blocks up to kCacheBlock done
    // block after block while it stays in the first-level cache: every butterfly is computed from
    // the same values with the same twiddle as there, in an order that meets its inputs earlier.
    // A transform of 32 768 passes over memory 3 times instead of 15.
    // `first`: the half-block of the first stage still to do (4 once windowed_first_stages ran).
    void blocked_butterflies(double* re, double* im, std::size_t n, std::size_t first = 1) const {
        const std::size_t inner = std::min(n, kCacheBlock);
        for (std::size_t at = 0; at < n; at += inner) stages(re + at, im + at, inner, first, inner);
        if (n > inner) stages(re, im, n, inner, n);
    }

    // Whether powers() can start with windowed_first_stages: the blocks' stages begin with a
    // pass of two (an even count of them), and a tile of 8 × 8 fits.
    bool tiles_first_stages(std::size_t m) const {
        return m >= 64 && std::countr_zero(std::min(m, kCacheBlock)) % 2 == 0;
    }

    // The windowed samples of powers() put into their bit-reversed places with the first pass of
    // the butterflies (half-blocks 1 and 2, stage4's first block: the same operations on the same
    // values) done before they are stored. Taken a tile at a time, eight runs of consecutive
    // samples whose places are eight runs of eight: a run of places is one written line, where
    // placing the samples one by one wrote a line for each value.
    void windowed_first_stages(const double* segment, double mean, double* re, double* im, std::size_t m) const {
        static constexpr std::size_t kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        const std::size_t stride = m / 8;  // the step of the index's top three bits
        const double* w = window_.data();
        const double cr = tw_re_[2], ci = tw_im_[2];  // stage4(h = 1)'s cr[j + h] at j = 0
        for (std::size_t j0 = 0; j0 < stride; ++j0) {
            // Index j0 + hi · stride lands at base + the reversal of hi's three bits.
            const std::size_t base = reversed_[2 * j0];
            double vr[8], vi[8];
            for (std::size_t hi = 0; hi < 8; ++hi) {
                const std::size_t j = j0 + hi * stride;
                vr[kRev3[hi]] = (segment[2 * j] - mean) * w[2 * j];
                vi[kRev3[hi]] = (segment[2 * j + 1] - mean) * w[2 * j + 1];
            }
            for (std::size_t g = 0; g < 8; g += 4) {
                double x0r = vr[g], x0i = vi[g], x1r = vr[g + 1], x1i = vi[g + 1];
                double x2r = vr[g + 2], x2i = vi[g + 2], x3r = vr[g + 3], x3i = vi[g + 3];
                double tr = x1r, ti = x1i, ur = x3r, ui = x3i;
                x1r = x0r - tr, x1i = x0i - ti, x0r += tr, x0i += ti;
                x3r = x2r - ur, x3i = x2i - ui, x2r += ur, x2i += ui;
                tr = x2r, ti = x2i;
                ur = cr * x3r - ci * x3i;
                ui = cr * x3i + ci * x3r;
                double* r = re + base + g;
                double* i = im + base + g;
                r[2] = x0r - tr, i[2] = x0i - ti, r[0] = x0r + tr, i[0] = x0i + ti;
                r[3] = x1r - ur, i[3] = x1i - ui, r[1] = x1r + ur, i[1] = x1i + ui;
            }
        }
    }

    // The stages of half-blocks first … last / 2 over [0, len): one on its own when their count
    // is odd, then two a pass.
    void stages(double* re, double* im, std::size_t len, std::size_t first, std::size_t last) const {
        std::size_t h = first;
        if ((std::countr_zero(last) - std::countr_zero(first)) % 2 == 1) {
            stage2(re, im, len, h);
            h *= 2;
        }
        for (; 2 * h < last; h *= 4) stage4(re, im, len, h);
    }

    // One radix-2 stage of half-block h (stage2_pass), on four lanes at a time where the
    // processor has them.
    void stage2(double* re, double* im, std::size_t len, std::size_t h) const {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool wide = __builtin_cpu_supports("avx2");
        if (wide) return stage2_avx2(tw_re_.data(), tw_im_.data(), re, im, len, h);
#endif
        stage2_pass(tw_re_.data(), tw_im_.data(), re, im, len, h);
    }

    // The stages of half-blocks h and 2h in one pass (stage4_pass), on four lanes at a time where
    // the processor has them: the same operations on each value, so the same results.
    void stage4(double* re, double* im, std::size_t len, std::size_t h) const {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool wide = __builtin_cpu_supports("avx2");
        if (wide) return stage4_avx2(tw_re_.data(), tw_im_.data(), re, im, len, h);
#endif
        stage4_pass(tw_re_.data(), tw_im_.data(), re, im, len, h);
    }

    // The powers |X[k]|² (k = 1 … n/2) of the transform of `segment`, handed to emit(k, power),
    // from one transform of half the length: the even and odd samples as real and imaginary
    // parts, split apart afterwards. re / im need n/2 each; false on a non-finite sample.
    template <class Emit>
    bool powers(const double* segment, double* re, double* im, Emit&& emit) const {
        const std::size_t m = n_ / 2;
        double mean = 0.0;
        if (!finite_mean(segment, mean)) return false;
        if (tiles_first_stages(m)) {
            windowed_first_stages(segment, mean, re, im, m);
            blocked_butterflies(re, im, m, 4);
        } else {
            // Bit-reversing 2j over n places is bit-reversing j over m.
            for (std::size_t j = 0; j < m; ++j) {
                const std::uint32_t r = reversed_[2 * j];
                re[r] = (segment[2 * j] - mean) * window_[2 * j];
                im[r] = (segment[2 * j + 1] - mean) * window_[2 * j + 1];
            }
            blocked_butterflies(re, im, m);
        }
        // The last stage's twiddles of the full length are e^(-2πik/n), k < m.
        const double* wr = tw_re_.data() + m - 1;
        const double* wi = tw_im_.data() + m - 1;
        for (std::size_t k = 1; k < m; ++k) {
            const double zr = re[k], zi = im[k], cr = re[m - k], ci = -im[m - k];
            const double er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);  // even samples' transform
            const double orr = 0.5 * (zi - ci), oi = -0.5 * (zr - cr);  // odd samples'
            const double xr = er + wr[k] * orr - wi[k] * oi;
            const double xi = ei + wr[k] * oi + wi[k] * orr;
            emit(k, xr * xr + xi * xi);
        }
        const double nyquist = re[0] - im[0];
        emit(m, nyquist * nyquist);
        return true;
    }

private:
    // The mean of the segment's n samples; false when one is not finite.
    bool finite_mean(const double* segment, double& mean) const {
        // Four sums side by side: one alone waits for each addition before the next.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::size_t j = 0;
        for (; j + 4 <= n_; j += 4) {
            s0 += segment[j];
            s1 += segment[j + 1];
            s2 += segment[j + 2];
            s3 += segment[j + 3];
        }
        for (; j < n_; ++j) s0 += segment[j];
        const double sum = (s0 + s1) + (s2 + s3);
        // A finite sum means every sample was finite; an infinite one may come from large finite samples.
        if (!std::isfinite(sum))
            for (std::size_t j = 0; j < n_; ++j)
                if (!std::isfinite(segment[j])) return false;
        mean = sum / double(n_);
        return true;
    }

    std::size_t n_;
    std::vector<double> window_;
    std::vector<std::uint32_t> reversed_;
    std::vector<double> tw_re_, tw_im_;  // stage with half-block h at [h − 1, 2h − 1)
};

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Below this many grid points the resampling is one piece.
constexpr std::size_t kGridPerThread = 1 << 16;

// Welch segments are summed in this many groups.
constexpr std::size_t kPsdGroups = 16;

}  // namespace

std::uint64_t normalised_fft_length(std::uint64_t request, std::uint64_t lo, std::uint64_t hi) {
    return std::bit_ceil(std::clamp(request, lo, hi));
}

std::size_t uniform_grid_count(std::span<const double> times, double sample_rate) {
    if (times.empty() || !(sample_rate > 0.0) || !(times.front() < times.back())) return 0;
    double product = std::floor((times.back() - times.front()) * sample_rate);
    if (std::isnan(product)) product = 0.0;
    return std::size_t(std::min(product + 1.0, double(kMaxGridPoints)));
}

std::optional<double> analysed_until(std::span<const double> times, double sample_rate) {
    if (times.empty() || !(sample_rate > 0.0) || !(times.front() < times.back())) return std::nullopt;
    const double product = std::floor((times.back() - times.front()) * sample_rate);
    if (!(product + 1.0 > double(kMaxGridPoints))) return std::nullopt;
    return times.front() + double(kMaxGridPoints - 1) / sample_rate;
}

std::optional<UniformSeries> resample_uniform(std::span<const double> times, std::span<const double> values,
                                              double sample_rate) {
    const std::size_t count = uniform_grid_count(times, sample_rate);
    if (count < 8) return std::nullopt;
    UniformSeries out;
    out.t0 = times.front();
    out.values.resize(count);  // every point is written below
    // The walk of resample_to_times, with the grid times made as they are needed, in pieces on
    // the shared workers (a few a thread, taken in turn).
    const double t0 = out.t0;
    const std::size_t workers = available_processors();
    resample_walk::resample_split(
        times, values, count, [&](std::size_t i) { return double(i) / sample_rate + t0; }, out.values.data(),
        count < kGridPerThread ? 1 : 4 * workers, workers);
    return out;
}

bool windowed_fft(std::span<const double> segment, PsdWindow window, std::span<double> re, std::span<double> im) {
    const std::size_t n = segment.size();
    if (!is_power_of_two(n) || re.size() != n || im.size() != n) return false;
    // Cheap rejection before the tables are built.
    for (double v : segment)
        if (!std::isfinite(v)) return false;
    return FftPlan(n, window).run(segment.data(), re.data(), im.data());
}

std::vector<double> psd_frequencies(double sample_rate, std::uint64_t n, std::uint64_t first_bin,
                                    std::uint64_t last_bin) {
    std::vector<double> out;
    if (last_bin < first_bin) return out;
    out.reserve(std::size_t(last_bin - first_bin + 1));
    for (std::uint64_t k = first_bin;; ++k) {
        out.push_back(double(k) * sample_rate / double(n));
        if (k == last_bin) break;
    }
    return out;
}

namespace {

// The grid, the plan's tables (window, twiddles, bit reversal) and each worker's two segment buffers.
std::uint64_t transform_bytes(std::size_t grid_points, std::uint64_t n, std::uint64_t workers) {
    return std::uint64_t{grid_points} * sizeof(double) + 4 * n * sizeof(double) + workers * 2 * n * sizeof(double);
}

}  // namespace

std::uint64_t psd_welch_bytes(std::size_t grid_points, std::uint64_t fft_length) {
    const std::uint64_t n = normalised_fft_length(fft_length, kFftLengthMin, kPsdFftLengthMax), half = n / 2;
    const std::uint64_t workers = std::min<std::uint64_t>(kPsdGroups, available_processors());
    // The group sums, then the density and frequencies kept.
    return transform_bytes(grid_points, n, workers) + kPsdGroups * half * sizeof(double) + 2 * half * sizeof(double);
}

std::uint64_t spectrogram_bytes(std::size_t grid_points, std::uint64_t fft_length, std::uint64_t column_count) {
    const std::uint64_t n = normalised_fft_length(fft_length, kFftLengthMin, kSpectrogramFftLengthMax), half = n / 2;
    const std::uint64_t columns =
        grid_points < n ? 0 : std::min<std::uint64_t>(column_count + 1, (grid_points - n) / half + 1);
    return transform_bytes(grid_points, n, std::min<std::uint64_t>(columns, available_processors())) +
           columns * half * sizeof(float);
}

std::optional<PsdResult> psd_welch(std::span<const double> times, std::span<const double> values, double sample_rate,
                                   std::uint64_t fft_length, PsdWindow window) {
    const std::size_t n = std::size_t(normalised_fft_length(fft_length, kFftLengthMin, kPsdFftLengthMax));
    const std::optional<UniformSeries> grid = resample_uniform(times, values, sample_rate);
    if (!grid || grid->values.size() < n) return std::nullopt;
    const std::size_t total = grid->values.size(), half = n / 2;
    const FftPlan plan(n, window);
    double s = 0.0;
    if (window == PsdWindow::Hann || window == PsdWindow::Hamming)
        for (double w : plan.window()) s += w * w;
    else
        s = double(n);
    const double scale = sample_rate * s;
    const double per_power = 2.0 / scale;  // one product a bin instead of a division
    // The segments are summed in a fixed number of groups, each in order, then the groups in
    // order: the figures do not depend on how many threads share the groups.
    const std::size_t segments = (total - n) / half + 1;
    const std::size_t groups = std::min<std::size_t>(segments, kPsdGroups);
    const std::size_t workers = std::min<std::size_t>(groups, available_processors());
    std::vector<std::vector<double>> sums(groups);
    std::vector<std::size_t> counts(groups, 0);
    run_shared_pieces(groups, workers, [&](std::size_t g) {
        std::vector<double> re(n), im(n);
        std::vector<double>& acc = sums[g];
        acc.assign(half, 0.0);
        for (std::size_t seg = segments * g / groups; seg < segments * (g + 1) / groups; ++seg) {
            if (!plan.powers(grid->values.data() + seg * half, re.data(), im.data(),
                             [&](std::size_t k, double p) { acc[k - 1] += p * per_power; }))
                continue;
            ++counts[g];
        }
    });
    std::vector<double> acc = std::move(sums[0]);
    std::size_t accepted = counts[0];
    for (std::size_t g = 1; g < groups; ++g) {
        for (std::size_t k = 0; k < half; ++k) acc[k] += sums[g][k];
        accepted += counts[g];
    }
    if (accepted == 0) return std::nullopt;
    PsdResult out;
    for (double& a : acc) a /= double(accepted);
    out.density = std::move(acc);
    out.frequencies = psd_frequencies(sample_rate, n, 1, half);
    return out;
}

std::optional<SpectrogramColumns> spectrogram(std::span<const double> times, std::span<const double> values,
                                              double sample_rate, std::uint64_t fft_length,
                                              std::uint64_t column_count, PsdWindow window) {
    const std::size_t n = std::size_t(normalised_fft_length(fft_length, kFftLengthMin, kSpectrogramFftLengthMax));
    const std::optional<UniformSeries> grid = resample_uniform(times, values, sample_rate);
    if (!grid || grid->values.size() < n) return std::nullopt;
    const std::size_t total = grid->values.size(), half = n / 2;
    const std::uint64_t spread = std::uint64_t(total - n);
    std::size_t hop = std::size_t(spread / std::max<std::uint64_t>(column_count, 1) + 1);
    hop = std::max(hop, half);
    const std::size_t columns = (total - n) / hop + 1;
    const FftPlan plan(n, window);
    SpectrogramColumns out;
    out.bins = half;
    out.sample_rate = sample_rate;
    out.powers.assign(columns * half, 0.0f);
    // Each column is its own: threads take runs of them.
    const std::size_t workers = std::min<std::size_t>(columns, available_processors());
    run_pieces(workers, [&](std::size_t w) {
        std::vector<double> re(n), im(n);
        for (std::size_t c = columns * w / workers; c < columns * (w + 1) / workers; ++c) {
            float* col = out.powers.data() + c * half;
            plan.powers(grid->values.data() + c * hop, re.data(), im.data(),
                        [&](std::size_t k, double p) { col[k - 1] = float(p); });
        }
    });
    out.first_time = double(half) / sample_rate + grid->t0;
    out.last_time = double((columns - 1) * hop + half) / sample_rate + grid->t0;
    return out;
}

}  // namespace lum
