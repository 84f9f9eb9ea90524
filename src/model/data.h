#pragma once
// The loaded recording: channels with a shared or an own time axis. Raw samples are never
// changed after loading; calibration and filters apply on the way to the screen.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/derived_budget.h"

namespace lum {

enum class FilterKind { None, LowPass, MovingAverage };

struct Filter {
    FilterKind kind = FilterKind::None;
    double cutoff_hz = 0.0;  // LowPass
    double window_ms = 0.0;  // MovingAverage

    static Filter none() { return {}; }
    static Filter low_pass(double hz) { return {FilterKind::LowPass, hz, 0.0}; }
    static Filter moving_average(double ms) { return {FilterKind::MovingAverage, 0.0, ms}; }
    bool is_none() const { return kind == FilterKind::None; }
    bool operator==(const Filter& o) const {
        if (kind != o.kind) return false;
        switch (kind) {
            case FilterKind::None: return true;
            case FilterKind::LowPass: return cutoff_hz == o.cutoff_hz;
            case FilterKind::MovingAverage: return window_ms == o.window_ms;
        }
        return false;
    }
};

struct ChannelCal {
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
    bool operator==(const ChannelCal&) const = default;
};

struct Channel {
    Filter filter;
    std::string name;
    std::vector<double> values;
    std::optional<std::vector<double>> time;  // absent: the recording's shared axis
    std::optional<ChannelCal> cal;
    std::optional<std::string> formula;
    bool is_virtual = false;
};

struct Dataset {
    std::optional<double> epoch_utc;
    std::optional<double> epoch_hint_utc;
    std::string source;
    std::vector<double> time;
    std::vector<Channel> channels;
    std::vector<std::string> warnings;
    // What its formula channels' results count in the session's derived budget.
    DerivedShare formula_share;
};

// A channel computed outside the recording, handed over for `upsert_channel`.
struct ComputedChannel {
    std::string name;
    std::vector<double> values;
    std::optional<std::vector<double>> time;
    std::string unit;
};

struct ChannelLookup {
    bool found = false;
    std::size_t index = 0;
};

std::vector<Channel> channels_from_names(std::vector<std::string> names);

// Exact name first, else the first channel whose name ends with ":" + name.
ChannelLookup find_channel(const Dataset& ds, std::string_view name);

// The time axis a channel's values stand on: its own, else the shared one.
const std::vector<double>& channel_times(const Dataset& ds, const Channel& ch);

// Native rate in Hz from the median of the positive steps among at most 129 middle steps; 0 when unknown.
double estimate_sample_rate(const Dataset& ds, std::size_t channel_index);

void replace_virtual_channels(Dataset& ds, std::vector<Channel> channels);

void upsert_channel(Dataset& ds, std::string_view name, std::vector<double> values, std::vector<double> times,
                    std::string_view unit);

// The two-point shared axis [0, D] of readers whose channels all carry their own axes.
std::vector<double> two_point_axis(double duration);

}  // namespace lum
