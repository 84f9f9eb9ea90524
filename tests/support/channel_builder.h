#pragma once
// A channel of a recording built in a test, on the shared axis or its own.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/data.h"

namespace lum::test {

inline Channel channel(std::string name, std::vector<double> values, std::optional<std::vector<double>> time = {}) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.time = std::move(time);
    return c;
}

// A recording of one channel `rpm` at 100 Hz: value(i) at sample i.
template <class Value>
Dataset rpm_recording(std::string source, std::size_t samples, Value value) {
    Dataset ds;
    ds.source = std::move(source);
    Channel rpm;
    rpm.name = "rpm";
    for (std::size_t i = 0; i < samples; ++i) {
        ds.time.push_back(double(i) * 0.01);
        rpm.values.push_back(value(i));
    }
    ds.channels = {rpm};
    return ds;
}

}  // namespace lum::test
