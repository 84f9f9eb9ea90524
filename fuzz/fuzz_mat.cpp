// The MAT reader over arbitrary bytes, through both steps the dispatch takes.
#include <cstddef>
#include <cstdint>

#include "importers/mat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto vars = lum::parse_mat_v5(lum::Bytes(data, size));
    if (!vars) return 0;
    for (const auto& v : *vars)
        if (v.name.empty() || v.time.size() != v.values.size()) __builtin_trap();
    // Takes over the variables, so the checks on them have to come first.
    auto ds = lum::dataset_from_mat("fuzz.mat", std::move(*vars));
    if (ds) {
        for (const auto& c : ds->channels) {
            if (!c.time || c.time->size() != c.values.size() || c.time->empty()) __builtin_trap();
            // Times must rise strictly. The test is a negated greater-than, so a NaN traps as well
            // as a repeated time such as 0.1 after 0.1.
            for (std::size_t i = 1; i < c.time->size(); ++i)
                if (!((*c.time)[i] > (*c.time)[i - 1])) __builtin_trap();
        }
    }
    return 0;
}
