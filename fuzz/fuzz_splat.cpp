// The splat readers over arbitrary bytes: the first byte picks PLY or .splat and the cap.
#include <cstddef>
#include <cstdint>

#include "environment/splat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool ply = (data[0] & 1) == 0;
    const std::uint64_t cap = data[0] >> 1;  // 0 keeps every record
    const lum::Bytes bytes(data + 1, size - 1);
    auto m = ply ? lum::read_ply_splats(bytes, cap) : lum::read_dot_splat(bytes, cap);
    if (!m) {
        if (m.error().empty()) __builtin_trap();
        return 0;
    }
    const std::size_t n = m->positions.size();
    if (m->covariances.size() != n || m->colours.size() != n) __builtin_trap();
    if (cap != 0 && n > cap) __builtin_trap();
    if (n > m->source_count) __builtin_trap();
    return 0;
}
