#pragma once
// Wavefront OBJ and MTL texts: positions, texture coordinates, normals and polygon faces, one
// object per o/g (and per usemtl that changes material inside an object), corners that differ
// in any attribute becoming separate vertices of one index list, polygons fanned into triangles.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lum {

struct ObjMaterial {
    std::string name;
    std::optional<std::array<float, 3>> kd;
    std::string map_kd;  // diffuse texture file name as written, empty when none
};

// One object, single-indexed: vertex v has positions[3v..3v+2] and, when every corner of the
// object names one, normals[3v..3v+2] and texcoords[2v..2v+1] (the lists are empty otherwise).
struct ObjObject {
    std::string name;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<std::uint32_t> indices;  // three per triangle
    std::optional<std::size_t> material;
};

struct ObjData {
    std::vector<ObjObject> objects;
    std::vector<ObjMaterial> materials;  // every library in mtllib order
    std::vector<std::string> warnings;   // libraries skipped, in the interface language
};

// A file named by a model (mtllib, map_Kd) is looked up inside the model's folder only: its
// relative path, then its base name (exporters write paths of their own machine); a name that
// leaves the folder (absolute elsewhere, "..") is tried by its base name alone. Only a regular
// file of at most `max_bytes` is read.
enum class ModelFileOutcome { Read, Missing, Outside, NotRegular, TooLarge, Unreadable };
struct ModelFile {
    ModelFileOutcome outcome = ModelFileOutcome::Missing;
    std::filesystem::path path;  // the file read, when read
};
ModelFile read_model_file(const std::filesystem::path& folder, std::string_view name, std::uint64_t max_bytes,
                          std::vector<std::uint8_t>& out);

// Why a file named by the model was skipped, in the interface language; empty when it is read or
// simply missing (those need no word).
std::string model_file_skip_reason(ModelFileOutcome outcome, std::uint64_t max_bytes);

inline constexpr std::uint64_t kMaxMtlBytes = 16u << 20;

// Returns the text of a material library named by mtllib, or none when it cannot be read.
using MtlLoader = std::function<std::optional<std::string>(std::string_view name)>;

// The error is one of the reader's texts ("face parse error", "face vertex index out of
// bounds", ...). Indices are checked against the file's totals once it is read.
Result<ObjData> parse_obj(std::string_view text, const MtlLoader& load_mtl);
// Longer lines are refused: a reader that must hold a whole line holds at most this much.
inline constexpr std::size_t kMaxObjLineBytes = std::size_t{64} << 20;
// Reads the file, a piece at a time, and its libraries from the file's folder; "open file
// failed" when it is not a regular file or cannot be read, the line's number when one is longer
// than `max_line_bytes`.
Result<ObjData> read_obj_file(const std::filesystem::path& path, std::size_t max_line_bytes = kMaxObjLineBytes);

// The materials of one library; none when it does not parse.
std::optional<std::vector<ObjMaterial>> parse_mtl(std::string_view text);

}  // namespace lum
