#pragma once
// The long recording of the frame benchmarks: 8 channels at 1 kHz over 2 hours (7.2 M samples
// each, own axes) and 40 channels at 20 Hz, with the two-point shared axis.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/data.h"

namespace lum::bench {

inline constexpr double kLongDuration = 7200.0;
inline constexpr std::size_t kLongFast = 7'200'000;

// `spikes` adds a short peak every 997 samples, so column extremes differ from the neighbours.
inline Dataset make_long_recording(bool spikes) {
    Dataset d;
    d.time = {0.0, kLongDuration};
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int k = 0; k < 8; ++k) {
        Channel c;
        c.name = "fast_" + std::to_string(k);
        std::vector<double> t(kLongFast), v(kLongFast);
        double walk = 0;
        for (std::size_t i = 0; i < kLongFast; ++i) {
            t[i] = static_cast<double>(i) * 0.001;
            walk += noise(rng) * 0.05;
            v[i] = 50 * std::sin(t[i] * (0.05 + 0.01 * k)) + walk + (spikes && (i % 997) == 0 ? 20.0 : 0.0);
        }
        c.time = std::move(t);
        c.values = std::move(v);
        d.channels.push_back(std::move(c));
    }
    const std::size_t slow = static_cast<std::size_t>(kLongDuration * 20);
    for (int k = 0; k < 40; ++k) {
        Channel c;
        c.name = "slow_" + std::to_string(k);
        std::vector<double> t(slow), v(slow);
        for (std::size_t i = 0; i < slow; ++i) {
            t[i] = static_cast<double>(i) * 0.05;
            v[i] = std::cos(t[i] * 0.01 * (k + 1));
        }
        c.time = std::move(t);
        c.values = std::move(v);
        d.channels.push_back(std::move(c));
    }
    return d;
}

}  // namespace lum::bench
