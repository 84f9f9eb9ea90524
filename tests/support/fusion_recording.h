#pragma once
// Small recordings for the fusion tests: constant channels at 100 Hz, and finding an output by name.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/data.h"

namespace lum::test {

inline Channel chan(std::string name, std::vector<double> v) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    return c;
}

// n samples at 100 Hz; every named channel holds the given constant unless listed in `series`.
inline Dataset recording(std::size_t n, const std::map<std::string, double>& constants,
                         const std::map<std::string, std::vector<double>>& series = {}) {
    Dataset ds;
    for (std::size_t k = 0; k < n; ++k) ds.time.push_back(double(k) * 0.01);
    for (const auto& [name, v] : constants) ds.channels.push_back(chan(name, std::vector<double>(n, v)));
    for (const auto& [name, v] : series) ds.channels.push_back(chan(name, v));
    return ds;
}

inline const std::vector<double>& values(const std::vector<Channel>& out, const std::string& name) {
    for (const Channel& c : out)
        if (c.name == name) return c.values;
    static const std::vector<double> none;
    ADD_FAILURE() << "no channel " << name;
    return none;
}

}  // namespace lum::test
