/*
 * Smooths channel samples and interpolates them onto other time axes. apply_channel_filter picks a
 * recursive low-pass or a centred moving average, and returns a plain copy when neither applies.
 * Both resamplers rely on resample_walk for the interpolation: one makes a single walk, the other
 * splits the targets among workers. NaN marks an output without a value, and the filters skip
 * non-finite inputs.
 */
#include "analysis/dsp.h"

#include <cmath>
#include <limits>

#include "analysis/resample_walk.h"

namespace lum {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPi = 6.283185307179586;

// First-order recursive low-pass. The output starts at the first finite sample, so there is no
// ramp up from zero. A missing sample gives NaN at its place but leaves the state y untouched for
// the next one.
std::vector<double> low_pass(double cutoff_hz, std::span<const double> times, std::span<const double> values) {
    const double rc = 1.0 / (kTwoPi * cutoff_hz);
    std::vector<double> out(values.size(), kNaN);
    double y = kNaN;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = values[i];
        if (!std::isfinite(x)) continue;
        if (!std::isfinite(y)) {
            y = x;
        } else {
            // The step to the previous sample, present or not; an unknown or backward step counts as 0.
            double dt = 0.0;
            // i is at least 1 here, because y only becomes finite once a sample has been taken.
            // The negated test also catches a NaN step.
            if (i < times.size()) {
                dt = times[i] - times[i - 1];
                if (!(dt > 0.0)) dt = 0.0;
            }
            // At a 1 Hz cutoff rc is about 0.159 s, so a 0.01 s step gives alpha of about 0.059.
            // Without a usable step alpha is 1 and y jumps to the sample.
            const double alpha = dt > 0.0 ? dt / (rc + dt) : 1.0;
            y = y + alpha * (x - y);
        }
        out[i] = y;
    }
    return out;
}

// Mean of the finite samples within half a window on either side, both ends included. The two
// indices only move forward, so the cost stays linear. With times 0, 1, 2, values 1, 2, 3 and a
// 2000 ms window, the results are 1.5, 2 and 2.5.
std::vector<double> moving_average(double window_ms, std::span<const double> times, std::span<const double> values) {
    const double half = window_ms / 1000.0 * 0.5;
    std::vector<double> out(values.size(), kNaN);
    const std::size_t n = std::min(times.size(), values.size());
    std::size_t left = 0, right = 0, count = 0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = times[i];
        // Samples enter on the right before any leave on the left; a missing one moves the index
        // but not the count.
        while (right < n && times[right] <= t + half) {
            if (std::isfinite(values[right])) {
                sum += values[right];
                ++count;
            }
            ++right;
        }
        // left < right keeps the running figures consistent on an axis that steps backwards.
        while (left < right && times[left] < t - half) {
            if (std::isfinite(values[left])) {
                sum -= values[left];
                --count;
            }
            ++left;
        }
        if (count == 0) sum = 0.0;  // drop the rounding residue of an emptied window
        // The test is on the window, not on sample i, so a missing sample with finite neighbours
        // gets their mean.
        if (count > 0) out[i] = sum / static_cast<double>(count);
    }
    return out;
}

}  // namespace

// A zero, negative or NaN parameter fails the > 0 test and yields a copy, which also keeps
// low_pass from dividing by zero.
std::vector<double> apply_channel_filter(const Filter& filter, std::span<const double> times,
                                         std::span<const double> values) {
    switch (filter.kind) {
        case FilterKind::None: break;
        case FilterKind::LowPass:
            if (filter.cutoff_hz > 0.0 && !values.empty()) return low_pass(filter.cutoff_hz, times, values);
            break;
        case FilterKind::MovingAverage:
            if (filter.window_ms > 0.0 && !values.empty()) return moving_average(filter.window_ms, times, values);
            break;
    }
    return std::vector<double>(values.begin(), values.end());
}

std::vector<double> resample_to_times(std::span<const double> source_times, std::span<const double> source_values,
                                      std::span<const double> target_times) {
    std::vector<double> out(target_times.size(), kNaN);
    // Only samples having both a time and a value take part; with none, every target stays NaN.
    const std::size_t m = std::min(source_times.size(), source_values.size());
    if (m == 0) return out;
    bool in_order = true;
    resample_walk::walk(source_times.data(), source_values.data(), m, [&](std::size_t j) { return target_times[j]; },
                        0, target_times.size(), 0, out.data(), -std::numeric_limits<double>::infinity(), in_order);
    return out;
}

UninitVector<double> resample_to_times_shared(std::span<const double> source_times,
                                              std::span<const double> source_values,
                                              std::span<const double> target_times) {
    constexpr std::size_t kTargetsPerThread = 1 << 16;
    const std::size_t count = target_times.size();
    UninitVector<double> out(count);  // every target is written
    // A few pieces a thread, taken in turn: a thread the system leaves waiting holds back a small piece.
    const std::size_t workers = available_processors();
    // Below 65,536 targets the work stays in one piece. From there on, 8 workers would get 32
    // pieces.
    const std::size_t pieces = count < kTargetsPerThread ? 1 : 4 * workers;
    resample_walk::resample_split(
        source_times, source_values, count, [&](std::size_t j) { return target_times[j]; }, out.data(), pieces,
        workers);
    return out;
}

}  // namespace lum
