#pragma once
// Gaussian-splat captures: the binary little-endian PLY of 3DGS trainers and the 32-byte-per-splat
// .splat format, read into one centre, one covariance and one RGBA colour per splat, thinned by a
// stride so that at most a cap of splats is kept.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"

namespace lum {

// The cap the import job reads with.
inline constexpr std::uint64_t kImportSplatCap = 2'500'000;

struct SplatModel {
    std::filesystem::path path;
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 6>> covariances;  // xx, xy, xz, yy, yz, zz
    std::vector<std::array<std::uint8_t, 4>> colours;  // R, G, B, opacity
    std::uint64_t source_count = 0;  // records in the file before thinning
    std::vector<std::string> warnings;  // what the reader ignored, in the interface language
};

// Reads a .ply or .splat by its extension (any letter case). cap 0 keeps every record. Only a
// regular file is read, a piece at a time, its records converted as they arrive, so its size
// does not matter; the splats kept must fit in memory. One whose records change while it is
// read is refused.
Result<SplatModel> load_splat_scene(const std::filesystem::path& path, std::uint64_t cap);

// The readers over bytes already in memory (the path is only stored).
Result<SplatModel> read_ply_splats(Bytes data, std::uint64_t cap);
Result<SplatModel> read_dot_splat(Bytes data, std::uint64_t cap);

// R·S·Sᵀ·Rᵀ of the normalised quaternion (w, x, y, z) and the scales, in double precision.
// A zero quaternion is taken as the identity rotation.
std::array<float, 6> splat_covariance(const std::array<float, 4>& quat, const std::array<float, 3>& scales);

// Position of the first property with exactly that name.
std::optional<std::size_t> find_ply_property(std::span<const std::string> names, std::string_view name);

// Records kept from n with the cap: every stride-th one from 0.
std::uint64_t splat_stride(std::uint64_t n, std::uint64_t cap);

}  // namespace lum
