// Arbitrary series, rates, FFT lengths, column counts and window codes through the spectral
// engine: nothing may crash, overflow or read out of bounds, and every result keeps its shape.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "analysis/spectral.h"

namespace {

template <class T>
T take(const std::uint8_t*& p, std::size_t& left) {
    T v{};
    if (left >= sizeof(T)) {
        std::memcpy(&v, p, sizeof(T));
        p += sizeof(T);
        left -= sizeof(T);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* p = data;
    std::size_t left = size;
    const double rate = take<double>(p, left);
    const auto fft = take<std::uint64_t>(p, left);
    const auto columns = take<std::uint64_t>(p, left);
    const auto window = static_cast<lum::PsdWindow>(take<std::uint8_t>(p, left));
    const auto shape = take<std::uint8_t>(p, left);
    // Times: either read as given or a ramp from a read start and step, so long series are cheap to reach.
    std::vector<double> t, v;
    if (shape & 1) {
        const double t0 = take<double>(p, left), step = take<double>(p, left);
        const std::size_t n = take<std::uint16_t>(p, left);
        for (std::size_t i = 0; i < n; ++i) t.push_back(t0 + double(i) * step);
        while (left >= sizeof(double)) v.push_back(take<double>(p, left));
    } else {
        while (left >= 2 * sizeof(double)) {
            t.push_back(take<double>(p, left));
            v.push_back(take<double>(p, left));
        }
    }
    if (shape & 2) v.resize(v.size() / 2);  // fewer values than times

    const std::size_t grid = lum::uniform_grid_count(t, rate);
    if (grid > lum::kMaxGridPoints) std::abort();
    (void)lum::analysed_until(t, rate);
    // The work on a grid is bounded by its cap, but millions of points take seconds a run under the
    // sanitizers: the cap is checked above, the resampling and transforms on grids a fuzzer can sweep.
    const bool sweepable = grid <= (std::size_t(1) << 18);
    if (const auto u = sweepable ? lum::resample_uniform(t, v, rate) : std::nullopt; u && u->values.size() != grid)
        std::abort();
    if (const auto r = sweepable ? lum::psd_welch(t, v, rate, fft, window) : std::nullopt) {
        const std::uint64_t n = lum::normalised_fft_length(fft, lum::kFftLengthMin, lum::kPsdFftLengthMax);
        if (r->density.size() != n / 2 || r->frequencies.size() != n / 2) std::abort();
    }
    if (const auto s = sweepable ? lum::spectrogram(t, v, rate, fft, columns, window) : std::nullopt) {
        const std::uint64_t n = lum::normalised_fft_length(fft, lum::kFftLengthMin, lum::kSpectrogramFftLengthMax);
        if (s->bins != n / 2 || s->column_count() == 0 || s->powers.size() % s->bins != 0) std::abort();
        if (s->column_count() > std::max<std::uint64_t>(columns, 1)) std::abort();
    }
    if (v.size() >= 1) {
        std::size_t n = std::size_t(1) << (v.size() > 1 ? std::min<int>(12, int(std::log2(double(v.size())))) : 0);
        n = std::min(n, v.size());
        std::vector<double> re(n), im(n);
        (void)lum::windowed_fft(std::span(v).first(n), window, re, im);
    }
    return 0;
}
