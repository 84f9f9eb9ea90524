#pragma once
// A textured OBJ mesh read into the renderer's layout: one vertex list, one triangle index list,
// one draw range per OBJ object and one RGBA8 texture per material (materials naming the same
// image file share one).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "environment/texture_image.h"

namespace lum {

// The GPU vertex layout: 32 bytes.
struct MeshVertex {
    std::array<float, 3> position;
    std::array<float, 3> normal;
    std::array<float, 2> uv;  // image origin top left
};
static_assert(sizeof(MeshVertex) == 32);

struct MeshSubmesh {
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    std::uint64_t material = 0;  // into MeshModel::textures
};

struct MeshModel {
    std::filesystem::path path;
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<MeshSubmesh> submeshes;
    std::vector<MeshTexture> textures;  // never empty
    std::array<float, 3> centre{};  // of the bounding box of the positions
    std::vector<std::string> warnings;  // libraries and textures skipped, in the interface language
};

// A texture file larger than this is skipped; so is a texture that would take the import's
// decoded textures past kMaxImportTextureBytes.
inline constexpr std::uint64_t kMaxTextureFileBytes = 256u << 20;
inline constexpr std::uint64_t kMaxImportTextureBytes = 768u << 20;

// The error is "OBJ : {reader error}", the no-triangle text or the out-of-memory text.
Result<MeshModel> load_obj_mesh(const std::filesystem::path& path);

}  // namespace lum
