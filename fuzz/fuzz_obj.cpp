// The OBJ import over arbitrary texts: the input, split at "\n@@\n", is the OBJ, its material
// library m.mtl and a texture written as t.png, t.jpg and t.webp in a folder of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "environment/mesh.h"

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-obj-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        return std::filesystem::path(tmpl);
    }();
    // Each run (and each replay under ctest) leaves nothing behind; registered after `dir` is
    // built, so it runs before `dir` is destroyed.
    static const bool cleaned_at_exit = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder(), ec);
    }) == 0;
    (void)cleaned_at_exit;
    return dir;
}

// A plain write: the atomic one syncs each file to disk, which cut the runs to a few dozen a second.
bool put(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::string_view part(std::string_view& rest) {
    const std::size_t at = rest.find("\n@@\n");
    std::string_view out = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 4);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view obj = part(rest), mtl = part(rest), image = rest;
    const auto& dir = folder();
    if (!put(dir / "m.mtl", mtl) || !put(dir / "t.png", image) || !put(dir / "t.jpg", image) ||
        !put(dir / "t.webp", image) || !put(dir / "model.obj", obj))
        std::abort();
    auto m = lum::load_obj_mesh(dir / "model.obj");
    if (!m) return 0;
    if (m->textures.empty() || m->indices.empty() || m->indices.size() % 3 != 0) __builtin_trap();
    for (std::uint32_t i : m->indices)
        if (i >= m->vertices.size()) __builtin_trap();
    for (const auto& t : m->textures)
        if (t.width == 0 || t.height == 0 || t.width > 8192 || t.height > 8192 ||
            t.rgba.size() != std::size_t{4} * t.width * t.height)
            __builtin_trap();
    for (const auto& s : m->submeshes)
        if (s.material >= m->textures.size() || s.first_index + std::uint64_t{s.index_count} > m->indices.size()) __builtin_trap();
    return 0;
}
