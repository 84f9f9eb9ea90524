/*
 * Builds channel lists, finds channels by name, estimates their sample rate and edits a Dataset's
 * virtual channels in place. Lookup yields an index into ds.channels, which the rate estimate
 * takes and resolves to an axis through channel_times. Both editing functions erase before they
 * append, so an index found earlier may then name another channel or none.
 */
#include "model/data.h"

#include <algorithm>

namespace lum {

std::vector<Channel> channels_from_names(std::vector<std::string> names) {
    std::vector<Channel> out;
    out.reserve(names.size());
    for (auto& n : names) {
        Channel c;
        c.name = std::move(n);
        out.push_back(std::move(c));
    }
    return out;
}

ChannelLookup find_channel(const Dataset& ds, std::string_view name) {
    for (std::size_t i = 0; i < ds.channels.size(); ++i)
        if (ds.channels[i].name == name) return {true, i};
    // The colon keeps matches to whole name parts: "rpm" finds "ecu:rpm" but not "xrpm".
    std::string suffix = ":";
    suffix += name;
    for (std::size_t i = 0; i < ds.channels.size(); ++i) {
        const std::string& n = ds.channels[i].name;
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            return {true, i};
    }
    return {};
}

const std::vector<double>& channel_times(const Dataset& ds, const Channel& ch) {
    // An own axis counts even when empty; the reference lives only as long as ds and ch stay
    // unchanged.
    return ch.time ? *ch.time : ds.time;
}

double estimate_sample_rate(const Dataset& ds, std::size_t channel_index) {
    if (channel_index >= ds.channels.size()) return 0.0;
    const std::vector<double>& t = channel_times(ds, ds.channels[channel_index]);
    const std::size_t n = t.size();
    if (n < 2) return 0.0;
    const std::size_t k = std::min<std::size_t>(n - 1, 129);
    // Centres the k steps: n = 1000 gives k = 129, s = 435, so the last read is t[564].
    const std::size_t s = (n - k - 1) / 2;
    double steps[129];
    std::size_t count = 0;
    for (std::size_t i = s; i < s + k; ++i) {
        double d = t[i + 1] - t[i];
        // Also false for NaN, which would break the sort's ordering.
        if (d > 0) steps[count++] = d;
    }
    if (count == 0) return 0.0;
    std::sort(steps, steps + count);
    return 1.0 / steps[count / 2];
}

void replace_virtual_channels(Dataset& ds, std::vector<Channel> channels) {
    std::erase_if(ds.channels, [](const Channel& c) { return c.is_virtual; });
    for (auto& c : channels) {
        c.is_virtual = true;
        ds.channels.push_back(std::move(c));
    }
}

void upsert_channel(Dataset& ds, std::string_view name, std::vector<double> values, std::vector<double> times,
                    std::string_view unit) {
    // A recorded channel of the same name stays, and find_channel meets it first.
    std::erase_if(ds.channels, [&](const Channel& c) { return c.is_virtual && c.name == name; });
    Channel c;
    c.name = std::string(name);
    c.values = std::move(values);
    c.time = std::move(times);
    if (!unit.empty()) c.cal = ChannelCal{1.0, 0.0, std::string(unit)};
    c.is_virtual = true;
    ds.channels.push_back(std::move(c));
}

std::vector<double> two_point_axis(double duration) {
    // A zero, negative or NaN duration fails the test, so the axis still increases.
    return {0.0, duration > 1e-6 ? duration : 1e-6};
}

}  // namespace lum
