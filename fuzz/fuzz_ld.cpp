// The MoTeC reader over arbitrary bytes: it must refuse or load, never read outside the input.
#include <cstddef>
#include <cstdint>

#include "importers/motec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = lum::parse_motec_ld(lum::Bytes(data, size), "fuzz.ld");
    if (r) {
        for (const auto& c : r->channels)
            if (!c.time || c.time->size() != c.values.size()) __builtin_trap();
    }
    return 0;
}
