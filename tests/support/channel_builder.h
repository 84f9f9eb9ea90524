#pragma once
// A channel of a recording built in a test, on the shared axis or its own.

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

}  // namespace lum::test
