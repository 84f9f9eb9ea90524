#pragma once
// Frequency-domain views of one channel: a Welch power spectral density and short-time power
// spectra. The channel is first carried onto a uniform grid (linear interpolation, as
// `resample_to_times`), then cut into power-of-two segments, each windowed and transformed by our
// radix-2 FFT (the estimators run its butterflies two stages a pass and block by block). Pure
// functions: no state, inputs untouched, every impossible case is "no result".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/uninit_vector.h"
#include "persistence/settings_types.h"  // PsdWindow

namespace lum {

// The grid is never longer than this; a longer series is analysed over its first points only.
inline constexpr std::size_t kMaxGridPoints = 4'000'000;

// Limits of the FFT length of each estimator.
inline constexpr std::uint64_t kFftLengthMin = 64;
inline constexpr std::uint64_t kPsdFftLengthMax = 65536;
inline constexpr std::uint64_t kSpectrogramFftLengthMax = 8192;

struct PsdResult {
    std::vector<double> frequencies;  // k · fs / n for k = 1 … n/2 (no DC bin; the last is Nyquist)
    std::vector<double> density;      // one-sided, unit² / Hz
};

// Columns of unscaled bin powers |X(k)|², k = 1 … n/2, one after the other in time order.
struct SpectrogramColumns {
    std::vector<float> powers;  // column c is powers[c · bins … (c + 1) · bins)
    std::size_t bins = 0;       // n / 2
    double sample_rate = 0.0;   // the grid rate
    double first_time = 0.0;    // centre of the first column, s
    double last_time = 0.0;     // centre of the last column, s

    std::size_t column_count() const { return bins ? powers.size() / bins : 0; }
    std::span<const float> column(std::size_t c) const { return {powers.data() + c * bins, bins}; }
};

struct UniformSeries {
    double t0 = 0.0;              // grid time i is i / rate + t0
    UninitVector<double> values;
};

// The smallest power of two not below `request` once it is clamped to [lo, hi] (lo and hi powers
// of two); clamping first keeps the doubling from wrapping for any 64-bit request.
std::uint64_t normalised_fft_length(std::uint64_t request, std::uint64_t lo, std::uint64_t hi);

// ⌊(t_last − t_first) · rate⌋ + 1 with a NaN product counted as 0, capped at kMaxGridPoints in
// floating point before it becomes an integer. 0 when times are empty, the rate is not above 0 or
// the first time is not before the last.
std::size_t uniform_grid_count(std::span<const double> times, double sample_rate);
// The last grid time analysed when the cap cuts the series (first time + 3 999 999 / rate), else none.
std::optional<double> analysed_until(std::span<const double> times, double sample_rate);

// The channel on the grid t_first + i / rate; none when it has fewer than 8 points.
std::optional<UniformSeries> resample_uniform(std::span<const double> times, std::span<const double> values,
                                              double sample_rate);

// Forward transform of one segment (n samples, n a power of two) after removing its mean and
// applying the window; `re` and `im` hold n values each and receive X(k), unnormalised. False, and
// the buffers untouched, when a sample is not finite or the sizes do not fit.
bool windowed_fft(std::span<const double> segment, PsdWindow window, std::span<double> re, std::span<double> im);

// k · rate / n for k = first_bin … last_bin (empty when last_bin < first_bin).
std::vector<double> psd_frequencies(double sample_rate, std::uint64_t n, std::uint64_t first_bin,
                                    std::uint64_t last_bin);

// What psd_welch and spectrogram allocate at most, their result included, for a series of
// `grid_points` on its grid (uniform_grid_count): the room they are given before they run.
std::uint64_t psd_welch_bytes(std::size_t grid_points, std::uint64_t fft_length);
std::uint64_t spectrogram_bytes(std::size_t grid_points, std::uint64_t fft_length, std::uint64_t column_count);

// Welch estimate: segments of n points with 50 % overlap, segments holding a non-finite point skipped.
std::optional<PsdResult> psd_welch(std::span<const double> times, std::span<const double> values, double sample_rate,
                                   std::uint64_t fft_length, PsdWindow window);

// At most `column_count` evenly spaced columns overlapping by at most half a window; a segment
// holding a non-finite point gives a column of zeros.
std::optional<SpectrogramColumns> spectrogram(std::span<const double> times, std::span<const double> values,
                                              double sample_rate, std::uint64_t fft_length,
                                              std::uint64_t column_count, PsdWindow window);

}  // namespace lum
