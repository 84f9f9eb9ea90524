/*
 * Writes splat captures as PLY files or as raw .splat records. A property list fixes both the
 * header lines and the order of floats in each record, and ply_file asks a callback for every
 * value in that order. synthetic_capture depends on this order, since it makes a whole record when
 * asked for the first property. Floats are copied in host byte order, which agrees with the
 * little-endian header on a little-endian host.
 */
#pragma once
// Writers of Gaussian-splat files from their layouts, for tests and benchmarks.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lum::test {

// The 3DGS vertex properties: 17 (x y z, normals, f_dc, opacity, scales, rotation) or 62 (with
// f_rest_0..44), in the trainers' order.
inline std::vector<std::string> gs_properties(int count) {
    // Nine leading names and eight trailing ones make 17, and the 45 f_rest names bring it to 62.
    // Any other count gives the 17.
    std::vector<std::string> p = {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"};
    if (count == 62)
        for (int i = 0; i < 45; ++i) p.push_back("f_rest_" + std::to_string(i));
    for (const char* n : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"}) p.push_back(n);
    return p;
}

// `count` is text, so a header can also carry a count that is not a number. `extra_lines` goes in
// verbatim and must end each line with its own newline.
inline std::string ply_header(const std::vector<std::string>& props, const std::string& count, const std::string& extra_lines = "",
                              const std::string& format = "binary_little_endian 1.0") {
    std::string h = "ply\nformat " + format + "\n" + extra_lines + "element vertex " + count + "\n";
    for (const auto& p : props) h += "property float " + p + "\n";
    return h + "end_header\n";
}

// A header and `n` records; value(i, k) gives property k of record i.
template <class Fn>
std::vector<std::uint8_t> ply_file(const std::vector<std::string>& props, std::uint64_t n, Fn&& value,
                                   const std::string& extra_lines = "") {
    const std::string h = ply_header(props, std::to_string(n), extra_lines);
    std::vector<std::uint8_t> out(h.size() + static_cast<std::size_t>(n) * props.size() * 4);
    std::memcpy(out.data(), h.data(), h.size());
    std::uint8_t* p = out.data() + h.size();
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < props.size(); ++k, p += 4) {
            const float v = value(i, k);
            std::memcpy(p, &v, 4);
        }
    return out;
}

// A synthetic capture: splats on a noisy hill, colours and sizes varying with the position.
inline std::vector<std::uint8_t> synthetic_capture(std::uint64_t n, int property_count) {
    const auto props = gs_properties(property_count);
    const std::size_t opacity = props.size() - 8;
    // A fixed seed makes equal arguments give equal files. It must not be zero, because the shifts
    // and xors would then yield zero forever.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto rnd = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 24 bits fit a float exactly, so the result is at least 0 and stays below 1.
        return static_cast<float>(state >> 40) / static_cast<float>(1 << 24);
    };
    std::vector<float> rec(props.size());
    return ply_file(props, n, [&](std::uint64_t, std::size_t k) {
        // Position, colour and height depend on each other, so the record is filled once here and
        // read back for the remaining properties. Normals and any f_rest values stay zero.
        if (k == 0) {
            for (auto& v : rec) v = 0.0f;
            const float x = rnd() * 40.0f - 20.0f, z = rnd() * 40.0f - 20.0f;
            rec[0] = x;
            rec[2] = z;
            rec[1] = -3.0f * std::exp(-(x * x + z * z) / 120.0f) + 0.2f * rnd();
            rec[6] = (x / 20.0f) * 1.5f;
            rec[7] = rec[1] * 0.5f + 0.3f;
            rec[8] = (z / 20.0f) * 1.5f;
            rec[opacity] = 2.0f * rnd();
            // 3DGS files store scales as natural logarithms, so -3.5 to -2.5 means sizes of about
            // 0.03 to 0.08.
            for (int s = 1; s <= 3; ++s) rec[opacity + s] = -3.5f + rnd();
            for (int q = 4; q <= 7; ++q) rec[opacity + q] = rnd() - 0.5f;
        }
        return rec[k];
    });
}

// One .splat record.
inline void append_dot_splat(std::vector<std::uint8_t>& out, const float pos[3], const float scales[3], const std::uint8_t rgba[4],
                             const std::uint8_t rot[4]) {
    // The old size is kept as an offset because resizing may move the buffer; for the same reason
    // the inputs must not point into `out`. The 32 bytes are position, scales, colour and
    // rotation.
    const std::size_t at = out.size();
    out.resize(at + 32);
    std::memcpy(out.data() + at, pos, 12);
    std::memcpy(out.data() + at + 12, scales, 12);
    std::memcpy(out.data() + at + 24, rgba, 4);
    std::memcpy(out.data() + at + 28, rot, 4);
}

}  // namespace lum::test
